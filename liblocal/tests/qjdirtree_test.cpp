// Directory trees: mkdirpath, tree removal without following links, emptiness, temporary files.
#include "liblocal/fs/qjdirtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "messages/msgrec.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

class QjDirtree : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_real_temp_dir("qjdirtree.");
        // With dir empty, a path such as dir + "/a" would name something at the root of the file
        // system, so the test stops here.
        ASSERT_FALSE(dir.empty());
    }
    // Cleaning up goes through the test helper and not through qj_remove_path, so a fault in the
    // code under test does not spoil the cleanup.
    void TearDown() override { ASSERT_EQ(testutil::remove_tree(dir), 0); }
    static void touch(const std::string &p)
    {
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // lstat looks at the name itself, so a dangling link still counts as existing. is_dir works
    // the same way and is false for a link to a directory.
    static bool exists(const std::string &p)
    {
        struct stat sb;
        return lstat(p.c_str(), &sb) == 0;
    }
    static bool is_dir(const std::string &p)
    {
        struct stat sb;
        return lstat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
    }
    // The count includes ".", ".." and the descriptor of the listing itself, so it is useful when
    // compared with another count and not as a number of open files.
    static int open_descriptors()
    {
        DIR *d = opendir("/proc/self/fd");
        int n = 0;
        while (d && readdir(d))
            ++n;
        if (d)
            closedir(d);
        return n;
    }
    std::string dir;
};

TEST_F(QjDirtree, MkdirpathCreatesMissingParents)
{
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
    // A leftover errno is planted to show that success sets it to 0. The umask is cleared for the
    // call so that the mode 0750 can be compared exactly.
    errno = EBADF;
    mode_t old = umask(0);
    EXPECT_EQ(qj_mkdirpath((dir + "/a/b/c").c_str(), 0750), 1);
    umask(old);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(is_dir(dir + "/a/b"));
    EXPECT_TRUE(is_dir(dir + "/a/b/c"));
    struct stat sb;
    ASSERT_EQ(stat((dir + "/a/b/c").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0750u);
    // Existing, trailing slash, empty.
    EXPECT_EQ(qj_mkdirpath((dir + "/a/b/c").c_str(), 0755), 1);
    EXPECT_EQ(qj_mkdirpath((dir + "/x/y/").c_str(), 0755), 1);
    EXPECT_TRUE(is_dir(dir + "/x/y"));
    // An empty or null path has nothing to create and counts as success.
    EXPECT_EQ(qj_mkdirpath("", 0755), 1);
    EXPECT_EQ(qj_mkdirpath(nullptr, 0755), 1);

    // A file in the way, at the end or in the middle.
    touch(dir + "/file");
    errno = 0;
    EXPECT_EQ(qj_mkdirpath((dir + "/file").c_str(), 0755), 0);
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_EQ(qj_mkdirpath((dir + "/file/sub/deeper").c_str(), 0755), 0);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(QjDirtree, MkdirpathWalksLinkTargets)
{
    // Absolute and relative links whose targets do not exist yet.
    ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/abs").c_str()), 0);
    // The target does not exist, and a plain mkdir on the link would fail with EEXIST. The call
    // has to follow the link and create three directories: real, p and q.
    EXPECT_EQ(qj_mkdirpath((dir + "/abs/p/q").c_str(), 0755), 1);
    EXPECT_TRUE(is_dir(dir + "/real/p/q"));

    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../other", (dir + "/sub/rel").c_str()), 0);
    // The relative target starts from the directory that holds the link: ../other seen from sub is
    // other beside it.
    EXPECT_EQ(qj_mkdirpath((dir + "/sub/rel/r").c_str(), 0755), 1);
    EXPECT_TRUE(is_dir(dir + "/other/r"));

    // Links that point at each other stop the walk.
    ASSERT_EQ(symlink((dir + "/loop2").c_str(), (dir + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/loop1").c_str(), (dir + "/loop2").c_str()), 0);
    errno = 0;
    EXPECT_EQ(qj_mkdirpath((dir + "/loop1/x").c_str(), 0755), 0);
    EXPECT_EQ(errno, ELOOP);
    ASSERT_EQ(symlink("self", (dir + "/self").c_str()), 0);
    errno = 0;
    EXPECT_EQ(qj_mkdirpath((dir + "/self/x/y").c_str(), 0755), 0);
    EXPECT_EQ(errno, ELOOP);

    // A dangling link as the last component is no directory.
    ASSERT_EQ(symlink("missing-target", (dir + "/dangling").c_str()), 0);
    EXPECT_EQ(qj_mkdirpath((dir + "/dangling").c_str(), 0755), 0);
    EXPECT_NE(errno, 0);
    // A link to a directory is one.
    ASSERT_EQ(symlink("real", (dir + "/to-real").c_str()), 0);
    EXPECT_EQ(qj_mkdirpath((dir + "/to-real").c_str(), 0755), 1);
}

TEST_F(QjDirtree, StatUnlinkAndItsFlag)
{
    qj_stat_t st;
    // Filling the struct with 0x5a proves that the zeros checked below are written by the call. A
    // third argument of 1 turns a missing file into success with an emptied record; with 0 it is
    // an error.
    memset(&st, 0x5a, sizeof st);
    EXPECT_EQ(qj_stat_unlink((dir + "/missing").c_str(), &st, 1), 0);
    EXPECT_EQ(st.st_mode, 0u);
    EXPECT_EQ(st.qj_size, 0);
    EXPECT_EQ(qj_stat_unlink((dir + "/missing").c_str(), &st, 0), -1);

    touch(dir + "/f");
    EXPECT_EQ(qj_stat_unlink((dir + "/f").c_str(), &st, 0), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(exists(dir + "/f"));

    // A link goes, its target stays, and its mode is left alone.
    touch(dir + "/target");
    ASSERT_EQ(chmod((dir + "/target").c_str(), 0600), 0);
    ASSERT_EQ(symlink("target", (dir + "/ln").c_str()), 0);
    EXPECT_EQ(qj_unlink((dir + "/ln").c_str()), 0);
    EXPECT_FALSE(exists(dir + "/ln"));
    struct stat sb;
    ASSERT_EQ(stat((dir + "/target").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    // Directories: removed only when empty.
    ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
    touch(dir + "/d/in");
    EXPECT_EQ(remove_my_file((dir + "/d").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(qj_unlink((dir + "/d/in").c_str()), 0);
    // Unlike unlink(2) on Linux, this call also removes a directory once it is empty.
    EXPECT_EQ(qj_unlink((dir + "/d").c_str()), 0);
    EXPECT_FALSE(exists(dir + "/d"));

    // A path that cannot be examined is not reported as removed.
    std::string toolong = dir + "/" + std::string(300, 'n');
    // A name of 300 bytes is over the usual limit of 255. The flag forgives a missing file but not
    // this failure, because the file's absence is not known.
    EXPECT_EQ(qj_stat_unlink(toolong.c_str(), &st, 1), -1);
}

TEST_F(QjDirtree, RemovePathRemovesTreesWithoutFollowingLinks)
{
    // A null result means success, and a path that is already gone counts as such.
    EXPECT_EQ(qj_remove_path((dir + "/missing").c_str()), nullptr);

    // Outside the tree: must survive.
    ASSERT_EQ(mkdir((dir + "/outside").c_str(), 0755), 0);
    touch(dir + "/outside/precious");
    touch(dir + "/outside-file");

    std::string t = dir + "/tree";
    ASSERT_EQ(qj_mkdirpath((t + "/a/b/c").c_str(), 0755), 1);
    ASSERT_EQ(mkdir((t + "/empty").c_str(), 0755), 0);
    touch(t + "/top");
    touch(t + "/a/one");
    touch(t + "/a/b/c/deep");
    touch(t + "/.hidden");
    ASSERT_EQ(symlink((dir + "/outside").c_str(), (t + "/a/link-out").c_str()), 0);
    // Three steps up from tree/a/b reach the temporary directory, so this link really leads to
    // outside-file and could do harm if it were followed.
    ASSERT_EQ(symlink("../../../outside-file", (t + "/a/b/file-out").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (t + "/dangling").c_str()), 0);

    const int fds = open_descriptors();
    EXPECT_EQ(qj_remove_path(t.c_str()), nullptr);
    EXPECT_FALSE(exists(t));
    EXPECT_EQ(open_descriptors(), fds);  // each directory walked is closed again
    EXPECT_TRUE(exists(dir + "/outside/precious"));
    EXPECT_TRUE(exists(dir + "/outside-file"));
    struct stat sb;
    ASSERT_EQ(stat((dir + "/outside").c_str(), &sb), 0);
    // An unchanged mode shows that the walk did not alter the linked directory's permissions
    // through the link either.
    EXPECT_EQ(sb.st_mode & 0777, 0755u);

    // A link to a directory, named itself: the link goes, not the target.
    ASSERT_EQ(symlink("outside", (dir + "/dirlink").c_str()), 0);
    EXPECT_EQ(qj_remove_path((dir + "/dirlink").c_str()), nullptr);
    EXPECT_FALSE(exists(dir + "/dirlink"));
    EXPECT_TRUE(exists(dir + "/outside/precious"));

    // Nor with a trailing separator, which would name the target.
    ASSERT_EQ(symlink("outside", (dir + "/dirlink2").c_str()), 0);
    EXPECT_EQ(qj_remove_path((dir + "/dirlink2//").c_str()), nullptr);
    EXPECT_FALSE(exists(dir + "/dirlink2"));
    EXPECT_TRUE(exists(dir + "/outside/precious"));

    // A single file.
    EXPECT_EQ(qj_remove_path((dir + "/outside-file").c_str()), nullptr);
    EXPECT_FALSE(exists(dir + "/outside-file"));
}

TEST_F(QjDirtree, RemovePathReportsFailures)
{
    // The cast gives both elements one type, const char *, which the braced list needs.
    for (const char *bad : {"", static_cast<const char *>(nullptr)}) {
        errno = 0;
        errinfo *err = qj_remove_path(bad);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, 127158);
        EXPECT_EQ(err->code / 10000, 1);
        // The code packs the errno value into its last three digits. EINVAL is 22 on Linux, so a
        // code from 10000 to 19999 ending in 022 passes.
        EXPECT_EQ(err->code % 1000, EINVAL);
        EXPECT_EQ(errno, EINVAL);
        // The returned record belongs to the caller, who has to release it.
        msg_free(err);
    }
    // A name the system refuses to look at is a failure, not a success.
    std::string toolong = dir + "/" + std::string(300, 'n');
    errinfo *err = qj_remove_path(toolong.c_str());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 28246);
    EXPECT_EQ(err->code % 1000, ENAMETOOLONG);
    // This stops the test before args[0] is read from a record without arguments.
    ASSERT_EQ(err->structext.argcount, 1);
    EXPECT_EQ(err->structext.args[0]->argdesc, ARGDESC_FILE);
    EXPECT_STREQ(err->structext.args[0]->arg, toolong.c_str());
    msg_free(err);
}

TEST_F(QjDirtree, EmptinessAndExistence)
{
    EXPECT_EQ(qj_dir_isempty(dir.c_str()), 1);
    EXPECT_EQ(dir_exists(dir.c_str()), 1);
    touch(dir + "/.f");
    EXPECT_EQ(qj_dir_isempty(dir.c_str()), 0);
    // 0 does not prove that a directory has entries: a file, a missing path and null give it too.
    EXPECT_EQ(qj_dir_isempty((dir + "/.f").c_str()), 0);
    EXPECT_EQ(qj_dir_isempty((dir + "/missing").c_str()), 0);
    EXPECT_EQ(qj_dir_isempty(nullptr), 0);
    EXPECT_EQ(dir_exists((dir + "/.f").c_str()), 0);
    EXPECT_EQ(dir_exists((dir + "/missing").c_str()), 0);
    EXPECT_EQ(dir_exists(nullptr), 0);
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/ld").c_str()), 0);
    EXPECT_EQ(dir_exists((dir + "/ld").c_str()), 1);
}

TEST_F(QjDirtree, MkstempWithModeNamesAndModes)
{
    if (!testutil::in_fresh_process())  // the name counter is the process's
        return;
    std::string five = dir + "/t.XXXXX";
    // The name is written into the template in place, so a writable, terminated copy is needed; a
    // string literal would not do.
    std::vector<char> t5(five.begin(), five.end());
    t5.push_back(0);
    errno = 0;
    EXPECT_EQ(mkstemp_with_mode(t5.data(), 0600), -1);
    EXPECT_EQ(errno, EINVAL);
    char empty[1] = "";
    EXPECT_EQ(mkstemp_with_mode(empty, 0600), -1);
    EXPECT_EQ(errno, EEXIST);

    mode_t old = umask(0);
    std::string base = dir + "/tXXXXXXX";  // seven X's: only the last six change
    std::vector<char> t(base.begin(), base.end());
    t.push_back(0);
    int fd = mkstemp_with_mode(t.data(), 0640);
    ASSERT_GE(fd, 0);
    close(fd);
    // The first success gets number 1, so the two calls refused above must not have used up a
    // number.
    EXPECT_EQ(std::string(t.data()), dir + "/tX000001");
    struct stat sb;
    ASSERT_EQ(stat(t.data(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);

    // A name already taken is passed over.
    touch(dir + "/tX000002");
    std::vector<char> t2(base.begin(), base.end());
    t2.push_back(0);
    fd = mkstemp_with_mode(t2.data(), 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(std::string(t2.data()), dir + "/tX000003");
    umask(old);

    // A directory that is not there fails at once, not after every name.
    std::string gone = dir + "/none/fXXXXXX";
    std::vector<char> t3(gone.begin(), gone.end());
    t3.push_back(0);
    errno = 0;
    EXPECT_EQ(mkstemp_with_mode(t3.data(), 0600), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(QjDirtree, MkstempWithModeIsUniqueAcrossThreads)
{
    constexpr int threads = 8, each = 40;
    // Each thread appends to its own element, so no lock is needed.
    std::vector<std::vector<std::string>> names(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            for (int k = 0; k < each; ++k) {
                std::string base = dir + "/mXXXXXX";
                std::vector<char> t(base.begin(), base.end());
                t.push_back(0);
                int fd = mkstemp_with_mode(t.data(), 0600);
                if (fd >= 0) {
                    close(fd);
                    names[i].push_back(t.data());
                }
            }
        });
    for (auto &th : pool)
        th.join();
    std::set<std::string> all;
    for (auto &v : names)
        all.insert(v.begin(), v.end());
    // 8 threads with 40 names make 320. The set drops duplicates and a failed call adds nothing,
    // so either fault makes the size smaller.
    EXPECT_EQ(all.size(), static_cast<size_t>(threads * each));
}

TEST_F(QjDirtree, MkstempKeepsTheUmask)
{
    mode_t old = umask(027);
    std::string base = dir + "/sXXXXXX";
    std::vector<char> t(base.begin(), base.end());
    t.push_back(0);
    int fd = qj_mkstemp(t.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // umask reports the mask by replacing it, so this one call fetches the mask left by qj_mkstemp
    // and restores the old one.
    mode_t now = umask(old);
    EXPECT_EQ(now, 027u);
    std::string name = t.data();
    EXPECT_EQ(name.size(), base.size());
    // The two extra characters are "/s"; the six that follow must have changed.
    EXPECT_EQ(name.compare(0, dir.size() + 2, dir + "/s"), 0);
    EXPECT_EQ(name.find("XXXXXX"), std::string::npos);
    struct stat sb;
    ASSERT_EQ(stat(name.c_str(), &sb), 0);
    // 0600 has no bit that the mask 027 removes, so it arrives whole.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    std::string bad = dir + "/none/sXXXXXX";
    std::vector<char> b(bad.begin(), bad.end());
    b.push_back(0);
    EXPECT_EQ(qj_mkstemp(b.data()), -1);
}

}  // namespace
