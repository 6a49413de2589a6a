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

struct attr;
struct resdb;
struct val;

// The new record the server made (caller frees), or absent.
ss_t *mmdb_new_ss(const qjui_t *ssid, int64_t savetime);
errinfo *update_ss(const ss_t *ss);
errinfo *update_ss_lst_mmdb(const ss_lst *list, ss_err_lst **errors);
// Absent when the save set does not exist (nothing is sent then).
errinfo *delete_ss(const qjui_t *ssid);
errinfo *delete_ss_ex(const qjui_t *ssid);
errinfo *delete_ss_lst_mmdb(const ssid_lst *ids, ss_err_lst **errors);
errinfo *delete_clones(const qjui_t *ssid, const times64_t *clone_ids, const volids_t *volume_ids);
errinfo *delete_ss_clones(const ss_clone_del_lst *list, ss_err_lst **errors);
// After one "procedure unavailable" the connection answers it without a call.
errinfo *mmdb_add_fragment(const qjui_t *ssid, int64_t cloneid, const ssfrag_t *fragment);

// Frees an error list from the operations above (absent is fine).
void ss_err_lst_free(ss_err_lst *list);

// The deduplication node calls that delete_ss_ex makes, until the dedup
// layer provides them. Absent slots: the save set has no deduplication
// backups. labels: attribute names are the nodes, values their backups.
struct mmdb_dedup_ops {
    errinfo *(*get_tls_rdb)(resdb **db, const char *server);
    errinfo *(*get_dedup_cleanup_labels)(resdb *db, const ss_t *ss, attr **labels);
    errinfo *(*check_dedup_node)(resdb *db, const val *servers);
    errinfo *(*insert_new_labels)(resdb *db, const char *server, const val *backups);
    void (*close_rdb)(resdb *db);
};
// Copied; absent restores the empty table. Set before threads use it.
void mmdb_set_dedup_ops(const mmdb_dedup_ops *ops);
