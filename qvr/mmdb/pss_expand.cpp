// Dependent save sets of parallel-stream primaries put into a chain of the
// check criteria, each with the clone matching its primary's.
#include "qvr/mmdb/pss_expand.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// Walks the chain in the answer, fetches the dependents each primary lists by id, checks them and
// links them in behind that primary. The fetched records change owner from the query's list to new
// chain nodes, and each node gets the clone at the same position as its primary's. An error ends
// the walk, so the count, the check of order and length over the whole list, and the copy of the
// dependents attribute are reached only when every member went through.
constexpr int kMaxDependents = 31;
constexpr uint32_t kBadDependent = 0x11200;
constexpr uint32_t kBadClone = 0x31200;

const char *or_q(const char *s)
{
    return s && *s ? s : "?";
}

std::string id_text(const ss_t *ss)
{
    char buf[QJUI_STRING_SIZE] = {};
    qjui_to_string(&ss->ss_ssid, buf, 1);
    return buf;
}

// Null tells the caller that the save set is not an expandable primary; a list whose first value
// is empty counts as that too.
const val *dependents_of(const ss_t *ss)
{
    const attr *a = ss ? attrlist_find(ss->ss_al, "*mbs dependents") : nullptr;
    return a && a->values && a->values->text[0] ? a->values : nullptr;
}

// The same format serves the debug log and the message, so it must take exactly id, host and name
// as strings.
errinfo *named_error(int msgnum, const char *format, const ss_t *ss)
{
    const std::string id = id_text(ss);
    DPRINTF(7, format, id.c_str(), or_q(ss->ss_host), or_q(ss->ss_name));
    return msg_create(msgnum, 55000, format, ARGDESC_STRING, id.c_str(), ARGDESC_STRING,
                      or_q(ss->ss_host), ARGDESC_STRING, or_q(ss->ss_name));
}

}  // namespace

// Clones are paired by position. With primary clones 11, 12, 13 and cloneid 12, the dependent's
// second clone is the answer. Every failure to pair ends in 0 and not in an error.
int64_t find_matching_cloneid(const ss_t *primary, int64_t cloneid, const ss_t *dependent)
{
    DPRINTF(7, "find_matching_cloneid(): ENTER\n");
    int64_t found = 0;
    if (!primary || !dependent || cloneid < 0) {
        DPRINTF(7, "Bad input, using default.\n");
    } else if (cloneid == 0) {
        DPRINTF(7, "Default input, using default.\n");
    } else {
        DPRINTF(7, "Non-zero cloneid input ...\n");
        const uint32_t n = primary->ss_clones.ss_clones_len;
        // With different numbers of clones a position in one list says nothing about the other, so
        // no pairing is tried.
        if (n != dependent->ss_clones.ss_clones_len) {
            DPRINTF(7, "Mismatched clone counts, using default.\n");
        } else {
            uint32_t i = 0;
            while (i < n && primary->ss_clones.ss_clones_val[i].ssc_cloneid != cloneid)
                ++i;
            if (i == n) {
                DPRINTF(7, "No cid1 index match found, using default.\n");
            } else {
                DPRINTF(7, "Found cid1 index match.\n");
                const ssclone_t &c = dependent->ss_clones.ss_clones_val[i];
                // One of the bits in kBadClone is enough to reject the clone.
                if (c.ssc_flag & kBadClone)
                    DPRINTF(7, "Invalid cid2 match.\n");
                else
                    found = c.ssc_cloneid;
            }
        }
    }
    DPRINTF(7, "find_matching_cloneid(): EXIT cid2=%lld\n", static_cast<long long>(found));
    return found;
}

errinfo *expand_pss_ss(csc_output *out)
{
    DPRINTF(7, "expand_pss_ss(): ENTER\n");
    // An empty answer is not an error. Returning here also lets the last step read the first node
    // without testing it.
    if (!out || !out->valid_ss_list) {
        DPRINTF(7, "Null input saveset list.\n");
        return nullptr;
    }
    errinfo *err = nullptr;
    int added = 0;
    for (ss_node *node = out->valid_ss_list; node && !err; node = node->next) {
        const ss_t *p = node->ss;
        DPRINTF(7, "Processing %s:%s ssid=%s, ss_time=%lld, cloneid=%lld\n", or_q(p->ss_host),
                or_q(p->ss_name), id_text(p).c_str(), static_cast<long long>(p->ss_time),
                static_cast<long long>(node->cloneid));
        const val *deps = dependents_of(p);
        if (!deps) {
            DPRINTF(7, "<== Skipping non-PSS or PSS -M1 ss\n");
            // added is above 0 once a newer primary has been expanded, so a plain save set after
            // it makes the chain mixed. A chain without primaries passes through unchanged.
            if (added > 0) {
                DPRINTF(7, "Mixed PSS & non-PSS chain.\n");
                err = msg_create(103798, 55000, "Mixed PSS & non-PSS chain.\n");
            }
            continue;
        }
        DPRINTF(7, "Expanding PSS parent ss ...\n");
        std::vector<qjui_t> ids;
        for (const val *v = deps; v; v = v->next) {
            // Tested before the id is added: 31 dependents are accepted and the 32nd raises the
            // error.
            if (static_cast<int>(ids.size()) == kMaxDependents) {
                DPRINTF(7, "Excess number of dependents.\n");
                err = named_error(103799, "PSS saveset %s (%s:%s) Excess number of dependents.\n",
                                  p);
                break;
            }
            DPRINTF(7, "Read PSS dependent ssid = %s\n", v->text);
            qjui_t id{};
            string_to_qjui(v->text, &id, nullptr);
            ids.push_back(id);
        }
        if (err)
            break;
        const int k = static_cast<int>(ids.size());
        DPRINTF(7, "Current PSS parent # dependent ssid's = %d\n", k);
        added += k;
        ss_lst *fetched = fetchss_ids(static_cast<uint32_t>(k), ids.data(), 1);
        if (!fetched || !fetched->ss) {
            DPRINTF(7, "Bad mmdb query results.\n");
            err = named_error(103800, "PSS saveset %s (%s:%s) Bad mmdb query results.\n", p);
            ss_lst_free_all(fetched);
            break;
        }
        int count = 0;
        // All records are checked before a node is made, so a bad one leaves the chain behind this
        // primary as it was.
        for (const ss_lst *l = fetched; l && !err; l = l->next) {
            if (!l->ss)
                continue;
            ++count;
            if (l->ss->ss_flags & kBadDependent) {
                DPRINTF(7, "Invalid dependent save set records returned.\n");
                err = named_error(
                    103801, "PSS saveset %s (%s:%s) Invalid dependent save set record returned.\n",
                    l->ss);
            }
        }
        // Every listed id must come back as a record; 4 ids and 3 records is an error, since a
        // stream of the backup would be missing.
        if (!err && count != k) {
            DPRINTF(7, "Invalid number of dependent save set records returned.\n");
            err = named_error(
                103802,
                "PSS saveset %s (%s:%s) Invalid number of dependent saveset records returned.\n",
                p);
        }
        if (err) {
            ss_lst_free_all(fetched);
            break;
        }
        std::vector<ss_node *> made;
        for (ss_lst *l = fetched; l; l = l->next) {
            if (!l->ss)
                continue;
            auto *n = static_cast<ss_node *>(calloc(1, sizeof(ss_node)));
            if (!n) {
                // The nodes made so far have taken their records out of the fetched list, so both
                // have to be freed; nothing is linked into the chain yet.
                for (ss_node *m : made) {
                    ss_rec_free(m->ss);
                    free(m);
                }
                ss_lst_free_all(fetched);
                return err_set(1, 12);
            }
            n->ss = l->ss;
            // Clearing the pointer hands the record to the chain node; otherwise freeing the
            // fetched list would free it as well.
            l->ss = nullptr;
            n->cloneid = find_matching_cloneid(p, node->cloneid, n->ss);
            made.push_back(n);
        }
        ss_lst_free_all(fetched);
        std::stable_sort(made.begin(), made.end(), [](const ss_node *a, const ss_node *b) {
            return a->ss->ss_time > b->ss->ss_time;
        });
        // The rest of the chain is kept aside before node->next is overwritten, then hung behind
        // the last dependent.
        ss_node *after = node->next;
        ss_node *at = node;
        for (ss_node *m : made) {
            at->next = m;
            at = m;
        }
        at->next = after;
        // The loop's own step now lands on the next original member. Without this the inserted
        // dependents would be visited as members, and one without a dependents list would trip the
        // mixed-chain error.
        node = at;
    }
    if (!err) {
        out->valid_ss_cnt += added;
        const char *which = added ? "Expanded" : "Unexpanded";
        DPRINTF(7, "%s csc_output valid_ss_list start >>>\n", which);
        // Save times must fall strictly from node to node: 300, 200, 200 fails at the third. So a
        // dependent has to be older than its primary and newer than the member that follows.
        int64_t previous = INT_MAX;
        int nodes = 0;
        for (const ss_node *n = out->valid_ss_list; n; n = n->next) {
            ++nodes;
            DPRINTF(7, "\t\tss->ss_host = %s\n", or_q(n->ss->ss_host));
            DPRINTF(7, "\t\tss->ss_name = %s\n", or_q(n->ss->ss_name));
            DPRINTF(7, "\t\tss->ss_ssid = %s\n", id_text(n->ss).c_str());
            DPRINTF(7, "\t\tss->ss_time = %lld, ss_level = %d, ss_flags = 0x%x\n",
                    static_cast<long long>(n->ss->ss_time), n->ss->ss_level, n->ss->ss_flags);
            // Keeps the first order error but goes on, so that the whole list reaches the debug
            // log.
            if (!err && n->ss->ss_time >= previous) {
                DPRINTF(7, "Bad csc_output saveset_list order.\n");
                err = msg_create(103803, 55000, "Bad csc_output saveset_list order.\n");
            }
            previous = n->ss->ss_time;
        }
        DPRINTF(7, "csc_output valid_ss_cnt = %d\n", out->valid_ss_cnt);
        // Compares the nodes really linked with the caller's count plus the dependents added; 2
        // primaries with 3 dependents each must give 8.
        if (!err && nodes != out->valid_ss_cnt) {
            DPRINTF(7, "Bad expanded csc_output saveset_list count.\n");
            err = msg_create(103804, 55000, "Bad expanded csc_output saveset_list count.\n");
        }
        DPRINTF(7, "<<< %s csc_output valid_ss_list end\n", which);
    }
    if (!err) {
        if (const val *deps = dependents_of(out->valid_ss_list->ss))
            attrlist_setlist(&out->attrs, "*mbs dependents", deps);
    }
    DPRINTF(7, "expand_pss_ss(): EXIT err=%s\n", err ? "ERROR" : "null");
    return err;
}
