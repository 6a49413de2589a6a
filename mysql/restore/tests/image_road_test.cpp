// Block-based image recovery from the command line, whole process, in a
// private network and mount namespace: krixsave started as save makes a
// full image of an ext4 loop volume into the stand-in server, and
// the recover program writes it back through the media
// daemon onto a second loop volume that is mounted: unmounted, its size
// checked, the used blocks written, mounted again. The written blocks equal
// the source's but for the superblock fields the remount itself updates; a
// target one sector short is refused and stays mounted; a server killed
// once the stream is granted ends the run failed, naming the server. The
// same image saved below a disk device's folder mounts read-only through the
// iSCSI stand-ins, its listed files are copied out as the overwrite answer
// says, and the unmount stops the target.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

const std::string kPreloadAsan =
    "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kVolume = 64 * kMiB;

std::string sh(const std::string &command, int *status = nullptr)
{
    return testutil::run_output(command + " 2>&1", status);
}

std::string loop_over(const std::string &file, int64_t size)
{
    std::ofstream(file).flush();
    if (truncate(file.c_str(), size) != 0)
        return "";
    const std::string out = sh("losetup -f --show '" + file + "'");
    return out.rfind("/dev/loop", 0) == 0 ? out.substr(0, out.find('\n')) : "";
}

std::vector<uint8_t> read_range(const std::string &path, int64_t at, int64_t n)
{
    std::vector<uint8_t> out(static_cast<size_t>(n));
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    const ssize_t got = pread(fd, out.data(), out.size(), at);
    close(fd);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

class ImageRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside ImageRoadPrivate only";
        for (const char *tool : {"/sbin/mke2fs", "/usr/sbin/e2fsck", "/sbin/losetup"})
            if (access(tool, X_OK) != 0)
                GTEST_SKIP() << "no " << tool;
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        client_ = host;
        dir_ = testutil::make_real_temp_dir("imgroad");
        root_ = dir_ + "/root";
        ASSERT_TRUE(server_.proc.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.start(111, {"--max-per-peer", "0", "--record-timeout", "0"}))
            << server_.error();
        ASSERT_EQ(sh("cd '" + dir_ + "' && mkdir -p product root/tools root/sbin root/usr/sbin " +
                     "root/etc root/dev/vg0 root/mnt/data root/wt tree/d/e tgt"),
                  "");
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "usr/sbin/vxinfo"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        ASSERT_EQ(symlink(KRIXSAVE, (dir_ + "/save").c_str()), 0);
        ASSERT_EQ(symlink(RECOVER_PROGRAM, (dir_ + "/recover").c_str()), 0);
        source_ = loop_over(dir_ + "/source.img", kVolume);
        if (source_.empty())
            GTEST_SKIP() << "no loop devices";
        int status = -1;
        // No journal: a mount and unmount then change the primary superblock only.
        std::string out = sh("cd '" + dir_ + "/tree' && seq 1 200000 > d/n && " +
                                 "head -c 3000000 /dev/urandom > d/e/r && echo x > top && " +
                                 "ln -s d/n link && mkfifo fifo && " +
                                 "mke2fs -F -q -t ext4 -O ^has_journal -E lazy_itable_init=0 " +
                                 "-b 4096 -d . " + source_,
                             &status);
        ASSERT_EQ(status, 0) << out;
        sums_ = sh("cd '" + dir_ + "/tree' && find . -type f | sort | xargs sha256sum");
        ASSERT_EQ(symlink(source_.c_str(), (root_ + "/dev/vg0/data").c_str()), 0);
        std::ofstream(root_ + "/etc/mtab")
            << root_ << "/dev/vg0/data " << root_ << "/mnt/data ext4 rw 0 0\n";
        std::ofstream(root_ + "/dev/qvrbbb-control").flush();
        std::ofstream(root_ + "/wt/volumes") << root_ << "/dev/vg0/data time=100\n";
        std::ofstream(root_ + "/tools/vxinfo.exit") << "1";

        // The client, and what the recover asks this host's execution service: the
        // port ranges and the local agent's record.
        reslist *l = reslist_new(nullptr,
                                 resdbt::attrs_of("QVR client", {{"name", client_.c_str()}}));
        l->next = reslist_new(nullptr, resdbt::attrs_of("QVR system port ranges",
                                                        {{"service ports", "7937-65535"},
                                                         {"connection ports", "1024-65535"}}));
        l->next->next = reslist_new(nullptr, resdbt::attrs_of("QVRLA", {{"name", "agent"}}));
        server_.put(l);
        mmdb_server("localhost");
        vol_t v{};
        qjui_create(&v.v_volid, QJUI_TYPE_VOLUME, 4242);
        v.v_name = const_cast<char *>("standin.001");
        v.v_family = const_cast<char *>("disk");
        v.v_ftype = const_cast<char *>("adv_file");
        errinfo *e = update_volume(&v);
        ASSERT_EQ(e, nullptr) << e->text;
        device_file_ = dir_ + "/ss.vhdx";
        std::ofstream(device_file_).flush();
        mmd_rules_ = "device adv_file localhost /local - - 262144\ndfapath " + device_file_ + "\n";
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF, mmd_rules_));
    }
    void TearDown() override
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        if (mounted_)
            sh("umount " + dir_ + "/tgt");
        for (const std::string &loop : {source_, target_})
            if (!loop.empty())
                sh("losetup -d " + loop);
        server_.proc.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // The target: a loop volume of `size` bytes holding a file system of its
    // own, mounted where the recover finds it.
    void make_target(int64_t size)
    {
        target_ = loop_over(dir_ + "/target.img", size);
        if (target_.empty())
            GTEST_SKIP() << "no loop device";
        int status = -1;
        const std::string out = sh("mke2fs -F -q -t ext4 " + target_ + " && mount " + target_ +
                                       " " + dir_ + "/tgt && echo old > " + dir_ + "/tgt/old",
                                   &status);
        ASSERT_EQ(status, 0) << out;
        mounted_ = true;
    }
    // The full save of the volume; the save set's id and record attributes.
    void save_full()
    {
        const std::string path = root_ + "/mnt/data";
        int status = -1;
        const std::string said =
            sh("cd '" + dir_ + "' && env KRIX_SYSROOT='" + root_ + "' SNAPHELPER_DIR='" + root_ +
                   "/tools' WTRACKER_DIR='" + root_ + "/wt' LD_PRELOAD=" WTRACKER_SO " " +
                   kPreloadAsan + " QVR_BBB_NO_SHADOW=1 QVR_MAST=1 QVR_BBB_NO_WRITETRACKING=1 " +
                   "QVR_DIR_PATH='" + dir_ + "/product' ./save -LL -s localhost -c " + client_ +
                   " -g G -l full -z -N " + path + " " + path,
               &status);
        ASSERT_EQ(status, 0) << said;
        ss_lst *found = fetchss_name(1, client_.c_str(), path.c_str(), 0, 0, 1);
        ASSERT_NE(found, nullptr) << said;
        char id[128];
        ssid_ = qjui_to_string(&found->ss->ss_ssid, id, 1);
        savetime_ = found->ss->ss_time;
        const char *bat = attrlist_getvalue(found->ss->ss_al, "*BBB_VHDX_BAT_OFFSET");
        bat_offset_ = bat ? std::atoll(bat) : -1;
        const char *start = attrlist_getvalue(found->ss->ss_al, "*BBB_START_VOLUME_OFFSET");
        start_offset_ = start ? std::atoll(start) : -1;
        ss_lst_free_all(found);
        // Saved below the device's folder: the one file there.
        if (!media_.empty()) {
            device_file_ = sh("find '" + media_ + "' -type f");
            ASSERT_EQ(std::count(device_file_.begin(), device_file_.end(), '\n'), 1)
                << device_file_;
            device_file_.pop_back();
        }
        // The volume is mounted, and the media daemon gives the recover session
        // the image on its device.
        ASSERT_TRUE(
            server_.proc.write_file(QVRSIMD_MASTERD_CONF,
                                    "volume " + std::to_string(savetime_) + " 4 standin.001\n"));
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                            mmd_rules_ + "dfrlist 1 " + device_file_ + " " +
                                                std::to_string(savetime_) + " 1\n"));
    }
    // The recover command line; its output in *said.
    int recover(const std::string &options, std::string *said, const std::string &bound = "")
    {
        int status = -1;
        *said = sh("cd '" + dir_ + "' && env QVR_DIR_PATH='" + dir_ + "/product' " + bound +
                       "./recover " + options,
                   &status);
        return status;
    }
    bool target_mounted() { return sh("grep -c ' " + dir_ + "/tgt ' /proc/self/mounts") == "1\n"; }
    // The blocks the image maps, as volume offsets of 2 MiB blocks.
    std::vector<int64_t> mapped_blocks()
    {
        std::vector<int64_t> out;
        const std::vector<uint8_t> bat = read_range(device_file_, bat_offset_, kMiB);
        for (int64_t pos = 0; pos < kVolume; pos += 2 * kMiB) {
            const int64_t block = (pos + start_offset_) / (2 * kMiB);
            const size_t index = static_cast<size_t>(block + block / 2048);
            uint64_t entry = 0;
            for (int k = 7; k >= 0; --k)
                entry = entry << 8 | bat.at(index * 8 + static_cast<size_t>(k));
            if (entry >> 20)
                out.push_back(pos);
        }
        return out;
    }

    // The recover's refusal ends without touching the target: still mounted,
    // the old file in place.
    void server_killed_mid_road();
    void expect_target_untouched(const std::string &said)
    {
        EXPECT_EQ(said.find("Unmounting the target"), std::string::npos) << said;
        EXPECT_TRUE(target_mounted());
        EXPECT_EQ(testutil::read_file(dir_ + "/tgt/old"), "old\n");
    }

    resdbt::StandIn server_;
    std::string client_, dir_, root_, source_, target_, sums_, device_file_, mmd_rules_, ssid_;
    std::string media_;  // the device's folder when the image is saved below it
    int64_t savetime_ = 0, bat_offset_ = -1, start_offset_ = -1;
    bool mounted_ = false;
};

TEST_F(ImageRoad, DISABLED_FullImageOntoAMountedVolume)
{
    make_target(kVolume);
    save_full();
    ASSERT_FALSE(ssid_.empty());
    ASSERT_GT(bat_offset_, 0);

    std::string said;
    const int status = recover("-s localhost -S " + ssid_ + " -r " + dir_ + "/tgt -i Y", &said);
    EXPECT_EQ(status, 0) << said << server_.proc.read_file(QVRSIMD_MMD_LOG);
    for (const std::string &line : std::vector<std::string>{
             "Unmounting the target '" + dir_ + "/tgt'", "Checking the size of the target volume",
             "Writing the data from the source volume to the target volume",
             "Mounting of device " + target_ + " is successful on " + dir_ + "/tgt",
             "Block based Image recovery of save-set ID '" + ssid_ + "' on to target '" + dir_ +
                 "/tgt' was successful.",
             "Recovery of the block based backup save set '" + ssid_ + "' completed successfully."})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_TRUE(target_mounted());
    ASSERT_EQ(sh("umount " + dir_ + "/tgt"), "");
    mounted_ = false;
    int fsck = -1;
    const std::string out = sh("e2fsck -fn " + target_, &fsck);
    EXPECT_EQ(fsck, 0) << out;
    // Every used block equals the source's, but for the primary superblock,
    // which the remount and the unmount rewrite (nothing was read on it yet).
    const std::vector<int64_t> blocks = mapped_blocks();
    EXPECT_FALSE(blocks.empty());
    for (int64_t at : blocks) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> want = read_range(source_, at, 2 * kMiB);
        std::vector<uint8_t> got = read_range(target_, at, 2 * kMiB);
        ASSERT_EQ(want.size(), got.size());
        if (at == 0)
            for (size_t k = 1024; k < 2048; ++k)
                want[k] = got[k];
        std::string differ;
        for (size_t k = 0; k < want.size() && differ.size() < 400; ++k)
            if (want[k] != got[k])
                differ += " " + std::to_string(k);
        EXPECT_EQ(differ, "");
    }
    // Read-only and without access times, the volume holds the saved files.
    ASSERT_EQ(sh("mount -o ro,noatime " + target_ + " " + dir_ + "/tgt"), "");
    mounted_ = true;
    EXPECT_EQ(sh("cd '" + dir_ + "/tgt' && find . -type f ! -path './lost+found*' | sort | " +
                 "xargs sha256sum"),
              sums_);
}

// A target one sector short of the saved volume (a loop device's size goes
// by sectors) is refused before the unmount.
TEST_F(ImageRoad, DISABLED_ShortTargetIsRefusedStillMounted)
{
    make_target(kVolume - 512);
    save_full();
    std::string said;
    EXPECT_NE(recover("-s localhost -S " + ssid_ + " -r " + dir_ + "/tgt -i Y", &said), 0);
    EXPECT_NE(said.find("140410:recover: Target volume size is lesser than source volume."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Block based recovery of save-set ID '" + ssid_ + "' on to target '" +
                        dir_ + "/tgt' was NOT successful."),
              std::string::npos)
        << said;
    expect_target_untouched(said);
}

// The server killed once the recover session has its stream (at the direct
// file's retrieval): the run ends failed by itself, naming the server, and
// the target is untouched.
TEST_F(ImageRoad, DISABLED_ServerKilledMidRoadFails)
{
    make_target(kVolume);
    save_full();
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                        server_.proc.read_file(QVRSIMD_MMD_CONF) + "dieon " +
                                            std::to_string(MM_DIRECT_FILE_RETRIEVE) + "\n"));
    std::string said;
    // The outer bound only keeps a hang from stalling the suite.
    const int status = recover("-s localhost -S " + ssid_ + " -r " + dir_ + "/tgt -i Y", &said,
                               "timeout -s KILL 200 ");
    EXPECT_EQ(status, 255) << (status == 137 ? "no deadline ended it\n" : "") << said;
    EXPECT_NE(server_.proc.read_file(QVRSIMD_MMD_LOG).find("die at 53"), std::string::npos);
    // The image's table could not be read; the fresh session the end asks for
    // names the server that is gone.
    for (const char *line : {"178896:recover: Unable to obtain the Bat buffer from XdrmmdStream.",
                             "68036:recover: Failed to rebind to QVR server: Remote system error",
                             "Unable to create the connection to host '127.0.0.1'"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_EQ(said.find("completed successfully"), std::string::npos) << said;
    expect_target_untouched(said);
}

// The server frozen at the same point: the table's read, the closing rebind
// and the job's end report to the server (its binding and its probe) each
// end by the run's receive deadline, and the run fails by itself, naming
// the server, with the target untouched.
TEST_F(ImageRoad, DISABLED_FrozenServerFailsByTheReceiveDeadline)
{
    make_target(kVolume);
    save_full();
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                        server_.proc.read_file(QVRSIMD_MMD_CONF) + "freezeon " +
                                            std::to_string(MM_DIRECT_FILE_RETRIEVE) + "\n"));
    std::string said;
    // The outer bound only keeps a hang from stalling the suite.
    const int status =
        recover("-s localhost -S " + ssid_ + " -r " + dir_ + "/tgt -i Y", &said,
                "timeout -s KILL 200 env QVR_MMD_SEND_TIMEOUT=2 QVR_MMD_RECV_TIMEOUT=2 ");
    const std::string log = server_.proc.read_file(QVRSIMD_MMD_LOG);
    kill(server_.proc.pid(), SIGCONT);
    EXPECT_EQ(status, 255) << (status == 137 ? "no deadline ended it\n" : "") << said;
    EXPECT_NE(log.find("freeze at 53"), std::string::npos) << log;
    for (const std::string &line : std::vector<std::string>{
             "178896:recover: Unable to obtain the Bat buffer from XdrmmdStream.",
             "68036:recover: Failed to rebind to QVR server: ",
             "79965:recover: Unable to authenticate with qvrd on localhost for remote monitoring: "
             "Timed out",
             "Block based recovery of save-set ID '" + ssid_ + "' on to target '" + dir_ +
                 "/tgt' was NOT successful."})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_EQ(said.find("completed successfully"), std::string::npos) << said;
    expect_target_untouched(said);
}

// The browsable mount from the command line: the image saved below the
// device's folder is served by the target stand-in as the real target does
// (the first partition of qemu-img's raw disk, read-only on a loop device)
// and the initiator's disk is mounted with the real mount tools.
class ImageMountRoad : public ImageRoad {
protected:
    void SetUp() override
    {
        ImageRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (access("/usr/bin/qemu-img", X_OK) != 0)
            GTEST_SKIP() << "no qemu-img";
        media_ = dir_ + "/media";
        mmd_rules_ = "device adv_file localhost " + media_ + " - - 262144\ndfapath " + media_ +
                     "/%L\n";
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF, mmd_rules_));
        // The recover's own system root: the initiator stand-ins, the real
        // mount tools and mount table.
        sys_ = dir_ + "/sys";
        tools_ = dir_ + "/iscsi";
        ASSERT_EQ(sh("mkdir -p '" + media_ + "' '" + sys_ + "/usr/sbin' '" + sys_ + "/bin' '" +
                     sys_ + "/etc' '" + tools_ +
                     "' && cp '" SNAPHELPER_HOOKS "/iscsiadm.run' '" SNAPHELPER_HOOKS
                     "/qvriscsi.run' '" +
                     tools_ + "/' && touch '" + tools_ + "/qvriscsi.serve'"),
                  "");
        for (const char *t : {"usr/sbin/iscsiadm", "usr/sbin/getsebool"})
            ASSERT_EQ(symlink(SNAPHELPER, (sys_ + "/" + t).c_str()), 0);
        ASSERT_EQ(symlink(SNAPHELPER, (tools_ + "/qvriscsi").c_str()), 0);
        for (const char *t : {"/bin/mount", "/bin/umount"})
            ASSERT_EQ(symlink(t, (sys_ + t).c_str()), 0);
        ASSERT_EQ(symlink("/proc/self/mounts", (sys_ + "/etc/mtab").c_str()), 0);
        std::ofstream(tools_ + "/getsebool.out") << "nis_enabled --> on\n";
    }
    void TearDown() override
    {
        // What a failed run left: the mount, then the target with its loop disk.
        if (!point_.empty() && exists(point_))
            sh("umount -l '" + point_ + "'");
        std::string pid = testutil::read_file(tools_ + "/qvriscsi.pid");
        pid = pid.substr(0, pid.find('\n'));
        if (!pid.empty() && testutil::read_file("/proc/" + pid + "/comm") == "qvriscsi\n") {
            kill(std::atoi(pid.c_str()), SIGTERM);
            for (int i = 0; i < 1000 && exists("/proc/" + pid + "/comm"); ++i)
                usleep(10000);
        }
        ImageRoad::TearDown();
    }
    static bool exists(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // The target ended (its SIGTERM noted), and with it its loop disk.
    void expect_ended(const std::string &pid)
    {
        // Bounded only against a hang: the target ends at once on SIGTERM.
        for (int i = 0; i < 3000 && exists("/proc/" + pid + "/comm"); ++i)
            usleep(10000);
        EXPECT_FALSE(exists("/proc/" + pid + "/comm")) << pid;
        EXPECT_EQ(testutil::read_file(tools_ + "/qvriscsi.ended"), "term\n");
        unlink((tools_ + "/qvriscsi.ended").c_str());
    }
    // The recover with the initiator stand-ins; its output in *said. The
    // output goes to a file: the target it starts keeps the recover's
    // standard output and error after the recover ended.
    int mount_recover(const std::string &options, std::string *said)
    {
        const std::string log = dir_ + "/recover.out";
        const int status = recover("-s localhost -S " + ssid_ + " " + options + " > '" + log + "'",
                                   said,
                                   "KRIX_SYSROOT='" + sys_ + "' SNAPHELPER_DIR='" + tools_ +
                                       "' PATH='" + tools_ + ":" + getenv("PATH") + "' ");
        *said += testutil::read_file(log);
        return status;
    }
    std::string sys_, tools_, point_;
};

TEST_F(ImageMountRoad, DISABLED_MountCopyOutUnmount)
{
    save_full();
    ASSERT_FALSE(ssid_.empty());
    const std::string tmp = dir_ + "/product/tmp";
    point_ = tmp + "/BBB/" + ssid_;
    const std::string session = tmp + "/iscsi_" + ssid_;
    std::string said;
    ASSERT_EQ(mount_recover("-k mount", &said), 0)
        << said << testutil::read_file(tools_ + "/qvriscsi.log");
    EXPECT_NE(said.find("Disk is mounted at " + point_ + " for the save set '" + ssid_ + "'"),
              std::string::npos)
        << said;
    // The target's disk, read-only, holds the saved files; the session file
    // names the running target.
    const std::string mounts = sh("awk '$2 == \"" + point_ +
                                  "\" {print $1, $4}' /proc/self/mounts");
    EXPECT_EQ(mounts.rfind("/dev/loop", 0), 0u) << mounts;
    EXPECT_EQ(mounts.find(" ro,"), mounts.find(' ')) << mounts;
    EXPECT_EQ(sh("cd '" + point_ + "' && find . -type f ! -path './lost+found*' | sort | " +
                 "xargs sha256sum"),
              sums_);
    std::string pid = testutil::read_file(tools_ + "/qvriscsi.pid");
    pid = pid.substr(0, pid.find('\n'));
    EXPECT_EQ(testutil::read_file(session).rfind("3260_" + pid, 0), 0u);
    EXPECT_EQ(testutil::read_file("/proc/" + pid + "/comm"), "qvriscsi\n");

    // The unmount of a later run stops the target it did not start.
    ASSERT_EQ(mount_recover("-k unmount", &said), 0) << said;
    EXPECT_NE(said.find("Deleted the mount point of save-set id '" + ssid_ + "' at '" + point_ +
                        "' successfully"),
              std::string::npos)
        << said;
    EXPECT_FALSE(exists(point_));
    EXPECT_FALSE(exists(session));
    expect_ended(pid);

    // The listed files into the destination (below it, the saved paths): a
    // FIFO skipped, the symbolic link made again; the unmount follows.
    const std::string ss = root_ + "/mnt/data", out = dir_ + "/out", copy = out + ss;
    std::ofstream(dir_ + "/list") << ss << "/d\n"
                                  << ss << "/top\n"
                                  << ss << "/link\n"
                                  << ss << "/fifo\n";
    ASSERT_EQ(mount_recover("-k " + dir_ + "/list -d " + out + " -i Y", &said), 0) << said;
    EXPECT_NE(said.find("Unable to recover this special file (fifo) with file name '" + point_ +
                        "/fifo'"),
              std::string::npos)
        << said;
    EXPECT_EQ(sh("cd '" + copy + "' && find . -type f | sort | xargs sha256sum"), sums_);
    char link[64] = "";
    EXPECT_EQ(readlink((copy + "/link").c_str(), link, sizeof link - 1), 3);
    EXPECT_STREQ(link, "d/n");
    struct stat st;
    EXPECT_NE(lstat((copy + "/fifo").c_str(), &st), 0);
    EXPECT_FALSE(exists(point_));
    EXPECT_FALSE(exists(session));

    // A file that exists: N skips it, R puts the copy beside it under a name
    // with the save set and the time, Y overwrites it.
    std::ofstream(copy + "/top") << "changed\n";
    std::ofstream(dir_ + "/list") << ss << "/top\n";
    ASSERT_EQ(mount_recover("-k " + dir_ + "/list -d " + out + " -i N", &said), 0) << said;
    EXPECT_NE(said.find("The file " + copy + "/top already exists, so skipping recover."),
              std::string::npos)
        << said;
    EXPECT_EQ(testutil::read_file(copy + "/top"), "changed\n");
    ASSERT_EQ(mount_recover("-k " + dir_ + "/list -d " + out + " -i R", &said), 0) << said;
    EXPECT_EQ(testutil::read_file(copy + "/top"), "changed\n");
    const std::string renamed = sh("cd '" + copy + "' && ls | grep -v '^top$' | grep '^top'");
    EXPECT_TRUE(
        std::regex_match(renamed, std::regex("top-" + ssid_ + "-[A-Z][a-z][a-z][0-9]{8}\n")))
        << renamed;
    EXPECT_EQ(testutil::read_file(copy + "/" + renamed.substr(0, renamed.size() - 1)), "x\n");
    ASSERT_EQ(mount_recover("-k " + dir_ + "/list -d " + out + " -i Y", &said), 0) << said;
    EXPECT_EQ(testutil::read_file(copy + "/top"), "x\n");

    // A line that climbs out refuses the whole list: nothing is copied, the
    // run fails, and the target is stopped all the same.
    std::ofstream(copy + "/top") << "changed\n";
    std::ofstream(dir_ + "/list") << ss << "/top\n../../etc/x\n";
    EXPECT_EQ(mount_recover("-k " + dir_ + "/list -d " + out + " -i Y", &said), 255) << said;
    EXPECT_NE(said.find("The path '../../etc/x' holds a '..' component and is not recovered."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Problem encountered during file recovery."), std::string::npos) << said;
    EXPECT_EQ(testutil::read_file(copy + "/top"), "changed\n");
    EXPECT_FALSE(exists(point_));
    EXPECT_FALSE(exists(session));
    pid = testutil::read_file(tools_ + "/qvriscsi.pid");
    expect_ended(pid.substr(0, pid.find('\n')));
    EXPECT_EQ(sh("losetup -a | grep -c '" + tools_ + "'"), "0\n");
}

}  // namespace

// The recover program answers a wrong command line with the recover command's
// usage, before anything is contacted; krixmysqlrestore's stays its own.
TEST(ImageRecoverProgram, CommandLinesAnsweredBeforeAnyServer)
{
    const std::string dir = testutil::make_real_temp_dir("imgprog");
    ASSERT_EQ(symlink(RECOVER_PROGRAM, (dir + "/recover").c_str()), 0);
    const struct {
        const char *command;
        int status;
        const char *said;
    } rows[] = {
        {"./recover -Q", 255, "Usage:"},
        {"./recover -S", 255, "Usage:"},
        {"./recover --help", 0, "-S ssid[/clone id]"},
        {KRIXMYSQLRESTORE " -S 1 -r /mnt", 1, "89182"},
        {"env QVR_MMD_RECV_TIMEOUT=10s ./recover -S 1 -r /mnt", 255,
         "The value '10s' of QVR_MMD_RECV_TIMEOUT is not a whole number of seconds"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.command);
        int status = -1;
        const std::string said =
            sh("cd '" + dir + "' && env QVR_SERVER=unreachable.invalid " + row.command, &status);
        EXPECT_EQ(status, row.status) << said;
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
    }
    testutil::remove_tree(dir);
}

TEST(ImageRoadPrivate, All)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private(
        "ImageRoad.DISABLED_*:ImageMountRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    EXPECT_NE(r.output.find("[  PASSED  ] 5 tests."), std::string::npos) << r.output;
}
