// One round trip of the file-system wrapper on a device: a 3 MiB vector
// write checked in the device's own directory (disk), stat, seeks from the
// end, a vector read, a directory listing, rename, disk usage and removal of
// the tree base, which must not exist before.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "qvr/lib/fsys/fsys.h"

inline std::vector<char> pattern(size_t n, uint32_t seed)
{
    std::vector<char> data(n);
    uint32_t x = seed;
    for (char &c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void fsys_round_trip(const fsys_t *h, const std::string &base, const std::string &disk)
{
    const size_t mib = 1 << 20;
    const std::vector<char> data = pattern(3 * mib, 2463534242u);
    const std::string f = base + "/f", g = base + "/g";
    ASSERT_EQ(fsys_mkdirpath(h, base.c_str(), 0755), nullptr);

    int32_t fd = -1;
    ASSERT_EQ(fsys_open(h, f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &fd), nullptr);
    const struct iovec out[3] = {{const_cast<char *>(data.data()), mib},
                                 {const_cast<char *>(data.data()) + mib, mib},
                                 {const_cast<char *>(data.data()) + 2 * mib, mib}};
    EXPECT_EQ(fsys_writev(h, fd, out, 3, 0), static_cast<int64_t>(3 * mib));
    EXPECT_EQ(fsys_fsync(h, fd), nullptr);
    EXPECT_EQ(fsys_close(h, fd), nullptr);
    EXPECT_EQ(slurp(disk + "/f"), std::string(data.begin(), data.end()));

    qj_stat_t st{};
    ASSERT_EQ(fsys_stat(h, f.c_str(), &st), nullptr);
    EXPECT_EQ(static_cast<size_t>(st.st_size), 3 * mib);

    ASSERT_EQ(fsys_open(h, f.c_str(), O_RDONLY, 0, 0, &fd), nullptr);
    EXPECT_EQ(fsys_lseek(h, 0, fd, -100, SEEK_END), static_cast<int64_t>(3 * mib - 100));
    EXPECT_EQ(fsys_lseek(h, 0, fd, 0, SEEK_SET), 0);
    std::vector<char> back(3 * mib);
    const struct iovec in[2] = {{back.data(), mib}, {back.data() + mib, 2 * mib}};
    int64_t got = 0;
    EXPECT_EQ(fsys_readv(h, fd, in, 2, 0, 0, &got), nullptr);
    EXPECT_EQ(got, static_cast<int64_t>(3 * mib));
    EXPECT_TRUE(back == data);
    EXPECT_EQ(fsys_close(h, fd), nullptr);

    int64_t dir = 0;
    ASSERT_EQ(fsys_opendir(h, base.c_str(), &dir), nullptr);
    std::set<std::string> names;
    qj_dirent entry{};
    int end = 0;
    errinfo *err = nullptr;
    while (fsys_readdir(h, dir, &entry, &end, &err))
        names.insert(entry.d_name);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(fsys_closedir(h, dir), nullptr);
    names.erase(".");
    names.erase("..");
    EXPECT_EQ(names, std::set<std::string>{"f"});

    int moved = 0;
    ASSERT_EQ(fsys_rename(h, f.c_str(), g.c_str(), &moved), nullptr);
    EXPECT_NE(fsys_stat(h, f.c_str(), &st), nullptr);
    EXPECT_EQ(access((disk + "/g").c_str(), F_OK), 0);
    uint64_t total = 0;
    EXPECT_EQ(fsys_diskusage(h, base.c_str(), 0, &total), 0);
    EXPECT_EQ(total, 3 * mib);

    EXPECT_EQ(fsys_remove_path(h, base.c_str()), nullptr);
    EXPECT_NE(fsys_stat(h, base.c_str(), &st), nullptr);
    EXPECT_NE(access(disk.c_str(), F_OK), 0);
}
