// The parent and child save sets of an NDMP multistream backup.
#include "qvr/lib/sessions/mmdb/mmdb_ndmp.h"

#include <cstdlib>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/sessions/mmdb/mmdb_crss.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"

namespace {

constexpr const char *kMsId = "*multistream_id";

const char *text(const char *s)
{
    return s ? s : "";
}

long number(const ss_t *ss, const char *name)
{
    const char *v = attrlist_getvalue(ss->ss_al, name);
    return v ? std::strtol(v, nullptr, 10) : 0;
}

}  // namespace

errinfo *get_ndmp_ms_children_ss_set(const ss_t *parent, int *is_multi, ss_lst **children)
{
    if (!parent || !is_multi || !children)
        return msg_create(204831, 85002,
                          "Invalid parameter when retrieving NDMP multistream savesets.");
    *is_multi = 0;
    *children = nullptr;
    char id[QJUI_STRING_SIZE];
    qjui_to_string(&parent->ss_ssid, id, 0);
    if (!is_ndmp_ms_parent_ss(parent))
        return msg_create(204832, 85002,
                          "save set %s (%s:%s) is not a parent save set of an NDMP multistream "
                          "backup.",
                          ARGDESC_STRING, id, ARGDESC_STRING, text(parent->ss_host), ARGDESC_STRING,
                          text(parent->ss_name));
    const char *msid = attrlist_getvalue(parent->ss_al, kMsId);
    if (!msid || !*msid)
        return msg_create(204833, 85002, "Attribute '%s' in the NDMP save-set '%s' is undefined.",
                          ARGDESC_STRING, text(do_lookup_i18n_rname(kMsId)), ARGDESC_STRING, id);
    ss_lst *set = nullptr;
    errinfo *err = get_multistreaming_set(parent->ss_host, msid, parent->ss_name, 0, &set);
    if (err || !set) {
        ss_lst_free_all(set);
        return msg_create(204834, 85002,
                          "Could not get the list of child savesets for NDMP saveset '%s' with "
                          "multistream id '%s' for %s:%s.\n",
                          ARGDESC_STRING, id, ARGDESC_STRING, msid, ARGDESC_STRING,
                          text(parent->ss_host), ARGDESC_STRING, text(parent->ss_name));
    }
    ss_lst **link = &set;
    while (*link) {
        ss_lst *n = *link;
        if (n->ss && qjui_cmp(&n->ss->ss_ssid, &parent->ss_ssid) == 0) {
            *link = n->next;
            n->next = nullptr;
            ss_lst_free_all(n);
        } else {
            link = &n->next;
        }
    }
    *children = set;
    *is_multi = number(parent, "MULTI_STREAM_HINT") > 1 ||
                number(parent, "MULTI_STREAM_INSTANCE") > 1;
    return nullptr;
}

ss_t *get_ndmp_ms_parent_saveset(const ss_t *ss, int *is_multi)
{
    int dummy = 0;
    int *multi = is_multi ? is_multi : &dummy;
    *multi = 0;
    if (!is_ndmp_ms_backup(ss))
        return nullptr;
    if (is_ndmp_ms_parent_ss(ss)) {
        *multi = 1;
        return const_cast<ss_t *>(ss);
    }
    const char *msid = attrlist_getvalue(ss->ss_al, kMsId);
    if (!msid || !*msid)
        return nullptr;
    ss_lst *set = nullptr;
    errinfo *err = get_multistreaming_set(ss->ss_host, msid, ss->ss_name, 0, &set);
    if (err) {
        ss_lst_free_all(set);
        return nullptr;
    }
    ss_t *found = nullptr;
    for (ss_lst *n = set; n; n = n->next)
        if (n->ss && is_ndmp_ms_parent_ss(n->ss)) {
            found = n->ss;
            n->ss = nullptr;
            break;
        }
    ss_lst_free_all(set);
    *multi = found ? 1 : 0;
    return found;
}
