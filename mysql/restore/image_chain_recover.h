// The image recovery of an incremental block-based save set: its chain (the
// latest full and every later backup up to it) gathered from the media
// database, one recover stream granted for the newest member so that the
// storage node binds the disk-type device, every other member's image file
// opened directly on that device, and the open files merged onto the target.
//
// Runs on the recover command's thread over the thread's server session,
// which it reopens itself and closes at the end; the recover command's
// cancel flag stops the session attempts and the opening of files. The
// target is touched only by the merge, after every member's file is open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct bbb_options;
struct drfile_info_t;
struct errinfo;
struct fsys_t;
struct rlist_t;
struct ss_t;

// One member of a chain; the list owns its records.
struct sslist {
    sslist *next;
    ss_t *ss;
    int64_t clone_id;
};

// A node holding ss (the node takes it) in front of next; absent, after
// message 117949, when ss is absent or memory runs out (ss is then freed).
sslist *alloc_setup_one_sslist(ss_t *ss, int64_t clone_id, sslist *next);
// Frees the nodes and their records; absent is allowed.
void free_sslist(sslist *list);

// The recover list entry of a member (its id, save time, clone 0 or the
// clone asked for, one range from 0 over its size); absent after message
// 95313 (no record) or 32525 (a clone the record does not have). Freed with
// free_rlist (rlist.h).
rlist_t *bbb_rlist_entry_for_ssid(int64_t clone_id, const qjui_t *ssid);
// One entry per node that gives one, in list order, at most count nodes;
// absent after message 102543 for an empty list.
rlist_t *bbb_build_rlist_from_sslist(const sslist *list, int count);

// The image file of member ssid below device_path: its "*VHDX_PATH" file
// name (after the last backslash, a save-set id, never a path) in the
// plain form "%s/%02d/%02d/%s" or, hashed (the scale-out unit), in the form
// "%s/%s/%02d/%s". buffer (size bytes) or absent: no record (message 3884),
// no attribute, a name that is not a save-set id, a path that does not fit.
char *bbb_get_direct_file_path(const qjui_t *ssid, const char *device_path, char *buffer,
                               size_t size, int hashed);
// The device of a direct-file description by its kind (disk, appliance,
// scale-out unit, cloud, in that order); hashed is 1 for the scale-out
// unit's path form. False for a description of none of them.
bool bbb_direct_file_device(const drfile_info_t *d, fsys_t *device, int *hashed);
// The file opened read-only through the device's file-system wrapper; the
// descriptor (close with fsys_close) or -1.
int bbb_open_direct_file(const char *path, const fsys_t *device);

// The chain recovery of options' save set (ssid, saveset_name, save_time;
// the record is passed on to the merge) onto options->target; absent on
// success, else the error for the recover command to report.
errinfo *bbb_start_recover_ssets(bbb_options *options, const char *server);
