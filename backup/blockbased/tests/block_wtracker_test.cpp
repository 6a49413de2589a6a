// The write tracker's requests against the stand-in module (testbed/wtracker),
// and the volume layer's exception texts.
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/volume/write_tracker.h"
#include "backup/blockbased/volume/wtfs_exceptions.h"
#include "liblocal/core/qjsyspaths.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

using blocktest::L;
using blocktest::text_of;

// Truncates what the path held before. The temporary stream is closed at the end of the statement,
// so the text is on disk before the next call reads it.
void put_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class WriteTracker : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_real_temp_dir("wtracker");
        ASSERT_FALSE(root_.empty());
        state_ = root_ + "/wt";
        mkdir(state_.c_str(), 0700);
        mkdir((root_ + "/dev").c_str(), 0700);
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        setenv("WTRACKER_DIR", state_.c_str(), 1);
        volume_ = root_ + "/vol.img";
        // 260 blocks reach four past 1 MiB, so block 256, at byte 1048576, is still inside the
        // volume.
        write_volume(260);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
        unsetenv("WTRACKER_DIR");
        qj_set_sysroot(saved_root_);
    }
    // A volume of n 4 KiB blocks of zeros, listed with the given words.
    void write_volume(int blocks)
    {
        std::string zeros(static_cast<size_t>(blocks) * 4096, '\0');
        put_text(volume_, zeros);
    }
    // Replaces the whole table with this one volume. The descriptor is opened on the first call
    // and kept. Later rewrites of the image truncate the same file, so fd_ still refers to it.
    void list_volume(const std::string &words)
    {
        put_text(state_ + "/volumes", volume_ + " " + words + "\n");
        if (fd_ < 0)
            fd_ = open(volume_.c_str(), O_RDONLY);
    }
    // One byte is enough to make the whole 4 KiB block count as changed: block 3 is written at
    // byte 12295 and reported as {12288,4096}. The write needs its own descriptor because fd_ is
    // read-only.
    void change_block(int block)
    {
        int w = open(volume_.c_str(), O_WRONLY);
        const char byte = 'x';
        ASSERT_EQ(pwrite(w, &byte, 1, static_cast<off_t>(block) * 4096 + 7), 1);
        close(w);
    }
    // The stand-in takes the volume's words afresh.
    void forget_state()
    {
        std::string key = volume_;
        std::replace(key.begin(), key.end(), '/', '%');
        unlink((state_ + "/state." + key).c_str());
    }
    void control_device() { put_text(root_ + "/dev/qvrbbb-control", ""); }
    std::string calls() { return testutil::read_file(state_ + "/calls.log"); }
    // The resume blocks of the fetches in the calls log.
    std::string resumes()
    {
        // The value starts 7 characters on, after "resume=", and ends at the next space. Each one
        // gets a trailing comma, so fetches from 0 and then 80 give "0,80,".
        std::string out, log = calls();
        for (size_t p = log.find("resume="); p != std::string::npos; p = log.find("resume=", p + 1))
            out += log.substr(p + 7, log.find(' ', p) - p - 7) + ",";
        return out;
    }

    std::string root_, state_, volume_, saved_root_;
    int fd_ = -1;
};

// The rows accept 8.0.0 to 8.5.239 and refuse 7.9.9 and 8.6.0 upwards with -22. A missing control
// device is ENOENT instead, and the module file only decides which message is printed.
TEST_F(WriteTracker, VersionsAndMissingDriver)
{
    struct utsname os;
    ASSERT_EQ(uname(&os), 0);
    // The directory carries the running kernel's release, since the module is looked for under
    // that name below the test's root.
    const std::string module_dir = root_ + "/lib/modules/" + os.release + "/extra";
    const struct {
        const char *version;  // null: no control device
        bool module;
        int result;
        const char *text, *message;
    } rows[] = {
        {"8.5.239", false, 0, "8.5.239", ""},
        {"8.5.1", false, 0, "8.5.1", ""},
        {"8.0.0", false, 0, "8.0.0", ""},
        {"8.6.0", false, -22, "8.6.0", ""},
        {"9.0.0", false, -22, "9.0.0", ""},
        {"7.9.9", false, -22, "7.9.9", ""},
        {nullptr, true, ENOENT, "", "installed but not loaded"},
        {nullptr, false, ENOENT, "", "driver not installed on this host"},
    };
    for (const auto &row : rows) {
        testutil::remove_tree(root_ + "/lib");
        unlink((root_ + "/dev/qvrbbb-control").c_str());
        unlink((state_ + "/calls.log").c_str());
        if (row.version) {
            control_device();
            put_text(state_ + "/version", row.version);
        }
        if (row.module) {
            ASSERT_EQ(system(("mkdir -p '" + module_dir + "'").c_str()), 0);
            put_text(module_dir + "/qvrbbb.ko", "");
        }
        // The result of the check is remembered for the life of the process, so each row needs a
        // fresh child.
        const std::string got = in_child([&] {
            testing::internal::CaptureStderr();
            std::string text = "untouched";
            int rc = wt_check_driver_version(&text);
            const std::string err = testing::internal::GetCapturedStderr();
            // Without a device there is no version to compare, so text reports on the message
            // instead: empty when the expected words were printed, otherwise the whole stderr
            // output, which then shows up in the failed comparison.
            if (!row.version)
                text = err.find(row.message) != std::string::npos ? "" : "no message: " + err;
            // A second check asks the driver nothing.
            int again = wt_check_driver_version(nullptr);
            return std::to_string(rc) + " " + text + " " + std::to_string(again);
        });
        const std::string want = std::to_string(row.result) + " " + row.text + " " +
                                 std::to_string(row.result);
        EXPECT_EQ(got, want) << (row.version ? row.version : "no device");
        const std::string log = calls();
        // One log line for two checks proves that the second was answered from memory. Without a
        // device no request is made at all.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), row.version ? 1 : 0) << log;
    }
}

TEST_F(WriteTracker, VersionRequestFailureAndTextAccessor)
{
    control_device();
    // Request 2 fails with errno 5, which is EIO. The accessor then returns null, and a fetch
    // after it still reports the error.
    put_text(state_ + "/faults", "fail 2 5\n");
    EXPECT_EQ(in_child([] {
                  const char *t = wt_get_driver_version_text();
                  return std::to_string(wt_fetch_driver_version()) + (t ? t : "(none)");
              }),
              std::to_string(EIO) + "(none)");
    unlink((state_ + "/faults").c_str());
    // The accessor fetches the version itself when nothing has asked for it yet, and it keeps the
    // second line of the driver's text.
    EXPECT_EQ(in_child([] {
                  const char *t = wt_get_driver_version_text();
                  return std::string(t ? t : "(none)");
              }),
              "8.5.239\nwrite tracker stand-in");
}

TEST_F(WriteTracker, PerVolumeRequests)
{
    list_volume("time=1700000000 uuid=00112233445566778899aabbccddeeff");
    EXPECT_EQ(wt_is_tracking_available(fd_), 0);
    // The status is 0 or 1, but a failure comes back as a positive errno, as ENODEV does below.
    // Callers must compare with 1, or an error passes for tracking that is on.
    EXPECT_EQ(wt_get_tracking_status(fd_), 0);
    EXPECT_EQ(wt_start_tracking(fd_), 0);
    EXPECT_EQ(wt_get_tracking_status(fd_), 1);
    EXPECT_EQ(wt_get_last_backup_time(fd_), 1700000000);
    EXPECT_EQ(wt_set_last_backup_time(fd_, 1800000000u), 0);
    EXPECT_EQ(wt_get_last_backup_time(fd_), 1800000000);
    EXPECT_EQ(wt_switch_bitmap(fd_), 0);
    EXPECT_EQ(wt_clear_snapshot_bitmap(fd_), 0);
    // The 32 hex digits are regrouped as 8-4-4-4-12. A volume that is detached gives an empty
    // string.
    EXPECT_EQ(wt_get_volume_uuid(fd_), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(wt_stop_tracking(fd_), 0);
    EXPECT_EQ(wt_get_tracking_status(fd_), 0);
    EXPECT_NE(calls().find("5 " + volume_ + " start\n"), std::string::npos);
    EXPECT_NE(calls().find("9 " + volume_ + " set 1800000000\n"), std::string::npos);
    // The switch of a volume that is not tracked is refused by the driver.
    EXPECT_EQ(wt_switch_bitmap(fd_), EINVAL);

    // Time 0, a failing set-time, a detached volume.
    list_volume("tracking time=0");
    forget_state();
    EXPECT_EQ(wt_get_last_backup_time(fd_), 0);
    put_text(state_ + "/faults", "fail 9 5\n");
    EXPECT_EQ(wt_set_last_backup_time(fd_, 5), EIO);
    EXPECT_EQ(wt_get_last_backup_time(fd_), 0);
    unlink((state_ + "/faults").c_str());
    list_volume("detached");
    EXPECT_EQ(wt_is_tracking_available(fd_), -22);
    EXPECT_EQ(wt_get_tracking_status(fd_), ENODEV);
    EXPECT_EQ(wt_start_tracking(fd_), ENODEV);
    EXPECT_EQ(wt_get_volume_uuid(fd_), "");
    // Starts with an entry so that the empty list afterwards shows the call cleared it.
    ExtentList list = L({{1, 2}});
    EXPECT_EQ(wt_get_changed_extents(fd_, list), ENODEV);
    EXPECT_TRUE(list.empty());
}

TEST_F(WriteTracker, ChangedExtentsComeInBatchesOf64)
{
    // Resume points count 512-byte sectors, eight to a block, and each is the end of the last
    // extent received. Block 9 ends at sector 80, so the fetches start at 0 and 80. Fetching goes
    // on until a batch comes back empty, so even a single extent costs two requests.
    const struct {
        std::vector<int> blocks;  // 4 KiB blocks written after tracking starts
        size_t count;
        const char *first, *resumes;
    } rows[] = {
        {{}, 0, "", "0,"},
        {{256}, 1, "{1048576,4096}", "0,2056,"},
        {{3, 4, 5, 9}, 2, "{12288,12288}{36864,4096}", "0,80,"},
        {[] {
             // Every second block keeps neighbours from merging, which gives 130 extents in
             // batches of 64, 64 and 2. The batches end with blocks 126, 254 and 258, hence the
             // resume points 1016, 2040 and 2072.
             std::vector<int> v;
             for (int i = 0; i < 130; ++i)
                 v.push_back(2 * i);
             return v;
         }(),
         130, "{0,4096}{8192,4096}", "0,1016,2040,2072,"},
    };
    for (const auto &row : rows) {
        // The image is rewritten before tracking starts, so the zeros do not count as changes.
        write_volume(260);
        unlink((state_ + "/calls.log").c_str());
        list_volume("");
        ASSERT_EQ(wt_start_tracking(fd_), 0);
        for (int b : row.blocks)
            change_block(b);
        // The changes are read from the period that the switch closes, so it has to come after the
        // writes and before the fetch.
        ASSERT_EQ(wt_switch_bitmap(fd_), 0);
        // Drops the start and switch requests so that the log holds this fetch alone.
        unlink((state_ + "/calls.log").c_str());
        ExtentList list;
        EXPECT_EQ(wt_get_changed_extents(fd_, list), 0);
        EXPECT_EQ(list.size(), row.count);
        ExtentList head(list.begin(), list.begin() + std::min<size_t>(list.size(), 2));
        EXPECT_EQ(text_of(head), row.first);
        EXPECT_EQ(resumes(), row.resumes);
        // Tracking has to be off before the next row rewrites the image.
        ASSERT_EQ(wt_stop_tracking(fd_), 0);
    }
}

TEST_F(WriteTracker, FailedFetchLeavesNoPartialList)
{
    list_volume("");
    ASSERT_EQ(wt_start_tracking(fd_), 0);
    // More than one batch is needed here: the first 64 extents have already arrived when the
    // second request fails.
    for (int i = 0; i < 130; ++i)
        change_block(2 * i);
    ASSERT_EQ(wt_switch_bitmap(fd_), 0);
    // A reply that claims 65 records exceeds the batch of 64 and is refused as a protocol error.
    const struct {
        const char *faults;
        int result;
    } rows[] = {
        {"fail 10 5 1\n", EIO},  // the second batch fails
        {"records 65\n", EPROTO},
    };
    for (const auto &row : rows) {
        put_text(state_ + "/faults", row.faults);
        unlink((state_ + "/calls.log").c_str());
        ExtentList list = L({{0, 512}});
        EXPECT_EQ(wt_get_changed_extents(fd_, list), row.result) << row.faults;
        EXPECT_TRUE(list.empty()) << row.faults;
    }
}

TEST(WriteTrackerNames, SnapshotName)
{
    // The prefix has no separator of its own: the underscore after it comes from the leading
    // slash, so a name without one is joined directly.
    EXPECT_EQ(wt_make_snapshot_name("/dev/vg0/lv0"), "BBB_snapshot_dev_vg0_lv0");
    EXPECT_EQ(wt_make_snapshot_name("lv0"), "BBB_snapshotlv0");
}

TEST(WtfsExceptions, Messages)
{
    // Each row stores its exception as the base type, which slices off the subclass. The text
    // therefore matches only if the constructor composes it and the base holds it. An error of 0
    // leaves out the "Error:" part.
    const struct {
        WTFSException e;
        const char *text;
    } rows[] = {
        {WTFSException("plain"), "plain"},
        {WTFSInvalidPathException("/p", "", 2), "Error accessing [/p] Error:2"},
        {WTFSInvalidPathException("/p", "", 0), "Error accessing [/p]"},
        {WTFSInvalidPathException("/p", " bad", 5), "Path [/p] bad Error:5"},
        {WTFSInvalidPathException("/mnt/x", "Its not a mount-point/block-device", -22),
         "Path [/mnt/x]Its not a mount-point/block-device Error:-22"},
        {WTFSInvalidPathException("/p", "d", 0), "Path [/p]d"},
        {WTFSMountException("/dev/a", "/m", 3), "Unable to mount volume /dev/ato path /m Error:3"},
        {WTFSMountException("/dev/a", "", 3), "Unable to mount volume /dev/a Error:3"},
        {WTFSMountException("/dev/a", "/m", 0), "Unable to mount volume /dev/ato path /m"},
        {WTFSMountException("/dev/a", "", 0), "Unable to mount volume /dev/a"},
        {WTFSUnmountException("/m", 0), "Unable to unmount path /m"},
        {WTFSUnmountException("/m", 16), "Unable to unmount path /m.Error:16"},
        {WTFSUnsupportedFileSystemException("/dev/b"), "Unsupported file system on volume /dev/b"},
    };
    for (const auto &row : rows)
        EXPECT_STREQ(row.e.what(), row.text);
    // The subclasses are caught as the base, with their message.
    try {
        throw WTFSMountException("/dev/a", "", 1);
    } catch (const WTFSException &e) {
        EXPECT_STREQ(e.what(), "Unable to mount volume /dev/a Error:1");
    }
    EXPECT_EQ(WtfsFormat("%1% and %2%", {"a", "b"}), "a and b");
    // A placeholder without a value yields an empty string, not a half-filled text.
    EXPECT_EQ(WtfsFormat("%1% and %2%", {"a"}), "");
}

}  // namespace
