// Proxy-copy metadata records: bytes compared with libtirpc's encoding of
// the same fields, and reading back from an index entry's client attributes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "oracle/qxora_meta.h"
#include "qvr/lib/protocols/objdesc.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Checks that proxy-copy records encode to the bytes libtirpc gives for the same fields, and that
// such bytes read back from an index entry. For encoding, field values become item lines, a peer
// program turns those into the expected bytes, and both sides are compared as hex. For reading, a
// good record is built with the encoder, damaged at known offsets, and hung on a hand-made index
// record that points at the test's own strings. Errors are reduced to a message number by a helper
// that also destroys them, so a caller must not touch the error afterwards.
std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
        out += {digits[c >> 4], digits[c & 15]};
    // An item line needs a word in the value's place, so empty text becomes "-", which the peer
    // encodes as a string of length zero.
    return out.empty() ? "-" : out;
}

// libtirpc's bytes for the item lines.
std::string tirpc(const std::string &items)
{
    const std::string dir = testutil::make_temp_dir("qxorameta");
    FILE *f = fopen((dir + "/in").c_str(), "w");
    fputs(items.c_str(), f);
    // Closing flushes the buffered lines, so they are in the file when the shell opens it as the
    // peer's input.
    fclose(f);
    return testutil::run_output(TIRPCPEER " encode <" + dir + "/in");
}

// Eight fields shared by both record kinds, in wire order. The bool and the second string stay 0
// and empty, because the records built here leave those fields unset.
std::string common_items(const std::string &name, int type, const std::string &source, uint64_t a,
                         uint64_t b, uint64_t c)
{
    return "string 4096 " + hex(name) + "\nbool 0\nstring 4096 -\nint " + std::to_string(type) +
           "\nstring 4096 " + hex(source) + "\nu_hyper " + std::to_string(a) + "\nu_hyper " +
           std::to_string(b) + "\nu_hyper " + std::to_string(c) + "\n";
}

std::string encoded(qxora_metadata_t *meta)
{
    // The length is passed explicitly because XDR bytes are full of zero bytes, which would end a
    // C string early.
    return std::string(meta->encoded, meta->encoded_len);
}

TEST(QxoraMeta, RecordsEncodeAsLibtirpcEncodesTheirFields)
{
    qxora_metadata_t *meta = qxora_create_metadata(nullptr);
    sbtpc_magic2_t *two = nullptr;
    ASSERT_EQ(qxora_allocate_magic2_metadata(meta, &two), nullptr);
    ASSERT_EQ(qxora_xdr_metadata(meta), nullptr);
    // With all texts empty: magic 4, size 4, three empty strings and the bool and int 4 each (20),
    // three hypers 24, and the empty sid 4, which makes 56.
    EXPECT_EQ(two->size, 56u);
    EXPECT_EQ(hex(encoded(meta)), hex(tirpc("u_long 153493506\nu_long 56\n" +
                                            common_items("", 0, "", 0, 0, 0) + "string 4096 -\n")));

    two->common.canonical_name = strdup("/u01/oradata/users01.dbf");
    two->common.source_type = 9;
    two->common.source_name = strdup("/dev/raw/raw1");
    two->common.start_size = 8192;
    two->common.header_size = 1ull << 33;
    two->common.data_size = 512;
    two->sid = strdup("ORCL");
    ASSERT_EQ(qxora_xdr_metadata(meta), nullptr);
    // The expected size word is copied from the record itself, so the byte comparison alone would
    // accept a wrong one. The check against want.size() proves that it counts the whole encoding,
    // magic and size word included.
    const std::string want = tirpc(
        "u_long 153493506\nu_long " + std::to_string(two->size) + "\n" +
        common_items("/u01/oradata/users01.dbf", 9, "/dev/raw/raw1", 8192, 1ull << 33, 512) +
        "string 4096 " + hex("ORCL") + "\n");
    EXPECT_EQ(two->size, want.size());
    EXPECT_EQ(hex(encoded(meta)), hex(want));

    sbtpc_magic1_t *one = nullptr;
    // The same handle now takes a record of the other kind, and two is not used past this point.
    // This kind carries no size word: the common fields follow the magic directly.
    ASSERT_EQ(qxora_allocate_magic1_metadata(meta, &one), nullptr);
    one->common.canonical_name = strdup("f");
    one->data_save_time = 1700000000;
    ASSERT_EQ(qxora_xdr_metadata(meta), nullptr);
    EXPECT_EQ(hex(encoded(meta)),
              hex(tirpc("u_long 70789447\n" + common_items("f", 0, "", 0, 0, 0) +
                        "hyper 1700000000\n")));
    qxora_destroy_metadata(meta);
}

int message_of(tqv_error_t err)
{
    // Gives 0 for no error and -1 for an error without a message, so that neither can pass for a
    // message number.
    const int n = err && err->err ? err->err->structext.id : err ? -1 : 0;
    tqv_error_destroy(err);
    return n;
}

std::string magic2_bytes(const std::string &sid)
{
    qxora_metadata_t *meta = qxora_create_metadata(nullptr);
    sbtpc_magic2_t *two = nullptr;
    qxora_allocate_magic2_metadata(meta, &two);
    two->common.canonical_name = strdup("/data/f1");
    two->sid = strdup(sid.c_str());
    qxora_xdr_metadata(meta);
    // Copied out before the destroy, because the encoded buffer is reached through the handle.
    const std::string bytes = encoded(meta);
    qxora_destroy_metadata(meta);
    return bytes;
}

std::string word(uint32_t v)
{
    // XDR words are big-endian, so on a little-endian host the value is swapped first: 3 becomes
    // the bytes 00 00 00 03.
    v = __builtin_bswap32(v);
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

std::string wrapped(const std::string &inner)
{
    app_metadata_t m{};
    m.am_version = 1;
    m.am_catype = 0;
    m.am_cattr.clientattr_len = static_cast<uint32_t>(inner.size());
    m.am_cattr.clientattr_val = const_cast<char *>(inner.data());
    char buf[8192];
    XDR x{};
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_TRUE(xdr_app_metadata_t(&x, &m));
    // The position after encoding is the number of bytes written, so the unused rest of the buffer
    // is left out.
    return std::string(buf, XDR_GETPOS(&x));
}

TEST(QxoraMeta, ReadingBackFromTheIndexEntry)
{
    const std::string good = magic2_bytes("ORCL");
    std::string bad_string = good;
    // The magic is at offset 0, the size word at 4, and the name's length at 8. Replacing four
    // bytes by four keeps every later field in its place.
    bad_string.replace(8, 4, word(0x7fffffff));  // the file name's length
    std::string size_below = good;
    // A good record is 68 bytes: the 56 of an empty one plus 8 for "/data/f1" and 4 for "ORCL".
    // The size word says 64 here while 68 bytes are present.
    size_below.replace(4, 4, word(static_cast<uint32_t>(good.size()) - 4));
    std::string size_above_bound = good;
    size_above_bound.replace(4, 4, word(QXORA_MAGIC2_MAX + 4));
    std::string size_not_whole = good;  // the size word claims fewer bytes than decode
    // Cuts the four characters of "ORCL" but keeps their length word. Size word and byte count
    // then agree at 64, so only decoding the last field can fail.
    size_not_whole.resize(good.size() - 4);
    size_not_whole.replace(4, 4, word(static_cast<uint32_t>(size_not_whole.size())));
    const std::string stream_fid = word(3) + std::string(20, '\x11');
    struct Case {
        const char *what;
        std::string bytes;
        uint64_t catype;
        int msgnum;
        uint64_t magic;
    } cases[] = {
        {"a MAGIC2 record", good, 0, 0, SBTPC_MAGIC2},
        {"a stream piece's file id", stream_fid, 0, 0, QXORA_NO_METADATA},
        {"15 bytes", std::string(15, '\0'), 0, 24669, 0},
        {"no bytes", "", 0, 24667, 0},
        {"a string longer than the record", bad_string, 0, 24672, 0},
        {"a size below the bytes present", size_below, 0, 24670, 0},
        {"a size above any record", size_above_bound, 0, 24670, 0},
        {"a size that cuts the last field", size_not_whole, 0, 24672, 0},
        {"a wrapped MAGIC2 record", wrapped(good), QXORA_WRAPPED_METADATA, 0, SBTPC_MAGIC2},
        {"a wrapper that does not decode", std::string("\0\0\0\1", 4), QXORA_WRAPPED_METADATA,
         24668, 0},
    };
    tqv_index_t index = tqv_index_create(nullptr, "server", "client", 25, 0);
    ASSERT_NE(index, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        idxrec6 rec{};
        rec.sr_catype = c.catype;
        rec.sr_cattr.clientattr_len = static_cast<uint32_t>(c.bytes.size());
        // The record borrows the case's bytes, which outlive the call because the table lives to
        // the end of the test.
        rec.sr_cattr.clientattr_val = const_cast<char *>(c.bytes.data());
        tqv_ssinfo_s info{};
        info.match = &rec;
        qxora_metadata_t *meta = qxora_create_metadata(nullptr);
        // A stream piece's file id is no error: the call succeeds and the handle is marked as
        // having no metadata.
        EXPECT_EQ(message_of(qxora_get_metadata(meta, index, "p1", &info)), c.msgnum);
        EXPECT_EQ(meta->magic, c.magic);
        // The record pointer is untyped, so the magic must be known before the cast.
        if (c.magic == SBTPC_MAGIC2) {
            const auto *r = static_cast<sbtpc_magic2_t *>(meta->record);
            EXPECT_STREQ(r->sid, "ORCL");
            EXPECT_STREQ(r->common.canonical_name, "/data/f1");
        } else {
            EXPECT_EQ(meta->record, nullptr);
        }
        qxora_common_metadata_t *common = nullptr;
        // The common part exists only with a record, so even the file id case, which read without
        // error, gets a message here.
        EXPECT_EQ(message_of(qxora_common_metadata(meta, &common)),
                  c.magic == SBTPC_MAGIC2 ? 0 : 24676);
        qxora_destroy_metadata(meta);
    }
    tqv_index_destroy(index);
}

TEST(QxoraMeta, AMagic1RecordGivesItsDataSaveTime)
{
    // The input comes from libtirpc, not from the project's encoder, so a mistake made alike in
    // encoding and decoding would still show.
    const std::string bytes = tirpc("u_long 70789447\n" + common_items("f", 1, "f", 0, 0, 0) +
                                    "hyper 1700000123\n");
    idxrec6 rec{};
    rec.sr_cattr.clientattr_len = static_cast<uint32_t>(bytes.size());
    rec.sr_cattr.clientattr_val = const_cast<char *>(bytes.data());
    tqv_ssinfo_s info{};
    info.match = &rec;
    tqv_index_t index = tqv_index_create(nullptr, "server", "client", 25, 0);
    qxora_metadata_t *meta = qxora_create_metadata(nullptr);
    ASSERT_EQ(message_of(qxora_get_metadata(meta, index, "p1", &info)), 0);
    ASSERT_EQ(meta->magic, SBTPC_MAGIC1);
    EXPECT_EQ(static_cast<sbtpc_magic1_t *>(meta->record)->data_save_time, 1700000123);
    qxora_destroy_metadata(meta);
    tqv_index_destroy(index);
}

TEST(QxoraMeta, InconsistentHandlesAreRefused)
{
    EXPECT_EQ(message_of(qxora_check_metadata(nullptr)), 24677);
    // A zeroed handle on the stack lets each inconsistent state be set by hand, which the create
    // and allocate calls would not produce.
    qxora_metadata_t meta{};
    meta.magic = 5;
    EXPECT_EQ(message_of(qxora_check_metadata(&meta)), 24678);
    // A known magic with a null record: the handle claims a record that is not there.
    meta.magic = SBTPC_MAGIC2;
    EXPECT_EQ(message_of(qxora_check_metadata(&meta)), 24680);
    meta.magic = QXORA_NO_METADATA;
    EXPECT_EQ(message_of(qxora_xdr_metadata(&meta)), 24675);
    EXPECT_EQ(message_of(qxora_allocate_magic2_metadata(&meta, nullptr)), 24673);
}

}  // namespace
