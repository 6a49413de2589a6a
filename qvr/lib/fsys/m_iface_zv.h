// The media-database answers of a server-independent session, taken from
// the save-set rows of the appliance index's record files, and the meta
// keys kept beside them (D/C/N/2.0/meta_keys/savesetname/<url-encoded key>).
// The handle is a clntzv handle (zv_pconn, idx_zv_backend.h); lists and
// records returned are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/fsys/idx_zv_backend.h"

struct attr;
struct CLIENT;
struct errinfo;
struct index_handle_t;
struct mmdb_range;
struct qjui_t;
struct ss_lst;
struct ssr_rslt;

void zv_mmdb_set_subspace(CLIENT *clnt, const char *subspace);

// A new result (free with xdr_ssr_rslt and free): status 2 with the newest
// matching save sets (oldest of them first), 32 none, 4 failure with a copy
// of the error record. name and filter may be absent.
ssr_rslt *zv_fetchss_range(CLIENT *clnt, const char *client, const char *name, const attr *filter,
                           const mmdb_range *range);
// The records of the times, in the reverse order of the times; absent when
// none. Unreadable records are left out (and set the error-logged flag).
ss_lst *zv_fetchss_times(CLIENT *clnt, const char *client, uint32_t count, const int64_t *times);
// The ids' private 64-bit parts as save times, for the handle's client.
ss_lst *zv_fetchss_ids(CLIENT *clnt, uint32_t count, const qjui_t *ids);

// request: the save-set record (ss_t) as the media database client holds it.
errinfo *zv_move_sst(CLIENT *clnt, const void *request);
errinfo *zv_recall_sst(CLIENT *clnt, const void *request);

// The save-set data path of a request's attributes; form 1 the version 1
// layout.
errinfo *zv_mi_get_ss_path2(attr *attributes, char *buffer, size_t size, int form);
// Status 5 merges attributes into the session's save-set row.
errinfo *zv_mm_set_backup_status(index_handle_t *index, int64_t savetime, int32_t status,
                                 attr *attributes);

// Key type 0 only. A key's directories up to the index root go with its
// last key.
errinfo *zv_write_key(CLIENT *clnt, int32_t type, const char *key, const char *value);
errinfo *zv_read_key(CLIENT *clnt, int32_t type, const char *key, char *buffer, uint32_t size,
                     uint32_t *length_out);
errinfo *zv_remove_key(CLIENT *clnt, int32_t type, const char *key);
