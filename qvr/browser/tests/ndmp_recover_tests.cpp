// NDMP recovers: the program limit and the variant switches as tables, the client's
// environment file taken only when root's and not writable by others and only for
// NDMP variables, and a run against a stand-in NDMP recover program (a script that
// keeps its arguments and its request) with the save sets of the stand-in media
// database: the request's bytes, the arguments, the entries taken out of the tree, a
// failing program's status.
#include "qvr/browser/retrieval/ndmp_recover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backup/save/prior/srlookup.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/fs_lookup.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/direct/dev_hosts.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

using browser_test::TreeFixture;

struct EnvGuard {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset;
    void set(const char *name, const char *value)
    {
        remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    void remember(const char *name)
    {
        if (const char *v = getenv(name))
            saved.push_back({name, v});
        else
            unset.push_back(name);
    }
    ~EnvGuard()
    {
        for (auto &[n, v] : saved)
            setenv(n.c_str(), v.c_str(), 1);
        for (auto &n : unset)
            unsetenv(n.c_str());
    }
};

TEST(NdmpSwitches, LimitAndVariantsFromTheEnvironment)
{
    EnvGuard env;
    const struct {
        const char *value;
        int limit;
    } limits[] = {{nullptr, 2}, {"0", 1}, {"-3", 1}, {"many", 1}, {"5", 5}};
    for (const auto &l : limits) {
        env.set("NDMP_RECOVER_LIMIT", l.value);
        EXPECT_EQ(ndmp_recover_limit(), l.limit) << (l.value ? l.value : "unset");
    }
    // The marker file of the client says on unless the variable is set.
    resdbt::Tree tree;  // the debug directory in a system root of the test's own
    const std::string dir = find_qvrdebugdir();
    qj_mkdirpath(dir.c_str(), 0700);
    const std::string marker = dir + "/ndmp_ddar_ndmptestclient";
    std::ofstream(marker) << "";
    const struct {
        const char *value;
        bool on;
    } rows[] = {{"y", true},  {"yes", true}, {"Yes", false},
                {"n", false}, {"", false},   {nullptr, true}};
    for (const auto &r : rows) {
        env.set("QVR_NDMP_DDAR", r.value);
        EXPECT_EQ(use_ddar("ndmptestclient"), r.on) << (r.value ? r.value : "unset");
    }
    unlink(marker.c_str());
    EXPECT_FALSE(use_ddar("ndmptestclient"));
    env.set("QVR_NDMP_NDAR", nullptr);
    EXPECT_FALSE(use_ndar("../ndmptestclient")) << "a client name is one component";
}

TEST(NdmpSwitches, EnvironmentFileOnlyRootsAndOnlyNdmpNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the file must be root's";
    EnvGuard env;
    resdbt::Tree tree;  // the debug directory in a system root of the test's own
    const std::string dir = std::string(find_qvrdebugdir()) + "/ndmp_config";
    qj_mkdirpath(dir.c_str(), 0700);
    const std::string file = dir + "/ndmpenvclient";
    const char *path_before = getenv("PATH");
    const std::string path_was = path_before ? path_before : "";
    const struct {
        mode_t mode;
        bool taken;
    } rows[] = {{0644, true}, {0664, false}, {0646, false}, {0600, true}};
    for (const auto &r : rows) {
        env.set("NDMP_TEST_A", nullptr);
        env.set("QVR_NDMP_TEST_B", nullptr);
        env.set("NDMP_TEST_EVIL", nullptr);
        std::ofstream(file) << "# comment\n  NDMP_TEST_A=one\r\nPATH=/evil\nQVR_NDMP_TEST_B=two\n"
                               "LD_PRELOAD=/evil.so\n";
        ASSERT_EQ(chmod(file.c_str(), r.mode), 0);
        load_ndmp_environment("ndmpenvclient");
        const char *a = getenv("NDMP_TEST_A");
        const char *b = getenv("QVR_NDMP_TEST_B");
        EXPECT_EQ(a ? std::string(a) : "", r.taken ? "one" : "") << std::oct << r.mode;
        EXPECT_EQ(b ? std::string(b) : "", r.taken ? "two" : "") << std::oct << r.mode;
        const char *p = getenv("PATH");
        EXPECT_EQ(p ? std::string(p) : "", path_was);
        EXPECT_EQ(getenv("LD_PRELOAD"), nullptr);
    }
    unlink(file.c_str());
}

void no_sleep(int) {}

// A save set of the stand-in media database, the tree of its entries, and the
// stand-in program first on PATH.
class NdmpRun : public TreeFixture {
protected:
    void SetUp() override
    {
        TreeFixture::SetUp();
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mmdb_server("localhost");
        mmdb_control(1);
        testutil::set_sleep(no_sleep);
        bin_ = testutil::make_temp_dir("ndmp-bin");
        std::ofstream(bin_ + "/qvrndmp_recover")
            << "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "n=$(mktemp \"$d/run.XXXXXX\")\n"
               "printf '%s\\n' \"$@\" >\"$n.args\"\n"
               "cat >\"$n.req\"\n"
               "echo 'ndmp stand-in output'\n"
               "[ -f \"$d/exit\" ] && exit \"$(cat \"$d/exit\")\"\n"
               "exit 0\n";
        ASSERT_EQ(chmod((bin_ + "/qvrndmp_recover").c_str(), 0755), 0);
        env_.set("PATH", (bin_ + ":" + std::string(getenv("PATH") ? getenv("PATH") : "")).c_str());
        for (const char *n :
             {"QVR_NDMP_NDAR", "QVR_NDMP_DDAR", "QVR_NDMP_RECOVER_DIR", "NDMP_RECOVER_LIMIT"})
            env_.set(n, nullptr);
        env_.set("QVR_NDMP_DDAR", "no");
        env_.set("QVR_NDMP_NDAR", "no");
        recover_state *rs = recover_state_get();
        rs->client = strdup("mars");
        rs->server = strdup("localhost");
        put(1000);
    }
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        mmdb_control(0);
        // The stand-in goes with the case; a later case must not find this
        // thread still connected to it and wait for it to come back.
        mif_t_reset();
        TreeFixture::TearDown();
    }
    void put(int64_t time, const char *generation = nullptr, uint32_t flags = 0x4000)
    {
        ss_t ss{};
        qjui_create(&ss.ss_ssid, 6, static_cast<uint32_t>(time));
        ss.ss_time = time;
        ss.ss_flags = flags;
        if (generation)
            attrlist_set(&ss.ss_al, "*QVR_BACKUP_GENERATIONID", generation);
        ss.ss_host = const_cast<char *>("mars");
        ss.ss_name = const_cast<char *>("/vol0");
        attrlist_set(&ss.ss_al, "*PREFIX", "/vol0");
        attrlist_set(&ss.ss_al, "*FILESYSTEM", "/vol0");
        errinfo *e = update_ss(&ss);
        attrlist_free(ss.ss_al);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    static browse_entry *ndmp(browse_entry *parent, const char *name, bool dir, bool marked,
                              uint64_t recid, uint64_t fileid, time_t savetime = 1000)
    {
        browse_entry *ep = add(parent, name, dir, savetime);
        ep->e_flags |= E_NDMP | (marked ? E_MARKED : 0);
        ep->e_recid = recid;
        entry_fsdata(ep)->fileid = fileid;
        return ep;
    }
    // The browse root with vol0 and its marked file a (record 11, file id 21, saved at
    // 1000); *vol, when asked, gets vol0.
    browse_entry *with_marked_a(browse_entry **vol = nullptr)
    {
        browse_entry *r = root();
        recover_state_get()->browse_root = r;
        browse_entry *v = ndmp(r, "vol0", true, false, 1, 2);
        ndmp(v, "a", false, true, 11, 21);
        if (vol)
            *vol = v;
        return r;
    }
    // The request files of this process still in the temporary directory.
    static std::string requests_left()
    {
        return testutil::run_output("ls '" + std::string(find_qvrtmpdir()) +
                                    "' 2>/dev/null | grep '^ndmp_recover\\." +
                                    std::to_string(getpid()) + "\\.' || true");
    }
    std::vector<std::string> runs(const char *suffix)
    {
        std::string list = testutil::run_output("ls '" + bin_ + "' | grep '" + suffix + "$'");
        std::vector<std::string> out;
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find('\n', at);
            if (end == std::string::npos)
                end = list.size();
            if (end > at) {
                std::ifstream f(bin_ + "/" + list.substr(at, end - at), std::ios::binary);
                out.push_back(std::string(std::istreambuf_iterator<char>(f), {}));
            }
            at = end + 1;
        }
        return out;
    }
    resdbt::StandIn server_;
    EnvGuard env_;
    std::string bin_;
};

// XDR by hand: a string, 64-bit numbers and booleans, big-endian and padded.
std::string xstr(const std::string &s)
{
    std::string out;
    for (int i = 3; i >= 0; i--)
        out += static_cast<char>((s.size() >> (8 * i)) & 0xff);
    out += s;
    out.append((4 - s.size() % 4) % 4, '\0');
    return out;
}
std::string x64(uint64_t v)
{
    std::string out;
    for (int i = 7; i >= 0; i--)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}
std::string xbool(bool b)
{
    return std::string(3, '\0') + static_cast<char>(b ? 1 : 0);
}

TEST_F(NdmpRun, MarkedFilesGoToTheProgramAndLeaveTheTree)
{
    browse_entry *vol = nullptr;
    browse_entry *r = with_marked_a(&vol);
    ndmp(vol, "b", false, false, 13, 23);
    browse_entry *sub = ndmp(vol, "sub", true, false, 14, 24);
    ndmp(sub, "c", false, true, 12, 22);

    errinfo *e = do_ndmp_retrieve(r);
    EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
    err_free(e);
    // Items newest first: c, then a; the paths below the prefix's entry.
    const std::string want = xstr("sub/c") + x64(12) + x64(22) + x64(1000) + xstr("mars") +
                             xbool(false) + xbool(true) + xstr("a") + x64(11) + x64(21) +
                             x64(1000) + xstr("mars") + xbool(false) + xbool(false);
    std::vector<std::string> reqs = runs(".req");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], want);
    std::vector<std::string> args = runs(".args");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_NE(args[0].find("-c\nmars\n-F\n-m\n/vol0\n"), std::string::npos) << args[0];
    EXPECT_EQ(args[0].find("-R\n"), std::string::npos);
    // What was handed over left the tree; the rest stays.
    EXPECT_EQ(child_names(vol), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(vol->e_flags & E_PARTIAL);
    // The request file went with its program.
    EXPECT_EQ(requests_left(), "");
}

// Files of two save sets: one program run for each, each request naming its own
// file and save time.
TEST_F(NdmpRun, EachSaveSetGetsARunOfItsOwn)
{
    put(2000);
    browse_entry *vol = nullptr;
    browse_entry *r = with_marked_a(&vol);
    ndmp(vol, "n", false, true, 12, 22, 2000);
    errinfo *e = do_ndmp_retrieve(r);
    EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
    err_free(e);
    std::vector<std::string> reqs = runs(".req");
    std::sort(reqs.begin(), reqs.end());
    const std::string tail = xstr("mars") + xbool(false) + xbool(false);
    EXPECT_EQ(reqs, (std::vector<std::string>{xstr("a") + x64(11) + x64(21) + x64(1000) + tail,
                                              xstr("n") + x64(12) + x64(22) + x64(2000) + tail}));
    EXPECT_EQ(r->e_child, nullptr);
}

// No program to run: the retrieval fails saying so, never as a success (its files left
// the tree unrecovered), and the request it wrote is gone.
TEST_F(NdmpRun, AProgramThatCannotStartFailsAndLeavesNoRequest)
{
    ASSERT_EQ(unlink((bin_ + "/qvrndmp_recover").c_str()), 0);
    browse_entry *r = with_marked_a();
    testing::internal::CaptureStderr();
    errinfo *e = do_ndmp_retrieve(r);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(resdbt::text_of(e), "NDMP retrieval: cannot launch qvrndmp_recover command\n");
    err_free(e);
    EXPECT_NE(said.find("NDMP retrieval: cannot launch qvrndmp_recover command"), std::string::npos)
        << said;
    EXPECT_EQ(requests_left(), "");
}

// The wait takes any child of the process: one that is not the run's, ended
// with a failure before the run began, neither fails the run nor is taken
// for the run's own program, which is still waited for.
TEST_F(NdmpRun, AnotherChildOfTheProcessIsNotTheRuns)
{
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        _exit(7);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);
    browse_entry *r = with_marked_a();
    testing::internal::CaptureStderr();
    errinfo *e = do_ndmp_retrieve(r);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
    err_free(e);
    EXPECT_NE(said.find("Pid " + std::to_string(other) + " is not for an qvrndmp_recover process?"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("child failed"), std::string::npos) << said;
    EXPECT_EQ(runs(".req").size(), 1u);
    EXPECT_EQ(r->e_child, nullptr);
}

// A recover of marked NDMP files hands them to the NDMP recover program, and the
// program's exit decides the run: its files count as recovered only when it succeeded.
TEST_F(NdmpRun, TheRetrievalRecoversMarkedNdmpFilesThroughTheProgram)
{
    recover_state_get()->server_independent = 1;  // no job to end at a server
    const struct {
        const char *exit;  // none: the program succeeds
        const char *error;
        uint64_t recovered;
    } rows[] = {{nullptr, nullptr, 1}, {"3\n", "child failed with status of 3", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.exit ? row.exit : "0");
        if (row.exit)
            std::ofstream(bin_ + "/exit") << row.exit;
        browse_entry *vol = nullptr;
        browse_entry *r = with_marked_a(&vol);
        vol->e_flags |= E_HASMARKS;  // as marking a leaves it
        retrieval_state *st = retrieval_get();
        st->total_files = 1;
        st->recovered_files = st->failed_files = st->remaining_files = 0;
        errinfo *e = recover_retrieve(0, 0);
        if (row.error) {
            ASSERT_NE(e, nullptr);
            EXPECT_NE(std::string(resdbt::text_of(e)).find(row.error), std::string::npos)
                << resdbt::text_of(e);
        } else {
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        }
        err_free(e);
        EXPECT_EQ(st->recovered_files, row.recovered);
        // The file went to the program and left the tree.
        EXPECT_EQ(r->e_child, nullptr);
        freeentries(&recover_state_get()->browse_root);
    }
    EXPECT_EQ(runs(".req").size(), 2u);
}

TEST_F(NdmpRun, ADestinationNamesTheFilerBeforeItsDirectory)
{
    server_.put(
        reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "mars"}, {"ndmp", "Yes"}})));
    dev_hosts_forget();
    recover_state *rs = recover_state_get();
    ASSERT_EQ(set_recover_destination("filer::/vol1/restore"), 0);
    EXPECT_STREQ(rs->recover_target, "filer");
    EXPECT_STREQ(rs->relocate_dir, "/vol1/restore");
    dev_hosts_forget();
}

TEST_F(NdmpRun, AFailingProgramAndNothingMarked)
{
    std::ofstream(bin_ + "/exit") << "3\n";
    browse_entry *vol = nullptr;
    browse_entry *r = with_marked_a(&vol);
    errinfo *e = do_ndmp_retrieve(r);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(resdbt::text_of(e)).find("child failed with status of 3"),
              std::string::npos)
        << resdbt::text_of(e);
    err_free(e);

    // The directory went with its only file.
    EXPECT_EQ(r->e_child, nullptr);

    // Nothing marked: nothing to recover, and the tree below the root goes.
    vol = ndmp(r, "vol0", true, false, 1, 2);
    ndmp(vol, "x", false, false, 15, 25);
    e = do_ndmp_retrieve(r);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(resdbt::text_of(e)).find("Nothing to recover"), std::string::npos);
    err_free(e);
    EXPECT_EQ(r->e_child, nullptr);
    EXPECT_TRUE(runs(".req").size() == 1u) << "only the first run started the program";
}

// The save sets told NDMP while entries were marked are the groups' own: no second
// fetch, and the cache is used up. A DDAR recover among whose save sets one has a level
// collects plainly (each file, not its directory as one item).
TEST_F(NdmpRun, GroupsTakeTheirSaveSetsFromTheCacheAndALevelMakesDdarPlain)
{
    env_.set("QVR_NDMP_DDAR", "yes");
    // The client whose save sets the marking asks for.
    qj_strlcpy(get_qvr_t_varp()->sc.qvr_idxname, "mars", 256);
    browse_entry *r = root();
    recover_state_get()->browse_root = r;
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        browse_entry *vol = ndmp(r, "vol0", true, false, 1, 2);
        browse_entry *dir = ndmp(vol, "d", true, true, 30, 40);
        browse_entry *f = ndmp(dir, "f", false, true, 31, 41);
        ASSERT_EQ(entry_ss_is_ndmp(f), 1);
        ASSERT_NE(retrieval_get()->ndmp_ss_cache, nullptr);
        retrieval_get()->ndmp_ss_cache->ss->ss_level = level;
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, ""));
        browser_test::posted().clear();
        errinfo *e = do_ndmp_retrieve(r);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        err_free(e);
        EXPECT_EQ(server_.proc.read_file(QVRSIMD_MMDBD_LOG), "");
        EXPECT_EQ(retrieval_get()->ndmp_ss_cache, nullptr);
        bool ddar = false;
        for (const std::string &p : browser_test::posted())
            ddar |= p.find("Performing DDAR recover") != std::string::npos;
        EXPECT_EQ(ddar, level == 0);
        const std::vector<std::string> reqs = runs(".req");
        ASSERT_EQ(reqs.size(), static_cast<size_t>(level + 1));
        const std::string item = level == 0 ? xstr("d/") + x64(30) + x64(40)
                                            : xstr("d/f") + x64(31) + x64(41);
        bool seen = false;
        for (const std::string &req : reqs)
            seen |= req == item + x64(1000) + xstr("mars") + xbool(false) + xbool(false);
        EXPECT_TRUE(seen);
        freeentries(&r->e_child);
    }
    get_qvr_t_varp()->sc.qvr_idxname[0] = '\0';
}

// The latest save time of a record's backup generation, asked of the same stand-in.
TEST_F(NdmpRun, LatestSaveOfTheBackupGeneration)
{
    put(5000, "g1");
    put(5500, "g1");
    put(5800, "g1", 0x1000);
    put(5900, "g2");
    put(5000 + 700000, "g1");
    put(6000);
    const struct {
        int64_t savetime;
        int64_t latest;
    } rows[] = {{5000, 5500}, {5900, 5900}, {6000, -1}, {7777, -1}};
    for (const auto &r : rows) {
        saverec sr{};
        sr.sr_savetime = r.savetime;
        srlookup res{&sr, nullptr, 0};
        EXPECT_EQ(latest_generation_time(&res), r.latest) << r.savetime;
    }
}

}  // namespace
