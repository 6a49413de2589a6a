// The appliance index back end: the pseudo RPC client, the operation table and the index session.
#include "qvr/lib/fsys/idx_zv_backend.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/dev_access.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_copy.h"
#include "qvr/lib/fsys/idx_zv_delete.h"
#include "qvr/lib/fsys/idx_zv_lookup.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/zv_vfs.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessions/records/zv_stats.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

constexpr int32_t kOptionValue = 0x1000000;
constexpr int kMaxOpen = 255;
constexpr uint64_t kStubTries = 7200;

const char *or_empty(const char *s)
{
    return s ? s : "";
}

pthread_once_t Init_once = PTHREAD_ONCE_INIT;
void drop_record_cache()
{
    idx_cleanup_rec_cache();
}
void init_process()
{
    qj_atexit(drop_record_cache);
}

bool is_sys(const errinfo *e, int number)
{
    return e && e->code / 10000 == 1 && e->code % 1000 == number;
}

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// A value worth using: present, non-empty, not starting with a blank.
const char *proper_value(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v && *v && *v != ' ' ? v : nullptr;
}

// ---- the pseudo client's operations ----
clnt_stat clntzv_call(CLIENT *, unsigned long, xdrproc_t, void *, xdrproc_t, void *, struct timeval)
{
    return RPC_SUCCESS;
}
void clntzv_abort(CLIENT *) {}
void clntzv_geterr(CLIENT *, rpc_err *) {}
bool_t clntzv_freeres(CLIENT *, xdrproc_t, void *)
{
    return 1;
}
void clntzv_destroy(CLIENT *c)
{
    zv_free_client_handle(c);
}
bool_t clntzv_control(CLIENT *, unsigned int, void *)
{
    return 1;
}

const clnt_ops clntzv_ops = {clntzv_call,    clntzv_abort,   clntzv_geterr,
                             clntzv_freeres, clntzv_destroy, clntzv_control};

// The files a save creates are listed for the copy tool when
// "Server independent track files for copyvane" is "Yes".
void track_file(zv_index_t *zh, const char *path)
{
    if (!attrlist_hasattr(zh->attrs, "Server independent track files for copyvane", "Yes"))
        return;
    DPRINTF(3, "idx_util_zv::add_breadcrumb tracking file %s\n", path);
    vallist_add(&zh->tracked, path);
}

errinfo *required(const attr *list, const char *name, int msgnum, const char *text, char **out)
{
    const char *v = attrlist_getvalue(list, name);
    if (!v || !*v)
        return msg_create(msgnum, 55000, text);
    *out = xstrdup(v);
    return nullptr;
}

// The zvinfo of the table in the connection attributes.
errinfo *build_zvinfo(const attr *list, zvinfo *zv)
{
    *zv = zvinfo{};
    errinfo *e = required(list, "hosts", 106838,
                          "The name of the Stovane host was not specified during a server "
                          "independent operation.\n",
                          &zv->host);
    if (!e)
        e = required(list, "Server independent device path", 106852,
                     "The device path on the Stovane host was not specified during a server "
                     "independent operation.\n",
                     &zv->devpath);
    if (!e)
        e = required(list, "username", 106839,
                     "The username of the Stovane host was not specified during a server "
                     "independent operation.\n",
                     &zv->user);
    char *scrambled = nullptr;
    if (!e)
        e = required(list, "password", 106840,
                     "The password for the Stovane host was not specified during a server "
                     "independent operation.\n",
                     &scrambled);
    if (!e) {
        zv->password = rapdecrypt(scrambled, Rap_builtin_legacy_key);
        std::memset(scrambled, 0, std::strlen(scrambled));
        std::free(scrambled);
    }
    if (!e && attrlist_hasattr(list, "enable fibre channel", "Yes")) {
        zv->fc = 1;
        const char *name = attrlist_getvalue(list, "fibre channel hostname");
        if (!name || !*name)
            e = msg_create(115062, 15000 + EINVAL,
                           "A Fibre Channel connection was requested but the Fibre Channel "
                           "service name was not specified.\n");
        else
            zv->fc_service = xstrdup(name);
    }
    if (!e) {
        const char *info = attrlist_getvalue(list, "stovane client information");
        if (info && *info)
            zv->client_info = xstrdup(info);
        zv->auto_recall = attrlist_hasattr(list, "enable auto recall", "Yes") ? 1 : 0;
        // The device path is what the connection check stats.
        zv->storage_unit = xstrdup(zv->devpath);
    }
    if (e)
        xfree_zvinfo(zv);
    return e;
}

bool ends_with(const char *s, const char *tail)
{
    const size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && std::strcmp(s + n - m, tail) == 0;
}

errinfo *not_supported(int msgnum, int code, const char *text)
{
    return msg_create(msgnum, code, text);
}

void post(int msgnum, const char *text)
{
    msg_post(2, msg_create(msgnum, 2, text));
}

// ---- the table's unsupported and trivial slots ----
errinfo *index_connect_zv(const char *, CLIENT **client, int)
{
    if (client)
        *client = nullptr;
    return not_supported(106797, 55000,
                         "The index connect operation is not supported for a Stovane session.\n");
}
errinfo *index_get_last_rec6_zv(index_handle_t *, int64_t, idxrec6 **)
{
    return not_supported(106829, 55000,
                         "Unable to perform a get last record in a save set operation for a "
                         "Stovane session.\n");
}
errinfo *index_hint_zv(index_handle_t *, int)
{
    return nullptr;
}
errinfo *index_lookup_by_multi_keys_zv(index_handle_t *, qvrfx6_multi_query *, qvrfx_last **,
                                       qvrfx6_multi_lookup_res *)
{
    return not_supported(106836, 55000,
                         "The index lookup by multiple keys operation is not supported for a "
                         "Stovane session.\n");
}
errinfo *index_lookup_by_pathnames_in_timelist_zv(index_handle_t *, uint32_t, const int64_t *,
                                                  uint32_t, uint32_t, index_path_item_t *, uint32_t,
                                                  qvrfx_last **, uint32_t *)
{
    return not_supported(106835, 55000,
                         "The index lookup by pathnames in time list operation  is not supported "
                         "for a Stovane session.\n");
}
errinfo *index_lookup_by_pathnames_in_timerange_zv(index_handle_t *, uint32_t, int64_t, int64_t,
                                                   uint32_t, index_path_item_t *, uint32_t,
                                                   qvrfx_last **, uint32_t *)
{
    return not_supported(106833, 55010,
                         "The index lookup by pathnames in time range operation is not "
                         "supported for a Stovane session.");
}
errinfo *index_lookup_by_pathnames_latest_in_timelist_zv(index_handle_t *, uint32_t,
                                                         const int64_t *, uint32_t, uint32_t,
                                                         index_path_item_t *, uint32_t *)
{
    return not_supported(106834, 55000,
                         "The index lookup by pathnames in time list operation is not supported "
                         "for a Stovane session.\n");
}
errinfo *index_lookup_by_pathnames_latest_in_timerange_zv(index_handle_t *, uint32_t, int64_t,
                                                          int64_t, uint32_t, index_path_item_t *,
                                                          uint32_t *)
{
    return not_supported(115018, 55010,
                         "The index lookup operation by pathnames in a time range is not "
                         "supported for a Stovane session.\n");
}
errinfo *index_lookup_by_prefix_in_timelist_zv(index_handle_t *, uint32_t, const int64_t *,
                                               uint32_t, index_path_item_t *, uint32_t, int32_t,
                                               uint32_t, qvrfx_last **)
{
    return not_supported(106831, 55000,
                         "The index lookup by prefix in time list operation is not supported for "
                         "a Stovane session.\n");
}
errinfo *index_lookup_by_prefix_in_timerange_zv(index_handle_t *, uint32_t, int64_t, int64_t,
                                                index_path_item_t *, uint32_t, int32_t, uint32_t,
                                                qvrfx_last **)
{
    return not_supported(106830, 55000,
                         "The index lookup by prefix in time range operation is not supported "
                         "for a Stovane session.");
}
errinfo *index_multi_store_zv(index_handle_t *, idxrec6a *, uint32_t *)
{
    return not_supported(106801, 55000,
                         "The index array store is not supported for a Stovane session.\n");
}
void index_purge_zv(const char *, index_purgelist_t *)
{
    post(106827, "The index purge operation is not supported for Stovane indexes.\n");
}
errinfo *index_search_6_zv(index_handle_t *h, qvrfx_last **, qvrfx6_search *, uint32_t *,
                           idxrec6 ***)
{
    if (!h || !h->connection)
        return err_set(1, EBADF);
    return not_supported(106822, 55000,
                         "The index search operation is not supported for a Stovane session.\n");
}
errinfo *index_xdr_flush_zv(index_handle_t *)
{
    return not_supported(106828, 55000,
                         "The index flush operation is not supported for Stovane indexes.");
}

const index_funcs_t kZvFuncs = {
    get_fs_namespace_zv,
    index_connect_zv,
    index_delete_ss_zv,
    index_end_zv,
    index_free_handle_zv,
    index_get_last_rec6_zv,
    index_hint_zv,
    index_lookup_zv,
    index_lookup_1_zv,
    index_lookup_6_zv,
    index_lookup_by_multi_keys_zv,
    index_lookup_by_pathnames_in_timelist_zv,
    index_lookup_by_pathnames_in_timerange_zv,
    index_lookup_by_pathnames_latest_in_timelist_zv,
    index_lookup_by_pathnames_latest_in_timerange_zv,
    index_lookup_by_prefix_in_timelist_zv,
    index_lookup_by_prefix_in_timerange_zv,
    index_multi_store_zv,
    index_purge_zv,
    index_search_6_zv,
    index_set_zv,
    index_store_zv,
    index_xdr_flush_zv,
};

// The save set's files: stub (reserved time), lock, empty record, data file.
errinfo *create_save_files(zv_session_t *s, zv_index_t *zh, ss_t *ss)
{
    if (errinfo *e = zv_check_save_subspace(get_index_subspace(zh)))
        return e;
    uint64_t t = 0;
    if (errinfo *e = index_get_timestamp(zh, static_cast<uint64_t>(ss->ss_time), &t))
        return e;
    ss->ss_time = static_cast<int64_t>(t);
    char rec[ZV_PATH_MAX];
    errinfo *e = zv_get_rec_path2(zh, t, rec, sizeof rec);
    if (e) {
        // Nothing names the stub yet: it goes with the failure.
        char stub[ZV_PATH_MAX];
        if (!zv_get_stub_path(zh, t, stub, sizeof stub))
            msg_free(fsys_unlink(&zh->fsys, stub));
        return e;
    }
    zh->pending_rec = xstrdup(rec);
    char lock[ZV_PATH_MAX];
    if (std::snprintf(lock, sizeof lock, "%s.lck", rec) >= static_cast<int>(sizeof lock) - 1)
        return err_set(1, ENAMETOOLONG);
    if ((e = zv_make_parent_dirs(zh, rec)) || (e = zv_create_empty_file(zh, lock)) ||
        (e = zv_create_empty_file(zh, rec)))
        return e;
    track_file(zh, rec);
    char data[ZV_PATH_MAX];
    if ((e = zv_get_ss_path2(zh, t, data, sizeof data)) || (e = zv_make_parent_dirs(zh, data)) ||
        (e = zv_create_empty_file(zh, data)))
        return e;
    track_file(zh, data);
    return zv_create_record_tables(s->mem);
}

void set_decimal(attr **list, const char *name, long long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    attrlist_set(list, name, buf);
}

// The lock file of the pending record.
errinfo *lock_path(const zv_index_t *zh, char *buf, size_t size)
{
    if (std::snprintf(buf, size, "%s.lck", zh->pending_rec) >= static_cast<int>(size) - 1)
        return err_set(1, ENAMETOOLONG);
    return nullptr;
}

// The save-file-name key: the one entry's path names the key file, which
// holds the record's base name.
errinfo *write_savefilename_key(zv_session_t *s, zv_index_t *zh)
{
    const int32_t appid = zv_thread_appid();
    if (appid != 19 && appid != 25)
        return msg_create(149182, 55000,
                          "The savefilename feature is not supported for this application (%d).\n",
                          ARGDESC_INT, inttostr(appid));
    static const char kTwo[] = "SELECT filename FROM tbl_idx_records LIMIT 2";
    sqlite3_stmt *st = nullptr;
    const int rc = sqlite3_prepare_v2(s->mem, kTwo, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return msg_create(152424, 55000,
                          "Error occurred in SQL '%s' prepare statement: '%s' (%d).\n",
                          ARGDESC_STRING, kTwo, ARGDESC_STRING, sqlite3_errmsg(s->mem), ARGDESC_INT,
                          inttostr(rc));
    char name[ZV_PATH_MAX] = "";
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (rows++ == 0) {
            const unsigned char *text = sqlite3_column_text(st, 0);
            std::snprintf(name, sizeof name, "%s",
                          text ? reinterpret_cast<const char *>(text) : "");
        }
    }
    sqlite3_finalize(st);
    if (rows != 1)
        return msg_create(115020, 55000,
                          "This feature supports only one save file per save set.\n");
    char key[ZV_PATH_MAX];
    errinfo *e = zv_get_savefilename_key_path(zh, get_index_subspace(zh), name, key, sizeof key);
    if (!e)
        e = zv_make_parent_dirs(zh, key);
    if (!e)
        e = zv_create_empty_file(zh, key);
    if (e)
        return e;
    sqlite3 *db = nullptr;
    if ((e = create_sqlite_mem_db(&db)))
        return e;
    const char *slash = std::strrchr(zh->pending_rec, '/');
    e = call_sqlite3_exec(db, ZV_SQL_CREATE_SFN);
    if (!e)
        e = zv_insert_savefilename(db, slash ? slash + 1 : zh->pending_rec);
    if (!e)
        e = load_save_sqldb(zh, db, key, 1, 0);
    destroy_sqlite_db(db);
    return e;
}

// Memory database into the record file, then the lock goes (the save
// fsyncs the record first, so a visible record without lock is durable).
errinfo *commit_record(zv_session_t *s, zv_index_t *zh)
{
    if (errinfo *e = load_save_sqldb(zh, s->mem, zh->pending_rec, 1, 0))
        return e;
    if (attrlist_hasattr(zh->attrs, "index enable savefilename feature", "True"))
        if (errinfo *e = write_savefilename_key(s, zh))
            return e;
    char lock[ZV_PATH_MAX];
    if (errinfo *e = lock_path(zh, lock, sizeof lock))
        return e;
    if (errinfo *e = fsys_unlink(&zh->fsys, lock)) {
        DPRINTF(1,
                "idx_util_zv::save_memory_db_into_file_db: lock file removal for '%s' failed: "
                "'%s'.\n",
                lock, etext(e));
        return msg_create(155265, 55000,
                          "Unable to remove the file index lock file for '%s'. Retry the "
                          "operation.\n",
                          ARGDESC_FILE, zh->pending_rec);
    }
    std::free(zh->pending_rec);
    zh->pending_rec = nullptr;
    return nullptr;
}

}  // namespace

// ---- the pseudo client ----
int get_max_idle_conns(const attr *attributes)
{
    const char *v = attributes ? attrlist_getvalue(attributes, "zvlink max idle conns") : nullptr;
    if (!v)
        return 1;
    const int n = static_cast<int>(std::strtoul(v, nullptr, 10));
    DPRINTF(2, "get_max_idle_conns: The max idle conns (%s) is set to %d.\n", v, n);
    return n;
}

errinfo *clntzv_create_client_handle(const attr *attributes, CLIENT **client)
{
    if (client)
        *client = nullptr;
    if (!client)
        return err_set(1, EINVAL);
    attr *attrs = attrlist_dup(attributes);
    const char *dp = attrlist_getvalue(attrs, "Server independent device path");
    if (dp && *dp != '/') {
        std::string slashed = std::string("/") + dp;
        attrlist_set(&attrs, "Server independent device path", slashed.c_str());
    }
    // The record-file and record-cache mutexes exist from process start.
    pthread_once(&Init_once, init_process);
    if (!attrlist_hasattr(attrs, "Disable DFA-ZV", "False")) {
        attrlist_free(attrs);
        return msg_create(115061, 55000,
                          "Unable to connect to index. The '%s' parameter must be set to false.\n",
                          ARGDESC_ATTRIBUTE, "Disable DFA-ZV");
    }
    if (!dfa_zv_init()) {
        attrlist_free(attrs);
        return msg_create(106845, 55000, "Unable to initialize the Stovane session interface.\n");
    }
    auto *zh = new (std::nothrow) zv_index_t;
    auto *c = static_cast<CLIENT *>(std::calloc(1, sizeof(CLIENT)));
    if (!zh || !c) {
        delete zh;
        std::free(c);
        attrlist_free(attrs);
        dfa_zv_done();
        return err_set(1, ENOMEM);
    }
    errinfo *e = build_zvinfo(attrs, &zh->zv);
    if (!e)
        e = zv_connection_init(&zh->zv, kOptionValue, kMaxOpen, get_max_idle_conns(attrs), 0, 0, 1,
                               Vflag > 1 ? 1 : 0);
    if (!e) {
        const int rc = zv_vfs_register();
        if (rc != SQLITE_OK) {
            msg_free(zv_connection_fini(&zh->zv));
            e = msg_create(106846, 55000, "Unable to register the Zvlink interface: %d\n",
                           ARGDESC_INT, inttostr(rc));
        }
    }
    if (e) {
        xfree_zvinfo(&zh->zv);
        delete zh;
        std::free(c);
        attrlist_free(attrs);
        dfa_zv_done();
        return e;
    }
    zh->fsys = fsys_t{DEV_TYPE_ZV, &zh->zv};
    if (char *idx = attrlist_getvalue(attrs, "auth index"))
        qj_strlower(idx);
    zh->attrs = attrs;
    c->cl_ops = &clntzv_ops;
    c->cl_private = zh;
    // A handle whose device check fails is destroyed here: no caller keeps it.
    const char *path = zh->zv.devpath;
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    errinfo *bad = nullptr;
    if (!std::strcmp(base, ".") || !std::strcmp(base, "..") || ends_with(path, ".lck"))
        bad = msg_create(140947, 55000,
                         "Unable to set up a connection due to invalid device path '%s'.\n",
                         ARGDESC_FILE, path);
    else
        bad = zv_verify_device_path(&zh->fsys);
    if (bad) {
        zv_free_client_handle(c);
        return bad;
    }
    *client = c;
    return nullptr;
}

errinfo *zv_pconn(const attr *attributes, CLIENT **client)
{
    return clntzv_create_client_handle(attributes, client);
}

void zv_free_client_handle(CLIENT *client)
{
    zv_index_t *zh = zv_client_index(client);
    if (!zh)
        return;
    msg_free(zv_connection_fini(&zh->zv));
    xfree_zvinfo(&zh->zv);
    attrlist_free(zh->attrs);
    std::free(zh->pending_rec);
    vallist_free(zh->tracked);
    delete zh;
    std::free(client);
    dfa_zv_done();
}

bool is_zv_connection(CLIENT *client)
{
    return client && client->cl_ops == &clntzv_ops;
}

zv_index_t *zv_client_index(CLIENT *client)
{
    return is_zv_connection(client) ? static_cast<zv_index_t *>(client->cl_private) : nullptr;
}

zv_session_t *zv_session_of(index_handle_t *handle)
{
    return reinterpret_cast<zv_session_t *>(handle);
}

zv_index_t *zv_session_index(index_handle_t *handle)
{
    return handle ? zv_client_index(handle->connection) : nullptr;
}

// ---- the front end's calls ----
errinfo *index_pconn_zv(qjmosvc_parms *parms, qj_authgen_cred_list *, CLIENT **client)
{
    if (client)
        *client = nullptr;
    if (!parms)
        return msg_create(106796, 55000,
                          "Input parameters are missing for an index connect operation.\n");
    return zv_pconn(parms->attrs, client);
}

errinfo *index_start_zv(CLIENT *client, const char *, uint32_t name_space, int32_t session_type,
                        int, index_handle_t **handle)
{
    if (handle)
        *handle = nullptr;
    if (session_type < ZV_MODE_READ || session_type > ZV_MODE_DELETE_COMMIT)
        return msg_create(106799, 55000, "Unable to perform the %d operation during index start.\n",
                          ARGDESC_INT, inttostr(session_type));
    if (!handle || !zv_client_index(client))
        return err_set(1, EINVAL);
    zv_set_thread_appid(static_cast<int32_t>(name_space));
    sqlite3 *mem = nullptr;
    if (errinfo *e = create_sqlite_mem_db(&mem))
        return e;
    auto *s = new (std::nothrow) zv_session_t{};
    if (!s) {
        destroy_sqlite_db(mem);
        return err_set(1, ENOMEM);
    }
    s->base.connection = client;
    s->base.operations = &kZvFuncs;
    s->mode = session_type;
    s->mem = mem;
    *handle = &s->base;
    return nullptr;
}

void index_set_zv_funcs(const index_funcs_t **slot)
{
    if (slot)
        *slot = &kZvFuncs;
}

errinfo *index_rmhost_zv(CLIENT *, const char *)
{
    post(106823, "The index remove host operation is not supported for Stovane indexes.\n");
    return nullptr;
}

errinfo *index_crossck_zv(CLIENT *, const char *)
{
    post(106824, "The index cross check operation is not supported for Stovane indexes.\n");
    return nullptr;
}

errinfo *index_info_zv(CLIENT *, const char *, uint32_t, qvrfx_query *, qvrfx_stat *)
{
    post(106825, "The index info operation is not supported for Stovane indexes.\n");
    return nullptr;
}

errinfo *index_flush_zv(CLIENT *, const char *)
{
    post(106826, "The index flush operation is not supported for Stovane indexes.\n");
    return nullptr;
}

// ---- the table's own operations ----
uint32_t get_fs_namespace_zv(const char *)
{
    return 1;
}

errinfo *index_set_zv(index_handle_t *h, attr *attrs)
{
    if (!h || !h->connection)
        return err_set(1, EINVAL);
    if (attrs && attrs->values)
        return nullptr;
    return msg_create(115017, 55000,
                      "Unable to set the parameters for the Stovane session due to missing "
                      "attributes.");
}

errinfo *index_store_zv(index_handle_t *h, idxrec6 *record, int)
{
    zv_index_t *zh = zv_session_index(h);
    if (!zh || !zh->pending_rec) {
        DPRINTF(1, "Internal logical error: index_sst_store should be called before "
                   "index_store_zv.\n");
        return msg_create(106249, 55000, "Error occurred in storing the save set metadata.");
    }
    return zv_insert_idx_record(zv_session_of(h)->mem, record);
}

errinfo *index_get_timestamp(zv_index_t *zh, uint64_t wanted, uint64_t *reserved)
{
    for (uint64_t t = wanted; t <= wanted + kStubTries; ++t) {
        char stub[ZV_PATH_MAX];
        errinfo *e = zv_get_stub_path(zh, t, stub, sizeof stub);
        if (!e)
            e = zv_make_parent_dirs(zh, stub);
        if (!e)
            e = zv_create_empty_file(zh, stub);
        if (!e) {
            track_file(zh, stub);
            *reserved = t;
            return nullptr;
        }
        if (!is_sys(e, EEXIST) || t == wanted + kStubTries) {
            DPRINTF(1, "index_get_timestamp:  create_empty_index_stub (%s) failed: %s\n", stub,
                    etext(e));
            char text[32];
            std::snprintf(text, sizeof text, "%" PRIu64, wanted);
            return msg_create(106848, 55000, "Unable to create a save set with a timestamp: %s.\n",
                              ARGDESC_SAVETIME, text);
        }
        msg_free(e);
        qj_sleep_ms(1000);
    }
    return nullptr;
}

errinfo *index_end_zv(index_handle_t *h, int32_t commit)
{
    if (!h)
        return nullptr;
    zv_session_t *s = zv_session_of(h);
    zv_index_t *zh = zv_session_index(h);
    errinfo *e = nullptr;
    if (zh && zh->pending_rec) {
        if (commit) {
            if (s->mode == ZV_MODE_DELETE_COMMIT) {
                char lock[ZV_PATH_MAX];
                e = lock_path(zh, lock, sizeof lock);
                if (!e)
                    e = zv_create_empty_file(zh, lock);
            }
            if (!e && (s->mode == ZV_MODE_SAVE || s->mode == ZV_MODE_DELETE_COMMIT))
                e = commit_record(s, zh);
        } else {
            DPRINTF(1, "index_end_zv: Aborting the index session(%p).\n", static_cast<void *>(h));
        }
        if (e)
            DPRINTF(1, "index_end_zv:end index session(%p) for client '%s' - FAILED with %s.\n",
                    static_cast<void *>(h), or_empty(get_client_name(zh)), etext(e));
    }
    index_free_handle_zv(h);
    return e;
}

void index_free_handle_zv(index_handle_t *h)
{
    if (!h)
        return;
    zv_session_t *s = zv_session_of(h);
    zv_index_t *zh = zv_session_index(h);
    if (zh && s->mode == ZV_MODE_SAVE && zh->pending_rec) {
        if (errinfo *e = zv_remove_pending_rec(zh, zh->pending_rec))
            DPRINTF(1, "index_free_handle_zv: failed to remove record files for (%s): '%s'\n",
                    zh->pending_rec, etext(e));
        std::free(zh->pending_rec);
        zh->pending_rec = nullptr;
    }
    destroy_sqlite_db(s->mem);
    if (h->connection)
        CLNT_DESTROY(h->connection);
    delete s;
}

// ---- the save session's calls ----
errinfo *index_sst_store(index_handle_t *index, ss_t *ss)
{
    zv_index_t *zh = zv_session_index(index);
    if (!zh || !ss)
        return err_set(1, EINVAL);
    zv_session_t *s = zv_session_of(index);
    if (const char *name = attrlist_getvalue(zh->attrs, "auth ssname long")) {
        std::free(ss->ss_name);
        ss->ss_name = xstrdup(name);
    }
    if (const char *t = attrlist_getvalue(zh->attrs, "auth sstime 64-bit"))
        ss->ss_time = std::strtoll(t, nullptr, 10);
    if (!zh->pending_rec)
        if (errinfo *e = create_save_files(s, zh, ss))
            return e;
    qjui_create64(&ss->ss_ssid, QJUI_TYPE_64BIT, static_cast<uint64_t>(ss->ss_time));
    ss->ss_time2 = ss->ss_basetime = ss->ss_time;
    ss->ss_level = get_qvr_t_varp()->sc.sc_level;
    std::free(ss->ss_host);
    ss->ss_host = xstrdup(or_empty(get_client_name(zh)));
    ss->ss_browse = ss->ss_retent = static_cast<uint32_t>(qj_forever_timeoffset());
    if (const char *r = proper_value(zh->attrs, "auth recycle 64-bit")) {
        const long long v = std::strtoll(r, nullptr, 10);
        if (v != 0 && v != INT64_MAX && v != -1 && v > ss->ss_basetime)
            ss->ss_retent = sstime_absolute_to_offset(v, ss->ss_basetime);
    }
    for (const attr *a = zh->attrs; a; a = a->next)
        if (a->name[0] == '*' && !attrlist_find(ss->ss_al, a->name))
            attrlist_setlist(&ss->ss_al, a->name, a->values);
    if (attrlist_hasattr(zh->attrs, "snapshot", "true") &&
        attrlist_hasattr(zh->attrs, "permanent snapshot", "true")) {
        ss->ss_flags |= 0x4000000;
        attrlist_set(&ss->ss_al, "*snapset", "Yes");
    }
    attrlist_set(&ss->ss_al, "*ACTUAL_HOST", ss->ss_host);
    set_decimal(&ss->ss_al, "*ss stovane backup cloneid", static_cast<long long>(ss->ss_time));
    if (qj_debug_on(9)) {
        std::fputs("index_sst_store: saveset attribute list being saved:\n", stderr);
        attrlist_print(stderr, ss->ss_al);
    }
    if (const char *p = proper_value(zh->attrs, "original file path"))
        attrlist_set(&ss->ss_al, "*ss original file path", p);
    if (const char *p = proper_value(zh->attrs, "original file size"))
        attrlist_set(&ss->ss_al, "*ss original file size", p);
    if (qj_debug_on(9)) {
        std::fputs("index_sst_store: saveset attribute list being saved:\n", stderr);
        attrlist_print(stderr, ss->ss_al);
    }
    return zv_insert_ss_record(s->mem, ss);
}

errinfo *index_update_ss_zv(index_handle_t *index, ss_t *ss)
{
    if (!zv_session_index(index) || !ss)
        return err_set(1, EINVAL);
    return zv_update_ss_record(zv_session_of(index)->mem, ss);
}

errinfo *index_lookup_ss_db_zv(index_handle_t *index, void *name, int64_t savetime, ss_lst **list)
{
    if (list)
        *list = nullptr;
    if (!zv_session_index(index) || !list)
        return err_set(1, EINVAL);
    return lookup_ss_db(zv_session_of(index)->mem, static_cast<const char *>(name),
                        static_cast<uint64_t>(savetime), nullptr, list, nullptr);
}

errinfo *index_get_stats_zv(index_handle_t *index, uint64_t *a, uint64_t *b, uint64_t *c)
{
    zv_index_t *zh = zv_session_index(index);
    if (!zh)
        return msg_create(106816, 55002,
                          "Error occurred in establishing a connection to the file index.\n");
    if (!a || !b || !c)
        return msg_create(106817, 55002, "Unable to allocate memory for the stream size.\n");
    *a = *b = *c = 0;
    char data[ZV_PATH_MAX];
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = zv_get_ss_path2(zh, static_cast<uint64_t>(t->sc.sc_savetime), data,
                                     sizeof data))
        return e;
    int32_t fd = -1;
    if (errinfo *e = fsys_open(&zh->fsys, data, O_RDONLY, zv_file_mode(), 0, &fd))
        return e;
    uint64_t out[3] = {0, 0, 0};
    errinfo *e = fsys_comp_stat(&zh->fsys, fd, out);
    errinfo *closed = fsys_close(&zh->fsys, fd);
    if (!e)
        e = closed;
    if (!e) {
        *a = out[0];
        *b = out[1];
        *c = out[2];
    }
    return e;
}

errinfo *index_set_subspace_zv(index_handle_t *index, const char *subspace)
{
    zv_index_t *zh = zv_session_index(index);
    if (!zh)
        return err_set(1, EINVAL);
    attrlist_set(&zh->attrs, "index subspace", or_empty(subspace));
    return nullptr;
}

int32_t index_error_logged_zv(index_handle_t *index)
{
    zv_index_t *zh = zv_session_index(index);
    return zh ? zh->error_logged : 0;
}

errinfo *mdb_add_clone_zv_stats_to_ss(ss_t *ss, uint64_t a, uint64_t b, uint64_t c)
{
    return mdb_add_clone_zv_stats_to_ss(ss, ss ? static_cast<uint64_t>(ss->ss_time) : 0, a, b, c);
}
