// Privileges of users from user groups, remote access, and restricted data
// zone checks.
#include "qvr/lib/qvr_auth/privileges.h"

#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrtext.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/svc/userlist.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svc_ident.h"

namespace {

get_res_rdz_fn Res_rdz_func;
int Res_rdz_flag;

// Two names of the same client.
int similarnames(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    return strcasecmp(a, b) == 0 || sameclient(a, b);
}

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// The attribute holds the text (without regard to case).
bool holds(const attr *list, const char *name, const char *text)
{
    const attr *a = attrlist_find(list, name);
    return a && text && vallist_find(a->values, text) != nullptr;
}

attr *query_of(const char *type)
{
    return attrlist_build("type", type, nullptr, nullptr);
}

void print_entry(const char *heading, const resource &res)
{
    if (!qj_debug_on(5))
        return;
    fputs(heading, stdout);
    attrlist_print(stdout, res.attrs);
    fflush(stdout);
}

}  // namespace

errinfo *qvr_ladb_update_fs_entry(resdb *db, int add, const char *feature, int *updated)
{
    if (updated)
        *updated = 0;
    attr *query = attrlist_build("type", "QVR remote agent", nullptr, "name", "Filesystem", nullptr,
                                 "backup type", "Filesystem", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, nullptr, RAP_ALL_IDS, &found);
    attrlist_free(query);
    if (err) {
        errinfo *e = msg_create(140940, 5,
                                "ERROR: Failed to find the filesystem remote agent entry in the "
                                "QVR ladb: %s\n",
                                ARGDESC_ERRINFO, err);
        err_free(err);
        return e;
    }
    if (!found)
        return msg_create(140941, 5,
                          "ERROR: The filesystem remote agent entry is missing in the QVR ladb\n");
    if (found->next) {
        reslist_free(found);
        return msg_create(140942, 5,
                          "ERROR: There is more than one filesystem remote agent entry in the "
                          "QVR ladb\n");
    }
    attr *features = attrlist_find(found->res.attrs, "features");
    if (!features) {
        reslist_free(found);
        return msg_create(140943, 5,
                          "ERROR: The \"features\" attribute is missing in the filesystem "
                          "remote agent entry of the QVR ladb\n");
    }
    print_entry("\nExisting ladb FS entry...\n", found->res);
    val *present = vallist_find(features->values, feature);
    bool change = add ? !present : present != nullptr;
    if (!change) {
        DPRINTF(1, "Update not needed\n");
        reslist_free(found);
        return nullptr;
    }
    if (add)
        vallist_add(&features->values, feature);
    else
        vallist_delete(&features->values, present->text);
    err = db->ops->update(db, &found->res);
    if (err) {
        errinfo *e = msg_create(140944, 5,
                                "ERROR: Failed to update the filesystem remote agent entry in "
                                "the QVR ladb: %s\n",
                                ARGDESC_ERRINFO, err);
        err_free(err);
        reslist_free(found);
        return e;
    }
    if (updated)
        *updated = 1;
    DPRINTF(1, "Update completed\n");
    print_entry("\nladb FS entry after modification...\n", found->res);
    reslist_free(found);
    return nullptr;
}

errinfo *qvr_authenticate(char *host, size_t size, qjmoauth_parms **parms, svc_req *req,
                          const unsigned char *key)
{
    char own[256];
    if (!host) {
        host = own;
        size = sizeof own;
    }
    if (parms)
        *parms = nullptr;
    if (req) {
        qjmoauth_parms *p = nullptr;
        if (errinfo *err = svc_req_get_qjmoauth_parms(req, &p, key)) {
            DPRINTF(1,
                    "Unable to extract qjmo_auth parms from RPC request info during QVR "
                    "authentication: %s\n",
                    err->text ? err->text : "");
            free_qjmoauth_parms(p);
            return err;
        }
        if (req->rq_cred.oa_flavor == RPCSEC_GSS) {
            if (size > 0)
                qj_strlcpy(host, p && p->machname ? p->machname : "", size);
        } else if (errinfo *err = svc_req_client(req, host, size)) {
            // Unverified caller: its identity is not handed out either.
            free_qjmoauth_parms(p);
            return err;
        }
        if (parms)
            *parms = p;
        else
            free_qjmoauth_parms(p);
        return nullptr;
    }
    if (!parms)
        return nullptr;
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    if (!p)
        return err_set(1, ENOMEM);
    if (errinfo *err = build_qjmoauth_parms(0, p)) {
        free_qjmoauth_parms(p);
        return err;
    }
    *parms = p;
    return nullptr;
}

void set_qvr_resdb_info(int flags, qvr_resdb_info *info)
{
    if (!info)
        return;
    std::memset(info, 0, sizeof *info);
    info->location = find_qvrresdb();
    info->host = nullptr;
    info->path = find_qvrresdb();
    info->flags = flags;
    info->version = 2;
}

errinfo *qvr_resdb_net_open(const char *server, resdb **db)
{
    if (!db)
        return err_set(1, EINVAL);
    *db = nullptr;
    return qvr_resdb_net(server, db);
}

errinfo *update_qvrladb_fs_entry_features(int add, const char *feature, int *updated)
{
    if (updated)
        *updated = 0;
    if (!feature || !*feature)
        return msg_create(140938, 5, "Missing feature for ladb FS entry update");
    // Only this database's unreadable files go; the process's switch is put back.
    int save_invalid = get_save_invalid_file();
    set_save_invalid_file(0);
    attr *dirs = attrlist_build(find_qvrlaresdb(), nullptr, nullptr);
    resdb *db = nullptr;
    errinfo *err = resdb_dir(dirs, O_RDWR, 0700, &db);
    attrlist_free(dirs);
    if (err) {
        errinfo *e = msg_create(140939, 5, "ERROR: Failed to open the QVR ladb: %s\n",
                                ARGDESC_ERRINFO, err);
        err_free(err);
        err = e;
    } else {
        err = qvr_ladb_update_fs_entry(db, add, feature, updated);
        if (errinfo *cerr = db->ops->close(db)) {
            if (!err)
                err = cerr;
            else
                err_free(cerr);
        }
    }
    set_save_invalid_file(save_invalid);
    if (err && qj_debug_on(1)) {
        DPRINTF(1, "ladb operation failed.\n");
        err_print(err);
    }
    return err;
}

errinfo *rdz_check_support(const char *server, const char *attribute)
{
    if (!attribute)
        return err_set(1, EINVAL);
    attr *query = query_of("QVR");
    attr *wanted = attrlist_build(attribute, nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = qvr_resdb_query_count(server, query, wanted, 1, &found);
    attrlist_free(query);
    attrlist_free(wanted);
    if (err)
        return err;
    if (!found)
        return msg_create(123456, 33013,
                          "Permission denied, you do not have enough privilege to view "
                          "resources.\n");
    const attr *a = attrlist_find(found->res.attrs, attribute);
    const char *first = a && a->values ? a->values->text : nullptr;
    if (!a)
        err = msg_create(127325, 33013,
                         "Your Corvane version is incompatible to use this feature.\n");
    else if (!first || strcmp(first, "Yes") != 0)
        err = msg_create(127326, 33013,
                         "Permission denied, Restricted Data Zones are not allowed to be "
                         "configured with this resource.  This will need to be enabled by a "
                         "global admin.\n");
    reslist_free(found);
    return err;
}

void set_get_res_rdz_handler(get_res_rdz_fn func, int flag)
{
    Res_rdz_func = func;
    Res_rdz_flag = flag;
}

int get_user_privileges(resdb *db, const qjmoauth_parms *user, attr **out)
{
    attr *query = query_of("QVR usergroup");
    attr *wanted = attrlist_build("name", nullptr, "users", nullptr, "privileges", nullptr,
                                  nullptr);
    reslist *groups = nullptr;
    if (errinfo *err = resdb_query(db, query, wanted, RAP_ALL_IDS, &groups)) {
        msg_free(err);
        groups = nullptr;
    }
    attrlist_free(query);
    attrlist_free(wanted);

    val *privileges = nullptr, *members = nullptr, *members_tail = nullptr;
    const reslist *admins = nullptr;
    bool administrator = false;
    for (const reslist *g = groups; g; g = g->next) {
        const char *name = first_value(g->res.attrs, "name");
        if (!name) {
            DPRINTF(1, "%s:%d: User group name is null\n", "qvr/lib/qvr_auth", 427);
            continue;
        }
        if (!admins && strcmp(name, "Administrators") == 0)
            admins = g;
        const attr *users = attrlist_find(g->res.attrs, "users");
        if (!users || !is_in_userlist(user, users->values, nullptr, nullptr, "administrator", 1, 1))
            continue;
        if (const attr *p = attrlist_find(g->res.attrs, "privileges"))
            for (const val *v = p->values; v; v = v->next)
                vallist_addsort(&privileges, v->text);
        vallist_append(&members, &members_tail, name);
        if (g == admins)
            administrator = true;
    }
    reslist_free(groups);
    attrlist_set(out, "administrator", administrator ? "True" : "False");
    attrlist_setlist_nodup(out, "privileges", privileges);
    attrlist_setlist_nodup(out, "Member of", members);
    return 0;
}

errinfo *is_pre7_qxadmin(resdb *db)
{
    attr *query = query_of("QVR");
    attr *wanted = attrlist_build("administrator", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, wanted, 1, &found);
    attrlist_free(query);
    attrlist_free(wanted);
    if (err)
        return err;
    if (!found)
        return nullptr;
    const char *first = first_value(found->res.attrs, "administrator");
    bool denied = !first || !*first ||
                  strcmp(first, "No privilege to view administrator list") == 0;
    reslist_free(found);
    if (!denied)
        return nullptr;
    return msg_create(86921, 32013, "User does not have '%s' privilege.", ARGDESC_LITERAL,
                      "2344:administrator");
}

void add_remote_access_matches(resdb *db, const char *host, qjmoauth_parms *user, int *match)
{
    bool matched = false;
    char *canon = host ? get_primaryclientname(host) : nullptr;
    const char *client = canon ? canon : host;
    if (client && user) {
        if (similarnames(client, user->machname)) {
            matched = true;
        } else {
            attr *query = attrlist_build("type", "QVR client", nullptr, "name", client, nullptr,
                                         nullptr);
            attr *wanted = attrlist_build("name", nullptr, "remote access", nullptr, nullptr);
            reslist *found = nullptr;
            if (errinfo *err = resdb_query(db, query, wanted, 1, &found))
                msg_free(err);
            attrlist_free(query);
            attrlist_free(wanted);
            const char *name = found ? first_value(found->res.attrs, "name") : nullptr;
            const attr *ra = found ? attrlist_find(found->res.attrs, "remote access") : nullptr;
            if (name && ra) {
                const char *phys = first_value(user->attrs, "physical hostname");
                if (phys && *phys)
                    matched = similarnames(name, phys) || qvr_index_access(user, client, phys, ra);
                if (!matched)
                    matched = qvr_index_access(user, client, nullptr, ra) != 0;
            }
            reslist_free(found);
        }
        if (matched)
            attrlist_add(&user->attrs, "remote access", client);
    }
    free(canon);
    if (match)
        *match = matched ? 1 : 0;
}

int qvr_index_access(const qjmoauth_parms *user, const char *, const char *host,
                     const attr *remote_access)
{
    if (!remote_access || !remote_access->values)
        return 0;
    return is_in_userlist(user, remote_access->values, host, similarnames, "remote access", 0, 0)
               ? 1
               : 0;
}

int rdz_user_has_privilege(const qjmoauth_parms *user, const char *privilege, const char *client)
{
    if (!user)
        return 0;
    if (privilege && !holds(user->attrs, "restricted privileges", privilege))
        return 0;
    if (client && !holds(user->attrs, "restricted clients", client))
        return 0;
    return 1;
}

int rdz_user_has_remote_access(const qjmoauth_parms *user, const char *client)
{
    if (!user || !client)
        return 0;
    return holds(user->attrs, "restricted privileges", "Remote Access All Clients") &&
                   holds(user->attrs, "restricted clients", client)
               ? 1
               : 0;
}

int user_has_privilege(const qjmoauth_parms *user, const char *privilege, const attr *resource)
{
    if (!user)
        return 0;
    if (privilege && holds(user->attrs, "privileges", privilege))
        return 1;
    if (!privilege || !resource || !Res_rdz_func ||
        !rdz_user_has_privilege(user, privilege, nullptr))
        return 0;
    const char *zone = first_value(user->attrs, "rdz name");
    if (!zone)
        return 0;
    char *res_zone = Res_rdz_func(resource);
    int result = 0;
    if (res_zone && strcasecmp(res_zone, zone) == 0) {
        result = 1;
    } else if (!res_zone && Res_rdz_flag == 0 && strcasecmp(privilege, "Monitor Corvane") == 0) {
        const char *type = first_value(resource, "type");
        if (!type)
            result = 0;
        else if (strcmp(type, "QVR restricted data zone") == 0)
            result = holds(resource, "name", zone) ? 1 : 0;
        else if (strcmp(type, "QVR") == 0 || strcmp(type, "QVR hypervisor") == 0)
            result = 0;
        else
            result = 1;
    }
    free(res_zone);
    return result;
}

int user_has_remote_access(const qjmoauth_parms *user, const char *client, int use_zone)
{
    if (!user)
        return 0;
    if (holds(user->attrs, "privileges", "Remote Access All Clients") ||
        holds(user->attrs, "remote access", client))
        return 1;
    if (client && use_zone)
        return rdz_user_has_remote_access(user, client);
    return 0;
}

val *get_rdz_privileges(const qjmoauth_parms *user)
{
    const attr *a = user ? attrlist_find(user->attrs, "restricted privileges") : nullptr;
    return a ? vallist_dup(a->values) : nullptr;
}

int add_rdz_privileges_to_user(qjmoauth_parms *user)
{
    const attr *r = user ? attrlist_find(user->attrs, "restricted privileges") : nullptr;
    if (!r || !r->values)
        return 0;
    attr *p = attrlist_find(user->attrs, "privileges");
    if (!p) {
        attrlist_setlist(&user->attrs, "privileges", r->values);
        return 1;
    }
    for (const val *v = r->values; v; v = v->next)
        if (!vallist_find(p->values, v->text))
            vallist_add(&p->values, v->text);
    return 1;
}

const char *get_rdz_selection_type(const char *name)
{
    if (!name)
        return nullptr;
    static const struct {
        const char *name;
        const char *type;
    } table[] = {
        {"directive", "directive"},
        {"QVR directive", "directive"},
        {"label template", "label"},
        {"QVR label", "label"},
        {"archive pool", "pool"},
        {"archive clone pool", "pool"},
        {"Pool", "pool"},
        {"source pools", "pool"},
        {"destination pool", "pool"},
        {"volume pool", "pool"},
        {"clone pool", "pool"},
        {"Snapshot Pool", "pool"},
        {"operation volume pool", "pool"},
        {"operation source pool", "pool"},
        {"QVR pool", "pool"},
        {"QVR Protection Policy", "protection policy"},
        {"protection policy", "protection policy"},
        {"QVR Rule", "rule"},
        {"QVR Protection Group", "group"},
        {"group", "group"},
        {"protection group list", "group"},
        {"QVR client", "client"},
        {"client", "client"},
        {"destination client", "client"},
        {"QVR device", "device"},
        {"devices", "device"},
        {"backup target disks", "device"},
        {"QVR jukebox", "jukebox"},
        {"QVR recover", "recover"},
        {"QVR Storage Node", "storage node"},
        {"QVR operation status", "status"},
        {"QVR VMware proxy", "vmware proxy"},
        {"Vcenter", "vCenter"},
        {"QVR hypervisor", "vCenter"},
        {"QVR task", "task"},
    };
    for (const auto &t : table)
        if (strcasecmp(t.name, name) == 0)
            return t.type;
    return nullptr;
}

char *find_rdz_for_res(resdb *db, const char *name, const char *value)
{
    const char *sel = get_rdz_selection_type(name);
    if (!sel)
        return strdup("");
    attr *query = attrlist_build("type", "QVR restricted data zone", nullptr, sel, value, nullptr,
                                 nullptr);
    attr *wanted = attrlist_build("name", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, wanted, 1, &found);
    attrlist_free(query);
    attrlist_free(wanted);
    if (err) {
        msg_post(MSG_STDERR, err);
        msg_free(err);
        return nullptr;
    }
    char *result;
    if (!found) {
        result = strdup("");
    } else {
        const char *zone = first_value(found->res.attrs, "name");
        result = zone ? strdup(zone) : nullptr;
        if (!zone) {
            reslist_free(found);
            return nullptr;
        }
    }
    reslist_free(found);
    if (!result)
        msg_print(0, 12000 + ENOMEM, MSG_STDERR, "%s\n", ARGDESC_ERRSTR, strerror(ENOMEM));
    return result;
}

errinfo *rdz_access_valid(const char *zone_name, const rdzinfo *info)
{
    if (!zone_name)
        return nullptr;
    const val *zones = info ? info->zones : nullptr;
    if (info && info->bound) {
        const char *mine = zones ? zones->text : "";
        if (strcasecmp(zone_name, mine) == 0)
            return nullptr;
        return msg_create(123456, 55000,
                          "Invalid Restricted Data Zone requested.  You cannot modify "
                          "Restricted Data Zone '%s' because you are in Restricted Data Zone "
                          "'%s'.\n",
                          ARGDESC_STRING, zone_name, ARGDESC_STRING, mine);
    }
    if (vallist_find(zones, zone_name))
        return nullptr;
    return msg_create(127324, 55000,
                      "Invalid Restricted Data Zone requested.  Check that the Restricted "
                      "Data Zone '%s' exists and that you have access to it.",
                      ARGDESC_STRING, zone_name);
}

int rdz_can_access_res(reslist *zones, const char *zone_name, const char *attribute,
                       const char *value)
{
    for (const reslist *z = zones; z; z = z->next)
        if (holds(z->res.attrs, attribute, value))
            return zone_name && holds(z->res.attrs, "name", zone_name) ? 1 : 0;
    return 1;
}

errinfo *rdz_can_strict_access_res(reslist *zones, const char *zone_name, const char *attribute,
                                   const char *value)
{
    const reslist *z = zones;
    while (z && !holds(z->res.attrs, attribute, value))
        z = z->next;
    const char *a = attribute ? attribute : "";
    const char *v = value ? value : "";
    if (!z) {
        if (!zone_name)
            return nullptr;
        return msg_create(205684, 55008,
                          "Invalid resource requested.  Cannot use %s '%s' since it is not "
                          "part of Restricted Data Zone '%s'.\n",
                          ARGDESC_ATTRIBUTE, a, ARGDESC_STRING, v, ARGDESC_STRING, zone_name);
    }
    const char *name = first_value(z->res.attrs, "name");
    if (!name) {
        return msg_create(205685, 55006,
                          "Corruption detected in a Restricted Data Zone: Missing name "
                          "attribute in resource '%s'.\n",
                          ARGDESC_STRING, resid_string(&z->res.id));
    }
    if (!zone_name || strcasecmp(name, zone_name) != 0)
        return msg_create(205686, 55008,
                          "Invalid resource requested.  Cannot use %s '%s' since it is part of "
                          "Restricted Data Zone '%s'.\n",
                          ARGDESC_ATTRIBUTE, a, ARGDESC_STRING, v, ARGDESC_STRING, name);
    return nullptr;
}

int rdz_can_access_item(const char *name, const char *wanted, void *)
{
    if (!wanted || !*wanted)
        return 1;
    return name && *name && strcmp(name, wanted) == 0 ? 1 : 0;
}
