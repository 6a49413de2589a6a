// krixsave's SAP IQ backup against the stand-in server and the stand-in
// Open Client libraries: the parent re-runs itself with "-P 1" and the
// library path (strace shows the exec), the child logs in with the whole
// password, sends BACKUP DATABASE to the library specifier and turns the
// history rows into directory entries at the server; an incremental without
// a full, bad save-set names, and the PITR log backup through the
// in-process save program with the retention directory. Runs inside a
// private network namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backup/iq/iq_client.h"
#include "backup/iq/iq_ocs.h"
#include "backup/da_driver.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/rap/locators.h"
#include "sybase/syb_bsa.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/child_proc.h"
#include "testutil/main_in_child.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/restore_faults.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/xbsa.h"

namespace {

struct IqOutcome {
    int status = -1;
    std::string output;
};

void make_dirs(const std::string &path, mode_t mode = 0755)
{
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), mode);
}

// Forty bytes, a quote among them: the login must carry all of them.
const std::string Password = "p'ssw0rd-0123456789-abcdefghij-KLMNOPQRS";

class IqRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside IqRunPrivate only";
        dir_ = testutil::make_temp_dir("iqrun.");
        make_dirs(find_qvrapps_logsdir().shown(), 01777);
        chmod(find_qvrapps_logsdir().shown(), 01777);
        make_dirs(find_qvrapps_tmpdir().shown(), 01777);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        // The libraries only under IQ_OCS_PATH/lib, by their standard names:
        // the child finds them through the path its parent set.
        make_dirs(dir_ + "/ocs/lib");
        for (const char *name :
             {"libsybintl64.so", "libsybcomn64.so", "libsybtcl64.so", "libsybcs64.so",
              "libsybct64.so", "fakeocs-backupserver", "archdouble.so"})
            ASSERT_EQ(symlink((std::string(FAKEOCS_DIR) + "/" + name).c_str(),
                              (dir_ + "/ocs/lib/" + name).c_str()),
                      0);
        make_dirs(dir_ + "/tmp");
        fixture("");
        char *encrypted = nullptr;
        ASSERT_EQ(tqv_encrypt(nullptr, Password.c_str(), &encrypted), nullptr);
        encrypted_ = encrypted;
        free(encrypted);
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    void write(const std::string &path, const std::string &text) const
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    void fixture(const std::string &extra, const std::string &dbname = "salesdb")
    {
        write(dir_ + "/fixture",
              "version SAP IQ/16.0.102.4/20010/P/SP10\ndbname " + dbname + "\n" + extra);
    }
    std::string config(const std::string &extra = "") const
    {
        const std::string path = dir_ + "/iq.cfg";
        write(path, "SYBASE = /opt/sybase\nIQ_USER = dba\nUSER_PSWD = \"" + encrypted_ +
                        "\"\nIQ_OCS_PATH = " + dir_ + "/ocs\nQVR_APPS_TMPDIR = " + dir_ + "/tmp\n" +
                        extra);
        return path;
    }
    IqOutcome run(const std::string &args, bool traced = false)
    {
        const std::string env = "FAKEOCS_FIXTURE='" + dir_ + "/fixture' FAKEOCS_LOG='" + dir_ +
                                "/calls.log' QVR_DIRECT_ACCESS=No";
        // The leak checker of a sanitizer build cannot run under ptrace.
        const std::string trace =
            traced ? "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -v -s 4096 -e trace=execve -o '" +
                         dir_ + "/trace' "
                   : "";
        const std::string out = testproc::command_output("cd '" + dir_ + "' && env " + env + " " +
                                                         trace + KRIXSAVE " " + args +
                                                         " >krixsave.out 2>&1; echo $?");
        IqOutcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/krixsave.out");
        return o;
    }
    std::vector<std::string> calls(const std::string &prefix) const
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(dir_ + "/calls.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // A session as the restore side opens one (owner IQ).
    BSA_Handle open_session(const char *space_owner = "IQ")
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, space_owner, nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_SAVESET_NAME=IQ:/salesdb", "QVR_DIRECT_ACCESS=No"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        SecurityToken token = "";
        BSA_Handle h = 0;
        EXPECT_EQ(BSAInit(&h, &token, &owner, env.data()), 0);
        return h;
    }
    std::vector<ObjectDescriptor> query(BSA_Handle h, const char *space, const char *path)
    {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "IQ");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", space);
        snprintf(q.objectName.pathName, 1024, "%s", path);
        q.copyType = BSACopyType_BACKUP;
        q.objectType = BSAObjectType_ANY;
        q.objectStatus = BSAObjectStatus_ANY;
        return testutil::xbsa_query_all(h, &q);
    }
    // Stands in for a backup the IQ backup library stores (a full by default).
    void store_full_backup(const char *info = "0:full:0")
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "IQ", nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_SAVESET_NAME=IQ:/salesdb", "QVR_DIRECT_ACCESS=No"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        BSA_Handle h = 0;
        char err[1024] = "";
        ASSERT_EQ(init_bsa(&h, &owner, env.data(), err, sizeof err), 0) << err;
        ObjectDescriptor d{};
        d.objectOwner = owner;
        snprintf(d.objectName.objectSpaceName, 1024, "/salesdb");
        snprintf(d.objectName.pathName, 1024, "/");
        snprintf(d.objectInfo, sizeof d.objectInfo, "%s", info);
        d.copyType = BSACopyType_BACKUP;
        d.objectType = BSAObjectType_FILE;
        d.objectStatus = BSAObjectStatus_ACTIVE;
        DataBlock block{};
        ASSERT_EQ(BSACreateObject(h, &d, &block), 0);
        char data[] = "full image";
        block.bufferPtr = data;
        block.bufferLen = block.numBytes = sizeof data;
        ASSERT_EQ(BSASendData(h, &block), 0);
        ASSERT_EQ(BSAEndData(h), 0);
        ASSERT_EQ(BSAEndTxn(h, BSAVote_COMMIT), 0);
        BSATerminate(h);
    }

    std::string sha(const std::string &path) const
    {
        return testproc::command_line("sha256sum < '" + path + "'");
    }
    static std::string random_bytes(size_t size, uint32_t seed)
    {
        std::string bytes(size, '\0');
        uint32_t x = seed;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        return bytes;
    }
    // RESTORE DATABASE through the stand-in libraries from this process;
    // "" when the statement succeeded.
    std::string restore(const std::string &specifier)
    {
        setenv("FAKEOCS_FIXTURE", (dir_ + "/fixture").c_str(), 1);
        setenv("FAKEOCS_LOG", (dir_ + "/calls.log").c_str(), 1);
        const std::string lib = dir_ + "/ocs/lib/";
        for (const char *name :
             {"OCS_LIBINTL", "OCS_LIBCOMN", "OCS_LIBTCL", "OCS_LIBCS", "OCS_LIBCT"})
            unsetenv(name);
        setenv("OCS_LIBCT", (lib + "libsybct64.so").c_str(), 1);
        setenv("OCS_LIBCS", (lib + "libsybcs64.so").c_str(), 1);
        setenv("OCS_LIBINTL", (lib + "libsybintl64.so").c_str(), 1);
        setenv("OCS_LIBCOMN", (lib + "libsybcomn64.so").c_str(), 1);
        setenv("OCS_LIBTCL", (lib + "libsybtcl64.so").c_str(), 1);
        if (errinfo *e = iq_load_ocs_api(nullptr, &iq_API, nullptr, nullptr))
            return e->text;
        CS_CONTEXT *ctx = nullptr;
        CS_CONNECTION *conn = nullptr;
        CS_COMMAND *cmd = nullptr;
        if (ic_login(0, "salesdb", "dba", "pw", &ctx, &conn, &cmd) != CS_SUCCEED)
            return "login failed";
        const std::string sql = "RESTORE DATABASE 'salesdb' FROM " + specifier + " ";
        const CS_RETCODE rc = iq_send_command_with_no_results(nullptr, cmd, sql.c_str());
        ic_logout(&ctx, &conn, &cmd, rc);
        return rc == CS_SUCCEED ? ""
                                : "restore failed: " + testutil::read_file(dir_ + "/calls.log");
    }

    qvrsimd_test::Proc server_;
    std::string dir_, encrypted_;
};

TEST_F(IqRun, DISABLED_FullBackupRunsInTheChildAndItsHistoryReachesTheIndex)
{
    // The database's device, which the stand-in backup server archives
    // through the archive double and the XBSA library.
    const std::string device = dir_ + "/salesdb.iq";
    write(device, random_bytes((1u << 20) + 17, 88675123u));
    const std::string want = sha(device);
    fixture("history IQ_SYSTEM_MAIN F /iq/main1.iq F\nhistory IQ_SYSTEM_MAIN F /iq/main2.iq F\n"
            "history USER_DATA F /iq/user1.iq F\ndevice salesdb " +
            device + "\n");
    const std::string log = std::string(find_qvrapps_logsdir().shown()) + "/krix_iq.messages.raw";
    const size_t logged = testutil::read_file(log).size();
    const IqOutcome o =
        run("-T IQ -s localhost -c localhost -l full -z " + config() + " -N IQ:/salesdb", true);
    ASSERT_EQ(o.status, 0) << o.output << testutil::read_file(dir_ + "/calls.log");
    // The module's message log tells the run's start and its end.
    const std::string said = testutil::read_file(log).substr(logged);
    EXPECT_NE(said.find("Backup started."), std::string::npos) << said;
    EXPECT_NE(said.find("Backup succeeded."), std::string::npos) << said;

    // The parent ran krixsave again with "-P" "1" in front; no argv carries
    // the password.
    const std::string trace = testutil::read_file(dir_ + "/trace");
    EXPECT_NE(trace.find(std::string("execve(\"") + KRIXSAVE + "\", [\"" + KRIXSAVE +
                         "\", \"-P\", \"1\", \"-T\", \"IQ\", \"-s\", \"localhost\""),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find(Password), std::string::npos) << trace;
    EXPECT_NE(trace.find("LD_LIBRARY_PATH=" + dir_ + "/ocs/lib:" + dir_ + "/ocs/lib3p64:" + dir_ +
                         "/ocs/lib3p"),
              std::string::npos);

    // One login to the database as the server name, the password whole.
    const std::vector<std::string> logins = calls("login ");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].substr(0, logins[0].find(" key=")),
              "login server=salesdb user=dba password=" + Password);
    const std::vector<std::string> backups = calls("sql BACKUP DATABASE");
    ASSERT_EQ(backups.size(), 1u);
    const std::regex statement("sql BACKUP DATABASE to 'qvriq::salesdb\\.\\.0\\.0\\." + dir_ +
                               "/tmp/iq_[0-9]+_[0-9]+\\.tmp' ");
    EXPECT_TRUE(std::regex_match(backups[0], statement)) << backups[0];
    // The history is asked about this very backup's env file.
    const std::string env = backups[0].substr(backups[0].find("./") + 1,
                                              backups[0].rfind('\'') - backups[0].find("./") - 1);
    const std::vector<std::string> cursor = calls("cursor cursor1 ");
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_NE(cursor[0].find("h.cmd LIKE '%" + env + "%'"), std::string::npos) << cursor[0];
    // The env file and its cancel file are gone.
    EXPECT_EQ(access(env.c_str(), F_OK), -1) << env;
    EXPECT_EQ(access((env + ".cancel.tmp").c_str(), F_OK), -1);

    // Each dbspace of the history is a directory entry under "/salesdb".
    BSA_Handle h = open_session();
    ASSERT_NE(h, 0);
    EXPECT_EQ(query(h, "/salesdb", "/IQ_SYSTEM_MAIN").size(), 1u);
    std::vector<ObjectDescriptor> user = query(h, "/salesdb", "/USER_DATA");
    ASSERT_EQ(user.size(), 1u);
    EXPECT_STREQ(user[0].objectInfo, "0:full:0");
    EXPECT_EQ(user[0].objectType, BSAObjectType_DIRECTORY);
    BSATerminate(h);
    // The run's job, under its own name, ends as succeeded with its save
    // time, size and file count.
    const std::string jobs = server_.read_file("jobd.log");
    EXPECT_NE(jobs.find("\thost=localhost\tname=Corvane Krix (krixsave)\n"), std::string::npos)
        << jobs;
    EXPECT_TRUE(std::regex_search(
        jobs, std::regex("\tattrs=completed savetime=[1-9][0-9]*;completion severity=10;"
                         "completion status=succeeded;data size=[1-9][0-9]*;file count=3\n")))
        << jobs;
    EXPECT_NE(jobs.find("70\texit=0\tjob=1000\t"), std::string::npos) << jobs;
}

// A run left at the defaults backs the database up with the CRC: one stored
// byte flipped in it fails RESTORE DATABASE, the archive library answering
// the backup server with an error. QVR_CHECKSUM = FALSE in the run's
// configuration saves no CRC sections, and the database still restores at
// the defaults.
TEST_F(IqRun, DISABLED_AFlippedStoredByteFailsTheRestore)
{
    const std::string device = dir_ + "/salesdb.iq", crc_section("\0\0\x17\x01", 4);
    const std::string bytes = random_bytes((1u << 20) + 99, 521288629u);
    fixture("device salesdb " + device + "\n");
    // The restore program's env file.
    const std::string env = dir_ + "/tmp/iq_" + std::to_string(getpid()) + "_1700000000.tmp";
    write(env, "QVR_CLIENT=localhost\nQVR_SERVER=localhost\nQVR_DIRECT_ACCESS=No\n"
               "QVR_SAVESET_NAME=IQ:/salesdb\nQVR_KRIXIQRESTORE_PID=" +
                   std::to_string(getpid()) + "\nsrc_database=salesdb\n");
    struct Row {
        const char *cfg;
        bool crc;
    } rows[] = {{"QVR_CHECKSUM = FALSE\n", false}, {"", true}};
    size_t seen = 0;  // the streams of earlier rows
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cfg);
        write(device, bytes);
        const IqOutcome o = run("-T IQ -s localhost -c localhost -l full -z " + config(row.cfg) +
                                " -N IQ:/salesdb");
        ASSERT_EQ(o.status, 0) << o.output;
        server_.stop();
        std::string holder;
        size_t at = std::string::npos;
        const std::vector<std::string> streams = server_.stored_streams();
        for (size_t i = seen; i < streams.size() && holder.empty(); ++i) {
            const std::string stored = server_.read_file(streams[i]);
            if ((at = stored.find(bytes.substr(700000, 64))) != std::string::npos) {
                holder = streams[i];
                EXPECT_EQ(stored.find(crc_section) != std::string::npos, row.crc);
            }
        }
        seen = streams.size();
        ASSERT_FALSE(holder.empty());
        if (row.crc) {
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 33, 0x40));
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        write(device, "overwritten");
        const std::string said = restore("'qvriq::salesdb..0.0." + env + "'");
        if (row.crc) {
            EXPECT_NE(said, "");
            // The IQ library hands the backup server the CRC's own text.
            EXPECT_TRUE(
                std::regex_search(said,
                                  std::regex("error: stripe 0: syb_read: [^\n]*CRC match failure")))
                << said;
            EXPECT_FALSE(testutil::read_file(device) == bytes);
        } else {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(testutil::read_file(device) == bytes);
        }
    }
}

TEST_F(IqRun, DISABLED_IncrementalWithoutAFullIsRefusedBeforeAnyStatement)
{
    const IqOutcome o = run("-T IQ -s localhost -c localhost -l 1 -z " + config() +
                            " -N IQ:/salesdb");
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.output.find("186321:"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("170484:"), std::string::npos) << o.output;
    EXPECT_TRUE(calls("sql BACKUP").empty());
    // Failed: no save time, severity 50.
    EXPECT_NE(server_.read_file("jobd.log")
                  .find("\tattrs=completion severity=50;completion status=failed;"),
              std::string::npos);
}

TEST_F(IqRun, DISABLED_AnIncrementalBuildsOnAStoredFull)
{
    // Log backups on either side: whatever order the query answers in, the
    // full is found past an object that is not one.
    store_full_backup("0:txnlog:0");
    store_full_backup();
    store_full_backup("0:txnlog:0");
    const IqOutcome o = run("-T IQ -s localhost -c localhost -l incr -z " + config() +
                            " -N IQ:/salesdb");
    ASSERT_EQ(o.status, 0) << o.output;
    const std::vector<std::string> backups = calls("sql BACKUP DATABASE");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].rfind("sql BACKUP DATABASE INCREMENTAL to 'qvriq::salesdb..0.10.", 0), 0u)
        << backups[0];
    EXPECT_TRUE(calls("cursor ").empty()) << "the history follows only a full backup";
}

TEST_F(IqRun, DISABLED_BadInputEndsTheRunWithAClearError)
{
    struct Row {
        const char *saveset, *level, *extra, *message;
    } rows[] = {
        {"iq:/salesdb", "full", "", "172215:"},
        {"IQ:", "full", "", "170542:"},
        {"IQ:/sales.db", "full", "", "cannot carry"},
        {"IQ:/salesdb", "incr", "IQ_SELECTIVE_TYPE = READONLY\nIQ_READONLY_DBFILES = f1\n",
         "186341:"},
        {"IQ:/salesdb", "full", "IQ_SELECTIVE_TYPE = readonly\n", "170499:"},
        {"IQ:/salesdb", "full", "IQ_SELECTIVE_TYPE = sometimes\n", "170494:"},
        {"IQ:/salesdb", "full", "QVR_DATE_FILE = /nonexistent/date\n", "170495:"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.saveset + std::string(" ") + r.extra);
        unlink((dir_ + "/calls.log").c_str());
        const IqOutcome o = run(std::string("-T IQ -s localhost -c localhost -l ") + r.level +
                                " -z " + config(r.extra) + " -N '" + r.saveset + "'");
        EXPECT_NE(o.status, 0);
        EXPECT_NE(o.output.find(r.message), std::string::npos) << o.output;
        EXPECT_TRUE(calls("login ").empty());
    }
    // The connected database must be the save set's, case and all.
    fixture("", "SalesDB");
    const IqOutcome o = run("-T IQ -s localhost -c localhost -l full -z " + config() +
                            " -N IQ:/salesdb");
    EXPECT_NE(o.output.find("170483:"), std::string::npos) << o.output;
    EXPECT_TRUE(calls("sql BACKUP").empty());
}

TEST_F(IqRun, DISABLED_LogBackupSavesTheLogsAndMovesTheOldOnes)
{
    store_full_backup();
    const std::string logs = dir_ + "/iqlogs", extra = dir_ + "/extralogs",
                      kept = dir_ + "/retained";
    make_dirs(logs);
    // A file system of its own: the extra logs reach the retention
    // directory by a copy, the log directory's by a rename.
    const testutil::SmallDisk small(extra, 1024 * 1024);
    ASSERT_TRUE(small.mounted());
    make_dirs(kept);
    write(logs + "/old.log", "older log");
    write(logs + "/active.log", "active log");
    write(extra + "/extra1.log", "an extra log");
    // The old log's modification time lies before the active log's.
    utimbuf old{1000000000, 1000000000};
    utime((logs + "/old.log").c_str(), &old);
    fixture("property " + logs + "/active.log\n");
    const IqOutcome o = run("-T IQ -s localhost -c localhost -l txnlog -z " +
                            config("IQ_PIT_RESTORE_LOG_PATH = " + extra + ", " + logs +
                                   "/\nIQ_PITR_LOG_RETENTION_PATH = " + kept +
                                   "\nIQ_PITR_LOG_RETENTION_TIME = 7\n") +
                            " -N IQ:/salesdb");
    ASSERT_EQ(o.status, 0) << o.output << testutil::read_file(dir_ + "/calls.log");
    // IQ is asked to archive its active log into the log directory.
    const std::vector<std::string> archive = calls("sql BACKUP DATABASE POINT IN TIME");
    ASSERT_EQ(archive.size(), 1u);
    const std::regex want("sql BACKUP DATABASE POINT IN TIME RECOVERY LOGS ONLY to '" + logs +
                          "/salesdb_[0-9]+' ");
    EXPECT_TRUE(std::regex_match(archive[0], want)) << archive[0];
    // Both directories went to the save program: their files are in the
    // client's index at the server.
    const std::string idx = testutil::read_file(
        server_.path(std::string(QVRSIMD_INDEXD_DIR) + "/6c6f63616c686f7374.idx"));
    for (const char *name : {"extra1.log", "active.log", "old.log"})
        EXPECT_NE(idx.find(name), std::string::npos) << name;
    // The extra directory was emptied into the retention directory; of the
    // log directory only the log older than the active one moved.
    EXPECT_EQ(testutil::read_file(kept + "/extra1.log"), "an extra log");
    EXPECT_EQ(access((extra + "/extra1.log").c_str(), F_OK), -1);
    EXPECT_EQ(testutil::read_file(kept + "/old.log"), "older log");
    EXPECT_EQ(access((logs + "/active.log").c_str(), F_OK), 0);
    EXPECT_EQ(access((logs + "/old.log").c_str(), F_OK), -1);
}

TEST_F(IqRun, DISABLED_LogBackupWithLoggingOffSavesNothing)
{
    store_full_backup();
    fixture("property \n");
    const IqOutcome o = run("-T IQ -s localhost -c localhost -l txnlog -z " + config() +
                            " -N IQ:/salesdb");
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.output.find("SAP IQ logging is disabled."), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("186324:"), std::string::npos) << o.output;
    EXPECT_TRUE(calls("sql BACKUP DATABASE POINT").empty());
}

// Opens a FIFO without blocking forever: false when nobody came within the
// hang guard.
bool open_fifo(const std::string &path, int flags, int *fd)
{
    for (int waited = 0; waited < 600; ++waited) {
        *fd = open(path.c_str(), flags | O_NONBLOCK);
        if (*fd >= 0 || errno != ENXIO)
            return *fd >= 0;
        pollfd none{-1, 0, 0};
        poll(&none, 0, 100);
    }
    return false;
}

// SIGTERM to the parent while the child's pre-command runs: the child is
// told, cancels before any statement, its env file goes, and both fail.
TEST_F(IqRun, DISABLED_SigtermToTheParentReachesTheChild)
{
    const std::string ready = dir_ + "/ready", go = dir_ + "/go";
    ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    const std::string pre = dir_ + "/pre.sh";
    write(pre, "#!/bin/sh\necho up > '" + ready + "'\nread line < '" + go + "'\nexit 0\n");
    chmod(pre.c_str(), 0755);
    const std::string cfg = config("PRECMD = " + pre + "\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string cmd = "cd '" + dir_ + "' && exec env FAKEOCS_FIXTURE='" + dir_ +
                                "/fixture' FAKEOCS_LOG='" + dir_ +
                                "/calls.log' " KRIXSAVE
                                " -T IQ -s localhost -c localhost -l full -z " +
                                cfg + " -N IQ:/salesdb >krixsave.out 2>&1";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The pre-command says it runs; the parent is then waiting on the child.
    int in = -1;
    ASSERT_TRUE(open_fifo(ready, O_RDONLY, &in));
    pollfd p{in, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "the pre-command never started";
    close(in);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The child's handler has run once its cancel file or flag shows; the
    // pre-command is released either way.
    int out = -1;
    ASSERT_TRUE(open_fifo(go, O_WRONLY, &out));
    ASSERT_EQ(::write(out, "go\n", 3), 3);
    close(out);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string output = testutil::read_file(dir_ + "/krixsave.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << output;
    EXPECT_NE(output.find("172216:"), std::string::npos) << output;
    EXPECT_NE(output.find("170548:"), std::string::npos) << output;
    EXPECT_TRUE(calls("sql BACKUP").empty());
    // No env file is left in the run's temporary directory.
    EXPECT_EQ(testproc::command_line("ls '" + dir_ + "/tmp'"), "");
}

// Waits for name to be created in dir (inotify, within the hang guard).
bool wait_created(const std::string &dir, const std::string &name)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_CREATE) < 0)
        return false;
    bool seen = access((dir + "/" + name).c_str(), F_OK) == 0;
    while (!seen) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            break;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            if (e->len && name == e->name)
                seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(fd);
    return seen;
}

// SIGTERM to the parent while the IQ server writes: the child creates the
// cancel file beside its env file, the backup library stops at its next
// check, nothing of the image or its entries is kept and the run fails.
TEST_F(IqRun, DISABLED_SigtermDuringTheBackupStopsItThroughTheCancelFile)
{
    const std::string device = dir_ + "/big.iq", hold = dir_ + "/hold";
    write(device, random_bytes(4u << 20, 521288629u));
    ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((hold + ".go").c_str(), 0600), 0);
    fixture("history USER_DATA F /iq/user1.iq F\ndevice salesdb " + device + "\nhold 100 " + hold +
            "\n");
    const int ready = open(hold.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ready, 0);
    const std::string cfg = config();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string cmd = "cd '" + dir_ + "' && exec env FAKEOCS_FIXTURE='" + dir_ +
                                "/fixture' FAKEOCS_LOG='" + dir_ +
                                "/calls.log' " KRIXSAVE
                                " -T IQ -s localhost -c localhost -l full -z " +
                                cfg + " -N IQ:/salesdb >krixsave.out 2>&1";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string held = testproc::read_output(ready, 120000, true);
    close(ready);
    ASSERT_EQ(held, "held 100\n") << testutil::read_file(dir_ + "/calls.log");
    const std::vector<std::string> backups = calls("sql BACKUP DATABASE");
    ASSERT_EQ(backups.size(), 1u);
    const size_t start = backups[0].find("./") + 1;
    const std::string env = backups[0].substr(start, backups[0].rfind('\'') - start);
    const std::string env_name = env.substr(env.rfind('/') + 1);
    // The run's own job is the parent of the archive library's.
    EXPECT_NE(testutil::read_file(env).find("QVR_PARENT_JOBID=1000\n"), std::string::npos)
        << testutil::read_file(env);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(wait_created(dir_ + "/tmp", env_name + ".cancel.tmp"));
    close(open((hold + ".go").c_str(), O_WRONLY | O_CLOEXEC));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string output = testutil::read_file(dir_ + "/krixsave.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
    EXPECT_NE(output.find("Cancel signal was detected"), std::string::npos) << output;
    EXPECT_NE(output.find("170484:"), std::string::npos) << output;
    EXPECT_TRUE(calls("cursor ").empty()) << "no history after a failed backup";
    EXPECT_EQ(access(env.c_str(), F_OK), -1);
    EXPECT_EQ(access((env + ".cancel.tmp").c_str(), F_OK), -1);
    BSA_Handle h = open_session();
    ASSERT_NE(h, 0);
    EXPECT_TRUE(query(h, "/salesdb", "/").empty());
    EXPECT_TRUE(query(h, "/salesdb", "/USER_DATA").empty());
    BSATerminate(h);
    // Failed: severity 50, and no completed save time though the backup began.
    EXPECT_NE(server_.read_file("jobd.log")
                  .find("\tattrs=completion severity=50;completion status=failed;"),
              std::string::npos)
        << server_.read_file("jobd.log");
}

// How often text occurs in output.
size_t count_of(const std::string &output, const std::string &text)
{
    size_t n = 0;
    for (size_t at = 0; (at = output.find(text, at)) != std::string::npos; at += text.size())
        ++n;
    return n;
}

// The Corvane server check: a connection refused with a retryable
// authentication error (24007) is reported, waited 30 s for and tried
// again, four tries in all; any other failure ends the run at once with
// 170502. krixsave runs in a child of the test, which records the waits.
TEST_F(IqRun, DISABLED_TheServerIsTriedFourTimesThirtySecondsApart)
{
    const std::string device = dir_ + "/salesdb.iq";
    write(device, random_bytes(4096, 7u));
    fixture("device salesdb " + device + "\n");
    struct Row {
        const char *rule;
        int status;
        size_t tries_refused;  // 170500 and 170501 lines, 30 s waits
        bool backed_up;
        const char *says;  // a line of the output (a regular expression)
    } rows[] = {
        {"authx 0 3 rejectedcred", 0, 3, true, ""},
        // The fourth refusal's own error ends the run.
        {"authx 0 4 rejectedcred", 255, 4, false,
         "\\n76677:[^\\n]*: Authentication error; why = Server rejected credential\\n"},
        {"failx 0 1 systemerr", 255, 0, false,
         "\\n170502:[^\\n]*: Unable to connect the 'krixsave' program to Corvane server "
         "'localhost'. Exiting the program.\\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rule);
        ASSERT_TRUE(
            server_.write_file("masterd.conf", std::string("mmd localhost\n") + r.rule + "\n"));
        ASSERT_TRUE(server_.write_file("masterd.log", ""));
        write(dir_ + "/calls.log", "");
        const std::string out = dir_ + "/child.out";
        const main_in_child::Outcome o =
            main_in_child::run(krixsave_main, dir_, out, KRIXSAVE,
                               {"-T", "IQ", "-s", "localhost", "-c", "localhost", "-l", "full",
                                "-z", config(), "-N", "IQ:/salesdb"},
                               {"FAKEOCS_FIXTURE=" + dir_ + "/fixture",
                                "FAKEOCS_LOG=" + dir_ + "/calls.log", "QVR_DIRECT_ACCESS=No"});
        const std::string output = testutil::read_file(out);
        EXPECT_EQ(o.status, r.status) << output;
        EXPECT_EQ(o.pauses, std::vector<int>(r.tries_refused, 30000)) << output;
        EXPECT_EQ(count_of(output, "The Corvane server is set to localhost: Authentication error"),
                  r.tries_refused)
            << output;
        EXPECT_EQ(count_of(output, "Waiting 30 seconds, then retrying."), r.tries_refused)
            << output;
        EXPECT_TRUE(std::regex_search(output, std::regex(r.says))) << output;
        EXPECT_EQ(calls("sql BACKUP DATABASE").size(), r.backed_up ? 1u : 0u);
        EXPECT_EQ(count_of(server_.read_file("masterd.log"), "authrefused 0 connection "),
                  r.tries_refused)
            << server_.read_file("masterd.log");
    }
}

TEST(IqRunPrivate, Runs)
{
    qvrsimd_test::expect_private_run_passes("IqRun.DISABLED_*-IqRun.DISABLED_TheServerIsTried*");
}
// A process of its own: the run's fork inherits no other test's caches.
TEST(IqRunPrivate, ServerCheck)
{
    qvrsimd_test::expect_private_run_passes("IqRun.DISABLED_TheServerIsTried*");
}

}  // namespace
