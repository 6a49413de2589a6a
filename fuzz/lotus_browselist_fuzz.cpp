// A Lotus browselist cache file read back record by record: each record
// ends or reports a missing count or missing names, its texts carry no
// trailing blanks, and the reading always comes to an end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_browselist.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    FILE *f = fmemopen(bytes.data(), bytes.size(), "r");
    FZ_CHECK(f);
    std::string path;
    std::vector<std::string> names;
    auto clean = [](const std::string &t) { return t.empty() || !strchr(" \t\f\v\n\r", t.back()); };
    int got = 0;
    size_t records = 0;
    while ((got = browselist_read_record(f, &path, &names)) == 1) {
        FZ_CHECK(clean(path));
        for (const std::string &n : names)
            FZ_CHECK(clean(n));
        // Every record takes at least two lines of the input.
        FZ_CHECK(++records <= size);
    }
    FZ_CHECK(got == 0 || got == -1 || got == -2);
    fclose(f);
    return 0;
}
