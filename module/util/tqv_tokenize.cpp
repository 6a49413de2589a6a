// A tokenizer over the text lines of a value list, with line numbers.
#include "module/util/tqv_tokenize.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"

namespace {

bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

bool is_blank(char c)
{
    // A newline is a token of its own and so must not be skipped as a blank.
    return c != '\n' && qj_isspace(static_cast<unsigned char>(c));
}

tqv_error_t unclosed(int msgnum, const char *format, char quote, uint32_t line)
{
    return tqv_error_raise("tqv_tokenize_get_next_token_skip_space_opt", TQV_AREA_TOKENIZE,
                           TQV_ERR_BAD_DATA, msgnum, format, ARGDESC_CHAR, chartostr(quote),
                           ARGDESC_INT, inttostr(static_cast<int>(line)));
}

}  // namespace

tqv_tokenize_t tqv_tokenize_create(const val *lines)
{
    tqv_tokenize_t t = static_cast<tqv_tokenize_t>(calloc(1, sizeof *t));
    if (!t)
        return nullptr;
    t->line_num = 1;
    // The tokenizer points into the caller's list and copies nothing, so the list must stay in
    // place and unchanged for as long as tokens are read.
    t->cur = lines;
    t->first = lines;
    t->pos = lines ? lines->text : nullptr;
    return t;
}

tqv_error_t tqv_tokenize_get_next_token(tqv_tokenize_t tokenizer, char **token_ptr)
{
    return tqv_tokenize_get_next_token_skip_space_opt(tokenizer, token_ptr, 0);
}

tqv_error_t tqv_tokenize_get_next_token_skip_space_opt(tqv_tokenize_t t, char **token_ptr,
                                                       int keep_spaces)
{
    static const char fn[] = "tqv_tokenize_get_next_token_skip_space_opt";
    if (!t) {
        if (token_ptr)
            *token_ptr = nullptr;
        return tqv_error_raise(fn, TQV_AREA_TOKENIZE, TQV_ERR_MISSING_ARG, 23852,
                               "The tqv_tokenize_t handle is NULL.");
    }
    if (!token_ptr)
        return tqv_error_raise(fn, TQV_AREA_TOKENIZE, TQV_ERR_MISSING_ARG, 23853,
                               "The 'token' return parameter is NULL.");
    // The caller has to free and clear the previous token before each call. Here the pointer is
    // cleared but the text behind it is not freed.
    if (*token_ptr) {
        *token_ptr = nullptr;
        return tqv_error_raise(fn, TQV_AREA_TOKENIZE, TQV_ERR_MISSING_ARG, 23854,
                               "The 'token' return parameter already has a value.");
    }
    for (;;) {
        // The end of the input is a success with *token_ptr still none; callers must test the
        // token to stop.
        if (!t->cur || !t->pos)
            return nullptr;
        while (is_blank(*t->pos))
            ++t->pos;
        if (*t->pos)
            break;
        // Moves on when a value has nothing but blanks left. The line number counts values, not
        // newline characters.
        t->cur = t->cur->next;
        ++t->line_num;
        t->pos = t->cur ? t->cur->text : nullptr;
    }
    const char *p = t->pos;
    std::string token;
    // *p can't be the terminator after the loop above. That matters because strchr would find a
    // terminator too.
    if (strchr("\n=,{}", *p)) {
        token.assign(1, *p);
        t->pos = p + 1;
    } else if (is_quote(*p)) {
        const char *close = p + 1;
        // A quoted text must close within its own value and before a newline. On either error
        // t->pos stays at the opening quote, so another call fails the same way until
        // tqv_tokenize_advance leaves the line.
        while (*close && *close != *p && *close != '\n')
            ++close;
        if (*close == '\n')
            return unclosed(38583, "A new line character appeared before a closing '%c' on line %d",
                            *p, t->line_num);
        if (!*close)
            return unclosed(38584,
                            "The line ended before a closing '%c' on line %d could be found.", *p,
                            t->line_num);
        // Separators and blanks inside the quotes are kept. Empty quotes give an empty token,
        // which is not the none that marks the end.
        token.assign(p + 1, close);
        t->pos = close + 1;
    } else {
        const char *end = p;
        // A quote also ends a bare word, so ab"cd" gives ab and then cd. For a b =c, the token is
        // "a b " (trimmed below) with keep_spaces, and "a" then "b" without.
        while (*end && !strchr("\n=,{}", *end) && !is_quote(*end) &&
               (keep_spaces || !is_blank(*end)))
            ++end;
        token.assign(p, end);
        t->pos = end;
    }
    char *out = strdup(token.c_str());
    if (!out)
        return tqv_error_create(fn, TQV_AREA_TOKENIZE, TQV_ERR_NOMEM);
    if (keep_spaces) {
        // Noted before the trimming, which can strip the newline token down to nothing; the token
        // is then made anew so that callers still see the line end.
        bool had_newline = strchr(out, '\n') != nullptr;
        remove_buffering_space(out);
        if (had_newline && !*out) {
            free(out);
            out = strdup("\n");
            if (!out)
                return tqv_error_create(fn, TQV_AREA_TOKENIZE, TQV_ERR_NOMEM);
        }
    }
    *token_ptr = out;
    return nullptr;
}

void tqv_tokenize_advance(tqv_tokenize_t t)
{
    if (!t || !t->cur)
        return;
    // Drops the rest of the current value unread. Past the last value cur is none, and further
    // calls leave the line number alone.
    t->cur = t->cur->next;
    t->pos = t->cur ? t->cur->text : nullptr;
    ++t->line_num;
}

uint32_t tqv_tokenize_get_line_num(tqv_tokenize_t t)
{
    // 0 can't be a real line, as counting starts at 1.
    return t ? t->line_num : 0;
}

void tqv_tokenize_destroy(tqv_tokenize_t t)
{
    // Tokens already handed out and the value list belong to the caller and stay valid.
    free(t);
}
