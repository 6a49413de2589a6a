// A file searched for a text as the module's version look-up searches a
// program file (the text is the input up to its first NUL, at most 16
// bytes; the file is the rest): found exactly when the file holds the text,
// the copy is the text and the rest of its line, never past the file, and
// one that does not fit the buffer is said so.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "lotus/kxwu_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        char name[] = "/tmp/lotus_findstring.XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string text = input.substr(0, std::min<size_t>(nul, 16));
    const std::string file = nul == std::string::npos ? "" : input.substr(nul + 1);
    if (text.empty())
        return 0;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    char buffer[64];
    const int result = find_string_in_file(path.c_str(), text.c_str(), buffer, sizeof buffer);
    const size_t at = file.find(text);
    FZ_CHECK((result != 0) == (at != std::string::npos));
    if (at != std::string::npos) {
        std::string line = file.substr(at);
        line.resize(std::min(line.size(), line.find_first_of(std::string("\n\0", 2))));
        FZ_CHECK(result == (line.size() < sizeof buffer ? 1 : 2));
        if (result == 1)
            FZ_CHECK(line == buffer);
    }
    return 0;
}
