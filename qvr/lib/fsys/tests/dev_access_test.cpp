// Device access strings at their length bounds and in their malformed forms,
// full device names taken apart and built, and the appliance device-path
// check, whose probe after a failed stat must not pass a missing path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/msgrec.h"
#include "qvr/lib/fsys/dev_access.h"
#include "qvr/lib/fsys/device_host.h"
#include "testutil/direct_standins.h"

namespace {

int id(const errinfo *err)
{
    return err ? err->structext.id : 0;
}

TEST(DevAccess, StringsSplitWithinTheirBounds)
{
    const std::string h255(255, 'h'), p12287 = "/" + std::string(12286, 'p');
    const struct {
        std::string text;
        int remote;
        int msgnum;  // 0: accepted
        std::string host, path;
    } rows[] = {
        {"nfs1:/export/aftd", 1, 0, "nfs1", "/export/aftd"},
        {"winhost:C:\\backup", 1, 0, "winhost", "C:\\backup"},
        {"ho st:/x", 1, 0, "ho st", "/x"},
        {h255 + ":/x", 1, 0, h255, "/x"},
        {h255 + "h:/x", 1, 86777, "", ""},
        {"h:" + p12287, 1, 0, "h", p12287},
        {"h:" + p12287 + "p", 1, 86779, "", ""},
        {p12287, 0, 0, "", p12287},
        {p12287 + "p", 0, 77735, "", ""},
        {"/export/aftd", 1, 86775, "", ""},
        {"C:\\backup", 1, 86775, "", ""},
        {":\\backup", 1, 86775, "", ""},  // a drive separator with no host before it
        {":/x", 1, 86776, "", ""},
        {"host :/x", 1, 191527, "", ""},
        {"host:", 1, 86778, "", ""},
        {"", 1, 86774, "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40) + " remote " + std::to_string(row.remote));
        auto *info = new dev_access_info;
        std::memset(info, 'x', sizeof *info);
        errinfo *err = get_dev_access_info(row.text.c_str(), info, row.remote);
        EXPECT_EQ(id(err), row.msgnum) << (err && err->text ? err->text : "");
        EXPECT_EQ(info->host, row.host);
        EXPECT_EQ(info->path, row.path);
        delete info;
    }
    dev_access_info info;
    EXPECT_EQ(id(get_dev_access_info(nullptr, &info, 1)), 86774);
}

TEST(DevAccess, BuildingAnAccessStringNeedsAPath)
{
    char *out = nullptr;
    EXPECT_EQ(id(access_info_val("h", "", &out)), 86773);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(access_info_val("nfs1", "/export", &out), nullptr);
    EXPECT_STREQ(out, "/export:nfs1");
    std::free(out);
}

TEST(DevAccess, FullNamesComeApartAndTogether)
{
    const struct {
        const char *full;
        const char *host;  // absent: none
        const char *path;
    } rows[] = {
        {"/data/aftd1", nullptr, "/data/aftd1"},
        {"rd=nodeA:/data/aftd1", "nodeA", "/data/aftd1"},
        {"RD=nodeA:/x", "nodeA", "/x"},
        {"rd=10.0.0.5:/d", "10.0.0.5", "/d"},
        {"rd=[fe80::1]:/dev1", "fe80::1", "/dev1"},
        {"rd=fe80::1:/dev1", "fe80::1", "/dev1"},
        {"rd=nodeA:nfs1:/export/aftd", "nodeA", "nfs1:/export/aftd"},
        {"rd=nodeA:[fe80::1]:/export", "nodeA", "fe80::1:/export"},
        {"rd=unknownhost.invalid:/d", "unknownhost.invalid", "/d"},
        {"rd=winhost:C:\\backup", "winhost", "C:\\backup"},
        {"rd=winhost:\\\\server\\share\\dir", "winhost", "\\\\server\\share\\dir"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.full);
        char *host = device_host(row.full);
        EXPECT_EQ(host ? std::string(host) : "<none>", row.host ? row.host : "<none>");
        char path[256];
        EXPECT_STREQ(device_path(row.full, path, sizeof path), row.path);
        char *again = device_full(path, host);
        // Built back from its parts, a name gives the same parts.
        char *host2 = device_host(again);
        EXPECT_EQ(host2 ? std::string(host2) : "<none>", row.host ? row.host : "<none>");
        char path2[256];
        EXPECT_STREQ(device_path(again, path2, sizeof path2), row.path);
        std::free(host);
        std::free(host2);
        std::free(again);
    }
    char *full = device_full("/data/aftd1", "fe80::1");
    EXPECT_STREQ(full, "rd=[fe80::1]:/data/aftd1");
    std::free(full);
    full = device_full("/x", nullptr);
    EXPECT_STREQ(full, "/x");
    std::free(full);
}

TEST(DevAccess, FibreChannelRecordsConnectToTheirService)
{
    zvinfo z;
    z.host = const_cast<char *>("zv1");
    z.fc_service = const_cast<char *>("fcsvc");
    char *h = get_zv_hostname_for_connect(&z);
    EXPECT_STREQ(h, "zv1");
    std::free(h);
    z.fc = 1;
    h = get_zv_hostname_for_connect(&z);
    EXPECT_STREQ(h, "ZFC-fcsvc");
    std::free(h);
}

class VerifyPath : public DirectStandins {};

TEST_F(VerifyPath, AProbeAfterACloudTierAnswerRepeatsTheStat)
{
    const struct {
        const char *storage_unit;
        bool exists;
    } rows[] = {{"/unit1", true}, {"/absent", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.storage_unit);
        zvinfo z = record();
        z.storage_unit = const_cast<char *>(row.storage_unit);
        fsys_t h{DEV_TYPE_ZV, &z};
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
        put("zv/faults", "fail zvp_stat 1 5034\n");
        const size_t stats = zv_calls("zvp_stat ").size();
        errinfo *err = zv_verify_device_path(&h);
        EXPECT_EQ(err == nullptr, row.exists) << (err && err->text ? err->text : "");
        EXPECT_EQ(zv_calls("zvp_stat ").size() - stats, 2u);
        EXPECT_EQ(zv_connection_fini(&z), nullptr);
    }
}

}  // namespace
