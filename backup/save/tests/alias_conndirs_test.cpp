// The alias road of the connecting directories: the climb from the alias
// name, the side-by-side saves' paths from the simulation file, merges of
// directories met twice, and the records as the save stream carries them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "backup/save/conndirs/alias_conndirs.h"
#include "backup/save/conndirs/conndir_save.h"
#include "backup/save/conndirs/conndir_sim.h"
#include "backup/save/common/savelist.h"
#include "backup/save/tests/stream_session.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjstring.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "backup/save/prior/srlookup.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/index_entries.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using save_test::Entries;
using save_test::entries_of;
using save_test::Record;
using save_test::StreamSession;

std::map<std::string, Entries> by_name(const std::vector<Record> &records)
{
    std::map<std::string, Entries> out;
    for (const Record &r : records) {
        EXPECT_EQ(out.count(r.name), 0u) << "saved twice: " << r.name;
        out[r.name] = r.entries;
    }
    return out;
}

TEST(AliasConndirs, ClimbSavesEachDirectoryAboveTheAliasName)
{
    StreamSession s;
    void *const setup = ca_setup_func;
    ASSERT_EQ(gen_alias_conndirs("/a/b/c", &s.sv), 1);
    EXPECT_EQ(conndir_registry_size(), 0);
    EXPECT_EQ(ca_setup_func, setup);  // the walk's own set-up is back
    const auto recs = s.records();
    ASSERT_EQ(recs.size(), 3u);
    // Deepest first, each a plain directory naming the child it leads to.
    const char *names[] = {"/a/b/", "/a/", "/"};
    const char *children[] = {"c/", "b/", "a/"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recs[i].name, names[i]);
        EXPECT_EQ(recs[i].mode, 040755u) << names[i];
        EXPECT_EQ(recs[i].entries, (Entries{{children[i], 2}})) << names[i];
    }
}

TEST(AliasConndirs, ConnectDirsTakesTheAliasRoadForAliasedSaves)
{
    std::thread([] {
        StreamSession s;
        setAliasInfo("/mnt/x", "/");
        char name[] = "/mnt/x/a/b";
        s.sv.sv_name = name;
        qj_strlcpy(getName(), "/mnt/x/a/b/f", static_cast<size_t>(getNameMaxSize()));
        savelist *list = nullptr;
        ASSERT_EQ(savelist_add(&list, "/mnt/x/a/b", 0, 0), nullptr);
        EXPECT_EQ(connect_dirs(list, &s.sv, 0, 1, 1, nullptr, nullptr), 1);
        savelist_free(list);
        EXPECT_STREQ(name, "/mnt/x/a/b");
        EXPECT_STREQ(getName(), "/mnt/x/a/b/f") << "the walk's name is put back";
        const auto recs = by_name(s.records());
        EXPECT_EQ(recs, (std::map<std::string, Entries>{{"/a/", {{"b/", 2}}}, {"/", {{"a/", 2}}}}));
    }).join();
}

// Without an alias each directory above the paths is saved once, deepest
// first, up to the rollover directory; a path that is the rollover needs no
// climb at all.
TEST(ConnectDirs, EachDirectoryAboveThePathsIsSavedOnceUpToTheRollover)
{
    const std::string top = testutil::make_real_temp_dir("conndirs");
    ASSERT_FALSE(top.empty());
    ASSERT_TRUE(qj_mkdirpath((top + "/a/b/c").c_str(), 0755));
    ASSERT_TRUE(std::ofstream(top + "/a/x").good());
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const struct {
        std::vector<std::string> paths;
        std::string rollover;
        std::vector<std::pair<std::string, std::vector<std::string>>> saved;  // and children
    } rows[] = {
        // Listed shallow first: the deeper one is climbed first all the same.
        {{"/a/x", "/a/b/c"}, "/", {{"/a/b/", {"c/"}}, {"/a/", {"b/", "x"}}, {"/", {"a/"}}}},
        {{"/a/b"}, "/a/b", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.paths[0]);
        std::thread([&] {
            StreamSession s;
            savelist *list = nullptr;
            for (const std::string &p : r.paths)
                ASSERT_EQ(savelist_add(&list, (top + p).c_str(), 0, 0), nullptr);
            EXPECT_EQ(connect_dirs(list, &s.sv, 0, 0, 0, nullptr, (top + r.rollover).c_str()), 1);
            savelist_free(list);
            const auto recs = s.records();
            ASSERT_EQ(recs.size(), r.saved.size());
            for (size_t i = 0; i < recs.size(); ++i) {
                EXPECT_EQ(recs[i].name, top + r.saved[i].first);
                for (const std::string &child : r.saved[i].second)
                    EXPECT_NE(std::find_if(recs[i].entries.begin(), recs[i].entries.end(),
                                           [&](const auto &e) { return e.first == child; }),
                              recs[i].entries.end())
                        << recs[i].name << " lacks " << child;
            }
        }).join();
        ASSERT_EQ(chdir(cwd), 0);
    }
}

// An entry whose status cannot be read is said and still listed.
TEST(ConnectDirs, AnEntryThatCannotBeStatedIsSaidAndStillListed)
{
    const std::string top = testutil::make_real_temp_dir("conndirs");
    ASSERT_FALSE(top.empty());
    // The directory's name fits; with the entry's name it is too long to stat.
    std::string d = top;
    while (d.size() < 4000)
        d += "/" + std::string(std::min<size_t>(200, 4000 - d.size()), 'd');
    ASSERT_TRUE(qj_mkdirpath(d.c_str(), 0755));
    ASSERT_TRUE(std::ofstream(d + "/c").good());
    const std::string name(200, 'n');
    const int dfd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    const int fd = openat(dfd, name.c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    close(fd);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string err = testutil::make_temp_dir("conndirerr") + "/err";
    std::string said;
    std::thread([&] {
        StreamSession s;
        savelist *list = nullptr;
        ASSERT_EQ(savelist_add(&list, (d + "/c").c_str(), 0, 0), nullptr);
        said = testutil::capture_stderr(err, [&] {
            EXPECT_EQ(connect_dirs(list, &s.sv, 0, 0, 0, nullptr, (top + "/").c_str()), 1);
        });
        savelist_free(list);
        const auto recs = s.records();
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs[0].name, d + "/");
        EXPECT_NE(std::find_if(recs[0].entries.begin(), recs[0].entries.end(),
                               [&](const auto &e) { return e.first == name; }),
                  recs[0].entries.end());
    }).join();
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_NE(said.find("Could not stat " + d + "/" + name), std::string::npos) << said;
    unlinkat(dfd, name.c_str(), 0);
    close(dfd);
}

// The data file as side-by-side saves of one client leave it.
struct SideBySide {
    resdbt::Tree tree;  // the temporary directory in a system root of the test's own
    std::string client = "aliastest" + std::to_string(getpid());
    int guard = -1;
    explicit SideBySide(std::initializer_list<const char *> paths, const std::string &extra = "")
    {
        qj_mkdirpath(find_qvrtmpdir(), 0700);
        guard = simulated_conndir_lock_guard_file(client.c_str());
        EXPECT_NE(guard, -1);
        savelist *l = nullptr;
        for (const char *p : paths)
            EXPECT_EQ(savelist_add(&l, p, 0, 0), nullptr);
        EXPECT_EQ(simulated_conndir_update(client.c_str(), l), 0);
        savelist_free(l);
        if (!extra.empty())
            std::ofstream(simulated_conndir_path(find_qvrtmpdir(), client.c_str(), false),
                          std::ios::app)
                << extra;
    }
    ~SideBySide() { simulated_conndir_cleanup(guard, client.c_str()); }
};

TEST(AliasConndirs, SiblingSavesAreNamedInEveryDirectoryTheyShare)
{
    SideBySide files({"/a/b", "/a/c", "/x/y"}, "r\n\n../up\n");
    StreamSession s;
    ASSERT_EQ(gen_alias_conndirs("/a/b", &s.sv), 1);
    EXPECT_EQ(conndir_registry_size(), 0);
    const auto recs = by_name(s.records());
    // "/a/" reached by three climbs is saved once with all their entries;
    // the relative line is an entry of the directory the own climb starts
    // in; a line naming a path or nothing adds no entry.
    ASSERT_EQ(recs.size(), 3u);
    auto sorted = [](Entries e) {
        std::sort(e.begin(), e.end());
        return e;
    };
    EXPECT_EQ(sorted(recs.at("/a/")), (Entries{{"b/", 2}, {"c/", 2}, {"r/", 2}}));
    EXPECT_EQ(sorted(recs.at("/")), (Entries{{"a/", 2}, {"x/", 2}}));
    EXPECT_EQ(recs.at("/x/"), (Entries{{"y/", 2}}));
}

TEST(AliasConndirs, MergeKeepsTheIndexListAndAppendsWhatItLacks)
{
    nde_init();
    struct {
        Entries climb, index, merged;
        int appended;
    } cases[] = {
        // "b/" is listed as the mount point "b//"; "c" is new.
        {{{"b/", 2}, {"c", 5}}, {{"b//", 0}, {"d", 7}}, {{"b//", 0}, {"d", 7}, {"c", 5}}, 1},
        {{{"d/", 2}}, {{"d", 7}}, {{"d", 7}, {"d/", 2}}, 1},  // "d" does not name "d/"
        {{{"d", 2}}, {{"d/", 7}}, {{"d/", 7}}, 0},
        {{}, {{"e", 1}}, {{"e", 1}}, 0},
        {{{"f/", 2}}, {}, {{"f/", 2}}, 1},
    };
    for (const auto &c : cases) {
        sv_t sv{};
        sv.sv_dirtail = &sv.sv_dirlist;
        for (const auto &[n, id] : c.index)
            ASSERT_EQ(createdirentry(&sv, n.c_str(), id), NOMOD);
        uca *attrs = uca_alloc();
        ASSERT_NE(attrs, nullptr);
        uca_set_catype(attrs, UCA_UNIX);
        uca_set_exttype(attrs, 4);
        uca_set_direntry(attrs, sv.sv_dirlist);
        sv.sv_dirlist = nullptr;
        sv.sv_dirtail = &sv.sv_dirlist;
        for (const auto &[n, id] : c.climb)
            ASSERT_EQ(createdirentry(&sv, n.c_str(), id), NOMOD);
        EXPECT_EQ(merge_index_entries(&sv, attrs), c.appended);
        EXPECT_EQ(entries_of(sv.sv_dirlist), c.merged);
        EXPECT_EQ(uca_direntry(attrs), nullptr);
        // The tail is the last entry: the next append lands at the end.
        ASSERT_EQ(createdirentry(&sv, "z", 9), NOMOD);
        EXPECT_EQ(entries_of(sv.sv_dirlist).back(), (std::pair<std::string, uint64_t>{"z", 9}));
        freedirlist(static_cast<ndirentry *>(sv.sv_dirlist));
        uca_free(attrs);
    }
}

TEST(AliasConndirs, RegisteringAPathTwiceMergesIntoOneNode)
{
    StreamSession s;
    char *buf = getName();
    s.sv.sv_name = buf;
    // The walk's set-up is the process's: a later case walks with its own.
    struct KeepSetup {
        void *const kept = ca_setup_func;
        ~KeepSetup() { ca_setup_func = kept; }
    } keep_setup;
    use_conndir_ca_setup();
    for (const char *child : {"b/", "c/", "b/"}) {
        strcpy(buf, "/a/");
        ASSERT_EQ(createdirentry(&s.sv, child, 2), NOMOD);
        EXPECT_EQ(register_conndir(&s.sv), 3);
        EXPECT_EQ(s.sv.sv_dirlist, nullptr);  // taken by the registry
    }
    EXPECT_EQ(conndir_registry_size(), 1);
    strcpy(buf, "/");
    ASSERT_EQ(createdirentry(&s.sv, "a/", 2), NOMOD);
    EXPECT_EQ(register_conndir(&s.sv), 3);
    EXPECT_EQ(conndir_registry_size(), 2);
    // A climb from "/" itself saves nothing of its own: the final pass
    // saves what was registered.
    ASSERT_EQ(gen_alias_conndirs("/", &s.sv), 1);
    EXPECT_EQ(conndir_registry_size(), 0);
    const auto recs = s.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].name, "/a/");
    EXPECT_EQ(recs[0].entries, (Entries{{"b/", 2}, {"c/", 2}}));
    EXPECT_EQ(recs[1].name, "/");
}

// The index's list of a directory whose continuation the index lost ends
// before it: nothing after it can be told apart from what was lost.
TEST(AliasConndirs, IndexListEndsBeforeALostContinuation)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
    idxt::Index index("mars");
    ASSERT_TRUE(index.connect());
    const idxt::Entry lost("/l/", 1700000000, 41, 1, true, 1,
                           {{"a", 11}, {"/<1>/", 78}, {"b", 12}});
    index.save({&lost});
    index.open_direct_session();
    nde_init();
    std::string name = "/l/";
    sv_t sv{};
    sv.sv_name = name.data();
    srlookup *r = getsrbyname_expanded(&sv);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(entries_of(uca_direntry(r->ca)), (Entries{{"a", 11}}));
    freesr(r);
    index.close();
}

}  // namespace
