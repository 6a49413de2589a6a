// The MySQL client layers against a private MariaDB 10.11 through
// krixmysqlclient: all twelve requests, the password only on the pipe, no
// connector left behind after a close or a failed connect; through the test
// bed's faulting connector what the connector is given, a hang or a broken
// reply; the local look-ups of my.cnf files and backup programs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backup/mysql/mysql_api.h"
#include "testutil/fresh_process.h"
#include "testutil/mariadb_server.h"
#include "backup/mysql/tests/mysql_said.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using mysqltest::said;

// The connector's environment comes from the library's copy of it; an
// entry's storage may stay part of that environment, so it is kept here.
void put_env(const std::string &entry)
{
    static std::deque<std::string> kept;
    qj_putenv(kept.emplace_back(entry).c_str());
}

bool gone(pid_t pid)
{
    return kill(pid, 0) == -1 && errno == ESRCH;
}

std::string value_of(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "<none>";
}

class MySQLRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new mysqltest::MariaDbServer; }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_->ready()) << server_->error();
        libdir_ = testutil::make_temp_dir("mysqllib.") + "/";
        ASSERT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libmariadb.so.3",
                          (libdir_ + "libmysqlclient.so").c_str()),
                  0);
        record_ = libdir_ + "record";
        put_env("KRIX_MYSQLCLIENT_RECORD=" + record_);
    }
    void TearDown() override
    {
        point_connector(KRIXMYSQLCLIENT);
        put_env("KRIX_MYSQLCLIENT_RECORD");
        put_env("KRIX_MYSQLCLIENT_FAULT");
        testutil::remove_tree(libdir_);
    }
    errinfo *connect(mysqlclnt_conn **handle, const char *password = mysqltest::Password,
                     tqv_logger_t logger = nullptr)
    {
        return mysql_api_connect(handle, logger, libdir_.c_str(), "", "krix", password, 0,
                                 server_->socket().c_str(), "");
    }
    // The program the client starts as krixmysqlclient.
    static void point_connector(const char *program)
    {
        const std::string link = qj_sysroot() + "/usr/sbin/krixmysqlclient";
        unlink(link.c_str());
        ASSERT_EQ(symlink(program, link.c_str()), 0);
    }
    // The test bed's connector, which records and breaks on request.
    static void use_fake() { point_connector(MYSQLCLIENT); }
    // The reply wait (an hour) and the exit wait (30 s) that a connector that
    // never answers reaches, passed on the test's clock in no wall time.
    static constexpr int64_t Reply_wait_us = int64_t{3600} * 1000000;
    static constexpr int64_t Exit_wait_us = int64_t{30} * 1000000;

    static mysqltest::MariaDbServer *server_;
    std::string libdir_, record_;
};

mysqltest::MariaDbServer *MySQLRoad::server_ = nullptr;

TEST_F(MySQLRoad, SettingsAndBinaryLogs)
{
    std::string log_path = libdir_ + "api.log";
    tqv_logger_t logger = tqv_logger_create(log_path.c_str(), TQV_LOG_ENTRY_EXIT, 9);
    mysqlclnt_conn *handle = nullptr;
    ASSERT_EQ(said(connect(&handle, mysqltest::Password, logger)), "");
    ASSERT_NE(handle, nullptr);
    pid_t child = handle->child_pid;

    char *text = nullptr;
    ASSERT_EQ(mysql_api_get_server_ver(handle, logger, &text), nullptr);
    EXPECT_NE(std::string(text).find("MariaDB"), std::string::npos) << text;
    free(text);
    ASSERT_EQ(mysql_api_get_datadir(handle, logger, &text), nullptr);
    EXPECT_EQ(std::string(text), server_->datadir() + "/");
    free(text);
    ASSERT_EQ(mysql_api_get_socket(handle, logger, &text), nullptr);
    EXPECT_EQ(std::string(text), server_->socket());
    free(text);
    ASSERT_EQ(mysql_api_get_log_bin_basename(handle, logger, &text), nullptr);
    EXPECT_EQ(std::string(text), server_->datadir() + "/mysql-bin");
    free(text);
    for (auto getter :
         {mysql_api_get_port, mysql_api_get_max_binlog_size, mysql_api_get_innodb_log_file_size}) {
        text = nullptr;
        ASSERT_EQ(getter(handle, logger, &text), nullptr);
        EXPECT_GT(atoll(text), -1) << text;
        free(text);
    }
    int number = -1;
    EXPECT_EQ(said(mysql_api_get_innodb_log_files_in_group(handle, logger, &number)),
              "Unable to get the MySQL server 'innodb_log_files_in_group' setting.");
    int enabled = 0;
    ASSERT_EQ(mysql_api_is_binlog_enabled(handle, logger, &enabled), nullptr);
    EXPECT_EQ(enabled, 1);
    enabled = 7;
    ASSERT_EQ(mysql_api_replication_enabled(handle, logger, &enabled), nullptr);
    EXPECT_EQ(enabled, 0);

    // Request 9 is made once; each caller gets its own equal copy.
    attr *first = nullptr, *second = nullptr;
    ASSERT_EQ(mysqlclnt_get_instance_info(logger, handle, &first), nullptr);
    ASSERT_EQ(mysqlclnt_get_instance_info(logger, handle, &second), nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(attrlist_equal(first, second));
    EXPECT_EQ(value_of(first, "log_bin"), "ON");
    attrlist_free(first);
    attrlist_free(second);
    mysql_api_log_instance_info(handle, logger);

    val *logs = nullptr;
    ASSERT_EQ(mysql_api_get_bin_logs(handle, logger, &logs), nullptr);
    ASSERT_NE(logs, nullptr);
    int before = 0;
    for (val *v = logs; v; v = v->next)
        ++before;
    vallist_free(logs);
    int failed = -1;
    ASSERT_EQ(mysqlclnt_proc_with_int_result(logger, handle, MYSQLCLNT_FLUSH_LOGS, "flush logs",
                                             &failed),
              nullptr);
    EXPECT_EQ(failed, 0);
    ++before;
    ASSERT_EQ(mysql_api_flush_logs(handle, logger), nullptr);
    logs = nullptr;
    ASSERT_EQ(mysql_api_get_bin_logs(handle, logger, &logs), nullptr);
    std::string newest;
    int after = 0;
    for (val *v = logs; v; v = v->next, ++after)
        newest = v->text;
    vallist_free(logs);
    EXPECT_EQ(after, before + 1);
    // MariaDB keeps a log its crash recovery still needs (it only warns), so
    // what goes depends on its background checkpoint: the newest stays last.
    ASSERT_EQ(mysql_api_purge_logs(handle, logger, newest.c_str()), nullptr);
    logs = nullptr;
    ASSERT_EQ(mysql_api_get_bin_logs(handle, logger, &logs), nullptr);
    ASSERT_NE(logs, nullptr);
    int left = 0;
    std::string last;
    for (val *v = logs; v; v = v->next, ++left)
        last = v->text;
    EXPECT_EQ(last, newest);
    EXPECT_LE(left, after);
    vallist_free(logs);
    std::string bad = "no-such-log' or '1";
    EXPECT_NE(said(mysql_api_purge_logs(handle, logger, bad.c_str()))
                  .find("The MySQL 'purge binary logs to " + bad +
                        "' operation failed with remote side: 'MYSQL_ERROR_CODE'= ('1373'); "
                        "'MYSQL_ERROR_STRING'= ("),
              std::string::npos);

    // A request the connector does not know gets no answer: the wait for
    // one ends at its bound, and the next request is answered in step.
    failed = -1;
    {
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        EXPECT_EQ(said(mysqlclnt_proc_with_int_result(logger, handle, 42, "answer", &failed)),
                  "The mysqlclnt_read_pipe operation failed: -1.");
        EXPECT_GE(qj_monotonic_us() - start, Reply_wait_us);
    }
    EXPECT_EQ(failed, 1);

    // The password went over the pipe only: not in argv, the environment or the log.
    const std::string proc = "/proc/" + std::to_string(child) + "/";
    std::string cmdline = testutil::read_file(proc + "cmdline");
    EXPECT_EQ(std::count(cmdline.begin(), cmdline.end(), '\0'), 5) << cmdline;
    std::string environment = testutil::read_file(proc + "environ");
    EXPECT_EQ(cmdline.find("p#ss"), std::string::npos);
    EXPECT_EQ(environment.find("p#ss"), std::string::npos);
    const char *old_path = getenv("LD_LIBRARY_PATH");
    EXPECT_NE(environment.find(std::string("LD_LIBRARY_PATH=") +
                               (old_path && *old_path ? std::string(old_path) + ":" : "") +
                               "/usr/lib/x86_64-linux-gnu" + '\0'),
              std::string::npos)
        << environment;

    char *status = nullptr;
    ASSERT_EQ(mysql_api_stat(handle, logger, &status), nullptr);
    EXPECT_NE(std::string(status).find("Uptime:"), std::string::npos) << status;
    free(status);

    mysql_api_disconnect(handle, logger);
    EXPECT_TRUE(gone(child));
    tqv_logger_destroy(logger);
    std::string log = testutil::read_file(log_path);
    EXPECT_NE(log.find("mysqlclnt_connect"), std::string::npos);
    EXPECT_EQ(log.find("p#ss"), std::string::npos);
    // The connector ended by itself after the close, and the log says so.
    EXPECT_NE(log.find("The child process '" + std::to_string(child) + "' exit with '0'."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("killing it"), std::string::npos) << log;
}

TEST_F(MySQLRoad, WhatTheConnectorIsGiven)
{
    use_fake();
    std::string log_path = libdir_ + "api.log";
    tqv_logger_t logger = tqv_logger_create(log_path.c_str(), TQV_LOG_ENTRY_EXIT, 9);
    mysqlclnt_conn *handle = nullptr;
    ASSERT_EQ(said(connect(&handle, mysqltest::Password, logger)), "");
    mysql_api_disconnect(handle, logger);
    tqv_logger_destroy(logger);

    // The password went over the pipe only: not in argv, the environment or the log.
    std::string record = testutil::read_file(record_);
    EXPECT_NE(record.find("env=LD_LIBRARY_PATH="), std::string::npos);
    EXPECT_EQ(record.find("p#ss"), std::string::npos) << record;
    std::string log = testutil::read_file(log_path);
    EXPECT_NE(log.find("mysqlclnt_connect"), std::string::npos);
    EXPECT_EQ(log.find("p#ss"), std::string::npos);
    int argv_lines = 0;
    for (size_t at = record.find("argv="); at != std::string::npos;
         at = record.find("argv=", at + 1))
        ++argv_lines;
    EXPECT_EQ(argv_lines, 5);
    // Empty host and my.cnf and a port of 0 stay out of the parameters.
    std::string parms;
    for (size_t at = record.find("parm="); at != std::string::npos;
         at = record.find("parm=", at + 1))
        parms += record.substr(at + 5, record.find('\n', at) - at - 5) + ";";
    EXPECT_EQ(parms, "MYSQL_LIB_PATH;MYSQL_USER;socket;USER_PSWD;");
    // The library's own directory follows the caller's library path, if any.
    const char *old = getenv("LD_LIBRARY_PATH");
    std::string dir = "/usr/lib/x86_64-linux-gnu";
    EXPECT_NE(record.find("env=LD_LIBRARY_PATH=" + (old && *old ? std::string(old) + ":" : "") +
                          dir + "\n"),
              std::string::npos)
        << record;

    // A host, a port and a my.cnf that are given go in.
    const std::string cnf = libdir_ + "my.cnf";
    std::ofstream(cnf) << "[client]\n";
    unlink(record_.c_str());
    handle = nullptr;
    ASSERT_EQ(said(mysql_api_connect(&handle, nullptr, libdir_.c_str(), "localhost", "krix",
                                     mysqltest::Password, 3306, server_->socket().c_str(),
                                     cnf.c_str())),
              "");
    mysql_api_disconnect(handle, nullptr);
    record = testutil::read_file(record_);
    for (const char *name : {"host", "MYSQL_PORT", "my.cnf", "socket"})
        EXPECT_NE(record.find(std::string("parm=") + name + "\n"), std::string::npos)
            << name << "\n"
            << record;
}

TEST_F(MySQLRoad, DatabasesTablesAndTheirStatus)
{
    mysqlclnt_conn *handle = nullptr;
    ASSERT_EQ(said(connect(&handle)), "");
    mysql_db_node *list = nullptr;
    ASSERT_EQ(said(mysql_api_get_db_visiblity(handle, nullptr, &list)), "");
    const mysql_db_node *ours = nullptr;
    int databases = 0;
    for (const mysql_db_node *db = list; db; db = db->next, ++databases)
        if (std::string(db->name) == mysqltest::Database)
            ours = db;
    EXPECT_GE(databases, 4);  // ours, information_schema, mysql, performance_schema...
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(ours->tables, nullptr);
    EXPECT_EQ(value_of(ours->tables->status, "Name"), "t1");
    EXPECT_EQ(value_of(ours->tables->status, "Engine"), "InnoDB");
    EXPECT_EQ(ours->tables->next, nullptr);
    mysql_db_node alone = *ours;
    alone.next = nullptr;
    testing::internal::CaptureStdout();
    mysql_api_print_db_list(&alone);
    std::string printed = testing::internal::GetCapturedStdout();
    const std::string stars(80, '*');
    EXPECT_EQ(printed.rfind(std::string(mysqltest::Database) + "\n" + stars + "\n", 0), 0u)
        << printed;
    EXPECT_NE(printed.find("t1"), std::string::npos);
    EXPECT_EQ(printed.substr(printed.size() - stars.size() - 1), stars + "\n");
    mysql_api_free_db_list(list);

    val *tables = nullptr;
    EXPECT_NE(said(mysqlclnt_show_tables(nullptr, handle, "no`such", &tables))
                  .find("The MySQL 'show tables' operation failed with remote side: "),
              std::string::npos);
    EXPECT_EQ(tables, nullptr);
    pid_t child = handle->child_pid;
    mysql_api_disconnect(handle, nullptr);
    EXPECT_TRUE(gone(child));
}

TEST_F(MySQLRoad, WrongPasswordLeavesNoConnector)
{
    mysqlclnt_conn *handle = nullptr;
    std::string text = said(connect(&handle, "wrong"));
    EXPECT_EQ(text.rfind("The MySQL connect operation failed with remote side: "
                         "'MYSQL_ERROR_CODE'= ('1045'); "
                         "'MYSQL_ERROR_STRING'= ('Access denied for user 'krix'@'localhost'",
                         0),
              0u)
        << text;
    EXPECT_EQ(handle, nullptr);
    // The connector answered (the error list is its) and none of ours is left.
    EXPECT_EQ(testutil::run_output("pgrep -P " + std::to_string(getpid()) + " -x krixmysqlclient"),
              "");
}

// A connector that hangs at a query or at the close: the query's reply wait
// and the close's end at their bounds on the test's clock, and the connector,
// which ignores SIGTERM, is killed after the exit wait and reaped.
TEST_F(MySQLRoad, HungConnectorIsKilledAndReaped)
{
    use_fake();
    for (const char *fault : {"hang:6", "hang:12"}) {
        SCOPED_TRACE(fault);
        const bool at_query = std::string(fault) == "hang:6";
        put_env(std::string("KRIX_MYSQLCLIENT_FAULT=") + fault);
        mysqlclnt_conn *handle = nullptr;
        ASSERT_EQ(said(connect(&handle)), "");
        pid_t child = handle->child_pid;
        val *dbs = nullptr;
        std::optional<testutil::SleepMovesClock> clock;
        if (at_query)
            clock.emplace(true);
        int64_t start = qj_monotonic_us();
        errinfo *err = mysqlclnt_show_databases(nullptr, handle, &dbs);
        if (at_query) {
            EXPECT_EQ(said(err), "The mysqlclnt_read_pipe operation failed: -1.");
            EXPECT_GE(qj_monotonic_us() - start, Reply_wait_us);
        } else {
            EXPECT_EQ(said(err), "");
            clock.emplace(true);
        }
        vallist_free(dbs);
        start = qj_monotonic_us();
        mysql_api_disconnect(handle, nullptr);
        EXPECT_GE(qj_monotonic_us() - start, Reply_wait_us + Exit_wait_us);
        clock.reset();
        EXPECT_TRUE(gone(child));
    }
}

TEST_F(MySQLRoad, BrokenRepliesAreClearErrors)
{
    struct Row {
        const char *fault;
        const char *text;
    } rows[] = {
        {"bighead:2", "The reply body of 2147483648 bytes is longer than the 67108864 allowed."},
        {"cutbody:2", "Unable to decode the vallist.\n"},
        {"nobody:2", "The mysqlclnt_read_pipe operation failed: 0."},
        // A purge answers a body only with its error list: one is never a success.
        {"cutbody:4", "The mysqlclnt_recv_attrlist operation failed."},
    };
    use_fake();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        put_env(std::string("KRIX_MYSQLCLIENT_FAULT=") + row.fault);
        mysqlclnt_conn *handle = nullptr;
        ASSERT_EQ(said(connect(&handle)), "");
        pid_t child = handle->child_pid;
        val *logs = nullptr;
        EXPECT_EQ(said(std::string(row.fault).ends_with(":4")
                           ? mysql_api_purge_logs(handle, nullptr, "mysql-bin.000001")
                           : mysql_api_get_bin_logs(handle, nullptr, &logs)),
                  row.text);
        vallist_free(logs);
        mysql_api_disconnect(handle, nullptr);
        EXPECT_TRUE(gone(child));
    }
}

TEST_F(MySQLRoad, LibraryPathsAreChecked)
{
    mysqlclnt_conn *handle = nullptr;
    std::string nodir = libdir_.substr(0, libdir_.size() - 1);
    std::string text = mysqltest::said(
        mysql_api_connect(&handle, nullptr, nodir.c_str(), "", "krix", "x", 0, "", ""));
    EXPECT_EQ(text.rfind("Unable to access the file pathname '" + nodir + "libmysqlclient.so': 2, ",
                         0),
              0u)
        << text;
    EXPECT_EQ(said(mysqlclnt_create_cn(nullptr, "libmysqlclient.so", 0, &handle)),
              "The 'lib_pathname' has incorrect value: libmysqlclient.so.");
    EXPECT_EQ(said(mysql_api_get_datadir(nullptr, nullptr, nullptr)), "The 'mysql_api' is NULL.");
    EXPECT_EQ(said(mysql_api_stat(nullptr, nullptr, nullptr)), "The 'mysql_clnt_p' is NULL.");
}

TEST_F(MySQLRoad, LocalLookups)
{
    const std::string root = qj_sysroot();
    val *dirs = nullptr;
    ASSERT_EQ(mysql_api_get_meb_dirs(nullptr, &dirs), nullptr);
    EXPECT_EQ(dirs, nullptr);
    std::ofstream(root + "/usr/bin/mysqlbackup") << "";
    mkdir((root + "/opt").c_str(), 0755);
    mkdir((root + "/opt/mysql").c_str(), 0755);
    mkdir((root + "/opt/mysql/meb-8.0").c_str(), 0755);
    mkdir((root + "/opt/mysql/other").c_str(), 0755);
    ASSERT_EQ(mysql_api_get_meb_dirs(nullptr, &dirs), nullptr);
    ASSERT_NE(dirs, nullptr);
    EXPECT_EQ(std::string(dirs->text), root + "/usr/bin");
    ASSERT_NE(dirs->next, nullptr);
    EXPECT_EQ(std::string(dirs->next->text), root + "/opt/mysql/meb-8.0/bin");
    EXPECT_EQ(dirs->next->next, nullptr);
    vallist_free(dirs);
    unlink((root + "/usr/bin/mysqlbackup").c_str());
    testutil::remove_tree(root + "/opt");

    val *files = nullptr;
    ASSERT_EQ(mysql_api_get_cnf_files(nullptr, &files), nullptr);
    EXPECT_EQ(files, nullptr);
}

// The server goes down on request 10: the suite's server of a copy of the
// program of its own, since shuffled cases may come after it here.
TEST_F(MySQLRoad, ZzShutdownStopsTheServer)
{
    if (!testutil::in_fresh_process())
        return;
    mysqlclnt_conn *handle = nullptr;
    ASSERT_EQ(said(connect(&handle)), "");
    EXPECT_EQ(said(mysql_api_shutdown(handle, nullptr)), "");
    mysql_api_disconnect(handle, nullptr);
    EXPECT_TRUE(server_->wait_exit());
}

}  // namespace
