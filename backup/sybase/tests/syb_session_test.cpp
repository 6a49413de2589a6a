// The Sybase session layer against FreeTDS's headers and library and against
// the stand-in Open Client: constants and layouts, binding all 25 entry
// points, whole credentials, release on a failed login, messages kept per
// connection, inline diagnostics and failed commands.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_query.h"
#include "backup/sybase/syb_session.h"
#include "backup/sybase/tests/freetds_values.h"
#include "backup/sybase/tests/syb_fake.h"
#include "testutil/fresh_process.h"
#include "testutil/in_child.h"

namespace {

TEST(SybOcsShared, ConstantsAndLayoutsMatchFreeTds)
{
    const freetds_values theirs = read_freetds_values();
    struct row {
        const char *name;
        int ours, theirs;
    } rows[] = {
        {"CS_END_RESULTS", CS_END_RESULTS, theirs.end_results},
        {"CS_END_DATA", CS_END_DATA, theirs.end_data},
        {"CS_ROW_RESULT", CS_ROW_RESULT, theirs.row_result},
        {"CS_CURSOR_RESULT", CS_CURSOR_RESULT, theirs.cursor_result},
        {"CS_PARAM_RESULT", CS_PARAM_RESULT, theirs.param_result},
        {"CS_STATUS_RESULT", CS_STATUS_RESULT, theirs.status_result},
        {"CS_CMD_DONE", CS_CMD_DONE, theirs.cmd_done},
        {"CS_CMD_SUCCEED", CS_CMD_SUCCEED, theirs.cmd_succeed},
        {"CS_CMD_FAIL", CS_CMD_FAIL, theirs.cmd_fail},
        {"CS_LANG_CMD", CS_LANG_CMD, theirs.lang_cmd},
        {"CS_CURSOR_DECLARE", CS_CURSOR_DECLARE, theirs.cursor_declare},
        {"CS_CURSOR_OPEN", CS_CURSOR_OPEN, theirs.cursor_open},
        {"CS_CURSOR_ROWS", CS_CURSOR_ROWS, theirs.cursor_rows},
        {"CS_CURSOR_CLOSE", CS_CURSOR_CLOSE, theirs.cursor_close},
        {"CS_DEALLOC", CS_DEALLOC, theirs.dealloc},
        {"CS_USERNAME", CS_USERNAME, theirs.username},
        {"CS_PASSWORD", CS_PASSWORD, theirs.password},
        {"CS_APPNAME", CS_APPNAME, theirs.appname},
        {"CS_MESSAGE_CB", CS_MESSAGE_CB, theirs.message_cb},
        {"9135", CS_SEC_EXTENDED_ENCRYPTION, theirs.extended_encryption},
        {"CS_CANCEL_CURRENT", CS_CANCEL_CURRENT, theirs.cancel_current},
        {"CS_CANCEL_ALL", CS_CANCEL_ALL, theirs.cancel_all},
        {"CS_NULLTERM", CS_NULLTERM, theirs.nullterm},
        {"CS_UNUSED", CS_UNUSED, theirs.unused},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.ours, r.theirs) << r.name;
    // FreeTDS numbers its 15.0 version 15000; the servers we bind take 15001.
    EXPECT_EQ(theirs.version_150, 15000);
    EXPECT_EQ(CS_VERSION_150, 15001);
    EXPECT_EQ(sizeof(CS_SERVERMSG), theirs.servermsg_size);
    EXPECT_EQ(offsetof(CS_SERVERMSG, text), theirs.servermsg_text);
    EXPECT_EQ(offsetof(CS_SERVERMSG, svrname), theirs.servermsg_svrname);
    EXPECT_EQ(sizeof(CS_CLIENTMSG), theirs.clientmsg_size);
    EXPECT_EQ(offsetof(CS_CLIENTMSG, osstring), theirs.clientmsg_osstring);
    EXPECT_EQ(sizeof(CS_DATAFMT), theirs.datafmt_size);
    EXPECT_EQ(offsetof(CS_DATAFMT, count), theirs.datafmt_count);
}

// Each library kind falls back from its configured name to its two
// standard names, logging every try and the loader's error.
TEST(SybOcsShared, ALibraryFallsBackToItsStandardNames)
{
    char dir_template[] = "/tmp/sybocsXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string empty = dir_template, log_path = empty + "/debug.log";
    tqv_logger_t log = tqv_logger_create(log_path.c_str(), 47, 9);
    ASSERT_NE(log, nullptr);
    void *ct = syb_load_ocs_library(log, FAKEOCS_DIR, 5, "libnosuch64.so");
    EXPECT_NE(ct, nullptr);
    EXPECT_EQ(syb_load_ocs_library(log, empty.c_str(), 1, nullptr), nullptr);
    EXPECT_EQ(syb_load_ocs_library(log, FAKEOCS_DIR, 6, "libsybct64.so"), nullptr);
    tqv_logger_destroy(log);
    if (ct)
        dlclose(ct);
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string said = text.str(), dir = FAKEOCS_DIR;
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = said.find(what); at != std::string::npos; at = said.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Trying to load the OCS library: " + dir + "/libnosuch64.so\n"), 1u) << said;
    EXPECT_EQ(count("Successfully loaded the OCS library: " + dir + "/libsybct64.so\n"), 1u);
    EXPECT_EQ(count("Trying to load the OCS library: " + empty + "/libsybintl64.so\n"), 1u);
    EXPECT_EQ(count("Trying to load the OCS library: " + empty + "/libintl64.so\n"), 1u);
    // One failed try for CT, two for INTL.
    EXPECT_EQ(count("Error Text : "), 3u);
    EXPECT_EQ(count("Invalid OCS library specified\n"), 1u);
    EXPECT_EQ(count("Successfully loaded"), 1u);
    unlink(log_path.c_str());
    rmdir(empty.c_str());
}

TEST(SybOcsShared, FreeTdsLibctBindsEveryEntryPointAndItsLoginFailsCleanly)
{
    if (!testutil::in_fresh_process())  // a forked child inherits the libraries its parent loaded
        return;
    std::string said = in_child([] {
        const std::string lib = FAKEOCS_DIR;
        setenv("OCS_LIBINTL", (lib + "/libsybintl64.so").c_str(), 1);
        setenv("OCS_LIBCOMN", (lib + "/libsybcomn64.so").c_str(), 1);
        setenv("OCS_LIBTCL", (lib + "/libsybtcl64.so").c_str(), 1);
        setenv("OCS_LIBCS", "libct.so.4", 1);
        setenv("OCS_LIBCT", "libct.so.4", 1);
        // No freetds.conf entry names this server, so nothing is dialled.
        setenv("FREETDSCONF", "/dev/null", 1);
        if (syb_load_ocs_api() != 0)
            return std::string("load failed");
        void *const *entries = reinterpret_cast<void *const *>(&syb_API);
        for (int i = 0; i < 25; ++i) {
            Dl_info info{};
            if (!entries[i] || !dladdr(entries[i], &info) ||
                !std::strstr(info.dli_fname, "libct.so"))
                return "entry " + std::to_string(i) + " not from libct";
        }
        CS_CONTEXT *context = nullptr;
        CS_CONNECTION *connection = nullptr;
        CS_COMMAND *command = nullptr;
        CS_RETCODE rc = syb_login(0, "KRIX_NO_SUCH_SERVER", "sa", "secret", nullptr, &context,
                                  &connection, &command);
        if (rc == CS_SUCCEED)
            return std::string("login succeeded");
        if (context || connection || command)
            return std::string("slots not emptied");
        return std::string("ok");
    });
    EXPECT_EQ(said, "ok");
}

TEST_F(SybFake, LoginPassesCredentialsWhole)
{
    const std::string user(35, 'u');
    const std::string password = std::string(39, 'p') + "\"";
    CS_CONTEXT *context = nullptr;
    ASSERT_EQ(syb_login(1, "ASE1", user.c_str(), password.c_str(),
                        "key-0123456789-0123456789-0123456789", &context, &connection_, &command_),
              CS_SUCCEED);
    context_ = context;
    auto logins = log_lines("login ");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].find("server=ASE1 user=" + user + " password=" + password +
                             " key=key-0123456789-0123456789-0123456789 app="),
              std::string::npos)
        << logins[0];
}

TEST_F(SybFake, LoginWithoutNamesSetsNoneAndUsesTheDefaultServer)
{
    ASSERT_EQ(syb_login(1, nullptr, nullptr, nullptr, nullptr, &context_, &connection_, &command_),
              CS_SUCCEED);
    auto logins = log_lines("login ");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].rfind("login server= user= password= key= app=", 0), 0u) << logins[0];
}

TEST_F(SybFake, FailedLoginReleasesOnlyTheContextItCreated)
{
    write_fixture("loginfail 1\n");
    CS_CONTEXT *created = nullptr;
    CS_CONNECTION *connection = nullptr;
    CS_COMMAND *command = nullptr;
    EXPECT_NE(syb_login(1, "ASE1", "sa", "pw", nullptr, &created, &connection, &command),
              CS_SUCCEED);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(command, nullptr);
    EXPECT_EQ(log_lines("con_drop").size(), 1u);
    EXPECT_EQ(log_lines("exit").size(), 1u);
    // No command was made: none is cancelled or dropped.
    EXPECT_TRUE(log_lines("cancel").empty());
    EXPECT_TRUE(log_lines("cmd_drop").empty());

    // A context handed in stays the caller's.
    write_fixture("loginfail 2\n");
    ASSERT_EQ(syb_ctx_alloc(&context_, 1), CS_SUCCEED);
    ASSERT_EQ(syb_login(1, "ASE1", "sa", "pw", nullptr, &context_, &connection_, &command_),
              CS_SUCCEED);
    clear_log();
    EXPECT_NE(syb_login(1, "ASE1", "sa", "pw", nullptr, &context_, &connection, &command),
              CS_SUCCEED);
    EXPECT_NE(context_, nullptr);
    EXPECT_EQ(connection, nullptr);
    EXPECT_TRUE(log_lines("exit").empty());
}

// What a session's server messages say, by the mode it was opened in: a quiet
// session keeps informational ones to itself, a verbose one prints them, and
// an error is an error on standard error in every mode.
TEST_F(SybFake, ServerMessagesByTheSessionsMode)
{
    write_fixture("note 5701 10 use pubs2\nfail 4221 16 dump transaction pubs2\n");
    const struct {
        int mode;
        bool note_printed;
    } rows[] = {{1, false}, {0, false}, {3, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        ASSERT_EQ(syb_ctx_alloc(&context_, r.mode), CS_SUCCEED);
        ASSERT_EQ(syb_login(1, "ASE1", "sa", "pw", nullptr, &context_, &connection_, &command_),
                  CS_SUCCEED);
        fflush(stdout);
        const int saved = dup(1);
        const std::string out_path = dir_ + "/out";
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        const std::string err = testutil::capture_stderr(dir_ + "/err", [&] {
            syb_exec_command(command_, "use pubs2");
            syb_exec_command(command_, "dump transaction pubs2 to \"x\"");
        });
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        const std::string out = testutil::read_file(out_path);
        EXPECT_EQ(out.find("fake server message 5701") != std::string::npos, r.note_printed) << out;
        EXPECT_EQ(err.find("Msg 5701"), std::string::npos) << err;
        EXPECT_NE(err.find("Error from server FAKEASE: Msg 4221, Level 16"), std::string::npos)
            << err;
        syb_logout(&context_, &connection_, &command_, CS_SUCCEED);
    }
}

TEST_F(SybFake, LastServerMessageIsKeptPerConnection)
{
    write_fixture("fail 4221 16 dump transaction pubs2\nfail 4207 16 dump transaction sales\n");
    login();
    EXPECT_EQ(syb_last_server_msgno(connection_), 0);
    CS_CONNECTION *second = nullptr;
    CS_COMMAND *second_command = nullptr;
    ASSERT_EQ(syb_login(1, "ASE1", "sa", "pw", nullptr, &context_, &second, &second_command),
              CS_SUCCEED);

    EXPECT_EQ(syb_exec_command(command_, "dump transaction pubs2 to \"x\""), CS_FAIL);
    EXPECT_EQ(syb_exec_command(second_command, "dump transaction sales to \"y\""), CS_FAIL);
    EXPECT_EQ(syb_last_server_msgno(connection_), 4221);
    EXPECT_EQ(syb_last_server_msgno(second), 4207);
    EXPECT_EQ(syb_last_server_msgno(), 4207);
    CS_CONNECTION *gone = second;
    EXPECT_EQ(syb_logout(nullptr, &second, &second_command, CS_SUCCEED), CS_SUCCEED);
    EXPECT_EQ(syb_last_server_msgno(gone), 0);
}

// Each thread reads the last message of its own calls: a worker's 4221
// stays its own after another worker's 4207 came later.
TEST_F(SybFake, TheLastServerMessageOfAThreadIsItsOwn)
{
    if (!testutil::in_fresh_process())  // earlier cases' messages reached this thread
        return;
    write_fixture("fail 4221 16 dump transaction pubs2\nfail 4207 16 dump transaction sales\n");
    login();
    EXPECT_EQ(syb_get_last_server_msg(), 0);
    CS_CONNECTION *second = nullptr;
    CS_COMMAND *second_command = nullptr;
    ASSERT_EQ(syb_login(1, "ASE1", "sa", "pw", nullptr, &context_, &second, &second_command),
              CS_SUCCEED);
    int32_t first_seen = -1, second_seen = -1, before = -1;
    std::thread([&] {
        before = syb_get_last_server_msg();
        syb_exec_command(command_, "dump transaction pubs2 to \"x\"");
        std::thread([&] {
            syb_exec_command(second_command, "dump transaction sales to \"y\"");
            second_seen = syb_get_last_server_msg();
        }).join();
        first_seen = syb_get_last_server_msg();
    }).join();
    EXPECT_EQ(before, 0);
    EXPECT_EQ(first_seen, 4221);
    EXPECT_EQ(second_seen, 4207);
    // The process-wide number is the one that came last.
    EXPECT_EQ(syb_last_server_msgno(), 4207);
    EXPECT_EQ(syb_get_last_server_msg(), 0);
    EXPECT_EQ(syb_logout(nullptr, &second, &second_command, CS_SUCCEED), CS_SUCCEED);
}

// The stand-in's counted refusal: the first statement is refused with the
// message, the same statement again is answered.
TEST_F(SybFake, ACountedRefusalRefusesOnlyTheFirstStatements)
{
    write_fixture("failn 1 4221 16 dump transaction pubs2\n");
    login();
    EXPECT_EQ(syb_exec_command(command_, "dump transaction pubs2 to \"x\""), CS_FAIL);
    EXPECT_EQ(syb_last_server_msgno(connection_), 4221);
    EXPECT_EQ(syb_exec_command(command_, "dump transaction pubs2 to \"x\""), CS_SUCCEED);
}

TEST_F(SybFake, InlineDiagnosticsReturnTheFirstMessageAndRestoreCallbacks)
{
    write_fixture("fail 3056 16 dump transaction pubs2\nfail 4225 16 dump transaction sales\n");
    login();
    int32_t rows = -1, first = -1;
    EXPECT_EQ(syb_run_with_inline_diag(connection_, context_, command_, 1,
                                       "dump transaction pubs2 to \"x\"", &rows, &first),
              CS_SUCCEED);
    EXPECT_EQ(first, 3056);
    // The callbacks are back: the next message reaches the handler.
    EXPECT_EQ(syb_exec_command(command_, "dump transaction sales to \"y\""), CS_FAIL);
    EXPECT_EQ(syb_last_server_msgno(connection_), 4225);
    first = -1;
    EXPECT_EQ(syb_run_with_inline_diag(connection_, context_, command_, 1, "select 1", &rows,
                                       &first),
              CS_SUCCEED);
    EXPECT_EQ(first, 0);
}

TEST_F(SybFake, CommandFailureAndLogoutOrder)
{
    write_fixture("cmdfail dbcc checkdb\n");
    login();
    EXPECT_EQ(syb_exec_command(command_, "dbcc checkdb(pubs2)"), CS_FAIL);
    EXPECT_EQ(syb_exec_command(command_, "dbcc checkalloc(pubs2)"), CS_SUCCEED);
    clear_log();
    EXPECT_EQ(syb_logout(&context_, &connection_, &command_, CS_SUCCEED), CS_SUCCEED);
    auto all = log_lines();
    std::vector<std::string> want = {"cmd_drop", "close -99999", "con_drop", "exit -99999"};
    EXPECT_EQ(all, want);
    // A failed status forces the release.
    login();
    clear_log();
    EXPECT_EQ(syb_logout(&context_, &connection_, &command_, CS_FAIL), CS_FAIL);
    want = {"cancel 6001", "cmd_drop", "close 301", "con_drop", "exit 300"};
    EXPECT_EQ(log_lines(), want);
}

TEST_F(SybFake, ADumpOfMasterSucceedsWhenTheResultsFailAfterDone)
{
    write_fixture("endfail dump database\n");
    login();
    EXPECT_EQ(syb_exec_command(command_, "dump database master to \"qvrsyb::master\""), CS_SUCCEED);
    EXPECT_EQ(syb_exec_command(command_, "dump database pubs2 to \"qvrsyb::pubs2\""), CS_FAIL);
}

TEST_F(SybFake, ResultLoopsReadTheirColumns)
{
    write_fixture("version Adaptive Server Enterprise/15.7/EBF\ndurability full\nsp_configure 1\n");
    login();
    char text[2000] = {};
    ASSERT_EQ(syb_send_sql(command_, "select @@version"), CS_SUCCEED);
    EXPECT_EQ(syb_get_string_result(command_, text), CS_SUCCEED);
    EXPECT_STREQ(text, "Adaptive Server Enterprise/15.7/EBF");
    int32_t rows = 0;
    EXPECT_EQ(syb_exec_count_rows(command_, "sp_configure 'x',1", &rows), CS_SUCCEED);
    EXPECT_EQ(rows, 1);
    // A cursor loop that meets row results fails.
    syb_db_list list{};
    ASSERT_EQ(syb_send_sql(command_, "select name from master..sysdatabases"), CS_SUCCEED);
    EXPECT_EQ(syb_get_dblist_result(command_, &list), CS_FAIL);
    EXPECT_EQ(list.dbs, nullptr);
}

}  // namespace
