// Remote monitoring client connection.
#include "qvr/lib/protocols/rm_client.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjobject.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace {

// Keeps a thread's RPC connection to the remote monitoring server and filters out repeated error
// reports. Binding drops the old handle, stores the host name, creates a client and authenticates
// it; qvrrm_ensure does this on demand with the stored name. The capability probes cache their
// answers beside the handle, and dropping the handle resets them. The filter is separate from the
// connection: it compares a report with a small table of recent ones under a process-wide lock and
// records it when no live entry matches.
struct suppress_entry {
    uint64_t tag;
    char *comp;
    int32_t prio;
    structext msg;
    time_t expiry;
    int64_t count;
};
suppress_entry Table[8];
qj_once TableOnce = QJ_ONCE_INIT;
void table_init()
{
    std::memset(static_cast<void *>(Table), 0, sizeof Table);
}

// Settles a capability flag with three states: positive for yes, -1 for no, 0 for not known. A
// null answer becomes -1 just when the server lacks the procedure; after another error the flag
// stays as it was and the next caller asks again.
bool probe_result(CLIENT *clnt, void *answer, int32_t *flag, int32_t yes)
{
    if (answer) {
        *flag = yes;
        return *flag > 0;
    }
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    if (e.re_status == RPC_PROCUNAVAIL)
        *flag = -1;
    return false;
}

}  // namespace

bool qvrrm_pause(int n)
{
    if (Quit)
        return false;
    // n is held to 1 through 5: 0 waits one unit, 9 waits five. Three units are 3000 ms, taken as
    // sixty slices of 50 ms.
    const unsigned units = static_cast<unsigned>(std::clamp(n, 1, 5));
    // Sliced so that a quit request ends the wait early.
    for (unsigned left = units * 1000; left > 0 && !Quit;) {
        const unsigned step = std::min(left, 50u);
        qj_sleep_ms(static_cast<int>(step));
        left -= step;
    }
    return !Quit;
}

void qvrrm_control(int enabled)
{
    get_qvr_t_varp()->rm_enabled = enabled;
}

int qvrrm_host(const char *host)
{
    return qvrrm_bind(host, 0, 0);
}
int qvrrm_host_creds(const char *host)
{
    return qvrrm_bind(host, 0, 1);
}

void qvrrm_drop_handle(qvr_t *t)
{
    if (!t)
        return;
    if (t->rm_clnt && !t->rm_clnt_borrowed)
        clnt_destroy_with_auth(&t->rm_clnt);
    t->rm_clnt = nullptr;
    t->rm_clnt_borrowed = 0;
    // The answers belong to the server behind the dropped handle, so the next one has to be asked
    // afresh.
    t->rm_has_async = t->rm_has_event_ext = t->rm_has_progress_2 = 0;
}

int qvrrm_bind(const char *host, int relaxed, int with_credentials)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->rm_enabled)
        return 1;
    qvrrm_drop_handle(t);
    // qvrrm_ensure passes rm_server itself as host. Comparing the pointers keeps that string from
    // being freed and then copied.
    if (host != t->rm_server) {
        free(t->rm_server);
        t->rm_server = host ? xstrdup(host) : nullptr;
    }
    const char *server = t->rm_server;
    qj_authgen_cred_list *creds = nullptr;
    qjmosvc_parms *svc = nullptr;
    if (with_credentials) {
        // Missing credentials do not end the binding: the error is printed and freed, and
        // authentication goes on with a null list.
        if (errinfo *e = acquire_qj_authgen_cred(server, nullptr, "qvrd", nullptr, 0, nullptr,
                                                 nullptr, 31, &creds, &svc)) {
            msg_print(198510, 22000, MSG_STDERR,
                      "Failed to acquire extended authentication credentials");
            err_free(e);
            creds = nullptr;
        }
    }
    int result = 0;
    CLIENT *c = __qjmo_clnt_create(server, QVRRM_PROG, QVRRM_VERS, "tcp");
    if (c) {
        t->rm_clnt = c;
        // Whatever time-out mode the calls run in, none waits past the
        // receive deadline: a frozen server fails a report, never holds it.
        int bound = qvr_recv_deadline_sec();
        CLNT_CONTROL(c, CLSET_CALL_BOUND, &bound);
        const int attempts = get_max_auth_attempts();
        char prog[256] = {};
        // A process named qvrd binds with no authentication at all, and skips the choice of
        // methods and the retries.
        if (qj_get_progname(prog, sizeof prog) && std::strcmp(prog, "qvrd") == 0) {
            c->cl_auth = __qjmo_authnone_create();
            result = 1;
        } else {
            int mask = 0;
            if (CLNT_CONTROL(c, CLGET_AUTH_METHODS, &mask)) {
                if (!relaxed)
                    mask &= ~(AUTHM_UNIX | AUTHM_QJMO);
                CLNT_CONTROL(c, CLSET_AUTH_METHODS, &mask);
            } else {
                // With the methods unknown, a zero mask also closes the fallback to no
                // authentication further down.
                mask = 0;
            }
            AUTH *auth = nullptr;
            bool failed = false;
            for (int i = 0; i < attempts; ++i) {
                auth = auth_create_default(c, server, creds, nullptr, 0);
                if (auth) {
                    if (auth->ah_cred.oa_flavor == 0 && Vflag > 1)
                        msg_print(88410, 22000, MSG_STDERR,
                                  "Using a weak authentication method for remote monitoring");
                    break;
                }
                const rpc_createerr_t &ce = rpc_createerr;
                // A time-out, or an authentication error with reason 13, uses up one attempt and
                // tries again; other errors end the loop at once.
                const bool again = ce.cf_stat == RPC_TIMEDOUT ||
                                   (ce.cf_stat == RPC_AUTHERROR && ce.cf_error.re_why == 13);
                msg_print(79965, err_setsevrpc(&ce.cf_error), MSG_STDERR,
                          "Unable to authenticate with qvrd on %s for remote monitoring: %s%s",
                          ARGDESC_HOST, server ? server : "localhost", ARGDESC_STBUF,
                          __qjmo_clnt_spcreateerror(nullptr), ARGDESC_STRING,
                          again ? ". Retrying..." : "");
                if (!again) {
                    failed = true;
                    break;
                }
            }
            // Attempts that ran out on retryable errors leave failed false, and the binding may
            // then fall back if the mask still holds AUTHM_NONE. A final refusal sets failed and
            // rules the fallback out.
            if (!failed && !auth && (mask & AUTHM_NONE)) {
                if (Vflag > 1)
                    msg_print(79966, 22000, MSG_STDERR,
                              "Falling back on a weak authentication method for remote monitoring");
                auth = c->cl_auth = __qjmo_authnone_create();
            }
            if (failed || !auth) {
                clnt_destroy_with_auth(&t->rm_clnt);
                t->rm_clnt = nullptr;
            } else {
                CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
                result = 1;
            }
        }
    }
    if (with_credentials) {
        free_qj_authgen_cred_list(creds);
        if (svc) {
            xdr_qjmosvc_parms(&__xdr, svc);
            free(svc);
        }
    }
    return result;
}

void qvrrm_close()
{
    qvr_t *t = get_qvr_t_varp();
    if (t->rm_enabled)
        qvrrm_drop_handle(t);
}

int qvrrm_set_handle(const char *host, CLIENT *handle)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->rm_enabled)
        return 0;
    qvrrm_drop_handle(t);
    t->rm_clnt = handle;
    t->rm_clnt_borrowed = 1;
    // An equal name keeps the stored string, which also covers a caller passing rm_server itself;
    // a null host clears it.
    if (!(t->rm_server && host && std::strcmp(t->rm_server, host) == 0)) {
        free(t->rm_server);
        t->rm_server = host ? xstrdup(host) : nullptr;
    }
    return 1;
}

CLIENT *qvrrm_get_handle()
{
    qvr_t *t = get_qvr_t_varp();
    return t->rm_enabled ? t->rm_clnt : nullptr;
}

bool qvrrm_handle_is_server()
{
    qvr_t *t = get_qvr_t_varp();
    return t->rm_enabled && t->rm_server && is_myname(t->rm_server) && t->rm_clnt;
}

bool qvrrm_has_async(qvr_t *t)
{
    if (t->rm_has_async || !t->rm_clnt)
        return t->rm_has_async > 0;
    void *r = clntrm_does_more_async_2(t->rm_clnt);
    int mode = 0;
    // An answer alone is not enough: the client must also be in the CLNT_TIMEOUT_NONE mode. An
    // answering server with the client in another mode is stored as -1 and stays a no until the
    // handle is dropped.
    const int32_t yes = r && CLNT_CONTROL(t->rm_clnt, CLGET_TIMEOUT_STATE, &mode) &&
                                mode == CLNT_TIMEOUT_NONE
                            ? 1
                            : -1;
    return probe_result(t->rm_clnt, r, &t->rm_has_async, yes);
}

bool qvrrm_has_event_ext(qvr_t *t)
{
    if (t->rm_has_event_ext || !t->rm_clnt)
        return t->rm_has_event_ext > 0;
    rm_event ev{};
    void *r = clntrm_event_ext_2(static_cast<int32_t>(0x80000000u), &ev, nullptr, t->rm_clnt);
    return probe_result(t->rm_clnt, r, &t->rm_has_event_ext, 1);
}

bool qvrrm_has_progress_2(qvr_t *t)
{
    if (t->rm_has_progress_2 || !t->rm_clnt)
        return t->rm_has_progress_2 > 0;
    void *r = clntrm_has_progress_2_2(t->rm_clnt);
    return probe_result(t->rm_clnt, r, &t->rm_has_progress_2, 1);
}

bool qvrrm_ensure(qvr_t *t)
{
    // The result of qvrrm_host is not used, because it is 1 when monitoring is disabled too; the
    // handle itself is the test.
    if (!t->rm_clnt)
        qvrrm_host(t->rm_server);
    return t->rm_clnt != nullptr;
}

bool qvrrm_error_suppressed(const rm_event *event)
{
    if (!event)
        return false;
    qj_once(&TableOnce, table_init);
    const time_t t = qj_time(nullptr);
    // Rendered texts live in the thread's ring: copied at once.
    const char *r = render_structext("C", &event->rm_msg);
    const std::string mine = r ? r : "";
    std::lock_guard<std::mutex> g(get_qvr_p_varp()->rm_error_lock);
    suppress_entry *free_slot = nullptr, *smallest = nullptr;
    bool hit = false;
    for (suppress_entry &e : Table) {
        // An entry made at 100 has expiry 105 and is live through 105; at 106 its slot is free.
        const bool live = e.expiry >= t;
        if (live && e.comp && e.msg.form && event->rm_comp && e.tag == event->rm_tag &&
            e.prio == event->rm_prio && strcasecmp(e.comp, event->rm_comp) == 0) {
            const char *theirs = render_structext("C", &e.msg);
            const bool same = theirs && mine == theirs;
            if (same) {
                // A repeat raises the count but does not extend the expiry, so a report coming
                // every second gets through again once its window has passed.
                e.count++;
                hit = true;
                break;
            }
        }
        if (!live) {
            if (!free_slot)
                free_slot = &e;
        } else if (!free_slot && (!smallest || e.count < smallest->count ||
                                  (e.count == smallest->count && e.expiry < smallest->expiry))) {
            // With no expired slot, the entry with the lowest count gives way, and among equals
            // the one expiring first.
            smallest = &e;
        }
    }
    if (!hit) {
        suppress_entry *e = free_slot ? free_slot : smallest;
        free(e->comp);
        msg_structext_free(&e->msg);
        e->comp = event->rm_comp ? xstrdup(event->rm_comp) : nullptr;
        msg_structext_copy(&event->rm_msg, &e->msg);
        e->prio = event->rm_prio;
        e->tag = event->rm_tag;
        e->expiry = t + 5;
        e->count = 1;
    }
    return hit;
}
