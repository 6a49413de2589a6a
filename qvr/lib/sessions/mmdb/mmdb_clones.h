// Clone instances of a save-set record in memory: adding, dropping and
// deleting them (delete_clone also removes the save set from the volumes),
// the mapping between clones and volumes, counting recoverable and
// protected copies, per-clone retention ("*ss clone retention", "clone
// retention policy") and the per-clone appliance statistics and policy
// attributes. Records are the caller's; storing them is the caller's
// business except in delete_clone and vol_has_policy_protected_savesets.
// Volume records are reached through the names of session_seam.h.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/records/zv_stats.h"

struct attr;
struct val;

// 1, or 0 when memory runs out (unchanged). The fragment array of clone is
// taken over; the array stays ascending by clone id.
int add_clone(ss_t *ss, const ssclone_t *clone);
int add_frag(ssclone_t *clone, const ssfrag_t *frag, int sorted);
// The new clone count (unchanged when clone is not in the array).
uint32_t drop_clone(ss_t *ss, ssclone_t *clone);
uint32_t delete_clone(ss_t *ss, ssclone_t *clone);

int clone_has_vol(const ssclone_t *clone, const qjui_t *volid);
// A clone of ss (not a copy), or absent.
ssclone_t *volid_clone_find(const ss_t *ss, const qjui_t *volid);
// *volids a new array (caller frees); 0 with none; -1 out of memory.
int ss_clone_to_vols(const ss_t *ss, int64_t cloneid, qjui_t **volids);
int ss_to_vols(const ss_t *ss, qjui_t **volids);
// Appends the usable volumes of the clone that the list lacks.
errinfo *add_clone_volids(volid_list **list_head, const ssclone_t *clone);
// A volume-to-save-set map: per volume, the save-set id texts on it (exact
// sorted, no duplicates). The caller frees a map with volid_sslist_free.
struct volid_sslist {
    qjui_t volid;
    val *ssids;
    volid_sslist *next;
};
void volid_sslist_free(volid_sslist *map);
// Adds ssid_text under every volume of the clone (nothing for an aborted or
// incomplete clone); a volume not in the map yet is fetched and, unless
// recyclable, appended as a new node.
errinfo *add_clone_volids_sslist(volid_sslist **map_head, const char *ssid_text,
                                 const ssclone_t *clone);
int64_t clone_expired(const qjui_t *volid, const ss_t *ss);
// *pool a new text the caller frees.
errinfo *clnt_get_clone_pool(const ssclone_t *clone, char **pool);

uint32_t valid_copies_count(const ss_t *ss, ssclone_t **clone_out, int want);
int other_recoverable_clones(const ss_t *ss, const ssclone_t *clone);
int64_t get_protection_period(const ss_t *ss);
int ss_only_last_protected_copy(const ss_t *ss, ssclone_t **clone_out, int want);
int vol_has_policy_protected_savesets(const char *server, const char *volume_name);
// A new text (caller frees) or absent.
char *get_cid_policy_attribute_value(int64_t cloneid, const ss_t *ss, const char *attribute);

int cloneinfo_from_val(const char *text, int64_t *cloneid, int64_t *base, int32_t *offset);
int get_clone_expiry_offset(const ss_t *ss, int64_t cloneid, const char *attribute, int64_t *base,
                            int32_t *offset);
int get_clone_rtime_from_ss(const ss_t *ss, int64_t cloneid, int64_t *base, int32_t *offset);
int64_t get_clone_rtime(const ss_t *ss, const ssclone_t *clone);
void append_clone_retention_info(attr **attributes, int64_t cloneid, int64_t base, int32_t offset);

int mdb_remove_clone_policy_stats_attr(attr **attributes, uint64_t cloneid);
