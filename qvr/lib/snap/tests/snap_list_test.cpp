// Object lists and service attribute chains: order, duplicates, counts,
// comparisons and copies.
#include "qvr/lib/snap/snap_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

pb_object_t obj(int id, const char *name = nullptr)
{
    pb_object_t o{};
    o.object_id = id;
    o.object_name = const_cast<char *>(name);
    return o;
}

std::vector<int> ids(const pb_objectlist_t *l)
{
    std::vector<int> out;
    for (; l; l = l->next)
        out.push_back(l->object ? l->object->object_id : -999);
    return out;
}

pb_objectlist_t *build(const std::vector<int> &in)
{
    pb_objectlist_t *l = nullptr;
    for (int id : in) {
        pb_object_t o = obj(id);
        objectlist_add(&l, &o);
    }
    return l;
}

TEST(SnapList, SortedInsertKeepsOneObjectPerId)
{
    const struct {
        std::vector<int> in, out;
    } cases[] = {
        {{3, 1, 2}, {1, 2, 3}},          {{3, 1, 2, 2}, {1, 2, 3}}, {{5, 5, 5}, {5}},
        {{2, 9, 4, 9, 1}, {1, 2, 4, 9}}, {{-3, 7, 0}, {-3, 0, 7}},
    };
    for (const auto &c : cases) {
        pb_objectlist_t *l = build(c.in);
        EXPECT_EQ(c.out, ids(l));
        EXPECT_EQ(static_cast<int>(c.out.size()), objectlist_count(l));
        objectlist_free(l);
    }
}

TEST(SnapList, CountStopsAtANodeWithoutObject)
{
    pb_object_t a = obj(1), c = obj(3);
    pb_objectlist_t third{nullptr, &c}, second{&third, nullptr}, first{&second, &a};
    EXPECT_EQ(1, objectlist_count(&first));
    EXPECT_EQ(0, objectlist_count(nullptr));
    // Copies skip nodes without objects.
    pb_objectlist_t *d = objectlist_dup_without_ck(&first);
    EXPECT_EQ((std::vector<int>{1, 3}), ids(d));
    objectlist_free(d);
}

TEST(SnapList, Comparisons)
{
    const struct {
        std::vector<int> a, b;
        int sign;
    } cases[] = {
        {{1, 2}, {1, 2, 3}, -1}, {{1, 2, 3}, {1, 2}, 1}, {{1, 2}, {1, 5}, -1},
        {{1, 2}, {1, 2}, 0},     {{4}, {2}, 1},
    };
    for (const auto &c : cases) {
        pb_objectlist_t *a = build(c.a), *b = build(c.b);
        const int r = objectlist_cmp(a, b);
        EXPECT_EQ(c.sign, (r > 0) - (r < 0));
        objectlist_free(a);
        objectlist_free(b);
    }
    EXPECT_EQ(0, objectlist_cmp(nullptr, nullptr));
    pb_objectlist_t *one = build({1});
    EXPECT_EQ(1, objectlist_cmp(one, nullptr));
    objectlist_free(one);
}

TEST(SnapList, RemoveAndFind)
{
    pb_objectlist_t *l = build({1, 2, 3});
    pb_object_t missing = obj(7), head = obj(1), mid = obj(2);
    EXPECT_EQ(0, objectlist_remove(&l, &missing));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ids(l));
    EXPECT_EQ(nullptr, objectlist_find(l, &missing));
    EXPECT_EQ(l->next->object, objectlist_find(l, &mid));
    EXPECT_NE(0, objectlist_remove(&l, &head));
    EXPECT_EQ((std::vector<int>{2, 3}), ids(l));
    objectlist_free(l);
}

TEST(SnapList, CopiesAreDeep)
{
    char n1[] = "object metadata", v1[] = "abc", n2[] = "empty";
    pb_attrlist_t second{nullptr, n2, {0, nullptr}}, first{&second, n1, {3, v1}};
    pb_attrlist_t *c = pb_attrlist_dup(&first);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(first.name, c->name);
    EXPECT_EQ(std::string("abc"), std::string(c->value.value_val, c->value.value_len));
    ASSERT_NE(nullptr, c->next);
    EXPECT_EQ(0u, c->next->value.value_len);
    EXPECT_EQ(c, pb_attrlist_find(c, "OBJECT METADATA"));
    EXPECT_EQ(nullptr, pb_attrlist_find(c, nullptr));
    EXPECT_EQ(nullptr, pb_attrlist_find(c, "other"));
    char name[] = "/data/a";
    pb_object_t o = obj(4, name);
    o.pb_attrs = &first;
    pb_object_t *d = object_dup(&o);
    name[1] = 'X';
    EXPECT_STREQ("/data/a", d->object_name);
    EXPECT_EQ(nullptr, d->index_name);
    ASSERT_NE(nullptr, d->pb_attrs);
    EXPECT_NE(&first, d->pb_attrs);
    object_free(d);
    pb_attrlist_free(c);
}

}  // namespace
