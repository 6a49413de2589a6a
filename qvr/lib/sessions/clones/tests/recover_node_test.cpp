// Recover storage nodes: the device holding a volume, shared slots, zones and jukebox readers.
#include "qvr/lib/sessions/clones/recover_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/fsys/device_host.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/clones/tests/vol_double.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::attrs_of;

// Loads the resources into an in-memory database and frees each list, so callers must not use them
// afterwards. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller closes the result through db->ops->close.
resdb *mem_with(std::vector<attr *> resources)
{
    val *types = vallist_build("QVR device", "QVR restricted data zone", "QVR client",
                               "QVR Storage Node", "QVR", "QVR jukebox", "QVR pool", nullptr);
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

// Each test starts with a volume database that holds just V1, with id 1, and a temporary directory
// for captured messages. Teardown empties the database before the double is uninstalled.
class RecoverNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_devhost_fn(device_host);  // as Client Direct installs it at start
        voldbl::install();
        voldbl::Db::get().clear();
        voldbl::Db::get().add({1, "V1", "LTO-8", "P"});
        tmp = testutil::make_temp_dir("recover_node");
    }
    void TearDown() override
    {
        voldbl::Db::get().clear();
        voldbl::uninstall();
        testutil::remove_tree(tmp);
    }
    std::string tmp;
};

TEST_F(RecoverNode, HostOfTheDeviceHoldingTheVolume)
{
    // A device name of the form "rd=host:path" yields that host, while a plain path belongs to the
    // server passed in, srv. When a zone lists the device, only a caller in that zone gets an
    // answer; others get 0 and a message.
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
        std::vector<attr *> res = {
            attrs_of("QVR device", {{"name", c.device}, {"volume name", "V1"}})};
        if (c.zone_device)
            res.push_back(
                attrs_of("QVR restricted data zone", {{"name", "Z"}, {"device", c.zone_device}}));
        resdb *db = mem_with(res);
        reslist *zones = nullptr;
        ASSERT_EQ(get_rdzs_for_volumes(db, nullptr, &zones), nullptr);
        // A context of its own keeps what the lookup caches apart from the shared slots, which are
        // used when null is passed instead.
        loc_ctx ctx{};
        char *host = nullptr, *vname = nullptr;
        int got = -1;
        const std::string said = testutil::capture_stderr(tmp + "/err", [&] {
            got = loc_volid_2(db, nullptr, &host, &vname, "srv", "cl", voldbl::id(1), zones,
                              c.caller_zone, 0, &ctx);
        });
        EXPECT_EQ(got, c.want) << c.what;
        if (c.host) {
            EXPECT_STREQ(host, c.host) << c.what;
            EXPECT_STREQ(vname, "V1") << c.what;
        } else {
            // host and vname are not checked here, only that the message tells the user about the
            // zone.
            EXPECT_NE(said.find("Restricted Data Zone"), std::string::npos) << c.what << said;
        }
        std::free(host);
        std::free(vname);
        // A zero volume id with null outputs is not a lookup but a reset: it returns 1 and drops
        // the devices held in ctx. It is done while the database is still open.
        EXPECT_EQ(loc_volid_2(db, nullptr, nullptr, nullptr, nullptr, nullptr, Zero_qjui, nullptr,
                              nullptr, 0, &ctx),
                  1);  // the reset
        EXPECT_EQ(ctx.devices, nullptr);
        reslist_free(zones);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
}

// A volume no device holds, of a client with no recover node, is read by
// the server given.
TEST_F(RecoverNode, AVolumeNoDeviceHoldsIsReadByTheServer)
{
    // The only device holds V9 and there is no client resource for "cl", so neither a device nor a
    // node list can answer and "srv" is left. The name V1 still comes back, as it belongs to the
    // volume with id 1 and not to a device.
    resdb *db = mem_with({attrs_of("QVR device", {{"name", "/dev/nst0"}, {"volume name", "V9"}})});
    loc_ctx ctx{};
    char *host = nullptr, *vname = nullptr;
    int got = -1;
    const std::string said = testutil::capture_stderr(tmp + "/err", [&] {
        got = loc_volid_2(db, nullptr, &host, &vname, "srv", "cl", voldbl::id(1), nullptr, nullptr,
                          0, &ctx);
    });
    EXPECT_EQ(got, 1) << said;
    EXPECT_STREQ(host, "srv");
    EXPECT_STREQ(vname, "V1");
    std::free(host);
    std::free(vname);
    loc_volid_2(db, nullptr, nullptr, nullptr, nullptr, nullptr, Zero_qjui, nullptr, nullptr, 0,
                &ctx);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

// The server's own name stands for the server given, else for this
// process's server.
TEST_F(RecoverNode, TheServerHostNameIsTheServerGivenOrThisProcesss)
{
    resdb *db = mem_with({});
    const std::string own = qvr_getserverhost();
    ASSERT_FALSE(own.empty());
    // "srv" is used as given. The empty name and the one that starts with a space do not count as
    // a server given, so both yield this process's own server host. The first letter is enough to
    // tell the cases apart below.
    for (const char *server : {"srv", "", " x"}) {
        SCOPED_TRACE(server);
        int valid = 0;
        char *canonical = nullptr;
        ASSERT_EQ(is_valid_snode(db, server, "qvrserverhost", &valid, &canonical), nullptr);
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(std::string(canonical ? canonical : "-"), *server == 's' ? server : own);
        std::free(canonical);
    }
    EXPECT_EQ(db->ops->close(db), nullptr);
}

// Passing a null context makes all eight threads work on the shared slots. Every one of a thread's
// 20 lookups must give the right host, even when another thread resets the slots in between.
TEST_F(RecoverNode, SharedSlotsServeThreadsOneAtATime)
{
    resdb *db = mem_with(
        {attrs_of("QVR device", {{"name", "rd=127.0.0.1:/d"}, {"volume name", "V1"}})});
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock, and they are read
    // after the joins.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            voldbl::Db::get().clear();  // this thread's client asks the stand-in too
            for (int i = 0; i < 20; ++i) {
                // Starts as null on every pass, so a failed lookup cannot be counted through the
                // host of an earlier one.
                char *host = nullptr;
                if (loc_volid_2(db, nullptr, &host, nullptr, "srv", "cl", voldbl::id(1), nullptr,
                                nullptr, 0, nullptr) == 1 &&
                    host && std::string(host) == "127.0.0.1")
                    ++ok[t];
                std::free(host);
                if (i % 5 == 4)  // resets race the lookups
                    loc_volid_2(db, nullptr, nullptr, nullptr, nullptr, nullptr, Zero_qjui, nullptr,
                                nullptr, 0, nullptr);
            }
        });
    for (auto &th : threads)
        th.join();
    for (int n : ok)
        EXPECT_EQ(n, 20);
    // Resets the shared slots once more before the database closes, so nothing cached from it
    // stays behind for a later lookup.
    loc_volid_2(db, nullptr, nullptr, nullptr, nullptr, nullptr, Zero_qjui, nullptr, nullptr, 0,
                nullptr);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

TEST_F(RecoverNode, ZonesOfClientsAndServerName)
{
    resdb *db = mem_with(
        {attrs_of("QVR", {{"name", "srv.example"}}),
         attrs_of("QVR restricted data zone", {{"name", "Z"}, {"device", "/d1"}})});
    // The name comes from the "QVR" resource, and the caller frees it, as it does the zone name
    // below. A device that no zone lists, such as /d2, gives null.
    char *name = get_servername_from_rap(db, nullptr);
    EXPECT_STREQ(name, "srv.example");
    std::free(name);
    char *z = get_attr_rdz_name(db, nullptr, "device", "/d1");
    EXPECT_STREQ(z, "Z");
    std::free(z);
    EXPECT_EQ(get_attr_rdz_name(db, nullptr, "device", "/d2"), nullptr);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

// The jukebox's reader: a client storage node with an enabled device of the
// wanted kind in the jukebox, else the read host or the first device's host
// when its node is of the wanted kind, else (NDMP wanted or the candidate
// dropped) the first fitting device's host; zones apply to devices and nodes.
TEST_F(RecoverNode, JukeboxReaderFollowsNodesDevicesAndZones)
{
    struct Case {
        const char *what;
        const char *client;
        const char *read_host;
        const char *kind;
        int mode;
        const char *zone_node;  // a zone "Z" reserving this storage node
        const char *jukebox;
        const char *want;
    } cases[] = {
        {"client node with an enabled device", "c1", nullptr, nullptr, 0, nullptr, "J",
         "127.0.0.1"},
        {"recover nodes first in mode 4", "c1", nullptr, nullptr, 4, nullptr, "J", "127.0.0.3"},
        {"zoned client node passed over", "c1", "rh", nullptr, 0, "127.0.0.1", "J", "rh"},
        {"read host of the wanted kind", nullptr, "rh", nullptr, 0, nullptr, "J", "rh"},
        {"server's device, no client", nullptr, nullptr, nullptr, 0, nullptr, "JS", "srv"},
        {"NDMP: read host dropped, NDMP device's host", nullptr, "rh", "ndmp", 0, nullptr, "J",
         "127.0.0.4"},
        {"NDMP read host", nullptr, "ndh", "ndmp", 0, nullptr, "J", "ndh"},
        {"not NDMP, read host of the other kind", nullptr, "ndh", nullptr, 0, nullptr, "J",
         "127.0.0.2"},
        {"unknown jukebox names its host", nullptr, nullptr, nullptr, 0, nullptr,
         "rd=127.0.0.9:/jb", "127.0.0.9"},
        {"refused result", nullptr, "rh", nullptr, 0, "rh", "J", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for every case because mem_with frees the lists. Devices without an "enabled"
        // value count as enabled, which is why /d1 can serve the first case.
        std::vector<attr *> res = {
            attrs_of("QVR client", {{"name", "c1"},
                                    {"storage nodes", "127.0.0.2"},
                                    {"storage nodes", "127.0.0.1"},
                                    {"recover storage nodes", "127.0.0.3"}}),
            attrs_of("QVR device", {{"name", "rd=127.0.0.2:/d2"}, {"enabled", "No"}}),
            attrs_of("QVR device", {{"name", "rd=127.0.0.1:/d1"}}),
            attrs_of("QVR device", {{"name", "rd=127.0.0.3:/d3"}}),
            attrs_of("QVR device", {{"name", "rd=127.0.0.4:/x"}, {"ndmp", "Yes"}}),
            attrs_of("QVR device", {{"name", "/dev/nst0"}}),
            attrs_of("QVR Storage Node", {{"name", "rh"}, {"type of storage node", "scsi"}}),
            attrs_of("QVR Storage Node", {{"name", "ndh"}, {"type of storage node", "ndmp"}}),
            attrs_of("QVR jukebox", {{"name", "JS"}, {"devices", "/dev/nst0"}}),
        };
        // Kept apart from the list above because "read hostname" is set only in some cases;
        // without it the choice falls to the devices. The order of the devices matters, since the
        // first fitting one supplies the fallback host.
        attr *jb = attrs_of("QVR jukebox", {{"name", "J"},
                                            {"devices", "rd=127.0.0.2:/d2"},
                                            {"devices", "rd=127.0.0.1:/d1"},
                                            {"devices", "rd=127.0.0.3:/d3"},
                                            {"devices", "rd=127.0.0.4:/x"}});
        if (c.read_host)
            attrlist_set(&jb, "read hostname", c.read_host);
        res.push_back(jb);
        if (c.zone_node)
            res.push_back(attrs_of("QVR restricted data zone",
                                   {{"name", "Z"}, {"storage node", c.zone_node}}));
        resdb *db = mem_with(res);
        reslist *zones = nullptr;
        ASSERT_EQ(get_rdzs_for_volumes(db, nullptr, &zones), nullptr);
        // The caller's zone is null in every case, so any node that zone Z reserves is out of
        // reach.
        char *host = jukebox_device_host_2(db, c.client, "srv", c.jukebox, nullptr, c.kind, zones,
                                           nullptr, c.mode);
        // The host is streamed only when the null check fails, so a null pointer is never printed.
        if (c.want)
            EXPECT_STREQ(host, c.want);
        else
            EXPECT_EQ(host, nullptr) << host;
        std::free(host);
        reslist_free(zones);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
}

// A volume that no device holds is located through its jukebox.
TEST_F(RecoverNode, VolumeInAJukeboxIsReadByItsNode)
{
    resdb *db = mem_with(
        {attrs_of("QVR device", {{"name", "rd=127.0.0.1:/d1"}}),
         attrs_of("QVR jukebox", {{"name", "J"}, {"devices", "rd=127.0.0.1:/d1"}})});
    const qjui_t id1 = voldbl::id(1);
    // The lookup below has to see the changed location, so this works only if find_vol hands out
    // the volume that the lookup also gets. The test does not free it.
    vol_t *v = find_vol(&id1);
    ASSERT_NE(v, nullptr);
    std::free(v->v_location);
    // Allocated with strdup to match the free of the old value above. "J" must equal the jukebox
    // resource's name, as that is how the volume leads to /d1.
    v->v_location = strdup("J");
    loc_ctx ctx{};
    char *host = nullptr, *vname = nullptr;
    EXPECT_EQ(loc_volid_2(db, nullptr, &host, &vname, "srv", "cl", voldbl::id(1), nullptr, nullptr,
                          0, &ctx),
              1);
    // No device lists V1, so without the jukebox location the answer would fall back to "srv".
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(vname, "V1");
    std::free(host);
    std::free(vname);
    loc_volid_2(db, nullptr, nullptr, nullptr, nullptr, nullptr, Zero_qjui, nullptr, nullptr, 0,
                &ctx);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

}  // namespace
