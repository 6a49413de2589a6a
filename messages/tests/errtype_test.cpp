// Error types, severities, the legacy error interface and the accrued chain.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "testutil/scoped_env.h"

namespace {

// One expected lookup: the input triple, the combined code, the text and the number in front of
// the text. A sev of 0 asks the lookup to supply the severity. A msgnum of 0 means the text has no
// "number:" prefix.
struct LookupCase {
    int type, sev, num;
    int code;
    const char *text;  // nullptr: the platform's text of num
    int msgnum;
};

TEST(ErrTypeLookup, TableOfCodesTextsAndMessageNumbers)
{
    // The codes follow type * 10000 + severity * 1000 + num. For {12, 0, 11} the table supplies
    // severity 3, so 120000 + 3000 + 11 gives 123011. A given severity is kept: {2, 4, 5} becomes
    // 24005, not 23005. Types or numbers without an entry get severity 0 and "Unknown error". The
    // negative type follows the same sum: -10000 + 1 is -9999.
    const LookupCase cases[] = {
        {1, 0, 110, 13110, nullptr, 0},
        {1, 0, 16, 13016, nullptr, 0},
        {1, 0, 0, 11000, nullptr, 0},
        {1, 0, 2, 15002, nullptr, 0},
        {1, 0, 4, 13004, nullptr, 0},
        {2, 0, 5, 23005, "345:Timed out", 345},
        {2, 4, 5, 24005, "345:Timed out", 345},
        {2, 0, 0, 21000, "340:Success", 340},
        {2, 0, 29, 24029, "80309:Can't store request", 80309},
        {2, 0, 30, 20030, "Unknown error", 0},
        {3, 0, 40, 30040, "Unknown error", 0},
        {3, 0, 0, 31000, "307:", 307},
        {3, 0, 16, 35016, "200956:Unknown parent", 200956},
        {3, 0, 33, 32033, "84560:Application ID is not recognized", 84560},
        {5, 0, 0, 51000, "Success", 0},
        {5, 0, 1, 55001, "Unknown error", 0},
        {5, 0, 2, 50002, "Unknown error", 0},
        {7, 0, 1, 70001, "Unknown error", 0},
        {9, 0, 3, 94003, "370:Invalid or NULL session channel", 370},
        {12, 0, 11, 123011, "77510:The referenced credentials have expired", 77510},
        {12, 0, 18, 125018, "77517:The provided name was not a mechanism name", 77517},
        {13, 0, 0, 131000, "79335:The operation completed successfully", 79335},
        {13, 0, 8, 135008, "79342:An I/O error occured", 79342},
        {16, 0, 26, 165026, "80306:Couldn't make connection", 80306},
        {18, 0, 1, 185001, "Unknown error", 0},
        {24, 0, 9, 243009, "142699:The security token is not yet valid", 142699},
        {25, 0, 2, 253002, "8120:Out of memory", 8120},
        {27, 0, 0, 271000, "Success", 0},
        {37, 0, 1, 370001, "Unknown error", 0},
        {-1, 0, 1, -9999, "Unknown error", 0},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.sev << "/" << c.num);
        errinfo *r = err_setall(c.type, c.sev, c.num, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->code, c.code);
        // System errors carry the platform's own wording, so the expected text is asked from
        // strerror rather than spelled out here.
        EXPECT_STREQ(r->text, c.text ? c.text : std::strerror(c.num));
        EXPECT_EQ(r->structext.id, c.msgnum);
    }
}

TEST(ErrTypeLookup, GivenTextWinsAndRecordIsPerThreadSlot)
{
    errinfo *r = err_setall(2, 0, 5, "my text");
    EXPECT_STREQ(r->text, "my text");
    EXPECT_EQ(r->code, 23005);
    // The lookup result lives in one record of the thread's variables. The next lookup in the same
    // thread returns the same address with new contents, so a caller must read or copy what it
    // needs first.
    EXPECT_EQ(r, &get_liblocal_t_varp()->legacy_error);
    EXPECT_EQ(err_setall(3, 0, 1, nullptr), r);
    // Releasing the lookup record is safe: it owns nothing and is only emptied.
    err_free(r);
    EXPECT_EQ(r->text, nullptr);
    // The emptied record can be used again at once, because the next lookup fills it afresh.
    EXPECT_NE(std::strstr(err_setall(2, 0, 5, nullptr)->text, "Timed out"), nullptr);
}

TEST(ErrTypeLookup, SetsevCompletesOnlyAMissingSeverity)
{
    // Two rows differ in purpose from the rest: {2, 3, 5} already has a severity, and {99, 0, 1}
    // has no table entry and stays at severity 0. Number 16 of type 1 gets severity 5 here, giving
    // 15016, while err_setall gives 13016 for the same input, so the two functions are not
    // interchangeable.
    struct {
        int type, sev, num, want;
    } cases[] = {
        {1, 0, 110, 13110},  {1, 0, 16, 15016},  {1, 0, 4, 13004},  {1, 0, 100, 13100},
        {1, 0, 102, 13102},  {1, 0, 104, 13104}, {1, 0, 2, 15002},  {1, 0, 0, 11000},
        {2, 3, 5, 23005},    {2, 0, 5, 23005},   {3, 0, 33, 32033}, {99, 0, 1, 990001},
        {-1, 0, -1, -10001}, {7, 0, 0, 70000},   {9, 0, 1, 94001},  {12, 0, 12, 123012},
    };
    for (const auto &c : cases)
        EXPECT_EQ(err_setsev(c.type, c.sev, c.num), c.want)
            << c.type << "/" << c.sev << "/" << c.num;
}

TEST(ErrTypeNames, TypeAndSeverityNames)
{
    // Types 0, 36, 37 and -3 check the fallback: a type without a name of its own is reported as
    // "QVR", so the result can be printed without a null check.
    struct {
        int type;
        const char *name;
    } types[] = {{1, "SYSTEM"},  {2, "RPC"},         {3, "RAP"},    {4, "QVR"},
                 {5, "QVR"},     {8, "MDB"},         {9, "JOBS"},   {12, "GSS"},
                 {13, "SSL"},    {14, "OpenSSL"},    {15, "BSAFE"}, {16, "SSNCHNL"},
                 {18, "SYSTEM"}, {19, "SYSTEM_VSS"}, {24, "AUTHC"}, {25, "MSGBUS"},
                 {27, "SQLITE"}, {0, "QVR"},         {36, "QVR"},   {37, "QVR"},
                 {-3, "QVR"}};
    for (const auto &t : types)
        EXPECT_STREQ(err_typedesc(t.type), t.name) << t.type;

    // The index is the severity digit of a code, so 5 in 15002 reads "critical". Values past 5 and
    // negative ones fall back to "info", which is why the name appears at both ends.
    const char *sevs[] = {"info", "notice", "warning", "error", "severe", "critical", "info"};
    for (int s = 0; s <= 6; s++)
        EXPECT_STREQ(err_sevdesc(s), sevs[s]) << s;
    EXPECT_STREQ(err_sevdesc(9), "info");
    EXPECT_STREQ(err_sevdesc(-1), "info");
}

TEST(ErrTypeNames, RpcErrstrTexts)
{
    // Known statuses return the catalogue number with the text. Status 30 is the first past the
    // known ones and yields a text naming the number, unlike err_setall, which gives a bare
    // "Unknown error" for it.
    struct {
        int status;
        const char *text;
    } cases[] = {
        {0, "340:Success"},
        {1, "80301:Can't encode arguments"},
        {2, "342:Can't decode result"},
        {3, "80795:RPC send operation failed"},
        {4, "80796:RPC receive operation failed"},
        {5, "345:Timed out"},
        {9, "349:RPC program or version mismatch"},
        {13, "353:Unknown host"},
        {15, "355:Program not registered"},
        {23, "363:Recv got uderr indication"},
        {24, "80304:Asynchronous RPC in progress"},
        {27, "80307:Received disconnect from remote host"},
        {29, "80309:Can't store request"},
        {30, "Unknown error code: 30"},
        {-1, "Unknown error code: -1"},
        {1000, "Unknown error code: 1000"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(rpc_errstr(c.status), c.text) << c.status;
    EXPECT_STREQ(gss_errstr(0), "307:");
    EXPECT_STREQ(msgbus_errstr(5), "144520:Database query error");
    EXPECT_STREQ(authc_errstr(6), "142696:The security token had an invalid stauts");
}

TEST(ErrTypeRecords, ErrSetMakesLiteralOrErrorTextArgument)
{
    errinfo *e = err_set(2, 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 23005);
    EXPECT_EQ(e->structext.id, 0);
    // The table text is passed as an argument of a plain "%s" form. That is why the structured id
    // is 0 here, although err_setall reports 345 for the same error.
    EXPECT_STREQ(e->structext.form, "%s");
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_LITERAL);
    EXPECT_STREQ(e->structext.args[0]->arg, "345:Timed out");
    // The argument keeps its "345:" prefix while the rendered text loses it. Code that needs the
    // number must look at the argument, not at the text.
    EXPECT_STREQ(e->text, "Timed out");

    e = err_set(1, ENOENT);
    EXPECT_EQ(e->code, 15002);
    // A system error is marked as an error string instead of a literal, since its wording comes
    // from the platform and has no message number in front.
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_ERRSTR);
    EXPECT_STREQ(e->text, std::strerror(ENOENT));

    // Creation completes with err_setsev, where EBUSY is critical.
    EXPECT_EQ(err_set(1, EBUSY)->code, 15016);
    // The second argument may already contain the severity digit: 3000 + 110 is severity 3 with
    // number 110, and adding type 1 gives 13110.
    EXPECT_EQ(err_set(1, 3000 + ETIMEDOUT)->code, 13110);
    EXPECT_EQ(err_set(3, 40)->code, 30040);
    EXPECT_STREQ(err_set(3, 40)->text, "Unknown error");
}

TEST(ErrTypeRecords, ErrSetstrMovesCodeIntoType)
{
    errinfo *e = err_setstr(9, 32005, "t");
    ASSERT_NE(e, nullptr);
    // The type digit of the given code is dropped and its last four digits are kept: 32005 leaves
    // 2005, and type 9 makes it 92005. Severity 2 survives the move.
    EXPECT_EQ(e->code, 92005);
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_ERRSTR);
    EXPECT_STREQ(e->text, "t");
    // A code without a severity digit is completed from the table, so 5 under type 2 becomes
    // 23005.
    EXPECT_EQ(err_setstr(2, 5, "x")->code, 23005);
}

TEST(ErrTypeRecords, Dup2CopiesDeeplyAndClears)
{
    errinfo *src = msg_create(17, 52003, "at %s", ARGDESC_HOST, "h1");
    // Set by hand so that the check below sees a value that can only have come from the source
    // record.
    src->act_id = 99;
    errinfo dst{};
    ASSERT_EQ(err_dup2(src, &dst), &dst);
    EXPECT_EQ(dst.code, src->code);
    EXPECT_EQ(dst.time, src->time);
    EXPECT_EQ(dst.thread_id, src->thread_id);
    EXPECT_EQ(dst.pid, src->pid);
    EXPECT_EQ(dst.act_id, 99u);
    EXPECT_STREQ(dst.host, src->host);
    EXPECT_STREQ(dst.program, src->program);
    // Equal contents at different addresses show that the copy has its own strings. The checks on
    // the text and the argument do the same for the other allocations.
    EXPECT_NE(dst.program, src->program);
    EXPECT_STREQ(dst.text, "at h1");
    EXPECT_NE(dst.text, src->text);
    EXPECT_EQ(dst.structext.id, 17);
    EXPECT_NE(dst.structext.args[0]->arg, src->structext.args[0]->arg);
    // Releasing the source before reading the copy's argument shows that nothing in the copy still
    // points into the source.
    msg_free(src);
    EXPECT_STREQ(dst.structext.args[0]->arg, "h1");
    EXPECT_EQ(err_dup2(&dst, &dst), &dst);  // onto itself: unchanged
    EXPECT_STREQ(dst.text, "at h1");
    err_free(&dst);

    errinfo cleared{};
    // A nonzero code is planted first, so that the zero seen afterwards proves that a null source
    // clears the target instead of leaving it alone.
    cleared.code = 5;
    EXPECT_EQ(err_dup2(nullptr, &cleared), &cleared);
    EXPECT_EQ(cleared.code, 0);
    EXPECT_EQ(cleared.text, nullptr);
    EXPECT_EQ(err_dup2(src, nullptr), nullptr);
}

TEST(ErrTypeRecords, DupTakesNextRingSlot)
{
    errinfo *src = msg_create(3, 50000, "dup me");
    errinfo *copy = err_dup(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, src);
    EXPECT_STREQ(copy->text, "dup me");
    // The copy is the record at the thread's current ring index, so it lasts only until the ring
    // comes round to that slot again.
    EXPECT_EQ(get_liblocal_t_varp()->errinfo_ring[get_liblocal_t_varp()->errinfo_ring_index], copy);
    EXPECT_EQ(err_dup(nullptr), nullptr);

    // The oldest ring record is about to be reused: it stays its own copy.
    errinfo *oldest = msg_create(4, 50000, "oldest");
    // The oldest record plus 31 fillers use up 32 slots, so the next slot to be taken is the one
    // holding the source. Clearing it before copying would destroy the text, hence err_dup must
    // hand back the same record.
    for (int i = 0; i < 31; i++)
        msg_create(5, 50000, "filler");
    EXPECT_EQ(err_dup(oldest), oldest);
    EXPECT_STREQ(oldest->text, "oldest");
}

TEST(ErrTypeRecords, OldStyleConversions)
{
    errinfo *e = err_setstr(3, 2012, "gone");
    olderrinfo old{};
    ASSERT_EQ(err_conv2(e, &old), &old);
    EXPECT_EQ(old.code, 32012);
    EXPECT_STREQ(old.text, "gone");
    // The old-style record gets its own copy of the text, so the source record and the converted
    // one can be released separately.
    EXPECT_NE(old.text, e->text);

    errinfo *moved = err_move_to_varp(&old);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->code, 32012);
    EXPECT_STREQ(moved->text, "gone");
    // The move empties the old record. Its text now belongs to the new record and must not be
    // freed through the old one.
    EXPECT_EQ(old.text, nullptr);

    old.code = 7;
    EXPECT_EQ(err_conv2(nullptr, &old), &old);
    EXPECT_EQ(old.code, 0);
    EXPECT_EQ(old.text, nullptr);
    EXPECT_EQ(err_conv2(e, nullptr), nullptr);
    EXPECT_EQ(err_move_to_varp(nullptr), nullptr);
}

TEST(ErrTypeRecords, SaveAndRestore)
{
    const testutil::ScopedValue<int32_t> level(Debug);
    Debug = 1;
    errinfo *a = msg_create(0, 50000, "first");
    // Saving copies into one slot per thread and leaves the source as it was. There is no stack of
    // saved errors, so a second save replaces the first.
    errinfo *slot = err_save(a);
    EXPECT_EQ(slot, &get_liblocal_t_varp()->thread_errinfo);
    EXPECT_STREQ(slot->text, "first");
    EXPECT_NE(slot->text, a->text);

    testing::internal::CaptureStderr();
    err_save(msg_create(0, 50000, "second"));
    std::string err = testing::internal::GetCapturedStderr();
    // The warning quotes the text about to be lost. It depends on the slot still being filled,
    // which holds here because nothing restored it in between.
    EXPECT_NE(err.find("err_save: overwriting old tmperr <first>\n"), std::string::npos) << err;
    EXPECT_STREQ(slot->text, "second");

    errinfo *back = err_restore(slot);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, slot);
    EXPECT_STREQ(back->text, "second");
    // Restoring hands the contents to another record and empties the slot, which is what lets the
    // next save pass without a warning.
    EXPECT_EQ(slot->text, nullptr);

    // The slot is empty now: no warning on the next save.
    testing::internal::CaptureStderr();
    err_save(msg_create(0, 50000, "third"));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("overwriting"), std::string::npos) << err;
    EXPECT_EQ(err_restore(nullptr), nullptr);
}

TEST(ErrTypeAccrue, ChainInNewThread)
{
    // A new thread starts with its own fresh variables, so accruing is still off whatever earlier
    // cases did. A failed ASSERT leaves just the lambda, and the join still takes place.
    std::thread([] {
        err_accrue("ignored");  // accruing is still off
        // The first blow_err finds no chain and returns null, but it also switches accruing on for
        // this thread. Lines accrued before it are lost.
        EXPECT_EQ(blow_err(0), nullptr);
        EXPECT_EQ(get_liblocal_t_varp()->accrue_enabled, 1);
        err_accrue("a");
        err_accrue(nullptr);
        err_accrue("b");
        errinfo *e = blow_err(0);
        ASSERT_NE(e, nullptr);
        // The newest line goes in front and wraps the older ones in parentheses. The null line
        // between the two adds nothing.
        EXPECT_STREQ(e->text, "b->(a)");
        err_accrue("c");
        // An argument of 0 leaves the chain in place, so "c" can still wrap it. With 1 the chain
        // is returned and then dropped.
        e = blow_err(1);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->text, "c->(b->(a))");
        EXPECT_EQ(e->code, -10001);
        EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_STRING);
        EXPECT_EQ(get_liblocal_t_varp()->accrued_error, nullptr);
        EXPECT_EQ(blow_err(1), nullptr);
    }).join();
}

TEST(ErrTypeAccrue, LineThatWouldPassTheBoundIsDropped)
{
    const testutil::ScopedValue<int32_t> level(Debug);
    Debug = 9;
    // Besides removing an old chain, this call makes sure that accruing is on, since a thread that
    // has never called blow_err would ignore the first line below.
    if (errinfo *left = blow_err(1))  // what an earlier case left to this thread
        err_free(left);
    std::string first(ERR_ACCRUE_MAX - 20, 'a');
    err_accrue(first.c_str());
    testing::internal::CaptureStderr();
    err_accrue("this one is too long");  // 18412 + 20 + 9 > 18432
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Dropping error string this one is too long\n"), std::string::npos);
    err_accrue("ok");  // 18412 + 2 + 9 <= 18432
    errinfo *e = blow_err(1);
    ASSERT_NE(e, nullptr);
    // The refused line leaves the chain untouched, so a shorter one still fits after it.
    EXPECT_EQ(std::string(e->text), "ok->(" + first + ")");
}

TEST(ErrTypeTable, SettypeAndUnsetall)
{
    static char t0[] = "0:zero", t1[] = "4242:one";
    static char *texts[] = {t0, t1};
    static int32_t sevs[] = {1, 4};
    // The 1 acts as the last index, not as a count: two entries are given and number 1 is still
    // found.
    err_settype(30, 1, "CUSTOM", texts, sevs);
    EXPECT_STREQ(err_typedesc(30), "CUSTOM");
    errinfo *r = err_setall(30, 0, 1, nullptr);
    // Severity 4 comes from sevs[1], so the code is 300000 + 4000 + 1. The id 4242 is read from
    // the front of the text.
    EXPECT_EQ(r->code, 304001);
    EXPECT_EQ(r->structext.id, 4242);
    // Types 37 and -1 lie outside the table. Registering them is ignored, and the name falls back
    // as before.
    err_settype(37, 1, "IGNORED", texts, sevs);
    err_settype(-1, 1, "IGNORED", texts, sevs);
    EXPECT_STREQ(err_typedesc(37), "QVR");

    err_unsetall();
    // A later lookup builds the table again rather than read released texts.
    r = err_setall(2, 0, 5, nullptr);
    EXPECT_STREQ(r->text, "345:Timed out");
    EXPECT_EQ(r->code, 23005);
}

TEST(ErrTypePrint, RpcFailureHints)
{
    // Timeouts and unreachable hosts share the firewall hint, while a refused connection points to
    // the services. A null want means that nothing at all may be printed, which is checked by
    // exact comparison.
    struct {
        int err;
        const char *want;
    } cases[] = {
        {ETIMEDOUT, "Check whether the firewall is blocking the client ports on the host 'hx'.\n"},
        {EHOSTUNREACH,
         "Check whether the firewall is blocking the client ports on the host 'hx'.\n"},
        {ECONNREFUSED, "Check whether the client services are running on the host 'hx'.\n"},
        {EPERM, nullptr},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        print_rpc_failure_info(c.err, "hx");
        std::string out = testing::internal::GetCapturedStderr();
        if (c.want)
            EXPECT_NE(out.find(c.want), std::string::npos) << c.err << ": " << out;
        else
            EXPECT_EQ(out, "") << c.err;
    }
}

}  // namespace
