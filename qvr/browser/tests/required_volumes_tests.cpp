// Required volumes: the shell's list and status words as tables, and the
// requirements of a marked tree asked of the stand-in server (qvrsimd's
// master daemon, volume and version rules): ranges merged per save set and
// sorted, a text of two volumes split into two nodes, the 32-bit form, the
// per-entry fall-back when the server answers neither form, the name-space
// rules (Exchange, registry, a SQL Server chain) and the unmarking of entries
// on an unknown volume.
#include "qvr/browser/retrieval/required_volumes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/vallist.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjstring.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/snapattr.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/testfiles.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using browser_test::TreeFixture;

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

struct Names {
    val *list = nullptr;
    ~Names() { vallist_free(list); }
    void add(const char *t) { vallist_add(&list, t); }
};

TEST(RequiredVolumes, TheListsHeaderFollowsTheStatusBits)
{
    const struct {
        uint32_t status;
        const char *header;
    } cases[] = {
        {4, " (all on-line):\n"},
        {8, " (all near-line):\n"},
        {0, " (all near-line):\n"},
        {12, " (all on-line):\n"},
        {4 | 16, " (some off-line):\n"},
        {16, " (all off-line):\n"},
        {2, " (all had errors):\n"},
        {2 | 4, " (some had errors):\n"},
        {1, ":\n"},
        {4 | 1, ":\n"},
    };
    Names names;
    names.add("V1 at rack 3");
    names.add("V2");
    for (const auto &c : cases) {
        char *text = format_volume_list(names.list, c.status, "Volumes needed", "Go on? ", "[yes]");
        EXPECT_STREQ(text, (std::string("Volumes needed") + c.header +
                            "        V1 at rack 3\n        V2\nGo on? [yes]")
                               .c_str())
            << c.status;
        std::free(text);
    }
    char *bare = format_volume_list(nullptr, 4, nullptr, nullptr, nullptr);
    EXPECT_STREQ(bare, " (all on-line):\n");
    std::free(bare);
    // What does not fit in 12288 bytes is cut, never overrun.
    Names many;
    const std::string name(200, 'v');
    for (int i = 0; i < 100; ++i)
        many.add(name.c_str());
    char *cut = format_volume_list(many.list, 4, "T", "Q", "A");
    EXPECT_EQ(std::strlen(cut), 12287u);
    std::free(cut);
}

TEST(RequiredVolumes, StatusWordsAndVolumeTexts)
{
    const struct {
        uint32_t status;
        const char *word;
    } words[] = {{4, "mounted"},   {8, "near-line"},      {12, "on-line"},
                 {16, "off-line"}, {2, "unknown status"}, {20, "unknown status"}};
    for (const auto &w : words)
        EXPECT_STREQ(volstatus_str(w.status), w.word) << w.status;

    volinfo v{};
    volinfo_set(&v, "V1 at rack 3 at site", 7, 1, 2, 4);
    EXPECT_STREQ(v.name, "V1");
    EXPECT_STREQ(v.location, "rack 3 at site");
    volinfo_set(&v, "V2", 8, 3, 4, 8);
    EXPECT_STREQ(v.name, "V2");
    EXPECT_EQ(v.location, nullptr);
    volinfo_set(&v, nullptr, 9, 5, 6, 16);  // no text: the texts stay
    EXPECT_STREQ(v.text, "V2");
    EXPECT_EQ(v.high, 6u);
    std::free(v.text);
    std::free(v.name);
    std::free(v.location);
}

// Against the stand-in: a server session to its master daemon. One server
// for the suite: the process's port caches keep the first one's ports.
class VolumesRoad : public TreeFixture {
protected:
    static constexpr int32_t kAppid = 44;
    static inline qvrsimd_test::Proc *Server = nullptr;
    static void SetUpTestSuite()
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        static const unsigned char key[QJMO_KEY_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1,
                                                         2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6,
                                                         5, 4, 3, 2, 1, 0, 1, 2, 3, 4};
        Server = new qvrsimd_test::Proc;
        bool ok = Server->write_file("appkey." + std::to_string(kAppid),
                                     std::string(reinterpret_cast<const char *>(key), 32)) &&
                  Server->start({}, 111);
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {QVRSIMD_EXECD_PROG, QVRSIMD_EXECD_VERS},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS}})
            ok = ok && Server->route(prog, vers);
        if (!ok) {
            delete Server;
            Server = nullptr;
        }
        qjmo_authinit(nullptr, "recover", kAppid, key);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside VolumesRoadPrivate only";
        ASSERT_NE(Server, nullptr) << "the stand-in did not start";
        TreeFixture::SetUp();
    }
    void TearDown() override
    {
        qvr_exit();
        get_qvr_t_varp()->volumes_proc = 0;
        TreeFixture::TearDown();
    }
    // A new session under the rules (the volumes form is probed per session).
    void session(const std::string &rules)
    {
        qvr_exit();
        get_qvr_t_varp()->volumes_proc = 0;
        ASSERT_TRUE(Server->write_file(QVRSIMD_MASTERD_CONF, rules));
        ASSERT_TRUE(Server->write_file(QVRSIMD_MASTERD_LOG, ""));
        errinfo *err = qvr_init("localhost");
        ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
    }
    std::vector<std::string> volume_calls()
    {
        return lines_with(Server->read_file(QVRSIMD_MASTERD_LOG), "volumes ");
    }
    static browse_entry *file(browse_entry *parent, const char *name, time_t savetime,
                              uint64_t recid, uint64_t recsize)
    {
        browse_entry *ep = add(parent, name, false, savetime);
        ep->e_recid = recid;
        ep->e_recsize = recsize;
        ep->e_flags |= E_MARKED;
        return ep;
    }
};

TEST_F(VolumesRoad, DISABLED_RangesMergePerSaveSetAndTwoNamesMakeTwoNodes)
{
    browse_entry *r = root();
    file(r, "b", 2000, 500, 100);
    file(r, "a", 2000, 100, 50);
    file(r, "c", 1000, 7, 3);
    browse_entry *skipped = file(r, "d", 3000, 1, 1);
    skipped->e_flags &= ~E_MARKED;
    session("volume 2000 4 V1 at rack 3, V2\nvolume 1000 16 V0\n");

    volinfo *list = get_required_volumes(r, nullptr);
    ASSERT_NE(list, nullptr);
    // Sorted by save time; 100-150 and 500-600 of one save set are 100-600.
    struct Want {
        int64_t savetime;
        uint64_t low, high;
        const char *text, *name, *location;
        uint32_t status;
    } want[] = {{1000, 7, 10, "V0", "V0", nullptr, 16},
                {2000, 100, 600, "V1 at rack 3", "V1", "rack 3", 4},
                {2000, 100, 600, "V2", "V2", nullptr, 4}};
    const volinfo *v = list;
    for (const Want &w : want) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->savetime, w.savetime);
        EXPECT_EQ(v->low, w.low);
        EXPECT_EQ(v->high, w.high);
        EXPECT_STREQ(v->text, w.text);
        EXPECT_STREQ(v->name, w.name);
        EXPECT_STREQ(v->location, w.location);
        EXPECT_EQ(v->status, w.status);
        v = v->next;
    }
    EXPECT_EQ(v, nullptr);
    free_volinfo_list(&list);
    EXPECT_EQ(list, nullptr);
    // One 64-bit call: each save set's range as low and length.
    const std::vector<std::string> calls = volume_calls();
    ASSERT_EQ(calls.size(), 2u);  // the probe, then the request
    EXPECT_NE(calls[1].find("volumes 66 "), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find(" n=2 1000:7+3/0 2000:100+500/0"), std::string::npos) << calls[1];

    Names names;
    uint32_t status = 0;
    collect_volume_names(r, &names.list, &status);
    std::vector<std::string> got;
    for (const val *n = names.list; n; n = n->next)
        got.push_back(n->text);
    EXPECT_EQ(got, (std::vector<std::string>{"V0", "V1 at rack 3", "V2"}));
    EXPECT_EQ(status, 4u | 16u);
}

TEST_F(VolumesRoad, DISABLED_TheOldFormAndThePerEntryFallBack)
{
    browse_entry *r = root();
    browse_entry *a = file(r, "a", 2000, 100, 50);
    file(r, "b", 3000, 5, 5);
    session("noproc 66\nvolume 2000 8 V1\n");
    volinfo *list = get_required_volumes(r, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->text, "V1");
    free_volinfo_list(&list);
    EXPECT_EQ(volume_calls().back().find("volumes 31 "), 0u) << volume_calls().back();

    // Neither form: the batched query fails and the names come one entry at
    // a time from the versions query, each name of the text on its own.
    session("noproc 66\nnoproc 31\nversion /a/ 2000 100 50 4 V1 at rack 3, V2\n"
            "version /b/ 2999 5 5 4 Vx\n");
    EXPECT_EQ(get_required_volumes(r, nullptr), nullptr);
    Names names;
    uint32_t status = 0;
    collect_volume_names(r, &names.list, &status);
    std::vector<std::string> got;
    for (const val *n = names.list; n; n = n->next)
        got.push_back(n->text);
    // b's only version is of another save time: an error for it.
    EXPECT_EQ(got, (std::vector<std::string>{"V1 at rack 3", "V2"}));
    EXPECT_EQ(status, 4u | 2u);
    bool said = false;
    for (const std::string &p : browser_test::posted())
        said |= p.find("can't get volume info for `/b'") != std::string::npos;
    EXPECT_TRUE(said);
    (void)a;
}

TEST_F(VolumesRoad, DISABLED_NameSpaceRulesShapeTheRanges)
{
    browse_entry *r = root();
    // Exchange: the whole object from the save set's start.
    set_client_namespace(NS_MSEXCH);
    browse_entry *exch = file(r, "mbx", 1000, 40, 2);
    exch->e_size = 5000;
    set_client_namespace(NS_FS);
    // Windows: a file of a registry save set is read from id 0.
    browse_entry *reg = add(r, "REGISTRY:", true, 0);
    set_client_namespace(NS_NT);
    file(reg, "hive", 1100, 70, 30);
    // SQL Server: the backup, then older links of its chain down to the full.
    set_client_namespace(NS_MSSQL);
    browse_entry *sql = file(r, "db1", 1500, 9, 1);
    app_entry_data *d = entry_appdata(sql);
    ASSERT_NE(d, nullptr);
    // Nodes of the entry's own, which frees its decoded data node by node.
    const struct {
        int64_t when;
        const char *level;
    } links[] = {{1500, "incr"}, {1700, "incr"}, {1400, "diff"}, {1300, "full"}};
    MSSQL_Opaque_item2 *head = nullptr, **tail = &head;
    for (const auto &l : links) {
        *tail = static_cast<MSSQL_Opaque_item2 *>(std::calloc(1, sizeof(MSSQL_Opaque_item2)));
        (*tail)->value = l.when;
        (*tail)->name = strdup(l.level);
        tail = &(*tail)->next;
    }
    d->mssql = static_cast<MSSQL_Opaque *>(std::calloc(1, sizeof(MSSQL_Opaque)));
    d->mssql->type = 2;
    d->mssql->u.db = static_cast<MSSQL_Opaque_db *>(std::calloc(1, sizeof(MSSQL_Opaque_db)));
    d->mssql->u.db->stamp = 1500;
    d->mssql->u.db->items2 = head;
    set_client_namespace(NS_FS);
    session("");

    volinfo *list = get_required_volumes(r, nullptr);
    ASSERT_NE(list, nullptr);
    free_volinfo_list(&list);
    EXPECT_NE(volume_calls().back().find(" n=5 1000:0+5000/0 1100:0+30/0 1300:9+1/0 1400:9+1/0 "
                                         "1500:9+1/0"),
              std::string::npos)
        << volume_calls().back();
    EXPECT_EQ(exch->e_recsize, 5000u);

    // A chain without its full backup fails the query.
    d->mssql->u.db->items2->next->next->next->name[0] = 'x';
    EXPECT_EQ(get_required_volumes(r, nullptr), nullptr);
}

TEST_F(VolumesRoad, DISABLED_EntriesOnAnUnknownVolumeAreUnmarked)
{
    browse_entry *r = root();
    browse_entry *kept = file(r, "kept", 2000, 1, 1);
    browse_entry *lost = file(r, "lost", 1000, 1, 1);
    browse_entry *lost2 = file(r, "lost2", 1000, 5, 1);
    session("volume 1000 0 Unknown\n");
    unmark_invalid_volumes(r);
    EXPECT_TRUE(kept->e_flags & E_MARKED);
    EXPECT_FALSE(lost->e_flags & E_MARKED);
    EXPECT_FALSE(lost2->e_flags & E_MARKED);
    std::vector<std::string> unmarked;
    for (const std::string &p : browser_test::posted())
        if (p.find("Unmarking:") != std::string::npos)
            unmarked.push_back(p);
    ASSERT_EQ(unmarked.size(), 2u);
    EXPECT_NE(unmarked[0].find("Unmarking:lost"), std::string::npos) << unmarked[0];
    // The recover list is counted again: only the kept file.
    EXPECT_EQ(retrieval_get()->total_files, 1u);
}

// A save set of the session's client in the stand-in's media database; its id as text.
std::string put_saveset(uint32_t n, int64_t time, uint64_t size)
{
    ss_t ss{};
    qjui_create(&ss.ss_ssid, 6, n);
    ss.ss_time = time;
    ss.ss_size = size;
    ss.ss_host = const_cast<char *>("mars");
    ss.ss_name = const_cast<char *>("C:\\");
    errinfo *e = update_ss(&ss);
    EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
    err_free(e);
    char buf[64];
    return qjui_to_strn(&ss.ss_ssid, buf, sizeof buf, 1);
}

TEST_F(VolumesRoad, DISABLED_WindowsSetsRequireTheSaveSetsTheyDependOn)
{
    mmdb_server("localhost");
    mmdb_control(1);
    const std::string cover = put_saveset(1, 1500, 900);  // covers the disaster-recovery set
    put_saveset(2, 1600, 300);                            // a snapshot the VSS entry names
    put_saveset(3, 1700, 50);
    browse_entry *r = root();
    set_client_namespace(NS_NT);
    // A disaster-recovery set: its covering save sets by id, and its own range.
    browse_entry *dr = file(r, "DISASTER_RECOVERY:\\", 2000, 5, 10);
    auto *ossr = static_cast<OSSR_ext_attr_v1 *>(std::calloc(1, sizeof(OSSR_ext_attr_v1)));
    ossr->vols = static_cast<critical_volume_list *>(std::calloc(1, sizeof(critical_volume_list)));
    ossr->vols->vol = static_cast<critical_volume_t *>(std::calloc(1, sizeof(critical_volume_t)));
    ossr->vols->vol->str[0] = strdup(cover.c_str());
    set_ossr_props(dr, ossr);
    // An entry with VSS properties: the snapshots of its time texts (as date writes
    // them) instead of its own range.
    browse_entry *vss = file(r, "C:\\", 2100, 70, 30);
    auto *props = static_cast<VSS_ext_attr_v5 *>(std::calloc(1, sizeof(VSS_ext_attr_v5)));
    for (int64_t t : {1600, 1700}) {
        std::string text = testutil::run_output("date -d @" + std::to_string(t) +
                                                " '+%m/%d/%Y %H:%M:%S' | tr -d '\\n'");
        vallist_add(&props->v4.vals, text.c_str());
    }
    props->v4.level = strdup("full");
    set_vss_props(vss, props);
    set_client_namespace(NS_FS);
    session("");
    qj_strlcpy(get_qvr_t_varp()->sc.qvr_idxname, "mars", 256);

    volinfo *list = get_required_volumes(r, nullptr);
    ASSERT_NE(list, nullptr);
    free_volinfo_list(&list);
    EXPECT_NE(volume_calls().back().find(" n=4 1500:0+900/0 1600:0+300/0 1700:0+50/0 2000:5+10/0"),
              std::string::npos)
        << volume_calls().back();

    // A covering save set the media database does not know: a message, and the
    // entry's other rules still apply.
    ossr->vols->vol->str[0][0] = ossr->vols->vol->str[0][0] == 'f' ? 'e' : 'f';
    const std::string missing = ossr->vols->vol->str[0];
    browser_test::posted().clear();
    list = get_required_volumes(r, nullptr);
    ASSERT_NE(list, nullptr);
    free_volinfo_list(&list);
    EXPECT_NE(volume_calls().back().find(" n=3 1600:0+300/0 1700:0+50/0 2000:5+10/0"),
              std::string::npos)
        << volume_calls().back();
    bool said = false;
    for (const std::string &p : browser_test::posted())
        said |= p.find("Failed to get save set for ssid " + missing + ".") != std::string::npos;
    EXPECT_TRUE(said);
    // Without its properties the set is still required by its own range.
    set_ossr_props(dr, nullptr);
    browser_test::posted().clear();
    list = get_required_volumes(r, nullptr);
    free_volinfo_list(&list);
    said = false;
    for (const std::string &p : browser_test::posted())
        said |= p.find("Call to function get_ossr_props() failed.") != std::string::npos;
    EXPECT_TRUE(said);
    mmdb_control(0);
    get_qvr_t_varp()->sc.qvr_idxname[0] = '\0';
}

// The tests above need the stand-in's port mapper on the port clients ask
// (no free port 111 outside a private network namespace).
TEST(VolumesRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("VolumesRoad.DISABLED_*");
}

}  // namespace
