// The index entries' opaque application data: the first byte picks the
// record, the rest is decoded. What decodes encodes again and decodes to the
// same bytes; every decode, failed or not, is freed (the leak check).
#include <string>

#include "fuzz/fuzz_common.h"
#include "qvr/browser/engine/index_opaque.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Decodes one record chosen by the first byte, then takes it through encode, decode and encode,
// trapping if a step fails or the two encodings differ. A single XDR handle is set up afresh for
// each stage, and its last use is in free mode to release what the decodes allocated.
template <typename T>
void run(bool_t (*proc)(XDR *, T *), const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    T obj{};
    XDR x;
    __qjmo_xdrmem_create(&x, in.data(), static_cast<int>(in.size()), XDR_DECODE);
    const bool ok = proc(&x, &obj);
    if (ok) {
        // The encoding may outgrow the input by up to 64 bytes; a longer one makes the encoder
        // fail and trips the check.
        std::string a(size + 64, '\0'), b(size + 64, '\0');
        __qjmo_xdrmem_create(&x, a.data(), static_cast<int>(a.size()), XDR_ENCODE);
        FZ_CHECK(proc(&x, &obj));
        // Cutting to the encoded length drops the zero fill, so the next decode sees only real
        // bytes.
        a.resize(XDR_GETPOS(&x));
        T again{};
        __qjmo_xdrmem_create(&x, a.data(), static_cast<int>(a.size()), XDR_DECODE);
        FZ_CHECK(proc(&x, &again));
        __qjmo_xdrmem_create(&x, b.data(), static_cast<int>(b.size()), XDR_ENCODE);
        FZ_CHECK(proc(&x, &again));
        b.resize(XDR_GETPOS(&x));
        FZ_CHECK(a == b);
        x.x_op = XDR_FREE;
        proc(&x, &again);
    }
    // Needed after a failed decode too, when the handle is still in decode mode and obj may be
    // partly filled.
    x.x_op = XDR_FREE;
    proc(&x, &obj);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *rest = data + 1;
    const size_t n = size - 1;
    // Byte 21 gives 21 % 11 = 10, which lands in default.
    switch (data[0] % 11) {
    case 0:
        run(xdr_MSSQL_Opaque, rest, n);
        break;
    case 1:
        run(xdr_MSEXCH_Opaque, rest, n);
        break;
    case 2:
        run(xdr_medi_meta_r1, rest, n);
        break;
    case 3:
        run(xdr_medi_meta_r2, rest, n);
        break;
    case 4:
        run(xdr_medi_meta_r3, rest, n);
        break;
    case 5:
        run(xdr_idxop_union, rest, n);
        break;
    case 6:
        run(xdr_idxop_value, rest, n);
        break;
    case 7:
        run(xdr_idxop_attrs_list, rest, n);
        break;
    case 8:
        run(xdr_idxop_rec_b_list, rest, n);
        break;
    case 9:
        run(xdr_idxop_rec_c_list, rest, n);
        break;
    default:
        run(xdr_idxop_rec_d_list, rest, n);
        break;
    }
    return 0;
}
