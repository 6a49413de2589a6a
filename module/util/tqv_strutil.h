// Text helpers of the module layer: command strings split into argument
// vectors, value lists turned into vectors, white-space tests, yes/no texts
// and search and replace. Errors have area 7. White space is what qj_isspace
// accepts. No shared state: safe from any thread.
#pragma once

#include <cstdint>

#include "messages/vallist.h"
#include "module/util/tqv_error.h"

// Splits a command string into words: a word that starts with a quote runs to
// the same quote (or the end) without the quotes; any other word runs to the
// next white space and keeps its quotes. *argv_ptr becomes a new vector of
// new texts ended by none; a none, empty or blank text sets nothing.
tqv_error_t tqv_string_to_argv(const char *text, int32_t *argc_ptr, char ***argv_ptr);
// A none-terminated vector of copies of the values; on failure *argv_ptr is
// none and *argc_ptr 0.
tqv_error_t tqv_turn_vallist_into_array(const val *values, int32_t *argc_ptr, char ***argv_ptr);

// Index of the first character that is not white space; -1 for none, empty
// or all white space.
int32_t tqv_skip_whitespace(const char *text);
// A new text with every run of white space other than newline made one
// blank; none for none.
char *tqv_canon_whitespace(const char *text);
// 1 when the text holds white space, else 0 (also for none).
int32_t tqv_contains_whitespace(const char *text);
// 1 when the text holds a carriage return or a line feed, else 0 (also for
// none). Writers of line-based files that another program reads refuse such
// a name or value: it would add lines of the writer's choosing.
int32_t tqv_has_line_break(const char *text);
// "TRUE" for "yes" in any case, else "FALSE": constant texts, safe from any
// thread.
const char *tqv_yes_no_to_bool(const char *text);
// A new text in *result_ptr with every occurrence of pattern (left to right,
// no overlap) replaced; nothing is set for a none or empty text or pattern.
// Results of 12287 characters or more fail with code 37.
tqv_error_t tqv_str_substitute(char **result_ptr, const char *text, const char *pattern,
                               const char *replacement);
