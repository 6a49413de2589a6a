// The browsable mount of a block-based image: its mount point, the mount
// check, the target program's session file, and the start-and-mount and
// unmount-and-stop of the local iSCSI target.
//
// State across runs lives only in the mount table, the mount point directory
// and the session file "iscsi_<ssid>" (port "_" pid) of the temporary
// directory. One thread; the recover command's cancel flag is read at the
// unmount.
#pragma once

struct attr;

// "<tmp>/BBB/<long ssid>[-<clone id>]", newly allocated, or absent (empty
// text, no temporary directory or client name, a text that is no save-set id).
char *bbb_get_mount_point(const char *ssid);
// 1 when the save set's mount point is in the mount table and opens as a
// directory (empty counts as mounted), else 0.
int bbb_is_image_mounted(const char *ssid);
// Reads and removes the session file; 1 with port and pid set, else 0 (a
// file that is not "port_pid" of two positive numbers is refused).
int bbb_iscsi_read_session_file(const char *ssid, int *port, int *pid);
// Starts the target program of argv with password in its environment only,
// logs in, writes the session file and mounts the disk read-only. 1 or 0; a
// failure after the start stops the target again. The mount reads the save
// set's attributes (its file-system type): ss_attrs when the caller holds
// the record, else the record fetched from the media database.
int bbb_iscsi_start_and_mount(char **argv, const char *ssid, const char *password, int pipe_fds[2],
                              const attr *ss_attrs = nullptr);
// Unmounts, logs out and stops the target named by the session file (only a
// process that is a qvriscsi is signalled). 1 or 0.
int bbb_iscsi_unmount_and_stop(const char *ssid);
