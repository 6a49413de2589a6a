// The built-in Lempel-Ziv coder of cv sections: groups of a 16-bit control
// word (low byte first) and up to 16 items, a literal byte or a two-byte copy
// of 3 to 18 bytes from one of 4096 history slots. No header, no end mark.
// Buffer to buffer; the only shared state is a read-only initial table.
#pragma once

#include <cstddef>

// Compressed length, or -1 when the data does not compress or input_len is
// not above 34 or output_capacity not above input_len + 34. Thread-safe.
long cv_compress(const unsigned char *input, unsigned char *output, size_t input_len,
                 size_t output_capacity);

// Decompressed length, or -1 on input that ends inside an item or does not
// fit. Decodes item by item: input that ends on an item boundary (also
// right after a control word) is complete. Needs 288 bytes of room beyond the decompressed size. Thread-safe.
long cv_decompress(const unsigned char *input, size_t input_len, unsigned char *output,
                   size_t output_capacity);
