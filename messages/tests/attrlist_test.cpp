// Attribute lists: setting, orders, lookups, replacement, matching, sets and building.
#include "messages/attrlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "messages/structext.h"
#include "messages/vallist.h"
#include "messages/tests/attr_list_owner.h"

namespace {

using attr_test::List;

using Strings = std::vector<std::string>;

Strings names_of(const attr *list)
{
    Strings out;
    for (; list; list = list->next)
        out.emplace_back(list->name);
    return out;
}

Strings values_of(const attr *a)
{
    Strings out;
    if (a)
        for (const val *v = a->values; v; v = v->next)
            out.emplace_back(v->text);
    return out;
}

// A list in the given order, not the list order.
attr *chain(std::initializer_list<const char *> names)
{
    attr *head = nullptr;
    attr **tail = &head;
    for (const char *n : names) {
        *tail = attr_new(n, nullptr);
        tail = &(*tail)->next;
    }
    return head;
}

TEST(AttrlistSet, EmptyValuesAndSpelling)
{
    List l;
    attrlist_set(l.slot(), "Name", "x");
    attr *a = attrlist_set(l.slot(), "NAME", "");
    EXPECT_EQ(names_of(l.head), Strings{"Name"});  // the first spelling stays
    EXPECT_EQ(a->values, nullptr);
    attrlist_set(l.slot(), "name", "y");
    attrlist_set(l.slot(), "name", nullptr);
    EXPECT_EQ(values_of(a), Strings{});

    attrlist_add(l.slot(), "name", "1");
    attrlist_add(l.slot(), "name", "");
    attrlist_add(l.slot(), "name", nullptr);
    EXPECT_EQ(values_of(a), (Strings{"1", ""}));

    attr *missing = attrlist_add(l.slot(), "other", "");
    EXPECT_EQ(missing->values, nullptr);
    EXPECT_EQ(names_of(l.head), (Strings{"Name", "other"}));

    attrlist_addempty(l.slot(), "e1", nullptr);
    attrlist_addempty(l.slot(), "e1", nullptr);
    attrlist_addempty(l.slot(), "e1", "z");
    EXPECT_EQ(values_of(attrlist_find(l.head, "e1")), (Strings{"", "z"}));

    attrlist_default(l.slot(), "other", "d");
    attrlist_default(l.slot(), "other", "second");
    EXPECT_EQ(values_of(missing), Strings{"d"});
}

TEST(AttrlistSet, ListForms)
{
    List l;
    val *vals = vallist_build("a", "b", nullptr);
    attr *a = attrlist_setlist(l.slot(), "k", vals);
    EXPECT_NE(a->values, vals);
    attrlist_addlist(l.slot(), "k", vals);
    EXPECT_EQ(values_of(a), (Strings{"a", "b", "a", "b"}));
    attrlist_addlist(l.slot(), "new", vals);
    EXPECT_EQ(values_of(attrlist_find(l.head, "new")), (Strings{"a", "b"}));
    attrlist_setlist_nodup(l.slot(), "k", vals);  // the list takes the values over
    EXPECT_EQ(a->values, vals);
    attrlist_setlist_nodup(l.slot(), "k", vals);  // the same values again: kept
    EXPECT_EQ(values_of(a), (Strings{"a", "b"}));
}

TEST(AttrlistOrder, InsertionAndSortOrders)
{
    for (const auto &order : {Strings{"abc", "ab_c"}, Strings{"ab_c", "abc"}}) {
        List l;
        for (const auto &n : order)
            attrlist_add(l.slot(), n.c_str(), "v");
        EXPECT_EQ(names_of(l.head), (Strings{"abc", "ab_c"}));
        attrlist_sort(l.slot());
        EXPECT_EQ(names_of(l.head), (Strings{"ab_c", "abc"}));
        EXPECT_EQ(values_of(l.head), Strings{"v"});
    }
    List l;
    for (const char *n : {"zeta", "Beta", "_under", "alpha", "a1", "ALPHA", "B"})
        attrlist_add(l.slot(), n, n);
    EXPECT_EQ(names_of(l.head), (Strings{"a1", "alpha", "B", "Beta", "zeta", "_under"}));
    EXPECT_EQ(values_of(attrlist_find(l.head, "alpha")), (Strings{"alpha", "ALPHA"}));

    List single(attr_new("only", nullptr));
    attrlist_sort(single.slot());
    EXPECT_EQ(names_of(single.head), Strings{"only"});
    List empty;
    attrlist_sort(empty.slot());
    attrlist_sort(nullptr);
    EXPECT_EQ(empty.head, nullptr);
}

TEST(AttrlistOrder, OrderByTemplate)
{
    List target(attrlist_build("a", nullptr, "b", nullptr, "c", nullptr, "d", nullptr, nullptr));
    List templ(chain({"D", "x", "b"}));
    attrlist_order(templ.head, target.slot());
    EXPECT_EQ(names_of(target.head), (Strings{"d", "b", "a", "c"}));
    attrlist_order(nullptr, target.slot());
    EXPECT_EQ(names_of(target.head), (Strings{"d", "b", "a", "c"}));
}

TEST(AttrlistFind, LookupsAndTypedReads)
{
    List l(attrlist_build("name", "v", nullptr, "Count", "42", "7", nullptr, "big",
                          "18446744073709551615", nullptr, "Text_I18N", "t", nullptr, "none",
                          nullptr, nullptr));
    EXPECT_STREQ(attrlist_find(l.head, "NAME")->name, "name");
    EXPECT_EQ(attrlist_case_find(l.head, "NAME", 1), nullptr);
    EXPECT_NE(attrlist_case_find(l.head, "name", 1), nullptr);
    EXPECT_NE(attrlist_case_find(l.head, "NAME", 0), nullptr);
    EXPECT_EQ(attrlist_find(l.head, nullptr), nullptr);
    EXPECT_EQ(attrlist_find(l.head, "nam"), nullptr);
    EXPECT_EQ(attrlist_find(l.head, "names"), nullptr);
    EXPECT_STREQ(attrlist_regex_find(l.head, "*_I18n")->name, "Text_I18N");
    EXPECT_STREQ(attrlist_regex_find(l.head, "co?nt")->name, "Count");
    EXPECT_EQ(attrlist_regex_find(l.head, "zz*"), nullptr);

    EXPECT_STREQ(attrlist_getvalue(l.head, "count"), "42");
    EXPECT_EQ(attrlist_getvalue(l.head, "none"), nullptr);
    EXPECT_EQ(attrlist_getvalue(l.head, "missing"), nullptr);
    EXPECT_EQ(attrlist_getvalue(nullptr, "count"), nullptr);
    EXPECT_EQ(attrlist_getint(l.head, "count"), 42);
    EXPECT_EQ(attrlist_getint(l.head, "none"), 0);
    EXPECT_EQ(attrlist_getuint64(l.head, "big"), UINT64_MAX);
    EXPECT_EQ(attrlist_getuint64(l.head, "missing"), 0u);

    EXPECT_EQ(attrlist_hasattr(l.head, "count", "7"), 1);
    EXPECT_EQ(attrlist_hasattr(l.head, "count", "8"), 0);
    EXPECT_EQ(attrlist_hasattr(l.head, "nothere", "7"), 0);
    EXPECT_EQ(attrlist_hasattr_eitherval(l.head, "count", "1", "7"), 1);
    EXPECT_EQ(attrlist_hasattr_eitherval(l.head, "count", "1", "2"), 0);
    val *probe = vallist_build("x", "V", nullptr);
    EXPECT_EQ(attrlist_hasattr_valmatch(l.head, "name", probe), 1);
    EXPECT_EQ(attrlist_hasattr_valmatch(l.head, "none", probe), 0);
    EXPECT_EQ(attrlist_hasattr_valmatch(l.head, "name", nullptr), 0);
    vallist_free(probe);

    char *name = nullptr;
    EXPECT_EQ(attr_hasval_name(attrlist_find(l.head, "name"), "V", &name), 1);
    EXPECT_STREQ(name, "name");
    free(name);
    EXPECT_EQ(attr_count(l.head), 5u);
    EXPECT_EQ(attr_count(nullptr), 0u);
}

TEST(AttrlistReplace, ChangesOnlyWhenNeeded)
{
    struct {
        std::vector<const char *> before;  // empty: missing; {nullptr}: no values
        const char *value;
        int result;
        Strings after;
    } cases[] = {
        {{"a"}, "a", 0, {"a"}},  {{"a"}, "A", 1, {"A"}}, {{"a", "b"}, "a", 1, {"a"}},
        {{"a"}, nullptr, 1, {}}, {{nullptr}, "", 1, {}}, {{nullptr}, nullptr, 0, {}},
        {{}, "n", 1, {"n"}},
    };
    for (const auto &c : cases) {
        List l(attr_new("other", "o"));
        if (!c.before.empty()) {
            attrlist_add(l.slot(), "key", nullptr);
            for (const char *v : c.before)
                if (v)
                    attrlist_add(l.slot(), "key", v);
        }
        EXPECT_EQ(attrlist_replace(l.slot(), "key", c.value), c.result);
        EXPECT_EQ(values_of(attrlist_find(l.head, "key")), c.after);
    }
}

TEST(AttrlistMatch, QueriesAndMatches)
{
    List res_a(attrlist_build("a", "X", "y", nullptr, "b", "1", nullptr, nullptr));
    List res_empty(attrlist_build("a", nullptr, "b", "1", nullptr, nullptr));
    List res_other(attrlist_build("b", "1", nullptr, nullptr));
    List q_exists(attrlist_build("a", nullptr, nullptr));
    List q_x(attrlist_build("a", "x", nullptr, nullptr));
    List q_z(attrlist_build("a", "z", nullptr, nullptr));
    List q_two(attrlist_build("a", "x", nullptr, "b", "2", "1", nullptr, nullptr));
    List q_extra(attrlist_build("a", nullptr, "c", nullptr, nullptr));

    EXPECT_EQ(query_match(q_exists.head, res_a.head), 1);
    EXPECT_EQ(query_match(q_exists.head, res_empty.head), 1);
    EXPECT_EQ(query_match(q_exists.head, res_other.head), 0);
    EXPECT_EQ(query_match(q_x.head, res_empty.head), 0);
    EXPECT_EQ(query_match(q_x.head, res_a.head), 1);
    EXPECT_EQ(query_match(q_z.head, res_a.head), 0);
    EXPECT_EQ(query_match(q_two.head, res_a.head), 1);
    EXPECT_EQ(query_match(q_extra.head, res_a.head), 0);
    EXPECT_EQ(query_match(nullptr, res_a.head), 1);
    EXPECT_EQ(query_match(q_exists.head, nullptr), 0);

    // attrlist_match lets an attribute without values match any.
    EXPECT_EQ(attrlist_match(q_x.head, res_empty.head), 1);
    EXPECT_EQ(attrlist_match(q_z.head, res_a.head), 0);
    EXPECT_EQ(attrlist_match(q_extra.head, res_a.head), 0);

    // query_match_null: an empty query value asks for an empty or missing value.
    List q_null(attrlist_build("a", "", nullptr, "c", "", nullptr, nullptr));
    EXPECT_EQ(query_match_null(q_null.head, res_empty.head), 1);
    EXPECT_EQ(query_match_null(q_x.head, res_empty.head), 0);
    EXPECT_EQ(query_match_null(q_x.head, res_a.head), 1);
    EXPECT_EQ(query_match_null(q_z.head, res_a.head), 0);
}

TEST(AttrlistCompare, EqualSubsetNames)
{
    List a(attrlist_build("x", "1", "2", nullptr, "y", nullptr, nullptr));
    List b(attrlist_build("X", "1", "2", nullptr, "y", nullptr, "z", "3", nullptr, nullptr));
    List c(attrlist_build("x", "2", "1", nullptr, "y", nullptr, nullptr));
    EXPECT_EQ(attrlist_subset(a.head, b.head), 1);
    EXPECT_EQ(attrlist_subset(b.head, a.head), 0);
    EXPECT_EQ(attrlist_subset(c.head, b.head), 0);  // values in another order
    EXPECT_EQ(attrlist_equal(a.head, b.head), 0);
    List a2(attrlist_dup(a.head));
    EXPECT_EQ(attrlist_equal(a.head, a2.head), 1);
    EXPECT_EQ(attrlist_equal(a.head, c.head), 0);
    EXPECT_EQ(attrlist_exact_name_match(a.head, c.head), 1);
    EXPECT_EQ(attrlist_exact_name_match(a.head, b.head), 0);
    EXPECT_EQ(attr_cmp(a.head, c.head) < 0, true);
    EXPECT_EQ(attrlist_equal(nullptr, nullptr), 1);

    List names(chain({"z", "missing", "X"}));
    List copy(attrlist_copy(names.head, b.head));
    EXPECT_EQ(names_of(copy.head), (Strings{"z", "X"}));
    EXPECT_EQ(values_of(copy.head->next), (Strings{"1", "2"}));
}

TEST(AttrlistSets, MergeAppendRemoveIntersect)
{
    List target(attrlist_build("a", "1", nullptr, "b", "1", nullptr, "c", "3", nullptr, nullptr));
    List source(attrlist_build("B", "2", nullptr, "e", "5", nullptr, nullptr));
    attrlist_merge(source.slot(), target.slot());
    EXPECT_EQ(names_of(target.head), (Strings{"a", "B", "c", "e"}));
    EXPECT_EQ(values_of(attrlist_find(target.head, "b")), Strings{"2"});
    EXPECT_EQ(names_of(source.head), (Strings{"B", "e"}));

    List more(attrlist_build("a", "1", "9", nullptr, "d", "4", nullptr, "z", nullptr, nullptr));
    attrlist_merge_or_add(more.head, target.slot());
    EXPECT_EQ(names_of(target.head), (Strings{"a", "B", "c", "d", "e", "z"}));
    EXPECT_EQ(values_of(attrlist_find(target.head, "a")), (Strings{"1", "9"}));

    List app(attrlist_build("c", "x", nullptr, "q", "y", nullptr, nullptr));
    attrlist_append(app.head, target.head);
    EXPECT_EQ(values_of(attrlist_find(target.head, "c")), (Strings{"3", "x"}));
    EXPECT_EQ(attrlist_find(target.head, "q"), nullptr);

    List names(attrlist_build("b", nullptr, "e", nullptr, "nothere", nullptr, nullptr));
    attrlist_remove(names.slot(), target.slot());
    EXPECT_EQ(names_of(target.head), (Strings{"a", "c", "d", "z"}));
    EXPECT_EQ(names_of(names.head), (Strings{"B", "e"}));  // the removed attributes
    EXPECT_EQ(values_of(names.head), Strings{"2"});

    List none;
    attrlist_remove(none.slot(), target.slot());
    EXPECT_EQ(names_of(target.head), (Strings{"a", "c", "d", "z"}));
    attrlist_remove(nullptr, target.slot());
    attrlist_remove(names.slot(), nullptr);
    EXPECT_EQ(names_of(target.head), (Strings{"a", "c", "d", "z"}));

    List keep(attrlist_build("C", nullptr, "z", nullptr, "y", nullptr, nullptr));
    attrlist_intersect(keep.slot(), target.slot());
    EXPECT_EQ(names_of(target.head), (Strings{"c", "z"}));
    EXPECT_EQ(names_of(keep.head), (Strings{"C", "y", "z"}));
    attrlist_intersect(none.slot(), target.slot());
    EXPECT_EQ(target.head, nullptr);
}

TEST(AttrlistI18N, CompanionAttribute)
{
    List l(attrlist_build("text", "hello", "world", nullptr, "u", "1", nullptr, nullptr));
    char *name = attrlist_add_I18Nattr(l.slot(), "TEXT", 1);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "TEXT_I18N");
    EXPECT_EQ(names_of(l.head), (Strings{"TEXT_I18N", "u"}));
    const attr *c = attrlist_find(l.head, "text_i18n");
    ASSERT_NE(c, nullptr);
    Strings want;
    for (const char *t : {"hello", "world"}) {
        char *form = msg_string_to_stbuf(t);
        want.emplace_back(form);
        EXPECT_STREQ(render_stbuf(nullptr, form), t);
        free(form);
    }
    EXPECT_EQ(values_of(c), want);

    EXPECT_EQ(attrlist_add_I18Nattr(l.slot(), "missing", 1), nullptr);
    attrlist_add(l.slot(), "bare", nullptr);
    EXPECT_EQ(attrlist_add_I18Nattr(l.slot(), "bare", 0), nullptr);

    // Without the flag the base stays; an existing companion gets new values.
    attrlist_add(l.slot(), "u_I18N", "old");
    EXPECT_STREQ(attrlist_add_I18Nattr(l.slot(), "u", 0), "u_I18N");
    EXPECT_EQ(values_of(attrlist_find(l.head, "u_I18N")).size(), 1u);
    EXPECT_NE(values_of(attrlist_find(l.head, "u_I18N"))[0], "old");
    EXPECT_NE(attrlist_find(l.head, "u"), nullptr);

    // Names are cut to 63 characters, the suffix only as far as it fits.
    const std::string n60(60, 'n'), n70(70, 'm');
    attrlist_set(l.slot(), n60.c_str(), "v");
    attrlist_set(l.slot(), n70.c_str(), "v");
    EXPECT_EQ(std::string(attrlist_add_I18Nattr(l.slot(), n60.c_str(), 0)), n60 + "_I1");
    EXPECT_EQ(std::string(attrlist_add_I18Nattr(l.slot(), n70.c_str(), 0)), n70.substr(0, 63));
}

TEST(AttrlistBuild, GroupsAndRepeats)
{
    List l(attrlist_build("a", "1", "2", nullptr, "b", nullptr, nullptr));
    EXPECT_EQ(names_of(l.head), (Strings{"a", "b"}));
    EXPECT_EQ(values_of(l.head), (Strings{"1", "2"}));
    EXPECT_EQ(l.head->next->values, nullptr);
    List r(attrlist_build("a", "1", nullptr, "A", "2", nullptr, nullptr));
    EXPECT_EQ(names_of(r.head), Strings{"a"});
    EXPECT_EQ(values_of(r.head), (Strings{"1", "2"}));
    EXPECT_EQ(attrlist_build(nullptr), nullptr);
}

TEST(AttrlistElements, ExtractDeleteDup)
{
    List l(attrlist_build("a", "first", "second", "third", nullptr, "b", "x", nullptr, nullptr));
    char *one = attr_extract_val(l.head);
    EXPECT_STREQ(one, "first");
    free(one);
    uint64_t n = 99;
    char **rest = attr_extract_vallist(&n, l.head);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(rest[0], "second");
    EXPECT_STREQ(rest[1], "third");
    free(rest[0]);
    free(rest[1]);
    free(rest);
    EXPECT_EQ(l.head->values, nullptr);
    EXPECT_EQ(attr_extract_val(l.head), nullptr);
    EXPECT_EQ(attr_extract_vallist(&n, l.head), nullptr);
    EXPECT_EQ(n, 0u);

    attr *d = attr_dup(l.head->next);
    EXPECT_STREQ(d->name, "b");
    EXPECT_EQ(d->next, nullptr);
    EXPECT_EQ(values_of(d), Strings{"x"});
    attr_elem_free(d);
    EXPECT_EQ(attr_dup(nullptr), nullptr);

    attr_delete(l.slot(), "B");
    attr_delete(l.slot(), "nothere");
    EXPECT_EQ(names_of(l.head), Strings{"a"});
    attr_delete(l.slot(), "a");
    EXPECT_EQ(l.head, nullptr);

    attr *unnamed = attr_new(nullptr, "");
    EXPECT_STREQ(unnamed->name, "");
    EXPECT_EQ(unnamed->values, nullptr);
    attr_elem_free(unnamed);
}

}  // namespace
