// The converters between UTF-8 and the locale's code set.
#include "messages/codeset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <langinfo.h>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testutil/fresh_process.h"

namespace {

std::string convert(iconv_t cd, const std::string &in)
{
    char out[64];
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out;
    size_t ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
        return "<failed>";
    return std::string(out, static_cast<size_t>(op - out));
}

}  // namespace

TEST(CodesetUtf8, NoConverterIsNeeded)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    EXPECT_EQ(Needs_conversion, 1);
    EXPECT_EQ(get_utf8_codeset(), nullptr);
    EXPECT_EQ(Needs_conversion, 0);
    EXPECT_EQ(get_ansi_codeset(), nullptr);
}

TEST(CodesetLatin1, ConvertersWorkBothWaysAndAreOpenedOnce)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    std::vector<iconv_t> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = get_ansi_codeset(); });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(std::set<iconv_t>(seen.begin(), seen.end()).size(), 1u);
    iconv_t ansi = get_ansi_codeset();
    ASSERT_NE(ansi, nullptr);
    ASSERT_NE(ansi, reinterpret_cast<iconv_t>(-1));
    EXPECT_EQ(convert(ansi, "gr\xC3\xBC\xC3\x9F"), "gr\xFC\xDF");
    iconv_t utf8 = get_utf8_codeset();
    ASSERT_NE(utf8, nullptr);
    ASSERT_NE(utf8, reinterpret_cast<iconv_t>(-1));
    EXPECT_EQ(convert(utf8, "gr\xFC\xDF"), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(Needs_conversion, 1);
}

TEST(CodesetAscii, SevenBitLocaleIsTakenAsLatin1)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    setenv("LC_ALL", "C", 1);
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    ASSERT_STREQ(nl_langinfo(CODESET), "ANSI_X3.4-1968");
    iconv_t ansi = get_ansi_codeset();
    ASSERT_NE(ansi, nullptr);
    // Plain ASCII would refuse this character.
    EXPECT_EQ(convert(ansi, "\xC3\xA9"), "\xE9");
}

TEST(CodesetUtf8, LocaleComesFromTheEnvironmentBeforeStartUp)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    // No setlocale here: the program has not initialised its locales.
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(get_ansi_codeset(), nullptr);
    EXPECT_EQ(Needs_conversion, 0);
}
