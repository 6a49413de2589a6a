// The secret store end to end against the stand-in's master daemon: every
// call authenticates, connects, calls once and disconnects.
#include "qvr/lib/client/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "testbed/qvrsimd/lockbox.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : -1;
}

class Secrets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        route();
    }
    // The master daemon, and the authentication service its RPCSEC_GSS
    // sessions come from.
    void route()
    {
        ASSERT_TRUE(server_.proc.route(390103, 2)) << "the stand-in serves no master daemon";
        ASSERT_TRUE(server_.proc.route(390436, 1));
    }
    std::string retrieve(const char *client, const char *key, errinfo **err)
    {
        char *secret = reinterpret_cast<char *>(1);
        *err = qvr_retrieve_secret("localhost", client, key, &secret);
        std::string out = secret ? secret : "(absent)";
        if (*err) {
            EXPECT_EQ(secret, nullptr);
        }
        std::free(secret);
        return out;
    }
    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(Secrets, StoredSecretComesBackUntilDeletedAndSurvivesARestart)
{
    errinfo *err = qvr_store_secret("localhost", "db1.example", "oracle:sys", "pa$$ word");
    ASSERT_EQ(err, nullptr) << text_of(err);
    ASSERT_EQ(qvr_store_secret("localhost", "db1.example", "mysql:root", "other"), nullptr);
    // Client names ignore case, keys do not.
    EXPECT_EQ(retrieve("DB1.Example", "oracle:sys", &err), "pa$$ word");
    EXPECT_EQ(err, nullptr) << text_of(err);
    EXPECT_EQ(retrieve("db1.example", "ORACLE:sys", &err), "(absent)");
    EXPECT_EQ(msgnum(err), 0);
    EXPECT_EQ(err ? err->code : 0, 35012);
    err_free(err);

    // Replacing, then a restart of the server.
    ASSERT_EQ(qvr_store_secret("localhost", "db1.example", "oracle:sys", "new"), nullptr);
    ASSERT_TRUE(server_.proc.start()) << server_.proc.error();
    ASSERT_TRUE(server_.proc.route(390109, 2) && server_.proc.route(390113, 1));
    route();
    EXPECT_EQ(retrieve("db1.example", "oracle:sys", &err), "new");
    EXPECT_EQ(err, nullptr) << text_of(err);
    struct stat st {};
    ASSERT_EQ(stat(server_.proc.path(std::string(QVRSIMD_LOCKBOX_DIR) + "/secrets").c_str(), &st),
              0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(qvr_delete_secret("localhost", "db1.example", "oracle:sys"), nullptr);
    EXPECT_EQ(retrieve("db1.example", "oracle:sys", &err), "(absent)");
    EXPECT_EQ(err ? err->code : 0, 35012);
    err_free(err);
    EXPECT_EQ(retrieve("db1.example", "mysql:root", &err), "other");
    EXPECT_EQ(err, nullptr);
}

TEST_F(Secrets, EmptySecretLeavesTheOutTextAbsent)
{
    ASSERT_EQ(qvr_store_secret("localhost", "c", "k", ""), nullptr);
    errinfo *err = nullptr;
    EXPECT_EQ(retrieve("c", "k", &err), "(absent)");
    EXPECT_EQ(err, nullptr) << text_of(err);
}

TEST_F(Secrets, QualityOfProtection)
{
    int qop = -1;
    errinfo *err = qvr_secret_qop("localhost", &qop);
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_EQ(qop, QVRSIMD_LOCKBOX_QOP);
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_LOCKBOX_CONF, "qop 7\n"));
    ASSERT_EQ(qvr_secret_qop("localhost", &qop), nullptr);
    EXPECT_EQ(qop, 7);
    err = qvr_secret_qop("localhost", nullptr);
    EXPECT_EQ(msgnum(err), 87016);
    EXPECT_EQ(err ? err->code : 0, 55000);
    err_free(err);
}

// A reply that does not decode is a failed call: an RPC-class error, and
// nothing handed out.
TEST_F(Secrets, UndecodableReplyIsAnRpcError)
{
    ASSERT_EQ(qvr_store_secret("localhost", "c", "k", "v"), nullptr);
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_LOCKBOX_CONF, "reply badstatus\n"));
    errinfo *err = nullptr;
    EXPECT_EQ(retrieve("c", "k", &err), "(absent)");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code / 10000, ERR_TYPE_RPC) << err->code;
    EXPECT_EQ(err->code % 1000, 2 /* cannot decode the result */) << err->code;
    err_free(err);
    int qop = -1;
    err = qvr_secret_qop("localhost", &qop);
    EXPECT_EQ(err ? err->code / 10000 : 0, ERR_TYPE_RPC);
    EXPECT_EQ(qop, 0);
    err_free(err);
}

}  // namespace

// Needs no server: the connection step's own failures.
TEST(SecretsConnect, FailuresBeforeAnyCall)
{
    errinfo *err = secret_server_connect("localhost", nullptr);
    EXPECT_EQ(msgnum(err), 66920);
    EXPECT_EQ(err ? err->code : 0, 55000);
    err_free(err);
    int qop = -1;
    err = qvr_secret_qop("no-such-host.invalid", &qop);
    EXPECT_EQ(msgnum(err), 4193) << text_of(err);
    EXPECT_GT(err ? err->code : 0, 25000);
    EXPECT_LT(err ? err->code : 0, 26000);
    EXPECT_EQ(qop, 0);
    err_free(err);
}
