// The POSIX cksum checksum of everything a descriptor still holds.
#pragma once

#include <cstdint>

// Reads fd to its end in 16384-byte blocks; stores the checksum and the
// length (both modulo 2^32, as cksum's length field is) and returns 0.
// Returns 1 on a read error, the outputs then untouched. EINTR is retried.
int crc(int fd, uint32_t *checksum, uint32_t *length);
