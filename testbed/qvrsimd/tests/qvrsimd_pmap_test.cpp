// The qvrsimd program and its port mapper: start-up and stop, the port
// mapper protocol by hand, through our client and through libtirpc's
// (tirpcclnt, rpcinfo), and the port mapper client of our library against
// it. rpcinfo -p only asks port 111, so those checks run in a private
// network namespace (skipped where namespaces are not permitted).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"

namespace {

using qvrsimd_test::Proc;

constexpr uint32_t kExecd = 390113;

std::string run_tool(const std::string &cmd)
{
    return testproc::command_output(cmd + " 2>&1");
}

std::string tirpcclnt(uint16_t port, const char *proto, uint32_t prog, uint32_t vers,
                      const std::string &cmd)
{
    return run_tool(std::string(TIRPCCLNT) + " -T 5000 127.0.0.1 " + std::to_string(port) + " " +
                    proto + " " + std::to_string(prog) + " " + std::to_string(vers) + " " + cmd);
}

// A client of our library to the port mapper at `port`.
CLIENT *pmap_client(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    return __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), PMAPPROG, PMAPVERS, &sock, 400,
                                 400);
}

bool_t xdr_pmap_arg(XDR *x, void *p)
{
    return __qjmo_xdr_pmap(x, static_cast<pmap *>(p));
}
bool_t xdr_bool_res(XDR *x, void *p)
{
    return __qjmo_xdr_bool(x, static_cast<bool_t *>(p));
}
bool_t xdr_list(XDR *x, void *p)
{
    return __qjmo_xdr_pmaplist(x, static_cast<pmaplist **>(p));
}

const timeval kWait = {5, 0};

using mapping = std::tuple<unsigned long, unsigned long, unsigned long, unsigned long>;

std::set<mapping> dump(CLIENT *c)
{
    pmaplist *head = nullptr;
    std::set<mapping> out;
    if (CLNT_CALL(c, PMAPPROC_DUMP, __qjmo_xdr_void, nullptr, xdr_list, &head, kWait) !=
        RPC_SUCCESS)
        return out;
    for (pmaplist *l = head; l; l = l->pml_next)
        out.insert(
            {l->pml_map.pm_prog, l->pml_map.pm_vers, l->pml_map.pm_prot, l->pml_map.pm_port});
    __qjmo_xdr_free(xdr_list, &head);
    return out;
}

}  // namespace

TEST(QvrsimdProgram, ServesUntilTerminatedAndKeepsAKeyFile)
{
    Proc p;
    ASSERT_TRUE(p.start()) << p.error();
    EXPECT_NE(p.pmap_port(), 0);
    // The port mapper knows itself and the execution service's program.
    EXPECT_EQ(p.getport(PMAPPROG, PMAPVERS), p.pmap_port());
    EXPECT_EQ(p.getport(PMAPPROG, PMAPVERS, IPPROTO_UDP), p.pmap_port());
    EXPECT_NE(p.getport(kExecd, 1), 0);
    EXPECT_EQ(p.getport(kExecd, 1, IPPROTO_UDP), 0);
    EXPECT_EQ(p.getport(0x20000777, 1), 0);
    struct stat st {};
    ASSERT_EQ(stat(p.path("credkey").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string key = p.read_file("credkey");
    EXPECT_EQ(p.stop(), 0);  // SIGTERM ends it cleanly

    // A restart keeps the key.
    ASSERT_TRUE(p.start()) << p.error();
    EXPECT_EQ(p.read_file("credkey"), key);
    kill(p.pid(), SIGINT);
    int st2 = 0;
    ASSERT_EQ(waitpid(p.pid(), &st2, 0), p.pid());
    EXPECT_TRUE(WIFEXITED(st2) && WEXITSTATUS(st2) == 0);
}

TEST(QvrsimdProgram, RefusesBadOptions)
{
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"--pmap-port", "0"}},                            // no state directory
        {{"--statedir", "/tmp", "--pmap-port", "65536"}},  // no such port
        {{"--statedir", "/tmp", "--pmap-port", "12x"}},
        {{"--statedir", "/tmp", "--frobnicate", "1"}},
        {{"--statedir"}},
        {{"--statedir", "/dev/null/sub"}},
        {{"--statedir", "/tmp", "--parent", "0"}},
        {{"--statedir", "/tmp", "--parent", "1x"}},
    };
    for (const Case &c : cases) {
        std::string cmd = qvrsimd_test::program_path();
        for (const std::string &a : c.args)
            cmd += " '" + a + "'";
        int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << cmd << " -> " << rc;
    }
    // A key file that is not 32 bytes stops the start.
    Proc p;
    ASSERT_TRUE(p.write_file("short.key", "0123456789"));
    EXPECT_FALSE(p.start({"--keyfile", p.path("short.key")}));
}

// A server whose parent died without stopping it (a crashed test) stops by
// itself rather than hold the test runner's output open.
TEST(QvrsimdProgram, StopsWhenTheParentItWasGivenIsGone)
{
    // Orphans come to this process, which can then wait for them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Proc p;  // only for its state directory
    const std::string prog = qvrsimd_test::program_path();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t mid = fork();
    ASSERT_GE(mid, 0);
    if (mid == 0) {
        std::string parent = std::to_string(getpid());
        std::vector<std::string> args{prog, "--statedir", p.path("."), "--pmap-port",
                                      "0",  "--parent",   parent};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t server = -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&server, prog.c_str(), &fa, nullptr, argv.data(), environ);
        (void)!write(fds[1], &server, sizeof server);
        _exit(0);
    }
    close(fds[1]);
    pid_t server = -1;
    ASSERT_EQ(read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    close(fds[0]);
    ASSERT_GT(server, 0);
    int st = 0;
    ASSERT_EQ(waitpid(mid, &st, 0), mid);
    // A long limit: it only tells a server that stays from a slow one.
    pid_t r = 0;
    for (int i = 0; i < 3000 && (r = waitpid(server, &st, WNOHANG)) == 0; ++i)
        usleep(20000);
    EXPECT_EQ(r, server);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    if (r == 0) {
        kill(server, SIGKILL);
        waitpid(server, &st, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(QvrsimdProgram, PortMapperThatIsTakenFailsTheStart)
{
    Proc a, b;
    ASSERT_TRUE(a.start()) << a.error();
    EXPECT_FALSE(b.start({}, a.pmap_port()));
}

TEST(QvrsimdPmap, SetUnsetGetportDumpThroughOurClient)
{
    Proc p;
    ASSERT_TRUE(p.start()) << p.error();
    CLIENT *c = pmap_client(p.pmap_port());
    ASSERT_NE(c, nullptr);
    const uint16_t execd = p.getport(kExecd, 1);

    struct Step {
        unsigned long proc;
        pmap m;
        bool want;
    } steps[] = {
        {PMAPPROC_SET, {0x20000777, 1, IPPROTO_TCP, 5555}, true},
        {PMAPPROC_SET, {0x20000777, 1, IPPROTO_TCP, 5556}, false},  // triple mapped already
        {PMAPPROC_SET, {0x20000777, 1, IPPROTO_UDP, 5557}, true},
        {PMAPPROC_SET, {0x20000777, 2, IPPROTO_TCP, 5558}, true},
        {PMAPPROC_SET, {PMAPPROG, 2, IPPROTO_TCP, 9}, false},        // the port mapper's own
        {PMAPPROC_SET, {0x20000778, 1, 99, 5559}, false},            // no such protocol
        {PMAPPROC_SET, {0x20000778, 1, IPPROTO_TCP, 70000}, false},  // no such port
        {PMAPPROC_UNSET, {PMAPPROG, 2, 0, 0}, false},
        {PMAPPROC_UNSET, {0x20000777, 1, 0, 0}, true},  // both protocols
        {PMAPPROC_UNSET, {0x20000777, 1, 0, 0}, false},
    };
    for (Step &s : steps) {
        bool_t r = !s.want;
        ASSERT_EQ(CLNT_CALL(c, s.proc, xdr_pmap_arg, &s.m, xdr_bool_res, &r, kWait), RPC_SUCCESS);
        EXPECT_EQ(r != 0, s.want) << s.proc << " " << s.m.pm_prog << " " << s.m.pm_vers << " "
                                  << s.m.pm_prot << " " << s.m.pm_port;
    }
    std::set<mapping> want = {{PMAPPROG, 2, IPPROTO_TCP, p.pmap_port()},
                              {PMAPPROG, 2, IPPROTO_UDP, p.pmap_port()},
                              {kExecd, 1, IPPROTO_TCP, execd},
                              {kExecd, 2, IPPROTO_TCP, execd},
                              {0x20000777, 2, IPPROTO_TCP, 5558}};
    std::set<mapping> got = dump(c);
    for (const mapping &m : want)
        EXPECT_EQ(got.count(m), 1u) << std::get<0>(m) << "/" << std::get<1>(m);
    EXPECT_EQ(got.count({0x20000777, 1, IPPROTO_TCP, 5555}), 0u);
    EXPECT_EQ(p.getport(0x20000777, 2), 5558);

    // No indirect calls; unknown procedures and versions get the RPC errors.
    EXPECT_EQ(CLNT_CALL(c, PMAPPROC_CALLIT, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr,
                        kWait),
              RPC_PROCUNAVAIL);
    EXPECT_EQ(CLNT_CALL(c, 6, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, kWait),
              RPC_PROCUNAVAIL);
    // Arguments cut short do not decode.
    EXPECT_EQ(CLNT_CALL(c, PMAPPROC_GETPORT, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr,
                        kWait),
              RPC_CANTDECODEARGS);
    clnt_destroy_with_auth(&c);
}

TEST(QvrsimdPmap, LibtirpcClientOverTcpAndUdp)
{
    Proc p;
    ASSERT_TRUE(p.start()) << p.error();
    EXPECT_EQ(tirpcclnt(p.pmap_port(), "tcp", PMAPPROG, 2, "null"), "ok\n");
    EXPECT_EQ(tirpcclnt(p.pmap_port(), "udp", PMAPPROG, 2, "null"), "ok\n");
    EXPECT_EQ(tirpcclnt(p.pmap_port(), "tcp", PMAPPROG, 2, "proc 5"), "error 10\n");
    EXPECT_EQ(tirpcclnt(p.pmap_port(), "udp", PMAPPROG, 3, "null"), "error 9 low 2 high 2\n");
    EXPECT_EQ(tirpcclnt(p.getport(kExecd, 1), "tcp", kExecd, 1, "null"), "ok\n");

    // Datagrams that are no call are dropped; the service goes on.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p.pmap_port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string junk[] = {"x", std::string(40, '\0'), std::string(100, '\xff')};
    for (const std::string &j : junk)
        EXPECT_EQ(sendto(s, j.data(), j.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
                  static_cast<ssize_t>(j.size()));
    close(s);
    EXPECT_EQ(tirpcclnt(p.pmap_port(), "udp", PMAPPROG, 2, "null"), "ok\n");
}

TEST(QvrsimdPmap, RpcinfoPingsItsOwnPort)
{
    // Debian's rpcinfo asks the system's rpcbind first, even with -n.
    if (qvrsimd_test::pmap_getport(111, PMAPPROG, PMAPVERS) == 0)
        GTEST_SKIP() << "no port mapper on 127.0.0.1:111 (the private namespace test covers -n)";
    Proc p;
    ASSERT_TRUE(p.start()) << p.error();
    EXPECT_EQ(run_tool("rpcinfo -n " + std::to_string(p.pmap_port()) + " -t 127.0.0.1 100000 2"),
              "program 100000 version 2 ready and waiting\n");
}

// ---------------------------------------------------------------------------
// In a private network namespace: qvrsimd's port mapper on 111, where
// libtirpc's rpcinfo and our port mapper client (with "qvrrpc" at 111 in the
// services database) find it.

TEST(QvrsimdPmapPrivate, RpcinfoAndOurClientFindTheRegistrations)
{
    qvrsimd_test::expect_private_run_passes("QvrsimdPmapInner.DISABLED_RpcinfoAndOurClient");
}

namespace {

// rpcinfo -p lines as "prog vers proto port".
std::set<std::string> rpcinfo_p()
{
    std::set<std::string> lines;
    std::string out = run_tool("rpcinfo -p 127.0.0.1");
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        unsigned long prog = 0, vers = 0, port = 0;
        char proto[16] = {};
        if (std::sscanf(out.substr(at, end - at).c_str(), "%lu %lu %15s %lu", &prog, &vers, proto,
                        &port) == 4)
            lines.insert(std::to_string(prog) + " " + std::to_string(vers) + " " + proto + " " +
                         std::to_string(port));
        at = end + 1;
    }
    return lines;
}

}  // namespace

TEST(QvrsimdPmapInner, DISABLED_RpcinfoAndOurClient)
{
    if (!qvrsimd_test::inside_private_net())
        GTEST_SKIP() << "runs inside QvrsimdPmapPrivate only";
    Proc p;
    ASSERT_TRUE(p.start({}, 111)) << p.error();
    ASSERT_EQ(p.pmap_port(), 111);
    const uint16_t execd = p.getport(kExecd, 1);
    ASSERT_NE(execd, 0);

    std::set<std::string> listed = rpcinfo_p();
    for (const std::string &want :
         {std::string("100000 2 tcp 111"), std::string("100000 2 udp 111"),
          "390113 1 tcp " + std::to_string(execd), "390113 2 tcp " + std::to_string(execd)})
        EXPECT_EQ(listed.count(want), 1u) << want << "\n" << run_tool("rpcinfo -p 127.0.0.1");

    // Our library's registration and look-up against the own port mapper.
    uint16_t sys = 0, own = 0;
    pmap_get_portmapper_ports(&sys, &own);
    EXPECT_EQ(own, 111);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(pmap_service_getport(reinterpret_cast<sockaddr *>(&a), kExecd, 1, IPPROTO_TCP,
                                   PMAP_ASK_OWN),
              execd);
    EXPECT_EQ(__qjmo_pmap_set(0x20000777, 1, IPPROTO_TCP, 5555), 1);
    EXPECT_EQ(rpcinfo_p().count("536872823 1 tcp 5555"), 1u) << run_tool("rpcinfo -p 127.0.0.1");
    EXPECT_EQ(__qjmo_pmap_unset(0x20000777, 1), 1);
    EXPECT_EQ(rpcinfo_p().count("536872823 1 tcp 5555"), 0u);

    // rpcinfo pings a second instance's port mapper on its own port.
    Proc q;
    ASSERT_TRUE(q.start()) << q.error();
    EXPECT_EQ(run_tool("rpcinfo -n " + std::to_string(q.pmap_port()) + " -t 127.0.0.1 100000 2"),
              "program 100000 version 2 ready and waiting\n");
    EXPECT_EQ(run_tool("rpcinfo -t 127.0.0.1 390113 1"),
              "program 390113 version 1 ready and waiting\n");
    EXPECT_EQ(p.stop(), 0);
}

// A case that skips inside a private run did not run, so neither did the run:
// it is skipped and names that case, not the one that passed beside it.
TEST(PrivateRun, ACaseThatSkipsInsideSkipsTheRun)
{
    const qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("PrivateRunInner.DISABLED_*");
    if (r.output.rfind("namespaces, mounts or loopback not permitted here", 0) == 0)
        GTEST_SKIP() << r.output;
    // Only the first line: the run's own marks in a message would make ctest take a failure for a
    // skip.
    EXPECT_TRUE(r.skipped);
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')),
              "skipped inside the private run: PrivateRunInner.DISABLED_Skips");
}

TEST(PrivateRunInner, DISABLED_Passes)
{
    EXPECT_TRUE(qvrsimd_test::inside_private_net());
}

TEST(PrivateRunInner, DISABLED_Skips)
{
    GTEST_SKIP() << "planted";
}
