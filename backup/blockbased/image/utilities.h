// GUIDs (made, parsed, printed, written in the mixed-endian VHDX/GPT form),
// wide-text comparison, little-endian writers and the two checksums of the
// image formats: CRC-32 (GPT) and CRC-32C (VHDX). No state; thread-safe
// except CreateGuid, which seeds the C library's generator.
#pragma once

#include <cstdint>
#include <string>

struct Guid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
    bool operator==(const Guid &) const = default;
};
static_assert(sizeof(Guid) == 16);

// A UUID in host byte order, as the file-system parsers fill it.
struct UuidFields {
    uint32_t time_low = 0;
    uint16_t time_mid = 0;
    uint16_t time_hi_and_version = 0;
    uint16_t clock_seq = 0;
    uint8_t node[6] = {};
};
static_assert(sizeof(UuidFields) == 16);

// 36 lower-case characters, no braces.
std::string FormatUuid(const UuidFields &uuid);

class Utilities {
public:
    // 1 and a new GUID, or 0 when out is null.
    static int CreateGuid(Guid *out);
    // One leading brace is skipped; unscanned fields stay zero. 0 for a null out.
    static int ParseGuid(const char *text, Guid *out);
    static int ParseWideGuid(const wchar_t *text, Guid *out);
    // out holds 128 bytes (characters); 0 for a null out.
    static int GuidToString(const Guid &guid, char *out);
    static int GuidToWideString(const Guid &guid, wchar_t *out, int capacity);
    // -1 when a copy cannot be made.
    static int CompareWideNoCase(const wchar_t *a, const wchar_t *b);
    // A malloc'd upper-case copy, or null.
    static wchar_t *ToUpperWide(const wchar_t *text);

    static void WriteUInt16LE(uint16_t value, uint8_t *buffer, int offset);
    static void WriteUInt32LE(uint32_t value, uint8_t *buffer, int offset);
    static void WriteUInt64LE(uint64_t value, uint8_t *buffer, int offset);
    static void WriteGuid(const Guid &guid, uint8_t *buffer, int offset);
    // The text's bytes, then zeros up to offset + width; the text fits.
    static void WriteFixedText(const char *text, uint8_t *buffer, int offset, int width);
    // UTF-16LE code units, then zeros from offset + 4n to offset + width.
    static void WriteWideText(const wchar_t *text, uint8_t *buffer, int offset, int width);

    // Readers, the counterparts of the writers; callers stay inside the buffer.
    static uint16_t ReadUInt16LE(const uint8_t *buffer, int offset);
    static uint32_t ReadUInt32LE(const uint8_t *buffer, int offset);
    static uint64_t ReadUInt64LE(const uint8_t *buffer, int offset);
    static uint16_t ReadUInt16BE(const uint8_t *buffer, int offset);
    static uint32_t ReadUInt32BE(const uint8_t *buffer, int offset);
    static uint64_t ReadUInt64BE(const uint8_t *buffer, int offset);
    static Guid ReadGuid(const uint8_t *buffer, int offset);
    static Guid ReadGuidBE(const uint8_t *buffer, int offset);
    // count UTF-16LE code units, each one character, ending at the first zero.
    static std::wstring BytesToWideString(const uint8_t *buffer, int offset, int count);
    static std::string BytesToString(const uint8_t *buffer, int offset, int count);

    // Reflected CRC-32 (0xEDB88320) from a running value; a buffer's CRC is
    // ~Crc32Update(0xFFFFFFFF, ...).
    static uint32_t Crc32Update(uint32_t running, const uint8_t *buffer, int offset, int length);
    // CRC-32C of buffer[0 .. length); the offset is ignored.
    static uint32_t Crc32c(const uint8_t *buffer, int offset, int length);
};
