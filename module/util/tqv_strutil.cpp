// Module text helpers: argument vectors, value lists as vectors, white space, yes/no, replace.
#include "module/util/tqv_strutil.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjyesno.h"

namespace {

constexpr size_t SUBSTITUTE_LIMIT = 12287;

bool is_space(char c)
{
    // Where char is signed, bytes above 127 are negative; the cast brings them into the range 0 to
    // 255.
    return qj_isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

void free_vector(char **argv, size_t count)
{
    if (!argv)
        return;
    for (size_t i = 0; i < count; ++i)
        free(argv[i]);
    free(argv);
}

// A new none-terminated vector of copies of words; none when memory runs out.
char **make_vector(const std::vector<std::string> &words)
{
    // The extra slot stays zero from calloc and ends the vector. No words still give a vector,
    // holding just that end mark.
    char **argv = static_cast<char **>(calloc(words.size() + 1, sizeof *argv));
    if (!argv)
        return nullptr;
    for (size_t i = 0; i < words.size(); ++i) {
        argv[i] = strdup(words[i].c_str());
        if (!argv[i]) {
            // Only the entries before i hold copies: a failure at i 2 frees entries 0 and 1, then
            // the vector.
            free_vector(argv, i);
            return nullptr;
        }
    }
    return argv;
}

}  // namespace

tqv_error_t tqv_string_to_argv(const char *text, int32_t *argc_ptr, char ***argv_ptr)
{
    static const char fn[] = "tqv_string_to_argv";
    if (!argc_ptr)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 72869,
                               "The pointer provided to return the argc is NULL. ");
    if (!argv_ptr)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 72870,
                               "The pointer provided to return the argv is NULL. ");
    // A blank text is a success that leaves both outputs untouched, so callers have to preset
    // them.
    if (tqv_skip_whitespace(text) < 0)
        return nullptr;
    std::vector<std::string> words;
    const char *p = text;
    for (;;) {
        while (*p && is_space(*p))
            ++p;
        if (!*p)
            break;
        // A quote counts only at the start of a word: a"b c" gives the two words a"b and c".
        if (is_quote(*p)) {
            // Only the same kind of quote closes the word, so "it's" in double quotes stays whole.
            // Two quotes with nothing between them give an empty word, which counts in argc.
            const char *close = strchr(p + 1, *p);
            const char *end = close ? close : p + strlen(p);
            words.emplace_back(p + 1, end);
            // The next word may follow the closing quote directly: "ab"cd gives ab and cd.
            p = close ? close + 1 : end;
        } else {
            const char *end = p;
            while (*end && !is_space(*end))
                ++end;
            words.emplace_back(p, end);
            p = end;
        }
    }
    char **argv = make_vector(words);
    // Here argv is cleared but argc keeps its old value, unlike in tqv_turn_vallist_into_array.
    if (!argv) {
        *argv_ptr = nullptr;
        return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_NOMEM);
    }
    *argc_ptr = static_cast<int32_t>(words.size());
    *argv_ptr = argv;
    return nullptr;
}

tqv_error_t tqv_turn_vallist_into_array(const val *values, int32_t *argc_ptr, char ***argv_ptr)
{
    static const char fn[] = "tqv_turn_vallist_into_array";
    tqv_error_t err = nullptr;
    if (!values)
        err = tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 23861,
                              "The argument list is NULL.");
    else if (!argc_ptr)
        err = tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_INVALID, 23862,
                              "The argc return pointer is NULL.");
    else if (!argv_ptr)
        err = tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_INVALID, 23863,
                              "The argv return pointer is NULL.");
    if (!err) {
        std::vector<std::string> words;
        for (const val *v = values; v; v = v->next)
            words.emplace_back(v->text);
        char **argv = make_vector(words);
        if (argv) {
            *argc_ptr = static_cast<int32_t>(words.size());
            *argv_ptr = argv;
            return nullptr;
        }
        err = tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_NOMEM);
    }
    // Errors from the checks and from the allocation meet here. Either output pointer may be the
    // missing one, so each is tested before it is cleared.
    if (argv_ptr)
        *argv_ptr = nullptr;
    if (argc_ptr)
        *argc_ptr = 0;
    return err;
}

int32_t tqv_skip_whitespace(const char *text)
{
    if (!text)
        return -1;
    for (int32_t i = 0; text[i]; ++i)
        if (!is_space(text[i]))
            return i;
    return -1;
}

char *tqv_canon_whitespace(const char *text)
{
    if (!text)
        return nullptr;
    std::string out;
    for (const char *p = text; *p;) {
        // Newlines are copied one by one, so the line structure survives: "a", blank, tab,
        // newline, two blanks, "b" becomes "a", blank, newline, blank, "b". Runs at either end
        // shrink to one blank but don't vanish.
        if (*p != '\n' && is_space(*p)) {
            out += ' ';
            while (*p && *p != '\n' && is_space(*p))
                ++p;
        } else {
            out += *p++;
        }
    }
    return strdup(out.c_str());
}

int32_t tqv_contains_whitespace(const char *text)
{
    if (!text)
        return 0;
    for (const char *p = text; *p; ++p)
        if (is_space(*p))
            return 1;
    return 0;
}

int32_t tqv_has_line_break(const char *text)
{
    return text && strpbrk(text, "\r\n") ? 1 : 0;
}

const char *tqv_yes_no_to_bool(const char *text)
{
    static const char *const yes[] = {"YES", nullptr};
    return qj_yesno(text, qj_yesno_words{yes, nullptr}) == QJ_WORD_YES ? "TRUE" : "FALSE";
}

tqv_error_t tqv_str_substitute(char **result_ptr, const char *text, const char *pattern,
                               const char *replacement)
{
    static const char fn[] = "tqv_str_substitute";
    if (!result_ptr)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 72871,
                               "The pointer to return the string was not provided.");
    // A success without a result, so the caller must preset *result_ptr. This test comes first, so
    // a missing replacement is no error when there is nothing to search.
    if (!text || !*text || !pattern || !*pattern)
        return nullptr;
    if (!replacement)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 72872,
                               "No string was provided for the replace operation.");
    std::string out;
    size_t plen = strlen(pattern);
    for (const char *p = text; *p;) {
        // The scan goes on behind the match and never looks at inserted text, so a replacement
        // that contains the pattern can't loop. "aaa" with "aa" replaced by "b" gives "ba".
        if (strncmp(p, pattern, plen) == 0) {
            out += replacement;
            p += plen;
        } else {
            out += *p++;
        }
        // Checked after each step, so out passes the limit by less than one replacement. A result
        // of 12286 characters still succeeds.
        if (out.size() >= SUBSTITUTE_LIMIT)
            return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_TRUNCATED, 72873,
                                   "What kind of crazy long string are you trying to do a search "
                                   "and replace on?  I allocated 12 KB buffer and you still used "
                                   "all of it!  Please use a smaller string.");
    }
    // An earlier text in *result_ptr is overwritten, not freed.
    char *result = strdup(out.c_str());
    if (!result)
        return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_NOMEM);
    *result_ptr = result;
    return nullptr;
}
