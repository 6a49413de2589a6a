// The Lotus code's shared small services: XBSA codes in words, the command
// runner, the Lotus directory on the PATH, name clean-up, the lock file and
// the attribute triple as Python's xdrlib reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/proc/qjpwd.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "liblocal/text/qjtime.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// The runner's pauses between polls of a real process, shortened.
void runner_pause(int)
{
    // The requested pause is ignored: usleep counts in microseconds, so each poll waits 10 ms.
    usleep(10 * 1000);
}

// Some codes share a message, such as 17 with 26 and 24 with 28. A code without its own text is
// shown in decimal and hex, as 54 is 0x36, and every row carries the code 53000.
TEST(LotusUtil, XbsaCodesInWords)
{
    struct Row {
        int code, msgnum;
        const char *text;
    } rows[] = {
        {2, 23548, "Cannot find active object."},
        {4, 23550, "Authentication failure."},
        {17, 23563, "XBSA object not found."},
        {26, 23563, "XBSA object not found."},
        {24, 23570, "XBSA object name too long."},
        {28, 23570, "XBSA object name too long."},
        {48, 23580, "XBSA application object owner name too long."},
        {55, 23586, "XBSA invalid object status."},
        {72, 23603, "XBSA security token too long."},
        {54, 23604, "unknown XBSA error 54 (0x36)"},
        {3, 102235, "System error: Operation aborted."},
    };
    for (const Row &row : rows) {
        errinfo *e = notes_bsa_error(row.code);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, row.msgnum) << row.code;
        EXPECT_EQ(e->code, 53000);
        EXPECT_EQ(lotus_errinfo_text(e), row.text) << row.code;
    }
}

// Gives each test its own directory, with the log file inside it so that a test can read back what
// was logged, and replaces the real pauses with the short one.
class LotusUtilFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("lotusutil");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        testutil::set_sleep(runner_pause);
    }
    void TearDown() override
    {
        // The sleep hook outlives the fixture, so it is reset here. The logger is destroyed before
        // the directory that holds its file is removed.
        testutil::set_sleep(nullptr);
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
};

// Blank commands count as success and log nothing that is checked. A program's exit code comes
// back unchanged, one that cannot be run gives 76, and death by a signal gives -1.
TEST_F(LotusUtilFiles, CommandResultsAreTheExitCodeOrTheirFailure)
{
    const std::string marker = dir_ + "/ran";
    struct Row {
        std::string command;
        int result;
        const char *logged;
    } rows[] = {
        {"", 0, nullptr},
        {"   ", 0, nullptr},
        {"/bin/touch " + marker, 0, "completed with success."},
        {"/bin/sh -c 'exit 3'", 3, "completed with an error code of 3."},
        {dir_ + "/no-such-program", 76, "Error: unable to execute the command"},
        {"/bin/sh -c 'kill -9 $$'", -1, "was terminated by signal 9"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(notes_run_command(logger_, row.command.c_str()), row.result);
        if (row.logged) {
            // The log grows from row to row and is searched as a whole, so each row needs a text
            // that no earlier row logs.
            EXPECT_NE(testutil::read_file(dir_ + "/log").find(row.logged), std::string::npos);
        }
    }
    // The marker file proves that the touch command really ran and did not merely report 0.
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

TEST_F(LotusUtilFiles, LotusDirectoryIsTheFirstPathElementWithNotesIni)
{
    mkdir((dir_ + "/lotus").c_str(), 0755);
    mkdir((dir_ + "/other").c_str(), 0755);
    std::ofstream(dir_ + "/lotus/notes.ini") << "[Notes]\n";
    const char *saved = getenv("path");
    // Three elements are tried in order: a directory without notes.ini, an empty element, and the
    // right directory with a trailing slash.
    const std::string value = dir_ + "/other::" + dir_ + "/lotus/";
    setenv("path", value.c_str(), 1);
    char *found = nullptr;
    notes_sess session;
    session.logger = logger_;
    Notes_session = &session;
    EXPECT_EQ(get_lotus_dir(&found, nullptr), nullptr);
    // The global points at a local object, so it is cleared before that object goes out of scope.
    Notes_session = nullptr;
    ASSERT_NE(found, nullptr);
    char real[4096];
    // The temporary directory may be reached through a symbolic link, so the resolved path is
    // compared, and only as a prefix, which leaves room for a trailing slash.
    ASSERT_NE(realpath((dir_ + "/lotus").c_str(), real), nullptr);
    EXPECT_EQ(std::string(found).substr(0, strlen(real)), real);
    const std::string log = testutil::read_file(dir_ + "/log");
    for (const std::string &line : {std::string("Checking PATH for Lotus directory"),
                                    "Checking PATH=" + value + " for Lotus directory",
                                    "Using " + std::string(found) + " (PATH) as Lotus directory"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    free(found);
    setenv("path", (dir_ + "/other").c_str(), 1);
    // At this point found still holds the freed address, so the null check below shows that a
    // failing call clears its output.
    errinfo *e = get_lotus_dir(&found, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 31103);
    EXPECT_EQ(found, nullptr);
    if (saved)
        setenv("path", saved, 1);
    else
        unsetenv("path");
}

// Delete (0x7f) becomes a space and a tilde becomes a caret. Only a letter directly before a colon
// in second place is a drive, so ":x" and "db~:q" get no upper-case letter. The "a\x7f" literal is
// split because a hex escape would otherwise take in the b.
TEST(LotusUtil, NamesLoseDeleteCharactersAndGetUpperCaseDrives)
{
    struct Row {
        const char *in, *out;
    } rows[] = {{"c:/x", "C:/x"},
                {"C:/x", "C:/x"},
                {":x", ":x"},
                {"a\x7f"
                 "b",
                 "a b"},
                {"db~:q", "db^:q"}};
    for (const Row &row : rows) {
        char text[32];
        snprintf(text, sizeof text, "%s", row.in);
        notes_normalize_name(text);
        EXPECT_STREQ(text, row.out) << row.in;
    }
    // A null name must be accepted and left alone.
    notes_normalize_name(nullptr);
}

// The user's name is part of the file name, so two users do not share a lock file. The path must
// be longer than the tail, which means a directory stands before it, and the caller frees it.
TEST(LotusUtil, LockFileIsTheUsersInTheAppsTmpDirectory)
{
    char *path = getBmlLockFile();
    char user[31] = "";
    getusername(user, sizeof user);
    const std::string tail = std::string("/") + user + ".bml.lck";
    ASSERT_NE(path, nullptr);
    EXPECT_GT(strlen(path), tail.size());
    EXPECT_EQ(std::string(path).substr(strlen(path) - tail.size()), tail);
    free(path);
}

// Three XDR words of four bytes fill the 12-byte buffer exactly. The last word, -2 stored as
// 0xfffffffe, checks that the sign survives when Python reads it as a signed integer.
TEST_F(LotusUtilFiles, AttributeTripleIsWhatXdrlibReads)
{
    uint32_t words[3] = {0100644, 1000, static_cast<uint32_t>(-2)};
    char buf[12];
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(lotus_read_id_triplet(&xdrs, words));
    const std::string file = dir_ + "/triple";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before Python opens it.
    std::ofstream(file, std::ios::binary).write(buf, sizeof buf);
    // The done() call raises an error if bytes are left over, so the triple can be no longer than
    // three words.
    const std::string out = testutil::run_output(
        "python3 -W ignore -c \"import xdrlib,sys; "
        "u=xdrlib.Unpacker(open(sys.argv[1],'rb').read()); "
        "print(oct(u.unpack_uint()), u.unpack_int(), u.unpack_int()); u.done()\" " +
        file);
    EXPECT_EQ(out, "0o100644 1000 -2\n");
    uint32_t back[3] = {};
    XDR in;
    __qjmo_xdrmem_create(&in, buf, sizeof buf, XDR_DECODE);
    ASSERT_TRUE(lotus_read_id_triplet(&in, back));
    EXPECT_EQ(memcmp(back, words, sizeof back), 0);
    XDR shortened;
    // Eight bytes hold only two of the three words, so decoding must fail.
    __qjmo_xdrmem_create(&shortened, buf, 8, XDR_DECODE);
    EXPECT_FALSE(lotus_read_id_triplet(&shortened, back));
}

}  // namespace
