// Save-file headers against rpcgen's filters (testbed/rapxdr/saverec.x on
// Debian's libtirpc) in both directions, the session's overrides, the limits
// and the end of a save file.
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Encodes h into a 64 KiB buffer and returns just the bytes written. A caller that expects failure
// passes ok; without it a failed encode fails the test. Either way the bytes written up to that
// point come back, so a test can check what a refused header left on the wire.
std::string encode_head(sfhead *h, bool_t *ok = nullptr)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    bool_t r = xdr_sfhead(&x, h);
    if (ok)
        *ok = r;
    else
        EXPECT_TRUE(r);
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// Decodes from memory. used receives the position reached even when the decode fails, which shows
// how far the filter read before it gave up. What h ends up owning is for the caller to free,
// after a failure too.
bool_t decode_head(const std::string &bytes, sfhead *h, uint32_t *used = nullptr)
{
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    bool_t ok = xdr_sfhead(&x, h);
    if (used)
        *used = XDR_GETPOS(&x);
    return ok;
}

// Runs the rpcgen peer: its description line and its own encoding.
void peer(const std::string &kind, const std::string &bytes, std::string *line, std::string *again)
{
    std::string dir = testutil::make_temp_dir("saverec");
    FILE *fp = fopen((dir + "/in").c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), fp);
    // Closed before the peer starts, so that the buffered bytes are in the file it reads.
    fclose(fp);
    int status = -1;
    std::string out =
        testutil::run_output(std::string(SAVERECXDR) + " " + kind + " < " + dir + "/in", &status);
    testutil::remove_tree(dir);
    EXPECT_EQ(status, 0);
    size_t nl = out.find('\n');
    // The output is one text line and then raw XDR bytes, so it is split at the first newline;
    // later ones may belong to the encoding. An ASSERT here leaves just this helper: the caller
    // goes on with its strings unset and fails its own comparisons.
    ASSERT_NE(nl, std::string::npos);
    *line = out.substr(0, nl);
    *again = out.substr(nl + 1);
}

// Strings and blobs put in a record come from malloc, because the tests release whole records
// through the filters with __xdr, which frees each part.
char *dupstr(const char *s)
{
    return strdup(s);
}

char *dupbytes(const char *s, uint32_t n)
{
    // A zero length still asks for one byte, so the result does not depend on what malloc(0)
    // returns.
    char *p = static_cast<char *>(malloc(n ? n : 1));
    memcpy(p, s, n);
    return p;
}

// Builds a list in the order given: slot is the address of the pointer to fill next, first head
// and then each node's id_next, so the first node needs no special case. An empty list gives
// nullptr.
idasm *ids(std::initializer_list<const char *> names)
{
    idasm *head = nullptr, **slot = &head;
    for (const char *n : names) {
        *slot = static_cast<idasm *>(calloc(1, sizeof(idasm)));
        (*slot)->id_str = dupstr(n);
        slot = &(*slot)->id_next;
    }
    return head;
}

// Two ASMs, the second named; a 5-byte file id and a 6-byte blob exercise
// the padding of every counted field.
void fill(saverec *r, uint64_t id, uint64_t size, int64_t t)
{
    // Wipes the record without freeing it, so r must not own anything yet. Fields not set below
    // stay zero.
    memset(r, 0, sizeof *r);
    r->sr_id = id;
    r->sr_size = size;
    r->sr_savetime = t;
    r->sr_appid = 7;
    r->sr_filename = dupstr("/data/a file");
    r->sr_fid = {5, dupbytes("\x01\x02\x03\x04\x05", 5)};
    auto *a = static_cast<asmrec *>(calloc(1, sizeof(asmrec)));
    a->ar_info = ids({"uasm", "-x"});
    auto *b = static_cast<asmrec *>(calloc(1, sizeof(asmrec)));
    b->ar_info = ids({"gasm"});
    b->ar_name = static_cast<char **>(calloc(1, sizeof(char *)));
    *b->ar_name = dupstr("gzip");
    a->ar_next = b;
    r->sr_ar = a;
    r->sr_catype = UNIXATTR_LEN64;
    r->sr_cattr = {6, dupbytes("abcdef", 6)};
}

// The peer's text for the fields that fill() sets the same way each time, blobs in hex: "abcdef"
// prints as 616263646566. A change to fill() needs the same change here.
const char *const TAIL =
    " name=/data/a file fid=0102030405 ar=[uasm,-x][gasm|gzip] catype=0x92051805 "
    "cattr=616263646566";

// Encoding consults the session state, so each test starts with the save-time overrides and hooks
// switched off and may then set its own. TearDown puts the whole struct back, so no setting leaks
// into the next test, even after a failed ASSERT.
class Saverec : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvr_t *t = get_qvr_t_varp();
        saved_ = *t;
        t->sc.sc_savetime = 0;
        t->zero_savetimes = 0;
        t->sc.sf_start_hook = nullptr;
        t->sc.sf_end_hook = nullptr;
    }
    void TearDown() override { *get_qvr_t_varp() = saved_; }
    qvr_t saved_;
};

TEST_F(Saverec, EachMagicMatchesRpcgenBothWays)
{
    // The _back fields hold what our own decode must return, which differs from the input where a
    // form is too narrow or leaves a field out.
    struct Case {
        uint64_t magic, id, size;
        int64_t time;
        const char *line;  // the peer's view of the numbers
        uint64_t id_back, size_back;
        int64_t time_back;
        uint32_t appid_back;
    };
    // The ids and sizes go past 32 bits to show which forms cut them. SF_MAGIC1 and SF_MAGIC2 keep
    // the low word, so 0x100000005 comes back as 5 and 0x200000001 as 1; the other two keep all 64
    // bits. The time 0xF0000000 must come back positive, not sign-extended. SF_MAGIC1 and
    // SF_MAGIC4 carry no appid: fill() sets 7, yet the decode yields 1.
    const Case cases[] = {
        {SF_MAGIC1, 0x100000005ull, 77, 0xF0000000ll,
         "more=1 magic=0x9265900 chk=3 id=5 size=77 time=4026531840", 5, 77, 0xF0000000ll, 1},
        {SF_MAGIC2, 0x100000005ull, 0x200000001ull, 1700000000,
         "more=1 magic=0x3175800 chk=3 id=5 size=1 time=1700000000 appid=7", 5, 1, 1700000000, 7},
        {SF_MAGIC3, 0x100000005ull, 1ull << 40, -2,
         "more=1 magic=0x3175803 chk=3 id=4294967301 size=1099511627776 time=-2 appid=7",
         0x100000005ull, 1ull << 40, -2, 7},
        {SF_MAGIC4, 0x100000005ull, 1ull << 40, 1ll << 33,
         "more=1 magic=0x9265904 chk=3 id=4294967301 size=1099511627776 time=8589934592",
         0x100000005ull, 1ull << 40, 1ll << 33, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // sf_more stays zero here, yet the peer must report more=1: the encoder writes that word
        // itself.
        sfhead h{};
        h.sf_magic = c.magic;
        h.sf_chksumtype = 3;
        fill(&h.sf_saverec, c.id, c.size, c.time);
        std::string ours = encode_head(&h);
        std::string line, theirs;
        peer("head", ours, &line, &theirs);
        EXPECT_EQ(line, std::string(c.line) + TAIL);
        EXPECT_EQ(theirs, ours);

        sfhead back;
        // Filled with garbage so that a field or pointer the decoder fails to set shows up; the
        // null checks below would prove little on zeroed memory.
        memset(&back, 0xAB, sizeof back);
        uint32_t used = 0;
        ASSERT_TRUE(decode_head(theirs, &back, &used));
        EXPECT_EQ(used, theirs.size());
        const saverec &r = back.sf_saverec;
        EXPECT_EQ(back.sf_more, TRUE);
        EXPECT_EQ(back.sf_magic, c.magic);
        EXPECT_EQ(back.sf_chksumtype, 3u);
        EXPECT_EQ(r.sr_id, c.id_back);
        EXPECT_EQ(r.sr_size, c.size_back);
        EXPECT_EQ(r.sr_savetime, c.time_back);
        EXPECT_EQ(r.sr_appid, c.appid_back);
        EXPECT_STREQ(r.sr_filename, "/data/a file");
        ASSERT_EQ(r.sr_fid.fileid_len, 5u);
        EXPECT_EQ(memcmp(r.sr_fid.fileid_val, "\x01\x02\x03\x04\x05", 5), 0);
        ASSERT_NE(r.sr_ar, nullptr);
        ASSERT_NE(r.sr_ar->ar_next, nullptr);
        EXPECT_STREQ(r.sr_ar->ar_info->id_next->id_str, "-x");
        EXPECT_EQ(r.sr_ar->ar_name, nullptr);
        EXPECT_STREQ(*r.sr_ar->ar_next->ar_name, "gzip");
        EXPECT_EQ(r.sr_ar->ar_next->ar_next, nullptr);
        EXPECT_EQ(r.sr_catype, UNIXATTR_LEN64);
        EXPECT_EQ(std::string(r.sr_cattr.clientattr_val, r.sr_cattr.clientattr_len), "abcdef");
        // Running the filter on __xdr frees what the record points to. Both need it: back holds
        // decoded memory, h what fill() allocated.
        xdr_sfhead(&__xdr, &back);
        xdr_sfhead(&__xdr, &h);
    }
}

TEST_F(Saverec, BareRecordMatchesRpcgen)
{
    saverec r;
    fill(&r, 9, 10, 11);
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_saverec(&x, &r));
    std::string ours(buf.data(), XDR_GETPOS(&x));
    std::string line, theirs;
    // With no header there is no magic to choose the form, so the peer is told which record layout
    // to expect.
    peer("rec3", ours, &line, &theirs);
    EXPECT_EQ(line, std::string("id=9 size=10 time=11 appid=7") + TAIL);
    EXPECT_EQ(theirs, ours);
    xdr_saverec(&__xdr, &r);
}

TEST_F(Saverec, ContinuationHeadersTakeTheOlderForm)
{
    // Pairs of the magic asked for and the one written. A record marked CATYPE_CONTINUED falls
    // back from SF_MAGIC3 to SF_MAGIC2 and from SF_MAGIC4 to SF_MAGIC1, and the encoder changes
    // sf_magic in the caller's header as well.
    const std::pair<uint64_t, uint64_t> cases[] = {{SF_MAGIC3, SF_MAGIC2}, {SF_MAGIC4, SF_MAGIC1}};
    for (auto [asked, written] : cases) {
        sfhead h{};
        h.sf_magic = asked;
        h.sf_saverec.sr_filename = dupstr("cont");
        h.sf_saverec.sr_catype = CATYPE_CONTINUED;
        std::string bytes = encode_head(&h);
        EXPECT_EQ(h.sf_magic, written);
        sfhead back{};
        ASSERT_TRUE(decode_head(bytes, &back));
        EXPECT_EQ(back.sf_magic, written);
        EXPECT_STREQ(back.sf_saverec.sr_filename, "cont");
        xdr_sfhead(&__xdr, &back);
        xdr_sfhead(&__xdr, &h);
    }
}

TEST_F(Saverec, ZeroSavetimesHitsOnlyTheNewForm)
{
    get_qvr_t_varp()->zero_savetimes = 1;
    // The second number is the time expected on the wire: SF_MAGIC3 sends 0, while SF_MAGIC2 still
    // sends 12345.
    const std::pair<uint64_t, int64_t> cases[] = {{SF_MAGIC3, 0}, {SF_MAGIC2, 12345}};
    for (auto [magic, wire] : cases) {
        sfhead h{};
        h.sf_magic = magic;
        fill(&h.sf_saverec, 1, 2, 12345);
        std::string bytes = encode_head(&h);
        // The zero goes to the wire alone; the caller's record keeps its time.
        EXPECT_EQ(h.sf_saverec.sr_savetime, 12345);
        sfhead back{};
        ASSERT_TRUE(decode_head(bytes, &back));
        EXPECT_EQ(back.sf_saverec.sr_savetime, wire);
        xdr_sfhead(&__xdr, &back);
        xdr_sfhead(&__xdr, &h);
    }
}

int Start_calls;
// Refuses a record whose id is 0. The test below fills in id 5, so a refusal proves that the hook
// runs after the session's override has cleared the id.
bool_t refuse_start(sfhead *h)
{
    ++Start_calls;
    return h->sf_saverec.sr_id == 0 ? FALSE : TRUE;
}

// With sc_savetime set, the record goes out with the session's time and appid and with id and size
// 0, in place of the 5, 6 and 7 filled in. The encoder also notes the stream offset as the start
// position of the save file.
TEST_F(Saverec, SessionSaveTimeOverridesTheRecord)
{
    qvr_t *t = get_qvr_t_varp();
    t->sc.sc_savetime = 1800000000;
    t->qvr_appid = 42;
    t->sc.sc_offset = 98765;
    t->qvr_sf_start_pos = 0;
    t->sc.sf_start_hook = refuse_start;
    Start_calls = 0;
    sfhead h{};
    h.sf_magic = SF_MAGIC3;
    fill(&h.sf_saverec, 5, 6, 7);
    bool_t ok = TRUE;
    std::string bytes = encode_head(&h, &ok);
    // The hook's refusal fails the header, but it is written all the same.
    EXPECT_FALSE(ok);
    EXPECT_EQ(Start_calls, 1);
    EXPECT_EQ(t->qvr_sf_start_pos, 98765u);
    sfhead back{};
    ASSERT_TRUE(decode_head(bytes, &back));
    EXPECT_EQ(back.sf_saverec.sr_id, 0u);
    EXPECT_EQ(back.sf_saverec.sr_size, 0u);
    EXPECT_EQ(back.sf_saverec.sr_savetime, 1800000000);
    EXPECT_EQ(back.sf_saverec.sr_appid, 42u);
    xdr_sfhead(&__xdr, &back);
    xdr_sfhead(&__xdr, &h);
}

TEST_F(Saverec, EndOfStreamAndMagicFive)
{
    sfhead h;
    memset(&h, 0x5A, sizeof h);
    // A single zero word says that no header follows. That is a successful decode, and the rest of
    // h must be cleared, not left at 0x5A.
    ASSERT_TRUE(decode_head(std::string(4, '\0'), &h));
    EXPECT_EQ(h.sf_more, FALSE);
    EXPECT_EQ(h.sf_magic, 0u);
    EXPECT_EQ(h.sf_saverec.sr_filename, nullptr);

    sfhead five{};
    five.sf_magic = SF_MAGIC5;
    five.sf_saverec.sr_filename = dupstr("x");
    bool_t ok = TRUE;
    // SF_MAGIC5 can be decoded but not encoded, so the bytes for the next step are made by
    // patching an SF_MAGIC3 header.
    encode_head(&five, &ok);
    EXPECT_FALSE(ok);
    xdr_sfhead(&__xdr, &five);

    // A CDSF header reads the SF_MAGIC3 bytes.
    sfhead three{};
    three.sf_magic = SF_MAGIC3;
    fill(&three.sf_saverec, 1ull << 35, 3, 4);
    std::string bytes = encode_head(&three);
    // The magic is the second word, bytes 4 to 7 with the high byte first, so these four stores
    // make it 0x04175804 in whatever order they run.
    bytes[7] = 0x04;
    bytes[5] = 0x17;
    bytes[6] = 0x58;
    bytes[4] = 0x04;
    sfhead back{};
    ASSERT_TRUE(decode_head(bytes, &back));
    EXPECT_EQ(back.sf_magic, SF_MAGIC5);
    EXPECT_EQ(back.sf_saverec.sr_id, 1ull << 35);
    EXPECT_EQ(back.sf_saverec.sr_appid, 7u);
    xdr_sfhead(&__xdr, &back);
    xdr_sfhead(&__xdr, &three);
}

TEST_F(Saverec, LimitsAndUnknownMagicFail)
{
    struct Case {
        const char *what;
        uint64_t magic;
        uint32_t fid, cattr, name;
    };
    // The first two cases are one byte past a limit. In the third, the file id and blob are at
    // theirs, but 1024 + 8192 + 8000 = 17216 bytes exceed the 16384 allowed for the tail as a
    // whole.
    const Case cases[] = {
        {"file id of 1025 bytes", SF_MAGIC3, 1025, 0, 1},
        {"blob of 8193 bytes", SF_MAGIC2, 0, 8193, 1},
        {"tail beyond the 16384-byte wrap", SF_MAGIC4, 1024, 8192, 8000},
        {"unknown magic", 0x12345678, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sfhead h{};
        h.sf_magic = c.magic;
        std::string name(c.name, 'n');
        h.sf_saverec.sr_filename = dupstr(name.c_str());
        h.sf_saverec.sr_fid = {c.fid, static_cast<char *>(calloc(1, c.fid + 1))};
        h.sf_saverec.sr_cattr = {c.cattr, static_cast<char *>(calloc(1, c.cattr + 1))};
        bool_t ok = TRUE;
        std::string bytes = encode_head(&h, &ok);
        EXPECT_FALSE(ok);
        // An unknown magic is refused before anything is written, even the leading sf_more word.
        if (c.magic == 0x12345678) {
            EXPECT_TRUE(bytes.empty());
        }
        xdr_sfhead(&__xdr, &h);
    }
    // Decoding an unknown magic stops after the checksum type.
    std::string bytes("\0\0\0\1\x12\x34\x56\x78\0\0\0\0\0\0\0\0", 16);
    sfhead back{};
    uint32_t used = 0;
    EXPECT_FALSE(decode_head(bytes, &back, &used));
    // Three words were read: more, magic and checksum type. The fourth word of the input stays
    // unread.
    EXPECT_EQ(used, 12u);
    // A peer's over-long file id is refused too.
    sfhead ok3{};
    ok3.sf_magic = SF_MAGIC3;
    fill(&ok3.sf_saverec, 1, 2, 3);
    std::string good = encode_head(&ok3);
    // 12 bytes of header words, 28 for id, size, time (8 each) and appid (4), 4 for the name's
    // length and 12 for "/data/a file", which needs no padding: offset 56. The ASSERT catches a
    // layout change before the patch hits the wrong bytes.
    size_t at = 12 + 28 + 4 + 12;  // the file id's length word
    ASSERT_EQ(good.substr(at, 4), std::string("\0\0\0\5", 4));
    // Turns the length 5 into 0x0401, which is 1025, one more than the limit.
    good[at + 2] = 0x04;
    good[at + 3] = 0x01;
    EXPECT_FALSE(decode_head(good, &back));
    // The name comes before the file id on the wire, so back may own memory although the decode
    // failed.
    xdr_sfhead(&__xdr, &back);
    xdr_sfhead(&__xdr, &ok3);
}

TEST_F(Saverec, EveryTruncationFailsAndFreesCleanly)
{
    for (uint64_t magic : {SF_MAGIC1, SF_MAGIC2, SF_MAGIC3, SF_MAGIC4}) {
        sfhead h{};
        h.sf_magic = magic;
        fill(&h.sf_saverec, 1, 2, 3);
        std::string bytes = encode_head(&h);
        // Tries each proper prefix. The first word is 1, so even a cut right after it cannot pass
        // for the end of the stream.
        for (size_t n = 1; n < bytes.size(); ++n) {
            sfhead back{};
            EXPECT_FALSE(decode_head(bytes.substr(0, n), &back)) << magic << " at " << n;
            // A failed decode must leave each pointer either null or freeable, or this call would
            // crash or free twice.
            xdr_sfhead(&__xdr, &back);
        }
        xdr_sfhead(&__xdr, &h);
    }
}

TEST_F(Saverec, DefaultAsmSurvivesEveryFree)
{
    auto *node = static_cast<asmrec *>(calloc(1, sizeof(asmrec)));
    node->ar_info = ids({"nsrasm"});
    // A heap node whose chain ends in the shared Default_ar: ar_free must release the node and
    // leave the default alone. The default is then passed directly and through a record, the other
    // two ways it can reach a free.
    node->ar_next = &Default_ar;
    ar_free(node);
    ar_free(&Default_ar);
    saverec r{};
    r.sr_ar = &Default_ar;
    xdr_saverec(&__xdr, &r);
    ASSERT_NE(Default_ar.ar_info, nullptr);
    EXPECT_STREQ(Default_ar.ar_info->id_str, "uasm");
    EXPECT_EQ(Default_ar.ar_info->id_next, nullptr);
    EXPECT_EQ(Default_ar.ar_name, nullptr);
    EXPECT_EQ(Default_ar.ar_next, nullptr);
}

TEST_F(Saverec, ArDupIsDeep)
{
    saverec r;
    fill(&r, 1, 2, 3);
    asmrec *copy = ar_dup(r.sr_ar);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->ar_info, r.sr_ar->ar_info);
    EXPECT_NE(*copy->ar_next->ar_name, *r.sr_ar->ar_next->ar_name);
    // If the copy shared any string or node with the original, the checks below would read freed
    // memory.
    xdr_saverec(&__xdr, &r);  // the original goes first
    EXPECT_STREQ(copy->ar_info->id_str, "uasm");
    EXPECT_STREQ(copy->ar_info->id_next->id_str, "-x");
    EXPECT_STREQ(*copy->ar_next->ar_name, "gzip");
    EXPECT_EQ(copy->ar_next->ar_next, nullptr);
    EXPECT_EQ(ar_dup(nullptr), nullptr);
    ar_free(copy);
}

int End_calls;
// Accepts the first call and refuses the second, so the two cases below see one result each.
bool_t end_hook(XDR *)
{
    return ++End_calls < 2;
}

TEST_F(Saverec, SavefileFiniWritesTheEnd)
{
    get_qvr_t_varp()->sc.sf_end_hook = end_hook;
    End_calls = 0;
    // The lengths are explicit because the expected bytes contain NULs. A bucketless stream has 8
    // zero bytes before the checksum, any other has 4.
    const std::pair<bool_t, std::string> cases[] = {
        {TRUE, std::string("\0\0\0\0\0\0\0\0\xde\xad\xbe\xef", 12)},
        {FALSE, std::string("\0\0\0\0\xde\xad\xbe\xef", 8)},
    };
    for (const auto &[bucketless, want] : cases) {
        char buf[64];
        XDR x;
        __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        bool_t ok = savefile_fini(&x, bucketless, 0xDEADBEEF);
        EXPECT_EQ(std::string(buf, XDR_GETPOS(&x)), want);
        // The second call's hook refuses: the end is written, the result false.
        EXPECT_EQ(ok, End_calls < 2 ? TRUE : FALSE);
    }
    EXPECT_EQ(End_calls, 2);
    // Four bytes cannot hold the 12-byte end. The hook is removed first, so the failure can come
    // only from the lack of room.
    char small[4];
    XDR x;
    __qjmo_xdrmem_create(&x, small, sizeof small, XDR_ENCODE);
    get_qvr_t_varp()->sc.sf_end_hook = nullptr;
    EXPECT_FALSE(savefile_fini(&x, TRUE, 1));
}

}  // namespace
