// The scheduled Informix backup through krixsave against the stand-in
// server: ON-Bar's stand-in saves two dbspace chunks and a logical log
// through the XBSA library the onconfig file names, the boot files go to
// the save program, and after a server restart ON-Bar's restore gives back
// the same bytes (sha256sum judges). Also ON-Bar's exit codes, the levels
// and an abort. Runs inside a private network namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvr/lib/rap/locators.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

struct IfmxOutcome {
    int status = -1;
    std::string output;
};

void ifmx_make_dirs(const std::string &path)
{
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

std::string ifmx_random_bytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char &c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

class IfmxRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside IfmxRunPrivate only";
        dir_ = testutil::make_temp_dir("ifmxrun.");
        std::string logs = find_qvrapps_logsdir().shown();
        ifmx_make_dirs(logs);
        chmod(logs.c_str(), 01777);
        std::string tmp = find_qvrapps_tmpdir().shown();
        ifmx_make_dirs(tmp);
        chmod(tmp.c_str(), 01777);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        ifx_ = dir_ + "/ifx";
        for (const std::string &d : {ifx_ + "/etc", ifx_ + "/bin", ifx_ + "/onbar/dbspaces",
                                     ifx_ + "/onbar/logs", dir_ + "/save"})
            ifmx_make_dirs(d);
        write(ifx_ + "/etc/onconfig.std",
              "# the stand-in's server\nROOTPATH " + ifx_ +
                  "/onbar/dbspaces/rootdbs\nSERVERNUM 3\nDBSERVERNAME srv1\n"
                  "BAR_BSALIB_PATH " KRIXIFXBSA_SO "\n");
        write(ifx_ + "/etc/sqlhosts", "srv1 onsoctcp localhost 9088\n");
        ASSERT_EQ(symlink(ONBAR_D, (ifx_ + "/bin/onbar_d").c_str()), 0);
        write(chunk("rootdbs"), ifmx_random_bytes(16u << 20, 2463534242u));
        write(chunk("datadbs1"), ifmx_random_bytes(16u << 20, 88675123u));
        write(ifx_ + "/onbar/logs/7", ifmx_random_bytes(300000, 521288629u));
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string chunk(const std::string &name) const { return ifx_ + "/onbar/dbspaces/" + name; }
    std::string config(const std::string &extra = "") const
    {
        const std::string path = dir_ + "/ifmx.cfg";
        write(path, "INFORMIXDIR = " + ifx_ +
                        "\nONCONFIG = onconfig.std\nINFORMIXSQLHOSTS = " + ifx_ +
                        "/etc/sqlhosts\nDO_LOGFILE_BACKUPS = TRUE\n"
                        "QVR_DR_BACKUP_INFO = TRUE\n"
                        // krixsave names a debug file of its own for the level.
                        "QVR_DEBUG_LEVEL = 3\n" +
                        extra);
        return path;
    }
    // The environment every child of krixsave starts from.
    std::string child_env() const { return "SNAPHELPER_DIR=" + dir_ + "/save"; }
    // krixsave with args, under the wrapper command when one is given.
    IfmxOutcome run(const std::string &args, const std::string &wrapper = "")
    {
        const std::string out = testproc::command_output("cd '" + dir_ + "' && env " + child_env() +
                                                         " " + wrapper + " " KRIXSAVE " " + args +
                                                         " >krixsave.out 2>&1; echo $?");
        IfmxOutcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/krixsave.out");
        return o;
    }
    std::string calls() const { return testutil::read_file(ifx_ + "/onbar/calls.log"); }
    // The environment ON-Bar's first call was given, one NAME=value a line.
    std::string first_environment() const
    {
        std::string all = testutil::read_file(ifx_ + "/onbar/environ.log");
        size_t second = all.find("\n--- ", 1);
        return second == std::string::npos ? all : all.substr(0, second + 1);
    }
    std::string sha(const std::string &path) const
    {
        return testproc::command_line("sha256sum < '" + path + "'");
    }

    qvrsimd_test::Proc server_;
    std::string dir_, ifx_;
};

bool ifmx_has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The headline: level 0 with log backups, boot files, then a restore.
TEST_F(IfmxRun, DISABLED_ChunksAndLogsReachTheServerAndRestoreByteForByte)
{
    const std::string want_root = sha(chunk("rootdbs")), want_data = sha(chunk("datadbs1")),
                      want_log = sha(ifx_ + "/onbar/logs/7");
    const IfmxOutcome o = run("-L -T Informix -s localhost -c localhost -g G -z " + config() +
                              " INFORMIX:/srv1");
    const std::string c = calls();
    ASSERT_EQ(o.status, 0) << o.output << c;
    // ON-Bar for the dbspaces without -p (logs follow), then the logs.
    const std::string onbar = ifx_ + "/bin/onbar_d";
    EXPECT_EQ(c, "onbar_d <-b> <-L> <0>\nstarted\nend 0\nonbar_d <-b> <-l> <-c>\nstarted\nend 0\n");
    const std::string env = first_environment();
    for (const char *line : {"INFORMIXSERVER=srv1", "QVR_BACKUP_LEVEL=0", "QVR_SERVER=localhost",
                             "QVR_CLIENT=localhost", "QVR_GROUP=G", "DO_LOGFILE_BACKUPS=TRUE",
                             "ONCONFIG=onconfig.std"})
        EXPECT_TRUE(ifmx_has_line(env, line)) << line << "\n" << env;
    EXPECT_EQ(env.find("\nQVR_DEBUG_FILE="), std::string::npos) << env;
    EXPECT_TRUE(ifmx_has_line(env, "INFORMIXDIR=" + ifx_)) << env;
    // The parent the job daemon named is exported, and ON-Bar does not
    // inherit the server's message channel.
    EXPECT_TRUE(ifmx_has_line(env, "QVR_PARENT_JOBID=0")) << env;
    EXPECT_TRUE(ifmx_has_line(env, "QVR_STD_MSG_FD=")) << env;
    // ON-Bar's boot file lists the three objects in its order.
    std::istringstream ixbar(testutil::read_file(ifx_ + "/etc/ixbar.3"));
    std::vector<std::string> names;
    for (std::string line; std::getline(ixbar, line);)
        names.push_back(line.substr(0, line.rfind(' ')));
    EXPECT_EQ(names, (std::vector<std::string>{"srv1 R rootdbs 0 /srv1/rootdbs/0",
                                               "srv1 R datadbs1 0 /srv1/datadbs1/0",
                                               "srv1 L 7 0 /srv1/7"}));
    // The boot files through the save program, with the options' argv.
    const std::string etc = ifx_ + "/etc/";
    const std::string save = testutil::read_file(dir_ + "/save/calls.log");
    EXPECT_TRUE(
        ifmx_has_line(save, "save <-q> <-s> <localhost> <-l> <full> <-c> <localhost> <-g> <G> <" +
                                etc + "onconfig.std> <" + etc + "ixbar.3> <" + etc +
                                "oncfg_srv1.3> <" + etc + "sqlhosts>"))
        << save;

    // The driver registers its job and asks for its parent (request 100);
    // the stand-in names none, so only the XBSA sessions' and the save's
    // jobs end, each as a success.
    std::vector<std::string> mine, details, ends;
    std::istringstream jobd(server_.read_file("jobd.log"));
    for (std::string line; std::getline(jobd, line);) {
        if (line.rfind("60\t", 0) == 0 &&
            line.find("\tname=Corvane Krix (krixsave)") != std::string::npos)
            mine.push_back(line);
        if (line.rfind("200\t", 0) == 0 && line.find("\treqid=100") != std::string::npos)
            details.push_back(line);
        if (line.rfind("90\t", 0) == 0)
            ends.push_back(line);
    }
    EXPECT_EQ(mine.size(), 1u) << server_.read_file("jobd.log");
    EXPECT_EQ(details.size(), 1u) << server_.read_file("jobd.log");
    EXPECT_EQ(ends.size(), 3u) << server_.read_file("jobd.log");
    for (const std::string &e : ends)
        EXPECT_NE(e.find("completion status=succeeded"), std::string::npos) << e;

    server_.stop();
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    for (const std::string &f : {chunk("rootdbs"), chunk("datadbs1"), ifx_ + "/onbar/logs/7"})
        write(f, "overwritten");
    const std::string said = testproc::command_line("env INFORMIXDIR=" + ifx_ +
                                                    " ONCONFIG=onconfig.std QVR_SERVER=localhost "
                                                    "QVR_CLIENT=localhost " +
                                                    onbar + " -r 2>'" + dir_ +
                                                    "/restore.err'; echo exit $?");
    EXPECT_EQ(said, "exit 0") << testutil::read_file(dir_ + "/restore.err");
    EXPECT_EQ(sha(chunk("rootdbs")), want_root);
    EXPECT_EQ(sha(chunk("datadbs1")), want_data);
    EXPECT_EQ(sha(ifx_ + "/onbar/logs/7"), want_log);
}

// A backup left at the defaults carries the CRC: one stored byte flipped in
// a chunk's stream fails ON-Bar's restore of that chunk, which keeps what it
// had. QVR_CHECKSUM = FALSE in the run's configuration saves no CRC
// sections, and the chunk still restores in a restore left at the defaults.
TEST_F(IfmxRun, DISABLED_AFlippedStoredByteFailsTheRestore)
{
    const std::string bytes = testutil::read_file(chunk("datadbs1"));
    const std::string want = sha(chunk("datadbs1")), crc_section("\0\0\x17\x01", 4);
    struct Row {
        const char *cfg;
        bool crc;
    } rows[] = {{"QVR_CHECKSUM = FALSE\n", false}, {"", true}};
    size_t seen = 0;  // the streams of earlier rows
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cfg);
        write(chunk("datadbs1"), bytes);
        const IfmxOutcome o = run("-L -T Informix -s localhost -c localhost -g G -z " +
                                  config(row.cfg) + " INFORMIX:/srv1");
        ASSERT_EQ(o.status, 0) << o.output << calls();
        server_.stop();
        std::string holder;
        size_t at = std::string::npos;
        const std::vector<std::string> streams = server_.stored_streams();
        for (size_t i = seen; i < streams.size() && holder.empty(); ++i) {
            const std::string stored = server_.read_file(streams[i]);
            if ((at = stored.find(bytes.substr(8u << 20, 64))) != std::string::npos) {
                holder = streams[i];
                EXPECT_EQ(stored.find(crc_section) != std::string::npos, row.crc);
            }
        }
        seen = streams.size();
        ASSERT_FALSE(holder.empty());
        if (row.crc) {
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 5));
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        write(chunk("datadbs1"), "overwritten");
        const std::string said = testproc::command_line(
            "env INFORMIXDIR=" + ifx_ +
            " ONCONFIG=onconfig.std QVR_SERVER=localhost QVR_CLIENT=localhost " + ifx_ +
            "/bin/onbar_d -r 2>'" + dir_ + "/restore.err'; echo exit $?");
        if (row.crc) {
            EXPECT_EQ(said, "exit 1") << testutil::read_file(dir_ + "/restore.err");
            EXPECT_TRUE(testutil::read_file(chunk("datadbs1")) == "overwritten");
        } else {
            EXPECT_EQ(said, "exit 0") << testutil::read_file(dir_ + "/restore.err");
            EXPECT_EQ(sha(chunk("datadbs1")), want);
        }
    }
}

// ON-Bar's exit codes, the levels and the pre- and post-commands, each a
// run of its own.
TEST_F(IfmxRun, DISABLED_OnBarResultsAndLevelsDecideTheRun)
{
    const std::string log = dir_ + "/commands.log";
    auto script = [&](const std::string &name, int status) {
        const std::string path = dir_ + "/" + name;
        write(path, "#!/bin/sh\necho " + name + " >>'" + log + "'\nexit " + std::to_string(status) +
                        "\n");
        chmod(path.c_str(), 0755);
        return path;
    };
    const std::string commands = "PRECMD = " + script("pre", 0) +
                                 "\nPOSTCMD = " + script("post", 0) + "\n";
    const std::string failing_pre = "PRECMD = " + script("badpre", 3) +
                                    "\nPOSTCMD = " + script("post", 0) + "\n";
    struct Row {
        const char *exit_code;  // the stand-in's, after its work
        const char *level_args;
        std::string extra;  // configuration lines
        int status;
        const char *first_call;  // none: ON-Bar never runs
        std::vector<const char *> said;
        const char *ran;  // the commands that ran
        const char *item = "INFORMIX:/srv1";
    } const rows[] = {
        {"152", "", commands, 0, "onbar_d <-b> <-L> <0>", {}, "pre\npost\n"},
        {"1",
         "",
         commands,
         255,
         "onbar_d <-b> <-L> <0>",
         {"72259:krixsave: Error backing up Informix database.",
          "Failed to Initialize a session for backup.", "Backup operation failed."},
         "pre\npost\n"},
        {"0", "-l incr", "", 0, "onbar_d <-b> <-L> <2>", {}, ""},
        {"0",
         "-l txnlog",
         "",
         255,
         nullptr,
         {"Unsupported backup level: txnlog (12)",
          "77321:krixsave: Could not set Informix related options."},
         ""},
        // A failed pre-command: no ON-Bar, no post-command.
        {"0",
         "",
         failing_pre,
         255,
         nullptr,
         {"89250:krixsave: Error performing pre-command."},
         "badpre\n"},
        // A save set of another server or in another spelling: refused
        // before ON-Bar runs.
        {"0",
         "",
         "",
         255,
         nullptr,
         {"work list item INFORMIX:/srv2 does not have the form INFORMIX:/srv1",
          "72259:krixsave: Error backing up Informix database."},
         "",
         "INFORMIX:/srv2"},
        {"0",
         "",
         "",
         255,
         nullptr,
         {"work list item Informix:/srv1 does not have the form INFORMIX:/srv1"},
         "",
         "Informix:/srv1"},
    };
    // The job daemon names a parent: the driver ends its own job.
    ASSERT_TRUE(server_.write_file("jobd.conf", "parent 4242\n"));
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.exit_code) + " " + row.level_args + " " + row.extra);
        unlink((ifx_ + "/onbar/calls.log").c_str());
        unlink(log.c_str());
        write(ifx_ + "/onbar/exit", row.exit_code);
        const size_t jobd_before = server_.read_file("jobd.log").size();
        const long started = static_cast<long>(time(nullptr));
        const IfmxOutcome o = run(std::string("-L -T Informix -s localhost -c localhost -g G ") +
                                  row.level_args + " -z " + config(row.extra) + " " + row.item);
        const long ended = static_cast<long>(time(nullptr));
        EXPECT_EQ(o.status, row.status) << o.output;
        // The driver's own job end is the one with the run's end time.
        std::vector<std::string> driver_ends;
        std::istringstream jobd(server_.read_file("jobd.log").substr(jobd_before));
        for (std::string line; std::getline(jobd, line);)
            if (line.rfind("90\t", 0) == 0 && line.find("end time=") != std::string::npos)
                driver_ends.push_back(line + ";");
        if (row.first_call) {
            ASSERT_EQ(driver_ends.size(), 1u) << server_.read_file("jobd.log");
            const std::string &end = driver_ends[0];
            EXPECT_NE(end.find(row.status ? "completion status=failed;"
                                          : "completion status=succeeded;"),
                      std::string::npos)
                << end;
            if (row.status == 0) {
                const size_t at = end.find("completed savetime=");
                ASSERT_NE(at, std::string::npos) << end;
                const long savetime = std::atol(end.c_str() + at + 19);
                EXPECT_TRUE(savetime >= started && savetime <= ended) << end;
                EXPECT_NE(end.find("start time=" + std::to_string(savetime) + ";"),
                          std::string::npos)
                    << end;
            }
        }
        for (const char *text : row.said)
            EXPECT_NE(o.output.find(text), std::string::npos) << text << "\n" << o.output;
        EXPECT_EQ(testutil::read_file(log), row.ran) << o.output;
        const std::string c = calls();
        // The numbered messages of standard error reach the raw log with their numbers.
        const std::string raw = testutil::read_file(std::string(find_qvrapps_logsdir().shown()) +
                                                    "/krix_informix.messages.raw");
        if (std::string(row.level_args) == "-l txnlog") {
            EXPECT_NE(raw.find("130249"), std::string::npos) << raw;
        }
        if (!row.first_call) {
            EXPECT_EQ(c, "") << o.output;
            continue;
        }
        if (row.status != 0) {
            EXPECT_NE(raw.find("20164"), std::string::npos) << raw;
        }
        EXPECT_EQ(c.rfind(std::string(row.first_call) + "\n", 0), 0u) << c;
        // A failed dbspace backup runs no log backup.
        EXPECT_EQ(c.find("<-l>") != std::string::npos, row.status == 0) << c;
    }
}

// The stand-in server frozen in the middle of ON-Bar's save of a chunk, the
// deadlines of 2 s only in the -z file: krixsave exports them to ON-Bar,
// whose XBSA session's calls to the frozen server end after them, and so do
// krixsave's own, so the run fails long before the kill below, which lies
// under the quarter of an hour the default receive deadline would wait; no
// log backup follows the failed dbspaces.
TEST_F(IfmxRun, DISABLED_AServerFrozenMidBackupFailsTheRunWithinTheDeadlines)
{
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\nfreezeafter 20\n"));
    const std::string cfg = config("QVR_MMD_SEND_TIMEOUT = 2\nQVR_MMD_RECV_TIMEOUT = 2\n");
    const IfmxOutcome o = run("-L -T Informix -s localhost -c localhost -g G -z " + cfg +
                                  " INFORMIX:/srv1",
                              "timeout -s KILL 120");
    server_.thaw();
    EXPECT_NE(server_.read_file("mmd.log").find("freeze save"), std::string::npos);
    EXPECT_NE(o.status, 0) << o.output;
    EXPECT_NE(o.status, 137) << o.output;
    EXPECT_NE(o.output.find("72259:krixsave: Error backing up Informix database."),
              std::string::npos)
        << o.output;
    const std::string env = first_environment();
    EXPECT_TRUE(ifmx_has_line(env, "QVR_MMD_RECV_TIMEOUT=2")) << env;
    EXPECT_EQ(calls().find("<-l>"), std::string::npos) << calls();
}

// SIGTERM to krixsave while ON-Bar works: ON-Bar gets SIGINT and krixsave
// ends with status 1.
TEST_F(IfmxRun, DISABLED_SigtermDuringOnBarInterruptsIt)
{
    const std::string fifo = ifx_ + "/onbar/ready";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int ready = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ready, 0);
    write(ifx_ + "/onbar/sleep", "600");
    pid_t pid = -1;
    int out = -1;
    ASSERT_EQ(testproc::spawn_piped({"/usr/bin/env", child_env(), KRIXSAVE, "-L", "-T", "Informix",
                                     "-s", "localhost", "-c", "localhost", "-z", config(),
                                     "INFORMIX:/srv1"},
                                    &pid, &out),
              "");
    EXPECT_EQ(testproc::read_output(ready, 120000, true), "started\n") << calls();
    close(ready);
    kill(pid, SIGTERM);
    std::string output;
    const int status = testproc::await_child(pid, out, 120, output);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_EQ(calls(), "onbar_d <-b> <-L> <0>\nstarted\nsignal INT\nend 1\n") << output;
}

TEST(IfmxRunPrivate, BackupAndRestore)
{
    qvrsimd_test::expect_private_run_passes("IfmxRun.DISABLED_ChunksAndLogs*");
}
TEST(IfmxRunPrivate, ResultsAndLevels)
{
    qvrsimd_test::expect_private_run_passes("IfmxRun.DISABLED_OnBarResults*");
}
TEST(IfmxRunPrivate, ServerFrozenMidBackup)
{
    qvrsimd_test::expect_private_run_passes("IfmxRun.DISABLED_AServerFrozenMidBackup*");
}
TEST(IfmxRunPrivate, Abort)
{
    qvrsimd_test::expect_private_run_passes("IfmxRun.DISABLED_Sigterm*");
}
TEST(IfmxRunPrivate, FlippedStoredByte)
{
    qvrsimd_test::expect_private_run_passes("IfmxRun.DISABLED_AFlippedStoredByte*");
}

}  // namespace
