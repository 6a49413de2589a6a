// The index lookup a query asks for: the name joined from its two parts,
// the copy id as a key, and the time condition the creation bounds give.
#include <gtest/gtest.h>

#include <ctime>

#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

// Fills a query descriptor, has _qxbsa_set_qvrfx_query turn it into the session's query, and reads
// the resulting conditions back through qxbsa_query_lookup. Each test keeps one session for its
// whole table, so each set call also has to replace what the case before it left. The helper here
// produces local broken-down time, the form in which a descriptor holds its bounds.
struct tm at(time_t seconds)
{
    struct tm t {};
    localtime_r(&seconds, &t);
    return t;
}

TEST_F(XbsaSession, QueryBoundsChooseTheTimeCondition)
{
    ASSERT_EQ(init({}), 0) << last_error();
    const time_t lo = 1700000000, hi = 1700003600;
    struct Case {
        const char *what;
        time_t lower, upper;
        int op;
        int64_t time, upper_bound;
    } cases[] = {
        {"no bounds", 0, 0, QXBSA_TIME_NONE, 0, 0},
        {"upper only", 0, hi, QXBSA_TIME_UP_TO, hi, 0},
        {"lower only", lo, 0, QXBSA_TIME_FROM, lo, 0},
        {"both", lo, hi, QXBSA_TIME_RANGE, lo, hi},
        // This session is server-independent: equal bounds name one save.
        {"equal bounds", lo, lo, QXBSA_TIME_EQUAL, lo, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "DB2");
        // A zero in the table means the bound is not given, so the field stays as the initialiser
        // left it.
        if (c.lower)
            q.createTimeLB = at(c.lower);
        if (c.upper)
            q.createTimeUB = at(c.upper);
        ASSERT_EQ(_qxbsa_set_qvrfx_query(session(), &session()->query, &q, nullptr), 0)
            << last_error();
        qxbsa_lookup_view v{};
        ASSERT_TRUE(qxbsa_query_lookup(&session()->query, &v));
        EXPECT_EQ(v.time_op, c.op);
        EXPECT_EQ(v.time, c.time);
        // The upper bound is compared only for a range; the zeros in the other rows are not
        // checked.
        if (c.op == QXBSA_TIME_RANGE) {
            EXPECT_EQ(v.upper, c.upper_bound);
        }
    }
}

TEST_F(XbsaSession, QueryNameAndCopyIdNarrowTheLookup)
{
    ASSERT_EQ(init({}), 0) << last_error();
    struct Case {
        const char *space, *path;
        CopyId id;
        // A name needs both parts, joined with a colon as "/SAMPLE:/NODE0000". With either part
        // empty there is no name condition.
        const char *name;  // absent: no name condition
        bool key;
    } cases[] = {
        {"/SAMPLE", "/NODE0000", {0, 0}, "/SAMPLE:/NODE0000", false},
        {"/SAMPLE", "", {0, 0}, nullptr, false},
        {"", "/NODE0000", {7, 9}, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.space) + "|" + c.path);
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectName.objectSpaceName, sizeof q.objectName.objectSpaceName, "%s", c.space);
        snprintf(q.objectName.pathName, sizeof q.objectName.pathName, "%s", c.path);
        // The copy id is passed in each case, but {0, 0} counts as none and gives no key, while
        // {7, 9} does.
        ASSERT_EQ(_qxbsa_set_qvrfx_query(session(), &session()->query, &q, &c.id), 0)
            << last_error();
        qxbsa_lookup_view v{};
        ASSERT_TRUE(qxbsa_query_lookup(&session()->query, &v));
        if (c.name) {
            EXPECT_STREQ(v.name, c.name);
        } else {
            EXPECT_EQ(v.name, nullptr);
        }
        EXPECT_EQ(v.has_copy_id, c.key);
        if (c.key) {
            EXPECT_EQ(std::make_pair(v.copy_left, v.copy_right),
                      std::make_pair(c.id.left, c.id.right));
        }
    }
}

}  // namespace
