// The service run loops over qvrsimd's TCP transport, called by concurrent
// libtirpc clients (tirpcclnt): the single-thread loop, the threaded loop
// with one and with four workers, listeners beyond slot 0 and transports that
// register connections from a worker, stopping from a handler and from
// another thread (also before the loop begins), and the light arrangement of
// a program's own poll loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/data/qjlist.h"
#include "messages/errtype.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/svc/svc_run.h"
#include "testutil/child_proc.h"
#include "testutil/fresh_process.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

constexpr unsigned long kProg = 0x20000099;
using clock_type = std::chrono::steady_clock;

// What the service saw: the threads that served calls.
std::mutex Seen_lock;
std::set<std::thread::id> Seen_threads;

void note_thread()
{
    std::lock_guard<std::mutex> g(Seen_lock);
    Seen_threads.insert(std::this_thread::get_id());
}

// The most sleep calls in the service at one time, counted by the calls:
// concurrency shown without timing it.
std::atomic<int> Sleeping{0};
std::atomic<int> Most_sleeping{0};

void note_sleeper()
{
    const int now = ++Sleeping;
    int most = Most_sleeping.load();
    while (now > most && !Most_sleeping.compare_exchange_weak(most, now)) {
    }
}

// Threads that received calls on connections with the wrapped operations.
std::set<std::thread::id> Recv_threads;
svc_xprt_ops Wrapped_ops;
const svc_xprt_ops *Real_ops;

bool_t noting_recv(SVCXPRT *x, rpc_msg *m)
{
    {
        std::lock_guard<std::mutex> g(Seen_lock);
        Recv_threads.insert(std::this_thread::get_id());
    }
    // The transport knows itself by its own table (destroy, for one).
    x->xp_ops = Real_ops;
    return SVC_RECV(x, m);
}

void wrap_recv(SVCXPRT *x)
{
    if (!Real_ops) {
        Real_ops = x->xp_ops;
        Wrapped_ops = *x->xp_ops;
        Wrapped_ops.xp_recv = noting_recv;
    }
    x->xp_ops = &Wrapped_ops;
}

std::set<std::thread::id> seen_threads()
{
    std::lock_guard<std::mutex> g(Seen_lock);
    return Seen_threads;
}

bool_t xdr_uint(XDR *xdrs, void *p)
{
    return __qjmo_xdr_uint32_t(xdrs, static_cast<uint32_t *>(p));
}

void dispatch(svc_req *r, SVCXPRT *x)
{
    note_thread();
    switch (r->rq_proc) {
    case 0:
        __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
        return;
    case 5: {  // sleep
        uint32_t ms = 0;
        if (!svc_getargs(x, xdr_uint, &ms)) {
            __qjmo_svcerr_decode(x);
            return;
        }
        note_sleeper();
        usleep(std::min<uint32_t>(ms, 3000) * 1000);
        --Sleeping;
        __qjmo_svc_sendreply(x, xdr_uint, &ms);
        return;
    }
    case 98:  // drop the connection without answering
        svc_invalidate(x);
        return;
    case 99:  // quit
        __qjmo_svc_exit();
        __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
        return;
    default:
        __qjmo_svcerr_noproc(x);
    }
}

std::string tirpcclnt(uint16_t port, const std::string &cmd)
{
    std::string line = std::string(TIRPCCLNT) + " -T 8000 127.0.0.1 " + std::to_string(port) +
                       " tcp " + std::to_string(kProg) + " 1 " + cmd + " 2>&1";
    return testproc::command_line(line);
}

// Runs `count` clients at once; their outputs and the time they all took.
std::vector<std::string> concurrent(uint16_t port, const std::string &cmd, int count,
                                    std::chrono::milliseconds *took)
{
    auto t0 = clock_type::now();
    std::vector<std::future<std::string>> f;
    for (int i = 0; i < count; ++i)
        f.push_back(std::async(std::launch::async, tirpcclnt, port, cmd));
    std::vector<std::string> out;
    for (auto &x : f)
        out.push_back(x.get());
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0);
    return out;
}

// A service thread in a run loop of the given mode (-1: the light arrangement
// in its own poll loop).
class Loop {
public:
    bool start(int mode, int workers)
    {
        mode_ = mode;
        {
            std::lock_guard<std::mutex> g(Seen_lock);
            Seen_threads.clear();
            Recv_threads.clear();
        }
        Most_sleeping = 0;
        thread_ = std::thread([this, mode, workers] {
            run(mode, workers);
            done_ = true;
        });
        const auto until = clock_type::now() + std::chrono::seconds(60);
        while (port_ == 0 && !failed_ && clock_type::now() < until)
            usleep(10000);
        return port_ != 0;
    }
    // Waits at most `ms` for the loop to end.
    bool wait(int ms)
    {
        for (int i = 0; i < ms / 10 && !done_; ++i)
            usleep(10000);
        return done_;
    }
    ~Loop()
    {
        stop_light_ = true;
        {
            std::lock_guard<std::mutex> g(light_lock_);
            if (light_wake_fd_ >= 0 && write(light_wake_fd_, "", 1) != 1)
                ADD_FAILURE() << "could not wake the light loop";
        }
        // One request stops a run loop, also one that has not begun yet.
        if (mode_ >= 0 && thread_.joinable() && !done_)
            svc_exit_all();
        if (thread_.joinable())
            thread_.join();
        // A request that met no running loop would stop the next one; this
        // thread has no transports, so its run only takes such a request.
        if (mode_ >= 0)
            __qjmo_svc_run();
    }
    uint16_t port() const { return port_; }
    int result() const { return result_; }
    std::thread::id id() const { return id_; }
    std::atomic<bool> stop_light_{false};
    std::atomic<int> pending_ok_{-1};
    // How long the light arrangement's own poll waits.
    int light_poll_ms_ = 10;
    // Run in the loop thread after its first listener and the service are
    // registered, before the loop starts.
    std::function<void()> before_run_;

private:
    void run(int mode, int workers)
    {
        id_ = std::this_thread::get_id();
        if (mode >= 0) {
            int m = mode, w = workers;
            if (!rpc_control(RPC_SVC_MTMODE_SET, &m) || !rpc_control(RPC_SVC_THRMAX_SET, &w)) {
                failed_ = true;
                return;
            }
        }
        SVCXPRT *x = svc_tcp_create_loopback(AF_INET, 0, 0, 0);
        if (!x || !svc_register_and_auth(x, kProg, 1, dispatch, 0, 0)) {
            failed_ = true;
            return;
        }
        if (before_run_)
            before_run_();
        port_ = x->xp_port;
        if (mode >= 0)
            result_ = __qjmo_svc_run();
        else
            light(workers);
    }

    void light(int workers)
    {
        rpc_control(RPC_SVC_THRMAX_SET, &workers);
        qj_list *returned = nullptr;
        int fds[2];
        if (errinfo *e = svc_init_mt_light(&returned, fds)) {
            err_free(e);
            failed_ = true;
            return;
        }
        {
            std::lock_guard<std::mutex> g(light_lock_);
            light_wake_fd_ = fds[1];
        }
        int pending = 0;
        pending_ok_ = rpc_control(RPC_SVC_THRPENDING_GET, &pending);
        rpc_t_varp *b = get_rpc_t_varp();
        for (int round = 0; round < 3000 && !stop_light_; ++round) {
            // Connections have their calls received by workers.
            for (int i = 0; i < b->svc_max_pollfd; ++i)
                if (SVCXPRT *c = b->svc_xports[i];
                    c && (c->xp_ops == &Wrapped_ops || svc_tcp_is_connection(c)) &&
                    c->xp_thr_state == SVC_THR_POLLER) {
                    c->xp_thr_state = SVC_THR_HANDOFF;
                    wrap_recv(c);
                }
            svc_add_pipe(&fds[0]);
            int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), light_poll_ms_);
            if (n < 0)
                n = 0;
            svc_getreq_poll_varp_thread(b->svc_pollfd, n, &returned, fds, b);
        }
        {
            std::lock_guard<std::mutex> g(light_lock_);
            light_wake_fd_ = -1;
        }
        svc_clean_mt_light(returned, fds);
    }

    std::thread thread_;
    std::thread::id id_;
    int mode_ = -1;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> failed_{false}, done_{false};
    std::atomic<int> result_{-1};
    std::mutex light_lock_;
    int light_wake_fd_ = -1;  // the light loop's wake-up pair, guarded by light_lock_
};

TEST(SvcRunControl, SettingsAndRefusals)
{
    if (!testutil::in_fresh_process())  // a thread mode once set stays the process's
        return;
    int v = -1;
    EXPECT_EQ(rpc_control(RPC_SVC_MTMODE_GET, &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(rpc_control(RPC_SVC_THRMAX_GET, &v), 1);
    EXPECT_EQ(v, 16);
    EXPECT_EQ(rpc_control(RPC_SVC_THRPENDING_GET, &v), 0);  // no pool yet

    struct Case {
        unsigned request;
        int value;
        int want;
    } cases[] = {
        {1, 2, 0}, {1, -1, 0},  {1, 0, 1},    {1, 1, 1},   {1, 1, 1}, {1, 0, 0},  // mode 1 stays
        {3, 0, 0}, {3, 256, 0}, {3, 1, 1},    {3, 255, 1}, {0, 1, 0}, {6, 1, 0},
        {7, 1, 0}, {8, 1, 0},   {1000, 1, 0},
    };
    for (const Case &c : cases) {
        int value = c.value;
        EXPECT_EQ(rpc_control(c.request, &value), c.want) << c.request << " " << c.value;
    }
    EXPECT_EQ(rpc_control(RPC_SVC_MTMODE_GET, &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(rpc_control(RPC_SVC_THRMAX_GET, &v), 1);
    EXPECT_EQ(v, 255);
    EXPECT_EQ(rpc_control(RPC_SVC_MTMODE_GET, nullptr), 0);
}

TEST(SvcRunLoop, NothingRegisteredReturnsAtOnce)
{
    auto t0 = clock_type::now();
    EXPECT_EQ(__qjmo_svc_run(), 0);
    int mode = 1;
    ASSERT_EQ(rpc_control(RPC_SVC_MTMODE_SET, &mode), 1);
    EXPECT_EQ(__qjmo_svc_run(), 0);
    // Short of one poll however loaded the machine: nothing was waited for.
    EXPECT_LT(clock_type::now() - t0, std::chrono::milliseconds(SVC_RUN_POLL_MS));
}

TEST(SvcRunLoop, SingleThreadLoopServesAndStopsFromItsHandler)
{
    Loop loop;
    ASSERT_TRUE(loop.start(SVC_RUN_SINGLE, 16));
    std::chrono::milliseconds took{};
    for (const std::string &out : concurrent(loop.port(), "sleep 100", 3, &took))
        EXPECT_EQ(out, "slept 100");
    EXPECT_GE(took.count(), 290);  // one thread serves the calls one after another
    EXPECT_EQ(Most_sleeping.load(), 1);
    EXPECT_EQ(seen_threads(), std::set<std::thread::id>{loop.id()});

    EXPECT_EQ(tirpcclnt(loop.port(), "quit"), "ok");
    ASSERT_TRUE(loop.wait(7000)) << "the loop did not stop";
    EXPECT_EQ(loop.result(), 1);
}

class SvcRunThreaded : public ::testing::TestWithParam<int> {};

TEST_P(SvcRunThreaded, WorkersServeConcurrentClientsAndStopAll)
{
    const int workers = GetParam();
    Loop loop;
    ASSERT_TRUE(loop.start(SVC_RUN_THREADED, workers));
    constexpr int kClients = 4;
    std::chrono::milliseconds took{};
    for (const std::string &out : concurrent(loop.port(), "sleep 400", kClients, &took))
        EXPECT_EQ(out, "slept 400");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tirpcclnt(loop.port(), "null"), "ok");
    // A connection destroyed by its worker comes back without a transport.
    EXPECT_NE(tirpcclnt(loop.port(), "proc 98"), "ok");
    EXPECT_EQ(tirpcclnt(loop.port(), "null"), "ok");

    std::set<std::thread::id> seen = seen_threads();
    EXPECT_EQ(seen.count(loop.id()), 0u) << "connections are served by workers";
    if (workers == 1) {
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_GE(took.count(), kClients * 400 - 10);
        EXPECT_EQ(Most_sleeping.load(), 1);
    } else {
        EXPECT_GE(seen.size(), 2u);
        EXPECT_GE(Most_sleeping.load(), 2) << "no two calls were served at once";
    }

    auto t0 = clock_type::now();
    svc_exit_all();
    ASSERT_TRUE(loop.wait(7000)) << "svc_exit_all did not stop the loop";
    EXPECT_LE(clock_type::now() - t0, std::chrono::milliseconds(SVC_RUN_POLL_MS + 1000));
    EXPECT_EQ(loop.result(), 1);
}

INSTANTIATE_TEST_SUITE_P(SvcRun, SvcRunThreaded, ::testing::Values(1, 4));

TEST(SvcRunLight, WorkersReceiveAndTheProgramDispatches)
{
    Loop loop;
    ASSERT_TRUE(loop.start(-1, 4));
    std::chrono::milliseconds took{};
    for (const std::string &out : concurrent(loop.port(), "sleep 50", 4, &took))
        EXPECT_EQ(out, "slept 50");
    EXPECT_EQ(tirpcclnt(loop.port(), "proc 7"), "error 10");
    EXPECT_EQ(seen_threads(), std::set<std::thread::id>{loop.id()});
    {
        std::lock_guard<std::mutex> g(Seen_lock);
        EXPECT_FALSE(Recv_threads.empty());
        EXPECT_EQ(Recv_threads.count(loop.id()), 0u) << "calls are received by workers";
    }
    EXPECT_EQ(loop.pending_ok_, 1) << "the light arrangement has a pool";
    loop.stop_light_ = true;
    ASSERT_TRUE(loop.wait(5000));
}

// A worker that received a call gives the connection back through the
// wake-up pair, so the program's poll ends at once rather than when its own
// wait runs out (here far beyond the client's patience).
TEST(SvcRunLight, AWorkerGivingAConnectionBackWakesTheProgramsPoll)
{
    Loop loop;
    loop.light_poll_ms_ = 60000;
    ASSERT_TRUE(loop.start(-1, 2));
    EXPECT_EQ(tirpcclnt(loop.port(), "null"), "ok");
    EXPECT_EQ(tirpcclnt(loop.port(), "sleep 20"), "slept 20");
    {
        std::lock_guard<std::mutex> g(Seen_lock);
        EXPECT_FALSE(Recv_threads.empty());
        EXPECT_EQ(Recv_threads.count(loop.id()), 0u) << "calls are received by workers";
    }
}

// ---- listeners and connections registered by workers ----------------------------------------

// Threads that accepted connections on a listener with the noting operations.
std::set<std::thread::id> Accept_threads;
svc_xprt_ops Noting_listener_ops;
const svc_xprt_ops *Listener_ops;

bool_t noting_accept(SVCXPRT *x, rpc_msg *m)
{
    {
        std::lock_guard<std::mutex> g(Seen_lock);
        Accept_threads.insert(std::this_thread::get_id());
    }
    return Listener_ops->xp_recv(x, m);
}

void note_accepts(SVCXPRT *x)
{
    Listener_ops = x->xp_ops;
    Noting_listener_ops = *x->xp_ops;
    Noting_listener_ops.xp_recv = noting_accept;
    x->xp_ops = &Noting_listener_ops;
}

int slot_in_own_table(const SVCXPRT *x)
{
    rpc_t_varp *b = get_rpc_t_varp();
    for (int i = 0; i < b->svc_max_pollfd; ++i)
        if (b->svc_xports[i] == x)
            return i;
    return -1;
}

// Every listener accepts in the loop thread, whatever its slot. A listener
// beyond slot 0 was once handed to a worker, which accepted the connection
// into its own table; nobody polls that, so the calls were never answered.
TEST(SvcRunThreadedListeners, CallsOnConnectionsOfEveryListenerAreAnswered)
{
    {
        std::lock_guard<std::mutex> g(Seen_lock);
        Accept_threads.clear();
    }
    Loop loop;
    std::atomic<uint16_t> second{0};
    std::atomic<int> second_slot{-1};
    loop.before_run_ = [&] {
        if (SVCXPRT *x = svc_tcp_create_loopback(AF_INET, 0, 0, 0)) {
            note_accepts(x);
            second_slot = slot_in_own_table(x);
            second = x->xp_port;
        }
    };
    ASSERT_TRUE(loop.start(SVC_RUN_THREADED, 4));
    ASSERT_NE(second.load(), 0);
    EXPECT_GT(second_slot.load(), 0);

    for (uint16_t port : {second.load(), loop.port()}) {
        SCOPED_TRACE(port);
        std::chrono::milliseconds took{};
        for (const std::string &out : concurrent(port, "sleep 100", 3, &took))
            EXPECT_EQ(out, "slept 100");
        EXPECT_EQ(tirpcclnt(port, "null"), "ok");
        EXPECT_EQ(tirpcclnt(port, "proc 7"), "error 10");
    }
    std::set<std::thread::id> seen = seen_threads();
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen.count(loop.id()), 0u) << "connections are still served by workers";
    std::lock_guard<std::mutex> g(Seen_lock);
    EXPECT_EQ(Accept_threads, std::set<std::thread::id>{loop.id()});
}

// A transport that is no listening socket but registers a connection each
// time it is served: its descriptor is the read end of a pipe, and every byte
// written there makes it accept one connection on a listening socket that is
// in no table.
struct Spawner {
    int pipe[2] = {-1, -1};
    int listener = -1;
    uint16_t port = 0;
    std::mutex lock;
    std::set<std::thread::id> threads;  // that served it
};

bool_t spawner_recv(SVCXPRT *x, rpc_msg *)
{
    auto *s = static_cast<Spawner *>(x->xp_p1);
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->threads.insert(std::this_thread::get_id());
    }
    char c;
    while (read(x->xp_sock, &c, 1) == 1) {
        int fd = accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (!svc_tcp_fd_create(fd, 0, 0))  // into the serving thread's table
            close(fd);
    }
    return FALSE;
}

int spawner_stat(SVCXPRT *)
{
    return XPRT_IDLE;
}

void spawner_destroy(SVCXPRT *x, rpc_t_varp *block)
{
    if (block)
        xprt_unregister_varp(x, block);
    else
        __qjmo_xprt_unregister(x);
    std::free(x);  // the descriptors belong to the test
}

const svc_xprt_ops Spawner_ops = {spawner_recv, spawner_stat,         svc_dummy1,     svc_dummy2,
                                  svc_dummy1,   notsupported_control, spawner_destroy};

bool make_spawner(Spawner *s)
{
    if (pipe2(s->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    s->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s->listener < 0 || bind(s->listener, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        listen(s->listener, 8) != 0 ||
        getsockname(s->listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    s->port = ntohs(a.sin_port);
    return true;
}

// Whatever a transport registers while a worker serves it lands in the
// worker's table; the worker hands it back to the loop thread, which polls it
// and hands its calls to workers like any other connection's.
TEST(SvcRunThreadedListeners, ConnectionsRegisteredByAWorkerAreHandedBack)
{
    Spawner s;
    ASSERT_TRUE(make_spawner(&s));
    Loop loop;
    std::atomic<int> slot{-1};
    loop.before_run_ = [&] {
        auto *x = static_cast<SVCXPRT *>(std::calloc(1, sizeof(SVCXPRT)));
        x->xp_sock = s.pipe[0];
        x->xp_ops = &Spawner_ops;
        x->xp_p1 = &s;
        if (xprt_register_varp(x, get_rpc_t_varp()))
            slot = slot_in_own_table(x);
        else
            std::free(x);
    };
    ASSERT_TRUE(loop.start(SVC_RUN_THREADED, 4));
    ASSERT_GT(slot.load(), 0);

    for (const char *cmd : {"null", "sleep 50", "proc 7"}) {
        SCOPED_TRACE(cmd);
        auto client = std::async(std::launch::async, tirpcclnt, s.port, std::string(cmd));
        pollfd p{s.listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the client did not connect";
        ASSERT_EQ(write(s.pipe[1], "x", 1), 1);
        const std::string want = cmd[0] == 'n' ? "ok" : cmd[0] == 's' ? "slept 50" : "error 10";
        EXPECT_EQ(client.get(), want);
    }
    {
        std::lock_guard<std::mutex> g(s.lock);
        EXPECT_FALSE(s.threads.empty());
        EXPECT_EQ(s.threads.count(loop.id()), 0u) << "the spawner was served by workers";
    }
    EXPECT_EQ(seen_threads().count(loop.id()), 0u);
    svc_exit_all();
    ASSERT_TRUE(loop.wait(SVC_RUN_POLL_MS + 2000));
    for (int fd : {s.pipe[0], s.pipe[1], s.listener})
        close(fd);
}

// A transport that takes one byte of its pipe each time it is served (none
// while `consume` is off, so its pipe stays readable). Status calls made by
// the loop thread count the times a worker gave it back.
struct Trickle {
    int pipe[2] = {-1, -1};
    std::thread::id loop;
    std::atomic<bool> consume{true};
    std::atomic<int> served{0}, given_back{0};
};

bool_t trickle_recv(SVCXPRT *x, rpc_msg *)
{
    auto *t = static_cast<Trickle *>(x->xp_p1);
    char c;
    if (t->consume && read(x->xp_sock, &c, 1) == 1)
        ++t->served;
    return FALSE;
}

int trickle_stat(SVCXPRT *x)
{
    auto *t = static_cast<Trickle *>(x->xp_p1);
    if (std::this_thread::get_id() == t->loop)
        ++t->given_back;
    return XPRT_IDLE;
}

const svc_xprt_ops Trickle_ops = {trickle_recv, trickle_stat,         svc_dummy1,     svc_dummy2,
                                  svc_dummy1,   notsupported_control, spawner_destroy};

bool wait_for(const std::atomic<int> &value, int want)
{
    const auto until = clock_type::now() + std::chrono::seconds(60);
    while (value.load() < want && clock_type::now() < until)
        usleep(1000);
    return value.load() >= want;
}

// A connection that stays readable (a stream of one-way records) is served
// on by its worker instead of going back to the loop thread after each
// request; once it would block it is polled again, and a peer that never
// lets it block is still handed back now and then and cannot keep the loop
// from stopping.
TEST(SvcRunThreadedStream, WorkerServesOnWhileReadable)
{
    Trickle t;
    ASSERT_EQ(pipe2(t.pipe, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string burst(200, 'x');
    ASSERT_EQ(write(t.pipe[1], burst.data(), burst.size()), 200);
    Loop loop;
    std::atomic<int> slot{-1};
    loop.before_run_ = [&] {
        t.loop = std::this_thread::get_id();
        auto *x = static_cast<SVCXPRT *>(std::calloc(1, sizeof(SVCXPRT)));
        x->xp_sock = t.pipe[0];
        x->xp_ops = &Trickle_ops;
        x->xp_p1 = &t;
        if (xprt_register_varp(x, get_rpc_t_varp()))
            slot = slot_in_own_table(x);
        else
            std::free(x);
    };
    ASSERT_TRUE(loop.start(SVC_RUN_THREADED, 2));
    ASSERT_GT(slot.load(), 0);

    ASSERT_TRUE(wait_for(t.served, 200));
    ASSERT_TRUE(wait_for(t.given_back, 1));
    EXPECT_EQ(t.given_back.load(), 1) << "handed back before its pipe was empty";

    // Polled again after it would have blocked: the next bytes are served.
    ASSERT_EQ(write(t.pipe[1], burst.data(), 50), 50);
    ASSERT_TRUE(wait_for(t.served, 250));
    ASSERT_TRUE(wait_for(t.given_back, 2));

    // Never blocking: given back again and again, and the loop still stops.
    t.consume = false;
    ASSERT_EQ(write(t.pipe[1], "y", 1), 1);
    ASSERT_TRUE(wait_for(t.given_back, 10));
    EXPECT_EQ(t.served.load(), 250);
    svc_exit_all();
    ASSERT_TRUE(loop.wait(SVC_RUN_POLL_MS + 2000)) << "the loop did not stop";
    EXPECT_EQ(loop.result(), 1);
    close(t.pipe[0]);
    close(t.pipe[1]);
}

// The light arrangement's workers give back what they registered too: a
// listener handed to a worker accepts there.
TEST(SvcRunLight, ConnectionAcceptedByAWorkerIsHandedBack)
{
    {
        std::lock_guard<std::mutex> g(Seen_lock);
        Accept_threads.clear();
    }
    Loop loop;
    loop.before_run_ = [] {
        SVCXPRT *listener = get_rpc_t_varp()->svc_xports[0];
        note_accepts(listener);
        listener->xp_thr_state = SVC_THR_HANDOFF;  // its first accept only
    };
    ASSERT_TRUE(loop.start(-1, 2));
    EXPECT_EQ(tirpcclnt(loop.port(), "sleep 20"), "slept 20");
    EXPECT_EQ(tirpcclnt(loop.port(), "null"), "ok");
    {
        std::lock_guard<std::mutex> g(Seen_lock);
        ASSERT_FALSE(Accept_threads.empty());
        EXPECT_EQ(Accept_threads.count(loop.id()), Accept_threads.size() - 1)
            << "the first connection was accepted by a worker";
    }
    EXPECT_EQ(seen_threads(), std::set<std::thread::id>{loop.id()});
}

// ---- stopping every loop ------------------------------------------------------------------------

// A stop-all request made before a loop begins is kept for it: clearing the
// request when a loop started lost it, and that loop never stopped. The last
// loop to end takes the request away, so a loop started later serves again.
TEST(SvcRunStopAll, RequestMadeBeforeTheLoopBeginsStopsIt)
{
    for (int mode : {SVC_RUN_SINGLE, SVC_RUN_THREADED}) {
        SCOPED_TRACE(mode);
        {
            Loop early;
            early.before_run_ = [] { svc_exit_all(); };
            ASSERT_TRUE(early.start(mode, 2));
            // Well within one poll: the loop did not wait for a call.
            EXPECT_TRUE(early.wait(SVC_RUN_POLL_MS / 2)) << "the request was lost";
            EXPECT_EQ(early.result(), 1);
        }
        Loop later;
        ASSERT_TRUE(later.start(mode, 2));
        EXPECT_EQ(tirpcclnt(later.port(), "null"), "ok");
        EXPECT_FALSE(later.wait(0));
        svc_exit_all();
        ASSERT_TRUE(later.wait(SVC_RUN_POLL_MS + 2000));
        EXPECT_EQ(later.result(), 1);
    }
}

// The first loop to end does not take the request away from the others.
TEST(SvcRunStopAll, OneRequestStopsEveryRunningLoop)
{
    Loop single, threaded, other;
    ASSERT_TRUE(single.start(SVC_RUN_SINGLE, 1));
    ASSERT_TRUE(threaded.start(SVC_RUN_THREADED, 2));
    ASSERT_TRUE(other.start(SVC_RUN_THREADED, 1));
    for (Loop *l : {&single, &threaded, &other})
        EXPECT_EQ(tirpcclnt(l->port(), "null"), "ok");
    svc_exit_all();
    for (Loop *l : {&single, &threaded, &other}) {
        ASSERT_TRUE(l->wait(SVC_RUN_POLL_MS + 2000));
        EXPECT_EQ(l->result(), 1);
    }
}

}  // namespace
