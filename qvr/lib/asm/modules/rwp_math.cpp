// The RWP Math codec: sliding-window LZ with adaptive Huffman coding over little-endian bit words.
#include "qvr/lib/asm/modules/rwp_math.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

// Turns a buffer into a bit stream of literals and length/distance pairs found through a hashed
// sliding window, and back. One adaptive Huffman model codes literals and length slots, another
// distance slots; the offset inside a slot follows as raw bits. Both directions start from equal
// counts, update them after each symbol and rebuild the trees at the same token, so no code table
// is sent. A change to counting or order in one direction alone breaks decoding. The
// MathCompressor object carries window, hash heads and models across calls until a reset returns
// them to the start state.
const uint8_t g_aSymbolLengths[50] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,
                                      1,  1,  1,  1,  1,  1,  1,  1,  2,  3,  4,  5,  6,
                                      7,  8,  9,  10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                      10, 11, 12, 13, 14, 15, 15, 16, 17, 20, 28};

// Raw bits per distance slot, as the table above gives them per length slot. A slot with b bits
// covers 2^b values, so changing an entry moves the base of every later slot and makes existing
// streams unreadable.
const uint8_t g_aPosLengths[170] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,
                                    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,
                                    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
                                    2,  2,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  4,  4,  4,  4,
                                    4,  4,  4,  4,  4,  4,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,
                                    6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  7,  7,  7,  7,  7,  7,
                                    7,  7,  7,  7,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  9,  9,
                                    9,  9,  9,  9,  9,  9,  9,  9,  10, 10, 10, 10, 10, 10, 10, 10,
                                    10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 13, 14, 15, 15, 15, 15,
                                    15, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18,
                                    19, 19, 19, 20, 21, 22, 23, 24, 25, 28};

namespace {

// A count above this asks for a rebuild. The limit keeps counts inside uint16_t and their sum, at
// most 307 * 20001 = 6140307, below the 0x1000000 marker in HuffmanEncoderBuildTree.
constexpr uint32_t Rebuild_above = 20000;
// Free bits demanded after each token. A pair takes at most 32 + 28 + 32 + 28 = 120 bits, so once
// the check has passed, the next token fits. A stream of 992 bits fails at its first token.
constexpr uint32_t Room_bits = 1000;
// The hash covers five bytes, so a bucket can also yield runs of five or, after a collision,
// fewer; those go out as literals.
constexpr int Min_match = 6;

}  // namespace

uint32_t getRandInt(uint32_t bound, uint32_t *seed)
{
    *seed = *seed * 0x04A54BFDu + 0xB504F32Du;
    return *seed % bound;
}

// Fills five tables with words whose low byte is the index and whose upper bytes are
// pseudo-random, then shuffles each table. Low bytes stay distinct within a table, so inputs that
// differ in one of the five hashed bytes get different hashes if the mask keeps the low eight
// bits. The seed is fixed, so the tables are the same in each run. The decoder does not use them.
void CompressionHashFunctionInit(uint32_t t[5][256])
{
    uint32_t seed = 3123;
    for (uint32_t i = 0; i < 256; i++)
        for (int k = 0; k < 5; k++) {
            uint32_t r1 = getRandInt(256, &seed);
            uint32_t r2 = getRandInt(256, &seed);
            uint32_t r3 = getRandInt(256, &seed);
            t[k][i] = i | r1 << 8 | r2 << 16 | r3 << 24;
        }
    for (uint32_t i = 0; i < 256; i++)
        for (int k = 0; k < 5; k++) {
            uint32_t r = getRandInt(256, &seed);
            // j lies between i and 255, so entries already settled stay put; at i = 255 it is i
            // itself.
            uint32_t j = i + r % (256 - i);
            std::swap(t[k][i], t[k][j]);
        }
}

// Bit stream. A little-endian word filled from its lowest bit is a byte
// stream filled from each byte's lowest bit, so bytes serve on any host.

void BitStreamOpen(BitStream *bs, uint32_t size_bits, unsigned char *bytes, size_t nbytes,
                   bool zero)
{
    bs->bytes = bytes;
    bs->nbytes = std::min<size_t>(nbytes, (size_t{size_bits} + 7) / 8);
    bs->position = 0;
    bs->size = static_cast<int32_t>(size_bits);
    // BitStreamWrite ORs bits in, so a stream to be written must start as zeros.
    if (zero && bytes)
        std::memset(bytes, 0, bs->nbytes);
}

void BitStreamWrite(BitStream *bs, uint32_t value, int nbits)
{
    // Up to 7 + 32 bits touch at most five bytes: at position 13, five bits start at bit 5 of byte
    // 1 and run on into byte 2. value must have no bits at nbits or above, or they would mix into
    // the next field.
    uint64_t v = uint64_t{value} << (bs->position & 7);
    size_t at = bs->position / 8;
    int span = static_cast<int>((bs->position & 7) + nbits);
    for (int b = 0; b < span; b += 8, at++, v >>= 8)
        if (at < bs->nbytes)
            bs->bytes[at] |= static_cast<unsigned char>(v);
    bs->position += static_cast<uint32_t>(nbits);
}

uint32_t BitStreamRead(BitStream *bs, int nbits)
{
    if (nbits == 0)
        return 0;
    size_t at = bs->position / 8;
    uint64_t v = 0;
    // Five bytes cover the worst case of 7 + 32 bits. Bytes past the end count as zero and
    // position still advances, so the caller must compare it with the stream's end.
    for (int b = 0; b < 5; b++)
        if (at + b < bs->nbytes)
            v |= uint64_t{bs->bytes[at + b]} << (8 * b);
    v >>= (bs->position & 7);
    bs->position += static_cast<uint32_t>(nbits);
    return static_cast<uint32_t>(v & ((uint64_t{1} << nbits) - 1));
}

uint32_t BitStreamReadBit(BitStream *bs)
{
    return BitStreamRead(bs, 1);
}

// Huffman model.

int HuffmanEncoderInit(HuffmanEncoder *e, int n)
{
    std::memset(e, 0, sizeof *e);
    e->symbols = static_cast<int16_t>(n);
    e->freq = static_cast<uint16_t *>(std::calloc(n, sizeof(uint16_t)));
    // Indexed by node number: 0 to n - 1 are leaves, n + 2 to 2n inner nodes, 2n the root.
    e->zero_child = static_cast<uint16_t *>(std::calloc(2 * n + 2, sizeof(uint16_t)));
    e->one_child = static_cast<uint16_t *>(std::calloc(2 * n + 2, sizeof(uint16_t)));
    e->code = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
    e->code_len = static_cast<uint8_t *>(std::calloc(n, 1));
    e->jump = static_cast<uint16_t *>(std::calloc(256, sizeof(uint16_t)));
    if (!e->freq || !e->zero_child || !e->one_child || !e->code || !e->code_len || !e->jump) {
        HuffmanEncoderDestroy(e);
        return -1;
    }
    // Codes and jump table must exist before the first symbol, so a tree is built from the
    // starting counts at once.
    HuffmanEncoderResetStats(e);
    HuffmanEncoderBuild(e);
    return 0;
}

void HuffmanEncoderDestroy(HuffmanEncoder *e)
{
    std::free(e->freq);
    std::free(e->zero_child);
    std::free(e->one_child);
    std::free(e->code);
    std::free(e->code_len);
    std::free(e->jump);
    // Cleared pointers let this run twice on one model, as happens when a failed init is followed
    // by MathCompressorDestroy.
    std::memset(e, 0, sizeof *e);
}

void HuffmanEncoderResetStats(HuffmanEncoder *e)
{
    for (int i = 0; i < e->symbols; i++)
        e->freq[i] = 6;
    e->decoder_increment = 1;
    e->rebuild = 0;
    e->frozen = 0;
    e->bits_written = 0;
}

// Huffman construction with two queues: leaves sorted by weight in w[0] to w[n - 1], and inner
// nodes from n + 2 on, which arise in order of weight. Each step joins the two lightest items
// left, and the last one creates the root 2n. The local arrays are sized for up to 307 symbols.
void HuffmanEncoderBuildTree(HuffmanEncoder *e)
{
    const int n = e->symbols;
    uint32_t w[2 * 307 + 2];
    uint16_t sym[307];
    for (int i = 0; i < n; i++) {
        w[i] = e->freq[i];
        sym[i] = static_cast<uint16_t>(i);
    }
    // Nodes not yet built weigh more than any real sum, so they lose against real items. The two
    // ends of the leaf queue weigh still more, so a used-up leaf queue is not read on.
    for (int i = n; i <= 2 * n + 1; i++)
        w[i] = 0x1000000;
    w[n] = 0x10000001;
    w[n + 1] = 0x10000002;
    // Stable: equal weights keep symbol order.
    std::stable_sort(sym, sym + n, [e](uint16_t a, uint16_t b) { return e->freq[a] < e->freq[b]; });
    for (int i = 0; i < n; i++)
        w[i] = e->freq[sym[i]];
    int l = 0, k = n + 2;
    for (int j = n + 2; j <= 2 * n; j++) {
        // Both leaves are lighter than the lightest inner node; the next case is the reverse, and
        // the last takes one of each. How ties fall shapes the codes, so these comparisons are
        // part of the stream format.
        if (w[l + 1] < w[k]) {
            e->zero_child[j] = sym[l];
            e->one_child[j] = sym[l + 1];
            w[j] = w[l] + w[l + 1];
            l += 2;
        } else if (w[k + 1] < w[l]) {
            e->zero_child[j] = static_cast<uint16_t>(k);
            e->one_child[j] = static_cast<uint16_t>(k + 1);
            w[j] = w[k] + w[k + 1];
            k += 2;
        } else {
            e->zero_child[j] = sym[l];
            e->one_child[j] = static_cast<uint16_t>(k);
            w[j] = w[l] + w[k];
            l += 1;
            k += 1;
        }
    }
}

namespace {

void walk_codes(HuffmanEncoder *e, int node, uint32_t code, int depth)
{
    if (node < e->symbols) {
        e->code[node] = code;
        e->code_len[node] = static_cast<uint8_t>(depth);
        return;
    }
    if (depth >= 32)
        return;  // cannot happen with frequencies of 6 to 20,001
    // The branch at depth d becomes bit d of the code, so the first branch is the lowest bit and
    // leaves the stream first, as HuffmanEncoderDecode expects.
    walk_codes(e, e->one_child[node], code | uint32_t{1} << depth, depth + 1);
    walk_codes(e, e->zero_child[node], code, depth + 1);
}

}  // namespace

void HuffmanEncoderGenerateCodes(HuffmanEncoder *e)
{
    walk_codes(e, 2 * e->symbols, 0, 0);
}

// Maps the next eight stream bits to a symbol, or to the node reached after eight branches. The
// low five bits of an entry hold the number of bits to give back, or 9 for the second kind, which
// a count of at most 7 cannot equal.
void HuffmanEncoderBuildJumpArray(HuffmanEncoder *e)
{
    const int n = e->symbols;
    std::memset(e->jump, 0, 256 * sizeof(uint16_t));
    for (int s = 0; s < n; s++) {
        int len = e->code_len[s];
        uint32_t code = e->code[s];
        if (len <= 7) {
            // Fills each byte whose low len bits are the code. Code 5 of length 3 takes the 32
            // entries 5, 13, 21 up to 253, each giving back 5 bits.
            for (uint32_t hi = 0; hi < (1u << (8 - len)); hi++)
                e->jump[(hi << len) | code] = static_cast<uint16_t>(s << 5 | (8 - len));
        } else {
            // Codes with the same first eight bits reach the same node and write the same entry.
            // For a code of exactly eight bits that node is already the leaf.
            int node = 2 * n;
            for (int d = 0; d < 8; d++)
                node = (code >> d & 1) ? e->one_child[node] : e->zero_child[node];
            e->jump[code & 0xFF] = static_cast<uint16_t>(node << 5 | 9);
        }
    }
}

void HuffmanEncoderBuild(HuffmanEncoder *e)
{
    HuffmanEncoderBuildTree(e);
    HuffmanEncoderGenerateCodes(e);
    HuffmanEncoderBuildJumpArray(e);
}

void HuffmanEncoderSortStats(HuffmanEncoder *e)
{
    if (!e->rebuild)
        return;
    // The tree is built from the full counts before they shrink. Both directions call this ahead
    // of each token, which makes the new codes take effect at the same place.
    HuffmanEncoderBuild(e);
    for (int i = 0; i < e->symbols; i++) {
        // Quartering makes newer symbols weigh more: 20001 becomes 5000. The floor of 6 keeps rare
        // symbols from getting overlong codes.
        e->freq[i] >>= 2;
        if (e->freq[i] <= 5)
            e->freq[i] = 6;
    }
    e->rebuild = 0;
}

void HuffmanEncoderEncode(HuffmanEncoder *e, BitStream *bs, int s)
{
    BitStreamWrite(bs, e->code[s], e->code_len[s]);
    if (e->frozen)
        return;
    // Code bits alone are summed here; the ratio check in MathCompressorFastCompressHuffman adds
    // up both models' totals.
    e->bits_written += e->code_len[s];
    // Counting stops while a rebuild is pending, exactly as in HuffmanEncoderDecode; otherwise the
    // trees would drift apart.
    if (!e->rebuild && ++e->freq[s] > Rebuild_above)
        e->rebuild = 1;
}

int HuffmanEncoderDecode(HuffmanEncoder *e, BitStream *bs)
{
    // Near the end this may read past the stream; the missing bits are zeros, and the unused ones
    // are given back below.
    uint32_t v = BitStreamRead(bs, 8);
    uint32_t j = e->jump[v];
    int s;
    if ((j & 0x1F) != 9) {
        s = static_cast<int>(j >> 5);
        bs->position -= (j & 0x1F);
    } else {
        int node = static_cast<int>(j >> 5);
        // Inner nodes start at symbols + 2, so the loop ends on a leaf, at once if the code had
        // eight bits.
        while (node > e->symbols)
            node = BitStreamReadBit(bs) ? e->one_child[node] : e->zero_child[node];
        s = node;
    }
    if (!e->frozen && !e->rebuild) {
        // The increment must equal the encoder's step of 1 for the counts to stay equal.
        e->freq[s] = static_cast<uint16_t>(e->freq[s] + e->decoder_increment);
        if (e->freq[s] > Rebuild_above)
            e->rebuild = 1;
    }
    return s;
}

// Length and distance slots.

int LengthEncoderInit(LengthEncoder *le, int slots, const uint8_t *extra_bits)
{
    le->slots = static_cast<uint16_t>(slots);
    le->extra_bits = extra_bits;
    le->base = static_cast<int32_t *>(std::calloc(slots, sizeof(int32_t)));
    le->lookup = static_cast<uint16_t *>(std::calloc(1024, sizeof(uint16_t)));
    if (!le->base || !le->lookup) {
        LengthEncoderDestroy(le);
        return -1;
    }
    // Slots lie end to end, each starting where the one before stops. With the length table, slot
    // 10 starts at 10 and slot 11 at 12, so 13 is slot 11 with offset 1.
    int64_t sum = 0;
    for (int i = 0; i < slots; i++) {
        le->base[i] = static_cast<int32_t>(sum);
        sum += int64_t{1} << extra_bits[i];
    }
    // Values below 1024 get their slot from a table; bases rise, so one forward sweep fills it.
    int slot = 0;
    for (int v = 0; v < 1024; v++) {
        while (slot + 1 < slots && le->base[slot + 1] <= v)
            slot++;
        le->lookup[v] = static_cast<uint16_t>(slot);
    }
    return 0;
}

void LengthEncoderDestroy(LengthEncoder *le)
{
    std::free(le->base);
    std::free(le->lookup);
    le->base = nullptr;
    le->lookup = nullptr;
}

int LengthEncoderSlot(const LengthEncoder *le, uint32_t v)
{
    if (v < 1024)
        return le->lookup[v];
    int lo = 0, hi = le->slots - 1;
    while (lo < hi) {
        // Finds the last slot whose base is at most v. Rounding mid up matters: with hi = lo + 1,
        // rounding down would pick lo again and never end.
        int mid = (lo + hi + 1) / 2;
        if (static_cast<uint32_t>(le->base[mid]) <= v)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The compressor object.

namespace {

int make_model(MathCompressor *c)
{
    // Symbols 0 to 255 are literals and 256 to 305 the 50 length slots. Symbol 306 is not written,
    // and the decoder rejects it.
    if (HuffmanEncoderInit(&c->lit_len, 307) ||
        LengthEncoderInit(&c->len_slots, 50, g_aSymbolLengths) ||
        HuffmanEncoderInit(&c->dist, 170) || LengthEncoderInit(&c->dist_slots, 170, g_aPosLengths))
        return -1;
    return 0;
}

void drop_model(MathCompressor *c)
{
    HuffmanEncoderDestroy(&c->lit_len);
    LengthEncoderDestroy(&c->len_slots);
    HuffmanEncoderDestroy(&c->dist);
    LengthEncoderDestroy(&c->dist_slots);
}

void set_window_bits(MathCompressor *c, int bits)
{
    c->window_bits = bits;
    c->window_size = uint32_t{1} << bits;
    c->window_mask = c->window_size - 1;
    // A hash entry keeps the window position in its low bits and a byte for checking above them. A
    // 16-bit window leaves room for all eight bits of that byte, a 26-bit one for six.
    c->check_mask = (uint32_t{1} << std::min(8, 32 - bits)) - 1;
}

void write_value(HuffmanEncoder *e, const LengthEncoder *le, BitStream *bs, uint32_t v,
                 int symbol_base)
{
    // Length 13 with symbol_base 256 goes out as symbol 267 and one raw bit of value 1, the offset
    // from base 12.
    int slot = LengthEncoderSlot(le, v);
    HuffmanEncoderEncode(e, bs, symbol_base + slot);
    BitStreamWrite(bs, v - static_cast<uint32_t>(le->base[slot]), le->extra_bits[slot]);
}

// The source bytes from off; past the source end a zero pad.
uint32_t hash_at(const MathCompressor *c, const unsigned char *src, uint32_t len, uint32_t off)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < 5; i++) {
        unsigned char b = off + i < len ? src[off + i] : 0;
        h ^= c->hash[i][b];
    }
    return h & c->hash_mask;
}

}  // namespace

int MathCompressorInit(MathCompressor *c, int hash_bits, int window_bits, uint32_t swap,
                       uint32_t level, uint32_t reset)
{
    // Cleared first, so that MathCompressorDestroy can run after a failure at any later step.
    std::memset(c, 0, sizeof *c);
    CompressionHashFunctionInit(c->hash);
    if (make_model(c)) {
        MathCompressorDestroy(c);
        return -1;
    }
    c->window_pos = 0;
    c->alloc_bits = static_cast<uint32_t>(window_bits);
    c->swap = swap;
    c->level = c->configured_level = level;
    c->reset_per_call = reset;
    // Without a head table the object can only decode; both compressors then return -1.
    if (hash_bits > 2) {
        size_t entries = size_t{1} << (hash_bits - 2);
        c->head = static_cast<uint32_t *>(std::malloc(entries * sizeof(uint32_t)));
        if (!c->head) {
            MathCompressorDestroy(c);
            return -1;
        }
        // All ones marks an empty entry for the Math codec and gives 0xFFFF in the Viper view of
        // the same memory.
        std::memset(c->head, 0xFF, entries * sizeof(uint32_t));
        c->hash_mask = static_cast<uint32_t>(entries - 1);
    }
    set_window_bits(c, window_bits);
    // Zeroed: a window is never read before this block wrote it, but a
    // defined buffer keeps that true whatever a corrupt block asks.
    c->window = static_cast<unsigned char *>(std::calloc(c->window_size, 1));
    if (!c->window) {
        MathCompressorDestroy(c);
        return -1;
    }
    c->viper.table = reinterpret_cast<uint16_t *>(c->head);
    // The mask takes 0x4000 bytes of head for granted, which calls for hash_bits of at least 14.
    c->viper.hash_mask = c->head ? 0x4000 / 2 - 1 : 0;
    c->viper.skip = 1;
    return 0;
}

int MathCompressorReset(MathCompressor *c, bool clear_head)
{
    // Models are freed and built anew, which brings back the starting counts and codes. Window
    // bytes and hash tables stay.
    drop_model(c);
    if (make_model(c))
        return -1;
    // Old entries would lead the compressor to bytes from before the reset, which a decoder
    // starting afresh does not have. Decoding does not read head, so it can leave it alone.
    if (c->head && clear_head)
        std::memset(c->head, 0xFF, (size_t{c->hash_mask} + 1) * sizeof(uint32_t));
    c->window_pos = 0;
    return 0;
}

void MathCompressorDestroy(MathCompressor *c)
{
    drop_model(c);
    std::free(c->head);
    std::free(c->window);
    c->head = nullptr;
    c->window = nullptr;
    // The Viper table points into head and must not outlive it.
    c->viper.table = nullptr;
}

// Copies a piece of source into the window, then codes it token by token, looking up earlier
// positions through head. Larger effort values do less work: at 0 each position is tried and
// entered; at 6 matches are tried at every fourth offset and literals entered at every fourth
// position.
int MathCompressorFastCompressHuffman(MathCompressor *c, const unsigned char *src, uint32_t len,
                                      BitStream *bs, int effort, int64_t check_pos,
                                      int64_t check_limit)
{
    if (!c->head || !c->window)
        return -1;
    uint32_t insert_mask = 0;
    if (effort > 4) {
        insert_mask = (uint32_t{1} << (effort - 4)) - 1;
        effort = 4;
    }
    const uint32_t attempt_mask = (uint32_t{1} << (effort / 2)) - 1;
    // The shift decides which matches have all their positions entered: with 31 the threshold is
    // 0, so all of them do; with 2 those farther back than a quarter of the window.
    const int s = (effort + 1) / 2 == 0 ? 31 : (1 << (2 - (effort + 1) / 2));
    const uint32_t size = c->window_size, mask = c->window_mask;
    const int wb = c->window_bits;
    auto enter = [&](uint32_t t, uint32_t l) {
        c->head[t] = (l & mask) | uint32_t{c->window[l & mask]} << wb;
    };
    auto room_left = [&] { return bs->position + Room_bits > static_cast<uint32_t>(bs->size); };

    // The window size goes first, as an ordinary symbol of this model. The decoder reads it the
    // same way, so it counts in the statistics on both sides.
    HuffmanEncoderEncode(&c->lit_len, bs, c->window_bits);
    bool checked = false;
    for (uint32_t coff = 0; coff < len;) {
        // At most half a window at a time, so at least half of it still holds older data to match
        // against. The piece is copied in before coding, so a match may run on into the bytes it
        // is itself describing.
        const uint32_t clen = std::min(len - coff, size / 2);
        const uint32_t start = c->window_pos;
        for (uint32_t i = 0; i < clen; i++) {
            c->window[c->window_pos] = src[coff + i];
            c->window_pos = (c->window_pos + 1) & mask;
        }
        uint32_t l = start;
        while ((l & mask) != c->window_pos) {
            HuffmanEncoderSortStats(&c->lit_len);
            HuffmanEncoderSortStats(&c->dist);
            const uint32_t o = l - start;
            const unsigned char *v = src + coff + o;
            bool hashed = false;
            uint32_t t = 0, run = 0, distance = 0;
            if ((o & attempt_mask) == 0) {
                t = hash_at(c, src, len, coff + o);
                hashed = true;
                uint32_t entry = c->head[t];
                uint32_t p = entry & mask;
                uint32_t check = (entry >> wb) & 0xFF;
                distance = (l + size - p) & mask;
                // The distance limit excludes positions that already hold bytes of this piece
                // lying ahead of l. With a 65536-byte window and a 32768-byte piece, offset 1000
                // allows distances below 33768.
                if (((v[0] ^ check) & c->check_mask) == 0 && entry != 0xFFFFFFFFu &&
                    distance < size - clen + o && distance != 0) {
                    uint32_t q = p;
                    while (o + run < clen && c->window[q] == v[run]) {
                        run++;
                        q = (q + 1) & mask;
                    }
                }
            }
            if (run >= Min_match) {
                write_value(&c->lit_len, &c->len_slots, bs, run, 256);
                write_value(&c->dist, &c->dist_slots, bs, distance, 0);
                if (distance > (size >> s)) {
                    // The first position reuses the hash from the lookup; the others are hashed
                    // here. Each entry lets later data match into the middle of this run.
                    for (uint32_t i = 0; i < run; i++, l++) {
                        if (i)
                            t = hash_at(c, src, len, coff + (l - start));
                        enter(t, l);
                    }
                } else {
                    l += run;
                }
            } else {
                HuffmanEncoderEncode(&c->lit_len, bs, v[0]);
                if ((l & insert_mask) == 0) {
                    if (!hashed)
                        t = hash_at(c, src, len, coff + o);
                    enter(t, l);
                }
                l += 1;
                // Made once, after the first literal beyond check_pos. A check_pos of 0 or less
                // does not switch it off, unlike in the Viper codec, but makes it run after the
                // first literal.
                if (!checked && int64_t{coff} + (l - start) > check_pos) {
                    checked = true;
                    if ((int64_t{c->lit_len.bits_written} + c->dist.bits_written + 7) / 8 >
                        check_limit)
                        return -2;
                }
            }
            // After every token, not only literals: runs of matches must not
            // pass the stream's end.
            if (room_left())
                return -1;
        }
        coff += clen;
    }
    return 0;
}

long MathCompressorFastDecompressHuffman(MathCompressor *c, BitStream *bs, unsigned char *dst,
                                         uint32_t start_bit, size_t capacity)
{
    // On entry position holds the end of the stream, not a read position. It comes from the block
    // header and so must be checked against the buffer.
    const uint32_t end = bs->position;
    bs->position = start_bit;
    if (end > bs->nbytes * 8 || start_bit > end)
        return -1;
    int d = HuffmanEncoderDecode(&c->lit_len, bs);
    if (d != c->window_bits) {
        // The window can change size only at position 0, before it holds data of this stream. The
        // symbol may be as high as 306, so the bound also guards the shift below.
        if (c->window_pos != 0 || d > 27)
            return -1;
        if (static_cast<uint32_t>(d) > c->alloc_bits) {
            auto *w = static_cast<unsigned char *>(std::calloc(size_t{1} << d, 1));
            if (!w)
                return -1;
            // The old window is freed only after the new one exists, so a failed allocation leaves
            // the object usable. A smaller window keeps the larger buffer.
            std::free(c->window);
            c->window = w;
            c->alloc_bits = static_cast<uint32_t>(d);
        }
        set_window_bits(c, d);
    }
    size_t out = 0;
    // The end is tested between tokens. A token running past it still decodes, partly from zeros
    // or padding, and the comparison after the loop rejects it.
    while (bs->position < end) {
        HuffmanEncoderSortStats(&c->lit_len);
        HuffmanEncoderSortStats(&c->dist);
        int sym = HuffmanEncoderDecode(&c->lit_len, bs);
        if (sym < 256) {
            if (out >= capacity)
                return -1;
            dst[out++] = static_cast<unsigned char>(sym);
            c->window[c->window_pos] = static_cast<unsigned char>(sym);
            c->window_pos = (c->window_pos + 1) & c->window_mask;
            continue;
        }
        int ls = sym - 256;
        if (ls >= c->len_slots.slots)
            return -1;
        uint32_t length = static_cast<uint32_t>(c->len_slots.base[ls]) +
                          BitStreamRead(bs, c->len_slots.extra_bits[ls]);
        int ds = HuffmanEncoderDecode(&c->dist, bs);
        uint32_t distance = static_cast<uint32_t>(c->dist_slots.base[ds]) +
                            BitStreamRead(bs, c->dist_slots.extra_bits[ds]);
        // A match reaches only into what this block produced.
        if (distance == 0 || distance > out || distance >= c->window_size)
            return -1;
        if (length > capacity - out)
            return -1;
        uint32_t from = (c->window_size + c->window_pos - distance) & c->window_mask;
        // Output and window advance together, one byte at a time, so a distance shorter than the
        // length repeats bytes just written: distance 2 and length 6 give three copies of the last
        // two.
        for (uint32_t i = 0; i < length; i++) {
            unsigned char b = c->window[from];
            dst[out++] = b;
            c->window[c->window_pos] = b;
            c->window_pos = (c->window_pos + 1) & c->window_mask;
            from = (from + 1) & c->window_mask;
        }
    }
    if (bs->position != end)
        return -1;
    return static_cast<long>(out);
}
