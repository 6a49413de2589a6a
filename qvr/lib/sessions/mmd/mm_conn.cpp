// The media daemon connection (see mm_conn.h).
#include "qvr/lib/sessions/mmd/mm_conn.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/protocols/stub_call.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/retry_run.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

// Turns an absent error, or one without text, into "", so the result can go to a %s or be appended
// to a std::string without a check.
const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Reads the status the client kept from its last call, so ask before sending another request on
// the same client.
clnt_stat call_status(CLIENT *clnt)
{
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    return e.re_status;
}

// The session's progress callout as the runtime takes it; absent when none.
const clnt_progress_block *session_callout(clnt_progress_block &out)
{
    // Fills the caller's block and returns its address, so that block has to stay alive for as
    // long as the returned pointer is used.
    const qvr_t *t = get_qvr_t_varp();
    if (!t->callout.fn)
        return nullptr;
    out.interval.tv_sec = static_cast<time_t>(t->callout.tv_sec);
    out.interval.tv_usec = static_cast<suseconds_t>(t->callout.tv_usec);
    out.callback = t->callout.fn;
    out.arg = t->callout.arg;
    return &out;
}

// Works on the client as it stands: the short ping time-out is put in for one null call, and the
// receive deadline comes back whether the ping succeeded or not. Without that step the next real
// request would get only 3 seconds.
bool ping(CLIENT *clnt)
{
    timeval tv{MM_PING_TIMEOUT_SEC, 0};
    CLNT_CONTROL(clnt, CLSET_TIMEOUT, &tv);
    const bool ok = clntmm_null_5(clnt, nullptr) != nullptr;
    mm_wait_default(clnt);
    return ok;
}

// The time-out between requests and input watching, as every handle's client has.
void set_default_state(CLIENT *clnt)
{
    mm_wait_default(clnt);
    static int on = 1;
    CLNT_CONTROL(clnt, CLSET_WATCH_INPUT, &on);
}

}  // namespace

namespace {

// Digits only, within an int: a sign, a unit, a blank or nothing is refused
// rather than read as some other number of seconds.
bool whole_seconds(const char *text, int *out)
{
    // An empty text would skip the loop and come out as 0, which means no deadline at all.
    if (!*text)
        return false;
    long long n = 0;
    // The limit is tested after each digit, so n is at most INT_MAX before the next multiplication
    // and the long long cannot overflow. "900" goes 9, 90, 900; "2147483648" is refused at its
    // last digit. *out is written only once the whole text has passed.
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        n = n * 10 + (*c - '0');
        if (n > INT_MAX)
            return false;
    }
    *out = static_cast<int>(n);
    return true;
}

errinfo *deadline_from_env(const char *name, int *seconds)
{
    // An unset variable is no error and leaves *seconds at the value the caller put there, which
    // is how the defaults survive. A variable set to an empty text goes on to the parser and is
    // refused.
    const char *v = qj_getenv(name);
    return v ? mm_deadline_from_text(name, v, seconds) : nullptr;
}

void set_wait(CLIENT *clnt, int seconds)
{
    // No deadline is expressed by a null time-out, not by a zero timeval, which in Sun RPC means
    // not waiting for the reply.
    if (seconds <= 0) {
        CLNT_CONTROL(clnt, CLSET_TIMEOUT, nullptr);
        return;
    }
    const timeval tv{static_cast<time_t>(seconds), 0};
    CLNT_CONTROL(clnt, CLSET_TIMEOUT, &tv);
}

}  // namespace

errinfo *mm_deadline_from_text(const char *name, const char *text, int *seconds)
{
    // Absent text is refused like malformed text, and the message then shows it as an empty value.
    if (text && whole_seconds(text, seconds))
        return nullptr;
    return msg_create(0, 54000,
                      "The value '%s' of %s is not a whole number of seconds (0 for no deadline).",
                      ARGDESC_STRING, text ? text : "", ARGDESC_STRING, name);
}

errinfo *mm_deadlines_from_env(mm_deadline_settings *out)
{
    // Both values are collected in a local that starts with the defaults (300 and 900). A bad
    // second variable therefore cannot leave *out with only the first one changed.
    mm_deadline_settings d;
    if (errinfo *e = deadline_from_env("QVR_MMD_SEND_TIMEOUT", &d.send_sec))
        return e;
    if (errinfo *e = deadline_from_env("QVR_MMD_RECV_TIMEOUT", &d.recv_sec))
        return e;
    *out = d;
    return nullptr;
}

errinfo *mm_load_deadlines()
{
    mm_deadline_settings d;
    if (errinfo *e = mm_deadlines_from_env(&d))
        return e;
    // The process values go in first, then the authentication wait is read back through
    // mm_deadlines. A thread whose database gave 60 seconds thus keeps 60 for authentication even
    // when the environment says 900.
    qvr_set_process_deadlines(d.send_sec, d.recv_sec);
    rpc_set_thread_auth_wait(mm_deadlines().recv_sec);
    return nullptr;
}

void mm_give_deadlines(int send_sec, int recv_sec)
{
    qvr_t *t = get_qvr_t_varp();
    // Every negative value becomes -1, "not given", while 0 is kept as a real choice of no
    // deadline. A call with (-5, 0) stores -1 for send and 0 for receive.
    t->mm_send_given = send_sec < 0 ? -1 : send_sec;
    t->mm_recv_given = recv_sec < 0 ? -1 : recv_sec;
    // A new connection's authentication waits no longer than its requests.
    rpc_set_thread_auth_wait(mm_deadlines().recv_sec);
}

mm_deadline_settings mm_deadlines()
{
    // Looked up afresh at each call, so a changed deadline reaches an existing client the next
    // time mm_wait_default or mm_wait_send runs on it.
    return {qvr_send_deadline_sec(), qvr_recv_deadline_sec()};
}

void mm_wait_default(CLIENT *clnt)
{
    if (clnt)
        set_wait(clnt, mm_deadlines().recv_sec);
}

void mm_wait_send(CLIENT *clnt)
{
    if (clnt)
        set_wait(clnt, mm_deadlines().send_sec);
}

namespace {
// Handles belong to one thread, but First_lost is shared by the whole process, so each access to
// it takes this lock.
std::mutex Lost_lock;
std::string First_lost;  // the first connection failure this process met
}  // namespace

std::string server_connection_lost()
{
    // The text is copied while the lock is held; a reference could be read while another thread
    // writes the string.
    std::lock_guard<std::mutex> g(Lost_lock);
    return First_lost;
}

errinfo *server_connection_failure(CLIENT *c, const char *what, const char *host)
{
    if (!c)
        return nullptr;
    const clnt_stat s = call_status(c);
    // Only a time-out or a failed send or receive counts as a lost connection. Any other status
    // returns null, which tells the caller to report the client's own error instead.
    if (s != RPC_TIMEDOUT && s != RPC_CANTSEND && s != RPC_CANTRECV)
        return nullptr;
    // May come back absent; text_of and the fallback code below allow for that.
    errinfo *e = clnt_geterrinfo(c, nullptr);
    std::string why;
    timeval wait{};
    int state = CLNT_TIMEOUT_UNSET;
    // A figure is given only when the client reports that a time-out is set and also hands out its
    // value: 900 seconds gives "timed out after 900 s". Otherwise the text is just "timed out".
    if (s != RPC_TIMEDOUT)
        why = std::string("connection lost (") + text_of(e) + ")";
    else if (CLNT_CONTROL(c, CLGET_TIMEOUT_STATE, &state) && state == CLNT_TIMEOUT_SET &&
             CLNT_CONTROL(c, CLGET_TIMEOUT, &wait))
        why = "timed out after " + std::to_string(wait.tv_sec) + " s";
    else
        why = "timed out";
    // Without a host from the caller, the name is the peer's address, else this machine's name,
    // else "localhost". Zeroing the array and passing one byte less than its size keeps the name
    // terminated even when it was cut off.
    char name[257] = {};
    if (!host || !*host) {
        sockaddr_storage peer{};
        char text[QJ_INET_ADDRSTRLEN] = {};
        if (CLNT_CONTROL(c, CLGET_SERVER_ADDR, &peer) &&
            qj_inet_ntop(reinterpret_cast<const sockaddr *>(&peer), text, sizeof text))
            std::snprintf(name, sizeof name, "%s", text);
        else if (qj_gethostname(name, sizeof name - 1) != 0 || !name[0])
            std::snprintf(name, sizeof name, "localhost");
        host = name;
    }
    // With no client error to take the code from, it is built from the status: RPC_TIMEDOUT, which
    // is 5, gives 20005.
    const int32_t code = e ? e->code : 20000 + s;
    errinfo *m = msg_create(0, code, "The %s on host '%s' failed: %s", ARGDESC_STRING, what,
                            ARGDESC_HOST, host, ARGDESC_ERRSTR, why.c_str());
    // Freed only now, since its text had to be copied into why and its code into code first.
    msg_free(e);
    if (m && m->text) {
        // The first failure wins: the text is stored only while First_lost is empty, so later
        // failures, often consequences of the first, do not replace it.
        std::lock_guard<std::mutex> g(Lost_lock);
        if (First_lost.empty())
            First_lost = m->text;
    }
    // The client's own code, which callers' retry rules read, not one the
    // message layer completes.
    if (m)
        m->code = code;
    return m;
}

errinfo *mm_connection_failure(const mm_handle *h)
{
    if (!h || !h->client)
        return nullptr;
    // An absent host in the handle means this host, so the local name is filled in here. Otherwise
    // server_connection_failure would print the peer's address.
    char local[257] = {};
    const char *host = h->host && *h->host ? h->host : nullptr;
    if (!host)
        host = qj_gethostname(local, sizeof local - 1) == 0 && local[0] ? local : "localhost";
    return server_connection_failure(h->client, "data connection to qvrmmd", host);
}

// Needs a handle with a client. A lost connection gets the message that names the host; anything
// else gets the client's own error.
errinfo *mm_connection_error(const mm_handle *h)
{
    if (errinfo *lost = mm_connection_failure(h))
        return lost;
    return clnt_geterrinfo(h->client, nullptr);
}

int mm_daemon_number(uint64_t version)
{
    // Version 105 gives daemon 1, and 205 gives daemon 2.
    return static_cast<int>((version - 5) / 100);
}

errinfo *mm_no_handle()
{
    return msg_create(4160, 55180, "Unable to contact qvrmmd, no handle");
}

bool mm_server_independent()
{
    return get_qvr_t_varp()->server_independent != 0;
}

bool mm_pause(int ms)
{
    // The sleep is cut into steps of at most 50 ms, so Quit is noticed within about that time: 120
    // ms is slept as 50, 50 and 20.
    for (int left = ms; left > 0 && !Quit; left -= 50)
        qj_sleep_ms(left < 50 ? left : 50);
    return !Quit;
}

errinfo *mm_pconn(mm_handle **slot, qjmosvc_parms *parms, qj_authgen_cred_list *creds, int ping_it)
{
    return mm_pconn_timed(slot, parms, creds, ping_it, nullptr);
}

errinfo *mm_pconn_timed(mm_handle **slot, qjmosvc_parms *parms, qj_authgen_cred_list *creds,
                        int ping_it, const timeval *timeout)
{
    if (!slot || !parms)
        return err_set(1, EINVAL);
    qvr_t *t = get_qvr_t_varp();
    const bool has_host = parms->host && parms->host[0];
    // A server-independent session gets a handle without a client, and no connection is attempted.
    // Its version stays 0, and its host is the session's qvr_server, copied only when parms names
    // a host at all.
    if (t->server_independent) {
        auto *h = static_cast<mm_handle *>(std::calloc(1, sizeof(mm_handle)));
        if (!h)
            return err_set(1, ENOMEM);
        if (has_host && t->qvr_server && !(h->host = strdup(t->qvr_server))) {
            std::free(h);
            return err_set(1, ENOMEM);
        }
        *slot = h;
        return nullptr;
    }
    // A different program number is only logged; the connection goes on with the number in parms.
    if (parms->program != QVRMMD_PROG)
        DPRINTF(1, "mm_pconn got prog %lu instead of %lu\n",
                static_cast<unsigned long>(parms->program), QVRMMD_PROG);
    long ping_secs = MM_PING_TIMEOUT_SEC;
    int64_t deadline_us = INT64_MAX;
    // The caller's limit acts in two ways: it ends the retries, and it shortens each ping when it
    // is below 3 seconds. A limit of 2 gives 2-second pings, a limit of 10 keeps them at 3. It is
    // checked only after a failed ping, so it neither prevents the first attempt nor cuts short
    // the creation of a client.
    if (timeout) {
        deadline_us = qj_monotonic_us() + int64_t{timeout->tv_sec} * 1000000 + timeout->tv_usec;
        if (timeout->tv_sec < ping_secs)
            ping_secs = timeout->tv_sec;
    }
    DPRINTF(2, "Connecting to qvrmmd on host %s (prog %lu, vers %lu)...\n",
            has_host ? parms->host : "", static_cast<unsigned long>(parms->program),
            static_cast<unsigned long>(parms->version));
    if (get_connection_encrypt()) {
        DPRINTF(4, "mm_pconn_timed: setting the encrypted connection to the storage node "
                   "daemon, qvrmmd.\n");
        // Has to come before the creation below, which receives parms. The attribute stays in the
        // caller's parms afterwards.
        attrlist_set(&parms->attrs, "encrypt", "True");
    }
    const int daemon = mm_daemon_number(parms->version);
    CLIENT *client = nullptr;
    int budget = 0;
    for (;;) {
        // A failed ping destroys the client, so each further round creates and authenticates a new
        // one. A failed creation is returned at once and not retried here.
        if (!client) {
            clnt_progress_block cb{};
            if (errinfo *e = clnt_authqjmo_create(parms, creds, MM_SENDSIZE, MM_RECVSIZE, 3,
                                                  &client, session_callout(cb)))
                return e;
        }
        if (!ping_it)
            break;
        timeval tv{ping_secs, 0};
        CLNT_CONTROL(client, CLSET_TIMEOUT, &tv);
        if (clntmm_null_5(client, nullptr))
            break;
        // The status is copied out before the client that holds it is destroyed.
        rpc_err why{};
        CLNT_GETERR(client, &why);
        clnt_destroy_with_auth(&client);
        // Failures are weighted. A time-out or a version mismatch, which a daemon still starting
        // may cause, costs 1, so the 121st gives up; any other failure costs 30, so the fifth does
        // (150 is over 120).
        budget += (why.re_status == RPC_TIMEDOUT || why.re_status == RPC_PROGVERSMISMATCH) ? 1 : 30;
        // Pushing the budget over its limit sends an expired deadline or Quit through the same
        // exit, with the last ping's error.
        if (qj_monotonic_us() >= deadline_us || Quit)
            budget = 121;
        errinfo *e = err_set(2, why.re_status);
        if (budget > 120) {
            DPRINTF(1, "Failed to ping qvrmmd #%d on %s: %s\n", daemon, has_host ? parms->host : "",
                    text_of(e));
            return e;
        }
        DPRINTF(1, "Failed to ping qvrmmd #%d on %s: %s; waiting %d seconds...\n", daemon,
                has_host ? parms->host : "", text_of(e), 2);
        err_free(e);
        mm_pause(Mm_retry.ping_pause_ms);
    }
    // Replaces the short ping time-out with the receive deadline before the client is handed over.
    set_default_state(client);
    auto *h = static_cast<mm_handle *>(std::calloc(1, sizeof(mm_handle)));
    // *slot is assigned only after every allocation has succeeded, so on failure the client and
    // the handle are released here and the caller's slot is untouched.
    if (!h || (has_host && !(h->host = strdup(parms->host)))) {
        clnt_destroy_with_auth(&client);
        std::free(h);
        return err_set(1, ENOMEM);
    }
    h->version = parms->version;
    h->client = client;
    *slot = h;
    return nullptr;
}

errinfo *mm_init(mm_handle *h, int persist)
{
    if (!h) {
        DPRINTF(1, "mm_init: mm_handle is NULL, qvrmmd may be not ready, need retry.\n");
        return msg_create(38207, 54180,
                          "Warning: qvrmmd is temporarily not ready, please try again.");
    }
    if (mm_server_independent())
        return nullptr;
    // With persist an existing client is accepted unchecked. Without it the client must answer
    // mm_null; if it does not, a replacement is built below while the old one stays in the handle.
    if (h->client) {
        if (persist)
            return nullptr;
        errinfo *e = mm_null(h);
        if (!e)
            return nullptr;
        err_free(e);
    }
    CLIENT *client = nullptr;
    int tries = 0;
    // The tries are one wait, which the receive deadline in force ends, each
    // retry said.
    const int limit = persist ? Mm_retry.init_persist_limit : 3;
    rpc_retry_run run("qvrmmd", h->host ? h->host : "localhost", mm_deadlines().recv_sec);
    for (;;) {
        ++tries;
        client = clnt_buf_create(h->host, QVRMMD_PROG, h->version, "tcp", MM_SENDSIZE, MM_RECVSIZE);
        // A port mapper failure ends the tries at once, even with persist.
        if (client || rpc_createerr.cf_stat == RPC_PMAPFAILURE || Quit)
            break;
        // Without persist there are 3 tries with 2 pauses of 2 seconds. With persist there may be
        // 720 tries 5 seconds apart, just under an hour of pauses, unless the run ends sooner.
        if (tries >= limit)
            break;
        const int ms = persist ? Mm_retry.init_persist_pause_ms : Mm_retry.init_pause_ms;
        DPRINTF(1, "mm_init: sleeping for %d second\n", ms / 1000);
        errinfo *cause = rpc_createerrinfo();
        // The first try is not a retry, so 3 tries are passed on as a limit of 2 retries.
        const bool again = run.retry(cause, ms, tries, limit - 1);
        err_free(cause);
        if (!again || Quit)
            break;
    }
    const char *host = h->host ? h->host : "";
    if (!client) {
        DPRINTF(1, "mm_init: RPC create failed after %d retries\n", tries);
        // The creation error in the thread's text buffer (the runtime's,
        // never freed here): rendered as the message's argument.
        const char *why = __qjmo_clnt_spcreateerror(nullptr);
        return msg_create(77998, err_setsevrpc(&rpc_createerr.cf_error),
                          "Unable to connect to qvrmmd server %s: %s", ARGDESC_HOST, host,
                          ARGDESC_STBUF, why ? why : "");
    }
    qjmo_authinit(nullptr, "qvrmmd", -1, nullptr);
    // The version is published only while authentication runs, and is reset to 0 below whether or
    // not that succeeded.
    set_curr_mm_vers(h->version);
    AUTH *auth = nullptr;
    const int attempts = get_max_auth_attempts();
    for (int i = 0; i < attempts && !auth; ++i) {
        auth = auth_create_default(client, nullptr, nullptr, nullptr, 0);
        if (auth)
            break;
        // Only a time-out or a rejected GSS credential is worth another attempt; any other error
        // ends the loop and is reported.
        const rpc_createerr_t &ce = rpc_createerr;
        const bool again = ce.cf_stat == RPC_TIMEDOUT ||
                           (ce.cf_stat == RPC_AUTHERROR &&
                            ce.cf_error.re_why == RPCSEC_GSS_CREDPROBLEM);
        if (!again || Quit)
            break;
    }
    set_curr_mm_vers(0);
    if (!auth) {
        const char *why = __qjmo_clnt_spcreateerror(nullptr);
        errinfo *e = msg_create(77999, err_setsevrpc(&rpc_createerr.cf_error),
                                "Unable to authenticate with qvrmmd server %s: %s", ARGDESC_HOST,
                                host, ARGDESC_STBUF, why ? why : "");
        // Only the new client is destroyed, after its error has been turned into a message. The
        // handle still has whatever client it had before.
        CLNT_DESTROY(client);
        return e;
    }
    set_default_state(client);
    // The old client goes only now that its replacement is connected and authenticated, so none of
    // the failures above costs the caller its connection.
    if (h->client)
        clnt_destroy_with_auth(&h->client);
    h->client = client;
    return nullptr;
}

void mm_version(mm_handle **slot, uint64_t version)
{
    // The same version keeps the handle with its connection. Any other version drops client, host
    // and mode, so the host must be set again with mm_server.
    if (!slot || (*slot && (*slot)->version == version))
        return;
    mm_exit(slot);
    auto *h = static_cast<mm_handle *>(std::calloc(1, sizeof(mm_handle)));
    // The old handle is already gone here, so running out of memory leaves *slot null.
    if (!h)
        return;
    h->version = version;
    *slot = h;
}

errinfo *mm_server(mm_handle *h, const char *host)
{
    if (!h)
        return msg_create(4160, 55180, "Unable to contact qvrmmd, no handle");
    // Client and host are dropped before the new name is checked. After a failure the handle
    // therefore has no client and no host, which reads as "this host, not connected".
    if (h->client)
        clnt_destroy_with_auth(&h->client);
    std::free(h->host);
    h->host = nullptr;
    if (!host || !host[0] || is_myname(host))
        return nullptr;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    // The lookup only tests the name; the addresses are thrown away and the name itself is stored
    // for mm_init to connect with.
    const int rc = qj_getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0 || !list) {
        // errno has a meaning only for EAI_SYSTEM, where it is added to 14000; other resolver
        // errors give plain 14000.
        const int err = rc == EAI_SYSTEM ? errno : 0;
        return msg_create(61239, 14000 + err, "Failed to get DNS information for host '%s': %s\n",
                          ARGDESC_HOST, host, ARGDESC_ERRSTR,
                          rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
    }
    // Only the first address decides, and its family is read before the list is freed.
    const int family = list->ai_family;
    qj_freeaddrinfo(list);
    if (family != AF_INET && family != AF_INET6)
        return msg_create(75310, 55001, "Unknown protocol family type %d for host `%s'\n",
                          ARGDESC_INT, std::to_string(family).c_str(), ARGDESC_HOST, host);
    if (!(h->host = strdup(host)))
        return err_set(1, errno);
    return nullptr;
}

errinfo *mm_null(mm_handle *h)
{
    if (mm_server_independent())
        return nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!h)
            return msg_create(4160, 55180, "Unable to contact qvrmmd, no handle");
        if (!h->client)
            return msg_create(86913, 55180, "Unable to contact qvrmmd %d, no handle", ARGDESC_INT,
                              std::to_string(mm_daemon_number(h->version)).c_str());
        if (ping(h->client))
            return nullptr;
        // A ping that timed out has already waited 3 seconds, so the second follows at once. A
        // ping that failed faster is followed by a pause, which gives the daemon time to recover;
        // Quit during that pause skips the second ping.
        if (attempt == 0 && call_status(h->client) != RPC_TIMEDOUT) {
            DPRINTF(1, "mm_null: sleeping for 1 second\n");
            if (!mm_pause(Mm_retry.null_pause_ms))
                break;
        }
    }
    return msg_create(4161, 55180, "Unable to contact qvrmmd %d", ARGDESC_INT,
                      std::to_string(mm_daemon_number(h->version)).c_str());
}

errinfo *mm_null_old(mm_handle *h)
{
    if (!h)
        return msg_create(4160, 55180, "Unable to contact qvrmmd, no handle");
    for (int attempt = 0; attempt < 15 && !Quit; ++attempt) {
        // With persist set, mm_init makes a client only when the handle has none. Later rounds
        // therefore ping the same client again, with a 2-second pause after each failure.
        errinfo *e = mm_init(h, 1);
        if (!e && (mm_server_independent() || ping(h->client)))
            return nullptr;
        err_free(e);
        mm_pause(Mm_retry.ping_pause_ms);
    }
    if (h->client)
        mm_wait_default(h->client);
    return msg_create(4161, 55180, "Unable to contact qvrmmd %d", ARGDESC_INT,
                      std::to_string(mm_daemon_number(h->version)).c_str());
}

void mm_set_callback(mm_handle *h, int (*function)(timeval *, void *), void *data)
{
    // May connect first, with persist's long retries. The caller is not told of a failure; the
    // callback is then simply not installed.
    errinfo *e = mm_init(h, 1);
    if (e) {
        err_free(e);
        return;
    }
    if (mm_server_independent() || !h->client)
        return;
    clnt_progress_block cb{};
    cb.interval = {6, 0};
    cb.callback = function;
    cb.arg = data;
    CLNT_CONTROL(h->client, CLSET_PROGRESS, &cb);
}

void mm_exit(mm_handle **slot)
{
    if (!slot || !*slot)
        return;
    mm_handle *h = *slot;
    // The client goes first because it is destroyed through a pointer into the handle, which must
    // still exist.
    if (h->client)
        clnt_destroy_with_auth(&h->client);
    std::free(h->host);
    std::free(h);
    *slot = nullptr;
}

errinfo *mm_get_active_sessionid(mm_handle *h, attr *attributes, activesession_reply *reply)
{
    if (!h)
        return mm_no_handle();
    // Does not connect by itself: the handle must already have a client, from mm_init or mm_pconn.
    if (!clntmm_get_active_sessionid_5(attributes, h->client, reply))
        return clnt_geterrinfo(h->client, nullptr);
    if (reply->status == MM_OK)
        return nullptr;
    // The daemon's error lies inside the reply, so it is duplicated before the reply is freed. The
    // caller then owns only the returned error and has no reply left to free.
    errinfo *e = reply->status == MM_ERROR ? err_dup(&reply->u.error) : err_set(0, 2);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_activesession_reply), reply);
    return e;
}

namespace {
// The thread's block releases the connections this file fills.
[[maybe_unused]] const bool Released_with_thread = (qvr_t_add_release(qvr_t_release_sessions),
                                                    true);
}  // namespace
