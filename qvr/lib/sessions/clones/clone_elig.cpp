// Clone eligibility of a clone run: the clone read, skipped save sets, pool and volume checks.
#include "qvr/lib/sessions/clones/clone_elig.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/data/qjhash.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/clones/clone_choice.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// Decides which clones of a save set a clone run may read and reports those it passes over.
// find_clone_in_ss is the main path: it takes a given clone id, or picks by rank, or scans for a
// clone in the wanted pools or volumes, and lets skip_clone judge the flags. Pool and volume tests
// go through clone_in_pools and get_volume_c to a volume cache that callers may share under a
// lock. Other functions classify pools by asking the resource database, compare clone lists and
// work out retention. Answers about pools are kept process-wide in Zv_answers.
constexpr uint32_t SSF_ACCEPT_ABORTED = 0x800;
constexpr uint32_t SSI_ABORTED = 0x4;
constexpr uint32_t SSI_ABORTLIKE = 0x200;
// This mask contains SSI_ABORTLIKE (0x200), so clones with that flag are left out by the counting
// and comparing functions too.
constexpr uint32_t SSI_EXCLUDED = 0x31200;

// Guards Zv_answers. It is released during the resource query, so one slow server does not hold up
// lookups of other pools.
std::mutex Zv_lock;
std::map<std::string, int> Zv_answers;  // by pool name as given

std::string ssid_text(const ss_t *ss)
{
    char buf[QJUI_STRING_SIZE];
    return qjui_to_string(&ss->ss_ssid, buf, 0);
}

// The id is shown unsigned: -1 would print as 18446744073709551615.
std::string clone_text(const ssclone_t *c)
{
    return std::to_string(static_cast<uint64_t>(c->ssc_cloneid));
}

// The two strings fill the format's two %s in order, and callers differ in which id comes first,
// so check the text before swapping arguments.
void say(int num, const char *format, const std::string &a, const std::string &b)
{
    msg_print(num, 3000, MSG_STDERR, format, ARGDESC_STRING, a.c_str(), ARGDESC_STRING, b.c_str());
}

// Takes over q and sel and frees both on success and on error, which lets callers build them
// inside the call. With db given, server is not used.
errinfo *query(resdb *db, const char *server, attr *q, attr *sel, int max, reslist **out)
{
    errinfo *err = db ? resdb_query(db, q, sel, max, out)
                      : qvr_resdb_query_count(server, q, sel, max, out);
    attrlist_free(q);
    attrlist_free(sel);
    return err;
}

// 32-bit FNV-1a over the raw bytes of the id. It must stay in step with cmp_volid, which compares
// the same bytes: ids that compare equal have to hash equal.
int32_t hash_volid(const void *key)
{
    uint32_t h = 2166136261u;
    const auto *p = static_cast<const unsigned char *>(key);
    for (size_t i = 0; i < sizeof(qjui_t); ++i)
        h = (h ^ p[i]) * 16777619u;
    // Clearing the top bit keeps the value non-negative as an int32_t.
    return static_cast<int32_t>(h & 0x7fffffff);
}

int cmp_volid(const void *a, const void *b)
{
    return std::memcmp(a, b, sizeof(qjui_t));
}

void free_vol(void *v)
{
    vol_rec_free(static_cast<vol_t *>(v));
}

bool named(const val *names, const char *text)
{
    return text && vallist_find(names, text);
}

}  // namespace

// Returns 1 when the pool's required media type is one of three names, else 0. The answer is
// remembered by pool name alone, without the server, until is_zv_pool_reset is called. A null pool
// is looked up as the empty name.
int is_zv_pool(resdb *db, const char *pool, const char *server)
{
    const std::string key = pool ? pool : "";
    {
        std::lock_guard<std::mutex> g(Zv_lock);
        if (auto it = Zv_answers.find(key); it != Zv_answers.end())
            return it->second;
    }
    // With nobody to ask, 0 is returned but not remembered, so a later call with a connection
    // still gets a real answer.
    if (!db && !server)
        return 0;
    reslist *out = nullptr;
    errinfo *err = query(db, server,
                         attrlist_build("type", "QVR pool", nullptr, "name", key.c_str(), nullptr,
                                        nullptr),
                         attrlist_build("media type required", nullptr, nullptr), 1, &out);
    int answer = 0;
    if (err) {
        err_free(err);
    } else if (out) {
        const char *t = attrlist_getvalue(out->res.attrs, "media type required");
        for (const char *zv : {"Stovane", "ZV Cloud Tier", "Gridvane"})
            answer = answer || (t && qj_straicmp(t, zv) == 0);
    }
    reslist_free(out);
    std::lock_guard<std::mutex> g(Zv_lock);
    // Two threads may have asked about the same pool at once. emplace keeps the entry that came
    // first, and both return that one.
    return Zv_answers.emplace(key, answer).first->second;
}

void is_zv_pool_reset()
{
    std::lock_guard<std::mutex> g(Zv_lock);
    Zv_answers.clear();
}

// Null means success, with *type_out a heap copy the caller frees, or null when the pool has no
// type. With a null type_out the call only tests that the pool exists. A query error is both
// posted and returned, so the caller still has to free it.
errinfo *get_pool_type(resdb *db, const char *pool, const char *server, char **type_out)
{
    if (type_out)
        *type_out = nullptr;
    if ((!db && !server) || !pool)
        return msg_create(130113, 35012, "Invalid input parameters.");
    reslist *out = nullptr;
    errinfo *err = query(db, server,
                         attrlist_build("type", "QVR pool", nullptr, "name", pool, nullptr,
                                        nullptr),
                         attrlist_build("pool type", nullptr, nullptr), 1, &out);
    if (err) {
        msg_post(MSG_STDERR, err);
        reslist_free(out);
        return err;
    }
    if (!out)
        return msg_create(130114, 35012, "volume pool %s not found.\n", ARGDESC_POOL, pool);
    const char *t = attrlist_getvalue(out->res.attrs, "pool type");
    // The text belongs to the result list freed below, so it has to be copied first.
    if (t && type_out)
        *type_out = xstrdup(t);
    reslist_free(out);
    return nullptr;
}

// Returns null when the pool qualifies, else an error record the caller owns. Unlike get_pool_type
// it does not post query errors.
errinfo *is_valid_pool_for_guardvane_ops(resdb *db, const char *server, const char *pool)
{
    if (!db && !server)
        return msg_create(137143, 5, "Invalid parameters to %s", ARGDESC_STRING,
                          "is_valid_pool_for_guardvane_ops");
    reslist *out = nullptr;
    errinfo *err = query(db, server,
                         attrlist_build("type", "QVR device", nullptr, "volume pool",
                                        pool ? pool : "", nullptr, "media type", "guardvane",
                                        nullptr, nullptr),
                         attrlist_build("volume name", nullptr, nullptr), 0x7ffffff, &out);
    if (err) {
        reslist_free(out);
        return err;
    }
    // No matching device at all gets its own message, apart from a device found without a volume
    // name.
    if (!out)
        return msg_create(137146, 5, "No Guardvane devices were found in media pool \"%s\"",
                          ARGDESC_POOL, pool ? pool : "");
    const attr *names = attrlist_find(out->res.attrs, "volume name");
    int n = 0;
    // An empty first value counts as no volume name, so n stays 0 rather than becoming 1.
    if (names && names->values && names->values->text[0])
        for (const val *v = names->values; v; v = v->next)
            ++n;
    reslist_free(out);
    if (n > 1)
        return msg_create(137144, 2,
                          "Media pool \"%s\" is not valid for Guardvane operations, it has more "
                          "than one Guardvane device",
                          ARGDESC_POOL, pool ? pool : "");
    if (n == 0)
        return msg_create(137145, 2,
                          "Media pool \"%s\" is not valid for Guardvane operations, it has no "
                          "Guardvane device",
                          ARGDESC_POOL, pool ? pool : "");
    return nullptr;
}

// Returns 1, with a message, when the clone should be passed over. The incomplete and abort-like
// flags are read from judged, which may be the merged record's clone, while the aborted flag and
// the printed id come from clone. For an ordinary save set callers pass the same clone twice.
int skip_clone(const ss_t *ss, const ssclone_t *judged, const ssclone_t *clone)
{
    if (!ss || !judged || !clone)
        return 0;
    if (judged->ssc_flag & SSI_INCOMPLETE) {
        const bool aborted = clone->ssc_flag & SSI_ABORTED;
        // Flag 0x800 on the save set excuses a clone only if it is also aborted; one that is
        // merely incomplete is still skipped.
        if (aborted && (ss->ss_flags & SSF_ACCEPT_ABORTED))
            return 0;
        if (aborted)
            say(32358, "skipping aborted save set %s cloneid %s\n", ssid_text(ss),
                clone_text(clone));
        else
            say(32359, "skipping incomplete save set %s cloneid %s\n", ssid_text(ss),
                clone_text(clone));
        return 1;
    }
    if (judged->ssc_flag & SSI_ABORTLIKE) {
        say(32358, "skipping aborted save set %s cloneid %s\n", ssid_text(ss), clone_text(clone));
        return 1;
    }
    return 0;
}

int is_suspect_clone(const ss_t *ss, const ssclone_t *clone)
{
    if (!ss || !clone || !(clone->ssc_flag & SSI_SUSPECT))
        return 0;
    say(199005, "save set %s has a clone with cloneid %s that is a suspect\n", ssid_text(ss),
        clone_text(clone));
    return 1;
}

// An error is returned only for missing arguments. Otherwise the result is null and the answer
// lies in *clone_out and *skip_out. A clone can be returned together with skip 1, so callers must
// test *skip_out before using it. The chosen clone points into ss.
errinfo *find_clone_in_ss(htable *cache, qj_mutex *lock, ss_t *ss, const val *pools,
                          const val *volumes, int64_t cloneid, const qjui_t *mounted_ids,
                          int mounted_count, ssclone_t **clone_out, int *skip_out)
{
    if (!ss || !clone_out || !skip_out)
        return msg_create(0, 0, "Incorrect parms to bthr_find_clone_in_ss\n");
    *clone_out = nullptr;
    *skip_out = 0;
    const std::string id = ssid_text(ss);
    if (cloneid) {
        ssclone_t *c = find_clone(ss, cloneid);
        if (!c) {
            say(78267, "Invalid cloneid %s for ssid %s, skipping \n",
                std::to_string(static_cast<uint64_t>(cloneid)), id);
            *skip_out = 1;
            return nullptr;
        }
        *clone_out = c;
        // For a given clone id the volume list takes precedence: pools are looked at only when no
        // volumes were named. The scan further down applies both lists if both are given.
        if (volumes && !clone_in_pools(cache, lock, c, volumes, 0)) {
            say(104852, "cloneid %s for ssid %s not in source volume specified, skipping \n",
                clone_text(c), id);
            *skip_out = 1;
        } else if (!volumes && pools && !clone_in_pools(cache, lock, c, pools, 1)) {
            say(79361, "cloneid %s for ssid %s not in source pool specified, skipping \n",
                clone_text(c), id);
            *skip_out = 1;
        } else {
            if (pools || volumes)
                DPRINTF(5, volumes ? "find_clone_in_ss: Source volume set\n"
                                   : "find_clone_in_ss: Source volume NOT set\n");
            *skip_out = skip_clone(ss, c, c);
        }
        return nullptr;
    }
    if (!pools && !volumes) {
        // The pick can still be incomplete, because choose() lets such clones through when the
        // save set has flag 0x800. That is why skip_clone judges it again below.
        ssclone_t *c = pick_one_clone(ss, mounted_ids, mounted_count, 0, nullptr);
        if (!c) {
            msg_print(78268, 3000, MSG_STDERR,
                      "Failed to find a clone instance for ssid %s, skipping\n", ARGDESC_STRING,
                      id.c_str());
            *skip_out = 1;
            return nullptr;
        }
        *clone_out = c;
        *skip_out = skip_clone(ss, c, c);
        return nullptr;
    }
    // The merged record is fetched only for a continued save set. If that fails, each clone is
    // judged by its own flags.
    ss_t *merged = (ss->ss_flags & SSF_CONTINUED) ? fetchsss_id(&ss->ss_ssid, 1) : nullptr;
    const uint32_t n = ss->ss_clones.ss_clones_len;
    ssclone_t *chosen = nullptr;
    ssclone_t *remembered = nullptr;
    for (uint32_t i = 0; i < n && !chosen; ++i) {
        ssclone_t *clone = &ss->ss_clones.ss_clones_val[i];
        // The two arrays are paired by position, so this relies on both listing the clones in the
        // same order. Past the end of the merged array the clone stands for itself.
        const ssclone_t *judged = merged && i < merged->ss_clones.ss_clones_len
                                      ? &merged->ss_clones.ss_clones_val[i]
                                      : clone;
        if (skip_clone(ss, judged, clone))
            continue;
        const bool last = i + 1 == n;
        if (is_suspect_clone(ss, judged)) {
            // A suspect clone is put off while others remain to be tried. In the last position it
            // goes on to the volume and pool tests like a good one.
            if (!last) {
                say(73954, "skipping suspect save set %s cloneid %s\n", id, clone_text(clone));
                // A later suspect replaces an earlier one, so with suspects at positions 0 and 1
                // of three clones, the one at 1 is remembered.
                remembered = clone;
                continue;
            }
            say(199003,
                "selecting the suspect copy ssid %s cloneid %s for cloning since the saveset has "
                "only one copy.\n",
                id, clone_text(clone));
        }
        if ((!volumes || clone_in_pools(cache, lock, clone, volumes, 0)) &&
            (!pools || clone_in_pools(cache, lock, clone, pools, 1)))
            chosen = clone;
    }
    if (!chosen && remembered) {
        say(199004,
            "selecting suspect save set %s cloneid %s for cloning since no other valid copies "
            "exist\n",
            id, clone_text(remembered));
        chosen = remembered;
    }
    // chosen points into ss and not into merged, so the merged record can go before the result is
    // returned.
    ss_rec_free(merged);
    if (!chosen) {
        msg_print(79360, 3000, MSG_STDERR,
                  "Failed to find a clone for ssid %s in source pool specified, skipping \n",
                  ARGDESC_STRING, id.c_str());
        *skip_out = 1;
    }
    *clone_out = chosen;
    return nullptr;
}

// Tests the volume of the clone's first fragment only. names holds pool names when by_pool is 1
// and volume names otherwise. A null list accepts a clone that has fragments; a clone without
// fragments is refused either way.
int clone_in_pools(htable *cache, qj_mutex *lock, const ssclone_t *clone, const val *names,
                   int by_pool)
{
    DPRINTF(5, "In clone_in_pools\n");
    if (!clone || !clone->ssc_frag.ssc_frag_len || !clone->ssc_frag.ssc_frag_val) {
        if (clone)
            DPRINTF(5,
                    "Skipping lookup of cloneid=%" PRIu64 " without fragments, "
                    "ssc_flag=0x%x, ssc_frag_len=%u\n",
                    static_cast<uint64_t>(clone->ssc_cloneid), clone->ssc_flag,
                    clone->ssc_frag.ssc_frag_len);
        return 0;
    }
    int result = 1;
    if (names) {
        char name[VOL_C_TEXT];
        char pool[VOL_C_TEXT];
        // A volume that cannot be read counts as not matching, so the clone is passed over rather
        // than the run stopped.
        if (get_volume_c(cache, lock, &clone->ssc_frag.ssc_frag_val[0].sf_volid, name, pool)) {
            DPRINTF(9, "WARNING: couldn't get volume information, get_volume_c failed\n");
            DPRINTF(9, "Bypassing current clone ... couldn't get its volume record\n");
            result = 0;
        } else {
            result = named(names, by_pool == 1 ? pool : name);
        }
    }
    DPRINTF(5, "Exit clone_in_pools: result=%d\n", result);
    return result;
}

// Counts clones whose first fragment lies in the pool. -1 means the save set has no clone list,
// which callers must keep apart from 0, no match. Mirrors, excluded clones and those with an
// unreadable volume are not counted.
int ss_clone_pool_count(htable *cache, qj_mutex *lock, const ss_t *ss, const char *pool)
{
    DPRINTF(5, "ss_clone_pool_count(): ENTER\n");
    if (!ss || !ss->ss_clones.ss_clones_len || !ss->ss_clones.ss_clones_val) {
        DPRINTF(9, "\tWARNING: Bypassing current ss ... bad clone info\n");
        return -1;
    }
    int count = 0;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t *c = &ss->ss_clones.ss_clones_val[i];
        if (c->ssc_flag & (SSI_EXCLUDED | SSI_MIRROR))
            continue;
        if (!c->ssc_frag.ssc_frag_len || !c->ssc_frag.ssc_frag_val)
            continue;
        char name[VOL_C_TEXT];
        char vpool[VOL_C_TEXT];
        if (get_volume_c(cache, lock, &c->ssc_frag.ssc_frag_val[0].sf_volid, name, vpool))
            continue;
        if (pool && qj_straicmp(vpool, pool) == 0)
            ++count;
    }
    DPRINTF(5, "\tReturning cl_match_pool_cnt=%d\n", count);
    return count;
}

// Returns the count of clones in new_ss that old_ss lacks, or -1 when memory runs out. The array
// is the caller's to free, even at count 0, but its entries point into new_ss, which must outlive
// them. They come in reverse array order.
int get_new_cloneids(const ss_t *new_ss, const ss_t *old_ss, ssclone_t ***clones_out, int verbosity)
{
    if (clones_out)
        *clones_out = nullptr;
    if (!new_ss || !old_ss || !clones_out || !new_ss->ss_clones.ss_clones_len ||
        !old_ss->ss_clones.ss_clones_len)
        return 0;
    const uint32_t nn = new_ss->ss_clones.ss_clones_len;
    const uint32_t no = old_ss->ss_clones.ss_clones_len;
    // One slot for each clone of new_ss, so the fill below cannot run past the end even if all of
    // them are new.
    auto **out = static_cast<ssclone_t **>(std::calloc(nn, sizeof(ssclone_t *)));
    if (!out) {
        msg_print(5890, 3000, MSG_STDERR, "Cannot allocate memory for new cloneid list.\n");
        return -1;
    }
    int count = 0;
    for (uint32_t i = nn; i-- > 0;) {
        ssclone_t *c = &new_ss->ss_clones.ss_clones_val[i];
        bool old = false;
        for (uint32_t j = no; j-- > 0;) {
            const int64_t o = old_ss->ss_clones.ss_clones_val[j].ssc_cloneid;
            // Scanning down from the end can stop at the first id not above this one, which needs
            // old_ss sorted by ascending clone id. With old ids 100, 200, 300, looking for 250
            // stops at 200 and reports it new; looking for 200 stops there as a match.
            if (o <= c->ssc_cloneid) {
                old = o == c->ssc_cloneid;
                break;
            }
        }
        if (verbosity >= 4)
            msg_print(0, 0, MSG_STDERR, "cloneid %s in old list %s\n", ARGDESC_STRING,
                      clone_text(c).c_str(), ARGDESC_STRING, old ? "matched" : "did not match");
        if (!old && !(c->ssc_flag & (SSI_EXCLUDED | SSI_MIRROR)))
            out[count++] = c;
    }
    *clones_out = out;
    return count;
}

// Finds the clone with a fragment on the volume and returns its id, or 0. A cloneid of 0 searches
// all clones. With fragments on volumes A, B, B, C and volid B, the match is fragment 1, so
// *not_first_out is 1, and C further on makes *continues_out 1.
int64_t cloneid_for_volid(const ss_t *ss, int64_t cloneid, int *not_first_out, int *continues_out,
                          qjui_t volid)
{
    if (not_first_out)
        *not_first_out = 0;
    if (continues_out)
        *continues_out = 0;
    if (!ss)
        return 0;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t *c = &ss->ss_clones.ss_clones_val[i];
        if (cloneid && c->ssc_cloneid != cloneid)
            continue;
        for (uint32_t f = 0; f < c->ssc_frag.ssc_frag_len; ++f) {
            if (qjui_cmp(&c->ssc_frag.ssc_frag_val[f].sf_volid, &volid) != 0)
                continue;
            if (not_first_out)
                *not_first_out = f != 0;
            // Later fragments on the same volume do not count; only a change of volume means that
            // the clone continues elsewhere.
            for (uint32_t g = f + 1; g < c->ssc_frag.ssc_frag_len; ++g)
                if (qjui_cmp(&c->ssc_frag.ssc_frag_val[g].sf_volid, &volid) != 0) {
                    if (continues_out)
                        *continues_out = 1;
                    break;
                }
            return c->ssc_cloneid;
        }
    }
    return 0;
}

// Keys are compared as raw bytes of the volume id, and free_vol is handed over so that the table
// can release the records it holds.
htable *vol_cache_new()
{
    return htable_new(hash_volid, free_vol, nullptr, cmp_volid, sizeof(qjui_t), 64);
}

// Ownership depends on cache: with one, the record belongs to the table and must not be freed by
// the caller; without one, the caller frees it. Null means the volume was not found or could not
// be read.
vol_t *get_volume_c_ext(htable *cache, qj_mutex *lock, const qjui_t *volid)
{
    if (!volid)
        return nullptr;
    // The guard stays in scope over search, fetch and add. Otherwise two threads could both miss
    // and add the same volume twice. Other lookups through this lock therefore wait during a
    // fetch.
    qj_guard g;
    if (lock)
        g.lock(lock);
    if (cache) {
        DPRINTF(9, "\tCalling htable_search() ...\n");
        if (auto *hit = static_cast<vol_t *>(htable_search(cache, volid)))
            return hit;
    }
    DPRINTF(9, "\tCalling get_volume() ...\n");
    vol_t *v = nullptr;
    if (errinfo *err = get_volume(volid, &v, 1, 1200)) {
        msg_post(MSG_STDERR, err);
        err_free(err);
        vol_rec_free(v);
        return nullptr;
    }
    if (!v) {
        DPRINTF(3, "get_volume_c: get_volume returned NULL volp\n");
        return nullptr;
    }
    if (cache) {
        DPRINTF(9, "\tCalling htable_add() ...\n");
        // The key is the id inside the record itself, so key and record share one lifetime;
        // freeing a cached record elsewhere would leave the table with a dangling key.
        htable_add(cache, &v->v_volid, v);
    }
    return v;
}

// Both buffers, when given, must hold VOL_C_TEXT bytes, because they are cleared in full first. On
// failure (-1) they are left as empty strings.
int get_volume_c(htable *cache, qj_mutex *lock, const qjui_t *volid, char *name_out, char *pool_out)
{
    DPRINTF(5, "get_volume_c(): ENTER\n");
    if (name_out)
        std::memset(name_out, 0, VOL_C_TEXT);
    if (pool_out)
        std::memset(pool_out, 0, VOL_C_TEXT);
    vol_t *v = get_volume_c_ext(cache, lock, volid);
    if (!v)
        return -1;
    // At most VOL_C_TEXT - 2 bytes are copied into a zeroed buffer, so a longer name is cut but
    // still terminated.
    if (name_out && v->v_name)
        std::strncpy(name_out, v->v_name, VOL_C_TEXT - 2);
    if (pool_out && v->v_pool)
        std::strncpy(pool_out, v->v_pool, VOL_C_TEXT - 2);
    // Without a cache the record is ours and is freed here, after the copies; with one it stays in
    // the table.
    if (!cache)
        vol_rec_free(v);
    DPRINTF(5, "get_volume_c(): EXIT\n");
    return 0;
}

int ssid_in_vol(const qjui_t *ssid, const vol_t *volume)
{
    if (!ssid || !volume)
        return 0;
    for (uint32_t i = 0; i < volume->v_ssids.ssids_t_len; ++i)
        if (qjui_cmp(&volume->v_ssids.ssids_t_val[i], ssid) == 0) {
            char text[QJUI_STRING_SIZE];
            DPRINTF(5, "ssid %s found in volume %s\n", qjui_to_string(ssid, text, 0),
                    volume->v_name ? volume->v_name : "?");
            return 1;
        }
    return 0;
}

// Returns 1 to skip the save set, 0 to clone it. A null ss is skipped. The tests run from cheap to
// costly, and the merged record is fetched only if the others let the save set through. Crossing
// volumes is only reported and does not cause a skip.
int check_ss_to_skip_cloneid(const ss_t *ss, const ssclone_t *clone, int64_t cloneid,
                             int on_previous_volume, int crosses_volumes, int verbosity)
{
    if (!ss)
        return 1;
    // Level 1 messages need verbosity 2 or more, level 0 messages verbosity 1, unless debugging is
    // on.
    auto shown = [&](int level) { return verbosity > level || qj_debug_on(1); };
    const std::string id = ssid_text(ss);
    if (on_previous_volume) {
        if (shown(1))
            msg_print(0, 0, MSG_STDERR, "skipping save set %s initiated on a previous volume\n",
                      ARGDESC_STRING, id.c_str());
        return 1;
    }
    if (crosses_volumes && shown(0))
        msg_print(6228, 0, MSG_STDERR,
                  "save set %s crosses volumes; requesting additional volumes.\n", ARGDESC_STRING,
                  id.c_str());
    if (clone && skip_clone(ss, clone, clone))
        return 1;
    // A non-zero ss_contid marks a later piece of a continued save set, which is not cloned on its
    // own.
    if (!qjui_is_zeroid(&ss->ss_contid)) {
        if (shown(1))
            msg_print(0, 0, MSG_STDERR, "skipping continuation save set %s\n", ARGDESC_STRING,
                      id.c_str());
        return 1;
    }
    if (!(ss->ss_flags & SSF_CONTINUED))
        return 0;
    ss_t *merged = fetchsss_id(&ss->ss_ssid, 1);
    int skip = 0;
    // If the merged record or the clone in it cannot be found, the save set is not skipped on that
    // account.
    if (const ssclone_t *c = merged ? find_clone(merged, cloneid) : nullptr;
        c && (c->ssc_flag & SSI_INCOMPLETE)) {
        const bool aborted = c->ssc_flag & SSI_ABORTED;
        if (shown(1))
            msg_print(0, aborted ? 0 : 3000, MSG_STDERR,
                      aborted ? "continued SS: skipping aborted save set %s cloneid %s\n"
                              : "continued SS: skipping incomplete save set %s cloneid %s\n",
                      ARGDESC_STRING, id.c_str(), ARGDESC_STRING, clone_text(c).c_str());
        skip = 1;
    }
    // The clone c points into merged, so its message has to be printed before this.
    ss_rec_free(merged);
    return skip;
}

// On a hit *count_out is the 1-based position and *prev_out the node before it, null for the head,
// ready for unlinking. On a miss they are the list length and the last node. In a list A, B, C,
// looking for B gives 2 and A; a miss gives 3 and C. The volume found still belongs to the list.
int find_vid_in_vol_lst(const qjui_t *volid, vol_node *list, vol_t **vol_out, int *count_out,
                        vol_node **prev_out)
{
    if (!vol_out) {
        DPRINTF(1, "ERROR in find_vid_in_vol_lst: vol_pp must not be NULL\n");
        return 0;
    }
    *vol_out = nullptr;
    int count = 0;
    vol_node *prev = nullptr;
    for (vol_node *n = list; n && volid; prev = n, n = n->next) {
        ++count;
        // A node without a volume cannot match but is still counted in the position.
        if (n->vol && qjui_cmp(&n->vol->v_volid, volid) == 0) {
            *vol_out = n->vol;
            if (count_out)
                *count_out = count;
            if (prev_out)
                *prev_out = prev;
            return 1;
        }
    }
    if (count_out)
        *count_out = count;
    if (prev_out)
        *prev_out = prev;
    return 0;
}

// Collects the volume ids of one clone; 1 on success. *ss_out can be set even when 0 is returned,
// since later steps may fail after the fetch, so the caller must release it in both cases.
int get_ss_volid_list(const qjui_t *ssid, int64_t *cloneid_inout, const qjui_t *mounted_ids,
                      int mounted_count, int *count_out, qjui_t **volids_out, ss_t **ss_out)
{
    if (!ssid || !cloneid_inout || !count_out || !volids_out || !ss_out)
        return 0;
    *count_out = 0;
    *volids_out = nullptr;
    *ss_out = fetchcvr_id(ssid, 1);
    if (!*ss_out)
        return 0;
    // A clone id of 0 asks for the best complete clone, and the id picked is written back for the
    // caller.
    if (*cloneid_inout == 0) {
        const ssclone_t *c = pick_one_clone(*ss_out, mounted_ids, mounted_count, 0, nullptr);
        if (!c)
            return 0;
        *cloneid_inout = c->ssc_cloneid;
    }
    const int n = ss_clone_to_vols(*ss_out, *cloneid_inout, volids_out);
    if (n < 0)
        return 0;
    *count_out = n;
    return 1;
}

// Gives the latest retention time among the save set's clones, or 0 if none is recorded. The
// policy attribute is read only when the first attribute is absent or has no values; the two are
// not combined.
int64_t max_clone_retent_time(const ss_t *ss)
{
    if (!ss)
        return 0;
    const attr *a = attrlist_find(ss->ss_al, "*ss clone retention");
    if (!a || !a->values) {
        DPRINTF(5, "\tWARNING: No QVRATTR_MMDB_SSC_RETENTION attr\n");
        a = attrlist_find(ss->ss_al, "clone retention policy");
        if (!a || !a->values) {
            DPRINTF(5, "\tWARNING: No QVRATTR_CLONE_POLICY attr either\n");
            return 0;
        }
    }
    int64_t latest = 0;
    for (const val *v = a->values; v; v = v->next) {
        int64_t cloneid = 0, base = 0;
        int32_t offset = 0;
        // Empty values and those that do not parse are passed over, so one bad entry does not
        // spoil the rest.
        if (!v->text[0] || !cloneinfo_from_val(v->text, &cloneid, &base, &offset))
            continue;
        // An offset of 0 gives time 0, which can never raise the maximum; other offsets are turned
        // into an absolute time from the entry's base. Entries yielding 0, 1700 and 1500 return
        // 1700.
        const int64_t when = offset == 0
                                 ? 0
                                 : sstime_offset_to_absolute(static_cast<uint32_t>(offset), base);
        DPRINTF(5, "\tcloneid:%lld clone_abs_retent_time:%lld\n", static_cast<long long>(cloneid),
                static_cast<long long>(when));
        if (when > latest)
            latest = when;
    }
    DPRINTF(5, "\tReturning max_abs_retent_time:%lld\n", static_cast<long long>(latest));
    return latest;
}
