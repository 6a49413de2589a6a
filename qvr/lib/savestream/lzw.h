// Decoder of the LZW code stream of compress(1): block mode, 9 to 16 bits
// per code, without the 3-byte file header. Buffer to buffer; no heap.
#pragma once

#include <cstddef>

// Decodes input into output. Returns the bytes produced; output_max + 1 when
// the data does not fit (the bytes that fit are written: callers treat it as
// a size mismatch); -1 for a code that no encoder can have written (a first
// code above 255, a code above the next free one). Thread-safe.
long dcmprss(const unsigned char *input, size_t input_len, unsigned char *output,
             size_t output_max);
