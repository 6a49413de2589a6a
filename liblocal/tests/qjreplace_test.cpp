// Files replaced whole: the target untouched until the commit, nothing left beside it after one.
#include "liblocal/fs/qjreplace.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>
#include <string>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjstale.h"
#include "testutil/testfiles.h"

namespace {

class QjReplace : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qjreplace.");
        ASSERT_FALSE(dir.empty());
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    void put(const std::string &name, const std::string &bytes, mode_t mode = 0644)
    {
        const int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        fchmod(fd, mode);
        close(fd);
    }
    std::string get(const std::string &name) const { return testutil::read_file(path(name)); }
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = d ? readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.insert(e->d_name);
        if (d)
            closedir(d);
        return out;
    }
    static void fill(qj_replace_t &r, const std::string &bytes)
    {
        ASSERT_EQ(write(r.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string dir;
};

// Until the commit the target keeps its bytes and mode and the temporary,
// of mode 0600, is the only other name in the directory; the commit leaves
// the target alone there with the new bytes.
TEST_F(QjReplace, TheTargetChangesOnlyAtTheCommit)
{
    put("db.dat", "old bytes", 0640);
    qj_replace_t r;
    ASSERT_EQ(qj_replace_open(&r, path("db.dat").c_str()), 0);
    fill(r, "new, longer bytes");
    EXPECT_EQ(get("db.dat"), "old bytes");
    ASSERT_EQ(names().size(), 2u);
    struct stat st {};
    ASSERT_EQ(stat(path(r.temp).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Named after this process, so a later run can tell a killed one's temporary.
    EXPECT_TRUE(std::regex_match(r.temp, std::regex("\\.db\\.dat\\.krix\\." + qj_owner_tag() +
                                                    "\\.[a-z0-9]{8}")))
        << r.temp;
    ASSERT_EQ(qj_replace_commit(&r), 0);
    EXPECT_EQ(r.fd, -1);
    EXPECT_EQ(get("db.dat"), "new, longer bytes");
    EXPECT_EQ(names(), std::set<std::string>{"db.dat"});
    ASSERT_EQ(stat(path("db.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Discarded, abandoned (the destructor) or failed at the commit: the target
// keeps its bytes and nothing else is left; a target never there stays absent.
TEST_F(QjReplace, WhatIsNotCommittedLeavesNoTrace)
{
    put("keep", "original");
    const struct {
        const char *name, *target;
        int how;  // 0 discard, 1 destructor, 2 commit onto a directory, 3 keep-existing commit
        int error;
    } rows[] = {
        {"discarded", "keep", 0, 0},
        {"abandoned", "keep", 1, 0},
        {"absent target discarded", "never", 0, 0},
        {"onto a directory", "sub", 2, EISDIR},
        {"keeping an existing target", "keep", 3, EEXIST},
    };
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        {
            qj_replace_t r;
            ASSERT_EQ(qj_replace_open(&r, path(row.target).c_str()), 0);
            fill(r, "replacement");
            if (row.how == 0) {
                qj_replace_discard(&r);
                EXPECT_EQ(r.fd, -1);
                // A second discard leaves alone the descriptor that took its number.
                const int other = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
                qj_replace_discard(&r);
                EXPECT_NE(fcntl(other, F_GETFD), -1);
                close(other);
            } else if (row.how >= 2) {
                EXPECT_EQ(qj_replace_commit(&r, row.how == 3 ? QJ_REPLACE_KEEP_EXISTING : 0), -1);
                EXPECT_EQ(errno, row.error);
                EXPECT_EQ(r.fd, -1);
                EXPECT_EQ(qj_replace_commit(&r), -1);
                EXPECT_EQ(errno, EINVAL);
            }
        }
        EXPECT_EQ(get("keep"), "original");
        EXPECT_EQ(names(), (std::set<std::string>{"keep", "sub"}));
    }
}

// Keep-existing commits a new target; a symbolic link at the target is
// replaced itself, never the file it points to; a name of NAME_MAX bytes
// gets a temporary of its own; openat works in the caller's directory,
// which stays open.
TEST_F(QjReplace, NamesLinksAndDirectories)
{
    qj_replace_t fresh;
    ASSERT_EQ(qj_replace_open(&fresh, path("fresh").c_str()), 0);
    fill(fresh, "1");
    ASSERT_EQ(qj_replace_commit(&fresh, QJ_REPLACE_KEEP_EXISTING), 0);
    EXPECT_EQ(get("fresh"), "1");

    put("elsewhere", "outside");
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path("link").c_str()), 0);
    qj_replace_t link;
    ASSERT_EQ(qj_replace_open(&link, path("link").c_str()), 0);
    fill(link, "2");
    ASSERT_EQ(qj_replace_commit(&link), 0);
    struct stat st {};
    ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(get("elsewhere"), "outside");

    // Two writers of one target at once: each its own temporary, the last commit wins.
    qj_replace_t one, two;
    ASSERT_EQ(qj_replace_open(&one, path("fresh").c_str()), 0);
    ASSERT_EQ(qj_replace_open(&two, path("fresh").c_str()), 0);
    EXPECT_NE(one.temp, two.temp);
    fill(one, "one");
    fill(two, "two");
    ASSERT_EQ(qj_replace_commit(&one), 0);
    ASSERT_EQ(qj_replace_commit(&two), 0);
    EXPECT_EQ(get("fresh"), "two");

    const std::string longest(255, 'n');
    qj_replace_t wide;
    ASSERT_EQ(qj_replace_open(&wide, path(longest).c_str()), 0);
    EXPECT_LE(wide.temp.size(), 255u);
    EXPECT_NE(wide.temp, longest);
    fill(wide, "3");
    ASSERT_EQ(qj_replace_commit(&wide), 0);
    EXPECT_EQ(get(longest), "3");

    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(d, 0);
    qj_replace_t at;
    ASSERT_EQ(qj_replace_openat(&at, d, "at"), 0);
    fill(at, "4");
    ASSERT_EQ(qj_replace_commit(&at), 0);
    EXPECT_EQ(get("at"), "4");
    EXPECT_NE(fcntl(d, F_GETFD), -1);

    // A daemon that closed its stdin gets its directory on descriptor 0.
    const int saved_stdin = dup(0);
    ASSERT_EQ(dup2(d, 0), 0);
    qj_replace_t zero;
    const int opened = qj_replace_openat(&zero, 0, "zero");
    if (opened == 0)
        fill(zero, "5");
    const int committed = opened == 0 ? qj_replace_commit(&zero) : -1;
    const int linked = qj_replace_symlinkat("zero", 0, "zero.link");
    dup2(saved_stdin, 0);
    close(saved_stdin);
    EXPECT_EQ(committed, 0);
    EXPECT_EQ(linked, 0);
    EXPECT_EQ(get("zero.link"), "5");
    close(d);
    EXPECT_EQ(names(), (std::set<std::string>{"fresh", "link", "elsewhere", longest, "at", "zero",
                                              "zero.link"}));
}

// The mode a created file would get under the umask, the umask left as it
// was; a link replaces a file only once it exists, and never a directory.
TEST_F(QjReplace, CreatedModesAndLinks)
{
    const mode_t old = umask(027);
    qj_replace_t r;
    ASSERT_EQ(qj_replace_open(&r, path("log").c_str()), 0);
    EXPECT_EQ(qj_replace_set_created_mode(&r, 0666), 0);
    EXPECT_EQ(umask(old), 027u);
    ASSERT_EQ(qj_replace_commit(&r), 0);
    struct stat st {};
    ASSERT_EQ(stat(path("log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(qj_replace_set_created_mode(&r, 0666), -1);

    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(d, 0);
    ASSERT_EQ(qj_replace_symlinkat("elsewhere/target", d, "log"), 0);
    char target[64] = "";
    ASSERT_EQ(readlinkat(d, "log", target, sizeof target - 1), 16);
    EXPECT_STREQ(target, "elsewhere/target");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    put("sub/inside", "x");
    EXPECT_EQ(qj_replace_symlinkat("t", d, "sub"), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(get("sub/inside"), "x");
    EXPECT_EQ(qj_replace_symlinkat("t", d, "a/b"), -1);
    close(d);
    EXPECT_EQ(names(), (std::set<std::string>{"log", "sub"}));
}

TEST_F(QjReplace, BadTargetsOpenNothing)
{
    const struct {
        std::string target;
        int error;
    } rows[] = {
        {"", EINVAL},
        {dir + "/", EINVAL},
        {dir + "/..", EINVAL},
        {dir + "/missing/file", ENOENT},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.target);
        qj_replace_t r;
        EXPECT_EQ(qj_replace_open(&r, row.target.c_str()), -1);
        EXPECT_EQ(errno, row.error);
        EXPECT_EQ(r.fd, -1);
        EXPECT_EQ(r.dir_fd, -1);
    }
    // A directory where nothing can be made, and a replacement already open:
    // refused, no descriptor left open, nothing left behind.
    const auto open_fds = [] { return testutil::open_fd_count(); };
    const int before = open_fds();
    qj_replace_t proc;
    EXPECT_EQ(qj_replace_open(&proc, "/proc/self/qjreplace"), -1);
    EXPECT_EQ(proc.dir_fd, -1);
    EXPECT_EQ(open_fds(), before);
    qj_replace_t twice;
    ASSERT_EQ(qj_replace_open(&twice, path("twice").c_str()), 0);
    const std::string first = twice.temp;
    EXPECT_EQ(qj_replace_open(&twice, path("twice").c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(twice.temp, first);
    qj_replace_discard(&twice);
    EXPECT_EQ(open_fds(), before);

    qj_replace_t r;
    EXPECT_EQ(qj_replace_openat(&r, -1, "x"), -1);
    EXPECT_EQ(qj_replace_openat(&r, AT_FDCWD, "a/b"), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(names(), std::set<std::string>{});
}

// A disk that fills while the replacement is written (a small tmpfs of a
// mount namespace of its own, as root): the write fails, the discard leaves
// the target's bytes and nothing else.
TEST_F(QjReplace, AFullDiskLeavesTheTarget)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        const std::string target = dir + "/full";
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || write(fd, "original", 8) != 8)
            _exit(3);
        close(fd);
        qj_replace_t r;
        if (qj_replace_open(&r, target.c_str()) != 0)
            _exit(4);
        const std::string block(4096, 'x');
        bool full = false;
        for (int i = 0; i < 64 && !full; ++i)
            full = write(r.fd, block.data(), block.size()) != static_cast<ssize_t>(block.size());
        if (!full || errno != ENOSPC)
            _exit(5);
        qj_replace_discard(&r);
        DIR *d = opendir(dir.c_str());
        int entries = 0;
        while (dirent *e = d ? readdir(d) : nullptr)
            entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
        _exit(testutil::read_file(target) == "original" && entries == 1 ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
