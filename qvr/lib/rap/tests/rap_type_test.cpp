// The type registry: registration rules, the published description and its
// value-type and flag texts, description copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/rap/tests/rap_registry_testutil.h"

using namespace rapt;
using Strings = std::vector<std::string>;

namespace {

// Exercises the type registry: registering types and attributes, reading back the description
// published for them, and copying attribute descriptions. Registering an attribute updates its
// type's description, whose values hold the value-type text, the flag text, the help and then the
// defaults. The flag text is also tested alone, by writing it and reading it back. Tests that
// register types use the Registry fixture, because a type left over from another test would be
// returned in place of a new one.
const char *T = "QVR widget";

// Fills a temporary description on the stack. The casts are needed only because the fields are not
// const, and nothing here frees them. The writer is not told the buffer's size, so the buffer must
// have RAP_FLAGTEXT_SIZE bytes.
std::string flag_text(uint32_t flags, int64_t weight, const char *cls, const char *subclass,
                      int truncated = 0)
{
    resinfo info{};
    info.flags = flags;
    info.weight = weight;
    info.class_name = const_cast<char *>(cls);
    info.subclass = const_cast<char *>(subclass);
    char buf[RAP_FLAGTEXT_SIZE];
    info_setflags(buf, &info, truncated);
    return buf;
}

struct Parsed {
    uint32_t flags;
    std::string cls, subclass;  // "<none>" when absent
    int64_t weight;
};

Parsed parse(const char *text)
{
    char *cls = nullptr, *sub = nullptr;
    // Starts at -1 so that an expected weight of 0 proves the reader set it when the text names
    // none.
    int64_t weight = -1;
    // A braced list is evaluated from left to right, so info_getflags has filled the class,
    // subclass and weight before the later members read them. Moving the call or using parentheses
    // would lose that order.
    Parsed p{info_getflags(text, &cls, &sub, &weight), cls ? cls : "<none>", sub ? sub : "<none>",
             weight};
    // The reader returns allocated strings that the caller frees; free accepts the null left by an
    // absent keyword.
    std::free(cls);
    std::free(sub);
    return p;
}

// The published values of one attribute after registering it.
Strings published(const char *name, uint32_t flags, rap_attr_fn fn, void *data,
                  const val *defaults = nullptr, const char *help = nullptr)
{
    // A second call within a test gets the same type back, so attributes pile up on it. Each call
    // needs a new attribute name, because the first registration of a name wins.
    rap_type *t = type_init(T, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    attrhand_set(t, name, flags, help, defaults, fn, data);
    return values_of(t->description.attrs, name);
}

}  // namespace

TEST(RapFlagText, WritesInTheFixedOrderAndReadsBack)
{
    // The flags 0x89 set three bits and give "ro single encrypt"; without ATTR_RO the text opens
    // with "rw". A null subclass leaves its keyword out, while a null class still writes "class="
    // and so reads back as an empty string.
    struct Case {
        uint32_t flags;
        int64_t weight;
        const char *cls, *subclass;
        int truncated;
        const char *text;
    } cases[] = {
        {0x89, 3, "Basic", nullptr, 0, "ro single encrypt weight=3 class=Basic"},
        {ATTR_SECAUDIT | ATTR_DATE | ATTR_GUIRO | ATTR_TEMPLATE, -2, "C", "Sub", 1,
         "rw guiro template trunc date security audit weight=-2 subcls=Sub class=C"},
        {ATTR_NULLOK | ATTR_HIDDEN | ATTR_DYNAMIC | ATTR_INTERNAL | ATTR_NOSTORE, 0, nullptr,
         nullptr, 0, "rw dynamic hidden internal nullok weight=0 class="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(flag_text(c.flags, c.weight, c.cls, c.subclass, c.truncated), c.text);
        // 0x100 has no keyword and is lost; "trunc" reads as 0x2000.
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.flags, (c.flags & ~ATTR_NOSTORE) | (c.truncated ? ATTR_TRUNC : 0));
        EXPECT_EQ(p.weight, c.weight);
        EXPECT_EQ(p.cls, c.cls ? c.cls : "");
        EXPECT_EQ(p.subclass, c.subclass ? c.subclass : "<none>");
    }
}

TEST(RapFlagText, EveryKeywordRoundTrips)
{
    const uint32_t named = ATTR_RO | ATTR_HIDDEN | ATTR_DYNAMIC | ATTR_SINGLE | ATTR_NULLOK |
                           ATTR_NOCREATE | ATTR_KEY | ATTR_ENCRYPT | ATTR_GUIRO | ATTR_RADIO |
                           ATTR_TEMPLATE | ATTR_DATE | ATTR_FIXED | ATTR_BOOLEAN | ATTR_ECHOMBT |
                           ATTR_GUINOSORT | ATTR_SECAUDIT | ATTR_INTERNAL;
    // Shifting the top bit of a 32-bit value gives 0, which ends the loop after all 32 positions.
    for (uint32_t bit = 1; bit; bit <<= 1) {
        if (!(named & bit))
            continue;
        SCOPED_TRACE(bit);
        EXPECT_EQ(parse(flag_text(bit, 0, "x", nullptr).c_str()).flags, bit);
    }
    // All the flags at once show that no keyword hides another or is mistaken for part of one.
    EXPECT_EQ(parse(flag_text(named, 7, "x", "y").c_str()).flags, named);
}

TEST(RapFlagText, ReaderToleratesOddTexts)
{
    // Keywords match without regard to case and across several spaces, but "audit security" in the
    // wrong order sets nothing. In the last row the number ends at the "x" and gives 12, "bogus"
    // is skipped, and the class takes the rest of the text, spaces included.
    struct Case {
        const char *text;
        uint32_t flags;
        int64_t weight;
        const char *cls, *subclass;
    } cases[] = {
        {"rw security audit weight=0 class=X", ATTR_SECAUDIT, 0, "X", "<none>"},
        {"RO Single   audit security", ATTR_RO | ATTR_SINGLE, 0, "<none>", "<none>"},
        {"subcls=only", 0, 0, "<none>", "only"},
        {"", 0, 0, "<none>", "<none>"},
        {"weight=12x bogus class=a b", 0, 12, "a b", "<none>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_EQ(p.weight, c.weight);
        EXPECT_EQ(p.cls, c.cls);
        EXPECT_EQ(p.subclass, c.subclass);
    }
    // A null text gives no flags, and the caller may pass null for results it does not want.
    EXPECT_EQ(info_getflags(nullptr, nullptr, nullptr, nullptr), 0u);
}

TEST_F(Registry, ValueTypeTextsOfChoicesAndRanges)
{
    // Quotes and backslashes inside a choice are escaped with a backslash, since the quote also
    // ends a choice. A range with equal bounds, as 5 and 5, is published as a plain "number"
    // without limits.
    val *quoted = vallist_build("a'b", "c\\d", nullptr);
    val *flat = vallist_build("5", "5", nullptr);
    val *span = vallist_build("0", "10", nullptr);
    EXPECT_EQ(published("quoted", 0, hand_choice, quoted)[0], "choice 'a\\'b' 'c\\\\d'");
    EXPECT_EQ(published("flat", 0, hand_range, flat)[0], "number");
    EXPECT_EQ(published("span", 0, hand_range, span)[0], "number 0 10");
    EXPECT_EQ(published("plain", 0, hand_text, nullptr)[0], "text");
    // The lists remain the test's own: registration only borrows them, so they are freed here.
    vallist_free(quoted);
    vallist_free(flat);
    vallist_free(span);
}

TEST_F(Registry, PublishedAttributeCarriesFlagsHelpAndDefaults)
{
    val *defaults = vallist_build("d1", "d2", nullptr);
    // The full order of a published attribute: value type, flag text, help, the handler's data
    // "first", then the defaults. Without a localisation callout, class and subclass both read
    // "Not_Defined".
    EXPECT_EQ(published("comment", ATTR_SINGLE, hand_string, const_cast<char *>("first"), defaults,
                        "Some help."),
              (Strings{"string", "rw single weight=0 subcls=Not_Defined class=Not_Defined",
                       "Some help.", "first", "d1", "d2"}));
    // The value at index 2 is the help, and a null help is published as a fixed sentence.
    EXPECT_EQ(published("bare", 0, hand_string, nullptr)[2],
              "No help information is available for this attribute.");
    vallist_free(defaults);
}

TEST_F(Registry, TypeDescriptionAndRegistrationRules)
{
    val *classes = vallist_build("c1", nullptr);
    // Only the address matters: the resource handler must carry it unchanged as its data.
    int res_data = 0;
    rap_type *t = type_init(T, RAP_TYPE_RO, nullptr, nullptr, nullptr, &res_data, classes, nullptr);
    ASSERT_NE(t, nullptr);
    // Names match without regard to case, and a repeated registration returns the first type
    // untouched: the flags 0 given here do not replace RAP_TYPE_RO.
    EXPECT_EQ(type_init("qvr WIDGET", 0, "other", nullptr, nullptr, nullptr, nullptr, nullptr), t);
    EXPECT_EQ(t->flags, RAP_TYPE_RO);
    EXPECT_EQ(type_find("Qvr Widget"), t);
    EXPECT_EQ(type_find("QVR gadget"), nullptr);
    EXPECT_EQ(type_find(nullptr), nullptr);
    EXPECT_EQ(get_rap_p_varp()->type_cursor, t);

    attrhand_set(t, "Zeta", 0, nullptr, nullptr, hand_string, nullptr);
    attrhand_set(t, "alpha", 0, nullptr, nullptr, hand_string, nullptr);
    // A repeat under another case is ignored as a whole, so "alpha" keeps its string type and does
    // not become a number. The call after it shows that a null type is tolerated.
    attrhand_set(t, "ALPHA", ATTR_RO, "second", nullptr, hand_number, nullptr);
    attrhand_set(nullptr, "x", 0, nullptr, nullptr, hand_string, nullptr);

    const attr *d = t->description.attrs;
    EXPECT_EQ(values_of(d, "type"), Strings{"type"});
    EXPECT_EQ(values_of(d, "type name"), Strings{T});
    // The published order is that of registration, unlike the handler list, which is sorted. The
    // parser of descriptions has to cope with "type" appearing twice.
    EXPECT_EQ(values_of(d, "type attributes"), (Strings{"type", "type", "Zeta", "alpha"}));
    EXPECT_EQ(values_of(d, "type help"), Strings{"No resource type information is available."});
    EXPECT_EQ(values_of(d, "type references"), Strings{});
    EXPECT_EQ(values_of(d, "type classes"), Strings{"c1"});
    EXPECT_EQ(values_of(d, "type table"), Strings{});
    EXPECT_EQ(values_of(d, "alpha")[0], "string");  // the first registration won

    // Handlers sorted by name without regard to case; "type" is ro and single.
    Strings order;
    for (const rap_handler *h = t->attr_handlers; h; h = h->next)
        order.emplace_back(h->info->name);
    EXPECT_EQ(order, (Strings{"alpha", "type", "Zeta"}));
    const rap_handler *type_h = attrhand_find(t, "TYPE");
    ASSERT_NE(type_h, nullptr);
    EXPECT_EQ(type_h->info->flags, ATTR_RO | ATTR_SINGLE);
    // The implicit "type" attribute has the type's own name as its default.
    EXPECT_EQ(texts(type_h->info->defaults), Strings{T});
    EXPECT_EQ(t->res_handler->data, &res_data);

    rap_type *u = type_init("QVR gadget", 0, "Gadgets.", nullptr, nullptr, nullptr, nullptr,
                            nullptr);
    // A new type is linked behind the first, and the cursor stays where it was.
    EXPECT_EQ(t->next, u);
    EXPECT_EQ(get_rap_p_varp()->type_cursor, t);
    EXPECT_NE(resnum_cmp(&t->description.id, &u->description.id), 0);
    EXPECT_EQ(values_of(u->description.attrs, "type help"), Strings{"Gadgets."});
    vallist_free(classes);
}

TEST_F(Registry, LocalisationCalloutClassesAreCutTo64)
{
    // Static for two reasons: the captureless callout can use it, and the pointer it hands out
    // stays valid after the callout returns.
    static const std::string long_class(70, 'k');
    set_callouts(
        [](const char *, const char *, char **cls, char **sub, int64_t *weight) {
            *cls = const_cast<char *>(long_class.c_str());
            *sub = nullptr;
            *weight = 9;
        },
        nullptr, nullptr, nullptr);
    // The class of 70 characters is published as its first 64. The null subclass leaves out
    // "subcls=" altogether, and the weight of 9 comes from the callout.
    const Strings v = published("x", 0, hand_string, nullptr);
    EXPECT_EQ(v[1], "rw weight=9 class=" + long_class.substr(0, 64));
}

TEST_F(Registry, ReferencedChoicesArePublishedSortedAndDescribed)
{
    resdb *db = nullptr;
    ASSERT_EQ(rdbt::code_of(rdbt::open_mem({"QVR pool"}, &db)), 0);
    // Added as b, then a, so the published order "a", "b" must come from sorting. The disabled
    // pool has to be left out by the reference query.
    rdbt::add(db, "QVR pool", "b", {{"enabled", {"Yes"}}});
    rdbt::add(db, "QVR pool", "a", {{"enabled", {"Yes"}}});
    rdbt::add(db, "QVR pool", "off", {{"enabled", {"No"}}});
    // A captureless lambda cannot see the local db, so the handler reaches the database through
    // this static.
    static resdb *Db;
    Db = db;
    rap_attr_fn with_ref = [](void *, resource *, attr *, int op, resdb *, resinfo *info) {
        // Only the question about the attribute's type is answered. The reference, its query and
        // its name are allocated because they pass to the description, which frees them; the type
        // text is a literal and is only borrowed.
        if (op == HANDOP_TYPEATTR) {
            info->type = "choice";
            info->ref = static_cast<resinfo_ref *>(std::calloc(1, sizeof(resinfo_ref)));
            info->ref->db = Db;
            // A null ends the values of each attribute, and one more null ends the list.
            info->ref->query = attrlist_build("type", "QVR pool", nullptr, "enabled", "Yes",
                                              nullptr, nullptr);
            info->ref->attr_name = strdup("name");
        }
        // The cast fixes the lambda's return type as errinfo pointer; a bare nullptr would be
        // deduced as another type and not fit rap_attr_fn.
        return static_cast<errinfo *>(nullptr);
    };
    rap_type *t = type_init(T, 0, nullptr, db, nullptr, nullptr, nullptr, nullptr);
    attrhand_set(t, "pool", 0, nullptr, nullptr, with_ref, nullptr);
    EXPECT_EQ(values_of(t->description.attrs, "pool")[0], "choice 'a' 'b'");
    // The query is published sorted by attribute name, so "enabled" precedes "type" although it
    // was built the other way round.
    EXPECT_EQ(values_of(t->description.attrs, "type references"),
              (Strings{"pool", "enabled: Yes; type: QVR pool", "name"}));

    // A copy keeps choices and reference query but not the database or the
    // borrowed name.
    resinfo *copy = resinfo_dup(attrhand_find(t, "pool")->info);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name, nullptr);
    EXPECT_EQ(copy->ref->db, nullptr);
    EXPECT_EQ(texts(copy->choices), (Strings{"a", "b"}));
    do_ref_type(copy);  // no database: the choices stay
    EXPECT_EQ(texts(copy->choices), (Strings{"a", "b"}));
    resinfo_free(copy);

    // Republished on request: current choices stand, stale ones are asked
    // again, and only the named type's description changes.
    rap_type *other = type_init("QVR gadget", 0, nullptr, db, nullptr, nullptr, nullptr, nullptr);
    // The new pool makes the published choices out of date. With ATTR_REFCURRENT set they are left
    // as they are; once it is cleared, the query runs again and "c" appears.
    rdbt::add(db, "QVR pool", "c", {{"enabled", {"Yes"}}});
    resinfo *pool = attrhand_find(t, "pool")->info;
    pool->flags |= ATTR_REFCURRENT;
    update_choice_list(T, pool);
    EXPECT_EQ(values_of(t->description.attrs, "pool")[0], "choice 'a' 'b'");
    pool->flags &= ~ATTR_REFCURRENT;
    update_choice_list(T, pool);
    EXPECT_EQ(values_of(t->description.attrs, "pool")[0], "choice 'a' 'b' 'c'");
    EXPECT_EQ(values_of(other->description.attrs, "pool"), Strings{"<absent>"});
    rdbt::close_db(db);
}

TEST(RapResinfo, DupCopiesTheListAndOwnedTexts)
{
    // The first entry owns its texts through ATTR_OWNSTEXT, while the second merely borrows its
    // name. The copy duplicates the owned name and leaves the borrowed one null, so it never
    // depends on someone else's memory. The class name is copied even without the flag.
    resinfo *a = resinfo_new();
    a->flags = ATTR_OWNSTEXT | ATTR_SINGLE;
    a->name = strdup("first");
    a->type = strdup("number");
    a->help = strdup("h");
    a->min = -1;
    a->max = 9;
    a->weight = 4;
    a->defaults = vallist_build("3", nullptr);
    resinfo *b = resinfo_new();
    b->name = "borrowed";
    b->class_name = strdup("cls");
    a->next = b;
    b->prev = a;

    // Duplicating the head copies the entries linked behind it too, with prev links that point
    // into the copy and not into the source.
    resinfo *copy = resinfo_dup(a);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->next, nullptr);
    EXPECT_EQ(copy->next->prev, copy);
    EXPECT_STREQ(copy->name, "first");
    EXPECT_NE(copy->name, a->name);
    EXPECT_STREQ(copy->type, "number");
    EXPECT_STREQ(copy->help, "h");
    EXPECT_EQ(copy->min, -1);
    EXPECT_EQ(copy->max, 9);
    EXPECT_EQ(copy->weight, 4);
    EXPECT_EQ(texts(copy->defaults), Strings{"3"});
    EXPECT_EQ(copy->next->name, nullptr);
    EXPECT_STREQ(copy->next->class_name, "cls");
    EXPECT_EQ(resinfo_find(a, "BORROWED"), b);
    EXPECT_EQ(resinfo_find(a, "none"), nullptr);
    // Freeing a head frees the whole list, so b needs no call of its own. Source and copy share no
    // memory and are freed separately.
    resinfo_free(copy);
    resinfo_free(a);
}
