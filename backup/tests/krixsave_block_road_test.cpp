// krixsave, started as the save program, runs a scheduled block-based full
// of an ext4 loop volume against the stand-in server, in a private network
// namespace: the volume tools and the write tracker are the test bed's
// stand-ins under the run's own system root. The media database's record
// carries the image's attributes, the index holds one record in name space
// 61, and the image on the adv_file device, recovered onto a zeroed loop
// volume by the threaded recovery copy, checks clean with every file's
// sha256 as saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/vhdx_merge.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "backup/blockbased/recovery/pump.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

// The write-tracker stand-in preloaded ahead of the sanitizer's runtime in the
// sanitizer build: the runtime must not refuse that order (a no-op elsewhere).
const std::string kPreloadAsan =
    "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";

constexpr int64_t kMiB = 1 << 20;

// The volume's size: 512 MiB, or the MiB that KRIX_BLOCK_ROAD_MIB names (the
// demo's 64); whole 8 MiB pieces, as the recovery copy rewrites it.
int64_t volume_bytes()
{
    const char *mib = getenv("KRIX_BLOCK_ROAD_MIB");
    const int64_t n = mib && atoi(mib) >= 8 ? atoi(mib) / 8 * 8 : 512;
    return n * kMiB;
}
const int64_t kVolume = volume_bytes();

std::string sh(const std::string &command, int *status = nullptr)
{
    return testutil::run_output(command + " 2>&1", status);
}

// The save set's "*backup start time", as the scheduler gives it to the
// next incremental for its since-time ("" without one).
std::string start_of(const ss_t *ss)
{
    const char *t = attrlist_getvalue(ss->ss_al, "*backup start time");
    return t ? t : "";
}

// What a save said when it turned a scheduled incremental into a full.
bool fell_back(const std::string &said)
{
    return said.find("Falling back to level full") != std::string::npos ||
           said.find("Forcing client to perform a full backup") != std::string::npos;
}

// A loop device over a fresh zeroed file of the volume's size; empty when
// none could be set up.
std::string loop_over(const std::string &file, int64_t size = kVolume)
{
    std::ofstream(file).flush();
    if (truncate(file.c_str(), size) != 0)
        return "";
    const std::string out = sh("losetup -f --show '" + file + "'");
    return out.rfind("/dev/loop", 0) == 0 ? out.substr(0, out.find('\n')) : "";
}

class KrixsaveBlockRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside KrixsaveBlockRoadPrivate only";
        for (const char *tool : {"/sbin/mke2fs", "/usr/sbin/e2fsck", "/sbin/losetup"})
            if (access(tool, X_OK) != 0)
                GTEST_SKIP() << "no " << tool;
        dir_ = testutil::make_real_temp_dir("krixblock");
        root_ = dir_ + "/root";
        // The server knows the database module's application by its key.
        ASSERT_TRUE(server_.proc.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.start(111, {"--max-per-peer", "0", "--record-timeout", "0"}))
            << server_.error();
        ASSERT_EQ(sh("cd '" + dir_ + "' && mkdir -p product root/tools root/sbin root/usr/sbin " +
                     "root/etc root/dev/vg0 root/mnt/data root/wt tree/d/e"),
                  "");
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "usr/sbin/vxinfo"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        ASSERT_EQ(symlink(KRIXSAVE, (dir_ + "/save").c_str()), 0);
        source_ = loop_over(dir_ + "/source.img");
        target_ = loop_over(dir_ + "/target.img");
        if (source_.empty() || target_.empty())
            GTEST_SKIP() << "no loop devices";
        int status = -1;
        const std::string out = sh("cd '" + dir_ + "/tree' && seq 1 200000 > d/n && " +
                                       "head -c 3000000 /dev/urandom > d/e/r && echo x > top && " +
                                       "mke2fs -F -q -t ext4 -b 4096 -d . " + source_,
                                   &status);
        ASSERT_EQ(status, 0) << out;
        sums_ = sh("cd '" + dir_ + "/tree' && find . -type f | sort | xargs sha256sum");
        ASSERT_EQ(symlink(source_.c_str(), (root_ + "/dev/vg0/data").c_str()), 0);
        std::ofstream(root_ + "/etc/mtab")
            << root_ << "/dev/vg0/data " << root_ << "/mnt/data ext4 rw 0 0\n";
        std::ofstream(root_ + "/dev/qvrbbb-control").flush();
        std::ofstream(root_ + "/wt/volumes") << root_ << "/dev/vg0/data time=100\n";
        std::ofstream(root_ + "/tools/vxinfo.exit") << "1";
        // LVM's answers: the group's free space, a snapshot that says so,
        // and snapshots made and removed as point-in-time copies.
        std::ofstream(root_ + "/tools/vgs.out") << "  4194304,2559\n";
        std::ofstream(root_ + "/tools/lvdisplay.out")
            << "  LV snapshot status     active destination\n";
        const std::string helpers =
            std::string(SNAPHELPER).substr(0, std::string(SNAPHELPER).rfind('/'));
        for (const char *hook : {"lvcreate.run", "lvremove.run"})
            std::ofstream(root_ + "/tools/" + hook) << testutil::read_file(helpers + "/" + hook);

        server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
        mmdb_server("localhost");
        vol_t v{};
        qjui_create(&v.v_volid, QJUI_TYPE_VOLUME, 4242);
        v.v_name = const_cast<char *>("standin.001");
        v.v_ftype = const_cast<char *>("adv_file");
        errinfo *e = update_volume(&v);
        ASSERT_EQ(e, nullptr) << e->text;
        device_file_ = dir_ + "/ss.vhdx";
        std::ofstream(device_file_).flush();
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                            "device adv_file localhost /local - - 262144\n"
                                            "dfapath " +
                                                device_file_ + "\n"));
    }
    void TearDown() override
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        for (const std::string &loop : {source_, target_, big_, raw_})
            if (!loop.empty())
                sh("losetup -d " + loop);
        // Snapshots a failed test left behind.
        if (!root_.empty())
            sh("losetup -a | grep -F '" + root_ +
               "/dev/vg0/' | cut -d: -f1 | xargs -r -n1 "
               "losetup -d");
        server_.proc.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // The save program's scheduled run of the volume's mount point; its
    // exit status and output in *said.
    int save(const std::string &level, std::string *said, const std::string &more = "")
    {
        const std::string path = root_ + "/mnt/data";
        int status = -1;
        *said = sh("cd '" + dir_ + "' && env KRIX_SYSROOT='" + root_ + "' SNAPHELPER_DIR='" +
                       root_ + "/tools' WTRACKER_DIR='" + root_ +
                       "/wt' LD_PRELOAD=" WTRACKER_SO " " + kPreloadAsan + " QVR_MAST=1 " + env_ +
                       "QVR_DIR_PATH='" + dir_ +
                       "/product' timeout 600 ./save -LL -s localhost -c client1 -g G -l " + level +
                       more + " -z -N " + path + " " + path,
                   &status);
        return status;
    }

    // The image in the device file (with the differencing images after it,
    // oldest first) laid onto the zeroed target volume by the threaded
    // recovery copy: it checks clean, with the files' sha256 sums.
    void recover_and_check(const std::string &image, const std::string &sums,
                           const std::vector<std::string> &newer = {})
    {
        std::vector<VdfHandle *> chain;
        for (const std::string &file : [&] {
                 std::vector<std::string> all{image};
                 all.insert(all.end(), newer.begin(), newer.end());
                 return all;
             }()) {
            std::wstring path(file.begin(), file.end());
            chain.push_back(OpenVdfHandle(path.c_str(), true));
            ASSERT_NE(chain.back(), nullptr) << file;
            EXPECT_EQ(chain.back()->disk_type, chain.size() == 1 ? 1u : 2u)
                << "a full, then differencing images";
        }
        {
            std::vector<uint8_t *> bats;
            std::vector<Stream *> streams;
            for (VdfHandle *h : chain) {
                bats.push_back(h->bat);
                streams.push_back(h->stream);
            }
            VhdxMergeStream disk(bats, streams, chain, chain[0], 0, 0);
            const int fd = open(target_.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            ExtentList whole;
            for (int64_t at = 0; at < kVolume; at += 8 * kMiB)
                whole.push_back({at, 8 * kMiB});
            VolumeStream volume(fd, true, 2 * static_cast<int32_t>(kMiB), whole, 512);
            volume.SetLength(kVolume);
            StreamPump pump(&disk, &volume, 2 * static_cast<int32_t>(kMiB), 2 * kMiB, nullptr);
            pump.IncrImageRecoveryThreaded();
            EXPECT_EQ(pump.BytesWritten(), kVolume);
            close(fd);
        }
        for (VdfHandle *h : chain)
            CloseVdfHandle(h);
        int status = -1;
        std::string out = sh("e2fsck -fn " + target_, &status);
        EXPECT_EQ(status, 0) << out;
        const std::string mnt = dir_ + "/mnt";
        mkdir(mnt.c_str(), 0700);
        out = sh("mount -o ro " + target_ + " " + mnt, &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(sh("cd '" + mnt + "' && find . -type f | sort | xargs sha256sum"), sums);
        sh("umount " + mnt);
    }

    resdbt::StandIn server_;
    // The stand-in appliance as the device; the krixsave runs find its library.
    std::string to_appliance()
    {
        const std::string zv = dir_ + "/zv";
        EXPECT_EQ(sh("mkdir -p " + zv + "/hosts/zv1/fs/unit1 && cd " + zv +
                     "/hosts/zv1/fs/unit1 && for a in $(seq -f %02g 0 99); do mkdir -p $(seq -f "
                     "$a/%02g 0 99); done"),
                  "");
        std::ofstream(zv + "/hosts/zv1/users") << "alice secret rw\n";
        std::ofstream(zv + "/hosts/zv1/zvos") << "Stovane OS 7.2.0.1-100\n";
        EXPECT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                            "device Stovane zv1 /unit1 alice secret 262144\n"
                                            "dfapath /unit1/%L\n"));
        // The device's volume is the appliance's, at its location.
        vol_lst *volumes = mdb_fetchvol_name("standin.001", 0);
        EXPECT_NE(volumes, nullptr);
        if (volumes) {
            vol_t *v = volumes->vol;
            char *kept[2] = {v->v_ftype, v->v_location};
            v->v_ftype = const_cast<char *>("Stovane");
            v->v_location = const_cast<char *>("zv1");
            errinfo *e = update_volume(v);
            v->v_ftype = kept[0];
            v->v_location = kept[1];
            EXPECT_EQ(e, nullptr) << e->text;
            vol_lst_free_all(volumes);
        }
        env_ = "ZVLINK_STANDIN_DIR='" + zv + "' LD_LIBRARY_PATH=" ZVLINK_DIR " ";
        return zv;
    }

    // A 2 GiB volume of the tree, as vg0/data, saved to the appliance in
    // plexes (without tracking); the appliance's directory, empty after a
    // failure or without a loop device (big_ then empty).
    std::string big_to_appliance()
    {
        big_ = loop_over(dir_ + "/big.img", 2 * 1024 * kMiB);
        if (big_.empty())
            return "";
        int status = -1;
        const std::string out = sh("mke2fs -F -q -t ext4 -b 4096 -d '" + dir_ + "/tree' " + big_,
                                   &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(unlink((root_ + "/dev/vg0/data").c_str()), 0);
        EXPECT_EQ(symlink(big_.c_str(), (root_ + "/dev/vg0/data").c_str()), 0);
        const std::string zv = to_appliance();
        env_ += "QVR_BBB_NO_WRITETRACKING=1 ";
        // The stand-in's device information names the mounted volume by its host.
        vol_t v{};
        qjui_create(&v.v_volid, QJUI_TYPE_VOLUME, 4343);
        v.v_name = const_cast<char *>("localhost");
        v.v_ftype = const_cast<char *>("Stovane");
        errinfo *e = update_volume(&v);
        EXPECT_EQ(e, nullptr) << e->text;
        return status == 0 && !e && !HasFailure() ? zv : "";
    }
    // The 2 GiB volume in the image converts, checks clean and holds the tree.
    void big_image_holds_the_files(const std::string &image)
    {
        int status = -1;
        std::string out = sh("qemu-img convert -f vhdx -O raw " + image + " " + dir_ + "/raw",
                             &status);
        ASSERT_EQ(status, 0) << out;
        raw_ = sh("losetup -f --show -o 2097152 --sizelimit " + std::to_string(2 * 1024 * kMiB) +
                  " " + dir_ + "/raw");
        raw_ = raw_.substr(0, raw_.find('\n'));
        ASSERT_EQ(raw_.rfind("/dev/loop", 0), 0u) << raw_;
        out = sh("e2fsck -fn " + raw_, &status);
        EXPECT_EQ(status, 0) << out;
        const std::string mnt = dir_ + "/bigmnt";
        mkdir(mnt.c_str(), 0700);
        out = sh("mount -o ro " + raw_ + " " + mnt, &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(sh("cd '" + mnt + "' && find . -type f | sort | xargs sha256sum"), sums_);
        sh("umount " + mnt);
    }

    std::string dir_, root_, source_, target_, sums_, device_file_, big_, raw_;
    std::string env_ = "QVR_BBB_NO_WRITETRACKING=1 ";
};

TEST_F(KrixsaveBlockRoad, DISABLED_ScheduledFullRecoversToTheSavedFiles)
{
    std::string said;
    ASSERT_EQ(save("full", &said), 0) << said;
    EXPECT_NE(said.find("has been successfully added"), std::string::npos) << said;
    // The session's end committed the image file and left it be.
    const std::string mmd = server_.proc.read_file(QVRSIMD_MMD_LOG);
    EXPECT_EQ(mmd.find("save_error"), std::string::npos) << mmd;
    EXPECT_NE(mmd.find(" 0\nsend 1 0\n"), std::string::npos) << mmd;

    // The save set's record at the media database carries the image's facts.
    const std::string name = root_ + "/mnt/data";
    ss_lst *found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    ASSERT_NE(found, nullptr) << server_.proc.read_file(QVRSIMD_MMD_LOG);
    ASSERT_EQ(found->next, nullptr);
    const attr *level = attrlist_find(found->ss->ss_al, "*BBB_LEVEL");
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->values->text, "0");
    const attr *vhdx = attrlist_find(found->ss->ss_al, "*VHDX_PATH");
    ASSERT_NE(vhdx, nullptr);
    // Where the image lies below the device: two folder numbers and the id.
    EXPECT_TRUE(std::regex_match(vhdx->values->text, std::regex(R"(\.\.\\\.\.\\\d\d\\\d\d\\\S+)")))
        << vhdx->values->text;
    EXPECT_STREQ(attrlist_getvalue(found->ss->ss_al, "*BBB_VHDX_BAT_OFFSET"), "2097152");
    EXPECT_EQ(found->ss->ss_nfiles, 1u);
    ss_lst_free_all(found);
    // One index record of the image, in the block-based name space.
    const std::string index = server_.proc.read_file(QVRSIMD_INDEXD_LOG);
    int starts = 0;
    for (size_t at = 0; (at = index.find(" 61 ", at)) != std::string::npos; ++at)
        ++starts;
    EXPECT_EQ(starts, 1) << index;

    recover_and_check(device_file_, sums_);
}

// The stand-in server killed right after the snapshot: the save ends, failed,
// with a message naming the server, and removes its snapshot.
TEST_F(KrixsaveBlockRoad, DISABLED_KilledServerFailsTheSaveNamingIt)
{
    const pid_t pid = server_.proc.pid();
    ASSERT_GT(pid, 0);
    const std::string tools = root_ + "/tools";
    ASSERT_EQ(rename((tools + "/lvcreate.run").c_str(), (tools + "/lvcreate.std").c_str()), 0);
    std::ofstream(tools + "/lvcreate.run")
        << "( . \"$dir/lvcreate.std\" ); rc=$?\nkill -9 " << pid << "\nexit $rc\n";
    std::string said;
    const int status = save("full", &said);
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(status, 124 << 8) << "the save ran into the test's deadline";
    EXPECT_EQ(said.find("has been successfully added"), std::string::npos) << said;
    EXPECT_NE(said.find("localhost"), std::string::npos) << said;
    EXPECT_NE(access((root_ + "/dev/vg0/_BBB_snapshot_dev_vg0_data").c_str(), F_OK), 0)
        << "the snapshot was removed";
}

// Every point where a save can fail once its snapshot is asked for: the save
// ends failed, and neither the snapshot (its name in the volume group, its
// copy) nor the loop device under it stays; a snapshot that was made went
// through lvremove, and its save set is aborted at the media daemon, never
// committed and closed as a whole one. A tracked full that succeeds first
// leaves no snapshot either, and is the incremental's previous backup.
TEST_F(KrixsaveBlockRoad, DISABLED_NoFailedSaveLeavesItsSnapshot)
{
    const std::string tools = root_ + "/tools", vg = root_ + "/dev/vg0";
    ASSERT_EQ(rename((tools + "/lvcreate.run").c_str(), (tools + "/lvcreate.std").c_str()), 0);
    const std::string std_hook = "( . \"$dir/lvcreate.std\" ) || exit $?\n";
    const auto snapshots_left = [&] {
        return sh("ls -A '" + vg + "' | grep -vx data; losetup -a | grep -F '" + vg + "/'");
    };
    const auto reset = [&](bool tracked) {
        env_ = tracked ? "" : "QVR_BBB_NO_WRITETRACKING=1 ";
        for (const std::string &f :
             {tools + "/calls.log", root_ + "/wt/faults", root_ + "/wt/calls.log"})
            unlink(f.c_str());
        std::ofstream(tools + "/lvcreate.run") << std_hook;
        EXPECT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                            "device adv_file localhost /local - - 262144\n"
                                            "dfapath " +
                                                device_file_ + "\n"));
        EXPECT_TRUE(server_.proc.write_file(QVRSIMD_INDEXD_CONF, ""));
    };

    reset(true);
    std::ofstream(root_ + "/wt/volumes") << source_ << " tracking time=100\n";
    std::string said;
    ASSERT_EQ(save("full", &said), 0) << said;
    EXPECT_EQ(snapshots_left(), "");
    EXPECT_NE(testutil::read_file(tools + "/calls.log").find("lvremove <-f> <" + vg + "/"),
              std::string::npos);
    ss_lst *found = fetchss_name(1, "client1", (root_ + "/mnt/data").c_str(), 0, 0, 1);
    ASSERT_NE(found, nullptr);
    const std::string full_time = std::to_string(found->ss->ss_time);
    const std::string full_start = start_of(found->ss);
    ss_lst_free_all(found);
    // The save sets of the volume the media database holds: save time and
    // whether it is whole (finished, not incomplete), a recover's choice.
    const auto sets = [&] {
        std::string listed;
        ss_lst *all = fetchss_name(1, "client1", (root_ + "/mnt/data").c_str(), 0, 0, 1);
        for (ss_lst *l = all; l && l->ss; l = l->next)
            listed += std::to_string(l->ss->ss_time) +
                      ((l->ss->ss_flags & SSF_FINISHED) && !(l->ss->ss_flags & SSF_INCOMPLETE)
                           ? " whole\n"
                           : " not whole\n");
        ss_lst_free_all(all);
        return listed;
    };
    const std::string full_only = sets();
    ASSERT_EQ(full_only, full_time + " whole\n");
    // The tracker's time requests of a tracked full before the one that sets it.
    std::istringstream wt(testutil::read_file(root_ + "/wt/calls.log"));
    int times_before_set = 0;
    bool set = false;
    for (std::string line; !set && std::getline(wt, line);) {
        if (line.rfind("9 ", 0) != 0)
            continue;
        set = line.find(" set ") != std::string::npos;
        times_before_set += !set;
    }
    ASSERT_TRUE(set);

    const struct Row {
        const char *what;
        bool tracked;
        const char *level;
        const char *hook;    // after lvcreate's own work, or instead when nothing is made
        const char *mmd;     // a media daemon rule
        const char *indexd;  // an index daemon rule
        const char *wt;      // a write-tracker fault
        bool made;           // the snapshot exists before the failure
        bool indexed;        // the failure comes after the index entry
    } rows[] = {
        {"snapshot refused", false, "full",
         "echo '  Insufficient free space: 1 extents needed, but only 0 available'; exit 5\n", "",
         "", "", false, false},
        // Its superblock zeroed once it is made.
        {"used blocks unreadable", false, "full",
         "dd if=/dev/zero of=\"$(dirname \"$6\")/$5\" bs=1024 seek=1 count=1 conv=notrunc "
         "status=none\n",
         "", "", "", true, false},
        {"changed blocks unfetchable", true, "incr", "", "", "", "fail 10 5\n", true, false},
        {"final status refused", false, "full", "", "status1 30 5\n", "", "", true, false},
        {"index entry refused", false, "full", "", "", "error 3 55000 9\n", "", true, false},
        {"tracker time not kept", true, "full", "", "", "", nullptr, true, true},
    };
    for (const Row &r : rows) {
        reset(r.tracked);
        std::ofstream(tools + "/lvcreate.run") << (r.made ? std_hook : "") << r.hook;
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                            "device adv_file localhost /local - - 262144\n"
                                            "dfapath " +
                                                device_file_ + "\n" + r.mmd));
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_INDEXD_CONF, r.indexd));
        // No fault given: the setting of the tracker's time fails.
        std::ofstream(root_ + "/wt/faults")
            << (r.wt ? r.wt : "fail 9 5 " + std::to_string(times_before_set) + "\n");
        const std::string more = std::string(r.level) == "incr" ? " -t " + full_start : "";
        const size_t mmd_before = server_.proc.read_file(QVRSIMD_MMD_LOG).size();
        const int status = save(r.level, &said, more);
        EXPECT_NE(status, 0) << r.what << "\n" << said;
        EXPECT_NE(status, 124 << 8) << r.what << ": the save ran into the test's deadline";
        EXPECT_EQ(said.find("has been successfully added") != std::string::npos, r.indexed)
            << r.what;
        EXPECT_EQ(snapshots_left(), "") << r.what;
        // The failed save left no save set a recover would take as whole:
        // its file reported failed, neither committed nor closed.
        const std::string mmd = "\n" + server_.proc.read_file(QVRSIMD_MMD_LOG).substr(mmd_before);
        EXPECT_NE(mmd.find("\nsave_error"), std::string::npos) << r.what << mmd;
        EXPECT_FALSE(std::regex_search(mmd, std::regex("\nprecommit \\d+ 0\n"))) << r.what << mmd;
        EXPECT_EQ(mmd.find("\nsend "), std::string::npos) << r.what << mmd;
        EXPECT_EQ(sets(), full_only) << r.what;
        const std::string calls = testutil::read_file(tools + "/calls.log");
        EXPECT_NE(calls.find("lvcreate "), std::string::npos) << r.what << "\n" << calls;
        EXPECT_EQ(calls.find("lvremove <-f> <" + vg + "/") != std::string::npos, r.made)
            << r.what << "\n"
            << calls;
    }
}

// The stand-in server frozen right after the snapshot, the run's receive
// deadline 5 s: the media daemon's calls, the save set's failure report
// and the job daemon's waits all end by it, so the save fails naming the
// server and removes its snapshot.
TEST_F(KrixsaveBlockRoad, DISABLED_FrozenServerFailsTheSaveByItsDeadline)
{
    const pid_t pid = server_.proc.pid();
    ASSERT_GT(pid, 0);
    const std::string tools = root_ + "/tools";
    ASSERT_EQ(rename((tools + "/lvcreate.run").c_str(), (tools + "/lvcreate.std").c_str()), 0);
    std::ofstream(tools + "/lvcreate.run")
        << "( . \"$dir/lvcreate.std\" ); rc=$?\nkill -STOP " << pid << "\nexit $rc\n";
    env_ += "QVR_MMD_SEND_TIMEOUT=4 QVR_MMD_RECV_TIMEOUT=5 ";
    std::string said;
    const int status = save("full", &said);
    kill(pid, SIGCONT);
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(status, 124 << 8) << "the save ran into the test's deadline";
    EXPECT_EQ(said.find("has been successfully added"), std::string::npos) << said;
    EXPECT_NE(said.find("to server 'localhost' failed."), std::string::npos) << said;
    EXPECT_NE(access((root_ + "/dev/vg0/_BBB_snapshot_dev_vg0_data").c_str(), F_OK), 0)
        << "the snapshot was removed";
}

// To the disk device with the write tracker on, each save set a file of its
// own there (the storage node names it): the full starts tracking at its snapshot; files change and the
// incremental is a differencing image one level on, whose chain after the
// full, merged onto the zeroed volume by the threaded recovery copy, checks
// clean with every file as at the incremental's snapshot.
TEST_F(KrixsaveBlockRoad, DISABLED_DiskIncrementalChainRecovers)
{
    env_ = "";
    std::ofstream(root_ + "/wt/volumes") << source_ << " tracking time=100\n";
    // The storage node's file of the next save set, there before the save.
    const auto file_for_next = [&](const std::string &file) {
        std::ofstream(file).flush();
        return server_.proc.write_file(QVRSIMD_MMD_CONF,
                                       "device adv_file localhost /local - - 262144\n"
                                       "dfapath " +
                                           file + "\n");
    };
    const std::string name = root_ + "/mnt/data";
    char id[128];
    const std::string full = dir_ + "/full.vhdx", diff = dir_ + "/incr.vhdx";
    ASSERT_TRUE(file_for_next(full));
    std::string said;
    ASSERT_EQ(save("full", &said), 0) << said;
    ss_lst *found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    ASSERT_NE(found, nullptr);
    const std::string full_start = start_of(found->ss);
    const std::string full_id = qjui_to_string(&found->ss->ss_ssid, id, 1);
    EXPECT_STREQ(attrlist_getvalue(found->ss->ss_al, "*BBB_LEVEL"), "0");
    ss_lst_free_all(found);
    // Type 11: tracking started, then the snapshot began its period.
    const std::string wt = testutil::read_file(root_ + "/wt/calls.log");
    EXPECT_LT(wt.find("5 " + source_ + " start"),
              wt.find("0 " + source_ + " BBB_snapshot_dev_vg0_data"))
        << wt;

    int status = -1;
    std::string out = sh("cd '" + dir_ + "/tree' && head -c 500000 /dev/urandom > d/more && " +
                             "debugfs -w -R 'write d/more d/more' " + source_,
                         &status);
    ASSERT_EQ(status, 0) << out;
    const std::string sums = sh("cd '" + dir_ +
                                "/tree' && find . -type f | sort | xargs sha256sum");
    ASSERT_TRUE(file_for_next(diff));
    ASSERT_EQ(save("incr", &said, " -t " + full_start), 0) << said;
    EXPECT_FALSE(fell_back(said)) << said;
    found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    const ss_t *incr = nullptr;
    for (ss_lst *l = found; l; l = l->next)
        if (full_id != qjui_to_string(&l->ss->ss_ssid, id, 1))
            incr = l->ss;
    ASSERT_NE(incr, nullptr);
    EXPECT_STREQ(attrlist_getvalue(incr->ss_al, "*BBB_LEVEL"), "1");
    ss_lst_free_all(found);
    recover_and_check(full, sums, {diff});
}

// To the appliance (the zvlink stand-in) with the write tracker on: the
// full, then files change and the incremental becomes a virtual full, a
// whole image the appliance synthesised from the full and the changed
// blocks, which recovers to the files as at its snapshot. A file written
// while that incremental ran, after its snapshot, is in none of its blocks
// but in the next incremental's. The server's clock runs a second ahead:
// each save time it grants is past the start the client gave the tracker,
// and the chain links by those starts, no save falling back to a full.
TEST_F(KrixsaveBlockRoad, DISABLED_ApplianceIncrementalIsAVirtualFull)
{
    const std::string zv = to_appliance();
    std::ofstream(root_ + "/wt/volumes") << source_ << " tracking time=100\n";
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF,
                                        server_.proc.read_file(QVRSIMD_MMD_CONF) + "ahead 1\n"));

    std::string said;
    ASSERT_EQ(save("full", &said), 0) << said;
    const std::string name = root_ + "/mnt/data";
    ss_lst *found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    ASSERT_NE(found, nullptr);
    const int64_t full_time = found->ss->ss_time;
    const std::string full_start = start_of(found->ss);
    ss_lst_free_all(found);
    // The full's snapshot started the tracker's period (its bitmap then
    // cleared): only what is written from here on is changed.
    const std::string wt_calls = testutil::read_file(root_ + "/wt/calls.log");
    EXPECT_NE(wt_calls.find("0 " + source_ + " BBB_snapshot_dev_vg0_data\n"), std::string::npos)
        << wt_calls;

    int status = -1;
    std::string out = sh("cd '" + dir_ + "/tree' && head -c 400000 /dev/urandom > d/more && " +
                             "debugfs -w -R 'write d/more d/more' " + source_,
                         &status);
    ASSERT_EQ(status, 0) << out;
    const std::string sums = sh("cd '" + dir_ +
                                "/tree' && find . -type f | sort | xargs sha256sum");
    // While the incremental runs, right after its snapshot, one more file.
    const std::string tools = root_ + "/tools";
    ASSERT_EQ(rename((tools + "/lvcreate.run").c_str(), (tools + "/lvcreate.std").c_str()), 0);
    std::ofstream(tools + "/lvcreate.run")
        << "( . \"$dir/lvcreate.std\" ); rc=$?\n"
        << "debugfs -w -R 'write " << dir_ << "/tree/d/late d/late' " << source_
        << " >/dev/null 2>&1\nexit $rc\n";
    std::ofstream(dir_ + "/tree/d/late") << std::string(300000, 'l');
    const std::string late_sums = sh("cd '" + dir_ +
                                     "/tree' && find . -type f | sort | xargs sha256sum");

    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_LOG, ""));
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_JOBD_LOG, ""));
    ASSERT_EQ(save("incr", &said, " -t " + full_start), 0) << said;
    EXPECT_FALSE(fell_back(said)) << said;
    EXPECT_NE(said.find("'QVRATTR_BLOCK_BASED_VFULL_BACKUP' is setting to 'Yes'"),
              std::string::npos)
        << said;
    // Level -9: "synth_full" to the storage daemon with the running status.
    const std::string mmd = server_.proc.read_file(QVRSIMD_MMD_LOG);
    const size_t running = mmd.find("backup_status 7 ");
    ASSERT_NE(running, std::string::npos) << mmd;
    const std::string line = mmd.substr(running, mmd.find('\n', running) - running);
    EXPECT_NE(line.find(" level=synth_full"), std::string::npos) << line;
    // And to the job daemon, as the job's level.
    std::istringstream jobd(server_.proc.read_file(QVRSIMD_JOBD_LOG));
    bool told = false;
    for (std::string l; std::getline(jobd, l);)
        told = told ||
               (l.rfind("100\t", 0) == 0 && l.find("level=synth_full") != std::string::npos);
    EXPECT_TRUE(told) << server_.proc.read_file(QVRSIMD_JOBD_LOG);
    // The newer record: one level on from the full, anchored at it.
    found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->next, nullptr);
    const ss_t *vfull = found->ss->ss_time > full_time ? found->ss : found->next->ss;
    EXPECT_STREQ(attrlist_getvalue(vfull->ss_al, "*BBB_LEVEL"), "1");
    EXPECT_STREQ(attrlist_getvalue(vfull->ss_al, "*anchor save set time"), full_start.c_str());
    const std::string incr_start = start_of(vfull);
    char id[128];
    std::string image = sh("find " + zv + "/hosts/zv1/fs/unit1 -type f -name '" +
                           qjui_to_string(&vfull->ss_ssid, id, 1) + "'");
    ss_lst_free_all(found);
    ASSERT_FALSE(image.empty());
    // Unchanged blocks were copied on the appliance from the full.
    EXPECT_NE(testutil::read_file(zv + "/calls.log").find("zvp_synthesize_file"),
              std::string::npos);
    recover_and_check(image.substr(0, image.find('\n')), sums);

    // The next incremental, nothing written since: the late file's blocks.
    std::set<std::string> before;
    found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    for (ss_lst *l = found; l; l = l->next)
        before.insert(qjui_to_string(&l->ss->ss_ssid, id, 1));
    ss_lst_free_all(found);
    ASSERT_EQ(rename((tools + "/lvcreate.std").c_str(), (tools + "/lvcreate.run").c_str()), 0);
    ASSERT_EQ(save("incr", &said, " -t " + incr_start), 0) << said;
    EXPECT_FALSE(fell_back(said)) << said;
    found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    const ss_t *last = nullptr;
    for (ss_lst *l = found; l; l = l->next)
        if (!before.count(qjui_to_string(&l->ss->ss_ssid, id, 1)))
            last = l->ss;
    ASSERT_NE(last, nullptr);
    // The second of the chain, anchored at the first.
    EXPECT_STREQ(attrlist_getvalue(last->ss_al, "*BBB_LEVEL"), "2");
    EXPECT_STREQ(attrlist_getvalue(last->ss_al, "*anchor save set time"), incr_start.c_str());
    image = sh("find " + zv + "/hosts/zv1/fs/unit1 -type f -name '" +
               qjui_to_string(&last->ss_ssid, id, 1) + "'");
    ss_lst_free_all(found);
    ASSERT_FALSE(image.empty());
    recover_and_check(image.substr(0, image.find('\n')), late_sums);
}

// A volume of 2 GiB to the appliance with four streams: four plexes in
// sessions of their own, synthesised into the save set's one full image
// there; no plex save set stays.
TEST_F(KrixsaveBlockRoad, DISABLED_LargeVolumeGoesInFourPlexesSynthesisedOnTheAppliance)
{
    const std::string zv = big_to_appliance();
    if (big_.empty())
        GTEST_SKIP() << "no loop device";
    ASSERT_FALSE(zv.empty());

    std::string said;
    ASSERT_EQ(save("full", &said, " -M 4"), 0) << said;
    const std::string name = root_ + "/mnt/data";
    for (int k = 1; k <= 4; ++k) {
        const std::string plex = "<" + std::to_string(k) + ">" + name;
        ss_lst *left = fetchss_name(1, "client1", plex.c_str(), 0, 0, 1);
        EXPECT_EQ(left, nullptr) << plex;
        ss_lst_free_all(left);
    }
    EXPECT_EQ(server_.proc.read_file(QVRSIMD_MMD_LOG).find("ss 0 "), std::string::npos);
    ss_lst *found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    ASSERT_NE(found, nullptr);
    char id[128];
    const std::string image = sh("find " + zv + "/hosts/zv1/fs/unit1 -type f -name '" +
                                 qjui_to_string(&found->ss->ss_ssid, id, 1) + "'");
    EXPECT_STREQ(attrlist_getvalue(found->ss->ss_al, "*BBB_LEVEL"), "0");
    ss_lst_free_all(found);
    ASSERT_FALSE(image.empty());
    // Five files: four plexes and the full made of them.
    EXPECT_EQ(sh("find " + zv + "/hosts/zv1/fs/unit1 -type f | wc -l"), "5\n") << said;
    big_image_holds_the_files(image.substr(0, image.find('\n')));
}

// The appliance refuses to synthesise the four plexes into the full, after
// the synthesiser took the session's file: the save falls back to one
// stream, which writes the whole image into that file anew; no plex save set
// stays and the record names no plex.
TEST_F(KrixsaveBlockRoad, DISABLED_FailedSynthesisFallsBackToOneStream)
{
    const std::string zv = big_to_appliance();
    if (big_.empty())
        GTEST_SKIP() << "no loop device";
    ASSERT_FALSE(zv.empty());
    std::ofstream(zv + "/faults") << "fail zvp_synthesize_file 1000 5099\n";
    std::string said;
    ASSERT_EQ(save("full", &said, " -M 4"), 0) << said;
    EXPECT_NE(testutil::read_file(zv + "/calls.log").find("zvp_synthesize_file"), std::string::npos)
        << "the synthesis was tried";
    const std::string name = root_ + "/mnt/data";
    for (int k = 1; k <= 4; ++k) {
        const std::string plex = "<" + std::to_string(k) + ">" + name;
        ss_lst *left = fetchss_name(1, "client1", plex.c_str(), 0, 0, 1);
        EXPECT_EQ(left, nullptr) << plex;
        ss_lst_free_all(left);
    }
    ss_lst *found = fetchss_name(1, "client1", name.c_str(), 0, 0, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(attrlist_getvalue(found->ss->ss_al, "*BBB_LEVEL"), "0");
    EXPECT_EQ(attrlist_find(found->ss->ss_al, "*BBB_MBS_PLEX_COUNT"), nullptr);
    char id[128];
    const std::string image = sh("find " + zv + "/hosts/zv1/fs/unit1 -type f -name '" +
                                 qjui_to_string(&found->ss->ss_ssid, id, 1) + "'");
    ss_lst_free_all(found);
    ASSERT_FALSE(image.empty());
    big_image_holds_the_files(image.substr(0, image.find('\n')));
}

// Three private runs, each well inside a test's time limit: the saves and
// their recoveries, the failures, and the 2 GiB plex saves.
void expect_every_case_passes(const std::string &cases, int count)
{
    std::string filter;
    std::istringstream names(cases);
    for (std::string name; names >> name;)
        filter += (filter.empty() ? "KrixsaveBlockRoad.DISABLED_"
                                  : ":KrixsaveBlockRoad.DISABLED_") +
                  name;
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private(filter);
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    EXPECT_NE(r.output.find("[  PASSED  ] " + std::to_string(count) + " tests."), std::string::npos)
        << r.output;
}

TEST(KrixsaveBlockRoadPrivate, Saves)
{
    expect_every_case_passes("ScheduledFullRecoversToTheSavedFiles DiskIncrementalChainRecovers "
                             "ApplianceIncrementalIsAVirtualFull",
                             3);
}

TEST(KrixsaveBlockRoadPrivate, Failures)
{
    expect_every_case_passes("KilledServerFailsTheSaveNamingIt NoFailedSaveLeavesItsSnapshot "
                             "FrozenServerFailsTheSaveByItsDeadline",
                             3);
}

TEST(KrixsaveBlockRoadPrivate, Plexes)
{
    expect_every_case_passes("LargeVolumeGoesInFourPlexesSynthesisedOnTheAppliance "
                             "FailedSynthesisFallsBackToOneStream",
                             2);
}

}  // namespace
