// The NAME=VALUE tokenizer, send strings, parameter files and masking, each
// as a table of texts and what must come out of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "messages/vallist.h"
#include "oracle/qxora_options.h"
#include "testutil/testfiles.h"

namespace {

// Runs tables of texts through the NAME=VALUE tokenizer and the callers built on it: send strings
// in the form ENV=(...), parameter files, and the masking of secrets in place. Results come back
// as linked lists, which small helpers flatten into string vectors so that a row can state its
// whole outcome. Each row also fixes ownership: names, value lists, attribute lists and error
// texts are freed by the caller. Failing rows check that outputs are cleared and that the message
// shows the offending text without revealing a secret.
std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

std::vector<std::string> attr_values(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    // "<absent>" stands for a missing attribute, while an attribute without values gives an empty
    // vector; the two must not be confused.
    return a ? texts(a->values) : std::vector<std::string>{"<absent>"};
}

// Gives -1 both for no error and for an error without a message. The error is not destroyed here,
// so the caller can still read its area, code and text.
int message_number(tqv_error_t err)
{
    return err && err->err ? err->err->structext.id : -1;
}

struct TokenRow {
    const char *text;
    char separator;
    const char *name;
    std::vector<std::string> values;
    // Characters read from the start of the text, blanks and quotes included but the ending
    // separator not: " A = 1 ,B=2" gives 7, the index of the comma.
    size_t consumed;
};

TEST(QxoraToken, NamesValuesAndWhereTheTokenEnds)
{
    // With a newline as separator, commas only divide values, so "a, b" is two values and the
    // second keeps its blank. With a comma as separator, an unquoted comma ends the token. A value
    // that opens a double quote and never closes it is dropped, though its characters still count
    // as consumed.
    const TokenRow rows[] = {
        {"NAME=a, b", '\n', "NAME", {"a", " b"}, 9},
        {"NAME=\"a,b\"", ',', "NAME", {"a", "b"}, 10},
        {"NAME=x,\"y", '\n', "NAME", {"x"}, 9},
        {" A = 1 ,B=2", ',', "A", {"1"}, 7},
        // One pair of quotes goes, then the value splits at its commas.
        {"A='x,y',B=2", ',', "A", {"x", "y"}, 7},
        {"A=`p'q`", ',', "A", {"p'q"}, 7},
        {"A=,B=1", ',', "A", {}, 2},
        {"A=a,,b", '\n', "A", {"a", "", "b"}, 6},
        // At the end of the text only a closing double quote makes the value
        // quoted; a single-quoted one stays one value, its '"' a character.
        {"A='x\"y,z'", '\n', "A", {"x\"y,z"}, 9},
    };
    for (const TokenRow &r : rows) {
        char *name = nullptr;
        val *values = nullptr;
        // Starts at a value that no row expects, so a count that was never written is noticed.
        size_t consumed = 99;
        tqv_error_t err = qxora_parse_name_val_token(nullptr, r.text, &name, &values, &consumed,
                                                     r.separator);
        ASSERT_EQ(err, nullptr) << r.text;
        EXPECT_STREQ(name, r.name) << r.text;
        EXPECT_EQ(texts(values), r.values) << r.text;
        EXPECT_EQ(consumed, r.consumed) << r.text;
        // Name and values belong to the caller, each with its own way of being freed.
        free(name);
        vallist_free(values);
    }
}

TEST(QxoraToken, MalformedTokensClearTheOutputsAndNameTheirMessage)
{
    // "NAME=" is refused because the text ends after the sign, whereas "A=" followed by a
    // separator is accepted with no values. In the last row the token is itself a secret name
    // without a sign, so the message shows a mask instead of the token.
    const struct {
        const char *text;
        int msgnum;
        const char *shown;
    } rows[] = {
        {"NOEQUALS", 31529, "NOEQUALS"},
        {" =value", 31530, " =value"},
        {"NAME=", 34342, "NAME"},
        {"QVR_ENCRYPTION_PHRASES", 31529, "****"},
    };
    for (const auto &r : rows) {
        char sentinel[] = "x";
        // Preset to non-null, as consumed is to 7, so the checks below prove that a failure clears
        // the outputs and does not merely leave them alone.
        char *name = sentinel;
        val *values = nullptr;
        size_t consumed = 7;
        tqv_error_t err = qxora_parse_name_val_token(nullptr, r.text, &name, &values, &consumed,
                                                     ',');
        ASSERT_NE(err, nullptr) << r.text;
        EXPECT_EQ(err->area, 121);
        EXPECT_EQ(err->code, 13);
        EXPECT_EQ(message_number(err), r.msgnum) << r.text;
        char *text = tqv_error_get_ascii_text(err);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text).find(r.shown), std::string::npos) << text;
        free(text);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(values, nullptr);
        EXPECT_EQ(consumed, 0u);
        tqv_error_destroy(err);
    }
}

TEST(QxoraSendString, KeywordsParenthesesAndTheirMessages)
{
    // The keyword is ENV or QVR_ENV in either case, and blanks are allowed around the sign, the
    // parentheses and the items. A wrong keyword, a missing "(" and a missing ")" each have their
    // own message, and an error in an item comes through with the tokenizer's number.
    const struct {
        const char *text;
        int msgnum;  // 0: parses
    } rows[] = {
        {"ENV = ( A=1 , B=2 )", 0},
        {"qvr_env=(A=1,B=2)", 0},
        {"ENVX=(A=1)", 67311},
        {"QVR_ENV=A=1", 67312},
        {"OTHER=(A=1)", 67310},
        {"QVR_ENV=(A=1, B=2", 67313},
        {"QVR_ENV=(A=1, NOEQUALS)", 31529},
    };
    for (const auto &r : rows) {
        attr *list = nullptr;
        tqv_error_t err = parms_string_to_attrlist(r.text, &list);
        if (r.msgnum == 0) {
            ASSERT_EQ(err, nullptr) << r.text;
            EXPECT_EQ(attr_values(list, "A"), std::vector<std::string>{"1"}) << r.text;
            EXPECT_EQ(attr_values(list, "B"), std::vector<std::string>{"2"}) << r.text;
        } else {
            ASSERT_NE(err, nullptr) << r.text;
            EXPECT_EQ(message_number(err), r.msgnum) << r.text;
            // The last row has already read A=1 when it fails; a refusal still hands back no
            // partial list.
            EXPECT_EQ(list, nullptr) << r.text;
        }
        tqv_error_destroy(err);
        attrlist_free(list);
    }
}

// A list split at commas: the token after a secret one is the rest of its
// value, and a refusal shows it as the mask; after any other token, or in
// a token's own text, only the values of secret names are masked.
TEST(QxoraSendString, ARefusalNeverShowsTheRestOfASecret)
{
    // In the first row the unquoted comma cuts the password, so "Second1" arrives as a token
    // without a sign and is masked because the name before it is secret. In the third row the name
    // before is QVR_CLIENT, so "Plain3" is shown. In the last row the message quotes the rest of
    // the list, in which only the password's value is masked.
    const struct {
        const char *text;
        const char *shown;   // in the refusal's text
        const char *hidden;  // nowhere in it
    } rows[] = {
        {"QVR_ENV=(QVR_CLIENT=c, USER_PSWD=First1,Second1)", "sign: ******", "Second1"},
        {"QVR_ENV=(ZVLINK_PASSWORD=First2,=Second2)", "form: ******", "Second2"},
        {"QVR_ENV=(QVR_CLIENT=c,Plain3)", "sign: Plain3", "******"},
        {"QVR_ENV=(=v, USER_PSWD=Secret4)", "form: =v, USER_PSWD=******", "Secret4"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        attr *list = nullptr;
        tqv_error_t err = parms_string_to_attrlist(r.text, &list);
        ASSERT_NE(err, nullptr);
        char *text = tqv_error_get_ascii_text(err);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text).find(r.shown), std::string::npos) << text;
        EXPECT_EQ(std::string(text).find(r.hidden), std::string::npos) << text;
        free(text);
        tqv_error_destroy(err);
        // The masking walk reads the same list, and refuses it alike.
        std::string copy = r.text;
        err = masking_parm_value("USER_PSWD", copy.data(), nullptr);
        ASSERT_NE(err, nullptr);
        text = tqv_error_get_ascii_text(err);
        EXPECT_EQ(std::string(text ? text : "").find(r.hidden), std::string::npos) << text;
        free(text);
        tqv_error_destroy(err);
    }
}

TEST(QxoraSendString, AQuotedValueSplitsIntoValues)
{
    attr *list = nullptr;
    // The comma inside the quotes does not end the item; it divides the value once the quotes are
    // removed.
    ASSERT_EQ(parms_string_to_attrlist("QVR_ENV=(QVR_SERVER=alpha, NAME2=\"a,b\")", &list),
              nullptr);
    EXPECT_EQ(attr_values(list, "QVR_SERVER"), std::vector<std::string>{"alpha"});
    EXPECT_EQ(attr_values(list, "NAME2"), (std::vector<std::string>{"a", "b"}));
    attrlist_free(list);
}

TEST(QxoraMasking, OnlyTheSecretValuesBecomeStarsByteForByte)
{
    // Stars replace characters one for one, and quotes, commas between values and blanks stay, so
    // the text keeps its length and can be masked in place. "pass one" becomes eight stars, its
    // blank included.
    const struct {
        const char *text;
        const char *masked;
    } rows[] = {
        {"QVR_ENV=(QVR_SERVER=alpha, QVR_ENCRYPTION_PHRASES=\"pass one\", QVR_CLIENT=c)",
         "QVR_ENV=(QVR_SERVER=alpha, QVR_ENCRYPTION_PHRASES=\"********\", QVR_CLIENT=c)"},
        // The phrase is also part of the parameter's name: the name stays.
        {"QVR_ENV=(QVR_ENCRYPTION_PHRASES=PHRASES)", "QVR_ENV=(QVR_ENCRYPTION_PHRASES=*******)"},
        // Each value is sought after the one before: never back in the name.
        {"QVR_ENV=(QVR_ENCRYPTION_PHRASES=\"abcdefghijklmnop,PHRASES\")",
         "QVR_ENV=(QVR_ENCRYPTION_PHRASES=\"****************,*******\")"},
        {"QVR_ENV=(QVR_ENCRYPTION_PHRASES='a', QVR_ENCRYPTION_PHRASES='b')",
         "QVR_ENV=(QVR_ENCRYPTION_PHRASES='*', QVR_ENCRYPTION_PHRASES='*')"},
        // A ")" inside the phrase: the parser reads to the last ")", so must the mask.
        {"QVR_ENV=(QVR_ENCRYPTION_PHRASES=\"se)cret\")",
         "QVR_ENV=(QVR_ENCRYPTION_PHRASES=\"*******\")"},
        {"QVR_ENV=(QVR_SERVER=alpha)", "QVR_ENV=(QVR_SERVER=alpha)"},
    };
    for (const auto &r : rows) {
        std::string text = r.text;
        tqv_error_t err = masking_parm_value("QVR_ENCRYPTION_PHRASES", text.data(), nullptr);
        EXPECT_EQ(err, nullptr) << r.text;
        EXPECT_EQ(text, r.masked);
        tqv_error_destroy(err);
    }
    // Without the ENV=( ) frame the text is no send string, so the call must fail instead of
    // reporting success on an unmasked secret.
    std::string open = "QVR_ENCRYPTION_PHRASES=x";
    tqv_error_t err = masking_parm_value("QVR_ENCRYPTION_PHRASES", open.data(), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 111);
    tqv_error_destroy(err);
}

TEST(QxoraParameterFile, FirstValuesCommentsPhrasesAndOverlongLines)
{
    const std::string dir = testutil::make_temp_dir("qxopt");
    const std::string path = dir + "/pfile";
    {
        // The inner block closes the stream, so everything is on disk before the file is read.
        std::ofstream f(path);
        f << "# comment\n"
          << "  # indented comment\n"
          << "NAME=a, b\n"
          << "NAME=c\n"
          << "EMPTY=\n"
          << "QVR_ENCRYPTION_PHRASES=p1,p2\n"
          << "LONG=" << std::string(600, 'x') << "QVR_SERVER=evil\n"
          << "LAST=z";
    }
    attr *list = nullptr;
    ASSERT_EQ(qxora_read_parameter_file(nullptr, path.c_str(), &list), nullptr);
    // An ordinary name keeps only the first value of a line, so "a, b" gives "a", and a repeated
    // line adds its own. The phrase list keeps every value of its line.
    EXPECT_EQ(attr_values(list, "NAME"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(attr_values(list, "QVR_ENCRYPTION_PHRASES"), (std::vector<std::string>{"p1", "p2"}));
    // Inside a file an empty value does not fail the read; the name is just left out.
    EXPECT_EQ(attr_values(list, "EMPTY"), std::vector<std::string>{"<absent>"});
    EXPECT_EQ(attr_values(list, "LONG"), std::vector<std::string>{"<absent>"});
    EXPECT_EQ(attr_values(list, "QVR_SERVER"), std::vector<std::string>{"<absent>"});
    // The last line has no newline and must still be read.
    EXPECT_EQ(attr_values(list, "LAST"), std::vector<std::string>{"z"});
    attrlist_free(list);

    tqv_error_t err = qxora_read_parameter_file(nullptr, (dir + "/missing").c_str(), &list);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 16);
    EXPECT_EQ(message_number(err), 75462);
    tqv_error_destroy(err);
    err = qxora_read_parameter_file(nullptr, "", &list);
    EXPECT_EQ(message_number(err), 24389);
    tqv_error_destroy(err);
}

}  // namespace
