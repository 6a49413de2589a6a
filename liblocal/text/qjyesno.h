// Yes/no settings: the one reading of a setting's text as yes or no, for
// every layer. The parameter module's words are the default; a road whose
// design fixes its own words passes them. A word that is neither is
// unknown, never taken as yes or no: the road reports it. No state: safe
// from any thread.
#pragma once

#include <string_view>

enum qj_yesno_answer { QJ_WORD_UNKNOWN = -1, QJ_WORD_NO = 0, QJ_WORD_YES = 1 };

// A road's words, compared without regard to case unless `exact_case`; each
// list ends with a nullptr. An absent `no` list makes every other word no: a
// road whose design says "on exactly when TRUE" (such a road has no unknown
// word).
struct qj_yesno_words {
    const char *const *yes;
    const char *const *no;
    bool exact_case = false;
};

// TRUE, YES, ON; FALSE, NO, OFF: the parameter module's words.
extern const qj_yesno_words QJ_YESNO_WORDS;
// TRUE; FALSE: the XBSA option keys' and the resource files' words.
extern const qj_yesno_words QJ_TRUE_FALSE_WORDS;
// TRUE, and every other word no.
extern const qj_yesno_words QJ_TRUE_ELSE_NO;
// YES; NO: the direct-access and resource settings' words (the server
// spells them "Yes" and "No").
extern const qj_yesno_words QJ_YES_NO_WORDS;

// What text says among words; absent text is unknown whatever the words.
qj_yesno_answer qj_yesno(const char *text, const qj_yesno_words &words = QJ_YESNO_WORDS);
qj_yesno_answer qj_yesno(std::string_view text, const qj_yesno_words &words = QJ_YESNO_WORDS);
