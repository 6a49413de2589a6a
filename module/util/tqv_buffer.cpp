// Buffer lists: chains of owned byte buffers, split and joined.
#include "module/util/tqv_buffer.h"

#include <cstdlib>
#include <cstring>

#include "messages/msgrec.h"

// Builds and takes apart chains of heap buffers in which each element owns its bytes. Elements
// made by add, split and join come from tqv_buffer_create, which reports a zero length and a
// failed allocation alike as null, so these functions deal with zero lengths before they call it.
// Input bytes are copied, so the caller may free its source afterwards.
tqv_buffer_t *tqv_buffer_create(uint64_t length)
{
    // Where size_t is narrower than 64 bits, the cast below would cut a larger length and allocate
    // too little.
    if (length == 0 || length > SIZE_MAX)
        return nullptr;
    tqv_buffer_t *b = static_cast<tqv_buffer_t *>(calloc(1, sizeof *b));
    if (!b)
        return nullptr;
    b->data = static_cast<unsigned char *>(calloc(1, static_cast<size_t>(length)));
    if (!b->data) {
        free(b);
        return nullptr;
    }
    b->length = length;
    return b;
}

tqv_error_t tqv_buffer_add(tqv_buffer_t **list_ptr, uint64_t length, const void *source)
{
    static const char fn[] = "tqv_buffer_add";
    if (!list_ptr)
        return tqv_error_raise(fn, TQV_AREA_BUFFER, TQV_ERR_MISSING_ARG, 23752,
                               "The 'list' is NULL.");
    // Tested before the create call, whose null for length 0 would otherwise be reported as out of
    // memory.
    if (length == 0 || !source)
        return nullptr;
    tqv_buffer_t *b = tqv_buffer_create(length);
    if (!b)
        return tqv_error_create(fn, TQV_AREA_BUFFER, TQV_ERR_NOMEM);
    memcpy(b->data, source, static_cast<size_t>(length));
    // slot points at the link to fill, not at an element, so an empty list needs no special case.
    // Each append walks the whole chain.
    tqv_buffer_t **slot = list_ptr;
    while (*slot)
        slot = &(*slot)->next;
    *slot = b;
    return nullptr;
}

tqv_error_t tqv_buffer_split(tqv_buffer_t **out_list, uint64_t piece_size, const void *source,
                             uint64_t source_length)
{
    static const char fn[] = "tqv_buffer_split";
    if (!out_list)
        return tqv_error_raise(fn, TQV_AREA_BUFFER, TQV_ERR_MISSING_ARG, 23753,
                               "The pointer used to return the buffers is NULL.");
    if (!source)
        return tqv_error_raise(fn, TQV_AREA_BUFFER, TQV_ERR_MISSING_ARG, 34389,
                               "The buffer to split contains no data.");
    if (source_length == 0)
        return tqv_error_raise(fn, TQV_AREA_BUFFER, TQV_ERR_MISSING_ARG, 23754,
                               "The length of the buffer to split was specified as 0.");
    if (piece_size == 0)
        return tqv_error_raise(fn, TQV_AREA_BUFFER, TQV_ERR_MISSING_ARG, 23755,
                               "The split size was specified as 0.");
    const unsigned char *p = static_cast<const unsigned char *>(source);
    // The pieces hang on a local head until the last one is made, so a failure can free them all
    // without touching *out_list.
    tqv_buffer_t *head = nullptr;
    tqv_buffer_t **tail = &head;
    for (uint64_t off = 0; off < source_length;) {
        // Compares what is left instead of off + piece_size, which could overflow. Ten bytes in
        // pieces of 4 give 4, 4 and 2.
        uint64_t n = source_length - off < piece_size ? source_length - off : piece_size;
        tqv_buffer_t *b = tqv_buffer_create(n);
        if (!b) {
            tqv_buffer_destroy(head);
            return tqv_error_create(fn, TQV_AREA_BUFFER, TQV_ERR_NOMEM);
        }
        memcpy(b->data, p + off, static_cast<size_t>(n));
        *tail = b;
        tail = &b->next;
        off += n;
    }
    *out_list = head;
    return nullptr;
}

// Adds up the lengths first, then copies into a single allocation. The output is set to null
// before the list is looked at, so unlike a failed split, a failed join leaves null there; an
// earlier buffer is not freed.
tqv_error_t tqv_buffer_join(tqv_buffer_t **out_buffer, const tqv_buffer_t *list)
{
    static const char fn[] = "tqv_buffer_join";
    if (!out_buffer)
        return tqv_error_raise(fn, TQV_AREA_BUFFER, TQV_ERR_MISSING_ARG, 23753,
                               "The pointer used to return the buffers is NULL.");
    *out_buffer = nullptr;
    if (!list)
        return nullptr;
    uint64_t total = 0;
    for (const tqv_buffer_t *b = list; b; b = b->next) {
        // Tested before the addition, because an unsigned sum would wrap to a small total and the
        // copy would run past the buffer.
        if (b->length > UINT64_MAX - total)
            return tqv_error_create(fn, TQV_AREA_BUFFER, TQV_ERR_NOMEM);
        total += b->length;
    }
    if (total == 0)
        return tqv_error_raise(fn, TQV_AREA_BUFFER, TQV_ERR_MISSING_ARG, 23756,
                               "The buffers to join contain no data. ");
    tqv_buffer_t *joined = tqv_buffer_create(total);
    if (!joined)
        return tqv_error_create(fn, TQV_AREA_BUFFER, TQV_ERR_NOMEM);
    uint64_t off = 0;
    for (const tqv_buffer_t *b = list; b; b = b->next) {
        // An element of length 0 may have null data, which memcpy does not allow even for 0 bytes.
        if (b->length)
            memcpy(joined->data + off, b->data, static_cast<size_t>(b->length));
        off += b->length;
    }
    *out_buffer = joined;
    return nullptr;
}

void tqv_buffer_destroy(tqv_buffer_t *list)
{
    while (list) {
        // The link has to be read before its element is freed.
        tqv_buffer_t *next = list->next;
        free(list->data);
        free(list);
        list = next;
    }
}
