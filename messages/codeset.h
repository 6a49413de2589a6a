// The converters between UTF-8 and the locale's code set, opened once.
#pragma once

#include <cstdint>
#include <iconv.h>

// 1 until a converter finds the locale's code set to be UTF-8.
extern int32_t Needs_conversion;

// UTF-8 to the locale's code set; absent (nullptr) for a UTF-8 locale.
// (iconv_t)-1 when no converter can be opened for the code set.
iconv_t get_ansi_codeset();
// The locale's code set to UTF-8; the same conventions.
iconv_t get_utf8_codeset();
