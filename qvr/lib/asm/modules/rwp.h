// The RWP block compressor: one object, two codecs. Blocks are written with
// the byte-oriented Viper codec (level 16) or the Math codec (levels 17, 20,
// 26); a block's header word says which, so any object reads both.
// Block: a little-endian header word (bit 31 set: Viper, bits 0-30 the data
// bytes; clear: Math, the stream's bit count), the data, zero padding to a
// multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/asm/modules/rwp_math.h"

// Viper data is cut into chunks of this many bytes; matches stay in one.
constexpr uint32_t RWP_VIPER_CHUNK = 65000;

// 0, or -1 for a level other than 16, 17, 20 and 26 (object untouched) or
// when memory ran out. for_compression 0: no hash table (reading only).
int RWP_compressor_init(MathCompressor *c, int level, int for_compression);
int RWP_compressor_delete(MathCompressor *c);
int RWP_compressor_reset(MathCompressor *c);
int RWP_compressor_get_level(const MathCompressor *c);
// 0 with the block length in *out_len; -1 for a source or capacity below 8,
// a block that does not fit or a failed Viper ratio check; -2 for a failed
// Math ratio check. The block never passes capacity.
int RWP_compress(MathCompressor *c, const unsigned char *src, size_t len, unsigned char *dst,
                 size_t capacity, size_t *out_len, int64_t check_pos, int64_t check_limit);
// 0 with the decoded length in *out_len, or -1 for a corrupt block (lengths
// in the header beyond the block included) or one that does not fit.
int RWP_decompress(MathCompressor *c, const unsigned char *block, size_t block_len,
                   unsigned char *dst, size_t capacity, size_t *out_len);

void ViperCompressorInit(ViperCompressor *v, uint16_t *table, uint32_t table_bytes, uint8_t skip);
// Output bytes, or -1 (no room, or the ratio check failed).
long ViperCompressorCompress(ViperCompressor *v, const unsigned char *src, size_t len,
                             unsigned char *dst, size_t capacity, int64_t check_pos,
                             int64_t check_limit);
long ViperCompressorCompress16(ViperCompressor *v, const unsigned char *src, size_t len,
                               unsigned char *dst, size_t capacity, int64_t check_pos,
                               int64_t check_limit);
// Output bytes, or -1.
long ViperCompressorDecompress(ViperCompressor *v, const unsigned char *src, size_t len,
                               unsigned char *dst, size_t capacity);
// One chunk; *used gets the input bytes consumed.
long ViperCompressorDecompress16(ViperCompressor *v, const unsigned char *src, size_t len,
                                 unsigned char *dst, size_t capacity, size_t *used);
