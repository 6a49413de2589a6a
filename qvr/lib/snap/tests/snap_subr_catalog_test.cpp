// The snapshot catalogue against the stand-in media database (qvrsimd)
// seeded with one snapshot backup: a cover, its snapshot save set, two
// conventional copies and a stream metadata save set of one session, and
// records of the other kinds around them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_cover.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "qvr/lib/snap/snap_subr_ruv.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

// Clears the time, sequence and host fields after qjui_create, so the same number gives the same
// id on each call. Queries can then rebuild the id of a stored record from its number alone. The
// number survives the clearing and is read back by num_of.
qjui_t id_of(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// Gives the text that the fixture stores as *coverid, the attribute that ties a record to its
// cover. The returned string is a copy, so the local buffer may go out of scope.
std::string text_id(uint32_t n)
{
    const qjui_t id = id_of(n);
    char b[QJUI_STRING_SIZE];
    return qjui_to_string(&id, b, 1);
}

// A null record gives 0, which no fixture record uses, so a failed fetch shows up as a plain
// mismatch instead of a crash.
uint32_t num_of(const ss_t *ss)
{
    return ss ? qjui_get_private(&ss->ss_ssid) : 0;
}

// Keeps the list's order, so comparing the result checks the order of a query's answer as well as
// its members. A null list gives an empty vector.
std::vector<uint32_t> nums(const ss_lst *l)
{
    std::vector<uint32_t> out;
    for (; l; l = l->next)
        out.push_back(num_of(l->ss));
    return out;
}

// The records: id, time, name, flags, then attribute pairs.
struct rec {
    uint32_t id;
    int64_t time;
    const char *name;
    uint32_t flags;
    std::vector<std::pair<std::string, std::string>> attrs;
};

// The numbers are arguments for id_of, and the tests name records by them. They start at 1 because
// num_of uses 0 for no record.
enum : uint32_t { COVER = 1, SNAP = 2, COPY1 = 3, COPY2 = 4, META = 5, LONE = 6, OTHER = 7 };

// One session, S1, spans times 1000 to 1004. The cover is its oldest record, the other four point
// to it through *coverid, and the metadata record is the newest. That last point matters for the
// newest-copy test: META at 1004 must not win over COPY2 at 1003.
std::vector<rec> fixture()
{
    const std::string c = text_id(COVER);
    return {
        {COVER, 1000, "/data", 0, {{"*coverset", "Yes"}, {"*snap_sessionid", "S1"}}},
        {SNAP,
         1001,
         "/data",
         0x4000000,
         {{"*snapset", "Yes"},
          {"*coverid", c},
          {"*snapid", "SNAP1"},
          {"*snap_sessionid", "S1"},
          {"*appid", "73"}}},
        {COPY1, 1002, "/data", 0, {{"*coverid", c}, {"*snap_sessionid", "S1"}}},
        {COPY2, 1003, "/data", 0, {{"*coverid", c}, {"*snap_sessionid", "S1"}}},
        {META,
         1004,
         "/meta",
         0,
         {{"*stream_metadata", "Yes"}, {"*snap_sessionid", "S1"}, {"*coverid", c}}},
        // A cover of no snapshot, and a record of another session.
        {LONE, 2000, "/data", 0, {{"*coverset", "Yes"}}},
        {OTHER, 5000, "/data", 0, {{"*snap_sessionid", "S9"}, {"*snapset", "No"}}},
    };
}

// Builds the list from C heap memory in fixture order, and the caller releases it with
// ss_lst_free_all. Fields not set here stay zero through calloc.
ss_lst *records()
{
    ss_lst *head = nullptr, **tail = &head;
    for (const rec &r : fixture()) {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        ss->ss_ssid = id_of(r.id);
        ss->ss_time = r.time;
        ss->ss_host = strdup("mars");
        ss->ss_name = strdup(r.name);
        ss->ss_flags = r.flags;
        for (const auto &[n, v] : r.attrs)
            attrlist_set(&ss->ss_al, n.c_str(), v.c_str());
        *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        (*tail)->ss = ss;
        // tail points at the next link to fill, so appending needs no special case for the first
        // record.
        tail = &(*tail)->next;
    }
    return head;
}

class SnapCatalog : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        // The route has to stand before update_ss_lst_mmdb below, which is the first call that
        // talks to the media database.
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        ss_lst *l = records();
        ss_err_lst *errs = nullptr;
        errinfo *e = update_ss_lst_mmdb(l, &errs);
        ASSERT_EQ(e, nullptr) << text_of(e);
        ss_lst_free_all(l);
        clear_log();
    }
    // Undoes the process-wide client settings made in SetUp, so the next test starts from the same
    // state.
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }
    // ASSERT_TRUE returns from this helper only. A failed write is recorded, but the calling test
    // carries on.
    void clear_log() { ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, "")); }
    std::string log() { return server_.proc.read_file(QVRSIMD_MMDBD_LOG); }

    resdbt::StandIn server_;
};

// The time passed is the cover's savetime in each query. The snapshot itself was saved at 1001 and
// is still found under 1000, because it is reached through its cover.
TEST_F(SnapCatalog, TimeQueriesPickTheirKind)
{
    ss_t *cvr = fetchcvr_given_cvrtime("localhost", "mars", 1000, 1);
    EXPECT_EQ(num_of(cvr), COVER);
    ss_t *pit = fetchpit_given_time("localhost", "mars", 1000, 1);
    EXPECT_EQ(num_of(pit), SNAP);
    EXPECT_EQ(is_pitss(pit), 1);
    ss_t *copy = fetchss_given_time("localhost", "mars", 1000, 1);
    // Both copies fit the question and nothing here fixes which one comes back, so either is
    // accepted.
    EXPECT_TRUE(num_of(copy) == COPY1 || num_of(copy) == COPY2) << num_of(copy);
    EXPECT_EQ(is_savess(copy), 1);
    // The list holds the snapshot and the copies. The cover itself is left out, and so is META,
    // although META carries the same *coverid.
    ss_lst *all = fetchall_given_cvrtime("localhost", "mars", 1000, 1);
    EXPECT_EQ(nums(all), (std::vector<uint32_t>{SNAP, COPY1, COPY2}));
    ss_lst_free_all(all);
    // By the cover's id: the same answers; and each record's cover.
    EXPECT_EQ(num_of(pit = (ss_rec_free(pit),
                            fetchpit_given_cvrssid("localhost", "mars", 1, id_of(COVER)))),
              SNAP);
    // Starts from COPY2's id and follows that record's *coverid to reach the cover.
    ss_t *c2 = fetchcvr_for_ssid("localhost", id_of(COPY2));
    EXPECT_EQ(num_of(c2), COVER);
    qjui_t got{};
    // Takes the cover's id from the record in hand and writes it to got, which the caller owns.
    fetchcvr_id_given_ss(&got, pit);
    EXPECT_EQ(qjui_get_private(&got), COVER);
    // pit now holds the record of the second fetch. The first one was freed inside the expression
    // that replaced it.
    for (ss_t *s : {cvr, pit, copy, c2})
        ss_rec_free(s);
}

TEST_F(SnapCatalog, SessionQueriesAndTheNewestCopy)
{
    // A time of 0 goes with a session name alone. The five records of S1 come back, while LONE has
    // no session and OTHER belongs to S9.
    ssr_rslt *r = fetchall_for_session_given_snapsession("localhost", "mars", 0, "S1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(nums(r->list), (std::vector<uint32_t>{COVER, SNAP, COPY1, COPY2, META}));
    // COPY2 at 1003 beats COPY1 at 1002. META is newer still, at 1004, but a stream metadata
    // record does not count as a backup copy.
    EXPECT_EQ(num_of(find_copy_type(r, "fetch backup copies only")), COPY2);
    EXPECT_EQ(num_of(find_copy_type(r, "fetch snapshots only")), SNAP);
    EXPECT_EQ(num_of(find_copy_type(r, "cover no mask")), COVER);
    // The kind is chosen by its exact words, and an unknown phrase gives null, not some default
    // kind.
    EXPECT_EQ(find_copy_type(r, "anything else"), nullptr);
    // META is the one record named /meta and it is no backup copy, so the name matches but the
    // kind does not.
    EXPECT_EQ(num_of(find_copy_type_by_name(r, "fetch backup copies only", "/meta")), 0u);
    ssr_free(r);
    // With a time: one week either side of it.
    clear_log();
    // 1002 is the savetime of COPY1. The session is found from that record, and then its five
    // members are fetched.
    r = fetchall_for_session_given_sstime("localhost", "mars", 1002);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(nums(r->list).size(), 5u);
    ssr_free(r);
    // 604800 seconds are seven days, so the lower bound is 1002 - 604800 = -603798. The bound is
    // sent as a negative number and not cut off at zero.
    EXPECT_NE(log().find("57 8192 " + std::to_string(1002 - 604800)), std::string::npos) << log();
    r = fetchall_for_session_given_cvrtime("localhost", "mars", 1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(nums(r->list).size(), 5u);
    ssr_free(r);
    ss_t *m = fetch_metadata_given_snapsession("localhost", "mars", "S1");
    EXPECT_EQ(num_of(m), META);
    ss_rec_free(m);
    // SNAP1 is an attribute of the snapshot, not of the cover. The result is the cover all the
    // same, so the lookup has to go on from the snapshot to its *coverid.
    ss_lst *covers = fetchcvrs_given_snapid("localhost", "mars", nullptr, "SNAP1");
    EXPECT_EQ(nums(covers), (std::vector<uint32_t>{COVER}));
    ss_lst_free_all(covers);
    // Of the five S1 records just the one marked *coverset is returned.
    covers = fetchcvrs_given_snapsession("localhost", "mars", nullptr, "S1");
    EXPECT_EQ(nums(covers), (std::vector<uint32_t>{COVER}));
    ss_lst_free_all(covers);
}

// Each case must return null and explain itself on stderr. The lone cover at 2000 and the empty
// time 3000 get different first messages, so a caller can tell a cover without a snapshot from no
// record at all.
TEST_F(SnapCatalog, MissingRecordsGiveTheirMessages)
{
    const struct {
        // More than a label: a name containing the word time also switches on the check below that
        // no query was sent.
        const char *what;
        // Returns void pointers so that functions giving a single record and functions giving a
        // list fit in one table.
        std::function<void *()> call;
        // Fragments that must each appear somewhere in the captured text. Their order is not
        // checked.
        std::vector<std::string> said;
    } cases[] = {
        {"pit, lone cover",
         [] { return (void *)fetchpit_given_time("localhost", "mars", 2000, 1); },
         {"Cover-time based query did not find any snap-sets in server [localhost] for time of "
          "[2000].",
          "is a snapshot save-set: the save-set record is missing."}},
        {"pit, nothing",
         [] { return (void *)fetchpit_given_time("localhost", "mars", 3000, 1); },
         {"No snap-sets found in QX server [localhost] for time of [3000].",
          "is a snapshot save-set: the save-set record is missing."}},
        {"copy, nothing",
         [] { return (void *)fetchss_given_time("localhost", "mars", 3000, 1); },
         {"No save-sets found in QX server [localhost] for time of [3000].",
          "is traditional-rollover: the save-set record is missing."}},
        {"cover, nothing",
         [] { return (void *)fetchcvr_given_cvrtime("localhost", "mars", 3000, 1); },
         {"No cover-sets found in QX server [localhost] for time of [3000]."}},
        {"bad time",
         [] { return (void *)fetchcvr_given_cvrtime("localhost", "mars", 2147483647, 1); },
         {"the cover savetime passed is incorrect."}},
        {"zero time",
         [] { return (void *)fetchpit_given_time("localhost", "mars", 0, 1); },
         {"the cover savetime is incorrect."}},
        {"no snapid",
         [] { return (void *)fetchcvrs_given_snapid("localhost", "mars", nullptr, "NONE"); },
         {"No snap-sets found in QX server [localhost] for snapid of [NONE]"}},
        {"no cover ref",
         [] { return (void *)fetchcvr_for_ssid("localhost", id_of(OTHER)); },
         {"does not contain any cover set reference."}},
    };
    for (const auto &c : cases) {
        // Clearing the log for each case keeps an earlier case's queries from failing the no-query
        // check.
        clear_log();
        testing::internal::CaptureStderr();
        void *got = c.call();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, nullptr) << c.what;
        for (const std::string &s : c.said)
            EXPECT_NE(err.find(s), std::string::npos) << c.what << ": " << err;
        // Applies to the bad time and zero time cases. Both 2147483647 and 0 are refused before
        // the media database is asked, so the log must hold no query line.
        if (std::string(c.what).find("time") != std::string::npos) {
            EXPECT_EQ(log().find("57 "), std::string::npos) << "no query for " << c.what;
        }
    }
}

TEST_F(SnapCatalog, InstalledCoverFetchServesTheMediaDatabaseLayer)
{
    // The stand-in answers time 1000 with the record of 1001, so the layer
    // turns to the cover fetch.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, "timealias 1000 1001\n"));
    // Registers the catalogue's cover fetch with the media database layer, which
    // get_ss_or_cover_bytime then uses when the record it was given does not have the wanted time.
    snap_catalog_install();
    ss_t *ss = nullptr;
    errinfo *e = get_ss_or_cover_bytime("mars", "localhost", 1000, &ss, 1, 0);
    EXPECT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(num_of(ss), COVER);
    ss_rec_free(ss);
    // The hook is process-wide. Clearing it keeps the installed fetch from acting in tests that
    // run later.
    mmdb_set_fetchcvr_given_cvrtime(nullptr);
}

// Checks the choice among records on a hand-built result, without a server, so times, names and
// kinds can be set to tie or compete.
TEST(SnapCatalogChoice, NewestFittingRecord)
{
    // Makes a heap record with no id text, host or flags. A null kind leaves the attributes empty,
    // which the choice treats as a backup copy.
    auto mk = [](uint32_t id, int64_t t, const char *name, const char *kind) {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        ss->ss_ssid = id_of(id);
        ss->ss_time = t;
        ss->ss_name = strdup(name);
        if (kind)
            attrlist_set(&ss->ss_al, kind, "yes");
        return ss;
    };
    // Records 4 and 6 have the latest times, 30 and 40, but are a snapshot and a metadata record.
    // The search for backup copies therefore has to settle among 1, 2, 3 and 5.
    const std::vector<ss_t *> recs = {
        mk(1, 10, "/data/a", nullptr), mk(2, 20, "/data/ab", nullptr),
        mk(3, 20, "/data/a", nullptr), mk(4, 30, "/data/a", "*snapset"),
        mk(5, 5, "/DATA/x", nullptr),  mk(6, 40, "/data/a", "*stream_metadata"),
    };
    // The result lives on the stack and only its list is on the heap, so the list is freed at the
    // end and ssr_free is not used.
    ssr_rslt r{};
    ss_lst **tail = &r.list;
    for (ss_t *s : recs) {
        *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        (*tail)->ss = s;
        tail = &(*tail)->next;
    }
    r.status = MMDB_OK;
    // Equal times keep the earlier (2 before 3); a longer newer name loses
    // under the path rule (1 keeps over 2, then 3 replaces it).
    EXPECT_EQ(num_of(find_copy_type(&r, "fetch backup copies only")), 2u);
    EXPECT_EQ(num_of(find_copy_type_by_lcp(&r, "fetch backup copies only", "/data")), 3u);
    // The name must match in full. Record 3 is as new as record 2 but is called /data/a, so 2 is
    // the only candidate.
    EXPECT_EQ(num_of(find_copy_type_by_name(&r, "fetch backup copies only", "/data/ab")), 2u);
    EXPECT_EQ(num_of(find_copy_type(&r, "fetch snapshots only")), 4u);
    testing::internal::CaptureStderr();
    // A null result and a null path both give null plus a message. One capture spans the two
    // calls, so both texts are looked for in the same string.
    EXPECT_EQ(find_copy_type(nullptr, "cover no mask"), nullptr);
    EXPECT_EQ(find_copy_type_by_lcp(&r, "cover no mask", nullptr), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the related save-set list is missing."), std::string::npos);
    EXPECT_NE(err.find("the mount path pointer is missing."), std::string::npos);
    ss_lst_free_all(r.list);

    // The boolean reading of the kind attributes.
    const struct {
        const char *value;
        int want;
    } values[] = {{"Yes", 1}, {"No", 0}, {"FALSE", 0}, {"0", 0}, {"00", 1}, {"true", 1}};
    // The value is compared as text, not read as a number: 0 is false but 00 is true. FALSE in
    // capitals is recognised as well.
    for (const auto &v : values) {
        ss_t ss{};
        attrlist_set(&ss.ss_al, "*snapset", v.value);
        EXPECT_EQ(is_pitss(&ss), v.want) << v.value;
        // With no other kind attribute present, a record is either a snapshot or a save set, so
        // the two answers always add up to 1 here.
        EXPECT_EQ(is_savess(&ss), 1 - v.want) << v.value;
        // The record is on the stack, so only its attribute list needs freeing.
        attrlist_free(ss.ss_al);
    }
}

TEST_F(SnapCatalog, SnapshotMetadataFromTheIndexAcrossBatches)
{
    // The stand-in knows the index application's key.
    const unsigned char *key = snap_index_appkey();
    // The explicit length of 32 keeps the key whole even if it contains zero bytes. The client is
    // given the same key under the same number, 5, just below, before it connects.
    ASSERT_TRUE(
        server_.proc.write_file("appkey.5", std::string(reinterpret_cast<const char *>(key), 32)));
    ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
    qjmo_authinit("localhost", "qvrindexd", 5, key);
    CLIENT *c = nullptr;
    errinfo *e = index_connect("localhost", &c, 0);
    ASSERT_EQ(e, nullptr) << text_of(e);
    index_handle_t *h = nullptr;
    // Host mars and application 73 match the snapshot record's host and *appid. The lookup opens
    // its own index session with these values, as the log check at the end confirms.
    ASSERT_EQ(e = index_start(c, "mars", 73, QVRFX_STYPE_SAVE, 0, &h), nullptr) << text_of(e);
    // 150 metadata pieces of the snapshot's time (two lookups of 100), a
    // record of another type, one without the metadata directory, and one
    // of another time.
    std::vector<std::string> names, pieces;
    std::string want_total;
    // The index record only points at the name and the piece. Both are kept in the vectors, which
    // hold them until after the commit.
    auto store = [&](const std::string &name, int64_t t, uint64_t catype, const std::string &ca) {
        names.push_back(name);
        pieces.push_back(ca);
        idxrec6 r{};
        r.sr_savetime = t;
        r.sr_appid = 73;
        r.sr_filename = names.back().data();
        r.sr_catype = catype;
        r.sr_cattr = {static_cast<uint32_t>(pieces.back().size()), pieces.back().data()};
        ASSERT_EQ(index_store(h, &r, 1), nullptr);
    };
    // Must come before the first store. Growing a vector could move short strings and leave
    // earlier records pointing at old memory. 150 pieces and 3 odd records make 153 entries,
    // within the 200 reserved.
    names.reserve(200);
    pieces.reserve(200);
    size_t want_size = 0;
    for (int i = 0; i < 150; ++i) {
        // The closing bracket makes each piece unique as a substring: <meta 1> does not occur
        // inside <meta 10>. The search for duplicates below relies on this.
        const std::string piece = "<meta " + std::to_string(i) + ">";
        // The lengths add up to 10 x 8 + 90 x 9 + 50 x 10 = 1390 bytes. The three records stored
        // after the loop must not add to this.
        want_size += piece.size();
        store("/snap/brcmeta/" + std::to_string(i), 1001, 200, piece);
    }
    store("/snap/other", 1001, 300, "<other type>");
    store("/snap/plain", 1001, 200, "<no brcmeta>");
    store("/snap/brcmeta/x", 1002, 200, "<other time>");
    // The session is committed and its connection closed before the lookup, which makes a
    // connection of its own.
    ASSERT_EQ(e = index_end(h, QVRFX_COMMIT), nullptr) << text_of(e);
    clnt_destroy_with_auth(&c);
    // The lookup sets up the application's key itself, whatever was left.
    const unsigned char stale[32] = {1};
    qjmo_authinit("localhost", "qvrindexd", 5, stale);

    char *out = nullptr;
    uint64_t size = 0;
    errinfo *err = nullptr;
    // Passes the cover's time 1000, although the pieces were stored under 1001. On success out is
    // a heap buffer that the caller must free.
    ASSERT_EQ(get_ruv_meta_for_save_time(1000, "localhost", "mars", &out, &size, &err), 0)
        << text_of(err);
    ASSERT_NE(out, nullptr);
    // The reported size includes ten zero bytes after the last piece, so 1390 bytes of metadata
    // give 1400. The zeros themselves are checked further down.
    EXPECT_EQ(size, want_size + 10);
    // Leaves out the zero tail, so the searches see just the pieces.
    const std::string got(out, want_size);
    // Looks for each piece exactly once. The order of the pieces is not tested, but a batch
    // fetched twice or skipped would show.
    for (int i = 0; i < 150; ++i) {
        const std::string piece = "<meta " + std::to_string(i) + ">";
        const size_t at = got.find(piece);
        EXPECT_NE(at, std::string::npos) << piece;
        EXPECT_EQ(got.find(piece, at + 1), std::string::npos) << piece << " twice";
    }
    EXPECT_EQ(std::string(out + want_size, 10), std::string(10, '\0'));
    free(out);
    const std::string ilog = server_.proc.read_file(QVRSIMD_INDEXD_LOG);
    EXPECT_NE(ilog.find("start mars 73 0"), std::string::npos) << ilog;
    // At 100 records a lookup, 150 pieces need one full batch and one of 50. The check asks for at
    // least two, so a further lookup that finds the end is allowed.
    size_t lookups = 0;
    for (size_t at = ilog.find("lookup\n"); at != std::string::npos;
         at = ilog.find("lookup\n", at + 1))
        ++lookups;
    EXPECT_GE(lookups, 2u) << "the pieces came in more than one batch";
}

}  // namespace
