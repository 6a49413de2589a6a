// Version lists: marks carried from version entries into the tree (a marked version
// not in the tree grafted, marks spread upward, unmarked versions unmark), and the
// versions of a path asked of the stand-in server (qvrsimd's master daemon, version
// rules): newest first, the maximum and the complete flag, dispositions kept, tree
// marks copied, records that do not decode left out.
#include "qvr/browser/engine/versions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/shell/browse_shell.h"
#include "qvr/browser/shell/ls_format.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using browser_test::TreeFixture;

// Builds version lists by hand, so the mark tests call apply_version_marks with no server behind
// them.
struct VersionMarks : TreeFixture {
    browse_entry *version(const char *name, time_t savetime, bool marked, bool dir = false)
    {
        browse_entry *v = make(name, dir, savetime);
        // A detached entry has no parent in the tree, and its e_parent field holds a disposition
        // string instead, hence the cast. Code that walks e_parent upward has to check E_DETACHED
        // first.
        v->e_parent = reinterpret_cast<browse_entry *>(strdup("disp"));
        v->e_flags |= E_DETACHED | (marked ? E_MARKED : 0);
        return v;
    }
};

TEST_F(VersionMarks, MarksReachTheTreeAndAMissingVersionIsGrafted)
{
    // The tree starts with f at 100 unmarked and f at 200 marked, the reverse of what the list
    // asks for. Setting e_flags directly does not spread anything, so E_HASMARKS is put on d and
    // the root by hand.
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true, 50);
    browse_entry *old = add(d, "f", false, 100);
    browse_entry *mid = add(d, "f", false, 200);
    mid->e_flags |= E_MARKED;
    d->e_flags |= E_HASMARKS;
    r->e_flags |= E_HASMARKS;

    // Newest first: 300 (not in the tree, marked), 200 (unmarked), 100 (marked), and a
    // directory version, which is dropped.
    browse_entry *v300 = version("f", 300, true);
    browse_entry *v200 = version("f", 200, false);
    browse_entry *v100 = version("f", 100, true);
    // Marked on purpose: being a directory, not lacking a mark, must be what keeps this version
    // out of the tree.
    browse_entry *vdir = version("f", 90, true, true);
    v300->e_next = v200;
    v200->e_next = v100;
    v100->e_next = vdir;
    EXPECT_EQ(apply_version_marks("/d/f", v300), 1);

    EXPECT_TRUE(old->e_flags & E_MARKED);
    EXPECT_FALSE(mid->e_flags & E_MARKED);
    browse_entry *grafted = lookupentry("/d/f", 300, 0);
    ASSERT_NE(grafted, nullptr);
    EXPECT_EQ(grafted->e_savetime, 300);
    // Pointer equality matters here: the list entry itself becomes the tree node, so the caller
    // must not treat v300 as its own after the call.
    EXPECT_EQ(grafted, v300);
    EXPECT_TRUE(grafted->e_flags & E_MARKED);
    EXPECT_FALSE(grafted->e_flags & E_DETACHED);
    EXPECT_EQ(grafted->e_parent, d);
    EXPECT_TRUE(d->e_flags & E_HASMARKS);
    EXPECT_TRUE(r->e_flags & E_HASMARKS);
    int versions = 0;
    // Versions of one name are separate children of d, chained by e_next: 300, 200 and 100.
    for (browse_entry *c = d->e_child; c; c = c->e_next)
        versions++;
    EXPECT_EQ(versions, 3) << "the directory version did not go in";

    // Unmarking every version clears the marks up to the root.
    browse_entry *u300 = version("f", 300, false);
    browse_entry *u100 = version("f", 100, false);
    u300->e_next = u100;
    EXPECT_EQ(apply_version_marks("/d/f", u300), 1);
    EXPECT_FALSE(old->e_flags & E_MARKED);
    EXPECT_FALSE(grafted->e_flags & E_MARKED);
    EXPECT_FALSE(d->e_flags & E_HASMARKS);
    EXPECT_FALSE(r->e_flags & E_HASMARKS);
}

// Against the stand-in: a server session to its master daemon. One server for the
// suite: the process's port caches keep the first one's ports.
class VersionsRoad : public TreeFixture {
protected:
    static constexpr int32_t kAppid = 45;
    // Null both outside the private network and when the start failed. SetUp tells the two apart
    // by testing the network first.
    static inline qvrsimd_test::Proc *Server = nullptr;
    static void SetUpTestSuite()
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        static const unsigned char key[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5,
                                                         8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2,
                                                         6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
        Server = new qvrsimd_test::Proc;
        // The length is given because the key array has no terminator. The key file is written
        // before the start, and a failed write means no start is tried. qjmo_authinit below gets
        // the same id and key, so both sides agree.
        bool ok = Server->write_file("appkey." + std::to_string(kAppid),
                                     std::string(reinterpret_cast<const char *>(key), 32)) &&
                  Server->start({}, 111);
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {QVRSIMD_EXECD_PROG, QVRSIMD_EXECD_VERS},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS}})
            ok = ok && Server->route(prog, vers);
        if (!ok) {
            delete Server;
            Server = nullptr;
        }
        qjmo_authinit(nullptr, "recover", kAppid, key);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    // The skip comes before the null check, so an ordinary run reports skipped tests and not a
    // server that failed to start.
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside VersionsRoadPrivate only";
        ASSERT_NE(Server, nullptr) << "the stand-in did not start";
        TreeFixture::SetUp();
    }
    // gtest calls this even when SetUp skipped or failed, so both calls must cope with no session
    // open and no base SetUp done.
    void TearDown() override
    {
        qvr_exit();
        TreeFixture::TearDown();
    }
    // Ends the previous session, then writes the rules before opening a new one. A failing ASSERT
    // leaves only this helper; the calling test carries on.
    void session(const std::string &rules)
    {
        qvr_exit();
        ASSERT_TRUE(Server->write_file(QVRSIMD_MASTERD_CONF, rules));
        errinfo *err = qvr_init("localhost");
        ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
    }
    static std::vector<time_t> times_of(const browse_entry *list)
    {
        std::vector<time_t> out;
        for (; list; list = list->e_next)
            out.push_back(list->e_savetime);
        return out;
    }
};

// Listed out of time order, so a newest-first result cannot come from the order of the rules.
// After the path come save time, record id and record size: time 300 has id 3 and size 30. The
// /d/g line must never show up under /d/f.
constexpr const char *kFiveVersions = "versiontype a5a5\n"
                                      "version /d/f 100 1 10 0 vol.100\n"
                                      "version /d/f 500 5 50 0 vol.500\n"
                                      "version /d/f 300 3 30 0 vol.300\n"
                                      "version /d/f 200 2 20 0 vol.200\n"
                                      "version /d/f 400 4 40 0 vol.400\n"
                                      "version /d/g 100 1 10 0 vol.g\n";

TEST_F(VersionsRoad, DISABLED_NewestFirstWithDispositionsAndTreeMarks)
{
    session(kFiveVersions);
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true, 50);
    add(d, "f", false, 300)->e_flags |= E_MARKED;
    add(d, "f", false, 200);  // in the tree but not marked

    // A limit of 3 leaves 200 and 100 unfetched, so complete is 0. A time of 350 drops 500 and 400
    // yet still reaches the oldest, so complete is 1. Time 50 lies before every version and gives
    // a null list.
    const struct {
        time_t time;
        uint32_t max;
        std::vector<time_t> want;
        int complete;
    } rows[] = {{1000, 10, {500, 400, 300, 200, 100}, 1},
                {1000, 3, {500, 400, 300}, 0},
                {350, 10, {300, 200, 100}, 1},
                {50, 10, {}, 0}};
    for (const auto &row : rows) {
        // Starts at neither 0 nor 1, so a flag that was not written cannot pass. For an empty
        // result the flag is not checked, and the row's value there is only filler.
        int complete = -1;
        browse_entry *list = getversions("/d/f", row.time, row.max, &complete);
        EXPECT_EQ(times_of(list), row.want) << row.time << " " << row.max;
        if (!row.want.empty()) {
            EXPECT_EQ(complete, row.complete) << row.time << " " << row.max;
        }
        for (browse_entry *v = list; v; v = v->e_next) {
            EXPECT_TRUE(v->e_flags & E_DETACHED);
            EXPECT_STREQ(v->e_name, "f");
            EXPECT_EQ(v->e_recid, static_cast<uint64_t>(v->e_savetime / 100));
            EXPECT_EQ(v->e_recsize, static_cast<uint64_t>(v->e_savetime / 10));
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(v->e_parent)),
                      "vol." + std::to_string(v->e_savetime));
            // Of the five, 300 alone is marked in the tree; 200 is there unmarked and the others
            // are absent, and both cases must come back unmarked.
            EXPECT_EQ((v->e_flags & E_MARKED) != 0, v->e_savetime == 300) << v->e_savetime;
        }
        freeentries(&list);
    }
}

TEST_F(VersionsRoad, DISABLED_RecordsThatDoNotDecodeAreLeftOut)
{
    // A record of an attribute type no decoder knows is no version.
    session("versiontype 12345678\nversion /d/f 100 1 10 0 vol.100\n");
    int complete = -1;
    // Path and time would both match, so only the undecodable record can make the list null.
    EXPECT_EQ(getversions("/d/f", 1000, 10, &complete), nullptr);
    EXPECT_EQ(getversions(nullptr, 1000, 10, &complete), nullptr);
}

// The shell's versions listing pages: 10 versions a fetch, a pause once a page holds
// more than 16 lines with more to come, and one before each further fetch.
TEST_F(VersionsRoad, DISABLED_TheVersionsListingPagesThroughTheServersVersions)
{
    std::string rules = "versiontype a5a5\n";
    for (int t = 100; t <= 2500; t += 100)  // 25 versions
        rules += "version /d/f " + std::to_string(t) + " 1 10 0 vol." + std::to_string(t) + "\n";
    rules += "version /d/g 100 1 10 0 vol.g\nversion /d/g 200 1 10 0 vol.g\n";
    session(rules);
    browse_entry *r = root();
    add(add(r, "d", true, 50), "f", false, 300);
    struct Row {
        const char *path;
        std::string answers;
        int shown, prompts, earlier;  // versions listed, pauses, "earlier than" headings
        // With 25 versions the pauses fall after 5, 10, 15 and 20, and none after 25 because
        // nothing is left. New fetches follow 10 and 20, giving two headings. Answering "no" at
        // the third pause therefore shows 15 versions and one heading.
        bool stopped;                 // a "n" ended the listing
    } const rows[] = {
        {"/d/f", "y\ny\ny\ny\n", 25, 4, 2, false},
        {"/d/f", "\n\n\n", 25, 4, 2, false},  // end of input goes on as well
        {"/d/f", "n\n", 5, 1, 0, true},
        {"/d/f", "y\nQuit\n", 10, 2, 0, true},
        {"/d/f", "y\ny\nno\n", 15, 3, 1, true},
        {"/d/g", "", 2, 0, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answers);
        int p[2];
        ASSERT_EQ(0, pipe(p));
        ASSERT_EQ(write(p[1], row.answers.data(), row.answers.size()),
                  static_cast<ssize_t>(row.answers.size()));
        // With the last write end closed, a read past the final answer sees end of input instead
        // of blocking.
        close(p[1]);
        const int saved = dup(0);
        dup2(p[0], 0);
        close(p[0]);
        // stdio remembers end of input, which the row with too few answers runs into; without this
        // a later row could read nothing from its new pipe.
        clearerr(stdin);
        ls_reset_options();
        ls_set_long();
        // The prompts are counted from the posted messages, not from stdout, so those of the row
        // before must be dropped.
        browser_test::posted().clear();
        testing::internal::CaptureStdout();
        show_versions(row.path);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        dup2(saved, 0);
        close(saved);
        clearerr(stdin);
        std::string said;
        for (const std::string &t : browser_test::posted())
            said += t;
        auto count = [](const std::string &text, const std::string &what) {
            int n = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(out, "     save time:  "), row.shown) << out;
        EXPECT_EQ(count(said, "Display more versions of `"), row.prompts) << said;
        EXPECT_EQ(count(out, "earlier than"), row.earlier) << out;
        // The full heading appears once however many fetches are made; later fetches use the
        // "earlier than" heading.
        EXPECT_EQ(count(out, "\nVersions of `" + std::string(row.path) + "':\n\n"), 1);
        // Newest first, every one once: the last listed is the oldest reached.
        const std::string last = "vol." + std::to_string(2500 - 100 * (row.shown - 1));
        if (row.path[3] == 'f') {
            EXPECT_NE(out.find("location:  " + last + "\n"), std::string::npos) << out;
        }
        // Exactly one match shows that a further fetch does not begin again at the newest version.
        EXPECT_EQ(count(out, "location:  vol.2500\n"), row.path[3] == 'f' ? 1 : 0);
        if (row.stopped) {
            EXPECT_EQ(out.back(), '\n');
            EXPECT_EQ(out.substr(out.size() - 3), "\n\n\n") << "the newline of the stop";
        }
    }
}

// gtest passes over DISABLED_ tests in an ordinary run, and this filter selects them by that
// prefix. A test added to VersionsRoad without the prefix would be skipped by SetUp outside and
// not matched here.
TEST(VersionsRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("VersionsRoad.DISABLED_*");
}

}  // namespace
