// TCP client handles against the libtirpc test server (testbed/tirpcsvc):
// creation, authentication, calls, replies, time-outs, one-way streaming and
// the handle's controls. Loopback only.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/portrange.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_seal.h"
#include "rpc/lib/xdr/xdr_stats.h"
#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"
#include "testutil/tirpcsvc_launch.h"

// Counts the gather writes on one descriptor; everything else passes through.
static std::atomic<int> g_counted_fd{-1};
static std::atomic<long> g_sendmsg_calls{0};

// With g_capturing, the bytes the counted descriptor takes, in order.
static std::atomic<bool> g_capturing{false};
static std::string g_captured;

extern "C" ssize_t sendmsg(int fd, const struct msghdr *msg, int flags)
{
    using fn_t = ssize_t (*)(int, const struct msghdr *, int);
    static fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "sendmsg"));
    const bool counted = fd == g_counted_fd.load();
    if (counted)
        g_sendmsg_calls.fetch_add(1);
    const ssize_t n = real(fd, msg, flags);
    if (counted && g_capturing && n > 0) {
        size_t left = static_cast<size_t>(n);
        for (size_t i = 0; i < msg->msg_iovlen && left > 0; ++i) {
            const size_t c = std::min(left, msg->msg_iov[i].iov_len);
            g_captured.append(static_cast<const char *>(msg->msg_iov[i].iov_base), c);
            left -= c;
        }
    }
    return n;
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct opaque_buf {
    uint32_t len;
    char *data;
};

bool_t xdr_opaque_buf(XDR *x, void *p)
{
    auto *o = static_cast<opaque_buf *>(p);
    return __qjmo_xdr_bytes(x, &o->data, &o->len, 16u << 20);
}

struct whoami_res {
    int32_t flavour;
    char *machine;
    uint32_t uid, gid;
    char *gids;
    uint32_t ngids;
    char *body;
    uint32_t bodylen;
};

bool_t xdr_whoami(XDR *x, void *p)
{
    auto *w = static_cast<whoami_res *>(p);
    return __qjmo_xdr_int32_t(x, &w->flavour) && __qjmo_xdr_string(x, &w->machine, 255) &&
           __qjmo_xdr_uint32_t(x, &w->uid) && __qjmo_xdr_uint32_t(x, &w->gid) &&
           __qjmo_xdr_array(x, &w->gids, &w->ngids, 16, sizeof(uint32_t),
                            reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)) &&
           __qjmo_xdr_bytes(x, &w->body, &w->bodylen, 400);
}

struct stats_res {
    uint32_t tcp_calls, udp_calls, udp_dropped, sink_records;
    uint64_t sink_bytes;
};

bool_t xdr_stats(XDR *x, void *p)
{
    auto *s = static_cast<stats_res *>(p);
    return __qjmo_xdr_uint32_t(x, &s->tcp_calls) && __qjmo_xdr_uint32_t(x, &s->udp_calls) &&
           __qjmo_xdr_uint32_t(x, &s->udp_dropped) && __qjmo_xdr_uint32_t(x, &s->sink_records) &&
           __qjmo_xdr_uint64_t(x, &s->sink_bytes);
}

bool_t xdr_u32(XDR *x, void *p)
{
    return __qjmo_xdr_uint32_t(x, static_cast<uint32_t *>(p));
}

bool_t xdr_attrs(XDR *x, void *p)
{
    return xdr_attrlist_ref(x, static_cast<attr **>(p));
}

sockaddr_storage loopback(int port, int family = AF_INET)
{
    sockaddr_storage ss{};
    if (family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<uint16_t>(port));
    }
    return ss;
}

sockaddr *sa(sockaddr_storage &ss)
{
    return reinterpret_cast<sockaddr *>(&ss);
}

// A port nobody listens on (bound once, then closed).
int closed_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss = loopback(0);
    bind(s, sa(ss), sizeof(sockaddr_in));
    socklen_t len = sizeof ss;
    getsockname(s, sa(ss), &len);
    close(s);
    return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

constexpr timeval kTen{10, 0};

// Waits (at most 5 s) until every byte written on the socket is acknowledged.
bool send_queue_drains(int fd)
{
    for (int i = 0; i < 50000; ++i) {
        int queued = 0;
        if (ioctl(fd, SIOCOUTQ, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        usleep(100);
    }
    return false;
}

class ClntTcp : public ::testing::Test {
protected:
    // A connection range a test added would bind every later test's sockets.
    void TearDown() override { rpcport_init(); }
    void start(std::initializer_list<const char *> options = {})
    {
        ASSERT_TRUE(server.start(options)) << server.error();
    }

    CLIENT *connect(unsigned long vers = 1, int family = AF_INET)
    {
        sockaddr_storage ss = loopback(server.tcp_port(), family);
        int sock = -1;
        CLIENT *cl = __qjmo_clnttcp_create(sa(ss), server.prog(), vers, &sock, 0, 0);
        if (cl) {
            timeval tv{30, 0};
            CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv);
        }
        return cl;
    }

    static int sock_of(CLIENT *cl)
    {
        int fd = -1;
        CLNT_CONTROL(cl, CLGET_FD, &fd);
        return fd;
    }

    static stats_res stats(CLIENT *cl)
    {
        stats_res st{};
        EXPECT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcStats, __qjmo_xdr_void, nullptr,
                                         xdr_stats, &st, kTen));
        return st;
    }

    static std::string echo(CLIENT *cl, const std::string &in, clnt_stat *status)
    {
        opaque_buf a{static_cast<uint32_t>(in.size()), const_cast<char *>(in.data())};
        opaque_buf r{0, nullptr};
        *status = CLNT_CALL(cl, tirpcsvc::kProcEcho, xdr_opaque_buf, &a, xdr_opaque_buf, &r, kTen);
        std::string out = r.data ? std::string(r.data, r.len) : std::string();
        CLNT_FREERES(cl, xdr_opaque_buf, &r);
        return out;
    }

    tirpcsvc::Server server;
};

// ---- calls and replies ----

TEST_F(ClntTcp, EchoesOpaqueAndAttributeList)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl) << __qjmo_clnt_spcreateerror(nullptr);

    clnt_stat st;
    std::string big(70000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    for (const std::string &in : {std::string(), std::string("abc"), big}) {
        EXPECT_EQ(in, echo(cl, in, &st));
        EXPECT_EQ(RPC_SUCCESS, st);
    }

    attr *list = attrlist_build("name", "client1", nullptr, "aliases", "a", "b", "c", nullptr,
                                "empty", nullptr, nullptr);
    attr *back = nullptr;
    ASSERT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, tirpcsvc::kProcEchoAttrlist, xdr_attrs, &list, xdr_attrs, &back, kTen));
    EXPECT_TRUE(attrlist_equal(list, back));
    EXPECT_TRUE(attrlist_hasattr(back, "aliases", "c"));
    CLNT_FREERES(cl, xdr_attrs, &back);
    attrlist_free(list);
    clnt_destroy_with_auth(&cl);
    EXPECT_EQ(nullptr, cl);
}

TEST_F(ClntTcp, VersionMismatchGivesRangeTextAndCode)
{
    start();
    CLIENT *cl = connect(7);
    ASSERT_NE(nullptr, cl);
    ASSERT_EQ(RPC_PROGVERSMISMATCH, CLNT_CALL(cl, tirpcsvc::kProcNull, __qjmo_xdr_void, nullptr,
                                              __qjmo_xdr_void, nullptr, kTen));
    rpc_err e{};
    CLNT_GETERR(cl, &e);
    EXPECT_EQ(RPC_PROGVERSMISMATCH, e.re_status);
    EXPECT_EQ(1u, e.re_vers.low);
    EXPECT_EQ(2u, e.re_vers.high);
    EXPECT_STREQ("ping: RPC program or version mismatch; low version = 1, high version = 2",
                 __qjmo_clnt_sperror(cl, "ping"));
    errinfo *ei = clnt_geterrinfo(cl, nullptr);
    ASSERT_NE(nullptr, ei);
    EXPECT_EQ(20009, ei->code);
    err_free(ei);

    // Other statuses of an accepted reply.
    struct {
        unsigned long vers, proc;
        clnt_stat expect;
    } cases[] = {{1, 77, RPC_PROCUNAVAIL}, {1, tirpcsvc::kProcSyserr, RPC_SYSTEMERROR}};
    CLIENT *ok = connect(1);
    ASSERT_NE(nullptr, ok);
    for (auto &c : cases) {
        EXPECT_EQ(c.expect,
                  CLNT_CALL(ok, c.proc, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, kTen));
    }
    // Arguments the server cannot decode.
    uint32_t garbage = 0xFFFFFFFF;  // an opaque length beyond the record
    EXPECT_EQ(RPC_CANTDECODEARGS, CLNT_CALL(ok, tirpcsvc::kProcEcho, xdr_u32, &garbage,
                                            __qjmo_xdr_void, nullptr, kTen));
    clnt_destroy_with_auth(&ok);
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, ZeroTimeoutCalls)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    opaque_buf a{3, const_cast<char *>("abc")};
    timeval zero{0, 0};
    // One-way without a result decoder: batched, no wait.
    EXPECT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, tirpcsvc::kProcSink, xdr_opaque_buf, &a, nullptr, nullptr, zero));
    // With a result decoder it is sent at once and reports a time-out.
    uint32_t ms = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(RPC_TIMEDOUT, CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &ms, zero));
    EXPECT_LT(seconds_since(t0), 15.0);  // far short of the handle's 30 s
    // The reply of that call is stale for the next one and is skipped.
    stats_res s = stats(cl);
    EXPECT_EQ(1u, s.sink_records);
    EXPECT_EQ(3u, s.sink_bytes);
    EXPECT_EQ(3u, s.tcp_calls);
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, TimeOutIsHonouredAndStaleReplySkipped)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    timeval one{1, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &one));
    uint32_t ms = 2500, back = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(RPC_TIMEDOUT,
              CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen));
    // The time-out, not the reply 2.5 s on, ended the call: its status says so.
    double took = seconds_since(t0);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 30.0);

    // The late reply arrives first and is dropped by transaction id.
    timeval five{5, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &five));
    ms = 7;
    EXPECT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen));
    EXPECT_EQ(7u, back);
    clnt_destroy_with_auth(&cl);
}

// A thread's wait bound ends all the calls of its scope by one deadline,
// whatever each call's own time-out: the first waits what is left of it,
// the next fails at once. Once the scope ends, calls wait their own again.
TEST_F(ClntTcp, ThreadWaitBoundEndsTheScopesCallsByOneDeadline)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    timeval thirty{30, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &thirty));
    uint32_t ms = 3000, back = 0;
    const int64_t before = rpc_begin_thread_wait_bound(1);
    EXPECT_EQ(before, 0);
    auto t0 = Clock::now();
    EXPECT_EQ(RPC_TIMEDOUT,
              CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, thirty));
    EXPECT_GE(seconds_since(t0), 0.9);
    // A later, shorter bound holds; a longer one never extends the first.
    EXPECT_EQ(rpc_begin_thread_wait_bound(60), get_rpc_t_varp()->wait_until_us);
    EXPECT_EQ(rpc_thread_wait_cap_ms(5000), 0);
    EXPECT_EQ(RPC_TIMEDOUT,
              CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, thirty));
    // Two calls of 30 s each, ended well short of even one.
    EXPECT_LT(seconds_since(t0), 25.0);
    rpc_end_thread_wait_bound(before);
    EXPECT_EQ(rpc_thread_wait_cap_ms(5000), 5000);
    EXPECT_EQ(rpc_thread_wait_cap_ms(-1), -1);
    ms = 7;
    EXPECT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, thirty));
    EXPECT_EQ(7u, back);
    clnt_destroy_with_auth(&cl);
}

// A server that takes connections and never reads or answers (a frozen
// one): the kernel completes each connection, nobody accepts it.
class FrozenListener {
public:
    FrozenListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_storage ss = loopback(0);
        socklen_t len = sizeof(sockaddr_in);
        if (bind(fd_, sa(ss), len) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, sa(ss), &len) == 0)
            port_ = ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
    ~FrozenListener() { close(fd_); }
    FrozenListener(const FrozenListener &) = delete;
    FrozenListener &operator=(const FrozenListener &) = delete;
    CLIENT *client() const
    {
        sockaddr_storage ss = loopback(port_);
        int sock = -1;
        return __qjmo_clnttcp_create(sa(ss), 300001, 1, &sock, 0, 0);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The calling thread's record of a server seen not answering, on the test
// clock: a call of 20 s that goes unanswered leaves it; every later wait of
// the thread, on any connection, ends within 2 s of it (the first what is
// left, the next at once), no retry pause is taken; the record lapses one
// deadline (the 20 s) after it was seen, and a live server's answer ends it
// sooner. A wait under 5 s leaves none; another thread keeps its own.
TEST_F(ClntTcp, AServerSeenNotAnsweringIsWaitedForWithinTheWindDownOnly)
{
    start();
    FrozenListener frozen;
    CLIENT *live = connect();
    CLIENT *a = frozen.client(), *b = frozen.client();
    ASSERT_TRUE(live && a && b);
    const timeval twenty{20, 0}, four{4, 0};
    uint32_t ms = 1, back = 0;
    auto call = [&](CLIENT *cl, const timeval &wait, int64_t *took_ms) {
        const int64_t t0 = qj_monotonic_us();
        const clnt_stat st = CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back,
                                       wait);
        *took_ms = (qj_monotonic_us() - t0) / 1000;
        return st;
    };
    {
        // A live server's answer needs wall time: 50 us a millisecond waited.
        testutil::SleepMovesClock clock(true, 50);
        int64_t took = 0;
        EXPECT_EQ(call(a, four, &took), RPC_TIMEDOUT);
        EXPECT_EQ(took, 4000);
        EXPECT_FALSE(rpc_server_silent()) << "4 s is no record";
        int64_t from = -1, seen = -1;
        EXPECT_FALSE(rpc_server_silence(&from, &seen));
        EXPECT_EQ(from, -1);
        EXPECT_EQ(call(a, timeval{5, 0}, &took), RPC_TIMEDOUT);
        EXPECT_TRUE(rpc_server_silent()) << "5 s is";
        rpc_note_answer();

        const int64_t started = qj_monotonic_us();
        EXPECT_EQ(call(a, twenty, &took), RPC_TIMEDOUT);
        EXPECT_EQ(took, 20000);
        ASSERT_TRUE(rpc_server_silence(&from, &seen));
        EXPECT_EQ(from, started);
        EXPECT_EQ(seen, started + 20000000);
        EXPECT_EQ(rpc_thread_wait_cap_ms(-1), 2000);
        EXPECT_EQ(rpc_thread_wait_cap_ms(500), 500);
        qj_sleep_ms(500);
        // Another connection waits what is left of the 2 s, then nothing.
        EXPECT_EQ(call(b, twenty, &took), RPC_TIMEDOUT);
        EXPECT_EQ(took, 1500);
        EXPECT_EQ(call(live, twenty, &took), RPC_TIMEDOUT);
        EXPECT_EQ(took, 0);
        EXPECT_FALSE(rpc_pause_before_retry(1000));
        EXPECT_TRUE(rpc_thread_wait_passed());
        // One deadline after it was seen the record lapses.
        qj_sleep_ms(20000 - 2000 - 1);
        EXPECT_TRUE(rpc_server_silent());
        qj_sleep_ms(1);
        EXPECT_FALSE(rpc_server_silent());
        EXPECT_EQ(rpc_thread_wait_cap_ms(-1), -1);
        EXPECT_EQ(call(live, twenty, &took), RPC_SUCCESS);

        // A record that a live server's answer ends within its wind-down.
        EXPECT_EQ(call(b, twenty, &took), RPC_TIMEDOUT);
        EXPECT_TRUE(rpc_server_silent());
        EXPECT_EQ(call(live, twenty, &took), RPC_SUCCESS);
        EXPECT_FALSE(rpc_server_silent());
        EXPECT_EQ(rpc_thread_wait_cap_ms(-1), -1);
    }
    // The record is the thread's: another thread waits its own deadline.
    {
        testutil::SleepMovesClock clock(true, 50);
        int64_t took = 0;
        EXPECT_EQ(call(a, twenty, &took), RPC_TIMEDOUT);
        ASSERT_TRUE(rpc_server_silent());
        int64_t other = 0;
        std::thread([&] { EXPECT_EQ(call(b, twenty, &other), RPC_TIMEDOUT); }).join();
        EXPECT_EQ(other, 20000);
        rpc_note_answer();
    }
    clnt_destroy_with_auth(&a);
    clnt_destroy_with_auth(&b);
    clnt_destroy_with_auth(&live);
}

// With the socket pump on, replies longer than the pump's ring come whole
// and in order, the call's time-out still ends a wait, the late reply is
// still skipped, and a server that is gone fails the next call.
// A handle's call bound ends a call that its mode would let wait without
// end: the server's reply, 3 s on, comes too late for a 1 s bound, and in
// time once the bound is off. The bound stays the handle's, not the thread's.
TEST_F(ClntTcp, CallBoundEndsAWaitTheTimeoutModeLeavesOpen)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, nullptr));
    int bound = 1, read = 0;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_CALL_BOUND, &bound));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_CALL_BOUND, &read));
    EXPECT_EQ(read, 1);
    uint32_t ms = 3000, back = 0;
    EXPECT_EQ(RPC_TIMEDOUT,
              CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen));
    int mode = -1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_TIMEOUT_STATE, &mode));
    EXPECT_EQ(mode, CLNT_TIMEOUT_NONE);
    EXPECT_EQ(rpc_thread_wait_cap_ms(5000), 5000);
    bound = 0;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_CALL_BOUND, &bound));
    // The late reply of the first call is skipped by its transaction id.
    ms = 3000;
    EXPECT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen));
    EXPECT_EQ(3000u, back);
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, ReadAheadKeepsRepliesTimeOutsAndTheServerEnd)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    static int on = 1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_READAHEAD, &on));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_READAHEAD, &on));  // on already
    std::string big(12 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 2654435761u >> 13);
    clnt_stat st;
    for (const std::string &in : {big, std::string("small"), big})
        EXPECT_TRUE(echo(cl, in, &st) == in) << in.size();
    EXPECT_EQ(RPC_SUCCESS, st);

    timeval one{1, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &one));
    uint32_t ms = 2500, back = 0;
    EXPECT_EQ(RPC_TIMEDOUT,
              CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen));
    timeval five{5, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &five));
    ms = 7;
    EXPECT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen));
    EXPECT_EQ(7u, back);

    ASSERT_EQ(0, kill(server.pid(), SIGKILL));
    ASSERT_TRUE(server.wait_exit(60000));
    echo(cl, "after", &st);
    EXPECT_TRUE(st == RPC_CANTRECV || st == RPC_CANTSEND) << st;
    clnt_destroy_with_auth(&cl);
}

// Stopping the pump between calls hands the socket back to the plain reads.
TEST_F(ClntTcp, ReadAheadStoppedBetweenCallsGoesOnWithoutIt)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    static int on = 1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_READAHEAD, &on));
    clnt_stat st;
    EXPECT_EQ("one", echo(cl, "one", &st));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_READAHEAD, nullptr));
    EXPECT_EQ("two", echo(cl, "two", &st));
    EXPECT_EQ(std::string(100000, 'x'), echo(cl, std::string(100000, 'x'), &st));
    EXPECT_EQ(RPC_SUCCESS, st);
    clnt_destroy_with_auth(&cl);
}

struct progress_log {
    std::vector<double> ticks;
    int ends = 0;
    int abandon_at = -1;  // tick count that abandons, -1 never
};

int progress_cb(timeval *elapsed, void *arg)
{
    auto *log = static_cast<progress_log *>(arg);
    if (!elapsed) {
        log->ends++;
        return 0;
    }
    log->ticks.push_back(elapsed->tv_sec + elapsed->tv_usec / 1e6);
    return static_cast<int>(log->ticks.size()) - 1 == log->abandon_at;
}

TEST_F(ClntTcp, ProgressCallbackPacesTheWaitAndCanAbandon)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    timeval one{1, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &one));
    progress_log log;
    clnt_progress_block b{{0, 200000}, progress_cb, &log};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_PROGRESS, &b));
    clnt_progress_block got{};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_PROGRESS, &got));
    EXPECT_EQ(200000, got.interval.tv_usec);
    EXPECT_EQ(&log, got.arg);

    // Intervals of 0.2 s up to the 1 s wait.
    uint32_t ms = 3000, back = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(RPC_TIMEDOUT,
              CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen));
    double took = seconds_since(t0);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 30.0);  // the status and the reported waits hold the pacing
    ASSERT_GE(log.ticks.size(), 5u);
    // Each routine starts at 0; the waits add 0.2 s each until the fifth
    // reaches the 1 s wait, which ends the call before the callback.
    std::vector<double> waits;
    for (double t : log.ticks)
        if (t > 0)
            waits.push_back(t);
    ASSERT_EQ(4u, waits.size());
    for (size_t i = 0; i < waits.size(); ++i)
        EXPECT_NEAR(0.2 * static_cast<double>(i + 1), waits[i], 1e-6);

    // A callback that refuses at once abandons the call before any byte is sent.
    CLIENT *c2 = connect();
    ASSERT_NE(nullptr, c2);
    progress_log stop;
    stop.abandon_at = 0;
    clnt_progress_block b2{{1, 0}, progress_cb, &stop};
    ASSERT_TRUE(CLNT_CONTROL(c2, CLSET_PROGRESS, &b2));
    g_counted_fd = sock_of(c2);
    g_sendmsg_calls = 0;
    EXPECT_EQ(RPC_CANTCREATESTREAM, CLNT_CALL(c2, tirpcsvc::kProcNull, __qjmo_xdr_void, nullptr,
                                              __qjmo_xdr_void, nullptr, kTen));
    EXPECT_EQ(0, g_sendmsg_calls.load());
    g_counted_fd = -1;
    ASSERT_TRUE(CLNT_CONTROL(c2, CLSET_PROGRESS, nullptr));
    clnt_destroy_with_auth(&c2);
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, ServerGoneGivesReceiveFailure)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(server.pid(), SIGKILL);
    });
    uint32_t ms = 5000, back = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(RPC_CANTRECV,
              CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen));
    killer.join();
    EXPECT_LT(seconds_since(t0), 4.0);
    rpc_err e{};
    CLNT_GETERR(cl, &e);
    EXPECT_EQ(ECONNRESET, e.re_errno);
    EXPECT_EQ(AF_INET, e.re_peer.ss_family);
    std::string text = __qjmo_clnt_sperror(cl, nullptr);
    EXPECT_NE(std::string::npos, text.find("peer = 127.0.0.1:" + std::to_string(server.tcp_port())))
        << text;
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, QuitAbandonsAWaitingRead)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        __atomic_store_n(&Quit, 1, __ATOMIC_RELAXED);
    });
    uint32_t ms = 1500, back = 0;
    clnt_stat st = CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen);
    stopper.join();
    Quit = 0;
    EXPECT_EQ(RPC_FAILED, st);
    rpc_err e{};
    CLNT_GETERR(cl, &e);
    EXPECT_EQ(ECONNRESET, e.re_errno);
    clnt_destroy_with_auth(&cl);
}

// A signal that interrupts the wait for a reply costs the wait nothing: the
// reply that comes later is taken, not cut off as a time-out.
TEST_F(ClntTcp, AnInterruptedWaitGoesOnToTheReply)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    struct sigaction quiet {
    }, old{};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR2, &quiet, &old));  // no SA_RESTART: poll fails EINTR
    std::atomic<bool> done{false};
    const pthread_t caller = pthread_self();
    std::thread signaller([&] {
        while (!done.load()) {
            pthread_kill(caller, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    uint32_t ms = 400, back = 0;
    clnt_stat st = CLNT_CALL(cl, tirpcsvc::kProcSleep, xdr_u32, &ms, xdr_u32, &back, kTen);
    done = true;
    signaller.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(RPC_SUCCESS, st);
    EXPECT_EQ(ms, back);
    clnt_destroy_with_auth(&cl);
}

// ---- one-way streaming ----

TEST_F(ClntTcp, OneWayRecordsTakeOneGatherWriteEach)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    constexpr int kRecords = 200;
    std::string payload(10240, 'q');
    opaque_buf a{static_cast<uint32_t>(payload.size()), payload.data()};
    timeval zero{0, 0};
    g_counted_fd = sock_of(cl);
    g_sendmsg_calls = 0;
    for (int i = 0; i < kRecords; ++i) {
        payload[0] = static_cast<char>(i);
        ASSERT_EQ(RPC_SUCCESS,
                  CLNT_CALL(cl, tirpcsvc::kProcSink, xdr_opaque_buf, &a, nullptr, nullptr, zero));
        // Let the peer take the record first, so that a full socket buffer
        // does not split the next write.
        ASSERT_TRUE(send_queue_drains(sock_of(cl)));
    }
    EXPECT_EQ(kRecords, g_sendmsg_calls.load());
    // libtirpc's record stream on the server saw every record whole.
    stats_res s = stats(cl);
    g_counted_fd = -1;
    EXPECT_EQ(static_cast<uint32_t>(kRecords), s.sink_records);
    EXPECT_EQ(static_cast<uint64_t>(kRecords) * payload.size(), s.sink_bytes);
    clnt_destroy_with_auth(&cl);
}

// A captured stream with every record's transaction id zeroed (the word after the
// first fragment header of each record): two handles' streams then compare byte for
// byte, fragment headers included. Empty when the stream does not parse.
std::string without_xids(std::string stream)
{
    bool record_start = true;
    for (size_t at = 0; at < stream.size();) {
        if (at + 8 > stream.size())
            return {};
        const auto *p = reinterpret_cast<const unsigned char *>(stream.data() + at);
        const uint32_t mark = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | p[3];
        if (record_start)
            std::memset(stream.data() + at + 4, 0, 4);
        at += 4 + (mark & 0x7fffffffu);
        record_start = (mark & 0x80000000u) != 0;
    }
    return stream;
}

// Write-behind holds the bytes of batched calls and sends them before any other
// call's: the server sees the same records in the same order, the stream is the same
// bytes in the same fragments, in fewer writes; a record beyond the room goes out as
// it would without it, and what is held when the handle goes is sent.
TEST_F(ClntTcp, WriteBehindSendsTheSameStreamInFewerWrites)
{
    start();
    // Small records, full-buffer records (written from the caller's memory) and one
    // beyond the room, batched, then a call that waits for its reply.
    const std::vector<size_t> sizes{100, 10240, 10240, 3, 10240, 70000, 10240, 512, 10240, 40};
    timeval zero{0, 0};
    auto run = [&](int room, long *writes, stats_res *seen) {
        CLIENT *cl = connect();
        EXPECT_NE(nullptr, cl);
        if (!cl)
            return std::string();
        if (room > 0) {
            EXPECT_TRUE(CLNT_CONTROL(cl, CLSET_WRITE_BEHIND, &room));
        }
        const stats_res before = stats(cl);
        g_captured.clear();
        g_counted_fd = sock_of(cl);
        g_sendmsg_calls = 0;
        g_capturing = true;
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::string payload(sizes[i], static_cast<char>('a' + i));
            opaque_buf a{static_cast<uint32_t>(payload.size()), payload.data()};
            EXPECT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcSink, xdr_opaque_buf, &a, nullptr,
                                             nullptr, zero));
        }
        *seen = stats(cl);
        seen->sink_records -= before.sink_records;
        seen->sink_bytes -= before.sink_bytes;
        *writes = g_sendmsg_calls.load();
        g_capturing = false;
        g_counted_fd = -1;
        clnt_destroy_with_auth(&cl);
        return without_xids(g_captured);
    };
    long plain_writes = 0, held_writes = 0;
    stats_res plain_seen{}, held_seen{};
    const std::string plain = run(0, &plain_writes, &plain_seen);
    const std::string held = run(16 << 10, &held_writes, &held_seen);
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(held == plain) << held.size() << " bytes held against " << plain.size();
    EXPECT_LT(held_writes, plain_writes);
    uint64_t total = 0;
    for (size_t n : sizes)
        total += n;
    for (const stats_res *seen : {&plain_seen, &held_seen}) {
        EXPECT_EQ(sizes.size(), seen->sink_records);
        EXPECT_EQ(total, seen->sink_bytes);
    }

    // Records the record stream has passed on are held, not written, until the
    // handle goes; then they are, in one write.
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    int room = 64 << 10;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_WRITE_BEHIND, &room));
    g_captured.clear();
    g_counted_fd = sock_of(cl);
    g_sendmsg_calls = 0;
    g_capturing = true;
    std::string payload(10240, 'z');
    opaque_buf a{static_cast<uint32_t>(payload.size()), payload.data()};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(RPC_SUCCESS,
                  CLNT_CALL(cl, tirpcsvc::kProcSink, xdr_opaque_buf, &a, nullptr, nullptr, zero));
    }
    EXPECT_EQ(0, g_sendmsg_calls.load());
    clnt_destroy_with_auth(&cl);
    g_capturing = false;
    g_counted_fd = -1;
    EXPECT_EQ(1, g_sendmsg_calls.load());
    size_t found = 0;
    for (size_t at = 0; (at = g_captured.find(payload, at)) != std::string::npos;
         at += payload.size())
        ++found;
    EXPECT_EQ(3u, found);

    // Turning it off sends what is held; a connection that takes no more says so.
    cl = connect();
    ASSERT_NE(nullptr, cl);
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_WRITE_BEHIND, &room));
    ASSERT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, tirpcsvc::kProcSink, xdr_opaque_buf, &a, nullptr, nullptr, zero));
    ASSERT_EQ(0, shutdown(sock_of(cl), SHUT_WR));
    int off = 0;
    EXPECT_FALSE(CLNT_CONTROL(cl, CLSET_WRITE_BEHIND, &off));
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, NoFragmentModeSendsEachRecordAtOnce)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    int on = 1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_NOFRAG, &on));
    std::string payload(10240, 'n');
    opaque_buf a{static_cast<uint32_t>(payload.size()), payload.data()};
    timeval zero{0, 0};
    g_counted_fd = sock_of(cl);
    g_sendmsg_calls = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(RPC_SUCCESS,
                  CLNT_CALL(cl, tirpcsvc::kProcSink, xdr_opaque_buf, &a, nullptr, nullptr, zero));
    }
    EXPECT_EQ(20, g_sendmsg_calls.load());
    g_counted_fd = -1;
    stats_res s = stats(cl);
    EXPECT_EQ(20u, s.sink_records);
    clnt_destroy_with_auth(&cl);
}

// ---- authentication ----

TEST_F(ClntTcp, AuthUnixCredentialReachesServer)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    int methods = AUTHM_UNIX | AUTHM_NONE;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_AUTH_METHODS, &methods));
    ASSERT_NE(nullptr, auth_create_default(cl, nullptr, nullptr, nullptr, 0));
    whoami_res w{};
    ASSERT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, tirpcsvc::kProcWhoami, __qjmo_xdr_void, nullptr, xdr_whoami, &w, kTen));
    EXPECT_EQ(AUTH_UNIX, w.flavour);
    EXPECT_EQ(static_cast<uint32_t>(getuid()), w.uid);
    EXPECT_EQ(static_cast<uint32_t>(getgid()), w.gid);
    int confirmed = 0;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_AUTH_CONFIRMED, &confirmed));
    EXPECT_EQ(1, confirmed);
    CLNT_FREERES(cl, xdr_whoami, &w);
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, RejectedCredentialStepsDownOnlyBeforeASuccess)
{
    // The server rejects AUTH_UNIX (reason 2) for its first 8 calls.
    start({"-R", "1,2"});
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    int methods = AUTHM_UNIX | AUTHM_NONE;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_AUTH_METHODS, &methods));
    ASSERT_NE(nullptr, auth_create_default(cl, nullptr, nullptr, nullptr, 0));
    whoami_res w{};
    ASSERT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, tirpcsvc::kProcWhoami, __qjmo_xdr_void, nullptr, xdr_whoami, &w, kTen));
    EXPECT_EQ(AUTH_NONE, w.flavour);
    CLNT_FREERES(cl, xdr_whoami, &w);

    // After a success the same rejection is final.
    ASSERT_NE(nullptr, auth_create_default(cl, nullptr, nullptr, nullptr, 0));
    CLNT_CONTROL(cl, CLSET_AUTH_CONFIRMED, reinterpret_cast<void *>(1));
    EXPECT_EQ(RPC_AUTHERROR, CLNT_CALL(cl, tirpcsvc::kProcNull, __qjmo_xdr_void, nullptr,
                                       __qjmo_xdr_void, nullptr, kTen));
    rpc_err e{};
    CLNT_GETERR(cl, &e);
    EXPECT_EQ(AUTH_REJECTEDCRED, e.re_why);
    errinfo *ei = clnt_geterrinfo(cl, nullptr);
    EXPECT_EQ(24007, ei->code);
    err_free(ei);

    // AUTH_UNIX has nothing to refresh while it sends its full credential:
    // the rejected call went out once.
    methods = AUTHM_NONE;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_AUTH_METHODS, &methods));
    ASSERT_NE(nullptr, auth_create_default(cl, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(stats(cl).tcp_calls, 4u);  // whoami twice, the rejected call, this one
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, CallWithoutAuthenticationFails)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    AUTH *keep = cl->cl_auth;
    cl->cl_auth = nullptr;
    EXPECT_EQ(RPC_AUTHERROR, CLNT_CALL(cl, tirpcsvc::kProcNull, __qjmo_xdr_void, nullptr,
                                       __qjmo_xdr_void, nullptr, kTen));
    rpc_err e{};
    CLNT_GETERR(cl, &e);
    EXPECT_EQ(AUTH_FAILED, e.re_why);
    cl->cl_auth = keep;
    clnt_destroy_with_auth(&cl);
}

// ---- creation ----

TEST_F(ClntTcp, ConnectsOverIpv6AndBindsTheConnectionRange)
{
    start({"-a", "::1"});
    int base = 42000 + (getpid() % 500) * 20;
    rpcport_add_range(base, base + 19, RPCPORT_CONNECTION);
    CLIENT *cl = connect(1, AF_INET6);
    ASSERT_NE(nullptr, cl) << __qjmo_clnt_spcreateerror(nullptr);
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(0, getsockname(sock_of(cl), sa(local), &len));
    ASSERT_EQ(AF_INET6, local.ss_family);
    int port = ntohs(reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port);
    EXPECT_GE(port, base);
    EXPECT_LE(port, base + 19);
    clnt_stat st;
    EXPECT_EQ("v6", echo(cl, "v6", &st));
    sockaddr_storage server_addr{};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_SERVER_ADDR, &server_addr));
    EXPECT_EQ(server.tcp_port(), ntohs(reinterpret_cast<sockaddr_in6 *>(&server_addr)->sin6_port));
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, RefusedConnectFailsWithSystemErrorAndHint)
{
    sockaddr_storage ss = loopback(closed_port());
    int sock = -1;
    testing::internal::CaptureStderr();
    CLIENT *cl = __qjmo_clnttcp_create(sa(ss), 0x20000099, 1, &sock, 0, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, cl);
    EXPECT_EQ(RPC_SYSTEMERROR, rpc_createerr.cf_stat);
    EXPECT_EQ(ECONNREFUSED, rpc_createerr.cf_error.re_errno);
    EXPECT_NE(std::string::npos, err.find("Check whether the client services are running on the "
                                          "host '127.0.0.1'."))
        << err;
    EXPECT_NE(std::string::npos, err.find("RPC client handle: Connection refused.")) << err;
    // The socket it made is closed again.
    EXPECT_EQ(-1, fcntl(sock, F_GETFD));
}

// A refused connect's report: posted (without the reverse lookup, which is
// banned by default, so no "is unknown" line); inside a caller's retries
// (clnt_tcp_quiet_failures) the same texts as debug lines, nothing without
// debugging.
TEST_F(ClntTcp, RefusedConnectReportIsPostedOrQuietForARetryingCaller)
{
    struct row {
        int quiet, debug;
        bool posted, traced;
    } const rows[] = {{0, 0, true, false}, {1, 0, false, false}, {1, 1, false, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "quiet " << r.quiet << " debug " << r.debug);
        const int port = closed_port();
        sockaddr_storage ss = loopback(port);
        int sock = -1;
        const int saved = Debug;
        Debug = r.debug;
        const int before = clnt_tcp_quiet_failures(r.quiet);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CLIENT *cl = __qjmo_clnttcp_create(sa(ss), 0x20000099, 1, &sock, 0, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.quiet, clnt_tcp_quiet_failures(before));
        Debug = saved;
        EXPECT_EQ(nullptr, cl);
        EXPECT_EQ(ECONNREFUSED, rpc_createerr.cf_error.re_errno);
        const std::string both = out + err;
        EXPECT_EQ(std::string::npos, both.find("is unknown")) << both;
        const std::string lines[] = {
            "RPC client handle: Connection refused.",
            "Unable to create the connection to host '127.0.0.1' at port number " +
                std::to_string(port) + ".",
            "Check whether the client services are running on the host '127.0.0.1'."};
        for (const std::string &line : lines)
            EXPECT_EQ(r.posted || r.traced, both.find(line) != std::string::npos) << line << both;
        EXPECT_EQ(r.posted, err.find("173680:") != std::string::npos) << err;
        EXPECT_EQ(r.posted, err.find("172088:") != std::string::npos) << err;
        if (!r.posted && !r.traced) {
            EXPECT_EQ("", both);
        }
    }
}

// With time stamps each report line says its type and severity: an RPC error.
TEST_F(ClntTcp, RefusedConnectReportIsAnRpcError)
{
    sockaddr_storage ss = loopback(closed_port());
    int sock = -1;
    const int saved = need_timestamps();
    print_timestamps(1);
    testing::internal::CaptureStderr();
    CLIENT *cl = __qjmo_clnttcp_create(sa(ss), 0x20000099, 1, &sock, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    print_timestamps(saved);
    EXPECT_EQ(nullptr, cl);
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("173680 ", 0) == 0 || line.rfind("172088 ", 0) == 0)
            lines.push_back(line);
    ASSERT_EQ(2u, lines.size()) << err;
    for (const std::string &line : lines)
        EXPECT_NE(std::string::npos, line.find(" RPC error ")) << line;
}

TEST_F(ClntTcp, HandedInSocketOfAnotherFamilyIsRefusedAndKept)
{
    start();
    int s6 = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(s6, 0);
    sockaddr_storage any6{};
    any6.ss_family = AF_INET6;
    ASSERT_EQ(0, bind(s6, sa(any6), sizeof(sockaddr_in6)));
    sockaddr_storage ss = loopback(server.tcp_port());
    int sock = s6;
    EXPECT_EQ(nullptr, __qjmo_clnttcp_create(sa(ss), server.prog(), 1, &sock, 0, 0));
    EXPECT_EQ(RPC_SYSTEMERROR, rpc_createerr.cf_stat);
    EXPECT_EQ(EINVAL, rpc_createerr.cf_error.re_errno);
    EXPECT_EQ(0, fcntl(s6, F_GETFD) & ~FD_CLOEXEC);
    close(s6);

    // A connected socket of the caller is used and left open by destroy.
    int s4 = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, ::connect(s4, sa(ss), sizeof(sockaddr_in)));
    sock = s4;
    CLIENT *cl = __qjmo_clnttcp_create(sa(ss), server.prog(), 1, &sock, 0, 0);
    ASSERT_NE(nullptr, cl);
    clnt_stat st;
    EXPECT_EQ("mine", echo(cl, "mine", &st));
    clnt_destroy_with_auth(&cl);
    EXPECT_NE(-1, fcntl(s4, F_GETFD));
    close(s4);
}

TEST_F(ClntTcp, NonBlockingCreationLeavesSocketBlocking)
{
    start();
    Rpc_blocking_mode = 0;
    sockaddr_storage ss = loopback(server.tcp_port());
    int sock = -1;
    CLIENT *cl = clnttcp_create_nonblock(sa(ss), server.prog(), 1, &sock, 0, 0, 2);
    ASSERT_NE(nullptr, cl) << __qjmo_clnt_spcreateerror(nullptr);
    EXPECT_EQ(1, Rpc_blocking_mode);
    EXPECT_EQ(0, fcntl(sock, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(sock, sock_of(cl));
    clnt_stat st;
    EXPECT_EQ("nb", echo(cl, "nb", &st));
    clnt_destroy_with_auth(&cl);
    EXPECT_EQ(-1, fcntl(sock, F_GETFD));
}

// The blocking mode and time-out state decide the socket's mode for I/O.
TEST_F(ClntTcp, IoModeFollowsBlockingModeAndTimeoutState)
{
    start();
    struct {
        int mode;
        bool no_timeout;
        bool nonblocking;
    } cases[] = {
        {1, false, true},   // a time-out needs polls
        {2, false, false},  // MUST: blocking whatever the time-out
        {1, true, false},   // no time-out, no callback: blocking
        {0, true, false},
    };
    for (auto &c : cases) {
        Rpc_blocking_mode = c.mode;
        CLIENT *cl = connect();
        ASSERT_NE(nullptr, cl);
        if (c.no_timeout) {
            ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, nullptr));
        }
        clnt_stat st;
        EXPECT_EQ("m", echo(cl, "m", &st));
        EXPECT_EQ(c.nonblocking, (fcntl(sock_of(cl), F_GETFL) & O_NONBLOCK) != 0)
            << "mode " << c.mode << " no time-out " << c.no_timeout;
        clnt_destroy_with_auth(&cl);
    }
    Rpc_blocking_mode = 1;
}

// ---- controls ----

TEST_F(ClntTcp, Controls)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);

    int state = -1;
    timeval tv{};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, nullptr));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_TIMEOUT, &tv));
    EXPECT_EQ(86400, tv.tv_sec);
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_TIMEOUT_STATE, &state));
    EXPECT_EQ(CLNT_TIMEOUT_NONE, state);
    state = CLNT_TIMEOUT_SET;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT_STATE, &state));

    unsigned long prog = 0;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_PROG, &prog));
    EXPECT_EQ(server.prog(), prog);
    unsigned long other = 0x20000098;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_PROG, &other));
    EXPECT_EQ(RPC_PROGUNAVAIL,
              CLNT_CALL(cl, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, kTen));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_PROG, &prog));
    EXPECT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, kTen));

    // Buffer sizes travel in place of the pointer.
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_SNDBUF, static_cast<intptr_t>(65536)));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_RCVBUF, static_cast<intptr_t>(32768)));
    int snd = 0, rcv = 0;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_SNDBUF, &snd));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_RCVBUF, &rcv));
    EXPECT_EQ(2 * 65536, snd);  // Linux doubles what it is given
    EXPECT_EQ(2 * 32768, rcv);

    int mask = 0;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_AUTH_METHODS, &mask));
    EXPECT_EQ(31, mask);
    int crypt = 1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_CRYPT_CAPABLE, &crypt));
    EXPECT_EQ(0, crypt);
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_CRYPT_CAPABLE, reinterpret_cast<void *>(1)));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_CRYPT_CAPABLE, &crypt));
    EXPECT_EQ(1, crypt);
    XDR *x = nullptr;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_XDR, &x));
    EXPECT_EQ(get_xdr_from_chandle(cl), x);
    EXPECT_TRUE(CLNT_CONTROL(cl, CLSET_NODELAY, nullptr));
    EXPECT_FALSE(CLNT_CONTROL(cl, 7, nullptr));
    EXPECT_FALSE(CLNT_CONTROL(cl, 40, nullptr));

    // Destroy leaves the socket open once told so.
    int fd = sock_of(cl);
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_FD_NCLOSE, nullptr));
    clnt_destroy_with_auth(&cl);
    EXPECT_NE(-1, fcntl(fd, F_GETFD));
    close(fd);
}

// A new handle takes the peer's methods from the installed table; an address
// the table does not name keeps all methods.
TEST_F(ClntTcp, HandleTakesThePeersMethodsFromTheInstalledTable)
{
    start();
    struct row {
        const char *entry;
        int mask;
    } const rows[] = {{"127.0.0.1,gssqjmov1", 17}, {"10.0.0.1,qvrlogon", 31}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.entry);
        attr *values = nullptr;
        attrlist_add(&values, "auth methods", r.entry);
        auth_methods *table = nullptr;
        errinfo *err = create_auth_methods_attrs(&table, values, 0);
        attrlist_free(values);
        ASSERT_EQ(nullptr, err);
        set_global_auth_methods(table);
        CLIENT *cl = connect();
        set_global_auth_methods(nullptr);
        ASSERT_NE(nullptr, cl);
        int mask = 0;
        ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_AUTH_METHODS, &mask));
        EXPECT_EQ(r.mask, mask);
        clnt_destroy_with_auth(&cl);
    }
}

// Without an address or a socket slot there is nothing to connect: no handle,
// a system error EINVAL.
TEST_F(ClntTcp, MissingAddressOrSocketSlotIsInvalid)
{
    sockaddr_storage ss = loopback(closed_port());
    int sock = -1;
    struct row {
        sockaddr *address;
        int *sockp;
    } const rows[] = {{nullptr, &sock}, {sa(ss), nullptr}};
    for (const row &r : rows) {
        rpc_createerr = {};
        errno = 0;
        EXPECT_EQ(nullptr, __qjmo_clnttcp_create(r.address, 0x20000099, 1, r.sockp, 0, 0));
        EXPECT_EQ(RPC_SYSTEMERROR, rpc_createerr.cf_stat);
        EXPECT_EQ(EINVAL, rpc_createerr.cf_error.re_errno);
    }
}

TEST_F(ClntTcp, KeepAliveSettings)
{
    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    int fd = sock_of(cl);
    struct {
        const char *idle, *intvl, *cnt;
        bool ok;
        const char *message;
    } cases[] = {
        {nullptr, nullptr, nullptr, true, nullptr},
        {"60", "5", "3", true, nullptr},
        {"0", "5", "3", false, "user provided keepalive idle time is invalid."},
        {"60", "5x", "3", false, "user provided keepalive interval time is invalid."},
        {"60", "5", "", false, "user provided keepalive count is invalid."},
    };
    for (auto &c : cases) {
        auto set = [](const char *name, const char *v) {
            if (v)
                setenv(name, v, 1);
            else
                unsetenv(name);
        };
        set("QX_TCP_KEEPIDLE_SECS", c.idle);
        set("QX_TCP_KEEPINTVL_SECS", c.intvl);
        set("QX_TCP_KEEPCNT", c.cnt);
        testing::internal::CaptureStderr();
        bool_t r = CLNT_CONTROL(cl, CLSET_KEEPALIVE, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.ok, r != 0) << (c.idle ? c.idle : "-");
        if (c.message) {
            EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        }
        if (c.ok) {
            int idle = 0, cnt = 0;
            socklen_t len = sizeof idle;
            getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
            getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, &len);
            EXPECT_EQ(c.idle ? atoi(c.idle) : 300, idle);
            EXPECT_EQ(c.cnt ? atoi(c.cnt) : 20, cnt);
        }
    }
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntTcp, OversizedReplyFragmentClosesTheConnection)
{
    char dir[] = "/tmp/clnt_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string debug = std::string(dir) + "/debug";
    ASSERT_EQ(0, mkdir(debug.c_str(), 0755));
    FILE *f = fopen((debug + "/fragmax").c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("4096\n", f);
    fclose(f);
    setenv("QVR_DEBUG_DIR", debug.c_str(), 1);
    setenv("QVR_CHECKSUMS_DIR", (std::string(dir) + "/none").c_str(), 1);
    x_debug_reset_vars();

    start();
    CLIENT *cl = connect();
    ASSERT_NE(nullptr, cl);
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_XDR_STATS, "mm_clnt"));
    clnt_stat st;
    EXPECT_EQ("small", echo(cl, "small", &st));
    echo(cl, std::string(8000, 'b'), &st);
    EXPECT_EQ(RPC_CANTRECV, st);
    rpc_err e{};
    CLNT_GETERR(cl, &e);
    EXPECT_EQ(EFBIG, e.re_errno);
    EXPECT_EQ(-1, sock_of(cl));
    // The handle has no connection any more.
    echo(cl, "again", &st);
    EXPECT_NE(RPC_SUCCESS, st);
    clnt_destroy_with_auth(&cl);
    unlink((debug + "/fragmax").c_str());
    rmdir(debug.c_str());
    rmdir(dir);
}

// A raw peer for the read-ahead: before reading the call it sends a zero
// word and the first word of its reply, then keeps the client's write
// blocked for a while.
TEST_F(ClntTcp, ReadAheadWhileWriteBlocksKeepsTheReplyInOrder)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss = loopback(0);
    ASSERT_EQ(0, bind(listener, sa(ss), sizeof(sockaddr_in)));
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t len = sizeof ss;
    getsockname(listener, sa(ss), &len);
    int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    std::atomic<bool> peer_ok{false};
    std::thread peer([&] {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        const unsigned char early[8] = {0, 0, 0, 0, 0x80, 0, 0, 24};
        if (write(c, early, sizeof early) != sizeof early)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Read the call record (record marking) and take its xid.
        std::vector<unsigned char> rec;
        for (bool last = false; !last;) {
            unsigned char h[4];
            if (recv(c, h, 4, MSG_WAITALL) != 4)
                return;
            uint32_t mark = (uint32_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
            last = (mark & 0x80000000u) != 0;
            size_t n = mark & 0x7FFFFFFFu, at = rec.size();
            rec.resize(at + n);
            if (n && recv(c, rec.data() + at, n, MSG_WAITALL) != static_cast<ssize_t>(n))
                return;
        }
        if (rec.size() < 4)
            return;
        // xid, REPLY, MSG_ACCEPTED, AUTH_NONE verifier, SUCCESS.
        unsigned char body[24] = {rec[0], rec[1], rec[2], rec[3], 0, 0, 0, 1};
        peer_ok = write(c, body, sizeof body) == sizeof body;
        char drain;
        while (read(c, &drain, 1) > 0) {
        }
        close(c);
    });

    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(sa(ss), 0x20000099, 1, &sock, 0, 0);
    ASSERT_NE(nullptr, cl);
    timeval tv{10, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_SNDBUF, static_cast<intptr_t>(4096)));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_WATCH_INPUT, reinterpret_cast<void *>(1)));
    std::string big(4 << 20, 'w');
    opaque_buf a{static_cast<uint32_t>(big.size()), big.data()};
    EXPECT_EQ(RPC_SUCCESS, CLNT_CALL(cl, 1, xdr_opaque_buf, &a, __qjmo_xdr_void, nullptr, kTen))
        << __qjmo_clnt_sperror(cl, nullptr);
    clnt_destroy_with_auth(&cl);
    peer.join();
    EXPECT_TRUE(peer_ok);
    close(listener);
}

// A raw peer that closes its side at once and never reads: the client's
// write fills the windows and blocks. Its end of input fails the call at
// once; waiting on the zero window would last until the time-out.
TEST_F(ClntTcp, ServerClosingItsSideFailsABlockedWrite)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss = loopback(0);
    ASSERT_EQ(0, bind(listener, sa(ss), sizeof(sockaddr_in)));
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t len = sizeof ss;
    getsockname(listener, sa(ss), &len);
    int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    int peer_fd = -1;
    std::thread peer([&] {
        peer_fd = accept(listener, nullptr, nullptr);
        if (peer_fd >= 0)
            shutdown(peer_fd, SHUT_WR);
    });

    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(sa(ss), 0x20000099, 1, &sock, 0, 0);
    ASSERT_NE(nullptr, cl);
    peer.join();
    ASSERT_GE(peer_fd, 0);
    // Reaching the time-out (status 5) is the fault.
    timeval tv{30, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_SNDBUF, static_cast<intptr_t>(4096)));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_WATCH_INPUT, reinterpret_cast<void *>(1)));
    std::string big(8 << 20, 'w');
    opaque_buf a{static_cast<uint32_t>(big.size()), big.data()};
    EXPECT_EQ(RPC_CANTSEND, CLNT_CALL(cl, 1, xdr_opaque_buf, &a, __qjmo_xdr_void, nullptr, tv));
    rpc_err e{};
    CLNT_GETERR(cl, &e);
    EXPECT_EQ(ECONNRESET, e.re_errno);
    EXPECT_EQ(AF_INET, e.re_peer.ss_family);
    clnt_destroy_with_auth(&cl);
    close(peer_fd);
    close(listener);
}

// One record from a raw peer's side: the plain bytes, unsealing fragments
// of the test cipher (see xdr_testutil.h) on the way.
bool read_record(int fd, std::vector<unsigned char> *plain, int *sealed_fragments)
{
    plain->clear();
    for (bool last = false; !last;) {
        unsigned char h[4];
        if (recv(fd, h, 4, MSG_WAITALL) != 4)
            return false;
        uint32_t mark = (uint32_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        last = (mark & 0x80000000u) != 0;
        std::vector<unsigned char> frag(mark & 0x7FFFFFFFu);
        if (!frag.empty() &&
            recv(fd, frag.data(), frag.size(), MSG_WAITALL) != static_cast<ssize_t>(frag.size()))
            return false;
        if (frag.size() >= 8 && std::memcmp(frag.data(), "SEAL", 4) == 0) {
            ++*sealed_fragments;
            for (size_t i = 8; i < frag.size(); ++i)
                plain->push_back(frag[i] ^ 0x5a);
        } else {
            plain->insert(plain->end(), frag.begin(), frag.end());
        }
    }
    return true;
}

// A void success reply for the call's xid, plain or sealed.
std::vector<unsigned char> void_reply(const std::vector<unsigned char> &call, bool seal)
{
    std::vector<unsigned char> body = {call[0], call[1], call[2], call[3], 0, 0, 0, 1};
    body.resize(24, 0);
    std::vector<unsigned char> frag;
    if (seal) {
        frag = {'S', 'E', 'A', 'L', 0, 0, 0, 24};
        for (unsigned char b : body)
            frag.push_back(b ^ 0x5a);
    } else {
        frag = body;
    }
    uint32_t mark = 0x80000000u | static_cast<uint32_t>(frag.size());
    std::vector<unsigned char> out = {static_cast<unsigned char>(mark >> 24),
                                      static_cast<unsigned char>(mark >> 16),
                                      static_cast<unsigned char>(mark >> 8),
                                      static_cast<unsigned char>(mark)};
    out.insert(out.end(), frag.begin(), frag.end());
    return out;
}

errinfo *xor_seal(void *, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    out->length = in->length + 8;
    out->value = static_cast<char *>(malloc(out->length));
    memcpy(out->value, "SEAL", 4);
    uint32_t be = htonl(in->length);
    memcpy(out->value + 4, &be, 4);
    for (uint32_t i = 0; i < in->length; ++i)
        out->value[8 + i] = static_cast<char>(in->value[i] ^ 0x5a);
    return nullptr;
}

errinfo *xor_unseal(void *, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    if (in->length < 8 || memcmp(in->value, "SEAL", 4) != 0)
        return err_set(1, EIO);
    out->length = in->length - 8;
    out->value = static_cast<char *>(malloc(out->length ? out->length : 1));
    for (uint32_t i = 0; i < out->length; ++i)
        out->value[i] = static_cast<char>(in->value[8 + i] ^ 0x5a);
    return nullptr;
}

void xor_release(void *, xdr_crypt_buffer *b)
{
    free(b->value);
    b->value = nullptr;
}

// The plain-reply flag reads one reply without the stream's encryption and
// switches it back on for the next call.
TEST_F(ClntTcp, PlainReplyFlagLastsOneCall)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss = loopback(0);
    ASSERT_EQ(0, bind(listener, sa(ss), sizeof(sockaddr_in)));
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t len = sizeof ss;
    getsockname(listener, sa(ss), &len);

    std::atomic<int> sealed_calls{0};
    std::thread peer([&] {
        int c = accept(listener, nullptr, nullptr);
        std::vector<unsigned char> call;
        for (bool seal : {true, false, true}) {
            int sealed = 0;
            if (!read_record(c, &call, &sealed) || call.size() < 4)
                break;
            sealed_calls += sealed > 0;
            auto reply = void_reply(call, seal);
            if (write(c, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                break;
        }
        close(c);
    });

    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(sa(ss), 0x20000099, 1, &sock, 0, 0);
    ASSERT_NE(nullptr, cl);
    XDR *x = nullptr;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_XDR, &x));
    int dummy = 0;
    xdr_crypt_desc d{&dummy, xor_seal, xor_unseal, xor_release, nullptr, nullptr, nullptr};
    ASSERT_TRUE(XDR_CONTROL(x, XDR_CTL_CRYPT_ON, &d));

    // Without the capability the flag is not taken: the sealed reply reads.
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_PLAIN_REPLY, reinterpret_cast<void *>(1)));
    EXPECT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, kTen))
        << __qjmo_clnt_sperror(cl, nullptr);

    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_CRYPT_CAPABLE, reinterpret_cast<void *>(1)));
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_PLAIN_REPLY, reinterpret_cast<void *>(1)));
    EXPECT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, kTen))
        << __qjmo_clnt_sperror(cl, nullptr);
    int on = 0;
    ASSERT_TRUE(XDR_CONTROL(x, XDR_CTL_CRYPT_STATE, &on));
    EXPECT_EQ(1, on);
    // The next reply comes sealed and is read so.
    EXPECT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, kTen))
        << __qjmo_clnt_sperror(cl, nullptr);
    clnt_destroy_with_auth(&cl);
    peer.join();
    EXPECT_EQ(3, sealed_calls.load());
    close(listener);
}

TEST_F(ClntTcp, MultiAddressPassesDoubleTheConnectWait)
{
    ASSERT_EQ(1,
              populate_pmaps(390103, 1, IPPROTO_TCP, static_cast<unsigned long>(closed_port()), 0));
    set_multisubnet_state(1);
    set_tcp_retry(3);
    int saved = Debug;
    Debug = 9;
    testing::internal::CaptureStderr();
    CLIENT *cl = clnt_buf_create("127.0.0.1", 390103, 1, "tcp", 0, 0);
    std::string err = testing::internal::GetCapturedStderr();
    Debug = saved;
    set_multisubnet_state(0);
    set_tcp_retry(0);
    EXPECT_EQ(nullptr, cl);
    EXPECT_EQ(RPC_SYSTEMERROR, rpc_createerr.cf_stat);
    EXPECT_NE(std::string::npos,
              err.find("Will be a non blocking call. Will retry connection for 3 times."))
        << err;
    size_t at = 0;
    for (int pass = 1; pass <= 3; ++pass) {
        std::string line = "Retry TCP for " + std::to_string(pass) + " times. Next wait time " +
                           std::to_string(2 << pass) + ".";
        at = err.find(line, at);
        ASSERT_NE(std::string::npos, at) << line << "\n" << err;
    }
    EXPECT_EQ(std::string::npos, err.find("Retry TCP for 4 times"));
    EXPECT_NE(std::string::npos, err.find("Creating tcp RPC client handle with host 127.0.0.1 ("));
}

// ---- host-name creation (clnt.cpp) ----

class ClntCreate : public ::testing::Test {};

TEST_F(ClntCreate, UnknownTransportFailsBeforeResolution)
{
    for (const char *t : {"sctp", "tcp6", "x"}) {
        rpc_createerr.cf_stat = RPC_SUCCESS;
        EXPECT_EQ(nullptr, clnt_buf_create("no-such-host.invalid", 1, 1, t, 0, 0));
        EXPECT_EQ(RPC_UNKNOWNPROTO, rpc_createerr.cf_stat) << t;
    }
    EXPECT_EQ(nullptr, __qjmo_clnt_create("no-such-host.invalid", 1, 1, nullptr));
    EXPECT_EQ(RPC_UNKNOWNHOST, rpc_createerr.cf_stat);
}

TEST_F(ClntCreate, MultiAddressWithoutPassesReportsAFreshFailure)
{
    set_multisubnet_state(1);
    set_tcp_retry(0);
    rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
    EXPECT_EQ(nullptr, clnt_buf_create("localhost", 0x20000099, 1, "tcp", 0, 0));
    EXPECT_EQ(RPC_CANTCONNECT, rpc_createerr.cf_stat);
    set_multisubnet_state(0);
}

TEST_F(ClntCreate, DestroyWithAuthToleratesAbsentHandles)
{
    clnt_destroy_with_auth(nullptr);
    CLIENT *none = nullptr;
    clnt_destroy_with_auth(&none);
    EXPECT_EQ(nullptr, none);
}

TEST_F(ClntCreate, BindWithForeignFamilyFails)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    errno = 0;
    EXPECT_EQ(-1, __qjmo_bindresvport(sv[0], nullptr, RPCPORT_CONNECTION));
    EXPECT_EQ(EPFNOSUPPORT, errno);
    close(sv[0]);
    close(sv[1]);
}

// Creation by host name: the port comes from the port cache, which the
// fixture fills for the server's program (one of the cacheable ones).
class ClntByName : public ClntTcp {
protected:
    static constexpr unsigned long kCacheableProg = 390103;

    void SetUp() override
    {
        pmap_cache_clear();  // ports an earlier test of this thread cached for the program
        start({"-p", "390103"});
        for (unsigned long v : {0ul, 1ul, 2ul, 9ul, 0xFFFFFFFFul})
            ASSERT_EQ(1, populate_pmaps(kCacheableProg, v, IPPROTO_TCP,
                                        static_cast<unsigned long>(server.tcp_port()), 0));
    }
};

TEST_F(ClntByName, CreateWithAuthUnixAndEchoAttributeList)
{
    // Absent, empty and this host's own name all mean "localhost".
    char self[256] = {};
    gethostname(self, sizeof self - 1);
    for (const char *host : {"localhost", "", static_cast<const char *>(self), "127.0.0.1"}) {
        CLIENT *cl = clnt_create_with_auth(host, kCacheableProg, 1, "TCP", 27);
        ASSERT_NE(nullptr, cl) << host << ": "
                               << render_stbuf("C", __qjmo_clnt_spcreateerror(nullptr));
        timeval tv{};
        ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_TIMEOUT, &tv));
        EXPECT_EQ(30, tv.tv_sec);
        int mask = 0;
        ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_AUTH_METHODS, &mask));
        EXPECT_EQ(27, mask);

        whoami_res w{};
        ASSERT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcWhoami, __qjmo_xdr_void, nullptr,
                                         xdr_whoami, &w, kTen));
        EXPECT_EQ(AUTH_UNIX, w.flavour);
        EXPECT_EQ(static_cast<uint32_t>(getuid()), w.uid);
        CLNT_FREERES(cl, xdr_whoami, &w);

        attr *list = attrlist_build("client", "c1", nullptr, "browse policy", "Month", nullptr,
                                    nullptr);
        attr *back = nullptr;
        ASSERT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcEchoAttrlist, xdr_attrs, &list,
                                         xdr_attrs, &back, kTen));
        EXPECT_TRUE(attrlist_equal(list, back));
        CLNT_FREERES(cl, xdr_attrs, &back);
        attrlist_free(list);
        clnt_destroy_with_auth(&cl);
        EXPECT_EQ(nullptr, cl);
    }
    // Without AUTH_UNIX among the methods the handle falls to AUTH_NONE.
    CLIENT *cl = clnt_create_with_auth(nullptr, kCacheableProg, 2, nullptr, AUTHM_NONE);
    ASSERT_NE(nullptr, cl);
    whoami_res w{};
    ASSERT_EQ(RPC_SUCCESS,
              CLNT_CALL(cl, tirpcsvc::kProcWhoami, __qjmo_xdr_void, nullptr, xdr_whoami, &w, kTen));
    EXPECT_EQ(AUTH_NONE, w.flavour);
    CLNT_FREERES(cl, xdr_whoami, &w);
    clnt_destroy_with_auth(&cl);
}

TEST_F(ClntByName, NoAllowedMethodLeavesNoHandle)
{
    EXPECT_EQ(nullptr, clnt_create_with_auth("localhost", kCacheableProg, 1, "tcp", 0));
}

TEST_F(ClntByName, PingWalksTheVersionRange)
{
    EXPECT_EQ(1, __qjmo_tcpping_svc_without_auth("localhost", kCacheableProg, 2));
    EXPECT_EQ(1, __qjmo_tcpping_svc("localhost", kCacheableProg, 0));
    // The server counts the calls it dispatched: version 2, then (after the
    // mismatch of version 0, which libtirpc answers itself) 1 and 2.
    CLIENT *cl = __qjmo_clnt_create("localhost", kCacheableProg, 1, "tcp");
    ASSERT_NE(nullptr, cl);
    stats_res s = stats(cl);
    EXPECT_EQ(4u, s.tcp_calls);  // 2, 1, 2, stats
    clnt_destroy_with_auth(&cl);

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, __qjmo_tcpping_svc_without_auth("localhost", kCacheableProg, 9));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find("qvrrpcinfo: RPC program or version mismatch; low version = 1, high "
                       "version = 2"))
        << err;
    EXPECT_EQ(0, __qjmo_tcpping_svc(nullptr, kCacheableProg, 0));
    EXPECT_EQ(0, __qjmo_tcpping_svc("localhost", 0, 0));
}

}  // namespace
