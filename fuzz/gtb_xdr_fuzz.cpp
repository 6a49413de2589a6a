// The console's records as an agent reads them from its channel: the first
// byte selects a request (0), a reply envelope (1), a partial-reply answer
// (2), an object list without its present word (3) or an attribute (4). A
// decoded record encodes again, decodes to the same bytes, and everything
// is released in free mode (leaks are findings).
#include <cstdlib>
#include <string>

#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/gt_xdr.h"
#include "fuzz/fuzz_common.h"

namespace {

// Decode, re-encode, decode the re-encoding and encode it once more: the
// two encodings must be equal.
template <typename T, typename Proc>
void fixed_point(const fz::Input &in, Proc proc)
{
    fz::MemDecoder dec(in.bytes.data(), in.bytes.size());
    T rec{};
    const bool ok = proc(&dec.x, &rec);
    if (ok) {
        std::string once, twice;
        FZ_CHECK(fz::encode([&](XDR *x) { return proc(x, &rec); }, once));
        fz::MemDecoder again(once);
        T back{};
        FZ_CHECK(proc(&again.x, &back));
        FZ_CHECK(XDR_GETPOS(&again.x) == once.size());
        FZ_CHECK(fz::encode([&](XDR *x) { return proc(x, &back); }, twice));
        FZ_CHECK(once == twice);
        proc(&__xdr, &back);
    }
    proc(&__xdr, &rec);
}

void object_list(const fz::Input &in)
{
    fz::MemDecoder dec(in.bytes.data(), in.bytes.size());
    gt_objlist_t list = nullptr;
    if (xdr_gt_objlist_decode(&dec.x, &list)) {
        std::string once;
        FZ_CHECK(fz::encode([&](XDR *x) { return xdr_gt_objlist_encode(x, list); }, once));
        FZ_CHECK(once.size() <= in.bytes.size());
    }
    if (list) {
        xdr_gt_objlist(&__xdr, list);
        std::free(list);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fz::Input in(data, size);
    switch (in.select % 5) {
    case 0:
        fixed_point<gt_obj_t *>(in, [](XDR *x, gt_obj_t **r) { return xdr_ra_request(x, r); });
        break;
    case 1:
        fixed_point<ra_msg_t>(in, [](XDR *x, ra_msg_t *r) { return xdr_ra_msg_t(x, r); });
        break;
    case 2:
        fixed_point<bool_t>(in, [](XDR *x, bool_t *r) { return xdr_ra_answer(x, r); });
        break;
    case 3:
        object_list(in);
        break;
    case 4:
        fixed_point<gt_attr_t>(in, [](XDR *x, gt_attr_t *r) { return xdr_gt_attr(x, r); });
        break;
    }
    return 0;
}
