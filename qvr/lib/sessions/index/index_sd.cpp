// Index daemon back end: connections, sessions, stores, flushes and purges.
#include "qvr/lib/sessions/index/index_sd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_rec.h"

namespace {

// A failed call's error; a connection that timed out or was lost names
// the index daemon.
errinfo *call_error(CLIENT *c)
{
    // Asked first, because the general error below would not name the daemon; a null answer means
    // the failure was of another kind.
    if (errinfo *cut = server_connection_failure(c, "connection to qvrindexd", nullptr))
        return cut;
    return clnt_geterrinfo(c, nullptr);
}

// The thousands digit of a code is its severity: 35017 gives 3, 55000 gives 5, and -13 gives 0.
// The sign is dropped first so that negative codes do not yield negative digits.
int sev_of(int32_t code)
{
    return (code < 0 ? -code : code) / 1000 % 10;
}

std::string this_host()
{
    // The buffer is zeroed and one byte longer than the size passed, so the name is terminated
    // even if it fills all 256 bytes.
    char host[257] = {};
    if (qj_gethostname(host, 256) != 0 || !host[0])
        std::strcpy(host, "localhost");
    return host;
}

// Pause of ms before repeating a failure or a busy answer, cut to the
// calling thread's wait bound; false once the process stops or that bound
// has passed, so that a caller's deadline ends the repeats too.
bool pause_then_repeat(uint32_t ms)
{
    // Quit is tested before the pause to skip a useless wait, and after it because the process may
    // have been told to stop in the meantime.
    if (Quit)
        return false;
    return rpc_pause_before_retry(static_cast<int>(ms)) && !Quit;
}

bool retry_pause()
{
    return pause_then_repeat(INDEX_SD_RETRY_MS);
}

errinfo *ebadf()
{
    return err_set(1, EBADF);
}

}  // namespace

// Lets the lookup loops pause under the same rules as the loops here. False means give up and
// return the error in hand.
bool index_sd_retry_pause()
{
    return retry_pause();
}

// Busy is -13 or any code of severity 3. -13 must be named because its thousands digit is 0. Codes
// 23000 to 23999 have severity 3 as well, so whatever index_err_retryable accepts is also busy;
// code that tests both must mind the order.
bool index_err_busy(const errinfo *e)
{
    return e && (e->code == -13 || sev_of(e->code) == 3);
}
bool index_err_retryable(const errinfo *e)
{
    return e && e->code >= 23000 && e->code <= 23999;
}
// Takes in the busy codes and, within 20000 to 29999, severity 4 as well: 24010 counts as
// unavailable, 34010 does not.
bool index_err_auth_unavailable(const errinfo *e)
{
    if (!e)
        return false;
    return e->code == -13 || sev_of(e->code) == 3 ||
           (e->code >= 20000 && e->code <= 29999 && sev_of(e->code) == 4);
}

errinfo *index_pconn_sd(qjmosvc_parms *parms, qj_authgen_cred_list *creds, CLIENT **client)
{
    // Cleared before the checks, so that on an early return the caller does not find an old
    // pointer.
    if (client)
        *client = nullptr;
    if (!parms || !client)
        return err_set(1, EINVAL);
    // An unexpected program number is merely logged and the connection goes ahead. The version
    // test applies to the index program, for which anything but version 6 is refused.
    if (parms->program != QVRFX_PROG)
        DPRINTF(1, "index_pconn got prog %lu instead of %lu\n",
                static_cast<unsigned long>(parms->program), QVRFX_PROG);
    else if (parms->version != QVRFX_VERS6)
        return msg_create(146223, 55000, "Unsupported index program version '%d'", ARGDESC_INT,
                          inttostr(static_cast<int>(parms->version)));
    // The session's callout goes on while the connection is made, so a
    // stalled daemon is noticed as on the session's other connections.
    const qvr_callout_t &c = get_qvr_t_varp()->callout;
    clnt_progress_block cb{};
    cb.interval.tv_sec = static_cast<time_t>(c.tv_sec);
    cb.interval.tv_usec = static_cast<suseconds_t>(c.tv_usec);
    cb.callback = c.fn;
    cb.arg = c.arg;
    // The progress block is passed only if the session has a callout function; otherwise the
    // connection is made without one.
    if (errinfo *e = clnt_authqjmo_create(parms, creds, INDEX_SD_SENDSIZE, INDEX_SD_RECVSIZE, 3,
                                          client, c.fn ? &cb : nullptr))
        return e;
    // The runtime's default waits for ever: a frozen daemon would hang the
    // save. The session's receive deadline bounds every wait instead.
    mm_wait_default(*client);
    // Keepalive is an extra: if it cannot be set, that is logged and the connection is used all
    // the same.
    if (!CLNT_CONTROL(*client, CLSET_KEEPALIVE, nullptr))
        DPRINTF(1, "Unable to set up the keepalive heartbeats between the save and qvrindexd "
                   "processes for the client direct save.\n");
    return nullptr;
}

errinfo *index_connect_sd(const char *host, CLIENT **client, int retries)
{
    if (client)
        *client = nullptr;
    if (!client)
        return err_set(1, EINVAL);
    // A null or empty host means the index daemon on this machine.
    const std::string h = host && *host ? host : this_host();
    int attempts = 0;
    for (;;) {
        attr *attrs = attrlist_build("auth index preferred version", "6", nullptr, nullptr);
        qj_authgen_cred_list *creds = nullptr;
        qjmosvc_parms *parms = nullptr;
        errinfo *e = acquire_qj_authgen_cred(h.c_str(), nullptr, "qvrindexd", attrs, -1, nullptr,
                                             nullptr, 31, &creds, &parms);
        attrlist_free(attrs);
        if (e) {
            // Both are freed on failure too, as the call may have filled in one before it failed.
            free_qj_authgen_cred_list(creds);
            free_qjmosvc_parms(parms);
            // retries counts repeats, not tries: with 3, the fourth failure is returned. An error
            // that does not mean an unavailable auth server is returned at once, without counting.
            if (!index_err_auth_unavailable(e) || ++attempts > retries || Quit)
                return e;
            DPRINTF(2, "Auth server unavailable.  sleeping...\n");
            if (!pause_then_repeat(INDEX_SD_AUTH_MS))
                return e;
            continue;
        }
        // Only the authentication step is repeated; a failure to connect goes straight back. The
        // credentials and parameters have served once the connection is made or refused, so they
        // are freed either way.
        e = index_pconn_sd(parms, creds, client);
        free_qj_authgen_cred_list(creds);
        free_qjmosvc_parms(parms);
        return e;
    }
}

// Frees the session handle and the daemon's handle bytes in it, but not the connection, which
// stays with whoever opened it. Null is accepted, which the error paths of index_start_sd rely on.
void index_free_handle_sd(index_handle_t *h)
{
    if (!h)
        return;
    std::free(h->server_handle.qvrfx_handle_val);
    std::free(h);
}

errinfo *index_start_sd(CLIENT *client, const char *client_name, uint32_t name_space,
                        int32_t session_type, int wait_if_busy, index_handle_t **handle)
{
    if (handle)
        *handle = nullptr;
    if (!client || !handle)
        return ebadf();
    qvr_t *t = get_qvr_t_varp();
    // Noted before the session opens, since index_lookup_sd and index_get_last_rec6_sd take their
    // name space from here and not from an argument.
    t->index_namespace = name_space;
    bool started = false;
    for (;;) {
        // started turns true once the daemon has accepted a session. If the check call after that
        // fails and the loop comes round, the plain reply is not asked for again.
        if (!started) {
            int one = 1;
            CLNT_CONTROL(client, CLSET_PLAIN_REPLY, &one);
        }
        qvrfx_start_res res;
        errinfo *e = nullptr;
        index_handle_t *h = nullptr;
        if (!clntqvrfx_start_6_6(client_name, name_space, session_type, client, &res)) {
            e = call_error(client);
        } else if (res.status != QVR_STAT_OK) {
            // Waiting for a busy index is the caller's choice and has no limit on tries; it ends
            // when the process stops or the thread's wait bound passes. Both are tested here on
            // each busy answer, so the result of the pause below can be ignored.
            if (wait_if_busy && index_err_busy(&res.err) && !Quit && !rpc_thread_wait_passed()) {
                DPRINTF(2, "Index busy: `%s', snoozing...\n", res.err.text ? res.err.text : "");
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrfx_start_res), &res);
                pause_then_repeat(INDEX_SD_START_BUSY_MS);
                continue;
            }
            e = err_dup(&res.err);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrfx_start_res), &res);
        } else {
            h = static_cast<index_handle_t *>(std::calloc(1, sizeof *h));
            if (!h) {
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrfx_start_res), &res);
                return err_set(1, ENOMEM);
            }
            // The handle bytes move from the reply to h. Clearing the reply's copy leaves a single
            // owner, and index_free_handle_sd frees them.
            h->server_handle = res.handle;
            res.handle = {};
            h->connection = client;
            CLNT_CONTROL(client, CLSET_XDR_STATS, "idxclnt");
            XDR *x = nullptr;
            // Not every stream offers a control routine, so each link is tested before the call.
            if (CLNT_CONTROL(client, CLGET_XDR, &x) && x && x->x_ops && x->x_ops->x_control)
                XDR_CONTROL(x, XDR_CTL_CRYPT_OFF, nullptr);
            started = true;
            // An empty call right after the stream settings change shows whether the connection
            // still works before the caller gets the handle.
            if (!clntqvrfx_null_6_6(client))
                e = call_error(client);
        }
        if (e && index_err_retryable(e)) {
            // h is null if the start call itself failed, and otherwise holds the session just
            // opened. A repeat opens a new session, so the old handle goes first.
            index_free_handle_sd(h);
            if (retry_pause())
                continue;
            return e;
        }
        if (e) {
            index_free_handle_sd(h);
            return e;
        }
        if (get_connection_encrypt()) {
            DPRINTF(4, "index_start_sd: setting the encrypted connection to the child indexd "
                       "daemon, qvrindexd.\n");
            int one = 1;
            // An authentication type without a control routine is left as it is, and the session
            // still starts.
            if (client->cl_auth && client->cl_auth->ah_ops->ah_control)
                AUTH_CONTROL(client->cl_auth, 0, &one);
        }
        *handle = h;
        return nullptr;
    }
}

// Ends the session and frees the handle on each path, including errors, so the caller must not use
// h afterwards. The connection stays open and is the caller's to destroy.
errinfo *index_end_sd(index_handle_t *h, int32_t endop)
{
    if (!h || !h->connection) {
        index_free_handle_sd(h);
        return ebadf();
    }
    CLIENT *c = h->connection;
    const qvrfx_handle &sh = h->server_handle;
    errinfo *result = nullptr;
    // An abort is a courtesy to the daemon: it is sent only when sc_cr_mode is 0, its outcome is
    // ignored, and the caller gets success.
    if (endop == QVRFX_ABORT) {
        if (get_qvr_t_varp()->sc.sc_cr_mode == 0) {
            qvrstat st;
            if (clntqvrfx_end_6_6(sh.qvrfx_handle_len, sh.qvrfx_handle_val, endop, c, &st))
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrstat), &st);
        }
        index_free_handle_sd(h);
        return nullptr;
    }
    for (;;) {
        qvrstat st;
        if (!clntqvrfx_end_6_6(sh.qvrfx_handle_len, sh.qvrfx_handle_val, endop, c, &st)) {
            result = call_error(c);
        } else if (st.status != QVR_STAT_OK) {
            // A busy index that outlasts the wait has not committed: its
            // answer is the result, never success.
            const bool busy = index_err_busy(&st.err);
            // busy was worked out and the error copied first, because the free on the next line
            // releases both the code and the text they come from.
            result = err_dup(&st.err);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrstat), &st);
            // If the pause is refused, result keeps the busy answer and control drops to the retry
            // test below, which ends the loop once no pause is allowed.
            if (busy && !Quit && !rpc_thread_wait_passed()) {
                DPRINTF(2, "Index busy. sleeping...\n");
                if (pause_then_repeat(INDEX_SD_BUSY_MS)) {
                    err_free(result);
                    result = nullptr;
                    continue;
                }
            }
        } else {
            // Turns off the statistics that index_start_sd switched on for this connection, since
            // the connection outlives the session.
            CLNT_CONTROL(c, CLSET_XDR_STATS, nullptr);
        }
        if (result && index_err_retryable(result) && retry_pause()) {
            result = nullptr;
            continue;
        }
        break;
    }
    // sh refers into h, so neither may be used from here on.
    index_free_handle_sd(h);
    return result;
}

errinfo *index_set_sd(index_handle_t *h, attr *attrs)
{
    if (!h || !h->connection)
        return ebadf();
    if (!attrs)
        return msg_create(86786, 55000,
                          "Unable to set qvrindexd session level parameters: no attribute found "
                          "to set.");
    qvrstat st;
    // Sent once: unlike the stores and lookups, a retryable failure goes straight back to the
    // caller.
    if (!clntqvrfx_set_6_6(h->server_handle.qvrfx_handle_len, h->server_handle.qvrfx_handle_val,
                           attrs, h->connection, &st))
        return call_error(h->connection);
    errinfo *e = st.status == QVR_STAT_OK ? nullptr : err_dup(&st.err);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrstat), &st);
    return e;
}

errinfo *index_hint_sd(index_handle_t *h, int hint)
{
    static const char *const values[] = {"QVRFX_HINT_1", "QVRFX_HINT_2", "QVRFX_HINT_3"};
    // The range is checked before the table is indexed with hint - 1, so hint 1 picks the first
    // entry and hint 3 the last.
    if (hint < 1 || hint > 3)
        return msg_create(86787, 55000, "Invalid savepoint hint for the given qvrindexd session.");
    attr *attrs = attrlist_build("QVR_FILEIX_HINT", values[hint - 1], nullptr, nullptr);
    // The handle is not checked in this method; index_set_sd does that, and the attributes are
    // freed whatever it returns.
    errinfo *e = index_set_sd(h, attrs);
    attrlist_free(attrs);
    return e;
}

namespace {

// A synchronous call (sync: fills a qvrstat, false after an RPC failure),
// or a batched one queued in the send buffer without waiting for a reply.
template <typename Args, typename Sync>
errinfo *store_or_delete(index_handle_t *h, int synchronous, unsigned long proc,
                         bool_t (*xargs)(XDR *, Args *), Args *args, Sync sync)
{
    for (;;) {
        errinfo *e = nullptr;
        if (synchronous) {
            qvrstat st;
            if (!sync(&st)) {
                e = call_error(h->connection);
            } else {
                // The reply is freed whether the daemon accepted the record or not, so the error
                // is copied out first.
                if (st.status != QVR_STAT_OK)
                    e = err_dup(&st.err);
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrstat), &st);
            }
        } else {
            // Queuing writes a full buffer out, within the send deadline; a
            // time-out there means the call was not queued.
            const timeval zero{0, 0};
            mm_wait_send(h->connection);
            // With no result routine and a zero timeout, Sun RPC batches the call. Success then
            // means no more than that it was queued; the daemon's verdict on the record is not
            // seen here.
            const clnt_stat s = CLNT_CALL(h->connection, proc, reinterpret_cast<xdrproc_t>(xargs),
                                          args, nullptr, nullptr, zero);
            // Read before the wait changes back: the error tells the send deadline.
            if (s != RPC_SUCCESS)
                e = call_error(h->connection);
            mm_wait_default(h->connection);
        }
        // Both kinds are repeated as a whole, with the same arguments, so args must stay valid
        // until this returns.
        if (e && index_err_retryable(e) && retry_pause())
            continue;
        return e;
    }
}

}  // namespace

errinfo *index_store_sd(index_handle_t *h, idxrec6 *record, int synchronous)
{
    if (!h || !h->connection)
        return ebadf();
    // A batched call encodes this block directly, while the synchronous one passes the same values
    // through the client stub. Both must therefore carry the same fields. The record is used
    // through the caller's pointer.
    QVRFX_STORE_6_args a{h->server_handle, synchronous ? TRUE : FALSE, record};
    return store_or_delete(h, synchronous, QVRFX_STORE_6, xdr_QVRFX_STORE_6_args, &a,
                           [&](qvrstat *st) {
                               return clntqvrfx_store_6_6(a.handle.qvrfx_handle_len,
                                                          a.handle.qvrfx_handle_val, synchronous,
                                                          record, h->connection, st) != nullptr;
                           });
}

errinfo *index_delete_ss_sd(index_handle_t *h, qvrfx_times *times, int synchronous)
{
    if (!h || !h->connection)
        return ebadf();
    // A null times is sent as an empty list.
    QVRFX_DELETE_SS_6_args a{h->server_handle, times ? *times : qvrfx_times{}};
    return store_or_delete(h, synchronous, QVRFX_DELETE_SS_6, xdr_QVRFX_DELETE_SS_6_args, &a,
                           [&](qvrstat *st) {
                               return clntqvrfx_delete_ss_6_6(a.handle.qvrfx_handle_len,
                                                              a.handle.qvrfx_handle_val, a.times,
                                                              h->connection, st) != nullptr;
                           });
}

errinfo *index_multi_store_sd(index_handle_t *h, idxrec6a *records, uint32_t *count)
{
    // Zeroed before the checks, so that a caller reading the count after a failure finds 0.
    if (count)
        *count = 0;
    if (!h || !h->connection)
        return ebadf();
    for (;;) {
        qvrstat_lst st;
        errinfo *e = nullptr;
        if (!clntqvrfx_multi_store_6_6(h->server_handle.qvrfx_handle_len,
                                       h->server_handle.qvrfx_handle_val, records, h->connection,
                                       &st)) {
            e = call_error(h->connection);
        } else {
            if (st.status == QVR_STAT_OK) {
                if (count)
                    *count = st.count;
            } else {
                e = err_dup(&st.err);
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrstat_lst), &st);
        }
        // A repeat sends the whole array again, not the rest of it.
        if (e && index_err_retryable(e) && retry_pause())
            continue;
        return e;
    }
}

// Pushes out the stores and deletes that were queued with synchronous 0 and may still sit in the
// send buffer. A success says they were written, not that the daemon accepted them.
errinfo *index_xdr_flush_sd(index_handle_t *h)
{
    if (!h || !h->connection)
        return msg_create(86791, 55000,
                          "Unable to flush connection to the index daemon: the index session "
                          "handle is incorrect.");
    XDR *x = nullptr;
    if (!CLNT_CONTROL(h->connection, CLGET_XDR, &x))
        return msg_create(71481, 25012, "Unable to retrieve xdr stream for index session");
    if (!x)
        return msg_create(71482, 25012, "NULL xdr stream for index session");
    // Flushing writes to the socket, so it runs under the send deadline. The default wait is put
    // back before the outcome is looked at, so that no return leaves the connection with the wrong
    // one.
    mm_wait_send(h->connection);
    // A stream without a control routine cannot be flushed and is reported the same way as a flush
    // that failed.
    const bool flushed = x->x_ops && x->x_ops->x_control && XDR_CONTROL(x, XDR_CTL_FLUSH, nullptr);
    mm_wait_default(h->connection);
    if (!flushed)
        return msg_create(71483, 25012, "xdr flush for index session failed");
    return nullptr;
}

namespace {

// Repeats a whole-index call: busy replies after the busy wait, retryable
// failures after a pause. call fills a qvrstat-like reply; on_ok takes a
// success. busy_hook may end the loop with its own error.
template <typename Reply, typename Call, typename Ok, typename Busy>
errinfo *whole_index(CLIENT *client, bool_t (*xres)(XDR *, Reply *), Call call, Ok on_ok,
                     Busy busy_hook)
{
    if (!client)
        return ebadf();
    for (;;) {
        Reply r;
        errinfo *e = nullptr;
        if (!call(&r)) {
            e = call_error(client);
        } else if (r.status == QVR_STAT_OK) {
            // on_ok runs before the reply is freed, so it must copy out what it wants to keep.
            on_ok(r);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xres), &r);
            return nullptr;
        } else if (index_err_busy(&r.err)) {
            // The busy answer is kept as an error of its own, because it is what the caller gets
            // if the pause is refused.
            e = err_dup(&r.err);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xres), &r);
            // The hook comes before the wait, so a case where waiting is pointless ends on the
            // first busy answer.
            if (errinfo *b = busy_hook()) {
                err_free(e);
                return b;
            }
            if (Quit) {
                err_free(e);
                return msg_create(0, 55000, "The index operation was abandoned.");
            }
            DPRINTF(2, "Index busy. sleeping...\n");
            // The caller's deadline ends the waiting with the busy answer.
            if (!pause_then_repeat(INDEX_SD_BUSY_MS))
                return e;
            err_free(e);
            continue;
        } else {
            e = err_dup(&r.err);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xres), &r);
        }
        // Retryable codes are busy codes too, so a daemon's answer of that kind has already been
        // handled above. What can still be repeated here is a call that failed before any answer
        // came.
        if (index_err_retryable(e) && retry_pause())
            continue;
        return e;
    }
}

errinfo *no_busy_hook()
{
    return nullptr;
}

}  // namespace

errinfo *index_rmhost_sd(CLIENT *client, const char *client_name)
{
    return whole_index(
        client, xdr_qvrstat,
        [&](qvrstat *r) { return clntqvrfx_delete_client_6_6(client_name, client, r) != nullptr; },
        [](qvrstat &) {},
        [&]() -> errinfo * {
            // If the busy index is that of the server itself, waiting is replaced by a message on
            // how to recover it. The names must match exactly, case included. The deletion is
            // still tried first, as the hook runs only after a busy answer.
            const char *server = qvr_getserverhost();
            if (server && client_name && std::strcmp(server, client_name) == 0)
                return msg_create(3974, 35017, "Use idxboot to recover the server's index");
            return nullptr;
        });
}

errinfo *index_crossck_sd(CLIENT *client, const char *client_name)
{
    return whole_index(
        client, xdr_qvrstat,
        [&](qvrstat *r) {
            return clntqvrfx_manage_6_6(client_name, QVRFXMANAGE_CROSSCHECK, client, r) != nullptr;
        },
        [](qvrstat &) {}, no_busy_hook);
}

errinfo *index_info_sd(CLIENT *client, const char *client_name, uint32_t name_space,
                       qvrfx_query *query, qvrfx_stat *stats)
{
    qvrfx6_query q{};
    if (query) {
        q.path = query->name;
        q.fid = query->fid;
        q.qtime.match = query->qtime.match;
        q.qtime.time = query->qtime.time;
    }
    // The name space comes from the argument, so this works on a bare connection with no session
    // started, unlike index_lookup_sd.
    q.name_space = name_space;
    return whole_index(
        client, xdr_qvrfx6_info_res,
        [&](qvrfx6_info_res *r) {
            return clntqvrfx_info_6_6(client_name, q, client, r) != nullptr;
        },
        [&](qvrfx6_info_res &r) {
            // The figures are copied out by value while the reply is still there; with a null
            // stats the call just tests that the daemon answers.
            if (stats)
                *stats = r.stat;
        },
        no_busy_hook);
}

errinfo *index_flush_sd(CLIENT *client, const char *client_name)
{
    if (!client)
        return ebadf();
    // Procedure 12 is FLUSH only in version 5 (a version 6 daemon reads it
    // as SEARCH): send it on a version 5 handle to the same server, under
    // the connection's authentication.
    sockaddr_storage ss{};
    // Sized for the longest IPv6 text, which leaves room for IPv4 as well.
    char host[INET6_ADDRSTRLEN] = {};
    if (!CLNT_CONTROL(client, CLGET_SERVER_ADDR, &ss))
        return err_set(1, EINVAL);
    const void *addr =
        ss.ss_family == AF_INET6
            ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 &>(ss).sin6_addr)
            : static_cast<const void *>(&reinterpret_cast<sockaddr_in &>(ss).sin_addr);
    // An address family other than IPv4 or IPv6 has no text form here and ends as EINVAL.
    if (!inet_ntop(ss.ss_family, addr, host, sizeof host))
        return err_set(1, EINVAL);
    for (;;) {
        CLIENT *v5 = clnt_buf_create(host, QVRFX_PROG, QVRFX_VERS5, "tcp", 0, 0);
        if (!v5)
            return rpc_createerrinfo();
        // The authentication is only lent to the version 5 handle. It is taken off again before
        // that handle is destroyed, so it remains with client, which goes on using it.
        v5->cl_auth = client->cl_auth;
        const bool ok = clntqvrfx_flush_5(client_name, v5) != nullptr;
        // The error is read from v5, so this has to come before the handle is destroyed.
        errinfo *e = ok ? nullptr : call_error(v5);
        v5->cl_auth = nullptr;
        CLNT_DESTROY(v5);
        // A busy answer is repeated after the short retry pause, on a new handle. The busy test
        // covers the retryable codes as well.
        if (e && index_err_busy(e) && retry_pause())
            continue;
        return e;
    }
}

void index_purge_sd(const char *host, index_purgelist_t *list)
{
    const std::string h = host && *host ? host : this_host();
    index_purgelist_t *node = list;
    // Client names are compared without regard to case, so "Alpha" and "alpha" share one session.
    auto same = [](const index_purgelist_t *a, const char *name) {
        return a && a->client && name && strcasecmp(a->client, name) == 0;
    };
    // Each round handles a run of neighbouring nodes for one client, with its own connection and
    // session. The list should be grouped by client: A, A, B takes two sessions, while A, B, A
    // takes three.
    while (node) {
        const char *name = node->client;
        auto skip_client = [&] {
            while (node && same(node, name))
                node = node->next;
        };
        CLIENT *client = nullptr;
        // All clients are purged through the same daemon, so if it cannot be reached after the
        // retries, the rest of the list is given up.
        if (errinfo *e = index_connect_sd(h.c_str(), &client, 3)) {
            errinfo *m = msg_create(86788, e->code, "Cannot connect to qvrindexd for purge: %s\n",
                                    ARGDESC_ERRSTR, e->text ? e->text : "");
            err_print(m);
            msg_free(m);
            msg_free(e);
            return;
        }
        index_handle_t *sess = nullptr;
        errinfo *e = index_start_sd(client, name, 0, QVRFX_STYPE_PURGE, 1, &sess);
        // Codes from 10000 to 19999 ending in 002, such as 13002, mean that the client has no
        // index. There is nothing to purge then, so this goes to the debug output and not to the
        // user.
        if (e && e->code >= 10000 && e->code <= 19999 && e->code % 1000 == 2) {
            DPRINTF(2, "index %s doesn't exist, skipping purge\n", name ? name : "");
            msg_free(e);
            skip_client();
        } else {
            if (!e) {
                // The deletes are queued without waiting for a reply. The block borrows the node's
                // array of times, which stays with the list.
                qvrfx_times t{node->count, node->times};
                e = index_delete_ss_sd(sess, &t, 0);
            }
            if (e) {
                errinfo *m = msg_create(86789, e->code,
                                        "Cannot purge saveset from index '%s': %s\n",
                                        ARGDESC_STRING, name ? name : "", ARGDESC_ERRSTR,
                                        e->text ? e->text : "");
                err_print(m);
                msg_free(m);
                msg_free(e);
                skip_client();
                // sess is set only if the session started and the delete failed. Aborting then
                // frees the handle and leaves the purge uncommitted.
                if (sess)
                    msg_free(index_end_sd(sess, QVRFX_ABORT));
            } else {
                node = node->next;
                while (node && same(node, name)) {
                    qvrfx_times t{node->count, node->times};
                    msg_free(index_delete_ss_sd(sess, &t, 0));
                    node = node->next;
                }
                // One commit covers all the nodes of this client, and it also frees the session
                // handle.
                if (errinfo *c = index_end_sd(sess, QVRFX_COMMIT_PURGE)) {
                    errinfo *m = msg_create(86790, c->code,
                                            "Cannot commit purge to index '%s': %s\n",
                                            ARGDESC_STRING, name ? name : "", ARGDESC_ERRSTR,
                                            c->text ? c->text : "");
                    err_print(m);
                    msg_free(m);
                    msg_free(c);
                }
            }
        }
        // Comes after the session has ended on each path, because ending it still needs the
        // connection and does not close it.
        clnt_destroy_with_auth(&client);
    }
}
