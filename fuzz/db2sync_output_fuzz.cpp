// DB2's output to a prune script, as krixdb2sync reads it from the pipe: the
// verdict does not depend on where the reads cut it (the first byte chooses
// the cut), and equals the verdict on the whole text while no line is longer
// than the part of a line that is kept.
#include <algorithm>
#include <string>

#include "db2/tools/db2sync_history.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = 1 + data[0] % 64;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    db2sync_output_watch watch;
    for (size_t at = 0; at < text.size(); at += step)
        watch.take(text.data() + at, std::min(step, text.size() - at));
    watch.finish();
    size_t longest = 0, start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        longest = std::max(longest, nl - start);
    longest = std::max(longest, text.size() - start);
    if (longest < db2sync_line_keep)
        FZ_CHECK(watch.succeeded == db2sync_prune_succeeded(text));
    return 0;
}
