// Proxy-copy metadata as a piece's index entry carries it: the input is the
// entry's client attributes (the first byte picks the wrapped form). A
// failed read leaves the handle empty; a MAGIC2 record read back is exactly
// as long as its size word, which stays within the bound.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "oracle/qxora_meta.h"
#include "qvr/lib/protocols/objdesc.h"
#include "rpc/lib/xdr/xdr_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 20000)
        return 0;
    static tqv_index_t index = tqv_index_create(nullptr, "server", "client", 25, 0);
    std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    // A MAGIC2 record longer than its bytes is assembled from index entries
    // on a server: not here.
    std::string inner = bytes;
    if (data[0] & 1) {
        app_metadata_t wrapped{};
        XDR x{};
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
        if (xdr_app_metadata_t(&x, &wrapped) && wrapped.am_cattr.clientattr_val)
            inner.assign(wrapped.am_cattr.clientattr_val, wrapped.am_cattr.clientattr_len);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_app_metadata_t), &wrapped);
    }
    if (inner.size() >= 8) {
        uint32_t magic = 0, length = 0;
        memcpy(&magic, inner.data(), 4);
        memcpy(&length, inner.data() + 4, 4);
        if (__builtin_bswap32(magic) == SBTPC_MAGIC2 && __builtin_bswap32(length) > inner.size())
            return 0;
    }
    idxrec6 rec{};
    rec.sr_catype = (data[0] & 1) ? QXORA_WRAPPED_METADATA : 0;
    rec.sr_cattr.clientattr_len = static_cast<uint32_t>(bytes.size());
    rec.sr_cattr.clientattr_val = bytes.data();
    tqv_ssinfo_s info{};
    info.match = &rec;
    qxora_metadata_t *meta = qxora_create_metadata(nullptr);
    tqv_error_t err = qxora_get_metadata(meta, index, "p", &info);
    if (err) {
        FZ_CHECK(meta->magic == 0 && !meta->record && !meta->encoded);
        tqv_error_destroy(err);
    } else if (meta->magic == SBTPC_MAGIC2) {
        const auto *r = static_cast<const sbtpc_magic2_t *>(meta->record);
        FZ_CHECK(r && r->size == meta->encoded_len && r->size <= QXORA_MAGIC2_MAX);
    }
    qxora_destroy_metadata(meta);
    return 0;
}
