// Media daemon requests against the stand-in (qvrsimd): connecting and
// pinging, a traditional save in batched records, the save end's try-again
// loop, a dropped connection, and reading the stored save set back.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testutil/mmd_deadline_env.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/test_clock.h"

namespace {

// The milliseconds the code paused through the one sleep, none waited for.
int64_t Slept_ms = 0;

std::vector<std::string> lines_with(const std::string &log, const std::string &head)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

std::string pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

class MediaDaemon : public ::testing::Test {
protected:
    void SetUp() override { qjui_create(&ssid, 1, 4242); }
    void TearDown() override
    {
        mm_exit(&handle);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        proc.stop();
    }
    // The stand-in with rules, and a handle on a plain TCP client to it.
    void start(const std::string &rules)
    {
        ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, rules));
        ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_STREAM, ""));
        ASSERT_TRUE(proc.start()) << proc.error();
        connect();
    }
    void connect()
    {
        // A daemon just thawed may still be working off what piled up: its
        // port mapper is asked again, for up to a minute, only to stop a hang.
        uint16_t port = 0;
        for (int i = 0; i < 600 && (port = proc.getport(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS)) == 0;
             ++i)
            usleep(100000);
        ASSERT_NE(port, 0);
        mm_exit(&handle);
        handle = qvrsimd_test::mmd_handle_at(port);
        ASSERT_NE(handle, nullptr);
        get_qvr_t_varp()->qvr_mm_handle = handle;
    }
    std::string log() { return proc.read_file(QVRSIMD_MMD_LOG); }
    // The save set's records as the flush callback sends them: each record
    // in two pieces.
    errinfo *send_records(const std::string &data)
    {
        for (size_t at = 0; at < data.size(); at += 10240) {
            const size_t n = std::min<size_t>(10240, data.size() - at);
            mm_chunk2_rec rec{};
            rec.ssid = ssid;
            rec.buf1 = const_cast<char *>(data.data() + at);
            rec.len1 = static_cast<uint32_t>(n / 3);
            rec.buf2 = rec.buf1 + rec.len1;
            rec.len2 = static_cast<uint32_t>(n - rec.len1);
            if (errinfo *e = mm_chunk2(handle, &rec))
                return e;
        }
        return nullptr;
    }

    qvrsimd_test::Proc proc;
    mm_handle *handle = nullptr;
    ssid_t ssid{};
};

TEST_F(MediaDaemon, PingsAnswerFailOrTimeOutWithinTheirBudget)
{
    struct Case {
        const char *rules;
        bool ok;
        int max_seconds;
        int64_t paused_ms;  // a refused first ping pauses before the second
    } cases[] = {{"", true, 2, 0},
                 {"pingmismatch\n", false, 2, Mm_retry.null_pause_ms},
                 {"pingtimeout\n", false, 8, 0}};
    testutil::set_sleep([](int ms) { Slept_ms += ms; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        start(c.rules);
        Slept_ms = 0;
        const auto t0 = std::chrono::steady_clock::now();
        errinfo *e = mm_null(handle);
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - t0)
                              .count();
        EXPECT_EQ(e == nullptr, c.ok);
        if (e) {
            EXPECT_EQ(e->code, 55180);
            EXPECT_NE(std::string(e->text).find("Unable to contact qvrmmd 0"), std::string::npos);
        }
        EXPECT_LE(secs, c.max_seconds);
        EXPECT_EQ(Slept_ms, c.paused_ms);
        // A ping that succeeded makes no new client.
        EXPECT_EQ(lines_with(log(), "ping").size(), c.ok ? 1u : 0u);
        err_free(e);
        TearDown();
        SetUp();
    }
    testutil::set_sleep(nullptr);
}

TEST_F(MediaDaemon, TraditionalSaveStoresTheRecordsAndEndsOnce)
{
    start("");
    attr *job = attrlist_build("job id", "31", nullptr, nullptr);
    ss_t ss{};
    ssid_t id;
    std::memset(&id, 0xFF, sizeof id);
    ASSERT_EQ(mm_job_sstart(handle, &ss, 0, &id, job), nullptr);
    attrlist_free(job);
    ssid = id;
    const std::string data = pattern(3 * 1024 * 1024, 3);
    ASSERT_EQ(send_records(data), nullptr);
    ASSERT_EQ(mm_mark(handle, &ssid, 12), nullptr);
    ASSERT_EQ(mm_send(handle, &ssid, 0, 12), nullptr);
    const std::string l = log();
    EXPECT_EQ(lines_with(l, "sstart 65").size(), 1u);
    // 307 full records and the rest: 20 id bytes, the length and the data.
    EXPECT_EQ(lines_with(l, "chunk 10240").size(), data.size() / 10240);
    EXPECT_EQ(lines_with(l, "send ").size(), 1u);
    EXPECT_EQ(lines_with(l, "send 12 0").size(), 1u);
    // Stored once: in the started save set's own file only.
    EXPECT_TRUE(proc.saved_sets() == data);
    EXPECT_EQ(proc.read_file(QVRSIMD_MMD_STREAM), "");
}

TEST_F(MediaDaemon, SaveEndTriesAgainWithTheFlagForcedFromTheNinth)
{
    start("status2 41 8\n");
    ASSERT_EQ(mm_send(handle, &ssid, 0, 5), nullptr);
    const std::vector<std::string> sends = lines_with(log(), "send ");
    ASSERT_EQ(sends.size(), 9u);
    for (size_t i = 0; i < sends.size(); ++i)
        EXPECT_EQ(sends[i], i < 8 ? "send 5 0" : "send 5 1");
}

TEST_F(MediaDaemon, DroppedConnectionFailsTheRecords)
{
    start("dropafter 100\n");
    // Batched records fail at the latest at the next synchronous call.
    errinfo *e = send_records(pattern(150 * 10240, 9));
    if (!e)
        e = mm_send(handle, &ssid, 0, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 10000, 2);  // an RPC-layer error
    err_free(e);
    EXPECT_EQ(lines_with(log(), "chunk ").size(), 100u);
    // The daemon may have read the end behind the records before it cut
    // the connection (that depends only on the scheduling); the end fails
    // all the same and is never asked again on a new connection.
    EXPECT_LE(lines_with(log(), "send ").size(), 1u) << log();
}

// A frozen daemon fails the stream's records once a write has stalled for
// the send deadline, and the save end once its reply is overdue by the
// receive deadline; both messages name the daemon's host. Nothing here is
// bounded by the clock: without the deadlines the test would hang.
TEST_F(MediaDaemon, FrozenDaemonFailsTheStreamWithAMessageNamingTheServer)
{
    DeadlineEnv deadlines("1", "2");
    start("");
    char host[257] = {};
    ASSERT_EQ(qj_gethostname(host, 256), 0);
    const std::string names = "qvrmmd on host '" + std::string(host) + "'";
    // A ping leaves the client waiting at most the receive deadline.
    ASSERT_EQ(mm_null(handle), nullptr);
    timeval wait{};
    ASSERT_TRUE(CLNT_CONTROL(handle->client, CLGET_TIMEOUT, &wait));
    EXPECT_EQ(wait.tv_sec, 2);

    const std::string record = pattern(10240, 5);
    errinfo *e = nullptr;
    long sent = 0;
    {
        Frozen f(proc.pid());
        // The socket buffers fill up, then a write stalls.
        while (!e && sent < 100000) {
            mm_chunk2_rec rec{};
            rec.ssid = ssid;
            rec.buf1 = const_cast<char *>(record.data());
            rec.len1 = 4000;
            rec.buf2 = rec.buf1 + 4000;
            rec.len2 = 10240 - 4000;
            e = mm_chunk2(handle, &rec);
            ++sent;
        }
    }
    ASSERT_NE(e, nullptr) << sent;
    EXPECT_EQ(e->code / 10000, 2) << e->text;
    EXPECT_NE(std::string(e->text).find(names), std::string::npos) << e->text;
    err_free(e);

    // The broken stream is given up; the end on a new connection is left
    // unanswered while the daemon is frozen.
    connect();
    mm_wait_default(handle->client);
    {
        Frozen f(proc.pid());
        e = mm_send(handle, &ssid, 0, 1);
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 10000, 2) << e->text;
    EXPECT_EQ(e->code % 1000, RPC_TIMEDOUT) << e->text;
    EXPECT_NE(std::string(e->text).find(names), std::string::npos) << e->text;
    err_free(e);
}

// The deadlines a user sets: whole seconds, 0 for none, the defaults when
// unset. Anything else is refused at the session start with a message
// naming the variable, and the deadlines in force stay.
TEST(MediaDaemonDeadlines, SessionStartReadsThemFromTheEnvironment)
{
    struct Row {
        const char *send, *recv;  // absent: unset
        int send_sec, recv_sec;   // -1: refused
        const char *named;        // the variable a refusal names
    } rows[] = {
        {nullptr, nullptr, 300, 900, nullptr},
        {"45", "1200", 45, 1200, nullptr},
        {"90", "1999", 90, 1999, nullptr},
        {"0", "0", 0, 0, nullptr},
        {"007", nullptr, 7, 900, nullptr},
        {nullptr, "2147483647", 300, 2147483647, nullptr},
        {"", nullptr, -1, -1, "QVR_MMD_SEND_TIMEOUT"},
        {"abc", nullptr, -1, -1, "QVR_MMD_SEND_TIMEOUT"},
        {"-5", nullptr, -1, -1, "QVR_MMD_SEND_TIMEOUT"},
        {nullptr, "10s", -1, -1, "QVR_MMD_RECV_TIMEOUT"},
        {nullptr, " 60", -1, -1, "QVR_MMD_RECV_TIMEOUT"},
        {nullptr, "+60", -1, -1, "QVR_MMD_RECV_TIMEOUT"},
        {nullptr, "2147483648", -1, -1, "QVR_MMD_RECV_TIMEOUT"},
        {"60", "1.5", -1, -1, "QVR_MMD_RECV_TIMEOUT"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << (r.send ? r.send : "(unset)") << " / " << (r.recv ? r.recv : "(unset)"));
        DeadlineEnv before("11", "22");
        auto put = [](const char *name, const char *value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        put("QVR_MMD_SEND_TIMEOUT", r.send);
        put("QVR_MMD_RECV_TIMEOUT", r.recv);
        if (r.send_sec >= 0) {
            errinfo *e = mm_load_deadlines();
            EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
            err_free(e);
            EXPECT_EQ(mm_deadlines().send_sec, r.send_sec);
            EXPECT_EQ(mm_deadlines().recv_sec, r.recv_sec);
            // A new connection's authentication waits no longer than a request.
            if (r.recv_sec < 1800) {
                EXPECT_EQ(rpc_auth_exchange_secs(), r.recv_sec);
            }
            continue;
        }
        // Both session starts refuse before they connect to anything.
        const std::string named = r.named;
        const std::string quoted = "'" +
                                   std::string(named == "QVR_MMD_SEND_TIMEOUT" ? r.send : r.recv) +
                                   "'";
        for (errinfo *e : {qvr_init("localhost"), qvr_index_connect_setup("localhost", "c1", 1)}) {
            ASSERT_NE(e, nullptr);
            const std::string text = e->text ? e->text : "";
            EXPECT_NE(text.find(named), std::string::npos) << text;
            EXPECT_NE(text.find(quoted), std::string::npos) << text;
            err_free(e);
        }
        EXPECT_EQ(mm_deadlines().send_sec, 11);
        EXPECT_EQ(mm_deadlines().recv_sec, 22);
    }
}

// A media daemon that refuses the connection: the persistent connection
// tries are one wait that the receive deadline ends (no try starts that it
// leaves no time for), on the test clock, each retry said in one line
// naming the daemon and the deadline; without a deadline the tries' count
// ends it.
TEST(MediaDaemonDeadlines, PersistentConnectionTriesEndAtTheReceiveDeadline)
{
    // The stand-in's media daemon routed, then the stand-in gone.
    qvrsimd_test::Proc proc;
    ASSERT_TRUE(proc.start()) << proc.error();
    ASSERT_TRUE(proc.route(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS));
    proc.stop();
    const struct {
        int deadline;
        int64_t slept_ms;
        size_t lines;
        const char *says;
    } rows[] = {
        {20, 15000, 3, "retrying in 5 s, 3 of 719, within the receive deadline (20 s)"},
        {0, 719 * 5000, 719, "retrying in 5 s, 719 of 719\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.deadline);
        mm_handle h{nullptr, nullptr, QVRMMD_VERS, 0};
        mm_give_deadlines(-1, row.deadline);
        errinfo *e = nullptr;
        int64_t slept = 0;
        testing::internal::CaptureStderr();
        {
            testutil::SleepMovesClock clock;
            e = mm_init(&h, 1);
            slept = clock.slept();
        }
        const std::string said = testing::internal::GetCapturedStderr();
        mm_give_deadlines(-1, -1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, 77998u) << (e->text ? e->text : "");
        // The creation error rendered, not its raw record.
        const std::string text = e->text ? e->text : "";
        EXPECT_NE(text.find("Unable to connect to qvrmmd server : "), std::string::npos) << text;
        EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        err_free(e);
        EXPECT_EQ(h.client, nullptr);
        EXPECT_EQ(slept, row.slept_ms);
        EXPECT_EQ(lines_with(said, "qvrmmd on host 'localhost': ").size(), row.lines);
        EXPECT_NE(said.find(row.says), std::string::npos) << said.substr(said.size() - 400);
    }
}

TEST_F(MediaDaemon, RecoverReadsTheStoredSaveSetBack)
{
    start("recover 5 mmd.stream\n");
    const std::string data = pattern(200000, 4);
    ASSERT_EQ(send_records(data), nullptr);
    ASSERT_EQ(mm_send(handle, &ssid, 0, 1), nullptr);
    connect();
    Recv_immediate = 0;
    rlist_t rl{};
    rl.ssid = ssid;
    ASSERT_EQ(mm_read(handle, &rl, 5), nullptr);
    XDR *stream = nullptr;
    ASSERT_EQ(mm_retrieve(handle, 5, &stream), nullptr);
    ASSERT_NE(stream, nullptr);
    std::string got(data.size(), '\0');
    ASSERT_TRUE(__qjmo_xdr_opaque(stream, got.data(), static_cast<uint32_t>(got.size())));
    EXPECT_TRUE(got == data);
    Recv_immediate = 1;
    rstatus_reply end{};
    EXPECT_EQ(mm_rend(&handle, 5, &end), nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
    EXPECT_EQ(handle, nullptr);  // the connection ends with the recover
    get_qvr_t_varp()->qvr_mm_handle = nullptr;
    const std::string l = log();
    EXPECT_EQ(lines_with(l, "read 5").size(), 1u);
    EXPECT_EQ(lines_with(l, "rend 36 5").size(), 1u);
}

// The "corrupt" rule serves the stored stream with bytes inverted, for the
// readers' own checks to catch; the file itself stays intact. A stream
// longer than the pieces it goes out in has each inverted byte (both sides
// of a piece's end, the first and last offsets) land where it belongs.
TEST_F(MediaDaemon, CorruptRuleInvertsEachServedByteAndKeepsTheFile)
{
    const struct {
        const char *what;
        size_t size;
        bool saved;  // saved through the daemon, else written as the stored file
        std::vector<size_t> flips;
    } cases[] = {
        {"one record stream", 200000, true, {1000}},
        {"across pieces", 5u << 19, false, {0, (1u << 20) - 1, 1u << 20, (5u << 19) - 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string rules = "recover 5 mmd.stream\n";
        for (size_t at : c.flips)
            rules += "corrupt " + std::to_string(at) + "\n";
        start(rules);
        const std::string data = pattern(c.size, 4);
        if (c.saved) {
            ASSERT_EQ(send_records(data), nullptr);
            ASSERT_EQ(mm_send(handle, &ssid, 0, 1), nullptr);
            connect();
        } else {
            ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_STREAM, data));
        }
        Recv_immediate = 0;
        rlist_t rl{};
        rl.ssid = ssid;
        ASSERT_EQ(mm_read(handle, &rl, 5), nullptr);
        XDR *stream = nullptr;
        ASSERT_EQ(mm_retrieve(handle, 5, &stream), nullptr);
        ASSERT_NE(stream, nullptr);
        std::string got(data.size(), '\0');
        ASSERT_TRUE(__qjmo_xdr_opaque(stream, got.data(), static_cast<uint32_t>(got.size())));
        std::string expected = data;
        for (size_t at : c.flips)
            expected[at] = static_cast<char>(expected[at] ^ 0xFF);
        EXPECT_TRUE(got == expected);
        EXPECT_TRUE(proc.read_file(QVRSIMD_MMD_STREAM) == data);
        Recv_immediate = 1;
        rstatus_reply end{};
        EXPECT_EQ(mm_rend(&handle, 5, &end), nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
    }
}

}  // namespace

namespace {

// A one-way request gets no answer, so only its sending can fail: once the
// daemon is gone, the stream's flush that finds the connection closed says so.
TEST_F(MediaDaemon, OneWayRequestToALostDaemonFails)
{
    start("");
    mm_chunk2_rec flush{};
    flush.ssid = ssid;
    ASSERT_EQ(mm_chunk2(handle, &flush), nullptr);
    proc.stop();
    errinfo *e = nullptr;
    for (int i = 0; i < 8 && !e; ++i)
        e = mm_chunk2(handle, &flush);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 10000, 2);  // an RPC-layer error
    err_free(e);
}

TEST_F(MediaDaemon, DeviceRequestsCloneSessionsAndTheOldRecoverEnd)
{
    start("noproc 36\n");
    qvr_t *t = get_qvr_t_varp();
    EXPECT_EQ(mm_deactivate(handle, "a", "b", 0, 5, "c", "d"), nullptr);
    EXPECT_EQ(mm_check(handle, "a", "b"), nullptr);
    uint64_t clone = 0;
    ASSERT_EQ(mm_clonestart(handle, nullptr, &clone), nullptr);
    EXPECT_EQ(handle->mode, 1);
    EXPECT_NE(clone, 0u);
    EXPECT_EQ(mm_cloneend(handle, static_cast<uint32_t>(clone)), nullptr);
    EXPECT_EQ(handle->mode, 0);
    rstatus_reply end{};
    ASSERT_EQ(mm_rend_ext(&handle, 3, &end), nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
    EXPECT_EQ(t->recover_server_32bit, 1);  // later recover lists go 32-bit
    EXPECT_NE(handle, nullptr);             // the connection is kept
    t->recover_server_32bit = 0;
    set_recover_server_is_32bit(0);
    const std::string l = log();
    EXPECT_EQ(lines_with(l, "oneway 9 2").size(), 1u);  // flag2 only
    EXPECT_EQ(lines_with(l, "oneway 10").size(), 1u);
    EXPECT_EQ(lines_with(l, "clonestart").size(), 1u);
    EXPECT_EQ(lines_with(l, "cloneend " + std::to_string(clone)).size(), 1u);
    EXPECT_EQ(lines_with(l, "rend 8 3").size(), 1u);
}

}  // namespace

namespace {

// An immediate clone is asked of a daemon on this host, and its answer
// returned; a daemon without the procedure, or no handle, gives none.
TEST_F(MediaDaemon, ImmediateCloneSetUpReturnsTheLocalDaemonsAnswer)
{
    start("");
    ichunk_setup_results res{};
    EXPECT_EQ(mm_iclone_setup(handle, &res), 1);
    EXPECT_EQ(lines_with(log(), "iclone_setup").size(), 1u);
    ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, "noproc 26\n"));
    EXPECT_EQ(mm_iclone_setup(handle, &res), 0);
    EXPECT_EQ(mm_iclone_setup(nullptr, &res), 0);
}

}  // namespace

namespace {

// What a restore's synchronous requests report, as the daemon answers each:
// done, refused with the daemon's own code, or never sent without a handle.
TEST_F(MediaDaemon, RecoverRequestsReportTheDaemonsAnswer)
{
    start("");
    mm_vol_info info{};
    volid_t vol{};
    const struct {
        const char *what;
        unsigned long proc;
        const char *logged;
        std::function<errinfo *(mm_handle *)> call;
    } rows[] = {
        {"read", MM_READ, "read 5",
         [](mm_handle *h) {
             rlist_t rl{};
             return mm_read(h, &rl, 5);
         }},
        {"recover status", MM_SET_RECOVER_STATUS, "recover_status 4096",
         [](mm_handle *h) { return mm_set_recover_status(h, 1, 4096); }},
        {"attributes", MM_RECOV_UPDATE_ATTRS, "recov_update",
         [](mm_handle *h) { return mm_recov_update_attrs(h, 5, nullptr); }},
        {"clone read counts", MM_CR_UPDATE64, "cr_update 3 4096",
         [](mm_handle *h) { return mm_cr_update(h, nullptr, 3, 4096); }},
        {"backup image", MM_LOAD_BACKUP_IMAGE64, "load_image",
         [&vol](mm_handle *h) { return mm_load_backup_image(h, &vol, 2); }},
        {"volume info", MM_GET_VOL_INFO, "vol_info",
         [&info](mm_handle *h) { return mm_get_vol_info(h, 1, &info); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, ""));
        const size_t before = lines_with(log(), row.logged).size();
        errinfo *e = row.call(handle);
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        err_free(e);
        EXPECT_EQ(lines_with(log(), row.logged).size(), before + 1);

        ASSERT_TRUE(
            proc.write_file(QVRSIMD_MMD_CONF, "status1 " + std::to_string(row.proc) + " 3001\n"));
        e = row.call(handle);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 3001);
        err_free(e);

        e = row.call(nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 55180);
        err_free(e);
    }
    // The volume the daemon named is the caller's to keep.
    ASSERT_NE(info.vi_text[0], nullptr);
    EXPECT_STREQ(info.vi_text[0], "standin.001");
    EXPECT_EQ(info.vi_num[4], 5u);
    for (char *text : info.vi_text)
        std::free(text);
}

// A recover or clone read starts with a stream named by the daemon; an older
// daemon gets the older procedure; a refusal hands back the daemon's error,
// and a call that fails says so.
TEST_F(MediaDaemon, ReadStartsGiveTheStreamOrTheReason)
{
    start("");
    const struct {
        const char *what;
        const char *rules;
        bool clone;
        int code;  // 0: a stream; -1: an RPC-layer error
        const char *logged;
    } rows[] = {
        {"recover", "", false, 0, "rstart 64"},
        {"recover, older daemon", "noproc 64\n", false, 0, "rstart 59"},
        {"recover refused", "status1 64 3002\n", false, 3002, "rstart 64"},
        {"recover, no procedure", "noproc 64\nnoproc 59\n", false, -1, nullptr},
        {"clone read", "", true, 0, "crstart 58"},
        {"clone read refused", "status1 58 3003\n", true, 3003, "crstart 58"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, row.rules));
        const size_t before = row.logged ? lines_with(log(), row.logged).size() : 0;
        rlist_t rl{};
        rstart_reply rs{};
        crstart_reply cr{};
        errinfo *e = row.clone ? mm_crstart(handle, &rl, "client1", &cr)
                               : mm_job_rstart(handle, "client1", &rl, 1, &rs, nullptr);
        if (row.code == 0) {
            EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
            const recstream_info *stream = row.clone ? cr.cr_streams : rs.rs_streams;
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(stream->v2, 1u);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &rs);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_crstart_reply), &cr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(row.code > 0 ? e->code : e->code / 10000, row.code > 0 ? row.code : 2);
        }
        err_free(e);
        if (row.logged) {
            EXPECT_EQ(lines_with(log(), row.logged).size(), before + 1);
        }
    }
}

}  // namespace
