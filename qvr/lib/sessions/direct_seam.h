// What the media daemon requests use of Client Direct and the appliance-
// resident index, before those layers exist: each call forwards to a table
// of operations that the layer (or a test double) installs. With nothing
// installed Client Direct does not apply: no recover opens on a device, the
// appliance index answers "not supported", no direct save is set up and
// nothing is kept per recover session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/protocols/mmd_rec.h"

struct attr;
struct errinfo;
struct index_handle_t;
struct mm_handle;
struct recstream_info;
struct rlist_t;
struct ss_lst;
struct ss_t;
struct XDR;

struct direct_seam_ops {
    mmretrieve_reply *(*df_retrieve)(uint32_t session, recstream_info *rsinfo, mm_handle *handle,
                                     mmretrieve_reply *reply, void *extra);
    errinfo *(*df_read)(XDR *dfr, rlist_t *rlist);
    void (*dfa_set_rs_info)(uint32_t session, rlist_t *rlist, attr *attributes);
    void (*dfa_remove_rs_info)(uint32_t session);
    attr *(*dfa_get_rs_attrs)(uint32_t session);
    rlist_t *(*dfa_get_rs_rlist)(uint32_t session);
    int (*dfsave_setup)(void *sc, attr *attributes, ssid_t *ssid);
    char *(*qvr_dchunk)(XDR *xdrs, char *region, int *len);
    char *(*qvr_ddchunk)(XDR *xdrs, char *region, int *len);
    errinfo *(*index_sst_store)(index_handle_t *index, ss_t *ss);
    errinfo *(*index_update_ss_zv)(index_handle_t *index, ss_t *ss);
    errinfo *(*index_lookup_ss_db_zv)(index_handle_t *index, void *unused, int64_t savetime,
                                      ss_lst **list);
    errinfo *(*index_get_stats_zv)(index_handle_t *index, uint64_t *a, uint64_t *b, uint64_t *c);
    errinfo *(*zv_mm_set_backup_status)(index_handle_t *index, int64_t savetime, int32_t status,
                                        attr *attributes);
    errinfo *(*zv_mi_get_ss_path2)(attr *attributes, char *buffer, size_t size, int form);
    errinfo *(*mdb_add_clone_zv_stats_to_ss)(ss_t *ss, uint64_t a, uint64_t b, uint64_t c);
    void (*dfa_destroy_twin_shared_info)(void *twin_info);
    void (*dfa_twin_record_end)(void *twin_info, int32_t twin_role, int failed);
};

// Replaces the table (copied; absent slots keep the behaviour above);
// absent restores the empty table. Install before threads call through it.
void direct_seam_set_ops(const direct_seam_ops *ops);

// The recover stream opened on the save set's device in *reply, or absent
// when Client Direct does not apply or failed.
mmretrieve_reply *df_retrieve(uint32_t session, recstream_info *rsinfo, mm_handle *handle,
                              mmretrieve_reply *reply, void *extra);
// Positions a Client Direct recover stream at the next part of rlist.
errinfo *df_read(XDR *dfr, rlist_t *rlist);
// Keep, forget and look up a direct recover session's attributes and list
// (lists and attributes are copied; lookups are the table's, not owned).
void dfa_set_rs_info(uint32_t session, rlist_t *rlist, attr *attributes);
void dfa_remove_rs_info(uint32_t session);
attr *dfa_get_rs_attrs(uint32_t session);
rlist_t *dfa_get_rs_rlist(uint32_t session);
// 1 when a Client Direct save was set up on the save stream.
int dfsave_setup(void *sc, attr *attributes, ssid_t *ssid);
// The Client Direct flush functions of the save stream (absent: none).
char *qvr_dchunk(XDR *xdrs, char *region, int *len);
char *qvr_ddchunk(XDR *xdrs, char *region, int *len);
// The appliance index: save-set start (sets ss's id), rewrite, the save
// sets of a save time (*list the caller's), size statistics.
errinfo *index_sst_store(index_handle_t *index, ss_t *ss);
errinfo *index_update_ss_zv(index_handle_t *index, ss_t *ss);
errinfo *index_lookup_ss_db_zv(index_handle_t *index, void *unused, int64_t savetime,
                               ss_lst **list);
errinfo *index_get_stats_zv(index_handle_t *index, uint64_t *a, uint64_t *b, uint64_t *c);
errinfo *zv_mm_set_backup_status(index_handle_t *index, int64_t savetime, int32_t status,
                                 attr *attributes);
// The path of a save-set file on the appliance into buffer (form 0 or 1).
errinfo *zv_mi_get_ss_path2(attr *attributes, char *buffer, size_t size, int form);
errinfo *mdb_add_clone_zv_stats_to_ss(ss_t *ss, uint64_t a, uint64_t b, uint64_t c);
// Twinning: frees the shared state (the parent side's), and records in it
// whether this side's session end failed. Without Client Direct no state
// exists and nothing happens.
void dfa_destroy_twin_shared_info(void *twin_info);
void dfa_twin_record_end(void *twin_info, int32_t twin_role, int failed);
