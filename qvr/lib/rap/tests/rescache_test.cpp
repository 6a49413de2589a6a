// The resource cache's three indexes over nodes it does not own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/rap/rescache.h"

namespace {

struct Nodes {
    std::vector<reslist *> all;
    ~Nodes()
    {
        for (reslist *n : all)
            reslist_free(n);
    }
    reslist *make(unsigned char first, const char *type, bool created = false)
    {
        resid id{};
        id.identity[0] = first;
        id.identity[5] = 7;
        id.seq = 1;
        attr *attrs = type ? attr_new("type", type) : nullptr;
        if (created)
            attrlist_set(&attrs, "types created", "x");
        all.push_back(reslist_new(&id, attrs));
        return all.back();
    }
};

using Cache = std::unique_ptr<rescache, void (*)(rescache *)>;
Cache new_cache()
{
    return Cache(init_rescache(), destroy_rescache);
}

uint32_t hint_of(const resid &id)
{
    uint32_t h;
    std::memcpy(&h, id.identity + 24, sizeof h);
    return h;
}

TEST(Rescache, LooksUpByNumberWithStaleOrWildHints)
{
    auto c = new_cache();
    Nodes n;
    // Inserted out of order: later insertions shift earlier hints.
    for (unsigned char b : {50, 10, 40, 20, 30})
        addto_rescache(c.get(), n.make(b, "T"));
    for (reslist *node : n.all) {
        resid probe = node->res.id;
        EXPECT_EQ(querybyid_rescache(c.get(), &probe), node);
        // The search refreshed the stored hint to the true position.
        EXPECT_EQ(c->byid[hint_of(node->res.id)], node);
    }
    resid wild = n.all[0]->res.id;
    uint32_t past = 999;
    std::memcpy(wild.identity + 24, &past, sizeof past);
    EXPECT_EQ(querybyid_rescache(c.get(), &wild), n.all[0]);
    // Bytes past the resource number (the hint, the mark) are not identity.
    wild.identity[31] = 1;
    EXPECT_EQ(querybyid_rescache(c.get(), &wild), n.all[0]);
    resid absent = n.all[0]->res.id;
    absent.identity[0] = 11;
    EXPECT_EQ(querybyid_rescache(c.get(), &absent), nullptr);
    EXPECT_EQ(find_byresid(nullptr, n.all[0]), RESCACHE_NONE);
}

TEST(Rescache, TypeTableFollowsUseAndEmptiesWithItsNodes)
{
    auto c = new_cache();
    Nodes n;
    reslist *a = n.make(1, "A");
    reslist *b1 = n.make(2, "B");
    reslist *b2 = n.make(3, "B");
    reslist *cc = n.make(4, "C");
    reslist *untyped = n.make(5, nullptr);
    for (reslist *x : {a, b1, b2, cc, untyped})
        addto_rescache(c.get(), x);

    // A type moves forward one place per lookup until it is first; adding
    // b2 looked B up too: the table is B, A, C.
    EXPECT_EQ(find_types(&c->types, "c"), 1u);
    EXPECT_EQ(find_types(&c->types, "C"), 0u);
    EXPECT_EQ(find_types(&c->types, "C"), 0u);
    EXPECT_EQ(c->types[1].name, "B");

    reslist **nodes = nullptr;
    ASSERT_EQ(querybytype_rescache(c.get(), "b", &nodes), 2u);
    EXPECT_EQ(nodes[0], b1);
    EXPECT_EQ(nodes[1], b2);

    residlist *ids = nullptr;
    oneofeachtype(c.get(), &ids);
    // In type-table order (B, C, A after the lookups above), first node each.
    std::vector<unsigned char> firsts;
    for (residlist *i = ids; i; i = i->next)
        firsts.push_back(i->id.identity[0]);
    EXPECT_EQ(firsts, (std::vector<unsigned char>{2, 4, 1}));
    residlist_free(ids);

    // Untyped: found by number, by no type.
    EXPECT_EQ(querybyid_rescache(c.get(), &untyped->res.id), untyped);

    deletefrom_rescache(c.get(), cc);
    EXPECT_EQ(querybytype_rescache(c.get(), "C", &nodes), 0u);
    EXPECT_EQ(nodes, nullptr);
    EXPECT_EQ(c->types.size(), 2u);
    EXPECT_EQ(querybyid_rescache(c.get(), &cc->res.id), nullptr);
    deletefrom_rescache(c.get(), b1);
    ASSERT_EQ(querybytype_rescache(c.get(), "B", &nodes), 1u);
    EXPECT_EQ(nodes[0], b2);

    auto empty = new_cache();
    ids = reinterpret_cast<residlist *>(1);
    oneofeachtype(empty.get(), &ids);
    EXPECT_EQ(ids, nullptr);
}

TEST(Rescache, TypesCreatedListHoldsEachNodeOnce)
{
    auto c = new_cache();
    Nodes n;
    reslist *x = n.make(1, "T", true);
    reslist *y = n.make(2, "T");
    addto_rescache(c.get(), x);
    addto_rescache(c.get(), y);
    addto_created(c.get(), x);
    addto_created(c.get(), y);  // lacks the attribute
    reslist **nodes = nullptr;
    ASSERT_EQ(querybycreated_rescache(c.get(), &nodes), 1u);
    EXPECT_EQ(nodes[0], x);

    // Equal numbers in two nodes (two directories): deletion removes the
    // node asked for, not its twin.
    reslist *twin = n.make(1, "T");
    addto_rescache(c.get(), twin);
    deletefrom_rescache(c.get(), x);
    EXPECT_EQ(querybycreated_rescache(c.get(), &nodes), 0u);
    EXPECT_EQ(querybyid_rescache(c.get(), &x->res.id), twin);
}

}  // namespace
