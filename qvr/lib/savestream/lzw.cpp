// Decoder of compress(1)'s LZW code stream.
#include "qvr/lib/savestream/lzw.h"

#include <cstdint>
#include <cstring>

namespace {

// Expands a code stream into the caller's buffer in one pass, rebuilding the string table from the
// codes as they arrive. lzw_reader cuts the input into codes; dcmprss turns each code into bytes
// and adds a table entry while there is room. They share free_ent and cleared: dcmprss changes
// them, and the next read widens the codes or drops back to 9 bits accordingly.
constexpr int Clear_code = 256;
constexpr int Max_entries = 65536;

struct lzw_reader {
    const unsigned char *in;
    size_t len;
    size_t pos = 0;
    int width = 9;
    long maxcode = 511;
    long free_ent = 257;
    bool cleared = false;
    unsigned char group[20] = {};
    long bit = 0;   // next bit within the group
    long bits = 0;  // usable bit positions of the group

    // The next code, -1 at the end of the input.
    long next()
    {
        // A full group is width bytes, exactly eight codes. A change of width drops what is left
        // of the group, since compress pads there too.
        if (cleared || bit >= bits || free_ent > maxcode) {
            if (free_ent > maxcode) {
                width++;
                maxcode = width == 16 ? Max_entries : (1L << width) - 1;
            }
            if (cleared) {
                width = 9;
                maxcode = 511;
                cleared = false;
            }
            size_t n = len - pos < static_cast<size_t>(width) ? len - pos : width;
            if (n == 0)
                return -1;
            std::memset(group, 0, sizeof group);
            std::memcpy(group, in + pos, n);
            pos += n;
            bit = 0;
            // Counts the positions where a whole code can still start: nine bytes at 9 bits give
            // 72 - 8 = 64, so the starts 0, 9, ... 63 yield eight codes.
            bits = static_cast<long>(n) * 8 - (width - 1);
            if (bits <= 0)
                return -1;
        }
        const unsigned char *p = group + (bit >> 3);
        uint32_t word = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        long code = static_cast<long>((word >> (bit & 7)) & ((1u << width) - 1));
        bit += width;
        return code;
    }
};

}  // namespace

long dcmprss(const unsigned char *input, size_t input_len, unsigned char *output, size_t output_max)
{
    // The three tables take about 256 KiB of stack. Entries not yet set are never read, because
    // codes are followed only below free_ent.
    uint16_t prefix[Max_entries];
    unsigned char suffix[Max_entries];
    unsigned char stack[Max_entries + 2];

    std::memset(prefix, 0, 256 * sizeof prefix[0]);
    for (int c = 0; c < 256; c++)
        suffix[c] = static_cast<unsigned char>(c);

    lzw_reader rd{input, input_len};
    size_t out = 0;
    long oldcode = rd.next();
    if (oldcode < 0)
        return 0;
    if (oldcode > 255)
        return -1;
    unsigned char finchar = static_cast<unsigned char>(oldcode);
    if (output_max < 1)
        return static_cast<long>(output_max) + 1;
    output[out++] = finchar;

    for (;;) {
        long code = rd.next();
        if (code < 0)
            break;
        if (code == Clear_code) {
            std::memset(prefix, 0, 256 * sizeof prefix[0]);
            // Starting at 256 lets the next code fill a slot that no code can name, so real
            // entries resume at 257.
            rd.free_ent = 256;
            rd.cleared = true;
            code = rd.next();
            if (code < 0)
                break;
        }
        long incode = code;
        size_t sp = 0;
        if (code >= rd.free_ent) {
            // Only the entry being defined may be referenced (the KwKwK case).
            if (code > rd.free_ent || code == Clear_code)
                return -1;
            // Codes 97, 257 show the case: 257 is still undefined, so it becomes the previous
            // string plus its own first byte, "aa".
            stack[sp++] = finchar;
            code = oldcode;
        }
        while (code > 255) {
            if (sp >= Max_entries)
                return -1;
            stack[sp++] = suffix[code];
            code = prefix[code];
        }
        finchar = static_cast<unsigned char>(code);
        stack[sp++] = finchar;
        while (sp > 0) {
            if (out >= output_max)
                return static_cast<long>(output_max) + 1;
            output[out++] = stack[--sp];
        }
        if (rd.free_ent < Max_entries) {
            prefix[rd.free_ent] = static_cast<uint16_t>(oldcode);
            suffix[rd.free_ent] = finchar;
            rd.free_ent++;
        }
        oldcode = incode;
    }
    return static_cast<long>(out);
}
