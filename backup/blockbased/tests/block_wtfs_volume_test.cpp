// The volume and its backup session over an ext4 image the test makes with
// mke2fs, a mount table of its own, the LVM tools of the snapshot helper
// stand-in (a snapshot is a copy of the image) and the write tracker stand-in.
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/volume/write_tracker.h"
#include "backup/blockbased/volume/wtfs_exceptions.h"
#include "backup/blockbased/volume/wtfs_volume.h"
#include "liblocal/core/qjsyspaths.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

using blocktest::have;
using blocktest::L;
using blocktest::text_of;

void vol_write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

template <typename F>
std::string thrown(F &&fn)
{
    try {
        fn();
    } catch (const std::invalid_argument &e) {
        return std::string("invalid: ") + e.what();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<none>";
}

class WtfsVolume : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have("/sbin/mke2fs"))
            GTEST_SKIP() << "mke2fs is not installed";
        root_ = testutil::make_real_temp_dir("wtfsvol");
        ASSERT_FALSE(root_.empty());
        tools_ = root_ + "/tools";
        ASSERT_EQ(system(("cd '" + root_ + "' && mkdir -p tools sbin bin usr/sbin etc dev/vg0 " +
                          "mnt/data wt content")
                             .c_str()),
                  0);
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "usr/sbin/vxinfo"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
        setenv("WTRACKER_DIR", (root_ + "/wt").c_str(), 1);
        volume_ = root_ + "/dev/vg0/data";
        for (int i = 0; i < 20; ++i)
            vol_write(root_ + "/content/f" + std::to_string(i), std::string(i * 5000 + 1, 'q'));
        int status = 0;
        testutil::run_output("mke2fs -F -q -t ext4 -b 4096 -d '" + root_ + "/content' '" + volume_ +
                                 "' 64M 2>&1",
                             &status);
        ASSERT_EQ(status, 0);
        vol_write(root_ + "/etc/mtab", volume_ + " " + root_ + "/mnt/data ext4 rw 0 0\n");
        vol_write(root_ + "/dev/qvrbbb-control", "");
        vol_write(root_ + "/wt/volumes", volume_ + " time=100\n");
        vol_write(tools_ + "/vgs.out", "  4194304,2559\n");
        vol_write(tools_ + "/vxinfo.exit", "1");
        vol_write(tools_ + "/lvdisplay.out", "  LV snapshot status     active destination\n");
        // A snapshot is a point-in-time copy beside the volume (on a loop device as root).
        for (const char *hook : {"lvcreate.run", "lvremove.run"})
            vol_write(tools_ + "/" + hook,
                      testutil::read_file(std::string(SNAPHELPER_HOOKS) + "/" + hook));
    }
    void TearDown() override
    {
        unsetenv("SNAPHELPER_DIR");
        unsetenv("WTRACKER_DIR");
        if (!root_.empty())
            qj_set_sysroot(saved_root_);
    }
    std::string calls() { return testutil::read_file(tools_ + "/calls.log"); }
    std::string tracker_calls() { return testutil::read_file(root_ + "/wt/calls.log"); }
    std::unique_ptr<WTFSVolume> open_volume()
    {
        return std::unique_ptr<WTFSVolume>(WTFSVolume::openVolume(root_ + "/mnt/data/"));
    }
    ExtentList parsed_image()
    {
        ExtentList out;
        FileSystemSummary summary;
        const int fd = open(volume_.c_str(), O_RDONLY);
        EXPECT_EQ(GetExt4VolumeUsedBlocks(fd, out, summary), 1);
        close(fd);
        return out;
    }
    void poke(off_t at, const std::string &bytes)
    {
        const int fd = open(volume_.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    std::string root_, tools_, volume_, saved_root_;
};

TEST(WtfsIntersection, ChangedPartsOfUsedExtents)
{
    const struct {
        ExtentList changed, used;
        const char *want;
    } rows[] = {
        {L({{0, 4096}, {8192, 8192}}), L({{0, 1024}, {10240, 100000}}), "{0,1024}{10240,6144}"},
        {L({{0, 100}}), L({}), ""},
        {L({{-5, 10}, {50, 10}}), L({{0, 100}}), "{50,10}"},
        // One changed extent across three used ones, and one used across two changed.
        {L({{0, 1000}}), L({{10, 10}, {100, 10}, {990, 20}}), "{10,10}{100,10}{990,10}"},
        {L({{0, 10}, {20, 10}, {200, 5}}), L({{5, 20}}), "{5,5}{20,5}"},
    };
    for (const auto &row : rows) {
        ExtentList out;
        IntersectExtents(row.changed, row.used, out);
        EXPECT_EQ(text_of(out), row.want);
    }
    // The used list ends inside a changed extent: what its storage holds past
    // its last entry is no used extent.
    ExtentList used = L({{5, 20}, {22, 3}});
    used.pop_back();
    ExtentList out;
    IntersectExtents(L({{20, 10}}), used, out);
    EXPECT_EQ(text_of(out), "{20,5}");
}

TEST_F(WtfsVolume, OpenRefusesWhatIsNoVolume)
{
    mkdir((root_ + "/mnt/x").c_str(), 0700);
    EXPECT_EQ(thrown([&] { delete WTFSVolume::openVolume(root_ + "/mnt/x"); }),
              "Path [" + root_ + "/mnt/x]Its not a mount-point/block-device Error:-22");
    EXPECT_EQ(thrown([&] { delete WTFSVolume::openVolume(root_ + "/mnt/none"); }),
              "Error accessing [" + root_ + "/mnt/none] Error:2");
}

TEST_F(WtfsVolume, QueriesOfAnOpenedVolume)
{
    // In children, before this process has asked the driver for its version.
    // Detached, or a driver of another version: only full backups, said once.
    for (const char *setup : {"detached", "version"}) {
        const std::string got = in_child([&] {
            if (std::string(setup) == "detached")
                vol_write(root_ + "/wt/volumes", volume_ + " detached\n");
            else
                vol_write(root_ + "/wt/version", "8.6.1");
            testing::internal::CaptureStderr();
            auto w = open_volume();
            const std::string err = testing::internal::GetCapturedStderr();
            return std::to_string(w->isTrackingAvailable()) + " " + err.substr(0, 6);
        });
        EXPECT_EQ(got, std::string("0 ") + (setup[0] == 'd' ? "130356" : "130355")) << setup;
        vol_write(root_ + "/wt/volumes", volume_ + " time=100\n");
        unlink((root_ + "/wt/version").c_str());
    }
    auto v = open_volume();
    EXPECT_STREQ(v->getFileSystemType(), "ext4");
    EXPECT_EQ(v->getMountPoint(), root_ + "/mnt/data");
    EXPECT_EQ(v->isShadowSupported(), 1);
    EXPECT_EQ(v->isFileSystemSupported(), 1);
    EXPECT_EQ(v->isTrackingAvailable(), 1);
    EXPECT_EQ(v->isTrackingEnabled(), 0);
    EXPECT_EQ(v->getLastBackupTime(), 100);
    EXPECT_EQ(v->getVolumeLength(), 64u << 20);
    EXPECT_EQ(v->getSessionType(), 0);
    const std::string dumped = testutil::run_output("dumpe2fs -h '" + volume_ + "' 2>/dev/null");
    ASSERT_EQ(v->getVolumeUUID().size(), 36u);
    EXPECT_NE(dumped.find(v->getVolumeUUID()), std::string::npos);
    EXPECT_EQ(calls().find("lvdisplay <-c> <" + volume_ + ">\n"), 0u) << calls();
    // Not LVM's but VxVM's: a shadow all the same.
    vol_write(tools_ + "/lvdisplay.exit", "5");
    vol_write(tools_ + "/vxinfo.exit", "0");
    vol_write(tools_ + "/vxinfo.out", "data           fsgen    Started\n");
    EXPECT_EQ(open_volume()->isShadowSupported(), 1);
    // A file system whose identity cannot be read is not parsed.
    poke(1024 + 0x38, "XX");
    EXPECT_EQ(open_volume()->isFileSystemSupported(), 0);
}

TEST_F(WtfsVolume, SessionTypesTheVolumeCannotServe)
{
    auto v = open_volume();
    const std::string inc = "invalid: The backup session is invalid and an incremental backup "
                            "cannot be performed because changed block tracking is not supported "
                            "on volume '" +
                            volume_ + "'.";
    EXPECT_EQ(thrown([&] { v->startBackupSession(1, 0); }),
              "invalid: The backup level '0' is invalid.");
    EXPECT_EQ(thrown([&] { v->startBackupSession(1, 16); }),
              "invalid: The backup level '16' is invalid.");
    EXPECT_EQ(thrown([&] { v->startBackupSession(1, 6); }), inc);
    EXPECT_EQ(v->getSessionType(), 0);
    EXPECT_EQ(calls().find("lvcreate"), std::string::npos);

    v->startBackupSession(1, 2);
    EXPECT_EQ(thrown([&] { v->startBackupSession(1, 2); }),
              "Unable to start a backup session because an existing session is already running.");
    v->abortBackupSession();

    // Neither LVM nor VxVM: no shadow; a detached tracker: no tracking start.
    vol_write(tools_ + "/lvdisplay.exit", "5");
    vol_write(root_ + "/wt/volumes", volume_ + " detached\n");
    testing::internal::CaptureStderr();
    auto plain = open_volume();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown([&] { plain->startBackupSession(1, 3); }),
              "invalid: Backup session is invalid because shadowing is not supported on the "
              "volume '" +
                  volume_ +
                  "'. Verify that the volume is on a Logical/Veritas Volume "
                  "Manager.");
    EXPECT_EQ(thrown([&] { plain->startBackupSession(1, 10); }),
              "invalid: The backup session is invalid because changed block tracking is not "
              "supported on the volume '" +
                  volume_ + "'.");
}

TEST_F(WtfsVolume, FullThatStartsTrackingThenIncremental)
{
    const std::string shadow = root_ + "/dev/vg0/BBB_snapshot" + [&] {
        std::string k = "/dev/vg0/data";
        for (char &c : k)
            c = c == '/' ? '_' : c;
        return k;
    }();
    {
        auto v = open_volume();
        v->startBackupSession(1000, 11);
        EXPECT_EQ(v->getVolumeShadow(), shadow);
        EXPECT_TRUE(exists(shadow));
        const std::string t = tracker_calls();
        // Tracking starts before the snapshot; the snapshot bitmap is cleared after it.
        EXPECT_LT(t.find("5 " + volume_ + " start"), t.find("11 " + volume_)) << t;
        EXPECT_NE(calls().find("lvcreate <-s> <-L> <3> <-n> <BBB_snapshot_dev_vg0_data> <" +
                               volume_ + ">\n"),
                  std::string::npos)
            << calls();
        ExtentList extents;
        v->getBackupExtents(extents);
        EXPECT_EQ(text_of(extents), text_of(parsed_image()));
        v->CommitBackupSession();
        EXPECT_FALSE(exists(shadow));
        EXPECT_NE(tracker_calls().find("9 " + volume_ + " set 1000\n"), std::string::npos);
        EXPECT_EQ(v->getSessionType(), 0);
        EXPECT_EQ(v->isTrackingEnabled(), 1);
        // A second commit changes nothing.
        v->CommitBackupSession();
        EXPECT_EQ(v->getLastBackupTime(), 1000);
        // The next session of the same volume backs up its own used extents only.
        v->startBackupSession(1500, 2);
        ExtentList again;
        v->getBackupExtents(again);
        EXPECT_EQ(text_of(again), text_of(parsed_image()));
        v->CommitBackupSession();
    }
    // The superblock (used) and the last block (free) change; the driver switches.
    poke(1024 + 0x78, "changed label");
    poke((64 << 20) - 4096, "free block");
    const int fd = open(volume_.c_str(), O_RDONLY);
    ASSERT_EQ(wt_switch_bitmap(fd), 0);
    close(fd);
    auto v = open_volume();
    v->startBackupSession(2000, 7);
    EXPECT_EQ(v->getVolumeShadow(), shadow);
    ExtentList extents;
    v->getBackupExtents(extents);
    EXPECT_EQ(text_of(extents), "{0,4096}");
    v->CommitBackupSession();
    const std::string t = tracker_calls();
    EXPECT_LT(t.rfind("11 " + volume_), t.rfind("9 " + volume_ + " set 2000")) << t;
    EXPECT_FALSE(exists(shadow));
}

// Without a switch of the test's own: each incremental's snapshot starts the
// tracker's new period. A block written during an incremental, after its
// snapshot, is the next one's; an incremental that fails keeps its blocks for
// the one after it.
TEST_F(WtfsVolume, EachSnapshotStartsTheTrackersPeriod)
{
    {
        auto v = open_volume();
        v->startBackupSession(1000, 11);
        v->CommitBackupSession();
    }
    const auto incremental = [&](int64_t time, bool commit) {
        auto v = open_volume();
        v->startBackupSession(time, 7);
        ExtentList extents;
        v->getBackupExtents(extents);
        if (commit)
            v->CommitBackupSession();
        else
            v->abortBackupSession();
        return text_of(extents);
    };
    poke(1024 + 0x78, "changed label");
    // Right after the next snapshot, a write into the descriptor block's unused tail.
    const std::string hook = tools_ + "/lvcreate.run";
    ASSERT_EQ(rename(hook.c_str(), (tools_ + "/lvcreate.std").c_str()), 0);
    vol_write(hook, "( . \"$dir/lvcreate.std\" ); rc=$?\nprintf late | dd of='" + volume_ +
                        "' bs=1 seek=7096 conv=notrunc status=none\nexit $rc\n");
    EXPECT_EQ(incremental(2000, true), "{0,4096}");
    ASSERT_EQ(rename((tools_ + "/lvcreate.std").c_str(), hook.c_str()), 0);
    EXPECT_EQ(incremental(3000, false), "{4096,4096}");
    EXPECT_EQ(incremental(4000, true), "{4096,4096}") << "the failed save's blocks";
    EXPECT_EQ(incremental(5000, true), "");
    // Each period began at a snapshot; none by a switch request.
    const std::string t = tracker_calls();
    EXPECT_EQ(t.find("\n12 "), std::string::npos) << t;
    EXPECT_NE(t.find("0 " + volume_ + " BBB_snapshot_dev_vg0_data\n"), std::string::npos) << t;
}

TEST_F(WtfsVolume, FailuresAfterTheChecksLeaveTheSessionToAbort)
{
    const std::string shadow = root_ + "/dev/vg0/BBB_snapshot_dev_vg0_data";
    {
        // The time stamp cannot be stored: tracking stops, the session stays.
        auto v = open_volume();
        v->startBackupSession(1000, 11);
        vol_write(root_ + "/wt/faults", "fail 9 5\n");
        EXPECT_NE(thrown([&] { v->CommitBackupSession(); })
                      .find("Unable to save the last backup timestamp for the save set device '" +
                            volume_ + "' in the driver due to an error (5)."),
                  std::string::npos);
        EXPECT_NE(v->getSessionType(), 0);
        EXPECT_EQ(v->isTrackingEnabled(), 0);
        v->abortBackupSession();
        EXPECT_EQ(v->getSessionType(), 0);
        unlink((root_ + "/wt/faults").c_str());
    }
    {
        // Not enough room in the group: nothing is made.
        vol_write(tools_ + "/vgs.out", "  1048576,3\n");
        auto v = open_volume();
        EXPECT_EQ(thrown([&] { v->startBackupSession(1, 3); }),
                  "Insufficient space exists in the volume group 'vg0' for creating shadow of "
                  "the volume " +
                      volume_ + ". Require 3 MiB but only3 MiB are available.");
        v->abortBackupSession();
        vol_write(tools_ + "/vgs.out", "  4194304,2559\n");
    }
    {
        // After a session that read the volume itself, the snapshot cannot
        // be made (one of the name may be another's): the abort removes
        // nothing, least of all the volume.
        auto v = open_volume();
        v->startBackupSession(1, 2);
        v->abortBackupSession();
        vol_write(tools_ + "/lvcreate.run", "exit 5\n");
        const std::string said = thrown([&] { v->startBackupSession(1, 3); });
        EXPECT_NE(said.find("Unable to create shadow for the volume '" + volume_ + "'"),
                  std::string::npos)
            << said;
        const size_t before = calls().size();
        v->abortBackupSession();
        EXPECT_EQ(calls().find("lvremove", before), std::string::npos) << calls();
        vol_write(tools_ + "/lvcreate.run",
                  testutil::read_file(std::string(SNAPHELPER_HOOKS) + "/lvcreate.run"));
    }
    {
        // An abort closes the snapshot once: a second one leaves alone the
        // descriptors opened since, whatever their numbers.
        auto v = open_volume();
        v->startBackupSession(1, 3);
        v->abortBackupSession();
        std::vector<int> mine;
        for (int i = 0; i < 16; ++i)
            mine.push_back(open("/dev/null", O_RDONLY));
        v->abortBackupSession();
        for (const int fd : mine) {
            EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
            close(fd);
        }
    }
    {
        // Destroyed in a session: the shadow goes, the tracking it started stops.
        auto v = open_volume();
        v->startBackupSession(1, 11);
        EXPECT_TRUE(exists(shadow));
        testing::internal::CaptureStderr();
        v.reset();
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(exists(shadow));
        EXPECT_NE(tracker_calls().rfind("5 " + volume_ + " stop"), std::string::npos);
    }
    {
        // A damaged file system in the snapshot fails the used extents.
        vol_write(tools_ + "/lvcreate.run",
                  "printf 'XX' | dd of=\"$6\" bs=1 seek=1080 conv=notrunc 2>/dev/null\n" +
                      testutil::read_file(std::string(SNAPHELPER_HOOKS) + "/lvcreate.run"));
        auto v = open_volume();
        EXPECT_EQ(thrown([&] { v->startBackupSession(1, 3); }),
                  "Unable to retrieve used blocks after file system processing for the volume '" +
                      volume_ + "'.");
        v->abortBackupSession();
        EXPECT_FALSE(exists(root_ + "/dev/vg0/_BBB_snapshot_dev_vg0_data"));
    }
}

TEST_F(WtfsVolume, UnmountedBlockDeviceIsMountedForAMoment)
{
    if (geteuid() != 0 || !have("/sbin/losetup"))
        GTEST_SKIP() << "needs root and losetup for a loop device";
    const std::string loop = testutil::run_output("losetup -f --show '" + volume_ +
                                                  "' 2>/dev/null");
    if (loop.empty())
        GTEST_SKIP() << "no loop device could be set up";
    const std::string device = loop.substr(0, loop.find('\n'));
    // The real mount table and tools, in a child: the product's directories are found once.
    ASSERT_EQ(unlink((root_ + "/etc/mtab").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/mounts", (root_ + "/etc/mtab").c_str()), 0);
    for (const char *t : {"mount", "umount"})
        ASSERT_EQ(symlink((std::string("/bin/") + t).c_str(), (root_ + "/bin/" + t).c_str()), 0);
    ASSERT_EQ(system(("mkdir -p '" + root_ + "/qvr/tmp'").c_str()), 0);
    const std::string got = in_child([&] {
        setenv("QVR_DIR_PATH", (root_ + "/qvr").c_str(), 1);
        std::string out;
        try {
            std::unique_ptr<WTFSVolume> v(WTFSVolume::openVolume(device));
            out = std::string(v->getFileSystemType()) + " [" + v->getMountPoint() + "]";
        } catch (const std::exception &e) {
            out = e.what();
        }
        return out;
    });
    testutil::run_output("losetup -d '" + device + "'");
    EXPECT_EQ(got, "ext4 []");
    EXPECT_EQ(testutil::run_output("ls '" + root_ + "/qvr/tmp'"), "");
}

}  // namespace
