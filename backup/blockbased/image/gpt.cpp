// The virtual GPT disk around a volume: MBR, headers, entry arrays, the volume at 2 MiB.
#include "backup/blockbased/image/gpt.h"

#include <cinttypes>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "backup/blockbased/image/virt_synth.h"
#include "messages/debug.h"

namespace {

// Lays out a GPT disk around a volume as a list of extents, each placed at a fixed byte offset:
// small in-memory buffers for the partition structures and one extent that maps the source stream.
// Callers set the source, and the synthesis values if wanted, before FixExtents, which builds the
// structures first and then places the volume at the offset that step has set. Two sizes run
// through the arithmetic: the unrounded one ends the partition and the MBR record, the rounded one
// places the backup header and backup entries.
constexpr int64_t kSector = 512;
constexpr int64_t kEntryBytes = 128 * 128;
// Rounds up to whole sectors: (512 + 16384 - 1) / 512 = 32. The usable range and the place of the
// backup entries both depend on it.
constexpr int64_t kEntrySectors = (kSector + kEntryBytes - 1) / kSector;  // 32
// LBA 4096. GetGptDiskSize adds the same amount as a literal, so the two must change together.
constexpr uint64_t kPartitionOffset = 2097152;

// Starts from all ones and inverts the result, the CRC-32 form that GPT headers and entry arrays
// use.
uint32_t crc32_of(const uint8_t *p, int n)
{
    return ~Utilities::Crc32Update(0xFFFFFFFFu, p, 0, n);
}

}  // namespace

uint64_t GetGptDiskSize(uint64_t volume_size, uint32_t)
{
    // The reserve depends on the volume size alone, and exactly 16 GiB already takes the larger
    // one. The 34304 bytes are 67 sectors: the MBR, two headers and two arrays of 32. A 1 GiB
    // volume gives 1073741824 + 2097152 + 34304 + 33554432 = 1109427712 bytes, or 2166851 sectors.
    uint64_t reserve = volume_size < 17179869184ull ? 33554432ull : 134217728ull;
    return volume_size + 2097152 + 34304 + reserve;
}

DiskGeometry DiskGeometry::ForCapacity(int64_t size)
{
    DiskGeometry g;
    // Each limit is the most that 1024 cylinders of 63 sectors hold with that head count: 1024 *
    // 16 * 63 * 512 = 0x1F800000. A size equal to the limit still takes the smaller count.
    if (size <= 0x1F800000)
        g.heads = 16;
    else if (size <= 0x3F000000)
        g.heads = 32;
    else if (size <= 0x7E000000)
        g.heads = 64;
    else if (size <= 0xFC000000)
        g.heads = 128;
    else
        g.heads = 255;
    g.sectors_per_track = 63;
    g.bytes_per_sector = 512;
    int64_t cylinders = size / (63 * static_cast<int64_t>(g.heads) * 512);
    // Above the last limit the cylinder count stops at 1024, so the geometry then describes less
    // than the real size. 1 GiB takes 64 heads and 1073741824 / 2064384 = 520 cylinders.
    g.cylinders = static_cast<int32_t>(cylinders > 1024 ? 1024 : cylinders);
    return g;
}

// Keeps heads, sectors and sector size and recomputes only the cylinders, rounding down and,
// unlike ForCapacity, without the 1024 limit. The three kept values must be nonzero because they
// form the divisor.
DiskGeometry DiskGeometry::WithCylindersFor(const DiskGeometry &geometry, int64_t size)
{
    DiskGeometry g = geometry;
    g.cylinders = static_cast<int32_t>(
        size / (static_cast<int64_t>(g.bytes_per_sector) * g.sectors_per_track * g.heads));
    return g;
}

DiskGeometry::Chs DiskGeometry::LbaToChs(int64_t lba) const
{
    if (lba < 0)
        throw std::runtime_error("Logical Block Address is negative\n");
    // Heads and sectors per track must be nonzero. Cylinder and head count from 0 but sectors from
    // 1: with 255 heads and 63 sectors, LBA 4096 is cylinder 0, head 65, sector 2.
    int64_t per_cylinder = static_cast<int64_t>(heads) * sectors_per_track;
    return Chs{lba / per_cylinder, (lba % per_cylinder) / sectors_per_track,
               lba % sectors_per_track + 1};
}

void BiosPartitionRecord::Write(uint8_t *b, int o) const
{
    b[o] = status;
    b[o + 1] = start_head;
    // The cylinder has ten bits: the upper two share this byte with the six-bit sector, the lower
    // eight go in the next byte. Cylinder 1023 with sector 63 gives FF FF, so callers must keep
    // the cylinder at 1023 or below.
    b[o + 2] = static_cast<uint8_t>(((start_cylinder >> 8) << 6) | (start_sector & 0x3F));
    b[o + 3] = static_cast<uint8_t>(start_cylinder & 0xFF);
    b[o + 4] = type;
    b[o + 5] = end_head;
    b[o + 6] = static_cast<uint8_t>(((end_cylinder >> 8) << 6) | (end_sector & 0x3F));
    b[o + 7] = static_cast<uint8_t>(end_cylinder & 0xFF);
    Utilities::WriteUInt32LE(first_lba, b, o + 8);
    Utilities::WriteUInt32LE(sector_count, b, o + 12);
}

void GptHeader::Write(uint8_t *b, int o)
{
    // Assembled in a zeroed local image so that the CRC field and the reserved bytes after it are
    // zero while the checksum is taken.
    uint8_t image[92] = {};
    std::memcpy(image, "EFI PART", 8);
    Utilities::WriteUInt32LE(revision, image, 8);
    Utilities::WriteUInt32LE(header_size, image, 12);
    Utilities::WriteUInt64LE(my_lba, image, 24);
    Utilities::WriteUInt64LE(alternate_lba, image, 32);
    Utilities::WriteUInt64LE(first_usable_lba, image, 40);
    Utilities::WriteUInt64LE(last_usable_lba, image, 48);
    Utilities::WriteGuid(disk_guid, image, 56);
    Utilities::WriteUInt64LE(entry_lba, image, 72);
    Utilities::WriteUInt32LE(entry_count, image, 80);
    Utilities::WriteUInt32LE(entry_size, image, 84);
    Utilities::WriteUInt32LE(entry_array_crc, image, 88);
    // Must come after all other fields and before the CRC itself is stored, since the header CRC
    // is defined over the header with that field zero. It also covers entry_array_crc, so the
    // caller has to set that first.
    header_crc = crc32_of(image, 92);
    Utilities::WriteUInt32LE(header_crc, image, 16);
    std::memcpy(b + o, image, 92);
}

GptVolumeBuilder::GptVolumeBuilder(uint64_t disk_size, const DiskGeometry &geometry,
                                   uint64_t unrounded_size)
    : disk_size_(disk_size), geometry_(geometry), unrounded_size_(unrounded_size)
{}

void GptVolumeBuilder::SetSynthesis(int64_t base_handle, int64_t bat_offset, int64_t bat_length,
                                    int64_t start_volume_offset, const ExtentList *changed)
{
    // Only stores the values; FixExtents reads them, so this has to be called before it. Without
    // this call the volume is mapped as a plain sparse stream.
    synthesis_ = true;
    base_handle_ = base_handle;
    bat_offset_ = bat_offset;
    bat_length_ = bat_length;
    start_volume_offset_ = start_volume_offset;
    changed_ = changed;
}

void GptVolumeBuilder::WriteMbrPartition(int64_t first_lba, int64_t last_lba, uint8_t type,
                                         bool bootable, uint8_t *buffer)
{
    auto clamp = [](DiskGeometry::Chs c) {
        // CHS cannot express cylinder 1024 or above, so such an address becomes 1023/254/63,
        // stored as FE FF FF. Readers then have to rely on the LBA fields.
        return c.cylinder >= 1024 ? DiskGeometry::Chs{1023, 254, 63} : c;
    };
    DiskGeometry::Chs start = clamp(geometry_.LbaToChs(first_lba));
    DiskGeometry::Chs end = clamp(geometry_.LbaToChs(last_lba));
    BiosPartitionRecord r;
    r.status = bootable ? 0x80 : 0;
    r.start_cylinder = static_cast<int16_t>(start.cylinder);
    r.start_head = static_cast<uint8_t>(start.head);
    r.start_sector = static_cast<uint8_t>(start.sector);
    r.type = type;
    r.end_cylinder = static_cast<int16_t>(end.cylinder);
    r.end_head = static_cast<uint8_t>(end.head);
    r.end_sector = static_cast<uint8_t>(end.sector);
    r.first_lba = static_cast<uint32_t>(first_lba);
    // A disk past what 32 bits count says "the whole disk" rather than a
    // wrapped, too small count.
    int64_t count = last_lba - first_lba + 1;
    r.sector_count = count > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(count);
    // 446 is the first of the four partition slots in the MBR. The other slots and the signature
    // are left as the caller prepared them.
    r.Write(buffer, 446);
    DPRINTF(2, "Writing BiosPartitionRecord fields to buffer %p, offset %d\n",
            static_cast<void *>(buffer), 446);
    DPRINTF(5, "\tstatus = %d\n", r.status);
    DPRINTF(5, "\tstart head = %d\n", r.start_head);
    DPRINTF(5, "\tlba   start  = %d\n", static_cast<int>(r.first_lba));
    DPRINTF(5, "\tlba   length  = %d\n", static_cast<int>(r.sector_count));
    DPRINTF(5, "\ttype  = %d\n", r.type);
}

void GptVolumeBuilder::WriteProtectiveMbr(int64_t first_cylinder, int64_t last_cylinder,
                                          uint8_t type, bool bootable, uint8_t *buffer)
{
    // The cylinders are only checked and do not set the range. BuildGptExtents passes 0 and
    // cylinders - 1, so a geometry with fewer than two cylinders ends in a throw here.
    if (first_cylinder < 0)
        throw std::runtime_error("First cylinder must be Zero or greater");
    if (first_cylinder >= last_cylinder)
        throw std::runtime_error("Last cylinder must be greater than first");
    // Starts behind the MBR and ends on the same LBA as the partition entry: an unrounded size of
    // 2166851 sectors gives LBA 1 to 2166817. Both use the same 34, so a change to one needs the
    // other.
    WriteMbrPartition(1, static_cast<int64_t>(unrounded_size_ / kSector) - 34, type, bootable,
                      buffer);
}

void GptPartitionEntry::Write(uint8_t *buffer, int offset) const
{
    // The fields fill the 128 bytes exactly: two GUIDs of 16, three 8-byte numbers and 72 bytes of
    // name.
    Utilities::WriteGuid(type_guid, buffer, offset);
    Utilities::WriteGuid(unique_guid, buffer, offset + 16);
    Utilities::WriteUInt64LE(first_lba, buffer, offset + 32);
    Utilities::WriteUInt64LE(last_lba, buffer, offset + 40);
    Utilities::WriteUInt64LE(attributes, buffer, offset + 48);
    // A longer name would run into the next entry.
    Utilities::WriteWideText(name.substr(0, 36).c_str(), buffer, offset + 56, 72);
}

void GptVolumeBuilder::WritePartitionEntry(uint8_t *entries)
{
    GptPartitionEntry entry;
    // The well-known type GUID for a basic data partition. Only slot 0 is filled; the other 127
    // stay zero, which marks them unused.
    Utilities::ParseGuid("{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", &entry.type_guid);
    Utilities::CreateGuid(&entry.unique_guid);
    entry.first_lba = kPartitionOffset / kSector;
    // Leaves 33 sectors between the partition and the unrounded end, the room of one entry array
    // and one header.
    entry.last_lba = unrounded_size_ / kSector - 34;
    entry.name = L"primary";
    entry.Write(entries, 0);
    // Set only here, so the offset is 0 until the entry has been written.
    partition_offset_ = kPartitionOffset;
    last_lba_offset_ = entry.last_lba * kSector;
}

void GptVolumeBuilder::BuildGptExtents(BuilderExtentList &extents)
{
    // Counts the rounded disk, so the backup structures end on its last sector. For the 1 GiB
    // volume rounded to 1060 MiB this is 2170880: backup header at LBA 2170879, backup entries at
    // 2170847, last usable LBA 2170846.
    int64_t sectors = static_cast<int64_t>(disk_size_ / kSector);
    auto *mbr = new uint8_t[512]();
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    try {
        WriteProtectiveMbr(0, geometry_.cylinders - 1, 0xEE, false, mbr);
    } catch (...) {
        // No extent refers to the buffer yet, so it is released here before the error goes on.
        delete[] mbr;
        throw;
    }
    extents.push_back(new BuilderBufferExtent(0, 512, mbr));
    DPRINTF(3, "Gpt partition builder extent for MBR entry: offset 0, len = 512.\n");

    auto *entries = new uint8_t[kEntryBytes]();
    GptHeader header;
    header.my_lba = 1;
    header.alternate_lba = static_cast<uint64_t>(sectors - 1);
    header.first_usable_lba = kEntrySectors + 2;
    header.last_usable_lba = static_cast<uint64_t>(sectors - 1 - kEntrySectors - 1);
    Utilities::CreateGuid(&header.disk_guid);
    header.entry_lba = 2;
    WritePartitionEntry(entries);
    // Taken after the entry is written and over all 16384 bytes, empty slots included. The value
    // goes into both headers, so it must be known before the first header is written.
    header.entry_array_crc = crc32_of(entries, static_cast<int>(kEntryBytes));

    auto *primary = new uint8_t[512]();
    header.Write(primary, 0);
    extents.push_back(new BuilderBufferExtent(512, 512, primary));
    DPRINTF(3, "Gpt partition builder extent for primary header: offset %d, len = %d.\n", 512, 512);

    // The same header object is reused so that both copies share the disk GUID, usable range and
    // array CRC. Only its own place, the other header's place and the entry array change, and
    // Write computes a new header CRC for them.
    header.my_lba = static_cast<uint64_t>(sectors - 1);
    header.alternate_lba = 1;
    header.entry_lba = static_cast<uint64_t>(sectors - 1 - kEntrySectors);
    auto *backup = new uint8_t[512]();
    header.Write(backup, 0);
    extents.push_back(new BuilderBufferExtent((sectors - 1) * kSector, 512, backup));
    DPRINTF(3, "Gpt partition builder extent for alternate header: offset %" PRId64 ", len = %d.\n",
            (sectors - 1) * kSector, 512);

    extents.push_back(new BuilderBufferExtent(1024, kEntryBytes, entries));
    DPRINTF(3, "Gpt partition builder extent for first entries: offset %d, len = %d.\n", 1024,
            static_cast<int>(kEntryBytes));
    // Each extent gets its own buffer. The copy has to stay identical to the primary array because
    // both headers carry the same array CRC.
    auto *copy = new uint8_t[kEntryBytes];
    std::memcpy(copy, entries, kEntryBytes);
    int64_t backup_entries = (sectors - 1 - kEntrySectors) * kSector;
    extents.push_back(new BuilderBufferExtent(backup_entries, kEntryBytes, copy));
    DPRINTF(3,
            "Gpt partition builder extent for secondary entries added: offset %" PRId64
            ", len = %d.\n",
            backup_entries, static_cast<int>(kEntryBytes));
}

void GptVolumeBuilder::FixExtents(int64_t &total_length, BuilderExtentList &extents)
{
    try {
        total_length = static_cast<int64_t>(disk_size_);
        try {
            BuildGptExtents(extents);
        } catch (const std::exception &e) {
            DPRINTF(0, "GPT based volume disk initialize exception occured :%s.\n", e.what());
            // The cause is logged above and dropped: the outer handler catches this bare exception
            // and throws another, so callers of FixExtents get no message. Extents added before
            // the failure stay in the list.
            throw std::exception();
        }
        // Without a source, or with one that has no extents, the disk consists of the GPT
        // structures alone. This is a normal return, with the total length already set.
        if (!source_ || source_->GetExtentsRef().empty()) {
            DPRINTF(1, "Volume extents count is zero.\n");
            return;
        }
        // Read only after BuildGptExtents has set it; earlier it would be 0 and put the volume
        // over the MBR.
        int64_t at = static_cast<int64_t>(partition_offset_);
        if (synthesis_)
            extents.push_back(new BuilderVirtSynthSparseStreamExtent(at, source_, base_handle_,
                                                                     bat_offset_,
                                                                     start_volume_offset_,
                                                                     bat_length_, changed_));
        else
            extents.push_back(new BuilderSparseStreamExtent(at, source_));
    } catch (const std::exception &e) {
        DPRINTF(
            5,
            "Could not create builder extents to create GPT based volume disk, exception msg %s.\n",
            e.what());
        throw std::exception();
    }
}
