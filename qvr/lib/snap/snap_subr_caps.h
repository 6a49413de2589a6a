// What a snapshot type can do (asked of the snapshot check program), the
// snapshot type a save set names, the snapshot save sets of a volume, and
// purging snapshot save sets host by host through the deletion operation.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct errinfo;

// Filled from the check program's log; fields it does not name keep the
// caller's values.
struct snap_caps {
    int32_t technology;  // 1, 2, else 3
    int32_t rollback;    // the rest are 0 or 1
    int32_t block_remap;
    int32_t eb_rollback;
    int64_t per_source;  // snapshots per source
    int64_t per_system;  // snapshots per system
    int32_t two_host;
};

errinfo *getcapabilities_for_snaptype(const char *host, const char *type, snap_caps *caps);
// 0, or 1 when caps is absent or the log cannot be opened.
int fetch_snapcap_from_op(const char *path, snap_caps *caps);
// The second argument is neither read nor written.
errinfo *extract_snaptype_for_ss(const ss_t *ss, void *unused);

// Splits list into one chain per client, in order of first appearance (the
// records keep their order; with one client the first group is the list
// itself). *groups (free() the array) and *count; 0, or -1.
int divide_ss_by_hostname(ss_lst *list, ss_lst ***groups, int *count);

// The snapshot, cover and rolled-over save sets of a volume (caller frees
// with ss_lst_free_all), or absent; the list form consumes the volumes.
ss_lst *snap_ss_on_volume(const char *server, const char *name);
ss_lst *snap_ss_on_vollist(vol_lst *volumes);

// Starts one deletion per client group (not waited for). The list is
// regrouped in place: afterwards it is the first group's chain, the others
// follow it in group order. 0, or -1.
int purge_snap_ss(const char *server, ss_lst *list);
// ids: save-set ids in text form; attributes may carry the appliance
// virtual-disk settings the deletion runs with.
int private_purge_snapvane_ss(const char *server, const char *client, const val *ids, int volume,
                              const attr *attributes);
int purge_snapvane_ss(const char *server, const char *client, const val *ids);
int purge_snapvane_vol(const char *server, const char *client, const val *ids,
                       const attr *attributes);
