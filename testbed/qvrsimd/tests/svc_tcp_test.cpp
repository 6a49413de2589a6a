// The service side over qvrsimd's TCP transport, called on loopback by
// Debian libtirpc's own client (tirpcclnt) and by hand-made records: null and
// echo procedures, the error replies for unknown programs, versions and
// procedures and for undecodable arguments, AUTH_UNIX callers, and calls
// that do not decode at all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svcauth.h"
#include "testutil/child_proc.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

// The number ties together the registrations in Server::run, the hand-made records and the
// tirpcclnt command lines. Versions 1 and 2 are registered under it, so versions 0 and 3 fall just
// outside the range, and kProg + 1 stands for a program with no service.
constexpr unsigned long kProg = 0x20000099;

// The procedures of testbed/tirpcsvc that tirpcclnt knows.
enum : unsigned long {
    kNull = 0,
    kEcho = 1,
    kAttr = 2,  // takes an opaque<> here: undecodable bytes give GARBAGE_ARGS
    kWhoami = 6,
    kSyserr = 8,
};

struct opaque_arg {
    uint32_t len;
    char *data;
};

// One routine serves three directions: decoding the argument, encoding the echo and, through
// svc_freeargs, releasing what decoding allocated. Lengths above 16u << 20, which is 16777216
// bytes, are refused.
bool_t xdr_opaque_arg(XDR *xdrs, void *p)
{
    auto *a = static_cast<opaque_arg *>(p);
    return __qjmo_xdr_bytes(xdrs, &a->data, &a->len, 16u << 20);
}

struct whoami {
    int32_t flavour;
    char *machine;
    uint32_t uid, gid, ngids;
    uint32_t *gids;
    uint32_t credlen;
    char *cred;
};

// The field order is the wire format and must stay the order in which tirpcclnt reads and prints
// it: flavour, machine, uid, gid, group list, credential. The limits of 16 groups and 400
// credential bytes are the ones dispatch clamps to, so a reply is not refused for its counts.
bool_t xdr_whoami(XDR *xdrs, void *p)
{
    auto *w = static_cast<whoami *>(p);
    return __qjmo_xdr_int32_t(xdrs, &w->flavour) && __qjmo_xdr_string(xdrs, &w->machine, 255) &&
           __qjmo_xdr_uint32_t(xdrs, &w->uid) && __qjmo_xdr_uint32_t(xdrs, &w->gid) &&
           __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&w->gids), &w->ngids, 16,
                            sizeof(uint32_t), reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)) &&
           __qjmo_xdr_bytes(xdrs, &w->cred, &w->credlen, 400);
}

// Runs on the service thread from svc_getreq_poll. Each case sends one reply or one error for the
// call; a second one would leave an extra record in the stream that the client did not ask for.
void dispatch(svc_req *r, SVCXPRT *x)
{
    switch (r->rq_proc) {
    case kNull:
        __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
        return;
    case kEcho:
    case kAttr: {
        opaque_arg a{0, nullptr};
        // An argument that does not decode is answered with GARBAGE_ARGS. For instance, "rawattr
        // 00000010" announces 16 bytes and brings none, which the client shows as error 11.
        if (!svc_getargs(x, xdr_opaque_arg, &a))
            __qjmo_svcerr_decode(x);
        else
            __qjmo_svc_sendreply(x, xdr_opaque_arg, &a);
        // Must follow the reply, which is encoded straight from the decoded buffer. It runs after
        // a failed decode too, since decoding may have stopped halfway through.
        svc_freeargs(x, xdr_opaque_arg, &a);
        return;
    }
    case kWhoami: {
        whoami w{};
        w.flavour = r->rq_cred.oa_flavor;
        // A caller without AUTH_UNIX brings no machine name, so the reply carries an empty string
        // instead of a null pointer; tirpcclnt prints it as "-", as in "whoami 0 - 0 0 - -".
        char none[] = "";
        w.machine = none;
        if (w.flavour == AUTH_UNIX) {
            // The decoded credential has this type only for AUTH_UNIX, hence the flavour test
            // first. The name and group pointers are borrowed from the request, so nothing is
            // freed here and the reply has to be sent before returning.
            auto *u = static_cast<authunix_parms *>(r->rq_clntcred);
            w.machine = u->aup_machname;
            w.uid = static_cast<uint32_t>(u->aup_uid);
            w.gid = static_cast<uint32_t>(u->aup_gid);
            w.ngids = std::min<uint32_t>(u->aup_len, 16);
            w.gids = u->aup_gids;
        }
        w.credlen = std::min<uint32_t>(r->rq_cred.oa_length, 400);
        w.cred = r->rq_cred.oa_base;
        __qjmo_svc_sendreply(x, xdr_whoami, &w);
        return;
    }
    case kSyserr:
        __qjmo_svcerr_systemerr(x);
        return;
    default:
        __qjmo_svcerr_noproc(x);
    }
}

// A service thread: one listening transport per family, versions 1 and 2,
// served by a poll loop until the test ends.
class Server {
public:
    // Waits up to 6000 steps of 10 ms, about a minute, for the service thread to publish its port
    // or report failure. A false result means either a failed set-up or a time-out; a true one
    // means that both versions are registered and port() can be dialled.
    bool start(int family)
    {
        thread_ = std::thread([this, family] { run(family); });
        for (int i = 0; i < 6000 && port_ == 0 && !failed_; ++i)
            usleep(10000);
        return port_ != 0;
    }
    // The join has to finish before the atomics are destroyed, because the thread reads and writes
    // them. The loop sees stop_ after at most one 50 ms poll plus the pass it is in. A Server that
    // was never started has no thread to join.
    ~Server()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    // Creating, registering and polling all stay on this thread, because the transport table that
    // get_rpc_t_varp returns belongs to the calling thread.
    void run(int family)
    {
        SVCXPRT *x = svc_tcp_create_loopback(family, 0, 0, 0);
        if (!x || !svc_register_and_auth(x, kProg, 1, dispatch, 0, 0) ||
            !svc_register_and_auth(x, kProg, 2, dispatch, 0, 0)) {
            failed_ = true;
            return;
        }
        // Stored only after both registrations, since a non-zero port is what start() takes as the
        // sign that the service is ready.
        port_ = x->xp_port;
        rpc_t_varp *b = get_rpc_t_varp();
        while (!stop_) {
            // The 50 ms limit keeps an idle service returning to the stop_ test; with an endless
            // wait the destructor's join could hang.
            int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 50);
            if (n > 0)
                svc_getreq_poll(b->svc_pollfd, n);
            // The total is built in a local and stored once, so a reader on the test's thread sees
            // no half-finished count. It is refreshed once per loop pass and can therefore lag
            // behind a connection that has just closed.
            int c = 0;
            for (int i = 0; i < b->svc_max_pollfd; ++i)
                c += svc_tcp_is_connection(b->svc_xports[i]);
            connections_ = c;
        }
        // The thread's end destroys every transport left in its table.
    }

    // Started by start() and not by the constructor, so the atomics declared below it are already
    // initialised when run() first touches them.
    std::thread thread_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> failed_{false}, stop_{false};
    std::atomic<int> connections_{0};
};

// tirpcclnt's output line (without the newline).
std::string tirpcclnt(const std::string &args)
{
    // The shell's 2>&1 puts error text into the returned line, so a client that fails to run shows
    // up in the failed comparison.
    std::string cmd = std::string(TIRPCCLNT) + " -T 5000 " + args + " 2>&1";
    return testproc::command_line(cmd);
}

// Every test gets its own service thread and port, so connections left by one test cannot disturb
// the counts or replies of another.
class SvcTcp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start(AF_INET)) << "no service thread"; }
    std::string call(unsigned long prog, unsigned long vers, const std::string &cmd,
                     const std::string &opts = "")
    {
        return tirpcclnt(opts + " 127.0.0.1 " + std::to_string(server.port()) + " tcp " +
                         std::to_string(prog) + " " + std::to_string(vers) + " " + cmd);
    }
    Server server;
};

// ---- hand-made records -----------------------------------------------------------------

void put32(std::string &s, uint32_t v)
{
    uint32_t n = htonl(v);
    s.append(reinterpret_cast<const char *>(&n), 4);
}

// The top bit marks the last fragment, so the whole body travels as a single one. A null call with
// no credential is 10 words, or 40 bytes, and gets the header 0x80000028.
std::string record(const std::string &body)
{
    std::string r;
    put32(r, 0x80000000u | static_cast<uint32_t>(body.size()));
    return r + body;
}

// Builds the call header word by word: xid, message type, RPC version, program, program version 1,
// procedure, credential flavour 0 and credential length. The credential bytes follow, padded to a
// multiple of four, then an empty verifier. No procedure arguments are added, so the body suits
// the null procedure.
std::string call_record_body(uint32_t xid, uint32_t rpcvers, uint32_t proc, uint32_t credlen = 0,
                             uint32_t type = 0)
{
    std::string b;
    for (uint32_t w : {xid, type, rpcvers, static_cast<uint32_t>(kProg), 1u, proc, 0u, credlen})
        put32(b, w);
    b.append(xdr_rndup(credlen), 'c');
    put32(b, 0);
    put32(b, 0);
    return b;
}

// Returns a connected socket that the caller must close, or -1. The 5-second receive limit turns a
// reply that never comes into a failed read instead of a hung test.
int connect_loopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// One reply record's words; empty on a time-out or a closed connection.
std::vector<uint32_t> read_reply(int fd)
{
    // TCP may hand over a record in pieces, so this reads on until n bytes are there. End of
    // stream, an error and the receive time-out all count as failure.
    auto read_all = [fd](void *p, size_t n) {
        for (size_t got = 0; got < n;) {
            ssize_t r = read(fd, static_cast<char *>(p) + got, n - got);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    };
    uint32_t hdr;
    if (!read_all(&hdr, 4))
        return {};
    hdr = ntohl(hdr);
    uint32_t len = hdr & 0x7fffffffu;
    // Accepts only a reply in one fragment of whole words, at most 4096 bytes, and checks this
    // before allocating. A successful null reply has the header 0x80000018: 24 bytes, six words.
    if (!(hdr & 0x80000000u) || len % 4 != 0 || len > 4096)
        return {};
    std::vector<uint32_t> w(len / 4);
    if (!read_all(w.data(), len))
        return {};
    for (uint32_t &v : w)
        v = ntohl(v);
    return w;
}

}  // namespace

// The client prints its clnt_stat number, so 8 to 12 are the distinct RPC failures. For a version
// mismatch the service also sends its supported range, here the registered versions 1 and 2.
TEST_F(SvcTcp, TirpcClientCallsAndErrorReplies)
{
    struct Case {
        unsigned long prog, vers;
        std::string cmd;
        std::string want;
    } cases[] = {
        {kProg, 1, "null", "ok"},
        {kProg, 2, "null", "ok"},
        {kProg, 1, "echo 616263", "echo 616263"},
        {kProg, 2, "echo 00", "echo 00"},
        {kProg, 1, "echo", "echo -"},
        {kProg, 3, "null", "error 9 low 1 high 2"},  // version above
        {kProg, 0, "null", "error 9 low 1 high 2"},  // version below
        {kProg + 1, 1, "null", "error 8"},           // program unavailable
        {kProg, 1, "proc 7", "error 10"},            // procedure unavailable
        {kProg, 1, "rawattr 00000010", "error 11"},  // opaque longer than the data
        {kProg, 1, "syserr", "error 12"},
        {kProg, 1, "whoami", "whoami 0 - 0 0 - -"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.prog, c.vers, c.cmd), c.want) << c.cmd << " vers " << c.vers;
}

// The multiplier 7 is odd, so the byte values run through all 256 before repeating, which shows up
// misplaced pieces. The 120000 hex digits form one command argument, and Linux limits a single
// argument to 131072 bytes, so there is little room to enlarge this.
TEST_F(SvcTcp, EchoOfARecordAcrossManyFragmentsAndBuffers)
{
    std::string hex;
    for (int i = 0; i < 60000; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", (i * 7) & 0xff);
        hex += b;
    }
    EXPECT_EQ(call(kProg, 1, "echo " + hex), "echo " + hex);
}

TEST_F(SvcTcp, AuthUnixCallerIsNamedByTheConnection)
{
    char local[256];
    qj_getlocalhost(local, sizeof local);
    // The client claims host claimed.example, uid 0, gid 0 and groups 5 and 0. The ids should come
    // back unchanged, while the name should be replaced by the local host's.
    std::string out = call(kProg, 1, "whoami", "-U claimed.example,0,0,5,0");
    // Loopback peers keep their ids; the machine name is the connection's.
    ASSERT_EQ(out.rfind("whoami 1 " + std::string(local) + " 0 0 5,0 ", 0), 0u) << out;
    // The raw credential is printed in hex, so the readable word could only come from the machine
    // field.
    EXPECT_EQ(out.find("claimed"), std::string::npos);
    // The credential body as sent, claimed name included.
    EXPECT_NE(out.find("636c61696d65642e6578616d706c65"), std::string::npos) << out;
}

TEST_F(SvcTcp, MalformedCallsGetDenialsAndTheConnectionServesOn)
{
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    // RPC version 3, an oversized credential, then a good null call, each in
    // its own record.
    std::string out = record(call_record_body(2, 3, 0)) +
                      record(call_record_body(3, 2, 0, MAX_AUTH_BYTES + 4)) +
                      record(call_record_body(4, 2, 0));
    ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    // A version denial carries the lowest and highest RPC versions supported, both 2. The leading
    // xid shows which of the three records each reply answers.
    EXPECT_EQ(read_reply(fd), (std::vector<uint32_t>{2, REPLY, MSG_DENIED, RPC_MISMATCH, 2, 2}));
    EXPECT_EQ(read_reply(fd),
              (std::vector<uint32_t>{3, REPLY, MSG_DENIED, AUTH_ERROR, AUTH_BADCRED}));
    EXPECT_EQ(read_reply(fd),
              (std::vector<uint32_t>{4, REPLY, MSG_ACCEPTED, AUTH_NONE, 0, SUCCESS}));
    close(fd);

    // A reply where a call belongs is no RPC peer: dropped without an answer.
    fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    // A valid call follows the stray reply in the same write; it must go unanswered too, which
    // shows that the connection is given up and not merely the one record skipped.
    out = record(call_record_body(5, 2, 0, 0, REPLY)) + record(call_record_body(6, 2, 0));
    ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    EXPECT_TRUE(read_reply(fd).empty());
    close(fd);
    EXPECT_EQ(call(kProg, 1, "null"), "ok");
}

TEST_F(SvcTcp, BrokenPeersAreDroppedAndOthersServed)
{
    // Half a record, then gone; an endless fragment header, then gone; and a
    // client that just disconnects.
    for (const std::string &bytes : {record(call_record_body(9, 2, 0)).substr(0, 10),
                                     std::string("\x7f\xff\xff\xff", 4), std::string()}) {
        // The second case's header, 0x7fffffff, lacks the last-fragment bit and promises about 2
        // GiB that never arrive.
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        if (!bytes.empty()) {
            ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        close(fd);
    }
    EXPECT_EQ(call(kProg, 1, "null"), "ok");
    // The count is published only once per service pass, so it is polled for up to a minute
    // instead of being read once.
    for (int i = 0; i < 6000 && server.connections() != 0; ++i)
        usleep(10000);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(SvcTcp, OversizedFragmentHeadersAreNotServed)
{
    // A 69-byte null call whose header announces more than a record may
    // hold: the call is not served, the connection is dropped at once.
    for (uint32_t header : {0x86400001u, 0xFFFFFFFFu}) {
        std::string wire;
        put32(wire, header);
        wire += call_record_body(12, 2, kNull);
        // Header and call take 44 bytes, so 25 zeros are added. The call must stay below 69 bytes,
        // or the unsigned subtraction would wrap.
        wire.append(69 - wire.size(), '\0');
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
        // Closed with the rest unread (a reset) and no reply; not a time-out.
        char b[4];
        ssize_t r = read(fd, b, sizeof b);
        EXPECT_TRUE(r == 0 || (r < 0 && errno == ECONNRESET)) << std::hex << header << " " << r;
        close(fd);
    }
    EXPECT_EQ(call(kProg, 1, "null"), "ok");
}

TEST(SvcTcpIpv6, NullAndVersionMismatchOverIpv6Loopback)
{
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Binding to ::1 with port 0 checks that the loopback address is really configured; creating
    // an IPv6 socket can succeed without it.
    bool v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (probe >= 0)
        close(probe);
    if (!v6)
        GTEST_SKIP() << "no IPv6 loopback here";
    Server s;
    ASSERT_TRUE(s.start(AF_INET6));
    std::string base = "::1 " + std::to_string(s.port()) + " tcp " + std::to_string(kProg);
    EXPECT_EQ(tirpcclnt(base + " 1 null"), "ok");
    EXPECT_EQ(tirpcclnt(base + " 7 null"), "error 9 low 1 high 2");
    EXPECT_EQ(tirpcclnt("-U m,1,1 " + base + " 2 whoami").rfind("whoami 1 ", 0), 0u);
}

TEST(SvcTcpCreate, ListeningTransportOnGivenSocket)
{
    // A fresh thread starts with its own empty transport table, which the later check for zero
    // poll entries depends on. An ASSERT inside the lambda leaves only the lambda.
    std::thread([] {
        SVCXPRT *x = svc_tcp_create(SVC_TCP_ANYSOCK, 0, 0);
        ASSERT_NE(x, nullptr);
        EXPECT_TRUE(svc_tcp_is_rendezvous(x));
        EXPECT_NE(x->xp_port, 0);
        EXPECT_EQ(xprt_find(x), x);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(x->xp_sock, reinterpret_cast<sockaddr *>(&a), &len), 0);
        EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);  // never the wildcard
        svc_invalidate(x);
        EXPECT_EQ(get_rpc_t_varp()->svc_max_pollfd, 0);

        // A connection transport on a connected socket answers the controls.
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        SVCXPRT *c = svc_tcp_fd_create(sv[0], 0, 0);
        ASSERT_NE(c, nullptr);
        XDR *xdrs = nullptr;
        EXPECT_TRUE(SVC_CONTROL(c, SVC_CTL_GET_XDR, &xdrs));
        EXPECT_NE(xdrs, nullptr);
        int on = 1, state = 0;
        // A pointer to a non-zero int switches the flag on and a null pointer switches it off, as
        // the two reads that follow confirm.
        EXPECT_TRUE(SVC_CONTROL(c, SVC_CTL_SET_CRYPT, &on));
        EXPECT_TRUE(SVC_CONTROL(c, SVC_CTL_GET_CRYPT, &state));
        EXPECT_EQ(state, 1);
        EXPECT_TRUE(SVC_CONTROL(c, SVC_CTL_SET_CRYPT, nullptr));
        EXPECT_TRUE(SVC_CONTROL(c, SVC_CTL_GET_CRYPT, &state));
        EXPECT_EQ(state, 0);
        EXPECT_FALSE(SVC_CONTROL(c, SVC_CTL_GET_GSSCTX, &xdrs));
        EXPECT_TRUE(SVC_CONTROL(c, SVC_CTL_HOSTLOOKUP_FAILED, &on));
        EXPECT_EQ(svc_tcp_host_unknown(c), 1);
        // With the other end closed the transport must no longer report waiting requests, so this
        // comes before the status check.
        close(sv[1]);
        EXPECT_NE(SVC_STAT(c), XPRT_MOREREQS);
        svc_invalidate(c);
    }).join();
}
