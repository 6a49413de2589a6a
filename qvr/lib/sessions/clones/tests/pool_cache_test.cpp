// The pool cache of a clone request: the split's preferences, zones, device kinds and builds.
#include "qvr/lib/sessions/clones/pool_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/clones/tests/vol_double.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using Pairs = std::initializer_list<std::pair<const char *, const char *>>;

// Sets the type, then adds the pairs in the order given. Adding rather than setting lets a
// repeated name gather several values, as the storage node's configured devices need. The caller
// owns the list and frees it with attrlist_free.
attr *resdbt_like_attrs(const char *type, Pairs pairs)
{
    attr *a = nullptr;
    attrlist_set(&a, "type", type);
    for (auto &[name, value] : pairs)
        attrlist_add(&a, name, value);
    return a;
}

// Save set id callback for the splits. A nonzero result means the text was accepted, and only the
// first character decides: "7" gives id 7, while "x" still writes id 0 to out but returns 0, which
// sends it to the rejected list.
int parse(const char *text, qjui_t *out)
{
    *out = voldbl::id(static_cast<uint32_t>(std::atoi(text)), QJUI_TYPE_SAVESET);
    return *text >= '0' && *text <= '9';
}

// Makes a cache entry holding one volume. The category doubles as the device type and decides
// which list dev_cache_add_device picks: 0 lands in the other_ lists and 1 in the ndmp_ lists.
// amount is what the split compares as data written, and ssids are the save sets already on the
// volume.
dev_entry *dev(const char *name, int category, uint64_t amount, std::vector<uint32_t> ssids = {},
               const char *host = "srv", const char *zone = nullptr)
{
    // Zeroed memory matters here, since nassigned must start at 0 and no list link is set by hand.
    auto *e = static_cast<dev_entry *>(xcalloc(1, sizeof(dev_entry)));
    e->category = category;
    e->dev_type = category;
    e->device = xstrdup(name);
    e->host = xstrdup(host);
    e->zone = zone ? xstrdup(zone) : nullptr;
    voldbl::Vol v{1, std::string("v-") + name, "adv_file", "P"};
    v.amount = amount;
    v.ssids = std::move(ssids);
    e->vol = voldbl::make(v);
    return e;
}

// Makes a tape jukebox with one volume per inner list of save set ids and empty as its number of
// free slots, then links it at the tail of the cache's jukebox list by hand.
jb_entry *jukebox(dev_vol_cache_ctx *c, const char *name, int empty,
                  std::vector<std::vector<uint32_t>> vols)
{
    auto *j = static_cast<jb_entry *>(xcalloc(1, sizeof(jb_entry)));
    j->name = xstrdup(name);
    j->host = xstrdup("srv");
    j->nempty = empty;
    for (auto &ids : vols) {
        auto *v = static_cast<jb_vol_entry *>(xcalloc(1, sizeof(jb_vol_entry)));
        voldbl::Vol vv{2, "jbvol", "LTO-8", "P"};
        vv.ssids = ids;
        v->vol = voldbl::make(vv);
        dev_cache_add_jb_volume(j, v);
    }
    (c->tape_jbs.last ? c->tape_jbs.last->next : c->tape_jbs.first) = j;
    // Must come before the tail moves, so that prev is the old tail, or null for the first
    // jukebox.
    j->prev = c->tape_jbs.last;
    c->tape_jbs.last = j;
    ++c->tape_jbs.count;
    ++c->counts[DVC_TAPE_JB];
    return j;
}

struct Seen {
    std::vector<std::string> calls;  // "kind:device-or-host:ssids"
};

// Clone callback that turns each call into one line of text. Without a device the host is written
// after a dash, and without a volume "(new)" follows, so a new volume on srv for save set 3 reads
// "0:-srv(new):3 ". Every id is followed by a space. Returning null reports success.
errinfo *record(void *user, int, int kind, vol_t *volume, const char *device, const char *host,
                const char *, val *ssids)
{
    std::string s = std::to_string(kind) + ":" + (device ? device : std::string("-") + host) +
                    (volume ? "" : "(new)") + ":";
    for (const val *v = ssids; v; v = v->next)
        s += std::string(v->text) + " ";
    static_cast<Seen *>(user)->calls.push_back(s);
    return nullptr;
}

// Runs a split of one save set and then the preprocessing, and returns the first call that record
// saw. "rejected" means that no call was made at all. The caller owns what the split puts in
// rejected.
std::string where(const std::string &tmp, dev_vol_cache_ctx *c, const char *ssid, val **rejected)
{
    val *sets = vallist_build(ssid, nullptr);
    testutil::capture_stderr(tmp + "/err", [&] {
        validate_split_request("srv", nullptr, nullptr, c, sets, rejected, parse, "P", nullptr);
    });
    // Freed before the preprocessing, so the ids that record prints must not depend on this list.
    vallist_free(sets);
    Seen seen;
    testutil::capture_stderr(tmp + "/err", [&] {
        EXPECT_EQ(preprocess_clone_request(c, nullptr, 0, record, &seen), nullptr);
    });
    return seen.calls.empty() ? "rejected" : seen.calls[0];
}

class PoolCache : public ::testing::Test {
protected:
    void SetUp() override { tmp = testutil::make_temp_dir("pool_cache"); }
    void TearDown() override { testutil::remove_tree(tmp); }
    std::string tmp;
};

TEST_F(PoolCache, SplitPrefersMountedAndLeastWrittenThenJukeboxThenMounts)
{
    auto *c = static_cast<dev_vol_cache_ctx *>(xcalloc(1, sizeof(dev_vol_cache_ctx)));
    val *rejected = nullptr;
    EXPECT_EQ(where(tmp, c, "1", &rejected), "rejected");  // nothing cached at all
    ASSERT_NE(rejected, nullptr);
    vallist_free(rejected);
    // Back to null because the later check for null covers all the accepted splits between here
    // and there.
    rejected = nullptr;

    // a10 is added first, so choosing a5 for save set 1 shows that the amount (5 against 10)
    // decides and not the order of adding.
    dev_cache_add_device(c, dev("a10", 4, 10), 1);
    dev_cache_add_device(c, dev("a5", 4, 5, {7}), 1);
    EXPECT_EQ(where(tmp, c, "1", &rejected), "0:a5:1 ");   // least written first
    EXPECT_EQ(where(tmp, c, "7", &rejected), "0:a10:7 ");  // a5's volume holds 7 already
    free_dev_vol_cache_ctx(c);

    // The only mounted volume holds the save set: a jukebox volume, then a
    // device that needs a mount, then a jukebox with an empty slot.
    c = static_cast<dev_vol_cache_ctx *>(xcalloc(1, sizeof(dev_vol_cache_ctx)));
    dev_cache_add_device(c, dev("m", 0, 1, {3}), 1);
    // Sits on another host than the jukebox, because record prints only the host for both and the
    // expected texts could not be told apart otherwise.
    dev_cache_add_device(c, dev("u", 0, 1, {}, "snU"), 0);
    jb_entry *jb = jukebox(c, "jb1", 1, {{3}, {}});
    EXPECT_EQ(where(tmp, c, "3", &rejected), "0:-srv:3 ");  // the jukebox's second volume
    // Puts save set 3 on the second jukebox volume as well, so no volume in the jukebox can take
    // it. Writing element 0 directly relies on voldbl::make leaving room for an id even when the
    // volume was made with none.
    jb->vols.first->next->vol->v_ssids.ssids_t_val[0] = voldbl::id(3, QJUI_TYPE_SAVESET);
    jb->vols.first->next->vol->v_ssids.ssids_t_len = 1;
    EXPECT_EQ(where(tmp, c, "3", &rejected), "0:-snU:3 ");  // device "u", needs a mount
    dev_entry *u = c->other_unmounted.first;
    u->vol->v_ssids.ssids_t_val[0] = voldbl::id(3, QJUI_TYPE_SAVESET);
    u->vol->v_ssids.ssids_t_len = 1;
    // Save set 3 is now on m, on both jukebox volumes and on u, so only the jukebox's one empty
    // slot is left and the callback gets a null volume.
    EXPECT_EQ(where(tmp, c, "3", &rejected), "0:-srv(new):3 ");  // label a new volume
    EXPECT_EQ(rejected, nullptr);
    EXPECT_EQ(where(tmp, c, "x", &rejected), "rejected");  // does not parse
    ASSERT_NE(rejected, nullptr);
    EXPECT_STREQ(rejected->text, "x");
    vallist_free(rejected);
    free_dev_vol_cache_ctx(c);
}

TEST_F(PoolCache, ZonesAndStorageNodesLimitEntries)
{
    auto *c = static_cast<dev_vol_cache_ctx *>(xcalloc(1, sizeof(dev_vol_cache_ctx)));
    // The zoned device has the smaller amount (1 against 2), so when a caller without a zone gets
    // sn1dev, it is the zone that ruled this one out.
    dev_cache_add_device(c, dev("zoned", 0, 1, {}, "srv", "Z"), 1);
    dev_cache_add_device(c, dev("sn1dev", 0, 2, {}, "sn1"), 1);
    val *sets = vallist_build("1", nullptr);
    // One caller zone and node limit with the device that must win, or null when none may. A
    // caller in Z may also use a device outside any zone, as the "Z" with "sn1" case shows.
    // "qvrserverhost" stands for srv, whose only device is zoned, so that case rejects.
    struct Case {
        const char *zone;
        const char *node;  // nullptr: any
        const char *want;
    } cases[] = {{nullptr, nullptr, "sn1dev"},
                 {"Z", nullptr, "zoned"},
                 {"Z", "sn1", "sn1dev"},
                 {nullptr, "qvrserverhost", nullptr}};
    for (const Case &k : cases) {
        val *nodes = k.node ? vallist_build(k.node, nullptr) : nullptr;
        val *rejected = nullptr;
        testutil::capture_stderr(tmp + "/err", [&] {
            validate_split_request("srv", nodes, k.zone, c, sets, &rejected, parse, "P", nullptr);
        });
        // Reads the entries by position, with zoned first and sn1dev next. No preprocessing runs
        // between the cases, so each split has to clear the counts of the one before: after the
        // second case a leftover count on zoned would hide sn1dev in the third.
        const char *got = c->other_mounted.first->nassigned         ? "zoned"
                          : c->other_mounted.first->next->nassigned ? "sn1dev"
                                                                    : nullptr;
        EXPECT_STREQ(got ? got : "none", k.want ? k.want : "none") << (k.zone ? k.zone : "-");
        EXPECT_EQ(rejected != nullptr, k.want == nullptr);
        vallist_free(rejected);
        vallist_free(nodes);
    }
    // NDMP-only caches reject every save set of a regular split.
    free_dev_vol_cache_ctx(c);
    c = static_cast<dev_vol_cache_ctx *>(xcalloc(1, sizeof(dev_vol_cache_ctx)));
    dev_cache_add_device(c, dev("ndmp", 1, 1), 1);
    val *rejected = nullptr;
    // No node list is passed here; the name sn9 reaches the message through the last argument
    // alone.
    const std::string said = testutil::capture_stderr(tmp + "/err", [&] {
        validate_split_request("srv", nullptr, nullptr, c, sets, &rejected, parse, "P", "sn9");
    });
    EXPECT_NE(said.find("on the requested storage node 'sn9'"), std::string::npos) << said;
    ASSERT_NE(rejected, nullptr);
    EXPECT_STREQ(rejected->text, "1");
    vallist_free(rejected);
    rejected = nullptr;
    testutil::capture_stderr(tmp + "/err", [&] {
        validate_split_ndmp_request("srv", nullptr, nullptr, c, sets, &rejected, parse, "P",
                                    nullptr);
    });
    EXPECT_EQ(rejected, nullptr);
    EXPECT_EQ(c->ndmp_mounted.first->nassigned, 1);
    free_dev_vol_cache_ctx(c);
    // A device that needs a mount is enough for an NDMP split.
    c = static_cast<dev_vol_cache_ctx *>(xcalloc(1, sizeof(dev_vol_cache_ctx)));
    dev_cache_add_device(c, dev("ndmp-unmounted", 1, 1), 0);
    testutil::capture_stderr(tmp + "/err", [&] {
        validate_split_ndmp_request("srv", nullptr, nullptr, c, sets, &rejected, parse, "P",
                                    nullptr);
    });
    EXPECT_EQ(rejected, nullptr);
    EXPECT_EQ(c->ndmp_unmounted.first->nassigned, 1);
    vallist_free(rejected);
    vallist_free(sets);
    free_dev_vol_cache_ctx(c);
}

// Tapes match across types, LTO-8 with LTO-7, but a shared disk family is not enough, since
// adv_file does not match Stovane. Equal type and family are not enough either: the optical pair
// gives 0.
TEST(PoolCacheKinds, ConsistentDevices)
{
    struct Case {
        const char *st, *sf, *dt, *df;
        int want;
    } cases[] = {
        {"Stovane", "disk", "ZV Cloud Tier", "disk", 1},
        {"adv_file", "disk", "Stovane", "disk", 0},
        {"LTO-8", "tape", "adv_file", "disk", 0},
        {"LTO-8", "tape", "LTO-7", "tape", 1},
        {"adv_file", "disk", "adv_file", "disk", 1},
        {"gridvane", "disk", "STOVANE", "disk", 1},
        {"x", "optical", "x", "optical", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_consistent_devices(c.st, c.sf, c.dt, c.df), c.want) << c.st << "->" << c.dt;
}

TEST(PoolCacheKinds, PrintVallistLines)
{
    val *v = vallist_build("a", "b", "c", "d", "e", nullptr);
    const std::string dir = testutil::make_temp_dir("print_vallist");
    // With at most 4 values to a line, the five values split into "a, b, c, d, " and "e;".
    // Searching for the line ends leaves any leading text unchecked.
    const std::string out = testutil::capture_stderr(dir + "/err", [&] { print_vallist(v, 2, 4); });
    EXPECT_NE(out.find("a, b, c, d, \n"), std::string::npos) << out;
    EXPECT_NE(out.find("e;\n"), std::string::npos) << out;
    testutil::remove_tree(dir);
    vallist_free(v);
}

}  // namespace

namespace {

// Same acceptance rule as parse, but the id is made with the default type of voldbl::id.
int parse_number(const char *text, qjui_t *out)
{
    *out = voldbl::id(static_cast<uint32_t>(std::atoi(text)));
    return *text >= '0' && *text <= '9';
}

attr *writable_device(const char *name, const char *media, const char *family, const char *volid,
                      const char *volname, const char *jukebox = nullptr)
{
    attr *a = resdbt_like_attrs("QVR device", {{"name", name},
                                               {"media type", media},
                                               {"media family", family},
                                               {"read only", "No"},
                                               {"enabled", "Yes"},
                                               {"suspected device", "No"},
                                               {"volume id", volid},
                                               {"volume name", volname}});
    if (jukebox)
        attrlist_set(&a, "parent jukebox", jukebox);
    return a;
}

// Returns the list because attrlist_set takes the address of the head; callers must go on with the
// returned pointer.
attr *with_pool(attr *device, const char *pool)
{
    attrlist_set(&device, "volume pool", pool);
    return device;
}

// Pool P names no devices, so candidates come from the node's configured list. /ok and /cos stay.
// /full drops out by its volume's flag, /other because V4 is in Q, /cos-q because its own pool is
// Q although V7 is in P, and /not-in-pool-list because no device resource has that name. /tape
// counts through jb1.
TEST(PoolCacheBuild, PoolWithoutDevicesUsesTheStorageNodesWritableDevices)
{
    voldbl::install();
    auto &d = voldbl::Db::get();
    d.clear();
    voldbl::Vol full{2, "V2", "adv_file", "P"};
    // Apart from id and name this is the only difference from V1, so the flag alone keeps /full
    // out.
    full.flags = 0x1;
    for (const voldbl::Vol &v :
         {voldbl::Vol{1, "V1", "adv_file", "P"}, full, voldbl::Vol{3, "V3", "LTO-8", "Other"},
          voldbl::Vol{4, "V4", "adv_file", "Q"}, voldbl::Vol{5, "V5", "LTO-8", "P"},
          voldbl::Vol{6, "V6", "Objvane COS", "P"}, voldbl::Vol{7, "V7", "Objvane COS", "P"}})
        d.add(v);
    val *types = vallist_build("QVR", "QVR pool", "QVR device", "QVR Storage Node", "QVR jukebox",
                               "QVR restricted data zone", nullptr);
    resdb *db = nullptr;
    ASSERT_EQ(resdb_mem(types, &db), nullptr);
    vallist_free(types);
    std::vector<attr *> res = {
        resdbt_like_attrs("QVR", {{"name", "srv"}}),
        resdbt_like_attrs("QVR pool", {{"name", "P"}}),
        resdbt_like_attrs("QVR Storage Node", {{"name", "sn1"},
                                               {"enabled", "Yes"},
                                               {"list of configured devices", "/ok"},
                                               {"list of configured devices", "/full"},
                                               {"list of configured devices", "/tape"},
                                               {"list of configured devices", "/other"},
                                               {"list of configured devices", "/not-in-pool-list"},
                                               {"list of configured devices", "/cos"},
                                               {"list of configured devices", "/cos-q"}}),
        writable_device("/ok", "adv_file", "disk", "1", "V1"),
        writable_device("/full", "adv_file", "disk", "2", "V2"),
        writable_device("/tape", "LTO-8", "tape", "3", "V3", "jb1"),
        writable_device("/other", "adv_file", "disk", "4", "V4"),
        // An object-store device joins only through its own volume pool.
        with_pool(writable_device("/cos", "Objvane COS", "disk", "6", "V6"), "P"),
        with_pool(writable_device("/cos-q", "Objvane COS", "disk", "7", "V7"), "Q"),
        resdbt_like_attrs("QVR jukebox", {{"name", "jb1"}, {"volumes", "V5"}, {"volumes", "-"}}),
    };
    for (attr *a : res) {
        resource r{a, {}};
        ASSERT_EQ(db->ops->create(db, &r), nullptr);
        attrlist_free(a);
    }
    // The media database drops the jukebox volume's first fetch: the volume
    // is fetched again after the retry pause.
    ASSERT_TRUE(d.server->proc.write_file(QVRSIMD_MMDBD_CONF, "drop 65 2\n"));
    auto *c = static_cast<dev_vol_cache_ctx *>(xcalloc(1, sizeof(dev_vol_cache_ctx)));
    {
        testutil::SleepMovesClock clock;
        build_pool_dev_vol_cache(db, nullptr, "P", nullptr, c, parse_number);
        // Time slept shows that the build went through the retry pause instead of giving up on V5
        // after the dropped fetch.
        EXPECT_GT(clock.slept(), 0);
    }
    ASSERT_TRUE(d.server->proc.write_file(QVRSIMD_MMDBD_CONF, ""));
    ASSERT_EQ(c->other_mounted.count, 2);
    // /cos comes first although the node lists it after /ok, so the cache does not keep the
    // configured order.
    EXPECT_STREQ(c->other_mounted.first->device, "/cos");
    EXPECT_STREQ(c->other_mounted.last->device, "/ok");
    EXPECT_STREQ(c->other_mounted.last->host, "srv");
    EXPECT_EQ(c->counts[DVC_OTHER_MOUNTED], 2);
    EXPECT_EQ(c->appl_mounted.count + c->appl_unmounted.count + c->other_unmounted.count, 0);
    ASSERT_EQ(c->tape_jbs.count, 1);  // cached through its jukebox whatever its own volume
    // V5 is the one volume of pool P in jb1, and the "-" entry in its volume list counts as the
    // one empty slot.
    EXPECT_EQ(c->tape_jbs.first->npool_vols, 1);
    EXPECT_EQ(c->tape_jbs.first->nempty, 1);
    // Two mounted devices and one jukebox; the volume inside the jukebox is not counted by itself.
    EXPECT_EQ(c->total, 3);
    free_dev_vol_cache_ctx(c);
    EXPECT_EQ(db->ops->close(db), nullptr);
    d.clear();
    voldbl::uninstall();
}

}  // namespace
