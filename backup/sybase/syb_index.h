// The directory entries of a Sybase backup in the client file index, as the
// restore reads them back: decoding and releasing the list. No shared state.
#pragma once

#include <cstddef>
#include <cstdint>

struct dosdirentry;

// Length 0: success with the slot empty. Otherwise the slot owns the decoded
// list (free with syb_free_dir_entries), or -1 with the slot empty and the
// reason in err (at most size - 1 bytes).
int syb_decode_dir_entries(const char *buffer, uint32_t length, dosdirentry **slot, char *err,
                           size_t size);
// Releases a decoded list and empties the slot; an empty slot is left alone.
void syb_free_dir_entries(dosdirentry **slot);
