// The cause a failed XBSA call leaves in DB2's return record: taken only
// from what the call added to the thread's XBSA messages, in 29 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db2/qvrdb2_cause.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_ops.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/xbsa.h"

namespace {

class Db2Cause : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(_qxbsa_create_qxbsa_session_t(&s), 0);
        qxbsa_clear_errorlist();
    }
    void TearDown() override
    {
        qxbsa_clear_errorlist();
        _qxbsa_delete_qxbsa_session_t(s);
    }
    // A failure as the restore code reports one.
    void fails(const char *why)
    {
        _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, why);
    }
    qxbsa_session_t *s = nullptr;
};

TEST_F(Db2Cause, TheCallsOwnFailureNamesTheCauseBesideTheSite)
{
    const struct {
        const char *name;
        std::vector<const char *> earlier, during;
        bool emptied;  // the call emptied the list first, as a public XBSA call does
        const char *description;
    } rows[] = {
        {"damage outranks the failures it causes",
         {},
         {"CRC match failure: Calculated value of 3571342224 != 2711724563.",
          "could not decode the xdr stream"},
         false,
         "CRC match failure (1478)"},
        {"an earlier call's failure is not this one's",
         {"The data connection to qvrmmd on host 'h' failed: connection lost (reset)"},
         {"CRC match failure: Calculated value of 1 != 2."},
         false,
         "CRC match failure (1478)"},
        {"the deadline with its seconds",
         {},
         {"The data connection to qvrmmd on host 'h' failed: timed out after 900 s"},
         false,
         "timed out after 900 s (1478)"},
        {"a deadline of one digit",
         {},
         {"The data connection to qvrmmd on host 'h' failed: timed out after 5 s"},
         false,
         "timed out after 5 s (1478)"},
        {"a cause too long beside the site is cut, never the site",
         {},
         {"The data connection to qvrmmd on host 'h' failed: timed out after 100000 s"},
         false,
         "timed out after 100000 (1478)"},
        {"a deadline without its seconds",
         {},
         {"The data connection to qvrmmd on host 'h' failed: timed out after 30"},
         false,
         "timed out (1478)"},
        {"a list emptied by the call holds only its own",
         {"could not decode the xdr stream"},
         {"The data connection to qvrmmd on host 'h' failed: connection lost (reset)"},
         true,
         "connection lost (1478)"},
        {"another failure: its first words, cut at a word",
         {},
         {"the object could not be handed to the de-duplication agent"},
         false,
         "the object could not (1478)"},
        {"nothing added: the site text",
         {"CRC match failure: Calculated value of 1 != 2."},
         {},
         false,
         "Line = 1478 rc = 25"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        qxbsa_clear_errorlist();
        for (const char *t : r.earlier)
            fails(t);
        const qvrdb2_xbsa_mark before = qvrdb2_xbsa_errors();
        if (r.emptied)
            qxbsa_clear_errorlist();
        for (const char *t : r.during)
            fails(t);
        Return_code rc{};
        rc.reserve = &rc;  // DB2's record as it came, never cleared
        qvrdb2_set_site_cause(&rc, 1478, 25, before);
        EXPECT_EQ(rc.return_code, 25);
        EXPECT_STREQ(rc.description, r.description);
        EXPECT_EQ(rc.reserve, nullptr);
    }
}

// A session that cannot start: the RPC layer's words in the network error
// the start's tries end with, beside the session start's site.
TEST_F(Db2Cause, ASessionStartNamesWhatTheNetworkSaid)
{
    const struct {
        const char *said, *description;
    } rows[] = {
        {"Remote system error - Connection refused", "connection refused (672)"},
        {"Port mapper failure - Timed out", "port mapper timed out (672)"},
        {"RPC: Timed out", "timed out (672)"},
        {"Unknown host", "unknown host (672)"},
        {"RPC: Program not registered", "program not registered (672)"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.said);
        qxbsa_clear_errorlist();
        const qvrdb2_xbsa_mark before = qvrdb2_xbsa_errors();
        _qxbsa_message(s, QXBSA_RC_NETWORK_ERROR, QXBSA_FORM_LONG, 2, 13, r.said);
        Return_code rc{};
        qvrdb2_set_site_cause(&rc, 672, 11, before);
        EXPECT_EQ(rc.return_code, 11);
        EXPECT_STREQ(rc.description, r.description);
    }
}

// A failed put has no site text: the cause alone, or the record untouched.
TEST_F(Db2Cause, APutGetsTheCauseAloneOrNothing)
{
    Return_code rc{};
    rc.return_code = 3;
    qvrdb2_set_cause(&rc, qvrdb2_xbsa_errors());
    EXPECT_STREQ(rc.description, "");
    const qvrdb2_xbsa_mark before = qvrdb2_xbsa_errors();
    fails("The data connection to qvrmmd on host 'h' failed: connection lost (broken pipe)");
    qvrdb2_set_cause(&rc, before);
    EXPECT_STREQ(rc.description, "connection lost");
    EXPECT_EQ(rc.return_code, 3);
    // A longer cause is cut at a word within the record's 29 characters.
    const qvrdb2_xbsa_mark later = qvrdb2_xbsa_errors();
    fails("abcdefghij abcdefghij abcdefgh ij");
    qvrdb2_set_cause(&rc, later);
    EXPECT_STREQ(rc.description, "abcdefghij abcdefghij");
}

}  // namespace
