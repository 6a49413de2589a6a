// Index paths and index save-set names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/indexpath.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/client/tests/client_testutil.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using clienttest::Mdb;
using clienttest::ThreadDb;

class IndexNames : public testing::Test {
protected:
    void SetUp() override
    {
        mdb.add_client("hostA", clienttest::client_id(7));
        idA = clienttest::id_text(mdb.clients["hostA"]);
        unknown = clienttest::id_text(clienttest::client_id(99));
    }
    resdbt::Tree tree;
    Mdb mdb;
    std::string idA, unknown;
};

TEST_F(IndexNames, ReadableToIdForm)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"index:hostA", "index:" + idA},
        {"<2>index:hostA", "<2>index:" + idA},
        {"<0>index:hostA", "index:" + idA},
        {"index:hostA more", "index:" + idA},  // the client part ends at a blank
        {"index:" + idA, "index:" + idA},
        {"<3>index:" + idA, "<3>index:" + idA},
        {"index:nobody", "index:nobody"},  // no id: unchanged
        {"<x>index:hostA", "<x>index:hostA"},
        {"/data", "/data"},
    };
    for (const auto &c : cases) {
        char *got = ix_ssname_to_id(c.in.c_str());
        ASSERT_NE(got, nullptr) << c.in;
        EXPECT_EQ(got, c.out) << c.in;
        std::free(got);
    }
    EXPECT_EQ(ix_ssname_to_id(nullptr), nullptr);
}

TEST_F(IndexNames, IdToReadableForm)
{
    const struct {
        std::string in;
        const char *out;  // absent: nothing converted
    } cases[] = {
        {"index:" + idA, "index:hostA"},
        {"<3>index:" + idA, "<3>index:hostA"},
        {"index:" + unknown, nullptr},
        {"index:hostA", nullptr},
        {"/data", nullptr},
    };
    testing::internal::CaptureStderr();  // the failed look-up is printed
    for (const auto &c : cases) {
        char *a = ix_ssid_to_name(c.in.c_str());
        char *b = ix_ssid_to_name2(c.in.c_str());
        EXPECT_EQ(a, std::string(c.out ? c.out : c.in)) << c.in;
        if (c.out)
            EXPECT_STREQ(b, c.out) << c.in;
        else
            EXPECT_EQ(b, nullptr) << c.in;
        std::free(a);
        std::free(b);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(IndexNames, Recognition)
{
    const struct {
        std::string name;
        int may_be, with_id;
    } cases[] = {
        {"index:" + idA, 1, 1},  {"<1>index:" + idA, 1, 1},    {"index:hostA", 1, 0},
        {"xindex:" + idA, 0, 0}, {"index:" + idA + "x", 1, 0}, {"/index:", 0, 0},
    };
    for (const auto &c : cases) {
        qjui_t id{};
        EXPECT_EQ(ssname_may_be_index(c.name.c_str()), c.may_be) << c.name;
        EXPECT_EQ(is_index_ssname_with_id(c.name.c_str(), &id), c.with_id) << c.name;
        if (c.with_id) {
            EXPECT_EQ(qjui_cmp(&id, &mdb.clients["hostA"]), 0);
        }
    }
    char buf[QVR_INDEX_PATH_SIZE];
    ASSERT_NE(get_index_ss_name("hostA", buf), nullptr);
    EXPECT_EQ(std::string(buf), "index:" + idA);
    EXPECT_EQ(get_index_ss_name("nobody", buf), nullptr);
    EXPECT_STREQ(get_index_ss_name_readable("hostA", buf), "index:hostA");
}

TEST(IndexPath, DefaultPathIsLowerCaseBelowTheResolvedIndexDir)
{
    resdbt::Tree tree;
    const std::string indexdir = find_qvrindexdir();
    const std::string real = testutil::make_temp_dir("realindex");
    const std::string parent = indexdir.substr(0, indexdir.rfind('/'));
    ASSERT_EQ(system(("mkdir -p '" + parent + "'").c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), indexdir.c_str()), 0) << indexdir;
    char resolved[4096];
    ASSERT_NE(realpath(real.c_str(), resolved), nullptr);

    const std::string linked = real + "/link";
    ASSERT_EQ(mkdir((real + "/target").c_str(), 0700), 0);
    ASSERT_EQ(symlink((real + "/target").c_str(), linked.c_str()), 0);
    ThreadDb db(clienttest::resources({
        {"QVR client", {{"name", "HostA"}}},
        {"QVR client", {{"name", "hostB"}, {"index path", linked.c_str()}}},
    }));

    char buf[QVR_INDEX_PATH_SIZE];
    ASSERT_NE(get_index_path("HostA", buf, 0), nullptr);
    EXPECT_EQ(std::string(buf), std::string(resolved) + "/hosta");
    ASSERT_NE(get_index_path("hostB", buf, 0), nullptr);
    EXPECT_EQ(std::string(buf), linked);
    ASSERT_NE(get_index_path("hostB", buf, 1), nullptr);
    EXPECT_EQ(std::string(buf), std::string(resolved) + "/target");
    EXPECT_EQ(get_cc_t_varp()->cc_indexpath_full, 1);
    EXPECT_EQ(get_index_path("nobody", buf, 1), nullptr);

    // The owner of an index directory: the map variable on every call, else
    // the last component when that client has an index path.
    setenv("QVR_INDEX_PATH_MAP", "mapped:/idx/a", 1);
    char host[256];
    EXPECT_STREQ(index_path_to_host("/idx/a", host, sizeof host), "mapped");
    setenv("QVR_INDEX_PATH_MAP", "other:/idx/a", 1);
    EXPECT_STREQ(index_path_to_host("/idx/a", host, sizeof host), "other");
    EXPECT_STREQ(index_path_to_host("/anything/hostB", host, sizeof host), "hostB");
    EXPECT_EQ(index_path_to_host("/anything/nobody", host, sizeof host), nullptr);
    EXPECT_EQ(index_path_to_host("noslash", host, sizeof host), nullptr);
    unsetenv("QVR_INDEX_PATH_MAP");

    unlink(indexdir.c_str());
    testutil::remove_tree(real);
}

// A path that does not fit its buffer is refused, never cut into the name
// of another directory.
TEST(IndexPath, AnOverlongPathFailsInsteadOfBeingCut)
{
    resdbt::Tree tree;
    const std::string fits(QVR_INDEX_PATH_SIZE - 1, 'f');
    const std::string over = "/" + std::string(QVR_INDEX_PATH_SIZE, 'o');
    ThreadDb db(clienttest::resources({
        {"QVR client", {{"name", "fits"}, {"index path", fits.c_str()}}},
        {"QVR client", {{"name", "over"}, {"index path", over.c_str()}}},
    }));
    char buf[QVR_INDEX_PATH_SIZE];
    ASSERT_NE(get_index_path("fits", buf, 0), nullptr);
    EXPECT_EQ(std::string(buf), fits);
    EXPECT_EQ(get_index_path("over", buf, 0), nullptr);

    char small[16];
    EXPECT_STREQ(get_index_path_from_dbdir("Host", "/idx", small, sizeof small), "/idx/host");
    EXPECT_EQ(get_index_path_from_dbdir("LongerHostName", "/idx", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "");
}

TEST(IndexPath, EnumHostsGivesDistinctNames)
{
    ThreadDb db(clienttest::resources({
        {"QVR client", {{"name", "a"}, {"index path", "/i/a"}}},
        {"QVR client", {{"name", "b"}}},
        {"QVR client", {{"name", "a"}, {"aliases", "a2"}}},
    }));
    char **names = nullptr;
    ASSERT_EQ(enum_hosts(&names), 2);
    ASSERT_NE(names, nullptr);
    std::vector<std::string> got{names[0], names[1]};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(names[2], nullptr);
    for (int i = 0; i < 2; ++i)
        std::free(names[i]);
    std::free(names);
}

TEST(IndexPath, EnumHostsWithoutClients)
{
    ThreadDb db(clienttest::resources({{"QVR pool", {{"name", "p"}}}}));
    char **names = reinterpret_cast<char **>(1);
    EXPECT_EQ(enum_hosts(&names), 0);
    EXPECT_EQ(names, nullptr);
}

TEST_F(IndexNames, IndexBackupStartWalksToAFull)
{
    const std::string byid = "index:" + idA;
    ThreadDb db(
        clienttest::resources({{"QVR client", {{"name", "hostA"}, {"index path", "/i/hostA"}}}}));
    mdb.set_savesets({
        {byid, 600, 7, 0x4 | 0x400, 0},   // aborted: passed over
        {byid, 550, 6, 0x4, 0xFFFFFFFF},  // kept forever: passed over
        {byid, 500, 5, 0x4, 0},
        {byid, 400, 3, 0x0, 0},  // not finished
        {byid, 300, 0, 0x4, 0},
        {byid, 200, 0, 0x4, 0},
    });
    int64_t start = -1;
    EXPECT_EQ(get_index_stime("c", "hostA", 2, 1000, &start), 500);
    EXPECT_EQ(start, 500);

    // Without a full the id form gives up; the index path's save sets are
    // walked from where it stopped.
    mdb.set_savesets({{byid, 500, 5, 0x4, 0},
                      {"/i/hostA", 450, 2, 0x4, 0},
                      {"/i/hostA", 400, 0, 0x4, 0},
                      {"/i/hostA", 700, 0, 0x4, 0}});
    EXPECT_EQ(get_index_stime("c", "hostA", 2, 1000, &start), 500);
    mdb.set_savesets({{byid, 500, 5, 0x4, 0}});
    EXPECT_EQ(get_index_stime("c", "hostA", 2, 1000, &start), 0);
    EXPECT_EQ(start, 0);

    mdb.clear_log();
    const time_t before = std::time(nullptr);
    EXPECT_GE(get_index_stime("c", "hostA", -1, 1000, &start), before);
    EXPECT_EQ(get_index_stime("c", "hostA", 0, 1000, &start), 0);
    EXPECT_EQ(mdb.fetches(), 0);
    EXPECT_EQ(get_index_stime("c", "hostA", 2, 1000, &start), 0);
    EXPECT_GT(mdb.fetches(), 0);  // the count sees the queries it is zero without
}

}  // namespace
