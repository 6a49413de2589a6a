// What the hole-finder tests share: a 10 MiB file with a hole from 1 MiB to
// 9 MiB and the steps of the finder over it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "testutil/testfiles.h"

namespace sparsetest {

inline std::string sh(const std::string &cmd)
{
    return testutil::run_output(cmd);
}
constexpr uint64_t MiB = 1 << 20;

// A 10 MiB file: data, a hole from 1 MiB to 9 MiB, data.
inline int make_holey(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    // The far end first: space reserved past the end of the file never
    // covers the hole.
    std::string d(MiB, 'd');
    if (pwrite(fd, d.data(), d.size(), 9 * MiB) != static_cast<ssize_t>(d.size()) ||
        pwrite(fd, d.data(), d.size(), 0) != static_cast<ssize_t>(d.size()))
        return -1;
    fsync(fd);
    return fd;
}

struct Step {
    uint64_t offset;
    size_t read;
    uint64_t moved_to;
    size_t read_after;
};
// The cases of a 10 MiB file with a hole from 1 MiB to 9 MiB.
inline const Step Steps[] = {
    {MiB, 2 * MiB, 9 * MiB, MiB},
    {0, 65536, 0, 65536},
    {0, 2 * MiB, 0, MiB},
};

inline void run_steps(int fd, const char *source)
{
    for (const Step &s : Steps) {
        SCOPED_TRACE(std::string(source) + " at " + std::to_string(s.offset));
        fhandle_t f;
        fhandle_init(&f, fd);
        f.offset = s.offset;
        ASSERT_EQ(lseek(fd, static_cast<off_t>(s.offset), SEEK_SET), static_cast<off_t>(s.offset));
        size_t len = s.read;
        std::vector<unsigned char> scratch(4096);
        EXPECT_EQ(file_skip_holes(&f, scratch.data(), scratch.size(), &len), 1);
        EXPECT_EQ(f.offset, s.moved_to);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(s.moved_to));
        EXPECT_EQ(len, s.read_after);
        fhandle_end(&f);
    }
}

}  // namespace sparsetest
