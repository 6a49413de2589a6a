// Backup templates from the stand-in server's resources, and their merge
// into a save set's attributes (absolute times checked against date(1)).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/direct/bkup_template.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : -1;
}

// The end of the day `days` ahead, as the policies' dates round it.
int64_t end_of_day_in(int days)
{
    std::string day = testutil::run_output("LC_ALL=C date -d '+" + std::to_string(days) +
                                           " days' +%F");
    day.pop_back();
    return std::stoll(testutil::run_output("LC_ALL=C date -d '" + day + " 23:59:59' +%s"));
}

const char *value_of(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "(none)";
}

class Template : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tree_ = new resdbt::Tree;
        server_ = new resdbt::StandIn;
        ASSERT_TRUE(server_->start()) << server_->error();
        reslist *list = nullptr;
        auto add = [&](attr *a) {
            resource res{a, {}};
            reslist_add(&list, &res);
        };
        const char *policies[][3] = {{"two days", "2", "Days"},
                                     {"three days", "3", "Days"},
                                     {"one day", "1", "Days"}};
        for (auto &p : policies)
            add(resdbt::attrs_of("QVR policy",
                                 {{"name", p[0]}, {"number of periods", p[1]}, {"period", p[2]}}));
        add(resdbt::attrs_of(
            "QVR client", {{"name", "db01"}, {"aliases", "db01"}, {"default template", "gold"}}));
        add(resdbt::attrs_of("QVR client", {{"name", "bare"}, {"aliases", "bare"}}));
        // In list order: the pool comes before the client check, the storage
        // node after the lock time.
        add(resdbt::attrs_of("QVR backup template", {{"name", "gold"},
                                                     {"volume pool", "GoldPool"},
                                                     {"retention policy", "two days"},
                                                     {"browse policy", "one day"},
                                                     {"clients", "db*"},
                                                     {"clients", "x"},
                                                     {"Apply ZV retention lock", "Yes"},
                                                     {"ZV retention lock time", "three days"},
                                                     {"storage node", "sn1"}}));
        add(resdbt::attrs_of("QVR backup template", {{"name", "plainlock"},
                                                     {"retention policy", "two days"},
                                                     {"clients", "*"},
                                                     {"Apply ZV retention lock", "yes"},
                                                     {"ZV retention lock time", "one day"}}));
        add(resdbt::attrs_of("QVR backup template", {{"name", "nolocktime"},
                                                     {"retention policy", "two days"},
                                                     {"Apply ZV retention lock", "Yes"}}));
        server_->put(list);
        ASSERT_EQ(qvr_resdb_connect("localhost", nullptr), nullptr);
    }
    static void TearDownTestSuite()
    {
        Svcdb_cleanup();  // the thread's cached connection to this server
        delete server_;
        delete tree_;
    }
    static resdbt::Tree *tree_;
    static resdbt::StandIn *server_;
};
resdbt::Tree *Template::tree_ = nullptr;
resdbt::StandIn *Template::server_ = nullptr;

// A named template, the client's default one, and the cases with none.
TEST_F(Template, FetchByNameAndByTheClientsDefault)
{
    attr *named = get_template_attrs("localhost", "plainlock", nullptr);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(value_of(named, "name"), "plainlock");
    EXPECT_STREQ(value_of(named, "type"), "QVR backup template");
    attrlist_free(named);

    attr *by_client = get_template_attrs("localhost", nullptr, "db01");
    ASSERT_NE(by_client, nullptr);
    EXPECT_STREQ(value_of(by_client, "name"), "gold");
    const attr *clients = attrlist_find(by_client, "clients");
    ASSERT_NE(clients, nullptr);
    EXPECT_EQ(vallist_count(clients->values), 2u);
    attrlist_free(by_client);

    EXPECT_EQ(get_template_attrs("localhost", nullptr, "bare"), nullptr);    // no default
    EXPECT_EQ(get_template_attrs("localhost", nullptr, "nobody"), nullptr);  // no client
    EXPECT_EQ(get_template_attrs("localhost", "missing", "db01"), nullptr);  // no template
    EXPECT_EQ(get_template_attrs("localhost", nullptr, nullptr), nullptr);
}

// The merge: pool, times, storage node and lock time land in the save set;
// db* admits db01 and refuses app1 (what was applied before stays); a lock
// later than the retention is refused once everything is applied.
TEST_F(Template, ApplyMergesChecksClientsAndTheLock)
{
    attr *gold = get_template_attrs("localhost", "gold", nullptr);
    ASSERT_NE(gold, nullptr);
    const int64_t two_days = end_of_day_in(2), three_days = end_of_day_in(3),
                  one_day = end_of_day_in(1);

    struct Case {
        const char *client;
        int msg;            // -1 none
        const char *lock;   // the save set's lock time afterwards
        const char *snode;  // forced volume location afterwards
    };
    const std::string three = std::to_string(three_days);
    const Case cases[] = {
        // The lock (three days) is past the retention (two days).
        {"db01", 205135, three.c_str(), "sn1"},
        {"DB01", 205135, three.c_str(), "sn1"},
        {nullptr, 205135, three.c_str(), "sn1"},
    };
    for (const Case &c : cases) {
        const char *who = c.client ? c.client : "(no client)";
        attr *save = attrlist_build("name", "ss", nullptr, nullptr);
        int64_t retention = 0, browse = 0;
        errinfo *err = apply_template_attrs(gold, &save, &retention, &browse, c.client);
        EXPECT_EQ(msgnum(err), c.msg) << who;
        if (err) {
            EXPECT_EQ(err->code, 35003) << who;
        }
        err_free(err);
        EXPECT_STREQ(value_of(save, "volume pool"), "GoldPool") << who;
        EXPECT_EQ(retention, two_days) << who;
        EXPECT_EQ(browse, one_day) << who;
        EXPECT_STREQ(value_of(save, "*policy action ZV retention time"), c.lock) << who;
        EXPECT_STREQ(value_of(save, "forced volume location"), c.snode) << who;
        attrlist_free(save);
    }

    // Lists keep their attributes sorted by name: a refused client keeps
    // the browse time applied before "clients" and gets nothing after it.
    {
        attr *save = attrlist_build("name", "ss", nullptr, nullptr);
        int64_t retention = 0, browse = 0;
        errinfo *err = apply_template_attrs(gold, &save, &retention, &browse, "app1");
        EXPECT_EQ(msgnum(err), 205131);
        EXPECT_STREQ(err ? err->text : "",
                     "Client 'app1' is not allowed to run the backup template\n");
        EXPECT_EQ(err ? err->code : 0, 55012);
        err_free(err);
        EXPECT_EQ(browse, one_day);
        EXPECT_EQ(retention, 0);
        EXPECT_EQ(attrlist_find(save, "volume pool"), nullptr);
        EXPECT_EQ(attrlist_find(save, "forced volume location"), nullptr);
        attrlist_free(save);
    }

    // The caller's retention, pool and storage node stay; the lock (three
    // days) is within a retention of four days.
    attr *save = attrlist_build("volume pool", "Mine", nullptr, "forced volume location", "snX",
                                nullptr, nullptr);
    int64_t retention = end_of_day_in(4), browse = 77;
    const int64_t four_days = retention;
    errinfo *err = apply_template_attrs(gold, &save, &retention, &browse, "db01");
    EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
    err_free(err);
    EXPECT_EQ(retention, four_days);
    EXPECT_EQ(browse, 77);
    EXPECT_STREQ(value_of(save, "volume pool"), "Mine");
    EXPECT_STREQ(value_of(save, "forced volume location"), "snX");
    EXPECT_STREQ(value_of(save, "*policy action ZV retention time"), three.c_str());
    attrlist_free(save);
    attrlist_free(gold);
}

// A lock without its own time takes the retention; "*" admits anyone; an
// empty value is skipped; a lock within the retention passes.
TEST_F(Template, LockTimeDefaultsToTheRetention)
{
    const int64_t two_days = end_of_day_in(2);
    struct Case {
        const char *templ;
        const char *client;
        std::string lock;
    } cases[] = {{"nolocktime", "app1", std::to_string(two_days)},
                 {"plainlock", "anyone.example", std::to_string(end_of_day_in(1))}};
    for (const Case &c : cases) {
        attr *t = get_template_attrs("localhost", c.templ, nullptr);
        ASSERT_NE(t, nullptr) << c.templ;
        attr *save = attrlist_build("name", "ss", nullptr, nullptr);
        int64_t retention = 0, browse = 0;
        errinfo *err = apply_template_attrs(t, &save, &retention, &browse, c.client);
        EXPECT_EQ(err, nullptr) << c.templ << ": " << resdbt::text_of(err);
        err_free(err);
        EXPECT_EQ(retention, two_days) << c.templ;
        EXPECT_EQ(browse, 0) << c.templ;
        EXPECT_EQ(std::string(value_of(save, "*policy action ZV retention time")), c.lock)
            << c.templ;
        attrlist_free(save);
        attrlist_free(t);
    }
}

TEST(TemplateApply, MissingListsAreRefused)
{
    attr *t = attrlist_build("volume pool", "P", nullptr, nullptr);
    attr *empty = nullptr;
    int64_t r = 0, b = 0;
    for (attr **save : {static_cast<attr **>(nullptr), &empty}) {
        errinfo *err = apply_template_attrs(t, save, &r, &b, nullptr);
        EXPECT_EQ(msgnum(err), 205126);
        EXPECT_EQ(err ? err->code : 0, 53000);
        err_free(err);
    }
    attr *save = attrlist_build("name", "x", nullptr, nullptr);
    errinfo *err = apply_template_attrs(nullptr, &save, &r, &b, nullptr);
    EXPECT_EQ(msgnum(err), 205126);
    err_free(err);
    EXPECT_EQ(attrlist_find(save, "volume pool"), nullptr);
    attrlist_free(save);
    attrlist_free(t);
}

}  // namespace
