// The appliance index's files: the directory layout below the device path,
// path builders, record files (complete SQLite databases copied whole
// between an in-memory database and the appliance through the "zvlink" file
// system), the schema and row statements, the save-set row reader and the
// directory scans.
//
// Shared index state (one per clntzv client handle; its private part):
//   fsys    {DEV_TYPE_ZV, &zv}: every file call of the index goes through it.
//   zv      the appliance record built from the connection attributes (its
//           strings owned; released with xfree_zvinfo).
//   attrs   owned copy of the connection attributes; "auth index" lower-cased
//           there at creation, "Server independent device path" begins with
//           "/".
//   pending_rec  owned record path of the save in progress in this process:
//           set at the save-set store, freed and cleared at commit; absent
//           otherwise (a rollback removes the save set's files while set).
//   error_logged  set by zv_log_rec_error (an unreadable record was met).
//   tracked owned list of files the index created (file tracking).
// Process-wide: the record-file mutex serialises every load and save of a
// record file (the zvlink context pointer is process-wide); the
// record-cache mutex guards the lookups' record cache. Both exist from
// process start. Per thread (qvr_t): zv_index_appid (N of every path) and
// zv_vfs_err (the wrapper error the zvlink file system last left).
//
// Names taken into paths are checked: the client name ("auth index") and
// every subspace component must be non-empty and neither "." nor ".."; the
// client name holds no "/"; a save-file name holds no "." or ".."
// component. A refused name fails with system error EINVAL (class 1, number
// 22); a path that does not fit its buffer or 4095 characters fails with
// ENAMETOOLONG (class 1, number 36). Paths are never cut.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "qvr/lib/fsys/fsys_info.h"

struct attr;
struct errinfo;
struct qvrfx6_query;
struct saverec;
struct ss_lst;
struct ss_t;
struct sqlite3;
struct sqlite3_stmt;
struct val;

typedef saverec idxrec6;

constexpr size_t ZV_PATH_MAX = 4096;        // every path buffer; 4095 characters at most
constexpr size_t ZV_IDXREC_XDR_MAX = 9216;  // encoding buffer of one index entry
constexpr int64_t ZV_TS_BUCKET = 10000;     // seconds per _ts10k_ bucket

struct zv_index_t {
    fsys_t fsys{DEV_TYPE_ZV, nullptr};
    zvinfo zv;
    attr *attrs = nullptr;
    char *pending_rec = nullptr;
    int32_t error_logged = 0;
    val *tracked = nullptr;
};

// ---- schema and statements (exact texts) ----
extern const char ZV_SQL_CREATE_IDX[];      // CREATE TABLE IF NOT EXISTS tbl_idx_records ...
extern const char ZV_SQL_CREATE_SS[];       // CREATE TABLE IF NOT EXISTS tbl_ss_records ...
extern const char ZV_SQL_CREATE_SFN[];      // CREATE TABLE tbl_savefilename_records (filename TEXT)
extern const char ZV_SQL_INSERT_IDX[];      // INSERT INTO tbl_idx_records (...) VALUES (?, ?, ?, ?)
extern const char ZV_SQL_INSERT_SS[];       // INSERT INTO tbl_ss_records (...) VALUES (?, ?, ?)
extern const char ZV_SQL_UPDATE_SS[];       // UPDATE tbl_ss_records SET ... WHERE ss_time = ?
extern const char ZV_SQL_INSERT_SFN[];      // INSERT INTO tbl_savefilename_records ...
extern const char ZV_SQL_SELECT_SFN[];      // "SELECT filename FROM tbl_savefilename_records "
extern const char ZV_SQL_SELECT_SS[];       // ... WHERE ss_time = ?
extern const char ZV_SQL_SELECT_SS_NAME[];  // ... WHERE ss_time = ? AND ss_name = ?
extern const char ZV_SQL_ATTACH_IDX[];      // INSERT INTO tbl_idx_records SELECT * FROM backupdb...
extern const char ZV_SQL_ATTACH_SS[];

// ---- process-wide and thread state ----
pthread_mutex_t *zv_record_file_mutex();
pthread_mutex_t *zv_record_cache_mutex();
// The calling thread's index application id (qvr_t.zv_index_appid).
int32_t zv_thread_appid();
void zv_set_thread_appid(int32_t appid);
// Files 0640 and directories 0750; 0660 and 0770 for application ids 69, 70.
mode_t zv_file_mode();
mode_t zv_dir_mode();

// ---- attributes of the handle ----
// "auth index" as stored (absent when missing or empty).
const char *get_client_name(const zv_index_t *h);
const char *get_client_name_from_attrs(const attr *attrs);
const char *get_cache_dir_name(const zv_index_t *h);
const char *get_cache_dir_name_from_attrs(const attr *attrs);
// "index subspace"; "" when absent.
const char *get_index_subspace(const zv_index_t *h);
const char *get_index_subspace_from_attrs(const attr *attrs);
bool is_index_subspace_lookup_nested(const zv_index_t *h);
// Device path D ("Server independent device path", "/" in front).
const char *zv_device_path(const zv_index_t *h);

// ---- name checks ----
// EINVAL unless non-empty, not "." or "..", and without "/".
errinfo *zv_check_client_name(const char *name);
// EINVAL when a component is empty, "." or ".."; "" (no subspace) passes.
errinfo *zv_check_subspace(const char *subspace);
// The save's stricter test: zv_check_subspace, and no component "2.0" or
// beginning with "_ts10k_"; fails with 152762 naming the subspace.
errinfo *zv_check_save_subspace(const char *subspace);
// EINVAL when empty or a component is "." or "..".
errinfo *zv_check_savefile_name(const char *name);

// ---- current layout paths (buffer, size; ENAMETOOLONG when cut) ----
// C is "auth index" lower-cased, or the local host name when absent.
errinfo *zv_get_root_host_path(const zv_index_t *h, char *buf, size_t size);  // D/C
errinfo *zv_get_app_path2(const zv_index_t *h, char *buf, size_t size);       // D/C/N
errinfo *zv_get_root_path2(const zv_index_t *h, char *buf, size_t size);      // D/C/N/2.0
errinfo *zv_get_meta_qx_path2(const zv_index_t *h, char *buf, size_t size);   // .../meta_rec
// .../meta_rec/S (the handle's subspace), or .../meta_rec when S is empty.
errinfo *zv_get_meta_qx_sub_path2(const zv_index_t *h, char *buf, size_t size);
// Record file of t, trying "mmdb zv subspaces" candidates when that attribute
// is present (the buffer then holds the first present or the last built).
errinfo *zv_get_rec_path2(const zv_index_t *h, uint64_t savetime, char *buf, size_t size);
// Record file of t in subspace (may be "").
errinfo *zv_get_rec_path3(const zv_index_t *h, const char *subspace, uint64_t savetime, char *buf,
                          size_t size);
errinfo *zv_get_ss_path(const char *devpath, const char *client, int32_t appid, uint64_t savetime,
                        const char *subspace, char *buf, size_t size);
errinfo *zv_get_ss_path2(const zv_index_t *h, uint64_t savetime, char *buf, size_t size);
errinfo *zv_get_ss_path3(const zv_index_t *h, const char *subspace, uint64_t savetime, char *buf,
                         size_t size);
// D/C/N/2.0/meta_keys[/S]/savefilename/name.
errinfo *zv_get_savefilename_key_path(const zv_index_t *h, const char *subspace, const char *name,
                                      char *buf, size_t size);
// D/C/N/meta_ltr/(path below D/C/N); 164007 when path is not below it;
// an absent buffer answers success.
errinfo *zv_get_ltr_path_for_path(const zv_index_t *h, const char *path, char *buf, size_t size);
// D/C/t with C = "auth index" itself (EINVAL when absent or refused).
errinfo *zv_get_stub_path(const zv_index_t *h, uint64_t savetime, char *buf, size_t size);

// ---- version 1 layout (new strings the caller frees; absent on error) ----
char *get_index_root_path_v1(const char *devpath, const char *client, int32_t appid);
char *get_index_sub_path_v1(const char *devpath, const char *client, int32_t appid,
                            const char *subspace);
char *get_index_recpath_v1(const char *devpath, const char *client, int32_t appid,
                           const char *subspace);
char *get_index_root_path2_v1(const zv_index_t *h);
char *get_index_sub_path2_v1(const zv_index_t *h);
// The version 1 listing root.
char *get_index_recpath2_v1(const zv_index_t *h);
// t = the current time when 0.
errinfo *get_index_pathname_v1(const char *devpath, const char *client, int32_t appid,
                               const char *subspace, uint64_t savetime, char *buf, size_t size);
errinfo *get_index_pathname2_v1(const zv_index_t *h, uint64_t savetime, char *buf, size_t size);
errinfo *get_ss_pathname_v1(const char *devpath, const char *client, int32_t appid,
                            const char *subspace, uint64_t savetime, char *buf, size_t size);
errinfo *get_ss_pathname2_v1(const zv_index_t *h, uint64_t savetime, char *buf, size_t size);
errinfo *get_ss_pathname3_v1(const zv_index_t *h, const char *subspace, uint64_t savetime,
                             char *buf, size_t size);

// ---- path utilities ----
// 151974 for size 0, 151975 for fewer than two components after the area.
errinfo *get_subspace_from_recpath(const zv_index_t *h, const char *recpath, char *buf,
                                   size_t size);
errinfo *get_subspace_from_recpath_v1(const zv_index_t *h, const char *recpath, char *buf,
                                      size_t size);
// Leading decimal digits of name; 149178 when none or out of range.
errinfo *get_ts_from_name(const char *name, int64_t *savetime);
errinfo *get_path_dirname(const char *path, char *buf, size_t size);  // 124477

// ---- existence and directories ----
errinfo *is_file_present(const zv_index_t *h, const char *path, int *present);
// 155513 for an absent or empty path; "not found" is absence, not an error.
// The wrapper's access is asked for F_OK | extra (mode bits are no access mode).
errinfo *is_file_present_ex(const zv_index_t *h, const char *path, int extra, int *present);
errinfo *check_lock(const zv_index_t *h, const char *recpath, int *present);
errinfo *is_dir_entry_zv(const fsys_t *fs, const char *path, int *is_dir);
errinfo *remove_directory(const zv_index_t *h, const char *path);
// Parent directories of path (not path itself) with zv_dir_mode().
errinfo *zv_make_parent_dirs(const zv_index_t *h, const char *path);
// One exclusive create of an empty file with zv_file_mode().
errinfo *zv_create_empty_file(const zv_index_t *h, const char *path);

// ---- SQLite ----
// 106787 with SQLite's message.
errinfo *call_sqlite3_exec(sqlite3 *db, const char *statement);
errinfo *create_sqlite_mem_db(sqlite3 **db);  // 106798
void destroy_sqlite_db(sqlite3 *db);
// Both tables of a record file (the exact statements).
errinfo *zv_create_record_tables(sqlite3 *db);
// save: M into the record file P (then fsyncs P through zvlink); else P
// into M's "main", or with attach into "backupdb" and appended to M's tables.
// Under the record-file mutex. A file SQLite cannot open: class 1 number 2.
errinfo *load_save_sqldb(const zv_index_t *h, sqlite3 *mem, const char *path, int save, int attach);
// 155512 (code 55001) when check_lock is set and the lock file exists.
errinfo *load_file_db_into_memory_db(const zv_index_t *h, const char *path, int attach,
                                     int check_lock, sqlite3 *mem);

// ---- rows ----
// One index entry: filename, fid bytes as text, savetime, xdr of idxrec6.
errinfo *zv_insert_idx_record(sqlite3 *db, const idxrec6 *rec);
errinfo *zv_insert_ss_record(sqlite3 *db, const ss_t *ss);
errinfo *zv_update_ss_record(sqlite3 *db, const ss_t *ss);
errinfo *zv_insert_savefilename(sqlite3 *db, const char *recname);

struct raw_ss_t {
    ss_t *ss;      // decoded (owned)
    uint32_t len;  // bytes of the blob
    char *bytes;   // owned copy
};
void raw_ss_t_free(raw_ss_t *raw);
// Exactly one of list / raw; name may be absent; recpath adds "record file
// name". 106853 for a second row, 106813 for a failed step, 140346 for a
// blob that does not decode. Outputs cleared on error.
errinfo *lookup_ss_db(sqlite3 *db, const char *ssname, uint64_t savetime, const char *recpath,
                      ss_lst **list, raw_ss_t **raw);
// Decoders of the stored blobs (a whole blob must be consumed). The caller
// frees with xdr_free of the matching filter and delete/free.
bool zv_decode_ss_blob(const void *bytes, size_t len, ss_t *out);
bool zv_decode_idx_blob(const void *bytes, size_t len, idxrec6 *out);
void zv_free_ss(ss_t *ss);           // contents and record
void zv_free_ss_list(ss_lst *list);  // nodes, records and contents

// ---- record query (lookups) ----
// The SELECT of the version-6 query q with the handle's options into buf;
// 115023 for operator 2. Subspace patterns escape "%", "_" and "\".
errinfo *zv_build_record_query(const qvrfx6_query *q, bool ignore_case, const char *wildcard,
                               const char *subspace, char *buf, size_t size);
// Binds its parameters in the same order: name, file id, time(s), wildcard,
// subspace (escaped), min_time, offset, count (152422..152433; query is the
// statement text quoted in them).
errinfo *zv_bind_record_query(sqlite3_stmt *stmt, const char *query, const qvrfx6_query *q,
                              const char *wildcard, const char *subspace, int64_t min_time,
                              int32_t offset, int32_t count);

// ---- file entries and scans ----
struct zv_file_entry {
    zv_file_entry *next;
    uint64_t savetime;
    char *path;  // owned
    int32_t incomplete;
    int32_t check_lock;  // version 1 entries: lock tested at load time
};
zv_file_entry *new_file_entry(uint64_t savetime, const char *path, int incomplete, int check_lock);
void free_file_entry(zv_file_entry *e);       // one entry
void free_file_entries(zv_file_entry *list);  // the whole list

// Range filter: whether a save time (or bucket number) is wanted.
typedef bool (*zv_range_fn)(const qvrfx6_query *q, int64_t value);
bool zv_rec_in_range(const qvrfx6_query *q, int64_t savetime);
bool zv_bucket_in_range(const qvrfx6_query *q, int64_t bucket);

// Buckets below dir and its subspace directories, newest first.
errinfo *zv_get_ts10k_dir_entries(const zv_index_t *h, const char *dir, zv_file_entry **out,
                                  const qvrfx6_query *q, zv_range_fn filter);
// Records of one bucket, newest first; a ".lck" marks its record's entry
// incomplete (an entry's path always names the ".rec", present or not).
errinfo *zv_get_dir_rec_entries_range(const zv_index_t *h, const char *dir, zv_file_entry **out,
                                      const qvrfx6_query *q, zv_range_fn filter);
// Every ".rec" below dir, newest first (149181 for two of one time).
errinfo *zv_get_rec_entries_recursive(const zv_index_t *h, const char *dir, zv_file_entry **out);
errinfo *get_dir_entries_v1(const zv_index_t *h, const char *dir, zv_file_entry **out,
                            int uncommitted);

void zv_log_rec_error(zv_index_t *h, uint64_t savetime, const char *path, const errinfo *err);
