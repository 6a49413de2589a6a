// VxVM shadow volumes: a VxVM volume's disk group and name, the group's free
// space, and the space-optimised snapshot on a cache object, taken with the
// write tracker's bitmap switch inside a file-system freeze. Tools run
// through ExecuteCommand (volume_tools.h) from /usr/sbin under qj_syspath.
// No state; create and delete hold the volume's snapshot lock.
#pragma once

#include <cstdint>
#include <string>

// True when the path is given; the outs are filled then.
bool GetVxvmDiskGroupAndVolume(const std::string &path, std::string &group, std::string &volume);
// Throws WTFSInvalidPathException when the path functions fail.
std::string GetVxvmDiskGroupName(const std::string &path);
std::string GetVxvmVolumeName(const std::string &path);
bool IsVxvmManagedVolume(const std::string &path);
// The largest free size in MiB (read in 64 bits); -1 on failure, 0 for a path
// not given.
int64_t GetVxvmMaxFreeMiB(const std::string &path);
// vxassist's leading decimal number of 512-byte sectors, as MiB (0 without one).
int64_t ParseVxvmMaxFreeMiB(const std::string &output);
// 0, or the failing step's status or errno. A frozen file system is always
// thawed; `tracker_fd` < 0 skips the bitmap switch, an empty mount point the
// freeze.
int CreateVxvmSnapshot(const std::string &path, const std::string &snapshot,
                       const std::string &cache_volume, const std::string &cache_object,
                       int64_t cache_mib, int tracker_fd, const std::string &mount_point);
// 0, or the first failing command's status unless failures are ignored.
int DeleteVxvmSnapshot(const std::string &path, const std::string &snapshot,
                       const std::string &cache_object, const std::string &cache_volume,
                       int ignore_failures);

// The names and cache size of a session volume's VxVM shadow.
struct VxvmShadow {
    std::string group, volume;
    std::string snapshot_name;  // BBBsnap_<group>_<volume>
    std::string device_path;    // beside the volume
    std::string cache_volume, cache_object;
    int64_t max_free_mib = 0;
    int64_t cache_mib = 0;
    int status = 0;  // CreateVxvmSnapshot's, or -1 when the free size is unknown
};
// Bits 8 or 4 of the session type hand the tracker descriptor to the switch.
VxvmShadow CreateVxvmShadow(const std::string &path, int session_type, int volume_fd,
                            const std::string &mount_point);
