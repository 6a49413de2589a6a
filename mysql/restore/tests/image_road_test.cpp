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
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/jobd.h"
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
        const char *sum = attrlist_getvalue(found->ss->ss_al, "*BBB_IMAGE_CKSUM");
        cksum_ = sum ? sum : "";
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
    // The saved record, changed by `change` and stored again.
    template <typename F>
    void rewrite_record(F change)
    {
        qjui_t id{};
        ASSERT_TRUE(ssid_parse(ssid_.c_str(), &id, nullptr));
        ss_t *ss = fetchss_id(&id, 1);
        ASSERT_NE(ss, nullptr);
        change(ss);
        errinfo *e = update_ss(ss);
        ss_rec_free(ss);
        ASSERT_EQ(e, nullptr) << e->text;
    }
    // The saved save set's one clone moved onto a tape volume ("tape.001").
    void move_to_tape()
    {
        vol_t tape{};
        qjui_create(&tape.v_volid, QJUI_TYPE_VOLUME, 4343);
        tape.v_name = const_cast<char *>("tape.001");
        tape.v_family = const_cast<char *>("tape");
        tape.v_ftype = const_cast<char *>("LTO-8");
        tape.v_pool = const_cast<char *>("Tapes");
        errinfo *e = update_volume(&tape);
        ASSERT_EQ(e, nullptr) << e->text;
        rewrite_record([&](ss_t *ss) {
            ASSERT_EQ(ss->ss_clones.ss_clones_len, 1u);
            ss->ss_clones.ss_clones_val[0].ssc_frag.ssc_frag_val[0].sf_volid = tape.v_volid;
        });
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

    // The file offset of the first payload block the BAT maps (its entry's in
    // *entry_at), or -1.
    int64_t first_payload(int64_t *entry_at)
    {
        const std::vector<uint8_t> bat = read_range(device_file_, bat_offset_, kMiB);
        for (size_t i = 0; i + 8 <= bat.size(); i += 8) {
            uint64_t entry = 0;
            for (int k = 7; k >= 0; --k)
                entry = entry << 8 | bat[i + static_cast<size_t>(k)];
            if (entry >> 20) {
                *entry_at = bat_offset_ + static_cast<int64_t>(i);
                return static_cast<int64_t>(entry >> 20) * kMiB;
            }
        }
        return -1;
    }
    // One bit of the stored file's byte at `at` flipped (twice: put back).
    void flip(int64_t at)
    {
        const int fd = open(device_file_.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        uint8_t b = 0;
        ASSERT_EQ(pread(fd, &b, 1, at), 1);
        b ^= 0x10;
        ASSERT_EQ(pwrite(fd, &b, 1, at), 1);
        close(fd);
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
    std::string cksum_;  // the save set's "*BBB_IMAGE_CKSUM"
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

// A block-based save set that holds nothing (its size no more than the end
// marker) gives the recover nothing to recover: said so, not blamed on a
// volume, and the target is left alone.
TEST_F(ImageRoad, DISABLED_EmptySaveSetHasNoFilesToRecover)
{
    make_target(kVolume);
    save_full();
    rewrite_record([](ss_t *ss) { ss->ss_size = 4; });
    std::string said;
    EXPECT_EQ(recover("-s localhost -S " + ssid_ + " -r " + dir_ + "/tgt -i Y", &said), 255);
    EXPECT_NE(said.find("Recovery of the save set failed with an error: No files to recover"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("is offline"), std::string::npos) << said;
    EXPECT_EQ(said.find("Attempting to start recover session"), std::string::npos) << said;
    expect_target_untouched(said);
}

// A full image whose only clone is on tape is written back from the tape
// itself: an image recovery stages nothing, with -l or without.
TEST_F(ImageRoad, DISABLED_TapeOnlyFullImageIsReadFromItsDevice)
{
    make_target(kVolume);
    save_full();
    move_to_tape();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MASTERD_CONF,
                                        "volume " + std::to_string(savetime_) + " 4 tape.001\n"));
    std::string said;
    EXPECT_EQ(recover("-s localhost -S " + ssid_ + " -r " + dir_ + "/tgt -i Y -l Staging", &said),
              0)
        << said;
    for (const std::string &line :
         std::vector<std::string>{"Performing a image level recovery of ssid '" + ssid_ +
                                      "' from a non-disk type device.",
                                  "Recovery of the block based backup save set '" + ssid_ +
                                      "' completed successfully."})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_EQ(said.find("cloning now"), std::string::npos) << said;
    EXPECT_EQ(server_.proc.read_file(QVRSIMD_JOBD_LOG).find("command=qvrclone"), std::string::npos);
    ASSERT_EQ(sh("umount " + dir_ + "/tgt && mount -o ro,noatime " + target_ + " " + dir_ + "/tgt"),
              "");
    EXPECT_EQ(sh("cd '" + dir_ + "/tgt' && find . -type f ! -path './lost+found*' | sort | " +
                 "xargs sha256sum"),
              sums_);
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
    // The image's headers could not be read; the fresh session the end asks for
    // names the server that is gone (its error, reset or refused, goes by
    // how far the server got in dying).
    for (const char *line : {"The stored image cannot be recovered: XdrMmdStream::Seek",
                             "68036:recover: Failed to rebind to QVR server: ",
                             "Unable to create the connection to host '127.0.0.1'"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_EQ(said.find("completed successfully"), std::string::npos) << said;
    expect_target_untouched(said);
}

// The save set records its image file's checksum as cksum prints it. One
// byte flipped in the stored file, in a header, a region table, the BAT or a
// data block, ends the recovery failed, saying why, before the target is
// touched; with the byte put back the same image recovers.
TEST_F(ImageRoad, DISABLED_FlippedStoredBytesAreRefused)
{
    make_target(kVolume);
    save_full();
    ASSERT_FALSE(ssid_.empty());
    ASSERT_GT(bat_offset_, 0);
    // Of the image's bytes: the file goes on with what the save stream ends with.
    const std::string length = cksum_.substr(cksum_.find(' ') + 1);
    EXPECT_EQ(cksum_ + "\n", sh("head -c " + length + " '" + device_file_ + "' | cksum"));
    int64_t entry_at = -1;
    const int64_t payload = first_payload(&entry_at);
    ASSERT_GT(payload, 0);
    struct {
        const char *what;
        int64_t at;
        const char *text;
    } rows[] = {
        {"header 1", 65536 + 40, "VHDx header 1 checksum does not match"},
        {"region table 2", 262144 + 20, "VHDx region table 2 checksum does not match"},
        // Bit 20 of the entry: the block's place moves by 1 MiB.
        {"BAT entry", entry_at + 2, "its save set recorded: the stored image is damaged"},
        {"data block", payload + 123457, "its save set recorded: the stored image is damaged"},
    };
    const std::string command = "-s localhost -S " + ssid_ + " -r " + dir_ + "/tgt -i Y";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        flip(row.at);
        std::string said;
        EXPECT_NE(recover(command, &said), 0) << said;
        EXPECT_NE(said.find("The stored image cannot be recovered: "), std::string::npos) << said;
        EXPECT_NE(said.find(row.text), std::string::npos) << said;
        EXPECT_NE(said.find("on to target '" + dir_ + "/tgt' was NOT successful."),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("completed successfully"), std::string::npos) << said;
        expect_target_untouched(said);
        flip(row.at);
    }
    std::string said;
    EXPECT_EQ(recover(command, &said), 0) << said;
    EXPECT_NE(said.find("Recovery of the block based backup save set '" + ssid_ +
                        "' completed successfully."),
              std::string::npos)
        << said;
    EXPECT_TRUE(target_mounted());
}

// The server frozen at the same point: the image's headers' read, the closing rebind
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
    server_.proc.thaw();
    EXPECT_EQ(status, 255) << (status == 137 ? "no deadline ended it\n" : "") << said;
    EXPECT_NE(log.find("freeze at 53"), std::string::npos) << log;
    for (const std::string &line : std::vector<std::string>{
             "The stored image cannot be recovered: XdrMmdStream::Seek",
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
    // The recover with the initiator stand-ins; its output in *said, read
    // through a pipe to its end: the target a mount leaves running holds none
    // of the recover's descriptors, so the reader returns when the recover
    // ends (the reader's bound only keeps a hang from stalling the suite).
    // recover -k mount of the save set, which it says it mounted at point_,
    // where the saved files are.
    void mount_image()
    {
        std::string said;
        ASSERT_EQ(mount_recover("-k mount", &said), 0)
            << said << testutil::read_file(tools_ + "/qvriscsi.log");
        EXPECT_NE(said.find("Disk is mounted at " + point_ + " for the save set '" + ssid_ + "'"),
                  std::string::npos)
            << said;
        EXPECT_EQ(sh("cd '" + point_ + "' && find . -type f ! -path './lost+found*' | sort | " +
                     "xargs sha256sum"),
                  sums_);
    }
    int mount_recover(const std::string &options, std::string *said, const std::string &env = "")
    {
        *said = sh("cd '" + dir_ + "' && { env " + env + "QVR_DIR_PATH='" + dir_ +
                   "/product' KRIX_SYSROOT='" + sys_ + "' SNAPHELPER_DIR='" + tools_ + "' PATH='" +
                   tools_ + ":" + getenv("PATH") + "' ./recover -s localhost -S " + ssid_ + " " +
                   options + " 2>&1; echo \"recover exit $?\"; } | timeout -s KILL 120 cat; " +
                   "echo \"reader exit $?\"");
        EXPECT_NE(said->find("\nreader exit 0\n"), std::string::npos)
            << "the reader did not see the end of the output\n"
            << *said;
        const size_t at = said->rfind("recover exit ");
        return at == std::string::npos ? -1 : std::atoi(said->c_str() + at + 13);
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
    ASSERT_NO_FATAL_FAILURE(mount_image());
    // The target's disk, read-only, holds the saved files; the session file
    // names the running target.
    const std::string mounts = sh("awk '$2 == \"" + point_ +
                                  "\" {print $1, $4}' /proc/self/mounts");
    EXPECT_EQ(mounts.rfind("/dev/loop", 0), 0u) << mounts;
    EXPECT_EQ(mounts.find(" ro,"), mounts.find(' ')) << mounts;
    std::string pid = testutil::read_file(tools_ + "/qvriscsi.pid");
    pid = pid.substr(0, pid.find('\n'));
    EXPECT_EQ(testutil::read_file(session).rfind("3260_" + pid, 0), 0u);
    EXPECT_EQ(testutil::read_file("/proc/" + pid + "/comm"), "qvriscsi\n");

    // The unmount of a later run stops the target it did not start.
    std::string said;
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

// The mount serves the stored image only after reading it whole against the
// checksum its save set recorded: with one payload byte flipped the run
// fails with the recovery's refusal before any target starts, and nothing
// is mounted; with the byte put back the same image mounts with the saved
// files.
TEST_F(ImageMountRoad, DISABLED_FlippedStoredByteRefusesTheMount)
{
    save_full();
    ASSERT_FALSE(ssid_.empty());
    ASSERT_FALSE(cksum_.empty());
    int64_t entry_at = -1;
    const int64_t payload = first_payload(&entry_at);
    ASSERT_GT(payload, 0);
    point_ = dir_ + "/product/tmp/BBB/" + ssid_;
    const std::string session = dir_ + "/product/tmp/iscsi_" + ssid_;
    for (const int64_t at : {payload + 4097, entry_at + 2}) {
        SCOPED_TRACE(at);
        flip(at);
        std::string said;
        EXPECT_EQ(mount_recover("-k mount", &said), 255) << said;
        for (const char *line : {"The stored image cannot be recovered: The image file's checksum ",
                                 "its save set recorded: the stored image is damaged.\n",
                                 "Problem encountered during browsable recovery mount."})
            EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
        for (const char *line : {"Starting the iSCSI server", "Disk is mounted"})
            EXPECT_EQ(said.find(line), std::string::npos) << line << "\n" << said;
        EXPECT_FALSE(exists(tools_ + "/qvriscsi.pid"));
        EXPECT_FALSE(exists(point_));
        EXPECT_FALSE(exists(session));
        EXPECT_EQ(sh("grep -c ' " + point_ + " ' /proc/self/mounts"), "0\n");
        flip(at);
    }
    ASSERT_NO_FATAL_FAILURE(mount_image());
    std::string said;
    ASSERT_EQ(mount_recover("-k unmount", &said), 0) << said;
    EXPECT_FALSE(exists(point_));
}

// A save set whose only clone is on tape is staged into the -l pool by a
// clone job of the job daemon before it is mounted: without -l it is refused;
// a job the daemon refuses, fails or cuts off ends the run failed with no
// clone in the pool; a job that completes relays its lines, leaves a disk
// clone in the pool, and the mount reads that clone. A later run finds the
// disk clone and stages nothing.
TEST_F(ImageMountRoad, DISABLED_TapeOnlySaveSetIsStagedThenMounted)
{
    save_full();
    ASSERT_FALSE(ssid_.empty());
    move_to_tape();
    // The volume the server names for the save set is the staged clone's.
    ASSERT_TRUE(
        server_.proc.write_file(QVRSIMD_MASTERD_CONF,
                                "volume " + std::to_string(savetime_) + " 4 Staging.001\n"));
    point_ = dir_ + "/product/tmp/BBB/" + ssid_;
    auto clones_in_pool = [&] {
        qjui_t id{};
        ssid_parse(ssid_.c_str(), &id, nullptr);
        ss_t *ss = fetchss_id(&id, 1);
        const uint32_t n = ss ? ss->ss_clones.ss_clones_len : 0;
        ss_rec_free(ss);
        return n - 1;
    };
    const std::string staging = "Did not find any existing clone on the same pool 'Staging' "
                                "cloning now";
    const std::string not_found = "Could not find clone id on the pool even after creating a "
                                  "new clone.";
    // A job that goes quiet is given up after the staging's limit.
    const std::string quiet = "QVR_CLONE_JOB_TIMEOUT=2 ";
    const struct {
        const char *rules;
        const char *options;
        std::vector<std::string> said;
        std::string env = "";
    } refused[] = {
        {"",
         "-k mount",
         {"Saveset/Clone '" + ssid_ +
          "' found on a non disk device. Please invoke recover with "
          "-l [Disk clone pool to stage and recover]"}},
        {"fail 60\n",
         "-k mount -l Staging",
         {staging, "Failed to get initialization response from qvrjobd: for recover clone job"}},
        {"clone fail\n", "-k mount -l Staging", {staging, "qvrclone: the clone failed", not_found}},
        {"clone close\n", "-k mount -l Staging", {staging, "Session closed by qvrjobd", not_found}},
        {"clone silent\n",
         "-k mount -l Staging",
         {staging, "The clone job sent nothing for 2 seconds; the staging is given up."},
         quiet},
    };
    std::string said;
    for (const auto &row : refused) {
        SCOPED_TRACE(std::string(row.rules) + row.options);
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_JOBD_CONF, row.rules));
        EXPECT_EQ(mount_recover(row.options, &said, row.env), 255) << said;
        for (const std::string &line : row.said)
            EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
        EXPECT_EQ(said.find("Disk is mounted"), std::string::npos) << said;
        EXPECT_EQ(said.find("completed successfully"), std::string::npos) << said;
        EXPECT_FALSE(exists(point_));
        EXPECT_EQ(clones_in_pool(), 0u);
    }
    // The clone program ran for the three jobs the daemon took, not without -l
    // nor for the job it refused.
    const std::string jobs_so_far = server_.proc.read_file(QVRSIMD_JOBD_LOG);
    size_t runs = 0;
    for (size_t at = jobs_so_far.find("command=qvrclone"); at != std::string::npos;
         at = jobs_so_far.find("command=qvrclone", at + 1))
        ++runs;
    EXPECT_EQ(runs, 3u) << jobs_so_far;

    // The job completes: its output and error lines relayed, the wait ended
    // by its completed state (the channel still open), and the clone it made
    // is the one mounted. (The state lines are debug output, which -D, the
    // shell's level, does not turn on.)
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_JOBD_CONF, ""));
    ASSERT_EQ(mount_recover("-k mount -l Staging", &said), 0)
        << said << testutil::read_file(tools_ + "/qvriscsi.log");
    EXPECT_EQ(said.find("Session closed by qvrjobd"), std::string::npos) << said;
    for (const std::string &line : std::vector<std::string>{
             staging, "qvrclone: qvrclone -s localhost -y \"3 days\" -b Staging -S " + ssid_ + "\n",
             "qvrclone: 1 save set\n",
             "Volume Staging.001 is online for the recovery of ssid " + ssid_,
             "Disk is mounted at " + point_ + " for the save set '" + ssid_ + "'"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_EQ(clones_in_pool(), 1u);
    const std::string jobs = server_.proc.read_file(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("name=bbb_tape_clone_staging"), std::string::npos) << jobs;
    EXPECT_EQ(sh("cd '" + point_ + "' && find . -type f ! -path './lost+found*' | sort | " +
                 "xargs sha256sum"),
              sums_);

    // The unmount finds the disk clone: nothing is staged again.
    ASSERT_EQ(mount_recover("-k unmount -l Staging", &said), 0) << said;
    EXPECT_EQ(said.find("cloning now"), std::string::npos) << said;
    EXPECT_FALSE(exists(point_));
    EXPECT_EQ(clones_in_pool(), 1u);
    std::string pid = testutil::read_file(tools_ + "/qvriscsi.pid");
    expect_ended(pid.substr(0, pid.find('\n')));

    // The tape clone asked for by id: the clone already in the pool is read,
    // nothing is cloned.
    const std::string jobs_before = server_.proc.read_file(QVRSIMD_JOBD_LOG);
    const std::string typed = ssid_;
    ssid_ = typed + "/1";
    ASSERT_EQ(mount_recover("-k mount -l Staging", &said), 0) << said;
    EXPECT_NE(said.find(
                  "Found an existing clone with id '2' on the same pool using it for recover"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Disk is mounted at "), std::string::npos) << said;
    ASSERT_EQ(mount_recover("-k unmount -l Staging", &said), 0) << said;
    ssid_ = typed;
    EXPECT_EQ(server_.proc.read_file(QVRSIMD_JOBD_LOG).find("command=qvrclone", jobs_before.size()),
              std::string::npos);
    EXPECT_EQ(clones_in_pool(), 1u);
    pid = testutil::read_file(tools_ + "/qvriscsi.pid");
    expect_ended(pid.substr(0, pid.find('\n')));
}

// An incremental chain made by the save program itself: the write tracker's
// stand-in on, each save set an image file of its own below the device's
// folder, the full's snapshot starting the tracked period. Files change, an
// incremental; a file is rewritten, a second. The recover of the second
// merges the three images on the fly onto a mounted volume, which then holds
// the source's bytes as at the second incremental.
class ImageChainSaveRoad : public ImageRoad {
protected:
    void SetUp() override
    {
        ImageRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The chain recovery's server session speaks as its own application (1).
        ASSERT_TRUE(server_.proc.write_file("appkey.1", std::string(32, '\0')));
        media_ = dir_ + "/media";
        ASSERT_EQ(mkdir(media_.c_str(), 0700), 0);
        mmd_rules_ = "device adv_file localhost " + media_ + " - - 262144\ndfapath " + media_ +
                     "/%L\n";
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF, mmd_rules_));
        // Snapshots as point-in-time copies, and the tracker on the volume.
        std::ofstream(root_ + "/tools/vgs.out") << "  4194304,2559\n";
        std::ofstream(root_ + "/tools/lvdisplay.out")
            << "  LV snapshot status     active destination\n";
        for (const char *hook : {"lvcreate.run", "lvremove.run"})
            std::ofstream(root_ + "/tools/" + hook)
                << testutil::read_file(std::string(SNAPHELPER_HOOKS) + "/" + hook);
        std::ofstream(root_ + "/wt/volumes") << source_ << " tracking time=100\n";
    }
    // One save of the volume at `level` (more: its further options); the new
    // save set's id, time and "*backup start time" (the next incremental's
    // since-time, as the scheduler gives it). An incremental that fell back
    // to a full fails the test.
    void save(const std::string &level, const std::string &more, std::string *id, int64_t *time,
              std::string *start)
    {
        const std::string path = root_ + "/mnt/data";
        int status = -1;
        const std::string said = sh("cd '" + dir_ + "' && env KRIX_SYSROOT='" + root_ +
                                        "' SNAPHELPER_DIR='" + root_ + "/tools' WTRACKER_DIR='" +
                                        root_ + "/wt' LD_PRELOAD=" WTRACKER_SO " " + kPreloadAsan +
                                        " QVR_MAST=1 QVR_DIR_PATH='" + dir_ +
                                        "/product' ./save -LL " + "-s localhost -c " + client_ +
                                        " -g G -l " + level + more + " -z -N " + path + " " + path,
                                    &status);
        ASSERT_EQ(status, 0) << said;
        EXPECT_EQ(said.find("Falling back to level full"), std::string::npos) << said;
        EXPECT_EQ(said.find("Forcing client to perform a full backup"), std::string::npos) << said;
        ss_lst *found = fetchss_name(1, client_.c_str(), path.c_str(), 0, 0, 1);
        ASSERT_NE(found, nullptr) << said;
        *time = 0;
        for (ss_lst *l = found; l; l = l->next)
            if (l->ss->ss_time > *time) {
                char text[128];
                *id = qjui_to_string(&l->ss->ss_ssid, text, 1);
                *time = l->ss->ss_time;
                const char *t = attrlist_getvalue(l->ss->ss_al, "*backup start time");
                *start = t ? t : "";
            }
        ss_lst_free_all(found);
    }
    // Commands for debugfs on the unmounted source, run from the tree, whose
    // files mirror the volume's; the tree's sums after them.
    std::string change(const std::string &in_tree, const std::string &commands)
    {
        std::ofstream(dir_ + "/debugfs.cmds") << commands;
        int status = -1;
        const std::string out = sh("cd '" + dir_ + "/tree' && " + in_tree + " && debugfs -w -f '" +
                                       dir_ + "/debugfs.cmds' " + source_,
                                   &status);
        EXPECT_EQ(status, 0) << out;
        return sh("cd '" + dir_ + "/tree' && find . -type f | sort | xargs sha256sum");
    }
};

TEST_F(ImageChainSaveRoad, DISABLED_FullAndTwoIncrementalsMergeOntoTheVolume)
{
    // The target's file system has the source's layout (no journal), so that
    // what the chain does not carry is free space on both.
    target_ = loop_over(dir_ + "/target.img", kVolume);
    if (target_.empty())
        GTEST_SKIP() << "no loop device";
    int status = -1;
    std::string out = sh("mke2fs -F -q -t ext4 -O ^has_journal -E lazy_itable_init=0 -b 4096 " +
                             target_ + " && mount " + target_ + " " + dir_ + "/tgt",
                         &status);
    ASSERT_EQ(status, 0) << out;
    mounted_ = true;

    std::string full, incr1, incr2, full_start, incr1_start, incr2_start;
    int64_t full_time = 0, incr1_time = 0, incr2_time = 0;
    save("full", "", &full, &full_time, &full_start);
    change("head -c 500000 /dev/urandom > d/more", "write d/more d/more\n");
    save("incr", " -t " + full_start, &incr1, &incr1_time, &incr1_start);
    // The rewritten file takes the blocks it had: the newest image's win.
    const std::string sums = change("head -c 400000 /dev/urandom > d/more && echo y > top",
                                    "rm d/more\nwrite d/more d/more\nrm top\nwrite top top\n");
    save("incr", " -t " + incr1_start, &incr2, &incr2_time, &incr2_start);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(full, incr1);
    ASSERT_NE(incr1, incr2);
    EXPECT_NE(sums, sums_);
    // Each save set's image below the device; the newest one's recover stream.
    EXPECT_EQ(sh("find '" + media_ + "' -type f | wc -l"), "3\n");
    const std::string newest = sh("find '" + media_ + "' -type f -name '" + incr2 + "'");
    ASSERT_EQ(std::count(newest.begin(), newest.end(), '\n'), 1) << newest;
    ASSERT_TRUE(
        server_.proc.write_file(QVRSIMD_MASTERD_CONF,
                                "volume " + std::to_string(incr2_time) + " 4 standin.001\n"));
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMD_CONF, mmd_rules_ + "dfrlist 1 " +
                                                              newest.substr(0, newest.size() - 1) +
                                                              " " + std::to_string(incr2_time) +
                                                              " 1\n"));
    char short_id[128];
    {
        qjui_t id{};
        ASSERT_TRUE(ssid_parse(incr2.c_str(), &id, nullptr));
        qjui_to_string(&id, short_id, 0);
    }
    std::string said;
    EXPECT_EQ(recover("-s localhost -S " + std::string(short_id) + " -r " + dir_ + "/tgt -i Y",
                      &said),
              0)
        << said << server_.proc.read_file(QVRSIMD_MMD_LOG);
    for (const char *line :
         {"Performing the image recovery for the incremental backups",
          "Merge of block based backup chain complete.", "completed successfully"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_TRUE(target_mounted());
    ASSERT_EQ(sh("umount " + dir_ + "/tgt"), "");
    mounted_ = false;
    out = sh("e2fsck -fn " + target_, &status);
    EXPECT_EQ(status, 0) << out;
    // Byte for byte the source, but for the primary superblock, which the
    // recover's remount and the unmount rewrite.
    EXPECT_EQ(sh("cmp -l " + source_ + " " + target_ + " | awk '$1 <= 1024 || $1 > 2048' | " +
                 "head -5"),
              "");
    ASSERT_EQ(sh("mount -o ro,noatime " + target_ + " " + dir_ + "/tgt"), "");
    mounted_ = true;
    EXPECT_EQ(sh("cd '" + dir_ + "/tgt' && find . -type f ! -path './lost+found*' | sort | " +
                 "xargs sha256sum"),
              sums);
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
        {"env QVR_CLONE_JOB_TIMEOUT=0 ./recover -S 1 -k mount -l pool", 255,
         "The value '0' of QVR_CLONE_JOB_TIMEOUT is not a whole number of seconds above 0"},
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
        "ImageRoad.DISABLED_*:ImageMountRoad.DISABLED_*:ImageChainSaveRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    EXPECT_NE(r.output.find("[  PASSED  ] 11 tests."), std::string::npos) << r.output;
}
