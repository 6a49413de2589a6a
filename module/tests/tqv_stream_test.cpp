// The module stream: backup then file restore, buffers, states, end sections and retries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/msgrec.h"
#include "module/session/tqv_stream.h"
#include "module/util/tqv_layers.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "testutil/datazone_server.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

// The data-zone key of a test's encrypted sets, from the stand-in server.
struct key_server : testutil::DatazoneServer {
    // Only non-fatal checks can be used here: the gtest ASSERT macros return from the function
    // they stand in, which a constructor does not allow. If the server fails to start, the test is
    // marked failed but goes on running.
    key_server()
    {
        unsigned char key[32];
        // The bytes run 3, 10, 17 up to 31 * 7 + 3 = 220, so none wraps and no two are equal. A
        // key used with its bytes shifted or swapped would therefore not pass for the right one.
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(i * 7 + 3);
        EXPECT_TRUE(start(key)) << error();
    }
};

// Gives the same bytes for the same seed on every run, since the output of mt19937 is fixed by the
// standard. About one byte in five is random and the rest are a, b or c, so the data shrinks under
// compression but is not a plain run.
std::string noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() % 5 == 0 ? rng() : 'a' + rng() % 3);
    return s;
}

// Returns -1 for a null error or one with no inner record, so a comparison with an expected number
// fails instead of crashing. The error is only read: the caller still has to destroy it.
int msgnum(tqv_error_t e)
{
    return e && e->err ? static_cast<int>(e->err->structext.id) : -1;
}

// A save-set file in a temporary directory, written through the thread's
// save stream as a backup would, and read back through a file restore.
struct saveset {
    std::string dir = testutil::make_temp_dir("tqvstream");
    qjui_t ssid{};
    std::string path;
    FILE *fp = nullptr;

    // The file is named by the text form of the save-set id, because tqv_stream_file_restore_init
    // is given only the directory and the id and must find the file from those two.
    saveset()
    {
        qjui_create64(&ssid, 3, 0x1234);
        char text[128];
        qjui_to_string(&ssid, text, 2);
        path = dir + "/" + text;
        aes_reset_caches();
    }
    // Writing ends first, so the file is closed and the thread's stream no longer refers to it
    // when the directory is removed. This also covers a test that leaves early through a failed
    // ASSERT.
    ~saveset()
    {
        end_writing();
        aes_reset_caches();
        testutil::remove_tree(dir);
    }
    // Points the thread's own XDR at the file. tqv_stream_backup_init takes no XDR argument and
    // its stream writes to this one, so this call has to come before any backup output. The ASSERT
    // leaves only this function; the caller carries on.
    void begin_writing()
    {
        fp = std::fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        xdrstdio_create(&get_qvr_t_varp()->sc.sc_xdr, fp, XDR_ENCODE);
    }
    void end_writing()
    {
        // Makes a second call harmless: backup() ends the writing itself and the destructor calls
        // this again.
        if (!fp)
            return;
        // The thread's stream is left empty, as a save's end leaves it: its
        // clean-up at exit would otherwise flush the closed file.
        XDR_DESTROY(&get_qvr_t_varp()->sc.sc_xdr);
        get_qvr_t_varp()->sc.sc_xdr = XDR{};
        // Closed only after XDR_DESTROY, which flushes the FILE of a stdio stream and so needs it
        // still open.
        std::fclose(fp);
        fp = nullptr;
    }
};

// The name is borrowed, not copied, so it must outlive the header, and the result must never go to
// __qjmo_xdr_free. That call is for headers filled by a read, whose name was allocated while
// decoding.
sfhead header(const char *name, uint64_t magic = SF_MAGIC3)
{
    sfhead h{};
    h.sf_more = 1;
    h.sf_magic = magic;
    h.sf_saverec.sr_filename = const_cast<char *>(name);
    h.sf_saverec.sr_savetime = 1700000000;
    return h;
}

// Writes blocks as one save file; returns the bytes written.
std::string backup(saveset &set, uint32_t flags, const std::vector<size_t> &blocks, uint32_t sum)
{
    set.begin_writing();
    tqv_stream_t s = tqv_stream_create(nullptr, 0);
    EXPECT_EQ(tqv_stream_backup_init(s, 0x3200, flags), nullptr);
    // restore() compares the decoded name with this same literal, so the two must change together.
    sfhead h = header("/db/file1");
    EXPECT_EQ(tqv_stream_write_sfhead(s, &h), nullptr);
    std::string all;
    // Each block gets its own seed, so blocks that come back swapped or repeated cannot compare
    // equal by chance of having the same content.
    unsigned seed = 1;
    for (size_t n : blocks) {
        std::string b = noise(n, seed++);
        EXPECT_EQ(tqv_stream_write(s, b.data(), b.size()), nullptr);
        all += b;
    }
    // The sum is the caller's value, not one computed from the data: the tests pass numbers such
    // as 7 or 0xC0FFEE and expect exactly those back from the restore.
    EXPECT_EQ(tqv_stream_mmd_end_save_file(s, sum), nullptr);
    // Ending the save file takes the stream back to the open state, and it is closed from there.
    EXPECT_EQ(s->state, TQV_STREAM_OPEN);
    EXPECT_EQ(tqv_stream_close(s), nullptr);
    tqv_stream_destroy(s);
    set.end_writing();
    return all;
}

// Reads the single save file of a set in pieces of chunk bytes, whatever the sizes of the blocks
// written, and stores the sum from its end section in *sum. The end is reported as an error
// object, which is the normal way out of the loop and has to be destroyed like any other.
std::string restore(saveset &set, uint64_t chunk, uint32_t *sum)
{
    tqv_stream_t s = tqv_stream_create(nullptr, 0);
    EXPECT_EQ(tqv_stream_file_restore_init(s, set.dir.c_str(), &set.ssid), nullptr);
    sfhead h{};
    EXPECT_EQ(tqv_stream_read_sfhead(s, &h), nullptr);
    EXPECT_STREQ(h.sf_saverec.sr_filename, "/db/file1");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        uint64_t got = 0;
        tqv_error_t e = tqv_stream_fill_buffer(s, buf.data(), chunk, &got);
        // Any error ends the loop, including an unexpected one: the two checks then record the
        // failure, and the test cannot spin on a stream that keeps failing.
        if (e) {
            EXPECT_EQ(e->code, TQV_ERR_END_OF_DATA);
            EXPECT_EQ(msgnum(e), 23845);
            tqv_error_destroy(e);
            break;
        }
        out.append(buf.data(), got);
    }
    EXPECT_EQ(tqv_stream_end_restore_file(s, sum), nullptr);
    tqv_stream_destroy(s);
    return out;
}

TEST(TqvStream, BackupThenFileRestoreGivesTheSameBytes)
{
    // Must be running before the encrypted cases and stay up through their restores, so it is
    // declared outside the loop.
    key_server keys;
    // The sizes sit around limits: 32768 is the initial section buffer and 40000 exceeds it, while
    // 16 and 17 are one AES block and one byte more. Chunks differ from block sizes on purpose. In
    // the second case 72775 bytes are read 100 at a time, so the last fill is short, with 75
    // bytes.
    struct tcase {
        uint32_t flags;
        std::vector<size_t> blocks;
        uint64_t chunk;
    } cases[] = {
        {0, {1, 30, 32768}, 4096},
        {TQV_STREAM_CRC, {32768, 40000, 7}, 100},
        {TQV_STREAM_COMPRESS | TQV_STREAM_CRC, {5000, 100000}, 65536},
        {TQV_STREAM_AES | TQV_STREAM_CRC, {16, 17, 40000}, 333},
        {TQV_STREAM_COMPRESS | TQV_STREAM_AES | TQV_STREAM_CRC, {70000, 3}, 8192},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        saveset set;
        std::string in = backup(set, c.flags, c.blocks, 0xC0FFEE);
        uint32_t sum = 0;
        // Compared inside EXPECT_TRUE so that a mismatch does not print tens of kilobytes of
        // binary data.
        EXPECT_TRUE(restore(set, c.chunk, &sum) == in);
        EXPECT_EQ(sum, 0xC0FFEEu);
    }
}

// The compression setting picks the codec and level of the stream's
// sections; the restore reads whichever was written, and refused words
// leave the LZ codec.
TEST(TqvStream, TheCompressionModeChoosesTheCodecAndEveryModeRestores)
{
    tqv_install_layers();  // the codecs, as a database process has them
    std::string text;
    for (unsigned i = 0; text.size() < 300000; ++i)
        text += "page " + std::to_string(i * 7919 % 100000) + " of table " +
                std::to_string(i % 37) + " was written to the log\n";
    const struct {
        const char *words;
        bool ok;
    } rows[] = {{nullptr, true}, {"-gzip -1", true}, {"-bzip2", true}, {"-gzip -10", false}};
    std::map<std::string, off_t> stored;
    for (const auto &r : rows) {
        const std::string name = r.words ? r.words : "(none)";
        SCOPED_TRACE(name);
        saveset set;
        set.begin_writing();
        tqv_stream_t s = tqv_stream_create(nullptr, 0);
        ASSERT_EQ(tqv_stream_backup_init(s, 0x3200, TQV_STREAM_COMPRESS | TQV_STREAM_CRC), nullptr);
        // Set after the init and before the header, so the choice is in place before the first
        // section is written. A refused setting must leave the stream usable, since the same
        // writes follow for every row.
        tqv_error_t e = tqv_stream_set_compression_mode(s, r.words);
        EXPECT_EQ(e == nullptr, r.ok);
        if (e) {
            EXPECT_EQ(e->code, TQV_ERR_INVALID);
            tqv_error_destroy(e);
        }
        sfhead h = header("/db/file1");
        ASSERT_EQ(tqv_stream_write_sfhead(s, &h), nullptr);
        // Both writes are larger than the initial 32768-byte buffer, so the codecs also run on a
        // buffer that has grown.
        ASSERT_EQ(tqv_stream_write(s, text.data(), 100000), nullptr);
        ASSERT_EQ(tqv_stream_write(s, text.data() + 100000, text.size() - 100000), nullptr);
        ASSERT_EQ(tqv_stream_mmd_end_save_file(s, 7), nullptr);
        ASSERT_EQ(tqv_stream_close(s), nullptr);
        tqv_stream_destroy(s);
        set.end_writing();
        struct stat st {};
        // The size is taken only after end_writing, when the buffered bytes have reached the file.
        ASSERT_EQ(stat(set.path.c_str(), &st), 0);
        stored[name] = st.st_size;
        uint32_t sum = 0;
        EXPECT_TRUE(restore(set, 65536, &sum) == text);
        EXPECT_EQ(sum, 7u);
    }
    // The sizes show which codec ran, as the input is the same for each row. Unequal sizes tell
    // bzip2 from gzip without claiming which is smaller, and the refused "-gzip -10" must match
    // the default to the byte, which shows that no part of it took effect.
    EXPECT_LT(stored["(none)"], static_cast<off_t>(text.size()));
    EXPECT_LT(stored["-gzip -1"], stored["(none)"]);
    EXPECT_NE(stored["-bzip2"], stored["-gzip -1"]);
    EXPECT_EQ(stored["-gzip -10"], stored["(none)"]);
}

TEST(TqvStream, SectionBufferGrowsOnlyForLargerBlocks)
{
    saveset set;
    set.begin_writing();
    tqv_stream_t s = tqv_stream_create(nullptr, 0);
    ASSERT_EQ(tqv_stream_backup_init(s, 0x3200, 0), nullptr);
    EXPECT_EQ(s->asdf_buf_size, 0x8000u);
    // The data area starts 56 bytes into the allocation, leaving room for the section header in
    // front. The pointer is derived from asdf_buf_header, so it must be set again whenever the
    // buffer is replaced; the same check is repeated after the growth.
    EXPECT_EQ(s->asdf_buf, s->asdf_buf_header + 56);
    EXPECT_EQ(s->f.fd, -1);
    EXPECT_EQ(s->f.status, 3);
    sfhead h = header("/db/file1");
    ASSERT_EQ(tqv_stream_write_sfhead(s, &h), nullptr);
    std::string b(40000, 'x');
    unsigned char *first = s->asdf_buf_header;
    // Exactly 0x8000 bytes still fit, so the allocation must stay the same. The next write of
    // 40000 raises the size to just that, with no rounding up.
    ASSERT_EQ(tqv_stream_write(s, b.data(), 32768), nullptr);
    EXPECT_EQ(s->asdf_buf_header, first);
    ASSERT_EQ(tqv_stream_write(s, b.data(), 40000), nullptr);
    EXPECT_EQ(s->asdf_buf_size, 40000u);
    EXPECT_EQ(s->asdf_buf, s->asdf_buf_header + 56);
    tqv_stream_destroy(s);
}

TEST(TqvStream, StatesAndModesAreChecked)
{
    saveset set;
    set.begin_writing();
    tqv_stream_t w = tqv_stream_create(nullptr, 0);
    sfhead h = header("/db/file1");
    struct tcase {
        const char *what;
        tqv_error_t err;
        int64_t code;
        int num;
    };
    // Each call runs while the list is being built, at the point where the stream is in the state
    // under test, and the errors are checked together at the end. Moving an entry changes what it
    // tests.
    std::vector<tcase> cases;
    cases.push_back({"null stream", tqv_stream_write(nullptr, "x", 1), TQV_ERR_INVALID, 23848});
    cases.push_back({"header before init", tqv_stream_write_sfhead(w, &h), TQV_ERR_STATE, 23836});
    ASSERT_EQ(tqv_stream_backup_init(w, 0x3200, 0), nullptr);
    cases.push_back({"second init", tqv_stream_backup_init(w, 0x3200, 0), TQV_ERR_STATE, 23829});
    cases.push_back({"write before header", tqv_stream_write(w, "x", 1), TQV_ERR_STATE, 23840});
    cases.push_back(
        {"end before header", tqv_stream_mmd_end_save_file(w, 0), TQV_ERR_STATE, 23840});
    // Succeeds after three refused calls, which shows that a refusal leaves the stream's state as
    // it was.
    ASSERT_EQ(tqv_stream_write_sfhead(w, &h), nullptr);
    cases.push_back({"header twice", tqv_stream_write_sfhead(w, &h), TQV_ERR_STATE, 23836});
    sfhead r{};
    cases.push_back({"read on a backup", tqv_stream_read_sfhead(w, &r), TQV_ERR_STATE, 23836});
    uint64_t n = 0;
    char buf[4];
    cases.push_back(
        {"fill on a backup", tqv_stream_fill_buffer(w, buf, 4, &n), TQV_ERR_STATE, 23844});
    tqv_stream_t a = tqv_stream_create(nullptr, 0);
    cases.push_back(
        {"agent read without xdr", tqv_stream_dvagent_read_init(a, nullptr), TQV_ERR_STATE, 67858});
    cases.push_back({"agent write without xdr", tqv_stream_dvagent_write_init(a, 0x7200, nullptr),
                     TQV_ERR_STATE, 67859});
    XDR x{};
    char mem[4096];
    __qjmo_xdrmem_create(&x, mem, sizeof mem, XDR_ENCODE);
    ASSERT_EQ(tqv_stream_dvagent_write_init(a, 0x7200, &x), nullptr);
    ASSERT_EQ(tqv_stream_write_sfhead(a, &h), nullptr);
    cases.push_back(
        {"end on the agent stream", tqv_stream_mmd_end_save_file(a, 0), TQV_ERR_INVALID, 23837});
    a->state = TQV_STREAM_ERROR;
    cases.push_back({"error state", tqv_stream_write(a, "x", 1), TQV_ERR_INVALID, 69054});
    // The stream is still in the error state here, yet the expected number is the one for the
    // mode, so the mode has to be checked before the state.
    a->mode = 3;
    cases.push_back({"mode 3", tqv_stream_write(a, "x", 1), TQV_ERR_INVALID, 23849});
    tqv_stream_t f = tqv_stream_create(nullptr, 0);
    const std::string missing = set.dir + "/none";
    cases.push_back({"missing file", tqv_stream_file_restore_init(f, missing.c_str(), &set.ssid),
                     TQV_ERR_SYSCALL, 23835});
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.err, nullptr);
        EXPECT_EQ(c.err->area, TQV_AREA_STREAM);
        EXPECT_EQ(c.err->code, c.code);
        EXPECT_EQ(msgnum(c.err), c.num);
        EXPECT_EQ(c.err->err->code, 2);
        tqv_error_destroy(c.err);
    }
    // Replaces the mode and state forced by hand above, so that destroy does not run on a stream
    // with mode 3 or in the error state.
    a->mode = 5;
    a->state = TQV_STREAM_CLOSED;
    tqv_stream_destroy(a);
    tqv_stream_destroy(w);
    tqv_stream_destroy(f);
}

TEST(TqvStream, OneSaveFilePerRestoreAndEndSectionIsEndOfData)
{
    saveset set;
    backup(set, TQV_STREAM_CRC, {}, 7);
    tqv_stream_t s = tqv_stream_create(nullptr, 0);
    ASSERT_EQ(tqv_stream_file_restore_init(s, set.dir.c_str(), &set.ssid), nullptr);
    sfhead h{};
    ASSERT_EQ(tqv_stream_read_sfhead(s, &h), nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    void *data = nullptr;
    // Starts at 99 so that the later check proves the read itself set the length to 0.
    uint64_t len = 99;
    tqv_error_t e = tqv_stream_read(s, &data, &len);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_END_OF_DATA);
    EXPECT_EQ(len, 0u);
    tqv_error_destroy(e);
    uint32_t sum = 0;
    ASSERT_EQ(tqv_stream_end_restore_file(s, &sum), nullptr);
    EXPECT_EQ(sum, 7u);
    sfhead again{};
    // The header state is not entered again after the end section: a second read gets the same
    // message number as a header call made in the wrong state.
    e = tqv_stream_read_sfhead(s, &again);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(msgnum(e), 23836);
    tqv_error_destroy(e);
    EXPECT_EQ(tqv_stream_close(s), nullptr);
    EXPECT_EQ(s->file, nullptr);  // the save-set file is closed
    tqv_stream_destroy(s);
}

TEST(TqvStream, FillBufferCachesTheRestOfABlock)
{
    // Buckets of 30 bytes under an SF_MAGIC1 header.
    saveset set;
    set.begin_writing();
    XDR *x = &get_qvr_t_varp()->sc.sc_xdr;
    sfhead h = header("/db/file1", SF_MAGIC1);
    ASSERT_TRUE(xdr_sfhead(x, &h));
    std::string in = noise(120, 5);
    // Written by hand as the old layout has it: a true flag and a counted run of 30 bytes, four
    // times, then a false flag and the checksum. XDR pads each run to 32 bytes, and the reader
    // must not hand out that padding.
    for (int i = 0; i < 4; ++i) {
        bool_t more = 1;
        ASSERT_TRUE(__qjmo_xdr_bool(x, &more));
        char *p = in.data() + 30 * i;
        uint32_t n = 30;
        ASSERT_TRUE(__qjmo_xdr_bytes(x, &p, &n, 30));
    }
    bool_t more = 0;
    ASSERT_TRUE(__qjmo_xdr_bool(x, &more));
    uint32_t sum = 11;
    ASSERT_TRUE(xdr_checksum(x, &sum));
    set.end_writing();

    tqv_stream_t s = tqv_stream_create(nullptr, 0);
    ASSERT_EQ(tqv_stream_file_restore_init(s, set.dir.c_str(), &set.ssid), nullptr);
    sfhead r{};
    ASSERT_EQ(tqv_stream_read_sfhead(s, &r), nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &r);
    EXPECT_EQ(s->use_asdf, 0);
    char buf[100];
    uint64_t got = 0;
    // Takes three whole buckets and 10 bytes of the fourth, which leaves 20 cached, while runcount
    // counts the 100 bytes delivered.
    ASSERT_EQ(tqv_stream_fill_buffer(s, buf, 100, &got), nullptr);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(std::string(buf, 100), in.substr(0, 100));
    EXPECT_EQ(s->cbytes, 20u);
    EXPECT_EQ(s->runcount, 100u);
    ASSERT_EQ(tqv_stream_fill_buffer(s, buf, 100, &got), nullptr);
    EXPECT_EQ(got, 20u);  // short count at the end is success
    EXPECT_EQ(std::string(buf, 20), in.substr(100));
    tqv_error_t e = tqv_stream_fill_buffer(s, buf, 100, &got);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_END_OF_DATA);
    tqv_error_destroy(e);
    ASSERT_EQ(tqv_stream_end_restore_file(s, &sum), nullptr);
    EXPECT_EQ(sum, 11u);
    tqv_stream_destroy(s);
}

TEST(TqvStream, InterleavedSaveAndRestoreKeepTheirKeys)
{
    key_server keys;
    saveset old_set, new_set;
    std::string first = backup(old_set, TQV_STREAM_AES | TQV_STREAM_CRC, {3000, 3000}, 1);
    // A restore opens, then a backup writes encrypted sections, then the
    // restore reads: each must find its own key routine.
    tqv_stream_t r = tqv_stream_create(nullptr, 0);
    ASSERT_EQ(tqv_stream_file_restore_init(r, old_set.dir.c_str(), &old_set.ssid), nullptr);
    sfhead h{};
    ASSERT_EQ(tqv_stream_read_sfhead(r, &h), nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    // From here the thread's XDR belongs to the new set's file. The open restore must keep reading
    // the old set through its own file.
    new_set.begin_writing();
    tqv_stream_t w = tqv_stream_create(nullptr, 0);
    ASSERT_EQ(tqv_stream_backup_init(w, 0x3200, TQV_STREAM_AES | TQV_STREAM_CRC), nullptr);
    sfhead wh = header("/db/file1");
    ASSERT_EQ(tqv_stream_write_sfhead(w, &wh), nullptr);
    // Whole blocks per fill: a cached block lives in the thread's section
    // buffers, which the writer of the same thread reuses.
    std::string second = noise(5000, 9);
    std::string got;
    char buf[3000];
    // Two writes of 2500 use up the 5000 bytes of second, and two fills of 3000 each take exactly
    // one block of the old set, so nothing stays cached between turns.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(tqv_stream_write(w, second.data() + 2500 * i, 2500), nullptr);
        uint64_t n = 0;
        ASSERT_EQ(tqv_stream_fill_buffer(r, buf, sizeof buf, &n), nullptr);
        got.append(buf, n);
    }
    EXPECT_TRUE(got == first);
    ASSERT_EQ(tqv_stream_mmd_end_save_file(w, 2), nullptr);
    tqv_stream_destroy(w);
    tqv_stream_destroy(r);
    new_set.end_writing();
    uint32_t sum = 0;
    EXPECT_TRUE(restore(new_set, 777, &sum) == second);
}

// A server-independent restore is granted and bound on this host; a stream
// the device does not give fails the open instead of leaving nothing to
// read. (Retries of the recover start go through the stand-in server: the
// module session's road tests.)
TEST(TqvStream, ServerIndependentRestoreWithoutADeviceStreamFails)
{
    qvr_t *t = get_qvr_t_varp();
    // The flag belongs to the thread, not the stream, so it is put back at the end for the tests
    // that run later.
    const int32_t was = t->server_independent;
    t->server_independent = 1;
    tqv_stream_t s = tqv_stream_create(nullptr, 1);
    tqv_error_t e = tqv_stream_mmd_restore_init(s, "srv", "cli", 0, 5, 0, 10, 20, nullptr, 4, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(msgnum(e), 84341);
    EXPECT_EQ(e->code, TQV_ERR_CALL_FAILED);
    tqv_error_destroy(e);
    EXPECT_NE(s->state, TQV_STREAM_OPEN);
    tqv_stream_destroy(s);
    // Releases the session handle held by the thread, which destroying the stream is not relied on
    // to do.
    mm_exit(&t->qvr_mm_handle);
    t->server_independent = was;
}

}  // namespace
