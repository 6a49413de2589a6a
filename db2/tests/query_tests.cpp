// DB2 object names and wildcards: the object-space and log-name parsers
// with their messages, and the wildcard comparison checked against the C
// library's fnmatch wherever the pattern holds no character fnmatch treats
// specially besides "*" and "?".
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db2/qvrdb2_query.h"

namespace {

// Feeds tables of names to the object-space parser, the log-name parser and the wildcard
// comparison. The parsers return an error pointer and write their result through an argument, so
// each row gives both the expected message number and the expected output. The helper here turns
// an error into its number, with 0 for null, and frees it, so an error passed to it must not be
// used afterwards.
int number_of(errinfo *e)
{
    const int n = e ? static_cast<int>(e->structext.id) : 0;
    if (e)
        msg_free(e);
    return n;
}

TEST(DB2Names, ObjectSpaceNamesGiveDatabaseAndNode)
{
    // Database and node are parsed independently, so a bad node part still yields SAMPLE with no
    // error. Node 1000 is accepted and 1001 is not. NODE without digits gives 177130, while
    // lower-case node is not recognised and gives 177129. Repeated slashes count as one.
    struct Row {
        const char *space;
        int db_msg;
        const char *db;
        int node_msg;
        int32_t node;
    } rows[] = {
        {"/SAMPLE/NODE0000", 0, "SAMPLE", 0, 0},
        {"/SAMPLE/NODE0000/DB2LOG/", 0, "SAMPLE", 0, 0},
        {"//SAMPLE//NODE1000", 0, "SAMPLE", 0, 1000},
        {"/SAMPLE/NODE1001/DB2LOG", 0, "SAMPLE", 142402, -1},
        {"/SAMPLE/NODE99999999999999999999", 0, "SAMPLE", 142402, -1},
        {"/SAMPLE/NODEX", 0, "SAMPLE", 177130, -1},
        {"/SAMPLE/NODE", 0, "SAMPLE", 177130, -1},
        {"/SAMPLE/node0000", 0, "SAMPLE", 177129, -1},
        {"/SAMPLE", 177129, "", 177129, -1},
        {"", 142401, "", 142401, -1},
    };
    for (const Row &row : rows) {
        // Cleared for each row, so the empty string expected after a failure is not left over from
        // the row before.
        char db[256] = {};
        EXPECT_EQ(number_of(get_dbName_from_objSpaceName(row.space, db, sizeof db)), row.db_msg)
            << row.space;
        EXPECT_STREQ(db, row.db) << row.space;
        // No row expects 77, so a parser that returned without writing the node would be noticed;
        // on failure it must store -1.
        int32_t node = 77;
        EXPECT_EQ(number_of(get_nodeNum_from_objSpaceName(row.space, &node)), row.node_msg)
            << row.space;
        EXPECT_EQ(node, row.node) << row.space;
    }
    // Three characters and the terminator fit, so SAMPLE is shortened to SAM without an error.
    char small[4];
    EXPECT_EQ(number_of(get_dbName_from_objSpaceName("/SAMPLE/NODE0000", small, sizeof small)), 0);
    EXPECT_STREQ(small, "SAM");
}

TEST(DB2Names, LogNamesGiveChainAndSequence)
{
    // Stands for no number, both when parsing fails and when the digits exceed 32 bits. The second
    // case reports no message, so callers must look at the value as well.
    const uint32_t none = UINT32_MAX;
    // 257 digits in each part, one more than the parsers take. The next string has exactly 256,
    // made of 255 zeros and a final digit, and so reads as 9 and 8.
    const std::string too_long = "/C" + std::string(257, '1') + "_S" + std::string(257, '2') +
                                 ".LOG";
    const std::string longest = "/C" + std::string(255, '0') + "9_S" + std::string(255, '0') +
                                "8.LOG";
    // The two parts fail separately: "/C_S0000001.LOG" has no chain but sequence 1. The chain
    // needs a capital C and does not look at the ending, while the sequence accepts a lower-case s
    // and .log but requires the ending.
    struct Row {
        std::string path;
        int chain_msg;
        uint32_t chain;
        int seq_msg;
        uint32_t seq;
    } rows[] = {
        {"/C0000005_S0000123.LOG", 0, 5, 0, 123},
        {"/c0000005_S0000123.LOG", 177131, none, 0, 123},
        {"/C0000005_s0000123.log", 0, 5, 0, 123},
        {"/C_S0000001.LOG", 177133, none, 0, 1},
        {"/C0000001_S.LOG", 0, 1, 177135, none},
        {"/C00x1_S0000001.LOG", 177133, none, 0, 1},
        {"/C0000001_S0000001", 0, 1, 177131, none},
        {"/C0000001.LOG_S0000001", 177133, none, 177131, none},
        {"/C99999999999_S4294967296.LOG", 0, none, 0,
         none},  // too large for 32 bits: never a real number
        // 256 digits are still a number.
        {longest, 0, 9, 0, 8},
        {too_long, 177132, none, 177134, none},
        {"", 142405, none, 142405, none},
    };
    for (const Row &row : rows) {
        // 7 is not an expected result in any row, so an output left unwritten shows up.
        uint32_t chain = 7, seq = 7;
        // The label is cut to 40 characters to keep the names with hundreds of digits out of
        // failure messages.
        EXPECT_EQ(number_of(get_chainNum_from_objPathName(row.path.c_str(), &chain)), row.chain_msg)
            << row.path.substr(0, 40);
        EXPECT_EQ(chain, row.chain) << row.path.substr(0, 40);
        EXPECT_EQ(number_of(get_sequenceNum_from_objPathName(row.path.c_str(), &seq)), row.seq_msg)
            << row.path.substr(0, 40);
        EXPECT_EQ(seq, row.seq) << row.path.substr(0, 40);
    }
    EXPECT_EQ(is_all_digits("0123456789"), 1);
    // Empty text holds no digit and is refused, as are signs and blanks, so a name part that
    // passes is purely a number.
    for (const char *t : {"", "12a", " 1", "-1"})
        EXPECT_EQ(is_all_digits(t), 0) << t;
    EXPECT_EQ(is_all_digits(nullptr), 0);
}

TEST(DB2Names, WildcardsMatchTheWholeNameWithOnlyStarAndQuestionMark)
{
    // The two long rows of a's with nine stars guard against a matcher that tries every split for
    // every star: the one without a final b fails only after all of them, which could take
    // extremely long.
    struct Row {
        const char *name, *pattern;
        bool match;
    } rows[] = {
        {"/DB_BACKUP.20240101120000.1", "/DB_BACKUP.2024*.1", true},
        {"/DB_BACKUP.20240101120000.10", "/DB_BACKUP.2024*.1", false},
        {"/DB_BACKUP.20240101120000.1", "/DB_BACKUP.2024*", true},
        {"/C0000005_S0000123.LOG", "/C0000005_S???????.LOG", true},
        {"/C0000005_S00001234.LOG", "/C0000005_S???????.LOG", false},
        {"/C0000006_S0000123.LOG", "/C0000005_S???????.LOG", false},
        {"/C0000005_S0000123.LOG", "*.LOG", true},
        {"/C0000005_S0000123.LOGX", "*.LOG", false},
        {"/C0000005_S0000123XLOG", "*.LOG", false},     // "." is a dot, not any character
        {"x/C0000005_S0000123.LOG", "/C*.LOG", false},  // anchored at the start too
        {"/C1_S1.LOG", "/C*_S*.LOG", true},
        {"/C1_S1.LOG", "*", true},
        {"", "*", true},
        {"", "?", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*b", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*b", false},
        {"/C0000001_S0000001.LOG", "/C0000001_S0000001.LOG", true},
        {"/C0000001_S0000002.LOG", "/C0000001_S0000001.LOG", false},
        {"a+b", "a+?", true},  // a regular expression's signs are plain characters
        {"ab", "a+?", false},
        {"a[1]", "a[?]", true},
        {"a1", "a[1]*", false},
    };
    for (const Row &row : rows) {
        // As with strcmp, 0 means a match.
        EXPECT_EQ(_qxbsa_strcmp(0, row.name, row.pattern) == 0, row.match)
            << row.name << " ~ " << row.pattern;
        // Brackets form a set and a backslash escapes in fnmatch, but here they are plain: "a[?]"
        // matches "a[1]", which fnmatch would refuse. Flags of 0 let its star cross a slash, as
        // the rows need.
        if (!strpbrk(row.pattern, "[]\\")) {
            EXPECT_EQ(fnmatch(row.pattern, row.name, 0) == 0, row.match) << "fnmatch " << row.name;
        }
    }
    // Only inequality is checked, so the sign of the result should not be relied on for ordering.
    EXPECT_NE(_qxbsa_strcmp(0, "abc", "abd"), 0);
    EXPECT_EQ(string_contains_wildcards("/C*"), 1);
    EXPECT_EQ(string_contains_wildcards("/C?"), 1);
    EXPECT_EQ(string_contains_wildcards("/C0.LOG"), 0);
}

}  // namespace
