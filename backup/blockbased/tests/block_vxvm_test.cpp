// The VxVM shadow against the snapshot helper stand-in (the VxVM tools as its
// link names) and the write tracker stand-in.
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/blockbased/volume/vxvm.h"
#include "backup/blockbased/volume/write_tracker.h"
#include "liblocal/core/qjsyspaths.h"
#include "testutil/testfiles.h"

namespace {

// Takes a full path, as access does not search PATH.
bool blocktest_have(const char *tool)
{
    return access(tool, X_OK) == 0;
}

void vx_write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class Vxvm : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_real_temp_dir("vxvm");
        ASSERT_FALSE(root_.empty());
        tools_ = root_ + "/tools";
        ASSERT_EQ(system(("mkdir -p '" + root_ + "/usr/sbin' '" + tools_ + "' '" + root_ + "/wt'")
                             .c_str()),
                  0);
        for (const char *t :
             {"vxinfo", "vxassist", "vxsnap", "vxprint", "vxvol", "vxmake", "vxcache", "vxedit"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/usr/sbin/" + t).c_str()), 0);
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
        setenv("WTRACKER_DIR", (root_ + "/wt").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("SNAPHELPER_DIR");
        unsetenv("WTRACKER_DIR");
        qj_set_sysroot(saved_root_);
    }
    // The answer stays in force until it is replaced. A tool's exit code reaches the caller as a
    // wait status, so 3 is seen as 768.
    void answer(const std::string &tool, const std::string &out, int exit_code = 0)
    {
        vx_write(tools_ + "/" + tool + ".out", out);
        vx_write(tools_ + "/" + tool + ".exit", std::to_string(exit_code));
    }
    std::string calls() { return testutil::read_file(tools_ + "/calls.log"); }
    // Lets the next check of calls() start from an empty log; a log that does not exist yet does
    // no harm.
    void forget_calls() { unlink((tools_ + "/calls.log").c_str()); }

    std::string root_, tools_, saved_root_;
};

// Group and volume are the last two parts of the device path. A path with a leading blank or
// without a slash is turned down before a tool is run, as the empty log shows.
TEST_F(Vxvm, NamesAndManagedVolumes)
{
    std::string group, volume;
    ASSERT_TRUE(GetVxvmDiskGroupAndVolume("/dev/vx/dsk/dg1/vol1", group, volume));
    EXPECT_EQ(group, "dg1");
    EXPECT_EQ(volume, "vol1");
    EXPECT_FALSE(GetVxvmDiskGroupAndVolume(" /dev/x", group, volume));
    EXPECT_EQ(GetVxvmVolumeName("vol1"), "");
    EXPECT_FALSE(IsVxvmManagedVolume("vol1"));
    EXPECT_EQ(calls(), "");

    // A volume counts as managed only if vxinfo succeeds and names that volume; the next two
    // answers break one condition each.
    answer("vxinfo", "vol1           fsgen    Started\n");
    EXPECT_TRUE(IsVxvmManagedVolume("/dev/vx/dsk/dg1/vol1"));
    EXPECT_EQ(calls(), "vxinfo <-g> <dg1> <vol1>\n");
    answer("vxinfo", "other          fsgen    Started\n");
    EXPECT_FALSE(IsVxvmManagedVolume("/dev/vx/dsk/dg1/vol1"));
    answer("vxinfo", "vol1\n", 11);
    EXPECT_FALSE(IsVxvmManagedVolume("/dev/vx/dsk/dg1/vol1"));
}

// vxassist counts in 512-byte sectors, 2048 to the MiB: 2097152 sectors are 1024 MiB. The cache
// gets a tenth of the free space, rounded down, and never less than 10 MiB: 1024 gives 102, 4608
// gives 460, and 0 gives 10.
TEST_F(Vxvm, FreeSpaceAndCacheSize)
{
    const struct {
        const char *out;
        int exit_code;
        int64_t mib, cache;
    } rows[] = {
        {"2097152\n", 0, 1024, 102},
        {"0\n", 0, 0, 10},
        {"4294967296\n", 0, 2097152, 209715},  // 2 TiB: beyond 32 bits
        {"  9437184\n", 0, 4608, 460},
        {"-2048\n", 0, 0, 10},  // a sign is no size
        {"", 1, -1, 0},
    };
    for (const auto &row : rows) {
        answer("vxassist", row.out, row.exit_code);
        EXPECT_EQ(GetVxvmMaxFreeMiB("/dev/vx/dsk/dg1/vol1"), row.mib) << row.out;
        // With the free space unknown no cache size can be derived; that case is checked on its
        // own at the end.
        if (row.mib < 0)
            continue;
        // Descriptor -1 and an empty mount point leave out the tracker and the freeze, so only the
        // sizes matter here.
        const VxvmShadow s = CreateVxvmShadow("/dev/vx/dsk/dg1/vol1", 3, -1, "");
        EXPECT_EQ(s.cache_mib, row.cache);
        EXPECT_EQ(s.status, 0);
    }
    // An empty path gives 0, not the -1 of a failed query.
    EXPECT_EQ(GetVxvmMaxFreeMiB(""), 0);
    EXPECT_NE(calls().find("vxassist <-p> <-g> <dg1> <maxsize>\n"), std::string::npos);
    answer("vxassist", "", 1);
    EXPECT_EQ(CreateVxvmShadow("/dev/vx/dsk/dg1/vol1", 3, -1, "").status, -1);
}

TEST_F(Vxvm, SnapshotSteps)
{
    answer("vxassist", "2097152\n");
    // The snapshot is made once the tracker switched.
    vx_write(tools_ + "/vxsnap.run",
             "[ \"$3\" = make ] && grep -q '^12 ' \"$WTRACKER_DIR/calls.log\" && "
             "echo switched >>\"$dir/order\"\n");
    // The third argument is the flag being queried. Fast resync reads off even after it was
    // switched on, and the snapshot still goes ahead. The instant flag reads on, which spares the
    // second round of unprepare and prepare.
    vx_write(tools_ + "/vxprint.run",
             "case $3 in -F%fastresync) echo off ;; -F%instant) echo on ;; esac\n");
    const std::string vol = root_ + "/vol.img";
    vx_write(vol, std::string(65536, '\0'));
    vx_write(root_ + "/wt/volumes", vol + " tracking\n");
    const int fd = open(vol.c_str(), O_RDONLY);
    // The descriptor refers to the image file, which takes the place of the volume for the tracker
    // while the VxVM tools get the device path.
    const VxvmShadow s = CreateVxvmShadow("/dev/vx/dsk/dg1/vol1", 11, fd, "");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.snapshot_name, "BBBsnap_dg1_vol1");
    EXPECT_EQ(s.device_path, "/dev/vx/dsk/dg1/BBBsnap_dg1_vol1");
    EXPECT_EQ(s.cache_volume, "BBBchVol_vol1");
    EXPECT_EQ(s.cache_object, "BBBchObj_vol1");
    // The order matters. Leftovers of an earlier shadow with the same names go first, then the
    // volume is prepared. The cache volume must exist before the cache object that names it, and
    // the object must be started before the snapshot can use it. The 102M comes from the 1024 MiB
    // reported free.
    EXPECT_EQ(calls(), "vxassist <-p> <-g> <dg1> <maxsize>\n"
                       "vxsnap <-g> <dg1> <dis> <BBBsnap_dg1_vol1>\n"
                       "vxedit <-g> <dg1> <-f> <-r> <rm> <BBBsnap_dg1_vol1>\n"
                       "vxcache <-g> <dg1> <-f> <stop> <BBBchObj_vol1>\n"
                       "vxedit <-g> <dg1> <-rf> <rm> <BBBchObj_vol1>\n"
                       "vxsnap <-g> <dg1> <prepare> <vol1>\n"
                       "vxprint <-g> <dg1> <-F%fastresync> <vol1>\n"
                       "vxvol <-g> <dg1> <set> <fastresync=on> <vol1>\n"
                       "vxprint <-g> <dg1> <-F%fastresync> <vol1>\n"
                       "vxprint <-g> <dg1> <-F%instant> <vol1>\n"
                       "vxassist <-g> <dg1> <make> <BBBchVol_vol1> <102M>\n"
                       "vxmake <-g> <dg1> <cache> <BBBchObj_vol1> <cachevolname=BBBchVol_vol1>\n"
                       "vxcache <-g> <dg1> <start> <BBBchObj_vol1>\n"
                       "vxsnap <-g> <dg1> <make> "
                       "<source=vol1/newvol=BBBsnap_dg1_vol1/cache=BBBchObj_vol1>\n");
    EXPECT_EQ(testutil::read_file(tools_ + "/order"), "switched\n");

    // A full without tracking switches nothing; a failing switch makes no snapshot.
    forget_calls();
    // The same volume, now listed without tracking, so the switch fails with EINVAL.
    vx_write(root_ + "/wt/volumes", vol + "\n");
    EXPECT_EQ(CreateVxvmShadow("/dev/vx/dsk/dg1/vol1", 11, fd, "").status, EINVAL);
    // Searches for the source argument too, because vxassist also has a make step, for the cache
    // volume.
    EXPECT_EQ(calls().find("<make> <source="), std::string::npos);
    close(fd);
}

TEST_F(Vxvm, PrepareExitTwentyAndFailures)
{
    // Exit 20 passes the first prepare and fails the one for the instant flag.
    vx_write(tools_ + "/vxsnap.run", "[ \"$3\" = prepare ] && exit 20\n");
    // Off for every flag, so the instant flag is missing and the volume is unprepared and prepared
    // again. Exit 20 is accepted in the first prepare but returned from this second one, as 20 *
    // 256 = 5120.
    vx_write(tools_ + "/vxprint.run", "echo off\n");
    EXPECT_EQ(CreateVxvmSnapshot("/dev/vx/dsk/dg1/vol1", "s", "cv", "co", 10, -1, ""), 5120);
    const std::string log = calls();
    EXPECT_NE(log.find("vxsnap <-g> <dg1> <-f> <unprepare> <vol1>\nvxsnap <-g> <dg1> <prepare> "
                       "<vol1>\n"),
              std::string::npos)
        << log;
    // Neither the cache volume nor the snapshot may be made once preparing has failed; both would
    // log this word.
    EXPECT_EQ(log.find("<make>"), std::string::npos);

    // A mount point that cannot be opened: errno, no snapshot.
    unlink((tools_ + "/vxsnap.run").c_str());
    // Without the two scripts the tools go back to their plain answers, so the next failure can
    // only come from the mount point.
    unlink((tools_ + "/vxprint.run").c_str());
    forget_calls();
    EXPECT_EQ(CreateVxvmSnapshot("/dev/vx/dsk/dg1/vol1", "s", "cv", "co", 10, -1,
                                 root_ + "/no/such/dir"),
              ENOENT);
    EXPECT_EQ(calls().find("<make> <source="), std::string::npos);
    // The snapshot command's failure is returned.
    vx_write(tools_ + "/vxsnap.run", "[ \"$3\" = make ] && exit 3\n");
    // Exit 3 of the final step arrives as 3 * 256 = 768.
    EXPECT_EQ(CreateVxvmSnapshot("/dev/vx/dsk/dg1/vol1", "s", "cv", "co", 10, -1, ""), 768);
}

// The last argument chooses between stopping at the first error and carrying on. Mind the order of
// the names: co comes before cv here, but after it in CreateVxvmSnapshot.
TEST_F(Vxvm, DeleteStopsAtTheFirstFailureUnlessIgnored)
{
    answer("vxedit", "", 2);
    EXPECT_EQ(DeleteVxvmSnapshot("/dev/vx/dsk/dg1/vol1", "s", "co", "cv", 0), 512);
    // The dissociation worked and the removal failed with 2, so 512 is returned and the cache is
    // left alone.
    EXPECT_EQ(calls(), "vxsnap <-g> <dg1> <dis> <s>\nvxedit <-g> <dg1> <-f> <-r> <rm> <s>\n");
    forget_calls();
    for (const char *t : {"vxsnap", "vxcache"})
        answer(t, "", 1);
    EXPECT_EQ(DeleteVxvmSnapshot("/dev/vx/dsk/dg1/vol1", "s", "co", "cv", 1), 0);
    const std::string log = calls();
    // With errors ignored all four steps run and the result is 0, although three of the tools
    // fail.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
}

}  // namespace

namespace {

// As root, on a loop-mounted ext4: the switch and the snapshot happen while
// the file system is frozen (a second freeze is refused then), and it is
// thawed afterwards whether the snapshot worked or not.
TEST_F(Vxvm, SwitchAndSnapshotInsideTheFreeze)
{
    // Mounting and freezing need root, and both programs must be installed; otherwise the test is
    // skipped, not failed.
    if (geteuid() != 0 || !blocktest_have("/sbin/fsfreeze") || !blocktest_have("/sbin/mke2fs"))
        GTEST_SKIP() << "needs root, fsfreeze and mke2fs for a mounted loop volume";
    const std::string image = root_ + "/fs.img", mnt = root_ + "/mnt";
    mkdir(mnt.c_str(), 0700);
    int status = 0;
    testutil::run_output("mke2fs -F -q -t ext4 '" + image + "' 32M 2>&1 && mount -o loop '" +
                             image + "' '" + mnt + "' 2>&1",
                         &status);
    // Some environments allow no loop devices even to root, which says nothing about the product.
    if (status != 0)
        GTEST_SKIP() << "no loop mount could be made";
    answer("vxassist", "2097152\n");
    // The script probes the state from inside the snapshot step: freezing a frozen file system is
    // refused, so success means it was not frozen. In that case it is thawed again at once, or
    // later writes to it would hang. Calls other than make return early.
    vx_write(tools_ + "/vxsnap.run",
             "[ \"$3\" = make ] || return 0\n"
             "grep -q '^12 ' \"$WTRACKER_DIR/calls.log\" && echo switched >>\"$dir/order\"\n"
             "if fsfreeze -f '" +
                 mnt + "' 2>/dev/null; then fsfreeze -u '" + mnt +
                 "'; echo thawed >>\"$dir/order\"; else echo frozen >>\"$dir/order\"; fi\n"
                 "[ -f \"$dir/make.fail\" ] && exit 3\n");
    const std::string vol = root_ + "/vol.img";
    vx_write(vol, std::string(65536, '\0'));
    vx_write(root_ + "/wt/volumes", vol + " tracking\n");
    const int fd = open(vol.c_str(), O_RDONLY);
    const int ok = CreateVxvmShadow("/dev/vx/dsk/dg1/vol1", 11, fd, mnt).status;
    // This freeze can only succeed if the product has already thawed the file system, and it is
    // undone straight away.
    const bool thawed_after =
        system(("fsfreeze -f '" + mnt + "' && fsfreeze -u '" + mnt + "'").c_str()) == 0;
    // The script tests for this file and from now on ends the make step with exit 3.
    vx_write(tools_ + "/make.fail", "");
    const int failed = CreateVxvmShadow("/dev/vx/dsk/dg1/vol1", 11, fd, mnt).status;
    const bool thawed_after_failure =
        system(("fsfreeze -f '" + mnt + "' && fsfreeze -u '" + mnt + "'").c_str()) == 0;
    close(fd);
    // All results are collected first and checked after the unmount, so no check can leave the
    // mount behind.
    testutil::run_output("umount '" + mnt + "'");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(failed, 768);
    EXPECT_TRUE(thawed_after);
    EXPECT_TRUE(thawed_after_failure);
    EXPECT_EQ(testutil::read_file(tools_ + "/order"), "switched\nfrozen\nswitched\nfrozen\n");
}

}  // namespace
