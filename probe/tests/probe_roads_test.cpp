// krixprobe's Informix, Lotus, Oracle and Sybase roads against the stand-in
// server and each database's stand-in: the exit status through the real
// program, "state" of the type-19 job in the job daemon's log (60
// registration, 190 attributes, 90 completion, 70 end) handed back through
// -t, and a server that is frozen ends the run failed naming it. Runs inside
// a private network namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qvr/lib/rap/resource.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace probe_db_roads {

constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

struct Outcome {
    int status = -1;
    std::string output;
    long seconds = 0;
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

struct Client {
    std::string group, saveset, command, config;
};

class ProbeDbRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside ProbeDbRoadPrivate only";
        dir_ = testutil::make_temp_dir("probedbroad");
        testproc::command_output("mkdir -p '" + dir_ + "/root/qvr/apps/tmp'");
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
    }
    void TearDown() override
    {
        if (server_.pid() > 0)
            kill(server_.pid(), SIGCONT);
        server_.stop();
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // The client resources of localhost, then the server started.
    void serve(const std::vector<Client> &clients)
    {
        resource agent{resdbt::attrs_of("QVRLA", {{"name", "localhost"}}), {}};
        reslist *list = nullptr;
        reslist_add(&list, &agent);
        for (const Client &c : clients) {
            resource r{resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                       {"protection group list", c.group.c_str()},
                                                       {"save set", c.saveset.c_str()},
                                                       {"backup command", c.command.c_str()},
                                                       {"backup config", c.config.c_str()}}),
                       {}};
            reslist_add(&list, &r);
        }
        resdbt::Tree tree;
        resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    Outcome probe(const std::string &args, const std::string &env = "",
                  const std::string &group = "G")
    {
        const std::string run = "env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 "
                                "KRIX_SYSROOT=" +
                                dir_ + "/root " + env + " ";
        const auto start = std::chrono::steady_clock::now();
        const std::string out = testproc::command_output(
            "cd '" + dir_ + "' && " + run + KRIXPROBE " -s localhost -c localhost -g " + group +
            " " + args + " >probe.out 2>&1; echo $?");
        Outcome o;
        o.seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/probe.out");
        return o;
    }
    std::vector<std::string> jobd_lines(const std::string &prefix)
    {
        std::vector<std::string> lines;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }
    std::string last(const std::string &prefix)
    {
        const std::vector<std::string> l = jobd_lines(prefix);
        return l.empty() ? "" : l.back();
    }
    // Every registered job ended; the last one with this status and state
    // (an empty state: none sent).
    void expect_job(const char *status, const std::string &state)
    {
        EXPECT_EQ(jobd_lines("60\t").size(), jobd_lines("70\t").size())
            << server_.read_file("jobd.log");
        EXPECT_TRUE(has(last("60\t"), "type=19")) << server_.read_file("jobd.log");
        EXPECT_TRUE(has(last("90\t"), std::string("completion status=") + status))
            << server_.read_file("jobd.log");
        const std::string sent = last("190\t");
        if (state.empty())
            EXPECT_EQ(sent.substr(sent.size() - 12), "attrs=state=")
                << server_.read_file("jobd.log");
        else
            EXPECT_TRUE(has(sent, "state=" + state)) << server_.read_file("jobd.log");
    }
    // A server frozen while the database is asked (the stand-in waits on
    // the FIFO `hold` after writing `started`): the run fails within its
    // deadlines (the clock at fifty times its speed), naming the server.
    void expect_frozen_server_fails(const std::string &args, const std::string &env,
                                    const std::string &hold, const std::string &started)
    {
        if (access(kFaketime, R_OK) != 0)
            GTEST_SKIP() << "libfaketime is not installed";
        ASSERT_EQ(mkfifo(hold.c_str(), 0666), 0);
        const std::string run = "env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 "
                                "KRIX_SYSROOT=" +
                                dir_ + "/root " + env + " LD_PRELOAD=" + kFaketime +
                                " FAKETIME='+0 x50' ";
        const auto start = std::chrono::steady_clock::now();
        testproc::command_output("cd '" + dir_ + "' && (" + run + KRIXPROBE +
                                 " -s localhost -c localhost -g G " + args +
                                 " >probe.out 2>&1; echo $? >probe.status) >/dev/null 2>&1 &");
        auto waited = [&] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - start)
                .count();
        };
        while (access(started.c_str(), F_OK) != 0 && waited() < 60)
            usleep(20000);
        ASSERT_EQ(access(started.c_str(), F_OK), 0) << testutil::read_file(dir_ + "/probe.out");
        ASSERT_EQ(kill(server_.pid(), SIGSTOP), 0);
        const int fd = open(hold.c_str(), O_WRONLY);
        if (fd >= 0)
            close(fd);
        while (access((dir_ + "/probe.status").c_str(), F_OK) != 0 && waited() < 300)
            usleep(50000);
        kill(server_.pid(), SIGCONT);
        const std::string output = testutil::read_file(dir_ + "/probe.out");
        EXPECT_EQ(std::atoi(testutil::read_file(dir_ + "/probe.status").c_str()), 255) << output;
        EXPECT_TRUE(has(output, "backup server localhost")) << output;
        EXPECT_LT(waited(), 120) << output;
    }
    qvrsimd_test::Proc server_;
    std::string dir_;
};

// --- Informix ------------------------------------------------------------

class IfmxRoad : public ProbeDbRoad {
protected:
    void SetUp() override
    {
        ProbeDbRoad::SetUp();
        if (IsSkipped())
            return;
        ifx_ = dir_ + "/ifx";
        for (const char *d : {"", "/bin", "/onbar"})
            mkdir((ifx_ + d).c_str(), 0755);
        std::ofstream(ifx_ + "/bin/onbar_d") << "";
        ASSERT_EQ(symlink(DBACCESS, (ifx_ + "/bin/dbaccess").c_str()), 0);
        std::ofstream(dir_ + "/ifx.cfg") << "INFORMIXDIR = " << ifx_ << "\n";
        serve({{"G", "INFORMIX:/ids1", "krixsave -z " + dir_ + "/ifx.cfg", ""}});
    }
    void uniqid(long n) { std::ofstream(ifx_ + "/onbar/uniqid", std::ios::trunc) << n << "\n"; }
    std::string opts(const std::string &more = "") { return "-o LOG_THRESHOLD=30" + more; }
    std::string ifx_;
};

TEST_F(IfmxRoad, DISABLED_DueNotDueAndTheStateBack)
{
    uniqid(1234);
    Outcome o = probe("-t 1200 " + opts() + " INFORMIX:/ids1");
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "1234");
    // The state goes back whether due or not.
    uniqid(1250);
    o = probe("-t 1234 " + opts() + " INFORMIX:/ids1");
    EXPECT_EQ(o.status, 1) << o.output;
    expect_job("failed", "1250");
    // No state, or one that is no number: due.
    for (const char *state : {"", "-t 12x4 "}) {
        o = probe(std::string(state) + opts() + " INFORMIX:/ids1");
        EXPECT_EQ(o.status, 0) << state << o.output;
        expect_job("succeeded", "1250");
    }
    // dbaccess ran from its argument vector, no shell between, with the
    // statement on its standard input and the server's environment.
    const std::string calls = testutil::read_file(ifx_ + "/onbar/dbaccess.log");
    EXPECT_TRUE(has(calls, "dbaccess sysmaster -\nparent krixprobe\n")) << calls;
    EXPECT_TRUE(has(calls, "env INFORMIXSERVER=ids1 INFORMIXSQLHOSTS= PATH=" + ifx_ + "/bin"))
        << calls;
    EXPECT_TRUE(has(calls, "sql select MAX(uniqid) from syslogs\n")) << calls;
    // Its output files do not stay behind.
    EXPECT_EQ(testproc::command_output("find '" + dir_ + "/root' -name 'IDS*'"), "");
}

TEST_F(IfmxRoad, DISABLED_FailuresAreFailures)
{
    // The server down: no decision, the job failed without a state.
    Outcome o = probe("-t 1200 " + opts() + " INFORMIX:/ids1");
    EXPECT_EQ(o.status, 255) << o.output;
    expect_job("failed", "");
    // A hosts file dbaccess cannot use.
    std::ofstream(ifx_ + "/onbar/stderr") << "25553: Cannot open sqlhosts\n";
    o = probe("-t 1200 " + opts(",INFORMIXSQLHOSTS=/nowhere") + " INFORMIX:/ids1");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "INFORMIXSQLHOSTS setting is incorrect.")) << o.output;
    expect_job("failed", "");
    unlink((ifx_ + "/onbar/stderr").c_str());
    // No threshold; no on-bar daemon where INFORMIXDIR points.
    o = probe("-t 1200 INFORMIX:/ids1");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "73806")) << o.output;
    o = probe("-t 1200 -o LOG_THRESHOLD=30,INFORMIXDIR=" + dir_ + " INFORMIX:/ids1");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "Informix directory path \"" + dir_ + "\" is invalid.")) << o.output;
    expect_job("failed", "");
}

TEST_F(IfmxRoad, DISABLED_AFrozenServer)
{
    uniqid(1234);
    expect_frozen_server_fails("-t 1200 " + opts() + " INFORMIX:/ids1", "", ifx_ + "/onbar/release",
                               ifx_ + "/onbar/dbaccess.log");
}

TEST(ProbeDbRoadPrivate, Informix)
{
    qvrsimd_test::expect_private_run_passes("IfmxRoad.DISABLED_*");
}

}  // namespace probe_db_roads
