// A whole volume image as the block save makes it: an ext4 file volume made
// by mke2fs from a tree, its used extents from dumpe2fs, wrapped as a GPT
// disk in a dynamic VHDX and pumped into a file; then qemu-img, sgdisk,
// e2fsck and debugfs read it back.
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

std::string image_sh(const std::string &command, int &status)
{
    return testutil::run_output(command + " 2>&1", &status);
}

// Used byte extents of an ext file system: everything but dumpe2fs's free
// block ranges.
ExtentList used_extents(const std::string &volume)
{
    int status = -1;
    // Drops stderr, unlike image_sh, so that just the report itself is parsed.
    std::string text = testutil::run_output("/usr/sbin/dumpe2fs " + volume + " 2>/dev/null",
                                            &status);
    int64_t block_size = 0, blocks = 0;
    std::vector<std::pair<int64_t, int64_t>> free_ranges;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests whether the line starts with the label; 11 and 12 are the
        // label lengths, and stoll skips the spaces after them.
        if (line.rfind("Block size:", 0) == 0)
            block_size = std::stoll(line.substr(11));
        else if (line.rfind("Block count:", 0) == 0)
            blocks = std::stoll(line.substr(12));
        // The two leading spaces pick the line of a block group and not the file system's total,
        // which starts its line with the same words. The label is 15 characters long.
        size_t at = line.find("  Free blocks: ");
        if (at == std::string::npos)
            continue;
        std::istringstream list(line.substr(at + 15));
        for (std::string item; std::getline(list, item, ',');) {
            // An item without a digit would make stoll throw, so it is passed over.
            if (item.find_first_of("0123456789") == std::string::npos)
                continue;
            size_t dash = item.find('-');
            // An item is a range such as 100-199 or a single block such as 300. stoll stops at the
            // dash, so a is the first block either way, and b is the last one, inclusive.
            int64_t a = std::stoll(item);
            int64_t b = dash == std::string::npos ? a : std::stoll(item.substr(dash + 1));
            free_ranges.push_back({a, b});
        }
    }
    // Collects the gaps between the free ranges, which must be in ascending order. With 16,384
    // blocks of 4096 bytes and 100-199 and 300 free, the used blocks are 0-99, 200-299 and
    // 301-16383, giving {0,409600}, {819200,409600} and {1232896,65875968}. Free ranges that touch
    // leave no empty extent between them.
    ExtentList used;
    int64_t next = 0;
    for (auto [a, b] : free_ranges) {
        if (a > next)
            used.push_back(StreamExtent{next * block_size, (a - next) * block_size, 0, 0});
        next = b + 1;
    }
    if (next < blocks)
        used.push_back(StreamExtent{next * block_size, (blocks - next) * block_size, 0, 0});
    return used;
}

TEST(BlockVolumeImage, Ext4VolumeThroughGptAndVhdx)
{
    for (const char *tool : {"/usr/sbin/mke2fs", "/usr/sbin/dumpe2fs", "/usr/sbin/e2fsck",
                             "/usr/sbin/debugfs", "/usr/bin/qemu-img", "/usr/sbin/sgdisk"})
        if (!have(tool))
            GTEST_SKIP() << "no " << tool;
    std::string dir = testutil::make_temp_dir("blkext4");
    int status = -1;
    // A populated tree: files of several sizes in nested directories.
    mkdir((dir + "/tree").c_str(), 0755);
    mkdir((dir + "/tree/a").c_str(), 0755);
    mkdir((dir + "/tree/a/b").c_str(), 0755);
    // File i has 2^(i+6) + i bytes, from 64 for the first to 131,083 for the last, so most sizes
    // are not a multiple of the block size. The pattern's stride changes with i, so a mix-up of
    // files would show in the diff.
    for (int i = 0; i < 12; ++i) {
        std::string path = dir + "/tree/" +
                           (i % 3 == 0   ? ""
                            : i % 3 == 1 ? "a/"
                                         : "a/b/") +
                           "f" + std::to_string(i);
        std::string body;
        for (int64_t k = 0; k < (int64_t{1} << (i + 6)) + i; ++k)
            body.push_back(static_cast<char>(pattern_byte(k * (i + 1))));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before mke2fs reads the tree.
        std::ofstream(path, std::ios::binary) << body;
    }
    const int64_t size = 64ll << 20;
    // The -d option fills the file system from the tree without mounting it, and -F accepts a
    // regular file in place of a device.
    std::string out = image_sh("/usr/sbin/mke2fs -q -F -t ext4 -b 4096 -d " + dir + "/tree " + dir +
                                   "/vol " + std::to_string(size / 1024) + "k",
                               status);
    ASSERT_EQ(status, 0) << out;
    ExtentList used = used_extents(dir + "/vol");
    ASSERT_FALSE(used.empty());
    // Some blocks must be free, or the image would not show that unused space is left out.
    ASSERT_LT(TotalExtentLength(used), size);

    // The descriptor stays open until the pump is done, because the volume is read while the image
    // is being written.
    int fd = open((dir + "/vol").c_str(), O_RDONLY);
    VolumeStream volume(fd, false, 524288, 512);
    volume.SetLength(size);
    std::unique_ptr<SparseWrapperStream> source(CreateSparseWrapperStream(&volume, used));
    uint64_t d = GetGptDiskSize(static_cast<uint64_t>(size), 512);
    uint64_t s = (d + 4194303) / 4194304 * 4194304;
    GptVolumeBuilder gpt(s,
                         DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(
                                                            static_cast<int64_t>(s)),
                                                        static_cast<int64_t>(s)),
                         d);
    gpt.SetSource(source.get());
    std::unique_ptr<BuiltStream> disk(gpt.Build());
    VhdxImageBuilder images;
    images.SetSource(disk.get());
    ImageAttributes attrs;
    std::unique_ptr<DiskImageFilePlan> plan(images.CreateImagePlan(L"", attrs));
    std::unique_ptr<BuiltStream> image(plan->builder->Build());
    QjStream file;
    ASSERT_TRUE(file.Open((dir + "/img.vhdx").c_str(), O_RDWR | O_CREAT, 0600));
    StreamPump pump(image.get(), &file, 524288, false);
    pump.Run();
    // Closed before qemu-img and the other tools open the image by its path.
    file.Close();
    close(fd);
    images.PublishAttributes(false, attrs);
    EXPECT_EQ(attrs.Get("BBB_VHDX_BAT_OFFSET"), "2097152");
    EXPECT_EQ(attrs.Get("BBB_VHDX_BAT_LENGTH"), "1048576");
    // The pump's count covers the image's full length, not just its payload.
    EXPECT_EQ(pump.BytesWritten(), image->GetLength());

    out = image_sh("qemu-img check -f vhdx " + dir + "/img.vhdx", status);
    EXPECT_EQ(status, 0) << out;
    out = image_sh("qemu-img convert -f vhdx -O raw " + dir + "/img.vhdx " + dir + "/raw", status);
    ASSERT_EQ(status, 0) << out;
    struct stat st {};
    ASSERT_EQ(stat((dir + "/raw").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), s);
    out = image_sh("/usr/sbin/sgdisk -v " + dir + "/raw", status);
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
    // The partition is the volume, byte for byte (its free blocks are zeros).
    out = image_sh("cmp -i 2097152:0 -n " + std::to_string(size) + " " + dir + "/raw " + dir +
                       "/vol",
                   status);
    EXPECT_EQ(status, 0) << out;
    out = image_sh("dd if=" + dir + "/raw of=" + dir +
                       "/part bs=2M skip=1 count=" + std::to_string(size >> 21) + " status=none",
                   status);
    ASSERT_EQ(status, 0) << out;
    out = image_sh("/usr/sbin/e2fsck -fn " + dir + "/part", status);
    EXPECT_EQ(status, 0) << out;
    // rdump needs an existing target directory, so it is made first. The dump is read from the
    // partition cut out of the raw disk, not from the original volume.
    out = image_sh("mkdir " + dir + "/dump && /usr/sbin/debugfs -R 'rdump / " + dir + "/dump' " +
                       dir + "/part",
                   status);
    ASSERT_EQ(status, 0) << out;
    // The files dumped from the image are the source tree's.
    out = image_sh("diff -r --exclude=lost+found " + dir + "/tree " + dir + "/dump", status);
    // diff returns 0 when names and contents agree. lost+found is left out because mke2fs creates
    // it and the source tree has none.
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
