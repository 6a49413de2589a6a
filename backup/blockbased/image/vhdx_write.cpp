// The VHDX header section, metadata region, BAT and the dynamic and differencing builders.
#include "backup/blockbased/image/vhdx_write.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "messages/debug.h"
#include "messages/msglog.h"

namespace {

// Lays out a new VHDX image as a list of extents, one for each stretch of the file, and converts
// the format's records to and from bytes. A disk builder's FixExtents places the fixed regions
// first, then walks the source's data blocks, adding an extent and setting a BAT entry for each.
// BAT and sector bitmap bytes are built only in PrepareForRead, so entries must be set before it
// and Read must follow it. A differencing disk's bitmaps share one cursor, so they are prepared in
// ascending chunk order. VhdxImageBuilder ties a disk builder to a plan and to the image GUID.
constexpr int kSection = 65536;
constexpr uint64_t kMiB = 1048576;

// Rounds up to a whole MiB: 1 gives 1,048,576, 1,048,577 gives 2,097,152, and 0 stays 0. Region
// lengths go through this because the format places regions, and BAT entries address blocks, in
// whole MiB.
uint64_t round_up_mib(uint64_t n)
{
    return (n + kMiB - 1) / kMiB * kMiB;
}

// The trailing parentheses zero the array. The writers rely on that, as they fill in only their
// own fields and leave the gaps between them and the tail of the section untouched.
uint8_t *zeroed(size_t n)
{
    return new uint8_t[n]();
}

// A zero stream extent that owns its stream, so both live as long as the
// built stream.
class ZeroFillExtent : public BuilderStreamExtent {
public:
    ZeroFillExtent(int64_t start, ZeroStream *zeros)
        : BuilderStreamExtent(start, zeros), zeros_(zeros)
    {}
    // Runs before the base destructor, so the base part must not use the stream while it is being
    // destroyed.
    ~ZeroFillExtent() override { delete zeros_; }

private:
    ZeroStream *zeros_;
};

BuilderExtent *zero_fill(int64_t start, int64_t length)
{
    return new ZeroFillExtent(start, new ZeroStream(length));
}

// The entries go in before the header because the header's checksum covers the whole 64 KiB table.
// The header takes 16 bytes and an entry 32, hence the offsets 16 and 48. The buffer must be
// zeroed and 64 KiB long.
void write_region_table(uint8_t *buffer, const VhdxRegionTableEntry &bat,
                        const VhdxRegionTableEntry &metadata)
{
    bat.Write(buffer, 16);
    metadata.Write(buffer, 48);
    VhdxRegionTableHeader header(2);
    header.Write(buffer, 0);
}

}  // namespace

BuilderExtent *MakeZeroFillExtent(int64_t start, int64_t length)
{
    return zero_fill(start, length);
}

Guid GuidFromWide(const wchar_t *text)
{
    Guid g;
    Utilities::ParseWideGuid(text, &g);
    return g;
}

// Fills exactly one 64 KiB section: 8 signature bytes and 512 bytes of creator text end at 520,
// and the 65,016 bytes cleared after them reach 65,536.
void VhdxFileIdentifier::Write(uint8_t *buffer, int offset) const
{
    Utilities::WriteFixedText("vhdxfile", buffer, offset, 8);
    Utilities::WriteWideText(creator.c_str(), buffer, offset + 8, 256);
    std::memset(buffer + offset + 520, 0, 65016);
}

VhdxHeader::VhdxHeader(uint64_t sequence, const Guid &data_write, const Guid &file_write)
    : sequence_number(sequence), file_write_guid(file_write), data_write_guid(data_write)
{}

// Writes the checksum field as it stands and does not compute it; the caller assigns the result of
// ComputeChecksum first. The fields end at byte 80, and the clearing of 65,456 more completes the
// 64 KiB section, so the buffer needs that much room after offset.
void VhdxHeader::Write(uint8_t *buffer, int offset) const
{
    Utilities::WriteFixedText("head", buffer, offset, 4);
    Utilities::WriteUInt32LE(checksum, buffer, offset + 4);
    Utilities::WriteUInt64LE(sequence_number, buffer, offset + 8);
    Utilities::WriteGuid(file_write_guid, buffer, offset + 16);
    Utilities::WriteGuid(data_write_guid, buffer, offset + 32);
    Utilities::WriteGuid(log_guid, buffer, offset + 48);
    Utilities::WriteUInt16LE(log_version, buffer, offset + 64);
    Utilities::WriteUInt16LE(version, buffer, offset + 66);
    Utilities::WriteUInt32LE(log_length, buffer, offset + 68);
    Utilities::WriteUInt64LE(log_offset, buffer, offset + 72);
    std::memset(buffer + offset + 80, 0, 65456);
}

// Serializes the header into a scratch section and takes the CRC-32C of its first 4,096 bytes, the
// part the format covers. The checksum field is serialized too, so the result is the format's
// value only while that field is still zero: call this before assigning checksum, not after.
uint32_t VhdxHeader::ComputeChecksum() const
{
    // A whole section although only 4,096 bytes are summed, because Write clears up to byte
    // 65,536.
    std::vector<uint8_t> scratch(kSection);
    Write(scratch.data(), 0);
    return Utilities::Crc32c(scratch.data(), 0, 4096);
}

void VhdxRegionTableEntry::Write(uint8_t *buffer, int offset) const
{
    Utilities::WriteGuid(guid, buffer, offset);
    Utilities::WriteUInt64LE(file_offset, buffer, offset + 16);
    Utilities::WriteUInt32LE(length, buffer, offset + 24);
    Utilities::WriteUInt32LE(required, buffer, offset + 28);
}

VhdxRegionTableEntry VhdxRegionTableEntry::Parse(const uint8_t *b, int o)
{
    VhdxRegionTableEntry e(Utilities::ReadGuid(b, o), Utilities::ReadUInt64LE(b, o + 16),
                           Utilities::ReadUInt32LE(b, o + 24));
    e.required = Utilities::ReadUInt32LE(b, o + 28);
    return e;
}

// Keeps the signature and checksum as found and verifies neither; that is left to the caller.
VhdxRegionTableHeader VhdxRegionTableHeader::Parse(const uint8_t *b, int o)
{
    VhdxRegionTableHeader h(Utilities::ReadUInt32LE(b, o + 8));
    h.signature = Utilities::BytesToString(b, o, 4);
    h.checksum = Utilities::ReadUInt32LE(b, o + 4);
    h.reserved = Utilities::ReadUInt32LE(b, o + 12);
    return h;
}

void VhdxMetadataTableHeader::Write(uint8_t *b, int o) const
{
    Utilities::WriteFixedText(signature.c_str(), b, o, 8);
    Utilities::WriteUInt16LE(reserved, b, o + 8);
    Utilities::WriteUInt16LE(entry_count, b, o + 10);
    std::memset(b + o + 12, 0, 20);
}

VhdxMetadataTableHeader VhdxMetadataTableHeader::Parse(const uint8_t *b, int o)
{
    VhdxMetadataTableHeader h;
    h.signature = Utilities::BytesToString(b, o, 8);
    h.reserved = Utilities::ReadUInt16LE(b, o + 8);
    h.entry_count = Utilities::ReadUInt16LE(b, o + 10);
    return h;
}

// Packs the flags into one word: bit 0 user, bit 1 virtual disk, bit 2 required, other_flags from
// bit 3 up. An entry that is required and describes the virtual disk gets 2 + 4 = 6. The sum
// equals a bitwise or only while the three single flags are 0 or 1.
void VhdxMetadataTableEntry::Write(uint8_t *b, int at) const
{
    Utilities::WriteGuid(item, b, at);
    Utilities::WriteUInt32LE(offset, b, at + 16);
    Utilities::WriteUInt32LE(length, b, at + 20);
    Utilities::WriteUInt32LE(is_user + 2 * is_virtual_disk + 4 * is_required + 8 * other_flags, b,
                             at + 24);
    Utilities::WriteUInt32LE(reserved, b, at + 28);
}

// The reverse of Write: a flags word of 6 gives is_user 0, is_virtual_disk 1, is_required 1 and
// other_flags 0.
VhdxMetadataTableEntry VhdxMetadataTableEntry::Parse(const uint8_t *b, int at)
{
    VhdxMetadataTableEntry e;
    e.item = Utilities::ReadGuid(b, at);
    e.offset = Utilities::ReadUInt32LE(b, at + 16);
    e.length = Utilities::ReadUInt32LE(b, at + 20);
    uint32_t flags = Utilities::ReadUInt32LE(b, at + 24);
    e.is_user = flags & 1;
    e.is_virtual_disk = (flags >> 1) & 1;
    e.is_required = (flags >> 2) & 1;
    e.other_flags = flags >> 3;
    e.reserved = Utilities::ReadUInt32LE(b, at + 28);
    return e;
}

void VhdxFileParameters::Write(uint8_t *b, int o) const
{
    Utilities::WriteUInt32LE(block_size, b, o);
    Utilities::WriteUInt32LE(leave_blocks_allocated + 2 * has_parent, b, o + 4);
}

// Bit 0 of the second word is leave_blocks_allocated and bit 1 has_parent; the remaining bits are
// kept, shifted down by two, in other_flags. A word of 2 therefore means a disk with a parent
// whose blocks need not stay allocated.
VhdxFileParameters VhdxFileParameters::Parse(const uint8_t *b, int o)
{
    VhdxFileParameters p;
    p.block_size = Utilities::ReadUInt32LE(b, o);
    uint32_t flags = Utilities::ReadUInt32LE(b, o + 4);
    p.leave_blocks_allocated = flags & 1;
    p.has_parent = (flags >> 1) & 1;
    p.other_flags = flags >> 2;
    return p;
}

void VhdxVirtualDiskSize::Write(uint8_t *b, int o) const
{
    Utilities::WriteUInt64LE(size, b, o);
}

VhdxVirtualDiskSize VhdxVirtualDiskSize::Parse(const uint8_t *b, int o)
{
    return VhdxVirtualDiskSize{Utilities::ReadUInt64LE(b, o)};
}

void VhdxPage83Data::Write(uint8_t *b, int o) const
{
    Utilities::WriteGuid(virtual_disk_id, b, o);
}

VhdxPage83Data VhdxPage83Data::Parse(const uint8_t *b, int o)
{
    return VhdxPage83Data{Utilities::ReadGuid(b, o)};
}

void VhdxSectorSize::Write(uint8_t *b, int o) const
{
    Utilities::WriteUInt32LE(size, b, o);
}

VhdxSectorSize VhdxSectorSize::Parse(const uint8_t *b, int o)
{
    return VhdxSectorSize{Utilities::ReadUInt32LE(b, o)};
}

void VhdxParentLocatorHeader::Write(uint8_t *b, int o) const
{
    Utilities::WriteGuid(locator_type, b, o);
    Utilities::WriteUInt16LE(reserved, b, o + 16);
    Utilities::WriteUInt16LE(count, b, o + 18);
}

VhdxParentLocatorHeader VhdxParentLocatorHeader::Parse(const uint8_t *b, int o)
{
    VhdxParentLocatorHeader h;
    h.locator_type = Utilities::ReadGuid(b, o);
    h.reserved = Utilities::ReadUInt16LE(b, o + 16);
    h.count = Utilities::ReadUInt16LE(b, o + 18);
    return h;
}

// Offsets count from the start of the parent locator, not from the metadata region, and lengths
// are in bytes. The lengths are 16-bit fields, so 32,767 UTF-16 units is the most a key or value
// can have.
void VhdxParentLocatorEntry::Write(uint8_t *b, int o) const
{
    Utilities::WriteUInt32LE(key_offset, b, o);
    Utilities::WriteUInt32LE(value_offset, b, o + 4);
    Utilities::WriteUInt16LE(key_length, b, o + 8);
    Utilities::WriteUInt16LE(value_length, b, o + 10);
}

VhdxParentLocatorEntry VhdxParentLocatorEntry::Parse(const uint8_t *b, int o)
{
    VhdxParentLocatorEntry e;
    e.key_offset = Utilities::ReadUInt32LE(b, o);
    e.value_offset = Utilities::ReadUInt32LE(b, o + 4);
    e.key_length = Utilities::ReadUInt16LE(b, o + 8);
    e.value_length = Utilities::ReadUInt16LE(b, o + 10);
    return e;
}

// Must be the last write to the table. It sets the checksum field to zero, sums the full 64 KiB
// with the entries already in place, then stores the sum. The CRC starts at byte 0 of the buffer
// whatever the offset is, so the table has to start the buffer, with offset 0.
void VhdxRegionTableHeader::Write(uint8_t *buffer, int offset)
{
    Utilities::WriteFixedText("regi", buffer, offset, 4);
    Utilities::WriteUInt32LE(0, buffer, offset + 4);
    Utilities::WriteUInt32LE(entry_count, buffer, offset + 8);
    Utilities::WriteUInt32LE(reserved, buffer, offset + 12);
    checksum = Utilities::Crc32c(buffer, 0, kSection);
    Utilities::WriteUInt32LE(checksum, buffer, offset + 4);
}

VHDxHeaderBuilder::VHDxHeaderBuilder(uint64_t section_start, uint64_t log_offset,
                                     uint64_t log_length, uint64_t bat_offset, uint64_t bat_length,
                                     uint64_t metadata_offset, uint64_t metadata_length,
                                     const Guid &data_write)
    : log_offset_(log_offset), log_length_(log_length), bat_offset_(bat_offset),
      bat_length_(bat_length), metadata_offset_(metadata_offset), metadata_length_(metadata_length),
      section_start_(section_start), data_write_(data_write)
{}

// Emits the identifier, two headers and two region tables, 64 KiB each, then zeros up to the 1 MiB
// mark. The region offsets and lengths must be final by now because they are written into the
// region tables here.
void VHDxHeaderBuilder::FixExtents(int64_t &total_length, BuilderExtentList &extents)
{
    total_length = 1048576;
    DPRINTF(5, "VHDxHeaderBuilder::FixExtents\n");
    int64_t p = static_cast<int64_t>(section_start_);

    uint8_t *identifier = zeroed(kSection);
    VhdxFileIdentifier{L"Block Based Backup"}.Write(identifier, 0);
    extents.push_back(new BuilderBufferExtent(p, kSection, identifier));
    p += kSection;

    Guid file_write;
    Utilities::CreateGuid(&file_write);
    // Both headers carry the same GUIDs and differ in sequence number and checksum. A VHDX reader
    // takes the valid header with the higher number as current, so the second one, 13, wins.
    for (uint64_t sequence : {12u, 13u}) {
        VhdxHeader header(sequence, data_write_, file_write);
        header.checksum = header.ComputeChecksum();
        uint8_t *buffer = zeroed(kSection);
        header.Write(buffer, 0);
        extents.push_back(new BuilderBufferExtent(p, kSection, buffer));
        p += kSection;
    }

    VhdxRegionTableEntry bat(GuidFromWide(kVhdxBatRegionGuid), bat_offset_,
                             static_cast<uint32_t>(bat_length_));
    VhdxRegionTableEntry metadata(GuidFromWide(kVhdxMetadataRegionGuid), metadata_offset_,
                                  static_cast<uint32_t>(metadata_length_));
    // The two copies are identical. The readers declared in vhdx_read.h open a VHDX only when both
    // pass their checks, so neither copy may be left out.
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t *table = zeroed(kSection);
        write_region_table(table, bat, metadata);
        extents.push_back(new BuilderBufferExtent(p, kSection, table));
        p += kSection;
    }
    // Measured to the absolute offset 1 MiB. With a section start of 0, five sections end at
    // 327,680, which leaves 720,896 bytes of zeros.
    uint32_t fill = static_cast<uint32_t>(1048576 - p);
    if (fill != 0)
        extents.push_back(zero_fill(p, fill));
}

void VhdxMetadataBuilder::AddParentLocatorEntry(const std::wstring &key, const std::wstring &value)
{
    locator_.emplace(key, value);
}

// The size in bytes of the locator item: a 20-byte header, 12 bytes per entry, then the texts at
// two bytes per character without terminators. One entry with a 4-character key and a 10-character
// value takes 20 + 12 + 28 = 60. It must agree with what FixExtents writes, since it sets the
// item's length in the metadata table and the size of its buffer.
uint32_t VhdxMetadataBuilder::GetParentLocatorSize() const
{
    if (locator_.empty())
        return 0;
    uint32_t size = 20 + 12 * static_cast<uint32_t>(locator_.size());
    for (const auto &[key, value] : locator_)
        size += 2 * static_cast<uint32_t>(key.size() + value.size());
    return size;
}

// The five fixed items take 40 bytes and the locator follows them directly. This sum, the offsets
// in WriteMetadataTable and the positions in FixExtents describe one layout and have to change
// together.
uint32_t VhdxMetadataBuilder::ComputeSize() const
{
    return 8 + 8 + 16 + 4 + 4 + GetParentLocatorSize();
}

// Fills the first 64 KiB of the region: a 32-byte header, then one 32-byte entry per item. The
// buffer must be zeroed, since the space after the last entry is not written.
void VhdxMetadataBuilder::WriteMetadataTable(uint8_t *buffer) const
{
    struct Item {
        const wchar_t *guid;
        uint32_t offset, length, flags;
    };
    // Offsets count from the start of the metadata region. The items begin at 65,536, right behind
    // the table, so 65,544 here is byte 8 of the item buffer in FixExtents. Flags 4 means
    // required; 6 means required and describing the virtual disk.
    std::vector<Item> items = {
        {kVhdxFileParametersGuid, 65536, 8, 4}, {kVhdxVirtualDiskSizeGuid, 65544, 8, 6},
        {kVhdxPage83Guid, 65552, 16, 6},        {kVhdxLogicalSectorGuid, 65568, 4, 6},
        {kVhdxPhysicalSectorGuid, 65572, 4, 6},
    };
    // Listed only for a differencing disk. 65,576 is 65,536 plus the 40 bytes of fixed items.
    if (HasParentLocator())
        items.push_back({kVhdxParentLocatorGuid, 65576, GetParentLocatorSize(), 4});
    VhdxMetadataTableHeader header;
    header.entry_count = static_cast<uint16_t>(items.size());
    header.Write(buffer, 0);
    int at = 32;
    for (const Item &item : items) {
        VhdxMetadataTableEntry entry;
        entry.item = GuidFromWide(item.guid);
        entry.offset = item.offset;
        entry.length = item.length;
        entry.is_virtual_disk = (item.flags >> 1) & 1;
        entry.is_required = (item.flags >> 2) & 1;
        entry.Write(buffer, at);
        at += 32;
    }
}

// Emits the table, the item area and a zero fill, and reports a length in whole MiB that the
// header section then records. For items under 1 MiB the area is 1,048,576 bytes, the length with
// the table 1,114,112, the fill 983,040 and the total 2 MiB.
void VhdxMetadataBuilder::FixExtents(int64_t &total_length, BuilderExtentList &extents)
{
    DPRINTF(3, "VhdxMetadataBuilder::FixExtents\n");
    uint8_t *table = zeroed(kSection);
    WriteMetadataTable(table);
    int64_t start = static_cast<int64_t>(region_start_);
    extents.push_back(new BuilderBufferExtent(start, kSection, table));

    uint64_t area = round_up_mib(ComputeSize());
    uint8_t *items = zeroed(area);
    VhdxFileParameters{block_size_, leave_blocks_allocated_, HasParentLocator() ? 1u : 0u, 0}.Write(
        items, 0);
    VhdxVirtualDiskSize{virtual_disk_size_}.Write(items, 8);
    VhdxPage83Data{virtual_disk_id_}.Write(items, 16);
    VhdxSectorSize{logical_sector_size_}.Write(items, 32);
    VhdxSectorSize{physical_sector_size_}.Write(items, 36);
    if (HasParentLocator()) {
        // The first byte behind the fixed items, and the origin for the key and value offsets in
        // the locator's entries.
        const int base = 40;
        VhdxParentLocatorHeader header;
        header.locator_type = GuidFromWide(kVhdxLocatorTypeGuid);
        header.count = static_cast<uint16_t>(locator_.size());
        header.Write(items, base);
        int entry = base + 20;
        // The texts start after the last entry and are packed key, value, key, value. With two
        // entries this is 40 + 20 + 24 = 84, so the first key_offset is 84 - 40 = 44.
        int text = base + 20 + 12 * static_cast<int>(locator_.size());
        for (const auto &[key, value] : locator_) {
            // Lengths in bytes of UTF-16LE, as every VHDX reader counts them.
            int key_bytes = 2 * static_cast<int>(key.size());
            int value_bytes = 2 * static_cast<int>(value.size());
            for (size_t i = 0; i < key.size(); ++i)
                Utilities::WriteUInt16LE(static_cast<uint16_t>(key[i]), items,
                                         text + 2 * static_cast<int>(i));
            for (size_t i = 0; i < value.size(); ++i)
                Utilities::WriteUInt16LE(static_cast<uint16_t>(value[i]), items,
                                         text + key_bytes + 2 * static_cast<int>(i));
            VhdxParentLocatorEntry{static_cast<uint32_t>(text - base),
                                   static_cast<uint32_t>(text + key_bytes - base),
                                   static_cast<uint16_t>(key_bytes),
                                   static_cast<uint16_t>(value_bytes)}
                .Write(items, entry);
            entry += 12;
            text += key_bytes + value_bytes;
        }
    }
    extents.push_back(new BuilderBufferExtent(start + kSection, static_cast<int64_t>(area), items));
    uint64_t length = area + kSection;
    DPRINTF(3, "VhdxMetadataBuilder::FixExtents\tMetadata size: %" PRIu64 "\n", length);
    uint64_t rounded = round_up_mib(length);
    uint32_t rest = static_cast<uint32_t>(rounded - length);
    if (rest != 0)
        extents.push_back(zero_fill(start + kSection + static_cast<int64_t>(area), rest));
    total_length = static_cast<int64_t>(rounded);
}

// The length is rounded up to whole MiB and the array is sized from it, not from entry_count, so
// one MiB holds 131,072 entries. The base is initialized first, which makes length_ usable for the
// array. The entries start as zero, and a block that gets no SetEntry stays that way, without data
// in the file.
VHDxBATTable::VHDxBATTable(int64_t position, uint32_t entry_count)
    : BuilderExtent(position, static_cast<int64_t>(round_up_mib(uint64_t{8} * entry_count))),
      entries_(new uint64_t[static_cast<size_t>(length_ / 8)]())
{}

VHDxBATTable::~VHDxBATTable()
{
    delete image_;
}

// Packs a BAT entry: the file offset in MiB from bit 20 up, the block state in the low bits.
// Offset 5 with state 6 gives 5 * 1,048,576 + 6 = 5,242,886. An index past the table, or a call
// after ReleaseBuffers, is ignored without an error. Entries set after PrepareForRead do not reach
// the image it built.
void VHDxBATTable::SetEntry(uint32_t index, uint64_t offset_mib, uint8_t state)
{
    if (entries_ && index < static_cast<uint64_t>(length_ / 8))
        entries_[index] = (offset_mib << 20) | state;
}

void VHDxBATTable::PrepareForRead()
{
    DPRINTF(5, "VHDxBATTable::PrepareForRead.\n");
    // The entries go with the first pass; a second pass would write an empty
    // BAT over a good image's place.
    if (!entries_)
        throw std::runtime_error("VHDxBATTable read a second time");
    delete image_;
    auto *buffer = zeroed(static_cast<size_t>(length_));
    for (int64_t i = 0; i < length_ / 8; ++i)
        Utilities::WriteUInt64LE(entries_[static_cast<size_t>(i)], buffer, static_cast<int>(8 * i));
    // The stream's length is a 32-bit signed number, so the table has to stay below 2 GiB.
    image_ = new MemoryStream(buffer, 1, static_cast<int32_t>(length_));
}

// The position is an offset in the whole image, so the extent's start is taken off to get the
// place in the table.
int32_t VHDxBATTable::Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count)
{
    DPRINTF(7, "VHDxBATTable::Read.\n");
    if (!image_)
        throw std::runtime_error("VHDxBATTable::Read without PrepareForRead");
    image_->SetPosition(position - start_);
    return image_->Read(buffer, offset, count);
}

// Drops the entries along with the serialized image, so unlike a sector bitmap the table cannot be
// prepared again afterwards.
void VHDxBATTable::ReleaseBuffers()
{
    delete image_;
    image_ = nullptr;
    entries_.reset();
}

// The extent is exactly as long as its window, so a source that ends inside its last block gives a
// shorter extent.
VhdxDataBlockExtent::VhdxDataBlockExtent(int64_t position, MappedStream *window)
    : BuilderExtent(position, window->GetLength()), window_(window)
{}

// Needs no PrepareForRead, since the data comes straight from the source through the window. Each
// call moves the window's position.
int32_t VhdxDataBlockExtent::Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count)
{
    DPRINTF(7,
            "VhdxDataBlockExtent::Read: Input stream offset: %" PRId64 "\tExtent Start: %" PRId64
            "\n",
            position, start_);
    window_->SetPosition(position - start_);
    return window_->Read(buffer, offset, count);
}

VhdxSectorBitmapExtent::VhdxSectorBitmapExtent(int64_t position, uint32_t chunk,
                                               uint32_t chunk_ratio, uint32_t block_size,
                                               SparseStream *source, int *cursor)
    : VhdxSectorBitmapExtent(position, chunk, chunk_ratio, block_size, source, 0, cursor)
{}

// A bitmap is 1 MiB whatever the block size: 8,388,608 bits, one per sector of its chunk. The
// cursor belongs to the disk builder and is shared by its bitmap extents, so the builder must
// outlive them.
VhdxSectorBitmapExtent::VhdxSectorBitmapExtent(int64_t position, uint32_t chunk,
                                               uint32_t chunk_ratio, uint32_t block_size,
                                               SparseStream *source, uint32_t merge, int *cursor)
    : BuilderExtent(position, 1048576), chunk_ratio_(chunk_ratio), block_size_(block_size),
      source_(source), chunk_(chunk), merge_(merge), cursor_(cursor)
{}

// Cuts the source's extents to one chunk, starting at the shared cursor so that a full pass does
// not rescan the list for each chunk. This needs ordered extents and chunks visited in ascending
// order. The pieces keep source offsets; the caller makes them relative to the chunk.
ExtentList VhdxSectorBitmapExtent::CollectChunkExtents(int64_t chunk_start, int64_t chunk_bytes)
{
    ExtentList pieces;
    const ExtentList &list = source_->GetExtentsRef();
    if (list.empty())
        return pieces;
    int64_t chunk_end = chunk_start + chunk_bytes;
    ExtentList window{StreamExtent{chunk_start, chunk_bytes, 0, 0}};
    // Steps back one extent because the last one visited may reach into this chunk. If extent 0
    // spans 1 to 5 GiB and chunks are 4 GiB, chunk 0 leaves the cursor at 1, and chunk 1 starts
    // again at 0 to pick up the part from 4 to 5 GiB.
    size_t i = static_cast<size_t>(std::max(*cursor_ - 1, 0));
    for (; i < list.size(); ++i) {
        int32_t inner = 0;
        ExtentList one{list[i]};
        IntersectExtentLists(one, window, pieces, inner);
        // The extents are ordered, so once one reaches the end of the chunk, no later one can have
        // data in it.
        if (list[i].start + list[i].length >= chunk_end) {
            ++i;
            break;
        }
    }
    *cursor_ = static_cast<int>(i);
    return pieces;
}

// Builds the bitmap in which a set bit marks a sector held in this file and a clear bit one to be
// read from the parent. With merge_ set the source supplies the bitmap itself; otherwise it is
// derived from the source's extents. This step advances the shared cursor.
void VhdxSectorBitmapExtent::PrepareForRead()
{
    int64_t chunk_bytes = static_cast<int64_t>(block_size_) * chunk_ratio_;
    DPRINTF(5, "VhdxSectorBitmapExtent::PrepareForRead. MergeStream: %d\n", merge_);
    delete bitmap_;
    auto *buffer = zeroed(1048576);
    bitmap_ = new MemoryStream(buffer, 1, 1048576);
    if (merge_) {
        source_->GetSectorBitmap(buffer, 1048576);
        return;
    }
    int64_t chunk_start = static_cast<int64_t>(chunk_) * chunk_bytes;
    try {
        ExtentList pieces = CollectChunkExtents(chunk_start, chunk_bytes);
        for (StreamExtent &piece : pieces)
            piece.start -= chunk_start;
        // Bits go lowest first within a byte, the VHDX order: sector 10 sets bit 2 of byte 1,
        // value 4. The bound of 8 * 1,048,576 sectors keeps the writes inside the 1 MiB buffer.
        for (const auto &range : RangesToBlockRanges(pieces, GetImageSectorSize()))
            for (long s = range.start; s < range.start + range.length && s < 8 * 1048576; ++s)
                buffer[s / 8] = static_cast<uint8_t>(buffer[s / 8] | (1u << (s % 8)));
    } catch (const std::exception &) {
        msg_print(
            101568, 5, 2,
            "Unable to prepare VHDx sector bitmap for payload chunk beginning at offset = %s.\n",
            ARGDESC_INT64, std::to_string(chunk_start).c_str());
        // Clearing the pointer makes a later Read throw rather than return a partly filled bitmap.
        // The exception thrown next carries no details of the cause; the message above gives only
        // the chunk's offset.
        delete bitmap_;
        bitmap_ = nullptr;
        throw std::exception();
    }
}

int32_t VhdxSectorBitmapExtent::Read(int64_t position, uint8_t *buffer, int32_t offset,
                                     int32_t count)
{
    DPRINTF(7, "VhdxSectorBitmapExtent::Read.\n");
    if (!bitmap_)
        throw std::runtime_error("VhdxSectorBitmapExtent::Read without PrepareForRead");
    bitmap_->SetPosition(position - start_);
    return bitmap_->Read(buffer, offset, count);
}

void VhdxSectorBitmapExtent::ReleaseBuffers()
{
    delete bitmap_;
    bitmap_ = nullptr;
}

namespace {

// The pieces both disk builders share: BAT, metadata, header section, log.
// Returns P0 and leaves the BAT extent to the caller.
struct CommonLayout {
    // The same object as in the extent list, kept at hand so that the builders can set entries
    // while they place blocks.
    VHDxBATTable *bat;
    // The first file offset after the fixed regions, where the payload begins; a whole number of
    // MiB, as BAT entries require.
    int64_t p0;
};

// The order follows what each part needs: the BAT's length fixes where the metadata starts, and
// both lengths go into the header section's region tables. So the header section is made last
// although it comes first in the file. A null locator means a disk without a parent.
CommonLayout add_fixed_regions(BuilderExtentList &extents, uint32_t entries, uint32_t block_size,
                               uint64_t virtual_disk_size, const Guid &image_guid,
                               const std::map<std::wstring, std::wstring> *locator,
                               ImageAttributes &attributes)
{
    auto *bat = new VHDxBATTable(static_cast<int64_t>(kVhdxBatOffset), entries);
    int64_t bat_length = bat->Length();
    attributes.Add("BBB_VHDX_BAT_OFFSET", std::to_string(kVhdxBatOffset));
    attributes.Add("BBB_VHDX_BAT_LENGTH", std::to_string(bat_length));
    extents.push_back(bat);

    uint64_t metadata_start = static_cast<uint64_t>(bat_length) + kVhdxBatOffset;
    VhdxMetadataBuilder metadata(metadata_start);
    metadata.SetBlockSize(block_size);
    metadata.SetVirtualDiskSize(virtual_disk_size);
    metadata.SetLogicalSectorSize(GetImageSectorSize());
    metadata.SetPhysicalSectorSize(GetImageSectorSize());
    Guid disk_id;
    Utilities::CreateGuid(&disk_id);
    metadata.SetVirtualDiskId(disk_id);
    if (locator)
        for (const auto &[key, value] : *locator)
            metadata.AddParentLocatorEntry(key, value);
    int64_t metadata_length = 0;
    metadata.FixExtents(metadata_length, extents);

    VHDxHeaderBuilder header(0, 1048576, 1048576, kVhdxBatOffset, static_cast<uint64_t>(bat_length),
                             metadata_start, static_cast<uint64_t>(metadata_length), image_guid);
    int64_t header_length = 0;
    header.FixExtents(header_length, extents);
    extents.push_back(zero_fill(1048576, 1048576));

    // Puts the extents in file order, since they were made back to front. Only pointers move, so
    // bat stays valid, and the payload extents added later all start behind these.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const BuilderExtent *a, const BuilderExtent *b) {
                         return a->Start() < b->Start();
                     });
    // Adds up header section, BAT, metadata and log. This equals the end of the metadata only
    // while kVhdxBatOffset is 2 MiB, directly behind the log. With a 1 MiB BAT and 2 MiB of
    // metadata, p0 is 5 MiB.
    return CommonLayout{bat, 1048576 + bat_length + metadata_length + 1048576};
}

// The block size, or what is left of the source if that is less: with 2 MiB blocks, the block at 4
// MiB of a 5 MiB source has 1 MiB. The start must lie before the source's end.
int64_t block_length(SparseStream *source, int64_t start, uint32_t block_size)
{
    int64_t rest = source->GetLength() - start;
    return block_size < rest ? block_size : rest;
}

}  // namespace

VHDxDynamicDiskBuilder::VHDxDynamicDiskBuilder(SparseStream *source, uint32_t block_size,
                                               uint64_t virtual_disk_size, uint32_t chunk_ratio,
                                               const Guid &image_guid)
    : source_(source), block_size_(block_size), virtual_disk_size_(virtual_disk_size),
      chunk_ratio_(chunk_ratio), image_guid_(image_guid)
{}

// Places the fixed regions, then only the blocks in which the source has data, packed one after
// another. Without a source the result is an empty disk that ends at the fixed regions.
void VHDxDynamicDiskBuilder::FixExtents(int64_t &total_length, BuilderExtentList &extents)
{
    uint32_t dbs = static_cast<uint32_t>((virtual_disk_size_ + block_size_ - 1) / block_size_);
    // A BAT keeps one bitmap slot after every chunk_ratio blocks, even though this disk type
    // leaves the slots unused; none is needed after the last chunk. With a ratio of 2,048, 2,048
    // blocks take 2,048 entries and 2,049 take 2,050. The disk size must not be zero, as dbs - 1
    // is unsigned.
    uint32_t entries = dbs + (dbs - 1) / chunk_ratio_;
    DPRINTF(5, "VHDxDynamicDiskBuilder::FixExtents dbsCount: %u  nBATEntries: %u\n", dbs, entries);
    CommonLayout layout = add_fixed_regions(extents, entries, block_size_, virtual_disk_size_,
                                            image_guid_, nullptr, attributes_);
    total_length = layout.p0;
    if (!source_)
        return;
    const ExtentList source_extents = source_->GetExtents();
    RequireOrderedExtents(source_extents);
    uint64_t mib = static_cast<uint64_t>(layout.p0) >> 20;
    int64_t pos = layout.p0;
    auto ranges = RangesToBlockRanges(source_extents, block_size_);
    DPRINTF(3, "Vhdx Data block Extent: Total Ranges: %zu\n", ranges.size());
    for (const auto &range : ranges) {
        DPRINTF(3, "Vhdx Data block Extent: Range start: %ld\t Count:%ld\n", range.start,
                range.length);
        for (long b = range.start; b < range.start + range.length; ++b) {
            int64_t start = static_cast<int64_t>(b) * block_size_;
            int64_t blen = block_length(source_, start, block_size_);
            DPRINTF(5,
                    "Vhdx new payload: VhdxDataBlockExtent payloadOffsetInMB: %" PRIu64
                    "\t\tstreamPos: %" PRId64 "\t\tblockStart: %" PRId64 "\t\tsubLength:%" PRId64
                    "\n",
                    mib, pos, start, blen);
            auto *window = new SubStream(source_, start, blen);
            extents.push_back(new VhdxDataBlockExtent(pos, window));
            // Adding b / chunk_ratio_ steps over the bitmap slots: with a ratio of 2,048, block
            // 2,047 is entry 2,047 and block 2,048 is entry 2,049. State 6 marks the block as
            // fully present.
            layout.bat->SetEntry(static_cast<uint32_t>(b + b / chunk_ratio_), mib, 6);
            // Counts in MiB what pos counts in bytes, so the fixed step of 2 ties this loop to 2
            // MiB blocks. The entry above must be set before this moves on.
            mib += 2;
            pos += blen;
        }
    }
    total_length = pos;
}

void VHDxDynamicDiskBuilder::CopyAttributes(ImageAttributes &attributes) const
{
    for (const auto &[key, value] : attributes_.Narrow())
        attributes.Add(key, value);
}

VHDxDiffDiskBuilder::VHDxDiffDiskBuilder(SparseStream *source, uint32_t block_size,
                                         uint64_t virtual_disk_size, uint32_t chunk_ratio,
                                         const std::map<std::wstring, std::wstring> &locator,
                                         const Guid &image_guid)
    : source_(source), block_size_(block_size), virtual_disk_size_(virtual_disk_size),
      chunk_ratio_(chunk_ratio), locator_(locator), image_guid_(image_guid)
{}

// Like the dynamic layout, but each chunk's payload blocks are followed by the chunk's sector
// bitmap, and the metadata names the parent through the locator.
void VHDxDiffDiskBuilder::FixExtents(int64_t &total_length, BuilderExtentList &extents)
{
    uint32_t dbs = static_cast<uint32_t>((virtual_disk_size_ + block_size_ - 1) / block_size_);
    // Here each chunk counts in full, with its bitmap slot, even if the last one is only partly
    // used. With a ratio of 2,048, 2,049 blocks need 2 chunks and 2 * 2,049 = 4,098 entries.
    uint32_t sbs = (dbs + chunk_ratio_ - 1) / chunk_ratio_;
    uint32_t entries = (chunk_ratio_ + 1) * sbs;
    DPRINTF(5, "VHDxDiffDiskBuilder::FixExtents dbsCount: %u  sbsCount: %u  nBATEntries: %u\n", dbs,
            sbs, entries);
    CommonLayout layout = add_fixed_regions(extents, entries, block_size_, virtual_disk_size_,
                                            image_guid_, &locator_, attributes_);
    total_length = layout.p0;
    if (!source_)
        return;
    uint64_t mib = static_cast<uint64_t>(layout.p0) >> 20;
    int64_t pos = layout.p0;
    uint32_t chunk = 0;
    bool seen = false;
    auto add_bitmap = [&](uint32_t c) {
        extents.push_back(new VhdxSectorBitmapExtent(pos, c, chunk_ratio_, block_size_, source_,
                                                     &bitmap_cursor_));
        // The bitmap slot is the last of its chunk's chunk_ratio_ + 1 entries: with a ratio of
        // 2,048, chunk 0 uses entry 2,048 and chunk 1 entry 4,097.
        layout.bat->SetEntry(chunk_ratio_ + c * (chunk_ratio_ + 1), mib, 6);
        mib += 1;
        pos += 1048576;
    };
    // The chunks' bitmaps walk the source's extents with one cursor, in order.
    const ExtentList source_extents = source_->GetExtents();
    RequireOrderedExtents(source_extents);
    for (const auto &range : RangesToBlockRanges(source_extents, block_size_)) {
        for (long b = range.start; b < range.start + range.length; ++b) {
            seen = true;
            uint32_t k = static_cast<uint32_t>(b / chunk_ratio_);
            // The first block of a new chunk closes the previous one. Since chunk starts at 0,
            // chunk 0 gets a bitmap even when the first data lies in a later chunk, while chunks
            // passed over between two blocks get none.
            if (k != chunk)
                add_bitmap(chunk);
            int64_t start = static_cast<int64_t>(b) * block_size_;
            int64_t blen = block_length(source_, start, block_size_);
            if (blen != block_size_)
                msg_print(102270, 0, 2, "VHDx last payload block is less than block size.\n");
            auto *window = new SubStream(source_, start, blen);
            extents.push_back(new VhdxDataBlockExtent(pos, window));
            // State 7 marks the block as partially present, so a reader consults the sector bitmap
            // to choose between this file and the parent. Dynamic disks use 6 because they have no
            // parent.
            layout.bat->SetEntry(static_cast<uint32_t>(b + b / chunk_ratio_), mib, 7);
            mib += 2;
            pos += blen;
            chunk = k;
        }
    }
    // The loop closes a chunk only when the next one begins, so the last one is closed here. A
    // source without data gets no bitmap at all.
    if (seen)
        add_bitmap(chunk);
    total_length = pos;
}

// The BAT's offset and length are recorded during FixExtents; before that there is nothing to
// copy.
void VHDxDiffDiskBuilder::CopyAttributes(ImageAttributes &attributes) const
{
    for (const auto &[key, value] : attributes_.Narrow())
        attributes.Add(key, value);
}

// One GUID per builder: it is published as VHDX_GUID and also written to the headers as the data
// write GUID, the value by which a differencing disk recognizes its parent.
VhdxImageBuilder::VhdxImageBuilder()
{
    Utilities::CreateGuid(&image_guid_);
}

void VhdxImageBuilder::AddGuidAttribute(ImageAttributes &attributes) const
{
    wchar_t wide[128] = {};
    Utilities::GuidToWideString(image_guid_, wide, 128);
    char text[256] = {};
    size_t len = 0;
    qj_wcs_to_utf8s(text, wide, sizeof text, &len);
    attributes.Add("VHDX_GUID", text);
}

// The plan owns the disk builder, and the caller gets the plan. dynamic_ is only a second pointer
// to that builder, valid as long as the plan lives. With a source, its length overrides the
// configured disk size.
DiskImageFilePlan *VhdxImageBuilder::CreateImagePlan(const std::wstring &,
                                                     ImageAttributes &attributes)
{
    uint64_t size = source_ ? static_cast<uint64_t>(source_->GetLength()) : virtual_disk_size_;
    AddGuidAttribute(attributes);
    // The blocks covered by one 1 MiB bitmap: 8,388,608 sectors' worth of data divided by the
    // block size. For 2 MiB blocks and 512-byte sectors this is 4 * 512 = 2,048. Dividing first
    // keeps the numbers small, as 8,388,608 * 512 is already 2^32, and is exact only for block
    // sizes that divide 8 MiB.
    uint32_t chunk_ratio = (8388608 / kVhdxBlockSize) * GetImageSectorSize();
    dynamic_ = new VHDxDynamicDiskBuilder(source_, kVhdxBlockSize, size, chunk_ratio, image_guid_);
    return new DiskImageFilePlan{L"VHDX", std::unique_ptr<StreamBuilder>(dynamic_)};
}

DiskImageFilePlan *VhdxImageBuilder::CreateDifferencingImagePlan(
    const std::map<std::wstring, std::wstring> &locator, ImageAttributes &attributes)
{
    uint64_t size = source_ ? static_cast<uint64_t>(source_->GetLength()) : virtual_disk_size_;
    AddGuidAttribute(attributes);
    uint32_t chunk_ratio = (8388608 / kVhdxBlockSize) * GetImageSectorSize();
    differencing_ = new VHDxDiffDiskBuilder(source_, kVhdxBlockSize, size, chunk_ratio, locator,
                                            image_guid_);
    return new DiskImageFilePlan{L"VHDX", std::unique_ptr<StreamBuilder>(differencing_)};
}

// Call it after the plan's builder has run FixExtents and while the plan still exists, because the
// pointers used here do not own the builders. If no plan of the requested kind was made, nothing
// is added.
void VhdxImageBuilder::PublishAttributes(bool differencing, ImageAttributes &attributes) const
{
    if (differencing && differencing_)
        differencing_->CopyAttributes(attributes);
    else if (!differencing && dynamic_)
        dynamic_->CopyAttributes(attributes);
}
