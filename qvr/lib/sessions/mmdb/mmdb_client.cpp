// The media database client: the thread's connection, its last error and the retry disciplines.
#include "qvr/lib/sessions/mmdb/mmdb_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/indexpath.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"
#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// The pause of the retry window, the unit of the persistent connection
// discipline (try n pauses min(n, 5) units) and the pause between timed-out
// pings.
constexpr int64_t WindowPauseMs = 5000;
// Manages each thread's link to the media database daemon: a mif_t with the connection, server
// name, last error, record caches and retry state. get_mif_t_varp makes it on first use, and
// release_mif frees it with the thread's session state. mif_connect repeats try_connect, which
// authenticates, connects and pings, until the link is up or the wait must end. After a call,
// mif_rpc_error reads a transport failure and resets the link, mif_retry_once and mif_retry_window
// decide on a repeat, and the take functions move results out of decoded replies.
constexpr int64_t PersistUnitMs = 1000;
constexpr int64_t PingPauseMs = 2500;

constexpr int kPingTries = 5;
// Lower bound of the record cache size, and the size that mif_t_reset goes back to.
constexpr uint32_t kMinCache = 10;

// A code holds its type above the last four digits and its number in the last three: 83002 gives
// type 8 and number 2, and the digit 3 between them is ignored.
int err_type(const errinfo *e)
{
    return e ? e->code / 10000 : 0;
}
int err_number(const errinfo *e)
{
    return e ? e->code % 1000 : 0;
}
bool rpc_error_is(const errinfo *e, int number)
{
    return e && err_type(e) == ERR_TYPE_RPC && err_number(e) == number;
}

void sleep_ms(int64_t ms)
{
    if (ms > 0)
        qj_sleep_ms(static_cast<int>(ms));
}

// Try n (from 1) of the persistent discipline pauses min(n, 5) units.
void persist_pause(uint32_t tries)
{
    // Successive pauses are 1, 2, 3, 4 and 5 s, then 5 s each. The inner max treats try 0 as try
    // 1.
    sleep_ms(PersistUnitMs * std::min<uint32_t>(std::max<uint32_t>(tries, 1), 5));
}

// Works without a connection too. The pointer must end up null, because the rest of the code takes
// a non-null one as an open link.
void drop_connection(mif_t *mif)
{
    if (mif->connection)
        clnt_destroy_with_auth(&mif->connection);
    mif->connection = nullptr;
}

void empty_caches(mif_t *mif)
{
    ss_lst_free_all(mif->ss_cache);
    mif->ss_cache = nullptr;
    vol_lst_free_all(mif->vol_cache);
    mif->vol_cache = nullptr;
}

void free_client_id_cache(mif_t *mif)
{
    client_id_map_lst *n = mif->client_id_cache;
    while (n) {
        client_id_map_lst *next = n->next;
        if (n->map) {
            // This releases what the map points to but not the map itself, hence the free that
            // follows.
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), n->map);
            std::free(n->map);
        }
        std::free(n);
        n = next;
    }
    mif->client_id_cache = nullptr;
}

// Clears the session's pointer as well, so that a later get_mif_t_varp makes a new mif_t instead
// of returning the freed one.
void release_mif(qvr_t *t)
{
    mif_t_clean(t->mif);
    t->mif = nullptr;
}

// One connection attempt's outcome for mif_connect's loop.
enum class attempt { connected, retry_now, retry_later, fail };

// A ping waits 25 s, or the receive deadline in force when that is
// shorter: a frozen daemon holds a caller no longer than the caller said,
// at the first call of a connection too.
void ping_wait(CLIENT *c)
{
    constexpr int kPingWaitSec = 25;
    const int recv = qvr_recv_deadline_sec();
    // A deadline of 10 s gives 10 s and one of 60 s gives 25 s; 0 means no deadline and also gives
    // 25 s.
    timeval tv{static_cast<time_t>(recv > 0 && recv < kPingWaitSec ? recv : kPingWaitSec), 0};
    if (c)
        CLNT_CONTROL(c, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
}

// Checks a new connection with the daemon's null procedure. Only a timeout is tried again, with
// 2.5 s between pings, so a silent daemon can hold one attempt for 5 x 25 + 4 x 2.5 = 135 s.
// Another RPC error ends the loop at once.
attempt ping(mif_t *mif)
{
    ping_wait(mif->connection);
    rpc_err st{};
    for (int i = 0; i < kPingTries; ++i) {
        if (clntmmdb_null_6(mif->connection, nullptr)) {
            // A frozen daemon fails a query at the receive deadline.
            qvr_wait_recv_deadline(mif->connection);
            mif_clear_error(mif);
            // No name was given, so the local host's is stored; later messages and
            // mif_force_reconnect then have a name to work with.
            if (!mif->server) {
                char host[256] = "";
                qj_getlocalhost(host, sizeof host);
                mif->server = xstrdup(host);
            }
            return attempt::connected;
        }
        CLNT_GETERR(mif->connection, &st);
        if (st.re_status != RPC_TIMEDOUT)
            break;
        if (i + 1 < kPingTries)
            sleep_ms(PingPauseMs);
    }
    // The status lives in the client handle, so it must be read before drop_connection destroys
    // that.
    CLNT_GETERR(mif->connection, &st);
    drop_connection(mif);
    errinfo *e = err_set(ERR_TYPE_RPC, static_cast<int32_t>(st.re_status));
    mif_set_error(mif, e);
    err_free(e);
    return mif->control ? attempt::fail : attempt::retry_later;
}

// Replaces the bare RPC error with a message that names the host and keeps the code. True tells
// try_connect to stop, with last_error already set.
bool unknown_host(mif_t *mif, const errinfo *e)
{
    if (!rpc_error_is(e, RPC_UNKNOWNHOST))
        return false;
    errinfo *m = msg_create(87927, e->code, "Media database server host `%s' is unknown.\n",
                            ARGDESC_STRING, mif->server && *mif->server ? mif->server : "?");
    mif_set_error(mif, m);
    err_free(m);
    return true;
}

// The last attempt's error, named as the daemon and host it failed at; its
// code stays the attempt's, so no caller reads it as a missing record.
void give_up_waiting(mif_t *mif, int deadline)
{
    // Points into mif->last_error, which mif_set_error clears, so the new message must be complete
    // before it is stored.
    const errinfo *last = mif->last_error.code ? &mif->last_error : nullptr;
    const std::string why = "no connection within " + std::to_string(deadline) + " s (" +
                            (last && last->text ? last->text : "no answer") + ")";
    errinfo *m = msg_create(0, last ? last->code : 20000 + RPC_TIMEDOUT,
                            "The media database daemon qvrmmdbd on host '%s' failed: %s",
                            ARGDESC_HOST, mif->server && *mif->server ? mif->server : "localhost",
                            ARGDESC_ERRSTR, why.c_str());
    mif_set_error(mif, m);
    err_free(m);
}

// One attempt in three stages: authenticate and connect, check that a connection came out, then
// ping. A failure at each stage leaves its reason in last_error, where mmdb_get_error finds it.
attempt try_connect(mif_t *mif)
{
    mif_clear_error(mif);
    errinfo *e = qjmo_mmdb_auth(mif);
    if (e) {
        DPRINTF(1, "qjmo_auth for mmdb connection failed: %s; retrying...\n",
                e->text ? e->text : "");
        // An unknown host never becomes known by retrying.
        if (unknown_host(mif, e)) {
            err_free(e);
            return attempt::fail;
        }
        mif_set_error(mif, e);
        err_free(e);
        return mif->control ? attempt::fail : attempt::retry_now;
    }
    // No error and yet no connection: the reason is then fetched from the RPC layer's creation
    // error.
    if (!mif->connection) {
        errinfo *ce = rpc_createerrinfo();
        if (unknown_host(mif, ce)) {
            err_free(ce);
            return attempt::fail;
        }
        mif_set_error(mif, ce);
        err_free(ce);
        return mif->control ? attempt::fail : attempt::retry_later;
    }
    return ping(mif);
}

}  // namespace

// The mif_t hangs on the thread's qvr_t, so all code on one thread shares one connection, server
// name and last error. The release hook is added at the moment the object is made.
mif_t *get_mif_t_varp()
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->mif) {
        qvr_t_add_release(release_mif);
        t->mif = mif_t_init();
    }
    return t->mif;
}

mif_t *mif_t_init()
{
    // All zero is a valid start state: no connection, server, error or cached records, and no
    // retry running.
    return static_cast<mif_t *>(xcalloc(1, sizeof(mif_t)));
}

void mif_t_clean(mif_t *mif)
{
    if (!mif)
        return;
    drop_connection(mif);
    std::free(mif->server);
    free_client_id_cache(mif);
    attrlist_free(mif->si_attrs);
    empty_caches(mif);
    mif_clear_error(mif);
    std::free(mif);
}

// Empties the mif_t in place, so pointers to it stay valid; this is why freed members are set to
// null here and not in mif_t_clean. Settings such as the control flags and server_independent are
// kept.
void mif_t_reset()
{
    mif_t *mif = get_mif_t_varp();
    drop_connection(mif);
    std::free(mif->server);
    mif->server = nullptr;
    attrlist_free(mif->si_attrs);
    mif->si_attrs = nullptr;
    empty_caches(mif);
    mif->cache_size = kMinCache;
    mif_clear_error(mif);
}

// A nonzero value makes mif_connect give up after the first failed attempt to reach a server,
// instead of trying again with growing pauses.
void mmdb_control(uint32_t flags)
{
    get_mif_t_varp()->control = flags;
}

// With set 0 it just reports the setting. While the value is nonzero, mif_take_ss_lst and
// ssr_to_sl convert the save-set names they return.
uint32_t mmdb_convert_ix_ssnames(uint32_t set, uint32_t value)
{
    mif_t *mif = get_mif_t_varp();
    if (set)
        mif->convert_ix_names = value;
    return mif->convert_ix_names;
}

errinfo *mmdb_get_error()
{
    mif_t *mif = get_mif_t_varp();
    // Returns a copy, because the next mif_connect clears last_error. Null stands for no error.
    return mif->last_error.code ? err_dup(&mif->last_error) : nullptr;
}

int32_t mmdb_getstatus()
{
    mif_t *mif = get_mif_t_varp();
    // Connects when there is no connection, so the call can block for as long as mif_connect keeps
    // trying.
    return mif->connection || mif_connect(mif) ? 6 : -1;
}

void mmdb_server(const char *name)
{
    mif_t *mif = get_mif_t_varp();
    // A similar name counts as the same server: the open connection stays and just the stored
    // spelling changes. For another name the connection is dropped, and the next mif_connect opens
    // one to the new server.
    if (mif->connection && mif->server && name && similarnames(mif->server, name)) {
        if (std::strcmp(mif->server, name) != 0) {
            std::free(mif->server);
            mif->server = xstrdup(name);
        }
        return;
    }
    drop_connection(mif);
    set_indexpath_server(name);
    // name must not be mif->server itself, which is freed here before name is copied.
    std::free(mif->server);
    mif->server = name ? xstrdup(name) : nullptr;
}

void mmdb_deactivate()
{
    // With a connection, the server name is cleared along with it. Without one, a name chosen for
    // the next connect is left alone.
    if (get_mif_t_varp()->connection)
        mmdb_server(nullptr);
}

void mmdb_set_server_independent(uint32_t on, const attr *attributes)
{
    mif_t *mif = get_mif_t_varp();
    mif->server_independent = on;
    // Turning the mode on without attributes keeps those given earlier; turning it off drops them.
    if (!on || attributes) {
        attrlist_free(mif->si_attrs);
        mif->si_attrs = nullptr;
    }
    if (on && attributes)
        mif->si_attrs = attrlist_dup(attributes);
}

errinfo *mmdb_pconn(const attr *attributes)
{
    mif_t *mif = get_mif_t_varp();
    if (mif->server_independent) {
        // An open connection is reused, and just its index subspace is switched to the one asked
        // for.
        if (mif->connection) {
            mif_clear_error(mif);
            zv_mmdb_set_subspace(mif->connection, attrlist_getvalue(attributes, "index subspace"));
            return nullptr;
        }
        errinfo *e = zv_pconn(attributes, &mif->connection);
        // Success without a connection becomes ENOSYS, so the caller gets either an error or a
        // usable connection.
        if (!e && !mif->connection)
            e = err_set(1, ENOSYS);
        if (e)
            mif->connection = nullptr;
        return e;
    }
    if (!mif_connect(mif))
        return mmdb_get_error();
    return nullptr;
}

void mdb_cache_setsize(uint32_t size)
{
    mif_t *mif = get_mif_t_varp();
    // Sizes below 10 are raised: 9 becomes 10, while 50 stays 50. Records already cached are
    // dropped in both cases.
    mif->cache_size = size > 9 ? size : kMinCache;
    empty_caches(mif);
}

errinfo *mmdb_hint(const attr *hints)
{
    return mif_error_only_call([&](CLIENT *c, errinfo *r) { return clntmmdb_hint_6(hints, c, r); });
}

errinfo *mmdb_res_sync(resource res, int32_t value)
{
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *r) { return clntmmdb_res_sync_6(res, value, c, r); });
}

errinfo *mmdb_manage(mmdbmanage_action action, bool_t flag)
{
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *r) { return clntmmdb_manage6_6(action, flag, c, r); });
}

errinfo *asm_data(mmdbasm_action action, const char *text)
{
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *r) { return clntmmdb_asm_data6_6(action, text, c, r); });
}

int mif_connect(mif_t *mif)
{
    mif_clear_error(mif);
    // An open connection is taken as it is, without a ping. A dead one shows at the next call,
    // where mif_rpc_error resets it.
    if (mif->connection)
        return 1;
    if (mif->server_independent) {
        // The appliance connects once, without the persistent discipline.
        errinfo *e = zv_pconn(mif->si_attrs, &mif->connection);
        if (!e && mif->connection)
            return 1;
        if (!e)
            e = err_set(1, ENOSYS);
        mif->connection = nullptr;
        mif_set_error(mif, e);
        err_free(e);
        return 0;
    }
    mif->add_fragment_ok = 1;
    // The wait still ends at the receive deadline: a server that is gone
    // must not hold the caller for ever.
    const int deadline = qvr_recv_deadline_sec();
    // Monotonic time, so that setting the system clock neither stretches nor cuts the wait.
    const int64_t start_us = qj_monotonic_us();
    uint32_t tries = 0;
    for (;;) {
        const attempt a = try_connect(mif);
        if (a == attempt::connected)
            return 1;
        ++tries;
        // The attempt's own error stays in last_error for the caller. Quit is tested here and
        // again after the pause, since it may be set in between.
        if (a == attempt::fail || Quit)
            break;
        // Deadline 0 means no limit. The product is taken in 64 bits, because 3600 s is 3600000000
        // microseconds and would overflow an int. The test runs between attempts, so one already
        // under way is not cut short here.
        if (deadline > 0 && qj_monotonic_us() - start_us >= int64_t{deadline} * 1000000) {
            give_up_waiting(mif, deadline);
            break;
        }
        persist_pause(tries);
        if (Quit)
            break;
    }
    drop_connection(mif);
    return 0;
}

// Fetches credentials and service parameters for the daemon, then opens the authenticated
// connection straight into mif->connection. Credentials and parameters are freed on both ways out,
// while a returned error is the caller's to free. Authentication errors are printed; others go to
// the debug trace.
errinfo *qjmo_mmdb_auth(mif_t *mif)
{
    char version[32];
    std::snprintf(version, sizeof version, "%ld", static_cast<long>(QVRMMDB_VERS));
    attr *attrs = attrlist_build("auth mmdb preferred version", version, nullptr, "auth server",
                                 mif->server ? mif->server : "", nullptr, nullptr);
    qj_authgen_cred_list *creds = nullptr;
    qjmosvc_parms *parms = nullptr;
    errinfo *e = acquire_qj_authgen_cred(mif->server, get_qvr_t_varp()->qvr_clnt, "qvrmmdbd", attrs,
                                         -1, nullptr, nullptr, 31, &creds, &parms);
    attrlist_free(attrs);
    if (e) {
        if (err_type(e) == ERR_TYPE_AUTHC)
            err_print(e);
        else
            DPRINTF(1, "qjmo_mmdb_auth auth failed: %s\n", e->text ? e->text : "");
        free_qj_authgen_cred_list(creds);
        free_qjmosvc_parms(parms);
        return e;
    }
    if (get_connection_encrypt() && parms) {
        DPRINTF(4, "qjmo_mmdb_auth: setting the encrypted connection to the media database "
                   "daemon, qvrmmdbd.\n");
        attrlist_set(&parms->attrs, "encrypt", "True");
    }
    e = clnt_authqjmo_create(parms, creds, 0, 0, 3, &mif->connection, nullptr);
    if (e)
        DPRINTF(1, "connect to mmdb prog %lu vers %lu on `%s' failed: %s\n",
                parms ? static_cast<unsigned long>(parms->program) : 0ul,
                parms ? static_cast<unsigned long>(parms->version) : 0ul,
                parms && parms->host ? parms->host : "", e->text ? e->text : "");
    free_qj_authgen_cred_list(creds);
    free_qjmosvc_parms(parms);
    return e;
}

void mif_clear_error(mif_t *mif)
{
    err_free(&mif->last_error);
    // Zeroing makes the code read 0, which means no error here, and keeps a second clear from
    // freeing the same text again.
    std::memset(&mif->last_error, 0, sizeof mif->last_error);
}

void mif_set_error(mif_t *mif, const errinfo *error)
{
    // error must not point to mif->last_error, which is cleared before the copy is made.
    mif_clear_error(mif);
    if (error)
        err_dup2(error, &mif->last_error);
}

// Has a side effect: after a retryable error the connection is gone, so callers must go through
// mif_connect before the next call. Null comes back without a connection or when the RPC status is
// 0.
errinfo *mif_rpc_error(mif_t *mif)
{
    if (!mif->connection)
        return nullptr;
    errinfo *e = clnt_geterrinfo(mif->connection, nullptr);
    if (!e)
        return nullptr;
    if (rpc_error_is(e, 0)) {
        err_free(e);
        return nullptr;
    }
    mif_force_reconnect(e);
    return e;
}

bool mif_is_retryable(const errinfo *error)
{
    if (!error || err_type(error) != ERR_TYPE_RPC)
        return false;
    const int n = err_number(error);
    // Numbers 0, 9 and 10 are not worth a repeat. mif_force_reconnect uses the same test, so the
    // connection is kept for them too.
    return n != 0 && n != 9 && n != 10;
}

void mif_force_reconnect(const errinfo *error)
{
    if (!mif_is_retryable(error))
        return;
    mif_t *mif = get_mif_t_varp();
    if (!mif->server) {
        mmdb_server(nullptr);
        return;
    }
    DPRINTF(1, "Forcing reconnect to media database service on server '%s' (%d: %s)\n", mif->server,
            error->code, error->text ? error->text : "<NULL>");
    char *copy = xstrdup(mif->server);
    // The null name forces the drop; with the same name alone, mmdb_server would find a similar
    // server and keep the failed connection. The second call puts the name back, using the copy
    // because the first one freed the original.
    mmdb_server(nullptr);
    mmdb_server(copy);
    std::free(copy);
}

bool mif_retry_once(const void *result, const errinfo *error)
{
    mif_t *mif = get_mif_t_varp();
    // The first retryable failure sets the flag and returns true; a second one finds it set,
    // clears it and returns false. While mif_retry_window has a window open, retry_start is not 0
    // and the immediate repeat is off.
    if (!result && mif->retry_once == 0 && mif->retry_start == 0 && mif_is_retryable(error)) {
        mif->retry_once = 1;
        return true;
    }
    mif->retry_once = 0;
    return false;
}

bool mif_retry_window(const char *label, const errinfo *error, uint32_t seconds)
{
    mif_t *mif = get_mif_t_varp();
    bool retry = false;
    if (!error) {
        if (label && mif->retry_count)
            DPRINTF(1, "%s successful after %u retries\n", label, mif->retry_count);
    } else if (!Quit && mif_is_retryable(error) && seconds != 0) {
        const int64_t now = static_cast<int64_t>(qj_time(nullptr));
        // The first failure opens the window and is always retried; later ones are retried until
        // the window is over. With seconds 12 and calls that fail at once, failures at 0, 5 and 10
        // s are retried, and the one at 15 s ends it and resets both counters.
        if (mif->retry_start == 0) {
            mif->retry_start = now;
            if (label)
                DPRINTF(2, "%s will be retried (%s)\n", label, error->text ? error->text : "");
            retry = true;
        } else {
            retry = now <= mif->retry_start + static_cast<int64_t>(seconds);
        }
    }
    if (retry) {
        sleep_ms(WindowPauseMs);
        ++mif->retry_count;
        return true;
    }
    mif->retry_start = 0;
    mif->retry_count = 0;
    return false;
}

errinfo *mif_take_error_reply(errinfo *reply)
{
    // Copied first, since the free below releases the reply's text. Code 0 gives null for success.
    errinfo *e = reply->code != 0 ? err_dup(reply) : nullptr;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_errinfo), reply);
    return e;
}

namespace {

// Records the RPC failure of an absent reply.
void record_rpc_failure(mif_t *mif)
{
    if (errinfo *e = mif_rpc_error(mif)) {
        mif_set_error(mif, e);
        err_free(e);
    }
}

// The typed parameter lets the compiler check that proc belongs to this reply type, which the cast
// to xdrproc_t would otherwise hide.
template <typename Reply>
void free_reply(bool_t (*proc)(XDR *, Reply *), Reply *r)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), r);
}

// The reply's list when its status is OK and its first node has a record.
template <typename Reply, typename List>
List *take_list(mif_t *mif, Reply *reply, bool_t (*proc)(XDR *, Reply *),
                bool (*has_record)(const List *), void (*free_all)(List *))
{
    if (!reply) {
        record_rpc_failure(mif);
        return nullptr;
    }
    List *list = nullptr;
    if (reply->status != MMDB_OK) {
        // Copied into last_error now, because free_reply releases the text of the reply's error.
        mif_set_error(mif, &reply->err);
    } else {
        list = reply->list;
        // Unhooked so that free_reply leaves the list to the caller.
        reply->list = nullptr;
        // An OK reply whose first node has no record means nothing was found: the result is null
        // and no error is recorded.
        if (list && !has_record(list)) {
            free_all(list);
            list = nullptr;
        }
    }
    free_reply(proc, reply);
    return list;
}

bool ss_has(const ss_lst *l)
{
    return l->ss != nullptr;
}
bool vol_has(const vol_lst *l)
{
    return l->vol != nullptr;
}

}  // namespace

ss_lst *mif_take_ss_lst(mif_t *mif, ss_rslt *reply)
{
    ss_lst *l = take_list(mif, reply, xdr_ss_rslt, ss_has, ss_lst_free_all);
    if (l && mif->convert_ix_names)
        ss_lst_convert_ix_ssnames(l);
    return l;
}

ss_t *mif_take_ss(mif_t *mif, ss_rslt *reply)
{
    ss_lst *l = take_list(mif, reply, xdr_ss_rslt, ss_has, ss_lst_free_all);
    if (!l)
        return nullptr;
    ss_t *ss = l->ss;
    // Taken out of its node so that freeing the list spares the record; further nodes are released
    // with their records.
    l->ss = nullptr;
    ss_lst_free_all(l);
    return ss;
}

ss_lst *ssr_to_sl(mif_t *mif, ssr_rslt *reply, int32_t *continuation)
{
    int32_t cont = 0;
    // Must be read before take_list, which frees the reply's contents. Values other than 1 and 2
    // are reported as 0.
    if (reply && reply->status == MMDB_OK && (reply->cont == 1 || reply->cont == 2))
        cont = reply->cont;
    if (reply && reply->status != MMDB_OK)
        DPRINTF(2, "In ssr_to_sl func: ssr->status != MMDB_OK\n");
    if (continuation)
        *continuation = cont;
    ss_lst *l = take_list(mif, reply, xdr_ssr_rslt, ss_has, ss_lst_free_all);
    if (l && mif->convert_ix_names)
        ss_lst_convert_ix_ssnames(l);
    return l;
}

vol_t *mif_take_vol(mif_t *mif, vol_rslt *reply)
{
    vol_lst *l = take_list(mif, reply, xdr_vol_rslt, vol_has, vol_lst_free_all);
    if (!l)
        return nullptr;
    vol_t *v = l->vol;
    // The volume is detached for the same reason as the save set in mif_take_ss.
    l->vol = nullptr;
    vol_lst_free_all(l);
    return v;
}

vol_lst *mif_take_vol_lst(mif_t *mif, vol_rslt *reply)
{
    return take_list(mif, reply, xdr_vol_rslt, vol_has, vol_lst_free_all);
}

vol_lst *mif_take_volr_lst(mif_t *mif, volr_rslt *reply, int32_t *more)
{
    // Read ahead of take_list, which frees the reply; an absent or failed reply gives 0.
    if (more)
        *more = reply && reply->status == MMDB_OK ? reply->more : 0;
    return take_list(mif, reply, xdr_volr_rslt, vol_has, vol_lst_free_all);
}

void ss_lst_convert_ix_ssnames(ss_lst *list)
{
    // Stops at the first node without a record, so names behind such a node stay unchanged.
    for (ss_lst *n = list; n && n->ss; n = n->next) {
        char *name = ix_ssid_to_name2(n->ss->ss_name);
        // Null or the same pointer means there is nothing to replace. Otherwise the new string
        // takes the old one's place and is then owned by the record.
        if (name && name != n->ss->ss_name) {
            std::free(n->ss->ss_name);
            n->ss->ss_name = name;
        }
    }
}
