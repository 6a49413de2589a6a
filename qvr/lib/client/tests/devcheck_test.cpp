// Pool, group, device and volume checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/devcheck.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/fsys/device_host.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/client/tests/client_testutil.h"
#include "qvr/lib/rap/rap_type.h"
#include "qvr/lib/rap/rap_typeinfo.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmdb/volop.h"
#include "testutil/resdb_fixture.h"

namespace {

reslist *server_resources()
{
    return clienttest::resources({
        {"QVR pool",
         {{"name", "Default"},
          {"enabled", "Yes"},
          {"auto media verify", "yes"},
          {"Recycle to other pools", "Yes"},
          {"Recycle from other pools", "yes"}}},
        {"QVR pool", {{"name", "Off"}, {"enabled", "No"}}},
        {"QVR pool", {{"name", "Disks"}, {"devices", "/dev/dsk1"}, {"devices", "/dev/tape1"}}},
        {"QVR group", {{"name", "Nightly"}, {"enabled", "Yes"}}},
        {"QVR group", {{"name", "Stopped"}, {"enabled", "No"}}},
        {"QVR device", {{"name", "/dev/dsk1"}, {"media type", "adv_file"}, {"enabled", "Yes"}}},
        {"QVR device",
         {{"name", "/dev/tape1"},
          {"media type", "LTO Ultrium-7"},
          {"enabled", "No"},
          {"read only", "Yes"}}},
        {"QVR device", {{"name", "/dev/svc"}, {"enabled", "Service"}}},
    });
}

class Checks : public testing::Test {
protected:
    Checks()
    {
        dir = testutil::make_temp_dir("devcheck");
        db = resdbt::dir_with(dir + "/db", server_resources());
    }
    ~Checks() override
    {
        EXPECT_EQ(db->ops->close(db), nullptr);
        testutil::remove_tree(dir);
    }
    resdbt::Tree tree;
    std::string dir;
    resdb *db = nullptr;
};

int msgnum(errinfo *err)
{
    const int n = err ? err->structext.id : 0;
    err_free(err);
    return n;
}

TEST_F(Checks, PoolsAndGroups)
{
    EXPECT_EQ(msgnum(is_valid_pool(db, "Default", 1)), 0);
    EXPECT_EQ(msgnum(is_valid_pool(db, "default", 0)), 31974);  // exact name only
    EXPECT_EQ(msgnum(is_valid_pool(db, "Off", 0)), 0);
    errinfo *err = is_valid_pool(db, "Off", 1);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 31975);
    EXPECT_EQ(err->code, 35005);
    EXPECT_STREQ(err->text, "Cannot use disabled pool 'Off'.");
    err_free(err);
    err = is_valid_pool(db, "none", 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text, "There is no pool named `none'.");
    EXPECT_EQ(err->code, 35012);
    err_free(err);

    EXPECT_EQ(msgnum(is_valid_group(db, "Nightly", 1)), 0);
    err = is_valid_group(db, "Stopped", 1);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 3995);
    EXPECT_EQ(err->code, 32005);
    err_free(err);
    err = is_valid_group(db, "none", 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 32012);
    err_free(err);

    char *name = nullptr;
    EXPECT_EQ(msgnum(get_valid_pool(db, "dEfAuLt", &name)), 0);
    EXPECT_STREQ(name, "Default");
    std::free(name);
    name = nullptr;
    EXPECT_EQ(msgnum(get_valid_group(db, "nightly", &name)), 0);
    EXPECT_STREQ(name, "Nightly");
    std::free(name);
    err = get_valid_group(db, "none", &name);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 35012);
    err_free(err);

    EXPECT_EQ(is_pool_auto_verify(db, "Default"), 1);
    EXPECT_EQ(is_recycle_to_other_pools(db, "Default"), 1);
    EXPECT_EQ(is_recycle_from_other_pools(db, "Default"), 0);  // "yes" is not "Yes"
    EXPECT_EQ(is_pool_auto_verify(db, "Off"), 0);
}

TEST_F(Checks, Devices)
{
    const struct {
        const char *device, *pool;
        int not_allowed;
    } allowed[] = {
        {"/dev/any", "Default", 0},  // no device list
        {"/dev/DSK1", "Disks", 0},
        {"/dev/dsk1/_AF_readonly", "Disks", 0},   // the mirror of a listed disk device
        {"/dev/tape1/_AF_readonly", "Disks", 1},  // a tape has no mirror
        {"/dev/other", "Disks", 1},
        {"/dev/other", "nopool", 0},
    };
    for (const auto &c : allowed)
        EXPECT_EQ(is_not_allowed(db, c.device, c.pool), c.not_allowed) << c.device;

    EXPECT_EQ(get_device_enabled(db, "/dev/dsk1"), 1);
    EXPECT_EQ(get_device_enabled(db, "/dev/tape1"), 0);
    EXPECT_EQ(get_device_enabled(db, "/dev/svc"), 2);
    EXPECT_EQ(get_device_enabled(db, "/dev/none"), 1);
    EXPECT_STREQ(device_enabled_to_str(1), " ");
    EXPECT_STREQ(device_enabled_to_str(0), "disabled");
    EXPECT_STREQ(device_enabled_to_str(2), "service mode");

    EXPECT_EQ(is_device_readonly(db, "/dev/tape1"), 1);
    EXPECT_EQ(is_device_readonly(db, "/dev/dsk1"), 0);
    val *list = vallist_build("/dev/dsk1", "/dev/svc", nullptr);
    EXPECT_EQ(is_anydev_readonly(db, list), 0);
    vallist_add(&list, "/dev/tape1");
    EXPECT_EQ(is_anydev_readonly(db, list), 1);
    vallist_free(list);

    char type[64] = "unchanged";
    EXPECT_EQ(is_device_defined(db, "/dev/svc", type), 1);
    EXPECT_STREQ(type, "unchanged");
    EXPECT_EQ(is_device_defined(db, "/dev/dsk1", type), 1);
    EXPECT_STREQ(type, "adv_file");
    EXPECT_EQ(is_device_defined(db, "/dev/none", nullptr), 0);

    val *vl = get_res_vl(db, "QVR pool", "Disks", "devices");
    ASSERT_NE(vl, nullptr);
    EXPECT_EQ(vallist_count(vl), 2u);
    vallist_free(vl);
    EXPECT_EQ(get_res_vl(db, "QVR pool", "Default", "devices"), nullptr);
}

TEST_F(Checks, FailingQueriesAnswerTheSafeSide)
{
    resdb *faulty = resdbt::Faulty::wrap(resdbt::dir_with(dir + "/f", server_resources()));
    auto fail = [&] { resdbt::Faulty::fail_next_query(faulty, 33032, "busy"); };
    fail();
    EXPECT_EQ(is_instance_busy(faulty, "/dev/dsk1", nullptr), 1);
    fail();
    EXPECT_EQ(is_not_allowed(faulty, "/dev/other", "Disks"), 0);
    fail();
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_device_enabled(faulty, "/dev/tape1"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot find attribute"),
              std::string::npos);
    fail();
    errinfo *err = is_valid_pool(faulty, "Default", 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text, "busy");
    err_free(err);
    fail();
    EXPECT_EQ(is_device_defined(faulty, "/dev/dsk1", nullptr), 0);
    EXPECT_EQ(faulty->ops->close(faulty), nullptr);
}

TEST_F(Checks, InstancesInUse)
{
    resdb *d = resdbt::dir_with(dir + "/inst", clienttest::resources({
                                                   {"QVR device",
                                                    {{"name", "free"},
                                                     {"hardware id", "hw1"},
                                                     {"QVR operation", ""},
                                                     {"volume operation", ""},
                                                     {"volume id", "0"}}},
                                                   {"QVR device",
                                                    {{"name", "twin"},
                                                     {"hardware id", "hw1"},
                                                     {"QVR operation", ""},
                                                     {"volume operation", ""},
                                                     {"volume id", ""}}},
                                                   {"QVR device",
                                                    {{"name", "mounted"},
                                                     {"QVR operation", ""},
                                                     {"volume operation", ""},
                                                     {"volume id", "1234"}}},
                                                   {"QVR device",
                                                    {{"name", "working"},
                                                     {"QVR operation", "Label"},
                                                     {"volume operation", ""},
                                                     {"volume id", "0"}}},
                                                   {"QVR device",
                                                    {{"name", "loading"},
                                                     {"QVR operation", ""},
                                                     {"volume operation", "Verify label"},
                                                     {"volume id", "0"}}},
                                               }));
    EXPECT_EQ(is_instance_busy(d, "free", nullptr), 0);
    EXPECT_EQ(is_instance_busy(d, "mounted", nullptr), 1);
    EXPECT_EQ(is_instance_busy(d, "working", nullptr), 1);
    EXPECT_EQ(is_instance_busy(d, "loading", nullptr), 1);
    EXPECT_EQ(is_instance_busy(d, "twin", "hw1"), 0);
    EXPECT_EQ(is_instance_busy(d, "missing", nullptr), 1);
    EXPECT_EQ(d->ops->close(d), nullptr);
}

TEST(DeviceNames, JukeboxSlots)
{
    reslist *jb = clienttest::resources(
        {{"QVR jukebox",
          {{"name", "jb"}, {"devices", "d1"}, {"devices", "d2"}, {"devices", "d3"}}}});
    val *loaded = nullptr;
    vallist_add(&loaded, "");
    vallist_add(&loaded, "V2");
    attrlist_setlist_nodup(&jb->res.attrs, "loaded volumes", loaded);
    const char *vol = nullptr;
    EXPECT_EQ(is_device_loaded(jb, "d2", &vol), 1);
    EXPECT_STREQ(vol, "V2");
    EXPECT_EQ(is_device_loaded(jb, "d1", nullptr), 0);
    EXPECT_EQ(is_device_loaded(jb, "d3", nullptr), 0);  // beyond the shorter list
    vol = nullptr;
    EXPECT_EQ(is_device_loaded(jb, nullptr, &vol), 1);  // an empty slot is passed over
    EXPECT_STREQ(vol, "V2");
    reslist_free(jb);
}

TEST(DeviceNames, MirrorsCompanionsAndPaths)
{
    const struct {
        const char *name;
        int mirror;
        const char *base;
    } devices[] = {
        {"/dev/dsk1/_AF_readonly", 1, "/dev/dsk1"},
        {"C:\\dsk\\_OS_readonly", 1, "C:\\dsk"},
        {"/dev/dsk1/_AF_readonlyx", 0, nullptr},
        {"_AF_readonly", 0, nullptr},
    };
    for (const auto &c : devices) {
        EXPECT_EQ(is_mirror_device(c.name), c.mirror) << c.name;
        std::string copy = c.name;
        char *cut = strip_mirrordevice_suffix(copy.data());
        if (c.base) {
            ASSERT_NE(cut, nullptr);
            EXPECT_EQ(*cut, '\0');
            EXPECT_STREQ(copy.c_str(), c.base);
        } else {
            EXPECT_EQ(cut, nullptr);
            EXPECT_EQ(copy, c.name);
        }
    }

    char name[] = "vol1", ro[] = "vol1.RO", ftype[] = "adv_file", tape[] = "LTO";
    vol_t v{};
    v.v_name = name;
    v.v_ftype = ftype;
    ssclone_t on_mirror{};
    on_mirror.ssc_flag = 0x40000;
    const struct {
        char *vname, *type;
        const ssclone_t *clone;
        size_t size;
        int answer, readonly;
        const char *out;
    } companions[] = {
        {name, ftype, nullptr, 8, 1, 0, "vol1.RO"}, {name, ftype, nullptr, 7, 0, 0, nullptr},
        {ro, ftype, nullptr, 16, 1, 1, "vol1"},     {name, ftype, &on_mirror, 16, 0, 0, nullptr},
        {name, tape, nullptr, 16, 0, -1, nullptr},
    };
    for (const auto &c : companions) {
        v.v_name = c.vname;
        v.v_ftype = c.type;
        char buf[16] = {};
        int readonly = -1;
        EXPECT_EQ(get_companion_volname(&v, c.clone, buf, c.size, &readonly), c.answer)
            << c.vname << " " << c.size;
        EXPECT_EQ(readonly, c.readonly);
        if (c.out) {
            EXPECT_STREQ(buf, c.out);
        }
    }
    EXPECT_EQ(is_mirror_volume("a.b.RO"), 1);
    EXPECT_EQ(is_mirror_volume("a.RO.b"), 0);

    const struct {
        const char *name;
        int answer;
        int64_t number;
    } temps[] = {{"~12~", 1, 12}, {"~12~x", 1, 12}, {"~0~", 0, 0}, {"~12", 0, 0}, {"~x~", 0, 0}};
    for (const auto &c : temps) {
        int64_t n = -1;
        EXPECT_EQ(is_temporary_volume(c.name, &n), c.answer) << c.name;
        EXPECT_EQ(n, c.number) << c.name;
    }

    const struct {
        const char *path;
        int nfs;
    } nfs[] = {{"host:/export", 1},  {"[fe80::1]:/export", 1},
               {"host://export", 0}, {"/local/path", 0},
               {"a:b:/x", 1},        {nullptr, 0}};
    for (const auto &c : nfs)
        EXPECT_EQ(is_nfs_path(c.path), c.nfs) << (c.path ? c.path : "(absent)");

    const struct {
        const char *path;
        int msgnum;
    } disk[] = {
        {"/data/zv", 0}, {"", 189241}, {" /x", 189241}, {nullptr, 189241}, {"/a\\b", 189242}};
    for (const auto &c : disk)
        EXPECT_EQ(msgnum(valid_zv_disk_path(c.path)), c.msgnum);
    errinfo *err = valid_zv_disk_path("/a\\b");
    EXPECT_STREQ(err->text, "Character '\\' is invalid in Stovane path '/a\\b'");
    err_free(err);
    err = valid_zv_disk_path(nullptr);
    EXPECT_STREQ(err->text, "'<NULL>' is not a valid path");
    err_free(err);

    EXPECT_EQ(islike("", "abc"), 1);
    EXPECT_EQ(islike("AB", "abc"), 1);
    EXPECT_EQ(islike("abcd", "abc"), 0);
}

TEST(DeviceNames, BlockBasedSaveSets)
{
    const struct {
        resdbt::Pairs pairs;
        int answer, vhdx;
    } cases[] = {
        {{{"*BlockBasedBackup", "yes"}, {"*VHDX_PATH", "/x"}}, 1, 1},
        {{{"*BlockBasedBackup", "Yes"}, {"*VHD_PATH", "/x"}}, 1, 0},
        {{{"*BlockBasedBackup", "Yes"}}, 1, -1},
        {{{"*BlockBasedBackup", "Yes"}, {"*WIN_BMR", "YES"}}, 0, -1},
        {{{"*BlockBasedBackup", "No"}}, 0, -1},
    };
    for (const auto &c : cases) {
        attr *a = resdbt::attrs_of("save set", c.pairs);
        int vhdx = -1;
        EXPECT_EQ(is_bbb_saveset(a, &vhdx), c.answer);
        EXPECT_EQ(vhdx, c.vhdx);
        attrlist_free(a);
    }
    EXPECT_EQ(is_bbb_saveset(nullptr, nullptr), 0);
}

}  // namespace

namespace {

// Media types against the published description of the device type.
TEST(DeviceNames, MediaTypeChoices)
{
    resdbt::Tree tree;
    const std::string dir = testutil::make_temp_dir("mediatype");
    resinfo none{};
    char flags[RAP_FLAGTEXT_SIZE];
    info_setflags(flags, &none, 0);
    resdb *described = resdbt::dir_with(dir + "/a",
                                        clienttest::resources({
                                            {"type",
                                             {{"type name", "QVR device"},
                                              {"type attributes", "name"},
                                              {"type attributes", "media type"},
                                              {"name", "string"},
                                              {"name", flags},
                                              {"media type", "choice 'adv_file' 'LTO Ultrium-7'"},
                                              {"media type", flags}}},
                                        }));
    resdb *without = resdbt::dir_with(dir + "/b", clienttest::resources({
                                                      {"type",
                                                       {{"type name", "QVR device"},
                                                        {"type attributes", "name"},
                                                        {"name", "string"},
                                                        {"name", flags}}},
                                                  }));
    resdb *empty = resdbt::dir_with(dir + "/c",
                                    clienttest::resources({{"QVR device", {{"name", "d"}}}}));
    const struct {
        resdb *db;
        const char *type;
        int msgnum;
    } cases[] = {
        {described, "adv_file", 0},   {described, "lto ultrium-7", 0}, {described, "floppy", 86796},
        {without, "adv_file", 86795}, {empty, "adv_file", 86794},
    };
    for (const auto &c : cases) {
        refresh_type_info_cache();
        EXPECT_EQ(msgnum(is_valid_media_type(c.db, c.type)), c.msgnum) << c.type;
    }
    for (resdb *db : {described, without, empty})
        EXPECT_EQ(db->ops->close(db), nullptr);
    testutil::remove_tree(dir);
}

}  // namespace

namespace {

TEST(DeviceNames, DevicesOnSeveralHosts)
{
    set_devhost_fn(device_host);  // as Client Direct installs it at start
    const struct {
        resdbt::Pairs jukebox;
        std::vector<const char *> devices;
        const char *reference;
        int answer;
    } cases[] = {
        {{{"NDMP jukebox", "Yes"}, {"NDMP hostname", "192.0.2.7"}},
         {"rd=192.0.2.7:/dev/a"},
         "/dev/r",
         0},
        {{{"NDMP jukebox", "Yes"}, {"NDMP hostname", "192.0.2.7"}},
         {"rd=192.0.2.7:/dev/a", "/dev/b"},
         "/dev/r",
         1},
        {{{"NDMP jukebox", "No"}}, {"/dev/a", "/dev/b"}, "/dev/r", 0},
        {{{"NDMP jukebox", "No"}}, {"/dev/a", "rd=192.0.2.8:/dev/b"}, "/dev/r", 1},
        {{{"NDMP jukebox", "No"}}, {"rd=192.0.2.8:/dev/b"}, "rd=192.0.2.8:/dev/r", 0},
    };
    for (const auto &c : cases) {
        attr *jb = resdbt::attrs_of("QVR jukebox", c.jukebox);
        val *devices = nullptr;
        for (const char *d : c.devices)
            vallist_add(&devices, d);
        EXPECT_EQ(devs_on_multi_hosts(jb, devices, c.reference, "192.0.2.1"), c.answer)
            << c.devices.back();
        vallist_free(devices);
        attrlist_free(jb);
    }
    attr *jb = resdbt::attrs_of("QVR jukebox", {{"NDMP jukebox", "Yes"}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(devs_on_multi_hosts(jb, nullptr, "/dev/r", "h"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("NDMP jukebox host name is missing"),
              std::string::npos);
    attrlist_free(jb);
}

// The switch is read once per process: the flag file removed later still
// counts, and the message comes once.
TEST(DeviceNames, SyntheticFullSwitch)
{
    resdbt::Tree tree;
    const std::string dir = find_qvrdebugdir();
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string flag = dir + "/.disable_synthetic_full";
    FILE *fp = std::fopen(flag.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_synthetic_full_disabled(), 1);
    unlink(flag.c_str());
    EXPECT_EQ(is_synthetic_full_disabled(), 1);
    const std::string out = testing::internal::GetCapturedStderr();
    const size_t first = out.find("Synthetic full feature is disabled");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("Synthetic full feature is disabled", first + 1), std::string::npos);
    EXPECT_NE(out.find(flag), std::string::npos);
}

TEST(DeviceNames, MountedVolumesOnThisHost)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(clienttest::resources({
        {"QVR device", {{"name", "/dev/a"}, {"volume name", "V1"}}},
        {"QVR device", {{"name", "/dev/b"}}},
    }));
    EXPECT_EQ(is_mounted("V1"), 1);
    EXPECT_EQ(is_mounted("v1"), 0);
    EXPECT_EQ(is_mounted("V2"), 0);
    Svcdb_cleanup();
}

}  // namespace
