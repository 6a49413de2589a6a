// The path forms of the client file index per client name space, and the local
// machine's form.
//
// Every conversion takes (source, output buffer or none, size or 0) and returns the
// output. Without a buffer it writes into a 12288-byte static buffer of its own, which
// the next call of the same conversion overwrites; size 0 means 12288. Output is cut
// at the size (never overrun). Not thread-safe.
#pragma once

#include <cstddef>

// Dispatch by the client name space; a name space without a form of its own copies.
char *indexbr_to_index_path(const char *src, char *out, size_t size);
char *indexbr_from_index_path(const char *src, char *out, size_t size);
// The Windows forms: "/c/dir" is "C:\dir".
char *nt_to_index(const char *src, char *out, size_t size);
char *nt_from_index(const char *src, char *out, size_t size);
// Browse form to the local form and back; this machine's name space is the browse one.
char *to_native_path(const char *src, char *out, size_t size);
char *from_native_path(const char *src, char *out, size_t size);

// The Sybase server name that a Sybase host sets before browsing (copied). Until it
// is set, Sybase paths convert to an empty text.
void indexbr_set_sybase_server(const char *name);
