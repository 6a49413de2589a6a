// DB2 global registry records written as DB2 lays them out: little-endian
// 4-byte sizes and types, 2-byte string and block lengths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace db2reg {

inline std::string le(uint64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i) & 0xff);
    return s;
}
inline std::string str(const std::string &s)
{
    return le(static_cast<uint32_t>(s.size()), 2) + s;
}
inline std::string record(uint32_t type, const std::string &body)
{
    return le(static_cast<uint32_t>(body.size() + 4), 4) + le(type, 4) + body;
}
inline std::string version_block(const std::vector<uint16_t> &words)
{
    std::string b;
    for (uint16_t w : words)
        b += le(w, 2);
    return str(b);
}
inline std::string instance(const std::string &name, const std::string &path,
                            const std::string &install,
                            const std::string &version = version_block({4, 4, 1, 11}),
                            const std::string &service = "DB2")
{
    return record(1, std::string(16, 'x') + str(service) + version + str(name) + str(path) +
                         str("ab") + str("") + str(install));
}
inline std::string installation(const std::string &install, const std::string &service = "DB2")
{
    return record(2, std::string(16, 'y') + str(service) + str("blk") + str(install));
}

}  // namespace db2reg
