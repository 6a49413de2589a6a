// Random numbers, signal registration, regular expressions and digest texts.
#include "liblocal/data/qjrandom.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "liblocal/core/qjvarp.h"
#include "messages/dbgcmd.h"
#include "testutil/fresh_process.h"
#include "testutil/test_clock.h"

TEST(QjRandomNumbers, ThreadsSeedThemselvesAndStayInRange)
{
    uint32_t seed_after = 0;
    std::thread t([&seed_after] {
        EXPECT_EQ(get_liblocal_t_varp()->rand_seed, 0u);
        for (int i = 0; i < 1000; ++i)
            EXPECT_LE(qj_ts_rand(), 0x7FFFFFFFu);
        seed_after = get_liblocal_t_varp()->rand_seed;
    });
    t.join();
    EXPECT_NE(seed_after, 0u);

    // The same seed gives the same sequence.
    liblocal_t_varp_t *v = get_liblocal_t_varp();
    v->rand_seed = 12345;
    const uint32_t a = qj_ts_rand(), b = qj_ts_rand();
    v->rand_seed = 12345;
    EXPECT_EQ(qj_ts_rand(), a);
    EXPECT_EQ(qj_ts_rand(), b);
    // Seeding mixes into the current seed.
    qj_ts_srand(7);
    EXPECT_NE(v->rand_seed, 0u);
}

namespace {

time_t Seed_clock = 1700000000;

// A fresh thread's seed after qj_ts_srand(extra) at the clock's second.
uint32_t seed_of(time_t at, uint32_t extra)
{
    Seed_clock = at;
    uint32_t seed = 0;
    std::thread t([&seed, extra] {
        qj_ts_srand(extra);
        seed = get_liblocal_t_varp()->rand_seed;
    });
    t.join();
    return seed;
}

}  // namespace

TEST(QjRandomNumbers, SeedingMixesInTheTimeAndTheExtraSeed)
{
    testutil::set_clock([] { return Seed_clock; });
    const uint32_t base = seed_of(1700000000, 0);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(seed_of(1700000000, 0), base);  // same second, same process
    EXPECT_NE(seed_of(1700000001, 0), base);
    EXPECT_NE(seed_of(1700000000, 5), base);
    EXPECT_NE(seed_of(1700000000, 5), seed_of(1700000000, 6));
    testutil::set_clock(nullptr);
}

TEST(QjRandomNumbers, BufferHoldsOnlyTheRange)
{
    char buf[2000];
    qj_ts_rand_buffer('a', 'z', buf, sizeof buf);
    bool saw_a = false, saw_z = false;
    for (char c : buf) {
        ASSERT_TRUE(c >= 'a' && c <= 'z') << static_cast<int>(c);
        saw_a |= c == 'a';
        saw_z |= c == 'z';
    }
    EXPECT_TRUE(saw_a && saw_z);
    qj_ts_rand_buffer('7', '7', buf, 10);
    EXPECT_EQ(std::string(buf, 10), "7777777777");
}

TEST(QjRandomSignals, RegeventBlocksTheFixedSetWhileTheHandlerRuns)
{
    struct sigaction act {};
    act.sa_handler = [](int) {};
    ASSERT_EQ(regevent(SIGWINCH, &act), 0);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGWINCH, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, act.sa_handler);
    for (int s : {SIGWINCH, SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD,
                  SIGXFSZ, SIGXCPU})
        EXPECT_EQ(sigismember(&now.sa_mask, s), 1) << s;
    EXPECT_EQ(sigismember(&now.sa_mask, SIGQUIT), 0);
}

TEST(QjRandomSignals, SetupInstallsTheDebugCommandHandlerOnce)
{
    if (!testutil::in_fresh_process())  // the set-up runs once per process
        return;
    regevent_setup();
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, ondbgintr);
    signal(SIGUSR2, SIG_DFL);
    regevent_setup();  // once per process
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(QjRandomSignals, SkipSwitchKeepsSetupAway)
{
    if (!testutil::in_fresh_process())  // the set-up runs once per process
        return;
    set_skip_regevent_setup(1);
    regevent_setup();
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, ondbgintr);
    set_skip_regevent_setup(0);
}

TEST(QjRandomRegex, InvalidPatterns)
{
    for (const char *p : {"", "a\\", "\\(a", "a\\)", "[abc", "[^",
                          "\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(a"
                          "\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)"})
        EXPECT_EQ(regex_cmp(p), nullptr) << p;
    EXPECT_EQ(regex_cmp(nullptr), nullptr);
    // More than 126 class members.
    EXPECT_EQ(regex_cmp("[\x01-\x7f]"), nullptr);
    regex_prog *ok = regex_cmp("[\x01-\x7e]");
    EXPECT_NE(ok, nullptr);
    regex_done(ok);
    regex_done(nullptr);
}

struct RegexCase {
    const char *pattern;
    const char *subject;
    int offset;  // -1: no match
    bool fold;
};

// Test names carry the case in letters and digits only.
void PrintTo(const RegexCase &c, std::ostream *os)
{
    auto plain = [](const char *t) {
        std::string out;
        for (; *t; ++t)
            out += isalnum(static_cast<unsigned char>(*t)) ? *t : '_';
        return out;
    };
    *os << plain(c.pattern) << "_on_" << plain(c.subject) << (c.fold ? "_folded" : "");
}

class QjRandomRegexMatch : public ::testing::TestWithParam<RegexCase> {};

TEST_P(QjRandomRegexMatch, MatchesAtTheExpectedOffset)
{
    const RegexCase &c = GetParam();
    regex_prog *prog = c.fold ? regex_icmp(c.pattern) : regex_cmp(c.pattern);
    ASSERT_NE(prog, nullptr) << c.pattern;
    const char *at = regex_exec(prog, c.subject);
    if (c.offset < 0)
        EXPECT_EQ(at, nullptr) << c.pattern << " ~ " << c.subject;
    else
        EXPECT_EQ(at, c.subject + c.offset) << c.pattern << " ~ " << c.subject;
    regex_done(prog);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QjRandomRegexMatch,
    ::testing::Values(
        RegexCase{"abc", "xxabcxx", 2, false}, RegexCase{"^abc", "xabc", -1, false},
        RegexCase{"^abc", "abcx", 0, false}, RegexCase{"abc$", "xabc", 1, false},
        RegexCase{"abc$", "abcx", -1, false}, RegexCase{"*a", "x*a", 1, false},
        RegexCase{"*a", "xa", -1, false}, RegexCase{"a*", "", 0, false},
        RegexCase{"a*", "bbb", 0, false}, RegexCase{"a**b", "xaab", 1, false},
        RegexCase{"[^a]", "a", -1, false}, RegexCase{"[^a]", "", -1, false},
        RegexCase{"[]x]", "]", 0, false}, RegexCase{"[a-c]", "b", 0, false},
        RegexCase{"[a-]", "x-", 1, false}, RegexCase{"x[0-9]*y", "ax123y", 1, false},
        RegexCase{"\\(ab\\)\\1", "xabab", 1, false}, RegexCase{"\\(ab\\)\\1", "xab", -1, false},
        RegexCase{"\\(x\\)\\1*x", "xy", -1, false}, RegexCase{"\\(x\\)\\1*x", "xx", 0, false},
        RegexCase{"\\(x\\)\\1*x", "axxxx", 1, false}, RegexCase{"a\\.b", "axb a.b", 4, false},
        RegexCase{"a\\*", "aa*", 1, false}, RegexCase{"x^y", "ax^y", 1, false},
        RegexCase{"a$b", "a$b", 0, false}, RegexCase{".*\\.txt$", "notes.txt", 0, false},
        RegexCase{".*\\.txt$", "notes.txt.gz", -1, false}, RegexCase{"\\1", "abc", -1, false},
        RegexCase{"ABC", "xaBc", 1, true}, RegexCase{"ABC", "xaBc", -1, false},
        RegexCase{"[A-C]x", "bX", 0, true}, RegexCase{"\\(A\\)\\1", "aA", 0, true}),
    [](const ::testing::TestParamInfo<RegexCase> &info) { return std::to_string(info.index); });

// Runs of repeats cost their product, not their power: forty "a*" before a
// "b" against sixty a's is searched whole, so a match after starts that all
// failed is still found (a search that gave up on them would lose it).
TEST(QjRandomRegex, RunsOfRepeatsFinish)
{
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "a*";
    const std::string many(60, 'a');
    for (const auto &[subject, matches] :
         {std::pair{many, false}, std::pair{many + "b", true}, std::pair{"x" + many + "b", true},
          std::pair{many + "xb", true}}) {
        regex_prog *p = regex_cmp((pattern + "b").c_str());
        ASSERT_NE(p, nullptr);
        const char *at = regex_exec(p, subject.c_str());
        EXPECT_EQ(at != nullptr, matches) << subject;
        if (matches) {
            // Past the a's and the x only where every start before them failed.
            EXPECT_EQ(at, subject.c_str() + (subject[0] == 'x'          ? 1
                                             : subject.find("xb") == 60 ? 61
                                                                        : 0));
        }
        regex_done(p);
    }
}

// A back-reference turns the memo off: the same runs then backtrack without
// end unless the search is bounded, after which it is no match; a short one
// still matches as before.
TEST(QjRandomRegex, RunsOfRepeatsBeforeABackReferenceEnd)
{
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "a*";
    pattern += "\\(a\\)\\1b";
    const std::string many(60, 'a');
    for (const auto &[subject, matches] :
         {std::pair{many, false}, std::pair{"x" + many + "c", false},
          std::pair{std::string("xaab"), true}}) {
        regex_prog *p = regex_cmp(pattern.c_str());
        ASSERT_NE(p, nullptr);
        const char *at = regex_exec(p, subject.c_str());
        EXPECT_EQ(at != nullptr, matches) << subject;
        if (matches) {
            EXPECT_EQ(at, subject.c_str() + 1);
        }
        regex_done(p);
    }
}

TEST(QjRandomRegex, GroupsRecordTheirPositions)
{
    regex_prog *p = regex_cmp("\\(a*\\)b\\(c\\)");
    ASSERT_NE(p, nullptr);
    const char *s = "xaabcd";
    ASSERT_EQ(regex_exec(p, s), s + 1);
    EXPECT_EQ(p->start[0], s + 1);
    EXPECT_EQ(p->end[0], s + 3);
    EXPECT_EQ(p->start[1], s + 4);
    EXPECT_EQ(p->end[1], s + 5);
    regex_done(p);
}

TEST(QjRandomDigest, FiveGroupsOfEightDigits)
{
    unsigned char digest[20];
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<unsigned char>(i);
    char buf[48];
    EXPECT_EQ(sha_to_string(digest, buf), buf);
    EXPECT_STREQ(buf, "00010203 04050607 08090a0b 0c0d0e0f 10111213");
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<unsigned char>(0xf0 + i % 16);
    char exact[SHA1_TEXT_SIZE];
    sha1_to_qjmostr(digest, exact, sizeof exact);
    EXPECT_STREQ(exact, "f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff f0f1f2f3");
    char small[12];
    sha1_to_qjmostr(digest, small, sizeof small);
    EXPECT_EQ(std::string(small), "f0f1f2f3 f4");
    // A size that cuts a pair of digits: the text ends inside the size.
    char cut[16];
    memset(cut, 'X', sizeof cut);
    sha1_to_qjmostr(digest, cut, 11);
    EXPECT_EQ(std::string(cut), "f0f1f2f3 f");
    EXPECT_EQ(std::string(cut + 11, sizeof cut - 11), "XXXXX");  // nothing past the size
}
