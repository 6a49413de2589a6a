// krixsbtreportd's road: started as libkrixsbt starts it, served by the
// SBT library's own report client in this process (a backup channel and a
// restore channel, one report session), its two utility jobs at the
// stand-in job daemon; malformed requests written by python3's struct get
// no answer while the daemon goes on serving; a second daemon for the same
// session ends at once; a session of restores alone is reported too;
// SIGTERM reports the open session as failed by it, ends the daemon with 1
// and keeps its log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "module/app/krix_appid.h"
#include "oracle/qxora_report.h"
#include "qvr/lib/rap/locators.h"
#include "oracle/tools/qxora_snmpd.h"
#include "liblocal/proc/qjuser.h"
#include "testutil/in_child.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace sbtreportd_test {

// A python3 peer: one request with the FIFO framing to the daemon of pid,
// the answer (or "none" after 3 s) read from its own client FIFO.
const char Peer[] = R"(import os, select, struct, sys, time
tmp, pid, key, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
me = os.getpid()
text = b'start time: 100;' + (b' QVR_DEBUG_LEVEL: 1;' if mode == 'debug' else b'') + b'\0'
marker, version, head, kind, typ = 0xACBDACBD, 1, 40, 1, 0
if mode == 'marker': marker = 0xABCDDCBA
if mode == 'kind': kind = 2
if mode == 'version': version = 2
if mode == 'type': typ = 4
if mode == 'open': text = text[:-1]
total = 40 + len(text) + (4 if mode == 'length' else 0)
msg = struct.pack('<IHHHHIQQII', marker, version, head, kind, typ, me, 0, key, total, 0xACBDACBD)
msg = msg[:36] + struct.pack('<I', marker if mode != 'endmark' else 1) + text
frame = struct.pack('<IHHHHiQQII', 0xABCDDCBA, 1, 40, 0, 0, me, 0, key, 40 + len(msg), 0xABCDDCBA)
mine = '%s/libkrixsbt_%08d_0_%d.write' % (tmp, me, key)
os.mkfifo(mine, 0o600)
if mode == 'foreign': os.chown(mine, 65534, 65534)
r = os.open(mine, os.O_RDONLY | os.O_NONBLOCK)
w = os.open('%s/krixsbtreportd_%08d.read' % (tmp, pid), os.O_WRONLY | os.O_NONBLOCK)
os.write(w, frame + msg)
got = b''
end = time.time() + 3
while time.time() < end:
    if select.select([r], [], [], 0.1)[0]:
        b = os.read(r, 4096)
        if b: got += b
        if len(got) > 80 and got[80:].find(b'\0') >= 0: break
os.unlink(mine)
print(got[80:].split(b'\0')[0].decode() if got else 'none')
)";

class Daemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SbtReportdPrivate only";
        root = testutil::make_temp_dir("reportd");
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        saved = qj_sysroot();
        qj_set_sysroot(root);
        setenv("KRIX_SYSROOT", root.c_str(), 1);
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777), 1);
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_logsdir().shown(), 0755), 1);
        tmp = find_qvrapps_tmpdir().shown();
        ASSERT_TRUE(server.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server.start({}, 111)) << server.error();
        std::ofstream(root + "/peer.py") << Peer;
        krix_auth_as_module();
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        server.stop();
        unsetenv("KRIX_SYSROOT");
        qj_set_sysroot(saved);
        testutil::remove_tree(root);
    }
    int start(int pid)
    {
        int st = -1;
        testutil::run_output("env KRIX_SYSROOT=" + root +
                                 " ASAN_OPTIONS=detect_leaks=0 " KRIXSBTREPORTD " -o PROCESS_PID=" +
                                 std::to_string(pid),
                             &st);
        return st;
    }
    std::string daemon_file(int pid, const char *ext)
    {
        char name[64];
        snprintf(name, sizeof name, "/krixsbtreportd_%08d.%s", pid, ext);
        return tmp + name;
    }
    bool wait_for(const std::function<bool()> &done, int seconds = 120)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (done())
                return true;
            usleep(50 * 1000);
        }
        return done();
    }
    std::string peer(int pid, uint64_t key, const char *mode)
    {
        return testutil::run_output("python3 " + root + "/peer.py " + tmp + " " +
                                    std::to_string(pid) + " " + std::to_string(key) + " " + mode);
    }
    std::string jobs() { return server.read_file("jobd.log"); }
    std::string root, saved, tmp;
    qvrsimd_test::Proc server;
};

// While it lives, the daemons this test starts are its children once their
// parents end, so that their exit status can be read.
struct Subreaper {
    Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_F(Daemon, DISABLED_ASessionOfTwoChannelsBecomesTwoJobReports)
{
    const Subreaper reaper;
    const int key = getpid();
    ASSERT_EQ(start(key), 0);
    ASSERT_TRUE(wait_for([&] { return access(daemon_file(key, "read").c_str(), F_OK) == 0; }));
    // Malformed requests get nothing; the daemon still answers a good one.
    for (const char *mode : {"marker", "endmark", "kind", "version", "type", "length", "foreign"})
        EXPECT_EQ(peer(key, 77, mode), "none\n") << mode;
    // An unterminated payload and a channel start of key 0 are refused with a reason.
    EXPECT_NE(peer(key, 77, "open").find("The input message has wrong format."), std::string::npos);
    const std::string zero = peer(key, 0, "good");
    EXPECT_NE(zero.find("Unable to add the information into the channel re"), std::string::npos)
        << zero;
    const std::string good = peer(key, 78, "good");
    EXPECT_NE(good.find("operation: succeeded"), std::string::npos) << good;

    // A second daemon for the session ends with 0 and leaves the first alone.
    EXPECT_EQ(start(key), 0);
    EXPECT_EQ(access(daemon_file(key, "read").c_str(), F_OK), 0);

    char host[256] = "";
    gethostname(host, sizeof host);
    const int64_t now = qj_time(nullptr);
    qxora_snmp_sess_t *b = qxora_snmp_sess_new(host, now, key);
    qxora_snmp_sess_t *r = qxora_snmp_sess_new(host, now + 2, key);
    // 15 s after the last start still joins; 16 s after it starts another session.
    qxora_snmp_sess_t *joins = qxora_snmp_sess_new(host, now + 17, key);
    qxora_snmp_sess_t *apart = qxora_snmp_sess_new(host, now + 33, key);
    for (qxora_snmp_sess_t *s : {b, r, joins, apart}) {
        s->server = strdup("localhost");
        s->client = strdup("localhost");
        qxora_snmp_open_channel(nullptr, s, nullptr);
    }
    qxora_snmp_add_piece(nullptr, b, "piece_b1", 1);
    qxora_snmp_close_piece(nullptr, b, "piece_b1", 1, 1);
    qxora_snmp_add_piece(nullptr, r, "piece_r1", 0);
    qxora_snmp_close_piece(nullptr, r, "piece_r1", 1, 0);
    qxora_snmp_add_piece(nullptr, joins, "piece_j1", 1);
    qxora_snmp_close_piece(nullptr, joins, "piece_j1", 1, 1);
    // A session of restores alone has no client of its own.
    qxora_snmp_add_piece(nullptr, apart, "piece_a1", 0);
    qxora_snmp_close_piece(nullptr, apart, "piece_a1", 1, 0);
    qxora_snmp_end_channel(nullptr, b, now + 5);
    qxora_snmp_end_channel(nullptr, r, now + 6);
    qxora_snmp_end_channel(nullptr, joins, now + 20);
    qxora_snmp_end_channel(nullptr, apart, now + 36);
    for (qxora_snmp_sess_t *s : {b, r, joins, apart})
        qxora_snmp_sess_free(s);
    // The channel 78 of the python peer is gone too: its session is reported
    // with exit code 139 but carries no report, so it makes no job.
    ASSERT_TRUE(wait_for([&] {
        const std::string j = jobs();
        size_t n = 0;
        for (size_t at = j.find("KRIX SNMP REPORT"); at != std::string::npos;
             at = j.find("KRIX SNMP REPORT", at + 1))
            ++n;
        return n >= 3;
    })) << jobs();
    const std::string j = jobs();
    EXPECT_NE(j.find("save job"), std::string::npos) << j;
    EXPECT_NE(j.find("recover job"), std::string::npos) << j;
    EXPECT_NE(j.find("name=KRIX SNMP REPORT"), std::string::npos) << j;

    // A session still open is reported at SIGTERM as ended by the signal.
    qxora_snmp_sess_t *open = qxora_snmp_sess_new(host, now + 60, key);
    open->server = strdup("localhost");
    open->client = strdup("localhost");
    qxora_snmp_open_channel(nullptr, open, nullptr);
    qxora_snmp_add_piece(nullptr, open, "piece_o1", 1);

    // The restores alone were reported on their own, without a client.
    size_t restores = 0;
    for (size_t at = j.find("type: recover job"); at != std::string::npos;
         at = j.find("type: recover job", at + 1))
        ++restores;
    EXPECT_EQ(restores, 2u) << j;

    // SIGTERM: the open session reported as failed by the signal, exit 1,
    // its lock gone and the debug log kept.
    const std::string pidtext = testutil::run_output("fuser " + daemon_file(key, "daemon") +
                                                     " 2>/dev/null");
    const pid_t d = static_cast<pid_t>(atoi(pidtext.c_str()));
    ASSERT_GT(d, 0) << pidtext;
    kill(d, SIGTERM);
    int status = -1;
    EXPECT_TRUE(wait_for([&] { return waitpid(d, &status, WNOHANG) == d; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(access(daemon_file(key, "read").c_str(), F_OK), 0);
    qxora_snmp_sess_free(open);
    const std::string all = jobs();
    const size_t aborted = all.find("actual exit code: 143;");
    ASSERT_NE(aborted, std::string::npos) << all;
    const std::string report = all.substr(aborted, all.find("\n90\t", aborted) - aborted);
    EXPECT_NE(report.find("completion status: failed;"), std::string::npos) << report;
    EXPECT_NE(report.find("completion severity: 50;"), std::string::npos) << report;
    EXPECT_NE(report.find("type: save job;"), std::string::npos) << report;
    EXPECT_NE(
        testutil::run_output("ls " + std::string(find_qvrapps_logsdir().shown())).find("daemon"),
        std::string::npos);
    const std::string log = testutil::run_output(
        "cat " + std::string(find_qvrapps_logsdir().shown()) + "/*daemon* 2>/dev/null");
    EXPECT_NE(log.find(") fit for the request start time '" + std::to_string(now + 17) + "'."),
              std::string::npos)
        << log.substr(0, 4000);
    EXPECT_NE(log.find(") for the request start time '" + std::to_string(now + 33) + "'."),
              std::string::npos);
    EXPECT_EQ(log.find(") for the request start time '" + std::to_string(now + 17) + "'."),
              std::string::npos);
}

// The server gone, killed or frozen, when the sweep makes a session's job
// report: the daemon still ends (its calls' deadlines and its 30 s count
// at ten times the speed of libfaketime's clock), its log names the server
// and no report is logged as sent.
TEST_F(Daemon, DISABLED_TheSweepEndsWithinItsDeadlinesWhenTheServerIsGone)
{
    const char *faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (access(faketime, R_OK) != 0)
        GTEST_SKIP() << "libfaketime is not installed";
    char host[256] = "";
    gethostname(host, sizeof host);
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen" : "killed");
        if (server.pid() <= 0) {
            ASSERT_TRUE(server.start({}, 111)) << server.error();
        }
        const int key = getpid() * 10 + (frozen ? 1 : 2);
        const std::string logs = find_qvrapps_logsdir().shown();
        (void)!system(("rm -f " + logs + "/*daemon*").c_str());
        int st = -1;
        testutil::run_output(
            "env KRIX_SYSROOT=" + root + " LD_PRELOAD=" + faketime +
                " FAKETIME='+0 x10' "
                "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 " KRIXSBTREPORTD
                " -o PROCESS_PID=" +
                std::to_string(key),
            &st);
        ASSERT_EQ(st, 0);
        ASSERT_TRUE(wait_for([&] { return access(daemon_file(key, "read").c_str(), F_OK) == 0; }));
        const int64_t now = qj_time(nullptr);
        qxora_snmp_sess_t *b = qxora_snmp_sess_new(host, now, key);
        b->server = strdup("localhost");
        b->client = strdup("localhost");
        b->debug_level = 1;  // the daemon keeps its log
        qxora_snmp_open_channel(nullptr, b, nullptr);
        qxora_snmp_add_piece(nullptr, b, "piece_s1", 1);
        qxora_snmp_close_piece(nullptr, b, "piece_s1", 1, 1);
        if (frozen)
            ASSERT_TRUE(server.freeze());
        else
            server.stop();
        qxora_snmp_end_channel(nullptr, b, now + 5);
        qxora_snmp_sess_free(b);
        const bool ended =
            wait_for([&] { return access(daemon_file(key, "read").c_str(), F_OK) != 0; }, 240);
        if (frozen) {
            server.thaw();
            server.stop();
        }
        EXPECT_TRUE(ended) << "the daemon is still there";
        const std::string log = testutil::run_output("cat " + logs + "/*daemon* 2>/dev/null");
        EXPECT_NE(log.find("All channels in the session node"), std::string::npos)
            << log.substr(0, 4000);
        EXPECT_EQ(log.find("The job_worker_end succeeded."), std::string::npos) << log;
        EXPECT_EQ(log.find("The job_add_attrs succeeded."), std::string::npos) << log;
        const size_t failed = log.find(" returned error '");
        ASSERT_NE(failed, std::string::npos) << log.substr(0, 4000);
        EXPECT_NE(log.find("The job report was not sent to the server 'localhost'.", failed),
                  std::string::npos)
            << log.substr(failed, 600);
        EXPECT_EQ(jobs().find("KRIX SNMP REPORT"), std::string::npos);
    }
}

TEST(SbtReportdPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("Daemon.DISABLED_*:IdleDaemon.DISABLED_*");
}

}  // namespace sbtreportd_test

namespace sbtreportd_idle_test {

// An idle daemon counts 30 s down to 0 and quits, here at ten times the
// speed of libfaketime's clock; a channel that asked for debugging keeps
// the log that shows it.
TEST(IdleDaemon, DISABLED_CountsDownAndQuits)
{
    const char *faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (access(faketime, R_OK) != 0)
        GTEST_SKIP() << "libfaketime is not installed";
    const std::string root = testutil::make_temp_dir("reportidle");
    const std::string tmp = root + "/qvr/apps/tmp", logs = root + "/qvr/apps/logs";
    ASSERT_EQ(system(("mkdir -p " + tmp + " " + logs + " && chmod 1777 " + tmp).c_str()), 0);
    std::ofstream(root + "/peer.py") << sbtreportd_test::Peer;
    const int key = 900000 + getpid() % 90000;
    int st = -1;
    testutil::run_output(
        "env KRIX_SYSROOT=" + root + " LD_PRELOAD=" + faketime +
            " FAKETIME='+0 x10' ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 " KRIXSBTREPORTD
            " -o PROCESS_PID=" +
            std::to_string(key),
        &st);
    ASSERT_EQ(st, 0);
    char name[64];
    snprintf(name, sizeof name, "/krixsbtreportd_%08d.read", key);
    const std::string fifo = tmp + name;
    for (int i = 0; i < 1200 && access(fifo.c_str(), F_OK) != 0; ++i)
        usleep(50 * 1000);
    ASSERT_EQ(access(fifo.c_str(), F_OK), 0);
    const std::string answer = testutil::run_output("python3 " + root + "/peer.py " + tmp + " " +
                                                    std::to_string(key) + " 5 debug");
    EXPECT_NE(answer.find("operation: succeeded"), std::string::npos) << answer;
    // 44 s of its clock at most; a generous real deadline.
    for (int i = 0; i < 2400 && access(fifo.c_str(), F_OK) == 0; ++i)
        usleep(50 * 1000);
    EXPECT_NE(access(fifo.c_str(), F_OK), 0);
    const std::string log = testutil::run_output("cat " + logs + "/*daemon* 2>/dev/null");
    EXPECT_NE(log.find("had marked as dead."), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("Wait for 30 second to quit."), std::string::npos);
    EXPECT_NE(log.find("Wait for 0 second to quit."), std::string::npos);
    EXPECT_NE(log.find("Reached the wait limit, will quit."), std::string::npos);
    EXPECT_LT(log.find("Wait for 30 second to quit."), log.find("Wait for 0 second to quit."));
    testutil::remove_tree(root);
}

// The daemon starts in a cores directory of its own, open to every
// database user's daemon.
TEST(IdleDaemon, DISABLED_StartsInItsOwnCoresDirectory)
{
    const std::string root = testutil::make_temp_dir("reportstart");
    const std::string apps = root + "/qvr/apps";
    ASSERT_EQ(system(("mkdir -p " + apps + "/tmp " + apps + "/logs " + apps +
                      "/cores && chmod 1777 " + apps + "/tmp " + apps + "/cores")
                         .c_str()),
              0);
    const int key = 910000 + getpid() % 80000;
    int st = -1;
    testutil::run_output("env KRIX_SYSROOT=" + root +
                             " ASAN_OPTIONS=detect_leaks=0 " KRIXSBTREPORTD " -o PROCESS_PID=" +
                             std::to_string(key),
                         &st);
    ASSERT_EQ(st, 0);
    char name[64];
    snprintf(name, sizeof name, "/krixsbtreportd_%08d.", key);
    const std::string fifo = apps + "/tmp" + name + "read", lock = apps + "/tmp" + name + "daemon";
    for (int i = 0; i < 1200 && access(fifo.c_str(), F_OK) != 0; ++i)
        usleep(50 * 1000);
    ASSERT_EQ(access(fifo.c_str(), F_OK), 0);
    const pid_t d = static_cast<pid_t>(
        atoi(testutil::run_output("fuser " + lock + " 2>/dev/null").c_str()));
    ASSERT_GT(d, 0);
    char cwd[4096] = "";
    const ssize_t n = readlink(("/proc/" + std::to_string(d) + "/cwd").c_str(), cwd,
                               sizeof cwd - 1);
    EXPECT_EQ(std::string(cwd, n > 0 ? static_cast<size_t>(n) : 0), apps + "/cores/krixsbtreportd");
    struct stat sb {};
    ASSERT_EQ(stat((apps + "/cores/krixsbtreportd").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 01777u);
    kill(d, SIGTERM);
    for (int i = 0; i < 1200 && access(fifo.c_str(), F_OK) == 0; ++i)
        usleep(50 * 1000);
    EXPECT_NE(access(fifo.c_str(), F_OK), 0);
    testutil::remove_tree(root);
}

// The program's start names the tools' directory after the running
// program's own unless the caller named one (the start runs in a child of
// this test, whose program is then the one running).
TEST(IdleDaemon, DISABLED_TheToolsDirectoryIsTheProgramsUnlessGiven)
{
    const std::string program = KRIXSBTREPORTD;
    char self[4096] = "";
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string running(self, static_cast<size_t>(n));
    const std::string origin = running.substr(0, running.rfind('/') + 1);
    struct Row {
        const char *given;  // QVR_QXPATH of the caller; absent: unset
        std::string expect;
    } rows[] = {{nullptr, origin}, {"", origin}, {"/opt/given", "/opt/given"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.given ? row.given : "(unset)");
        const std::string said = in_child([&]() -> std::string {
            if (row.given)
                setenv("QVR_QXPATH", row.given, 1);
            else
                unsetenv("QVR_QXPATH");
            std::string argv0 = program, option = "-o", value = "PROCESS_PID=1";
            char *argv[] = {argv0.data(), option.data(), value.data(), nullptr};
            errinfo *err = sbtsnmp_init_program(3, argv);
            const std::string out = err ? "error" : qj_getenv("QVR_QXPATH");
            err_free(err);
            return out;
        });
        EXPECT_EQ(said, row.expect);
    }
}

}  // namespace sbtreportd_idle_test
