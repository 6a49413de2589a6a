// The recover list: chunks from marked entries, save times, the multistream cut,
// hard links, unexpanded entries, the common path and the destination's write test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "liblocal/text/qjstring.h"
#include "testutil/testfiles.h"

using browser_test::TreeFixture;

namespace {

// Offset and length of one stretch in the list. The equality operator lets a whole vector of
// ranges be compared in one expectation.
struct Range {
    uint64_t offset, length;
    bool operator==(const Range &o) const { return offset == o.offset && length == o.length; }
};

// Tests hang entries on a hand-made tree, and build_rlist or prepare_rlist turns the marked ones
// into the list read through retrieval_get().
struct RecoverList : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        asm_layer_install();
        reset_file_totals();
        // With a null buffer getcwd allocates one, freed below once copied. The directory is kept
        // because check_dest_writable leaves the process in the destination.
        char *cwd = getcwd(nullptr, 0);
        home = cwd ? cwd : "/";
        free(cwd);
        *getMode() = 'r';
        *getNflg() = 0;
        // Some tests turn these two modes on, so they are put back to off here before a test
        // builds its list.
        set_multistream(0);
        clear_ssrecover_mode();
        r = root();
        // In these tests save time 0 stands for an entry that is not from the index, so the root
        // gets a nonzero one.
        r->e_savetime = 1;
    }
    void TearDown() override
    {
        // The list is freed first, while the tree and the recover state it was built from still
        // exist.
        free_rlist();
        // A failure here is recorded without returning, so the rest of the teardown still runs.
        if (chdir(home.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << home;
        *getNflg() = 0;
        TreeFixture::TearDown();
        recover_state_reset();
    }

    // A marked file saved at savetime whose save file is [recid, recid + size).
    browse_entry *saved(browse_entry *parent, const char *name, time_t savetime, uint64_t recid,
                        uint64_t size)
    {
        browse_entry *ep = add(parent, name, false, savetime);
        ep->e_recid = recid;
        ep->e_recsize = size;
        // The file size equals the save file size, so byte totals can be checked against the sum
        // of the range lengths.
        ep->e_size = static_cast<int64_t>(size);
        ep->e_flags |= E_MARKED;
        return ep;
    }
    browse_entry *directory(browse_entry *parent, const char *name)
    {
        browse_entry *d = add(parent, name, true, 1);
        return d;
    }

    // Keeps the chunk borders, one inner vector for each chunk. The record is dereferenced at
    // once, so it must not be null.
    static std::vector<std::vector<Range>> chunks_of(const rlist_t *record)
    {
        std::vector<std::vector<Range>> out;
        for (const rchnk_t *c = record->chunks; c; c = c->next) {
            std::vector<Range> ranges;
            // The high field carries a length, not an end: a file of 50 bytes at 500 reads back as
            // {500, 50}, not {500, 550}.
            for (uint32_t i = 0; i < c->rc_list.rc_len; i++)
                ranges.push_back({c->rc_list.rc_val[i].low, c->rc_list.rc_val[i].high});
            out.push_back(ranges);
        }
        return out;
    }
    // Flattens the chunks in list order. Chunk borders are lost, so a test that cares about them
    // uses chunks_of or chunk_count.
    static std::vector<Range> ranges_of(const rlist_t *record)
    {
        std::vector<Range> all;
        for (const auto &c : chunks_of(record))
            all.insert(all.end(), c.begin(), c.end());
        return all;
    }

    std::string home;
    // Root made by SetUp. It dangles once a test frees the tree, so such a test must go on with a
    // root of its own.
    browse_entry *r = nullptr;
};

}  // namespace

TEST_F(RecoverList, AdjacentSaveFilesShareAChunkAndAGapStartsAnother)
{
    browse_entry *d = directory(r, "d");
    // Added out of order on purpose. By position a is [0, 100) and b is [100, 120), which join
    // into {0, 120}; c starts at 500, past a gap, and stays apart. The sizes add up to 100 + 20 +
    // 50 = 170.
    saved(d, "c", 100, 500, 50);
    saved(d, "a", 100, 0, 100);
    saved(d, "b", 100, 100, 20);
    build_rlist(nullptr);
    retrieval_state *st = retrieval_get();
    ASSERT_NE(st->Rhead, nullptr);
    EXPECT_EQ(st->Rhead->next, nullptr);
    EXPECT_EQ(st->Rhead->savetime, 100);
    EXPECT_EQ(ranges_of(st->Rhead), (std::vector<Range>{{0, 120}, {500, 50}}));
    EXPECT_EQ(st->total_files, 3u);
    EXPECT_EQ(st->space_needed, 170u);
    EXPECT_EQ(st->space_asked, 170u);
    EXPECT_EQ(st->chunk_count, 2u);
    for (browse_entry *c = d->e_child; c; c = c->e_next)
        EXPECT_TRUE(c->e_flags & E_INRLIST);
}

TEST_F(RecoverList, OneRecordPerSaveTimeInAscendingOrder)
{
    saved(r, "new", 300, 0, 10);
    // A browsed file's group shares the slot a save set's clone id takes; outside a save-set
    // recover the server chooses the clone.
    entry_set_cloneid(saved(r, "old", 100, 0, 10), 7);
    saved(r, "mid", 200, 40, 10);
    build_rlist(nullptr);
    std::vector<int64_t> times;
    for (rlist_t *l = retrieval_get()->Rhead; l; l = l->next) {
        times.push_back(l->savetime);
        // The files new and old both sit at [0, 10), yet they do not merge, because a record holds
        // a single save time.
        EXPECT_EQ(chunks_of(l).size(), 1u);
        EXPECT_EQ(l->cloneid, 0);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{100, 200, 300}));
}

TEST_F(RecoverList, MultistreamCutsChunksAtAQuarterUnlessFourSaveSetsShareTheWork)
{
    // Four touching files make 400 bytes, so a quarter is 100 and the cuts fall at 100, 200 and
    // 300. Without the split the same files join into {0, 400}.
    for (int i = 0; i < 4; i++)
        saved(r, ("f" + std::to_string(i)).c_str(), 100, static_cast<uint64_t>(i) * 100, 100);
    set_multistream(1);
    build_rlist(nullptr);
    EXPECT_EQ(ranges_of(retrieval_get()->Rhead),
              (std::vector<Range>{{0, 100}, {100, 100}, {200, 100}, {300, 100}}));
    EXPECT_EQ(get_multistream(), 1);
    set_multistream(0);
    // Building again from the same marked tree starts a new list; the ranges of the earlier build
    // do not add to it.
    build_rlist(nullptr);
    EXPECT_EQ(ranges_of(retrieval_get()->Rhead), (std::vector<Range>{{0, 400}}));
    // Save times 200, 201 and 202 join 100 to make four records. build_rlist then clears the
    // multistream setting itself, and the first record is back to one range.
    for (int i = 0; i < 3; i++)
        saved(r, ("g" + std::to_string(i)).c_str(), 200 + i, 0, 10);
    set_multistream(1);
    build_rlist(nullptr);
    EXPECT_EQ(get_multistream(), 0) << "four save sets switch the split off";
    EXPECT_EQ(ranges_of(retrieval_get()->Rhead), (std::vector<Range>{{0, 400}}));
}

TEST_F(RecoverList, AHardLinkCountsAsAFileAndItsTargetIsListedOnce)
{
    browse_entry *d = directory(r, "d");
    browse_entry *target = saved(d, "f", 100, 0, 64);
    browse_entry *link = saved(d, "l", 100, 64, 64);
    link->e_link = strdup("/d/f");
    // The same file system id and file id make the two names one file, as hard links are.
    for (browse_entry *e : {target, link}) {
        entry_fsdata(e)->fsid = 5;
        entry_fsdata(e)->fileid = 77;
    }
    build_rlist(nullptr);
    retrieval_state *st = retrieval_get();
    EXPECT_EQ(st->total_files, 2u);
    // Both names count as files, but the link's own [64, 128) is not listed: the data comes from
    // the target's range alone.
    EXPECT_EQ(ranges_of(st->Rhead), (std::vector<Range>{{0, 64}}));
    // The target heads the chain of its links, and the last link ends it with null.
    EXPECT_EQ(target->e_rlinks, link);
    EXPECT_EQ(link->e_rlinks, nullptr);
    // A link whose target is not in the tree nor the index is not expanded.
    browse_entry *lost = saved(d, "m", 100, 128, 64);
    lost->e_link = strdup("/d/nowhere");
    build_rlist(nullptr);
    EXPECT_EQ(st->unexpanded, 1u);
}

TEST_F(RecoverList, EntriesNotFromTheIndexCountAsUnexpanded)
{
    // Save time 0 and a mark: the entry is counted as unexpanded and gives no record.
    browse_entry *made = add(r, "made", false, 0);
    made->e_flags |= E_MARKED;
    build_rlist(nullptr);
    EXPECT_EQ(retrieval_get()->unexpanded, 1u);
    EXPECT_EQ(retrieval_get()->Rhead, nullptr);
    // The first tree is freed before a root in the NT namespace takes its place; r is not used
    // after this.
    freeentries(&recover_state_get()->browse_root);
    browse_entry *nt = root(NS_NT);
    browse_entry *drive = add(nt, "C", true, 0);
    // The drive also has save time 0 and a mark, but as a top-level entry it does not count as
    // unexpanded.
    drive->e_flags |= E_MARKED | E_TOPLEVEL;
    build_rlist(nullptr);
    EXPECT_EQ(retrieval_get()->unexpanded, 0u);
}

TEST_F(RecoverList, CommonPathOfTheMarkedFiles)
{
    struct {
        // Paths are fed to mcp in this order, and each call can only shorten the result. The cut
        // falls at a slash: /ab/x and /ac/y share the letters /a, yet their common path is /.
        std::vector<const char *> paths;
        const char *common;
    } rows[] = {{{"/a/b/x", "/a/c/y"}, "/a/"},
                {{"/a/b/x"}, "/a/b/"},
                {{"/a/b/x", "/q"}, "/"},
                {{"/ab/x", "/ac/y"}, "/"},
                {{""}, "/"}};
    for (const auto &row : rows) {
        recover_state *rs = recover_state_get();
        // mcp narrows whatever path is already there, so a row must start from null or the row
        // before it would leak in.
        free(rs->common_path);
        rs->common_path = nullptr;
        for (const char *p : row.paths)
            ASSERT_EQ(mcp(p), 1);
        EXPECT_STREQ(rs->common_path, row.common) << row.paths[0];
    }
    browse_entry *a = directory(r, "a");
    browse_entry *b = directory(a, "b");
    b->e_flags |= E_MARKED;
    recover_state *rs = recover_state_get();
    free(rs->common_path);
    rs->common_path = nullptr;
    build_rlist(nullptr);
    EXPECT_STREQ(rs->common_path, "/a/") << "a marked directory gives its parent";
    // A path set this way is fixed: the next mcp call still reports success but leaves it alone.
    ASSERT_EQ(set_common_path("/fixed/"), 1);
    EXPECT_EQ(mcp("/other/x"), 1);
    EXPECT_STREQ(rs->common_path, "/fixed/");
}

TEST_F(RecoverList, MissingDestinationIsMadeAndProvenWritableButNotInNoOpMode)
{
    std::string base = testutil::make_temp_dir("rlist");
    ASSERT_FALSE(base.empty());
    // Two levels are missing, so the check has to make the parent as well as the directory itself.
    std::string dest = base + "/new/deeper";
    *getNflg() = 1;
    EXPECT_EQ(check_dest_writable(dest.c_str()), -1);
    struct stat st;
    EXPECT_NE(stat((base + "/new").c_str(), &st), 0) << "no-op mode makes nothing";
    *getNflg() = 0;
    recover_state *rs = recover_state_get();
    rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
    qj_strlcpy(rs->relocate_dir, dest.c_str(), RECOVER_PATH_MAX);
    // Both listings come from the same command, so a descriptor left open by the check would show
    // as a difference.
    const std::string fds_before = testutil::run_output("ls /proc/" + std::to_string(getpid()) +
                                                        "/fd");
    ASSERT_EQ(check_dest_writable(rs->relocate_dir), 0);
    // The test file's descriptor is closed again.
    EXPECT_EQ(testutil::run_output("ls /proc/" + std::to_string(getpid()) + "/fd"), fds_before);
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(retrieval_get()->relocdir_created);
    char *cwd = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(cwd), dest) << "the working directory stays in the destination";
    free(cwd);
    EXPECT_EQ(testutil::run_output("ls -A " + dest), "") << "the test file is removed";
    ASSERT_EQ(chmod(dest.c_str(), 0555), 0);
    // Root may write whatever the mode bits say, so the refusal can be expected only of other
    // users.
    if (geteuid() != 0) {
        EXPECT_EQ(check_dest_writable(dest.c_str()), -1);
    }
    chmod(dest.c_str(), 0755);
}

TEST_F(RecoverList, PreparationTexts)
{
    char text[RECOVER_PATH_MAX];
    // Nothing is marked yet: the result is 0 and the text still gets a message.
    EXPECT_EQ(prepare_rlist(text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, "Nothing to recover\n");
    browse_entry *a = directory(r, "a");
    saved(directory(a, "b"), "x", 100, 0, 10);
    saved(directory(a, "c"), "y", 100, 10, 10);
    // This entry brings the warning line. It is left out of the count of 2 and of the common path,
    // which would be / if /made took part.
    add(r, "made", false, 0)->e_flags |= E_MARKED;
    std::string dest = testutil::make_temp_dir("rlistdest") + "/into";
    recover_state *rs = recover_state_get();
    rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
    qj_strlcpy(rs->relocate_dir, dest.c_str(), RECOVER_PATH_MAX);
    ASSERT_EQ(prepare_rlist(text, sizeof text, nullptr), 1) << text;
    EXPECT_EQ(std::string(text), "Warning: 1 file(s) not fully expanded or not found in index\n"
                                 "Recovering 2 files within /a/ into " +
                                     dest + "\n");
}

TEST_F(RecoverList, NdmpSelectionsSkipTheWriteTest)
{
    char text[RECOVER_PATH_MAX];
    browse_entry *n = add(r, "vol", true, 100);
    n->e_flags |= E_NDMP | E_HASMARKS;
    std::string dest = testutil::make_temp_dir("rlistndmp") + "/never";
    recover_state *rs = recover_state_get();
    rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
    qj_strlcpy(rs->relocate_dir, dest.c_str(), RECOVER_PATH_MAX);
    // The flag for marks below is set but no file is marked, so there is still nothing to recover.
    EXPECT_EQ(prepare_rlist(text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, "Nothing to recover\n");
    browse_entry *f = saved(n, "f", 100, 0, 1024);
    f->e_flags |= E_NDMP;
    EXPECT_EQ(prepare_rlist(text, sizeof text, nullptr), 1) << text;
    EXPECT_EQ(retrieval_get()->ndmp_bytes, 1024u);
    struct stat st;
    // The write test would have made the missing directory, so its absence shows that the test was
    // skipped.
    EXPECT_NE(stat(dest.c_str(), &st), 0);
}

TEST_F(RecoverList, ExclusionsLeaveFilesOutOfThePreparedList)
{
    browse_entry *d = directory(r, "d");
    saved(d, "keep", 100, 0, 10);
    saved(d, "core", 100, 10, 10);
    exclude_init();
    add_exclude_pattern("/d/core");
    std::string dest = testutil::make_temp_dir("rlistexcl");
    recover_state *rs = recover_state_get();
    rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
    qj_strlcpy(rs->relocate_dir, dest.c_str(), RECOVER_PATH_MAX);
    char text[RECOVER_PATH_MAX];
    // A save-set recover leaves its files out as it reads the stream: its
    // prepared list keeps both.
    set_ssrecover_mode();
    ASSERT_EQ(prepare_rlist(text, sizeof text, nullptr), 1) << text;
    EXPECT_EQ(retrieval_get()->total_files, 2u);
    // The same tree is prepared again with the mode off. Now core at [10, 20) drops out, leaving
    // the {0, 10} of keep.
    clear_ssrecover_mode();
    ASSERT_EQ(prepare_rlist(text, sizeof text, nullptr), 1) << text;
    EXPECT_EQ(retrieval_get()->total_files, 1u);
    EXPECT_EQ(ranges_of(retrieval_get()->Rhead), (std::vector<Range>{{0, 10}}));
    EXPECT_EQ(excluded_count(), 1u);
    reset_exclude();
}
