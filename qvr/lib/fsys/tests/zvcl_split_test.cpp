// File split and join for multi-stream replication on two stand-in
// appliances: slice lengths, slice files cut by synthesis and checked with
// coreutils, the join over an older longer file, and the cleanup.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "qvr/lib/fsys/tests/zvlink_files.h"
#include "qvr/lib/fsys/zvcl_copy.h"
#include "qvr/lib/fsys/zvcl_split.h"

namespace {

constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;

TEST(SliceLength, PreferredLengthsAndTheSizeTest)
{
    struct Case {
        uint64_t size;
        int factor;
        uint32_t streams;
        uint64_t length;
        int large_enough;
    } cases[] = {
        {10 * GiB, 31, 4, 2 * GiB, 1},    {7 * GiB, 31, 4, 2 * GiB, 1},
        {3 * GiB - 1, 31, 4, 2 * GiB, 0}, {3 * GiB, 31, 4, 2 * GiB, 1},
        {100 * GiB, 31, 0, 2 * GiB, 1},   {7 * MiB, 20, 4, 2 * MiB, 1},
        {7 * MiB, 84, 4, 2 * MiB, 1},  // only the low six bits of the factor
        {1, 31, 4, 2 * GiB, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " f" + std::to_string(c.factor));
        EXPECT_EQ(zvcl_ams_slice_length(c.size, c.factor, c.streams), c.length);
        EXPECT_EQ(qx_zvcl_is_ams_supported_file_size(c.size, c.factor, c.streams), c.large_enough);
    }
}

class Split : public ZvFiles {
protected:
    void SetUp() override
    {
        ZvFiles::SetUp();
        add_host("zv2");
        dst_cd_ = connect("zv2");
        clear_calls();
    }
    std::string remote(const std::string &rel) { return dir_ + "/hosts/zv2/fs/" + rel; }
    std::vector<uint64_t> lengths(const zv_slice_list &list)
    {
        std::vector<uint64_t> out;
        for (zv_slice *s = list.head; s; s = s->next)
            out.push_back(s->length);
        return out;
    }
    int32_t dst_cd_ = -1;
};

TEST_F(Split, SevenMibSplitsCopiesAndJoinsIdenticallyOverALongerFile)
{
    put_bytes("su/backups/set/file", 7 * MiB);
    zv_slice_list list{};
    errinfo *err = qx_zvcl_split_file(cd_, dst_cd_, "/su/backups/set/file", "/su/repl/file", "s",
                                      20, 4, &list, 1);
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_EQ(lengths(list), (std::vector<uint64_t>{2 * MiB, 2 * MiB, 3 * MiB}));
    EXPECT_EQ(list.count, 3u);
    EXPECT_STREQ(list.head->source_name, "/su/backups/active/file_ams/s.0");
    EXPECT_STREQ(list.tail->destination_name, "/su/repl/file_ams/s.2");
    for (zv_slice *s = list.head; s; s = s->next) {
        // Each source slice is the region that dd cuts from the source.
        const std::string region = testutil::run_output(
            "dd if='" + fs("su/backups/set/file") +
            "' bs=1M skip=" + std::to_string(s->offset / MiB) +
            " count=" + std::to_string(s->length / MiB) + " status=none | sha256sum");
        EXPECT_EQ(sha256(fs(s->source_name + 1)), region) << s->source_name;
        ASSERT_EQ(qx_zvcl_copyfile(cd_, s->source_name, dst_cd_, s->destination_name), nullptr);
    }
    put_bytes("../../zv2/fs/su/repl/file", 9 * MiB, 99);  // an older, longer file
    ASSERT_EQ(qx_zvcl_join_file(dst_cd_, "/su/repl/file", &list), nullptr);
    EXPECT_EQ(sha256(remote("su/repl/file")), sha256(fs("su/backups/set/file")));

    ASSERT_EQ(qx_zvcl_cleanup_ams_resources(&list, cd_, dst_cd_, nullptr, 0), nullptr);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(testutil::run_output("find '" + dir_ + "/hosts' -name '*_ams*'"), "");
    EXPECT_TRUE(exists("su/backups/set/file"));
}

TEST_F(Split, RegionLevelReadsTheSourceItselfAndNamesInHex)
{
    put_bytes("su/f", 20 * 1024);
    zv_slice_list list{};
    ASSERT_EQ(qx_zvcl_split_file(cd_, dst_cd_, "/su/f", "/out/f", "x", 10, 20, &list, 2), nullptr);
    ASSERT_EQ(list.count, 20u);
    std::vector<std::string> endings;
    for (zv_slice *s = list.head; s; s = s->next) {
        EXPECT_STREQ(s->source_name, "/su/f");
        const std::string name = s->destination_name;
        endings.push_back(name.substr(name.rfind('.') + 1));
    }
    EXPECT_EQ(endings[9], "9");
    EXPECT_EQ(endings[10], "a");
    EXPECT_EQ(endings[15], "f");
    EXPECT_EQ(endings[16], "10");
    EXPECT_EQ(endings[17], "11");
    EXPECT_EQ(count_calls("zvp_synthesize_file"), 0u);
    EXPECT_EQ(count_calls("zvp_mkdir 100"), 0u);  // nothing made on the source
    EXPECT_TRUE(access(remote("out/f_ams").c_str(), F_OK) == 0);
    ASSERT_EQ(qx_zvcl_cleanup_ams_resources(&list, cd_, dst_cd_, nullptr, 0), nullptr);
    EXPECT_NE(access(remote("out/f_ams").c_str(), F_OK), 0);
}

TEST_F(Split, RefusalsAndPartialFailures)
{
    put_bytes("a/f", 5000);
    zv_slice_list list{};
    errinfo *err = qx_zvcl_split_file(cd_, dst_cd_, "/a/f", "/o/f", "s", 31, 4, &list, 1);
    EXPECT_EQ(number(err), 143174);
    err_free(err);
    EXPECT_EQ(count_calls("zvp_mkdir"), 0u);
    err = qx_zvcl_split_file(-1, dst_cd_, "/a/f", "/o/f", "s", 31, 4, &list, 1);
    EXPECT_EQ(number(err), 143101);
    err_free(err);

    // A zero-length file: one slice, refused by synthesis, kept for the cleanup.
    put_bytes("a/b/c/empty", 0);
    err = qx_zvcl_split_file(cd_, dst_cd_, "/a/b/c/empty", "/o/empty", "s", 31, 4, &list, 1);
    EXPECT_EQ(number(err), 143104);
    err_free(err);
    EXPECT_EQ(list.count, 1u);
    ASSERT_EQ(qx_zvcl_cleanup_ams_resources(&list, cd_, dst_cd_, nullptr, 0), nullptr);
    EXPECT_EQ(testutil::run_output("find '" + dir_ + "/hosts' -name '*_ams*'"), "");
}

TEST_F(Split, JoinStopsAtASliceOutOfPlace)
{
    put_bytes("su/d/set/f", 7 * MiB);
    zv_slice_list list{};
    ASSERT_EQ(qx_zvcl_split_file(cd_, dst_cd_, "/su/d/set/f", "/j/f", "s", 20, 4, &list, 1),
              nullptr);
    for (zv_slice *s = list.head; s; s = s->next)
        ASSERT_EQ(qx_zvcl_copyfile(cd_, s->source_name, dst_cd_, s->destination_name), nullptr);
    list.head->next->offset += 1;
    errinfo *err = qx_zvcl_join_file(dst_cd_, "/j/f", &list);
    EXPECT_EQ(number(err), 143107);
    err_free(err);
    EXPECT_EQ(testutil::run_output("stat -c %s '" + remote("j/f") + "'"), "2097152\n");

    // One destination slice already gone, an unrelated file in its work directory.
    ASSERT_EQ(unlink(remote(list.tail->destination_name + 1).c_str()), 0);
    put("hosts/zv2/fs/j/f_ams/unrelated", "x");
    EXPECT_EQ(qx_zvcl_cleanup_ams_resources(&list, cd_, dst_cd_, "/j/f", 1), nullptr);
    EXPECT_NE(access(remote("j/f").c_str(), F_OK), 0);
    EXPECT_EQ(access(remote("j/f_ams/unrelated").c_str(), F_OK), 0);
}

// A slice that cannot be removed keeps its work directory; the cleanup goes on
// with the rest and names both, the newest first.
TEST_F(Split, CleanupNamesWhatItCouldNotRemove)
{
    put_bytes("su/backups/set/file", 7 * MiB);
    zv_slice_list list{};
    ASSERT_EQ(qx_zvcl_split_file(cd_, dst_cd_, "/su/backups/set/file", "/su/repl/file", "s", 20, 4,
                                 &list, 1),
              nullptr);
    put("faults", "fail zvp_unlink 1 5040\n");
    errinfo *err = qx_zvcl_cleanup_ams_resources(&list, cd_, dst_cd_, nullptr, 0);
    EXPECT_EQ(number(err), 143111);
    EXPECT_NE(text(err).find(": /su/backups/active/file_ams, /su/backups/active/file_ams/s.0"),
              std::string::npos)
        << text(err);
    err_free(err);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_TRUE(exists("su/backups/active/file_ams/s.0"));
    EXPECT_FALSE(exists("su/backups/active/file_ams/s.1"));
    EXPECT_NE(access(remote("su/repl/file_ams").c_str(), F_OK), 0);
}

TEST_F(Split, EnvironmentTestFollowsLibraryAndAppliances)
{
    struct Case {
        const char *version;
        const char *zvos1;
        const char *zvos2;
        int result;
    } cases[] = {
        {"3.3.0.0", "Stovane OS 7.2.0.1-100", "Stovane OS 6.0.0.0-1", 2},
        {"3.0.0.0", "Stovane OS 7.2.0.1-100", "Stovane OS 6.0.0.0-1", 1},
        {"3.3.0.0", "Stovane OS 5.3.0.0-1", "Stovane OS 7.0.0.0-1", 1},
        {"3.3.0.0", "Stovane OS 5.2.9.0-1", "Stovane OS 7.0.0.0-1", 0},
        {"2.4.0.1", "Stovane OS 7.2.0.1-100", "Stovane OS 7.0.0.0-1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.zvos1 + " / " + c.zvos2);
        release();
        put("hosts/zv1/zvos", std::string(c.zvos1) + "\n");
        put("hosts/zv2/zvos", std::string(c.zvos2) + "\n");
        ASSERT_EQ(init(c.version), nullptr);
        int32_t a = -1, b = -1;
        ASSERT_EQ(qx_zvcl_connect_test_debug(&a, "zv1", "alice", "secret"), nullptr);
        ASSERT_EQ(qx_zvcl_connect_test_debug(&b, "zv2", "alice", "secret"), nullptr);
        EXPECT_EQ(qx_zvcl_is_ams_supported_zv_env(a, b), c.result);
        EXPECT_EQ(qx_zvcl_is_ams_supported_zv_env(a, -1), 0);
    }
}

}  // namespace
