// Retention policies: the choice of client resource, the offsets that end
// at 23:59:59 local time, the decision caches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientpolicy.h"
#include "qvr/lib/client/tests/client_testutil.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/resdb_fixture.h"

namespace {

using clienttest::ThreadDb;
using resdbt::Faulty;

// The process's zone for one test (the C library reads TZ afresh on tzset).
class Zone {
public:
    explicit Zone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            old_ = old, had_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

time_t local_time(int year, int mon, int day, int h, int m, int s)
{
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// 23:59:59 local time of the day holding t, by the C library.
time_t end_of_day(time_t t)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    return local_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 23, 59, 59);
}

TEST(PolicyOffset, EndsAtTheEndOfTheExpiryDayAcrossDaylightSaving)
{
    Zone zone("Europe/Berlin");
    const struct {
        const char *what;
        time_t now;
        int64_t span;
    } cases[] = {
        {"summer, no change", local_time(2026, 6, 10, 12, 0, 0), 3 * 86400},
        {"expiry on the day summer time ends", local_time(2026, 10, 15, 1, 0, 0), 10 * 86400},
        {"expiry on the day summer time begins", local_time(2026, 3, 19, 1, 0, 0), 10 * 86400},
        {"exactly one day", local_time(2026, 1, 5, 23, 59, 59), 86400},
    };
    for (const auto &c : cases) {
        const uint32_t off = qvr_time_to_offset(c.now - c.span, c.now);
        EXPECT_EQ(static_cast<time_t>(off), end_of_day(c.now + c.span) - c.now) << c.what;
    }
    // Under a day the span itself; beyond 32 bits forever.
    const time_t now = local_time(2026, 10, 25, 1, 0, 0);
    EXPECT_EQ(qvr_time_to_offset(now - 5400, now), 5400u);
    EXPECT_EQ(qvr_time_to_offset(now - 86399, now), 86399u);
    EXPECT_EQ(qvr_time_to_offset(now - 0x100000000LL, now), QJ_TIMEOFFSET_FOREVER);
}

TEST(PolicyOffset, PolicyDates)
{
    Zone zone("Europe/Berlin");
    const time_t now = local_time(2026, 6, 10, 12, 0, 0);
    const struct {
        resdbt::Pairs pairs;
        time_t date;
    } cases[] = {
        {{{"number of periods", "90"}, {"period", "Minutes"}}, now - 5400},
        {{{"number of periods", "2"}, {"period", "hours"}}, now - 7200},
        {{{"number of periods", "1"}, {"period", "Weeks"}}, now - 7 * 86400},
        {{{"number of periods", "3"}, {"period", "Days"}}, now - 3 * 86400},
        {{{"period", "Days"}}, 0},
        {{{"number of periods", "3"}}, 0},
        {{{"number of periods", "3"}, {"period", "Fortnights of nonsense"}}, 0},
    };
    for (const auto &c : cases) {
        reslist *p = reslist_new(nullptr, resdbt::attrs_of("QVR policy", c.pairs));
        EXPECT_EQ(res_to_date(p, now), c.date);
        reslist_free(p);
    }
}

// The main road through the server: two client resources cover the save
// set exactly; the one whose policy keeps it longer wins whichever comes
// first, and the offset ends at 23:59:59 on the day summer time ends.
TEST(ClientPolicies, LongestRetentionThroughTheServer)
{
    Zone zone("Europe/Berlin");
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    const time_t now = local_time(2026, 10, 15, 1, 0, 0);
    const time_t expected = local_time(2026, 10, 25, 23, 59, 59) - now;
    for (bool long_first : {false, true}) {
        SCOPED_TRACE(long_first ? "long policy first" : "long policy second");
        server.clear();
        const char *first = long_first ? "Days10" : "Week";
        const char *second = long_first ? "Week" : "Days10";
        server.put(clienttest::resources({
            {"QVR policy", {{"name", "Week"}, {"number of periods", "1"}, {"period", "Weeks"}}},
            {"QVR policy", {{"name", "Days10"}, {"number of periods", "10"}, {"period", "Days"}}},
            {"QVR client", {{"name", "c1"}, {"save set", "/data"}, {"retention policy", first}}},
            {"QVR client", {{"name", "c1"}, {"save set", "/data"}, {"retention policy", second}}},
        }));
        set_indexpath_server("localhost");
        uint32_t browse = 0, retention = 0;
        qvr_get_client_policies("c1", nullptr, "/data", nullptr, now, nullptr, &browse, &retention);
        EXPECT_EQ(retention, static_cast<uint32_t>(expected));
        EXPECT_EQ(browse, retention);
    }

    server.put(clienttest::resources({
        {"QVR pool", {{"name", "Weekly"}, {"retention policy", "Week"}}},
    }));
    uint32_t pool_off = 1;
    EXPECT_EQ(get_pool_retention_offset("weekly", now, &pool_off), nullptr);
    EXPECT_EQ(static_cast<time_t>(pool_off), local_time(2026, 10, 22, 23, 59, 59) - now);
    set_indexpath_server(nullptr);
    set_indexpath_db(nullptr);
}

std::string local_host()
{
    char buf[256];
    return qj_getlocalhost(buf, sizeof buf);
}

// Client resources that rank differently by save set; this host's own
// client answers for unknown clients.
reslist *ranking_resources()
{
    static const std::string me = local_host();
    return clienttest::resources({
        {"QVR client", {{"name", me.c_str()}, {"save set", "All"}, {"retention policy", "M1"}}},
        {"QVR policy", {{"name", "M90"}, {"number of periods", "90"}, {"period", "Minutes"}}},
        {"QVR policy", {{"name", "M30"}, {"number of periods", "30"}, {"period", "Minutes"}}},
        {"QVR policy", {{"name", "M20"}, {"number of periods", "20"}, {"period", "Minutes"}}},
        {"QVR policy", {{"name", "M10"}, {"number of periods", "10"}, {"period", "Minutes"}}},
        {"QVR policy", {{"name", "M5"}, {"number of periods", "5"}, {"period", "Minutes"}}},
        {"QVR policy", {{"name", "M1"}, {"number of periods", "1"}, {"period", "Minutes"}}},
        {"QVR client",
         {{"name", "c2"}, {"save set", "All"}, {"group", "g1"}, {"retention policy", "M90"}}},
        {"QVR client", {{"name", "c2"}, {"save set", "/data"}, {"retention policy", "M30"}}},
        {"QVR client", {{"name", "c2"}, {"save set", "/home/*"}, {"retention policy", "M20"}}},
        {"QVR client", {{"name", "c2"}, {"save set", "/HOME/x"}, {"retention policy", "M10"}}},
        {"QVR client",
         {{"name", "c3"},
          {"save set", "/v"},
          {"save set", "/var/lib"},
          {"retention policy", "M5"}}},
        {"QVR client", {{"name", "c3"}, {"save set", "/var"}, {"retention policy", "M30"}}},
        {"QVR client", {{"name", "c3"}, {"save set", "/opt"}, {"retention policy", "M1"}}},
        {"QVR client",
         {{"name", "c4"},
          {"aliases", "c4-alias"},
          {"save set", "All"},
          {"retention policy", "M10"}}},
        {"QVR pool", {{"name", "p1"}, {"retention policy", "M20"}}},
        {"QVR pool", {{"name", "p2"}}},
    });
}

TEST(ClientPolicies, ChoiceOfClientResource)
{
    ThreadDb db(ranking_resources());
    clienttest::Mdb mdb;
    mdb.add_client("c4", clienttest::client_id(4));
    const std::string c9 = clienttest::id_text(mdb.clients["c4"]);
    const time_t now = std::time(nullptr);
    const struct {
        const char *client;
        std::string saveset;
        const char *group;
        uint32_t retention;
    } cases[] = {
        {"c2", "/data", nullptr, 1800},      // exact
        {"c2", "/data/x", nullptr, 5400},    // "All" ranks above a prefix
        {"c2", "/home/a", nullptr, 1200},    // a pattern above "All"
        {"c2", "/home/x", nullptr, 600},     // equal ignoring case above a pattern
        {"c2", "/data", "g1", 5400},         // only the group's resources compete
        {"c2", "/data", "nogroup", 1800},    // an unknown group is dropped
        {"c2", "<3>/data", nullptr, 1800},   // the level prefix is not part of the name
        {"c3", "/var/lib/x", nullptr, 300},  // the longest prefix
        {"c3", "/var/x", nullptr, 1800},
        {"c3", "/srv", nullptr, 1800},        // no match at all: the longest retention
        {"c4-alias", "/x", nullptr, 600},     // found by alias
        {"nobody", "/x", nullptr, 60},        // this host's client
        {"c9", "index:" + c9, nullptr, 600},  // the client named by the index name's id
        {"c9", "index:" + c9, nullptr, 600},
        {"c9", "index:" + c9 + "x", nullptr, 60},
    };
    for (const auto &c : cases) {
        uint32_t browse = 0, retention = 0;
        qvr_get_client_policies(c.client, nullptr, c.saveset.c_str(), c.group, now,
                                get_client_name_from_id, &browse, &retention);
        EXPECT_EQ(retention, c.retention) << c.client << " " << c.saveset;
        EXPECT_EQ(browse, retention);
    }
}

// A look-up that failed on the server is asked again, not answered
// "indefinite" from the cache; a complete one is answered from the cache.
TEST(ClientPolicies, OnlyCompleteLookupsAreCached)
{
    ThreadDb db(ranking_resources(), true);
    set_policy_cache(1);
    const time_t now = std::time(nullptr);
    auto ask = [&](const char *client, const char *ss, const char *group) {
        uint32_t browse = 0, retention = 0;
        qvr_get_client_policies(client, nullptr, ss, group, now, nullptr, &browse, &retention);
        EXPECT_EQ(browse, retention);
        return retention;
    };
    Faulty::fail_next_query(db.get(), 33032, "Resource database busy");  // the policies
    EXPECT_EQ(ask("c4", "/x", nullptr), QJ_TIMEOFFSET_NEW_INDEFINITE);
    EXPECT_EQ(ask("c4", "/x", nullptr), 600u);
    // One client resource: every save set and group of c4 from the cache.
    Faulty::fail_next_query(db.get(), 33032, "Resource database busy");
    EXPECT_EQ(ask("c4", "/other", "g9"), 600u);
    EXPECT_EQ(ask("C4", "/x", nullptr), 600u);
    Faulty::of(db.get())->query_code = 0;

    Faulty::fail_next_query(db.get(), 33032, "Resource database busy");  // the client query
    EXPECT_EQ(ask("c2", "/data", nullptr), 60u);  // this host's client stood in
    EXPECT_EQ(ask("c2", "/data", nullptr), 1800u);
    // Several client resources: only the same save set and group.
    Faulty::fail_next_query(db.get(), 33032, "Resource database busy");
    EXPECT_EQ(ask("c2", "/data", nullptr), 1800u);
    Faulty::of(db.get())->query_code = 0;
    EXPECT_EQ(ask("c2", "/home/x", nullptr), 600u);
    // Later decisions keep the earlier ones.
    Faulty::fail_next_query(db.get(), 33032, "Resource database busy");
    EXPECT_EQ(ask("c4", "/x", nullptr), 600u);
    Faulty::of(db.get())->query_code = 0;

    // Pools: the same rule.
    uint32_t off = 7;
    Faulty::fail_next_query(db.get(), 33032, "Resource database busy");
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_pool_retention_offset("p1", now, &off), nullptr);
    EXPECT_EQ(off, 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to find pool 'p1'"),
              std::string::npos);
    EXPECT_EQ(get_pool_retention_offset("P1", now, &off), nullptr);
    EXPECT_EQ(off, 1200u);
    Faulty::fail_next_query(db.get(), 33032, "Resource database busy");
    off = 9;
    EXPECT_EQ(get_pool_retention_offset("p1", now, &off), nullptr);
    EXPECT_EQ(off, 1200u);
    Faulty::of(db.get())->query_code = 0;
    EXPECT_EQ(get_pool_retention_offset("p2", now, &off), nullptr);
    EXPECT_EQ(off, 0u);

    set_policy_cache(0);
    EXPECT_EQ(get_cc_t_varp()->cc_policylist, nullptr);
    EXPECT_EQ(get_cc_t_varp()->cc_poolretlist, nullptr);
    EXPECT_EQ(get_cc_t_varp()->cc_policies, nullptr);
}

// Without a server every answer stays on the safe side.
TEST(ClientPolicies, NoServer)
{
    resdbt::Tree tree;
    set_indexpath_db(nullptr);
    uint32_t browse = 0, retention = 0;
    qvr_get_client_policies("c1", "127.0.0.1", "/data", nullptr, std::time(nullptr), nullptr,
                            &browse, &retention);
    EXPECT_EQ(retention, QJ_TIMEOFFSET_NEW_INDEFINITE);
    EXPECT_EQ(browse, retention);
    uint32_t off = 5;
    set_indexpath_server("127.0.0.1");
    errinfo *err = get_pool_retention_offset("p1", std::time(nullptr), &off);
    EXPECT_NE(err, nullptr);
    err_free(err);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(get_cc_t_varp()->cc_indexserver, nullptr);  // not retried
    set_indexpath_server(nullptr);
}

}  // namespace
