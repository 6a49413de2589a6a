// Attribute and resource lists as one self-contained XDR block, the form in
// which the module's options travel opaquely through a database's vendor
// options buffer. Results are plain numbers (0 success); every failure is also
// written as a level-0 debug line. No shared state: safe from any thread.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resource.h"

enum : uint32_t {
    KXWU_OK = 0,
    KXWU_BAD_ARG = 8,
    KXWU_DECODE_FAILED = 10,
    KXWU_NOTHING_TO_ENCODE = 11,
    KXWU_ENCODE_FAILED = 12,
};

// Encodes list into a new zero-filled buffer the caller frees (free()); the
// length handed back is the buffer's size, at least the encoding's. A
// non-zero *length_ptr on entry is the first size tried (doubled up to four
// times); after five failures *length_ptr is the estimate. *buffer_ptr must
// be none on entry.
uint32_t kxwu_attrlist_serialize(const attr *list, char **buffer_ptr, uint32_t *length_ptr);
uint32_t kxwu_reslist_serialize(const reslist *list, char **buffer_ptr, uint32_t *length_ptr);
// Decodes from the front of length bytes (a tail is ignored) into *list_ptr,
// which must be none; on failure nothing is left there. The list is the
// caller's (attrlist_free, reslist_free).
uint32_t kxwu_attrlist_deserialize(attr **list_ptr, const char *buffer, uint32_t length);
uint32_t kxwu_reslist_deserialize(reslist **list_ptr, const char *buffer, uint32_t length);

// Size estimates in bytes; 0 for none and for a name over 64 bytes.
uint32_t kxwu_xdr_attrlist_calculate(const attr *list);
uint32_t kxwu_xdr_reslist_calculate(const reslist *list);
uint32_t kxwu_xdr_vallist_calculate(const val *values);
// 1 and the estimate in *size_ptr; 0 (and 0 stored) for a text over
// max_length; 0 without storing for a none text or size_ptr.
int kxwu_xdr_string_calculate(const char *text, uint32_t max_length, uint32_t *size_ptr);
