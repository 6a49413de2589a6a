// The archived-log cache without a server: counts per chain and per
// sequence, the highest chain kept per sequence, look-ups keyed on
// (node, number), a node's removal, the pool's names and the switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db2/qvrdb2_logcache.h"
#include "module/log/tqv_logger.h"
#include "testutil/testfiles.h"

namespace {

// Builds a descriptor whose other fields are zero, since the cache takes its numbers from the path
// name. A path too long for the field would be cut, not overrun it.
ObjectDescriptor named(const char *path)
{
    ObjectDescriptor d{};
    snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "%s", path);
    return d;
}

TEST(DB2LogCache, CountsPerChainAndSequenceWithTheHighestChain)
{
    DB2LOGCache c("db2inst1", "SAMPLE");
    EXPECT_TRUE(c.is_cache_empty());
    // Any order: the highest chain wins whichever came first.
    for (const char *p : {"/C0000004_S0000020.LOG", "/C0000003_S0000010.LOG",
                          "/C0000002_S0000020.LOG", "/C0000003_S0000011.LOG"}) {
        // The last argument is the node. Each file is entered twice, once under its chain and once
        // under its sequence, because the two counts are kept separately. Sequence 20 meets chain
        // 4 before chain 2, so a plain overwrite would end with 2.
        EXPECT_TRUE(c.cacheChainNum(nullptr, 0, named(p), 0)) << p;
        EXPECT_TRUE(c.cacheSequenceNum(nullptr, 0, named(p), 0)) << p;
    }
    // The same file under node 1 must open a count of its own there, not raise node 0's.
    EXPECT_TRUE(c.cacheChainNum(nullptr, 0, named("/C0000003_S0000010.LOG"), 1));
    EXPECT_FALSE(c.is_cache_empty());
    struct Row {
        int32_t node;
        uint32_t chain;
        int count;  // 0: absent
    } chains[] = {{0, 3, 2}, {0, 2, 1}, {0, 4, 1}, {1, 3, 1}, {0, 5, 0}, {2, 3, 0}};
    // Node 0 has chain 3 twice, from sequences 10 and 11, while node 1 has it once. The rows with
    // count 0 expect a null entry: chain 5 was not entered, and node 2 is unknown.
    for (const Row &row : chains) {
        const DB2LOGChain *e = c.find_log_chain_in_cache(row.node, row.chain);
        EXPECT_EQ(e ? e->getNumS() : 0, row.count) << row.node << "/" << row.chain;
    }
    const DB2LOGSequence *s = c.find_log_sequence_in_cache(0, 20);
    ASSERT_NE(s, nullptr);
    // Sequence 20 was seen in chains 4 and 2, which gives two chains and a highest of 4.
    EXPECT_EQ(s->getNumC(), 2);
    EXPECT_EQ(s->getHighestChainNum(), 4u);
    EXPECT_EQ(c.find_log_sequence_in_cache(1, 20), nullptr);
    EXPECT_TRUE(c.find_nodeNum_in_cache(1));
    c.remove_node_from_cache(1);
    EXPECT_FALSE(c.find_nodeNum_in_cache(1));
    EXPECT_NE(c.find_log_chain_in_cache(0, 3), nullptr) << "other nodes stay";

    // Refused here are an empty path, the nodes -1 and 1001 on either side of the range, and names
    // whose number is not made of digits.
    struct Bad {
        const char *path;
        int32_t node;
    } bad[] = {{"", 0},
               {"/C0000001_S0000001.LOG", -1},
               {"/C0000001_S0000001.LOG", 1001},
               {"/CXX_S0000001.LOG", 0},
               {"/C0000001_SXX.LOG", 0}};
    // A number that does not parse is said in the log.
    const std::string dir = testutil::make_temp_dir("db2logcache");
    tqv_logger_t lg = tqv_logger_create((dir + "/log").c_str(), TQV_LOG_NEWLINE, 9);
    for (const Bad &b : bad) {
        EXPECT_FALSE(c.cacheSequenceNum(lg, 0, named(b.path), b.node)) << b.path;
        // The "_SXX" name still has a readable chain number, so only the sequence call is expected
        // to refuse it.
        if (std::string(b.path).find("_SXX") == std::string::npos) {
            EXPECT_FALSE(c.cacheChainNum(lg, 0, named(b.path), b.node)) << b.path;
        }
    }
    tqv_logger_destroy(lg);
    const std::string said = testutil::read_file(dir + "/log");
    for (const char *text : {"The value 'XX' is not numeric for log chain number.",
                             "The value 'XX' is not numeric for log sequence number."})
        EXPECT_NE(said.find(text), std::string::npos) << said;
    testutil::remove_tree(dir);
    // A chain number past the counter's range is no chain to cache.
    EXPECT_FALSE(c.cacheChainNum(nullptr, 0, named("/C99999999999_S0000001.LOG"), 0));
    // 99999999999 is beyond the 32-bit maximum of 4294967295. This look-up makes sure the number
    // was not clamped to that maximum and stored there.
    EXPECT_EQ(c.find_log_chain_in_cache(0, UINT32_MAX), nullptr);

    // A handle that is no live session copies the descriptor as it is.
    std::vector<unsigned char> not_a_session(1 << 20);
    DB2LOGChain chain;
    chain.setObjDesc(reinterpret_cast<BSA_Handle>(not_a_session.data()),
                     named("/C0000007_S0000001.LOG"));
    EXPECT_STREQ(chain.getObjDesc().objectName.pathName, "/C0000007_S0000001.LOG");
}

TEST(DB2LogCache, PoolByExactNamesAndLookupsThroughIt)
{
    // The pool outlives a single test, so it is emptied at the start and again at the end.
    destroy_db2logcache_pool();
    EXPECT_EQ(init_db2logcache(nullptr, "", "SAMPLE"), nullptr);
    EXPECT_EQ(init_db2logcache(nullptr, "inst1", nullptr), nullptr);
    DB2LOGCache *c = init_db2logcache(nullptr, "INST1", "SAMPLE");
    ASSERT_NE(c, nullptr);
    // A second init with the same names must return the existing cache, not replace it. The
    // lower-case look-up after it shows that names are matched with their case.
    EXPECT_EQ(init_db2logcache(nullptr, "INST1", "SAMPLE"), c);
    EXPECT_EQ(find_db2logcache("inst1", "SAMPLE"), nullptr);
    // A cache that exists but holds nothing does not count as valid; it does once a log has been
    // entered below.
    EXPECT_EQ(is_cache_valid("INST1", "SAMPLE"), 0);

    // 7 is a mark that no look-up here would return, so it shows whether a failed or missed
    // look-up wrote to count.
    int32_t count = 7;
    ObjectDescriptor d = named("untouched");
    errinfo *e = find_log_chain_in_cache(nullptr, "INST1", "SAMPLE", 0, 3, &count, &d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 177124) << "empty cache";
    msg_free(e);

    c->cacheChainNum(nullptr, 0, named("/C0000003_S0000010.LOG"), 0);
    c->cacheSequenceNum(nullptr, 0, named("/C0000003_S0000010.LOG"), 0);
    EXPECT_EQ(is_cache_valid("INST1", "SAMPLE"), 1);
    EXPECT_EQ(is_node_cached("INST1", "SAMPLE", 0), 1);
    EXPECT_EQ(is_node_cached("INST1", "SAMPLE", 1), 0);
    // Each bad argument has its own error number. The last row is a proper question for a chain
    // that is not cached, and that is no error: the caller has to tell a miss by the outputs
    // staying unchanged.
    struct Row {
        const char *instance;
        int32_t node;
        uint32_t number;
        int msg;
    } rows[] = {{"", 0, 3, 177121},
                {"INST1", 1001, 3, 142438},
                {"INST1", 0, UINT32_MAX, 177123},
                {"OTHER", 0, 3, 177125},
                {"INST1", 0, 9, 0}};
    for (const Row &row : rows) {
        e = find_log_chain_in_cache(nullptr, row.instance, "SAMPLE", row.node, row.number, &count,
                                    &d);
        EXPECT_EQ(e ? static_cast<int>(e->structext.id) : 0, row.msg)
            << row.instance << " " << row.number;
        if (e)
            msg_free(e);
    }
    EXPECT_EQ(count, 7) << "a miss leaves the outputs";
    // The descriptor may be null when only the count is wanted.
    EXPECT_EQ(find_log_chain_in_cache(nullptr, "INST1", "SAMPLE", 0, 3, &count, nullptr), nullptr);
    EXPECT_EQ(count, 1);
    // UINT32_MAX is refused as a sequence number as well, with 177126 where the chain look-up
    // gives 177123.
    e = find_log_sequence_in_cache(nullptr, "INST1", "SAMPLE", 0, UINT32_MAX, &count, nullptr);
    EXPECT_EQ(e ? static_cast<int>(e->structext.id) : 0, 177126);
    if (e)
        msg_free(e);
    e = build_db2logcache(nullptr, "INST2", "SAMPLE", 0, nullptr);
    EXPECT_EQ(e ? static_cast<int>(e->structext.id) : 0, 177120);
    if (e)
        msg_free(e);
    // This ends the life of c, which must not be used from here on.
    destroy_db2logcache_pool();
    EXPECT_EQ(find_db2logcache("INST1", "SAMPLE"), nullptr);
}

TEST(DB2LogCache, ChainAndSequenceQuestionsAndTheSwitch)
{
    // Seven question marks in the sequence place ask about a whole chain, and in the chain place
    // about a sequence. Lower-case names count too, and a name with both numbers given asks
    // neither.
    struct Row {
        const char *path;
        int chain_question, sequence_question;
    } rows[] = {{"/C0000005_S???????.LOG", 1, 0},
                {"/C0000005_s???????.log", 1, 0},
                {"/C???????_S0000123.LOG", 0, 1},
                {"/c???????_S0000123.LOG", 0, 1},
                {"/C0000005_S0000123.LOG", 0, 0}};
    // Only "true", in either case, turns the cache off; an empty value and "yes" leave it on. The
    // variable changes within one process, so the answer has to be worked out anew for each value.
    for (const char *value : {"", "false", "yes", "TRUE", "true"}) {
        setenv("DB2LOGCACHE_DISABLED", value, 1);
        const bool off = strcasecmp(value, "true") == 0;
        EXPECT_EQ(is_db2logcache_disabled(), off ? 1 : 0) << value;
        for (const Row &row : rows) {
            EXPECT_EQ(is_Sqqqq_logcache_enabled(row.path), off ? 0 : row.chain_question)
                << row.path << value;
            // A yes from is_Cqqqq means a sequence question only where is_Sqqqq says no, so the
            // two are tested as a pair.
            EXPECT_EQ(is_Cqqqq_logcache_enabled(row.path) && !is_Sqqqq_logcache_enabled(row.path),
                      off ? 0 : row.sequence_question)
                << row.path << value;
        }
        // This answer stays 0 whichever way the switch stands.
        EXPECT_EQ(is_Sqqqq_on_zv("/C0000005_S???????.LOG"), 0);
    }
    unsetenv("DB2LOGCACHE_DISABLED");
}

}  // namespace
