/*
 * Checks which host serves the device holding a volume, how restricted data zones limit that
 * answer, and the lookups of zone and server names. Each test fills an in-memory resource database
 * with device, zone or server entries, while the volume itself comes from the volume double set up
 * by the fixture. Lookups keep state between calls, either in a context the caller passes or in
 * shared slots when it passes none. A call with the zero volume id resets that state, and the
 * tests do this before they close the database.
 */
#include "qvr/lib/sessions/recover_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/tests/vol_double.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::attrs_of;

// Takes over the attribute lists and frees each one after its create call, so callers must not use
// them again. The caller closes the returned database through db->ops->close.
resdb *mem_with(std::vector<attr *> resources)
{
    val *types = vallist_build("QVR device", "QVR restricted data zone", "QVR client",
                               "QVR Storage Node", "QVR", nullptr);
    resdb *db = nullptr;
    EXPECT_EQ(resdb_mem(types, &db), nullptr);
    vallist_free(types);
    for (attr *a : resources) {
        resource res{a, {}};
        EXPECT_EQ(db->ops->create(db, &res), nullptr);
        attrlist_free(a);
    }
    return db;
}

// Volume 1, named V1, is the only one the double knows; a device counts as holding it when its
// "volume name" says V1.
class RecoverNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        voldbl::install();
        voldbl::Db::get().clear();
        voldbl::Db::get().add({1, "V1", "LTO-8", "P"});
        tmp = testutil::make_temp_dir("recover_node");
    }
    void TearDown() override
    {
        voldbl::Db::get().clear();
        session_seam_set_ops(nullptr);
        testutil::remove_tree(tmp);
    }
    std::string tmp;
};

// A device named with an rd=host: prefix gives that host, while a plain path gives the server name
// passed in, here srv. Once a zone lists the device, a caller without that zone gets 0 and no
// host.
TEST_F(RecoverNode, HostOfTheDeviceHoldingTheVolume)
{
    struct Case {
        const char *what;
        const char *device;
        const char *zone_device;  // a zone "Z" listing this device
        const char *caller_zone;
        int want;
        const char *host;
    } cases[] = {
        {"storage node device", "rd=127.0.0.1:/dev/x", nullptr, nullptr, 1, "127.0.0.1"},
        {"server device", "/dev/nst0", nullptr, nullptr, 1, "srv"},
        {"zoned device, caller outside", "/dev/nst0", "/dev/nst0", nullptr, 0, nullptr},
        {"zoned device, caller inside", "/dev/nst0", "/dev/nst0", "Z", 1, "srv"},
    };
    for (const Case &c : cases) {
        std::vector<attr *> res = {attrs_of("QVR device", {{"name", c.device}, {"volume name", "V1"}})};
        if (c.zone_device)
            res.push_back(attrs_of("QVR restricted data zone", {{"name", "Z"}, {"device", c.zone_device}}));
        resdb *db = mem_with(res);
        reslist *zones = nullptr;
        ASSERT_EQ(get_rdzs_for_volumes(db, nullptr, &zones), nullptr);
        // A new context for each row, so devices remembered from one database cannot answer for
        // the next.
        loc_ctx ctx{};
        char *host = nullptr, *vname = nullptr;
        int got = -1;
        // The reason for a refusal goes to stderr, not into a result, so the output is captured to
        // be searched below.
        const std::string said = testutil::capture_stderr(tmp + "/err", [&] {
            got = loc_volid_2(db, nullptr, &host, &vname, "srv", "cl", voldbl::id(1), zones,
                              c.caller_zone, 0, &ctx);
        });
        EXPECT_EQ(got, c.want) << c.what;
        if (c.host) {
            EXPECT_STREQ(host, c.host) << c.what;
            EXPECT_STREQ(vname, "V1") << c.what;
        } else {
            EXPECT_NE(said.find("Restricted Data Zone"), std::string::npos) << c.what << said;
        }
        // Both start as null, so freeing them is valid also in the refused row, where no host is
        // expected.
        std::free(host);
        std::free(vname);
        EXPECT_EQ(loc_volid_2(db, nullptr, nullptr, nullptr, nullptr, nullptr, Zero_qjui, nullptr,
                              nullptr, 0, &ctx),
                  1);  // the reset
        // Shows that the reset dropped the remembered devices.
        EXPECT_EQ(ctx.devices, nullptr);
        reslist_free(zones);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
}

// Passing no context makes all eight threads use the shared slots. Each thread resets them after
// its lookups 5, 10, 15 and 20, so a reset can fall between any two steps of another thread, and
// still all 20 lookups have to give the right host.
TEST_F(RecoverNode, SharedSlotsServeThreadsOneAtATime)
{
    resdb *db = mem_with({attrs_of("QVR device", {{"name", "rd=127.0.0.1:/d"}, {"volume name", "V1"}})});
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock; they are read after
    // the joins.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                char *host = nullptr;
                if (loc_volid_2(db, nullptr, &host, nullptr, "srv", "cl", voldbl::id(1), nullptr,
                                nullptr, 0, nullptr) == 1 &&
                    host && std::string(host) == "127.0.0.1")
                    ++ok[t];
                std::free(host);
                if (i % 5 == 4)  // resets race the lookups
                    loc_volid_2(db, nullptr, nullptr, nullptr, nullptr, nullptr, Zero_qjui,
                                nullptr, nullptr, 0, nullptr);
            }
        });
    for (auto &th : threads)
        th.join();
    for (int n : ok)
        EXPECT_EQ(n, 20);
    // The shared slots outlive this test, so they are emptied before the database they were filled
    // from is closed.
    loc_volid_2(db, nullptr, nullptr, nullptr, nullptr, nullptr, Zero_qjui, nullptr, nullptr, 0,
                nullptr);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

// Both calls return strings that the caller frees. A device that no zone lists, such as /d2, gives
// null.
TEST_F(RecoverNode, ZonesOfClientsAndServerName)
{
    resdb *db = mem_with({attrs_of("QVR", {{"name", "srv.example"}}),
                          attrs_of("QVR restricted data zone", {{"name", "Z"}, {"device", "/d1"}})});
    char *name = get_servername_from_rap(db, nullptr);
    EXPECT_STREQ(name, "srv.example");
    std::free(name);
    char *z = get_attr_rdz_name(db, nullptr, "device", "/d1");
    EXPECT_STREQ(z, "Z");
    std::free(z);
    EXPECT_EQ(get_attr_rdz_name(db, nullptr, "device", "/d2"), nullptr);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

}  // namespace
