// Directory-entry lists and directory records: the list's tail slot, and
// a directory whose list is spread over continuation records, read back
// through the save-stream reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Checks how directory entries are added, removed and looked up through sv_t, and how save_file
// spreads a long list over several records. The first two tests work on a bare list in memory. The
// DirSave tests write a stream with save_dir, then decode it with records() and compare names and
// order. Both halves depend on sv_dirtail pointing at sv_dirlist before the first createdirentry,
// and on the list order that names() and records() read off by following nd_next.
std::vector<std::string> names(const sv_t &sv)
{
    std::vector<std::string> out;
    for (auto *e = static_cast<ndirentry *>(sv.sv_dirlist); e; e = e->nd_next)
        out.push_back(e->nd_name);
    return out;
}

TEST(DirList, RemovalKeepsTheTailSlotUsable)
{
    struct {
        std::vector<std::string> add;
        const char *remove;
        const char *then_add;
        std::vector<std::string> want;
    } cases[] = {
        {{"a"}, "a", "b", {"b"}},            // the only entry
        {{"a", "b"}, "a", "c", {"b", "c"}},  // the first of two
        {{"a", "b"}, "b", "c", {"a", "c"}},  // the last
        {{"a", "b", "c"}, "b", "d", {"a", "c", "d"}},
        {{"a"}, "x", "b", {"a", "b"}},  // no such entry
    };
    for (auto &c : cases) {
        sv_t sv{};
        // An empty list has its tail slot at the head pointer, so this must be set before the
        // first append. Removing the last entry has to move the slot back: after "b" leaves {"a",
        // "b"}, "c" must be hung on "a", not on the freed entry.
        sv.sv_dirtail = &sv.sv_dirlist;
        for (auto &n : c.add)
            EXPECT_EQ(createdirentry(&sv, n.c_str(), 7), NOMOD);
        removedirentry(&sv, c.remove);
        EXPECT_EQ(getdirp(&sv, c.remove), nullptr);
        EXPECT_EQ(createdirentry(&sv, c.then_add, 8), NOMOD);
        EXPECT_EQ(names(sv), c.want) << c.remove;
        ASSERT_NE(getdirp(&sv, c.then_add), nullptr);
        // The first entries carry file number 7 and the late one 8, so this shows that the lookup
        // finds the entry added after the removal.
        EXPECT_EQ(getdirp(&sv, c.then_add)->nd_fileno, 8u);
        freedirlist(static_cast<ndirentry *>(sv.sv_dirlist));
    }
}

TEST(DirList, HasNameStopsAtDotDot)
{
    sv_t sv{};
    sv.sv_dirtail = &sv.sv_dirlist;
    for (const char *n : {"a", "..", "b"})
        createdirentry(&sv, n, 1);
    // The list is "a", "..", "b". The search ends at "..", so "b" is reported absent although it
    // is linked in. A null sv_t or a null name also gives 0.
    EXPECT_EQ(dirlist_has_name(&sv, "a"), 1);
    EXPECT_EQ(dirlist_has_name(&sv, "b"), 0);
    EXPECT_EQ(dirlist_has_name(nullptr, "a"), 0);
    EXPECT_EQ(dirlist_has_name(&sv, nullptr), 0);
    freedirlist(static_cast<ndirentry *>(sv.sv_dirlist));
}

struct Record {
    std::string name;
    bool dircont;
    std::vector<std::string> entries;
};

// Saves a directory whose list is given, named dirname inside Home.
struct DirSave : ::testing::Test {
    asmtest::TempDir t;
    std::string stream = t.path + "/stream";
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    char was[4096]{};

    void SetUp() override
    {
        // The old directory is read before chdir, since TearDown returns to it and the temporary
        // directory should not stay the working directory.
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(mkdir((t.path + "/d").c_str(), 0755), 0);
        ASSERT_EQ(chdir(t.path.c_str()), 0);
        state.sv_asdf = 1;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_dirtail = &sv.sv_dirlist;
        Quit = 0;
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(was), 0);
        Quit = 0;
    }
    // dirname "" is the walk root; its result.
    int save_dir(const std::string &dirname, const std::vector<std::string> &entries)
    {
        asm_t *a = get_asm_t_varp();
        std::snprintf(a->Name, ASM_NAME_MAX, "%s/%s", t.path.c_str(), dirname.c_str());
        // sv_name points into the Name buffer, just past the temporary path and its slash, and
        // sv_ep at the last character. For "d/" that is the trailing slash; for the root ""
        // sv_name is an empty string and sv_ep is the slash before it.
        sv.sv_name = a->Name + t.path.size() + 1;
        sv.sv_fname = sv.sv_name;
        sv.sv_ep = a->Name + std::strlen(a->Name) - 1;
        for (auto &e : entries)
            createdirentry(&sv, e.c_str(), 42);
        statattr st{};
        // The attributes come from the real directory "d" in both cases, also when the record is
        // named as the root.
        EXPECT_EQ(asm_lstat((t.path + "/d").c_str(), &st), 0);
        FILE *fp = std::fopen(stream.c_str(), "wb");
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        const int r = save_file(&sv, &st);
        bool_t more = FALSE;
        // A FALSE where the next record's head would start ends the stream; records() stops when
        // it reads sf_more as zero.
        __qjmo_xdr_bool(&sess.sv_xdr, &more);
        // Destroying the stdio XDR stream flushes it but does not close fp, so it has to come
        // before fclose.
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        return r;
    }
    std::vector<Record> records()
    {
        std::vector<Record> out;
        FILE *fp = std::fopen(stream.c_str(), "rb");
        XDR x{};
        xdrstdio_create(&x, fp, XDR_DECODE);
        for (;;) {
            sfhead h{};
            if (!xdr_sfhead(&x, &h) || !h.sf_more)
                break;
            uca *o = uca_alloc();
            EXPECT_TRUE(uca_get(&h.sf_saverec, o));
            Record r{h.sf_saverec.sr_filename, uca_is_dircont(o) != 0, {}};
            for (auto *e = static_cast<ndirentry *>(uca_direntry(o)); e; e = e->nd_next)
                r.entries.push_back(e->nd_name);
            fhandle_t f;
            // There is no output file here: the handle gets descriptor -1, and asdf_recover is run
            // to move the stream past the record's data.
            fhandle_init(&f, -1);
            f.bucketless = 1;
            asm_t *a = get_asm_t_varp();
            a->xdrs = &x;
            asm_entry_t ae{"", a, nullptr};
            asdf_recover(a, &ae, o, &f);
            EXPECT_EQ(f.status, ASM_OK);
            uint32_t sum;
            // The checksum follows the data and must be consumed too, or the next xdr_sfhead would
            // start reading in the wrong place.
            EXPECT_TRUE(xdr_checksum(&x, &sum));
            out.push_back(r);
            uca_free(o);
            xdr_sfhead(&__xdr, &h);
        }
        XDR_DESTROY(&x);
        std::fclose(fp);
        return out;
    }
};

// n names of len characters each (20 bytes of record each for len 8).
std::vector<std::string> many(int n, int len, char c = 'n')
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        std::string s(static_cast<size_t>(len), c);
        // The zero-padded number overwrites the whole fill, so many(3, 8) gives "00000000",
        // "00000001", "00000002". The names are distinct, which lets the tests check order as well
        // as content.
        std::snprintf(s.data(), s.size() + 1, "%0*d", len, i);
        out.push_back(s);
    }
    return out;
}

TEST_F(DirSave, OneRecordUpToTheLimitThenContinuations)
{
    // 380 entries of 20 bytes and one of 16: 7616 bytes, the most that fits.
    auto fits = many(380, 8);
    fits.push_back("abcd");
    EXPECT_EQ(save_dir("d/", fits), OK);
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].name, "d/");
    EXPECT_EQ(r[0].entries, fits);

    auto over = fits;
    over.push_back("one-more");
    // The same sv is used again without clearing its list, so the expected result also needs
    // save_file to leave the list empty. The extra 8-character name brings 7616 bytes to 7636,
    // which forces a second record.
    EXPECT_EQ(save_dir("d/", over), OK);
    r = records();
    ASSERT_EQ(r.size(), 2u);
    // Continuations come first in the stream and the directory's own record last. That record
    // holds the first names and ends with the link "/<1>/", which is dropped before the lists are
    // joined.
    EXPECT_EQ(r[0].name, "d//<1>/");
    EXPECT_TRUE(r[0].dircont);
    EXPECT_EQ(r[1].name, "d/");
    EXPECT_FALSE(r[1].dircont);
    ASSERT_FALSE(r[1].entries.empty());
    EXPECT_EQ(r[1].entries.back(), "/<1>/");
    std::vector<std::string> all(r[1].entries.begin(), r[1].entries.end() - 1);
    all.insert(all.end(), r[0].entries.begin(), r[0].entries.end());
    EXPECT_EQ(all, over);
}

TEST_F(DirSave, ThreeRecordsChainInOrder)
{
    for (const char *dir : {"d/", ""}) {
        SCOPED_TRACE(dir);
        const std::string shown = *dir ? dir : "./";
        // 900 names of 20 bytes make 18000 bytes; at 7616 a record that needs three.
        auto list = many(900, 8);
        EXPECT_EQ(save_dir(dir, list), OK);
        auto r = records();
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].name, shown + "/<1>/");
        EXPECT_EQ(r[1].name, shown + "/<2>/");
        EXPECT_EQ(r[2].name, shown);
        // The chain runs from the directory's record to <1> and from there to <2>. The last one
        // has no link, and since the generated names are all digits, a leading slash there could
        // only be a link.
        EXPECT_EQ(r[0].entries.back(), "/<2>/");
        EXPECT_NE(r[1].entries.back().front(), '/');
        EXPECT_EQ(r[2].entries.back(), "/<1>/");
        std::vector<std::string> all(r[2].entries.begin(), r[2].entries.end() - 1);
        all.insert(all.end(), r[0].entries.begin(), r[0].entries.end() - 1);
        all.insert(all.end(), r[1].entries.begin(), r[1].entries.end());
        EXPECT_EQ(all, list);
        // The path buffer is the directory's name again.
        EXPECT_EQ(std::string(sv.sv_name), dir);
    }
}

TEST_F(DirSave, NameTooLongForAnyRecordFailsTheDirectory)
{
    std::string said = testutil::capture_stderr(t.path + "/err", [&] {
        // "a" would fit, but the 7700-character name is over the 7616-byte limit by itself, so
        // starting a continuation for it cannot help and the whole directory fails.
        EXPECT_EQ(save_dir("d/", {"a", std::string(7700, 'x')}), ERROR);
    });
    EXPECT_NE(said.find("Directory names exceeded maximum length on first directory entry"),
              std::string::npos)
        << said;
    // Only the closing FALSE was written: the failed save leaves not even a partial record for
    // "a".
    EXPECT_TRUE(records().empty());
    Quit = 0;
}

}  // namespace
