// Proxy-copy metadata records: their XDR routines, the handle, encoding and
// reading back from a piece's index entry.
#include "oracle/qxora_meta.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "qvr/lib/protocols/objdesc.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

bool_t xdr_meta_string(XDR *xdrs, char **s)
{
    if (xdrs->x_op == XDR_ENCODE && !*s) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(xdrs, &empty, QXORA_META_STRING_MAX);
    }
    return __qjmo_xdr_string(xdrs, s, QXORA_META_STRING_MAX);
}

bool_t xdr_common(XDR *xdrs, qxora_common_metadata_t *c)
{
    return xdr_meta_string(xdrs, &c->canonical_name) && __qjmo_xdr_bool(xdrs, &c->flag) &&
           xdr_meta_string(xdrs, &c->text) && __qjmo_xdr_int32_t(xdrs, &c->source_type) &&
           xdr_meta_string(xdrs, &c->source_name) && __qjmo_xdr_uint64_t(xdrs, &c->start_size) &&
           __qjmo_xdr_uint64_t(xdrs, &c->header_size) && __qjmo_xdr_uint64_t(xdrs, &c->data_size);
}

tqv_error_t meta_error(const char *fn, int64_t code, int msgnum, const char *text)
{
    return tqv_error_raise(fn, QXORA_AREA_META, code, msgnum, text);
}

void free_record(qxora_metadata_t *meta)
{
    if (meta->record) {
        if (meta->magic == SBTPC_MAGIC1)
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sbtpc_magic1_t), meta->record);
        else if (meta->magic == SBTPC_MAGIC2)
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sbtpc_magic2_t), meta->record);
        free(meta->record);
        meta->record = nullptr;
    }
}

void clear(qxora_metadata_t *meta)
{
    free_record(meta);
    free(meta->encoded);
    meta->encoded = nullptr;
    meta->encoded_len = 0;
    meta->magic = 0;
}

size_t length_of(const char *s)
{
    return s ? strlen(s) : 0;
}

uint32_t be32(const char *p)
{
    uint32_t v = 0;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// Decodes exactly len bytes of encoded into the handle's record.
bool decode_whole(qxora_metadata_t *meta, uint32_t len)
{
    XDR x{};
    __qjmo_xdrmem_create(&x, meta->encoded, static_cast<int>(len), XDR_DECODE);
    const bool ok = meta->magic == SBTPC_MAGIC1
                        ? xdr_sbtpc_magic1_t(&x, static_cast<sbtpc_magic1_t *>(meta->record))
                        : xdr_sbtpc_magic2_t(&x, static_cast<sbtpc_magic2_t *>(meta->record));
    return ok && XDR_GETPOS(&x) == len;
}

}  // namespace

bool_t xdr_sbtpc_magic1_t(XDR *xdrs, sbtpc_magic1_t *r)
{
    return __qjmo_xdr_uint32_t(xdrs, &r->magic) && xdr_common(xdrs, &r->common) &&
           __qjmo_xdr_int64_t(xdrs, &r->data_save_time);
}

bool_t xdr_sbtpc_magic2_t(XDR *xdrs, sbtpc_magic2_t *r)
{
    return __qjmo_xdr_uint32_t(xdrs, &r->magic) && __qjmo_xdr_uint32_t(xdrs, &r->size) &&
           xdr_common(xdrs, &r->common) && xdr_meta_string(xdrs, &r->sid);
}

qxora_metadata_t *qxora_create_metadata(tqv_logger_t logger)
{
    auto *meta = static_cast<qxora_metadata_t *>(calloc(1, sizeof(qxora_metadata_t)));
    if (meta)
        meta->logger = logger;
    return meta;
}

void qxora_destroy_metadata(qxora_metadata_t *meta)
{
    if (!meta)
        return;
    clear(meta);
    free(meta);
}

tqv_error_t qxora_check_metadata(const qxora_metadata_t *meta)
{
    static const char fn[] = "qxora_check_metadata";
    if (!meta)
        return meta_error(fn, 3, 24677, "The QXORA meta data handle is NULL.");
    const uint64_t m = meta->magic;
    if (m != 0 && m != SBTPC_MAGIC1 && m != SBTPC_MAGIC2 && m != QXORA_NO_METADATA)
        return tqv_error_raise(fn, QXORA_AREA_META, 3, 24678,
                               "The QXORA meta data has an incorrect type '%d'.", ARGDESC_INT,
                               inttostr(static_cast<int>(m)));
    if (m == QXORA_NO_METADATA && meta->record)
        return meta_error(fn, 3, 24679,
                          "The QXORA meta data is present when type is 'No Meta Data'.");
    if ((m == SBTPC_MAGIC1 || m == SBTPC_MAGIC2) && !meta->record)
        return meta_error(fn, 3, 24680, "The QXORA meta data magic is set but there is no data.");
    return nullptr;
}

namespace {

template <typename R>
tqv_error_t allocate(qxora_metadata_t *meta, R **record, uint64_t magic)
{
    if (tqv_error_t err = qxora_check_metadata(meta))
        return err;
    if (!record)
        return meta_error("qxora_allocate_metadata", 118, 24673,
                          "The QXORA meta data pointer is NULL.");
    auto *r = static_cast<R *>(calloc(1, sizeof(R)));
    if (!r)
        return tqv_error_create("qxora_allocate_metadata", QXORA_AREA_META, TQV_ERR_NOMEM);
    clear(meta);
    r->magic = static_cast<uint32_t>(magic);
    meta->magic = magic;
    meta->record = r;
    *record = r;
    return nullptr;
}

}  // namespace

tqv_error_t qxora_allocate_magic1_metadata(qxora_metadata_t *meta, sbtpc_magic1_t **record)
{
    return allocate(meta, record, SBTPC_MAGIC1);
}

tqv_error_t qxora_allocate_magic2_metadata(qxora_metadata_t *meta, sbtpc_magic2_t **record)
{
    return allocate(meta, record, SBTPC_MAGIC2);
}

tqv_error_t qxora_xdr_metadata(qxora_metadata_t *meta)
{
    static const char fn[] = "qxora_xdr_metadata";
    if (tqv_error_t err = qxora_check_metadata(meta))
        return err;
    if (meta->magic != SBTPC_MAGIC1 && meta->magic != SBTPC_MAGIC2)
        return tqv_error_raise(fn, QXORA_AREA_META, 3, 24675,
                               "The QXORA meta data has an invalid magic number (%lu)",
                               ARGDESC_LONG, longtostr(static_cast<long>(meta->magic)));
    const bool two = meta->magic == SBTPC_MAGIC2;
    const qxora_common_metadata_t &c = two ? static_cast<sbtpc_magic2_t *>(meta->record)->common
                                           : static_cast<sbtpc_magic1_t *>(meta->record)->common;
    size_t size = 64 + length_of(c.canonical_name) + length_of(c.text) + length_of(c.source_name) +
                  512;
    if (two)
        size += length_of(static_cast<sbtpc_magic2_t *>(meta->record)->sid);
    char *buf = static_cast<char *>(calloc(1, size));
    if (!buf)
        return tqv_error_create(fn, QXORA_AREA_META, TQV_ERR_NOMEM);
    free(meta->encoded);
    meta->encoded = buf;
    meta->encoded_len = 0;
    XDR x{};
    __qjmo_xdrmem_create(&x, buf, static_cast<int>(size), XDR_ENCODE);
    if (!two) {
        if (!xdr_sbtpc_magic1_t(&x, static_cast<sbtpc_magic1_t *>(meta->record)))
            return meta_error(fn, 119, 24671, "The SBTPC_MAGIC1 meta data could not be encoded.");
        meta->encoded_len = XDR_GETPOS(&x);
        return nullptr;
    }
    auto *r = static_cast<sbtpc_magic2_t *>(meta->record);
    if (!xdr_sbtpc_magic2_t(&x, r))
        return meta_error(fn, 119, 24674, "The SBTPC_MAGIC2 meta data could not be encoded.");
    r->size = XDR_GETPOS(&x);
    const uint32_t word = __builtin_bswap32(r->size);
    memcpy(buf + 4, &word, 4);
    meta->encoded_len = r->size;
    return nullptr;
}

tqv_error_t qxora_assemble_metadata(qxora_metadata_t *meta, const char *name, tqv_index_t index,
                                    uint32_t total, const char *first, uint32_t first_length)
{
    static const char fn[] = "qxora_assemble_metadata";
    if (tqv_error_t err = qxora_check_metadata(meta))
        return err;
    if (total > QXORA_MAGIC2_MAX || first_length > total || !name)
        return tqv_error_raise(fn, QXORA_AREA_META, 118, 24670,
                               "Incorrect size of SBTPC metadata stored in saverec (size: %lu)",
                               ARGDESC_LONG, longtostr(static_cast<long>(total)));
    char *buf = static_cast<char *>(calloc(1, total ? total : 1));
    if (!buf)
        return tqv_error_create(fn, QXORA_AREA_META, TQV_ERR_NOMEM);
    memcpy(buf, first, first_length);
    uint32_t have = first_length;
    for (int chunk = 1; have < total; ++chunk) {
        char object[512];
        snprintf(object, sizeof object, "%s%s%d%s", name, "<", chunk, ">");
        tqv_logger_msg(meta->logger, "%s: Processing RUV logical object: %s.", fn, object);
        tqv_ssinfo_s *found = nullptr;
        tqv_error_t err = tqv_index_lookup(index, object, -1, 0, TQV_INDEX_CFX, &found);
        const idxrec6 *rec = found ? found->match : nullptr;
        if (!err && (!rec || !rec->sr_cattr.clientattr_len))
            err = meta_error(fn, 118, 24672, "The QXORA meta data could not be encoded.");
        if (err) {
            tqv_free_ssinfo_t(found);
            free(buf);
            return err;
        }
        const uint32_t n = std::min(rec->sr_cattr.clientattr_len, total - have);
        memcpy(buf + have, rec->sr_cattr.clientattr_val, n);
        have += n;
        tqv_free_ssinfo_t(found);
    }
    free(meta->encoded);
    meta->encoded = buf;
    meta->encoded_len = total;
    return nullptr;
}

tqv_error_t qxora_get_metadata(qxora_metadata_t *meta, tqv_index_t index, const char *name,
                               const tqv_ssinfo_s *ssinfo)
{
    static const char fn[] = "qxora_get_metadata";
    if (tqv_error_t err = qxora_check_metadata(meta))
        return err;
    if (!index)
        return meta_error(fn, 13, 24664, "The QXORA index handle is NULL.");
    if (!ssinfo)
        return meta_error(fn, 13, 24665, "The TQV ssinfo handle is NULL.");
    const idxrec6 *rec = ssinfo->match;
    if (!rec)
        return meta_error(fn, 13, 24666, "The TQV ssinfo does not contain any CFX informaiton.");
    if (!rec->sr_cattr.clientattr_val || !rec->sr_cattr.clientattr_len)
        return meta_error(fn, 9, 24667, "The TQV ssinfo does not contain any meta data.");
    clear(meta);
    const char *bytes = rec->sr_cattr.clientattr_val;
    uint32_t len = rec->sr_cattr.clientattr_len;
    app_metadata_t wrapped{};
    bool have_wrapped = false;
    auto leave = [&](tqv_error_t err) {
        if (have_wrapped)
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_app_metadata_t), &wrapped);
        if (err)
            clear(meta);
        return err;
    };
    if (rec->sr_catype == QXORA_WRAPPED_METADATA) {
        XDR x{};
        __qjmo_xdrmem_create(&x, const_cast<char *>(bytes), static_cast<int>(len), XDR_DECODE);
        have_wrapped = true;
        if (!xdr_app_metadata_t(&x, &wrapped))
            return leave(meta_error(fn, 118, 24668, "Cannot decode RUV metadata"));
        bytes = wrapped.am_cattr.clientattr_val;
        len = wrapped.am_cattr.clientattr_len;
    }
    if (len < 16 || !bytes)
        return leave(meta_error(fn, 118, 24669,
                                "The QXORA meta data is too small to contain the magic number."));
    const uint32_t magic = be32(bytes);
    tqv_error_t err = nullptr;
    if (magic == SBTPC_MAGIC1) {
        sbtpc_magic1_t *r = nullptr;
        if ((err = qxora_allocate_magic1_metadata(meta, &r)))
            return leave(err);
        if (!(meta->encoded = static_cast<char *>(malloc(len))))
            return leave(tqv_error_create(fn, QXORA_AREA_META, TQV_ERR_NOMEM));
        memcpy(meta->encoded, bytes, len);
        meta->encoded_len = len;
        XDR x{};
        __qjmo_xdrmem_create(&x, meta->encoded, static_cast<int>(len), XDR_DECODE);
        if (!xdr_sbtpc_magic1_t(&x, r))
            return leave(
                meta_error(fn, 118, 24671, "The SBTPC_MAGIC1 meta data could not be encoded."));
        return leave(nullptr);
    }
    if (magic != SBTPC_MAGIC2) {
        meta->magic = QXORA_NO_METADATA;
        return leave(nullptr);
    }
    const uint32_t size = be32(bytes + 4);
    sbtpc_magic2_t *r = nullptr;
    if ((err = qxora_allocate_magic2_metadata(meta, &r)))
        return leave(err);
    if (size < len || size > QXORA_MAGIC2_MAX)
        return leave(
            tqv_error_raise(fn, QXORA_AREA_META, 118, 24670,
                            "Incorrect size of SBTPC metadata stored in saverec (size: %lu)",
                            ARGDESC_LONG, longtostr(static_cast<long>(size))));
    if (size == len) {
        if (!(meta->encoded = static_cast<char *>(malloc(len))))
            return leave(tqv_error_create(fn, QXORA_AREA_META, TQV_ERR_NOMEM));
        memcpy(meta->encoded, bytes, len);
        meta->encoded_len = len;
    } else if ((err = qxora_assemble_metadata(meta, name, index, size, bytes, len))) {
        return leave(err);
    }
    // A record that does not decode whole is refused rather than kept half-filled.
    if (!decode_whole(meta, size) || r->size != size)
        return leave(meta_error(fn, 118, 24672, "The QXORA meta data could not be encoded."));
    return leave(nullptr);
}

tqv_error_t qxora_common_metadata(qxora_metadata_t *meta, qxora_common_metadata_t **common)
{
    if (tqv_error_t err = qxora_check_metadata(meta))
        return err;
    if (meta->magic == SBTPC_MAGIC1 && common)
        *common = &static_cast<sbtpc_magic1_t *>(meta->record)->common;
    else if (meta->magic == SBTPC_MAGIC2 && common)
        *common = &static_cast<sbtpc_magic2_t *>(meta->record)->common;
    else
        return tqv_error_raise("qxora_common_metadata", QXORA_AREA_META, 13, 24676,
                               "The QXORA meta data magic number is invalid (%lu).", ARGDESC_LONG,
                               longtostr(static_cast<long>(meta->magic)));
    return nullptr;
}
