// Path-tree operations on the stand-in appliance: the library calls path
// creation makes, tree removal and its nested failures, disk usage against
// GNU find, compression totals, and the rename that moves contents when the
// appliance refuses it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "messages/vallist.h"
#include "qvr/lib/fsys/tests/zvlink_files.h"
#include "qvr/lib/fsys/zvcl_tree.h"

namespace {

// Exercises path creation, removal, usage totals and rename on real directories behind a simulated
// library, checking both the files left on disk and the library calls logged. Faults and locks are
// files that put() overwrites, so a new line replaces the previous one and an empty text clears
// it. In a fault line an optional last number lets that many calls through before the failure.
// Rename tests lock the source to force the path that moves contents, then check the moved flag.
class Tree : public ZvFiles {};

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Call counts are part of the contract: an existing directory costs one call, an empty path none,
// and /a/b/c six, of which two are mkdirs made from the parent downwards. A component that is a
// file gives errno 20, with one number when it is the last component and another when it lies
// further up.
TEST_F(Tree, PathCreationCallsOnlyWhatIsMissing)
{
    mkdir(fs("a").c_str(), 0755);
    put("hosts/zv1/fs/a/file", "x");
    struct Case {
        const char *path;
        int msgnum;
        int code;
        std::vector<std::string> mkdirs;  // in order
        size_t library_calls;
        const char *fault;
    } cases[] = {
        {"/a/b/c", 0, 0, {"zvp_mkdir 100 /a/b 0750", "zvp_mkdir 100 /a/b/c 0750"}, 6, ""},
        {"/a", 0, 0, {}, 1, ""},
        {"", 0, 0, {}, 0, ""},
        // The appliance reports the whole path absent; its second component is a file.
        {"/a/file/d", 79180, 10020, {}, 3, "fail zvp_stat 1 5004\n"},
        {"/a/file", 79179, 10020, {}, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        clear_calls();
        put("faults", c.fault);
        // Clearing errno shows that the ENOTDIR checked below was set by this call and not by an
        // earlier case.
        errno = 0;
        errinfo *err = qx_zvcl_mkdirpath(cd_, c.path, 0750);
        EXPECT_EQ(number(err), c.msgnum) << text(err);
        EXPECT_EQ(code(err), c.code);
        if (c.msgnum) {
            EXPECT_EQ(errno, ENOTDIR);
        }
        err_free(err);
        EXPECT_EQ(calls("zvp_mkdir"), c.mkdirs);
        EXPECT_EQ(calls("zvp_").size(), c.library_calls);
    }
    struct stat sb {};
    ASSERT_EQ(stat(fs("a/b/c").c_str(), &sb), 0);
    // The mask takes out the write bits that a umask of 022 would remove; 0750 has none of them,
    // so the mode must arrive unchanged.
    EXPECT_EQ(sb.st_mode & 07777, 0750u & ~0022u);
}

// A mkdir refused with errno 17 is returned as an error and not taken as proof that the directory
// is there.
TEST_F(Tree, PathCreationReportsAMkdirLostToAnotherClient)
{
    put("faults", "fail zvp_mkdir 1 5056\n");
    errinfo *err = qx_zvcl_mkdirpath(cd_, "/x/y", 0755);
    EXPECT_EQ(number(err), 107486);
    EXPECT_EQ(code(err), 10017);
    err_free(err);
}

// Removal goes down /t, /t/x, /t/x/y to the file, and each level wraps the error from below in its
// own record, so one failed unlink yields four messages. The innermost code, errno 17, is still
// the one on the outermost record.
TEST_F(Tree, RemovalNestsOneRecordPerLevelAndKeepsTheBranch)
{
    put_bytes("t/x/y/f", 10);
    put("faults", "fail zvp_unlink 1 5056\n");
    errinfo *err = qx_zvcl_remove_path(cd_, "/t");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(number(err), 175365);
    EXPECT_EQ(code(err), 10017);
    const std::string t = text(err);
    EXPECT_EQ(occurrences(t, "Removing the path"), 4u) << t;
    for (const char *level : {"'/t'", "'/t/x'", "'/t/x/y'", "'/t/x/y/f'"})
        EXPECT_NE(t.find(level), std::string::npos) << level;
    EXPECT_TRUE(exists("t/x/y/f"));
    err_free(err);

    put("faults", "");
    EXPECT_EQ(qx_zvcl_remove_path(cd_, "/t"), nullptr);
    EXPECT_FALSE(exists("t"));
}

// The four labels appear at two depths with 111 and 222 bytes, 1332 in total. Without them the sum
// is 10 + 5 + 70000 = 70015, so labels must be skipped in subdirectories as well as at the top.
TEST_F(Tree, DiskUsageEqualsFindWithAndWithoutLabels)
{
    put_bytes("d/ten", 10);
    put_bytes("d/sub/five", 5);
    put_bytes("d/sub/deeper/big", 70000);
    for (const char *label : {".qvr", ".qvr_serial", "volhdr", ".snapshot"}) {
        put_bytes(std::string("d/") + label, 111);
        put_bytes(std::string("d/sub/") + label, 222);
    }
    const std::string all = testutil::run_output(
        "find '" + fs("d") + "' -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'");
    const std::string unlabelled = testutil::run_output(
        "find '" + fs("d") +
        "' -type f ! -name .qvr ! -name .qvr_serial ! -name volhdr ! -name "
        ".snapshot -printf '%s\\n' | awk '{s+=$1} END {print s}'");
    // The starting 99 shows that the total is replaced, unlike the compression counters, which are
    // added to.
    uint64_t total = 99;
    ASSERT_EQ(qx_zvcl_diskusage(cd_, "/d", 0, &total), nullptr);
    EXPECT_EQ(std::to_string(total) + "\n", all);
    ASSERT_EQ(qx_zvcl_diskusage(cd_, "/d", 1, &total), nullptr);
    EXPECT_EQ(std::to_string(total) + "\n", unlabelled);
    EXPECT_EQ(total, 70015u);
    // A plain file given as the path counts as its own size.
    ASSERT_EQ(qx_zvcl_diskusage(cd_, "/d/ten", 1, &total), nullptr);
    EXPECT_EQ(total, 10u);

    errinfo *err = qx_zvcl_diskusage(cd_, "/absent", 0, &total);
    EXPECT_EQ(number(err), 175364);
    EXPECT_EQ(code(err), 10002);
    err_free(err);
}

// An entry whose status cannot be read is left out; the others still count.
TEST_F(Tree, DiskUsageLeavesOutAnEntryItCannotExamine)
{
    // The files are of equal size, so the total is 200 whichever one the directory lists first.
    for (const char *name : {"u/a", "u/b", "u/c"})
        put_bytes(name, 100);
    put("faults", "fail zvp_stat 1 5040 1\n");  // the first entry's, after the top's
    uint64_t total = 0;
    ASSERT_EQ(qx_zvcl_diskusage(cd_, "/u", 0, &total), nullptr);
    EXPECT_EQ(total, 200u);
}

// The record starts at 7 and 1. The first counter becomes 7 + 1000 + 2000 = 3007 and the second 1
// + 500 + 1000 = 1501, so a caller that wants fresh totals must clear the record first.
TEST_F(Tree, CompressionTotalsAddToTheCallersRecord)
{
    put_bytes("c/a", 1000);
    put_bytes("c/s/b", 2000);
    zv_comp_stats totals{{7, 1, 0, 0, 0}};
    ASSERT_EQ(qx_zvcl_get_comp_stats_dir(cd_, "/c", &totals), nullptr);
    // The stand-in counts the size and half of it.
    EXPECT_EQ(totals.counters[0], 3007u);
    EXPECT_EQ(totals.counters[1], 1501u);
}

// Paths are taken relative to the unit: /p/q is made in su1 and not at the root. The locked rename
// falls back to moving the contents inside the unit, and removal leaves the unit's own directory
// in place.
TEST_F(Tree, StorageUnitFormsWorkInsideTheirUnit)
{
    mkdir(fs("su1").c_str(), 0755);
    ASSERT_EQ(qx_zvcl_mkdirpath_with_su(cd_, "/p/q", "su1", 0755), nullptr);
    EXPECT_TRUE(exists("su1/p/q"));
    EXPECT_FALSE(exists("p"));
    put_bytes("su1/p/q/f", 42);
    uint64_t total = 0;
    ASSERT_EQ(qx_zvcl_diskusage_with_su(cd_, "/p", "su1", 0, &total), nullptr);
    EXPECT_EQ(total, 42u);
    int moved = 0;
    put("locks", fs("su1/p") + "\n");
    ASSERT_EQ(qx_zvcl_rename_with_su(cd_, "/p", "/r", "su1", &moved), nullptr);
    EXPECT_EQ(moved, 1);
    EXPECT_TRUE(exists("su1/r/q/f"));
    ASSERT_EQ(qx_zvcl_remove_path_with_su(cd_, "/r", "su1"), nullptr);
    EXPECT_FALSE(exists("su1/r"));
    EXPECT_TRUE(exists("su1"));
}

TEST_F(Tree, EntryPathsPastTheBoundFailBeforeAnythingIsTouched)
{
    // Built with *at calls: the whole local path is past the system's limit.
    const std::string component(200, 'd');
    std::string rel = "long";
    int dirfd = open(fs("").c_str(), O_DIRECTORY);
    ASSERT_GE(mkdirat(dirfd, "long", 0755), 0);
    int at = openat(dirfd, "long", O_DIRECTORY);
    close(dirfd);
    // The path starts at 4 characters and gains 201 per step, reaching 3823 after nineteen. A last
    // component of 27 characters brings it to 3851, so only the 255-character file name pushes a
    // full entry path over the bound.
    while (rel.size() < 3850) {
        const std::string part = rel.size() + 201 <= 3850 ? component
                                                          : std::string(3850 - rel.size(), 'e');
        ASSERT_EQ(mkdirat(at, part.c_str(), 0755), 0);
        int next = openat(at, part.c_str(), O_DIRECTORY);
        // The parent is closed once the child is open, so the depth of the tree does not use up
        // descriptors.
        close(at);
        at = next;
        rel += "/" + part;
    }
    const std::string name(255, 'f');
    close(openat(at, name.c_str(), O_CREAT | O_WRONLY, 0644));
    close(at);
    const std::string top = "/" + rel;
    ASSERT_LT(top.size(), 4095u);
    // With the leading slash the directory has 3852 characters; a separator and the name make
    // 4108.
    ASSERT_GT(top.size() + 1 + name.size(), 4095u);

    uint64_t total = 0;
    errinfo *err = qx_zvcl_remove_path(cd_, top.c_str());
    EXPECT_EQ(number(err), 175365);
    EXPECT_EQ(code(err), 10036) << text(err);
    err_free(err);
    EXPECT_EQ(count_calls("zvp_unlink"), 0u);
    EXPECT_EQ(count_calls("zvp_rmdir"), 0u);
    // An entry path that is too long fails the whole call with errno 36, whereas an entry whose
    // status cannot be read is merely left out.
    err = qx_zvcl_diskusage(cd_, top.c_str(), 0, &total);
    EXPECT_EQ(code(err), 10036);
    err_free(err);
    // The tree is deleted here by rm, because its full local path is too long for calls that take
    // a whole path.
    testutil::run_output("rm -rf '" + fs("long") + "'");
}

class Rename : public ZvFiles {
protected:
    // Makes the appliance refuse a rename of this path. The file is overwritten, so one path is
    // locked at a time.
    void lock(const std::string &rel) { put("locks", fs(rel) + "\n"); }
};

// The digests are taken before the move, and the files differ in seed and size, so mixed-up
// contents would be noticed.
TEST_F(Rename, RefusedDirectoryIsMovedAndTheSourceRemoved)
{
    put_bytes("src/one", 3000, 1);
    put_bytes("src/two", 5000, 2);
    put_bytes("src/sub/three", 700, 3);
    const std::string one = sha256(fs("src/one")), three = sha256(fs("src/sub/three"));
    lock("src");
    int moved = 0;
    errinfo *err = qx_zvcl_rename(cd_, "/src", "/dst", &moved);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(moved, 1);
    EXPECT_FALSE(exists("src"));
    EXPECT_EQ(sha256(fs("dst/one")), one);
    EXPECT_EQ(sha256(fs("dst/sub/three")), three);
    EXPECT_TRUE(exists("dst/two"));
}

// An ordinary refusal, errno 17 here, must not start the move: the target is not created. In the
// second half the fault lets two renames by, the locked directory's and the first file's, and
// stops the next. The source is then kept with whatever was not moved, and the flag stays -7 both
// times.
TEST_F(Rename, OtherRefusalsAndAFailedMoveLeaveTheSource)
{
    put_bytes("src/one", 10, 1);
    put_bytes("src/two", 10, 2);
    int moved = -7;
    put("faults", "fail zvp_rename 1 5056\n");
    errinfo *err = qx_zvcl_rename(cd_, "/src", "/dst", &moved);
    EXPECT_EQ(number(err), 107509);
    EXPECT_EQ(code(err), 10017);
    EXPECT_EQ(moved, -7);
    err_free(err);
    EXPECT_FALSE(exists("dst"));

    // Refused by the lock, then the second file's move fails.
    lock("src");
    put("faults", "fail zvp_rename 1 5056 2\n");
    err = qx_zvcl_rename(cd_, "/src", "/dst", &moved);
    EXPECT_EQ(number(err), 107509);
    EXPECT_EQ(code(err), 290034);
    EXPECT_EQ(moved, -7);
    err_free(err);
    EXPECT_TRUE(exists("src"));
    EXPECT_EQ(testutil::run_output("ls '" + fs("src") + "' '" + fs("dst") + "' | grep -c -v :"),
              "3\n");  // one file each side, one blank separator line
}

// The flag is written only when contents were moved, so callers must set it themselves before the
// call.
TEST_F(Rename, PlainRenameDoesNotTouchTheMovedFlag)
{
    put_bytes("f", 10);
    int moved = -7;
    ASSERT_EQ(qx_zvcl_rename(cd_, "/f", "/g", &moved), nullptr);
    EXPECT_EQ(moved, -7);
    EXPECT_TRUE(exists("g"));
}

}  // namespace
