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
    struct Row {
        const char *text;
        qj_yesno_answer module, true_false, true_else_no, yes_no, own;
    } rows[] = {
        {"TRUE", Y, Y, Y, U, N},
        {"true", Y, Y, Y, U, N},
        {"YES", Y, U, N, Y, N},
        {"yes", Y, U, N, Y, N},
        {"On", Y, U, N, U, N},
        {"FALSE", N, N, N, U, N},
        {"False", N, N, N, U, N},
        {"NO", N, U, N, N, N},
        {"off", N, U, N, U, N},
        {"y", U, U, N, U, Y},
        {"1", U, U, N, U, N},
        {"0", U, U, N, U, N},
        {"", U, U, N, U, N},
        {" TRUE", U, U, N, U, N},
        {"TRUEX", U, U, N, U, N},
        {"TRU", U, U, N, U, N},
        {nullptr, U, U, U, U, U},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(absent)");
        EXPECT_EQ(qj_yesno(r.text), r.module);
        EXPECT_EQ(qj_yesno(r.text, QJ_YESNO_WORDS), r.module);
        EXPECT_EQ(qj_yesno(r.text, QJ_TRUE_FALSE_WORDS), r.true_false);
        EXPECT_EQ(qj_yesno(r.text, QJ_TRUE_ELSE_NO), r.true_else_no);
        EXPECT_EQ(qj_yesno(r.text, QJ_YES_NO_WORDS), r.yes_no);
        EXPECT_EQ(qj_yesno(r.text, road), r.own);
        if (r.text) {
            // A text that is not NUL-ended reads as the same word.
            const std::string padded = std::string(r.text) + "SS";
            EXPECT_EQ(qj_yesno(std::string_view(padded.data(), padded.size() - 2)), r.module);
        }
    }
}

}  // namespace
