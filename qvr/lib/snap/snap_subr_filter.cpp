// In-place filters over save-set record lists, and VSS snapshot set grouping.
#include "qvr/lib/snap/snap_subr_filter.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/snap/snap_subr_catalog.h"

namespace {

// Unlinks the passing nodes (pushed on the front of the result).
ss_lst *extract_ss_if(ss_lst **head, const std::function<bool(const ss_t *)> &test)
{
    ss_lst *out = nullptr;
    for (ss_lst **link = head; *link;) {
        ss_lst *n = *link;
        if (test(n->ss)) {
            *link = n->next;
            n->next = out;
            out = n;
        } else {
            link = &n->next;
        }
    }
    return out;
}

const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = ss ? attrlist_find(ss->ss_al, name) : nullptr;
    return a && a->values ? a->values->text : nullptr;
}

bool has_vss_vendor(const ss_t *ss)
{
    const attr *a = attrlist_find(ss->ss_al, "*SnapVendor");
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        if (strcasecmp(v->text, "vss") == 0)
            return true;
    return false;
}

}  // namespace

void vss_snapset_group_free(vss_snapset_group *groups)
{
    while (groups) {
        vss_snapset_group *next = groups->next;
        ss_lst_free_all(groups->group);
        free(groups);
        groups = next;
    }
}

ss_lst *filter_tqv_ss(ss_lst **head, int appid)
{
    ss_lst *gone = extract_ss_if(head, [appid](const ss_t *ss) {
        if (!ss || !is_snapset(ss) || !ss->ss_al)
            return false;
        const char *v = first_value(ss, "*appid");
        if (!v)
            return false;
        const long id = strtol(v, nullptr, 10);
        const bool match = id == appid || (appid == 1 && id == 73);
        const char *vendor = first_value(ss, "*SnapVendor");
        return !match || (vendor && strcmp(vendor, "vss") == 0);
    });
    ss_lst_free_all(gone);
    DPRINTF(5, "filtering snapsets with appid=%d from ss\n", appid);
    return *head;
}

vss_snapset_group *filter_vss_snapset(ss_lst **head)
{
    ss_lst_free_all(extract_ss_if(head, [](const ss_t *ss) {
        return ss && (ss->ss_flags & (0x20000u | 0x10000u)) != 0;
    }));
    ss_lst_free_all(extract_ss_if(head, [](const ss_t *ss) {
        return ss && is_snapset(ss) && ss->ss_al && !has_vss_vendor(ss);
    }));
    vss_snapset_group *result = nullptr, **tail = &result;
    while (*head) {
        ss_lst *first = *head;
        *head = first->next;
        first->next = nullptr;
        const char *id = first_value(first->ss, "*snapid");
        ss_lst *same = id ? extract_ss_if(head,
                                          [id](const ss_t *ss) {
                                              const char *v = first_value(ss, "*snapid");
                                              return ss && is_snapset(ss) && v &&
                                                     strcmp(v, id) == 0;
                                          })
                          : nullptr;
        first->next = same;
        // Later records of a name already kept are dropped; the kept ones
        // come out in reverse walk order.
        ss_lst *kept = nullptr;
        for (ss_lst *n = first; n;) {
            ss_lst *next = n->next;
            bool dup = false;
            for (ss_lst *k = kept; k && !dup; k = k->next)
                dup = n->ss && k->ss && n->ss->ss_name && k->ss->ss_name &&
                      strcmp(n->ss->ss_name, k->ss->ss_name) == 0;
            if (dup) {
                n->next = nullptr;
                ss_lst_free_all(n);
            } else {
                n->next = kept;
                kept = n;
            }
            n = next;
        }
        auto *g = static_cast<vss_snapset_group *>(calloc(1, sizeof(vss_snapset_group)));
        if (!g) {
            ss_lst_free_all(kept);
            continue;
        }
        g->group = kept;
        *tail = g;
        tail = &g->next;
    }
    return result;
}

ss_lst *filter_conventional_ss(ss_lst **head)
{
    return extract_ss_if(head, [](const ss_t *ss) {
        return ss && !is_snapset(ss) && !is_coverset(ss) && !is_rollover_saveset(ss);
    });
}

ss_lst *filter_conventional_ss_2(ss_lst **head)
{
    return extract_ss_if(head, [](const ss_t *ss) { return ss && !is_snapset(ss); });
}

ss_lst *filter_nonpitss_from_ssl(ss_lst **head)
{
    ss_lst *pits = extract_ss_if(head, [](const ss_t *ss) { return ss && is_pitss(ss); });
    ss_lst_free_all(*head);
    *head = pits;
    return pits;
}

ss_lst *filter_pitss_from_ssl(ss_lst **head)
{
    ss_lst_free_all(extract_ss_if(head, [](const ss_t *ss) { return ss && is_pitss(ss); }));
    return *head;
}

ss_lst *filter_ossrss_from_ssl(ss_lst **head)
{
    ss_lst_free_all(extract_ss_if(head, [](const ss_t *ss) {
        if (!ss) {
            msg_print(3897, 15022, MSG_STDERR, "ss passed is NULL.\n");
            return false;
        }
        const attr *a = attrlist_find(ss->ss_al, "*QVR_VSS_SAVESET_TYPE");
        if (!a)
            return false;
        const char *v = a->values ? a->values->text : "unknown";
        return strncasecmp(v, "QVR_VSS_SAVESET_OSSR_CRITICAL", 29) == 0 ||
               strncasecmp(v, "QVR_VSS_SAVESET_OSSR_METADATA", 29) == 0;
    }));
    return *head;
}
