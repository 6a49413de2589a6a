// The save-set list filters on small hand-built lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/snap/snap_subr_filter.h"

namespace {

// Set on the snapshot records built here, together with *snapset. Plain records have flags of 0.
constexpr uint32_t SNAPFLAG = 0x4000000;

struct spec {
    uint32_t id;
    uint32_t flags;
    const char *name;
    std::vector<std::pair<const char *, const char *>> attrs;
};

// The ids keep the time and host that qjui_create stamps, so whole ids are not repeatable between
// runs. The tests compare only the private number, through ids.
ss_lst *build(const std::vector<spec> &specs)
{
    ss_lst *head = nullptr, **tail = &head;
    for (const spec &s : specs) {
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        qjui_create(&ss->ss_ssid, 6, s.id);
        ss->ss_flags = s.flags;
        ss->ss_name = strdup(s.name);
        for (const auto &[n, v] : s.attrs)
            attrlist_set(&ss->ss_al, n, v);
        *tail = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        (*tail)->ss = ss;
        tail = &(*tail)->next;
    }
    return head;
}

std::vector<uint32_t> ids(const ss_lst *l)
{
    std::vector<uint32_t> out;
    for (; l; l = l->next)
        out.push_back(qjui_get_private(&l->ss->ss_ssid));
    return out;
}

// A null appid or vendor leaves the attribute out altogether, which the filters may treat
// differently from a value that does not match.
spec snapset(uint32_t id, const char *appid, const char *vendor = nullptr)
{
    spec s{id, SNAPFLAG, "/d", {{"*snapset", "Yes"}}};
    if (appid)
        s.attrs.emplace_back("*appid", appid);
    if (vendor)
        s.attrs.emplace_back("*SnapVendor", vendor);
    return s;
}

// For application 1, records 1 and 2 go because they belong to 5 and 9. Record 4 stays, so 73
// passes for application 1, yet the second list shows it dropped for 5. Record 6 stays because it
// is no snapshot, and 7 because it names no application. Records 5 and 8 differ only in the case
// of the vendor: vss goes, VSS stays.
TEST(SnapFilters, ApplicationFilterKeepsItsOwnAndPlainRecords)
{
    ss_lst *l = build({snapset(1, "5"),
                       snapset(2, "9"),
                       snapset(3, "1"),
                       snapset(4, "73"),
                       snapset(5, "1", "vss"),
                       {6, 0, "/d", {{"*appid", "5"}}},
                       snapset(7, nullptr),
                       snapset(8, "1", "VSS")});
    ss_lst *head = filter_tqv_ss(&l, 1);
    // The first record is among those removed, so the caller's pointer has to move to record 3.
    // The return value repeats that new head.
    EXPECT_EQ(head, l);
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{3, 4, 6, 7, 8}));
    ss_lst_free_all(l);
    l = build({snapset(1, "73"), snapset(2, "5")});
    filter_tqv_ss(&l, 5);
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{2}));
    ss_lst_free_all(l);
}

// Record 4 says *snapset No and counts as conventional, like record 2, which has no such
// attribute.
TEST(SnapFilters, SnapshotSplits)
{
    const std::vector<spec> mixed = {snapset(1, nullptr),
                                     {2, 0, "/d", {}},
                                     snapset(3, nullptr),
                                     {4, 0, "/d", {{"*snapset", "No"}}},
                                     snapset(5, nullptr)};
    ss_lst *l = build(mixed);
    filter_nonpitss_from_ssl(&l);
    // The kept snapshots come back in reverse order, unlike the other filter below, which leaves
    // the order alone.
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{5, 3, 1}));
    ss_lst_free_all(l);
    l = build(mixed);
    filter_pitss_from_ssl(&l);
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{2, 4}));
    ss_lst_free_all(l);
    l = build(mixed);
    // Splits the list in two: snapshots stay in l in order, and the rest are returned in reverse.
    // Both lists belong to the caller and are freed separately.
    ss_lst *out = filter_conventional_ss_2(&l);
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(ids(out), (std::vector<uint32_t>{4, 2}));
    ss_lst_free_all(l);
    ss_lst_free_all(out);
}

// Records sharing a *snapid form one group, with a new member put in front: 3 joins 1. Record 2
// repeats the name and snapshot of 1 and is dropped. Record 5 goes for its extra flag and 6 for
// its vendor. Record 4 without a *snapid and the plain record 7 each get a group of their own.
TEST(SnapFilters, VssGroupsBySnapshot)
{
    auto vss = [](uint32_t id, const char *name, const char *snapid, uint32_t extra = 0) {
        spec s{id, SNAPFLAG | extra, name, {{"*snapset", "Yes"}, {"*SnapVendor", "vss"}}};
        if (snapid)
            s.attrs.emplace_back("*snapid", snapid);
        return s;
    };
    ss_lst *l = build({vss(1, "/a", "S"),
                       vss(2, "/a", "S"),
                       vss(3, "/b", "S"),
                       vss(4, "/c", nullptr),
                       vss(5, "/a", "S", 0x10000),
                       snapset(6, nullptr, "nas"),
                       {7, 0, "/k", {}},
                       vss(8, "/z", "T")});
    vss_snapset_group *g = filter_vss_snapset(&l);
    // The filter empties the caller's list, so from here only the groups need freeing.
    EXPECT_EQ(l, nullptr);
    std::vector<std::vector<uint32_t>> groups;
    for (vss_snapset_group *n = g; n; n = n->next)
        groups.push_back(ids(n->group));
    EXPECT_EQ(groups, (std::vector<std::vector<uint32_t>>{{3, 1}, {4}, {7}, {8}}));
    vss_snapset_group_free(g);
    ss_lst *empty = nullptr;
    EXPECT_EQ(filter_vss_snapset(&empty), nullptr);
}

// The type is matched by its beginning and without regard to case: record 1 goes despite small
// letters and a trailing _x. Record 4 is one letter short of CRITICAL and stays, as does record 2,
// which has no type.
TEST(SnapFilters, RecoveryOnlyVssRecordsGo)
{
    ss_lst *l = build({{1, 0, "/d", {{"*QVR_VSS_SAVESET_TYPE", "qvr_vss_saveset_ossr_critical_x"}}},
                       {2, 0, "/d", {}},
                       {3, 0, "/d", {{"*QVR_VSS_SAVESET_TYPE", "QVR_VSS_SAVESET_OSSR_METADATA"}}},
                       {4, 0, "/d", {{"*QVR_VSS_SAVESET_TYPE", "QVR_VSS_SAVESET_OSSR_CRITICA"}}}});
    filter_ossrss_from_ssl(&l);
    EXPECT_EQ(ids(l), (std::vector<uint32_t>{2, 4}));
    ss_lst_free_all(l);
}

}  // namespace
