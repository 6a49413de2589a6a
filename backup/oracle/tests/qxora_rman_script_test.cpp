// The RMAN command file object: element texts, the private file and removal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "backup/oracle/tests/test_errors.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Copies the file's stream buffer as it is, so blanks and newlines count in every comparison. A
// file that cannot be opened gives "", the same result as an empty one.
std::string script_file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test works in a fresh directory and gets its scripts from make(), which records them, so
// TearDown can release them even when an assertion has ended the test early.
class RmanScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/rmanscript.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // An inherited value would make destroy leave files behind that the tests expect to be
        // gone.
        unsetenv("QXORA_DONT_UNLINK_RMAN");
    }
    void TearDown() override
    {
        for (auto *s : made) {
            // Destroy empties the object but does not release the struct, so free() follows. Some
            // tests have already called destroy, so this may be a repeated call on an emptied
            // script.
            qxora_RMAN_script_destroy(s);
            free(s);
        }
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    qxora_RMAN_script *make(const char *name, int keep, int written)
    {
        made.push_back(qxora_RMAN_script_new(nullptr, name, keep, written));
        return made.back();
    }
    std::string dir;
    std::vector<qxora_RMAN_script *> made;
};

TEST_F(RmanScriptTest, ElementsJoinIntoTheFileInOrder)
{
    std::string path = dir + "/cmd";
    auto *s = make(path.c_str(), 0, 0);
    attr *parms = nullptr;
    attrlist_add(&parms, "A", "1");
    attrlist_add(&parms, "B", "2");
    ASSERT_EQ(qxora_RMAN_script_ALLOCATE_CHANNEL(s, parms), nullptr);
    ASSERT_EQ(qxora_RMAN_script_ALLOCATE_CHANNEL(s, nullptr), nullptr);
    ASSERT_EQ(qxora_RMAN_script_CHANGE(s, "piece_1"), nullptr);
    ASSERT_EQ(qxora_RMAN_script_INCLUDE_FILE(s, "/u01/x.rcv"), nullptr);
    ASSERT_EQ(qxora_RMAN_script_RELEASE(s), nullptr);
    // The list is released before the write, so the ENV text in the file must have been made when
    // the element was added.
    attrlist_free(parms);
    char *name = nullptr;
    ASSERT_EQ(qxora_write_RMAN_script(s, &name), nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), path);
    free(name);
    EXPECT_EQ(script_file_text(path),
              "allocate channel for delete type 'sbt_tape' parms='ENV=(A=1, B=2)';\n"
              "allocate channel for delete type 'sbt_tape';\n"
              "change proxy 'piece_1' delete;\n"
              "@/u01/x.rcv \n"
              "release channel;\n");
    EXPECT_EQ(s->written, 1);
    // The write has set the written flag, and from then on a further element is refused with
    // 24567.
    EXPECT_EQ(msgnum_freed(qxora_RMAN_script_RELEASE(s)), 24567);
}

TEST_F(RmanScriptTest, RefusalsAndOverflow)
{
    EXPECT_EQ(msgnum_freed(qxora_check_RMAN_script(nullptr)), 24578);
    EXPECT_EQ(msgnum_freed(qxora_RMAN_script_RELEASE(nullptr)), 24578);
    // Written is passed as 0 but comes out as 1: a script to be kept is the user's own file, so it
    // counts as written and takes no elements.
    auto *kept = make("/u01/user.rcv", 1, 0);
    EXPECT_EQ(kept->keep, 1);
    EXPECT_EQ(kept->written, 1);
    tqv_error_t err = qxora_RMAN_script_CHANGE(kept, "h");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, 102);
    EXPECT_EQ(err->code, 100);
    EXPECT_EQ(msgnum(err), 24567);
    tqv_error_destroy(err);
    // Without a file name there is nothing to keep, so both flags passed as 1 fall back to 0 and
    // the script accepts elements.
    auto *empty = make(nullptr, 1, 1);
    EXPECT_EQ(empty->keep, 0);
    EXPECT_EQ(empty->written, 0);
    // "@", the name, a blank and a newline must stay below 2048 bytes.
    std::string fits(2044, 'f'), too_long(2045, 'f');
    // 1 + 2044 + 1 + 1 = 2047 bytes still fit; one more byte of name makes 2048, which is refused
    // with 24568.
    EXPECT_EQ(qxora_RMAN_script_INCLUDE_FILE(empty, fits.c_str()), nullptr);
    err = qxora_RMAN_script_INCLUDE_FILE(empty, too_long.c_str());
    EXPECT_EQ(msgnum(err), 24568);
    EXPECT_EQ(err->code, 3);
    tqv_error_destroy(err);
}

TEST_F(RmanScriptTest, GeneratedFileIsPrivateAndWrittenOnce)
{
    auto *s = make(nullptr, 0, 0);
    ASSERT_EQ(qxora_RMAN_script_RELEASE(s), nullptr);
    // Under this umask a file created with 0777 would come out as 0755, so the 0700 checked below
    // cannot be the umask's doing.
    umask(022);
    char *first = nullptr, *second = nullptr;
    ASSERT_EQ(qxora_write_RMAN_script(s, &first), nullptr);
    ASSERT_NE(first, nullptr);
    std::string expect_dir = std::string(find_qvrapps_tmpdir().shown()) + "/.qxorapc/qvroracat_";
    // A search from position 0 that returns 0 is a prefix test; the rest of the name is generated
    // and cannot be foretold.
    EXPECT_EQ(std::string(first).rfind(expect_dir, 0), 0u) << first;
    struct stat st {};
    ASSERT_EQ(lstat(first, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(truncate(first, 0), 0);  // a second write must not touch it
    ASSERT_EQ(qxora_write_RMAN_script(s, &second), nullptr);
    EXPECT_STREQ(first, second);
    EXPECT_EQ(script_file_text(first), "");
    qxora_RMAN_script_destroy(s);
    EXPECT_NE(access(first, F_OK), 0);
    // Each write hands out its own copy of the name, which the caller frees.
    free(first);
    free(second);
}

TEST_F(RmanScriptTest, LeftoverAndLinkAreReplacedNotFollowed)
{
    std::string path = dir + "/cmd", victim = dir + "/victim";
    std::ofstream(victim) << "precious";
    // A write that followed this link would replace the victim's text.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    auto *s = make(path.c_str(), 0, 0);
    ASSERT_EQ(qxora_RMAN_script_RELEASE(s), nullptr);
    // The owner has to be set before the write that creates the file. Giving a file to another
    // user needs root rights.
    qxora_RMAN_script_set_owner(s, 65534, 65534);
    ASSERT_EQ(qxora_write_RMAN_script(s, nullptr), nullptr);
    EXPECT_EQ(script_file_text(victim), "precious");
    struct stat st {};
    // lstat looks at the path itself, so a link left in place would not pass as a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(script_file_text(path), "release channel;\n");
}

TEST_F(RmanScriptTest, DestroyRemovesOnlyWhatItMay)
{
    struct Row {
        int keep, dont_unlink;
        bool removed;
    } rows[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}};
    for (const Row &row : rows) {
        std::string path = dir + "/f" + std::to_string(row.keep) + std::to_string(row.dont_unlink);
        std::ofstream(path) << "x";
        // The value is empty on purpose: the variable's presence alone keeps the file.
        if (row.dont_unlink)
            setenv("QXORA_DONT_UNLINK_RMAN", "", 1);
        // Written is passed as 1, so destroy treats the file made above as the script's own unless
        // keep forbids it.
        auto *s = make(path.c_str(), row.keep, 1);
        qxora_RMAN_script_destroy(s);
        // A second destroy must find nothing left to do; the struct itself stays readable for the
        // checks below.
        qxora_RMAN_script_destroy(s);
        unsetenv("QXORA_DONT_UNLINK_RMAN");
        EXPECT_EQ(access(path.c_str(), F_OK) != 0, row.removed) << path;
        EXPECT_EQ(s->file_name, nullptr);
        EXPECT_EQ(s->elements, nullptr);
    }
}

}  // namespace
