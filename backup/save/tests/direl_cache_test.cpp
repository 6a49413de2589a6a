// The direl cache over directory-list entries: lookups by each name form,
// the first of two equal names staying, and the result codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/save/conndirs/direl_cache.h"
#include "liblocal/data/qjhash.h"
#include "qvr/lib/savestream/direntry.h"

namespace {

// A chain of entries in the given order; the test owns it.
void *direl_chain(const std::vector<std::string> &names)
{
    nde_init();
    void *first = nullptr;
    void **tail = &first;
    for (const auto &n : names) {
        void *e = Nde_funcs.nde_alloc_func();
        Nde_funcs.nde_set_name_func(e, strdup(n.c_str()));
        *tail = e;
        tail = Nde_funcs.nde_nextentry_addr_func(e);
    }
    return first;
}

void *direl_nth(void *first, int n)
{
    while (n-- > 0)
        first = Nde_funcs.nde_nextentry_func(first);
    return first;
}

std::string direl_name_of(void *e)
{
    return e ? Nde_funcs.nde_name_func(e) : "(none)";
}

TEST(DirelCache, FindsEachNameFormExactlyOrIgnoringTrailingSeparators)
{
    htable *cache = direl_cache_new();
    ASSERT_NE(cache, nullptr);
    // "x-" sorts between "x" and "x/" byte-wise: a looser comparison on the
    // bucket's order would miss.
    void *list = direl_chain({"x", "x-", "d/", "m//", "x.", "/"});
    ASSERT_EQ(direl_cache_add_all(cache, list), DIREL_OK);
    EXPECT_EQ(htable_count(cache), 6u);
    struct {
        const char *name;
        direl_cmp cmp;
        const char *found;
    } cases[] = {
        {"x", DIREL_EXACT, "x"},
        {"x/", DIREL_EXACT, "(none)"},
        {"d/", DIREL_EXACT, "d/"},
        {"d", DIREL_EXACT, "(none)"},
        {"x/", DIREL_IGNORE_TRAILING_SEP, "x"},
        {"x//", DIREL_IGNORE_TRAILING_SEP, "x"},
        {"d", DIREL_IGNORE_TRAILING_SEP, "d/"},
        {"m", DIREL_IGNORE_TRAILING_SEP, "m//"},
        {"m/", DIREL_IGNORE_TRAILING_SEP, "m//"},
        {"x-", DIREL_IGNORE_TRAILING_SEP, "x-"},
        {"y", DIREL_IGNORE_TRAILING_SEP, "(none)"},
        {"/", DIREL_IGNORE_TRAILING_SEP, "/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(direl_name_of(direl_cache_find(cache, c.name, c.cmp)), c.found)
            << c.name << " cmp " << c.cmp;
    direl_cache_drop_entries(cache, list);
    EXPECT_EQ(htable_count(cache), 0u);
    direl_cache_destroy(cache);
}

TEST(DirelCache, FirstOfTwoEqualNamesStaysAndTheSecondCannotRemoveIt)
{
    htable *cache = direl_cache_new();
    void *list = direl_chain({"a/", "a/", "b"});
    ASSERT_EQ(direl_cache_add_all(cache, list), DIREL_OK);
    EXPECT_EQ(htable_count(cache), 2u);
    void *first = list, *second = direl_nth(list, 1);
    EXPECT_EQ(direl_cache_find(cache, "a/", DIREL_EXACT), first);
    // The second entry is not in the cache: removing it must not take the
    // first one's key with it.
    EXPECT_EQ(direl_cache_remove(cache, second), DIREL_NOT_FOUND);
    EXPECT_EQ(direl_cache_find(cache, "a", DIREL_IGNORE_TRAILING_SEP), first);
    EXPECT_EQ(direl_cache_remove(cache, first), DIREL_OK);
    EXPECT_EQ(direl_cache_find(cache, "a/", DIREL_EXACT), nullptr);
    EXPECT_EQ(direl_cache_remove(cache, first), DIREL_NOT_FOUND);
    direl_cache_drop_entries(cache, list);
    direl_cache_destroy(cache);
}

TEST(DirelCache, ResultCodesWithoutTableOrArguments)
{
    void *one = direl_chain({"f"});
    htable *cache = direl_cache_new();
    struct {
        const char *what;
        int got, want;
    } cases[] = {
        {"add without table", direl_cache_add(nullptr, one), DIREL_NO_TABLE},
        {"add no entry", direl_cache_add(cache, nullptr), DIREL_MISSING},
        {"remove without table", direl_cache_remove(nullptr, one), DIREL_NOT_FOUND},
        {"remove no entry", direl_cache_remove(cache, nullptr), DIREL_MISSING},
        {"remove absent name", direl_cache_remove(cache, one), DIREL_NOT_FOUND},
        {"add_all without table", direl_cache_add_all(nullptr, one), DIREL_NO_TABLE},
        {"add_all empty chain", direl_cache_add_all(cache, nullptr), DIREL_OK},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(direl_cache_find(nullptr, "f", DIREL_EXACT), nullptr);

    // A failed add to the list's cache discards it; later adds do nothing.
    htable *none = nullptr;
    add_direntry_list_to_cache(&none, one);
    EXPECT_EQ(none, nullptr);
    add_direntry_list_to_cache(&cache, one);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(direl_cache_find(cache, "f", DIREL_EXACT), one);
    discard_direl_cache(&cache);
    EXPECT_EQ(cache, nullptr);
    discard_direl_cache(&cache);
    direl_cache_drop_entries(nullptr, one);

    // An entry without a name stops the adds: a cache missing what follows
    // it would answer "absent" for names in the list, so it is dropped.
    void *list = direl_chain({"g", "h", "i"});
    void *nameless = direl_nth(list, 1);
    free(Nde_funcs.nde_name_func(nameless));
    Nde_funcs.nde_set_name_func(nameless, nullptr);
    htable *partial = direl_cache_new();
    add_direntry_list_to_cache(&partial, list);
    EXPECT_EQ(partial, nullptr);
    direl_cache_destroy(partial);
    direl_cache_drop_entries(nullptr, list);
}

TEST(DirelCache, LargeDirectoryEveryEntryFindable)
{
    std::vector<std::string> names;
    for (int i = 0; i < 20000; i++)
        names.push_back("f" + std::to_string(i) + (i % 3 == 1 ? "/" : i % 3 == 2 ? "//" : ""));
    void *list = direl_chain(names);
    htable *cache = direl_cache_new();
    ASSERT_EQ(direl_cache_add_all(cache, list), DIREL_OK);
    int missed = 0;
    void *e = list;
    for (int i = 0; i < 20000; i++, e = Nde_funcs.nde_nextentry_func(e)) {
        const std::string base = "f" + std::to_string(i);
        missed += direl_cache_find(cache, base.c_str(), DIREL_IGNORE_TRAILING_SEP) != e;
        missed += direl_cache_find(cache, names[i].c_str(), DIREL_EXACT) != e;
    }
    EXPECT_EQ(missed, 0);
    direl_cache_drop_entries(cache, list);
    EXPECT_EQ(htable_count(cache), 0u);
    direl_cache_destroy(cache);
}

}  // namespace
