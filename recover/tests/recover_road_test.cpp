// krixrecover against the stand-in server and the stand-in DB2: a DB2
// backup made by krixsave through the vendor library is restored by
// krixrecover from a "QVR recover" resource (restore with the container
// redefinition DB2 asks for, then the rollforward to the end of the logs),
// the image comes back byte for byte (sha256sum judges) and the job of
// type 3 ends with the outcome. Bad command lines and resources fail
// before anything is restored. Runs inside a private network namespace,
// where the stand-in owns the port mapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "testutil/child_proc.h"
#include "testutil/in_child.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/restore_faults.h"
#include "testutil/secret_scan.h"
#include "testutil/testfiles.h"

namespace {

// One system root for the program: the portability layer reads it once.
class SysrootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("krixrecoverroot.");
        setenv("KRIX_SYSROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KRIX_SYSROOT");
        testutil::remove_tree(root_);
    }

private:
    std::string root_;
};
const ::testing::Environment *const sysroot_environment = ::testing::AddGlobalTestEnvironment(
    new SysrootEnvironment);

constexpr const char *kPassword = "Db2-Pw-Never-Shown";

struct Outcome {
    int status = -1;
    std::string output;
};

class RecoverRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside RecoverRoadPrivate only";
        dir_ = testutil::make_temp_dir("recoverroad.");
        for (const std::string &d : {std::string(find_qvrapps_logsdir().shown()),
                                     std::string(find_qvrapps_tmpdir().shown())}) {
            const std::string path = d;
            for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
                mkdir(path.substr(0, at).c_str(), 0755);
            mkdir(path.c_str(), 01777);
        }
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("jobd.conf", "parent 4242\n"));
        // The client agent's own resource, which every client host holds,
        // and the client, whose name the lockbox's entries carry.
        reslist *list = nullptr;
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        for (attr *a : {resdbt::attrs_of("QVRLA", {{"name", "localhost"},
                                                   {"Multi-subnet state", "Disabled"}}),
                        resdbt::attrs_of("QVR client", {{"name", host}}),
                        resdbt::attrs_of("QVR client", {{"name", "srcclient"}})}) {
            resource res{a, {}};
            reslist_add(&list, &res);
        }
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        ASSERT_TRUE(start());
        home_ = dir_ + "/home";
        for (const std::string &d : {home_, home_ + "/sqllib", home_ + "/sqllib/lib"})
            mkdir(d.c_str(), 0755);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (home_ + "/sqllib/lib/libdb2.so").c_str()), 0);
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    bool start()
    {
        const bool ok = server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
        EXPECT_TRUE(ok) << server_.error();
        return ok;
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    Outcome run(const std::string &program, const std::string &args, const std::string &env)
    {
        const std::string out = testproc::command_output("cd '" + dir_ + "' && env " + env + " " +
                                                         program + " " + args +
                                                         " >run.out 2>&1; echo $?");
        Outcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/run.out");
        return o;
    }
    std::vector<std::string> job_lines(const std::string &type)
    {
        std::vector<std::string> out;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(type + "\t", 0) == 0)
                out.push_back(line);
        return out;
    }
    // A 3 MiB image backed up by krixsave in two sessions.
    void back_up()
    {
        std::string bytes(3u << 20, '\0');
        uint32_t x = 2463534242u;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        image_ = dir_ + "/image.in";
        std::ofstream(image_, std::ios::binary) << bytes;
        const std::string answers =
            write("backup.answers",
                  "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\ndb2Backup 0\n"
                  "db2Backup.timestamp 20240131120000\ndb2Backup.image " +
                      image_ + "\ndb2Backup.engine " FAKEDB2ENGINE "\n");
        const std::string cfg = write("db2.cfg",
                                      "INSTHOME = " + home_ +
                                          "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                          "USER_PSWD = pw\nDB2_SESSIONS = 2\n"
                                          "DB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO "\n");
        const Outcome o =
            run(KRIXSAVE,
                "-L -T DB2 -s localhost -c localhost -g G -z " + cfg + " DB2:/SAMPLE/NODE0000",
                "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir_ + "/backup.calls");
        ASSERT_EQ(o.status, 0) << o.output;
    }
    // The "QVR recover" resource `name` made at the running server, and the
    // instance user's password in its lockbox.
    void serve(const std::string &ai, const std::string &name = "R",
               const char *type = "QVR recover")
    {
        // In a child of its own: the client library's connections and
        // bindings stay out of this process, whose servers come and go.
        const std::string said = in_child([&]() -> std::string {
            krix_auth_as_module();
            resdb *db = nullptr;
            errinfo *err = qvr_resdb_net("localhost", &db);
            if (err)
                return "resdb: " + resdbt::text_of(err);
            resource res{resdbt::attrs_of(type, {{"name", name.c_str()},
                                                 {"application information", ai.c_str()}}),
                         {}};
            err = db->ops->create(db, &res);
            attrlist_free(res.attrs);
            db->ops->close(db);
            if (err)
                return "create: " + resdbt::text_of(err);
            // Stored for this host only, not for the client of the backups
            // (-c localhost): the instance's password is this host's.
            char host[256] = "";
            qj_getlocalhost(host, sizeof host);
            if ((err = qvr_store_secret("localhost", host,
                                        ("KXDB2:db2inst1:SAMPLE:" + user_).c_str(), kPassword)))
                return "lockbox: " + resdbt::text_of(err);
            return "";
        });
        ASSERT_EQ(said, "");
    }
    std::string application_information(const std::string &timestamp = "20240131120000")
    {
        return "INSTHOME: \"" + home_ + "\"; DB2_NODE_NAME: db2inst1; DB2_USER: " + user_ +
               "; DB2_ALIAS: SAMPLE; "
               "DB2_TARGET_ALIAS: SAMPLE; DB2_SESSIONS: 2; QVR_DIRECT_ACCESS: No; "
               "DB2_BACKUP_TIMESTAMP: " +
               timestamp +
               "; DB2_VENDOR_LIB_PATH: \"" KRIXDB2CORE_SO
               "\"; DB2_ACTION: DB2RESTORE_RESTORE, DB2ROLLFORWARD_RFWD_STOP; "
               "DB2_ROLLFORWARD_STOP_TIME: NOW; DB2_TARGET_CONTAINER_PATH: "
               "\"USERSPACE1|PATH|" +
               dir_ + "/c1\", \"USERSPACE1|FILE|" + dir_ + "/c2\";";
    }
    Outcome recover(const std::string &args, const std::string &answers_text)
    {
        const std::string answers = write("restore.answers", answers_text);
        calls_ = dir_ + "/restore.calls";
        unlink(calls_.c_str());
        return run(KRIXRECOVER, args,
                   "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + calls_ +
                       " KRIX_RECOVER_SIGNAL_POLL_MS=50");
    }
    std::string restore_answers(const std::string &image_out)
    {
        return "sqleatin_api 0\nsqledtin_api 0\nsqleisig_api 0\ndb2Restore 0\n"
               "db2Restore.redefine 1\ndb2Restore.engine " FAKEDB2ENGINE "\ndb2Restore.image " +
               image_out +
               "\nsqlbmtsq 0\nsqlbmtsq.spaces 0:SYSCATSPACE,2:USERSPACE1:0x2000000\n"
               "sqlbtcq 0\nsqlbtcq.containers 2:0:/old/c1,2:0:/old/c2\nsqlbstsc 0\n"
               "sqlefmem_api 0\ndb2Rollforward 0\n";
    }

    qvrsimd_test::Proc server_;
    std::string dir_, home_, image_, calls_;
    // The instance user: the one running the test, so that the recovery can
    // take its identity.
    std::string user_ = getpwuid(geteuid())->pw_name;
};

const char *kArgs = "-c localhost -s localhost -g R -T DB2";

TEST_F(RecoverRoad, DISABLED_ADb2BackupRestoresAndRollsForwardUnderItsJob)
{
    ASSERT_NO_FATAL_FAILURE(back_up());
    ASSERT_NO_FATAL_FAILURE(serve(application_information() + " QVR_DEBUG_LEVEL: 9;"));
    const std::string out = dir_ + "/image.out";
    const Outcome o = recover(kArgs, restore_answers(out));
    const std::string c = testutil::read_file(calls_);
    EXPECT_EQ(o.status, 0) << o.output << c;
    EXPECT_EQ(testproc::command_line("sha256sum < '" + out + "'"),
              testproc::command_line("sha256sum < '" + image_ + "'"));
    // The restore asked DB2 once, was asked for containers (1277), redefined
    // both of USERSPACE1 in order and continued; SYSCATSPACE needs none.
    EXPECT_NE(c.find("db2Restore SAMPLE SAMPLE action=0 sessions=2 type=O lib=" KRIXDB2CORE_SO
                     " timestamp=20240131120000 buffer=0 user=" +
                     user_ + " password"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("sqlbstsc 1 2 2 0:" + dir_ + "/c1,2:" + dir_ + "/c2\n"), std::string::npos)
        << c;
    EXPECT_NE(c.find("db2Restore SAMPLE SAMPLE action=1 "), std::string::npos) << c;
    EXPECT_NE(c.find("\nengine 0\n"), std::string::npos) << c;
    EXPECT_NE(c.find("db2Rollforward SAMPLE action=3 stop=9999-12-31-23.59.59.999999 user=" +
                     user_ + " password connect=0 flags=0 allnodes=1 nodeinfo=1"),
              std::string::npos)
        << c;
    EXPECT_NE(o.output.find("The recovery completed successfully."), std::string::npos) << o.output;
    // One job of type 3, ended succeeded with severity 10.
    const std::vector<std::string> ends = job_lines("90");
    ASSERT_FALSE(ends.empty()) << server_.read_file("jobd.log");
    EXPECT_NE(ends.back().find("completion status=succeeded"), std::string::npos) << ends.back();
    EXPECT_NE(ends.back().find("completion severity=10"), std::string::npos) << ends.back();
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    EXPECT_NE(ends.back().find("source host=localhost"), std::string::npos) << ends.back();
    EXPECT_NE(ends.back().find(std::string("destination host=") + host), std::string::npos)
        << ends.back();
    bool type3 = false;
    for (const std::string &l : job_lines("60"))
        type3 |= l.find("\ttype=3\t") != std::string::npos;
    EXPECT_TRUE(type3) << server_.read_file("jobd.log");
    // The debug run's log is named after the program.
    EXPECT_NE(testproc::command_line("ls '" + std::string(find_qvrapps_logsdir().shown()) +
                                     "' | grep -c '^krixrecover_DB2_'"),
              "0");
    // The password reached DB2 only: no log, output or leftover file has it,
    // and the kill file is gone.
    EXPECT_EQ(o.output.find(kPassword), std::string::npos);
    EXPECT_EQ(testutil::files_holding(dir_, kPassword), std::vector<std::string>{});
    EXPECT_EQ(testutil::files_holding(find_qvrapps_logsdir().shown(), kPassword),
              std::vector<std::string>{});
    EXPECT_EQ(testproc::command_line("ls '" + std::string(find_qvrapps_tmpdir().shown()) +
                                     "' | grep -c '\\.lck$'"),
              "0");
}

// DB2_ACTION's restore keywords reach DB2 as the first call's caller action
// (DB2RESTORE_NOINTERRUPT is 3); only the continuation asks with 1.
TEST_F(RecoverRoad, DISABLED_TheRestoreKeywordsAreTheFirstCallsAction)
{
    ASSERT_NO_FATAL_FAILURE(back_up());
    std::string ai = application_information();
    const std::string actions = "DB2_ACTION: DB2RESTORE_RESTORE, DB2ROLLFORWARD_RFWD_STOP;";
    ASSERT_NE(ai.find(actions), std::string::npos);
    ai.replace(ai.find(actions), actions.size(), "DB2_ACTION: DB2RESTORE_NOINTERRUPT;");
    ASSERT_NO_FATAL_FAILURE(serve(ai));
    const Outcome o = recover(kArgs, restore_answers(dir_ + "/image.out"));
    const std::string c = testutil::read_file(calls_);
    EXPECT_NE(c.find("db2Restore SAMPLE SAMPLE action=3 "), std::string::npos) << o.output << c;
    EXPECT_EQ(c.find("db2Rollforward"), std::string::npos) << c;
}

// A directed recovery: the backups are another client's (srcclient, whose
// lockbox holds nothing), the instance and its password this host's, so the
// attachment is made with the password stored for this host.
TEST_F(RecoverRoad, DISABLED_TheInstancePasswordIsThisHostsNotTheBackupClients)
{
    ASSERT_NO_FATAL_FAILURE(serve(application_information()));
    const Outcome o = recover("-c srcclient -s localhost -g R -T DB2",
                              restore_answers(dir_ + "/image.out"));
    const std::string c = testutil::read_file(calls_);
    EXPECT_NE(c.find("sqleatin_api db2inst1 " + user_ + " password\n"), std::string::npos)
        << o.output << c;
}

// DB2 ends the continued restore with SQLCODE 2563 (some table spaces not
// restored): the restore is not asked again, the warning is logged with
// DB2's text, the rollforward still runs, and the run says it completed
// with a warning, its job succeeded with severity 30, never plain success.
TEST_F(RecoverRoad, DISABLED_ARestoreLeavingTableSpacesOutEndsWithAWarning)
{
    ASSERT_NO_FATAL_FAILURE(back_up());
    ASSERT_NO_FATAL_FAILURE(serve(application_information()));
    const std::string out = dir_ + "/image.out";
    const Outcome o = recover(kArgs, restore_answers(out) + "db2Restore.after 2563\n");
    const std::string c = testutil::read_file(calls_);
    EXPECT_EQ(o.status, 0) << o.output << c;
    size_t restores = 0;
    for (size_t at = c.find("db2Restore SAMPLE"); at != std::string::npos;
         at = c.find("db2Restore SAMPLE", at + 1))
        ++restores;
    EXPECT_EQ(restores, 2u) << c;
    EXPECT_NE(c.find("db2Restore SAMPLE SAMPLE action=1 "), std::string::npos) << c;
    EXPECT_NE(c.find("db2Rollforward SAMPLE action=3 "), std::string::npos) << c;
    EXPECT_NE(o.output.find("The recovery completed with a warning."), std::string::npos)
        << o.output;
    EXPECT_EQ(o.output.find("The recovery completed successfully."), std::string::npos) << o.output;
    const std::vector<std::string> ends = job_lines("90");
    ASSERT_FALSE(ends.empty()) << server_.read_file("jobd.log");
    EXPECT_NE(ends.back().find("completion status=succeeded"), std::string::npos) << ends.back();
    EXPECT_NE(ends.back().find("completion severity=30"), std::string::npos) << ends.back();
    // DB2's warning, in the run's output and as a warning of the job.
    EXPECT_NE(o.output.find("---DB2 warning - start---\nSQL2563 "), std::string::npos) << o.output;
    bool reported = false;
    for (const std::string &l : job_lines("215"))
        reported |= l.find("sev=30") != std::string::npos &&
                    l.find("text=SQL2563 ") != std::string::npos;
    EXPECT_TRUE(reported) << server_.read_file("jobd.log");
}

// A restore DB2 cannot carry out (no image of that time: both sessions
// fail) exits failing, skips the rollforward, and the job says failed. A
// first request DB2 refuses outright is not continued: DB2 is asked once.
// A resource without a vendor library gives DB2 the installed one.
TEST_F(RecoverRoad, DISABLED_AFailedRestoreFailsTheRunAndTheJob)
{
    ASSERT_NO_FATAL_FAILURE(back_up());
    const std::string ai = application_information("20230101000000");
    ASSERT_NO_FATAL_FAILURE(serve(ai));
    const std::string lib = "DB2_VENDOR_LIB_PATH: \"" KRIXDB2CORE_SO "\"; ";
    ASSERT_NE(ai.find(lib), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(serve(std::string(ai).erase(ai.find(lib), lib.size()), "NOLIB"));
    const std::string refused = "sqleatin_api 0\nsqledtin_api 0\nsqleisig_api 0\ndb2Restore 0\n"
                                "db2Restore.sqlcode -2036\ndb2Restore.sqlstate 58030\n";
    const struct {
        const char *name, *resource;
        std::string answers, call, said;
        size_t restores;
    } rows[] = {
        {"sessions fail", "R", restore_answers(dir_ + "/image.out"), "\nengine 1\n",
         "Unable to continue restore from SAMPLE to SAMPLE database", 2},
        {"first request refused", "R", refused, "db2Restore SAMPLE SAMPLE action=0 ",
         "Unable to restore from SAMPLE to SAMPLE database", 1},
        {"no vendor library", "NOLIB", refused,
         "db2Restore SAMPLE SAMPLE action=0 sessions=2 type=O lib=/usr/lib/libkrixdb2.so ",
         "Unable to restore from SAMPLE to SAMPLE database", 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const size_t jobs = job_lines("90").size();
        const Outcome o = recover(std::string("-c localhost -s localhost -T DB2 -g ") +
                                      row.resource,
                                  row.answers);
        const std::string c = testutil::read_file(calls_);
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_NE(c.find(row.call), std::string::npos) << c;
        size_t restores = 0;
        for (size_t at = c.find("db2Restore SAMPLE"); at != std::string::npos;
             at = c.find("db2Restore SAMPLE", at + 1))
            ++restores;
        EXPECT_EQ(restores, row.restores) << c;
        EXPECT_EQ(c.find("db2Rollforward"), std::string::npos) << c;
        EXPECT_NE(o.output.find(row.said), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("The recovery did not succeed."), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("The recovery command '"), std::string::npos) << o.output;
        const std::vector<std::string> ends = job_lines("90");
        ASSERT_GT(ends.size(), jobs) << server_.read_file("jobd.log");
        EXPECT_NE(ends.back().find("completion status=failed"), std::string::npos) << ends.back();
        EXPECT_NE(ends.back().find("completion severity=50"), std::string::npos) << ends.back();
    }
}

// A restore over a live image: whole, DB2 gets it back and rolls forward; a
// flipped stored byte, the server killed 1 MiB into the read or an image on
// a disk that fills fail the run with its last line saying so, skip the
// rollforward, fail the job and leave the image (which DB2 writes whole or
// not at all) as it was.
TEST_F(RecoverRoad, DISABLED_AFailedRestoreLeavesTheImageAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(back_up());
    // Deadlines of 5 s: the server gone is not waited for in 30 s retries.
    ASSERT_NO_FATAL_FAILURE(
        serve(application_information() + " QVR_MMD_SEND_TIMEOUT: 5; QVR_MMD_RECV_TIMEOUT: 5;"));
    const testutil::SmallDisk small(dir_ + "/small", 2u << 20);
    ASSERT_TRUE(small.mounted());
    server_.stop();
    const std::string bytes = testutil::read_file(image_);
    std::string holder;
    size_t at = std::string::npos;
    for (const std::string &stream : server_.stored_streams())
        if ((at = server_.read_file(stream).find(bytes.substr(700000, 64))) != std::string::npos) {
            holder = stream;
            break;
        }
    ASSERT_FALSE(holder.empty());
    const std::string live = "the live image";
    const struct {
        const char *name, *rule;
        bool flip;
        std::string image;
        bool restored;
    } rows[] = {
        {"damaged copy", "", true, dir_ + "/image.out", false},
        {"server killed", "dieat 1048576\n", false, dir_ + "/image.out", false},
        {"disk full", "", false, dir_ + "/small/image.out", false},
        {"intact", "", false, dir_ + "/image.out", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", row.rule));
        if (row.flip) {
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 9, 0x02));
        }
        ASSERT_TRUE(start());
        std::ofstream(row.image, std::ios::binary) << live;
        const Outcome o = recover(kArgs, restore_answers(row.image));
        if (row.flip) {
            server_.stop();
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 9, 0x02));
            ASSERT_TRUE(start());
        }
        const std::string c = testutil::read_file(calls_);
        const std::vector<std::string> ends = job_lines("90");
        ASSERT_FALSE(ends.empty()) << server_.read_file("jobd.log");
        if (row.restored) {
            EXPECT_EQ(o.status, 0) << o.output << c;
            EXPECT_TRUE(testutil::read_file(row.image) == bytes);
            EXPECT_EQ(testutil::last_line(o.output), "The recovery completed successfully.");
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.output << c;
        const std::string last = testutil::last_line(o.output);
        EXPECT_EQ(last.rfind("The recovery command '", 0), 0u) << o.output;
        EXPECT_TRUE(last.size() > 9 && last.compare(last.size() - 9, 9, "' failed.") == 0)
            << o.output;
        EXPECT_NE(o.output.find("The recovery did not succeed."), std::string::npos) << o.output;
        EXPECT_EQ(c.find("db2Rollforward"), std::string::npos) << c;
        EXPECT_NE(ends.back().find("completion status=failed"), std::string::npos) << ends.back();
        EXPECT_EQ(testutil::read_file(row.image), live);
    }
}

// Bad input fails with its message and exit 1, nothing restored.
TEST_F(RecoverRoad, DISABLED_BadInputFailsBeforeAnythingIsRestored)
{
    ASSERT_NO_FATAL_FAILURE(serve(application_information()));
    ASSERT_NO_FATAL_FAILURE(serve("DB2_NODE_NAME: ; unparsable \"", "BADTEXT"));
    ASSERT_NO_FATAL_FAILURE(serve("DB2_NODE_NAME: db2inst1; DB2_TARGET_ALIAS: SAMPLE; "
                                  "DB2_ACTION: DB2RESTORE_RESTORE;",
                                  "NOUSER"));
    // A resource of another type by that name is not the recovery's.
    ASSERT_NO_FATAL_FAILURE(serve(application_information(), "OTHER", "QVR client"));
    const std::string base = "-c localhost -s localhost -T DB2 -g ";
    struct Row {
        std::string args, expect;
        bool job;
    } rows[] = {
        {"-c localhost -s localhost -T DB2", "The resource name of 'QVR recover' was not provided.",
         false},
        {"-c localhost -s localhost -g R -T Bogus", "The application type specified is unknown: 0.",
         false},
        {base + "BADTEXT", "Unable to parse the 'application information' attribute.", false},
        {base + "NOUSER", "The DB2_USER parameter setting is invalid.", true},
        {base + "R -A '#DB2_SESSIONS=2'", "Could not process the parameter setting 'QVR_RUV_OPTS'.",
         true},
        {base + "NONE", "Unable to query the 'QVR recover' resource with the name 'NONE'.", false},
        {base + "OTHER", "Unable to query the 'QVR recover' resource with the name 'OTHER'.",
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        const size_t jobs = job_lines("60").size();
        const Outcome o = recover(r.args, restore_answers(dir_ + "/none.out"));
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_NE(o.output.find(r.expect), std::string::npos) << o.output;
        EXPECT_EQ(testutil::read_file(calls_).find("db2Restore"), std::string::npos);
        EXPECT_EQ(job_lines("60").size() > jobs, r.job) << server_.read_file("jobd.log");
    }
}

// Without a job daemon's parent the recovery still runs and ends with a
// warning and exit 0.
TEST_F(RecoverRoad, DISABLED_NoParentJobIsAWarningNotAFailure)
{
    ASSERT_NO_FATAL_FAILURE(back_up());
    ASSERT_NO_FATAL_FAILURE(serve(application_information()));
    ASSERT_TRUE(server_.write_file("jobd.conf", "silent 200\n"));
    setenv("KRIX_RECOVER_JOB_WAIT_S", "1", 1);
    const Outcome o = recover(kArgs, restore_answers(dir_ + "/image.out"));
    unsetenv("KRIX_RECOVER_JOB_WAIT_S");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("The recovery completed with a warning."), std::string::npos)
        << o.output;
}

// SIGTERM while DB2 reads the image (the server frozen mid-stream, so the
// signal surely comes during the restore): the kill file makes the vendor
// library's next read answer DB2's I/O error, the restore is cancelled, the
// rollforward skipped, the run fails and no kill file is left.
TEST_F(RecoverRoad, DISABLED_ASignalDuringTheRestoreCancelsIt)
{
    ASSERT_NO_FATAL_FAILURE(back_up());
    ASSERT_NO_FATAL_FAILURE(serve(application_information()));
    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", "freezeat 1048576\n"));
    ASSERT_TRUE(start());
    const std::string answers = write("restore.answers", restore_answers(dir_ + "/image.out"));
    calls_ = dir_ + "/restore.calls";
    const std::string out = dir_ + "/run.out";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("FAKEDB2_ANSWERS", answers.c_str(), 1);
        setenv("FAKEDB2_CALLS", calls_.c_str(), 1);
        setenv("KRIX_RECOVER_SIGNAL_POLL_MS", "50", 1);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(KRIXRECOVER, KRIXRECOVER, "-c", "localhost", "-s", "localhost", "-g", "R", "-T",
              "DB2", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    bool frozen = false;
    for (int i = 0; i < 6000 && !frozen; ++i) {
        frozen = server_.read_file("mmd.log").find("freeze ") != std::string::npos;
        if (!frozen)
            usleep(10000);
    }
    EXPECT_TRUE(frozen) << testutil::read_file(out);
    kill(pid, SIGTERM);
    usleep(200000);
    server_.thaw();
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string said = testutil::read_file(out), c = testutil::read_file(calls_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << said;
    EXPECT_NE(said.find("Received a cancel request. The restore operation has been canceled."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("The rollforward operation will be skipped."), std::string::npos) << said;
    EXPECT_NE(c.find(" 25\n"), std::string::npos) << c;
    EXPECT_EQ(c.find("db2Rollforward"), std::string::npos) << c;
    EXPECT_EQ(testproc::command_line("ls -a '" + std::string(find_qvrapps_tmpdir().shown()) +
                                     "' | grep -c '\\.lck$'"),
              "0");
    const std::vector<std::string> ends = job_lines("90");
    ASSERT_FALSE(ends.empty());
    EXPECT_NE(ends.back().find("completion status=failed"), std::string::npos) << ends.back();
}

// The restore takes the instance user's identity; the rollforward runs under
// the one the program started with.
TEST_F(RecoverRoad, DISABLED_TheRollforwardRunsUnderTheStartingIdentity)
{
    if (geteuid() != 0 || !getpwnam("nobody"))
        GTEST_SKIP() << "needs root and the user nobody";
    user_ = "nobody";
    std::string ai = application_information();
    const std::string both = "DB2_ACTION: DB2RESTORE_RESTORE, DB2ROLLFORWARD_RFWD_STOP;";
    ASSERT_NE(ai.find(both), std::string::npos);
    ai.replace(ai.find(both), both.size(), "DB2_ACTION: DB2ROLLFORWARD_RFWD_STOP;");
    ASSERT_NO_FATAL_FAILURE(serve(ai));
    const Outcome o = recover(kArgs, restore_answers(dir_ + "/image.out"));
    const std::string c = testutil::read_file(calls_);
    EXPECT_EQ(o.status, 0) << o.output << c;
    EXPECT_EQ(c.find("db2Restore"), std::string::npos) << c;
    EXPECT_NE(c.find("db2Rollforward SAMPLE action=3 stop=9999-12-31-23.59.59.999999 user=nobody "
                     "password connect=0 flags=0 allnodes=1 nodeinfo=1 euid=0\n"),
              std::string::npos)
        << c;
}

// A Lotus recovery that asks for the missing DAOS files: krixrecover, copied
// beside a stand-in krixnotesrestore (it takes the one beside its own file),
// restores one database, and the stand-in daosmgr of the Domino directory
// finds nothing missing. Its output reaches the debug log line by line, the
// value of a secret-named setting masked and every other line as it was.
TEST_F(RecoverRoad, DISABLED_DaosmgrOutputIsLoggedWithSecretsMasked)
{
    const std::string bin = dir_ + "/bin", domino = dir_ + "/domino", data = dir_ + "/notesdata";
    for (const std::string &d : {bin, domino, data})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    ASSERT_EQ(std::system(("cp '" KRIXRECOVER "' '" + bin + "/krixrecover'").c_str()), 0);
    const auto script = [](const std::string &path, const std::string &text) {
        std::ofstream(path) << "#!/bin/sh\n" << text;
        chmod(path.c_str(), 0755);
    };
    script(bin + "/krixnotesrestore", "echo '" + data + "/mail/a.nsf' >\"$6\"\n");
    constexpr const char *kIdPassword = "Id-Pw-Never-Shown";
    script(domino + "/daosmgr", std::string("echo 'DAOSMGR: ListNLO completed - 0'\n"
                                            "echo 'ID_PASSWORD=") +
                                    kIdPassword + "'\necho 'SERVER=domino1'\n");
    ASSERT_NO_FATAL_FAILURE(
        serve("QVR_NOTES_INI_PATH: \"" + data + "/notes.ini\"; Notes_ExecDirectory: \"" + domino +
                  "\"; LOTUS_USER: " + user_ + "; RESTORE_MISSING_DAOS: Yes; QVR_DEBUG_LEVEL: 9;",
              "LOTUS"));
    const Outcome o = run(bin + "/krixrecover", "-c localhost -s localhost -g LOTUS -T Lotus",
                          "KRIX_RECOVER_CHILD_POLL_MS=20 KRIX_RECOVER_DAOS_PAUSE_MS=1 "
                          "KRIX_RECOVER_DAOSMGR_SILENT_POLLS=6000");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string logs = find_qvrapps_logsdir().shown();
    const std::string log = testproc::command_output("cat '" + logs + "'/krixrecover_Lotus_*");
    EXPECT_NE(log.find("ID_PASSWORD=******"), std::string::npos) << log;
    EXPECT_NE(log.find("SERVER=domino1"), std::string::npos) << log;
    EXPECT_NE(log.find("DAOSMGR: ListNLO completed - 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("completed - 0="), std::string::npos) << log;
    EXPECT_EQ(o.output.find(kIdPassword), std::string::npos) << o.output;
    EXPECT_EQ(testutil::files_holding(logs, kIdPassword), std::vector<std::string>{});
}

TEST(RecoverRoadPrivate, Recoveries)
{
    qvrsimd_test::expect_private_run_passes(
        "RecoverRoad.DISABLED_*:-RecoverRoad.DISABLED_AFailedRestoreLeaves*");
}
// Apart, so that it runs beside the others.
TEST(RecoverRoadPrivate, FailedRestore)
{
    qvrsimd_test::expect_private_run_passes("RecoverRoad.DISABLED_AFailedRestoreLeaves*");
}

}  // namespace
