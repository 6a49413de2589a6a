// Type information for clients: a published description read back into
// attribute descriptions, the per-thread cache, generic descriptions and
// printing through descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_typeinfo.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"

namespace {

using rdbt::Attrs;

// Checks how clients obtain attribute descriptions: parsed from a stored type description, taken
// from a cache, or made up generically when there is none, and then how resources are printed
// through them. The fixture stores one description in a memory database and reads it through a
// second handle that counts id queries, which makes cache hits visible. The later tests need no
// database and build their lists by hand. Lists returned to a test belong to it and are freed
// there.
std::string flagtext(uint32_t flags)
{
    resinfo r{};
    r.flags = flags;
    char buf[RAP_FLAGTEXT_SIZE];
    info_setflags(buf, &r, 0);
    return buf;
}

// Counts the id queries a memory database answers.
int Queries = 0;
// A copy of the database's operation table with getids replaced. The original function is kept
// aside so that the counting one can pass the query on.
resdb_ops Spy_ops;
errinfo *(*Inner_getids)(resdb *, attr *, int, residlist **);
errinfo *counting_getids(resdb *db, attr *q, int max, residlist **out)
{
    ++Queries;
    return Inner_getids(db, q, max, out);
}

// The spy handle borrows the private data of mem_, so both see the same resources. Only mem_ is
// ever closed.
class TypeInfo : public rapt::Registry {
protected:
    void SetUp() override
    {
        rapt::Registry::SetUp();
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({"type", "Gadget"}, &mem_)), 0);
        Spy_ops = *mem_->ops;
        Inner_getids = mem_->ops->getids;
        Spy_ops.getids = counting_getids;
        spy_.ops = &Spy_ops;
        spy_.priv = mem_->priv;
        const std::string plain = flagtext(0);
        // The description has traps on purpose: "level" is listed twice, "dropped" is stored but
        // not listed, "count" has no range, and "mode" has no help and holds an escaped quote and
        // an empty choice.
        rdbt::add(mem_, "type", "Gadget",
                  {{"type name", {"Gadget"}},
                   {"type help", {"Gadgets."}},
                   {"type attributes", {"name", "level", "count", "mode", "level"}},
                   {"level", {"number 1 100", plain, "the level", "5"}},
                   {"count", {"number", plain, "a count"}},
                   {"mode", {"choice 'a' 'b\\'c' ''", plain}},
                   {"dropped", {"string", plain, "not in the order"}}});
        // Reset after the description is added, so that only queries made by the test itself
        // count.
        Queries = 0;
        // Without these an entry cached by an earlier test could answer the first request, and the
        // expected query would not be seen.
        Type_info_cache_last_reset = 0;
        Type_info_cache_timeout = 57;
    }
    void TearDown() override
    {
        // The cache test sets the timeout to 0, which would otherwise carry over into later tests
        // of this process.
        Type_info_cache_timeout = 57;
        rdbt::close_db(mem_);
        rapt::Registry::TearDown();
    }
    resinfo *get()
    {
        // The query attributes are needed only for the call. The caller frees the returned list,
        // even when it was answered from the cache.
        attr *a = rdbt::build(Attrs{{"type", {"Gadget"}}});
        resinfo *r = info_get(&spy_, a);
        attrlist_free(a);
        return r;
    }
    resdb *mem_ = nullptr;
    resdb spy_{};
};

std::vector<std::string> names(const resinfo *r)
{
    std::vector<std::string> out;
    for (; r; r = r->next)
        out.emplace_back(r->name ? r->name : "<none>");
    return out;
}

TEST_F(TypeInfo, DescriptionParsedInPublishedOrder)
{
    resinfo *r = get();
    ASSERT_NE(r, nullptr);
    // Only attributes listed and stored are kept, each once, after "type".
    EXPECT_EQ(names(r), (std::vector<std::string>{"type", "name", "level", "count", "mode"}));
    EXPECT_EQ(r->flags, 0x4029u);
    // The "type" entry carries facts about the type as a whole: its name as the default and the
    // type's help as its help.
    EXPECT_EQ(rapt::texts(r->defaults), (std::vector<std::string>{"Gadget"}));
    EXPECT_STREQ(r->help, "Gadgets.");

    const resinfo *level = resinfo_find(r, "level");
    ASSERT_NE(level, nullptr);
    // "number 1 100" splits into the type and its two limits, and the values after the help are
    // the defaults. A bare "number", as for "count", leaves both limits 0.
    EXPECT_STREQ(level->type, "number");
    EXPECT_EQ(level->min, 1);
    EXPECT_EQ(level->max, 100);
    EXPECT_EQ(rapt::texts(level->defaults), (std::vector<std::string>{"5"}));
    const resinfo *count = resinfo_find(r, "count");
    EXPECT_EQ(count->min, 0);
    EXPECT_EQ(count->max, 0);
    const resinfo *mode = resinfo_find(r, "mode");
    EXPECT_STREQ(mode->type, "choice");
    // The escape is undone, so b\'c becomes b'c, and the empty quotes count as a real third
    // choice.
    EXPECT_EQ(rapt::texts(mode->choices), (std::vector<std::string>{"a", "b'c", ""}));
    EXPECT_STREQ(mode->help, "No help information is available for this attribute.");
    // The flag text written for a null class holds an empty "class=", and that is read as
    // "Not_Defined".
    EXPECT_STREQ(mode->class_name, "Not_Defined");
    // Parsed texts belong to the entry, and the flag is what tells resinfo_free to release them.
    for (const resinfo *i = r; i; i = i->next)
        EXPECT_TRUE(i->flags & ATTR_OWNSTEXT) << i->name;
    resinfo_free(r);
}

TEST_F(TypeInfo, CacheQueriesOncePerTypeUntilRefreshed)
{
    // The count runs 1 for the first two requests, 2 after the refresh, and 4 once a timeout of 0
    // makes both of the last two ask again.
    resinfo_free(get());
    resinfo_free(get());
    EXPECT_EQ(Queries, 1);
    refresh_type_info_cache();
    resinfo_free(get());
    EXPECT_EQ(Queries, 2);
    Type_info_cache_timeout = 0;
    resinfo_free(get());
    resinfo_free(get());
    EXPECT_EQ(Queries, 4);
    attr *none = rdbt::build(Attrs{{"type", {"Nothing"}}});
    EXPECT_EQ(info_get(&spy_, none), nullptr);
    attrlist_free(none);
}

TEST(TypeInfoGeneric, UndescribedAttributesGetGenericDescriptions)
{
    attr *a = rdbt::build(Attrs{{"name", {"n"}},
                                {"ONC program number", {"1"}},
                                {"types created", {"x"}},
                                {"type", {"Gizmo"}}});
    // No database is given, so all the descriptions are generic. "type" comes first in the result
    // although it is last in the attributes.
    resinfo *r = resinfo_get(nullptr, a);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "type");
    EXPECT_EQ(rapt::texts(r->defaults), (std::vector<std::string>{"Gizmo"}));
    struct Case {
        const char *name;
        uint32_t flags;
    } cases[] = {
        {"type", 0x4021 | ATTR_SINGLE},
        {"name", 0x4021 | ATTR_KEY},
        {"ONC program number", 0x4021 | ATTR_HIDDEN | ATTR_SINGLE},
        {"types created", 0x4021 | ATTR_HIDDEN},
    };
    for (auto &c : cases) {
        const resinfo *d = resinfo_find(r, c.name);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->flags, c.flags) << c.name;
        // The description points into the caller's own list and holds no copy, so the attributes
        // must live until the descriptions are done with.
        EXPECT_EQ(d->attribute, attrlist_find(a, c.name)) << c.name;
    }
    for (const resinfo *d = r; d && d->next; d = d->next)
        EXPECT_EQ(d->next->prev, d);
    // An attribute without a default is still listed, but with no values.
    attr *defaults = info_default(r);
    EXPECT_EQ(rapt::values_of(defaults, "type"), (std::vector<std::string>{"Gizmo"}));
    EXPECT_NE(attrlist_find(defaults, "name"), nullptr);
    EXPECT_EQ(attrlist_find(defaults, "name")->values, nullptr);
    attrlist_free(defaults);
    resinfo_free(r);
    attrlist_free(a);
}

TEST(TypeInfoPrint, OptionsChooseWhatIsShown)
{
    resource res{};
    res.attrs = rdbt::build(Attrs{{"plain", {"p"}},
                                  {"hid", {"h"}},
                                  {"dyn", {"d"}},
                                  {"inner", {"i"}},
                                  {"secret", {"topsecret"}}});
    struct Desc {
        const char *name;
        uint32_t flags;
    } descs[] = {{"plain", 0},
                 {"hid", ATTR_HIDDEN},
                 {"dyn", ATTR_RO | ATTR_DYNAMIC},
                 {"inner", ATTR_INTERNAL | ATTR_HIDDEN},
                 {"secret", ATTR_ENCRYPT}};
    resinfo *list = nullptr, *tail = nullptr;
    for (auto &d : descs) {
        resinfo *r = resinfo_new();
        // The names are literals and ATTR_OWNSTEXT is not set, so freeing the list leaves them
        // alone.
        r->name = d.name;
        r->type = "string";
        r->flags = d.flags;
        r->prev = tail;
        (tail ? tail->next : list) = r;
        tail = r;
    }
    // Returns a list of its own tied to the attributes, so it is freed apart from the list it came
    // from.
    resinfo *tied = resinfo_get_info(list, res.attrs, 0);
    EXPECT_EQ(names(tied), (std::vector<std::string>{"plain", "hid", "dyn", "inner", "secret"}));
    auto print = [&](int options) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        resinfo_print(fp, &res, tied, options);
        // The buffer and length of a memory stream are reliable only after a flush or close, so
        // the stream is closed before the text is copied. The buffer is then the caller's to free.
        fclose(fp);
        std::string out(buf, len);
        free(buf);
        return out;
    };
    // Option 0x2 shows dynamic attributes and 0x4 hidden ones; 0x16 combines both with 0x10, which
    // adds the identifier. The internal attribute stays out even when hidden ones are shown, and a
    // secret appears by name but not by value.
    struct Case {
        int options;
        bool hid, dyn, id;
    } cases[] = {{0, false, false, false},
                 {0x2, false, true, false},
                 {0x4, true, false, false},
                 {0x16, true, true, true}};
    for (auto &c : cases) {
        std::string out = print(c.options);
        EXPECT_NE(out.find("plain"), std::string::npos) << c.options;
        EXPECT_EQ(out.find("hid") != std::string::npos, c.hid) << c.options;
        EXPECT_EQ(out.find("dyn") != std::string::npos, c.dyn) << c.options;
        EXPECT_EQ(out.find("resource identifier") != std::string::npos, c.id) << c.options;
        EXPECT_EQ(out.find("inner"), std::string::npos) << c.options;
        EXPECT_NE(out.find("secret"), std::string::npos) << c.options;
        EXPECT_EQ(out.find("topsecret"), std::string::npos) << c.options;
    }
    resinfo_free(tied);
    resinfo_free(list);
    attrlist_free(res.attrs);
}

}  // namespace
