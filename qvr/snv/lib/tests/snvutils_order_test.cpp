// The restore orderings through the sorted insertion they serve, and the
// pool matching against the stand-in media database (qvrsimd) seeded with a
// cover set, its children and their volumes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/snap/snap_list.h"
#include "qvr/snv/lib/snvutils_order.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

qjui_t id_of(uint32_t type, uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, type, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

std::string text_of_id(const qjui_t &id)
{
    char b[QJUI_STRING_SIZE];
    return qjui_to_string(&id, b, 1);
}

struct obj {
    int id;
    int type;
    const char *name;
    std::vector<std::pair<const char *, std::string>> mover;
    const char *index = nullptr;
};

// Inserts every object with cmp and gives the ids in list order.
std::vector<int> sorted(const std::vector<obj> &objs, pb_objectlist_cmp_fn cmp)
{
    pb_objectlist_t *head = nullptr;
    for (const obj &o : objs) {
        pb_object_t p{};
        p.object_id = o.id;
        p.object_type = o.type;
        p.object_name = const_cast<char *>(o.name);
        p.index_name = const_cast<char *>(o.index);
        for (const auto &[n, v] : o.mover)
            attrlist_set(&p.mover_attr, n, v.c_str());
        ss_objectlist_add(&head, &p, cmp);
        attrlist_free(p.mover_attr);
    }
    std::vector<int> out;
    for (const pb_objectlist_t *n = head; n; n = n->next)
        out.push_back(n->object->object_id);
    objectlist_free(head);
    return out;
}

TEST(SnvOrder, InsertionOrdersByEachKey)
{
    const std::string s1 = text_of_id(id_of(6, 1)), s2 = text_of_id(id_of(6, 2));
    const struct {
        const char *what;
        pb_objectlist_cmp_fn cmp;
        std::vector<obj> objs;
        std::vector<int> order;
    } cases[] = {
        {"the earlier save time first, whatever the ids",
         ss_cmp_func,
         {{1, 2, "/a", {{"savetime", "Mar 5, 2024 10:31"}}},
          {2, 2, "/a", {{"savetime", "Mar 5, 2024 10:30"}}}},
         {2, 1}},
        {"without b's save time: by save-set id",
         ss_cmp_func,
         {{1, 2, "/a", {{"savetime", "Mar 5, 2024 10:31"}, {"QVR saveset id", s2}}},
          {2, 2, "/a", {{"QVR saveset id", s1}}}},
         {2, 1}},
        {"equal save-set ids: by object id",
         ss_cmp_func,
         {{9, 2, "/a", {{"QVR saveset id", s1}}}, {4, 2, "/a", {{"QVR saveset id", s1}}}},
         {4, 9}},
        {"same parent sorts by id, another parent after",
         restloc_cmp_func,
         {{3, 2, "/data/b/x", {}}, {2, 2, "/data/a/f2", {}}, {1, 2, "/data/a/f1", {}}},
         {1, 2, 3}},
        {"a trailing separator does not change the parent",
         restloc_cmp_func,
         {{2, 2, "/data/a/", {}}, {1, 2, "/data/b", {}}, {3, 2, "/data/c", {}}},
         {1, 2, 3}},
        {"the index name's parent",
         irmcp_cmp_func,
         {{1, 2, "/z/1", {}, "/idx/b/1"}, {2, 2, "/a/2", {}, "/idx/a/2"}},
         {2, 1}},
        {"volume name, then start mark, then end mark",
         vol_cmp_func,
         {{1, 2, "/a", {{"TMPBR volume name", "vB"}}},
          {2, 2, "/a", {{"TMPBR volume name", "vA"}, {"TMPBR start filemark", "7"}}},
          {3,
           2,
           "/a",
           {{"TMPBR volume name", "vA"},
            {"TMPBR start filemark", "7"},
            {"TMPBR end file mark", "3"}}},
          {4, 2, "/a", {{"TMPBR volume name", "vA"}, {"TMPBR start filemark", "5"}}}},
         {4, 2, 3, 1}},
        {"marks compare unsigned",
         vol_cmp_func,
         {{1, 2, "/a", {{"TMPBR start filemark", "4294967295"}}},
          {2, 2, "/a", {{"TMPBR start filemark", "1"}}}},
         {2, 1}},
        {"destination, then source",
         vss_dest_cmp_func,
         {{1, 2, "/a", {{"restore altdest root target", "E:"}}},
          {2, 2, "/a", {{"restore altdest root target", "D:"}, {"restore source mcp", "y"}}},
          {3, 2, "/a", {{"restore altdest root target", "D:"}, {"restore source mcp", "x"}}}},
         {3, 2, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sorted(c.objs, c.cmp), c.order) << c.what;
}

TEST(SnvOrder, HeadDecidesBeforeAnyKey)
{
    pb_object_t path{}, other{};
    path.object_type = 2;
    path.object_id = 1;
    other.object_type = 1;
    other.object_id = 2;
    pb_objectlist_t np{nullptr, &path}, no{nullptr, &other}, empty{nullptr, nullptr};
    for (pb_objectlist_cmp_fn cmp :
         {ss_cmp_func, vol_cmp_func, restloc_cmp_func, vss_dest_cmp_func, irmcp_cmp_func}) {
        EXPECT_EQ(cmp(&no, &np), -1);
        EXPECT_EQ(cmp(&np, &no), -1);  // not an ordering: only for insertion
        EXPECT_EQ(cmp(nullptr, nullptr), 0);
        EXPECT_EQ(cmp(&np, nullptr), 1);
        EXPECT_EQ(cmp(nullptr, &np), 1);
        EXPECT_EQ(cmp(&empty, &empty), 0);
        EXPECT_EQ(cmp(&empty, &np), 1);
        EXPECT_EQ(cmp(&np, &np), 0);
    }
}

// Volumes: 1 and 2 in pool "Gold", 3 in "Tape". Save sets: a conventional
// one with clones on 3 then 2; a snapshot set on 1; a cover set whose
// children are 11 (on 3), 12 (no fragments) and 13 (on 2); a rolled-over
// copy 14 on 3 that points to that cover; 15 points to nothing.
enum : uint32_t {
    CONV = 10,
    CHILD1 = 11,
    CHILD2 = 12,
    CHILD3 = 13,
    ROLLED = 14,
    LOST = 15,
    PIT = 16,
    COVER = 20
};

class SnvPool : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        for (auto [n, pool] : {std::pair{1u, "Gold"}, {2u, "gold"}, {3u, "Tape"}}) {
            auto *v = static_cast<vol_t *>(std::calloc(1, sizeof(vol_t)));
            v->v_volid = id_of(6, n);
            v->v_name = strdup(("vol" + std::to_string(n)).c_str());
            v->v_pool = strdup(pool);
            ASSERT_EQ(update_volume(v), nullptr) << text_of(mmdb_get_error());
            vol_rec_free(v);
        }
        const std::string cover = text_of_id(id_of(6, COVER));
        put(CONV, 0, {3, 2}, {});
        put(PIT, 0x4000000, {1}, {});
        put(CHILD1, 0, {3}, {});
        put(CHILD2, 0, {0}, {});
        put(CHILD3, 0, {2}, {});
        put(ROLLED, 0, {3}, {{"*coverid", cover}});
        put(LOST, 0, {3}, {});
        ss_t *c = record(COVER, 0, {}, {{"*coverset", "Yes"}});
        for (uint32_t k : {CHILD1, CHILD2, CHILD3})
            attrlist_add(&c->ss_al, "*connected savesets", text_of_id(id_of(6, k)).c_str());
        ASSERT_EQ(update_ss(c), nullptr);
        ss_rec_free(c);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }
    // Volume 0 stands for a clone without fragments.
    static ss_t *record(uint32_t n, uint32_t flags, const std::vector<uint32_t> &vols,
                        const std::vector<std::pair<const char *, std::string>> &attrs)
    {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        ss->ss_ssid = id_of(6, n);
        ss->ss_time = 1000 + n;
        ss->ss_host = strdup("mars");
        ss->ss_name = strdup("/data");
        ss->ss_flags = flags;
        ss->ss_clones.ss_clones_len = static_cast<uint32_t>(vols.size());
        ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(
            std::calloc(vols.size() + 1, sizeof(ssclone_t)));
        for (size_t i = 0; i < vols.size(); i++) {
            ssclone_t &cl = ss->ss_clones.ss_clones_val[i];
            cl.ssc_cloneid = static_cast<int64_t>(i + 1);
            if (!vols[i])
                continue;
            cl.ssc_frag.ssc_frag_len = 1;
            cl.ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(std::calloc(1, sizeof(ssfrag_t)));
            cl.ssc_frag.ssc_frag_val[0].sf_volid = id_of(6, vols[i]);
        }
        for (const auto &[k, v] : attrs)
            attrlist_set(&ss->ss_al, k, v.c_str());
        return ss;
    }
    void put(uint32_t n, uint32_t flags, const std::vector<uint32_t> &vols,
             const std::vector<std::pair<const char *, std::string>> &attrs)
    {
        ss_t *ss = record(n, flags, vols, attrs);
        ASSERT_EQ(update_ss(ss), nullptr);
        ss_rec_free(ss);
    }
    static ss_t *fetch(uint32_t n)
    {
        const qjui_t id = id_of(6, n);
        return fetchss_id(&id, 1);
    }
    resdbt::StandIn server_;
};

TEST_F(SnvPool, CloneOnAPoolVolumeMatchesUnderTheHint)
{
    const struct {
        uint32_t ss;
        const char *pool;
        int hint;
        int want;
    } cases[] = {
        {CONV, "GOLD", 0, 1},  // the second clone, pool names without case
        {CONV, "Gold", 1, 0},  // conventional, asked for snapshots only
        {CONV, "Gold", 2, 1},   {CONV, "Silver", 0, 0},
        {PIT, "Gold", 1, 1},    {PIT, "Gold", 2, 0},  // a snapshot set, asked for conventional ones
        {CHILD2, "Gold", 0, 0},                       // no fragments
    };
    for (const auto &c : cases) {
        ss_t *ss = fetch(c.ss);
        ASSERT_NE(ss, nullptr) << c.ss;
        EXPECT_EQ(doesSSbelongtoThePool(ss, c.pool, c.hint), c.want) << c.ss << " " << c.pool;
        ss_rec_free(ss);
    }
    EXPECT_EQ(doesSSbelongtoThePool(nullptr, "Gold", 0), 0);
}

TEST_F(SnvPool, FetchFindsThePoolCopyThroughTheCover)
{
    const struct {
        const char *what;
        uint32_t start;
        const char *pool;
        uint32_t found;  // 0: none
        int msgnum;      // when none
    } cases[] = {
        {"already in the pool: unchanged", CONV, "Gold", CONV, 0},
        {"rolled over: the cover's third child", ROLLED, "Gold", CHILD3, 0},
        {"the cover itself: its first matching child", COVER, "Tape", CHILD1, 0},
        {"no child in the pool", ROLLED, "Silver", 0, 141432},
        {"no cover id", LOST, "Gold", 0, 141430},
    };
    for (const auto &c : cases) {
        ss_t *ss = fetch(c.start);
        ASSERT_NE(ss, nullptr) << c.what;
        const ss_t *given = ss;
        char given_id[QJUI_STRING_SIZE];
        qjui_to_string(&ss->ss_ssid, given_id, 2);
        errinfo *e = FetchSSmatchingThePool(&ss, c.pool, 0);
        if (c.found) {
            EXPECT_EQ(e, nullptr) << c.what << ": " << text_of(e);
            ASSERT_NE(ss, nullptr) << c.what;
            EXPECT_EQ(qjui_get_private(&ss->ss_ssid), c.found) << c.what;
            if (c.found == c.start) {
                EXPECT_EQ(ss, given) << c.what;
            }
        } else {
            ASSERT_NE(e, nullptr) << c.what;
            EXPECT_EQ(ss, nullptr) << c.what;
            EXPECT_EQ(e->structext.id, c.msgnum) << c.what << ": " << text_of(e);
            // A save set without its cover is named in the message.
            if (c.msgnum == 141430) {
                EXPECT_NE(text_of(e).find(std::string("[") + given_id + "]"), std::string::npos)
                    << text_of(e);
            }
        }
        ss_rec_free(ss);
    }
    ss_t *none = nullptr;
    EXPECT_NE(FetchSSmatchingThePool(&none, "Gold", 0), nullptr);
}

}  // namespace
