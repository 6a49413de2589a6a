// The volume-to-save-set map built from clones: save sets under every
// volume of a usable clone, sorted without duplicates, recyclable volumes
// left out, each new volume fetched once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/vallist.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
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

}  // namespace
