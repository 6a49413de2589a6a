// The RWP block compressor and its byte-oriented Viper codec.
#include "qvr/lib/asm/modules/rwp.h"

#include <algorithm>
#include <cstring>

namespace {

// Packs a source buffer into a block behind a header word and unpacks such blocks, with the byte
// codec coded here or the bit-stream codec of MathCompressor. RWP_compress picks the codec from
// the configured level; RWP_decompress follows the header flag and changes the object's level to
// suit. For Viper an outer function splits the data into chunks and an inner one codes a chunk
// with positions counted from its start. The Viper hash table occupies memory of the Math codec's
// head array, so both codecs share that state. RWP_compressor_init must come before the other RWP
// calls.
constexpr uint32_t Viper_flag = 0x80000000u;
// The longest match form puts run >> 8 into the low nibble of its first byte; 1023 >> 8 is 3, so
// that byte lies between 0xF0 and 0xF3. A longer repeat goes out as several matches.
constexpr uint32_t Viper_max_run = 1023;

uint32_t load_le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void store_le32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t host_is_big_endian()
{
    // With its lowest-addressed byte set to 1, the word reads as 1 on a little-endian host and as
    // 0x01000000 on a big-endian one.
    uint32_t probe = 0;
    *reinterpret_cast<unsigned char *>(&probe) = 1;
    return probe == 1 ? 0 : 1;
}

// Literal run from lit to ip; room beyond the run and its header is required.
bool flush_literals(const unsigned char *lit, const unsigned char *ip, unsigned char *&op,
                    unsigned char *dst, size_t cap)
{
    size_t n = static_cast<size_t>(ip - lit);
    size_t room = cap - static_cast<size_t>(op - dst);
    // More than n + 4 bytes must be free even when n is 0. Since op stays within dst + cap, the
    // subtraction above cannot wrap.
    if (room <= n + 4)
        return false;
    if (n == 0)
        return true;
    // Up to 31 literals fit the low five bits of one byte: 5 give C5. Longer runs take E0 and a
    // big-endian 16-bit count: 300 give E0 01 2C. A chunk has at most 65000 bytes, so the count
    // fits.
    if (n <= 31) {
        *op++ = static_cast<unsigned char>(0xC0 | n);
    } else {
        *op++ = 0xE0;
        *op++ = static_cast<unsigned char>(n >> 8);
        *op++ = static_cast<unsigned char>(n);
    }
    std::memcpy(op, lit, n);
    op += n;
    return true;
}

}  // namespace

void ViperCompressorInit(ViperCompressor *v, uint16_t *table, uint32_t table_bytes, uint8_t skip)
{
    v->table = table;
    // The size is in bytes and an entry takes two: 0x4000 gives 8192 entries and mask 8191. The
    // entry count must be a power of two for the mask to work.
    v->hash_mask = static_cast<int32_t>(table_bytes / 2 - 1);
    v->skip = skip;
}

// Greedy single pass: hash the four bytes ahead, try the position last stored under that hash,
// then store the current one. Unmatched bytes gather between lit and ip until a match or the end
// flushes them. Positions inside a match are not entered in the table. The length limit keeps
// positions within the table's 16 bits.
long ViperCompressorCompress16(ViperCompressor *v, const unsigned char *src, size_t len,
                               unsigned char *dst, size_t cap, int64_t check_pos,
                               int64_t check_limit)
{
    if (!v->table || len > RWP_VIPER_CHUNK)
        return -1;
    const unsigned char *ip = src, *lit = src, *const end = src + len;
    unsigned char *op = dst;
    const unsigned char *check_point = check_pos > 0 ? src + check_pos : nullptr;
    const uint32_t mask = static_cast<uint32_t>(v->hash_mask);
    while (ip < end) {
        uint32_t h = 0;
        // The last four positions skip the hash and share bucket 0, which keeps the four-byte read
        // inside the source.
        if (ip + 4 < end)
            h = (ip[0] + ip[1] * 257u + ip[2] * 17u + ip[3] * 97u) & mask;
        const uint32_t cand = v->table[h];
        const uint32_t here = static_cast<uint32_t>(ip - src);
        v->table[h] = static_cast<uint16_t>(here);
        uint32_t run = 0;
        // The table is not cleared between chunks, so cand may stem from other data. Any value
        // below here still points at bytes of this chunk already passed, and the byte comparison
        // decides. An entry of 0xFFFF fails the test, as here is at most 64999.
        if (cand < here) {
            const unsigned char *m = src + cand;
            size_t most = std::min<size_t>(Viper_max_run, static_cast<size_t>(end - ip));
            while (run < most && m[run] == ip[run])
                run++;
        }
        if (run >= 4) {
            if (!flush_literals(lit, ip, op, dst, cap))
                return -1;
            // flush_literals can leave as few as 2 bytes free, and the longest match form takes 4.
            if (cap - static_cast<size_t>(op - dst) < 4)
                return -1;
            const uint32_t dist = here - cand;
            // The shortest form that fits is taken. Distance 300 with run 6 gives 2C 12: 300 &
            // 0x7F is 44, and 2 << 3 | 2 is 18. Distance 5000 with run 100 gives 88 4E 64. The
            // first byte's range tells the decoder which form it has.
            if (dist <= 4095 && run <= 10) {
                *op++ = static_cast<unsigned char>(dist & 0x7F);
                *op++ = static_cast<unsigned char>((dist >> 7) << 3 | (run - 4));
            } else if (dist <= 16383 && run <= 255) {
                *op++ = static_cast<unsigned char>(0x80 | (dist & 0x3F));
                *op++ = static_cast<unsigned char>(dist >> 6);
                *op++ = static_cast<unsigned char>(run);
            } else {
                *op++ = static_cast<unsigned char>(0xF0 | run >> 8);
                *op++ = static_cast<unsigned char>(run);
                *op++ = static_cast<unsigned char>(dist >> 8);
                *op++ = static_cast<unsigned char>(dist);
            }
            ip += run;
            lit = ip;
        } else {
            ip += v->skip;
        }
        // Runs once, as soon as ip has passed the check position; a check_pos of 0 or less leaves
        // check_point null and skips it. Pending literals are added because they will go out
        // uncompressed.
        if (check_point && ip > check_point) {
            if (int64_t(op - dst) + (ip - lit) > check_limit)
                return -1;
            check_point = nullptr;
        }
    }
    if (!flush_literals(lit, end, op, dst, cap))
        return -1;
    return static_cast<long>(op - dst);
}

long ViperCompressorCompress(ViperCompressor *v, const unsigned char *src, size_t len,
                             unsigned char *dst, size_t cap, int64_t check_pos, int64_t check_limit)
{
    if (len < RWP_VIPER_CHUNK)
        return ViperCompressorCompress16(v, src, len, dst, cap, check_limit, check_limit);
    size_t total = 0;
    for (size_t off = 0; off < len;) {
        size_t n = std::min<size_t>(RWP_VIPER_CHUNK, len - off);
        // Chunks follow one another without a marker; the decoder finds the boundary by counting
        // output bytes.
        long r = ViperCompressorCompress16(v, src + off, n, dst + total, cap - total, check_pos,
                                           check_limit);
        if (r <= 0)
            return r;
        total += static_cast<size_t>(r);
        off += n;
        check_pos -= static_cast<int64_t>(n);
        check_limit -= static_cast<int64_t>(n);
    }
    return static_cast<long>(total);
}

long ViperCompressorDecompress16(ViperCompressor *, const unsigned char *src, size_t len,
                                 unsigned char *dst, size_t cap, size_t *used)
{
    size_t ip = 0, op = 0;
    auto done = [&](long r) {
        *used = ip;
        return r;
    };
    while (ip < len) {
        // A full chunk ends once its output reaches 65000 bytes, and the tokens left belong to the
        // next one. With a smaller cap the loop must use up the whole input, and a token producing
        // more than fits fails.
        if (cap == RWP_VIPER_CHUNK && op == cap)
            break;
        const unsigned b0 = src[ip];
        // need is the token's header size without its literals, checked before t[1] to t[3] are
        // read.
        size_t need, dist = 0, run = 0, lits = 0;
        if (b0 < 0x80) {
            need = 2;
        } else if (b0 < 0xC0) {
            need = 3;
        } else if (b0 < 0xE0) {
            need = 1;
        } else if (b0 < 0xF0) {
            need = 3;
        } else {
            need = 4;
        }
        if (len - ip < need)
            return done(-1);
        const unsigned char *t = src + ip;
        if (b0 < 0x80) {
            // Undoes the packing: 2C 12 gives 44 + 16 * 16 = 300, and run 2 + 4 = 6.
            dist = b0 + (t[1] & 0xF8u) * 16;
            run = (t[1] & 7u) + 4;
        } else if (b0 < 0xC0) {
            dist = (b0 & 0x3Fu) + t[1] * 64u;
            run = t[2];
        } else if (b0 < 0xE0) {
            lits = b0 & 0x1Fu;
        } else if (b0 < 0xF0) {
            lits = t[1] * 256u + t[2];
        } else {
            run = (b0 & 0x0Fu) * 256 + t[1];
            dist = t[2] * 256u + t[3];
        }
        ip += need;
        if (b0 >= 0xC0 && b0 < 0xF0) {
            if (len - ip < lits || cap - op < lits)
                return done(-1);
            std::memcpy(dst + op, src + ip, lits);
            ip += lits;
            op += lits;
            continue;
        }
        // Distance 0 would read output not yet written.
        if (dist == 0 || dist > op || cap - op < run)
            return done(-1);
        // Copied byte by byte because source and target may overlap: distance 1 with run 5 repeats
        // the last byte five times.
        for (size_t i = 0; i < run; i++, op++)
            dst[op] = dst[op - dist];
    }
    return done(static_cast<long>(op));
}

long ViperCompressorDecompress(ViperCompressor *v, const unsigned char *src, size_t len,
                               unsigned char *dst, size_t cap)
{
    size_t used = 0;
    if (cap < RWP_VIPER_CHUNK)
        return ViperCompressorDecompress16(v, src, len, dst, cap, &used);
    size_t in = 0, out = 0;
    while (in < len) {
        // A room of exactly 65000 makes the inner function stop at the chunk's end; a smaller one
        // makes it take all remaining input. The input then advances by used, since a chunk's
        // coded size is stored nowhere.
        size_t room = std::min<size_t>(cap - out, RWP_VIPER_CHUNK);
        long r = ViperCompressorDecompress16(v, src + in, len - in, dst + out, room, &used);
        if (r <= 0)
            return r;
        out += static_cast<size_t>(r);
        in += used;
    }
    return static_cast<long>(out);
}

int RWP_compressor_init(MathCompressor *c, int level, int for_compression)
{
    int bits;
    switch (level) {
    case 16:
    case 17:
        bits = 16;
        break;
    case 20:
        bits = 20;
        break;
    case 26:
        bits = 26;
        break;
    default:
        return -1;
    }
    // The window has 2^bits bytes: 64 KB for levels 16 and 17, 1 MB for 20, 64 MB for 26. The hash
    // table, when there is one, takes as many bytes, in words of four.
    if (MathCompressorInit(c, for_compression ? bits : 0, bits, host_is_big_endian(),
                           static_cast<uint32_t>(level), 1))
        return -1;
    // The Viper table is the first 0x4000 bytes of head, whose smallest size here is 65536 bytes.
    if (c->head)
        ViperCompressorInit(&c->viper, reinterpret_cast<uint16_t *>(c->head), 0x4000, 1);
    return 0;
}

int RWP_compressor_delete(MathCompressor *c)
{
    MathCompressorDestroy(c);
    return 0;
}

int RWP_compressor_reset(MathCompressor *c)
{
    if (c->level != 16)
        MathCompressorReset(c, true);
    return 0;
}

int RWP_compressor_get_level(const MathCompressor *c)
{
    // This is the level in use, which decoding may have changed: 16 after a Viper block, 17 after
    // a Math block that follows one.
    return static_cast<int>(c->level);
}

int RWP_compress(MathCompressor *c, const unsigned char *src, size_t len, unsigned char *dst,
                 size_t capacity, size_t *out_len, int64_t check_pos, int64_t check_limit)
{
    // Decoding may have switched the level, so the configured one is restored before it selects
    // the codec.
    c->level = c->configured_level;
    if (capacity < 8 || len < 8 || len > 0x7FFFFFFFu || capacity > 0xFFFFFFFFu)
        return -1;
    // Fresh models and an empty hash table let each Math block be decoded on its own. Viper needs
    // neither, as it copes with old table entries.
    if (c->reset_per_call && c->level != 16 && MathCompressorReset(c, true))
        return -1;
    if (c->level == 16) {
        // The rounding up cannot push the block past capacity: for 101, cap4 is 104, Viper gets 96
        // bytes, and the header brings the total to at most 100.
        const size_t cap4 = (capacity + 3) / 4 * 4;
        long n = ViperCompressorCompress(&c->viper, src, len, dst + 4, cap4 - 8, check_pos,
                                         check_limit);
        if (n < 0)
            return static_cast<int>(n);
        // With n = 9 the total is 12 + 4 = 16: header, nine data bytes and three zeros.
        const size_t total = (static_cast<size_t>(n) + 3) / 4 * 4 + 4;
        store_le32(dst, static_cast<uint32_t>(n) | Viper_flag);
        std::memset(dst + 4 + n, 0, total - 4 - static_cast<size_t>(n));
        *out_len = total;
        return 0;
    }
    // Whole words inside the caller's buffer (rounding up could pass it).
    const size_t words = (capacity - 4) / 4;
    BitStream bs;
    BitStreamOpen(&bs, static_cast<uint32_t>(words * 32), dst + 4, words * 4, true);
    int r = MathCompressorFastCompressHuffman(c, src, static_cast<uint32_t>(len), &bs, 0, check_pos,
                                              check_limit);
    if (r < 0)
        return r;
    // The bit count is known only now. 33 bits need two words, so the block length is 12; the bits
    // behind them are zero because BitStreamOpen cleared the buffer.
    store_le32(dst, bs.position);
    *out_len = (size_t{bs.position} + 31) / 32 * 4 + 4;
    return 0;
}

int RWP_decompress(MathCompressor *c, const unsigned char *block, size_t block_len,
                   unsigned char *dst, size_t capacity, size_t *out_len)
{
    if (block_len < 4)
        return -1;
    const uint32_t header = load_le32(block);
    // The codec in use before this block decides here. An object at level 16 is passed over and
    // reset below if the block turns out to be Math, so the Math decoder starts with fresh models
    // either way.
    if (c->reset_per_call && c->level != 16 && MathCompressorReset(c, false))
        return -1;
    long r;
    if (header & Viper_flag) {
        c->level = 16;
        const size_t n = header & ~Viper_flag;
        if (n > block_len - 4)
            return -1;
        r = ViperCompressorDecompress(&c->viper, block + 4, n, dst, capacity);
    } else {
        if (c->level == 16) {
            if (MathCompressorReset(c, false))
                return -1;
            c->level = 17;
        }
        BitStream bs;
        // Read-only: the stream's buffer is never written when decoding.
        BitStreamOpen(&bs, static_cast<uint32_t>(std::min<size_t>(block_len * 8, 0xFFFFFFFFu)),
                      const_cast<unsigned char *>(block + 4), block_len - 4, false);
        // position carries the end of the stream into the decoder, which saves it and then starts
        // at bit 0.
        bs.position = header;
        r = MathCompressorFastDecompressHuffman(c, &bs, dst, 0, capacity);
    }
    if (r < 0)
        return -1;
    *out_len = static_cast<size_t>(r);
    return 0;
}
