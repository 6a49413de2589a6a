// krixdb2sync: the values a prune script may carry and how they are quoted,
// DB2's success line wherever the reads cut it (also after the last read
// before the script's reap), the resource file's checks
// (no server asked), and the road: a DB2 snapshot backup through the shim
// into the stand-in server, then krixdb2sync run as the server's check
// program runs it, with the stand-in "db2" command run as the instance user
// (a passwd of the test's own through nss_wrapper), the history pruned and
// the metadata save set gone, or kept with the failure named.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db2/acs/acs_entry.h"
#include "db2/tools/db2sync_history.h"
#include "db2/tools/db2sync_run.h"
#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "module/parm/kxwu_serialize.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/plants.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

// The binary is linked with the reap of a child wrapped: no stand-in script
// can put its last words between the watcher's last read of its pipe and the
// reap. Armed with the file a script makes once its trap is set, the first
// reap that would not wait signals the script, whose trap speaks and exits,
// and waits for its end.
namespace {
std::string speak_at_reap;
}
pid_t real_waitchild(pid_t pid, int *status, int options) __asm__("__real__Z9waitchildiPii");
pid_t wrapped_waitchild(pid_t pid, int *status, int options) __asm__("__wrap__Z9waitchildiPii");
pid_t wrapped_waitchild(pid_t pid, int *status, int options)
{
    if ((options & WNOHANG) && !speak_at_reap.empty() && access(speak_at_reap.c_str(), F_OK) == 0) {
        speak_at_reap.clear();
        kill(pid, SIGUSR1);
        return real_waitchild(pid, status, options & ~WNOHANG);
    }
    return real_waitchild(pid, status, options);
}

namespace {

constexpr const char *kSyncNssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
constexpr const char *kSyncTimestamp = "20261228203000";

TEST(Db2SyncValues, OnlyCheckedValuesReachTheScript)
{
    struct Row {
        const char *text;
        bool timestamp, dbname, path;
    } rows[] = {
        {"20261228203000", true, false, false},    {"2026122820300", false, false, false},
        {"2026122820300x", false, false, false},   {"SAMPLE", false, true, false},
        {"S@M#P$_1", false, true, false},          {"SAMPLE;rm", false, false, false},
        {"TOOLONGDB", false, false, false},        {"/home/db2inst1", false, false, true},
        {"home/db2inst1", false, false, false},    {"/home/db2\ninst1", false, false, false},
        {"/home/db2\rinst1", false, false, false}, {"", false, false, false},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(db2sync_valid_timestamp(r.text), r.timestamp) << r.text;
        EXPECT_EQ(db2sync_valid_dbname(r.text), r.dbname) << r.text;
        EXPECT_EQ(db2sync_valid_path(r.text), r.path) << r.text;
    }
    // The shell itself reads the quoted text back unchanged.
    for (const std::string text : {"/opt/it's here", "/a b/$(id)`x`\\"}) {
        const std::string out = testproc::command_line("printf %s " + db2sync_shell_quote(text));
        EXPECT_EQ(out, text);
    }
}

TEST(Db2SyncValues, TheSuccessLineIsSoughtInAllOutput)
{
    struct Row {
        const char *output;
        bool succeeded;
    } rows[] = {
        {"DB20000I  The PRUNE command completed successfully.\n", true},
        {"\n   Database Connection Information\n\n  DB20000I  The PRUNE command completed "
         "successfully.",
         true},
        {"SQL1024N  A database connection does not exist.  SQLSTATE=08003\n", false},
        {"x DB20000I  The PRUNE command completed successfully.\n", false},
        {"DB20000I  The PRUNE command completed\n", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(db2sync_prune_succeeded(r.output), r.succeeded) << r.output;
}

TEST(Db2SyncValues, TheScriptQuotesWhatItWasGivenAndRefusesTheRest)
{
    attr *cfg = nullptr;
    attrlist_set(&cfg, "DB2BINPATH", "/opt/it's/sqllib/bin/db2");
    DB2History *h = DB2History::getInstance();
    h->setCfgAttrList(cfg);
    db2sync_entry e;
    e.timestamp = kSyncTimestamp;
    e.dbname = "SAMPLE";
    e.user = "krix-no-such-user";
    // No such user: the home is the DB2 command's part before /sqllib/.
    EXPECT_EQ(h->scriptText(e), "cd '/opt/it'\\''s';\ncd sqllib;\n. ./db2profile;\n"
                                "'/opt/it'\\''s/sqllib/bin/db2' connect to 'SAMPLE';\n"
                                "'/opt/it'\\''s/sqllib/bin/db2' prune history 20261228203000;\n");
    attrlist_set(&cfg, "DB2BINPATH", "/opt/db2/bin/db2");
    h->setCfgAttrList(cfg);
    EXPECT_EQ(h->scriptText(e), "'/opt/db2/bin/db2' connect to 'SAMPLE';\n"
                                "'/opt/db2/bin/db2' prune history 20261228203000;\n");
    for (const auto &[db, ts] : std::vector<std::pair<std::string, std::string>>{
             {"SAMPLE;id", kSyncTimestamp}, {"SAMPLE", "1 ; id"}, {"", kSyncTimestamp}}) {
        e.dbname = db;
        e.timestamp = ts;
        EXPECT_EQ(h->scriptText(e), "") << db << " " << ts;
        ASSERT_NE(h->getErrorInfo(), nullptr);
        EXPECT_NE(std::strstr(h->getErrorInfo()->text, "Invalid value specified"), nullptr);
    }
    delete h;
    attrlist_free(cfg);
}

// A timestamp that is not one names no script file: its entry fails with
// the name refused, before any script is written or any save set removed,
// and says so; the next entry is still tried.
TEST(Db2SyncValues, AScriptNameThatIsNoTimestampIsRefused)
{
    const std::string dir = testutil::make_temp_dir("db2syncscript");
    setenv("KRIX_SYSROOT", dir.c_str(), 1);
    const std::string scripts = std::string(find_qvrapps_tmpdir().shown()) + "/.kxdb2pc";
    ASSERT_EQ(scripts.rfind(dir, 0), 0u) << scripts;
    attr *cfg = nullptr;
    attrlist_set(&cfg, "DB2BINPATH", "/opt/db2/bin/db2");
    DB2History *h = DB2History::getInstance();
    h->setCfgAttrList(cfg);
    std::vector<db2sync_entry> entries(2);
    entries[0].timestamp = "../../x";
    entries[1].timestamp = "2026";
    for (db2sync_entry &e : entries) {
        e.dbname = "SAMPLE";
        e.user = "krix-no-such-user";
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(h->prepareAndExecuteScripts(entries, {}), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(h->getErrorInfo(), nullptr);
    EXPECT_EQ(static_cast<int>(h->getErrorInfo()->structext.id), 134023);
    EXPECT_STREQ(h->getErrorInfo()->text,
                 ("Script file name '" + scripts + "/2026' is invalid.\n").c_str());
    EXPECT_NE(out.find("Unable to delete the '../../x' catalog."), std::string::npos) << out;
    EXPECT_NE(out.find("Unable to delete the '2026' catalog."), std::string::npos) << out;
    EXPECT_EQ(testutil::run_output("ls -A '" + scripts + "'"), "");
    EXPECT_EQ(testutil::run_output("find '" + dir + "' -name x"), "");
    delete h;
    attrlist_free(cfg);
    unsetenv("KRIX_SYSROOT");
    testutil::remove_tree(dir);
}

// A database name that DB2 allows reaches the stand-in db2 as the one word
// it is, whatever the shell would make of it ("#" a comment, "$" an
// expansion); one DB2 does not allow leaves no script. The script is run
// by /bin/sh as runScript runs it.
TEST(Db2SyncValues, TheDatabaseNameReachesDb2AsOneWord)
{
    const std::string dir = testutil::make_temp_dir("db2syncname");
    const std::string clp_log = dir + "/clp.log";
    ASSERT_EQ(system(("mkdir -p '" + dir + "/sqllib/bin' '" + dir + "/scripts' && cp '" +
                      FAKEDB2CLP + "' '" + dir + "/sqllib/bin/db2'")
                         .c_str()),
              0);
    std::ofstream(dir + "/sqllib/db2profile")
        << "export FAKEDB2_CLP_PRUNE=oneline\nexport FAKEDB2_CLP_LOG='" << clp_log << "'\n";
    attr *cfg = nullptr;
    attrlist_set(&cfg, "DB2BINPATH", (dir + "/sqllib/bin/db2").c_str());
    DB2History *h = DB2History::getInstance();
    h->setCfgAttrList(cfg);
    const int scripts = open((dir + "/scripts").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(scripts, 0);
    const struct {
        const char *dbname;
        bool taken;
    } rows[] = {
        {"#SAMPLE", true}, {"A$HOME", true},    {"DB$$", true},     {"@X_1", true},
        {"SAMPLE", true},  {"Zz_09", true},     {"zAa9", true},     {"X;rm", false},
        {"O'X", false},    {"1SAMPLE", false},  {"_SAMPLE", false}, {"S`id`", false},
        {"A B", false},    {"SAMPLE\n", false}, {"A-B", false},     {"DB2:X", false},
    };
    const std::string uid = std::to_string(getuid());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.dbname);
        db2sync_entry e;
        e.timestamp = kSyncTimestamp;
        e.dbname = row.dbname;
        e.user = "krix-no-such-user";
        std::ofstream(clp_log, std::ios::trunc).flush();
        unlinkat(scripts, kSyncTimestamp, 0);
        const int made = h->createScript(scripts, kSyncTimestamp, e);
        if (!row.taken) {
            EXPECT_EQ(made, -1);
            ASSERT_NE(h->getErrorInfo(), nullptr);
            EXPECT_NE(std::strstr(h->getErrorInfo()->text, "the database name"), nullptr)
                << h->getErrorInfo()->text;
            EXPECT_NE(faccessat(scripts, kSyncTimestamp, F_OK, 0), 0) << "a script was written";
            continue;
        }
        ASSERT_EQ(made, 0) << (h->getErrorInfo() ? h->getErrorInfo()->text : "");
        testproc::command_line("env -i PATH=/usr/bin:/bin HOME=/root /bin/sh '" + dir +
                               "/scripts/" + kSyncTimestamp + "' >/dev/null 2>&1");
        EXPECT_EQ(testutil::read_file(clp_log), uid + " connect to " + row.dbname + "\n" + uid +
                                                    " prune history " + kSyncTimestamp + "\n" +
                                                    uid + " done\n");
    }
    close(scripts);
    delete h;
    attrlist_free(cfg);
}

// What the script says as it ends, after the watcher last found its pipe
// empty, is judged with the rest: DB2's success line passes, a refusal fails.
TEST(Db2SyncWatch, TheScriptsLastWordsAreJudged)
{
    const std::string dir = testutil::make_temp_dir("db2syncwatch");
    const int scripts = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(scripts, 0);
    attr *cfg = nullptr;
    attrlist_set(&cfg, "QVR_DB2CAT_PRUNE_TIMEOUT", "60");
    DB2History *h = DB2History::getInstance();
    h->setCfgAttrList(cfg);
    const struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    db2sync_entry e;
    e.user = pw->pw_name;
    const struct {
        const char *last_words;
        int rc;
    } rows[] = {
        {"DB20000I  The PRUNE command completed successfully.", 0},
        {"SQL1024N  A database connection does not exist.  SQLSTATE=08003", -1},
    };
    const std::string trapped = dir + "/trapped";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.last_words);
        unlink(trapped.c_str());
        std::ofstream(dir + "/script") << "trap 'echo \"" << row.last_words << "\"; exit 0' USR1\n"
                                       << ": >'" << trapped << "'\nwhile :; do sleep 0.1; done\n";
        speak_at_reap = trapped;
        EXPECT_EQ(h->runScript(scripts, "script", e), row.rc)
            << (h->getErrorInfo() ? h->getErrorInfo()->text : "");
        EXPECT_EQ(speak_at_reap, "") << "the script ended before its trap was set";
        speak_at_reap.clear();
        if (row.rc != 0) {
            ASSERT_NE(h->getErrorInfo(), nullptr);
            EXPECT_NE(std::strstr(h->getErrorInfo()->text, "DB2 script exited"), nullptr)
                << h->getErrorInfo()->text;
        }
    }
    close(scripts);
    delete h;
    attrlist_free(cfg);
    testutil::remove_tree(dir);
}

// Runs krixdb2sync with the product root of the test and the extra
// environment; its standard output and status.
struct SyncRun {
    std::string out;
    int status = -1;
    double seconds = 0;
};

SyncRun run_sync(const std::string &dir, const std::string &root, const std::string &args,
                 const std::string &env = "")
{
    const auto start = std::chrono::steady_clock::now();
    const std::string out = testproc::command_line(
        "cd '" + dir + "' && env QVR_DIR_PATH='" + root + "/qvr' " + env + " timeout 300 " +
        KRIXDB2SYNC + " " + args + " 2>>'" + dir + "/sync.err'; echo \"exit $?\"");
    SyncRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t at = out.rfind("exit ");
    r.out = out.substr(0, at);
    r.status = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 5);
    return r;
}

// The lines the server's check program reads (the reader's own complaint
// about the file may stand among them).
std::string verdicts(const std::string &out)
{
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("krixdb2sync: ", 0) == 0)
            kept += line + "\n";
    return kept;
}

TEST(Db2SyncResfile, AFileNotValidFailsEverySaveTimeWithoutTheServer)
{
    const std::string dir = testutil::make_temp_dir("db2syncres");
    ASSERT_EQ(system(("mkdir -p '" + dir + "/qvr/apps/res'").c_str()), 0);
    const char *rows[] = {
        "QVR_REMOVE_ON_FAILURE = True\n",
        "QVR_DB2CAT_MODE = Sometimes\n",
        "QVR_DB2CAT_MODE = Enabled\nQVR_REMOVE_ON_FAILURE = maybe\n",
        "QVR_DB2CAT_MODE = Enabled\nDB2PATH = /krix/no/db2/here/\n",
        nullptr,  // no file at all
    };
    for (const char *res : rows) {
        const std::string path = dir + "/qvr/apps/res/kxdb2.res";
        unlink(path.c_str());
        if (res)
            std::ofstream(path) << res;
        // A server that does not exist: asking it would fail differently.
        const SyncRun r = run_sync(dir, dir, "-s krix-no-server.invalid -c C 111 222 111");
        EXPECT_EQ(r.status, 255) << (res ? res : "none");
        EXPECT_EQ(verdicts(r.out), "krixdb2sync: 111 catalog deletion failed\n"
                                   "krixdb2sync: 222 catalog deletion failed\n"
                                   "krixdb2sync: 111 catalog deletion failed\n")
            << (res ? res : "none");
    }
    testutil::remove_tree(dir);
}

// A run whose lock another run holds waits for it no longer than the
// receive deadline in force (the environment's), on the test clock, then
// fails naming the lock and the deadline, having said what it waits for; a
// free lock is taken at once.
TEST(Db2SyncLock, AHeldLockEndsTheWaitAtTheReceiveDeadline)
{
    const std::string dir = testutil::make_temp_dir("db2synclock");
    ASSERT_EQ(system(("mkdir -p '" + dir + "/qvr/apps/tmp'").c_str()), 0);
    // A root of its own: the directories found for an earlier case of this
    // process are not this case's.
    const testutil::ScopedSysroot root;
    qj_set_sysroot(dir);
    setenv("QVR_DIR_PATH", (dir + "/qvr").c_str(), 1);
    setenv("QVR_MMD_RECV_TIMEOUT", "20", 1);
    const std::string lock = dir + "/qvr/apps/tmp/krixdb2sync.lock";
    std::ofstream(lock).close();
    const struct {
        bool held;
        int rc;
        int64_t slept_ms;
    } rows[] = {{true, -1, 20000}, {false, 0, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.held ? "held" : "free");
        const int other = open(lock.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (row.held) {
            ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
        }
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        int rc = 0;
        int64_t slept = 0;
        {
            testutil::SleepMovesClock clock;
            DB2History *history = DB2History::getInstance();
            if (row.held)
                history->setSstimeValues({{"111", "111"}, {"222", "222"}});
            rc = process_sstimes(history);
            slept = clock.slept();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string said = testing::internal::GetCapturedStderr();
        close(other);
        EXPECT_EQ(rc, row.rc);
        EXPECT_EQ(slept, row.slept_ms);
        if (row.held) {
            // Each save time still gets its verdict, for the check program.
            EXPECT_EQ(verdicts(out), "krixdb2sync: 111 catalog deletion failed\n"
                                     "krixdb2sync: 222 catalog deletion failed\n")
                << out;
            ASSERT_NE(getErrorInfo(), nullptr);
            EXPECT_NE(std::string(getErrorInfo()->text)
                          .find("krixdb2sync.lock': another run held it past the receive "
                                "deadline (20 s)"),
                      std::string::npos)
                << getErrorInfo()->text;
            EXPECT_NE(said.find("Waiting for the KRIXDB2SYNC lock file"), std::string::npos)
                << said;
        }
    }
    unsetenv("QVR_MMD_RECV_TIMEOUT");
    unsetenv("QVR_DIR_PATH");
    // A deadline that is no number of seconds stops the run, its log saying why.
    ASSERT_EQ(system(("mkdir -p '" + dir + "/qvr/apps/res'").c_str()), 0);
    std::ofstream(dir + "/qvr/apps/res/kxdb2.res") << "QVR_DB2CAT_MODE = Enabled\n";
    const SyncRun r = run_sync(dir, dir, "-s krix-no-server.invalid -c C 111",
                               "QVR_MMD_RECV_TIMEOUT=abc");
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(verdicts(r.out), "krixdb2sync: 111 catalog deletion failed\n") << r.out;
    const std::string log = testutil::read_file(dir + "/qvr/applogs/kxdb2/krixdb2sync.log");
    EXPECT_NE(log.find("The value 'abc' of QVR_MMD_RECV_TIMEOUT is not a whole number of seconds"),
              std::string::npos)
        << log;
    testutil::remove_tree(dir);
}

// What another user put at the lock's name first (a link, a FIFO, a file
// or directory of its own, a file of its own it holds locked) costs the run
// nothing and stays as it was: root moves it aside whole and locks a lock of
// its own, 0600, which nobody else can open to hold. Another user who may not
// open root's lock locks its own name beside it.
TEST(Db2SyncLock, WhatAnotherUserPutAtTheLocksNameCostsTheRunNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    const std::string dir = testutil::make_temp_dir("db2syncplant");
    ASSERT_EQ(system(("mkdir -p '" + dir + "/qvr/apps/tmp' '" + dir + "/room' && chmod 0755 '" +
                      dir + "' && chmod 01777 '" + dir + "/qvr/apps/tmp'")
                         .c_str()),
              0);
    const testutil::ScopedSysroot root;
    qj_set_sysroot(dir);
    setenv("QVR_DIR_PATH", (dir + "/qvr").c_str(), 1);
    const std::string lock = dir + "/qvr/apps/tmp/krixdb2sync.lock";
    // Each run leaves no descriptor open.
    auto run = [] {
        testutil::SleepMovesClock clock;
        const int fds = testutil::open_fd_count();
        const int rc = process_sstimes(DB2History::getInstance());
        return testutil::open_fd_count() == fds ? rc : -2;
    };
    auto own_lock = [&](const std::string &path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
               (st.st_mode & 07777) == 0600;
    };
    for (const auto &row : testutil::kPlantRows) {
        SCOPED_TRACE(row.name);
        testutil::planted plant(row.kind, lock, dir + "/room");
        ASSERT_TRUE(plant.ok());
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(own_lock(lock));
        EXPECT_EQ(plant.changed_or_aside(), "");
        ASSERT_EQ(system(("rm -rf '" + dir + "/qvr/apps/tmp/'* '" + dir + "/room/'*").c_str()), 0);
    }
    {
        SCOPED_TRACE("a lock held first");
        testutil::held_first held(lock);
        ASSERT_TRUE(held.ok());
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(own_lock(lock));
        EXPECT_EQ(held.plant().changed_or_aside(), "");
    }
    // Root's lock, which another user may not open, sends that user beside it.
    EXPECT_EQ(testutil::as_user(testutil::kOtherUid, [&] { return run() == 0 ? 0 : 1; }), 0);
    EXPECT_TRUE(own_lock(lock));
    struct stat st {};
    ASSERT_EQ(lstat((lock + ".65534").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testutil::kOtherUid);
    unsetenv("QVR_DIR_PATH");
    testutil::remove_tree(dir);
}

// The command line is judged before anything starts: no resource file is
// read, no log or lock made, no server asked (the one named does not exist,
// and asking it would fail otherwise); each refusal names the option.
TEST(Db2SyncCommand, RefusedCommandLinesNameTheOptionBeforeAnythingStarts)
{
    const std::string dir = testutil::make_temp_dir("db2synccmd");
    ASSERT_EQ(system(("mkdir -p '" + dir + "/qvr/apps/res' '" + dir + "/qvr/apps/logs' '" + dir +
                      "/qvr/apps/tmp'")
                         .c_str()),
              0);
    std::ofstream(dir + "/qvr/apps/res/kxdb2.res") << "QVR_DB2CAT_MODE = Enabled\n";
    const std::string usage = "Usage:krixdb2sync  -s server -c client sstime1 [.... sstimen]";
    const struct {
        const char *args;
        int status;
        const char *out, *err;
    } rows[] = {
        {"", 255, "", "Usage:krixdb2sync "},
        {"--help", 0, "Usage:krixdb2sync ", ""},
        {"-s krix-no-server.invalid -c C --help 111", 0, "Usage:krixdb2sync ", ""},
        {"--bogus -s krix-no-server.invalid -c C 111", 255, "",
         "krixdb2sync: unknown option --bogus"},
        {"-s krix-no-server.invalid -x -c C 111", 255, "", "krixdb2sync: unknown option -x"},
        {"-c C 111 -s", 255, "", "krixdb2sync: option -s needs a value"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        unlink((dir + "/sync.err").c_str());
        const SyncRun r = run_sync(dir, dir, row.args);
        const std::string err = testutil::read_file(dir + "/sync.err");
        EXPECT_EQ(r.status, row.status) << r.out << err;
        if (*row.out)
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
        else
            EXPECT_EQ(r.out, "") << "nothing ran, so no save time is reported";
        if (*row.err) {
            EXPECT_EQ(err.rfind(row.err, 0), 0u) << err;
            EXPECT_NE(err.find(usage), std::string::npos) << err;
        }
        EXPECT_EQ(testproc::command_line("find '" + dir + "/qvr' -type f | wc -l"), "1")
            << testproc::command_line("find '" + dir + "/qvr' -type f");
    }
    testutil::remove_tree(dir);
}

class Db2SyncRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside Db2SyncRoadPrivate only";
        if (access(kSyncNssWrapper, R_OK) != 0)
            GTEST_SKIP() << "libnss-wrapper is not installed (scripts/install-deps)";
        dir_ = testutil::make_temp_dir("db2syncroad");
        // The instance user (65534) enters its home and the stand-in's log.
        chmod(dir_.c_str(), 0755);
        root_ = dir_ + "/root";
        home_ = dir_ + "/home/db2inst1";
        const std::string inst = dir_ + "/inst";
        ASSERT_EQ(system(("mkdir -p '" + root_ + "/qvr/apps/res' '" + root_ + "/qvr/apps/logs' '" +
                          root_ + "/usr/lib' '" + inst + "/lib' '" + dir_ + "/db2/data1' '" + dir_ +
                          "/db2/log' '" + home_ + "/sqllib/bin' && cp '" + FAKEDB2CLP + "' '" +
                          home_ + "/sqllib/bin/db2' && chmod -R a+rX '" + dir_ + "/home'")
                             .c_str()),
                  0);
        ASSERT_EQ(symlink(KRIXDB2CORE_SO, (inst + "/lib/libkrixdb2core.so").c_str()), 0);
        ASSERT_EQ(symlink((inst + "/lib/qvr").c_str(), (root_ + "/usr/lib/qvr").c_str()), 0);
        setenv("KRIX_SYSROOT", root_.c_str(), 1);
        write_res("");
        for (const char *f : {"/db2/data1/a", "/db2/log/c"})
            std::ofstream(dir_ + f) << "contents of " << f << "\n";
        std::ofstream(dir_ + "/passwd")
            << "root:x:0:0:root:/root:/bin/sh\ndb2inst1:x:65534:65534::" << home_
            << ":/bin/sh\ndb2alt:x:65533:65534::" << home_ << ":/bin/sh\n";
        std::ofstream(dir_ + "/group") << "root:x:0:\ndb2iadm1:x:65534:\n";
        clp_log_ = dir_ + "/clp.log";
        std::ofstream(clp_log_).flush();
        chmod(clp_log_.c_str(), 0666);
        set_prune("ok");
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        server_.stop();
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // The server carries out removals through its "QVR" resource.
    void allow_removals()
    {
        ASSERT_TRUE(server_.write_file("rapsvc.conf", "mmop 1 purge\n"));
        krix_auth_as_module();
        resdb *db = nullptr;
        errinfo *err = qvr_resdb_net("localhost", &db);
        ASSERT_EQ(err, nullptr) << (err && err->text ? err->text : "");
        resource qvr{};
        qvr.attrs = attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr);
        EXPECT_EQ(db->ops->create(db, &qvr), nullptr);
        attrlist_free(qvr.attrs);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
    // The media database's save sets whose records carry the text.
    int saved_with(const std::string &text)
    {
        return std::stoi(testproc::command_line("grep -a -o '" + text + "' '" +
                                                server_.path("mmdbd/ss.db") + "' | wc -l"));
    }
    void write_res(const std::string &extra)
    {
        std::ofstream(root_ + "/qvr/apps/res/kxdb2.res")
            << "QVR_DB2CAT_MODE = Enabled\nDB2PATH = " << home_ << "/sqllib/bin/\n"
            << extra;
    }
    // What the instance's db2profile tells the stand-in db2 command.
    void set_prune(const std::string &mode)
    {
        std::ofstream(home_ + "/sqllib/db2profile")
            << "export FAKEDB2_CLP_PRUNE=" << mode << "\nexport FAKEDB2_CLP_LOG='" << clp_log_
            << "'\n";
        chmod((home_ + "/sqllib/db2profile").c_str(), 0644);
    }
    std::string options()
    {
        attr *list = nullptr;
        for (const auto &[k, v] :
             std::vector<std::pair<std::string, std::string>>{{"QVR_SERVER", "localhost"},
                                                              {"QVR_CLIENT", "localhost"},
                                                              {"QVR_DIRECT_ACCESS", "No"},
                                                              {"QVR_DIAGNOSTIC_DEST", dir_},
                                                              {"QVR_PROCESS_ENVIRON", "false"},
                                                              {"QVR_SNAPSHOT_STATUS_DELAY_MS",
                                                               "20"}})
            attrlist_set(&list, k.c_str(), v.c_str());
        char *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(kxwu_attrlist_serialize(list, &buf, &len), 0u);
        attrlist_free(list);
        const std::string path = dir_ + "/options.block";
        std::ofstream(path, std::ios::binary).write(buf, len);
        free(buf);
        return path;
    }
    std::string caller(const std::string &script)
    {
        const std::string in = dir_ + "/script";
        std::ofstream(in) << "options-block " << options() << "\nsession db2inst1 SAMPLE 0\ninit\n"
                          << script << "term\n";
        return testproc::command_line("timeout 120 " + std::string(DB2ACSCALLER) + " " +
                                      KRIXDB2_SO + " <" + in + " 2>>" + dir_ +
                                      "/caller.err; echo exit $?");
    }
    // A snapshot backup of DB2's timestamp; the snapshot save times it made.
    std::vector<std::string> backup(const std::string &timestamp = kSyncTimestamp)
    {
        const size_t before = server_.read_file("snapsvc.log").size();
        const std::string out = caller("begin create\npartition " + timestamp + " " + dir_ +
                                       "/db2/data1/a:1 " + dir_ +
                                       "/db2/log/c:7\nprepare\nsnapshot 0\nverify\nstore 4096 " +
                                       dir_ + "/meta.in\nend commit\n");
        EXPECT_NE(out.find("end 0 \n"), std::string::npos) << out;
        std::set<std::string> times;
        std::istringstream log(server_.read_file("snapsvc.log").substr(before));
        for (std::string line; std::getline(log, line);) {
            std::istringstream w(line);
            std::string word, id, name, time;
            if (w >> word >> id >> name >> time && word == "saved")
                times.insert(time);
        }
        EXPECT_FALSE(times.empty()) << server_.read_file("snapsvc.log");
        return {times.begin(), times.end()};
    }
    bool listed()
    {
        const std::string out = caller("query * db2inst1 SAMPLE 0\nnext-all\nendquery\n");
        return out.find("object 1 db2inst1 SAMPLE " + std::string(kSyncTimestamp)) !=
               std::string::npos;
    }
    SyncRun sync(const std::vector<std::string> &times)
    {
        std::string args = "-s localhost -c localhost";
        for (const std::string &t : times)
            args += " " + t;
        std::string asan = "verify_asan_link_order=0";
        if (const char *o = std::getenv("ASAN_OPTIONS"))
            asan = std::string(o) + ":" + asan;
        return run_sync(dir_, root_, args,
                        "LD_PRELOAD=" + std::string(kSyncNssWrapper) +
                            " NSS_WRAPPER_DISABLE_DEEPBIND=1 NSS_WRAPPER_PASSWD='" + dir_ +
                            "/passwd' NSS_WRAPPER_GROUP='" + dir_ + "/group' ASAN_OPTIONS='" +
                            asan + "'");
    }
    // The program's messages and the end of its log.
    std::string said()
    {
        const std::string log = testutil::read_file(root_ + "/qvr/applogs/kxdb2/krixdb2sync.log");
        return testutil::read_file(dir_ + "/sync.err") + "\n--- log:\n" +
               log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }
    std::string scripts() { return root_ + "/qvr/apps/tmp/.kxdb2pc"; }

    qvrsimd_test::Proc server_;
    std::string dir_, root_, home_, clp_log_;
};

std::string deleted_lines(const std::vector<std::string> &times)
{
    std::string out;
    for (const std::string &t : times)
        out += "krixdb2sync: " + t + " successfully deleted\n";
    return out;
}

TEST_F(Db2SyncRoad, DISABLED_HistoryPrunedAsTheInstanceUserThenTheSaveSetsGo)
{
    allow_removals();
    const std::vector<std::string> times = backup();
    ASSERT_TRUE(listed());
    ASSERT_EQ(saved_with("METADATA"), 1);
    const SyncRun r = sync(times);
    EXPECT_EQ(r.status, 0) << r.out << said();
    EXPECT_EQ(r.out, deleted_lines(times)) << said();
    // Once per timestamp, as the instance user, with DB2's own words.
    EXPECT_EQ(testutil::read_file(clp_log_), "65534 connect to SAMPLE\n65534 prune history " +
                                                 std::string(kSyncTimestamp) + "\n65534 done\n");
    EXPECT_FALSE(listed()) << "the backup's metadata is still in the index";
    EXPECT_EQ(saved_with("METADATA"), 0) << "the metadata save set is still there";
    struct stat st {};
    ASSERT_EQ(lstat(scripts().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(testproc::command_line("ls -A '" + scripts() + "'"), "") << "a script was left";
    EXPECT_EQ(access((root_ + "/qvr/apps/tmp/krixdb2sync.lock").c_str(), F_OK), 0);
    // Asked again, the save times are not found: failed, never "deleted".
    const SyncRun again = sync(times);
    EXPECT_EQ(again.status, 255) << again.out;
    EXPECT_EQ(again.out.find("successfully deleted"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("krixdb2sync: " + times[0] + " catalog deletion failed\n"),
              std::string::npos)
        << again.out;
}

TEST_F(Db2SyncRoad, DISABLED_AFailedPruneKeepsTheSaveSetsAndSaysSo)
{
    allow_removals();
    const std::vector<std::string> times = backup();
    write_res("QVR_DB2CAT_PRUNE_TIMEOUT = 3\n");
    for (const char *mode : {"fail", "badexit", "hang"}) {
        set_prune(mode);
        const SyncRun r = sync(times);
        EXPECT_EQ(r.status, 255) << mode << "\n" << r.out;
        EXPECT_EQ(r.out, "krixdb2sync: Unable to delete the '" + std::string(kSyncTimestamp) +
                             "' catalog.\n")
            << mode << "\n"
            << said();
        EXPECT_LT(r.seconds, 120) << mode;
        EXPECT_TRUE(listed()) << mode << ": the save set went although the prune failed";
    }
    // The stand-in that hung was stopped with its script's process group.
    EXPECT_EQ(testproc::command_line("pgrep -u 65534 -f '" + home_ + "' || true"), "");
    // The next good run replaces the script the failures left, and runs it
    // as the resource file's DB2 user instead of the one stored at backup.
    set_prune("ok");
    write_res("DB2_USER = db2alt\n");
    std::ofstream(clp_log_, std::ios::trunc).flush();
    const SyncRun r = sync(times);
    EXPECT_EQ(r.status, 0) << r.out << said();
    EXPECT_EQ(r.out, deleted_lines(times));
    EXPECT_EQ(testutil::read_file(clp_log_), "65533 connect to SAMPLE\n65533 prune history " +
                                                 std::string(kSyncTimestamp) + "\n65533 done\n");
    EXPECT_FALSE(listed());
}

TEST_F(Db2SyncRoad, DISABLED_SkippedPruneRemovesTheSaveSetsWithoutAScript)
{
    allow_removals();
    const std::vector<std::string> times = backup();
    write_res("QVR_DB2CAT_SKIP_HISTORY_PRUNE = TRUE\nQVR_REMOVE_ON_FAILURE = True\n");
    const SyncRun r = sync({times[0], "1234567890"});
    EXPECT_EQ(r.status, 255) << r.out << said();
    // The control line first; the unknown save time has its own line.
    EXPECT_EQ(r.out, "krixdb2sync: Control: REMOVE_ON_FAILURE\n"
                     "krixdb2sync: 1234567890 catalog deletion failed\n" +
                         deleted_lines({times[0]}))
        << said();
    EXPECT_EQ(testutil::read_file(clp_log_), "");
    EXPECT_FALSE(listed());
}

// A save time given twice is taken twice: two records of one save set, which
// goes once; each argument gets its line.
TEST_F(Db2SyncRoad, DISABLED_ASaveTimeGivenTwiceRemovesItsSaveSetOnce)
{
    allow_removals();
    const std::vector<std::string> times = backup();
    const SyncRun r = sync({times[0], times[0]});
    EXPECT_EQ(r.status, 0) << r.out << said();
    EXPECT_EQ(r.out, deleted_lines({times[0], times[0]})) << said();
    EXPECT_EQ(saved_with("METADATA"), 0);
    EXPECT_FALSE(listed());
}

// Two runs at once take turns on the lock: each prune (3 s) ends before
// the other run's connect.
TEST_F(Db2SyncRoad, DISABLED_TwoRunsTakeTurnsOnTheLock)
{
    allow_removals();
    const std::vector<std::string> first = backup();
    const std::vector<std::string> second = backup("20261228203100");
    set_prune("slow");
    auto one = std::async(std::launch::async, [&] { return sync(first); });
    auto two = std::async(std::launch::async, [&] { return sync(second); });
    const SyncRun a = one.get(), b = two.get();
    EXPECT_EQ(a.status, 0) << a.out << said();
    EXPECT_EQ(b.status, 0) << b.out << said();
    EXPECT_EQ(a.out, deleted_lines(first));
    EXPECT_EQ(b.out, deleted_lines(second));
    std::istringstream log(testutil::read_file(clp_log_));
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);)
        calls.push_back(line.substr(0, line.find(" SAMPLE")).substr(0, 19));
    const std::vector<std::string> turns{"65534 connect to", "65534 prune history", "65534 done",
                                         "65534 connect to", "65534 prune history", "65534 done"};
    EXPECT_EQ(calls, turns) << testutil::read_file(clp_log_);
}

// A server that refuses the removal: pruned, but never "deleted".
TEST_F(Db2SyncRoad, DISABLED_ARefusedRemovalIsNeverReportedDeleted)
{
    const std::vector<std::string> times = backup();
    const SyncRun r = sync(times);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(r.out,
              "krixdb2sync: Unable to delete the '" + std::string(kSyncTimestamp) + "' catalog.\n")
        << said();
    EXPECT_NE(said().find("does not support remote index operations"), std::string::npos) << said();
    EXPECT_TRUE(listed());
}

// A server that stops answering (frozen): each save time fails within the
// calls' deadlines, never "deleted", nothing pruned.
TEST_F(Db2SyncRoad, DISABLED_AFrozenServerFailsEverySaveTime)
{
    const std::vector<std::string> times = backup();
    ASSERT_TRUE(server_.freeze());
    const SyncRun r = sync(times);
    server_.thaw();
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(r.out.find("successfully deleted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("krixdb2sync: " + times[0] + " catalog deletion failed\n"),
              std::string::npos)
        << r.out << said();
    EXPECT_EQ(testutil::read_file(clp_log_), "");
    EXPECT_LT(r.seconds, 200) << said();
}

TEST_F(Db2SyncRoad, DISABLED_AStoppedServerFailsEverySaveTime)
{
    const std::vector<std::string> times = backup();
    server_.stop();
    const SyncRun r = sync(times);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(r.out.find("successfully deleted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("krixdb2sync: " + times[0] + " catalog deletion failed\n"),
              std::string::npos)
        << r.out << said();
    EXPECT_EQ(testutil::read_file(clp_log_), "") << "pruned without the server's word";
    EXPECT_NE(said().find("127.0.0.1"), std::string::npos) << said();
    EXPECT_LT(r.seconds, 120);
}

// The server goes while DB2 prunes: the save set cannot be removed, and the
// save time is never reported deleted.
TEST_F(Db2SyncRoad, DISABLED_AServerGoneBeforeTheRemovalIsNeverReportedDeleted)
{
    allow_removals();
    const std::vector<std::string> times = backup();
    set_prune("slow");
    auto run = std::async(std::launch::async, [&] { return sync(times); });
    for (int i = 0; i < 600 && testutil::read_file(clp_log_).find("prune") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(testutil::read_file(clp_log_).find("prune"), std::string::npos);
    server_.stop();
    const SyncRun r = run.get();
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(r.out,
              "krixdb2sync: Unable to delete the '" + std::string(kSyncTimestamp) + "' catalog.\n")
        << said();
    EXPECT_LT(r.seconds, 120);
}

// One private run each: the test process keeps the server's ports it learnt.
TEST(Db2SyncRoadPrivate, HistoryPruned)
{
    qvrsimd_test::expect_private_run_passes(
        "Db2SyncRoad.DISABLED_HistoryPrunedAsTheInstanceUserThenTheSaveSetsGo");
}

TEST(Db2SyncRoadPrivate, FailedPrune)
{
    qvrsimd_test::expect_private_run_passes(
        "Db2SyncRoad.DISABLED_AFailedPruneKeepsTheSaveSetsAndSaysSo");
}

TEST(Db2SyncRoadPrivate, SkippedPrune)
{
    qvrsimd_test::expect_private_run_passes(
        "Db2SyncRoad.DISABLED_SkippedPruneRemovesTheSaveSetsWithoutAScript");
}

TEST(Db2SyncRoadPrivate, RefusedRemoval)
{
    qvrsimd_test::expect_private_run_passes(
        "Db2SyncRoad.DISABLED_ARefusedRemovalIsNeverReportedDeleted");
}

TEST(Db2SyncRoadPrivate, ServerGoneMidway)
{
    qvrsimd_test::expect_private_run_passes(
        "Db2SyncRoad.DISABLED_AServerGoneBeforeTheRemovalIsNeverReportedDeleted");
}

TEST(Db2SyncRoadPrivate, SaveTimeTwice)
{
    qvrsimd_test::expect_private_run_passes(
        "Db2SyncRoad.DISABLED_ASaveTimeGivenTwiceRemovesItsSaveSetOnce");
}

TEST(Db2SyncRoadPrivate, TwoRuns)
{
    qvrsimd_test::expect_private_run_passes("Db2SyncRoad.DISABLED_TwoRunsTakeTurnsOnTheLock");
}

TEST(Db2SyncRoadPrivate, FrozenServer)
{
    qvrsimd_test::expect_private_run_passes("Db2SyncRoad.DISABLED_AFrozenServerFailsEverySaveTime");
}

TEST(Db2SyncRoadPrivate, StoppedServer)
{
    qvrsimd_test::expect_private_run_passes(
        "Db2SyncRoad.DISABLED_AStoppedServerFailsEverySaveTime");
}

}  // namespace
