// Volume records of the media database: creation, fetches by id, name,
// family, pool, location or barcode, selection, the thread's volume cache,
// plain and numbered updates (applied on the client to a fresh copy when the
// server lacks the numbered procedures), deletion with the clean-up of
// deduplication backups, and the recover-pool clone search.
//
// Fetches return a new record or list (vol_rec_free / vol_lst_free_all) or
// absent: mmdb_get_error() set on failure, clear on a miss. "get" forms and
// updates return an error-ring record, absent on success. Each works on the
// calling thread's connection (mmdb_client.h).
//
// session_seam.h keeps the names fetchvol_id, fetchvol_name, get_volume and
// find_vol for the calls the upper layers make; the client's own forms carry
// an mdb_ prefix.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

vol_t *new_volume(const qjui_t *volid);
vol_lst *fetchvol_ids(const qjui_t *volid, bool_t flag);
vol_t *mdb_fetchvol_id(const qjui_t *volid, int flag);
vol_lst *fetchvol_family(const char *family, const char *text, uint32_t number, uint32_t number2,
                         bool_t flag);
vol_lst *fetchvol_pool(const char *pool, uint32_t number, uint32_t number2, bool_t flag);
vol_lst *mdb_fetchvol_name(const char *name, int flag);
vol_lst *fetchvol_location(const char *location, bool_t flag);
vol_lst *fetchvol_barcode(const char *barcode, bool_t flag);
// An absent count records the system error EINVAL; *count := the reply's more word.
vol_lst *select_vol(const select_vol_info *info, bool_t flag, int32_t *count);
// A new NULL-terminated array of location texts (each owned by the array's
// owner: free each, then the array), or absent when none.
char **enum_all_locations();
// The calling thread's cache keeps the record; absent on a miss.
vol_t *mdb_find_vol(const qjui_t *volid);

errinfo *new_volume_with_retry(const qjui_t *volid, vol_t **vol, uint32_t seconds);
// *vol a new record; a miss is the not-in-database error (number 5).
errinfo *mdb_get_volume(const qjui_t *volid, vol_t **vol, int flag, int seconds);
errinfo *get_volumes_byname(const char *name, vol_lst **list, bool_t flag, uint32_t seconds);
errinfo *get_volume_byname(const char *name, vol_t **vol, bool_t flag, uint32_t seconds);

// Procedure 61; the stand-in and the server refuse a stale stamp (number 116).
errinfo *update_volume(const vol_t *vol);
// Codes 0..10 on target from source; above 10: message 4152.
errinfo *do_update_vol_op(uint32_t code, const vol_t *source, vol_t *target);
int is_valid_update_vol_opcode(uint32_t code);
// Without procedure 79 (80) the code is applied to a freshly fetched copy;
// a stale store (116) refetches and applies again, at most 3 times. *failed (list form) gets the ids that
// failed, newest first; free with volid_list_free.
errinfo *update_vol_op(const vol_t *vol, uint32_t code, bool_t flag, uint32_t seconds);
errinfo *update_volumes_op(const vol_lst *list, uint32_t code, bool_t flag, uint32_t seconds,
                           volid_list **failed);

errinfo *delete_volume(const qjui_t *volid);
// The same for the dedup backups of the volume's save sets (not those of a
// disk-family mirror volume).
errinfo *delete_volume_ex(const qjui_t *volid);

// *vols gets one node per change of volume along the clones' fragments
// (the nodes so far stay on error).
errinfo *get_ss_clone_volumes(const ss_t *ss, vol_lst **vols, bool_t flag, uint32_t seconds);
errinfo *find_pool_cloneid(const ssclone_t *clones, uint32_t count, const vol_lst *vols,
                           const char *pool, int64_t *cloneid);
