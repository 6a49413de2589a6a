// libkrixmeb as the backup tool loads it (testbed/sbtcaller: dlopen, sbtinit,
// a context, the vector's calls in the tool's order), through
// krixmebconnector and the SBT library into the stand-in server.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/net/qjsocket.h"
#include "mysql/conn/sbtpipe_msg.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

constexpr size_t kBlock = 65536;

void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

std::string sha256(const std::string &path)
{
    const std::string out = testutil::run_output("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

// The process ids of connectors whose command line holds marker.
std::vector<pid_t> connectors_with(const std::string &marker)
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::string cmd = testutil::read_file("/proc/" + std::string(e->d_name) + "/cmdline");
        for (char &c : cmd)
            if (c == '\0')
                c = ' ';
        if (cmd.rfind("krixmebconnector ", 0) == 0 && cmd.find(marker) != std::string::npos)
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

// The directory the library starts its connector from, and a trace file.
class MebLibrary {
public:
    MebLibrary()
    {
        root_ = testutil::make_temp_dir("meblib");
        mkdir((root_ + "/bin").c_str(), 0755);
        symlink(KRIXMEBCONNECTOR, (root_ + "/bin/krixmebconnector").c_str());
        write_file(root_ + "/trace", "");
        write_file(root_ + "/meb.cfg", "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                       "QVR_DIRECT_ACCESS = No\nQVR_DATA_VOLUME_POOL = Default\n"
                                       "MYSQL_BACKUP_SCOPE = whole\nMYSQL_PORT = 3306\n");
    }
    ~MebLibrary() { testutil::remove_tree(root_); }
    // sbtcaller over libkrixmeb: init with the trace file, init2, steps.
    // prefix comes before sbtcaller (a tracer, say).
    std::string run(const std::vector<std::string> &steps, const std::string &qxpath = "",
                    const std::string &prefix = "")
    {
        std::string command = "cd " + root_ + " && env KRIX_SYSROOT=" + root_ +
                              " QVR_CONFIG_FILE=" + root_ + "/meb.cfg QVRENV_EXECD_TRIES=1" +
                              " QVR_QXPATH=" + (qxpath.empty() ? root_ + "/bin/" : qxpath) +
                              " SBTCALLER_BLOCK_SIZE=" + std::to_string(kBlock) +
                              " ASAN_OPTIONS=detect_leaks=0 timeout 120 " + prefix +
                              SBTCALLER " " KRIXMEB_SO " init:" + root_ + "/trace init2";
        for (const std::string &s : steps)
            command += " '" + s + "'";
        return testutil::run_output(command + " 2>/dev/null");
    }
    // run() in a thread; at the step "waitfor:<root>/go" the connector is
    // killed and the run goes on.
    std::string run_killing_connector(const std::vector<std::string> &steps)
    {
        std::string out;
        std::thread t([&] { out = run(steps); });
        struct stat st {};
        for (int i = 0; i < 6000 && stat((root_ + "/go.reached").c_str(), &st) != 0; ++i)
            usleep(10000);
        const std::vector<pid_t> pids = connectors_with(root_ + "/trace");
        EXPECT_EQ(pids.size(), 1u);
        for (pid_t pid : pids)
            kill(pid, SIGKILL);
        write_file(root_ + "/go", "");
        t.join();
        return out;
    }
    std::string root_;
};

// No server is needed for these: the channel starts, and the calls that
// need a piece fail in the connector.
TEST(MebLibrary, WithoutAnOpenPieceReadsAndWritesAnswerMinusOne)
{
    MebLibrary lib;
    const std::string out = lib.run({"write", "read", "close", "end"});
    EXPECT_NE(out.find("sbtinit2 rc=0\nsbtwrite2 rc=-1\n  error rc=0 code=7501\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtread2 rc=-1\n  error rc=0 code=7501\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("code=7504"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtend rc=0\n"), std::string::npos) << out;
    EXPECT_TRUE(connectors_with(lib.root_ + "/trace").empty()) << "sbtend ends the connector";
}

// QVR_QXPATH is joined to the program name as it is, and the joined path is
// cut at 255 characters: without the slash, or with a directory so long that
// the cut falls in the name (though the connector lies at the whole path), no
// connector starts, sbtinit2 fails, and sbterror says so without one.
TEST(MebLibrary, AConnectorThatCannotStartFailsSbtinit2)
{
    MebLibrary lib;
    ASSERT_LT(lib.root_.size(), 200u);
    const std::string deep = lib.root_ + "/" + std::string(248 - lib.root_.size(), 'd') + "/";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(symlink(KRIXMEBCONNECTOR, (deep + "krixmebconnector").c_str()), 0);
    const struct {
        std::string qxpath, spawned;
    } rows[] = {{lib.root_ + "/bin", lib.root_ + "/binkrixmebconnector"},
                {deep, (deep + "krixmebconnector").substr(0, 255)}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.qxpath);
        write_file(lib.root_ + "/trace", "");
        const std::string out = lib.run({"error", "command:A=1", "end"}, row.qxpath);
        EXPECT_NE(out.find("sbtinit2 rc=-1\n  error rc=-1 code=7501\n"), std::string::npos) << out;
        EXPECT_NE(out.find("sbtcommand rc=-1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("sbtend rc=-1\n"), std::string::npos) << out;
        const std::string trace = testutil::read_file(lib.root_ + "/trace");
        EXPECT_NE(trace.find("Cannot spawn the executable '" + row.spawned + "'"),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find("Cannot start krixmebconnector"), std::string::npos) << trace;
        EXPECT_EQ(trace.rfind("SBT-0 ", 0), 0u) << trace;
    }
}

TEST(MebConnector, ArgumentsAndModeAreCheckedFirst)
{
    const struct {
        const char *args;
        int status;
    } rows[] = {{"", 1},       {"3 4", 1},    {"--bogus", 1}, {"3 4 7", 255},
                {"3 4 7x", 1}, {"3x 4 7", 1}, {"--help", 0}};
    for (const auto &row : rows) {
        int status = -1;
        const std::string out = testutil::run_output("timeout 10 " KRIXMEBCONNECTOR " " +
                                                         std::string(row.args) + " 2>&1",
                                                     &status);
        EXPECT_EQ(status, row.status) << row.args << "\n" << out;
        if (std::string(row.args) == "--bogus") {
            EXPECT_NE(out.find("unknown option --bogus"), std::string::npos) << out;
        }
    }
}

// A record cut short (the library's end closed in its middle) ends the
// connector with 1, and no reply comes; so does a whole record announcing a
// name list over the limit, though the list follows.
TEST(MebConnector, ACutRecordEndsItWithoutAReply)
{
    const struct {
        int32_t op;
        size_t sent;
        uint32_t names;  // the name list's size the record announces, sent after it
    } rows[] = {{SBTPIPE_WRITE2, 4, 0},
                {SBTPIPE_WRITE2, 23, 0},
                {SBTPIPE_INIT2, 1000, 0},
                {SBTPIPE_BACKUP, 600, 0},
                {SBTPIPE_INFO2, 0, static_cast<uint32_t>(SBTPIPE_LIST_MAX)}};
    const auto before = signal(SIGPIPE, SIG_IGN);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.op) + " " + std::to_string(row.sent));
        int request[2], reply[2];
        ASSERT_EQ(pipe(request), 0);
        ASSERT_EQ(pipe(reply), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(request[1]);
            close(reply[0]);
            const std::string in = std::to_string(request[0]), out = std::to_string(reply[1]);
            execl(KRIXMEBCONNECTOR, "krixmebconnector", in.c_str(), out.c_str(), "8",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(request[0]);
        close(reply[1]);
        sbtpipe_msg m;
        sbtpipe_msg_init(&m, row.op, 0);
        if (row.names) {
            sbtpipe_put32(&m, sbtpipe_at::f20, row.names);
            EXPECT_EQ(write(request[1], m.bytes, m.size), static_cast<ssize_t>(m.size));
            // Refused unread, the connector's end closes the pipe under the rest.
            const std::string list(row.names + 1, 'n');
            for (size_t at = 0; at < list.size();) {
                const ssize_t n = write(request[1], list.data() + at, list.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
        } else {
            ASSERT_LT(row.sent, m.size);
            EXPECT_EQ(write(request[1], m.bytes, row.sent), static_cast<ssize_t>(row.sent));
        }
        close(request[1]);
        char byte;
        EXPECT_EQ(read(reply[0], &byte, 1), 0) << "a reply came";
        close(reply[0]);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    signal(SIGPIPE, before);
}

// After sbtinit2, a name list over the limit ends the connector with 1 and
// no reply, and its trace says why: the record broke the protocol.
TEST(MebConnector, AnOverlongNameListAfterInitIsTracedAsAProtocolError)
{
    MebLibrary lib;
    const std::string trace = lib.root_ + "/trace";
    int request[2], reply[2];
    ASSERT_EQ(pipe(request), 0);
    ASSERT_EQ(pipe(reply), 0);
    const std::string in = std::to_string(request[0]), out = std::to_string(reply[1]);
    const std::string config = "QVR_CONFIG_FILE=" + lib.root_ + "/meb.cfg",
                      sysroot = "KRIX_SYSROOT=" + lib.root_;
    char *env[] = {const_cast<char *>(config.c_str()), const_cast<char *>(sysroot.c_str()),
                   const_cast<char *>("QVRENV_EXECD_TRIES=1"), nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(request[1]);
        close(reply[0]);
        execle(KRIXMEBCONNECTOR, "krixmebconnector", in.c_str(), out.c_str(), "8", trace.c_str(),
               static_cast<char *>(nullptr), env);
        _exit(127);
    }
    close(request[0]);
    close(reply[1]);
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_INIT2, 0);
    ASSERT_EQ(write(request[1], m.bytes, m.size), static_cast<ssize_t>(m.size));
    ASSERT_EQ(sbtpipe_read(reply[0], m.bytes, m.size, 0), static_cast<int>(m.size));
    EXPECT_EQ(sbtpipe_get32(&m, sbtpipe_at::result), 0u);
    sbtpipe_msg_init(&m, SBTPIPE_INFO2, 0);
    sbtpipe_put32(&m, sbtpipe_at::f20, static_cast<uint32_t>(SBTPIPE_LIST_MAX));
    ASSERT_EQ(write(request[1], m.bytes, m.size), static_cast<ssize_t>(m.size));
    char byte;
    EXPECT_EQ(read(reply[0], &byte, 1), 0) << "a reply came";
    close(request[1]);
    close(reply[0]);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string said = testutil::read_file(trace);
    EXPECT_NE(said.find("cannot read from Oracle: Protocol error"), std::string::npos) << said;
}

// The sizes of the writes strace saw to the descriptor the first record
// (sbtinit2's 3248 bytes) went to: the connector's request pipe.
std::vector<std::string> writes_to_connector(const std::string &trace)
{
    std::vector<std::string> sizes;
    const std::regex first(R"(write\((\d+), .*, 3248\) = 3248)");
    std::smatch fd;
    if (!std::regex_search(trace, fd, first))
        return sizes;
    const std::regex to_connector("write\\(" + fd[1].str() + R"(, .*, (\d+)\) = (\d+))");
    for (std::sregex_iterator it(trace.begin(), trace.end(), to_connector), end; it != end; ++it)
        sizes.push_back((*it)[1].str() == (*it)[2].str() ? (*it)[1].str() : "short");
    return sizes;
}

std::string strace_into(const std::string &log)
{
    return "strace -qq -e trace=write -e signal=none -o " + log + " ";
}

// Each call crosses as one record of its exact size, seen by strace in the
// backup tool's process: sbtinit2 3248 bytes, sbtwrite2 and sbtread2 24 (no
// piece open, so no block), sbterror 2072 (sbtcaller also asks it after each
// -1), sbtend 16.
TEST(MebLibrary, EachCallCrossesAsOneRecordOfItsSize)
{
    if (system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace";
    MebLibrary lib;
    const std::string log = lib.root_ + "/strace.log";
    const std::string out = lib.run({"write", "read", "error", "end"}, "", strace_into(log));
    ASSERT_NE(out.find("sbtinit2 rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(writes_to_connector(testutil::read_file(log)),
              (std::vector<std::string>{"3248", "24", "2072", "24", "2072", "2072", "16"}))
        << testutil::read_file(log);
}

// A connector killed between two calls fails the next call: a write or a
// read answers -1 with 7501, never the end of the piece.
TEST(MebLibrary, AKilledConnectorFailsTheNextCallNeverAsEndOfData)
{
    MebLibrary lib;
    const std::string path = lib.root_ + "/block";
    write_file(path, std::string(kBlock, 'b'));
    const std::string out = lib.run_killing_connector(
        {"waitfor:" + lib.root_ + "/go", "readfile:" + path, "end"});
    EXPECT_NE(out.find("sbtread2 blocks=0 rc=-1\n  error rc=-1 code=7501\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("code=7504"), std::string::npos) << out;
    EXPECT_NE(testutil::read_file(lib.root_ + "/trace").find("ORACLE cannot "), std::string::npos);
}

// The backup tool killed while its connector waits for the next call: the
// connector ends by itself with 255 (this process takes it in as the
// nearest subreaper, to read its status).
TEST(MebLibrary, TheConnectorOfABackupToolThatDiedEndsWith255)
{
    MebLibrary lib;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::thread t([&] { lib.run({"waitfor:" + lib.root_ + "/go", "end"}); });
    struct stat st {};
    for (int i = 0; i < 6000 && stat((lib.root_ + "/go.reached").c_str(), &st) != 0; ++i)
        usleep(10000);
    const std::vector<pid_t> pids = connectors_with(lib.root_ + "/trace");
    ASSERT_EQ(pids.size(), 1u);
    const std::string stat_line = testutil::read_file("/proc/" + std::to_string(pids[0]) + "/stat");
    const pid_t tool = static_cast<pid_t>(atoi(stat_line.substr(stat_line.rfind(')') + 4).c_str()));
    ASSERT_GT(tool, 1);
    kill(tool, SIGKILL);
    int status = -1;
    pid_t got = 0;
    for (int i = 0; i < 3000 && got != pids[0]; ++i) {
        got = waitpid(pids[0], &status, WNOHANG);
        if (got != pids[0])
            usleep(10000);
    }
    write_file(lib.root_ + "/go", "");
    t.join();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(got, pids[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
}

// ---------------------------------------------------------------------------
// Against the stand-in server.

class MebRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside MebRoadPrivate only";
        ASSERT_TRUE(server_.write_file("appkey.60", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_EQ(mkdir(server_.path("indexd").c_str(), 0755), 0);
        ASSERT_TRUE(server_.write_file("indexd/6c6f63616c686f7374.idx", ""));
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const char *log : {"mmd.log", "indexd.log", "mmdbd.log"})
                ADD_FAILURE() << log << ":\n" << server_.read_file(log);
        // A stand-in a rule stopped takes its SIGTERM only once it runs again.
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
    }
    std::string data_file(const std::string &name, size_t bytes, unsigned seed)
    {
        std::string data(bytes, '\0');
        uint32_t x = seed * 2654435761u + 1;
        for (char &c : data) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        const std::string path = lib_.root_ + "/" + name;
        write_file(path, data);
        return path;
    }
    // The last data piece the index stored for image img.
    std::string last_piece(const std::string &img)
    {
        const std::string index = server_.read_file("indexd.log");
        const std::regex stored("store (" + img + "_[a-z]+_[a-z]+_[0-9]+) ");
        std::string last;
        for (std::sregex_iterator it(index.begin(), index.end(), stored), end; it != end; ++it)
            last = (*it)[1].str();
        return last;
    }
    qvrsimd_test::Proc server_;
    MebLibrary lib_;
};

// A piece backed up in blocks restores byte for byte to its end; one stored
// byte flipped in block 5 fails the read of that block with the CRC's
// message, after blocks 0 to 4 came back whole, and never as the end.
TEST_F(MebRoad, DISABLED_APieceRestoresWholeAndAFlippedStoredByteFailsIt)
{
    const std::string in = data_file("img.in", 16 * kBlock, 7);
    const std::string data = testutil::read_file(in);
    std::string out = lib_.run({"backup:MYSQL:/img1", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtbackup rc=0\nsbtwrite2 blocks=16 rc=0\nsbtclose2 rc=0\nsbtend rc=0\n"),
              std::string::npos)
        << out;
    const std::string piece = last_piece("img1");
    ASSERT_FALSE(piece.empty());
    const std::string back = lib_.root_ + "/img.out";
    out = lib_.run({"restore:" + piece, "readfile:" + back, "close", "end"});
    EXPECT_NE(out.find("sbtread2 blocks=16 rc=-1\n  error rc=0 code=7504\n"), std::string::npos)
        << out;
    EXPECT_EQ(sha256(back), sha256(in));

    // A name the server never stored is not found, never data.
    out = lib_.run({"restore:img1_full_whole_1", "readfile:" + back + ".none", "end"});
    EXPECT_NE(out.find("sbtrestore rc=-1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("sbtread2 blocks=0 rc=0"), std::string::npos) << out;

    server_.stop();
    const std::string stream = server_.stored_streams().front();
    const std::string stored = server_.read_file(stream);
    const size_t at = stored.find(data.substr(5 * kBlock + kBlock / 2, 64));
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(server_.flip_stored_byte(stream, at + 10, 0x04));
    ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    out = lib_.run({"restore:" + piece, "readfile:" + back, "end"});
    EXPECT_NE(out.find("sbtread2 blocks=5 rc=-1\n  error rc=0 code=7501\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("CRC match failure"), std::string::npos) << out;
    EXPECT_EQ(out.find("code=7504"), std::string::npos) << out;
    EXPECT_TRUE(testutil::read_file(back) == data.substr(0, 5 * kBlock));
}

// sbtbackup crosses as 624 bytes and sbtrestore as 544; a block follows its
// sbtwrite2 record in a write of its own.
TEST_F(MebRoad, DISABLED_BackupAndRestoreRecordsHaveTheirSizes)
{
    if (system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace";
    const std::string in = data_file("one.in", kBlock, 5), log = lib_.root_ + "/strace.log";
    std::string out = lib_.run({"backup:MYSQL:/sizes", "writefile:" + in, "close", "end"}, "",
                               strace_into(log));
    ASSERT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(writes_to_connector(testutil::read_file(log)),
              (std::vector<std::string>{"3248", "624", "24", std::to_string(kBlock), "16", "16"}));
    const std::string piece = last_piece("sizes");
    ASSERT_FALSE(piece.empty());
    out = lib_.run({"restore:" + piece, "readfile:" + lib_.root_ + "/one.out", "close", "end"}, "",
                   strace_into(log));
    EXPECT_NE(out.find("sbtread2 blocks=1 rc=-1\n  error rc=0 code=7504\n"), std::string::npos)
        << out;
    // The end of the piece (7504) is answered with sbterror's record.
    EXPECT_EQ(writes_to_connector(testutil::read_file(log)),
              (std::vector<std::string>{"3248", "544", "24", "24", "2072", "16", "16"}));
}

// The whole stand-in server killed in the middle of a backup, and dying in
// the middle of a restore: the write, and the read, answer -1 naming the
// server, never success or the end of the piece (7504); the backup's close
// fails.
TEST_F(MebRoad, DISABLED_AServerThatDiesMidStreamFailsTheCallNeverAsTheEnd)
{
    // Killed between two runs of blocks of one piece.
    const std::string in = data_file("d.in", 64 * kBlock, 9), go = lib_.root_ + "/go";
    std::string out;
    std::thread t([&] {
        out = lib_.run({"backup:MYSQL:/died", "writefile:" + in, "waitfor:" + go, "writefile:" + in,
                        "close", "end"});
    });
    struct stat st {};
    for (int i = 0; i < 6000 && stat((go + ".reached").c_str(), &st) != 0; ++i)
        usleep(10000);
    EXPECT_EQ(kill(server_.pid(), SIGKILL), 0);
    write_file(go, "");
    t.join();
    EXPECT_NE(out.find("sbtwrite2 blocks=64 rc=0\nwaitfor rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("waitfor rc=0\nsbtwrite2 blocks=64 rc=0"), std::string::npos) << out;
    EXPECT_EQ(out.find("sbtclose2 rc=0"), std::string::npos) << out;
    // The message names the server that went away.
    EXPECT_NE(out.find("on host 'localhost' failed"), std::string::npos) << out;

    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", ""));
    ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    out = lib_.run({"backup:MYSQL:/whole", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtwrite2 blocks=64 rc=0\nsbtclose2 rc=0\n"), std::string::npos) << out;
    const std::string piece = last_piece("whole");
    ASSERT_FALSE(piece.empty());
    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", "dieat 1048576\n"));
    ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    out = lib_.run({"restore:" + piece, "readfile:" + lib_.root_ + "/d.out", "end"});
    EXPECT_NE(out.find("sbtrestore rc=0\nsbtread2 blocks="), std::string::npos) << out;
    EXPECT_EQ(out.find("sbtread2 blocks=64"), std::string::npos) << out;
    EXPECT_EQ(out.find("code=7504"), std::string::npos) << out;
    EXPECT_NE(out.find("on host 'localhost' failed"), std::string::npos) << out;
}

// The whole stand-in server frozen in the middle of a backup, and of a
// restore, with the server deadlines in the configuration file: the write
// (or the close its end waits in) and the read answer -1 within them,
// naming the server, never success or the end of the piece (7504), and the
// end comes back. The library's own wait for its connector is longer than
// those deadlines, so the connector's answer is what ends each call.
TEST_F(MebRoad, DISABLED_AFrozenServerFailsTheCallWithinTheDeadlines)
{
    const std::string in = data_file("f.in", 64 * kBlock, 10);
    std::string out = lib_.run({"backup:MYSQL:/frozen", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtwrite2 blocks=64 rc=0\nsbtclose2 rc=0\n"), std::string::npos) << out;
    const std::string piece = last_piece("frozen");
    ASSERT_FALSE(piece.empty());
    write_file(lib_.root_ + "/meb.cfg", testutil::read_file(lib_.root_ + "/meb.cfg") +
                                            "QVR_MMD_SEND_TIMEOUT = 4\nQVR_MMD_RECV_TIMEOUT = 5\n");
    const struct {
        const char *rule;
        std::vector<std::string> steps;
    } rows[] = {
        // Without the shared segment the stream goes as records the rule counts.
        {"refuse42\nfreezeafter 20", {"backup:MYSQL:/cut", "writefile:" + in, "close", "end"}},
        {"freezeat 1048576", {"restore:" + piece, "readfile:" + lib_.root_ + "/f.out", "end"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", std::string(row.rule) + "\n"));
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
        const auto started = std::chrono::steady_clock::now();
        out = lib_.run(row.steps);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_NE(server_.read_file("mmd.log").find("freeze "), std::string::npos);
        // The stalled call waits its deadline, the end one receive deadline
        // more: 15 s at most, the bound several times that.
        EXPECT_LT(seconds, 90) << out;
        // The backup's failure may come at its close, once every write fit
        // the socket buffers; the restore's read never gets the whole piece.
        EXPECT_EQ(out.find("sbtclose2 rc=0"), std::string::npos) << out;
        EXPECT_EQ(out.find("sbtread2 blocks=64"), std::string::npos) << out;
        EXPECT_EQ(out.find("code=7504"), std::string::npos) << out;
        EXPECT_NE(out.find(" rc=-1\n  error rc=0 code=7501\n"), std::string::npos) << out;
        EXPECT_NE(out.find("on host 'localhost' failed: timed out after "), std::string::npos)
            << out;
        EXPECT_NE(out.find("sbtend rc="), std::string::npos) << out;
    }
    EXPECT_NE(sha256(lib_.root_ + "/f.out"), sha256(in));
}

// The connector killed in the middle of a backup fails the next write, and
// in the middle of a restore the next read: -1 with 7501, never the end.
TEST_F(MebRoad, DISABLED_AConnectorKilledMidStreamFailsTheCall)
{
    const std::string in = data_file("k.in", 4 * kBlock, 3);
    std::string out = lib_.run_killing_connector({"backup:MYSQL:/img2", "writefile:" + in,
                                                  "waitfor:" + lib_.root_ + "/go",
                                                  "writefile:" + in, "close", "end"});
    EXPECT_NE(out.find("sbtwrite2 blocks=4 rc=0\nwaitfor rc=0\nsbtwrite2 blocks=0 rc=-1\n"
                       "  error rc=-1 code=7501\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtclose2 rc=-1\n"), std::string::npos) << out;

    out = lib_.run({"backup:MYSQL:/img3", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
    const std::string piece = last_piece("img3");
    unlink((lib_.root_ + "/go").c_str());
    unlink((lib_.root_ + "/go.reached").c_str());
    const std::string back = lib_.root_ + "/k.out";
    out = lib_.run_killing_connector(
        {"restore:" + piece, "read", "waitfor:" + lib_.root_ + "/go", "readfile:" + back, "end"});
    EXPECT_NE(out.find("sbtrestore rc=0\nsbtread2 rc=0\nwaitfor rc=0\n"
                       "sbtread2 blocks=0 rc=-1\n  error rc=-1 code=7501\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("code=7504"), std::string::npos) << out;
}

// What comes back after a reply crosses whole: the catalogue answer that
// follows sbtinfo2's record, item by item to its end, and the handles and
// statuses of a proxy copy of two files (a handle left at 0 would name the
// first file twice).
TEST_F(MebRoad, DISABLED_TheCatalogueAnswerAndProxyHandlesComeBack)
{
    const std::string in = data_file("i.in", kBlock, 6);
    std::string out = lib_.run({"backup:MYSQL:/cat1", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
    const std::string piece = last_piece("cat1");
    ASSERT_FALSE(piece.empty());
    out = lib_.run({"info:" + piece + ",nosuch", "end"});
    EXPECT_NE(out.find("sbtinfo2 rc=0\n  info type=1 text=" + piece + "\n  info type=2 value=1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  info type=1 text=nosuch\n  info type=8 value=null\n"
                       "  info type=9999 value=null\nsbtend rc=0\n"),
              std::string::npos)
        << out;

    // A proxy copy needs the resource file and a database instance named.
    const std::string before = qj_sysroot();
    qj_set_sysroot(lib_.root_);
    const std::string res = find_qvrapps_resdir();
    qj_set_sysroot(before);
    testutil::run_output("mkdir -p '" + res + "'");
    write_file(res + "/qxora.res", "QVR_ORACLECAT_MODE=enabled\n\n");
    const std::string cfg = lib_.root_ + "/meb.cfg";
    write_file(cfg, testutil::read_file(cfg) + "ORACLE_SID = orcl\n");
    const std::string f1 = data_file("a.dbf", kBlock, 3), f2 = data_file("b.dbf", kBlock, 4);
    out = lib_.run({"pcbackup:p1=" + f1, "pcbackup:p2=" + f2, "pcvalidate", "pcrun", "pcstatus:1",
                    "pcend", "end"});
    EXPECT_NE(out.find("sbtpcbackup handle=0 rc=0\nsbtpcbackup handle=1 rc=0\n"
                       "sbtpcvalidate rc=0\n"),
              std::string::npos)
        << out;
    for (const char *done : {"sbtpcstatus handle=0 status=5 rc=0\n",
                             "sbtpcstatus handle=1 status=5 rc=0\n", "sbtpcstatus status=5 rc=0\n"})
        EXPECT_NE(out.find(done), std::string::npos) << done << out;
}

// The stand-in mysqlbackup loads libkrixmeb by --sbt-lib-path, backs a data
// directory up as one image and extracts it again, tree-identical.
TEST_F(MebRoad, DISABLED_MysqlbackupBacksUpATreeAndExtractsItWhole)
{
    const std::string &root = lib_.root_;
    for (const char *d : {"/meb", "/data", "/data/db1", "/data/db2", "/work"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
    ASSERT_EQ(symlink(FAKEMEB, (root + "/meb/mysqlbackup").c_str()), 0);
    data_file("data/ibdata1", 5 * kBlock + 17, 11);
    data_file("data/db1/t1.ibd", 3 * kBlock, 12);
    data_file("data/db2/t2.frm", 100, 13);
    write_file(root + "/my.cnf", "[mysqld]\ndatadir = " + root + "/data\n");
    auto meb = [&](const std::string &image, const std::string &dir, const char *verb) {
        int status = -1;
        const std::string out =
            testutil::run_output("cd " + root + " && env KRIX_SYSROOT=" + root +
                                     " QVR_CONFIG_FILE=" + root + "/meb.cfg QVR_QXPATH=" + root +
                                     "/bin/ ASAN_OPTIONS=detect_leaks=0 timeout 120 " + root +
                                     "/meb/mysqlbackup --defaults-file=" + root +
                                     "/my.cnf --backup-image=sbt:" + image +
                                     " --sbt-lib-path=" KRIXMEB_SO " --backup-dir=" + root + "/" +
                                     dir + " " + verb + " 2>&1",
                                 &status);
        EXPECT_EQ(status, 0) << verb << "\n" << out;
    };
    meb("MYSQL:/inst1", "work", "backup-to-image");
    const std::string piece = last_piece("inst1");
    ASSERT_FALSE(piece.empty());
    meb(piece, "out", "image-to-backup-dir");
    int status = -1;
    const std::string diff = testutil::run_output("diff -r " + root + "/work " + root + "/out 2>&1",
                                                  &status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_EQ(sha256(root + "/out/datadir/ibdata1"), sha256(root + "/data/ibdata1"));
}

// The same extract from a save set on an appliance device: the media
// daemon names the device (Stovane zv1) and the save set's file on it, and
// the connector reads that file through the appliance's library (Client
// Direct), not the media daemon's stream, whose stored copy has a byte
// flipped. A byte flipped in the appliance's copy then fails the extract
// with the CRC's message.
TEST_F(MebRoad, DISABLED_MysqlbackupExtractsFromAnApplianceDeviceDirectly)
{
    const std::string &root = lib_.root_;
    for (const char *d : {"/meb", "/data", "/data/db1", "/work", "/lib", "/zv", "/zv/hosts",
                          "/zv/hosts/zv1", "/zv/hosts/zv1/fs", "/zv/hosts/zv1/fs/unit1"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
    ASSERT_EQ(symlink(FAKEMEB, (root + "/meb/mysqlbackup").c_str()), 0);
    ASSERT_EQ(symlink(ZVLINK_SO, (root + "/lib/libZvlink.so").c_str()), 0);
    write_file(root + "/zv/hosts/zv1/users", "alice secret rw\n");
    write_file(root + "/zv/hosts/zv1/zvos", "Stovane OS 7.2.0.1-100\n");
    data_file("data/ibdata1", 7 * kBlock + 5, 21);
    data_file("data/db1/t1.ibd", 2 * kBlock, 22);
    write_file(root + "/my.cnf", "[mysqld]\ndatadir = " + root + "/data\n");
    auto meb = [&](const std::string &image, const std::string &dir, const char *verb,
                   int *status) {
        return testutil::run_output(
            "cd " + root + " && env KRIX_SYSROOT=" + root + " QVR_CONFIG_FILE=" + root +
                "/meb.cfg QVR_QXPATH=" + root + "/bin/ LD_LIBRARY_PATH=" + root +
                "/lib ZVLINK_STANDIN_DIR=" + root +
                "/zv ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 timeout 120 " + root +
                "/meb/mysqlbackup --defaults-file=" + root + "/my.cnf --backup-image=sbt:" + image +
                " --sbt-lib-path=" KRIXMEB_SO " --backup-dir=" + root + "/" + dir + " " + verb +
                " 2>&1",
            status);
    };
    server_.stop();
    // This host may read save sets from their devices (Client Direct).
    char me[256] = "";
    ASSERT_EQ(qj_gethostname(me, sizeof me), 0);
    reslist *client = nullptr;
    resource res{resdbt::attrs_of("QVR client", {{"name", me}, {"Client direct", "Enabled"}}), {}};
    reslist_add(&client, &res);
    attrlist_free(res.attrs);
    // Opened as the stand-in opens it (its types, in its order), its lock
    // files where the stand-in keeps them.
    qj_set_sysroot(server_.path("sysroot").c_str());
    {
        const std::string dir = server_.path(QVRSIMD_RESDB_DIR);
        attr *dirs = nullptr;
        attrlist_setlist(&dirs, dir.c_str(), nullptr);
        for (const std::string &t : QVRSIMD_RAP_TYPES)
            attrlist_add(&dirs, dir.c_str(), t.c_str());
        resdb *db = nullptr;
        errinfo *err = resdb_dir(dirs, O_RDWR | O_CREAT, 0700, &db);
        attrlist_free(dirs);
        ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
        resdbt::create_all(db, client);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
    qj_set_sysroot("");
    // The client is this host by its own name, which the resource names.
    std::string hex;
    for (const char *c = me; *c; ++c) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*c));
        hex += two;
    }
    ASSERT_TRUE(server_.write_file("indexd/" + hex + ".idx", ""));
    const std::string cfg = testutil::read_file(root + "/meb.cfg");
    write_file(root + "/meb.cfg", std::regex_replace(cfg, std::regex("QVR_CLIENT = localhost"),
                                                     std::string("QVR_CLIENT = ") + me));
    ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    int status = -1;
    std::string out = meb("MYSQL:/inst2", "work", "backup-to-image", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string piece = last_piece("inst2");
    ASSERT_FALSE(piece.empty());
    server_.stop();
    // The stored stream that holds the data, its save-set number and a
    // place inside the data.
    const std::string ibdata = testutil::read_file(root + "/data/ibdata1");
    const std::string probe = ibdata.substr(3 * kBlock + 100, 64);
    std::string stream, stored;
    size_t at = std::string::npos;
    for (const std::string &s : server_.stored_streams()) {
        stored = server_.read_file(s);
        at = stored.find(probe);
        if (at != std::string::npos) {
            stream = s;
            break;
        }
    }
    ASSERT_NE(at, std::string::npos);
    const std::string number = stream.substr(stream.rfind('.') + 1);
    const std::string on_device = root + "/zv/hosts/zv1/fs/unit1/ss";
    write_file(on_device, stored);
    ASSERT_TRUE(server_.flip_stored_byte(stream, at + 10, 0x04));
    // The first recover a fresh stand-in grants is 1000: its file on the
    // device is the whole stream, one chunk.
    ASSERT_TRUE(server_.write_file(
        "mmd.conf", "device Stovane zv1 /unit1 alice secret 131072\ndfrlist 1000 /unit1/ss 0 " +
                        number + " 0 " + std::to_string(stored.size()) + "\n"));
    ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    out = meb(piece, "out", "image-to-backup-dir", &status);
    EXPECT_EQ(status, 0) << out;
    const std::string diff = testutil::run_output("diff -r " + root + "/work " + root + "/out 2>&1",
                                                  &status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_EQ(sha256(root + "/out/datadir/ibdata1"), sha256(root + "/data/ibdata1"));
    EXPECT_NE(server_.read_file("mmd.log").find("direct_retrieve 1000"), std::string::npos);
    const std::string calls = testutil::read_file(root + "/zv/calls.log");
    EXPECT_NE(calls.find("zvp_open_file"), std::string::npos) << calls;
    EXPECT_NE(calls.find("zvp_read"), std::string::npos) << calls;

    // One byte flipped on the device: the CRC fails the read, the extract.
    server_.stop();
    std::string bad = stored;
    bad[at + 10] = static_cast<char>(bad[at + 10] ^ 0x04);
    write_file(on_device, bad);
    ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    out = meb(piece, "out2", "image-to-backup-dir", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("CRC match failure"), std::string::npos) << out;
    EXPECT_NE(server_.read_file("mmd.log").find("direct_retrieve 1000"), std::string::npos);
}

TEST(MebRoadPrivate, All)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("MebRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 8 tests"), std::string::npos) << r.output;
}

}  // namespace
