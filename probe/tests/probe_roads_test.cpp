// krixprobe's Informix, Lotus, Oracle and Sybase roads against the stand-in
// server and each database's stand-in: the exit status through the real
// program, "state" of the type-19 job in the job daemon's log (60
// registration, 190 attributes, 90 completion, 70 end) handed back through
// -t, and a server that is frozen ends the run failed naming it. Runs inside
// a private network namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr.h"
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
        drop_channel();
        if (server_.pid() > 0)
            server_.thaw();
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
        // The attributes sent for the job that ended last.
        const std::string end = last("90\t");
        const size_t at = end.find("job=");
        const std::string job = at == std::string::npos ? ""
                                                        : end.substr(at, end.find('\t', at) - at);
        std::string sent;
        for (const std::string &l : jobd_lines("190\t"))
            if (has(l, "\t" + job + "\t"))
                sent = l;
        if (state.empty())
            EXPECT_TRUE(sent.empty() || sent.substr(sent.size() - 12) == "attrs=state=")
                << server_.read_file("jobd.log");
        else
            EXPECT_TRUE(has(sent, "attrs=state=" + state)) << server_.read_file("jobd.log");
    }
    // A server frozen while the database is asked (the stand-in waits on
    // the FIFO `hold` after writing `started`): the run fails within its
    // deadlines (the clock `speed` times as fast), naming the server. A
    // wait that spans the stand-in's start and the test's release must keep
    // a minute of real time at that speed, whatever the load. With
    // `child_only`, only the probe's child (the one that asks the database
    // and the server) runs fast, so the parent's wait for it keeps real
    // seconds.
    void expect_frozen_server_fails(const std::string &args, const std::string &env,
                                    const std::string &hold, const std::string &started,
                                    const char *speed, bool child_only)
    {
        if (access(kFaketime, R_OK) != 0)
            GTEST_SKIP() << "libfaketime is not installed";
        ASSERT_EQ(mkfifo(hold.c_str(), 0666), 0);
        const std::string fast = std::string("LD_PRELOAD=") + kFaketime + " FAKETIME='+0 " + speed +
                                 "'";
        std::string program = KRIXPROBE;
        if (child_only) {
            // The parent spawns its argv[0]: a script of the same name that
            // starts the real program on the fast clock.
            const std::string bin = dir_ + "/fastchild";
            mkdir(bin.c_str(), 0755);
            std::ofstream(bin + "/krixprobe")
                << "#!/bin/sh\nexec env " << fast << " '" << KRIXPROBE << "' \"$@\"\n";
            chmod((bin + "/krixprobe").c_str(), 0755);
            program = "bash -c 'exec -a \"$0\" " KRIXPROBE " \"$@\"' '" + bin + "/krixprobe'";
        }
        const std::string run = "env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 "
                                "KRIX_SYSROOT=" +
                                dir_ + "/root " + env + " " + (child_only ? "" : fast) + " ";
        const auto start = std::chrono::steady_clock::now();
        testproc::command_output("cd '" + dir_ + "' && (" + run + program +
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
        ASSERT_TRUE(server_.freeze());
        // The stand-in is waiting on the FIFO once a writer can open it.
        int fd = -1;
        while ((fd = open(hold.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && waited() < 60)
            usleep(20000);
        EXPECT_GE(fd, 0) << "the stand-in never waited on " << hold;
        if (fd >= 0)
            close(fd);
        while (access((dir_ + "/probe.status").c_str(), F_OK) != 0 && waited() < 300)
            usleep(50000);
        server_.thaw();
        const std::string output = testutil::read_file(dir_ + "/probe.out");
        EXPECT_EQ(std::atoi(testutil::read_file(dir_ + "/probe.status").c_str()), 255) << output;
        EXPECT_TRUE(has(output, "backup server localhost")) << output;
        EXPECT_LT(waited(), 120) << output;
    }
    // A job channel to the server's job daemon, as the server hands the
    // probe one: "QVR_STD_MSG_FD=fd:-1:-1" for the next run (the channel is
    // closed by the next call or the fixture's end).
    std::string job_channel()
    {
        drop_channel();
        static const unsigned char key[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5,
                                                         8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2,
                                                         6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
        if (!keyed_) {
            server_.write_file("appkey.44",
                               std::string(reinterpret_cast<const char *>(key), QJMO_KEY_SIZE));
            qjmo_authinit(nullptr, "qvrstat", 44, key);
            keyed_ = true;
        }
        ssnchnl_start_reply *reply = create_jobs_channel("localhost", 1, &channel_);
        const bool ok = reply && reply->status == SSNCHNL_START_OK;
        if (reply) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), reply);
            free(reply);
        }
        if (!ok || !channel_)
            return "QVR_STD_MSG_FD=no-channel";
        fd_ = dup(channel_->fds[0]);
        return "QVR_STD_MSG_FD=" + std::to_string(fd_) + ":-1:-1";
    }
    void drop_channel()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (channel_)
            channel_->ops->ssndestroy(channel_);
        channel_ = nullptr;
    }
    qvrsimd_test::Proc server_;
    std::string dir_;
    ssnchnl *channel_ = nullptr;
    int fd_ = -1;
    bool keyed_ = false;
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
        // Group G2: no -z, the console's backup config instead.
        serve({{"G", "INFORMIX:/ids1", "krixsave -z " + dir_ + "/ifx.cfg", ""},
               {"G2", "INFORMIX:/ids1", "krixsave -l full",
                "type: KXWIZ_IFMX; INFORMIXDIR: \"" + ifx_ +
                    "\"; ONCONFIG: \"/etc/onconfig.ids1\";"}});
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

// The console's backup config gives the server's parameters (a name the
// probe does not know is skipped); QVR_DEBUG_FILE gets the run's debug lines.
TEST_F(IfmxRoad, DISABLED_TheConsolesConfigurationAndADebugFile)
{
    uniqid(1234);
    const std::string debug = dir_ + "/probe.debug";
    const Outcome o = probe("-t 1200 " + opts(",QVR_DEBUG_FILE=" + debug) + " INFORMIX:/ids1", "",
                            "G2");
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "1234");
    EXPECT_TRUE(has(testutil::read_file(debug), "Opened file " + debug + " for dprintf writing."))
        << o.output;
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
    // The probe's 300 s wait for dbaccess spans the release: five times the
    // speed leaves it a minute.
    expect_frozen_server_fails("-t 1200 " + opts() + " INFORMIX:/ids1", "", ifx_ + "/onbar/release",
                               ifx_ + "/onbar/dbaccess.log", "x5", false);
}

TEST(ProbeDbRoadPrivate, Informix)
{
    qvrsimd_test::expect_private_run_passes("IfmxRoad.DISABLED_*");
}

// --- Lotus ---------------------------------------------------------------

class LotusRoad : public ProbeDbRoad {
protected:
    void SetUp() override
    {
        ProbeDbRoad::SetUp();
        if (IsSkipped())
            return;
        // The child becomes the Notes user, who must reach the stand-in's files.
        chmod(dir_.c_str(), 0755);
        notes_ = dir_ + "/notes";
        mkdir(notes_.c_str(), 0777);
        mkdir((notes_ + "/db").c_str(), 0777);
        chmod(notes_.c_str(), 0777);
        chmod((notes_ + "/db").c_str(), 0777);
        span("comfort_span 1000\n");
        std::ofstream cfg(dir_ + "/notes.cfg");
        cfg << "Notes_ExecDirectory = " << NOTES_FULL_DIR << "\n"
            << "QVR_NOTES_INI_PATH = /n/notes.ini\n";
        if (getuid() == 0 && getpwnam("postgres"))
            cfg << "LOTUS_USER = postgres\n";
        cfg.close();
        // Group G2: no -z, the console's backup configuration instead, with
        // a parameter Krix does not know.
        serve({{"G", "NOTES:", "krixsave -z " + dir_ + "/notes.cfg", ""},
               {"G2", "NOTES:", "krixsave -l full",
                "type: QVR Lotus;\nname: LOTUS;\nNotes_ExecDirectory: \"" NOTES_FULL_DIR
                "\";\nQVR_NOTES_INI_PATH: \"/n/notes.ini\";\nQVR_NO_SUCH_PARAMETER: 1;\n"}});
    }
    void span(const std::string &lines)
    {
        std::ofstream(notes_ + "/db/admin4.nsf", std::ios::trunc) << lines;
        chmod((notes_ + "/db/admin4.nsf").c_str(), 0666);
    }
    std::string env() { return job_channel() + " NOTES_STAND_DIR=" + notes_; }
    // The Lotus children of this test's probes still running: other tests may
    // run probes of their own at the same time.
    std::vector<std::string> own_children() const
    {
        std::vector<std::string> pids;
        const std::string mark = "NOTES_STAND_DIR=" + notes_;
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string cmdline = testutil::read_file("/proc/" + pid + "/cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (cmdline.find("krixprobe -P 2") == std::string::npos)
                continue;
            std::string env_text = testutil::read_file("/proc/" + pid + "/environ");
            env_text.push_back('\0');
            if (env_text.find(mark + '\0') != std::string::npos)
                pids.push_back(pid);
        }
        return pids;
    }
    std::string notes_;
};

TEST_F(LotusRoad, DISABLED_DueNotDueAndTheChild)
{
    Outcome o = probe("-t 0 -o LOG_THRESHOLD=1000 NOTES:", env());
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "1000");
    // One job per run, the child's.
    EXPECT_EQ(jobd_lines("60\t").size(), 1u) << server_.read_file("jobd.log");
    span("comfort_span 999\n");
    o = probe("-t 1000 -o LOG_THRESHOLD=1000 NOTES:", env());
    EXPECT_EQ(o.status, 1) << o.output;
    expect_job("failed", "999");
    // A threshold past 32 bits is never met by a 32-bit span, whatever its
    // low bits say.
    o = probe("-o LOG_THRESHOLD=4294967306 NOTES:", env());
    EXPECT_EQ(o.status, 1) << o.output;
    // The statuses the probe lets through as due, and one it does not.
    span("comfort_status 5063\n");
    o = probe("-o LOG_THRESHOLD=10 NOTES:", env());
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "0");
    span("comfort_status 777\n");
    o = probe("-o LOG_THRESHOLD=10 NOTES:", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "Failed to check comfort span for admin4.nsf. Error (777)"))
        << o.output;
    expect_job("failed", "");
    // A child killed by a signal answered nothing: never "due".
    span("comfort_span 5000\ncomfort_signal 9\n");
    o = probe("-o LOG_THRESHOLD=10 NOTES:", env());
    EXPECT_EQ(o.status, 255) << o.output;

    // A parameter of the console's configuration that Krix does not know.
    o = probe("-o LOG_THRESHOLD=10 NOTES:", env(), "G2");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "The parameter 'QVR_NO_SUCH_PARAMETER' is not supported by Krix."))
        << o.output;

    const std::string calls = testutil::read_file(notes_ + "/calls.log");
    EXPECT_TRUE(has(calls, "NotesInitExtended [" KRIXPROBE "] [=/n/notes.ini]")) << calls;
    // The Notes library finds its own directory in the child's environment.
    EXPECT_TRUE(has(calls, "env Notes_ExecDirectory=" NOTES_FULL_DIR "\n")) << calls;
    if (getuid() == 0 && getpwnam("postgres")) {
        // The Notes user's ids and groups, none of root's.
        struct passwd *pw = getpwnam("postgres");
        std::string groups;
        int n = 64;
        std::vector<gid_t> list(64);
        getgrouplist("postgres", pw->pw_gid, list.data(), &n);
        const std::string ids = "ids uid=" + std::to_string(pw->pw_uid) +
                                " euid=" + std::to_string(pw->pw_uid) +
                                " gid=" + std::to_string(pw->pw_gid) +
                                " egid=" + std::to_string(pw->pw_gid) + " groups=";
        EXPECT_TRUE(has(calls, ids)) << calls;
        const size_t at = calls.find(ids);
        const std::string got = at == std::string::npos
                                    ? ""
                                    : calls.substr(at + ids.size(),
                                                   calls.find('\n', at) - at - ids.size());
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(has("," + got + ",", "," + std::to_string(list[i]) + ",")) << got;
        EXPECT_FALSE(has("," + got + ",", ",0,")) << got;
    }
}

TEST_F(LotusRoad, DISABLED_NoDescriptorsNoChild)
{
    const Outcome o = probe("-o LOG_THRESHOLD=10 NOTES:", "NOTES_STAND_DIR=" + notes_);
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(jobd_lines("60\t").empty()) << server_.read_file("jobd.log");
    EXPECT_EQ(testutil::read_file(notes_ + "/calls.log"), "");
}

TEST_F(LotusRoad, DISABLED_AChildThatHangsIsGivenUp)
{
    if (access(kFaketime, R_OK) != 0)
        GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_EQ(mkfifo((notes_ + "/comfort_release").c_str(), 0666), 0);
    // A child that ends on SIGTERM, and one deaf to it that must be killed.
    for (const char *deaf : {"0", "1"}) {
        SCOPED_TRACE(deaf);
        span(std::string("comfort_span 10\ncomfort_hold 1\ncomfort_deaf ") + deaf + "\n");
        const Outcome o = probe("-o LOG_THRESHOLD=10 NOTES:",
                                env() + " LD_PRELOAD=" + kFaketime + " FAKETIME='+0 x50'");
        EXPECT_EQ(o.status, 255) << o.output;
        EXPECT_TRUE(has(o.output, "The probe command failed to respond.")) << o.output;
        EXPECT_LT(o.seconds, 30) << o.output;
        // The child is gone, and with it its job.
        if (!own_children().empty()) {
            ADD_FAILURE() << "a child of the probe is left";
            close(open((notes_ + "/comfort_release").c_str(), O_WRONLY | O_NONBLOCK));
        }
    }
}

TEST_F(LotusRoad, DISABLED_AFrozenServer)
{
    span("comfort_span 10\ncomfort_hold 1\n");
    // The parent's 60 s wait for its child spans the release: only the
    // child runs fast.
    expect_frozen_server_fails("-o LOG_THRESHOLD=10 NOTES:", env(), notes_ + "/comfort_release",
                               notes_ + "/calls.log", "x50", true);
}

// A process keeps the ports of the first server it asked, so each road
// with a job channel runs in a private run of its own.
TEST(ProbeDbRoadPrivate, Lotus)
{
    qvrsimd_test::expect_private_run_passes(
        "LotusRoad.DISABLED_DueNotDueAndTheChild:LotusRoad.DISABLED_NoDescriptorsNoChild");
}

TEST(ProbeDbRoadPrivate, LotusFrozenServer)
{
    qvrsimd_test::expect_private_run_passes("LotusRoad.DISABLED_AFrozenServer");
}

TEST(ProbeDbRoadPrivate, LotusChildHangs)
{
    qvrsimd_test::expect_private_run_passes("LotusRoad.DISABLED_AChildThatHangsIsGivenUp");
}

// --- Oracle --------------------------------------------------------------

class OraRoad : public ProbeDbRoad {
protected:
    void SetUp() override
    {
        ProbeDbRoad::SetUp();
        if (IsSkipped())
            return;
        chmod(dir_.c_str(), 0755);
        home_ = dir_ + "/orahome";
        testproc::command_output("mkdir -p '" + home_ + "/lib64'");
        ASSERT_EQ(symlink(FAKEOCI_FULL, (home_ + "/lib64/libclntsh.so").c_str()), 0);
        // The Oracle OS user of OS authentication: any user but root.
        std::ofstream(dir_ + "/ora.cfg") << "ORACLE_HOME = " << home_ << "\n"
                                         << "ORACLE_USER = postgres\n";
        std::ofstream(dir_ + "/connect.rcv") << "connect target 'sys/Secret42@orclsvc';\n";
        // Group G2: no -z, the console's backup configuration instead.
        serve({{"G", "RMAN:orcl", "krixsave -z " + dir_ + "/ora.cfg", ""},
               {"G2", "RMAN:orcl", "krixsave -l full",
                "type: QVR Oracle RMAN;\nORACLE_HOME: \"" + home_ +
                    "\";\nOS_USER: postgres;\nORACLE_SID: orcl;\n"}});
    }
    // The fixture: the incarnation, the threads' current sequences (kNull: a
    // NULL maximum, kNoRow: no row), the disk-backup counts (count, sortable,
    // state form) and running sessions.
    static constexpr int kNull = -1, kNoRow = -2;
    void fixture(const std::vector<std::pair<int, int>> &sequences, int incarnation = 2,
                 const std::string &extra = "")
    {
        std::ofstream f(dir_ + "/oci.fixture", std::ios::trunc);
        f << "password Secret42\n"
          << "stmt select resetlogs_change# from v$database_incarnation where status = "
             "'CURRENT'\nrow 1000\n"
          << "stmt select incarnation# from v$database_incarnation where status = 'CURRENT'\n"
          << "row " << incarnation << "\n"
          << (sequences.empty() ? "" : "stmt select thread# from v$thread\n");
        for (const auto &[thread, seq] : sequences)
            f << "row " << thread << "\n";
        for (const auto &[thread, seq] : sequences)
            f << "stmt select MAX(sequence#) from v$log_history where thread#='" << thread
              << "' and resetlogs_change#='1000'\n"
              << (seq == kNoRow  ? ""
                  : seq == kNull ? "row \\N\n"
                                 : "row " + std::to_string(seq) + "\n");
        f << extra;
    }
    std::string env()
    {
        return "LD_LIBRARY_PATH=/nonexistent FAKEOCI_FIXTURE=" + dir_ +
               "/oci.fixture FAKEOCI_LOG=" + dir_ + "/oci.log";
    }
    std::string home_;
};

const char kQ1[] =
    "SELECT COUNT(distinct FNAME), TO_CHAR(MAX(COMPLETION_TIME),'YYYY-MM-DD-HH24-MI-SS'),"
    "TO_CHAR(MAX(COMPLETION_TIME),'DD-MM-YYYY-HH24-MI-SS') FROM V$BACKUP_FILES WHERE "
    "STATUS='AVAILABLE' AND DEVICE_TYPE NOT LIKE '%SBT%' AND (FILE_TYPE='DATAFILE' OR "
    "FILE_TYPE='PIECE' ) AND COMPLETION_TIME > TO_DATE('01-12-2026-10-00-00', "
    "'DD-MM-YYYY-HH24-MI-SS')";
const char kQ2[] =
    "select count(distinct NAME), TO_CHAR(MAX(COMPLETION_TIME),'YYYY-MM-DD-HH24-MI-SS'),"
    "TO_CHAR(MAX(COMPLETION_TIME),'DD-MM-YYYY-HH24-MI-SS') from v$ARCHIVED_LOG where "
    "IS_RECOVERY_DEST_FILE='YES' and STATUS='A' and COMPLETION_TIME > "
    "TO_DATE('01-12-2026-10-00-00', 'DD-MM-YYYY-HH24-MI-SS')";
const char kQ3[] =
    "select  count(distinct a.NAME), TO_CHAR(MAX(a.COMPLETION_TIME),'YYYY-MM-DD-HH24-MI-SS'),"
    "TO_CHAR(MAX(a.COMPLETION_TIME),'DD-MM-YYYY-HH24-MI-SS') from v$ARCHIVED_LOG a, "
    "v$BACKUP_FILES b where a.IS_RECOVERY_DEST_FILE='YES' and a.THREAD#=b.RL_THREAD# and "
    "a.SEQUENCE#=b.RL_SEQUENCE# and a.RESETLOGS_CHANGE#=b.RL_RESETLOGS_CHANGE# and "
    "a.STATUS='A' and b.BS_DEVICE_TYPE LIKE '%SBT%' and a.COMPLETION_TIME > "
    "TO_DATE('01-12-2026-10-00-00', 'DD-MM-YYYY-HH24-MI-SS')";
const char kRunning[] =
    "SELECT COUNT(s.CLIENT_INFO) FROM V$SESSION_WAIT sw, V$PROCESS p, V$SESSION s WHERE "
    "p.ADDR = s.PADDR AND s.SID=sw.SID AND CLIENT_INFO LIKE '%rman%' AND STATUS LIKE "
    "'%ACTIVE' AND sw.EVENT NOT LIKE '%MML%' AND sw.EVENT NOT LIKE '%sbt%' AND "
    "sw.SECONDS_IN_WAIT < 60";

TEST_F(OraRoad, DISABLED_LogThresholdMode)
{
    const std::string stored = "'-t' 'LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-100:2-50:' ";
    fixture({{1, 104}, {2, 55}});
    // Sum 9 against 10, then 9.
    Outcome o = probe(stored + "-o LOG_THRESHOLD=10,ORACLE_SID=orcl RMAN:orcl", env());
    EXPECT_EQ(o.status, 1) << o.output;
    expect_job("failed", "LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-104:2-55:");
    o = probe(stored + "-o LOG_THRESHOLD=9,ORACLE_SID=orcl RMAN:orcl", env());
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-104:2-55:");
    // The state returned comes back: nothing switched since.
    o = probe("'-t' 'LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-104:2-55:' "
              "-o LOG_THRESHOLD=1,ORACLE_SID=orcl RMAN:orcl",
              env());
    EXPECT_EQ(o.status, 1) << o.output;
    // A thread without a log in its history (no value, no row) is at 0: only
    // thread 1's 4 count.
    fixture({{1, 104}, {2, kNull}, {3, kNoRow}});
    o = probe("'-t' 'LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-100:2-50:3-5:' "
              "-o LOG_THRESHOLD=5,ORACLE_SID=orcl RMAN:orcl",
              env());
    EXPECT_EQ(o.status, 1) << o.output;
    expect_job("failed", "LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-104:2-0:3-0:");
    // A thread gone, a new thread, a resetlogs, the first run: due.
    fixture({{1, 104}});
    o = probe(stored + "-o LOG_THRESHOLD=10,ORACLE_SID=orcl RMAN:orcl", env());
    EXPECT_EQ(o.status, 0) << o.output;
    fixture({{1, 104}, {2, 55}, {3, 7}});
    o = probe(stored + "-o LOG_THRESHOLD=10,ORACLE_SID=orcl RMAN:orcl", env());
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-104:2-55:3-7:");
    fixture({{1, 104}, {2, 55}}, 3);
    o = probe(stored + "-o LOG_THRESHOLD=10,ORACLE_SID=orcl RMAN:orcl", env());
    EXPECT_EQ(o.status, 0) << o.output;
    o = probe("-o LOG_THRESHOLD=10,ORACLE_SID=orcl RMAN:orcl", env());
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "LAST_INCARNATION=3, LAST_SEQUENCE_NUMBER=1-104:2-55:");
    // The connection: OS authentication as the configuration file's user,
    // as SYSBACKUP, in that user's ids.
    const std::string log = testutil::read_file(dir_ + "/oci.log");
    EXPECT_TRUE(has(log, "session cred=2 mode=0x20000 user=<> password=none ruid=")) << log;
    if (getuid() == 0) {
        EXPECT_TRUE(has(log, "ruid=" + std::to_string(getpwnam("postgres")->pw_uid))) << log;
    }
    // The console's backup configuration: OS authentication as its OS_USER
    // to its ORACLE_SID.
    unlink((dir_ + "/oci.log").c_str());
    fixture({{1, 104}, {2, 55}});
    o = probe(stored + "-o LOG_THRESHOLD=10 RMAN:orcl", env(), "G2");
    EXPECT_EQ(o.status, 1) << o.output;
    expect_job("failed", "LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-104:2-55:");
    const std::string console = testutil::read_file(dir_ + "/oci.log");
    EXPECT_TRUE(has(console, "session cred=2 mode=0x20000 user=<> password=none ruid=")) << console;
    if (getuid() == 0) {
        EXPECT_TRUE(has(console, "ruid=" + std::to_string(getpwnam("postgres")->pw_uid)))
            << console;
    }
    // ORACLE_SERVICE: the qxora.res entry of that service, not another's,
    // gives the connect file whose credentials reach the database.
    testproc::command_output("mkdir -p '" + dir_ + "/root/qvr/apps/res'");
    std::ofstream(dir_ + "/root/qvr/apps/res/qxora.res")
        << "QVR_ORACLE_SID=other\nQVR_ORACLE_HOME=" << home_ << "\nQVR_ORACLE_CONNECT_FILE=" << dir_
        << "/none.rcv\n\nQVR_ORACLE_SID=orclsvc\nQVR_ORACLE_HOME=" << home_
        << "\nQVR_ORACLE_CONNECT_FILE=" << dir_ << "/connect.rcv\n\n";
    unlink((dir_ + "/oci.log").c_str());
    o = probe(stored + "-o LOG_THRESHOLD=9,ORACLE_SERVICE=orclsvc RMAN:orcl", env());
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string service = testutil::read_file(dir_ + "/oci.log");
    EXPECT_TRUE(has(service, "session cred=1 mode=0x20000 user=<sys> password=set")) << service;
}

TEST_F(OraRoad, DISABLED_DiskBackupMode)
{
    const std::string counts = std::string("stmt ") + kQ1 + "\nrow 3\t2026-12-02-10-00-00\t" +
                               "02-12-2026-10-00-00\nstmt " + kQ2 +
                               "\nrow 2\t2026-12-03-09-00-00\t03-12-2026-09-00-00\nstmt " + kQ3 +
                               "\nrow 2\t2026-12-03-09-00-00\t03-12-2026-09-00-00\n";
    const std::string args = "'-t' 'LAST_COMPLETION_TIME=01-12-2026-10-00-00' -o "
                             "DBA_DISK_BACKUP=TRUE,QVR_DEBUG_LEVEL=9,QVR_ORACLE_CONNECT_FILE=" +
                             dir_ + "/connect.rcv RMAN:orcl";
    fixture({}, 2, counts + "stmt " + kRunning + "\nrow 0\n");
    Outcome o = probe(args, env());
    EXPECT_EQ(o.status, 0) << o.output;
    // The later of the two latest completion times.
    expect_job("succeeded", "LAST_COMPLETION_TIME=03-12-2026-09-00-00");
    // An RMAN disk backup running: not due, the stored time kept.
    fixture({}, 2, counts + "stmt " + kRunning + "\nrow 1\n");
    o = probe(args, env());
    EXPECT_EQ(o.status, 1) << o.output;
    expect_job("failed", "LAST_COMPLETION_TIME=01-12-2026-10-00-00");
    // The connect file's credentials reached the database, and its
    // password no log or file.
    const std::string log = testutil::read_file(dir_ + "/oci.log");
    EXPECT_TRUE(has(log, "session cred=1 mode=0x20000 user=<sys> password=set")) << log;
    EXPECT_FALSE(has(o.output, "Secret42"));
    EXPECT_EQ(testproc::command_output("grep -rl Secret42 '" + dir_ + "/root' 2>/dev/null || true"),
              "");
    // No new disk backup, and every new archived log in the recovery area is
    // already on SBT: not due.
    fixture({}, 2,
            std::string("stmt ") + kQ1 + "\nrow 0\t\\N\t\\N\nstmt " + kQ2 +
                "\nrow 2\t2026-12-03-09-00-00\t03-12-2026-09-00-00\nstmt " + kQ3 +
                "\nrow 2\t2026-12-03-09-00-00\t03-12-2026-09-00-00\nstmt " + kRunning +
                "\nrow 0\n");
    o = probe(args, env());
    EXPECT_EQ(o.status, 1) << o.output;
    expect_job("failed", "LAST_COMPLETION_TIME=01-12-2026-10-00-00");
    // A stored time that is not the time's own form never reaches SQL.
    o = probe("\"-t\" \"LAST_COMPLETION_TIME=01-12-2026-10-00-00' OR 'a'<'b\" -o "
              "DBA_DISK_BACKUP=TRUE,QVR_ORACLE_CONNECT_FILE=" +
                  dir_ + "/connect.rcv RMAN:orcl",
              env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "The probe state was not set to a valid value")) << o.output;
    EXPECT_FALSE(has(testutil::read_file(dir_ + "/oci.log"), "'a'<'b'"));
    expect_job("failed", "");
}

// Without a library path the probe starts itself again with the Oracle
// home's: before its job is registered, so one run is one job.
TEST_F(OraRoad, DISABLED_TheRestartForTheLibraryPathLeavesNoJobBehind)
{
    fixture({{1, 104}, {2, 55}});
    std::string without = env();
    without = without.substr(without.find(' ') + 1);  // no LD_LIBRARY_PATH
    const Outcome o = probe("'-t' 'LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-100:2-50:' "
                            "-o LOG_THRESHOLD=10,ORACLE_SID=orcl RMAN:orcl",
                            without);
    EXPECT_EQ(o.status, 1) << o.output;
    // It did start again: the begin line twice, from one process.
    const size_t first = o.output.find("Krix probe session begins");
    EXPECT_NE(o.output.find("Krix probe session begins", first + 1), std::string::npos) << o.output;
    EXPECT_EQ(jobd_lines("60\t").size(), 1u) << server_.read_file("jobd.log");
    EXPECT_TRUE(jobd_lines("lost").empty()) << server_.read_file("jobd.log");
    expect_job("failed", "LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-104:2-55:");
}

TEST_F(OraRoad, DISABLED_ParametersThatCannotWork)
{
    fixture({{1, 104}});
    Outcome o = probe("-o LOG_THRESHOLD=5,DBA_DISK_BACKUP=TRUE RMAN:orcl", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "LOG_THRESHOLD and DBA_DISK_BACKUP cannot be set together."))
        << o.output;
    o = probe("-o ORACLE_SID=orcl RMAN:orcl", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "The LOG_THRESHOLD was not specified.")) << o.output;
    // A stored sequence that is no number.
    o = probe("'-t' 'LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-x:' "
              "-o LOG_THRESHOLD=5,ORACLE_SID=orcl RMAN:orcl",
              env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "could not be converted to a sequence number")) << o.output;
    // TNS_ADMIN from both the command line and the configuration file.
    std::ofstream(dir_ + "/ora.cfg", std::ios::app) << "TNS_ADMIN = /cfg/tns\n";
    o = probe("-o LOG_THRESHOLD=5,ORACLE_SID=orcl,TNS_ADMIN=/cli/tns RMAN:orcl", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "The parameter 'TNS_ADMIN' has already been set.")) << o.output;
    // A refused connection names the database.
    std::ofstream(dir_ + "/oci.fixture", std::ios::trunc) << "attach_fail ORA-12541: no listener\n";
    o = probe("-o LOG_THRESHOLD=5,ORACLE_SID=orcl RMAN:orcl", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "Could not connect to Oracle database orcl at " + home_)) << o.output;
    expect_job("failed", "");
}

TEST_F(OraRoad, DISABLED_AFrozenServer)
{
    fixture({}, 2,
            "stmt select thread# from v$thread\nhold " + dir_ +
                "/oci.hold\nrow 1\nstmt select MAX(sequence#) from v$log_history where "
                "thread#='1' and resetlogs_change#='1000'\nrow 104\n");
    // No wait of the probe's spans the held statement.
    expect_frozen_server_fails("-o LOG_THRESHOLD=5,ORACLE_SID=orcl RMAN:orcl", env(),
                               dir_ + "/oci.hold", dir_ + "/oci.log", "x50", false);
}

TEST(ProbeDbRoadPrivate, Oracle)
{
    qvrsimd_test::expect_private_run_passes("OraRoad.DISABLED_*");
}

// --- Sybase --------------------------------------------------------------

class SybRoad : public ProbeDbRoad {
protected:
    void SetUp() override
    {
        ProbeDbRoad::SetUp();
        if (IsSkipped())
            return;
        std::ofstream(dir_ + "/syb.cfg")
            << "SYBASE = " << dir_ << "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR "\n";
        const std::string command = "krixsave -z " + dir_ + "/syb.cfg";
        serve({{"G", "SYBASE:/ASE1/pubs2", command, ""},
               {"G", "SYBASE:/ASE1", command, ""},
               {"G", "SYBASE:/ASE1/pu\"bs", command, ""}});
    }
    void fixture(const std::string &text)
    {
        std::ofstream(dir_ + "/ocs.fixture", std::ios::trunc) << text;
    }
    std::string env() const
    {
        return "FAKEOCS_FIXTURE=" + dir_ + "/ocs.fixture FAKEOCS_LOG=" + dir_ + "/ocs.log";
    }
};

TEST_F(SybRoad, DISABLED_OneDatabase)
{
    fixture("logptr pubs2 130\nspaceused pubs2 15\n");
    Outcome o = probe("-t pubs2=100,10 -o LOG_THRESHOLD=20 SYBASE:/ASE1/pubs2", env());
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "pubs2=130,15");
    o = probe("-t pubs2=100,10 -o LOG_THRESHOLD=40 SYBASE:/ASE1/pubs2", env());
    EXPECT_EQ(o.status, 1) << o.output;
    expect_job("failed", "pubs2=130,15");
    // Equal is not due; the first run is.
    o = probe("-t pubs2=100,10 -o LOG_THRESHOLD=35 SYBASE:/ASE1/pubs2", env());
    EXPECT_EQ(o.status, 1) << o.output;
    o = probe("-o LOG_THRESHOLD=35 SYBASE:/ASE1/pubs2", env());
    EXPECT_EQ(o.status, 0) << o.output;
    // One job per run, the child's (-P 1), which ran the queries.
    EXPECT_EQ(jobd_lines("60\t").size(), 4u) << server_.read_file("jobd.log");
    const std::string log = testutil::read_file(dir_ + "/ocs.log");
    EXPECT_TRUE(has(log, "select logptr from master..sysdatabases where name=\"pubs2\"")) << log;
    EXPECT_TRUE(has(log, "sp_spaceused syslogs")) << log;
}

TEST_F(SybRoad, DISABLED_TheWholeInstance)
{
    // A log pointer above 2^31 goes out and comes back unsigned.
    fixture("logptr master 10\nlogptr pubs2 3000000000\nspaceused master 1\nspaceused pubs2 1\n");
    Outcome o = probe("-t 'master=10,1;pubs2=2999999990,1' -o LOG_THRESHOLD=5 SYBASE:/ASE1", env());
    EXPECT_EQ(o.status, 0) << o.output;
    expect_job("succeeded", "master=10,1;pubs2=3000000000,1");
    // master wrote nothing: said so, on standard error.
    EXPECT_TRUE(has(o.output, "The transaction log delta is 0 for the database \"master\"."))
        << o.output;
    o = probe("-t 'master=10,1;pubs2=3000000000,1' -o LOG_THRESHOLD=5 SYBASE:/ASE1", env());
    EXPECT_EQ(o.status, 1) << o.output;
    // Every database new: no decision, and the new list goes back.
    o = probe("-t 'other=1,1' -o LOG_THRESHOLD=5 SYBASE:/ASE1", env());
    EXPECT_EQ(o.status, 255) << o.output;
    expect_job("failed", "master=10,1;pubs2=3000000000,1");
}

TEST_F(SybRoad, DISABLED_BadInputAndFailures)
{
    fixture("logptr pubs2 130\nspaceused pubs2 15\n");
    // A stored entry without its comma is no state to compare with.
    Outcome o = probe("-t pubs2=100 -o LOG_THRESHOLD=20 SYBASE:/ASE1/pubs2", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "The probe state entry 'pubs2=100' is not")) << o.output;
    // A database name with a quote never reaches SQL.
    o = probe("-o LOG_THRESHOLD=20 'SYBASE:/ASE1/pu\"bs'", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_FALSE(has(testutil::read_file(dir_ + "/ocs.log"), "pu\"bs")) << o.output;
    // sp_spaceused failing; a refused login.
    fixture("logptr pubs2 130\nspacefail pubs2\n");
    o = probe("-t pubs2=100,10 -o LOG_THRESHOLD=20 SYBASE:/ASE1/pubs2", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "The fetch for the following query failed: sp_spaceused syslogs"))
        << o.output;
    fixture("loginfail 1\n");
    o = probe("-t pubs2=100,10 -o LOG_THRESHOLD=20 SYBASE:/ASE1/pubs2", env());
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "could not not log into the server ASE1")) << o.output;
    expect_job("failed", "");
}

// FreeTDS's CT-Library in the child: bound by name, and its refused login
// (no server of that name is configured) a failure of the run.
TEST_F(SybRoad, DISABLED_FreeTdsRefusesTheLogin)
{
    if (access("/usr/lib/x86_64-linux-gnu/libct.so.4", R_OK) != 0)
        GTEST_SKIP() << "FreeTDS's libct4 is not installed";
    const std::string lib = FAKEOCS_DIR;
    const Outcome o = probe("-t pubs2=100,10 -o LOG_THRESHOLD=20 SYBASE:/ASE1/pubs2",
                            "OCS_LIBINTL=" + lib + "/libsybintl64.so OCS_LIBCOMN=" + lib +
                                "/libsybcomn64.so OCS_LIBTCL=" + lib +
                                "/libsybtcl64.so OCS_LIBCS=libct.so.4 OCS_LIBCT=libct.so.4 "
                                "FREETDSCONF=/dev/null");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "could not not log into the server ASE1")) << o.output;
    expect_job("failed", "");
}

TEST_F(SybRoad, DISABLED_AFrozenServer)
{
    fixture("logptr pubs2 130\nspaceused pubs2 15\nholdsql " + dir_ + "/ocs.hold sp_spaceused\n");
    // The parent waits for its child without a clock.
    expect_frozen_server_fails("-t pubs2=100,10 -o LOG_THRESHOLD=20 SYBASE:/ASE1/pubs2", env(),
                               dir_ + "/ocs.hold", dir_ + "/ocs.log", "x50", false);
}

TEST(ProbeDbRoadPrivate, Sybase)
{
    qvrsimd_test::expect_private_run_passes("SybRoad.DISABLED_*");
}

}  // namespace probe_db_roads
