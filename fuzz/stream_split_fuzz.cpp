// The stand-in media daemon's split of a stored save stream: the save files
// found must lie in order inside the stream, and the parts of any split must
// stay inside it and carry every file once.
#include <cstdint>
#include <vector>

#include "testbed/qvrsimd/stream_split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t end = 0;
    const std::vector<uint64_t> starts = save_file_starts(reinterpret_cast<const char *>(data),
                                                          size, &end);
    for (size_t i = 0; i < starts.size(); ++i)
        if (starts[i] >= end || (i > 0 && starts[i] <= starts[i - 1]))
            __builtin_trap();
    if (end > size)
        __builtin_trap();
    for (uint32_t parts = 1; parts <= 4; ++parts) {
        uint64_t files = 0;
        for (uint32_t p = 0; p < parts; ++p)
            for (const auto &[from, to] : stream_part(starts, end, size, p, parts)) {
                if (from > to || to > size)
                    __builtin_trap();
                if (!starts.empty() && to <= end)
                    files += to - from;
            }
        if (!starts.empty() && files != end)
            __builtin_trap();
    }
    return 0;
}
