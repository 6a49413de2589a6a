// Option blocks: our encodings against rpcgen's filters on libtirpc, the size
// estimates and the retry rule, and the argument and decode failures.
#include "module/parm/kxwu_serialize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testutil/testfiles.h"

namespace {

// Owns an encoder's output, which must come from malloc because it is released with free; copying
// a Block would free it twice. The starting state matters: the encoder refuses a buf that is
// already set, and a len of 0 leaves the size to its own estimate, while another value is the
// first size to try.
struct Block {
    char *buf = nullptr;
    uint32_t len = 0;
    ~Block() { std::free(buf); }
};

// Each byte gives two digits, so callers halve a hex length to get bytes. Without the unsigned
// cast a byte such as 0xab could be negative and index before the table.
std::string hex(const char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[static_cast<unsigned char>(p[i]) >> 4];
        out += digits[static_cast<unsigned char>(p[i]) & 15];
    }
    return out;
}

// rpcgen's decode and re-encode of the block: hex bytes and text form.
std::vector<std::string> peer(const std::string &kind, const char *buf, size_t len, int *status)
{
    // The block goes to the helper program through a file, since it holds zero bytes that could
    // not be passed as an argument. The directory is removed once the output has been read.
    std::string dir = testutil::make_temp_dir("kxwu");
    std::string path = dir + "/block";
    FILE *fp = std::fopen(path.c_str(), "wb");
    std::fwrite(buf, 1, len, fp);
    std::fclose(fp);
    std::string out = testutil::run_output(std::string(KXWUXDR) + " " + kind + " " + path, status);
    testutil::remove_tree(dir);
    std::vector<std::string> lines;
    size_t at = 0;
    // Only text that ends in a newline becomes a line; an unfinished last piece is dropped.
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    return lines;
}

// The tail behind the encoding is zero.
bool zero_tail(const char *buf, size_t from, size_t to)
{
    // The bounds are byte offsets, and an empty range counts as zero, so an encoding that fills
    // its buffer passes.
    for (size_t i = from; i < to; ++i)
        if (buf[i])
            return false;
    return true;
}

// An attribute with an empty value vector has no value at all, which differs from one holding a
// single empty string. A null text skips the comparison of the text form.
struct ListCase {
    const char *label;
    std::vector<std::pair<std::string, std::vector<std::string>>> attrs;
    const char *text;  // the peer's text form
};

attr *build(const ListCase &c)
{
    attr *list = nullptr;
    for (auto &[name, values] : c.attrs) {
        // The loop below would add nothing for an empty vector, so the bare name is added here.
        // The caller frees the finished list.
        if (values.empty())
            attrlist_addempty(&list, name.c_str(), nullptr);
        for (auto &v : values)
            attrlist_add(&list, name.c_str(), v.c_str());
    }
    return list;
}

const std::vector<ListCase> &list_cases()
{
    // The 64-character name is the longest tried that encodes; the estimates test shows 65 being
    // refused.
    static const std::vector<ListCase> cases = {
        {"one", {{"a", {"b"}}}, "a=b;"},
        {"values",
         {{"DB2_OPTIONS", {"a", "bb", "ccc", "dddd", ""}}},
         "DB2_OPTIONS=a,bb,ccc,dddd,;"},
        {"several", {{"x", {"1"}}, {"novalue", {}}, {std::string(64, 'n'), {"é ü"}}}, nullptr},
    };
    return cases;
}

TEST(KxwuSerialize, AttrlistMatchesRpcgenAndRoundTrips)
{
    for (const ListCase &c : list_cases()) {
        SCOPED_TRACE(c.label);
        attr *list = build(c);
        // A new Block for each list gives the encoder the null buffer and zero length it needs.
        Block b;
        ASSERT_EQ(kxwu_attrlist_serialize(list, &b.buf, &b.len), KXWU_OK);
        // The buffer length is the estimate, which may exceed the encoding, hence the separate
        // check of the tail.
        EXPECT_EQ(b.len, kxwu_xdr_attrlist_calculate(list));
        int status = -1;
        auto lines = peer("attrlist", b.buf, b.len, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(lines.size(), 2u);
        std::string ours = hex(b.buf, b.len);
        // rpcgen re-encodes exactly our bytes; the rest of the buffer is zero.
        ASSERT_LE(lines[0].size(), ours.size());
        EXPECT_EQ(ours.substr(0, lines[0].size()), lines[0]);
        EXPECT_TRUE(zero_tail(b.buf, lines[0].size() / 2, b.len));
        if (c.text) {
            EXPECT_EQ(lines[1], c.text);
        }
        attr *back = nullptr;
        // The decoder gets the whole buffer, zero tail included, and must still accept it.
        ASSERT_EQ(kxwu_attrlist_deserialize(&back, b.buf, b.len), KXWU_OK);
        EXPECT_TRUE(attrlist_equal(back, list));
        attrlist_free(back);
        attrlist_free(list);
    }
}

TEST(KxwuSerialize, ReslistMatchesRpcgenAndRoundTrips)
{
    resid id{};
    // A nonzero fill lets the final memcmp notice an identity that was lost on the way.
    std::memset(id.identity, 0xab, sizeof id.identity);
    id.seq = 7;
    // One null ends the values of an attribute and a second one in a row ends the list, so "name"
    // gets both h1 and h2.
    reslist *list = reslist_new(&id, attrlist_build("type", "NSR client", nullptr, "name", "h1",
                                                    "h2", nullptr, nullptr));
    // The same id is used again, and the first entry must keep its 7, as the expected text form
    // shows.
    id.seq = 9;
    reslist *second = reslist_new(&id, nullptr);
    list->next = second;
    Block b;
    ASSERT_EQ(kxwu_reslist_serialize(list, &b.buf, &b.len), KXWU_OK);
    EXPECT_EQ(b.len, kxwu_xdr_reslist_calculate(list));
    int status = -1;
    auto lines = peer("reslist", b.buf, b.len, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(hex(b.buf, b.len).substr(0, lines[0].size()), lines[0]);
    EXPECT_TRUE(zero_tail(b.buf, lines[0].size() / 2, b.len));
    // The helper prints name before type although the list was built the other way round, and "[]"
    // is the entry without attributes.
    EXPECT_EQ(lines[1], "[name=h1,h2;type=NSR client;]7|[]9|");
    reslist *back = nullptr;
    ASSERT_EQ(kxwu_reslist_deserialize(&back, b.buf, b.len), KXWU_OK);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->next, nullptr);
    EXPECT_TRUE(attrlist_equal(back->res.attrs, list->res.attrs));
    EXPECT_EQ(back->next->res.id.seq, 9u);
    // A null attribute list comes back as null.
    EXPECT_EQ(back->next->res.attrs, nullptr);
    EXPECT_EQ(std::memcmp(back->res.id.identity, list->res.id.identity, 32), 0);
    reslist_free(back);
    reslist_free(list);
}

TEST(KxwuSerialize, Estimates)
{
    attr *ab = attrlist_build("a", "b", nullptr, nullptr);
    EXPECT_EQ(kxwu_xdr_attrlist_calculate(ab), 32u);
    attr *long_name = attrlist_build(std::string(65, 'n').c_str(), "v", nullptr, nullptr);
    // A name over the limit makes the estimate 0, and the encoder then reports nothing to encode
    // and leaves the buffer null.
    EXPECT_EQ(kxwu_xdr_attrlist_calculate(long_name), 0u);
    Block b;
    EXPECT_EQ(kxwu_attrlist_serialize(long_name, &b.buf, &b.len), KXWU_NOTHING_TO_ENCODE);
    EXPECT_EQ(b.buf, nullptr);
    uint32_t size = 99;
    // The second argument is the longest length allowed, itself included. A refusal also clears
    // the size, here from 99 to 0.
    EXPECT_EQ(kxwu_xdr_string_calculate("abcde", 4, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kxwu_xdr_string_calculate("abcde", 5, &size), 1);
    // XDR puts a 4-byte length before the text and pads it to a multiple of four: 4 + 5 + 3 = 12.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(kxwu_xdr_attrlist_calculate(nullptr), 0u);
    EXPECT_EQ(kxwu_xdr_reslist_calculate(nullptr), 0u);
    resid id{};
    reslist *bare = reslist_new(&id, nullptr);
    EXPECT_EQ(kxwu_xdr_reslist_calculate(bare), 48u);
    reslist_free(bare);
    attrlist_free(long_name);
    attrlist_free(ab);
}

// A caller's first size is doubled at most four times.
TEST(KxwuSerialize, CallerSizeRetries)
{
    attr *ab = attrlist_build("a", "b", nullptr, nullptr);  // encodes in 32 bytes
    // From 2 the sizes run 4, 8, 16, 32 and the fourth doubling fits; from 3 they end at 48. From
    // 1 the last size tried is 16, yet the length comes back as 32, because it is doubled once
    // more after that failure. A first size of 100 fits at once and is kept.
    struct {
        uint32_t first;
        uint32_t rc;
        uint32_t len;
    } cases[] = {{2, KXWU_OK, 32},
                 {3, KXWU_OK, 48},
                 {1, KXWU_ENCODE_FAILED, 32},
                 {100, KXWU_OK, 100}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        Block b;
        b.len = c.first;
        EXPECT_EQ(kxwu_attrlist_serialize(ab, &b.buf, &b.len), c.rc);
        EXPECT_EQ(b.len, c.len);
        EXPECT_EQ(b.buf != nullptr, c.rc == KXWU_OK);
        if (b.buf) {
            attr *back = nullptr;
            EXPECT_EQ(kxwu_attrlist_deserialize(&back, b.buf, b.len), KXWU_OK);
            EXPECT_TRUE(attrlist_equal(back, ab));
            attrlist_free(back);
        }
    }
    attrlist_free(ab);
}

TEST(KxwuSerialize, BadArgumentsAndTruncation)
{
    attr *ab = attrlist_build("a", "b", nullptr, nullptr);
    // Any buffer that is not null must be refused untouched, so this one is still ours to free at
    // the end.
    char *set = static_cast<char *>(std::malloc(1));
    uint32_t len = 0;
    char *none = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kxwu_attrlist_serialize(ab, nullptr, &len), KXWU_BAD_ARG);
    EXPECT_EQ(kxwu_attrlist_serialize(ab, &set, &len), KXWU_BAD_ARG);
    EXPECT_EQ(kxwu_attrlist_serialize(ab, &none, nullptr), KXWU_BAD_ARG);
    // Each refusal names the argument in a debug line that is always written.
    const std::string said = testing::internal::GetCapturedStderr();
    for (const char *why : {"\terror: buffpp is NULL\n", "\terror: *buffpp is not NULL\n",
                            "\terror: bufflenp is NULL\n"})
        EXPECT_NE(said.find(why), std::string::npos) << why << " in " << said;
    EXPECT_EQ(kxwu_reslist_serialize(nullptr, &none, &len), KXWU_BAD_ARG);
    EXPECT_EQ(none, nullptr);

    Block b;
    ASSERT_EQ(kxwu_attrlist_serialize(ab, &b.buf, &b.len), KXWU_OK);
    attr *already = attrlist_build("z", "1", nullptr, nullptr);
    // The output pointer has to be null on entry. A refusal must not replace it, or the list
    // behind it would be lost.
    attr *kept = already;
    EXPECT_EQ(kxwu_attrlist_deserialize(&already, b.buf, b.len), KXWU_BAD_ARG);
    EXPECT_EQ(already, kept);
    attr *out = nullptr;
    EXPECT_EQ(kxwu_attrlist_deserialize(nullptr, b.buf, b.len), KXWU_BAD_ARG);
    EXPECT_EQ(kxwu_attrlist_deserialize(&out, nullptr, b.len), KXWU_BAD_ARG);
    EXPECT_EQ(kxwu_attrlist_deserialize(&out, b.buf, 0), KXWU_BAD_ARG);
    // The full encoding takes 32 bytes. These cuts fall on XDR's 4-byte units, so missing data is
    // what fails, even when only the last unit is gone.
    for (uint32_t cut : {4u, 12u, 28u}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(kxwu_attrlist_deserialize(&out, b.buf, cut), KXWU_DECODE_FAILED);
        // A failed decode must leave no partial list; the next round also needs the null.
        EXPECT_EQ(out, nullptr);
        int status = -1;
        peer("attrlist", b.buf, cut, &status);
        EXPECT_NE(status, 0);  // rpcgen refuses the same cut
    }
    reslist *rl = nullptr;
    // Eight bytes cannot hold even the 32-byte identity of one entry.
    EXPECT_EQ(kxwu_reslist_deserialize(&rl, b.buf, 8), KXWU_DECODE_FAILED);
    EXPECT_EQ(rl, nullptr);
    attrlist_free(already);
    attrlist_free(ab);
    std::free(set);
}

}  // namespace
