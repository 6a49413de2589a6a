// The thread's session block and the process block, with the layers' release hooks.
#include "qvr/lib/sessstate/sessstate.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <sys/time.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/proc/qjuser.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "rpc/lib/clnt/clnt.h"
#include "liblocal/text/qjtime.h"

// Keeps one qvr_t per thread in a thread-local slot and one qvr_p for the process, both made on
// first request. The accessors go through get_qvr_t_varp or get_qvr_p_varp, so even a plain getter
// may create the record. When a thread ends, the slot's destructor passes its record to
// qvr_t_clean, which runs the registered hooks and then frees the remaining fields. The state
// shared between threads has its own protection: a mutex for the hook list, atomics for the
// process deadlines and call_once for making the qvr_p.
qvr_p *Global_qvr_p_varp;
uint32_t Qvr_read_size = 65536;

namespace {

// A function-local static is built on the first call, so a hook can be registered from another
// file's static initialiser whatever the initialisation order.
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
        // A thread that never asked for a record passes null here, which is ignored. The pointer
        // is cleared only afterwards, so a hook calling get_qvr_t_varp still gets this record
        // instead of making a second one.
        qvr_t_clean(t);
        t = nullptr;
    }
};
thread_local thread_slot Slot;

}  // namespace

void backup_ctx_init(backup_ctx_t *ctx)
{
    if (!ctx)
        return;
    // The zero fill also clears x_ops and the owned pointers, which backup_ctx_release reads, so a
    // context must be initialised before it is released.
    std::memset(ctx, 0, sizeof *ctx);
    ctx->word1 = 3;
}

void backup_ctx_release(backup_ctx_t *ctx)
{
    if (!ctx)
        return;
    free(ctx->text);
    ctx->text = nullptr;
    attrlist_free(ctx->attrs1);
    attrlist_free(ctx->attrs2);
    ctx->attrs1 = ctx->attrs2 = nullptr;
    // x_ops doubles as the mark that a stream exists; clearing it below keeps a second release
    // from destroying the stream again.
    if (ctx->recover_xdrs.x_ops)
        XDR_DESTROY(&ctx->recover_xdrs);
    ctx->recover_xdrs.x_ops = nullptr;
}

void set_native_namespace(qvr_t *session)
{
    session->client_namespace = 1;
}

void qvr_sc_init(qvr_sc_t *sc)
{
    std::memset(sc, 0, sizeof *sc);
    // This has to follow the zero fill, which would otherwise overwrite it.
    std::memset(&sc->qvr_ssid, 0xFF, sizeof sc->qvr_ssid);
    sc->sc_store_index = 1;
}

qvr_t *qvr_t_init()
{
    auto *t = static_cast<qvr_t *>(xcalloc(1, sizeof(qvr_t)));
    qvr_sc_init(&t->sc);
    // Set after qvr_sc_init, which zeroes the whole context; a later reset through qvr_sc_init
    // alone leaves the level at 0.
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
    // -1 rather than 0 marks "not given", because 0 is itself a valid choice meaning no deadline.
    t->mm_send_given = -1;
    t->mm_recv_given = -1;
    return t;
}

void qvr_t_clean(qvr_t *t)
{
    if (!t)
        return;
    // The hooks are copied under the lock and run outside it: a hook that calls qvr_t_add_release
    // would otherwise block on the mutex its own thread holds. A hook added meanwhile does not run
    // for this record.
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
    if (t->sc.index_clnt)
        clnt_destroy_with_auth(&t->sc.index_clnt);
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
    std::memset(t, 0, sizeof *t);
    free(t);
}

void qvr_t_add_release(qvr_t_release_fn release)
{
    if (!release)
        return;
    std::lock_guard<std::mutex> g(hooks_lock());
    auto &h = hooks();
    // Hooks are compared by address, so two functions with identical bodies count as two hooks and
    // both run.
    if (std::find(h.begin(), h.end(), release) == h.end())
        h.push_back(release);
}

namespace {

// Written by each session start, read by every connection's thread.
std::atomic<int> Process_send_sec{300};
std::atomic<int> Process_recv_sec{900};

}  // namespace

int qvr_send_deadline_sec()
{
    const int given = get_qvr_t_varp()->mm_send_given;
    // With 45 given the result is 45, with 0 given it is 0, and with -1 it falls back to the
    // process value, 300 unless changed.
    return given >= 0 ? given : Process_send_sec.load();
}

int qvr_recv_deadline_sec()
{
    const int given = get_qvr_t_varp()->mm_recv_given;
    return given >= 0 ? given : Process_recv_sec.load();
}

void qvr_set_process_deadlines(int send_sec, int recv_sec)
{
    // The two stores are separate, so another thread may briefly see the new send deadline beside
    // the old receive one.
    Process_send_sec = send_sec;
    Process_recv_sec = recv_sec;
}

void qvr_wait_recv_deadline(CLIENT *client)
{
    if (!client)
        return;
    const int seconds = qvr_recv_deadline_sec();
    if (seconds <= 0) {
        CLNT_CONTROL(client, CLSET_TIMEOUT, nullptr);
        return;
    }
    timeval tv{static_cast<time_t>(seconds), 0};
    CLNT_CONTROL(client, CLSET_TIMEOUT, &tv);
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
        // The lock is taken in an inner block so that it is released before the delete; audit_lock
        // is a member of p, and unlocking it later would touch freed memory.
        std::lock_guard<std::mutex> g(p->audit_lock);
        if (p->audit_clnt)
            clnt_destroy_with_auth(&p->audit_clnt);
    }
    delete p;
}

qvr_p *get_qvr_p_varp()
{
    static std::once_flag once;
    // Threads arriving during the first call wait until the pointer is assigned, so none returns
    // with it still null.
    std::call_once(once, [] { Global_qvr_p_varp = qvr_p_init(); });
    return Global_qvr_p_varp;
}

void qvr_get_callout(qvr_callout_t *out)
{
    if (out)
        *out = get_qvr_t_varp()->callout;
}

uint32_t get_client_namespace()
{
    return get_qvr_t_varp()->client_namespace;
}
void set_client_namespace(uint32_t value)
{
    get_qvr_t_varp()->client_namespace = value;
}
int is_magic1()
{
    return get_qvr_t_varp()->magic1;
}
int is_immediate_save()
{
    return get_qvr_t_varp()->sc.isave != nullptr;
}
const char *get_qvr_server()
{
    return get_qvr_t_varp()->qvr_server;
}
const char *qvr_get_server()
{
    return get_qvr_t_varp()->qvr_server;
}
const char *qvr_get_clientname()
{
    return get_qvr_t_varp()->sc.qvr_idxname;
}
int64_t qvr_get_sstime()
{
    return get_qvr_t_varp()->sc.sc_savetime;
}
void qvr_get_ssid(qjui_t *out)
{
    if (out)
        *out = get_qvr_t_varp()->sc.qvr_ssid;
}
resdb *qvr_get_service()
{
    return get_qvr_t_varp()->svcdb;
}
void set_curr_mm_vers(uint64_t version)
{
    get_qvr_t_varp()->curr_mm_vers = version;
}
uint64_t get_curr_mm_vers()
{
    return get_qvr_t_varp()->curr_mm_vers;
}
void set_ZeroSavetimes(int value)
{
    get_qvr_t_varp()->zero_savetimes = value;
}
qvr_t *getQvrVarp()
{
    return get_qvr_t_varp();
}
void setQvrVarp(const char *name)
{
    qvr_t *t = get_qvr_t_varp();
    free(t->rm_server);
    t->rm_server = name ? xstrdup(name) : nullptr;
}
uint32_t get_Qvrjobid()
{
    return get_qvr_t_varp()->jobid;
}

int set_qvr_server_qvrvarp(const qvr_t *other, const char *name)
{
    const char *from = nullptr;
    // An empty string counts as no server: "" in other with the name "name-b" stores "name-b",
    // while "" with "" changes nothing and returns 0.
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

void set_ndmp_header_error(int value)
{
    qvr_t *t = get_qvr_t_varp();
    t->ndmp_header_error = value;
    t->ndmp_header_error_time = value ? static_cast<int64_t>(qj_time(nullptr)) : 0;
}
int get_ndmp_header_error()
{
    return get_qvr_t_varp()->ndmp_header_error;
}
int64_t get_ndmp_hdr_err_time()
{
    return get_qvr_t_varp()->ndmp_header_error_time;
}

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
