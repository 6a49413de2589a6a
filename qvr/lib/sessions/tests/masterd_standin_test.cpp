// The stand-in master daemon's session procedures through the real stubs:
// approved save times with a skew, the fall-back start, bounded versions,
// recover streams naming their media daemon, session ends counting saves
// and late answers.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <string>

#include "messages/attrlist.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

// Frees what decoding allocated inside the reply, not the reply itself, which lives on the test's
// stack. That is why a reply can be passed to a second call after its release.
template <typename R>
void release(bool_t (*proc)(XDR *, R *), R *r)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), r);
}

// The stubs return only null when a call fails, so the reason has to be read from the client
// handle before another call replaces it.
rpc_err error_of(CLIENT *clnt)
{
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    return e;
}

// Body encoder for a save that sends nothing and reports success, so a test can count saves
// without building file data.
bool_t no_body(XDR *, void *)
{
    return TRUE;
}

// Each test gets its own server and its own connection. The empty rule file is written before the
// server starts, and both programs are routed before the client connects.
class MasterSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, ""));
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS));
        ASSERT_TRUE(server.proc.route(390436, 1));
        errinfo *err = secret_server_connect("localhost", &clnt);
        ASSERT_EQ(err, nullptr) << text_of(err);
    }
    // googletest runs this even when an assertion ended SetUp early, so clnt may still be null.
    // The client goes before the server it talks to.
    void TearDown() override
    {
        if (clnt)
            clnt_destroy_with_auth(&clnt);
        server.proc.stop();
    }
    // Replaces the whole rule file while the server runs, so rules from an earlier call do not add
    // up. The assertion leaves only this helper; the calling test goes on after a failed write.
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, text));
    }
    resdbt::Tree tree;
    resdbt::StandIn server;
    CLIENT *clnt = nullptr;
};

TEST_F(MasterSessions, StartsApproveTheSkewedTimeAndEndsCountSaves)
{
    rules("skew 3600\n");
    // With the skew of 3600 the approved time has to be 1800003600, not the suggested one.
    const int64_t suggested = 1800000000;
    ctxstart_pools_v3 st{CTX_SAVE, 0, 4096, 0, suggested, const_cast<char *>("/db"), 0, nullptr};
    ctxinfo_v3 r3{};
    ASSERT_NE(clntqvr_start_pools_3_2("client1", &st, clnt, &r3), nullptr);
    EXPECT_EQ(r3.ci_stat.status, QVR_STAT_OK);
    EXPECT_EQ(r3.ci_savetime, suggested + 3600);
    EXPECT_EQ(r3.ci_size, 4096u);
    // Copied out before the release, since the id is needed for the saves, for the end and for
    // comparison with the next session's id.
    const long cid = r3.ci_cid;
    release(xdr_ctxinfo_v3, &r3);

    for (int i = 0; i < 2; ++i) {
        save_reply sr{};
        ASSERT_NE(clntqvr_save_2(save_request{cid, no_body, nullptr}, clnt, &sr), nullptr);
        EXPECT_EQ(sr.sr_stat.status, QVR_STAT_OK);
        release(xdr_save_reply, &sr);
    }
    ctxstatus_v2 end{};
    ASSERT_NE(clntqvr_end_2_2(cid, clnt, &end), nullptr);
    EXPECT_EQ(end.cs_stat.status, QVR_STAT_OK);
    EXPECT_EQ(end.cs_nfiles, 2u);
    release(xdr_ctxstatus_v2, &end);
    // The session is gone: a second end is refused.
    ASSERT_NE(clntqvr_end_2_2(cid, clnt, &end), nullptr);
    // The refusal arrives inside the reply: the call itself succeeded and returned a result, so
    // only the status shows it.
    EXPECT_EQ(end.cs_stat.status, QVR_STAT_FAILED);
    release(xdr_ctxstatus_v2, &end);

    // Without 84 the version-2 start answers with the same rule; a status-1
    // rule refuses it.
    rules("noproc 84\nskew -60\n");
    // Here the call itself fails, so r3 holds nothing to release and the handle tells why.
    EXPECT_EQ(clntqvr_start_pools_3_2("client1", &st, clnt, &r3), nullptr);
    EXPECT_EQ(error_of(clnt).re_status, RPC_PROCUNAVAIL);
    ctxstart_pools_v2 st2{CTX_SAVE, 0, 1, 0, static_cast<time_t>(suggested), nullptr, 0, nullptr};
    ctxinfo_v2 r2{};
    ASSERT_NE(clntqvr_start_pools_2_2("client1", &st2, clnt, &r2), nullptr);
    EXPECT_EQ(r2.ci_stat.status, QVR_STAT_OK);
    // A negative skew moves the time back: 1800000000 - 60 = 1799999940.
    EXPECT_EQ(r2.ci_savetime, suggested - 60);
    EXPECT_GT(r2.ci_cid, cid);
    release(xdr_ctxinfo_v2, &r2);
    // The code in the rule comes back in the reply's error, and the skew rule is gone because the
    // file was replaced.
    rules("status1 68 7777 no more sessions\n");
    ASSERT_NE(clntqvr_start_pools_2_2("client1", &st2, clnt, &r2), nullptr);
    EXPECT_EQ(r2.ci_stat.status, QVR_STAT_FAILED);
    EXPECT_EQ(r2.ci_stat.err.code, 7777);
    release(xdr_ctxinfo_v2, &r2);
}

// Versions through the server: at most 99 of them whatever was asked, the
// server asked for one more, and the more flag says whether it had them.
TEST_F(MasterSessions, VersionsThroughTheServerStopAt99AndSayWhenThereAreMore)
{
    // The session record belongs to the thread and outlives this test, while clnt is destroyed in
    // TearDown. The three fields are therefore saved here and put back at the end.
    qvr_t *t = get_qvr_t_varp();
    CLIENT *const was_clnt = t->qvr_clnt;
    const auto was_cid = t->qvr_cid;
    const auto was_direct = t->direct;
    t->qvr_clnt = clnt;
    t->qvr_cid = 1;
    t->direct = 0;
    // Asked for 7 with 150 known, the eighth version proves there are more and is dropped; with
    // exactly 7 known no eighth arrives and the flag stays 0.
    const struct {
        uint32_t known, asked, want;
        int32_t more;
    } rows[] = {{150, 500, 99, 1}, {3, 500, 3, 0}, {150, 7, 7, 1}, {7, 7, 7, 0}};
    // The checks in this loop do not end the test when they fail, so the restoring lines below it
    // are reached in any case.
    for (const auto &row : rows) {
        rules("versions " + std::to_string(row.known) + "\n");
        mversions_reply r{};
        errinfo *err = qvr_versions("/db/file1", 1800000000, row.asked, &r);
        EXPECT_EQ(err, nullptr) << text_of(err);
        EXPECT_EQ(r.mr_vers.vers_len, row.want) << row.known << "/" << row.asked;
        EXPECT_EQ(r.mr_more, row.more) << row.known << "/" << row.asked;
        for (uint32_t i = 0; i < r.mr_vers.vers_len; ++i)
            EXPECT_NE(r.mr_vers.vers_val[i].mv_entry, nullptr) << i;
        release(xdr_mversions_reply, &r);
    }
    t->qvr_clnt = was_clnt;
    t->qvr_cid = was_cid;
    t->direct = was_direct;
}

// Calls the stub directly, so the bound seen here is the server's own 100, one above the 99 that
// qvr_versions hands out.
TEST_F(MasterSessions, VersionsAreBoundedAndStreamsNameTheirDaemon)
{
    struct Case {
        uint32_t known, asked, want;
    } cases[] = {{150, 500, 100}, {3, 100, 3}, {150, 7, 7}};
    qvr_qtime when{QVR_QT_ASOF, 1800000000};
    qvr_key key{0, const_cast<char *>("/db/file1"), {}};
    for (const Case &c : cases) {
        rules("versions " + std::to_string(c.known) + "\n");
        versions_reply vr{};
        ASSERT_NE(clntqvr_versions_2(1, &key, &when, c.asked, clnt, &vr), nullptr);
        // Must stop the test on a mismatch, because the next lines read element 0.
        ASSERT_EQ(vr.vr_vers.vers_len, c.want) << c.asked;
        saverec clear{};
        ASSERT_TRUE(sr_opq_to_clr(vr.vr_vers.vers_val[0].vl_entry, &clear));
        EXPECT_STREQ(clear.sr_filename, "/db/file1");
        xdr_saverec(&__xdr, &clear);
        release(xdr_versions_reply, &vr);
    }

    rules("mmd node7\n");
    rlist_t range{};
    range.ssid.sequence = 42;
    rlist_t *list = &range;
    rstart_reply rs{};
    ASSERT_NE(clntqvr_rstart64_2(1, &list, 0, clnt, &rs), nullptr);
    EXPECT_EQ(rs.rs_err.code, 0);
    ASSERT_NE(rs.rs_streams, nullptr);
    EXPECT_STREQ(rs.rs_streams->name, "node7");
    EXPECT_EQ(rs.rs_streams->v1, QVRSIMD_MASTERD_MMD_VERS);
    // The reply's list holds only ranges whose set-up failed: a served range is not one.
    EXPECT_EQ(rs.rs_list, nullptr);
    release(xdr_rstart_reply, &rs);
}

TEST_F(MasterSessions, LateAnswersTimeOut)
{
    rules("late 85 1500\n");
    // 300000 microseconds is 0.3 seconds, which has to stay below the delay set by the rule or the
    // call would succeed. The short timeout touches only this test's client.
    timeval tv{0, 300000};
    CLNT_CONTROL(clnt, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
    qvrstat st{};
    EXPECT_EQ(clntqvr_action_allowed_2(2, clnt, &st), nullptr);
    EXPECT_EQ(error_of(clnt).re_status, RPC_TIMEDOUT);
}

}  // namespace
