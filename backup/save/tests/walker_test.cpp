// The walker callback, its walk points and the size estimate, over a real
// tree with the walker installed; an emitter fed by a director's pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"
#include "backup/save/walk/walker.h"
#include "liblocal/core/qjexit.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

// Big-endian XDR words of the director's items.
struct wire {
    std::vector<unsigned char> b;
    wire &u32(uint32_t v)
    {
        // The shifts 24, 16, 8 and 0 put the high byte first, so 7 is stored as 00 00 00 07.
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(v >> s));
        return *this;
    }
    wire &u64(uint64_t v)
    {
        // The high word goes first, as XDR orders a 64-bit number.
        return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
    }
    wire &str(const std::string &s)
    {
        // The length word counts the text without its padding: a name of 6 bytes is sent as the
        // word 6, the text and two zero bytes.
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        // Testing the whole buffer is enough, since whatever was added before it already ends on a
        // four-byte boundary.
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
    // TRUE, then a file item of kind type without module names.
    wire &file(int32_t type, const std::string &name, uint32_t number)
    {
        // The words after the number are the 0 that ends an empty module list and a 64-bit zero;
        // with_modules() below builds the same layout with names in the list.
        return u32(1).u32(static_cast<uint32_t>(type)).str(name).u32(number).u32(0).u64(0);
    }
};

class WalkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs for each test but the static is initialised once, so the layer is installed a
        // single time per process.
        static const bool installed = [] {
            asm_layer_install();
            return true;
        }();
        (void)installed;
        // The working directory is kept because a walk may change it; TearDown returns here before
        // it removes the tree.
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        dir = testutil::make_real_temp_dir("savewalk");
        ASSERT_FALSE(dir.empty());
        // Captured output and written streams land outside the walked tree,
        // in a directory of this test's own: tests side by side never share it.
        errdir = testutil::make_real_temp_dir("savewalkout");
        ASSERT_FALSE(errdir.empty());
        mkdir((dir + "/sub").c_str(), 0755);
        // The three files hold 5000, 70000 and 1 bytes, and the byte bounds in the tests below
        // rest on these sizes.
        std::ofstream(dir + "/a") << std::string(5000, 'a');
        std::ofstream(dir + "/sub/b") << std::string(70000, 'b');
        std::ofstream(dir + "/sub/c") << "c";
        // This state belongs to the process and not to the fixture, so each flag a walk depends on
        // is set again for every test.
        a = get_asm_t_varp();
        a->Mode = 's';
        a->Bflg = a->Nflg = a->CCflag = a->AAflag = a->Eflg = 0;
        a->Ignor = 1;
        a->When = 0;
        a->Iflg = &a->Ianswer;
        a->Ianswer = 'n';
        snprintf(a->Home, ASM_HOME_MAX, "%s/", dir.c_str());
        // Left set by an earlier test, this would stop the walk before its first point.
        Quit = 0;
        state.sv_asdf = 1;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &callers;
        sp = get_save_t_varp();
        ASSERT_NE(sp, nullptr);
        save_flags_init(&flags, "thishost");
        sp->flags = &flags;
        sp->svp = &sv;
        // Starts at 1 and is cleared by a walk that saves something, which is how the since-time
        // test tells the two outcomes apart.
        sp->all_nomod = 1;
        ssinfo.name = const_cast<char *>("/x");
    }
    void TearDown() override
    {
        // The save state outlives the fixture, so its pointers to the list, the flags and sv are
        // dropped before those go away.
        sp->list = nullptr;
        sp->svp = nullptr;
        sp->flags = nullptr;
        savelist_free(list);
        save_flags_free(&flags);
        free(sv.sv_savepoint);
        a->Home[0] = '\0';
        a->Eflg = a->AAflag = 0;
        Quit = 0;
        // This has to come before the removal below, or the process could be left standing in a
        // deleted directory.
        EXPECT_EQ(chdir(was), 0);
        if (!dir.empty())
            testutil::remove_tree(dir);
        if (!errdir.empty())
            testutil::remove_tree(errdir);
    }
    void add(const std::string &path, int64_t since)
    {
        // The list head is passed by address because adding to an empty list sets it; sp->list is
        // then refreshed so that the walk sees the same head.
        ASSERT_EQ(savelist_add(&list, path.c_str(), since, 0), nullptr);
        sp->list = list;
    }
    // The bytes walker() writes to a counting stream, and its result.
    int walk_counted(uint64_t *bytes)
    {
        *bytes = 0;
        XDR x{};
        // The stream stores nothing and only adds up the bytes it is given, so a walk can be
        // measured without a file.
        xdrcount_create(&x, bytes);
        const int r = walker(&x);
        XDR_DESTROY(&x);
        return r;
    }

    char was[4096];
    std::string dir, errdir;
    asm_t *a = nullptr;
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};
    save_t *sp = nullptr;
    save_flags_t flags{};
    // Receives the result of estimate_paths(): its name appears in the printed lines and its size
    // is the estimated byte total.
    ssinfo_t ssinfo{};
    savelist *list = nullptr;
};

TEST_F(WalkerTest, EstimateMatchesTheWalkItCounts)
{
    add(dir, 0);
    uint64_t walked = 0;
    // The real walk runs first, so that the estimate has a measured total to be compared with.
    ASSERT_EQ(walk_counted(&walked), 1);

    flags.estimate = 1;
    flags.verbose = 0;
    flags.nosave = 0;
    estimate_paths(&ssinfo, list, &sv, &flags);
    // The count-only walk sees every entry and all data, and no more than
    // the real walk writes.
    EXPECT_EQ(sv.sv_nrecords, 5u) << "the tree, sub and three files";
    // 75001 is 5000 + 70000 + 1, the data of the three files without any headers.
    EXPECT_GE(sv.sv_data_bytes, 75001u);
    EXPECT_EQ(ssinfo.size, sv.sv_trailer_bytes + sv.sv_data_bytes);
    EXPECT_LE(ssinfo.size, walked);
    // The estimate may fall short by one percent at most: for 76000 bytes walked it must reach
    // 75240.
    EXPECT_GE(ssinfo.size, walked - walked / 100);
    EXPECT_EQ(a->Bflg, 0u) << "the count-only flag is cleared after the walk";

    // Level skip walks nothing.
    flags.level = -1;
    estimate_paths(&ssinfo, list, &sv, &flags);
    // The size was above 75000 after the first estimate, so 0 shows that this call wrote the
    // result anew.
    EXPECT_EQ(ssinfo.size, 0u);
}

TEST_F(WalkerTest, EstimateLinesFollowVerbosityAndMasquerade)
{
    add(dir + "/a", 0);  // 5000 bytes: 1 record, 1 KB of header, 6 KB with the data
    flags.estimate = 1;
    flags.nosave = 1;
    // The expected texts are printf formats. Those of the masquerade rows have no conversion, so
    // the program name passed to them is simply ignored.
    const struct {
        int verbose;
        const char *masquerade;
        const char *records, *estimated;
    } rows[] = {
        {1, nullptr, "\n%s: /x 1 records 1 KB header 6 KB data\n", "%s: /x 6 KB estimated\n"},
        {0, nullptr, "%s: /x 1 records 1 KB header 6 KB data\n", "%s: /x 6 KB estimated\n"},
        {1, "mask", "\nmask:/x 1 records 1 KB header 6 KB data\n", "mask:/x 6 KB estimated\n"},
        {0, "mask", "mask:/x 1 records 1 KB header 6 KB data\n", "mask:/x 6 KB estimated\n"},
    };
    for (const auto &r : rows) {
        flags.verbose = r.verbose;
        // Each row replaces the string, so the copy made for the row before is freed first; on the
        // first row without one, free() of null does nothing.
        free(flags.masquerade);
        flags.masquerade = r.masquerade ? strdup(r.masquerade) : nullptr;
        const std::string err = testutil::capture_stderr(errdir + "/err", [&] {
            estimate_paths(&ssinfo, list, &sv, &flags);
        });
        SCOPED_TRACE(err);
        // Without a masquerade the lines name the program.
        char prog[256], records[512], estimated[512];
        // The name depends on how the test binary is called, so it is asked for at run time.
        qj_get_progname(prog, sizeof prog);
        snprintf(records, sizeof records, r.records, prog);
        snprintf(estimated, sizeof estimated, r.estimated, prog);
        EXPECT_NE(err.find(records), std::string::npos);
        EXPECT_NE(err.find(estimated), std::string::npos);
        // The text expected at verbosity 0 is also contained in what verbosity 1 prints, so the
        // searches above cannot tell the two apart; an empty line is looked for separately.
        if (r.verbose == 0) {
            EXPECT_EQ(err.find("\n\n"), std::string::npos)
                << "no leading newline below verbosity 1";
        }
    }
    // Without -n the lines need verbosity; Quit silences them.
    flags.nosave = 0;
    flags.verbose = 0;
    std::string err = testutil::capture_stderr(errdir + "/err",
                                               [&] { estimate_paths(&ssinfo, list, &sv, &flags); });
    EXPECT_EQ(err.find("estimated"), std::string::npos) << err;
    // With this set the lines would be printed again, so their absence in the next capture is due
    // to Quit alone.
    flags.nosave = 1;
    Quit = 1;
    err = testutil::capture_stderr(errdir + "/err",
                                   [&] { estimate_paths(&ssinfo, list, &sv, &flags); });
    EXPECT_EQ(err.find("estimated"), std::string::npos) << err;
    Quit = 0;
}

TEST_F(WalkerTest, GroupsWalkWithTheirSinceTimes)
{
    const int64_t future = 4102444800;  // 2100: nothing is newer
    add(dir + "/a", future);
    add(dir + "/sub", future);
    uint64_t bytes = 0;
    // The byte count is not looked at here; what matters is the state that the walk leaves behind.
    ASSERT_EQ(walk_counted(&bytes), 1);
    EXPECT_EQ(sp->all_nomod, 1) << "every point not modified";
    EXPECT_EQ(flags.srs, NOMOD);

    // sp->list still points at the freed list until the next add() replaces it, so no walk may run
    // in between. The null head makes that add() begin a new list.
    savelist_free(list);
    list = nullptr;
    add(dir + "/a", future);
    // A since-time of 0 makes both files under sub count as modified, while /a keeps the far
    // future one and is still skipped.
    add(dir + "/sub", 0);
    ASSERT_EQ(walk_counted(&bytes), 1);
    EXPECT_EQ(sp->all_nomod, 0) << "the second group saved its files";
    // The first point ran with the future time, so 0 here shows that the second point set its own.
    EXPECT_EQ(a->When, 0) << "the last point's since-time";
}

TEST_F(WalkerTest, EndOfListMarkerUnlessEstimating)
{
    add(dir + "/a", 0);
    const std::string stream = errdir + "/walkstream";
    FILE *fp = fopen(stream.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    XDR x{};
    xdrstdio_create(&x, fp, XDR_ENCODE);
    ASSERT_EQ(walker(&x), 1);
    // The stream is destroyed and the file closed before it is read back, or bytes still in the
    // buffer would be missing from the comparison.
    XDR_DESTROY(&x);
    fclose(fp);
    const std::string bytes = testutil::read_file(stream);
    ASSERT_GE(bytes.size(), 8u);
    // FALSE is one XDR word of zeros, so the last four bytes of the stream are enough to recognise
    // it.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0')) << "FALSE ends the file list";

    uint64_t with_marker = 0, without = 0;
    ASSERT_EQ(walk_counted(&with_marker), 1);
    // With this flag the walker leaves out the end marker, so the same list comes out exactly one
    // four-byte word shorter.
    a->Eflg = 1;
    ASSERT_EQ(walk_counted(&without), 1);
    EXPECT_EQ(with_marker, without + 4);
}

// A stop stops the walk; it is said to be a signal only when one came (a
// failure that stops it has said why).
TEST_F(WalkerTest, QuitStopsTheWalk)
{
    add(dir + "/a", 0);
    for (const int signal : {SIGINT, 0}) {
        SCOPED_TRACE(signal);
        // Set before the walk starts, so the stop is noticed before the first point. It stays set
        // for the second round and TearDown clears it.
        Quit = 1;
        quit_signal = signal;
        uint64_t bytes = 0;
        const std::string err = testutil::capture_stderr(errdir + "/err", [&] {
            EXPECT_EQ(walk_counted(&bytes), 0);
        });
        quit_signal = 0;
        // Both sides are truth values: the message must be there for SIGINT and must be missing
        // when no signal number was recorded.
        EXPECT_EQ(err.find("Quit signal received.\n") != std::string::npos, signal != 0) << err;
        EXPECT_EQ(bytes, 4u) << "no point walked, only the end marker";
    }
}

// The test plays the director over two pipes. It writes items to in[1], which the emitter reads
// from in[0], and it reads from out[0] the messages that the emitter writes to out[1].
class EmitterWalk : public WalkerTest {
protected:
    void SetUp() override
    {
        WalkerTest::SetUp();
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(in), 0);
        a->mbs_out_fd = out[1];
        a->mbs_in_fd = in[0];
        a->psstimeout_ka_secs = 0;
    }
    void TearDown() override
    {
        // The streams over the pipes are destroyed while the descriptors are still open, and their
        // pointers are cleared because the shared state is used again by the next test.
        for (XDR **x : {&a->mbs_out, &a->mbs_in}) {
            if (*x)
                XDR_DESTROY(*x);
            *x = nullptr;
        }
        a->mbs_out_fd = a->mbs_in_fd = -1;
        for (int fd : {out[0], out[1], in[0], in[1]})
            close(fd);
        WalkerTest::TearDown();
    }
    // Empties the pipe, so each call returns only what the emitter wrote since the call before.
    std::vector<unsigned char> sent()
    {
        std::vector<unsigned char> got;
        unsigned char buf[4096];
        pollfd p{out[0], POLLIN, 0};
        // A timeout of 0 makes the loop end once the pipe is empty; a plain read would block, as
        // the write end is still open in this process.
        while (poll(&p, 1, 0) == 1) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    static size_t count_of(const std::vector<unsigned char> &hay,
                           const std::vector<unsigned char> &needle)
    {
        size_t n = 0;
        // XDR items start on four-byte boundaries, so only those offsets are compared. Adding the
        // needle's size to i, instead of subtracting it from the hay's, keeps the unsigned bound
        // right when the needle is the longer one.
        for (size_t i = 0; i + needle.size() <= hay.size(); i += 4)
            if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<long>(i)))
                n++;
        return n;
    }
    int out[2]{-1, -1};
    int in[2]{-1, -1};
};

TEST_F(EmitterWalk, WalksTheDirectorsItemsThenItsConnDirs)
{
    // The list gives no path to walk here: the paths come from the director, and the entry
    // supplies only the since-time checked below.
    add(dir, 77);  // the since-time every item takes
    flags.no_conndirs = 0;
    a->AAflag = 1;
    const wire items = wire()
                           .file(MBS_FNAME, dir + "/a", 5)
                           .file(MBS_MOUNTPOINT, dir + "/sub/", 6)
                           .u32(1)
                           .u32(MBS_CONNDIRS)
                           .u32(0);
    // Everything is written before anything is read, which works in one thread because these few
    // items fit into the pipe's buffer.
    ASSERT_EQ(write(in[1], items.b.data(), items.b.size()), static_cast<ssize_t>(items.b.size()));

    savelist scratch{};
    // Neither 0 nor 1, so the checks below show that the call itself set it.
    uint32_t mntpt = 9;
    savelist *p = get_next_walk_point(nullptr, &scratch, 1, &mntpt, sp);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->paths[0], (dir + "/a").c_str());
    EXPECT_EQ(p->paths[1], nullptr);
    EXPECT_EQ(p->since, 77);
    EXPECT_EQ(mntpt, 0u);
    EXPECT_EQ(flags.no_conndirs, 1) << "forced on while the items are walked";

    // Handing back the previous point is what tells the function that its item is done, and the
    // acknowledgement goes out before the next item is read.
    p = get_next_walk_point(p, &scratch, 1, &mntpt, sp);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->paths[0], (dir + "/sub").c_str())
        << "the mount point loses its final separator";
    EXPECT_EQ(mntpt, 1u);
    // The first item was acknowledged with its number when the second was asked for.
    EXPECT_EQ(count_of(sent(), wire().u32(1).u32(7).u32(5).b), 1u);

    // The connecting-directory item is not a point to walk, so this one call acknowledges item 6,
    // takes that item, reads the closing FALSE and returns null.
    EXPECT_EQ(get_next_walk_point(p, &scratch, 1, &mntpt, sp), nullptr);
    EXPECT_EQ(flags.no_conndirs, 0) << "the connecting-directory item restores -K's value";
    EXPECT_EQ(count_of(sent(), wire().u32(1).u32(7).u32(6).b), 1u);
    // The scratch entry held the path of each item in turn; once the end is reached it keeps none.
    EXPECT_EQ(scratch.paths, nullptr);
}

TEST_F(EmitterWalk, EndWithoutConnDirsKeepsThemOff)
{
    add(dir, 0);
    flags.no_conndirs = 0;
    a->AAflag = 1;
    // The list ends straight after the mount point, so no item comes that would put the setting
    // back, and it remains 1 at the end.
    const wire items = wire().file(MBS_MOUNTPOINT, "/", 3).u32(0);
    ASSERT_EQ(write(in[1], items.b.data(), items.b.size()), static_cast<ssize_t>(items.b.size()));
    savelist scratch{};
    uint32_t mntpt = 0;
    savelist *p = get_next_walk_point(nullptr, &scratch, 1, &mntpt, sp);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->paths[0], "/") << "a lone separator stays";
    EXPECT_EQ(get_next_walk_point(p, &scratch, 1, &mntpt, sp), nullptr);
    EXPECT_EQ(flags.no_conndirs, 1);
}

// Each item starts from the default wrappers, whatever the item before left
// (a module's compressor): the CRC, or none when QVR_CHECKSUM says no.
TEST_F(EmitterWalk, EachItemStartsFromTheDefaultWrappers)
{
    add(dir, 0);
    a->AAflag = 1;
    // A null word stands for the variable being unset. The three rows need different results in
    // one process, so the setting has to be read again for each item.
    const struct {
        const char *word;
        const asdf_wrapper *first;
    } rows[] = {{nullptr, &PosixCRC_wrapper}, {"No", nullptr}, {"Yes", &PosixCRC_wrapper}};
    savelist scratch{};
    uint32_t mntpt = 0;
    savelist *p = nullptr;
    uint32_t tag = 0;
    for (const auto &row : rows) {
        if (row.word)
            setenv("QVR_CHECKSUM", row.word, 1);
        else
            unsetenv("QVR_CHECKSUM");
        const wire item = wire().file(MBS_FNAME, dir + "/a", ++tag);
        ASSERT_EQ(write(in[1], item.b.data(), item.b.size()), static_cast<ssize_t>(item.b.size()));
        // Every slot is filled with a wrapper that no row expects, so the checks of the first two
        // show that they were rewritten and not just left alone.
        for (auto &w : state.sv_wrappers)
            w = &Compress_wrapper;
        state.sv_nwrappers = 3;
        p = get_next_walk_point(p, &scratch, 1, &mntpt, sp);
        ASSERT_NE(p, nullptr) << tag;
        // The count has to agree with the array: 1 with the CRC in front, or 0 with an empty first
        // slot.
        EXPECT_EQ(state.sv_nwrappers, row.first ? 1 : 0) << tag;
        EXPECT_EQ(state.sv_wrappers[0], row.first) << tag;
        EXPECT_EQ(state.sv_wrappers[1], nullptr) << tag;
    }
    unsetenv("QVR_CHECKSUM");
    const wire end = wire().u32(0);
    ASSERT_EQ(write(in[1], end.b.data(), end.b.size()), static_cast<ssize_t>(end.b.size()));
    EXPECT_EQ(get_next_walk_point(p, &scratch, 1, &mntpt, sp), nullptr);
}

// TRUE, then a file item of kind type naming modules.
wire with_modules(int32_t type, const std::string &name, uint32_t number,
                  std::initializer_list<const char *> modules)
{
    wire w;
    // Each module name follows a TRUE word and a FALSE word closes the list, so {"null"} is sent
    // as 1, 4, the four letters and 0. Without names the result equals that of wire::file().
    w.u32(1).u32(static_cast<uint32_t>(type)).str(name).u32(number);
    for (const char *m : modules)
        w.u32(1).str(m);
    return w.u32(0).u64(0);
}

// An item's own modules set its functions and wrappers for that item only:
// the next item, naming none, starts from the defaults again. Any module of
// the list is found, the list's first one too (uasm, which undoes a skip).
TEST_F(EmitterWalk, AnItemsModulesLastForThatItemOnly)
{
    add(dir, 0);
    a->AAflag = 1;
    unsetenv("QVR_CHECKSUM");
    // The modules' own function records are looked up by name, so that the state can be compared
    // with them pointer by pointer.
    const asmsfunc *big = find_asmsfunc("bigasm");
    const asmsfunc *squeeze = find_asmsfunc("compressasm");
    ASSERT_TRUE(big && squeeze);
    wire items = with_modules(MBS_FNAME, dir + "/a", 1, {"uasm", "compressasm"});
    const wire second = with_modules(MBS_FNAME, dir + "/sub/b", 2, {"bigasm", "null"});
    // Each item carries its own leading TRUE and its own lengths, so joining the bytes of two
    // items gives a valid list.
    items.b.insert(items.b.end(), second.b.begin(), second.b.end());
    items.file(MBS_FNAME, dir + "/sub/c", 3).u32(0);
    ASSERT_EQ(write(in[1], items.b.data(), items.b.size()), static_cast<ssize_t>(items.b.size()));
    savelist scratch{};
    uint32_t mntpt = 0;
    // Set beforehand, because clearing it is the only trace that uasm leaves here.
    state.sv_nosave = 1;
    savelist *p = get_next_walk_point(nullptr, &scratch, 1, &mntpt, sp);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(state.sv_nosave, 0u) << "uasm undoes the skip";
    EXPECT_EQ(state.sv_queryfunc, squeeze->query);
    EXPECT_EQ(state.sv_filterfunc, squeeze->filter);
    EXPECT_EQ(state.sv_filterarg, 55);
    // The module's wrapper goes in front of the default one: compression takes the first slot and
    // the CRC moves to the second.
    ASSERT_EQ(state.sv_nwrappers, 2);
    EXPECT_EQ(state.sv_wrappers[0], &Compress_wrapper);
    EXPECT_EQ(state.sv_wrappers[1], &PosixCRC_wrapper);

    p = get_next_walk_point(p, &scratch, 1, &mntpt, sp);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(state.sv_countfunc, big->count);
    EXPECT_EQ(state.sv_savefunc, big->save);
    EXPECT_EQ(state.sv_queryfunc, nullptr) << "compressasm was the item before's";
    // The first item left this at 0, so it was set by a module of the second item.
    EXPECT_EQ(state.sv_nosave, 1u);
    ASSERT_EQ(state.sv_nwrappers, 1);

    p = get_next_walk_point(p, &scratch, 1, &mntpt, sp);
    ASSERT_NE(p, nullptr);
    // The third item names no module, so each function set by the two items before it must be
    // gone, and the wrappers are back to the CRC alone.
    EXPECT_EQ(state.sv_queryfunc, nullptr);
    EXPECT_EQ(state.sv_countfunc, nullptr);
    EXPECT_EQ(state.sv_savefunc, nullptr);
    EXPECT_EQ(state.sv_savedatafunc, nullptr);
    EXPECT_EQ(state.sv_filterfunc, nullptr);
    EXPECT_EQ(state.sv_filterarg, 0);
    EXPECT_EQ(state.sv_readfunc, nullptr);
    ASSERT_EQ(state.sv_nwrappers, 1);
    EXPECT_EQ(state.sv_wrappers[0], &PosixCRC_wrapper);
    EXPECT_EQ(state.sv_wrappers[1], nullptr);
    EXPECT_EQ(get_next_walk_point(p, &scratch, 1, &mntpt, sp), nullptr);
}

TEST_F(EmitterWalk, WalkerReportsVersionAndSavesEachItem)
{
    add(dir, 0);
    a->AAflag = 1;
    const wire items =
        wire().file(MBS_FNAME, dir + "/a", 1).file(MBS_FNAME, dir + "/sub/b", 2).u32(0);
    ASSERT_EQ(write(in[1], items.b.data(), items.b.size()), static_cast<ssize_t>(items.b.size()));
    uint64_t bytes = 0;
    ASSERT_EQ(walk_counted(&bytes), 1);
    const std::vector<unsigned char> got = sent();
    ASSERT_GE(got.size(), 12u);
    // The first three words, 1, 1 and 0, come before any acknowledgement.
    EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + 12),
              wire().u32(1).u32(1).u32(0).b)
        << "the version message comes first";
    EXPECT_EQ(count_of(got, wire().u32(1).u32(7).u32(1).b), 1u);
    // The last item is acknowledged too, although only the end of the list follows it.
    EXPECT_EQ(count_of(got, wire().u32(1).u32(7).u32(2).b), 1u);
    // 75000 is 5000 + 70000. The upper bound leaves less than 1000 bytes for all headers, so a
    // walk of the whole tree on top would go far beyond it.
    EXPECT_GE(bytes, 75000u) << "both files' data";
    EXPECT_LT(bytes, 76000u) << "the two files, nothing else of the tree";
    // The walker clears the flag itself once the director's list is done.
    EXPECT_EQ(a->AAflag, 0u);
}

// Names of one directory one after another: each is read where the emitter
// is, a vanished one reported by its whole path, the others saved.
TEST_F(EmitterWalk, NamesOfOneDirectoryOneAfterAnother)
{
    add(dir, 0);
    a->AAflag = 1;
    // sub/gone was never created, so the middle item fails between two that can be saved.
    const wire items = wire()
                           .file(MBS_FNAME, dir + "/sub/b", 1)
                           .file(MBS_FNAME, dir + "/sub/gone", 2)
                           .file(MBS_FNAME, dir + "/sub/c", 3)
                           .u32(0);
    ASSERT_EQ(write(in[1], items.b.data(), items.b.size()), static_cast<ssize_t>(items.b.size()));
    uint64_t bytes = 0;
    int r = 0;
    const std::string err = testutil::capture_stderr(errdir + "/err",
                                                     [&] { r = walk_counted(&bytes); });
    // A file that cannot be read does not fail the walk as a whole.
    EXPECT_EQ(r, 1);
    EXPECT_NE(err.find("cannot stat " + dir + "/sub/gone"), std::string::npos) << err;
    const std::vector<unsigned char> got = sent();
    // The vanished item is acknowledged like the others, so the director gets an answer for every
    // number it sent.
    for (uint32_t tag : {1u, 2u, 3u})
        EXPECT_EQ(count_of(got, wire().u32(1).u32(7).u32(tag).b), 1u) << tag;
    // 70001 is 70000 + 1, so c was saved after the failure as well as b before it.
    EXPECT_GE(bytes, 70001u) << "b's and c's data";
    EXPECT_LT(bytes, 71000u) << "nothing else of the tree";
}

}  // namespace
