// The index entries' opaque application data against rpcgen's filters
// (testbed/rapxdr/idxopaque.x on Debian's libtirpc): what we encode, rpcgen
// decodes and encodes again to the same bytes, and we decode it back to the
// same bytes; the coding rules' edge cases byte for byte; every cut-short
// encoding fails and frees cleanly (the sanitizer build's leak check).
#include "qvr/browser/engine/index_opaque.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Codes obj (encode or decode) over buf; the position reached, -1 on failure.
template <typename T>
long code(bool_t (*proc)(XDR *, T *), T *obj, std::string &buf, xdr_op op)
{
    // Encoding always starts from 65536 zero bytes, so a longer encoding fails for lack of room.
    // Decoding leaves buf as given: its size marks the end of the input, which is how a shortened
    // string becomes a cut-short encoding.
    if (op == XDR_ENCODE)
        buf.assign(1 << 16, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), op);
    if (!proc(&x, obj))
        return -1;
    return static_cast<long>(XDR_GETPOS(&x));
}

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::string buf;
    const long n = code(proc, obj, buf, XDR_ENCODE);
    EXPECT_GE(n, 0);
    // The buffer still has its full working size here, so it is trimmed to the bytes written. A
    // failed encode gives an empty string, and the test carries on with the failure recorded.
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buf;
}

template <typename T>
void release(bool_t (*proc)(XDR *, T *), T *obj)
{
    // Freeing reads and writes no stream, so the handle needs only its operation set; the rest
    // stays zero. Use this only on objects filled by a decode, since the hand-built ones point at
    // literals and locals.
    XDR x{};
    x.x_op = XDR_FREE;
    proc(&x, obj);
}

// rpcgen's decode and encode of bytes; status 3 when they do not decode.
std::string peer(const char *type, const std::string &bytes, int *status)
{
    // Each call has its own directory, removed once the output has been collected. The bytes reach
    // the peer on standard input.
    const std::string dir = testutil::make_temp_dir("idxopaque");
    FILE *f = std::fopen((dir + "/in").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::string out =
        testutil::run_output(std::string(IDXOPAQUEXDR) + " " + type + " < " + dir + "/in", status);
    testutil::remove_tree(dir);
    return out;
}

// Our bytes decode in rpcgen to the same bytes, decode in ours to the same
// bytes, and every shorter prefix fails in ours and frees what it made.
template <typename T>
void agree(const char *type, bool_t (*proc)(XDR *, T *), T *obj)
{
    const std::string bytes = encode(proc, obj);
    // Starting from -1 means the 0 expected below has to come from the peer's run.
    int status = -1;
    EXPECT_EQ(peer(type, bytes, &status), bytes) << type;
    EXPECT_EQ(status, 0) << type;
    T back{};
    std::string in = bytes;
    // The position must equal the full length, so a decode that succeeds but leaves bytes unread
    // also counts as a failure.
    ASSERT_EQ(code(proc, &back, in, XDR_DECODE), static_cast<long>(bytes.size())) << type;
    // Encoding the decoded copy compares all the encoded content at once, without a field-by-field
    // comparison for each type.
    EXPECT_EQ(encode(proc, &back), bytes) << type;
    release(proc, &back);
    // XDR items fill whole four-byte units, so cuts at multiples of four fall on every unit
    // boundary. A 20-byte encoding is tried at 0, 4, 8, 12 and 16 bytes; the full length is left
    // out because it must succeed.
    for (size_t cut = 0; cut < bytes.size(); cut += 4) {
        std::string shorter = bytes.substr(0, cut);
        // Zeroed so that, after a decode stops midway, pointers it never reached are null when the
        // free pass walks the object.
        T part{};
        EXPECT_EQ(code(proc, &part, shorter, XDR_DECODE), -1) << type << " cut at " << cut;
        release(proc, &part);
    }
}

// The records hold plain char pointers while literals are const. The cast holds good only while
// the text is read, as in encoding; a record built with it must not go to release.
char *s(const char *text)
{
    return const_cast<char *>(text);
}

TEST(IndexOpaque, SqlServerRecordsAgreeWithRpcgen)
{
    // Lists are built from the tail, because each node needs the address of the next; the null
    // link ends the list. The empty string covers a length of zero with no bytes after it.
    MSSQL_Opaque_strs f2{nullptr, s("d2"), s(""), s("e2")};
    MSSQL_Opaque_strs f1{&f2, s("data.mdf"), s("C:\\db"), s("primary")};
    // Lengths 1, 2, 3 and 4 need 3, 2, 1 and 0 bytes of padding. The eight different bytes of the
    // number expose a swap of its halves or of bytes within them.
    MSSQL_Opaque_item it{nullptr, 7, s("a"), s("bb"), s("ccc"), s("dddd"), 0x1122334455667788ull};
    MSSQL_Opaque_item2 i2{nullptr, -3, s("log"), -42, 1ull << 40, {5, 6}, 9};
    // The null between the two filled pointers covers an absent item among present ones.
    MSSQL_Opaque_db db{TRUE, 2, 3, s("inst"), s("db"), s("dbo"), 1, &f1, nullptr, &it, &i2, -7};
    MSSQL_Opaque_flag flag{TRUE, 99};
    MSSQL_Opaque with_db{3, {}};
    with_db.u.db = &db;
    agree("mssql", xdr_MSSQL_Opaque, &with_db);
    MSSQL_Opaque with_flag{1, {}};
    with_flag.u.flag = &flag;
    agree("mssql", xdr_MSSQL_Opaque, &with_flag);
}

TEST(IndexOpaque, ExchangeListsAgreeWithRpcgen)
{
    MSEXCH_Opaque_arm0 a0b{nullptr, 2, s("x"), s("y"), s("z")};
    MSEXCH_Opaque_arm0 a0{&a0b, 1, s("mailbox"), s(""), s("store")};
    MSEXCH_Opaque_arm1 a1{nullptr, 4, 1ull << 33, s("a"), s("b"), s("c"), {1, 2, 3, 4}};
    MSEXCH_Opaque_arm2 a2{nullptr, 5, s("1"), s("22"), s("333"), s("4444"), s("55555")};
    MSEXCH_Opaque e{0, {}};
    e.u.arm0 = &a0;
    agree("msexch", xdr_MSEXCH_Opaque, &e);
    // Assigning the whole object clears the previous arm before the next one is set, so the
    // discriminant and the pointer change together.
    e = {1, {}};
    e.u.arm1 = &a1;
    agree("msexch", xdr_MSEXCH_Opaque, &e);
    e = {2, {}};
    e.u.arm2 = &a2;
    agree("msexch", xdr_MSEXCH_Opaque, &e);
}

TEST(IndexOpaque, MeditechRecordsAgreeWithRpcgen)
{
    medi_meta_r3 r{};
    // A reference into r, so each change to r1 is also seen by the later checks of the records
    // that enclose it.
    medi_meta_r1 &r1 = r.r2.r1;
    r1 = {s("host"), s("db"), 12, 1700000000, s("a"), s("b"), s("c"), 77, {}};
    r1.choice.type = 1;
    r1.choice.u.text = s("plain");
    agree("medi1", xdr_medi_meta_r1, &r1);
    r1.choice.type = 2;
    r1.choice.u.inner.type = 2;
    r1.choice.u.inner.u.detail = {s("d1"), s("d2"), s("d3"), 4,  5,  6, 7, s("d4"),
                                  8,       9,       10u,     11, 12, 1, 2};
    r.r2.s6 = s("six");
    agree("medi2", xdr_medi_meta_r2, &r.r2);
    // Clears the detail record and its string pointers before the inner union changes to its plain
    // number.
    r1.choice.u.inner = {};
    r1.choice.u.inner.type = 3;
    r1.choice.u.inner.u.value = -5;
    r.s7 = s("7");
    r.s8 = s("8");
    r.s9 = s("9");
    r.s10 = s("10");
    r.s11 = s("11");
    r.n3 = 3;
    r.n4 = 4;
    r.s12 = s("12");
    agree("medi3", xdr_medi_meta_r3, &r);
}

TEST(IndexOpaque, FurtherRecordsAgreeWithRpcgen)
{
    MSSQL_Opaque_strs st{nullptr, s("1"), s("2"), s("3")};
    idxop_rec_a ra2{nullptr, s("q"), s("r"), s("s"), 2};
    idxop_rec_a ra{&ra2, s("n"), s("o"), s("p"), 1};
    idxop_union u{0, {}};
    u.u.strs = &st;
    agree("union", xdr_idxop_union, &u);
    u = {1, {}};
    u.u.recs = &ra;
    agree("union", xdr_idxop_union, &u);
    // The list filters take the address of the head pointer, so a local head is needed. In agree
    // the decoded copy is then a null head that the decode fills in.
    idxop_rec_b *rbh = &ra;
    agree("recb", xdr_idxop_rec_b_list, &rbh);
    idxop_rec_c rc2{nullptr, s("second"), -2};
    idxop_rec_c rc{&rc2, s("first"), 1};
    idxop_rec_c *rch = &rc;
    agree("recc", xdr_idxop_rec_c_list, &rch);
    idxop_rec_d rd{nullptr, s("1"), s("2"), s("3"), s("4"), s("5"), s("text"), 6, 7};
    idxop_rec_d *rdh = &rd;
    agree("recd", xdr_idxop_rec_d_list, &rdh);

    // Every type of value, alone and in attribute lists.
    std::vector<idxop_value> values;
    for (int t : {0, 6, 8, 14}) {
        idxop_value v{t, {}};
        v.u.text = s("text");
        values.push_back(v);
    }
    // Appends one value of the given type; set must fill the union member that this type uses.
    // Order matters, since the lists below pick values by index.
    const auto add = [&](int type, const std::function<void(idxop_value &)> &set) {
        idxop_value v{type, {}};
        set(v);
        values.push_back(v);
    };
    add(2, [](idxop_value &v) { v.u.s = -2; });
    add(3, [](idxop_value &v) { v.u.l = 123456; });
    add(4, [](idxop_value &v) { v.u.f = 1.5f; });
    add(5, [](idxop_value &v) { v.u.d = -2.25; });
    add(7, [](idxop_value &v) { v.u.d = 1e300; });
    // Above 2147483647, the largest signed 32-bit number, yet within the unsigned range.
    add(10, [](idxop_value &v) { v.u.ul = 4000000000ul; });
    add(19, [](idxop_value &v) { v.u.ul = 1; });
    add(11, [](idxop_value &v) { v.u.us = 65535; });
    add(18, [](idxop_value &v) { v.u.us = 2; });
    add(16, [](idxop_value &v) { v.u.c = 'k'; });
    add(17, [](idxop_value &v) { v.u.c = 'z'; });
    add(20, [](idxop_value &v) { v.u.i = -20; });
    for (idxop_value &one : values)
        agree("value", xdr_idxop_value, &one);
    // The four text values take indexes 0 to 3, so values[4] is the first one added, type 2
    // holding -2. By the same count values[8] is type 7 and values[14] is type 17. Inserting an
    // earlier value shifts them all.
    idxop_attr a2{nullptr, s("b"), values[4]};
    idxop_attr a1{&a2, s("a"), values[0]};
    // The null attribute list here covers an empty list nested inside a filled one.
    idxop_attrs as2{nullptr, s("empty"), nullptr, values[8]};
    idxop_attrs as{&as2, s("set"), &a1, values[14]};
    idxop_attrs *ash = &as;
    agree("attrs", xdr_idxop_attrs_list, &ash);
}

// Fixed samples, encoded by rpcgen from the same values: fields of different
// widths in another order would still round-trip above, but not match here.
TEST(IndexOpaque, SamplesAreRpcgensBytes)
{
    const auto sample = [](const char *type) {
        int status = -1;
        std::string out = testutil::run_output(std::string(IDXOPAQUEXDR) + " sample " + type,
                                               &status);
        EXPECT_EQ(status, 0) << type;
        return out;
    };
    // These values must stay equal to the ones the peer encodes for its sample; changing either
    // side alone breaks the match.
    MSSQL_Opaque_item2 i2{nullptr, -3, s("log"), -42, 1ull << 40, {5, 6}, 9};
    MSSQL_Opaque_item it{nullptr, 7, s("a"), s("bb"), s("ccc"), s("dddd"), 0x1122334455667788ull};
    MSSQL_Opaque_strs f{nullptr, s("data.mdf"), s("C:\\db"), s("primary")};
    MSSQL_Opaque_db db{TRUE, 2, 3, s("inst"), s("db"), s("dbo"), 1, &f, nullptr, &it, &i2, -7};
    MSSQL_Opaque o{3, {}};
    o.u.db = &db;
    EXPECT_EQ(encode(xdr_MSSQL_Opaque, &o), sample("mssql"));

    MSEXCH_Opaque_arm1 a1{nullptr, 4, 1ull << 33, s("a"), s("b"), s("c"), {1, 2, 3, 4}};
    MSEXCH_Opaque e{1, {}};
    e.u.arm1 = &a1;
    EXPECT_EQ(encode(xdr_MSEXCH_Opaque, &e), sample("msexch"));

    medi_meta_r2 r{};
    r.r1 = {s("host"), s("db"), 12, 1700000000, s("a"), s("b"), s("c"), 77, {}};
    r.r1.choice.type = 2;
    r.r1.choice.u.inner.type = 2;
    r.r1.choice.u.inner.u.detail = {s("d1"), s("d2"), s("d3"), 4,  5,  6, 7, s("d4"),
                                    8,       9,       10u,     11, 12, 1, 2};
    r.s6 = s("six");
    EXPECT_EQ(encode(xdr_medi_meta_r2, &r), sample("medi2"));
}

// The rules' own examples, byte for byte, and the refusals in both decoders.
TEST(IndexOpaque, CodingRulesAndRefusals)
{
    // Writes each word with its highest byte first, as XDR does: 1025, or 0x401, becomes 00 00 04
    // 01.
    const auto w = [](std::initializer_list<uint32_t> words) {
        std::string b;
        for (uint32_t v : words)
            for (int sh = 24; sh >= 0; sh -= 8)
                b += static_cast<char>(v >> sh);
        return b;
    };
    // One node: present, the element, more false.
    idxop_rec_c one{nullptr, s("ab"), 5};
    idxop_rec_c *head = &one;
    // Word by word: 1 for present, 2 for the string's length, "ab" with two bytes of padding, the
    // number 5, and 0 for no further node.
    EXPECT_EQ(encode(xdr_idxop_rec_c_list, &head), w({1, 2, 0x61620000, 5, 0}));
    // An absent optional is one false.
    MSSQL_Opaque flag{1, {}};
    EXPECT_EQ(encode(xdr_MSSQL_Opaque, &flag), w({1, 0}));
    // Type 0x88888887: r1, then exactly one string.
    medi_meta_r2 r2{};
    r2.r1.choice.type = 2;
    r2.r1.choice.u.inner.type = 3;
    r2.s6 = s("tail");
    const std::string r2_bytes = encode(xdr_medi_meta_r2, &r2);
    const std::string r1_bytes = encode(xdr_medi_meta_r1, &r2.r1);
    // The tail is length 4 and the letters of "tail", which need no padding. Comparing against
    // r1's own encoding shows that nothing else is added before or after.
    EXPECT_EQ(r2_bytes, r1_bytes + w({4, 0x7461696c}));

    struct Refused {
        const char *type;
        std::string bytes;
        std::function<long(std::string &)> ours;
    };
    MSSQL_Opaque_db db{};
    std::string long_name(1025, 'n');
    db.s1 = long_name.data();
    // Encoded by hand: ours refuses to encode a string over its bound.
    std::string over = w({2, 1, 0, 0, 0, 1025}) + long_name + std::string(3, '\0');
    const Refused cases[] = {
        {"msexch", w({3, 0}),
         [](std::string &b) {
             MSEXCH_Opaque e{};
             // The result is kept before the free pass, which also has to cope with an object
             // whose decode failed.
             long r = code(xdr_MSEXCH_Opaque, &e, b, XDR_DECODE);
             release(xdr_MSEXCH_Opaque, &e);
             return r;
         }},
        {"mssql", over,
         [](std::string &b) {
             MSSQL_Opaque o{};
             long r = code(xdr_MSSQL_Opaque, &o, b, XDR_DECODE);
             release(xdr_MSSQL_Opaque, &o);
             return r;
         }},
        {"value", w({21, 0}),
         [](std::string &b) {
             idxop_value v{};
             return code(xdr_idxop_value, &v, b, XDR_DECODE);
         }},
    };
    for (const Refused &c : cases) {
        // Starts at 0 so that the expected 3 can only come from the peer.
        int status = 0;
        peer(c.type, c.bytes, &status);
        EXPECT_EQ(status, 3) << c.type;
        std::string b = c.bytes;
        EXPECT_EQ(c.ours(b), -1) << c.type;
    }
    // Discriminant 2 selects the same record as 3 does above. The working buffer is far larger
    // than the name, so lack of room is not what makes this encode fail.
    MSSQL_Opaque with_long{2, {}};
    with_long.u.db = &db;
    std::string buf;
    EXPECT_EQ(code(xdr_MSSQL_Opaque, &with_long, buf, XDR_ENCODE), -1);
}

}  // namespace
