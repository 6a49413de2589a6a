// Sparse files through a save and a recover: the recovered file has the
// saved size and no more allocated blocks than the original (the file
// system's own count, st_blocks), for a file of holes only and one of a few
// data blocks among holes, ending in a hole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "testutil/asm_mods_fixture.h"

namespace {

using modtest::sh;

struct Holes : modtest::InstalledTree {};

TEST_F(Holes, ARecoveredFileAllocatesWhatTheOriginalDoes)
{
    struct Row {
        const char *name;
        off_t size;
        std::vector<off_t> data;  // offsets of 4 KiB blocks of data
    } rows[] = {
        {"all-hole", off_t{4} << 30, {}},
        {"mostly-hole",
         off_t{96} << 20,
         {off_t{1} << 20, (off_t{40} << 20) + 8192, off_t{90} << 20}},
    };
    for (const Row &row : rows) {
        const int fd = open((root + "/" + row.name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block = modtest::noise(4096, 7);
        for (off_t at : row.data)
            ASSERT_EQ(pwrite(fd, block.data(), block.size(), at), 4096);
        ASSERT_EQ(ftruncate(fd, row.size), 0);
        close(fd);
    }
    ASSERT_EQ(save(root), ASM_OK) << said;
    ASSERT_EQ(recover(), ASM_OK) << said;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        struct stat was {
        }, got{};
        ASSERT_EQ(stat((root + "/" + row.name).c_str(), &was), 0);
        ASSERT_EQ(stat((target + "/" + row.name).c_str(), &got), 0);
        EXPECT_EQ(got.st_size, row.size);
        EXPECT_EQ(got.st_blocks, was.st_blocks);
        if (!row.data.empty()) {
            EXPECT_EQ(sh("cmp '" + root + "/" + row.name + "' '" + target + "/" + row.name +
                         "' && echo same"),
                      "same\n");
        }
    }
}

}  // namespace
