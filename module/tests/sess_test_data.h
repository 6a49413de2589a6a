// Test data of the module session tests: reproducible text with some
// binary bytes, and Debian's sha256sum of a file.
#pragma once

#include <cstdio>
#include <random>
#include <string>

namespace sesstest {

inline std::string noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() % 3 ? 'a' + rng() % 4 : rng());
    return s;
}

inline std::string sha256_of(const std::string &path)
{
    FILE *p = popen(("sha256sum '" + path + "'").c_str(), "r");
    char buf[65] = {};
    if (p) {
        if (fread(buf, 1, 64, p) != 64)
            buf[0] = 0;
        pclose(p);
    }
    return buf;
}

}  // namespace sesstest
