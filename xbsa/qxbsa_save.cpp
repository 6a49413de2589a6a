// Saving objects: the transaction's save set and each object's header, data and end.
#include "xbsa/qxbsa_save.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/msglog.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/ddup_progress.h"
#include "qvr/lib/transports/dvdata_ctx.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_dedup.h"
#include "xbsa/qxbsa_dedup_path.h"
#include "xbsa/qxbsa_glr.h"
#include "xbsa/qxbsa_index.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_options.h"
#include "xbsa/qxbsa_twin.h"

namespace {

constexpr uint32_t Header_room = QXBSA_READ_HEADER_BYTES;

void aborted(qxbsa_session_t *s, const char *text)
{
    _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, text);
}
void information(qxbsa_session_t *s, const std::string &text)
{
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text.c_str());
}
int system_error(qxbsa_session_t *s, int r, int force = 0)
{
    _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, force);
    return r;
}
void network_message(qxbsa_session_t *s, const errinfo *err)
{
    int code = err->code < 0 ? -err->code : err->code;
    _qxbsa_message(s, QXBSA_RC_NETWORK_ERROR, QXBSA_FORM_LONG, (code / 1000) % 10, code % 1000,
                   err->text ? err->text : "");
}
char *bounded_copy(const char *text, size_t width)
{
    return strndup(text, width);
}

void free_chain(qxbsa_saveset_t *ss)
{
    qxbsa_free_wrapper_list(ss->cells);
    free(ss->chain);
    ss->cells = nullptr;
    ss->chain = nullptr;
}

// The wrapper descriptors are shared constants whose own links must not be
// touched; the save set links its copies.
int link_chain(qxbsa_session_t *s, qxbsa_saveset_t *ss)
{
    size_t n = 0;
    for (qxbsa_wrapper_cell *c = ss->cells; c; c = c->next)
        ++n;
    if (!n)
        return 0;
    auto *copies = static_cast<asdf_wrapper *>(calloc(n, sizeof(asdf_wrapper)));
    if (!copies) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(n * sizeof(asdf_wrapper)), "wrapper chain");
        return QXBSA_RC_ALLOCATION_FAILURE;
    }
    size_t i = 0;
    for (qxbsa_wrapper_cell *c = ss->cells; c; c = c->next, ++i) {
        copies[i] = *c->wrapper;
        copies[i].next = i + 1 < n ? &copies[i + 1] : nullptr;
    }
    ss->chain = copies;
    return 0;
}

// The save path checks its descriptor whole where it comes in
// (BSACreateObject); the steps after it refuse only an absent one.
bool absent(qxbsa_session_t *s, const ObjectDescriptor *d)
{
    if (d)
        return false;
    _qxbsa_bad_param(s, "ObjectDescriptor", "NULL");
    return true;
}

// The stored form of a descriptor the checker accepted.
void store_descriptor(qxbsa_object_descriptor_t *st, const ObjectDescriptor *d, const DataBlock *b)
{
    xdr_qxbsa_objectdescriptor_t(&__xdr, st);
    memset(st, 0, sizeof *st);
    st->version = d->version;
    st->copy_type = static_cast<int32_t>(d->copyType);
    st->copy_id = {d->restoreOrder.left, d->restoreOrder.right};
    st->size = {d->objectSize.left, d->objectSize.right};
    st->object_type = static_cast<int32_t>(d->objectType);
    st->object_status = static_cast<int32_t>(d->objectStatus);
    // An unset time stays unset; a set one converts, or the checker had refused it.
    struct tm when = d->createTime;
    static const struct tm unset {};
    st->create_time = memcmp(&when, &unset, sizeof when) == 0
                          ? -1
                          : static_cast<int64_t>(qj_mktime(&when));
    st->owner.bsa_owner = bounded_copy(d->objectOwner.bsaObjectOwner,
                                       sizeof d->objectOwner.bsaObjectOwner);
    st->owner.app_owner = bounded_copy(d->objectOwner.appObjectOwner,
                                       sizeof d->objectOwner.appObjectOwner);
    st->name.space_name = bounded_copy(d->objectName.objectSpaceName,
                                       sizeof d->objectName.objectSpaceName);
    st->name.path_name = bounded_copy(d->objectName.pathName, sizeof d->objectName.pathName);
    st->lg_name = bounded_copy(d->lGName, sizeof d->lGName);
    st->copygp_name = bounded_copy(d->copyGpName, sizeof d->copyGpName);
    st->resource_type = bounded_copy(d->resourceType, sizeof d->resourceType);
    st->description = bounded_copy(d->description, sizeof d->description);
    st->object_info = bounded_copy(d->objectInfo, sizeof d->objectInfo);
    if (b && b->bufferLen == 0 && b->numBytes == 0 && b->bufferPtr) {
        uint32_t len = 0;
        memcpy(&len, b->bufferPtr, sizeof len);
        st->opaque_val = len ? static_cast<char *>(malloc(len)) : nullptr;
        if (st->opaque_val) {
            memcpy(st->opaque_val, static_cast<const char *>(b->bufferPtr) + sizeof len, len);
            st->opaque_len = len;
        }
    }
}

qxbsa_filehandle_t *handle_of(qxbsa_object_t *o)
{
    return static_cast<qxbsa_filehandle_t *>(o->file);
}

constexpr const char *offset_failed = "Failed to obtain current backup offset for GLR tracking.\n";

// Offset-map trouble never fails the save: the map goes off and the line
// goes to the debug output, as the session is not at hand here.
void glr_lost(qxbsa_glr_t *g, const char *text)
{
    g->usable = 0;
    g->om.active = FALSE;
    DPRINTF(1, "%s", text);
}

}  // namespace

int _qxbsa_create_saveset_name(qxbsa_session_t *s, char **out, ObjectDescriptor *d)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_create_saveset_name"), out, d))
        return r;
    if (absent(s, d))
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, out, d);
    if (!out || *out) {
        _qxbsa_bad_param(s, out ? "*saveset_name_pp" : "saveset_name_pp",
                         out ? "not NULL" : "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, out, d);
    }
    std::string text(d->objectOwner.bsaObjectOwner,
                     strnlen(d->objectOwner.bsaObjectOwner, sizeof d->objectOwner.bsaObjectOwner));
    text += ":";
    text.append(d->objectName.objectSpaceName,
                strnlen(d->objectName.objectSpaceName, sizeof d->objectName.objectSpaceName));
    *out = strdup(text.c_str());
    if (!*out) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(text.size() + 1), "saveset name");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, out, d);
    }
    return _qxbsa_return(s, 0, out, d);
}

int _qxbsa_create_qxbsa_saveset_t(qxbsa_session_t *s, qxbsa_saveset_t **slot, ObjectDescriptor *d)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_create_qxbsa_saveset_t"), slot, d))
        return system_error(s, r);
    if (absent(s, d))
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, slot, d);
    if (!slot) {
        _qxbsa_bad_param(s, "saveset_pp", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, slot, d);
    }
    if (*slot) {
        int r = _qxbsa_check_qxbsa_saveset_t(s, *slot);
        return _qxbsa_return(s, r, slot, d);
    }
    auto *ss = static_cast<qxbsa_saveset_t *>(calloc(1, sizeof(qxbsa_saveset_t)));
    if (!ss) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(sizeof(qxbsa_saveset_t)), "qxbsa_saveset_t");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, slot, d);
    }
    ss->magic = QXBSA_MAGIC;
    qxbsa_options_t &o = s->options;
    if (!o.saveset_name) {
        int r = _qxbsa_create_saveset_name(s, &o.saveset_name, d);
        if (r) {
            ss->magic = QXBSA_FREED_MAGIC;
            free(ss);
            return _qxbsa_return(s, r, slot, d);
        }
    }
    *slot = ss;
    int r = 0;
    if (o.checksum) {
        auto *cell = static_cast<qxbsa_wrapper_cell *>(malloc(sizeof(qxbsa_wrapper_cell)));
        if (!cell)
            r = QXBSA_RC_ALLOCATION_FAILURE;
        else {
            cell->wrapper = &PosixCRC_wrapper;
            cell->next = nullptr;
            ss->cells = cell;
        }
    }
    if (!r && o.aes_encryption)
        r = _qxbsa_find_aes_encryption(s, &ss->cells, o.aes_encryption);
    if (!r && o.encryption)
        r = _qxbsa_find_encryption(s, &ss->cells, o.encryption);
    if (!r && o.compression)
        r = _qxbsa_find_compression(s, &ss->cells, o.compression);
    ss->compr_type = o.compr_type;
    ss->compr_level = o.compr_level;
    if (!r)
        r = link_chain(s, ss);
    if (!r && _qxbsa_is_informix_session(s))
        r = _qxbsa_informix_estimate(s, &ss->size_estimate, &d->objectSize);
    else if (!r && d->objectSize.right == 0)
        ss->size_estimate = d->objectSize.left;
    if (!r) {
        ss->attrs = attrlist_dup(o.client_attrs);
        if (o.extended_ss_attrs)
            attrlist_merge_or_add(o.extended_ss_attrs, &ss->attrs);
        r = _qxbsa_set_volume_pool(s, &ss->attrs, o.pool_options, d);
    }
    if (!r && o.retention_lock_time != 0 && o.retention_lock_time != -1) {
        if (o.retention_time > 0 && o.retention_time < o.retention_lock_time) {
            r = BSA_RC_ABORT_SYSTEM_ERROR;
        } else {
            std::string v = std::to_string(o.retention_lock_time);
            attrlist_set(&ss->attrs, "*policy action ZV retention time", v.c_str());
        }
    }
    if (!r) {
        if (o.inactivity_timeout)
            attrlist_set(&ss->attrs, "inactivity timeout", o.inactivity_timeout);
        if (o.checkpoint_mode) {
            attrlist_set(&ss->attrs, "Checkpoint enabled", "Enabled");
            attrlist_set(&ss->attrs, "Checkpoint granularity", o.checkpoint_mode);
        }
        if (o.checkpoint_id && strcmp(o.checkpoint_id, "0") != 0)
            attrlist_set(&ss->attrs, "*checkpoint_id", o.checkpoint_id);
        if (o.checkpoint_seq)
            attrlist_set(&ss->attrs, "*checkpoint_seq", o.checkpoint_seq);
    }
    if (r)
        r = system_error(s, r, r == BSA_RC_ABORT_SYSTEM_ERROR);
    return _qxbsa_return(s, r, slot, d);
}

int _qxbsa_open_saveset_session(qxbsa_session_t *s, qxbsa_saveset_t *ss)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_open_saveset_session"), ss))
        return system_error(s, r);
    if (int r = _qxbsa_check_qxbsa_saveset_t(s, ss))
        return _qxbsa_return(s, r, ss);
    set_aes_user_encryption_key(aes_encrypt_key);
    qvr_t *t = get_qvr_t_varp();
    if (ss->open) {
        if (t->sc.sc_savetime)
            ss->save_time = t->sc.sc_savetime;
        return _qxbsa_return(s, 0, ss);
    }
    qxbsa_options_t &o = s->options;
    ss->save_time = o.save_time_hint > 0 ? o.save_time_hint : qj_time(nullptr);
    s->network_retries = 0;
    if (o.server_independent) {
        t->server_independent = 1;
        qxbsa_add_server_independent_attrs(s, &ss->attrs, false);
    }
    attrlist_set(&ss->attrs, "skyvane close connnection upon handle close", "False");
    errinfo *err = nullptr;
    do {
        err_free(err);
        qvr_exit();
        err = qvr_init(o.server_name);
        if (!err) {
            int64_t when = ss->save_time;
            uint64_t estimate = ss->size_estimate;
            err = qvr_start(o.index_client_name, o.saveset_name,
                            static_cast<uint32_t>(s->index.name_space), CTX_SAVE, 0,
                            o.expiration_time > 0 ? o.expiration_time : o.retention_time, &when,
                            &estimate, o.backup_level, &ss->attrs, 0, o.browse_time, nullptr);
            if (!err) {
                ss->save_time = when;
                ss->size_estimate = static_cast<uint32_t>(estimate);
            }
        }
    } while (err && _qxbsa_is_retryable_error(s, err, 30) == QXBSA_RC_NETWORK_RETRY);
    if (err) {
        msg_print(153929, 75000 + qxbsa_error_number(err), MSG_STDERR,
                  "The backup session could not start: %s.\n", ARGDESC_STRING,
                  err->text ? err->text : "");
        information(s, std::string("The backup session could not start: ") +
                           (err->text ? err->text : "") + ".\n");
        err_free(err);
        qvr_exit();
        return _qxbsa_return(s, system_error(s, QXBSA_RC_NETWORK_ERROR), ss);
    }
    if (_qxbsa_need_index_hint(s) && t->sc.index_handle) {
        if (errinfo *e = index_hint(t->sc.index_handle, 1))
            qxbsa_index_hint_failed(s, e);
    }
    ss->stream = &t->sc.sc_xdr;
    if (o.glr) {
        if (errinfo *e = _qxbsa_init_saveset_glr(s)) {
            o.glr = 0;
            information(
                s,
                std::string(
                    "The backup will not be GLR capable because unable to initialize GLR for the "
                    "backup due to error '") +
                    (e->text ? e->text : "") + "'.\n");
        }
    }
    ss->open = 1;
    return _qxbsa_return(s, 0, ss);
}

int _qxbsa_close_saveset_session(qxbsa_session_t *s, qxbsa_saveset_t *ss, int vote)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_close_saveset_session"), ss, vote))
        return system_error(s, r);
    if (int r = _qxbsa_check_qxbsa_saveset_t(s, ss))
        return _qxbsa_return(s, r, ss, vote);
    int r = 0;
    if (s->dedup) {
        // The abort stops the wait for the agent; the flag is the process's,
        // so a later session in it must not find it set.
        const int quit = Quit;
        if (vote != BSAVote_COMMIT)
            Quit = 1;
        r = _qxbsa_end_dedup_session(s);
        Quit = quit;
        if (r) {
            _qxbsa_message(
                s, QXBSA_OPERATIONAL_MSG, QXBSA_FORM_LONG,
                ("Failed to end dedup session with error " + std::to_string(r) + ".\n").c_str());
        }
    }
    if (!ss->open)
        return _qxbsa_return(s, r, ss, vote);
    if (!r && vote == BSAVote_COMMIT) {
        if (s->options.glr && _qxbsa_update_mmdb_glr_attrs(s) != 0)
            information(
                s,
                "Failed to perform the final update of the GLR backup.  The GLR backup will not be GLR "
                "capable.\n");
        ctxstatus_v2 st{};
        if (errinfo *err = qvr_end(&st)) {
            network_message(s, err);
            err_free(err);
            r = QXBSA_RC_NETWORK_ERROR;
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &st);
    }
    qvr_exit();
    free_chain(ss);
    ss->stream = nullptr;
    ss->open = 0;
    return _qxbsa_return(s, r, ss, vote);
}

int _qxbsa_delete_qxbsa_saveset_t(qxbsa_session_t *s, qxbsa_saveset_t *ss)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_delete_qxbsa_saveset_t"), ss))
        return system_error(s, r);
    if (int r = _qxbsa_check_qxbsa_saveset_t(s, ss))
        return _qxbsa_return(s, r, ss);
    if (int r = _qxbsa_close_saveset_session(s, ss, BSAVote_COMMIT))
        return _qxbsa_return(s, r, ss);
    if (ss->current) {
        if (int r = _qxbsa_delete_qxbsa_object_t(s, ss->current))
            return _qxbsa_return(s, r, ss);
        ss->current = nullptr;
    }
    // A save set the session drops without its transaction's end takes
    // its twin along: no thread outlives the record.
    qxbsa_twin_finish(ss);
    free_chain(ss);
    ss->magic = QXBSA_FREED_MAGIC;
    attrlist_free(ss->attrs);
    qxbsa_glr_free(ss->glr);
    ss->glr = nullptr;
    attrlist_free(ss->glr_attrs);
    free(ss);
    return _qxbsa_return(s, 0);
}

int _qxbsa_init_filehandle(qxbsa_session_t *s, qxbsa_filehandle_t *fh, char *buffer, uint64_t size)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_init_filehandle"), fh, buffer, size))
        return r;
    if (!fh) {
        _qxbsa_bad_param(s, "filehandle_p", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, fh, buffer, size);
    }
    memset(fh, 0, sizeof *fh);
    fhandle_init(&fh->fh, -1);
    fh->status = ASM_OK;
    fh->bucketless = 1;
    fh->fh.bucketless = 1;
    fh->read_size = s->options.read_size;
    fh->buffer = buffer;
    fh->buffer_size = size;
    return _qxbsa_return(s, 0, fh, buffer, size);
}

int _qxbsa_init_xdr_objectdescriptor(qxbsa_session_t *s, qxbsa_object_descriptor_t *st,
                                     ObjectDescriptor *d, DataBlock *b)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_init_xdr_objectdescriptor"), st, d, b))
        return system_error(s, r);
    if (int r = _qxbsa_check_objectdescriptor(s, d))
        return _qxbsa_return(s, r, st, d, b);
    if (!st) {
        _qxbsa_bad_param(s, "object_p", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, st, d, b);
    }
    store_descriptor(st, d, b);
    return _qxbsa_return(s, 0, st, d, b);
}

int _qxbsa_init_qxbsa_object_t(qxbsa_session_t *s, qxbsa_object_t *o, ObjectDescriptor *d,
                               int64_t save_time, DataBlock *b)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_init_qxbsa_object_t"), o, d, save_time, b))
        return r;
    if (absent(s, d))
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, o, d, save_time, b);
    if (!o) {
        _qxbsa_bad_param(s, "object_p", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, o, d, save_time, b);
    }
    char *name = nullptr;
    int r = _qxbsa_create_filename(s, &name, &d->objectName);
    if (r == BSA_RC_NULL_OBJECTNAME) {
        _qxbsa_message(s, r, QXBSA_FORM_LONG);
        return _qxbsa_return(s, r, o, d, save_time, b);
    }
    if (r)
        return _qxbsa_return(s, system_error(s, r), o, d, save_time, b);
    uint32_t n = ++s->new_files;
    uint32_t t = static_cast<uint32_t>(save_time);
    o->copy_id = {t, t + n};
    d->copyId = {t, t + n};
    d->restoreOrder = {t, n};
    if (d->objectStatus == BSAObjectStatus_ANY)
        d->objectStatus = BSAObjectStatus_INACTIVE;
    r = _qxbsa_init_saverecord(s, o, d, name, save_time, s->application_id);
    free(name);
    if (r)
        return _qxbsa_return(s, system_error(s, r), o, d, save_time, b);
    if (!o->file)
        o->file = calloc(1, sizeof(qxbsa_filehandle_t));
    if (!o->file) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(sizeof(qxbsa_filehandle_t)), "file handle");
        return _qxbsa_return(s, system_error(s, QXBSA_RC_ALLOCATION_FAILURE), o, d, save_time, b);
    }
    r = _qxbsa_init_filehandle(s, handle_of(o), o->attribute_buffer, QXBSA_OBJECT_BUFFER_SIZE);
    qj_localtime_r(static_cast<time_t>(save_time), &d->createTime);
    if (!r) {
        qxbsa_copy_checked_objectdescriptor(&o->descriptor, d);
        store_descriptor(&o->stored, &o->descriptor, b);
    }
    return _qxbsa_return(s, r, o, d, save_time, b);
}

int _qxbsa_init_saverecord(qxbsa_session_t *s, qxbsa_object_t *o, ObjectDescriptor *d,
                           const char *filename, int64_t save_time, int32_t application_id)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_init_saverecord"), o, d, filename, save_time,
                             application_id))
        return r;
    if (!o) {
        _qxbsa_bad_param(s, "object_p", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, o, d, filename, save_time, application_id);
    }
    char *name = filename ? strdup(filename) : nullptr;
    if (filename && !name) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(strlen(filename) + 1), "sr_filename");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, o, d, filename, save_time,
                             application_id);
    }
    xdr_saverec(&__xdr, &o->record);
    memset(&o->record, 0, sizeof o->record);
    o->record.sr_appid = static_cast<uint32_t>(application_id);
    o->record.sr_savetime = save_time;
    o->record.sr_filename = name;
    return _qxbsa_return(s, 0, o, d, filename, save_time, application_id);
}

int64_t _qxbsa_get_objectdescriptor_savetime(qxbsa_session_t *s, ObjectDescriptor *d)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_get_objectdescriptor_savetime"), d))
        return r;
    if (!d) {
        _qxbsa_message(s, BSA_RC_NULL_OBJECTDESCRIPTOR, QXBSA_FORM_LONG);
        return _qxbsa_return(s, BSA_RC_NULL_OBJECTDESCRIPTOR, d);
    }
    struct tm t = d->createTime;
    const int64_t seconds = qj_mktime(&t);
    _qxbsa_return(s, 0, d);
    return seconds;
}

int _qxbsa_output_xdr_objectdescriptor(qxbsa_session_t *s, qxbsa_saveset_t *ss, qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_output_xdr_objectdescriptor"), ss, o))
        return r;
    int r = _qxbsa_check_qxbsa_saveset_t(s, ss);
    if (!r)
        r = _qxbsa_check_qxbsa_object_t(s, o);
    if (r)
        return _qxbsa_return(s, system_error(s, r), ss, o);
    XDR x;
    __qjmo_xdrmem_create(&x, o->attribute_buffer, static_cast<int>(QXBSA_OBJECT_BUFFER_SIZE),
                         XDR_ENCODE);
    do {
        if (!xdr_qxbsa_objectdescriptor_t(&x, &o->stored)) {
            aborted(s, "could not encode the xdr stream");
            r = BSA_RC_ABORT_SYSTEM_ERROR;
            break;
        }
        uint32_t length = XDR_GETPOS(&x);
        if (length > QXBSA_MAX_ENCODED_DESCRIPTOR) {
            _qxbsa_message(s, QXBSA_RC_OUT_OF_RANGE, QXBSA_FORM_LONG, "object attributes", 0,
                           static_cast<int>(length),
                           static_cast<int>(QXBSA_MAX_ENCODED_DESCRIPTOR));
            r = system_error(s, QXBSA_RC_OUT_OF_RANGE);
            break;
        }
        if (!xdr_qxbsa_copyid_t(&x, &o->copy_id)) {
            aborted(s, "could not encode the xdr stream");
            r = BSA_RC_ABORT_SYSTEM_ERROR;
            break;
        }
        uint32_t end = XDR_GETPOS(&x);
        qxbsa_options_t &opt = s->options;
        if (opt.glr && opt.glr_processing && _qxbsa_init_objectdescriptor_glr(s, o) != 0) {
            opt.glr = opt.glr_processing = 0;
            information(
                s,
                "Failed to initialize GLR for the backup.  The backup will not be GLR capable.\n");
        }
        sfhead head{};
        head.sf_more = 1;
        head.sf_magic = SF_MAGIC3;
        head.sf_saverec.sr_savetime = o->record.sr_savetime;
        head.sf_saverec.sr_appid = o->record.sr_appid;
        head.sf_saverec.sr_filename = o->record.sr_filename;
        head.sf_saverec.sr_cattr = {length, o->attribute_buffer};
        head.sf_saverec.sr_catype = CATYPE_XBSA;
        head.sf_saverec.sr_fid = {end - length, o->attribute_buffer + length};
        o->record.sr_catype = CATYPE_XBSA;
        if (!ss->stream || !xdr_sfhead(ss->stream, &head)) {
            aborted(s, "could not write the object header");
            r = BSA_RC_ABORT_SYSTEM_ERROR;
            break;
        }
        if (s->dedup) {
            sfhead *agent = nullptr;
            XDR *out = qxbsa_dedup_out(s);
            r = _qxbsa_sess_create_dedup_sfhead(s, &agent, o->record.sr_filename);
            if (!r && (!out || !dvdata_xdr_sfhead(out, agent))) {
                aborted(s, "could not write the object header to the de-duplication agent");
                r = BSA_RC_ABORT_SYSTEM_ERROR;
            }
            qxbsa_free_dedup_sfhead(agent);
        }
    } while (false);
    XDR_DESTROY(&x);
    return _qxbsa_return(s, r, ss, o);
}

int _qxbsa_read_datablock(qxbsa_session_t *s, void *dst, const DataBlock32 *b, uint32_t size,
                          uint32_t *copied)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_read_datablock"), dst, b, size, copied))
        return r;
    if (copied)
        *copied = 0;
    int r = _qxbsa_check_datablock32(s, b);
    if (!r && (!dst || !copied)) {
        _qxbsa_bad_param(s, dst ? "copied_p" : "destination_p", "NULL");
        r = QXBSA_RC_BAD_PARAMETER;
    }
    if (!r) {
        uint32_t n = b->numBytes < size ? b->numBytes : size;
        memcpy(dst, b->bufferPtr, n);
        *copied = n;
    }
    return _qxbsa_return(s, r, dst, b, size, copied);
}

int _qxbsa_write_datablock(qxbsa_session_t *s, DataBlock32 *b, const void *source, uint32_t length)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_write_datablock"), b, source, length))
        return r;
    int r = 0;
    if (!b || (!source && length)) {
        _qxbsa_bad_param(s, b ? "source_p" : "dataBlock_p", "NULL");
        r = QXBSA_RC_BAD_PARAMETER;
    } else if (uint64_t(b->numBytes) + length > b->bufferLen || (length && !b->bufferPtr)) {
        _qxbsa_message(s, BSA_RC_BUFFER_TOO_SMALL, QXBSA_FORM_LONG, static_cast<int>(length));
        r = BSA_RC_BUFFER_TOO_SMALL;
    } else if (length) {
        memcpy(static_cast<char *>(b->bufferPtr) + b->numBytes, source, length);
        b->numBytes += length;
    }
    return _qxbsa_return(s, r, b, source, length);
}

int _qxbsa_write_asdf_with_data(XDR *stream, const DataBlock32 *b, qxbsa_filehandle_t *fh,
                                const asdf_wrapper *chain, uint64_t *sent, uint32_t type,
                                qxbsa_glr_t *glr)
{
    *sent = 0;
    asm_t *a = get_asm_t_varp();
    a->read_size = fh->read_size;
    get_qvr_t_varp()->read_size = fh->read_size;
    // The buffer is chosen again for every block: its size follows the read size.
    fh->fh.readbuf = nullptr;
    uint64_t usable = 0;
    unsigned char *buf = get_read_buf(&fh->fh, &usable, Header_room);
    if (!buf)
        return QXBSA_RC_ALLOCATION_FAILURE;
    uint64_t room = usable - Header_room;
    // The section writer pads behind the data.
    if (usable + 3 > fh->fh.readbuf_size)
        room = fh->fh.readbuf_size - Header_room - 4;
    const auto *data = static_cast<const unsigned char *>(b->bufferPtr);
    // With no wrapper but CRCs the caller's block is sent from where it lies
    // (only its headers are built here): a copy for workers would cost more
    // than the CRC they would take over.
    bool in_place_only = true;
    for (const asdf_wrapper *w = chain; w && in_place_only; w = w->next)
        in_place_only = w->wrap == asdf_posixcrc_wrap;
    // A map records where each section went as it is written: one by one.
    if (glr && fh->pool && _qxbsa_end_object_data(fh))
        return BSA_RC_ABORT_SYSTEM_ERROR;
    if (!glr && !fh->pool && !in_place_only && type == QXBSA_SAVE_SECTION_TYPE)
        fh->pool = asdf_section_writer_open(stream, &fh->fh, chain, type, room);
    // The pool was opened for a smaller read size: what it took goes out first.
    if (fh->pool && room > asdf_section_writer_room(fh->pool) && _qxbsa_end_object_data(fh))
        return BSA_RC_ABORT_SYSTEM_ERROR;
    uint64_t off = 0;
    if (fh->pool) {
        while (off < b->numBytes) {
            uint64_t n = b->numBytes - off < room ? b->numBytes - off : room;
            if (!asdf_section_writer_put(fh->pool, data + off, static_cast<uint32_t>(n)) ||
                get_qvr_t_varp()->sc.sc_mm_failed) {
                fh->status = ASM_ERROR;
                *sent = off;
                return BSA_RC_ABORT_SYSTEM_ERROR;
            }
            off += n;
        }
        *sent = off;
        return 0;
    }
    while (off < b->numBytes) {
        uint64_t n = b->numBytes - off < room ? b->numBytes - off : room;
        void *apart = nullptr;
        if (in_place_only)
            apart = const_cast<unsigned char *>(data + off);
        else
            memcpy(buf + Header_room, data + off, n);
        uint64_t before = 0, after = 0;
        if (glr && glr->usable && !get_saveset_offset(&before))
            glr_lost(glr, offset_failed);
        if (!asdf_output_section1(stream, buf + Header_room, static_cast<uint32_t>(n), type,
                                  &fh->fh, chain, apart)) {
            fh->status = ASM_ERROR;
            *sent = off;
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
        if (glr && glr->usable && !get_saveset_offset(&after))
            glr_lost(glr, offset_failed);
        if (glr && glr->usable) {
            glr_om_t &om = glr->om;
            if (asdf_offset_map_v1 *rec = create_asdf_om_record_v1(&om, &om.batch_first,
                                                                   &om.batch_last))
                *rec = {before, type, after - before, om.data_total, n, nullptr};
            else
                glr_lost(glr, "Failed to allocate record for GLR tracking.\n");
        }
        if (glr)
            glr->om.data_total += n;
        off += n;
        // The stream's records go one-way: a failed storage node stream shows only here.
        if (get_qvr_t_varp()->sc.sc_mm_failed) {
            fh->status = ASM_ERROR;
            *sent = off;
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
    }
    *sent = off;
    return 0;
}

int _qxbsa_end_object_data(qxbsa_filehandle_t *fh)
{
    if (!fh || !fh->pool)
        return 0;
    bool ok = asdf_section_writer_end(fh->pool);
    fh->pool = nullptr;
    if (ok && !get_qvr_t_varp()->sc.sc_mm_failed)
        return 0;
    fh->status = ASM_ERROR;
    return BSA_RC_ABORT_SYSTEM_ERROR;
}

extern "C" int _qxbsa_senddata32(qxbsa_session_t *s, DataBlock32 *b)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_senddata32"), b))
        return system_error(s, r);
    int r = _qxbsa_check_datablock32(s, b);
    if (r == BSA_RC_NULL_DATABLOCK || r == BSA_RC_NULL_BUFFER)
        return _qxbsa_return(s, r, b);
    if (r)
        return _qxbsa_return(s, system_error(s, r), b);
    if (b->bufferLen == 0)
        return _qxbsa_return(s, 0, b);
    qxbsa_saveset_t *ss = s->saveset;
    if (!ss || !ss->open || !ss->current || !ss->current->file) {
        _qxbsa_bad_param(s, "current object", "NULL");
        return _qxbsa_return(s, system_error(s, QXBSA_RC_BAD_PARAMETER), b);
    }
    if (s->dedup) {
        auto *agent = static_cast<ddup_session *>(s->dedup);
        XDR *out = qxbsa_dedup_out(s);
        uint64_t sent = 0;
        r = out ? _qxbsa_write_asdf_with_data(out, b, handle_of(ss->current), nullptr, &sent,
                                              QXBSA_AGENT_SECTION_TYPE, nullptr)
                : BSA_RC_ABORT_SYSTEM_ERROR;
        if (!r) {
            handle_of(ss->current)->agent = 1;
            s->data_set_size += sent;
            ss->current->data_size += sent;
            ddup_progress &p = agent->progress;
            if (s->data_set_size > p.last_amount + p.interval) {
                if (s->options.dedup_progress_monitoring) {
                    qvr_t *t = get_qvr_t_varp();
                    if (errinfo *e = dedup_session_progress(t->ssnchn, t->jobid, t->qvr_mm_handle,
                                                            &p, s->data_set_size, 0)) {
                        information(s, std::string("Backup de-dup progress update failed: ") +
                                           (e->text ? e->text : "") + ". Error ignored.");
                        err_free(e);
                    }
                }
                qvr_save_inactivity_keepalive();
            }
        } else {
            aborted(s, "sending a data buffer");
            r = system_error(s, r);
        }
        return _qxbsa_return(s, r, b);
    }
    uint64_t sent = 0;
    qxbsa_options_t &o = s->options;
    // A finished map takes no more records (the map file saving itself).
    qxbsa_glr_t *g = o.glr && o.glr_processing ? qxbsa_glr_of(s) : nullptr;
    if (g && g->finished)
        g = nullptr;
    compress_use_mode(ss->compr_type, ss->compr_level);
    r = _qxbsa_write_asdf_with_data(ss->stream, b, handle_of(ss->current), ss->chain, &sent,
                                    QXBSA_SAVE_SECTION_TYPE, qxbsa_glr_tracking(g) ? g : nullptr);
    s->data_set_size += sent;
    ss->current->data_size += sent;
    if (g && !qxbsa_glr_tracking(g)) {
        o.glr = o.glr_processing = 0;
        information(
            s,
            "Failed to process GLR tracking for the backup.  The backup will not be GLR capable.\n");
    }
    if (r) {
        // A stream the server cut says which daemon and how.
        errinfo *cut = mm_connection_failure(get_qvr_t_varp()->qvr_mm_handle);
        aborted(s, cut ? cut->text : "sending a data buffer");
        err_free(cut);
        r = system_error(s, r);
    }
    return _qxbsa_return(s, r, b);
}

extern "C" int _qxbsa_save_bsa_data(qxbsa_session_t *s, int fd)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_save_bsa_data"), fd))
        return system_error(s, r);
    qxbsa_saveset_t *ss = s->saveset;
    if (!ss || !ss->open || !ss->current || !ss->current->file || !ss->stream) {
        _qxbsa_bad_param(s, "current object", "NULL");
        return _qxbsa_return(s, system_error(s, QXBSA_RC_BAD_PARAMETER), fd);
    }
    // The object's header went to the agent: data around it would come
    // back from no restore.
    if (s->dedup) {
        aborted(s, "saving from a file descriptor in a de-duplication session");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, fd);
    }
    qxbsa_filehandle_t *fh = handle_of(ss->current);
    compress_use_mode(ss->compr_type, ss->compr_level);
    // An earlier object's pool must not mix into this file's sections.
    if (_qxbsa_end_object_data(fh)) {
        aborted(s, "writing the object's data sections");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, fd);
    }
    // The file writer keeps no offset map of this layer's: a map without
    // this object's sections would send a granular restore astray.
    qxbsa_options_t &o = s->options;
    if (o.glr && o.glr_processing) {
        o.glr = o.glr_processing = 0;
        information(
            s,
            "Failed to process GLR tracking for the backup.  The backup will not be GLR capable.\n");
    }
    if (!ca_alloc_func)
        ca_init();
    uca *cattr = ca_alloc_func();
    if (!cattr) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG, 0L, "client attribute");
        return _qxbsa_return(s, system_error(s, QXBSA_RC_ALLOCATION_FAILURE), fd);
    }
    fh->fh.fd = fd;
    fh->read_flag = 1;
    fh->read_size = o.read_size;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        fh->fh.st = st;
        fh->fh.regular = S_ISREG(st.st_mode) ? 1 : 0;
    }
    asm_t *a = get_asm_t_varp();
    XDR *was = a->xdrs;
    a->xdrs = ss->stream;
    a->read_size = fh->read_size;
    get_qvr_t_varp()->read_size = fh->read_size;
    fh->fh.readbuf = nullptr;
    const uint64_t start = fh->fh.offset;
    asm_module_t module{ss->chain, nullptr, 0};
    asm_entry_t entry{ss->current->record.sr_filename, a, &module};
    asdf_save_data(&entry, cattr, &fh->fh);
    a->xdrs = was;
    fh->fh.fd = -1;
    ca_free_func(cattr);
    const uint64_t sent = fh->fh.offset - start;
    s->data_set_size += sent;
    ss->current->data_size += sent;
    if (fh->fh.status != ASM_OK || get_qvr_t_varp()->sc.sc_mm_failed)
        fh->status = ASM_ERROR;
    int r = 0;
    if (fh->status != ASM_OK) {
        aborted(s, "saving the data of a file descriptor");
        r = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    return _qxbsa_return(s, r, fd);
}

extern "C" int _qxbsa_set_object_discard(qxbsa_session_t *s)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_set_object_discard")))
        return system_error(s, r);
    qxbsa_saveset_t *ss = s->saveset;
    if (!ss || !ss->current || !ss->current->file) {
        _qxbsa_bad_param(s, "current object", "NULL");
        return _qxbsa_return(s, system_error(s, QXBSA_RC_BAD_PARAMETER));
    }
    handle_of(ss->current)->checksum = QXBSA_DISCARD_CHECKSUM;
    return _qxbsa_return(s, 0);
}

int _qxbsa_close_create_object_session(qxbsa_session_t *s, qxbsa_object_t *o, qxbsa_saveset_t *ss)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_close_create_object_session"), o, ss))
        return r;
    int r = _qxbsa_check_qxbsa_saveset_t(s, ss);
    if (!r)
        r = _qxbsa_check_qxbsa_object_t(s, o);
    if (!r && !o->file)
        r = QXBSA_RC_BAD_PARAMETER;
    if (r)
        return _qxbsa_return(s, r, o, ss);
    qxbsa_filehandle_t *fh = handle_of(o);
    if (_qxbsa_end_object_data(fh)) {
        aborted(s, "writing the object's data sections");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, o, ss);
    }
    if (s->dedup && (r = _qxbsa_save_asdf_with_hashes(s, s->dedup, ss->stream)))
        return _qxbsa_return(s, r, o, ss);
    if (!ss->stream || !savefile_fini(ss->stream, fh->bucketless, fh->checksum)) {
        aborted(
            s,
            "savefile_fini() failure, typically caused by bad network hardware (NICs, routers, etc)");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, o, ss);
    }
    if (s->options.glr && s->options.glr_processing && !qxbsa_glr_end_object(qxbsa_glr_of(s)))
        information(s, "Failed to finish writing asdf section chain for previous file.\n");
    if (ss->current == o)
        ss->current = nullptr;
    r = _qxbsa_delete_qxbsa_object_t(s, o);
    return _qxbsa_return(s, r, o, ss);
}

namespace {

// Tells a reader whether the server stored the save time the caller asked
// for: ":TEQ" or ":TNE" ends the object's stored description.
int mark_requested_save_time(qxbsa_object_t *o, bool equal)
{
    std::string text = o->stored.description ? o->stored.description : "";
    text += equal ? ":TEQ" : ":TNE";
    if (text.size() >= sizeof o->descriptor.description)
        text.resize(sizeof o->descriptor.description - 1);
    char *copy = strdup(text.c_str());
    if (!copy)
        return QXBSA_RC_ALLOCATION_FAILURE;
    free(o->stored.description);
    o->stored.description = copy;
    snprintf(o->descriptor.description, sizeof o->descriptor.description, "%s", copy);
    return 0;
}

}  // namespace

int qxbsa_save_create_object(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b)
{
    const bool first = !s->saveset;
    int r = _qxbsa_create_qxbsa_saveset_t(s, &s->saveset, d);
    if (r)
        return system_error(s, r);
    qxbsa_saveset_t *ss = s->saveset;
    if (first)
        qxbsa_twin_start(s, ss);
    if (_qxbsa_is_informix_session(s)) {
        if ((r = _qxbsa_informix_update_ss_name(s, d)))
            return system_error(s, r);
        // A failed registration does not stop the object.
        _qxbsa_informix_setup_job(s);
    }
    r = _qxbsa_open_saveset_session(s, ss);
    qxbsa_twin_release(ss, r == 0);
    if (r)
        return system_error(s, r);
    qvr_t *t = get_qvr_t_varp();
    if (!s->options.server_independent) {
        if (!t->qvr_mm_handle) {
            aborted(s, "the backup session holds no storage node connection");
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
        if (!(s->application_id == 16 && Debug <= 4)) {
            char id[64];
            qjui_to_strn(&t->sc.qvr_ssid, id, sizeof id, 2);
            std::string how = t->sc.isave ? "immediate" : "direct";
            information(s, std::string("ssid ") + id + " using " + how + " save to `" +
                               (t->qvr_mm_handle->host ? t->qvr_mm_handle->host : "") + "'");
        }
    }
    // An object whose end failed is given up when the next one starts.
    if (ss->current) {
        _qxbsa_delete_qxbsa_object_t(s, ss->current);
        ss->current = nullptr;
    }
    r = _qxbsa_create_qxbsa_object_t(s, &ss->current);
    if (!r)
        r = _qxbsa_init_qxbsa_object_t(s, ss->current, d, ss->save_time, b);
    if (!r && s->options.save_time_hint > 0)
        r = mark_requested_save_time(ss->current, ss->save_time == s->options.save_time_hint);
    if (r)
        return system_error(s, r);
    if (!s->dedup) {
        r = _qxbsa_setup_dedup(s);
        if (r) {
            _qxbsa_message(s, r, QXBSA_FORM_SHORT);
            information(s, "Setup of de-dup session failed.");
            return system_error(s, r);
        }
    }
    r = _qxbsa_output_xdr_objectdescriptor(s, ss, ss->current);
    if (!r && b) {
        DataBlock32 wide = {b->bufferLen, b->numBytes, b->bufferPtr};
        r = _qxbsa_senddata32(s, &wide);
        if (r == BSA_RC_NULL_DATABLOCK || r == BSA_RC_NULL_BUFFER)
            _qxbsa_change_result(s, &r, 0, 1);
    }
    return system_error(s, r);
}

int qxbsa_save_send_data(qxbsa_session_t *s, DataBlock32 *b)
{
    return _qxbsa_senddata32(s, b);
}

int qxbsa_save_end_data(qxbsa_session_t *s)
{
    qxbsa_saveset_t *ss = s->saveset;
    if (!ss || !ss->current)
        return 0;
    qvr_t *t = get_qvr_t_varp();
    int32_t storing = t->sc.sc_store_index;
    qxbsa_filehandle_t *fh = handle_of(ss->current);
    if (fh && fh->checksum == QXBSA_DISCARD_CHECKSUM)
        t->sc.sc_store_index = 0;
    int r = _qxbsa_close_create_object_session(s, ss->current, ss);
    t->sc.sc_store_index = storing;
    if (!r && t->sc.sc_mm_failed) {
        aborted(s, "ending the object: the save stream to the storage node failed");
        r = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    return system_error(s, r);
}

int qxbsa_save_end_txn(qxbsa_session_t *s, BSA_Vote vote)
{
    qxbsa_saveset_t *ss = s->saveset;
    if (!ss)
        return 0;
    int r = _qxbsa_close_saveset_session(s, ss, static_cast<int>(vote));
    // A failed close leaves the closed record for the session's end.
    if (r)
        return r;
    qxbsa_twin_finish(ss);
    r = _qxbsa_delete_qxbsa_saveset_t(s, ss);
    if (!r)
        s->saveset = nullptr;
    return r;
}

void qxbsa_save_release(qxbsa_session_t *s)
{
    if (s->saveset && _qxbsa_delete_qxbsa_saveset_t(s, s->saveset) != 0 &&
        s->saveset->magic == QXBSA_MAGIC) {
        // The server refused the end; the session goes all the same.
        qvr_exit();
        s->saveset->open = 0;
        _qxbsa_delete_qxbsa_saveset_t(s, s->saveset);
    }
    s->saveset = nullptr;
    _qxbsa_close_index_session(s, &s->index);
}
