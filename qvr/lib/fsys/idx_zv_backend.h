// The appliance index back end: the pseudo RPC client "clntzv" (sends
// nothing; its private part is the shared index state zv_index_t of
// idx_util_zv.h), the appliance index's operation table, and the index
// session: start, save-set store, entry store, save-set update and
// statistics, commit (record written and fsynced before its lock goes) and
// rollback of an uncommitted save.
//
// A session handle is a zv_session_t whose first member is the front end's
// index_handle_t; the session owns its client handle (freeing the session
// destroys it) and its in-memory database.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/sessions/index/index_client.h"

struct attr;
struct CLIENT;
struct errinfo;
struct qj_authgen_cred_list;
struct qjmosvc_parms;
struct sqlite3;
struct ss_lst;
struct ss_t;

enum : int32_t {
    ZV_MODE_READ = 0,
    ZV_MODE_SAVE = 1,
    ZV_MODE_DELETE = 2,
    ZV_MODE_DELETE_COMMIT = 3,
};

struct zv_session_t {
    index_handle_t base;  // first: the front end sees only this
    int32_t mode;
    sqlite3 *mem;  // owned
};

// ---- the pseudo client ----
// A new clntzv handle in *client from the connection attributes (copied).
// *client is the caller's (CLNT_DESTROY); absent on any failure, also when
// the device path check fails.
errinfo *zv_pconn(const attr *attributes, CLIENT **client);
errinfo *clntzv_create_client_handle(const attr *attributes, CLIENT **client);
void zv_free_client_handle(CLIENT *client);
bool is_zv_connection(CLIENT *client);
// The index state of a clntzv handle; absent for any other handle.
zv_index_t *zv_client_index(CLIENT *client);
// The session of a handle made by index_start_zv, and its index state
// (absent without a session or client).
zv_session_t *zv_session_of(index_handle_t *handle);
zv_index_t *zv_session_index(index_handle_t *handle);
// "zvlink max idle conns", 1 when absent.
int get_max_idle_conns(const attr *attributes);

// ---- the front end's calls ----
errinfo *index_pconn_zv(qjmosvc_parms *parms, qj_authgen_cred_list *creds, CLIENT **client);
// Modes 0..3; the session takes over client.
errinfo *index_start_zv(CLIENT *client, const char *client_name, uint32_t name_space,
                        int32_t session_type, int wait_if_busy, index_handle_t **handle);
void index_set_zv_funcs(const index_funcs_t **slot);
// Not supported: each posts its message and returns no error.
errinfo *index_rmhost_zv(CLIENT *client, const char *client_name);
errinfo *index_crossck_zv(CLIENT *client, const char *client_name);
errinfo *index_info_zv(CLIENT *client, const char *client_name, uint32_t name_space,
                       qvrfx_query *query, qvrfx_stat *stats);
errinfo *index_flush_zv(CLIENT *client, const char *client_name);

// ---- the save session's calls ----
// Save-set start: stub, lock, empty record and data file, then the row.
errinfo *index_sst_store(index_handle_t *index, ss_t *ss);
errinfo *index_update_ss_zv(index_handle_t *index, ss_t *ss);
// name: the save-set name (const char *) or absent. *list is the caller's.
errinfo *index_lookup_ss_db_zv(index_handle_t *index, void *name, int64_t savetime, ss_lst **list);
errinfo *index_get_stats_zv(index_handle_t *index, uint64_t *a, uint64_t *b, uint64_t *c);
errinfo *index_set_subspace_zv(index_handle_t *index, const char *subspace);
int32_t index_error_logged_zv(index_handle_t *index);
// The three appliance statistics into the record's clone statistics, the
// clone id being the record's save time.
errinfo *mdb_add_clone_zv_stats_to_ss(ss_t *ss, uint64_t a, uint64_t b, uint64_t c);

// ---- the table's own operations ----
uint32_t get_fs_namespace_zv(const char *server);
errinfo *index_end_zv(index_handle_t *h, int32_t commit);
void index_free_handle_zv(index_handle_t *h);
errinfo *index_set_zv(index_handle_t *h, attr *attrs);
errinfo *index_store_zv(index_handle_t *h, idxrec6 *record, int synchronous);
// Reserves the save time: stub D/C/t, else t+1 after a second, up to t+7200.
errinfo *index_get_timestamp(zv_index_t *zh, uint64_t wanted, uint64_t *reserved);
