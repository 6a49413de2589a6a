// Message and error records: creation, rings, literals, argument texts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "liblocal/core/qjvarp.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "testutil/testfiles.h"

namespace {

// Runs a shell command and returns its output without trailing newlines or spaces, so the result
// can be compared directly with a stored string. Output made up only of such characters comes back
// empty, which the caller takes as "no answer".
std::string command_output(const char *cmd)
{
    std::string out = testutil::run_output(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

TEST(MsgRecCreate, FillsCodeArgumentsTextAndIdentity)
{
    // Taken before the call so that the record's time can be bracketed between two clock readings
    // instead of matched exactly.
    time_t before = std::time(nullptr);
    errinfo *e = msg_create(71193, 52002, "Cannot open %s\n", ARGDESC_FILE, "/tmp/a b");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 52002);
    // The code is read by decimal digits: 52002 / 10000 gives 5, 52002 / 1000 % 10 gives the
    // severity digit 2, and 52002 % 1000 leaves 2. Since the severity is not 0 here, the code is
    // stored as passed.
    EXPECT_EQ(e->code / 10000, 5);
    EXPECT_EQ(e->code / 1000 % 10, 2);
    EXPECT_EQ(e->code % 1000, 2);
    EXPECT_EQ(e->structext.id, 71193);
    EXPECT_STREQ(e->structext.form, "Cannot open %s\n");
    ASSERT_EQ(e->structext.argcount, 1);
    ASSERT_NE(e->structext.args, nullptr);
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_FILE);
    EXPECT_STREQ(e->structext.args[0]->arg, "/tmp/a b");
    EXPECT_STREQ(e->text, "Cannot open /tmp/a b\n");

    EXPECT_GE(e->time, before);
    EXPECT_LE(e->time, std::time(nullptr));
    EXPECT_EQ(e->pid, getpid());
    // The record keeps 32 bits of the thread handle, so the expected value has to be narrowed in
    // the same way.
    EXPECT_EQ(e->thread_id, static_cast<uint32_t>(pthread_self()));
    // Holds only while no activity is set in the process, which is why the activity test puts the
    // value back to 0 when it ends.
    EXPECT_EQ(e->act_id, 0u);
    EXPECT_STREQ(e->host, qj_msg_data.host);
    ASSERT_NE(e->program, nullptr);
    EXPECT_STREQ(e->program, qj_msg_data.progname);
    EXPECT_NE(e->program, qj_msg_data.progname);  // a copy
    msg_free(e);
    // msg_free releases what the record holds, not the record itself, which belongs to the ring.
    // Its fields can therefore still be read here.
    EXPECT_EQ(e->text, nullptr);
    EXPECT_EQ(e->program, nullptr);
    EXPECT_EQ(e->structext.form, nullptr);
    EXPECT_EQ(e->structext.id, MSG_ID_UNUSED);
    msg_free(nullptr);
}

TEST(MsgRecCreate, TwoArgumentsWithTheirTags)
{
    errinfo *e = msg_create(0, 12002, "Cannot open %s: %s", ARGDESC_FILE, "/x", ARGDESC_ERRSTR,
                            "No such file or directory");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 12002);
    EXPECT_EQ(e->structext.id, 0);
    ASSERT_EQ(e->structext.argcount, 2);
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_FILE);
    EXPECT_EQ(e->structext.args[1]->argdesc, ARGDESC_ERRSTR);
    EXPECT_STREQ(e->text, "Cannot open /x: No such file or directory");
}

// The severity digit, when 0, comes from the type table.
TEST(MsgRecCreate, CodeCompletedFromTypeTable)
{
    // In 50001 the thousands digit is 0, so the table supplies 5 and the result is 55001; 10110
    // becomes 13110 in the same way. 24005 already carries a 4 and stays. 30040 and 70001 keep
    // their 0, and zero and negative codes pass through unchanged.
    struct Case {
        int code;
        int want;
    } cases[] = {
        {12002, 12002}, {50000, 51000},   {50001, 55001}, {10110, 13110},
        {10016, 15016}, {20005, 23005},   {24005, 24005}, {30040, 30040},
        {70001, 70001}, {-10001, -10001}, {0, 0},         {90004, 95004},
    };
    for (const Case &c : cases) {
        errinfo *e = msg_create(0, c.code, "x");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, c.want) << c.code;
    }
}

TEST(MsgRecCreate, PositionalFormatTakesPairsInPositionOrder)
{
    // The tag and value pairs follow the position numbers, not the order in the text: "one"
    // belongs to %1$s and is args[0], although the text prints "two" first.
    errinfo *e = msg_create(9, 50000, "%2$s before %1$s", ARGDESC_HOST, "one", ARGDESC_USER, "two");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->structext.argcount, 2);
    EXPECT_STREQ(e->structext.args[0]->arg, "one");
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_HOST);
    EXPECT_STREQ(e->structext.args[1]->arg, "two");
    EXPECT_STREQ(e->text, "two before one");
}

TEST(MsgRecCreate, PercentPercentWithoutArgumentsIsKeptAsIs)
{
    // With no arguments the format becomes the text without being expanded, so both percent signs
    // remain.
    errinfo *e = msg_create(0, 50000, "100%% done");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.argcount, 0);
    EXPECT_EQ(e->structext.args, nullptr);
    EXPECT_STREQ(e->text, "100%% done");
}

TEST(MsgRecCreate, AbsentFormatGivesAbsentWithoutTakingARecord)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    // An unchanged ring index shows that the failing call gave up before claiming a slot, so no
    // older record was lost.
    int before = t->errinfo_ring_index;
    EXPECT_EQ(msg_create(1, 50000, nullptr), nullptr);
    EXPECT_EQ(t->errinfo_ring_index, before);
}

TEST(MsgRecCreate, AbsentValueStoredAsNullWithWarning)
{
    testing::internal::CaptureStderr();
    errinfo *e = msg_create(77, 50000, "file %s", ARGDESC_FILE, static_cast<const char *>(nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(e, nullptr);
    // The tag changes along with the value: ARGDESC_FILE is replaced by ARGDESC_STRING, because
    // the text "null" is not a file name.
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_STRING);
    EXPECT_STREQ(e->structext.args[0]->arg, "null");
    EXPECT_STREQ(e->text, "file null");
    EXPECT_NE(err.find("passing null into one of the msg creation calls with msg id 77\n"),
              std::string::npos)
        << err;
}

TEST(MsgRecCreate, ErrinfoArgumentStoredAsNestedTextBuffer)
{
    errinfo *inner = msg_create(1234, 50000, "inner %s", ARGDESC_STRING, "x");
    ASSERT_NE(inner, nullptr);
    errinfo *outer = msg_create(5, 50000, "outer: %s", ARGDESC_ERRINFO, inner);
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->structext.argcount, 1);
    EXPECT_EQ(outer->structext.args[0]->argdesc, ARGDESC_STBUF);
    // The nested message is flattened as id 1234, form length 8, the form "inner %s", argument
    // count 1, then tag 0, value length 1 and the value "x". The outer text still shows the inner
    // message expanded.
    EXPECT_STREQ(outer->structext.args[0]->arg, "1234 8 inner %s 1 0 1 x");
    EXPECT_STREQ(outer->text, "outer: inner x");

    // A record without a message is an absent value.
    errinfo empty{};
    testing::internal::CaptureStderr();
    errinfo *e = msg_create(6, 50000, "%s", ARGDESC_ERRINFO, &empty);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_STRING);
    EXPECT_STREQ(e->structext.args[0]->arg, "null");
}

TEST(MsgRecRing, ThirtyThirdRecordIsTheFirstAgain)
{
    // The ring holds 32 records and earlier tests may have left it at any position, so the test
    // counts from whichever record it gets first. Ids 2 to 32 take the other 31 slots and id 33
    // comes back to this one.
    errinfo *first = msg_create(1, 50000, "first %s", ARGDESC_STRING, "a");
    ASSERT_NE(first, nullptr);
    for (int i = 2; i <= 32; i++) {
        errinfo *e = msg_create(i, 50000, "n");
        ASSERT_NE(e, first) << i;
    }
    EXPECT_STREQ(first->text, "first a");  // not yet reused
    errinfo *again = msg_create(33, 50000, "thirty-third");
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->structext.id, 33);
    EXPECT_EQ(first->structext.argcount, 0);
    EXPECT_STREQ(first->text, "thirty-third");
}

// Wrapping the oldest record of the ring reuses that very record.
TEST(MsgRecRing, WrappingTheRecordAboutToBeReused)
{
    // This record plus 31 fillers use up the 32 slots, so the next creation lands on it again. The
    // argument then points into the very record being reused, and its text must be read before the
    // old contents are released.
    errinfo *oldest = msg_create(1, 50000, "old %s", ARGDESC_STRING, "text");
    for (int i = 0; i < 31; i++)
        msg_create(0, 50000, "filler");
    errinfo *w = msg_create(2, 50000, "wrapped: %s", ARGDESC_ERRSTR, oldest->text);
    ASSERT_EQ(w, oldest);
    EXPECT_STREQ(w->text, "wrapped: old text");

    for (int i = 0; i < 31; i++)
        msg_create(0, 50000, "filler");
    // The same overlap with a whole structext as the source: id, form and arguments must all
    // survive the emptying of the record they live in.
    w = msg_create_from_structext(50000, &oldest->structext);
    ASSERT_EQ(w, oldest);
    EXPECT_EQ(w->structext.id, 2);
    EXPECT_STREQ(w->text, "wrapped: old text");
}

TEST(MsgRecRing, NextErrinfoIsEmptied)
{
    errinfo *e = msg_get_next_errinfo();
    EXPECT_EQ(e->structext.id, 0);
    EXPECT_EQ(e->text, nullptr);
    EXPECT_EQ(e->structext.form, nullptr);
}

TEST(MsgRecRing, PoolStructextReusedAfterPoolSize)
{
    // The count of 32 below relies on this variable being unset.
    ASSERT_EQ(std::getenv("MSG_STRUCTURED_TEXT_POOL_SIZE"), nullptr);
    structext *first = msg_structext_create(3, "%s", ARGDESC_STRING, "v");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 3);
    EXPECT_EQ(first->argcount, 1);
    for (int i = 2; i <= 32; i++)
        ASSERT_NE(msg_structext_create(i, "x"), first);
    EXPECT_EQ(msg_structext_create(33, "y"), first);
    EXPECT_EQ(first->id, 33);
    EXPECT_STREQ(first->form, "y");
}

TEST(MsgRecRing, ShortBuffersWrapAfter200)
{
    // A returned buffer stays untouched for the next 199 calls; the 200th call after it overwrites
    // it. A caller that needs the text longer has to copy it.
    char *first = inttostr(1);
    for (int i = 2; i <= 200; i++)
        ASSERT_NE(inttostr(i), first);
    char *again = inttostr(201);
    EXPECT_EQ(again, first);
    EXPECT_STREQ(first, "201");
    int size = 0;
    msg_next_short_buf(&size);
    EXPECT_EQ(size, MSGTEXT_BUF_SIZE);
}

TEST(MsgRecStructext, PopulateCopyNewAndFree)
{
    structext mine{};
    // Both a missing form and a missing destination give null; success returns the destination
    // itself.
    EXPECT_EQ(msg_structext_populate(&mine, 1, nullptr), nullptr);
    EXPECT_EQ(msg_structext_populate(nullptr, 1, "x"), nullptr);
    ASSERT_EQ(msg_structext_populate(&mine, 42, "%s and %d", ARGDESC_NAME, "w", ARGDESC_INT, "7"),
              &mine);
    EXPECT_EQ(mine.id, 42);
    ASSERT_EQ(mine.argcount, 2);

    structext copy{};
    ASSERT_EQ(msg_structext_copy(&mine, &copy), &copy);
    EXPECT_EQ(copy.id, 42);
    EXPECT_STREQ(copy.form, mine.form);
    // Different addresses with equal contents show a deep copy, so the source can be freed below
    // while the copy is still read.
    EXPECT_NE(copy.form, mine.form);
    ASSERT_EQ(copy.argcount, 2);
    EXPECT_EQ(copy.args[1]->argdesc, ARGDESC_INT);
    EXPECT_STREQ(copy.args[1]->arg, "7");
    EXPECT_NE(copy.args[1]->arg, mine.args[1]->arg);
    msg_structext_free(&mine);
    EXPECT_EQ(mine.id, MSG_ID_UNUSED);
    EXPECT_EQ(mine.argcount, 0);
    EXPECT_EQ(mine.args, nullptr);
    EXPECT_STREQ(copy.args[0]->arg, "w");  // the copy is independent

    // A source without a form clears the destination.
    msg_structext_free(&copy);
    copy.id = 9;
    // This literal was never allocated, so the copy must overwrite the old form without freeing
    // it. A destination that owns memory therefore has to be freed beforehand, as is done just
    // above.
    copy.form = const_cast<char *>("not owned");
    EXPECT_EQ(msg_structext_copy(&mine, &copy), &copy);
    EXPECT_EQ(copy.form, nullptr);
    EXPECT_EQ(copy.id, 0);
    EXPECT_EQ(msg_structext_copy(&mine, nullptr), nullptr);
    msg_structext_free(nullptr);

    int tags[] = {ARGDESC_HOST, ARGDESC_ERRINFO};
    errinfo *inner = msg_create(11, 50000, "in");
    // Tags and values are parallel arrays. An errinfo pointer travels in a string slot, and only
    // its ARGDESC_ERRINFO tag tells that it must be read as a record.
    const char *values[] = {"h", reinterpret_cast<const char *>(inner)};
    structext *st = msg_structext_new(8, "%s %s", 2, tags, values);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->id, 8);
    EXPECT_EQ(st->args[0]->argdesc, ARGDESC_HOST);
    EXPECT_EQ(st->args[1]->argdesc, ARGDESC_STBUF);
    // Id 11, form length 2, then the form; with no arguments the text ends there, without a count.
    EXPECT_STREQ(st->args[1]->arg, "11 2 in");
    EXPECT_EQ(msg_structext_new(8, nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(MsgRecCreate, FromStructextStbufAndLiteral)
{
    structext mine{};
    msg_structext_populate(&mine, 12, "got %s", ARGDESC_VOLUME, "v1");
    errinfo *e = msg_create_from_structext(50000, &mine);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 51000);
    EXPECT_EQ(e->structext.id, 12);
    EXPECT_NE(e->structext.form, mine.form);
    EXPECT_STREQ(e->text, "got v1");
    // Freed before the next check to prove that the record has its own arguments.
    msg_structext_free(&mine);
    EXPECT_STREQ(e->structext.args[0]->arg, "v1");

    // Lengths, not blanks, delimit the parts: 6 covers "at %s.", then one argument with tag 23 and
    // length 3, which lets the value "x y" contain a space.
    e = msg_create_from_stbuf(52000, "7 6 at %s. 1 23 3 x y");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 7);
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_FILE);
    EXPECT_STREQ(e->text, "at x y.");
    EXPECT_EQ(msg_create_from_stbuf(52000, "00 1 x"), nullptr);

    // The number before the colon becomes the id and the rest becomes the form. Without a colon,
    // or with null, no record is made.
    e = msg_create_from_mlit(50000, "2344:administrator");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 2344);
    EXPECT_STREQ(e->structext.form, "administrator");
    EXPECT_STREQ(e->text, "administrator");
    EXPECT_EQ(msg_create_from_mlit(50000, "no colon"), nullptr);
    EXPECT_EQ(msg_create_from_mlit(50000, nullptr), nullptr);

    char text[] = "old style";
    olderrinfo old{92005, text};
    e = msg_create_from_olderrinfo(&old);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 92005);
    EXPECT_EQ(e->structext.id, 0);
    // The old text arrives as a string argument of the new record, and the code keeps its severity
    // digit 2.
    EXPECT_EQ(e->structext.args[0]->argdesc, ARGDESC_STRING);
    EXPECT_STREQ(e->text, "old style");
}

TEST(MsgRecActivity, CounterStartsAtTwoAndWrapsAfter63999)
{
    // Expects that nothing in the process has drawn an id yet, so an earlier caller would break
    // this test.
    EXPECT_EQ(msg_get_act_id(), 2u);
    EXPECT_EQ(msg_get_act_id(), 3u);
    uint32_t v = 3;
    while (v != 63999u)
        v = msg_get_act_id();
    // The wrap goes to 1 and skips 0, the value records carry when no activity is set.
    EXPECT_EQ(msg_get_act_id(), 1u);
    EXPECT_EQ(msg_get_act_id(), 2u);
}

TEST(MsgRecActivity, ActivityStampedOnLaterRecords)
{
    msg_set_activityID(4711);
    EXPECT_EQ(qj_msg_data.act_id, 4711u);
    errinfo *e = msg_create(0, 50000, "x");
    EXPECT_EQ(e->act_id, 4711u);
    // Changes this one record only; a null record is accepted and ignored.
    msg_set_act_id(e, 12);
    EXPECT_EQ(e->act_id, 12u);
    msg_set_act_id(nullptr, 1);
    msg_free(e);
    msg_set_activityID(0);
}

TEST(MsgRecData, InitialisedOnceWithHostAndFlags)
{
    msg_data_reset();  // start from a process that has made no message yet
    // Must be set before the initialisation below, which picks it up into MsgForceId.
    setenv("QVR_FORCE_MSG_ID", "1", 1);
    qj_msg_once();
    EXPECT_EQ(qj_msg_data.mode, 1u);
    EXPECT_EQ(qj_msg_data.pid, getpid());
    EXPECT_EQ(qj_msg_data.post_func, nullptr);
    EXPECT_EQ(MsgForceId, 1);
    ASSERT_NE(qj_msg_data.progname, nullptr);

    std::string fqdn = command_output("hostname -f 2>/dev/null");
    // The command may fail or print nothing, and then the host check is skipped.
    if (!fqdn.empty()) {
        // The stored host is in lower case. The unsigned char cast is needed because tolower is
        // undefined for negative values.
        for (char &c : fqdn)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string(qj_msg_data.host), fqdn);
    }

    EXPECT_EQ(qj_get_msg_log_flags(), 0u);
    qj_set_msg_log_flags(0x12);
    EXPECT_EQ(qj_get_msg_log_flags(), 0x12u);

    // The exit handler clears everything; the next use initialises again.
    msg_data_reset();
    EXPECT_EQ(qj_msg_data.progname, nullptr);
    EXPECT_EQ(qj_msg_data.pid, 0);
    // Creating a message is enough to initialise the data again: the pid is back and the flags set
    // to 0x12 above are 0.
    errinfo *e = msg_create(0, 50000, "again");
    EXPECT_EQ(e->pid, getpid());
    EXPECT_EQ(qj_get_msg_log_flags(), 0u);
    // The variable and the flag are process-wide, so both are put back for later tests.
    unsetenv("QVR_FORCE_MSG_ID");
    MsgForceId = 0;
}

TEST(MsgRecText, LiteralsAndNumberTexts)
{
    EXPECT_STREQ(msg_mlit_create(2344, "administrator"), "2344:administrator");
    // Plain text gets id 0 in front, and its own colon is left alone.
    EXPECT_STREQ(msg_string_to_mlit("plain: text"), "0:plain: text");
    EXPECT_STREQ(msg_lit_create(2344, "administrator"), "administrator");
    // Written as a subtraction because 2147483648 does not fit in an int before the minus sign is
    // applied.
    EXPECT_STREQ(inttostr(-2147483647 - 1), "-2147483648");
    EXPECT_STREQ(longtostr(-9223372036854775807L - 1), "-9223372036854775808");
    EXPECT_STREQ(ulongtostr(18446744073709551615UL), "18446744073709551615");
    EXPECT_STREQ(uinttostr(4294967295U), "4294967295");
    EXPECT_STREQ(floattostr(0.5f), "0.500000");
    EXPECT_STREQ(chartostr('a'), "a");
    int x = 0;
    char want[64];
    // The form of %p differs between platforms, so the expected text is produced at run time.
    std::snprintf(want, sizeof want, "%p", static_cast<void *>(&x));
    EXPECT_STREQ(ptrtostr(&x), want);

    // With "1:" in front the literal would need 5002 characters; it is cut to the buffer size less
    // one, which leaves room for the terminator.
    std::string big(5000, 'q');
    char *lit = msg_mlit_create(1, big.c_str());
    EXPECT_EQ(std::strlen(lit), static_cast<size_t>(MSGTEXT_BUF_SIZE - 1));
    EXPECT_EQ(std::strncmp(lit, "1:qqq", 5), 0);
}

}  // namespace
