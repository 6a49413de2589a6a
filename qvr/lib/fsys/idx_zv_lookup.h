// Lookups in the appliance index: an exact save time reads one record file
// into the session's memory database; other queries walk the "_ts10k_"
// buckets newest first, gather record files into the process's record cache
// and query it page by page, the position kept in a cursor the caller hands
// back. Also the save-file-name lookup and the raw enumeration of every
// record of a client.
//
// The record cache is one SQLite database per appliance host, host directory
// D/C and application id (so two clients or applications with the same save
// time never answer for each other), created on first use: a local file
// (cache directory)/cache_C.(pid).(time) when the handle names "index cache
// directory name", else in memory. The record-cache mutex is always taken
// before the record-file mutex (idx_util_zv.h). A record file is read from
// the appliance at most once per process for the walks; one that cannot be
// read (garbled, a missing table, in the cloud tier) is skipped and logged
// (zv_log_rec_error).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/sessions/index/index_client.h"

struct attr;
struct CLIENT;
struct errinfo;
struct sqlite3;

// The lookup position, handed to the caller as its qvrfx_last * (freed with
// free); absent when the lookup is finished.
struct zv_lookup_cursor {
    char recname[ZV_PATH_MAX];     // record file being read, or where a walk stopped
    int32_t offset;                // rows already returned from the current source
    char subspace[ZV_PATH_MAX];    // kept, not used
    char bucketname[ZV_PATH_MAX];  // bucket where a walk stopped
    int32_t v1;                    // moved on to the version 1 layout
    int32_t done;                  // the last call filled its quota
};

// Decoded entries in save-time order, newest first.
struct zv_idxrec_lst_t {
    idxrec6 *rec;  // owned until handed out
    zv_idxrec_lst_t *next;
};
void zv_idxrec_lst_t_free(zv_idxrec_lst_t *list);  // nodes and records

// Raw entries: the decoded record, the blob's length and a copy of it.
struct raw_idxrec_lst_t {
    idxrec6 *rec;
    uint32_t len;
    char *bytes;
    raw_idxrec_lst_t *next;
};
void raw_idxrec_lst_t_free(raw_idxrec_lst_t *list);

// ---- the operation table's lookups ----
// count in: entries wanted (0 = 1000); out: entries in *records (an array of
// exactly that many, the caller's, as are the entries).
errinfo *index_lookup_6_zv(index_handle_t *h, qvrfx_last **cursor, qvrfx6_query *query,
                           uint32_t *count, idxrec6 ***records);
errinfo *index_lookup_zv(index_handle_t *h, qvrfx_last **cursor, qvrfx_query *query,
                         uint32_t *count, idxrec6 ***records);
// The first entry, or absent.
errinfo *index_lookup_1_zv(index_handle_t *h, qvrfx_query *query, idxrec6 **record);

// The record query on one database: subspace "" adds no subspace condition;
// the cache stores subspaces as "S/" and is queried with "S/" so that db_1
// never reaches db_10. Rows are appended to *list in save-time order (an
// entry of equal time before those present) and counted into *count, and/or
// put in front of *raw; *offset grows by the rows read. A row whose blob does
// not decode is skipped and logged. 126231 without any output.
errinfo *lookup_idxrec_db(sqlite3 *db, const qvrfx6_query *query, const zv_index_t *h,
                          const char *subspace, int64_t min_time, int32_t max, int32_t *offset,
                          zv_idxrec_lst_t **list, uint32_t *count, raw_idxrec_lst_t **raw);
// The first entry's file name for application ids 19 and 25; otherwise, and
// when there is no entry, the buffer is cleared.
errinfo *index_get_savefilename_from_recdb(const zv_index_t *h, sqlite3 *db, char *buf,
                                           size_t size);
// The save-file-name key file of name (version 1 layout with v1 set).
errinfo *index_get_savefilename_path(const zv_index_t *h, const char *name, const char *subspace,
                                     int v1, char *buf, size_t size);

// ---- raw enumeration ----
struct raw_lookup_t;
// 122137 (code 0) without out pointer. Sets the thread's application id.
errinfo *raw_lookup_open(int32_t appid, const attr *attributes, raw_lookup_t **out);
// The next save set's row; *out absent at the end. An incomplete record is
// 155512 and is passed over; after another failure the position stays.
errinfo *raw_lookup_ss(raw_lookup_t *r, raw_ss_t **out);
// The entries of the record the last raw_lookup_ss read, at most max, from
// where the previous call stopped.
errinfo *raw_lookup_idxrec(raw_lookup_t *r, raw_idxrec_lst_t **out, int32_t max);
void raw_lookup_close(raw_lookup_t *r);

// Drops every record cache (closing it and removing its file).
void idx_cleanup_rec_cache();
// Forgets save time t in the cache of the handle's client and application
// (a deleted save set no longer answers).
void zv_rec_cache_forget(const zv_index_t *h, uint64_t savetime);
