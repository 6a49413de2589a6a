// The browsable (file-level) recovery of a block-based image: the device
// parameters the target program's arguments are built from, the device
// password, and the driver of the four mount modes (mount, unmount, copy the
// listed files, let the user copy by hand).
//
// The device password is never put in clear into a message, an argument
// vector or a log: it reaches the target program only through its
// environment (g_pwdenctd), and the parameters carry "****". One thread; the
// recover command's cancel flag is read at the prompt and the unmount.
#pragma once

struct bbb_mount_params;
struct bbb_options;
struct drfile_info_t;
struct errinfo;
struct mm_handle;
struct recstream_info;
struct qjui_t;

// The save set's device password, unscrambled, or absent (none, or the
// storage daemon failed: messages 102223-102225 on the raw log and standard
// error). The caller frees it (and should clear it first).
char *bbb_get_device_password(mm_handle *client, const qjui_t *ssid);
// The same password as the storage daemon stores it (scrambled); failures go
// to standard error only.
char *bbb_get_device_password_stored(mm_handle *client, const qjui_t *ssid);

// Fills params from the recover stream's direct-file description: the device
// kind flags, its host, path, user and hosts (copies params owns, released
// by bbb_free_mount_params), is_vhdx, read_write from BBB_MOUNT_MODE and the
// recover command's client name. A connection record's password is scrambled
// and put into g_pwdenctd; params->password is then "****". Returns 0.
int set_bbb_mount_params(bbb_mount_params *params, const drfile_info_t *description, int is_vhdx,
                         const char *password);
void bbb_free_mount_params(bbb_mount_params *params);
// The target program's device type code for params (appliance 0, scale-out
// 4, cloud 3, NFS 2, CIFS 1), or -1 for a device of none of those kinds.
int bbb_mount_device_type(const bbb_mount_params *params);

// The browsable recovery of the granted stream's save set by the option
// record's mount_mode, asking client (the save-stream context's storage
// daemon) for the device; the result is the caller's (absent on success).
// A failure after a mount was attempted ends with an unmount attempt; when
// that fails too, error 149123 replaces the earlier one.
errinfo *bbb_mountable_recover(bbb_options *options, const drfile_info_t *description,
                               mm_handle *client, const recstream_info *stream);
