// krixdb2conn driven over its two pipes by the test, as the shim drives it:
// its argument check, operations it does not know, a body of the wrong size,
// a core that does not load, its ends by SIGTERM and by its parent's end,
// its hour of life (libfaketime moves its clock), and no log of its own
// after a clean run.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db2/shim/db2cn_wire.h"
#include "db2/shim/db2shim_vendor.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"
#include "testutil/restore_faults.h"
#include "testutil/testfiles.h"

namespace {

constexpr const char kLibfaketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The exit status of pid, waited for at most 30 s; -1 when it did not end.
int status_within(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10 * 1000);
    }
    return -1;
}

class Connector : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2conn.");
        root_ = dir_ + "/root";
        ASSERT_EQ(system(("mkdir -p '" + root_ + "/qvr/apps/tmp' '" + root_ + "/qvr/apps/logs' '" +
                          root_ + "/usr/sbin' '" + root_ + "/usr/lib'")
                             .c_str()),
                  0);
        ASSERT_EQ(symlink(KRIXDB2CONN, (root_ + "/usr/sbin/krixdb2conn").c_str()), 0);
        env_ = {"KRIX_SYSROOT=" + root_};
    }
    void TearDown() override
    {
        for (int fd : {request_[1], response_[0]})
            if (fd >= 0)
                close(fd);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        qj_set_sysroot("");
        unsetenv("KRIX_SYSROOT");
        testutil::remove_tree(dir_);
    }
    void install_core()
    {
        ASSERT_EQ(symlink(KRIXDB2CORE_SO, (root_ + "/usr/lib/libkrixdb2core.so").c_str()), 0);
    }
    // Spawns the connector with the shim's eight arguments (or the given
    // count) and parent; false when it could not be started.
    bool spawn(int count = 8, pid_t parent = getpid())
    {
        int request[2], response[2];
        if (pipe(request) != 0 || pipe(response) != 0)
            return false;
        std::vector<std::string> text = {KRIXDB2CONN,
                                         std::to_string(request[0]),
                                         std::to_string(response[1]),
                                         std::to_string(parent),
                                         "0",
                                         "1700000000",
                                         std::to_string(response[0]),
                                         std::to_string(request[1]),
                                         "extra"};
        text.resize(static_cast<size_t>(count));
        std::vector<char *> argv, envp;
        for (std::string &t : text)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        for (std::string &e : env_)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, request[1]);
        posix_spawn_file_actions_addclose(&fa, response[0]);
        int r = posix_spawn(&pid_, KRIXDB2CONN, &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(request[0]);
        close(response[1]);
        request_[1] = request[1];
        response_[0] = response[0];
        return r == 0;
    }
    int send(int32_t op, const std::vector<unsigned char> &body = {}, int32_t size = -1)
    {
        db2cn_msg_head head{op, size < 0 ? static_cast<int32_t>(body.size()) : size, 0, 0};
        // One write: a connector that ends after the head never meets the body.
        std::vector<unsigned char> all(sizeof head);
        memcpy(all.data(), &head, sizeof head);
        all.insert(all.end(), body.begin(), body.end());
        return write_cn_pipe(nullptr, request_[1], all.data(), all.size(), "test") < 0 ? -1 : 0;
    }
    // The next reply head; false when the connector ended without one.
    bool reply(db2cn_msg_head *head)
    {
        const int64_t deadline = qj_monotonic_us() + 30LL * 1000000;
        return read_cn_pipe(nullptr, response_[0], head, sizeof *head, "test", deadline) == 16;
    }
    std::string dir_, root_;
    std::vector<std::string> env_;
    int request_[2] = {-1, -1}, response_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(Connector, OnlyEightArgumentsServe)
{
    for (int count : {7, 9}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(spawn(count));
        EXPECT_EQ(status_within(pid_), 1);
        pid_ = -1;
        close(request_[1]);
        close(response_[0]);
        request_[1] = response_[0] = -1;
    }
    // A command line that is not the shim's gets the usage, on standard
    // output only when asked for; an option the connector does not know is
    // named first, a word or a lone dash is no option.
    const std::string usage = "usage: krixdb2conn PATH REQUEST_FD RESPONSE_FD PARENT_PID";
    const struct {
        const char *args;
        int status;
        std::string out, err;
    } rows[] = {
        {"--help", 0, usage, ""},
        {"-h", 0, usage, ""},
        {"-x", 1, "", "krixdb2conn: unknown option -x\n" + usage},
        {"1 2 --bogus -v", 1, "", "krixdb2conn: unknown option --bogus\n" + usage},
        {"help", 1, "", usage},
        {"-", 1, "", usage},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        EXPECT_EQ(testutil::run_output("cd '" + dir_ + "' && env -i KRIX_SYSROOT='" + root_ + "' " +
                                       KRIXDB2CONN + " " + row.args + " >out 2>err; echo $?"),
                  std::to_string(row.status) + "\n");
        for (const auto &[file, want] : {std::pair{"/out", row.out}, std::pair{"/err", row.err}}) {
            const std::string said = testutil::read_file(dir_ + file);
            if (want.empty())
                EXPECT_EQ(said, "") << file;
            else
                EXPECT_EQ(said.rfind(want, 0), 0u) << file << ": " << said;
        }
    }
}

TEST_F(Connector, ServesControlRequestsIgnoresUnknownOnesAndEndsOnFini)
{
    install_core();
    ASSERT_TRUE(spawn());
    db2cn_msg_head head;
    ASSERT_EQ(send(11), 0);  // never answered
    ASSERT_EQ(send(DB2CN_OP_INIT), 0);
    ASSERT_TRUE(reply(&head));
    EXPECT_EQ(head.opt_code, DB2CN_OP_INIT);
    EXPECT_EQ(head.cn_error, 0);
    for (int32_t op : {DB2CN_OP_DEACTIVE, DB2CN_OP_ACTIVE}) {
        ASSERT_EQ(send(op), 0);
        ASSERT_TRUE(reply(&head));
        EXPECT_EQ(head.opt_code, op);
        EXPECT_EQ(head.result, 0);
    }
    // An end outside any session: the core's refusal comes back as the result.
    ASSERT_EQ(send(DB2CN_OP_SQLUVEND, std::vector<unsigned char>(DB2CN_END_BODY, 0)), 0);
    ASSERT_TRUE(reply(&head));
    EXPECT_EQ(head.opt_code, DB2CN_OP_SQLUVEND);
    EXPECT_EQ(head.cn_error, 0);
    EXPECT_NE(head.result, 0);
    std::vector<unsigned char> body(DB2CN_END_BODY);
    ASSERT_EQ(read_cn_pipe(nullptr, response_[0], body.data(), body.size(), "test",
                           qj_monotonic_us() + 30LL * 1000000),
              static_cast<int>(body.size()));
    ASSERT_EQ(send(DB2CN_OP_FINI), 0);
    EXPECT_FALSE(reply(&head)) << "fini has no reply";
    EXPECT_EQ(status_within(pid_), 0);
    pid_ = -1;
    // At level 0 a run that met no error leaves no log of its own.
    for (const std::string &name : testutil::dir_names(root_ + "/qvr/apps/logs"))
        EXPECT_NE(name.rfind("krixdb2conn_std_", 0), 0u) << name;
}

TEST_F(Connector, ABodyOfTheWrongSizeEndsItWithoutAReply)
{
    install_core();
    ASSERT_TRUE(spawn());
    db2cn_msg_head head;
    ASSERT_EQ(send(DB2CN_OP_INIT), 0);
    ASSERT_TRUE(reply(&head));
    ASSERT_EQ(send(DB2CN_OP_SQLUVPUT, std::vector<unsigned char>(95, 0)), 0);
    EXPECT_FALSE(reply(&head));
    EXPECT_EQ(status_within(pid_), 1);
    pid_ = -1;
}

TEST_F(Connector, ACoreThatDoesNotLoadFailsTheStart)
{
    ASSERT_TRUE(spawn());
    db2cn_msg_head head;
    ASSERT_EQ(send(DB2CN_OP_INIT), 0);
    ASSERT_TRUE(reply(&head));
    EXPECT_EQ(head.cn_error, -1);
    EXPECT_EQ(status_within(pid_), 1);
    pid_ = -1;
    // The shim's answer to DB2 when its connector cannot start.
    setenv("KRIX_SYSROOT", root_.c_str(), 1);
    qj_set_sysroot(root_);
    DB2_info s{};
    char action[] = "W";
    s.action = action;
    Init_input in{&s, 0, 0, 0, nullptr, nullptr, nullptr, 1};
    Init_output out{};
    Return_code rc{};
    EXPECT_EQ(sqluvint(&in, &out, &rc), SQLUV_IO_ERROR);
    EXPECT_STREQ(rc.description, "Unable to start db2cn.");
    EXPECT_EQ(out.pVendorCB, nullptr);
}

TEST_F(Connector, SigtermEndsItWith143AndRemovesItsSegment)
{
    install_core();
    ASSERT_TRUE(spawn());
    db2cn_msg_head head;
    ASSERT_EQ(send(DB2CN_OP_INIT), 0);
    ASSERT_TRUE(reply(&head));
    // A put outside any session: the core refuses it, the segment stays attached.
    // Keys are machine-wide: take the first project id nobody holds.
    key_t key = -1;
    int shmid = -1;
    for (int id = 77; id < 256 && shmid < 0; ++id) {
        key = ftok(KRIXDB2CONN, id);
        shmid = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
    }
    ASSERT_GE(shmid, 0);
    const std::unique_ptr<int, void (*)(int *)> removed(&shmid, [](int *id) {
        shmctl(*id, IPC_RMID, nullptr);
    });
    std::vector<unsigned char> body(DB2CN_DATA_BODY, 0);
    Data d{0, 4096, 0, nullptr, nullptr};
    memcpy(body.data(), &d, sizeof d);
    data_channel c{};
    c.size = 4096;
    c.key = static_cast<int32_t>(key);
    serialize_data_channel(&c, body.data() + DB2CN_DATA_CHANNEL_AT);
    ASSERT_EQ(send(DB2CN_OP_SQLUVPUT, body), 0);
    ASSERT_TRUE(reply(&head));
    EXPECT_EQ(head.cn_error, 0);
    EXPECT_NE(head.result, 0);
    kill(pid_, SIGTERM);
    EXPECT_EQ(status_within(pid_), 143);
    pid_ = -1;
    shmid_ds ds{};
    const bool gone = shmctl(shmid, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & SHM_DEST);
    EXPECT_TRUE(gone);
}

TEST_F(Connector, ItEndsWith129WhenItsParentIsGone)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    install_core();
    // The parent it watches: a child of the test that ends at once.
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        pause();
        _exit(0);
    }
    ASSERT_TRUE(spawn(8, parent));
    db2cn_msg_head head;
    ASSERT_EQ(send(DB2CN_OP_INIT), 0);
    ASSERT_TRUE(reply(&head));
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    EXPECT_EQ(status_within(pid_), 129);
    pid_ = -1;
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    // A live process that is not its parent (init) is no parent either.
    close(request_[1]);
    close(response_[0]);
    ASSERT_TRUE(spawn(8, 1));
    ASSERT_EQ(send(DB2CN_OP_INIT), 0);
    ASSERT_TRUE(reply(&head));
    EXPECT_EQ(status_within(pid_), 129);
    pid_ = -1;
}

TEST_F(Connector, AfterAnHourItAsksToBeStopped)
{
    if (access(kLibfaketime, R_OK) != 0)
        GTEST_SKIP() << "no libfaketime";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "libfaketime cannot come before the sanitizer's runtime";
#endif
    install_core();
    const std::string clock = dir_ + "/clock";
    std::ofstream(clock) << "+0\n";
    env_.push_back(std::string("LD_PRELOAD=") + kLibfaketime);
    env_.push_back("FAKETIME_TIMESTAMP_FILE=" + clock);
    env_.push_back("FAKETIME_NO_CACHE=1");
    env_.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    ASSERT_TRUE(spawn());
    db2cn_msg_head head;
    ASSERT_EQ(send(DB2CN_OP_INIT), 0);
    ASSERT_TRUE(reply(&head));
    ASSERT_EQ(send(DB2CN_OP_DEACTIVE), 0);
    ASSERT_TRUE(reply(&head));
    EXPECT_EQ(head.result, 0);
    std::ofstream(clock) << "+3601\n";
    ASSERT_EQ(send(DB2CN_OP_DEACTIVE), 0);
    ASSERT_TRUE(reply(&head));
    EXPECT_EQ(head.result, -1);
}

}  // namespace
