// GUIDs, wide-text comparison, little-endian writers, CRC-32 and CRC-32C.
#include "backup/blockbased/image/utilities.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <sys/time.h>

#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjtime.h"

namespace {

// Converts GUIDs, integers and text between memory, printable form and fixed byte layouts, and
// computes two table-driven CRCs. The multi-byte readers and writers work byte by byte, so their
// results do not depend on the host's byte order, and the GUID routines are built on them. The CRC
// functions share one loop and differ in table and in who handles the starting value and final
// inversion. Apart from the two constant tables, filled from their polynomials, this code keeps no
// state of its own between calls.
std::array<uint32_t, 256> make_crc_table(uint32_t polynomial)
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (polynomial ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

// Both polynomials are in bit-reversed form, matching the right shifts in make_crc_table and
// crc_run; the usual left-shift form would give wrong tables.
const std::array<uint32_t, 256> crc32_table = make_crc_table(0xEDB88320u);
const std::array<uint32_t, 256> crc32c_table = make_crc_table(0x82F63B78u);

// The low byte of c picks the table entry. There is no inversion before or after, so callers add
// their own, and a run over two adjoining pieces equals one run over both. n of 0 returns c
// unchanged.
uint32_t crc_run(const std::array<uint32_t, 256> &table, uint32_t c, const uint8_t *p, int n)
{
    for (int i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

}  // namespace

std::string FormatUuid(const UuidFields &u)
{
    char text[64];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.time_low,
                  u.time_mid, u.time_hi_and_version, u.clock_seq >> 8, u.clock_seq & 0xFF,
                  u.node[0], u.node[1], u.node[2], u.node[3], u.node[4], u.node[5]);
    return text;
}

int Utilities::CreateGuid(Guid *out)
{
    if (!out)
        return 0;
    struct timeval now {};
    qj_gettimeofday_current_time(&now, nullptr);
    std::srand(static_cast<unsigned>(now.tv_usec));
    qjui_t id{};
    qjui_create(&id, 4, static_cast<uint32_t>(std::rand()));
    // Takes the 16 bytes that start 4 bytes into the id and copies them in memory order, without
    // swapping any field.
    std::memcpy(out, reinterpret_cast<const uint8_t *>(&id) + 4, 16);
    return 1;
}

int Utilities::ParseGuid(const char *text, Guid *out)
{
    if (!out)
        return 0;
    // An opening brace is skipped; a closing one needs no handling because the scan has finished
    // before it.
    if (*text == '{')
        ++text;
    // The scan needs full unsigned ints, so the narrower GUID fields are read into these and then
    // cast down.
    unsigned int d1 = out->Data1, d2 = 0, d3 = 0, b[8] = {};
    std::sscanf(text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", &d1, &d2, &d3, &b[0],
                &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
    out->Data1 = d1;
    out->Data2 = static_cast<uint16_t>(d2);
    out->Data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i)
        out->Data4[i] = static_cast<uint8_t>(b[i]);
    return 1;
}

int Utilities::ParseWideGuid(const wchar_t *text, Guid *out)
{
    char narrow[128] = {};
    // Holding back one byte keeps the zeroed array terminated even when the text fills it. The
    // result is 0 for empty text and (size_t)-1 for a character the current locale cannot convert;
    // both are refused.
    size_t n = std::wcstombs(narrow, text, sizeof narrow - 1);
    if (n == 0 || n == static_cast<size_t>(-1))
        return 0;
    return ParseGuid(narrow, out);
}

int Utilities::GuidToString(const Guid &g, char *out)
{
    if (!out)
        return 0;
    // Writes at most 128 bytes, which is the room out should have; the braces it adds are accepted
    // again by ParseGuid.
    std::snprintf(out, 128, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return 1;
}

int Utilities::GuidToWideString(const Guid &guid, wchar_t *out, int)
{
    char narrow[128] = {};
    if (!GuidToString(guid, narrow))
        return 0;
    // Conversion stops after the terminator, so 128 is a ceiling and the rest of out is not
    // written.
    std::mbstowcs(out, narrow, 128);
    return 1;
}

// The copy comes from malloc, so the caller releases it with std::free, not delete. Case mapping
// follows the current C locale. Null means the allocation failed.
wchar_t *Utilities::ToUpperWide(const wchar_t *text)
{
    size_t n = std::wcslen(text);
    auto *copy = static_cast<wchar_t *>(std::malloc((n + 1) * sizeof(wchar_t)));
    if (!copy)
        return nullptr;
    for (size_t i = 0; i < n; ++i)
        copy[i] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(text[i])));
    copy[n] = L'\0';
    return copy;
}

int Utilities::CompareWideNoCase(const wchar_t *a, const wchar_t *b)
{
    wchar_t *ua = ToUpperWide(a);
    wchar_t *ub = ToUpperWide(b);
    // Stays -1 when a copy could not be made, so only 0 carries a firm meaning, equal; a negative
    // result may be an ordering or a failed allocation. Freeing a null copy is harmless.
    int result = -1;
    if (ua && ub)
        result = std::wcscmp(ua, ub);
    std::free(ua);
    std::free(ub);
    return result;
}

void Utilities::WriteUInt16LE(uint16_t value, uint8_t *buffer, int offset)
{
    buffer[offset] = static_cast<uint8_t>(value);
    buffer[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Utilities::WriteUInt32LE(uint32_t value, uint8_t *buffer, int offset)
{
    for (int i = 0; i < 4; ++i)
        buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Utilities::WriteUInt64LE(uint64_t value, uint8_t *buffer, int offset)
{
    for (int i = 0; i < 8; ++i)
        buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Mixed layout: the first three fields are little-endian and the last eight bytes keep their
// order, 16 bytes in all. ReadGuid reverses it; ReadGuidBE does not.
void Utilities::WriteGuid(const Guid &guid, uint8_t *buffer, int offset)
{
    WriteUInt32LE(guid.Data1, buffer, offset);
    WriteUInt16LE(guid.Data2, buffer, offset + 4);
    WriteUInt16LE(guid.Data3, buffer, offset + 6);
    std::memcpy(buffer + offset + 8, guid.Data4, 8);
}

void Utilities::WriteFixedText(const char *text, uint8_t *buffer, int offset, int width)
{
    // The text must be no longer than width, since the padding is width - n. "AB" in a width of 4
    // gives 41 42 00 00; text that fills the width has no terminator.
    size_t n = std::strlen(text);
    std::memcpy(buffer + offset, text, n);
    std::memset(buffer + offset + n, 0, static_cast<size_t>(width) - n);
}

void Utilities::WriteWideText(const wchar_t *text, uint8_t *buffer, int offset, int width)
{
    int n = static_cast<int>(std::wcslen(text));
    for (int i = 0; i < n; ++i)
        WriteUInt16LE(static_cast<uint16_t>(text[i]), buffer, offset + 2 * i);
    if (4 * n < width)
        std::memset(buffer + offset + 4 * n, 0, static_cast<size_t>(width - 4 * n));
}

// Leaves the inversions to the caller: the usual CRC-32 starts with running at 0xFFFFFFFF and
// complements the last result. Passing each result into the next call continues the sum over a
// split buffer.
uint32_t Utilities::Crc32Update(uint32_t running, const uint8_t *buffer, int offset, int length)
{
    return crc_run(crc32_table, running, buffer + offset, length);
}

// Complete in one call, with the starting value and inversion built in, so its result cannot be
// passed on as a running value. Empty input gives 0.
uint32_t Utilities::Crc32c(const uint8_t *buffer, int, int length)
{
    return ~crc_run(crc32c_table, 0xFFFFFFFFu, buffer, length);
}

uint16_t Utilities::ReadUInt16LE(const uint8_t *b, int o)
{
    return static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
}

uint32_t Utilities::ReadUInt32LE(const uint8_t *b, int o)
{
    // Each byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted by 24
    // would not fit.
    return static_cast<uint32_t>(b[o]) | (static_cast<uint32_t>(b[o + 1]) << 8) |
           (static_cast<uint32_t>(b[o + 2]) << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

uint64_t Utilities::ReadUInt64LE(const uint8_t *b, int o)
{
    // The upper half lies at the higher offset here; ReadUInt64BE has it first.
    return (static_cast<uint64_t>(ReadUInt32LE(b, o + 4)) << 32) | ReadUInt32LE(b, o);
}

uint16_t Utilities::ReadUInt16BE(const uint8_t *b, int o)
{
    return static_cast<uint16_t>((b[o] << 8) | b[o + 1]);
}

uint32_t Utilities::ReadUInt32BE(const uint8_t *b, int o)
{
    return (static_cast<uint32_t>(b[o]) << 24) | (static_cast<uint32_t>(b[o + 1]) << 16) |
           (static_cast<uint32_t>(b[o + 2]) << 8) | static_cast<uint32_t>(b[o + 3]);
}

uint64_t Utilities::ReadUInt64BE(const uint8_t *b, int o)
{
    return (static_cast<uint64_t>(ReadUInt32BE(b, o)) << 32) | ReadUInt32BE(b, o + 4);
}

Guid Utilities::ReadGuid(const uint8_t *b, int o)
{
    Guid g;
    g.Data1 = ReadUInt32LE(b, o);
    g.Data2 = ReadUInt16LE(b, o + 4);
    g.Data3 = ReadUInt16LE(b, o + 6);
    std::memcpy(g.Data4, b + o + 8, 8);
    return g;
}

// Only the first three fields differ from ReadGuid: bytes 00 01 02 03 make Data1 0x00010203 here
// and 0x03020100 there.
Guid Utilities::ReadGuidBE(const uint8_t *b, int o)
{
    Guid g;
    g.Data1 = ReadUInt32BE(b, o);
    g.Data2 = ReadUInt16BE(b, o + 4);
    g.Data3 = ReadUInt16BE(b, o + 6);
    std::memcpy(g.Data4, b + o + 8, 8);
    return g;
}

// count is in 16-bit units, so up to 2 * count bytes are read. A zero unit ends the text early and
// is not included.
std::wstring Utilities::BytesToWideString(const uint8_t *b, int o, int count)
{
    std::wstring out;
    for (int i = 0; i < count; ++i) {
        uint16_t unit = ReadUInt16LE(b, o + 2 * i);
        if (unit == 0)
            break;
        out.push_back(static_cast<wchar_t>(unit));
    }
    return out;
}

std::string Utilities::BytesToString(const uint8_t *b, int o, int count)
{
    std::string out;
    // The count is tested before the byte, so nothing at or beyond o + count is read when no
    // terminator is found.
    for (int i = 0; i < count && b[o + i] != 0; ++i)
        out.push_back(static_cast<char>(b[o + i]));
    return out;
}
