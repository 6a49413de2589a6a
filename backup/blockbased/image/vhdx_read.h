// Readers of existing VHD and VHDX files: a VdfHandle is an open file whose
// format, disk type, sizes and (VHDX) BAT were read at the open; the address
// translations find a block's or a sector bitmap byte's place in the file.
// Also the little-endian and big-endian readers and the VHDX record parsers.
//
// A VHDX opens only when both headers and both region tables carry their
// signatures and CRC-32C checksums; a VHD only when its footer (and, for a
// dynamic or differencing disk, the footer's copy at the start and the
// dynamic header) carry theirs. Every offset and length taken from the
// file is checked against what was
// read (region and metadata entries, the item window, locator texts against
// the 12,288-byte buffer, the BAT against the file and the disk size): a file
// that breaks one fails the open with the posted error. A handle is complete
// when returned and only read afterwards; one thread uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"

struct errinfo;

constexpr int kVdfPathMax = 12288;

struct VdfHandle {
    int32_t type;        // 1 VHDX, 0 VHD, -1 neither
    uint32_t disk_type;  // 0 fixed, 1 dynamic, 2 differencing
    uint64_t virtual_disk_size;
    uint32_t block_size;
    uint32_t chunk_ratio;
    uint32_t physical_sector_size;
    uint32_t logical_sector_size;
    uint32_t sector_bitmap_bytes_per_block;
    uint8_t *bat;  // owned; absent for VHD
    uint64_t bat_length;
    Stream *stream;  // owned once the open succeeded
    wchar_t path[kVdfPathMax + 1];
    uint32_t parent_found;
    wchar_t parent_relative_path[kVdfPathMax + 1];
    uint32_t has_parent;
    uint64_t file_length;
    uint64_t next_free_offset;
    uint8_t *block_data;
    uint32_t block_data_length;
    uint8_t bitmap[4096];
    Guid vhd_unique_id;
};

// Opens the file read-only (or read-write); none on failure.
VdfHandle *OpenVdfHandle(const wchar_t *path, bool read_only);
// The stream stays the caller's when the open fails.
VdfHandle *OpenVdfHandleOnStream(Stream *stream);
// As above; a size that cannot be had throws (the handle is freed first).
VdfHandle *OpenVdfHandleOnFsysStream(DfaFsysStream *stream, const wchar_t *path);
// Frees the BAT, closes and destroys the stream, frees the handle.
void CloseVdfHandle(VdfHandle *handle);
// Frees the BAT and the handle; the stream is the caller's.
void FreeVdfHandle(VdfHandle *handle);

// The bytes from a VHDX file's start that hold its two headers and two
// region tables.
constexpr size_t kVdfCheckedSection = 327680;
// Throws std::runtime_error naming the first header or region table whose
// signature or CRC-32C checksum is wrong, or a section shorter than above.
void VdfCheckHeaderSection(const uint8_t *section, size_t length);

// Where the VHD footer (512 bytes) and the dynamic header (1,024) hold
// their checksums, big-endian.
constexpr size_t kVhdFooterChecksumAt = 64;
constexpr size_t kVhdDynamicChecksumAt = 36;
// The VHD checksum of n bytes: the one's complement of their byte sum, the
// four bytes at field counted as zero.
uint32_t VdfVhdChecksum(const uint8_t *bytes, size_t n, size_t field);

errinfo *GetVdfType(VdfHandle *handle);
errinfo *GetVdfMetadataProperties(VdfHandle *handle);
errinfo *GetVdfBatProperties(VdfHandle *handle);

// 0 when the block has no data in the file or lies outside the BAT.
uint64_t VdfVirtualToFileOffset(const VdfHandle *handle, int64_t virtual_offset);
// The entry's state goes to state (0 outside the BAT).
uint64_t VdfGetPayloadBlockOffset(const VdfHandle *handle, uint32_t block, uint32_t &state);
uint64_t VdfGetSectorBitmapOffset(const VdfHandle *handle, int64_t virtual_offset);
uint64_t VdfGetBlockFileOffset(const VdfHandle *handle, uint64_t block);
uint64_t VdfGetBatEntryOffset(const VdfHandle *handle, uint32_t index);

// Write side of a dynamic layout whose BAT holds one 64-bit byte offset per
// block (a block: image-sector-size bitmap bytes, then its data).
// Returns the block's file offset, writing the handle's bitmap and block data
// buffers at the next free offset when the BAT has no entry yet; a block past
// an existing BAT throws std::runtime_error, as do the stream's write errors.
uint64_t VdfAllocateBlock(VdfHandle *handle, uint64_t virtual_offset);
// Sets the bit of every image sector the extent touches, relative to base
// (the caller's extent is moved by -base); msb_first is the VHD bit order,
// else VHDX's. A sector past bitmap_bytes throws std::runtime_error.
void VdfSetBitmapRanges(uint8_t *bitmap, int32_t bitmap_bytes, StreamExtent &extent, int64_t base,
                        bool msb_first);
// The file offset of a virtual offset's data; 0 for a block with no entry.
uint64_t VdfDynamicBlockOffset(const VdfHandle *handle, uint64_t virtual_offset);
