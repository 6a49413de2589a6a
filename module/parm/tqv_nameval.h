// NAME=VALUE parsing: one token with quoting and comma-separated values, the
// readers that turn option strings and parameter files into attribute lists,
// and the writer of "name=value, name=value". Quote characters are the double
// quote, the single quote and the backquote; a quoted stretch ends only at
// the character that opened it. Errors have area 7. No shared state.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/util/tqv_error.h"

struct tqv_logger_s;

// Parses one token from the start of text: *name_ptr and *values_ptr become
// new (the caller's), *consumed_ptr the offset of the terminator that ended
// the value or of the end of text. An empty or none text gives none and 0.
// Failures (code 27: no separator, empty name, nothing after the separator)
// leave none and 0. Logs entry and exit on logger.
tqv_error_t tqv_parse_name_val_token(tqv_logger_s *logger, const char *text, char **name_ptr,
                                     val **values_ptr, uint32_t *consumed_ptr, char separator,
                                     char terminator, int strip_quotes);
// Sets every name of text in *list_ptr to its values (quotes stripped); stops
// at the first error, keeping what was set before it.
tqv_error_t tqv_str_to_attrlist(attr **list_ptr, const char *text, char separator, char terminator);
// tqv_str_to_attrlist with "=" and ",".
tqv_error_t tqv_comma_str_to_attrlist(attr **list_ptr, const char *text);
// "name=first value" of each attribute joined by ", ", as a new text in
// *text_ptr; a none list leaves *text_ptr alone.
tqv_error_t tqv_attrlist_to_comma_str(const attr *list, char **text_ptr, int reserved);
// Adds the NAME=VALUE lines of a file ("#" comments, blank lines and lines
// that are not NAME=VALUE are skipped). One value replaces (replace non-zero)
// or is added; several values replace.
tqv_error_t tqv_add_parameters_from_file(const char *path, attr **list_ptr, int utf8, int replace);
tqv_error_t tqv_get_parameters_from_file(const char *path, attr **list_ptr, int utf8);
