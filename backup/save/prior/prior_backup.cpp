// The earlier backup a backup builds on: the walk of the media database's
// save sets below the requested level down to a usable full.
#include "backup/save/prior/prior_backup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"
#include "qvr/lib/sessions/mmdb/mmdb_crss.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// Searches the media database for the backup that a new one can build on, in two ways. prior_walk
// sends one query per step, each bounded by the time of the save set just looked at, until it
// meets a usable full; get_stime_lookup_idx fetches one list, sorts it newest first and derives an
// index time range as well. In both a newer save set may supply the as-of time, but the answer
// stands only if a usable full is reached. The remaining find_ and get_stime_ functions fix some
// arguments and delegate. Records belong to the fetched list, so values are copied out before it
// is freed.
constexpr size_t kNameBuf = 12288;

// An empty first value counts as absent. The result points into the save set's own attribute list
// and lasts only as long as that record.
const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = attrlist_find(ss->ss_al, name);
    return a && a->values && a->values->text[0] ? a->values->text : nullptr;
}

bool is(const ss_t *ss, const char *name, const char *value)
{
    const char *v = first_value(ss, name);
    return v && strcmp(v, value) == 0;
}

// prior_walk takes levels strictly below the result. Raising 10 to 11 lets a level 10 backup build
// on an earlier level 10; a request for 5 stays 5 and takes 0 to 4.
int query_level(int level)
{
    return level == 10 ? 11 : level;
}

}  // namespace

ss_lst *query_ss_byname(int flag, const char *client, const char *name, int64_t time, int level,
                        const attr *attributes)
{
    ss_lst *list = nullptr;
    if (errinfo *e = get_ss_byname(flag, client, name, time, level, attributes, &list, 0, 1200)) {
        DPRINTF(3, "get_ss_byname for save set '%s', host '%s' returned: %s\n",
                name && *name ? name : "?", client && *client ? client : "?",
                e->text && *e->text ? e->text : "?");
        err_free(e);
        ss_lst_free_all(list);
        return nullptr;
    }
    return list;
}

ss_lst *query_ss_byname_any_encoding(int flag, const char *client, const char *name, int64_t time,
                                     int level, const attr *attributes, char *matched, size_t size)
{
    if (!name || !*name)
        return nullptr;
    snprintf(matched, size, "%s", name);
    ss_lst *list = query_ss_byname(flag, client, name, time, level, attributes);
    if (list || is_ascii_string(name))
        return list;
    std::vector<char> m(kNameBuf), x(kNameBuf);
    if (qj_utf8s_to_mbs(m.data(), name, kNameBuf, nullptr) != 0)
        return nullptr;
    // A name for which containsMBT holds is converted with qj_mbs_to_utf8s, any other with
    // qj_mbs_to_mbts, both starting from the multibyte form. That counterpart is queried first and
    // the multibyte form itself is the last try.
    const int r = containsMBT(name) ? qj_mbs_to_utf8s(x.data(), m.data(), kNameBuf, nullptr)
                                    : qj_mbs_to_mbts(x.data(), m.data(), kNameBuf, nullptr);
    if (r == 0 && (list = query_ss_byname(flag, client, x.data(), time, level, attributes))) {
        snprintf(matched, size, "%s", x.data());
        return list;
    }
    if ((list = query_ss_byname(flag, client, m.data(), time, level, attributes)))
        snprintf(matched, size, "%s", m.data());
    return list;
}

int cover_savetime(const ss_t *ss, int64_t *time)
{
    *time = ss->ss_time;
    const char *id = first_value(ss, "*coverid");
    if (!id)
        return 0;
    qjui_t cid{};
    string_to_qjui(id, &cid, nullptr);
    ss_t *cover = fetchcvr_id(&cid, 1);
    if (!cover) {
        DPRINTF(4,
                "Skipped coverset-saveset for saveset with savetime (%s):%lld& saveset name %s\n",
                ss->ss_host ? ss->ss_host : "", static_cast<long long>(ss->ss_time),
                ss->ss_name ? ss->ss_name : "");
        return 0;
    }
    // Takes the earlier of the two times: with the save set at 1000, a cover at 900 gives 900 and
    // one at 1100 leaves 1000. The result is 1 in both cases, as it reports that the cover was
    // found, not that the time changed.
    if (cover->ss_time < ss->ss_time)
        *time = cover->ss_time;
    ss_rec_free(cover);
    DPRINTF(4, "Returning the savetime of %lld for saveset-name %s\n",
            static_cast<long long>(*time), ss->ss_name ? ss->ss_name : "");
    return 1;
}

// The dependents don't include the save set itself, so three of them mean four streams. A recorded
// stream count wins over this sum, and neither attribute means one stream.
int get_prior_mbs_num(const ss_t *ss)
{
    DPRINTF(7, "get_prior_mbs_num(): ENTER\n");
    int n = 1;
    if (const char *count = first_value(ss, "*mbs stream count")) {
        n = atoi(count);
    } else if (first_value(ss, "*mbs dependents")) {
        n = 1;
        for (const val *v = attrlist_find(ss->ss_al, "*mbs dependents")->values; v; v = v->next)
            ++n;
        DPRINTF(7, "prior -M > 1 detected, prior_mbs_num=%d\n", n);
    } else {
        DPRINTF(7, "prior -M 0 or 1 detected, prior_mbs_num=%d\n", n);
    }
    DPRINTF(7, "get_prior_mbs_num(): EXIT returning prior_mbs_num=%d\n", n);
    return n;
}

namespace {

// The walk of find_prior_backup; with cbt set it keeps the first usable save
// set's "*VADP_CBT_ID" values instead of its as-of time and filters no
// block-based save sets.
int64_t prior_walk(const char *client, const char *name, int level, int64_t time,
                   int tolerate_not_browsable, int64_t *start, int block_based, int *count,
                   val **cbt)
{
    if (count)
        *count = 0;
    // Levels -1 and 0 are answered without a query and leave *start unwritten, so callers have to
    // initialise it.
    if (level == -1)
        return cbt ? 0 : qj_time(nullptr);
    if (level == 0)
        return 0;
    // Remembers that the newest usable save set was seen, even if it had no ids; without it the
    // ids of an older one would be taken instead.
    bool taken = false;
    int q = query_level(level);
    int64_t t = time, result = 0, begin = 0;
    bool found = false, cover_found = false;
    std::vector<char> matched(kNameBuf);
    // A tolerate_not_browsable of 1 drops bit 0x200 from the mask, so save sets with that bit stay
    // usable; 0x10000 and 0x400 rule one out either way.
    const uint32_t skip_flags = tolerate_not_browsable == 1 ? 0x10400 : 0x10600;
    for (int pass = 0;; ++pass) {
        ss_lst *list = pass == 0 ? query_ss_byname_any_encoding(0, client, name, t, q, nullptr,
                                                                matched.data(), matched.size())
                                 : fetchss_name_attr(0, client, matched.data(), t, q, nullptr, 0);
        if (!list || !list->ss) {
            ss_lst_free_all(list);
            break;
        }
        ss_t *cur = list->ss;
        // Time limit of the next query. It is set before the usability tests, since the walk has
        // to move past a skipped save set too.
        int64_t next_t = cur->ss_time;
        if (first_value(cur, "*coverid")) {
            int64_t ct = 0;
            cover_found = cover_savetime(cur, &ct) != 0;
            if (cover_found)
                next_t = ct;
        }
        bool skip = (cover_found && (cur->ss_flags & 0x4000000)) || cur->ss_level >= q ||
                    cur->ss_level < 0 || (cur->ss_flags & skip_flags) || !(cur->ss_flags & 0x4) ||
                    qj_is_forever_timeoffset(cur->ss_retent);
        if (!skip && !cbt) {
            const bool bbb = is(cur, "*BlockBasedBackup", "Yes");
            if (bbb && block_based == 0) {
                DPRINTF(1, "Block Based Saveset found, skipping for traditional save\n");
                skip = true;
            } else if (!bbb && block_based == 1) {
                DPRINTF(1, "Looking for Block Based Saveset but found non-BBB, so skip\n");
                skip = true;
            }
        }
        ss_t *first = nullptr;
        bool stop = false;
        // With bit 0x800 the record from get_first_cr_ss takes this one's place for the as-of
        // time, level, stream count and next time limit. A failed fetch ends the whole walk as not
        // found rather than trying older save sets.
        if (!skip && (cur->ss_flags & 0x800)) {
            if (errinfo *e = get_first_cr_ss(cur, &first)) {
                err_print(e);
                err_free(e);
                found = false;
                stop = true;
            } else if (first) {
                cur = first;
                next_t = first->ss_time;
            }
        }
        if (!skip && !stop) {
            if (cbt) {
                if (!taken) {
                    taken = true;
                    const attr *a = attrlist_find(cur->ss_al, "*VADP_CBT_ID");
                    if (a && a->values)
                        *cbt = vallist_dup(a->values);
                }
            } else if (result == 0) {
                result = get_asof_time(cur, &begin);
            }
            // After the first usable save set that isn't a full, only level 0 is of interest. For
            // level 5 with save sets at 5, 3, 2 and 0, newest first, 5 doesn't qualify, 3 gives
            // the as-of time and sets q to 1, 2 no longer qualifies and 0 ends the walk.
            if (cur->ss_level != 0) {
                q = 1;
            } else {
                found = true;
                if (count)
                    *count = get_prior_mbs_num(cur);
                stop = true;
            }
        }
        // cur may point into either of these, so nothing may read it from here on; next_t already
        // holds a copy of the time.
        ss_rec_free(first);
        ss_lst_free_all(list);
        if (stop)
            break;
        t = next_t;
    }
    // Without a full at its end the chain can't be built on, so the times and ids already gathered
    // are dropped. *count is still 0, as only a full sets it.
    if (!found) {
        result = 0;
        begin = 0;
        if (cbt) {
            vallist_free(*cbt);
            *cbt = nullptr;
        }
    }
    if (start)
        *start = begin;
    return result;
}

}  // namespace

int64_t find_prior_backup(const char *client, const char *name, int level, int64_t time,
                          int tolerate_not_browsable, int64_t *start, int block_based, int *count)
{
    return prior_walk(client, name, level, time, tolerate_not_browsable, start, block_based, count,
                      nullptr);
}

int64_t find_prior_backup_start(const char *client, const char *name, int level, int64_t time,
                                int tolerate_not_browsable, int64_t *start)
{
    return find_prior_backup(client, name, level, time, tolerate_not_browsable, start, 0, nullptr);
}

int64_t find_prior_backup_time(const char *client, const char *name, int level, int64_t time,
                               int tolerate_not_browsable)
{
    return find_prior_backup(client, name, level, time, tolerate_not_browsable, nullptr, 0,
                             nullptr);
}

val *find_prior_vadp_cbt_id(const char *client, const char *name, int level, int64_t time,
                            int tolerate_not_browsable)
{
    val *cbt = nullptr;
    prior_walk(client, name, level, time, tolerate_not_browsable, nullptr, 2, nullptr, &cbt);
    return cbt;
}

int64_t find_prior_backup_bbb(const char *client, const char *name, int level, int64_t time,
                              int tolerate_not_browsable, int64_t *start, int block_based)
{
    return find_prior_backup(client, name, level, time, tolerate_not_browsable, start, block_based,
                             nullptr);
}

int64_t get_stime_lookup_idx(const char *client, const char *name, int level, int64_t time,
                             int tolerate_not_browsable, int index_mode, int64_t *start,
                             int64_t *low_out, int64_t *high_out, int block_based, int *count,
                             int is_ndmp)
{
    if (count)
        *count = 0;
    if (low_out)
        *low_out = 0;
    if (high_out)
        *high_out = 0;
    if (!client || !*client || !name || !*name)
        return 0;
    const bool fullvm = strcmp(name, "*FULL*") == 0;
    if (!index_mode && fullvm)
        return find_prior_backup(client, "FULLVM", level, time, tolerate_not_browsable, nullptr, 0,
                                 nullptr);
    if (!index_mode)
        return find_prior_backup(client, name, level, time, tolerate_not_browsable, start, 0,
                                 count);
    const int q = query_level(level);
    std::vector<char> matched(kNameBuf);
    ss_lst *list = query_ss_byname_any_encoding(1, client, fullvm ? "FULLVM" : name, 0, q, nullptr,
                                                matched.data(), matched.size());
    if (!list) {
        DPRINTF(2, "fetchss_name_attr for ss=%s,client=%s,query_level=%d,time=%lld returned NULL\n",
                name, client, q, static_cast<long long>(time));
        return 0;
    }
    // Holds pointers borrowed from list, which therefore is freed only after their last use. The
    // walk depends on newest first: result and high keep the first value they get, and the first
    // usable full ends the loop.
    std::vector<ss_t *> sorted;
    for (ss_lst *l = list; l; l = l->next)
        if (l->ss)
            sorted.push_back(l->ss);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ss_t *a, const ss_t *b) { return a->ss_time > b->ss_time; });
    int64_t result = 0, low = 0, high = 0, begin = 0;
    bool found = false, cover_found = false;
    for (ss_t *ss : sorted) {
        if (ss->ss_level < 0 || (ss->ss_flags & 0x10200) || !(ss->ss_flags & 0x4) ||
            qj_is_forever_timeoffset(ss->ss_retent))
            continue;
        if (first_value(ss, "*coverid")) {
            int64_t ct = 0;
            cover_found = cover_savetime(ss, &ct) != 0;
        }
        if (cover_found && (ss->ss_flags & 0x4000000))
            continue;
        const bool bbb = is(ss, "*BlockBasedBackup", "Yes");
        if (bbb && block_based == 0) {
            DPRINTF(7, "Found a block based save set, current backup requested is traditional "
                       "Corvane.\n");
            continue;
        }
        // A block-based save accepts a save set marked "No" but not one without the attribute.
        if (!bbb && block_based == 1) {
            if (!is(ss, "*BlockBasedBackup", "No")) {
                DPRINTF(1, "Looking for Block Based Saveset but found traditional save set, so "
                           "skip\n");
                continue;
            }
            DPRINTF(1, "Found a traditional save set with Block Based Saveset set to No.\n");
        }
        ss_t *cr = nullptr;
        if (ss->ss_flags & 0x800) {
            if (errinfo *e = get_first_cr_ss(ss, &cr)) {
                err_print(e);
                err_free(e);
                found = false;
                break;
            }
        }
        // low and the as-of time come from the substituted record when there is one, while high,
        // level and stream count come from the listed save set.
        const ss_t *basis = cr ? cr : ss;
        // The full closes the range and fills in whatever no newer save set supplied. For level 10
        // with a level 10 at 300 marked Enabled and a full at 100, neither substituted, the as-of
        // time is that of the one at 300, low is 100 and high 300; with the full alone both ends
        // are 100.
        if (ss->ss_level == 0) {
            low = basis->ss_time;
            if (result == 0)
                result = get_asof_time(basis, &begin);
            if (high == 0)
                high = ss->ss_time;
            found = true;
            if (count)
                *count = get_prior_mbs_num(ss);
        } else if (ss->ss_level <= level) {
            const bool enabled = is(ss, "*ss index lookup for renamed dir", "Enabled");
            DPRINTF(3, "get_stime_lookup_idx_v3: is_ndmp_bk = %d\n", is_ndmp);
            // For NDMP an unmarked save set can give the as-of time, but before the full only a
            // marked one sets high.
            if (enabled || is_ndmp) {
                if (result == 0)
                    result = get_asof_time(basis, &begin);
                if (enabled && high == 0)
                    high = ss->ss_time;
            }
        }
        ss_rec_free(cr);
        if (found || (low && high && result))
            break;
    }
    // Only the result is cleared. *start, *low and *high may hold partial values, such as a high
    // without a low when no full turned up, so callers have to check for a 0 return first.
    if (!found || !low || !high || high < low)
        result = 0;
    DPRINTF(2, "get_stime_lookup_idx: returning asof_time=%lld, lo_time=%lld, hi_time=%lld\n",
            static_cast<long long>(result), static_cast<long long>(low),
            static_cast<long long>(high));
    ss_lst_free_all(list);
    if (start)
        *start = begin;
    if (low_out)
        *low_out = low;
    if (high_out)
        *high_out = high;
    return result;
}

// With is_ndmp 0 a save set newer than the full contributes only when it is marked for renamed
// directories.
int64_t get_stime_lookup_idx_nocount(const char *client, const char *name, int level, int64_t time,
                                     int tolerate_not_browsable, int index_mode, int64_t *start,
                                     int64_t *low, int64_t *high, int block_based)
{
    return get_stime_lookup_idx(client, name, level, time, tolerate_not_browsable, index_mode,
                                start, low, high, block_based, nullptr, 0);
}

int64_t get_stime_lookup_idx_trad(const char *client, const char *name, int level, int64_t time,
                                  int tolerate_not_browsable, int index_mode, int64_t *start,
                                  int64_t *low, int64_t *high)
{
    return get_stime_lookup_idx_nocount(client, name, level, time, tolerate_not_browsable,
                                        index_mode, start, low, high, 0);
}
