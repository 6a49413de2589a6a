// Client names over a directory database: canonical names, similarity, state, ids, inactivity.
#include "qvr/lib/client/clientname.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjsocket.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/client/tests/client_testutil.h"

namespace {

using clienttest::resources;

// Runs client-name lookups, the caches behind them, client ids and the cluster switch against
// small databases built for each test. The fixture registers its database through
// set_clientname_db, and lookups such as clientname and similarnames then use it without being
// handed it. A test therefore calls open before it relies on resources, and teardown unregisters
// the database before closing it. Client names carry a different prefix in each test, which keeps
// entries cached by one from matching another's. Returned strings belong to the caller, and Text
// releases them at the end of the scope.
struct Text {
    char *p;
    explicit Text(char *q) : p(q) {}
    ~Text() { free(p); }
    // Turns null into a visible word, so absent and present answers can be compared and printed
    // the same way.
    std::string str() const { return p ? p : "(absent)"; }
};

// The returned string copies the name before buf goes out of scope.
std::string local_host()
{
    char buf[256];
    return qj_getlocalhost(buf, sizeof buf);
}

// The server's client resources in a directory database of the test's tree,
// registered as the client-name database while the fixture lives.
class ClientNames : public ::testing::Test {
protected:
    // Called by the test itself, not by a SetUp, because each test brings its own resources. Tests
    // that need no database skip it and leave db_ null.
    void open(reslist *list, bool faulty = false)
    {
        dir_ = testutil::make_temp_dir("clientnames");
        db_ = resdbt::dir_with(dir_ + "/db", list);
        // The wrapper takes the place of db_, so lookups and the close in teardown both go through
        // it.
        if (faulty)
            db_ = resdbt::Faulty::wrap(db_);
        set_clientname_db(db_);
    }
    // The order matters: unregister, so that no lookup can reach a closed database; close; then
    // delete the directory that holds its files.
    void TearDown() override
    {
        set_clientname_db(nullptr);
        if (db_) {
            EXPECT_EQ(db_->ops->close(db_), nullptr);
        }
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // Valid only after open with faulty set; otherwise priv is not a Faulty and the cast would be
    // wrong.
    resdbt::Faulty *faulty() { return static_cast<resdbt::Faulty *>(db_->priv); }

    resdbt::Tree tree_;
    std::string dir_;
    resdb *db_ = nullptr;
};

TEST_F(ClientNames, CanonicalNameByAliasThenNameAndAliasesRegistered)
{
    // The temporary from local_host() lives until the end of the whole statement, so its c_str()
    // stays valid while the resources are built.
    open(resources(
        {{"QVR client", {{"name", "cn-srv1"}, {"aliases", "cn-a1"}, {"aliases", "cn-a2"}}},
         {"QVR client", {{"name", "cn-local"}, {"aliases", local_host().c_str()}}}}));
    const struct {
        const char *asked;
        const char *expected;
    } cases[] = {
        {"cn-a1", "cn-srv1"},       // by alias
        {"cn-srv1", "cn-srv1"},     // by name
        {"localhost", "cn-local"},  // the local host's name
        {"cn-nobody", nullptr},    {"", nullptr}, {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        Text got(clientname(c.asked));
        EXPECT_EQ(got.str(), c.expected ? c.expected : "(absent)") << (c.asked ? c.asked : "null");
    }
    // The hit registered the client with its aliases in the client-name cache.
    Text primary(get_primaryclientname("cn-a2"));
    EXPECT_EQ(primary.str(), "cn-srv1");

    // With no database registered, a lookup of an uncached name answers null.
    set_clientname_db(nullptr);
    Text none(get_client_by_name("cn-unregistered"));
    EXPECT_EQ(none.p, nullptr);
}

TEST_F(ClientNames, QueryFailureIsPrintedAndAnswersAbsent)
{
    open(resources({{"QVR client", {{"name", "cn-f1"}}}}), true);
    // Set once and not cleared by the test: the first query uses the failure up, so the second
    // lookup finds the client.
    faulty()->query_code = 35001;
    faulty()->query_text = "database unavailable";
    Text got(get_client_by_name("cn-f1"));
    EXPECT_EQ(got.p, nullptr);
    Text again(get_client_by_name("cn-f1"));
    EXPECT_EQ(again.str(), "cn-f1");
}

TEST_F(ClientNames, SimilarNames)
{
    // sn-x and sn-y share a client, while sn-z belongs to another; names count as similar when
    // they lead to the same resource, in any letter case. Equal text is similar even when no
    // client has that name.
    open(resources({{"QVR client", {{"name", "sn-one"}, {"aliases", "sn-x"}, {"aliases", "sn-y"}}},
                    {"QVR client", {{"name", "sn-two"}, {"aliases", "sn-z"}}}}));
    const struct {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"same-text-unknown", "same-text-unknown", 1},
        {"sn-x", "sn-y", 1},
        {"sn-x", "SN-ONE", 1},
        {"sn-x", "sn-z", 0},
        {"sn-x", "sn-unknown", 0},
        {"", "sn-x", 0},
        {nullptr, "sn-x", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(similarnames(c.a, c.b), c.expected)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");

    val *list = nullptr;
    vallist_add(&list, "SN-Z");
    vallist_add(&list, "other");
    EXPECT_EQ(similarname(list, "sn-z"), 1);    // ignoring case
    // sn-two is not in the list, but SN-Z is, and that is an alias of sn-two.
    EXPECT_EQ(similarname(list, "sn-two"), 1);  // through the database
    EXPECT_EQ(similarname(list, "sn-y"), 0);
    EXPECT_EQ(similarname(nullptr, "sn-y"), 0);
    vallist_free(list);
}

TEST_F(ClientNames, ClientState)
{
    open(resources(
        {{"QVR client", {{"name", "cs-1"}, {"aliases", "cs-1a"}, {"client state", "retired"}}},
         {"QVR client", {{"name", "cs-2"}}}}));
    char buf[32];
    // A client without a state gives success and leaves the buffer as it was, so a caller has to
    // preset it to tell the two outcomes apart.
    strcpy(buf, "untouched");
    EXPECT_EQ(get_client_state(db_, "cs-1a", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "retired");
    strcpy(buf, "untouched");
    EXPECT_EQ(get_client_state(db_, "cs-2", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "untouched");
    // Four bytes hold three characters and the terminator: "retired" is cut to "ret" without an
    // error.
    char small[4];
    EXPECT_EQ(get_client_state(db_, "cs-1", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "ret");
}

TEST_F(ClientNames, InactiveClientsAndNotifications)
{
    open(resources(
        {{"QVR client", {{"name", "ic-ret"}, {"aliases", "ic-ret-a"}, {"client state", "retired"}}},
         {"QVR client", {{"name", "ic-mig"}, {"client state", "migrated"}}},
         {"QVR client", {{"name", "ic-act"}}}}));
    // Before any population the notification file has no name yet.
    errinfo *err = client_state_changed_send_notification();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 198263);

    // The returned time of the population is what later notification times are measured against; 0
    // means failure.
    time_t t = populate_inactive_clients_cache();
    EXPECT_GT(t, 0);
    // Both retired and migrated count as inactive, and the aliases of such a client are covered as
    // well.
    EXPECT_EQ(is_host_an_active_client("ic-ret-a"), 0);
    EXPECT_EQ(is_host_an_active_client("ic-mig"), 0);
    EXPECT_EQ(is_host_an_active_client("ic-act"), 1);

    std::string file = std::string(find_qvrresdir()) + "/client_state_change_notification.txt";
    // The directory must exist before the notification file can be written into it.
    ASSERT_EQ(system(("mkdir -p '" + std::string(find_qvrresdir()) + "'").c_str()), 0);
    EXPECT_EQ(client_state_changed_send_notification(), nullptr);
    EXPECT_EQ(testutil::read_file(file), "Client state changed. New notification sent\n");

    // An older notification changes nothing; a newer one repopulates.
    struct utimbuf old_time {
        t - 100, t - 100
    };
    // Setting the file's modification time by hand moves it to either side of t without waiting.
    ASSERT_EQ(utime(file.c_str(), &old_time), 0);
    EXPECT_EQ(check_for_client_state_change_notif(), t);
    struct utimbuf new_time {
        t + 100, t + 100
    };
    ASSERT_EQ(utime(file.c_str(), &new_time), 0);
    // Not strictly greater, because the new population can fall in the same second as t.
    EXPECT_GE(check_for_client_state_change_notif(), t);

    // A failed query leaves the cache as it was.
    set_clientname_db(nullptr);
    EXPECT_EQ(populate_inactive_clients_cache(), 0);
    EXPECT_EQ(is_host_an_active_client("ic-ret"), 0);

    // Once no client is inactive any more, none stays so in the cache.
    resdb *active =
        resdbt::dir_with(dir_ + "/active",
                         resources({{"QVR client", {{"name", "ic-ret"}, {"aliases", "ic-ret-a"}}},
                                    {"QVR client", {{"name", "ic-mig"}}}}));
    set_clientname_db(active);
    const time_t last = populate_inactive_clients_cache();
    EXPECT_GT(last, 0);
    EXPECT_EQ(is_host_an_active_client("ic-ret-a"), 1);
    EXPECT_EQ(is_host_an_active_client("ic-mig"), 1);
    // Closed while still registered, so db_ has to be registered again before the next lookup.
    EXPECT_EQ(active->ops->close(active), nullptr);
    set_clientname_db(db_);
    // A notification of the same second as the last population is not new.
    struct utimbuf same_time {
        last, last
    };
    ASSERT_EQ(utime(file.c_str(), &same_time), 0);
    // db_ lists ic-ret as retired again, so a repopulation here would turn the next answer to 0;
    // the 1 shows that the cache was kept.
    EXPECT_EQ(check_for_client_state_change_notif(), last);
    EXPECT_EQ(is_host_an_active_client("ic-ret-a"), 1);
    struct utimbuf next_time {
        last + 1, last + 1
    };
    // One second later is enough to count as new: the cache is filled from db_ again and ic-ret-a
    // becomes inactive.
    ASSERT_EQ(utime(file.c_str(), &next_time), 0);
    EXPECT_GT(check_for_client_state_change_notif(), 0);
    EXPECT_EQ(is_host_an_active_client("ic-ret-a"), 0);

    // With its directory gone the file cannot be written, which gives the same error id as having
    // no file name.
    testutil::remove_tree(find_qvrresdir());
    err = client_state_changed_send_notification();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 198263);
}

// Fills the caches directly, without a database: open is not called here.
TEST_F(ClientNames, RegisteringAliases)
{
    val *aliases = nullptr;
    vallist_add(&aliases, "ra-b");
    vallist_add(&aliases, "ra-c");
    EXPECT_EQ(update_clients_list_cache("ra-main", aliases), nullptr);
    Text p(get_primaryclientname("ra-c"));
    EXPECT_EQ(p.str(), "ra-main");
    // Entering a name through the state list is what marks it inactive; the other call only ties
    // aliases to a primary name.
    EXPECT_EQ(update_clients_state_list_cache("ra-gone", aliases), nullptr);
    EXPECT_EQ(is_host_an_active_client("ra-gone"), 0);
    EXPECT_EQ(update_clients_list_cache("ra-alone", nullptr), nullptr);
    // The list stays with the caller after both calls that took it.
    vallist_free(aliases);
}

TEST_F(ClientNames, ClientIds)
{
    clienttest::Mdb mdb;
    const qjui_t known = clienttest::client_id(4242);
    mdb.add_client("id-host", known);
    const std::string known_text = clienttest::id_text(known);
    ASSERT_EQ(known_text.size(), 53u);

    // A well-formed id of another type, to show that the type is checked and not just the form of
    // the text.
    qjui_t saveset_id;
    qjui_create(&saveset_id, QJUI_TYPE_SAVESET, 1);
    const struct {
        std::string text;
        int expected;
    } ids[] = {
        {known_text, 1},
        {clienttest::id_text(saveset_id), 0},
        {known_text.substr(1), 0},
        {known_text + "0", 0},
        {"", 0},
    };
    for (const auto &c : ids)
        EXPECT_EQ(valid_clientid_qjui_str(c.text.c_str(), nullptr), c.expected) << c.text;
    EXPECT_EQ(valid_clientid_qjui_str(nullptr, nullptr), 0);

    // Starts as a different id, so the comparison below can succeed only if the call overwrote it.
    qjui_t got = clienttest::client_id(1);
    EXPECT_EQ(get_client_id("id-host", &got), 1);
    EXPECT_EQ(qjui_cmp(&got, &known), 0);
    EXPECT_EQ(get_client_id("id-nobody", &got), 0);
    // A miss clears the output, so an id from an earlier call does not linger.
    EXPECT_TRUE(qjui_is_zeroid(&got));
    // The text of an id is accepted in place of a host name.
    EXPECT_EQ(get_client_id(known_text.c_str(), &got), 1);
    EXPECT_EQ(qjui_cmp(&got, &known), 0);

    char buf[QJUI_STRING_SIZE];
    ASSERT_NE(get_client_id_str("id-host", buf), nullptr);
    EXPECT_EQ(std::string(buf), known_text);
    ASSERT_NE(get_client_id_str(known_text.c_str(), buf), nullptr);
    EXPECT_EQ(std::string(buf), known_text);
    EXPECT_EQ(get_client_id_str("id-nobody", buf), nullptr);

    // A non-null value that must not be dereferenced or released; the call has to replace it.
    char *name = reinterpret_cast<char *>(1);
    EXPECT_EQ(get_client_name_from_id(&known, &name), nullptr);
    Text owned(name);
    EXPECT_EQ(owned.str(), "id-host");

    const qjui_t unknown = clienttest::client_id(7);
    // Reusing name is fine, since owned keeps its own pointer to the first string.
    errinfo *err = get_client_name_from_id(&unknown, &name);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 86785);
    EXPECT_NE(std::string(err->text).find(clienttest::id_text(unknown)), std::string::npos);
    // On failure the output is set to null, so the earlier pointer cannot be released twice
    // through it.
    EXPECT_EQ(name, nullptr);
    EXPECT_NE(get_client_name_from_id(nullptr, &name), nullptr);
}

TEST(ClusterQuery, SwitchReadOncePerProcess)
{
    qvr_p *p = get_qvr_p_varp();
    const struct {
        const char *value;
        int allowed;
    } cases[] = {{"TRUE", 0}, {"true", 1}, {nullptr, 1}, {"", 1}};
    for (const auto &c : cases) {
        if (c.value)
            setenv("NO_CLU_QUERY", c.value, 1);
        else
            unsetenv("NO_CLU_QUERY");
        // Clearing the flag makes the next call read the environment again. Just the exact text
        // "TRUE" forbids the query; "true" and an empty value do not.
        p->clu_decided = 0;
        EXPECT_EQ(clu_query_allowed(), c.allowed) << (c.value ? c.value : "unset");
        // Sets the opposite of the decision just made, so a second reading of the environment
        // would change the answer.
        setenv("NO_CLU_QUERY", c.allowed ? "TRUE" : "no", 1);
        EXPECT_EQ(clu_query_allowed(), c.allowed) << "decided once";
    }
    unsetenv("NO_CLU_QUERY");
    // Leaves the decision open, so later callers in this process do not inherit the last case.
    p->clu_decided = 0;

    const char *host = qvr_getserverhost();
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(std::string(host).empty());
    // The same pointer, not merely equal text: the host name is kept between calls and must not be
    // freed by the caller.
    EXPECT_EQ(qvr_getserverhost(), host);
}

}  // namespace
