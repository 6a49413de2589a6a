// The write tracker's user-space side: its ioctl requests and packed records,
// one function per request, the module file and version checks, and the
// snapshot name the tracker recognises. Every request goes through wt_ioctl.
// State: the driver's version record, fetched at most once per process and
// control device (no lock: two threads at worst both fetch the same bytes).
#pragma once

#include <cstdint>
#include <string>
#include <sys/ioctl.h>

#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"

#pragma pack(push, 1)
struct WtVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t unused1;
    uint32_t build;
    uint8_t unused2;
    char text[131];
};
struct WtTrackingStatus {
    int32_t status;  // 1: tracking is active
    uint8_t unused[12];
};
struct WtTrackingControl {
    int32_t start;  // 1 start, 0 stop
    uint8_t reserved[12];
};
struct WtLastBackupTime {
    int32_t operation;  // 0 set, 1 get
    uint32_t reserved;
    int64_t time;
};
struct WtChangedExtentsHeader {
    uint64_t resume_block;  // 512-byte blocks
    uint64_t capacity;      // records after the header
};
struct WtChangedExtentRecord {
    uint64_t start;  // 512-byte blocks
    uint64_t length;
};
struct WtChangedExtents {
    WtChangedExtentsHeader header;
    WtChangedExtentRecord records[64];
};
struct WtVolumeUuid {
    uint8_t bytes[16];  // network byte order
};
#pragma pack(pop)

static_assert(sizeof(WtVersion) == 148);
static_assert(sizeof(WtTrackingStatus) == 16 && sizeof(WtTrackingControl) == 16);
static_assert(sizeof(WtLastBackupTime) == 16 && sizeof(WtChangedExtentsHeader) == 16);
static_assert(sizeof(WtChangedExtents) == 1040 && sizeof(WtVolumeUuid) == 16);

constexpr unsigned WT_IOCTL_TYPE = 0xA1;
constexpr unsigned long WT_IS_DRIVER_PRESENT = 0xA101;
constexpr unsigned long WT_GET_VERSION = 0x8094A102;
constexpr unsigned long WT_GET_TRACKING_STATUS = 0x8010A103;
constexpr unsigned long WT_TRACKING_CONTROL = 0xC010A105;
constexpr unsigned long WT_LAST_BACKUP_TIME = 0xC010A109;
constexpr unsigned long WT_GET_CHANGED_EXTENTS = 0x8010A10A;
constexpr unsigned long WT_CLEAR_SNAPSHOT_BITMAP = 0xA10B;
constexpr unsigned long WT_SWITCH_BITMAP = 0xA10C;
constexpr unsigned long WT_GET_VOLUME_UUID = 0x8010A10D;

static_assert(WT_IS_DRIVER_PRESENT == _IO(WT_IOCTL_TYPE, 1));
static_assert(WT_GET_VERSION == _IOR(WT_IOCTL_TYPE, 2, WtVersion));
static_assert(WT_GET_TRACKING_STATUS == _IOR(WT_IOCTL_TYPE, 3, WtTrackingStatus));
static_assert(WT_TRACKING_CONTROL == _IOWR(WT_IOCTL_TYPE, 5, WtTrackingControl));
static_assert(WT_LAST_BACKUP_TIME == _IOWR(WT_IOCTL_TYPE, 9, WtLastBackupTime));
static_assert(WT_GET_CHANGED_EXTENTS == _IOR(WT_IOCTL_TYPE, 10, WtChangedExtentsHeader));
static_assert(WT_CLEAR_SNAPSHOT_BITMAP == _IO(WT_IOCTL_TYPE, 11));
static_assert(WT_SWITCH_BITMAP == _IO(WT_IOCTL_TYPE, 12));
static_assert(WT_GET_VOLUME_UUID == _IOR(WT_IOCTL_TYPE, 13, WtVolumeUuid));

// The one place a tracker request reaches the kernel: ioctl's result, errno set
// on failure.
int wt_ioctl(int fd, unsigned long request, void *arg);

// 0 when qvrbbb.ko exists for the running kernel, else the errno value.
int wt_check_driver_binary();
// 0, or the errno value of the failing open or request; posts 137821 or 137822
// when the control device cannot be opened.
int wt_fetch_driver_version();
// The cached version text, or null when it cannot be fetched.
const char *wt_get_driver_version_text();
// 0 for 8.0 to 8.5 (any build), -22 for any other version, else the fetch
// error. `text`, when given, gets the first line of the version text once fetched.
int wt_check_driver_version(std::string *text);

// The per-volume requests go to the volume's own descriptor, which the caller
// keeps. Results: 0, or the errno value (-22 for the attach test).
int wt_is_tracking_available(int fd);
int wt_get_tracking_status(int fd);  // the status (1 active) or the errno value
int wt_start_tracking(int fd);
int wt_stop_tracking(int fd);
int wt_set_last_backup_time(int fd, uint64_t time);
int64_t wt_get_last_backup_time(int fd);  // 0 when the request fails
int wt_switch_bitmap(int fd);
int wt_clear_snapshot_bitmap(int fd);
// Empty on failure.
std::string wt_get_volume_uuid(int fd);
// Appends the changed extents in bytes, in the driver's order. On failure the
// list is emptied (what it held before too) and the errno value returned; a
// batch larger than 64 records is a failure (EPROTO).
int wt_get_changed_extents(int fd, ExtentList &extents);

// "BBB_snapshot" and the path with every "/" as "_".
std::string wt_make_snapshot_name(const std::string &volume_path);
