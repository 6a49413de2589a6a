// The save sets of a consolidation from the media database's range query:
// the name's stored form, snapshots dropped, the latest usable full and the
// chain after it.
#include "qvr/mmdb/consolidation.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Finds the save sets stored under one client and name by asking the media database repeatedly,
// with another form of the name each time, until records come back or the forms run out. The
// records then lose their snapshots, a usable full must be among them, and pruning can cut the
// rest down to the chain above that full. A second entry point runs the same search unpruned,
// filters by backup mode and moves the surviving records into nodes the caller owns.
constexpr size_t kNameBuf = 12288;
constexpr uint32_t kSnapshot = 0x4000000;
constexpr uint32_t kFinished = 0x4;
constexpr uint32_t kIncomplete = 0x10000;

const char *text_or(const char *s, const char *alt)
{
    return s && *s ? s : alt;
}

// One range query; the result (status 2) or the error.
errinfo *range(const char *client, const char *name, int64_t start, int64_t end, ssr_rslt **result)
{
    *result = nullptr;
    mmdb_range r{start, end, 0};
    ssr_rslt *got = nullptr;
    errinfo *e = old_get_ss_range(client, name, nullptr, &r, 0, nullptr, nullptr, &got, 1, 0);
    if (e) {
        errinfo *out = msg_create(89845, 85000, "get_ss_range failed mdb error '%s'\n",
                                  ARGDESC_ERRSTR, text_or(e->text, ""));
        err_free(e);
        ssr_rslt_free(got);
        return out;
    }
    if (!got)
        return msg_create(89846, 85000, "get_ss_range failed mdb error.\n");
    // Only status 4 counts as a failure here; a result with an empty list passes through, and the
    // caller decides whether to try another name form.
    if (got->status == 4) {
        errinfo *out = msg_create(83598, 85000,
                                  "get_ss_range failed with error: %s; check server's status\n",
                                  ARGDESC_STRING, text_or(got->err.text, "?"));
        ssr_rslt_free(got);
        return out;
    }
    *result = got;
    return nullptr;
}

// Unlinks and frees the nodes for which drop says so.
template <typename F>
void drop_if(ss_lst **head, F drop)
{
    // at points to the link itself, so removing the head needs no special case. After a removal it
    // stays put, since *at is already the successor.
    for (ss_lst **at = head; *at;) {
        if (drop((*at)->ss)) {
            ss_lst *gone = *at;
            *at = gone->next;
            // Cut off first, so that ss_lst_free_all cannot run on into nodes still in the list.
            gone->next = nullptr;
            ss_lst_free_all(gone);
        } else {
            at = &(*at)->next;
        }
    }
}

// Snapshot save sets are not part of a chain.
bool ss_counts_for_consolidation(const ss_t *ss)
{
    return (ss->ss_flags & kSnapshot) == 0;
}

// Level 0 alone is not enough: flags 0x4 pass, while 0x0 and 0x10004 fail.
bool usable_full(const ss_t *ss)
{
    return ss->ss_level == 0 && (ss->ss_flags & kFinished) && !(ss->ss_flags & kIncomplete);
}

}  // namespace

void ssr_rslt_free(ssr_rslt *result)
{
    if (!result)
        return;
    XDR x{};
    x.x_op = XDR_FREE;
    // With XDR_FREE the routine releases what the result points to, not the struct itself, which
    // free takes afterwards.
    xdr_ssr_rslt(&x, result);
    free(result);
}

// Each pass of the loop tries one spelling of name and its converted forms; a pass without a hit
// edits name or widens the query. On error both *result and *matched are null.
errinfo *get_consolidation_savesets(const char *client, char *name, int64_t start, int64_t end,
                                    int prune, int any_case, int64_t *latest_full, char **matched,
                                    ssr_rslt **result)
{
    *result = nullptr;
    *matched = nullptr;
    char sep = '\0';
    bool all_names = false;
    ssr_rslt *got = nullptr;
    errinfo *err = nullptr;
    std::vector<char> m(kNameBuf), x(kNameBuf);
    for (;;) {
        const std::string n = name;
        if (qj_utf8s_to_mbs(m.data(), n.c_str(), kNameBuf, nullptr) != 0)
            snprintf(m.data(), kNameBuf, "%s", n.c_str());
        // A converted name of 12286 bytes still passes; 12287 is refused, since a filled buffer
        // may mean truncation.
        if (qj_mbs_to_mbts(x.data(), m.data(), kNameBuf, nullptr) != 0 ||
            strlen(x.data()) + 1 >= kNameBuf) {
            err = msg_create(89844, 55000, "Save set name %s is too long\n", ARGDESC_STRING,
                             n.c_str());
            break;
        }
        if ((err = range(client, all_names ? nullptr : n.c_str(), start, end, &got)))
            break;
        // The forms x and m are queried only when containsMBT accepts x. *matched may be set here
        // with an empty list; the retry or error path frees it.
        if (got->list || !containsMBT(x.data())) {
            *matched = xstrdup(n.c_str());
        } else if (!all_names) {
            // range overwrites got without freeing it, so the empty result has to go first.
            ssr_rslt_free(got);
            got = nullptr;
            if ((err = range(client, x.data(), start, end, &got)))
                break;
            if (got->list) {
                *matched = xstrdup(x.data());
            } else {
                ssr_rslt_free(got);
                got = nullptr;
                if ((err = range(client, m.data(), start, end, &got)))
                    break;
                if (got->list)
                    *matched = xstrdup(m.data());
            }
        }
        if (!got->list) {
            const size_t len = strlen(name);
            // If '/data/' finds nothing, the next pass asks for '/data'. If that fails too and
            // any_case is set, '/data/' is restored and the last pass queries without a name. sep
            // and all_names let each step happen only once, which ends the loop.
            if (!sep && !all_names && len > 0 && (name[len - 1] == '/' || name[len - 1] == '\\')) {
                sep = name[len - 1];
                name[len - 1] = '\0';
            } else if (any_case && !all_names) {
                all_names = true;
                if (sep) {
                    const size_t l = strlen(name);
                    name[l] = sep;
                    name[l + 1] = '\0';
                    sep = '\0';
                }
            } else {
                err = msg_create(87811, 81004,
                                 "There is no save set called '%s' for client '%s'.\n",
                                 ARGDESC_STRING, name, ARGDESC_STRING, client ? client : "");
                break;
            }
            ssr_rslt_free(got);
            got = nullptr;
            free(*matched);
            *matched = nullptr;
            continue;
        }
        // The unnamed query returns other names too, so they are filtered here ignoring case:
        // '/DATA/' is kept for '/data/'.
        if (all_names) {
            const std::string nn = name;
            const std::string mm = m.data();
            auto matches = [&](const ss_t *ss) {
                const char *s = ss->ss_name ? ss->ss_name : "";
                if (strncasecmp(s, nn.c_str(), kNameBuf) == 0 ||
                    strncasecmp(s, mm.c_str(), kNameBuf) == 0)
                    return true;
                return false;
            };
            drop_if(&got->list, [&](const ss_t *ss) { return !matches(ss); });
            if (got->list) {
                // The requested spelling gives way to that of the first survivor; later ones may
                // differ in case.
                free(*matched);
                *matched = xstrdup(got->list->ss->ss_name ? got->list->ss->ss_name : "");
            } else {
                err = msg_create(87811, 81004,
                                 "There is no save set called '%s' for client '%s'.\n",
                                 ARGDESC_STRING, name, ARGDESC_STRING, client ? client : "");
                break;
            }
        }
        break;
    }
    if (!err) {
        // Done before the search for a full, so a snapshot at level 0 cannot become the start of
        // the chain.
        drop_if(&got->list, [](const ss_t *ss) {
            DPRINTF(7, "saveset=%s:%s time=%lld level=%d flags=0x%x\n", text_or(ss->ss_host, "?"),
                    text_or(ss->ss_name, "?"), static_cast<long long>(ss->ss_time), ss->ss_level,
                    ss->ss_flags);
            return !ss_counts_for_consolidation(ss);
        });
        const ss_t *latest = nullptr;
        // The comparison is strict: of two fulls with equal times the first wins, and fulls no
        // later than the incoming *latest_full are ignored.
        for (const ss_lst *l = got->list; l; l = l->next)
            if (usable_full(l->ss) && l->ss->ss_time > *latest_full) {
                *latest_full = l->ss->ss_time;
                latest = l->ss;
            }
        if (!latest) {
            err = msg_create(87812, 81004,
                             "Unable to find latest full save set called '%s' for client '%s'.\n",
                             ARGDESC_STRING, name, ARGDESC_STRING, client ? client : "");
        } else if (prune) {
            const int64_t full_time = latest->ss_time;
            // With fulls at 100 and 300 and level 1 save sets at 200 and 400, only 300 and 400
            // remain.
            drop_if(&got->list, [&](const ss_t *ss) {
                return ss != latest && !(ss->ss_level > 0 && ss->ss_time > full_time);
            });
            if (got->list)
                DPRINTF(3, "Saveset %s:%s participating in consolidation:\n",
                        text_or(got->list->ss->ss_host, "?"), text_or(got->list->ss->ss_name, "?"));
            for (const ss_lst *l = got->list; l; l = l->next)
                DPRINTF(3, "\tss_time=%lld, ss_level=%d, ss_flags=0x%x\n",
                        static_cast<long long>(l->ss->ss_time), l->ss->ss_level, l->ss->ss_flags);
        }
    }
    // Reached on success and error alike. Both bytes written belonged to the caller's string
    // before the cut, so they fit.
    if (sep) {
        const size_t l = strlen(name);
        name[l] = sep;
        name[l + 1] = '\0';
    }
    if (err) {
        ssr_rslt_free(got);
        free(*matched);
        *matched = nullptr;
        return err;
    }
    *result = got;
    return nullptr;
}

errinfo *csc_get_savesets(const csc_input *in, int *count, ss_node **list, char **matched)
{
    *count = 0;
    *list = nullptr;
    *matched = nullptr;
    std::string name = in->name ? in->name : "";
    std::vector<char> buf(name.begin(), name.end());
    // The search edits the name in place, so it gets a writable copy, zero-terminated even when
    // the name is empty.
    buf.resize(name.size() + 2, '\0');
    int64_t latest = 0;
    ssr_rslt *got = nullptr;
    if (errinfo *e = get_consolidation_savesets(in->client, buf.data(), in->start_time, 0, 0,
                                                in->any_case, &latest, matched, &got)) {
        free(*matched);
        *matched = nullptr;
        return e;
    }
    if (!got) {
        free(*matched);
        *matched = nullptr;
        return msg_create(73914, 2, "No savesets found.\n");
    }
    ss_node **tail = list;
    for (ss_lst *l = got->list; l; l = l->next) {
        ss_t *ss = l->ss;
        if (!ss)
            continue;
        const attr *bb = attrlist_find(ss->ss_al, "*BlockBasedBackup");
        // Only a first value of exactly "Yes" counts as block based; a missing attribute does not.
        const bool block = bb && bb->values && strcmp(bb->values->text, "Yes") == 0;
        char id[QJUI_STRING_SIZE] = {};
        qjui_to_string(&ss->ss_ssid, id, 1);
        // A block_based value other than 0 or 1 skips neither kind.
        if (in->block_based == 0 && block) {
            DPRINTF(3,
                    "Incompatible saveset %s (%s:%s) with backup mode 'BlockBasedBackup' is "
                    "identified. Skipping the save set.\n",
                    id, text_or(ss->ss_host, "?"), text_or(ss->ss_name, "?"));
            continue;
        }
        if (in->block_based == 1 && !block) {
            DPRINTF(3,
                    "Incompatible saveset %s (%s:%s) with backup mode 'filesystem' is identified. "
                    "Skipping the save set.\n",
                    id, text_or(ss->ss_host, "?"), text_or(ss->ss_name, "?"));
            continue;
        }
        auto *node = static_cast<ss_node *>(xcalloc(1, sizeof(ss_node)));
        // The record moves to the node; clearing l->ss keeps ssr_rslt_free from releasing it too.
        node->ss = ss;
        l->ss = nullptr;
        *tail = node;
        tail = &node->next;
        ++*count;
    }
    // The skipped records go with the result. If all were skipped, the call still succeeds, with a
    // count of 0 and a null list.
    ssr_rslt_free(got);
    return nullptr;
}
