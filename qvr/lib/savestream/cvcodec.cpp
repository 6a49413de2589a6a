// The built-in Lempel-Ziv coder of cv sections.
#include "qvr/lib/savestream/cvcodec.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// Compresses and expands buffers by replacing runs of 3 to 18 bytes with references into a table
// of earlier positions. The table is not part of the compressed data: cv_decompress rebuilds it
// from its own output, so both functions must make the same insertions in the same order, with the
// same hash and starting table. A change to the hash, the table or the moment of an insertion
// therefore has to be made on both sides. Output room is tested once per round of up to 16 items.
constexpr int Slots = 4096;
constexpr size_t Max_copy = 18;
constexpr size_t Round_out = 288;  // 16 copies of 18 bytes

// Every slot starts out pointing here, and a match or copy may read 18 bytes from it. Input
// beginning with "abc" can thus be coded as a copy straight away.
const unsigned char Template[Max_copy + 1] = "abcdefghijklmnopqr";

using table_t = const unsigned char *[Slots];

const table_t &initial_table()
{
    static table_t table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (auto &slot : table)
            slot = Template;
    });
    return table;
}

// Maps three bytes to one of 512 buckets of 8 slots. For "abc", h is 0x6743 and the bucket 189,
// which covers slots 1512 to 1519.
inline unsigned bucket_of(const unsigned char *p)
{
    uint32_t h = (uint32_t(p[0]) << 8) ^ (uint32_t(p[1]) << 4) ^ p[2];
    return ((h * 40543u) >> 4) & 0x1FF;
}

struct history {
    const unsigned char *slot[Slots];
    unsigned cycle = 0;

    history() { std::memcpy(slot, initial_table(), sizeof slot); }

    void insert(unsigned bucket, const unsigned char *pos)
    {
        // All buckets share one cycle counter, so a single extra or missing insertion on one side
        // would shift every later one.
        slot[bucket * 8 + cycle] = pos;
        cycle = (cycle + 1) & 7;
    }
};

}  // namespace

long cv_compress(const unsigned char *input, unsigned char *output, size_t input_len,
                 size_t output_capacity)
{
    if (input_len <= 34 || output_capacity <= input_len + 34)
        return -1;
    history h;
    const unsigned char *ip = input;
    const unsigned char *end = input + input_len;
    unsigned char *ctrl_at = output;
    unsigned char *op = output + 2;
    uint32_t ctrl = 0;
    int items = 0;
    // Literal positions whose bucket insertion waits (older, newer).
    const unsigned char *pend_old = nullptr, *pend_new = nullptr;
    unsigned bucket_old = 0, bucket_new = 0;
    bool done = false;

    while (!done) {
        size_t at = static_cast<size_t>(ip - input);
        // With 288 bytes left, 16 items of at most 18 bytes cannot run past the input. Closer to
        // the end, the distance is checked again for each item.
        int budget = input_len >= Round_out && at <= input_len - Round_out ? 16 : 1;
        // A round adds at most 34 bytes, 16 two-byte items and a control word, which is the margin
        // demanded of output_capacity.
        if (static_cast<size_t>(op - output) > input_len)
            return -1;
        for (int k = 0; k < budget; k++) {
            size_t left = static_cast<size_t>(end - ip);
            if (budget == 1 && left < Max_copy) {
                if (left == 0) {
                    done = true;
                    break;
                }
                *op++ = *ip++;
            } else {
                unsigned b = bucket_of(ip);
                size_t best = 0;
                int best_slot = 0;
                for (int s = 0; s < 8 && best < Max_copy; s++) {
                    const unsigned char *cand = h.slot[b * 8 + s];
                    // A candidate that differs at index best cannot give a longer match, so it is
                    // skipped without a full comparison.
                    if (cand[best] != ip[best])
                        continue;
                    size_t n = 0;
                    while (n < Max_copy && cand[n] == ip[n])
                        n++;
                    if (n > best) {
                        best = n;
                        best_slot = static_cast<int>(b * 8 + s);
                    }
                }
                if (best < 3) {
                    *op++ = *ip;
                    // The decoder can hash a literal only when the two bytes after it are known,
                    // so its position is entered two literals later or at the next copy.
                    if (pend_old)
                        h.insert(bucket_old, pend_old);
                    pend_old = pend_new;
                    bucket_old = bucket_new;
                    pend_new = ip;
                    bucket_new = b;
                    ip++;
                } else {
                    // Slot 0x2A5 with length 10 becomes the bytes 0x27 0xA5: the slot's high four
                    // bits, the length less 3, then the slot's low byte.
                    ctrl |= 1u << items;
                    *op++ = static_cast<unsigned char>(((best_slot >> 8) << 4) | (best - 3));
                    *op++ = static_cast<unsigned char>(best_slot & 0xFF);
                    if (pend_old)
                        h.insert(bucket_old, pend_old);
                    if (pend_new)
                        h.insert(bucket_new, pend_new);
                    pend_old = pend_new = nullptr;
                    h.insert(b, ip);
                    ip += best;
                }
            }
            if (++items == 16) {
                ctrl_at[0] = static_cast<unsigned char>(ctrl);
                ctrl_at[1] = static_cast<unsigned char>(ctrl >> 8);
                ctrl = 0;
                items = 0;
                ctrl_at = op;
                op += 2;
            }
        }
    }
    // The last group was full, so the control word reserved after it has no items and is dropped.
    if (items == 0) {
        op -= 2;
    } else {
        ctrl |= 0xFFFFu & ~((1u << items) - 1);
        ctrl_at[0] = static_cast<unsigned char>(ctrl);
        ctrl_at[1] = static_cast<unsigned char>(ctrl >> 8);
    }
    return static_cast<long>(op - output);
}

long cv_decompress(const unsigned char *input, size_t input_len, unsigned char *output,
                   size_t output_capacity)
{
    if (input_len == 0)
        return 0;
    if (output_capacity < Round_out)
        return -1;
    history h;
    const unsigned char *ip = input;
    const unsigned char *end = input + input_len;
    unsigned char *op = output;
    uint32_t ctrl = 0;
    int bits = 0;
    int literals = 0;

    for (;;) {
        if (ip == end)
            return static_cast<long>(op - output);
        int budget = end - ip >= 32 ? 16 : 1;
        for (int k = 0; k < budget && ip < end; k++) {
            if (bits == 0) {
                if (end - ip < 2)
                    return -1;
                ctrl = ip[0] | (uint32_t(ip[1]) << 8);
                ip += 2;
                bits = 16;
                if (ip == end)
                    break;  // a control word alone ends on an item boundary
            }
            if ((ctrl & 1) == 0) {
                *op++ = *ip++;
                if (++literals == 3) {
                    // The third literal completes the hash input of the first, matching the
                    // compressor's delayed insertion.
                    h.insert(bucket_of(op - 3), op - 3);
                    literals = 2;
                }
            } else {
                if (end - ip < 2)
                    return -1;
                unsigned slot = ((ip[0] >> 4) << 8) | ip[1];
                size_t len = (ip[0] & 0x0F) + 3u;
                ip += 2;
                const unsigned char *src = h.slot[slot];
                unsigned char *start = op;
                // The source may overlap the bytes being written, so the copy must go forward one
                // byte at a time: from 3 bytes back, "xyz" repeats.
                for (size_t i = 0; i < len; i++)
                    *op++ = src[i];
                // Waiting literals go in oldest first, then the copy's own start, as in
                // cv_compress; slot >> 3 recovers the bucket.
                if (literals >= 1)
                    h.insert(bucket_of(start - literals), start - literals);
                if (literals == 2)
                    h.insert(bucket_of(start - 1), start - 1);
                literals = 0;
                h.insert(slot >> 3, start);
            }
            ctrl >>= 1;
            bits--;
        }
        // Keeps 288 bytes free for the next round, the most that 16 copies can write.
        if (static_cast<size_t>(op - output) > output_capacity - Round_out)
            return -1;
    }
}
