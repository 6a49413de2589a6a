// Text conversions between the local multibyte encoding, UTF-8 and the client
// library's marked-text form. Each takes an output buffer, the input, the
// output size and a place for the output length, and returns 0 or the
// conversion's error number. Marked text is recognised first, UTF-8 second,
// so 7-bit text takes the marked-text path. An input that is already in the
// wanted form is copied (at most size - 2 characters) and the length is not
// stored. No shared state.
#pragma once

#include <cstddef>

int tqv_to_mbs(char *out, const char *text, size_t size, size_t *out_len);
int tqv_to_mbts(char *out, const char *text, size_t size, size_t *out_len);
int tqv_to_utf8s(char *out, const char *text, size_t size, size_t *out_len);
