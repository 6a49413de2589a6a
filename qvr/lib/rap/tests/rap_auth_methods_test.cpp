// The authentication methods read from the local agent resource: through
// the local database (verbose, with the attempt limit and DNS cache times)
// and through the resource administration client (quiet), and the failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjnamecache.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/rap_auth_methods.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

int lookup(auth_methods *t, const char *address)
{
    sockaddr_storage s{};
    auto &a = reinterpret_cast<sockaddr_in &>(s);
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    int mask = -1;
    errinfo *err = t->ops->lookup(t, reinterpret_cast<const sockaddr *>(&s), &mask);
    EXPECT_EQ(err, nullptr);
    return mask;
}

int entries(const auth_methods *t)
{
    int n = 0;
    for (auth_methods_entry *e = t->entries; e; e = e->next)
        ++n;
    return n;
}

reslist *agent_resource(std::initializer_list<std::pair<const char *, const char *>> attrs)
{
    attr *a = nullptr;
    attrlist_set(&a, "type", "QVRLA");
    for (auto &[name, value] : attrs)
        attrlist_add(&a, name, value);
    attr *other = nullptr;
    attrlist_set(&other, "type", "QVR client");
    attrlist_set(&other, "auth methods", "0.0.0.0/0,gssqjmov1");
    reslist *l = reslist_new(nullptr, other);
    l->next = reslist_new(nullptr, a);
    return l;
}

// The local agent's database: a new directory database of the test's tree
// (an earlier case's resources removed), whose next query can be made to fail.
resdb *agent_db(reslist *resources)
{
    const std::string dir = qj_syspath("/qvr/res/qvrladb");
    testutil::remove_tree(dir);
    return resdbt::Faulty::wrap(resdbt::dir_with(dir, resources));
}

// What reading the agent resource sets for the whole process, put back when
// the case ends: the attempt limits and the DNS cache times.
class KeptSettings {
public:
    KeptSettings()
        : attempts_(get_max_auth_attempts()), rap_attempts_(get_rap_p_varp()->max_auth_attempts)
    {
        qj_inet_cache_get_ttls(&pos_, &neg_);
        dns_cache_get_ttls(&dns_pos_, &dns_neg_);
    }
    ~KeptSettings()
    {
        set_max_auth_attempts(attempts_);
        rap_set_max_auth_attempts(rap_attempts_);
        qj_inet_cache_set_ttls(pos_, neg_);
        dns_cache_set_ttls(dns_pos_, dns_neg_);
    }
    KeptSettings(const KeptSettings &) = delete;
    KeptSettings &operator=(const KeptSettings &) = delete;

private:
    int attempts_, rap_attempts_;
    int32_t pos_ = 0, neg_ = 0, dns_pos_ = 0, dns_neg_ = 0;
};

TEST(AuthMethodsResource, LocalDatabase)
{
    KeptSettings kept;
    resdbt::Tree tree;
    resdb *db = agent_db(agent_resource({{"auth methods", "0.0.0.0/0,oldauth"},
                                         {"auth methods", "10.0.0.9,gssqjmov1"},
                                         {"max auth attempts", "5"},
                                         {"positive DNS cache TTL", "100"},
                                         {"negative DNS cache TTL", "7"}}));
    ASSERT_NE(db, nullptr);
    auth_methods *t = nullptr;
    Debug = 1;
    testing::internal::CaptureStderr();
    errinfo *err = create_auth_methods(&t, db, nullptr);
    std::string posted = testing::internal::GetCapturedStderr();
    Debug = 0;
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(lookup(t, "10.0.0.9"), 15);
    EXPECT_EQ(lookup(t, "127.0.0.1"), 31);
    // Read from the local database: verbose.
    EXPECT_NE(posted.find("require localhost support"), std::string::npos) << posted;
    EXPECT_NE(posted.find("Setting DNS cache TTLs to 100 secs for positive lookups and 7 secs "
                          "for negative lookups"),
              std::string::npos)
        << posted;
    EXPECT_EQ(get_max_auth_attempts(), 5);
    EXPECT_EQ(get_rap_p_varp()->max_auth_attempts, 5);
    int32_t pos = 0, neg = 0;
    qj_inet_cache_get_ttls(&pos, &neg);
    EXPECT_EQ(pos, 100);
    EXPECT_EQ(neg, 7);
    dns_cache_get_ttls(&pos, &neg);
    EXPECT_EQ(pos, 100);
    EXPECT_EQ(neg, 7);
    auth_methods_free(t);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

TEST(AuthMethodsResource, RemoteIsQuietAndKeepsTtlsWithoutBoth)
{
    KeptSettings kept;
    int32_t pos0 = 0, neg0 = 0;
    qj_inet_cache_get_ttls(&pos0, &neg0);
    const int attempts = get_max_auth_attempts();
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(agent_resource({{"auth methods", "0.0.0.0/0,oldauth"},
                               {"auth methods", "10.0.0.9,gssqjmov1"},
                               {"positive DNS cache TTL", "100"}}));
    CLIENT *clnt = server.bind();
    ASSERT_NE(clnt, nullptr);
    auth_methods *t = nullptr;
    testing::internal::CaptureStderr();
    errinfo *err = create_auth_methods(&t, nullptr, clnt);
    std::string posted = testing::internal::GetCapturedStderr();
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(entries(t), 3);
    EXPECT_EQ(posted.find("localhost"), std::string::npos) << posted;
    EXPECT_EQ(get_max_auth_attempts(), attempts);
    int32_t pos = 0, neg = 0;
    qj_inet_cache_get_ttls(&pos, &neg);
    EXPECT_EQ(pos, pos0);
    EXPECT_EQ(neg, neg0);
    auth_methods_free(t);
    clnt_destroy_with_auth(&clnt);
}

TEST(AuthMethodsResource, Failures)
{
    KeptSettings kept;
    auth_methods *t = reinterpret_cast<auth_methods *>(1);
    // Neither source.
    errinfo *err = create_auth_methods(&t, nullptr, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 15022);
    EXPECT_EQ(t, nullptr);
    err_free(err);

    // No agent resource at all.
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    CLIENT *clnt = server.bind();
    ASSERT_NE(clnt, nullptr);
    err = create_auth_methods(&t, nullptr, clnt);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 15022);
    err_free(err);

    // The attribute is missing; the attempts are still taken.
    resdbt::Tree tree;
    resdb *db = agent_db(agent_resource({{"max auth attempts", "3"}}));
    ASSERT_NE(db, nullptr);
    err = create_auth_methods(&t, db, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 86525);
    EXPECT_EQ(err->code, 32012);
    EXPECT_STREQ(err->text, "Attribute 'auth methods' in QVRLA resource does not exist.");
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(get_max_auth_attempts(), 3);
    err_free(err);
    rap_set_max_auth_attempts(8);

    // A query error is handed back as it is.
    resdbt::Faulty::fail_next_query(db, 35017, "resource database unavailable");
    err = create_auth_methods(&t, db, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 35017);
    EXPECT_STREQ(err->text, "resource database unavailable");
    err_free(err);
    EXPECT_EQ(db->ops->close(db), nullptr);

    // A bad value: the table is not built.
    server.put(agent_resource({{"auth methods", "10.0.0.1"}}));
    err = create_auth_methods(&t, nullptr, clnt);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 86526);
    EXPECT_EQ(t, nullptr);
    err_free(err);
    clnt_destroy_with_auth(&clnt);
}

}  // namespace
