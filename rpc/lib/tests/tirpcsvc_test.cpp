// The libtirpc test server, exercised with libtirpc's own client, and our
// attribute-list wire form through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testutil/tirpcsvc_launch.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// Swaps the last path component of TIRPCPEER for the given name: "/x/peer" and "tirpcclnt" give
// "/x/tirpcclnt". Without a slash, rfind gives npos, npos + 1 wraps to 0 and the bare name is left
// for the PATH search in run().
std::string beside_peer(const char *name)
{
    std::string peer = TIRPCPEER;
    return peer.substr(0, peer.rfind('/') + 1) + name;
}

// Runs a program; its standard output and exit status.
std::pair<int, std::string> run(const std::vector<std::string> &args)
{
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, while the copy that adddup2 puts on
    // descriptor 1 stays open across the exec.
    if (pipe2(out, O_CLOEXEC) != 0)
        return {-1, ""};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // argv points into these copies, so they must neither change nor go away before the spawn.
    std::vector<std::string> a = args;
    std::vector<char *> argv;
    for (auto &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go before the reading starts, or read would never see the end
    // of the output.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // Reads to the end before waitpid, because a child with more output than the pipe holds would
    // block in its write and never exit. The large echo below prints 120000 digits.
    while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    if (rc != 0 || waitpid(pid, &st, 0) < 0)
        return {-1, text};
    // Death by a signal gives -1, the same as a program that could not be started.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

// Debian's rpcinfo, wherever PATH stands.
std::string rpcinfo()
{
    return access("/usr/sbin/rpcinfo", X_OK) == 0 ? "/usr/sbin/rpcinfo" : "rpcinfo";
}

// A server together with the means to call it. Each call runs the client program once, so calls
// share no connection or client state, only what the server keeps, such as its counters.
struct Svc : tirpcsvc::Server {
    // libtirpc's client against this server: its output line.
    std::string call(const std::string &proto, unsigned vers, const std::string &cmd,
                     const std::string &arg = "", std::vector<std::string> opts = {},
                     const std::string &addr = "127.0.0.1")
    {
        std::vector<std::string> a{beside_peer("tirpcclnt"), "-T", "5000", "-Y", "200"};
        a.insert(a.end(), opts.begin(), opts.end());
        // The argument order is fixed: options first, then address, port, protocol, program,
        // version and command. Anything but "udp" goes to the TCP port.
        a.insert(a.end(), {addr, std::to_string(proto == "udp" ? udp_port() : tcp_port()), proto,
                           std::to_string(prog()), std::to_string(vers), cmd});
        // An empty argument is left out, not passed as an empty string.
        if (!arg.empty())
            a.push_back(arg);
        // The exit status is dropped, so tests judge a call by its printed text, errors included.
        return run(a).second;
    }
};

// The result is cut to the stream position, so only encoded bytes are returned and not the rest of
// the buffer. A failed encoding fails the test but still returns what was written up to then.
std::string encode_attrlist(attr *list)
{
    std::vector<char> buf(65536);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_attrlist(&x, list));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// Writes a list the way the client prints it: names and values in hex, a colon before the first
// value, commas between values, semicolons between attributes. Name "a" with values "b" and ""
// gives "61:62,", with one empty value "61:", and with no value just "61".
std::string peer_text(const attr *a)
{
    std::string s;
    for (; a; a = a->next) {
        s += hex(std::string(a->name));
        for (const val *v = a->values; v; v = v->next)
            s += (v == a->values ? ":" : ",") + hex(std::string(v->text));
        if (a->next)
            s += ";";
    }
    return s;
}

// Whether rpcbind lists the program's version on the protocol (and port,
// unless -1).
bool registered(unsigned prog, unsigned vers, const std::string &proto, int port)
{
    std::string listing = run({rpcinfo(), "-p", "127.0.0.1"}).second;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        // A last line without a newline is taken whole, since substr accepts npos as its length.
        std::string line = listing.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end == std::string::npos ? listing.size() : end + 1;
        unsigned p = 0, v = 0;
        char pr[16] = "";
        int po = 0;
        // All four fields must convert, which passes over the heading line. The width 15 leaves
        // room for the terminator in pr.
        if (std::sscanf(line.c_str(), "%u %u %15s %d", &p, &v, pr, &po) == 4 && p == prog &&
            v == vers && proto == pr && (port < 0 || po == port))
            return true;
    }
    return false;
}

bool rpcbind_reachable()
{
    return run({rpcinfo(), "-p", "127.0.0.1"}).first == 0;
}

}  // namespace

TEST(TirpcSvc, ProceduresOverTcpAndUdp)
{
    Svc s;
    ASSERT_TRUE(s.start()) << s.error();
    EXPECT_EQ(tirpcsvc::kProg, s.prog());
    for (const char *proto : {"tcp", "udp"}) {
        SCOPED_TRACE(proto);
        for (unsigned vers : {1u, 2u})
            EXPECT_EQ("ok\n", s.call(proto, vers, "null"));
        // Outside 1..2: libtirpc's version mismatch with the range.
        EXPECT_EQ("error 9 low 1 high 2\n", s.call(proto, 3, "null"));
        EXPECT_EQ("error 10\n", s.call(proto, 1, "proc", "42"));  // PROC_UNAVAIL
        EXPECT_EQ("error 12\n", s.call(proto, 1, "syserr"));
        EXPECT_EQ("echo 00ff10\n", s.call(proto, 2, "echo", "00ff10"));
        EXPECT_EQ("slept 20\n", s.call(proto, 1, "sleep", "20"));
        EXPECT_EQ("whoami 0 - 0 0 - -\n", s.call(proto, 1, "whoami"));
        // AUTH_UNIX: the fields, then the raw body (stamp first, then "hostz").
        std::string who = s.call(proto, 1, "whoami", "", {"-U", "hostz,12,34,5,6"});
        // Only the start is compared, because the raw body that follows holds a stamp that differs
        // between calls.
        EXPECT_EQ(0u, who.find("whoami 1 hostz 12 34 5,6 ")) << who;
        // A string in XDR is its length in four bytes and then its text, here 5 and "hostz".
        EXPECT_NE(std::string::npos, who.find("00000005" + hex(std::string("hostz")))) << who;
    }
    std::string big(120000, 'a');  // 60000 bytes of 0xaa
    EXPECT_EQ("echo " + big + "\n", s.call("tcp", 1, "echo", big));
    EXPECT_EQ("ok\n", s.call("tcp", 1, "quit"));
    // The server has to end by itself after "quit"; stop() afterwards only confirms a result of 0.
    EXPECT_TRUE(s.wait_exit(5000));
    EXPECT_EQ(0, s.stop());
}

TEST(TirpcSvc, SinkCountsAndUdpDropsForRetransmission)
{
    Svc s;
    ASSERT_TRUE(s.start({"-d", "2"})) << s.error();
    // The first two UDP requests go unanswered; libtirpc retransmits every
    // 200 ms and the third is answered.
    EXPECT_EQ("echo 616263\n", s.call("udp", 1, "echo", "616263"));
    EXPECT_EQ("sent\n", s.call("tcp", 1, "sink", "1000"));
    EXPECT_EQ("sent\n", s.call("tcp", 1, "sink", "24"));
    // The one-way records are counted once the server has read them.
    unsigned tcp = 0, udp = 0, dropped = 0, records = 0;
    unsigned long long bytes = 0;
    // "sent" is printed without a reply from the server, so the counters may lag behind. The loop
    // asks again for about 60 seconds at most (2999 pauses of 20 ms).
    for (int i = 0; i < 3000 && records < 2; ++i) {
        if (i > 0)
            usleep(20000);
        std::string stats = s.call("tcp", 1, "stats");
        ASSERT_EQ(5, std::sscanf(stats.c_str(), "stats %u %u %u %u %llu", &tcp, &udp, &dropped,
                                 &records, &bytes))
            << stats;
    }
    // Two dropped requests and the answered one. The TCP count is not checked, as each poll above
    // adds to it.
    EXPECT_EQ(3u, udp);
    EXPECT_EQ(2u, dropped);
    EXPECT_EQ(2u, records);
    EXPECT_EQ(1024u, bytes);
    EXPECT_EQ("ok\n", s.call("tcp", 1, "resetstats"));
    // The 1 is this stats call itself; the resetstats call before it leaves no count.
    EXPECT_EQ("stats 1 0 0 0 0\n", s.call("tcp", 1, "stats"));
}

TEST(TirpcSvc, RejectedFlavour)
{
    Svc s;
    ASSERT_TRUE(s.start({"-R", "1,5"})) << s.error();
    // With "1,5" the server refuses flavour 1, the one -U sends, and gives 5 as the reason. The
    // call without credentials below shows that other flavours still pass.
    EXPECT_EQ("error 7 why 5\n", s.call("tcp", 1, "null", "", {"-U", "h,1,1"}));
    EXPECT_EQ("ok\n", s.call("tcp", 1, "null"));
}

TEST(TirpcSvc, ExtraFlavourAcceptedOnRequest)
{
    Svc s;
    ASSERT_TRUE(s.start({"-A", "30013"})) << s.error();
    // Its body reaches the program as sent; an unknown flavour is refused
    // with AUTH_REJECTEDCRED.
    EXPECT_EQ("whoami 30013 - 0 0 - 0102030405\n",
              s.call("tcp", 1, "whoami", "", {"-C", "30013,0102030405"}));
    EXPECT_EQ("error 7 why 2\n", s.call("udp", 1, "null", "", {"-C", "30014,00"}));
}

TEST(TirpcSvc, OurAttributeListsThroughLibtirpc)
{
    Svc s;
    ASSERT_TRUE(s.start()) << s.error();
    std::string v500(500, 'q'), n64(64, 'N');
    // Each name is followed by its values and a null, and one more null ends the list. This covers
    // an empty value, an attribute without values, and a 64-byte name, one byte short of the
    // length refused below.
    attr *list = attrlist_build("name", "alpha", "", "gamma", nullptr, "none", nullptr, n64.c_str(),
                                v500.c_str(), nullptr, nullptr);
    std::string wire = encode_attrlist(list);
    // The server decodes our bytes with libtirpc and encodes the list again;
    // libtirpc's client decodes that.
    EXPECT_EQ("attrlist " + peer_text(list) + "\n", s.call("tcp", 1, "rawattr", hex(wire)));
    EXPECT_EQ("attrlist " + peer_text(list) + "\n", s.call("udp", 2, "rawattr", hex(wire)));
    attrlist_free(list);
    // Malformed lists are refused as garbage arguments.
    std::string bad[] = {
        "00000001"
        "61000000"
        "00000002",                                                  // has-values flag 2
        "00000041" + std::string(2 * 68, '6') + "0000000000000000",  // name of 65
        "00000001"
        "61000000"
        "00000001"
        "7ffffff0"
        "61626364",  // value beyond the data
    };
    // The first case reads as name length 1, "a" with three bytes of padding, then a flag that is
    // neither 0 nor 1. The second has length 0x41, 65, padded to 68 bytes. The third claims
    // 0x7ffffff0 bytes of value where four follow.
    for (const std::string &b : bad)
        EXPECT_EQ("error 11\n", s.call("tcp", 1, "rawattr", b)) << b;
}

TEST(TirpcSvc, Ipv6Loopback)
{
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Binding is tried as well, because a socket can often be created where the address ::1 is not
    // configured. The port stays 0, so the system picks a free one.
    bool have6 = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    if (!have6)
        GTEST_SKIP() << "no IPv6 loopback";
    Svc s;
    ASSERT_TRUE(s.start({"-a", "::1"})) << s.error();
    EXPECT_EQ("ok\n", s.call("tcp", 1, "null", "", {}, "::1"));
    EXPECT_EQ("echo 01\n", s.call("udp", 2, "echo", "01", {}, "::1"));
}

TEST(TirpcSvc, RegistersWithRpcbind)
{
    if (!rpcbind_reachable())
        GTEST_SKIP() << "rpcbind is not reachable on 127.0.0.1:111";
    // rpcbind is shared by the whole machine, so the low 12 bits of the process id keep parallel
    // runs mostly apart: pid 0x1234 gives 0x2000a234.
    unsigned prog = 0x2000a000u + (static_cast<unsigned>(getpid()) & 0xfffu);
    std::string p = std::to_string(prog);
    {
        Svc s;
        ASSERT_TRUE(s.start({"-r", "-p", p})) << s.error();
        auto tcp = run({rpcinfo(), "-T", "tcp", "127.0.0.1", p, "2"});
        EXPECT_EQ(0, tcp.first);
        EXPECT_EQ("program " + p + " version 2 ready and waiting\n", tcp.second);
        auto udp = run({rpcinfo(), "-T", "udp", "127.0.0.1", p, "1"});
        EXPECT_EQ("program " + p + " version 1 ready and waiting\n", udp.second);
        // The two rpcinfo calls reached version 2 over TCP and version 1 over UDP; the listing
        // covers the other two pairs, with the ports the server reports.
        EXPECT_TRUE(registered(prog, 1, "tcp", s.tcp_port()));
        EXPECT_TRUE(registered(prog, 2, "udp", s.udp_port()));
        EXPECT_EQ(0, s.stop());
    }
    // Unregistered on exit.
    EXPECT_FALSE(registered(prog, 1, "tcp", -1));
    // Port -1 matches any port, so a leftover entry would be found wherever it points.
    EXPECT_FALSE(registered(prog, 2, "udp", -1));
}
