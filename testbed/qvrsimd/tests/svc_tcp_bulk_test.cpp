// Requests larger than the transport gathers before decoding (read by the
// record stream itself): the connection must go on serving the calls that
// follow, whether they come after the reply or right behind the large one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

constexpr unsigned long kProg = 0x20000099;
constexpr unsigned long kNull = 0, kEcho = 1;

struct opaque_arg {
    uint32_t len;
    char *data;
};

bool_t xdr_opaque_arg(XDR *xdrs, void *p)
{
    auto *a = static_cast<opaque_arg *>(p);
    return __qjmo_xdr_bytes(xdrs, &a->data, &a->len, 16u << 20);
}

void dispatch(svc_req *r, SVCXPRT *x)
{
    if (r->rq_proc == kNull) {
        __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
        return;
    }
    if (r->rq_proc != kEcho) {
        __qjmo_svcerr_noproc(x);
        return;
    }
    opaque_arg a{0, nullptr};
    if (!svc_getargs(x, xdr_opaque_arg, &a))
        __qjmo_svcerr_decode(x);
    else
        __qjmo_svc_sendreply(x, xdr_opaque_arg, &a);
    svc_freeargs(x, xdr_opaque_arg, &a);
}

// One service thread polling its table until the test ends.
class Server {
public:
    bool start()
    {
        thread_ = std::thread([this] { run(); });
        for (int i = 0; i < 6000 && port_ == 0 && !failed_; ++i)
            usleep(10000);
        return port_ != 0;
    }
    ~Server()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    void run()
    {
        SVCXPRT *x = svc_tcp_create_loopback(AF_INET, 0, 0, 0);
        if (!x || !svc_register_and_auth(x, kProg, 1, dispatch, 0, 0)) {
            failed_ = true;
            return;
        }
        port_ = x->xp_port;
        rpc_t_varp *b = get_rpc_t_varp();
        while (!stop_) {
            int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 50);
            if (n > 0)
                svc_getreq_poll(b->svc_pollfd, n);
        }
    }

    std::thread thread_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> failed_{false}, stop_{false};
};

class SvcTcpBulk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    Server server;
};

// Bytes no two positions of a request share in a short period.
std::string payload(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return s;
}

void put32(std::string &s, uint32_t v)
{
    uint32_t n = htonl(v);
    s.append(reinterpret_cast<const char *>(&n), 4);
}

// An echo call record, its body cut into fragments of at most `frag` bytes.
std::string echo_record(uint32_t xid, const std::string &data, size_t frag)
{
    std::string b;
    for (uint32_t w : {xid, 0u, 2u, static_cast<uint32_t>(kProg), 1u, static_cast<uint32_t>(kEcho),
                       0u, 0u, 0u, 0u, static_cast<uint32_t>(data.size())})
        put32(b, w);
    b += data;
    b.append((4 - data.size() % 4) % 4, '\0');
    std::string r;
    for (size_t at = 0; at < b.size(); at += frag) {
        const size_t n = std::min(frag, b.size() - at);
        put32(r, static_cast<uint32_t>(n) | (at + n == b.size() ? 0x80000000u : 0));
        r.append(b, at, n);
    }
    return r;
}

bool read_all(int fd, void *p, size_t n)
{
    for (size_t got = 0; got < n;) {
        ssize_t r = read(fd, static_cast<char *>(p) + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The xid and echoed bytes of one reply record; xid 0 on a time-out.
std::pair<uint32_t, std::string> read_echo_reply(int fd)
{
    std::string body;
    for (bool last = false; !last;) {
        uint32_t h;
        if (!read_all(fd, &h, 4))
            return {0, ""};
        h = ntohl(h);
        last = (h & 0x80000000u) != 0;
        std::string part(h & 0x7fffffffu, '\0');
        if (!read_all(fd, part.data(), part.size()))
            return {0, ""};
        body += part;
    }
    if (body.size() < 28)
        return {0, ""};
    auto word = [&](size_t i) {
        uint32_t v;
        std::memcpy(&v, body.data() + 4 * i, 4);
        return ntohl(v);
    };
    // xid, REPLY, MSG_ACCEPTED, verifier (2 words), SUCCESS, length.
    if (word(1) != 1 || word(2) != 0 || word(5) != 0 || word(6) > body.size() - 28)
        return {word(0), "not an echo"};
    return {word(0), body.substr(28, word(6))};
}

}  // namespace

TEST_F(SvcTcpBulk, OurClientIsServedAfterALargeRequest)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), kProg, 1, &sock, 0, 0);
    ASSERT_NE(nullptr, cl);
    const timeval tv{10, 0};
    for (size_t n : {size_t{6} << 20, size_t{3}, size_t{2} << 20, size_t{70000}}) {
        const std::string in = payload(n);
        opaque_arg arg{static_cast<uint32_t>(n), const_cast<char *>(in.data())};
        opaque_arg res{0, nullptr};
        ASSERT_EQ(RPC_SUCCESS, CLNT_CALL(cl, kEcho, xdr_opaque_arg, &arg, xdr_opaque_arg, &res, tv))
            << n;
        EXPECT_TRUE(res.data && std::string(res.data, res.len) == in) << n;
        CLNT_FREERES(cl, xdr_opaque_arg, &res);
        EXPECT_EQ(RPC_SUCCESS,
                  CLNT_CALL(cl, kNull, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, tv))
            << "after " << n;
    }
    clnt_destroy_with_auth(&cl);
}

// The calls that follow a large one are sent before its reply is read, so
// the stream reads them ahead with the large record's last bytes.
TEST_F(SvcTcpBulk, CallsRightBehindALargeRequestAreServedInOrder)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // 79 fragments of 40000 bytes and a last one of 8 (44 bytes of call
    // header before the data): the stream reads that last fragment with a
    // buffer refill that takes in the calls behind it too.
    const std::string big = payload(79 * 40000 - 44 + 8);
    const std::vector<std::pair<uint32_t, std::string>> calls = {{1, big},
                                                                 {2, "ab"},
                                                                 {3, payload(5000)},
                                                                 {4, ""}};
    std::string wire;
    for (const auto &[xid, data] : calls)
        wire += echo_record(xid, data, xid == 1 ? 40000 : 1000);
    std::thread sender([&] {
        for (size_t at = 0; at < wire.size();) {
            ssize_t n = send(fd, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += static_cast<size_t>(n);
        }
    });
    for (const auto &[xid, data] : calls) {
        auto [got, echoed] = read_echo_reply(fd);
        EXPECT_EQ(xid, got);
        EXPECT_TRUE(echoed == data) << "xid " << xid << " " << echoed.size();
    }
    sender.join();
    close(fd);
}
