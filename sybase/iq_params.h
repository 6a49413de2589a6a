// The env file the SAP IQ backup library reads: NAME=VALUE lines that
// krixsave writes for each backup and restore.
#pragma once

#include <string_view>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"

// The longest line the library takes, without its newline.
inline constexpr size_t IQ_PARAM_LINE_MAX = 6143;

// Adds each NAME=VALUE line of text to *list_ptr, split at the first "=";
// the value runs to the end of the line, "=" and quotes included. Blank
// lines and lines without a name or "=" are skipped; a repeated name adds a
// value. A line over IQ_PARAM_LINE_MAX fails the whole text (area 7, code
// 37) with the lines before it kept in the list.
tqv_error_t iq_parse_parameter_text(std::string_view text, attr **list_ptr);

// Reads the file at path through iq_parse_parameter_text. An absent or
// empty path fails with 170531, a file that cannot be opened or read with
// 170532; utf8 marks how the text was written, the bytes pass unchanged.
// The caller owns and frees the list, also after a failure.
extern "C" tqv_error_t tqv_iq_get_parameters_from_file(const char *path, attr **list_ptr, int utf8);
