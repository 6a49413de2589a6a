// Host alias groups: finding heads by any member, moves between groups, order and eviction.
#include "liblocal/net/qjalias.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "testutil/testfiles.h"

namespace {

class QjAlias : public ::testing::Test {
protected:
    void TearDown() override { hostlist_free(&list); }

    // Sorted without duplicates, `deleted` right, every live entry in the
    // chain of its head.
    void check_invariants()
    {
        int32_t deleted = 0;
        for (int32_t i = 0; i < list.count; ++i) {
            const hostlist_entry *e = list.items[i];
            ASSERT_NE(e, nullptr) << i;
            if (i > 0) {
                ASSERT_LT(strcasecmp(list.items[i - 1]->name, e->name), 0) << e->name;
            }
            if (e->status == STATUS_DELETED) {
                ++deleted;
                EXPECT_EQ(e->head, e);
                EXPECT_EQ(e->next, nullptr);
                continue;
            }
            bool in_chain = false;
            for (const hostlist_entry *m = e->head; m; m = m->next)
                in_chain |= m == e;
            EXPECT_TRUE(in_chain) << e->name;
        }
        for (int32_t i = list.count; i < list.capacity; ++i)
            ASSERT_EQ(list.items[i], nullptr);
        EXPECT_EQ(list.deleted, deleted);
    }

    std::vector<std::string> members(const char *name)
    {
        std::vector<std::string> out;
        hostlist_entry *h = hostlist_lookup(&list, name);
        for (hostlist_entry *m = h; m; m = m->next)
            out.push_back(m->name);
        return out;
    }

    hostlist list{};
    time_t later = svc_time() + 1000;
};

TEST_F(QjAlias, GroupsFindTheirHeadByAnyMember)
{
    const char *aliases[] = {"a1", "A2", nullptr};
    hostlist_entry *a = hostlist_add(&list, "10.0.0.1", "hostA", aliases, STATUS_OK, later);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "hostA");
    EXPECT_EQ(hostlist_lookup(&list, "HOSTA"), a);
    EXPECT_EQ(hostlist_lookup(&list, "a2"), a);
    // A new head does not take the address yet ...
    EXPECT_EQ(hostlist_lookup(&list, "10.0.0.1"), nullptr);
    // ... the next add of the same host does, and renews the expiry.
    EXPECT_EQ(hostlist_add(&list, "10.0.0.1", "hostA", nullptr, STATUS_OK, later + 5), a);
    EXPECT_EQ(hostlist_lookup(&list, "10.0.0.1"), a);
    EXPECT_EQ(a->expires, later + 5);
    // Found by address, the group answers whatever name is given.
    EXPECT_EQ(hostlist_add(&list, "10.0.0.1", "other", nullptr, STATUS_OK, later), a);
    EXPECT_EQ(members("hostA"), (std::vector<std::string>{"hostA", "a1", "A2", "10.0.0.1"}));
    EXPECT_EQ(hostlist_group_find(a, "A1"), a->next);
    EXPECT_EQ(hostlist_group_find(a, "nope"), nullptr);
    check_invariants();

    // A name already in the group changes nothing.
    int32_t count = list.count;
    const char *again[] = {"A1", "hosta", nullptr};
    EXPECT_EQ(hostlist_add_names(&list, a, "a2", again), 0);
    EXPECT_EQ(list.count, count);
    EXPECT_EQ(members("hostA").size(), 4u);
    // Empty texts name nothing.
    const char *empty[] = {"", nullptr};
    EXPECT_EQ(hostlist_add_names(&list, a, "", empty), 0);
    EXPECT_EQ(list.count, count);
}

TEST_F(QjAlias, AnAliasMovingGroupsDeletesItsOldGroup)
{
    const char *b_aliases[] = {"b1", "b2", nullptr};
    hostlist_entry *a = hostlist_add(&list, nullptr, "hostA", nullptr, STATUS_OK, later);
    hostlist_entry *b = hostlist_add(&list, nullptr, "hostB", b_aliases, STATUS_OK, later);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const char *moving[] = {"b1", nullptr};
    ASSERT_EQ(hostlist_add_names(&list, a, nullptr, moving), 0);
    EXPECT_EQ(hostlist_lookup(&list, "b1"), a);
    EXPECT_EQ(members("hostA"), (std::vector<std::string>{"hostA", "b1"}));
    // The rest of the old group is deleted, waiting for compaction.
    EXPECT_EQ(b->status, STATUS_DELETED);
    EXPECT_EQ(hostlist_lookup(&list, "b2")->status, STATUS_DELETED);
    EXPECT_EQ(list.deleted, 2);
    check_invariants();

    EXPECT_EQ(hostlist_compact(&list, STATUS_DELETED), 2);
    EXPECT_EQ(list.deleted, 0);
    EXPECT_EQ(hostlist_lookup(&list, "hostB"), nullptr);
    check_invariants();

    hostlist_remove_byname(&list, "B1");
    EXPECT_EQ(a->status, STATUS_DELETED);
    EXPECT_EQ(list.deleted, 2);
    check_invariants();
}

TEST_F(QjAlias, NegativeEntryBecomesAFreshHead)
{
    hostlist_entry *bad = hostlist_add(&list, nullptr, "gone", nullptr, STATUS_UNKNOWN_HOST, later);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->status, STATUS_UNKNOWN_HOST);
    const char *aliases[] = {"g1", nullptr};
    hostlist_entry *h = hostlist_add(&list, "10.9.9.9", "GONE", aliases, STATUS_OK, later + 7);
    EXPECT_EQ(h, bad);
    EXPECT_EQ(h->status, STATUS_OK);
    EXPECT_EQ(h->expires, later + 7);
    EXPECT_EQ(members("gone"), (std::vector<std::string>{"gone", "10.9.9.9", "g1"}));
    EXPECT_EQ(hostlist_lookup(&list, "g1")->status, STATUS_OK);
    check_invariants();
}

TEST_F(QjAlias, SearchAndInsertKeepTheOrder)
{
    int32_t pos = 42;
    EXPECT_EQ(hostlist_bsearch(nullptr, 0, "x", &pos), nullptr);
    EXPECT_EQ(pos, 42);
    // Insertion in scrambled order through the search positions.
    for (int i = 0; i < 2500; ++i) {
        char name[16];
        snprintf(name, sizeof name, "N%05d", (i * 7919) % 2500);
        ASSERT_NE(hostlist_add(&list, nullptr, name, nullptr, STATUS_OK, later), nullptr);
    }
    EXPECT_EQ(list.count, 2500);
    EXPECT_EQ(list.capacity, 3 * HOSTLIST_GROWTH);
    check_invariants();
    for (int i = 0; i < 2500; i += 97) {
        char name[16];
        snprintf(name, sizeof name, "n%05d", i);
        hostlist_entry *e = hostlist_bsearch(list.items, list.count, name, &pos);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(list.items[pos], e);
    }
    EXPECT_EQ(hostlist_bsearch(list.items, list.count, "a", &pos), nullptr);
    EXPECT_EQ(hostlist_bsearch(list.items, list.count, "z", &pos), nullptr);
    EXPECT_EQ(hostlist_lookup(&list, nullptr), nullptr);  // no name finds nothing
    hostlist_remove_byname(nullptr, "n00000");            // nor does a removal without a list
    EXPECT_NE(hostlist_lookup(&list, "n00000"), nullptr);

    // After freeing, the list starts over with one growth step.
    hostlist_free(&list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(hostlist_lookup(&list, "n00001"), nullptr);
    ASSERT_NE(hostlist_add(&list, nullptr, "again", nullptr, STATUS_OK, later), nullptr);
    EXPECT_EQ(list.capacity, HOSTLIST_GROWTH);
}

// A list at its limit: one array of 1024 slots.
class QjAliasBounds : public QjAlias {
protected:
    void SetUp() override { list.limit = HOSTLIST_GROWTH; }

    // Standalone names from n0000 on, until an insert would leave two or
    // fewer free slots; `expired_every` > 0 makes every such name expired.
    void fill(int expired_every, int count)
    {
        const time_t now = svc_time();
        for (int i = 0; i < count; ++i) {
            char name[16];
            snprintf(name, sizeof name, "n%04d", i);
            const time_t exp = expired_every > 0 && i % expired_every == 0 ? now - 10 : later;
            ASSERT_NE(hostlist_add(&list, nullptr, name, nullptr, STATUS_OK, exp), nullptr);
        }
    }
};

TEST_F(QjAliasBounds, ExpiredGroupsGoFirstThenArrayOrder)
{
    // Protected: the self group (expired) and a group at the front.
    const time_t now = svc_time();
    const char *self_aliases[] = {"a-self-alias", nullptr};
    list.self = hostlist_add(&list, nullptr, "a-self", self_aliases, STATUS_OK, now - 10);
    ASSERT_NE(list.self, nullptr);
    // Every other name expired, 1019 names: 1021 used slots, three free.
    fill(2, 1019);
    EXPECT_EQ(list.count, 1021);
    EXPECT_EQ(list.capacity, HOSTLIST_GROWTH);
    check_invariants();

    // The next insert leaves two free: expired groups are evicted until 100 are free.
    ASSERT_NE(hostlist_add(&list, nullptr, "zz-new", nullptr, STATUS_OK, later), nullptr);
    EXPECT_EQ(list.capacity, HOSTLIST_GROWTH);
    EXPECT_EQ(list.capacity - list.count, HOSTLIST_MIN_FREE);
    check_invariants();
    EXPECT_NE(hostlist_lookup(&list, "a-self-alias"), nullptr);
    EXPECT_NE(list.self, nullptr);
    EXPECT_NE(hostlist_lookup(&list, "zz-new"), nullptr);
    // Only expired names went, from the front: n0000, n0002, ...
    EXPECT_EQ(hostlist_lookup(&list, "n0000"), nullptr);
    EXPECT_NE(hostlist_lookup(&list, "n0001"), nullptr);
    EXPECT_EQ(hostlist_lookup(&list, "n0194"), nullptr);
    EXPECT_NE(hostlist_lookup(&list, "n0196"), nullptr);
    for (int32_t i = 0; i < list.count; ++i) {
        const hostlist_entry *e = list.items[i];
        if (e->head != list.self) {
            EXPECT_TRUE(e->expires >= now || strcmp(e->name, "n0196") >= 0) << e->name;
        }
    }
}

TEST_F(QjAliasBounds, LiveGroupsAreEvictedWhenNothingExpired)
{
    const time_t now = svc_time();
    list.self = hostlist_add(&list, nullptr, "n0000-self", nullptr, STATUS_OK, later);
    const char *members3[] = {"n0001-b", "n0001-c", nullptr};
    ASSERT_NE(hostlist_add(&list, nullptr, "n0001-a", members3, STATUS_OK, later), nullptr);
    // Only one expired name, far down the array.
    for (int i = 2; i < 1020; ++i) {
        char name[16];
        snprintf(name, sizeof name, "n%04d", i);
        ASSERT_NE(hostlist_add(&list, nullptr, name, nullptr, STATUS_OK,
                               i == 900 ? now - 1 : later),
                  nullptr);
    }
    // The last insert left two free slots: the expired one went in the first
    // round, then groups in array order (the three-member group counting as
    // three) until 100 slots were free.
    EXPECT_EQ(list.capacity, HOSTLIST_GROWTH);
    EXPECT_EQ(list.capacity - list.count, HOSTLIST_MIN_FREE);
    check_invariants();
    EXPECT_EQ(hostlist_lookup(&list, "n0900"), nullptr);
    EXPECT_NE(list.self, nullptr);
    EXPECT_NE(hostlist_lookup(&list, "n0000-self"), nullptr);
    EXPECT_EQ(hostlist_lookup(&list, "n0001-c"), nullptr);
    EXPECT_EQ(hostlist_lookup(&list, "n0002"), nullptr);
    EXPECT_EQ(hostlist_lookup(&list, "n0095"), nullptr);
    EXPECT_NE(hostlist_lookup(&list, "n0096"), nullptr);
    EXPECT_NE(hostlist_lookup(&list, "n1019"), nullptr);
}

TEST_F(QjAliasBounds, BusyAndSelfGroupsAreNeverEvicted)
{
    // Every name belongs to self or to a busy group: nothing can go.
    const time_t now = svc_time();
    list.self = hostlist_add(&list, nullptr, "self", nullptr, STATUS_OK, now - 5);
    hostlist_entry *busy = hostlist_add(&list, nullptr, "busy", nullptr, STATUS_OK, now - 5);
    ASSERT_NE(busy, nullptr);
    busy->status = STATUS_BUSY;
    for (int i = 0; i < 1010; ++i) {
        char name[16];
        snprintf(name, sizeof name, "s%04d", i);
        ASSERT_EQ(hostlist_add_names(&list, i % 2 ? list.self : busy, name, nullptr), 0);
    }
    EXPECT_EQ(hostlist_purge(&list, 1), 0);
    EXPECT_EQ(list.count, 1012);
    EXPECT_EQ(list.deleted, 0);
    // Filling the array: inserts fail once no slot is left, and nothing is lost.
    int stored = 0;
    for (int i = 0; i < 20; ++i) {
        char name[16];
        snprintf(name, sizeof name, "t%04d", i);
        if (hostlist_add_names(&list, list.self, name, nullptr) == 0)
            ++stored;
    }
    EXPECT_EQ(list.count, list.capacity);
    EXPECT_EQ(stored, list.capacity - 1012);
    check_invariants();
    busy->status = STATUS_OK;
}

TEST_F(QjAlias, PrintPostsOneLinePerEntry)
{
    const char *aliases[] = {"p1", nullptr};
    ASSERT_NE(hostlist_add(&list, nullptr, "printed", aliases, STATUS_OK, svc_time() + 60),
              nullptr);
    ASSERT_NE(hostlist_add(&list, nullptr, "neg", nullptr, STATUS_UNKNOWN_HOST, 0), nullptr);
    char path[] = "/tmp/qjalias.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
    hostlist_print(&list, "LBL");
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    lseek(fd, 0, SEEK_SET);
    std::string out = testutil::read_fd(fd);
    close(fd);
    unlink(path);
    EXPECT_NE(out.find("LBL: hostname: printed, status: STATUS_OK, head: printed, TTL: 60 secs"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("LBL: hostname: p1, status: STATUS_OK, head: printed, TTL: 60 secs"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("LBL: hostname: neg, status: STATUS_UNKNOWN_HOST, head: neg, TTL: 0 secs"),
              std::string::npos)
        << out;
}

}  // namespace
