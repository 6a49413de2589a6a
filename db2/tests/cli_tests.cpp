// DB2 CLI connections and diagnostics against Debian's unixODBC and its
// SQLite driver behind the stand-in libdb2.so: real connect failures and
// their texts, the connect-node attribute, handles released on failure,
// success with information accepted on both sides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db2/qvrdb2_cli.h"
#include "db2/tests/odbc_fixture.h"

// Debian's SQLite ODBC driver keeps blocks of each connect that it never
// frees; they are the driver's, not the layer's. Its stacks pass through
// code it unloads, so only a full unwind reaches the driver's frame.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libsqlite3odbc.so\n";
}
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

using db2test::arg_of;
using db2test::msg_of;
using db2test::times;

class DB2Cli : public db2test::OdbcDB2 {};

TEST_F(DB2Cli, ConnectsToTheDataSourceAndReleasesEveryHandleOnDisconnect)
{
    struct Row {
        long partition;
        const char *node;  // the connect-node call expected, or none
    } rows[] = {{-1, nullptr}, {0, "SQLSetConnectAttr 1290 0"}, {3, "SQLSetConnectAttr 1290 3"}};
    for (const Row &row : rows) {
        answers("");
        db2_cli_handle_t *cell = nullptr;
        tqv_error_t e = DbConnect(logger_, "SAMPLE", "db2inst1", "s3cret-pw", row.partition, &cell);
        ASSERT_EQ(e, nullptr) << arg_of(e, 3);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(DbDisconnect(logger_, cell), nullptr);
        free(cell);
        const std::string c = calls();
        EXPECT_NE(c.find("SQLAllocHandle 1\nSQLSetEnvAttr 200 3\nSQLAllocHandle 2\n"),
                  std::string::npos)
            << c;
        EXPECT_EQ(times(c, "1290"), row.node ? 1u : 0u) << c;
        if (row.node) {
            EXPECT_NE(c.find(row.node), std::string::npos);
        }
        EXPECT_NE(c.find("SQLConnect SAMPLE db2inst1 password\n"), std::string::npos) << c;
        EXPECT_NE(c.find("SQLDisconnect\nSQLFreeHandle 2\nSQLFreeHandle 1\n"), std::string::npos)
            << c;
        const std::string l = log();
        EXPECT_NE(l.find("Connected to the database SAMPLE"), std::string::npos);
        EXPECT_EQ(l.find("s3cret-pw"), std::string::npos) << "the password was logged";
        EXPECT_NE(l.find("\tpassword: ********"), std::string::npos);
    }
}

TEST_F(DB2Cli, AnUnknownDataSourceFailsWithUnixOdbcsTextAndFreesItsHandles)
{
    answers("");
    db2_cli_handle_t *cell = nullptr;
    tqv_error_t e = DbConnect(logger_, "NOSUCHDB", "u", "p", -1, &cell);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(msg_of(e), 80175);
    EXPECT_EQ(arg_of(e, 0), "NOSUCHDB");
    EXPECT_EQ(arg_of(e, 2), "-1");
    // No "SQL" after the last bracket: the whole text is kept.
    EXPECT_EQ(
        arg_of(e, 3),
        "[unixODBC][Driver Manager]Data source name not found and no default driver specified");
    tqv_error_destroy(e);
    EXPECT_EQ(cell, nullptr);
    const std::string c = calls();
    EXPECT_NE(
        c.find("SQLConnect NOSUCHDB u password\nSQLGetDiagRec\nSQLFreeHandle 2\nSQLFreeHandle 1\n"),
        std::string::npos)
        << c;
    EXPECT_NE(log().find("NOSUCHDB database: SQLConnect() finished with SQLERROR:-1"),
              std::string::npos);
}

TEST_F(DB2Cli, RefusalsBeforeAnyCall)
{
    db2_cli_handle_t held = 7, *cell = &held;
    struct Row {
        const char *alias;
        db2_cli_handle_t **connection;
        int msg;
    } rows[] = {{nullptr, nullptr, 64600},
                {"", nullptr, 64600},
                {"SAMPLE", nullptr, 64601},
                {"SAMPLE", &cell, 64601}};
    for (const Row &row : rows) {
        answers("");
        tqv_error_t e = DbConnect(logger_, row.alias, "u", "p", -1, row.connection);
        EXPECT_EQ(msg_of(e), row.msg);
        tqv_error_destroy(e);
        EXPECT_EQ(calls(), "") << "nothing is allocated";
    }
    EXPECT_EQ(cell, &held);
    tqv_error_t e = DbDisconnect(logger_, nullptr);
    EXPECT_EQ(msg_of(e), 64608);
    tqv_error_destroy(e);
}

TEST_F(DB2Cli, MissingUserAndPasswordWarnAndStillConnect)
{
    answers("");
    db2_cli_handle_t *cell = nullptr;
    tqv_error_t e = DbConnect(logger_, "SAMPLE", "", nullptr, -1, &cell);
    ASSERT_EQ(e, nullptr);
    EXPECT_NE(calls().find("SQLConnect SAMPLE - -\n"), std::string::npos);
    const std::string l = log();
    EXPECT_NE(l.find("because the user name was not specified"), std::string::npos);
    EXPECT_NE(l.find("because the password was not specified"), std::string::npos);
    EXPECT_NE(l.find("\tuser ID: \n"), std::string::npos);
    EXPECT_EQ(DbDisconnect(logger_, cell), nullptr);
    free(cell);
}

TEST_F(DB2Cli, FailuresOfEachStepNameTheirMessage)
{
    struct Row {
        const char *fault;
        int msg;
        bool dbc_freed;  // the connection handle had been allocated
    } rows[] = {{"SQLSetEnvAttr -1", 80172, false}, {"SQLConnect -1", 80175, true}};
    for (const Row &row : rows) {
        answers(std::string(row.fault) + "\n");
        db2_cli_handle_t *cell = nullptr;
        tqv_error_t e = DbConnect(logger_, "SAMPLE", "u", "p", 0, &cell);
        EXPECT_EQ(msg_of(e), row.msg) << row.fault;
        EXPECT_EQ(arg_of(e, 2), "-1");
        tqv_error_destroy(e);
        EXPECT_EQ(cell, nullptr);
        const std::string c = calls();
        EXPECT_EQ(times(c, "SQLFreeHandle 2"), row.dbc_freed ? 1u : 0u) << c;
        EXPECT_EQ(times(c, "SQLFreeHandle 1"), 1u) << c;
    }
}

TEST_F(DB2Cli, SuccessWithInformationIsSuccessOnBothSides)
{
    answers("SQLConnect 1\nSQLDisconnect 1\n");
    db2_cli_handle_t *cell = nullptr;
    tqv_error_t e = DbConnect(logger_, "SAMPLE", "u", "p", -1, &cell);
    ASSERT_EQ(e, nullptr);
    ASSERT_NE(cell, nullptr);
    EXPECT_NE(log().find("SAMPLE database: SQLConnect() finished with SQLERROR:1"),
              std::string::npos);
    e = DbDisconnect(logger_, cell);
    EXPECT_EQ(e, nullptr) << msg_of(e);
    tqv_error_destroy(e);
    free(cell);
    EXPECT_NE(calls().find("SQLDisconnect\nSQLFreeHandle 2\n"), std::string::npos);

    answers("SQLDisconnect -1\n");
    cell = nullptr;
    ASSERT_EQ(DbConnect(logger_, "SAMPLE", "u", "p", -1, &cell), nullptr);
    e = DbDisconnect(logger_, cell);
    EXPECT_EQ(msg_of(e), 64609);
    EXPECT_EQ(arg_of(e, 1), "-1");
    tqv_error_destroy(e);
    // The connection stays open and the next disconnect closes it.
    answers("");
    EXPECT_EQ(DbDisconnect(logger_, cell), nullptr);
    free(cell);
}

typedef int (*alloc_fn)(int16_t, db2_cli_handle_t, db2_cli_handle_t *);
typedef int (*exec_fn)(db2_cli_handle_t, const char *, int32_t);
typedef int (*free_fn)(int16_t, db2_cli_handle_t);

TEST_F(DB2Cli, DiagnosticsKeepTheMessageProperOrTheWholeText)
{
    sql("create trigger dup before insert on t begin "
        "select raise(abort, 'SQL0803N One or more values are duplicate.'); end;");
    answers("");
    db2_cli_handle_t *cell = nullptr;
    tqv_error_t e = DbConnect(logger_, "SAMPLE", "u", "p", -1, &cell);
    ASSERT_EQ(e, nullptr) << arg_of(e, 3);
    struct Row {
        const char *statement;
        int rc;
        const char *text;
    } rows[] = {
        {"insert into t values (1)", 0, "SQL0803N One or more values are duplicate. (19)"},
        {"selec 1", 0, "[SQLite]near \"selec\": syntax error (1)"},
        {"select 1", 100, ""},  // nothing to report: no record at all
    };
    for (const Row &row : rows) {
        db2_cli_handle_t stmt = 0;
        ASSERT_EQ(reinterpret_cast<alloc_fn>(libdb2_API->SQLAllocHandle)(DB2CLI_HANDLE_STMT, *cell,
                                                                         &stmt),
                  0);
        reinterpret_cast<exec_fn>(libdb2_API->SQLExecDirect)(stmt, row.statement, DB2CLI_NTS);
        char text[DB2CLI_DIAG_SIZE];
        memset(text, 'x', sizeof text);
        EXPECT_EQ(GetDiagRecMsg(logger_, DB2CLI_HANDLE_STMT, stmt, text, sizeof text), row.rc)
            << row.statement;
        EXPECT_STREQ(text, row.text) << row.statement;
        char small[9];
        GetDiagRecMsg(logger_, DB2CLI_HANDLE_STMT, stmt, small, sizeof small);
        EXPECT_EQ(std::string(small), std::string(row.text).substr(0, 8));
        reinterpret_cast<free_fn>(libdb2_API->SQLFreeHandle)(DB2CLI_HANDLE_STMT, stmt);
    }
    EXPECT_EQ(DbDisconnect(logger_, cell), nullptr);
    free(cell);
}

}  // namespace
