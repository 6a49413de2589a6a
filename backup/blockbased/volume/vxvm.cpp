// VxVM names, free space and the cache-object snapshot with its freeze window.
#include "backup/blockbased/volume/vxvm.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "backup/blockbased/volume/volume_tools.h"
#include "backup/blockbased/volume/write_tracker.h"
#include "backup/blockbased/volume/wtfs_exceptions.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjpath.h"
#include "messages/debug.h"

namespace {

// Empty text and text that starts with a blank both count as "not given". The path functions below
// and the choice between freezing and not freezing rest on this one test.
bool given(const std::string &path)
{
    return !path.empty() && path[0] != ' ';
}

// `program` is a bare tool name, placed under /usr/sbin and then mapped by qj_syspath. The result
// is ExecuteCommand's wait status, so a tool that exits with 1 gives 256 here, and one that cannot
// be started gives -3 and leaves `output` as it was.
int run(const char *program, std::vector<std::string> args, std::string &output)
{
    return ExecuteCommand(ToolCommand{qj_syspath(std::string("/usr/sbin/") + program), args},
                          output);
}

void log_output(const std::string &output)
{
    DPRINTF(1, "command output: <%s>.\n", output.c_str());
}

// Takes no lock itself: both callers already hold the SnapshotLock of this snapshot.
// CreateVxvmSnapshot has to call this and not DeleteVxvmSnapshot, because the lock sits on a plain
// std::mutex that one thread cannot take twice.
int delete_unlocked(const std::string &path, const std::string &snapshot,
                    const std::string &cache_object, int ignore)
{
    std::string group, volume, output;
    GetVxvmDiskGroupAndVolume(path, group, volume);
    // The order is the reverse of the creation: the snapshot is detached and removed first, and
    // only then is the cache object it was built on stopped and deleted.
    const struct {
        const char *program;
        std::vector<std::string> args;
        std::string failure;
    } steps[] = {
        {"vxsnap",
         {"-g", group, "dis", snapshot},
         "Delete Snapshot: unable to ditach snapshot <" + snapshot + "> for the volume <" + volume +
             ">\n"},
        {"vxedit",
         {"-g", group, "-f", "-r", "rm", snapshot},
         "Delete Snapshot: Unable to remove snapshot object <" + snapshot + ">.\n"},
        {"vxcache",
         {"-g", group, "-f", "stop", cache_object},
         "Delete Snapshot: Unable to stop cache object <" + cache_object + ">.\n"},
        {"vxedit",
         {"-g", group, "-rf", "rm", cache_object},
         "Delete Snapshot: Unable to delete cache object <" + cache_object + ">.\n"},
    };
    for (const auto &step : steps) {
        const int status = run(step.program, step.args, output);
        if (&step == &steps[0])
            DPRINTF(1, "Delete Snapshot: retval : %d \n.", status);
        // With `ignore` set, a failing step neither ends the loop nor gets logged, so the later
        // steps still run and the function returns 0. Without it the first failure ends the work
        // and the remaining objects stay.
        if (status != 0 && !ignore) {
            DPRINTF(1, "%s", step.failure.c_str());
            log_output(output);
            return status;
        }
    }
    return 0;
}

// 0 or the status of the first failing step; the prepare's exit code 20
// counts as success only where `allow20`.
int prepare(const std::string &group, const std::string &volume, bool allow20)
{
    std::string output;
    const int status = run("vxsnap", {"-g", group, "prepare", volume}, output);
    DPRINTF(1,
            allow20 ? "Create Snapshot: prepare: retVal %d \n"
                    : "Create Snapshot: prepare(for instant flag): retVal %d \n",
            status);
    // The status is a wait status, which holds the exit code times 256: exit code 20 arrives as 20
    // x 256 = 5120. Comparing with 20 itself would not match.
    if (status == 0 || (allow20 && status == 5120))
        return 0;
    DPRINTF(1,
            allow20 ? "Create Snapshot: Unable to prepare volume <%s>.\n"
                    : "Create Snapshot: Unable to prepare(for instant flag)  volume <%s>.\n",
            volume.c_str());
    log_output(output);
    return status;
}

// Reads the volume's fastresync attribute and switches it on only when the printed text contains
// "off". Returns 0, or the status of the command that failed, which makes CreateVxvmSnapshot stop
// before any cache is made.
int ensure_fastresync(const std::string &group, const std::string &volume)
{
    std::string output;
    int status = run("vxprint", {"-g", group, "-F%fastresync", volume}, output);
    if (status != 0) {
        DPRINTF(1, "Create Snapshot: Unable to check fastresync option on the volume <%s>.\n",
                volume.c_str());
        log_output(output);
        return status;
    }
    if (output.find("off") == std::string::npos)
        return 0;
    DPRINTF(1, "Create Snapshot: setting fastresync on dg  %s and  vol %s\n", group.c_str(),
            volume.c_str());
    status = run("vxvol", {"-g", group, "set", "fastresync=on", volume}, output);
    if (status != 0) {
        DPRINTF(1, "Create Snapshot: Unable to set fastresync option on the volume <%s>.\n",
                volume.c_str());
        log_output(output);
        return status;
    }
    // `output` is replaced by each run, so from here on it holds the second reading, and the log
    // line below shows that one and not the text of vxvol.
    status = run("vxprint", {"-g", group, "-F%fastresync", volume}, output);
    if (status != 0) {
        DPRINTF(1, "Create Snapshot: unable to recheck fastresync option on the volume <%s>.\n",
                volume.c_str());
        log_output(output);
    }
    return status;
}

// A volume that was prepared without the instant flag gets it by being unprepared and prepared
// again. Runs after the first prepare, since there has to be something to undo.
int ensure_instant(const std::string &group, const std::string &volume)
{
    std::string output;
    run("vxprint", {"-g", group, "-F%instant", volume}, output);
    if (output.find("off") == std::string::npos)
        return 0;
    DPRINTF(1,
            "Create Snapshot: instant flag on <%s> is off. doing unprepare/prepare on to set the "
            "flag.\n",
            volume.c_str());
    if (int status = run("vxsnap", {"-g", group, "-f", "unprepare", volume}, output); status != 0) {
        DPRINTF(1, "Create Snapshot: Unable to unprepare volume <%s>.\n", volume.c_str());
        log_output(output);
        return status;
    }
    // Strict this time: the volume has just been unprepared, so exit code 20, accepted in the
    // first prepare, counts as a failure here.
    return prepare(group, volume, false);
}

// Builds the cache in the order its parts depend on each other: the volume that holds the data,
// the cache object that names this volume, then the start of the object. The size goes to vxassist
// in MiB with an "M" suffix, so 500 becomes "500M".
int make_cache(const std::string &group, const std::string &cache_volume,
               const std::string &cache_object, int64_t cache_mib)
{
    std::string output;
    const struct {
        const char *program;
        std::vector<std::string> args;
        std::string failure;
    } steps[] = {
        {"vxassist",
         {"-g", group, "make", cache_volume, std::to_string(cache_mib) + "M"},
         "Create Snapshot: Unable to create cache volume <" + cache_volume + ">.\n"},
        {"vxmake",
         {"-g", group, "cache", cache_object, "cachevolname=" + cache_volume},
         "Create Snapshot: Unable to create cache object <" + cache_object + ">.\n"},
        {"vxcache",
         {"-g", group, "start", cache_object},
         "Create Snapshot: Unable to start cache object <" + cache_object + ">.\n"},
    };
    // Stops at the first failure and removes nothing. What was already made stays until a later
    // delete, such as the one at the head of the next CreateVxvmSnapshot for the same names.
    for (const auto &step : steps) {
        if (int status = run(step.program, step.args, output); status != 0) {
            DPRINTF(1, "%s", step.failure.c_str());
            log_output(output);
            return status;
        }
    }
    return 0;
}

// Inside the freeze: the tracker's switch, then the snapshot; nothing else.
int switch_and_snapshot(const std::string &group, const std::string &volume,
                        const std::string &snapshot, const std::string &cache_object,
                        int tracker_fd)
{
    // A negative descriptor means that the session does not use the tracker. The snapshot is then
    // taken without a switch.
    if (tracker_fd >= 0) {
        DPRINTF(1, "Create Snapshot: Switching CBT of the volume handle <%d>.\n", tracker_fd);
        // The switch comes before the snapshot and its failure ends the attempt, so no snapshot is
        // made whose changes the tracker has not divided at the same point. The result here is an
        // errno value, not a wait status.
        if (int rc = wt_switch_bitmap(tracker_fd); rc != 0) {
            DPRINTF(1, "Unable to switch CBT for the volume. Error = %d\n", rc);
            return rc;
        }
    } else {
        DPRINTF(1, "Create Snapshot: No CBT swtich for Volume handle is <%d>.\n", tracker_fd);
    }
    std::string output;
    // The whole description is a single argument, for example
    // "source=vol1/newvol=BBBsnap_dg1_vol1/cache=BBBchObj_vol1".
    const int status = run("vxsnap",
                           {"-g", group, "make",
                            "source=" + volume + "/newvol=" + snapshot + "/cache=" + cache_object},
                           output);
    if (status != 0) {
        DPRINTF(1, "Unable to create snapshot <%s> on volume <%s>. \n", snapshot.c_str(),
                volume.c_str());
        log_output(output);
    }
    return status;
}

// Runs switch_and_snapshot with the file system held still, so that the bitmap switch and the
// snapshot see the same data. The result mixes two kinds of number: errno values from open, the
// ioctls and the switch, and wait statuses from vxsnap. Callers can only rely on 0 meaning
// success.
int freeze_and_snapshot(const std::string &group, const std::string &volume,
                        const std::string &snapshot, const std::string &cache_object,
                        int tracker_fd, const std::string &mount_point)
{
    // Starts writing out dirty data before the freeze, which leaves less to flush inside it.
    // Without a mount point this is the only flushing done.
    sync();
    if (!given(mount_point)) {
        DPRINTF(1, "Create snapshot: No volume mount point received.\n");
        return switch_and_snapshot(group, volume, snapshot, cache_object, tracker_fd);
    }
    DPRINTF(1, "volume mount point <%s>.\n", mount_point.c_str());
    // FIFREEZE and FITHAW act on the file system that holds the open descriptor, so the mount
    // directory itself is opened, and the same descriptor serves both calls.
    const int fd = open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Copied at once, because the debug call that follows may change errno.
        const int err = errno;
        DPRINTF(1, "Create snapshot: Unable to get fd to FIFREEZE for volume <%s> errno <%d>.\n",
                volume.c_str(), err);
        return err;
    }
    DPRINTF(1, "Create snapshot: FIFREEZE on volume mount point <%s>. FD <%d>\n",
            mount_point.c_str(), fd);
    // A failed freeze ends the attempt before the tracker is switched, so the current bitmap stays
    // as it was.
    if (ioctl(fd, FIFREEZE, 0) != 0) {
        const int err = errno;
        DPRINTF(1, "Create snapshot: FIFREEZE on volume mount point <%s> failed error code <%d>.\n",
                mount_point.c_str(), err);
        close(fd);
        return err;
    }
    DPRINTF(1, "Create snapshot: FIFREEZE on volume mount point <%s> is complete.\n",
            mount_point.c_str());
    // The result is kept and not returned here, because the thaw has to follow whether the switch
    // and the snapshot worked or not. An early return added between the two ioctls would leave the
    // file system blocked for writers.
    const int result = switch_and_snapshot(group, volume, snapshot, cache_object, tracker_fd);
    DPRINTF(1, "FITHAW on volume mount point <%s>. FD <%d>\n", mount_point.c_str(), fd);
    const int thawed = ioctl(fd, FITHAW, 0);
    // Read before close, which may overwrite errno. The value means something only when `thawed`
    // is not 0.
    const int thaw_err = errno;
    close(fd);
    // A failed switch or snapshot outranks a failed thaw. A failed thaw alone is still reported,
    // although the snapshot exists by then.
    if (result != 0)
        return result;
    return thawed != 0 ? thaw_err : 0;
}

}  // namespace

// The group is the name of the directory that holds the volume: /dev/vx/dsk/dg1/vol1 gives
// /dev/vx/dsk/dg1 and then dg1. The local buffer limits the name to 128 bytes with its terminator.
std::string GetVxvmDiskGroupName(const std::string &path)
{
    char directory[12288], name[128];
    if (qj_path_dirname(path.c_str(), directory, sizeof directory) != 0 ||
        qj_path_basename(directory, name, sizeof name) != 0)
        throw WTFSInvalidPathException(path, "Error Parsing Volume Path", qj_error_get_last());
    return name;
}

// The text after the last slash. A path without a slash, or one that ends in a slash, gives an
// empty name and no exception, unlike the group's function.
std::string GetVxvmVolumeName(const std::string &path)
{
    if (!given(path)) {
        DPRINTF(10, "Invalid path to extract vxvm lv name. \n");
        return std::string();
    }
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    if (!name.empty())
        DPRINTF(10, "Volume name extracted as %s. \n", name.c_str());
    return name;
}

// On false both outs keep their old content. A path that is given but cannot be split throws from
// GetVxvmDiskGroupName before `volume` is set.
bool GetVxvmDiskGroupAndVolume(const std::string &path, std::string &group, std::string &volume)
{
    if (!given(path))
        return false;
    group = GetVxvmDiskGroupName(path);
    volume = GetVxvmVolumeName(path);
    return true;
}

// Asks vxinfo about the volume in the group taken from the path, so it starts a process on each
// call that gets past the name checks.
bool IsVxvmManagedVolume(const std::string &path)
{
    if (!given(path))
        return false;
    std::string group, volume, output;
    if (!GetVxvmDiskGroupAndVolume(path, group, volume) || group.empty() || volume.empty()) {
        DPRINTF(1, "Unable to get diskgroup or volume from the given volume path %s.\n",
                path.c_str());
        return false;
    }
    const int status = run("vxinfo", {"-g", group, volume}, output);
    DPRINTF(10, "Tested dg %s, volume %s for VxVM support. Ret=%d\n", group.c_str(), volume.c_str(),
            status);
    if (status != 0) {
        DPRINTF(10, "Error executing Vxinfo for '%s'. Ret=%d.\n", path.c_str(), status);
        return false;
    }
    DPRINTF(10, "command output <%s>. \n", output.c_str());
    // A zero status is not enough: the volume's name also has to appear somewhere in what the tool
    // printed.
    if (output.find(volume) != std::string::npos)
        return true;
    DPRINTF(10, "Volume/path %s is not managed by VxVM.\n", path.c_str());
    return false;
}

// Three kinds of result: 0 for a path not given or output without a leading number, -1 when
// vxassist fails, else the size. CreateVxvmShadow gives up only on the negative one.
int64_t GetVxvmMaxFreeMiB(const std::string &path)
{
    if (!given(path)) {
        DPRINTF(10, "Unable to calculate the free size. Volume is empty path. \n");
        return 0;
    }
    const std::string group = GetVxvmDiskGroupName(path);
    std::string output;
    if (run("vxassist", {"-p", "-g", group, "maxsize"}, output) != 0) {
        DPRINTF(1, "Unable to get free space on diskgroup :  <%s>.\n", group.c_str());
        log_output(output);
        return -1;
    }
    return ParseVxvmMaxFreeMiB(output);
}

int64_t ParseVxvmMaxFreeMiB(const std::string &output)
{
    // 64 bits: groups of 1 TiB and more do not fit 32.
    const char *p = output.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    // strtoull would accept a sign and skip line breaks, so the first character has to be a digit:
    // "-5" and plain text give 0.
    if (*p < '0' || *p > '9')
        return 0;
    // 2048 sectors of 512 bytes make 1 MiB, hence the shift by 11. The result is rounded down:
    // 20480 gives 10, 2047 gives 0.
    return static_cast<int64_t>(strtoull(p, nullptr, 10) >> 11);
}

int DeleteVxvmSnapshot(const std::string &path, const std::string &snapshot,
                       const std::string &cache_object, const std::string &, int ignore_failures)
{
    // Keyed by the snapshot's name, as in CreateVxvmSnapshot, so a delete cannot run in the middle
    // of the creation of the same snapshot.
    SnapshotLock lock(snapshot);
    return delete_unlocked(path, snapshot, cache_object, ignore_failures);
}

// Clears leftovers, brings the volume into the state an instant snapshot needs, builds the cache
// and only then freezes. Each step after the clearing ends the work with its own status when it
// fails.
int CreateVxvmSnapshot(const std::string &path, const std::string &snapshot,
                       const std::string &cache_volume, const std::string &cache_object,
                       int64_t cache_mib, int tracker_fd, const std::string &mount_point)
{
    SnapshotLock lock(snapshot);
    std::string group, volume;
    GetVxvmDiskGroupAndVolume(path, group, volume);
    DPRINTF(1, "Create Snapshot: volume group <%s>.\n", group.c_str());
    DPRINTF(1, "Create Snapshot: snapshot volume  <%s>.\n", snapshot.c_str());
    DPRINTF(1, "Create Snapshot: cache object <%s>.\n", cache_object.c_str());
    DPRINTF(1, "Create Snapshot: cache volume <%s>.\n", cache_volume.c_str());
    DPRINTF(1, "Create Snapshot: VxVM cow size calculated as <%" PRId64 ">.\n", cache_mib);
    // Removes what an earlier run left under the same names. Failures are ignored because normally
    // there is nothing to remove and all four commands then fail.
    delete_unlocked(path, snapshot, cache_object, 1);
    if (int rc = prepare(group, volume, true); rc != 0)
        return rc;
    if (int rc = ensure_fastresync(group, volume); rc != 0)
        return rc;
    if (int rc = ensure_instant(group, volume); rc != 0)
        return rc;
    if (int rc = make_cache(group, cache_volume, cache_object, cache_mib); rc != 0)
        return rc;
    // Kept for last so that the slow preparation is over before the file system is frozen.
    return freeze_and_snapshot(group, volume, snapshot, cache_object, tracker_fd, mount_point);
}

// Derives all names from the path, sizes the cache and creates the snapshot. Tool failures come
// back in `status` with the names already filled in; only a path that cannot be split throws.
VxvmShadow CreateVxvmShadow(const std::string &path, int session_type, int volume_fd,
                            const std::string &mount_point)
{
    VxvmShadow s;
    GetVxvmDiskGroupAndVolume(path, s.group, s.volume);
    s.snapshot_name = WtfsFormat("%1%_%2%_%3%", {"BBBsnap", s.group, s.volume});
    char directory[12288];
    if (qj_path_dirname(path.c_str(), directory, sizeof directory) != 0)
        throw WTFSInvalidPathException(path,
                                       "Encountered an error while processing the volume path.",
                                       qj_error_get_last());
    // The snapshot appears in the directory of its source: /dev/vx/dsk/dg1/vol1 leads to
    // /dev/vx/dsk/dg1/BBBsnap_dg1_vol1.
    s.device_path = WtfsFormat("%1%/%2%", {directory, s.snapshot_name});
    s.cache_volume = WtfsFormat("BBBchVol_%1%", {s.volume});
    s.cache_object = WtfsFormat("BBBchObj_%1%", {s.volume});
    s.max_free_mib = GetVxvmMaxFreeMiB(path);
    if (s.max_free_mib < 0) {
        s.status = -1;
        return s;
    }
    // The cache gets a tenth of the largest free size, so 5000 MiB free gives 500. When that size
    // reads as 0, creation is still tried with 10 MiB, and vxassist decides whether it fits.
    s.cache_mib = s.max_free_mib == 0 ? 10 : s.max_free_mib / 10;
    // Either bit is enough: type 5 has bit 4 set and passes the descriptor on, type 3 has neither
    // and passes -1, which skips the switch.
    const int tracker = (session_type & (8 | 4)) ? volume_fd : -1;
    s.status = CreateVxvmSnapshot(path, s.snapshot_name, s.cache_volume, s.cache_object,
                                  s.cache_mib, tracker, mount_point);
    return s;
}
