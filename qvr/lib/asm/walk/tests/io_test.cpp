// The walker's file access: the system's calls, status against stat, entries against ls.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "testutil/asm_fixture.h"

namespace {

TEST(FileAccess, CallsAreTheSystems)
{
    asmtest::TempDir t;
    EXPECT_EQ(asm_access("/", F_OK), 0);
    // An errno left over from earlier could already be ENOENT, so it is zeroed to show that the
    // value checked below comes from this failed call.
    errno = 0;
    EXPECT_EQ(asm_access((t.path + "/none").c_str(), F_OK), -1);
    EXPECT_EQ(errno, ENOENT);
    statattr st{};
    EXPECT_EQ(asm_lstat("/", &st), 0);
    EXPECT_EQ(stat_get_stisdir(&st), 1);
    EXPECT_EQ(asm_conserve_fds(), 1);
    EXPECT_EQ(asm_has_fileid(), 1);
}

// The peer is stat(1), run on the same file after asm_stat. Nothing writes to the file between the
// two, so the fields must match exactly.
TEST(FileAccess, StatusAgreesWithStat)
{
    asmtest::TempDir t;
    const std::string f = t.path + "/f";
    // A size of 70000 is no multiple of 512, so a mix-up of bytes and blocks shows, and the hard
    // link g raises the link count to 2, which a fixed 1 would not match.
    ASSERT_EQ(system(
                  ("head -c 70000 /dev/zero > " + f + " && ln " + f + " " + t.path + "/g").c_str()),
              0);
    statattr st{};
    ASSERT_EQ(asm_stat(f.c_str(), &st), 0);
    // The values are extracted in the order of the format. %f prints the raw mode in hex without a
    // prefix, so it is read as a string and converted later: 81a4 is 0100644, a regular file with
    // mode 0644.
    std::istringstream peer(testutil::run_output("stat -c '%i %s %b %h %f %Y %d' " + f));
    uint64_t ino, size, blocks, links, dev;
    std::string mode_hex;
    int64_t mtime;
    peer >> ino >> size >> blocks >> links >> mode_hex >> mtime >> dev;
    EXPECT_EQ(stat_get_stino(&st), ino);
    EXPECT_EQ(stat_get_stsize(&st), size);
    EXPECT_EQ(stat_get_stblocks(&st), blocks);
    EXPECT_EQ(dbtob64(stat_get_stblocks(&st)), blocks * 512);
    EXPECT_EQ(stat_get_stnlink(&st), links);
    EXPECT_EQ(stat_get_stmode(&st), static_cast<mode_t>(std::stoul(mode_hex, nullptr, 16)));
    EXPECT_EQ(stat_get_stmtime(&st), mtime);
    EXPECT_EQ(stat_get_stdev(&st), dev);
    EXPECT_EQ(stat_get_stisreg(&st), 1);
    EXPECT_EQ(stat_get_stisdir(&st), 0);
    statattr *copy = statattr_copy(statattr_alloc(), &st);
    // Both new values need more than 32 bits: cut to 32, the size would read back as 0x23456789
    // and the inode number as 0. The size must also show in st_size, not only through the getter.
    stat_set_stsize(copy, 0x123456789ull);
    stat_set_stino(copy, 1ull << 40);
    EXPECT_EQ(stat_get_stsize(copy), 0x123456789ull);
    EXPECT_EQ(static_cast<uint64_t>(copy->st_size), 0x123456789ull);
    EXPECT_EQ(stat_get_stino(copy), 1ull << 40);
    statattr_free(copy);
}

TEST(FileAccess, DirectoryEntriesAgreeWithLs)
{
    asmtest::TempDir t;
    ASSERT_EQ(system(("cd " + t.path + " && touch a .b 'c d' && mkdir e").c_str()), 0);
    // Sets are compared because ls sorts its names while a directory is read in its own order.
    // With -a the peer lists . and .. too, so asm_readdir has to return them.
    std::set<std::string> peer;
    std::istringstream ls(testutil::run_output("ls -a1 " + t.path));
    for (std::string line; std::getline(ls, line);)
        peer.insert(line);
    DIR *dir = nullptr;
    // Success is 1 and failure 0 here, unlike the 0 and -1 of asm_stat; the missing directory at
    // the end gives the 0.
    ASSERT_EQ(asm_opendir(t.path.c_str(), &dir), 1);
    std::set<std::string> got;
    asm_direntry buf;
    asm_direntry *e = nullptr;
    // The buffer is cleared again before each read, and any result other than 1 ends the loop.
    while (asm_readdir(dir, &e, dir_io_direntry_bzero(&buf)) == 1) {
        got.insert(dir_io_direntry_get_filename(e));
        EXPECT_NE(dir_io_direntry_get_fileno(e), 0u);
        EXPECT_EQ(dir_io_direntry_get_stat(e), nullptr);
    }
    asm_closedir(dir);
    EXPECT_EQ(got, peer);
    EXPECT_EQ(asm_opendir((t.path + "/none").c_str(), &dir), 0);
}

TEST(FileAccess, RecoverUnlinkLeavesDirectories)
{
    asmtest::TempDir t;
    const std::string d = t.path + "/d", f = t.path + "/f";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(system(("touch " + f).c_str()), 0);
    statattr st{};
    ASSERT_EQ(asm_lstat(d.c_str(), &st), 0);
    errno = 0;
    EXPECT_EQ(asm_recover_unlink(d.c_str(), &st), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(access(d.c_str(), F_OK), 0);
    // Until here st describes the directory, so it is filled again for the file before the second
    // removal.
    ASSERT_EQ(asm_lstat(f.c_str(), &st), 0);
    EXPECT_EQ(asm_recover_unlink(f.c_str(), &st), 0);
    EXPECT_NE(access(f.c_str(), F_OK), 0);
}

TEST(FileAccess, FileIdsAndTypes)
{
    // In these cases the id is the low 32 bits where they are not zero, and the high half where
    // they are: 1 << 32 gives 1, not 0. (1 << 32) + 5 gives 5, so the halves are neither added (6)
    // nor XORed (4).
    const struct {
        uint64_t ino;
        uint32_t id;
    } cases[] = {{5, 5},
                 {0xFFFFFFFFull, 0xFFFFFFFFu},
                 {1ull << 32, 1},
                 {(1ull << 32) + 5, 5},
                 {0x1234500000000ull, 0x12345}};
    for (const auto &c : cases)
        EXPECT_EQ(asm_fileid(c.ino), c.id) << c.ino;
    EXPECT_EQ(asm_swap64(0x0102030405060708ull), 0x0807060504030201ull);
    // The lookup leaves its answer in shared state, which asm_fs_type and is_fs_inode_stable read
    // back; the next lookup replaces it.
    find_fs_type("/no/such/mount/point");
    EXPECT_STREQ(asm_fs_type(), "");
    EXPECT_EQ(is_fs_inode_stable(), 1);
    // A mount point takes its type from its own row of the tables (a tree's
    // own, naming the kernel's /proc as a file system whose inode numbers do
    // not last, after a row for / whose type is cut to the room there is);
    // a name below it, none, and its inodes are taken as lasting again.
    asmtest::TempDir t;
    const std::string was = qj_sysroot();
    const std::string long_type(120, 'x');
    ASSERT_EQ(mkdir((t.path + "/etc").c_str(), 0755), 0);
    // Both tables get the same rows, so the answers do not depend on which of them is read.
    for (const char *table : {"/etc/fstab", "/etc/mtab"}) {
        FILE *f = std::fopen((t.path + table).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(("rootfs / " + long_type + " defaults 0 0\n").c_str(), f);
        std::fputs("proc /proc vfat defaults 0 0\n", f);
        std::fclose(f);
    }
    qj_set_sysroot(t.path);
    find_fs_type("/proc");
    // Each answer is copied out before the next lookup can change it.
    const std::string at_mount = asm_fs_type();
    const int stable_at_mount = is_fs_inode_stable();
    find_fs_type("/");
    const std::string cut = asm_fs_type();
    find_fs_type("/proc/version");
    const std::string below = asm_fs_type();
    // The root is put back before the checks. The last is_fs_inode_stable below still answers for
    // /proc/version, the latest lookup.
    qj_set_sysroot(was);
    EXPECT_EQ(at_mount, "vfat");
    EXPECT_EQ(stable_at_mount, 0);
    EXPECT_EQ(cut, long_type.substr(0, 99));
    EXPECT_EQ(below, "");
    EXPECT_EQ(is_fs_inode_stable(), 1);
}

}  // namespace
