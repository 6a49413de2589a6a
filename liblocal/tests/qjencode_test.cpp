// Text encodings, marked text and the encoded file-system calls.
#include "liblocal/text/qjencode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "messages/codeset.h"
#include "messages/debug.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

// Every test runs in its own process, so a locale chosen here holds for the
// converter handles, which are opened once per process.
void use_locale(const char *name)
{
    // LC_ALL overrides the other locale variables, and programs started later inherit it.
    setenv("LC_ALL", name, 1);
    // A locale that is not installed gives null. The ASSERT leaves just this helper, but the
    // failure is fatal, so GoogleTest skips the test body when it happens in SetUp.
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr) << name;
}

std::string hex(const std::string &s)
{
    std::string out;
    char b[4];
    // Read as unsigned char, a byte such as 0xE9 prints as E9 and not, where char is signed, as
    // the start of a sign-extended FFFFFFE9.
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// Owns a temporary directory and removes it when the scope ends, also after a failed ASSERT. A
// constructor cannot stop a test, so tests that write files check path for emptiness before they
// build names from it.
struct TempDir {
    std::string path;
    TempDir() : path(testutil::make_temp_dir("qjencode.")) {}
    ~TempDir()
    {
        if (!path.empty())
            testutil::remove_tree(path);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

using testutil::read_file;

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Runs iconv(1) on the bytes given.
std::string iconv_tool(const char *from, const char *to, const std::string &input,
                       const TempDir &dir)
{
    // The bytes go through a file so that the shell does not see them; the command line holds just
    // the quoted path.
    const std::string in = dir / "iconv.in";
    write_file(in, input);
    std::string cmd = std::string("iconv -f ") + from + " -t " + to + " '" + in + "'";
    int status = 0;
    std::string out = testutil::run_output(cmd, &status);
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(status, 0) << cmd;
    return out;
}

std::string to_mbts(const std::string &raw)
{
    // A byte from 0x80 up turns into three, so three times the length and one byte for the
    // terminator is the largest result.
    std::vector<char> out(raw.size() * 3 + 1);
    size_t len = 0;
    EXPECT_EQ(qj_mbs_to_mbts(out.data(), raw.c_str(), out.size(), &len), 0);
    return std::string(out.data(), len);
}

}  // namespace

// --- Marked text -----------------------------------------------------------

TEST(QjEncodeMarked, EveryByteEscapesAndComesBack)
{
    std::string all;
    for (int b = 1; b < 256; ++b) {
        const char raw[2] = {static_cast<char>(b), 0};
        char out[8];
        size_t len = 99;
        ASSERT_EQ(qj_mbs_to_mbts(out, raw, sizeof out, &len), 0) << b;
        // The expected form is built by hand. For 0xE9 the second byte is A3 and the third is
        // (0xE9 & 0x3F) | 0x80 = 0xA9, giving EF A3 A9, which is U+F8E9: the raw byte added to
        // U+F800. This keeps marked text valid UTF-8.
        std::string expect;
        if (b < 0x80)
            expect = raw;
        else if (b < 0xC0)
            expect = {'\xEF', '\xA2', static_cast<char>(b)};
        else
            expect = {'\xEF', '\xA3', static_cast<char>((b & 0x3F) | 0x80)};
        ASSERT_EQ(std::string(out, len), expect) << b;
        char back[4];
        ASSERT_EQ(qj_mbts_to_mbs(back, out, sizeof back, &len), 0) << b;
        ASSERT_EQ(std::string(back, len), std::string(raw)) << b;
        all.push_back(static_cast<char>(b));
    }
    // All bytes together: 127 stay single and 128 become three, 511 in total. Converted back, they
    // must give the same string, so neighbouring escapes do not disturb one another.
    const std::string marked = to_mbts(all);
    EXPECT_TRUE(qj_ismbts(marked.c_str()));
    EXPECT_TRUE(is_utf8_mbs(marked.c_str()));
    std::vector<char> back(all.size() + 1);
    size_t len = 0;
    ASSERT_EQ(qj_mbts_to_mbs(back.data(), marked.c_str(), back.size(), &len), 0);
    EXPECT_EQ(std::string(back.data(), len), all);
}

TEST(QjEncodeMarked, SizeAndMalformedInput)
{
    char out[8];
    size_t len = 7;
    // An escape takes three bytes and a terminator. With room for three the call fails with length
    // 0 and leaves a terminated string shorter than the escape; with four it succeeds.
    EXPECT_EQ(qj_mbs_to_mbts(out, "\x80", 3, &len), 1);
    EXPECT_EQ(len, 0u);
    EXPECT_LT(strlen(out), 3u);
    EXPECT_EQ(qj_mbs_to_mbts(out, "\x80", 4, &len), 0);
    EXPECT_EQ(len, 3u);
    // No room for the terminator.
    EXPECT_EQ(qj_mbs_to_mbts(out, "abc", 3, &len), 1);
    EXPECT_EQ(strlen(out), 2u);

    // Not marked text: a raw high byte, a broken escape, a cut escape.
    for (const char *bad : {"a\xE9", "\xEF\xA2\x41", "\xEF\xA4\x80", "x\xEF\xA2"}) {
        EXPECT_EQ(qj_mbts_to_mbs(out, bad, sizeof out, &len), 1) << hex(bad);
        EXPECT_LT(strlen(out), sizeof out);
    }
    EXPECT_EQ(qj_mbts_to_mbs(out, "abc", 3, &len), 1);
    EXPECT_EQ(qj_mbts_to_mbs(out, "abc", 4, &len), 0);
    EXPECT_EQ(len, 3u);
}

TEST(QjEncodeMarked, Detection)
{
    struct Case {
        const char *text;
        bool ismbts, contains;
    } cases[] = {
        {"", true, false},
        {"plain", true, false},
        {"a\xEF\xA3\xA9z", true, true},
        {"\xEF\xA2", false, false},                 // escape cut by the end
        {"\xC3\xA9", false, false},                 // real UTF-8
        {"\xEF\xA2\x41\xEF\xA2\x80", true, false},  // first pair decides
        {"\xEF\xBB\xBF\xEF\xA2\x80", false, true},  // EF + other skips three
        {"\xEF", false, false},
    };
    // In EF BB BF EF A2 80 the first EF starts no escape, so qj_ismbts says no, while containsMBT
    // steps over three bytes and finds the escape behind them. In EF A2 41 EF A2 80 it is the
    // other way round: the pair EF A2 satisfies the first call, and its bad third byte ends the
    // search of the second.
    for (const Case &c : cases) {
        EXPECT_EQ(qj_ismbts(c.text), c.ismbts) << hex(c.text);
        EXPECT_EQ(containsMBT(c.text), c.contains) << hex(c.text);
    }
}

// --- UTF-8 sequences -------------------------------------------------------

TEST(QjEncodeUtf8, DecodeTable)
{
    // n limits how many bytes may be read. Failures give QJ_UTF8_NO_LENGTH as the length, except
    // the empty text, which gives 0. A valid row decodes as E6 97 A5 does: 6 << 12, 0x17 << 6 and
    // 0x25 add up to 0x65E5.
    struct Case {
        const char *text;
        size_t n;
        int result;
        uint32_t cp;
        size_t len;
    } cases[] = {
        {"A", 6, 0, 'A', 1},
        {"\xC3\xA9", 6, 0, 0xE9, 2},
        {"\xC3\xA9", 1, 1, 0, QJ_UTF8_NO_LENGTH},      // limit cuts it
        {"\xC0\x80", 6, 1, 0, QJ_UTF8_NO_LENGTH},      // overlong
        {"\xE0\x80\x80", 6, 1, 0, QJ_UTF8_NO_LENGTH},  // overlong
        {"\xED\xA0\x80", 6, 0, 0xD800, 3},             // surrogate accepted
        {"\xE6\x97\xA5", 6, 0, 0x65E5, 3},
        {"\xF0\x9F\x98\x80", 6, 0, 0x1F600, 4},
        {"\xF4\x90\x80\x80", 6, 0, 0x110000, 4},  // above 0x10FFFF accepted
        {"\xF8\x88\x80\x80\x80", 6, 0, 0x200000, 5},
        {"\xFC\x84\x80\x80\x80\x80", 6, 0, 0x4000000, 6},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0, 0x7FFFFFFF, 6},
        {"\x80", 6, 1, 0, QJ_UTF8_NO_LENGTH},
        {"\xFE", 6, 1, 0, QJ_UTF8_NO_LENGTH},
        {"\xFF", 6, 1, 0, QJ_UTF8_NO_LENGTH},
        {"\xC3(", 6, 1, 0, QJ_UTF8_NO_LENGTH},
        {"\xC3", 6, 1, 0, QJ_UTF8_NO_LENGTH},  // cut by the terminator
        {"A", 0, 31, 0, QJ_UTF8_NO_LENGTH},
        {"", 6, 31, 0, 0},
    };
    for (const Case &c : cases) {
        wchar_t wc = L'#';
        size_t len = 1234;
        EXPECT_EQ(qj_utf8_to_wc(&wc, c.text, c.n, &len), c.result) << hex(c.text);
        EXPECT_EQ(len, c.len) << hex(c.text);
        // After a failure the character is compared just for the empty text, where it must be 0;
        // for the others its value is left open.
        if (c.result == 0 || c.text[0] == 0) {
            EXPECT_EQ(static_cast<uint32_t>(wc), c.cp) << hex(c.text);
        }
        EXPECT_EQ(qj_utf8_len(c.text, c.n), c.result == 0 ? static_cast<int>(c.len) : -1)
            << hex(c.text);
        // Encoding the accepted value again must give the same bytes, including surrogates and the
        // six-byte form up to 0x7FFFFFFF, which modern UTF-8 excludes. The longest result is six
        // bytes, so eight are enough.
        if (c.result == 0) {
            char enc[8];
            size_t elen = 0;
            ASSERT_EQ(qj_wc_to_utf8(enc, static_cast<wchar_t>(c.cp), &elen), 0);
            EXPECT_EQ(std::string(enc, elen), std::string(c.text)) << hex(c.text);
        }
    }
    // An empty string is no character but is a valid text of length 0, so the calls for one
    // character refuse it and the calls for a whole string accept it.
    EXPECT_EQ(qj_utf8_len("", 6), -1);
    EXPECT_EQ(qj_utf8s_len(""), 0);
    EXPECT_EQ(qj_utf8s_len(nullptr), 0);
    EXPECT_TRUE(is_utf8_mbs(""));
    EXPECT_TRUE(is_utf8_mbs(nullptr));
    EXPECT_FALSE(is_utf8_mb("", 6));
    EXPECT_EQ(qj_utf8s_len("a\xC3\xA9\xE6\x97\xA5"), 3);
    EXPECT_EQ(qj_utf8s_len("a\xC3"), -1);
    size_t len = 5;
    EXPECT_EQ(qj_wc_to_utf8(nullptr, L'a', &len), 31);
    EXPECT_EQ(len, 0u);
}

TEST(QjEncodeUtf8, CountsByLeadBytes)
{
    EXPECT_EQ(num_chars_in_utf8_str(nullptr), 0);
    EXPECT_EQ(num_chars_in_utf8_str("a\xC3\xA9\xE6\x97\xA5"), 3);
    EXPECT_EQ(num_chars_in_utf8_str("\xE0\xA4\x85\xDF\xBF"),
              2);                                     // the first 3- and last 2-byte leads
    EXPECT_EQ(num_chars_in_utf8_str("\xC3\x41"), 1);  // continuation bytes are not read
    EXPECT_EQ(num_chars_in_utf8_str("a\x80"), -1);
    EXPECT_EQ(num_chars_in_utf8_str("\xFE"), -1);
    EXPECT_EQ(num_chars_in_utf8_str("\xE6\x97"), -1);  // cut by the end

    EXPECT_EQ(utf8_num_bytes_in_next_utf8_char(nullptr), 0);
    EXPECT_EQ(utf8_num_bytes_in_next_utf8_char(""), 0);
    EXPECT_EQ(utf8_num_bytes_in_next_utf8_char("\xC3"), 1);
    EXPECT_EQ(utf8_num_bytes_in_next_utf8_char("ab"), 1);
    EXPECT_EQ(utf8_num_bytes_in_next_utf8_char("\xE6\x97\xA5x"), 3);
    EXPECT_EQ(utf8_num_bytes_in_next_utf8_char("\xC3\xA9\xC3\xA9"), 2);
    // Here the length comes from counting the continuation bytes that follow, not from what the
    // lead byte announces: C3 announces two, but the count runs on to its limit of 6.
    EXPECT_EQ(utf8_num_bytes_in_next_utf8_char("\xC3\x80\x80\x80\x80\x80\x80\x80"), 6);

    EXPECT_FALSE(is_ascii_string(""));
    EXPECT_FALSE(is_ascii_string(nullptr));
    EXPECT_TRUE(is_ascii_string("abc"));
    EXPECT_FALSE(is_ascii_string("ab\xC3\xA9"));
    EXPECT_TRUE(qj_isspace(' '));
    EXPECT_FALSE(qj_isspace(0xA0));
    EXPECT_FALSE(qj_isprint(0xE9));
    EXPECT_TRUE(qj_isprint('x'));
}

// --- Wide strings ----------------------------------------------------------

TEST(QjEncodeWide, ConversionsAndLimits)
{
    char out[16];
    size_t len = 9;
    // "a" takes one byte, U+00E9 two and the terminator one, so three are too few. The character
    // that does not fit is left out whole.
    EXPECT_EQ(qj_wcs_to_utf8s(out, L"a\u00e9", 3, &len), 46);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(qj_wcs_to_utf8s(nullptr, L"a\u00e9\u65e5", 100, &len), 0);  // measuring
    EXPECT_EQ(len, 6u);
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(-5), 0};
    EXPECT_EQ(qj_wcs_to_utf8s(out, bad, sizeof out, &len), 1);
    EXPECT_STREQ(out, "a?");
    EXPECT_EQ(qj_wcs_to_utf8s(out, nullptr, sizeof out, &len), 31);
    EXPECT_EQ(len, 0u);

    wchar_t w[8];
    EXPECT_EQ(qj_utf8s_to_wcs(w, "a\xC3\xA9\xFFz", 8, &len), 1);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::wstring(w), std::wstring(L"a\u00e9?z"));
    // A short wide buffer cuts the text and still returns 0, unlike the way to UTF-8, where a
    // short buffer is an error. A caller has to compare lengths to notice the cut.
    EXPECT_EQ(qj_utf8s_to_wcs(w, "abcdef", 4, &len), 0);  // three and the terminator
    EXPECT_EQ(std::wstring(w), L"abc");
    EXPECT_EQ(qj_utf8s_to_wcs(nullptr, "a", 4, &len), 31);

    char *u = qj_alloc_wcs_to_utf8s(L"\u65e5\u672c");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "\xE6\x97\xA5\xE6\x9C\xAC");
    wchar_t *ww = qj_alloc_utf8s_to_wcs(u);
    ASSERT_NE(ww, nullptr);
    EXPECT_EQ(std::wstring(ww), L"\u65e5\u672c");
    free(u);
    free(ww);
    EXPECT_EQ(qj_alloc_wcs_to_utf8s(nullptr), nullptr);
}

// --- ISO-8859-1 locale -----------------------------------------------------

class QjEncodeLatin1 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The condition assigns fresh and tests it. Where in_fresh_process returns false, no
        // locale is set and the tests of this fixture return at once; the case runs in the new
        // process. A handle opened earlier under another locale would keep that locale's encoding.
        if ((fresh = testutil::in_fresh_process()))  // the converters are opened once per process
            use_locale("en_US.ISO-8859-1");
    }
    bool fresh = false;  // in the new copy of the program, where the case runs
    TempDir dir;
};

TEST_F(QjEncodeLatin1, MatchesIconvBothWays)
{
    if (!fresh)
        return;
    ASSERT_FALSE(dir.path.empty());
    // Control codes are left out: 95 bytes from 0x20 to 0x7E and 96 from 0xA0 up remain. In UTF-8
    // the upper ones take two bytes, which makes 287 in all.
    std::string latin;
    for (int b = 0x20; b < 0x100; ++b)
        if (b < 0x7F || b >= 0xA0)
            latin.push_back(static_cast<char>(b));
    // iconv(1) serves as an independent judge in both directions, so a mistake shared by the two
    // conversion calls cannot cancel out in a round trip.
    const std::string utf8 = iconv_tool("ISO-8859-1", "UTF-8", latin, dir);
    ASSERT_FALSE(utf8.empty());

    std::vector<char> out(utf8.size() + 1);
    size_t len = 0;
    ASSERT_EQ(qj_mbs_to_utf8s(out.data(), latin.c_str(), out.size(), &len), 0);
    EXPECT_EQ(std::string(out.data(), len), utf8);
    EXPECT_EQ(iconv_tool("UTF-8", "ISO-8859-1", utf8, dir), latin);
    ASSERT_EQ(qj_utf8s_to_mbs(out.data(), utf8.c_str(), out.size(), &len), 0);
    EXPECT_EQ(std::string(out.data(), len), latin);

    char *a = qj_alloc_utf8s_to_mbs(utf8.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a), latin);
    char *b = qj_alloc_mbs_to_utf8s(a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b), utf8);
    free(a);
    free(b);
    EXPECT_EQ(qj_alloc_utf8s_to_mbs("\xFF"), nullptr);  // not UTF-8
}

TEST_F(QjEncodeLatin1, MixedEscapesAndCharacters)
{
    if (!fresh)
        return;
    char out[64];
    size_t len = 0;
    // A marked raw byte, a real character and a stray byte side by side.
    ASSERT_EQ(qj_utf8s_to_mbs(out,
                              "a\xEF\xA2\x80"
                              "b\xC3\xA9"
                              "c\xFF",
                              sizeof out, &len),
              0);
    // The literals are split because b and c are hex digits and would otherwise be read as part of
    // the escape before them. The stray FF passes through as it is.
    EXPECT_EQ(std::string(out, len), "a\x80"
                                     "b\xE9"
                                     "c\xFF");

    // A character the locale cannot hold becomes "?" and is reported.
    EXPECT_EQ(qj_utf8s_to_mbs(out, "x\xE6\x97\xA5y", sizeof out, &len), QJERR_EILSEQ);
    EXPECT_STREQ(out, "x?y");

    // A broken escape stops the conversion with a terminated prefix.
    EXPECT_EQ(qj_utf8s_to_mbs(out, "ab\xEF\xA2\x41z", sizeof out, &len), 31);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(len, 0u);

    EXPECT_EQ(qj_utf8s_to_mbs(out, "", sizeof out, &len), 31);
    EXPECT_STREQ(out, "");
}

TEST_F(QjEncodeLatin1, ConcurrentConversionsShareTheConverters)
{
    if (!fresh)
        return;
    // The text mixes real characters, an escaped raw byte and a character that ISO-8859-1 lacks,
    // so each pass goes through the replacement path as well.
    const std::string utf8 = "gr\xC3\xBC\xC3\x9F \xEF\xA2\x80 \xC3\xA9t\xC3\xA9 x\xE6\x97\xA5";
    const std::string latin = "gr\xFC\xDF \x80 \xE9t\xE9 x?";
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            char out[64], back[64];
            for (int i = 0; i < 2000; ++i) {
                size_t len = 0;
                // The return value is ignored because the last character makes it an error in each
                // pass; the text is what must match. Half-converted state from another thread
                // would show as a wrong byte.
                qj_utf8s_to_mbs(out, utf8.c_str(), sizeof out, &len);
                if (latin != out)
                    ++wrong;
                qj_mbs_to_utf8s(back, "gr\xFC\xDF", sizeof back, &len);
                if (strcmp(back, "gr\xC3\xBC\xC3\x9F") != 0)
                    ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(QjEncodeLatin1, TooSmallOutputIsReportedAndNeverSplitsCharacters)
{
    if (!fresh)
        return;
    char out[4];
    size_t len = 0;
    // E9 E9 becomes C3 A9 C3 A9: only one character fits with its terminator.
    EXPECT_EQ(qj_mbs_to_utf8s(out, "\xE9\xE9", sizeof out, &len), QJERR_E2BIG);
    EXPECT_STREQ(out, "\xC3\xA9");
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(qj_utf8s_to_mbs(out, "abcdef", sizeof out, &len), QJERR_E2BIG);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(qj_utf8s_to_mbs(out, "abc", sizeof out, &len), 0);
    EXPECT_EQ(len, 3u);
    // Invalid locale bytes would be "?" — there are none in ISO-8859-1.
    EXPECT_EQ(qj_mbs_to_utf8s(out, "", sizeof out, &len), 31);
}

TEST_F(QjEncodeLatin1, PathEncodingAndBack)
{
    if (!fresh)
        return;
    char out[64];
    size_t len = 0;
    // The UTF-8 character first becomes the locale byte E9, and that byte is then marked as EF A3
    // A9. The call below undoes both steps.
    ASSERT_EQ(qj_ensure_path_encoding(out, "caf\xC3\xA9", sizeof out, &len), 0);
    EXPECT_EQ(std::string(out, len), "caf\xEF\xA3\xA9");
    char back[64];
    ASSERT_EQ(qj_convert_to_utf8s(back, out, sizeof back, &len), 0);
    EXPECT_STREQ(back, "caf\xC3\xA9");
    // Locale text (not UTF-8) is converted as such.
    ASSERT_EQ(qj_convert_to_utf8s(back, "caf\xE9", sizeof back, &len), 0);
    EXPECT_STREQ(back, "caf\xC3\xA9");
    // Plain UTF-8 is copied, at most size - 2 bytes, never a split character.
    ASSERT_EQ(qj_convert_to_utf8s(back, "\xC3\xA9", sizeof back, &len), 0);
    EXPECT_STREQ(back, "\xC3\xA9");
    // Size 4 allows two bytes of text. "a" and the character need three, so the character is
    // dropped whole although three bytes and a terminator would fit in the buffer.
    EXPECT_EQ(qj_convert_to_utf8s(back, "a\xC3\xA9", 4, &len), QJERR_E2BIG);
    EXPECT_STREQ(back, "a");
    EXPECT_STREQ(qj_syscalls_mbs_to_utf8s("caf\xE9", 0), "caf\xC3\xA9");
    EXPECT_STREQ(qj_syscalls_mbs_to_utf8s("", 0), "?");
}

TEST_F(QjEncodeLatin1, RawNameIsListedAsMarkedTextAndReopens)
{
    if (!fresh)
        return;
    ASSERT_FALSE(dir.path.empty());
    write_file(dir / "caf\xE9", "latin");
    DIR *d = qj_opendir(dir.path.c_str());
    ASSERT_NE(d, nullptr);
    qj_dirent *entry = new qj_dirent;
    std::vector<std::string> names;
    // The entry is filled again by each call, so the name is copied out. Names that start with a
    // dot are skipped, which removes "." and "..".
    while (qj_readdir(d, entry) != nullptr)
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    closedir(d);
    delete entry;
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "caf\xEF\xA3\xA9") << hex(names[0]);

    const std::string marked = dir.path + "/" + names[0];
    EXPECT_EQ(qj_access(marked.c_str(), R_OK), 0);
    FILE *fp = qj_fopen(marked.c_str(), "r", 0);
    ASSERT_NE(fp, nullptr);
    char buf[16] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, fp), 5u);
    fclose(fp);
    EXPECT_STREQ(buf, "latin");
    // The UTF-8 spelling of the same name reaches the same file.
    EXPECT_EQ(qj_access((dir / "caf\xC3\xA9").c_str(), R_OK), 0);

    // The old name is marked and the new one is UTF-8; both reach the disk as locale bytes, so the
    // file is found there under E9 t E9.
    ASSERT_EQ(qj_rename(marked.c_str(), (dir / "\xC3\xA9t\xC3\xA9").c_str()), 0);
    EXPECT_EQ(read_file(dir / "\xE9t\xE9"), "latin");
}

TEST_F(QjEncodeLatin1, UnrepresentableOrBrokenNamesFailWithoutSystemCall)
{
    if (!fresh)
        return;
    ASSERT_FALSE(dir.path.empty());
    struct Case {
        std::string name;
        int err;
    } cases[] = {
        {"bad\xEF\xA2\x41", EILSEQ},  // broken escape: "bad" must not appear
        {"\xE6\x97\xA5", EILSEQ},     // not in ISO-8859-1: "?" must not appear
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(qj_mkdir((dir / c.name).c_str(), 0700), -1) << hex(c.name);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(qj_error_get_last(), QJERR_EILSEQ);
    }
    EXPECT_NE(access((dir / "bad").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "?").c_str(), F_OK), 0);
    EXPECT_EQ(qj_opendir((dir / "bad\xEF\xA2\x41").c_str()), nullptr);
    EXPECT_EQ(errno, EILSEQ);
}

// --- UTF-8 locale ----------------------------------------------------------

class QjEncodeUtf8Locale : public ::testing::Test {
protected:
    void SetUp() override
    {
        if ((fresh = testutil::in_fresh_process()))  // the converters are opened once per process
            use_locale("C.UTF-8");
    }
    bool fresh = false;  // in the new copy of the program, where the case runs
    TempDir dir;
};

TEST_F(QjEncodeUtf8Locale, EscapesEveryHighByteAndPassesThrough)
{
    if (!fresh)
        return;
    char out[64];
    size_t len = 0;
    // In this locale the character is two bytes, and each is marked by itself: C3 gives EF A3 83
    // and A9 gives EF A2 A9. In ISO-8859-1 the same character made one escape.
    ASSERT_EQ(qj_ensure_path_encoding(out, "\xC3\xA9", sizeof out, &len), 0);
    EXPECT_EQ(std::string(out, len), "\xEF\xA3\x83\xEF\xA2\xA9");
    EXPECT_EQ(get_ansi_codeset(), nullptr);
    EXPECT_EQ(Needs_conversion, 0);
    EXPECT_STREQ(qj_syscalls_utf8s_to_mbs(out), "\xC3\xA9");
    // Marked escapes and real characters in one text.
    EXPECT_STREQ(qj_syscalls_utf8s_to_mbs("\xEF\xA3\xBF-\xE6\x97\xA5"), "\xFF-\xE6\x97\xA5");
    ASSERT_EQ(qj_convert_to_utf8s(out, "\xEF\xA3\x83\xEF\xA2\xA9", sizeof out, &len), 0);
    EXPECT_STREQ(out, "\xC3\xA9");
}

TEST_F(QjEncodeUtf8Locale, SyscallConversionKeepsErrnoAndRefusesCutNames)
{
    if (!fresh)
        return;
    errno = 1234;
    EXPECT_STREQ(qj_syscalls_utf8s_to_mbs("plain"), "plain");
    EXPECT_EQ(errno, 1234);

    // Longer than the per-thread buffer: no prefix reaches the system.
    ASSERT_FALSE(dir.path.empty());
    std::string longpath = dir.path + "/";
    // The "./" steps make the path long without changing what it names, and a prefix of it would
    // still name the existing directory. Passing on a cut path could thus act on the wrong file.
    while (longpath.size() < QJ_SYSCALL_ARG_SIZE + 100)
        longpath += "./";
    longpath += "victim";
    errno = 1234;
    // The text form returns an empty string and leaves errno alone; the path form returns null and
    // sets the error, which lets the wrappers below fail instead of using a cut path.
    EXPECT_STREQ(qj_syscalls_utf8s_to_mbs(longpath.c_str()), "");
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(qj_syscalls_path_to_mbs(longpath.c_str()), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(qj_error_get_last(), QJERR_ENAMETOOLONG);
    EXPECT_EQ(qj_mkdir(longpath.c_str(), 0700), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The source does not exist either. The error is ENAMETOOLONG and not ENOENT, because both
    // names are converted before rename is called.
    EXPECT_EQ(qj_rename((dir / "x").c_str(), longpath.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(qj_copyfile(longpath.c_str(), (dir / "y").c_str(), 0), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_ENAMETOOLONG);

    // Exactly what fits still passes.
    std::string fits(QJ_SYSCALL_ARG_SIZE - 1, 'a');
    EXPECT_EQ(strlen(qj_syscalls_utf8s_to_mbs(fits.c_str())), fits.size());
    EXPECT_EQ(qj_syscalls_path_to_mbs(nullptr), nullptr);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_STREQ(qj_syscalls_path_to_mbs(""), "");
}

TEST_F(QjEncodeUtf8Locale, LinksDirectoriesAndWorkingDirectory)
{
    if (!fresh)
        return;
    ASSERT_FALSE(dir.path.empty());
    const std::string raw = dir / "d\xFF";  // not valid UTF-8 on disk
    ASSERT_EQ(mkdir(raw.c_str(), 0700), 0);
    const std::string marked = dir.path + "/d" + to_mbts("\xFF");
    ASSERT_EQ(qj_chdir(marked.c_str()), 0);
    char *cwd = qj_getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(std::string(cwd), to_mbts(raw));
    char small[4];
    EXPECT_EQ(qj_getcwd(small, sizeof small), nullptr);
    EXPECT_EQ(errno, ERANGE);
    free(cwd);

    ASSERT_EQ(qj_symlink("t\xEF\xA3\xBF", "ln"), 0);  // target has raw byte FF
    char target[64];
    // The link holds two bytes, as readlink shows below, but the marked form has 1 + 3 = 4, and
    // that is what is returned. The result is also terminated, which readlink(2) does not do.
    EXPECT_EQ(qj_readlink("ln", target, sizeof target), 4);
    EXPECT_STREQ(target, "t\xEF\xA3\xBF");
    char buf[4];
    // Four bytes of text need five with the terminator. The call fails with an empty buffer
    // instead of returning a cut target.
    EXPECT_EQ(qj_readlink("ln", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    char real[16];
    EXPECT_EQ(readlink((raw + "/ln").c_str(), real, sizeof real), 2);
    // A new name that cannot be converted makes no link.
    EXPECT_EQ(qj_link("ln", nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(qj_link("ln", std::string(QJ_SYSCALL_ARG_SIZE, 'n').c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    ASSERT_EQ(qj_mkdir("sub\xC3\xA9", 0700), 0);
    EXPECT_EQ(qj_access("sub\xC3\xA9", F_OK), 0);
    EXPECT_EQ(qj_rmdir("sub\xC3\xA9"), 0);
    EXPECT_EQ(qj_access("sub\xC3\xA9", F_OK), -1);
    EXPECT_EQ(errno, ENOENT);
}

// --- Copies ------------------------------------------------------------------

class QjEncodeCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!(fresh = testutil::in_fresh_process()))  // the converters are opened once per process
            return;
        use_locale("C.UTF-8");
        ASSERT_FALSE(dir.path.empty());
    }
    bool fresh = false;  // in the new copy of the program, where the case runs
    TempDir dir;
};

TEST_F(QjEncodeCopy, FileContentModeAndRefusals)
{
    if (!fresh)
        return;
    std::string data;
    // 30000 bytes with zeros among them, so a copy that stops at a zero byte fails the comparison.
    // The product stays below 238 million and does not overflow.
    for (int i = 0; i < 30000; ++i)
        data.push_back(static_cast<char>((i * 7919) >> 3));
    const std::string src = dir / "src\xC3\xA9", dst = dir / "dst";
    write_file(src, data);
    ASSERT_EQ(chmod(src.c_str(), 0600), 0);
    // With this mask a new file would usually get 0644, so the 0600 found below must come from the
    // source.
    umask(022);
    ASSERT_EQ(qj_copyfile(src.c_str(), dst.c_str(), 0), 0);
    EXPECT_EQ(read_file(dst), data);
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // never readable by others

    // Overwriting a longer file leaves no tail.
    write_file(dst, data + data);
    ASSERT_EQ(qj_copyfile(src.c_str(), dst.c_str(), 0), 0);
    EXPECT_EQ(read_file(dst), data);

    EXPECT_EQ(qj_copyfile(src.c_str(), dst.c_str(), 1), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(qj_error_get_last(), QJERR_EEXIST);
    // Opening the destination with truncation would empty the source here. The call has to notice
    // that both are one file, and it still reports success.
    EXPECT_EQ(qj_copyfile(src.c_str(), src.c_str(), 0), 0);
    EXPECT_EQ(read_file(src), data);
    EXPECT_EQ(qj_copyfile(nullptr, dst.c_str(), 0), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_copyfile((dir / "missing").c_str(), dst.c_str(), 0), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_ENOENT);
}

TEST_F(QjEncodeCopy, SecondNameOfTheSourceKeepsItsData)
{
    if (!fresh)
        return;
    const std::string src = dir / "a", alias = dir / "b";
    write_file(src, "precious");
    ASSERT_EQ(link(src.c_str(), alias.c_str()), 0);
    // The hard link gives the file a second name, and "/./" changes the spelling too, so comparing
    // paths would not reveal that both are the same file.
    EXPECT_EQ(qj_copyfile(src.c_str(), (dir.path + "/./b").c_str(), 0), 0);
    EXPECT_EQ(read_file(src), "precious");
}

TEST_F(QjEncodeCopy, DirectoryTreeMatchesDiff)
{
    if (!fresh)
        return;
    const std::string src = dir / "tree", dst = dir / "copy";
    ASSERT_EQ(mkdir(src.c_str(), 0750), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0700), 0);
    // This name is not valid UTF-8, so the copy has to carry raw bytes through the listing and
    // back to the disk.
    ASSERT_EQ(mkdir((src + "/sub/deeper\xFF").c_str(), 0700), 0);
    write_file(src + "/one", "1");
    write_file(src + "/sub/two", std::string(20000, 'x'));
    write_file(src + "/sub/deeper\xFF/three\xE9", "3");
    ASSERT_EQ(symlink("one", (src + "/link").c_str()), 0);
    ASSERT_EQ(qj_copydir(src.c_str(), dst.c_str()), 0);
    // diff follows links by default, so the copied regular file matches the link it came from.
    const std::string cmd = "diff -r '" + src + "' '" + dst + "' >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(lstat((dst + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // links are followed
    // The destination exists now; both failures are traced at level 1.
    const std::string log = dir / "debug.log";
    dfopen(log.c_str());
    Debug = 1;
    EXPECT_EQ(qj_copydir(src.c_str(), dst.c_str()), -1);
    EXPECT_EQ(qj_copydir((dir / "missing").c_str(), (dir / "other").c_str()), -1);
    dfclose();
    const std::string text = read_file(log);
    EXPECT_NE(text.find("Unable to create destination directory '" + dst + "': File exists\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Unable to obtain source directory '" + (dir / "missing") +
                        "' properties: No such file or directory\n"),
              std::string::npos)
        << text;
}

TEST_F(QjEncodeCopy, LoopsAndCopiesIntoThemselvesEnd)
{
    if (!fresh)
        return;
    const std::string src = dir / "tree";
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    write_file(src + "/file", "f");
    // The link leads to the parent, which holds tree itself and the growing copy. Following links
    // would go round without end, so the copy must stop with -1, while the file copied by then
    // stays.
    ASSERT_EQ(symlink("..", (src + "/up").c_str()), 0);
    ASSERT_EQ(qj_copydir(src.c_str(), (dir / "copy").c_str()), -1);
    EXPECT_EQ(read_file(dir / "copy/file"), "f");

    const std::string self = dir / "self";
    ASSERT_EQ(mkdir(self.c_str(), 0700), 0);
    write_file(self + "/file", "g");
    // The destination appears inside the source while the source is being read. The file is
    // copied, but inner must not be copied into itself.
    EXPECT_EQ(qj_copydir(self.c_str(), (self + "/inner").c_str()), -1);
    EXPECT_EQ(read_file(self + "/inner/file"), "g");
    struct stat st;
    EXPECT_NE(stat((self + "/inner/inner").c_str(), &st), 0);
}

// --- Time texts and truncation ---------------------------------------------------

TEST(QjEncodeTime, MonthNamesThroughTheLocale)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    use_locale("de_DE.ISO-8859-1");
    struct tm tm = {};
    tm.tm_year = 120;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    char out[64];
    // 8 counts UTF-8 bytes: two for the umlaut and six for the rest. In the locale's own encoding
    // the text has 7.
    ASSERT_EQ(qj_strftime(out, sizeof out, "%B %d", &tm), 8u);
    EXPECT_STREQ(out, "M\xC3\xA4rz 01");
    // date(1) agrees in the UTF-8 spelling of the same locale.
    FILE *p = popen("LC_ALL=de_DE.UTF-8 date -d 2020-03-01 '+%B %d'", "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(out) + "\n", line);

    struct tm parsed = {};
    const char *rest = qj_strptime("M\xC3\xA4rz 7", "%B %d", &parsed);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(*rest, 0);
    EXPECT_EQ(parsed.tm_mon, 2);
    EXPECT_EQ(parsed.tm_mday, 7);

    // A result longer than 599 locale bytes gives 0 and leaves the output.
    std::string big(700, 'x');
    strcpy(out, "kept");
    EXPECT_EQ(qj_strftime(out, sizeof out, big.c_str(), &tm), 0u);
    EXPECT_STREQ(out, "kept");
    EXPECT_EQ(qj_strftime(nullptr, 10, "%d", &tm), 0u);
}

TEST(QjEncodeTruncate, CutsAtCharacterBoundaries)
{
    char out[16];
    EXPECT_EQ(utf8_truncate_to_char_boundary("abcdefgh", out, 6), nullptr);
    EXPECT_EQ(utf8_truncate_to_char_boundary("", out, 10), nullptr);
    EXPECT_EQ(utf8_truncate_to_char_boundary("abc", nullptr, 10), nullptr);
    // Six characters and the terminator fill the limit of 7. One more character is cut off, so the
    // next call gives the same result.
    EXPECT_STREQ(utf8_truncate_to_char_boundary("abcdef", out, 7), "abcdef");
    EXPECT_STREQ(utf8_truncate_to_char_boundary("abcdefg", out, 7), "abcdef");
    // é at bytes 5-6: position 6 is its continuation byte.
    EXPECT_STREQ(utf8_truncate_to_char_boundary("abcde\xC3\xA9z", out, 7), "abcde");
    EXPECT_STREQ(utf8_truncate_to_char_boundary("abcd\xE6\x97\xA5z", out, 7), "abcd");
    // Seven continuation bytes in a row offer no place to cut, and the result is null instead of
    // "a".
    EXPECT_EQ(utf8_truncate_to_char_boundary("a\x80\x80\x80\x80\x80\x80\x80", out, 8), nullptr);
}

TEST(QjEncodeTruncate, WritesItsDebugLines)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log = dir / "debug.log";
    dfopen(log.c_str());
    Debug = 7;
    char out[16];
    ASSERT_NE(utf8_truncate_to_char_boundary("abcde\xC3\xA9z", out, 7), nullptr);
    EXPECT_EQ(utf8_truncate_to_char_boundary("a\x80\x80\x80\x80\x80\x80\x80", out, 8), nullptr);
    dfclose();
    const std::string text = read_file(log);
    // The lines retrace the search for the first text: byte 6 is a continuation byte, byte 5 is
    // the lead, and the text ends before it with length 5.
    EXPECT_NE(text.find("byte #6 = a9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("byte #5 = c3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("input truncated to strlen(abcde)=5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("No lead UTF-8 byte found for truncation\n"), std::string::npos) << text;
}
