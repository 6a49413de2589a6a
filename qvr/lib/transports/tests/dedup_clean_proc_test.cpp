// The console process runner against the stand-in console tools (and the
// stand-in qvrexec, which hands RCMD to /bin/sh as a remote shell would), and
// its output readers on hand-made tool output.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/transports/dedup_proc.h"
#include "qvr/lib/transports/tests/dedup_clean_standin.h"
#include "testutil/testfiles.h"

namespace {

using dedupclean::msgnum;
using dedupclean::put;
using dedupclean::text;

// POSIX wait status words, built from their documented layout.
int exited(int code)
{
    return (code & 0xff) << 8;
}
int stopped(int sig)
{
    return ((sig & 0xff) << 8) | 0x7f;
}
int killed(int sig)
{
    return sig & 0x7f;
}

using DedupProc = dedupclean::StandIn;

TEST_F(DedupProc, WaitStatusMapsByModeAndPlace)
{
    const std::string dvcli = log("1,22236,no such client\n");
    const struct {
        int status, mode, remote, msg;
        const char *has;
    } cases[] = {
        {exited(0), 2, 0, -1, ""},
        {exited(0), 9, 1, -1, ""},
        {exited(3), 8, 0, 4238, "Process [77] exited with return code [3]."},
        {exited(3), 0, 1, 4238, "return code [3]"},
        {exited(1), 2, 0, 60842, "Could not find client information"},
        {exited(1), 2, 1, 80678, "invalid de-duplication node"},
        {exited(1), 9, 0, 60840, "internal error"},
        {stopped(SIGSTOP), 2, 0, 86557, "process [77] is stopped"},
        {killed(SIGKILL), 2, 0, 86558, "terminated by a signal [9]"},
        {killed(SIGSEGV) | 0x80, 0, 0, 86558, "signal [11]"},
    };
    for (const auto &c : cases) {
        errinfo *e = dedup_waitchild_handle(77, c.status, dvcli.c_str(), c.mode, c.remote);
        EXPECT_EQ(msgnum(e), c.msg) << c.status << " mode " << c.mode;
        EXPECT_NE(text(e).find(c.has), std::string::npos) << text(e);
    }
    // A failure with the caller's own descriptor has no output to read.
    EXPECT_EQ(msgnum(dedup_waitchild_handle(5, exited(2), nullptr, 2, 0)), 4238);
}

TEST_F(DedupProc, ConsoleOutputReadsTheFirstCountingLine)
{
    // Read in pieces of 1,023 bytes, none of which is a counting line.
    const std::string long_line = std::string(3000, '1') + ",22552,x\n";
    const struct {
        int mode;
        const char *out;
        int msg;
        const char *has;
    } cases[] = {
        {2, "0,23000,started\n1,22552,deleted\n", -1, ""},
        {2, "1 , 23001 , missing\n", 60841, "qvrdedvane_error: Insufficient information"},
        {2, "1,4711,disk on fire\n", 60843, "event code 4711, message: disk on fire"},
        {3, "1,22238,added\n", -1, ""},
        {3, "1,22263,x\n", 60844, "register"},
        {3, "1,1,why\n", 60845, "message: why"},
        {4, "0,1,x\n1,22801,bad login\n", 60850, "Login failure"},
        {4, "1,22542,x\n", 60849, "Invalid authenticator"},
        {4, "1,22547,x\n", 60846, "Username does not exist"},
        {4, "1,22601,x\n", 60847, "not active"},
        {4, "1,23001,x\n", 60841, "Insufficient"},
        {4, "1,23996,x\n", 60848, "administration server"},
        {4, "1,5,nope\n", 60851, "message: nope"},
        {6, "1,22541,ok\n", -1, ""},
        {6, "1,22526,x\n", 60852, "add a domain to"},
        {6, "1,22540,x\n", 60853, "invalid name character"},
        {6, "1,22601,x\n", 60854, "server inactive"},
        {6, "1,23001,x\n", 60855, "missing required"},
        {6, "1,9,m\n", 60856, "message: m"},
        {5, "1,22552,deleted\n", 86559, "error code 22552 from dvcli with error message deleted"},
        {2, "", 60840, "internal error"},
        {2, "no separators here\n1,\n,\n2,22552,x\n", 60840, "internal error"},
        {2, "1,22552\n", 60840, "internal error"},
        {2, long_line.c_str(), 60840, "internal error"},
    };
    for (const auto &c : cases) {
        const std::string p = log(c.out);
        errinfo *e = parse_dvcli_log_for_err(p.c_str(), c.mode);
        EXPECT_EQ(msgnum(e), c.msg) << c.out;
        EXPECT_NE(text(e).find(c.has), std::string::npos) << text(e);
        if (e && c.msg >= 60841 && c.msg <= 60856) {
            EXPECT_EQ(e->code, 2000) << c.out;
        }
    }
    EXPECT_EQ(msgnum(parse_dvcli_log_for_err((dir_ + "/absent").c_str(), 2)), 86548);
}

TEST_F(DedupProc, AgentAndNodeToolOutput)
{
    const struct {
        bool agent;
        const char *out;
        int msg;
        const char *has;
    } cases[] = {
        {true, "working\nexit code: 10027:all deleted\n", -1, ""},
        {true, "dvagent Error: first\ndvagent Error: label 7 busy\nexit code: 5:failed (x)\n",
         69533,
         "error code 5 from dvagent with error message failed (x. ----- dvagent Error: "
         "label 7 busy \n"},
        {true, "exit code: 12:gone\n", 69532, "error code 12 from dvagent with error message gone"},
        {true, "dvagent Error: broken\n", 74281, "internal error. ----- dvagent Error: broken"},
        {true, "nothing useful\n", 60840, "internal error"},
        {true, "exit code\n", 60840, "internal error"},
        {false, "connecting\nqvrdedvane_error node is down\nqvrdedvane_error later\n", 6211,
         "node is down"},
        {false, "plain failure\n", 80678, "Corvane client service"},
        {false, "qvrdedvane_error\n", 80678, "Corvane"},
    };
    for (const auto &c : cases) {
        const std::string p = log(c.out);
        errinfo *e = c.agent ? parse_dvagent_log_for_err(p.c_str(), 9)
                             : parse_qvrdedvane_log_for_err(p.c_str());
        EXPECT_EQ(msgnum(e), c.msg) << c.out;
        EXPECT_NE(text(e).find(c.has), std::string::npos) << text(e);
    }
    EXPECT_EQ(msgnum(parse_qvrdedvane_log_for_err((dir_ + "/absent").c_str())), 86548);
    EXPECT_EQ(msgnum(parse_dvagent_log_for_err(nullptr, 9)), 86548);
}

TEST_F(DedupProc, LocalRunsStartTheToolWithItsEnvironment)
{
    put(dir_ + "/qvrdvcli.out", "0,1,starting\n1,23001,need more\n");
    put(dir_ + "/qvrdvcli.exit", "1");
    char a0[] = "qvrdvcli", a1[] = "dvsnap", a2[] = "delete", a3[] = "--name=c 1";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    errinfo *e = run_spawn_cmd(argv, nullptr, nullptr, nullptr, 0, 0, -1, 2);
    EXPECT_EQ(msgnum(e), 60841) << text(e);
    EXPECT_EQ(files_in_tmp(), 0) << "the output file is removed";

    char b0[] = "qvrdedvane", b1[] = "-N", b2[] = "lbl";
    char *argv2[] = {b0, b1, b2, nullptr};
    EXPECT_EQ(run_spawn_cmd(argv2, "localhost", nullptr, nullptr, 0, 0, -1, 2), nullptr);
    EXPECT_EQ(calls(), "qvrdvcli <dvsnap> <delete> <--name=c 1>\nenv HOME=</root>\n"
                       "qvrdedvane <-N> <lbl>\nenv HOME=</home/someone>\n");

    // Exit code only in the plain mode; a signal is no success.
    put(dir_ + "/qvrdedvane.exit", "3");
    EXPECT_EQ(msgnum(run_spawn_cmd(argv2, nullptr, nullptr, nullptr, 0, 0, -1, 8)), 4238);
    put(dir_ + "/qvrdedvane.signal", "KILL");
    errinfo *k = run_spawn_cmd(argv2, nullptr, nullptr, nullptr, 0, 0, -1, 2);
    EXPECT_EQ(msgnum(k), 86558);
    EXPECT_NE(text(k).find("signal [9]"), std::string::npos) << text(k);
    EXPECT_EQ(files_in_tmp(), 0);

    char c0[] = "/nonexistent/qvrdvcli";
    char *argv3[] = {c0, nullptr};
    errinfo *s = run_spawn_cmd(argv3, nullptr, nullptr, nullptr, 0, 0, -1, 2);
    EXPECT_NE(msgnum(s), -1) << "a program that cannot start is no success";
    EXPECT_EQ(files_in_tmp(), 0);
}

TEST_F(DedupProc, RemoteRunsGoThroughQvrexecWithoutSecretsOnDisplay)
{
    Debug = 2;
    char a0[] = "qvrdedvane", a1[] = "-u", a2[] = "admin", a3[] = "-p", a4[] = "s3cr3t",
         a5[] = "-N", a6[] = "label \"two\" (a\\b)", a7[] = "--password=other 1";
    char *argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, nullptr};
    setrapcryptkey("Kq7#zP2");
    testing::internal::CaptureStderr();
    errinfo *e = run_spawn_cmd(argv, "dedupnode.invalid", nullptr, "pw9", 1, 0, -1, 2);
    const std::string dbg = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, nullptr) << text(e);
    const std::string log = calls();
    EXPECT_EQ(log.rfind("qvrexec <-v> <-D2> <-c> <dedupnode.invalid>\n", 0), 0u) << log;
    EXPECT_NE(log.find("env RUSER=<root>\n"), std::string::npos) << log;
    val *v = val_new("pw9");
    rap_crypt(v);
    EXPECT_NE(log.find(std::string("env RPASSWD=<") + v->text + ">\n"), std::string::npos);
    EXPECT_STRNE(v->text, "pw9");
    val_free(v);
    // The remote shell rebuilds exactly the vector that was given.
    EXPECT_NE(log.find("\nqvrdedvane <-u> <admin> <-p> <s3cr3t> <-N> <label \"two\" (a\\b)> "
                       "<--password=other 1>\n"),
              std::string::npos)
        << log;
    EXPECT_NE(dbg.find("rhost is dedupnode.invalid, user root: rcmd is `qvrdedvane -u admin "
                       "-p xxxxxx -N \"label \\\"two\\\" (a\\\\b)\" \"--password=xxxxxxx\"'"),
              std::string::npos)
        << dbg;
    EXPECT_EQ(dbg.find("s3cr3t"), std::string::npos) << dbg;
    EXPECT_EQ(dbg.find("other"), std::string::npos) << dbg;
    EXPECT_EQ(dbg.find("pw9"), std::string::npos) << dbg;

    // A failure on the node is read from the node tool's output.
    put(dir_ + "/qvrdedvane.out", "qvrdedvane_error label busy\n");
    put(dir_ + "/qvrdedvane.exit", "4");
    errinfo *f = run_spawn_cmd(argv, "dedupnode.invalid", nullptr, nullptr, 0, 0, -1, 2);
    EXPECT_EQ(msgnum(f), 6211);
    EXPECT_EQ(text(f), "label busy\n");
    EXPECT_EQ(files_in_tmp(), 0);
}

TEST_F(DedupProc, RemoteRunsRefuseShellCharacters)
{
    for (const char *bad : {"a;b", "a|b", "a&b", "$(id)", "`id`", "a<b", "a>b", "a\nb", "a\rb"}) {
        std::string arg = bad;
        char a0[] = "qvrdedvane", a1[] = "-N";
        char *argv[] = {a0, a1, arg.data(), nullptr};
        EXPECT_EQ(msgnum(run_spawn_cmd(argv, "dedupnode.invalid", nullptr, nullptr, 0, 0, -1, 2)),
                  86554)
            << bad;
        // A non-default user makes even this host a remote run.
        EXPECT_EQ(msgnum(run_spawn_cmd(argv, "localhost", "admin", nullptr, 0, 0, -1, 0)), 86554);
    }
    EXPECT_EQ(calls(), "") << "nothing was started";
    EXPECT_EQ(files_in_tmp(), 0);
}

TEST_F(DedupProc, DeletionChildHandedOverByTheHostsReaper)
{
    put(dir_ + "/qvrdedvane.exit", "3");
    char a0[] = "qvrdedvane";
    char *argv[] = {a0, nullptr};
    pid_t pid = -1;
    int remote = 1;
    ASSERT_EQ(spawn_cmd(argv, nullptr, nullptr, nullptr, 0, 0, 2, 0, &pid, nullptr, &remote),
              nullptr);
    EXPECT_EQ(remote, 0);
    Dedup_delete_child.pid = pid;
    EXPECT_EQ(check_for_dedup_child(pid + 1, 0), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);  // the host's reaper
    EXPECT_EQ(check_for_dedup_child(pid, status), 1);
    errinfo *e = dedup_waitchild_for_delete(pid, nullptr, 0, 1);
    EXPECT_EQ(msgnum(e), 4238);
    EXPECT_NE(text(e).find("return code [3]"), std::string::npos) << text(e);
    EXPECT_EQ(Dedup_delete_child.pid, 0);
    EXPECT_EQ(Dedup_delete_child.status, 0);
    EXPECT_EQ(Dedup_delete_child.reaped, 0);

    // Collected elsewhere and never handed over.
    ASSERT_EQ(spawn_cmd(argv, nullptr, nullptr, nullptr, 0, 0, 2, 0, &pid, nullptr, &remote),
              nullptr);
    Dedup_delete_child.pid = pid;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(msgnum(dedup_waitchild_for_delete(pid, nullptr, 0, 1)), 86556);
    EXPECT_EQ(Dedup_delete_child.pid, 0);

    // Waited for here.
    unlink((dir_ + "/qvrdedvane.exit").c_str());
    ASSERT_EQ(spawn_cmd(argv, nullptr, nullptr, nullptr, 0, 0, 2, 0, &pid, nullptr, &remote),
              nullptr);
    Dedup_delete_child.pid = pid;
    EXPECT_EQ(dedup_waitchild_for_delete(pid, nullptr, 0, 1), nullptr);
}

}  // namespace
