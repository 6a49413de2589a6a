// Volume updates and synchronisation against the stand-in media database:
// numbered updates applied on the client when procedure 79 is missing, a
// stale store refetched, synchronisation in both modes, failed save sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_sync.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

using resdbt::text_of;

// Clearing the three fields that qjui_create stamps leaves an id that depends on n alone, so a
// later vid(n) finds the record stored under an earlier one.
qjui_t vid(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 5, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// Built like vid but with 6 as the second argument, so save set 1 and volume 1 can be used side by
// side in one test.
qjui_t sid(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// The caller owns the record and releases it with vol_rec_free, or hands it to put, which frees it
// after storing. Fields not set here stay zero from calloc.
vol_t *volume(uint32_t n, const char *name, uint64_t amount, const std::vector<uint32_t> &ssids)
{
    auto *v = static_cast<vol_t *>(std::calloc(1, sizeof(vol_t)));
    v->v_volid = vid(n);
    v->v_name = strdup(name);
    v->v_amount = amount;
    v->v_ssids.ssids_t_len = static_cast<uint32_t>(ssids.size());
    // One element more than needed, so that an empty ssids still asks calloc for a non-zero size.
    v->v_ssids.ssids_t_val = static_cast<qjui_t *>(std::calloc(ssids.size() + 1, sizeof(qjui_t)));
    for (size_t i = 0; i < ssids.size(); ++i)
        v->v_ssids.ssids_t_val[i] = sid(ssids[i]);
    return v;
}

// Save set n of size kb KB with one clone (id 1) per volume in vols.
ss_t *saveset(uint32_t n, uint64_t bytes, const std::vector<uint32_t> &vols)
{
    auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    ss->ss_ssid = sid(n);
    ss->ss_time = 1000 + n;
    ss->ss_flags = 0x4;
    ss->ss_size = bytes;
    ss->ss_host = strdup("mars");
    ss->ss_name = strdup("/data");
    // Clone ids count up in the order of vols: {1, 12} gives clone 1 on volume 1 and clone 2 on
    // volume 12. The synchronisation tests rely on this when they expect the next clone to have id
    // 2.
    int64_t id = 1;
    for (uint32_t v : vols) {
        ssclone_t c{};
        c.ssc_cloneid = id++;
        c.ssc_flag = 0x4;
        ssfrag_t f{};
        f.sf_volid = vid(v);
        add_frag(&c, &f, 1);
        add_clone(ss, &c);
    }
    return ss;
}

// Keeps the order of the volume's own list, so comparisons against it check the order of the ids
// as well as their presence.
std::vector<uint32_t> ids_of(const vol_t *v)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < v->v_ssids.ssids_t_len; ++i)
        out.push_back(qjui_get_private(&v->v_ssids.ssids_t_val[i]));
    return out;
}

// Each test gets its own fixture object and so its own daemon, which is why the tests can reuse
// the same small volume and save set numbers. The rules file steers the daemon's answers and the
// log shows which procedures were called. Both are plain files, rewritten in the middle of a test.
class MmdbVolStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::set_sleep([](int) {});  // the sync pauses
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        // The client's state is dropped before the server is named, so that no connection from an
        // earlier test, whose daemon is gone, is used again.
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
        testutil::set_sleep(nullptr);
    }
    void rules(const std::string &t)
    {
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, t));
    }
    std::string log() { return server_.proc.read_file(QVRSIMD_MMDBD_LOG); }
    void clear_log() { ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, "")); }
    // Reduces each log line to its first word, the procedure number: "64 ..." becomes "64". A line
    // without a space is taken whole, because find then returns npos.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string l; std::getline(in, l);)
            out.push_back(l.substr(0, l.find(' ')));
        return out;
    }
    // Takes over v and frees it once stored. A failed assertion leaves only this helper, not the
    // calling test, which goes on without the record.
    void put(vol_t *v)
    {
        ASSERT_EQ(update_volume(v), nullptr) << text_of(mmdb_get_error());
        vol_rec_free(v);
    }
    void put(ss_t *ss)
    {
        ASSERT_EQ(update_ss(ss), nullptr);
        ss_rec_free(ss);
    }
    // Reads a fresh copy with the stamp the daemon holds now. The caller frees it, and must check
    // for null before using it.
    vol_t *stored(uint32_t n)
    {
        const qjui_t id = vid(n);
        return mdb_fetchvol_id(&id, 1);
    }

    resdbt::StandIn server_;
};

// The volumes of a clone's fragments, once each in fragment order, without
// the recyclable ones and, for an aborted or expired copy, without tape; a
// volume the database lacks is listed all the same.
TEST_F(MmdbVolStandIn, CloneVolumesLeaveOutRecyclableAndUnusableTape)
{
    struct {
        uint32_t n;
        const char *family;
        uint32_t flags;
    } vols[] = {{1, "disk", 0}, {2, "tape", 0}, {3, "disk", 0x10}};
    for (const auto &v : vols) {
        vol_t *rec = volume(v.n, ("v" + std::to_string(v.n)).c_str(), 0, {});
        rec->v_family = strdup(v.family);
        rec->v_flags = v.flags;
        put(rec);
    }
    struct {
        uint32_t flag;
        std::vector<uint32_t> want;
    } rows[] = {{0x4, {1, 2, 4}}, {0x10004, {1, 4}}, {0x1004, {1, 4}}, {0x10000, {1, 2, 4}}};
    // The tape volume 2 drops out only when 0x4 is set together with 0x10000 or 0x1000. The last
    // row has 0x10000 alone and keeps it. Volume 3 is missing from every row because of its 0x10
    // flag, and volume 4 is in every row although it was never stored.
    for (const auto &r : rows) {
        ssclone_t c{};
        c.ssc_cloneid = 1;
        c.ssc_flag = r.flag;
        // Volume 1 comes up again at the end to show that a repeated volume is listed once, at its
        // first place.
        for (uint32_t v : {1u, 2u, 3u, 4u, 1u}) {
            ssfrag_t f{};
            f.sf_volid = vid(v);
            add_frag(&c, &f, 0);
        }
        volid_list *list = nullptr;
        EXPECT_EQ(add_clone_volids(&list, &c), nullptr);
        std::vector<uint32_t> got;
        for (const volid_list *l = list; l; l = l->next)
            got.push_back(qjui_get_private(&l->volid));
        EXPECT_EQ(got, r.want) << std::hex << r.flag;
        volid_list_free(list);
        // This clone is never added to a save set, so no ss_rec_free releases its fragment array.
        std::free(c.ssc_frag.ssc_frag_val);
    }
}

TEST_F(MmdbVolStandIn, NumberedUpdatesAreAppliedOnTheClientWithoutProcedure79)
{
    vol_t *v = volume(1, "v1", 500, {});
    // The stored flags start as 0x42 and the amount as 500. The source below differs in flags,
    // amount and position, so the result shows which fields operation 3 takes from it.
    v->v_flags = 0x2 | 0x40;
    put(v);
    vol_t *src = volume(1, "v1", 300, {});
    src->v_flags = 0x8;
    src->v_pos1 = 17;
    const time_t before = std::time(nullptr);
    clear_log();
    ASSERT_EQ(update_vol_op(src, 3, 1, 0), nullptr);
    // 79 answers "procedure unavailable"; then one fetch and one store.
    std::vector<std::string> seen = calls();
    // Only the first call and the last two are pinned down, which leaves room for procedure 79 to
    // be sent more than once before the client falls back.
    ASSERT_GE(seen.size(), 3u) << log();
    EXPECT_EQ(seen.front(), "79") << log();
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
              (std::vector<std::string>{"64", "61"}))
        << log();
    vol_t *after = stored(1);
    ASSERT_NE(after, nullptr);
    // From 0x42, operation 3 clears 0x2, sets 0x1 and takes over 0x8 from the source, while the
    // unrelated 0x40 survives: 0x49. The position also comes from the source, but the stored
    // amount of 500 is not replaced by its 300.
    EXPECT_EQ(after->v_flags, 0x1u | 0x8 | 0x40);
    EXPECT_EQ(after->v_amount, 500u);
    EXPECT_EQ(after->v_pos1, 17u);
    EXPECT_GE(after->v_mtime, before);
    vol_rec_free(after);

    // Code 10 adds the amounts; the list form refuses it.
    ASSERT_EQ(update_vol_op(src, 10, 1, 0), nullptr);
    // The stored 500 plus the source's 300. The previous operation left the amount alone, so this
    // sum starts from the original value.
    after = stored(1);
    EXPECT_EQ(after->v_amount, 800u);
    vol_rec_free(after);
    // The list nodes live on the stack and only borrow their records, so the records are freed one
    // by one at the end and never through vol_lst_free_all.
    vol_lst one{src, nullptr};
    volid_list *failed = nullptr;
    errinfo *e = update_volumes_op(&one, 10, 1, 0, &failed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 4153);
    EXPECT_EQ(update_vol_op(src, 11, 1, 0)->structext.id, 4152);

    // The list form reports the volume that is not there.
    vol_t *ghost = volume(9, "v9", 0, {});
    // The node used above becomes the tail, giving the list src, ghost. Volume 9 was never stored,
    // so it alone must appear in failed, while volume 1 ahead of it is not reported.
    vol_lst two{src, &one};
    one.vol = ghost;
    ASSERT_NE(update_volumes_op(&two, 1, 1, 0, &failed), nullptr);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(qjui_get_private(&failed->volid), 9u);
    EXPECT_EQ(failed->next, nullptr);
    volid_list_free(failed);
    vol_rec_free(ghost);
    vol_rec_free(src);
}

TEST_F(MmdbVolStandIn, VolumeByNameAndANewVolume)
{
    put(volume(4, "v4", 0, {}));
    vol_lst *l = mdb_fetchvol_name("v4", 1);
    ASSERT_NE(l, nullptr) << text_of(mmdb_get_error());
    EXPECT_EQ(qjui_get_private(&l->vol->v_volid), 4u);
    EXPECT_EQ(l->next, nullptr);
    vol_lst_free_all(l);
    EXPECT_EQ(mdb_fetchvol_name(nullptr, 1), nullptr);

    const qjui_t id = vid(5);
    vol_t *v = nullptr;
    errinfo *e = new_volume_with_retry(&id, &v, 0);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(qjui_get_private(&v->v_volid), 5u);
    vol_rec_free(v);
    // A refusal is the daemon's own error.
    rules("error 60 82005 1\n");
    e = new_volume_with_retry(&id, &v, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 82005);
    // Before this call v still held the address of the record freed above, so null here proves
    // that a refused call overwrites the caller's pointer.
    EXPECT_EQ(v, nullptr);
    err_free(e);
    // A selection the daemon does not answer gives no list and no count.
    const select_vol_info any{};
    // Starts at -1 so that the 0 expected below can only have been written by the call.
    int32_t count = -1;
    EXPECT_EQ(select_vol(&any, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_NE(mmdb_get_error(), nullptr);
}

TEST_F(MmdbVolStandIn, AStaleStoreIsRefetchedAndAppliedAgain)
{
    put(volume(2, "v2", 100, {}));
    // The stand-in checks stamps: a copy read before another update is stale.
    vol_t *old = stored(2);
    ASSERT_NE(old, nullptr);
    vol_t *other = stored(2);
    ASSERT_EQ(update_volume(other), nullptr);
    vol_rec_free(other);
    // The copy in other was stored after both were read, which moved the daemon's stamp on. A
    // plain update_volume does not refetch, so the stale code ending in 116 reaches the caller.
    // The rules below use the same ending to imitate this.
    errinfo *e = update_volume(old);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code % 1000, 116);
    vol_rec_free(old);

    vol_t *src = volume(2, "v2", 0, {});
    // Each attempt is one fetch and one store, with four attempts at most. One stale answer costs
    // a second fetch, and three are still overcome by the fourth attempt. With four stale answers
    // the attempts run out, so the fetches stay at 4 and the error is returned.
    const struct {
        int stale;  // stores answered stale
        bool ok;
        size_t fetches;
    } cases[] = {{1, true, 2}, {3, true, 4}, {4, false, 4}};
    for (const auto &c : cases) {
        rules("error 61 82116 " + std::to_string(c.stale) + "\n");
        clear_log();
        errinfo *r = update_vol_op(src, 1, 1, 0);
        EXPECT_EQ(r == nullptr, c.ok) << c.stale << text_of(r);
        size_t fetches = 0;
        for (const std::string &l : calls())
            fetches += l == "64";
        EXPECT_EQ(fetches, c.fetches) << c.stale;
    }
    rules("");
    vol_t *after = stored(2);
    // The runs with one and three stale answers succeeded and counted one use each. The refused
    // stores in between, and the run that failed altogether, added nothing.
    EXPECT_EQ(after->v_uses, 2u);  // one use per successful update
    vol_rec_free(after);
    vol_rec_free(src);
}

// A positive retention adds the source's save sets to the destination and keeps what only the
// destination has. Zero makes the destination mirror the source, taking over its list and its
// amount of 900. The one-byte save set shows that sizes are rounded up: 2048 + 1 + 4096 bytes is
// just over 6 KB and counts as 7.
TEST_F(MmdbVolStandIn, SynchronisationInBothModes)
{
    const struct {
        int64_t retention;
        uint32_t base;  // save sets base+1..base+5, destination volume base+2
        std::vector<uint32_t> dest_ids;
        uint64_t amount;
        bool extra_kept;
    } cases[] = {
        // 2048 + 1 added, 4096 already there but unlisted: 7 KB.
        {2000000000, 10, {11, 12, 13, 14, 15}, 100 + 7, true},
        {0, 20, {21, 22, 23, 25}, 900, false},
    };
    for (const auto &c : cases) {
        // Both cases run against the same daemon, so the bases 10 and 20 keep their save sets and
        // destination volumes (12 and 22) apart. The source is volume 1 in both and exists only in
        // memory, since it is never stored.
        const uint32_t b = c.base, d = b + 2;
        // Source 1 holds 1, 2, 3, 5; the destination lists 2 and 4 (only
        // there) and holds a clone of 5 without listing it.
        put(saveset(b + 1, 2048, {1}));
        put(saveset(b + 2, 4096, {1, d}));
        put(saveset(b + 3, 1, {1}));
        put(saveset(b + 4, 100, {d}));
        put(saveset(b + 5, 4096, {1, d}));
        put(volume(d, "dst", 100, {b + 2, b + 4}));
        vol_t *src = volume(1, "src", 900, {b + 1, b + 2, b + 3, b + 5});
        vol_t *dst = stored(d);
        ASSERT_NE(dst, nullptr);
        errinfo *e = mdb_sync_volumes(src, dst, nullptr, nullptr, c.retention);
        EXPECT_EQ(e, nullptr) << c.retention << text_of(e);
        vol_t *after = stored(d);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(ids_of(after), c.dest_ids) << c.retention;
        EXPECT_EQ(after->v_amount, c.amount) << c.retention;
        vol_rec_free(after);
        const qjui_t dvol = vid(d), one = sid(b + 1), four = sid(b + 4), five = sid(b + 5);
        ss_t *s1 = fetchss_id(&one, 1);
        ASSERT_NE(s1, nullptr);
        const ssclone_t *k = volid_clone_find(s1, &dvol);
        ASSERT_NE(k, nullptr) << c.retention;
        // Save set b+1 came with clone 1 on the source volume, so the copy added for the
        // destination takes the next free id.
        EXPECT_EQ(k->ssc_cloneid, 2);
        EXPECT_EQ(k->ssc_flag, 0x4u);
        ASSERT_EQ(k->ssc_frag.ssc_frag_len, 1u);
        // The attribute is written only when a retention was given; a mirroring run leaves the
        // save set without it.
        EXPECT_EQ(attrlist_find(s1->ss_al, "clone retention policy") != nullptr, c.retention > 0);
        ss_rec_free(s1);
        ss_t *s4 = fetchss_id(&four, 1);
        ASSERT_NE(s4, nullptr);
        EXPECT_EQ(volid_clone_find(s4, &dvol) != nullptr, c.extra_kept) << c.retention;
        ss_rec_free(s4);
        ss_t *s5 = fetchss_id(&five, 1);
        EXPECT_EQ(s5->ss_clones.ss_clones_len, 2u);  // no second clone on the destination
        ss_rec_free(s5);
        // A second run finds nothing new and stores nothing.
        vol_t *again = stored(d);
        // Cleared after the volume is read back, so the log holds only the second run's calls.
        // Procedure 61 is the volume store, which must not occur when the destination already
        // matches.
        clear_log();
        EXPECT_EQ(mdb_sync_volumes(src, again, nullptr, nullptr, c.retention), nullptr);
        for (const std::string &l : calls())
            EXPECT_NE(l, "61") << c.retention;
        vol_rec_free(again);
        vol_rec_free(src);
        vol_rec_free(dst);
    }
}

// Kept outside the test because record_pause is a plain function and cannot reach a test's locals.
// A test that uses it must clear it first.
std::vector<int> Paused;
void record_pause(int ms)
{
    Paused.push_back(ms);
}

// Two pairs at once: each destination gets its own clone of the new save
// set; a store refused as stale is read again after a pause of a second.
TEST_F(MmdbVolStandIn, SynchronisationOfTwoPairs)
{
    put(saveset(31, 10, {1, 3}));
    put(volume(2, "dst", 0, {}));
    put(volume(4, "dst2", 0, {}));
    vol_t *src = volume(1, "src", 900, {31}), *src2 = volume(3, "src2", 900, {31});
    vol_t *dst = stored(2), *dst2 = stored(4);
    ASSERT_NE(dst, nullptr);
    ASSERT_NE(dst2, nullptr);
    Paused.clear();
    testutil::set_sleep(record_pause);
    // Written after the put calls, because it spoils the next save set store, procedure 51, and
    // would otherwise hit the preparation instead of the synchronisation.
    rules("error 51 82116 1\n");
    errinfo *e = mdb_sync_volumes(src, dst, src2, dst2, 0);
    EXPECT_EQ(e, nullptr) << text_of(e);
    // Counts only the one-second pauses, so pauses of other lengths during the run do not matter.
    // Exactly one is expected, for the single stale answer.
    EXPECT_EQ(std::count(Paused.begin(), Paused.end(), 1000), 1);
    rules("");
    for (uint32_t d : {2u, 4u}) {
        vol_t *after = stored(d);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(ids_of(after), std::vector<uint32_t>{31}) << d;
        // Retention 0 takes the source's amount as it stands, although the only save set copied is
        // 10 bytes long.
        EXPECT_EQ(after->v_amount, 900u) << d;
        vol_rec_free(after);
    }
    const qjui_t one = sid(31), two = vid(2), four = vid(4);
    ss_t *ss = fetchss_id(&one, 1);
    ASSERT_NE(ss, nullptr);
    EXPECT_NE(volid_clone_find(ss, &two), nullptr);
    EXPECT_NE(volid_clone_find(ss, &four), nullptr);
    ss_rec_free(ss);
    for (vol_t *v : {src, src2, dst, dst2})
        vol_rec_free(v);
}

TEST_F(MmdbVolStandIn, AFailedSaveSetFailsTheRunAndStaysOffTheDestination)
{
    put(saveset(1, 1024, {1}));
    put(saveset(2, 1024, {1}));
    put(volume(2, "dst", 0, {}));
    // Set only now, since the rule would also refuse the put of save set 2 above.
    rules("sserror 2 82002\n");
    vol_t *src = volume(1, "src", 0, {1, 2});
    vol_t *dst = stored(2);
    errinfo *e = mdb_sync_volumes(src, dst, nullptr, nullptr, 2000000000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 66458);
    rules("");
    vol_t *after = stored(2);
    EXPECT_EQ(ids_of(after), std::vector<uint32_t>{1});
    // Only save set 1 counts, and its 1024 bytes make 1 KB. The refused save set adds neither its
    // id nor its size, although the run as a whole reports an error.
    EXPECT_EQ(after->v_amount, 1u);
    vol_rec_free(after);
    vol_rec_free(src);
    vol_rec_free(dst);
}

// A save set of the volume that the list does not hold leaves the volume,
// also when the list holds a save set the volume does not.
TEST_F(MmdbVolStandIn, CrosscheckDropsWhatTheListLacksPastARecordTheVolumeLacks)
{
    // The list holds 1 and 9 and the volume holds 1 and 2. Id 2 must go although the list runs on
    // past it, and 9 must not be added even though its clone names this volume.
    ss_t *a = saveset(1, 1, {1}), *x = saveset(9, 1, {1});
    ss_lst nx{x, nullptr}, na{a, &nx};
    vol_t *v = volume(1, "v", 0, {1, 2});
    EXPECT_EQ(crosscheckvol(v, &na, 0), 1);
    EXPECT_EQ(ids_of(v), std::vector<uint32_t>{1});
    vol_rec_free(v);
    ss_rec_free(a);
    ss_rec_free(x);
}

TEST_F(MmdbVolStandIn, CrosscheckRefreshesRetentionAndKeepsIdsWhenAsked)
{
    ss_lst *l = nullptr;
    // Save set 2 is in the list, but its clone is on volume 3. It therefore counts as absent from
    // volume 1, both for the retention and for the ids.
    ss_t *a = saveset(1, 1, {1}), *b = saveset(2, 1, {3});
    a->ss_basetime = b->ss_basetime = 1000;
    a->ss_retent = 5000;
    b->ss_retent = 9000;
    ss_lst nb{b, nullptr}, na{a, &nb};
    l = &na;
    for (int keep : {1, 0}) {
        // Made anew for each mode, because crosscheckvol changes the volume it is given. The save
        // sets are shared by both rounds.
        vol_t *v = volume(1, "v", 0, {1, 2, 7});
        v->v_retent = 10;
        EXPECT_EQ(crosscheckvol(v, l, keep), 1);
        // Base time 1000 plus retention 5000 of save set 1. Save set 2 would give 10000 but is not
        // on this volume, and the old value of 10 is replaced in both modes.
        EXPECT_EQ(v->v_retent, 6000);
        // Without keep, 2 goes because its clone is elsewhere and 7 because the list lacks it.
        // With keep all three ids stay, while the retention is still refreshed.
        const std::vector<uint32_t> want = keep ? std::vector<uint32_t>{1, 2, 7}
                                                : std::vector<uint32_t>{1};
        EXPECT_EQ(ids_of(v), want);
        vol_rec_free(v);
    }
    ss_rec_free(a);
    ss_rec_free(b);
}

}  // namespace
