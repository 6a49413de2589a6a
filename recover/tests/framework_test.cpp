// The recovery framework: child waits and their verdicts, a cancel during a
// wait, temporary names, the parameter list wrapper and the child vector.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/parm/tqv_parm_defs.h"
#include "recover/da_classes.h"
#include "recover/da_job.h"
#include "recover/da_recovery.h"
#include "recover/da_utility.h"
#include "recover/dadb2_recovery.h"
#include "recover/dalotus_recovery.h"
#include "recover/dasyb_recovery.h"
#include "testutil/fresh_process.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

// Exercises the shared recovery code with real processes and signals, then its file names,
// parameter list, argument vector, factory and command line check. Children come from spawn_sh and
// are judged by DAwaitChild. A recorded SIGTERM blocks later starts in the same process, so the
// signal tests work in a forked child and send their findings back as a string. Errors arrive as
// errinfo pointers, returned or thrown, and are compared by message id or by text; a null pointer
// gives an empty text and means success.
std::string text_of(errinfo *err)
{
    return da_text(err);
}

// Runs the script through "/bin/sh -c" and returns without waiting. A failed start is reported but
// does not end the test: the pid stays -1, which DAwaitChild then refuses.
pid_t spawn_sh(const char *script)
{
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                    const_cast<char *>(script), nullptr};
    pid_t pid = -1;
    errinfo *err = DAUtility::DAspawnChild(nullptr, &pid, 0, argv, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(err, nullptr) << text_of(err);
    return pid;
}

TEST(DAwaitChild, JudgesTheWaitStatus)
{
    setenv("KRIX_RECOVER_CHILD_POLL_MS", "20", 1);
    struct Row {
        const char *script;
        // The message shows the raw wait status. An exit code sits in the second byte, so exit 2
        // reads 0x200, while a signal sits in the lowest bits, so kill -9 reads 0x9.
        const char *expect;  // empty: success
    } rows[] = {{"exit 0", ""},
                {"exit 2", "The 'child' command returned an unexpected result: 0x200.\n"},
                {"exit 1", "The 'child' command returned an unexpected result: 0x100.\n"},
                {"kill -9 $$", "The 'child' command returned an unexpected result: 0x9.\n"}};
    for (const Row &r : rows) {
        errinfo *err = DAUtility::DAwaitChild(nullptr, spawn_sh(r.script), "child");
        EXPECT_EQ(text_of(err), r.expect) << r.script;
        if (err) {
            EXPECT_EQ(err->structext.id, 136707);
        }
    }
    // To waitpid, -1 means any child, so a pid from a failed start must not get that far as if it
    // were a real one. It has a message id of its own.
    errinfo *err = DAUtility::DAwaitChild(nullptr, -1, "never");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 136706);
    // A wait that fails (not our child) is no success either.
    err = DAUtility::DAwaitChild(nullptr, 1, "init");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 136707);
    char *none[] = {nullptr};
    // Starts at 0 so that the check can see the failed start set it to -1. The empty vector names
    // no program to run.
    pid_t pid = 0;
    err = DAUtility::DAspawnChild(nullptr, &pid, 0, none, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 136703);
    EXPECT_EQ(pid, -1);
    unsetenv("KRIX_RECOVER_CHILD_POLL_MS");
}

// The monitor records SIGTERM; the waiting recovery then stops its child
// with SIGTERM and refuses to start another.
TEST(DAwaitChild, ACancelStopsTheChildAndAnyLaterStart)
{
    const std::string dir = testutil::make_temp_dir("dawait.");
    // The cancel stays recorded in the process that received it, so this runs in a forked child
    // and later tests can still start children.
    const std::string said = in_child([&]() -> std::string {
        setenv("KRIX_RECOVER_CHILD_POLL_MS", "20", 1);
        setenv("KRIX_RECOVER_SIGNAL_POLL_MS", "20", 1);
        DASignalMonitor *m = startSignalMonitor();
        // SIGTERM has to be watched before the script sends it, as its default action would end
        // this process.
        monitorSignal(m, SIGTERM);
        // The trap is set before the script signals its parent, so the answering SIGTERM cannot
        // arrive too early. getpid() runs inside the forked child and names that process, not the
        // test program. The endless loop ends only through the trap.
        const std::string script = "trap 'echo term >" + dir + "/got; exit 7' TERM; " +
                                   "kill -TERM " + std::to_string(getpid()) +
                                   "; while :; do sleep 0.05; done";
        errinfo *err = DAUtility::DAwaitChild(nullptr, spawn_sh(script.c_str()), "child");
        std::string out = std::to_string(err ? err->structext.id : 0) + " ";
        out += testutil::read_file(dir + "/got");
        char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
        pid_t pid = 0;
        // /bin/true would start without trouble, so the error and the pid of -1 come from the
        // recorded cancel alone.
        err = DAUtility::DAspawnChild(nullptr, &pid, 0, argv, nullptr, 0, nullptr, nullptr);
        out += std::to_string(err ? err->structext.id : 0) + " " + std::to_string(pid);
        return out;
    });
    EXPECT_EQ(said, "136704 term\n136704 -1");
    testutil::remove_tree(dir);
}

// The callback hears each signal on the monitor thread, once the monitor
// has logged it.
std::atomic<int> Heard{0};
// Stored before Heard, which the waiting loop tests. Once Heard is set, this value is final.
std::atomic<bool> Logged_before{false};
// A global, because the callback captures nothing and cannot reach the test's local variables.
std::string Monitor_log;

TEST(SignalMonitor, TheCallbackHearsTheSignalAfterItWasLogged)
{
    // A monitor an earlier case started keeps its thread, which a forked
    // child does not have.
    if (!testutil::in_fresh_process())
        return;
    const std::string dir = testutil::make_temp_dir("dasignal.");
    Monitor_log = dir + "/monitor.log";
    const std::string said = in_child([&]() -> std::string {
        setenv("KRIX_RECOVER_SIGNAL_POLL_MS", "20", 1);
        DASignalMonitor *m = startSignalMonitor();
        tqv_logger_t logger = tqv_logger_create(Monitor_log.c_str(), 0, 9);
        setSignalMonitorLogger(logger);
        setSignalCallback([](int signal) {
            // The callback reads the log file itself, so the monitor's line must already be on
            // disk when the callback is called.
            Logged_before = testutil::read_file(Monitor_log)
                                .find("received the signal " + std::to_string(signal)) !=
                            std::string::npos;
            Heard = signal;
        });
        // Watched before it is raised, since an unhandled SIGUSR1 ends the process. The loop that
        // follows waits at most 1000 times 10 ms, or 10 seconds.
        monitorSignal(m, SIGUSR1);
        raise(SIGUSR1);
        // A bound for the monitor's thread to run at all, not a timing.
        for (int i = 0; i < 1000 && !Heard; ++i)
            usleep(10000);
        stopSignalMonitor();
        return std::to_string(Heard) + " " + (Logged_before ? "logged" : "not logged");
    });
    EXPECT_EQ(said, std::to_string(SIGUSR1) + " logged");
    testutil::remove_tree(dir);
}

TEST(DAGenFilename, NamesTheTypeTheLocalTimeAndTheProcess)
{
    std::string name;
    // Type 7 appears in the name as "MySQL". The pattern checks only the shape of the time, not
    // its value, but it does require this process's own pid.
    ASSERT_EQ(DAUtility::DAGenFilename(nullptr, 7, "krixrecover", "/tmp", "txn", &name), nullptr);
    EXPECT_TRUE(
        std::regex_match(name, std::regex("/tmp/krixrecover_MySQL_\\d{4}_\\d\\d_\\d\\d_\\d\\d_"
                                          "\\d\\d_\\d\\d\\." +
                                          std::to_string(getpid()) + "\\.txn")))
        << name;
    // Another method, which differs from the one above only in its capital N. It takes two name
    // parts and joins them directly with the time, so "a" and "b" give "/d/ab" followed by the
    // year.
    ASSERT_EQ(DAUtility::DAGenFileName(nullptr, "/d", "a", "b", "cfg", &name), nullptr);
    EXPECT_TRUE(
        std::regex_match(name, std::regex("/d/ab\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\." +
                                          std::to_string(getpid()) + "\\.cfg")))
        << name;
}

TEST(DAParmsList, AParameterSetTwiceInModeOneKeepsTheFirstWithoutFailing)
{
    DAParmsList p;
    p.create(1);
    p.init(QXDA_Common_Parms_Defs);
    p.set("QVR_CLIENT", "first");
    EXPECT_NO_THROW(p.set("QVR_CLIENT", "second"));
    EXPECT_EQ(p.text("QVR_CLIENT"), "first");
    // Mode 0 lets a later value replace an earlier one, which mode 1 ignored without an error.
    p.setMode(0);
    p.set("QVR_CLIENT", "third");
    EXPECT_EQ(p.text("QVR_CLIENT"), "third");
    // An unknown name is thrown as an errinfo pointer, not returned as most calls here do.
    EXPECT_THROW(p.set("NO_SUCH_PARAMETER", "x"), errinfo *);
}

// Supplies a concrete recovery for testing the base class. Type 1 is also the number for which the
// factory makes a DADB2Recovery.
class Probe : public DADB2Recovery {
public:
    Probe() : DADB2Recovery(1) {}
};

TEST(DARecovery, TheChildVectorOwnsItsTextsAndTheCompletionFollowsTheWarning)
{
    Probe r;
    // The texts are heap copies because the vector takes them over and freeArgv releases them; a
    // string literal must not be passed.
    EXPECT_EQ(r.addArgv(strdup("a")), nullptr);
    EXPECT_EQ(r.addArgv(strdup("b")), nullptr);
    ASSERT_EQ(r.childArgc(), 2);
    EXPECT_STREQ(r.childArgv()[1], "b");
    errinfo *err = r.addArgv(nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(text_of(err), "Unable to add the argv ''.");
    r.freeArgv();
    EXPECT_EQ(r.childArgc(), 0);
    // No job has been set up for this recovery, so there is no parent job id to use.
    err = r.setupParentJobId();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 148026);
    r.setSucceeded();
    EXPECT_TRUE(r.isSucceeded());
    EXPECT_EQ(r.job().completionSeverity(), 10);
    // The warning outlasts the next setSucceeded: the severity becomes 30 where the same call gave
    // 10 before. A failure gives 50.
    r.setWarning();
    r.setSucceeded();
    EXPECT_EQ(r.job().completionSeverity(), 30);
    r.setFailed();
    EXPECT_TRUE(r.isFailed());
    EXPECT_EQ(r.job().completionSeverity(), 50);
    r.setCancelled();
    EXPECT_TRUE(r.isCancelled());
    EXPECT_STREQ(DAJob::statusName(4), "cancelled");
    EXPECT_STREQ(DAJob::statusName(9), "unknown");
}

TEST(DARecoveryFactory, OnlyKnownTypesHaveARecovery)
{
    DARecovery *r = DARecoveryFactory::create(1);
    // dynamic_cast yields null for any other class, so this checks the type that was made and not
    // just that something came back.
    EXPECT_NE(dynamic_cast<DADB2Recovery *>(r), nullptr);
    delete r;
    r = DARecoveryFactory::create(5);
    EXPECT_NE(dynamic_cast<DASybaseRecovery *>(r), nullptr);
    delete r;
    r = DARecoveryFactory::create(3);
    EXPECT_NE(dynamic_cast<DALotusRecovery *>(r), nullptr);
    delete r;
    for (uint32_t type : {0u, 2u, 99u}) {
        try {
            // The call has to throw. If it returns, the next line records the failure for this
            // type.
            DARecoveryFactory::create(type);
            ADD_FAILURE() << type;
        } catch (errinfo *err) {
            EXPECT_EQ(err->structext.id, 72904);
            EXPECT_EQ(text_of(err),
                      "The application type specified is unknown: " + std::to_string(type) + ".");
        }
    }
}

TEST(CommandLine, RefusesUnknownOptionsAndMissingValuesBeforeAnything)
{
    // The usage goes to stdout when asked for, to stderr with a refusal.
    struct Row {
        std::vector<const char *> args;
        // main goes on only when the result is negative; 0 or more becomes the exit status. So
        // --help ends with 0, a refusal with 1, and -1 means the recovery may start.
        int status;
        bool usage_out, usage_err;
    } rows[] = {{{"krixrecover"}, 1, false, true},
                {{"krixrecover", "--help"}, 0, true, false},
                {{"krixrecover", "-Q"}, 1, false, true},
                {{"krixrecover", "--frob"}, 1, false, true},
                {{"krixrecover", "-c", "a", "-g"}, 1, false, true},
                {{"krixrecover", "-c", "a", "-gR", "-T", "DB2", "-a"}, -1, false, false},
                {{"krixrecover", "-A", "x=y", "-o", "v", "-J", "l", "-s", "s"}, -1, false, false}};
    for (Row &r : rows) {
        std::vector<char *> argv;
        for (const char *a : r.args)
            argv.push_back(const_cast<char *>(a));
        // The closing nullptr is part of the vector but not of the count, which is taken from
        // args.
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = krixrecover_check_command_line(static_cast<int>(r.args.size()),
                                                          argv.data());
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, r.status) << r.args.back();
        EXPECT_EQ(out.find("usage: krixrecover -c client") != std::string::npos, r.usage_out)
            << r.args.back() << ": " << out;
        EXPECT_EQ(err.find("usage: krixrecover -c client") != std::string::npos, r.usage_err)
            << r.args.back() << ": " << err;
    }
}

}  // namespace
