// Image attributes: their save-set form, the metadata files and the packed block.
#include "backup/blockbased/image/image_attrs.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "messages/debug.h"

namespace {

// Holds an image's attributes in a narrow and a wide map and converts them to and from three
// outside forms: an attribute list, a pair of text files and a packed block. Wide text passes
// through UTF-8 on its way out and back. The readers add to the maps without replacing, so an
// entry already present wins over one read later. The packed block carries the narrow map only.
constexpr int kLineMax = 259;

std::string to_utf8(const std::wstring &text)
{
    // Four bytes for each wide character, the longest UTF-8 form, plus the terminator. A failed
    // conversion gives an empty string, which the caller cannot tell from empty input.
    std::vector<char> out(text.size() * 4 + 1);
    size_t len = 0;
    if (qj_wcs_to_utf8s(out.data(), text.c_str(), out.size(), &len) != 0)
        return std::string();
    return std::string(out.data());
}

std::wstring from_utf8(const std::string &text)
{
    // A UTF-8 sequence has at least one byte per character, so the byte count plus a terminator is
    // enough.
    std::vector<wchar_t> out(text.size() + 1);
    size_t len = 0;
    if (qj_utf8s_to_wcs(out.data(), text.c_str(), out.size(), &len) != 0)
        return std::wstring();
    return std::wstring(out.data());
}

// One line without its last character; false at end of file.
bool next_line(FILE *fp, std::string &line)
{
    // fgets stores at most 259 characters and a terminator, so a line fits with 258 characters and
    // its newline. The rest of a longer line would come back as the next line and shift the
    // pairing of keys and values.
    char buf[kLineMax + 1];
    if (!std::fgets(buf, sizeof buf, fp))
        return false;
    line.assign(buf);
    // Takes off the newline that Serialize puts after every line. An empty value is a bare newline
    // and comes back as an empty string, not as end of file.
    if (!line.empty())
        line.pop_back();
    return true;
}

}  // namespace

std::string ImageAttributes::Get(const std::string &key) const
{
    auto it = narrow_.find(key);
    return it == narrow_.end() ? std::string() : it->second;
}

std::wstring ImageAttributes::GetW(const std::wstring &key) const
{
    auto it = wide_.find(key);
    return it == wide_.end() ? std::wstring() : it->second;
}

void ImageAttributes::ExportToAttrList(attr **list) const
{
    for (const auto &[key, value] : narrow_) {
        DPRINTF(1, "key = %s, value = %s\n", key.c_str(), value.c_str());
        // The limit includes the asterisk, leaving 1534 bytes of the key. Keys that differ only
        // beyond that get the same name.
        std::string name = ("*" + key).substr(0, 1535);
        attrlist_set(list, name.c_str(), value.c_str());
    }
    for (const auto &[key, value] : wide_) {
        std::string name = ("*" + to_utf8(key)).substr(0, 1535);
        std::string text = to_utf8(value).substr(0, 1535);
        attrlist_set(list, name.c_str(), text.c_str());
        DPRINTF(1, "key = %s, value = %s\n", name.c_str(), text.c_str());
    }
}

void ImageAttributes::Serialize(const std::string &prefix) const
{
    // An existing file is emptied first. Keys and values alternate, one per line, so neither may
    // contain a newline.
    FILE *fp = std::fopen((prefix + "_ansi.bbb").c_str(), "w+");
    if (!fp) {
        DPRINTF(0, "Serialize failed, unable to open file %s\n", prefix.c_str());
        // The wide file is not written either when the narrow one cannot be opened.
        return;
    }
    for (const auto &[key, value] : narrow_) {
        DPRINTF(1, "key = %s, value = %s\n", key.c_str(), value.c_str());
        std::fprintf(fp, "%s\n", key.c_str());
        std::fprintf(fp, "%s\n", value.c_str());
    }
    std::fclose(fp);
    fp = std::fopen((prefix + "_wide.bbb").c_str(), "w+");
    if (!fp) {
        DPRINTF(0, "Serialize failed, unable to open file %s\n", prefix.c_str());
        return;
    }
    for (const auto &[key, value] : wide_)
        std::fprintf(fp, "%s\n%s\n", to_utf8(key).c_str(), to_utf8(value).c_str());
    std::fclose(fp);
}

void ImageAttributes::DeSerialize(const std::string &prefix)
{
    // This mode needs an existing file that may also be written. If it does not open, the wide
    // file is not read.
    FILE *fp = std::fopen((prefix + "_ansi.bbb").c_str(), "r+");
    if (!fp) {
        DPRINTF(0, "DeSerialize failed, unable to open file %s\n", prefix.c_str());
        return;
    }
    std::string key, value;
    while (next_line(fp, key)) {
        if (!next_line(fp, value)) {
            DPRINTF(0, "unable to read value for key %s\n", key.c_str());
            break;
        }
        // A key already in the map keeps its value, whether it came from Add or from an earlier
        // line.
        narrow_.emplace(key, value);
        DPRINTF(1, "key = %s, value = %s\n", key.c_str(), value.c_str());
    }
    std::fclose(fp);
    fp = std::fopen((prefix + "_wide.bbb").c_str(), "r+");
    if (!fp) {
        DPRINTF(0, "DeSerialize failed. unable to open file %s\n", prefix.c_str());
        return;
    }
    // A key without a value line ends the loop and is dropped, here without a debug line.
    while (next_line(fp, key) && next_line(fp, value))
        wide_.emplace(from_utf8(key), from_utf8(value));
    std::fclose(fp);
}

void ImageAttributes::PackToBuffer(uint8_t *buffer, size_t &size_out) const
{
    size_out = 0;
    // The 2 stands for the equals sign and the closing zero: key "a" with value "1" takes 4 bytes.
    // Callers can pass a null buffer to learn the size, then call again with that much room,
    // leaving the attributes unchanged in between.
    for (const auto &[key, value] : narrow_)
        size_out += key.size() + value.size() + 2;
    if (!buffer)
        return;
    size_t at = 0;
    for (const auto &[key, value] : narrow_) {
        std::memcpy(buffer + at, key.data(), key.size());
        at += key.size();
        buffer[at++] = '=';
        std::memcpy(buffer + at, value.data(), value.size());
        at += value.size();
        buffer[at++] = 0;
    }
}

void ImageAttributes::UnpackFromBuffer(const uint8_t *buffer, size_t size)
{
    size_t n = size % 256;
    size_t begin = 0;
    int entries = 0;
    for (size_t i = 0; i < n && entries < 64; ++i) {
        // An entry counts only once its closing zero is found, so an unterminated tail is ignored.
        // Empty entries and those without an equals sign use up the limit of 64 too.
        if (buffer[i] != 0)
            continue;
        std::string entry(reinterpret_cast<const char *>(buffer + begin), i - begin);
        begin = i + 1;
        ++entries;
        // Splits at the first equals sign, so a value may contain more of them but a key may not:
        // "a=b=c" becomes key "a" with value "b=c".
        size_t eq = entry.find('=');
        if (!entry.empty() && eq != std::string::npos)
            narrow_.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
}
