// An IQ backup's dbspace entries as the client file index hands them
// back: decoded, coded again and decoded to the same names; a failure leaves
// no list and a terminated reason.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backup/iq/iq_dir_entries.h"
#include "messages/msglog.h"
#include "qvr/lib/savestream/ntattr.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {
void quiet(const char *) {}

bool same(const dosdirentry *a, const dosdirentry *b)
{
    for (; a && b; a = a->next, b = b->next)
        if (std::strcmp(a->name, b->name) != 0)
            return false;
    return !a && !b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    msg_callback_set(quiet);
    dosdirentry *list = nullptr;
    char err[64];
    std::memset(err, 'x', sizeof err);
    if (size > 1u << 20)
        return 0;
    int rc = iq_decode_dir_entries(data, static_cast<int>(size), &list, err, sizeof err);
    if (rc != 0) {
        if (list || !std::memchr(err, '\0', sizeof err))
            abort();
        return 0;
    }
    if (size == 0 && list)
        abort();
    std::vector<char> again(size + 8);
    XDR x;
    __qjmo_xdrmem_create(&x, again.data(), static_cast<int>(again.size()), XDR_ENCODE);
    dosdirentry *walk = list;
    if (!xdr_dosdirentry(&x, &walk))
        abort();
    uint32_t used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    dosdirentry *second = nullptr;
    if (iq_decode_dir_entries(again.data(), static_cast<int>(used), &second, err, sizeof err) !=
            0 ||
        !same(list, second))
        abort();
    iq_free_dir_entries(&second);
    iq_free_dir_entries(&list);
    return 0;
}
