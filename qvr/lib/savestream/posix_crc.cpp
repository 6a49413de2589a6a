/*
 * Computes the CRC of the POSIX cksum command over data fed in pieces: start from zero, make any
 * number of updates, then one final step that mixes in the total byte count and complements the
 * result.
 */
#include "qvr/lib/savestream/posix_crc.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> Crc_table = make_table();

inline uint32_t step(uint32_t crc, uint8_t byte)
{
    return (crc << 8) ^ Crc_table[byte ^ (crc >> 24)];
}

}  // namespace

uint32_t *init_posix_crc(uint32_t *state)
{
    *state = 0;
    return state;
}

uint32_t *update_posix_crc(uint32_t *state, const void *bytes, int32_t count)
{
    uint32_t crc = *state;
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (int32_t i = 0; i < count; ++i)
        crc = step(crc, p[i]);
    *state = crc;
    return state;
}

uint32_t *final_posix_crc(uint32_t *state, uint64_t length)
{
    uint32_t crc = *state;
    // The length goes in low byte first, without leading zero bytes: 0x1234 feeds 0x34, then 0x12,
    // and 0 feeds nothing.
    for (; length != 0; length >>= 8)
        crc = step(crc, static_cast<uint8_t>(length & 0xFF));
    *state = ~crc;
    return state;
}
