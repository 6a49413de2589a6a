// Save-set record changes in the media database: a new record, updates of
// one record or a list, deletions (with the clean-up of deduplication
// backups for delete_ss_ex), clone deletions and added fragments. Each runs
// on the calling thread's connection (mmdb_client.h) and returns an
// error-ring record, absent on success. List operations fall back to one
// call per save set when the server lacks the batch procedure; per-save-set
// failures then come back in *errors, newest first (the caller frees them
// with xdr_ss_err_lst on the free stream and the first node).
#pragma once

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

// The new record the server made (caller frees), or absent.
ss_t *mmdb_new_ss(const qjui_t *ssid, int64_t savetime);
errinfo *update_ss(const ss_t *ss);
errinfo *update_ss_lst_mmdb(const ss_lst *list, ss_err_lst **errors);
// Absent when the save set does not exist (nothing is sent then).
errinfo *delete_ss(const qjui_t *ssid);
// Also schedules the save set's dedup backups on their node resources (at
// the resource database of the connection's server); a node without its
// resource, or no resource database, keeps the record.
errinfo *delete_ss_ex(const qjui_t *ssid);
errinfo *delete_ss_lst_mmdb(const ssid_lst *ids, ss_err_lst **errors);
errinfo *delete_clones(const qjui_t *ssid, const times64_t *clone_ids, const volids_t *volume_ids);
errinfo *delete_ss_clones(const ss_clone_del_lst *list, ss_err_lst **errors);
// After one "procedure unavailable" the connection answers it without a call.
errinfo *mmdb_add_fragment(const qjui_t *ssid, int64_t cloneid, const ssfrag_t *fragment);

// Frees an error list from the operations above (absent is fine).
void ss_err_lst_free(ss_err_lst *list);
