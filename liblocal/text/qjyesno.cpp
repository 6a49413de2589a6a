// The one reading of a yes/no setting and the word lists of the roads.
#include "liblocal/text/qjyesno.h"

#include <strings.h>

namespace {

// Looks a setting's text up in two nullptr-terminated word lists, the yes list first, and answers
// yes, no or unknown; the exported pairs below differ in their words and in whether a no list
// exists.
const char *const Module_yes[] = {"TRUE", "YES", "ON", nullptr};
const char *const Module_no[] = {"FALSE", "NO", "OFF", nullptr};
const char *const True_only[] = {"TRUE", nullptr};
const char *const False_only[] = {"FALSE", nullptr};
const char *const Yes_only[] = {"YES", nullptr};
const char *const No_only[] = {"NO", nullptr};

bool among(std::string_view text, const char *const *words, bool exact_case)
{
    // An absent list matches nothing, since the null test comes before the first word is read.
    for (; words && *words; ++words) {
        const std::string_view w(*words);
        if (exact_case
                ? text == w
                : text.size() == w.size() && strncasecmp(text.data(), w.data(), w.size()) == 0)
            return true;
    }
    return false;
}

}  // namespace

const qj_yesno_words QJ_YESNO_WORDS = {Module_yes, Module_no};
const qj_yesno_words QJ_TRUE_FALSE_WORDS = {True_only, False_only};
const qj_yesno_words QJ_TRUE_ELSE_NO = {True_only, nullptr};
const qj_yesno_words QJ_YES_NO_WORDS = {Yes_only, No_only};

qj_yesno_answer qj_yesno(std::string_view text, const qj_yesno_words &words)
{
    if (among(text, words.yes, words.exact_case))
        return QJ_WORD_YES;
    // With QJ_TRUE_ELSE_NO, "YES" fails the yes list and is no here, not unknown.
    if (!words.no || among(text, words.no, words.exact_case))
        return QJ_WORD_NO;
    return QJ_WORD_UNKNOWN;
}

qj_yesno_answer qj_yesno(const char *text, const qj_yesno_words &words)
{
    // A std::string_view must not be built from a null pointer.
    if (!text)
        return QJ_WORD_UNKNOWN;
    return qj_yesno(std::string_view(text), words);
}
