// Reading a VHDX chain's members, the presence scan, the merge builder's two
// layouts and the volume's extents in the final stream.
#include "mysql/restore/vhdx_chain.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <strings.h>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "mysql/restore/vhdx_merge_extent.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/fsys/fsys_info.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr int64_t kHeaderOffset = 65536;
constexpr int kHeaderSize = 4096;

// A multiple of 1 MiB stays as it is, 0 included, and 1 becomes 1048576.
uint64_t round_up_mib(uint64_t n)
{
    return (n + kMiB - 1) / kMiB * kMiB;
}

// A last block that is only partly used counts as a whole one: 4 GiB + 1 byte gives 2049 blocks.
uint64_t block_count(uint64_t virtual_disk_size)
{
    return (virtual_disk_size + kBbbBlockSize - 1) / kBbbBlockSize;
}

uint64_t bat_entry_count(uint64_t virtual_disk_size)
{
    const uint64_t dbs = block_count(virtual_disk_size);
    // A bitmap entry is counted only when payload entries follow it: 2048 blocks need 2048
    // entries, and 2049 blocks need 2050. An empty disk is handled apart because dbs - 1 would
    // wrap around.
    return dbs == 0 ? 0 : dbs + (dbs - 1) / kBbbChunkRatio;
}

// The first header, signature "head", with its CRC-32C over 4 KiB taken
// with the checksum field zeroed.
void check_header(Stream *stream)
{
    uint8_t header[kHeaderSize] = {};
    stream->SetPosition(kHeaderOffset);
    uint32_t got = 0;
    // A read that throws is treated like a short one, so a file too small for a header gets the
    // same error text as a damaged header.
    try {
        got = stream->ReadFully(header, 0, kHeaderSize);
    } catch (const std::exception &) {
        got = 0;
    }
    // The stored value has to be taken out before the field is zeroed, since the CRC covers the
    // header with zeros in that place.
    const uint32_t stored = Utilities::ReadUInt32LE(header, 4);
    std::memset(header + 4, 0, 4);
    if (got != kHeaderSize || std::memcmp(header, "head", 4) != 0 ||
        Utilities::Crc32c(header, 0, kHeaderSize) != stored)
        throw std::runtime_error("ERROR: Found invalid VHDx header.");
}

VdfHandle *open_member(Stream *stream)
{
    // A stream on a file system goes to the opener made for that type, and others use the general
    // one. The caller tests the result for null.
    if (auto *fsys = dynamic_cast<DfaFsysStream *>(stream))
        return OpenVdfHandleOnFsysStream(fsys, nullptr);
    return OpenVdfHandleOnStream(stream);
}

// The metadata region's length as this system's image writer makes it.
uint64_t metadata_length(uint64_t region_start, uint32_t block_size, uint64_t virtual_disk_size)
{
    // The length is measured by running the real metadata builder and not taken from a constant,
    // so it agrees with what FixExtents lays out for the same block and disk size.
    VhdxMetadataBuilder metadata(region_start);
    metadata.SetBlockSize(block_size);
    metadata.SetVirtualDiskSize(virtual_disk_size);
    metadata.SetLogicalSectorSize(512);
    metadata.SetPhysicalSectorSize(512);
    BuilderExtentList scratch;
    int64_t length = 0;
    metadata.FixExtents(length, scratch);
    // The extents were needed only to find the length. The list holds plain pointers, so they are
    // freed here.
    StreamBuilder::DeleteExtents(scratch);
    return static_cast<uint64_t>(length);
}

constexpr int kWindow = 65536;
constexpr int kRegionTable = 196608;

// GUIDs are compared in their text form, and upper or lower case makes no difference.
bool same_guid(const Guid &g, const char *text)
{
    char got[128] = "";
    Utilities::GuidToString(g, got);
    return strcasecmp(got, text) == 0;
}

// 64 KiB at offset, or a refusal: the structures lie inside the file.
std::vector<uint8_t> read_window(Stream *stream, uint64_t offset)
{
    std::vector<uint8_t> window(kWindow);
    stream->SetPosition(static_cast<int64_t>(offset));
    // The full 64 KiB must be there, even if the entries used in it are fewer. Callers can then
    // parse anywhere in the window without another test against the file's end.
    if (stream->ReadFully(window.data(), 0, kWindow) != static_cast<uint32_t>(kWindow))
        throw std::runtime_error("ERROR: VHDx metadata lies beyond the end of the file.");
    return window;
}

// The full image's metadata items, as the merge reads them, must say what
// the image reader found.
void check_metadata(Stream *stream, const VdfHandle &h)
{
    const std::vector<uint8_t> regions = read_window(stream, kRegionTable);
    // The count comes from the file, so it is capped at the entries that fit after the 16-byte
    // header: (65536 - 16) / 32 = 2047.
    const uint32_t count =
        std::min<uint32_t>(VhdxRegionTableHeader::Parse(regions.data(), 0).GetEntryCount(),
                           (kWindow - 16) / 32);
    uint64_t metadata = 0;
    // The search ends at the first metadata entry with an offset other than zero. If metadata
    // stays 0, no usable region was found.
    for (uint32_t i = 0; i < count && !metadata; ++i) {
        const auto entry = VhdxRegionTableEntry::Parse(regions.data(),
                                                       static_cast<int>(16 + 32 * i));
        if (same_guid(entry.GetGuid(), "{8B7CA206-4790-4B9A-B8FE-575F050F886E}"))
            metadata = entry.GetFileOffset();
    }
    if (!metadata)
        throw std::runtime_error("ERROR: VHDx image without a metadata region.");
    const std::vector<uint8_t> table = read_window(stream, metadata);
    // Here the header takes 32 bytes, and 2047 entries fill the window exactly: 32 + 2047 * 32 =
    // 65536.
    const uint16_t items =
        std::min<uint16_t>(VhdxMetadataTableHeader::Parse(table.data(), 0).GetEntryCount(),
                           (kWindow - 32) / 32);
    if (items == 0)
        throw std::runtime_error("ERROR: VHDx image without metadata items.");
    // The items are read through one window that starts at the first entry's item. GetMetaData
    // refuses an item that lies before that point or runs past the window.
    const uint32_t first = VhdxMetadataTableEntry::Parse(table.data(), 32).GetOffset();
    const std::vector<uint8_t> window = read_window(stream, metadata + first);
    // The values start at 0, so an image without a block size item fails the comparison below, as
    // the caller has already required 2 MiB.
    uint64_t size = 0;
    uint32_t block = 0, parent = 0;
    for (uint16_t i = 0; i < items; ++i) {
        const auto entry = VhdxMetadataTableEntry::Parse(table.data(), 32 + 32 * i);
        GetMetaData(window.data(), window.size(), first, entry.GetOffset(), entry.GetLength(),
                    entry, &size, &block, &parent);
    }
    if (size != h.virtual_disk_size || block != h.block_size)
        throw std::runtime_error("ERROR: VHDx metadata items disagree with the image.");
}

// Every block and sector bitmap block the BAT maps lies inside the file: a
// member that points past its end is refused before anything is written.
void check_bat_within(const VdfHandle &h, uint64_t disk_size, int64_t file_length)
{
    if (file_length <= 0)
        throw std::runtime_error("ERROR: VHDx image of unknown length.");
    // The cast comes after the test for zero and below, so a negative length cannot turn into a
    // huge one.
    const auto length = static_cast<uint64_t>(file_length);
    const uint64_t entries = bat_entry_count(disk_size);
    for (uint64_t i = 0; i < entries; ++i) {
        // The entries are read straight from the handle without a bounds test. The caller must
        // first have made sure that bat_length covers them.
        const uint64_t entry = Utilities::ReadUInt64LE(h.bat, static_cast<int>(8 * i));
        // The low 20 bits hold state and not position. An entry whose offset part is 0 refers to
        // nothing in the file, whatever its state, and is passed over.
        const uint64_t offset = entry & ~uint64_t{0xFFFFF};
        if (offset == 0)
            continue;
        // The entries repeat in groups of 2049: 2048 payload entries, then one bitmap entry. So
        // entries 2048 and 4097 are bitmaps, and each needs 1 MiB.
        const bool bitmap = i % (kBbbChunkRatio + 1) == kBbbChunkRatio;
        uint64_t need = bitmap ? kMiB : kBbbBlockSize;
        if (!bitmap) {
            // Taking off the bitmap entries passed so far gives the block number: entry 2049 is
            // block 2048.
            const uint64_t block = i - i / (kBbbChunkRatio + 1);
            // The last block need only be there as far as the disk reaches. On a 5 MiB disk, block
            // 2 needs 1 MiB, so a file that ends there is accepted.
            need = std::min<uint64_t>(need, disk_size - block * kBbbBlockSize);
        }
        // The first test keeps length - offset from wrapping, and subtracting instead of adding
        // need to offset avoids an overflow with a very large offset.
        if (offset > length || need > length - offset)
            throw std::runtime_error("ERROR: VHDx BAT entry lies beyond the end of the file.");
    }
}

}  // namespace

// Decodes one metadata item found by its GUID. It returns 1 for a known item and 0 for an unknown
// one, and throws if the item does not fit the window. Only the first two kinds store anything
// through the output pointers, so the caller sets starting values and calls this for each entry.
int GetMetaData(const uint8_t *window, size_t window_length, uint32_t first_item_offset,
                uint32_t item_offset, uint32_t item_length, const VhdxMetadataTableEntry &entry,
                uint64_t *virtual_disk_size, uint32_t *block_size, uint32_t *has_parent)
{
    // The position in this table is the kind used in the switch below, so rows and cases must stay
    // in the same order.
    static const struct {
        const char *guid;
        uint32_t size;  // bytes the decoder reads
    } kItems[] = {
        {"{CAA16737-FA36-4D43-B3B6-33F0AA44E76B}", 8},
        {"{2FA54224-CD1B-4876-B211-5DBED83BF4B8}", 8},
        {"{BECA12AB-B2E6-4523-93EF-C309E000C746}", 16},
        {"{8141BF1D-A96F-4709-BA47-F233A8FAAB5F}", 4},
        {"{CDA348C7-445D-4471-9CC9-E9885251C556}", 4},
        {"{A8D35F2D-B30B-454D-ABF7-D3D84834AB0C}", 20 + 4 * 12},
    };
    int kind = -1;
    for (int i = 0; i < 6 && kind < 0; ++i)
        if (same_guid(entry.GetItemGuid(), kItems[i].guid))
            kind = i;
    if (kind < 0) {
        qj_printf("GetMetaData::did not match any items\n");
        return 0;
    }
    // Item offsets count from the start of the metadata region, while the window starts at the
    // first item. If the item lies before it, this wraps around, and the test on item_offset below
    // refuses it.
    const uint64_t at = static_cast<uint64_t>(item_offset) - first_item_offset;
    const uint32_t need = kItems[kind].size;
    // The last kind may state a length of only its 20-byte header, but its decoder also reads four
    // entries of 12 bytes. The window must therefore hold all 68 bytes whatever length the item
    // gives.
    if (!window || item_offset < first_item_offset || item_length < (kind == 5 ? 20u : need) ||
        at + need > window_length)
        throw std::runtime_error("ERROR: VHDx metadata item lies outside its window.");
    const int o = static_cast<int>(at);
    switch (kind) {
    case 0: {
        const VhdxFileParameters p = VhdxFileParameters::Parse(window, o);
        *block_size = p.block_size;
        *has_parent = p.has_parent;
        break;
    }
    case 1:
        *virtual_disk_size = VhdxVirtualDiskSize::Parse(window, o).GetSize();
        break;
    case 2:
        (void)VhdxPage83Data::Parse(window, o);
        break;
    case 3:
    case 4:
        (void)VhdxSectorSize::Parse(window, o);
        break;
    default:
        (void)VhdxParentLocatorHeader::Parse(window, o);
        // Four entries are parsed without looking at a count, which is why the table asks for 4 *
        // 12 bytes beyond the header.
        for (int k = 0; k < 4; ++k)
            (void)VhdxParentLocatorEntry::Parse(window, o + 20 + 12 * k);
        break;
    }
    return 1;
}

uint64_t BatView::At(uint64_t index) const
{
    // Every lookup through a view is bounded here, so a disk position beyond the BAT ends in an
    // exception and not in a read past the buffer.
    if (!entries || index >= count)
        throw std::runtime_error("VHDx BAT index lies beyond the BAT.");
    return Utilities::ReadUInt64LE(entries, static_cast<int>(8 * index));
}

// The views borrow the chain's BAT buffers, so the chain must outlive them. Take them after the
// last member has been read, since a member added later is not in the list.
std::vector<BatView> VhdxChain::Views() const
{
    std::vector<BatView> views;
    for (const std::vector<uint8_t> &bat : bats)
        views.push_back(BatView{bat.data(), bat.size() / 8});
    return views;
}

uint64_t bbb_bat_file_offset(int64_t position, int64_t start, const BatView &bat)
{
    // The volume start need not be block aligned: it is carried into the
    // offset within the block, not dropped.
    const uint64_t v = static_cast<uint64_t>(start) + static_cast<uint64_t>(position);
    // One bitmap entry follows every 2048 payload entries, so block / 2048 of them come before
    // this block's entry. With start 3 MiB + 4096 and position 1 MiB, v is 4 MiB + 4096, which
    // gives block 2, entry 2 and 4096 bytes into the block.
    const uint64_t block = v / kBbbBlockSize;
    const uint64_t entry = bat.At(block + block / kBbbChunkRatio);
    // The answer 0 means that this member has no bytes for the position. An entry with a state but
    // no offset gives it as well.
    if (entry == 0 || (entry >> 20) == 0)
        return 0;
    return (entry & ~uint64_t{0xFFFFF}) + v % kBbbBlockSize;
}

// Adds one member to the chain, to be called with the full image first and then the incrementals
// from oldest to newest. The checks come before the chain is touched, so a refused member leaves
// it as it was. The stream is kept as a plain pointer and must outlive the chain's use.
void bbb_read_chain_member(VhdxChain &chain, Stream *stream)
{
    if (!stream)
        throw std::runtime_error("ERROR: VHDx chain member has no stream.");
    check_header(stream);
    VdfHandle *h = open_member(stream);
    if (!h)
        throw std::runtime_error("ERROR: Found invalid VHDx image.");
    // From here on the handle is released on every way out, including the refusals below.
    std::unique_ptr<VdfHandle, decltype(&FreeVdfHandle)> handle(h, &FreeVdfHandle);
    const bool first = chain.streams.empty();
    // The merge lays blocks out at a fixed 2 MiB of 512-byte sectors.
    if (h->type != 1 || h->block_size != kBbbBlockSize || h->logical_sector_size != 512)
        throw std::runtime_error("ERROR: VHDx image of an unsupported block or sector size.");
    // The presence scan walks all BATs with one entry count, which works only if the members
    // describe disks of the same size.
    if (!first && h->virtual_disk_size != chain.virtual_disk_size)
        throw std::runtime_error("ERROR: VHDx chain members differ in their disk size.");
    const uint64_t size = first ? h->virtual_disk_size : chain.virtual_disk_size;
    // This must come before check_bat_within, which reads that many entries from the handle's BAT.
    // It also lets the later lookups cover the whole disk in each member.
    if (h->bat_length / 8 < bat_entry_count(size))
        throw std::runtime_error("ERROR: VHDx BAT does not cover the disk.");
    check_bat_within(*h, size, stream->GetLength());
    if (first) {
        check_metadata(stream, *h);
        chain.block_size = h->block_size;
        chain.virtual_disk_size = h->virtual_disk_size;
    }
    // The BAT is copied because the handle is released when this function returns.
    chain.bats.emplace_back(h->bat, h->bat + h->bat_length);
    chain.streams.push_back(stream);
}

// Lists, in rising order, the blocks for which at least one member has a BAT entry other than
// zero. The n-th block listed belongs at data_start + n * 2 MiB, and the payload extent and the
// volume extents both rely on that order. With a table given, the merged BAT is filled in the same
// pass.
std::vector<uint32_t> bbb_present_blocks(const std::vector<BatView> &bats,
                                         uint64_t virtual_disk_size, uint64_t data_start,
                                         VHDxBATTable *table)
{
    std::vector<uint32_t> present;
    if (bats.empty())
        return present;
    const uint64_t entries = bat_entry_count(virtual_disk_size);
    uint64_t sb = 0, next_bitmap = kBbbChunkRatio, mib = data_start / kMiB;
    for (uint64_t i = 0; i < entries; ++i) {
        // Bitmap entries are skipped, first 2048 and then 2049 + 2048 = 4097. The count sb is what
        // turns an entry index back into a block number.
        if (i == next_bitmap) {
            ++sb;
            next_bitmap = (kBbbChunkRatio + 1) * sb + kBbbChunkRatio;
            continue;
        }
        for (const BatView &bat : bats) {
            // An entry with a state but no file offset counts as present too, so such a block gets
            // room in the merged payload.
            if (bat.At(i) == 0)
                continue;
            present.push_back(static_cast<uint32_t>(i - sb));
            // The table is indexed by BAT entry, not by block number. With a data start of 5 MiB,
            // the first present block is placed at MiB 5 and the next at 7.
            if (table)
                table->SetEntry(static_cast<uint32_t>(i), mib, 6);
            mib += 2;
            // One member is enough. Without leaving the loop here, a block held by several members
            // would be listed once for each.
            break;
        }
    }
    return present;
}

uint64_t bbb_final_data_region_start(uint64_t virtual_disk_size)
{
    // The BAT begins at 2 MiB and is rounded up to whole MiB: 12 entries take 96 bytes but occupy
    // 1 MiB. The result depends on the disk size alone, so it can be found without building an
    // image.
    const uint64_t bat = round_up_mib(bat_entry_count(virtual_disk_size) * 8);
    return 2 * kMiB + bat + metadata_length(2 * kMiB + bat, kBbbBlockSize, virtual_disk_size);
}

VHDxMergeDynamicDiskBuilder::VHDxMergeDynamicDiskBuilder(const std::vector<BatView> &bats,
                                                         const std::vector<Stream *> &streams,
                                                         uint32_t block_size,
                                                         uint64_t virtual_disk_size,
                                                         uint32_t chunk_ratio, const Guid &image_id)
    : block_size_(block_size), virtual_disk_size_(virtual_disk_size), chunk_ratio_(chunk_ratio),
      image_id_(image_id), bats_(bats), streams_(streams)
{}

VHDxMergeDynamicDiskBuilder::VHDxMergeDynamicDiskBuilder(const std::vector<BatView> &bats,
                                                         const std::vector<Stream *> &streams,
                                                         uint32_t block_size,
                                                         uint64_t virtual_disk_size,
                                                         uint32_t chunk_ratio, int64_t volume_start)
    : block_size_(block_size), virtual_disk_size_(virtual_disk_size), chunk_ratio_(chunk_ratio),
      bats_(bats), streams_(streams), volume_start_(volume_start)
{}

void VHDxMergeDynamicDiskBuilder::add_payload(BuilderExtentList &extents, VHDxBATTable *table)
{
    // The presence scan uses the fixed block size and chunk ratio, while the extent is given the
    // builder's own values. If they differed, the BAT and the payload would not describe the same
    // blocks.
    if (block_size_ != kBbbBlockSize || chunk_ratio_ != kBbbChunkRatio ||
        bats_.size() != streams_.size())
        throw std::runtime_error("VHDx merge of an unsupported geometry.");
    // The caller must have set data_region_start_ by now, because the BAT entries and the extent's
    // start are both derived from it.
    std::vector<uint32_t> present = bbb_present_blocks(bats_, virtual_disk_size_,
                                                       data_region_start_, table);
    // With no block present, no extent is added. The callers notice this by comparing the list's
    // size before and after.
    if (present.empty())
        return;
    const int64_t length = static_cast<int64_t>(block_size_) * static_cast<int64_t>(present.size());
    extents.push_back(new VhdxMergeDataBlockExtent(static_cast<int64_t>(data_region_start_), length,
                                                   bats_, streams_, present, block_size_,
                                                   chunk_ratio_));
}

// The short layout: only the payload is added, at the place it takes behind headers, BAT and
// metadata. The length still counts from 0, so positions in this stream include the region before
// the data.
void VHDxMergeDynamicDiskBuilder::FixDataExtents(int64_t &length, BuilderExtentList &extents)
{
    data_region_start_ = bbb_final_data_region_start(virtual_disk_size_);
    const size_t before = extents.size();
    add_payload(extents, nullptr);
    length = static_cast<int64_t>(data_region_start_);
    if (extents.size() > before)
        length += extents.back()->Length();
}

void VHDxMergeDynamicDiskBuilder::FixExtents(int64_t &length, BuilderExtentList &extents)
{
    const uint64_t dbs = block_count(virtual_disk_size_);
    const uint64_t entries = bat_entry_count(virtual_disk_size_);
    DPRINTF(5,
            "VHDxMergeDynamicDiskBuilder::FixExtents Sector Size: %d  dbsCount: %u  nBATEntries: "
            "%u\n",
            512, static_cast<unsigned>(dbs), static_cast<unsigned>(entries));
    // The list holds the table from the start, and the local pointer is kept so that add_payload
    // can set its entries once the data region's start is known.
    auto *table = new VHDxBATTable(static_cast<int64_t>(kVhdxBatOffset),
                                   static_cast<uint32_t>(entries));
    extents.push_back(table);
    const uint64_t bat_length = static_cast<uint64_t>(table->Length());
    // Metadata follows the BAT directly, so the BAT's length has to be known before the metadata
    // can be placed.
    const uint64_t metadata_start = kVhdxBatOffset + bat_length;
    VhdxMetadataBuilder metadata(metadata_start);
    metadata.SetBlockSize(block_size_);
    metadata.SetVirtualDiskSize(virtual_disk_size_);
    metadata.SetLogicalSectorSize(512);
    metadata.SetPhysicalSectorSize(512);
    Guid disk_id;
    Utilities::CreateGuid(&disk_id);
    metadata.SetVirtualDiskId(disk_id);
    int64_t metadata_length = 0;
    metadata.FixExtents(metadata_length, extents);
    // The header builder comes last of the three because it is given the positions and lengths of
    // the BAT and the metadata.
    VHDxHeaderBuilder header(0, kMiB, kMiB, kVhdxBatOffset, bat_length, metadata_start,
                             static_cast<uint64_t>(metadata_length), image_id_);
    int64_t header_length = 0;
    header.FixExtents(header_length, extents);
    extents.push_back(MakeZeroFillExtent(static_cast<int64_t>(kMiB), static_cast<int64_t>(kMiB)));
    // The sum covers the header, the zero-filled MiB at 1 MiB, the BAT and the metadata. It must
    // be set before add_payload runs.
    data_region_start_ = static_cast<uint64_t>(header_length) + bat_length +
                         static_cast<uint64_t>(metadata_length) + kMiB;
    // The extents were added BAT first, so they are put in order of position here. The payload is
    // appended afterwards: it starts behind all of them, and the length below takes it from the
    // back of the list.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const BuilderExtent *a, const BuilderExtent *b) {
                         return a->Start() < b->Start();
                     });
    const size_t before = extents.size();
    add_payload(extents, table);
    length = static_cast<int64_t>(data_region_start_);
    if (extents.size() > before)
        length += extents.back()->Length();
}

// Returns a new stream that the caller owns. If building fails, the extents made so far are freed
// and the exception is passed on.
BuiltStream *VHDxMergeDynamicDiskBuilder::BuildFinalStream()
{
    BuilderExtentList extents;
    int64_t length = 0;
    try {
        FixDataExtents(length, extents);
        auto *built = new BuiltStream(length, extents);
        DPRINTF(3,
                "VHDxMergeDynamicDiskBuilder build the final stream success, Total Length "
                "%s\tbuilder extents count = %d\n",
                std::to_string(length).c_str(), static_cast<int>(extents.size()));
        return built;
    } catch (const std::exception &e) {
        DPRINTF(0, "StreamBuilder unable to build the stream, exception msg %s.\n", e.what());
        StreamBuilder::DeleteExtents(extents);
        throw;
    }
}

// Fills extents with the parts of the volume that the merged payload holds, measured from the
// volume's start, one for each present block. The return value is the stream position of the first
// part. The parts lie one after another from there, so a reader seeks once and then reads them in
// order.
int64_t bbb_merged_volume_extents(const std::vector<BatView> &bats, ExtentList &extents,
                                  uint64_t data_region_start, uint64_t virtual_disk_size,
                                  int64_t volume_start, int64_t volume_length)
{
    extents.clear();
    // The sign tests come first, so the casts and the unsigned sum work only on values that are
    // not negative.
    if (volume_start < 0 || volume_length <= 0 ||
        static_cast<uint64_t>(volume_start) + static_cast<uint64_t>(volume_length) >
            virtual_disk_size)
        throw std::runtime_error("The volume does not lie inside the image's virtual disk.");
    const std::vector<uint32_t> present = bbb_present_blocks(bats, virtual_disk_size,
                                                             data_region_start, nullptr);
    const uint64_t first_block = static_cast<uint64_t>(volume_start) / kBbbBlockSize;
    // The first present block at or after the volume's start. With blocks 0, 1, 2, 4 present and a
    // volume start of 6 MiB, block 3 is sought and block 4 found, at index 3. From a data region
    // at 5 MiB the source is then 5 + 3 * 2 = 11 MiB.
    const auto k0 = std::lower_bound(present.begin(), present.end(), first_block);
    if (k0 == present.end())
        return static_cast<int64_t>(data_region_start);
    int64_t source_start = static_cast<int64_t>(data_region_start) +
                           (k0 - present.begin()) * static_cast<int64_t>(kBbbBlockSize);
    // The offset inside the block applies only if the volume's own first block is present.
    // Otherwise the volume begins with a gap, and the data starts at the beginning of a later
    // block.
    if (*k0 == first_block)
        source_start += volume_start % kBbbBlockSize;
    for (auto k = k0; k != present.end(); ++k) {
        // This is negative when the volume begins inside the block. The two limits below then cut
        // the piece to the volume at either end.
        const int64_t block_start = static_cast<int64_t>(*k) * kBbbBlockSize - volume_start;
        const int64_t lo = std::max<int64_t>(0, block_start);
        const int64_t hi = std::min<int64_t>(volume_length, block_start + kBbbBlockSize);
        // A block that begins at or after the volume's end finishes the list. If that is already
        // the first one, the list stays empty and the returned position has nothing to read.
        if (lo >= volume_length)
            break;
        extents.push_back(StreamExtent{lo, hi - lo, 0, 0});
    }
    return source_start;
}

// Merges the members, given as open handles with the full image first, into one complete image and
// writes it to the save stream. Returns 1 on success and 0 on failure. The byte count is set only
// on success, whereas the image id is set before writing begins and may be filled in although the
// call fails.
int merge_chain_to_save_stream(const int *handles, int count, XDR *save_stream,
                               int64_t *bytes_written, Guid *image_id)
{
    const dfile_info_t *d = dfa_get_dfile(nullptr);
    if (!d) {
        DPRINTF(1, "BBB merge: xdr.public not valid");
        return 0;
    }
    DPRINTF(1, "BBB merge: xdr.public valid");
    if (!handles || count <= 0 || !save_stream || !bytes_written || !image_id)
        return 0;
    // The first flag that is set decides the device, in the order written. With none set, the
    // member files are taken to be on disk.
    const fsys_t device = d->appliance  ? fsys_t{DEV_TYPE_ZV, d->zv}
                          : d->scaleout ? fsys_t{DEV_TYPE_GS, d->gs}
                          : d->cloud    ? fsys_t{DEV_TYPE_SKV, d->skv}
                                        : fsys_t{DEV_TYPE_ADV_FILE, d->disk};
    try {
        // Declared before the chain and the builder, so these streams are destroyed after the
        // objects that point to them.
        std::vector<std::unique_ptr<DfaFsysStream>> files;
        VhdxChain chain;
        for (int i = 0; i < count; ++i) {
            files.push_back(std::make_unique<DfaFsysStream>(handles[i], 0, device));
            // The BAT check refuses a stream whose length is zero or less, so the length is set
            // before the member is read.
            files.back()->SetLength(files.back()->GetSize());
            bbb_read_chain_member(chain, files.back().get());
        }
        // For the 2 MiB blocks the chain admits, this is 8388608 / 2097152 * 512 = 2048. At least
        // one member has been read, so block_size is not 0.
        const uint32_t chunk_ratio = (8388608 / chain.block_size) * 512;
        Guid id;
        Utilities::CreateGuid(&id);
        *image_id = id;
        const std::vector<BatView> views = chain.Views();
        VHDxMergeDynamicDiskBuilder builder(views, chain.streams, chain.block_size,
                                            chain.virtual_disk_size, chunk_ratio, id);
        std::unique_ptr<BuiltStream> image(builder.Build());
        XdrDfaStream out(save_stream, false);
        // Every byte in order: the stream cannot seek over the gaps
        // between the image's extents.
        SparseWrapperStream whole(image.get(),
                                  ExtentList{StreamExtent{0, image->GetLength(), 0, 0}});
        StreamPump pump(&whole, &out, 524288);
        pump.IncrImageRecovery();
        // Flushing comes before the byte count is taken, so that output still held back is written
        // first.
        out.Flush();
        *bytes_written = out.GetBytesTransferred();
    } catch (const std::exception &e) {
        // Exceptions derived from std::exception end here as a return of 0. Part of the image may
        // already have gone to the save stream by then.
        DPRINTF(1, "do_bbb_ssc failure. Exception messsage %s\n", e.what());
        return 0;
    }
    return 1;
}
