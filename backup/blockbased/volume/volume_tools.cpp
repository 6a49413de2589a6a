// The command runner, mount-table lookup, temporary mounts, LVM names,
// snapshots and the LVM shadow of a session volume.
// State: none kept between calls; the snapshot lock of a volume is a lock
// file (flock) in the product's temporary directory plus an in-process mutex,
// held only across one create or delete.
#include "backup/blockbased/volume/volume_tools.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup/blockbased/volume/write_tracker.h"
#include "backup/blockbased/volume/wtfs_exceptions.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Milliseconds. The lock constructor polls every 200 ms, so this allows about 3000 tries before it
// gives up.
constexpr int LOCK_WAIT_MS = 600000;

// Guards the LVM and blkid queries: an empty path, or one that starts with a space, makes the
// caller return its "nothing" value (false, 0 or an empty string) without starting a tool.
bool given(const std::string &path)
{
    return !path.empty() && path[0] != ' ';
}

// Only the program path goes through qj_syspath. The arguments are handed on as they are, so
// callers must pass device and directory paths in the form the tool should see.
ToolCommand tool(const char *absolute, std::vector<std::string> args)
{
    return ToolCommand{qj_syspath(absolute), std::move(args)};
}

// The tool's id with its output and error output on read_end, or -1 when it
// cannot be started (posix_spawn reports a failed exec).
pid_t spawn_with_pipe(const ToolCommand &command, int &read_end)
{
    // Both ends are close-on-exec, so the tool does not inherit the raw pipe descriptors. The
    // copies that dup2 makes on 1 and 2 lack that flag and survive the exec.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // The pointers refer to the strings inside command, which must outlive the spawn call. Each
    // argument is its own argv element and no shell is involved, so spaces or quotes in a path
    // need no escaping.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(command.program.c_str()));
    for (const std::string &a : command.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that prompts for input reads end of file at once instead of waiting on the parent's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end: while it stayed open, the reader would never see end of
    // file, even after the tool has exited.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    read_end = fds[0];
    return pid;
}

// "--" in an LVM mapper name stands for one "-"; a single "-" separates.
std::string mapper_part(const std::string &text, size_t from)
{
    std::string out;
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] != '-') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '-') {
            out += '-';
            ++i;
        } else {
            break;
        }
    }
    return out;
}

// Index just past the first single "-" of a mapper name, or npos.
size_t after_first_dash(const std::string &text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-')
            continue;
        if (i + 1 < text.size() && text[i + 1] == '-') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string::npos;
}

// The size is that of the buffer given to the qj_path call. A non-zero result from it becomes an
// exception, so callers of the name functions must expect a throw as well as an empty name.
std::string path_part(const std::string &path, bool directory, size_t size)
{
    std::vector<char> buffer(size);
    const int rc = directory ? qj_path_dirname(path.c_str(), buffer.data(), size)
                             : qj_path_basename(path.c_str(), buffer.data(), size);
    if (rc != 0)
        throw WTFSInvalidPathException(path, "Error Parsing Volume Path", qj_error_get_last());
    return buffer.data();
}

// Limits a name to 127 bytes. Longer names are cut without an error, so two that differ only after
// that point come out equal.
std::string cut127(std::string text)
{
    if (text.size() > 127)
        text.resize(127);
    return text;
}

// An entry matches by the text of its mount point or by device number. The second way finds a
// volume mounted under another of its names, for example /dev/mapper/vg-lv when the caller asked
// for /dev/vg/lv.
bool entry_matches(const qj_mntent &m, const std::string &trimmed, const qj_stat_t &target)
{
    // is_local_saveset takes an fstab_node, so the entry is wrapped in a zeroed temporary one that
    // lives only for this check.
    fstab_node node{};
    node.mnt = m;
    if (!is_local_saveset(&node)) {
        DPRINTF(10, "Mount point '%s' is not a local save set.\n", m.mnt_dir);
        return false;
    }
    qj_stat_t source;
    // An entry whose source cannot be examined is passed over, even when its mount point is the
    // very path looked for.
    if (qj_stat(m.mnt_fsname, &source) != 0) {
        DPRINTF(1, "Unable to fetch the stat information of mounted volume %s. Error %d\n",
                m.mnt_fsname, errno);
        return false;
    }
    DPRINTF(10, "Local Volume %s mounted on %s. Devid:%lu vs Devid:%lu \n", m.mnt_fsname, m.mnt_dir,
            static_cast<unsigned long>(source.st_rdev), static_cast<unsigned long>(target.st_rdev));
    // Device numbers say something only of devices: every directory has 0.
    const bool devices = (S_ISBLK(source.st_mode) && S_ISBLK(target.st_mode)) ||
                         (S_ISCHR(source.st_mode) && S_ISCHR(target.st_mode));
    return trimmed == m.mnt_dir || (devices && source.st_rdev == target.st_rdev);
}

// Returns 0 or the errno of statvfs. That call comes first, so on failure the entry is not
// touched. A source that cannot be examined is no failure here and only leaves the device number
// 0.
int fill_entry(const qj_mntent &m, VolumeMountEntry &entry)
{
    qj_statvfs_t vfs;
    if (qj_statvfs(m.mnt_dir, &vfs) != 0) {
        const int err = errno;
        DPRINTF(1, "Unable to do statvfs of [%s]; error [%s]", m.mnt_dir, strerror(err));
        return err;
    }
    qj_stat_t source;
    entry.device_number = qj_stat(m.mnt_fsname, &source) == 0 ? source.st_rdev : 0;
    qj_strlcpy(entry.mount_point, m.mnt_dir, sizeof entry.mount_point);
    qj_strlcpy(entry.fs_type, m.mnt_type, sizeof entry.fs_type);
    qj_strlcpy(entry.device, m.mnt_fsname, sizeof entry.device);
    entry.block_size = vfs.f_bsize;
    return 0;
}

// Returns 0 when a match was filled in, -2 when no entry matched, otherwise an errno value. After
// an errno result the entry may still hold an earlier match, so use it only on 0.
int scan_mount_table(const std::string &trimmed, const qj_stat_t &target, VolumeMountEntry &entry)
{
    FILE *table = qj_setmntent(qj_syspath("/etc/mtab").c_str(), "r");
    if (!table) {
        const int err = errno;
        DPRINTF(1, "Cannot open the mount table entries for volume points. Error %d.\n", err);
        return err;
    }
    int result = -2;
    while (qj_mntent *m = qj_getmntent(table)) {
        if (!entry_matches(*m, trimmed, target))
            continue;
        // A success does not end the scan: a later match overwrites the entry, so the last one in
        // the table wins. A failure to fill does end it, even if an earlier match had succeeded.
        result = fill_entry(*m, entry);
        if (result != 0)
            break;
    }
    qj_endmntent(table);
    return result;
}

}  // namespace

// Takes the in-process mutex first, which is shared by every snapshot name, then the lock file for
// this name. If the file cannot be opened or its lock is not granted in time, the object exists
// with only the mutex held.
SnapshotLock::SnapshotLock(const std::string &name) : guard_(mutex())
{
    const char *tmp = find_qvrtmpdir();
    if (!tmp)
        return;
    const std::string path = std::string(tmp) + "/qvr-bbb-" + name + ".lock";
    // Close-on-exec matters because a flock belongs to the open file description: a tool that
    // inherited the descriptor could keep the lock after this process closed its own. O_NOFOLLOW
    // makes the open fail if the last component is a symbolic link.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    for (int waited = 0; fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += 200) {
        if (waited >= LOCK_WAIT_MS) {
            DPRINTF(1, "Snapshot lock %s not granted in time\n", path.c_str());
            close(fd_);
            fd_ = -1;
            break;
        }
        qj_sleep_ms(200);
    }
}

// Closing the descriptor releases the file lock. The lock file itself stays in place for the next
// holder. The member guard_ is destroyed after this body, so the mutex is released last.
SnapshotLock::~SnapshotLock()
{
    if (fd_ >= 0)
        close(fd_);
}

std::mutex &SnapshotLock::mutex()
{
    static std::mutex m;
    return m;
}

// For log lines only: arguments are joined by spaces without quoting, so the text does not show
// where an argument containing a space begins or ends.
std::string ToolCommand::Text() const
{
    std::string text = program;
    for (const std::string &a : args)
        text += " " + a;
    return text;
}

// Returns the raw wait status, not the exit code: a tool that exits with 5 gives 1280 (5 x 256),
// one killed by signal 9 gives 9. It is -3 when the tool could not be started, in which case
// output is left unchanged, and -1 when waiting failed. Output and error output arrive mixed in
// one string.
int ExecuteCommand(const ToolCommand &command, std::string &output)
{
    DPRINTF(7, "Executing command %s\n", command.Text().c_str());
    int read_end = -1;
    const pid_t pid = spawn_with_pipe(command, read_end);
    if (pid < 0) {
        DPRINTF(1, "Unable to spawn command %s.\n", command.Text().c_str());
        return -3;
    }
    std::string collected;
    // The pipe is read to its end before the wait. In the other order, a tool that writes more
    // than the pipe holds would block while this process waited for it to exit.
    if (FILE *out = qj_fdopen(read_end, "r")) {
        char piece[128];
        while (qj_fgets(piece, sizeof piece, out))
            collected += piece;
        fclose(out);
    } else {
        close(read_end);
    }
    output = collected;
    DPRINTF(10, "Cmd %s Output: %s\n", command.Text().c_str(), output.c_str());
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid ? status : -1;
}

int ExecuteCommand(const ToolCommand &command)
{
    std::string discarded;
    return ExecuteCommand(command, discarded);
}

// The path may be a mount point or a device. Returns 0 with the entry filled, -2 for an empty path
// or no match, or the errno of the step that failed.
int FindMountEntry(const std::string &path, VolumeMountEntry &entry)
{
    if (path.empty())
        return errno = -2, -2;
    std::string trimmed = path;
    // Mount points are compared as text, so "/mnt/data/" must become "/mnt/data". One slash is
    // removed at most, and "/" is kept because it would become empty.
    if (trimmed != "/" && trimmed.back() == '/')
        trimmed.pop_back();
    qj_stat_t target;
    if (qj_stat(path.c_str(), &target) != 0) {
        const int err = errno;
        DPRINTF(1, "Unable to fetch the stat information of the device %s. Error %d\n",
                path.c_str(), err);
        return err;
    }
    const int result = scan_mount_table(trimmed, target, entry);
    errno = result;
    if (result != 0)
        DPRINTF(2, "Mount point entry for volume '%s' not found.\n", path.c_str());
    else
        DPRINTF(7, "Mount point for volume '%s' found at %s.\n", entry.device, entry.mount_point);
    return result;
}

// Mounts the device read-only and returns the new directory, which the caller must later unmount
// and then remove. Failure is reported by exception: with an empty directory and the last mkdir
// error when none of the 4096 names could be created, or with the mount status otherwise.
std::string MountVolumeTemporarily(const std::string &device)
{
    const char *tmp = find_qvrtmpdir();
    if (!tmp)
        throw std::bad_alloc();
    std::string directory;
    int err = 0;
    // A fresh directory each time: one that exists may be another session's mount.
    for (unsigned n = 0; n < 4096; ++n) {
        char name[12288];
        snprintf(name, sizeof name, "%s/qvr-bbb-mount-%u", tmp, n);
        if (mkdir(name, 0700) == 0) {
            DPRINTF(7, "Create mount directory %s for volume %s\n", name, device.c_str());
            directory = name;
            break;
        }
        err = errno;
        DPRINTF(1, "Unable to create directory %s. Error:%d.. retrying next\n", name, err);
    }
    if (directory.empty())
        throw WTFSMountException(device, "", err);
    if (int status = MountVolume(device, directory, 1); status != 0) {
        DPRINTF(1, "Unable to mount the volume %s to path %s. Error %d", device.c_str(),
                directory.c_str(), status);
        // Done before the throw, because the caller never learns the directory's name in a usable
        // result and a leftover would occupy one of the numbered names.
        RemoveMountDirectory(directory);
        throw WTFSMountException(device, directory, status);
    }
    return directory;
}

// rmdir removes only an empty directory that is not in use as a mount point, so unmount first.
// Returns 0 or -1 with errno set.
int RemoveMountDirectory(const std::string &directory)
{
    return rmdir(directory.c_str());
}

int MountVolume(const std::string &device, const std::string &directory, int read_only)
{
    std::vector<std::string> args{"-v"};
    if (read_only)
        args.insert(args.end(), {"-o", "ro"});
    args.insert(args.end(), {device, directory});
    DPRINTF(10, "Mounting %s on %s\n", device.c_str(), directory.c_str());
    const int status = ExecuteCommand(tool("/bin/mount", args));
    DPRINTF(10, "Mounting command status %d\n", status);
    return status;
}

int UnmountVolume(const std::string &directory)
{
    DPRINTF(10, "Un-Mounting %s\n", directory.c_str());
    const int status = ExecuteCommand(tool("/bin/umount", {directory}));
    DPRINTF(10, "Un-Mounting command status %d\n", status);
    return status;
}

bool IsLvmManagedVolume(const std::string &path)
{
    if (!given(path))
        return false;
    // The tools are spawned with this process's environment, so the setting reaches lvdisplay. It
    // also stays in force for the commands run afterwards.
    setenv("LVM_SUPPRESS_FD_WARNINGS", "1", 1);
    const int status = ExecuteCommand(tool("/sbin/lvdisplay", {"-c", path}));
    DPRINTF(10, "Tested volume %s for lvm support. Ret=%d\n", path.c_str(), status);
    return status == 0;
}

// Handles both path forms: "/dev/mapper/my--vg-data" is decoded to "my-vg", while
// "/dev/my-vg/data" gives the last component of its directory, "my-vg", with no decoding.
std::string GetVolumeGroupName(const std::string &path)
{
    if (path.find("/mapper/") != std::string::npos)
        return cut127(mapper_part(path_part(path, false, 12288), 0));
    return cut127(path_part(path_part(path, true, 12288), false, 128));
}

// A mapper name without a single dash has no volume part and gives an empty string. In the other
// path form the last component is the name as it stands.
std::string GetLogicalVolumeName(const std::string &path)
{
    const std::string last = path_part(path, false, 12288);
    if (path.find("/mapper/") == std::string::npos)
        return cut127(last);
    const size_t from = after_first_dash(last);
    return from == std::string::npos ? std::string() : cut127(mapper_part(last, from));
}

// Turns "/dev/mapper/my--vg-data--1" into "/dev/my-vg/data-1". Paths without "/mapper/" come back
// unchanged, and an empty result means that a group or volume name could not be found.
std::string NormalizeLvmPath(const std::string &path)
{
    const size_t at = path.find("/mapper/");
    if (at == std::string::npos)
        return path;
    const std::string group = GetVolumeGroupName(path);
    const std::string volume = GetLogicalVolumeName(path);
    if (group.empty() || volume.empty())
        return std::string();
    return path.substr(0, at) + "/" + group + "/" + volume;
}

// Zero or more is a size in bytes, negative is a failure. The status is made negative whatever its
// sign, so an exit code of 5 comes back as -1280. A group name that is empty or starts with a
// space counts as 0 bytes free.
int64_t GetVolumeGroupFreeBytes(const std::string &group)
{
    if (!given(group))
        return 0;
    std::string output;
    const int status = ExecuteCommand(tool("/sbin/vgs", {"--noheading", "--nosuffix", "--units",
                                                         "1B", "-o", "vg_extent_size,vg_free_count",
                                                         "--separator", ",", group}),
                                      output);
    if (status != 0) {
        DPRINTF(1, "Error fetching stat information for volume-group '%s' . Error %d",
                group.c_str(), status);
        return -static_cast<int64_t>(std::abs(status));
    }
    const int64_t bytes = ParseVgsFreeBytes(output);
    if (bytes < 0)
        DPRINTF(1, "Error parsing the vgs command output: %s\n", output.c_str());
    return bytes;
}

// Multiplies extent size by free extents: " 4194304,256" gives 1073741824. Returns -22 when two
// numbers cannot be read.
int64_t ParseVgsFreeBytes(const std::string &output)
{
    unsigned long extent = 0, count = 0;
    if (sscanf(output.c_str(), " %lu,%lu", &extent, &count) != 2)
        return -22;
    // A product past 63 bits is no size a volume group has.
    if (count != 0 && extent > static_cast<unsigned long>(INT64_MAX) / count)
        return -22;
    return static_cast<int64_t>(extent * count);
}

std::string GetLvmVolumeUuid(const std::string &path)
{
    if (!given(path))
        return std::string();
    std::string output;
    const int status = ExecuteCommand(tool("/sbin/lvs",
                                           {"--noheading", "--nosuffix", "-o", "lv_uuid", path}),
                                      output);
    if (status != 0) {
        DPRINTF(1, "Error fetching volume uuid for volume '%s' . Error %d", path.c_str(), status);
        return std::string();
    }
    return ParseFirstWord(output);
}

std::string ParseFirstWord(const std::string &output)
{
    const size_t from = output.find_first_not_of(" \t\n");
    if (from == std::string::npos)
        return std::string();
    // When no blank follows the word, the end is npos and the length is huge, which substr cuts to
    // the rest of the text. For "  abc\n" the start is 2, the end 5 and the length 3.
    return output.substr(from, output.find_first_of(" \t\n", from) - from);
}

namespace {

// The caller must hold the SnapshotLock. Returns 0, the failing command's status, or 1 when the
// volume is not a snapshot.
int delete_snapshot_unlocked(const std::string &snapshot_path)
{
    std::string output;
    int status = ExecuteCommand(tool("/sbin/lvdisplay", {snapshot_path}), output);
    if (status != 0) {
        DPRINTF(1,
                "Unable to fetch the information about snapshot '%s' before deleting it. Error "
                "%d.\n",
                snapshot_path.c_str(), status);
        return status;
    }
    // lvremove runs with -f and does not ask, so this check is what keeps an ordinary volume given
    // by mistake from being removed.
    if (output.find("LV snapshot status") == std::string::npos) {
        DPRINTF(1, "!!!Attempting to delete a non snapshot lvm volume '%s'\n",
                snapshot_path.c_str());
        return 1;
    }
    status = ExecuteCommand(tool("/sbin/lvremove", {"-f", snapshot_path}));
    if (status != 0)
        DPRINTF(1, "Error deleting Snapshot '%s' . Error %d", snapshot_path.c_str(), status);
    return status;
}

}  // namespace

// The new volume's name is taken from snapshot_path, while its group follows from the origin
// volume, so both paths must name the same group. The size is in MiB, the unit lvcreate assumes
// for -L without a suffix.
int CreateLvmSnapshot(const std::string &volume, const std::string &snapshot_path,
                      uint64_t size_mib)
{
    const std::string name = GetLogicalVolumeName(snapshot_path);
    SnapshotLock lock(name);
    const ToolCommand create = tool("/sbin/lvcreate",
                                    {"-s", "-L", std::to_string(size_mib), "-n", name, volume});
    std::string output;
    int status = ExecuteCommand(create, output);
    if (status != 0 && output.find("already exists in volume group") != std::string::npos) {
        DPRINTF(1, "Snapshot '%s' already exists. Retrying after deleting it\n",
                snapshot_path.c_str());
        // The unlocked form is needed, because DeleteLvmSnapshot would wait for the mutex already
        // held here. Its result is not examined: if the old volume is still there, the second
        // lvcreate fails and its status is returned.
        delete_snapshot_unlocked(snapshot_path);
        status = ExecuteCommand(create, output);
    }
    if (status != 0)
        DPRINTF(1, "Error creating Snapshot '%s' for volume '%s'. Error (%d): %s\n",
                snapshot_path.c_str(), volume.c_str(), status, output.c_str());
    return status;
}

int DeleteLvmSnapshot(const std::string &snapshot_path)
{
    SnapshotLock lock(GetLogicalVolumeName(snapshot_path));
    return delete_snapshot_unlocked(snapshot_path);
}

std::string GetBlkidUuid(const std::string &device)
{
    if (!given(device))
        return std::string();
    std::string output;
    if (ExecuteCommand(tool("/sbin/blkid", {device}), output) != 0) {
        DPRINTF(10, "Error fetching volume UUID for the volume %s. \n", device.c_str());
        return std::string();
    }
    DPRINTF(10, "blkid output volume <%s> output:  <%s>. \n", device.c_str(), output.c_str());
    return ParseBlkidUuid(output);
}

// The 6 is the length of the text searched for. In '/dev/sda1: UUID="ab-1"' the match is at 11,
// the value starts at 17 and the closing quote is at 21, leaving 4 characters. A missing closing
// quote gives an empty string.
std::string ParseBlkidUuid(const std::string &output)
{
    const size_t at = output.find("UUID=\"");
    if (at == std::string::npos)
        return std::string();
    const size_t end = output.find('"', at + 6);
    return end == std::string::npos ? std::string() : output.substr(at + 6, end - at - 6);
}

// Reports through the returned structure: on each early return, failure tells the reason and the
// fields set so far remain for the caller's message. After a failed creation, status also holds
// the lvcreate result.
LvmShadow CreateLvmShadow(const std::string &volume_path, uint64_t volume_length, int session_type)
{
    LvmShadow s;
    s.group = GetVolumeGroupName(volume_path);
    // Five percent of the volume, rounded down to whole MiB: 10 GiB gives 512. A volume under 20
    // MiB gives 0, which is raised to 1 below.
    s.required_mib = static_cast<uint64_t>(static_cast<double>(volume_length) * 0.05) >> 20;
    s.free_bytes = GetVolumeGroupFreeBytes(s.group);
    if (s.free_bytes < 0) {
        s.failure = LvmShadow::FREE_SPACE_UNKNOWN;
        return s;
    }
    s.free_mib = static_cast<uint64_t>(s.free_bytes) >> 20;
    if (s.required_mib == 0)
        s.required_mib = 1;
    // Free space must exceed the need, not just equal it: 512 MiB free for 512 required is
    // refused.
    if (!(s.free_mib > s.required_mib)) {
        s.failure = LvmShadow::NO_SPACE;
        return s;
    }
    // The name is the volume's as the system knows it, whatever the root.
    const std::string &root = qj_sysroot();
    s.snapshot_name = wt_make_snapshot_name(!root.empty() && volume_path.rfind(root, 0) == 0
                                                ? volume_path.substr(root.size())
                                                : volume_path);
    // The underscore keeps the two kinds of session apart, so that they do not use the same
    // snapshot name for one volume.
    if ((session_type & (8 | 4)) == 0)
        s.snapshot_name = "_" + s.snapshot_name;
    s.device_path = qj_syspath("/dev/" + s.group + "/" + s.snapshot_name);
    s.status = CreateLvmSnapshot(volume_path, s.device_path, s.required_mib);
    if (s.status != 0)
        s.failure = LvmShadow::CREATE_FAILED;
    return s;
}
