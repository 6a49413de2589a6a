// The browselist in the parent: which directories are read and how often,
// what each lists, the cache file's bytes, its unique name, its pruning, and
// the selection skipping a path whose directory cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <forward_list>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes/notes_browselist.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

class Browselist : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_real_temp_dir("browselist");
        cache_ = dir_ + "/cache";
        ASSERT_EQ(mkdir(cache_.c_str(), 0700), 0);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        session_.logger = logger_;
        Notes_session = &session_;
    }
    void TearDown() override
    {
        Notes_session = nullptr;
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    void file(const std::string &rel) { std::ofstream(dir_ + "/" + rel) << "x"; }
    void dir(const std::string &rel) { ASSERT_EQ(mkdir((dir_ + "/" + rel).c_str(), 0755), 0); }
    size_t reads(const std::string &d) const
    {
        const std::string log = testutil::read_file(dir_ + "/log");
        const std::string needle = "Start: dir=" + d + ".\n";
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    }
    static std::vector<std::string> sorted(std::forward_list<std::string> names)
    {
        std::vector<std::string> v(names.begin(), names.end());
        std::sort(v.begin(), v.end());
        return v;
    }

    std::string dir_, cache_;
    tqv_logger_t logger_ = nullptr;
    notes_sess session_;
};

TEST_F(Browselist, EachDirectoryOnTheWayIsReadOnceAndListsItsEntries)
{
    dir("a");
    dir("a/b");
    dir("a/c");
    file("a/b/x.nsf");
    file("a/b/y.nsf");
    file("a/top.ntf");
    // A link to a directory is listed as one.
    ASSERT_EQ(symlink((dir_ + "/a/c").c_str(), (dir_ + "/a/linked").c_str()), 0);
    DirIndexList list(logger_, cache_.c_str());
    list.addParentDirsToIndex((dir_ + "/a/b/x.nsf").c_str());
    list.addParentDirsToIndex((dir_ + "/a/b/y.nsf").c_str());
    list.addParentDirsToIndex((dir_ + "/a/top.ntf").c_str());
    // The first path reads every level; the others stop at a listed one.
    EXPECT_EQ(reads(dir_ + "/a/b"), 1u);
    EXPECT_EQ(reads(dir_ + "/a"), 1u);
    EXPECT_EQ(reads("/"), 1u);
    EXPECT_EQ(sorted(list.entries(dir_ + "/a/b")), (std::vector<std::string>{"x.nsf", "y.nsf"}));
    EXPECT_EQ(sorted(list.entries(dir_ + "/a")),
              (std::vector<std::string>{"b/", "c/", "linked/", "top.ntf"}));
    EXPECT_FALSE(list.contains(dir_ + "/a/c"));
    EXPECT_TRUE(list.contains("/"));
    // Each name costs its length and 16; each directory read its length once.
    uint64_t want = 0;
    for (const std::string &d : {dir_ + "/a/b", dir_ + "/a"}) {
        want += d.size();
        for (const std::string &n : list.entries(d))
            want += n.size() + 16;
    }
    // Everything from the temp dir's parents up to "/" was read too.
    std::string up = dir_;
    while (up.size() > 1) {
        for (const std::string &n : list.entries(up))
            want += n.size() + 16;
        want += up.size();
        up = up.substr(0, up.rfind('/'));
        if (up.empty())
            up = "/";
    }
    for (const std::string &n : list.entries("/"))
        want += n.size() + 16;
    want += 1;
    EXPECT_EQ(list.cacheSize(), want);
    // Nothing for the blank, empty or missing path.
    const size_t before = list.cardinality();
    list.addParentDirsToIndex(nullptr);
    list.addParentDirsToIndex("");
    list.addParentDirsToIndex(" /x/y");
    EXPECT_EQ(list.cardinality(), before);
    list.clear();
    EXPECT_EQ(list.cardinality(), 0u);
    EXPECT_EQ(list.cacheSize(), 0u);
    EXPECT_EQ(list.totalSize(), want);
}

TEST_F(Browselist, AnUnreadableDirectoryIsThrownForTheSelectionToSkip)
{
    DirIndexList list(logger_, cache_.c_str());
    try {
        list.addParentDirsToIndex((dir_ + "/gone/x.nsf").c_str());
        FAIL() << "no throw";
    } catch (const DirIndexList::diropen_errinfo &e) {
        EXPECT_EQ(e.get_errinfo()->structext.id, 31129);
        EXPECT_NE(std::string(e.what()).find(dir_ + "/gone"), std::string::npos);
        msg_free(e.get_errinfo());
    }
    // A stop request ends the read with 79794.
    dir("d");
    file("d/f");
    session_.abortRequested = 1;
    try {
        list.addParentDirsToIndex((dir_ + "/d/f").c_str());
        FAIL() << "no throw";
    } catch (errinfo *e) {
        EXPECT_EQ(e->structext.id, 79794);
        msg_free(e);
    }
}

TEST_F(Browselist, ASpillWritesRecordsAndTheFileIsPrivate)
{
    dir("s");
    file("s/one.nsf");
    dir("s/sub");
    DirIndexList list(logger_, cache_.c_str());
    list.setCacheLimit(0);
    list.addParentDirsToIndex((dir_ + "/s/one.nsf").c_str());
    // Not a listed directory: nothing spills.
    list.flushEntriesToFileCache((dir_ + "/elsewhere").c_str());
    EXPECT_EQ(list.serializedBytes(), 0u);
    const std::vector<std::string> names(list.entries(dir_ + "/s").begin(),
                                         list.entries(dir_ + "/s").end());
    const size_t dirs = list.cardinality();
    list.flushEntriesToFileCache((dir_ + "/s").c_str());
    EXPECT_EQ(list.cardinality(), 0u);
    const std::string text = testutil::read_file(list.cachePath());
    EXPECT_EQ(list.serializedBytes(), text.size());
    // The record of dir_/s: path, count, the names newest first.
    std::string record = dir_ + "/s\n2\n";
    for (const std::string &n : names)
        record += n + "\n";
    EXPECT_NE(text.find(record), std::string::npos) << text;
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_GE(lines, dirs * 3);
    // Read back record by record, the spill gives each directory its names
    // and ends after the last one.
    FILE *f = fopen(list.cachePath().c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string path;
    std::vector<std::string> back;
    size_t records = 0;
    bool found = false;
    while (browselist_read_record(f, &path, &back) == 1) {
        ++records;
        if (path == dir_ + "/s") {
            EXPECT_EQ(back, names);
            found = true;
        }
    }
    EXPECT_TRUE(feof(f));
    fclose(f);
    EXPECT_TRUE(found);
    EXPECT_EQ(records, dirs);
    struct stat st {};
    ASSERT_EQ(lstat(list.cachePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(list.cachePath(), cache_ + "/BrowselistCache_" + std::to_string(getpid()));
}

TEST_F(Browselist, TheCacheNameIsUniqueAndNeverAnotherFile)
{
    const std::string pid = "_" + std::to_string(getpid());
    // A blank and one "/" come off the directory.
    {
        DirIndexList list(logger_, (cache_ + "/ ").c_str());
        EXPECT_EQ(list.cacheDir(), cache_);
        EXPECT_EQ(list.cachePath(), cache_ + "/BrowselistCache" + pid);
        // The probe left nothing behind.
        EXPECT_EQ(access(list.cachePath().c_str(), F_OK), -1);
    }
    // A link planted under the name is passed over, its target untouched.
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), (cache_ + "/BrowselistCache" + pid).c_str()), 0);
    DirIndexList list(logger_, cache_.c_str());
    EXPECT_EQ(list.cachePath(), cache_ + "/BrowselistCache" + pid + pid);
    EXPECT_EQ(testutil::read_file(victim), "keep");
    // A directory nobody may write to is refused at once.
    try {
        DirIndexList bad(logger_, (dir_ + "/missing").c_str());
        FAIL() << "no throw";
    } catch (errinfo *e) {
        EXPECT_EQ(e->structext.id, 91050);
        msg_free(e);
    }
}

// The pruning's clock: a fixed day, whatever the machine's time.
constexpr time_t kPruneNow = 1800000000;
time_t prune_clock()
{
    return kPruneNow;
}

TEST_F(Browselist, ExpiredCacheFilesOfAnyProcessArePrunedAtTheFirstSpill)
{
    const std::string old_file = cache_ + "/browselistcache_999999",
                      young = cache_ + "/BrowselistCache_1", other = cache_ + "/keep.txt";
    for (const std::string &p : {old_file, young, other})
        std::ofstream(p) << "x";
    testutil::set_clock(prune_clock);
    const struct timeval two_days[2] = {{kPruneNow - 2 * 86400, 0}, {kPruneNow - 2 * 86400, 0}};
    const struct timeval today[2] = {{kPruneNow, 0}, {kPruneNow, 0}};
    ASSERT_EQ(utimes(old_file.c_str(), two_days), 0);
    ASSERT_EQ(utimes(other.c_str(), two_days), 0);
    ASSERT_EQ(utimes(young.c_str(), today), 0);
    dir("p");
    file("p/f");
    DirIndexList list(logger_, cache_.c_str());
    list.setCacheLimit(0);
    list.addParentDirsToIndex((dir_ + "/p/f").c_str());
    EXPECT_EQ(access(old_file.c_str(), F_OK), 0);  // nothing pruned before a spill
    list.flushEntriesToFileCache((dir_ + "/p").c_str());
    EXPECT_EQ(access(old_file.c_str(), F_OK), -1);
    EXPECT_EQ(access(young.c_str(), F_OK), 0);
    EXPECT_EQ(access(other.c_str(), F_OK), 0);
    testutil::set_clock(nullptr);
}

}  // namespace
