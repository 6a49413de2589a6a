// RMAN's PREVIEW output as the Oracle agent scans it for "Handle: " names:
// every name is non-empty, at most 2000 bytes, holds no blank, and there are
// never more names than markers in the text.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_common.h"
#include "remagents/common/ra/ora/oracommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!f)
        return 0;
    const std::vector<std::string> names = parse_rman_preview_names(f);
    std::fclose(f);
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t markers = 0;
    for (size_t at = 0; (at = text.find("Handle: ", at)) != std::string::npos; at += 8)
        ++markers;
    FZ_CHECK(names.size() <= markers);
    for (const std::string &n : names) {
        FZ_CHECK(!n.empty() && n.size() <= 2000);
        FZ_CHECK(n.find(' ') == std::string::npos);
    }
    return 0;
}
