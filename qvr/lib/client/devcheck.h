// Checks of pool, group, device and volume names against the server's
// resources, and small questions about devices and volumes: read-only
// mirrors of disk devices and their ".RO" companion volumes, temporary
// volumes, NFS and disk paths, block-based save sets.
//
// Each query check takes an open database handle (never closed here) and
// frees what it queried; copies it hands out (canonical names, value lists,
// labels) are the caller's (free, vallist_free). Errors come from the
// calling thread's error ring (release with err_free). Stateless and
// lock-free, except is_synthetic_full_disabled's process-wide answer.
#pragma once

#include <cstddef>
#include <cstdint>

struct attr;
struct errinfo;
struct reslist;
struct resdb;
struct ssclone_t;
struct val;
struct vol_t;

// Absent when a pool / group of exactly that name exists (and, with
// check_enabled 1, is not disabled); else message 31974 / 31978 (31975 /
// 3995 when disabled), or the query's error.
errinfo *is_valid_pool(resdb *db, const char *pool, int check_enabled);
errinfo *is_valid_group(resdb *db, const char *group, int check_enabled);
// As above ignoring case, *canonical := a copy of the name as the server
// writes it.
errinfo *get_valid_pool(resdb *db, const char *pool, char **canonical);
errinfo *get_valid_group(resdb *db, const char *group, char **canonical);

// 1 when the pool's "auto media verify" is "Yes" (any case).
int is_pool_auto_verify(resdb *db, const char *pool);
// 1 when the first value of "Recycle to / from other pools" is "Yes".
int is_recycle_to_other_pools(resdb *db, const char *pool);
int is_recycle_from_other_pools(resdb *db, const char *pool);
// 1 when the pool lists devices and neither the device nor, for a mirror of
// a disk-type device, its base device is among them; 0 on query errors.
int is_not_allowed(resdb *db, const char *device, const char *pool);
// 1 enabled, 0 disabled, 2 service mode; a query error prints 86793 and
// answers 1.
int get_device_enabled(resdb *db, const char *device);
// " ", or the localised "disabled" / "service mode" (a thread ring text).
const char *device_enabled_to_str(int state);
// 1 when the device / any of the devices has "read only" "Yes".
int is_device_readonly(resdb *db, const char *device);
int is_anydev_readonly(resdb *db, const val *devices);
// 1 when the device exists; its first media type is copied into media_type
// (when given; it must hold a media-type name).
int is_device_defined(resdb *db, const char *device, char *media_type);
// 1 when a jukebox lists the device.
int is_jb_device(resdb *db, const char *device);
// Absent when the media type is one of the device type's choices, else
// message 86794, 86795 or 86796.
errinfo *is_valid_media_type(resdb *db, const char *media_type);
// 1 when a device of this host's own database holds the volume (through the
// thread's cached connection); 0 also on a query error.
int is_mounted(const char *volume);
// 1 when any instance of the device (by hardware id) is in use, or when the
// device cannot be asked; 0 when all are free.
int is_instance_busy(resdb *db, const char *device, const char *hardware_id);
// A copy of the attribute's values of the named resource, absent when none.
val *get_res_vl(resdb *db, const char *type, const char *name, const char *attribute);
val *get_client_vl(resdb *db, const char *client, const char *attribute);
val *get_snode_vl(resdb *db, const char *snode, const char *attribute);

// 1 when the jukebox holds a volume in the device (any device when absent);
// *volume then points into the jukebox resource.
int is_device_loaded(const reslist *jukebox, const char *device, const char **volume);
// 1 when a device of the list lies on another host than the jukebox.
int devs_on_multi_hosts(const attr *jukebox, const val *devices, const char *reference,
                        const char *default_host);
// Mirror devices end in "/_AF_readonly" or "/_OS_readonly".
int is_mirror_device(const char *device);
// Cuts a mirror device to its base device and answers the cut position;
// absent (device unchanged) for other names.
char *strip_mirrordevice_suffix(char *device);
// 1 for a name ending in ".RO" from its last ".".
int is_mirror_volume(const char *volume);
// The companion of a disk-type volume into buf: name + ".RO", or the name
// without ".RO" (*readonly 1) for a mirror; 0 when there is none or it does
// not fit.
int get_companion_volname(const vol_t *volume, const ssclone_t *clone, char *buf, size_t size,
                          int *readonly);
// 1 for "~<n>~..." with n > 0 (stored in *number), else 0 and 0.
int is_temporary_volume(const char *volume, int64_t *number);
// 1 for a host:/export path.
int is_nfs_path(const char *path);
// Message 189241 or 189242 for a path a disk device cannot use, else absent.
errinfo *valid_zv_disk_path(const char *path);
// 1 when a is a prefix of b ignoring case.
int islike(const char *a, const char *b);
// 1 for a block-based (not bare-metal) save set; *vhdx 1 for VHDX, 0 for VHD.
int is_bbb_saveset(const attr *attrs, int *vhdx);
// 1 when the debug directory holds ".disable_synthetic_full" (decided once
// per process; the message is printed once).
int is_synthetic_full_disabled();
