// krixmysqlrestore end to end: krixsave backs a MariaDB data directory up
// (a full and two differentials) through the stand-in mysqlbackup and
// libkrixmeb into the stand-in server; krixmysqlrestore finds the chain,
// extracts, prepares and copies it back, and Debian's mysqlbinlog turns the
// binary log into statements up to the recovery time, which mysql replays
// into a MariaDB started on the restored directory. Also: a signal in the
// middle of an extraction, a failing extraction and a flipped stored byte.
// Runs inside a private network namespace, where the stand-in owns the port
// mapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/mariadb_server.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/restore_faults.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

struct Outcome {
    int status = -1;
    std::string output;
};

// A MariaDB of the test's own tree: one data directory, restarted as often
// as the road needs, on its own socket without networking; it dies with
// the test process.
class Maria {
public:
    Maria(std::string dir, std::string datadir) : dir_(std::move(dir)), data_(std::move(datadir))
    {
        sock_ = dir_ + "/sock";
    }
    ~Maria() { stop(); }
    bool install()
    {
        int status = -1;
        log_ = testutil::run_output("/usr/bin/mariadb-install-db --no-defaults --datadir=" + data_ +
                                        " --user=root --auth-root-authentication-method=socket "
                                        "--skip-test-db 2>&1",
                                    &status);
        return status == 0;
    }
    bool start(bool binary_log = true)
    {
        mkdir((dir_ + "/tmp").c_str(), 0700);
        std::vector<std::string> args = {"/usr/sbin/mariadbd",
                                         "--no-defaults",
                                         "--datadir=" + data_,
                                         "--socket=" + sock_,
                                         "--skip-networking",
                                         binary_log ? "--log-bin=" + data_ + "/mysql-bin"
                                                    : std::string("--skip-log-bin"),
                                         "--server-id=1",
                                         "--user=root",
                                         "--pid-file=" + dir_ + "/mariadbd.pid",
                                         "--log-error=" + dir_ + "/error.log",
                                         "--tmpdir=" + dir_ + "/tmp",
                                         "--innodb-buffer-pool-size=16M"};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // A hang guard only: the server answers a ping once it is up.
        for (int i = 0; i < 1200; ++i) {
            int status = -1;
            testutil::run_output("/usr/bin/mariadb-admin --no-defaults -uroot -S " + sock_ +
                                     " ping >/dev/null 2>&1",
                                 &status);
            if (status == 0)
                return true;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            usleep(100000);
        }
        return false;
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string sql(const std::string &statements)
    {
        const std::string file = dir_ + "/stmt.sql";
        std::ofstream(file) << statements;
        return testutil::run_output("/usr/bin/mariadb --no-defaults -uroot -N -B -S " + sock_ +
                                    " <" + file + " 2>&1");
    }
    // The statements of file, replayed by the client.
    int replay(const std::string &file)
    {
        int status = -1;
        replay_output_ = testutil::run_output("/usr/bin/mariadb --no-defaults -uroot -S " + sock_ +
                                                  " <" + file + " 2>&1",
                                              &status);
        return status;
    }
    std::string last_binlog()
    {
        std::string out = sql("SHOW MASTER STATUS;");
        return out.substr(0, out.find('\t'));
    }
    const std::string &log() const { return log_; }
    std::string error_log() const { return testutil::read_file(dir_ + "/error.log"); }
    std::string replay_output_;

private:
    std::string dir_, data_, sock_, log_;
    pid_t pid_ = -1;
};

class MysqlRestoreRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside MysqlRestoreRoadPrivate only";
        dir_ = testutil::make_temp_dir("mysqlrestore.");
        // The product root of this test alone (the locators keep the first
        // test's paths for the process: the programs find these).
        setenv("QVR_DIR_PATH", (dir_ + "/qvr").c_str(), 1);
        tmpdir_ = dir_ + "/qvr/apps/tmp";
        for (const std::string &d :
             {dir_ + "/qvr", dir_ + "/qvr/apps", tmpdir_, dir_ + "/qvr/apps/logs"})
            mkdir(d.c_str(), 01777);
        for (const char *d : {"/meb", "/lib", "/work", "/restored", "/diag"})
            mkdir((dir_ + d).c_str(), 0755);
        ASSERT_EQ(symlink(FAKEMEB, (dir_ + "/meb/mysqlbackup").c_str()), 0);
        write("lib/libmysqlclient.so", "");
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("appkey.60", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        mkdir(server_.path("indexd").c_str(), 0755);
        ASSERT_TRUE(server_.write_file("indexd/6c6f63616c686f7374.idx", ""));
        ASSERT_TRUE(server_.write_file("rapsvc.conf", "mmop 1 purge\n"));
        reslist *list = nullptr;
        resource res{attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr),
                     {}};
        reslist_add(&list, &res);
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const char *log : {"mmd.log", "indexd.log", "mmdbd.log", "jobd.log"})
                ADD_FAILURE() << log << ":\n" << server_.read_file(log).substr(0, 20000);
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0644)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    // krixsave backs datadir up as MYSQL:/inst1 at `level`. With
    // `installed`, the configuration names no SBT library: krixsave gives
    // mysqlbackup the libkrixmeb.so of its installation (a system root of
    // the test's own, whose /usr/lib holds it).
    Outcome backup(const std::string &datadir, const std::string &level, bool installed = false)
    {
        const std::string cnf = write("my.cnf", "[client]\nuser=backup\npassword=pw\nport=3306\n"
                                                "[mysqld]\ndatadir=" +
                                                    datadir + "\n");
        const std::string cfg =
            write("backup.cfg", "MYSQL_MEB_PATH = " + dir_ + "/meb\nMYSQL_LIB_PATH = " + dir_ +
                                    "/lib\nMYSQL_CFG_FILE = " + cnf + "\n" +
                                    (installed ? "" : "MYSQL_SBT_LIB_PATH = " KRIXMEB_SO "\n") +
                                    "MYSQL_BACKUP_NAME = inst1\nQVR_DATA_VOLUME_POOL = "
                                    "Default\nQVR_BACKUP_LEVEL = " +
                                    level + "\n");
        std::string env;
        if (installed) {
            const std::string root = dir_ + "/root";
            for (const std::string &d :
                 {root, root + "/usr", root + "/usr/lib", root + "/usr/sbin"})
                mkdir(d.c_str(), 0755);
            symlink(KRIXMEB_SO, (root + "/usr/lib/libkrixmeb.so").c_str());
            symlink(KRIXMYSQLCLIENT, (root + "/usr/sbin/krixmysqlclient").c_str());
            env = "env KRIX_SYSROOT=" + root + " ";
        }
        // Two backups of one name in one second would share a save time.
        while (time(nullptr) == last_backup_)
            usleep(50000);
        Outcome o = run(env + KRIXSAVE " -T MySQL -s localhost -c localhost -z " + cfg);
        last_backup_ = time(nullptr);
        return o;
    }
    std::string restore_cfg(const std::string &own)
    {
        return write("restore.cfg", "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                    "QVR_DIRECT_ACCESS = No\nQVR_RECOV_INTERACT = n\n"
                                    "MYSQL_BACKUP_NAME = MYSQL:/inst1\nMYSQL_BACKUP_DIR = " +
                                        dir_ + "/work\nMYSQL_DATADIR = " + dir_ +
                                        "/restored\nMYSQL_MEB_PATH = " + dir_ +
                                        "/meb\nMYSQL_SBT_LIB_PATH = " KRIXMEB_SO "\n" + own);
    }
    Outcome run(const std::string &command)
    {
        int status = -1;
        Outcome o;
        o.output = testutil::run_output("cd '" + dir_ +
                                            "' && ASAN_OPTIONS=detect_leaks=0 timeout 600 " +
                                            command + " 2>&1",
                                        &status);
        o.status = status;
        return o;
    }
    // The stand-in's runs, each its argument vector.
    std::vector<std::vector<std::string>> meb_runs()
    {
        std::vector<std::vector<std::string>> runs;
        std::istringstream in(testutil::read_file(dir_ + "/meb/mysqlbackup.log"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("arg /", 0) == 0)
                runs.emplace_back();
            if (line.rfind("arg ", 0) == 0 && !runs.empty())
                runs.back().push_back(line.substr(4));
        }
        return runs;
    }
    // A plain data directory of a few files for the roads without a server.
    std::string plain_datadir()
    {
        const std::string data = dir_ + "/data";
        mkdir(data.c_str(), 0755);
        mkdir((data + "/db1").c_str(), 0755);
        std::string bytes(200000, '\0');
        uint32_t x = 7;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        write("data/ibdata1", bytes);
        write("data/db1/t1.ibd", bytes.substr(0, 70001));
        return data;
    }
    std::vector<std::string> leftovers(const std::string &dir)
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::run_output("ls -A '" + dir + "' 2>/dev/null"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    std::string dir_, tmpdir_;
    time_t last_backup_ = 0;
    qvrsimd_test::Proc server_;
};

// Waits until time() has passed t.
void after_second(time_t t)
{
    while (time(nullptr) <= t)
        usleep(20000);
}

// The headline: a full and two differentials of a real instance, taken
// through the installation's libkrixmeb.so, recovered into an empty data
// directory to a time between two batches of rows: a MariaDB started on it
// and given the binary log up to that time holds the source's rows of that
// time.
TEST_F(MysqlRestoreRoad, DISABLED_PointInTimeRecoveryOfARealInstance)
{
    const std::string src = dir_ + "/src";
    mkdir(src.c_str(), 0755);
    Maria db(dir_ + "/srcdb", src + "/data");
    mkdir((dir_ + "/srcdb").c_str(), 0755);
    ASSERT_TRUE(db.install()) << db.log();
    auto next_log = [&](const std::string &current) {
        const int n = atoi(current.substr(current.rfind('.') + 1).c_str()) + 1;
        char name[64];
        snprintf(name, sizeof name, "mysql-bin.%06d", n);
        return std::string(name);
    };
    // Each backup is taken of the stopped server; its binary-log position
    // is the start of the log the next start opens.
    auto round = [&](const std::string &stmts, const std::string &level) {
        ASSERT_TRUE(db.start()) << db.error_log();
        EXPECT_EQ(db.sql(stmts), "");
        const std::string log = db.last_binlog();
        db.stop();
        write("meb/mysqlbackup.rules", "binlog " + next_log(log) + " 4\n");
        const Outcome o = backup(src + "/data", level, true);
        ASSERT_EQ(o.status, 0) << o.output;
    };
    round("CREATE DATABASE shop; CREATE TABLE shop.t (id INT PRIMARY KEY, v VARCHAR(20)) "
          "ENGINE=InnoDB; INSERT INTO shop.t VALUES (1,'a'),(2,'b'),(3,'c');",
          "full");
    round("INSERT INTO shop.t VALUES (4,'d'),(5,'e');", "incr");
    ASSERT_TRUE(db.start()) << db.error_log();
    EXPECT_EQ(db.sql("INSERT INTO shop.t VALUES (6,'f'); UPDATE shop.t SET v='A' WHERE id=1;"), "");
    const std::string at_backup = db.sql("CHECKSUM TABLE shop.t;");
    const std::string log = db.last_binlog();
    db.stop();
    write("meb/mysqlbackup.rules", "binlog " + next_log(log) + " 4\n");
    const Outcome third = backup(src + "/data", "incr", true);
    ASSERT_EQ(third.status, 0) << third.output;
    // Each backup streamed through the installed library.
    const std::string installed = "--sbt-lib-path=" + dir_ + "/root/usr/lib/libkrixmeb.so";
    ASSERT_EQ(meb_runs().size(), 3u);
    for (const auto &r : meb_runs())
        EXPECT_NE(std::find(r.begin(), r.end(), installed), r.end()) << r.back();

    // After the last backup: rows before the recovery time, then rows after it.
    ASSERT_TRUE(db.start()) << db.error_log();
    const std::string replay_log = src + "/data/" + db.last_binlog();
    EXPECT_EQ(db.sql("INSERT INTO shop.t VALUES (7,'g'); DELETE FROM shop.t WHERE id=2;"), "");
    const std::string at_recover_time = db.sql("SELECT id, v FROM shop.t ORDER BY id;");
    after_second(time(nullptr));
    const time_t recover_time = time(nullptr);
    after_second(recover_time);
    EXPECT_EQ(db.sql("INSERT INTO shop.t VALUES (8,'late');"), "");
    db.stop();

    const Outcome o = run(KRIXMYSQLRESTORE " -z " +
                          restore_cfg("QVR_RECOVER_TIME = " + std::to_string(recover_time) +
                                      "\nMYSQL_BINLOG = [" + replay_log +
                                      "]\nQVR_DEBUG_LEVEL = 3\nQVR_DIAGNOSTIC_DEST = " + dir_ +
                                      "/diag\n"));
    ASSERT_EQ(o.status, 0) << o.output << testutil::read_file(dir_ + "/meb/mysqlbackup.log");
    const auto runs = meb_runs();
    std::vector<std::string> verbs;
    for (const auto &r : runs)
        verbs.push_back(r.back());
    const std::vector<std::string> expected_tail = {"extract",
                                                    "extract",
                                                    "extract",
                                                    "apply-log",
                                                    "apply-incremental-backup",
                                                    "apply-incremental-backup",
                                                    "copy-back"};
    ASSERT_GE(verbs.size(), expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(verbs.end() - 7, verbs.end()), expected_tail);
    const auto &first_extract = runs[runs.size() - 7];
    EXPECT_EQ(first_extract[1], "--sbt-lib-path=" KRIXMEB_SO);
    EXPECT_EQ(first_extract[2].rfind("--backup-image=sbt:inst1_full_whole_", 0), 0u)
        << first_extract[2];
    EXPECT_EQ(first_extract[3], "--backup-dir=" + dir_ + "/work/full");
    EXPECT_EQ(runs[runs.size() - 5][3], "--backup-dir=" + dir_ + "/work/incr2");
    EXPECT_EQ(runs[runs.size() - 2],
              (std::vector<std::string>{dir_ + "/meb/mysqlbackup",
                                        "--backup-dir=" + dir_ + "/work/full",
                                        "--incremental-backup-dir=" + dir_ + "/work/incr2",
                                        "apply-incremental-backup"}));
    // Each extraction had the run's configuration file, gone now; the
    // steps on directories had none.
    std::vector<std::string> envs;
    std::istringstream meb_log(testutil::read_file(dir_ + "/meb/mysqlbackup.log"));
    for (std::string line; std::getline(meb_log, line);)
        if (line.rfind("env QVR_CONFIG_FILE=", 0) == 0)
            envs.push_back(line.substr(20));
    ASSERT_EQ(envs.size(), runs.size());
    const std::string cfg_file = envs[envs.size() - 7];
    for (size_t i = envs.size() - 7; i < envs.size(); ++i)
        EXPECT_EQ(envs[i], i < envs.size() - 4 ? cfg_file : "(none)") << i;
    EXPECT_EQ(cfg_file.rfind(tmpdir_ + "/mysql_rc_", 0), 0u) << cfg_file;
    EXPECT_NE(access(cfg_file.c_str(), F_OK), 0) << "the temporary configuration outlived the run";
    EXPECT_NE(o.output.find("Restored the database to the time"), std::string::npos) << o.output;
    // The debug log holds the steps and the commands' transcript, without
    // the line in which mysqlbackup names a password.
    // (The SBT library and its connector keep logs of their own there.)
    std::vector<std::string> debug_logs;
    for (const std::string &name : leftovers(dir_ + "/diag"))
        if (name.find("krixmysqlrestore") != std::string::npos)
            debug_logs.push_back(name);
    ASSERT_EQ(debug_logs.size(), 1u) << testutil::run_output("ls " + dir_ + "/diag");
    const std::string debug = testutil::read_file(dir_ + "/diag/" + debug_logs[0]);
    EXPECT_NE(debug.find("mysql_rc_authinit: Entering."), std::string::npos) << debug;
    EXPECT_NE(debug.find("Start of CMD output"), std::string::npos) << debug.substr(0, 4000);
    EXPECT_NE(debug.find("mysqlbackup completed OK!"), std::string::npos);
    EXPECT_EQ(debug.find("password line"), std::string::npos);
    EXPECT_TRUE(leftovers(tmpdir_).empty());
    // The prepared backup was copied back: the extraction directories go.
    EXPECT_TRUE(leftovers(dir_ + "/work").size() == 1u) << "only binlog.sql stays";

    Maria restored(dir_ + "/restoredb", dir_ + "/restored");
    mkdir((dir_ + "/restoredb").c_str(), 0755);
    ASSERT_TRUE(restored.start(false)) << restored.error_log();
    EXPECT_EQ(restored.sql("CHECKSUM TABLE shop.t;"), at_backup);
    ASSERT_EQ(restored.replay(dir_ + "/work/binlog.sql"), 0) << restored.replay_output_;
    const std::string rows = restored.sql("SELECT id, v FROM shop.t ORDER BY id;");
    EXPECT_EQ(rows, "1\tA\n3\tc\n4\td\n5\te\n6\tf\n7\tg\n");
    EXPECT_EQ(rows, at_recover_time);
    restored.stop();
}

// SIGTERM in the middle of an extraction reaches mysqlbackup; the program
// removes its temporary files and the extraction directories and ends
// with 15.
TEST_F(MysqlRestoreRoad, DISABLED_ASignalMidExtractStopsTheChildAndCleansUp)
{
    const Outcome saved = backup(plain_datadir(), "full");
    ASSERT_EQ(saved.status, 0) << saved.output;
    write("meb/mysqlbackup.rules", "sleep extract\n");
    unlink((dir_ + "/meb/mysqlbackup.child").c_str());
    const std::string cfg = restore_cfg("");
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string out = dir_ + "/restore.out";
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(KRIXMYSQLRESTORE, KRIXMYSQLRESTORE, "-z", cfg.c_str(), (char *)nullptr);
        _exit(127);
    }
    struct stat st {};
    // A hang guard only: the stand-in writes its child's pid once it sleeps.
    for (int i = 0; i < 6000 && stat((dir_ + "/meb/mysqlbackup.child").c_str(), &st) != 0; ++i)
        usleep(10000);
    usleep(100000);
    const pid_t sleeper = atoi(testutil::read_file(dir_ + "/meb/mysqlbackup.child").c_str());
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(leftovers(dir_ + "/work"), std::vector<std::string>{"full"});
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    kill(sleeper, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 15) << testutil::read_file(dir_ + "/restore.out");
    EXPECT_TRUE(leftovers(dir_ + "/work").empty());
    EXPECT_TRUE(leftovers(tmpdir_).empty());
    const std::string jobs = server_.read_file("jobd.log");
    EXPECT_NE(jobs.find("completion status=failed"), std::string::npos) << jobs;
}

// A failing extraction fails the run (its code named, its error output
// shown) and leaves no extraction directory; a flipped stored byte fails
// the extraction with the CRC's message, never as a short success.
TEST_F(MysqlRestoreRoad, DISABLED_AFailedOrDamagedExtractionFailsTheRun)
{
    const Outcome saved = backup(plain_datadir(), "full");
    ASSERT_EQ(saved.status, 0) << saved.output;
    // A name without backups is "not found", and nothing runs.
    std::string text = testutil::read_file(restore_cfg(""));
    text.replace(text.find("MYSQL:/inst1"), 12, "MYSQL:/nothing");
    Outcome none = run(KRIXMYSQLRESTORE " -z " + write("nothing.cfg", text));
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_NE(none.output.find("91993"), std::string::npos) << none.output;
    // A data directory that is a file is refused when the backup is found.
    write("notadir", "x");
    text = testutil::read_file(restore_cfg(""));
    text.replace(text.find(dir_ + "/restored"), dir_.size() + 9, dir_ + "/notadir");
    none = run(KRIXMYSQLRESTORE " -z " + write("notadir.cfg", text));
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_NE(none.output.find("92895"), std::string::npos) << none.output;
    EXPECT_NE(none.output.find("Could not use the specified datadir."), std::string::npos)
        << none.output;
    write("meb/mysqlbackup.rules", "exit 2 extract\n");
    Outcome o = run(KRIXMYSQLRESTORE " -z " + restore_cfg(""));
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("93067"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("terminated with return code 2"), std::string::npos) << o.output;
    EXPECT_TRUE(leftovers(dir_ + "/work").empty());
    EXPECT_NE(server_.read_file("jobd.log").find("completion status=failed"), std::string::npos);

    write("meb/mysqlbackup.rules", "");
    server_.stop();
    const std::string stream = server_.stored_streams().front();
    const std::string stored = server_.read_file(stream);
    const std::string data = testutil::read_file(dir_ + "/data/ibdata1");
    const size_t at = stored.find(data.substr(100000, 64));
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(server_.flip_stored_byte(stream, at + 10, 0x04));
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111));
    o = run(KRIXMYSQLRESTORE " -z " + restore_cfg("MYSQL_RESTORE_OPERATION = extract\n"));
    EXPECT_EQ(o.status, 1) << o.output;
    // The mismatch is said with its values, never as the raw record.
    EXPECT_TRUE(std::regex_search(o.output,
                                  std::regex("CRC match failure: Calculated value of [0-9]+ != ")))
        << o.output;
    EXPECT_FALSE(std::regex_search(o.output, std::regex("%(s|d|lu)"))) << o.output;
}

// A recovery over a live data directory (copy-back forced): whole, the
// backup replaces its files; a flipped stored byte, the server killed during
// the extraction or a backup directory that fills fail the run with its last
// line saying so, before the copy-back, and leave the data directory byte
// for byte and no extraction behind.
TEST_F(MysqlRestoreRoad, DISABLED_AFailedRecoveryLeavesTheDataDirectoryAsItWas)
{
    const Outcome saved = backup(plain_datadir(), "full");
    ASSERT_EQ(saved.status, 0) << saved.output;
    const std::string backed_up = testutil::read_file(dir_ + "/data/ibdata1");
    const testutil::SmallDisk small(dir_ + "/small", 64 * 1024);
    ASSERT_TRUE(small.mounted());
    const std::string cfg = restore_cfg("MYSQL_MEB_OPTIONS = force\nQVR_MAX_START_RETRIES = 0\n"
                                        "QVR_MMD_SEND_TIMEOUT = 5\nQVR_MMD_RECV_TIMEOUT = 5\n");
    std::string full_text = testutil::read_file(cfg);
    full_text.replace(full_text.find(dir_ + "/work"), dir_.size() + 5, dir_ + "/small");
    const std::string full_cfg = write("full.cfg", full_text);
    const std::string stream = server_.stored_streams().front();
    const size_t at = server_.read_file(stream).find(backed_up.substr(100000, 64));
    ASSERT_NE(at, std::string::npos);
    const struct {
        const char *name, *rule;
        bool flip;
        std::string cfg, work;
        bool recovered;
    } rows[] = {
        {"damaged copy", "", true, cfg, dir_ + "/work", false},
        {"server killed", "dieat 100000\n", false, cfg, dir_ + "/work", false},
        {"disk full", "", false, full_cfg, dir_ + "/small", false},
        {"intact", "", false, cfg, dir_ + "/work", true},
    };
    const std::set<std::string> live{"ibdata1", "keep.me"};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", row.rule));
        if (row.flip) {
            ASSERT_TRUE(server_.flip_stored_byte(stream, at + 10, 0x04));
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111));
        write("restored/ibdata1", "the live data file");
        write("restored/keep.me", "another live file");
        const Outcome o = run(KRIXMYSQLRESTORE " -z " + row.cfg);
        if (row.flip) {
            server_.stop();
            ASSERT_TRUE(server_.flip_stored_byte(stream, at + 10, 0x04));
        }
        if (row.recovered) {
            EXPECT_EQ(o.status, 0) << o.output;
            EXPECT_TRUE(testutil::read_file(dir_ + "/restored/ibdata1") == backed_up);
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_NE(testutil::last_line(o.output).find("terminated with return code"),
                  std::string::npos)
            << o.output;
        EXPECT_EQ(testutil::dir_names(dir_ + "/restored"), live);
        EXPECT_EQ(testutil::read_file(dir_ + "/restored/ibdata1"), "the live data file");
        EXPECT_EQ(testutil::read_file(dir_ + "/restored/keep.me"), "another live file");
        EXPECT_TRUE(leftovers(row.work).empty()) << row.work;
    }
}

// The server gone, and frozen, before the restore asks it anything: the
// run fails within its deadlines naming the server, never as "no backup
// found" and never as a success. The frozen run goes at fifty times the
// clock's speed (libfaketime), so that the calls' deadlines pass in seconds
// of the test.
TEST_F(MysqlRestoreRoad, DISABLED_AServerGoneOrFrozenFailsTheRunNamingIt)
{
    if (access(kFaketime, R_OK) != 0)
        GTEST_SKIP() << "libfaketime is not installed";
    const Outcome saved = backup(plain_datadir(), "full");
    ASSERT_EQ(saved.status, 0) << saved.output;
    const std::string cfg = restore_cfg("QVR_MAX_START_RETRIES = 0\n");
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen" : "gone");
        if (frozen) {
            ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111));
            ASSERT_TRUE(server_.freeze());
        } else {
            server_.stop();
        }
        const Outcome o = run(
            "env LD_PRELOAD=" + std::string(kFaketime) +
            " FAKETIME='+0 x50' "
            "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 " KRIXMYSQLRESTORE " -z " +
            cfg);
        if (frozen)
            server_.thaw();
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_NE(o.output.find("localhost"), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("91993"), std::string::npos) << o.output;
        EXPECT_TRUE(leftovers(dir_ + "/work").empty());
    }
}

// The stand-in server frozen in the middle of the extraction, at the start of
// the backup's read (the look-ups done, mysqlbackup running, its SBT session
// open), the deadlines of 2 s only in the -z file: they reach the SBT
// library's session under mysqlbackup, whose start tries again within them
// only, and the program's own calls, so the run fails long before the kill
// below, which lies under the quarter of an hour the default receive
// deadline would wait (and under the start's four pauses of 30 s), and
// leaves no extraction.
TEST_F(MysqlRestoreRoad, DISABLED_AServerFrozenMidRestoreFailsTheRunWithinTheDeadlines)
{
    const Outcome saved = backup(plain_datadir(), "full");
    ASSERT_EQ(saved.status, 0) << saved.output;
    ASSERT_TRUE(server_.write_file("mmd.conf", "freezeon 24\n"));
    const Outcome o = run("timeout -s KILL 120 " KRIXMYSQLRESTORE " -z " +
                          restore_cfg("QVR_MMD_SEND_TIMEOUT = 2\nQVR_MMD_RECV_TIMEOUT = 2\n"));
    server_.thaw();
    EXPECT_NE(server_.read_file("mmd.log").find("freeze at 24"), std::string::npos);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("93067"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("sbtrestore failed: 7501 The function mm_retrieve_rs_info() failed "
                            "with the error: Timed out"),
              std::string::npos)
        << o.output;
    EXPECT_TRUE(leftovers(dir_ + "/work").empty());
    EXPECT_TRUE(leftovers(dir_ + "/restored").empty());
}

// binlog-restore through the in-process recover command: krixsave saves
// MariaDB's closed logs up to the backup's position (INCLUDE_LOGS); the
// range "[first; last]" brings those back byte for byte under
// MYSQL_BACKUP_DIR, and a range reaching a log that was never saved fails
// the run, counting it.
TEST_F(MysqlRestoreRoad, DISABLED_BinlogRestoreRecoversTheSavedLogs)
{
    mysqltest::MariaDbServer db;
    ASSERT_TRUE(db.ready()) << db.error();
    auto sql = [&](const std::string &statement) {
        return testutil::run_output("mariadb --socket='" + db.socket() + "' -u root -N -B -e '" +
                                    statement + "' 2>&1");
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sql("FLUSH BINARY LOGS"), "");
    std::string port = sql("SELECT @@port");
    port.resize(port.find_last_not_of('\n') + 1);
    unlink((dir_ + "/lib/libmysqlclient.so").c_str());
    ASSERT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libmariadb.so.3",
                      (dir_ + "/lib/libmysqlclient.so").c_str()),
              0);
    write("meb/mysqlbackup.rules", "binlog mysql-bin.000003 342\n");
    mkdir((dir_ + "/data").c_str(), 0755);
    write("data/ibdata1", "innodb pages");
    const std::string cnf = write("my.cnf",
                                  "[client]\nuser=root\npassword=\nsocket=" + db.socket() +
                                      "\nport=" + port + "\n[mysqld]\ndatadir=" + dir_ + "/data\n");
    const std::string cfg =
        write("backup.cfg", "MYSQL_MEB_PATH = " + dir_ + "/meb\nMYSQL_LIB_PATH = " + dir_ +
                                "/lib\nMYSQL_CFG_FILE = " + cnf +
                                "\nMYSQL_SBT_LIB_PATH = " KRIXMEB_SO
                                "\nMYSQL_BACKUP_NAME = inst1\nQVR_DATA_VOLUME_POOL = Default\n"
                                "MYSQL_LOG_OPTIONS = INCLUDE_LOGS\n");
    // krixsave starts the client connector from the system root's sbin.
    const std::string root = dir_ + "/root";
    for (const std::string &d : {root, root + "/usr", root + "/usr/sbin"})
        mkdir(d.c_str(), 0755);
    ASSERT_EQ(symlink(KRIXMYSQLCLIENT, (root + "/usr/sbin/krixmysqlclient").c_str()), 0);
    const Outcome saved = run("env KRIX_SYSROOT=" + root +
                              " " KRIXSAVE " -T MySQL -s localhost -c localhost -z " + cfg);
    ASSERT_EQ(saved.status, 0) << saved.output;
    const std::string logs = db.datadir() + "/mysql-bin.";
    std::vector<std::string> originals;
    for (int n = 1; n <= 3; ++n)
        originals.push_back(testutil::read_file(logs + "00000" + std::to_string(n)));

    // The logs come back under MYSQL_BACKUP_DIR.
    Outcome o = run(KRIXMYSQLRESTORE " -z " +
                    restore_cfg("MYSQL_RESTORE_OPERATION = binlog-restore\nMYSQL_BINLOG = [" +
                                logs + "000001; " + logs + "000003]\n"));
    EXPECT_EQ(o.status, 0) << o.output;
    for (int n = 1; n <= 3; ++n) {
        const std::string back = dir_ + "/work/mysql-bin.00000" + std::to_string(n);
        ASSERT_EQ(access(back.c_str(), F_OK), 0) << n << "\n" << o.output;
        EXPECT_TRUE(testutil::read_file(back) == originals[n - 1]) << n;
    }
    EXPECT_TRUE(leftovers(tmpdir_).empty());

    // mysql-bin.000004 and 000005 were never saved: the run fails, counting them.
    testutil::remove_tree(dir_ + "/work");
    mkdir((dir_ + "/work").c_str(), 0755);
    o = run(KRIXMYSQLRESTORE " -z " +
            restore_cfg("MYSQL_RESTORE_OPERATION = binlog-restore\nMYSQL_BINLOG = [" + logs +
                        "000003; " + logs + "000005]\n"));
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("2 binary logs were not recovered"), std::string::npos) << o.output;
}

TEST(MysqlRestoreRoadPrivate, PointInTime)
{
    qvrsimd_test::expect_private_run_passes("MysqlRestoreRoad.DISABLED_PointInTime*");
}
TEST(MysqlRestoreRoadPrivate, SignalAndFailures)
{
    qvrsimd_test::expect_private_run_passes(
        "MysqlRestoreRoad.DISABLED_ASignal*:MysqlRestoreRoad.DISABLED_AFailed*");
}
TEST(MysqlRestoreRoadPrivate, BinlogRestore)
{
    qvrsimd_test::expect_private_run_passes("MysqlRestoreRoad.DISABLED_BinlogRestore*");
}
TEST(MysqlRestoreRoadPrivate, ServerGoneOrFrozen)
{
    qvrsimd_test::expect_private_run_passes("MysqlRestoreRoad.DISABLED_AServerGone*");
}
TEST(MysqlRestoreRoadPrivate, FailedRecovery)
{
    qvrsimd_test::expect_private_run_passes("MysqlRestoreRoad.DISABLED_AFailedRecovery*");
}
TEST(MysqlRestoreRoadPrivate, ServerFrozenMidRestore)
{
    qvrsimd_test::expect_private_run_passes("MysqlRestoreRoad.DISABLED_AServerFrozenMid*");
}

}  // namespace
