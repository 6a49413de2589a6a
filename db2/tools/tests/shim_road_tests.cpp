// DB2's road through the shim: the stand-in engine loads libkrixdb2.so, which
// forwards every call to krixdb2conn, which runs libkrixdb2core.so into the
// stand-in server. Backups restore byte for byte (sha256sum judges), a
// flipped stored byte fails the restore, a connector killed mid-backup fails
// DB2's call, and the segments are gone afterwards (ipcs judges). Runs
// inside a private network namespace, where the stand-in owns the port mapper.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db2/db2_vendor.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

extern "C" char **environ;

namespace {

constexpr const char *kTimestamp = "20240131120000";

std::string fixture_image(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string sha256_of(const std::string &path)
{
    std::string out = testproc::command_line("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

// The process ids of pid's children.
std::vector<int> children_of(int pid)
{
    std::vector<int> out;
    std::istringstream in(testproc::command_line("ps -o pid= --ppid " + std::to_string(pid)));
    for (int child; in >> child;)
        out.push_back(child);
    return out;
}

std::string proc_file(int pid, const char *name)
{
    std::string text = testutil::read_file("/proc/" + std::to_string(pid) + "/" + name);
    for (char &c : text)
        if (c == '\0')
            c = '\n';
    return text;
}

class ShimRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside ShimRoadPrivate only";
        dir_ = testutil::make_temp_dir("db2shimroad");
        root_ = dir_ + "/root";
        const std::string inst = dir_ + "/inst";
        ASSERT_EQ(system(("mkdir -p '" + root_ + "/qvr/apps/tmp' '" + root_ + "/qvr/apps/logs' '" +
                          root_ + "/usr/lib' '" + inst + "/sbin' '" + inst + "/lib'")
                             .c_str()),
                  0);
        // An installation elsewhere, found through the /usr/lib/qvr link.
        ASSERT_EQ(symlink(KRIXDB2CONN, (inst + "/sbin/krixdb2conn").c_str()), 0);
        ASSERT_EQ(symlink(KRIXDB2CORE_SO, (inst + "/lib/libkrixdb2core.so").c_str()), 0);
        ASSERT_EQ(symlink((inst + "/lib/qvr").c_str(), (root_ + "/usr/lib/qvr").c_str()), 0);
        connector_ = inst + "/sbin/krixdb2conn";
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
        write_options("0");
    }
    void TearDown() override
    {
        for (int pid : children_of(getpid()))
            if (proc_file(pid, "cmdline").rfind(connector_, 0) == 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    bool start() { return server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111); }
    // extra: more NAME=value lines.
    void write_options(const std::string &level, const std::string &extra = "")
    {
        std::ofstream(options_) << "QVR_SERVER=localhost\nQVR_CLIENT=localhost\n"
                                   "QVR_DIRECT_ACCESS=No\nQVR_SCHEDULED_BACKUP=TRUE\n"
                                   "DB2INSTANCE=db2inst1\n"
                                   "QVR_DEBUG_FILE="
                                << dir_ << "/core.messages\nQVR_DEBUG_LEVEL=" << level << "\n"
                                << extra;
    }
    std::string core_messages() const { return testutil::read_file(dir_ + "/core.messages"); }
    std::string engine_command(const std::string &args) const
    {
        return std::string(FAKEDB2ENGINE) + " " + KRIXDB2_SO + " " + args + " options=@" +
               options_ + " >" + dir_ + "/engine.out 2>" + dir_ + "/engine.err";
    }
    // The engine's own lines and its exit status.
    std::string engine(const std::string &args)
    {
        testproc::command_line(engine_command(args) + "; echo exit $? >>" + dir_ + "/engine.out");
        return engine_lines();
    }
    // The descriptions of DB2's return records after failed calls, as db2diag shows them.
    std::string reasons()
    {
        return testproc::command_line("grep -a '^reason ' " + dir_ + "/engine.out");
    }
    std::string engine_lines()
    {
        return testproc::command_line("grep -a -E '^(api|sqluv|objects|exit)' " + dir_ +
                                      "/engine.out");
    }
    // The engine started in the background: its process id.
    pid_t engine_background(const std::string &args)
    {
        const std::string cmd = "exec " + engine_command(args);
        const char *argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
            return -1;
        return pid;
    }
    // Segments a process created that are still there.
    std::string segments_of(pid_t pid)
    {
        return testproc::command_line("ipcs -m -p | awk '$3 == " + std::to_string(pid) +
                                      " || $4 == " + std::to_string(pid) + "' | wc -l");
    }
    // The first line of the file holding text, polled for at most 60 s.
    bool await(const std::string &name, const std::string &text)
    {
        for (int i = 0; i < 6000; ++i) {
            if (server_.read_file(name).find(text) != std::string::npos)
                return true;
            usleep(10 * 1000);
        }
        return false;
    }

    qvrsimd_test::Proc server_;
    std::string dir_, root_, connector_, options_;
};

TEST_F(ShimRoad, DISABLED_AnImageRestoresByteForByteThroughTheShim)
{
    const size_t mib = 256;
    const std::string in = dir_ + "/image.in", out = dir_ + "/image.out";
    std::ofstream(in, std::ios::binary) << fixture_image(mib * 1024 * 1024);
    write_options("9");
    // Two sessions one after another in DB2's process: one connector serves both.
    const std::string saved = engine(
        "W file=" + in + " sessions=2 buffer=1024 timestamp=" + std::string(kTimestamp));
    const std::string half = std::to_string(mib / 4 / 2);
    EXPECT_EQ(saved, "api 10050000\nsqluvint 1 0 \nsqluvput 1 " + half +
                         " 0\nsqluvend 1 0\nsqluvint 2 0 \nsqluvput 2 " + half +
                         " 0\nsqluvend 2 0\nexit 0")
        << core_messages();
    EXPECT_EQ(testproc::command_line("ls '" + root_ +
                                     "/qvr/apps/logs' | grep -c '^krixdb2conn_std_'"),
              "1");
    EXPECT_NE(testproc::command_line("cat '" + root_ + "/qvr/apps/logs'/libkrixdb2_std_*")
                  .find("Unable to find existing db2cn."),
              std::string::npos);

    write_options("0");
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();
    const pid_t db2 = engine_background("R file=" + out +
                                        " buffer=1024 timestamp=" + std::string(kTimestamp));
    ASSERT_GT(db2, 0);
    int status = -1;
    ASSERT_EQ(waitpid(db2, &status, 0), db2);
    EXPECT_EQ(WEXITSTATUS(status), 0) << engine_lines() << core_messages();
    const std::string got = engine_lines();
    EXPECT_NE(got.find("objects 1 2\n"), std::string::npos) << got;
    EXPECT_EQ(sha256_of(in), sha256_of(out));
    EXPECT_EQ(segments_of(db2), "0");
}

// DB2's two sessions on two threads of one process at once: each its own
// connector, the image whole again after the restore.
TEST_F(ShimRoad, DISABLED_SessionsOnTwoThreadsBackUpTheImage)
{
    const std::string in = dir_ + "/image.in", out = dir_ + "/image.out";
    std::ofstream(in, std::ios::binary) << fixture_image(8 * 1024 * 1024 + 4096);
    const std::string saved = engine(
        "W file=" + in + " sessions=2 threads=1 buffer=16 timestamp=" + std::string(kTimestamp));
    for (const char *line : {"sqluvint 1 0 \n", "sqluvint 2 0 \n", "sqluvput 1 65 0\n",
                             "sqluvput 2 64 0\n", "sqluvend 1 0", "sqluvend 2 0"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved << core_messages();
    EXPECT_TRUE(saved.ends_with("\nexit 0")) << saved;
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();
    const std::string got = engine("R file=" + out +
                                   " buffer=16 timestamp=" + std::string(kTimestamp));
    EXPECT_TRUE(got.ends_with("\nexit 0")) << got;
    EXPECT_EQ(sha256_of(in), sha256_of(out));
}

// A flipped stored byte fails the restore, and DB2's return record (which
// db2diag shows) names the CRC mismatch and where it was met.
TEST_F(ShimRoad, DISABLED_AFlippedStoredByteFailsTheRestore)
{
    const std::string in = dir_ + "/image.in", out = dir_ + "/image.out";
    std::ofstream(in, std::ios::binary) << fixture_image(3 * 1024 * 1024);
    ASSERT_EQ(engine("W file=" + in + " sessions=1 buffer=16 timestamp=" + std::string(kTimestamp)),
              "api 10050000\nsqluvint 1 0 \nsqluvput 1 48 0\nsqluvend 1 0\nexit 0")
        << core_messages();
    server_.stop();
    const std::vector<std::string> streams = server_.stored_streams();
    ASSERT_EQ(streams.size(), 1u);
    const size_t size = server_.read_file(streams[0]).size();
    ASSERT_TRUE(server_.flip_stored_byte(streams[0], size / 2));
    ASSERT_TRUE(start()) << server_.error();
    const std::string got = engine("R file=" + out +
                                   " buffer=16 timestamp=" + std::string(kTimestamp));
    EXPECT_TRUE(got.ends_with("\nexit 1")) << got;
    // The last read is a failure, never the end of the data.
    std::string last_get;
    std::istringstream lines(got);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("sqluvget ", 0) == 0)
            last_get = line;
    EXPECT_FALSE(last_get.ends_with(" 0") || last_get.ends_with(" 22") || last_get.ends_with(" 23"))
        << got;
    EXPECT_NE(sha256_of(in), sha256_of(out));
    // db2diag names the cause, not a read that failed somehow.
    EXPECT_EQ(reasons(), "reason 1 CRC match failure (1478)") << core_messages();
    // DB2's standard error gets the mismatch rendered, never the raw record.
    const std::string err = testutil::read_file(dir_ + "/engine.err");
    EXPECT_TRUE(std::regex_search(
        err, std::regex("QVR critical CRC match failure: Calculated value of [0-9]+ != [0-9]+\\.")))
        << err;
    EXPECT_FALSE(std::regex_search(err, std::regex("%(s|d|lu)"))) << err;
}

TEST_F(ShimRoad, DISABLED_AConnectorKilledMidBackupFailsDB2sCall)
{
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << fixture_image(24 * 1024 * 1024);
    // The server stops answering mid-stream: the connector waits inside the core.
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\nfreezeafter 20\n"));
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();
    const pid_t db2 = engine_background(
        "W file=" + in + " sessions=1 buffer=16 timestamp=" + std::string(kTimestamp));
    ASSERT_GT(db2, 0);
    ASSERT_TRUE(await("mmd.log", "freeze ")) << server_.read_file("mmd.log");
    std::vector<int> connectors = children_of(db2);
    ASSERT_EQ(connectors.size(), 1u);
    // Eight arguments and an empty environment but for the test's system
    // root (the connector sets its DB2CN_PATHNAME itself).
    const std::string args = proc_file(connectors[0], "cmdline");
    EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 8) << args;
    EXPECT_EQ(args.substr(0, args.find('\n')), connector_);
    EXPECT_EQ(proc_file(connectors[0], "environ"), "KRIX_SYSROOT=" + root_ + "\n");
    const auto killed = std::chrono::steady_clock::now();
    kill(connectors[0], SIGKILL);
    int status = -1;
    ASSERT_EQ(waitpid(db2, &status, 0), db2);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(60));
    const std::string got = engine_lines();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(got.find("\nsqluvput 1 ") != std::string::npos &&
                got.ends_with(" 25\nsqluvend 1 25"))
        << got;
    EXPECT_EQ(segments_of(db2), "0");
}

// The whole stand-in server dies in the middle of a backup, and of a
// restore: DB2's call fails, the restore's last read is never the end of
// the data, DB2's return record says the connection was lost, and no
// segment is left.
TEST_F(ShimRoad, DISABLED_AServerThatDiesMidStreamFailsDB2sCallNeverAsTheEnd)
{
    const std::string in = dir_ + "/image.in", out = dir_ + "/image.out";
    std::ofstream(in, std::ios::binary) << fixture_image(8 * 1024 * 1024);
    auto last_of = [](const std::string &lines, const std::string &call) {
        std::string last;
        std::istringstream each(lines);
        for (std::string line; std::getline(each, line);)
            if (line.rfind(call + " ", 0) == 0)
                last = line;
        return last;
    };
    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\ndieafter 20\n"));
    ASSERT_TRUE(start()) << server_.error();
    const std::string died = engine("W file=" + in +
                                    " sessions=1 buffer=16 timestamp=20240131120001");
    EXPECT_TRUE(died.ends_with("\nexit 1")) << died << core_messages();
    const std::string put = last_of(died, "sqluvput");
    EXPECT_FALSE(put.empty() || put.ends_with(" 0")) << died;
    EXPECT_EQ(reasons(), "reason 1 connection lost") << core_messages();

    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
    ASSERT_TRUE(start()) << server_.error();
    ASSERT_TRUE(
        engine("W file=" + in + " sessions=1 buffer=16 timestamp=" + std::string(kTimestamp))
            .ends_with("\nexit 0"));
    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\ndieat 1048576\n"));
    ASSERT_TRUE(start()) << server_.error();
    const pid_t db2 = engine_background("R file=" + out +
                                        " buffer=16 timestamp=" + std::string(kTimestamp));
    ASSERT_GT(db2, 0);
    int status = -1;
    ASSERT_EQ(waitpid(db2, &status, 0), db2);
    const std::string got = engine_lines();
    EXPECT_EQ(WEXITSTATUS(status), 1) << got;
    const std::string get = last_of(got, "sqluvget");
    EXPECT_FALSE(get.empty() || get.ends_with(" 0") || get.ends_with(" 22") || get.ends_with(" 23"))
        << got;
    EXPECT_EQ(reasons(), "reason 1 connection lost (1478)") << core_messages();
    EXPECT_NE(sha256_of(in), sha256_of(out));
    EXPECT_EQ(segments_of(db2), "0");
}

// The whole stand-in server frozen in the middle of a backup, and of a
// restore, with the server deadlines given as DB2's vendor options: DB2's
// put, or get, fails within them through the shim, never as the end of the
// data, the core's messages name the server, DB2's return record says the
// call timed out, and no segment is left. The
// shim's own wait for its connector is longer than the core's deadlines, so
// the connector's answer is what ends the call. Without the deadlines each
// call would wait 900 s.
TEST_F(ShimRoad, DISABLED_AFrozenServerFailsDB2sCallWithinTheDeadlines)
{
    const std::string in = dir_ + "/image.in", out = dir_ + "/image.out";
    std::ofstream(in, std::ios::binary) << fixture_image(24 * 1024 * 1024);
    ASSERT_TRUE(
        engine("W file=" + in + " sessions=1 buffer=16 timestamp=" + std::string(kTimestamp))
            .ends_with("\nexit 0"));
    write_options("0", "QVR_MMD_SEND_TIMEOUT=4\nQVR_MMD_RECV_TIMEOUT=5\n");
    const struct {
        const char *rule;
        std::string args;
        const char *call;
        const char *reason;  // what db2diag shows
    } rows[] = {
        {"freezeafter 20", "W file=" + in + " sessions=1 timestamp=20240131130000", "sqluvput",
         "reason 1 timed out after 5 s"},
        // The stop waits for the restore's media-database look-up, so that
        // it is the get's read that meets it.
        {"freezeat 4194304\nafterlookup", "R file=" + out + " timestamp=" + kTimestamp, "sqluvget",
         "reason 1 timed out after 5 s (1478)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n" + std::string(row.rule) + "\n"));
        ASSERT_TRUE(start()) << server_.error();
        unlink((dir_ + "/core.messages").c_str());
        const auto started = std::chrono::steady_clock::now();
        const pid_t db2 = engine_background(row.args + " buffer=16");
        ASSERT_GT(db2, 0);
        int status = -1;
        ASSERT_EQ(waitpid(db2, &status, 0), db2);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string got = engine_lines();
        EXPECT_NE(server_.read_file("mmd.log").find("freeze "), std::string::npos);
        EXPECT_EQ(WEXITSTATUS(status), 1) << got << core_messages();
        std::string last;
        std::istringstream each(got);
        for (std::string line; std::getline(each, line);)
            if (line.rfind(std::string(row.call) + " ", 0) == 0)
                last = line;
        EXPECT_FALSE(last.empty() || last.ends_with(" 0") || last.ends_with(" 22") ||
                     last.ends_with(" 23"))
            << got;
        // A refused media database is tried for its 30 s window, the stalled
        // call waits its deadline and the clean-up one receive deadline: 40 s
        // at most, the bound three times that.
        EXPECT_LT(seconds, 150) << got;
        EXPECT_NE(core_messages().find("qvrmmd on host 'localhost' failed: timed out after "),
                  std::string::npos)
            << core_messages();
        EXPECT_EQ(reasons(), row.reason) << core_messages();
        EXPECT_EQ(segments_of(db2), "0");
    }
    EXPECT_NE(sha256_of(in), sha256_of(out));
}

// DB2's process is this test: the shim loaded with dlopen, as DB2 does.
class ShimInProcess : public ShimRoad {
protected:
    void SetUp() override
    {
        ShimRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        lib_ = dlopen(KRIXDB2_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        init_ = reinterpret_cast<decltype(init_)>(dlsym(lib_, "sqluvint"));
        end_ = reinterpret_cast<decltype(end_)>(dlsym(lib_, "sqluvend"));
        ASSERT_TRUE(init_ && end_);
    }
    // A backup session of sequence k opened; its handle, or absent.
    void *open_session(int k, Return_code *rc)
    {
        static char db2_id[] = "DB2", version[] = "11", release[] = "05", level[] = "0600",
                    action[] = "W", server[] = "localhost", instance[] = "DB2INST1", type[] = "0",
                    db[] = "SAMPLE", stamp[] = "20240131130000", prompt[] = "0";
        sequences_[k] = std::to_string(k);
        options_text_[k] = "@" + options_;
        info_[k] = DB2_info{};
        DB2_info &s = info_[k];
        s.DB2_id = db2_id, s.version = version, s.release = release, s.level = level;
        s.action = action, s.server_id = server, s.db2instance = instance, s.type = type;
        s.dbname = db, s.alias = db, s.timestamp = stamp, s.sequence = sequences_[k].data();
        Init_input in{&s,
                      static_cast<uint16_t>(options_text_[k].size() + 1),
                      0,
                      0,
                      options_text_[k].data(),
                      nullptr,
                      prompt,
                      2};
        out_[k] = Init_output{};
        int r = init_(&in, &out_[k], rc);
        return r == 0 ? out_[k].pVendorCB : nullptr;
    }
    std::vector<int> connectors()
    {
        std::vector<int> out;
        for (int pid : children_of(getpid()))
            if (proc_file(pid, "cmdline").rfind(connector_, 0) == 0)
                out.push_back(pid);
        return out;
    }
    void *lib_ = nullptr;
    int (*init_)(Init_input *, Init_output *, Return_code *) = nullptr;
    int (*end_)(int32_t, void *, Init_output *, Return_code *) = nullptr;
    DB2_info info_[3];
    Init_output out_[3];
    std::string sequences_[3], options_text_[3];
};

TEST_F(ShimInProcess, DISABLED_OpenSessionsHaveConnectorsOfTheirOwnAndAKilledOneIsReplaced)
{
    // Two of DB2's threads open their sessions at the same time.
    Return_code rc{}, rc2{};
    void *first = nullptr, *second = nullptr;
    std::thread other([&] { second = open_session(2, &rc2); });
    first = open_session(1, &rc);
    other.join();
    ASSERT_NE(first, nullptr) << rc.description << core_messages();
    ASSERT_NE(second, nullptr) << rc2.description << core_messages();
    const std::vector<int> both = connectors();
    EXPECT_EQ(both.size(), 2u) << "one connector per open session";
    // Both sessions aborted (action 0): the connectors sleep, and the next
    // session wakes one of them instead of starting a third.
    EXPECT_EQ(end_(0, first, &out_[1], &rc), 0) << rc.description;
    EXPECT_EQ(end_(0, second, &out_[2], &rc), 0) << rc.description;
    void *again = open_session(1, &rc);
    ASSERT_NE(again, nullptr) << rc.description;
    EXPECT_EQ(connectors(), both);
    EXPECT_EQ(end_(0, again, &out_[1], &rc), 0);
    // DB2 unloads the library between sessions and loads it again: the
    // connectors sleeping as this process's children are found again.
    ASSERT_EQ(dlclose(lib_), 0);
    lib_ = dlopen(KRIXDB2_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    init_ = reinterpret_cast<decltype(init_)>(dlsym(lib_, "sqluvint"));
    end_ = reinterpret_cast<decltype(end_)>(dlsym(lib_, "sqluvend"));
    ASSERT_TRUE(init_ && end_);
    void *reloaded = open_session(1, &rc);
    ASSERT_NE(reloaded, nullptr) << rc.description;
    EXPECT_EQ(connectors(), both);
    EXPECT_EQ(end_(0, reloaded, &out_[1], &rc), 0);
    // Killed while it sleeps: the next session starts a new one.
    for (int pid : both) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    void *fresh = open_session(1, &rc);
    ASSERT_NE(fresh, nullptr) << rc.description << core_messages();
    const std::vector<int> now = connectors();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(std::set<int>(both.begin(), both.end()).count(now[0]), 0u);
    EXPECT_EQ(end_(0, fresh, &out_[1], &rc), 0);
}

void run_in_private_net(const char *filter)
{
    qvrsimd_test::expect_private_run_passes(filter);
}

TEST(ShimRoadPrivate, Restores)
{
    run_in_private_net(
        "ShimRoad.DISABLED_AnImage*:ShimRoad.DISABLED_AFlipped*:ShimRoad.DISABLED_SessionsOnTwo*");
}
TEST(ShimRoadPrivate, KilledConnector)
{
    run_in_private_net("ShimRoad.DISABLED_AConnectorKilled*");
}
TEST(ShimRoadPrivate, ServerDies)
{
    run_in_private_net("ShimRoad.DISABLED_AServerThatDies*");
}
TEST(ShimRoadPrivate, ServerFrozen)
{
    run_in_private_net("ShimRoad.DISABLED_AFrozenServer*");
}
TEST(ShimRoadPrivate, Connectors)
{
    run_in_private_net("ShimInProcess.DISABLED_*");
}

}  // namespace
