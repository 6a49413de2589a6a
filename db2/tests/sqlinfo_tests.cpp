// DB2's SQL communication area judged and turned into errors and warnings,
// and the instance attach, detach and client node settings, through the
// stand-in libdb2.so answering from a fixture file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "testutil/testfiles.h"

namespace {

// Counts overlapping matches too, as the search goes on one character after the last hit: "aa" is
// found twice in "aaa". The tests use it where a line must appear exactly once, which a plain find
// could not show.
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Reads argument i, counted from 0, of an error's message. A missing error, a missing message and
// too few arguments all give "", so an expected "" does not tell an empty argument from an absent
// one.
std::string arg(const tqv_error_t e, int i)
{
    return e && e->err && e->err->structext.argcount > i ? e->err->structext.args[i]->arg : "";
}

class DB2SqlInfo : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2sqlca");
        mkdir((dir_ + "/lib").c_str(), 0755);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir_ + "/lib/libdb2.so").c_str()), 0);
        setenv("FAKEDB2_ANSWERS", (dir_ + "/answers").c_str(), 1);
        setenv("FAKEDB2_CALLS", (dir_ + "/calls").c_str(), 1);
        // Starts from no loaded library, so that the load below takes the one linked in this
        // directory and not one left by earlier code.
        close_db2_api(nullptr);
        tqv_error_t e = load_db2_api(nullptr, (dir_ + "/lib").c_str());
        ASSERT_EQ(e, nullptr);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
    }
    void TearDown() override
    {
        // The logger and the library are let go before the directory that holds their files is
        // removed.
        tqv_logger_destroy(logger_);
        close_db2_api(nullptr);
        unsetenv("FAKEDB2_ANSWERS");
        unsetenv("FAKEDB2_CALLS");
        testutil::remove_tree(dir_);
    }
    // Call this before each step that is judged: it replaces the answers and also empties the
    // calls and the log, so that later reads show only what happened since.
    void answers(const std::string &text)
    {
        // Each stream is a temporary that closes at the end of its own statement, so the text is
        // on disk before the next DB2 call.
        std::ofstream(dir_ + "/answers", std::ios::trunc) << text;
        std::ofstream(dir_ + "/calls", std::ios::trunc);
        std::ofstream(dir_ + "/log", std::ios::trunc);
    }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }
    std::string calls() const { return testutil::read_file(dir_ + "/calls"); }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
};

// Negative codes are errors and positive ones warnings, except 100, which counts as success just
// as 0 does; 101 shows that only that one value is exempt. A missing area is success as well.
TEST(DB2SqlStatus, ByTheSqlCode)
{
    EXPECT_EQ(GetDb2SqlInfoStatus(nullptr), 0);
    struct Row {
        int32_t code;
        int status;
    } rows[] = {{0, 0}, {100, 0}, {1, 1}, {101, 1}, {-1, 2}, {-911, 2}};
    for (const Row &row : rows) {
        sqlca ca = {};
        ca.sqlcode = row.code;
        EXPECT_EQ(GetDb2SqlInfoStatus(&ca), row.status) << row.code;
    }
}

TEST_F(DB2SqlInfo, TextsComeFromDB2AndAnEmptyMessageStillCarriesTheState)
{
    answers("");
    sqlca ca = {};
    ca.sqlcode = -911;
    // The state is exactly five characters with no terminator, so it is copied by length and not
    // as a string.
    memcpy(ca.sqlstate, "40001", 5);
    // Values no call would produce, so that an output left untouched can be told from one that was
    // written.
    int32_t code = 42;
    char msg[200] = "x", state[200] = "x";
    GetSqlInfo(&ca, &code, msg, sizeof msg, nullptr, 0);
    EXPECT_EQ(code, 42);  // an absent buffer: nothing at all
    EXPECT_STREQ(msg, "x");
    GetSqlInfo(&ca, &code, msg, sizeof msg, state, sizeof state);
    EXPECT_EQ(code, -911);
    EXPECT_STREQ(msg, "SQL-911 width 80 from db2sql.mo: the fixture's message");
    EXPECT_STREQ(state, "SQLSTATE 40001: the fixture's state text");
    // Seven characters and the terminator fit, so the message must be cut to SQL-911 and still end
    // properly.
    char small[8];
    GetSqlInfo(&ca, &code, small, sizeof small, state, sizeof state);
    EXPECT_STREQ(small, "SQL-911");

    // A return of 0 from the message call leaves the message empty. The error is raised all the
    // same, with "" as argument 2 and the state's text as argument 3.
    answers("sqlaintp_api 0\n");
    tqv_error_t e = CheckSqlca(&ca);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->area, 3);
    EXPECT_EQ(e->code, 17);
    EXPECT_STREQ(e->func_name, "DB2 SQL STATE");
    EXPECT_EQ(e->err->structext.id, 137194);
    EXPECT_EQ(arg(e, 0), "SQLCODE");
    EXPECT_EQ(arg(e, 1), "-911");
    EXPECT_EQ(arg(e, 2), "");
    EXPECT_EQ(arg(e, 3), "SQLSTATE 40001: the fixture's state text");
    tqv_error_destroy(e);
    ca.sqlcode = 100;
    EXPECT_EQ(CheckSqlca(&ca), nullptr);

    // Without an area, or without DB2's library, DB2 is not asked: no texts.
    GetSqlInfo(nullptr, &code, msg, sizeof msg, state, sizeof state);
    // Unlike the call with an absent buffer, a missing area does write its outputs: the code
    // becomes 0 and both texts are emptied.
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(msg, "");
    EXPECT_STREQ(state, "");
    close_db2_api(nullptr);
    ca.sqlcode = -911;
    // The texts are filled again so that the checks below show them being emptied. The code needs
    // no library, as it is copied from the area.
    snprintf(msg, sizeof msg, "x");
    snprintf(state, sizeof state, "x");
    GetSqlInfo(&ca, &code, msg, sizeof msg, state, sizeof state);
    EXPECT_EQ(code, -911);
    EXPECT_STREQ(msg, "");
    EXPECT_STREQ(state, "");
}

// The rows separate the two ways to fail: a non-zero return of the call itself gives 116276, and a
// negative code in the area after a return of 0 gives 64679. A positive code is a success that is
// also logged as a warning.
TEST_F(DB2SqlInfo, AttachSucceedsOnAWarningAndNeverLogsThePassword)
{
    struct Row {
        const char *answers;
        int msgnum;  // 0: success
        bool warns;
    } rows[] = {
        {"sqleatin_api 0\n", 0, false},
        {"sqleatin_api 0\nsqleatin_api.sqlcode 1\nsqleatin_api.sqlstate 01000\n", 0, true},
        {"sqleatin_api 0\nsqleatin_api.sqlcode -1\nsqleatin_api.sqlstate 08001\n", 64679, false},
        {"sqleatin_api -3\n", 116276, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answers);
        answers(row.answers);
        tqv_error_t e = InstAttach(logger_, "db2inst1", "db2user", "s3cr3t-pw");
        EXPECT_EQ(e ? e->err->structext.id : 0, row.msgnum);
        if (row.msgnum) {
            EXPECT_EQ(arg(e, 0), "db2inst1");
            // Argument 2 is the number that made the attach fail: the call's return for 116276,
            // the area's code for 64679.
            EXPECT_EQ(arg(e, 2), row.msgnum == 116276 ? "-3" : "-1");
        }
        if (row.msgnum == 64679) {
            EXPECT_EQ(arg(e, 4), "SQLSTATE 08001: the fixture's state text");
        }
        tqv_error_destroy(e);
        const std::string text = log();
        // Checked for failed attaches too, since the parameters are logged whatever the outcome.
        // The second check makes sure the password line is there but masked, not simply left out.
        EXPECT_EQ(text.find("s3cr3t-pw"), std::string::npos) << text;
        EXPECT_NE(text.find("password              : ******"), std::string::npos) << text;
        EXPECT_EQ(occurrences(text, "Attached to DB2 instance db2inst1"), row.msgnum ? 0u : 1u)
            << text;
        EXPECT_EQ(occurrences(text, "---DB2 warning - start---"), row.warns ? 1u : 0u) << text;
        EXPECT_EQ(occurrences(text, "---DB2 warning - end---"), row.warns ? 1u : 0u) << text;
        // The recorded call is expected to show the word password and not the value that was
        // passed.
        EXPECT_NE(calls().find("sqleatin_api db2inst1 db2user password"), std::string::npos)
            << calls();
    }
}

TEST_F(DB2SqlInfo, DetachFailureStillLogsTheDetachAndSettingsNameTheNode)
{
    // Both the return and the area report trouble here; the 5 in argument 2 shows that the error
    // is built from the return.
    answers("sqledtin_api 5\nsqledtin_api.sqlcode -1\n");
    tqv_error_t e = InstDetach(logger_, "db2inst1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->err->structext.id, 64680);
    EXPECT_EQ(arg(e, 2), "5");
    tqv_error_destroy(e);
    EXPECT_NE(log().find("InstDetach: Detached from DB2 instance db2inst1"), std::string::npos);
    // The area is not judged on a detach.
    answers("sqledtin_api 0\nsqledtin_api.sqlcode -1\n");
    EXPECT_EQ(InstDetach(logger_, "db2inst1"), nullptr);

    // As with the attach, the call's return and the area's code have different messages, and a
    // positive code such as 20 is no error.
    struct Row {
        const char *answers;
        int msgnum;
    } rows[] = {{"sqlesetc_api 0\n", 0},
                {"sqlesetc_api 0\nsqlesetc_api.sqlcode 20\n", 0},
                {"sqlesetc_api 0\nsqlesetc_api.sqlcode -5\n", 64684},
                {"sqlesetc_api 7\n", 64683}};
    for (const Row &row : rows) {
        answers(row.answers);
        e = ClientConnectionAttrsSet(logger_, 3);
        EXPECT_EQ(e ? e->err->structext.id : 0, row.msgnum) << row.answers;
        tqv_error_destroy(e);
        // Two settings go out in one call, and both must carry the 3 given as the node.
        EXPECT_NE(calls().find("sqlesetc_api 2 7=3 8=3"), std::string::npos) << calls();
    }
}

// DB2 may leave the system error number set: whatever the call's outcome, it
// is logged with the call's own line and cleared.
TEST_F(DB2SqlInfo, AnErrnoDB2LeavesIsLoggedAndClearedWhateverTheOutcome)
{
    // The wording says success even for the rows whose call fails, so one text serves them all.
    // The attach and settings lines end with a full stop and the detach line does not, which is
    // why the ending is added in each row.
    const std::string was = "is success but errno is set to 'Interrupted system call'. Clearing "
                            "errno 4";
    enum Call { attach, detach, settings };
    struct Row {
        const char *answers;
        Call call;
        std::string line;  // empty: no errno line
        bool cleared;      // the detach logs once more after its errno line
    } rows[] = {
        {"sqleatin_api 0\nsqleatin_api.errno 4\n", attach,
         "InstAttach: Return code from InstAttach " + was + ".\n", true},
        {"sqleatin_api -3\nsqleatin_api.errno 4\n", attach,
         "InstAttach: Return code from InstAttach " + was + ".\n", true},
        {"sqledtin_api 5\nsqledtin_api.errno 4\n", detach,
         "InstDetach: Return code from InstDetach " + was + "\n", false},
        {"sqlesetc_api 0\nsqlesetc_api.sqlcode -5\nsqlesetc_api.errno 4\n", settings,
         "ClientConnectionAttrsSet: Return code from ConnectionAttrsSet " + was + ".\n", true},
        {"sqleatin_api 0\nsqleatin_api.errno 0\n", attach, "", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answers);
        answers(row.answers);
        // Cleared first, so that a number logged or left afterwards can only come from the call
        // under test.
        errno = 0;
        tqv_error_t e = row.call == attach   ? InstAttach(logger_, "db2inst1", "db2user", "pw")
                        : row.call == detach ? InstDetach(logger_, "db2inst1")
                                             : ClientConnectionAttrsSet(logger_, 3);
        // Looked at before the error is destroyed and the log is read, as either could change
        // errno.
        if (row.cleared) {
            EXPECT_EQ(errno, 0);
        }
        tqv_error_destroy(e);
        const std::string text = log();
        // For a call that leaves errno at 0, the word must not appear in the log at all.
        if (row.line.empty()) {
            EXPECT_EQ(text.find("errno"), std::string::npos) << text;
        } else {
            EXPECT_EQ(occurrences(text, row.line), 1u) << text;
        }
    }
}

}  // namespace
