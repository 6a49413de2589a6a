// The virtual GPT disk around a volume: protective MBR, the two headers and
// entry arrays as small buffers, the volume mapped at 2 MiB; nothing copied.
//
// Sizes: D = GetGptDiskSize(volume) (the partition's end and the MBR come from
// it), S = D rounded up to 4 MiB by the caller (the backup structures sit at
// its end). Each build makes a new disk and partition GUID. A builder is used
// by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"

// Volume + 2 MiB + 67 sectors + 32 MiB (under 16 GiB) or 128 MiB.
uint64_t GetGptDiskSize(uint64_t volume_size, uint32_t sector_size);

struct DiskGeometry {
    int32_t cylinders = 0;
    int32_t heads = 0;
    int32_t sectors_per_track = 0;
    int32_t bytes_per_sector = 512;

    struct Chs {
        int64_t cylinder, head, sector;
    };
    static DiskGeometry ForCapacity(int64_t size);
    static DiskGeometry WithCylindersFor(const DiskGeometry &geometry, int64_t size);
    // Throws std::runtime_error for a negative LBA.
    Chs LbaToChs(int64_t lba) const;
};

struct BiosPartitionRecord {
    uint8_t status = 0;
    int16_t start_cylinder = 0;
    uint8_t start_head = 0, start_sector = 0, type = 0;
    int16_t end_cylinder = 0;
    uint8_t end_head = 0, end_sector = 0;
    uint32_t first_lba = 0, sector_count = 0;
    // The 16-byte MBR form.
    void Write(uint8_t *buffer, int offset) const;
};

struct GptHeader {
    uint32_t revision = 0x00010000;
    uint32_t header_size = 92;
    uint32_t header_crc = 0;
    uint64_t my_lba = 0, alternate_lba = 0, first_usable_lba = 0, last_usable_lba = 0;
    Guid disk_guid;
    uint64_t entry_lba = 0;
    uint32_t entry_count = 128, entry_size = 128, entry_array_crc = 0;
    // The 92 bytes at offset, with their CRC computed and stored.
    void Write(uint8_t *buffer, int offset);
};

struct GptPartitionEntry {
    Guid type_guid, unique_guid;
    uint64_t first_lba = 0, last_lba = 0, attributes = 0;
    std::wstring name;  // at most 36 UTF-16 units are kept
    // The 128 bytes at offset.
    void Write(uint8_t *buffer, int offset) const;
};

class GptVolumeBuilder : public StreamBuilder {
public:
    // disk_size S (multiple of 4 MiB), unrounded size D of the same volume.
    GptVolumeBuilder(uint64_t disk_size, const DiskGeometry &geometry, uint64_t unrounded_size);
    void SetSource(SparseStream *source) { source_ = source; }
    // The volume becomes a virtual synthetic extent over the base image
    // (handle kept by the caller; the changed list must outlive the build).
    void SetSynthesis(int64_t base_handle, int64_t bat_offset, int64_t bat_length,
                      int64_t start_volume_offset, const ExtentList *changed);
    // 2,097,152 once FixExtents has run.
    uint64_t GetPartitionOffset() const { return partition_offset_; }
    void FixExtents(int64_t &total_length, BuilderExtentList &extents) override;

    void WriteProtectiveMbr(int64_t first_cylinder, int64_t last_cylinder, uint8_t type,
                            bool bootable, uint8_t *buffer);
    void WriteMbrPartition(int64_t first_lba, int64_t last_lba, uint8_t type, bool bootable,
                           uint8_t *buffer);

private:
    void BuildGptExtents(BuilderExtentList &extents);
    void WritePartitionEntry(uint8_t *entries);

    uint64_t disk_size_;
    DiskGeometry geometry_;
    SparseStream *source_ = nullptr;
    uint64_t partition_offset_ = 0;
    uint64_t last_lba_offset_ = 0;
    uint64_t unrounded_size_;
    bool synthesis_ = false;
    int64_t base_handle_ = -1, bat_offset_ = 0, start_volume_offset_ = 0, bat_length_ = 0;
    const ExtentList *changed_ = nullptr;
};
