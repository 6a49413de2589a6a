// The one reading of a yes/no setting: each word under each road's words.
#include "liblocal/text/qjyesno.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr qj_yesno_answer Y = QJ_WORD_YES, N = QJ_WORD_NO, U = QJ_WORD_UNKNOWN;

TEST(QjYesno, EachWordUnderEachRoadsWords)
{
    const char *const ny[] = {"Y", nullptr};
    const qj_yesno_words road = {ny, nullptr};
    // A road whose words count in their own case only.
    const char *const exact_yes[] = {"yes", "TRUE", nullptr};
    const char *const exact_no[] = {"no", nullptr};
    const qj_yesno_words exact = {exact_yes, exact_no, true};
    struct Row {
        const char *text;
        qj_yesno_answer module, true_false, true_else_no, yes_no, own, exact;
    } rows[] = {
        {"TRUE", Y, Y, Y, U, N, Y},  {"true", Y, Y, Y, U, N, U}, {"YES", Y, U, N, Y, N, U},
        {"yes", Y, U, N, Y, N, Y},   {"On", Y, U, N, U, N, U},   {"FALSE", N, N, N, U, N, U},
        {"False", N, N, N, U, N, U}, {"NO", N, U, N, N, N, U},   {"no", N, U, N, N, N, N},
        {"off", N, U, N, U, N, U},   {"y", U, U, N, U, Y, U},    {"1", U, U, N, U, N, U},
        {"0", U, U, N, U, N, U},     {"", U, U, N, U, N, U},     {" TRUE", U, U, N, U, N, U},
        {"TRUEX", U, U, N, U, N, U}, {"TRU", U, U, N, U, N, U},  {"ye", U, U, N, U, N, U},
        {nullptr, U, U, U, U, U, U},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(absent)");
        EXPECT_EQ(qj_yesno(r.text), r.module);
        EXPECT_EQ(qj_yesno(r.text, QJ_YESNO_WORDS), r.module);
        EXPECT_EQ(qj_yesno(r.text, QJ_TRUE_FALSE_WORDS), r.true_false);
        EXPECT_EQ(qj_yesno(r.text, QJ_TRUE_ELSE_NO), r.true_else_no);
        EXPECT_EQ(qj_yesno(r.text, QJ_YES_NO_WORDS), r.yes_no);
        EXPECT_EQ(qj_yesno(r.text, road), r.own);
        EXPECT_EQ(qj_yesno(r.text, exact), r.exact);
        if (r.text) {
            // A text that is not NUL-ended reads as the same word.
            const std::string padded = std::string(r.text) + "SS";
            EXPECT_EQ(qj_yesno(std::string_view(padded.data(), padded.size() - 2)), r.module);
        }
    }
}

}  // namespace
