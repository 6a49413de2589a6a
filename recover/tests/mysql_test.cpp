// The MySQL recovery: the work flow the resource's booleans choose and the
// parameters each completes, one krixmysqlrestore run (a stand-in found
// through PATH) with its private configuration file and argument vector,
// the binary-log series look-up, and the instance's shutdown, start and
// replay against a private MariaDB through the client connector.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "recover/da_job.h"
#include "recover/damysql_recovery.h"
#include "testutil/mariadb_server.h"
#include "testutil/testfiles.h"

namespace mysql_recovery_test {

std::string me()
{
    return getpwuid(geteuid())->pw_name;
}

std::string tmpdir()
{
    const std::string tmp = find_qvrapps_tmpdir().shown();
    for (size_t at = 1; (at = tmp.find('/', at)) != std::string::npos; ++at)
        mkdir(tmp.substr(0, at).c_str(), 0755);
    mkdir(tmp.c_str(), 01777);
    return tmp;
}

std::unique_ptr<DAMySQLRecovery> recovery(
    std::initializer_list<std::pair<const char *, const char *>> parms)
{
    auto r = std::make_unique<DAMySQLRecovery>(7);
    r->parms().create(0);
    r->parms().init(QXDA_Common_Parms_Defs);
    r->parms().add(r->getAppParmsDef());
    for (const auto &[name, value] : parms)
        r->parms().set(name, value);
    return r;
}

std::string text(DAMySQLRecovery &r, const char *name)
{
    return r.parms().text(name);
}

std::string id_of(errinfo *err)
{
    return err ? std::to_string(err->structext.id) + " " + da_text(err) : "none";
}

TEST(MySQLRecovery, TheBooleansChooseTheWorkFlow)
{
    const std::string user = me();
    struct Row {
        std::initializer_list<std::pair<const char *, const char *>> parms;
        const char *operation;  // MYSQL_RESTORE_OPERATION after set-up
        int type;
    } const rows[] = {
        {{{"MYSQL_RESTORE_BINLOG_ONLY", "TRUE"},
          {"MYSQL_FIRST_BINLOG_IN_BACKUP", "/b/mysql-bin.000003"},
          {"MYSQL_LAST_BINLOG_IN_BACKUP", "/b/mysql-bin.000005"},
          {"MYSQL_TARGET_BINLOG_PATH", "/restore/here"}},
         "binlog_restore",
         3},
        {{{"MYSQL_PREPARE_OPERATION", "FALSE"}, {"MYSQL_BACKUP_NAME", "full_0305"}}, "extract", 0},
        {{{"MYSQL_PREPARE_OPERATION", "TRUE"}, {"MYSQL_BACKUP_NAME", "MYSQL:/full_0305"}},
         "extract_and_prepare",
         1},
    };
    for (const Row &row : rows) {
        auto r = recovery(row.parms);
        r->parms().set("MYSQL_OS_USER", user.c_str());
        ASSERT_EQ(r->setupApp(), nullptr);
        EXPECT_EQ(text(*r, "MYSQL_RESTORE_OPERATION"), row.operation);
        int type = -1;
        EXPECT_EQ(r->GetRestoreType(&type), nullptr);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(r->user(), user);
        if (row.type == 3) {
            EXPECT_EQ(text(*r, "MYSQL_BINLOG"), "[/b/mysql-bin.000003; /b/mysql-bin.000005]");
            EXPECT_EQ(text(*r, "MYSQL_BACKUP_DIR"), "/restore/here");
            EXPECT_EQ(r->backupDir(), "/restore/here");
        } else {
            // One prefix, whether the name came with it or without.
            EXPECT_EQ(text(*r, "MYSQL_BACKUP_NAME"), "MYSQL:/full_0305");
            EXPECT_EQ(r->backupDir(), find_qvrapps_tmpdir().shown());
        }
    }
    // The save time becomes the recovery time; both option words in order.
    auto r = recovery({{"MYSQL_BACKUP_NAME", "b"},
                       {"MYSQL_BACKUP_SAVE_TIME", "1700000000"},
                       {"MYSQL_OVERWRITE_EXISTING_FILES", "TRUE"},
                       {"MYSQL_COMPRESS", "TRUE"}});
    r->parms().set("MYSQL_OS_USER", user.c_str());
    ASSERT_EQ(r->setupApp(), nullptr);
    EXPECT_EQ(text(*r, "QVR_RECOVER_TIME"), "1700000000");
    val *options = nullptr;
    r->parms().get("MYSQL_MEB_OPTIONS", &options);
    std::string joined;
    for (const val *v = options; v; v = v->next)
        joined += std::string(v->text) + " ";
    vallist_free(options);
    EXPECT_EQ(joined, "force uncompress ");
    // Without a save time (0 is none) the recovery time given stands.
    r = recovery({{"MYSQL_BACKUP_NAME", "b"},
                  {"MYSQL_BACKUP_SAVE_TIME", "0"},
                  {"QVR_RECOVER_TIME", "1600000000"}});
    r->parms().set("MYSQL_OS_USER", user.c_str());
    ASSERT_EQ(r->setupApp(), nullptr);
    EXPECT_EQ(text(*r, "QVR_RECOVER_TIME"), "1600000000");

    struct Bad {
        std::initializer_list<std::pair<const char *, const char *>> parms;
        int setup, run;
    } const bad[] = {
        {{}, 164241, 0},
        {{{"MYSQL_OS_USER", "nosuchuser1"}}, 164242, 0},
    };
    for (const Bad &b : bad) {
        auto x = recovery(b.parms);
        errinfo *err = x->setupApp();
        EXPECT_EQ(err ? err->structext.id : 0, b.setup) << id_of(err);
    }
    // An unknown operation is found when the recovery runs.
    auto unknown = recovery({{"MYSQL_OS_USER", user.c_str()}});
    unknown->parms().set("MYSQL_RESTORE_OPERATION", "Extract_All");
    errinfo *err = unknown->recoveryAppMain();
    EXPECT_EQ(id_of(err), "164247 The 'Extract_All' type is an unknown operation type.\n");
}

TEST(MySQLRecovery, TheLatestBinaryLogOfTheSeries)
{
    const std::string dir = testutil::make_temp_dir("binlogs.");
    for (const char *name : {"mysql-bin.000012", "mysql-bin.000015", "mysql-bin.00016",
                             "mysql-bin.index", "relay-bin.000020", "mysql-bin.0000x7"})
        std::ofstream(dir + "/" + name).close();
    auto r = recovery({});
    std::string latest;
    EXPECT_EQ(r->FindLatestBinLogOnLocal(dir, "mysql-bin.000012", &latest), nullptr);
    EXPECT_EQ(latest, "mysql-bin.000015");
    EXPECT_EQ(r->FindLatestBinLogOnLocal(dir, "mysql-bin.000020", &latest), nullptr);
    EXPECT_EQ(latest, "mysql-bin.000020");
    errinfo *err = r->FindLatestBinLogOnLocal(dir, "relay-bin.000020", &latest);
    EXPECT_EQ(id_of(err),
              "164245 Unable to find the '" + dir + "/relay-bin.index' file in the file system.\n");
    err = r->FindLatestBinLogOnLocal(dir, "nodot", &latest);
    EXPECT_EQ(err ? err->structext.id : 0, 164245) << id_of(err);

    // The range of a point in time; equal ends are one path.
    auto pit = recovery({{"MYSQL_EXISTING_BINLOG_PATH", dir.c_str()},
                         {"MYSQL_BINLOG_POS_BEFORE_PIT", "mysql-bin.000012"}});
    ASSERT_EQ(pit->GetMySQLPITParm(), nullptr);
    EXPECT_TRUE(pit->pointAfterLastBackup());
    EXPECT_EQ(text(*pit, "MYSQL_BINLOG"),
              "[" + dir + "/mysql-bin.000012; " + dir + "/mysql-bin.000015]");
    auto one = recovery({{"MYSQL_EXISTING_BINLOG_PATH", dir.c_str()},
                         {"MYSQL_BINLOG_POS_BEFORE_PIT", "mysql-bin.000015"},
                         {"MYSQL_BINLOG_POS_AFTER_PIT", "mysql-bin.000015"}});
    ASSERT_EQ(one->GetMySQLPITParm(), nullptr);
    EXPECT_FALSE(one->pointAfterLastBackup());
    EXPECT_EQ(text(*one, "MYSQL_BINLOG"), dir + "/mysql-bin.000015");
    auto none = recovery({{"MYSQL_BINLOG_POS_BEFORE_PIT", "mysql-bin.000015"}});
    EXPECT_EQ(none->GetMySQLPITParm()->structext.id, 164246);
    testutil::remove_tree(dir);
}

// One krixmysqlrestore run with the stand-in: what it was handed.
class MySQLRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        tmp_ = tmpdir();
        dir_ = testutil::make_temp_dir("mysqlrecov.");
        path_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir_ + ":" + path_).c_str(), 1);
        setenv("KRIX_RECOVER_CHILD_POLL_MS", "20", 1);
        const std::string child = dir_ + "/krixmysqlrestore";
        std::ofstream(child) << "#!/bin/sh\n"
                                "echo \"$@\" >" +
                                    dir_ +
                                    "/args\n"
                                    "pwd >" +
                                    dir_ +
                                    "/cwd\n"
                                    "eval cfg=\\${$#}\n"
                                    "stat -c '%a %U' \"$cfg\" >" +
                                    dir_ +
                                    "/mode\n"
                                    "cp \"$cfg\" " +
                                    dir_ +
                                    "/cfg\n"
                                    "exit $(cat " +
                                    dir_ + "/STATUS 2>/dev/null || echo 0)\n";
        chmod(child.c_str(), 0755);
    }
    void TearDown() override
    {
        setenv("PATH", path_.c_str(), 1);
        unsetenv("KRIX_RECOVER_CHILD_POLL_MS");
        testutil::remove_tree(dir_);
    }
    std::unique_ptr<DAMySQLRecovery> extract(const char *log_file_size = "48M")
    {
        auto r = recovery({{"MYSQL_OS_USER", me().c_str()},
                           {"MYSQL_BACKUP_NAME", "full_0305"},
                           {"MYSQL_BACKUP_DIR", dir_.c_str()},
                           {"MYSQL_CFG_FILE", "/etc/my.cnf"},
                           {"MYSQL_MEB_PATH", "/opt/meb/bin"},
                           {"QVR_CLIENT", "db1"},
                           {"QVR_SERVER", "backup1"}});
        if (log_file_size)
            r->parms().set("MYSQL_INNODB_LOG_FILE_SIZE", log_file_size);
        errinfo *err = r->setupApp();
        EXPECT_EQ(err, nullptr) << id_of(err);
        return r;
    }
    int leftovers()
    {
        return std::atoi(testutil::run_output("ls -A '" + tmp_ + "' | grep -c '\\.cfg$'").c_str());
    }
    std::string tmp_, dir_, path_;
};

TEST_F(MySQLRun, AnExtractHandsItsOwnParametersInAPrivateFile)
{
    const int before = leftovers();
    auto r = extract();
    ASSERT_EQ(r->recoveryAppMain(), nullptr);
    const std::string args = testutil::read_file(dir_ + "/args");
    EXPECT_EQ(args.rfind("-j 0 -i N -z " + tmp_ + "/", 0), 0u) << args;
    EXPECT_NE(args.find("_MySQL_"), std::string::npos) << args;
    EXPECT_EQ(testutil::read_file(dir_ + "/mode"), "600 " + me() + "\n");
    EXPECT_EQ(testutil::read_file(dir_ + "/cwd"), dir_ + "\n");
    const std::string cfg = testutil::read_file(dir_ + "/cfg");
    EXPECT_NE(cfg.find("MySQL {"), std::string::npos) << cfg;
    for (const char *line : {"MYSQL_BACKUP_NAME=MYSQL:/full_0305",
                             "MYSQL_RESTORE_OPERATION=extract", "MYSQL_INNODB_LOG_FILE_SIZE=48M",
                             "QVR_RECOV_INTERACT=y", "MYSQL_INNODB_LOG_FILES_IN_GROUP=2"})
        EXPECT_NE(cfg.find(std::string("\n") + line + "\n"), std::string::npos) << line << cfg;
    // Only the operation's set: the OS user is not the child's business.
    EXPECT_EQ(cfg.find("MYSQL_OS_USER"), std::string::npos) << cfg;
    EXPECT_EQ(leftovers(), before);

    // A missing mandatory parameter stops the run before any file.
    auto missing = extract(nullptr);
    EXPECT_EQ(id_of(missing->recoveryAppMain()),
              "164255 The 'MYSQL_INNODB_LOG_FILE_SIZE' parameter is not set.\n");
    // A value with a line break, and a failing child, fail the run; no file stays.
    auto broken = extract("48M\nMYSQL_DATADIR=/etc");
    EXPECT_EQ(broken->recoveryAppMain()->structext.id, 136678);
    std::ofstream(dir_ + "/STATUS") << "2\n";
    auto failing = extract();
    EXPECT_EQ(failing->recoveryAppMain()->structext.id, 136707);
    EXPECT_EQ(leftovers(), before);
}

TEST_F(MySQLRun, ABinaryLogRestoreSaysWhereTheFilesGo)
{
    auto r = recovery({{"MYSQL_OS_USER", me().c_str()},
                       {"MYSQL_RESTORE_BINLOG_ONLY", "TRUE"},
                       {"MYSQL_BINLOG_IN_BACKUP", "/var/lib/mysql/mysql-bin.000007"},
                       {"QVR_CLIENT", "db1"},
                       {"QVR_SERVER", "backup1"}});
    ASSERT_EQ(r->setupApp(), nullptr);
    testing::internal::CaptureStdout();
    errinfo *err = r->recoveryAppMain();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, nullptr) << id_of(err);
    EXPECT_NE(out.find("The binary log files '/var/lib/mysql/mysql-bin.000007' will be restored "
                       "to the original path."),
              std::string::npos)
        << out;
    EXPECT_NE(
        testutil::read_file(dir_ + "/cfg").find("\nMYSQL_BINLOG=/var/lib/mysql/mysql-bin.000007\n"),
        std::string::npos);
    std::vector<std::string> argv;
    DAMySQLRecovery::BuildArgv(&argv, "/t/x.cfg", 1234, "/b/x.txn");
    EXPECT_EQ(argv, (std::vector<std::string>{"krixmysqlrestore", "-j", "1234", "-p", "/b/x.txn",
                                              "-i", "N", "-z", "/t/x.cfg"}));
}

// A real instance through the client connector: one a user may not shut
// down still answers after the rounds, which fails (176038); shut down
// until it is gone, started again by the resource's shell line, reachable,
// and the transaction log replayed by the mysql client with the password in
// a private option file.
TEST(MySQLInstance, ShutdownStartAndReplayAgainstMariaDb)
{
    mysqltest::MariaDbServer db(false);
    ASSERT_TRUE(db.ready()) << db.error();
    tmpdir();
    const std::string root = getenv("KRIX_SYSROOT") ? getenv("KRIX_SYSROOT") : "";
    for (const std::string &d : {root + "/usr", root + "/usr/sbin"})
        mkdir(d.c_str(), 0755);
    symlink(KRIXMYSQLCLIENT, (root + "/usr/sbin/krixmysqlclient").c_str());
    const std::string dir = testutil::make_temp_dir("mysqlinst.");
    ASSERT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libmariadb.so.3",
                      (dir + "/libmysqlclient.so").c_str()),
              0);
    const std::string cnf = dir + "/my.cnf";
    std::ofstream(cnf) << "[client]\nsocket=" << db.socket() << "\n";
    const std::string pidfile = dir + "/started.pid";
    const std::string start = "/usr/sbin/mariadbd --no-defaults --datadir=" + db.datadir() +
                              " --socket=" + db.socket() +
                              " --skip-networking --skip-log-bin --user=root --pid-file=" +
                              pidfile + " --log-error=" + dir + "/error.log --tmpdir=" + db.dir() +
                              "/tmp --innodb-buffer-pool-size=16M &  ";
    auto r = recovery(
        {{"MYSQL_DATADIR", db.datadir().c_str()}, {"MYSQL_START_COMMAND", start.c_str()}});
    ASSERT_EQ(r->SetupMySQLOSUserContext(me().c_str()), nullptr);
    r->setInstance(dir + "/", cnf, "3306", "krix", mysqltest::Password);
    setenv("KRIX_RECOVER_CHILD_POLL_MS", "50", 1);

    // A user who may not shut it down: every round fails, the instance still
    // answers, and that is an error (the copy-back must not run under it).
    ASSERT_EQ(testutil::run_output("mariadb --no-defaults -uroot -S '" + db.socket() +
                                   "' -e \"CREATE USER 'noshut'@'localhost' IDENTIFIED BY "
                                   "'Noshut-pw1'; GRANT SELECT ON *.* TO 'noshut'@'localhost'\" "
                                   "2>&1"),
              "");
    r->setInstance(dir + "/", cnf, "3306", "noshut", "Noshut-pw1");
    setenv("KRIX_RECOVER_MYSQL_POLL_MS", "10", 1);
    testing::internal::CaptureStdout();
    errinfo *err = r->ShutdownInstance();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 176038);
    EXPECT_NE(out.find("Unable to shut down the MySQL instance on the port 3306."),
              std::string::npos)
        << out;
    EXPECT_EQ(testutil::run_output("mariadb --no-defaults -uroot -N -B -S '" + db.socket() +
                                   "' -e 'SELECT 1' 2>&1"),
              "1\n")
        << "the instance still runs";
    err_free(err);
    r->setInstance(dir + "/", cnf, "3306", "krix", mysqltest::Password);
    setenv("KRIX_RECOVER_MYSQL_POLL_MS", "1000", 1);

    testing::internal::CaptureStdout();
    err = r->ShutdownInstance();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, nullptr) << id_of(err);
    EXPECT_NE(out.find("The MySQL instance on the port 3306 has been shut down."),
              std::string::npos)
        << out;
    EXPECT_TRUE(db.wait_exit());
    // Not running: said, and no error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(r->ShutdownInstance(), nullptr);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The MySQL instance on the port 3306 is not running."), std::string::npos)
        << out;

    testing::internal::CaptureStdout();
    err = r->StartupInstance();
    out = testing::internal::GetCapturedStdout();
    // The instance the shell started, whatever happens next, ends with the test.
    struct Stop {
        std::string pidfile;
        void now()
        {
            const pid_t pid = std::atoi(testutil::read_file(pidfile).c_str());
            pidfile.clear();
            if (pid <= 0)
                return;
            kill(pid, SIGTERM);
            for (int i = 0; i < 600 && kill(pid, 0) == 0; ++i)
                usleep(100000);
        }
        ~Stop()
        {
            if (!pidfile.empty())
                now();
        }
    } stop{pidfile};
    ASSERT_EQ(err, nullptr) << id_of(err) << out;
    EXPECT_NE(out.find("The MySQL instance has been started."), std::string::npos) << out;

    const std::string txn = dir + "/replay.txn";
    std::ofstream(txn) << "INSERT INTO `krix``db`.t1 VALUES (4);\n";
    r->setTxnFile(txn);
    err = r->ReplayTxnLogs();
    EXPECT_EQ(err, nullptr) << id_of(err);
    EXPECT_EQ(testutil::run_output("mariadb --no-defaults -uroot -N -B -S '" + db.socket() +
                                   "' -e 'SELECT id FROM `krix``db`.t1 ORDER BY id' 2>&1"),
              "1\n2\n3\n4\n");
    EXPECT_EQ(testutil::run_output("ls -A '" + std::string(find_qvrapps_tmpdir().shown()) +
                                   "' | grep -c '\\.cnf$'"),
              "0\n");
    // A wrong password: the client fails, and so does the replay.
    r->setInstance(dir + "/", cnf, "3306", "krix", "not-the-password");
    EXPECT_EQ(r->ReplayTxnLogs()->structext.id, 136707);
    // Stopped while its pid file is still there to name it.
    stop.now();
    // A start line that starts nothing: no instance ever answers, and that
    // is an error, not a start.
    auto idle = recovery(
        {{"MYSQL_DATADIR", db.datadir().c_str()}, {"MYSQL_START_COMMAND", "/bin/true"}});
    ASSERT_EQ(idle->SetupMySQLOSUserContext(me().c_str()), nullptr);
    idle->setInstance(dir + "/", cnf, "3306", "krix", mysqltest::Password);
    setenv("KRIX_RECOVER_MYSQL_POLL_MS", "10", 1);
    testing::internal::CaptureStdout();
    err = idle->StartupInstance();
    out = testing::internal::GetCapturedStdout();
    ASSERT_NE(err, nullptr) << out;
    err_free(err);
    EXPECT_NE(out.find("Unable to start the MySQL instance."), std::string::npos) << out;
    EXPECT_EQ(out.find("The MySQL instance has been started."), std::string::npos) << out;
    unsetenv("KRIX_RECOVER_MYSQL_POLL_MS");
    unsetenv("KRIX_RECOVER_CHILD_POLL_MS");
    testutil::remove_tree(dir);
}

}  // namespace mysql_recovery_test
