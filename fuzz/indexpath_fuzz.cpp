// Index path forms on paths from the index, both ways, per client name space, into
// the static buffers and into a small caller's buffer. First byte: name space and
// direction.
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/lib/sessstate/sessstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t spaces[] = {1, 2, 5, 6, 7, 8, 10, 11};
    fz::Input in(data, size);
    std::string text(in.bytes.begin(), in.bytes.end());
    text = text.c_str();
    set_client_namespace(spaces[in.select % 8]);
    indexbr_set_sybase_server((in.select & 0x10) ? "SYB" : nullptr);
    char small[17];
    const char *out = (in.select & 8) ? indexbr_to_index_path(text.c_str(), nullptr, 0)
                                      : indexbr_from_index_path(text.c_str(), nullptr, 0);
    (void)strlen(out);
    out = (in.select & 8) ? indexbr_to_index_path(text.c_str(), small, sizeof small)
                          : indexbr_from_index_path(text.c_str(), small, sizeof small);
    if (strlen(out) >= sizeof small)
        __builtin_trap();
    (void)nt_from_index(text.c_str(), nullptr, 0);
    (void)nt_to_index(text.c_str(), small, sizeof small);
    return 0;
}
