// The index handle against the stand-in server's index and media database
// daemons: lookups by name and time, the cross-check of both catalogues,
// stale updates and removals.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "module/session/module_peers.h"
#include "module/session/tqv_index.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmdb/mdb_ops.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "rpc/lib/clnt/clnt.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

using resdbt::text_of;

qjui_t id_of(uint32_t type, uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, type, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

int msgnum(tqv_error_t e)
{
    return e && e->err ? static_cast<int>(e->err->structext.id) : -1;
}

size_t count_prefix(const std::string &log, const std::string &prefix)
{
    std::istringstream in(log);
    size_t n = 0;
    for (std::string l; std::getline(in, l);)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

class TqvIndexStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        put_index();
        put_media_database();
        idx_ = tqv_index_create(nullptr, "localhost", "MARS", 1, 0);
        ASSERT_NE(idx_, nullptr);
        ASSERT_EQ(tqv_index_set_retries(idx_, 1, 1), nullptr);
    }
    void TearDown() override
    {
        tqv_index_destroy(idx_);
        mif_t_reset();
        mmdb_control(0);
    }
    // "/db/a" at 300 and 400, "/db/b" at 350 (no save set), "/db/zero" at 0.
    void put_index()
    {
        CLIENT *c = nullptr;
        errinfo *e = index_connect_sd("localhost", &c, 0);
        ASSERT_EQ(e, nullptr) << text_of(e);
        index_handle_t *h = nullptr;
        ASSERT_EQ(index_start_sd(c, "mars", 1, QVRFX_STYPE_SAVE, 0, &h), nullptr);
        struct {
            const char *path;
            int64_t t;
        } recs[] = {{"/db/a", 300}, {"/db/a", 400}, {"/db/b", 350}, {"/db/zero", 0}};
        for (auto &r : recs) {
            idxrec6 rec{};
            rec.sr_id = 1;
            rec.sr_savetime = r.t;
            rec.sr_appid = 1;
            rec.sr_filename = const_cast<char *>(r.path);
            ASSERT_EQ(index_store_sd(h, &rec, 1), nullptr);
        }
        ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
        clnt_destroy_with_auth(&c);
    }
    // Save sets at 300 (one clone on volumes 1, 1, 2) and 400; volumes 1, 2.
    void put_media_database()
    {
        ssfrag_t frags[3]{};
        frags[0].sf_volid = frags[1].sf_volid = id_of(2, 1);
        frags[2].sf_volid = id_of(2, 2);
        ssclone_t clone{};
        clone.ssc_cloneid = 77;
        clone.ssc_frag.ssc_frag_len = 3;
        clone.ssc_frag.ssc_frag_val = frags;
        for (int64_t t : {300, 400}) {
            ss_t ss{};
            ss.ss_ssid = id_of(6, static_cast<uint32_t>(t));
            // A new save set's offsets count from its save time.
            ss.ss_time = ss.ss_basetime = t;
            ss.ss_host = const_cast<char *>("mars");
            ss.ss_name = const_cast<char *>("/db");
            ss.ss_clones.ss_clones_len = 1;
            ss.ss_clones.ss_clones_val = &clone;
            errinfo *e = update_ss(&ss);
            ASSERT_EQ(e, nullptr) << text_of(e);
        }
        for (uint32_t n : {1u, 2u}) {
            vol_t v{};
            v.v_volid = id_of(2, n);
            std::string name = "vol" + std::to_string(n);
            v.v_name = name.data();
            errinfo *e = update_volume(&v);
            ASSERT_EQ(e, nullptr) << text_of(e);
        }
    }
    std::string mmdb_log() { return server_.proc.read_file(QVRSIMD_MMDBD_LOG); }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
    tqv_index_t idx_ = nullptr;
};

TEST_F(TqvIndexStandIn, LookupPicksRecordSaveSetAndVolumes)
{
    tqv_ssinfo_s *s = nullptr;
    tqv_error_t e = tqv_index_lookup(idx_, "/db/a", 300, 0,
                                     TQV_INDEX_CFX | TQV_INDEX_SS | TQV_INDEX_VOLS, &s);
    ASSERT_EQ(e, nullptr) << msgnum(e) << " " << e->func_name << " " << (e->err ? e->err->code : 0)
                          << " " << tqv_error_get_ascii_text(e);
    ASSERT_NE(s->match, nullptr);
    EXPECT_EQ(s->match->sr_savetime, 300);
    EXPECT_STREQ(s->match->sr_filename, "/db/a");
    ASSERT_NE(s->ss, nullptr);
    EXPECT_EQ(s->ss->ss_time, 300);
    std::vector<std::string> vols;
    for (vol_lst *v = s->volumes; v; v = v->next)
        vols.push_back(v->vol && v->vol->v_name ? v->vol->v_name : "?");
    EXPECT_EQ(vols, (std::vector<std::string>{"vol1", "vol2"}));  // one node per change of volume
    tqv_free_ssinfo_t(s);

    // Any time: the newest record of the name; a preferred time among them wins.
    struct tcase {
        int64_t preferred;
        int64_t want;
    } cases[] = {{0, 400}, {300, 300}, {999, 400}};
    for (const auto &c : cases) {
        s = nullptr;
        ASSERT_EQ(tqv_index_lookup(idx_, "/db/a", -1, c.preferred, TQV_INDEX_CFX, &s), nullptr);
        EXPECT_EQ(s->match->sr_savetime, c.want) << c.preferred;
        EXPECT_EQ(s->count, 2u);
        tqv_free_ssinfo_t(s);
    }
}

TEST_F(TqvIndexStandIn, AnyTimeLookupFetchesTheEntrysOwnSaveSet)
{
    tqv_ssinfo_s *s = nullptr;
    tqv_error_t e = tqv_index_lookup(idx_, "/db/a", -1, 0, TQV_INDEX_CFX | TQV_INDEX_SS, &s);
    ASSERT_EQ(e, nullptr) << tqv_error_get_ascii_text(e);
    ASSERT_NE(s->match, nullptr);
    ASSERT_NE(s->ss, nullptr);
    EXPECT_EQ(s->ss->ss_time, s->match->sr_savetime);
    EXPECT_EQ(s->ss->ss_time, 400);
    // Without the index's answer the time asked for is the save set's, even
    // with an earlier answer's entry still in the caller's structure.
    e = tqv_index_lookup(idx_, "/db/a", 300, 0, TQV_INDEX_SS, &s);
    ASSERT_EQ(e, nullptr) << tqv_error_get_ascii_text(e);
    ASSERT_NE(s->ss, nullptr);
    EXPECT_EQ(s->ss->ss_time, 300);
    tqv_free_ssinfo_t(s);
}

TEST_F(TqvIndexStandIn, CrossCheckTellsWhichCatalogueLacksTheEntry)
{
    // The index has /db/b at 350, the media database no save set there.
    tqv_ssinfo_s *s = nullptr;
    tqv_error_t e = tqv_index_lookup(idx_, "/db/b", 350, 0, TQV_INDEX_CFX | TQV_INDEX_SS, &s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_NOT_FOUND);
    EXPECT_EQ(msgnum(e), 23759);
    EXPECT_EQ(e->area, TQV_AREA_INDEX);
    EXPECT_EQ(s, nullptr);
    tqv_error_destroy(e);

    // A save set known first, then an index without a usable record.
    ASSERT_EQ(tqv_index_ss_t_lookup(idx_, 300, &s), nullptr);
    ASSERT_NE(s->ss, nullptr);
    e = tqv_index_lookup(idx_, "/db/zero", -1, 0, TQV_INDEX_CFX | TQV_INDEX_SS, &s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_CROSSCHECK);
    EXPECT_EQ(msgnum(e), 23758);
    EXPECT_EQ(s, nullptr);
    tqv_error_destroy(e);

    // Nothing in the index at all: not found, and nothing left to check.
    e = tqv_index_lookup(idx_, "/db/none", 300, 0, TQV_INDEX_CFX | TQV_INDEX_SS, &s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_NOT_FOUND);
    EXPECT_EQ(msgnum(e), 124475);
    tqv_error_destroy(e);
}

TEST_F(TqvIndexStandIn, StaleUpdatesAreRetriedOnARenewedConnection)
{
    const qjui_t id = id_of(6, 300);
    ss_t *mine = fetchss_id(&id, 1);
    ASSERT_NE(mine, nullptr);
    // Someone else updates the record: this copy's stamp is stale now.
    ss_t *other = fetchss_id(&id, 1);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(update_ss(other), nullptr);
    ss_rec_free(other);
    const size_t before = count_prefix(mmdb_log(), "51 ");
    tqv_error_t e = tqv_index_ss_t_update(idx_, mine, 9000, 8000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_STALE);
    ASSERT_NE(e->err, nullptr);
    EXPECT_EQ(e->err->code % 1000, 116);
    // Every one of the four tries reached the server.
    EXPECT_EQ(count_prefix(mmdb_log(), "51 ") - before, 4u);
    tqv_error_destroy(e);
    ss_rec_free(mine);

    // A fresh copy updates, with the times stored as offsets.
    ss_t *fresh = fetchss_id(&id, 1);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(tqv_index_ss_t_update(idx_, fresh, 9000, 8000), nullptr);
    ss_rec_free(fresh);
    ss_t *back = fetchss_id(&id, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(sstime_offset_to_absolute(back->ss_retent, back->ss_time), 9000);
    EXPECT_EQ(sstime_offset_to_absolute(back->ss_browse, back->ss_time), 8000);
    ss_rec_free(back);
}

// A record whose offsets were re-based (its base time is no longer its save
// time, as after a retention reset): the times written read back the same
// from its base, as the media database and the bundles' expiry read them,
// and a time left 0 keeps its offset.
TEST_F(TqvIndexStandIn, UpdatedTimesReadBackFromTheRecordsBaseTime)
{
    const qjui_t id = id_of(6, 400);
    ss_t *rebased = fetchss_id(&id, 1);
    ASSERT_NE(rebased, nullptr);
    rebased->ss_basetime = 400 + 86400;
    rebased->ss_browse = 1000;
    rebased->ss_retent = 0;
    ASSERT_EQ(update_ss(rebased), nullptr);
    ss_rec_free(rebased);
    const struct {
        int64_t expiry, browse;
        int64_t want_expiry, want_browse;
    } rows[] = {
        {1766950000, 1766000000, 1766950000, 1766000000},
        {1800000000, 0, 1800000000, 1766000000},  // browse kept
    };
    for (const auto &r : rows) {
        ss_t *mine = fetchss_id(&id, 1);
        ASSERT_NE(mine, nullptr);
        ASSERT_EQ(tqv_index_ss_t_update(idx_, mine, r.expiry, r.browse), nullptr);
        ss_rec_free(mine);
        ss_t *back = fetchss_id(&id, 1);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->ss_basetime, 400 + 86400);
        EXPECT_EQ(sstime_offset_to_absolute(back->ss_retent, back->ss_basetime), r.want_expiry);
        EXPECT_EQ(sstime_offset_to_absolute(back->ss_browse, back->ss_basetime), r.want_browse);
        ss_rec_free(back);
    }
}

TEST_F(TqvIndexStandIn, RemovalOfAnUnknownSaveSetNamesIt)
{
    const qjui_t id = id_of(6, 12345);
    tqv_error_t e = tqv_index_remove_SSID(idx_, &id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_BAD_DATA);
    EXPECT_EQ(msgnum(e), 173334);
    EXPECT_EQ(e->err->code, 53000);
    tqv_error_destroy(e);
}

// A lookup whose first pages hold only records without a save time walks
// the server's cursor page by page to the record after them.
TEST_F(TqvIndexStandIn, LookupWalksThePagesOfTheIndex)
{
    CLIENT *c = nullptr;
    errinfo *err = index_connect_sd("localhost", &c, 0);
    ASSERT_EQ(err, nullptr) << text_of(err);
    index_handle_t *h = nullptr;
    ASSERT_EQ(index_start_sd(c, "venus", 1, QVRFX_STYPE_SAVE, 0, &h), nullptr);
    // Sorted by path: /db/p00 ... /db/p24 (time 0), then /db/q; 10 a page.
    std::vector<std::string> paths;
    for (int i = 0; i < 25; ++i)
        paths.push_back("/db/p" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    paths.push_back("/db/q");
    for (const std::string &path : paths) {
        idxrec6 rec{};
        rec.sr_id = 1;
        rec.sr_savetime = path == "/db/q" ? 500 : 0;
        rec.sr_appid = 1;
        rec.sr_filename = const_cast<char *>(path.c_str());
        ASSERT_EQ(index_store_sd(h, &rec, 1), nullptr);
    }
    ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
    clnt_destroy_with_auth(&c);

    tqv_index_t venus = tqv_index_create(nullptr, "localhost", "VENUS", 1, 0);
    ASSERT_NE(venus, nullptr);
    const size_t before = count_prefix(server_.proc.read_file(QVRSIMD_INDEXD_LOG), "lookup");
    tqv_ssinfo_s *s = nullptr;
    tqv_error_t e = tqv_index_lookup(venus, "", -1, 0, TQV_INDEX_CFX, &s);
    ASSERT_EQ(e, nullptr) << tqv_error_get_ascii_text(e);
    ASSERT_NE(s->match, nullptr);
    EXPECT_STREQ(s->match->sr_filename, "/db/q");
    EXPECT_EQ(s->match->sr_savetime, 500);
    EXPECT_EQ(s->count, 6u);  // the last page: p20 ... p24 and q
    EXPECT_EQ(count_prefix(server_.proc.read_file(QVRSIMD_INDEXD_LOG), "lookup") - before, 3u);
    tqv_free_ssinfo_t(s);

    // A save time no record has: every page is read, then not found.
    s = nullptr;
    e = tqv_index_lookup(venus, "", 0, 0, TQV_INDEX_CFX, &s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_NOT_FOUND);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(count_prefix(server_.proc.read_file(QVRSIMD_INDEXD_LOG), "lookup") - before, 6u);
    tqv_error_destroy(e);
    tqv_index_destroy(venus);
}

// A busy media database (a 3xxxx error numbered 5) is asked again up to the
// removal tries; a removal that goes through deletes the record for real.
TEST_F(TqvIndexStandIn, BusyRemovalsAreRetriedThenTheSaveSetIsGone)
{
    server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR", {{"name", "localhost"}})));
    // The pauses (the status polls' and 30 s between the tries) pass on the test's clock.
    testutil::SleepMovesClock clock;
    struct Case {
        uint32_t ss;  // the save set's time and short id
        const char *busy;
        int32_t code;    // 0: removed
        size_t updates;  // resource updates asked
    } cases[] = {
        {300, "busycode 32005 2 103\n", 0, 3},  // two busy answers, then through
        {400, "busycode 32005 99 103\n", 32005, TQV_INDEX_REMOVE_TRIES},  // busy on every try
        {400, "busycode 32004 9 103\n", 32004, 1},  // another number is not retried
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.busy);
        ASSERT_TRUE(server_.proc.write_file("rapsvc.log", ""));
        ASSERT_TRUE(server_.proc.write_file("rapsvc.conf",
                                            std::string(c.busy) + "mmop 1 purge\nlog calls\n"));
        const qjui_t id = id_of(6, c.ss);
        const int64_t before = clock.slept();
        tqv_error_t e = tqv_index_remove_SSID(idx_, &id);
        EXPECT_EQ(count_prefix(server_.proc.read_file("rapsvc.log"), "proc=103 "), c.updates);
        EXPECT_GE(clock.slept() - before, static_cast<int64_t>(c.updates - 1) * TQV_INDEX_PAUSE_MS);
        tqv_ssinfo_s *info = nullptr;
        tqv_error_t found = tqv_index_ss_t_lookup(idx_, c.ss, &info);
        if (c.code == 0) {
            EXPECT_EQ(e, nullptr) << (e && e->err ? text_of(e->err) : "");
            // The record is gone from the media database: not found.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->code, TQV_ERR_NOT_FOUND);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code, TQV_ERR_BAD_DATA);
            ASSERT_NE(e->err, nullptr);
            EXPECT_EQ(e->err->code, c.code);
            EXPECT_EQ(found, nullptr) << (found && found->err ? text_of(found->err) : "");
        }
        tqv_error_destroy(e);
        tqv_error_destroy(found);
        tqv_free_ssinfo_t(info);
    }
}

// A server killed or frozen with the counts of an SBT channel (10 rounds of
// 10 tries, 30 s apart): the rounds and the tries inside them are one wait,
// which the receive deadline given ends, on the test clock, as a connection
// failure (never "not found") that names the deadline: no retry starts that
// the deadline leaves no time for (with 20 s none does, the first refusal
// is the answer), each one that does is said in one line naming the daemon
// and the deadline. Without a deadline the counts end the wait (two rounds
// of two tries: one pause inside each round, one between them).
TEST_F(TqvIndexStandIn, AServerGoneOrFrozenEndsTheConnectionWithinTheDeadline)
{
    struct Row {
        const char *what;
        bool frozen;
        int deadline;
        int32_t retries;
        int64_t least_ms, most_ms;  // on the test clock
        size_t lines;
        const char *says;  // in the last retry line
    } rows[] = {
        {"killed, 20 s", false, 20, 10, 0, 0, 0, ""},
        {"killed, 100 s", false, 100, 10, 90000, 90000, 3,
         "retrying in 30 s, 2 of 9, within the receive deadline (100 s)"},
        {"frozen, 20 s", true, 20, 10, 1, 20000, 0, ""},
        {"killed, no deadline", false, 0, 2, 3 * 30000, 3 * 30000, 3, "retrying in 30 s, 1 of 1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (server_.proc.pid() <= 0) {
            ASSERT_TRUE(server_.start()) << server_.error();
            ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        }
        tqv_index_t idx = tqv_index_create(nullptr, "localhost", "MARS", 1, 0);
        ASSERT_EQ(tqv_index_set_retries(idx, row.retries, 0), nullptr);
        if (row.frozen)
            ASSERT_TRUE(server_.proc.freeze());
        else
            server_.proc.stop();
        mm_give_deadlines(-1, row.deadline);
        tqv_ssinfo_s *s = nullptr;
        tqv_error_t e = nullptr;
        int64_t took_ms = 0;
        testing::internal::CaptureStderr();
        {
            testutil::SleepMovesClock clock(true);
            const int64_t start = qj_monotonic_us();
            e = tqv_index_lookup(idx, "/db/a", 300, 0, TQV_INDEX_CFX, &s);
            took_ms = (qj_monotonic_us() - start) / 1000;
        }
        const std::string said = testing::internal::GetCapturedStderr();
        mm_give_deadlines(-1, -1);
        if (row.frozen) {
            server_.proc.thaw();
            server_.proc.stop();
        }
        EXPECT_GE(took_ms, row.least_ms);
        EXPECT_LE(took_ms, row.most_ms);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, TQV_ERR_RETRIES);
        EXPECT_EQ(s, nullptr);
        const std::string text = e->err ? text_of(e->err) : "";
        if (row.deadline) {
            const std::string within = "no more tries within the receive deadline (" +
                                       std::to_string(row.deadline) + " s)";
            EXPECT_NE(text.find(within), std::string::npos) << text;
        }
        EXPECT_EQ(count_prefix(said, "qvrindexd on host 'localhost': "), row.lines) << said;
        EXPECT_NE(said.find(row.says), std::string::npos) << said;
        tqv_error_destroy(e);
        tqv_index_destroy(idx);
    }
}

TEST(TqvIndex, CreateAndCheck)
{
    struct tcase {
        const char *server, *client;
        int32_t si;
        bool made;
        const char *want_server;
    } cases[] = {
        {"srv", "Mars", 0, true, "srv"},     {"", "mars", 0, false, nullptr},
        {nullptr, "mars", 1, true, "mars"},  {"srv", "", 0, false, nullptr},
        {"srv", nullptr, 1, false, nullptr},
    };
    for (const auto &c : cases) {
        tqv_index_t idx = tqv_index_create(nullptr, c.server, c.client, 0, c.si);
        EXPECT_EQ(idx != nullptr, c.made) << (c.client ? c.client : "null");
        if (idx) {
            EXPECT_STREQ(idx->server, c.want_server);
            EXPECT_STREQ(idx->client, "mars");
            EXPECT_EQ(idx->cfx_retries, 4);
            EXPECT_EQ(idx->records_per_lookup, 10);
            EXPECT_EQ(idx->mmdb_retry_seconds, 30);
        }
        tqv_index_destroy(idx);
    }
    tqv_index_t si = tqv_index_create(nullptr, nullptr, "mars", 0, 1);
    attr *a = attrlist_build("hosts", "appliance1", nullptr, nullptr);
    ASSERT_EQ(tqv_index_set_si_attributes(si, a), nullptr);
    EXPECT_STREQ(si->server, "appliance1");
    attrlist_free(a);
    tqv_error_t e = tqv_index_remove_time(nullptr, 5);
    EXPECT_EQ(msgnum(e), 23770);
    tqv_error_destroy(e);
    tqv_index_t sd = tqv_index_create(nullptr, "srv", "mars", 0, 0);
    e = tqv_index_remove_time(sd, 5);
    EXPECT_EQ(msgnum(e), 102113);
    tqv_error_destroy(e);
    e = tqv_index_lookup(sd, "x", 1, 0, 1, nullptr);
    EXPECT_EQ(msgnum(e), 23757);
    EXPECT_EQ(e->code, TQV_ERR_MISSING_ARG);
    tqv_error_destroy(e);
    tqv_index_destroy(sd);
    tqv_index_destroy(si);
}

}  // namespace
