// The volume-to-save-set map built from clones: save sets under every
// volume of a usable clone, sorted without duplicates, recyclable volumes
// left out, each new volume fetched once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/vallist.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/clones/tests/vol_double.h"

namespace {

using voldbl::Clone;

std::string dump(const volid_sslist *map)
{
    std::string out;
    for (; map; map = map->next) {
        out += std::to_string(ntohl(map->volid.private_)) + ":";
        for (const val *v = map->ssids; v; v = v->next)
            out += std::string(v->text) + (v->next ? "," : "");
        out += ";";
    }
    return out;
}

TEST(VolidSslist, SaveSetsGatherUnderTheVolumesOfUsableClones)
{
    voldbl::install();
    auto &d = voldbl::Db::get();
    d.clear();
    d.add({1, "v1", "adv_file", "P1"});
    d.add({2, "v2", "LTO-8", "P1"});
    d.add({3, "v3", "LTO-8", "P1", 0x10, 0});  // recyclable
    // Volume 4 is not in the database: kept.
    struct Step {
        const char *ssid;
        Clone clone;
    } steps[] = {
        {"s-b", {1, 0x4, {1, 2}}},     {"s-a", {2, 0x4, {2, 3}}},
        {"s-c", {3, 0x10004, {1, 4}}},  // incomplete: ignored
        {"s-d", {4, 0x204, {2}}},       // aborted: ignored
        {"s-a", {5, 0x4, {1, 4}}},      // already listed under 1: once
        {"s-c", {6, 0x4, {2, 1}}},
    };
    volid_sslist *map = nullptr;
    for (const Step &s : steps) {
        ss_t *ss = voldbl::make_ss(1, 0x4, {s.clone});
        EXPECT_EQ(add_clone_volids_sslist(&map, s.ssid, &ss->ss_clones.ss_clones_val[0]), nullptr);
        ss_rec_free(ss);
    }
    EXPECT_EQ(dump(map), "1:s-a,s-b,s-c;2:s-a,s-b,s-c;4:s-a;");
    // Volumes 1, 2, 3 and 4 each looked up once; known ones never again.
    EXPECT_EQ(d.fetches(), 4);
    volid_sslist_free(map);
    d.clear();
    voldbl::uninstall();
}

// A clone's volumes for a list: recyclable volumes are left out, and so are
// the tapes of a clone that expired or was aborted, never its disks.
TEST(VolidSslist, ExpiredOrAbortedClonesLeaveTheirTapesOut)
{
    voldbl::install();
    auto &d = voldbl::Db::get();
    d.clear();
    d.add({1, "d1", "adv_file", "P1", 0, 0, 0, {}, "disk"});
    d.add({2, "t1", "LTO-8", "P1", 0, 0, 0, {}, "tape"});
    d.add({3, "r1", "adv_file", "P1", 0x10, 0, 0, {}, "disk"});  // recyclable
    const struct {
        Clone clone;
        std::vector<uint32_t> listed;
    } rows[] = {
        {{1, 0x4, {2, 1, 3}}, {2, 1}},
        {{2, 0x4 | SSCF_EXPIRED, {2, 1, 3}}, {1}},
        {{3, 0x10004, {1, 2}}, {1}},
    };
    for (const auto &row : rows) {
        ss_t *ss = voldbl::make_ss(1, 0x4, {row.clone});
        volid_list *list = nullptr;
        EXPECT_EQ(add_clone_volids(&list, &ss->ss_clones.ss_clones_val[0]), nullptr);
        std::vector<uint32_t> listed;
        for (const volid_list *v = list; v; v = v->next)
            listed.push_back(ntohl(v->volid.private_));
        EXPECT_EQ(listed, row.listed) << row.clone.cloneid;
        volid_list_free(list);
        ss_rec_free(ss);
    }
    d.clear();
    voldbl::uninstall();
}

}  // namespace
