// Save-record lookups against the stand-in's client file index as the
// thread's direct session: by name with the inode check and the fall-back on
// the file id (moved files and directories, new links, the newer record
// winning), by name for a list of save times, by file id, and old-style
// directory lists coming back as current ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "backup/save/prior/srbyfileid.h"
#include "backup/save/prior/srlookup.h"
#include "liblocal/data/qjlist.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/unixattr.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/fresh_process.h"
#include "testutil/index_entries.h"
#include "testutil/resdb_fixture.h"

namespace {

constexpr int64_t T1 = 1700000000, T2 = 1700001000, T3 = 1700002000, NOW = 1800000000;
constexpr int64_t DEV = 64770;

// The names of a current entry list with their file numbers.
std::vector<std::pair<std::string, uint64_t>> entries_of(const srlookup *r)
{
    std::vector<std::pair<std::string, uint64_t>> out;
    for (auto *e = static_cast<ndirentry *>(uca_direntry(r->ca)); e; e = e->nd_next)
        out.emplace_back(e->nd_name, e->nd_fileno);
    return out;
}

class Srbyfileid : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        ASSERT_TRUE(index_.connect());
    }
    void TearDown() override { index_.close(); }
    void save(const std::vector<const idxt::Entry *> &entries)
    {
        index_.save(entries);
        index_.open_direct_session();
    }
    // The lookup's file name and by_fileid, or "none".
    static std::string found(srlookup *r)
    {
        std::string s = r ? std::string(r->sr->sr_filename) + (r->by_fileid ? " by fileid" : "")
                          : "none";
        freesr(r);
        return s;
    }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
    idxt::Index index_{"mars"};
};

// The inode check and the record of the file number: the newer record of the
// two stands for the path; without a file-number record the name's record.
TEST_F(Srbyfileid, NameAndFileNumberRecordsTheNewerWins)
{
    // /d/a was saved as inode 5; the file now at /d/a is inode 7, saved
    // earlier (T1) or later (T3) under its old name /old/a.
    const idxt::Entry name_rec("/d/a", T2, 5, DEV, false), moved_early("/old/a", T1, 7, DEV, false),
        moved_late("/old/b/a", T3, 8, DEV, false), dir("/d/", T2, 4, DEV, true);
    save({&name_rec, &moved_early, &moved_late, &dir});
    struct Row {
        const char *path;
        int64_t fileno, dev;
        int inode_test;
        const char *want;
    } const rows[] = {
        {"/d/a", -1, -1, 1, "/d/a"},                // no expected number: the name's record
        {"/d/a", 5, DEV, 1, "/d/a"},                // the same inode
        {"/d/a", 7, DEV, 1, "/d/a"},                // the file-number record is older
        {"/d/a", 8, DEV, 1, "/old/b/a by fileid"},  // it is newer
        {"/d/a", 8, -1, 1, "/d/a"},                 // no device: no file-id lookup
        {"/d/a", 8, DEV, 0, "/d/a"},                // no inode test
        {"/d", -1, -1, 1, "/d/"},                   // a directory: with the separator
        {"/d/", -1, -1, 1, "/d/"},                  // looked up once
        {"/e/a", -1, -1, 1, "none"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(found(getsrbyname(row.path, NOW, row.fileno, row.dev, row.inode_test)), row.want)
            << row.path << " " << row.fileno;
    // Nothing by name: the record of the file number alone.
    EXPECT_EQ(found(getsrbyname("/new/a", NOW, 7, DEV, 1)), "/old/a by fileid");
    // As of a time before any save of it.
    EXPECT_EQ(found(getsrbyname("/d/a", T1, 5, DEV, 1)), "none");
}

// A moved directory keeps its last component; one that got another name is
// not taken for the path (unless renames are accepted). A file of two links
// found by its number comes back as a hard link to the saved name.
TEST_F(Srbyfileid, MovedDirectoriesAndNewLinks)
{
    const idxt::Entry sub("/a/sub/", T1, 20, DEV, true), other("/a/other/", T1, 21, DEV, true),
        file("/a/f", T1, 30, DEV, false, 2), single("/a/g", T1, 31, DEV, false, 1);
    save({&sub, &other, &file, &single});
    EXPECT_EQ(found(getsrbyname("/b/sub/", NOW, 20, DEV, 1)), "/a/sub/ by fileid");
    EXPECT_EQ(found(getsrbyname("/b/renamed/", NOW, 21, DEV, 1)),
              accept_renames() ? "/a/other/ by fileid" : "none");
    // A name with no component to compare is no moved one's either.
    EXPECT_EQ(found(getsrbyname("sub/", NOW, 20, DEV, 1)),
              accept_renames() ? "/a/sub/ by fileid" : "none");
    // A directory for a file name, a file for a directory name.
    EXPECT_EQ(found(getsrbyname("/b/sub", NOW, 20, DEV, 1)), "none");
    EXPECT_EQ(found(getsrbyname("/b/g/", NOW, 31, DEV, 1)), "none");

    srlookup *r = getsrbyname("/b/link", NOW, 30, DEV, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->by_fileid, 1);
    EXPECT_EQ(uca_exttype(r->ca), EXT_HARDLINK);
    EXPECT_STREQ(uca_hardlink_path(r->ca), "/a/f");
    freesr(r);
}

TEST_F(Srbyfileid, NameOnlyRecordsRefusedByTheSetting)
{
    // The setting is read once per process: read here, it would hold for
    // every later case.
    if (!testutil::in_fresh_process())
        return;
    setenv("QVR_NAMEONLY", "n", 1);
    const int ok = name_only_lookups_ok();
    unsetenv("QVR_NAMEONLY");
    if (ok)
        GTEST_SKIP() << "the setting was read before in this process";
    const idxt::Entry name_rec("/d/a", T2, 5, DEV, false);
    save({&name_rec});
    EXPECT_EQ(found(getsrbyname("/d/a", NOW, 9, DEV, 1)), "none");
    EXPECT_EQ(found(getsrbyname("/d/a", NOW, 5, DEV, 1)), "/d/a");
}

// A list of save times as the session keeps one: each node's key and data
// point to one time, matched by value.
struct SaveTimes {
    explicit SaveTimes(std::vector<int64_t> t) : times(std::move(t))
    {
        list = qj_list_new(nullptr, nullptr, compare, nullptr, 0);
        for (int64_t &v : times)
            qj_list_append(list, &v, &v);
    }
    ~SaveTimes() { qj_list_destroy(list); }
    static int32_t compare(const void *a, const void *b)
    {
        return *static_cast<const int64_t *>(a) == *static_cast<const int64_t *>(b) ? 0 : 1;
    }
    std::vector<int64_t> times;
    qj_list *list = nullptr;
};

// The save times are tried from the given one on, each for the save made
// then; a time not in the list starts at the first.
TEST_F(Srbyfileid, ByNameForSaveTimes)
{
    const idxt::Entry at1("/d/a", T1, 5, DEV, false), at3("/d/a", T3, 5, DEV, false);
    save({&at1, &at3});
    SaveTimes times({T3, T2, T1});
    ASSERT_NE(times.list, nullptr);
    auto time_of = [](srlookup *r) {
        const int64_t t = r ? r->sr->sr_savetime : 0;
        freesr(r);
        return t;
    };
    struct Row {
        const char *path;
        int64_t from, want;
    } const rows[] = {
        {"/d/a", T2, T1},     // T2 has no record of it: on to T1
        {"/d/a", T3, T3},     // the given time first
        {"/d/a", T1, T1},     // the last one
        {"/d/a", 12345, T3},  // not in the list: from the first
        {"/d/b", T3, 0},      // every time fails: the list runs out
    };
    for (const Row &r : rows)
        EXPECT_EQ(time_of(getsrbynameforsavetimes(r.path, r.from, 5, DEV, 1, times.list)), r.want)
            << r.path << " from " << r.from;
    // By name a save time asks for the save made then, not the one current
    // then; the file-id fallback still takes the record current at T2.
    SaveTimes only2({T2});
    EXPECT_EQ(getsrbynameforsavetimes("/d/a", T2, -1, -1, 0, only2.list), nullptr);
    EXPECT_EQ(time_of(getsrbynameforsavetimes("/d/a", T2, 5, DEV, 1, only2.list)), T1);
    SaveTimes empty({});
    EXPECT_EQ(getsrbynameforsavetimes("/d/a", T3, 5, DEV, 1, empty.list), nullptr);
    EXPECT_EQ(getsrbynameforsavetimes("/d/a", -1, 5, DEV, 1, times.list), nullptr);
    EXPECT_EQ(getsrbynameforsavetimes("/d/a", T3, 5, DEV, 1, nullptr), nullptr);
    EXPECT_EQ(getsrbynameforsavetimes(nullptr, T3, 5, DEV, 1, times.list), nullptr);
    // The list is only read.
    EXPECT_EQ(qj_list_size(times.list), 3u);
}

// An old-style directory list, continued in a record of its own, comes back
// as one current list in its order; by name and by file id.
TEST_F(Srbyfileid, OldDirectoryListsBecomeCurrentOnes)
{
    idxt::Entry cont("/old/.cont", T1, 90, DEV, false, 1, {{"c", 13}, {"d", 14}});
    cont.old_fileid(90, DEV);
    const idxt::Entry dir("/old/", T1, 40, DEV, true, 1, {{"a", 11}, {"b", 12}, {"", 90}}),
        newer("/x", T2, 41, DEV, false), older("/x-old", T1, 41, DEV, false);
    save({&dir, &cont, &newer, &older});
    const std::vector<std::pair<std::string, uint64_t>> want = {{"a", 11},
                                                                {"b", 12},
                                                                {"c", 13},
                                                                {"d", 14}};
    srlookup *r = getsrbyname("/old", NOW, -1, -1, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(uca_exttype(r->ca), EXT_NDIR);
    EXPECT_EQ(entries_of(r), want);
    freesr(r);
    r = getsrbyfileid(NOW, 40, DEV);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->by_fileid, 0);
    EXPECT_STREQ(r->sr->sr_filename, "/old/");
    EXPECT_EQ(entries_of(r), want);
    freesr(r);
    // The newest record of a file id at or before the time.
    EXPECT_EQ(found(getsrbyfileid(NOW, 41, DEV)), "/x");
    EXPECT_EQ(found(getsrbyfileid(T1 + 5, 41, DEV)), "/x-old");
    EXPECT_EQ(found(getsrbyfileid(NOW, 41, DEV + 1)), "none");
}

}  // namespace
