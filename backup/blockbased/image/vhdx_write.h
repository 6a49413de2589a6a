// VHDX files as this system writes them, built from extents over a source
// disk: the 1 MiB header section, the metadata region, the BAT, payload and
// sector bitmap blocks, the dynamic (full) and differencing (incremental)
// disk builders and the image builder that chooses one and publishes the
// image's attributes.
//
// Layout: header section 0..1 MiB, log (zeros) 1..2 MiB, BAT at 2 MiB, the
// metadata region after it, payload blocks from P0 on in ascending block
// order (a differencing image puts each chunk's sector bitmap after that
// chunk's blocks). BAT entries hold MiB offsets. A builder's FixExtents runs
// once per Build; the built stream is read once, front to back. Not
// synchronised: one builder and its stream belong to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"

constexpr uint32_t kVhdxBlockSize = 2097152;
constexpr uint64_t kVhdxBatOffset = 2097152;
constexpr const wchar_t *kVhdxBatRegionGuid = L"{2DC27766-F623-4200-9D64-115E9BFD4A08}";
constexpr const wchar_t *kVhdxMetadataRegionGuid = L"{8B7CA206-4790-4B9A-B8FE-575F050F886E}";
constexpr const wchar_t *kVhdxFileParametersGuid = L"{CAA16737-FA36-4D43-B3B6-33F0AA44E76B}";
constexpr const wchar_t *kVhdxVirtualDiskSizeGuid = L"{2FA54224-CD1B-4876-B211-5DBED83BF4B8}";
constexpr const wchar_t *kVhdxPage83Guid = L"{BECA12AB-B2E6-4523-93EF-C309E000C746}";
constexpr const wchar_t *kVhdxLogicalSectorGuid = L"{8141BF1D-A96F-4709-BA47-F233A8FAAB5F}";
constexpr const wchar_t *kVhdxPhysicalSectorGuid = L"{CDA348C7-445D-4471-9CC9-E9885251C556}";
constexpr const wchar_t *kVhdxParentLocatorGuid = L"{A8D35F2D-B30B-454D-ABF7-D3D84834AB0C}";
constexpr const wchar_t *kVhdxLocatorTypeGuid = L"{B04AEFB7-D19E-4A81-B789-25B8E9445913}";

Guid GuidFromWide(const wchar_t *text);

// An extent of zeros that owns its zero stream.
BuilderExtent *MakeZeroFillExtent(int64_t start, int64_t length);

// Header section records; each Write stores the written form at an offset.
struct VhdxFileIdentifier {
    std::wstring creator;
    void Write(uint8_t *buffer, int offset) const;
};

struct VhdxHeader {
    VhdxHeader(uint64_t sequence, const Guid &data_write, const Guid &file_write);
    uint32_t checksum = 0;
    uint64_t sequence_number;
    Guid file_write_guid, data_write_guid, log_guid;
    uint16_t log_version = 0, version = 1;
    uint32_t log_length = 1048576;
    uint64_t log_offset = 1048576;
    void Write(uint8_t *buffer, int offset) const;
    // CRC-32C of the first 4,096 written bytes (call while checksum is 0).
    uint32_t ComputeChecksum() const;
};

// The Parse operations read a record at an offset of a buffer the caller
// keeps in bounds; they check no signature, checksum or count.
struct VhdxRegionTableEntry {
    VhdxRegionTableEntry(const Guid &g, uint64_t offset, uint32_t length)
        : guid(g), file_offset(offset), length(length)
    {}
    Guid guid;
    uint64_t file_offset;
    uint32_t length;
    uint32_t required = 1;
    void Write(uint8_t *buffer, int offset) const;
    static VhdxRegionTableEntry Parse(const uint8_t *buffer, int offset);
    const Guid &GetGuid() const { return guid; }
    uint64_t GetFileOffset() const { return file_offset; }
    uint32_t GetLength() const { return length; }
};

struct VhdxRegionTableHeader {
    explicit VhdxRegionTableHeader(uint32_t count) : entry_count(count) {}
    std::string signature = "regi";
    uint32_t checksum = 0, entry_count, reserved = 0;
    // Stores the CRC-32C of the 64 KiB from the buffer's start (entries in
    // place first).
    void Write(uint8_t *buffer, int offset);
    static VhdxRegionTableHeader Parse(const uint8_t *buffer, int offset);
    uint32_t GetEntryCount() const { return entry_count; }
};

// The metadata region's records: 32, 32, 8, 8, 16, 4, 20 and 12 bytes.
struct VhdxMetadataTableHeader {
    std::string signature = "metadata";
    uint16_t reserved = 0;
    uint16_t entry_count = 0;
    void Write(uint8_t *buffer, int offset) const;
    static VhdxMetadataTableHeader Parse(const uint8_t *buffer, int offset);
    uint16_t GetEntryCount() const { return entry_count; }
};

struct VhdxMetadataTableEntry {
    Guid item;
    uint32_t offset = 0, length = 0;
    uint32_t is_user = 0, is_virtual_disk = 0, is_required = 0, other_flags = 0;
    uint32_t reserved = 0;
    void Write(uint8_t *buffer, int at) const;
    static VhdxMetadataTableEntry Parse(const uint8_t *buffer, int at);
    const Guid &GetItemGuid() const { return item; }
    uint32_t GetOffset() const { return offset; }
    uint32_t GetLength() const { return length; }
};

struct VhdxFileParameters {
    uint32_t block_size = 0, leave_blocks_allocated = 0, has_parent = 0, other_flags = 0;
    void Write(uint8_t *buffer, int offset) const;
    static VhdxFileParameters Parse(const uint8_t *buffer, int offset);
};

struct VhdxVirtualDiskSize {
    uint64_t size = 0;
    void Write(uint8_t *buffer, int offset) const;
    static VhdxVirtualDiskSize Parse(const uint8_t *buffer, int offset);
    uint64_t GetSize() const { return size; }
};

struct VhdxPage83Data {
    Guid virtual_disk_id;
    void Write(uint8_t *buffer, int offset) const;
    static VhdxPage83Data Parse(const uint8_t *buffer, int offset);
};

struct VhdxSectorSize {
    uint32_t size = 0;
    void Write(uint8_t *buffer, int offset) const;
    static VhdxSectorSize Parse(const uint8_t *buffer, int offset);
    uint32_t GetSize() const { return size; }
};

struct VhdxParentLocatorHeader {
    Guid locator_type;
    uint16_t reserved = 0, count = 0;
    void Write(uint8_t *buffer, int offset) const;
    static VhdxParentLocatorHeader Parse(const uint8_t *buffer, int offset);
};

struct VhdxParentLocatorEntry {
    uint32_t key_offset = 0, value_offset = 0;
    uint16_t key_length = 0, value_length = 0;
    void Write(uint8_t *buffer, int offset) const;
    static VhdxParentLocatorEntry Parse(const uint8_t *buffer, int offset);
};

class VHDxHeaderBuilder : public StreamBuilder {
public:
    VHDxHeaderBuilder(uint64_t section_start, uint64_t log_offset, uint64_t log_length,
                      uint64_t bat_offset, uint64_t bat_length, uint64_t metadata_offset,
                      uint64_t metadata_length, const Guid &data_write);
    // Appends the section's extents; total length 1 MiB.
    void FixExtents(int64_t &total_length, BuilderExtentList &extents) override;

private:
    // The headers carry the fixed log place whatever is passed.
    [[maybe_unused]] uint64_t log_offset_, log_length_;
    uint64_t bat_offset_, bat_length_, metadata_offset_, metadata_length_, section_start_;
    Guid data_write_;
};

class VhdxMetadataBuilder : public StreamBuilder {
public:
    explicit VhdxMetadataBuilder(uint64_t region_start) : region_start_(region_start) {}
    void SetLeaveBlocksAllocated(uint32_t v) { leave_blocks_allocated_ = v; }
    void SetBlockSize(uint32_t v) { block_size_ = v; }
    void SetVirtualDiskSize(uint64_t v) { virtual_disk_size_ = v; }
    void SetLogicalSectorSize(uint32_t v) { logical_sector_size_ = v; }
    void SetPhysicalSectorSize(uint32_t v) { physical_sector_size_ = v; }
    void SetVirtualDiskId(const Guid &g) { virtual_disk_id_ = g; }
    uint32_t GetBlockSize() const { return block_size_; }
    uint64_t GetVirtualDiskSize() const { return virtual_disk_size_; }
    // A key already present keeps its first value.
    void AddParentLocatorEntry(const std::wstring &key, const std::wstring &value);
    bool HasParentLocator() const { return !locator_.empty(); }
    // Lengths count 2 bytes per character.
    uint32_t GetParentLocatorSize() const;
    uint32_t ComputeSize() const;
    void WriteMetadataTable(uint8_t *buffer) const;
    // Appends the region's extents; its length is a multiple of 1 MiB.
    void FixExtents(int64_t &total_length, BuilderExtentList &extents) override;

private:
    uint32_t leave_blocks_allocated_ = 0;
    std::map<std::wstring, std::wstring> locator_;
    uint32_t block_size_ = 0;
    uint64_t virtual_disk_size_ = 0;
    uint32_t logical_sector_size_ = 512, physical_sector_size_ = 512;
    uint64_t region_start_;
    Guid virtual_disk_id_;
};

// The BAT; entries are serialised on PrepareForRead and dropped on release.
class VHDxBATTable : public BuilderExtent {
public:
    VHDxBATTable(int64_t position, uint32_t entry_count);
    ~VHDxBATTable() override;
    void SetEntry(uint32_t index, uint64_t offset_mib, uint8_t state);
    void PrepareForRead() override;
    int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) override;
    void ReleaseBuffers() override;

private:
    std::unique_ptr<uint64_t[]> entries_;
    MemoryStream *image_ = nullptr;
};

// One payload block: a window over the source disk, owned by the extent.
class VhdxDataBlockExtent : public BuilderExtent {
public:
    VhdxDataBlockExtent(int64_t position, MappedStream *window);
    ~VhdxDataBlockExtent() override { delete window_; }
    void PrepareForRead() override {}
    int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) override;
    void ReleaseBuffers() override {}

private:
    MappedStream *window_;
};

// The 1 MiB sector bitmap of one chunk of a differencing image.
class VhdxSectorBitmapExtent : public BuilderExtent {
public:
    VhdxSectorBitmapExtent(int64_t position, uint32_t chunk, uint32_t chunk_ratio,
                           uint32_t block_size, SparseStream *source, int *cursor);
    // merge 1: the bitmap is the source's GetSectorBitmap.
    VhdxSectorBitmapExtent(int64_t position, uint32_t chunk, uint32_t chunk_ratio,
                           uint32_t block_size, SparseStream *source, uint32_t merge, int *cursor);
    ~VhdxSectorBitmapExtent() override { delete bitmap_; }
    void PrepareForRead() override;
    int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) override;
    void ReleaseBuffers() override;
    // The source's data extents inside [chunk start, + chunk bytes).
    ExtentList CollectChunkExtents(int64_t chunk_start, int64_t chunk_bytes);

private:
    MemoryStream *bitmap_ = nullptr;
    uint32_t chunk_ratio_, block_size_;
    SparseStream *source_;
    uint32_t chunk_;
    uint32_t merge_;
    int *cursor_;
};

class VHDxDynamicDiskBuilder : public StreamBuilder {
public:
    VHDxDynamicDiskBuilder(SparseStream *source, uint32_t block_size, uint64_t virtual_disk_size,
                           uint32_t chunk_ratio, const Guid &image_guid);
    void FixExtents(int64_t &total_length, BuilderExtentList &extents) override;
    // Inserts the builder's attributes (BAT place) into the set, keys kept.
    void CopyAttributes(ImageAttributes &attributes) const;

private:
    SparseStream *source_;
    uint32_t block_size_;
    uint64_t virtual_disk_size_;
    uint32_t chunk_ratio_;
    Guid image_guid_;
    ImageAttributes attributes_;
};

class VHDxDiffDiskBuilder : public StreamBuilder {
public:
    VHDxDiffDiskBuilder(SparseStream *source, uint32_t block_size, uint64_t virtual_disk_size,
                        uint32_t chunk_ratio, const std::map<std::wstring, std::wstring> &locator,
                        const Guid &image_guid);
    void FixExtents(int64_t &total_length, BuilderExtentList &extents) override;
    void CopyAttributes(ImageAttributes &attributes) const;

private:
    SparseStream *source_;
    uint32_t block_size_;
    uint64_t virtual_disk_size_;
    uint32_t chunk_ratio_;
    std::map<std::wstring, std::wstring> locator_;
    Guid image_guid_;
    ImageAttributes attributes_;
    int bitmap_cursor_ = 0;
};

// Owns its builder.
struct DiskImageFilePlan {
    std::wstring kind;
    std::unique_ptr<StreamBuilder> builder;
    // The builder's Build (caller owns the stream); any failure becomes a
    // plain std::exception after a level-5 line.
    BuiltStream *OpenStream();
};

class DiskImageBuilder {
public:
    virtual ~DiskImageBuilder() = default;
    virtual DiskImageFilePlan *CreateImagePlan(const std::wstring &name,
                                               ImageAttributes &attributes) = 0;
    virtual int Unused() = 0;
    void SetSource(SparseStream *source) { source_ = source; }

protected:
    SparseStream *source_ = nullptr;
};

class VhdxImageBuilder : public DiskImageBuilder {
public:
    VhdxImageBuilder();
    // A dynamic image of the source; the caller owns the result.
    DiskImageFilePlan *CreateImagePlan(const std::wstring &name,
                                       ImageAttributes &attributes) override;
    int Unused() override { return 0; }
    DiskImageFilePlan *CreateDifferencingImagePlan(
        const std::map<std::wstring, std::wstring> &locator, ImageAttributes &attributes);
    void AddGuidAttribute(ImageAttributes &attributes) const;
    // After the image was read, before its plan is destroyed.
    void PublishAttributes(bool differencing, ImageAttributes &attributes) const;
    void SetVirtualDiskSize(uint64_t size) { virtual_disk_size_ = size; }
    const Guid &ImageGuid() const { return image_guid_; }

private:
    uint64_t virtual_disk_size_ = 0;
    Guid image_guid_;
    VHDxDynamicDiskBuilder *dynamic_ = nullptr;
    VHDxDiffDiskBuilder *differencing_ = nullptr;
};
