// The attributes an image builder describes its image with (GUID, BAT place,
// parent locator entries), their save-set attribute form, the pair of
// metadata files and the packed "key=value" block.
//
// State: two ordered maps, each key once (a repeated key keeps its first
// value); the set owns its strings. Not synchronised. The wide file is UTF-8
// whatever the locale, so writer and reader always agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "messages/attrlist.h"

class ImageAttributes {
public:
    void Add(const std::string &key, const std::string &value) { narrow_.emplace(key, value); }
    void AddWide(const std::wstring &key, const std::wstring &value) { wide_.emplace(key, value); }
    // "" when absent.
    std::string Get(const std::string &key) const;
    std::wstring GetW(const std::wstring &key) const;
    // "*" + key for every entry; a wide entry replaces a narrow one of its key.
    void ExportToAttrList(attr **list) const;
    // prefix + "_ansi.bbb" and "_wide.bbb"; failures are debug lines only.
    void Serialize(const std::string &prefix) const;
    // Adds what the files hold; a line over 258 characters does not read back.
    void DeSerialize(const std::string &prefix);
    // size_out gets the packed size; buffer (when given) must hold it.
    void PackToBuffer(uint8_t *buffer, size_t &size_out) const;
    // Looks at size % 256 bytes, at most 64 entries.
    void UnpackFromBuffer(const uint8_t *buffer, size_t size);

    const std::map<std::string, std::string> &Narrow() const { return narrow_; }
    const std::map<std::wstring, std::wstring> &Wide() const { return wide_; }

private:
    std::map<std::string, std::string> narrow_;
    std::map<std::wstring, std::wstring> wide_;
};
