// Multistream recover: the session maximum, the stream records and their join, and
// the directory times set once every stream has ended.
#include "qvr/browser/retrieval/multistream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "testutil/testfiles.h"

namespace {

// The value a fresh process takes from QVR_RECOVER_MAXRS (none: unset); a change of
// the variable after the first call must not count.
int maxrs_in_child(const char *value)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (value)
            setenv("QVR_RECOVER_MAXRS", value, 1);
        else
            unsetenv("QVR_RECOVER_MAXRS");
        const int first = *get_recover_maxrs();
        setenv("QVR_RECOVER_MAXRS", "7", 1);
        _exit(*get_recover_maxrs() == first ? first : 255);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Multistream, MaxSessionsFromTheEnvironmentOnce)
{
    const struct {
        const char *value;
        int expected;
    } cases[] = {{nullptr, 100}, {"0", 100}, {"100", 100}, {"abc", 100},
                 {"-3", 100},    {"1", 1},   {"3", 3},     {"99", 99}};
    for (const auto &c : cases)
        EXPECT_EQ(maxrs_in_child(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

TEST(Multistream, RecordsCopyEachStreamAloneAndOnlyTheFirstRunsOnTheCaller)
{
    char names[3][8] = {"mmd-a", "mmd-b", "mmd-c"};
    recstream_info s[3]{};
    for (int i = 0; i < 3; ++i) {
        s[i].name = names[i];
        s[i].v2 = 10 + i;
        s[i].next = i < 2 ? &s[i + 1] : nullptr;
    }
    rthread *list = nullptr;
    for (recstream_info &one : s)
        ASSERT_EQ(rthread_new(&one, &list), nullptr);
    // Newest first: c, b, then a, the reply's first stream, without a thread.
    int i = 2;
    for (rthread *r = list; r; r = r->next, --i) {
        ASSERT_GE(i, 0);
        ASSERT_NE(r->stream, nullptr);
        EXPECT_NE(r->stream, &s[i]);
        EXPECT_STREQ(r->stream->name, names[i]);
        EXPECT_EQ(r->stream->v2, 10u + i);
        EXPECT_EQ(r->stream->next, nullptr);
        EXPECT_EQ(r->thread == nullptr, i == 0) << i;
    }
    EXPECT_EQ(i, -1);
    EXPECT_EQ(s[0].next, &s[1]) << "the reply's chain is left as it was";
    EXPECT_EQ(s[1].next, &s[2]);
    // Nothing started: released without waiting and without an error.
    EXPECT_EQ(rthread_join_all(list), nullptr);
}

TEST(Multistream, JoinReportsTheFirstFailedBody)
{
    rthread *list = nullptr;
    for (int64_t value : {int64_t{0}, int64_t{2}}) {
        auto *r = static_cast<rthread *>(calloc(1, sizeof(rthread)));
        r->exit_value = value;
        r->next = list;
        list = r;
    }
    errinfo *e = rthread_join_all(list);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "One or more recover threads failed to exit successfully");
    err_free(e);
}

// The times go to the directory the recover made, reached again without a
// link: one that is gone, or whose name now is a link to a directory
// outside or another directory, is left alone.
TEST(Multistream, DirectoryTimesSetAfterLaterWritesAndMissingOnesSkipped)
{
    char tmpl[] = "/tmp/multistreamXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    const std::string dir = base + "/d", gone = base + "/gone", linked = base + "/linked",
                      other = base + "/other", outside = base + "/outside";
    for (const std::string &d : {dir, gone, linked, other, outside})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, outside.c_str(), nullptr, 0), 0);
    struct stat outside_was {};
    ASSERT_EQ(stat(outside.c_str(), &outside_was), 0);
    recover_dir_final attrs;
    attrs.uid = geteuid();
    attrs.gid = getegid();
    attrs.mode = 0755;
    attrs.atime = 1000000000;
    attrs.mtime = 1100000000;
    for (const std::string &d : {dir, gone, linked, other}) {
        struct stat made {};
        ASSERT_EQ(stat(d.c_str(), &made), 0);
        defer_file_attrs(d.c_str(), attrs, made, ASM_OK);
    }
    // Meanwhile: one goes, one becomes a link to a directory outside, one
    // another directory of the same name.
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(linked.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);
    ASSERT_EQ(rename(other.c_str(), (base + "/was-other").c_str()), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    // Another stream writes into the directory after its record was read.
    const int fd = open((dir + "/late").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    apply_deferred_dir_times();
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1100000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_NE(access(gone.c_str(), F_OK), 0) << "a missing directory is not made";
    for (const std::string &d : {outside, other}) {
        struct stat now {};
        ASSERT_EQ(stat(d.c_str(), &now), 0);
        EXPECT_NE(now.st_mtime, 1100000000) << d;
    }
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, outside_was.st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, outside_was.st_mtim.tv_nsec);
    // The list is emptied: a second pass sets nothing.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), nullptr, 0), 0);
    apply_deferred_dir_times();
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 1100000000);
    unlink((dir + "/late").c_str());
    testutil::remove_tree(base);
}

// A directory whose saved mode refuses its owner's writes, recovered by a user
// other than root: a later stream still writes into it, and the mode comes back
// with the times, the deeper directory first (its parent's mode leaves no search).
TEST(Multistream, AClosedDirectoryStaysOpenToLaterWritesUntilTheEnd)
{
    char tmpl[] = "/tmp/multistreamXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string top = std::string(tmpl) + "/a", below = top + "/b";
    // As root the check runs in a child as another user, in a directory it owns.
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    ASSERT_EQ(chown(tmpl, user, user), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                               setresuid(user, user, user) != 0))
            _exit(10);
        if (mkdir(top.c_str(), 0755) != 0 || mkdir(below.c_str(), 0755) != 0)
            _exit(11);
        recover_dir_final attrs;
        attrs.uid = attrs.gid = user;
        attrs.atime = 1000000000;
        attrs.mtime = 1100000000;
        // Each directory was there with its saved mode (a recover over the tree);
        // the parent came first, as another stream may bring it.
        for (const std::string &dir : {top, below}) {
            attrs.mode = dir == top ? 0400 : 0500;
            if (chmod(dir.c_str(), attrs.mode) != 0)
                _exit(12);
            struct stat made {};
            if (stat(dir.c_str(), &made) != 0)
                _exit(16);
            defer_file_attrs(dir.c_str(), attrs, made, ASM_OK);
        }
        const int fd = open((below + "/late").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            _exit(13);
        close(fd);
        apply_deferred_dir_times();
        struct stat a {
        }, b{};
        if (stat(top.c_str(), &a) != 0 || (a.st_mode & 07777) != 0400 || a.st_mtime != 1100000000)
            _exit(14);
        // The parent now refuses a search: opened again to look at the child.
        chmod(top.c_str(), 0700);
        if (stat(below.c_str(), &b) != 0 || (b.st_mode & 07777) != 0500 || b.st_mtime != 1100000000)
            _exit(15);
        chmod(below.c_str(), 0700);
        unlink((below + "/late").c_str());
        rmdir(below.c_str());
        rmdir(top.c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child step " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    rmdir(tmpl);
}

}  // namespace
