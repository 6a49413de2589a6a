// Volume tools: the command runner every outside tool goes through (an
// argument vector, no shell), the mount-table lookup and temporary read-only
// mounts, the LVM names, free space, UUIDs and snapshots, the shadow of an
// LVM session volume, and blkid's UUID. Everything runs in the calling
// thread; tool paths go through qj_syspath. No state but the process
// environment's LVM_SUPPRESS_FD_WARNINGS, set by the first LVM test.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct VolumeMountEntry {
    uint64_t device_number = 0;  // st_rdev of the entry's source device
    char fs_type[64] = {};
    char mount_point[12288] = {};
    char device[1024] = {};
    uint64_t block_size = 0;  // f_bsize of the mount point
};

// Serialises create and delete of one volume's snapshot (by its name), across
// threads (a mutex) and processes (flock on a file in the product's temporary
// directory, waited for at most 10 minutes; without the directory only the mutex).
class SnapshotLock {
public:
    explicit SnapshotLock(const std::string &name);
    ~SnapshotLock();
    SnapshotLock(const SnapshotLock &) = delete;
    SnapshotLock &operator=(const SnapshotLock &) = delete;

private:
    static std::mutex &mutex();
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

// A tool and its arguments, each handed to it whole.
struct ToolCommand {
    std::string program;
    std::vector<std::string> args;
    std::string Text() const;  // for debug lines only
};

// The wait status (0, exit code x 256), or -3 when the tool cannot be started.
// Error output is captured with normal output; `output` is replaced by what
// the tool printed (left as it was when it could not be started).
int ExecuteCommand(const ToolCommand &command, std::string &output);
int ExecuteCommand(const ToolCommand &command);

// 0 found (the last matching entry of /etc/mtab wins: its mount directory is
// the path, or its device has the path's device number); -2 no entry or an
// empty path; else the errno value of stat, the table or statvfs. errno is
// set to the result.
int FindMountEntry(const std::string &path, VolumeMountEntry &entry);
// A fresh 0700 directory under the product's temporary directory with the
// device mounted read-only on it; the caller unmounts it and removes it with
// RemoveMountDirectory. Throws WTFSMountException, or std::bad_alloc when
// there is no temporary directory.
std::string MountVolumeTemporarily(const std::string &device);
// rmdir only: a directory that still holds anything stays.
int RemoveMountDirectory(const std::string &directory);
int MountVolume(const std::string &device, const std::string &directory, int read_only);
int UnmountVolume(const std::string &directory);

bool IsLvmManagedVolume(const std::string &path);
// At most 127 characters; throw WTFSInvalidPathException when the path
// functions fail.
std::string GetVolumeGroupName(const std::string &path);
std::string GetLogicalVolumeName(const std::string &path);
// /dev/mapper/vg-lv as /dev/vg/lv; empty when a name is missing.
std::string NormalizeLvmPath(const std::string &path);
// Free bytes; 0 for a name not given, -|status| when vgs fails, -22 when its
// output does not read.
int64_t GetVolumeGroupFreeBytes(const std::string &group);
std::string GetLvmVolumeUuid(const std::string &path);  // empty on failure
// lvcreate's status; a leftover of the same name is deleted and the creation
// repeated once. Create and delete hold the volume's snapshot lock.
int CreateLvmSnapshot(const std::string &volume, const std::string &snapshot_path,
                      uint64_t size_mib);
// 0, the failing command's status, or 1 for a volume that is no snapshot
// (nothing is removed then).
int DeleteLvmSnapshot(const std::string &snapshot_path);
std::string GetBlkidUuid(const std::string &device);  // empty on failure

// The parts of the tools' output that are read: vgs's "size,count" product
// (-22 when it does not read or overflows), the first blank-delimited word,
// the text between UUID=" and the next double quote (empty without them).
int64_t ParseVgsFreeBytes(const std::string &output);
std::string ParseFirstWord(const std::string &output);
std::string ParseBlkidUuid(const std::string &output);

// The shadow of an LVM session volume: its names, size and creation. The
// session turns each failure into its own exception.
struct LvmShadow {
    enum Failure { NONE, FREE_SPACE_UNKNOWN, NO_SPACE, CREATE_FAILED };
    Failure failure = NONE;
    std::string group;
    std::string snapshot_name;
    std::string device_path;  // of the snapshot
    int64_t free_bytes = 0;   // GetVolumeGroupFreeBytes's result
    uint64_t required_mib = 0;
    uint64_t free_mib = 0;
    int status = 0;  // lvcreate's
};
// `volume_path` is the normalised path; bits 8 and 4 of the session type
// choose the name the write tracker recognises.
LvmShadow CreateLvmShadow(const std::string &volume_path, uint64_t volume_length, int session_type);
