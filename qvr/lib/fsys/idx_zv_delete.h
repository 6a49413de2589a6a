// Removing save sets of the appliance index (deletion through the index,
// rollback of an uncommitted save, a client's whole tree) and its other
// maintenance: long-term-retention copies, moving an application's index,
// the clients present on a device, the cloud-tier test and the hand-over of
// tracked files.
//
// Empty directories are removed upwards from a removed file but never the
// host directory D/C or anything above it.
#pragma once

#include <cstdint>

#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/sessions/index/index_client.h"

struct CLIENT;
struct errinfo;
struct val;

// Each save time in turn, in the current layout, else ("not found") in the
// version 1 layout; the first other failure stops. 106250 without client.
errinfo *index_delete_ss_zv(index_handle_t *h, qvrfx_times *times, int synchronous);
// Rollback of the save whose record path is recpath (current layout): key,
// data file, record, lock, empty directories, stub; missing files tolerated.
errinfo *zv_remove_pending_rec(zv_index_t *zh, const char *recpath);
// Removes the empty parent directories of path, up to (not including) D/C.
// Always success.
errinfo *remove_empty_dirs(const zv_index_t *zh, const char *path);

// Client names on the device (appid 0: every directory of D).
errinfo *index_get_client_names_zv(CLIENT *client, val **names);
errinfo *index_get_client_names_app_zv(CLIENT *client, int32_t appid, val **names);
// D/C/from to D/C/to; nothing when the source is absent.
errinfo *index_move_app_zv(CLIENT *client, int32_t from, int32_t to, int by_entry, uint32_t *count);
errinfo *index_move_dir_to_dest(CLIENT *client, const char *source, const char *dest, int by_entry,
                                uint32_t *count);
// D/C and everything below it.
errinfo *zv_delete_root_host_path(CLIENT *client);
errinfo *zv_fastcopy_to_ltr(CLIENT *client, const char *path);
errinfo *zv_fastcopy_to_ltr_zh(const zv_index_t *zh, const char *path);
errinfo *zv_is_cloud_enabled(CLIENT *client, int *enabled);
// Hands the tracked files over (the caller frees them with vallist_free).
errinfo *index_get_and_clear_tracked_files_zv(CLIENT **client, val **files);
