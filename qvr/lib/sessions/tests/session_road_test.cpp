// A whole direct traditional save against the stand-in server, ended by
// qvr_end, and the save set recovered through the master daemon's recover
// start, a recover stream stepped to the next part of its list; the failures that must leave the save set open and the index
// uncommitted; and the versions limit through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssbytime.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

std::vector<std::string> lines_with(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 88172645u;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// The stream ends with the "no more files" marker, a false bool.
const std::string EndMarker(4, '\0');

class SessionRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SessionRoadPrivate only";
        // The media daemon is found by name through the port mapper, which
        // is the stand-in's on 111 in the private namespace.
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        ASSERT_TRUE(server.proc.write_file("appkey." + std::to_string(resdbt::StandIn::kAppid),
                                           std::string(reinterpret_cast<const char *>(key),
                                                       QJMO_KEY_SIZE)));
        ASSERT_TRUE(server.proc.start({}, 111)) << server.proc.error();
        ASSERT_TRUE(server.proc.route(390109, 2) && server.proc.route(390113, 1));
        qjmo_authinit(nullptr, "qvrstat", resdbt::StandIn::kAppid, key);
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS}})
            ASSERT_TRUE(server.proc.route(prog, vers));
        t = get_qvr_t_varp();
        t->jobid = 77;
        set_do_not_use_immediate(1);
    }
    void TearDown() override
    {
        Quit = 0;
        Use_direct = 1;
        qvr_exit();
        t->ctxmode = 0;
        t->jobid = 0;
        set_do_not_use_immediate(0);
        attrlist_free(attrs);
        server.proc.stop();
    }
    std::string log(const char *file) { return server.proc.read_file(file); }
    // qvr_init and a direct save start; the data written into the stream.
    void save(const std::string &data, uint64_t files)
    {
        errinfo *err = qvr_init("localhost");
        ASSERT_EQ(err, nullptr) << text_of(err);
        attrlist_set(&attrs, "DIRECT_ACCESS", "No");
        int direct = -1;
        int64_t when = 0;
        ASSERT_EQ(err = qvr_start("client1", "/db/full", 0, 0, 0, 0, &when, nullptr, 0, &attrs, 2,
                                  0, &direct),
                  nullptr)
            << text_of(err);
        ASSERT_EQ(direct, 1);
        // In the save-file layer's small pieces.
        for (size_t at = 0; at < data.size(); at += 1000) {
            const size_t n = std::min<size_t>(1000, data.size() - at);
            ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data() + at, static_cast<uint32_t>(n)));
        }
        t->sc.sc_nfiles = files;
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    qvr_t *t = nullptr;
    attr *attrs = nullptr;
};

TEST_F(SessionRoad, DISABLED_DirectSaveEndsAtTheStorageNodeAndRecoversByteForByte)
{
    const std::string data = pattern(3 * 1024 * 1024);
    save(data, 3);
    ctxstatus_v2 st{};
    errinfo *err = qvr_end(&st);
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_EQ(st.cs_nfiles, 3u);
    EXPECT_EQ(st.cs_size, static_cast<int64_t>(data.size() + EndMarker.size()));
    EXPECT_EQ(t->qvr_cid, -1);
    EXPECT_EQ(t->qvr_clnt, nullptr);
    EXPECT_EQ(t->qvr_mm_handle, nullptr);
    EXPECT_EQ(t->sc.index_handle, nullptr);

    const std::string mlog = log(QVRSIMD_MMD_LOG);
    ASSERT_EQ(lines_with(mlog, "jobattrs ").size(), 1u);
    EXPECT_NE(lines_with(mlog, "jobattrs ")[0].find("job id=77"), std::string::npos);
    // Full records of 10240 bytes; only the last one is short.
    const auto chunks = lines_with(mlog, "chunk ");
    const size_t total = data.size() + EndMarker.size();
    ASSERT_EQ(chunks.size(), (total + 10239) / 10240);
    EXPECT_EQ(chunks.front(), "chunk 10240");
    EXPECT_EQ(chunks.back(), "chunk " + std::to_string(total % 10240));
    EXPECT_EQ(lines_with(mlog, "send "), (std::vector<std::string>{"send 3 0"}));
    // "DIRECT_ACCESS No": the save never asks for a direct file.
    EXPECT_TRUE(lines_with(mlog, "direct_setup").empty());
    const std::string held = server.proc.saved_sets();
    EXPECT_TRUE(held == data + EndMarker);
    EXPECT_EQ(lines_with(log(QVRSIMD_INDEXD_LOG), "end "), (std::vector<std::string>{"end 1"}));
    EXPECT_TRUE(lines_with(log(QVRSIMD_MASTERD_LOG), "start ").empty());

    // Recover: the server names the stream's media daemon.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "mmd localhost\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, held));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "recover 1 mmd.stream\n"));
    ASSERT_EQ(err = qvr_init("localhost"), nullptr) << text_of(err);
    rlist_t rl{};
    rstart_reply rs{};
    ASSERT_EQ(err = qvr_rstart(&rl, 0, &rs), nullptr) << text_of(err);
    ASSERT_NE(rs.rs_streams, nullptr);
    EXPECT_EQ(rs.rs_err.code, 0);
    ASSERT_EQ(err = qvr_bind_recov_mm(rs.rs_streams, 1, "localhost", "client1", 0), nullptr)
        << text_of(err);
    ASSERT_NE(t->qvr_mm_handle, nullptr);
    XDR *stream = nullptr;
    const uint32_t id = static_cast<uint32_t>(rs.rs_streams->v2);
    ASSERT_EQ(err = mm_retrieve_rs_info(t->qvr_mm_handle, id, rs.rs_streams, &stream), nullptr)
        << text_of(err);
    ASSERT_NE(stream, nullptr);
    std::string got(total, '\0');
    ASSERT_TRUE(__qjmo_xdr_opaque(stream, got.data(), static_cast<uint32_t>(got.size())));
    EXPECT_TRUE(got == data + EndMarker);
    // A storage node on this host recovers through shared memory.
    if (is_xdrimmediate(stream))
        xdrimmediate_detach(stream);
    rstatus_reply end{};
    EXPECT_EQ(err = mm_rend(&t->qvr_mm_handle, id, &end), nullptr) << text_of(err);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
    EXPECT_EQ(t->qvr_mm_handle, nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &rs);
    EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "rstart ").size(), 1u);
    // The recover's credential names the client whose save set it reads.
    EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "recover_auth "),
              std::vector<std::string>{"recover_auth client1"});
}

// A recover stream read part way is stepped to the next part of its recover
// list: the daemon sends the listed ranges as the next record, and the stream
// reads them from its start, not the rest of the record it was in.
TEST_F(SessionRoad, DISABLED_RecoverStreamStepsToTheNextPartOfItsList)
{
    const std::string data = pattern(2 * 1024 * 1024);
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "mmd localhost\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, data));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "recover 1 mmd.stream\n"));
    errinfo *err = qvr_init("localhost");
    ASSERT_EQ(err, nullptr) << text_of(err);
    rlist_t rl{};
    rstart_reply rs{};
    ASSERT_EQ(err = qvr_rstart(&rl, 0, &rs), nullptr) << text_of(err);
    ASSERT_NE(rs.rs_streams, nullptr);
    ASSERT_EQ(err = qvr_bind_recov_mm(rs.rs_streams, 1, "localhost", "client1", 0), nullptr)
        << text_of(err);
    XDR *stream = nullptr;
    const uint32_t id = static_cast<uint32_t>(rs.rs_streams->v2);
    // The ordinary stream of procedure 7, not shared memory.
    set_immediate_recover(0);
    err = mm_retrieve_rs_info(t->qvr_mm_handle, id, rs.rs_streams, &stream);
    set_immediate_recover(1);
    ASSERT_EQ(err, nullptr) << text_of(err);
    ASSERT_NE(stream, nullptr);
    ASSERT_FALSE(is_xdrimmediate(stream));
    std::string head(40000, '\0');
    ASSERT_TRUE(__qjmo_xdr_opaque(stream, head.data(), static_cast<uint32_t>(head.size())));
    EXPECT_TRUE(head == data.substr(0, head.size()));

    // Two ranges, the second before the first, neither where the stream was.
    clist_t ranges[] = {{1500000, 6000, 0}, {123456, 4100, 0}};
    rchnk_t chunks{};
    chunks.rc_list.rc_len = 2;
    chunks.rc_list.rc_val = ranges;
    rlist_t next{};
    next.chunks = &chunks;
    ASSERT_EQ(err = mm_read_rlist(t->qvr_mm_handle, &next, id, stream), nullptr) << text_of(err);
    const std::string want = data.substr(1500000, 6000) + data.substr(123456, 4100) + EndMarker;
    std::string got(want.size(), '\0');
    ASSERT_TRUE(__qjmo_xdr_opaque(stream, got.data(), static_cast<uint32_t>(got.size())));
    EXPECT_TRUE(got == want);
    EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "read_stream "),
              std::vector<std::string>{"read_stream " + std::to_string(id) +
                                       " 1500000-1506000 123456-127556 end"});
    rstatus_reply end{};
    EXPECT_EQ(err = mm_rend(&t->qvr_mm_handle, id, &end), nullptr) << text_of(err);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &rs);
}

// A direct save's books name its save set and take the server's cut-off
// size, so that its stream continues the save set there.
TEST_F(SessionRoad, DISABLED_DirectSaveBooksTakeTheServersCutOff)
{
    attrlist_set(&attrs, "SS cutoff size", "2048 KB");
    save("", 0);
    const sf_books_t *b = qvr_getsc();
    EXPECT_EQ(b->save_session, 1);
    EXPECT_EQ(b->cutoff, 2048u * 1024u);
    EXPECT_EQ(std::memcmp(&b->ssid, &t->sc.qvr_ssid, sizeof b->ssid), 0);
    EXPECT_STREQ(b->client, "client1");
    EXPECT_STREQ(b->basename, "/db/full");
    EXPECT_STREQ(b->name, "/db/full");
}

// How a save ends when the storage node or the program fails it.
TEST_F(SessionRoad, DISABLED_FailedSavesLeaveTheSaveSetOpenAndTheIndexUncommitted)
{
    struct Case {
        const char *name;
        const char *mmd;
        bool quit;
        int msg;  // 0: success
        std::vector<std::string> sends;
        bool commit;  // the index session ends with commit
    } cases[] = {
        {"try-again 8 times",
         "status2 41 8\n",
         false,
         0,
         {"send 2 0", "send 2 0", "send 2 0", "send 2 0", "send 2 0", "send 2 0", "send 2 0",
          "send 2 0", "send 2 1"},
         true},
        {"drop after 100 records", "dropafter 100\n", false, 100737, {}, false},
        {"quitting mid-save", "", true, -1, {}, false},
        // A good end after the failed ones counts its own save only.
        {"good save after them", "", false, 0, {"send 2 0"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, c.mmd));
        const size_t sends = lines_with(log(QVRSIMD_MMD_LOG), "send ").size();
        const size_t commits = lines_with(log(QVRSIMD_INDEXD_LOG), "end 1").size();
        const std::string data = pattern(150 * 10240);
        save(data, 2);
        if (c.quit)
            Quit = 1;
        ctxstatus_v2 st{};
        errinfo *err = qvr_end(&st);
        Quit = 0;
        mm_set_abort_status(0);
        if (c.msg == 0) {
            EXPECT_EQ(err, nullptr) << text_of(err);
            EXPECT_EQ(st.cs_nfiles, 2u);
            EXPECT_EQ(st.cs_size, static_cast<int64_t>(data.size() + EndMarker.size()));
        } else {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(c.msg > 0 ? err->structext.id : -1, c.msg) << text_of(err);
            EXPECT_EQ(st.cs_nfiles, 0u);
            EXPECT_EQ(st.cs_size, 0);
        }
        msg_free(err);
        const auto all = lines_with(log(QVRSIMD_MMD_LOG), "send ");
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(sends), all.end()),
                  c.sends);
        EXPECT_EQ(lines_with(log(QVRSIMD_INDEXD_LOG), "end 1").size(),
                  commits + (c.commit ? 1 : 0));
        EXPECT_EQ(t->qvr_mm_handle, nullptr);
        EXPECT_EQ(t->sc.index_handle, nullptr);
        attrlist_free(attrs);
        attrs = nullptr;
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
    }
}

// The storage node closed the save set as good, then the index could not be
// written: the save fails, and the media database holds the save set
// aborted, so that a recover at its time gets the good save before it.
TEST_F(SessionRoad, DISABLED_SaveFailingAtItsEndIsAbortedInTheMediaDatabase)
{
    ssid_t ids[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "good save" : "index not written");
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_CONF, i == 0 ? "" : "error 2 55000 1\n"));
        save(pattern(20 * 10240), 2);
        ids[i] = t->sc.qvr_ssid;
        ctxstatus_v2 st{};
        errinfo *err = qvr_end(&st);
        if (i == 0) {
            EXPECT_EQ(err, nullptr) << text_of(err);
        } else {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->code, 55000) << text_of(err);
            EXPECT_EQ(st.cs_nfiles, 0u);
        }
        msg_free(err);
        attrlist_free(attrs);
        attrs = nullptr;
    }
    EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "send "),
              (std::vector<std::string>{"send 2 0", "send 2 0"}));

    mmdb_server("localhost");
    mmdb_control(1);
    ss_t *bad = fetchss_id(&ids[1], FALSE);
    ASSERT_NE(bad, nullptr) << text_of(mmdb_get_error());
    EXPECT_EQ(bad->ss_flags & (SSF_FINISHED | SSF_INCOMPLETE), SSF_FINISHED | SSF_INCOMPLETE);
    const std::string host = bad->ss_host ? bad->ss_host : "",
                      name = bad->ss_name ? bad->ss_name : "";
    const int64_t when = bad->ss_time;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), bad);
    std::free(bad);
    // A recover of that name at that time gets the good save set.
    qjui_t got{};
    ASSERT_EQ(get_mmdb_ssid(name.c_str(), when, &got, host.c_str()), 1);
    EXPECT_EQ(std::memcmp(&got, &ids[0], sizeof got), 0);
    mmdb_server(nullptr);
}

TEST_F(SessionRoad, DISABLED_VersionsThroughTheServerAreCapped)
{
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "versions 500\n"));
    errinfo *err = qvr_init("localhost");
    ASSERT_EQ(err, nullptr) << text_of(err);
    mversions_reply r{};
    ASSERT_EQ(err = qvr_versions("/db/file", 0, 500, &r), nullptr) << text_of(err);
    EXPECT_TRUE(r.mr_more);
    ASSERT_EQ(r.mr_vers.vers_len, 99u);
    EXPECT_NE(r.mr_vers.vers_val[0].mv_entry, nullptr);
    EXPECT_STREQ(r.mr_vers.vers_val[0].mv_disp.d_name, "stand-in.001");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mversions_reply), &r);
    const auto lines = lines_with(log(QVRSIMD_MASTERD_LOG), "versions ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("count=100 sent=100"), std::string::npos) << lines[0];

    // Few versions: no "more".
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "versions 3\n"));
    ASSERT_EQ(err = qvr_versions("/db/file", 0, 500, &r), nullptr) << text_of(err);
    EXPECT_FALSE(r.mr_more);
    EXPECT_EQ(r.mr_vers.vers_len, 3u);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mversions_reply), &r);
}

}  // namespace

namespace {

int encode_word(XDR *xdrs)
{
    uint32_t v = 7;
    return __qjmo_xdr_u_int(xdrs, &v);
}

// A session through the server ends with its procedure 67; one without a
// granted id ends without a call.
TEST_F(SessionRoad, DISABLED_ServerSessionEndsWithTheServer)
{
    Use_direct = 0;
    errinfo *err = qvr_init("localhost");
    ASSERT_EQ(err, nullptr) << text_of(err);
    int64_t when = 0;
    ASSERT_EQ(err = qvr_start("client1", "/db/full", 0, 0, 0, 0, &when, nullptr, 0, &attrs, 2, 0,
                              nullptr),
              nullptr)
        << text_of(err);
    ASSERT_GE(t->qvr_cid, 0);
    const std::string cid = "cid=" + std::to_string(t->qvr_cid);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(err = qvr_save(encode_word), nullptr) << text_of(err);
    ctxstatus_v2 st{};
    ASSERT_EQ(err = qvr_end(&st), nullptr) << text_of(err);
    EXPECT_EQ(st.cs_nfiles, 2u);  // the stand-in counts the saves
    EXPECT_EQ(t->qvr_clnt, nullptr);
    EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "save " + cid).size(), 2u);
    EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "end " + cid).size(), 1u);

    ASSERT_EQ(err = qvr_init("localhost"), nullptr) << text_of(err);
    t->ctxmode = 1;
    EXPECT_EQ(err = qvr_end(&st), nullptr) << text_of(err);
    EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "end ").size(), 1u);
    EXPECT_EQ(t->qvr_clnt, nullptr);
    // Without a connection a save is refused.
    ASSERT_NE(err = qvr_save(encode_word), nullptr);
    EXPECT_STREQ(err->text, "No current connection");
    msg_free(err);
}

// A session through the server whose save call fails, or whose end the server
// refuses, hands the failure to its caller with no counts; the end leaves no
// deviceless backup behind for the thread's next session.
TEST_F(SessionRoad, DISABLED_ServerSessionFailuresReachTheCaller)
{
    Use_direct = 0;
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF,
                                       "failx 3 1 systemerr\nstatus1 67 3005 no end\n"));
    errinfo *err = qvr_init("localhost");
    ASSERT_EQ(err, nullptr) << text_of(err);
    int64_t when = 0;
    ASSERT_EQ(err = qvr_start("client1", "/db/full", 0, 0, 0, 0, &when, nullptr, 0, &attrs, 2, 0,
                              nullptr),
              nullptr)
        << text_of(err);
    ASSERT_NE(err = qvr_save(encode_word), nullptr);
    EXPECT_EQ(err->code / 10000, 2) << text_of(err);  // an RPC-layer error
    msg_free(err);
    EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "failed 3 systemerr").size(), 1u);
    ASSERT_EQ(err = qvr_save(encode_word), nullptr) << text_of(err);
    set_deviceless_backup(1);
    ctxstatus_v2 st{};
    st.cs_nfiles = 9;
    testing::internal::CaptureStderr();
    err = qvr_end(&st);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 3005) << text_of(err);
    msg_free(err);
    EXPECT_NE(said.find("no end"), std::string::npos) << said;
    EXPECT_EQ(st.cs_nfiles, 0u);
    EXPECT_EQ(is_deviceless_backup(), 0);
    EXPECT_EQ(t->qvr_clnt, nullptr);
}

// Saves of two threads at once, each in a session of its own, send each
// their own body: the body's encoder travels with its request.
thread_local uint32_t Word = 0;
int encode_thread_word(XDR *xdrs)
{
    return __qjmo_xdr_u_int(xdrs, &Word);
}

TEST_F(SessionRoad, DISABLED_ConcurrentSavesSendTheirOwnBodies)
{
    Use_direct = 0;
    constexpr int kSaves = 300;
    std::map<long, uint32_t> word_of;  // session id -> its thread's word
    std::mutex lock;
    auto run = [&](uint32_t word) {
        Word = word;
        errinfo *err = qvr_init("localhost");
        ASSERT_EQ(err, nullptr) << text_of(err);
        attr *own = nullptr;
        attrlist_set(&own, "DIRECT_ACCESS", "No");
        int64_t when = 0;
        err = qvr_start("client1", "/db/full", 0, 0, 0, 0, &when, nullptr, 0, &own, 2, 0, nullptr);
        attrlist_free(own);
        ASSERT_EQ(err, nullptr) << text_of(err);
        qvr_t *mine = get_qvr_t_varp();
        {
            std::lock_guard<std::mutex> g(lock);
            word_of[mine->qvr_cid] = word;
        }
        for (int i = 0; i < kSaves; ++i)
            ASSERT_EQ(err = qvr_save(encode_thread_word), nullptr) << text_of(err);
        ctxstatus_v2 st{};
        EXPECT_EQ(err = qvr_end(&st), nullptr) << text_of(err);
        qvr_exit();
    };
    std::thread a(run, 0x1111u), b(run, 0x2222u);
    a.join();
    b.join();
    ASSERT_EQ(word_of.size(), 2u);
    std::map<long, int> good;
    for (const std::string &l : lines_with(log(QVRSIMD_MASTERD_LOG), "save ")) {
        long cid = -1;
        unsigned word = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "save cid=%ld word=%u", &cid, &word), 2) << l;
        ASSERT_TRUE(word_of.count(cid)) << l;
        EXPECT_EQ(word, word_of[cid]) << l;
        good[cid] += word == word_of[cid];
    }
    for (const auto &[cid, word] : word_of)
        EXPECT_EQ(good[cid], kSaves) << cid;
}

// The tests above need the stand-in's port mapper on the port clients ask
// (no free port 111 outside a private network namespace).
TEST(SessionRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("SessionRoad.DISABLED_*");
}

}  // namespace
