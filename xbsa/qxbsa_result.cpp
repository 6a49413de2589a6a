// Stored XBSA objects decoded from save records into object records and ObjectDescriptors.
#include "xbsa/qxbsa_result.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjtime.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"

namespace {

// A blob from a peer: refuse lengths the memory stream would read as
// unlimited.
template <typename T>
bool decode(const char *p, uint32_t n, bool_t (*f)(XDR *, T *), T *out)
{
    if (n > INT_MAX || (n > 0 && !p))
        return false;
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(p), static_cast<int>(n), XDR_DECODE);
    bool ok = f(&x, out);
    XDR_DESTROY(&x);
    return ok;
}

void free_record(saverec *r)
{
    xdr_saverec(&__xdr, r);
    memset(r, 0, sizeof *r);
}

void free_metadata(app_metadata_t *m)
{
    if (!m)
        return;
    xdr_app_metadata_t(&__xdr, m);
    free(m);
}

void decode_failed(qxbsa_session_t *s)
{
    _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                   "could not decode the xdr stream");
}

// Texts of a stored descriptor are a peer's: absent reads as empty, and a
// field takes at most width - 1 characters.
void put_text(char *dst, size_t width, const char *src)
{
    size_t n = src ? strnlen(src, width - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

int fill(qxbsa_session_t *s, ObjectDescriptor *d, const qxbsa_object_t *o)
{
    const qxbsa_object_descriptor_t &st = o->stored;
    ObjectDescriptor src{};
    src.version = st.version;
    int r = _qxbsa_copy_version(s, d, &src);
    if (r)
        return r;
    ObjectOwner owner{};
    put_text(owner.appObjectOwner, sizeof owner.appObjectOwner, st.owner.app_owner);
    put_text(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner, st.owner.bsa_owner);
    if ((r = _qxbsa_copy_objectowner(s, &d->objectOwner, &owner)))
        return r;
    ObjectName name{};
    put_text(name.objectSpaceName, sizeof name.objectSpaceName, st.name.space_name);
    put_text(name.pathName, sizeof name.pathName, st.name.path_name);
    if ((r = _qxbsa_copy_objectname(s, &d->objectName, &name)))
        return r;
    struct tm created {};
    if (!qj_localtime_r(static_cast<time_t>(st.create_time), &created))
        memset(&created, 0, sizeof created);
    if ((r = _qxbsa_copy_struct_tm(s, &d->createTime, &created)))
        return r;
    BSA_CopyType copy_type = static_cast<BSA_CopyType>(st.copy_type);
    if ((r = _qxbsa_copy_copytype(s, &d->copyType, &copy_type)))
        return r;
    // The stored form keeps no restore order: it stays at its default.
    char text[512];
    put_text(text, sizeof d->lGName, st.lg_name);
    if ((r = _qxbsa_copy_lgname(s, d->lGName, text)))
        return r;
    put_text(text, sizeof d->copyGpName, st.copygp_name);
    if ((r = _qxbsa_copy_copygpname(s, d->copyGpName, text)))
        return r;
    put_text(text, sizeof d->resourceType, st.resource_type);
    if ((r = _qxbsa_copy_resourcetype(s, d->resourceType, text)))
        return r;
    BSA_ObjectType type = static_cast<BSA_ObjectType>(st.object_type);
    if ((r = _qxbsa_copy_objecttype(s, &d->objectType, &type)))
        return r;
    BSA_ObjectStatus status = static_cast<BSA_ObjectStatus>(st.object_status);
    if ((r = _qxbsa_copy_objectstatus(s, &d->objectStatus, &status)))
        return r;
    put_text(text, sizeof d->description, st.description);
    if ((r = _qxbsa_copy_description(s, d->description, text)))
        return r;
    put_text(text, sizeof d->objectInfo, st.object_info);
    if ((r = _qxbsa_copy_objectinfo(s, d->objectInfo, text)))
        return r;
    CopyId id = {o->copy_id.left, o->copy_id.right};
    if ((r = _qxbsa_copy_copyid(s, &d->copyId, &id)))
        return r;
    BSA_UInt64 size = {static_cast<uint32_t>(o->data_size >> 32),
                       static_cast<uint32_t>(o->data_size)};
    return _qxbsa_copy_objectsize(s, &d->objectSize, &size);
}

}  // namespace

int _qxbsa_decode_saverec(qxbsa_session_t *s, qxbsa_object_t **out, saverec *rec)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_decode_saverec"), out, rec))
        return r;
    if (!out || !rec) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG,
                       rec ? "object_pp" : "save record", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, out, rec);
    }
    *out = nullptr;
    app_metadata_t *meta = nullptr;
    bool inside_metadata = false;
    if (rec->sr_catype == CATYPE_APPMETA) {
        meta = static_cast<app_metadata_t *>(calloc(1, sizeof *meta));
        if (!meta || !decode(rec->sr_cattr.clientattr_val, rec->sr_cattr.clientattr_len,
                             xdr_app_metadata_t, meta)) {
            free_metadata(meta);
            free_record(rec);
            decode_failed(s);
            return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, out, rec);
        }
        if (meta->am_catype != CATYPE_XBSA) {
            free_metadata(meta);
            free_record(rec);
            return _qxbsa_return(s, QXBSA_RC_OUT_OF_RANGE, out, rec);
        }
        inside_metadata = true;
    } else if (rec->sr_catype != CATYPE_XBSA) {
        return _qxbsa_return(s, QXBSA_RC_OUT_OF_RANGE, out, rec);
    }
    qxbsa_object_t *o = nullptr;
    int r = _qxbsa_create_qxbsa_object_t(s, &o);
    if (r) {
        free_metadata(meta);
        free_record(rec);
        return _qxbsa_return(s, r, out, rec);
    }
    o->record = *rec;
    memset(rec, 0, sizeof *rec);
    o->metadata = meta;
    const clientattr &blob = inside_metadata ? meta->am_cattr : o->record.sr_cattr;
    bool ok = decode(blob.clientattr_val, blob.clientattr_len, xdr_qxbsa_objectdescriptor_t,
                     &o->stored);
    if (ok && o->stored.copy_type == BSACopyType_PROXY)
        o->stored.create_time = o->record.sr_savetime;
    if (ok)
        ok = decode(o->record.sr_fid.fileid_val, o->record.sr_fid.fileid_len, xdr_qxbsa_copyid_t,
                    &o->copy_id);
    if (!ok) {
        decode_failed(s);
        _qxbsa_delete_qxbsa_object_t(s, o);
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, out, rec);
    }
    o->data_size = o->record.sr_size;
    o->object_size = (static_cast<uint64_t>(o->stored.size.left) << 32) | o->stored.size.right;
    *out = o;
    return _qxbsa_return(s, 0, out, rec);
}

int _qxbsa_set_objectdescriptor(qxbsa_session_t *s, ObjectDescriptor *d, const qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_set_objectdescriptor"), d, o))
        return r;
    if (!d) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "ObjectDescriptor", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, d, o);
    }
    _qxbsa_init_objectdescriptor(d);
    int r = _qxbsa_check_qxbsa_object_t(s, o);
    if (!r)
        r = fill(s, d, o);
    return _qxbsa_return(s, r, d, o);
}
