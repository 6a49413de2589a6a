// Operations the recover-engine targets install in place of the walker's
// file calls: writes vanish, seeks only move a position, and every key
// request gets one fixed key, whatever the digest asks for.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qvr/lib/savestream/asm_seam.h"

namespace fuzz_recover {

inline uint64_t Position = 0;

inline long sink_write(fhandle_t *, const void *, size_t n)
{
    return static_cast<long>(n);
}

inline int64_t fake_seek(fhandle_t *, int64_t off, int whence)
{
    if (whence == SEEK_SET)
        Position = static_cast<uint64_t>(off);
    else
        Position += static_cast<uint64_t>(off);
    return static_cast<int64_t>(Position);
}

inline int any_key(fhandle_t *, unsigned char *key, int, unsigned char *, int)
{
    for (int i = 0; i < 32; i++)
        key[i] = static_cast<unsigned char>(i);
    return 1;
}

}  // namespace fuzz_recover
