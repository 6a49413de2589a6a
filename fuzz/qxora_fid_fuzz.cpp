// The backup-piece file id as a piece's save record carries it: the input
// is the encoded bytes. A decode that succeeds gives a type of 1 (legacy,
// 8 bytes used) or of 1 to 28 (24 bytes used), and encoding a current id
// again gives the bytes it was read from.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "oracle/qxora_fid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<char> in(data, data + size);
    XDR x{};
    __qjmo_xdrmem_create(&x, in.data(), static_cast<int>(in.size()), XDR_DECODE);
    qxora_fid fid{};
    if (!xdr_qxora_fid(&x, &fid))
        return 0;
    const unsigned used = XDR_GETPOS(&x);
    uint32_t first = 0;
    memcpy(&first, data, 4);
    first = __builtin_bswap32(first);
    if (first > 28) {
        FZ_CHECK(fid.type == QXORA_FID_LEGACY && used == 8);
        return 0;
    }
    FZ_CHECK(fid.type >= 1 && fid.type <= 28 && used == 24);
    char out[24] = {};
    XDR e{};
    __qjmo_xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
    FZ_CHECK(xdr_qxora_fid(&e, &fid));
    FZ_CHECK(XDR_GETPOS(&e) == 24 && memcmp(out, data, 24) == 0);
    return 0;
}
