// Serial forms of structured texts: text-buffer, wire, XML and value-list forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "testutil/testfiles.h"

namespace {

// msg_structext_free releases what the structext holds but not the struct itself, so the struct
// goes last, through free. A structext on the stack needs only the first call. unique_ptr skips
// the deleter for null, so a refused parse needs no special case.
struct parsed_deleter {
    void operator()(structext *st) const
    {
        msg_structext_free(st);
        free(st);
    }
};
using parsed_ptr = std::unique_ptr<structext, parsed_deleter>;

// Copies a heap string and frees it, so a result can be compared in one expression. A null result
// becomes "<absent>", which fails a comparison instead of crashing the test. Pass only strings the
// caller owns, not render buffers.
std::string take(char *s)
{
    std::string r = s ? s : "<absent>";
    free(s);
    return r;
}

// Parses from an allocation of exactly the text's size, so that the sanitizer
// build catches any read past its end.
parsed_ptr parse_exact(const std::string &text)
{
    // This allocation is gone when the function returns, so the structext handed back must hold
    // copies of its form and arguments.
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    return parsed_ptr(msg_stbuf_to_structext(exact.data()));
}

void expect_same(const structext *a, const structext *b)
{
    // An ASSERT here leaves only this helper, not the test that called it. The checks for null and
    // for equal counts come first so that the loop does not index past either args array.
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->id, b->id);
    EXPECT_STREQ(a->form, b->form);
    ASSERT_EQ(a->argcount, b->argcount);
    for (int i = 0; i < a->argcount; i++) {
        EXPECT_EQ(a->args[i]->argdesc, b->args[i]->argdesc) << i;
        EXPECT_STREQ(a->args[i]->arg, b->args[i]->arg) << i;
    }
}

std::string command_output(const std::string &cmd)
{
    return testutil::run_output(cmd);
}

TEST(StructextStbuf, WritesAndReadsTheDocumentedLayout)
{
    // The layout is number, form length, form, argument count, and then tag, length and text for
    // each argument. Here the form has 6 characters, the single argument has tag 23, and its
    // length 3 covers "x y" with the space. The lengths, not the spaces, tell where a text ends.
    structext *st = msg_structext_create(7, "see %s", ARGDESC_FILE, "x y");
    ASSERT_NE(st, nullptr);
    std::string form = take(msg_structext_to_stbuf(st));
    EXPECT_EQ(form, "7 6 see %s 1 23 3 x y");
    parsed_ptr back = parse_exact(form);
    expect_same(st, back.get());

    // Without arguments the count is left out altogether, and this reader refuses a written count
    // of 0.
    structext *none = msg_structext_create(7, "hello");
    EXPECT_EQ(take(msg_structext_to_stbuf(none)), "7 5 hello");
    EXPECT_NE(parse_exact("7 5 hello"), nullptr);
    EXPECT_EQ(parse_exact("7 5 hello 0"), nullptr);

    // Two arguments, with spaces, an empty text and a text that looks like fields.
    structext *two = msg_structext_create(12, "%s|%s|%s", ARGDESC_STRING, " 23 8 ", ARGDESC_FILE,
                                          "", ARGDESC_HOST, "h");
    std::string f2 = take(msg_structext_to_stbuf(two));
    // The first argument's 6 characters include its outer spaces, so two spaces stand on either
    // side of "23 8". The empty second argument leaves nothing between the space after its length
    // 0 and the space before tag 12. A reader that split at spaces would go wrong at both places.
    EXPECT_EQ(f2, "12 8 %s|%s|%s 3 0 6  23 8  23 0  12 1 h");
    expect_same(two, parse_exact(f2).get());
    msg_structext_free(st);
    msg_structext_free(none);
    msg_structext_free(two);
}

TEST(StructextStbuf, CutsLongArgumentsOnlyInTheForm)
{
    std::string big(3000, 'a');
    // The 'b' sits at the last index that is kept, since 2047 characters cover 0 to 2046. A cut
    // one character too early would lose it.
    big[2046] = 'b';
    structext *st = msg_structext_create(3, "%s", ARGDESC_STRING, big.c_str());
    std::string form = take(msg_structext_to_stbuf(st));
    EXPECT_EQ(form, "3 2 %s 1 0 2047 " + big.substr(0, 2047));
    // The cut is made while writing; the structext keeps all 3000 characters, which the whole form
    // then carries.
    EXPECT_EQ(strlen(st->args[0]->arg), 3000u);
    std::string whole = take(msg_structext_to_stbuf_whole(st));
    EXPECT_EQ(whole, "3 2 %s 1 0 3000 " + big);
    msg_structext_free(st);

    std::string plain(5000, 'p');
    EXPECT_EQ(take(msg_string_to_stbuf(plain.c_str())), "0 2047 " + plain.substr(0, 2047));
    // A plain text becomes the form as it stands, with number 0 and no arguments, and its percent
    // sign is not taken for a conversion.
    parsed_ptr pst(msg_string_to_structext("50% off"));
    ASSERT_NE(pst, nullptr);
    EXPECT_EQ(pst->id, 0);
    EXPECT_STREQ(pst->form, "50% off");
    EXPECT_EQ(msg_string_to_stbuf(nullptr), nullptr);
}

TEST(StructextStbuf, FormLengthLimits)
{
    // 24576 is the longest form accepted. The next case really supplies its 24577 characters, so
    // it is the limit that refuses it and not a short text.
    std::string max(24576, 'f');
    parsed_ptr ok = parse_exact("1 24576 " + max);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(strlen(ok->form), 24576u);
    EXPECT_EQ(parse_exact("1 24577 " + max + "f"), nullptr);
    EXPECT_EQ(parse_exact("1 0 "), nullptr);
    EXPECT_NE(parse_exact("0 1 x"), nullptr);
    // A single 0 is a valid number, but one with a leading zero is refused.
    EXPECT_EQ(parse_exact("00 1 x"), nullptr);
}

TEST(StructextStbuf, RefusesMalformedTexts)
{
    const char *bad[] = {
        "",
        "x 1 a",
        "5 -1 a",      // negative form length
        "5 +1 a",      // signed form length
        "5 1x a",      // non-numeric form length
        "5 9 short",   // form length beyond the text
        "5\t5 hello",  // separators are single spaces
        "5  5 hello",
        "5 2 %s 2 0 1 x",           // count differs from the conversions
        "5 2 %s 1 0 5 x",           // argument length beyond the text
        "5 2 %s 1 0 -1 x",          // negative argument length
        "5 2 %s 1 0 1x x",          // non-numeric argument length
        "5 2 %s 1 a 1 x",           // non-numeric tag
        "5 2 %s 1 0 24577 x",       // argument length above the limit
        "5 4 %s%s 2 0 1 xy 0 1 z",  // no space between arguments
        "5 4 %s%s 2 0 1 x",         // second argument missing
        "5 2 %s 1",                 // count without a following space
        "5 2 %s 99999999999 ",
    };
    // The quotes in the failure message make leading and trailing spaces visible.
    for (const char *t : bad)
        EXPECT_EQ(parse_exact(t), nullptr) << '"' << t << '"';
    EXPECT_EQ(msg_stbuf_to_structext(nullptr), nullptr);
}

TEST(StructextStbuf, EveryPrefixOfAFormFailsCleanly)
{
    structext *st = msg_structext_create(44, "%s and %s", ARGDESC_FILE, "first arg", ARGDESC_USER,
                                         "second");
    std::string form = take(msg_structext_to_stbuf(st));
    // This 14-character prefix is a complete text by itself: a form with no argument fields. It
    // parses with no arguments although the form has two conversions. One character more, the
    // space that announces a count, makes it incomplete again.
    const std::string after_form = "44 9 %s and %s";
    for (size_t n = 0; n < form.size(); n++) {
        parsed_ptr p = parse_exact(form.substr(0, n));
        if (form.compare(0, n, after_form) == 0 && n == after_form.size()) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->argcount, 0);
        } else {
            EXPECT_EQ(p, nullptr) << n;
        }
    }
    expect_same(st, parse_exact(form).get());
    msg_structext_free(st);
}

// The range reader reads its length and nothing after it: each range is read
// from a longer text whose next bytes would change the last token, and from an
// unterminated allocation of exactly its size (the sanitizer build checks).
TEST(StructextStbuf, RangeReaderStopsAtItsLength)
{
    // Each row would read differently if the reader went on into after: "9 1" would become "9 10
    // abcdefghij", a complete text, and "3 2 ab" would meet a missing separator. In the row with
    // the control character the literal is split because "\x057" would be read as one hex escape.
    struct {
        std::string range, after;
        const char *form;  // nullptr: refused
        const char *last_arg;
    } cases[] = {
        {"0 1 x 0", "5", "x", nullptr},  // a raw line's count of 0 ends the range
        {"0 1 x 0", "\n", "x", nullptr},
        {"4 2 %s 1 0 1 z", "zz", "%s", "z"},
        {"3 2 ab", "cd", "ab", nullptr},
        {"9 1", "0 abcdefghij", nullptr, nullptr},
        {"179\x05"
         "7",
         "", nullptr, nullptr},
        {"  ", "5 1 x", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const std::string longer = c.range + c.after;
        std::unique_ptr<char[]> exact(new char[c.range.size()]);
        memcpy(exact.get(), c.range.data(), c.range.size());
        // The first text goes on past the range and has a terminator; the second ends with the
        // range and has none, so strlen must not be used on it. Both have to give the same result.
        for (const char *text : {longer.c_str(), static_cast<const char *>(exact.get())}) {
            parsed_ptr st(msg_stbuf_range_to_structext(text, c.range.size(), 1));
            if (!c.form) {
                EXPECT_EQ(st, nullptr) << c.range;
                continue;
            }
            ASSERT_NE(st, nullptr) << c.range;
            EXPECT_STREQ(st->form, c.form);
            if (c.last_arg) {
                ASSERT_GT(st->argcount, 0);
                EXPECT_STREQ(st->args[st->argcount - 1]->arg, c.last_arg);
            }
        }
    }
}

TEST(StructextStbuf, LiteralsPairsAndPopulate)
{
    // The digits before the first colon become the number and the rest becomes the form, so
    // "5:a:b" keeps its second colon. A literal without a number has no such form and gives null.
    EXPECT_EQ(take(msg_idlit_to_stbuf("2344:administrator")), "2344 13 administrator");
    EXPECT_EQ(take(msg_idlit_to_stbuf("5:a:b")), "5 3 a:b");
    EXPECT_EQ(msg_idlit_to_stbuf("administrator"), nullptr);

    EXPECT_EQ(take(msg_stbuf_create(9, "user %s on %s", ARGDESC_USER, "bob", ARGDESC_HOST, "h1")),
              "9 13 user %s on %s 2 13 3 bob 12 2 h1");
    EXPECT_EQ(msg_stbuf_create(9, nullptr), nullptr);

    // The text is written into the caller's buffer, and the same buffer is returned, so there is
    // nothing to free.
    char buf[64];
    EXPECT_EQ(msg_stbuf_populate(5, buf, sizeof buf, "n %s", ARGDESC_NAME, "v"), buf);
    EXPECT_STREQ(buf, "5 4 n %s 1 42 1 v");
    char small[12];
    msg_stbuf_populate(5, small, sizeof small, "n %s", ARGDESC_NAME, "a long value");
    // When the form does not fit, a message about the overflow replaces it, and that message is
    // cut to the buffer as well. With 12 bytes, the 11 characters "0 23 stbuf " remain.
    EXPECT_EQ(std::string("0 23 stbuf overflow, msgID:5").substr(0, sizeof small - 1),
              std::string(small));
    char exact[64];
    // The size passed is 18, not the array's 64, so 17 characters and the terminator are written.
    // The length 24 counts the uncut message, one more than before because 77 has two digits. It
    // therefore reaches beyond the text that is left.
    msg_stbuf_populate(77, exact, 18, "n %s", ARGDESC_NAME, "a long value");
    EXPECT_STREQ(exact, "0 24 stbuf overfl");
}

TEST(StructextStbuf, RendersForms)
{
    EXPECT_STREQ(render_stbuf(nullptr, "5 8 inner %s 1 0 1 x"), "inner x");
    // The argument announces 9 characters and only one is there. A text that cannot be read
    // renders as an empty string, not as null, and so does a null text.
    EXPECT_STREQ(render_stbuf(nullptr, "5 8 inner %s 1 0 9 x"), "");
    EXPECT_STREQ(render_stbuf(nullptr, nullptr), "");
}

TEST(StructextWire, StxdrbufCarriesRenderedTextThenWholeForm)
{
    std::string big(2500, 'z');
    structext *st = msg_structext_create(8, "got %s and %s", ARGDESC_FILE, "/a b", ARGDESC_STRING,
                                         big.c_str());
    // len receives the length of the rendered text alone, without the separator or the form that
    // follows.
    int len = -1;
    std::string wire = take(msg_structext_to_stxdrbuf(st, &len));
    const std::string rendered = "got /a b and " + big;
    ASSERT_EQ(len, static_cast<int>(rendered.size()));
    // The argument is carried with all 2500 characters; the cut at 2047 that the plain text-buffer
    // form makes does not apply here.
    EXPECT_EQ(wire, rendered + " 8 13 got %s and %s 2 23 4 /a b 0 2500 " + big);

    // The reader needs len to find the form: the rendered text contains spaces of its own, so its
    // end cannot be seen from the wire text.
    structext dst{};
    ASSERT_EQ(msg_stxdrbuf_to_structext(wire.c_str(), &dst, len), &dst);
    expect_same(st, &dst);
    msg_structext_free(&dst);
    // One too many skips the separating space, so the form no longer starts where it should. The
    // next length lies far beyond the text and must be refused without reading there.
    EXPECT_EQ(msg_stxdrbuf_to_structext(wire.c_str(), &dst, len + 1), nullptr);
    EXPECT_EQ(msg_stxdrbuf_to_structext(wire.c_str(), &dst, 1 << 30), nullptr);
    EXPECT_EQ(msg_stxdrbuf_to_structext(wire.c_str(), &dst, -1), nullptr);
    msg_structext_free(st);
}

// An empty form is written as "<rendered> <id> 0 "; the reader gives it back,
// so that the wire form is a fixed point. The plain text-buffer reader still
// refuses a form of length 0.
TEST(StructextWire, EmptyFormCrossesTheWire)
{
    // The struct is filled by hand with a literal as its form, so it must not go to
    // msg_structext_free; dst below owns its form and does.
    structext st{};
    st.id = 9;
    st.form = const_cast<char *>("");
    int len = -1;
    std::string wire = take(msg_structext_to_stxdrbuf(&st, &len));
    ASSERT_EQ(len, 0);
    // The rendered text is empty, so the wire begins with the separator. Number 9, length 0 and
    // the space after the length follow.
    EXPECT_EQ(wire, " 9 0 ");

    structext dst{};
    ASSERT_EQ(msg_stxdrbuf_to_structext(wire.c_str(), &dst, len), &dst);
    EXPECT_EQ(dst.id, 9);
    EXPECT_STREQ(dst.form, "");
    EXPECT_EQ(dst.argcount, 0);
    int len2 = -1;
    EXPECT_EQ(take(msg_structext_to_stxdrbuf(&dst, &len2)), wire);
    EXPECT_EQ(len2, 0);
    msg_structext_free(&dst);

    // Length 0 is accepted on the wire only without arguments; with argument fields behind it the
    // text is refused.
    EXPECT_EQ(msg_stxdrbuf_to_structext(" 9 0 2 1 1 a", &dst, 0), nullptr);
    EXPECT_EQ(parse_exact("9 0 ").get(), nullptr);
}

// A peer's form may use one argument with conversions of different kinds.
// Rendering it, and rendering it again to re-encode it for sending, never
// reads the argument's number as a text nor shows a text's address.
TEST(StructextWire, PeerFormsMixingKindsAtOnePosition)
{
    // All conversions in a row refer to the single argument, and in these rows the last one
    // decides how it is read. In "%s%1$d" the argument is the number 12, so "%s" shows "null"; in
    // "%1$d %1$s" it is a text, so "%d" shows 0.
    struct {
        const char *form, *arg, *want;
    } cases[] = {
        {"%s%1$d", "12", "null12"},
        {"%1$d %1$s", "12", "0 12"},
        {"[%*1$d]%1$s", "abc", "[0]abc"},
        {"%1$s=%1$lx", "255", "null=ff"},
    };
    for (const auto &c : cases) {
        // For the first row this gives "0 6 %s%1$d 1 0 2 12".
        const std::string stbuf = "0 " + std::to_string(strlen(c.form)) + " " + c.form + " 1 0 " +
                                  std::to_string(strlen(c.arg)) + " " + c.arg;
        EXPECT_STREQ(render_stbuf(nullptr, stbuf.c_str()), c.want) << stbuf;

        const std::string wire = std::string("peer text ") + stbuf;
        structext st{};
        // 9 is the length of "peer text". That text need not match what the form renders to.
        ASSERT_EQ(msg_stxdrbuf_to_structext(wire.c_str(), &st, 9), &st) << wire;
        int len = -1;
        std::string again = take(msg_structext_to_stxdrbuf(&st, &len));
        ASSERT_GE(len, 0);
        // Encoding renders the form anew, so the peer's rendered text gives way to the local one,
        // while the form and its argument go out unchanged.
        EXPECT_EQ(again.substr(0, static_cast<size_t>(len)), c.want) << wire;
        EXPECT_EQ(again.substr(static_cast<size_t>(len)), " " + stbuf);
        msg_structext_free(&st);
    }
}

TEST(StructextWire, ErrbufRoundTripKeepsCode)
{
    errinfo *e = msg_create(71193, 52002, "Cannot open %s\n", ARGDESC_FILE, "/tmp/a b");
    ASSERT_NE(e, nullptr);
    // The record owns its program name, so the old one is freed and the new one comes from the
    // heap for msg_free. The space in it shows why the name is sent with its length.
    free(e->program);
    e->program = strdup("my prog");
    // The top bit is set, so the wire shows this value as the signed number -16. Reading it back
    // must restore the same 32 bits.
    e->thread_id = 0xFFFFFFF0u;
    e->act_id = 42;
    int len = 0;
    std::string wire = take(msg_errinfo_to_errbuf(e, &len));
    ASSERT_EQ(len, static_cast<int>(strlen(e->text)));
    char expect[1024];
    // The order is rendered text, time, thread, process, act_id 42, host, program length and
    // program, and then the whole text-buffer form. Program length 7 covers "my prog", and form
    // length 15 covers "Cannot open %s" with its line break.
    snprintf(expect, sizeof expect,
             "%s %ld %d %d 42 %s 7 my prog 71193 15 Cannot open %%s\n 1 23 8 /tmp/a b", e->text,
             static_cast<long>(e->time), -16, e->pid, e->host);
    EXPECT_EQ(wire, expect);

    errinfo d{};
    // The code is not part of the wire form. A value set beforehand must still be there after
    // reading, so the caller supplies it separately.
    d.code = 1234;
    ASSERT_EQ(msg_errbuf_to_errinfo(wire.c_str(), &d, len), &d);
    EXPECT_EQ(d.code, 1234);
    EXPECT_STREQ(d.text, e->text);
    EXPECT_EQ(d.time, e->time);
    EXPECT_EQ(d.thread_id, e->thread_id);
    EXPECT_EQ(d.pid, e->pid);
    EXPECT_EQ(d.act_id, 42u);
    EXPECT_STREQ(d.host, e->host);
    EXPECT_STREQ(d.program, "my prog");
    expect_same(&e->structext, &d.structext);
    free(d.text);
    free(d.program);
    msg_structext_free(&d.structext);

    // Program lengths that point past the text, or a wrong L, fail cleanly.
    for (std::string t : {wire.substr(0, wire.find(" my prog")) + " my",
                          std::string(e->text) + " 1 2 3 4 host 99999 x 1 1 a"}) {
        // The first text announces a 7-character program name but ends after "my"; the second
        // announces 99999 characters.
        errinfo z{};
        EXPECT_EQ(msg_errbuf_to_errinfo(t.c_str(), &z, len), nullptr) << t;
    }
    errinfo z{};
    EXPECT_EQ(msg_errbuf_to_errinfo(wire.c_str(), &z, static_cast<int>(wire.size()) + 5), nullptr);
    // Absent text or destination, or a negative length: nothing, no crash.
    EXPECT_EQ(msg_errbuf_to_errinfo(nullptr, &z, len), nullptr);
    EXPECT_EQ(msg_errbuf_to_errinfo(wire.c_str(), nullptr, len), nullptr);
    EXPECT_EQ(msg_errbuf_to_errinfo(wire.c_str(), &z, -1), nullptr);
    msg_free(e);
}

TEST(StructextWire, ErrbufWithoutMessage)
{
    // Without a form there is nothing to append: the wire is the bare text, with no separator or
    // fields, and len covers all of it. An empty text without a form gives null, and a null len is
    // accepted.
    errinfo e{};
    e.text = const_cast<char *>("");
    EXPECT_EQ(msg_errinfo_to_errbuf(&e, nullptr), nullptr);
    e.text = const_cast<char *>("plain text");
    int len = 0;
    EXPECT_EQ(take(msg_errinfo_to_errbuf(&e, &len)), "plain text");
    EXPECT_EQ(len, 10);
    EXPECT_EQ(msg_errinfo_to_errbuf(nullptr, &len), nullptr);
}

TEST(StructextXml, EscapesAndUnescapes)
{
    // Each row is checked in both directions. The letters outside ASCII pass through as they are,
    // without character references.
    struct {
        const char *plain, *escaped;
    } cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"", ""},
        {"Größe", "Größe"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(take(msg_xml_escape(c.plain)), c.escaped);
        EXPECT_EQ(take(msg_xml_unescape(c.escaped)), c.plain);
    }
    // Only complete, known entities are replaced. "&amp" without its semicolon, an unknown name
    // and a lone ampersand stay as written.
    EXPECT_EQ(take(msg_xml_unescape("&amp x &lt;&unknown; &")), "&amp x <&unknown; &");
}

TEST(StructextXml, WritesTheDocumentedElement)
{
    structext *st = msg_structext_create(31, "a %s", ARGDESC_FILE, "x&<y");
    EXPECT_EQ(take(msg_structext_to_xmlstr(st)),
              "<MSG id=\"31\" form=\"a %s\" argcount=\"1\">  <MSGARGS>  "
              "<MSGARG arg=\"x&amp;&lt;y\" argdesc=\"23\"/>  </MSGARGS> </MSG>");
    structext *none = msg_structext_create(2, "none");
    // Without arguments the MSGARGS element is left out, but the space before the closing tag
    // stays.
    EXPECT_EQ(take(msg_structext_to_xmlstr(none)),
              "<MSG id=\"2\" form=\"none\" argcount=\"0\"> </MSG>");
    msg_structext_free(st);
    msg_structext_free(none);
}

TEST(StructextXml, XmllintReadsTheSameTexts)
{
    char dir[] = "/tmp/structext_xml_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The last text contains a literal "&amp;", which has to be escaped once more. Otherwise it
    // would come back as a single ampersand.
    const char *texts[] = {"Größe <&> \"q\" 'a'", "colon: x", "", "]]> --> &amp;"};
    std::string xml = take(msg_xmlstr_create(900, "%s%s%s%s \"form\" <&>", ARGDESC_STRING, texts[0],
                                             ARGDESC_FILE, texts[1], ARGDESC_HOST, texts[2],
                                             ARGDESC_NAME, texts[3]));
    std::string path = std::string(dir) + "/m.xml";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(xml.c_str(), f);
    fclose(f);
    auto xpath = [&](const std::string &expr) {
        // The expression is put in single quotes for the shell, so it must not contain one itself.
        // Error output is merged in so that a complaint from xmllint shows up in the failed
        // comparison.
        std::string r = command_output("xmllint --xpath '" + expr + "' " + path + " 2>&1");
        // xmllint ends its output with a line break that is not part of the value; just one is
        // removed.
        if (!r.empty() && r.back() == '\n')
            r.pop_back();
        return r;
    };
    EXPECT_EQ(xpath("string(/MSG/@form)"), "%s%s%s%s \"form\" <&>");
    EXPECT_EQ(xpath("string(/MSG/@argcount)"), "4");
    for (int i = 0; i < 4; i++) {
        // XPath counts elements from 1, the texts array from 0.
        std::string expr = "string(/MSG/MSGARGS/MSGARG[" + std::to_string(i + 1) + "]/@arg)";
        EXPECT_EQ(xpath(expr), texts[i]) << i;
    }
    EXPECT_EQ(xpath("string(/MSG/MSGARGS/MSGARG[2]/@argdesc)"), "23");

    // The same element now goes through the library's own reader, which must agree with xmllint on
    // the form and on each argument.
    structext *back = msg_xmlstr_to_structext(xml.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->id, 900);
    EXPECT_STREQ(back->form, "%s%s%s%s \"form\" <&>");
    ASSERT_EQ(back->argcount, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(back->args[i]->arg, texts[i]);
    msg_structext_free(back);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(StructextXml, ReaderRequiresTheAnnouncedArguments)
{
    const char *one = "<MSG id=\"3\" form=\"%s %s\" argcount=\"2\">  <MSGARGS>  "
                      "<MSGARG arg=\"a\" argdesc=\"0\"/>  </MSGARGS> </MSG>";
    const char *three = "<MSG id=\"3\" form=\"%s %s\" argcount=\"2\">  <MSGARGS>  "
                        "<MSGARG arg=\"a\" argdesc=\"0\"/> <MSGARG arg=\"b\" argdesc=\"0\"/> "
                        "<MSGARG arg=\"c\" argdesc=\"0\"/>  </MSGARGS> </MSG>";
    EXPECT_EQ(msg_xmlstr_to_structext(one), nullptr);
    // Reading stops after the announced count; a third element is left alone.
    structext *st = msg_xmlstr_to_structext(three);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->argcount, 2);
    msg_structext_free(st);
    // A short element never takes the arguments of the element after it.
    std::string joined = std::string(one) + "<MSG id=\"4\" form=\"%s\" argcount=\"1\">  <MSGARGS>  "
                                            "<MSGARG arg=\"z\" argdesc=\"0\"/>  </MSGARGS> </MSG>";
    EXPECT_EQ(msg_xmlstr_to_structext(joined.c_str()), nullptr);

    // The rows lack an element, attributes or the number. The last one leaves the form's quote
    // open, so the form would swallow the next attribute's name.
    for (const char *bad :
         {"no element", "<MSG id=\"1\">", "<MSG id=\"1\" form=\"x\">",
          "<MSG form=\"x\" argcount=\"0\">", "<MSG id=\"1\" form=\"x argcount=\"0\"> </MSG>"}) {
        structext *b = msg_xmlstr_to_structext(bad);
        EXPECT_EQ(b, nullptr) << bad;
        // b is null when the check above passes, so the call relies on msg_structext_free
        // accepting null.
        msg_structext_free(b);
    }
}

TEST(StructextXml, TagFiftyTwoStaysText)
{
    const char *x = "<MSG id=\"3\" form=\"%s\" argcount=\"1\">  <MSGARGS>  "
                    "<MSGARG arg=\"0x1234\" argdesc=\"52\"/>  </MSGARGS> </MSG>";
    structext *st = msg_xmlstr_to_structext(x);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->args[0]->argdesc, 52);
    // The argument keeps its characters, although the text looks like an address. A text read from
    // XML must not be turned into a pointer value because of its tag.
    EXPECT_STREQ(st->args[0]->arg, "0x1234");
    msg_structext_free(st);
}

TEST(StructextXml, DetectsAndRendersElements)
{
    EXPECT_EQ(is_structext_xml("<MSG id=\"1\" form=\"x\" argcount=\"0\"> </MSG>"), 1);
    // An opening tag that is not finished does not count as an element.
    EXPECT_EQ(is_structext_xml("<MSG id=\"1\""), 0);
    EXPECT_EQ(is_structext_xml(nullptr), 0);

    std::string a = take(msg_xmlstr_create(0, "first %s", ARGDESC_STRING, "one"));
    std::string b = take(msg_xmlstr_create(0, "second"));
    std::string both = "before " + a + " middle " + b + " after";
    // Each element is rendered by itself, the results are joined with ", ", and the text around
    // the elements is dropped. With no element the result is an empty string, not null.
    EXPECT_EQ(take(render_xmlstr(nullptr, both.c_str())), "first one, second");
    EXPECT_EQ(take(render_xmlstr(nullptr, "nothing here")), "");

    char *buf = msg_xmlbuf_create(1, "%s", ARGDESC_STRING, std::string(5000, 'q').c_str());
    ASSERT_NE(buf, nullptr);
    // The element is cut to 3071 characters, within its long argument. The opening tag survives,
    // but the closing tags do not.
    EXPECT_EQ(strlen(buf), 3071u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // without scanning the rest.
    EXPECT_EQ(std::string(buf).rfind("<MSG id=\"1\" form=\"%s\" argcount=\"1\">", 0), 0u);

    std::string via = take(msg_stbuf_to_xmlstr("6 2 %s 1 12 2 h1"));
    EXPECT_EQ(via, "<MSG id=\"6\" form=\"%s\" argcount=\"1\">  <MSGARGS>  "
                   "<MSGARG arg=\"h1\" argdesc=\"12\"/>  </MSGARGS> </MSG>");
}

TEST(StructextVallist, RoundTrip)
{
    structext *st = msg_structext_create(17, "%s on %s", ARGDESC_VOLUME, "v 1", ARGDESC_HOST, "");
    val *list = msg_structext_to_vallist(st);
    std::vector<std::string> texts;
    for (const val *v = list; v; v = v->next)
        texts.push_back(v->text);
    // The list holds number, form and count, and then a tag and a text for each argument: 3 + 2 *
    // 2 = 7 entries. The empty text keeps its entry, since without it the pairs would shift.
    EXPECT_EQ(texts, (std::vector<std::string>{"17", "%s on %s", "2", "22", "v 1", "12", ""}));
    structext *back = msg_vallist_to_structext(list);
    expect_same(st, back);
    msg_structext_free(back);
    vallist_free(list);

    // Fewer values than the count announces.
    val *shortl = nullptr;
    // The count announces two arguments, but the second has only its tag. The list after this one
    // ends before the count.
    for (const char *t : {"1", "%s %s", "2", "0", "a", "0"})
        vallist_add(&shortl, t);
    EXPECT_EQ(msg_vallist_to_structext(shortl), nullptr);
    vallist_free(shortl);
    val *two = nullptr;
    vallist_add(&two, "1");
    vallist_add(&two, "x");
    EXPECT_EQ(msg_vallist_to_structext(two), nullptr);
    vallist_free(two);
    EXPECT_EQ(msg_structext_to_vallist(nullptr), nullptr);
    msg_structext_free(st);
}

// A count no list can hold is refused before anything is reserved for it
// (and before counting entries could overflow).
TEST(StructextVallist, HugeCountsAreRefused)
{
    // A list needs 3 + 2 * count entries. For 1073741824, which is 2^30, the doubling alone gives
    // 2^31 and overflows a 32-bit int. 2147483648 is the first value beyond that type. The count 3
    // is small but asks for one pair more than the two that follow.
    for (const char *count :
         {"1073741824", "2147483647", "2147483648", "99999999999999999999", "-1", "3"}) {
        val *list = nullptr;
        for (const char *t : {"1", "%s %s", count, "0", "a", "0", "b"})
            vallist_add(&list, t);
        EXPECT_EQ(msg_vallist_to_structext(list), nullptr) << count;
        vallist_free(list);
    }
}

TEST(StructextAttr, NonI18NName)
{
    // The ending is removed together with the '_' or '.' before it, and only at the end of the
    // name. "I18N" alone has no base name, so it gives null, as does a name without the ending.
    struct {
        const char *name, *base;
    } cases[] = {
        {"message_I18N", "message"}, {"volume message_I18N", "volume message"},
        {"message", nullptr},        {"I18N", nullptr},
        {"a_I18N_b", nullptr},       {"x.I18N", "x"},
    };
    for (auto &c : cases) {
        char *r = get_nonI18N_attr(c.name);
        if (c.base)
            EXPECT_STREQ(r, c.base) << c.name;
        else
            EXPECT_EQ(r, nullptr) << c.name;
        // The base name is a heap string of its own. For the rows without one, r is null, which
        // free accepts.
        free(r);
    }
    EXPECT_EQ(get_nonI18N_attr(nullptr), nullptr);
}

}  // namespace
