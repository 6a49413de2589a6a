// Error objects: reason messages, literals with arguments, errinfo records,
// chains, traces, texts, translation and printing by debug level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/tests/gtb_test_util.h"
#include "messages/msgrec.h"

namespace {

using gtbtest::DebugLevel;

// The pointer belongs to err and must not be freed or used once err is gone. It is null when the
// error holds no message, as for reason 36 in the first test.
gt_attr_t *msg_of(const gt_obj_t *err)
{
    return gt_error_findmsg(err);
}

// Goes through msg_of and turns an absent member into "<absent>", since building a std::string
// from a null pointer is undefined.
std::string member(const gt_obj_t *err, const char *name)
{
    const char *s = gt_attr_getmemberstring(msg_of(err), name);
    return s ? s : "<absent>";
}

// The level object lives until the return, so the print runs under the asked debug level. The
// stream must be rewound before reading, because the print leaves its position at the end.
std::string fprinted(const gt_obj_t *err, int level, const char *prefix = nullptr)
{
    DebugLevel set(level);
    FILE *f = tmpfile();
    gt_error_fprint(f, prefix, err);
    std::rewind(f);
    const std::string out = testutil::read_stream(f);
    std::fclose(f);
    return out;
}

TEST(GtError, CreateCarriesTheReasonMessage)
{
    // The arguments are file, line, severity and reason, so 16 is the severity and 24 the reason
    // that picks the message.
    gt_obj_t *err = gt_error_create("agent.cpp", 41, 16, 24);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(gt_obj_getstring(err, "object_type"), "gterror");
    EXPECT_EQ(gt_error_severity(err), 16);
    EXPECT_EQ(gt_error_reason(err), 24);
    EXPECT_STREQ(gt_obj_getstring(err, "filename"), "agent.cpp");
    EXPECT_EQ(gt_obj_getint(err, "line"), 41);
    gt_attr_t *errnum = nullptr;
    // A result of 0 means that the attribute is not there at all. An error made from a literal
    // does carry errnum, with the value 0, so the two cases differ although a getter may show 0.
    EXPECT_EQ(gt_obj_findattr(err, &errnum, "errnum"), 0);
    EXPECT_EQ(gt_attr_getmemberint(msg_of(err), "id"), 176486);
    EXPECT_EQ(gt_error_level(err), 1);
    EXPECT_EQ(member(err, "text"), member(err, "form"));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(member(err, "form").rfind("The Convane server could not obtain", 0), 0u);
    gt_obj_free(err);

    err = gt_error_create(nullptr, 0, 1, 0);
    EXPECT_STREQ(gt_error_text(err), "No error");
    EXPECT_EQ(gt_attr_getmemberint(msg_of(err), "id"), 15237);
    gt_obj_free(err);
    // Reason 36 has no text, so the error is built without a message. Reason and errnum can still
    // be set on it afterwards.
    err = gt_error_create(nullptr, 0, 4, 36);
    EXPECT_EQ(msg_of(err), nullptr);
    EXPECT_EQ(gt_error_set_reason(err, 43), 1);
    EXPECT_EQ(gt_error_reason(err), 43);
    EXPECT_EQ(gt_error_set_errnum(err, 7), 1);
    EXPECT_EQ(gt_error_errnum(err), 7);
    EXPECT_EQ(gt_error_reason_text(36), nullptr);
    EXPECT_EQ(gt_error_reason_text(-1), nullptr);
    // The table text still has its number and colon in front; in an error the two are split into
    // id and form.
    EXPECT_STREQ(gt_error_reason_text(10045), "18945:Binding does not exist");
    gt_obj_free(err);
}

TEST(GtError, LiteralWithArguments)
{
    // Severity 4, reason 43, level 1. The digits before the colon become id 12345, the rest
    // becomes the form, and the text is the form with its argument filled in.
    gt_obj_t *err = gt_error_new(4, 43, 1, "12345:Cannot open %s", ARGDESC_STRING, "db.cfg");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(gt_error_errnum(err), 0);
    gt_attr_t *errnum = nullptr;
    EXPECT_EQ(gt_obj_findattr(err, &errnum, "errnum"), 1);
    gt_attr_t *msg = msg_of(err);
    EXPECT_EQ(gt_attr_getmemberint(msg, "id"), 12345);
    EXPECT_EQ(member(err, "form"), "Cannot open %s");
    EXPECT_EQ(member(err, "text"), "Cannot open db.cfg");
    EXPECT_EQ(gt_attr_getmemberint(msg, "argcount"), 1);
    gt_attr_t *arg = gt_attr_findmember(msg, "arg");
    gt_attr_t *desc = gt_attr_findmember(msg, "argdesc");
    ASSERT_NE(arg, nullptr);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(gt_vallist_count(arg->values), 1);
    EXPECT_STREQ(gt_attr_getstring(arg), "db.cfg");
    EXPECT_EQ(gt_attr_getint(desc), 0);
    // The members in their order.
    std::string order;
    // The cursor has to start zeroed for the walk to begin at the first member. A blank is added
    // after every name, hence the one at the end of the expected string.
    gt_cursor_t c{};
    gt_attr_t *m = nullptr;
    while (gt_attrlist_next(gt_attr_getlist(msg), &m, &c))
        order += std::string(m->name) + " ";
    EXPECT_EQ(order, "level text form id argcount arg argdesc ");
    gt_obj_free(err);

    // Level 0 is passed here and reads back as 1. The part before the colon is not a number, so
    // the id is 0 and the whole literal stays as the form.
    err = gt_error_new_errnum(4, 43, 77, 0, "abc:not a number");
    EXPECT_EQ(gt_error_errnum(err), 77);
    EXPECT_EQ(gt_error_level(err), 1);
    EXPECT_EQ(gt_attr_getmemberint(msg_of(err), "id"), 0);
    EXPECT_EQ(member(err, "form"), "abc:not a number");
    gt_obj_free(err);
    // Without a colon the id is -1, which keeps this case apart from the 0 given for a prefix that
    // is not a number.
    err = gt_error_new(4, 43, 1, "no colon here");
    EXPECT_EQ(gt_attr_getmemberint(msg_of(err), "id"), -1);
    gt_obj_free(err);
}

TEST(GtError, EmptyLiteralKeepsTheReasonText)
{
    // The cast gives both elements the type const char *; a bare nullptr beside "" would leave the
    // list without a common type to deduce.
    for (const char *literal : {static_cast<const char *>(nullptr), ""}) {
        gt_obj_t *err = gt_error_new(4, 33, 1, literal);
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(gt_error_text(err), "I/O error");
        EXPECT_EQ(gt_error_errnum(err), 0);
        gt_obj_free(err);
    }
}

TEST(GtError, FromErrinfo)
{
    // 5 is the errnum and 23005 the record's code. The errnum is carried into the error, while the
    // code gives way to reason 9002 with severity 4.
    errinfo *rec = msg_create(5, 23005, "Cannot read %s", ARGDESC_STRING, "/x");
    ASSERT_NE(rec, nullptr);
    std::string lines;
    gt_obj_t *err = nullptr;
    // The lambda assigns err by reference, so one call yields both the error and the line logged
    // while it was made, here at debug level 0.
    lines = gtbtest::debug_lines(0, [&] { err = gt_error_from_errinfo("f.cpp", 9, rec); });
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(gt_error_severity(err), 4);
    EXPECT_EQ(gt_error_reason(err), 9002);
    EXPECT_EQ(gt_error_errnum(err), 5);
    EXPECT_EQ(gt_error_text(err), std::string("Cannot read /x"));
    // The conversion leaves the record as it was and does not take it over, so error and record
    // are freed separately below.
    EXPECT_EQ(rec->code, 23005);
    EXPECT_NE(lines.find("ERROR generated: \"Cannot read /x\" in file \"f.cpp\" line #9"),
              std::string::npos)
        << lines;
    gt_obj_free(err);
    msg_free(rec);
    EXPECT_EQ(gt_error_from_errinfo("f", 1, nullptr), nullptr);
}

TEST(GtError, ChainKeepsTheOlderUnderNext)
{
    gt_obj_t *held = gt_error_create("old.cpp", 1, 16, 24);
    gt_obj_t *newer = gt_error_new(2, 43, 1, "100:newer warning");
    // held now points at the newer error, with the older one as a list under "next". The severity
    // is the newer one's 2, while max_severity keeps the worst of the chain, 16.
    ASSERT_EQ(gt_error_chain(&held, newer), 1);
    EXPECT_EQ(gt_error_severity(held), 2);
    EXPECT_EQ(gt_obj_getint(held, "max_severity"), 16);
    gt_attrlist_t older = gt_obj_getlist(held, "next");
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(gt_attrlist_getint(older, "severity"), 16);
    EXPECT_EQ(gt_error_text(held), std::string("newer warning"));
    char *text = gt_error_fulltext(held);
    // Older texts come first. The 18 characters are the file and line prefix plus the "T" that
    // starts the reason message; the newer error follows without such a prefix.
    EXPECT_EQ(std::string(text).substr(0, 18), "old.cpp line 1 : T");
    EXPECT_NE(std::string(text).find("\nnewer warning"), std::string::npos) << text;
    std::free(text);

    // A third error: the first two stay in order below it, the maximum kept.
    gt_obj_t *third = gt_error_new(1, 43, 1, "101:third");
    ASSERT_EQ(gt_error_chain(&held, third), 1);
    EXPECT_EQ(gt_obj_getint(held, "max_severity"), 16);
    gt_attrlist_t second = gt_obj_getlist(held, "next");
    EXPECT_EQ(gt_attrlist_getint(second, "severity"), 2);
    gt_attrlist_t first = gt_attrlist_getlist(second, "next");
    EXPECT_EQ(gt_attrlist_getint(first, "severity"), 16);
    gt_attr_t *stale = nullptr;
    // max_severity belongs to the head of the chain. When the former head moves down under "next",
    // it loses the attribute.
    EXPECT_EQ(gt_attrlist_findattr(second, &stale, "max_severity"), 0);
    text = gt_error_fulltext(held);
    const std::string full(text);
    std::free(text);
    EXPECT_LT(full.find("Convane"), full.find("newer warning"));
    EXPECT_LT(full.find("newer warning"), full.find("third"));

    gt_obj_t *copy = nullptr;
    // Chaining onto a null error just yields an equal of newer. The call does not consume newer,
    // which is why it can be used again here and is freed separately.
    ASSERT_EQ(gt_error_chain(&copy, newer), 1);
    EXPECT_EQ(gt_obj_equal(copy, newer), 1);
    gt_obj_free(copy);
    gt_obj_free(newer);
    gt_obj_free(third);
    gt_obj_free(held);

    gt_obj_t *added = nullptr;
    // gt_error_add builds the error and chains it in one step, starting from null. The second call
    // puts severity 16 on top, so severity and max_severity agree.
    gt_error_add(&added, 4, 43, 1, "1:first");
    gt_error_add(&added, 16, 43, 1, "2:second");
    EXPECT_EQ(gt_error_severity(added), 16);
    EXPECT_EQ(gt_obj_getint(added, "max_severity"), 16);
    text = gt_error_fulltext(added);
    EXPECT_STREQ(text, "first\nsecond");
    std::free(text);
    gt_obj_free(added);
    // Even a null error gives an allocated string, so the caller frees the result in this case
    // too.
    text = gt_error_fulltext(nullptr);
    EXPECT_STREQ(text, "<no error text>\n");
    std::free(text);
}

TEST(GtError, TraceFramesNewestFirst)
{
    gt_obj_t *err = nullptr;
    // With no error yet, the first call creates one and writes file, line and function straight
    // into it. A frame list appears only with the second call.
    ASSERT_EQ(gt_error_trace(&err, "low.cpp", 10, "low", "1.1"), 1);
    EXPECT_EQ(gt_error_findtrace(err), nullptr);
    EXPECT_STREQ(gt_obj_getstring(err, "function"), "low");
    ASSERT_EQ(gt_error_trace(&err, "mid.cpp", 20, "mid", nullptr), 1);
    ASSERT_EQ(gt_error_trace(&err, "top.cpp", 30, "top", nullptr), 1);
    gt_attr_t *trace = gt_error_findtrace(err);
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(gt_vallist_count(trace->values), 3);
    EXPECT_STREQ(gt_attrlist_getstring(trace->values->val->u.list, "function"), "top");
    // Three calls give the frames top, mid, low, so two steps along the list reach the oldest.
    EXPECT_STREQ(gt_attrlist_getstring(trace->values->next->next->val->u.list, "function"), "low");
    // The message moved into the oldest frame is still found.
    EXPECT_STREQ(gt_error_text(err), "No error");
    // The new severity is also written into the newest frame, which is what the next two checks
    // read.
    gt_error_set_severity(err, 8);
    EXPECT_EQ(gt_error_severity(err), 8);
    EXPECT_EQ(gt_attrlist_getint(trace->values->val->u.list, "severity"), 8);

    // The dots count the frame's depth: one for top, three for low. The brackets hold the version,
    // empty where null was passed. The frame with the message shows its text, and top shows
    // "<return>".
    const std::string out = fprinted(err, 6, "agent");
    EXPECT_NE(out.find("agent recoverable error: No error\n"), std::string::npos) << out;
    EXPECT_NE(out.find(".top.cpp[]:30:top() - <return>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("...low.cpp[1.1]:10:low() - No error\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");

    // Flattening does away with the frame list but keeps the message, which is then found on the
    // error itself.
    ASSERT_EQ(gt_error_flatten(err), 1);
    EXPECT_EQ(gt_error_flatten(nullptr), 0);
    EXPECT_EQ(gt_error_findtrace(err), nullptr);
    EXPECT_STREQ(gt_error_text(err), "No error");
    gt_obj_free(err);
}

TEST(GtError, CollectedTextJoinsHighLevels)
{
    // This error exists before the first trace call, so two calls make three frames: the original
    // one, a and b.
    gt_obj_t *err = gt_error_new(4, 43, 3, "1:low one");
    gt_error_trace(&err, "a.cpp", 1, "a", nullptr);
    gt_error_trace(&err, "b.cpp", 2, "b", nullptr);
    // Frames newest first: b, a, then the first one holding "low one".
    gt_attr_t *trace = gt_error_findtrace(err);
    ASSERT_EQ(gt_vallist_count(trace->values), 3);
    // The new message goes into the frame's list by pointer and is freed with err, so the test
    // does not free it.
    gt_attrlist_addattrptr(&trace->values->val->u.list, gt_msgattr_create(8, "3:high three"));
    gt_attrlist_addattrptr(&trace->values->next->val->u.list,
                           gt_msgattr_create(9, "2:high %s", ARGDESC_STRING, "two"));
    char *text = nullptr;
    int32_t level = 0;
    // Levels 8 and 9 are joined, newest frame first, and the level 3 text is left out. The level
    // returned is the highest one, 9.
    ASSERT_EQ(gt_error_collect_text(err, &text, &level), 1);
    EXPECT_STREQ(text, "high three : high two");
    EXPECT_EQ(level, 9);
    std::free(text);
    gt_obj_free(err);

    err = gt_error_new(4, 43, 3, "1:only low");
    // With no high level message to collect, the low one is returned with its own level, 3.
    ASSERT_EQ(gt_error_collect_text(err, &text, &level), 1);
    EXPECT_STREQ(text, "only low");
    EXPECT_EQ(level, 3);
    std::free(text);
    gt_obj_free(err);
}

TEST(GtError, PrintedByDebugLevel)
{
    gt_obj_t *warning = gt_error_new(2, 43, 1, "1:careful");
    gt_obj_t *fatal = gt_error_new(16, 23, 1, "2:broken");
    gt_obj_t *fyi = gt_error_new(1, 0, 1, "3:note");
    // The lowest debug level that prints depends on the severity: a warning shows from 3 and an
    // fyi from 5, while a fatal error shows even at 0.
    EXPECT_EQ(fprinted(warning, 2), "");
    EXPECT_EQ(fprinted(warning, 3), "warning, reason 43: careful\n");
    EXPECT_EQ(fprinted(fatal, 0), "fatal error, reason 23: broken\n");
    EXPECT_EQ(fprinted(fyi, 4), "");
    // Reason 0 is left out of the line, so no ", reason 0" stands before the colon.
    EXPECT_EQ(fprinted(fyi, 5), "fyi: note\n");
    EXPECT_STREQ(gt_error_severity_name(3), "??");
    // The two scales run in opposite directions: severity 2 maps to 6 and the graver 8 to 3. A
    // value that is no severity, such as 5, maps to 0.
    EXPECT_EQ(gt_error_msg_severity(2), 6);
    EXPECT_EQ(gt_error_msg_severity(8), 3);
    EXPECT_EQ(gt_error_msg_severity(5), 0);
    gt_obj_free(warning);
    gt_obj_free(fatal);
    gt_obj_free(fyi);
}

TEST(GtError, TranslateRendersAgain)
{
    gt_obj_t *err = gt_error_new(4, 43, 1, "12345:Cannot open %s", ARGDESC_STRING, "a&b");
    // Overwrites the text inside the message's own list, so that the right text afterwards can
    // only come from rendering form and arguments again.
    gt_attrlist_setstring(&gt_error_findmsg(err)->values->val->u.list, "text", "stale");
    ASSERT_EQ(gt_error_translate(nullptr, err), 1);
    EXPECT_STREQ(gt_error_text(err), "Cannot open a&b");
    // The XML form replaces the text member and escapes the argument, so "a&b" appears as
    // "a&amp;b".
    ASSERT_EQ(gt_error_translate("xml", err), 1);
    const std::string xml = gt_error_text(err);
    EXPECT_EQ(xml.rfind("<MSG id=\"12345\"", 0), 0u) << xml;
    EXPECT_NE(xml.find("a&amp;b"), std::string::npos) << xml;

    // An argument count the values do not back fails and leaves the text.
    gt_attr_setmemberint(gt_error_findmsg(err), "argcount", 2);
    EXPECT_EQ(gt_error_translate(nullptr, err), 0);
    EXPECT_EQ(std::string(gt_error_text(err)), xml);
    gt_obj_free(err);
    // So does a message without its number.
    err = gt_error_new(4, 43, 1, "12345:Cannot open the file");
    gt_attr_delmember(gt_error_findmsg(err), gt_attr_findmember(gt_error_findmsg(err), "id"));
    // "kept" differs from the form, so a text rendered again by mistake would show.
    gt_attr_setmemberstring(gt_error_findmsg(err), "text", "kept");
    EXPECT_EQ(gt_error_translate(nullptr, err), 0);
    EXPECT_STREQ(gt_error_text(err), "kept");
    gt_obj_free(err);
    EXPECT_EQ(gt_error_set_severity(nullptr, 2), 0);
    EXPECT_EQ(gt_error_set_reason(nullptr, 23), 0);
    EXPECT_EQ(gt_error_set_errnum(nullptr, 5), 0);

    gt_obj_t *plain = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &plain);
    // An object that carries no message cannot be translated, and its severity reads as 0.
    EXPECT_EQ(gt_error_translate(nullptr, plain), 0);
    EXPECT_EQ(gt_error_severity(plain), 0);
    gt_obj_free(plain);
}

TEST(GtError, MsgattrNeedsAColon)
{
    // Stricter than gt_error_new, which accepts a literal without a colon and gives it the id -1.
    EXPECT_EQ(gt_msgattr_create(1, "no colon"), nullptr);
    // The prefix "x" is dropped although it is not a number, leaving "after %s" as the form.
    // gt_error_new_errnum keeps such a prefix.
    gt_attr_t *msg = gt_msgattr_create(2, "x:after %s", ARGDESC_STRING, "it");
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(gt_attr_getmemberint(msg, "id"), 0);
    EXPECT_STREQ(gt_attr_getmemberstring(msg, "form"), "after %s");
    EXPECT_STREQ(gt_attr_getmemberstring(msg, "text"), "after it");
    gt_attr_free(msg);
    // A message element that cannot be read leaves the error's message as it was.
    gt_obj_t *err = gt_error_new(4, 33, 1, "12:first");
    EXPECT_EQ(gt_error_engine::gt_error_setmsg(err, 1, "<MSG</MSG>"), 0);
    EXPECT_STREQ(gt_error_text(err), "first");
    gt_obj_free(err);
}

}  // namespace
