// UDP client transport against the libtirpc test server (calls, buffer
// sizes, retransmission, time-outs, controls, connection port range) and
// against a hand-driven socket (replies of another transaction id, short
// datagrams, a stream of stray datagrams, a failed pre-call refresh).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/clnt_udp.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/clnt/portrange.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"
#include "testutil/tirpcsvc_launch.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct opaque_arg {
    char *data = nullptr;
    uint32_t len = 0;
};

bool_t xdr_opaque_arg(XDR *x, void *p)
{
    auto *o = static_cast<opaque_arg *>(p);
    return __qjmo_xdr_bytes(x, &o->data, &o->len, 16u << 20);
}

struct svc_stats {
    unsigned tcp_calls, udp_calls, udp_dropped, sink_records;
    uint64_t sink_bytes;
};

bool_t xdr_svc_stats(XDR *x, void *p)
{
    auto *s = static_cast<svc_stats *>(p);
    return __qjmo_xdr_u_int(x, &s->tcp_calls) && __qjmo_xdr_u_int(x, &s->udp_calls) &&
           __qjmo_xdr_u_int(x, &s->udp_dropped) && __qjmo_xdr_u_int(x, &s->sink_records) &&
           __qjmo_xdr_uint64_t(x, &s->sink_bytes);
}

xdrproc_t xvoid()
{
    return reinterpret_cast<xdrproc_t>(__qjmo_xdr_void);
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

CLIENT *udp_client(int port, unsigned long prog, timeval wait, int sendsz = UDPMSGSIZE,
                   int recvsz = UDPMSGSIZE)
{
    sockaddr_in a = loopback(port);
    int sock = -1;
    return __qjmo_clntudp_bufcreate(reinterpret_cast<sockaddr *>(&a), prog, 1, wait, &sock, sendsz,
                                    recvsz);
}

int local_port(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0 ? ntohs(a.sin_port) : -1;
}

class ClntUdp : public ::testing::Test {
protected:
    void start(std::initializer_list<const char *> options = {})
    {
        std::vector<std::string> o(options.begin(), options.end());
        o.insert(o.end(), {"-l", "60"});
        if (!server_.start(o))
            GTEST_SKIP() << "libtirpc test server unavailable: " << server_.error();
    }
    CLIENT *client(timeval wait = {1, 0}, int sendsz = UDPMSGSIZE, int recvsz = UDPMSGSIZE)
    {
        CLIENT *cl = udp_client(server_.udp_port(), server_.prog(), wait, sendsz, recvsz);
        if (cl)
            clients_.push_back(cl);
        return cl;
    }
    svc_stats stats(CLIENT *cl)
    {
        svc_stats s{};
        EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcStats, xvoid(), nullptr, xdr_svc_stats, &s,
                            (timeval{5, 0})),
                  RPC_SUCCESS);
        return s;
    }
    void TearDown() override
    {
        for (CLIENT *cl : clients_)
            CLNT_DESTROY(cl);
        rpcport_init();
    }
    tirpcsvc::Server server_;
    std::vector<CLIENT *> clients_;
};

}  // namespace

TEST_F(ClntUdp, EchoesThroughLibtirpc)
{
    start();
    CLIENT *cl = client();
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{5, 0})),
              RPC_SUCCESS);
    std::string payload(3000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    opaque_arg in{payload.data(), static_cast<uint32_t>(payload.size())}, out;
    ASSERT_EQ(CLNT_CALL(cl, tirpcsvc::kProcEcho, xdr_opaque_arg, &in, xdr_opaque_arg, &out,
                        (timeval{5, 0})),
              RPC_SUCCESS);
    ASSERT_EQ(out.len, payload.size());
    EXPECT_EQ(std::string(out.data, out.len), payload);
    EXPECT_TRUE(CLNT_FREERES(cl, xdr_opaque_arg, &out));
    EXPECT_EQ(out.data, nullptr);
    // A version the server does not offer.
    unsigned long vers = 7;
    sockaddr_in a = loopback(server_.udp_port());
    int sock = -1;
    CLIENT *bad = __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&a), server_.prog(), vers,
                                        (timeval{1, 0}), &sock);
    ASSERT_NE(bad, nullptr);
    clients_.push_back(bad);
    EXPECT_EQ(CLNT_CALL(bad, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{5, 0})),
              RPC_PROGVERSMISMATCH);
    rpc_err err;
    CLNT_GETERR(bad, &err);
    EXPECT_EQ(err.re_vers.low, 1u);
    EXPECT_EQ(err.re_vers.high, 2u);
    EXPECT_EQ(CLNT_CALL(cl, 55, xvoid(), nullptr, xvoid(), nullptr, (timeval{5, 0})),
              RPC_PROCUNAVAIL);
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcSyserr, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{5, 0})),
              RPC_SYSTEMERROR);
}

// Small sizes become 4000, others the next multiple of 4: the largest
// request that fits is the buffer exactly (40 bytes of header, credential
// and verifier, 4 of length).
TEST_F(ClntUdp, BufferSizesAreNormalised)
{
    start();
    struct Case {
        int sendsz, recvsz;
        uint32_t fits;
    } cases[] = {{0, 50, 4000 - 44}, {4097, 4097, 4100 - 44}, {4100, 4100, 4100 - 44}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sendsz);
        CLIENT *cl = client({1, 0}, c.sendsz, c.recvsz);
        ASSERT_NE(cl, nullptr);
        std::string payload(c.fits + 1, 'x');
        opaque_arg in{payload.data(), c.fits}, out;
        EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcEcho, xdr_opaque_arg, &in, xdr_opaque_arg, &out,
                            (timeval{5, 0})),
                  RPC_SUCCESS);
        EXPECT_EQ(out.len, c.fits);
        CLNT_FREERES(cl, xdr_opaque_arg, &out);
        in.len = c.fits + 1;
        EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcEcho, xdr_opaque_arg, &in, xdr_opaque_arg, &out,
                            (timeval{5, 0})),
                  RPC_CANTENCODEARGS);
    }
}

// The server drops the first two requests: the call succeeds with the third
// datagram, two retry waits later.
TEST_F(ClntUdp, RetransmitsAtTheRetryWait)
{
    start({"-d", "2"});
    CLIENT *cl = client({0, 400000});
    ASSERT_NE(cl, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{10, 0})),
              RPC_SUCCESS);
    double took = seconds_since(t0);
    // The waits are counted, not timed, so the sends below carry the retry
    // pacing; the time only shows the waits were taken.
    EXPECT_GE(took, 0.75);
    EXPECT_LT(took, 30.0);
    svc_stats s = stats(cl);
    EXPECT_EQ(s.udp_dropped, 2u);
    EXPECT_EQ(s.udp_calls, 4u);  // three sends of the call, then STATS
}

// Retry wait 0.6 s and time-out 3 s: five sends, then status 5 after 3 s.
TEST_F(ClntUdp, TimesOutAfterTheTotalWait)
{
    start({"-d", "5"});
    CLIENT *cl = client({0, 600000});
    ASSERT_NE(cl, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{3, 0})),
              RPC_TIMEDOUT);
    double took = seconds_since(t0);
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 30.0);  // the count of sends below holds the pacing
    rpc_err err;
    CLNT_GETERR(cl, &err);
    EXPECT_EQ(err.re_status, RPC_TIMEDOUT);
    svc_stats s = stats(cl);
    EXPECT_EQ(s.udp_dropped, 5u);
    EXPECT_EQ(s.udp_calls, 6u);
}

// A zero time-out sends once and returns at once; the late reply carries the
// old transaction id and is ignored by the next call.
TEST_F(ClntUdp, ZeroTimeoutSendsOnce)
{
    start();
    // A retry wait far longer than any load delays the call: a call that
    // waited for an answer shows.
    CLIENT *cl = client({30, 0});
    ASSERT_NE(cl, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{0, 0})),
              RPC_TIMEDOUT);
    EXPECT_LT(seconds_since(t0), 15.0);
    usleep(200000);
    svc_stats s = stats(cl);
    EXPECT_EQ(s.udp_calls, 2u);
}

TEST_F(ClntUdp, TotalTimeoutOverridesTheCallsOwn)
{
    start({"-d", "-1"});
    CLIENT *cl = client({0, 250000});
    ASSERT_NE(cl, nullptr);
    timeval total{1, 0};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &total));
    timeval got{};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_TIMEOUT, &got));
    EXPECT_EQ(got.tv_sec, 1);
    auto t0 = Clock::now();
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{25, 0})),
              RPC_TIMEDOUT);
    double took = seconds_since(t0);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 12.0);  // far short of the call's own 25 s
}

TEST_F(ClntUdp, ControlRequests)
{
    start();
    CLIENT *cl = client({2, 500});
    ASSERT_NE(cl, nullptr);
    timeval tv{};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_RETRY_TIMEOUT, &tv));
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500);
    tv = {0, 300000};
    EXPECT_TRUE(CLNT_CONTROL(cl, CLSET_RETRY_TIMEOUT, &tv));
    tv = {};
    CLNT_CONTROL(cl, CLGET_RETRY_TIMEOUT, &tv);
    EXPECT_EQ(tv.tv_usec, 300000);

    sockaddr_storage ss{};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_SERVER_ADDR, &ss));
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port), server_.udp_port());
    int fd = -1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_FD, &fd));
    EXPECT_GE(fd, 0);
    EXPECT_GT(local_port(fd), 0);

    unsigned long prog = 0;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_PROG, &prog));
    EXPECT_EQ(prog, server_.prog());
    unsigned long other = server_.prog() + 1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_PROG, &other));
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{5, 0})),
              RPC_PROGUNAVAIL);
    prog = server_.prog();
    CLNT_CONTROL(cl, CLSET_PROG, &prog);

    int confirmed = -1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_AUTH_CONFIRMED, &confirmed));
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{5, 0})),
              RPC_SUCCESS);
    CLNT_CONTROL(cl, CLGET_AUTH_CONFIRMED, &confirmed);
    EXPECT_EQ(confirmed, 1);
    EXPECT_TRUE(CLNT_CONTROL(cl, CLSET_AUTH_CONFIRMED, nullptr));
    CLNT_CONTROL(cl, CLGET_AUTH_CONFIRMED, &confirmed);
    EXPECT_EQ(confirmed, 0);

    int mask = 0;
    EXPECT_FALSE(CLNT_CONTROL(cl, CLGET_AUTH_METHODS, &mask));
    EXPECT_FALSE(CLNT_CONTROL(cl, CLSET_AUTH_METHODS, &mask));
    EXPECT_FALSE(CLNT_CONTROL(cl, CLSET_NODELAY, &mask));

    // Destroy leaves the socket open once the handle no longer owns it.
    EXPECT_TRUE(CLNT_CONTROL(cl, CLSET_FD_NCLOSE, nullptr));
    CLNT_DESTROY(cl);
    clients_.clear();
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

// A socket handed in stays the caller's; one of another family is refused.
TEST_F(ClntUdp, HandedInSocket)
{
    start();
    sockaddr_in a = loopback(server_.udp_port());
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    int given = sock;
    CLIENT *cl = __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&a), server_.prog(), 1,
                                       (timeval{1, 0}), &sock);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(sock, given);
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{5, 0})),
              RPC_SUCCESS);
    CLNT_DESTROY(cl);
    EXPECT_NE(fcntl(sock, F_GETFD), -1);
    close(sock);

    int s6 = socket(AF_INET6, SOCK_DGRAM, 0);
    if (s6 < 0)
        GTEST_SKIP() << "no IPv6 sockets";
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    ASSERT_EQ(bind(s6, reinterpret_cast<sockaddr *>(&any6), sizeof any6), 0);
    int sock6 = s6;
    EXPECT_EQ(__qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&a), server_.prog(), 1,
                                    (timeval{1, 0}), &sock6),
              nullptr);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);
    EXPECT_EQ(rpc_createerr.cf_error.re_errno, EINVAL);
    EXPECT_NE(fcntl(s6, F_GETFD), -1);
    close(s6);
}

// Every client socket takes a port of the connection range 27400-27409; once
// all ten are taken creation fails with EADDRNOTAVAIL and message 61320. The
// range lies below the kernel's ephemeral ports, so no other socket of a
// parallel test can hold one of them.
TEST_F(ClntUdp, SocketsBindInTheConnectionRange)
{
    start();
    rpcport_init();
    rpcport_add_range(27400, 27409, RPCPORT_CONNECTION);
    std::vector<int> ports;
    for (int i = 0; i < 10; ++i) {
        CLIENT *cl = client();
        ASSERT_NE(cl, nullptr) << "client " << i;
        int fd = -1;
        CLNT_CONTROL(cl, CLGET_FD, &fd);
        int p = local_port(fd);
        EXPECT_GE(p, 27400);
        EXPECT_LE(p, 27409);
        ports.push_back(p);
        EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                            (timeval{5, 0})),
                  RPC_SUCCESS);
    }
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end());

    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/clntudp_stderr.XXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    int capture = mkstemp(path.data());
    ASSERT_GE(capture, 0);
    unlink(path.data());
    fflush(stderr);
    int saved = dup(2);
    dup2(capture, 2);
    CLIENT *none = udp_client(server_.udp_port(), server_.prog(), {1, 0});
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);
    EXPECT_EQ(rpc_createerr.cf_error.re_errno, EADDRNOTAVAIL);
    std::string text(4096, '\0');
    ssize_t n = pread(capture, text.data(), text.size(), 0);
    close(capture);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_NE(text.find("Cannot bind socket to connection port in configured port range on system"),
              std::string::npos)
        << text;
}

namespace {

struct whoami_res {
    int flavour = -1;
    char *machine = nullptr;
    unsigned uid = 0, gid = 0;
    char *gids = nullptr;
    uint32_t ngids = 0;
};

bool_t xdr_whoami(XDR *x, void *p)
{
    auto *w = static_cast<whoami_res *>(p);
    return __qjmo_xdr_int(x, &w->flavour) && __qjmo_xdr_string(x, &w->machine, 255) &&
           __qjmo_xdr_u_int(x, &w->uid) && __qjmo_xdr_u_int(x, &w->gid) &&
           __qjmo_xdr_array(x, &w->gids, &w->ngids, 16, sizeof(unsigned),
                            reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_int));
}

}  // namespace

// A rejected AUTH_UNIX credential steps down to AUTH_NONE before any call
// has succeeded, and not after.
TEST_F(ClntUdp, RejectedCredentialFallsBack)
{
    start({"-R", "1,2"});
    CLIENT *cl = client();
    ASSERT_NE(cl, nullptr);
    AUTH *unix_auth = __qjmo_authsys_create_default();
    ASSERT_NE(unix_auth, nullptr);
    cl->cl_auth = unix_auth;
    whoami_res w;
    ASSERT_EQ(CLNT_CALL(cl, tirpcsvc::kProcWhoami, xvoid(), nullptr, xdr_whoami, &w,
                        (timeval{5, 0})),
              RPC_SUCCESS);
    EXPECT_EQ(w.flavour, AUTH_NONE);
    CLNT_FREERES(cl, xdr_whoami, &w);
    if (cl->cl_auth)
        AUTH_DESTROY(cl->cl_auth);

    cl->cl_auth = __qjmo_authsys_create_default();
    EXPECT_TRUE(CLNT_CONTROL(cl, CLSET_AUTH_CONFIRMED, cl));
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, xvoid(), nullptr, xvoid(), nullptr,
                        (timeval{5, 0})),
              RPC_AUTHERROR);
    rpc_err err;
    CLNT_GETERR(cl, &err);
    EXPECT_EQ(err.re_why, AUTH_REJECTEDCRED);
    AUTH_DESTROY(cl->cl_auth);
    cl->cl_auth = __qjmo_authnone_create();
}

namespace {

// A socket the test answers by hand.
struct FakeServer {
    int sock = -1;
    sockaddr_in addr{};
    FakeServer()
    {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        addr = loopback(0);
        bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
    }
    ~FakeServer() { close(sock); }
    // One request (bounded wait), with the sender's address.
    std::string receive(int ms, sockaddr_in *from)
    {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        char buf[9000];
        socklen_t len = sizeof *from;
        ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(from), &len);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    void send(const std::string &d, const sockaddr_in &to)
    {
        sendto(sock, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
};

std::string word(uint32_t v)
{
    v = htonl(v);
    return std::string(reinterpret_cast<char *>(&v), 4);
}

// An accepted, successful reply without results for the request's id.
std::string success_reply(const std::string &request)
{
    return request.substr(0, 4) + word(1) + word(0) + word(0) + word(0) + word(0);
}

}  // namespace

TEST(ClntUdpWire, IgnoresShortAndForeignReplies)
{
    FakeServer fake;
    std::thread t([&] {
        sockaddr_in from{};
        std::string req = fake.receive(5000, &from);
        if (req.size() < 4)
            return;
        fake.send("ab", from);
        std::string other = req;
        other[3] = static_cast<char>(other[3] ^ 0x55);
        fake.send(success_reply(other), from);
        fake.send(success_reply(req), from);
    });
    int sock = -1;
    CLIENT *cl = __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&fake.addr), 99, 1,
                                       (timeval{2, 0}), &sock);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{5, 0})), RPC_SUCCESS);
    t.join();
    CLNT_DESTROY(cl);
}

// Each call bumps the first half of the transaction id and sends procedure,
// credential and verifier after the header.
TEST(ClntUdpWire, RequestLayout)
{
    FakeServer fake;
    std::vector<std::string> reqs;
    std::thread t([&] {
        for (int i = 0; i < 2; ++i) {
            sockaddr_in from{};
            std::string req = fake.receive(5000, &from);
            if (req.size() < 4)
                return;
            reqs.push_back(req);
            fake.send(success_reply(req), from);
        }
    });
    int sock = -1;
    timeval before{}, after{};
    gettimeofday(&before, nullptr);
    CLIENT *cl = __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&fake.addr), 390999, 3,
                                       (timeval{2, 0}), &sock);
    gettimeofday(&after, nullptr);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(CLNT_CALL(cl, 17, xvoid(), nullptr, xvoid(), nullptr, (timeval{5, 0})), RPC_SUCCESS);
    EXPECT_EQ(CLNT_CALL(cl, 18, xvoid(), nullptr, xvoid(), nullptr, (timeval{5, 0})), RPC_SUCCESS);
    t.join();
    CLNT_DESTROY(cl);
    ASSERT_EQ(reqs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string &r = reqs[i];
        ASSERT_EQ(r.size(), 40u);
        EXPECT_EQ(r.substr(4, 36), word(0) + word(2) + word(390999) + word(3) +
                                       word(static_cast<uint32_t>(17 + i)) + word(0) + word(0) +
                                       word(0) + word(0));
    }
    uint16_t h0, h1;
    memcpy(&h0, reqs[0].data(), 2);
    memcpy(&h1, reqs[1].data(), 2);
    EXPECT_EQ(static_cast<uint16_t>(h0 + 1), h1);
    EXPECT_EQ(reqs[0].substr(2, 2), reqs[1].substr(2, 2));
    // The id before the first bump is process id ^ seconds ^ microseconds of
    // the creation: with the seconds taken off, what is left is microseconds.
    std::string seed = reqs[0].substr(0, 4);
    const uint16_t unbumped = static_cast<uint16_t>(h0 - 1);
    memcpy(seed.data(), &unbumped, 2);
    uint32_t w;
    memcpy(&w, seed.data(), 4);
    w = ntohl(w) ^ static_cast<uint32_t>(getpid());
    bool micros = false;
    for (time_t sec = before.tv_sec; sec <= after.tv_sec; ++sec)
        micros = micros || (w ^ static_cast<uint32_t>(sec)) < 1000000u;
    EXPECT_TRUE(micros) << std::hex << w;
}

// Stray datagrams arriving faster than the retry wait do not stop the call
// from timing out.
TEST(ClntUdpWire, StrayDatagramsDoNotPostponeTheTimeout)
{
    FakeServer fake;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::thread t([&] {
        sockaddr_in client{};
        bool known = false;
        auto end = Clock::now() + std::chrono::seconds(8);
        while (!stop && Clock::now() < end) {
            sockaddr_in from{};
            std::string req = fake.receive(100, &from);
            if (!req.empty()) {
                ++requests;
                client = from;
                known = true;
            }
            if (known)
                fake.send("stray datagram", client);
        }
    });
    int sock = -1;
    CLIENT *cl = __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&fake.addr), 99, 1,
                                       (timeval{1, 0}), &sock);
    ASSERT_NE(cl, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{2, 0})), RPC_TIMEDOUT);
    double took = seconds_since(t0);
    stop = true;
    t.join();
    CLNT_DESTROY(cl);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 30.0);  // the count of requests holds the pacing
    EXPECT_EQ(requests.load(), 2);
}

namespace {

int refreshes = 0;
void ta_nextverf(AUTH *) {}
bool_t ta_marshal(AUTH *a, XDR *x, const char *, uint32_t, uint64_t, uint64_t)
{
    return __qjmo_xdr_opaque_auth(x, &a->ah_cred) && __qjmo_xdr_opaque_auth(x, &a->ah_verf);
}
bool_t ta_validate(AUTH *, opaque_auth *)
{
    return TRUE;
}
bool_t ta_refresh(AUTH *)
{
    ++refreshes;
    return FALSE;
}
bool_t ta_needs_refresh(AUTH *, int)
{
    return TRUE;
}
void ta_destroy(AUTH *) {}
bool_t ta_control(AUTH *, int, void *)
{
    return FALSE;
}
const auth_ops stale_ops = {ta_nextverf,      ta_marshal, ta_validate, ta_refresh,
                            ta_needs_refresh, ta_destroy, ta_control};

}  // namespace

TEST(ClntUdpWire, FailedRefreshBeforeTheCallSendsNothing)
{
    FakeServer fake;
    int sock = -1;
    CLIENT *cl = __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&fake.addr), 99, 1,
                                       (timeval{1, 0}), &sock);
    ASSERT_NE(cl, nullptr);
    AUTH stale{};
    refreshes = 0;
    stale.ah_cred = __qjmo_null_auth;
    stale.ah_verf = __qjmo_null_auth;
    stale.ah_ops = &stale_ops;
    AUTH *none = cl->cl_auth;
    cl->cl_auth = &stale;
    EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{2, 0})), RPC_AUTHERROR);
    rpc_err err;
    CLNT_GETERR(cl, &err);
    EXPECT_EQ(err.re_why, AUTH_FAILED);
    EXPECT_EQ(refreshes, 1);
    sockaddr_in from{};
    EXPECT_TRUE(fake.receive(200, &from).empty());
    cl->cl_auth = none;
    CLNT_DESTROY(cl);
}

// A server that never answers, on either transport: the call's total wait is
// spent on the test clock (its waits pass their time through it), so it ends
// when that clock passes the wait, not after half a minute of wall time.
TEST(ClntClock, UnansweredCallTimesOutOnTheTestClock)
{
    struct Row {
        const char *what;
        int type;
    } rows[] = {{"udp", SOCK_DGRAM}, {"tcp", SOCK_STREAM}};
    for (const Row &r : rows) {
        // A bound datagram socket nobody reads, or a listener nobody accepts on.
        const int sock = socket(AF_INET, r.type, 0);
        ASSERT_GE(sock, 0) << r.what;
        sockaddr_in addr = loopback(0);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << r.what;
        socklen_t len = sizeof addr;
        getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
        if (r.type == SOCK_STREAM) {
            ASSERT_EQ(listen(sock, 4), 0);
        }
        {
            testutil::SleepMovesClock clock(true);
            int csock = -1;
            CLIENT *cl = r.type == SOCK_DGRAM
                             ? __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&addr), 99, 1,
                                                     (timeval{5, 0}), &csock)
                             : __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&addr), 99, 1,
                                                     &csock, 0, 0);
            ASSERT_NE(cl, nullptr) << r.what;
            const int64_t start = qj_monotonic_us();
            EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{30, 0})),
                      RPC_TIMEDOUT)
                << r.what;
            const int64_t waited = qj_monotonic_us() - start;
            EXPECT_GE(waited, 30000000) << r.what;
            EXPECT_LE(waited, 30100000) << r.what;
            // The thread saw its server not answering: its next call waits
            // what is left of the 2 s wind-down, not its own 30 s.
            EXPECT_TRUE(rpc_server_silent()) << r.what;
            const int64_t again = qj_monotonic_us();
            EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{30, 0})),
                      RPC_TIMEDOUT)
                << r.what;
            EXPECT_LE(qj_monotonic_us() - again, 2000000) << r.what;
            rpc_note_answer();
            CLNT_DESTROY(cl);
        }
        close(sock);
    }
}

// A server that answers each request only with a datagram of another
// transaction: the retry wait goes on after each, for what is left of it on
// the test clock, so the call still ends at its total wait to the
// microsecond; a wait that measured what is left on the system clock would
// start each retry wait afresh after the stray and run past it.
TEST(ClntClock, StrayDatagramsDoNotStretchTheWaitOnTheTestClock)
{
    FakeServer fake;
    std::atomic<bool> stop{false};
    std::thread strays([&] {
        while (!stop) {
            sockaddr_in from{};
            std::string req = fake.receive(20, &from);
            if (req.size() >= 4) {
                req[3] = static_cast<char>(req[3] ^ 0x55);
                fake.send(success_reply(req), from);
            }
        }
    });
    {
        testutil::SleepMovesClock clock(true, 20);
        int sock = -1;
        CLIENT *cl = __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&fake.addr), 99, 1,
                                           (timeval{5, 0}), &sock);
        EXPECT_NE(cl, nullptr);
        if (cl) {
            const int64_t start = qj_monotonic_us();
            EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{30, 0})),
                      RPC_TIMEDOUT);
            EXPECT_EQ(qj_monotonic_us() - start, 30000000);
            CLNT_DESTROY(cl);
        }
    }
    stop = true;
    strays.join();
}

namespace {

// The record of a server not answering ends with a datagram that answers
// the thread's request, not with one of another transaction.
TEST(ClntClock, OnlyAnAnswerEndsTheRecordOfAServerNotAnswering)
{
    FakeServer fake;
    std::atomic<int> mode{0};  // 0 silent, 1 strays, 2 answers
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            sockaddr_in from{};
            std::string req = fake.receive(20, &from);
            if (req.size() < 4 || mode == 0)
                continue;
            if (mode == 1)
                req[3] = static_cast<char>(req[3] ^ 0x55);
            fake.send(success_reply(req), from);
        }
    });
    {
        testutil::SleepMovesClock clock(true, 20);
        int sock = -1;
        CLIENT *cl = __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&fake.addr), 99, 1,
                                           (timeval{1, 0}), &sock);
        ASSERT_NE(cl, nullptr);
        // Four seconds unanswered are no record, six are.
        EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{4, 0})),
                  RPC_TIMEDOUT);
        EXPECT_FALSE(rpc_server_silent());
        EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{6, 0})),
                  RPC_TIMEDOUT);
        EXPECT_TRUE(rpc_server_silent());
        mode = 1;
        EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{6, 0})),
                  RPC_TIMEDOUT);
        EXPECT_TRUE(rpc_server_silent());
        rpc_note_answer();
        mode = 0;
        EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{6, 0})),
                  RPC_TIMEDOUT);
        EXPECT_TRUE(rpc_server_silent());
        mode = 2;
        EXPECT_EQ(CLNT_CALL(cl, 0, xvoid(), nullptr, xvoid(), nullptr, (timeval{6, 0})),
                  RPC_SUCCESS);
        EXPECT_FALSE(rpc_server_silent());
        CLNT_DESTROY(cl);
    }
    stop = true;
    server.join();
}

}  // namespace
