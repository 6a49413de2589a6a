// A tree saved by the walker into a save stream, read back through the
// save-stream reader and the recover engine, and checked against find(1),
// sha256sum(1) and the files themselves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/mbs.h"
#include <poll.h>
#include "qvr/lib/asm/walk/asm_crwalk.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/asm/walk/asm_rendir.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/asm/walk/tests/walk_fixture.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "qvr/lib/asm/walk/tests/index_standin.h"
#include "testutil/testfiles.h"

namespace {

// Posting takes what msg_create takes: a number where the message reads
// text does not compile.
template <typename... A>
concept posts = requires(const A &...a)
{
    asm_post(0, 1, false, "%s", a...);
};
static_assert(posts<decltype(ARGDESC_STRING), const char *>);
static_assert(!posts<decltype(ARGDESC_INT), int>);

using asmtest::noise;
using asmtest::put;

// sha256sum(1) over the regular files below dir: "./name" to digest.
std::map<std::string, std::string> digests(const std::string &dir)
{
    std::map<std::string, std::string> out;
    std::istringstream in(testutil::run_output(
        "cd '" + dir + "' && find . -type f -not -name '*.tmp' -exec sha256sum {} +"));
    for (std::string line; std::getline(in, line);)
        out[line.substr(66)] = line.substr(0, 64);
    return out;
}

using walktest::entry;
using walktest::Walk;

// find's name for a recorded one: "./" is ".", a directory loses its '/'.
std::string find_name(std::string n)
{
    if (n == "./")
        return ".";
    if (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return "./" + n;
}

char find_type(uint32_t t)
{
    switch (t) {
    case 1:
        return 'f';
    case 2:
        return 'd';
    case 5:
        return 'l';
    case 8:
        return 'p';
    default:
        return '?';
    }
}

TEST_F(Walk, TreeRoundTripAgreesWithFind)
{
    struct stat before {};
    ASSERT_EQ(utime((root + "/a.txt").c_str(), nullptr), 0);
    struct utimbuf old {
        1000000000, 1100000000
    };
    ASSERT_EQ(utime((root + "/a.txt").c_str(), &old), 0);
    ASSERT_EQ(stat((root + "/a.txt").c_str(), &before), 0);

    ASSERT_EQ(save(), OK) << said;
    auto files = read_back();

    // The peer: find over the tree, without the skipped names.
    std::map<std::string, std::string> want;
    std::istringstream in(testutil::run_output(
        "cd '" + root + "' && find . -not -name '*.tmp' -printf '%y %m %s %p\\n'"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string type, mode, size, name;
        w >> type >> mode >> size >> name;
        want[name] = type + " " + mode + " " + size;
    }

    std::map<std::string, std::string> got;
    std::map<std::string, entry> by_name;
    std::vector<std::string> conts;
    std::set<std::string> big_names;
    for (auto &[name, e] : files) {
        EXPECT_EQ(e.status, ASM_OK) << name;
        EXPECT_EQ(e.magic, SF_MAGIC3) << name;
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        if (name.rfind("big/", 0) == 0)
            for (auto &n : e.names)
                big_names.insert(n);
        if (e.dircont) {
            conts.push_back(name);
            continue;
        }
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(e.mode & 07777));
        EXPECT_EQ(got.count(find_name(name)), 0u) << "saved twice: " << name;
        got[find_name(name)] = std::string(1, find_type(e.type)) + " " + mode + " " +
                               std::to_string(e.size);
        by_name[find_name(name)] = e;
    }
    EXPECT_EQ(got, want) << said;

    // The access time read by the save is put back (before anything here
    // reads the file).
    struct stat after {};
    ASSERT_EQ(stat((root + "/a.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_atime, before.st_atime);
    EXPECT_EQ(after.st_mtime, before.st_mtime);

    // Three names of one inode: the first met carries the data, the other
    // two are links to it.
    std::string first;
    for (auto &[name, e] : files)
        if (name == "h1" || name == "h3" || name == "sub/h2") {
            if (first.empty()) {
                first = name;
                EXPECT_TRUE(e.link.empty()) << name;
            } else {
                EXPECT_EQ(e.link, first) << name;
            }
        }
    EXPECT_EQ(by_name["./lnk"].link, "a.txt");

    // Data: every regular file's recovered bytes hash like its source.
    auto source = digests(root), recovered = digests(t.path + "/rec");
    int with_data = 0;
    for (auto &[name, e] : by_name) {
        if (e.type != 1)
            continue;
        const std::string &origin = e.link.empty() ? name : find_name(e.link);
        if (e.link.empty())
            ++with_data;
        const std::string carrier = e.link.empty() ? e.data : by_name[origin].data;
        EXPECT_EQ(recovered[carrier], source[name]) << name;
        EXPECT_FALSE(source[name].empty()) << name;
    }
    EXPECT_EQ(with_data, 2000 + 7);

    // The big directory: its own record last, after continuation records
    // named big//<n>/, together listing every name once.
    ASSERT_GE(conts.size(), 2u);
    for (size_t i = 0; i < conts.size(); ++i)
        EXPECT_EQ(conts[i], "big//<" + std::to_string(i + 1) + ">/");
    const std::vector<std::string> &own = by_name["./big"].names;
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), "/<1>/");
    std::string ls = testutil::run_output("ls -a '" + root + "/big'");
    std::istringstream ln(ls);
    size_t listed = 0;
    for (std::string n; std::getline(ln, n);) {
        if (n == ".")
            continue;
        ++listed;
        EXPECT_EQ(big_names.count(n), 1u) << n;
    }
    EXPECT_EQ(listed, 2001u);
    EXPECT_EQ(big_names.size(), 2001u + conts.size());

    // A directory lists its entries (directories with '/'), not skipped ones.
    std::set<std::string> sub(by_name["./sub"].names.begin(), by_name["./sub"].names.end());
    EXPECT_EQ(sub, (std::set<std::string>{"..", "b.bin", "deep/", "h2"}));
}

TEST_F(Walk, IncrementalSavesOnlyChangedEntries)
{
    ASSERT_EQ(save(), OK) << said;
    // Wait past the tree's change times, then change one file.
    const time_t start = time(nullptr);
    while (time(nullptr) <= start + 1)
        usleep(50000);
    get_asm_t_varp()->When = time(nullptr);
    while (time(nullptr) <= get_asm_t_varp()->When)
        usleep(50000);
    put(root + "/sub/deep/c", "changed\n");
    ASSERT_EQ(save(), OK) << said;
    std::vector<std::string> names;
    auto files = read_back();
    auto recovered = digests(t.path + "/rec");
    for (auto &[name, e] : files) {
        names.push_back(name);
        if (name == "sub/deep/c") {
            EXPECT_EQ(recovered[e.data], digests(root)["./sub/deep/c"]);
        }
        if (name == "sub/") {
            EXPECT_EQ(std::set<std::string>(e.names.begin(), e.names.end()),
                      (std::set<std::string>{"..", "b.bin", "deep/", "h2"}));
        }
    }
    // The changed file and the directories above it, each after its contents.
    EXPECT_EQ(names, (std::vector<std::string>{"sub/deep/c", "sub/deep/", "sub/", "./"}));
}

TEST_F(Walk, MovedDirectoryIsSavedWholeAndFailedLookupsWarn)
{
    ASSERT_EQ(save(), OK) << said;
    state.sv_idx_lookup_ren_dir = 2;
    state.sv_clientdb_disabled = 1;
    state.sv_timelo = 1;
    const time_t start = time(nullptr);
    // The stand-in's client file index as the full save left it: each
    // directory with its inode.
    asmindex::IndexStandIn index;
    index.start();
    std::vector<std::unique_ptr<asmindex::IndexStandIn::record>> dirs;
    std::vector<asmindex::IndexStandIn::record *> stored;
    for (const char *d : {"sub/", "sub/deep/", "big/"}) {
        struct stat st {};
        ASSERT_EQ(lstat((root + "/" + d).c_str(), &st), 0);
        dirs.push_back(std::make_unique<asmindex::IndexStandIn::record>(d, start, st.st_ino));
        stored.push_back(dirs.back().get());
    }
    index.store(stored);
    index.open();
    while (time(nullptr) <= start + 1)
        usleep(50000);
    get_asm_t_varp()->When = time(nullptr);
    state.sv_timehi = get_asm_t_varp()->When;
    while (time(nullptr) <= get_asm_t_varp()->When)
        usleep(50000);
    ASSERT_EQ(rename((root + "/sub/deep").c_str(), (root + "/moved").c_str()), 0);

    const struct {
        const char *rules;  // the index daemon's: one failing lookup of big/
        int result;
        std::set<std::string> saved;
    } cases[] = {
        {"", OK, {"moved/c", "moved/", "sub/", "./"}},
        {"error 5 55000 1 big/\n", WARNING, {"moved/c", "moved/", "sub/", "big/", "./"}},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(index.server.proc.write_file(QVRSIMD_INDEXD_CONF, c.rules));
        const size_t before = index.lookups();
        EXPECT_EQ(save(), c.result) << said;
        std::set<std::string> names;
        for (auto &[name, e] : read_back())
            if (!e.dircont)
                names.insert(name);
        EXPECT_EQ(names, c.saved);
        // Known directories are asked (big/, moved/ and sub/); nothing below
        // a renamed one is.
        EXPECT_EQ(index.lookups() - before, 3u);
        EXPECT_EQ(said.find("File index could not be obtained due to <") != std::string::npos,
                  *c.rules != '\0')
            << said;
    }
    // A full save asks nothing.
    get_asm_t_varp()->When = 0;
    state.sv_when = 0;
    const size_t before = index.lookups();
    EXPECT_EQ(save(), OK);
    EXPECT_EQ(index.lookups(), before);
}

TEST_F(Walk, SkipDirectivesForADirectoryAndForItself)
{
    const struct {
        const char *file, *text;
        std::set<std::string> missing;  // of the names a clean save stores
    } cases[] = {
        // Its parent's directive: not entered.
        {"/sub/.qvr", "skip : deep\n", {"sub/deep/", "sub/deep/c"}},
        // Its own: entered for its directives only; it, its directive file
        // and its entries are not saved.
        {"/sub/deep/.qvr", "skip : .\n", {"sub/deep/", "sub/deep/c", "sub/deep/.qvr"}},
    };
    std::set<std::string> clean;
    ASSERT_EQ(save(), OK) << said;
    for (auto &[name, e] : read_back())
        clean.insert(name);
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        put(root + c.file, c.text);
        EXPECT_EQ(save(), OK) << said;
        ASSERT_EQ(unlink((root + c.file).c_str()), 0);
        std::set<std::string> names, want;
        std::map<std::string, entry> by;
        for (auto &[name, e] : read_back()) {
            names.insert(name);
            by[name] = e;
        }
        for (const std::string &n : clean)
            if (!c.missing.count(n))
                want.insert(n);
        want.insert(std::string(c.file).substr(1));
        for (const std::string &n : c.missing)
            want.erase(n);
        EXPECT_EQ(names, want) << said;
        // Nor listed in sub/.
        const std::vector<std::string> &sub = by["sub/"].names;
        EXPECT_EQ(std::count(sub.begin(), sub.end(), std::string("deep/")), 0);
    }
}

TEST(Checkpoint, TargetComparison)
{
    asmtest::TempDir tmp;
    const struct {
        const char *name, *target;
        int dir, want, cmp, exact;
        const char *said;
    } cases[] = {
        {"a/", "a/b/c", 1, 3, 0, 0, nullptr},  // an ancestor: descend
        {"a/b/", "a/b/c", 1, 3, 0, 0, nullptr},
        {"a/b/a", "a/b/c", 0, 3, -1, 0, nullptr},  // before: not saved
        {"a/b/c", "a/b/c", 0, 3, 0, 1, nullptr},   // the target: not saved
        {"a/b/d", "a/b/c", 0, 3, 1, 0, nullptr},   // after: target cleared
        {"a/b/x", "a/b/", 0, 0, 0, 0, nullptr},    // below a directory target
        {"a/c/", "a/b/", 1, 3, 1, 0, nullptr},
        {"a/c/x", "a/b/c", 0, 5, 1, 0, "Invalid depth of file 'a/c/x', target 'a/b/c'."},
        {"a/b", "a/b/c", 0, 5, 0, 0, "Invalid file (used to be a directory?) 'a/b'"},
    };
    for (auto &c : cases) {
        int cmp = 9, exact = 9, r = -1;
        std::string said = testutil::capture_stderr(tmp.path + "/err", [&] {
            r = cr_compare_target(c.name, c.target, c.dir, &cmp, &exact);
        });
        EXPECT_EQ(r, c.want) << c.name << " / " << c.target;
        if (r == 3) {
            EXPECT_EQ(cmp, c.cmp) << c.name;
            EXPECT_EQ(exact, c.exact) << c.name;
        }
        if (c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
    }
    int cmp = 0;
    EXPECT_EQ(cr_compare_target("a", "a", 0, &cmp, nullptr), 5);
    EXPECT_EQ(cr_compare_target("a", "a", 0, nullptr, &cmp), 5);
}

TEST_F(Walk, CheckpointRestartSavesWhatFollowsTheTarget)
{
    // The checkpoint chain as the stand-in's index holds it: what the
    // broken-off save stored of sub.
    asmindex::IndexStandIn index;
    index.start();
    constexpr int64_t chain_time = 1000;
    asmindex::IndexStandIn::record b("sub/b.bin", chain_time), c("sub/deep/c", chain_time);
    index.store({&b, &c});
    index.open();
    sv_cr_enabled_set_hook(asm_cr_enabled);
    ss_t chain_ss{};
    chain_ss.ss_time = chain_time;
    ss_lst chain{&chain_ss, nullptr};
    state.sv_cr_on = 1;
    state.sv_cr_sslist = &chain;
    state.sv_cr_target = strdup("sub/deep/c");
    ASSERT_EQ(save(), OK) << said;
    std::vector<std::string> names;
    std::map<std::string, entry> by;
    for (auto &[name, e] : read_back()) {
        names.push_back(name);
        by[name] = e;
    }
    // In name order: sub's entries before the target are stored already,
    // the target too; h2 follows it; the ancestors are saved with lists
    // completed from the index, each name once.
    EXPECT_EQ(names, (std::vector<std::string>{"sub/deep/", "sub/h2", "sub/", "./"}));
    EXPECT_EQ(by["sub/"].names, (std::vector<std::string>{"b.bin", "..", "deep/", "h2"}));
    EXPECT_EQ(by["sub/deep/"].names, (std::vector<std::string>{"c", ".."}));
    EXPECT_TRUE(by["sub/h2"].link.empty());
    EXPECT_EQ(state.sv_cr_target, nullptr);
    sv_cr_enabled_set_hook(nullptr);
    state.sv_cr_on = 0;
    state.sv_cr_sslist = nullptr;
}

TEST_F(Walk, LargeSparseFileKeepsItsSizeAndHoles)
{
    // 5 GiB with data at both ends and in the middle; nothing else saved.
    testutil::remove_tree(root);
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    const std::string big = root + "/huge";
    const uint64_t size = 5ull << 30;
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    std::string d = noise(1 << 20, 9);
    for (uint64_t at : {uint64_t(0), size / 2, size - d.size()})
        ASSERT_EQ(pwrite(fd, d.data(), d.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(d.size()));
    close(fd);
    ASSERT_EQ(save(), OK) << said;

    FILE *fp = std::fopen(stream.c_str(), "rb");
    XDR x{};
    xdrstdio_create(&x, fp, XDR_DECODE);
    sfhead h{};
    ASSERT_TRUE(xdr_sfhead(&x, &h));
    EXPECT_STREQ(h.sf_saverec.sr_filename, "huge");
    EXPECT_EQ(h.sf_saverec.sr_catype, UNIXATTR_LEN64);
    uca *o = uca_alloc();
    ASSERT_TRUE(uca_get(&h.sf_saverec, o));
    EXPECT_EQ(uca_size(o), size);
    const std::string out = t.path + "/huge.out";
    fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    fhandle_t f;
    fhandle_init(&f, fd);
    f.bucketless = 1;
    asm_t *a = get_asm_t_varp();
    a->xdrs = &x;
    a->mode = 'r';
    asm_entry_t ae{out.c_str(), a, nullptr};
    asdf_recover(a, &ae, o, &f);
    EXPECT_EQ(f.status, ASM_OK);
    fhandle_end(&f);
    close(fd);
    uca_free(o);
    xdr_sfhead(&__xdr, &h);
    XDR_DESTROY(&x);
    std::fclose(fp);
    // The stream holds the data, not the holes; the copy is the same file.
    struct stat ss {};
    ASSERT_EQ(stat(stream.c_str(), &ss), 0);
    EXPECT_LT(ss.st_size, 16 << 20);
    // python3 maps both files' data extents (SEEK_DATA/SEEK_HOLE) and
    // compares them with the bytes in them, without reading the holes.
    put(t.path + "/extents.py",
        "import os,sys\n"
        "def ext(fd):\n"
        "  n=os.fstat(fd).st_size; at=0; out=[]\n"
        "  while at<n:\n"
        "    try: d=os.lseek(fd,at,os.SEEK_DATA)\n"
        "    except OSError: break\n"
        "    h=os.lseek(fd,d,os.SEEK_HOLE); out.append((d,h)); at=h\n"
        "  return n,out\n"
        "fa=os.open(sys.argv[1],os.O_RDONLY); fb=os.open(sys.argv[2],os.O_RDONLY)\n"
        "na,ea=ext(fa); nb,eb=ext(fb); same=na==nb\n"
        "for d,h in ea+eb:\n"
        "  same=same and os.pread(fa,h-d,d)==os.pread(fb,h-d,d)\n"
        "print('same' if same else 'differ', na, nb)\n");
    // The bytes in either file's data extents agree; outside them both
    // read as holes.
    EXPECT_EQ(testutil::run_output("python3 '" + t.path + "/extents.py' '" + big + "' '" + out +
                                   "'"),
              "same " + std::to_string(size) + " " + std::to_string(size) + "\n");
    EXPECT_LT(std::stoull(testutil::run_output("du -k '" + out + "' | cut -f1")), 64u * 1024);
}

// A holey file under the default module is saved by the hole module; under
// another module it stays with that module.
TEST_F(Walk, HoleyFileOfTheDefaultModuleIsSavedAsHoley)
{
    asm_layer_install();
    const struct {
        const char *directive, *listed;
    } rows[] = {
        {"uasm : sparse\n", "holey -s sparse\n"},
        {"compressasm : sparse\n", "compressasm -s sparse\n"},
    };
    const int was_vflag = Vflag;
    for (const auto &r : rows) {
        put(root + "/.qvr", r.directive);
        Vflag = 2;
        EXPECT_EQ(save(), OK) << said;
        Vflag = was_vflag;
        EXPECT_NE(said.find("sparse is holey"), std::string::npos) << said;
        EXPECT_NE(said.find(r.listed), std::string::npos) << said;
    }
    file_skip_holes_reset();
}

TEST_F(Walk, DescriptorBudgetReopensParentsAtTheirPosition)
{
    asm_t *a = get_asm_t_varp();
    const int32_t budget = a->maxfds;
    std::vector<std::string> normal, conserved;
    ASSERT_EQ(save(), OK) << said;
    for (auto &[name, e] : read_back())
        normal.push_back(name);
    // A parent's stream closed for the budget is closed, not dropped open.
    const int fds = testutil::open_fd_count();
    a->maxfds = 1;
    ASSERT_EQ(save(), OK) << said;
    a->maxfds = budget;
    EXPECT_EQ(testutil::open_fd_count(), fds);
    for (auto &[name, e] : read_back())
        conserved.push_back(name);
    EXPECT_EQ(conserved, normal);
    EXPECT_EQ(a->nopendirs, 0u);
}

TEST_F(Walk, WithoutSubdirectoriesTheTopIsSavedAndItsDirectoriesListed)
{
    Asm_walk_no_subdirs = 1;
    ASSERT_EQ(save(), OK) << said;
    Asm_walk_no_subdirs = 0;
    std::set<std::string> names;
    std::vector<std::string> top;
    for (auto &[name, e] : read_back()) {
        names.insert(name);
        if (name == "./")
            top = e.names;
    }
    EXPECT_EQ(names, (std::set<std::string>{".qvr", "a.txt", "empty", "fifo", "h1", "h3", "lnk",
                                            "sparse", "./"}));
    for (const char *d : {"sub/", "big/"})
        EXPECT_EQ(std::count(top.begin(), top.end(), std::string(d)), 1) << d;
    EXPECT_EQ(said.find("Directory depth may be excessively deep"), std::string::npos);
}

TEST_F(Walk, DeepTreesWarnEvery128LevelsFrom126)
{
    testutil::remove_tree(root);
    std::string p = root;
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
    for (int i = 0; i < 300; ++i) {
        p += "/d";
        ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
    }
    put(p + "/leaf", "x");
    ASSERT_EQ(save(), OK) << said;
    size_t warnings = 0;
    for (size_t at = 0;
         (at = said.find("Directory depth may be excessively deep", at)) != std::string::npos; ++at)
        ++warnings;
    EXPECT_EQ(warnings, 2u) << said;
    auto files = read_back();
    ASSERT_EQ(files.size(), 302u);
    EXPECT_EQ(files.front().first.size(), 300u * 2 + 4);
    EXPECT_EQ(files.back().first, "./");
}

}  // namespace
