// Oracle passwords from the stand-in server's lockbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backup/oracle/admin/qxora_lockbox.h"
#include "backup/oracle/tests/test_errors.h"
#include "messages/errtype.h"
#include "qvr/lib/client/secrets.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

class LockboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(390103, 2));
        ASSERT_TRUE(server.proc.route(390436, 1));
        // The client under an alias; its entries are kept for the canonical name.
        server.put(
            reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "dbhost.example"},
                                                                 {"aliases", "dbhost-alias"}})));
        canonical = "dbhost.example";
        for (auto [key, secret] : {std::pair{"ORCL_TARGET:orcl:rman", "tiger99"},
                                   std::pair{"ORCL_CATALOG:catdb:rco", "cat123"}}) {
            errinfo *e = qvr_store_secret("localhost", canonical.c_str(), key, secret);
            ASSERT_EQ(e, nullptr) << text_of(e);
        }
    }
    resdbt::Tree tree;
    resdbt::StandIn server;
    std::string canonical;
};

TEST_F(LockboxTest, PasswordsOfTheCanonicalClient)
{
    char *target = nullptr, *catalog = nullptr;
    ASSERT_EQ(qxora_read_from_box("localhost", "dbhost-alias", "rman", "orcl", &target, "rco",
                                  "catdb", &catalog),
              nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(catalog, nullptr);
    EXPECT_STREQ(target, "tiger99");
    EXPECT_STREQ(catalog, "cat123");
    free(target);
    free(catalog);
    char *one = reinterpret_cast<char *>(1);
    ASSERT_EQ(qxora_read_password_from_box("localhost", "dbhost-alias", "ORCL_CATALOG", "rco",
                                           "catdb", &one),
              nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one, "cat123");
    free(one);
    // No users: only the server and client are checked.
    target = catalog = nullptr;
    EXPECT_EQ(qxora_read_from_box("localhost", "dbhost-alias", "", "", &target, nullptr, nullptr,
                                  &catalog),
              nullptr);
    EXPECT_EQ(target, nullptr);
}

TEST_F(LockboxTest, RefusalsAndBadArguments)
{
    char *target = reinterpret_cast<char *>(1);
    char *catalog = reinterpret_cast<char *>(2);
    // A target the lockbox lacks: code 5, and no catalog fetch.
    tqv_error_t err = qxora_read_from_box("localhost", "dbhost-alias", "nobody", "orcl", &target,
                                          "rco", "catdb", &catalog);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 5);
    EXPECT_EQ(msgnum(err), 139170);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(catalog, reinterpret_cast<char *>(2));
    tqv_error_destroy(err);
    struct Case {
        const char *server, *prefix, *service;
        int msg;
    } cases[] = {{"", "ORCL_TARGET", "orcl", 68655},
                 {"localhost", "ORCL_OTHER", "orcl", 115991},
                 {"localhost", "ORCL_TARGET", "", 115992}};
    for (const Case &c : cases) {
        char *pw = nullptr;
        err = qxora_read_password_from_box(c.server, "dbhost-alias", c.prefix, "rman", c.service,
                                           &pw);
        EXPECT_EQ(msgnum(err), c.msg) << c.prefix;
        EXPECT_EQ(err ? err->code : 0, 13);
        EXPECT_EQ(pw, nullptr);
        tqv_error_destroy(err);
    }
}

}  // namespace
