// Writing an image back onto a target volume (a file standing for the
// device, mounted in a test mount table): the merged chain lands on the
// target's used blocks and nothing else; the target is found by mount point
// (trailing slash cut) or device, exactly; a bind entry and an unmounted
// target are refused untouched; a target one byte short is refused while
// still mounted; xfs remounts with nouuid; a broken member's payload leaves
// the target unmounted and the run failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "mysql/restore/image_volume_restore.h"
#include "mysql/restore/tests/image_test_util.h"
#include "mysql/restore/vhdx_chain.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "testutil/testfiles.h"

namespace {

using imagetest::kMiB;
using imagetest::L;
using imagetest::VectorStream;

// A target of 16 MiB, that is 8 blocks of 2 MiB, filled with 0xEE so that a write to a block
// outside the chain shows. SetUp builds a two-member chain over it; before_ and after_ hold the
// volume as the full image and the incremental saw it.
class ImageRestore : public ::testing::Test {
protected:
    static constexpr int64_t kVolume = 16 * kMiB;
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("imgrestore");
        root_ = std::make_unique<imagetest::SysRoot>(dir_);
        device_ = dir_ + "/vol.img";
        imagetest::write_bytes(device_, std::vector<uint8_t>(kVolume, 0xEE));
        mount_ = dir_ + "/mnt";
        // The proc line comes first, so the lookup has to go past an entry that does not match.
        root_->mtab("proc /proc proc rw 0 0\n" + device_ + " " + mount_ + " ext4 rw 0 0\n");
        // Full: blocks 0-2 and 5; the incremental changes sectors of block 1
        // and a block (6) the full image lacks.
        images_.clear();
        before_.assign(kVolume, 0);
        // 5 MiB from the start fills blocks 0 and 1 and half of block 2; 1 MiB at 10 MiB fills
        // half of block 5. The unpainted halves stay zero in before_.
        imagetest::paint(before_, L({{0, 5 * kMiB}, {10 * kMiB, kMiB}}), 3);
        after_ = before_;
        // 3 MiB lies in block 1, which the full image has. 12 MiB + 1024 lies in block 6, so that
        // block exists in the incremental alone.
        const ExtentList changed = L({{3 * kMiB, 4096}, {12 * kMiB + 1024, 2048}});
        imagetest::paint(after_, changed, 0x55);
        images_.push_back(imagetest::make_image(before_, L({{0, 5 * kMiB}, {10 * kMiB, kMiB}})));
        // The GUID of the full image is handed to the incremental as its parent, so the full one
        // must be made first and stay at index 0.
        images_.push_back(imagetest::make_image(after_, changed, imagetest::guid_of(images_[0])));
    }
    void TearDown() override
    {
        // The mount table and command setup in root_ lives inside dir_, so it is let go before the
        // directory is removed.
        root_.reset();
        testutil::remove_tree(dir_);
    }
    // Runs one restore of the current images and keeps what it wrote to stderr in err_. The
    // streams are new for each call, so reading starts over; streams owns them and members just
    // borrows the pointers. Target and name are writable local copies, because the options take
    // plain char pointers.
    int restore(const std::string &target, const attr *attrs = nullptr, int64_t length = kVolume)
    {
        std::vector<std::unique_ptr<VectorStream>> streams;
        std::vector<Stream *> members;
        for (const auto &image : images_) {
            streams.push_back(std::make_unique<VectorStream>(image));
            members.push_back(streams.back().get());
        }
        std::string t = target;
        char name[] = "/vol";
        bbb_options opts{};
        opts.target = t.data();
        opts.saveset_name = name;
        opts.backup_volume_length = length;
        testing::internal::CaptureStderr();
        const int ok = bbb_restore_chain_to_target(members, &opts, attrs);
        err_ = testing::internal::GetCapturedStderr();
        return ok;
    }
    std::vector<uint8_t> device() const { return imagetest::read_bytes(device_); }
    bool untouched() const { return device() == std::vector<uint8_t>(kVolume, 0xEE); }

    std::string dir_, device_, mount_, err_;
    std::unique_ptr<imagetest::SysRoot> root_;
    std::vector<uint8_t> before_, after_;
    std::vector<std::vector<uint8_t>> images_;
};

TEST_F(ImageRestore, ChainLandsOnTheUsedBlocksOnly)
{
    // The target is given with a trailing slash, yet the umount and mount calls checked below
    // carry the path without it.
    ASSERT_EQ(restore(mount_ + "/"), 1) << err_;
    const std::vector<uint8_t> got = device();
    ASSERT_EQ(got.size(), static_cast<size_t>(kVolume));
    for (int64_t b = 0; b < kVolume / (2 * kMiB); ++b) {
        SCOPED_TRACE(b);
        // A block counts as a whole even when half painted. Block 5 holds 1 MiB of data and 1 MiB
        // of zeros, and the zeros must replace the 0xEE as well.
        const bool present = b <= 2 || b == 5 || b == 6;
        const uint8_t *at = got.data() + b * 2 * kMiB;
        if (present)
            EXPECT_EQ(0, std::memcmp(at, after_.data() + b * 2 * kMiB, 2 * kMiB));
        else
            EXPECT_EQ(std::vector<uint8_t>(at, at + 2 * kMiB),
                      std::vector<uint8_t>(2 * kMiB, 0xEE));
    }
    EXPECT_EQ(root_->calls(), "umount " + mount_ + "\nmount " + device_ + " " + mount_ + "\n");
    EXPECT_NE(err_.find("Mounting of device " + device_ + " is successful on " + mount_),
              std::string::npos)
        << err_;
}

TEST_F(ImageRestore, TargetIsFoundExactlyOrRefusedUntouched)
{
    struct {
        const char *name;
        std::string mtab;
        std::string target;
        int result;
        const char *message;
    } rows[] = {
        {"device name", device_ + " " + mount_ + " xfs rw 0 0\n", device_, 1, "Mounting of"},
        {"other letter case", device_ + " " + mount_ + " ext4 rw 0 0\n", dir_ + "/MNT", 0,
         "is not a valid destination"},
        {"bind entry", device_ + " " + mount_ + " ext4 rw,bind 0 0\n", mount_, 0,
         "is not a valid destination"},
        {"not mounted", "", mount_, 0, "is not a valid destination"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one device file and one call record, so both are reset before each;
        // otherwise the successful first row would spoil the untouched check of the later ones.
        imagetest::write_bytes(device_, std::vector<uint8_t>(kVolume, 0xEE));
        root_->clear();
        root_->mtab(row.mtab);
        EXPECT_EQ(restore(row.target), row.result) << err_;
        EXPECT_NE(err_.find(row.message), std::string::npos) << err_;
        if (row.result == 0) {
            EXPECT_TRUE(untouched());
            EXPECT_EQ(root_->calls(), "");
        }
    }
}

TEST_F(ImageRestore, OneByteShortIsRefusedWhileStillMounted)
{
    // Asks for 16777217 bytes on a target of 16777216. The empty call list shows that the size is
    // compared before the unmount.
    EXPECT_EQ(restore(mount_, nullptr, kVolume + 1), 0);
    EXPECT_NE(err_.find("Target volume size is lesser than source volume."), std::string::npos)
        << err_;
    EXPECT_EQ(root_->calls(), "");
    EXPECT_TRUE(untouched());
}

TEST_F(ImageRestore, AChainWithoutMembersIsRefusedUntouched)
{
    images_.clear();
    EXPECT_EQ(restore(mount_), 0);
    EXPECT_NE(err_.find("the chain has no member"), std::string::npos) << err_;
    EXPECT_EQ(root_->calls(), "");
    EXPECT_TRUE(untouched());
    // Through the handles' entry point: no handle, or no device, fails the run.
    bbb_options opts{};
    const fsys_t device{};
    const int fd = -1;
    // The first call has a device but no handles, the second a count of 1 but no device; either
    // one gives 0.
    EXPECT_EQ(do_bbb_ssc(nullptr, 0, &opts, &device), 0);
    EXPECT_EQ(do_bbb_ssc(&fd, 1, &opts, nullptr), 0);
}

TEST_F(ImageRestore, XfsRemountsWithNouuid)
{
    attr *attrs = nullptr;
    // The mount table from SetUp still says ext4, so nouuid comes from the save set's attribute,
    // and its upper-case value is accepted.
    attrlist_set(&attrs, "*BBB_FS_TYPE", "XFS");
    EXPECT_EQ(restore(mount_, attrs), 1) << err_;
    attrlist_free(attrs);
    EXPECT_EQ(root_->calls(),
              "umount " + mount_ + "\nmount -o nouuid " + device_ + " " + mount_ + "\n");
}

TEST_F(ImageRestore, FailuresAfterTheUnmountLeaveItUnmountedAndFail)
{
    struct {
        const char *name;
        std::string file;  // a rule file of the stand-ins
        bool break_payload;
        const char *message;
    } rows[] = {
        {"umount fails", "umount_status", false, "Unmount failed:"},
        {"still mounted after umount", "umount_keeps", false, "still mounted after the unmount"},
        {"payload entry past the end", "", true, "Unable to do the Destructive recover"},
        {"remount fails", "mount_status", false, "Error occurred while remounting the target."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The first row uses the fixture as gtest set it up. Later rows rebuild it, because a rule
        // file or the damaged image of the row before would carry over.
        if (&row != rows) {
            TearDown();
            SetUp();
        }
        if (!row.file.empty())
            root_->put(row.file, "1\n");
        if (row.break_payload) {
            // The incremental's payload entry of block 6 points 1 TiB in.
            uint64_t entry = 0;
            // The incremental's table starts at 2 MiB with 8 bytes for each block, so the entry of
            // block 6 is at 2097152 + 48 = 2097200.
            std::memcpy(&entry, images_[1].data() + 2 * kMiB + 8 * 6, 8);
            // A zero entry would mean the block is absent, and changing it would not test a
            // damaged payload.
            ASSERT_NE(entry, 0u);
            // The low three bits hold the block's state and are kept, so the block still counts as
            // present while its offset becomes 2^40.
            entry = (uint64_t{1} << 40) | (entry & 7);
            std::memcpy(images_[1].data() + 2 * kMiB + 8 * 6, &entry, 8);
        }
        EXPECT_EQ(restore(mount_), 0);
        EXPECT_NE(err_.find(row.message), std::string::npos) << err_;
        // Unmounted first (a payload the reader already refuses never gets
        // that far), and mounted again only after a complete write.
        if (!row.break_payload) {
            // rfind with position 0 matches at the very start, so the umount has to be the first
            // call.
            EXPECT_EQ(root_->calls().rfind("umount " + mount_ + "\n", 0), 0u) << root_->calls();
        }
        if (row.file != "mount_status") {
            // Searching for the device keeps the umount line from matching, since that line also
            // contains "mount " but is followed by the mount point.
            EXPECT_EQ(root_->calls().find("mount " + device_), std::string::npos);
        }
    }
}

TEST(ImageTarget, UsedBlocksFromTheBat)
{
    // Room for 16 entries of 8 bytes. Those left at zero are blocks without data.
    std::vector<uint8_t> bat(8 * 16, 0);
    // Builds an entry from an offset in MiB, placed from bit 20 up, and state 6 for a fully
    // present block: set(0, 10) stores 10485760 + 6 = 10485766.
    auto set = [&](int index, uint64_t mib) {
        Utilities::WriteUInt64LE((mib << 20) | 6, bat.data(), 8 * index);
    };
    set(0, 10);
    set(2, 12);
    set(3, 14);
    // 10 MiB + 512: whole blocks 0, 2, 3 (of 0-4) and the tail whatever the BAT says.
    ExtentList extents;
    // 10 MiB + 512 is five whole blocks and 512 bytes. Blocks 1 and 4 have zero entries and drop
    // out, 2 and 3 stay two extents although they touch, and the tail starts at 5 * 2097152 =
    // 10485760 although entry 5 is zero.
    ASSERT_EQ(getVolumeUsedBlocksFromBat(bat.data(), bat.size(), 0, 10 * kMiB + 512, extents), 1);
    std::string text;
    for (const StreamExtent &e : extents)
        text += "{" + std::to_string(e.start) + "," + std::to_string(e.length) + "}";
    EXPECT_EQ(text, "{0,2097152}{4194304,2097152}{6291456,2097152}{10485760,512}");
    ExtentList none;
    // Without a table the result is 0, the failed value.
    EXPECT_EQ(getVolumeUsedBlocksFromBat(nullptr, 0, 0, kMiB, none), 0);
}

}  // namespace
