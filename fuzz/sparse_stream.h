// A block image file as the image fuzz targets feed it to the readers:
// zeros of a length with pieces of the input laid over them, so large
// images from qemu stay small seeds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"
#include "backup/blockbased/image/vhdx_read.h"

namespace fz {

// Zeros of a length with pieces laid over them.
class PieceStream : public Stream {
public:
    int64_t length = 0;
    std::map<int64_t, std::vector<uint8_t>> pieces;
    bool CanRead() override { return true; }
    void SetPosition(int64_t p) override { position_ = p; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Flush() override {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        if (position_ < 0 || position_ >= length)
            return 0;
        int64_t n = std::min<int64_t>(count, length - position_);
        std::memset(buffer + offset, 0, static_cast<size_t>(n));
        auto lay = [&](const std::map<int64_t, std::vector<uint8_t>> &over) {
            for (const auto &[at, bytes] : over) {
                int64_t s = std::max(at, position_);
                int64_t e = std::min<int64_t>(at + static_cast<int64_t>(bytes.size()),
                                              position_ + n);
                if (s < e)
                    std::memcpy(buffer + offset + (s - position_), bytes.data() + (s - at),
                                static_cast<size_t>(e - s));
            }
        };
        lay(pieces);
        lay(sealed);  // the resealed structures lie over every piece
        position_ += n;
        return static_cast<int32_t>(n);
    }
    std::map<int64_t, std::vector<uint8_t>> sealed;
    int64_t Seek(int64_t o, int32_t) override { return position_ = o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *, int32_t, int32_t) override {}

private:
    int64_t position_ = 0;
};

// The two headers' and two region tables' checksums made right over
// whatever the input holds there, so that what lies behind them is reached
// too; false for a file too short to hold them.
inline bool reseal(PieceStream &s)
{
    constexpr size_t kSection = 327680;
    if (s.length < static_cast<int64_t>(kSection))
        return false;
    std::vector<uint8_t> section(kSection);
    s.SetPosition(0);
    if (s.Read(section.data(), 0, static_cast<int32_t>(kSection)) != static_cast<int32_t>(kSection))
        return false;
    const size_t parts[][2] = {{65536, 4096}, {131072, 4096}, {196608, 65536}, {262144, 65536}};
    for (const auto &part : parts) {
        std::memset(section.data() + part[0] + 4, 0, 4);
        const uint32_t crc = Utilities::Crc32c(section.data() + part[0], 0,
                                               static_cast<int>(part[1]));
        Utilities::WriteUInt32LE(crc, section.data(), static_cast<int>(part[0] + 4));
    }
    s.sealed[0] = std::move(section);
    return true;
}

// The n bytes at `at` with their big-endian VHD checksum at `field` made
// right, laid over what is there.
inline void reseal_vhd_structure(PieceStream &s, int64_t at, size_t n, size_t field)
{
    std::vector<uint8_t> b(n);
    s.SetPosition(at);
    if (s.Read(b.data(), 0, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
        return;
    const uint32_t sum = VdfVhdChecksum(b.data(), n, field);
    for (size_t k = 0; k < 4; ++k)
        b[field + k] = static_cast<uint8_t>(sum >> (24 - 8 * k));
    s.sealed[at] = std::move(b);
}

// The VHD footer's checksum made right over whatever the input holds there,
// and, when it names a dynamic or differencing disk, the footer copy's and
// the dynamic header's at its data offset; false for a file shorter than a
// footer or one the readers take for VHDX.
inline bool reseal_vhd(PieceStream &s)
{
    if (s.length < 512)
        return false;
    uint8_t first[4] = {};
    s.SetPosition(0);
    if (s.Read(first, 0, 4) == 4 && std::memcmp(first, "vhdx", 4) == 0)
        return false;
    const int64_t end = s.length - 512;
    reseal_vhd_structure(s, end, 512, kVhdFooterChecksumAt);
    uint8_t footer[512];
    s.SetPosition(end);
    s.Read(footer, 0, 512);
    const uint32_t type = Utilities::ReadUInt32BE(footer, 60);
    if (type != 3 && type != 4)
        return true;
    const uint64_t header = Utilities::ReadUInt64BE(footer, 16);
    // The copy is resealed over the footer's bytes only when they do not overlap.
    if (end >= 512)
        reseal_vhd_structure(s, 0, 512, kVhdFooterChecksumAt);
    if (header >= 512 && header + 1024 <= static_cast<uint64_t>(end))
        reseal_vhd_structure(s, static_cast<int64_t>(header), 1024, kVhdDynamicChecksumAt);
    return true;
}

inline uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The input itself, or its sparse form: "SPRS", u32 length in bytes, then
// pieces (u32 offset, u16 count, bytes) over zeros.
inline void fill(PieceStream &s, const uint8_t *data, size_t size)
{
    if (size >= 8 && std::memcmp(data, "SPRS", 4) == 0) {
        s.length = static_cast<int64_t>(le32(data + 4));
        size_t at = 8;
        while (at + 6 <= size) {
            int64_t offset = le32(data + at);
            size_t count = static_cast<size_t>(data[at + 4] | (data[at + 5] << 8));
            at += 6;
            count = std::min(count, size - at);
            s.pieces[offset].assign(data + at, data + at + count);
            at += count;
        }
        return;
    }
    s.length = static_cast<int64_t>(size);
    s.pieces[0].assign(data, data + size);
}

}  // namespace fz
