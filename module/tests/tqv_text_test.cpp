// The tokenizer, NAME=VALUE parsing and the module text helpers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_nameval.h"
#include "module/util/tqv_strutil.h"
#include "module/util/tqv_tokenize.h"
#include "testutil/testfiles.h"

namespace {

// Runs small tables of input text through the C functions and compares the exact words, counts and
// error numbers that come back. Lines go in as a linked list built by lines_of, and all_tokens and
// parse turn the results into vectors and structs, so that one EXPECT_EQ covers a whole result.
// Those two helpers free what the functions return, while msgnum and text_of merely read an error,
// so a test that calls a function directly destroys its error itself. Several tests preload an
// output with a junk pointer or number to see whether the function writes it.
std::vector<std::string> texts(const val *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.push_back(list->text);
    return out;
}

// The caller owns the returned list and releases it with vallist_free. No lines give a null list,
// which is how the empty case in the Tokens test reaches the tokenizer.
val *lines_of(const std::vector<std::string> &lines)
{
    val *list = nullptr;
    for (const std::string &l : lines)
        vallist_add(&list, l.c_str());
    return list;
}

// Gives -1 both for success and for an error without a record, such as the out-of-memory object. A
// test that writes success as 0 therefore has to look at err before calling this.
int msgnum(tqv_error_t err)
{
    return err && err->err ? err->err->structext.id : -1;
}

std::string text_of(tqv_error_t err)
{
    // The rendered text is a new allocation and is null when the error has no record; a
    // std::string must not be built from null, hence the empty text. The error itself stays with
    // the caller.
    char *t = tqv_error_get_ascii_text(err);
    std::string s = t ? t : "";
    free(t);
    return s;
}

// Every token until the end, "<error msgnum @line>" for a failure.
std::vector<std::string> all_tokens(const std::vector<std::string> &lines, int keep_spaces,
                                    std::vector<uint32_t> *line_nums = nullptr)
{
    val *list = lines_of(lines);
    // The tokenizer is destroyed before the list it was created from, so it cannot outlive lines
    // it may still point into.
    tqv_tokenize_t t = tqv_tokenize_create(list);
    std::vector<std::string> out;
    for (;;) {
        // The pointer has to be null on entry: a call that finds an earlier token still in it
        // fails with 23854, as ArgumentErrors shows. Hence the fresh variable on each turn.
        char *token = nullptr;
        tqv_error_t err = tqv_tokenize_get_next_token_skip_space_opt(t, &token, keep_spaces);
        if (err) {
            // A failure becomes the last element, so a row can state the good tokens and the error
            // in one vector: N = 'abc with a newline gives N, =, and then the text with 38583,
            // code 2, area 8.
            out.push_back("<error " + std::to_string(msgnum(err)) + " code " +
                          std::to_string(err->code) + " area " + std::to_string(err->area) + ">");
            tqv_error_destroy(err);
            break;
        }
        // No error together with a null token marks the end of the input; an empty quoted value is
        // a real token of length 0 and goes on.
        if (!token)
            break;
        out.push_back(token);
        // Read after the token was taken, so a newline token still counts for the line it ends.
        if (line_nums)
            line_nums->push_back(tqv_tokenize_get_line_num(t));
        free(token);
    }
    tqv_tokenize_destroy(t);
    vallist_free(list);
    return out;
}

TEST(TqvTokenize, Tokens)
{
    // With keep_spaces 1, words outside quotes stay together up to the next separator, so NAME
    // WITH SPACES is one token instead of three, and outer blanks are trimmed even from a quoted
    // value. Quotes also end a token: x'y'z gives x, y and z. An open quote is 38583 when a
    // newline comes first and 38584 when the input simply ends.
    struct Case {
        std::vector<std::string> lines;
        int keep_spaces;
        std::vector<std::string> tokens;
    } cases[] = {
        {{"A = 1\n", "B = 'x y'\n"}, 0, {"A", "=", "1", "\n", "B", "=", "x y", "\n"}},
        {{"NAME WITH SPACES = value\n"}, 1, {"NAME WITH SPACES", "=", "value", "\n"}},
        {{"NAME WITH SPACES = value\n"}, 0, {"NAME", "WITH", "SPACES", "=", "value", "\n"}},
        {{"blk {a=\"\",b=`q`}"}, 0, {"blk", "{", "a", "=", "", ",", "b", "=", "q", "}"}},
        {{"x'y'z"}, 0, {"x", "y", "z"}},
        {{"  ", "\t\n"}, 0, {"\n"}},
        {{"  ", "\t\n"}, 1, {"\n"}},
        {{"k= ' padded ' "}, 1, {"k", "=", "padded"}},
        {{"N = 'abc\n"}, 0, {"N", "=", "<error 38583 code 2 area 8>"}},
        {{"N = 'abc"}, 0, {"N", "=", "<error 38584 code 2 area 8>"}},
        {{}, 0, {}},
    };
    for (const Case &c : cases) {
        // An empty vector has no element 0 to use as the label.
        std::string where = c.lines.empty() ? "(no lines)" : c.lines[0];
        EXPECT_EQ(all_tokens(c.lines, c.keep_spaces), c.tokens) << where;
    }
}

TEST(TqvTokenize, LineNumbersForMessages)
{
    std::vector<uint32_t> nums;
    all_tokens({"A = 1\n", "B = 2\n"}, 0, &nums);
    // Each line yields four tokens, the name, the equals sign, the value and the newline, which
    // makes four 1s and then four 2s.
    EXPECT_EQ(nums, (std::vector<uint32_t>{1, 1, 1, 1, 2, 2, 2, 2}));

    val *list = lines_of({"ok\n", "# comment 'unclosed\n", "N = \"abc\n"});
    tqv_tokenize_t t = tqv_tokenize_create(list);
    char *token = nullptr;
    ASSERT_EQ(tqv_tokenize_get_next_token(t, &token), nullptr);
    EXPECT_STREQ(token, "ok");
    free(token);
    // Reset after each free, since the next call refuses a pointer that is not null.
    token = nullptr;
    ASSERT_EQ(tqv_tokenize_get_next_token(t, &token), nullptr);
    EXPECT_STREQ(token, "\n");
    free(token);
    token = nullptr;
    ASSERT_EQ(tqv_tokenize_get_next_token(t, &token), nullptr);
    EXPECT_STREQ(token, "#");
    EXPECT_EQ(tqv_tokenize_get_line_num(t), 2u);
    free(token);
    token = nullptr;
    tqv_tokenize_advance(t);  // skips the rest of the comment with its quote
    EXPECT_EQ(tqv_tokenize_get_line_num(t), 3u);
    tqv_error_t err = nullptr;
    while (!err) {
        err = tqv_tokenize_get_next_token(t, &token);
        // Ends the test if the input runs out without an error; otherwise a null token with no
        // error would keep this loop turning forever. On the expected path N and = are read first,
        // then the open double quote fails.
        ASSERT_TRUE(err || token);
        free(token);
        token = nullptr;
    }
    EXPECT_EQ(text_of(err), "A new line character appeared before a closing '\"' on line 3");
    tqv_error_destroy(err);
    tqv_tokenize_destroy(t);
    vallist_free(list);
}

TEST(TqvTokenize, ArgumentErrors)
{
    val *list = lines_of({"a\n"});
    tqv_tokenize_t t = tqv_tokenize_create(list);
    // A stack array stands in for an old token, so the calls may overwrite the pointer but must
    // not free it.
    char held[] = "held";
    char *token = held;
    // Both calls run while the table is being filled, before the loop starts. A missing argument
    // is code 13, and the message number tells which one it was.
    struct Case {
        const char *what;
        tqv_error_t err;
        int msgnum;
    } cases[] = {
        {"none handle", tqv_tokenize_get_next_token(nullptr, &token), 23852},
        {"none token pointer", tqv_tokenize_get_next_token(t, nullptr), 23853},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(msgnum(c.err), c.msgnum) << c.what;
        EXPECT_EQ(c.err->code, 13) << c.what;
        tqv_error_destroy(c.err);
    }
    // The first row is the one that passed &token, so this shows that a call without a handle
    // still clears the caller's pointer.
    EXPECT_EQ(token, nullptr);
    token = held;
    tqv_error_t err = tqv_tokenize_get_next_token(t, &token);
    // A token pointer that is not null is refused, even with a good handle, and is set to null as
    // well.
    EXPECT_EQ(msgnum(err), 23854);
    EXPECT_EQ(token, nullptr);
    tqv_error_destroy(err);
    tqv_tokenize_destroy(t);
    tqv_tokenize_destroy(nullptr);
    vallist_free(list);
}

// The outcome of one parse call, copied into types that own their memory so that parse can free
// the C results before it returns.
struct Parsed {
    std::string name;
    std::vector<std::string> values;
    uint32_t consumed = 0;
    int msgnum = 0;  // 0: success
};

Parsed parse(const char *text, char terminator, int strip, tqv_logger_t logger = nullptr)
{
    // Address 1 is never a valid result. An output left untouched would show up as a failed null
    // check after an error, or as a crash when the values are read.
    char *name = reinterpret_cast<char *>(1);
    val *values = reinterpret_cast<val *>(1);
    Parsed p;
    // No case expects 99, so a count that was not written cannot pass.
    p.consumed = 99;
    tqv_error_t err = tqv_parse_name_val_token(logger, text, &name, &values, &p.consumed, '=',
                                               terminator, strip);
    // Each refusal must carry the same code and area, whatever its message number, and must leave
    // both outputs null.
    if (err) {
        p.msgnum = msgnum(err);
        EXPECT_EQ(err->code, 27) << text;
        EXPECT_EQ(err->area, 7) << text;
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(values, nullptr);
        tqv_error_destroy(err);
    }
    // Keeps a null name, as the empty text gives, apart from a name of length 0.
    p.name = name ? name : "<none>";
    p.values = texts(values);
    free(name);
    vallist_free(values);
    return p;
}

TEST(TqvNameVal, ParsesOneToken)
{
    // consumed stops before the terminator but counts the trimmed blanks: the My Name row has
    // 2+7+2 characters, the equals sign, then 2+2+2, which is 18, and the newline at offset 18 is
    // left for the caller. Blanks at the ends of the whole value go, yet one after an inner comma
    // stays, so 1, 2 becomes "1" and " 2". With strip 0 the quotes remain and still guard their
    // commas, so the value is not split.
    struct Case {
        const char *text;
        char terminator;
        int strip;
        std::string name;
        std::vector<std::string> values;
        uint32_t consumed;
    } cases[] = {
        {"A=1,2,3", '\n', 1, "A", {"1", "2", "3"}, 7},
        {"A= 1, 2", '\n', 1, "A", {"1", " 2"}, 7},
        {"A='x,y', z", '\n', 1, "A", {"x,y", " z"}, 10},
        {"A=\"x,y\"", '\n', 1, "A", {"x", "y"}, 7},
        {"A=\"x,y\"", '\n', 0, "A", {"\"x,y\""}, 7},
        {"  My Name  =  v1  \nB=2", '\n', 1, "My Name", {"v1"}, 18},
        {"a=1, b=2", ',', 1, "a", {"1"}, 3},
        // A quoted value loses its quotes before the split at commas.
        {"a='1,2', b=2", ',', 1, "a", {"1", "2"}, 7},
        {"a='1,2', b=2", ',', 0, "a", {"'1,2'"}, 7},
        {"a=`x, y` ,b=2", ',', 1, "a", {"x", " y"}, 9},
        {"a=k='1,2'", '\n', 1, "a", {"k='1,2'"}, 9},
        {"a='unclosed, b=2", ',', 1, "a", {}, 16},  // the odd rest is dropped
        {"a=x=y", '\n', 1, "a", {"x=y"}, 5},
        {"", '\n', 1, "<none>", {}, 0},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text, c.terminator, c.strip);
        EXPECT_EQ(p.msgnum, 0) << c.text;
        EXPECT_EQ(p.name, c.name) << c.text;
        EXPECT_EQ(p.values, c.values) << c.text;
        EXPECT_EQ(p.consumed, c.consumed) << c.text;
    }
}

TEST(TqvNameVal, RefusesWhatIsNotNameValue)
{
    // A name made of blanks is refused like a missing one, but the message quotes the text
    // untrimmed, which is why two extra blanks stand before =1.
    struct Case {
        const char *text;
        int msgnum;
        const char *message;
    } cases[] = {
        {"A=", 34342, "No value was specified for 'A=' in the string 'A='"},
        {"=1", 31530, "The options string should be in NAME=VALUE form: =1"},
        {"  =1", 31530, "The options string should be in NAME=VALUE form:   =1"},
        {"A", 80014, "The option string does not contain = separator: A"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text, '\n', 1);
        EXPECT_EQ(p.msgnum, c.msgnum) << c.text;
        // parse sets the count to 99 first, so 0 here was written by the failing call.
        EXPECT_EQ(p.consumed, 0u) << c.text;
        char *name = nullptr;
        val *values = nullptr;
        uint32_t consumed = 0;
        // parse has already destroyed its error, so the same text is parsed a second time to read
        // the message.
        tqv_error_t err = tqv_parse_name_val_token(nullptr, c.text, &name, &values, &consumed, '=',
                                                   '\n', 1);
        EXPECT_EQ(text_of(err), c.message);
        tqv_error_destroy(err);
    }
}

TEST(TqvNameVal, LogsTheUnquotedCommaNote)
{
    std::string dir = testutil::make_temp_dir("tqvnv.");
    std::string log = dir + "/nv.log";
    tqv_logger_t lg = tqv_logger_create(log.c_str(), TQV_LOG_NEWLINE | TQV_LOG_ENTRY_EXIT, 9);
    Parsed p = parse("A=1,2", '\n', 1, lg);
    EXPECT_EQ(p.values, (std::vector<std::string>{"1", "2"}));
    // Destroyed before the file is read, so that the logger can no longer be holding back lines.
    tqv_logger_destroy(lg);
    // The whole file is compared, so one additional log line at this level would fail the test
    // too.
    EXPECT_EQ(testutil::read_file(log), "tqv_parse_name_val_token: Entering.\nWe found the NULL.\n"
                                        "tqv_parse_name_val_token: Exiting.\n");
    testutil::remove_tree(dir);
}

// The bar separates values while a comma inside one value stays a comma, which tells [x| y], two
// values, from [x, y], a single one. Each attribute ends in "] ", the mark at which
// OptionStringsBecomeAttributes cuts the text apart again.
std::string attrs_text(const attr *list)
{
    std::string out;
    for (const attr *a = list; a; a = a->next) {
        out += a->name;
        out += "=[";
        for (const val *v = a->values; v; v = v->next)
            out += std::string(v->text) + (v->next ? "|" : "");
        out += "] ";
    }
    return out;
}

TEST(TqvNameVal, OptionStringsBecomeAttributes)
{
    // In the fourth row the outer double quotes are removed and the inner single quotes then guard
    // the comma, so one value is left. A later a replaces an earlier one. Text without an equals
    // sign runs on across the comma to the next one, giving the name "junk, c"; when none follows,
    // the call fails with 80014 but the attributes read before it stay in the list.
    struct Case {
        const char *text;
        std::string attrs;
        int msgnum;
    } cases[] = {
        {"a=1, b=2", "a=[1] b=[2] ", 0},
        {"a=1, ", "a=[1] ", 0},
        {"a='x, y', b=\"2\"", "a=[x| y] b=[2] ", 0},
        {"a=\"'x, y'\", b=2", "a=[x, y] b=[2] ", 0},
        {"a=1, a=2", "a=[2] ", 0},
        {"a=1, junk", "a=[1] ", 80014},
        {"a=1, junk, c=3", "a=[1] junk, c=[3] ", 0},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        attr *list = nullptr;
        tqv_error_t err = tqv_comma_str_to_attrlist(&list, c.text);
        // msgnum would give -1 for success, while the table writes it as 0.
        EXPECT_EQ(err ? msgnum(err) : 0, c.msgnum) << c.text;
        tqv_error_destroy(err);
        // attrlist_setlist puts new names first; compare as a set by sorting the words.
        std::string got = attrs_text(list);
        std::vector<std::string> want_words, got_words;
        // Cuts at "] " rather than at blanks, because names and values may contain blanks. For
        // "a=[1] b=[2] " the mark is found at offset 4, the piece is "a=[1", and the search
        // resumes at 6.
        for (size_t s = 0, e; (e = c.attrs.find("] ", s)) != std::string::npos; s = e + 2)
            want_words.push_back(c.attrs.substr(s, e - s));
        for (size_t s = 0, e; (e = got.find("] ", s)) != std::string::npos; s = e + 2)
            got_words.push_back(got.substr(s, e - s));
        std::sort(want_words.begin(), want_words.end());
        std::sort(got_words.begin(), got_words.end());
        EXPECT_EQ(got_words, want_words) << c.text;
        attrlist_free(list);
    }
}

TEST(TqvNameVal, AttributesBecomeAnOptionString)
{
    attr *list = nullptr;
    // An attribute without values must still appear in the text, as "b=".
    attrlist_setlist(&list, "b", nullptr);
    val *two = vallist_build("1", "2", nullptr);
    attrlist_setlist(&list, "a", two);
    // Freed while list is still in use, so the attribute holds its own copy of the two values.
    vallist_free(two);
    char *text = nullptr;
    ASSERT_EQ(tqv_attrlist_to_comma_str(list, &text, 0), nullptr);
    ASSERT_NE(text, nullptr);
    // The text follows the order of the list, so the expectation is chosen by which name stands
    // first. Of the values 1 and 2 the first is written, and no separator follows the last
    // attribute.
    std::string want = std::string(list->name) == "a" ? "a=1, b=" : "b=, a=1";
    EXPECT_EQ(text, want);
    // What the writer makes, the reader reads back.
    attr *back = nullptr;
    ASSERT_EQ(tqv_comma_str_to_attrlist(&back, "a=1, b=2"), nullptr);
    free(text);
    text = nullptr;
    ASSERT_EQ(tqv_attrlist_to_comma_str(back, &text, 0), nullptr);
    attr *again = nullptr;
    ASSERT_EQ(tqv_comma_str_to_attrlist(&again, text), nullptr);
    EXPECT_EQ(attrs_text(again), attrs_text(back));
    free(text);

    // A null list is a success that writes nothing, so the marker address 2 has to survive the
    // call.
    char *untouched = reinterpret_cast<char *>(2);
    EXPECT_EQ(tqv_attrlist_to_comma_str(nullptr, &untouched, 0), nullptr);
    EXPECT_EQ(untouched, reinterpret_cast<char *>(2));
    tqv_error_t err = tqv_attrlist_to_comma_str(list, nullptr, 0);
    EXPECT_EQ(msgnum(err), 65659);
    tqv_error_destroy(err);
    attr *unnamed = nullptr;
    // An empty name cannot be written as NAME=VALUE and is refused with code 3, not skipped.
    attrlist_add(&unnamed, "", "v");
    err = tqv_attrlist_to_comma_str(unnamed, &text, 0);
    EXPECT_EQ(msgnum(err), 65660);
    EXPECT_EQ(err ? err->code : 0, 3);
    tqv_error_destroy(err);
    attrlist_free(unnamed);
    attrlist_free(again);
    attrlist_free(back);
    attrlist_free(list);
}

TEST(TqvNameVal, ParameterFiles)
{
    std::string dir = testutil::make_temp_dir("tqvparm.");
    std::string path = dir + "/parms";
    // The stream is a temporary that is closed at the end of this statement, so the content is on
    // disk before the loop reads it. The first six lines give no attribute and do not make the
    // call fail either.
    std::ofstream(path) << "# comment = ignored\n"
                           "\n"
                           "   \n"
                           "no separator here\n"
                           "  =nameless\n"
                           "EMPTY=\n"
                           "ONE = first\n"
                           "ONE = second\n"
                           "LIST = a, b\n"
                           "QUOTED = \"x y\"\n";
    // The list already has ONE=zero. With replace 0 each line adds its value, giving zero, first,
    // second; with replace 1 each line takes the place of what was there, so the last one, second,
    // remains.
    for (int replace = 0; replace < 2; ++replace) {
        attr *list = nullptr;
        attrlist_set(&list, "ONE", "zero");
        ASSERT_EQ(tqv_add_parameters_from_file(path.c_str(), &list, 0, replace), nullptr);
        std::vector<std::string> want_one = {"second"};
        if (!replace)
            want_one = {"zero", "first", "second"};
        EXPECT_EQ(texts(attrlist_find(list, "ONE")->values), want_one);
        EXPECT_EQ(texts(attrlist_find(list, "LIST")->values),
                  (std::vector<std::string>{"a", " b"}));
        EXPECT_EQ(texts(attrlist_find(list, "QUOTED")->values), (std::vector<std::string>{"x y"}));
        EXPECT_EQ(attrlist_find(list, "comment"), nullptr);
        EXPECT_EQ(attrlist_find(list, "EMPTY"), nullptr);
        attrlist_free(list);
    }
    // Unlike an unusable line, a file that cannot be found is an error.
    attr *list = nullptr;
    tqv_error_t err = tqv_get_parameters_from_file((dir + "/missing").c_str(), &list, 0);
    EXPECT_EQ(msgnum(err), 75462);
    tqv_error_destroy(err);
    testutil::remove_tree(dir);
}

TEST(TqvStrUtil, StringToArgv)
{
    // A quote opens a quoted word just at the start of a word, so x"y z" is cut at its blank and
    // keeps both quotes. A closing quote ends the word even without a blank, so 'a'b is two words,
    // and an unclosed one takes the rest of the text. Empty quotes give an empty word.
    struct Case {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"  run 'a b' c", {"run", "a b", "c"}},
        {"x\"y z\"", {"x\"y", "z\""}},
        {"'a'b \"unclosed tail", {"a", "b", "unclosed tail"}},
        {"``  ' '", {"", " "}},
        {"\tone\n two ", {"one", "two"}},
    };
    for (const Case &c : cases) {
        int32_t argc = -1;
        char **argv = nullptr;
        ASSERT_EQ(tqv_string_to_argv(c.text, &argc, &argv), nullptr) << c.text;
        std::vector<std::string> got;
        for (int i = 0; i < argc; ++i)
            got.push_back(argv[i]);
        EXPECT_EQ(got, c.words) << c.text;
        // The array has one slot more than argc, and that slot holds null, as in the argv of main.
        EXPECT_EQ(argv[argc], nullptr);
        // Each word is an allocation of its own, so the words are freed first and then the array.
        for (int i = 0; i < argc; ++i)
            free(argv[i]);
        free(argv);
    }
    int32_t argc = 7;
    char **argv = nullptr;
    // Text without words succeeds and leaves the outputs alone, so argc keeps its 7. The cast
    // gives the braced list a single element type; a bare nullptr beside string literals would not
    // compile.
    for (const char *blank : {static_cast<const char *>(nullptr), "", "   "}) {
        EXPECT_EQ(tqv_string_to_argv(blank, &argc, &argv), nullptr);
        EXPECT_EQ(argc, 7);
        EXPECT_EQ(argv, nullptr);
    }
    tqv_error_t err = tqv_string_to_argv("a", nullptr, &argv);
    EXPECT_EQ(text_of(err), "The pointer provided to return the argc is NULL. ");
    tqv_error_destroy(err);
    err = tqv_string_to_argv("a", &argc, nullptr);
    EXPECT_EQ(msgnum(err), 72870);
    tqv_error_destroy(err);
}

TEST(TqvStrUtil, VallistIntoArray)
{
    val *list = vallist_build("a", "", "c d", nullptr);
    int32_t argc = 0;
    char **argv = nullptr;
    ASSERT_EQ(tqv_turn_vallist_into_array(list, &argc, &argv), nullptr);
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[0], "a");
    // An empty text keeps its own slot, so the positions in the array match those in the list.
    EXPECT_STREQ(argv[1], "");
    EXPECT_STREQ(argv[2], "c d");
    EXPECT_EQ(argv[3], nullptr);
    for (int i = 0; i < argc; ++i)
        free(argv[i]);
    free(argv);

    // A missing list is code 13, but a missing output pointer is code 3. These calls run during
    // the setup of the table, in row order.
    struct Case {
        const char *what;
        tqv_error_t err;
        int code, msgnum;
    } cases[] = {
        {"none list", tqv_turn_vallist_into_array(nullptr, &argc, &argv), 13, 23861},
        {"none argc", tqv_turn_vallist_into_array(list, nullptr, &argv), 3, 23862},
        {"none argv", tqv_turn_vallist_into_array(list, &argc, nullptr), 3, 23863},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.err ? c.err->code : 0, c.code) << c.what;
        EXPECT_EQ(msgnum(c.err), c.msgnum) << c.what;
        tqv_error_destroy(c.err);
    }
    // Before the table argc was 3 and argv still held the address of the freed array. The failing
    // calls reset both, so nothing stale is left to be freed twice.
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
    vallist_free(list);
}

TEST(TqvStrUtil, WhiteSpaceHelpers)
{
    // skip is the offset of the first character that is not white space, or -1 when there is none,
    // so the empty text gives -1 although it contains no white space. canon turns a run of blanks
    // and tabs into one blank, also at the ends, but keeps each newline: two newlines stay two.
    struct Case {
        const char *text;
        int32_t skip;
        int32_t contains;
        const char *canon;
    } cases[] = {
        {"   ", -1, 1, " "},
        {"  x", 2, 1, " x"},
        {"x", 0, 0, "x"},
        {"", -1, 0, ""},
        {"a \t b\n\n  c\t", 0, 1, "a b\n\n c "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tqv_skip_whitespace(c.text), c.skip) << c.text;
        EXPECT_EQ(tqv_contains_whitespace(c.text), c.contains) << c.text;
        char *canon = tqv_canon_whitespace(c.text);
        EXPECT_STREQ(canon, c.canon) << c.text;
        free(canon);
    }
    EXPECT_EQ(tqv_skip_whitespace(nullptr), -1);
    EXPECT_EQ(tqv_contains_whitespace(nullptr), 0);
    EXPECT_EQ(tqv_canon_whitespace(nullptr), nullptr);
}

TEST(TqvStrUtil, YesNoIsAConstantText)
{
    // Both results are fetched before either is compared; if they shared one buffer, the second
    // call would turn the first into FALSE.
    const char *yes = tqv_yes_no_to_bool("YES");
    const char *no = tqv_yes_no_to_bool("y");
    EXPECT_STREQ(yes, "TRUE") << "an earlier result is not overwritten by a later call";
    EXPECT_STREQ(no, "FALSE");
    EXPECT_STREQ(tqv_yes_no_to_bool("yes"), "TRUE");
    EXPECT_STREQ(tqv_yes_no_to_bool(nullptr), "FALSE");
    // The whole word has to match in any case of letters; a shorter or longer one counts as no.
    EXPECT_STREQ(tqv_yes_no_to_bool("yess"), "FALSE");
}

TEST(TqvStrUtil, Substitute)
{
    // The search goes on behind each match and does not look at replaced text again: aaaa has two
    // matches of aa and becomes bb, while aaa has one and keeps its last a.
    struct Case {
        const char *text, *pattern, *replacement, *want;
    } cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"abc", "x", "y", "abc"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "", "a"},
        {"path/$DB/$DB", "$DB", "orcl", "path/orcl/orcl"},
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        ASSERT_EQ(tqv_str_substitute(&out, c.text, c.pattern, c.replacement), nullptr) << c.text;
        EXPECT_STREQ(out, c.want) << c.text;
        free(out);
    }
    char *out = nullptr;
    // An empty text or an empty pattern succeeds without a result, so out stays null and there is
    // nothing to free.
    EXPECT_EQ(tqv_str_substitute(&out, "", "x", "y"), nullptr);
    EXPECT_EQ(tqv_str_substitute(&out, "abc", "", "y"), nullptr);
    EXPECT_EQ(out, nullptr);
    struct Err {
        tqv_error_t err;
        int code, msgnum;
    } errs[] = {
        {tqv_str_substitute(nullptr, "a", "a", "b"), 13, 72871},
        {tqv_str_substitute(&out, "a", "a", nullptr), 13, 72872},
        {tqv_str_substitute(&out, std::string(12286, 'a').c_str(), "a", "a"), 0, 0},
        {tqv_str_substitute(&out, std::string(6144, 'a').c_str(), "a", "bb"), 37, 72873},
    };
    for (const Err &e : errs) {
        EXPECT_EQ(e.err ? e.err->code : 0, e.code);
        EXPECT_EQ(e.err ? msgnum(e.err) : 0, e.msgnum);
        tqv_error_destroy(e.err);
    }
    // The result of row three is still here, so the failing row after it neither freed nor
    // replaced it.
    ASSERT_NE(out, nullptr) << "the 12286-character result fits";
    EXPECT_EQ(strlen(out), 12286u);
    free(out);
}

}  // namespace
