// Helpers the block image tests share: extent lists in text form, the text of
// a thrown error, a patterned source stream and writing a built image to a
// sparse file for the peers to read.
#pragma once

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "backup/blockbased/image/stream.h"

namespace blocktest {

inline std::string thrown_text(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::runtime_error &e) {
        return e.what();
    } catch (const std::exception &) {
        return "<plain>";
    }
    return "<none>";
}

inline ExtentList L(std::initializer_list<std::pair<int64_t, int64_t>> pairs)
{
    ExtentList out;
    for (auto [s, n] : pairs)
        out.push_back(StreamExtent{s, n, 0, 0});
    return out;
}

inline std::string text_of(const ExtentList &list)
{
    std::string out;
    for (const StreamExtent &e : list)
        out += "{" + std::to_string(e.start) + "," + std::to_string(e.length) + "}";
    return out;
}

// Whether a peer tool is installed.
inline bool have(const char *tool)
{
    return access(tool, X_OK) == 0;
}

// The little-endian integer of n bytes at p.
inline uint64_t le(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Byte at p is pattern_byte(p); records its last read.
inline uint8_t pattern_byte(int64_t p)
{
    return static_cast<uint8_t>((p * 131) ^ (p >> 9) ^ (p >> 17));
}

class PatternStream : public Stream {
public:
    explicit PatternStream(int64_t length) : length_(length) {}
    bool CanRead() override { return true; }
    void SetPosition(int64_t p) override { position_ = p; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Flush() override {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        if (fail)
            throw std::runtime_error("device broke");
        last_position = position_;
        last_count = count;
        int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, length_ - position_));
        for (int64_t i = 0; i < n; ++i)
            buffer[offset + i] = in_data(position_ + i) ? pattern_byte(position_ + i) ^ salt : 0;
        for (const auto &[at, bytes] : pieces) {
            int64_t s = std::max(at, position_);
            int64_t e = std::min<int64_t>(at + static_cast<int64_t>(bytes.size()), position_ + n);
            for (int64_t p = s; p < e; ++p)
                buffer[offset + (p - position_)] = bytes[static_cast<size_t>(p - at)];
        }
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t o, int32_t) override { return position_ = o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *, int32_t, int32_t) override {}
    // A device whose bytes outside these extents are zeros (all data when empty).
    ExtentList data;
    bool in_data(int64_t p) const
    {
        if (data.empty())
            return true;
        for (const StreamExtent &e : data)
            if (p >= e.start && p < e.start + e.length)
                return true;
        return false;
    }
    uint8_t salt = 0;                                // xor-ed into every data byte
    std::map<int64_t, std::vector<uint8_t>> pieces;  // bytes laid over the pattern
    bool fail = false;
    int64_t last_position = -1;
    int32_t last_count = -1;

private:
    int64_t length_;
    int64_t position_ = 0;
};

// Writes the stream's data extents at their offsets into a file of the
// stream's length (holes elsewhere); false on an I/O error.
inline bool write_sparse(SparseStream &s, const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, s.GetLength()) == 0;
    std::vector<uint8_t> buf(1 << 20);
    for (const StreamExtent &e : s.GetExtents()) {
        int64_t done = 0;
        s.SetPosition(e.start);
        while (ok && done < e.length) {
            int32_t want = static_cast<int32_t>(std::min<int64_t>(buf.size(), e.length - done));
            uint32_t got = s.ReadFully(buf.data(), 0, want);
            ok = got == static_cast<uint32_t>(want) &&
                 pwrite(fd, buf.data(), got, e.start + done) == static_cast<ssize_t>(got);
            done += got;
        }
    }
    return close(fd) == 0 && ok;
}

}  // namespace blocktest
