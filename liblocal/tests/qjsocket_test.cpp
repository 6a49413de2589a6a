// Socket wrappers over loopback: family adaptation, descriptor sets, select,
// keepalive, protocol names and this host's names.
#include "liblocal/net/qjsocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/tests/qjnet_fixture.h"
#include "liblocal/text/qjtime.h"
#include "testutil/fresh_process.h"
#include "testutil/in_child.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

sockaddr_storage addr(const char *text, uint16_t port)
{
    sockaddr_storage ss{};
    if (strchr(text, ':')) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(port);
        inet_pton(AF_INET6, text, &s6->sin6_addr);
    } else {
        auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(port);
        inet_pton(AF_INET, text, &s4->sin_addr);
    }
    return ss;
}

// The result points into the caller's storage and lives no longer than it does. The non-const
// reference keeps a temporary from being passed.
sockaddr *sa(sockaddr_storage &ss)
{
    return reinterpret_cast<sockaddr *>(&ss);
}

std::string text_of(const sockaddr_storage &ss)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr, buf, sizeof buf);
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_addr, buf,
                  sizeof buf);
    return buf;
}

// Gives the port in host order, so it can be compared with the number passed to addr() or handed
// back to it.
uint16_t port_of(const sockaddr_storage &ss)
{
    return ntohs(qj_inet_getport(reinterpret_cast<const sockaddr *>(&ss)));
}

class QjSocket : public ::testing::Test {
protected:
    NetSandbox box;

    void SetUp() override
    {
        // The local-host set-up resolves this host's name; the simulation
        // file answers for it so that no name service is asked.
        char name[256] = "";
        // The simulated answer must be filed under the name the system reports, so it is read at
        // run time. The tests that set their own host name write another entry later.
        gethostname(name, sizeof name);
        box.write_rdlr(std::string("dnslu ") + name + " sim_error\n");
    }

    // Creating the socket is not proof enough, since a host can offer the family and still have no
    // ::1 to bind. The plain system calls keep this check independent of the wrappers under test.
    static bool have_ipv6()
    {
        int s = socket(AF_INET6, SOCK_STREAM, 0);
        if (s < 0)
            return false;
        sockaddr_storage lo = addr("::1", 0);
        bool ok = bind(s, sa(lo), sizeof(sockaddr_in6)) == 0;
        close(s);
        return ok;
    }

    // Tests bind to port 0 and let the kernel choose, so this is how they learn the real port. The
    // length goes in as the size of the whole storage, which leaves room for either family.
    static sockaddr_storage bound_name(int s)
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        EXPECT_EQ(qj_getsockname(s, sa(ss), &len), 0);
        return ss;
    }
};

TEST_F(QjSocket, DescriptorSetBounds)
{
    fd_set set;
    QJ_FD_ZERO(&set);
    QJ_FD_SET(0, &set);
    QJ_FD_SET(1023, &set);
    // The copy is taken while just 0 and 1023 are set. The four calls with 1024 and -1 must then
    // leave every byte as it was, which also shows that they do not write inside the set by
    // wrapping round.
    fd_set before = set;
    QJ_FD_SET(1024, &set);
    QJ_FD_SET(-1, &set);
    QJ_FD_CLR(1024, &set);
    QJ_FD_CLR(-1, &set);
    EXPECT_EQ(memcmp(&before, &set, sizeof set), 0);
    EXPECT_EQ(QJ_FD_ISSET(0, &set), 1);
    EXPECT_EQ(QJ_FD_ISSET(1023, &set), 1);
    EXPECT_EQ(QJ_FD_ISSET(1, &set), 0);
    EXPECT_EQ(QJ_FD_ISSET(1024, &set), 0);
    EXPECT_EQ(QJ_FD_ISSET(-1, &set), 0);
    QJ_FD_CLR(1023, &set);
    EXPECT_EQ(QJ_FD_ISSET(1023, &set), 0);
    // Bit d mod 64 of word d / 64.
    uint64_t words[16];
    // With 1023 cleared, descriptor 0 is the one left, so word 0 is 1. Descriptor 1023 was bit 63
    // of word 15, the last bit of the 16 words.
    memcpy(words, &set, sizeof words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(sizeof(fd_set), sizeof words);
}

TEST_F(QjSocket, SelectLeavesTheCallersTimeout)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fd_set rd;
    QJ_FD_ZERO(&rd);
    QJ_FD_SET(p[0], &rd);
    // Linux's own select writes the time left back into the timeval, which after a time-out would
    // be 0. The unchanged 100000 shows that the wrapper shields the caller's value, so a caller
    // may reuse it in a loop.
    timeval tv{0, 100000};
    EXPECT_EQ(qj_select(p[0] + 1, &rd, nullptr, nullptr, &tv), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 100000);

    ASSERT_EQ(write(p[1], "x", 1), 1);
    // The select that timed out cleared the set, so the descriptor has to be put in again before
    // the next call.
    QJ_FD_SET(p[0], &rd);
    timeval five{5, 0};
    EXPECT_EQ(qj_select(p[0] + 1, &rd, nullptr, nullptr, &five), 1);
    EXPECT_EQ(five.tv_sec, 5);
    EXPECT_EQ(five.tv_usec, 0);

    pollfd pfd{p[0], POLLIN, 0};
    EXPECT_EQ(qj_poll(&pfd, 1, 1000), 1);
    // A null array with a count of 1 is an error and not an empty wait.
    EXPECT_EQ(qj_poll(nullptr, 1, 0), -1);
    close(p[0]);
    close(p[1]);
    // Called here with no select waiting; the call just has to return.
    qj_select_interrupt();
}

// Under a test's socket waits a poll that nothing answers ends when the test
// clock reaches its time-out, the time passed through the sleep; ready
// descriptors answer at once, and without the socket waits the sleep is not
// asked.
TEST_F(QjSocket, PollUnderTheTestsSocketWaitsEndsOnTheTestClock)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pollfd pfd{p[0], POLLIN, 0};
    {
        // The argument true turns the socket waits on. The clock object below, made without it,
        // leaves them off.
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        EXPECT_EQ(qj_poll(&pfd, 1, 20000), 0);
        // 20000 ms are 20000000 us. The exact comparison can hold because the sleep moves the
        // clock by the full time-out; with real time the difference would be a little larger.
        EXPECT_EQ(qj_monotonic_us() - start, 20000 * 1000);
        EXPECT_EQ(clock.slept(), 20000);
        ASSERT_EQ(write(p[1], "x", 1), 1);
        EXPECT_EQ(qj_poll(&pfd, 1, 20000), 1);
        // A negative time-out means waiting without limit, so this returns because the byte
        // written above is still unread. The slept total stays at 20000 after both ready polls.
        EXPECT_EQ(qj_poll(&pfd, 1, -1), 1);
        EXPECT_EQ(clock.slept(), 20000);
    }
    char c;
    // The byte must be read out, or the poll in the next block would find the pipe ready and never
    // reach its time-out.
    ASSERT_EQ(read(p[0], &c, 1), 1);
    {
        testutil::SleepMovesClock clock;
        // This poll waits its 10 ms in real time, so the test clock's sleep count stays 0.
        EXPECT_EQ(qj_poll(&pfd, 1, 10), 0);
        EXPECT_EQ(clock.slept(), 0);
    }
    close(p[0]);
    close(p[1]);
}

TEST_F(QjSocket, AddressesAreAdaptedToTheSocketFamily)
{
    if (!have_ipv6())
        GTEST_SKIP() << "no IPv6 loopback";
    int s6 = qj_socket(AF_INET6, SOCK_STREAM, 0), s4 = qj_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s6, 0);
    ASSERT_GE(s4, 0);
    // The lengths are those of the system structures: 28 for sockaddr_in6 and 16 for sockaddr_in.
    // An IPv4 socket can take ::1, :: and mapped addresses since each has an IPv4 counterpart.
    // 2001:db8::1 has none, which is reported as length 0.
    struct {
        int *socket;
        const char *in;
        const char *out;  // nullptr: no usable form
        socklen_t len;
    } cases[] = {
        {&s6, "127.0.0.1", "::ffff:127.0.0.1", 28},
        {&s6, "10.1.2.3", "::ffff:10.1.2.3", 28},
        {&s4, "::1", "127.0.0.1", 16},
        {&s4, "::", "0.0.0.0", 16},
        {&s4, "::ffff:10.1.2.3", "10.1.2.3", 16},
        {&s4, "2001:db8::1", nullptr, 0},
        {&s4, "127.0.0.1", "127.0.0.1", 16},
        {&s6, "::1", "::1", 28},
    };
    for (const auto &c : cases) {
        sockaddr_storage in = addr(c.in, 4242), out;
        // 99 is none of the expected lengths, so a call that left the length alone would fail the
        // comparison, also in the case that expects 0.
        socklen_t len = 99;
        qj_sockaddr_for_socket(*c.socket, sa(in), sa(out), &len);
        EXPECT_EQ(len, c.len) << c.in;
        // Without a usable form the output address is not looked at; it was never initialised
        // here.
        if (c.out) {
            EXPECT_EQ(text_of(out), c.out);
            EXPECT_EQ(port_of(out), 4242);
        }
    }

    // The system takes the adapted forms.
    sockaddr_storage v4 = addr("127.0.0.1", 0);
    // The socket is IPv6 and the address IPv4, so the bind works through the mapped form. Linux
    // accepts that form just on a socket that is not limited to IPv6.
    ASSERT_EQ(qj_bind(s6, sa(v4), 16), 0);
    sockaddr_storage got = bound_name(s6);
    EXPECT_EQ(got.ss_family, AF_INET6);
    EXPECT_EQ(text_of(got), "::ffff:127.0.0.1");
    sockaddr_storage v6 = addr("::1", 0);
    ASSERT_EQ(qj_bind(s4, sa(v6), 28), 0);
    got = bound_name(s4);
    EXPECT_EQ(got.ss_family, AF_INET);
    EXPECT_EQ(text_of(got), "127.0.0.1");
    EXPECT_EQ(qj_getsockfamily(s4), AF_INET);
    EXPECT_EQ(qj_getsockfamily(s6), AF_INET6);

    int s = qj_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage global = addr("2001:db8::1", 0);
    // No IPv4 form exists for this address, so the bind must fail and leave an error behind, not
    // bind to some other address.
    EXPECT_EQ(qj_bind(s, sa(global), 28), -1);
    EXPECT_NE(qj_error_get_last(), 0);
    qj_closesocket(s);
    qj_closesocket(s4);
    qj_closesocket(s6);
}

TEST_F(QjSocket, StreamOverLoopback)
{
    int server = qj_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_storage lo = addr("127.0.0.1", 0);
    ASSERT_EQ(qj_bind(server, sa(lo), 16), 0);
    ASSERT_EQ(qj_listen(server, 4), 0);
    // The server was bound to port 0, so the client's destination has to be built from the port
    // read back here.
    sockaddr_storage where = bound_name(server);

    int client = qj_socket(AF_INET, SOCK_STREAM, 0);
    // Given as ::1, the destination is adapted to the IPv4 socket.
    sockaddr_storage dest = addr("::1", port_of(where));
    // The connect can finish before anyone accepts, because the kernel completes the handshake for
    // a listening socket. That lets one thread play both ends.
    ASSERT_EQ(qj_connect(client, sa(dest), 28), 0);

    sockaddr_storage peer;
    // The storage is filled with junk, so the text below can be right only if the accept wrote
    // both the family and the address.
    memset(&peer, 0xAB, sizeof peer);
    socklen_t plen = sizeof peer;
    int conn = qj_accept(server, sa(peer), &plen);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(text_of(peer), "127.0.0.1");
    sockaddr_storage pn{};
    socklen_t pnl = sizeof pn;
    ASSERT_EQ(qj_getpeername(client, sa(pn), &pnl), 0);
    EXPECT_EQ(port_of(pn), port_of(where));

    EXPECT_EQ(qj_send(client, "hello", 5, 0), 5);
    // The zeroed buffer supplies the terminator that EXPECT_STREQ needs, as five bytes arrive
    // without one.
    char buf[16] = {};
    EXPECT_EQ(qj_recv(conn, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");

    char a[] = "ab", b[] = "cde";
    iovec out[2] = {{a, 2}, {b, 3}};
    // Two pieces of 2 and 3 bytes go out as one run of 5, and the receiving side splits them at
    // the same place. The arrays x and y have no terminator, hence the memcmp calls.
    EXPECT_EQ(qj_sendv(client, out, 2), 5);
    char x[2], y[3];
    iovec in[2] = {{x, 2}, {y, 3}};
    EXPECT_EQ(qj_recvv(conn, in, 2), 5);
    EXPECT_EQ(memcmp(x, "ab", 2), 0);
    EXPECT_EQ(memcmp(y, "cde", 3), 0);

    int one = 1, value = 0;
    socklen_t vlen = sizeof value;
    EXPECT_EQ(qj_setsockopt(client, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one), 0);
    EXPECT_EQ(qj_getsockopt(client, SOL_SOCKET, SO_KEEPALIVE, &value, &vlen), 0);
    EXPECT_EQ(value, 1);
    // The result is 1 when the idle time, interval and probe count could be set. The interval is
    // then read back as 10, which shows that the arguments did not change places.
    EXPECT_EQ(qj_setsock_keepalive(client, 60, 10, 5), 1);
    // getsockopt uses the length for input and output, so it is set again before each reuse.
    vlen = sizeof value;
    EXPECT_EQ(qj_getsockopt(client, IPPROTO_TCP, TCP_KEEPINTVL, &value, &vlen), 0);
    EXPECT_EQ(value, 10);

    int pending = -1;
    // Both five-byte messages have been read by now, so the count must be written as 0 over the
    // starting -1.
    EXPECT_EQ(qj_ioctlsocket(conn, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(qj_shutdown(client, SHUT_WR), 0);
    // Closing the client's sending side shows up at the other end as a read of 0 bytes, the end of
    // the stream. This has to come after the last send.
    EXPECT_EQ(qj_recv(conn, buf, sizeof buf, 0), 0);
    EXPECT_EQ(qj_closesocket(conn), 0);
    EXPECT_EQ(qj_closesocket(client), 0);
    EXPECT_EQ(qj_closesocket(server), 0);
}

TEST_F(QjSocket, DatagramToAnAdaptedDestination)
{
    if (!have_ipv6())
        GTEST_SKIP() << "no IPv6 loopback";
    // Bound to the IPv6 wildcard, the receiver also gets IPv4 datagrams, which lets an IPv4 sender
    // reach it over loopback.
    int receiver = qj_socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_storage any6 = addr("::", 0);
    ASSERT_EQ(qj_bind(receiver, sa(any6), 28), 0);
    uint16_t port = port_of(bound_name(receiver));

    int sender = qj_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage to = addr("::ffff:127.0.0.1", port);
    EXPECT_EQ(qj_sendto(sender, "dgram", 5, 0, sa(to), 0), 5);  // the length is not used
    char buf[16] = {};
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    EXPECT_EQ(qj_recvfrom(receiver, buf, sizeof buf, 0, sa(from), &flen), 5);
    EXPECT_STREQ(buf, "dgram");
    EXPECT_EQ(text_of(from), "::ffff:127.0.0.1");

    // A UDP socket has no TCP keepalive options: all three are tried and fail.
    box.trace();
    Debug = 1;
    // The result is 0, in contrast to the 1 that the TCP socket gives. One message for each option
    // shows that the first failure does not end the call.
    EXPECT_EQ(qj_setsock_keepalive(sender, 60, 10, 5), 0);
    EXPECT_EQ(box.count("Unable to set the socket keepalive idle time to 60 seconds: "), 1);
    EXPECT_EQ(box.count("Unable to set the socket keepalive interval time to 10 seconds: "), 1);
    EXPECT_EQ(box.count("Unable to set the socket keepalive probe count to 5: "), 1);
    qj_closesocket(sender);
    qj_closesocket(receiver);
}

TEST_F(QjSocket, FailuresAreRecorded)
{
    // Cleared first, so the EBADF checked below can come only from this close. The wrappers are
    // expected to leave errno set and also to record the converted code as the library's last
    // error.
    errno = 0;
    EXPECT_EQ(qj_closesocket(-1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(qj_error_get_last(), qj_error_from_errno(EBADF));

    socklen_t len = 16;
    // The missing address is refused with EINVAL, whatever descriptor 0 happens to be.
    EXPECT_EQ(qj_getsockname(0, nullptr, &len), -1);
    EXPECT_EQ(errno, EINVAL);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A pipe end is a valid descriptor but no socket. Family 0 is the failure result, and the
    // reason is found in the last error.
    EXPECT_EQ(qj_getsockfamily(p[0]), 0);
    EXPECT_EQ(qj_error_get_last(), qj_error_from_errno(ENOTSOCK));
    EXPECT_EQ(qj_listen(p[0], 1), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    close(p[0]);
    close(p[1]);

    EXPECT_EQ(qj_socket(AF_INET, 12345, 0), -1);
    EXPECT_NE(qj_error_get_last(), 0);

    int pair[2];
    ASSERT_EQ(qj_socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The family query is not limited to internet sockets.
    EXPECT_EQ(qj_getsockfamily(pair[0]), AF_UNIX);
    qj_closesocket(pair[0]);
    qj_closesocket(pair[1]);
}

TEST_F(QjSocket, UnspecifiedFamilySocket)
{
    int family = -1;
    int s = qj_socket_unspec(&family, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // Which family comes back depends on the host, so the test asks that the reported family match
    // the socket's real one.
    EXPECT_TRUE(family == AF_INET6 || family == AF_INET);
    EXPECT_EQ(qj_getsockfamily(s), family);
    qj_closesocket(s);
    // The socket type is invalid for both families, so falling back to IPv4 cannot help. The
    // family is then set to 0, so the value from the earlier call does not linger.
    s = qj_socket_unspec(&family, 12345, 0);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(family, 0);
}

// A host without IPv6 sockets (the kernel refuses the family, through a
// seccomp filter in a child) gets an IPv4 socket and is told so.
TEST_F(QjSocket, UnspecifiedFamilyFallsBackToIpv4)
{
    // A seccomp filter cannot be taken off again, so it is installed in a child and the result
    // comes back as text.
    const std::string got = in_child([] {
        qj_closesocket(qj_socket_unspec(nullptr, SOCK_STREAM, 0));  // set-up done before the filter
        // Jump counts are relative to the next instruction. Another architecture skips 4 and
        // another system call skips 2, both landing on the allow. A socket call whose family is
        // AF_INET6 skips 1, past the allow, and fails with EAFNOSUPPORT. Adding an instruction
        // means recounting these jumps.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 2),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // An unprivileged process may install a filter only after setting no-new-privileges, so
        // the order of these two calls matters.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
            return std::string("no filter");
        int family = -1;
        const int s = qj_socket_unspec(&family, SOCK_STREAM, 0);
        // Three values: whether a socket was made, the family reported, and the family the socket
        // really has. With AF_INET being 2 on Linux, the expected text is "1 2 2".
        const std::string r = std::to_string(s >= 0) + " " + std::to_string(family) + " " +
                              std::to_string(s >= 0 ? qj_getsockfamily(s) : -1);
        qj_closesocket(s);
        return r;
    });
    if (got == "no filter")
        GTEST_SKIP() << "cannot install a seccomp filter here";
    EXPECT_EQ(got, "1 " + std::to_string(AF_INET) + " " + std::to_string(AF_INET));
}

TEST_F(QjSocket, ProtocolNames)
{
    // The last three rows take the fallback: 7 lies among the named numbers, while -1 and 256 lie
    // just outside them on either side.
    struct {
        int number;
        const char *text;
    } cases[] = {{0, "IP"},        {1, "ICMP"},     {2, "IGMP"},   {6, "TCP"},    {8, "EGP"},
                 {12, "PUP"},      {17, "UDP"},     {22, "IDP"},   {41, "IPV6"},  {43, "ROUTING"},
                 {44, "FRAGMENT"}, {46, "RSVP"},    {50, "ESP"},   {51, "AH"},    {58, "ICMPV6"},
                 {59, "NONE"},     {60, "DSTOPTS"}, {98, "ENCAP"}, {103, "PIM"},  {132, "SCTP"},
                 {255, "RAW"},     {7, "OTHER"},    {-1, "OTHER"}, {256, "OTHER"}};
    for (const auto &c : cases)
        EXPECT_STREQ(qj_ipproto_description(c.number), c.text) << c.number;
    protoent *p = qj_getprotobyname("tcp");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->p_proto, 6);
    EXPECT_EQ(qj_getprotobyname("no-such-protocol"), nullptr);
}

TEST_F(QjSocket, HostNames)
{
    char sys[256] = "", mine[256] = "";
    ASSERT_EQ(gethostname(sys, sizeof sys), 0);
    ASSERT_EQ(qj_gethostname(mine, sizeof mine), 0);
    EXPECT_STREQ(mine, sys);

    char local[256] = "";
    // The function returns the buffer it was given, so it can be used inside an expression, as the
    // child bodies below do.
    EXPECT_EQ(qj_getlocalhost(local, sizeof local), local);
    ASSERT_NE(local[0], '\0');
    for (const char *c = local; *c; ++c)
        EXPECT_FALSE(*c >= 'A' && *c <= 'Z') << local;
    char small[4];
    // A short buffer gets a cut name and not an error: three characters and the terminator. The
    // smaller of 3 and the full length covers host names shorter than that.
    qj_getlocalhost(small, sizeof small);
    EXPECT_EQ(strncmp(small, local, 3), 0);
    EXPECT_EQ(strlen(small), std::min<size_t>(3, strlen(local)));

    char domain[256];
    char want[256] = "";
    ASSERT_EQ(getdomainname(want, sizeof want), 0);
    // The wrapper is expected to give the system's domain name in lower case, so the expected text
    // is folded the same way.
    for (char *c = want; *c; ++c)
        *c = static_cast<char>(tolower(*c));
    ASSERT_EQ(qj_getdomainname(domain, sizeof domain), 0);
    EXPECT_STREQ(domain, want);
    // This size has no room for the terminator, so the call fails. Unlike the host name above, the
    // domain name is not cut.
    EXPECT_EQ(qj_getdomainname(domain, strlen(want)), -1);
    EXPECT_EQ(errno, ERANGE);
}

// In a child with its own host name: the unresolvable name is reported and
// the set-up goes on with the system's name.
struct child_result {
    // The child's exit code, 128 plus the signal number if a signal ended it, or -1 if no pipe
    // could be made.
    int status;
    std::string err;
};

// Runs the body in a forked child under the given host name and collects what it writes to
// standard error. Exit code 77 is kept for a host name that could not be set, so a body must not
// return it.
child_result run_with_hostname(const char *name, int (*body)())
{
    int p[2];
    if (pipe(p) != 0)
        return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        close(p[0]);
        // The new UTS namespace keeps the changed name inside the child; without it the whole
        // machine would be renamed. Both calls need privileges, so failure leads to a skip.
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(name, strlen(name)) != 0)
            _exit(77);
        // _exit leaves without running the exit handlers copied from the parent test process.
        _exit(body());
    }
    // The parent's copy of the write end must be closed before reading, or the read would never
    // see the end of the data. Reading comes before waitpid so that a child with much output
    // cannot block on a full pipe.
    close(p[1]);
    std::string err = testutil::read_fd(p[0]);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

// Each return value tells which check failed. The local host name is lower case while
// qj_gethostname keeps the system's spelling, and the DNS domain is what follows the first dot.
int dotted_name_body()
{
    char local[256], domain[64], sys[256];
    if (strcmp(qj_getlocalhost(local, sizeof local), "build-7.example.test") != 0)
        return 1;
    if (qj_gethostname(sys, sizeof sys) != 0 || strcmp(sys, "Build-7.Example.TEST") != 0)
        return 2;
    if (qj_getdnsdomain(domain, sizeof domain) != 0 || strcmp(domain, "example.test") != 0)
        return 3;
    // "example.test" has 12 characters, so 13 bytes are just enough and the 12 tried next must
    // fail with ERANGE.
    if (qj_getdnsdomain(domain, strlen("example.test") + 1) != 0)
        return 4;
    errno = 0;
    if (qj_getdnsdomain(domain, strlen("example.test")) != -1 || errno != ERANGE)
        return 5;
    return 0;
}

int plain_name_body()
{
    // The junk shows that success writes an empty string over the buffer. A name without a dot is
    // not an error.
    char domain[16] = "junk";
    if (qj_getdnsdomain(domain, sizeof domain) != 0 || domain[0] != '\0')
        return 1;
    char local[256];
    return strcmp(qj_getlocalhost(local, sizeof local), "solo") == 0 ? 0 : 2;
}

TEST_F(QjSocket, UnresolvableOwnNameFallsBackToTheSystemName)
{
    if (!testutil::in_fresh_process())  // this host's names are set up once per process
        return;
    // The entry must be written before the fork, and it uses the lower-case name, the same form
    // the message below shows.
    box.write_rdlr("dnslu build-7.example.test sim_error\n");
    child_result r = run_with_hostname("Build-7.Example.TEST", dotted_name_body);
    if (r.status == 77)
        GTEST_SKIP() << "cannot set a host name here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("nettest: Failed to resolve hostname build-7.example.test to an internet "
                         "address. Please verify a mapping for build-7.example.test exists in the "
                         "/etc/hosts file or DNS.\n"),
              std::string::npos)
        << r.err;
}

TEST_F(QjSocket, UndottedNameHasNoDomain)
{
    if (!testutil::in_fresh_process())  // this host's names are set up once per process
        return;
    box.write_rdlr("dnslu solo sim_error\n");
    child_result r = run_with_hostname("solo", plain_name_body);
    if (r.status == 77)
        GTEST_SKIP() << "cannot set a host name here";
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
