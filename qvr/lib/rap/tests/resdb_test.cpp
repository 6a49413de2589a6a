// Queries on any handle (plain, pattern, text forms, types), the store-or-
// create rule and the sequence rule, run against the memory and the
// directory databases alike, plus a scripted back end for the call order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qvr/lib/rap/tests/resdb_testutil.h"

using namespace rdbt;

namespace {

const auto *Env = ::testing::AddGlobalTestEnvironment(new SysrootEnv);

const char *CLIENT = "QVR client";
const char *GROUP = "QVR group";
const char *DEVICE = "QVR device";

// The same resources in either kind of database.
class QueryTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            ASSERT_EQ(code_of(open_dir(dir_.path, {CLIENT, GROUP, DEVICE}, &db_)), 0);
        else
            ASSERT_EQ(code_of(open_mem({CLIENT, GROUP, DEVICE}, &db_)), 0);
        add(db_, CLIENT, "alpha.example.com", {{"group", {"daily"}}});
        add(db_, CLIENT, "beta.example.com", {{"group", {"daily", "weekly"}}});
        add(db_, CLIENT, "gamma", {{"group", {}}});
        add(db_, CLIENT, "Delta.Example.COM", {{"group", {"weekly"}}});
        add(db_, CLIENT, "alphaXexampleYcom");
        add(db_, GROUP, "daily");
        add(db_, GROUP, "weekly");
        add(db_, DEVICE, "/dev/nst0");
    }
    void TearDown() override
    {
        close_db(db_);
        unsetenv("QVR_REGEXP_OLD");
        resdb_querypat_reset_rule();
    }

    std::vector<std::string> query(const Attrs &q, int max = 1000, bool pattern = false,
                                   const Attrs &selection = {}, reslist **keep = nullptr)
    {
        attr *ql = build(q);
        attr *sl = build(selection);
        reslist *out = nullptr;
        errinfo *err = pattern ? resdb_querypat(db_, ql, sl, max, &out)
                               : resdb_query(db_, ql, sl, max, &out);
        EXPECT_EQ(code_of(err), 0);
        attrlist_free(ql);
        attrlist_free(sl);
        auto names = names_of(out);
        if (keep)
            *keep = out;
        else
            reslist_free(out);
        return names;
    }

    TempDir dir_;
    resdb *db_ = nullptr;
};

using V = std::vector<std::string>;

TEST_P(QueryTest, ExactQueriesMatchCaseBlindAndPresenceOnly)
{
    struct Case {
        const char *what;
        Attrs q;
        V want;
    } cases[] = {
        {"one type",
         {{"type", {CLIENT}}},
         {"Delta.Example.COM", "alpha.example.com", "alphaXexampleYcom", "beta.example.com",
          "gamma"}},
        {"a value among several",
         {{"type", {CLIENT}}, {"group", {"weekly"}}},
         {"Delta.Example.COM", "beta.example.com"}},
        {"case-blind value",
         {{"type", {CLIENT}}, {"name", {"ALPHA.EXAMPLE.COM"}}},
         {"alpha.example.com"}},
        {"attribute without values asks for presence",
         {{"type", {CLIENT}}, {"group", {}}},
         {"Delta.Example.COM", "alpha.example.com", "beta.example.com", "gamma"}},
        {"no type: every resource is a candidate", {{"name", {"daily"}}}, {"daily"}},
        {"two type values", {{"type", {GROUP, DEVICE}}}, {"/dev/nst0", "daily", "weekly"}},
        {"a dot is not a pattern here",
         {{"type", {CLIENT}}, {"name", {"alpha.example.com"}}},
         {"alpha.example.com"}},
        {"unknown type", {{"type", {"QVR pool"}}}, {}},
    };
    for (auto &c : cases)
        EXPECT_EQ(query(c.q), c.want) << c.what;
}

TEST_P(QueryTest, MaximumLimitsAndSelectionShapesResults)
{
    EXPECT_EQ(query({{"type", {CLIENT}}}, 2).size(), 2u);
    EXPECT_EQ(query({{"type", {CLIENT}}}, 0).size(), 0u);
    EXPECT_EQ(query({{"name", {"daily", "weekly", "gamma"}}}, 2).size(), 2u);

    // Every selected attribute, in selection order, and nothing else.
    reslist *out = nullptr;
    query({{"type", {GROUP}}, {"name", {"daily"}}}, 10, false, {{"name", {}}, {"comment", {}}},
          &out);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(attr_count(out->res.attrs), 2u);
    EXPECT_STREQ(out->res.attrs->name, "comment");
    EXPECT_EQ(out->res.attrs->values, nullptr);
    EXPECT_STREQ(attrlist_getvalue(out->res.attrs, "name"), "daily");
    EXPECT_EQ(attrlist_find(out->res.attrs, "type"), nullptr);
    reslist_free(out);
}

TEST_P(QueryTest, PatternQueries)
{
    struct Case {
        const char *what;
        Attrs q;
        V want;
    } cases[] = {
        {"star alone matches presence with values",
         {{"type", {CLIENT}}, {"group", {"*"}}},
         {"Delta.Example.COM", "alpha.example.com", "beta.example.com"}},
        {"anchored, in capitals",
         {{"type", {CLIENT}}, {"name", {"^ALPHA"}}},
         {"alpha.example.com", "alphaXexampleYcom"}},
        {"a dot matches any character",
         {{"type", {CLIENT}}, {"name", {"alpha.example.com"}}},
         {"alpha.example.com", "alphaXexampleYcom"}},
        {"escaped dot and end anchor",
         {{"type", {CLIENT}}, {"name", {"example\\.com$"}}},
         {"Delta.Example.COM", "alpha.example.com", "beta.example.com"}},
        {"bracket class", {{"type", {CLIENT}}, {"name", {"^[bg]"}}}, {"beta.example.com", "gamma"}},
        {"any of several patterns",
         {{"type", {CLIENT}}, {"name", {"^gam", "^del"}}},
         {"Delta.Example.COM", "gamma"}},
        {"pattern that does not compile", {{"type", {CLIENT}}, {"name", {"[abc"}}}, {}},
        {"no pattern: exact as resdb_query", {{"type", {CLIENT}}, {"name", {"ALPHA"}}}, {}},
        {"every pattern attribute must match",
         {{"type", {CLIENT}}, {"name", {"^a"}}, {"group", {"dai.y"}}},
         {"alpha.example.com"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(query(c.q, 1000, true), c.want) << c.what;

    // A selection cuts the kept candidates down to the named attributes.
    reslist *out = nullptr;
    query({{"type", {CLIENT}}, {"name", {"^beta"}}}, 1000, true, {{"name", {}}}, &out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(attr_count(out->res.attrs), 1u);
    reslist_free(out);
}

TEST_P(QueryTest, PatternOnTypeAloneConsidersOneResourcePerType)
{
    // The type pattern leaves a query for "type" without values, which the
    // directory database answers with the first resource of each type.
    EXPECT_EQ(query({{"type", {"^QVR"}}}, 1000, true).size(), 3u);
}

TEST_P(QueryTest, OldRuleLetsAttributeWithoutValuesMatch)
{
    setenv("QVR_REGEXP_OLD", "Y", 1);
    resdb_querypat_reset_rule();
    EXPECT_EQ(query({{"type", {CLIENT}}, {"group", {"*"}}}, 1000, true),
              (V{"Delta.Example.COM", "alpha.example.com", "beta.example.com", "gamma"}));
    // Read once per process: changing the variable later changes nothing.
    setenv("QVR_REGEXP_OLD", "no", 1);
    EXPECT_EQ(query({{"type", {CLIENT}}, {"group", {"*"}}}, 1000, true).size(), 4u);
}

TEST_P(QueryTest, QueryText)
{
    struct Case {
        const char *text;
        V want;
    } cases[] = {
        {"type:QVR group", {"daily", "weekly"}},
        {"   type:QVR group \t ", {"daily", "weekly"}},
        {"\"type:QVR group\";name:daily", {"daily", "weekly"}},
        {"type:QVR client;group:",
         {"Delta.Example.COM", "alpha.example.com", "beta.example.com", "gamma"}},
        // The value keeps its leading blank; a blank after ';' joins the name.
        {"type:QVR client;name: gamma", {}},
        {"type:QVR client; name:gamma", {}},
        {"type:QVR client;name:gamma", {"gamma"}},
        {"type:QVR client;name:gamma;name:beta.example.com", {"beta.example.com"}},
    };
    for (auto &c : cases) {
        reslist *out = nullptr;
        EXPECT_EQ(code_of(resdb_query_string(db_, c.text, nullptr, 100, &out)), 0);
        EXPECT_EQ(names_of(out), c.want) << c.text;
        reslist_free(out);
    }

    reslist *out = nullptr;
    std::string log = testutil::capture_stderr(dir_.path + ".stderr", [&] {
        EXPECT_EQ(code_of(resdb_query_string(db_, "type:QVR group;", "name:", 100, &out)), 0);
    });
    std::remove((dir_.path + ".stderr").c_str());
    EXPECT_NE(log.find("ignoring bad section \"UNKNOWN\""), std::string::npos) << log;
    ASSERT_EQ(names_of(out), (V{"daily", "weekly"}));
    EXPECT_EQ(attr_count(out->res.attrs), 1u);
    reslist_free(out);
}

TEST_P(QueryTest, TypesAreSortedWithoutDuplicates)
{
    val *types = resdb_types(db_);
    char *csv = vallist_to_csv(types, 1000);
    EXPECT_STREQ(csv, "QVR client, QVR device, QVR group");
    free(csv);
    vallist_free(types);
}

TEST_P(QueryTest, UpdateFollowsTheSequenceRule)
{
    reslist *out = nullptr;
    query({{"name", {"daily"}}}, 10, false, {}, &out);
    ASSERT_NE(out, nullptr);
    const uint64_t stored = out->res.id.seq;
    ASSERT_NE(stored, 0u);

    // The stored number: accepted and advanced.
    attrlist_set(&out->res.attrs, "comment", "first");
    EXPECT_EQ(code_of(db_->ops->update(db_, &out->res)), 0);
    EXPECT_EQ(out->res.id.seq, stored + 1);

    // A stale number: RAP error 18, nothing changes.
    resource stale{};
    stale.id = out->res.id;
    stale.id.seq = stored;
    stale.attrs = attrlist_dup(out->res.attrs);
    attrlist_set(&stale.attrs, "comment", "lost");
    errinfo *err = db_->ops->update(db_, &stale);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(rap_errnum_is(err, 18));
    EXPECT_EQ(err->structext.id, 82369);
    err_free(err);
    attrlist_free(stale.attrs);

    resource back{};
    back.id = out->res.id;
    ASSERT_EQ(code_of(db_->ops->retrieve(db_, &back)), 0);
    EXPECT_STREQ(attrlist_getvalue(back.attrs, "comment"), "first");
    EXPECT_EQ(back.id.seq, stored + 1);
    attrlist_free(back.attrs);

    // resdb_set of an existing resource updates it; of a removed one creates it.
    attrlist_set(&out->res.attrs, "comment", "set");
    EXPECT_EQ(code_of(resdb_set(db_, &out->res)), 0);
    EXPECT_EQ(out->res.id.seq, stored + 2);
    EXPECT_EQ(code_of(db_->ops->reserved(db_)) % 1000, 1);
    EXPECT_EQ(db_->ops->kind(db_), RESDB_KIND_DIR);
    EXPECT_TRUE(resdb_is_dirdb(db_));
    reslist_free(out);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueryTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Directory" : "Memory"; });

TEST(SequenceRule, StoredAheadFailsEqualAdvancesCallerAheadKept)
{
    struct Case {
        uint64_t stored, caller;
        bool ok;
        uint64_t after;
    } cases[] = {
        {5, 5, true, 6},
        {5, 6, true, 6},
        {5, 9, true, 9},
        {5, 4, false, 4},
        {0xFFFFFFFFu, 0xFFFFFFFFu, true, 1},   // 0 is never a sequence number
        {1, 0xFFFFFFFFu, false, 0xFFFFFFFFu},  // 1 follows all-ones: stored is ahead
        {0xFFFFFFFFu, 1, true, 1},
        {0x100000005ull, 5, true, 6},  // only the low 32 bits count
    };
    for (auto &c : cases) {
        uint64_t caller = c.caller;
        errinfo *err = resdb_seqrule(c.stored, &caller, 31018);
        EXPECT_EQ(err == nullptr, c.ok) << c.stored << " " << c.caller;
        if (err) {
            EXPECT_TRUE(rap_errnum_is(err, 18));
            EXPECT_NE(std::string(err->text).find("should be"), std::string::npos);
        }
        err_free(err);
        EXPECT_EQ(caller, c.after) << c.stored << " " << c.caller;
    }
}

// A scripted back end: counts calls and fails them on request.
struct Script {
    int updates = 0, creates = 0, getids = 0, lists = 0;
    int update_code = 0, getids_code = 0, list_code = 0;
};
Script *Current = nullptr;

errinfo *fail_with(int code)
{
    return code ? msg_create(1, code, "scripted failure") : nullptr;
}

errinfo *s_update(resdb *, resource *)
{
    ++Current->updates;
    return fail_with(Current->update_code);
}
errinfo *s_create(resdb *, resource *)
{
    ++Current->creates;
    return nullptr;
}
errinfo *s_getids(resdb *, attr *, int, residlist **out)
{
    ++Current->getids;
    resid id{};
    id.identity[0] = 1;
    *out = resid_new(&id);
    return fail_with(Current->getids_code);
}
errinfo *s_list(resdb *, residlist *, attr *, reslist **out)
{
    ++Current->lists;
    *out = reslist_new(nullptr, attr_new("name", "partial"));
    return fail_with(Current->list_code);
}
const resdb_ops Scripted = {s_create, nullptr,  s_update, nullptr, nullptr,
                            s_list,   s_getids, nullptr,  nullptr, nullptr,
                            nullptr,  nullptr,  nullptr,  nullptr, nullptr};

TEST(ResdbSet, UpdatesOrCreatesByTheUpdateResult)
{
    struct Case {
        uint64_t seq;
        int update_code;
        int updates, creates, result;
    } cases[] = {
        {0, 0, 0, 1, 0},                               // never an update without a sequence number
        {3, 0, 1, 0, 0},         {3, 35012, 1, 1, 0},  // does not exist: create
        {3, 32012, 1, 1, 0},                           // any severity
        {3, 35018, 1, 0, 35018},                       // mismatch is returned
        {3, 15012, 1, 0, 15012},  // number 12 of another type is not "does not exist"
    };
    for (auto &c : cases) {
        Script s;
        s.update_code = c.update_code;
        Current = &s;
        resdb db{&Scripted, nullptr};
        resource res{};
        res.id.seq = c.seq;
        EXPECT_EQ(code_of(resdb_set(&db, &res)), c.result) << c.update_code;
        EXPECT_EQ(s.updates, c.updates) << c.update_code;
        EXPECT_EQ(s.creates, c.creates) << c.update_code;
    }
    Current = nullptr;
}

TEST(ResdbQuery, FailuresLeaveTheResultEmpty)
{
    struct Case {
        int getids_code, list_code;
        int lists;
    } cases[] = {{35017, 0, 0}, {0, 35017, 1}};
    for (auto &c : cases) {
        Script s;
        s.getids_code = c.getids_code;
        s.list_code = c.list_code;
        Current = &s;
        resdb db{&Scripted, nullptr};
        reslist *out = reinterpret_cast<reslist *>(&s);  // must be overwritten
        EXPECT_EQ(code_of(resdb_query(&db, nullptr, nullptr, 5, &out)), 35017);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(s.lists, c.lists);
        out = reinterpret_cast<reslist *>(&s);
        EXPECT_EQ(code_of(resdb_querypat(&db, nullptr, nullptr, 5, &out)), 35017);
        EXPECT_EQ(out, nullptr);
    }
    Current = nullptr;

    reslist *out = nullptr;
    EXPECT_EQ(msgnum_of(resdb_query(nullptr, nullptr, nullptr, 1, &out)), 85180);
    resdb db{&Scripted, nullptr};
    EXPECT_EQ(msgnum_of(resdb_query(&db, nullptr, nullptr, 1, nullptr)), 85179);
    EXPECT_EQ(code_of(resdb_querypat(nullptr, nullptr, nullptr, 1, &out)) % 1000, 17);
    EXPECT_EQ(resdb_types(nullptr), nullptr);
    EXPECT_FALSE(resdb_is_dirdb(&db));
    EXPECT_FALSE(resdb_is_dirdb(nullptr));
}

}  // namespace
