// Query and retrieve chains over the type descriptions and a database, and
// the reduction of updates to their changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/rap/tests/rap_registry_testutil.h"

using namespace rapt;
using Strings = std::vector<std::string>;

namespace {

const char *W = "QVR widget";
const char *G = "QVR gadget";

std::vector<resid> query_ids(attr *query, int count, errinfo **err = nullptr)
{
    residlist *ids = nullptr;
    time_t mtime = 0;
    errinfo *e = queryhand_call(query, &ids, &mtime, count);
    attrlist_free(query);
    std::vector<resid> out;
    for (residlist *r = ids; r; r = r->next)
        out.push_back(r->id);
    residlist_free(ids);
    if (err)
        *err = e;
    else
        EXPECT_EQ(rdbt::msgnum_of(e), 0);
    return out;
}

bool same(const resid &a, const resid &b)
{
    return resnum_cmp(&a, &b) == 0;
}

class Chains : public Registry {
protected:
    void SetUp() override
    {
        Registry::SetUp();
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({W, "QVR pool"}, &db_)), 0);
        w_ = type_init(W, 0, nullptr, db_, nullptr, nullptr, nullptr, nullptr);
        g_ = type_init(G, 0, nullptr, db_, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        Registry::TearDown();
        rdbt::close_db(db_);
    }
    resdb *db_ = nullptr;
    rap_type *w_ = nullptr;
    rap_type *g_ = nullptr;
};

}  // namespace

TEST_F(Chains, TypeQueriesAnswerDescriptionsAndMoveTheCursor)
{
    queryhand_set(nullptr, queryhand_types, nullptr);  // installs the built-in one too
    auto all = [] { return attrlist_build("type", "type", nullptr, nullptr); };
    std::vector<resid> both = query_ids(all(), 10);
    // The built-in handler and the added one answer alike.
    ASSERT_EQ(both.size(), 4u);
    EXPECT_TRUE(same(both[0], w_->description.id));
    EXPECT_TRUE(same(both[1], g_->description.id));
    EXPECT_EQ(get_rap_p_varp()->type_cursor, g_);

    std::vector<resid> one = query_ids(all(), 1);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_TRUE(same(one[0], g_->description.id));  // from the cursor
    EXPECT_TRUE(same(one[1], g_->description.id));

    std::vector<resid> named =
        query_ids(attrlist_build("type", "type", nullptr, "type name", W, nullptr, nullptr), 5);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_TRUE(same(named[0], w_->description.id));
    EXPECT_EQ(query_ids(attrlist_build("type", W, nullptr, nullptr), 5).size(), 0u);
}

TEST_F(Chains, DatabaseIdsComeBeforeTypesAndRetrievalFallsThrough)
{
    defhand_init(db_);
    const resid r1 = rdbt::add(db_, W, "w1");
    const resid r2 = rdbt::add(db_, W, "w2");
    std::vector<resid> ids = query_ids(attrlist_build("type", W, nullptr, nullptr), 10);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE((same(ids[0], r1) && same(ids[1], r2)) || (same(ids[0], r2) && same(ids[1], r1)));

    resource res{};
    res.id = r2;
    ASSERT_EQ(rdbt::msgnum_of(retrvhand_call(&res, nullptr, 0)), 0);
    EXPECT_EQ(values_of(res.attrs, "name"), Strings{"w2"});

    res.id = g_->description.id;
    ASSERT_EQ(rdbt::msgnum_of(retrvhand_call(&res, nullptr, 0)), 0);
    EXPECT_EQ(values_of(res.attrs, "type name"), Strings{G});
    EXPECT_EQ(get_rap_p_varp()->type_cursor, g_);

    resid unknown{};
    unknown.identity[0] = 0xEE;
    res.id = unknown;
    errinfo *e = retrvhand_call(&res, nullptr, 0);
    EXPECT_TRUE(rap_errnum_is(e, 12));
    err_free(e);
    EXPECT_EQ(res.attrs, nullptr);
    EXPECT_EQ(rdbt::msgnum_of(retrvhand_call(nullptr, nullptr, 0)), 84908);
}

// Only "Resource does not exist" of the RAP type lets the next handler try;
// any other error, a RAP one or one of number 12 of another type, is the
// answer.
TEST_F(Chains, RetrievalStopsAtAnErrorOtherThanNotExisting)
{
    defhand_init(db_);
    const resid r1 = rdbt::add(db_, W, "w1");
    static struct {
        int type, code;
    } answer;
    retrvhand_add(
        nullptr, [](void *, resource *, resdb *) { return err_set(answer.type, answer.code); },
        nullptr, 0);
    const struct {
        int type, code;
        bool falls_through;
    } cases[] = {
        {ERR_TYPE_RAP, 12, true},
        {ERR_TYPE_RAP, 17, false},
        {ERR_TYPE_SYSTEM, 12, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.code));
        answer = {c.type, c.code};
        resource res{};
        res.id = r1;
        errinfo *e = retrvhand_call(&res, nullptr, 0);
        if (c.falls_through) {
            EXPECT_EQ(rdbt::msgnum_of(e), 0);
            EXPECT_EQ(values_of(res.attrs, "name"), Strings{"w1"});
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code / 10000, c.type);
            EXPECT_EQ(e->code % 1000, c.code);
            EXPECT_EQ(res.attrs, nullptr) << "no later handler answered";
        }
        err_free(e);
        attrlist_free(res.attrs);
    }
}

TEST_F(Chains, QueryErrorsDiscardEveryId)
{
    defhand_init(db_);
    rdbt::add(db_, W, "w1");
    queryhand_add(
        nullptr,
        [](void *, attr *, residlist **, time_t *, int, resdb *) {
            return err_set(ERR_TYPE_RAP, 17);
        },
        nullptr, 1);
    errinfo *e = nullptr;
    EXPECT_TRUE(query_ids(attrlist_build("type", W, nullptr, nullptr), 10, &e).empty());
    EXPECT_TRUE(rap_errnum_is(e, 17));
    err_free(e);
    time_t mtime = 0;
    EXPECT_EQ(rdbt::msgnum_of(queryhand_call(nullptr, nullptr, &mtime, 1)), 84907);
    residlist *ids = nullptr;
    EXPECT_EQ(rdbt::msgnum_of(hand_query(nullptr, nullptr, &ids, nullptr, 1, db_)), 84915);
    e = hand_query(nullptr, nullptr, &ids, &mtime, 1, nullptr);  // no database to ask
    EXPECT_TRUE(rap_errnum_is(e, 17));
    err_free(e);
}

TEST_F(Chains, RetrievalCompletesDynamicAttributesAndRunsTheTypesHook)
{
    static const char *names[] = {"calls"};
    static uint64_t counters[] = {7};
    static rap_statistics block{0, 1, names, counters};
    attrhand_set(w_, "statistics", 0, nullptr, nullptr, hand_statistics, &block);
    attrhand_set(w_, "plain", ATTR_DYNAMIC, nullptr, nullptr, hand_string, nullptr);
    defhand_init(db_);
    const resid id = rdbt::add(db_, W, "w1", {{"statistics", {"stale"}}, {"plain", {"p"}}});

    attr *selection = attrlist_build("statistics", nullptr, "name", nullptr, nullptr);
    resource res{};
    res.id = id;
    ASSERT_EQ(rdbt::msgnum_of(retrvhand_call(&res, selection, 0)), 0);
    EXPECT_EQ(values_of(res.attrs, "statistics").at(1), "calls = 7");
    EXPECT_EQ(values_of(res.attrs, "plain"), Strings{"p"});

    static int hook_flag;
    static rap_type *hook_type;
    hook_flag = 0;
    get_rap_p_varp()->hooks.retrieve_types = reinterpret_cast<rap_hook_fn>(
        +[](rap_type *t, resource *, int flag) {
            hook_type = t;
            hook_flag = flag;
        });
    ASSERT_EQ(rdbt::msgnum_of(retrvhand_call(&res, selection, 3)), 0);  // the database answered
    EXPECT_EQ(hook_flag, 0);
    res.id = w_->description.id;
    ASSERT_EQ(rdbt::msgnum_of(retrvhand_call(&res, selection, 3)), 0);
    EXPECT_EQ(hook_flag, 3);
    EXPECT_EQ(hook_type, w_);
    attrlist_free(res.attrs);
    attrlist_free(selection);
}

TEST_F(Chains, ReferencedChoicesRefreshOnRetrievalAfterRefresh)
{
    static resdb *Db;
    Db = db_;
    rap_attr_fn with_ref = [](void *, resource *, attr *, int op, resdb *, resinfo *info) {
        if (op == HANDOP_TYPEATTR) {
            info->type = "choice";
            info->ref = static_cast<resinfo_ref *>(std::calloc(1, sizeof(resinfo_ref)));
            info->ref->db = Db;
            info->ref->query = attrlist_build("type", "QVR pool", nullptr, nullptr);
            info->ref->attr_name = strdup("name");
        }
        return static_cast<errinfo *>(nullptr);
    };
    defhand_init(db_);
    rdbt::add(db_, "QVR pool", "p1");
    attrhand_set(w_, "pool", 0, nullptr, nullptr, with_ref, nullptr);
    auto published = [this] {
        resource res{};
        res.id = w_->description.id;
        EXPECT_EQ(rdbt::msgnum_of(retrvhand_call(&res, nullptr, 0)), 0);
        std::string text = values_of(res.attrs, "pool").at(0);
        attrlist_free(res.attrs);
        return text;
    };
    EXPECT_EQ(published(), "choice 'p1'");
    rdbt::add(db_, "QVR pool", "p0");
    EXPECT_EQ(published(), "choice 'p1'");  // current since the last retrieval
    refresh_choices();
    EXPECT_EQ(published(), "choice 'p0' 'p1'");
}

TEST_F(Chains, ChangedAttributesAndCleaning)
{
    attrhand_set(w_, "plain", 0, nullptr, nullptr, hand_string, nullptr);
    attrhand_set(w_, "dyn", ATTR_DYNAMIC, nullptr, nullptr, hand_string, nullptr);
    attrhand_set(w_, "rodyn", ATTR_DYNAMIC | ATTR_RO, nullptr, nullptr, hand_string, nullptr);
    attrhand_set(w_, "fresh", 0, nullptr, nullptr, hand_string, nullptr);
    attr *stored = rdbt::build({{"plain", {"a"}}, {"dyn", {"d"}}, {"rodyn", {"r"}}});
    struct Case {
        const char *what;
        rdbt::Attrs changed;
        Strings kept;
    } cases[] = {
        {"unchanged", {{"plain", {"a"}}}, {}},
        {"case matters", {{"plain", {"A"}}}, {"plain"}},
        {"value added", {{"plain", {"a", "b"}}}, {"plain"}},
        {"dynamic always", {{"dyn", {"d"}}}, {"dyn"}},
        {"ro dynamic empty", {{"rodyn", {}}}, {}},
        {"ro dynamic with value", {{"rodyn", {"r"}}}, {"rodyn"}},
        {"new attribute", {{"fresh", {}}}, {"fresh"}},
        {"undescribed", {{"other", {"x"}}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        attr *changed = rdbt::build(c.changed);
        attr *out = attrlist_changed(W, changed, stored);
        Strings names;
        for (const attr *a = out; a; a = a->next)
            names.emplace_back(a->name);
        EXPECT_EQ(names, c.kept);
        attrlist_free(out);
        attrlist_free(changed);
    }
    EXPECT_EQ(attrlist_changed("QVR none", stored, stored), nullptr);

    attr *list = rdbt::build({{"type", {W}}, {"plain", {"a"}}, {"stray", {"s"}}});
    attrlist_clean(W, &list);
    Strings left;
    for (const attr *a = list; a; a = a->next)
        left.emplace_back(a->name);
    EXPECT_EQ(left, (Strings{"plain", "type"}));
    attrlist_clean("QVR none", &list);
    EXPECT_EQ(list, nullptr);
    attrlist_free(stored);
}
