// Image recovery over a local iSCSI target: the target program's argument
// vector and image path list, the pipe its port comes back on (one XDR int),
// the session file of a running target, and the initiator's discovery, login,
// attached disk, read-only mount, unmount and logout. The image-recovery
// driver of the restore programs puts them together; this layer starts no
// target itself.
//
// Nothing here throws: failures are numbered messages and a false result or
// an error record (the caller's). Outside tools run without a shell, their
// output in a fresh 0600 file of the temporary directory that is removed
// after reading; every wait on a tool, the target or a device is bounded.
// Pauses go through qj_sleep_ms. No state is kept between calls.
#pragma once

#include <cstddef>
#include <string>

struct attr;
struct errinfo;
struct qvr_t;

struct val;

// The device that holds the image, as the image-recovery driver fills it
// (set_bbb_mount_params). The argument builder reads user ("-u"), the device
// value ("-d": "host:path" when both are set, else whichever is) and, for a
// scale-out unit, its hosts joined by "," ("-g"). Which texts are owned is
// the driver's: they must outlive the argument vector.
struct bbb_mount_params {
    int32_t cifs;       // a disk device behind a CIFS share
    int32_t nfs;        // a disk device behind an NFS export
    int32_t appliance;  // on the deduplicating appliance
    int32_t cloud;      // behind the cloud gateway
    int32_t scale_out;  // on the appliance's scale-out unit
    char *host;
    char *path;
    char *user;
    char *password;  // "****" when a password travels in the environment, else absent
    int32_t is_vhdx;
    int32_t read_write;  // BBB_MOUNT_MODE is "RW"
    val *hosts;          // the scale-out unit's hosts
    char client_name[1536];
};

// Image recovery device types.
enum : int {
    BBB_ISCSI_APPLIANCE = 0,
    BBB_ISCSI_CIFS = 1,
    BBB_ISCSI_SHARE = 2,
    BBB_ISCSI_CLOUD = 3,
    BBB_ISCSI_SCALE_OUT = 4,
};

constexpr int BBB_ISCSI_ARGV_MIN = 21;
constexpr size_t BBB_ISCSI_PATH_SIZE = 12288;

// "iqn.<pid>.local.krix:BBB": the name the target of that process serves.
std::string bbb_iscsi_target_name(int pid);
// "iscsi_<ssid>" with the first "/" (a clone id's separator) as "_".
std::string bbb_iscsi_session_file_name(const char *ssid);

// The parts of the tools' output that are read: getsebool's "nis_enabled
// ... off"; the session id (second token at " []") of a session line naming
// the target; the disk (fourth token) of an "Attached scsi disk ... State:
// running" line. Ids and disk names are letters and digits only, else empty.
bool bbb_iscsi_nis_off(const std::string &line);
std::string bbb_iscsi_session_id(const std::string &line, const std::string &target);
std::string bbb_iscsi_disk_name(const std::string &line);

// Fills argv (at least BBB_ISCSI_ARGV_MIN slots), makes the pipe (pipe[0]
// read end, close-on-exec; pipe[1] for the target) and writes the image path
// list of the save set (media database and the thread's storage daemon).
// argv[13], argv[15], argv[17] (and a scale-out unit's argv[19]) are
// allocated: release them with bbb_iscsi_cleanup_tempfiles. On failure nothing stays open or allocated.
errinfo *bbb_iscsi_build_server_argv(char **argv, const bbb_mount_params *params, const char *ssid,
                                     int pipe_fds[2], int type);
// Removes the list file named at argv[17] and frees what the builder allocated.
void bbb_iscsi_cleanup_tempfiles(char **argv);
errinfo *bbb_iscsi_create_port_pipe(int pipe_fds[2]);
// 1 sent (one XDR int, flushed), 0 not.
int bbb_iscsi_send_port(int fd, int port);
// The port, or -1 when none came within two minutes or the pipe closed.
int bbb_iscsi_recv_port(int fd);
// 1 written ("%d_%d", port and pid, in a fresh 0600 file), 0 not.
int bbb_iscsi_write_session_file(int port, int pid, const char *ssid);
// SELinux check, discovery and login; 1 logged in.
int bbb_iscsi_discover_target(int port, int pid, const char *ssid);
// "/dev/<disk>1" of the logged-in target (the caller frees it), or absent
// after 240 tries 500 ms apart.
char *bbb_iscsi_get_attached_disk(int pid, const char *ssid);
// 1 when the disk is mounted read-only on the mount point (made 0700 when missing).
int bbb_iscsi_mount_disk(const char *disk, const char *mount_point, const attr *attrs);
// 0 unmounted and the directory removed, or -1.
int bbb_iscsi_unmount(const char *mount_point);
int bbb_iscsi_logout(int port, int pid, const char *ssid);
// The image file's path on the device, from "*VHDX_PATH" (else "*VHD_PATH")
// and the access path the session's storage daemon gives.
errinfo *bbb_iscsi_image_path(qvr_t *state, char *out, size_t size, const attr *attrs, int type);
// A fresh name in the temporary directory (the file is not created); out
// holds BBB_ISCSI_PATH_SIZE bytes.
errinfo *bbb_iscsi_make_temp_path(char *out, const char *prefix);
