// The names of a peer address: its canonical client name and host name.
#pragma once

#include <cstddef>
#include <sys/socket.h>

struct val;

// A name for a numeric address: 0 with the name in out.
typedef int (*vallistbyaddr_name_fn)(const char *numeric, char *out, size_t size);
// The names of the host at address, as a new value list the caller frees
// with vallist_free: its canonical client name (when the server knows one),
// then its reverse-resolved host name; when the reverse-DNS setting forbids
// the look-up, the name comes from callback with the address text. Absent
// when no name is found or the address is neither IPv4 nor IPv6.
val *vallistbyaddr(const struct sockaddr *address, vallistbyaddr_name_fn callback);
