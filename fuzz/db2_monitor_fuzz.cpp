// DB2's monitor data stream as a snapshot buffer holds it: the walk prints
// only what lies within the bytes, never past them, and ends.
#include <cstdio>

#include "db2/qvrdb2_monitor.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        InitElementNames();
        return freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    const char *start = reinterpret_cast<const char *>(data);
    const char *end = ParseMonitorStream(" ", start, start + size);
    FZ_CHECK(end >= start && end <= start + size);
    return 0;
}
