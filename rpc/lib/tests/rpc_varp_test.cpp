// RPC state blocks (creation on first use, clean-up at thread end and the
// restart clean-up) and the process-wide transport settings.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "comssl/comssl.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/tests/xdr_testutil.h"
#include "testutil/fresh_process.h"

using xdrtest::TempDir;

namespace {

// Runs `body` in a child process (settings computed once per process need
// a fresh one); the child's failures fail the test.
void in_child(const std::function<void()> &body)
{
    // Flushing first keeps text still held in stdio buffers from being copied into the child and
    // printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // An ASSERT that fails inside `body` returns from `body` alone, so the child still reaches
        // the exit below and reports the failure through its status.
        body();
        fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent, which
        // must run once, in the parent. Status 1 is how a failed expectation crosses the process
        // border.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A child killed by a signal has no exit status to compare, so that case has to fail here
    // first.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A file that cannot be opened gives an empty string, the same result as a file without text.
std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Debug lines of `level` written while `body` runs.
std::string debug_lines(int level, const std::function<void()> &body)
{
    TempDir d;
    std::string path = d.file("debug.log");
    int saved = Debug;
    Debug = level;
    dfopen(path.c_str());
    body();
    // The log is closed before it is read back, so lines still in its buffer are included. The
    // directory lives until the function returns, after the text has been copied out.
    dfclose();
    Debug = saved;
    return read_file(path);
}

int sockopt(int fd, int option)
{
    // Since -1 is returned when the option cannot be read, system_rule can tell that case from a
    // real size by its sign.
    int v = -1;
    socklen_t len = sizeof v;
    if (getsockopt(fd, SOL_SOCKET, option, &v, &len) != 0)
        return -1;
    return v;
}

// What the kernel reports after asking for `size` on a fresh socket.
int applied(int option, int size)
{
    // Kernels may round, double or cap a requested size, so the tests compare a socket with this
    // second one given the same request, not with the requested number itself.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
    int v = sockopt(fd, option);
    close(fd);
    return v;
}

int system_default(int option)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int v = sockopt(fd, option);
    close(fd);
    return v;
}

// ---- blocks ------------------------------------------------------------------------

TEST(RpcVarpThread, FirstUseCreatesBlockWithDefaults)
{
    // The key is made on this thread, so the null found in the new thread below means that the
    // thread has no block yet, not that there is no key to ask with.
    get_rpc_t_varp();  // the key exists from here on
    ASSERT_NE(Key_rpc_t_varp, nullptr);
    std::thread([] {
        EXPECT_EQ(qj_threadstorage_get(Key_rpc_t_varp), nullptr);
        // This accessor is the new thread's first use of the library. It creates the block and
        // returns a pointer into it, which the comparison with &t->createerr confirms.
        rpc_createerr_t *ce = __get_rpc_createerr();
        auto *t = static_cast<rpc_t_varp *>(qj_threadstorage_get(Key_rpc_t_varp));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(ce, &t->createerr);
        EXPECT_EQ(t, get_rpc_t_varp());
        EXPECT_EQ(ce->cf_stat, RPC_SUCCESS);
        // Descriptor fields start at -1 because 0 is a valid descriptor.
        EXPECT_EQ(t->svc_pipe_fd, -1);
        EXPECT_EQ(t->svc_spare_sock, -1);
        EXPECT_EQ(t->ssn_current_fd, -1);
        EXPECT_EQ(t->svc_worker_count, 16);
        EXPECT_EQ(t->svc_run_mode, 0);
        EXPECT_EQ(t->errbuf, nullptr);
        EXPECT_EQ(__get_svc_pollfd(), nullptr);
        EXPECT_EQ(__get_svc_max_pollfd(), 0);
        // The error text buffer comes with the first text.
        clnt_sperror_rpc_err(&ce->cf_error, "x");
        ASSERT_NE(t->errbuf, nullptr);
        EXPECT_STREQ(t->errbuf, "x: Success");
    }).join();
}

TEST(RpcVarpThread, CreationStatusFollowsExceptAfterPortMapperFailure)
{
    // The assignment writes cf_stat alone. The next access through rpc_createerr is expected to
    // show the same status in re_status.
    rpc_createerr.cf_stat = RPC_UNKNOWNHOST;
    EXPECT_EQ(rpc_createerr.cf_error.re_status, RPC_UNKNOWNHOST);
    // After a port mapper failure re_status holds the more precise reason, so a further access
    // must not overwrite it with the general status.
    rpc_createerr.cf_stat = RPC_PMAPFAILURE;
    rpc_createerr.cf_error.re_status = RPC_PROGNOTREGISTERED;
    EXPECT_EQ(__get_rpc_createerr()->cf_error.re_status, RPC_PROGNOTREGISTERED);
}

// What the block itself holds ends with the thread; its transports and
// sessions end through their layers' releases (SvcTable.ThreadEnd...,
// SsnMsgThread.SessionsLeft...), which run before the tables are freed.
TEST(RpcVarpThread, ThreadEndReleasesWhatTheBlockHolds)
{
    int spare = -1;
    std::thread([&] {
        rpc_t_varp *t = get_rpc_t_varp();
        // The zeroed tables name no transports or sessions, so the thread's end has just their
        // memory to release. The test asserts on the socket alone; a table left behind would show
        // up in a leak checker.
        t->svc_pollfd = static_cast<pollfd *>(calloc(4, sizeof(pollfd)));
        t->svc_xports = static_cast<SVCXPRT **>(calloc(4, sizeof(SVCXPRT *)));
        t->ssn_pollfd = static_cast<pollfd *>(calloc(2, sizeof(pollfd)));
        t->ssn_sessions = static_cast<ssnchnl **>(calloc(2, sizeof(ssnchnl *)));
        t->ssn_capacity = 2;
        t->svc_spare_sock = spare = socket(AF_INET, SOCK_STREAM, 0);
        rpc_t_errbuf(t);
    }).join();
    ASSERT_GE(spare, 0);
    // Clearing errno ties the EBADF below to this fcntl call and not to an earlier failure.
    errno = 0;
    EXPECT_EQ(fcntl(spare, F_GETFD), -1) << "the spare socket is closed";
    EXPECT_EQ(errno, EBADF);
}

TEST(RpcVarpThread, QueueStatisticsNeverReachAFreedBlock)
{
    in_child([] {
        // Both blocks are dropped first, so the thread below creates the first block after a clean
        // start and the process-wide queue pointer is set to that block's field.
        rpc_lib_p_clean_afteruse(get_rpc_p_varp());
        rpc_lib_t_clean_afteruse();
        std::thread([] {
            rpc_t_varp *t = get_rpc_t_varp();
            EXPECT_EQ(g_rpc_svc_thr_queue, &t->svc_thr_queue);
        }).join();
        // The pointer led into the block of the thread that has just ended. It must be null by
        // now, and printing with a null pointer must simply return.
        EXPECT_EQ(g_rpc_svc_thr_queue, nullptr);
        print_svc_thr_queue_stats();

        // With the pointer free again, the next block created takes it over, here the main
        // thread's.
        rpc_t_varp *t = get_rpc_t_varp();
        ASSERT_EQ(g_rpc_svc_thr_queue, &t->svc_thr_queue);
        // The 4 is the upper thread limit that comes back as "Max threads: 4". Nothing is queued,
        // so the thread and request counts printed are both 0.
        t->svc_thr_queue = qj_threadqueue_new([](void *) {}, nullptr, 0, 4, 1);
        ASSERT_NE(t->svc_thr_queue, nullptr);
        std::string out = debug_lines(1, print_svc_thr_queue_stats);
        EXPECT_NE(out.find("--------------------Service Queue Details--------------------"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Max threads: 4"), std::string::npos) << out;
        EXPECT_NE(out.find("Number of active threads: 0"), std::string::npos) << out;
        EXPECT_NE(out.find("Number of requests: 0"), std::string::npos) << out;
        qj_threadqueue_destroy(t->svc_thr_queue);
        t->svc_thr_queue = nullptr;
        // The pointer still leads to a live field, but the field holds no queue, so nothing is
        // printed even at level 1.
        EXPECT_EQ(debug_lines(1, print_svc_thr_queue_stats), "");
    });
}

int Provider_frees;
errinfo *fake_lookup(auth_methods *, const sockaddr *, int *mask)
{
    *mask = 3;
    return nullptr;
}
void fake_free(auth_methods *table)
{
    // The count tells a table released exactly once from one that was leaked. The delete pairs
    // with the `new` in the restart test.
    ++Provider_frees;
    delete table;
}
const auth_methods_ops kFakeOps = {fake_lookup, fake_free};

TEST(RpcVarpProcess, NewBlockDefaults)
{
    rpc_p_varp *p = get_rpc_p_varp();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, Global_rpc_p_varp);
    EXPECT_EQ(p, get_rpc_p_varp());
    ASSERT_NE(p->mutex, nullptr);
    // A lock and unlock that both return 0 show that the mutex was initialised, not merely
    // allocated.
    EXPECT_EQ(qj_mutex_lock(p->mutex), 0);
    EXPECT_EQ(qj_mutex_unlock(p->mutex), 0);
    EXPECT_EQ(p->auth_create_timeout, 1800);
    EXPECT_EQ(p->auth_methods_provider, nullptr);
    EXPECT_EQ(p->qjmo_login_supported, 0);
    EXPECT_EQ(p->multisubnet, 0u);
    EXPECT_EQ(p->tcp_retry, 0u);
    ASSERT_NE(p->ssn_id_counter, nullptr);
    ASSERT_NE(p->child_list, nullptr);
    EXPECT_NE(p->child_list->mutex, nullptr);
    // The two are compared as truth values: the reset time is nonzero exactly when the global
    // cache is on.
    EXPECT_EQ(p->pmap_global_cache_on == 0, p->pmap_global_reset_time == 0);
}

TEST(RpcVarpProcess, AuthCreateTimeout)
{
    rpc_p_varp *p = get_rpc_p_varp();
    int marker;
    // Zero and negative times select 86400 seconds, one day, while 60 is taken as it is.
    for (auto [in, out] : {std::pair<int64_t, int64_t>{0, 86400}, {-5, 86400}, {60, 60}}) {
        // Any non-null address will do here. It shows that setting the time-out also forgets the
        // current entry.
        p->auth_create_entry = &marker;
        rpc_set_auth_create_timeout(in);
        EXPECT_EQ(p->auth_create_timeout, out) << in;
        EXPECT_EQ(p->auth_create_entry, nullptr);
    }
    // The process's block outlives the test: its default back.
    rpc_set_auth_create_timeout(1800);
}

TEST(RpcVarpLifecycle, RestartCleanUpLetsTheLibraryStartAgain)
{
    // Later rounds start from blocks built after a clean-up, so state that survives one restart
    // and spoils the next is noticed too.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        rpc_p_varp *p = get_rpc_p_varp();
        // Everything set from here to the clean-up differs from a new block's value, so each check
        // after the restart can fail if the old value survives.
        p->multisubnet = 1;
        p->tcp_retry = 4;
        rpc_set_auth_create_timeout(5);
        p->auth_methods_provider = new auth_methods{&kFakeOps, nullptr};
        qj_atomic_increment(p->ssn_id_counter);
        auto *c = static_cast<rpc_child_pid *>(calloc(1, sizeof(rpc_child_pid)));
        c->pid = 42;
        p->child_list->head = c;
        rpc_t_varp *t = get_rpc_t_varp();
        rpc_createerr.cf_stat = RPC_TIMEDOUT;
        rpc_t_errbuf(t);

        Provider_frees = 0;
        // The process block is cleaned before the thread's block, the same order as in the queue
        // statistics test.
        rpc_lib_p_clean_afteruse(p);
        rpc_lib_t_clean_afteruse();
        EXPECT_EQ(Provider_frees, 1);
        EXPECT_EQ(Global_rpc_p_varp, nullptr);
        EXPECT_EQ(Key_rpc_t_varp, nullptr);
        EXPECT_EQ(g_rpc_svc_thr_queue, nullptr);
        // With both flags back at 1 the next get_rpc_p_varp and get_rpc_t_varp build new blocks
        // instead of relying on the released ones.
        EXPECT_EQ(rpc_p_needs_init, 1);
        EXPECT_EQ(rpc_t_needs_init, 1);

        p = get_rpc_p_varp();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->auth_create_timeout, 1800);
        EXPECT_EQ(p->multisubnet, 0u);
        EXPECT_EQ(p->tcp_retry, 0u);
        EXPECT_EQ(p->auth_methods_provider, nullptr);
        EXPECT_EQ(p->child_list->head, nullptr);
        // A new counter starts at 1, so the first increment returns 2. A counter kept from before
        // the restart would return more.
        EXPECT_EQ(qj_atomic_increment(p->ssn_id_counter), 2);
        EXPECT_EQ(rpc_createerr.cf_stat, RPC_SUCCESS);
        EXPECT_NE(Key_rpc_t_varp, nullptr);
        EXPECT_EQ(get_rpc_t_varp()->errbuf, nullptr);
        // The TLS wrapper was unloaded with the block and sets up again.
        errinfo *e = comssl_init();
        EXPECT_EQ(e, nullptr);
    }
}

// An explicit exit run with automatic running off is a library unload: it
// takes the storage key with it, and a later use makes a fresh one.
TEST(RpcVarpLifecycle, UnloadRunLeavesAFreshKeyForALaterUse)
{
    in_child([] {
        qj_atexit_disable();
        get_rpc_t_varp();
        qj_atexit_execute_and_remove_all();
        EXPECT_EQ(Key_rpc_t_varp, nullptr);
        // A new thread has no block of its own yet, so its first use has to make the key as well
        // as the block.
        std::thread([] {
            rpc_t_varp *t = get_rpc_t_varp();
            ASSERT_NE(Key_rpc_t_varp, nullptr);
            EXPECT_EQ(qj_threadstorage_get(Key_rpc_t_varp), t);
        }).join();
    });
}

// ---- settings ----------------------------------------------------------------------

struct BufCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> env;
    // A 0 means that no size is set at all, which is why the system rule needs -1 as its mark.
    int send, recv;          // expected defaults; -1: the system rule
    const char *debug_line;  // expected at its level, or absent
    int debug_level;
};

// A system default of up to 262144 is raised to 262144; a larger one, or one that cannot be read,
// gives 0 and is left alone. For example 212992 gives 262144 and 4194304 gives 0.
int system_rule(int option)
{
    int d = system_default(option);
    return d >= 0 && d <= 262144 ? 262144 : 0;
}

TEST(RpcVarpSettings, DefaultSocketBufferSizes)
{
    // Forking alone would not be enough: a child inherits defaults that the parent has already
    // computed, and its environment settings would come too late.
    if (!testutil::in_fresh_process())  // the defaults are read once per process
        return;
    // The rows cover the fallbacks: a size for one direction beats the common one, "12288abc"
    // counts as 12288, and a refused value falls back to the system rule without touching the
    // other direction.
    const BufCase cases[] = {
        {"none", {}, -1, -1, nullptr, 0},
        {"zero ignored",
         {{"QVR_SOCK_BUF_SIZE", "0"}},
         -1,
         -1,
         "Ignoring invalid QVR_SOCK_BUF_SIZE value: 0\n",
         1},
        {"both",
         {{"QVR_SOCK_BUF_SIZE", "65536"}},
         65536,
         65536,
         "Setting default RPC socket send buffer size to 65536\n",
         2},
        {"leading digits",
         {{"QVR_SOCK_BUF_SIZE", "12288abc"}, {"QVR_SOCK_RECVBUF_SIZE", "32768"}},
         12288,
         32768,
         "Setting default RPC socket receive buffer size to 32768\n",
         2},
        {"bad send",
         {{"QVR_SOCK_SENDBUF_SIZE", "-3"}, {"QVR_SOCK_RECVBUF_SIZE", "40000"}},
         -1,
         40000,
         "Ignoring invalid QVR_SOCK_SENDBUF_SIZE value: -3\n",
         1},
        {"unset wins",
         {{"QVR_SOCK_BUF_UNSET", "yes"},
          {"QVR_SOCK_BUF_SIZE", "65536"},
          {"QVR_SOCK_SENDBUF_SIZE", "8192"}},
         0,
         0,
         "QVR_SOCK_BUF_UNSET set to yes",
         2},
        {"unset only Y",
         {{"QVR_SOCK_BUF_UNSET", "no"}, {"QVR_SOCK_BUF_SIZE", "16384"}},
         16384,
         16384,
         nullptr,
         0},
    };
    for (const BufCase &c : cases) {
        SCOPED_TRACE(c.name);
        in_child([&] {
            for (auto &[k, v] : c.env)
                setenv(k, v, 1);
            // -2 is neither a size nor the -1 mark of the table, so an output left unwritten fails
            // the comparison.
            int send = -2, recv = -2;
            std::string out = debug_lines(c.debug_level ? c.debug_level : 2,
                                          [&] { rpc_get_default_bufsizes(&send, &recv); });
            EXPECT_EQ(send, c.send >= 0 ? c.send : system_rule(SO_SNDBUF));
            EXPECT_EQ(recv, c.recv >= 0 ? c.recv : system_rule(SO_RCVBUF));
            if (c.debug_line) {
                EXPECT_NE(out.find(c.debug_line), std::string::npos) << out;
            }

            // Applying the defaults: a 0 default leaves the system's size.
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            int before_snd = sockopt(fd, SO_SNDBUF), before_rcv = sockopt(fd, SO_RCVBUF);
            EXPECT_EQ(rpc_setbuffersize(fd, 0, 0), 1);
            EXPECT_EQ(sockopt(fd, SO_SNDBUF), send ? applied(SO_SNDBUF, send) : before_snd);
            EXPECT_EQ(sockopt(fd, SO_RCVBUF), recv ? applied(SO_RCVBUF, recv) : before_rcv);
            close(fd);
        });
    }
}

TEST(RpcVarpSettings, ApplyingSizes)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int snd = sockopt(fd, SO_SNDBUF), rcv = sockopt(fd, SO_RCVBUF);
    // One negative size refuses the whole call: the valid 0 beside it is not acted on either, as
    // the unchanged sizes below show.
    EXPECT_EQ(rpc_setbuffersize(fd, -1, 0), 0);
    EXPECT_EQ(rpc_setbuffersize(fd, 0, -1), 0);
    EXPECT_EQ(sockopt(fd, SO_SNDBUF), snd);
    EXPECT_EQ(sockopt(fd, SO_RCVBUF), rcv);

    std::string out = debug_lines(9, [&] { EXPECT_EQ(rpc_setbuffersize(fd, 8192, 16384), 1); });
    EXPECT_EQ(sockopt(fd, SO_SNDBUF), applied(SO_SNDBUF, 8192));
    EXPECT_EQ(sockopt(fd, SO_RCVBUF), applied(SO_RCVBUF, 16384));
    EXPECT_NE(out.find("Setting RPC socket send buffer size to 8192\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Setting RPC socket recv buffer size to 16384\n"), std::string::npos);
    close(fd);

    // /dev/null opens but is no socket, so both setsockopt calls fail with ENOTSOCK. Both messages
    // are expected, so a failed send size does not stop the attempt at the receive size.
    int bad = open("/dev/null", O_RDONLY);
    out = debug_lines(1, [&] { EXPECT_EQ(rpc_setbuffersize(bad, 8192, 4096), 0); });
    std::string why = strerror(ENOTSOCK);
    EXPECT_NE(out.find("Failed to set socket send buffer size to 8192: " + why + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Failed to set socket recv buffer size to 4096: " + why + "\n"),
              std::string::npos);
    close(bad);
}

TEST(RpcVarpSettings, DescriptorTableSizeIsCappedAndKept)
{
    in_child([] {
        rlimit rl{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
        rlimit small = rl;
        // Lowering just the soft limit allows it to be raised again without privileges. 100 is
        // below the cap of 1024, so it is returned unchanged.
        small.rlim_cur = 100;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
        EXPECT_EQ(__qjmo_rpc_dtablesize(), 100);
        setrlimit(RLIMIT_NOFILE, &rl);
        EXPECT_EQ(__qjmo_rpc_dtablesize(), 100);  // computed once
    });
    // The first result sticks to its process, so the capped case needs a child of its own.
    in_child([] {
        rlimit rl{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
        if (rl.rlim_max < 65536) {
            rl.rlim_cur = rl.rlim_max;
        } else {
            rl.rlim_cur = 65536;
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
        // With a limit of 1024 or less the result could not show whether the cap was applied.
        if (rl.rlim_cur <= 1024)
            GTEST_SKIP() << "descriptor limit " << rl.rlim_cur << " not above 1024";
        EXPECT_EQ(__qjmo_rpc_dtablesize(), 1024);
    });
}

TEST(RpcVarpSettings, BlockingModeSetting)
{
    EXPECT_EQ(Rpc_blocking_mode, 1);
    // The order matters, as a value not recognised or not set is expected to leave the mode as it
    // was: "bogus" follows FALSE and stays 0, the unset step follows True and stays 1. Case is
    // ignored.
    const std::pair<const char *, int> steps[] = {{"must", 2}, {"FALSE", 0}, {"bogus", 0},
                                                  {"True", 1}, {nullptr, 1}, {"MUST", 2}};
    for (auto [value, mode] : steps) {
        if (value)
            setenv("QVR_BLOCKING_RPC", value, 1);
        else
            unsetenv("QVR_BLOCKING_RPC");
        rpc_read_blocking_setting();
        EXPECT_EQ(Rpc_blocking_mode, mode) << (value ? value : "(unset)");
    }
    // The mode is process-wide, so the variable and the starting value are put back for later
    // tests.
    unsetenv("QVR_BLOCKING_RPC");
    Rpc_blocking_mode = 1;
}

}  // namespace
