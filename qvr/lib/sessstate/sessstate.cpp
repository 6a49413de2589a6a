#include "qvr/lib/sessions/session_state.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <sys/time.h>

#include "liblocal/qjalloc.h"
#include "liblocal/qjexit.h"
#include "liblocal/qjlist.h"
#include "liblocal/qjuser.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/mm_conn.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/direct/dftwin.h"
#include "qvr/lib/sessions/isave.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/sessions/session_seam.h"
#include "rpc/lib/auth.h"
#include "rpc/lib/auth_methods.h"
#include "rpc/lib/clnt.h"
#include "rpc/lib/rpc_msg.h"

qvr_p *Global_qvr_p_varp;
int Use_direct = 1;
int Do_not_use_immediate = 0;
char *RecoverServer;

namespace {

std::mutex &hooks_lock()
{
    static std::mutex m;
    return m;
}

std::vector<qvr_t_release_fn> &hooks()
{
    static std::vector<qvr_t_release_fn> h;
    return h;
}

// Owns the thread's record; its destructor runs at thread exit.
struct thread_slot {
    qvr_t *t = nullptr;
    ~thread_slot()
    {
        qvr_t_clean(t);
        t = nullptr;
    }
};
thread_local thread_slot Slot;

}  // namespace

void qvr_sc_init(qvr_sc_t *sc)
{
    std::memset(sc, 0, sizeof *sc);
    std::memset(&sc->qvr_ssid, 0xFF, sizeof sc->qvr_ssid);
    sc->sc_store_index = 1;
}

qvr_t *qvr_t_init()
{
    auto *t = static_cast<qvr_t *>(xcalloc(1, sizeof(qvr_t)));
    qvr_sc_init(&t->sc);
    t->sc.sc_level = -2;
    t->rm_enabled = 1;
    t->qvr_cid = -1;
    t->read_size = Qvr_read_size;
    t->read_stats = static_cast<read_stats_t *>(xcalloc(1, sizeof(read_stats_t)));
    t->read_stats->first_use = 1;
    t->backup_ctx = static_cast<backup_ctx_t *>(xcalloc(1, sizeof(backup_ctx_t)));
    backup_ctx_init(t->backup_ctx);
    set_native_namespace(t);
    t->job_wait_timeout = {60, 0};
    t->ssnchn_owned = 1;
    t->job_reqid = 1024;
    t->job_worker_update_completion = 1;
    t->job_worker_end_job = 1;
    t->ind_throttle = 1;
    return t;
}

void qvr_t_clean(qvr_t *t)
{
    if (!t)
        return;
    std::vector<qvr_t_release_fn> run;
    {
        std::lock_guard<std::mutex> g(hooks_lock());
        run = hooks();
    }
    for (qvr_t_release_fn fn : run)
        fn(t);
    free(t->rm_server);
    if (t->rm_clnt && !t->rm_clnt_borrowed)
        clnt_destroy_with_auth(&t->rm_clnt);
    if (t->qvr_clnt)
        clnt_destroy_with_auth(&t->qvr_clnt);
    if (t->sc.sc_xdr.x_ops)
        XDR_DESTROY(&t->sc.sc_xdr);
    free(t->qvr_server);
    free(t->sc.sc_buf);
    free(t->sc.ssname_long);
    free(t->storage_node);
    if (t->sc.index_handle) {
        // The handle may use index_clnt: forget it first.
        index_free_handle(t->sc.index_handle);
        t->sc.index_handle = nullptr;
    }
    if (t->sc.index_clnt)
        clnt_destroy_with_auth(&t->sc.index_clnt);
    mm_exit(&t->qvr_mm_handle);
    if (t->svcdb && t->svcdb->ops && t->svcdb->ops->close)
        err_free(t->svcdb->ops->close(t->svcdb));
    vallist_free(t->servers);
    free(t->read_stats);
    if (t->backup_ctx) {
        backup_ctx_release(t->backup_ctx);
        free(t->backup_ctx);
    }
    attrlist_free(t->recover_attrs);
    if (t->impersonation)
        qj_impersonation_end(&t->impersonation);
    free(t->proxy_name);
    free(t->p_deviceless_backup_st);
    if (t->job_list)
        qj_list_destroy(t->job_list);
    if (t->job_responses)
        qj_list_destroy(t->job_responses);
    if (t->twin_role && t->twin_info)
        dfa_destroy_twin_shared_info(t->twin_info);
    std::memset(t, 0, sizeof *t);
    free(t);
}

void qvr_t_add_release(qvr_t_release_fn release)
{
    if (!release)
        return;
    std::lock_guard<std::mutex> g(hooks_lock());
    auto &h = hooks();
    if (std::find(h.begin(), h.end(), release) == h.end())
        h.push_back(release);
}

qvr_t *get_qvr_t_varp()
{
    if (!Slot.t)
        Slot.t = qvr_t_init();
    return Slot.t;
}

qvr_p *qvr_p_init()
{
    return new qvr_p;
}

void qvr_p_clean(qvr_p *p)
{
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> g(p->audit_lock);
        if (p->audit_clnt)
            clnt_destroy_with_auth(&p->audit_clnt);
    }
    delete p;
}

qvr_p *get_qvr_p_varp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Global_qvr_p_varp = qvr_p_init();
    });
    return Global_qvr_p_varp;
}

void qvr_install_callout(CLIENT *clnt)
{
    const qvr_callout_t &c = get_qvr_t_varp()->callout;
    if (!clnt || !c.fn)
        return;
    clnt_progress_block b{};
    b.interval.tv_sec = static_cast<time_t>(c.tv_sec);
    b.interval.tv_usec = static_cast<suseconds_t>(c.tv_usec);
    b.callback = c.fn;
    b.arg = c.arg;
    CLNT_CONTROL(clnt, CLSET_PROGRESS, &b);
}

void qvr_set_callout(qvr_callout_fn fn, void *arg, int32_t seconds, int32_t microseconds)
{
    qvr_t *t = get_qvr_t_varp();
    t->callout = {seconds, microseconds, fn, arg};
    qvr_install_callout(t->qvr_clnt);
    if (t->qvr_mm_handle)
        qvr_install_callout(t->qvr_mm_handle->client);
    if (!t->server_independent)
        qvr_install_callout(t->sc.index_clnt);
}

void qvr_get_callout(qvr_callout_t *out)
{
    if (out)
        *out = get_qvr_t_varp()->callout;
}

int set_qvr_t_varp_for_recv_mmd(char **host_slot, int a, int b)
{
    if (!host_slot || !*host_slot || !**host_slot || a == 0 || b == 0)
        return 0;
    qvr_t *t = get_qvr_t_varp();
    if (t->rm_clnt)
        return 1;
    const char *host = *host_slot;
    CLIENT *c = __qjmo_clnt_create(host, 390109, 2, "tcp");
    if (!c)
        return 0;
    CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
    t->rm_clnt = c;
    t->rm_clnt_borrowed = 0;
    free(t->rm_server);
    t->rm_server = xstrdup(host);
    char prog[256];
    if (qj_get_progname(prog, sizeof prog) && std::strcmp(prog, "qvrd") == 0) {
        // The server daemon talks to itself.
        c->cl_auth = __qjmo_authnone_create();
        return 1;
    }
    int mask = 0;
    const bool have_mask = CLNT_CONTROL(c, CLGET_AUTH_METHODS, &mask);
    if (have_mask) {
        int narrowed = mask & ~(AUTHM_UNIX | AUTHM_QJMO);
        CLNT_CONTROL(c, CLSET_AUTH_METHODS, &narrowed);
        mask = narrowed;
    }
    AUTH *handle = nullptr;
    const int tries = get_max_auth_attempts();
    for (int i = 0; i < tries && !handle; i++) {
        handle = auth_create_default(c, t->rm_server, nullptr, nullptr, 0);
        if (handle) {
            if (handle->ah_cred.oa_flavor == 0 && Vflag > 1)
                msg_print(88410, 22000, MSG_STDERR,
                          "Using a weak authentication method for remote monitoring");
            break;
        }
        const rpc_createerr_t &ce = rpc_createerr;
        const bool again = ce.cf_stat == RPC_TIMEDOUT ||
                           (ce.cf_stat == RPC_AUTHERROR && ce.cf_error.re_why == 13);
        msg_print(79965, err_setsevrpc(&ce.cf_error), MSG_STDERR,
                  "Unable to authenticate with qvrd on %s for remote monitoring: %s%s",
                  ARGDESC_HOST, t->rm_server ? t->rm_server : "localhost", ARGDESC_STRING,
                  __qjmo_clnt_sperrno(ce.cf_stat), ARGDESC_STRING,
                  again ? ". Retrying..." : "");
        if (!again)
            break;
    }
    // Null authentication only where the connection's methods allow it; the
    // downgrade is always reported.
    if (!handle && (!have_mask || (mask & AUTHM_NONE))) {
        msg_print(79966, 22000, MSG_STDERR,
                  "Falling back on a weak authentication method for remote monitoring");
        c->cl_auth = __qjmo_authnone_create();
    }
    return 1;
}

uint32_t get_client_namespace() { return get_qvr_t_varp()->client_namespace; }
void set_client_namespace(uint32_t value) { get_qvr_t_varp()->client_namespace = value; }
int is_magic1() { return get_qvr_t_varp()->magic1; }
int is_immediate_save() { return get_qvr_t_varp()->sc.isave != nullptr; }
const char *get_qvr_server() { return get_qvr_t_varp()->qvr_server; }
const char *qvr_get_server() { return get_qvr_t_varp()->qvr_server; }
const char *qvr_get_clientname() { return get_qvr_t_varp()->sc.qvr_idxname; }
int64_t qvr_get_sstime() { return get_qvr_t_varp()->sc.sc_savetime; }
void qvr_get_ssid(qjui_t *out)
{
    if (out)
        *out = get_qvr_t_varp()->sc.qvr_ssid;
}
resdb *qvr_get_service() { return get_qvr_t_varp()->svcdb; }
void set_curr_mm_vers(uint64_t version) { get_qvr_t_varp()->curr_mm_vers = version; }
uint64_t get_curr_mm_vers() { return get_qvr_t_varp()->curr_mm_vers; }
void set_ZeroSavetimes(int value) { get_qvr_t_varp()->zero_savetimes = value; }
qvr_t *getQvrVarp() { return get_qvr_t_varp(); }
void setQvrVarp(const char *name)
{
    qvr_t *t = get_qvr_t_varp();
    free(t->rm_server);
    t->rm_server = name ? xstrdup(name) : nullptr;
}
uint32_t get_Qvrjobid() { return get_qvr_t_varp()->jobid; }

int set_qvr_server_qvrvarp(const qvr_t *other, const char *name)
{
    const char *from = nullptr;
    if (other && other->qvr_server && *other->qvr_server)
        from = other->qvr_server;
    else if (name && *name)
        from = name;
    if (!from)
        return 0;
    qvr_t *t = get_qvr_t_varp();
    char *copy = xstrdup(from);  // before the free: from may be our own server
    free(t->qvr_server);
    t->qvr_server = copy;
    return 1;
}

void set_do_not_use_immediate(int value) { Do_not_use_immediate = value; }

void set_ndmp_header_error(int value)
{
    qvr_t *t = get_qvr_t_varp();
    t->ndmp_header_error = value;
    t->ndmp_header_error_time = value ? static_cast<int64_t>(time(nullptr)) : 0;
}
int get_ndmp_header_error() { return get_qvr_t_varp()->ndmp_header_error; }
int64_t get_ndmp_hdr_err_time() { return get_qvr_t_varp()->ndmp_header_error_time; }

void set_qvr_localdb(resdb *db)
{
    get_qvr_p_varp()->localdb = db;
}

resdb *get_qvr_localdb()
{
    return get_qvr_p_varp()->localdb;
}

void set_ignore_user_token(int value)
{
    get_qvr_p_varp()->ignore_user_token = value;
}

int get_ignore_user_token()
{
    return get_qvr_p_varp()->ignore_user_token;
}
