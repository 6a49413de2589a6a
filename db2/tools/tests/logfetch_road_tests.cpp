// krixdb2logfetch's road: logs archived by the stand-in DB2 engine through
// libkrixdb2.so, the connector and the core into the stand-in server are
// read back by the program through the same shim, byte for byte (sha256sum
// judges). A flipped stored byte, a write that falls short (the file size
// limit), the server killed, a full disk and a log that is not there end as
// the program says they do, a file -F was to replace as it was; the
// run's configuration file is its own (0600) and gone afterwards. Runs
// inside a private network namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/restore_faults.h"
#include "testutil/testfiles.h"

extern "C" char **environ;

namespace logfetch_road {

std::string log_bytes(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string sha256_of(const std::string &path)
{
    std::string out = testproc::command_line("sha256sum '" + path + "' 2>/dev/null");
    return out.substr(0, out.find(' '));
}

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class LogFetchRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside LogFetchRoadPrivate only";
        dir_ = testutil::make_temp_dir("db2logfetch");
        root_ = dir_ + "/root";
        const std::string inst = dir_ + "/inst";
        ASSERT_EQ(system(("mkdir -p '" + root_ + "/qvr/apps/tmp' '" + root_ + "/qvr/apps/logs' '" +
                          root_ + "/usr/lib' '" + inst + "/sbin' '" + inst + "/lib'")
                             .c_str()),
                  0);
        // An installation elsewhere, found through the /usr/lib/qvr link: the
        // program's default library is its libkrixdb2.so.
        ASSERT_EQ(symlink(KRIXDB2CONN, (inst + "/sbin/krixdb2conn").c_str()), 0);
        ASSERT_EQ(symlink(KRIXDB2CORE_SO, (inst + "/lib/libkrixdb2core.so").c_str()), 0);
        ASSERT_EQ(symlink(KRIXDB2_SO, (inst + "/lib/libkrixdb2.so").c_str()), 0);
        ASSERT_EQ(symlink((inst + "/lib/qvr").c_str(), (root_ + "/usr/lib/qvr").c_str()), 0);
        setenv("KRIX_SYSROOT", root_.c_str(), 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
        resource agent{resdbt::attrs_of("QVRLA", {{"name", "localhost"},
                                                  {"Multi-subnet state", "Disabled"}}),
                       {}};
        reslist *list = nullptr;
        reslist_add(&list, &agent);
        resdbt::Tree tree;
        resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        ASSERT_TRUE(start()) << server_.error();
        options_ = dir_ + "/db2.opt";
        std::ofstream(options_) << "QVR_SERVER=localhost\nQVR_CLIENT=localhost\n"
                                   "QVR_DIRECT_ACCESS=No\nQVR_SCHEDULED_BACKUP=TRUE\n"
                                   "DB2INSTANCE=db2inst1\nUSER_PSWD=s3cr3t-pw\n"
                                   "QVR_DEBUG_FILE="
                                << dir_ << "/core.messages\nQVR_DEBUG_LEVEL=0\n";
        out_ = dir_ + "/out";
    }
    void TearDown() override
    {
        server_.thaw();
        server_.stop();
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    bool start() { return server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111); }
    // Log n of chain 0 archived as DB2 archives it; its local copy's path.
    std::string archive(int n, size_t size)
    {
        char name[32];
        snprintf(name, sizeof name, "C0000000_S%07d.LOG", n);
        const std::string log = dir_ + "/" + name;
        std::ofstream(log, std::ios::binary) << log_bytes(size, 2463534242u + n);
        const std::string said = testproc::command_line(
            std::string(FAKEDB2ENGINE) + " " + KRIXDB2_SO + " A file=" + log + " filename=" + name +
            " node=0 alias=sample options=@" + options_ + " >/dev/null 2>&1; echo exit $?");
        EXPECT_EQ(said, "exit 0") << name << testutil::read_file(dir_ + "/core.messages");
        return log;
    }
    // The program's exit status; its output in said_.
    int fetch(const std::string &args, const std::string &prefix = "")
    {
        const std::string cmd = prefix + "exec " + KRIXDB2LOGFETCH + " " + args + " >" + dir_ +
                                "/fetch.out 2>&1";
        int status = system(("/bin/bash -c '" + cmd + "'").c_str());
        said_ = testutil::read_file(dir_ + "/fetch.out");
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out(int n) const
    {
        char name[32];
        snprintf(name, sizeof name, "/S%07d.LOG", n);
        return out_ + name;
    }
    // The one configuration file a run has in the applications temporary directory, or "".
    std::string temp_cfg()
    {
        const std::string name = temp_files();
        return name.empty() || name.find('\n') != std::string::npos
                   ? ""
                   : root_ + "/qvr/apps/tmp/" + name;
    }
    // Configuration files a run left in the applications temporary directory.
    std::string temp_files()
    {
        return testproc::command_line("ls -A '" + root_ +
                                      "/qvr/apps/tmp' | grep '^krixdb2logfetch'");
    }

    qvrsimd_test::Proc server_;
    std::string dir_, root_, options_, out_, said_;
};

TEST_F(LogFetchRoad, DISABLED_ArchivedLogsComeBackByteForByte)
{
    // Two chunks of the program's buffer and more for log 6.
    const size_t sizes[] = {200000, 8 * 1024 * 1024 + 70000, 1};
    std::vector<std::string> logs;
    for (int n = 5; n <= 7; ++n)
        logs.push_back(archive(n, sizes[n - 5]));
    ASSERT_FALSE(HasFailure());
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();
    EXPECT_EQ(fetch("-a sample -I db2inst1 -S 5 -E 7 -s localhost -c localhost -z " + options_ +
                    " -d " + out_),
              0)
        << said_ << testutil::read_file(dir_ + "/core.messages");
    for (int n = 5; n <= 7; ++n)
        EXPECT_EQ(sha256_of(out(n)), sha256_of(logs[n - 5])) << n;
    EXPECT_EQ(temp_files(), "") << "the run's configuration is gone";
    // The password reached no log the run wrote.
    EXPECT_EQ(testproc::command_line("grep -rl s3cr3t-pw '" + root_ + "' '" + dir_ +
                                     "/fetch.out' | wc -l"),
              "0");

    // Without -F an existing file stays and the run fails; with -F it is rewritten.
    std::ofstream(out(5)) << "kept";
    EXPECT_EQ(fetch("-a sample -I db2inst1 -S 5 -E 5 -z " + options_ + " -d " + out_), 255)
        << said_;
    EXPECT_EQ(testutil::read_file(out(5)), "kept");
    EXPECT_NE(said_.find("already exists. Use the -F option"), std::string::npos) << said_;
    EXPECT_EQ(fetch("-F -a sample -I db2inst1 -S 5 -E 5 -z " + options_ + " -d " + out_), 0)
        << said_;
    EXPECT_EQ(sha256_of(out(5)), sha256_of(logs[0]));

    // An open range ends at the first log not there, successfully; a closed
    // range that names a missing log fails. No file is left for log 8.
    testutil::remove_tree(out_);
    EXPECT_EQ(fetch("-a sample -I db2inst1 -S 6 -z " + options_ + " -d " + out_), 0) << said_;
    EXPECT_EQ(sha256_of(out(7)), sha256_of(logs[2]));
    EXPECT_FALSE(exists(out(8)));
    EXPECT_EQ(fetch("-F -a sample -I db2inst1 -S 7 -E 8 -z " + options_ + " -d " + out_), 255)
        << said_;
    EXPECT_FALSE(exists(out(8)));

    // A write that falls short (the file size limit, its signal ignored)
    // fails the log and removes its file.
    testutil::remove_tree(out_);
    EXPECT_EQ(fetch("-a sample -I db2inst1 -S 6 -E 6 -z " + options_ + " -d " + out_,
                    "trap \"\" XFSZ; ulimit -f 1024; "),
              255)
        << said_;
    EXPECT_FALSE(exists(out(6)));
    EXPECT_EQ(temp_files(), "");
}

TEST_F(LogFetchRoad, DISABLED_AFlippedStoredByteFailsTheFetch)
{
    const std::string log = archive(3, 3 * 1024 * 1024);
    server_.stop();
    const std::vector<std::string> streams = server_.stored_streams();
    ASSERT_EQ(streams.size(), 1u);
    const size_t size = server_.read_file(streams[0]).size();
    ASSERT_TRUE(server_.flip_stored_byte(streams[0], size / 2));
    ASSERT_TRUE(start()) << server_.error();
    // Open-ended too: a failed read is never the range's end.
    EXPECT_EQ(fetch("-a sample -I db2inst1 -S 3 -z " + options_ + " -d " + out_), 255) << said_;
    EXPECT_FALSE(exists(out(3)));
    EXPECT_EQ(temp_files(), "");
    // A log stored empty ends its read with no data: never an empty log
    // written as retrieved.
    archive(4, 0);
    EXPECT_EQ(fetch("-a sample -I db2inst1 -S 4 -E 4 -z " + options_ + " -d " + out_), 255)
        << said_;
    EXPECT_FALSE(exists(out(4)));
}

// A log fetched over a file already there: whole (-F), it replaces it; a
// flipped stored byte, the server killed or gone, a disk that fills,
// a directory that is read-only, a full temporary directory and a missing
// -F fail the run with a last line that names the cause, and leave the file
// byte for byte, with nothing beside it. A good fetch says nothing amiss.
TEST_F(LogFetchRoad, DISABLED_AFailedFetchLeavesTheFileAsItWas)
{
    const std::string log = archive(9, 3 * 1024 * 1024);
    ASSERT_FALSE(HasFailure());
    const std::string original = "the log file as it was";
    const testutil::SmallDisk small(dir_ + "/small", 1024 * 1024);
    ASSERT_TRUE(small.mounted());
    const testutil::SmallDisk readonly(dir_ + "/readonly", 1024 * 1024);
    ASSERT_TRUE(readonly.mounted());
    const std::string tmp = root_ + "/qvr/apps/tmp";
    // Deadlines of 5 s: the server gone is not waited for in 30 s retries.
    const std::string cfg = dir_ + "/deadlines.opt";
    std::ofstream(cfg) << testutil::read_file(options_)
                       << "QVR_MMD_SEND_TIMEOUT=5\nQVR_MMD_RECV_TIMEOUT=5\n";
    const std::string stream = server_.stored_streams().at(0);
    const size_t middle = server_.read_file(stream).size() / 2;
    enum Fault { NONE, FLIP, GONE, READ_ONLY, TMP_FULL };
    const struct {
        const char *name, *rule;
        Fault fault;
        std::string dir;
        const char *options;
        const char *says;  // after the log's name in the last line; none: fetched
    } rows[] = {
        {"damaged copy", "", FLIP, out_, "-F", "': CRC match failure (1478)."},
        {"server killed", "dieat 1048576\n", NONE, out_, "-F", "': connection lost (1478)."},
        {"server gone", "", GONE, out_, "-F", "': connection refused (672)."},
        {"disk full", "", NONE, dir_ + "/small", "-F", "': No space left on device."},
        {"read-only directory", "", READ_ONLY, dir_ + "/readonly", "-F",
         "': Read-only file system."},
        {"temporary directory full", "", TMP_FULL, out_, "-F",
         "': the temporary configuration file could not be made: No space left on device."},
        {"no -F", "", NONE, out_, "", "': the output file exists and -F was not given."},
        {"intact", "", NONE, out_, "-F", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", std::string("refuse42\n") + row.rule));
        if (row.fault == FLIP) {
            ASSERT_TRUE(server_.flip_stored_byte(stream, middle));
        }
        if (row.fault != GONE) {
            ASSERT_TRUE(start()) << server_.error();
        }
        mkdir(row.dir.c_str(), 0755);
        const std::string target = row.dir + "/S0000009.LOG";
        std::ofstream(target, std::ios::binary) << original;
        if (row.fault == READ_ONLY) {
            ASSERT_EQ(mount(nullptr, row.dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        std::unique_ptr<testutil::SmallDisk> full;
        if (row.fault == TMP_FULL) {
            full = std::make_unique<testutil::SmallDisk>(tmp, 64 * 1024);
            ASSERT_TRUE(full->mounted());
            testproc::command_line("cat /dev/zero > '" + tmp + "/filler' 2>/dev/null");
        }
        const int status = fetch(std::string(row.options) + " -a sample -I db2inst1 -S 9 -E 9 -z " +
                                 cfg + " -d " + row.dir);
        full.reset();
        if (row.fault == READ_ONLY) {
            ASSERT_EQ(mount(nullptr, row.dir.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
        }
        if (row.fault == FLIP) {
            server_.stop();
            ASSERT_TRUE(server_.flip_stored_byte(stream, middle));
        }
        EXPECT_EQ(testutil::dir_names(row.dir), std::set<std::string>{"S0000009.LOG"});
        const std::string last = testutil::last_line(said_);
        // Said only when the log is not stored at all.
        EXPECT_EQ(said_.find("No data was written"), std::string::npos) << said_;
        if (!row.says) {
            EXPECT_EQ(status, 0) << said_;
            EXPECT_EQ(sha256_of(target), sha256_of(log));
            EXPECT_EQ(said_.find("canonical client name"), std::string::npos) << said_;
            continue;
        }
        EXPECT_EQ(status, 255) << said_;
        EXPECT_EQ(last, std::string("Unable to retrieve the backup image 'S0000009.LOG") + row.says)
            << said_;
        EXPECT_TRUE(testutil::read_file(target) == original) << "the file was changed";
    }
    if (server_.pid() <= 0) {
        ASSERT_TRUE(start()) << server_.error();
    }
}

TEST_F(LogFetchRoad, DISABLED_ALibraryThatDoesNotLoadFailsTheRun)
{
    const std::string cfg = dir_ + "/lib.opt";
    std::ofstream(cfg) << testutil::read_file(options_) << "DB2_VENDOR_LIB_PATH=" << dir_
                       << "/nowhere/libkrixdb2.so\n";
    EXPECT_EQ(fetch("-a sample -I db2inst1 -S 1 -E 1 -z " + cfg + " -d " + out_), 255) << said_;
    EXPECT_EQ(temp_files(), "");
}

// While the run waits on a frozen server its configuration is its own
// (0600, the -z file's parameters and the run's), the password is in no
// argument; SIGTERM removes the file and ends the run with 255.
TEST_F(LogFetchRoad, DISABLED_SIGTERMRemovesTheRunsConfiguration)
{
    archive(4, 1000);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(server_.freeze());
    const std::string cmd = std::string("exec ") + KRIXDB2LOGFETCH +
                            " -a sample -I db2inst1 -S 4 -E 4 -N 0 -z " + options_ + " -d " + out_ +
                            " >" + dir_ + "/fetch.out 2>&1";
    const char *argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ),
              0);
    // A name of this run's own: the program, its pid and start, and a random part.
    std::string cfg, text;
    for (int i = 0; i < 6000 && text.find("DB2_NODE_NAME") == std::string::npos; ++i) {
        usleep(10 * 1000);
        cfg = testproc::command_line("ls '" + root_ + "/qvr/apps/tmp'/krixdb2logfetch." +
                                     "krixdb2logfetch." + std::to_string(pid) +
                                     ".*.cfg 2>/dev/null");
        text = cfg.empty() ? "" : testutil::read_file(cfg);
    }
    EXPECT_TRUE(
        std::regex_match(cfg, std::regex(".*/krixdb2logfetch\\.krixdb2logfetch\\." +
                                         std::to_string(pid) + "\\.[0-9]+\\.[a-z0-9]{8}\\.cfg")))
        << cfg;
    struct stat st {};
    ASSERT_EQ(lstat(cfg.c_str(), &st), 0) << testutil::read_file(dir_ + "/fetch.out");
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const char *line :
         {"DB2_ALIAS=SAMPLE\n", "QVR_SERVER=localhost\n", "QVR_CLIENT=localhost\n",
          "DB2_NODE_NAME=db2inst1\n", "USER_PSWD=s3cr3t-pw\n", "QVR_DIRECT_ACCESS=No\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(testutil::read_file("/proc/" + std::to_string(pid) + "/cmdline").find("s3cr3t"),
              std::string::npos);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_FALSE(exists(cfg));
    EXPECT_FALSE(exists(out(4)));
    server_.thaw();
}

// krixdb2logfetch -F killed (SIGKILL, with its connector) while the server
// is held midway through the log's read, or at the session start while the
// run's configuration, with the password, is there: the log it was to
// replace stays as it was; the next run removes the killed one's temporary
// beside it and its configuration, and fetches the log whole.
TEST_F(LogFetchRoad, DISABLED_AKilledFetchLeavesNothingTheNextRunDoesNotClear)
{
    const std::string log = archive(9, 3 * 1024 * 1024);
    ASSERT_FALSE(HasFailure());
    const std::string original = "the log file as it was";
    const std::string target = out_ + "/S0000009.LOG";
    const std::string tmp = root_ + "/qvr/apps/tmp";
    const struct {
        const char *name, *rule;
        bool frozen;              // the whole server, before the run
        const char *left_in_tmp;  // what the killed run leaves there
    } rows[] = {
        {"midway through the read", "freezeat 1048576\n", false, ""},
        {"at the session start", "", true, "USER_PSWD=s3cr3t-pw"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", std::string("refuse42\n") + row.rule));
        ASSERT_TRUE(start()) << server_.error();
        if (row.frozen) {
            ASSERT_TRUE(server_.freeze());
        }
        mkdir(out_.c_str(), 0755);
        std::ofstream(target, std::ios::binary) << original;
        const std::string cmd = std::string("exec ") + KRIXDB2LOGFETCH +
                                " -F -a sample -I db2inst1 -S 9 -E 9 -z " + options_ + " -d " +
                                out_ + " >" + dir_ + "/fetch.out 2>&1";
        const pid_t pid = testproc::spawn_group(cmd);
        ASSERT_GT(pid, 0);
        const std::string beside = "ls -A '" + out_ +
                                   "' | grep -c '^\\.S0000009\\.LOG\\.krix\\.' || true";
        bool held = false;
        for (int i = 0; i < 3000 && !held; ++i) {
            held = row.frozen
                       ? testutil::read_file(temp_cfg()).find("DB2_NODE_NAME") != std::string::npos
                       : server_.read_file("mmd.log").find("freeze recover") != std::string::npos &&
                             testproc::command_line(beside) == "1";
            if (!held)
                usleep(20 * 1000);
        }
        kill(-pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(held) << testutil::read_file(dir_ + "/fetch.out")
                          << server_.read_file("mmd.log");
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_TRUE(testutil::read_file(target) == original);
        EXPECT_EQ(testproc::command_line(beside), row.frozen ? "0" : "1");
        EXPECT_NE(testutil::read_file(temp_cfg()).find(row.left_in_tmp), std::string::npos);
        server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
        ASSERT_TRUE(start()) << server_.error();
        EXPECT_EQ(fetch("-F -a sample -I db2inst1 -S 9 -E 9 -z " + options_ + " -d " + out_), 0)
            << said_;
        EXPECT_EQ(sha256_of(target), sha256_of(log));
        EXPECT_EQ(testutil::dir_names(out_), std::set<std::string>{"S0000009.LOG"});
        EXPECT_EQ(temp_files(), "");
    }
}

TEST(LogFetchRoadPrivate, Fetches)
{
    qvrsimd_test::expect_private_run_passes(
        "LogFetchRoad.DISABLED_*:-LogFetchRoad.DISABLED_AFailedFetch*");
}
// Apart, so that it runs beside the others.
TEST(LogFetchRoadPrivate, FailedFetch)
{
    qvrsimd_test::expect_private_run_passes("LogFetchRoad.DISABLED_AFailedFetch*");
}

}  // namespace logfetch_road
