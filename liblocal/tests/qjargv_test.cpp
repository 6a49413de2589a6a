// Command lines and argument vectors: quoting checked through /bin/sh, tokenizing, growth.
#include "liblocal/text/qjargv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <malloc.h>
#include <string>
#include <vector>

#include "liblocal/text/qjstring.h"
#include "messages/msgrec.h"
#include "testutil/testfiles.h"

namespace {

// A NULL-terminated vector over owned strings.
struct Argv {
    std::vector<std::string> texts;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> t) : texts(std::move(t))
    {
        for (auto &s : texts)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    char *const *get() { return ptrs.data(); }
};

std::vector<std::string> to_vector(int32_t n, char **v)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i)
        out.emplace_back(v[i]);
    return out;
}

std::vector<std::string> split(const std::string &text, const char *seps, int backslash)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    int32_t n = -1;
    char **tokens = nullptr;
    errinfo *err = tokenize(buf.data(), &n, &tokens, seps, backslash);
    EXPECT_EQ(err, nullptr);
    std::vector<std::string> out = to_vector(n, tokens);
    if (tokens) {
        EXPECT_EQ(tokens[n], nullptr);
    }
    free(tokens);
    return out;
}

// What /bin/sh makes of a command line: each argument after the command,
// written by printf with a NUL behind it.
std::vector<std::string> shell_words(const char *line)
{
    std::vector<std::string> out;
    const std::string all = testutil::run_output(line);
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            out.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

const std::vector<std::string> kHardArgs = {
    "plain-safe_./:=+,@%09AZaz",
    "two words",
    "",
    "say \"hi\"",
    "back\\slash",
    "trailing\\",
    "$HOME and ${PATH}",
    "`id` and $(id)",
    "semi;colon|bar&amp<in>out",
    "*?[a-z]",
    "it's",
    "(paren) {brace} ~tilde #hash !bang",
    "\\\"\\$\\`",
    "tab\there",
};

TEST(QjArgvCommandString, ShellStyleQuoting)
{
    struct {
        const char *arg, *quoted;
    } cases[] = {
        {"abc-_./:=+,@%", "abc-_./:=+,@%"},
        {"a b", "\"a b\""},
        {"a;b", "\"a;b\""},
        {"a|b", "\"a|b\""},
        {"a&b", "\"a&b\""},
        {"a<b>", "\"a<b>\""},
        {"*?", "\"*?\""},
        {"say \"x\"", "\"say \\\"x\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"$x`y`", "\"\\$x\\`y\\`\""},
        {"", "\"\""},
    };
    for (const auto &c : cases) {
        Argv v({c.arg});
        char *line = command_string(v.get(), 1, nullptr, 0);
        ASSERT_NE(line, nullptr) << c.arg;
        EXPECT_STREQ(line, c.quoted) << c.arg;
        free(line);
    }
    Argv two({"ls", "-l", "my file"});
    char *line = command_string(two.get(), 1, nullptr, 0);
    EXPECT_STREQ(line, "ls -l \"my file\"");
    free(line);
    EXPECT_EQ(command_string(nullptr, 1, nullptr, 0), nullptr);
    char *empty[] = {nullptr};
    EXPECT_EQ(command_string(empty, 1, nullptr, 0), nullptr);
}

TEST(QjArgvCommandString, PlainStyleQuoting)
{
    struct {
        const char *arg, *quoted;
    } cases[] = {
        {"abc$`*", "abc$`*"},
        {"a b\\", "\"a b\\\\\""},
        {"\"already quoted\" x", "\"already quoted\" x"},
        {"a=b", "\"a=b\""},
        {"x,y", "\"x,y\""},
        {"it's", "\"it's\""},
        {"in\"side", "\"in\\\"side\""},
        {"c:\\dir\\", "\"c:\\dir\\\\\""},
        {"\xFF", "\"\xFF\""},
    };
    for (const auto &c : cases) {
        Argv v({c.arg});
        char *line = command_string(v.get(), 0, nullptr, 0);
        ASSERT_NE(line, nullptr) << c.arg;
        EXPECT_STREQ(line, c.quoted) << c.arg;
        free(line);
    }
}

TEST(QjArgvCommandString, CallerBufferBounds)
{
    Argv v({"echo", "a b", "c\"d"});
    char *line = command_string(v.get(), 1, nullptr, 0);
    ASSERT_NE(line, nullptr);
    const std::string want = line;
    free(line);
    std::vector<char> exact(want.size() + 1, 'x');
    EXPECT_EQ(command_string(v.get(), 1, exact.data(), exact.size()), exact.data());
    EXPECT_EQ(std::string(exact.data()), want);
    for (size_t size = 0; size <= want.size(); ++size) {
        std::vector<char> small(size + 1, 'x');  // one guard byte past the given size
        EXPECT_EQ(command_string(v.get(), 1, small.data(), size), nullptr) << size;
        EXPECT_EQ(small[size], 'x') << size;
    }
}

TEST(QjArgvCommandString, ShellReceivesEveryArgumentUnchanged)
{
    std::vector<std::string> args = {"printf", "%s\\000"};
    args.insert(args.end(), kHardArgs.begin(), kHardArgs.end());
    args.push_back("new\nline");
    Argv v(args);
    char *line = command_string(v.get(), 1, nullptr, 0);
    ASSERT_NE(line, nullptr);
    std::vector<std::string> want(args.begin() + 2, args.end());
    EXPECT_EQ(shell_words(line), want) << line;
    free(line);
}

TEST(QjArgvTokenize, JoinSplitRoundTrip)
{
    Argv v(kHardArgs);
    char *line = command_string(v.get(), 1, nullptr, 0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(split(line, nullptr, 1), kHardArgs) << line;
    free(line);
}

TEST(QjArgvTokenize, Cases)
{
    using V = std::vector<std::string>;
    struct {
        const char *text;
        const char *seps;
        int backslash;
        V tokens;
    } cases[] = {
        {"one \"two three\" four", nullptr, 0, {"one", "two three", "four"}},
        {"  lead\t\ttabs\n", nullptr, 0, {"lead", "tabs"}},
        {"\"a\\\"b\" c", nullptr, 1, {"a\"b", "c"}},
        {"\"ab\\\\\" c", nullptr, 0, {"ab\\", "c"}},
        {"\"ab\\\" c", nullptr, 0, {"ab", "c"}},
        {"\"ab\\\n c", nullptr, 0, {"ab\\", "c"}},  // ended by a line feed: kept
        {"a,b,,c", ",", 0, {"a", "b", "c"}},
        {"a b,c", ",", 0, {"a b", "c"}},
        {"'a b' c", nullptr, 1, {"a b", "c"}},
        {"'a b'", nullptr, 0, {"'a", "b'"}},
        {"(abc) d", nullptr, 0, {"abc", "d"}},
        {"x\\ y z", nullptr, 1, {"x y", "z"}},
        {"\"open ended", nullptr, 0, {"open ended"}},
        {"end\\", nullptr, 1, {"end"}},
        {"", nullptr, 0, {}},
        {"\"\"", nullptr, 0, {""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.text, c.seps, c.backslash), c.tokens) << c.text;
}

TEST(QjArgvTokenize, GrowsPastHundredTokens)
{
    std::string text;
    std::vector<std::string> want;
    for (int i = 0; i < 450; ++i) {
        want.push_back("t" + std::to_string(i));
        text += want.back() + " ";
    }
    EXPECT_EQ(split(text, nullptr, 0), want);
}

TEST(QjArgvWin32, ArgQuote)
{
    struct {
        const char *arg;
        int force;
        const char *quoted;
    } cases[] = {
        {"", 0, "\"\""},
        {"a\"b", 0, "\"a\\\"b\""},
        {"plain", 0, "plain"},
        {"plain", 1, "\"plain\""},
        {"a b\\", 0, "\"a b\\\\\""},
        {"a\\\\\"b", 0, "\"a\\\\\\\\\\\"b\""},
        {"a\\b c", 0, "\"a\\b c\""},
        {"v\vt", 0, "\"v\vt\""},
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_EQ(win32_arg_quote(c.arg, buf, sizeof buf, c.force), strlen(c.quoted)) << c.arg;
        EXPECT_STREQ(buf, c.quoted) << c.arg;
        EXPECT_EQ(win32_arg_quote(c.arg, nullptr, 0, c.force), strlen(c.quoted)) << c.arg;
    }
    // A short buffer gets what fits and a terminator; the need is still returned.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(win32_arg_quote("a\"b", small, 4, 0), 6u);
    EXPECT_STREQ(small, "\"a\\");
    EXPECT_EQ(small[4], 'x');
    char one[2] = {'x', 'x'};
    EXPECT_EQ(win32_arg_quote("a b", one, 1, 0), 5u);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], 'x');

    Argv v({"prog", "two words", "", "q\""});
    char *line = win32_argv_quote(v.get());
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "prog \"two words\" \"\" \"q\\\"\"");
    free(line);
}

TEST(QjArgvVectors, AddArgvGrowsInTens)
{
    int32_t count = 0;
    char **v = nullptr;
    static char item[] = "item";
    for (int i = 0; i < 35; ++i) {
        ASSERT_EQ(qj_add_argv(&count, &v, item), 1);
        EXPECT_EQ(count, i + 1);
        // Room is allocated in steps of ten items.
        EXPECT_GE(malloc_usable_size(v),
                  static_cast<size_t>((count + 9) / 10 * 10) * sizeof(char *));
    }
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(v[i], item);
    free(v);
}

TEST(QjArgvVectors, AddArgvStrAndSize)
{
    int32_t count = 0;
    char **v = nullptr;
    for (const char *t : {"one", "two", "three"})
        v = qj_add_argv_str(&count, v, t);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(to_vector(count, v), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(v[3], nullptr);
    EXPECT_EQ(qj_size_argv(v, 10), (3 + 9) + (3 + 9) + (5 + 9));
    EXPECT_EQ(qj_size_argv(v, 1), 12u);
    EXPECT_EQ(qj_size_argv(nullptr, 5), 0u);
    qj_strvfree(v);
}

TEST(QjArgvVectors, ApplyReplacesOptions)
{
    using V = std::vector<std::string>;
    struct {
        V args, applied, want;
    } cases[] = {
        {{"-a", "1", "-b", "2", "-d"}, {"-b", "9", "-c"}, {"-a", "1", "-b", "9", "-d", "-c"}},
        {{"-a", "1", "-b", "2", "x"}, {"-b", "9", "-c"}, {"-a", "1", "-b", "9", "-c"}},
        {{"prog", "file"}, {}, {"prog", "file"}},
        {{}, {"-x", "1", "2"}, {"-x", "1", "2"}},
        {{"-b", "-b"}, {"-b", "7"}, {"-b", "7", "-b"}},
    };
    for (auto &c : cases) {
        Argv a(c.args), ap(c.applied);
        int32_t n = -1;
        char **out = nullptr;
        ASSERT_EQ(qj_argv_apply(static_cast<int32_t>(c.args.size()), a.get(),
                                static_cast<int32_t>(c.applied.size()), ap.get(), &n, &out),
                  0);
        EXPECT_EQ(to_vector(n, out), c.want);
        EXPECT_EQ(out[n], nullptr);
        qj_strvfree(out);
    }
}

// What glibc's getopt says of the same vector: '?' or ':' as the scan would
// name them, or 0 when it takes every option.
int getopt_verdict(std::vector<std::string> args, const char *optstring)
{
    args.insert(args.begin(), "prog");
    Argv a(args);
    std::string quiet = std::string(":") + (optstring[0] == '+' ? optstring + 1 : optstring);
    if (optstring[0] == '+')
        quiet = "+" + quiet;
    optind = 0;
    opterr = 0;
    int verdict = 0, c;
    while (verdict == 0 && (c = getopt(static_cast<int>(args.size()), const_cast<char **>(a.get()),
                                       quiet.c_str())) != -1)
        if (c == '?' || c == ':')
            verdict = c;
    optind = 1;
    return verdict;
}

// Each command line's first finding, as the programs' front door reads it;
// where getopt can tell (no "--" words), it agrees.
TEST(QjArgvOptionScan, FindsWhatGetoptWouldRefuse)
{
    struct row {
        std::vector<std::string> args;
        const char *optstring;
        int kind;
        const char *option;
    } rows[] = {
        {{}, "ab:", QJ_OPTSCAN_OK, ""},
        {{"-a", "-b", "x", "file"}, "ab:", QJ_OPTSCAN_OK, ""},
        {{"-abx"}, "ab:", QJ_OPTSCAN_OK, ""},
        {{"-b", "--help"}, "ab:", QJ_OPTSCAN_OK, ""},  // the value of -b
        {{"--help"}, "ab:", QJ_OPTSCAN_HELP, "--help"},
        {{"-a", "file", "--help"}, "ab:", QJ_OPTSCAN_HELP, "--help"},
        {{"-a", "file", "--help"}, "+ab:", QJ_OPTSCAN_OK, ""},  // stops at the operand
        {{"--", "--help"}, "ab:", QJ_OPTSCAN_OK, ""},
        {{"--frobnicate"}, "ab:", QJ_OPTSCAN_UNKNOWN, "--frobnicate"},
        {{"-a", "-Q"}, "ab:", QJ_OPTSCAN_UNKNOWN, "-Q"},
        {{"-aQ"}, "ab:", QJ_OPTSCAN_UNKNOWN, "-Q"},
        {{"-:"}, "ab:", QJ_OPTSCAN_UNKNOWN, "-:"},
        {{"-", "-a"}, "ab:", QJ_OPTSCAN_OK, ""},
        {{"-a", "-b"}, "ab:", QJ_OPTSCAN_NO_VALUE, "-b"},
        {{"-c"}, "ab:c::", QJ_OPTSCAN_OK, ""},
        {{"-c", "-Q"}, "ab:c::", QJ_OPTSCAN_UNKNOWN, "-Q"},
        {{"--" + std::string(100, 'x')}, "a", QJ_OPTSCAN_UNKNOWN, nullptr},
    };
    for (const row &r : rows) {
        std::string line;
        for (const std::string &a : r.args)
            line += a + " ";
        SCOPED_TRACE(line + "with " + r.optstring);
        std::vector<std::string> args = r.args;
        args.insert(args.begin(), "prog");
        Argv a(args);
        qj_optscan scan = qj_scan_options(static_cast<int>(args.size()), a.get(), r.optstring);
        EXPECT_EQ(scan.kind, r.kind);
        if (r.option) {
            EXPECT_STREQ(scan.option, r.option);
        } else {
            EXPECT_EQ(strlen(scan.option), sizeof scan.option - 1);
        }
        // The scan reads; it changes nothing.
        EXPECT_EQ(std::vector<std::string>(a.texts), args);
        if (line.find("--") == std::string::npos) {
            EXPECT_EQ(getopt_verdict(r.args, r.optstring), r.kind == QJ_OPTSCAN_UNKNOWN    ? '?'
                                                           : r.kind == QJ_OPTSCAN_NO_VALUE ? ':'
                                                                                           : 0);
        }
    }
}

}  // namespace
