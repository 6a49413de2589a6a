// The database object trees of the target and of a catalog database, the
// catalog's database list, and the oratab and Clusterware discovery.
#include <cstdlib>
#include <cstring>

#include "backup/oracle/oci/qj_oci_catalog.h"
#include "backup/oracle/oci/qj_oci_info.h"
#include "backup/oracle/oci/qj_oracrs.h"
#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/net/qjsocket.h"
#include "messages/debug.h"
#include "remagents/common/ra/ora/oracommon.h"

namespace {

// A list attribute with no values yet; later adds of that name append.
bool add_empty_list(gt_attrlist_t *list, const char *name)
{
    gt_attr_t *a = nullptr;
    if (!gt_attr_alloc(&a))
        return false;
    if (!gt_attr_setname(a, name) || !gt_attr_settype(a, GT_LIST) ||
        !gt_attrlist_addattrptr(list, a)) {
        // The attribute belongs to this function until gt_attrlist_addattrptr succeeds, so a
        // failure in any of the three steps has to free it here.
        gt_attr_free(a);
        return false;
    }
    return true;
}

bool add_bool(gt_attrlist_t *list, const char *name, bool value)
{
    // The value is handed over by address as an int32_t, so the bool is widened first; its own
    // address would point at too few bytes.
    const int32_t v = value ? 1 : 0;
    return gt_attrlist_add(list, name, GT_BOOLEAN, &v, 0);
}

bool add_ulong(gt_attrlist_t *list, const char *name, uint64_t value)
{
    return gt_attrlist_add(list, name, GT_ULONG, &value, 0);
}

// Adds inner (freed here) as one more value of the list attribute name.
bool add_child(gt_attrlist_t *list, const char *name, gt_attrlist_t inner)
{
    // inner is released whether or not the add worked, so a caller must not touch or free it after
    // this call, even when it returns false.
    const bool ok = gt_attrlist_addlist(list, name, inner);
    gt_attrlist_free(inner);
    return ok;
}

// Gives owner a "children" list with one value per datafile node and counts the nodes. With no
// files the list is still there, empty, and count is 0. On failure owner may be partly filled, and
// freeing it is left to the caller.
bool datafile_values(const qj_oci_datafile *files, gt_attrlist_t *owner, int32_t *count)
{
    *count = 0;
    if (!add_empty_list(owner, "children"))
        return false;
    for (const qj_oci_datafile *f = files; f; f = f->next) {
        gt_attrlist_t df = nullptr;
        if (!gt_attrlist_addstring(&df, "name", f->file_name ? f->file_name : "") ||
            !gt_attrlist_addstring(&df, "object_type", "datafile") ||
            !add_empty_list(&df, "children") || !add_child(owner, "children", df))
            return false;
        // Counted only after the value is in the list, so count never runs ahead of the children.
        ++*count;
    }
    return true;
}

// The tablespace value: its counts come before the datafile list.
bool tablespace_value(const qj_oci_tablespace *ts, gt_attrlist_t *out)
{
    gt_attrlist_t files = nullptr;
    int32_t count = 0;
    // The files go into a list of their own first, because children_size has to stand ahead of
    // them and is known only once they have been counted.
    if (!datafile_values(ts->datafiles, &files, &count)) {
        gt_attrlist_free(files);
        return false;
    }
    gt_attrlist_t v = nullptr;
    // The && chain runs in order, which fixes the order of the attributes: name, type and counts,
    // then the files joined on by gt_attrlist_concat. size_in_bytes and is_backed_up are constants
    // here, not read from ts. Once the concat has succeeded, files must not be freed here any
    // more.
    const bool ok = gt_attrlist_addstring(&v, "name", ts->name ? ts->name : "") &&
                    gt_attrlist_addstring(&v, "object_type", "tablespace") &&
                    gt_attrlist_addint(&v, "children_size", count) &&
                    add_ulong(&v, "size_in_bytes", 0) && add_bool(&v, "is_backed_up", false) &&
                    gt_attrlist_concat(&v, files);
    if (!ok) {
        gt_attrlist_free(v);
        gt_attrlist_free(files);
        return false;
    }
    *out = v;
    return true;
}

// Builds one container value in the same way as tablespace_value: datafiles into a separate list,
// counted, then joined on behind children_size. out is written only on success.
bool container_value(const qj_oci_container *c, bool recovery, gt_attrlist_t *out)
{
    gt_attrlist_t files = nullptr;
    int32_t count = 0;
    if (!datafile_values(c->datafiles, &files, &count)) {
        gt_attrlist_free(files);
        return false;
    }
    const char *name = c->name ? c->name : "";
    // PDB$SEED is necessary in every case, CDB$ROOT only for a recovery. With recovery true both
    // give isNecessary 1; with recovery false CDB$ROOT gives 0. Any other name, including a null
    // one turned into "", gives 0.
    const bool necessary = std::strcmp(name, "PDB$SEED") == 0 ||
                           (recovery && std::strcmp(name, "CDB$ROOT") == 0);
    gt_attrlist_t v = nullptr;
    const bool ok = gt_attrlist_addstring(&v, "name", name) &&
                    gt_attrlist_addstring(&v, "object_type", "container") &&
                    add_bool(&v, "isNecessary", necessary) &&
                    gt_attrlist_addint(&v, "children_size", count) && gt_attrlist_concat(&v, files);
    if (!ok) {
        gt_attrlist_free(v);
        gt_attrlist_free(files);
        return false;
    }
    *out = v;
    return true;
}

// Adds the second level of the tree to root: containers for a container database, otherwise
// tablespaces. Each value brings its own datafiles as a third level. root must already hold the
// "children" list; on failure it keeps what was added so far and the caller frees it.
bool tree_children(const qj_oci_database *db, const gt_obj_t *request, gt_attrlist_t *root,
                   int32_t *count)
{
    *count = 0;
    if (db->container_database) {
        int64_t recovery = 0;
        // A false return from ora_request_int and a value of 0 both mean that this is no recovery.
        const bool is_recovery = ora_request_int(request, "is_recovery", &recovery) && recovery;
        for (const qj_oci_container *c = db->containers; c; c = c->next, ++*count) {
            gt_attrlist_t v = nullptr;
            if (!container_value(c, is_recovery, &v) || !add_child(root, "children", v))
                return false;
        }
        return true;
    }
    for (const qj_oci_tablespace *ts = db->tablespaces; ts; ts = ts->next, ++*count) {
        gt_attrlist_t v = nullptr;
        if (!tablespace_value(ts, &v) || !add_child(root, "children", v))
            return false;
    }
    return true;
}

bool nonempty(const char *s)
{
    return s && *s;
}

}  // namespace

// Builds the whole tree as one object in *out and returns null, or returns an error. source 0
// stands for the connected target, whose name comes from the credentials; any other value takes
// the name from the request's NAME and leaves out status and instance name, even if db holds them.
gt_obj_t *set_db_objects_tree_obj(const qj_oci_database *db, const gt_obj_t *request,
                                  gt_obj_t **out, int source)
{
    // With source 0, db->credentials must not be null.
    const char *name = source == 0 ? db->credentials->net_service_name
                                   : gt_obj_getstring(request, "NAME");
    gt_attrlist_t root = nullptr;
    bool ok = gt_attrlist_addstring(&root, "name", name ? name : "") &&
              gt_attrlist_addstring(&root, "object_type", "database");
    if (ok && source == 0 && nonempty(db->status))
        ok = gt_attrlist_addstring(&root, "status", db->status);
    if (ok && source == 0 && nonempty(db->instance_name))
        ok = gt_attrlist_addstring(&root, "db_instance_name", db->instance_name);
    if (ok && nonempty(db->version))
        ok = gt_attrlist_addstring(&root, "version", db->version);
    int32_t count = 0;
    // "children" is added empty before tree_children appends to it, so a database with nothing
    // below it still shows the list. Here children_size follows the list, since the count exists
    // only after the walk: a database with three tablespaces gets 3, and their datafiles are not
    // included.
    ok = ok && add_bool(&root, "isCDB", db->container_database != 0) &&
         add_empty_list(&root, "children") && tree_children(db, request, &root, &count) &&
         gt_attrlist_addint(&root, "children_size", count);
    if (!ok) {
        // Every failed step above ends here, so one free covers a root that is still null or
        // partly built.
        gt_attrlist_free(root);
        return ora_oom_error();
    }
    *out = gt_obj_from_lists(root, nullptr);
    return *out ? nullptr : ora_oom_error();
}

// Builds the tree and appends it to reply. A null reply is only logged: no tree is built and the
// null returned looks the same as success.
gt_obj_t *set_db_objects_tree_in_response(const qj_oci_database *db, const gt_obj_t *request,
                                          gt_objlist_t *reply, int source)
{
    if (!reply) {
        DPRINTF(3, "%s: Response is not valid.\n", "set_db_objects_tree_in_response");
        return nullptr;
    }
    gt_obj_t *tree = nullptr;
    if (gt_obj_t *err = set_db_objects_tree_obj(db, request, &tree, source))
        return err;
    return ora_append(reply, tree);
}

namespace {
// Turns the message left in db into an error object, or returns null if there is none. The text is
// freed and cleared because db stays in use after the request; otherwise the next request would
// report the same message again. error_text must come from malloc, as free releases it.
gt_obj_t *take_error_text(qj_oci_database *db)
{
    if (!db->error_text || !*db->error_text)
        return nullptr;
    gt_obj_t *err = ora_text_error(db->error_text);
    free(db->error_text);
    db->error_text = nullptr;
    return err;
}
}  // namespace

// Answers with the tree of the target database. An existing connection is reused; without one,
// comm_ora_connect makes it and the handle is fetched a second time, since the first call did not
// deliver one.
gt_obj_t *comm_ora_database_visibility(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (comm_ora_get_target_connection(&db) != 0) {
        if (gt_obj_t *err = comm_ora_connect(request, reply))
            return err;
        comm_ora_get_target_connection(&db);
    }
    // db is kept between requests, so the lists of an earlier one are dropped before new ones are
    // read.
    qj_oci_free_db_lists(db);
    const int rc = qj_oci_read_tablespaces(db, 3);
    // The message in db is looked at before rc, so the specific text wins over the general one
    // below. A message counts as an error even when rc is 0.
    if (gt_obj_t *err = take_error_text(db))
        return err;
    if (rc != 0)
        return ora_text_error("The tablespaces of the target database could not be read.");
    return set_db_objects_tree_in_response(db, request, reply, 0);
}

// Answers with the tree of one database registered in the catalog, chosen by DB_KEY and DBINC_KEY.
// It shares the tree building with comm_ora_database_visibility, but fills the lists by catalog
// queries.
gt_obj_t *comm_ora_database_visibility_from_catalog(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (comm_ora_get_catalog_connection(&db) != 0) {
        if (gt_obj_t *err = comm_ora_connect_catalog(request, reply))
            return err;
        comm_ora_get_catalog_connection(&db);
    }
    uint64_t db_key = 0, dbinc_key = 0;
    // Both keys are required, and they are checked before the old lists are dropped, so an
    // incomplete request leaves db as it was.
    if (!ora_request_ulong(request, "DB_KEY", &db_key) ||
        !ora_request_ulong(request, "DBINC_KEY", &dbinc_key))
        return ora_missing_error();
    qj_oci_free_db_lists(db);
    // Only a result of 1 means a container database. The flag is stored in db because
    // tree_children later uses it to choose between the container and the tablespace list, so it
    // must agree with the queries run here.
    db->container_database = qj_oci_is_container_db_from_catalog(db, db_key) == 1;
    if (db->container_database) {
        qj_oci_query_container_datafle_from_catalog(db, db_key, dbinc_key);
        qj_oci_query_rootcontainer_datafle_from_catalog(db, db_key, dbinc_key);
    } else {
        qj_oci_query_tablespace_datafile_from_catalog(db, db_key, dbinc_key);
    }
    qj_oci_query_temp_file_from_catalog(db, db_key, dbinc_key);
    qj_oci_query_redo_log_from_catalog(db, db_key, dbinc_key);
    // The return values of the queries are not looked at; a message that one of them left in db is
    // what turns the request into an error.
    if (gt_obj_t *err = take_error_text(db))
        return err;
    return set_db_objects_tree_in_response(db, request, reply, 1);
}

// Lists the databases known to the catalog with the keys that
// comm_ora_database_visibility_from_catalog asks for. Unlike that call it makes no connection
// itself and returns an error if there is none.
gt_obj_t *comm_ora_query_databases_from_catalog(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (comm_ora_get_catalog_connection(&db) != 0)
        return ora_noconnection_error();
    // The list from an earlier request is thrown away before it is read anew, as db outlives the
    // request.
    qj_oci_destroy_db_in_catalog(db);
    qj_oci_get_database_info_from_catalog(db);
    if (gt_obj_t *err = take_error_text(db))
        return err;
    gt_attrlist_t attrs = nullptr;
    bool ok = gt_attrlist_addstring(&attrs, "object_type", "database") &&
              add_empty_list(&attrs, "DB_LIST");
    for (const qj_oci_catalog_db *c = db->catalog_databases; ok && c; c = c->next) {
        gt_attrlist_t v = nullptr;
        ok = gt_attrlist_addstring(&v, "NAME", c->name ? c->name : "") &&
             add_ulong(&v, "DB_KEY", c->db_key) && add_ulong(&v, "DBINC_KEY", c->dbinc_key) &&
             add_ulong(&v, "DBID", c->dbid);
        // add_child frees v itself; if building v failed it is never called, so the comma
        // expression frees v and yields false, which also ends the loop.
        ok = ok ? add_child(&attrs, "DB_LIST", v) : (gt_attrlist_free(v), false);
    }
    if (!ok) {
        gt_attrlist_free(attrs);
        return ora_oom_error();
    }
    return ora_append(reply, gt_obj_from_lists(attrs, nullptr));
}

// ---- Discovery ----

gt_obj_t *comm_ora_discovery(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oracrs_home_t *homes = nullptr;
    qj_oracrs_read_oratab(&homes);
    gt_attrlist_t attrs = nullptr;
    int32_t count = 0;
    // ora_home_list is added empty first, so a host without any homes still returns the list, with
    // a counter of 0.
    bool ok = gt_attrlist_addstring(&attrs, "object_type", "ora_results") &&
              add_empty_list(&attrs, "ora_home_list");
    for (const qj_oracrs_home_t *h = homes; ok && h; h = h->next, ++count) {
        gt_attrlist_t v = nullptr;
        ok = gt_attrlist_addstring(&v, "ora_home", h->home ? h->home : "");
        // Unnamed SIDs are skipped. A home left with none is still listed and counted, just
        // without an ora_sids attribute.
        for (const qj_oracrs_sid_t *s = h->sids; ok && s; s = s->next)
            if (s->sid && *s->sid)
                ok = gt_attrlist_addstring(&v, "ora_sids", s->sid);
        ok = ok ? add_child(&attrs, "ora_home_list", v) : (gt_attrlist_free(v), false);
    }
    // Freed before the outcome is tested, so success and failure share this one call.
    qj_oracrs_free_homes(homes);
    if (!ok || !gt_attrlist_addint(&attrs, "ora_home_counter", count)) {
        gt_attrlist_free(attrs);
        return ora_oom_error();
    }
    return ora_append(reply, gt_obj_from_lists(attrs, nullptr));
}

namespace {

// The first oratab home with a named SID whose Clusterware libraries exist.
std::string clusterware_home()
{
    qj_oracrs_home_t *homes = nullptr;
    qj_oracrs_read_oratab(&homes);
    std::string found;
    for (const qj_oracrs_home_t *h = homes; h && found.empty(); h = h->next) {
        bool named = false;
        for (const qj_oracrs_sid_t *s = h->sids; s && !named; s = s->next)
            named = s->sid && *s->sid;
        // A home needs both a named SID and a path before its libraries are looked for; the loop
        // goes on to the next one otherwise.
        if (!named || !h->home)
            continue;
        char paths[2][QJ_ORACRS_PATH_SIZE] = {};
        int n = 0;
        // Only the return code matters here; the located paths and their number are discarded.
        // Setting found ends the loop, and it stays empty if no home fits.
        if (qj_oracrs_locate_crslibs(h->home, paths, 2, &n) == 0)
            found = h->home;
    }
    qj_oracrs_free_homes(homes);
    return found;
}

// Puts databases and servers side by side into one "children" list, where object_type tells them
// apart. Each database holds its Oracle home as its only child; homes and servers get an empty
// list.
bool rac_children(gt_attrlist_t *attrs, const qj_oracrs_db_t *dbs,
                  const qj_oracrs_server_t *servers)
{
    bool ok = add_empty_list(attrs, "children");
    for (const qj_oracrs_db_t *d = dbs; ok && d; d = d->next) {
        gt_attrlist_t home = nullptr, v = nullptr;
        ok = gt_attrlist_addstring(&home, "oracle_rac_info_ora_home", d->oracle_home) &&
             gt_attrlist_addstring(&home, "object_type", "oracle_rac_info_ora_home") &&
             add_empty_list(&home, "children") &&
             gt_attrlist_addstring(&v, "oracle_rac_info_database", d->db_unique_name) &&
             gt_attrlist_addstring(&v, "object_type", "oracle_rac_info_database") &&
             gt_attrlist_addstring(&v, "oracle_rac_info_database_version", d->version) &&
             gt_attrlist_addstring(&v, "oracle_rac_info_database_state", d->state) &&
             add_empty_list(&v, "children") && gt_attrlist_addlist(&v, "children", home);
        // gt_attrlist_addlist leaves home with this function, so it is freed whether or not the
        // chain got that far.
        gt_attrlist_free(home);
        ok = ok ? add_child(attrs, "children", v) : (gt_attrlist_free(v), false);
    }
    for (const qj_oracrs_server_t *s = servers; ok && s; s = s->next) {
        gt_attrlist_t v = nullptr;
        ok = gt_attrlist_addstring(&v, "oracle_rac_info_server", s->name) &&
             gt_attrlist_addstring(&v, "object_type", "oracle_rac_info_server") &&
             add_empty_list(&v, "children");
        ok = ok ? add_child(attrs, "children", v) : (gt_attrlist_free(v), false);
    }
    return ok;
}

}  // namespace

// Finds a Clusterware home, loads the OCI library and then the Clusterware libraries from it, runs
// the discovery and reports the result. Without such a home, or if the OCI library or the context
// cannot be set up, the reply stays empty and no error is returned.
gt_obj_t *comm_ora_rac_visibility(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    const std::string home = clusterware_home();
    if (home.empty())
        return nullptr;
    qj_oci_database *db = qj_oci_create_database();
    qj_oci_set_oracle_home(db, home.c_str());
    // The context is created only after the OCI library has loaded, so a null crs covers both
    // failures.
    qj_oracrs_ctx *crs = qj_oci_loadlib(db) == 0 ? qj_oracrs_create() : nullptr;
    if (!crs) {
        qj_oci_destroy_database(&db);
        return nullptr;
    }
    unsigned db_count = 0, server_count = 0;
    qj_oracrs_db_t *dbs = nullptr;
    qj_oracrs_server_t *servers = nullptr;
    // Stays false if the libraries do not load or the discovery fails; the reply is then still
    // sent, with rac_flag 0.
    bool rac = false;
    if (qj_oracrs_loadlibraries(crs, home.c_str()) == 0) {
        rac = qj_oracrs_discovery(crs, &db_count, &dbs, &server_count, &servers) == 0;
        // Closed only after a successful load. The lists found are still needed below and are
        // freed at the end.
        qj_oracrs_closelibraries();
    }
    gt_obj_t *err = nullptr;
    // The array starts out all zero and only 256 of its 257 bytes are offered, so the last one
    // remains as terminator.
    char host[257] = "";
    // A host name that cannot be read fails the request even when rac is false and the name would
    // not be used.
    if (qj_gethostname(host, 256) != 0) {
        err = gt_error_new(4, 23, 1, "177002:Unable to get the host name");
    } else {
        gt_attrlist_t attrs = nullptr;
        bool ok = gt_attrlist_addstring(&attrs, "name", "ora_rac_info") &&
                  gt_attrlist_addstring(&attrs, "object_type", "ora_rac_info") &&
                  add_bool(&attrs, "rac_flag", rac);
        // Number, host and children are sent only for a cluster; otherwise the flag stands alone.
        if (ok && rac)
            ok = gt_attrlist_addint(&attrs, "racdb_qty", static_cast<int32_t>(db_count)) &&
                 gt_attrlist_addstring(&attrs, "oracle_rac_info_physical_host", host) &&
                 rac_children(&attrs, dbs, servers);
        if (ok) {
            err = ora_append(reply, gt_obj_from_lists(attrs, nullptr));
        } else {
            gt_attrlist_free(attrs);
            err = ora_oom_error();
        }
    }
    // Reached by success and error alike, with null lists if nothing was discovered. The context
    // goes before the database object, in reverse order of creation.
    qj_oracrs_free_dblist(dbs);
    qj_oracrs_free_server_list(servers);
    qj_oracrs_destroy(crs);
    qj_oci_destroy_database(&db);
    return err;
}
