// The agent's command line and environment (checked as the stand-in agent
// records them), its exit texts, and the session slots.
#include "qvr/lib/transports/ddup_agent.h"
#include "qvr/lib/transports/ddup_session.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "testutil/testfiles.h"

namespace {

std::vector<std::string> vec(char **argv)
{
    std::vector<std::string> v;
    for (char **p = argv; p && *p; ++p)
        v.push_back(*p);
    return v;
}

std::vector<std::pair<int, std::string>> Posted;
// Keeps the id and the rendered text of each message, in posting order. Posted only grows here, so
// a test has to clear it before the call it watches.
int record(uint32_t, errinfo *e)
{
    char buf[1024];
    Posted.push_back({e->structext.id, msg_printbuf(e, buf, sizeof buf, nullptr, 1) ? buf : ""});
    return 1;
}

// The two save and recover command lines differ in every optional part. A cache directory gives
// --vardir and a null one --nocache. The values 0, 0, 1 after the ports give
// --xdrdata-conforming-stream=false, while 4096, 1, 2 drop it and add --fixedatomsize=4096 and
// --debug. The last two numbers end up in the log name, as in dvagent_save_77_88.log, and --bindir
// is the agent's directory, "/" for "/dvagent".
TEST(DdupAgent, CommandLines)
{
    ddup_cmdline c{"save",
                   "/opt/dv/bin/dvagent",
                   "/var/dv/cache",
                   "/nsr/logs",
                   "/usr/lib/qvr/libdvctl.so",
                   "127.0.0.1",
                   4001,
                   4002,
                   0,
                   0,
                   1,
                   77,
                   88};
    char *log = nullptr;
    // The log path is handed back as a separate allocation, released with free, while the array
    // goes to ddup_free_argv.
    char **a = ddup_agent_argv(&c, &log);
    EXPECT_EQ(vec(a), (std::vector<std::string>{
                          "/opt/dv/bin/dvagent", "--vardir=/var/dv/cache",
                          "--logfile=/nsr/logs/dvagent_save_77_88.log", "--bindir=/opt/dv/bin",
                          "--libdvctl_path=/usr/lib/qvr/libdvctl.so", "--ctlcallip=127.0.0.1",
                          "--ctlcallport=4001", "--stream=::127.0.0.1:4002", "--xdrctl",
                          "--x05=128", "--xdrdata-conforming-stream=false", "--nostdout"}));
    EXPECT_STREQ(log, "/nsr/logs/dvagent_save_77_88.log");
    free(log);
    ddup_free_argv(a);

    ddup_cmdline r{"rec_from_rep", "/dvagent", nullptr, "/l", "/lib.so", "10.0.0.1", 1, 2,
                   4096,           1,          2,       5,    6};
    // The log path is optional: with a null pointer it still appears in --logfile but is not
    // returned.
    a = ddup_agent_argv(&r, nullptr);
    EXPECT_EQ(vec(a), (std::vector<std::string>{"/dvagent", "--nocache",
                                                "--logfile=/l/dvagent_rec_from_rep_5_6.log",
                                                "--bindir=/", "--libdvctl_path=/lib.so",
                                                "--ctlcallip=10.0.0.1", "--ctlcallport=1",
                                                "--stream=::10.0.0.1:2", "--fixedatomsize=4096",
                                                "--xdrctl", "--x05=128", "--nostdout", "--debug"}));
    ddup_free_argv(a);

    a = ddup_sim_argv(7777, "1.2.3.4", 9999, 1, 3);
    EXPECT_EQ(vec(a), (std::vector<std::string>{"dvctl_test_server", "-c", "7777", "-i", "1.2.3.4",
                                                "-d", "9999", "-r", "-v", "3"}));
    ddup_free_argv(a);
}

TEST(DdupAgent, EnvironmentAndExitTexts)
{
    const std::string root = testutil::make_temp_dir("ddupenv");
    qj_set_sysroot(root);
    const char *old = getenv("LD_LIBRARY_PATH");
    // The text is copied because setenv and unsetenv may invalidate what getenv returned; old
    // itself is later tested only for null.
    const std::string saved = old ? old : "";
    // Without an inherited value the result must be the library directory alone, with no colon
    // after it; with "/a:/b" set, that directory must come first.
    unsetenv("LD_LIBRARY_PATH");
    char **e = ddup_agent_env();
    EXPECT_EQ(vec(e), std::vector<std::string>{"LD_LIBRARY_PATH=" + root + "/usr/lib/qvr/"});
    ddup_free_argv(e);
    setenv("LD_LIBRARY_PATH", "/a:/b", 1);
    e = ddup_agent_env();
    EXPECT_EQ(vec(e), std::vector<std::string>{"LD_LIBRARY_PATH=" + root + "/usr/lib/qvr/:/a:/b"});
    ddup_free_argv(e);
    if (old)
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");
    qj_set_sysroot("");
    testutil::remove_tree(root);

    // 150 and 178 lie just outside the lowest and highest codes listed with a text, 151 and 177,
    // and so check the fallback.
    const struct {
        int code;
        const char *text;
    } rows[] = {{0, "Success"},
                {151, "Login failed - Logins disabled or invalid user-id or password"},
                {158, "Cannot establish connection with server (possible network or DNS failure)"},
                {171, "Externally aborted by INT or TERM signals"},
                {177, "No matching dvsnaps selected"},
                {150, "Unknown error"},
                {178, "Unknown error"}};
    for (const auto &r : rows)
        EXPECT_STREQ(ddup_exit_text(r.code), r.text) << r.code;
}

// The stand-in agent started with our command line and environment: it
// records exactly what it got; an exit code 158 before connecting is
// reported with its text and the log path.
TEST(DdupAgent, StandInSeesTheCommandLineAndItsExitIsReported)
{
    const std::string dir = testutil::make_temp_dir("ddupagent");
    // The rules must exist before the agent is spawned. The same directory is given as the log
    // directory, and the agent's own record, dvagent.log, is read from it afterwards.
    std::ofstream(dir + "/dvagent.rules") << "exit 158\n";
    ddup_cmdline c{"save",
                   DVAGENT,
                   nullptr,
                   dir.c_str(),
                   "/usr/lib/qvr/libdvctl.so",
                   "127.0.0.1",
                   1,
                   2,
                   0,
                   0,
                   1,
                   static_cast<long>(getpid()),
                   9};
    char *log = nullptr;
    char **argv = ddup_agent_argv(&c, &log);
    char **env = ddup_agent_env();
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, DVAGENT, nullptr, nullptr, argv, env), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    Posted.clear();
    msg_set_post_func(record);
    // st is the raw status from waitpid, not the number 158; ddup_report_exit has to extract the
    // exit code itself.
    ddup_report_exit(argv[0], st, log);
    msg_set_post_func(nullptr);
    // Fatal, because the checks below index both messages: first the exit text, then the log path.
    ASSERT_EQ(Posted.size(), 2u);
    EXPECT_EQ(Posted[0].first, 60894);
    EXPECT_NE(Posted[0].second.find(
                  std::string(DVAGENT) +
                  " exited with \"Cannot establish connection with server (possible "
                  "network or DNS failure)\""),
              std::string::npos)
        << Posted[0].second;
    EXPECT_EQ(Posted[1].first, 60892);
    EXPECT_NE(Posted[1].second.find(log), std::string::npos);

    std::string expect;
    for (char **p = argv; *p; ++p)
        expect += std::string("argv ") + *p + "\n";
    const std::string seen = testutil::read_file(dir + "/dvagent.log");
    // The record must start with one line per argument, in order. The remainder is then compared
    // as a whole, so a second environment variable would fail the test.
    EXPECT_EQ(seen.substr(0, expect.size()), expect);
    // Exactly our environment.
    EXPECT_EQ(seen.substr(expect.size()), std::string("env ") + env[0] + "\n");
    ddup_free_argv(argv);
    ddup_free_argv(env);
    free(log);
    testutil::remove_tree(dir);
}

TEST(DdupAgent, FifthSessionWaitsWithKeepAlives)
{
    // Static, so that the lambda given to ddup_slot_take can count without capturing anything; it
    // is reset below because its value outlives one run of the test.
    static std::atomic<int> keepalives{0};
    keepalives = 0;
    const int saved = Ddup_slot_step;
    // A short step makes the waiting session come round often enough for a keep-alive within the
    // 2.5 seconds slept below.
    Ddup_slot_step = 1;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(ddup_slot_take(1, nullptr), 0);
    EXPECT_EQ(ddup_slots_active(), 4);
    std::atomic<bool> in{false};
    std::thread fifth([&] {
        ddup_slot_take(1, [] { ++keepalives; });
        in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // These checks are not fatal on purpose: leaving the test early would destroy a thread that is
    // still joinable, which ends the process.
    EXPECT_FALSE(in);
    EXPECT_GE(keepalives.load(), 1);
    // One release lets the fifth session in, and it takes the freed slot at once, so the count is
    // 4 again after the join.
    ddup_slot_release();
    fifth.join();
    EXPECT_TRUE(in);
    EXPECT_EQ(ddup_slots_active(), 4);
    for (int i = 0; i < 4; ++i)
        ddup_slot_release();
    EXPECT_EQ(ddup_slots_active(), 0);
    Ddup_slot_step = saved;
}

}  // namespace

namespace {

// A report is due once more than the interval has been added since the last one, or when the step
// is final. With 3072002 reported and an interval of 2048000, 4000000 adds only 927998 and stays
// silent, while 6000000 adds 2927998 and reports.
TEST(DdupProgress, ReportsAdaptTheirInterval)
{
    // Steps of one save: (amount, final, now) and what follows.
    const struct {
        uint64_t amount;
        int final;
        int64_t now;
        int due;
        uint64_t interval_after;
        // Sizes are rounded up to whole KiB: 1024001 bytes show as 1001. The rate covers the time
        // since the previous report: about 1.1 million bytes in 8 seconds is some 134.3 KiB a
        // second and shows as 135. A report in the same second as the last one repeats the earlier
        // rate, 159.
        const char *rate, *kib;
    } steps[] = {
        {1024000, 0, 1000, 0, 1024000, nullptr, nullptr},  // not above the interval
        {1024001, 0, 1000, 1, 1024000, "1", "1001"},       // first report: rate over 1000 s
        {3072002, 0, 1002, 1, 2048000, "1000", "3001"},    // 2 s later: interval doubles
        {4000000, 0, 1003, 0, 2048000, nullptr, nullptr},
        {6000000, 0, 1020, 1, 1024000, "159", "5860"},  // 18 s later: halves
        {6000100, 1, 1020, 1, 1024000, "159", "5860"},  // final: always, same second
        {7100000, 0, 1028, 1, 1024000, "135", "6934"},  // 8 s later: neither
    };
    ddup_progress p;
    ddup_progress_init(&p);
    // One state runs through all the rows, so each depends on those before it and their order must
    // stay.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.amount);
        char rate[32] = "", kib[32] = "";
        EXPECT_EQ(ddup_progress_step(&p, s.amount, s.final, s.now, rate, kib), s.due);
        EXPECT_EQ(p.interval, s.interval_after);
        if (s.due) {
            EXPECT_STREQ(rate, s.rate);
            EXPECT_STREQ(kib, s.kib);
        }
    }
}

}  // namespace
