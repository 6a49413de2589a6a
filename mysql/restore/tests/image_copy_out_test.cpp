// The copy out of a mounted image, over a directory tree standing for the
// mount: the list lines as the console writes them, the copy of files,
// folders and links with their modes (sha256sum of both trees), the three
// overwrite answers, and names from the image or the list that would lead
// outside the destination.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mysql/restore/image_copy_out.h"
#include "mysql/restore/image_mount.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/tests/image_test_util.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace copyout_test {

void put(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string sh(const std::string &cmd)
{
    int status = -1;
    std::string out = testutil::run_output(cmd, &status);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
}

// The file names, types, modes and sha256 of every regular file below dir.
std::string tree(const std::string &dir)
{
    return sh("cd '" + dir + "' && find . -printf '%p %y %m %l\\n' | LC_ALL=C sort && " +
              "find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum");
}

class CopyOut : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_real_temp_dir("copyout");
        mnt_ = root_ + "/mnt";
        dest_ = root_ + "/restore";
        outside_ = root_ + "/outside";
        sh("mkdir -p '" + mnt_ + "/a/empty' '" + mnt_ + "/a/deep/er' '" + outside_ + "'");
        put(mnt_ + "/a/b.txt", "bee\n", 0640);
        put(mnt_ + "/a/run.sh", "#!/bin/sh\n", 0751);
        put(mnt_ + "/a/deep/er/big", std::string(1300000, 'x') + "end", 0600);
        put(mnt_ + "/top", "top\n");
        ASSERT_EQ(mkfifo((mnt_ + "/a/fifo").c_str(), 0600), 0);
        ASSERT_EQ(symlink("b.txt", (mnt_ + "/a/rel-link").c_str()), 0);
        ASSERT_EQ(symlink(outside_.c_str(), (mnt_ + "/a/abs-link").c_str()), 0);
        o_ = bbb_alloc_options();
        o_->mount_path = strdup(mnt_.c_str());
        o_->saveset_name = strdup("/data");
        o_->ssid = strdup("4242/77");
        o_->destination = strdup(dest_.c_str());
        o_->overwrite_mode = 2;
    }
    void TearDown() override { bbb_free_options(o_); }

    void list(const std::string &text)
    {
        free(o_->input_file);
        o_->input_file = strdup((root_ + "/list").c_str());
        put(root_ + "/list", text);
    }
    std::vector<std::string> items()
    {
        std::vector<std::string> out;
        bbb_recovery_item *l = bbb_build_recovery_list(o_);
        for (bbb_recovery_item *i = l; i; i = i->next)
            out.push_back(i->path);
        bbb_free_recovery_list(l);
        return out;
    }
    // Runs the copy of the list; its result and what it said.
    int copy(std::string *said = nullptr)
    {
        int ok = -1;
        std::string s = testutil::capture_stderr(root_ + "/err", [&] {
            bbb_recovery_item *l = bbb_build_recovery_list(o_);
            if (!l) {
                ok = -2;
                return;
            }
            bbb_copy_context c{};
            bbb_copy_context_fill(&c, o_);
            ok = bbb_copy_recovery_list(&c, l);
            bbb_copy_context_free(&c);
            bbb_free_recovery_list(l);
        });
        if (said)
            *said = s;
        return ok;
    }

    bbb_options *o_ = nullptr;
    std::string root_, mnt_, dest_, outside_;
};

TEST_F(CopyOut, ListLinesBecomeImagePaths)
{
    list("//data/a/b.txt\r\n"
         "/data/a\\\n"
         "/data/missing\n"
         "/etc/data/a/b.txt\n"  // the save set's name further in: not this save set
         "/other/top\n"
         "/data/top\n");
    EXPECT_EQ(items(), (std::vector<std::string>{mnt_ + "/a/b.txt", mnt_ + "/a", mnt_ + "/top"}));
    for (const char *whole : {"/data\n", "/\n", "/DATA\n"}) {
        list(whole);
        EXPECT_EQ(items(), std::vector<std::string>{mnt_}) << whole;
    }
    list("/data/nothing\n/data/neither\n");
    EXPECT_TRUE(items().empty());
    // A ".." anywhere refuses the whole list: nothing is copied.
    for (const char *bad : {"/data/../../etc/x\n", "/data/a/..\n", "/data/a\\..\\b\n"}) {
        list(std::string("/data/top\n") + bad);
        EXPECT_TRUE(items().empty()) << bad;
    }
    put(mnt_ + "/a/..b", "dots\n");
    list("/data/a/..b\n");  // a name that merely holds two dots is a name
    EXPECT_EQ(items(), std::vector<std::string>{mnt_ + "/a/..b"});
}

TEST_F(CopyOut, WholeFolderWithModesLinksAndSpecialFiles)
{
    list("/data\n");
    std::string said;
    ASSERT_EQ(copy(&said), 1) << said;
    const std::string landed = dest_ + "/data";
    // Same names, types, modes, link targets and bytes; the FIFO is skipped.
    sh("rm '" + mnt_ + "/a/fifo'");
    EXPECT_EQ(tree(landed), tree(mnt_));
    EXPECT_NE(said.find("Unable to recover this special file (fifo) with file name '" + mnt_ +
                        "/a/fifo'."),
              std::string::npos)
        << said;
    EXPECT_TRUE(exists(landed + "/a/empty"));
    // The absolute link is made as a link, never followed to write.
    char target[512] = {};
    ASSERT_GT(readlink((landed + "/a/abs-link").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), outside_);
    EXPECT_EQ(sh("ls -A '" + outside_ + "'"), "");
}

TEST_F(CopyOut, WithoutRelocationFilesReturnToTheSaveSetsPlace)
{
    free(o_->destination);
    o_->destination = nullptr;
    free(o_->saveset_name);
    o_->saveset_name = strdup((root_ + "/data").c_str());
    list(root_ + "/data/a/b.txt\n");
    ASSERT_EQ(copy(), 1);
    EXPECT_EQ(testutil::read_file(root_ + "/data/a/b.txt"), "bee\n");
}

TEST_F(CopyOut, ExistingFilesByTheOverwriteAnswer)
{
    setenv("TZ", "UTC", 1);
    tzset();
    testutil::set_clock([] { return time_t{1709649012}; });
    struct Restore {
        ~Restore() { testutil::set_clock(nullptr); }
    } restore;
    sh("mkdir -p '" + dest_ + "/data/a'");
    put(dest_ + "/data/a/b.txt", "old\n");
    list("/data/a/b.txt\n");

    o_->overwrite_mode = 1;
    std::string said;
    ASSERT_EQ(copy(&said), 1);
    EXPECT_EQ(testutil::read_file(dest_ + "/data/a/b.txt"), "old\n");
    EXPECT_NE(said.find("The file " + dest_ + "/data/a/b.txt already exists, so skipping recover."),
              std::string::npos)
        << said;

    o_->overwrite_mode = 0;
    ASSERT_EQ(copy(), 1);
    EXPECT_EQ(testutil::read_file(dest_ + "/data/a/b.txt"), "old\n");
    // "-ssid-MonDDHHMMSS", the clone id's slash kept out of the name.
    EXPECT_EQ(sh("cd '" + dest_ + "/data/a' && ls b.txt-*"), "b.txt-4242_77-Mar05143012\n");
    EXPECT_EQ(testutil::read_file(dest_ + "/data/a/b.txt-4242_77-Mar05143012"), "bee\n");
    // Once more within the same second: the new name is taken as well, kept, and the run fails.
    put(dest_ + "/data/a/b.txt-4242_77-Mar05143012", "mine\n");
    EXPECT_EQ(copy(&said), 0);
    EXPECT_NE(said.find("Unable to close the file '" + dest_ +
                        "/data/a/b.txt'.\nReason: File exists"),
              std::string::npos)
        << said;
    EXPECT_EQ(testutil::read_file(dest_ + "/data/a/b.txt-4242_77-Mar05143012"), "mine\n");

    o_->overwrite_mode = 2;
    ASSERT_EQ(copy(), 1);
    EXPECT_EQ(testutil::read_file(dest_ + "/data/a/b.txt"), "bee\n");
}

// An overwrite whose copy fails partway (a write past the file size limit)
// fails the run and leaves the file it was to replace as it was, with nothing
// beside it; a new file that fails leaves no name at all.
TEST_F(CopyOut, AFailedCopyLeavesTheOldFile)
{
    const std::string dir = dest_ + "/data/a/deep/er";
    sh("mkdir -p '" + dir + "'");
    list("/data/a/deep/er/big\n");
    for (const bool old : {true, false}) {
        SCOPED_TRACE(old ? "over an old file" : "a new file");
        if (old)
            put(dir + "/big", "the old big file\n", 0640);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1 << 20, 1 << 20};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(copy() == 0 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(sh("ls -A '" + dir + "'"), old ? "big\n" : "");
        if (old) {
            EXPECT_TRUE(testutil::read_file(dir + "/big") == "the old big file\n");
            unlink((dir + "/big").c_str());
        }
    }
}

// Links already at the destination are not followed: an overwrite of a
// link to a file outside, or a folder that is a link outside, fails and
// leaves the outside alone.
TEST_F(CopyOut, DestinationLinksAreNeverFollowed)
{
    put(outside_ + "/victim", "keep\n");
    sh("mkdir -p '" + dest_ + "/data/a'");
    ASSERT_EQ(symlink((outside_ + "/victim").c_str(), (dest_ + "/data/a/b.txt").c_str()), 0);
    list("/data/a/b.txt\n");
    std::string said;
    EXPECT_EQ(copy(&said), 0) << said;
    EXPECT_EQ(testutil::read_file(outside_ + "/victim"), "keep\n");
    EXPECT_NE(said.find("Unable to recover the file '" + mnt_ + "/a/b.txt'."), std::string::npos);

    sh("rm -rf '" + dest_ + "/data/a'");
    ASSERT_EQ(symlink(outside_.c_str(), (dest_ + "/data/a").c_str()), 0);
    list("/data/a\n");
    EXPECT_EQ(copy(), 0);
    EXPECT_EQ(sh("ls -A '" + outside_ + "'"), "victim\n");
}

// A link inside the image does not lead the copy out of it: the folder
// behind a link to the outside is not read, and a link made by this run is
// not written through by a later item.
TEST_F(CopyOut, ImageLinksAreNeverFollowed)
{
    put(outside_ + "/secret", "host file\n");
    list("/data/a/abs-link/secret\n");
    EXPECT_EQ(copy(), -2);  // not an entry of the image
    list("/data/a/abs-link\n/data/a/b.txt\n");
    ASSERT_EQ(copy(), 1);
    EXPECT_EQ(sh("ls -A '" + outside_ + "'"), "secret\n");
    EXPECT_EQ(testutil::read_file(outside_ + "/secret"), "host file\n");
}
}  // namespace copyout_test
