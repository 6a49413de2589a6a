// Names longer than PATH_MAX: status, directory change, link target and
// directive file reached below the parent, against what lookups of one
// component at a time (openat, fstatat) find.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qvr/lib/asm/walk/asm_longname.h"
#include "testutil/asm_fixture.h"

namespace {

// A chain of directories with 200-byte names from tmp, its name well past
// PATH_MAX, with a file, a link to it and a directory at the bottom, and a
// link in the middle of the chain that names the next directory.
struct DeepTree {
    asmtest::TempDir tmp;
    std::string deep = tmp.path;
    std::string via_link = tmp.path;
    struct stat file {
    }, dir{};

    DeepTree()
    {
        int fd = open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < 45; ++i) {
            const std::string name = std::to_string(100 + i) + std::string(197, 'd');
            EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
            if (i == 15) {
                EXPECT_EQ(symlinkat(name.c_str(), fd, "alias"), 0);
            }
            deep += "/" + name;
            via_link += "/" + (i == 15 ? std::string("alias") : name);
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        const int f = openat(fd, "file", O_WRONLY | O_CREAT, 0640);
        EXPECT_EQ(write(f, "deep\n", 5), 5);
        close(f);
        EXPECT_EQ(symlinkat("file", fd, "link"), 0);
        EXPECT_EQ(symlinkat(std::string(300, 't').c_str(), fd, "longlink"), 0);
        EXPECT_EQ(mkdirat(fd, "below", 0700), 0);
        EXPECT_EQ(fstatat(fd, "file", &file, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(fstatat(fd, "below", &dir, AT_SYMLINK_NOFOLLOW), 0);
        close(fd);
    }
};

TEST(LongName, EveryCallReachesNamesPastPathMax)
{
    DeepTree t;
    ASSERT_GT(t.deep.size(), 2u * PATH_MAX);
    statattr st{};
    // The kernel refuses the whole name; the walker does not.
    ASSERT_NE(asm_lstat((t.deep + "/file").c_str(), &st), 0);
    ASSERT_EQ(errno, ENAMETOOLONG);
    ASSERT_EQ(asm_long_lstat((t.deep + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, t.file.st_ino);
    EXPECT_EQ(st.qj_ino, t.file.st_ino);
    EXPECT_EQ(st.qj_size, 5);
    EXPECT_EQ(st.st_mode, t.file.st_mode);
    // The last component is never followed; one in the middle is, as by a lookup.
    ASSERT_EQ(asm_long_lstat((t.deep + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(asm_long_lstat((t.via_link + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, t.file.st_ino);
    // A directory named with its trailing separator is that directory.
    ASSERT_EQ(asm_long_lstat((t.deep + "/below/").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, t.dir.st_ino);

    // A short target read after a long one is the short one alone.
    char target[512] = "unchanged";
    EXPECT_EQ(asm_long_readlink((t.deep + "/longlink").c_str(), target, sizeof target), 300);
    EXPECT_EQ(std::string(target), std::string(300, 't'));
    EXPECT_EQ(asm_long_readlink((t.deep + "/link").c_str(), target, sizeof target), 4);
    EXPECT_STREQ(target, "file");

    FILE *f = asm_long_fopen((t.deep + "/file").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "deep\n");
    std::fclose(f);

    const int was = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(asm_long_chdir((t.deep + "/below").c_str()), 0);
    struct stat here {};
    EXPECT_EQ(stat(".", &here), 0);
    EXPECT_EQ(here.st_ino, t.dir.st_ino);
    EXPECT_EQ(fchdir(was), 0);
    close(was);
}

// Failures are the lookup's own: what is missing is ENOENT, a file in the
// middle ENOTDIR, and a plain name the plain call's answer.
TEST(LongName, FailuresSayWhatTheLookupFound)
{
    DeepTree t;
    const struct {
        std::string path;
        int err;
    } rows[] = {
        {t.deep + "/missing", ENOENT},
        {t.deep + "/nothere/file", ENOENT},
        {t.deep + "/file/inside", ENOTDIR},
        {t.tmp.path + "/nothing", ENOENT},
    };
    for (const auto &row : rows) {
        statattr st{};
        errno = 0;
        EXPECT_EQ(asm_long_lstat(row.path.c_str(), &st), -1)
            << row.path.substr(row.path.size() - 12);
        EXPECT_EQ(errno, row.err) << row.path.substr(row.path.size() - 12);
        EXPECT_EQ(asm_long_fopen(row.path.c_str(), "r"), nullptr);
        EXPECT_EQ(errno, row.err);
    }
    EXPECT_EQ(asm_long_chdir((t.deep + "/file").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    char target[8];
    EXPECT_EQ(asm_long_readlink((t.deep + "/file").c_str(), target, sizeof target), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
