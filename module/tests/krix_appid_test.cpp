// The module's application identities against the stand-in server's credential service.
#include <gtest/gtest.h>

#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "testutil/resdb_fixture.h"

namespace {

const unsigned char Zero[KRIX_MODULE_APPKEY_SIZE] = {};
const unsigned char Deployed[KRIX_MODULE_APPKEY_SIZE] = {7, 3, 1, 9, 4, 4, 2, 8, 6, 0, 5,
                                                         5, 1, 3, 9, 7, 2, 2, 8, 6, 4, 1,
                                                         0, 3, 5, 7, 9, 2, 4, 6, 8, 1};

std::string bytes(const unsigned char *key)
{
    return std::string(reinterpret_cast<const char *>(key), KRIX_MODULE_APPKEY_SIZE);
}

// A query of the server's resources, authenticated as the module: absent
// when the server's credential service accepted the module's key.
errinfo *query_as_module()
{
    krix_auth_as_module();
    attr *b = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                             nullptr, "ONC version number", "2", nullptr, nullptr);
    resdb *db = nullptr;
    errinfo *err = resdb_net(b, 1, 0, &db);
    attrlist_free(b);
    if (err)
        return err;
    attr *q = attrlist_build("type", "QVR client", nullptr, nullptr);
    reslist *found = nullptr;
    err = resdb_query(db, q, nullptr, RAP_ALL_IDS, &found);
    attrlist_free(q);
    reslist_free(found);
    if (errinfo *c = db->ops->close(db))
        msg_free(c);
    return err;
}

TEST(KrixAppId, TheKeySetReachesTheServersCheckAndTheDefaultStillWorks)
{
    const struct {
        const char *what;
        const unsigned char *server_key;  // what the server holds for 56
        const unsigned char *set;         // absent: the built-in key
        bool accepted;
    } cases[] = {
        {"built-in key, server holds it", Zero, nullptr, true},
        {"built-in key, server holds another", Deployed, nullptr, false},
        {"deployed key set", Deployed, Deployed, true},
        {"deployed key set, server holds the built-in one", Zero, Deployed, false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(krix_set_app_key(KRIX_MODULE_APPID, c.set ? c.set : Zero), 0);
        EXPECT_EQ(bytes(krix_module_appkey()), bytes(c.set ? c.set : Zero)) << c.what;
        resdbt::StandIn server;
        ASSERT_TRUE(server.proc.write_file("appkey.56", bytes(c.server_key)));
        ASSERT_TRUE(server.proc.start({}, 0)) << server.proc.error();
        ASSERT_TRUE(server.proc.route(390109, 2) && server.proc.route(390113, 1));
        errinfo *err = query_as_module();
        EXPECT_EQ(err == nullptr, c.accepted) << c.what << ": " << resdbt::text_of(err);
        msg_free(err);
    }
    ASSERT_EQ(krix_set_app_key(KRIX_MODULE_APPID, Zero), 0);
}

TEST(KrixAppId, OnlyKnownIdsHaveKeys)
{
    for (int32_t id : {1, 16, 18, 19, 20, 21, 35, 56, 60}) {
        ASSERT_NE(krix_app_key(id), nullptr) << id;
        EXPECT_EQ(bytes(krix_app_key(id)), bytes(Zero)) << id << ": the built-in key";
    }
    for (int32_t id : {0, 43, 57, -1})
        EXPECT_EQ(krix_app_key(id), nullptr) << id;
    EXPECT_EQ(krix_set_app_key(57, Deployed), -1);
    EXPECT_EQ(krix_set_app_key(KRIX_MODULE_APPID, nullptr), -1);
    // A key is the id's own: setting 60 leaves 56 alone.
    ASSERT_EQ(krix_set_app_key(60, Deployed), 0);
    EXPECT_EQ(bytes(krix_app_key(60)), bytes(Deployed));
    EXPECT_EQ(bytes(krix_app_key(56)), bytes(Zero));
    ASSERT_EQ(krix_set_app_key(60, Zero), 0);
}

}  // namespace
