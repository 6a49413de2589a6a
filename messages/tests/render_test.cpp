// Message rendering: locales, argument conversions, nested messages, buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "testutil/scoped_env.h"

namespace {

// A one-argument structured text held by the test.
struct OneArg {
    // The order of the members matters: args holds the address of arg, and st holds args, so they
    // are set up in that order. A copied OneArg would still point into the object it was copied
    // from, so each one is used in place.
    msgarg arg;
    msgarg *args[1];
    structext st;
    // The casts only fit the field types. The form and the text stay the caller's and must outlive
    // the object.
    OneArg(int id, const char *form, int tag, const char *text)
        : arg{tag, const_cast<char *>(text)}, args{&arg}, st{id, const_cast<char *>(form), 1, args}
    {}
};

// Text-buffer form of message 0 with the form "[%s]" around `inner`.
std::string wrap(const std::string &inner)
{
    // The fields are number 0, form length 4, the form, one argument, its tag 49, its length and
    // its text. wrap("0 1 x") gives "0 4 [%s] 1 49 5 0 1 x", whose argument is itself a
    // text-buffer form.
    return "0 4 [%s] 1 49 " + std::to_string(inner.size()) + " " + inner;
}

TEST(RenderLocale, EnglishLocalesAndUnnumberedMessagesUseTheEnglishForm)
{
    const char *english = "Cannot open %s";
    const char *locales[] = {nullptr,       "C",          "c",
                             "en_US",       "EN_us",      "en_US.UTF-8",
                             "EN_US.utf-8", "en_US.utf8", "English_United States.1252"};
    // EXPECT_EQ on char pointers compares addresses: the very pointer passed in must come back,
    // not a copy of its text.
    for (const char *loc : locales)
        EXPECT_EQ(get_localized_form(71193, loc, english), english) << (loc ? loc : "(none)");
    EXPECT_EQ(get_localized_form(0, "de_DE.UTF-8", english), english);
    EXPECT_EQ(get_localized_form(-4, "de_DE.UTF-8", english), english);
    // No catalogue holds a translation: the English form stands.
    EXPECT_STREQ(get_localized_form(71193, "de_DE.UTF-8", english), english);
}

struct ConvCase {
    const char *form;
    int tag;
    const char *text;
    const char *want;
};

// Both table tests below run these rows, so a row must hold for a structext and for tag and text
// pairs alike. Numbers follow their base prefix: "0x10" is 16 and "010" is 8. 4294967297 is 2^32 +
// 1, which leaves 1. 1.25 is a tie that binary holds exactly, so one decimal rounds to the even
// 1.2. A nested form that cannot be read shows as empty text, and the outer form is still
// rendered.
const ConvCase conv_cases[] = {
    {"%d", ARGDESC_INT, "12", "12"},
    {"%d", ARGDESC_CHAR, "A", "65"},
    {"%c", ARGDESC_CHAR, "A", "A"},
    {"%u", ARGDESC_UINT, "0x10", "16"},
    {"%u", ARGDESC_UINT, "010", "8"},
    {"%x", ARGDESC_UINT, "255", "ff"},
    {"%u", ARGDESC_UINT, "4294967297", "1"},  // cut to 32 bits
    {"%ld", ARGDESC_LONG, "-5", "-5"},
    {"%lld", ARGDESC_INT64, "-9000000000", "-9000000000"},
    {"%lu", ARGDESC_LONG, "0x20", "32"},
    {"%lu", ARGDESC_LONG, "18446744073709551615", "18446744073709551615"},
    {"%.2f", ARGDESC_STRING, "2.5", "2.50"},
    {"%.1Lf", ARGDESC_STRING, "1.25", "1.2"},
    {"%s", ARGDESC_FILE, "/tmp/a b", "/tmp/a b"},
    {"%s", ARGDESC_FILE, nullptr, "null"},
    {"%s", ARGDESC_LITERAL, "2344:administrator", "administrator"},
    {"%s", ARGDESC_LITERAL, "no colon", "no colon"},
    {"%s", ARGDESC_STRING, "2344:administrator", "2344:administrator"},
    {"<%s>", ARGDESC_STBUF, "5 8 inner %s 1 0 1 x", "<inner x>"},
    {"<%s>", ARGDESC_STBUF, "not a form", "<>"},
    {"<%s>", ARGDESC_STBUF, "5 0  1 0 1 x", "<>"},
    {"%5s|", ARGDESC_NAME, "ab", "   ab|"},
};

TEST(RenderArgs, StructextArgumentsByConversion)
{
    // This global outlives each test. Left at 1, it would turn the nested row's "<inner x>" into
    // "<inner x:5:>".
    MsgForceId = 0;
    for (const ConvCase &c : conv_cases) {
        OneArg m(0, c.form, c.tag, c.text);
        EXPECT_STREQ(render_structext(nullptr, &m.st), c.want) << c.form << " " << c.tag;
    }
}

TEST(RenderArgs, PairArgumentsByConversion)
{
    MsgForceId = 0;
    for (const ConvCase &c : conv_cases)
        EXPECT_STREQ(msg_engine::render_string(0, nullptr, c.form, c.tag, c.text), c.want)
            << c.form << " " << c.tag;
}

TEST(RenderArgs, PairListCanBeRenderedTwice)
{
    struct Helper {
        static std::string twice(const char *format, ...)
        {
            va_list ap;
            va_start(ap, format);
            // Where va_list is an array type, a callee that reads it also advances the caller's
            // list. The second call gets the same arguments only if render_pairs works on its own
            // copy.
            std::string a = render_pairs(0, nullptr, format, ap);
            std::string b = render_pairs(0, nullptr, format, ap);
            va_end(ap);
            return a + "|" + b;
        }
    };
    EXPECT_EQ(Helper::twice("%s=%d", static_cast<int>(ARGDESC_NAME), "n",
                            static_cast<int>(ARGDESC_INT), "3"),
              "n=3|n=3");
}

TEST(RenderArgs, ErrinfoPairShowsItsMessage)
{
    // The value paired with this tag is the errinfo pointer itself, not a text. Its own form and
    // arguments are rendered first, and the result fills the outer "%s".
    errinfo *e = msg_create(0, 50000, "inner %s", ARGDESC_HOST, "h");
    EXPECT_STREQ(render_string(0, nullptr, "outer: %s", ARGDESC_ERRINFO, e), "outer: inner h");
}

TEST(RenderArgs, NestedMessageNumberAppendedWhenForced)
{
    MsgForceId = 1;
    // The outer message has number 0 and gets no suffix; the nested one has number 5, so ":5:"
    // follows its text inside the brackets.
    OneArg m(0, "<%s>", ARGDESC_STBUF, "5 8 inner %s 1 0 1 x");
    EXPECT_STREQ(render_structext(nullptr, &m.st), "<inner x:5:>");
    // A failed EXPECT does not leave the test, so this reset is still reached and later tests see
    // plain texts.
    MsgForceId = 0;
}

// A crafted form may ask for more arguments than the record carries, and
// "%n" must never write through an argument.
TEST(RenderArgs, MissingArgumentsAndPercentNAreHarmless)
{
    // The one argument goes to the first "%s". The other three conversions find none and show
    // "null", 0 and "(nil)", according to their kind.
    OneArg m(0, "%s %s %d %p.", ARGDESC_STRING, "a");
    EXPECT_STREQ(render_structext(nullptr, &m.st), "a null 0 (nil).");

    OneArg n(0, "x%ny", ARGDESC_INT, "12");
    const char *r = render_structext(nullptr, &n.st);
    ASSERT_NE(r, nullptr);
    // What stands in place of "%n" is left open; the text on both sides of it must survive.
    EXPECT_EQ(r[0], 'x');
    EXPECT_NE(std::strchr(r, 'y'), nullptr);
    r = render_string(0, nullptr, "x%ny", ARGDESC_INT, "12");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 'x');
}

TEST(RenderArgs, UnreadablePointerIsAbsentWithDebugLine)
{
    const testutil::ScopedValue<int32_t> level(Debug);
    Debug = 2;
    OneArg m(0, "%p", ARGDESC_POINTER, "zz");
    // Capturing starts before the rendering because the debug line is written while the argument
    // is converted.
    testing::internal::CaptureStderr();
    std::string r = render_structext(nullptr, &m.st);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, "(nil)");
    // The search text ends at an opening quote, so whatever the line says after it is not pinned
    // down.
    EXPECT_NE(err.find("Unable to parse the voidptr parameter in 'zz': '"), std::string::npos)
        << err;

    OneArg ok(0, "%p", ARGDESC_POINTER, "0x1234");
    EXPECT_STREQ(render_structext(nullptr, &ok.st), "0x1234");
}

TEST(RenderNested, DeepNestingStopsWithoutOverwritingBuffers)
{
    MsgForceId = 0;
    std::string s = "0 1 x";
    for (int i = 0; i < 5; i++)
        s = wrap(s);
    EXPECT_STREQ(render_nested_stbuf(nullptr, s.c_str()), "[[[[[x]]]]]");

    // The loop goes on from the five levels already built, so s ends up with 200.
    for (int i = 5; i < 200; i++)
        s = wrap(s);
    std::string r = render_nested_stbuf(nullptr, s.c_str());
    // The levels past the bound show as the empty text; the rest is intact.
    size_t open = r.find_first_not_of('[');
    // The first character that is not '[' is the first closing bracket, so its position is the
    // number of levels that were opened.
    ASSERT_NE(open, std::string::npos);
    EXPECT_GT(open, 20u);
    // The exact bound is left open between 21 and 48 levels, which is below the 50 buffers that
    // the renderings take in turn.
    EXPECT_LT(open, 49u);
    EXPECT_EQ(r, std::string(open, '[') + std::string(open, ']'));
}

TEST(RenderStructext, NoArgumentsCopiesTheFormUnchanged)
{
    // Without arguments the form does not pass through a printf-style conversion, so "%%" keeps
    // both its signs.
    structext st{0, const_cast<char *>("50%% off"), 0, nullptr};
    EXPECT_STREQ(render_structext(nullptr, &st), "50%% off");
    // The dynamic variant hands over a heap string through the pointer, and the caller releases it
    // with free.
    char *dyn = nullptr;
    render_structext_dynamic(&dyn, nullptr, &st);
    ASSERT_NE(dyn, nullptr);
    EXPECT_STREQ(dyn, "50%% off");
    std::free(dyn);

    OneArg m(3, "value %s", ARGDESC_STRING, "v");
    dyn = nullptr;
    render_structext_dynamic(&dyn, nullptr, &m.st);
    ASSERT_NE(dyn, nullptr);
    EXPECT_STREQ(dyn, "value v");
    std::free(dyn);

    // A zeroed structext has no form. That gives a null result, like a null structext, and the
    // dynamic variant leaves a null pointer.
    structext empty{};
    EXPECT_EQ(render_structext(nullptr, &empty), nullptr);
    EXPECT_EQ(render_structext(nullptr, nullptr), nullptr);
    dyn = nullptr;
    render_structext_dynamic(&dyn, nullptr, &empty);
    EXPECT_EQ(dyn, nullptr);
    EXPECT_EQ(render_string(0, nullptr, nullptr), nullptr);

    char small[8];
    // The form has 8 characters, but only 7 fit beside the terminator. The result counts what was
    // stored, unlike snprintf, which would return 8.
    EXPECT_EQ(render_structext_into(small, sizeof small, nullptr, nullptr, &st), 7);
    EXPECT_STREQ(small, "50%% of");
}

TEST(RenderBuffers, FiftyFirstRenderReusesTheFirstBuffer)
{
    char *first = render_string(0, nullptr, "r%d", ARGDESC_INT, "1");
    // Renderings 2 to 50 must each use another buffer than the first. The count holds wherever in
    // the cycle the test begins, as long as one rendering takes one buffer.
    for (int i = 2; i <= 50; i++)
        ASSERT_NE(render_string(0, nullptr, "r"), first) << i;
    char *again = render_string(0, nullptr, "again");
    EXPECT_EQ(again, first);
    // The old pointer now shows the new text, so a caller who keeps a result across many
    // renderings must copy it.
    EXPECT_STREQ(first, "again");
    int size = 0;
    msg_next_render_buf(&size);
    EXPECT_EQ(size, RENDER_BUF_SIZE);
}

TEST(RenderLiteral, LiteralsIntoBuffers)
{
    const char *lit = "plain literal";
    // Without a buffer the literal's own address comes back; with one, the text is copied there
    // and the buffer is returned.
    EXPECT_EQ(render_literal_id(nullptr, lit, nullptr), lit);
    char buf[MSGTEXT_BUF_SIZE];
    EXPECT_EQ(render_literal_id(nullptr, lit, buf), buf);
    EXPECT_STREQ(buf, lit);
    // Only the leading number and its colon are dropped; the later colon belongs to the text.
    EXPECT_STREQ(render_literal_id("C", "2344:administrator: x", nullptr), "administrator: x");
    EXPECT_EQ(render_literal(429, nullptr, "Y", buf), buf);
    EXPECT_STREQ(buf, "Y");
    EXPECT_STREQ(render_literal_var(423, "de_DE.UTF-8", "N", nullptr), "N");

    std::string big(5000, 'z');
    char *r = render_literal(1, nullptr, big.c_str(), nullptr);
    EXPECT_EQ(std::strlen(r), static_cast<size_t>(MSGTEXT_BUF_SIZE - 1));
}

TEST(RenderRecord, MsgRenderFieldsAndFree)
{
    errinfo *e = msg_create(4711, 52002, "cannot reach %s", ARGDESC_HOST, "h9");
    e->thread_id = 123;
    e->act_id = 77;
    rendered_msgs *r = msg_render(e, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->code, "52002");
    EXPECT_STREQ(r->thread, "123");
    EXPECT_EQ(std::atoi(r->pid), e->pid);
    EXPECT_STREQ(r->act_id, "77");
    EXPECT_STREQ(r->host, e->host);
    EXPECT_STREQ(r->program, e->program);
    EXPECT_STREQ(r->msgnum, "4711");
    EXPECT_STREQ(r->text, "cannot reach h9");
    // The function takes the pointer's address so that it can set it to null, which makes the
    // second call below do nothing.
    free_rendered_msgs(&r);
    EXPECT_EQ(r, nullptr);
    free_rendered_msgs(&r);
    EXPECT_EQ(msg_render(nullptr, nullptr), nullptr);
}

}  // namespace
