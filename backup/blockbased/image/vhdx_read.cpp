// The VHD and VHDX readers and their address translations.
#include "backup/blockbased/image/vhdx_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "backup/blockbased/image/vhdx_write.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

// Opens VHD and VHDX images and answers where a virtual disk offset lies in the file. An open
// detects the container type, then parses its checksummed metadata, then loads the VHDX BAT; each
// step fills fields of the shared VdfHandle that the next one needs. The parsers throw, the GetVdf
// functions turn the throw into an errinfo, and finish_open posts it and returns null. The
// translation functions then work from the handle's fields and in-memory BAT without touching the
// stream. A second group, on the write side, appends blocks and keeps a BAT of plain byte offsets.
constexpr int kTable = 65536;
constexpr int64_t kRegionTableOffset = 196608;
constexpr int kTextBuffer = 12288;
// The table has a 16-byte header and 32-byte entries, so (65536 - 16) / 32 gives 2047 entries. A
// count up to this keeps every entry parse inside the 64 KiB buffer.
constexpr int kMaxRegionEntries = (kTable - 16) / 32;
constexpr int kMaxMetadataEntries = (kTable - 32) / 32;

// Exactly n bytes at position, or a throw: a file that ends early is broken.
void read_exact(Stream *s, int64_t position, uint8_t *buffer, int32_t n, const char *what)
{
    s->SetPosition(position);
    if (s->ReadFully(buffer, 0, n) != static_cast<uint32_t>(n))
        throw std::runtime_error(what);
}

// Compares the text forms without regard to case, so the result does not depend on how Guid is
// laid out in memory.
bool same_guid(const Guid &a, const Guid &b)
{
    char ta[128], tb[128];
    Utilities::GuidToString(a, ta);
    Utilities::GuidToString(b, tb);
    return strcasecmp(ta, tb) == 0;
}

// A span [offset, offset + length) inside a buffer of size bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t size)
{
    // Subtracting instead of adding keeps a huge offset from wrapping: offset 2^64 - 1 with length
    // 2 would sum to 1 and seem to fit. An empty span at the very end counts as inside.
    return offset <= size && length <= size - offset;
}

struct Region {
    bool found = false;
    uint64_t offset = 0;
    uint32_t length = 0;
};

// Scans the first region table in order and returns the first entry with the wanted GUID. An
// absent region comes back with found false, which the caller must test; a malformed table or a
// region outside the file throws.
Region find_region(VdfHandle *h, const wchar_t *guid_text)
{
    std::vector<uint8_t> table(kTable);
    read_exact(h->stream, kRegionTableOffset, table.data(), kTable,
               "VHDx region table lies beyond the end of the file.\n");
    Guid wanted = GuidFromWide(guid_text);
    uint32_t count = VhdxRegionTableHeader::Parse(table.data(), 0).GetEntryCount();
    if (count > kMaxRegionEntries)
        throw std::runtime_error("VHDx region table holds more entries than fit.\n");
    for (uint32_t i = 0; i < count; ++i) {
        VhdxRegionTableEntry entry = VhdxRegionTableEntry::Parse(table.data(),
                                                                 16 + 32 * static_cast<int>(i));
        if (!same_guid(entry.GetGuid(), wanted))
            continue;
        Region r{true, entry.GetFileOffset(), entry.GetLength()};
        // A region past the file's end would put reads at positions no
        // stream can take (beyond 2^63 they turn negative).
        if (!inside(r.offset, r.length, h->file_length))
            throw std::runtime_error("VHDx region lies beyond the end of the file.\n");
        return r;
    }
    return Region{};
}

// A header (4 KiB) or region table (64 KiB) at `at` of the section, with
// its signature and the CRC-32C over itself taken with the field at 4
// zeroed.
void check_checksummed(const uint8_t *section, size_t at, size_t n, const char *signature,
                       const std::string &what)
{
    // Works on a copy because the checksum field has to be zeroed before the CRC is taken, and the
    // caller's section must stay as it was read.
    std::vector<uint8_t> b(section + at, section + at + n);
    const uint32_t stored = Utilities::ReadUInt32LE(b.data(), 4);
    std::memset(b.data() + 4, 0, 4);
    if (std::memcmp(b.data(), signature, 4) != 0)
        throw std::runtime_error(what + " has no signature: the image is damaged.\n");
    if (Utilities::Crc32c(b.data(), 0, static_cast<int>(n)) != stored)
        throw std::runtime_error(what + " checksum does not match: the image is damaged.\n");
}

void check_vhdx_structures(VdfHandle *h)
{
    std::vector<uint8_t> section(kVdfCheckedSection);
    read_exact(h->stream, 0, section.data(), static_cast<int32_t>(section.size()),
               "VHDx file ends inside its headers or region tables.\n");
    VdfCheckHeaderSection(section.data(), section.size());
}

// The kVhdx GUID constants are wide text, so the binary GUID is turned into text and compared
// without regard to case.
bool item_is(const Guid &g, const wchar_t *text)
{
    wchar_t wide[128] = {};
    Utilities::GuidToWideString(g, wide, 128);
    return Utilities::CompareWideNoCase(wide, text) == 0;
}

// Looks for the relative_path key among the locator's key/value pairs and stores its value in the
// handle. Key and value offsets count from the start of the item, so the file position is
// item_file_offset plus the offset. Entries that cannot be read in full are skipped, and if the
// key occurs twice the later one wins. Without the key parent_found stays 0 and the open still
// goes on.
void read_parent_locator(VdfHandle *h, uint64_t item_file_offset, const uint8_t *item,
                         uint32_t item_length)
{
    if (item_length < 20)
        throw std::runtime_error("VHDx parent locator is shorter than its header.\n");
    uint16_t count = VhdxParentLocatorHeader::Parse(item, 0).count;
    // Entries start after the 20-byte header and take 12 bytes each: 2 entries need 20 + 24 = 44
    // bytes of item.
    if (!inside(20, uint64_t{12} * count, item_length))
        throw std::runtime_error("VHDx parent locator entries lie outside the item.\n");
    std::vector<uint8_t> text(kTextBuffer);
    bool found = false;
    for (uint16_t k = 0; k < count; ++k) {
        VhdxParentLocatorEntry entry = VhdxParentLocatorEntry::Parse(item, 20 + 12 * k);
        uint32_t key_offset = entry.key_offset, value_offset = entry.value_offset;
        uint16_t key_length = entry.key_length, value_length = entry.value_length;
        // Texts stay inside the item and the text buffer.
        if (key_length > kTextBuffer || value_length > kTextBuffer ||
            !inside(key_offset, key_length, item_length) ||
            !inside(value_offset, value_length, item_length))
            throw std::runtime_error("VHDx parent locator text lies outside its item.\n");
        // The buffer is shared by keys and values, so it is cleared before each read; otherwise
        // the tail of a longer earlier text could follow a shorter one.
        std::fill(text.begin(), text.end(), 0);
        h->stream->SetPosition(static_cast<int64_t>(item_file_offset + key_offset));
        if (h->stream->ReadFully(text.data(), 0, key_length) != key_length) {
            DPRINTF(3, "Unable to get the parent locator key.\n");
            continue;
        }
        // Both the 2-byte and the 4-byte-per-character lengths read: the text
        // ends at its first zero code unit.
        std::wstring key = Utilities::BytesToWideString(text.data(), 0, key_length / 2);
        if (key != L"relative_path")
            continue;
        std::fill(text.begin(), text.end(), 0);
        h->stream->SetPosition(static_cast<int64_t>(item_file_offset + value_offset));
        if (h->stream->ReadFully(text.data(), 0, value_length) != value_length) {
            DPRINTF(3, "Unable to get the relative path of the parent");
            continue;
        }
        std::wstring value = Utilities::BytesToWideString(text.data(), 0, value_length / 2);
        std::wmemcpy(h->parent_relative_path, value.c_str(), value.size() + 1);
        h->parent_found = 1;
        found = true;
    }
    if (found)
        DPRINTF(3, "Successfully found the parent location.\n");
}

// Checks the headers, finds the metadata region and copies the known items into the handle. Items
// may come in any order, so limits and the chunk ratio are worked out only after the loop. An item
// that is missing leaves its field at the zero from calloc, which the limits refuse for the disk,
// block and logical sector sizes.
void read_vhdx_metadata(VdfHandle *h)
{
    check_vhdx_structures(h);
    Region region = find_region(h, kVhdxMetadataRegionGuid);
    if (!region.found)
        throw std::runtime_error("Found invalid VHDx property value.\n");
    std::vector<uint8_t> table(kTable);
    read_exact(h->stream, static_cast<int64_t>(region.offset), table.data(), kTable,
               "VHDx metadata table lies beyond the end of the file.\n");
    uint16_t count = VhdxMetadataTableHeader::Parse(table.data(), 0).GetEntryCount();
    if (count == 0 || count > kMaxMetadataEntries)
        throw std::runtime_error("Found invalid VHDx property value.\n");
    // Entry 0, at byte 32 after the table header, sets where the window starts. An item with a
    // lower offset than entry 0's is refused, as is one that ends beyond the 64 KiB window.
    uint32_t first = VhdxMetadataTableEntry::Parse(table.data(), 32).GetOffset();
    std::vector<uint8_t> window(kTable);
    // The window may run past a short file: what is past it reads as absent.
    h->stream->SetPosition(static_cast<int64_t>(region.offset + first));
    uint32_t have = h->stream->ReadFully(window.data(), 0, kTable);
    for (uint16_t j = 0; j < count; ++j) {
        VhdxMetadataTableEntry entry = VhdxMetadataTableEntry::Parse(table.data(), 32 + 32 * j);
        const Guid &g = entry.GetItemGuid();
        uint32_t offset = entry.GetOffset(), length = entry.GetLength();
        // Returns the item's bytes after checking that it has at least need bytes and lies in what
        // was really read. With first 65536 and an item at offset 65544 the result points at
        // window byte 8. It runs only for recognised GUIDs, so an unknown item does not stop the
        // open. The test of offset < first must come first, as the unsigned subtraction would
        // wrap.
        auto item = [&](uint32_t need) -> const uint8_t * {
            // Items lie inside the window that was read.
            if (offset < first || length < need || !inside(offset - first, length, have))
                throw std::runtime_error("VHDx metadata item lies outside the metadata window.\n");
            return window.data() + (offset - first);
        };
        if (item_is(g, kVhdxFileParametersGuid)) {
            VhdxFileParameters p = VhdxFileParameters::Parse(item(8), 0);
            h->block_size = p.block_size;
            // disk_type is 0 for a fixed disk, 1 for a dynamic one and 2 for a differencing one. A
            // parent overrides the other two, and read_vhdx_bat relies on the 2 to size the table.
            h->disk_type = p.leave_blocks_allocated == 0 ? 1 : 0;
            h->has_parent = p.has_parent;
            if (h->has_parent)
                h->disk_type = 2;
        } else if (item_is(g, kVhdxVirtualDiskSizeGuid)) {
            h->virtual_disk_size = VhdxVirtualDiskSize::Parse(item(8), 0).GetSize();
        } else if (item_is(g, kVhdxPage83Guid)) {
            VhdxPage83Data::Parse(item(16), 0);
        } else if (item_is(g, kVhdxLogicalSectorGuid)) {
            h->logical_sector_size = VhdxSectorSize::Parse(item(4), 0).GetSize();
        } else if (item_is(g, kVhdxPhysicalSectorGuid)) {
            h->physical_sector_size = VhdxSectorSize::Parse(item(4), 0).GetSize();
        } else if (item_is(g, kVhdxParentLocatorGuid)) {
            read_parent_locator(h, region.offset + offset, item(20), length);
        }
    }
    // The format's own limits: 64 TiB, blocks a power of two from 1 to 256
    // MiB, sectors of 512 or 4,096 bytes.
    bool power_of_two = (h->block_size & (h->block_size - 1)) == 0;
    // The power-of-two test alone lets 0 through; the 1 MiB lower bound is what refuses it before
    // the division below.
    if (h->virtual_disk_size == 0 || h->virtual_disk_size > (64ull << 40) ||
        h->block_size < (1u << 20) || h->block_size > (256u << 20) || !power_of_two ||
        (h->logical_sector_size != 512 && h->logical_sector_size != 4096))
        throw std::runtime_error("Found invalid VHDx property value.\n");
    // Payload blocks covered by one sector bitmap block, which has a bit for each of 8,388,608
    // sectors in 1 MiB. With 512-byte sectors and 32 MiB blocks: 4294967296 / 33554432 = 128.
    uint64_t ratio = uint64_t{h->logical_sector_size} * 8388608 / h->block_size;
    // A ratio of 0 (or past 32 bits) would divide by zero in every translation.
    if (ratio == 0 || ratio > 0xFFFFFFFFu)
        throw std::runtime_error("Found invalid VHDx property value.\n");
    h->chunk_ratio = static_cast<uint32_t>(ratio);
}

// A VHD footer (512 bytes) or dynamic header (1,024) with its cookie and
// its checksum, big-endian at `field`.
void check_vhd_structure(const uint8_t *b, size_t n, size_t field, const char *cookie,
                         const std::string &what)
{
    if (std::memcmp(b, cookie, 8) != 0)
        throw std::runtime_error(what + " has no signature: the image is damaged.\n");
    if (Utilities::ReadUInt32BE(b, static_cast<int>(field)) != VdfVhdChecksum(b, n, field))
        throw std::runtime_error(what + " checksum does not match: the image is damaged.\n");
}

// A dynamic or differencing disk's copy of the footer at the file's start
// and its dynamic header at the footer's data offset.
void check_vhd_dynamic_structures(VdfHandle *h, const uint8_t *footer)
{
    uint8_t copy[512];
    read_exact(h->stream, 0, copy, 512, "VHD footer copy lies beyond the end of the file.\n");
    check_vhd_structure(copy, 512, kVhdFooterChecksumAt, "conectix", "VHD footer copy");
    // Bytes 16 to 23 of the footer hold the dynamic header's file offset, big-endian like every
    // VHD number.
    const uint64_t at = Utilities::ReadUInt64BE(footer, 16);
    // Between the copy and the footer, or a read at a position no stream takes.
    if (at < 512 || !inside(at, 1024, h->file_length - 512))
        throw std::runtime_error("VHD dynamic header lies outside the file.\n");
    uint8_t header[1024];
    read_exact(h->stream, static_cast<int64_t>(at), header, 1024,
               "VHD dynamic header lies beyond the end of the file.\n");
    check_vhd_structure(header, 1024, kVhdDynamicChecksumAt, "cxsparse", "VHD dynamic header");
}

// Reads the footer from the last 512 bytes. GetVdfType sets type 0 only when the file has at least
// 512 bytes, so the subtractions of 512 here do not go below zero.
void read_vhd_footer(VdfHandle *h)
{
    h->logical_sector_size = 512;
    uint8_t footer[512];
    read_exact(h->stream, static_cast<int64_t>(h->file_length) - 512, footer, 512,
               "VHD footer lies beyond the end of the file.\n");
    check_vhd_structure(footer, 512, kVhdFooterChecksumAt, "conectix", "VHD footer");
    uint32_t type = Utilities::ReadUInt32BE(footer, 60);
    if (type == 3 || type == 4)
        check_vhd_dynamic_structures(h, footer);
    h->vhd_unique_id = Utilities::ReadGuidBE(footer, 68);
    h->virtual_disk_size = Utilities::ReadUInt64BE(footer, 48);
    if (type == 2) {
        // A fixed VHD has no blocks of its own; the 2 MiB given here lets callers walk it in
        // blocks, as VdfGetBlockFileOffset does.
        h->disk_type = 0;
        h->block_size = 2097152;
    } else if (type == 3 || type == 4) {
        // block_size stays 0 for these types, so the check below refuses the image even when its
        // structures are intact.
        DPRINTF(3, "Support for disk type %d in VHD containers is not implemented\n",
                static_cast<int>(type));
    } else {
        throw std::runtime_error("Unknown disktype.\n");
    }
    // A fixed disk larger than its file would be read past the file's end.
    if (h->block_size == 0 || h->virtual_disk_size == 0 ||
        h->virtual_disk_size > h->file_length - 512)
        throw std::runtime_error("Found invalid VHD property value.\n");
}

// Loads the whole BAT into memory. It needs the disk size, block size, chunk ratio and disk_type,
// so the metadata must have been read before.
void read_vhdx_bat(VdfHandle *h)
{
    Region region = find_region(h, kVhdxBatRegionGuid);
    if (!region.found || region.length == 0)
        throw std::runtime_error("Found invalid vhdx bat properties.\n");
    // The BAT covers every block of the disk, or a translation would read
    // past it.
    uint64_t blocks = (h->virtual_disk_size + h->block_size - 1) / h->block_size;
    // After each chunk_ratio payload entries comes one sector bitmap entry, and a disk without a
    // parent may end at its last payload entry. With 3200 blocks and ratio 128: 3200 + 3199 / 128
    // = 3224 entries.
    uint64_t needed = blocks + (blocks - 1) / h->chunk_ratio;
    // A differencing disk needs the bitmap entry of its last chunk too, so whole chunks are
    // counted: 3200 blocks at ratio 128 make 25 chunks of 129 entries, 3225 in all.
    if (h->disk_type == 2)
        needed = ((blocks + h->chunk_ratio - 1) / h->chunk_ratio) * (uint64_t{h->chunk_ratio} + 1);
    if (uint64_t{region.length} / 8 < needed)
        throw std::runtime_error("Found invalid vhdx bat properties.\n");
    // The handle frees its BAT with free().
    std::unique_ptr<uint8_t, decltype(&std::free)> bat(static_cast<uint8_t *>(
                                                           std::calloc(1, region.length)),
                                                       &std::free);
    if (!bat)
        throw std::runtime_error("Found invalid vhdx bat properties.\n");
    uint64_t done = 0;
    while (done < region.length) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(262144, region.length - done));
        h->stream->SetPosition(static_cast<int64_t>(region.offset + done));
        if (h->stream->ReadFully(bat.get(), static_cast<int32_t>(done),
                                 static_cast<int32_t>(piece)) != piece)
            throw std::runtime_error("VHDx file ends inside its BAT.\n");
        done += piece;
    }
    // The handle takes the BAT only once it is read in full; a throw before this frees the buffer
    // and leaves h->bat null.
    h->bat = bat.release();
    h->bat_length = region.length;
}

// The message is gone after this call, so the caller must not use err again.
void post_and_free(errinfo *err)
{
    msg_post(2, err);
    msg_free(err);
}

// Steps 3 to 8 of an open over a stream that is in place.
VdfHandle *finish_open(VdfHandle *h)
{
    errinfo *err = GetVdfType(h);
    if (!err && h->type != 0 && h->type != 1)
        err = msg_create(146764, 5000,
                         "Unable to get metadata properties of VHDx/ VHD file , Err - %s\n",
                         ARGDESC_STRING, "neither a VHD nor a VHDX file");
    if (!err)
        err = GetVdfMetadataProperties(h);
    if (!err) {
        // One bit per logical sector: a 32 MiB block of 512-byte sectors takes 33554432 / 4096 =
        // 8192 bytes.
        h->sector_bitmap_bytes_per_block = h->block_size / (h->logical_sector_size * 8);
        err = GetVdfBatProperties(h);
    }
    if (err) {
        post_and_free(err);
        std::free(h->bat);
        std::free(h);
        return nullptr;
    }
    return h;
}

// calloc matters here: later steps take a zero field as not found, and the null bat makes freeing
// after an early failure harmless. The handle must therefore be released with free(), not delete.
VdfHandle *new_handle(Stream *stream, const wchar_t *path)
{
    auto *h = static_cast<VdfHandle *>(std::calloc(1, sizeof(VdfHandle)));
    if (!h)
        return nullptr;
    h->stream = stream;
    if (path)
        std::wcsncpy(h->path, path, kVdfPathMax);
    return h;
}

// An index past the BAT, or a handle with no BAT, gives an entry of 0. The translations read that
// as state 0 with no offset, so they answer not present and need no range check of their own.
uint64_t bat_entry(const VdfHandle *h, uint64_t index, bool &inside_bat)
{
    inside_bat = h->bat && index < h->bat_length / 8;
    return inside_bat ? Utilities::ReadUInt64LE(h->bat, static_cast<int>(8 * index)) : 0;
}

}  // namespace

// The two headers sit at 64 KiB and 128 KiB, the two region tables at 192 KiB and 256 KiB. The
// last ends at byte 327680, so kVdfCheckedSection must be at least that.
void VdfCheckHeaderSection(const uint8_t *section, size_t length)
{
    if (!section || length < kVdfCheckedSection)
        throw std::runtime_error("VHDx file ends inside its headers or region tables.\n");
    // This system's writer has always filled both copies of each, as every
    // VHDX writer does: a wrong one is a damaged file.
    check_checksummed(section, 65536, 4096, "head", "VHDx header 1");
    check_checksummed(section, 131072, 4096, "head", "VHDx header 2");
    const auto tables = static_cast<size_t>(kRegionTableOffset);
    check_checksummed(section, tables, kTable, "regi", "VHDx region table 1");
    check_checksummed(section, tables + kTable, kTable, "regi", "VHDx region table 2");
}

// The one's complement of the sum of the bytes, leaving out the four of the checksum field itself:
// a sum of 0x1234 gives 0xFFFFEDCB.
uint32_t VdfVhdChecksum(const uint8_t *bytes, size_t n, size_t field)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        if (i < field || i >= field + 4)
            sum += bytes[i];
    return ~sum;
}

// Sets type to 1 for a VHDX, 0 for a VHD and -1 for neither. An unrecognised or unreadable file is
// not an error here; finish_open turns the -1 into one. A VHDX is known by its first bytes, a VHD
// by the cookie in its last 512.
errinfo *GetVdfType(VdfHandle *h)
{
    if (!h)
        return msg_create(115671, 5000, "unable to obtain vdf type since, VdfHandle is NULL.\n");
    uint8_t first[512] = {};
    h->stream->SetPosition(0);
    uint32_t got = 0;
    try {
        got = h->stream->ReadFully(first, 0, 512);
    } catch (const std::exception &) {
        got = 0;
    }
    if (got >= 4 && std::memcmp(first, "vhdx", 4) == 0) {
        h->type = 1;
        return nullptr;
    }
    h->type = -1;
    if (h->file_length >= 512) {
        try {
            h->stream->SetPosition(static_cast<int64_t>(h->file_length) - 512);
            if (h->stream->ReadFully(first, 0, 512) == 512 &&
                std::memcmp(first, "conectix", 8) == 0)
                h->type = 0;
        } catch (const std::exception &) {
        }
    }
    return nullptr;
}

// Turns a parser's throw into an errinfo, so no std::exception leaves it. Fields set before the
// throw stay set, so after an error the handle is fit only to be freed.
errinfo *GetVdfMetadataProperties(VdfHandle *h)
{
    try {
        if (h->type == 1)
            read_vhdx_metadata(h);
        else if (h->type == 0)
            read_vhd_footer(h);
    } catch (const std::exception &e) {
        DPRINTF(0, "Unable to get vdf metadata properties.\n");
        return msg_create(146764, 5000,
                          "Unable to get metadata properties of VHDx/ VHD file , Err - %s\n",
                          ARGDESC_STRING, e.what());
    }
    return nullptr;
}

// A VHD has no BAT to load here, so its bat stays null and the call succeeds.
errinfo *GetVdfBatProperties(VdfHandle *h)
{
    try {
        if (h->type == 1)
            read_vhdx_bat(h);
    } catch (const std::exception &e) {
        return msg_create(115673, 5000, "Unable to get bat properties, %s.\n", ARGDESC_STRING,
                          e.what());
    }
    return nullptr;
}

// Creates its own stream over the file. On success the handle carries that stream and
// CloseVdfHandle releases both; on failure everything opened here is closed and null is returned.
VdfHandle *OpenVdfHandle(const wchar_t *path, bool read_only)
{
    if (!path)
        return nullptr;
    char narrow[kVdfPathMax] = {};
    size_t len = 0;
    if (qj_wcs_to_utf8s(narrow, path, sizeof narrow, &len) != 0)
        return nullptr;
    int fd = qj_open(narrow, read_only ? O_RDONLY : O_RDWR, 0666, 0);
    if (fd < 0) {
        DPRINTF(0, "Unable to open handle to the file, Reason ");
        return nullptr;
    }
    auto *stream = new QjStream;
    stream->SetHandle(fd);
    VdfHandle *h = new_handle(stream, path);
    struct stat st {};
    if (!h || stat(narrow, &st) != 0) {
        stream->Close();
        delete stream;
        std::free(h);
        return nullptr;
    }
    h->file_length = static_cast<uint64_t>(st.st_size);
    VdfHandle *done = finish_open(h);
    if (!done) {
        stream->Close();
        delete stream;
    }
    return done;
}

// The stream stays the caller's when this returns null. After success FreeVdfHandle drops the
// handle and leaves the stream, while CloseVdfHandle also deletes the stream.
VdfHandle *OpenVdfHandleOnStream(Stream *stream)
{
    if (!stream)
        return nullptr;
    VdfHandle *h = new_handle(stream, nullptr);
    if (!h)
        return nullptr;
    h->file_length = static_cast<uint64_t>(stream->GetLength());
    return finish_open(h);
}

VdfHandle *OpenVdfHandleOnFsysStream(DfaFsysStream *stream, const wchar_t *path)
{
    if (!stream)
        return nullptr;
    VdfHandle *h = new_handle(stream, path);
    if (!h)
        return nullptr;
    try {
        h->file_length = static_cast<uint64_t>(stream->GetSize());
    } catch (...) {
        // GetSize may throw before finish_open has taken charge of the handle, so it is freed here
        // and the exception passed on.
        std::free(h);
        throw;
    }
    return finish_open(h);
}

void CloseVdfHandle(VdfHandle *h)
{
    if (!h)
        return;
    std::free(h->bat);
    if (h->stream) {
        // A stream that cannot close (memory) is still destroyed.
        try {
            h->stream->Close();
        } catch (const std::exception &) {
        }
        delete h->stream;
    }
    std::free(h);
}

// For a handle over a stream that someone else owns: the stream is neither closed nor deleted.
void FreeVdfHandle(VdfHandle *h)
{
    if (!h)
        return;
    std::free(h->bat);
    std::free(h);
}

// Returns 0 when the block has no data in this file, which cannot be confused with a real place,
// as a VHDX starts with its headers. Needs a VHDX handle, because chunk_ratio is a divisor and an
// opened VHD leaves it 0.
uint64_t VdfVirtualToFileOffset(const VdfHandle *h, int64_t v)
{
    if (v < 0)
        return 0;
    int64_t b = v / h->block_size, r = v % h->block_size;
    bool ok = false;
    // b / chunk_ratio skips the bitmap entries that come before block b. With 32 MiB blocks and
    // ratio 128, offset 4 GiB + 4096 is block 128, entry 129, remainder 4096.
    uint64_t e = bat_entry(h, static_cast<uint64_t>(b + b / h->chunk_ratio), ok);
    // The low three bits are the block's state; 0 to 3 mean that no payload is stored. State 7,
    // partially present, passes, so on a differencing disk the caller still has to consult the
    // sector bitmap.
    if ((e & 7) <= 3)
        return 0;
    // Bits 20 and up count MiB: entry 0x500006 is state 6 at 5 MiB, so remainder 4096 gives
    // 5246976.
    uint64_t m = e >> 20;
    return m == 0 ? 0 : m * 1048576 + static_cast<uint64_t>(r);
}

// Gives the block's start and reports its state even when the result is 0, so a caller can tell a
// zero block from one that is not present. A block past the BAT reports state 0.
uint64_t VdfGetPayloadBlockOffset(const VdfHandle *h, uint32_t block, uint32_t &state)
{
    bool ok = false;
    uint64_t e = bat_entry(h, uint64_t{block} + block / h->chunk_ratio, ok);
    state = static_cast<uint32_t>(e & 7);
    if (state <= 3)
        return 0;
    return (e >> 20) * 1048576;
}

// Returns the file offset of the bitmap byte that covers v. One byte covers eight sectors, so the
// caller picks the bit from the sector number. A result of 0 means that the chunk has no bitmap
// block.
uint64_t VdfGetSectorBitmapOffset(const VdfHandle *h, int64_t v)
{
    if (v < 0)
        return 0;
    int64_t b = v / h->block_size, r = v % h->block_size;
    uint64_t byte = static_cast<uint64_t>(r) / h->logical_sector_size / 8;
    uint64_t c = static_cast<uint64_t>(b) / h->chunk_ratio;
    uint64_t k = static_cast<uint64_t>(b) % h->chunk_ratio;
    bool ok = false;
    // The bitmap entry is the last of its chunk's chunk_ratio + 1 entries. With 32 MiB blocks,
    // 512-byte sectors and ratio 128, offset 4129 MiB is block 129: chunk 1, k 1, entry 129 + 128
    // = 257, and the byte is 8192 + 256 = 8448 into the bitmap block.
    uint64_t e = bat_entry(h, (uint64_t{h->chunk_ratio} + 1) * c + h->chunk_ratio, ok);
    uint64_t m = e >> 20;
    return m == 0 ? 0 : m * 1048576 + uint64_t{h->sector_bitmap_bytes_per_block} * k + byte;
}

uint64_t VdfGetBlockFileOffset(const VdfHandle *h, uint64_t block)
{
    // A fixed VHD stores its data from the start of the file, so block 3 of 2 MiB lies at 6 MiB.
    if (h->type == 0)
        return block * h->block_size;
    bool ok = false;
    return bat_entry(h, block, ok) & ~uint64_t{0xFFFFF};
}

// The index is that of the raw entry, so the caller counts the bitmap entries in. The mask drops
// the state bits and leaves the byte offset; a VHD, or an index past the BAT, gives 0.
uint64_t VdfGetBatEntryOffset(const VdfHandle *h, uint32_t index)
{
    if (h->type != 1)
        return 0;
    bool ok = false;
    return bat_entry(h, index, ok) & ~uint64_t{0xFFFFF};
}

namespace {

// The write-side BAT holds one 64-bit byte offset per block.
bool write_bat_index(const VdfHandle *h, uint64_t virtual_offset, uint64_t &b)
{
    if (h->block_size == 0)
        throw std::runtime_error("Image has no block size");
    b = virtual_offset / h->block_size;
    return h->bat && b < h->bat_length / 8;
}

}  // namespace

// Returns the file offset of the block that holds virtual_offset, appending it first if it has
// none. A block is a bitmap sector followed by its data, and the offset is that of the bitmap. A
// block already in the BAT is not written again. Without a BAT each call appends, and the caller
// has to remember the offset.
uint64_t VdfAllocateBlock(VdfHandle *h, uint64_t virtual_offset)
{
    uint64_t b = 0;
    bool in_bat = write_bat_index(h, virtual_offset, b);
    // A block past the BAT would be written with no entry to find it again.
    if (h->bat && !in_bat)
        throw std::runtime_error("Block lies outside the BAT");
    if (in_bat) {
        uint64_t known = Utilities::ReadUInt64LE(h->bat, static_cast<int>(8 * b));
        if (known != 0)
            return known;
    }
    uint32_t sector = GetImageSectorSize();
    if (sector > sizeof h->bitmap)
        throw std::runtime_error("Image sector size exceeds the bitmap buffer");
    uint64_t p = h->next_free_offset;
    // Each write is positioned: not every stream moves on as it writes.
    h->stream->SetPosition(static_cast<int64_t>(p));
    h->stream->Write(h->bitmap, 0, static_cast<int32_t>(sector));
    for (uint32_t done = 0; done < h->block_data_length; done += 65536) {
        h->stream->SetPosition(static_cast<int64_t>(p + sector + done));
        h->stream->Write(h->block_data, static_cast<int32_t>(done),
                         static_cast<int32_t>(std::min(65536u, h->block_data_length - done)));
    }
    // The free offset and the BAT entry change only after all writes went through, so a throwing
    // write leaves the block unallocated. With p 1536, a 512-byte sector and 2 MiB of data, the
    // next block goes to 2099200. The entry is set in memory only.
    h->next_free_offset = p + sector + h->block_data_length;
    if (in_bat)
        Utilities::WriteUInt64LE(p, h->bat, static_cast<int>(8 * b));
    return p;
}

// Sets the bits of the sectors the extent covers and leaves the others as they are. The caller's
// extent is changed: its start becomes relative to base. Bits set before a throw stay set.
void VdfSetBitmapRanges(uint8_t *bitmap, int32_t bitmap_bytes, StreamExtent &extent, int64_t base,
                        bool msb_first)
{
    extent.start -= base;
    for (const auto &range : RangesToBlockRanges(ExtentList{extent}, GetImageSectorSize()))
        for (long s = range.start; s < range.start + range.length; ++s) {
            // A sector outside the bitmap has no bit to set.
            if (s < 0 || s / 8 >= bitmap_bytes)
                throw std::runtime_error("Extent lies outside the sector bitmap");
            // Sector 10 is bit 2 of byte 1: mask 0x04 counted from the low end, 0x20 with
            // msb_first.
            int bit = msb_first ? 7 - static_cast<int>(s % 8) : static_cast<int>(s % 8);
            bitmap[s / 8] |= static_cast<uint8_t>(1u << bit);
        }
}

// Finds the data byte of a block placed by VdfAllocateBlock, or 0 if the block is not allocated or
// lies outside the BAT.
uint64_t VdfDynamicBlockOffset(const VdfHandle *h, uint64_t virtual_offset)
{
    uint64_t b = 0;
    if (!write_bat_index(h, virtual_offset, b))
        return 0;
    uint64_t e = Utilities::ReadUInt64LE(h->bat, static_cast<int>(8 * b));
    // The entry points at the bitmap sector, so one sector is added to reach the data. With entry
    // 1536, 512-byte sectors and 2 MiB blocks, offset 2 MiB + 4096 gives 1536 + 512 + 4096 = 6144.
    return e == 0 ? 0 : e + GetImageSectorSize() + virtual_offset % h->block_size;
}
