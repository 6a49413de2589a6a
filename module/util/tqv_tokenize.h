// A tokenizer over the text lines of a value list (one value a line, as a
// rule with its newline), with line numbers for messages. Errors have area 8.
//
// State: line_num is 1 on the first line and grows by one for every line left
// behind; pos is the next character of cur (none at the end of the input);
// cur and first are values of the list, which the tokenizer reads and does
// not own. One tokenizer belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "messages/vallist.h"
#include "module/util/tqv_error.h"

struct tqv_tokenize_s {
    uint32_t line_num;
    const char *pos;
    const val *cur;
    const val *first;
};
typedef tqv_tokenize_s *tqv_tokenize_t;

// A new tokenizer at the start of the first line; over none it yields no
// tokens. None when memory runs out.
tqv_tokenize_t tqv_tokenize_create(const val *lines);
// The next token as a new text in *token_ptr (the caller frees it), none at
// the end of the input. Tokens: a newline, "=", ",", "{", "}", a quoted text
// without its quotes, or a word; keep_spaces lets blanks inside words and
// trims every token. *token_ptr must be none on entry; it is none after an error.
tqv_error_t tqv_tokenize_get_next_token(tqv_tokenize_t tokenizer, char **token_ptr);
tqv_error_t tqv_tokenize_get_next_token_skip_space_opt(tqv_tokenize_t tokenizer, char **token_ptr,
                                                       int keep_spaces);
// Leaves the rest of the current line unread and moves to the next one.
void tqv_tokenize_advance(tqv_tokenize_t tokenizer);
uint32_t tqv_tokenize_get_line_num(tqv_tokenize_t tokenizer);
// Frees the handle, not the lines; none is allowed.
void tqv_tokenize_destroy(tqv_tokenize_t tokenizer);
