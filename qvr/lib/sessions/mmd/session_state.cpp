// The session layer's part of the thread's session block and the release of its connections.
#include "qvr/lib/sessions/mmd/session_state.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"

int Use_direct = 1;
int Do_not_use_immediate = 0;
char *RecoverServer;

namespace {
std::atomic<void (*)(qvr_t *)> Index_release{nullptr};
}  // namespace

void session_set_index_release(void (*release)(qvr_t *t))
{
    Index_release.store(release);
}

void qvr_t_release_sessions(qvr_t *t)
{
    if (t->sc.sc_xdr.x_ops) {
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr.x_ops = nullptr;
    }
    if (auto *release = Index_release.load())
        release(t);
    mm_exit(&t->qvr_mm_handle);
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
                  __qjmo_clnt_sperrno(ce.cf_stat), ARGDESC_STRING, again ? ". Retrying..." : "");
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

void set_do_not_use_immediate(int value)
{
    Do_not_use_immediate = value;
}
