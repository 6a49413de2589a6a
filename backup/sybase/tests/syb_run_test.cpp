// krixsave's Sybase ASE run as a program against the stand-in server and
// the stand-in Open Client libraries: the child with the library path, the
// pool's logins, the dump statements the scripted ASE server records, the
// lock files, and the index entries and stripe summaries at the server.
// Runs inside a private network namespace, where the stand-in owns the port
// mapper.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_session.h"
#include "backup/da_driver.h"
#include "messages/attrlist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/resdb_fixture.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_state.h"
#include "sybase/syb_summary.h"
#include "testutil/child_proc.h"
#include "testutil/main_in_child.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/secret_scan.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/xbsa.h"

namespace {

// A summary line of the save set at the level ("<name>    level=<level>,").
bool summary_has(const std::string &output, const std::string &name, const std::string &level)
{
    return std::regex_search(output, std::regex(name + " +level=" + level + ","));
}

// How often text occurs in output.
size_t count_of(const std::string &output, const std::string &text)
{
    size_t n = 0;
    for (size_t at = 0; (at = output.find(text, at)) != std::string::npos; at += text.size())
        ++n;
    return n;
}

struct Outcome {
    int status = -1;
    std::string output;
};

class SybRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SybRunPrivate only";
        dir_ = testutil::make_temp_dir("sybrun.");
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
        fixture_ = dir_ + "/fixture";
        log_ = dir_ + "/ocs.log";
        write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                         "db master 1 0 0 0 0\ndb pubs2 4 0 0 0 0\ndb sales 5 0 0 0 0\n");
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
        std::ofstream(path) << text;
        return path;
    }
    // The run's configuration: this host as server and client, the
    // stand-in libraries' directory as the Open Client library path.
    std::string config(const std::string &own)
    {
        return write("syb.cfg",
                     "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                     "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                         dir_ + "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR "\n" + own);
    }
    // traced: under strace, whose command lines land in execve.log (the
    // leak checker cannot run under ptrace, so it is off there).
    Outcome run(const std::string &args, bool traced = false, const std::string &env = "")
    {
        const std::string trace = traced ? "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -s 512 -e "
                                           "trace=execve -o '" +
                                               dir_ + "/execve.log' "
                                         : std::string();
        const std::string out = testproc::command_output(
            "cd '" + dir_ + "' && env FAKEOCS_FIXTURE='" + fixture_ + "' FAKEOCS_LOG='" + log_ +
            "' " + env + " " + trace + KRIXSAVE " " + args + " >krixsave.out 2>&1; echo $?");
        Outcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/krixsave.out");
        return o;
    }
    std::vector<std::string> ocs(const std::string &prefix) const
    {
        std::vector<std::string> lines;
        std::istringstream in(testutil::read_file(log_));
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line);
        return lines;
    }
    // The objects the server holds for owner SYBASE under space and path.
    std::vector<ObjectDescriptor> objects(const char *space, const char *path, uint32_t type)
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        SecurityToken token = "";
        BSA_Handle handle = 0;
        if (BSAInit(&handle, &token, &owner, env.data()) != 0)
            return {};
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "SYBASE");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", space);
        snprintf(q.objectName.pathName, 1024, "%s", path);
        q.copyType = BSACopyType_BACKUP;
        q.objectType = type;
        std::vector<ObjectDescriptor> found = testutil::xbsa_query_all(handle, &q);
        BSATerminate(handle);
        return found;
    }
    // The stored bytes of one object the server holds for owner SYBASE;
    // empty when it cannot be read whole.
    std::string stored_bytes(ObjectDescriptor d)
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        SecurityToken token = "";
        BSA_Handle handle = 0;
        if (BSAInit(&handle, &token, &owner, env.data()) != 0)
            return {};
        std::string bytes;
        BSABeginTxn(handle);
        DataBlock none{};
        int rc = BSAGetObject(handle, &d, &none);
        std::vector<char> buffer(32768);
        while (rc == BSA_RC_MORE_DATA) {
            DataBlock b{static_cast<uint16_t>(buffer.size()), 0, buffer.data()};
            rc = BSAGetData(handle, &b);
            if (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA)
                bytes.append(buffer.data(), b.numBytes);
        }
        if (rc != BSA_RC_NO_MORE_DATA || BSAEndData(handle) != 0)
            bytes.clear();
        BSAEndTxn(handle, BSAVote_ABORT);
        BSATerminate(handle);
        return bytes;
    }
    void write_file(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string sha(const std::string &path)
    {
        return testutil::run_output("sha256sum < '" + path + "'");
    }
    // Sends each statement as the restore program does: over a login of its
    // own, with the env file and flag file it makes, every "%ENV%" in a
    // statement replaced by the env file's path. Each statement's result.
    std::vector<CS_RETCODE> as_the_restore(const std::vector<std::string> &statements)
    {
        const std::string tmp = find_qvrapps_tmpdir().shown(), pid = std::to_string(getpid());
        const std::string env = tmp + "/sybtmp_" + pid + ".txt";
        write_file(env, "QVR_CLIENT=localhost\nQVR_SERVER=localhost\nQVR_DEBUG_LEVEL=0\n"
                        "QVR_KRIXSAVE_PID=0\nQVR_KRIXSYBRESTORE_PID=" +
                            pid +
                            "\nQVR_DEDUP_CACHE_ENABLED=FALSE\nQVR_DIRECT_ACCESS=No\n"
                            "QVR_SAVESET_NAME=SYBASE:/ASE1\nsrc_instance=ASE1\n");
        const std::string flag = tmp + "/syb_flag_" + pid + ".tmp";
        write_file(flag, "");
        const std::string lib = FAKEOCS_DIR;
        for (const char *name : {"INTL", "COMN", "TCL", "CS", "CT"}) {
            std::string file = std::string("/libsyb") + name + "64.so";
            for (char &c : file)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            setenv((std::string("OCS_LIB") + name).c_str(), (lib + file).c_str(), 1);
        }
        setenv("FAKEOCS_FIXTURE", fixture_.c_str(), 1);
        setenv("FAKEOCS_LOG", log_.c_str(), 1);
        std::vector<CS_RETCODE> results;
        CS_CONTEXT *context = nullptr;
        CS_CONNECTION *connection = nullptr;
        CS_COMMAND *command = nullptr;
        EXPECT_EQ(syb_load_ocs_api(), 0);
        EXPECT_EQ(syb_login(1, "ASE1", "sa", nullptr, nullptr, &context, &connection, &command),
                  CS_SUCCEED);
        for (std::string statement : statements) {
            for (size_t at; (at = statement.find("%ENV%")) != std::string::npos;)
                statement.replace(at, 5, env);
            results.push_back(command ? syb_exec_command(command, statement.c_str()) : CS_FAIL);
        }
        syb_logout(&context, &connection, &command, CS_SUCCEED);
        unlink(flag.c_str());
        unlink(env.c_str());
        return results;
    }
    qvrsimd_test::Proc server_;
    std::string dir_, fixture_, log_;
};

// The headline: a scheduled full backup of instance ASE1 with parallelism 2
// in stripe mode.
TEST_F(SybRun, DISABLED_FullBackupOfAnInstanceDumpsEveryDatabaseStriped)
{
    // The stand-in backup server writes each database's device through the
    // archive double; a load writes it back.
    std::string fixture = testutil::read_file(fixture_);
    std::map<std::string, std::string> want;
    unsigned seed = 7;
    size_t size = (1u << 20) + 333;
    for (const char *db : {"master", "pubs2", "sales"}) {
        const std::string device = dir_ + "/" + db + ".dev";
        std::string bytes(size += 4099, '\0');
        for (char &c : bytes)
            c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        std::ofstream(device, std::ios::binary) << bytes;
        want[db] = sha(device);
        fixture += std::string("device ") + db + " " + device + "\n";
    }
    write("fixture", fixture);
    const std::string cfg = config("QVR_PARALLELISM = 2\n");
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1",
                          true);
    EXPECT_EQ(o.status, 0) << o.output;
    // The parent re-ran krixsave as its child with "-P 1" first.
    const std::string execve = testutil::read_file(dir_ + "/execve.log");
    EXPECT_NE(execve.find("[\"" KRIXSAVE "\", \"-P\", \"1\", \"-L\", \"-T\", \"Sybase\""),
              std::string::npos)
        << execve;
    // One login of the run, two of the pool.
    EXPECT_EQ(ocs("login server=ASE1 user=sa").size(), 3u) << testutil::read_file(log_);
    const std::string tmp = find_qvrapps_tmpdir().shown();
    std::vector<std::string> dumps = ocs("sql dump database");
    ASSERT_EQ(dumps.size(), 3u) << testutil::read_file(log_);
    for (const std::string &line : dumps) {
        const size_t at = line.find(" to \"qvrsyb::");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string db = line.substr(18, line.find(' ', 18) - 18);
        const std::string specifier = line.substr(at + 4, line.find('"', at + 5) - at - 3);
        const std::string prefix = "\"qvrsyb::" + db + ".." +
                                   (db == "master"  ? "1"
                                    : db == "pubs2" ? "4"
                                                    : "5") +
                                   ".2." + tmp + "/sybtmp_";
        EXPECT_EQ(specifier.rfind(prefix, 0), 0u) << specifier;
        EXPECT_EQ(line,
                  "sql dump database " + db + " to " + specifier + " stripe on " + specifier + " ");
    }
    // Each full dump empties the log afterwards.
    EXPECT_EQ(ocs("sql dump transaction pubs2 with truncate_only").size(), 1u);
    // The env file, the flag file and the lock files are gone.
    EXPECT_TRUE(testutil::run_output("ls " + tmp).find("sybtmp_") == std::string::npos);
    EXPECT_TRUE(testutil::run_output("ls " + tmp).find("syb_flag_") == std::string::npos);
    EXPECT_TRUE(testutil::run_output("ls " + tmp).find("_full.lock") == std::string::npos);
    // The entries and the summaries reached the server.
    EXPECT_EQ(objects("/", "/", BSAObjectType_DIRECTORY).size(), 1u);
    EXPECT_EQ(objects("/ASE1", "/", BSAObjectType_DIRECTORY).size(), 1u);
    for (const char *db : {"/master", "/pubs2", "/sales"}) {
        std::vector<ObjectDescriptor> summary = objects("/ASE1", db, BSAObjectType_ANY);
        ASSERT_EQ(summary.size(), 1u) << db;
        EXPECT_STREQ(summary[0].objectInfo, "full:2") << db;
    }
    EXPECT_NE(o.output.find("SUMMARY OF SYBASE BACKUP"), std::string::npos) << o.output;
    // The run's job at the jobs daemon: the client given at its start, and
    // its end as succeeded, under the instance's save set name.
    // The completed save time is the save time of the run's index entries.
    const std::string jobs = server_.read_file("jobd.log");
    std::vector<ObjectDescriptor> instance = objects("/ASE1", "/", BSAObjectType_DIRECTORY);
    ASSERT_EQ(instance.size(), 1u);
    const std::string savetime = std::to_string(static_cast<long>(mktime(&instance[0].createTime)));
    for (const std::string &line :
         {std::string("\tattrs=QX Client name/id=localhost\n"),
          "\tattrs=completed savetime=" + savetime +
              ";completion severity=10;completion status=succeeded;data size=0;file count=0;"
              "saveset name=SYBASE:/ASE1\n",
          std::string("70\texit=0\tjob=1000\t")})
        EXPECT_NE(jobs.find(line), std::string::npos) << line << "\n" << jobs;
    // Each database's notice reached the message logger, a line of its own.
    for (const char *db : {"master", "pubs2", "sales"})
        EXPECT_EQ(count_of(o.output, std::string("Backing up the database '") + db + "'.\n"), 1)
            << o.output;
    // Each stripe reached the server as an object of its own.
    for (const char *db : {"master", "pubs2", "sales"})
        for (const char *stripe : {".1", ".2"}) {
            const std::string path = std::string("/") + db + stripe;
            std::vector<ObjectDescriptor> found = objects("/ASE1", path.c_str(), BSAObjectType_ANY);
            ASSERT_EQ(found.size(), 1u) << path;
            EXPECT_STREQ(found[0].objectInfo, "full:2") << path;
        }
    // The loads, as the restore sends them, give every device back whole.
    const std::map<std::string, std::string> ids = {{"master", "1"},
                                                    {"pubs2", "4"},
                                                    {"sales", "5"}};
    std::vector<std::string> loads;
    for (const auto &[db, id] : ids) {
        write_file(dir_ + "/" + db + ".dev", "overwritten");
        const std::string specifier = "\"qvrsyb::" + db + ".." + id + ".2.%ENV%\"";
        loads.push_back("load database " + db + " from " + specifier + " stripe on " + specifier);
    }
    EXPECT_EQ(as_the_restore(loads), std::vector<CS_RETCODE>(3, CS_SUCCEED))
        << testutil::read_file(log_);
    for (const auto &[db, id] : ids)
        EXPECT_EQ(sha(dir_ + "/" + db + ".dev"), want[db]) << db;
}

// A run left at the defaults dumps with the CRC: one stored byte flipped in
// the dump fails its load, the archive library answering the backup server
// with an error. QVR_CHECKSUM = FALSE in the run's configuration dumps
// without CRC sections, and the dump still loads at the defaults.
TEST_F(SybRun, DISABLED_AFlippedStoredByteFailsTheLoad)
{
    const std::string device = dir_ + "/pubs2.dev", crc_section("\0\0\x17\x01", 4);
    std::string bytes((1u << 20) + 4321, '\0');
    unsigned seed = 3;
    for (char &c : bytes)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db pubs2 4 0 0 0 0\ndevice pubs2 " +
                         device + "\n");
    struct Row {
        const char *cfg;
        bool crc;
    } rows[] = {{"QVR_CHECKSUM = FALSE\n", false}, {"", true}};
    size_t seen = 0;  // the streams of earlier rows
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cfg);
        write_file(device, bytes);
        const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " +
                              config(std::string("QVR_PARALLELISM = 1\n") + row.cfg) +
                              " SYBASE:/ASE1");
        ASSERT_EQ(o.status, 0) << o.output;
        server_.stop();
        std::string holder;
        size_t at = std::string::npos;
        const std::vector<std::string> streams = server_.stored_streams();
        for (size_t i = seen; i < streams.size() && holder.empty(); ++i) {
            const std::string stored = server_.read_file(streams[i]);
            if ((at = stored.find(bytes.substr(600000, 64))) != std::string::npos) {
                holder = streams[i];
                EXPECT_EQ(stored.find(crc_section) != std::string::npos, row.crc);
            }
        }
        seen = streams.size();
        ASSERT_FALSE(holder.empty());
        if (row.crc) {
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 9, 0x02));
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        write_file(device, "overwritten");
        const std::vector<CS_RETCODE> loaded = as_the_restore(
            {"load database pubs2 from \"qvrsyb::pubs2..4.1.%ENV%\""});
        if (row.crc) {
            EXPECT_EQ(loaded, std::vector<CS_RETCODE>{CS_FAIL}) << testutil::read_file(log_);
            // The archive library hands the backup server the CRC's own text.
            EXPECT_TRUE(std::regex_search(testutil::read_file(log_),
                                          std::regex("error: stripe 0: syb_read: [^\n]*CRC match "
                                                     "failure")))
                << testutil::read_file(log_);
            EXPECT_FALSE(testutil::read_file(device) == bytes);
        } else {
            EXPECT_EQ(loaded, std::vector<CS_RETCODE>{CS_SUCCEED}) << testutil::read_file(log_);
            EXPECT_TRUE(testutil::read_file(device) == bytes);
        }
    }
}

// Full dumps of pubs2 made the server know a full backup; a transaction
// dump refused with 4221 (a truncate_only since) is promoted: the full dump
// comes between the refused dump and the same dump sent again.
TEST_F(SybRun, DISABLED_PromotionOfARefusedTransactionDump)
{
    const std::string cfg = config("QVR_PARALLELISM = 1\n");
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db pubs2 4 0 0 0 0\nlogsep 4\n");
    ASSERT_EQ(
        run("-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1/pubs2").status, 0);
    // With a full backup known and none refused, a full run dumps the log
    // first and then the database: one full and one incr summary line.
    std::ofstream(log_, std::ios::trunc);
    Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1/pubs2");
    EXPECT_EQ(o.status, 0) << o.output;
    std::vector<std::string> sent = ocs("sql dump ");
    ASSERT_EQ(sent.size(), 2u) << testutil::read_file(log_);
    EXPECT_EQ(sent[0].rfind("sql dump transaction pubs2 to \"qvrsyb::pubs2..4.1.", 0), 0u);
    EXPECT_EQ(sent[1].rfind("sql dump database pubs2 to \"qvrsyb::pubs2..4.1.", 0), 0u);
    EXPECT_TRUE(summary_has(o.output, "SYBASE:/ASE1/pubs2", "full")) << o.output;
    EXPECT_TRUE(summary_has(o.output, "SYBASE:/ASE1/pubs2", "incr")) << o.output;

    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db pubs2 4 0 0 0 0\nlogsep 4\nfail 4221 16 dump transaction pubs2 to\n");
    struct Row {
        const char *promote;
        const char *notice;
        size_t statements;
    } rows[] = {
        {"TRUE", "24127:", 3},
        {"FALSE", "24123:", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.promote);
        std::ofstream(log_, std::ios::trunc);
        const std::string incr = config(std::string("QVR_PARALLELISM = 1\nQVR_BACKUP_LEVEL = incr\n"
                                                    "QVR_PROMOTE_FULL = ") +
                                        r.promote + "\n");
        o = run("-L -T Sybase -s localhost -c localhost -z " + incr + " SYBASE:/ASE1/pubs2");
        EXPECT_NE(o.output.find("169103:"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(r.notice), std::string::npos) << o.output;
        sent = ocs("sql dump ");
        ASSERT_EQ(sent.size(), r.statements) << testutil::read_file(log_);
        if (r.statements == 3) {
            EXPECT_EQ(sent[1].rfind("sql dump database pubs2 to ", 0), 0u);
            EXPECT_EQ(sent[2], sent[0]);
        }
        // The fake refuses the log dump every time, so the run fails.
        EXPECT_EQ(o.status, 255) << o.output;
    }
}

// Two workers at once, each refused its log dump with a message of its
// own: pubs2's 4221 promotes it to a full dump, sales's other message fails
// it. The fake answers sales's refusal between pubs2's and pubs2's reading
// of it, so a worker that read the process's last message would take
// sales's for its own.
TEST_F(SybRun, DISABLED_PromotionTwoWorkersDecideApart)
{
    const std::string dbs = "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                            "db pubs2 4 0 0 0 0\ndb sales 5 0 0 0 0\nlogsep 4\nlogsep 5\n";
    write("fixture", dbs);
    ASSERT_EQ(run("-L -T Sybase -s localhost -c localhost -z " + config("QVR_PARALLELISM = 1\n") +
                  " SYBASE:/ASE1")
                  .status,
              0);
    write("fixture", dbs + "failn 1 4221 16 dump transaction pubs2 to\n"
                           "fail 4305 16 dump transaction sales to\n"
                           "interleave dump transaction pubs2 to|dump transaction sales to\n");
    std::ofstream(log_, std::ios::trunc);
    const std::string incr = config(
        "QVR_PARALLELISM = 2\nQVR_CONCURRENCY_MODE = database\nQVR_BACKUP_LEVEL = incr\n"
        "QVR_PROMOTE_FULL = TRUE\n");
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + incr + " SYBASE:/ASE1");
    EXPECT_EQ(ocs("interleave met").size(), 1u) << testutil::read_file(log_);
    EXPECT_TRUE(ocs("interleave timed out").empty()) << testutil::read_file(log_);
    // Both refusals were reported; only pubs2's promotes.
    for (const char *db : {"pubs2", "sales"})
        EXPECT_NE(o.output.find(
                      std::string("Unable to dump the transaction log for the database '") + db +
                      "' in the instance 'ASE1'."),
                  std::string::npos)
            << db << o.output;
    EXPECT_EQ(count_of(o.output, "24127:"), 1u) << o.output;
    const std::vector<std::string> pubs2 = ocs("sql dump ");
    std::vector<std::string> of_pubs2, of_sales;
    for (const std::string &line : pubs2)
        (line.find(" pubs2 ") != std::string::npos ? of_pubs2 : of_sales).push_back(line);
    ASSERT_EQ(of_pubs2.size(), 3u) << testutil::read_file(log_);
    EXPECT_EQ(of_pubs2[0].rfind("sql dump transaction pubs2 to ", 0), 0u) << of_pubs2[0];
    EXPECT_EQ(of_pubs2[1].rfind("sql dump database pubs2 to ", 0), 0u) << of_pubs2[1];
    EXPECT_EQ(of_pubs2[2].rfind("sql dump transaction pubs2 to ", 0), 0u) << of_pubs2[2];
    ASSERT_EQ(of_sales.size(), 1u) << testutil::read_file(log_);
    EXPECT_EQ(of_sales[0].rfind("sql dump transaction sales to ", 0), 0u) << of_sales[0];
    EXPECT_NE(o.output.find("Backup of database 'pubs2' completed successfully."),
              std::string::npos)
        << o.output;
    // sales failed, and with it the run.
    EXPECT_NE(o.output.find("Backup of database 'sales' was not successful."), std::string::npos)
        << o.output;
    EXPECT_EQ(o.status, 255) << o.output;
}

// Without a full backup at the server an incremental is promoted at once:
// full dump, then the log; the summary has a full and an incr line.
TEST_F(SybRun, DISABLED_PromotionWithoutAFullBackup)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\nlogsep 5\n");
    const std::string cfg = config("QVR_PARALLELISM = 1\nQVR_BACKUP_LEVEL = incr\n");
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg +
                          " SYBASE:/ASE1/sales");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("146612:"), std::string::npos) << o.output;
    const std::vector<std::string> sent = ocs("sql dump ");
    ASSERT_EQ(sent.size(), 2u) << testutil::read_file(log_);
    EXPECT_EQ(sent[0].rfind("sql dump database sales to ", 0), 0u);
    EXPECT_EQ(sent[1].rfind("sql dump transaction sales to ", 0), 0u);
    EXPECT_TRUE(summary_has(o.output, "SYBASE:/ASE1/sales", "full")) << o.output;
    EXPECT_TRUE(summary_has(o.output, "SYBASE:/ASE1/sales", "incr")) << o.output;
}

// A jobs daemon that refuses the question for the parent job, with an
// unsuccessful answer or an error reply, leaves the run an independent job:
// the dump goes on and the job ends succeeded. A question that cannot be
// asked (the run's registration was refused) is logged with its reason and
// the dump still goes on.
TEST_F(SybRun, DISABLED_ARefusedParentJobQuestionLeavesTheRunIndependent)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\n");
    const std::string debug = dir_ + "/debug.log";
    ASSERT_TRUE(server_.write_file("jobd.conf", "fail 60\n"));
    const Outcome refused = run("-L -T Sybase -s localhost -c localhost -z " +
                                config("QVR_PARALLELISM = 1\nQVR_DEBUG_LEVEL = 1\n"
                                       "QVR_DEBUG_FILE = " +
                                       debug + "\n") +
                                " SYBASE:/ASE1/sales");
    EXPECT_EQ(ocs("sql dump database sales ").size(), 1u) << refused.output;
    EXPECT_NE(testutil::read_file(debug).find("The call to job_get_details() failed. Unable to "
                                              "get the parent job id."),
              std::string::npos)
        << testutil::read_file(debug) << refused.output;
    unlink(log_.c_str());
    const std::string cfg = config("QVR_PARALLELISM = 1\n");
    for (const char *rule : {"fail 200\n", "error 200\n"}) {
        SCOPED_TRACE(rule);
        ASSERT_TRUE(server_.write_file("jobd.conf", rule));
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg +
                              " SYBASE:/ASE1/sales");
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_EQ(ocs("sql dump database sales ").size(), 1u) << testutil::read_file(log_);
        const std::string jobs = server_.read_file("jobd.log");
        EXPECT_NE(jobs.find("\n200\t"), std::string::npos) << jobs;
        EXPECT_NE(jobs.find("completion status=succeeded"), std::string::npos) << jobs;
        unlink(log_.c_str());
    }
}

// Another process holds pubs2's full lock: the full dump of pubs2 fails on
// it without being sent, sales is still dumped.
TEST_F(SybRun, DISABLED_ASecondFullFailsOnTheLock)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db pubs2 4 0 0 0 0\ndb sales 5 0 0 0 0\n");
    int fd = -1;
    ASSERT_EQ(lock_sybase_backup("ASE1", "pubs2", 0, &fd), 1);
    const std::string cfg = config("QVR_PARALLELISM = 1\n");
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1");
    unlock_sybase_backup("ASE1", "pubs2", 0, &fd);
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_NE(o.output.find("Unable to perform a 'full' backup of database 'pubs2' because another "
                            "backup is running."),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("169092:"), std::string::npos) << o.output;
    EXPECT_TRUE(ocs("sql dump database pubs2").empty());
    EXPECT_EQ(ocs("sql dump database sales").size(), 1u);
}

// The exclude file drops sales; one naming every database leaves nothing,
// and the run ends with status 1.
TEST_F(SybRun, DISABLED_TheExcludeFileDropsDatabases)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db pubs2 4 0 0 0 0\ndb sales 5 0 0 0 0\n");
    const std::string one = write("one.exclude", "SYBASE:/ASE1/sales\nSYBASE:/ASE1/nosuch\n");
    Outcome o = run("-L -T Sybase -s localhost -c localhost -z " +
                    config("QVR_EXCLUDE_FILE = " + one + "\n") + " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("24141:"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("169248:"), std::string::npos) << o.output;
    EXPECT_EQ(ocs("sql dump database pubs2").size(), 1u);
    EXPECT_TRUE(ocs("sql dump database sales").empty());
    // The line naming no database is the job's warning as well.
    const std::string jobs = server_.read_file("jobd.log");
    EXPECT_NE(jobs.find("Database 'SYBASE:/ASE1/nosuch' was marked for exclusion but does not "
                        "exist."),
              std::string::npos)
        << jobs;

    // A file that cannot be read excludes nothing.
    std::ofstream(log_, std::ios::trunc);
    o = run("-L -T Sybase -s localhost -c localhost -z " +
            config("QVR_EXCLUDE_FILE = " + dir_ + "/no.exclude\n") + " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("24143:"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("90851:"), std::string::npos) << o.output;
    EXPECT_EQ(ocs("sql dump database pubs2").size(), 1u);
    EXPECT_EQ(ocs("sql dump database sales").size(), 1u);

    std::ofstream(log_, std::ios::trunc);
    const std::string all = write("all.exclude", "SYBASE:/ASE1/sales\nSYBASE:/ASE1/pubs2\n");
    o = run("-L -T Sybase -s localhost -c localhost -z " +
            config("QVR_EXCLUDE_FILE = " + all + "\n") + " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("24142:"), std::string::npos) << o.output;
    EXPECT_TRUE(ocs("sql dump ").empty());
    EXPECT_TRUE(
        testutil::run_output(std::string("ls ") + find_qvrapps_tmpdir().shown()).find("sybtmp_") ==
        std::string::npos);
}

// Outside input never changes a statement: a database named with a quote
// and a semicolon is refused before anything is sent for it, the dump
// password's quote arrives doubled, the verify clause holds words only,
// and no password is on a command line.
TEST_F(SybRun, DISABLED_BadInputNeverReachesAStatement)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db pubs2\";x 4 0 0 0 0\ndb sales 5 0 0 0 0\n");
    const std::string cfg = config(
        "QVR_PARALLELISM = 1\nQVR_ASE_PASSWORD = ab\"cd\nQVR_ASE_VERIFY = header\n");
    Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1", true);
    EXPECT_EQ(o.status, 255) << o.output;
    for (const std::string &line : ocs("sql "))
        EXPECT_EQ(line.find("pubs2\""), std::string::npos) << line;
    const std::vector<std::string> sales = ocs("sql dump database sales");
    ASSERT_EQ(sales.size(), 1u) << testutil::read_file(log_);
    EXPECT_NE(sales[0].find(" with passwd = \"ab\"\"cd\" , verify = header "), std::string::npos)
        << sales[0];
    EXPECT_EQ(testutil::read_file(dir_ + "/execve.log").find("ab\"cd"), std::string::npos);

    std::ofstream(log_, std::ios::trunc);
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\n");
    o = run("-L -T Sybase -s localhost -c localhost -z " +
            config("QVR_ASE_VERIFY = header;drop\n") + " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(ocs("sql dump ").empty()) << testutil::read_file(log_);
    EXPECT_NE(o.output.find("The dump statement of database 'sales' was not built"),
              std::string::npos)
        << o.output;

    // no_log truncates without logging, then dumps the whole database.
    std::ofstream(log_, std::ios::trunc);
    o = run("-L -T Sybase -s localhost -c localhost -z " + config("QVR_DUMP_LOG_OPT = no_log\n") +
            " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::vector<std::string> sent = ocs("sql dump ");
    ASSERT_EQ(sent.size(), 2u) << testutil::read_file(log_);
    EXPECT_EQ(sent[0], "sql dump transaction sales with no_log");
    EXPECT_EQ(sent[1].rfind("sql dump database sales to ", 0), 0u);
}

// A read-only database passed over for truncate_only is reported skipped
// and nothing of it is sent; the other database is truncated and dumped.
TEST_F(SybRun, DISABLED_AReadOnlyDatabaseIsSkippedForTruncateOnly)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db archive 6 1024 0 0 0\ndb sales 5 0 0 0 0\n");
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " +
                          config("QVR_DUMP_LOG_OPT = truncate_only\n") + " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("96766:"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("Backup of database 'archive' was skipped."), std::string::npos)
        << o.output;
    EXPECT_TRUE(ocs("sql dump transaction archive").empty());
    EXPECT_TRUE(ocs("sql dump database archive").empty());
    const std::vector<std::string> sales = ocs("sql dump ");
    ASSERT_EQ(sales.size(), 2u) << testutil::read_file(log_);
    EXPECT_EQ(sales[0], "sql dump transaction sales with truncate_only");
    EXPECT_EQ(sales[1].rfind("sql dump database sales to ", 0), 0u);
}

// SIGTERM to the parent (sent by the pre-command) reaches the child: the
// cancel file appears, the env and flag files go, no database is dumped
// and the job ends failed.
TEST_F(SybRun, DISABLED_SigtermReachesTheChild)
{
    const std::string tmp = find_qvrapps_tmpdir().shown();
    const std::string user = [] {
        std::string u = testutil::run_output("id -un");
        while (!u.empty() && u.back() == '\n')
            u.pop_back();
        return u;
    }();
    const std::string seen = dir_ + "/seen";
    // Hang guard only: the child's handler makes the file at once.
    const std::string pre = write("pre.sh", "#!/bin/sh\ntop=$(awk '{print $4}' /proc/$PPID/stat)\n"
                                            "kill -TERM $top\ncancel='" +
                                                tmp + "/" + user +
                                                "_tmpfiles/'$PPID'_cancel.tmp'\ni=0\n"
                                                "while [ ! -e \"$cancel\" ] && [ $i -lt 600 ]; do "
                                                "sleep 0.1; i=$((i+1)); done\n"
                                                "[ -e \"$cancel\" ] && echo yes >'" +
                                                seen +
                                                "'\n"
                                                "ls '" +
                                                tmp + "' >'" + dir_ + "/tmp.list'\nexit 0\n");
    chmod(pre.c_str(), 0755);
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " +
                          config("PRECMD = " + pre + "\n") + " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_EQ(testutil::read_file(seen), "yes\n") << o.output;
    const std::string listed = testutil::read_file(dir_ + "/tmp.list");
    EXPECT_EQ(listed.find("sybtmp_"), std::string::npos) << listed;
    EXPECT_NE(o.output.find("Backup of database 'pubs2' was canceled."), std::string::npos)
        << o.output;
    EXPECT_TRUE(ocs("sql dump ").empty()) << testutil::read_file(log_);
    const std::string jobs = server_.read_file("jobd.log");
    EXPECT_NE(jobs.find("completion severity=50;completion status=failed"), std::string::npos)
        << jobs;
}

// An incremental while another process runs a full dump of the database
// (its lock held, its state file "full_dump_started") goes concurrent and
// unstriped on 15.7.0.20 and later, and fails with 157327 before.
TEST_F(SybRun, DISABLED_AnIncrementalBesideAFullGoesConcurrent)
{
    const std::string head = "version Adaptive Server Enterprise/15.7/EBF/P\n";
    const std::string rest = "db pubs2 4 0 0 0 0\nlogsep 4\nsp_configure 1\n";
    write("fixture", head + "sbssav 15.7.0.100\n" + rest);
    ASSERT_EQ(run("-L -T Sybase -s localhost -c localhost -z " + config("QVR_PARALLELISM = 2\n") +
                  " SYBASE:/ASE1/pubs2")
                  .status,
              0);
    int fd = -1;
    ASSERT_EQ(lock_sybase_backup("ASE1", "pubs2", 0, &fd), 1);
    ASSERT_EQ(update_backup_state_file("ASE1", "pubs2", 0, "full_dump_started", 0), nullptr);
    struct Row {
        const char *sbssav;
        int status;
    } rows[] = {{"15.7.0.100", 0}, {"15.7.0.10", 255}};
    const std::string incr = config("QVR_PARALLELISM = 2\nQVR_BACKUP_LEVEL = incr\n");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sbssav);
        write("fixture", head + "sbssav " + r.sbssav + "\n" + rest);
        std::ofstream(log_, std::ios::trunc);
        const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + incr +
                              " SYBASE:/ASE1/pubs2");
        EXPECT_EQ(o.status, r.status) << o.output;
        const std::vector<std::string> sent = ocs("sql dump transaction pubs2");
        if (r.status == 0) {
            EXPECT_EQ(ocs("sql sp_configure 'enable concurrent dump tran',1").size(), 1u);
            ASSERT_EQ(sent.size(), 1u) << testutil::read_file(log_);
            EXPECT_EQ(sent[0].rfind("sql dump transaction pubs2 to \"qvrsyb::pubs2..4.0.", 0), 0u)
                << sent[0];
            EXPECT_EQ(sent[0].find("stripe on"), std::string::npos) << sent[0];
        } else {
            EXPECT_NE(o.output.find("Unable to perform a concurrent incremental backup of database "
                                    "'pubs2'. Sybase ASE server must be at version 15.7 ESD#2"),
                      std::string::npos)
                << o.output;
            EXPECT_TRUE(sent.empty());
        }
    }
    unlock_sybase_backup("ASE1", "pubs2", 0, &fd);
    remove_backup_state_file("ASE1", "pubs2", 0, 0);
}

// Cumulative dumps: refused below 15.7.0.100 (151486); without a full
// backup promoted to one (153761, one summary line of level full); a
// refusal with 3056 promoted after 142637; the debug log masks the dump
// password; a database that does not allow them dumps nothing.
TEST_F(SybRun, DISABLED_CumulativeDumpsAndTheirPromotion)
{
    const std::string rest = "db sales 5 0 0 0 536870912\n";
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.50\n" + rest);
    const std::string debug = dir_ + "/debug.log";
    const std::string cumul = config("QVR_PARALLELISM = 1\nQVR_BACKUP_LEVEL = cumulative\n"
                                     "QVR_DEBUG_LEVEL = 9\nQVR_DEBUG_FILE = " +
                                     debug + "\nQVR_ASE_PASSWORD = hush-hush\n");
    Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cumul + " SYBASE:/ASE1/sales");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_NE(o.output.find("151486:"), std::string::npos) << o.output;
    EXPECT_TRUE(ocs("sql dump ").empty());

    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n" + rest);
    std::ofstream(log_, std::ios::trunc);
    o = run("-L -T Sybase -s localhost -c localhost -z " + cumul + " SYBASE:/ASE1/sales");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("153761:"), std::string::npos) << o.output;
    std::vector<std::string> sent = ocs("sql dump ");
    ASSERT_EQ(sent.size(), 1u) << testutil::read_file(log_);
    EXPECT_EQ(sent[0].rfind("sql dump database sales to ", 0), 0u);
    EXPECT_NE(sent[0].find("passwd = \"hush-hush\""), std::string::npos);
    EXPECT_TRUE(summary_has(o.output, "SYBASE:/ASE1/sales", "full")) << o.output;
    const std::string logged = testutil::read_file(debug);
    EXPECT_NE(logged.find("passwd = \"******\""), std::string::npos) << logged;
    EXPECT_EQ(logged.find("hush-hush"), std::string::npos);
    // Only the configuration given and the stand-in's record of the
    // statements hold the password; nothing of the run may be changed by others.
    EXPECT_EQ(testutil::files_holding(dir_, "hush-hush"),
              (std::vector<std::string>{log_ + " (0644)", cumul + " (0644)"}));
    EXPECT_EQ(o.output.find("hush-hush"), std::string::npos) << o.output;
    EXPECT_EQ(testutil::files_others_may_write(dir_), std::vector<std::string>{});
    const std::string root = std::getenv("KRIX_SYSROOT");
    EXPECT_EQ(testutil::files_holding(root, "hush-hush"), std::vector<std::string>{});
    EXPECT_EQ(testutil::files_others_may_write(root), std::vector<std::string>{});

    // Now a full backup is known: the cumulative dump is sent, and a 3056
    // refusal brings the full dump after it.
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n" + rest +
                         "fail 3056 16 cumulative to\n");
    std::ofstream(log_, std::ios::trunc);
    o = run("-L -T Sybase -s localhost -c localhost -z " + cumul + " SYBASE:/ASE1/sales");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("142637:"), std::string::npos) << o.output;
    sent = ocs("sql dump ");
    ASSERT_EQ(sent.size(), 2u) << testutil::read_file(log_);
    EXPECT_EQ(sent[0].rfind("sql dump database sales cumulative to ", 0), 0u) << sent[0];
    EXPECT_EQ(sent[0].find("passwd"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1].rfind("sql dump database sales to ", 0), 0u) << sent[1];

    // A database that does not allow them refuses the cumulative dump with
    // the setting it lacks, and nothing is dumped.
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\n");
    std::ofstream(log_, std::ios::trunc);
    o = run("-L -T Sybase -s localhost -c localhost -z " + cumul + " SYBASE:/ASE1/sales");
    EXPECT_NE(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("Set 'allow incremental dumps' to true for this database"),
              std::string::npos)
        << o.output;
    EXPECT_TRUE(ocs("sql dump ").empty()) << testutil::read_file(log_);
}

// A scheduled run of the client resource's backup config: the Sybase
// configuration resource names the library path and the ASE server under
// which the lockbox keeps both passwords; the login gets the 40-byte
// password whole and the dump its password with the quote doubled.
TEST_F(SybRun, DISABLED_TheConfigurationResourceAndTheLockbox)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\n");
    const std::string login(40, 'p');
    const std::string dump = "d\"ump";
    const std::string config = "type: QVR Krix Sybase qvrsyb.sh;\nSYBASE: \"" + dir_ +
                               "\";\nSYBASE_USER: sa;\nSYBASE_SERVER: ASE1;\nUSER_PSWD_SET: TRUE;\n"
                               "QVR_ASE_PASSWORD_SET: TRUE;\nLD_LIBRARY_PATH: \"" FAKEOCS_DIR
                               "\";\nQVR_DIRECT_ACCESS: No;\nUSE_CONSISTENCY_CHECK: TRUE;\n"
                               "DBCCOPT: \"checkdb checkalloc\";\n";
    // The consistency check program: records its arguments, its standard
    // input and its library path.
    const std::string bin = dir_ + "/bin";
    mkdir(bin.c_str(), 0755);
    write("bin/krixsybcheck", "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + dir_ +
                                  "/check.args'\ncat >'" + dir_ +
                                  "/check.stdin'\n"
                                  "echo \"$LD_LIBRARY_PATH\" >'" +
                                  dir_ + "/check.env'\n");
    chmod((bin + "/krixsybcheck").c_str(), 0755);
    attr *client = resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                   {"save set", "SYBASE:/ASE1"},
                                                   {"protection group list", "G"}});
    attrlist_set(&client, "backup config", config.c_str());
    // The lock box keys its entries by the client's canonical name: this
    // host's own name, which "localhost" stands for.
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    reslist *list = nullptr;
    resource res{client, {}};
    reslist_add(&list, &res);
    if (std::string(host) != "localhost") {
        resource self{resdbt::attrs_of("QVR client", {{"name", host}}), {}};
        reslist_add(&list, &self);
    }
    server_.stop();
    {
        resdbt::Tree tree;
        resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
    }
    // The stand-in's lock box as it keeps it: client, key and secret in hex.
    auto hex = [](const std::string &text) {
        std::string out;
        for (unsigned char c : text) {
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 15];
        }
        return out;
    };
    mkdir(server_.path("lockbox").c_str(), 0700);
    ASSERT_TRUE(server_.write_file("lockbox/secrets", hex(host) + " " + hex("SYB_CONN:ASE1:sa") +
                                                          " " + hex(login) + "\n" + hex(host) +
                                                          " " + hex("SYB_DATA_PRT:ASE1:sa") + " " +
                                                          hex(dump) + "\n"));
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    const Outcome o = run("-L -s localhost -c localhost -g G SYBASE:/ASE1", true,
                          "PATH='" + bin + "':\"$PATH\"");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::vector<std::string> logins = ocs("login server=ASE1 user=sa password=" + login +
                                                " ");
    EXPECT_EQ(logins.size(), 2u) << testutil::read_file(log_);
    const std::vector<std::string> sent = ocs("sql dump database sales");
    ASSERT_EQ(sent.size(), 1u) << testutil::read_file(log_);
    EXPECT_NE(sent[0].find(" with passwd = \"d\"\"ump\" "), std::string::npos) << sent[0];
    const std::string execve = testutil::read_file(dir_ + "/execve.log");
    EXPECT_EQ(execve.find(login), std::string::npos);
    EXPECT_NE(execve.find("\"-P\", \"1\""), std::string::npos) << execve;
    // The check came first, with the password on its standard input only.
    EXPECT_EQ(testutil::read_file(dir_ + "/check.args"),
              "-U\nsa\ncheckdb\ncheckalloc\nSYBASE:/ASE1\n");
    EXPECT_EQ(testutil::read_file(dir_ + "/check.stdin"), login + "\n");
    EXPECT_EQ(testutil::read_file(dir_ + "/check.env").rfind(FAKEOCS_DIR ":", 0), 0u);
}

// The Corvane server check: a connection refused with a retryable
// authentication error (24007) is tried again after the 30 s wait, up to
// four tries; any other failure ends the run at once with 24048. The waits
// are recorded, not slept: krixsave runs in a child of the test.
TEST_F(SybRun, DISABLED_TheServerIsTriedFourTimes)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\n");
    const std::string cfg = config("QVR_PARALLELISM = 1\n");
    struct Row {
        const char *rule;
        int status;
        size_t refusals;  // tries that met the error: 5767 lines
        size_t pauses;    // 30 s waits: 5766 lines
        bool dumped;
        const char *says;
    } rows[] = {
        {"authx 0 3 rejectedcred", 0, 3, 3, true, ""},
        // The last try's own error ends the run.
        {"authx 0 4 rejectedcred", 255, 4, 3, false,
         "76677:krixsave: Authentication error; why = Server rejected credential"},
        {"failx 0 1 systemerr", 255, 0, 0, false,
         "24048:krixsave: Cannot connect: " KRIXSAVE " to Corvane server: localhost, exiting "
         "program"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rule);
        ASSERT_TRUE(
            server_.write_file("masterd.conf", std::string("mmd localhost\n") + r.rule + "\n"));
        ASSERT_TRUE(server_.write_file("masterd.log", ""));
        std::ofstream(log_, std::ios::trunc);
        const std::string out = dir_ + "/child.out";
        const main_in_child::Outcome o =
            main_in_child::run(krixsave_main, dir_, out, KRIXSAVE,
                               {"-L", "-T", "Sybase", "-s", "localhost", "-c", "localhost", "-z",
                                cfg, "SYBASE:/ASE1/sales"},
                               {"FAKEOCS_FIXTURE=" + fixture_, "FAKEOCS_LOG=" + log_});
        const std::string output = testutil::read_file(out);
        EXPECT_EQ(o.status, r.status) << output;
        EXPECT_EQ(o.pauses, std::vector<int>(r.pauses, 30000)) << output;
        EXPECT_EQ(count_of(output, "QVR server localhost: "), r.refusals) << output;
        EXPECT_EQ(count_of(output, "waiting 30 seconds then retrying"), r.pauses) << output;
        EXPECT_NE(output.find(r.says), std::string::npos) << output;
        EXPECT_EQ(ocs("sql dump database sales").size(), r.dumped ? 1u : 0u)
            << testutil::read_file(log_);
        // Each refused try was a connection of its own at the server.
        EXPECT_EQ(count_of(server_.read_file("masterd.log"), "authrefused 0 connection "),
                  std::string(r.rule).rfind("authx", 0) == 0 ? r.refusals : 0u)
            << server_.read_file("masterd.log");
    }
}

// The QVR parallelism limits the run's: the smaller known "parallelism" of
// the server's resource and the client's bounds it to one below, with
// warning 170324 naming whose it was; without the client's answer the run
// keeps its own. The stripes of the dump show the parallelism it ran with.
TEST_F(SybRun, DISABLED_TheQvrParallelismBoundsTheRun)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\n");
    const std::string debug = dir_ + "/debug.log";
    const std::string cfg = config(
        "QVR_PARALLELISM = 4\nQVR_DEBUG_LEVEL = 1\nQVR_DEBUG_FILE = " + debug + "\n");
    const std::string unknown =
        "If QVR_PARALLEL is set higher than the QVR parallelism, the Krix process might become "
        "suspended. The QVR parallelism could not be determined so a check could not be made. The "
        "Sybase backup OS user might not have permission to query the QVR resource in the RAP "
        "database.";
    struct Row {
        const char *server, *client, *rule;
        size_t stripes;
        const char *warning;  // empty: none
    } rows[] = {
        {"3", "8", "", 2,
         "The 'QVR system' parallelism is set to 3, which is too low for the specified "
         "QVR_PARALLELISM of 4. The 'QVR system' parallelism must be at least one greater than "
         "the QVR_PARALLELISM setting. QVR_PARALLELISM has been reduced to 2 for this Krix "
         "process."},
        {"8", "3", "", 2,
         "The 'QVR client' parallelism is set to 3, which is too low for the specified "
         "QVR_PARALLELISM of 4. The 'QVR client' parallelism must be at least one greater than "
         "the QVR_PARALLELISM setting. QVR_PARALLELISM has been reduced to 2 for this Krix "
         "process."},
        // A limit above the run's changes nothing, one above it just enough.
        {"8", "5", "", 4, ""},
        {"5", "8", "", 4, ""},
        // The client's query fails: the server's 3 alone changes nothing.
        {"3", "8", "refusequery 35005 QVR client", 4, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.server) + " " + r.client + " " + r.rule);
        server_.stop();
        testutil::remove_tree(server_.path(QVRSIMD_RESDB_DIR));
        reslist *list = nullptr;
        resource server{resdbt::attrs_of("QVR", {{"name", "localhost"}, {"parallelism", r.server}}),
                        {}};
        reslist_add(&list, &server);
        resource client{resdbt::attrs_of("QVR client",
                                         {{"name", "localhost"}, {"parallelism", r.client}}),
                        {}};
        reslist_add(&list, &client);
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        ASSERT_TRUE(server_.write_file("rapsvc.conf", std::string(r.rule) + "\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        std::ofstream(log_, std::ios::trunc);
        std::ofstream(debug, std::ios::trunc);
        const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg +
                              " SYBASE:/ASE1/sales");
        EXPECT_EQ(o.status, 0) << o.output;
        const std::vector<std::string> dumps = ocs("sql dump database sales");
        ASSERT_EQ(dumps.size(), 1u) << testutil::read_file(log_);
        EXPECT_EQ(count_of(dumps[0], " stripe on "), r.stripes - 1) << dumps[0];
        if (*r.warning)
            EXPECT_NE(o.output.find(r.warning), std::string::npos) << o.output;
        else
            EXPECT_EQ(o.output.find("must be at least one greater"), std::string::npos) << o.output;
        const std::string logged = testutil::read_file(debug);
        EXPECT_EQ(logged.find(unknown) != std::string::npos, *r.rule != 0) << logged;
    }
}

// The Open Client libraries the configuration names: a CS library without
// the CS calls and a library path without any Open Client library fail the
// run by name before any login; a CT name that does not load falls back to
// the standard one, logged, and the backup goes on.
TEST_F(SybRun, DISABLED_OpenClientLibrariesAreNamedWhenTheyFail)
{
    mkdir((dir_ + "/nolibs").c_str(), 0755);
    const std::string debug = dir_ + "/debug.log";
    struct Row {
        std::string settings;
        bool succeeds;
        std::vector<std::string> said;
    } rows[] = {
        {"OCS_LIBCS = " FAKEOCS_DIR "/libsybintl64.so\n",
         false,
         {"72721:", "The function 'cs_ctx_alloc' could not be loaded."}},
        {"LD_LIBRARY_PATH = " + dir_ + "/nolibs\n",
         false,
         {"73871:", "We could not open the OCS library 'libsybintl64.so'."}},
        {"OCS_LIBCT = /nonexistent/libsybct64.so\nQVR_DEBUG_LEVEL = 3\nQVR_DEBUG_FILE = " + debug +
             "\n",
         true,
         {}},
    };
    for (const Row &r : rows) {
        std::ofstream(log_, std::ios::trunc);
        // A later LD_LIBRARY_PATH line wins over the one config() writes.
        const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + config(r.settings) +
                              " SYBASE:/ASE1/pubs2");
        EXPECT_EQ(o.status == 0, r.succeeds) << r.settings << o.output;
        for (const std::string &text : r.said)
            EXPECT_NE(o.output.find(text), std::string::npos) << text << "\n" << o.output;
        EXPECT_EQ(ocs("login ").empty(), !r.succeeds) << r.settings;
    }
    const std::string logged = testutil::read_file(debug);
    EXPECT_NE(logged.find("Trying to load the OCS library: /nonexistent/libsybct64.so"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Error Text : "), std::string::npos) << logged;
    EXPECT_NE(logged.find("Successfully loaded the OCS library: libsybct64.so"), std::string::npos)
        << logged;
}

// The headline through the archive library: a 64 MiB database in three
// stripes, each stripe on a thread of the stand-in backup server and an
// object of its own, then two log dumps; the three stripes load back byte
// for byte.
TEST_F(SybRun, DISABLED_ThreeStripesOfSixtyFourMebibytesLoadBackWhole)
{
    const std::string device = dir_ + "/sales.dev", logdev = dir_ + "/sales.log";
    std::string bytes(64u << 20, '\0');
    uint32_t x = 2463534242u;
    for (char &c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    write_file(device, bytes);
    write_file(logdev, bytes.substr(1000, 300000));
    const std::string want = sha(device);
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\nlogsep 5\nblocks 65536 1048576\ndevice sales " +
                         device + "\nlogdevice sales " + logdev + "\n");
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " +
                          config("QVR_PARALLELISM = 3\n") + " SYBASE:/ASE1/sales");
    ASSERT_EQ(o.status, 0) << o.output << testutil::read_file(log_);
    EXPECT_NE(testutil::read_file(log_).find("backupserver dump sales stripes=3"),
              std::string::npos);
    for (const char *path : {"/sales.1", "/sales.2", "/sales.3"}) {
        // Beside each stripe of the dump, the log dump that follows it.
        size_t full = 0;
        for (const ObjectDescriptor &d : objects("/ASE1", path, BSAObjectType_ANY))
            full += std::string(d.objectInfo) == "full:3" && std::string(d.resourceType) == "D";
        EXPECT_EQ(full, 1u) << path;
    }
    for (int i = 0; i < 2; ++i) {
        const Outcome log = run("-L -T Sybase -s localhost -c localhost -z " +
                                config("QVR_BACKUP_LEVEL = incr\n") + " SYBASE:/ASE1/sales");
        EXPECT_EQ(log.status, 0) << log.output << testutil::read_file(log_);
    }
    size_t logs = 0;
    for (const ObjectDescriptor &d : objects("/ASE1", "/sales", BSAObjectType_ANY))
        logs += std::string(d.objectInfo) == "incr:0" && std::string(d.resourceType) == "L";
    EXPECT_EQ(logs, 2u);

    write_file(device, "overwritten");
    const std::string spec = "\"qvrsyb::sales..5.3.%ENV%\"";
    EXPECT_EQ(as_the_restore({"load database sales from " + spec + " stripe on " + spec +
                              " stripe on " + spec}),
              std::vector<CS_RETCODE>{CS_SUCCEED})
        << testutil::read_file(log_);
    EXPECT_EQ(sha(device), want);
}

// Log dumps after a full dump: each run leaves one more log object at the
// server, and each object holds that run's log bytes, not another's.
TEST_F(SybRun, DISABLED_EachLogDumpStoresItsOwnObject)
{
    const std::string device = dir_ + "/sales.dev", logdev = dir_ + "/sales.log";
    write_file(device, std::string(300000, 'd'));
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db sales 5 0 0 0 0\nlogsep 5\ndevice sales " +
                         device + "\nlogdevice sales " + logdev + "\n");
    auto logs = [&] {
        std::vector<ObjectDescriptor> found;
        for (const ObjectDescriptor &d : objects("/ASE1", "/sales", BSAObjectType_ANY))
            if (std::string(d.resourceType) == "L")
                found.push_back(d);
        return found;
    };
    std::vector<std::string> written;
    for (int step = 0; step < 3; ++step) {
        std::string bytes(100000 + step * 4096, '\0');
        uint32_t x = 2463534242u + static_cast<uint32_t>(step);
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        write_file(logdev, bytes);
        written.push_back(bytes);
        // The full run dumps the log after the database.
        const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " +
                              config(step == 0 ? "" : "QVR_BACKUP_LEVEL = incr\n") +
                              " SYBASE:/ASE1/sales");
        ASSERT_EQ(o.status, 0) << o.output << testutil::read_file(log_);
        ASSERT_EQ(logs().size(), static_cast<size_t>(step + 1)) << o.output;
    }
    for (const ObjectDescriptor &d : logs()) {
        const std::string stored = stored_bytes(d);
        ASSERT_FALSE(stored.empty());
        size_t holders = 0;
        for (const std::string &bytes : written)
            holders += stored.find(bytes) != std::string::npos;
        EXPECT_EQ(holders, 1u);
    }
    // Every run's bytes are in one of the objects.
    for (const std::string &bytes : written) {
        size_t held = 0;
        for (const ObjectDescriptor &d : logs())
            held += stored_bytes(d).find(bytes) != std::string::npos;
        EXPECT_EQ(held, 1u);
    }
}

// A database's catalogue object: "/<server>" "/<db>" with its level and
// stripe count, committed with the transaction; a name too long for XBSA
// fails with its reason and ends the session.
TEST_F(SybRun, DISABLED_ADatabaseEntryCarriesItsLevelAndStripes)
{
    std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                    "QVR_DIRECT_ACCESS=No", "QVR_PROCESS_ENVIRON=FALSE",
                                    "QVR_SAVESET_NAME=SYBASE:/ASE1/pubs2"};
    std::vector<char *> env;
    for (std::string &e : all)
        env.push_back(e.data());
    env.push_back(nullptr);
    ObjectOwner owner{};
    set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
    BSA_Handle handle = 0;
    char err[1024] = "";
    ASSERT_EQ(init_bsa(&handle, &owner, env.data(), err, sizeof err), 0) << err;
    DataBlock block{};
    ASSERT_EQ(create_instance_entry(handle, "ASE1", "pubs2", 0, 4096, &block, 0, 3, err,
                                    sizeof err),
              0)
        << err;
    ASSERT_EQ(deinit_bsa(handle, BSAVote_COMMIT, err, sizeof err), 0) << err;
    const std::vector<ObjectDescriptor> found = objects("/ASE1", "/pubs2", BSAObjectType_ANY);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].objectInfo, "full:3");

    ASSERT_EQ(init_bsa(&handle, &owner, env.data(), err, sizeof err), 0) << err;
    const std::string longer(1100, 'd');
    EXPECT_EQ(create_instance_entry(handle, "ASE1", longer.c_str(), 0, 0, &block, 0, 1, err,
                                    sizeof err),
              -1);
    EXPECT_NE(err[0], '\0');
}

// Appliance settings that cannot hold end the run before anything is
// dumped; a run that holds copies its configuration file into the debug log.
TEST_F(SybRun, DISABLED_ApplianceSettingsAreCheckedFirst)
{
    struct Row {
        const char *settings, *message;
    } rows[] = {
        {"QVR_DEVICE_INTERFACE = DATA_DOMAIN\n", "84873:"},
        {"QVR_DEDUP_BACKUP = TRUE\nQVR_DEVICE_INTERFACE = STOVANE\n", "84871:"},
        {"QVR_DEDUP_BACKUP = TRUE\nQVR_DIRECT_ACCESS = Yes\n", "84872:"},
        {"QVR_DIRECT_ACCESS = sometimes\n", "89654:"},
    };
    const std::string base = "QVR_SERVER = localhost\nQVR_CLIENT = localhost\nSYBASE = " + dir_ +
                             "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR "\n";
    for (const Row &r : rows) {
        std::ofstream(log_, std::ios::trunc);
        const std::string cfg = write("appliance.cfg", base + r.settings);
        const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1");
        EXPECT_EQ(o.status, 255) << r.settings << o.output;
        EXPECT_NE(o.output.find(r.message), std::string::npos) << r.settings << o.output;
        EXPECT_TRUE(ocs("sql dump").empty()) << r.settings << testutil::read_file(log_);
    }
    const std::string debug = dir_ + "/debug.log";
    const std::string cfg = write("appliance.cfg", base +
                                                       "QVR_DIRECT_ACCESS = No\n"
                                                       "QVR_DEBUG_LEVEL = 9\nQVR_DEBUG_FILE = " +
                                                       debug + "\nUSER_PSWD = kept-apart\n");
    const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string logged = testutil::read_file(debug);
    EXPECT_NE(logged.find("-- Configuration file: " + cfg), std::string::npos);
    EXPECT_NE(logged.find("QVR_DIRECT_ACCESS = No"), std::string::npos);
    EXPECT_EQ(logged.find("kept-apart"), std::string::npos);
}

// shrink_log needs ASE 15.7: an older server dumps without it, warned once.
TEST_F(SybRun, DISABLED_ShrinkLogWaitsForItsServerVersion)
{
    struct Row {
        const char *version;
        bool shrinks;
    } rows[] = {{"version Adaptive Server Enterprise/15.5/EBF/P\n", false},
                {"version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n", true}};
    for (const Row &r : rows) {
        std::ofstream(log_, std::ios::trunc);
        write("fixture", std::string(r.version) + "db pubs2 4 0 0 0 0\n");
        const Outcome o = run("-L -T Sybase -s localhost -c localhost -z " +
                              config("QVR_DUMP_DATA_OPT = shrink_log\n") + " SYBASE:/ASE1/pubs2");
        EXPECT_EQ(o.status, 0) << o.output;
        const std::vector<std::string> dumps = ocs("sql dump database pubs2");
        ASSERT_EQ(dumps.size(), 1u) << testutil::read_file(log_);
        EXPECT_EQ(dumps[0].find("shrink_log") != std::string::npos, r.shrinks) << dumps[0];
        EXPECT_EQ(count_of(o.output, "142210:"), r.shrinks ? 0u : 1u) << o.output;
        if (!r.shrinks) {
            EXPECT_NE(o.output.find("Sybase ASE server 'ASE1' must be at version '15.7' or later "
                                    "to support the shrink log feature. Currently, the Sybase "
                                    "server version is '15.5'."),
                      std::string::npos)
                << o.output;
            // And the job daemon has it as the job's warning.
            const std::string jobs = server_.read_file("jobd.log");
            EXPECT_NE(jobs.find("to support the shrink log feature"), std::string::npos) << jobs;
        }
    }
}

TEST(SybRunPrivate, FullBackup)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_Full*");
}
TEST(SybRunPrivate, ThreeStripesThroughTheArchiveLibrary)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_ThreeStripes*");
}
TEST(SybRunPrivate, EachLogDump)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_EachLogDump*");
}
TEST(SybRunPrivate, DatabaseEntry)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_ADatabaseEntry*");
}
TEST(SybRunPrivate, FlippedStoredByte)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_AFlippedStoredByte*");
}
TEST(SybRunPrivate, Promotion)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_Promotion*");
}
TEST(SybRunPrivate, ParentJob)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_ARefusedParentJob*");
}
TEST(SybRunPrivate, LocksExcludesAndInput)
{
    qvrsimd_test::expect_private_run_passes(
        "SybRun.DISABLED_ASecond*:SybRun.DISABLED_TheExclude*:SybRun.DISABLED_BadInput*:"
        "SybRun.DISABLED_AReadOnly*");
}
TEST(SybRunPrivate, ConcurrentAndCumulative)
{
    qvrsimd_test::expect_private_run_passes(
        "SybRun.DISABLED_AnIncremental*:SybRun.DISABLED_Cumulative*");
}
TEST(SybRunPrivate, ConfigurationResource)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_TheConfigurationResource*");
}
TEST(SybRunPrivate, OpenClientLibraries)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_OpenClient*");
}
TEST(SybRunPrivate, Cancel)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_Sigterm*");
}
TEST(SybRunPrivate, QvrParallelism)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_TheQvrParallelism*");
}
TEST(SybRunPrivate, ApplianceSettingsAndShrinkLog)
{
    qvrsimd_test::expect_private_run_passes(
        "SybRun.DISABLED_ApplianceSettings*:SybRun.DISABLED_ShrinkLog*");
}
TEST(SybRunPrivate, ServerCheck)
{
    qvrsimd_test::expect_private_run_passes("SybRun.DISABLED_TheServerIsTried*");
}

}  // namespace
