// String utilities: comparison, case mapping of UTF-8, copies, vectors and number texts.
#include "liblocal/text/qjstring.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "testutil/scoped_env.h"

namespace {

// setlocale returns null when the named locale is not installed, so callers assert on the result
// instead of testing against the wrong case tables. The change is process-wide, which is why each
// caller declares a ScopedLocale first.
bool use_locale(const char *name)
{
    return setlocale(LC_ALL, name) != nullptr;
}

// Owns a malloc'd result and frees it at the end of the scope. A null result may be wrapped too,
// since free(nullptr) does nothing.
struct heap_str {
    char *p;
    explicit heap_str(char *s) : p(s) {}
    ~heap_str() { free(p); }
    // Building a std::string from a null pointer is undefined, so a null result becomes a visible
    // "<null>" that fails the comparison with a readable message.
    std::string str() const { return p ? std::string(p) : std::string("<null>"); }
};

// ---- Comparison -----------------------------------------------------------

TEST(QjStringCompare, FoldedAsciiCompare)
{
    // The first and last rows tell folding to upper case from folding to lower case: 'a' as 97
    // would sort after '_' (95), and 'z' as 122 after '['.
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"a", "_", -1},  // a folds to 'A' (65), '_' is 95
        {"HELLO", "hello", 0}, {"Hello", "hellp", -1}, {"abc", "ab", 1},
        {"", "", 0},           {"[", "z", 1},  // '[' (91) sorts after 'Z' (90)
    };
    for (auto &c : cases) {
        // Only the sign is compared here, because the rows state an order and not a distance; the
        // line after the loop pins one exact difference, 65 - 95 = -30.
        int r = qj_straicmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(qj_straicmp("a", "_"), 'A' - '_');
    const char *same = "x";
    EXPECT_EQ(qj_straicmp(same, same), 0);
}

// Null is a value of its own in the order: equal to another null and before every string tried
// here, with results of exactly 1 and -1 and not a character difference.
TEST(QjStringCompare, AbsentStrings)
{
    EXPECT_EQ(qj_stricmp(nullptr, nullptr), 0);
    EXPECT_EQ(qj_stricmp("a", nullptr), 1);
    EXPECT_EQ(qj_stricmp(nullptr, "a"), -1);
    EXPECT_EQ(qj_stricmp("ABC", "abc"), 0);
    EXPECT_LT(qj_stricmp("abc", "ABD"), 0);

    EXPECT_EQ(qj_strcmp(nullptr, nullptr), 0);
    EXPECT_EQ(qj_strcmp("a", nullptr), 1);
    EXPECT_EQ(qj_strcmp(nullptr, "a"), -1);
    EXPECT_NE(qj_strcmp("ABC", "abc"), 0);

    // The sense is the reverse of the compare functions above: 1 means equal, and two nulls count
    // as equal.
    EXPECT_EQ(qj_streq_null_check(nullptr, nullptr), 1);
    EXPECT_EQ(qj_streq_null_check("a", nullptr), 0);
    EXPECT_EQ(qj_streq_null_check(nullptr, "a"), 0);
    EXPECT_EQ(qj_streq_null_check("ab", "ab"), 1);
    EXPECT_EQ(qj_streq_null_check("ab", "aB"), 0);
}

TEST(QjStringCompare, WideCaseInsensitive)
{
    const testutil::ScopedLocale locale;
    ASSERT_TRUE(use_locale("en_US.UTF-8"));
    EXPECT_EQ(qj_wcsicmp(L"Stra\u00dfe \u00c4", L"STRA\u00dfE \u00e4"), 0);
    EXPECT_EQ(qj_wcsicmp(L"abc", L"abd"), int('C') - int('D'));
    EXPECT_GT(qj_wcsicmp(L"abc", L"ab"), 0);
    // The strings first differ at index 3 (X against y), so a count of 3 does not see it and a
    // count of 4 does.
    EXPECT_EQ(qj_wcsnicmp(L"abcX", L"ABCy", 3), 0);
    EXPECT_NE(qj_wcsnicmp(L"abcX", L"ABCy", 4), 0);
    EXPECT_EQ(qj_wcsnicmp(L"a", L"b", 0), 0);
    // A count beyond both strings must stop at their terminators instead of reading on to 10
    // characters.
    EXPECT_EQ(qj_wcsnicmp(L"ab", L"AB", 10), 0);
}

// ---- Case mapping ---------------------------------------------------------

TEST(QjStringCase, MapsUtf8InPlace)
{
    const testutil::ScopedLocale locale;
    ASSERT_TRUE(use_locale("en_US.UTF-8"));
    // Some literals are split because a hex escape takes every hex digit that follows: "\x9c" and
    // "ber" written together would swallow the b and the e.
    struct {
        const char *in, *lower, *upper;
    } cases[] = {
        {"Hello World 42", "hello world 42", "HELLO WORLD 42"},
        {"\xc3\x84pfel \xc3\x9c"
         "ber",
         "\xc3\xa4pfel \xc3\xbc"
         "ber",
         "\xc3\x84PFEL \xc3\x9c"
         "BER"},
        {"\xce\x91\xce\xb2\xce\x93", "\xce\xb1\xce\xb2\xce\xb3", "\xce\x91\xce\x92\xce\x93"},
        {"", "", ""},
    };
    for (auto &c : cases) {
        // The mapping overwrites its argument, so each direction gets its own writable copy of the
        // input.
        std::string l = c.in, u = c.in;
        // The return value is the argument itself, which lets a call be nested in an expression; a
        // null argument comes back as null, as checked after the loop.
        EXPECT_EQ(qj_strlower(l.data()), l.data());
        EXPECT_STREQ(l.c_str(), c.lower);
        qj_strupper(u.data());
        EXPECT_STREQ(u.c_str(), c.upper);
    }
    EXPECT_EQ(qj_strlower(nullptr), nullptr);
}

TEST(QjStringCase, LongTextUsesHeapAndKeepsAllBytes)
{
    const testutil::ScopedLocale locale;
    ASSERT_TRUE(use_locale("en_US.UTF-8"));
    // 800 rounds of three bytes make 2400 bytes, each round holding a two-byte letter, so a limit
    // that cuts the text or splits a character would show.
    std::string in, want;
    for (int i = 0; i < 800; i++) {
        in += "\xc3\x84"
              "b";  // Äb
        want += "\xc3\xa4"
                "b";  // äb
    }
    qj_strlower(in.data());
    // The length is taken up to the first zero byte, so a terminator written too early shows here
    // as a number before the whole texts are compared.
    EXPECT_EQ(strlen(in.c_str()), want.size());
    EXPECT_EQ(in.c_str(), want);
}

TEST(QjStringCase, NeverGrowsAndLeavesInvalidBytes)
{
    const testutil::ScopedLocale locale;
    ASSERT_TRUE(use_locale("en_US.UTF-8"));
    // U+0250 upper-cases to U+2C6F, one byte longer: kept as it is, while the
    // rest is still mapped and nothing is cut.
    std::string grow = "\xc9\x90"
                       "a";
    // The buffer has room for exactly the bytes it came with. Writing the three-byte form of the
    // first letter would push the 'a' and the terminator one byte past it.
    qj_strupper(grow.data());
    EXPECT_STREQ(grow.c_str(), "\xc9\x90"
                               "A");
    // Shrinking mappings are fine: dotless i upper-cases to I.
    std::string shrink = "\xc4\xb1x";
    // Two bytes become one, so the x moves forward and the terminator with it: three bytes of text
    // end as two.
    qj_strupper(shrink.data());
    EXPECT_STREQ(shrink.c_str(), "IX");
    // Latin-1 bytes are not UTF-8: they survive, the ASCII around them maps.
    std::string latin = "\xe9t\xe9 Ab";
    // The byte \xe9 announces a three-byte sequence in UTF-8, but 't' cannot continue one. The
    // mapper has to step over that single byte and go on with the 't'.
    qj_strupper(latin.data());
    EXPECT_STREQ(latin.c_str(), "\xe9T\xe9 AB");
}

TEST(QjStringCase, CaseInsensitiveSearch)
{
    const testutil::ScopedLocale locale;
    ASSERT_TRUE(use_locale("en_US.UTF-8"));
    // Results are pointers into this text, so they are checked as byte offsets: "Wide" starts at 6
    // and "World" at 11.
    const char *h = "Hello Wide World";
    EXPECT_EQ(qj_stristr(h, "WORLD"), h + 11);
    EXPECT_EQ(qj_stristr(h, "wide w"), h + 6);
    EXPECT_EQ(qj_stristr(h, "planet"), nullptr);
    // An empty or null needle matches at the start, while a null text gives null.
    EXPECT_EQ(qj_stristr(h, ""), h);
    EXPECT_EQ(qj_stristr(h, nullptr), h);
    EXPECT_EQ(qj_stristr(nullptr, "a"), nullptr);
    const char *u = "gro\xc3\x9f \xc3\x84RGER";
    // The offset counts bytes and not characters: "gro" is 3, the sharp s 2 and the blank 1, which
    // makes 6.
    EXPECT_EQ(qj_stristr(u, "\xc3\xa4rger"), u + 6);
    // The match lies behind 3000 other bytes, so a search that looks at only a limited part of the
    // text would miss it. The pointer must still refer to the caller's text and not to a folded
    // copy.
    std::string big(3000, 'x');
    big += "NeEdLe";
    EXPECT_EQ(qj_stristr(big.c_str(), "needle"), big.c_str() + 3000);
}

// ---- Tests ------------------------------------------------------------------

TEST(QjStringTest, CharacterClassTests)
{
    EXPECT_EQ(qj_strhasalnum("  -+ "), 0);
    EXPECT_EQ(qj_strhasalnum(" -x"), 1);
    // A letter outside ASCII counts as alphanumeric, although this test selects no locale.
    EXPECT_EQ(qj_strhasalnum("--\xc3\xa4"), 1);
    EXPECT_EQ(qj_strallnum("0123456789"), 1);
    EXPECT_EQ(qj_strallnum("12a"), 0);
    // An empty text is not a number, whereas all_whitespace below accepts an empty text.
    EXPECT_EQ(qj_strallnum(""), 0);
    EXPECT_EQ(qj_strallnum(nullptr), 0);
    // The callback has to accept every character for a result of 1; one refusal, the 'c' in the
    // second call, gives 0.
    EXPECT_EQ(qj_strchrtest("ABC", [](int c) { return c >= 'A' && c <= 'Z' ? 1 : 0; }), 1);
    EXPECT_EQ(qj_strchrtest("ABc", [](int c) { return c >= 'A' && c <= 'Z' ? 1 : 0; }), 0);
    // High bytes reach the test as unsigned values.
    EXPECT_EQ(qj_strchrtest("\xff", [](int c) { return c == 255 ? 1 : 0; }), 1);
    EXPECT_EQ(all_whitespace(""), 1);
    EXPECT_EQ(all_whitespace(" \t\r\n\v\f"), 1);
    EXPECT_EQ(all_whitespace(" x "), 0);
    EXPECT_EQ(str_end_with("file.txt", ".txt"), 1);
    // An empty suffix ends every text, but a null on either side gives 0, even for a null text
    // with an empty suffix.
    EXPECT_EQ(str_end_with("file.txt", ""), 1);
    EXPECT_EQ(str_end_with("txt", ".txt"), 0);
    EXPECT_EQ(str_end_with(nullptr, ""), 0);
    EXPECT_EQ(str_end_with("a", nullptr), 0);
}

// ---- Bounded copies ---------------------------------------------------------

TEST(QjStringCopy, StrlcpyAndStrlcat)
{
    char buf[8];
    // The Z filling makes any byte written outside the expected range visible.
    memset(buf, 'Z', sizeof buf);
    // The result is the length of the source, 5, and not the 3 characters copied. A caller detects
    // a cut text by a result that is not less than the size.
    EXPECT_EQ(qj_strlcpy(buf, "hello", 4), 5u);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(buf[4], 'Z');
    memset(buf, 'Z', sizeof buf);
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched while
    // the length is still reported.
    EXPECT_EQ(qj_strlcpy(buf, "hello", 0), 5u);
    EXPECT_EQ(buf[0], 'Z');
    // A null source counts as length 0 and writes nothing, not even a terminator: the Z stays.
    EXPECT_EQ(qj_strlcpy(buf, nullptr, 8), 0u);
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(qj_strlcpy(nullptr, "hello", 8), 5u);

    strcpy(buf, "abc");
    // The size is that of the whole buffer and not of the room left: of 5 bytes "abc" takes 3 and
    // the terminator 1, so only 'd' fits. The result is the length wanted, 3 + 3.
    EXPECT_EQ(qj_strlcat(buf, "def", 5), 6u);
    EXPECT_STREQ(buf, "abcd");
    // No terminator within size: nothing is written.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The existing length is taken as the size when no terminator is found, so the result is 4 +
    // 2.
    EXPECT_EQ(qj_strlcat(full, "xy", 4), 6u);
    EXPECT_EQ(memcmp(full, "abcd", 4), 0);
    strcpy(buf, "ab");
    EXPECT_EQ(qj_strlcat(buf, "cd", sizeof buf), 4u);
    EXPECT_STREQ(buf, "abcd");

    EXPECT_EQ(qj_strlen(nullptr), 0u);
    EXPECT_EQ(qj_strlen("abc"), 3u);
}

// Sizes here count wide characters, not bytes: 6 leaves room for five characters and a terminator.
// Results are again the untruncated lengths, 9 for the copy and 2 + 5 for the append.
TEST(QjStringCopy, WideCopies)
{
    wchar_t buf[6];
    EXPECT_EQ(qj_wcslcpy(buf, L"wide text", 6), 9u);
    EXPECT_STREQ(buf, L"wide ");
    qj_wcslcpy(buf, L"ab", 6);
    EXPECT_EQ(qj_wcslcat(buf, L"cdefg", 6), 7u);
    EXPECT_STREQ(buf, L"abcde");
}

// ---- Vectors ----------------------------------------------------------------

TEST(QjStringVector, JoinCopyAllocate)
{
    // These vectors carry no count; the null pointer at the end is what stops the functions that
    // walk them.
    const char *abc[] = {"a", "b", "c", nullptr};
    heap_str comma(qj_strvcat(abc, ','));
    EXPECT_STREQ(comma.p, "a,b,c");
    // A separator of 0 means none: it must not end up in the result, where it would end the text
    // after "a".
    heap_str plain(qj_strvcat(abc, 0));
    EXPECT_STREQ(plain.p, "abc");
    const char *empty[] = {nullptr};
    // Joining nothing yields an allocated empty string and not null, so the caller frees it like
    // any other result.
    heap_str none(qj_strvcat(empty, ','));
    EXPECT_STREQ(none.p, "");
    const char *one[] = {"solo", nullptr};
    heap_str single(qj_strvcat(one, ';'));
    EXPECT_STREQ(single.p, "solo");

    // The copy is deep: its strings have addresses of their own, and it ends with a null pointer
    // like its source. It is released as a whole with qj_strvfree.
    char **copy = qj_strvdup(abc);
    ASSERT_NE(copy, nullptr);
    // The count leaves out the closing null pointer.
    EXPECT_EQ(qj_strvsize(copy), 3u);
    EXPECT_NE(copy[0], abc[0]);
    EXPECT_STREQ(copy[2], "c");
    EXPECT_EQ(copy[3], nullptr);
    qj_strvfree(copy);
    EXPECT_EQ(qj_strvdup(nullptr), nullptr);
    EXPECT_EQ(qj_strvsize(nullptr), 0u);
    qj_strvfree(nullptr);

    // The arguments are the number of strings and the bytes for each one. All bytes start as zero,
    // so each string is empty and already terminated.
    char **v = qj_strvalloc(3, 16);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(qj_strvsize(v), 3u);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 16; j++)
            EXPECT_EQ(v[i][j], 0);
    // The text has 15 characters and takes the full 16 bytes with its terminator, the most one
    // string can hold.
    qj_strlcpy(v[1], "fits in sixteen", 16);
    qj_strvfree(v);
}

// The debug lines show the arithmetic of the join. The length 5 is four characters plus the
// terminator; after "a" 5 - 1 = 4 bytes are left, and after the separator and "bb" 5 - 4 = 1, just
// the terminator.
TEST(QjStringVector, JoinWritesDebugLines)
{
    const char *ab[] = {"a", "bb", nullptr};
    // Debug is a global that later tests see as well, so it is put back before any expectation is
    // checked.
    int32_t saved = Debug;
    Debug = 6;
    testing::internal::CaptureStderr();
    heap_str joined(qj_strvcat(ab, '-'));
    std::string err = testing::internal::GetCapturedStderr();
    Debug = saved;
    EXPECT_STREQ(joined.p, "a-bb");
    EXPECT_THAT(err, testing::HasSubstr("len=5 ;       ret_value = 1; strp= ;   strvp=a;    "
                                        "strvp_len=1; available_strp_len=4; \n"));
    EXPECT_THAT(err, testing::HasSubstr("len=5 ;       ret_value = 4; strp= ;   strvp=bb;    "
                                        "strvp_len=2; available_strp_len=1; \n"));
}

// ---- Search, replace, building ------------------------------------------------

TEST(QjStringSearch, BoundedSearchAndCount)
{
    const char *h = "abcdef";
    // The limit covers the whole match and not just its start: "cd" occupies bytes 2 and 3 and so
    // needs a limit of at least 4.
    EXPECT_EQ(qj_strnstr(h, "cd", 4), h + 2);
    EXPECT_EQ(qj_strnstr(h, "cd", 3), nullptr);  // not wholly within 3 bytes
    // An empty needle is found at the start even with a limit of 0, and so is the text itself when
    // the same pointer is passed as the needle.
    EXPECT_EQ(qj_strnstr(h, "", 0), h);
    EXPECT_EQ(qj_strnstr(h, h, 0), h);
    EXPECT_EQ(qj_strnstr(h, "ef", 100), h + 4);  // the length may exceed the text
    EXPECT_EQ(qj_strnstr(h, "efg", 100), nullptr);

    // Matches do not overlap: after one at index 0 the search goes on at index 2, so "aaaa" holds
    // two and not three.
    EXPECT_EQ(qj_strcount("aaaa", "aa"), 2u);
    EXPECT_EQ(qj_strcount("a.b.c", "."), 2u);
    // An empty pattern counts as no match; taken literally it would match at every position
    // without moving forward.
    EXPECT_EQ(qj_strcount("abc", ""), 0u);
    errno = 0;
    // A count has no negative value to signal failure with, so null arguments give the largest
    // 32-bit number and set the last error.
    EXPECT_EQ(qj_strcount(nullptr, "a"), 0xFFFFFFFFu);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_strcount("a", nullptr), 0xFFFFFFFFu);
}

TEST(QjStringSearch, Replace)
{
    // An absent or empty pattern and an absent replacement give an unchanged copy, while an empty
    // replacement deletes the match. The result is a separate allocation in each row, freed by
    // heap_str.
    struct {
        const char *s, *pattern, *replacement, *want;
    } cases[] = {
        {"a.b.c", ".", "::", "a::b::c"},    {"a.b.c", "", "::", "a.b.c"},
        {"a.b.c", nullptr, "::", "a.b.c"},  {"a.b.c", ".", nullptr, "a.b.c"},
        {"aaaa", "aa", "b", "bb"},          {"xyz", "xyz", "", ""},
        {"no match", "q", "r", "no match"},
    };
    for (auto &c : cases) {
        heap_str r(qj_strreplace(c.s, c.pattern, c.replacement));
        EXPECT_EQ(r.str(), c.want) << c.s;
    }
    // Each of the two dots grows by one byte, so the five characters become 3 + 2 * 2 = 7.
    heap_str seven(qj_strreplace("a.b.c", ".", "::"));
    EXPECT_EQ(strlen(seven.p), 7u);
    EXPECT_EQ(qj_strreplace(nullptr, "a", "b"), nullptr);
}

TEST(QjStringSearch, Append)
{
    // Starting from null, the first append is a plain copy with no separator in front. The pointer
    // is passed by address because an append may have to move the text.
    char *s = nullptr;
    EXPECT_STREQ(qj_strappend(&s, ", ", "one"), "one");
    EXPECT_STREQ(qj_strappend(&s, ", ", "two"), "one, two");
    EXPECT_STREQ(qj_strappend(&s, nullptr, "3"), "one, two3");
    char *before = s;
    // Appending null is a no-op that returns the current text: the separator is not added either.
    EXPECT_EQ(qj_strappend(&s, ", ", nullptr), before);
    EXPECT_STREQ(s, "one, two3");
    // A text longer than what it joins gets room for all three parts.
    const std::string tail(300, 't');
    EXPECT_EQ(std::string(qj_strappend(&s, "; ", tail.c_str())), "one, two3; " + tail);
    EXPECT_EQ(qj_strappend(nullptr, ",", "x"), nullptr);
    // Only the last value of s is freed here; the pointers returned by the earlier appends are not
    // owned separately.
    free(s);
}

TEST(QjStringSearch, CharReplace)
{
    char out[8];
    // The result is the number of characters replaced. "a--b" needs four bytes and a terminator,
    // so 5 is the smallest size that works and 4 fails below.
    EXPECT_EQ(qj_strchar_replace("a/b", out, 5, '/', "--"), 1);
    EXPECT_STREQ(out, "a--b");
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(qj_strchar_replace("a/b", out, 4, '/', "--"), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_ENOSPC);
    EXPECT_EQ(out[4], 'Z');  // nothing beyond size
    EXPECT_EQ(qj_strchar_replace("//", out, 8, '/', "ab"), 2);
    EXPECT_STREQ(out, "abab");
    // An empty input still needs one byte for the terminator, and having replaced nothing it
    // returns 0 and not an error.
    EXPECT_EQ(qj_strchar_replace("", out, 1, '/', "ab"), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(qj_strchar_replace(nullptr, out, 8, '/', "x"), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_strchar_replace("a", out, 8, '/', nullptr), -1);
}

TEST(QjStringSearch, UnescapeSubstrTrimTokenize)
{
    // Without the escaping of C++ the text is C:\\dir\\\\x\y. Each pair of backslashes becomes
    // one, so four become two, and the single one before y stays.
    char path[] = "C:\\\\dir\\\\\\\\x\\y";
    qj_strpath_unescape_inplace(path);
    EXPECT_STREQ(path, "C:\\dir\\\\x\\y");
    qj_strpath_unescape_inplace(nullptr);

    heap_str a(substr("abcdef", 2, 3));
    EXPECT_STREQ(a.p, "cde");
    // A length that runs past the end is cut to what is there, two characters from index 4.
    heap_str b(substr("abcdef", 4, 10));
    EXPECT_STREQ(b.p, "ef");
    // A start equal to the length is still valid and gives an empty string; one further gives
    // null.
    heap_str c(substr("abc", 3, 2));
    EXPECT_STREQ(c.p, "");
    EXPECT_EQ(substr("abc", 4, 1), nullptr);  // start beyond the end
    EXPECT_EQ(substr(nullptr, 0, 1), nullptr);

    const char *t = " \t x y";
    // The result points into the argument, so it must not be freed and lives no longer than the
    // text.
    EXPECT_EQ(trim_left(t), t + 3);
    EXPECT_EQ(trim_left(nullptr), nullptr);

    // The tokenizer writes into its text, hence an array and not a pointer to a literal. The first
    // call passes the text and later ones null, with the position kept in save; the double ';'
    // yields no empty token.
    char line[] = "a,b;;c";
    char *save = nullptr;
    std::string got;
    for (char *tok = qjstrtok_r(line, ",;", &save); tok; tok = qjstrtok_r(nullptr, ",;", &save))
        got += std::string(tok) + "|";
    EXPECT_EQ(got, "a|b|c|");
}

// ---- Trimming and quotes ------------------------------------------------------

TEST(QjStringQuotes, TrimAndUnquote)
{
    // The outermost pair of one kind of quote is removed, and only when nothing but blanks lies
    // outside it. Where that fails the text stays as it was, including its outer blanks, as the "
    // plain  " row shows.
    struct {
        const char *in, *want;
    } cases[] = {
        {"  \"x y\"  ", "x y"},
        {"'abc'", "abc"},
        {"`cmd`", "cmd"},
        {"a \"x\"", "a \"x\""},  // text before the first quote
        {"\"x\" b", "\"x\" b"},  // text after the last quote
        {"\"a\" and \"b\"", "a\" and \"b"},
        {"'mixed\"", "'mixed\""},  // no quote occurs twice
        {"  plain  ", "  plain  "},
        {"\"x\"'", "\"x\"'"},  // the double quote wins; text after it
        {"", ""},
    };
    for (auto &c : cases) {
        std::string s = c.in;
        // The return value is 0 whether or not anything was removed, so it does not tell a caller
        // if the text changed.
        EXPECT_EQ(remove_buffering_space_and_enclosing_quotes(s.data()), 0);
        EXPECT_STREQ(s.c_str(), c.want) << "[" << c.in << "]";
    }
    EXPECT_EQ(remove_buffering_space_and_enclosing_quotes(nullptr), 0);

    char sp[] = " \t both ends \n";
    EXPECT_EQ(remove_buffering_space(sp), 0);
    EXPECT_STREQ(sp, "both ends");
    char allsp[] = "   ";
    remove_buffering_space(allsp);
    EXPECT_STREQ(allsp, "");
    // A null argument gives 1 here and in remove_enclosing_quotes, unlike the 0 from the combined
    // function above.
    EXPECT_EQ(remove_buffering_space(nullptr), 1);

    // This function does not look past blanks: the quotes must be the very first and last
    // characters. A lone quote is not its own partner and stays.
    struct {
        const char *in, *want;
    } quotes[] = {
        {"\"q\"", "q"}, {"''", ""}, {"\"", "\""}, {"'a\"", "'a\""}, {" 'a' ", " 'a' "},
    };
    for (auto &c : quotes) {
        std::string s = c.in;
        EXPECT_EQ(remove_enclosing_quotes(s.data()), 0);
        EXPECT_STREQ(s.c_str(), c.want) << c.in;
    }
    EXPECT_EQ(remove_enclosing_quotes(nullptr), 1);
}

// ---- Tokens -------------------------------------------------------------------

TEST(QjStringTokens, ScanIntoBuffers)
{
    char a[4], b[4], c[8];
    // The buffers and sizes are variadic arguments, which the compiler does not convert to the
    // type the function reads. The uint64_t casts are therefore needed; a plain 4 would be passed
    // as an int.
    EXPECT_EQ(qj_scanstrings("one two six", 2, a, uint64_t(4), b, uint64_t(4)), 2u);
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "two");
    // Any run of white space separates tokens, line ends, tabs and form feeds included, and white
    // space at either end makes no token.
    EXPECT_EQ(qj_scanstrings(" \t x\r\nlonger \f", 2, a, uint64_t(4), c, uint64_t(8)), 2u);
    EXPECT_STREQ(a, "x");
    EXPECT_STREQ(c, "longer");
    EXPECT_EQ(qj_scanstrings("only", 3, a, uint64_t(4), b, uint64_t(4), c, uint64_t(8)), 0u);
    EXPECT_EQ(qj_scanstrings("a b", 3, a, uint64_t(4), b, uint64_t(4), c, uint64_t(8)), 2u);
    EXPECT_EQ(qj_scanstrings("", 1, a, uint64_t(4)), 0u);
    EXPECT_EQ(qj_scanstrings(nullptr, 1, a, uint64_t(4)), 0u);
    EXPECT_EQ(qj_scanstrings("x", 0), 0u);
}

TEST(QjStringTokens, TooSmallBufferIsReported)
{
    // Each array also shows what must not happen: a is too small in both calls, so its dashes have
    // to survive them.
    char a[3] = "--", b[4];
    int32_t saved = Debug;
    Debug = 2;
    testing::internal::CaptureStderr();
    uint32_t n = qj_scanstrings("one two six", 2, a, uint64_t(3), b, uint64_t(4));
    // "ok" is stored before "toolong" fails, so the result is 1: the tokens stored before the
    // first that does not fit. The message counts tokens from 1.
    uint32_t m = qj_scanstrings("ok toolong", 2, b, uint64_t(4), a, uint64_t(3));
    std::string err = testing::internal::GetCapturedStderr();
    Debug = saved;
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(a, "--");
    EXPECT_EQ(m, 1u);
    EXPECT_THAT(err,
                testing::HasSubstr("qj_scanstrings: the token 1 has insufficient buffer size\n"));
    EXPECT_THAT(err,
                testing::HasSubstr("qj_scanstrings: the token 2 has insufficient buffer size\n"));
}

// ---- Hexadecimal ----------------------------------------------------------------

TEST(QjStringHex, TextToBytes)
{
    unsigned char out[4] = {0, 0, 0, 0};
    // The size limits what is written, not what is returned: four digits are two bytes, so 2 comes
    // back although only the first byte is stored.
    EXPECT_EQ(qj_hex2bin("aBcD", out, 1), 2);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(qj_hex2bin("00ff7F10", out, 4), 4);
    EXPECT_EQ(memcmp(out, "\x00\xff\x7f\x10", 4), 0);
    // An odd number of digits is refused as a whole, as is any character that is not a hex digit,
    // a blank in the middle included.
    EXPECT_EQ(qj_hex2bin("abc", out, 4), -1);
    EXPECT_EQ(qj_hex2bin("zz", out, 4), -1);
    EXPECT_EQ(qj_hex2bin("ab g", out, 4), -1);
    EXPECT_EQ(qj_hex2bin("", out, 4), 0);
}

TEST(QjStringHex, BytesToTextMatchesPrintf)
{
    unsigned char bytes[256];
    for (int i = 0; i < 256; i++)
        bytes[i] = static_cast<unsigned char>(i);
    std::string lower, upper;
    char two[3];
    for (int i = 0; i < 256; i++) {
        snprintf(two, sizeof two, "%02x", i);
        lower += two;
        snprintf(two, sizeof two, "%02X", i);
        upper += two;
    }
    // 256 bytes give 512 digits and one terminator. The filling is not zero, so a missing
    // terminator cannot pass unnoticed.
    std::string out(513, '\1');
    EXPECT_EQ(qj_bin2hex(bytes, 256, out.data(), out.size()), 512);
    EXPECT_EQ(std::string(out.c_str()), lower);
    EXPECT_EQ(qj_bin2HEX(bytes, 256, out.data(), out.size()), 512);
    EXPECT_EQ(std::string(out.c_str()), upper);

    char small[4];
    // The result is the number of digits needed, 4. Only three fit beside the terminator, so the
    // cut may fall in the middle of a byte.
    EXPECT_EQ(qj_bin2hex("\xab\xcd", 2, small, 4), 4);
    EXPECT_STREQ(small, "abc");
    char none[1] = {'Z'};
    // Size 0 must write nothing, while size 1 has room for the terminator alone.
    EXPECT_EQ(qj_bin2hex("\xab", 1, none, 0), 2);
    EXPECT_EQ(none[0], 'Z');
    EXPECT_EQ(qj_bin2hex("\xab", 1, none, 1), 2);
    EXPECT_EQ(none[0], 0);
}

// ---- Hashes -----------------------------------------------------------------------

TEST(QjStringHash, Djb2AndHashstr)
{
    EXPECT_EQ(qj_hash_string(""), 5381u);
    // Each step multiplies by 33 and adds the character: 5381 * 33 + 97 = 177670.
    EXPECT_EQ(qj_hash_string("a"), 5381u * 33 + 'a');
    uint64_t h = 5381;
    std::string s = "the quick \xff brown";
    // The bytes are taken as unsigned, so \xff adds 255. With a signed char it would add -1 and
    // give another hash.
    for (unsigned char c : s)
        h = h * 33 + c;
    EXPECT_EQ(qj_hash_string(s.c_str()), h);
    // Wraps modulo 2^64.
    std::string longs(200, '\x80');
    uint64_t hl = 5381;
    for (unsigned char c : longs)
        hl = hl * 33 + c;
    EXPECT_EQ(qj_hash_string(longs.c_str()), hl);

    // The length is given, so the zero byte is hashed like any other and does not end the text. A
    // length of zero or less leaves the start value 5381.
    EXPECT_EQ(qj_hash_string_resid("a\0b", 3), ((5381u * 33 + 'a') * 33 + 0) * 33 + 'b');
    EXPECT_EQ(qj_hash_string_resid("abc", 0), 5381u);
    EXPECT_EQ(qj_hash_string_resid("abc", -4), 5381u);

    EXPECT_EQ(hashstr("A", 0), 97u);
    EXPECT_EQ(hashstr("a", 0), 97u);
    // Letters are folded to lower case and each step multiplies by 231: 7 * 231 + 97 = 1714, then
    // 1714 * 231 + 98 = 396032.
    EXPECT_EQ(hashstr("Ab", 7), (7u * 231 + 'a') * 231 + 'b');
    // With nothing to hash, whether empty or null, the seed comes back unchanged.
    EXPECT_EQ(hashstr("", 42), 42u);
    EXPECT_EQ(hashstr(nullptr, -3), static_cast<uint32_t>(-3));
    // A seed chosen so that "a" hashes to 0 mod 2^32: the result becomes 1.
    uint32_t inv = 231;  // Newton's iteration for the inverse of 231 mod 2^32
    // Each round doubles the number of correct low bits. 231 times itself is 1 modulo 8, so 3 bits
    // are right at the start and five rounds give more than the 32 needed.
    for (int i = 0; i < 5; i++)
        inv *= 2 - 231 * inv;
    ASSERT_EQ(231u * inv, 1u);
    // Multiplying this seed by 231 gives -97 modulo 2^32, and adding 'a' (97) then makes exactly
    // 0.
    uint32_t seed = (0u - 97u) * inv;
    EXPECT_EQ(hashstr("a", static_cast<int32_t>(seed)), 1u);
}

// ---- Number texts ---------------------------------------------------------------

TEST(QjStringNumber, TextsMatchPrintf)
{
    const uint64_t uvals[] = {0, 1, 9, 10, 255, 4096, 1234567890123ull, UINT64_MAX};
    // INT64_MIN is the value to watch: its negation does not fit in int64_t, so a conversion that
    // just flips the sign would overflow.
    const int64_t svals[] = {0, -1, 1, -9, 42, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    char want[64];
    for (uint64_t v : uvals) {
        snprintf(want, sizeof want, "%" PRIu64, v);
        EXPECT_STREQ(qj_uint64str(v), want);
        snprintf(want, sizeof want, "%" PRIx64, v);
        EXPECT_STREQ(qj_uint64xstr(v), want);
    }
    for (int64_t v : svals) {
        snprintf(want, sizeof want, "%" PRId64, v);
        EXPECT_STREQ(qj_int64str(v), want);
    }
    EXPECT_STREQ(qj_int64str(INT64_MIN), "-9223372036854775808");
    EXPECT_STREQ(qj_uint64xstr(255), "ff");

    // Pointers are written with all 16 digits, null included, so the text has the same width for
    // every address.
    EXPECT_STREQ(qj_ptrstr(nullptr), "0x0000000000000000");
    int x;
    snprintf(want, sizeof want, "0x%0*lx", 16, reinterpret_cast<unsigned long>(&x));
    EXPECT_STREQ(qj_ptrstr(&x), want);

    char buf[QJ_NUMTEXT_SIZE];
    // The text need not start at the beginning of the buffer, so callers must use the returned
    // pointer and not buf. The next two checks only ask that it lies inside.
    char *r = qj_int64str_buf(buf, -12);
    EXPECT_STREQ(r, "-12");
    EXPECT_GE(r, buf);
    EXPECT_LT(r, buf + QJ_NUMTEXT_SIZE);
    EXPECT_EQ(qj_uint64str_buf(buf, 0), buf);  // zero starts the buffer
    EXPECT_STREQ(buf, "0");
    EXPECT_STREQ(qj_uint64str_buf(buf, UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(qj_uint64str_buf(nullptr, 1), nullptr);
    EXPECT_EQ(qj_int64str_buf(nullptr, 1), nullptr);
}

TEST(QjStringNumber, RingOfTwentyPerThread)
{
    // Run in a fresh thread so that its ring is untouched.
    std::thread th([] {
        liblocal_t_varp_t *t = get_liblocal_t_varp();
        // A text may start anywhere within its buffer. The integer division rounds its distance
        // from the first buffer down to the buffer's index.
        auto slot = [t](const char *p) {
            return static_cast<int>((p - &t->numtext_buffers[0][0]) / NUMTEXT_SIZE);
        };
        size_t len = 0;
        // This call uses up buffer 1, so the texts below begin at buffer 2 and text i lies in
        // buffer (2 + i) % 20.
        EXPECT_EQ(get_next_buffer(&len), t->numtext_buffers[1]);  // the first is buffer 1
        EXPECT_EQ(len, 65u);
        char *texts[21];
        for (int i = 0; i < 21; i++)
            texts[i] = qj_uint64str(static_cast<uint64_t>(1000 + i));
        EXPECT_EQ(slot(texts[0]), 2);
        EXPECT_EQ(slot(texts[17]), 19);
        EXPECT_EQ(slot(texts[18]), 0);               // wraps from 19 to 0
        EXPECT_EQ(slot(texts[20]), slot(texts[0]));  // the 21st reuses the 1st
        for (int i = 1; i < 21; i++)
            EXPECT_EQ(atoi(texts[i]), 1000 + i);  // the last twenty stay valid
        // The oldest pointer now reads the newest number, 1000 + 20. All the numbers have four
        // digits, so the new text lies exactly where the old one did.
        EXPECT_EQ(atoi(texts[0]), 1020);
    });
    th.join();

    char *mine = qj_uint64str(5);
    char *other = nullptr;
    // The other thread makes 41 texts, enough to go round a ring of twenty twice, so a shared ring
    // would surely have overwritten the 5.
    std::thread th2([&] {
        other = qj_uint64str(7);
        for (int i = 0; i < 40; i++)
            qj_uint64str(9);
    });
    th2.join();
    EXPECT_NE(mine, other);
    EXPECT_STREQ(mine, "5");  // another thread's texts do not touch this ring
}

// ---- Parsers ------------------------------------------------------------------------

TEST(QjStringParse, UnsignedMatchesStrtoull)
{
    // The fixed seed makes every run test the same numbers, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    for (int base = 2; base <= 36; base++) {
        for (int i = 0; i < 50; i++) {
            // The shift grows with i from 0 to 49, so the values range from 64 bits down to 15 and
            // short texts are tested as well as long ones.
            uint64_t v = rng() >> (i % 64);
            // The text of v in this base, mixed case.
            std::string text;
            uint64_t w = v;
            // The lowest digit comes first and each next one goes in front: 31 in base 16 gives F,
            // then 1F. The do loop makes sure that 0 still gets one digit.
            do {
                int d = static_cast<int>(w % static_cast<uint64_t>(base));
                char ch = d < 10 ? char('0' + d) : char((i & 1 ? 'a' : 'A') + d - 10);
                text.insert(text.begin(), ch);
                w /= static_cast<uint64_t>(base);
            } while (w != 0);
            // '!' is not a digit in any base, so both parsers must stop there, and the end pointer
            // can be checked against it.
            text += "!";
            char *end = nullptr, *send = nullptr;
            int err = -1;
            uint64_t got = qj_strtoui64(text.c_str(), &end, base, &err);
            uint64_t want = strtoull(text.c_str(), &send, base);
            ASSERT_EQ(got, want) << text << " base " << base;
            ASSERT_EQ(got, v);
            ASSERT_EQ(err, 0);
            ASSERT_EQ(end, send);
            ASSERT_EQ(*end, '!');
        }
    }
}

TEST(QjStringParse, EdgeCases)
{
    // The end column is the offset at which parsing stopped. On overflow it is that of the digit
    // that did not fit: for the 23 nines 19, since nineteen of them still fit in 64 bits. "129" in
    // base 8 stops at the 9 with 1 * 8 + 2 = 10.
    struct {
        const char *text;
        int base;
        uint64_t value;
        int err;
        size_t end;
    } ucases[] = {
        {"18446744073709551615", 10, UINT64_MAX, 0, 20},
        {"18446744073709551616", 10, UINT64_MAX, ERANGE, 19},  // stops at the last digit
        {"99999999999999999999999", 10, UINT64_MAX, ERANGE, 19},
        {"0x1F", 16, 31, 0, 4},
        {"0X1f", 16, 31, 0, 4},
        {"1F", 16, 31, 0, 2},
        {"0x1F", 10, 0, 0, 1},
        {"+17", 10, 17, 0, 3},
        {"", 10, 0, EINVAL, 0},
        {"x", 10, 0, EINVAL, 0},
        {" 5", 10, 0, EINVAL, 0},  // no white space skipped
        {"12", 0, 0, EINVAL, 0},   // no automatic base
        {"-0", 10, 0, ERANGE, 2},
        {"-5", 10, 0, ERANGE, 2},
        {"zz", 36, 35 * 36 + 35, 0, 2},
        {"129", 8, 10, 0, 2},
    };
    for (auto &c : ucases) {
        char *end = nullptr;
        // The start value -1 is none of the expected codes, so a parser that forgets to set the
        // code on success is caught.
        int err = -1;
        EXPECT_EQ(qj_strtoui64(c.text, &end, c.base, &err), c.value) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
    }

    // Results out of range are held at the nearest limit. The magnitude of INT64_MIN is one more
    // than INT64_MAX, so each sign needs its own bound, and both sides of each are tried.
    struct {
        const char *text;
        int64_t value;
        int err;
    } scases[] = {
        {"-9223372036854775808", INT64_MIN, 0},
        {"-9223372036854775809", INT64_MIN, ERANGE},
        {"9223372036854775807", INT64_MAX, 0},
        {"9223372036854775808", INT64_MAX, ERANGE},
        {"-99999999999999999999999", INT64_MIN, ERANGE},
        {"99999999999999999999999", INT64_MAX, ERANGE},
        {"-42", -42, 0},
        {"", 0, EINVAL},
        {"-", 0, EINVAL},
    };
    for (auto &c : scases) {
        int err = -1;
        EXPECT_EQ(qj_strtoi64(c.text, nullptr, 10, &err), c.value) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
    // Out arguments may be absent, and no last error is recorded.
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(qj_strtoi64("ff", nullptr, 16, nullptr), 255);
    // This call fails with nowhere to report it. The check that follows shows that the last error,
    // cleared beforehand, stays clear.
    EXPECT_EQ(qj_strtoui64("zz", nullptr, 10, nullptr), 0u);
    EXPECT_EQ(qj_error_get_last(), QJERR_SUCCESS);
}

TEST(QjStringParse, Strtoll)
{
    // There is no separate error result: INT64_MAX stands for failure and is also what its own
    // text gives, so a caller cannot tell the two apart. The lowest number accepted is -INT64_MAX.
    EXPECT_EQ(qj_strtoll("123"), 123);
    EXPECT_EQ(qj_strtoll("-123"), -123);
    EXPECT_EQ(qj_strtoll("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(qj_strtoll("9223372036854775808"), INT64_MAX);
    EXPECT_EQ(qj_strtoll("-9223372036854775807"), -INT64_MAX);
    EXPECT_EQ(qj_strtoll("-9223372036854775808"), INT64_MAX);
    // The whole text must be a number; even one trailing blank makes it fail.
    EXPECT_EQ(qj_strtoll("12abc"), INT64_MAX);
    EXPECT_EQ(qj_strtoll("12 "), INT64_MAX);
}

// A name on an output line: control characters (a newline among them) and
// DEL become '?', every other byte stays; the last 8 texts stay valid.
TEST(QjStringPrintable, NoNameEndsALine)
{
    // The name imitates a log line after its newline. Left as it is, it would start a line of its
    // own that looks like a real message.
    const std::string forged = std::string("f\n123:(pid 1): Backup has succeeded.\r\t\x7f\x1b") +
                               "\xc3\xa9 ok";
    EXPECT_STREQ(qj_printable(forged.c_str()),
                 "f?123:(pid 1): Backup has succeeded.????\xc3\xa9 ok");
    EXPECT_STREQ(qj_printable(nullptr), "");
    // This text and the seven after it make eight, the most that stay valid together; a ninth call
    // may overwrite the first.
    const char *first = qj_printable("a\nb");
    for (int i = 0; i < 7; ++i)
        qj_printable("other");
    EXPECT_STREQ(first, "a?b");
}

}  // namespace
