// The POSIX cksum CRC-32: byte-wise, slice-by-16 and carry-less folding forms.
#include "qvr/lib/savestream/crc/posix_crc.h"

#include <array>

#include "qvr/lib/savestream/crc/posix_crc_paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define POSIX_CRC_FOLD 1
#endif

namespace {

constexpr uint32_t POLY = 0x04C11DB7u;

// Table k maps a byte b to b * x^(32 + 8k) mod P: the byte's share of the
// checksum when k bytes follow it.
using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables make_tables()
{
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ POLY : c << 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < t.size(); ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr Tables Crc_tables = make_tables();
constexpr const std::array<uint32_t, 256> &Crc_table = Crc_tables[0];

inline uint32_t step(uint32_t crc, uint8_t byte)
{
    return (crc << 8) ^ Crc_table[byte ^ (crc >> 24)];
}

inline uint32_t load_be32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

#ifdef POSIX_CRC_FOLD

// x^k mod P.
constexpr uint64_t xpow_mod(unsigned k)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < k; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32))
            r ^= (uint64_t{1} << 32) | POLY;
    }
    return r;
}

// A 128-bit lane X = H x^64 + L moved d bits on is H (x^(d+64) mod P) +
// L (x^d mod P): two 64x32-bit products that fit in 128 bits again.
#define POSIX_CRC_TARGET __attribute__((target("pclmul,ssse3")))

template <unsigned D>
POSIX_CRC_TARGET inline __m128i fold_constants()
{
    constexpr uint64_t high = xpow_mod(D + 64), low = xpow_mod(D);
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Sixteen message bytes as a polynomial: the first byte's top bit is x^127.
POSIX_CRC_TARGET inline __m128i load_block(const unsigned char *p)
{
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

POSIX_CRC_TARGET inline __m128i fold_on(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

#define POSIX_CRC_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,ssse3")))

// Two blocks, each as load_block reads it.
POSIX_CRC_WIDE_TARGET inline __m256i load_pair(const unsigned char *p)
{
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), reverse);
}

#endif

}  // namespace

namespace posix_crc_paths {

uint32_t bytewise(uint32_t crc, const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = step(crc, p[i]);
    return crc;
}

uint32_t slice16(uint32_t crc, const unsigned char *p, size_t n)
{
    const Tables &t = Crc_tables;
    for (; n >= 16; n -= 16, p += 16) {
        const uint32_t w = load_be32(p) ^ crc;
        crc = t[15][w >> 24] ^ t[14][(w >> 16) & 0xFF] ^ t[13][(w >> 8) & 0xFF] ^ t[12][w & 0xFF] ^
              t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
              t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    }
    return bytewise(crc, p, n);
}

#ifdef POSIX_CRC_FOLD

bool fold_supported()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    }();
    return supported;
}

POSIX_CRC_TARGET uint32_t fold(uint32_t crc, const unsigned char *p, size_t n)
{
    if (n < 128)
        return slice16(crc, p, n);
    // The running state is the same as the message's first 32 bits
    // flipped by it. Eight independent lanes keep the multiplier busy.
    __m128i x[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        x[i] = load_block(p + 16 * i);
    x[0] = _mm_xor_si128(x[0], _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    p += 128;
    n -= 128;
    const __m128i k1024 = fold_constants<1024>();
    for (; n >= 128; n -= 128, p += 128)
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = _mm_xor_si128(fold_on(x[i], k1024), load_block(p + 16 * i));
    const __m128i k128 = fold_constants<128>();
    __m128i acc = x[0];
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i)
        acc = _mm_xor_si128(fold_on(acc, k128), x[i]);
    for (; n >= 16; n -= 16, p += 16)
        acc = _mm_xor_si128(fold_on(acc, k128), load_block(p));
    // X x^32 mod P is the checksum, from a zero state, of X's 16 bytes.
    alignas(16) unsigned char rest[16];
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), _mm_shuffle_epi8(acc, reverse));
    return slice16(slice16(0, rest, sizeof rest), p, n);
}

bool wide_fold_supported()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return fold_supported() && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("vpclmulqdq");
    }();
    return supported;
}

// The fold two blocks an instruction: each 256-bit lane holds two blocks
// side by side, both moved on by the same distance.
POSIX_CRC_WIDE_TARGET uint32_t wide_fold(uint32_t crc, const unsigned char *p, size_t n)
{
    if (n < 256)
        return fold(crc, p, n);
    __m256i x[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        x[i] = load_pair(p + 32 * i);
    x[0] = _mm256_xor_si256(x[0], _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0));
    p += 256;
    n -= 256;
    constexpr uint64_t high = xpow_mod(2048 + 64), low = xpow_mod(2048);
    const __m256i k2048 = _mm256_set_epi64x(static_cast<long long>(high),
                                            static_cast<long long>(low),
                                            static_cast<long long>(high),
                                            static_cast<long long>(low));
    for (; n >= 256; n -= 256, p += 256)
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x[i], k2048, 0x11),
                                                     _mm256_clmulepi64_epi128(x[i], k2048, 0x00)),
                                    load_pair(p + 32 * i));
    // The sixteen blocks in stream order folded into one, then the rest.
    const __m128i k128 = fold_constants<128>();
    __m128i acc = _mm256_castsi256_si128(x[0]);
    acc = _mm_xor_si128(fold_on(acc, k128), _mm256_extracti128_si256(x[0], 1));
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) {
        acc = _mm_xor_si128(fold_on(acc, k128), _mm256_castsi256_si128(x[i]));
        acc = _mm_xor_si128(fold_on(acc, k128), _mm256_extracti128_si256(x[i], 1));
    }
    for (; n >= 16; n -= 16, p += 16)
        acc = _mm_xor_si128(fold_on(acc, k128), load_block(p));
    alignas(16) unsigned char rest[16];
    const __m128i back = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), _mm_shuffle_epi8(acc, back));
    return slice16(slice16(0, rest, sizeof rest), p, n);
}

#else

bool fold_supported()
{
    return false;
}

uint32_t fold(uint32_t crc, const unsigned char *p, size_t n)
{
    return slice16(crc, p, n);
}

bool wide_fold_supported()
{
    return false;
}

uint32_t wide_fold(uint32_t crc, const unsigned char *p, size_t n)
{
    return slice16(crc, p, n);
}

#endif

}  // namespace posix_crc_paths

uint32_t *init_posix_crc(uint32_t *state)
{
    *state = 0;
    return state;
}

uint32_t *update_posix_crc(uint32_t *state, const void *bytes, int32_t count)
{
    if (count <= 0)
        return state;
    const auto *p = static_cast<const unsigned char *>(bytes);
    const auto n = static_cast<size_t>(count);
    using namespace posix_crc_paths;
    *state = wide_fold_supported() && n >= 256 ? wide_fold(*state, p, n)
             : fold_supported() && n >= 128    ? fold(*state, p, n)
                                               : slice16(*state, p, n);
    return state;
}

uint32_t *final_posix_crc(uint32_t *state, uint64_t length)
{
    uint32_t crc = *state;
    for (; length != 0; length >>= 8)
        crc = step(crc, static_cast<uint8_t>(length & 0xFF));
    *state = ~crc;
    return state;
}
