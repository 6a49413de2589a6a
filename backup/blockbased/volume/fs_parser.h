// The file-system parsers: the registry by type name, the reading helpers they
// share, the ext3/ext4 used-block maps and UUIDs (from the superblock, group
// descriptors and block bitmaps), and the XFS ones (xfs_parser.cpp). Parsers
// read only through the descriptor given and keep nothing between calls;
// FileSystemUuidText's buffer is the one process-wide state (one thread).
#pragma once

#include <cstdint>

#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"

struct FileSystemSummary {
    uint32_t block_size = 0;
    uint64_t inode_count = 0;
    uint64_t block_count = 0;
    uint64_t size_in_bytes = 0;
    uint32_t blocks_per_group = 0;
    uint32_t inodes_per_group = 0;
    uint32_t inode_table_blocks_plus2 = 0;
    uint32_t descriptor_size = 0;
    uint32_t group_count = 0;
    uint8_t uuid[16] = {};
    uint8_t label[16] = {};
};

struct FileSystemParser {
    const char *name;
    // 1 success (the used byte ranges appended, ascending), 0 failure.
    int (*GetUsedBlocks)(int fd, ExtentList &extents, FileSystemSummary &summary);
    // 0 success, non-zero failure.
    int (*GetVolumeUuid)(int fd, UuidFields &uuid);
};

// The registry entry for the type (case ignored), or null (ext2 has none).
const FileSystemParser *FindFileSystemParser(const char *type);

// Bytes read from the current position (through a 1024-byte staging buffer),
// -1 when none could be read; a short count is returned as it is.
int ReadVolumeBytes(int fd, uint8_t *destination, int count);
// The new position, -1 on failure.
int64_t SeekVolume(int fd, uint64_t offset);
bool IsNullUuid(const uint8_t bytes[16]);
// The UUID's text in a process-wide buffer, or null when all bytes are zero.
const char *FileSystemUuidText(const uint8_t bytes[16]);
UuidFields UuidFieldsFromBytes(const uint8_t bytes[16]);

// The descriptor is at the start of the volume. A wrong magic, a superblock
// that claims more than the device holds, or any metadata outside the file
// system fail (0). Groups whose bitmap is not initialised count as used; a
// file system with clusters (bigalloc) or groups of other than 8 x block size
// blocks counts as wholly used.
int GetExt3VolumeUsedBlocks(int fd, ExtentList &extents, FileSystemSummary &summary);
int GetExt4VolumeUsedBlocks(int fd, ExtentList &extents, FileSystemSummary &summary);
int GetExt3VolumeUuid(int fd, UuidFields &uuid);
int GetExt4VolumeUuid(int fd, UuidFields &uuid);

// The XFS superblock's and AGFs' magics and sequence numbers are checked, the
// AGF read one sector into its group, tree blocks' records, runs and depth
// bounded; any of these failing fails the call and appends nothing.
int GetXfsVolumeUsedBlocks(int fd, ExtentList &extents, FileSystemSummary &summary);
int GetXfsVolumeUuid(int fd, UuidFields &uuid);

// The device's length in bytes (a block device's or a file's), 0 when unknown.
uint64_t VolumeDeviceLength(int fd);
// Appends {start, length}, joined to the last extent when they touch.
void AppendExtent(ExtentList &extents, int64_t start, int64_t length);
