// The SAP IQ backup library's env-file reader: lines split at the first
// "=", blank and nameless lines skipped, the line limit and its errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "messages/vallist.h"
#include "sybase/iq_params.h"
#include "testutil/testfiles.h"

namespace {

// Checks the parameter reader at two levels: iq_parse_parameter_text on strings held in memory,
// and tqv_iq_get_parameters_from_file on files in a temporary directory. The helpers turn an
// attribute list into plain strings and an error into its number and text, so that tables of cases
// can be compared directly. Each case frees its own list and error, and the parser can leave a
// list behind even when it fails.
int message_number(tqv_error_t err)
{
    // -1 stands for both no error and an error without a message record, so neither can match an
    // expected number.
    return err && err->err ? err->err->structext.id : -1;
}

std::string error_text(tqv_error_t err)
{
    char *text = tqv_error_get_ascii_text(err);
    std::string out = text ? text : "";
    // The text is handed over to the caller, hence the copy before it is freed.
    free(text);
    return out;
}

// "name=v1|v2" for each attribute, in list order.
std::vector<std::string> dump(const attr *list)
{
    std::vector<std::string> out;
    for (const attr *a = list; a; a = a->next) {
        std::string line = std::string(a->name) + "=";
        // The bar goes before every value but the first, so A with the values 1 and 2 becomes
        // "A=1|2".
        for (const val *v = a->values; v; v = v->next)
            line += std::string(v == a->values ? "" : "|") + v->text;
        out.push_back(line);
    }
    return out;
}

std::string write_file(const std::string &dir, const std::string &name, const std::string &text)
{
    const std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the newlines as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The text is a std::string so that a case can hold NUL bytes; what labels the row in a failure
// message.
struct ParseRow {
    const char *what;
    std::string text;
    std::vector<std::string> want;
};

TEST(IqParams, LinesSplitAtTheFirstEqualsSign)
{
    // "L=" takes two characters, so the line has exactly IQ_PARAM_LINE_MAX characters without its
    // newline.
    const std::string longest = "L=" + std::string(IQ_PARAM_LINE_MAX - 2, 'x');
    // The NUL case passes its length of 14 explicitly; built from the literal alone, the string
    // would end at the first NUL and be empty.
    const std::vector<ParseRow> rows = {
        {"env file as krixsave writes it",
         "src_database=salesdb\nQVR_SERVER=backup1\nQVR_SAVESET_NAME=IQ:/salesdb\n",
         {"src_database=salesdb", "QVR_SERVER=backup1", "QVR_SAVESET_NAME=IQ:/salesdb"}},
        {"value keeps later = and quotes and commas",
         "QVR_X=a=b\nQ=\"one, two\"\n",
         {"QVR_X=a=b", "Q=\"one, two\""}},
        {"blank lines and lines without a name or = skipped",
         "\n   \n\t\nnoequals\n=orphan\nA=1\n",
         {"A=1"}},
        {"last line without newline", "A=1\nB=2", {"A=1", "B=2"}},
        {"empty value kept", "A=\n", {"A="}},
        {"repeated name adds a value", "A=1\nA=2\n", {"A=1|2"}},
        {"line of exactly the limit", longest + "\nN=1\n", {longest, "N=1"}},
        {"empty text", "", {}},
        {"a name holding a NUL skipped, not stored cut",
         std::string("\0=1\nA\0B=2\nC=3\n", 14),
         {"C=3"}},
    };
    for (const ParseRow &r : rows) {
        attr *list = nullptr;
        tqv_error_t err = iq_parse_parameter_text(r.text, &list);
        EXPECT_EQ(err, nullptr) << r.what << ": " << error_text(err);
        std::vector<std::string> got = dump(list);
        // attrlist_add may prepend or append; compare as sets of lines.
        std::sort(got.begin(), got.end());
        // Sorting ignores only the order of the attributes. The values of a repeated name sit
        // within one string, so their order is still checked.
        std::vector<std::string> want = r.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << r.what;
        tqv_error_destroy(err);
        attrlist_free(list);
    }
}

TEST(IqParams, OverlongLineFailsInsteadOfBeingCut)
{
    // Two characters plus IQ_PARAM_LINE_MAX - 1 make the line one longer than the limit.
    const std::string text = "A=1\nL=" + std::string(IQ_PARAM_LINE_MAX - 1, 'x') + "\nB=2\n";
    attr *list = nullptr;
    tqv_error_t err = iq_parse_parameter_text(text, &list);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, TQV_ERR_TRUNCATED);
    // Parsing stops at the overlong line: A before it is kept, while neither the line itself nor B
    // after it is stored.
    EXPECT_EQ(attrlist_find(list, "L"), nullptr);
    EXPECT_EQ(attrlist_find(list, "B"), nullptr);
    EXPECT_NE(attrlist_find(list, "A"), nullptr);
    tqv_error_destroy(err);
    attrlist_free(list);
}

TEST(IqParams, FileReadAndItsErrors)
{
    const std::string dir = testutil::make_temp_dir("iqparams.");
    const std::string good = write_file(dir, "iq_1_2.tmp",
                                        "src_database=salesdb\n\nQVR_CLIENT=iqhost\n");
    attr *list = nullptr;
    tqv_error_t err = tqv_iq_get_parameters_from_file(good.c_str(), &list, 1);
    ASSERT_EQ(err, nullptr) << error_text(err);
    // The value is not freed separately and is compared before the list is freed, as it belongs to
    // the list.
    char *db = attrlist_getvalue(list, "src_database");
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(db, "salesdb");
    attrlist_free(list);

    const std::string missing = dir + "/none.tmp";
    // The paths are borrowed pointers, so the strings missing and dir must outlive the rows.
    struct ErrRow {
        const char *path;
        int msgnum;
        std::string shown;
    };
    const std::vector<ErrRow> rows = {
        {nullptr, 170531, "The parameter file name is missing."},
        {"", 170531, "The parameter file name is missing."},
        {missing.c_str(), 170532, "The parameter file cannot be opened: " + missing},
        // A directory opens but cannot be read.
        {dir.c_str(), 170532, "The parameter file cannot be opened: " + dir},
    };
    for (const ErrRow &r : rows) {
        // The pointer still holds the list freed above, so it is reset; that it stays null after
        // the call shows that a failed read stores nothing.
        list = nullptr;
        err = tqv_iq_get_parameters_from_file(r.path, &list, 1);
        // A null path cannot be streamed as text, so the first row is shown as "(none)".
        ASSERT_NE(err, nullptr) << (r.path ? r.path : "(none)");
        EXPECT_EQ(message_number(err), r.msgnum);
        EXPECT_NE(error_text(err).find(r.shown), std::string::npos) << error_text(err);
        EXPECT_EQ(list, nullptr);
        tqv_error_destroy(err);
    }
}

}  // namespace
