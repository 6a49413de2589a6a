// Required volumes of the marked entries: requirements from the tree, the
// server's volumes call or the per-entry versions fallback, the shell's list.
#include "qvr/browser/retrieval/required_volumes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/text/qjdateexpr.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/savestream/snapattr.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Size of the block format_volume_list allocates, terminator included.
constexpr size_t Text_size = 12288;

// A strdup that hands a null through, so an absent text or location stays absent in the node.
char *dup(const char *s)
{
    return s ? strdup(s) : nullptr;
}

// Frees one node with the three strings it owns. It does not follow next, so a caller walking a
// list has to read that pointer first.
void free_node(volinfo *v)
{
    std::free(v->text);
    std::free(v->name);
    std::free(v->location);
    std::free(v);
}

// Widens the node of the same save time (and text, when a name is given), or
// inserts a new one after the nodes whose keys are not greater. False when
// memory runs out.
bool volinfo_add(volinfo **list, int64_t savetime, uint64_t low, uint64_t high, const char *name,
                 uint32_t status)
{
    // A null name matches on the save time alone, so a list built from the tree holds one node per
    // save time. With a name the text has to match too, and two volumes of one save set keep
    // separate nodes.
    for (volinfo *v = *list; v; v = v->next) {
        if (v->savetime != savetime || (name && (!v->text || std::strcmp(v->text, name) != 0)))
            continue;
        // The node becomes a single span over both ranges, gap included: 10 to 20 and 40 to 50
        // turn into 10 to 50. The status bits are merged, not replaced.
        v->low = low < v->low ? low : v->low;
        v->high = high > v->high ? high : v->high;
        v->status |= status;
        return true;
    }
    // The zeroed memory matters: volinfo_set frees the strings a node already has, and in a new
    // node those have to be null.
    auto *n = static_cast<volinfo *>(std::calloc(1, sizeof(volinfo)));
    if (!n)
        return false;
    volinfo_set(n, name, savetime, low, high, status);
    // link is the address of the pointer to change, so an insertion at the head needs no case of
    // its own.
    volinfo **link = list;
    while (*link &&
           ((*link)->savetime < savetime || ((*link)->savetime == savetime && (*link)->low <= low)))
        link = &(*link)->next;
    n->next = *link;
    *link = n;
    return true;
}

// The entry's own records as a range whose end is excluded: record id 100 with size 20 gives 100
// to 120. The status is 0 because nothing has been asked of the server yet.
bool add_own_range(volinfo **list, const browse_entry *ep)
{
    return volinfo_add(list, ep->e_savetime, ep->e_recid, ep->e_recid + ep->e_recsize, nullptr, 0);
}

// A prefix test that answers false for a null s, so a missing parent name can be passed in
// directly.
bool begins(const char *s, const char *prefix)
{
    return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The first value of a save set's attribute, or null when the record, the attribute or its values
// are missing. The text belongs to the record and has to be used before ss_rec_free.
const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = ss ? attrlist_find(ss->ss_al, name) : nullptr;
    return a && a->values ? a->values->text : nullptr;
}

// A whole save set from its start.
void add_saveset(volinfo **list, const ss_t *ss)
{
    volinfo_add(list, static_cast<int64_t>(ss->ss_time), 0, ss->ss_size, nullptr, 0);
}

// The metadata save set of the snapshot session a record names, when it names one.
void add_session_metadata(volinfo **list, const ss_t *ss, const char *server, const char *client)
{
    const char *session = first_value(ss, "*snap_sessionid");
    if (!session)
        return;
    if (ss_t *meta = fetch_metadata_given_snapsession(server, client, session)) {
        add_saveset(list, meta);
        ss_rec_free(meta);
    }
}

// The snapshot save sets of a list of time texts, each with its session's metadata
// save set; a time without a snapshot save set may still name a session through its
// snapshot record.
void snapshot_volume_ranges(const val *times, volinfo **list)
{
    const char *server = qvr_get_server();
    const char *client = qvr_get_clientname();
    for (const val *v = times; v; v = v->next) {
        // The attributes hold times as text, while both lookups below go by a numeric save time.
        const int64_t t = qvr_getdate(v->text);
        if (ss_t *ss = fetchss_given_time(server, client, t, 0)) {
            add_saveset(list, ss);
            add_session_metadata(list, ss, server, client);
            ss_rec_free(ss);
        } else if (ss_t *pit = fetchpit_given_time(server, client, t, 0)) {
            add_session_metadata(list, pit, server, client);
            ss_rec_free(pit);
        }
    }
}

// The save sets a disaster-recovery set is covered by, from its system-state
// properties: each critical volume names one by its save-set id (its first text).
void build_ossr_vollist(const browse_entry *ep, volinfo **list)
{
    const OSSR_opaque_props *props = get_ossr_props(ep);
    if (!props) {
        msg_print(82358, 0, MSG_STDERR, "Call to function get_ossr_props() failed.");
        return;
    }
    for (const critical_volume_list *n = props->vols; n; n = n->next) {
        const char *text = n->vol ? n->vol->str[0] : nullptr;
        // A volume without an id ends the walk. The save sets added before it stay in the list.
        if (!text || !*text) {
            msg_print(82359, 0, MSG_STDERR,
                      "Failed to get required Corvane volumes info in build_ossr_vollist().");
            return;
        }
        // A text that does not parse as an id skips the lookup and is reported in the same way as
        // an id with no save set.
        qjui_t id{};
        ss_t *ss = string_to_qjui(text, &id, nullptr) >= 0 ? fetchss_id(&id, FALSE) : nullptr;
        if (!ss) {
            msg_print(82360, 0, MSG_STDERR, "Failed to get save set for ssid %s.", ARGDESC_STRING,
                      text);
            return;
        }
        add_saveset(list, ss);
        ss_rec_free(ss);
    }
}

// The snapshot times a version's VSS attributes carry: the list after the head,
// for versions 4 and 5 after their second name.
const val *vss_times(const uca *u)
{
    // Each pointer on the way is tested before it is followed. The null returned for attributes
    // without VSS data acts as an empty list in snapshot_volume_ranges.
    if (!u || !uca_is_vssextattr(u) || !u->u.nt.nt_ext.v.pair)
        return nullptr;
    const void *props = u->u.nt.nt_ext.v.pair->props;
    if (!props)
        return nullptr;
    // The first version has an attribute type and a struct of its own; the others share vssextattr
    // and are told apart by vssexttype.
    if (u->u.nt.nt_ext.ntexttype == NTEXT_VSS1)
        return static_cast<const VSS_ext_attr_v1 *>(props)->vals;
    const auto *x = static_cast<const vssextattr *>(props);
    switch (x->vssexttype) {
    case VSSEXT_V2:
        return x->u.v2 ? x->u.v2->vals : nullptr;
    case VSSEXT_V3:
        return x->u.v3 ? x->u.v3->vals : nullptr;
    case VSSEXT_V4:
        return x->u.v4 ? x->u.v4->vals : nullptr;
    case VSSEXT_V5:
        return x->u.v5 ? x->u.v5->v4.vals : nullptr;
    default:
        return nullptr;
    }
}

// An incremental snapshot backup needs the snapshots of every older version: walks
// back through the entry's versions, a hundred at a time.
void older_snapshot_ranges(const browse_entry *ep, volinfo **list)
{
    const char *p = entrypath(ep);
    char ipath[RECOVER_PATH_MAX];
    if (!p || !indexbr_to_index_path(p, ipath, sizeof ipath))
        return;
    int64_t when = static_cast<int64_t>(ep->e_savetime);
    for (;;) {
        mversions_reply r{};
        errinfo *e = qvr_versions(ipath, when, 100, &r);
        const uint32_t n = r.mr_vers.vers_len;
        // Code 15022 together with an empty reply is the ordinary end of the walk, so it prints
        // nothing. Another error, or an empty reply without this code, is reported.
        const bool none_older = e && e->code == 15022 && n == 0;
        if (!none_older && (e || n == 0 || !r.mr_vers.vers_val))
            msg_print(71752, 0, MSG_STDERR, "can't get volume info for `%s'\n", ARGDESC_STRING,
                      ipath);
        err_free(e);
        // Ends up as the save time of the last version in the reply that has a record. It starts
        // at when, so a reply without records still moves the next query back by one.
        int64_t last = when;
        for (uint32_t i = 0; !none_older && r.mr_vers.vers_val && i < n; ++i) {
            const saverec *sr = r.mr_vers.vers_val[i].mv_entry;
            if (!sr)
                continue;
            if (uca *u = uca_alloc()) {
                if (ca_get_func(sr, u))
                    snapshot_volume_ranges(vss_times(u), list);
                uca_free(u);
            }
            last = sr->sr_savetime;
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mversions_reply), &r);
        // Each query asks from before the oldest version seen: a server that does not
        // move back ends the walk.
        if (none_older || n == 0 || last - 1 >= when)
            return;
        when = last - 1;
    }
}

// Windows entries: a disaster-recovery set adds its covering save sets; an entry with
// VSS properties needs its snapshots (and, when incremental, those of its older
// versions) instead of its own range; a file under a registry, repair-disk or special
// save set is read from the save set's start.
bool nt_volume_ranges(browse_entry *ep, volinfo **list)
{
    // There is no return after this step: the entry goes on to the VSS test and, without VSS
    // properties, also adds its own range.
    if (ep->e_name && std::strncmp(ep->e_name, "DISASTER_RECOVERY", 17) == 0)
        build_ossr_vollist(ep, list);
    if (const VSS_opaque_props *vss = get_vss_props(ep)) {
        snapshot_volume_ranges(vss->v4.vals, list);
        if (vss->v4.level && strcasecmp(vss->v4.level, "incr") == 0)
            older_snapshot_ranges(ep, list);
        return true;
    }
    // The kind of save set is recognised by the parent's name, so an entry without a parent keeps
    // its record id.
    const char *parent = ep->e_parent ? ep->e_parent->e_name : nullptr;
    if (begins(parent, "REGISTRY:") || begins(parent, "REPAIRDISK:") ||
        (parent && (is_ow_saveset(parent) || is_sow_saveset(parent))))
        ep->e_recid = 0;
    return add_own_range(list, ep);
}

// SQL Server: the backup and the chain behind it down to its full backup.
bool sql_volume_ranges(browse_entry *ep, volinfo **list)
{
    const app_entry_data *d = entry_appdata(ep);
    const MSSQL_Opaque *o = d ? d->mssql : nullptr;
    // u.db is read only for types 2 to 4; for another type the union is left alone and db stays
    // null.
    const MSSQL_Opaque_db *db = o && o->type >= 2 && o->type <= 4 ? o->u.db : nullptr;
    // Without backup data only the entry named "/" counts as a success that needs nothing. Another
    // entry fails the whole batched query, and required_volumes then turns to the per-entry one.
    if (!db)
        return ep->e_name && std::strcmp(ep->e_name, "/") == 0;
    const int64_t backup = db->stamp;
    const MSSQL_Opaque_item2 *el = db->items2;
    // Finds the chosen backup by its stamp. If the stamp is not in the list, el ends as null, the
    // loop below does not run and the result is false.
    while (el && el->value != backup)
        el = el->next;
    while (el) {
        // A link of the chain is a save set of its own, so the item's value serves as the save
        // time, combined with this entry's record range.
        if (!volinfo_add(list, el->value, ep->e_recid, ep->e_recid + ep->e_recsize, nullptr, 0))
            return false;
        if (el->name && std::strcmp(el->name, "full") == 0)
            return true;
        // Items not older than the chosen backup are passed over. With backup 300 and the items
        // 300, 400, 200 and 100 "full", the ranges added are 300, 200 and 100. The comparison
        // stays with the chosen backup, not with the item added last.
        el = el->next;
        while (el && el->value >= backup)
            el = el->next;
    }
    // The items ran out before a full backup was reached, so the requirements are incomplete and
    // must not be taken for an answer.
    return false;
}

// Goes through the subtree, children first, and gathers the requirements of its marked entries in
// *list. The first failure stops the walk, and what was gathered until then stays in *list for the
// caller to free.
bool collect_volume_ranges(browse_entry *ep, volinfo **list)
{
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        if (!collect_volume_ranges(c, list))
            return false;
    if (!(ep->e_flags & E_MARKED) || (ep->e_flags & E_PLACEHOLDER))
        return true;
    // For a hard link the save time and record range of its target are what count, whether or not
    // the target is marked itself. A symbolic link goes on with its own entry.
    if (ep->e_link && (ep->e_type & 0xff) != ET_SYMLINK) {
        ep = find_hardlink_target(ep);
        if (!ep)
            return false;
    }
    switch (ep->e_namespace) {
    case NS_NT:
        return nt_volume_ranges(ep, list);
    case NS_MSSQL:
        return sql_volume_ranges(ep, list);
    case NS_MSEXCH:
        // The new id and size stay in the entry, so volumes_of_entry works with the same range if
        // the batched query fails later.
        ep->e_recid = 0;
        ep->e_recsize = static_cast<uint64_t>(ep->e_size);
        return volinfo_add(list, ep->e_savetime, 0, static_cast<uint64_t>(ep->e_size), nullptr, 0);
    default:
        return add_own_range(list, ep);
    }
}

// The names of a disposition's text, split at ", ".
std::vector<std::string> names_of(const char *text)
{
    // The result has at least one element, which is why callers may read index 0: "A, B" gives "A"
    // and "B", while a null or empty text gives one empty name.
    std::vector<std::string> out;
    std::string t = text ? text : "";
    for (size_t at = 0;;) {
        size_t comma = t.find(", ", at);
        out.push_back(t.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            return out;
        at = comma + 2;
    }
}

// The server's answer fills the requirements in list order; a text of
// several names makes one node per name, right after the first.
void take_dispositions(volinfo *list, const disposition *d, uint32_t *status)
{
    volinfo *v = list;
    for (uint32_t i = 0; v; ++i) {
        // d is read without a bound of its own; the caller has already made sure that there is
        // exactly one disposition for each node.
        const uint32_t st = static_cast<uint32_t>(d[i].d_code);
        *status |= st;
        // Remembered before nodes are inserted, so the added ones are passed over and i stays in
        // step with the requirements that were sent.
        volinfo *after = v->next;
        const std::vector<std::string> names = names_of(d[i].d_name);
        volinfo_set(v, names[0].c_str(), v->savetime, v->low, v->high, st);
        volinfo *last = v;
        // With "V1, V2" the node itself becomes V1, and V2 follows in a new node with the same
        // save time, range and status.
        for (size_t k = 1; k < names.size(); ++k) {
            auto *n = static_cast<volinfo *>(std::calloc(1, sizeof(volinfo)));
            if (!n)
                break;
            volinfo_set(n, names[k].c_str(), v->savetime, v->low, v->high, st);
            n->next = last->next;
            last->next = n;
            last = n;
        }
        v = after;
    }
}

// The batched query: every requirement in one volumes call.
bool query_required_volumes(browse_entry *ep, volinfo **out, uint32_t *status, ss_lst **sslist)
{
    *out = nullptr;
    const int supported = qvr_volumes_supported();
    volinfo *list = nullptr;
    if (!collect_volume_ranges(ep, &list)) {
        free_volinfo_list(&list);
        return false;
    }
    // Nothing is marked below ep. That is a success with an empty list, and *status keeps the
    // caller's value.
    if (!list)
        return true;
    uint32_t n = 0;
    for (const volinfo *v = list; v; v = v->next)
        ++n;
    *status = 0;
    // Taken from ep alone, the entry the walk started at, and sent with each request; 0 unless ep
    // has E_FULLPATH and a group.
    const uint64_t clone = (ep->e_flags & E_FULLPATH) && ep->e_group ? ep->e_group : 0;
    volumes_reply reply{};
    bool answered = false;
    if (supported && get_qvr_t_varp()->volumes_proc != QVRPROC_VOLUMES32) {
        std::vector<ssreq> req;
        // The end of a range is excluded, so the difference is the count the request needs: 100 to
        // 120 is sent as start 100 and size 20.
        for (const volinfo *v = list; v; v = v->next)
            req.push_back({v->savetime, v->low, v->high - v->low, clone});
        ssreqa a{n, req.data()};
        if (errinfo *e = qvr_volumes(&a, &reply)) {
            if (qj_debug_on(1)) {
                msg_print(16282, 0, MSG_STDERR, "not using QVR_VOLUMES due to error: ");
                err_print(e);
            }
            err_free(e);
        } else {
            answered = true;
            if (sslist) {
                // Looks for the end first, so the records are appended to whatever list the caller
                // passed in.
                ss_lst **tail = sslist;
                while (*tail)
                    tail = &(*tail)->next;
                for (const ssreq &r : req)
                    if (ss_t *ss = fetchss_time(qvr_get_clientname(), r.sq_savetime, FALSE)) {
                        auto *node = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
                        if (!node) {
                            // Without a list node nobody would own the record, so it is released
                            // here. The nodes linked so far stay with the caller.
                            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
                            std::free(ss);
                            break;
                        }
                        node->ss = ss;
                        *tail = node;
                        tail = &node->next;
                    }
            }
        }
    } else if (supported) {
        std::vector<ssreq32> req;
        for (const volinfo *v = list; v; v = v->next)
            req.push_back({static_cast<time_t>(v->savetime), static_cast<unsigned long>(v->low),
                           static_cast<unsigned long>(v->high - v->low),
                           static_cast<unsigned long>(clone)});
        ssreqa32 a{n, req.data()};
        if (errinfo *e = qvr_volumes32(&a, &reply)) {
            if (qj_debug_on(1)) {
                msg_print(16283, 0, MSG_STDERR, "not using qvr_volumes32 due to error: ");
                err_print(e);
            }
            err_free(e);
        } else {
            answered = true;
        }
    }
    // A call without an answer counts as zero dispositions. Answers are matched to nodes by
    // position alone, so a reply with another count cannot be used, and the failure leads to the
    // per-entry query.
    const uint32_t got = answered ? reply.vr_disps.disp_len : 0;
    const bool ok = answered && got == n;
    if (ok)
        take_dispositions(list, reply.vr_disps.disp_val, status);
    else
        DPRINTF(1, "expected %u volumes entries and got %u\n", n, got);
    if (answered)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &reply);
    if (!ok) {
        free_volinfo_list(&list);
        return false;
    }
    *out = list;
    return true;
}

// One marked entry through the versions query; its status bits.
uint32_t volumes_of_entry(browse_entry *ep, volinfo **list)
{
    std::string path;
    const char *shown = entrypath(ep);
    // The path of the entry as it was marked, kept for the error message; target may become
    // another entry below.
    const std::string entry_path = shown ? shown : (ep->e_name ? ep->e_name : "");
    browse_entry *target = ep;
    bool missing = false;
    if (ep->e_link && (ep->e_type & 0xff) != ET_SYMLINK) {
        target = find_hardlink_target(ep);
        missing = !target;
    }
    // Looking a path up by name and file id needs the save-record lookup by
    // name, which this program does not have: such an entry reports an error.
    if (!missing && (target->e_flags & E_BYFILEID))
        missing = true;
    if (!missing) {
        // A node that already covers the target's records saves a query. Returning 0 loses
        // nothing, because the call that added the node has already returned its status bits.
        for (const volinfo *v = *list; v; v = v->next)
            if (v->savetime == target->e_savetime && v->low <= target->e_recid &&
                v->high >= target->e_recid + target->e_recsize)
                return 0;
        const char *p = entrypath(target);
        path = p ? p : "";
        const char sep = qvr_dirsep_from_namespace(static_cast<int>(target->e_namespace));
        path += sep;
        if (entry_isdir(target) && entry_ishidden(target))
            path += sep;
    }
    mversions_reply r{};
    // Asks for a single version at the entry's save time. The reply may hold a different one, so
    // it counts only when its save time is equal.
    errinfo *e = missing ? nullptr : qvr_versions(path.c_str(), target->e_savetime, 1, &r);
    const bool found = !missing && !e && r.mr_vers.vers_len > 0 && r.mr_vers.vers_val[0].mv_entry &&
                       r.mr_vers.vers_val[0].mv_entry->sr_savetime == target->e_savetime;
    err_free(e);
    // Stays the result unless the version is found.
    uint32_t result = VOL_ERROR;
    if (!found) {
        msg_print(71752, 0, MSG_STDERR, "can't get volume info for `%s'\n", ARGDESC_STRING,
                  entry_path.c_str());
    } else {
        const mverlist &v = r.mr_vers.vers_val[0];
        result = static_cast<uint32_t>(v.mv_disp.d_code);
        const saverec *sr = v.mv_entry;
        // Every volume name gets the record's range and the same status. A name already listed for
        // this save time has its node widened instead.
        for (const std::string &name : names_of(v.mv_disp.d_name))
            if (!volinfo_add(list, sr->sr_savetime, sr->sr_id, sr->sr_id + sr->sr_size,
                             name.c_str(), result))
                result |= VOL_ERROR;
        // A zero status would later be shown as near-line by format_volume_list, so a disposition
        // without bits is passed on as an error.
        if (result == 0)
            result = VOL_ERROR;
    }
    if (!missing)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mversions_reply), &r);
    return result;
}

// The per-entry query over the subtree: the entry, then its descendants.
uint32_t volumes_by_versions(browse_entry *ep, volinfo **list)
{
    // The bits of the whole subtree are ORed together, so an entry that fails shows up in the
    // result without ending the walk.
    uint32_t status = 0;
    if ((ep->e_flags & E_MARKED) && !(ep->e_flags & E_PLACEHOLDER))
        status |= volumes_of_entry(ep, list);
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        status |= volumes_by_versions(c, list);
    return status;
}

// Batched, else per entry.
volinfo *required_volumes(browse_entry *root, uint32_t *status)
{
    volinfo *list = nullptr;
    uint32_t bits = 0;
    // A failed batched query has freed its own list, so the fallback starts from an empty one and
    // its bits replace the earlier ones.
    if (!query_required_volumes(root, &list, &bits, nullptr)) {
        list = nullptr;
        bits = volumes_by_versions(root, &list);
    }
    *status |= bits;
    return list;
}

// Covers ep, the siblings after it and their subtrees; a null ep is an empty walk, which ends the
// recursion. Entries are chosen by save time alone, regardless of the record range the volume was
// needed for.
void unmark_saveset(browse_entry *ep, int64_t savetime)
{
    for (; ep; ep = ep->e_next) {
        if ((ep->e_flags & E_MARKED) && static_cast<int64_t>(ep->e_savetime) == savetime) {
            ep->e_flags &= ~E_MARKED;
            msg_print(66917, 0, MSG_STDERR, "Unmarking:%s\n", ARGDESC_STRING,
                      ep->e_name ? ep->e_name : "");
        }
        unmark_saveset(ep->e_child, savetime);
    }
}

}  // namespace

void volinfo_set(volinfo *v, const char *text, int64_t savetime, uint64_t low, uint64_t high,
                 uint32_t status)
{
    // A null text leaves the node's strings as they are. Otherwise the old strings are freed
    // before the new one is copied, so text must not point into v itself.
    if (text) {
        std::free(v->text);
        std::free(v->name);
        std::free(v->location);
        v->text = dup(text);
        // "A.001 at shelf 2" gives the name "A.001" and the location "shelf 2"; the 4 steps over "
        // at ". Without that separator the whole text is the name.
        const char *at = v->text ? std::strstr(v->text, " at ") : nullptr;
        v->name = at ? strndup(v->text, static_cast<size_t>(at - v->text)) : dup(v->text);
        v->location = at ? dup(at + 4) : nullptr;
    }
    v->savetime = savetime;
    v->low = low;
    v->high = high;
    v->status = status;
}

void free_volinfo_list(volinfo **head)
{
    if (!head)
        return;
    for (volinfo *v = *head; v;) {
        volinfo *next = v->next;
        free_node(v);
        v = next;
    }
    *head = nullptr;
}

// The combined status is dropped here, since each node carries its own. A null result can also
// mean that nothing below ep is marked.
volinfo *get_required_volumes(browse_entry *ep, ss_lst **sslist)
{
    if (!ep)
        return nullptr;
    volinfo *list = nullptr;
    uint32_t status = 0;
    return query_required_volumes(ep, &list, &status, sslist) ? list : nullptr;
}

const char *volstatus_str(uint32_t status)
{
    // The whole value is compared, not single bits: an added VOL_ERROR, or a mix such as mounted
    // with off-line, gives "unknown status".
    switch (status) {
    case VOL_MOUNTED:
        return render_literal(71747, nullptr, "mounted", nullptr);
    case VOL_NEARLINE:
        return render_literal(71748, nullptr, "near-line", nullptr);
    case VOL_MOUNTED | VOL_NEARLINE:
        return render_literal(71749, nullptr, "on-line", nullptr);
    case VOL_OFFLINE:
        return render_literal(71750, nullptr, "off-line", nullptr);
    default:
        return render_literal(71751, nullptr, "unknown status", nullptr);
    }
}

void collect_volume_names(browse_entry *root, val **names, uint32_t *status)
{
    if (!root)
        return;
    uint32_t bits = 0;
    volinfo *list = required_volumes(root, &bits);
    for (const volinfo *v = list; v; v = v->next) {
        if (!v->text)
            continue;
        bool seen = false;
        // The search covers names from earlier calls as well, so collecting over several roots
        // into one list does not repeat a volume.
        for (const val *n = *names; n && !seen; n = n->next)
            seen = std::strcmp(n->text, v->text) == 0;
        if (!seen)
            vallist_add(names, v->text);
    }
    free_volinfo_list(&list);
    *status |= bits;
}

char *format_volume_list(const val *names, uint32_t status, const char *title, const char *question,
                         const char *answer)
{
    int num = 0;
    const char *header = ":\n";
    // Errors take precedence over off-line volumes, and those over the rest. Status 2 means all
    // had errors and 6 some; 16 means all off-line and 20 some; 12, mounted and near-line
    // together, counts as on-line.
    if (status & VOL_ERROR) {
        num = status == VOL_ERROR ? 16323 : 16324;
        header = status == VOL_ERROR ? " (all had errors):\n" : " (some had errors):\n";
    } else if (status & VOL_OFFLINE) {
        const bool some = status & (VOL_MOUNTED | VOL_NEARLINE);
        num = some ? 16326 : 16325;
        header = some ? " (some off-line):\n" : " (all off-line):\n";
    } else if (status == 0 || status == VOL_NEARLINE) {
        num = 16327;
        header = " (all near-line):\n";
    } else if ((status & VOL_MOUNTED) && !(status & ~(VOL_MOUNTED | VOL_NEARLINE))) {
        num = 16328;
        header = " (all on-line):\n";
    }
    char head[64];
    // num is still 0 when the status holds a bit outside the four known ones and neither an error
    // nor an off-line bit; the plain ":" header is then used without a message lookup.
    std::snprintf(head, sizeof head, "%s",
                  num ? render_literal(num, nullptr, header, nullptr) : header);
    auto *out = static_cast<char *>(std::malloc(Text_size));
    if (!out)
        return nullptr;
    size_t used = 0;
    const auto put = [&](const char *fmt, const char *a, const char *b) {
        if (used + 1 >= Text_size)
            return;
        // snprintf returns the length the full text would have had. When that does not fit, used
        // is set to the index of the terminator, 12287, and later calls return at once.
        const int n = std::snprintf(out + used, Text_size - used, fmt, a, b);
        if (n > 0)
            used += static_cast<size_t>(n) < Text_size - used ? static_cast<size_t>(n)
                                                              : Text_size - used - 1;
    };
    out[0] = '\0';
    put("%s%s", title ? title : "", head);
    for (const val *n = names; n; n = n->next)
        put("        %s\n%s", n->text, "");
    put("%s%s", question ? question : "", answer ? answer : "");
    return out;
}

void unmark_invalid_volumes(browse_entry *root)
{
    if (!root)
        return;
    uint32_t bits = 0;
    volinfo *list = required_volumes(root, &bits);
    char unknown[256];
    // Copied because the rendered text sits in a buffer of the message layer, which the messages
    // printed in the loop could reuse.
    std::snprintf(unknown, sizeof unknown, "%s", render_literal(3933, nullptr, "Unknown", nullptr));
    for (const volinfo *v = list; v; v = v->next) {
        if (!v->text || std::strcmp(v->text, unknown) != 0)
            continue;
        msg_print(66918, 0, MSG_STDERR, "Unmarking files from invalid required volume\n");
        unmark_saveset(root, v->savetime);
    }
    free_volinfo_list(&list);
    // The marks have changed, so the old counts are cleared before build_rlist makes the list
    // again.
    retrieval_state *r = retrieval_get();
    r->total_files = 0;
    r->ndmp_bytes = 0;
    build_rlist(nullptr);
}
