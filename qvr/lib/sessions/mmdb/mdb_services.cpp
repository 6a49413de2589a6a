// Media-database services: client-id map, cover sets, deferred deletion.
#include "qvr/lib/sessions/mmdb/mdb_services.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "qvr/lib/sessions/mmdb/dedup_ssid.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"
#include "liblocal/text/qjtime.h"

namespace {

// Keeps a per-thread cache of client names and ids, passes client-id map changes and cover-set
// fetches to the media database daemon, and gathers save-set deletions into batches. A lookup
// tries the cache first and asks the daemon on a miss. Calls that return a map run through
// client_id_call, which connects and repeats a failed round when mif_retry_once allows it.
// Deletions wait in one process-wide list under a mutex. The list goes out at 500 ids or when
// defer_delete_ss is called with no save set, so a caller must end with that call or the rest
// stays queued.
constexpr int64_t kCacheTtl = 600;
constexpr size_t kIdTextMax = 80;

// ---- client-id cache ----

thread_local qj_list *Cache = nullptr;

// Makes the list treat "Alpha" and "ALPHA" as the same key, so both spellings of a client name
// share one entry.
int32_t key_cmp(const void *a, const void *b)
{
    return qj_straicmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
void *text_copy(const void *p)
{
    return xstrdup(static_cast<const char *>(p));
}

// Runs as the session state's release hook and is also called directly with a null argument, which
// works because the argument is not read. Clearing the pointer makes a second run do nothing and
// lets cache() build a new list.
void release_cache(qvr_t *)
{
    if (Cache)
        qj_list_destroy(Cache);
    Cache = nullptr;
}

qj_list *cache()
{
    if (!Cache) {
        Cache = qj_list_new(std::free, text_copy, key_cmp, std::free, 1);
        // Ties the list to the thread's session state, since a plain thread_local pointer would
        // not free it when the thread ends.
        qvr_t_add_release(release_cache);
    }
    return Cache;
}

// A copy of the cached text for key (caller frees), absent when none.
char *cache_get(const char *key)
{
    qj_list *l = cache();
    void *copy = nullptr;
    if (!l || qj_list_get(l, key, &copy) != 0)
        return nullptr;
    return static_cast<char *>(copy);
}

void cache_put(const char *key, const char *data)
{
    qj_list *l = cache();
    if (!l)
        return;
    // The list owns both strings once the append succeeds, so it gets its own copies and not the
    // caller's text.
    char *k = xstrdup(key), *d = xstrdup(data);
    // A pair that cannot be added (a live one is there) is dropped.
    if (qj_list_append_with_ttl(l, k, d, kCacheTtl) != 0) {
        std::free(k);
        std::free(d);
    }
}

std::string id_text(const qjui_t *id)
{
    char buf[kIdTextMax + 1];
    return qjui_to_strn(id, buf, sizeof buf, 1);
}

// Builds the result for a cache hit. Fields other than id and name stay zero from xcalloc, and the
// name is the map's own copy, so the caller can free it just like a map decoded from a reply.
client_id_map *new_map(const char *name, const qjui_t &id)
{
    auto *m = static_cast<client_id_map *>(xcalloc(1, sizeof(client_id_map)));
    m->client_id = id;
    m->client_name = xstrdup(name);
    return m;
}

errinfo *einval()
{
    return err_set(ERR_TYPE_SYSTEM, EINVAL);
}

// The reply's error as a ring copy; the reply is freed.
errinfo *reply_error(client_id_rslt *r)
{
    // The copy has to come before the free, because the reply owns the error's text. Code 0 gives
    // null, which callers read as success.
    errinfo *e = r->err.code ? err_dup(&r->err) : nullptr;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_rslt), r);
    return e;
}

// One client-id call with the immediate retry; fn(connection, storage)
// calls the stub. On success *reply holds the decoded reply.
template <typename Fn>
errinfo *client_id_call(Fn &&fn, client_id_rslt *reply)
{
    mif_t *mif = get_mif_t_varp();
    errinfo *err = nullptr;
    // Runs at most two rounds: mif_retry_once grants one repeat for a retryable RPC error and then
    // resets its flag. It is called after a success as well, which also clears the flag.
    do {
        err = nullptr;
        // XDR decoding allocates where it finds a null pointer, so each round must start from a
        // zeroed reply and not from leftovers of the failed one.
        std::memset(static_cast<void *>(reply), 0, sizeof *reply);
        if (!mif_connect(mif))
            err = mmdb_get_error();
        else if (!fn(mif->connection, reply))
            err = mif_rpc_error(mif);
    } while (mif_retry_once(nullptr, err));
    return err;
}

// ---- deferred deletion ----

// Ids sent in one deferred deletion; the pause before a failed flush is retried.
constexpr uint32_t Batch = 500;
constexpr uint32_t Retry_ms = 120000;

qj_mutex *Defer_mutex = nullptr;
std::once_flag Defer_once;
ssid_lst *Pending = nullptr;
// Equals the length of Pending; change the two together and with the mutex held.
uint32_t Pending_count = 0;

void destroy_defer_mutex()
{
    if (Defer_mutex && qj_mutex_destroy(Defer_mutex) != 0)
        msg_print(110309, errno + 15000, MSG_STDERR,
                  "Unable to delete mutex object in defer delete saveset");
    // From here on defer_mutex() returns null, because its once flag keeps a second mutex from
    // being made.
    Defer_mutex = nullptr;
}

// Makes the mutex on first use, trying up to three times. The block runs once per process, so if
// all three tries fail, later calls return null and the callers turn the request down.
qj_mutex *defer_mutex()
{
    std::call_once(Defer_once, [] {
        for (int i = 0; i < 3 && !Defer_mutex; ++i)
            Defer_mutex = qj_mutex_new();
        if (Defer_mutex)
            qj_atexit(destroy_defer_mutex);
    });
    return Defer_mutex;
}

void free_pending()
{
    while (Pending) {
        ssid_lst *n = Pending->next;
        std::free(Pending);
        Pending = n;
    }
    Pending_count = 0;
}

// Sleeps in steps of at most 50 ms so that Quit is noticed soon: the 120000 ms retry pause is 2400
// steps. False means Quit is set, and the caller then drops its retry.
bool pause_ms(uint32_t ms)
{
    for (uint32_t left = ms; left > 0 && !Quit;) {
        const uint32_t step = std::min(left, 50u);
        qj_sleep_ms(static_cast<int>(step));
        left -= step;
    }
    return !Quit;
}

std::string rendered(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// The batch request with the mutex held.
void delete_pending(bool flush)
{
    // On a flush, the first failure waits 120 s and goes round again, and the second one returns.
    // Without flush the first failure returns. The mutex stays held during the pause, so other
    // threads that queue or count deletions wait as well.
    for (int failures = 0;;) {
        ss_err_lst *errors = nullptr;
        errinfo *err = delete_ss_lst_mmdb(Pending, &errors);
        if (err) {
            msg_print(97957, 83002, MSG_STDERR, "Unable to delete %d save sets: %s", ARGDESC_INT,
                      std::to_string(Pending_count).c_str(), ARGDESC_STRING, rendered(err).c_str());
            ss_err_lst_free(errors);
            if (flush && failures++ == 0) {
                const uint32_t ms = Retry_ms;
                msg_print(86076, 81000, MSG_STDERR, "Will retry in %d seconds", ARGDESC_INT,
                          std::to_string(ms / 1000).c_str());
                if (pause_ms(ms))
                    continue;
            }
            // As the list is untouched, a batch that failed at 500 ids is sent again at 501, when
            // the next save set is queued.
            return;  // kept for a later call
        }
        // The request as a whole succeeded; these are the single ids that were refused. They are
        // reported and then dropped with the rest of the list, not queued again.
        for (const ss_err_lst *e = errors; e; e = e->next) {
            char buf[QJUI_STRING_SIZE];
            const char *id = qjui_to_string(&e->ssid, buf, 0);
            // An error of type 8 with number 4, such as 82004, says the save set does not exist.
            // Nothing is left to delete then, so a debug line is enough.
            if (e->err.code >= 80000 && e->err.code <= 89999 && e->err.code % 1000 == 4)
                DPRINTF(7, "ssid `%s' not found.\n", id);
            else
                msg_print(97958, 82002, MSG_STDERR, "Unable to delete ssid %s: %s", ARGDESC_STRING,
                          id, ARGDESC_STRING, rendered(&e->err).c_str());
        }
        ss_err_lst_free(errors);
        free_pending();
        return;
    }
}

}  // namespace

errinfo *mmdb_client_id_map_lookup(const client_id_map *query, client_id_map **map_out)
{
    if (!map_out)
        return einval();
    *map_out = nullptr;
    if (!query)
        return einval();
    const bool has_name = query->client_name && *query->client_name;
    const bool has_id = !qjui_is_zeroid(&query->client_id);
    // The cache serves queries with exactly one of name and id. A query with both or neither goes
    // straight to the daemon, and its answer is not stored.
    const bool by_name = has_name && !has_id, by_id = !has_name && has_id;
    const std::string qid = id_text(&query->client_id);
    if (by_name || by_id) {
        if (char *hit = cache_get(by_name ? query->client_name : qid.c_str())) {
            // A hit holds the other half of the pair: id text for a name, or the name for an id.
            // On a hit by name the result carries the query's own spelling of it.
            qjui_t id = query->client_id;
            char *end = nullptr;
            if (by_name)
                string_to_qjui(hit, &id, &end);
            *map_out = new_map(by_name ? query->client_name : hit, id);
            std::free(hit);
            return nullptr;
        }
    }
    client_id_rslt reply{};
    if (errinfo *err = client_id_call(
            [&](CLIENT *c, client_id_rslt *r) {
                return clntmmdb_get_client_id_map_6(query, c, r) != nullptr;
            },
            &reply))
        return err;
    if (reply.status == MMDB_OK && reply.map) {
        *map_out = reply.map;
        // Detached so that freeing the reply leaves the map to the caller.
        reply.map = nullptr;
        // Each direction has its own entry: an answer stored under a name does not serve a later
        // lookup by id, which asks the daemon once more.
        if (by_name)
            cache_put(query->client_name, id_text(&(*map_out)->client_id).c_str());
        else if (by_id && (*map_out)->client_name)
            cache_put(qid.c_str(), (*map_out)->client_name);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_rslt), &reply);
        return nullptr;
    }
    // An unknown client is not cached, so the next lookup for it asks the daemon again.
    if (reply.status == MMDB_NODATA) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_rslt), &reply);
        return nullptr;
    }
    return reply_error(&reply);
}

errinfo *mmdb_set_client_id_map(const client_id_map *map, int32_t mode, client_id_map **map_out)
{
    if (!map_out)
        return einval();
    *map_out = nullptr;
    if (!map)
        return einval();
    client_id_rslt reply{};
    if (errinfo *err = client_id_call(
            [&](CLIENT *c, client_id_rslt *r) {
                return clntmmdb_set_client_id_map_6(map, mode, c, r) != nullptr;
            },
            &reply))
        return err;
    // An OK reply without a map is still a success and leaves *map_out null, so callers must test
    // the pointer.
    if (reply.status == MMDB_OK) {
        *map_out = reply.map;
        reply.map = nullptr;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_rslt), &reply);
        return nullptr;
    }
    return reply_error(&reply);
}

errinfo *mmdb_delete_client_id_map(const client_id_map *map)
{
    if (!map)
        return einval();
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *res) { return clntmmdb_delete_client_id_map_6(map, c, res); });
}

errinfo *mmdb_merge_clients(const client_id_map *map, const val *names)
{
    if (!map)
        return einval();
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *res) { return clntmmdb_merge_clients_6(map, names, c, res); });
}

// Lets a thread forget its pairs before their 600 s are over, for example after changing a map.
// Other threads keep their own lists.
void mmdb_client_id_cache_clear()
{
    release_cache(nullptr);
}

ss_lst *fetchcvr_ids(uint32_t count, const qjui_t *ids, bool_t flag)
{
    // ssids_t holds a non-const pointer, hence the cast. The caller's array is only borrowed for
    // the call and must stay valid until it returns.
    const ssids_t s{count, const_cast<qjui_t *>(ids)};
    return fetchss_ids_internal(&s, flag, 0);
}

ss_t *fetchcvr_id(const qjui_t *id, bool_t flag)
{
    if (!id)
        return nullptr;
    char buf[QJUI_STRING_SIZE];
    DPRINTF(2, "In fetchcvr_id func: fetching the details of save set ID %s\n",
            qjui_to_string(id, buf, 0));
    ss_lst *l = fetchcvr_ids(1, id, flag);
    if (!l)
        return nullptr;
    ss_t *ss = l->ss;
    // Taken out of the node first, otherwise ss_lst_free_all would free the record that is
    // returned.
    l->ss = nullptr;
    ss_lst_free_all(l);
    return ss;
}

uint32_t defer_delete_pending()
{
    qj_mutex *m = defer_mutex();
    // 0 is also the answer when the mutex cannot be made or locked, so it does not prove that the
    // queue is empty.
    if (!m || qj_mutex_lock(m) != 0)
        return 0;
    const uint32_t n = Pending_count;
    qj_mutex_unlock(m);
    return n;
}

void defer_delete_ss(const ss_t *ss)
{
    char buf[QJUI_STRING_SIZE];
    if (ss)
        DPRINTF(7, "defer_delete_ss: request to delete saveset ssid = %s\n",
                qjui_to_string(&ss->ss_ssid, buf, 0));
    qj_mutex *m = defer_mutex();
    if (!m) {
        msg_print(110310, errno + 15000, MSG_STDERR,
                  "Unable to create mutex object in defer delete save set.");
        return;
    }
    if (ss) {
        if (is_dedupss(ss)) {
            // A dedup save set skips the queue and is deleted without holding the mutex. Control
            // still reaches the batch check below, which can resend a full batch kept from an
            // earlier failure.
            if (errinfo *err = delete_ss_ex(&ss->ss_ssid))
                msg_print(97956, 82002, MSG_STDERR, "Unable to delete dedup ssid %s: %s",
                          ARGDESC_STRING, qjui_to_string(&ss->ss_ssid, buf, 0), ARGDESC_STRING,
                          rendered(err).c_str());
        } else {
            if (qj_mutex_lock(m) != 0) {
                msg_print(110311, errno + 15000, MSG_STDERR,
                          "Unable to acquire mutex lock to access saveset list");
                return;
            }
            auto *n = static_cast<ssid_lst *>(xcalloc(1, sizeof(ssid_lst)));
            n->ssid = ss->ss_ssid;
            n->next = Pending;
            Pending = n;
            ++Pending_count;
            if (qj_mutex_unlock(m) != 0) {
                msg_print(110312, errno + 12000, MSG_STDERR,
                          "Unable to release mutex lock on saveset list");
                return;
            }
        }
    }
    // The lock was given up after queuing, so another thread may have sent the batch meanwhile.
    // The count is therefore read afresh under this second lock.
    if (qj_mutex_lock(m) != 0) {
        msg_print(110313, errno + 15000, MSG_STDERR,
                  "Unable to acquire mutex lock to perform delete operation");
        return;
    }
    // Queuing the 500th id sends the batch; a flush sends even a single id and skips an empty
    // queue. The argument is true just for a flush, which turns on the retry.
    if (Pending_count >= Batch || (!ss && Pending_count > 0))
        delete_pending(!ss);
    if (qj_mutex_unlock(m) != 0)
        msg_print(110314, errno + 15000, MSG_STDERR,
                  "Unable to release mutex lock in defer delete saveset");
}

mif_t *getMifVarp()
{
    return get_mif_t_varp();
}

int set_mif_t_varp_for_recv_mmd(const mif_t *other)
{
    if (!other || !other->server || !*other->server)
        return 0;
    mif_t *mine = get_mif_t_varp();
    // With the same object, the name would be freed below before it could be copied.
    if (mine == other)
        return 1;
    std::free(mine->server);
    mine->server = xstrdup(other->server);
    return 1;
}
