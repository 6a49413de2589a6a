// Several objects of one save set read through one recover stream.
#include "xbsa/qxbsa_multi.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "module/util/tqv_error.h"
#include "module/session/tqv_index.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_readahead.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmdb/mmdb_cover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_dedup_path.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_result.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/xbsa.h"

namespace {

// Shared tail for the messages that announce the switch to the common failure code, appended to a
// step's own text or logged alone.
constexpr const char *kSetTo = "Return code set to BSA_RC_ABORT_SYSTEM_ERROR.";

// Logs free text at the information code. The text travels as a variadic argument of the message
// rather than as a format of its own, and it has to live just for the length of the call, so
// temporaries built by concatenation are fine here.
void information(qxbsa_session_t *s, const std::string &text)
{
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text.c_str());
}
// Logs the text under the abort code but returns nothing, so the caller still has to set or return
// BSA_RC_ABORT_SYSTEM_ERROR itself.
void abort_with(qxbsa_session_t *s, const char *text)
{
    _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, text);
}
// A step's own failure, then the change to the one failure code the
// multi-object calls return.
int step_failed(qxbsa_session_t *s, int rc, const std::string &step)
{
    // An abort code passes through without a further message, since nothing is being changed.
    // Another code, such as QXBSA_RC_ALLOCATION_FAILURE, is logged with the step's name and then
    // replaced.
    if (rc == BSA_RC_ABORT_SYSTEM_ERROR)
        return rc;
    information(s, step + " failed. " + kSetTo);
    return BSA_RC_ABORT_SYSTEM_ERROR;
}

// A chunk with room for a full chunk's entries.
rchnk_t *new_chunk(qxbsa_session_t *s)
{
    // Zeroed memory gives the chunk a length of 0 and no successor, which is the state
    // _qxbsa_add_savetime_chunk_2 relies on when it appends the first entry and links later
    // chunks.
    auto *c = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    if (!c) {
        information(s, "xcalloc rchnk_t failed");
        return nullptr;
    }
    // The array is allocated at full size up front, so entries can be appended without a realloc
    // until rc_len reaches QXBSA_CHUNKSIZE.
    c->rc_list.rc_val = static_cast<clist_t *>(calloc(QXBSA_CHUNKSIZE, sizeof(clist_t)));
    if (!c->rc_list.rc_val) {
        information(s, "xcalloc QXBSA_CHUNKSIZE clist_t failed");
        free(c);
        return nullptr;
    }
    return c;
}

// Turns the result of a query call into the result of its extended form. Both data codes are taken
// to mean that an object was delivered, so its save time, id and size are added to the element.
// With no_match_passes set, BSA_RC_NO_MATCH is returned as it is; without it, the same code
// becomes BSA_RC_ABORT_SYSTEM_ERROR, as do the remaining codes.
int extended(qxbsa_session_t *s, int rc, ObjectListElement *e, bool no_match_passes)
{
    if (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA) {
        if (_qxbsa_set_rlist_info(s, e)) {
            information(
                s, "_qxbsa_set_rlist_info failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
        return rc;
    }
    if (rc == BSA_RC_ABORT_SYSTEM_ERROR || (no_match_passes && rc == BSA_RC_NO_MATCH))
        return rc;
    information(s, kSetTo);
    return BSA_RC_ABORT_SYSTEM_ERROR;
}

// Checks that there is an element and that it points to a descriptor to fill. Either gap is logged
// with its specific cause first, then with the change to the abort code, because the returned code
// alone no longer tells them apart.
int element_checked(qxbsa_session_t *s, ObjectListElement *e)
{
    if (!e) {
        _qxbsa_bad_param(s, "objectListElementPtr", "NULL");
        information(s, kSetTo);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    if (!e->objectDescriptorPtr) {
        _qxbsa_message(s, BSA_RC_NULL_OBJECTDESCRIPTOR, QXBSA_FORM_LONG);
        information(s, kSetTo);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    return 0;
}

}  // namespace

// Copies the save time, record id and size of the session's current query object into the element.
// It depends on a query having just set that object, so it must run after the query call and
// before the next one.
extern "C" int _qxbsa_set_rlist_info(qxbsa_session_t *s, ObjectListElement *e)
{
    if (!e)
        return QXBSA_RC_BAD_PARAMETER;
    // The fields are cleared before the lookup, so that a failure leaves zeros and not the values
    // of an earlier object. A save time of 0 is also what the restore start ignores.
    e->savetime = 0;
    e->recordId = 0;
    e->recordSize = 0;
    qxbsa_object_t *o = qxbsa_query_current(s);
    if (!o) {
        abort_with(s, "*query_p->current_object_pp is NULL");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    e->savetime = o->record.sr_savetime;
    e->recordId = o->record.sr_id;
    e->recordSize = o->record.sr_size;
    return 0;
}

// Runs the first query and fills both the caller's descriptor and the element's restore fields.
// After _qxbsa_enter succeeds, the exits go through _qxbsa_return, which is why failures are
// gathered in rc instead of being returned on the spot.
extern "C" int _qxbsa_queryObject(qxbsa_session_t *s, QueryDescriptor *q, ObjectListElement *e)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_queryObject"), q, e))
        return rc;
    int rc = element_checked(s, e);
    if (!rc && !q) {
        _qxbsa_message(s, BSA_RC_NULL_QUERYDESCRIPTOR, QXBSA_FORM_LONG);
        information(s, kSetTo);
        rc = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    // The query is an argument of extended(), so it has finished and set the current object before
    // extended() looks that object up.
    if (!rc)
        rc = extended(s, BSAQueryObject(reinterpret_cast<BSA_Handle>(s), q, e->objectDescriptorPtr),
                      e, true);
    return _qxbsa_return(s, rc, q, e);
}

extern "C" int _qxbsa_getNextQueryObject(qxbsa_session_t *s, ObjectListElement *e)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_getNextQueryObject"), e))
        return rc;
    int rc = element_checked(s, e);
    // Here no match is not an accepted answer: a follow-up call that reports BSA_RC_NO_MATCH comes
    // back as BSA_RC_ABORT_SYSTEM_ERROR.
    if (!rc)
        rc = extended(s,
                      BSAGetNextQueryObject(reinterpret_cast<BSA_Handle>(s),
                                            e->objectDescriptorPtr),
                      e, false);
    return _qxbsa_return(s, rc, e);
}

// Gives the caller a copy of the current query object that can outlive it. The target is
// overwritten whole without releasing anything, so it must not own memory when it is passed in.
// Without a current object the copy is zeroed, apart from the descriptor.
extern "C" int _qxbsa_copy_partial_qxbsa_object(qxbsa_session_t *s, qxbsa_object_t *o,
                                                ObjectDescriptor *d)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_copy_partial_qxbsa_object"), o, d))
        return rc;
    if (!o) {
        _qxbsa_bad_param(s, "object_p", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, o, d);
    }
    const qxbsa_object_t *current = qxbsa_query_current(s);
    if (current)
        memcpy(o, current, sizeof *o);
    else
        memset(o, 0, sizeof *o);
    // A given descriptor replaces the one that came with the current object; with a null d the
    // copied one stays.
    if (d)
        o->descriptor = *d;
    // Everything the query's record owns stays the query's: the copy keeps
    // only its own file name.
    memset(&o->stored, 0, sizeof o->stored);
    o->next = nullptr;
    o->file = nullptr;
    o->metadata = nullptr;
    o->record.sr_ar = nullptr;
    o->record.sr_cattr = {};
    o->record.sr_fid = {};
    // The pointer is cleared before the name is duplicated. If strdup fails, the copy then holds
    // no name, instead of sharing the query's string and risking a second free of it.
    o->record.sr_filename = nullptr;
    if (current && current->record.sr_filename) {
        o->record.sr_filename = strdup(current->record.sr_filename);
        if (!o->record.sr_filename) {
            _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                           static_cast<long>(strlen(current->record.sr_filename) + 1),
                           "sr_filename");
            return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, o, d);
        }
    }
    return _qxbsa_return(s, 0, o, d);
}

// Queries into a local descriptor and copies to o when the code reports data. With other codes,
// such as BSA_RC_NO_MATCH, o is left untouched, so the caller must look at the code before using
// it.
extern "C" int _qxbsa_query_qxbsa_object(qxbsa_session_t *s, QueryDescriptor *q, qxbsa_object_t *o)
{
    ObjectDescriptor d{};
    const int rc = BSAQueryObject(reinterpret_cast<BSA_Handle>(s), q, &d);
    if (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA)
        _qxbsa_copy_partial_qxbsa_object(s, o, &d);
    return rc;
}

// Continues the query in the same way as _qxbsa_query_qxbsa_object; o is replaced whole on each
// delivered object, so a file name kept from the previous copy has to be released first.
extern "C" int _qxbsa_get_next_query_qxbsa_object(qxbsa_session_t *s, qxbsa_object_t *o)
{
    ObjectDescriptor d{};
    const int rc = BSAGetNextQueryObject(reinterpret_cast<BSA_Handle>(s), &d);
    if (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA)
        _qxbsa_copy_partial_qxbsa_object(s, o, &d);
    return rc;
}

// Builds a complete object for recovery from a descriptor: record, file handle, own descriptor and
// its XDR form. The caller's pointer must be null on entry and is set after the last step has
// succeeded, so a failure leaves it null.
extern "C" int _qxbsa_create_recov_qxbsa_object_t(qxbsa_session_t *s, qxbsa_object_t **out,
                                                  ObjectDescriptor *d, DataBlock *b)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_create_recov_qxbsa_object_t"), out, d, b))
        return rc;
    auto done = [&](int rc) { return _qxbsa_return(s, rc, out, d, b); };
    if (!out || *out) {
        _qxbsa_bad_param(s, out ? "*object_pp" : "object_pp", out ? "not NULL" : "NULL");
        return done(QXBSA_RC_BAD_PARAMETER);
    }
    if (!d) {
        _qxbsa_message(s, BSA_RC_NULL_OBJECTDESCRIPTOR, QXBSA_FORM_LONG);
        return done(BSA_RC_NULL_OBJECTDESCRIPTOR);
    }
    qxbsa_object_t *o = nullptr;
    if (int rc = _qxbsa_create_qxbsa_object_t(s, &o))
        return done(rc);
    // Releases the half-built object and closes the frame. From here on, error exits have to use
    // this or step(), since done() alone would leak o.
    auto failed = [&](int rc) {
        _qxbsa_delete_qxbsa_object_t(s, o);
        return done(rc);
    };
    // Logs the failing step by name and returns the abort code, whatever code the step itself
    // gave.
    auto step = [&](const char *name) {
        abort_with(s, (std::string(name) + " failed").c_str());
        return failed(BSA_RC_ABORT_SYSTEM_ERROR);
    };
    char *name = nullptr;
    int rc = _qxbsa_create_filename(s, &name, &d->objectName);
    // A missing object name keeps its own code for the caller; other failures to build the name
    // become the abort code below.
    if (rc == BSA_RC_NULL_OBJECTNAME) {
        _qxbsa_message(s, rc, QXBSA_FORM_LONG);
        return failed(rc);
    }
    if (rc)
        return failed(BSA_RC_ABORT_SYSTEM_ERROR);
    o->copy_id = {d->copyId.left, d->copyId.right};
    const int64_t save_time = _qxbsa_get_objectdescriptor_savetime(s, d);
    rc = _qxbsa_init_saverecord(s, o, d, name, save_time, s->application_id);
    // The name is freed before rc is tested, so the success and failure paths share one release.
    free(name);
    if (rc)
        return step("qxbsa_init_saverecord");
    o->record.sr_id = d->copyId.right;
    // The two halves form one 64-bit size with left as the high word: left 1 and right 5 give
    // 4294967301. The cast comes before the shift so that the high bits are kept.
    o->record.sr_size = (static_cast<uint64_t>(d->objectSize.left) << 32) | d->objectSize.right;
    o->file = calloc(1, sizeof(qxbsa_filehandle_t));
    // A failed allocation and a failed initialization are reported as the same step. The handle
    // works on the object's own attribute_buffer, so it must not be used after the object is gone.
    if (!o->file || _qxbsa_init_filehandle(s, static_cast<qxbsa_filehandle_t *>(o->file),
                                           o->attribute_buffer, QXBSA_OBJECT_BUFFER_SIZE))
        return step("qxbsa_init_filehandle");
    if (_qxbsa_copy_objectdescriptor(s, &o->descriptor, d))
        return step("qxbsa_copy_objectdescriptor");
    // The XDR form is built from o's own descriptor, not from d, so the copy above has to come
    // first.
    if (_qxbsa_init_xdr_objectdescriptor(s, &o->stored, &o->descriptor, b))
        return step("qxbsa_init_xdr_objectdescriptor");
    *out = o;
    return done(0);
}

// Makes a chunk holding exactly one entry, for the given object. Its array has no spare room, so
// further entries belong to _qxbsa_add_savetime_chunk, which grows it, and not to
// _qxbsa_add_savetime_chunk_2, which expects full-size arrays.
extern "C" int _qxbsa_create_rchnk_t(qxbsa_session_t *s, rchnk_t **chunk, const qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_create_rchnk_t"), chunk, o))
        return rc;
    if (!chunk || *chunk) {
        _qxbsa_bad_param(s, chunk ? "*rchnk_pp" : "rchnk_pp", chunk ? "not NULL" : "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, chunk, o);
    }
    if (int rc = _qxbsa_check_qxbsa_object_t(s, o))
        return _qxbsa_return(s, rc, chunk, o);
    auto *c = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    auto *e = static_cast<clist_t *>(calloc(1, sizeof(clist_t)));
    // Both allocations are tested together; free accepts a null pointer, so one cleanup covers
    // either failure. The message names rchnk_t when c is missing, even if both failed.
    if (!c || !e) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG, 24L,
                       c ? "clist_t" : "rchnk_t");
        free(c);
        free(e);
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, chunk, o);
    }
    // In an entry, low carries the record id and high carries the record size; they are not the
    // two ends of a range.
    e->low = o->record.sr_id;
    e->high = o->record.sr_size;
    c->rc_list.rc_len = 1;
    c->rc_list.rc_val = e;
    *chunk = c;
    return _qxbsa_return(s, 0, chunk, o);
}

// Appends one list element at the tail of the restore's list. The element itself is linked in, so
// it must stay allocated while the list is in use, and it must not already have a successor.
extern "C" int _qxbsa_add_recoverlist_rlist_t(qxbsa_session_t *s, rlist_t *l)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_add_recoverlist_rlist_t"), l))
        return rc;
    if (!l || l->next || !s->restore) {
        _qxbsa_bad_param(s, "rlist_p", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, l);
    }
    // Walking the address of each link makes the empty list an ordinary case: at then still points
    // to the list head, and the assignment sets it.
    rlist_t **at = &s->restore->rlist;
    while (*at)
        at = &(*at)->next;
    *at = l;
    return _qxbsa_return(s, 0, l);
}

// Adds one entry to the first chunk of the list element, growing the array by one each time. The
// element must already have a chunk.
extern "C" int _qxbsa_add_savetime_chunk(qxbsa_session_t *s, rlist_t **l, const qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_add_savetime_chunk"), l, o))
        return rc;
    if (!l || !*l || !(*l)->chunks) {
        _qxbsa_bad_param(s, "rlist_p", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, l, o);
    }
    if (int rc = _qxbsa_check_qxbsa_object_t(s, o))
        return _qxbsa_return(s, rc, l, o);
    rchnk_t *c = (*l)->chunks;
    // The new array goes into a separate variable, because a failed realloc leaves the old one
    // valid and still owned by the chunk. With rc_len 1, room is made for 2 entries, the new one
    // lands at index 1, and the length is raised last.
    auto *grown = static_cast<clist_t *>(
        realloc(c->rc_list.rc_val, (c->rc_list.rc_len + 1u) * sizeof(clist_t)));
    if (!grown) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG, 24L, "clist_t");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, l, o);
    }
    grown[c->rc_list.rc_len] = {o->record.sr_id, o->record.sr_size, 0};
    c->rc_list.rc_val = grown;
    ++c->rc_list.rc_len;
    return _qxbsa_return(s, 0, l, o);
}

// Appends an object's entry to a chain of full-size chunks. The caller keeps *current between
// calls as the tail of the chain, so no walk is needed. Both *l and *current start null and are
// created on the first call.
extern "C" int _qxbsa_add_savetime_chunk_2(qxbsa_session_t *s, rlist_t **l, rchnk_t **current,
                                           const qxbsa_object_t *o)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_add_savetime_chunk_2"), l, current, o))
        return rc;
    auto done = [&](int rc) { return _qxbsa_return(s, rc, l, current, o); };
    if (!l || !current || !o) {
        if (!l)
            _qxbsa_bad_param(s, "rlist_pp", "NULL");
        else if (!current)
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "cl_rchnk_ppNULL", "");
        else
            _qxbsa_bad_param(s, "object_p", "NULL");
        return done(QXBSA_RC_BAD_PARAMETER);
    }
    // The negations turn each pointer into a truth value, so the test catches the case where just
    // one is set: a list without its tail, or a tail without its list.
    if (!*l != !*current) {
        abort_with(s, "*rlist_pp & *cl_rchnk_pp must be both NULL or non-NULL");
        return done(BSA_RC_ABORT_SYSTEM_ERROR);
    }
    if (!*l) {
        auto *e = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
        if (!e) {
            information(s, "xcalloc rlist_t failed");
            return done(QXBSA_RC_ALLOCATION_FAILURE);
        }
        // Save time and clone id are taken from the first object alone. Later objects are not
        // compared with them here; the caller must pass objects of one save set, as start()
        // ensures.
        e->savetime = o->record.sr_savetime;
        // The element is published through *l after this call, so freeing it on failure leaves the
        // caller with no dangling pointer.
        if (int rc = _qxbsa_get_cloneid(s, o, &e->cloneid)) {
            information(s, "_qxbsa_get_cloneid() failed");
            free(e);
            return done(rc);
        }
        *l = e;
    }
    // Covers both the first chunk and a full one. Entry number QXBSA_CHUNKSIZE still fits; the one
    // after it opens a new chunk, linked behind the old tail, or set as the list's first chunk if
    // there was none.
    if (!*current || (*current)->rc_list.rc_len >= QXBSA_CHUNKSIZE) {
        rchnk_t *c = new_chunk(s);
        if (!c)
            return done(QXBSA_RC_ALLOCATION_FAILURE);
        if (*current)
            (*current)->next = c;
        else
            (*l)->chunks = c;
        *current = c;
    }
    (*current)->rc_list.rc_val[(*current)->rc_list.rc_len++] = {o->record.sr_id, o->record.sr_size,
                                                                0};
    return done(0);
}

namespace {

// Looks up the size of the save set with this save time in the index named by the session's
// options. *size is written on success and left alone otherwise.
int get_ss_size(qxbsa_session_t *s, int64_t savetime, uint64_t *size)
{
    const qxbsa_options_t &opt = s->options;
    tqv_index_t idx = tqv_index_create(nullptr, opt.server_name, opt.index_client_name,
                                       static_cast<uint32_t>(s->index.name_space),
                                       opt.server_independent);
    if (!idx)
        return QXBSA_RC_ALLOCATION_FAILURE;
    tqv_ssinfo_s *info = nullptr;
    tqv_error_t err = tqv_index_ss_t_lookup(idx, savetime, &info);
    int rc = 0;
    // Index error codes are translated to the calls' own codes; a lookup without an error but
    // without a save set counts as no match too.
    if (err) {
        rc = err->code == 9    ? int{BSA_RC_NO_MATCH}
             : err->code == 13 ? int{QXBSA_RC_BAD_PARAMETER}
             : err->code == 1  ? int{QXBSA_RC_ALLOCATION_FAILURE}
                               : int{BSA_RC_ABORT_SYSTEM_ERROR};
    } else if (!info || !info->ss) {
        rc = BSA_RC_NO_MATCH;
    } else {
        *size = info->ss->ss_size;
    }
    // A single exit releases the lookup result, the error and the index, so the branches above
    // must set rc and not return.
    if (info)
        tqv_free_ssinfo_t(info);
    tqv_error_destroy(err);
    tqv_index_destroy(idx);
    return rc;
}

// The work of the start, inside its frame.
int start(qxbsa_session_t *s, struct tm *createTime, ObjectListElement *list)
{
    // Exactly one source is allowed: a create time selects a whole save set, a list selects single
    // objects from it.
    if (!createTime && !list) {
        abort_with(s, "both objectListPtr and createTimePtr are NULL");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    if (createTime && list) {
        abort_with(s, "both objectListPtr and createTimePtr are NOT NULL");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    // A session holds one restore at a time. Since a start that fails further down leaves
    // s->restore set, _qxbsa_endMultiObjectRestore has to be called after such a failure before
    // another start is accepted.
    if (s->restore) {
        _qxbsa_bad_param(s, "session_p->restore_p", "not NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    if (_qxbsa_create_qxbsa_restore_t(s, &s->restore)) {
        information(
            s,
            "_qxbsa_create_qxbsa_restore_t() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    qxbsa_restore_t *r = s->restore;
    ObjectListElement whole{};
    if (createTime) {
        static const struct tm zero {};
        // A tm whose bytes are all zero is given save time 0 directly instead of being converted
        // as a date.
        whole.savetime = memcmp(createTime, &zero, sizeof zero) ? qj_mktime(createTime) : 0;
        uint64_t size = 0;
        if (get_ss_size(s, whole.savetime, &size)) {
            information(
                s, "_qxbsa_get_ss_size() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
        // The whole save set in one entry.
        whole.recordSize = size >= 4 ? size - 4 : 0;
        // From here a create time looks like a list of one element, and the same loop serves both
        // cases. The element lives on this function's stack, so the list must not be kept after
        // the return.
        list = &whole;
    }
    // The first save time that names a save set: an ignored element ahead
    // of the others does not make their time a second one.
    int64_t first = 0;
    for (ObjectListElement *e = list; e && !first; e = e->next)
        first = e->savetime;
    rchnk_t *current = nullptr;
    // One scratch object carries the values of each element in turn into the chunk list, and
    // afterwards serves to open the session. It is deleted at the end on success and failure
    // alike, so the code between must not return early.
    qxbsa_object_t *o = nullptr;
    if (int rc = _qxbsa_create_qxbsa_object_t(s, &o))
        return step_failed(s, rc, "_qxbsa_create_qxbsa_object_t()");
    int rc = 0;
    // With save times 0, 500, 500 and 700, first is 500: the 0 is skipped, two entries are added,
    // and 700 stops the loop with an abort.
    for (ObjectListElement *e = list; e && !rc; e = e->next) {
        if (e->savetime == 0) {
            information(s, "Ignoring object with save time 0.");
            continue;
        }
        if (e->savetime != first) {
            information(s, "Multiple savetimes specified");
            rc = BSA_RC_ABORT_SYSTEM_ERROR;
            break;
        }
        o->record.sr_savetime = e->savetime;
        o->record.sr_id = e->recordId;
        o->record.sr_size = e->recordSize;
        if (_qxbsa_add_savetime_chunk_2(s, &r->rlist, &current, o)) {
            information(
                s,
                "_qxbsa_add_savetime_chunk() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
            rc = BSA_RC_ABORT_SYSTEM_ERROR;
        }
    }
    // Catches a list in which each element was ignored, so no chunk exists. It also guards the use
    // of current just below.
    if (!rc && (!r->rlist || !current)) {
        abort_with(s, "No rlist_t or no rchnk is allocated");
        rc = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    // Gives back the unused end of the last chunk. A chunk exists only with at least one entry, so
    // the new size is not 0. After the trim nothing more may be appended through
    // _qxbsa_add_savetime_chunk_2, which would take the array to be full-size.
    if (!rc && current->rc_list.rc_len < QXBSA_CHUNKSIZE) {
        auto *trimmed = static_cast<clist_t *>(
            realloc(current->rc_list.rc_val, current->rc_list.rc_len * sizeof(clist_t)));
        if (!trimmed) {
            information(s, "realloc() failed");
            rc = BSA_RC_ABORT_SYSTEM_ERROR;
        } else {
            current->rc_list.rc_val = trimmed;
        }
    }
    if (!rc && _qxbsa_open_restore_session(s, r, o)) {
        information(
            s,
            "_qxbsa_open_restore_session() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
        rc = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    _qxbsa_delete_qxbsa_object_t(s, o);
    return rc;
}

// Reads past what is left of the section being read. A plain section is
// handed out straight from its stream, so the rest of it is still there and
// would be taken for the next section's header.
bool drain_section(XDR *from, asm_t *a)
{
    char scratch[8192];
    // A read of 0 bytes ends the loop, otherwise a broken stream would keep it spinning. A null
    // stream is a failure just when something is left to read; with an empty cache it is not
    // touched.
    while (!asdf_restore_cache_is_empty(a))
        if (!from || asdf_get_more_data(from, scratch, sizeof scratch, a) == 0)
            return false;
    return true;
}

}  // namespace

extern "C" int _qxbsa_startMultiObjectRestore(qxbsa_session_t *s, struct tm *createTime,
                                              ObjectListElement *list)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_startMultiObjectRestore"), createTime, list))
        return rc;
    int rc = start(s, createTime, list);
    // Internal codes such as QXBSA_RC_BAD_PARAMETER are folded into the abort code here, so
    // start() may return whatever its steps give.
    if (rc && rc != BSA_RC_ABORT_SYSTEM_ERROR) {
        information(s, kSetTo);
        rc = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    return _qxbsa_return(s, rc, createTime, list);
}

// Moves the recover stream to the next object and hands out its descriptor. BSA_RC_MORE_DATA means
// that an object is ready to be read, BSA_RC_NO_MORE_DATA that the stream holds no further one.
extern "C" int _qxbsa_readObjectDescriptor(qxbsa_session_t *s, ObjectDescriptor *d)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_readObjectDescriptor"), d))
        return rc;
    auto done = [&](int rc) { return _qxbsa_return(s, rc, d); };
    if (!d) {
        _qxbsa_bad_param(s, "objectDescriptorPtr", "NULL");
        return done(BSA_RC_ABORT_SYSTEM_ERROR);
    }
    qxbsa_restore_t *r = s->restore;
    if (!r || r->magic != QXBSA_MAGIC) {
        information(
            s,
            "_qxbsa_check_qxbsa_restore_t() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
        return done(BSA_RC_ABORT_SYSTEM_ERROR);
    }
    // The previous object must have been read or skipped to its end, else
    // the next header would be read from the middle of its data.
    if (r->current && !r->end_of_object && _qxbsa_skipObjectData(s))
        return done(BSA_RC_ABORT_SYSTEM_ERROR);
    // The pointer is dropped even if the delete reports a failure, so that a later call does not
    // delete the same object again.
    if (r->current && _qxbsa_delete_qxbsa_object_t(s, r->current)) {
        r->current = nullptr;
        information(
            s,
            "_qxbsa_delete_qxbsa_object_t() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
        return done(BSA_RC_ABORT_SYSTEM_ERROR);
    }
    r->current = nullptr;
    int rc = _qxbsa_read_xdr_objectdescriptor(s, &r->current, r);
    if (rc == BSA_RC_NO_MORE_DATA) {
        information(s, "No more objects to restore");
        return done(BSA_RC_NO_MORE_DATA);
    }
    if (rc) {
        information(
            s,
            "_qxbsa_read_xdr_objectdescriptor() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
        return done(BSA_RC_ABORT_SYSTEM_ERROR);
    }
    // The read state belongs to one object. Left over from the previous one, end_of_object would
    // make a skip leave this object's data in the stream.
    r->end_of_object = 0;
    r->read_failed = 0;
    r->object_size = 0;
    if (_qxbsa_set_objectdescriptor(s, d, r->current)) {
        information(
            s,
            "_qxbsa_set_objectdescriptor() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
        return done(BSA_RC_ABORT_SYSTEM_ERROR);
    }
    return done(BSA_RC_MORE_DATA);
}

// Leaves the stream just behind the current object: first the rest of the section being read, then
// the remaining sections and the checksum word. A second call for the same object finds
// end_of_object set and consumes no further sections.
extern "C" int _qxbsa_skipObjectData(qxbsa_session_t *s)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_skipObjectData")))
        return rc;
    qxbsa_restore_t *r = s->restore;
    if (!r || r->magic != QXBSA_MAGIC || !r->stream || !r->current)
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR);
    asm_t *a = get_asm_t_varp();
    // The rest must be taken from where the section came from: the agent's answer once this
    // restore reads through it, the recover stream otherwise.
    const bool drained = drain_section(r->dedup ? qxbsa_dedup_in(s) : r->stream, a);
    // The cache is cleared even when draining failed, so no stale section state is carried into
    // later reads.
    asdf_clear_restore_cache(a);
    if (!drained) {
        abort_with(s, "consume_filedata() failed. Invalid recoverstream.");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR);
    }
    if (!r->end_of_object) {
        auto *fh = static_cast<qxbsa_filehandle_t *>(r->current->file);
        uint32_t sum = 0;
        bool ok = true;
        if (s->dedup) {
            // The agent has the object's header: it gets the stored sections
            // too and its rehydrated answer is read past, or it reads the
            // next object's sections as this one's and answers out of step.
            ok = fh && (r->dedup || !qxbsa_dedup_forward_object(s, r, r->current));
            XDR *in = ok ? qxbsa_dedup_in(s) : nullptr;
            ok = in && consume_filedata(in, 0, fh->fh.bucketless) && xdr_checksum(in, &sum);
        } else {
            // Sections read on are past already, up to the end section itself.
            const bool ended = fh && asdf_section_reader_ended(fh->ahead);
            // Whether the reader has reached the end section is noted before it is closed and
            // dropped. If it had, consuming again would run into the next object.
            if (fh && fh->ahead) {
                asdf_section_reader_close(fh->ahead, a);
                fh->ahead = nullptr;
            }
            ok = ended || consume_filedata(r->stream, 0, fh ? fh->bucketless : 1);
        }
        // The end section is followed by the object's checksum word.
        if (!ok || !xdr_checksum(r->stream, &sum)) {
            abort_with(s, "consume_filedata() failed. Invalid recoverstream.");
            return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR);
        }
        // Set after the checksum word has been passed, since _qxbsa_readObjectDescriptor takes
        // this flag to mean that the next header follows.
        r->end_of_object = 1;
    }
    return _qxbsa_return(s, 0);
}

// Closes the restore session and releases its state. Calling it without a restore, or a second
// time, succeeds.
extern "C" int _qxbsa_endMultiObjectRestore(qxbsa_session_t *s)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int rc = _qxbsa_enter(s, QXBSA_ID("_qxbsa_endMultiObjectRestore")))
        return rc;
    qxbsa_restore_t *r = s->restore;
    if (!r) {
        information(s, "Restore session already closed.");
        return _qxbsa_return(s, 0);
    }
    int rc = 0;
    if (_qxbsa_close_restore_session(s, r)) {
        information(
            s,
            "_qxbsa_close_restore_session() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
        rc = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    // The delete runs even if the close failed, and the session's pointer is cleared in either
    // case. The failure is still reported through rc, but a new start is possible.
    if (_qxbsa_delete_qxbsa_restore_t(s, r)) {
        information(
            s,
            "_qxbsa_delete_qxbsa_restore_t() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR.");
        rc = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    s->restore = nullptr;
    return _qxbsa_return(s, rc);
}
