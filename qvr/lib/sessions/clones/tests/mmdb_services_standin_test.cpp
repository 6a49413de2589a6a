// Media-database services against the stand-in daemon: records for a time
// range through the current request and both fall-backs, the save set a
// recovery takes for a name and time, clone flags selected by volume, and
// content merges, and the callers of the cover-record fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/sessions/clones/clone_elig.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_merge.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssbytime.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/clones/rps_info.h"
#include "qvr/lib/sessions/clones/tests/vol_double.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

using resdbt::text_of;

// The same number gives the same id (qjui_create stamps time and host).
qjui_t id_of(uint32_t type, uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, type, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

void free_ss(ss_t *ss)
{
    if (!ss)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
}

// A save set of "mars" "/data" at time; each clone (ids from 1) has the
// flags and one fragment on the volume of its entry.
ss_t *record(uint32_t n, int64_t time, uint32_t flags,
             std::vector<std::pair<uint32_t, qjui_t>> clones = {})
{
    auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    ss->ss_ssid = id_of(6, n);
    ss->ss_time = time;
    ss->ss_flags = flags;
    ss->ss_host = strdup("mars");
    ss->ss_name = strdup("/data");
    if (!clones.empty()) {
        ss->ss_clones.ss_clones_len = static_cast<uint32_t>(clones.size());
        ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(
            std::calloc(clones.size(), sizeof(ssclone_t)));
        for (size_t k = 0; k < clones.size(); ++k) {
            ssclone_t &c = ss->ss_clones.ss_clones_val[k];
            c.ssc_cloneid = static_cast<int64_t>(k + 1);
            c.ssc_flag = clones[k].first;
            c.ssc_frag.ssc_frag_len = 1;
            c.ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(std::calloc(1, sizeof(ssfrag_t)));
            c.ssc_frag.ssc_frag_val[0].sf_volid = clones[k].second;
        }
    }
    return ss;
}

class MmdbServicesStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, text));
    }
    std::string log() { return server_.proc.read_file(QVRSIMD_MMDBD_LOG); }
    // The log with repeated lines once: the RPC layer sends a refused call
    // again after refreshing its credentials.
    std::string calls()
    {
        std::string out, last;
        std::istringstream in(log());
        for (std::string l; std::getline(in, l);)
            if (l != last)
                out += (last = l) + "\n";
        return out;
    }
    void clear_log() { ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, "")); }
    // Stores the records (freed) through the list insertion.
    void insert(std::vector<ss_t *> records)
    {
        ss_lst *head = nullptr;
        for (ss_t *ss : records) {
            auto *n = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
            n->ss = ss;
            n->next = head;
            head = n;
        }
        const qjui_t none{};
        errinfo *e = insert_sslist(head, &none);
        EXPECT_EQ(e, nullptr) << text_of(e);
        ss_lst_free_all(head);
        clear_log();
    }

    resdbt::StandIn server_;
};

TEST_F(MmdbServicesStandIn, TimeRangeRecordFallsBackThroughOlderRequests)
{
    const qjui_t client = id_of(3, 9);
    attr *attrs = nullptr;
    attrlist_set(&attrs, "*origin", "vm7");
    struct Case {
        const char *rules;
        const char *log;
        bool range_kept;  // the end and the client id reach the record
        bool name_kept;   // the client name and attributes too
    } cases[] = {
        {"", "89\n", true, true},
        {"unavail 89\n", "89 unavailable\n83\n", true, false},
        {"unavail 89\nunavail 83\n", "89 unavailable\n83 unavailable\n50\n", false, false},
    };
    uint32_t n = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        rules(c.rules);
        clear_log();
        const qjui_t ssid = id_of(6, ++n);
        ss_t *ss = nullptr;
        errinfo *e = new_ss_in_time_range(&ssid, 5000, 6000, &client, "mars", attrs, &ss);
        ASSERT_EQ(e, nullptr) << text_of(e);
        ASSERT_NE(ss, nullptr);
        EXPECT_EQ(calls(), c.log);
        EXPECT_EQ(std::memcmp(&ss->ss_ssid, &ssid, sizeof ssid), 0);
        EXPECT_EQ(ss->ss_time, 5000);
        EXPECT_EQ(ss->ss_time2, c.range_kept ? 6000 : 0);
        EXPECT_EQ(std::memcmp(&ss->ss_clientid, &client, sizeof client) == 0, c.range_kept);
        EXPECT_EQ(ss->ss_host && std::strcmp(ss->ss_host, "mars") == 0, c.name_kept);
        EXPECT_EQ(attrlist_find(ss->ss_al, "*origin") != nullptr, c.name_kept);
        free_ss(ss);
    }
    attrlist_free(attrs);

    // Bad input is refused before anything is sent.
    rules("");
    clear_log();
    const qjui_t ssid = id_of(6, 200);
    ss_t *ss = nullptr;
    struct Bad {
        errinfo *err;
        int msgnum;
    } bad[] = {
        {new_ss_in_time_range(&ssid, 5000, 6000, &client, "mars", nullptr, nullptr), 102671},
        {new_ss_in_time_range(&ssid, 0, 6000, &client, "mars", nullptr, &ss), 181706},
        {new_ss_in_time_range_v1(&ssid, 5000, 6000, nullptr, "mars", &ss), 107156},
    };
    for (const Bad &b : bad) {
        ASSERT_NE(b.err, nullptr);
        EXPECT_EQ(b.err->code, 13022);
        EXPECT_EQ(b.err->structext.id, b.msgnum);
    }
    EXPECT_EQ(ss, nullptr);
    EXPECT_EQ(log(), "");
}

TEST_F(MmdbServicesStandIn, RecoverLookupSkipsUnusableSaveSets)
{
    insert({record(1, 100, 0x4), record(2, 200, 0x4), record(3, 260, 0x1004),
            record(4, 300, 0x10004), record(5, 400, 0x20004), record(6, 500, 0x4),
            record(7, 500, 0x4), record(8, 510, 0x10004)});
    struct Case {
        int64_t time;
        uint32_t want;  // private part of the id; 0: none
    } cases[] = {
        {250, 2},  // the newest up to the time is usable
        {260, 3},  // an expired one still matches exactly
        {300, 2},  // incomplete: the latest usable one before it
        {400, 5},  // suspect: no exact match, but only expired and
                   // incomplete ones are skipped after that
        {98, 0},
        {510, 6},  // of two usable ones saved at the same time, the later listed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        qjui_t got = id_of(6, 77);
        const int found = get_mmdb_ssid("/data", c.time, &got, "mars");
        EXPECT_EQ(found, c.want ? 1 : 0);
        const qjui_t want = id_of(6, c.want);
        if (c.want)
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        else
            EXPECT_TRUE(qjui_is_zeroid(&got));
    }
    qjui_t out{};
    EXPECT_EQ(get_mmdb_ssid(nullptr, 100, &out, "mars"), 0);
    EXPECT_EQ(get_mmdb_ssid("/data", 100, &out, nullptr), 0);
}

TEST_F(MmdbServicesStandIn, CloneFlagsSelectedAndChangedByVolume)
{
    const qjui_t v1 = id_of(5, 1), v2 = id_of(5, 2);
    insert({record(1, 100, 0x4, {{0x4, v1}, {0x4, v2}}), record(2, 200, 0x4, {{0x4, v2}}),
            record(3, 300, 0x4, {{0x1004, v1}})});
    auto ids_on = [&](const qjui_t &vol, uint32_t all, uint32_t none) {
        ssids_t ids{};
        errinfo *e = fetchss_flags_by_vol(&vol, all, none, &ids);
        EXPECT_EQ(e, nullptr) << text_of(e);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < ids.ssids_t_len; ++i)
            out.push_back(qjui_get_private(&ids.ssids_t_val[i]));
        std::free(ids.ssids_t_val);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(ids_on(v1, 0x4, 0x1000), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ids_on(v1, 0x1000, 0), (std::vector<uint32_t>{3}));
    EXPECT_EQ(log(), "94\n94\n");

    // Expire the copies on v1 of save sets 1 and 3; the copy on v2 keeps its flags.
    std::vector<qjui_t> sel{id_of(6, 1), id_of(6, 3)};
    const ssids_t which{2, sel.data()};
    errinfo *e = update_clone_flags(&which, &v1, 0x1000, 1);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(ids_on(v1, 0x1000, 0), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(ids_on(v2, 0x4, 0x1000), (std::vector<uint32_t>{1, 2}));
    // And clear them again on save set 3 only.
    const ssids_t three{1, &sel[1]};
    ASSERT_EQ(update_clone_flags(&three, &v1, 0x1000, 0), nullptr);
    EXPECT_EQ(ids_on(v1, 0x1000, 0), (std::vector<uint32_t>{1}));

    // A refused selection is the caller's error and the client's last error.
    rules("error 94 82005 1\n");
    ssids_t ids{};
    e = fetchss_flags_by_vol(&v1, 0x4, 0, &ids);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 82005);
    EXPECT_EQ(ids.ssids_t_len, 0u);
    errinfo *last = mmdb_get_error();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->code, 82005);
    EXPECT_EQ(fetchss_flags_by_vol(&v1, 0, 0, nullptr)->code % 1000, EINVAL);

    // An answer lost once is asked again on a new connection, and that answer counts.
    rules("drop 94 1\n");
    EXPECT_EQ(ids_on(v1, 0x1000, 0), (std::vector<uint32_t>{1}));
    // No connection at all is the failure, not an empty selection.
    // The tries end at the receive deadline, their pauses on the test's clock.
    rules("unavail 0\n");
    mif_t_reset();
    mmdb_server("localhost");
    mmdb_control(0);
    {
        testutil::SleepMovesClock clock;
        e = fetchss_flags_by_vol(&v1, 0x4, 0, &ids);
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 10000, ERR_TYPE_RPC);
    EXPECT_EQ(ids.ssids_t_len, 0u);
    err_free(e);
}

TEST_F(MmdbServicesStandIn, VolumeListOfTheChosenCloneOfTheCoverRecord)
{
    for (const voldbl::Vol &v :
         {voldbl::Vol{1, "af1", "adv_file", "P1"}, voldbl::Vol{2, "af2", "adv_file", "P1"},
          voldbl::Vol{3, "af3", "adv_file", "P1"}}) {
        vol_t *r = voldbl::make(v);
        ASSERT_EQ(update_volume(r), nullptr);
        vol_rec_free(r);
    }
    const qjui_t v1 = voldbl::id(1), v2 = voldbl::id(2), v3 = voldbl::id(3);
    ss_t *two = record(1, 100, 0x4, {{0x4, v1}, {0x4, v3}});
    // The second clone spans two volumes.
    ssclone_t &c2 = two->ss_clones.ss_clones_val[1];
    c2.ssc_frag.ssc_frag_len = 3;
    c2.ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(
        std::realloc(c2.ssc_frag.ssc_frag_val, 3 * sizeof(ssfrag_t)));
    c2.ssc_frag.ssc_frag_val[1] = c2.ssc_frag.ssc_frag_val[0];
    c2.ssc_frag.ssc_frag_val[1].sf_volid = v2;
    c2.ssc_frag.ssc_frag_val[2] = c2.ssc_frag.ssc_frag_val[0];  // back on v3
    insert({two, record(2, 200, 0x4, {{0x4, v2}})});
    struct Case {
        uint32_t ss;
        int64_t cloneid;  // asked
        int64_t chosen;
        std::vector<qjui_t> vols;
    } cases[] = {
        {1, 2, 2, {v3, v2}},
        {1, 1, 1, {v1}},
        {2, 0, 1, {v2}},  // the only clone, chosen
        {1, 9, 9, {}},    // no such clone: nothing to list
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cloneid);
        const qjui_t ssid = id_of(6, c.ss);
        int64_t cloneid = c.cloneid;
        int count = -1;
        qjui_t *vols = nullptr;
        ss_t *ss = nullptr;
        EXPECT_EQ(get_ss_volid_list(&ssid, &cloneid, nullptr, 0, &count, &vols, &ss), 1);
        EXPECT_EQ(cloneid, c.chosen);
        ASSERT_EQ(count, static_cast<int>(c.vols.size()));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(std::memcmp(&vols[i], &c.vols[static_cast<size_t>(i)], sizeof(qjui_t)), 0)
                << i;
        ASSERT_NE(ss, nullptr);
        EXPECT_EQ(std::memcmp(&ss->ss_ssid, &ssid, sizeof ssid), 0);
        std::free(vols);
        free_ss(ss);
    }
    // One cover fetch each, and the volume the thread's cache lacks.
    EXPECT_EQ(log(), "78 1\n78 1\n78 1\n64\n78 1\n");
    const qjui_t missing = id_of(6, 55);
    int64_t cloneid = 0;
    int count = -1;
    qjui_t *vols = nullptr;
    ss_t *ss = nullptr;
    EXPECT_EQ(get_ss_volid_list(&missing, &cloneid, nullptr, 0, &count, &vols, &ss), 0);
    EXPECT_EQ(ss, nullptr);
    EXPECT_EQ(vols, nullptr);
}

TEST_F(MmdbServicesStandIn, BundleMembersOfAVolumeFetchedOnce)
{
    auto bundled = [](uint32_t n, const char *bundle) {
        ss_t *ss = record(n, 100 * n, 0x4);
        attrlist_set(&ss->ss_al, "save set bundle", bundle);
        return ss;
    };
    insert({bundled(1, "B1"), bundled(2, "B1"), bundled(3, "B2"), bundled(4, "B1"),
            bundled(5, "B1"), bundled(6, "B2")});
    std::vector<qjui_t> on_vol;
    for (uint32_t i = 1; i <= 5; ++i)
        on_vol.push_back(id_of(6, i));
    vol_t vol{};
    vol.v_volid = id_of(5, 1);
    vol.v_ssids = {static_cast<uint32_t>(on_vol.size()), on_vol.data()};
    auto short_id = [](uint32_t n) {
        const qjui_t id = id_of(6, n);
        char buf[QJUI_STRING_SIZE];
        return std::string(qjui_to_string(&id, buf, 0));
    };
    auto joined = [](const val *v) {
        std::string out;
        for (; v; v = v->next)
            out += std::string(out.empty() ? "" : ",") + v->text;
        return out;
    };
    ss_t *first = bundled(1, "B1"), *second = bundled(2, "B1");
    // Save set 4 is named already; 5 is among the selected records.
    val *texts = vallist_build(short_id(4).c_str(), nullptr);
    val *others = nullptr;
    ss_lst selected{bundled(5, "B1"), nullptr};
    ssbundle_cache_t *cache = nullptr;
    EXPECT_EQ(add_ssbundle_save_sets(first, &vol, &cache, &selected, &texts, &others,
                                     string_to_qjui),
              1);
    EXPECT_EQ(joined(texts), short_id(4) + "," + short_id(2));
    EXPECT_EQ(joined(others), short_id(2));
    EXPECT_EQ(add_ssbundle_save_sets(second, &vol, &cache, &selected, &texts, &others,
                                     string_to_qjui),
              1);
    EXPECT_EQ(joined(texts), short_id(4) + "," + short_id(2) + "," + short_id(1));
    EXPECT_EQ(log(), "78 5\n");  // the volume's cover records once
    // A text that does not parse ends the call.
    val *bad = vallist_build("not-an-id", nullptr);
    EXPECT_EQ(add_ssbundle_save_sets(first, &vol, &cache, nullptr, &bad, nullptr, string_to_qjui),
              0);
    vallist_free(bad);
    // A save set without a bundle changes nothing.
    ss_t *plain = record(3, 300, 0x4);
    EXPECT_EQ(add_ssbundle_save_sets(plain, &vol, &cache, nullptr, &texts, nullptr, string_to_qjui),
              1);
    EXPECT_EQ(joined(texts), short_id(4) + "," + short_id(2) + "," + short_id(1));
    free_ss(plain);
    // Another volume gets its own cache entry; the first one's is still found.
    std::vector<qjui_t> on_vol2 = {id_of(6, 3), id_of(6, 6)};
    vol_t vol2{};
    vol2.v_volid = id_of(5, 2);
    vol2.v_ssids = {static_cast<uint32_t>(on_vol2.size()), on_vol2.data()};
    ss_t *sixth = bundled(6, "B2");
    val *b2 = nullptr;
    EXPECT_EQ(add_ssbundle_save_sets(sixth, &vol2, &cache, nullptr, &b2, nullptr, string_to_qjui),
              1);
    EXPECT_EQ(joined(b2), short_id(3));
    EXPECT_EQ(add_ssbundle_save_sets(sixth, &vol2, &cache, nullptr, &b2, nullptr, string_to_qjui),
              1);
    EXPECT_EQ(add_ssbundle_save_sets(first, &vol, &cache, &selected, &texts, &others,
                                     string_to_qjui),
              1);
    EXPECT_EQ(log(), "78 5\n78 2\n");
    vallist_free(b2);
    free_ss(sixth);
    while (cache) {
        ssbundle_cache_t *next = cache->next;
        ss_lst_free_all(cache->covers);
        std::free(cache);
        cache = next;
    }
    vallist_free(texts);
    vallist_free(others);
    free_ss(first);
    free_ss(second);
    free_ss(selected.ss);
}

TEST_F(MmdbServicesStandIn, MergedContentArrivesAndBacksOutByName)
{
    vol_t *vols[2];
    const char *names[2] = {"merged.001", "merged.002"};
    vol_lst nodes[2]{};
    for (int i = 0; i < 2; ++i) {
        vols[i] = static_cast<vol_t *>(std::calloc(1, sizeof(vol_t)));
        vols[i]->v_volid = id_of(5, 40 + static_cast<uint32_t>(i));
        vols[i]->v_name = strdup(names[i]);
        nodes[i].vol = vols[i];
        nodes[i].next = i == 0 ? &nodes[1] : nullptr;
    }
    ss_lst ss_node{record(41, 4100, 0x4), nullptr};
    errinfo *e = merge_mediadb_content(&nodes[0], &ss_node, nullptr);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ss_t *back = fetchss_id(&ss_node.ss->ss_ssid, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ss_time, 4100);
    free_ss(back);

    // An answer lost for good is the call's failure; one lost once is asked again.
    rules("drop 99 1000\n");
    int32_t first = -1, second = -1;
    e = backout_merged_volumes("merged.", 1, &first, &second);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 10000, ERR_TYPE_RPC);
    EXPECT_EQ(first, -1);
    rules("drop 99 1\n");
    ASSERT_EQ(backout_merged_volumes("merged.", 1, &first, &second), nullptr);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(backout_merged_volumes("merged.002", 0, nullptr, nullptr), nullptr);
    // Another status: the reply's error, the outputs untouched.
    rules("status 99 1 1\n");
    first = second = -1;
    e = backout_merged_volumes("merged.", 0, &first, &second);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 82002);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    // A refused clean-up is the caller's error.
    rules("error 100 82005 1\n");
    ss_vols_lst clean{};
    clean.entry.ssid = ss_node.ss->ss_ssid;
    e = clean_merged_volumes(&clean);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 82005);
    EXPECT_EQ(clean_merged_volumes(&clean), nullptr);
    for (vol_t *v : vols)
        vol_rec_free(v);
    free_ss(ss_node.ss);
}

}  // namespace
