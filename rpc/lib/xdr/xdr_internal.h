// Byte-order helpers shared by the XDR stream kinds. Words are moved with
// memcpy: no stream kind guarantees alignment of the bytes it hands out.
#pragma once

#include <cstdint>
#include <cstring>

namespace xdr_detail {

inline uint32_t load_be32(const void *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline void store_be32(void *p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline uint64_t load_be64(const void *p)
{
    return (static_cast<uint64_t>(load_be32(p)) << 32) |
           load_be32(static_cast<const char *>(p) + 4);
}

inline void store_be64(void *p, uint64_t v)
{
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(static_cast<char *>(p) + 4, static_cast<uint32_t>(v));
}

inline bool aligned4(const void *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

inline char *align_up4(char *p)
{
    return p + ((4u - (reinterpret_cast<uintptr_t>(p) & 3u)) & 3u);
}

}  // namespace xdr_detail
