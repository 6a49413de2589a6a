// The volume tools against the snapshot helper stand-in (the LVM tools, blkid
// and mount as link names of testbed/snaphelpers/snaphelper.sh) and a mount
// table of the test's own.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "backup/blockbased/volume/volume_tools.h"
#include "backup/blockbased/volume/wtfs_exceptions.h"
#include "liblocal/core/qjsyspaths.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

// Replaces the whole file, so a later call overrides an earlier answer. The parent directory has
// to exist already, because a failed open is silent here.
void write_text(const std::string &path, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so a tool started next reads
    // the complete text.
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own root directory in which every LVM, blkid and mount tool is a link to one
// helper script. With the system root pointed there, the volume tools run the helper, which
// replies from files under tools_ and logs its arguments to calls.log. A test sets the answers,
// calls the product and then compares the log.
class VolumeTools : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_real_temp_dir("voltools");
        ASSERT_FALSE(root_.empty());
        tools_ = root_ + "/tools";
        // The directories must exist before the links are made in them. A failed mkdir of sbin or
        // bin shows up as a failing symlink below.
        for (const char *d : {"/tools", "/sbin", "/bin", "/etc", "/dev"})
            mkdir((root_ + d).c_str(), 0700);
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "sbin/blkid", "bin/mount", "bin/umount"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        // Read before the root is replaced, since the setting is process-wide and TearDown has to
        // put the old one back.
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        // Set in this process's environment, from which the tools it starts inherit it.
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("SNAPHELPER_DIR");
        qj_set_sysroot(saved_root_);
    }
    // Sets what a tool prints and its exit code for every later call until it is overwritten. The
    // product reports wait statuses, so exit code 5 comes back as 5 * 256 = 1280.
    void answer(const std::string &tool, const std::string &out, int exit_code = 0)
    {
        write_text(tools_ + "/" + tool + ".out", out);
        write_text(tools_ + "/" + tool + ".exit", std::to_string(exit_code));
    }
    // One line per tool run, in order: the tool's name, then each argument in angle brackets, so
    // that blanks and empty arguments stay visible.
    std::string calls() { return testutil::read_file(tools_ + "/calls.log"); }

    std::string root_, tools_, saved_root_;
};

// Device mapper names double a hyphen that belongs to a name and use a single one between group
// and volume. So my--vg-lv--a--b splits after my--vg and gives my-vg and lv-a-b. A name without a
// separator is all group, and with no volume there is no normalised path either.
TEST(LvmNames, GroupVolumeAndNormalisedPath)
{
    const struct {
        const char *path, *group, *volume, *normal;
    } rows[] = {
        {"/dev/mapper/vg0-data--1", "vg0", "data-1", "/dev/vg0/data-1"},
        {"/dev/vg0/data", "vg0", "data", "/dev/vg0/data"},
        {"/dev/mapper/nodash", "nodash", "", ""},
        {"/dev/mapper/my--vg-lv--a--b", "my-vg", "lv-a-b", "/dev/my-vg/lv-a-b"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(GetVolumeGroupName(row.path), row.group) << row.path;
        EXPECT_EQ(GetLogicalVolumeName(row.path), row.volume) << row.path;
        EXPECT_EQ(NormalizeLvmPath(row.path), row.normal) << row.path;
    }
    // A volume name is cut at 127 characters: 200 go in, 127 come out.
    EXPECT_EQ(GetLogicalVolumeName("/dev/vg/" + std::string(200, 'x')).size(), 127u);
}

TEST_F(VolumeTools, RunnerPassesArgumentsWholeAndCapturesBothOutputs)
{
    // A .run file is shell code the helper executes for that tool. This one writes only to stderr,
    // which shows that both outputs end up in the same string.
    write_text(tools_ + "/lvs.run", "echo 'to stderr' >&2\nexit 20\n");
    // Filled beforehand to show that the runner replaces old content instead of appending to it.
    std::string out = "before";
    // A blank, a semicolon, quotes and an empty string would each be changed or dropped by a
    // shell. The log below must show all four arguments unchanged.
    const ToolCommand cmd{root_ + "/sbin/lvs", {"a b", "x;rm -rf /", "'\"q", ""}};
    // The raw wait status, not the exit code: 20 * 256 = 5120.
    EXPECT_EQ(ExecuteCommand(cmd, out), 5120);
    EXPECT_EQ(out, "to stderr\n");
    EXPECT_EQ(calls(), "lvs <a b> <x;rm -rf /> <'\"q> <>\n");
    // A missing program is a failure, and its output reads as nothing; its
    // pipe is closed again.
    auto open_files = [] {
        // The iterator's own descriptor is counted too, but equally in both counts, so comparing
        // them still works.
        auto fds = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(begin(fds), end(fds));
    };
    const auto files_before = open_files();
    out = "before";
    EXPECT_NE(ExecuteCommand(ToolCommand{root_ + "/sbin/none", {}}, out), 0);
    EXPECT_EQ(open_files(), files_before);
    // A long line arrives whole, through the 127-character pieces.
    const std::string line(1000, 'z');
    // 1000 characters need seven full pieces of 127 (889) and an eighth for the remaining 111, so
    // a fault in joining the pieces would change the text.
    answer("vgs", line + "\nend\n");
    EXPECT_EQ(ExecuteCommand(ToolCommand{root_ + "/sbin/vgs", {}}, out), 0);
    EXPECT_EQ(out, line + "\nend\n");
    // An errno left at EINTR from before is no interrupted wait: the reaped
    // tool's status comes back (the alarm ends a child that waits on).
    const std::string status = in_child([&] {
        // The alarm is set in the child alone, so an endless wait ends that child and not the
        // whole test program.
        alarm(120);
        // Has to come right before the call, as other library calls may change errno.
        errno = EINTR;
        std::string said;
        return std::to_string(ExecuteCommand(ToolCommand{root_ + "/sbin/vgs", {}}, said));
    });
    // Zero because the vgs answer set above, with exit code 0, still applies.
    EXPECT_EQ(status, "0");
}

// Free space is extent size times free extents: 4194304 * 2559 = 10733223936 bytes. Errors share
// the return value as negative numbers: -22 (EINVAL) for output that does not parse, even if the
// tool succeeded, and the negated wait status when it failed, so exit 5 gives -1280.
TEST_F(VolumeTools, VolumeGroupFreeSpace)
{
    const struct {
        const char *out;
        int exit_code;
        int64_t bytes;
    } rows[] = {
        {"  4194304,2559\n", 0, 10733223936},
        {"  4194304 2559\n", 0, -22},
        {"", 5, -1280},
        {"", 0, -22},
    };
    for (const auto &row : rows) {
        answer("vgs", row.out, row.exit_code);
        EXPECT_EQ(GetVolumeGroupFreeBytes("vg0"), row.bytes) << row.out;
    }
    // An empty group name, or one that starts with a blank, yields 0 and not a negative error.
    EXPECT_EQ(GetVolumeGroupFreeBytes(""), 0);
    EXPECT_EQ(GetVolumeGroupFreeBytes(" vg"), 0);
    // Searched for rather than compared, because every row above added a line to the log.
    EXPECT_NE(calls().find("vgs <--noheading> <--nosuffix> <--units> <1B> <-o> "
                           "<vg_extent_size,vg_free_count> <--separator> <,> <vg0>\n"),
              std::string::npos)
        << calls();
}

// A create that fails because the name is taken removes the old snapshot and tries once more. The
// removal first asks lvdisplay whether the target really is a snapshot, so an ordinary volume is
// never passed to lvremove.
TEST_F(VolumeTools, SnapshotsRetryOnceAndRefuseNonSnapshots)
{
    // Twice "already exists": one deletion, one retry, the second status.
    answer("lvcreate", "  Logical volume \"s\" already exists in volume group \"vg0\"\n", 5);
    // The snapshot status line is what allows the deletion to go ahead.
    answer("lvdisplay", "  LV snapshot status     active destination for data\n");
    // The -n argument is the last component of the snapshot path, here snap. The semicolon in the
    // origin path must reach lvcreate as plain text.
    EXPECT_EQ(CreateLvmSnapshot("/dev/vg0/data;x", "/dev/vg0/snap", 12), 1280);
    EXPECT_EQ(calls(), "lvcreate <-s> <-L> <12> <-n> <snap> </dev/vg0/data;x>\n"
                       "lvdisplay </dev/vg0/snap>\n"
                       "lvremove <-f> </dev/vg0/snap>\n"
                       "lvcreate <-s> <-L> <12> <-n> <snap> </dev/vg0/data;x>\n");
    // Clears the log so that the next exact comparison sees only the calls that follow.
    unlink((tools_ + "/calls.log").c_str());
    // Another failure is not retried.
    answer("lvcreate", "  Insufficient free space\n", 5);
    EXPECT_EQ(CreateLvmSnapshot("/dev/vg0/data", "/dev/vg0/snap", 1), 1280);
    EXPECT_EQ(calls(), "lvcreate <-s> <-L> <1> <-n> <snap> </dev/vg0/data>\n");
    unlink((tools_ + "/calls.log").c_str());

    // Still uses the lvdisplay answer with the snapshot status from above.
    EXPECT_EQ(DeleteLvmSnapshot("/dev/vg0/snap"), 0);
    EXPECT_EQ(calls(), "lvdisplay </dev/vg0/snap>\nlvremove <-f> </dev/vg0/snap>\n");
    unlink((tools_ + "/calls.log").c_str());
    // This output has no snapshot status, as for an origin volume: the deletion must fail and the
    // log must end at lvdisplay.
    answer("lvdisplay", "  LV Status              available\n");
    EXPECT_NE(DeleteLvmSnapshot("/dev/vg0/data"), 0);
    EXPECT_EQ(calls(), "lvdisplay </dev/vg0/data>\n");
    answer("lvdisplay", "", 5);
    // When lvdisplay itself fails, its status is returned: 5 * 256.
    EXPECT_EQ(DeleteLvmSnapshot("/dev/vg0/data"), 1280);
}

// The snapshot is sized at a twentieth of the volume, and at least 1 MiB: 100 GiB is 102400 MiB,
// which gives 5120, while 10 MiB would give half a MiB and becomes 1. The group must have more
// than that free. Type 3 puts an underscore before the name, types 6 and 9 do not.
TEST_F(VolumeTools, ShadowSizesNamesAndSpace)
{
    const struct {
        uint64_t length;
        const char *vgs;
        int type;
        LvmShadow::Failure failure;
        uint64_t required;
        const char *name;
    } rows[] = {
        {100ull << 30, "  4194304,2559\n", 3, LvmShadow::NONE, 5120, "_BBB_snapshot_dev_vg0_data"},
        {10ull << 20, "  4194304,2559\n", 6, LvmShadow::NONE, 1, "BBB_snapshot_dev_vg0_data"},
        {10ull << 20, "  4194304,2559\n", 9, LvmShadow::NONE, 1, "BBB_snapshot_dev_vg0_data"},
        // 5 GiB needed, 5 GiB free: refused.
        {100ull << 30, "  1048576,5120\n", 3, LvmShadow::NO_SPACE, 5120, ""},
        {100ull << 30, "garbage\n", 3, LvmShadow::FREE_SPACE_UNKNOWN, 5120, ""},
    };
    for (const auto &row : rows) {
        unlink((tools_ + "/calls.log").c_str());
        answer("vgs", row.vgs);
        // The path carries the test root, yet the expected names start at dev_vg0, so the root is
        // stripped before the name is built.
        const LvmShadow s = CreateLvmShadow(root_ + "/dev/vg0/data", row.length, row.type);
        EXPECT_EQ(s.failure, row.failure) << row.name;
        EXPECT_EQ(s.required_mib, row.required);
        EXPECT_EQ(s.group, "vg0");
        EXPECT_EQ(s.snapshot_name, row.name);
        // A refused shadow has no name and must not have reached lvcreate; the space is checked
        // first.
        if (row.failure != LvmShadow::NONE) {
            EXPECT_EQ(calls().find("lvcreate"), std::string::npos);
            continue;
        }
        EXPECT_EQ(s.device_path, root_ + "/dev/vg0/" + row.name);
        EXPECT_NE(calls().find("lvcreate <-s> <-L> <" + std::to_string(row.required) + "> <-n> <" +
                               row.name + "> <" + root_ + "/dev/vg0/data>\n"),
                  std::string::npos)
            << calls();
    }
    answer("vgs", "", 3);
    // A failing vgs leaves its negated status in free_bytes: 3 * 256 = 768.
    EXPECT_EQ(CreateLvmShadow(root_ + "/dev/vg0/data", 1 << 30, 3).free_bytes, -768);
}

// The blkid UUID counts only if it stands in a closed pair of quotes and the tool succeeded;
// anything else gives an empty string, not an error.
TEST_F(VolumeTools, UuidsFromBlkidAndLvs)
{
    const struct {
        const char *out;
        int exit_code;
        const char *uuid;
    } rows[] = {
        {"/dev/sda1: LABEL=\"x\" UUID=\"0a1b\" TYPE=\"ext4\"\n", 0, "0a1b"},
        {"/dev/sda1: TYPE=\"ext4\"\n", 0, ""},
        {"/dev/sda1: UUID=0a1b\n", 0, ""},
        {"/dev/sda1: UUID=\"0a1b", 0, ""},
        {"/dev/sda1: UUID=\"0a1b\"\n", 2, ""},
    };
    for (const auto &row : rows) {
        answer("blkid", row.out, row.exit_code);
        EXPECT_EQ(GetBlkidUuid("/dev/sda1"), row.uuid) << row.out;
    }
    EXPECT_EQ(GetBlkidUuid(""), "");
    // The blanks around the value must be trimmed off.
    answer("lvs", "  Ab3dE-fGh1 \n");
    EXPECT_EQ(GetLvmVolumeUuid("/dev/vg0/data"), "Ab3dE-fGh1");
    answer("lvs", "", 5);
    EXPECT_EQ(GetLvmVolumeUuid("/dev/vg0/data"), "");
    // Only the exit code decides whether a volume is managed by LVM; empty output with exit 0
    // still means yes.
    answer("lvdisplay", "", 0);
    EXPECT_TRUE(IsLvmManagedVolume("/dev/vg0/data"));
    // LVM tools warn on stderr about descriptors they inherit. Since stderr is captured along with
    // stdout, such warnings would mix with the answers.
    EXPECT_STREQ(getenv("LVM_SUPPRESS_FD_WARNINGS"), "1");
    answer("lvdisplay", "", 5);
    EXPECT_FALSE(IsLvmManagedVolume("/dev/vg0/data"));
    EXPECT_FALSE(IsLvmManagedVolume(""));
}

TEST_F(VolumeTools, MountTableLookup)
{
    // Character devices stand for block devices: they have device numbers.
    for (const char *d : {"/mnt", "/mnt/data", "/mnt/other", "/mnt/late"})
        mkdir((root_ + d).c_str(), 0700);
    const std::string m = root_ + "/mnt";
    // /dev/zero is listed twice on purpose, first for other and then for late: a lookup by device
    // must return the later entry.
    write_text(root_ + "/etc/mtab", "proc /proc proc rw 0 0\n"
                                    "/dev/null " +
                                        m +
                                        "/data ext4 rw 0 0\n"
                                        "/dev/zero " +
                                        m +
                                        "/other xfs rw 0 0\n"
                                        "/dev/full / ext3 rw 0 0\n"
                                        "/dev/zero " +
                                        m + "/late ext4 rw 0 0\n");
    // The key may be a mount point, with or without a trailing slash, or a device. The error tells
    // two cases apart: ENOENT for a path that does not exist, -2 for an empty path or a device
    // without an entry.
    const struct {
        std::string path;
        int result;
        std::string mount_point, type, device;
    } rows[] = {
        {m + "/data/", 0, m + "/data", "ext4", "/dev/null"},
        {"/dev/null", 0, m + "/data", "ext4", "/dev/null"},
        {"/dev/zero", 0, m + "/late", "ext4", "/dev/zero"},
        {"/", 0, "/", "ext3", "/dev/full"},
        {"/dev/random", -2, "", "", ""},
        {root_ + "/missing", ENOENT, "", "", ""},
        {"", -2, "", "", ""},
    };
    for (const auto &row : rows) {
        // A new entry for each row, so that a failed lookup is seen to leave its strings empty.
        VolumeMountEntry e;
        EXPECT_EQ(FindMountEntry(row.path, e), row.result) << row.path;
        EXPECT_EQ(e.mount_point, row.mount_point) << row.path;
        EXPECT_EQ(e.fs_type, row.type);
        EXPECT_EQ(e.device, row.device);
        if (row.result == 0) {
            EXPECT_GT(e.block_size, 0u);
            struct stat st;
            ASSERT_EQ(stat(row.device.c_str(), &st), 0);
            // st_rdev is the number of the device the node stands for; st_dev would be that of the
            // file system holding the node.
            EXPECT_EQ(e.device_number, st.st_rdev);
        }
    }
    // With no mount table at all the result is ENOENT, even for a device that exists.
    unlink((root_ + "/etc/mtab").c_str());
    VolumeMountEntry e;
    EXPECT_EQ(FindMountEntry("/dev/null", e), ENOENT);
}

TEST_F(VolumeTools, TemporaryMountsGetFreshDirectoriesAndLeaveNoneOnFailure)
{
    // In a child: the product's directories are found once per process.
    const std::string tmp = root_ + "/qvr/tmp";
    ASSERT_EQ(system(("mkdir -p '" + tmp + "'").c_str()), 0);
    // A directory of an earlier mount holds a file: it is neither reused nor emptied.
    const std::string zero = tmp + "/qvr-bbb-mount-0";
    ASSERT_EQ(mkdir(zero.c_str(), 0700), 0);
    // The file makes the directory non-empty, so number 0 is taken and the next mount has to use
    // number 1.
    write_text(zero + "/keep", "data");
    // Results are gathered in a string and compared by the parent, because a failed expectation
    // inside the child would not be counted here.
    const std::string got = in_child([&] {
        // Has to be set before the first product call in this process, which is when the
        // directories are looked up.
        setenv("QVR_DIR_PATH", (root_ + "/qvr").c_str(), 1);
        std::string out;
        const std::string first = MountVolumeTemporarily("/dev/sdz1");
        struct stat st;
        // The mode is printed in decimal, so the expected 0700 reads as 448.
        out += first.substr(tmp.size()) + " " +
               std::to_string(stat(first.c_str(), &st) == 0 ? st.st_mode & 0777 : 0) + " ";
        // Unmount first, then remove: a directory in use as a mount point cannot be removed. Both
        // return 0, hence the 00 in the result.
        out += std::to_string(UnmountVolume(first)) + std::to_string(RemoveMountDirectory(first));
        // From here on mount fails with 32, which the exception text reports as 32 * 256 = 8192.
        answer("mount", "mount: wrong fs type\n", 32);
        try {
            MountVolumeTemporarily("/dev/sdz1");
        } catch (const WTFSMountException &e) {
            // The exception names the directory made for this attempt, which must be gone by the
            // time it is caught.
            out += std::string(" ") + e.what() + (access(e.path.c_str(), F_OK) != 0 ? " gone" : "");
        }
        return out;
    });
    EXPECT_EQ(got, "/qvr-bbb-mount-1 448 00 Unable to mount volume /dev/sdz1to path " + tmp +
                       "/qvr-bbb-mount-1 Error:8192 gone");
    // Number 1 appears twice because the first directory was removed in between. No umount follows
    // the failed mount.
    EXPECT_EQ(calls(), "mount <-v> <-o> <ro> </dev/sdz1> <" + tmp +
                           "/qvr-bbb-mount-1>\n"
                           "umount <" +
                           tmp +
                           "/qvr-bbb-mount-1>\n"
                           "mount <-v> <-o> <ro> </dev/sdz1> <" +
                           tmp + "/qvr-bbb-mount-1>\n");
    EXPECT_EQ(testutil::read_file(zero + "/keep"), "data");
}

}  // namespace

namespace {

// Two threads taking the same volume's snapshot: one create runs at a time.
TEST_F(VolumeTools, SnapshotCreatesOfOneVolumeDoNotOverlap)
{
    // The pause holds each create open long enough for a second one to start inside it; without
    // the lock the file would then begin with two begin lines.
    write_text(tools_ + "/lvcreate.run",
               "echo begin >>\"$dir/order\"; sleep 0.3; echo end >>\"$dir/order\"\n");
    std::thread other([] { CreateLvmSnapshot("/dev/vg0/data", "/dev/vg0/snap", 1); });
    CreateLvmSnapshot("/dev/vg0/data", "/dev/vg0/snap", 1);
    // Both creates must be over before the order file is read.
    other.join();
    EXPECT_EQ(testutil::read_file(tools_ + "/order"), "begin\nend\nbegin\nend\n");
}

}  // namespace
