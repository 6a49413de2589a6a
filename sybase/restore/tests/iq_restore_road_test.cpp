// krixiqrestore as a program against the stand-in server and Open Client
// libraries: krixsave backs an IQ database up through the archive double,
// krixiqrestore finds the backup in the index and sends RESTORE DATABASE,
// and the stand-in backup server restores the device. A read-only dbspace
// whose restore fails is online again. Runs inside a private network
// namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "module/app/tqv_client.h"
#include "sybase/iq_bsa.h"
#include "sybase/syb_bsa.h"
#include "xbsa/xbsa.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/restore_faults.h"
#include "testutil/testfiles.h"

namespace {

class IqRestoreRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside IqRestoreRoadPrivate only";
        dir_ = testutil::make_temp_dir("iqrestore.");
        // The product root of this run alone: the lock, state and flag files of
        // parallel runs would otherwise meet under the shared default root.
        setenv("QVR_DIR_PATH", (dir_ + "/qvr").c_str(), 1);
        for (const std::string &d : {std::string(find_qvrapps_logsdir().shown()),
                                     std::string(find_qvrapps_tmpdir().shown())}) {
            for (size_t at = 1; (at = d.find('/', at)) != std::string::npos; ++at)
                mkdir(d.substr(0, at).c_str(), 0755);
            mkdir(d.c_str(), 01777);
        }
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        mkdir((dir_ + "/ocs").c_str(), 0755);
        mkdir((dir_ + "/ocs/lib").c_str(), 0755);
        for (const char *name :
             {"libsybintl64.so", "libsybcomn64.so", "libsybtcl64.so", "libsybcs64.so",
              "libsybct64.so", "fakeocs-backupserver", "archdouble.so"})
            ASSERT_EQ(symlink((std::string(FAKEOCS_DIR) + "/" + name).c_str(),
                              (dir_ + "/ocs/lib/" + name).c_str()),
                      0);
        char *encrypted = nullptr;
        ASSERT_EQ(tqv_encrypt(nullptr, "pw", &encrypted), nullptr);
        encrypted_ = encrypted;
        free(encrypted);
        device_ = dir_ + "/salesdb.iq";
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void fixture(const std::string &extra)
    {
        write("fixture", "version SAP IQ/16.0.102.4/20010/P/SP10\ndbname salesdb\ndevice salesdb " +
                             device_ + "\n" + extra);
    }
    // The backup's settings, or the restore's (which finds the Open Client
    // libraries through the OCS_LIB* variables).
    std::string config(const std::string &extra, bool backup = false)
    {
        return write(backup ? "backup.cfg" : "iq.cfg",
                     "SYBASE = /opt/sybase\nIQ_USER = dba\nUSER_PSWD = \"" + encrypted_ +
                         "\"\nQVR_SERVER = localhost\nQVR_CLIENT = localhost\n" +
                         (backup ? "IQ_OCS_PATH = " + dir_ + "/ocs\n"
                                 : "UTILDB_USER = util\nUTILDB_PSWD = \"" + encrypted_ +
                                       "\"\nQVR_SAVESET_NAME = IQ:/salesdb\n") +
                         extra);
    }
    // A full backup of salesdb by the driver, at the backup's settings.
    int save_full(std::string *output)
    {
        return run(KRIXSAVE,
                   "-T IQ -s localhost -c localhost -l full -z " + config("", true) +
                       " -N IQ:/salesdb",
                   output);
    }
    int run(const std::string &program, const std::string &args, std::string *output)
    {
        std::string env = "FAKEOCS_FIXTURE='" + dir_ + "/fixture' FAKEOCS_LOG='" + dir_ +
                          "/calls.log' QVR_DIRECT_ACCESS=No";
        for (const char *name : {"INTL", "COMN", "TCL", "CS", "CT"}) {
            std::string lower = name;
            for (char &c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            env += std::string(" OCS_LIB") + name + "=" + dir_ + "/ocs/lib/libsyb" + lower +
                   "64.so";
        }
        const std::string out = testproc::command_output("cd '" + dir_ + "' && env " + env + " " +
                                                         program + " " + args +
                                                         " >run.out 2>&1; echo $?");
        *output = testutil::read_file(dir_ + "/run.out");
        return std::atoi(out.c_str());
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
    static std::string sha(const std::string &path)
    {
        return testutil::run_output("sha256sum < '" + path + "'");
    }
    qvrsimd_test::Proc server_;
    std::string dir_, encrypted_, device_;
};

TEST_F(IqRestoreRoad, DISABLED_AFullBackupRestoresTheDatabase)
{
    fixture("");
    std::string bytes((1u << 20) + 77, '\0');
    unsigned seed = 9;
    for (char &c : bytes)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    write("salesdb.iq", bytes);
    const std::string want = sha(device_);
    std::string out;
    ASSERT_EQ(save_full(&out), 0) << out;
    write("salesdb.iq", "overwritten");
    unlink((dir_ + "/calls.log").c_str());
    const int status = run(KRIXIQRESTORE, "-z " + config(""), &out);
    EXPECT_EQ(status, 0) << out << testutil::read_file(dir_ + "/calls.log");
    const std::vector<std::string> restores = calls("sql RESTORE DATABASE");
    ASSERT_EQ(restores.size(), 1u) << testutil::read_file(dir_ + "/calls.log");
    EXPECT_TRUE(std::regex_match(
        restores[0],
        std::regex("sql RESTORE DATABASE 'salesdb' FROM 'qvriq::salesdb\\.[0-9]+\\.0\\.0\\."
                   "[^']*iq_[0-9]+_[0-9]+\\.tmp' ")))
        << restores[0];
    EXPECT_EQ(sha(device_), want);
    // The utility database's login; the password never on the output.
    EXPECT_EQ(calls("login server=utility_db user=util password=pw ").size(), 1u)
        << testutil::read_file(dir_ + "/calls.log");
    // The restore ends the index sessions it opened, as the backup does.
    auto ended = [&] {
        std::istringstream log(server_.read_file("indexd.log"));
        size_t n = 0;
        for (std::string line; std::getline(log, line);)
            n += line.rfind("end ", 0) == 0;
        return n;
    };
    EXPECT_EQ(ended(), 3u) << server_.read_file("indexd.log");
    // The restore's own job (kind 3) is registered at the job daemon and ends
    // succeeded: the run is not left without its job.
    const std::string jobs = server_.read_file("jobd.log");
    const std::regex restore_job("\tparent=0\treqid=[0-9]+\ttype=3\t[^\n]*\n230\t[^\n]*job "
                                 "id=([0-9]+)\n");
    std::smatch job;
    ASSERT_TRUE(std::regex_search(jobs, job, restore_job)) << jobs;
    EXPECT_NE(jobs.find("90\tjob=" + job[1].str() +
                        "\treqid=0\tattrs=completion severity=10;completion status=succeeded"),
              std::string::npos)
        << jobs;
    EXPECT_NE(jobs.find("70\texit=0\tjob=" + job[1].str() + "\t"), std::string::npos) << jobs;

    // The full backup before the last one: none yet, then the first of two.
    const std::string before = config("IQ_PIT_RESTORE_BEFORE_PREV_FULL = TRUE\n");
    EXPECT_EQ(run(KRIXIQRESTORE, "-z " + before, &out), 1) << out;
    EXPECT_NE(out.find("Unable to find a full backup before last full backup of database "
                       "'salesdb' for the specified time."),
              std::string::npos)
        << out;
    write("salesdb.iq", "the second full backup");
    ASSERT_EQ(save_full(&out), 0) << out;
    write("salesdb.iq", "overwritten");
    EXPECT_EQ(run(KRIXIQRESTORE, "-z " + before, &out), 0) << out;
    EXPECT_EQ(sha(device_), want);
}

// The index refusing the IQ server's own query of the backup (the restore's listing
// passed): the load fails with the text that names the object asked for, never the
// one that says no full backup exists for the time.
TEST_F(IqRestoreRoad, DISABLED_ARefusedArchiveQueryIsNotANoBackup)
{
    fixture("");
    std::string out;
    write("salesdb.iq", "the full backup");
    ASSERT_EQ(save_full(&out), 0) << out;
    write("salesdb.iq", "overwritten");
    unlink((dir_ + "/calls.log").c_str());
    ASSERT_TRUE(server_.write_file("indexd.conf", "pass 5 1\nerror 5 55000 1\n"));
    EXPECT_EQ(run(KRIXIQRESTORE, "-z " + config(""), &out), 1) << out;
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    const std::string tabs(8, '\t');
    EXPECT_NE(calls.find("syb_open: Unable to find the backup of the database 'IQ:/salesdb"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("'.  " + tabs +
                         "Check the command line for errors in the database or "
                         "database " +
                         tabs + "name or use qvrinfo to see which save sets are available."),
              std::string::npos)
        << calls;
    EXPECT_EQ(calls.find("Unable to find a full backup"), std::string::npos) << calls;
    EXPECT_EQ(testutil::read_file(device_), "overwritten");
}

TEST_F(IqRestoreRoad, DISABLED_AReadOnlyDbspaceIsOnlineAfterAFailedRestore)
{
    fixture("history USER_RO R /iq/ro1.iq R\nfail 9999 16 READONLY DBSPACES\n");
    write("salesdb.iq", std::string(70000, 'r'));
    std::string out;
    ASSERT_EQ(save_full(&out), 0) << out;
    unlink((dir_ + "/calls.log").c_str());
    const int status = run(KRIXIQRESTORE,
                           "-z " + config("IQ_SELECTIVE_TYPE = readonly\n"
                                          "IQ_READONLY_DBSPACES = USER_RO\n"),
                           &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Unable to restore the read-only objects of database 'salesdb'."),
              std::string::npos)
        << out;
    const std::vector<std::string> sql = calls("sql ");
    std::vector<std::string> order;
    for (const std::string &s : sql)
        if (s.find("ALTER DBSPACE") != std::string::npos || s.find("RESTORE") != std::string::npos)
            order.push_back(s.substr(0, s.find(" FROM")));
    EXPECT_EQ(order, (std::vector<std::string>{"sql ALTER DBSPACE \"USER_RO\" OFFLINE",
                                               "sql RESTORE DATABASE 'salesdb' READONLY DBSPACES "
                                               "USER_RO",
                                               "sql ALTER DBSPACE \"USER_RO\" ONLINE"}))
        << testutil::read_file(dir_ + "/calls.log");
}

// The stand-in server frozen once the restore has read 1 MiB of the
// backup, with deadlines of 2 s in the configuration file: the IQ server's
// read times out, and so does every later call of krixiqrestore to the
// frozen server (its index session's end among them), each after the same
// 2 s, so the run ends failed long before the kill below, which lies under
// the quarter of an hour the default receive deadline would wait.
TEST_F(IqRestoreRoad, DISABLED_AServerFrozenMidRestoreEndsItWithinTheDeadlines)
{
    fixture("");
    std::string bytes(6u << 20, '\0');
    unsigned seed = 13;
    for (char &c : bytes)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    write("salesdb.iq", bytes);
    std::string out;
    ASSERT_EQ(save_full(&out), 0) << out;
    write("salesdb.iq", "overwritten");
    ASSERT_TRUE(server_.write_file("mmd.conf", "freezeat 1048576\n"));
    unlink((dir_ + "/calls.log").c_str());
    const int status = run("timeout -s KILL 120 " KRIXIQRESTORE,
                           "-z " + config("QVR_MMD_SEND_TIMEOUT = 2\nQVR_MMD_RECV_TIMEOUT = 2\n"),
                           &out);
    server_.thaw();
    const std::string log = testutil::read_file(dir_ + "/calls.log");
    EXPECT_NE(server_.read_file("mmd.log").find("freeze recover"), std::string::npos);
    EXPECT_EQ(status, 1) << out << log;
    EXPECT_EQ(calls("sql RESTORE DATABASE").size(), 1u) << log;
    EXPECT_NE((out + log).find("The data connection to qvrmmd on host 'localhost' failed: timed "
                               "out after 2 s"),
              std::string::npos)
        << out << log;
    EXPECT_NE(testutil::read_file(device_), bytes);
}

// A restore over a live database: whole, the backup lands on its device; a
// flipped stored byte, the server killed 1 MiB into the read or a device on
// a disk that fills fail the run with its last line saying so, and the
// device (which the IQ server writes whole or not at all) keeps its bytes.
TEST_F(IqRestoreRoad, DISABLED_AFailedRestoreLeavesTheDeviceAsItWas)
{
    const testutil::SmallDisk small(dir_ + "/small", 2u << 20);
    ASSERT_TRUE(small.mounted());
    fixture("");
    std::string bytes((3u << 20) + 77, '\0');
    unsigned seed = 17;
    for (char &c : bytes)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    write("salesdb.iq", bytes);
    std::string out;
    ASSERT_EQ(save_full(&out), 0) << out;
    server_.stop();
    std::string holder;
    size_t at = std::string::npos;
    for (const std::string &stream : server_.stored_streams())
        if ((at = server_.read_file(stream).find(bytes.substr(700000, 64))) != std::string::npos) {
            holder = stream;
            break;
        }
    ASSERT_FALSE(holder.empty());
    const std::string cfg = config("QVR_MMD_SEND_TIMEOUT = 10\nQVR_MMD_RECV_TIMEOUT = 10\n");
    const std::string live = "the live database";
    const struct {
        const char *name, *rule;
        bool flip;
        std::string device;
        bool restored;
    } rows[] = {
        {"damaged copy", "", true, device_, false},
        {"server killed", "dieat 1048576\n", false, device_, false},
        {"disk full", "", false, dir_ + "/small/salesdb.iq", false},
        {"intact", "", false, device_, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", row.rule));
        if (row.flip) {
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 9, 0x02));
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        write("fixture", "version SAP IQ/16.0.102.4/20010/P/SP10\ndbname salesdb\ndevice salesdb " +
                             row.device + "\n");
        std::ofstream(row.device, std::ios::binary) << live;
        unlink((dir_ + "/calls.log").c_str());
        const int status = run(KRIXIQRESTORE, "-z " + cfg, &out);
        if (row.flip) {
            server_.stop();
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 9, 0x02));
        }
        const std::string log = testutil::read_file(dir_ + "/calls.log");
        EXPECT_EQ(calls("sql RESTORE DATABASE").size(), 1u) << log;
        if (row.restored) {
            EXPECT_EQ(status, 0) << out << log;
            EXPECT_TRUE(testutil::read_file(row.device) == bytes);
            continue;
        }
        EXPECT_EQ(status, 1) << out << log;
        EXPECT_NE(testutil::last_line(out).find("Unable to restore database 'salesdb'."),
                  std::string::npos)
            << out;
        EXPECT_EQ(testutil::read_file(row.device), live);
    }
}

// A dbfile restore reads the dbspace's directory objects with their
// stored lists: a newer object whose list does not decode is reported and
// passed over, so the restore still names the backup whose list reads.
TEST_F(IqRestoreRoad, DISABLED_ADbfileRestorePassesOverAnUnreadableDirectory)
{
    fixture("history USER_RO R /iq/ro1.iq R\ndbfile /iq/ro1.iq USER_RO\n");
    write("salesdb.iq", std::string(70000, 'f'));
    std::string out;
    ASSERT_EQ(save_full(&out), 0) << out;
    const std::string restore_cfg = config("IQ_SELECTIVE_TYPE = readonly\n"
                                           "IQ_READONLY_DBFILES = /iq/ro1.iq\n");
    auto restore_statement = [&](std::string *output) {
        unlink((dir_ + "/calls.log").c_str());
        EXPECT_EQ(run(KRIXIQRESTORE, "-z " + restore_cfg, output), 0)
            << *output << testutil::read_file(dir_ + "/calls.log");
        const std::vector<std::string> restores = calls("sql RESTORE DATABASE");
        // Each run names its own environment file.
        return restores.size() == 1
                   ? std::regex_replace(restores[0], std::regex("iq_[0-9]+_[0-9]+\\.tmp"), "ENV")
                   : std::string();
    };
    const std::string good = restore_statement(&out);
    EXPECT_EQ(good.rfind("sql RESTORE DATABASE 'salesdb' READONLY FILES /iq/ro1.iq FROM 'qvriq::",
                         0),
              0u)
        << good << testutil::read_file(dir_ + "/calls.log");
    EXPECT_EQ(out.find("Unable to decode directory entries."), std::string::npos) << out;

    // The newer object: a list whose first word is neither end nor entry.
    std::vector<std::string> all = {"QVR_SERVER=localhost",
                                    "QVR_CLIENT=localhost",
                                    "QVR_DIRECT_ACCESS=No",
                                    "QVR_PROCESS_ENVIRON=FALSE",
                                    "QVR_SAVESET_NAME=IQ:/salesdb",
                                    "QVR_DEBUG_FILE=" + dir_ + "/xbsa.messages"};
    std::vector<char *> env;
    for (std::string &e : all)
        env.push_back(e.data());
    env.push_back(nullptr);
    ObjectOwner owner{};
    set_up_obj_owner(&owner, "IQ", nullptr, 1);
    BSA_Handle h = 0;
    SecurityToken token = "";
    ASSERT_EQ(BSAInit(&h, &token, &owner, env.data()), 0);
    ASSERT_EQ(BSABeginTxn(h), 0);
    ObjectDescriptor d{};
    d.version = 1;
    d.objectOwner = owner;
    snprintf(d.objectName.objectSpaceName, sizeof d.objectName.objectSpaceName, "/salesdb");
    snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/USER_RO");
    iq_set_up_object_info(d.objectInfo, sizeof d.objectInfo, 0, 0);
    d.copyType = BSACopyType_BACKUP;
    d.objectType = BSAObjectType_DIRECTORY;
    d.objectStatus = BSAObjectStatus_ACTIVE;
    unsigned char opaque[12] = {};
    const uint32_t length = 8;
    memcpy(opaque, &length, 4);
    memset(opaque + 4, 0x7f, 8);
    DataBlock block{0, 0, opaque};
    ASSERT_EQ(BSACreateObject(h, &d, &block), 0);
    ASSERT_EQ(BSAEndData(h), 0);
    ASSERT_EQ(BSAEndTxn(h, BSAVote_COMMIT), 0);
    ASSERT_EQ(BSATerminate(h), 0);

    EXPECT_EQ(restore_statement(&out), good);
    EXPECT_NE(out.find("Unable to decode directory entries."), std::string::npos) << out;

    // A dbspace restore reads no list of dbfiles: the damaged one is never decoded.
    unlink((dir_ + "/calls.log").c_str());
    const int status = run(KRIXIQRESTORE,
                           "-z " + config("IQ_SELECTIVE_TYPE = readonly\n"
                                          "IQ_READONLY_DBSPACES = USER_RO\n"),
                           &out);
    EXPECT_EQ(status, 0) << out << testutil::read_file(dir_ + "/calls.log");
    EXPECT_EQ(out.find("Unable to decode directory entries."), std::string::npos) << out;
    EXPECT_EQ(calls("sql RESTORE DATABASE 'salesdb' READONLY DBSPACES USER_RO").size(), 1u)
        << testutil::read_file(dir_ + "/calls.log");
}

// A point-in-time restore: the full backup, then the log backups' save
// sets brought back by the real recover program into the staging directory
// beside the log path, then the full backup again until the timestamp,
// using that log path; the staging directory this run made is gone after.
TEST_F(IqRestoreRoad, DISABLED_PointInTimeRecoversTheLogBackups)
{
    const std::string logs = dir_ + "/iqlogs";
    mkdir(logs.c_str(), 0755);
    write("iqlogs/active.log", "active log");
    write("iqlogs/old.log", "older log");
    fixture("property " + logs + "/active.log\n");
    write("salesdb.iq", std::string(90000, 'f'));
    std::string out;
    ASSERT_EQ(save_full(&out), 0) << out;
    sleep(1);
    // Two log backups, the second with one log more, on pages of one save
    // set: each page is asked for and each backup recovered.
    for (const char *more : {"", "new.log"}) {
        if (*more)
            write(std::string("iqlogs/") + more, "newer log");
        ASSERT_EQ(run(KRIXSAVE,
                      "-T IQ -s localhost -c localhost -l txnlog -z " +
                          config("IQ_PIT_RESTORE_LOG_PATH = " + logs + "/\n", true) +
                          " -N IQ:/salesdb",
                      &out),
                  0)
            << out;
    }
    ASSERT_TRUE(server_.write_file("mmdbd.conf", "page 1\n"));
    // The log path with and without its closing slash; a staging directory
    // that was there before the run stays after it.
    const struct {
        const char *slash;
        bool staged_before;
    } rows[] = {{"/", false}, {"", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.staged_before ? "staged before" : "staged by the run");
        if (row.staged_before) {
            ASSERT_EQ(mkdir((logs + "/temp").c_str(), 0755), 0);
        }
        unlink((dir_ + "/calls.log").c_str());
        const std::string recover = RECOVER;
        const int status =
            run("PATH='" + recover.substr(0, recover.rfind('/')) + "':\"$PATH\" " KRIXIQRESTORE,
                "-z " + config("IQ_PIT_RESTORE_ENABLE = TRUE\nIQ_PIT_RESTORE_LOG_PATH = " + logs +
                               row.slash + "\nIQ_PIT_RESTORE_TIMESTAMP = '2026-01-02 03:04:05'\n"),
                &out);
        EXPECT_EQ(status, 0) << out << testutil::read_file(dir_ + "/calls.log");
        const std::vector<std::string> restores = calls("sql RESTORE DATABASE");
        ASSERT_EQ(restores.size(), 2u) << testutil::read_file(dir_ + "/calls.log");
        EXPECT_EQ(restores[0].find("RECOVER UNTIL"), std::string::npos) << restores[0];
        EXPECT_NE(restores[1].find(
                      " RECOVER UNTIL TIMESTAMP '2026-01-02 03:04:05' USING LOG PATH '" + logs +
                      "/temp' "),
                  std::string::npos)
            << restores[1];
        // The real recover program relocated the log save set into the
        // staging directory, and the logs lie at its top when the server
        // reads them.
        EXPECT_NE(out.find("to relocate to the new path '" + logs + "/temp'"), std::string::npos)
            << out;
        // One recover run for each log backup, the second on the index's
        // next page.
        size_t runs = 0;
        for (size_t at = out.find("Identified a file level recovery"); at != std::string::npos;
             at = out.find("Identified a file level recovery", at + 1))
            ++runs;
        EXPECT_EQ(runs, 2u) << out;
        EXPECT_EQ(calls("logpath "),
                  std::vector<std::string>{"logpath " + logs + "/temp active.log new.log old.log"})
            << testutil::read_file(dir_ + "/calls.log");
        EXPECT_EQ(access((logs + "/temp").c_str(), F_OK), row.staged_before ? 0 : -1);
    }
}

TEST(IqRestoreRoadPrivate, FullBackup)
{
    qvrsimd_test::expect_private_run_passes("IqRestoreRoad.DISABLED_AFull*");
}
TEST(IqRestoreRoadPrivate, PointInTime)
{
    qvrsimd_test::expect_private_run_passes("IqRestoreRoad.DISABLED_PointInTime*");
}
TEST(IqRestoreRoadPrivate, DbfileDirectories)
{
    qvrsimd_test::expect_private_run_passes("IqRestoreRoad.DISABLED_ADbfile*");
}
TEST(IqRestoreRoadPrivate, RefusedArchiveQuery)
{
    qvrsimd_test::expect_private_run_passes("IqRestoreRoad.DISABLED_ARefusedArchiveQuery*");
}

TEST(IqRestoreRoadPrivate, ReadOnlyDbspace)
{
    qvrsimd_test::expect_private_run_passes("IqRestoreRoad.DISABLED_AReadOnly*");
}
TEST(IqRestoreRoadPrivate, FailedRestore)
{
    qvrsimd_test::expect_private_run_passes("IqRestoreRoad.DISABLED_AFailedRestore*");
}
TEST(IqRestoreRoadPrivate, ServerFrozenMidRestore)
{
    qvrsimd_test::expect_private_run_passes("IqRestoreRoad.DISABLED_AServerFrozenMidRestore*");
}

// Where no client execution daemon serves (a private network with nothing
// on the port mapper), each restore program names the local one, on this
// host's own name, that it could not reach for its port range.
TEST(RestoreWithoutDaemon, DISABLED_TheLocalDaemonIsNamed)
{
    if (!qvrsimd_test::inside_private_net())
        GTEST_SKIP() << "runs inside RestoreWithoutDaemonPrivate only";
    const std::string dir = testutil::make_temp_dir("nodaemon.");
    setenv("QVR_DIR_PATH", (dir + "/qvr").c_str(), 1);
    // One try: the daemon is not going to start.
    setenv("QVRENV_EXECD_TRIES", "1", 1);
    char host[257] = "";
    ASSERT_NE(qj_getlocalhost(host, 256), nullptr);
    const std::string cfg = dir + "/iq.cfg";
    std::ofstream(cfg) << "SYBASE = /opt/sybase\nIQ_USER = dba\nQVR_SERVER = localhost\n"
                          "QVR_CLIENT = localhost\nQVR_SAVESET_NAME = IQ:/salesdb\n";
    for (const std::string &run :
         {std::string(KRIXIQRESTORE " -z ") + cfg,
          std::string(KRIXSYBRESTORE " -U sa -s localhost -c localhost SYBASE:/ASE1")}) {
        SCOPED_TRACE(run);
        const std::string out = testutil::run_output("cd '" + dir + "' && timeout 60 " + run +
                                                     " 2>&1");
        EXPECT_NE(out.find("Unable to get port range from local qvrexecd: Failed to initialize "
                           "ports using qvrexecd on " +
                           std::string(host) + ": "),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("remote qvrexecd"), std::string::npos) << out;
    }
    unsetenv("QVRENV_EXECD_TRIES");
    unsetenv("QVR_DIR_PATH");
    testutil::remove_tree(dir);
}
TEST(RestoreWithoutDaemonPrivate, LocalDaemon)
{
    qvrsimd_test::expect_private_run_passes("RestoreWithoutDaemon.DISABLED_*");
}

// Answers that need only the command line come at once, before any server.
TEST(IqRestoreCommandLine, HelpNoFileAndABadOption)
{
    struct Row {
        const char *args;
        int status;
        const char *text;
    } rows[] = {{"--help", 0, "Usage:"},
                {"-h", 1, "Usage:"},
                {"", 1, "170552"},
                {"-x", 1, "-x"},
                {"--nosuch", 1, "--nosuch"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        const std::string out = testutil::run_output(std::string("timeout 5 " KRIXIQRESTORE " ") +
                                                     row.args + " 2>&1; echo \"rc=$?\"");
        EXPECT_NE(out.find(row.text), std::string::npos) << out;
        EXPECT_NE(out.find("rc=" + std::to_string(row.status)), std::string::npos) << out;
        EXPECT_EQ(out.find("qvrexecd"), std::string::npos) << out;
    }
}

}  // namespace
