// The DB2 agent's backup listings: DB2's recovery history checked against
// the client file index, the index alone, and the two existence checks
// (XBSA descriptors of conventional images, ACS key records of snapshots).
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "db2/acs/acs_metadata.h"
#include "db2/qvrdb2_history.h"
#include "db2/qvrdb2_inventory.h"
#include "db2/qvrdb2_restore.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "module/app/krix_appid.h"
#include "messages/vallist.h"
#include "module/session/tqv_index.h"
#include "qvr/lib/protocols/objdesc.h"
#include "remagents/db2ra/ra/db2racore.h"
#include "remagents/db2ra/ra/db2racore_util.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

constexpr uint32_t kDb2NameSpace = 27;
constexpr uint64_t kXbsaCatype = 134617446;

const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

std::string upper(const char *s)
{
    std::string out = s ? s : "";
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool same(const char *a, const char *b)
{
    return a && b && strcasecmp(a, b) == 0;
}

// The descriptor fields the matching reads, decoded from a record's bytes.
struct Descriptor {
    std::string resource_type, instance, database, description, info, path;
};

bool decode_descriptor(const idxrec6 *r, Descriptor *out)
{
    qxbsa_objectdescriptor_t d{};
    XDR x{};
    __qjmo_xdrmem_create(&x, r->sr_cattr.clientattr_val,
                         static_cast<int>(r->sr_cattr.clientattr_len), XDR_DECODE);
    const bool ok = xdr_qxbsa_objectdescriptor_t(&x, &d);
    XDR_DESTROY(&x);
    if (ok) {
        out->resource_type = d.resource_type ? d.resource_type : "";
        out->info = d.object_info ? d.object_info : "";
        out->description = d.description ? d.description : "";
        out->path = d.name.path_name ? d.name.path_name : "";
        out->instance = getObjectInfoField(out->info.c_str(), 0);
        char field[32] = "";
        getObjectDescField(out->description.c_str(), 4, field, sizeof field);
        out->database = field;
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qxbsa_objectdescriptor_t), &d);
    return ok;
}

// The key record's instance, database, timestamp and node.
struct KeyRecord {
    std::string instance, database, timestamp;
    int node = 0;
};

bool decode_key(const idxrec6 *r, KeyRecord *out)
{
    db2_acs_key_md_s md{};
    XDR x{};
    __qjmo_xdrmem_create(&x, r->sr_cattr.clientattr_val,
                         static_cast<int>(r->sr_cattr.clientattr_len), XDR_DECODE);
    const bool ok = xdr_qxdb2_acsKeyMetaData(&x, &md);
    XDR_DESTROY(&x);
    if (ok) {
        out->instance = md.instance ? md.instance : "";
        out->database = md.dbname ? md.dbname : "";
        out->timestamp = std::string(md.timestamp ? md.timestamp : "").substr(0, 14);
        out->node = static_cast<int16_t>(md.partition & 0xffff);
    }
    acs_free_key_md(&md);
    return ok;
}

std::string savetime_text(int64_t t)
{
    return std::to_string(t);
}

char *english(tqv_error_t e)
{
    char *t = tqv_error_get_ascii_text(e);
    return t ? t : strdup("");
}

// The client file index of the client at the server, asked with the
// module's identity (the index refuses a program it does not know).
tqv_index_t open_index(const char *server, const char *client)
{
    krix_app_keys_load();
    krix_auth_as_module();
    tqv_index_t idx = tqv_index_create(nullptr, server, client, kDb2NameSpace, 0);
    // The console waits for the answer: one connection round rather than
    // four 30 s apart, and one media-database round (as the other agents).
    if (idx)
        tqv_error_destroy(tqv_index_set_retries(idx, 1, 10));
    return idx;
}

// One lookup page of the name (or every name) with the query.
tqv_error_t lookup_page(tqv_index_t idx, const char *name, qvrfx_last **token, tqv_ssinfo_s **page,
                        int32_t mode, int64_t low, int64_t high)
{
    *page = nullptr;
    return tqv_index_cfx_lookup(idx, name, token, page, mode, low, high);
}

// An index failure's error names the server: the index's own texts (the
// retries exceeded) may not.
gt_obj_t *index_failure(const char *server, const char *text)
{
    const std::string why = std::string(text ? text : "") + " (server " + (server ? server : "") +
                            ")";
    return db2ra_message_error("137793:Unable to retrieve backup information from the index: %s.",
                               why.c_str());
}

}  // namespace

bool db2ra_parse_timestamp(const char *text, int64_t *when)
{
    if (!text || std::strlen(text) != 14)
        return false;
    for (const char *p = text; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    struct tm tm {};
    if (!convert_timestamp(text, &tm))
        return false;
    const time_t t = qj_mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return false;
    *when = static_cast<int64_t>(t);
    return true;
}

tqv_error_t verify_backup_existence(const char *server, const char *client, const char *instance,
                                    const char *database, const char *node, const char *timestamp)
{
    static const char fn[] = "verify_backup_existence";
    tqv_index_t idx = open_index(server, client);
    if (!idx)
        return tqv_error_raise(fn, 10, 16, 159307,
                               "Unable to create an index structure for the client file index "
                               "query.");
    struct tm low {
    }, high{};
    convert_timestamp(timestamp, &low);
    high = low;
    low.tm_mday -= 1;
    high.tm_mday += 1;
    const int64_t t_low = qj_mktime(&low), t_high = qj_mktime(&high);
    const std::string db = upper(database);
    tqv_ssinfo_s *page = nullptr;
    tqv_error_t err = nullptr;
    for (const char *kind : {"DB_BACKUP", "TS_BACKUP"}) {
        char name[2048];
        std::snprintf(name, sizeof name, "/%s%c%s:%c%s.%s.%s", db.c_str(), '/', node ? node : "",
                      '/', kind, timestamp, "1");
        if (std::strcmp(kind, "DB_BACKUP") == 0)
            DPRINTF(7, "%s: Searching for the database backup type using XBSA file name %s.\n", fn,
                    name);
        else
            DPRINTF(7,
                    "%s: Switch to search for the tablespace backup type using XBSA file name "
                    "%s.\n",
                    fn, name);
        tqv_error_destroy(err);
        err = lookup_page(idx, name, nullptr, &page, QVRFX_TM_RANGE, t_low, t_high);
        if (!err || err->code != TQV_ERR_NOT_FOUND)
            break;
        if (std::strcmp(kind, "DB_BACKUP") == 0)
            DPRINTF(7, "%s: Failed to search in database backup type backups.\n", fn);
    }
    if (err && err->code == TQV_ERR_NOT_FOUND) {
        tqv_error_destroy(err);
        err = tqv_error_raise(fn, 10, 9, 159309,
                              "Unable to find any records for the backup image '%s'.",
                              ARGDESC_STRING, timestamp);
    }
    bool found = false;
    for (uint32_t i = 0; !err && page && i < page->count && !found; ++i) {
        const idxrec6 *r = page->records[i];
        if (r->sr_catype != kXbsaCatype)
            continue;
        Descriptor d;
        if (!decode_descriptor(r, &d)) {
            DPRINTF(7,
                    "%s: Unable to retrieve XBSA object information for the backup image file "
                    "'%s' and backup time '%s'.\n",
                    fn, r->sr_filename, savetime_text(r->sr_savetime).c_str());
            continue;
        }
        if (same(d.resource_type.c_str(), "database") && same(d.database.c_str(), db.c_str()) &&
            same(d.instance.c_str(), instance)) {
            DPRINTF(7, "%s: Found the backup %s successfully.\n", fn, r->sr_filename);
            found = true;
        } else {
            DPRINTF(7,
                    "%s: Failed to compare the backup and source database information: resource "
                    "type '%s' and '%s', instance '%s' and '%s', database '%s' and '%s'.\n",
                    fn, d.resource_type.c_str(), "database", d.instance.c_str(), or_null(instance),
                    d.database.c_str(), db.c_str());
        }
    }
    if (!err && !found)
        err = tqv_error_raise(fn, 10, 9, 159310,
                              "Unable to find the matched instance '%s' and database '%s' for the "
                              "backup '%s'.",
                              ARGDESC_STRING, or_null(instance), ARGDESC_STRING, db.c_str(),
                              ARGDESC_STRING, timestamp);
    tqv_free_ssinfo_t(page);
    tqv_index_destroy(idx);
    return err;
}

tqv_error_t verify_snapshot_backup_existence(const char *server, const char *client,
                                             const char *instance, const char *database, int node,
                                             const char *timestamp)
{
    static const char fn[] = "verify_snapshot_backup_existence";
    tqv_index_t idx = open_index(server, client);
    if (!idx)
        return tqv_error_raise(fn, 10, 16, 159307,
                               "Unable to create an index structure for the client file index "
                               "query.");
    const std::string name = std::string("/db2ACS/timestamp/") + (timestamp ? timestamp : "");
    qvrfx_last *token = nullptr;
    tqv_error_t err = nullptr;
    bool found = false;
    for (;;) {
        tqv_ssinfo_s *page = nullptr;
        err = lookup_page(idx, name.c_str(), &token, &page, 0, 0, 0);
        token = nullptr;
        if (err && err->code == TQV_ERR_NOT_FOUND) {
            DPRINTF(7, "Index lookup found no results.\n");
            tqv_error_destroy(err);
            err = nullptr;
            break;
        }
        if (err) {
            DPRINTF(7, "Index lookup failed.\n");
            break;
        }
        if (!page) {
            DPRINTF(7, "tqvssinfop is NULL from the index lookup.\n");
            break;
        }
        for (uint32_t i = 0; i < page->count && !found; ++i) {
            KeyRecord k;
            if (!decode_key(page->records[i], &k)) {
                DPRINTF(7,
                        "%s: The DB2 ACS key metadata cannot be extracted from the file '%s' for "
                        "save time '%s'.\n",
                        fn, page->records[i]->sr_filename,
                        savetime_text(page->records[i]->sr_savetime).c_str());
                continue;
            }
            found = same(k.instance.c_str(), instance) && same(k.database.c_str(), database) &&
                    k.node == node;
        }
        token = page->token;
        page->token = nullptr;
        tqv_free_ssinfo_t(page);
        if (found || !token)
            break;
    }
    if (!err && !found)
        err = tqv_error_raise(fn, 10, 9, 161113,
                              "Unable to find any matched records for the file '%s' with instance "
                              "'%s and database '%s'.",
                              ARGDESC_STRING, name.c_str(), ARGDESC_STRING, or_null(instance),
                              ARGDESC_STRING, or_null(database));
    else if (found)
        DPRINTF(7, "%s: Found the file '%s' successfully.\n", fn, name.c_str());
    free(token);
    tqv_index_destroy(idx);
    return err;
}

// ---- Listings ----

namespace {

struct ListingRequest {
    const char *server = nullptr, *client = nullptr, *instance = nullptr, *database = nullptr;
    const char *node = nullptr, *begin = nullptr, *end = nullptr, *restore_type = nullptr;
    int32_t smgr = 0, limit = 20, node_num = 0;
    int64_t t_begin = 0, t_end = 0;
    std::vector<std::string> spaces;
};

gt_obj_t *time_errors(ListingRequest *q)
{
    if (q->begin && !db2ra_parse_timestamp(q->begin, &q->t_begin))
        return db2ra_message_error(
            "160391:Unable to query backups because the start time is invalid.");
    if (q->end && !db2ra_parse_timestamp(q->end, &q->t_end))
        return db2ra_message_error(
            "160392:Unable to query backups because the end time is invalid.");
    return nullptr;
}

// Adds the child unless an equal one is there; true when added.
bool add_image(gt_attr_t *children, const std::string &name, const char *object, const char *type,
               bool check_duplicate, bool *oom)
{
    gt_attrlist_t node = db2ra_new_node(name.c_str(), "backup_image");
    if (!node || !gt_attrlist_addstring(&node, "backup_type", type) ||
        !gt_attrlist_addstring(&node, "backup_object", object)) {
        gt_attrlist_free(node);
        *oom = true;
        return false;
    }
    gt_val_t *v = gt_val_new_list(node);
    if (!v) {
        gt_attrlist_free(node);
        *oom = true;
        return false;
    }
    if (check_duplicate && gt_attr_hasval(children, v)) {
        gt_val_free(v);
        return false;
    }
    if (!gt_attr_addvalptr(children, v)) {
        gt_val_free(v);
        *oom = true;
        return false;
    }
    return true;
}

gt_obj_t *database_tree(const char *name, gt_attr_t **children)
{
    gt_obj_t *obj = nullptr;
    if (!gt_obj_new(__FILE__, __LINE__, &obj, "name", 6, name ? name : "", nullptr, "object_type",
                    6, "database", nullptr, nullptr))
        return nullptr;
    *children = db2ra_new_children();
    if (!*children || !gt_attrlist_addattrptr(&obj->attrs, *children)) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

gt_obj_t *append_tree(gt_objlist_t *reply, gt_obj_t *obj)
{
    if (!gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return db2ra_oom_error();
    }
    return nullptr;
}

// The history entry's type and object characters and table spaces.
struct HistoryEntry {
    std::string type, object;
    val *spaces = nullptr;
};

HistoryEntry read_entry(const attr *a)
{
    HistoryEntry e;
    for (const val *v = a->values; v; v = v->next) {
        const char *t = v->text;
        if (const char *m = strcasestr(t, "BACKUPTYPE:"))
            e.type = std::string(m + 11).substr(0, 1);
        else if (const char *o = strcasestr(t, "OBJECTTYPE:"))
            e.object = std::string(o + 11).substr(0, 1);
        else
            vallist_add(&e.spaces, t);
    }
    return e;
}

bool passes(const ListingRequest &q, const HistoryEntry &e, const val *selected)
{
    if (q.restore_type && std::strcmp(q.restore_type, "DB_RESTORE") == 0)
        return strcasecmp(e.object.c_str(), "D") == 0;
    if (q.restore_type && std::strcmp(q.restore_type, "TS_RESTORE") == 0 && selected)
        return vallist_subset(e.spaces, selected) != 0;  // every chosen one in the image
    return true;
}

// The images of the history that the index holds, newest first.
gt_obj_t *walk_history(const ListingRequest &q, const attr *history, gt_attr_t *children)
{
    static const char fn[] = "db2ra_get_backup_visibility";
    val *selected = nullptr;
    for (const std::string &s : q.spaces)
        vallist_add(&selected, s.c_str());
    int added = 0;
    bool oom = false;
    gt_obj_t *failed = nullptr;
    for (const attr *a = history; a && added < q.limit && !oom && !failed; a = a->next) {
        const std::string image = std::string(a->name).substr(0, 14);
        tqv_error_t e = q.smgr ? verify_snapshot_backup_existence(q.server, q.client, q.instance,
                                                                  q.database, 0, image.c_str())
                               : verify_backup_existence(q.server, q.client, q.instance, q.database,
                                                         q.node, image.c_str());
        if (e) {
            char *text = english(e);
            if (e->code == TQV_ERR_NOT_FOUND) {
                DPRINTF(7, "%s: The backup image '%s' does not exist: %s\n", fn, image.c_str(),
                        text);
            } else {
                DPRINTF(7, "%s: Unable to verify the existence of backup image '%s': %s\n", fn,
                        image.c_str(), text);
                // An index that cannot answer ends the listing: left out, every
                // image would read as "no backups" to the console.
                failed = index_failure(q.server, text);
            }
            free(text);
            tqv_error_destroy(e);
            continue;
        }
        HistoryEntry entry = read_entry(a);
        if (passes(q, entry, selected) &&
            add_image(children, image, entry.object.c_str(), entry.type.c_str(), true, &oom)) {
            DPRINTF(5, "%s: Adding the backup image '%s' to the query backup list.\n", fn,
                    image.c_str());
            ++added;
        }
        vallist_free(entry.spaces);
    }
    vallist_free(selected);
    if (failed)
        return failed;
    return oom ? db2ra_oom_error() : nullptr;
}

}  // namespace

gt_obj_t *db2ra_get_backup_visibility(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_get_backup_visibility";
    DPRINTF(3, "%s: ENTER\n", fn);
    ListingRequest q;
    db2ra_req_int(request, "is_smgr", &q.smgr);
    struct Required {
        const char *name;
        const char **slot;
        const char *literal;
    } required[] = {
        {"server", &q.server, "137196:The Corvane server hostname is mandatory."},
        {"client name", &q.client, "137197:The Corvane client hostname is mandatory."},
        {"source_inst_name", &q.instance, "159304:DB2 source instance name is mandatory."},
        {"source_db_name", &q.database, "159305:DB2 source database name is mandatory."},
        {"source_node_num", &q.node, "159306:DB2 source database node number is mandatory."},
    };
    for (const Required &r : required)
        if (!(*r.slot = db2ra_req_string(request, r.name)))
            return db2ra_message_error(r.literal);
    q.begin = db2ra_req_string(request, "begin_time");
    q.end = db2ra_req_string(request, "end_time");
    if (gt_obj_t *e = time_errors(&q))
        return e;
    if (!db2ra_req_int(request, "backup_records_num", &q.limit) || q.limit < 1)
        q.limit = 20;
    DPRINTF(7, "%s: The number of backup records to list is %d.\n", fn, q.limit);
    q.restore_type = db2ra_req_string(request, "restore_type");
    if (q.restore_type && std::strcmp(q.restore_type, "TS_RESTORE") == 0) {
        gt_attr_t *ts = nullptr;
        gt_cursor_t cursor{};
        gt_val_t *v = nullptr;
        if (gt_obj_findattr(request, &ts, "tablespace") && ts)
            while (gt_attr_nextval(ts, &v, &cursor) && v) {
                const char *name = v->type == 9 ? gt_attrlist_getstring(v->u.list, "ts_name")
                                                : nullptr;
                if (name) {
                    DPRINTF(7, "%s: Adding the selected restore tablespace '%s'.\n", fn, name);
                    q.spaces.emplace_back(name);
                }
            }
    }
    db2ra_cred *cred = get_credentials(request);
    if (!cred)
        return db2ra_credentials_error();
    tqv_error_t err = validate_db2_credentials(cred);
    DPRINTF(5,
            "Entering db2ra_get_backup_visibility with args: server = %s, client = %s, source "
            "instance = %s, source database = %s, source node = %s, install path = %s, instance = "
            "%s, database = %s, username = %s, begin time = %s, end time = %s\n",
            q.server, q.client, q.instance, q.database, q.node, or_null(cred->install_dir),
            or_null(cred->instance), or_null(cred->database), or_null(cred->username),
            or_null(q.begin), or_null(q.end));
    if (!err) {
        // The 128-byte texts NAME=value, with the terminator.
        const std::string inst = std::string(or_null(cred->instance)).substr(0, 127 - 12);
        const std::string path = std::string(or_null(cred->install_dir)).substr(0, 127 - 8);
        setenv("DB2INSTANCE", inst.c_str(), 1);
        setenv("DB2PATH", path.c_str(), 1);
        db2ra_clean_install_dir(cred->install_dir);
        err = DbLibInit(nullptr, cred->install_dir, 2);
        if (!err)
            err = InstAttach(nullptr, cred->instance, cred->username, cred->password);
    }
    attr *history = nullptr;
    if (!err) {
        err = DbGetHistBackupEntryList(nullptr, cred->database, q.begin, q.end, &history, 1);
        tqv_error_destroy(InstDetach(nullptr, cred->instance));
    }
    if (err) {
        cred_destroy(cred);
        return db2ra_module_message_error(fn, err,
                                          "80176:DB2 returned the following error message: \n%s\n");
    }
    if (!history) {
        DPRINTF(5, "DbGetHistBackupEntryList returns empty list of backup images.\n");
        cred_destroy(cred);
        return nullptr;
    }
    gt_attr_t *children = nullptr;
    gt_obj_t *obj = database_tree(cred->database, &children);
    cred_destroy(cred);
    gt_obj_t *out = obj ? walk_history(q, history, children) : db2ra_oom_error();
    attrlist_free(history);
    if (out) {
        gt_obj_free(obj);
        return out;
    }
    DPRINTF(3, "%s: EXIT\n", fn);
    return append_tree(reply, obj);
}

namespace {

// The save files' time query of the listing: mode and times, or an error.
gt_obj_t *time_query(const ListingRequest &q, int32_t *mode, int64_t *low, int64_t *high)
{
    *low = *high = 0;
    if (!q.begin && !q.end) {
        *mode = 0;
    } else if (!q.begin) {
        *mode = 6;
        *low = q.t_end;
    } else if (!q.end) {
        *mode = QVRFX_TM_AFTER;
        *low = q.t_begin;
    } else if (q.t_end == q.t_begin) {
        *mode = QVRFX_TM_EQUAL;
        *low = q.t_begin;
    } else if (q.t_end < q.t_begin) {
        return db2ra_message_error(
            "160839:Unable to query backups because the begin time is later than the end time.");
    } else {
        *mode = QVRFX_TM_RANGE;
        *low = q.t_begin;
        *high = q.t_end;
    }
    return nullptr;
}

// One conventional record: the image it names, or nothing.
void take_conventional(const ListingRequest &q, const idxrec6 *r, gt_attr_t *children, int *added,
                       bool *oom)
{
    static const char fn[] = "db2ra_get_qx_backup_visibility";
    if (r->sr_catype != kXbsaCatype)
        return;
    Descriptor d;
    if (!decode_descriptor(r, &d)) {
        DPRINTF(3,
                "%s: Unable to retrieve XBSA object information for the backup image file '%s' "
                "and backup time '%s'.\n",
                fn, r->sr_filename, savetime_text(r->sr_savetime).c_str());
        return;
    }
    if (!same(d.resource_type.c_str(), "database") || !same(d.database.c_str(), q.database) ||
        !same(d.instance.c_str(), q.instance))
        return;
    DPRINTF(7, "Starting to retrieve the backup image with obj_info=[%s] obj_description=[%s].\n",
            d.info.c_str(), d.description.c_str());
    const char *desc = d.description.c_str();
    const char *type = strcasestr(desc, "_INCR_BACKUP")    ? "Incremental"
                       : strcasestr(desc, "_DELTA_BACKUP") ? "Delta"
                       : strcasestr(desc, "LOAD_COPY")     ? "Load Copy"
                                                           : "Full";
    const char *object = nullptr;
    std::string image;
    if (const char *m = std::strstr(d.path.c_str(), "DB_BACKUP.")) {
        object = "D";
        image = std::string(m + 10).substr(0, 14);
    } else if (q.restore_type && std::strcmp(q.restore_type, "DB_RESTORE") == 0) {
        DPRINTF(7, "%s: Skipping the non-database backup image when doing a database restore.\n",
                fn);
        return;
    } else if (const char *t = std::strstr(d.path.c_str(), "TS_BACKUP.")) {
        object = "P";
        image = std::string(t + 10).substr(0, 14);
    } else {
        return;
    }
    if (add_image(children, image, object, type, true, oom)) {
        DPRINTF(5, "%s: Adding the backup image '%s' to the query backup list.\n", fn,
                image.c_str());
        ++*added;
    }
}

void take_snapshot(const ListingRequest &q, const idxrec6 *r, gt_attr_t *children, int *added,
                   bool *oom)
{
    static const char fn[] = "db2ra_get_qx_backup_visibility";
    KeyRecord k;
    if (!decode_key(r, &k)) {
        DPRINTF(3,
                "%s: The DB2 ACS key metadata cannot be extracted from the file '%s' for save "
                "time '%s'.\n",
                fn, r->sr_filename, savetime_text(r->sr_savetime).c_str());
        return;
    }
    if (!same(k.instance.c_str(), q.instance) || k.node != q.node_num)
        return;
    bool failed = false;
    if (add_image(children, k.timestamp, "D", "Full", false, &failed)) {
        DPRINTF(5, "%s: Adding the snapshot backup image '%s' to the query backup list.\n", fn,
                k.timestamp.c_str());
        ++*added;
    } else if (failed) {
        DPRINTF(3, "%s: Unable to add the snapshot backup image '%s' to the query backup list.\n",
                fn, k.timestamp.c_str());
        *oom = true;
    }
}

// The index walk of the listing, page by page until the limit.
gt_obj_t *walk_index(const ListingRequest &q, tqv_index_t idx, int32_t mode, int64_t low,
                     int64_t high, gt_attr_t *children)
{
    const std::string name = "/db2ACS/database/" + upper(q.database);
    idx->records_per_lookup = 100;
    qvrfx_last *token = nullptr;
    int added = 0;
    bool oom = false;
    gt_obj_t *out = nullptr;
    while (!out && !oom) {
        tqv_ssinfo_s *page = nullptr;
        tqv_error_t e = lookup_page(idx, q.smgr ? name.c_str() : nullptr, &token, &page, mode, low,
                                    high);
        token = nullptr;
        if (e && e->code == TQV_ERR_NOT_FOUND) {
            DPRINTF(0, "Stop the index lookup since no more matched records can be found.\n");
            tqv_error_destroy(e);
            break;
        }
        if (e) {
            char *text = english(e);
            out = index_failure(q.server, text);
            free(text);
            tqv_error_destroy(e);
            break;
        }
        if (!page) {
            // Never an empty listing: the console would take it for "no backups".
            DPRINTF(0, "Index lookup failed.\n");
            out = db2ra_message_error(
                "137793:Unable to retrieve backup information from the index: %s.",
                "the index returned no records");
            break;
        }
        for (uint32_t i = 0; i < page->count && added < q.limit && !oom; ++i)
            (q.smgr ? take_snapshot : take_conventional)(q, page->records[i], children, &added,
                                                         &oom);
        token = page->token;
        page->token = nullptr;
        tqv_free_ssinfo_t(page);
        if (!token || added >= q.limit)
            break;
    }
    free(token);
    return out ? out : (oom ? db2ra_oom_error() : nullptr);
}

}  // namespace

gt_obj_t *db2ra_get_qx_backup_visibility(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_get_qx_backup_visibility";
    DPRINTF(3, "%s: ENTER\n", fn);
    ListingRequest q;
    struct Required {
        const char *name;
        const char **slot;
        const char *literal;
    } required[] = {
        {"server", &q.server,
         "137204:Unable to query backups because the Corvane server is not specified."},
        {"client name", &q.client,
         "137205:Unable to query backups because Corvane client is not specified."},
        {"instance_name", &q.instance,
         "137206:Unable to query backups because the DB2 instance is not specified."},
        {"database", &q.database,
         "137207:Unable to query backups because DB2 database name is not specified."},
    };
    for (const Required &r : required)
        if (!(*r.slot = db2ra_req_string(request, r.name)))
            return db2ra_message_error(r.literal);
    db2ra_req_int(request, "source_node_num", &q.node_num);
    if (q.node_num < 0) {
        DPRINTF(7,
                "%s: The DB2 node number %d is less than 0. Setting the node number to default "
                "value 0.\n",
                fn, q.node_num);
        q.node_num = 0;
    }
    q.begin = db2ra_req_string(request, "begin_time");
    q.end = db2ra_req_string(request, "end_time");
    if (gt_obj_t *e = time_errors(&q))
        return e;
    if (!db2ra_req_int(request, "backup_records_num", &q.limit) || q.limit < 1)
        q.limit = 20;
    q.restore_type = db2ra_req_string(request, "restore_type");
    db2ra_req_int(request, "is_smgr", &q.smgr);
    DPRINTF(5,
            "Entering db2ra_get_qx_backup_visibility with args: server = %s, client = %s, "
            "instance = %s, database = %s, begin time = %s, end time = %s\n",
            q.server, q.client, q.instance, q.database, or_null(q.begin), or_null(q.end));
    gt_attr_t *children = nullptr;
    gt_obj_t *obj = database_tree(q.database, &children);
    if (!obj)
        return db2ra_oom_error();
    tqv_index_t idx = open_index(q.server, q.client);
    if (!idx) {
        gt_obj_free(obj);
        return db2ra_message_error("137200:Unable to create an index handle.");
    }
    int32_t mode = 0;
    int64_t low = 0, high = 0;
    gt_obj_t *out = time_query(q, &mode, &low, &high);
    if (!out)
        out = walk_index(q, idx, mode, low, high, children);
    tqv_index_destroy(idx);
    if (out) {
        gt_obj_free(obj);
        return out;
    }
    DPRINTF(3, "%s: EXIT\n", fn);
    return append_tree(reply, obj);
}
