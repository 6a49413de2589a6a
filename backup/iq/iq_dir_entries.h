// The directory entries of an IQ backup's dbspaces as the client file
// index hands them back (the IQ restore program reads them). No shared state.
#pragma once

#include <cstddef>

struct dosdirentry;

// Length 0: success with *list empty. Otherwise *list owns the decoded names
// (free with iq_free_dir_entries), or -1 with *list empty and 171254 in err
// (at most size - 1 bytes).
int iq_decode_dir_entries(const void *buffer, int length, dosdirentry **list, char *err,
                          size_t size);
// Frees a decoded list and empties the slot; an empty slot is left alone.
void iq_free_dir_entries(dosdirentry **list);
