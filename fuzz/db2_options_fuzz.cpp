// The vendor options DB2 hands the session start (at most 65535 bytes): a
// serialised attribute list decodes to a list or fails with 11 leaving none;
// the trace of DB2's input never reads past the block, whatever it holds.
#include <cstdio>
#include <vector>

#include "db2/qvrdb2_init.h"
#include "db2/qvrdb2_trace.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint16_t n = static_cast<uint16_t>(size > 65535 ? 65535 : size);
    // An exact-size copy, so that a read past the block is a finding.
    std::vector<char> block(data, data + n);
    attr *list = nullptr;
    const int r = qvrdb2_decode_options(block.data(), n, &list);
    FZ_CHECK(r == 0 || r == 11);
    FZ_CHECK(r == 0 || !list);
    attrlist_free(list);
    Init_input in = {};
    in.options = block.data();
    in.size_options = n;
    Qvrdb2_debug_level = -1;
    if (FILE *sink = std::fopen("/dev/null", "w")) {
        log_init_input(sink, &in);
        std::fclose(sink);
    }
    return 0;
}
