// A connecting directory's entry list: appends kept in the cache, lookups
// with and without it, and the mount-point test of a saved child.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "backup/save/conndirs/conndir_list.h"
#include "backup/save/conndirs/conndir_save.h"
#include "backup/save/conndirs/direl_cache.h"
#include "backup/save/common/save.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "liblocal/data/qjhash.h"
#include "qvr/lib/asm/walk/asm_crwalk.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "testutil/testfiles.h"

namespace {

struct ConndirStat {
    statattr *st = statattr_alloc();
    explicit ConndirStat(const std::string &path)
    {
        EXPECT_EQ(svrc_lstat(path.c_str(), st), 0) << path;
    }
    ~ConndirStat() { statattr_free(st); }
};

TEST(ConndirList, AppendsAreFoundExactlyWithOrWithoutCache)
{
    for (bool cached : {true, false}) {
        conndir_sv l{};
        if (cached)
            direl_cache_reset(&l);
        ASSERT_EQ(l.sv_direl_cache != nullptr, cached);
        for (const char *n : {"a", "..", "b/", "c//", "e"})
            ASSERT_EQ(add_direntry(&l, n, 7), NOMOD) << n;
        struct {
            const char *name;
            int exists;
        } cases[] = {{"a", 1}, {"..", 1}, {"b/", 1}, {"c//", 1}, {"e", 1},
                     {"b", 0}, {"c/", 0}, {"a/", 0}, {"f", 0}};
        for (const auto &c : cases)
            EXPECT_EQ(direntry_exists(&l, c.name), c.exists) << c.name << " cached " << cached;
        EXPECT_EQ(direntry_exists(&l, nullptr), 0);
        if (cached) {  // every append is in the cache under its own name
            EXPECT_EQ(htable_count(l.sv_direl_cache), 5u);
            void *c = direl_cache_find(l.sv_direl_cache, "c", DIREL_IGNORE_TRAILING_SEP);
            ASSERT_NE(c, nullptr);
            EXPECT_STREQ(Nde_funcs.nde_name_func(c), "c//");
        }
        direl_cache_destroy(l.sv_direl_cache);
        freedirlist(static_cast<ndirentry *>(l.sv.sv_dirlist));
    }
}

TEST(ConndirList, MountPointIsAnotherDeviceOrACoveredDirectory)
{
    const std::string d = testutil::make_temp_dir("conndir.") + "/";
    ASSERT_EQ(mkdir((d + "sub").c_str(), 0755), 0);
    std::ofstream(d + "file") << "x";
    ConndirStat parent(d), sub(d + "sub"), file(d + "file");

    EXPECT_EQ(is_mntpt_entry(parent.st, file.st, d.c_str(), "file"), 0);
    EXPECT_EQ(is_mntpt_entry(parent.st, sub.st, d.c_str(), "sub"), 0);
    // Not listed in the parent, or a parent that cannot be read: no mount.
    EXPECT_EQ(is_mntpt_entry(parent.st, sub.st, d.c_str(), "gone"), 0);
    EXPECT_EQ(is_mntpt_entry(parent.st, sub.st, (d + "nowhere/").c_str(), "sub"), 0);
    // Something mounted over sub: its status inode is not the listed one.
    ConndirStat covered(d + "sub");
    stat_set_stino(covered.st, stat_get_stino(sub.st) + 1);
    EXPECT_EQ(is_mntpt_entry(parent.st, covered.st, d.c_str(), "sub"), 1);
    // Another device.
    ConndirStat elsewhere(d + "sub");
    stat_set_stdev(elsewhere.st, stat_get_stdev(sub.st) + 1);
    EXPECT_EQ(is_mntpt_entry(parent.st, elsewhere.st, d.c_str(), "sub"), 1);
}

// A directory's list as the index held it, built from (name, file number).
void conndir_fill(conndir_sv *l, const std::vector<std::pair<std::string, uint64_t>> &entries)
{
    for (const auto &[n, id] : entries)
        ASSERT_EQ(add_direntry(l, n.c_str(), id), NOMOD);
}

std::vector<std::pair<std::string, uint64_t>> conndir_entries(const conndir_sv *l)
{
    std::vector<std::pair<std::string, uint64_t>> out;
    for (void *e = l->sv.sv_dirlist; e; e = Nde_funcs.nde_nextentry_func(e))
        out.emplace_back(Nde_funcs.nde_name_func(e), Nde_funcs.nde_fileid_func(e));
    return out;
}

TEST(ConndirList, SavedChildUpdatesItsIndexEntryWithOrWithoutCache)
{
    nde_init();
    std::string d = testutil::make_temp_dir("conndir.") + "/";
    ASSERT_EQ(mkdir((d + "x").c_str(), 0755), 0);
    std::ofstream(d + "f") << "x";
    ConndirStat parent(d), x(d + "x"), f(d + "f");
    const uint64_t xi = stat_get_stino(x.st), fi = stat_get_stino(f.st);
    save_t *sp = get_save_t_varp();
    statattr *kept = sp->statp;
    sp->statp = parent.st;
    for (bool cached : {true, false}) {
        conndir_sv l{};
        l.sv.sv_name = d.data();
        // x was a file when the index listed it, and listed twice.
        conndir_fill(&l, {{"x", 5}, {"g", 6}, {"f/", 7}, {"x", 8}});
        if (cached)
            direl_cache_reset(&l);
        EXPECT_EQ(scandirlist(&l, "x", x.st, 0), 1);
        EXPECT_EQ(scandirlist(&l, "f", f.st, 0), 1);
        EXPECT_EQ(scandirlist(&l, "h", f.st, 0), 0);
        // The cache holds the first of two equal names; a scan meets both.
        const uint64_t second_x = cached ? 8 : xi;
        const std::string second_name = cached ? "x" : "x/";
        EXPECT_EQ(conndir_entries(&l),
                  (std::vector<std::pair<std::string, uint64_t>>{
                      {"x/", xi}, {"g", 6}, {"f", fi}, {second_name, second_x}}))
            << "cached " << cached;
        if (cached) {  // renamed entries stay findable under their new names
            ASSERT_NE(l.sv_direl_cache, nullptr);
            EXPECT_EQ(direl_cache_find(l.sv_direl_cache, "x/", DIREL_EXACT), l.sv.sv_dirlist);
            EXPECT_NE(direl_cache_find(l.sv_direl_cache, "f", DIREL_EXACT), nullptr);
            EXPECT_EQ(direl_cache_find(l.sv_direl_cache, "f/", DIREL_EXACT), nullptr);
            EXPECT_EQ(direntry_exists(&l, "x/"), 1);
        }
        // Appends after the updates land at the end of the list.
        ASSERT_EQ(add_direntry(&l, "z", 9), NOMOD);
        EXPECT_EQ(conndir_entries(&l).back(), (std::pair<std::string, uint64_t>{"z", 9}));
        direl_cache_destroy(l.sv_direl_cache);
        freedirlist(static_cast<ndirentry *>(l.sv.sv_dirlist));
    }
    // A continuation the index cannot give back stays in the list as it was:
    // the rest of the list is not lost, the entries before it still count.
    {
        conndir_sv l{};
        l.sv.sv_name = d.data();
        conndir_fill(&l, {{"f", 1}, {"/<1>/", 77}});
        EXPECT_EQ(scandirlist(&l, "f", f.st, 0), 1);
        const std::string said = testutil::capture_stderr(d + "err", [&] {
            EXPECT_EQ(scandirlist(&l, "x", x.st, 0), 0);
        });
        // Asked for under the name the walk gives a continued record.
        const std::string dir = d.substr(0, d.size() - 1);
        EXPECT_NE(said.find("`" + dir + "//<1>/'"), std::string::npos) << said;
        EXPECT_EQ(conndir_entries(&l),
                  (std::vector<std::pair<std::string, uint64_t>>{{"f", fi}, {"/<1>/", 77}}));
        const std::string again = testutil::capture_stderr(d + "err", [&] {
            EXPECT_EQ(expand_dircont_entries(&l, 0), 0);
        });
        EXPECT_NE(again.find("`" + dir + "//<1>/'"), std::string::npos) << again;
        // A directory named without its closing separator asks for the same record.
        std::string bare = dir;
        l.sv.sv_name = bare.data();
        const std::string bare_said = testutil::capture_stderr(d + "err", [&] {
            EXPECT_EQ(expand_dircont_entries(&l, 0), 0);
        });
        EXPECT_NE(bare_said.find("`" + dir + "//<1>/'"), std::string::npos) << bare_said;
        l.sv.sv_name = d.data();
        EXPECT_EQ(conndir_entries(&l).size(), 2u);
        freedirlist(static_cast<ndirentry *>(l.sv.sv_dirlist));
    }
    {  // nothing continued: nothing asked for
        conndir_sv l{};
        l.sv.sv_name = d.data();
        conndir_fill(&l, {{"f", 1}, {"g/", 2}});
        EXPECT_EQ(expand_dircont_entries(&l, 0), 1);
        EXPECT_EQ(conndir_entries(&l).size(), 2u);
        freedirlist(static_cast<ndirentry *>(l.sv.sv_dirlist));
    }
    sp->statp = kept;
}

TEST(ConndirList, CheckpointRestartTargetDecidesWhichConnectingDirectoriesAreSaved)
{
    // What the walker's install at program start puts there.
    sv_cr_enabled_set_hook(asm_cr_enabled);
    struct {
        bool cr_on;
        const char *target;  // absent: none
        const char *dir;
        int save;
        bool target_kept;
    } cases[] = {
        {false, "/a/b/c", "/a/", 1, true},    // no checkpoint restart
        {true, nullptr, "/a/", 1, false},     // nothing to restart from
        {true, "/a/b/", "/a/b/", 0, false},   // the target itself: done, forgotten
        {true, "/a/b/c", "/a/b/", 1, false},  // below D: passed
        {true, "/a/bc", "/a/b/", 1, false},   // as long as D: passed
        {true, "/a", "/a/b/", 0, true},       // above D: not reached yet
        {true, "/a/b/m//", "/a/", 0, true},   // a mount point: none saved
    };
    for (const auto &c : cases) {
        svstate_t fs{};
        fs.sv_cr_on = c.cr_on;
        fs.sv_cr_target = c.target ? strdup(c.target) : nullptr;
        conndir_sv l{};
        l.sv.sv_state = &fs;
        std::string dir = c.dir;
        l.sv.sv_name = dir.data();
        EXPECT_EQ(conndir_cr_check(&l), c.save)
            << c.dir << " target " << (c.target ? c.target : "-");
        EXPECT_EQ(fs.sv_cr_target != nullptr, c.target_kept) << c.dir;
        if (fs.sv_cr_target) {
            EXPECT_STREQ(fs.sv_cr_target, c.target) << "trailing separators put back";
        }
        free(fs.sv_cr_target);
    }
}

// A directory's first child starts its list from the disk: every entry but
// "." with its kind mark and inode ("..": its directory-entry inode); a
// child that is gone is still named, with file number 0; a -d name lists
// the saved child under its last component.
TEST(ConndirList, FirstChildReadsTheDirectoryFromDisk)
{
    nde_init();
    const std::string d = testutil::make_temp_dir("conndir.") + "/";
    ASSERT_EQ(mkdir((d + "x").c_str(), 0755), 0);
    std::ofstream(d + "f") << "f";
    ConndirStat parent(d), up(d + ".."), x(d + "x"), f(d + "f");
    save_t *sp = get_save_t_varp();
    statattr *kept = sp->statp;
    sp->statp = parent.st;
    char *buf = getName();
    const std::string was = buf;
    snprintf(buf, static_cast<size_t>(getNameMaxSize()), "%s", d.c_str());
    conndir_sv l{};
    l.sv.sv_name = buf;
    l.sv.sv_ep = buf + d.size() - 1;
    l.sv.sv_dirtail = &l.sv.sv_dirlist;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(d.c_str()), 0);
    EXPECT_EQ(conndir_add_entry(&l, "x", 0, 0, nullptr), 1);
    auto listed = conndir_entries(&l);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::pair<std::string, uint64_t>>{{"..", stat_get_stino(up.st)},
                                                             {"f", stat_get_stino(f.st)},
                                                             {"x/", stat_get_stino(x.st)}}));
    EXPECT_STREQ(buf, d.c_str());  // the name is cut back to the directory
    const std::string said = testutil::capture_stderr(d + "err", [&] {
        EXPECT_EQ(conndir_add_entry(&l, "gone", 0, 0, nullptr), 1);
    });
    EXPECT_NE(said.find("Could not stat " + d + "gone"), std::string::npos) << said;
    EXPECT_EQ(conndir_entries(&l).back(), (std::pair<std::string, uint64_t>{"gone", 0}));
    EXPECT_EQ(conndir_add_entry(&l, "f", 0, 0, "/mapped/y"), 1);
    EXPECT_EQ(conndir_entries(&l).back(),
              (std::pair<std::string, uint64_t>{"y", stat_get_stino(f.st)}));
    EXPECT_EQ(conndir_entries(&l).size(), 5u);
    direl_cache_destroy(l.sv_direl_cache);
    freedirlist(static_cast<ndirentry *>(l.sv.sv_dirlist));
    snprintf(buf, static_cast<size_t>(getNameMaxSize()), "%s", was.c_str());
    sp->statp = kept;
    EXPECT_EQ(chdir(cwd), 0);
    testutil::remove_tree(d);
}

// A big directory's list brought up to date through the cache and by
// scans gives the same record: every saved child's kind and number, the
// other entries as the index had them, in the same order.
TEST(ConndirList, CacheChangesNoRecordOfABigDirectory)
{
    nde_init();
    const std::string d = testutil::make_temp_dir("conndirbig.") + "/";
    constexpr int N = 3000;
    for (int i = 0; i < N; i += 10) {
        if (i % 20 == 0)
            ASSERT_EQ(mkdir((d + "e" + std::to_string(i)).c_str(), 0755), 0);
        else
            std::ofstream(d + "e" + std::to_string(i)) << "x";
    }
    ConndirStat parent(d);
    save_t *sp = get_save_t_varp();
    statattr *kept = sp->statp;
    sp->statp = parent.st;
    std::vector<std::vector<std::pair<std::string, uint64_t>>> results;
    for (bool cached : {true, false}) {
        conndir_sv l{};
        l.sv.sv_name = const_cast<char *>(d.c_str());
        l.sv.sv_dirtail = &l.sv.sv_dirlist;
        // The index's list: every name a file of a stale number.
        for (int i = 0; i < N; ++i)
            ASSERT_EQ(add_direntry(&l, ("e" + std::to_string(i)).c_str(), 1000000 + i), NOMOD);
        if (cached)
            direl_cache_reset(&l);
        for (int i = 0; i < N; i += 10) {
            ConndirStat child(d + "e" + std::to_string(i));
            EXPECT_EQ(scandirlist(&l, ("e" + std::to_string(i)).c_str(), child.st, 0), 1) << i;
        }
        EXPECT_EQ(l.sv_direl_cache != nullptr, cached);
        results.push_back(conndir_entries(&l));
        direl_cache_destroy(l.sv_direl_cache);
        freedirlist(static_cast<ndirentry *>(l.sv.sv_dirlist));
    }
    EXPECT_EQ(results[0], results[1]);
    ASSERT_EQ(results[0].size(), static_cast<size_t>(N));
    ConndirStat dir0(d + "e0"), file10(d + "e10");
    EXPECT_EQ(results[0][0], (std::pair<std::string, uint64_t>{"e0/", stat_get_stino(dir0.st)}));
    EXPECT_EQ(results[0][1], (std::pair<std::string, uint64_t>{"e1", 1000001}));
    EXPECT_EQ(results[0][10], (std::pair<std::string, uint64_t>{"e10", stat_get_stino(file10.st)}));
    sp->statp = kept;
}

}  // namespace
