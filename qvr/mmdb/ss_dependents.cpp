// Marking the backups that depend on a save set with its flags, newest first,
// and the by-id and volume forms of it.
#include "qvr/mmdb/ss_dependents.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// Changes flags on requested save sets and on the later backups that build on them, writing the
// records back to the media database. The requested records are fetched by id and sorted; clearing
// the volume mark then takes a short path over just those records, while other requests look each
// save set up among all those of its host and name and follow the chain from there. Both the
// grouping by name and the chain walk rest on the sorting, because a dependent is searched for
// only in the nodes after its base. Index purge entries are gathered during the walk when the
// caller passes a list for them.
constexpr uint32_t kAlreadyMarked = 0x100;
constexpr uint32_t kVolumeMark = 0x1000;
constexpr int kIncremental = 10;

bool block_based(const ss_t *ss)
{
    const attr *a = attrlist_find(ss->ss_al, "*BlockBasedBackup");
    return a && a->values && strcmp(a->values->text, "Yes") == 0;
}

// True when every bit of set is present and no bit of clear is, that is, when an update would
// change nothing.
bool marked(const ss_t *ss, uint32_t set, uint32_t clear)
{
    return (ss->ss_flags & set) == set && !(ss->ss_flags & clear);
}

// The list's nodes sorted with less; the new head.
template <typename Less>
ss_lst *sorted(ss_lst *list, Less less)
{
    // Relinks the existing nodes without copying or freeing them, so the caller must go on with
    // the returned head in place of the old one.
    std::vector<ss_lst *> nodes;
    for (ss_lst *n = list; n; n = n->next)
        if (n->ss)
            nodes.push_back(n);
    // Nodes without a record go last, then are freed with the list.
    std::vector<ss_lst *> empty;
    for (ss_lst *n = list; n; n = n->next)
        if (!n->ss)
            empty.push_back(n);
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&](const ss_lst *a, const ss_lst *b) { return less(a->ss, b->ss); });
    nodes.insert(nodes.end(), empty.begin(), empty.end());
    // Writing the test as i + 1 keeps it false for an empty vector, where size() - 1 would wrap
    // around.
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
        nodes[i]->next = nodes[i + 1];
    if (nodes.empty())
        return list;
    nodes.back()->next = nullptr;
    return nodes.front();
}

void store(ss_t *ss)
{
    // A failed update is printed and dropped, so the caller carries on with the next save set.
    if (errinfo *e = update_ss(ss)) {
        err_print(e);
        err_free(e);
    }
}

}  // namespace

int ss_cmp_host_name_time(const ss_t *a, const ss_t *b)
{
    if (int c = strcmp(a->ss_host ? a->ss_host : "", b->ss_host ? b->ss_host : ""))
        return c;
    if (int c = strcmp(a->ss_name ? a->ss_name : "", b->ss_name ? b->ss_name : ""))
        return c;
    // Compared and not subtracted, since a 64-bit difference might not fit the int result.
    return a->ss_time < b->ss_time ? -1 : a->ss_time > b->ss_time ? 1 : 0;
}

// Returns 1 with *out set, or 0 when nothing depends on node. The list must be sorted by time with
// node's successors after it.
int next_dependent(const ss_lst *node, uint32_t set, const ss_lst **out, index_purgelist_t **purge)
{
    *out = nullptr;
    const ss_t *base = node->ss;
    const int level = base->ss_level;
    if (level < 0)
        return 0;
    const bool kind = block_based(base);
    for (const ss_lst *e = node->next; e; e = e->next) {
        const ss_t *ss = e->ss;
        // Backups of the other kind form a chain of their own; they are passed over and do not end
        // this one.
        if (!ss || ss->ss_level < 0 || block_based(ss) != kind)
            continue;
        if (ss->ss_level == 0)
            return 0;
        // An incremental is followed only by another incremental, while other levels need a higher
        // one. After level 5 a level 7 or 10 depends on it, but another 5 or a 3 ends the search.
        if (level == kIncremental ? ss->ss_level != kIncremental : ss->ss_level <= level)
            return 0;
        // A dependent that already carries kAlreadyMarked and a bit of set is stepped over, and
        // the search goes on behind it.
        if ((ss->ss_flags & kAlreadyMarked) && (ss->ss_flags & set))
            continue;
        *out = e;
        if (purge)
            index_purgelist(purge, ss->ss_host, ss->ss_time);
        return 1;
    }
    return 0;
}

void mark_dependents(const ss_lst *node, uint32_t set, uint32_t clear, index_purgelist_t **purge)
{
    // The chain as far as it is not marked yet; the recursion of a long
    // chain would grow the stack with every member.
    std::vector<const ss_lst *> chain;
    // A member that already has the wanted flags ends the walk, on the footing that whatever
    // depends on it was handled before.
    for (const ss_lst *at = node; at && !marked(at->ss, set, clear);) {
        chain.push_back(at);
        const ss_lst *dep = nullptr;
        if (!next_dependent(at, set, &dep, purge))
            break;
        at = dep;
    }
    // Works from the newest dependent back to the base. If a fetch or update fails, the older
    // members are still unmarked, so a later call can walk down the chain again instead of
    // stopping at its start.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // The flags are changed on a freshly fetched record and not on the copy in the list, which
        // keeps its old flags.
        ss_t *ss = fetchss_id(&(*it)->ss->ss_ssid, 1);
        if (!ss)
            return;
        if (!marked(ss, set, clear)) {
            char id[QJUI_STRING_SIZE] = {};
            qjui_to_string(&ss->ss_ssid, id, 1);
            DPRINTF(5, "%s:%d mark_dependents(): saveset %s is being updated.\n", __FILE__,
                    __LINE__, id);
            ss->ss_flags = (ss->ss_flags | set) & ~clear;
        }
        const bool ok = [&] {
            errinfo *e = update_ss(ss);
            if (e) {
                err_free(e);
                return false;
            }
            return true;
        }();
        ss_rec_free(ss);
        if (!ok)
            return;
    }
}

void mark_saveset_dependents(uint32_t count, const qjui_t *ids, const qjui_t *volume1,
                             const qjui_t *volume2, uint32_t set, uint32_t clear,
                             index_purgelist_t **purge)
{
    if (count == 0)
        return;
    ss_lst *records = fetchss_ids(count, ids, 1);
    records = sorted(records,
                     [](const ss_t *a, const ss_t *b) { return ss_cmp_host_name_time(a, b) < 0; });
    // Clearing the volume mark ends in this branch; dependents are not followed and purge is not
    // used.
    if (clear & kVolumeMark) {
        for (ss_lst *r = records; r; r = r->next) {
            ss_t *ss = r->ss;
            if (!ss)
                continue;
            // With volumes given, the mark sits on the clones, and the record is stored only when
            // a clone was found on each volume named.
            if (volume1) {
                ssclone_t *c1 = volid_clone_find(ss, volume1);
                if (!c1)
                    continue;
                c1->ssc_flag &= ~kVolumeMark;
                if (volume2) {
                    ssclone_t *c2 = volid_clone_find(ss, volume2);
                    if (!c2)
                        continue;
                    c2->ssc_flag &= ~kVolumeMark;
                }
                store(ss);
            } else if (ss->ss_flags & kVolumeMark) {
                ss->ss_flags = (ss->ss_flags | set) & ~clear;
                store(ss);
            }
        }
        ss_lst_free_all(records);
        return;
    }
    ss_lst *family = nullptr;
    const ss_t *previous = nullptr;
    for (ss_lst *r = records; r; r = r->next) {
        ss_t *ss = r->ss;
        if (!ss)
            continue;
        if (set & kVolumeMark) {
            // The save set as a whole has the mark already, so neither its clones nor its
            // dependents are visited again.
            if (ss->ss_flags & kVolumeMark)
                continue;
            ssclone_t *c1 = nullptr;
            if (volume1) {
                c1 = volid_clone_find(ss, volume1);
                if (!c1)
                    continue;
                // Remembers whether a clone gained the mark, so an unchanged record is not written
                // back.
                bool changed = !(c1->ssc_flag & kVolumeMark);
                c1->ssc_flag |= kVolumeMark;
                if (volume2) {
                    ssclone_t *c2 = volid_clone_find(ss, volume2);
                    if (!c2)
                        continue;
                    changed = changed || !(c2->ssc_flag & kVolumeMark);
                    c2->ssc_flag |= kVolumeMark;
                }
                if (changed) {
                    errinfo *e = update_ss(ss);
                    if (e) {
                        err_print(e);
                        err_free(e);
                        continue;
                    }
                }
            }
            // While another clone can still be recovered the save set remains usable, so its
            // dependents are left alone.
            if (other_recoverable_clones(ss, c1))
                continue;
        }
        // The family is fetched again only when host or name changes, which works because the
        // records are sorted by them. previous points into records, so that list has to live until
        // the loop ends.
        if (!previous ||
            strcmp(previous->ss_host ? previous->ss_host : "", ss->ss_host ? ss->ss_host : "") !=
                0 ||
            strcmp(previous->ss_name ? previous->ss_name : "", ss->ss_name ? ss->ss_name : "")) {
            ss_lst_free_all(family);
            // Every save set of the name: the dependents come after it.
            family = fetchss_name(1, ss->ss_host, ss->ss_name, 0, 0, 0);
            family = sorted(family,
                            [](const ss_t *a, const ss_t *b) { return a->ss_time < b->ss_time; });
        }
        previous = ss;
        // Finds the save set in its family by time. With 100, 200, 300 and a save set of 200 the
        // marking starts at the second node; for 250 the loop stops at 300 and marks nothing.
        for (const ss_lst *f = family; f; f = f->next) {
            if (!f->ss || f->ss->ss_time < ss->ss_time)
                continue;
            if (f->ss->ss_time == ss->ss_time)
                mark_dependents(f, set, clear, purge);
            break;
        }
    }
    ss_lst_free_all(family);
    ss_lst_free_all(records);
}

void mark_saveset_dependents_nopurge(uint32_t count, const qjui_t *ids, const qjui_t *volume1,
                                     const qjui_t *volume2, uint32_t set, uint32_t clear)
{
    // With a null purge list the walk marks the same save sets but gathers no index entries.
    mark_saveset_dependents(count, ids, volume1, volume2, set, clear, nullptr);
}
