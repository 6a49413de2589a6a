// The call drivers' attempt loop (which failures rebuild the handle, which
// only retry, which end the call), the UDP time-outs of each attempt, SIGPIPE
// kept from the process during a call, and handle creation refusals.
#include "libqxnfs/nfs_rpc.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/tests/fake_clnt.h"
#include "messages/errtype.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace {

using testnfs::FakeClient;

// One scripted run of the attempt loop.
struct LoopRun {
    std::vector<int> statuses;  // returned by successive attempts
    int calls = 0;
    int creates = 0;
    int reconnects = 0;
    bool reconnect_fails = false;
};
LoopRun *Script;
FakeClient *Fake;

int scripted_call(nfs_conn *conn, uint32_t, void *, void *, int attempt)
{
    EXPECT_EQ(attempt, Script->calls + 1);
    EXPECT_EQ(conn->client, &Fake->handle);
    int status = Script->statuses.at(static_cast<size_t>(Script->calls++));
    Fake->last = static_cast<clnt_stat>(status);
    return status;
}

errinfo *scripted_create(nfs_conn *conn)
{
    ++Script->creates;
    conn->client = &Fake->handle;
    return nullptr;
}

errinfo *scripted_reconnect(nfs_conn *conn)
{
    ++Script->reconnects;
    if (Script->reconnect_fails) {
        conn->client = nullptr;
        return err_set(ERR_TYPE_SYSTEM, ECONNREFUSED);
    }
    conn->client = &Fake->handle;
    return nullptr;
}

struct LoopCase {
    const char *name;
    const char *transport;
    std::vector<int> statuses;
    bool reconnect_fails;
    int calls;
    int reconnects;
    int error_status;  // RPC status of the error returned, 0 none, -1 the reconnect's
};

void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << c.name;
}

class AttemptLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(AttemptLoop, SortsFailuresIntoRebuildRetryAndEnd)
{
    const LoopCase &c = GetParam();
    FakeClient fake;
    LoopRun run;
    run.statuses = c.statuses;
    run.reconnect_fails = c.reconnect_fails;
    Fake = &fake;
    Script = &run;
    nfs_conn conn{};
    conn.transport = const_cast<char *>(c.transport);
    conn.client = &fake.handle;
    errinfo *err = nfs_rpc_attempts(&conn, NFSPROC3_GETATTR, nullptr, nullptr, scripted_create,
                                    scripted_call, scripted_reconnect);
    EXPECT_EQ(run.calls, c.calls);
    EXPECT_EQ(run.reconnects, c.reconnects);
    EXPECT_EQ(run.creates, 0);
    if (c.error_status == 0) {
        EXPECT_EQ(err, nullptr) << (err && err->text ? err->text : "");
    } else {
        ASSERT_NE(err, nullptr);
        if (c.error_status > 0) {
            EXPECT_EQ(err->code / 10000, ERR_TYPE_RPC);
        }
        EXPECT_EQ(err->code % 1000, c.error_status > 0 ? c.error_status : ECONNREFUSED);
    }
    msg_free(err);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, AttemptLoop,
    ::testing::Values(
        LoopCase{"first_success", "tcp", {0}, false, 1, 0, 0},
        LoopCase{"version_mismatch_ends_at_once", "tcp", {9}, false, 1, 0, 9},
        LoopCase{"system_error_ends_at_once", "tcp", {12}, false, 1, 0, 12},
        LoopCase{"receive_failure_rebuilds", "tcp", {4, 0}, false, 2, 1, 0},
        LoopCase{"third_failure_is_returned_unrebuilt", "udp", {4, 3, 4}, false, 3, 2, 4},
        LoopCase{"auth_error_rebuilds", "tcp", {7, 0}, false, 2, 1, 0},
        LoopCase{"timeout_on_tcp_rebuilds", "tcp", {5, 0}, false, 2, 1, 0},
        LoopCase{"timeout_on_udp_only_retries", "udp", {5, 5, 5}, false, 3, 0, 5},
        LoopCase{"interrupted_retries", "tcp", {18, 23, 0}, false, 3, 0, 0},
        LoopCase{"failed_rebuild_ends_the_call", "tcp", {3}, true, 1, 1, -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AttemptLoop, CreatesAMissingHandleFirstAndRefusesNoConnection)
{
    FakeClient fake;
    LoopRun run;
    run.statuses = {0};
    Fake = &fake;
    Script = &run;
    nfs_conn conn{};
    EXPECT_EQ(nfs_rpc_attempts(&conn, 1, nullptr, nullptr, scripted_create, scripted_call,
                               scripted_reconnect),
              nullptr);
    EXPECT_EQ(run.creates, 1);
    EXPECT_EQ(run.calls, 1);

    errinfo *err = nfs_rpc_retry_call(nullptr, NFSPROC3_GETATTR, nullptr, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EINVAL);
}

// A write to a broken connection raises SIGPIPE in the caller; the driver
// takes it, and the thread's mask is as it was.
int raising_call(nfs_conn *, uint32_t, void *, void *, int)
{
    pthread_kill(pthread_self(), SIGPIPE);
    return 0;
}

TEST(AttemptLoop, KeepsSigpipeFromTheProcess)
{
    FakeClient fake;
    nfs_conn conn{};
    conn.client = &fake.handle;
    EXPECT_EQ(nfs_rpc_attempts(&conn, 1, nullptr, nullptr, scripted_create, raising_call,
                               scripted_reconnect),
              nullptr);
    sigset_t pending, mask;
    sigpending(&pending);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

// Over UDP every attempt doubles the procedure's base time-out once more.
TEST(ProcedureDispatch, LengthensUdpTimeoutsPerAttempt)
{
    struct Case {
        uint32_t procedure;
        std::vector<long> totals_ms;
    };
    for (const Case &c :
         {Case{NFSPROC3_GETATTR, {1500, 3000, 6000}}, Case{NFSPROC3_READ, {1750, 3500, 7000}},
          Case{NFSPROC3_COMMIT, {2500, 5000, 10000}}}) {
        FakeClient fake;
        fake.script = [](unsigned long, void *, void *) { return RPC_TIMEDOUT; };
        nfs_conn *conn = nfs_conn_create();
        ASSERT_NE(conn, nullptr);
        conn->transport = strdup("UDP");
        conn->client = &fake.handle;
        alignas(16) char result[512] = {};  // larger than every record
        errinfo *err = nfs_rpc_retry_call(conn, c.procedure, result, result);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code % 1000, RPC_TIMEDOUT);
        EXPECT_EQ(fake.timeouts_ms, c.totals_ms) << c.procedure;
        EXPECT_EQ(fake.procs, std::vector<unsigned long>(3, c.procedure));
        msg_free(err);
        conn->client = nullptr;
        nfs_conn_destroy(conn);
    }
}

TEST(ProcedureDispatch, ServesOnlyItsProcedures)
{
    FakeClient fake;
    nfs_conn conn{};
    conn.client = &fake.handle;
    for (uint32_t proc : {0u, 22u, 1000u})
        EXPECT_EQ(nfs_proc3_call(&conn, proc, nullptr, nullptr, 1), RPC_FAILED) << proc;
    EXPECT_EQ(nfs_compound_call(&conn, 0, nullptr, nullptr, 1), RPC_FAILED);
    EXPECT_TRUE(fake.procs.empty());
}

TEST(HandleCreation, RefusesUnknownTransportsAndHosts)
{
    EXPECT_EQ(libqxnfs_clnt_buf_create("127.0.0.1", NFS_RPC_PROGRAM, 3, "sctp", 0, 0, 1), nullptr);
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_UNKNOWNPROTO);
    EXPECT_EQ(libqxnfs_clnt_buf_create("no-such-host.invalid", NFS_RPC_PROGRAM, 3, "udp", 0, 0, 1),
              nullptr);
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_UNKNOWNHOST);
}

// A connection's create reports message 96138 coded by the creation error; a
// version 3 connection whose transport was defaulted tries UDP after TCP, for
// good, and one whose transport was given, or a version 4 one, does not.
TEST(HandleCreation, FallsBackToUdpOnlyForADefaultedVersion3Transport)
{
    struct Case {
        const char *transport;
        uint32_t version;
        const char *after;
    };
    for (const Case &c : {Case{"tcp", 3, "tcp"}, Case{nullptr, 3, "udp"}, Case{"", 4, "tcp"}}) {
        nfs_conn *conn = nfs_conn_create();
        ASSERT_NE(conn, nullptr);
        conn->host = strdup("no-such-host.invalid");
        conn->transport = c.transport ? strdup(c.transport) : nullptr;
        conn->read_size = conn->write_size = 65536;
        errinfo *err = c.version == 3 ? nfs_clnt_create(conn) : nfs_clnt_create_v4(conn);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code % 1000, RPC_UNKNOWNHOST);
        EXPECT_NE(std::string(err->text).find("Unable to create RPC client for NFS service on "
                                              "server 'no-such-host.invalid'"),
                  std::string::npos)
            << err->text;
        EXPECT_EQ(conn->client, nullptr);
        EXPECT_STREQ(conn->transport, c.after);
        // UDP holds transfers to 8192 bytes.
        EXPECT_EQ(conn->read_size, std::strcmp(c.after, "udp") == 0 ? 8192u : 65536u);
        msg_free(err);
        nfs_conn_destroy(conn);
    }
}

// A UDP handle of a port kind this library binds gets a socket already bound.
TEST(HandleCreation, UdpHandleGetsItsOwnBoundSocket)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    CLIENT *clnt = libqxnfs_clnt_udp_create(reinterpret_cast<sockaddr *>(&to), NFS_RPC_PROGRAM, 3,
                                            1, &sock, 0, 0, 0);
    ASSERT_NE(clnt, nullptr);
    ASSERT_GE(sock, 0);
    int type = 0;
    socklen_t type_len = sizeof type;
    EXPECT_EQ(getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &type_len), 0);
    EXPECT_EQ(type, SOCK_DGRAM);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&local), &len), 0);
    EXPECT_NE(local.sin_port, 0);
    CLNT_DESTROY(clnt);
}

// Which refusals ask for a reserved port without an authentication error
// (EPERM always, EACCES only from NFSv4, no error never), and the switch to
// reserved ports drops the handle so that the next call makes a new one.
TEST(HandleCreation, SystemRefusalsAskForAReservedPortAndTheSwitchDropsTheHandle)
{
    struct Case {
        int type;  // 0: no error
        int number;
        bool v4;
        bool needs;
    };
    nfs_conn conn{};
    for (const Case &c :
         {Case{0, 0, false, false}, Case{ERR_TYPE_SYSTEM, EPERM, false, true},
          Case{ERR_TYPE_SYSTEM, EACCES, false, false}, Case{ERR_TYPE_SYSTEM, EACCES, true, true},
          Case{ERR_TYPE_SYSTEM, ENOENT, true, false}}) {
        errinfo *err = c.type ? err_set(c.type, c.number) : nullptr;
        EXPECT_EQ(nfs_rpc_needs_reserved_port(&conn, err, c.v4), c.needs) << c.number << c.v4;
        msg_free(err);
    }
    FakeClient fake;
    conn.client = &fake.handle;
    nfs_rpc_use_reserved_port(&conn);
    EXPECT_EQ(conn.reserved_port, 1);
    EXPECT_EQ(conn.client, nullptr);
    nfs_rpc_use_reserved_port(nullptr);
}

// A fatal status hands back the handle's own description of the failure.
TEST(AttemptLoop, AFatalStatusReturnsTheHandlesOwnRecord)
{
    FakeClient fake;
    LoopRun run;
    run.statuses = {RPC_PROGVERSMISMATCH};
    Fake = &fake;
    Script = &run;
    nfs_conn conn{};
    conn.client = &fake.handle;
    errinfo *err = nfs_rpc_attempts(&conn, NFSPROC3_GETATTR, nullptr, nullptr, scripted_create,
                                    scripted_call, scripted_reconnect);
    ASSERT_NE(err, nullptr);
    errinfo *own = clnt_geterrinfo(&fake.handle, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(err->structext.id, own->structext.id);
    EXPECT_STREQ(err->text, own->text);
    msg_free(own);
    msg_free(err);
}

}  // namespace
