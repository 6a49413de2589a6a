// The stand-in index daemon's index file: the entry frames, each entry's
// bytes decoded as an index record (and encoded again to the same bytes),
// and the frames written again to the same file.
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/index_prot.h"
#include "testbed/qvrsimd/indexd_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> records;
    if (!qvrsimd_indexd_unframe(text, records))
        return 0;
    std::string again;
    for (const std::string &r : records) {
        fz::roundtrip_mem<idxrec6>(std::vector<char>(r.begin(), r.end()), xdr_idxrec6);
        qvrsimd_indexd_frame(r, again);
    }
    if (again != text)
        __builtin_trap();
    return 0;
}
