// The cluster split of a save list by owning host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/save/common/savelist.h"
#include "backup/save/walk/cluster_split.h"
#include "messages/errtype.h"

namespace {

// "since:path" of every group and path of a save list, in order.
std::vector<std::string> split_paths(const savelist *l)
{
    std::vector<std::string> out;
    // The since time belongs to a group, so its paths all print the same prefix; a null list gives
    // an empty vector.
    for (; l; l = l->next)
        for (int i = 0; i < l->count; ++i)
            out.push_back(std::to_string(l->since) + ":" + l->paths[i]);
    return out;
}

// Three rows make two entries: /v2 joins the vhost entry that /v1 opened, although /n came
// between, and node stays second because its first path came later.
TEST(ClusterSplit, EntriesInOrderOfFirstOwner)
{
    struct {
        const char *path;
        const char *owner;
    } const rows[] = {{"/v1", "vhost"}, {"/n", "node"}, {"/v2", "vhost"}};
    split_entry *head = nullptr;
    for (const auto &r : rows) {
        errinfo *e = addss(0, r.path, 4, &head, r.owner);
        EXPECT_EQ(e, nullptr);
        err_free(e);
    }
    // These two stop the test on null, since the checks below dereference both entries.
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->next, nullptr);
    EXPECT_STREQ(head->client, "vhost");
    EXPECT_EQ(split_paths(head->list), (std::vector<std::string>{"0:/v1", "0:/v2"}));
    EXPECT_STREQ(head->next->client, "node");
    EXPECT_EQ(split_paths(head->next->list), (std::vector<std::string>{"0:/n"}));

    split_entry *copy = split_list_copy(head);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->client, "vhost");
    EXPECT_EQ(copy->list, nullptr) << "names only";
    ASSERT_NE(copy->next, nullptr);
    EXPECT_STREQ(copy->next->client, "node");
    // The copy has its own entries, so it is freed apart from the original.
    split_list_free(copy);
    split_list_free(head);
}

TEST(ClusterSplit, AnExplicitClientTakesTheWholeList)
{
    savelist *list = nullptr;
    // /c has another since time than /a and /b, so the list needs a second group, and the split
    // must carry over both.
    for (const auto &[path, since] :
         std::vector<std::pair<const char *, int64_t>>{{"/a", 0}, {"/b", 0}, {"/c", 100}}) {
        errinfo *e = savelist_add(&list, path, since, 0);
        ASSERT_EQ(e, nullptr);
    }
    split_entry *split = cluc_splitsaves(list, "srv", nullptr, "virt");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->next, nullptr);
    EXPECT_STREQ(split->client, "virt");
    EXPECT_EQ(split_paths(split->list), split_paths(list));
    // The literal values are needed as well: the comparison above would also pass if both lists
    // had come out empty.
    EXPECT_EQ(split_paths(split->list), (std::vector<std::string>{"0:/a", "0:/b", "100:/c"}));
    split_list_free(split);
    savelist_free(list);
}

}  // namespace
