// A volume image through the used-block maps and UUID readers: the first byte
// picks ext4, ext3 or XFS; the rest is the image itself or, when it starts
// with "SPRS", a sparse form (u32 length, then pieces: u32 offset, u16 count,
// bytes) over zeros, so file systems of hundreds of MiB stay small seeds.
// Whatever the image says, the ranges must be ascending, apart and inside it.
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "backup/blockbased/volume/fs_parser.h"
#include "fuzz/fuzz_common.h"

namespace {

uint32_t le32_at(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The image in a memory file; -1 when it cannot be made.
int image_of(const uint8_t *data, size_t size, uint64_t &length)
{
    const int fd = memfd_create("fs_parser_fuzz", 0);
    if (fd < 0)
        return -1;
    if (size < 8 || memcmp(data, "SPRS", 4) != 0) {
        length = size;
        if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
            return close(fd), -1;
        return fd;
    }
    length = le32_at(data + 4);
    if (ftruncate(fd, static_cast<off_t>(length)) != 0)
        return close(fd), -1;
    for (size_t at = 8; at + 6 <= size;) {
        const uint32_t offset = le32_at(data + at);
        size_t count = static_cast<size_t>(data[at + 4]) | static_cast<size_t>(data[at + 5]) << 8;
        at += 6;
        count = std::min(count, size - at);
        if (offset < length)
            count = std::min<size_t>(count, length - offset);
        else
            count = 0;
        if (count && pwrite(fd, data + at, count, offset) != static_cast<ssize_t>(count))
            break;
        at += count;
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const char *const types[] = {"ext4", "ext3", "xfs"};
    const FileSystemParser *parser = FindFileSystemParser(types[data[0] % 3]);
    FZ_CHECK(parser != nullptr);
    uint64_t length = 0;
    const int fd = image_of(data + 1, size - 1, length);
    if (fd < 0)
        return 0;
    ExtentList extents;
    FileSystemSummary summary;
    if (parser->GetUsedBlocks(fd, extents, summary) == 1) {
        int64_t end = 0;
        for (const StreamExtent &e : extents) {
            FZ_CHECK(e.length > 0 && e.start >= end);
            end = e.start + e.length;
        }
        FZ_CHECK(static_cast<uint64_t>(end) <= length);
    }
    UuidFields uuid;
    parser->GetVolumeUuid(fd, uuid);
    close(fd);
    return 0;
}
