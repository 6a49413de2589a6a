// The RWP compressor object and its sliding-window LZ codec with adaptive
// Huffman coding (the Math codec). Encoder and decoder grow the same models
// from the same symbols, so the stored bits follow from the algorithms and
// their tie-breaks alone. Bit streams are 32-bit words stored little-endian
// whatever the host; bits fill a word from its lowest bit.
#pragma once

#include <cstddef>
#include <cstdint>

struct HuffmanEncoder {
    int32_t bits_written;  // sum of the code lengths written
    uint16_t *freq;        // per symbol
    uint16_t *zero_child;  // per node, 2n + 1
    uint16_t *one_child;
    uint32_t *code;  // per symbol, first bit lowest
    uint8_t *code_len;
    int32_t decoder_increment;  // always 1
    uint16_t *jump;             // 256 entries: symbol << 5 | (8 - L), or node << 5 | 9
    int16_t symbols;
    uint32_t rebuild;
    int32_t frozen;  // always 0
};

struct LengthEncoder {
    int32_t *base;
    const uint8_t *extra_bits;
    uint16_t slots;
    uint16_t *lookup;  // 1024 entries: the slot of each value below 1024
};

extern const uint8_t g_aSymbolLengths[50];
extern const uint8_t g_aPosLengths[170];

// Bounded over its bytes: writes past the size are dropped, reads past the
// buffer read zero bits.
struct BitStream {
    unsigned char *bytes;  // little-endian 32-bit words
    size_t nbytes;         // buffer bytes that may be read or written
    uint32_t position;     // in bits
    int32_t size;          // in bits
};

struct ViperCompressor {
    uint16_t *table;  // the head table seen as 16-bit entries; absent: decompression only
    int32_t hash_mask;
    uint8_t skip;
};

struct MathCompressor {
    uint32_t *head;  // absent when set up for decompression only
    unsigned char *window;
    uint32_t hash_mask;
    uint32_t hash[5][256];
    HuffmanEncoder lit_len;    // 307 symbols: bytes, then 256 + length slot
    LengthEncoder len_slots;   // 50 slots
    HuffmanEncoder dist;       // 170 symbols
    LengthEncoder dist_slots;  // 170 slots
    uint32_t window_pos;
    uint32_t window_size;
    uint32_t window_mask;
    int32_t window_bits;
    uint32_t alloc_bits;
    uint32_t check_mask;
    uint32_t swap;
    uint32_t level;
    uint32_t configured_level;
    uint32_t reset_per_call;
    ViperCompressor viper;
};

// getRandInt: the seed steps through seed * 77941757 + 3037000493 (mod 2^32).
uint32_t getRandInt(uint32_t bound, uint32_t *seed);
void CompressionHashFunctionInit(uint32_t tables[5][256]);

// 0, or -1 when memory ran out (the object is then empty).
int HuffmanEncoderInit(HuffmanEncoder *e, int symbols);
void HuffmanEncoderDestroy(HuffmanEncoder *e);
void HuffmanEncoderBuild(HuffmanEncoder *e);
void HuffmanEncoderBuildTree(HuffmanEncoder *e);
void HuffmanEncoderGenerateCodes(HuffmanEncoder *e);
void HuffmanEncoderBuildJumpArray(HuffmanEncoder *e);
// Rebuilds from the frequencies when a rebuild is due, then ages them.
void HuffmanEncoderSortStats(HuffmanEncoder *e);
void HuffmanEncoderResetStats(HuffmanEncoder *e);
void HuffmanEncoderEncode(HuffmanEncoder *e, BitStream *bs, int symbol);
int HuffmanEncoderDecode(HuffmanEncoder *e, BitStream *bs);

int LengthEncoderInit(LengthEncoder *le, int slots, const uint8_t *extra_bits);
void LengthEncoderDestroy(LengthEncoder *le);
int LengthEncoderSlot(const LengthEncoder *le, uint32_t value);

void BitStreamOpen(BitStream *bs, uint32_t size_bits, unsigned char *bytes, size_t nbytes,
                   bool zero);
void BitStreamWrite(BitStream *bs, uint32_t value, int nbits);
uint32_t BitStreamRead(BitStream *bs, int nbits);
uint32_t BitStreamReadBit(BitStream *bs);

// 0, or -1 when memory ran out.
int MathCompressorInit(MathCompressor *c, int hash_bits, int window_bits, uint32_t swap,
                       uint32_t level, uint32_t reset);
int MathCompressorReset(MathCompressor *c, bool clear_head);
void MathCompressorDestroy(MathCompressor *c);
// 0, -1 (out of room) or -2 (the ratio check failed).
int MathCompressorFastCompressHuffman(MathCompressor *c, const unsigned char *src, uint32_t len,
                                      BitStream *bs, int effort, int64_t check_pos,
                                      int64_t check_limit);
// Decoded length, or -1. bs->position holds the end mark on entry.
long MathCompressorFastDecompressHuffman(MathCompressor *c, BitStream *bs, unsigned char *dst,
                                         uint32_t start_bit, size_t capacity);
