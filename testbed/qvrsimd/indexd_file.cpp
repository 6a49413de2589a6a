// The stand-in index daemon's index file framing (see indexd_file.h).
#include "testbed/qvrsimd/indexd_file.h"

#include <cstdint>

// Packs entries into length-prefixed frames and back: one function appends a frame to a growing
// text, the other walks such a text from its start.
void qvrsimd_indexd_frame(const std::string &bytes, std::string &text)
{
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    // Highest byte first: a size of 258 gives 0, 0, 1, 2.
    const char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
    text.append(len, 4);
    text += bytes;
}

bool qvrsimd_indexd_unframe(const std::string &text, std::vector<std::string> &records)
{
    records.clear();
    size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at < 4) {
            records.clear();
            return false;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(text.data() + at);
        const uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                           p[3];
        at += 4;
        // Compared with the bytes left, as at + n could wrap in a 32-bit size_t; n equal to them
        // is a complete last frame.
        if (n > text.size() - at) {
            records.clear();
            return false;
        }
        records.push_back(text.substr(at, n));
        at += n;
    }
    return true;
}
