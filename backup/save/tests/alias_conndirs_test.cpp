// The alias road of the connecting directories: the climb from the alias
// name, the side-by-side saves' paths from the simulation file, merges of
// directories met twice, and the records as the save stream carries them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
#include "testutil/resdb_fixture.h"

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
        savelist *list = nullptr;
        ASSERT_EQ(savelist_add(&list, "/mnt/x/a/b", 0, 0), nullptr);
        EXPECT_EQ(connect_dirs(list, &s.sv, 0, 1, 1, nullptr, nullptr), 1);
        savelist_free(list);
        EXPECT_STREQ(name, "/mnt/x/a/b");
        const auto recs = by_name(s.records());
        EXPECT_EQ(recs, (std::map<std::string, Entries>{{"/a/", {{"b/", 2}}}, {"/", {{"a/", 2}}}}));
    }).join();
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

}  // namespace
