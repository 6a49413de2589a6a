// A connection read ahead in large pieces: when every call is already there
// (written before the server reads), the calls read ahead keep a serving
// pass on the connection only for a bounded stretch, so the run loop's own
// bounds and stop requests come between; all calls are served, in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace readahead_test {

constexpr unsigned long kProg = 0x2000009b;

struct bytes_arg {
    uint32_t len;
    char *data;
};

bool_t xdr_bytes_arg(XDR *xdrs, void *p)
{
    auto *a = static_cast<bytes_arg *>(p);
    return __qjmo_xdr_bytes(xdrs, &a->data, &a->len, 1u << 20);
}

// Each call's first byte in arrival order, and whether the call behind it
// was then whole in memory ('+') or not ('-').
std::string Served, Next_whole;

void dispatch(svc_req *, SVCXPRT *x)
{
    bytes_arg a{0, nullptr};
    if (svc_getargs(x, xdr_bytes_arg, &a) && a.len > 0)
        Served += a.data[0];
    svc_freeargs(x, xdr_bytes_arg, &a);
    Next_whole += svc_tcp_next_call_buffered(x) ? '+' : '-';
}

void put32(std::string &s, uint32_t v)
{
    const uint32_t n = htonl(v);
    s.append(reinterpret_cast<const char *>(&n), 4);
}

// A one-way call of `data` in one record.
std::string call(uint32_t xid, const std::string &data)
{
    std::string b;
    for (uint32_t w : {xid, 0u, 2u, static_cast<uint32_t>(kProg), 1u, 1u, 0u, 0u, 0u, 0u})
        put32(b, w);
    put32(b, static_cast<uint32_t>(data.size()));
    b += data;
    b.append((4 - data.size() % 4) % 4, '\0');
    std::string r;
    put32(r, static_cast<uint32_t>(b.size()) | 0x80000000u);
    return r + b;
}

// A connection of small calls on a socket pair, registered for dispatch.
SVCXPRT *serve_pair(int sv[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    SVCXPRT *x = svc_tcp_fd_create(sv[0], 0, 0);
    if (!x)
        return nullptr;
    auto *in4 = reinterpret_cast<sockaddr_in *>(&x->xp_raddr);
    *in4 = sockaddr_in{};
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return svc_register_and_auth(x, kProg, 1, dispatch, 0, 0) ? x : nullptr;
}

}  // namespace readahead_test

TEST(SvcTcpReadAhead, CallsAllThereAreServedInBoundedPassesAndInOrder)
{
    namespace ra = readahead_test;
    ra::Served.clear();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const int room = 4 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // A large record first (the connection then reads ahead), then many small
    // ones: 600 KB in all, in the socket before the server reads.
    std::string wire = ra::call(1, std::string(20000, 'L'));
    std::string expected = "L";
    for (uint32_t i = 0; i < 10000; ++i) {
        const char tag = static_cast<char>('a' + i % 26);
        wire += ra::call(2 + i, std::string(20, tag));
        expected += tag;
    }
    for (size_t at = 0; at < wire.size();) {
        const ssize_t n = write(sv[1], wire.data() + at, wire.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
    SVCXPRT *x = svc_tcp_fd_create(sv[0], 0, 0);
    ASSERT_NE(x, nullptr);
    // A loopback peer, as the local clients are.
    auto *in4 = reinterpret_cast<sockaddr_in *>(&x->xp_raddr);
    *in4 = sockaddr_in{};
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(svc_register_and_auth(x, ra::kProg, 1, ra::dispatch, 0, 0));

    // One poll and serving pass at a time, as a run loop's.
    size_t longest = 0;
    for (int pass = 0; pass < 100000 && ra::Served.size() < expected.size(); ++pass) {
        rpc_t_varp *b = get_rpc_t_varp();
        const int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 0);
        ASSERT_GT(n, 0) << "nothing readable with " << expected.size() - ra::Served.size()
                        << " calls left";
        const size_t before = ra::Served.size();
        svc_getreq_poll(b->svc_pollfd, n);
        longest = std::max(longest, ra::Served.size() - before);
    }
    EXPECT_TRUE(ra::Served == expected) << ra::Served.size() << " of " << expected.size();
    // 64 calls from read-ahead and what one more read of 256 KiB holds.
    EXPECT_LT(longest, 64u + 262144u / 64u + 2u);
    __qjmo_svc_unregister(ra::kProg, 1);
    svc_invalidate(x);
    close(sv[1]);
}

// Small calls sent together are taken in one read; a call is reported whole
// behind the one served only when all of its one-fragment record is there.
TEST(SvcTcpReadAhead, SmallCallsAreReadTogetherAndTheNextWholeOneIsKnown)
{
    namespace ra = readahead_test;
    ra::Served.clear();
    ra::Next_whole.clear();
    int sv[2];
    SVCXPRT *x = ra::serve_pair(sv);
    ASSERT_NE(x, nullptr);
    // a, b whole; c whole but a two-fragment record; d's record cut short.
    std::string wire = ra::call(1, "aaaa") + ra::call(2, "bbbb");
    const std::string c = ra::call(3, "cccc");
    std::string two;
    ra::put32(two, 8);  // a first fragment of 8 bytes, not the last
    two += c.substr(4, 8);
    ra::put32(two, static_cast<uint32_t>(c.size() - 12) | 0x80000000u);
    two += c.substr(12);
    wire += two;
    const std::string d = ra::call(4, "dddd");
    wire += d.substr(0, d.size() - 3);
    ASSERT_EQ(write(sv[1], wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    rpc_t_varp *b = get_rpc_t_varp();
    for (int pass = 0; pass < 20 && ra::Served.size() < 3; ++pass) {
        const int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 0);
        if (n > 0)
            svc_getreq_poll(b->svc_pollfd, n);
    }
    EXPECT_EQ(ra::Served, "abc");
    EXPECT_EQ(ra::Next_whole, "+--");
    // d's last bytes and e, which ends exactly where the bytes read end.
    const std::string rest = d.substr(d.size() - 3) + ra::call(5, "eeee");
    ASSERT_EQ(write(sv[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    for (int pass = 0; pass < 20 && ra::Served.size() < 5; ++pass) {
        const int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 100);
        if (n > 0)
            svc_getreq_poll(b->svc_pollfd, n);
    }
    EXPECT_EQ(ra::Served, "abcde");
    EXPECT_EQ(ra::Next_whole, "+--+-");
    __qjmo_svc_unregister(ra::kProg, 1);
    svc_invalidate(x);
    close(sv[1]);
}
