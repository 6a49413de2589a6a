// Server connection and session start against the stand-in server: the
// master client, a direct traditional save whose bytes reach the storage
// node's stream file, and the fall-backs (68 for 84, 55 for 65, the
// server-mediated path after an RPC error that is not of severity 3 or 4).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "messages/attrlist.h"
#include "qvr/lib/rap/locators.h"
#include "messages/msglog.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_setup.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testutil/mmd_deadline_env.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

// What the last captured call printed: numbered messages on standard error.
std::string Printed;
bool posted(int id)
{
    return Printed.find(std::to_string(id) + ":") != std::string::npos;
}

// Milliseconds the calls paused through the one sleep, none of them slept.
int64_t Slept_ms = 0;
void record_sleep(int ms)
{
    Slept_ms += ms;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
        at = end + 1;
    }
    return out;
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

class SaveStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SaveStartPrivate only";
        // The media daemon's port is never cached: clients ask the port
        // mapper, which is the stand-in's on 111 in the private namespace.
        static const unsigned char key[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5,
                                                         8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2,
                                                         6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
        ASSERT_TRUE(server.write_file("appkey." + std::to_string(kAppid),
                                      std::string(reinterpret_cast<const char *>(key), 32)));
        ASSERT_TRUE(server.start({}, 111)) << server.error();
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {QVRSIMD_EXECD_PROG, QVRSIMD_EXECD_VERS},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS}})
            ASSERT_TRUE(server.route(prog, vers));
        qjmo_authinit(nullptr, "qvrstat", kAppid, key);
        t = get_qvr_t_varp();
        t->jobid = 77;
        // The storage node is this host: keep to the traditional stream.
        set_do_not_use_immediate(1);
        Slept_ms = 0;
        testutil::set_sleep(record_sleep);
    }
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        qvr_exit();
        t->jobid = 0;
        Use_direct = 1;
        set_do_not_use_immediate(0);
        attrlist_free(attrs);
        attrs = nullptr;
        server.stop();
    }
    void rules(const char *file, const std::string &text)
    {
        ASSERT_TRUE(server.write_file(file, text));
    }
    std::string log(const char *file) { return server.read_file(file); }
    static constexpr int32_t kAppid = 44;
    errinfo *start(int mode, int64_t *savetime, int *direct)
    {
        attrlist_set(&attrs, "DIRECT_ACCESS", "No");
        return qvr_start("client1", "/db/full", 0, mode, 0, 0, savetime, nullptr, 0, &attrs, 2, 0,
                         direct);
    }
    // A start refused with text, after which the session's end leaves the
    // process no more descriptors than fds.
    void expect_start_refused(const char *text, int fds)
    {
        errinfo *err = qvr_init("localhost");
        ASSERT_EQ(err, nullptr) << text_of(err);
        err = start(0, nullptr, nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(text_of(err).c_str(), text);
        msg_free(err);
        qvr_exit();
        EXPECT_EQ(testutil::open_fd_count(), fds);
    }

    resdbt::Tree tree;
    qvrsimd_test::Proc server;
    qvr_t *t = nullptr;
    attr *attrs = nullptr;
};

TEST_F(SaveStart, DISABLED_InitMakesAnAuthenticatedMasterClient)
{
    errinfo *err = start(0, nullptr, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text ? err->text : "", "No current connection");
    msg_free(err);

    ASSERT_EQ(err = qvr_init("localhost"), nullptr) << text_of(err);
    ASSERT_NE(t->qvr_clnt, nullptr);
    unsigned long prog = 0;
    ASSERT_TRUE(CLNT_CONTROL(t->qvr_clnt, CLGET_PROG, reinterpret_cast<char *>(&prog)));
    EXPECT_EQ(prog, QVR_SERVER_PROG);
    // Strong authentication: neither none, unix nor short.
    ASSERT_NE(t->qvr_clnt->cl_auth, nullptr);
    EXPECT_GT(t->qvr_clnt->cl_auth->ah_cred.oa_flavor, 2);
    EXPECT_STREQ(t->qvr_server, "localhost");
    // The version-2 procedures answer on it.
    rules(QVRSIMD_MASTERD_CONF, "skew 0\n");
    Use_direct = 0;
    int64_t when = 1800000000;
    ASSERT_EQ(err = start(0, &when, nullptr), nullptr) << text_of(err);
    EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "start 84 ").size(), 1u);
    EXPECT_GE(t->qvr_cid, 0);
}

// The master daemon's client waits at most the receive deadline, not for
// ever: a frozen server fails the session start once its reply is overdue.
// Nothing here is bounded by the clock: without the deadline it would hang.
TEST_F(SaveStart, DISABLED_AFrozenMasterDaemonFailsTheStartAtTheDeadline)
{
    DeadlineEnv deadlines("1", "3");
    errinfo *err = qvr_init("localhost");
    ASSERT_EQ(err, nullptr) << text_of(err);
    timeval wait{};
    int state = 0;
    ASSERT_TRUE(CLNT_CONTROL(t->qvr_clnt, CLGET_TIMEOUT, &wait));
    ASSERT_TRUE(CLNT_CONTROL(t->qvr_clnt, CLGET_TIMEOUT_STATE, &state));
    EXPECT_EQ(state, CLNT_TIMEOUT_SET);
    EXPECT_EQ(wait.tv_sec, 3);
    rules(QVRSIMD_MASTERD_CONF, "skew 0\n");
    Use_direct = 0;
    int64_t when = 1800000000;
    {
        Frozen f(server.pid());
        err = start(0, &when, nullptr);
    }
    ASSERT_NE(err, nullptr);
    msg_free(err);
}

// The save's index session against a frozen server: its attempts, their
// inner tries and the pauses between them are one wait, which the receive
// deadline ends on the test clock.
TEST_F(SaveStart, DISABLED_AFrozenIndexEndsTheIndexSetUpWithinTheDeadline)
{
    DeadlineEnv deadlines("1", "5");
    errinfo *err = nullptr;
    int64_t took_ms = 0;
    {
        Frozen f(server.pid());
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        err = qvr_index_connect_setup("localhost", "client1", 1);
        took_ms = (qj_monotonic_us() - start) / 1000;
    }
    ASSERT_NE(err, nullptr);
    msg_free(err);
    EXPECT_LE(took_ms, 5000);
}

// The save's index session waits out a busy index, 2 s a try on the test
// clock, and gives up at once on an index that refuses the session or
// drops the connection.
TEST_F(SaveStart, DISABLED_TheIndexSetUpWaitsOutABusyIndexOnly)
{
    const struct {
        const char *index;
        bool opens;
        size_t starts;
        int64_t slept_ms;
    } cases[] = {
        {"busy 1 2\n", true, 3, 4000},
        {"drop 1 1\n", false, 1, 0},  // a lost connection is not waited out
        {"error 1 55000 1\n", false, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        rules(QVRSIMD_INDEXD_CONF, c.index);
        const size_t before = lines_with(log(QVRSIMD_INDEXD_LOG), "start ").size();
        Slept_ms = 0;
        errinfo *err = qvr_index_connect_setup("localhost", "client1", 1);
        EXPECT_EQ(err == nullptr, c.opens) << text_of(err);
        msg_free(err);
        EXPECT_EQ(t->sc.index_handle != nullptr, c.opens);
        EXPECT_EQ(lines_with(log(QVRSIMD_INDEXD_LOG), "start ").size() - before, c.starts);
        EXPECT_EQ(Slept_ms, c.slept_ms);
        index_destroy();
    }
    rules(QVRSIMD_INDEXD_CONF, "");
}

TEST_F(SaveStart, DISABLED_DirectTraditionalSaveReachesTheStorageNode)
{
    errinfo *err = qvr_init("localhost");
    ASSERT_EQ(err, nullptr) << text_of(err);
    int direct = -1;
    int64_t when = 0;
    ASSERT_EQ(err = start(0, &when, &direct), nullptr) << text_of(err);
    EXPECT_EQ(direct, 1);
    EXPECT_EQ(t->qvr_clnt, nullptr);
    EXPECT_EQ(t->qvr_cid, -1);
    ASSERT_NE(t->qvr_mm_handle, nullptr);
    ASSERT_NE(t->sc.index_handle, nullptr);
    EXPECT_NE(t->sc.sc_buf, nullptr);
    EXPECT_EQ(t->sc.isave, nullptr);
    EXPECT_EQ(t->dfa_save, 0);
    EXPECT_GT(when, 0);
    EXPECT_STREQ(t->storage_node, "localhost");
    // The save set was started by 65 with the job id; the master daemon
    // granted no session.
    const std::string mlog = log(QVRSIMD_MMD_LOG);
    EXPECT_EQ(lines_with(mlog, "sstart 65").size(), 1u);
    const auto jobs = lines_with(mlog, "jobattrs ");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].find("job id=77"), std::string::npos) << jobs[0];
    EXPECT_NE(jobs[0].find("DIRECT_ACCESS=No"), std::string::npos) << jobs[0];
    EXPECT_TRUE(lines_with(log(QVRSIMD_MASTERD_LOG), "start ").empty());
    EXPECT_EQ(lines_with(log(QVRSIMD_INDEXD_LOG), "start client1 ").size(), 1u);

    const std::string data = pattern(3 * 1024 * 1024);
    ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(err = qvr_mm_xdr_flush(), nullptr) << text_of(err);
    EXPECT_EQ(t->sc.sc_offset, data.size());
    EXPECT_EQ(t->sc.sc_mm_failed, 0);
    // The records go one-way: wait until the stand-in has them all.
    std::string got;
    for (int i = 0; i < 6000 && got.size() < data.size(); ++i) {
        if (i)
            usleep(10000);
        got = server.saved_sets();
    }
    ASSERT_EQ(err = index_end(t->sc.index_handle, 1), nullptr) << text_of(err);
    t->sc.index_handle = nullptr;
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    const std::string ilog = log(QVRSIMD_INDEXD_LOG);
    EXPECT_EQ(lines_with(ilog, "end 1").size(), 1u);
    qvr_exit();
    EXPECT_EQ(t->qvr_mm_handle, nullptr);
    EXPECT_EQ(t->sc.sc_xdr.x_ops, nullptr);
}

// A checkpoint of a Client Direct save commits the file first: its bytes
// are synced and the storage node hears how far the file got before the
// checkpoint names that position.
TEST_F(SaveStart, DISABLED_AClientDirectCheckpointCommitsTheFileBeforeTheUpdate)
{
    const std::string dir = testutil::make_temp_dir("savedfa");
    const std::string file = dir + "/ss";
    std::ofstream(file).flush();  // the storage daemon's file
    rules(QVRSIMD_MMD_CONF, "device adv_file localhost /local - - 131072\ndfapath " + file + "\n");
    errinfo *err = qvr_init("localhost");
    ASSERT_EQ(err, nullptr) << text_of(err);
    attrlist_set(&attrs, "DIRECT_ACCESS", "Yes");
    ASSERT_EQ(err = qvr_start("client1", "/db/full", 0, 0, 0, 0, nullptr, nullptr, 0, &attrs, 2, 0,
                              nullptr),
              nullptr)
        << text_of(err);
    ASSERT_EQ(t->dfa_save, 1) << log(QVRSIMD_MMD_LOG);
    rules(QVRSIMD_MMD_LOG, "");
    const std::string data = pattern(1 << 20);
    ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(err = qvr_mm_chunk_flush(), nullptr) << text_of(err);
    EXPECT_EQ(t->sc.sc_mm_failed, 0);
    std::ifstream in(file, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == data) << stored.size();
    const std::string mlog = log(QVRSIMD_MMD_LOG);
    const std::string size = std::to_string(data.size());
    const size_t pre = mlog.find("precommit " + size + " 1\n");
    const size_t upd = mlog.find("cr_update " + std::to_string(t->sc.sc_nfiles) + " " + size +
                                 "\n");
    ASSERT_NE(pre, std::string::npos) << mlog;
    ASSERT_NE(upd, std::string::npos) << mlog;
    EXPECT_LT(pre, upd) << mlog;
}

// A direct save started without a suggested time lets the storage node
// choose it, even when the connection's earlier session through the server
// was granted another.
TEST_F(SaveStart, DISABLED_ADirectSaveWithoutATimeIgnoresTheEarlierSessionsTime)
{
    errinfo *err = qvr_init("localhost");
    ASSERT_EQ(err, nullptr) << text_of(err);
    rules(QVRSIMD_MASTERD_CONF, "skew 0\n");
    Use_direct = 0;
    const int64_t granted = time(nullptr) + 400000;
    int64_t when = granted;
    ASSERT_EQ(err = start(0, &when, nullptr), nullptr) << text_of(err);
    ASSERT_EQ(when, granted);
    ASSERT_GE(t->qvr_cid, 0);

    Use_direct = 1;
    const int64_t before = time(nullptr);
    int direct = -1;
    ASSERT_EQ(err = start(0, nullptr, &direct), nullptr) << text_of(err);
    EXPECT_EQ(direct, 1);
    EXPECT_GE(t->sc.sc_savetime, before);
    EXPECT_LT(t->sc.sc_savetime, granted);
}

// A checkpointed save to a storage node without checkpoint updates fails
// naming the node, or "?" when its binding names no host, and keeps none of
// the connections it made before the check.
TEST_F(SaveStart, DISABLED_ANodeWithoutCheckpointRestartIsNamed)
{
    const int before = testutil::open_fd_count();
    const struct {
        const char *credsvc;
        const char *text;
    } cases[] = {
        {"", "Storage node 'localhost' does not support checkpoint restart functionality."},
        {"mmd host -\n", "Storage node '?' does not support checkpoint restart functionality."},
    };
    rules(QVRSIMD_MMD_CONF, "noproc 66\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.credsvc);
        rules(QVRSIMD_CREDSVC_CONF,
              std::string(c.credsvc) + "parmsattr Checkpoint enabled=Enabled\n");
        expect_start_refused(c.text, before);
    }
    rules(QVRSIMD_CREDSVC_CONF, "");
}

// A checkpointed save whose index refuses the checkpoint setting: an index
// without the attribute (a code ending in 8 of the index range) names the
// server as one without checkpoint restart; another refusal comes back as
// the index said it. Neither keeps a connection.
TEST_F(SaveStart, DISABLED_AnIndexRefusingCheckpointsIsNamedOrQuoted)
{
    const int before = testutil::open_fd_count();
    const struct {
        const char *index;
        const char *text;
    } cases[] = {
        {"error 9 70008 1\n",
         "The server 'localhost' does not support checkpoint restart functionality."},
        {"error 9 70005 1\n", "The index daemon refuses the call."},
        {"error 9 80008 1\n", "The index daemon refuses the call."},
    };
    rules(QVRSIMD_CREDSVC_CONF, "parmsattr Checkpoint enabled=Enabled\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        rules(QVRSIMD_INDEXD_CONF, c.index);
        expect_start_refused(c.text, before);
    }
    rules(QVRSIMD_INDEXD_CONF, "");
    rules(QVRSIMD_CREDSVC_CONF, "");
}

// Credentials refused for the master daemon fail the set-up and close the
// connection already made: tried again and again, no descriptor is left open.
TEST_F(SaveStart, DISABLED_RefusedCredentialsLeaveNoConnectionOpen)
{
    rules(QVRSIMD_CREDSVC_CONF, "error 23010\n");
    int after_first = -1;
    for (int i = 0; i < 3; ++i) {
        errinfo *err = qvr_init("localhost");
        ASSERT_NE(err, nullptr);
        msg_free(err);
        EXPECT_EQ(t->qvr_clnt, nullptr);
        if (i == 0)
            after_first = testutil::open_fd_count();
        EXPECT_EQ(testutil::open_fd_count(), after_first) << i;
    }
    rules(QVRSIMD_CREDSVC_CONF, "");
}

// Each case: the stand-ins' rules, whether the session ends up direct, and
// what the logs and messages show.
struct fallback_case {
    const char *name;
    const char *masterd;
    const char *mmd;
    const char *credsvc;
    bool ok;
    int direct;
    const char *masterd_line;  // a line the master daemon logs (or "")
    const char *mmd_line;      // a line the media daemon logs (or "")
    std::vector<int> messages;
};

TEST_F(SaveStart, DISABLED_FallBacks)
{
    const fallback_case cases[] = {
        {"no 84: 68", "noproc 84\n", "", "", true, 0, "start 68 ", "", {}},
        {"no 65: 55 with the job id", "", "noproc 65\n", "", true, 1, "", "jobid 77", {}},
        {"rpc severity 2: start pools",
         "",
         "",
         "error 22010\n",
         true,
         0,
         "start 84 ",
         "",
         {206529, 98520}},
        {"rpc severity 3: returned", "", "", "error 23010\n", false, 0, "", "", {206529}},
    };
    for (const fallback_case &c : cases) {
        SCOPED_TRACE(c.name);
        Use_direct = std::string(c.masterd).empty() ? 1 : 0;
        errinfo *err = qvr_init("localhost");
        ASSERT_EQ(err, nullptr) << text_of(err);
        rules(QVRSIMD_MASTERD_CONF, c.masterd);
        rules(QVRSIMD_MMD_CONF, c.mmd);
        rules(QVRSIMD_CREDSVC_CONF, c.credsvc);
        const size_t mlines = lines_with(log(QVRSIMD_MASTERD_LOG), c.masterd_line).size();
        const size_t dlines = lines_with(log(QVRSIMD_MMD_LOG), c.mmd_line).size();
        const size_t starts = lines_with(log(QVRSIMD_MASTERD_LOG), "start ").size();
        int direct = -1;
        int64_t when = 0;
        testing::internal::CaptureStderr();
        err = start(0, &when, &direct);
        Printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err == nullptr, c.ok) << text_of(err);
        if (c.ok) {
            EXPECT_EQ(direct, c.direct);
        }
        if (*c.masterd_line) {
            EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), c.masterd_line).size(), mlines + 1);
        }
        if (*c.mmd_line) {
            EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), c.mmd_line).size(), dlines + 1);
        }
        for (int id : c.messages)
            EXPECT_TRUE(posted(id)) << id;
        if (!c.ok) {
            EXPECT_FALSE(posted(98520));
            EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "start ").size(), starts);
        }
        msg_free(err);
        rules(QVRSIMD_CREDSVC_CONF, "");
        qvr_exit();
        attrlist_free(attrs);
        attrs = nullptr;
    }
}

// The approved time is the suggested one plus the skew: small differences
// are slept off, a large one is reported and slept off unless the flag
// file says otherwise. A suggested time ahead of the clock that comes back
// as it went is not waited for.
TEST_F(SaveStart, DISABLED_SaveTimeSync)
{
    Use_direct = 0;
    const int64_t now = time(nullptr);
    struct {
        int64_t ahead, skew;
        bool flag;
        uint64_t min_sleep, max_sleep;  // 0, 0: no sleep
        bool outrageous;
    } cases[] = {{0, 0, false, 0, 0, false},
                 {30, 0, false, 0, 0, false},
                 {0, 5, false, 3, 5, false},
                 {0, 2000, false, 1990, 2000, true},
                 {0, 2000, true, 0, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.skew);
        errinfo *err = qvr_init("localhost");
        ASSERT_EQ(err, nullptr) << text_of(err);
        rules(QVRSIMD_MASTERD_CONF, "skew " + std::to_string(c.skew) + "\n");
        qj_mkdirpath(find_qvrdebugdir(), 0700);
        const std::string flag = std::string(find_qvrdebugdir()) + "/qvrstartnoexcesssnooze";
        if (c.flag)
            std::ofstream(flag).put('\n');
        Slept_ms = 0;
        int64_t when = now + c.ahead;
        testing::internal::CaptureStderr();
        err = start(0, &when, nullptr);
        Printed = testing::internal::GetCapturedStderr();
        ASSERT_EQ(err, nullptr) << text_of(err);
        EXPECT_EQ(when, now + c.ahead + c.skew);
        EXPECT_GE(Slept_ms, static_cast<int64_t>(c.min_sleep) * 1000);
        EXPECT_LE(Slept_ms, static_cast<int64_t>(c.max_sleep) * 1000);
        EXPECT_EQ(posted(100938), c.outrageous);
        EXPECT_EQ(posted(100940), c.outrageous && c.flag);
        EXPECT_EQ(posted(100939), c.outrageous && !c.flag);
        if (c.flag)
            std::remove(flag.c_str());
        qvr_exit();
        attrlist_free(attrs);
        attrs = nullptr;
    }
}

// The tests above need the stand-in's port mapper on the port clients ask
// (no free port 111 outside a private network namespace).
TEST(SaveStartPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("SaveStart.DISABLED_*");
}

}  // namespace
