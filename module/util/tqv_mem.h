// Allocation, filling and formatting that report failure as module error
// objects (area 7). No shared state.
#pragma once

#include <cstddef>

#include "module/util/tqv_error.h"

// A new zero-filled buffer of size bytes in *buffer_ptr (the caller frees it).
tqv_error_t tqv_alloc(void **buffer_ptr, size_t size);
// Fills size bytes of buffer; fails for a none buffer.
tqv_error_t tqv_memset(void *buffer, int value, size_t size);
// Formats into buffer; a cut text (result of size or more) fails with code 37
// and leaves the cut, terminated text in buffer.
tqv_error_t tqv_snprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
