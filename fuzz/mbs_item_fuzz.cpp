// Parallel-save items as a pipe delivers them: a run of leading bools and
// items from a memory stream, each decoded, encoded again to a fixed point
// and freed.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/mbs_item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    fz::MemDecoder d(in.bytes.data(), in.bytes.size());
    for (int i = 0; i < 64; ++i) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(&d.x, &more) || !more)
            break;
        uint32_t at = XDR_GETPOS(&d.x);
        mbs_item it{};
        bool_t ok = xdr_mbs_item(&d.x, &it);
        xdr_mbs_item(&__xdr, &it);
        if (!ok)
            break;
        std::vector<char> one(in.bytes.begin() + at, in.bytes.begin() + XDR_GETPOS(&d.x));
        fz::roundtrip_mem<mbs_item>(one, xdr_mbs_item);
    }
    return 0;
}
