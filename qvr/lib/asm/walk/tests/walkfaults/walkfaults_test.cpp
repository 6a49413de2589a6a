// The walk meeting faults of the file system it cannot be made to give at
// will: a status read that reports another device, an entry that vanishes
// between its directory's read and its status read, a status read's I/O
// error, refused changes of directory and a refused directory read, where
// the tests (run as root) would be let in. This binary links the faults of
// fs_faults.cpp in place of the library's system calls (asm_iosys.cpp).
#include "qvr/lib/asm/asm_modlist.h"
#include "qvr/lib/asm/walk/tests/walk_fixture.h"
#include "qvr/lib/asm/walk/tests/walkfaults/fs_faults.h"

namespace {

using walktest::entry;
using walktest::Walk;

// The module lists (the skip directive among them), as a program that links
// the walker's module lists has them from its start.
const bool Listed = (asm_modlist_install(), true);

TEST_F(Walk, OtherDevicesAndVanishedEntries)
{
    const struct {
        const char *other_dev, *vanished;
        uint32_t xflg;
        int result;
        const char *gone;    // not saved, not listed
        const char *hidden;  // saved as an empty directory "name//"
    } cases[] = {
        {"sub", "", 0, OK, "sub/b.bin", "sub//"},
        {"sub", "", 1, OK, nullptr, nullptr},
        {"", "a.txt", 0, WARNING, "a.txt", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.other_dev) + "|" + c.vanished);
        Other_dev = c.other_dev;
        Vanished = c.vanished;
        get_asm_t_varp()->Xflg = c.xflg;
        EXPECT_EQ(save(), c.result) << said;
        auto files = read_back();
        std::map<std::string, entry> by;
        for (auto &[name, e] : files)
            by[name] = e;
        const std::vector<std::string> &top = by["./"].names;
        if (c.gone) {
            EXPECT_EQ(by.count(c.gone), 0u);
            const std::string base = std::string(c.gone).substr(0, std::string(c.gone).find('/'));
            if (std::string(c.gone).find('/') == std::string::npos) {
                EXPECT_EQ(std::count(top.begin(), top.end(), base), 0);
            }
        }
        if (c.hidden) {
            ASSERT_EQ(by.count(c.hidden), 1u);
            EXPECT_EQ(by[c.hidden].mode, 040755u);
            EXPECT_TRUE(by[c.hidden].names.empty());
            EXPECT_EQ(std::count(top.begin(), top.end(), std::string(c.hidden)), 1);
            EXPECT_EQ(by.count("sub/"), 0u);
        } else {
            EXPECT_EQ(std::count(top.begin(), top.end(), std::string("sub/")), 1);
        }
        if (*c.vanished) {
            EXPECT_NE(said.find("No such file or directory while saving a.txt"), std::string::npos)
                << said;
        }
    }
    get_asm_t_varp()->Xflg = 0;
    Other_dev.clear();
    Vanished.clear();
}

TEST_F(Walk, FailingCallsWarnAndTheWalkGoesOn)
{
    const std::set<std::string> under_sub{"sub/", "sub/b.bin", "sub/h2", "sub/deep/", "sub/deep/c"};
    const struct {
        walk_fault fault;
        int result;
        std::vector<const char *> said;
        std::set<std::string> missing;  // of the names a clean save stores
    } cases[] = {
        {{"a.txt", nullptr, nullptr, nullptr, false},
         WARNING,
         {"cannot stat ", "a.txt: Input/output error", "Input/output error while saving a.txt"},
         {"a.txt"}},
        {{nullptr, "sub", nullptr, nullptr, false},
         WARNING,
         {"sub/: Permission denied"},
         under_sub},
        {{nullptr, nullptr, "/sub/deep", nullptr, false},
         WARNING,
         {"cannot open dir \".\" (sub/deep/): Permission denied"},
         {"sub/deep/", "sub/deep/c"}},
        // ".." refused: back up by the absolute name, nothing lost.
        {{nullptr, nullptr, nullptr, "/sub/deep", false}, OK, {}, {}},
        // No way back at all: the walk stops there.
        {{nullptr, nullptr, nullptr, "/sub/deep", true},
         ERROR,
         {"cannot chdir back to ", "bad directory "},
         {}},
    };
    std::set<std::string> clean;
    ASSERT_EQ(save(), OK) << said;
    for (auto &[name, e] : read_back())
        clean.insert(name);
    ASSERT_EQ(clean.count("sub/deep/c"), 1u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(i);
        Fault = c.fault;
        Quit = 0;
        const int r = save();
        Fault = {};
        EXPECT_EQ(r, c.result) << said;
        for (const char *text : c.said)
            EXPECT_NE(said.find(text), std::string::npos) << text << " in " << said;
        if (c.result == ERROR) {
            EXPECT_EQ(Quit, 1);
            continue;
        }
        std::set<std::string> names, want;
        std::map<std::string, entry> by;
        for (auto &[name, e] : read_back()) {
            names.insert(name);
            by[name] = e;
        }
        for (const std::string &n : clean)
            if (!c.missing.count(n))
                want.insert(n);
        EXPECT_EQ(names, want);
        // The parent still lists what it could not save.
        const std::vector<std::string> &top = by["./"].names;
        EXPECT_EQ(std::count(top.begin(), top.end(), std::string("a.txt")), 1);
        EXPECT_EQ(std::count(top.begin(), top.end(), std::string("sub/")), 1);
        EXPECT_EQ(get_asm_t_varp()->nopendirs, 0u);
    }
    Quit = 0;
}

TEST_F(Walk, ScoutAnnouncesEntriesInsteadOfSavingThem)
{
    testutil::remove_tree(root + "/big");
    Other_dev = "sub";
    asm_t *a = get_asm_t_varp();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    a->mbs_out_fd = out[1];
    a->CCflag = 1;
    EXPECT_EQ(save(), OK) << said;
    a->CCflag = 0;
    Other_dev.clear();
    std::string wire;
    char buf[4096];
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        wire.append(buf, static_cast<size_t>(n));
    }
    XDR_DESTROY(a->mbs_out);
    a->mbs_out = nullptr;
    a->mbs_out_fd = -1;
    close(out[0]);
    close(out[1]);
    std::map<std::string, std::pair<int32_t, uint32_t>> items;
    XDR x{};
    __qjmo_xdrmem_create(&x, wire.data(), static_cast<int>(wire.size()), XDR_DECODE);
    while (XDR_GETPOS(&x) < wire.size()) {
        bool_t more = FALSE;
        ASSERT_TRUE(__qjmo_xdr_bool(&x, &more));
        if (!more)
            break;
        mbs_item it{};
        ASSERT_TRUE(xdr_mbs_item(&x, &it));
        items[it.u.file.name] = {it.mbstype, it.u.file.number};
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mbs_item), &it);
    }
    XDR_DESTROY(&x);
    struct stat h1 {};
    ASSERT_EQ(lstat((root + "/h1").c_str(), &h1), 0);
    const std::map<std::string, std::pair<int32_t, uint32_t>> want{
        {".qvr", {MBS_FNAME, 0}},
        {"a.txt", {MBS_FNAME, 0}},
        {"empty", {MBS_FNAME, 0}},
        {"fifo", {MBS_FNAME, 0}},
        {"lnk", {MBS_FNAME, 0}},
        {"sparse", {MBS_FNAME, 0}},
        {"h1", {MBS_LINKED_FNAME, static_cast<uint32_t>(h1.st_ino)}},
        {"h3", {MBS_LINKED_FNAME, static_cast<uint32_t>(h1.st_ino)}},
        {"sub//", {MBS_MOUNTPOINT, 0}},
        {"./", {MBS_FNAME, 0}},
    };
    EXPECT_EQ(items, want);
    // Nothing went to the save stream.
    struct stat ss {};
    ASSERT_EQ(stat(stream.c_str(), &ss), 0);
    EXPECT_EQ(ss.st_size, 4);
}

}  // namespace
