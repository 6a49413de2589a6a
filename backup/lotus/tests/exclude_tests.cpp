// Exclude lists: wildcard conversion (judged also by grep -E), matching with
// and without regular expressions, the file and value-list builders, and the
// split of the backup-configuration resources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes_save.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/util/tqv_error.h"
#include "qvr/lib/rap/resource.h"

namespace {

// Checks exclude lists from the conversion of a pattern to the verdict on a path, and then how
// configuration resources are split into two attribute lists. The builders put entries in front of
// head_; registering head_ with toExclude makes it the list that later match calls consult. As an
// insertion changes the head, a list has to be registered again after it grows. Matching also
// needs the process record that SetUp initialises, and reads from it whether patterns are regular
// expressions.
class LotusExcludeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notes_save_init(&record_, nullptr);
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char dir[] = "/tmp/lotus_exclude_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        // Takes the list out of use before it is freed; otherwise the matcher would be left
        // pointing at released entries.
        toExclude(EXCLUDE_REGISTER, nullptr);
        freeExcludeList(head_);
        notes_save_destroy(&record_);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::vector<std::string> patterns() const
    {
        std::vector<std::string> out;
        for (const ExcludeListEntry *e = head_; e; e = e->next)
            out.emplace_back(e->pattern);
        return out;
    }
    std::string write(const std::string &name, const std::string &text) const
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    bool excluded(const char *path) { return toExclude(EXCLUDE_MATCH, path) == 1; }

    notes_save record_;
    ExcludeListEntry *head_ = nullptr;
    std::string dir_;
};

// Asks grep for a second opinion on the same expression. Single quotes keep the shell from
// touching $ and backslashes, so neither argument may contain one. An expression grep rejects also
// returns false, since only exit status 0 counts as a match.
bool grep_matches(const std::string &expr, const std::string &path)
{
    const std::string cmd = "printf '%s\\n' '" + path + "' | grep -E -q -e '" + expr +
                            "' 2>/dev/null";
    return system(cmd.c_str()) == 0;
}

struct ConversionCase {
    const char *pattern;
    const char *expr;
    std::vector<std::pair<const char *, bool>> paths;
};

TEST_F(LotusExcludeTest, WildcardsConvertAndMatchAsGrepDoes)
{
    const std::vector<ConversionCase> cases = {
        {"*.box", "[^/]*[.]box$", {{"/data/mail/a.box", true}, {"/data/mail/a.boxx", false}}},
        {"/data/*/tmp/*",
         "/data/.*tmp/.*",
         {{"/data/x/tmp/y", true}, {"/data/tmp/x", true}, {"/data/x/y", false}}},
        {"a?c.nsf", "a.c[.]nsf$", {{"/d/abc.nsf", true}, {"/d/ac.nsf", false}}},
        {"*/*.ntf", "[^/]*/.*[.]ntf$", {{"/a/b/c.ntf", true}, {"/a/b/c.ntf1", false}}},
        {"*.log*", "[^/]*[.]log.*", {{"/x/y.log.1", true}, {"/x/ylog", false}}},
        // No wildcard: the entry stands for itself anywhere in the path.
        {"/data/mail.nsf",
         "/data/mail\\.nsf",
         {{"/data/mail.nsf", true},
          {"/data/mail.nsf.bak", true},
          {"/old/data/mail.nsf", true},
          {"/old/data/mailxnsf", false}}},
        {"a[1]$^b", "a\\[1]\\$\\^b", {{"/a[1]$^b", true}, {"/a1b", false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        char out[EXCLUDE_PATTERN_SIZE];
        ASSERT_TRUE(convertWildcardToRegex(c.pattern, out, sizeof(out)));
        EXPECT_STREQ(out, c.expr);
        // The list registered for the previous case ends here, so no path may be matched until the
        // new one is registered below.
        freeExcludeList(head_);
        head_ = nullptr;
        ASSERT_EQ(insertExcludeListEntry(c.pattern, &head_, nullptr), nullptr);
        ASSERT_EQ(toExclude(EXCLUDE_REGISTER, head_), 1);
        for (const auto &[path, hit] : c.paths) {
            SCOPED_TRACE(path);
            EXPECT_EQ(excluded(path), hit);
            // Grep must agree with the matcher on each path, which tests the converted text apart
            // from the code that uses it.
            EXPECT_EQ(grep_matches(out, path), hit);
        }
    }
}

TEST_F(LotusExcludeTest, ConversionThatDoesNotFitIsRefusedAndNeverMatches)
{
    const std::string dots(400, '.');  // 1200 bytes once converted
    const std::string pattern = dots + "*";
    // Starts as "x" so that the empty string expected below proves the buffer was cleared on
    // refusal.
    char out[EXCLUDE_PATTERN_SIZE] = "x";
    EXPECT_FALSE(convertWildcardToRegex(pattern.c_str(), out, sizeof(out)));
    EXPECT_STREQ(out, "");
    char exact[8], short_by_one[7];  // "[^/]*b$" and its terminator take 8
    EXPECT_TRUE(convertWildcardToRegex("*b", exact, sizeof(exact)));
    EXPECT_STREQ(exact, "[^/]*b$");
    EXPECT_FALSE(convertWildcardToRegex("*b", short_by_one, sizeof(short_by_one)));
    // The insertion succeeds because the pattern is stored unconverted, at 401 characters; the
    // conversion that fails comes later and leaves an entry that matches nothing.
    ASSERT_EQ(insertExcludeListEntry(pattern.c_str(), &head_, nullptr), nullptr);
    toExclude(EXCLUDE_REGISTER, head_);
    // Four hundred dots and an x would match if the pattern could be converted.
    EXPECT_FALSE(excluded((dots + "x").c_str()));
}

TEST_F(LotusExcludeTest, RegularExpressionsAreTakenAsTheyStand)
{
    record_.regexp = 1;
    ASSERT_EQ(insertExcludeListEntry("^/data/", &head_, nullptr), nullptr);
    ASSERT_EQ(insertExcludeListEntry("[.]ntf$", &head_, nullptr), nullptr);
    // Accepted at insertion and passed over when matching, without disturbing the other entries.
    // It is not compared as plain text either: /x/bad[ stays included.
    ASSERT_EQ(insertExcludeListEntry("bad[", &head_, nullptr), nullptr);  // never compiles
    toExclude(EXCLUDE_REGISTER, head_);
    const std::vector<std::pair<const char *, bool>> cases = {
        {"/data/a.nsf", true}, {"/old/data/a.nsf", false}, {"/x/t.ntf", true},
        {"/x/bad[", false},    {"/x/t.ntfx", false},
    };
    for (const auto &[path, hit] : cases)
        EXPECT_EQ(excluded(path), hit) << path;
    EXPECT_EQ(toExclude(EXCLUDE_MATCH, nullptr), 0);
    // An unknown operation gives 0 even for a path the registered list excludes.
    EXPECT_EQ(toExclude(7, "/data/a.nsf"), 0);
}

TEST_F(LotusExcludeTest, NewestEntryFirstDuplicatesSkippedOutcomeIndependentOfOrder)
{
    ASSERT_EQ(insertExcludeListEntry("*.box", &head_, nullptr), nullptr);
    ASSERT_EQ(insertExcludeListEntry("/tmp/", &head_, nullptr), nullptr);
    ASSERT_EQ(insertExcludeListEntry("*.box", &head_, nullptr), nullptr);
    // The second "*.box" is dropped and does not move the first to the front.
    EXPECT_EQ(patterns(), (std::vector<std::string>{"/tmp/", "*.box"}));
    toExclude(EXCLUDE_REGISTER, head_);
    // The four paths cover both entries, each one alone, and neither.
    EXPECT_TRUE(excluded("/tmp/a.box"));
    EXPECT_TRUE(excluded("/d/a.box"));
    EXPECT_TRUE(excluded("/tmp/a.nsf"));
    EXPECT_FALSE(excluded("/d/a.nsf"));

    const std::string longer(1500, 'a');
    ExcludeListEntry *cut = newExcludeListEntry(longer.c_str(), nullptr);
    ASSERT_NE(cut, nullptr);
    // Storing cuts an overlong pattern to 1023 characters, while converting one that does not fit
    // is refused.
    EXPECT_EQ(std::string(cut->pattern), longer.substr(0, 1023));
    freeExcludeList(cut);
}

TEST_F(LotusExcludeTest, WithoutTheProcessRecordNothingIsExcluded)
{
    ASSERT_EQ(insertExcludeListEntry("/", &head_, nullptr), nullptr);
    toExclude(EXCLUDE_REGISTER, head_);
    // Shows that the entry does match, so the 0 below can only come from the missing record.
    EXPECT_TRUE(excluded("/a"));
    notes_save_destroy(&record_);
    EXPECT_EQ(toExclude(EXCLUDE_MATCH, "/a"), 0);
    // TearDown destroys the record again, so it has to be a live one by then.
    notes_save_init(&record_, nullptr);
}

TEST_F(LotusExcludeTest, FileEntriesAreTrimmedLinesAndBlankLinesSkipped)
{
    // Covers blanks around an entry, a duplicate, an empty line, one of blanks only, a carriage
    // return, and a last line without a line end.
    const std::string file = write("ex", "  /a \t\n/a\n\n   \t\n*.box\r\n/last");
    ASSERT_EQ(addExcludeListFromFile(&head_, file.c_str(), nullptr), nullptr);
    EXPECT_EQ(patterns(), (std::vector<std::string>{"/last", "*.box", "/a"}));

    // An empty or blank file only logs; no file name does nothing.
    const std::string blank = write("blank", "  \n\t\n");
    ASSERT_EQ(addExcludeListFromFile(&head_, blank.c_str(), nullptr), nullptr);
    ASSERT_EQ(addExcludeListFromFile(&head_, nullptr, nullptr), nullptr);
    ASSERT_EQ(addExcludeListFromFile(&head_, "", nullptr), nullptr);
    EXPECT_EQ(patterns().size(), 3u);
}

TEST_F(LotusExcludeTest, BuilderFailuresFreeTheListAndClearTheHead)
{
    struct Case {
        int msgnum;
        int64_t code;
        // A plain function pointer, so the lambdas can capture nothing and receive the head and
        // the directory as arguments.
        tqv_error_t (*run)(ExcludeListEntry **, const std::string &);
    };
    const std::vector<Case> cases = {
        {29920, 16,
         [](ExcludeListEntry **h, const std::string &dir) {
             return addExcludeListFromFile(h, (dir + "/missing").c_str(), nullptr);
         }},
        {29919, 13,
         [](ExcludeListEntry **, const std::string &) {
             return addExcludeListFromFile(nullptr, "/x", nullptr);
         }},
        {66063, 13,
         [](ExcludeListEntry **, const std::string &) {
             return addExcludeListFromVallist(nullptr, nullptr, nullptr);
         }},
        {66065, 13,
         [](ExcludeListEntry **, const std::string &) {
             return insertExcludeListEntry("/a", nullptr, nullptr);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msgnum);
        // Makes sure there is a list to lose. After the first case the head is null and this
        // starts a new list; in later rounds the entry is a duplicate and is skipped.
        ASSERT_EQ(insertExcludeListEntry("/kept", &head_, nullptr), nullptr);
        tqv_error_t err = c.run(&head_, dir_);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->area, 100);
        EXPECT_EQ(err->code, c.code);
        ASSERT_NE(err->err, nullptr);
        EXPECT_EQ(err->err->structext.id, c.msgnum);
        tqv_error_destroy(err);
        // Only this case was handed the fixture's head. It must come back null, or TearDown would
        // free the released entries a second time.
        if (c.msgnum == 29920) {
            EXPECT_EQ(head_, nullptr);
        }
    }
}

TEST_F(LotusExcludeTest, ValueListEntriesInOrder)
{
    val *values = vallist_build("/a", "*.box", "/a", nullptr);
    ASSERT_EQ(addExcludeListFromVallist(values, &head_, nullptr), nullptr);
    // Freed before the patterns are compared, so the entries must hold their own copies of the
    // text.
    vallist_free(values);
    EXPECT_EQ(patterns(), (std::vector<std::string>{"*.box", "/a"}));
    // A null value list adds nothing and is no error as long as the head is given; with both null
    // the call is refused.
    ASSERT_EQ(addExcludeListFromVallist(nullptr, &head_, nullptr), nullptr);
    EXPECT_EQ(patterns().size(), 2u);
}

// Chains the lists in the order given. The tail points at the link to fill next, so the first
// element needs no special case, and calloc leaves the last next null. The attributes are stored,
// not copied, so they belong to the resource list from then on.
reslist *resources(const std::vector<attr *> &lists)
{
    reslist *head = nullptr, **tail = &head;
    for (attr *a : lists) {
        *tail = static_cast<reslist *>(calloc(1, sizeof(reslist)));
        (*tail)->res.attrs = a;
        tail = &(*tail)->next;
    }
    return head;
}

TEST(LotusConfigAttrs, ResourcesSplitByNameWithoutTheirIdentity)
{
    // In attrlist_build a null ends the values of one attribute and a further null ends the list:
    // "QVR_DAOS", "a", "b", null is one attribute with two values.
    reslist *list = resources({
        attrlist_build("type", "QVR backup configuration", nullptr, "name", "LOTUS", nullptr,
                       "QVR_FOLLOW_LINKS", "FALSE", nullptr, nullptr),
        attrlist_build("type", "x", nullptr, "name", "Lotus_DAOS", nullptr, "Resource Identifier",
                       "1.2", nullptr, "QVR_DAOS", "a", "b", nullptr, nullptr),
        attrlist_build("name", "LOTUS", nullptr, "QVR_REGEXP", "TRUE", nullptr, nullptr),
    });
    attr *lotus = nullptr, *daos = nullptr;
    ASSERT_EQ(cfg_process_bkup_config_attr(list, nullptr, &lotus, &daos), nullptr);
    // The later LOTUS resource replaced the earlier one.
    ASSERT_EQ(attr_count(lotus), 1u);
    EXPECT_STREQ(attrlist_getvalue(lotus, "QVR_REGEXP"), "TRUE");
    // Three attributes went in; type, name and Resource Identifier are left out, so QVR_DAOS alone
    // remains.
    ASSERT_EQ(attr_count(daos), 1u);
    const attr *d = attrlist_find(daos, "QVR_DAOS");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->values->next, nullptr);
    EXPECT_STREQ(d->values->next->text, "b");
    // Both results are the caller's to free, apart from the resource list.
    attrlist_free(lotus);
    attrlist_free(daos);
    reslist_free(list);
}

TEST(LotusConfigAttrs, RefusalsCarryTheirMessages)
{
    reslist *list = resources({
        attrlist_build("name", "LOTUS", nullptr, "A", "1", nullptr, nullptr),
        attrlist_build("name", "DB2", nullptr, nullptr),
    });
    attr *lotus = nullptr, *daos = nullptr;
    struct Case {
        int msgnum;
        int64_t code;
        attr **lotusOut, **daosOut;
    };
    // The same list serves all three cases although it holds the unknown name DB2. The first two
    // still report the null output pointer, so the pointers are checked before the names.
    const std::vector<Case> cases = {{72427, 13, nullptr, &daos},
                                     {76679, 13, &lotus, nullptr},
                                     {76680, 1000, &lotus, &daos}};
    for (const auto &c : cases) {
        tqv_error_t err = cfg_process_bkup_config_attr(list, nullptr, c.lotusOut, c.daosOut);
        ASSERT_NE(err, nullptr) << c.msgnum;
        EXPECT_EQ(err->area, 100);
        EXPECT_EQ(err->code, c.code);
        ASSERT_NE(err->err, nullptr);
        EXPECT_EQ(err->err->structext.id, c.msgnum);
        if (c.msgnum == 76680) {
            char *text = tqv_error_get_ascii_text(err);
            EXPECT_STREQ(text,
                         "Expected attribute name 'LOTUS' or 'Lotus_DAOS'. Instead the symbol "
                         "'DB2' was found.");
            free(text);
        }
        tqv_error_destroy(err);
    }
    // LOTUS stands before DB2 in the list, so attributes may already have been handed out when the
    // error came; they are freed even though each call failed.
    attrlist_free(lotus);
    attrlist_free(daos);
    reslist_free(list);
}

}  // namespace
