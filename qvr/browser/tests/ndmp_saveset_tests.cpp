// The NDMP save-set check against the stand-in media database: save sets whose
// flags carry either NDMP bit make their entries E_NDMP, each save time is fetched
// once until the cache is dropped, and a server-independent recover asks nothing;
// save sets named by id checked (parse, lookup, client, NDMP, clone, retrieve mode)
// before their entries are added.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/saveset/ss_recover.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"

namespace {

using browser_test::TreeFixture;

class NdmpSaveSets : public TreeFixture {
protected:
    void SetUp() override
    {
        TreeFixture::SetUp();
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mmdb_server("localhost");
        mmdb_control(1);
        qj_strlcpy(get_qvr_t_varp()->sc.qvr_idxname, "mars", 256);
        free_ss_cache();
    }
    void TearDown() override
    {
        free_ss_cache();
        mmdb_control(0);
        // The stand-in goes with the case; a later case must not find this
        // thread still connected to it and wait for it to come back.
        mif_t_reset();
        get_qvr_t_varp()->server_independent = 0;
        get_qvr_t_varp()->sc.qvr_idxname[0] = '\0';
        TreeFixture::TearDown();
    }
    void put(uint32_t n, int64_t time, uint32_t flags)
    {
        ss_t ss{};
        qjui_create(&ss.ss_ssid, 6, n);
        ss.ss_time = time;
        ss.ss_flags = flags;
        ss.ss_host = const_cast<char *>("mars");
        ss.ss_name = const_cast<char *>("/vol0");
        errinfo *e = update_ss(&ss);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    size_t fetches()
    {
        const std::string log = server_.proc.read_file(QVRSIMD_MMDBD_LOG);
        size_t n = 0;
        for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    resdbt::StandIn server_;
};

TEST_F(NdmpSaveSets, FlagsMarkEntriesAndEachTimeIsFetchedOnce)
{
    put(1, 1000, 0x4000);
    put(2, 2000, 0x200000);
    put(3, 3000, 0x4);
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, ""));
    browse_entry *r = root();
    const struct {
        time_t savetime;
        bool ndmp;
    } rows[] = {{1000, true}, {2000, true}, {3000, false}, {4000, false}, {1000, true}};
    int i = 0;
    for (const auto &row : rows) {
        browse_entry *ep = add(r, ("f" + std::to_string(i++)).c_str(), false, row.savetime);
        indexbr_ss_check(ep);
        EXPECT_EQ((ep->e_flags & E_NDMP) != 0, row.ndmp) << row.savetime;
    }
    const size_t asked = fetches();
    EXPECT_GE(asked, 4u) << "one fetch for each save time";
    browse_entry *again = add(r, "g", false, 2000);
    EXPECT_EQ(entry_ss_is_ndmp(again), 1);
    EXPECT_EQ(fetches(), asked) << "a cached save set is not fetched again";
    free_ss_cache();
    EXPECT_EQ(entry_ss_is_ndmp(again), 1);
    EXPECT_GT(fetches(), asked);

    get_qvr_t_varp()->server_independent = 1;
    free_ss_cache();
    const size_t before = fetches();
    EXPECT_EQ(entry_ss_is_ndmp(again), 0);
    EXPECT_EQ(fetches(), before);
}

}  // namespace

namespace {

// Save sets named by id, against the same stand-in media database.
class SsidSetup : public NdmpSaveSets {
protected:
    void SetUp() override
    {
        NdmpSaveSets::SetUp();
        recover_state *rs = recover_state_get();
        rs->client = strdup("mars");
        clear_ssrecover_mode();
        reset_file_totals();
    }
    void TearDown() override
    {
        indexbr_get()->retrieve_mode = 0;
        clear_ssrecover_mode();
        NdmpSaveSets::TearDown();
    }
    std::string id_of(uint32_t n)
    {
        qjui_t id{};
        qjui_create(&id, 6, n);
        id.created = id.sequence = id.host = 0;
        char buf[QJUI_STRING_SIZE];
        return qjui_to_strn(&id, buf, sizeof buf, 1);
    }
    void put_sized(uint32_t n, int64_t time, uint32_t flags, uint64_t size,
                   const char *host = "mars")
    {
        ss_t ss{};
        qjui_create(&ss.ss_ssid, 6, n);
        ss.ss_ssid.created = ss.ss_ssid.sequence = ss.ss_ssid.host = 0;
        ss.ss_time = time;
        ss.ss_flags = flags;
        ss.ss_size = size;
        ss.ss_nfiles = 2;
        ss.ss_host = const_cast<char *>(host);
        ss.ss_name = const_cast<char *>("/home/u");
        errinfo *e = update_ss(&ss);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
};

TEST_F(SsidSetup, SaveSetsByIdAreCheckedThenAdded)
{
    put_sized(11, 1100, 0x4, 1004);
    put_sized(12, 1200, 0x4000, 1004);
    put_sized(13, 1300, 0x4, 1004, "pluto");
    // The server knows mars as a client, and not pluto.
    server_.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "mars"}})));
    const struct {
        std::string text;
        const char *client;
        int retrieve;
        const char *error;  // none: set up
    } rows[] = {
        {"not an id", "mars", 0, "Failed to parse ssid"},
        {id_of(99), "mars", 0, "Failed to locate ssid"},
        {id_of(12), "mars", 0, "Ignoring NDMP ssid"},
        {id_of(11), "venus", 0, "Cannot support multiple clients"},
        {id_of(13), "venus", 0,
         "Cannot find a client resource for `pluto', the client of ssid 13, on QVR server "
         "`localhost'"},
        {id_of(11) + "/7", "mars", 0, "Unable to setup"},  // no clone 7
        {id_of(11), "mars", 1, "Cannot retrieve backup save sets"},
        {id_of(11), "mars", 0, nullptr},
    };
    for (const auto &r : rows) {
        recover_state *rs = recover_state_get();
        free(rs->client);
        rs->client = strdup(r.client);
        indexbr_get()->retrieve_mode = r.retrieve;
        errinfo *e = ssid_recover_setup("localhost", r.text.c_str());
        const std::string text = e ? resdbt::text_of(e) : "";
        if (r.error)
            EXPECT_NE(text.find(r.error), std::string::npos) << r.text << ": " << text;
        else
            EXPECT_EQ(e, nullptr) << r.text << ": " << text;
        err_free(e);
    }
    browse_entry *root = recover_state_get()->browse_root;
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->e_child, nullptr);
    EXPECT_EQ(root->e_child->e_next, nullptr) << "only the accepted save set";
    EXPECT_EQ(root->e_child->e_savetime, 1100);
    EXPECT_EQ(root->e_child->e_recsize, 1000u);
    EXPECT_EQ(retrieval_get()->total_files, 2u);
    EXPECT_EQ(ssrecover_mode(), 1);
}

}  // namespace

namespace {

// The local agent's directed-recover setting, from the stand-in's resources.
TEST_F(NdmpSaveSets, DirectedRecoversFollowTheAgentsSetting)
{
    const struct {
        const char *value;  // none: no agent resource
        int enabled;
    } rows[] = {{nullptr, 0}, {"No", 1}, {"Yes", 0}};
    for (const auto &r : rows) {
        server_.clear();
        if (r.value) {
            attr *a = attrlist_build("type", "QVRLA", nullptr, "name", "localhost", nullptr,
                                     "disable directed recover", r.value, nullptr, nullptr);
            server_.put(reslist_new(nullptr, a));
        }
        EXPECT_EQ(directed_recover_enabled("localhost"), r.enabled) << (r.value ? r.value : "none");
    }
    // An agent that cannot be reached does not allow it, whatever others say.
    attr *a = attrlist_build("type", "QVRLA", nullptr, "name", "localhost", nullptr,
                             "disable directed recover", "No", nullptr, nullptr);
    server_.put(reslist_new(nullptr, a));
    EXPECT_EQ(directed_recover_enabled("venus.invalid"), 0);
}

}  // namespace

namespace {

// Partial save sets: index time ranges through their masters and MBS parents.
class PssRanges : public SsidSetup {
protected:
    void put_pss(uint32_t n, const char *name, int64_t time, int level,
                 std::vector<std::pair<const char *, std::string>> attrs)
    {
        ss_t ss{};
        qjui_create(&ss.ss_ssid, 6, n);
        ss.ss_ssid.created = ss.ss_ssid.sequence = ss.ss_ssid.host = 0;
        ss.ss_time = time;
        ss.ss_level = level;
        ss.ss_flags = 0x4;
        ss.ss_size = 1000;
        ss.ss_host = const_cast<char *>("mars");
        ss.ss_name = const_cast<char *>(name);
        for (auto &[k, v] : attrs)
            attrlist_set(&ss.ss_al, k, v.c_str());
        errinfo *e = update_ss(&ss);
        attrlist_free(ss.ss_al);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    ss_t *get(uint32_t n)
    {
        qjui_t id{};
        qjui_create(&id, 6, n);
        id.created = id.sequence = id.host = 0;
        return fetchss_id(&id, FALSE);
    }
};

TEST_F(PssRanges, RangesComeFromMastersAndParents)
{
    put_pss(21, "PS:/data", 3000, 1, {{"*mbs dependents", "x"}});
    put_pss(22, "/data", 3500, 1,
            {{"*mbs dependents", id_of(21)}, {"*ss index time range", "1000:2000"}});
    put_pss(23, "/full", 1000, 0, {{"*backup start time", "900"}});
    put_pss(24, "/m", 4000, 0,
            {{"*mbs dependents", "y"},
             {"*mbs anchor saveset time", "5"},
             {"*backup start time", "777"}});
    put_pss(25, "PS:/other", 3000, 1, {{"*mbs dependents", "x"}});
    put_pss(26, "/other", 3600, 1, {{"*mbs dependents", "not-25"}});
    put_pss(27, "/plain", 3000, 1, {});
    const struct {
        uint32_t n;
        const char *error;  // none: the range below
        int64_t low, high;
    } rows[] = {{21, nullptr, 900, 3500},
                {24, nullptr, 777, 4000},
                {25, "Unable to retrieve mbs parent save set", 0, 0},
                {27, "is not a PSS saveset", 0, 0}};
    for (const auto &r : rows) {
        ss_t *ss = get(r.n);
        ASSERT_NE(ss, nullptr) << r.n;
        int64_t low = -1, high = -1;
        errinfo *e = pss_index_time_range("mars", ss, &low, &high);
        const std::string text = e ? resdbt::text_of(e) : "";
        if (r.error) {
            EXPECT_NE(text.find(r.error), std::string::npos) << r.n << ": " << text;
        } else {
            EXPECT_EQ(e, nullptr) << r.n << ": " << text;
            EXPECT_EQ(low, r.low) << r.n;
            EXPECT_EQ(high, r.high) << r.n;
        }
        err_free(e);
        ss_rec_free(ss);
    }
}

}  // namespace

namespace {

TEST_F(PssRanges, DependentsOfAMaster)
{
    put_pss(31, "/d1", 100, 1, {});
    put_pss(32, "/d2", 200, 1, {});
    put_pss(33, "/m", 300, 0, {{"*mbs dependents", id_of(31)}, {"*mbs anchor saveset time", "5"}});
    ss_t *m = get(33);
    ASSERT_NE(m, nullptr);
    attrlist_set(&m->ss_al, "*mbs dependents", id_of(31).c_str());
    attrlist_add(&m->ss_al, "*mbs dependents", id_of(32).c_str());
    ss_lst *list = nullptr;
    errinfo *e = fetch_pss_dependents(m, 0, &list);
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    std::vector<int64_t> times;
    for (ss_lst *n = list; n; n = n->next)
        times.push_back(n->ss->ss_time);
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<int64_t>{100, 200}));
    ss_lst_free_all(list);

    // Not a master: nothing; no out list: refused.
    ss_t *d = get(31);
    ASSERT_NE(d, nullptr);
    list = reinterpret_cast<ss_lst *>(1);
    EXPECT_EQ(fetch_pss_dependents(d, 0, &list), nullptr);
    EXPECT_EQ(list, nullptr);
    e = fetch_pss_dependents(m, 0, nullptr);
    ASSERT_NE(e, nullptr);
    err_free(e);
    ss_rec_free(d);
    ss_rec_free(m);
}

}  // namespace
