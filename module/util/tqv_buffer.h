// Buffer lists: a singly linked chain of owned, zero-filled byte buffers, to
// cut data into pieces of a fixed size and join them again. A list is the
// pointer to its first element (none: empty); no element has length 0.
// Errors have area 6. No state is shared: safe from any thread on its own lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/util/tqv_error.h"

struct tqv_buffer_s {
    tqv_buffer_s *next;
    uint64_t length;
    unsigned char *data;
};
typedef tqv_buffer_s tqv_buffer_t;

// A new element of length zero bytes; none for length 0 or out of memory.
tqv_buffer_t *tqv_buffer_create(uint64_t length);
// Appends a copy of length bytes at the end of *list_ptr. Length 0 or a none
// source succeed and add nothing.
tqv_error_t tqv_buffer_add(tqv_buffer_t **list_ptr, uint64_t length, const void *source);
// A new list of piece_size pieces of source (the last holds the rest) in
// *out_list; an earlier *out_list is not freed, and is kept on failure.
tqv_error_t tqv_buffer_split(tqv_buffer_t **out_list, uint64_t piece_size, const void *source,
                             uint64_t source_length);
// One new element with all bytes of list in order (none for an empty list);
// the list is not changed.
tqv_error_t tqv_buffer_join(tqv_buffer_t **out_buffer, const tqv_buffer_t *list);
// Frees every element and its data; none is allowed.
void tqv_buffer_destroy(tqv_buffer_t *list);
