// The record of one object being saved, restored or listed, and its file name.
#include "xbsa/qxbsa_object.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "qvr/lib/savestream/asdf_readahead.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"

// Makes, checks and frees the record that carries one object through a save, a restore or a
// listing, and builds the object's file name. The functions that take a session first check its
// handle, then open a frame with _qxbsa_enter and leave through _qxbsa_return. Records are zeroed
// on creation and linked through next, and deletion walks that chain. Whatever data work is still
// pending on a record is dropped before its file handle is ended and freed.
int _qxbsa_check_qxbsa_object_t(qxbsa_session_t *s, const qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_check_qxbsa_object_t"));
    if (r) {
        _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 0);
        return r;
    }
    if (!o || o->magic != QXBSA_MAGIC) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "qxbsa_object_t",
                       o ? "(has a bad magic number)" : "NULL");
        r = QXBSA_RC_BAD_PARAMETER;
    }
    return _qxbsa_return(s, r);
}

int _qxbsa_create_qxbsa_object_t(qxbsa_session_t *s, qxbsa_object_t **out)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_create_qxbsa_object_t"), out))
        return r;
    if (!out) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "object_pp", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, out);
    }
    auto *o = static_cast<qxbsa_object_t *>(calloc(1, sizeof(qxbsa_object_t)));
    if (!o) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(sizeof(qxbsa_object_t)), "qxbsa_object_t");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, out);
    }
    // calloc has left file, metadata and next null, so a record that was just made can go straight
    // to _qxbsa_delete_qxbsa_object_t. *out is written last; the failure paths above leave it as
    // it was.
    o->buffer_size = QXBSA_OBJECT_BUFFER_SIZE;
    o->magic = QXBSA_MAGIC;
    _qxbsa_init_objectdescriptor(&o->descriptor);
    *out = o;
    return _qxbsa_return(s, 0, out);
}

// The read-ahead goes first, because the early return for a handle without a pool must not skip
// it. Both pointers are cleared, so a second call on the same handle finds nothing to do.
void _qxbsa_discard_object_data(qxbsa_filehandle_t *fh)
{
    if (!fh)
        return;
    if (fh->ahead) {
        asdf_section_reader_close(fh->ahead, get_asm_t_varp());
        fh->ahead = nullptr;
    }
    if (!fh->pool)
        return;
    asdf_section_writer_discard(fh->pool);
    fh->pool = nullptr;
}

extern "C" int _qxbsa_delete_qxbsa_object_t(qxbsa_session_t *s, qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_delete_qxbsa_object_t"), o))
        return r;
    // A null record skips the loop and returns 0. next is read before the record is freed.
    while (o) {
        qxbsa_object_t *next = o->next;
        xdr_qxbsa_objectdescriptor_t(&__xdr, &o->stored);
        xdr_saverec(&__xdr, &o->record);
        // The metadata is a block of its own: its contents are released first, then the block.
        if (o->metadata) {
            xdr_app_metadata_t(&__xdr, o->metadata);
            free(o->metadata);
        }
        if (o->file) {
            // An object deleted before its data ended was given up: what
            // its pool still holds is not written (the stream may be gone).
            _qxbsa_discard_object_data(static_cast<qxbsa_filehandle_t *>(o->file));
            // The save path's handle starts with the section writers' one.
            fhandle_end(static_cast<fhandle_t *>(o->file));
            free(o->file);
        }
        o->magic = QXBSA_FREED_MAGIC;
        free(o);
        o = next;
    }
    return _qxbsa_return(s, 0, o);
}

int _qxbsa_create_filename(qxbsa_session_t *s, char **out, const ObjectName *name)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_create_filename"), out, name))
        return r;
    if (int r = _qxbsa_check_objectname(s, name))
        return _qxbsa_return(s, r, out, name);
    if (!out) {
        _qxbsa_bad_param(s, "filename_pp", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, out, name);
    }
    // A name already in *out would be lost by the assignment below, so it is refused.
    if (*out) {
        _qxbsa_bad_param(s, "*filename_pp", "not NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, out, name);
    }
    // strnlen stops at the array's size, so a name that fills its array without a terminator is
    // still read within bounds.
    std::string space(name->objectSpaceName,
                      strnlen(name->objectSpaceName, sizeof name->objectSpaceName));
    std::string path(name->pathName, strnlen(name->pathName, sizeof name->pathName));
    if (space.empty() || path.empty())
        return _qxbsa_return(s, BSA_RC_NULL_OBJECTNAME, out, name);
    // Space "DB" and path "/a/b" give "DB:/a/b".
    std::string text = space + ":" + path;
    *out = strdup(text.c_str());
    if (!*out) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(text.size() + 1), "filename");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, out, name);
    }
    return _qxbsa_return(s, 0, out, name);
}
