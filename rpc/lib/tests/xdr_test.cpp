// XDR filters and the memory stream, checked byte for byte against libtirpc
// (through the tirpcpeer program) and on malformed input.
#include <gtest/gtest.h>

#include <thread>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// One item: its line for the peer, how our filters code it, and the line
// the peer prints after decoding it (usually the same).
struct Case {
    // Script line for the peer: the type, a maximum or size where the type needs one, and the
    // value.
    std::string line;
    // Encodes or decodes according to x_op. A decode writes the value as text into the string;
    // after an encode its content is of no use.
    std::function<bool_t(XDR *, std::string &)> run;
    // Differs from line where a value does not survive the trip, as with a negative long.
    std::string decoded;
};

// The format must match T. Results are compared as text, so it also has to print enough digits to
// tell values apart.
template <typename T>
std::string render(const char *fmt, T v)
{
    char b[64];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}

// The filter and the value are copied into the lambda, so a Case can outlive the call; name is
// kept as a pointer and has to be a literal or live as long. The text must be spelled exactly as
// fmt prints the value, because decoded output is compared with it.
template <typename T, typename F>
Case scalar(const char *name, F filter, T value, const char *fmt, std::string text,
            std::string decoded_text = "")
{
    std::string line = std::string(name) + " " + text;
    std::string dec = decoded_text.empty() ? line : std::string(name) + " " + decoded_text;
    return {line,
            [=](XDR *x, std::string &out) -> bool_t {
                // A decode starts from zero, so the expected value cannot leak into the result.
                T v = x->x_op == XDR_ENCODE ? value : T{};
                if (!filter(x, &v))
                    return FALSE;
                if (x->x_op == XDR_DECODE)
                    out = std::string(name) + " " + render(fmt, v);
                return TRUE;
            },
            dec};
}

// The value goes to the peer in hex, so that blanks and punctuation cannot break up the script
// line.
Case string_case(uint32_t max, std::string value)
{
    std::string line = "string " + std::to_string(max) + " " + hex(value);
    return {line,
            [=](XDR *x, std::string &out) -> bool_t {
                // A null pointer on decode asks the filter to allocate the string, which is then
                // released through the same filter below.
                char *s = x->x_op == XDR_ENCODE ? const_cast<char *>(value.c_str()) : nullptr;
                if (!__qjmo_xdr_string(x, &s, max))
                    return FALSE;
                if (x->x_op == XDR_DECODE) {
                    out = "string " + std::to_string(max) + " " + hex(std::string(s));
                    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_wrapstring), &s);
                }
                return TRUE;
            },
            line};
}

Case bytes_case(uint32_t max, std::string value)
{
    std::string line = "bytes " + std::to_string(max) + " " + hex(value);
    return {line,
            [=](XDR *x, std::string &out) -> bool_t {
                // The captured value is const inside the lambda, while the filter takes a plain
                // char pointer.
                std::string v = value;
                char *p = x->x_op == XDR_ENCODE ? v.data() : nullptr;
                uint32_t n = x->x_op == XDR_ENCODE ? static_cast<uint32_t>(v.size()) : 0;
                if (!__qjmo_xdr_bytes(x, &p, &n, max))
                    return FALSE;
                if (x->x_op == XDR_DECODE) {
                    // An empty result is shown as "-" without looking at p.
                    out = "bytes " + std::to_string(max) + " " + (n ? hex(p, n) : std::string("-"));
                    free(p);
                }
                return TRUE;
            },
            line};
}

// The size is not sent, so both sides have to know it from the script line. The filter fills
// memory the caller provides, and for that v already has the right length.
Case opaque_case(std::string value)
{
    std::string line = "opaque " + std::to_string(value.size()) + " " + hex(value);
    return {line,
            [=](XDR *x, std::string &out) -> bool_t {
                std::string v = value;
                if (!__qjmo_xdr_opaque(x, v.data(), static_cast<uint32_t>(v.size())))
                    return FALSE;
                if (x->x_op == XDR_DECODE)
                    out = "opaque " + std::to_string(v.size()) + " " + hex(v);
                return TRUE;
            },
            line};
}

// Writes the list as the peer expects it: {1, -2, 3} becomes "1,-2,3" and an empty list "-".
std::string ints(const std::vector<int> &v)
{
    if (v.empty())
        return "-";
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

// Unlike the vector below, an array carries its element count on the wire. The decoder allocates
// the elements, and the case frees them with a plain free because integers own nothing further.
Case array_case(uint32_t max, std::vector<int> value)
{
    std::string line = "array " + std::to_string(max) + " " + ints(value);
    return {line,
            [=](XDR *x, std::string &out) -> bool_t {
                std::vector<int> v = value;
                int *p = x->x_op == XDR_ENCODE ? v.data() : nullptr;
                uint32_t n = x->x_op == XDR_ENCODE ? static_cast<uint32_t>(v.size()) : 0;
                if (!__qjmo_xdr_array(x, reinterpret_cast<char **>(&p), &n, max, sizeof(int),
                                      reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)))
                    return FALSE;
                if (x->x_op == XDR_DECODE) {
                    // For a count of 0 the range is empty even when p is null.
                    out = "array " + std::to_string(max) + " " + ints(std::vector<int>(p, p + n));
                    free(p);
                }
                return TRUE;
            },
            line};
}

// The element count is fixed and not sent, so v must have its full size before the filter runs.
Case vector_case(std::vector<int> value)
{
    std::string line = "vector " + std::to_string(value.size()) + " " + ints(value);
    return {line,
            [=](XDR *x, std::string &out) -> bool_t {
                std::vector<int> v = value;
                if (!__qjmo_xdr_vector(x, reinterpret_cast<char *>(v.data()),
                                       static_cast<uint32_t>(v.size()), sizeof(int),
                                       reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)))
                    return FALSE;
                if (x->x_op == XDR_DECODE)
                    out = "vector " + std::to_string(v.size()) + " " + ints(v);
                return TRUE;
            },
            line};
}

Case pointer_case(const int *value)
{
    std::string line = std::string("pointer ") + (value ? std::to_string(*value) : "null");
    // The value is copied out here, so the lambda does not hold on to the caller's pointer.
    int copy = value ? *value : 0;
    bool present = value != nullptr;
    return {line,
            [=](XDR *x, std::string &out) -> bool_t {
                int v = copy;
                // Null means "absent" on encode; on decode it lets the filter allocate the integer
                // if the flag says that one follows.
                int *p = x->x_op == XDR_ENCODE && present ? &v : nullptr;
                if (!__qjmo_xdr_pointer(x, reinterpret_cast<char **>(&p), sizeof(int),
                                        reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)))
                    return FALSE;
                if (x->x_op == XDR_DECODE) {
                    out = std::string("pointer ") + (p ? std::to_string(*p) : "null");
                    // Also reached with null, in the case of the absent pointer.
                    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(__qjmo_xdr_int), p);
                }
                return TRUE;
            },
            line};
}

// The arms share one storage, so just the member that belongs to the discriminant may be read
// back.
struct UnionBody {
    union {
        int i;
        char *s;
        int64_t h;
        uint32_t u;
    };
};

// Union arms are called without a maximum, so the limit of 64 has to be fixed in a wrapper.
bool_t xdr_str64(XDR *x, char **s)
{
    return __qjmo_xdr_string(x, s, 64);
}

// The entry with a null filter ends the list. A discriminant that is not listed goes to the
// default filter passed to __qjmo_xdr_union, and without one the call fails.
const xdr_discrim kArms[] = {
    {1, reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)},
    {2, reinterpret_cast<xdrproc_t>(xdr_str64)},
    {3, reinterpret_cast<xdrproc_t>(__qjmo_xdr_int64_t)},
    {0, nullptr},
};

Case union_case(int d, std::string value)
{
    // Arm 2 is a string and appears in hex; the other arms are shown as plain numbers.
    std::string shown = d == 2 ? hex(value) : value;
    std::string line = "union " + std::to_string(d) + " " + shown;
    return {line,
            [=](XDR *x, std::string &out) -> bool_t {
                int32_t disc = d;
                UnionBody u{};
                // The union only points to this copy, so it must live until the filter has
                // returned.
                std::string s = value;
                if (x->x_op == XDR_ENCODE) {
                    if (d == 1)
                        u.i = std::stoi(value);
                    else if (d == 2)
                        u.s = s.data();
                    else if (d == 3)
                        u.h = std::stoll(value);
                    else
                        u.u = static_cast<uint32_t>(std::stoul(value));
                } else {
                    // Cleared so that the discriminant reported below has to come from the stream.
                    disc = 0;
                }
                // The last argument is the default arm, used here for discriminant 99.
                if (!__qjmo_xdr_union(x, &disc, reinterpret_cast<char *>(&u), kArms,
                                      reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_int)))
                    return FALSE;
                if (x->x_op == XDR_DECODE) {
                    std::string v;
                    if (disc == 1)
                        v = std::to_string(u.i);
                    else if (disc == 2) {
                        // Copied into text first, since the decoded string is released on the next
                        // line.
                        v = hex(std::string(u.s));
                        free(u.s);
                    } else if (disc == 3)
                        v = std::to_string(u.h);
                    else
                        v = std::to_string(u.u);
                    out = "union " + std::to_string(disc) + " " + v;
                }
                return TRUE;
            },
            line};
}

// The order matters: the same list drives the script, our encoder and both decoders, and the items
// lie back to back in the stream with nothing between them to resynchronise on.
std::vector<Case> canonical_cases()
{
    static const int answer = 42;
    std::vector<Case> c;
    c.push_back(scalar<int>("int", __qjmo_xdr_int, 0, "%d", "0"));
    c.push_back(scalar<int>("int", __qjmo_xdr_int, -5, "%d", "-5"));
    c.push_back(scalar<int>("int", __qjmo_xdr_int, INT_MAX, "%d", "2147483647"));
    c.push_back(scalar<int>("int", __qjmo_xdr_int, INT_MIN, "%d", "-2147483648"));
    c.push_back(scalar<unsigned>("u_int", __qjmo_xdr_u_int, 4294967295u, "%u", "4294967295"));
    c.push_back(scalar<long>("long", __qjmo_xdr_long, 123456, "%ld", "123456"));
    // Just 32 bits travel, so -1 is sent as ffffffff. The decoder fills a 64-bit long with zeros
    // above them, which gives 4294967295.
    c.push_back(scalar<long>("long", __qjmo_xdr_long, -1, "%ld", "-1", "4294967295"));
    c.push_back(
        scalar<unsigned long>("u_long", __qjmo_xdr_u_long, 4294967295ul, "%lu", "4294967295"));
    c.push_back(scalar<int16_t>("short", __qjmo_xdr_short, -2, "%hd", "-2"));
    c.push_back(scalar<uint16_t>("u_short", __qjmo_xdr_u_short, 65535, "%hu", "65535"));
    // Written out by hand because the result has to be cast to signed char before printing;
    // whether plain char is signed depends on the platform.
    c.push_back({"char -3",
                 [](XDR *x, std::string &out) -> bool_t {
                     char v = x->x_op == XDR_ENCODE ? static_cast<char>(-3) : 0;
                     if (!__qjmo_xdr_char(x, &v))
                         return FALSE;
                     out = "char " + std::to_string(static_cast<signed char>(v));
                     return TRUE;
                 },
                 "char -3"});
    // 100 is below 128, so sign extension makes no difference and both libraries send the same
    // word. The value 200 has a test of its own.
    c.push_back({"u_char 100",
                 [](XDR *x, std::string &out) -> bool_t {
                     char v = x->x_op == XDR_ENCODE ? static_cast<char>(100) : 0;
                     if (!__qjmo_xdr_u_char(x, &v))
                         return FALSE;
                     out = "u_char " + std::to_string(static_cast<unsigned char>(v));
                     return TRUE;
                 },
                 "u_char 100"});
    c.push_back(scalar<bool_t>("bool", __qjmo_xdr_bool, 1, "%d", "1"));
    c.push_back(scalar<bool_t>("bool", __qjmo_xdr_bool, 0, "%d", "0"));
    c.push_back(scalar<int32_t>("enum", __qjmo_xdr_enum, 7, "%d", "7"));
    c.push_back(scalar<int64_t>("hyper", __qjmo_xdr_int64_t, -9000000000ll, "%lld", "-9000000000"));
    c.push_back(scalar<uint64_t>("u_hyper", __qjmo_xdr_uint64_t, 18446744073709551615ull, "%llu",
                                 "18446744073709551615"));
    c.push_back(scalar<float>("float", __qjmo_xdr_float, 1.5f, "%.9g", "1.5"));
    // Nine significant digits identify a float uniquely, which is why the nearest value to -0.1
    // shows its rounding here. The double below needs 17 digits for the same reason.
    c.push_back(scalar<float>("float", __qjmo_xdr_float, -0.1f, "%.9g", "-0.100000001"));
    c.push_back(scalar<double>("double", __qjmo_xdr_double, 3.141592653589793, "%.17g",
                               "3.1415926535897931"));
    c.push_back(string_case(255, "abc"));
    c.push_back(string_case(255, "abcd"));
    c.push_back(string_case(255, ""));
    c.push_back(string_case(255, "hello world!!"));
    c.push_back(string_case(5, "ab"));
    // The length is given because the data contains a zero byte, at which a plain literal would be
    // cut off.
    c.push_back(bytes_case(100, std::string("\x01\x02\x00\xff\x7f", 5)));
    c.push_back(bytes_case(100, ""));
    c.push_back(bytes_case(8, "12345678"));
    // Three bytes need one byte of padding; the eight in the next case need none.
    c.push_back(opaque_case("abc"));
    c.push_back(opaque_case("12345678"));
    c.push_back(array_case(10, {1, -2, 3}));
    c.push_back(array_case(10, {}));
    c.push_back(vector_case({7, 8, 9}));
    c.push_back(pointer_case(&answer));
    c.push_back(pointer_case(nullptr));
    c.push_back(union_case(1, "5"));
    c.push_back(union_case(2, "hi there"));
    c.push_back(union_case(3, "-7"));
    // 99 is not in kArms, so the value passes through the default filter.
    c.push_back(union_case(99, "12"));
    return c;
}

// Encodes all cases into one memory stream, one after the other.
std::vector<char> encode_ours(const std::vector<Case> &cases)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    std::string unused;
    for (auto &c : cases)
        EXPECT_TRUE(c.run(&x, unused)) << c.line;
    // Cuts the 65536-byte buffer down to what was written; the unused rest would otherwise count
    // as a difference from the peer.
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

// One line per case, in the order in which encode_ours writes them.
std::string script(const std::vector<Case> &cases)
{
    std::string s;
    for (auto &c : cases)
        s += c.line + "\n";
    return s;
}

// Takes numbers and character literals mixed, so that a test can spell out a message byte by byte,
// zero bytes included.
std::vector<char> mem(std::initializer_list<unsigned> bytes)
{
    std::vector<char> v;
    for (unsigned b : bytes)
        v.push_back(static_cast<char>(b));
    return v;
}

// Runs one filter on a fresh 256-byte stream. The bytes written are returned even when the filter
// is expected to fail, so a test can show that a refusal wrote nothing.
std::vector<char> encode1(const std::function<bool_t(XDR *)> &f, bool expect = true)
{
    std::vector<char> buf(256);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_EQ(expect, f(&x) != 0);
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

}  // namespace

TEST(XdrPeer, EncodingIsByteIdenticalToLibtirpc)
{
    auto cases = canonical_cases();
    auto ours = encode_ours(cases);
    PeerResult peer = run_peer({"encode"}, script(cases));
    ASSERT_EQ(0, peer.status) << peer.out;
    // Compared in hex, so that a failure prints something readable.
    EXPECT_EQ(hex(peer.out.data(), peer.out.size()), hexbytes(ours));
}

TEST(XdrPeer, LibtirpcDecodesOurBytes)
{
    auto cases = canonical_cases();
    auto ours = encode_ours(cases);
    // Removes the file when it goes out of scope, so it has to outlive the peer's run.
    TempDir d;
    std::string file = write_temp(d, "ours.xdr", std::string(ours.begin(), ours.end()));
    PeerResult peer = run_peer({"decode", file}, script(cases));
    ASSERT_EQ(0, peer.status) << peer.out;
    std::string expected;
    for (auto &c : cases)
        expected += c.decoded + "\n";
    // The peer ends with the number of bytes it consumed. Equality with our size shows that it
    // read everything and stopped at the same place.
    expected += "end " + std::to_string(ours.size()) + "\n";
    EXPECT_EQ(expected, peer.out);
}

TEST(XdrPeer, WeDecodeLibtirpcBytes)
{
    auto cases = canonical_cases();
    PeerResult peer = run_peer({"encode"}, script(cases));
    ASSERT_EQ(0, peer.status);
    XDR x;
    __qjmo_xdrmem_create(&x, peer.out.data(), static_cast<int>(peer.out.size()), XDR_DECODE);
    for (auto &c : cases) {
        std::string got;
        // Stops at the first failure, because the stream position is then no longer at the start
        // of an item and later cases would fail for no reason of their own.
        ASSERT_TRUE(c.run(&x, got)) << c.line;
        // Our long filter zero-extends like libtirpc; the rest round-trips.
        EXPECT_EQ(c.decoded, got);
    }
    // Nothing may be left over, or the two sides disagree about the length of some item.
    EXPECT_EQ(0u, XDR_GETAVAIL(&x));
}

TEST(XdrPeer, UnsignedCharTravelsSignExtended)
{
    // The system's unsigned characters go through the signed filter: a byte
    // of 200 is the word ffffffc8 where libtirpc sends 000000c8; both read
    // the low 8 bits back.
    char v = static_cast<char>(200);
    auto ours = encode1([&](XDR *x) { return __qjmo_xdr_u_char(x, &v); });
    EXPECT_EQ("ffffffc8", hexbytes(ours));
    TempDir d;
    std::string file = write_temp(d, "uc.xdr", std::string(ours.begin(), ours.end()));
    // The 0 just fills the value field of the script line; the peer prints what it decodes, which
    // is 200.
    PeerResult peer = run_peer({"decode", file}, "u_char 0\n");
    EXPECT_EQ("u_char 200\nend 4\n", peer.out);
    PeerResult theirs = run_peer({"encode"}, "u_char 200\n");
    XDR x;
    __qjmo_xdrmem_create(&x, theirs.out.data(), static_cast<int>(theirs.out.size()), XDR_DECODE);
    char back = 0;
    ASSERT_TRUE(__qjmo_xdr_u_char(&x, &back));
    // Without the cast the byte would read as -56 where plain char is signed.
    EXPECT_EQ(200, static_cast<unsigned char>(back));
}

TEST(XdrPeer, MalformedInputFailsInBothLibraries)
{
    // Each row holds the peer's script line, the same maximum for our filter, and a message that
    // is too long for its limit or too short for its contents.
    struct Bad {
        const char *item;
        uint32_t max;
        std::vector<char> bytes;
    } table[] = {
        {"string 4 -", 4, mem({0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0})},  // over its maximum
        {"string 255 -", 255, mem({0, 0, 0, 9, 'a', 'b', 'c', 'd'})},            // beyond the data
        {"bytes 4294967295 -", 0xFFFFFFFFu, mem({0xff, 0xff, 0xff, 0xf0, 1, 2, 3, 4})},
        {"array 2 -", 2,
         mem({0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})},                // over its maximum
        {"array 4294967295 -", 0xFFFFFFFFu, mem({0x10, 0, 0, 0, 0, 0, 0, 1})},  // beyond the data
        {"hyper 0", 0, mem({0, 0, 0, 1})},                                      // truncated
        {"opaque 5 -", 5, mem({1, 2, 3, 4, 5, 0})},                             // padding missing
    };
    TempDir d;
    for (auto &b : table) {
        // The same file is rewritten for each row.
        std::string file = write_temp(d, "bad.xdr", std::string(b.bytes.begin(), b.bytes.end()));
        PeerResult peer = run_peer({"decode", file}, std::string(b.item) + "\n");
        // The peer has to refuse the item with status 3; another status would mean that it
        // accepted the data or failed for a different reason.
        EXPECT_EQ(3, peer.status) << b.item << ": " << peer.out;
        // Ours, through the same kind of filter.
        XDR x;
        __qjmo_xdrmem_create(&x, b.bytes.data(), static_cast<int>(b.bytes.size()), XDR_DECODE);
        // The type is the part of the script line before the first blank and selects our filter
        // below.
        std::string kind(b.item, std::strchr(b.item, ' '));
        bool_t ok;
        if (kind == "string") {
            char *s = nullptr;
            ok = __qjmo_xdr_string(&x, &s, b.max);
            EXPECT_EQ(nullptr, s) << "nothing is allocated for a refused length";
        } else if (kind == "bytes") {
            char *p = nullptr;
            // The row for this type announces 0xfffffff0 bytes with a maximum that permits it,
            // while 4 follow. The length has to be checked against the data before memory is
            // allocated.
            uint32_t n = 0;
            ok = __qjmo_xdr_bytes(&x, &p, &n, b.max);
            EXPECT_EQ(nullptr, p);
        } else if (kind == "array") {
            int *p = nullptr;
            uint32_t n = 0;
            // One row asks for 0x10000000 elements, which at 4 bytes each is 1 GiB, from a message
            // with a single element.
            ok = __qjmo_xdr_array(&x, reinterpret_cast<char **>(&p), &n, b.max, sizeof(int),
                                  reinterpret_cast<xdrproc_t>(__qjmo_xdr_int));
            EXPECT_EQ(nullptr, p);
        } else if (kind == "hyper") {
            int64_t v;
            ok = __qjmo_xdr_int64_t(&x, &v);
        } else {
            char o[5];
            // Five bytes need three of padding, so 8 have to be there and the message has 6.
            // Missing padding is a failure even though the data itself is complete.
            ok = __qjmo_xdr_opaque(&x, o, 5);
        }
        EXPECT_FALSE(ok) << b.item;
    }
}

TEST(XdrFilter, StringPaddingAndLimits)
{
    char three[] = "abc", four[] = "abcd";
    char *s = three;
    // Three letters need one zero byte to fill the word; the four in the next check need none, and
    // no terminator is sent.
    EXPECT_EQ("00000003"
              "61626300",
              hexbytes(encode1([&](XDR *x) { return __qjmo_xdr_string(x, &s, 10); })));
    s = four;
    EXPECT_EQ("00000004"
              "61626364",
              hexbytes(encode1([&](XDR *x) { return __qjmo_xdr_string(x, &s, 10); })));
    // An absent string is sent as an empty one and comes back allocated.
    s = nullptr;
    auto empty = encode1([&](XDR *x) { return __qjmo_xdr_string(x, &s, 10); });
    EXPECT_EQ("00000000", hexbytes(empty));
    XDR x;
    __qjmo_xdrmem_create(&x, empty.data(), 4, XDR_DECODE);
    ASSERT_TRUE(__qjmo_xdr_string(&x, &s, 10));
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("", s);
    // Besides releasing the string, this resets the pointer, so a second free would find nothing.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_wrapstring), &s);
    EXPECT_EQ(nullptr, s);
    // Over the maximum: nothing written on encode; the length word only is
    // consumed on decode.
    s = four;
    // The length is checked before the length word goes out; otherwise four bytes would show up
    // here.
    EXPECT_EQ("", hexbytes(encode1([&](XDR *x) { return __qjmo_xdr_string(x, &s, 3); }, false)));
    auto four_bytes = mem({0, 0, 0, 4, 'a', 'b', 'c', 'd'});
    __qjmo_xdrmem_create(&x, four_bytes.data(), 8, XDR_DECODE);
    s = nullptr;
    EXPECT_FALSE(__qjmo_xdr_string(&x, &s, 3));
    // The length word has been read but none of the text, so after a refusal the stream is not
    // back at the start of the item.
    EXPECT_EQ(4u, XDR_GETPOS(&x));
    EXPECT_EQ(nullptr, s);
}

TEST(XdrFilter, StringWithEmbeddedNulKeepsItsLength)
{
    auto bytes = mem({0, 0, 0, 5, 'a', 'b', 0, 'c', 'd', 0, 0, 0});
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    char *s = nullptr;
    ASSERT_TRUE(__qjmo_xdr_string(&x, &s, 100));
    EXPECT_STREQ("ab", s);
    // Six bytes: the five of the message and the terminator added behind them. The C string ends
    // at the inner zero, but the data after it is still there.
    EXPECT_EQ(0, std::memcmp(s, "ab\0cd", 6));
    free(s);
    // Into the caller's buffer, with one byte of padding read into it.
    auto three = mem({0, 0, 0, 3, 'x', 'y', 'z', 0});
    char buf[4] = {1, 1, 1, 1};
    // A pointer that is not null makes the filter decode into that memory. It needs room for the
    // length rounded up to whole words, here 4 bytes for 3 letters.
    s = buf;
    __qjmo_xdrmem_create(&x, three.data(), 8, XDR_DECODE);
    ASSERT_TRUE(__qjmo_xdr_string(&x, &s, 100));
    EXPECT_STREQ("xyz", buf);
    EXPECT_EQ(8u, XDR_GETPOS(&x));
}

TEST(XdrFilter, ExtensionAndTruncationRules)
{
    auto minus1 = mem({0xff, 0xff, 0xff, 0xff});
    XDR x;
    long l = 0;
    __qjmo_xdrmem_create(&x, minus1.data(), 4, XDR_DECODE);
    // The long filter fills the upper half with zeros. The same four bytes give -1 through the
    // next filter, so the two cannot be exchanged.
    ASSERT_TRUE(__qjmo_xdr_long(&x, &l));
    EXPECT_EQ(4294967295l, l);
    int64_t s64 = 0;
    __qjmo_xdrmem_create(&x, minus1.data(), 4, XDR_DECODE);
    // The signed variant copies the sign bit upwards and the unsigned one below does not: ffffffff
    // becomes -1 here and 4294967295 there.
    ASSERT_TRUE(xdr_shorten(&x, &s64));
    EXPECT_EQ(-1, s64);
    uint64_t u64 = 0;
    __qjmo_xdrmem_create(&x, minus1.data(), 4, XDR_DECODE);
    ASSERT_TRUE(xdr_u_shorten(&x, &u64));
    EXPECT_EQ(4294967295ull, u64);
    time_t t = 0;
    __qjmo_xdrmem_create(&x, minus1.data(), 4, XDR_DECODE);
    // Times are sign-extended, so moments before 1970 keep their value.
    ASSERT_TRUE(__qjmo_xdr_time_t(&x, &t));
    EXPECT_EQ(-1, t);
    // Encoding keeps the low 32 bits.
    int64_t big = 0x123456789all;
    // Of 0x123456789a the upper byte 0x12 is dropped without an error, so the caller has to know
    // that the value fits.
    EXPECT_EQ("3456789a", hexbytes(encode1([&](XDR *xx) { return xdr_shorten(xx, &big); })));
    // A boolean word of 7 is true; a pointer flag of 2 means present.
    auto seven = mem({0, 0, 0, 7});
    bool_t b = 0;
    __qjmo_xdrmem_create(&x, seven.data(), 4, XDR_DECODE);
    ASSERT_TRUE(__qjmo_xdr_bool(&x, &b));
    // The decoded value is normalised to 1, so it may be compared with TRUE.
    EXPECT_EQ(1, b);
    auto flag2 = mem({0, 0, 0, 2, 0, 0, 0, 9});
    int *p = nullptr;
    __qjmo_xdrmem_create(&x, flag2.data(), 8, XDR_DECODE);
    ASSERT_TRUE(__qjmo_xdr_pointer(&x, reinterpret_cast<char **>(&p), sizeof(int),
                                   reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(9, *p);
    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(__qjmo_xdr_int), p);
    // The free direction of every primitive does nothing.
    int v = 5;
    x.x_op = XDR_FREE;
    // The free direction must not touch the value, since a primitive owns no memory.
    EXPECT_TRUE(__qjmo_xdr_int(&x, &v));
    EXPECT_EQ(5, v);
}

TEST(XdrFilter, ArraysCountsAndFree)
{
    XDR x;
    // Count 0 decodes to an absent array.
    auto zero = mem({0, 0, 0, 0});
    int *p = nullptr;
    // A stale count that the decode has to overwrite.
    uint32_t n = 99;
    __qjmo_xdrmem_create(&x, zero.data(), 4, XDR_DECODE);
    ASSERT_TRUE(__qjmo_xdr_array(&x, reinterpret_cast<char **>(&p), &n, 10, sizeof(int),
                                 reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(nullptr, p);
    // Over the maximum: fails to encode, frees normally.
    int vals[3] = {1, 2, 3};
    int *vp = vals;
    n = 3;
    // Three elements against a maximum of 2.
    encode1(
        [&](XDR *xx) {
            return __qjmo_xdr_array(xx, reinterpret_cast<char **>(&vp), &n, 2, sizeof(int),
                                    reinterpret_cast<xdrproc_t>(__qjmo_xdr_int));
        },
        false);
    int *heap = static_cast<int *>(calloc(3, sizeof(int)));
    n = 3;
    x.x_op = XDR_FREE;
    // The maximum does not apply when freeing: with it, an array of three could not be released
    // and would leak.
    EXPECT_TRUE(__qjmo_xdr_array(&x, reinterpret_cast<char **>(&heap), &n, 2, sizeof(int),
                                 reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)));
    EXPECT_EQ(nullptr, heap);
    // A refused count leaves nothing for a later free to walk over.
    auto many = mem({0, 0, 0, 100, 0, 0, 0, 1});
    int fixed[2] = {0, 0};
    // Points to storage for two elements, while the message announces 100.
    int *fp = fixed;
    __qjmo_xdrmem_create(&x, many.data(), 8, XDR_DECODE);
    EXPECT_FALSE(__qjmo_xdr_array(&x, reinterpret_cast<char **>(&fp), &n, 2, sizeof(int),
                                  reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)));
    // Had the count stayed at 100, a later free of the record would walk far past the two
    // elements.
    EXPECT_EQ(0u, n);
}

TEST(XdrFilter, UnionWithoutArmFailsAfterDiscriminant)
{
    auto bytes = mem({0, 0, 0, 50, 0, 0, 0, 1});
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), 8, XDR_DECODE);
    int32_t d = 0;
    UnionBody u{};
    // 50 matches no arm and there is no default. The discriminant is stored all the same, so the
    // caller can tell which value was refused, and the body stays unread.
    EXPECT_FALSE(__qjmo_xdr_union(&x, &d, reinterpret_cast<char *>(&u), kArms, nullptr));
    EXPECT_EQ(50, d);
    EXPECT_EQ(4u, XDR_GETPOS(&x));
}

TEST(XdrFilter, ReferenceAllocatesAndFrees)
{
    auto bytes = mem({0, 0, 0, 7});
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), 4, XDR_DECODE);
    int *p = nullptr;
    // With a null pointer the filter allocates the object itself; unlike __qjmo_xdr_pointer it
    // reads no flag first, so the four bytes are the value.
    ASSERT_TRUE(__qjmo_xdr_reference(&x, reinterpret_cast<char **>(&p), sizeof(int),
                                     reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(7, *p);
    // The direction can be changed on an existing stream, because freeing reads nothing from its
    // data.
    x.x_op = XDR_FREE;
    EXPECT_TRUE(__qjmo_xdr_reference(&x, reinterpret_cast<char **>(&p), sizeof(int),
                                     reinterpret_cast<xdrproc_t>(__qjmo_xdr_int)));
    EXPECT_EQ(nullptr, p);
    // Encoding needs the object.
    encode1(
        [&](XDR *xx) {
            // The free above left p null, and a reference has no way to express an absent object
            // on the wire.
            return __qjmo_xdr_reference(xx, reinterpret_cast<char **>(&p), sizeof(int),
                                        reinterpret_cast<xdrproc_t>(__qjmo_xdr_int));
        },
        false);
}

// The shared free stream releases what a decode allocated, from any thread.
TEST(XdrFilter, SharedFreeStreamReleasesDecodedRecords)
{
    // Shared by all threads, which just read from it; each decode has a stream and a result
    // pointer of its own.
    auto bytes = mem({0, 0, 0, 3, 'a', 'b', 'c', 0});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; i++) {
                XDR x;
                __qjmo_xdrmem_create(&x, bytes.data(), 8, XDR_DECODE);
                char *text = nullptr;
                ASSERT_TRUE(__qjmo_xdr_string(&x, &text, 16));
                ASSERT_STREQ("abc", text);
                // One global stream serves all four threads at once, so freeing must not change
                // anything in it.
                EXPECT_TRUE(__qjmo_xdr_string(&__xdr, &text, 16));
                EXPECT_EQ(nullptr, text);
            }
        });
    for (auto &th : threads)
        th.join();
    // Still in the free direction after all the calls; a changed x_op would break every other user
    // of the stream.
    EXPECT_EQ(XDR_FREE, __xdr.x_op);
}

TEST(XdrMem, BoundsPositionsAndControl)
{
    char buf[16] = {};
    XDR x;
    // A negative size is not refused but treated as the largest one, so the caller has to make
    // sure that writes stay within the real buffer.
    EXPECT_EQ(INT_MAX, __qjmo_xdrmem_create(&x, buf, -5, XDR_ENCODE));
    EXPECT_EQ(2147483647u, XDR_GETAVAIL(&x));

    EXPECT_EQ(16, __qjmo_xdrmem_create(&x, buf, 16, XDR_ENCODE));
    int64_t h = 1;
    int32_t w = 2;
    EXPECT_TRUE(XDR_PUTINT64(&x, &h));
    EXPECT_TRUE(XDR_PUTINT32(&x, &w));
    // 12 of 16 bytes are used and 8 do not fit in the remaining 4. The position checked next shows
    // that no half of the value was written.
    EXPECT_FALSE(XDR_PUTINT64(&x, &h));  // 4 left
    EXPECT_EQ(12u, XDR_GETPOS(&x));
    EXPECT_TRUE(XDR_PUTBYTES(&x, buf, 0));
    // One past the end is refused, while the end itself is a valid position with nothing left to
    // read.
    EXPECT_FALSE(XDR_SETPOS(&x, 17));
    EXPECT_TRUE(XDR_SETPOS(&x, 16));
    EXPECT_EQ(0u, XDR_PEEKAVAIL(&x));
    EXPECT_TRUE(XDR_SETPOS(&x, 2));
    EXPECT_EQ(14u, XDR_GETAVAIL(&x));
    char *in = XDR_INLINE(&x, 3);  // no alignment needed
    // The pointer refers to the buffer itself at the old position, and the stream moves on from 2
    // to 5.
    EXPECT_EQ(buf + 2, in);
    // 11 bytes are left after the 3 just lent.
    EXPECT_EQ(nullptr, XDR_INLINE(&x, 12));
    // A negative length would move the position backwards.
    EXPECT_EQ(nullptr, XDR_INLINE(&x, -1));
    // There is nothing to flush in memory, yet the request succeeds; a request the stream does not
    // know fails instead.
    EXPECT_TRUE(XDR_CONTROL(&x, XDR_CTL_FLUSH, nullptr));
    EXPECT_FALSE(XDR_CONTROL(&x, XDR_CTL_SET_COUNTER, nullptr));
    XDR_DESTROY(&x);
}
