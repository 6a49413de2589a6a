// Port mapper client: the wire forms of its records, the port caches and
// QVRENV_PMAPS, and the protocol against Debian's rpcbind. Registration needs
// a port mapper that accepts SET over TCP from loopback, which the machine's
// rpcbind (without -i) refuses; those tests run in a child process with its
// own mount and network namespaces, a services file of their own and a
// private "rpcbind -i" on 127.0.0.1:111 (skipped where namespaces are not
// allowed).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjmatch.h"
#include "liblocal/text/qjtime.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_udp.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/child_proc.h"
#include "testutil/fresh_process.h"
#include "testutil/test_clock.h"
#include "testutil/tirpcsvc_launch.h"

namespace {

constexpr const char *kInnerEnv = "KRIX_PMAP_PRIVATE_NET";
constexpr int kSkipStatus = 77;

std::string hex(const char *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[static_cast<unsigned char>(p[i]) >> 4];
        s += d[static_cast<unsigned char>(p[i]) & 15];
    }
    return s;
}

sockaddr_in loopback(int port = 0)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

sockaddr *sa(sockaddr_in &a)
{
    return reinterpret_cast<sockaddr *>(&a);
}

std::string env_pmaps()
{
    const char *v = getenv(PMAP_ENV_NAME);
    return v ? v : "";
}

// The thread's cache as text, head first.
std::string thread_cache()
{
    std::string s;
    for (const pmap_cache_entry *e = get_rpc_t_varp()->pmap_thread_cache; e; e = e->next)
        s += "{" + std::to_string(e->prog) + "," + std::to_string(e->vers) + "," +
             std::to_string(e->prot) + "," + std::to_string(e->port) + "}";
    return s;
}

template <typename F>
void in_new_thread(F f)
{
    std::thread t(f);
    t.join();
}

bool tcp_reachable(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    bool ok = connect(s, sa(a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string run_tool(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Wire forms (RFC 1833 version 2), byte for byte.

TEST(PmapClntXdr, MappingAndListForms)
{
    pmaplist second{{390113, 1, 6, 7000}, nullptr};
    pmaplist first{{100000, 2, 17, 111}, &second};
    pmaplist *head = &first;
    char buf[256];
    XDR x;
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(__qjmo_xdr_pmaplist(&x, &head));
    uint32_t len = XDR_GETPOS(&x);
    // The same bytes written out word by word.
    const uint32_t words[] = {1, 100000, 2, 17, 111, 1, 390113, 1, 6, 7000, 0};
    std::string expect;
    for (uint32_t w : words) {
        uint32_t n = htonl(w);
        expect.append(reinterpret_cast<char *>(&n), 4);
    }
    EXPECT_EQ(hex(buf, len), hex(expect.data(), expect.size()));

    __qjmo_xdrmem_create(&x, buf, static_cast<int>(len), XDR_DECODE);
    pmaplist *decoded = nullptr;
    ASSERT_TRUE(__qjmo_xdr_pmaplist(&x, &decoded));
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(decoded->pml_next, nullptr);
    EXPECT_EQ(decoded->pml_map.pm_port, 111u);
    EXPECT_EQ(decoded->pml_next->pml_map.pm_prog, 390113u);
    EXPECT_EQ(decoded->pml_next->pml_next, nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmaplist), &decoded);
    EXPECT_EQ(decoded, nullptr);

    // A list cut short fails to decode; what was decoded can still be freed.
    __qjmo_xdrmem_create(&x, buf, static_cast<int>(len - 8), XDR_DECODE);
    decoded = nullptr;
    EXPECT_FALSE(__qjmo_xdr_pmaplist(&x, &decoded));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmaplist), &decoded);
}

namespace {
bool_t xdr_two_strings(XDR *x, void *p)
{
    auto *s = static_cast<char **>(p);
    return __qjmo_xdr_string(x, &s[0], 100) && __qjmo_xdr_string(x, &s[1], 100);
}
}  // namespace

// The argument length word is filled in behind the arguments.
TEST(PmapClntXdr, IndirectCallForms)
{
    char a0[] = "abc", a1[] = "hello";
    char *strings[2] = {a0, a1};
    rmtcall_args args = {390103, 4, 9, 0, strings, xdr_two_strings};
    char buf[256];
    XDR x;
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(__qjmo_xdr_rmtcall_args(&x, &args));
    uint32_t len = XDR_GETPOS(&x);
    EXPECT_EQ(args.arglen, 20u);
    EXPECT_EQ(hex(buf, len), "0005f3d7"
                             "00000004"
                             "00000009"
                             "00000014"
                             "00000003616263"
                             "00"
                             "0000000568656c6c6f"
                             "000000");

    // Results: port, length, then the results through their filter.
    const char reply[] = "\x00\x00\x1f\x40"
                         "\x00\x00\x00\x08"
                         "\x00\x00\x00\x02"
                         "hi\x00\x00";
    unsigned long port = 0;
    char *one = nullptr;
    rmtcallres res = {&port, 0, &one, [](XDR *xx, void *p) -> bool_t {
                          return __qjmo_xdr_string(xx, static_cast<char **>(p), 100);
                      }};
    __qjmo_xdrmem_create(&x, const_cast<char *>(reply), 16, XDR_DECODE);
    ASSERT_TRUE(__qjmo_xdr_rmtcallres(&x, &res));
    EXPECT_EQ(port, 8000u);
    EXPECT_EQ(res.port_ptr, &port);
    EXPECT_EQ(res.resultslen, 8u);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one, "hi");
    // Freeing releases the results and leaves the caller's port alone.
    XDR f{};
    f.x_op = XDR_FREE;
    EXPECT_TRUE(__qjmo_xdr_rmtcallres(&f, &res));
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(res.port_ptr, &port);
}

// ---------------------------------------------------------------------------
// Ping through the indirect call, against a port mapper answered by hand
// (Debian's rpcbind does not forward indirect calls).

namespace {

uint32_t get_word(const std::string &s, size_t &at)
{
    uint32_t w = 0;
    if (at + 4 <= s.size())
        memcpy(&w, s.data() + at, 4);
    at += 4;
    return ntohl(w);
}

struct CallitResponder {
    int sock = -1;
    int port = 0;
    std::vector<std::vector<uint32_t>> seen;  // proc, inner prog, vers, proc, arglen
    std::thread t;
    explicit CallitResponder(bool answer)
    {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback();
        bind(sock, sa(a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(sock, sa(a), &len);
        port = ntohs(a.sin_port);
        t = std::thread([this, answer] {
            for (;;) {
                pollfd p{sock, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0)
                    return;
                char buf[2000];
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(sock, buf, sizeof buf, 0, sa(from), &fl);
                if (n <= 0)
                    return;
                std::string req(buf, static_cast<size_t>(n));
                size_t at = 0;
                uint32_t xid = get_word(req, at);
                at += 12;  // CALL, RPC version, program
                uint32_t vers = get_word(req, at);
                uint32_t proc = get_word(req, at);
                for (int i = 0; i < 2; ++i) {  // credential, verifier
                    get_word(req, at);
                    at += (get_word(req, at) + 3) & ~3u;
                }
                std::vector<uint32_t> v = {vers, proc};
                for (int i = 0; i < 4; ++i)
                    v.push_back(get_word(req, at));
                seen.push_back(v);
                if (!answer)
                    continue;
                uint32_t words[] = {xid, htonl(1), 0, 0, 0, 0, htonl(4567), 0};
                words[0] = htonl(xid);
                sendto(sock, words, sizeof words, 0, sa(from), fl);
            }
        });
    }
    ~CallitResponder()
    {
        if (t.joinable())
            t.join();
        close(sock);
    }
};

}  // namespace

TEST(PmapClntPing, IndirectCallOfProcedureZero)
{
    std::vector<std::vector<uint32_t>> seen;
    {
        CallitResponder fake(true);
        timeval elapsed{-1, -1};
        EXPECT_EQ(do_pmap_rpc_ping("127.0.0.1", static_cast<uint16_t>(fake.port), 390999, 4, 2, 0,
                                   &elapsed),
                  RPC_SUCCESS);
        EXPECT_EQ(elapsed.tv_sec, 0);
        EXPECT_GE(elapsed.tv_usec, 0);
        fake.t.join();
        seen = fake.seen;
    }
    ASSERT_EQ(seen.size(), 1u);
    // Port mapper version 2, CALLIT; procedure 0 of 390999 version 4, no arguments.
    EXPECT_EQ(seen[0], (std::vector<uint32_t>{2, 5, 390999, 4, 0, 0}));
}

TEST(PmapClntPing, ZeroTimeoutWaitsOneMicrosecond)
{
    CallitResponder fake(false);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(do_pmap_rpc_ping("127.0.0.1", static_cast<uint16_t>(fake.port), 390999, 4, 0, 0,
                               nullptr),
              RPC_TIMEDOUT);
    // Far short of any default wait, however loaded the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(do_pmap_rpc_ping("no.such.host.invalid", 111, 390999, 4, 1, 0, nullptr), RPC_FAILED);
    fake.t.join();
    EXPECT_EQ(fake.seen.size(), 1u);
}

// ---------------------------------------------------------------------------
// Port decision.

TEST(PmapClntPorts, FollowTheServicesDatabase)
{
    const servent *own = getservbyname("qvrrpc", "tcp");
    const int own_port = own ? ntohs(static_cast<uint16_t>(own->s_port)) : 7938;
    int sys_port = 65535;
    if (!own) {
        const servent *sys = getservbyname("sunrpc", "tcp");
        sys_port = sys ? ntohs(static_cast<uint16_t>(sys->s_port)) : 65535;
    }
    uint16_t s = 0, o = 0;
    pmap_get_portmapper_ports(&s, &o);
    EXPECT_EQ(o, own_port);
    EXPECT_EQ(s, sys_port);
    pmap_get_portmapper_ports(nullptr, nullptr);

    // The own port mapper's port names itself without any traffic.
    char buf[128] = "untouched";
    EXPECT_STREQ(pmap_port_getservice("no.such.host.invalid", o, buf), "portmapper");
    EXPECT_STREQ(pmap_port_getservice("", 5000, buf), "client services");
    EXPECT_STREQ(pmap_port_getservice(nullptr, 5000, buf), "client services");
    EXPECT_STREQ(buf, "untouched");
    // An own port mapper that does not answer names nothing.
    if (!tcp_reachable(o)) {
        EXPECT_STREQ(pmap_port_getservice("localhost", 5000, buf), "client services");
    }
}

// ---------------------------------------------------------------------------
// Caches and QVRENV_PMAPS (no network: the cache answers for loopback).

TEST(PmapClntCache, ImportsTheEnvironmentOncePerThread)
{
    struct Case {
        const char *env;
        const char *cache;  // head first: the last item imported leads
    } cases[] = {
        {"{390113,1,6,7000}{390436,1,6,7001}", "{390436,1,6,7001}{390113,1,6,7000}"},
        {"{390113,1,6", ""},
        {"{390113,1,6,7000}x{390436,1,6,7001}", "{390113,1,6,7000}"},
        {"{390113,1,6,7000}{390436,1,6}", "{390113,1,6,7000}"},
        {" {390113,1,6,7000}", ""},
        {"{ 390113,+1,6,7000}", "{390113,1,6,7000}"},
        {"{390113,,6,7000}", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        setenv(PMAP_ENV_NAME, c.env, 1);
        std::string cache;
        in_new_thread([&] {
            add_pamp_to_env(1, 1);  // a look-up: imports, finds nothing
            cache = thread_cache();
        });
        EXPECT_EQ(cache, c.cache);
        EXPECT_EQ(env_pmaps(), c.env);
    }
    // Once per thread: a later value is not read again.
    setenv(PMAP_ENV_NAME, "{390113,1,6,7000}", 1);
    in_new_thread([] {
        add_pamp_to_env(1, 1);
        setenv(PMAP_ENV_NAME, "{390436,1,6,7001}", 1);
        add_pamp_to_env(1, 1);
        EXPECT_EQ(thread_cache(), "{390113,1,6,7000}");
        sockaddr_in a = loopback();
        EXPECT_EQ(pmap_service_getport(sa(a), 390113, 1, 6, 2), 7000);
        EXPECT_EQ(a.sin_port, 0);
    });
    unsetenv(PMAP_ENV_NAME);
}

TEST(PmapClntCache, StoresAndExportsCacheableServices)
{
    unsetenv(PMAP_ENV_NAME);
    in_new_thread([] {
        EXPECT_EQ(populate_pmaps(100000, 2, 6, 111, 1), 0);
        EXPECT_EQ(populate_pmaps(390113, 1, 17, 7000, 1), 0);
        EXPECT_EQ(env_pmaps(), "");
        EXPECT_EQ(populate_pmaps(390113, 1, 6, 7000, 1), 1);
        EXPECT_EQ(env_pmaps(), "{390113,1,6,7000}");
        EXPECT_EQ(populate_pmaps(390436, 1, 6, 7001, 0), 1);
        EXPECT_EQ(env_pmaps(), "{390113,1,6,7000}");
        EXPECT_EQ(populate_pmaps(390113, 1, 6, 7002, 1), 1);
        EXPECT_EQ(env_pmaps(), "{390436,1,6,7001}{390113,1,6,7002}");
        // A cached port of a local service is answered without asking.
        sockaddr_in a = loopback();
        EXPECT_EQ(pmap_service_getport(sa(a), 390436, 1, 6, 2), 7001);
        EXPECT_EQ(pmap_service_getport(sa(a), 390436, 1, 6, 1), 7001);
        EXPECT_EQ(__qjmo_pmap_getport(sa(a), 390113, 1, 6), 7002);

        // add_pamp_to_env exports a TCP entry stored without export.
        EXPECT_EQ(populate_pmaps(390103, 3, 6, 7003, 0), 1);
        EXPECT_EQ(env_pmaps().find("390103"), std::string::npos);
        add_pamp_to_env(390103, 3);
        EXPECT_EQ(env_pmaps(), "{390103,3,6,7003}{390436,1,6,7001}{390113,1,6,7002}");

        pmap_cache_clear();
        EXPECT_EQ(thread_cache(), "");
    });
    unsetenv(PMAP_ENV_NAME);
}

TEST(PmapClntCache, ExportStopsAfterTheLengthMark)
{
    unsetenv(PMAP_ENV_NAME);
    in_new_thread([] {
        for (unsigned long v = 1; v <= 1000; ++v)
            populate_pmaps(390105, v, 6, 40000 + v, 0);
        populate_pmaps(390105, 1001, 6, 41001, 1);
        std::string expect;
        for (unsigned long v = 1001; v >= 1 && expect.size() <= 12188; --v)
            expect += "{390105," + std::to_string(v) + ",6," + std::to_string(40000 + v) + "}";
        EXPECT_GT(expect.size(), 12188u);
        EXPECT_EQ(env_pmaps(), expect);
        pmap_cache_clear();
    });
    unsetenv(PMAP_ENV_NAME);
}

TEST(PmapClntCache, UnsetRemovesTheFirstEntryOfAnyProtocol)
{
    setenv(PMAP_ENV_NAME, "{390113,1,17,5}{390113,1,6,6}{390113,2,6,7}", 1);
    in_new_thread([] {
        add_pamp_to_env(1, 1);
        EXPECT_EQ(thread_cache(), "{390113,2,6,7}{390113,1,6,6}{390113,1,17,5}");
        pmap_unset_cache(390113, 1);
        EXPECT_EQ(thread_cache(), "{390113,2,6,7}{390113,1,17,5}");
        EXPECT_EQ(env_pmaps(), "{390113,2,6,7}{390113,1,17,5}");
        pmap_unset_cache(390113, 1);
        pmap_unset_cache(390113, 1);
        EXPECT_EQ(env_pmaps(), "{390113,2,6,7}");
    });
    unsetenv(PMAP_ENV_NAME);
}

// The process-wide switches are tried in child processes.
TEST(PmapClntCache, GlobalCacheIsSharedAndResetAfter1800Seconds)
{
    if (!testutil::in_fresh_process())  // the cache switch is the process's
        return;
    EXPECT_EXIT(
        {
            unsetenv(PMAP_ENV_NAME);
            use_global_pmap_cache(1);
            static std::atomic<time_t> now{1700000000};
            testutil::set_clock([] { return now.load(); });
            rpc_p_varp *p = get_rpc_p_varp();
            p->pmap_global_reset_time = now;
            in_new_thread([] { populate_pmaps(390113, 1, 6, 7100, 0); });
            bool ok = p->pmap_global_cache && p->pmap_global_cache->port == 7100;
            in_new_thread([&] {
                sockaddr_in a = loopback();
                ok = ok && pmap_service_getport(sa(a), 390113, 1, 6, 2) == 7100;
                ok = ok && thread_cache().empty();
                populate_pmaps(390436, 1, 6, 7101, 0);
                // Past the lifetime the next look-up empties both caches.
                now += 1801;
                add_pamp_to_env(1, 1);
                ok = ok && thread_cache().empty() && p->pmap_global_cache == nullptr;
                ok = ok && p->pmap_global_reset_time == now;
            });
            in_new_thread([&] {
                populate_pmaps(390113, 1, 6, 7100, 0);
                pmap_cache_clear();
                ok = ok && p->pmap_global_cache == nullptr;
            });
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Switching the global cache on starts its lifetime then: the first look-up
// afterwards keeps what was stored. Switching it off forgets the time, and
// entries from an earlier time on (not kept up meanwhile) are gone when it
// comes back.
TEST(PmapClntCache, GlobalCacheLifetimeStartsWhenSwitchedOn)
{
    if (!testutil::in_fresh_process())  // the cache switch is the process's
        return;
    EXPECT_EXIT(
        {
            unsetenv(PMAP_ENV_NAME);
            rpc_p_varp *p = get_rpc_p_varp();
            bool ok = p->pmap_global_cache_on == 0 && p->pmap_global_reset_time == 0;
            testutil::set_clock([] { return time_t{1700000000}; });
            use_global_pmap_cache(1);
            ok = ok && p->pmap_global_cache_on == 1;
            ok = ok && p->pmap_global_reset_time == 1700000000;
            in_new_thread([] { populate_pmaps(390113, 1, 6, 7300, 0); });
            in_new_thread([&] {
                add_pamp_to_env(1, 1);  // the first look-up since the switch
                ok = ok && p->pmap_global_cache && p->pmap_global_cache->port == 7300;
                sockaddr_in a = loopback();
                ok = ok && pmap_service_getport(sa(a), 390113, 1, 6, 2) == 7300;
            });
            // Switching on again while on keeps the entries and the time.
            const int64_t t = p->pmap_global_reset_time;
            use_global_pmap_cache(1);
            ok = ok && p->pmap_global_reset_time == t && p->pmap_global_cache != nullptr;

            use_global_pmap_cache(0);
            ok = ok && p->pmap_global_cache_on == 0 && p->pmap_global_reset_time == 0;
            in_new_thread([] { populate_pmaps(390113, 1, 6, 7301, 0); });  // thread cache only
            ok = ok && p->pmap_global_cache->port == 7300;
            use_global_pmap_cache(1);
            ok = ok && p->pmap_global_cache == nullptr && p->pmap_global_reset_time == 1700000000;
            in_new_thread([&] {
                populate_pmaps(390436, 1, 6, 7302, 0);
                add_pamp_to_env(1, 1);
                ok = ok && p->pmap_global_cache && p->pmap_global_cache->port == 7302 &&
                     p->pmap_global_cache->next == nullptr;
            });
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PmapClntCache, DisabledCacheIsNeitherFilledNorRead)
{
    if (!testutil::in_fresh_process())  // the cache switch is the process's
        return;
    EXPECT_EXIT(
        {
            unsetenv(PMAP_ENV_NAME);
            bool ok = populate_pmaps(390113, 1, 6, 7200, 0) == 1;
            disable_cacheable_pmap();
            ok = ok && populate_pmaps(390436, 1, 6, 7201, 1) == 0 && env_pmaps().empty();
            // The own port mapper (not running here) is asked instead.
            uint16_t own = 0;
            pmap_get_portmapper_ports(nullptr, &own);
            if (!tcp_reachable(own)) {
                sockaddr_in a = loopback();
                ok = ok && pmap_service_getport(sa(a), 390113, 1, 6, 2) == 0;
            }
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The machine's rpcbind (started by scripts/test) on the system port.

TEST(PmapClntSystem, GetportFromDebianRpcbind)
{
    uint16_t sys = 0, own = 0;
    pmap_get_portmapper_ports(&sys, &own);
    if (sys == PMAP_PORT_NONE)
        GTEST_SKIP() << "no system port mapper configured in the services database";
    if (!tcp_reachable(sys))
        GTEST_SKIP() << "rpcbind is not reachable on 127.0.0.1:" << sys;
    pmap_cache_clear();  // what earlier tests of this thread cached: the lookups add none
    sockaddr_in a = loopback();
    EXPECT_EQ(pmap_service_getport(sa(a), PMAPPROG, PMAPVERS, 6, PMAP_ASK_SYSTEM), sys);
    EXPECT_EQ(a.sin_port, 0);
    EXPECT_EQ(pmap_service_getport(sa(a), PMAPPROG, PMAPVERS, 17, PMAP_ASK_SYSTEM), sys);

    const unsigned prog = 0x2000b000u + (static_cast<unsigned>(getpid()) & 0xfffu);
    tirpcsvc::Server server;
    std::string p = std::to_string(prog);
    if (!server.start({"-r", "-p", p.c_str(), "-l", "60"}))
        GTEST_SKIP() << "libtirpc test server could not register: " << server.error();
    EXPECT_EQ(pmap_service_getport(sa(a), prog, 1, 6, PMAP_ASK_SYSTEM), server.tcp_port());
    EXPECT_EQ(pmap_service_getport(sa(a), prog, 2, 17, PMAP_ASK_SYSTEM), server.udp_port());
    EXPECT_EQ(pmap_service_getport(sa(a), prog + 0x1000, 1, 6, PMAP_ASK_SYSTEM), 0);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_PROGNOTREGISTERED);
    EXPECT_EQ(thread_cache(), "");
}

// ---------------------------------------------------------------------------
// A private rpcbind -i in namespaces of its own.

namespace {

// Runs the disabled test `inner` of this program in a child with its own
// mount and network namespaces, `services` as /etc/services and a private
// rpcbind -i; the child's output is shown when it fails.
void run_private(const char *inner, const char *services, bool with_rpcbind = true)
{
    if (access("/usr/sbin/rpcbind", X_OK) != 0)
        GTEST_SKIP() << "rpcbind is not installed";
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pmapns.XXXXXX";
    if (!mkdtemp(dir.data()))
        GTEST_SKIP() << "mkdtemp failed";
    const std::string svc = dir + "/services";
    std::ofstream(svc) << services;

    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string filter = std::string("--gtest_filter=") + inner;
    std::vector<char *> argv = {exe, filter.data(),
                                const_cast<char *>("--gtest_also_run_disabled_tests"), nullptr};
    const testproc::Environment env(std::string(kInnerEnv) + "=1");
    char rpcbind[] = "/usr/sbin/rpcbind", dash_i[] = "-i", dash_f[] = "-f";
    char *rb_argv[] = {rpcbind, dash_i, dash_f, nullptr};

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
            mount(svc.c_str(), "/etc/services", nullptr, MS_BIND, nullptr) != 0 ||
            !testproc::loopback_up()) {
            static const char msg[] = "namespaces, mounts or loopback not permitted here\n";
            (void)!write(1, msg, sizeof msg - 1);
            _exit(kSkipStatus);
        }
        pid_t rb = with_rpcbind ? fork() : -1;
        if (rb == 0) {
            execv(rb_argv[0], rb_argv);
            _exit(127);
        }
        // A minute of polls only stops a hang; an rpcbind that died ends it.
        bool up = !with_rpcbind, died = false;
        for (int i = 0; i < 1200 && !up && !died; ++i) {
            up = tcp_reachable(111);
            if (!up && !(died = waitpid(rb, nullptr, WNOHANG) == rb))
                usleep(50000);
        }
        if (!up) {
            if (!died) {
                kill(rb, SIGTERM);
                waitpid(rb, nullptr, 0);
            }
            static const char msg[] = "private rpcbind did not start\n";
            (void)!write(1, msg, sizeof msg - 1);
            _exit(kSkipStatus);
        }
        pid_t t = fork();
        if (t == 0) {
            execve(exe, argv.data(), env.ptrs.data());
            _exit(127);
        }
        int st = 0;
        waitpid(t, &st, 0);
        if (rb > 0) {
            kill(rb, SIGTERM);
            waitpid(rb, nullptr, 0);
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 1);
    }
    close(out[1]);
    std::string output;
    const int st = testproc::await_child(child, out[0], 120, output);
    unlink(svc.c_str());
    rmdir(dir.c_str());
    if (WIFEXITED(st) && WEXITSTATUS(st) == kSkipStatus)
        GTEST_SKIP() << output;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << output;
    // A filter that matches no test runs nothing, which must not pass.
    EXPECT_NE(output.find("[ RUN      ] "), std::string::npos) << inner << " matched no test";
}

bool inside()
{
    return getenv(kInnerEnv) != nullptr;
}

// Mappings rpcbind itself reports (rpcinfo -p), as "prog vers proto port".
bool rpcinfo_has(unsigned long prog, unsigned long vers, const char *proto, unsigned port)
{
    std::string want = std::to_string(prog) + " " + std::to_string(vers) + " " + proto + " " +
                       std::to_string(port);
    std::string out = run_tool("rpcinfo -p 127.0.0.1 2>&1");
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string words, w;
        for (char c : line + " ") {
            if (c == ' ' || c == '\t') {
                if (!w.empty())
                    words += (words.empty() ? "" : " ") + w;
                w.clear();
            } else {
                w += c;
            }
        }
        if (words.rfind(want, 0) == 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

int fallback_calls = 0;
unsigned short counting_fallback(unsigned long prog, unsigned long, unsigned long)
{
    ++fallback_calls;
    return prog == 0x2000a004 ? 4242 : 0;
}

}  // namespace

TEST(PmapClntPrivate, OwnPortMapper)
{
    run_private(
        "PmapClntInner.DISABLED_OwnPortMapper",
        "sunrpc 111/tcp portmapper\nsunrpc 111/udp portmapper\nqvrrpc 111/tcp\nqvrrpc 111/udp\n");
}

TEST(PmapClntInner, DISABLED_OwnPortMapper)
{
    if (!inside())
        GTEST_SKIP() << "runs inside PmapClntPrivate.OwnPortMapper";
    unsetenv(PMAP_ENV_NAME);
    uint16_t sys = 0, own = 0;
    pmap_get_portmapper_ports(&sys, &own);
    ASSERT_EQ(own, 111);
    EXPECT_EQ(sys, PMAP_PORT_NONE);

    // SET, then rpcbind itself lists the mapping; the service is cached and
    // exported.
    ASSERT_EQ(__qjmo_pmap_set(390113, 7, 6, 40555), 1);
    EXPECT_TRUE(rpcinfo_has(390113, 7, "tcp", 40555)) << run_tool("rpcinfo -p 127.0.0.1");
    EXPECT_EQ(env_pmaps(), "{390113,7,6,40555}");
    pmap_cache_clear();
    sockaddr_in a = loopback();
    EXPECT_EQ(pmap_service_getport(sa(a), 390113, 7, 6, PMAP_ASK_OWN), 40555);
    EXPECT_EQ(a.sin_port, 0);
    EXPECT_EQ(thread_cache(), "{390113,7,6,40555}");

    // DUMP names the program behind a port.
    char buf[128] = "untouched";
    const rpcent *r = qj_getrpcbynumber(390113);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(pmap_port_getservice("localhost", 40555, buf), r->r_name);
    char other[128] = "untouched";
    EXPECT_STREQ(pmap_port_getservice("localhost", 40999, other), "untouched");
    EXPECT_STREQ(pmap_port_getservice("localhost", 111, other), "portmapper");

    // With the own port mapper configured the system one is never asked,
    // nor the fallback.
    pmap_fallback(counting_fallback);
    EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a004, 1, 6, PMAP_ASK_SYSTEM), 0);
    EXPECT_EQ(fallback_calls, 0);
    pmap_fallback(nullptr);

    // UDP mappings travel over a UDP query and are not cached.
    ASSERT_EQ(__qjmo_pmap_set(0x2000a002, 1, 17, 40556), 1);
    EXPECT_TRUE(rpcinfo_has(0x2000a002, 1, "udp", 40556));
    EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a002, 1, 17, PMAP_ASK_OWN), 40556);
    EXPECT_EQ(thread_cache(), "{390113,7,6,40555}");

    // UNSET removes the mapping but leaves the caches alone.
    EXPECT_EQ(__qjmo_pmap_unset(390113, 7), 1);
    EXPECT_EQ(__qjmo_pmap_unset(0x2000a002, 1), 1);
    EXPECT_FALSE(rpcinfo_has(390113, 7, "tcp", 40555));
    EXPECT_FALSE(rpcinfo_has(0x2000a002, 1, "udp", 40556));
    EXPECT_EQ(pmap_service_getport(sa(a), 390113, 7, 6, PMAP_ASK_OWN), 40555);
    pmap_cache_clear();
    EXPECT_EQ(pmap_service_getport(sa(a), 390113, 7, 6, PMAP_ASK_OWN), 0);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_PROGNOTREGISTERED);

    // A server registered by libtirpc is found by the UDP transport.
    tirpcsvc::Server server;
    if (!server.start({"-r", "-l", "60"}))
        FAIL() << server.error();
    EXPECT_EQ(pmap_service_getport(sa(a), server.prog(), 2, 17, PMAP_ASK_OWN), server.udp_port());
    EXPECT_EQ(pmap_service_getport(sa(a), server.prog(), 1, 6, PMAP_ASK_OWN), server.tcp_port());
    int sock = -1;
    CLIENT *cl = __qjmo_clntudp_create(sa(a), server.prog(), 1, (timeval{1, 0}), &sock);
    ASSERT_NE(cl, nullptr);
    sockaddr_storage ss{};
    CLNT_CONTROL(cl, CLGET_SERVER_ADDR, &ss);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port), server.udp_port());
    EXPECT_EQ(CLNT_CALL(cl, tirpcsvc::kProcNull, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void),
                        nullptr, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                        (timeval{5, 0})),
              RPC_SUCCESS);
    CLNT_DESTROY(cl);
}

namespace {

// A TCP relay from 127.0.0.1:7000 to rpcbind that counts connections.
class CountingRelay {
public:
    CountingRelay()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = loopback(7000);
        ok_ = bind(listener_, sa(a), sizeof a) == 0 && listen(listener_, 16) == 0;
        if (ok_)
            acceptor_ = std::thread([this] { run(); });
    }
    ~CountingRelay()
    {
        stop_ = true;
        if (acceptor_.joinable())
            acceptor_.join();
        for (auto &t : pipes_)
            t.join();
        close(listener_);
    }
    bool ok() const { return ok_; }
    int connections() const { return count_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            int in = accept(listener_, nullptr, nullptr);
            if (in < 0)
                continue;
            ++count_;
            pipes_.emplace_back([this, in] { relay(in); });
        }
    }
    void relay(int in)
    {
        int outs = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(111);
        if (connect(outs, sa(a), sizeof a) == 0) {
            while (!stop_) {
                pollfd p[2] = {{in, POLLIN, 0}, {outs, POLLIN, 0}};
                if (poll(p, 2, 100) <= 0)
                    continue;
                bool done = false;
                for (int i = 0; i < 2; ++i) {
                    if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buf[4096];
                    ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n)
                        done = true;
                }
                if (done)
                    break;
            }
        }
        close(outs);
        close(in);
    }
    int listener_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
};

}  // namespace

TEST(PmapClntPrivate, NoServicesEntries)
{
    run_private("PmapClntInner.DISABLED_NoServicesEntries", "", false);
}

TEST(PmapClntInner, DISABLED_NoServicesEntries)
{
    if (!inside())
        GTEST_SKIP() << "runs inside PmapClntPrivate.NoServicesEntries";
    uint16_t sys = 0, own = 0;
    pmap_get_portmapper_ports(&sys, &own);
    EXPECT_EQ(own, 7938);
    EXPECT_EQ(sys, PMAP_PORT_NONE);
    // No system port mapper to ask: only the fallback answers.
    pmap_fallback(counting_fallback);
    sockaddr_in a = loopback();
    EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a004, 1, 6, PMAP_ASK_SYSTEM), 0);
    EXPECT_EQ(fallback_calls, 0);
    pmap_fallback(nullptr);
}

TEST(PmapClntPrivate, FrozenPortMapper)
{
    run_private("PmapClntInner.DISABLED_FrozenPortMapper", "qvrrpc 7000/tcp\nqvrrpc 7000/udp\n",
                false);
}

// A port mapper that takes the question's connection and never answers: the
// question waits its 25 s, or the thread's bound on a new connection's waits
// (the receive deadline the session layer sets) where that is shorter, on
// the test clock.
TEST(PmapClntInner, DISABLED_FrozenPortMapper)
{
    if (!inside())
        GTEST_SKIP() << "runs inside PmapClntPrivate.FrozenPortMapper";
    unsetenv(PMAP_ENV_NAME);
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = loopback(7000);
    ASSERT_EQ(bind(silent, sa(at), sizeof at), 0);
    ASSERT_EQ(listen(silent, 16), 0);
    const struct {
        int64_t bound_sec;
        int64_t waited_ms;
    } rows[] = {{0, 25000}, {5, 5000}, {40, 25000}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bound_sec);
        rpc_set_thread_auth_wait(row.bound_sec);
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        sockaddr_in a = loopback();
        EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a004, 1, 6, PMAP_ASK_OWN), 0);
        EXPECT_EQ(rpc_createerr.cf_stat, RPC_PMAPFAILURE);
        EXPECT_EQ((qj_monotonic_us() - start) / 1000, row.waited_ms);
    }
    rpc_set_thread_auth_wait(0);
    close(silent);
}

TEST(PmapClntPrivate, CacheSavesRequests)
{
    run_private(
        "PmapClntInner.DISABLED_CacheSavesRequests",
        "sunrpc 111/tcp portmapper\nsunrpc 111/udp portmapper\nqvrrpc 7000/tcp\nqvrrpc 7000/udp\n");
}

TEST(PmapClntInner, DISABLED_CacheSavesRequests)
{
    if (!inside())
        GTEST_SKIP() << "runs inside PmapClntPrivate.CacheSavesRequests";
    unsetenv(PMAP_ENV_NAME);
    CountingRelay relay;
    ASSERT_TRUE(relay.ok());
    uint16_t own = 0;
    pmap_get_portmapper_ports(nullptr, &own);
    ASSERT_EQ(own, 7000);

    ASSERT_EQ(__qjmo_pmap_set(390113, 8, 6, 40600), 1);
    ASSERT_EQ(__qjmo_pmap_set(0x2000a003, 1, 6, 40601), 1);
    EXPECT_EQ(relay.connections(), 2);
    pmap_cache_clear();
    sockaddr_in a = loopback();
    // A cacheable service: the second look-up is answered by the cache.
    EXPECT_EQ(pmap_service_getport(sa(a), 390113, 8, 6, PMAP_ASK_OWN), 40600);
    EXPECT_EQ(relay.connections(), 3);
    EXPECT_EQ(pmap_service_getport(sa(a), 390113, 8, 6, PMAP_ASK_OWN), 40600);
    EXPECT_EQ(relay.connections(), 3);
    // Any other program asks every time.
    EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a003, 1, 6, PMAP_ASK_OWN), 40601);
    EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a003, 1, 6, PMAP_ASK_OWN), 40601);
    EXPECT_EQ(relay.connections(), 5);
    EXPECT_EQ(pmap_service_getport_nonblock(sa(a), 0x2000a003, 1, 6, PMAP_ASK_OWN, 2), 40601);
    EXPECT_EQ(relay.connections(), 6);
    EXPECT_EQ(pmap_service_getport_nonblock(sa(a), 390113, 8, 6, PMAP_ASK_OWN, 2), 40600);
    EXPECT_EQ(relay.connections(), 6);
    // After the cache is cleared it asks again.
    pmap_cache_clear();
    EXPECT_EQ(pmap_service_getport(sa(a), 390113, 8, 6, PMAP_ASK_OWN), 40600);
    EXPECT_EQ(relay.connections(), 7);
    EXPECT_EQ(__qjmo_pmap_unset(390113, 8), 1);
    EXPECT_EQ(__qjmo_pmap_unset(0x2000a003, 1), 1);
}

TEST(PmapClntPrivate, SystemPortMapperAfterTheOwn)
{
    run_private("PmapClntInner.DISABLED_SystemPortMapperAfterTheOwn",
                "sunrpc 111/tcp portmapper\nsunrpc 111/udp portmapper\n");
}

TEST(PmapClntInner, DISABLED_SystemPortMapperAfterTheOwn)
{
    if (!inside())
        GTEST_SKIP() << "runs inside PmapClntPrivate.SystemPortMapperAfterTheOwn";
    unsetenv(PMAP_ENV_NAME);
    uint16_t sys = 0, own = 0;
    pmap_get_portmapper_ports(&sys, &own);
    EXPECT_EQ(own, 7938);
    ASSERT_EQ(sys, 111);
    ASSERT_FALSE(tcp_reachable(own));

    tirpcsvc::Server server;
    if (!server.start({"-r", "-p", "390113", "-l", "60"}))
        FAIL() << server.error();
    sockaddr_in a = loopback();
    // The own port mapper does not answer; the system one does and its
    // answers are never cached.
    EXPECT_EQ(pmap_service_getport(sa(a), 390113, 1, 6, PMAP_ASK_OWN | PMAP_ASK_SYSTEM),
              server.tcp_port());
    EXPECT_EQ(thread_cache(), "");
    EXPECT_EQ(env_pmaps(), "");
    EXPECT_EQ(pmap_service_getport(sa(a), 390113, 1, 6, PMAP_ASK_OWN), 0);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);

    // The fallback answers when the system port mapper has nothing.
    pmap_fallback(counting_fallback);
    EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a004, 1, 6, PMAP_ASK_SYSTEM), 4242);
    EXPECT_EQ(fallback_calls, 1);
    EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a004, 1, 6, PMAP_ASK_OWN), 0);
    EXPECT_EQ(fallback_calls, 1);
    pmap_fallback(nullptr);
    EXPECT_EQ(pmap_service_getport(sa(a), 0x2000a004, 1, 6, PMAP_ASK_SYSTEM), 0);
}

namespace {

struct broadcast_answer {
    int calls = 0;
    unsigned result = 0;
    int port = 0;
    std::string from;
    int stop_after = 1;
};

int note_answer(void *results, sockaddr *address, void *context)
{
    auto *b = static_cast<broadcast_answer *>(context);
    ++b->calls;
    b->result = *static_cast<unsigned *>(results);
    char text[64] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(address)->sin_addr, text, sizeof text);
    b->from = text;
    b->port = ntohs(reinterpret_cast<sockaddr_in *>(address)->sin_port);
    return b->calls >= b->stop_after;
}

// Answers indirect calls on the own port mapper's port of every interface.
struct BroadcastResponder {
    int sock = -1;
    std::atomic<bool> stop{false};
    std::mutex lock;         // guards at and seen while the thread runs
    std::vector<double> at;  // seconds since start of each request
    std::vector<std::vector<uint32_t>> seen;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::thread t;
    explicit BroadcastResponder(uint16_t port)
    {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        bind(sock, sa(a), sizeof a);
        t = std::thread([this] {
            while (!stop) {
                pollfd p{sock, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                char buf[2000];
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(sock, buf, sizeof buf, 0, sa(from), &fl);
                if (n <= 0)
                    continue;
                std::string req(buf, static_cast<size_t>(n));
                size_t pos = 0;
                uint32_t xid = get_word(req, pos);
                pos += 12;
                uint32_t vers = get_word(req, pos);
                uint32_t proc = get_word(req, pos);
                for (int i = 0; i < 2; ++i) {
                    get_word(req, pos);
                    pos += (get_word(req, pos) + 3) & ~3u;
                }
                std::vector<uint32_t> v = {vers, proc};
                for (int i = 0; i < 4; ++i)
                    v.push_back(get_word(req, pos));
                {
                    std::lock_guard<std::mutex> g(lock);
                    seen.push_back(v);
                    at.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                            .count());
                }
                uint32_t words[] = {htonl(xid), htonl(1),    0,        0,        0,
                                    0,          htonl(4567), htonl(4), htonl(77)};
                sendto(sock, words, sizeof words, 0, sa(from), fl);
            }
        });
    }
    // Waits until a request has come; the limit only stops a hang.
    bool wait_for_request()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (!seen.empty())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<double> finish()
    {
        stop = true;
        if (t.joinable())
            t.join();
        return at;
    }
    ~BroadcastResponder()
    {
        finish();
        close(sock);
    }
};

}  // namespace

TEST(PmapClntPrivate, Broadcast)
{
    run_private("PmapClntInner.DISABLED_Broadcast",
                "sunrpc 111/tcp portmapper\nsunrpc 111/udp portmapper\n");
}

// A veth pair inside the private network gives the broadcast two interfaces.
TEST(PmapClntInner, DISABLED_Broadcast)
{
    if (!inside())
        GTEST_SKIP() << "runs inside PmapClntPrivate.Broadcast";
    if (system("ip link add kx0 type veth peer name kx1 && "
               "ip addr add 10.99.0.1/24 broadcast 10.99.0.255 dev kx0 && "
               "ip addr add 10.99.0.2/24 broadcast 10.99.0.255 dev kx1 && "
               "ip link set kx0 up && ip link set kx1 up") != 0)
        GTEST_SKIP() << "cannot create a veth pair";
    uint16_t own = 0;
    pmap_get_portmapper_ports(nullptr, &own);
    xdrproc_t xu = reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_int);
    xdrproc_t xv = reinterpret_cast<xdrproc_t>(__qjmo_xdr_void);
    {
        BroadcastResponder r(own);
        unsigned res = 0;
        broadcast_answer b;
        EXPECT_EQ(__qjmo_clnt_broadcast(390999, 4, 1, xv, nullptr, xu, &res, note_answer, &b),
                  RPC_SUCCESS);
        EXPECT_EQ(b.calls, 1);
        EXPECT_EQ(b.result, 77u);
        EXPECT_EQ(b.port, 4567);
        EXPECT_EQ(b.from.rfind("10.99.0.", 0), 0u) << b.from;
        r.finish();
        ASSERT_FALSE(r.seen.empty());
        EXPECT_EQ(r.seen[0], (std::vector<uint32_t>{2, 5, 390999, 4, 1, 0}));
    }
    {
        // Without an answer function: one round of sends, then success,
        // short of the 3 s wait for answers however loaded the machine.
        BroadcastResponder r(own);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(__qjmo_clnt_broadcast(390999, 4, 1, xv, nullptr, xu, nullptr, nullptr, nullptr),
                  RPC_SUCCESS);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
        EXPECT_TRUE(r.wait_for_request()) << "nothing was sent";
    }
    {
        // Answers that never stop it: sent at 0 s and again after the 3 s
        // wait, status 5 after the 6 s wait.
        BroadcastResponder r(own);
        unsigned res = 0;
        broadcast_answer b;
        b.stop_after = 1000;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(__qjmo_clnt_broadcast(390999, 4, 1, xv, nullptr, xu, &res, note_answer, &b),
                  RPC_TIMEDOUT);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(took, 8.9);
        EXPECT_LT(took, 60.0);  // a wait that never ends, not the load
        // Rounds are told apart by the waits between them, which load only
        // lengthens: sends of one round go back to back.
        std::vector<double> at = r.finish();
        std::vector<int> rounds;
        std::vector<double> round_start;
        for (size_t i = 0; i < at.size(); ++i) {
            if (i == 0 || at[i] - at[i - 1] > 2.0) {
                rounds.push_back(0);
                round_start.push_back(at[i]);
            }
            ++rounds.back();
        }
        ASSERT_EQ(rounds.size(), 2u) << "sent at 0 s and after the 3 s wait, no more";
        EXPECT_GE(round_start[1] - round_start[0], 2.9);
        EXPECT_EQ(b.calls, rounds[0] + rounds[1]);
    }
}
