// Object descriptors and application metadata of save records, and their XDR filters.
#include "qvr/lib/protocols/objdesc.h"

#include <cstdlib>
#include <cstring>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/xdr_list.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// Codes object descriptors, application metadata and file lists, and extracts the first two from
// the attribute blob of a save record. The filters are thin layers whose call order is the wire
// layout. The two extraction functions check the record's type word, then run a filter over a
// memory stream laid on the blob. One redirects the record to the inner blob; the other works on
// copies and leaves the record alone. Decoded storage is released by running the same filter on
// the __xdr stream.
bool_t str(XDR *xdrs, char **s, uint32_t max)
{
    return __qjmo_xdr_string(xdrs, s, max);
}

void files_free(fileList_t *l)
{
    while (l) {
        // The link is saved before the node is freed. Looping instead of recursing keeps stack use
        // constant however long the list is.
        fileList_t *n = l->fl_next;
        free(l->fl_name);
        xdr_attrlist_p(&__xdr, &l->fl_attrs);
        free(l);
        l = n;
    }
}

// Codes one node's own fields and leaves fl_next to the list walker.
bool_t file_node(XDR *xdrs, fileList_t *f)
{
    return __qjmo_xdr_wrapstring(xdrs, &f->fl_name) && xdr_attrlist_p(xdrs, &f->fl_attrs);
}

template <typename T>
bool_t decode_blob(const char *p, uint32_t n, bool_t (*f)(XDR *, T *), T *out)
{
    // The stream wants a mutable pointer, hence the const_cast; a decode stream only reads from
    // it.
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(p), static_cast<int>(n), XDR_DECODE);
    bool_t ok = f(&x, out);
    // The stream is torn down on success and failure alike. Whatever the filter has already
    // allocated in *out remains, so the caller must release it even after a failure.
    XDR_DESTROY(&x);
    return ok;
}

void unknown_type(uint64_t type, const char *name)
{
    // Each argument follows its descriptor and must keep the order of the format string. A null
    // name prints as empty text.
    msg_print(32001, 55000, MSG_STDERR, "Unknown type (0x%lx) for object %s\n", ARGDESC_LONG,
              ulongtostr(static_cast<unsigned long>(type)), ARGDESC_STRING, name ? name : "");
}

}  // namespace

bool_t xdr_qxbsa_uint32_t(XDR *xdrs, qxbsa_uint32_t *v)
{
    return __qjmo_xdr_uint32_t(xdrs, v);
}
bool_t xdr_qxbsa_uint64_s(XDR *xdrs, qxbsa_uint64_s *v)
{
    // left goes before right. Sizes and copy ids also pass through this filter, so a change of
    // order here would alter them too.
    return __qjmo_xdr_uint32_t(xdrs, &v->left) && __qjmo_xdr_uint32_t(xdrs, &v->right);
}
bool_t xdr_qxbsa_uint64_t(XDR *xdrs, qxbsa_uint64_t *v)
{
    return xdr_qxbsa_uint64_s(xdrs, v);
}
bool_t xdr_qxbsa_objectsize_t(XDR *xdrs, qxbsa_objectsize_t *v)
{
    return xdr_qxbsa_uint64_s(xdrs, v);
}
bool_t xdr_qxbsa_copyid_s(XDR *xdrs, qxbsa_copyid_s *v)
{
    return xdr_qxbsa_uint64_s(xdrs, v);
}
bool_t xdr_qxbsa_copyid_t(XDR *xdrs, qxbsa_copyid_t *v)
{
    return xdr_qxbsa_uint64_s(xdrs, v);
}
bool_t xdr_qxbsa_copytype_e(XDR *xdrs, qxbsa_copytype_e *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_qxbsa_copytype_t(XDR *xdrs, qxbsa_copytype_t *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_qxbsa_objecttype_e(XDR *xdrs, qxbsa_objecttype_e *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_qxbsa_objecttype_t(XDR *xdrs, qxbsa_objecttype_t *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_qxbsa_objectstatus_e(XDR *xdrs, qxbsa_objectstatus_e *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_qxbsa_objectstatus_t(XDR *xdrs, qxbsa_objectstatus_t *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_qxbsa_lgname_t(XDR *xdrs, qxbsa_lgname_t *v)
{
    // The typedef is already a char pointer, so v is the address of the string pointer that the
    // string filter expects.
    return str(xdrs, v, QXBSA_SHORT_MAX);
}
bool_t xdr_qxbsa_copygpname_t(XDR *xdrs, qxbsa_copygpname_t *v)
{
    return str(xdrs, v, QXBSA_SHORT_MAX);
}
bool_t xdr_qxbsa_resourcetype_t(XDR *xdrs, qxbsa_resourcetype_t *v)
{
    return str(xdrs, v, QXBSA_SHORT_MAX);
}
bool_t xdr_qxbsa_description_t(XDR *xdrs, qxbsa_description_t *v)
{
    return str(xdrs, v, QXBSA_DESCRIPTION_MAX);
}
bool_t xdr_qxbsa_objectinfo_t(XDR *xdrs, qxbsa_objectinfo_t *v)
{
    return str(xdrs, v, QXBSA_OBJECTINFO_MAX);
}
bool_t xdr_qxbsa_objectowner_s(XDR *xdrs, qxbsa_objectowner_s *v)
{
    return str(xdrs, &v->bsa_owner, QXBSA_OWNER_MAX) && str(xdrs, &v->app_owner, QXBSA_OWNER_MAX);
}
bool_t xdr_qxbsa_objectowner_t(XDR *xdrs, qxbsa_objectowner_t *v)
{
    return xdr_qxbsa_objectowner_s(xdrs, v);
}
bool_t xdr_qxbsa_objectname_s(XDR *xdrs, qxbsa_objectname_s *v)
{
    return str(xdrs, &v->space_name, QXBSA_NAME_MAX) && str(xdrs, &v->path_name, QXBSA_NAME_MAX);
}
bool_t xdr_qxbsa_objectname_t(XDR *xdrs, qxbsa_objectname_t *v)
{
    return xdr_qxbsa_objectname_s(xdrs, v);
}

bool_t xdr_qxbsa_objectdescriptor_s(XDR *xdrs, qxbsa_objectdescriptor_s *v)
{
    // The creation time is shortened, and the opaque bytes come last with their own length,
    // limited by XDR_MAXCOUNT.
    return xdr_qxbsa_uint32_t(xdrs, &v->version) && xdr_qxbsa_objectowner_t(xdrs, &v->owner) &&
           xdr_qxbsa_objectname_t(xdrs, &v->name) && xdr_shorten(xdrs, &v->create_time) &&
           xdr_qxbsa_copytype_t(xdrs, &v->copy_type) && xdr_qxbsa_copyid_t(xdrs, &v->copy_id) &&
           xdr_qxbsa_lgname_t(xdrs, &v->lg_name) && xdr_qxbsa_copygpname_t(xdrs, &v->copygp_name) &&
           xdr_qxbsa_objectsize_t(xdrs, &v->size) &&
           xdr_qxbsa_resourcetype_t(xdrs, &v->resource_type) &&
           xdr_qxbsa_objecttype_t(xdrs, &v->object_type) &&
           xdr_qxbsa_objectstatus_t(xdrs, &v->object_status) &&
           xdr_qxbsa_description_t(xdrs, &v->description) &&
           xdr_qxbsa_objectinfo_t(xdrs, &v->object_info) &&
           __qjmo_xdr_bytes(xdrs, &v->opaque_val, &v->opaque_len, XDR_MAXCOUNT);
}

bool_t xdr_qxbsa_objectdescriptor_t(XDR *xdrs, qxbsa_objectdescriptor_t *v)
{
    return xdr_qxbsa_objectdescriptor_s(xdrs, v);
}

bool_t xdr_app_metadata_t(XDR *xdrs, app_metadata_t *m)
{
    return __qjmo_xdr_uint32_t(xdrs, &m->am_version) && xdr_qjui_t(xdrs, &m->am_id) &&
           __qjmo_xdr_uint32_t(xdrs, &m->am_catype) && xdr_clientattr(xdrs, &m->am_cattr);
}

bool_t xdr_fileList_t(XDR *xdrs, fileList_t **list)
{
    return xdr_node_list<fileList_t, &fileList_t::fl_next>(xdrs, list, file_node, files_free);
}

bool_t xdr_ruv_meta_osm_t(XDR *xdrs, ruv_meta_osm_t *m)
{
    return xdr_attrlist_p(xdrs, &m->attrs) && xdr_fileList_t(xdrs, &m->files);
}

bool_t get_app_meta(saverec *rec, app_metadata_t *metadata)
{
    // The type is checked before *metadata is touched, so a refused record leaves the caller's
    // structure unchanged.
    if (rec->sr_catype != CATYPE_APPMETA) {
        unknown_type(rec->sr_catype, rec->sr_filename);
        return FALSE;
    }
    // Zeroing gives the decoder null pointers to fill, and keeps the inner blob test below
    // meaningful when decoding stops early.
    memset(metadata, 0, sizeof *metadata);
    bool_t ok = decode_blob(rec->sr_cattr.clientattr_val, rec->sr_cattr.clientattr_len,
                            xdr_app_metadata_t, metadata);
    // The record now borrows the inner blob, and its former blob pointer is overwritten, not
    // freed. With an inner type of CATYPE_XBSA the record reads as an XBSA object afterwards, and
    // a second call would refuse it. An empty inner blob leaves the record as the wrapper.
    if (metadata->am_cattr.clientattr_val && metadata->am_cattr.clientattr_len > 0) {
        rec->sr_catype = metadata->am_catype;
        rec->sr_cattr = metadata->am_cattr;
    }
    return ok;
}

bool_t get_bsaattr(const saverec *rec, qxbsa_objectdescriptor_t *desc)
{
    if (!rec)
        return FALSE;
    app_metadata_t *meta = nullptr;
    // Type and blob are shallow copies, so unwrapping can redirect them without changing the const
    // record.
    uint64_t type = rec->sr_catype;
    clientattr blob = rec->sr_cattr;
    if (type == CATYPE_APPMETA) {
        meta = static_cast<app_metadata_t *>(calloc(1, sizeof *meta));
        if (!meta)
            return FALSE;
        if (!decode_blob(blob.clientattr_val, blob.clientattr_len, xdr_app_metadata_t, meta)) {
            // A decode that fails part way may have allocated fields, so they are released through
            // the filter before the structure itself.
            xdr_app_metadata_t(&__xdr, meta);
            free(meta);
            return FALSE;
        }
        type = meta->am_catype;
        // blob now points into meta, so meta must stay alive until the descriptor has been
        // decoded.
        blob = meta->am_cattr;
    }
    bool_t ok = FALSE;
    // Testing after the unwrapping lets one check serve both direct and wrapped descriptors. The
    // message shows the inner type for a wrapped object, and *desc is not touched on this path.
    if (type != CATYPE_XBSA) {
        unknown_type(type, rec->sr_filename);
    } else {
        memset(desc, 0, sizeof *desc);
        // A failure here can leave strings allocated in *desc; they are the caller's to free.
        ok = decode_blob(blob.clientattr_val, blob.clientattr_len, xdr_qxbsa_objectdescriptor_t,
                         desc);
    }
    // meta is null when the descriptor was stored directly, and then there is nothing to release.
    if (meta) {
        xdr_app_metadata_t(&__xdr, meta);
        free(meta);
    }
    return ok;
}
