// The save program's input file of paths as the save-list builder reads it:
// the first byte picks whether "-t" entries are time tokens and whether an
// unknown path ends the build; the rest is the file. Every group keeps its
// terminator and its count, and the default name of a list is a prefix rule.
#include <string>

#include "backup/save/common/savelist.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int allow_t = data[0] & 1;
    const int stop = (data[0] >> 1) & 1;
    const int fd = fz::memfd_with("savelist", data + 1, size - 1);
    if (fd < 0)
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    savelist *list = savelist_build(path.c_str(), nullptr, 0, allow_t, stop, nullptr, 0);
    for (const savelist *g = list; g; g = g->next) {
        FZ_CHECK(g->count > 0 && g->count < g->capacity);
        FZ_CHECK(g->paths[g->count] == nullptr);
        for (const savelist *h = g->next; h; h = h->next)
            FZ_CHECK(h->since != g->since);
    }
    if (list) {
        char *name = default_ssname(list);
        FZ_CHECK(name != nullptr && (name[0] == list->paths[0][0] || std::string(name) == "/"));
        free(name);
    }
    savelist_free(list);
    close(fd);
    return 0;
}
