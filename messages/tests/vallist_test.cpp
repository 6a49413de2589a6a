// Value lists.
#include "messages/vallist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

using Texts = std::vector<std::string>;

// Builds a list in the order of the texts, since vallist_add puts each one at the end. No texts
// give a null list. The caller owns the nodes; List frees them through its destructor.
val *make(const Texts &texts)
{
    val *l = nullptr;
    for (const auto &t : texts)
        vallist_add(&l, t.c_str());
    return l;
}

// Copies the texts out into strings, so the result stays good after the list is changed or freed.
// A null list gives an empty vector, which is how the tests check for an empty list.
Texts texts_of(const val *l)
{
    Texts out;
    for (; l; l = l->next)
        out.push_back(l->text);
    return out;
}

// Owns a list for the length of a test.
struct List {
    // Open to the tests on purpose of use: they pass &head to functions that may replace the first
    // node, or assign a fresh list to it while it is still null. Whatever it points to at the end
    // is freed, so a node taken out or owned elsewhere must not be left here.
    val *head = nullptr;
    List() = default;
    List(std::initializer_list<const char *> t)
    {
        for (const char *s : t)
            vallist_add(&head, s);
    }
    explicit List(const Texts &t) : head(make(t)) {}
    ~List() { vallist_free(head); }
    // A copy would hold the same nodes, and the two destructors would free them twice.
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    Texts texts() const { return texts_of(head); }
};

std::string read_all(const std::string &path)
{
    return testutil::read_file(path);
}

std::string run(const std::string &command)
{
    return testutil::run_output(command);
}

// Gives each test a directory of its own. An empty name means that none was made, and the ASSERT
// in SetUp then keeps the test body from running. The removal is checked too, so leftovers show up
// as a failure.
class VallistFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = testutil::make_temp_dir("vallist_test.");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { EXPECT_EQ(testutil::remove_tree(dir), 0); }

    template <typename F>
    std::string capture_stderr(F fn)
    {
        // The qualified name is needed: a plain capture_stderr would find this member again. The
        // capture file lies in dir and goes away with it in TearDown.
        return testutil::capture_stderr(dir + "/stderr.txt", fn);
    }
};

// ---- building ----

TEST(VallistBuild, NewCopyAndFree)
{
    val *v = val_new(nullptr);
    EXPECT_STREQ(v->text, "");
    val_free(v);
    // A null out stands for no value at all: blanks at both ends are cut, inner ones stay, and a
    // text with nothing left gives null instead of a node with empty text.
    const struct {
        const char *in, *out;
    } nosp[] = {{"  a b \t\n", "a b"}, {"x", "x"}, {" \t ", nullptr}, {"", nullptr}};
    for (const auto &c : nosp) {
        val *n = val_new_nosp(c.in);
        // The "(absent)" text turns an unexpected null into a plain mismatch instead of a crash on
        // n->text.
        if (c.out)
            EXPECT_STREQ(n ? n->text : "(absent)", c.out);
        else
            EXPECT_EQ(n, nullptr);
        val_free(n);
    }
    EXPECT_EQ(val_new_nosp(nullptr), nullptr);
    val_free(nullptr);
    vallist_free(nullptr);

    List l;
    // The null pointer ends the arguments; the empty string before it is a value like the others
    // and gets its own node.
    l.head = vallist_build("a", "", "c", static_cast<const char *>(nullptr));
    EXPECT_EQ(l.texts(), (Texts{"a", "", "c"}));
    List copy;
    copy.head = vallist_dup(l.head);
    EXPECT_EQ(copy.texts(), l.texts());
    // Equal texts with a different first node show that the copy has its own nodes, which both
    // List destructors rely on.
    EXPECT_NE(copy.head, l.head);
    EXPECT_EQ(vallist_dup(nullptr), nullptr);

    // The argument is the address of the next field of the first node, so the second value is
    // changed where it stands and "c" stays linked behind it.
    val_update(&l.head->next, "middle");
    EXPECT_EQ(l.texts(), (Texts{"a", "middle", "c"}));
    // A null text does not remove the value: the first node stays in the list with empty text, as
    // with val_new(nullptr).
    val_update(&l.head, nullptr);
    EXPECT_EQ(l.texts(), (Texts{"", "middle", "c"}));
}

TEST(VallistBuild, FromCsv)
{
    // Items are trimmed and the ones left empty are skipped: " a , ,b,, c d " has five commas'
    // worth of pieces but yields only a, b and "c d". Inner blanks survive, and input of nothing
    // but blanks and commas gives a null list.
    const struct {
        const char *in;
        Texts out;
    } cases[] = {{" a , ,b,, c d ", {"a", "b", "c d"}},
                 {" , ,", {}},
                 {"", {}},
                 {"one", {"one"}},
                 {"x,\ty\t,z\n", {"x", "y", "z"}}};
    for (const auto &c : cases) {
        List l;
        l.head = vallist_new_from_csv(c.in);
        EXPECT_EQ(l.texts(), c.out) << c.in;
    }
    EXPECT_EQ(vallist_new_from_csv(nullptr), nullptr);
}

TEST(VallistBuild, ToArgv)
{
    List l{"ls", "-l", "a b"};
    int32_t count = -1;
    char **argv = nullptr;
    ASSERT_EQ(vallist_to_argv(l.head, &count, &argv), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(argv[2], "a b");
    EXPECT_EQ(argv[3], nullptr);
    // The strings are copies, not the list's own texts. The caller therefore frees each string and
    // then the array, while the list frees its nodes by itself.
    EXPECT_NE(argv[0], l.head->text);
    for (int i = 0; i < count; i++)
        free(argv[i]);
    free(argv);
    // An empty list still gives an allocated array holding just the closing null pointer, so there
    // is something to free even with a count of 0.
    ASSERT_EQ(vallist_to_argv(nullptr, &count, &argv), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(argv[0], nullptr);
    free(argv);
}

// ---- adding ----

TEST(VallistAdd, EveryPlacement)
{
    List l;
    vallist_add(&l.head, "b");
    vallist_insert(&l.head, "a");
    // A null text is added as an empty value, not ignored.
    vallist_add(&l.head, nullptr);
    EXPECT_EQ(l.texts(), (Texts{"a", "b", ""}));

    errno = 0;
    // This function gets the list itself and not the address of its head, so it has no way to
    // start an empty list; it returns null and sets errno to EINVAL. On success it returns the new
    // last node.
    EXPECT_EQ(vallist_add_tail(nullptr, "x"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    val *t = vallist_add_tail(l.head, "z");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->text, "z");
    EXPECT_EQ(l.texts().back(), "z");

    // Positions count from 1 and name the place the new value takes: 2 puts N between a and b.
    // Position 4, one past the end of three values, appends, and so do positions out of range on
    // either side: 9, 0 and -3.
    const struct {
        int32_t pos;
        Texts out;
    } positions[] = {{1, {"N", "a", "b", "c"}}, {2, {"a", "N", "b", "c"}},
                     {3, {"a", "b", "N", "c"}}, {4, {"a", "b", "c", "N"}},
                     {9, {"a", "b", "c", "N"}}, {0, {"a", "b", "c", "N"}},
                     {-3, {"a", "b", "c", "N"}}};
    for (const auto &c : positions) {
        List p{"a", "b", "c"};
        vallist_pos_insert(&p.head, "N", c.pos);
        EXPECT_EQ(p.texts(), c.out) << c.pos;
    }
    List empty;
    vallist_pos_insert(&empty.head, "only", 5);
    EXPECT_EQ(empty.texts(), (Texts{"only"}));
}

TEST(VallistAdd, TailSlotsStayLinear)
{
    List l;
    // The tail slot starts null and is moved to the new last node by each call. Passing it back in
    // lets the next call start from there instead of from the head.
    val *tail = nullptr;
    for (int i = 0; i < 5; i++)
        vallist_append(&l.head, &tail, std::to_string(i).c_str());
    EXPECT_EQ(l.texts(), (Texts{"0", "1", "2", "3", "4"}));
    EXPECT_STREQ(tail->text, "4");
    // A caller that lost its tail still appends at the end.
    val *lost = nullptr;
    vallist_append(&l.head, &lost, "5");
    EXPECT_EQ(l.texts().back(), "5");

    List m;
    // After a and b, t2 points to b. The call through from_start adds c without touching t2, so t2
    // is one node behind when d is added. The function has to walk on from b to c, or c would be
    // cut off the list; afterwards t2 points to d.
    val *t2 = nullptr;
    vallist_add2(&m.head, &t2, "a");
    vallist_add2(&m.head, &t2, "b");
    val *from_start = nullptr;  // empty tail, list not empty: walk from the first
    vallist_add2(&m.head, &from_start, "c");
    vallist_add2(&m.head, &t2, "d");  // stale tail: walks on to the end
    EXPECT_EQ(m.texts(), (Texts{"a", "b", "c", "d"}));
    EXPECT_STREQ(t2->text, "d");
}

TEST_F(VallistFiles, Add2RefusesInvalidInputWithADebugLine)
{
    if (!testutil::in_fresh_process())  // the debug tag keeps the first program name printed
        return;
    qj_set_progname("prog");
    Debug = 9;
    List l;
    // A set tail with an empty head contradicts itself, since the tail should be a node of the
    // list. The call must leave both pointers alone, so the stray node never joins a list and is
    // freed separately below.
    val *stray = val_new("x");
    val *tail = stray;
    const std::string err = capture_stderr([&] {
        vallist_add2(&l.head, &tail, "a");  // empty list, set tail
        vallist_add2(nullptr, &tail, "a");
        vallist_add2(&l.head, nullptr, "a");
    });
    // The refused calls changed neither pointer, and each of the three wrote exactly one line.
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(tail, stray);
    EXPECT_EQ(err, "prog-D9 vallist_add2(): invalid input\n"
                   "prog-D9 vallist_add2(): invalid input\n"
                   "prog-D9 vallist_add2(): invalid input\n");
    // The line belongs to debug level 9: one level lower the same bad call is refused silently.
    Debug = 8;
    EXPECT_EQ(capture_stderr([&] { vallist_add2(nullptr, nullptr, "a"); }), "");
    // Debug is shared by the whole process, so it is put back. The vallist_dprint calls below
    // still print at level 0.
    Debug = 0;
    val_free(stray);

    List d{"a", "b"};
    const std::string line = capture_stderr([&] {
        vallist_dprint("hosts", d.head);
        vallist_dprint(nullptr, nullptr);
    });
    // Only the end of the line is compared, as the prefix before the title is not the point here.
    // A null title with a null list must print too, showing "<empty>".
    EXPECT_NE(line.find("hosts: a, b\n"), std::string::npos) << line;
    EXPECT_NE(line.find("<empty>\n"), std::string::npos) << line;
}

TEST(VallistAdd, SortedInsertion)
{
    // vallist_addsort ignores case, so "Beta" counts as present and 0 comes back. The exact form
    // adds it, and by byte value 'B' sorts before 'a', which puts it first. Gamma then goes to the
    // end because its insertion ignores case again; by bytes it would stand before alpha.
    List l{"alpha", "beta"};
    EXPECT_EQ(vallist_addsort(&l.head, "Beta"), 0);
    EXPECT_EQ(l.texts(), (Texts{"alpha", "beta"}));
    EXPECT_EQ(vallist_addsort_exact(&l.head, "Beta"), 1);
    EXPECT_EQ(l.texts(), (Texts{"Beta", "alpha", "beta"}));
    EXPECT_EQ(vallist_addsort(&l.head, "Gamma"), 1);
    EXPECT_EQ(vallist_addsort(&l.head, "0"), 1);
    EXPECT_EQ(l.texts(), (Texts{"0", "Beta", "alpha", "beta", "Gamma"}));

    // Descending order also ignores case and drops repeats: the final "B" is refused because "b"
    // is already there, leaving four of the five values.
    List d;
    for (const char *t : {"b", "D", "a", "c", "B"})
        vallist_addsort_desc(&d.head, t);
    EXPECT_EQ(d.texts(), (Texts{"D", "c", "b", "a"}));
    List e;
    EXPECT_EQ(vallist_addsort(&e.head, "x"), 1);
    EXPECT_EQ(e.texts(), (Texts{"x"}));
}

// Collation in the locale's own encoding, checked against sort(1).
class VallistCollation : public ::testing::TestWithParam<const char *> {};

TEST_P(VallistCollation, MatchesSortInTheLocale)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    const std::string loc = GetParam();
    // Through the environment: the encoding layer sets the locale from it
    // when it first opens a converter.
    setenv("LC_ALL", loc.c_str(), 1);
    // The empty locale name makes setlocale read LC_ALL, so setenv has to come first. A locale
    // that is not installed skips the test instead of failing it.
    if (!setlocale(LC_ALL, ""))
        GTEST_SKIP() << loc << " not installed";
    const bool latin1 = loc.find("8859") != std::string::npos;
    // The words are UTF-8 in each of the locales, Latin-1 included. One literal is split after
    // \xbc because the b and e of "ber" are hex digits and would otherwise be taken into the
    // escape.
    const Texts words{"Zebra",
                      "\xc3\x84pfel",
                      "apfel",
                      "B\xc3\xa4r",
                      "bar",
                      "\xc3\x96l",
                      "ozean",
                      "\xc3\x84rger",
                      "zucker",
                      "Ahorn",
                      "\xc3\xbc"
                      "ber",
                      "Ufer"};
    List l;
    for (const auto &w : words)
        EXPECT_EQ(i18n_vallist_addsort(&l.head, w.c_str()), 1) << w;
    EXPECT_EQ(i18n_vallist_addsort(&l.head, "bar"), 0);

    // The pieces end in a backslash and an n, not a real newline: printf in the shell turns them
    // into line ends. The words go into its format inside single quotes, so a word with a quote,
    // percent sign or backslash would need other handling.
    std::string input;
    for (const auto &w : words)
        input += w + "\\n";
    // In the Latin-1 locale sort must see Latin-1 bytes, so the words are converted before it and
    // back to UTF-8 after it. LC_ALL is set for sort alone; the result can then be compared with
    // the list's UTF-8 texts directly.
    const std::string pipe = latin1 ? "| iconv -f UTF-8 -t ISO-8859-1 | LC_ALL=" + loc +
                                          " sort | iconv -f ISO-8859-1 -t UTF-8"
                                    : "| LC_ALL=" + loc + " sort";
    const std::string sorted = run("printf '" + input + "' " + pipe);
    Texts want;
    std::stringstream ss(sorted);
    for (std::string line; std::getline(ss, line);)
        want.push_back(line);
    EXPECT_EQ(l.texts(), want);

    List a(words);
    // With nothing to compare against, the first node is the answer.
    val *unique = vallist_find_unique(a.head, nullptr);
    EXPECT_EQ(unique, a.head);
    List b{"Zebra", "apfel"};
    unique = vallist_find_unique(a.head, b.head);
    ASSERT_NE(unique, nullptr);
    // The expected value is taken from the sorted words, not from the order given, where the
    // second word would come first. If the smallest word is one of the two in b, the next one is
    // expected.
    const std::string first_missing = want[0] == "apfel" || want[0] == "Zebra" ? want[1] : want[0];
    EXPECT_EQ(unique->text, first_missing);

    // Marked text carries the locale's bytes of each value: Latin-1 0xE4
    // becomes U+F8E4.
    List m{"B\xc3\xa4r", "plain"};
    vlist_utf8_to_mbts(&m.head);
    EXPECT_EQ(m.texts().size(), 2u);
    EXPECT_EQ(m.texts()[1], "plain");
    // Just the Latin-1 case has a fixed result here: 0xF800 + 0xE4 is U+F8E4, or ef a3 a4 in
    // UTF-8. For the other locales only the number of values and the plain ASCII text are checked.
    if (latin1) {
        EXPECT_EQ(m.texts()[0], "B\xef\xa3\xa4r");
    }
}

TEST(VallistText, MarkedTextCutsLongValues)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    setenv("LC_ALL", "C", 1);
    setlocale(LC_ALL, "");
    List l{"", "B\xc3\xa4r"};
    // 13000 characters are more than the conversion keeps: the third value comes back with 12287,
    // so 713 are cut. The value stays in the list, shortened.
    vallist_add(&l.head, std::string(13000, 'a').c_str());
    vlist_utf8_to_mbts(&l.head);
    const Texts got = l.texts();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(got[1], "B\xef\xa3\xa4r");  // C text is taken as Latin-1
    EXPECT_EQ(got[2], std::string(12287, 'a'));
}

// Each locale is a test of its own, so one that is missing skips alone and each can have its own
// process for the converters.
INSTANTIATE_TEST_SUITE_P(Locales, VallistCollation,
                         ::testing::Values("de_DE.UTF-8", "de_DE.ISO-8859-1", "en_US.UTF-8"));

// ---- removing ----

TEST(VallistRemove, ByTextPrefixAndPosition)
{
    // vallist_delete compares exactly and stops at the first hit: "B" stays, the "b" after it
    // goes, and the last "b" stays. The return value tells whether something was removed.
    List l{"a", "B", "b", "abc", "b"};
    EXPECT_EQ(vallist_delete(&l.head, "b"), 1);
    EXPECT_EQ(l.texts(), (Texts{"a", "B", "abc", "b"}));
    EXPECT_EQ(vallist_remove(&l.head, "zz"), 0);
    EXPECT_EQ(vallist_strstart_delete(&l.head, "ab"), 1);
    EXPECT_EQ(l.texts(), (Texts{"a", "B", "b"}));
    EXPECT_EQ(vallist_strstart_delete(&l.head, "x"), 0);

    // Positions count from 1. With a text given, the value at that position goes only if it
    // matches, ignoring case: "b" removes the "B" at position 2, "x" leaves the list as it was. A
    // null text removes without a check, and positions 4, 0 and -1 of a list of three do nothing.
    const struct {
        const char *expected;
        int32_t pos;
        Texts out;
    } cases[] = {{nullptr, 2, {"a", "b"}},       {"B", 2, {"a", "b"}},
                 {"b", 2, {"a", "b"}},           {"x", 2, {"a", "B", "b"}},
                 {nullptr, 4, {"a", "B", "b"}},  {nullptr, 0, {"a", "B", "b"}},
                 {nullptr, -1, {"a", "B", "b"}}, {nullptr, 1, {"B", "b"}}};
    for (const auto &c : cases) {
        List p{"a", "B", "b"};
        vallist_pos_remove(&p.head, c.expected, c.pos);
        EXPECT_EQ(p.texts(), c.out) << c.pos << (c.expected ? c.expected : "");
    }

    // Both copies of x go. That texts names x three times and also names q, which is not in the
    // list, does no harm.
    List from{"x", "y", "x"};
    List texts{"x", "q", "x", "x"};
    vallist_remove_values(texts.head, &from.head);
    EXPECT_EQ(from.texts(), (Texts{"y"}));
}

// ---- finding ----

TEST(VallistFind, FindersAndCounts)
{
    // vallist_find ignores case and stops at the first hit, while the exact form passes over
    // "Alpha" to reach the third node. The substring search minds case, so "ma r" is found and
    // "MA" is not. Positions count from 1, with -1 for an absent value and null for a position out
    // of range.
    List l{"Alpha", "beta", "ALPHA", "gamma ray"};
    EXPECT_EQ(vallist_find(l.head, "alpha"), l.head);
    EXPECT_EQ(vallist_find_exact(l.head, "ALPHA"), l.head->next->next);
    EXPECT_EQ(vallist_find_exact(l.head, "alpha"), nullptr);
    EXPECT_EQ(vallist_search_substr(l.head, "ma r"), l.head->next->next->next);
    EXPECT_EQ(vallist_search_substr(l.head, "MA"), nullptr);
    EXPECT_EQ(vallist_find_pos(l.head, "BETA"), 2);
    EXPECT_EQ(vallist_find_pos(l.head, "delta"), -1);
    EXPECT_STREQ(vallist_pos_value(l.head, 4), "gamma ray");
    EXPECT_EQ(vallist_pos_value(l.head, 5), nullptr);
    EXPECT_EQ(vallist_pos_value(l.head, 0), nullptr);
    EXPECT_EQ(vallist_count(l.head), 4u);
    EXPECT_EQ(vallist_count(nullptr), 0u);
    EXPECT_EQ(vallist_count_val(l.head, "alpha"), 2u);
    // The answer is the first value that has a later twin in any case: "Alpha", because of "ALPHA"
    // in third place.
    EXPECT_STREQ(vallist_has_dup_values(l.head), "Alpha");
    List nodup{"a", "b"};
    EXPECT_EQ(vallist_has_dup_values(nodup.head), nullptr);

    // Going through l, Alpha is not in other but beta is, so beta is the answer even though "GAMMA
    // RAY" stands before it in other.
    List other{"x", "GAMMA RAY", "beta"};
    EXPECT_STREQ(vallist_find_list(l.head, other.head), "beta");
    EXPECT_EQ(vallist_find_list(l.head, nullptr), nullptr);
    EXPECT_EQ(vallist_find_list(nodup.head, other.head), nullptr);

    List messy{"  one\t\ttwo \n", " x ", "three"};
    // " x " matches "X" only once it is trimmed and case is ignored. The first value is passed on
    // the way and keeps its changes: the two tabs inside it become one space.
    val *hit = vallist_find_trim(messy.head, "X");
    ASSERT_EQ(hit, messy.head->next);
    // Values up to the one found are normalised in place, the rest are not.
    EXPECT_EQ(messy.texts(), (Texts{"one two", "x", "three"}));
}

TEST(VallistFind, DuplicatesInLongListsMatchTheNaiveAnswer)
{
    // A fixed seed gives the same lists on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; round++) {
        Texts t;
        const int n = 40 + static_cast<int>(rng() % 200);
        for (int i = 0; i < n; i++) {
            // Drawing n values from a range of 4 * n gives a few twins in most lists and leaves
            // room for lists without one. The random v or V makes many twins differ in case only.
            std::string s = "v" + std::to_string(rng() % (n * 4));
            if (rng() % 2)
                s[0] = 'V';
            t.push_back(s);
        }
        // The plain answer: the outer loop fixes the earlier value, so the first hit is the value
        // with a later twin that stands first. It points into t, which must not change until the
        // comparison below is done.
        const char *want = nullptr;
        for (size_t i = 0; i < t.size() && !want; i++)
            for (size_t j = i + 1; j < t.size() && !want; j++)
                if (strcasecmp(t[i].c_str(), t[j].c_str()) == 0)
                    want = t[i].c_str();
        List l(t);
        const char *got = vallist_has_dup_values(l.head);
        if (want) {
            ASSERT_NE(got, nullptr);
            // The same value: the first one with a later twin.
            EXPECT_EQ(vallist_find_pos(l.head, got), vallist_find_pos(l.head, want));
            EXPECT_STREQ(got, want);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
}

// ---- comparing and matching ----

TEST(VallistMatch, CompareMatchSubset)
{
    // Without regard to case a and b are equal; exactly compared, 'Y' is smaller than 'y', so the
    // result is negative. When one list runs out first, the shorter is the smaller: -1, and 1 the
    // other way round.
    List a{"x", "Y"}, b{"x", "y"}, c{"x", "y", "z"};
    EXPECT_EQ(vallist_cmp(a.head, b.head), 0);
    EXPECT_LT(vallist_cmp_exact(a.head, b.head), 0);
    EXPECT_EQ(vallist_cmp(b.head, c.head), -1);
    EXPECT_EQ(vallist_cmp(c.head, b.head), 1);
    EXPECT_EQ(val_cmp(a.head->next, b.head->next), 0);
    EXPECT_NE(val_cmp_exact(a.head->next, b.head->next), 0);

    // One common value in any case is enough for a match. A null first list matches whatever the
    // second holds, and vallist_match_null also accepts a null second list.
    List p{"q", "X"};
    List none{"q"};
    EXPECT_EQ(vallist_match(p.head, b.head), 1);
    EXPECT_EQ(vallist_match(none.head, b.head), 0);
    EXPECT_EQ(vallist_match(nullptr, b.head), 1);
    EXPECT_EQ(vallist_match_null(none.head, nullptr), 1);
    EXPECT_EQ(vallist_match_null(none.head, b.head), 0);

    // The second list is the one that must be contained in the first, with repeats counted: {a, a}
    // is not in {a, b}, which has one a to offer. Null is contained in {a, b}, but {a, b} is not
    // contained in null.
    List aab{"a", "a", "b"}, ab{"a", "b"}, aa{"a", "a"}, ba{"b", "A"};
    EXPECT_EQ(vallist_subset(aab.head, ab.head), 1);
    EXPECT_EQ(vallist_subset(ab.head, aa.head), 0);
    EXPECT_EQ(vallist_subset(ab.head, ba.head), 0);  // exact
    EXPECT_EQ(vallist_subset(ab.head, nullptr), 1);
    EXPECT_EQ(vallist_subset(nullptr, ab.head), 0);
}

TEST(VallistMatch, PatternMatching)
{
    // A lone "*" matches everything only as the first pattern. Behind "abc" it is an ordinary
    // pattern looking for an asterisk, and xyz has none.
    List star{"*"}, abc_star{"abc", "*"}, xyz{"xyz"};
    EXPECT_EQ(vallist_patmatch(star.head, xyz.head), 1);
    EXPECT_EQ(vallist_patmatch(abc_star.head, xyz.head), 0);
    List lit_star{"*x"};  // a leading asterisk elsewhere is an ordinary character
    List has_star{"a*xb"};
    EXPECT_EQ(vallist_patmatch(lit_star.head, has_star.head), 1);
    EXPECT_EQ(vallist_patmatch(lit_star.head, xyz.head), 0);

    // Patterns are regular expressions that ignore case, so "^A.C$" finds "abc", and one hit among
    // the values is enough. A null list on either side counts as a match.
    List upper{"^A.C$", "q"};
    List values{"zzz", "abc"};
    EXPECT_EQ(vallist_patmatch(upper.head, values.head), 1);
    EXPECT_EQ(vallist_patmatch(nullptr, values.head), 1);
    EXPECT_EQ(vallist_patmatch(upper.head, nullptr), 1);
    // A pattern that does not compile ends the search with 0, although the "abc" after it would
    // have matched. The empty pattern below has the same effect.
    List broken{"[abc", "abc"};
    EXPECT_EQ(vallist_patmatch(broken.head, values.head), 0);
    List empty_pat{"", "abc"};
    EXPECT_EQ(vallist_patmatch(empty_pat.head, values.head), 0);

    // Here each value needs some pattern that fits it: "^a" takes Alpha and "^B" takes beta and
    // bravo, while gamma has none and fails the whole list.
    List pats{"^a", "^B"};
    List ok{"Alpha", "beta", "bravo"}, bad{"alpha", "gamma"};
    EXPECT_EQ(vallist_patmatch_all(pats.head, ok.head), 1);
    EXPECT_EQ(vallist_patmatch_all(pats.head, bad.head), 0);
    EXPECT_EQ(vallist_patmatch_all(nullptr, bad.head), 1);
    // The second pattern is never needed, so it is never compiled.
    List lazy{"^a", "[x"};
    List only_a{"apple", "ALE"};
    EXPECT_EQ(vallist_patmatch_all(lazy.head, only_a.head), 1);
    // Now beta gets past the first pattern, the second one has to be compiled, and its failure
    // gives 0.
    EXPECT_EQ(vallist_patmatch_all(lazy.head, ok.head), 0);
}

// ---- set operations ----

TEST(VallistSets, MergeIntersectDiff)
{
    List target{"a"};
    // Merging compares exactly and against the target as it grows: b is added, a is there already,
    // the second b now is too, and "A" is new because of its case.
    List src{"b", "a", "b", "A"};
    vallist_merge(src.head, &target.head);
    EXPECT_EQ(target.texts(), (Texts{"a", "b", "A"}));
    List empty;
    vallist_merge(src.head, &empty.head);
    // An empty target takes the source as it is, with both copies of b, so repeats are not dropped
    // in this case.
    EXPECT_EQ(empty.texts(), src.texts());
    // A null on either side has to be accepted; these two calls check only that they return.
    vallist_merge(nullptr, &target.head);
    vallist_merge(src.head, nullptr);

    // The result has the order of b but the spelling of a: "C" stays first and becomes "c", then
    // comes "a". The value b of the first list has no partner and is left out.
    List a{"a", "b", "c"}, b{"C", "a"};
    vallist_intersect(a.head, &b.head);
    EXPECT_EQ(b.texts(), (Texts{"c", "a"}));
    List e;
    vallist_intersect(a.head, &e.head);
    EXPECT_EQ(e.head, nullptr);

    // Going from old to new, a is dropped and c is new; b is in both and x in neither. Mode 0
    // applies both changes to the target, mode 1 only the addition, mode 2 only the removal. x is
    // untouched in all three.
    List old_l{"a", "b"}, new_l{"b", "c"};
    const struct {
        int mode;
        Texts out;
    } cases[] = {{0, {"b", "x", "c"}}, {1, {"a", "b", "x", "c"}}, {2, {"b", "x"}}};
    for (const auto &c : cases) {
        List t{"a", "b", "x"};
        EXPECT_EQ(vallist_diff_apply(old_l.head, new_l.head, &t.head, c.mode), 1);
        EXPECT_EQ(t.texts(), c.out) << c.mode;
    }
    EXPECT_EQ(vallist_diff_apply(old_l.head, new_l.head, nullptr, 0), 0);
    // One removed value takes all its copies from the target, in either case, so both a and "A" go
    // and x remains.
    List repeated{"a", "A", "a", "x"};
    vallist_diff_apply(old_l.head, new_l.head, &repeated.head, 2);
    EXPECT_EQ(repeated.texts(), (Texts{"x"}));
}

// A slow but simple model of vallist_collide. Each value of a takes the first equal value of b
// that is still free, so a value of b pairs up once at most. Pairs and leftovers of a keep a's
// order, and what is still unused at the end is returned in b's order.
Texts collide_model(const Texts &a, const Texts &b, Texts *both, Texts *only_a)
{
    std::vector<bool> used(b.size(), false);
    for (const auto &x : a) {
        size_t i = 0;
        while (i < b.size() && (used[i] || b[i] != x))
            i++;
        if (i < b.size()) {
            used[i] = true;
            both->push_back(x);
        } else {
            only_a->push_back(x);
        }
    }
    Texts only_b;
    for (size_t i = 0; i < b.size(); i++)
        if (!used[i])
            only_b.push_back(b[i]);
    return only_b;
}

TEST(VallistSets, CollideCountsRepeatsAndKeepsOrder)
{
    List a{"x", "y", "x", "z"}, b{"y", "x", "w", "y"};
    // The start value 0x1 is no list. It shows that the function sets the out pointer without
    // looking at what was in it, since following it would crash.
    val *both = reinterpret_cast<val *>(0x1), *only_a = nullptr, *only_b = nullptr;
    vallist_collide(a.head, b.head, &both, &only_a, &only_b);
    // The first x of a pairs with the x of b and y with the first y. The second x finds no partner
    // left and goes to only_a with z; the second y of b is left over with w.
    EXPECT_EQ(texts_of(both), (Texts{"x", "y"}));
    EXPECT_EQ(texts_of(only_a), (Texts{"x", "z"}));
    EXPECT_EQ(texts_of(only_b), (Texts{"w", "y"}));
    vallist_free(both);
    vallist_free(only_a);
    vallist_free(only_b);

    // Nothing to do: the given out lists are simply empty.
    only_a = reinterpret_cast<val *>(0x1);
    // Out pointers that are null are skipped, so a caller can ask for just the part it needs.
    vallist_collide(nullptr, b.head, nullptr, &only_a, nullptr);
    EXPECT_EQ(only_a, nullptr);
    vallist_collide(a.head, b.head, nullptr, nullptr, nullptr);

    std::mt19937 rng(9);
    for (int round = 0; round < 10; round++) {
        Texts ta, tb;
        // With 25 possible values in lists of 60 and 70, repeats are certain, and unequal numbers
        // of them test the pairing.
        for (int i = 0; i < 60; i++)
            ta.push_back(std::to_string(rng() % 25));
        for (int i = 0; i < 70; i++)
            tb.push_back(std::to_string(rng() % 25));
        Texts want_both, want_a;
        const Texts want_b = collide_model(ta, tb, &want_both, &want_a);
        List la(ta), lb(tb);
        vallist_collide(la.head, lb.head, &both, &only_a, &only_b);
        EXPECT_EQ(texts_of(both), want_both);
        EXPECT_EQ(texts_of(only_a), want_a);
        EXPECT_EQ(texts_of(only_b), want_b);
        vallist_free(both);
        vallist_free(only_a);
        vallist_free(only_b);
        // Ties two functions together: lb is contained in la, repeats counted, exactly when no
        // value of lb is left without a partner.
        EXPECT_EQ(vallist_subset(la.head, lb.head), want_b.empty() ? 1 : 0);
    }
}

// ---- sorting ----

TEST(VallistSort, SortDropAndCollectDuplicates)
{
    List l{"pear", "Apple", "fig", "apple", "PEAR", "date"};
    // The return value is the number of values in the list after sorting: 6 without dropping, 4
    // with it. Exact order is by bytes, so the capitals come first.
    EXPECT_EQ(vallist_sort(&l.head, val_cmp_exact, 0), 6);
    EXPECT_EQ(l.texts(), (Texts{"Apple", "PEAR", "apple", "date", "fig", "pear"}));
    // A null comparison ignores case, so "Apple" and "apple" are twins and one of them goes. Which
    // spelling survives is not laid down, hence the strcasecmp checks below.
    EXPECT_EQ(vallist_sort(&l.head, nullptr, 1), 4);
    Texts got = l.texts();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(strcasecmp(got[0].c_str(), "apple"), 0);
    EXPECT_EQ(got[1], "date");
    EXPECT_EQ(got[2], "fig");
    EXPECT_EQ(strcasecmp(got[3].c_str(), "pear"), 0);

    List d{"b", "a", "b", "c", "a", "b"};
    List dups;
    // The count is of values removed, b twice and a once. The list of duplicates is shorter
    // because vallist_addsort refuses the second b.
    EXPECT_EQ(vallist_remove_get_dups(&d.head, nullptr, &dups.head), 3);
    EXPECT_EQ(d.texts(), (Texts{"a", "b", "c"}));
    EXPECT_EQ(dups.texts(), (Texts{"a", "b"}));  // added with vallist_addsort

    List u{"c", "a", "b"};
    val **array = nullptr;
    // This form leaves the list in its own order and gives the sorted order as an array of node
    // pointers. Only the array is freed here; u still owns its nodes.
    EXPECT_EQ(vallist_sort2(u.head, nullptr, &array), 3);
    EXPECT_EQ(u.texts(), (Texts{"c", "a", "b"}));
    EXPECT_STREQ(array[0]->text, "a");
    EXPECT_STREQ(array[2]->text, "c");
    free(array);
    List empty;
    EXPECT_EQ(vallist_sort(&empty.head, nullptr, 1), 0);

    // A large random list against std::sort.
    std::mt19937 rng(1);
    Texts t;
    for (int i = 0; i < 5000; i++)
        t.push_back(std::to_string(rng() % 1000));
    // The list has to be built before t is sorted, or there would be nothing left to sort. 5000
    // values out of 1000 are full of repeats, and std::sort compares bytes, so val_cmp_exact is
    // the matching order.
    List big(t);
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    EXPECT_EQ(vallist_sort(&big.head, val_cmp_exact, 1), static_cast<int32_t>(t.size()));
    EXPECT_EQ(big.texts(), t);
}

// ---- text forms ----

TEST(VallistText, ToCsv)
{
    List l{"alpha", "beta", "gamma"};
    // 0 means no limit. The whole text is 18 long, so 18 keeps it and 17 does not. A value that is
    // followed by more is counted with its ", ": "alpha, beta, " is 13, so limit 13 keeps beta and
    // 12 does not. The dots come on top of the limit, and the first value stays even with limit 3.
    const struct {
        size_t limit;
        const char *out;
    } cases[] = {{0, "alpha, beta, gamma"}, {12, "alpha, ..."},       {13, "alpha, beta, ..."},
                 {3, "alpha, ..."},         {17, "alpha, beta, ..."}, {18, "alpha, beta, gamma"}};
    for (const auto &c : cases) {
        char *s = vallist_to_csv(l.head, c.limit);
        EXPECT_STREQ(s, c.out) << c.limit;
        free(s);
    }
    char *e = vallist_to_csv(nullptr, 0);
    EXPECT_STREQ(e, "<empty>");
    free(e);
}

// Reads resource-text quoting back: continuations, escapes, outer quotes.
std::string unquote(const std::string &q, bool *well_formed)
{
    *well_formed = true;
    std::string body = q;
    // The size check keeps a single quote character from being taken as both the opening and the
    // closing one.
    const bool quoted = body.size() >= 2 && body.front() == '"' && body.back() == '"';
    if (quoted)
        body = body.substr(1, body.size() - 2);
    std::string out;
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        // A backslash as the last character has nothing to escape, so the quoting is broken.
        if (i + 1 >= body.size()) {
            *well_formed = false;
            break;
        }
        // A backslash before a newline is a continuation and both are dropped; before another
        // character only the backslash goes. Either way the second character is stepped over, so
        // an escaped backslash does not start another escape.
        if (body[i + 1] != '\n')
            out += body[i + 1];
        i++;
    }
    return out;
}

TEST(VallistText, QuotingForResourceText)
{
    // Quotes are added for an empty text, a blank at either end, and characters such as colon,
    // comma, semicolon, hash, quote, backslash or newline; a blank in the middle needs none.
    // Quotes and backslashes inside get a backslash. One newline at the end is dropped, yet still
    // brings the quotes, while a newline in the middle is kept.
    const struct {
        const char *in;
        int force;
        const char *out;
    } cases[] = {{"", 0, "\"\""},
                 {"a b", 0, "a b"},
                 {" a", 0, "\" a\""},
                 {"a\t", 0, "\"a\t\""},
                 {"x\n", 0, "\"x\""},
                 {"say \"hi\"", 0, "\"say \\\"hi\\\"\""},
                 {"a\\b", 0, "\"a\\\\b\""},
                 {"plain", 1, "\"plain\""},
                 {"k:v", 0, "\"k:v\""},
                 {"a,b", 0, "\"a,b\""},
                 {"a;b", 0, "\"a;b\""},
                 {"#x", 0, "\"#x\""},
                 {"l1\nl2", 0, "\"l1\nl2\""}};
    for (const auto &c : cases) {
        EXPECT_STREQ(val_str(c.in, c.force), c.out) << c.in;
        EXPECT_STREQ(val_str_nowrap(c.in, c.force), c.out) << c.in;
    }
    EXPECT_STREQ(val_str(nullptr, 0), "\"\"");

    // Long values are quoted and continued; no line is cut inside an escape.
    std::mt19937 rng(4);
    for (int round = 0; round < 20; round++) {
        std::string text;
        // Lengths from 600 to 4599 fall on both sides of the line width, so some texts need
        // several continuations.
        const size_t n = 600 + rng() % 4000;
        for (size_t i = 0; i < n; i++) {
            const char pool[] = "abc \"\\\nxyz";
            // sizeof counts the closing null of the literal, and the - 1 keeps it from being drawn
            // and ending the text early.
            text += pool[rng() % (sizeof pool - 1)];
        }
        // Quoting drops a newline at the end, so such a text could not read back equal. The last
        // character is therefore replaced.
        if (text.back() == '\n' || text.back() == ' ')
            text.back() = 'e';
        const std::string wrapped = val_str(text.c_str(), 0);
        ASSERT_EQ(wrapped.front(), '"');
        bool ok = false;
        EXPECT_EQ(unquote(wrapped, &ok), text);
        EXPECT_TRUE(ok);
        // Counts the characters up to each newline, whether it comes from the text or from a
        // continuation, whose backslash is counted as well.
        size_t column = 0;
        for (size_t i = 0; i < wrapped.size(); i++) {
            if (wrapped[i] == '\n') {
                EXPECT_LE(column, 2046u);
                column = 0;
            } else {
                column++;
            }
        }
        const std::string flat = val_str_nowrap(text.c_str(), 0);
        EXPECT_EQ(unquote(flat, &ok), text);
        // The form without wrapping adds no line breaks: the only newlines are those of the text
        // itself.
        EXPECT_EQ(std::count(flat.begin(), flat.end(), '\n'),
                  std::count(text.begin(), text.end(), '\n'));
    }
    // The width alone forces quotes: 3 * 682 + 4 > 2048.
    EXPECT_EQ(val_str(std::string(681, 'a').c_str(), 0)[0], 'a');
    // 681 characters give 3 * 681 + 4 = 2047 and stay bare; 682 give 2050 and are quoted. The form
    // without wrapping has no such rule, so even 5000 plain characters stay bare.
    EXPECT_EQ(val_str(std::string(682, 'a').c_str(), 0)[0], '"');
    EXPECT_EQ(val_str_nowrap(std::string(5000, 'a').c_str(), 0)[0], 'a');
}

TEST(VallistText, TrimNewlineAndTab)
{
    const struct {
        const char *in, *out;
    } cases[] = {{"  a\t\tb \n", "a b"}, {"", ""},         {"a", "a"}, {" ", ""},
                 {"\n\na  b", "a b"},    {"x \t y", "x y"}};
    for (const auto &c : cases) {
        // The function works in place, so it needs a writable copy instead of the literal. Runs of
        // blanks shrink to one space: "x \t y" becomes "x y".
        std::string buf = c.in;
        EXPECT_STREQ(trim_string_with_newline_and_tab(buf.data()), c.out) << c.in;
    }
    EXPECT_EQ(trim_string_with_newline_and_tab(nullptr), nullptr);
}

TEST_F(VallistFiles, DisplayColumns)
{
    // Up to 20 values fill one column, up to 42 two, and more fill three. Rows are the count
    // divided by the columns, rounded up: 21 / 2 gives 11 and 43 / 3 gives 15. Values run down the
    // columns, so with 21 the second one starts at 12. With 43 the columns hold 15, 14 and 14, and
    // start at 1, 16 and 30.
    const struct {
        int n, rows;
        std::vector<int> first_row;
    } cases[] = {
        {20, 20, {1}}, {21, 11, {1, 12}}, {42, 21, {1, 22}}, {43, 15, {1, 16, 30}}, {3, 3, {1}}};
    for (const auto &c : cases) {
        Texts t;
        for (int i = 1; i <= c.n; i++)
            t.push_back("v" + std::to_string(i));
        List l(t);
        const std::string path = dir + "/display.txt";
        FILE *fp = fopen(path.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(vallist_display(fp, l.head), c.n);
        fclose(fp);
        const std::string out = read_all(path);
        std::vector<std::string> lines;
        std::stringstream ss(out);
        for (std::string line; std::getline(ss, line);)
            lines.push_back(line);
        // An ASSERT, because lines[0] is read below and must exist.
        ASSERT_EQ(static_cast<int>(lines.size()), c.rows) << c.n;
        std::string want;
        for (int num : c.first_row) {
            // The cells are padded to a fixed width, the last one in the row included, so the
            // blanks at the end of the line are part of the comparison. A single column has no
            // padding.
            char cell[64];
            if (c.n <= 20)
                snprintf(cell, sizeof cell, "\t%2d) %s", num, ("v" + std::to_string(num)).c_str());
            else if (c.n <= 42)
                snprintf(cell, sizeof cell, "\t%2d) %-24s", num,
                         ("v" + std::to_string(num)).c_str());
            else
                snprintf(cell, sizeof cell, " %2d) %-21s", num,
                         ("v" + std::to_string(num)).c_str());
            want += cell;
        }
        EXPECT_EQ(lines[0], want) << c.n;
    }
    // With 43 values the columns hold 15, 14 and 14: row 14 has all three
    // columns' last entries and row 15 only the first column's.
    Texts t;
    for (int i = 1; i <= 43; i++)
        t.push_back("v" + std::to_string(i));
    List l(t);
    const std::string path = dir + "/display43.txt";
    FILE *fp = fopen(path.c_str(), "w");
    vallist_display(fp, l.head);
    fclose(fp);
    std::vector<std::string> lines;
    std::stringstream ss(read_all(path));
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 15u);
    auto cell = [](int n) {
        char buf[64];
        snprintf(buf, sizeof buf, " %2d) %-21s", n, ("v" + std::to_string(n)).c_str());
        return std::string(buf);
    };
    // Index 13 is row 14: 14 in the first column, 15 + 14 = 29 in the second and 29 + 14 = 43 in
    // the third.
    EXPECT_EQ(lines[13], cell(14) + cell(29) + cell(43));
    EXPECT_EQ(lines[14], cell(15));

    List p{"a", "b"};
    const std::string printed = dir + "/print.txt";
    fp = fopen(printed.c_str(), "w");
    vallist_print(fp, p.head);
    val_print(fp, p.head);
    fclose(fp);
    // vallist_print puts a space after each value and ends the line; val_print writes the one
    // value and its space, without a newline.
    EXPECT_EQ(read_all(printed), "a b \na ");
}

TEST_F(VallistFiles, WriteAndReadBack)
{
    const std::string path = dir + "/values.txt";
    // The empty value becomes an empty line and must come back as a value, not be skipped.
    List l{"one", "", "two words", "\xc3\xa4"};
    EXPECT_EQ(vallist_write_file(l.head, path.c_str()), nullptr);
    EXPECT_EQ(read_all(path), std::string("one\n\ntwo words\n\xc3\xa4\n"));
    // The start value is no list, so reading must replace the pointer and not append to it. The
    // second read below depends on this too, as back still holds the address of the freed list.
    val *back = reinterpret_cast<val *>(0x1);
    EXPECT_EQ(vallist_from_file(&back, path.c_str()), nullptr);
    EXPECT_EQ(texts_of(back), l.texts());
    vallist_free(back);

    // A line longer than the read area becomes several values.
    std::ofstream(path) << std::string(12287, 'x') << "yz\nlast";
    EXPECT_EQ(vallist_from_file(&back, path.c_str()), nullptr);
    // The read area takes 12287 characters at a time; the remaining "yz" becomes a value of its
    // own and "last" is not affected.
    EXPECT_EQ(texts_of(back), (Texts{std::string(12287, 'x'), "yz", "last"}));
    vallist_free(back);
}

TEST_F(VallistFiles, FileErrors)
{
    val *l = reinterpret_cast<val *>(0x1);
    const std::string missing = dir + "/missing";
    errinfo *e = vallist_from_file(&l, missing.c_str());
    // The out pointer is cleared on failure too, so the caller is not left with the old value.
    EXPECT_EQ(l, nullptr);
    ASSERT_NE(e, nullptr);
    // The error carries its message twice: as id, form and arguments, where the form keeps its %s,
    // and as finished text with the file name filled in. The caller owns it and releases it with
    // msg_free.
    EXPECT_EQ(e->structext.id, 157515);
    EXPECT_STREQ(e->structext.form, "Unable to open file '%s' for reading\n");
    ASSERT_EQ(e->structext.argcount, 1);
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_FILE);
    EXPECT_EQ(e->structext.args[0]->arg, missing);
    EXPECT_NE(std::string(e->text).find(missing), std::string::npos);
    msg_free(e);

    List v{"a", "b"};
    const std::string bad = dir + "/no/such/dir";
    e = vallist_write_file(v.head, bad.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 157516);
    EXPECT_STREQ(e->structext.form, "Unable to open file '%s' for writing\n");
    msg_free(e);

    // A full disk is a failure even when it shows only at the flush.
    if (access("/dev/full", W_OK) == 0) {
        // Opening /dev/full works and writing to it fails. Two short values fit in the stream's
        // buffer, so the failure comes late, and the error names the last value, "b", not the
        // first.
        e = vallist_write_file(v.head, "/dev/full");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, 157517);
        EXPECT_STREQ(e->structext.form, "Unable to write value #%lu '%s' to file (rc=%d)");
        ASSERT_EQ(e->structext.argcount, 3);
        EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_LONG);
        EXPECT_EQ(e->structext.args[1]->argdesc, ARGDESC_STRING);
        EXPECT_EQ(e->structext.args[2]->argdesc, ARGDESC_INT);
        EXPECT_STREQ(e->structext.args[1]->arg, "b");
        msg_free(e);
    }
}

}  // namespace
