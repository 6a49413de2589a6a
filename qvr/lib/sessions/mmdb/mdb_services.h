// Media-database services of the client beyond plain fetches and updates:
// the client-id map with its cache, cover-set fetches and the batched
// deferred deletion of save sets.
//
// State:
// - the client-id cache, one per thread (made on first use, released with
//   the thread's session state): a qj_list with case-insensitive text keys
//   and text data, each entry living 600 s; name -> id text (long form) and
//   id text -> name share it. The list guards itself.
// - the deferred deletions, one per process: a mutex made once, the pending
//   save-set ids (newest first) and their count; touched only with the mutex
//   held, and the batch request runs under it.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct mif_t;
struct val;

// By name (name, zero id) or by id (no name, non-zero id) through the
// cache, else procedure 76. *map_out a new map the caller frees (with
// xdr_client_id_map and free) or absent when the daemon knows neither
// (status 32: no error). No output: system error EINVAL.
errinfo *mmdb_client_id_map_lookup(const client_id_map *query, client_id_map **map_out);
// Procedure 77: *map_out the returned map (caller frees).
errinfo *mmdb_set_client_id_map(const client_id_map *map, int32_t mode, client_id_map **map_out);
// Procedures 87 and 88.
errinfo *mmdb_delete_client_id_map(const client_id_map *map);
errinfo *mmdb_merge_clients(const client_id_map *map, const val *names);
// Drops the calling thread's cache.
void mmdb_client_id_cache_clear();

// Cover save-set records as fetchss_ids fetches save sets (procedure 78);
// the caller frees the list (ss_lst_free_all) or record (ss_rec_free).
ss_lst *fetchcvr_ids(uint32_t count, const qjui_t *ids, bool_t flag);
ss_t *fetchcvr_id(const qjui_t *id, bool_t flag);

// Queues ss for deletion, or with absent ss deletes what is queued. At 500
// queued ids (or on a flush with any) all go in one list deletion; a failed
// flush is retried once after the flush pause. A save set with dedup
// backups is deleted at once (delete_ss_ex). Failures are printed.
void defer_delete_ss(const ss_t *ss);
// Ids waiting (for tests and diagnostics).
uint32_t defer_delete_pending();

// The calling thread's media-database state.
mif_t *getMifVarp();
// Copies other's media-database server name into the calling thread's
// state: 1 when copied, 0 when other or its name is absent or empty.
int set_mif_t_varp_for_recv_mmd(const mif_t *other);
