// Finding stored objects for a QueryDescriptor at the client file index, and BSAGetObject's lookup.
#include "xbsa/qxbsa_query.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_compare.h"
#include "xbsa/qxbsa_index.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_result.h"

namespace {

// What the query record's results pointer holds.
struct query_state {
    // Points into this same record: path at name's characters and fid at key, whose bytes are
    // key_bytes. The record must therefore stay where it was allocated, and name must not change
    // while a lookup may still run.
    qvrfx6_query lookup{};
    std::string name;
    bool has_name = false;
    fileid key{};
    char key_bytes[16] = {};
    CopyId copy_id{};
    bool has_copy_id = false;
    // The index's place in an unfinished listing, released with free(). Non-null means another
    // batch can be fetched; null means the listing has ended or has not begun.
    qvrfx_last *cursor = nullptr;
    uint32_t count = 0;
    // The raw batch, count entries long, held between the index's answer and the end of filter(),
    // which decodes it and lets it go.
    idxrec6 **records = nullptr;
    // Decoded matches of the current batch, owned here; q->current merely borrows one of them.
    std::vector<qxbsa_object_t *> results;
    size_t position = 0;
    uint64_t matches = 0;
};

constexpr uint64_t Report_every = 25000;

query_state *state_of(qxbsa_query_t *q)
{
    return static_cast<query_state *>(q->results);
}

// Passes r by address so that _qxbsa_change_result can replace it, and returns what it holds
// afterwards; callers must return this value, not their own r.
int system_error(qxbsa_session_t *s, int r, int force = 0)
{
    _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, force);
    return r;
}

// What a failed index lookup means: the index's own "nothing there" (class 4, or 1/2 of a
// server-independent index) is no match; anything else is a network error, posted.
int lookup_failure(qxbsa_session_t *s, const errinfo *err)
{
    // The sign is dropped before the digits are split. For example, -40005 gives 40005 / 10000 =
    // 4, a no match, while 53127 has class 5 and is posted with the numbers 3 and 127.
    const int code = err->code < 0 ? -err->code : err->code;
    if (code / 10000 == 4 ||
        (s->options.server_independent && code / 10000 == 1 && code % 10000 == 2))
        return BSA_RC_NO_MATCH;
    _qxbsa_message(s, QXBSA_RC_NETWORK_ERROR, QXBSA_FORM_LONG, (code / 1000) % 10, code % 1000,
                   err->text ? err->text : "");
    return QXBSA_RC_NETWORK_ERROR;
}

// Rebuilds the counted array that the XDR routine knows, so that one call releases the entries and
// the array. count must still be the one that came with records; clearing both makes a second call
// harmless.
void free_records(query_state *st)
{
    if (st->records) {
        idxrec6a all = {st->count, st->records};
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6a), &all);
    }
    st->records = nullptr;
    st->count = 0;
}

// Leaves q->current alone, which may still point at an object deleted here, so a caller has to run
// sync_current or clear it afterwards.
void free_results(qxbsa_session_t *s, query_state *st)
{
    for (qxbsa_object_t *o : st->results)
        if (o)
            _qxbsa_delete_qxbsa_object_t(s, o);
    st->results.clear();
    st->position = 0;
    st->matches = 0;
}

// Keeps a state that is already there, with its cursor and results, and returns null when a new
// one cannot be allocated.
query_state *ensure_state(qxbsa_query_t *q)
{
    if (!q->results)
        q->results = new (std::nothrow) query_state;
    return state_of(q);
}

// Recomputes the public current and position from the state. It has to follow each change of
// position or results; current becomes null once position reaches the end of the batch.
void sync_current(qxbsa_query_t *q)
{
    query_state *st = state_of(q);
    q->current = st && st->position < st->results.size() ? st->results[st->position] : nullptr;
    q->position = st ? static_cast<uint32_t>(st->position) : 0;
}

// Seconds of a bound, 0 when unset; a bound that is set but invalid fails.
int bound_seconds(qxbsa_session_t *s, struct tm *t, int64_t *out)
{
    *out = 0;
    // The check and the conversion each work on a fresh copy, so the caller's descriptor keeps the
    // bound as it was given.
    struct tm copy = *t;
    int r = _qxbsa_check_struct_tm(s, &copy);
    // This code counts as a bound left unset: the result is forced back to 0 and *out stays 0.
    // Other failures go back to the caller.
    if (r == BSA_RC_INVALID_TIME) {
        _qxbsa_change_result(s, &r, 0, 1);
        return 0;
    }
    if (r)
        return r;
    copy = *t;
    int64_t v = static_cast<int64_t>(qj_mktime(&copy));
    // A conversion that fails with -1, or a time at or before the epoch, also ends up as unset.
    if (v > 0)
        *out = v;
    return 0;
}

// Posts one message for each criterion the lookup carried, so the log shows what was searched for.
// A time range is represented by its lower bound alone.
void no_match_notes(qxbsa_session_t *s, const query_state *st)
{
    if (st->has_name)
        _qxbsa_message(s, BSA_RC_NO_MATCH, QXBSA_FORM_LONG, "object name", "", st->name.c_str());
    if (st->has_copy_id) {
        char text[64];
        snprintf(text, sizeof text, "%ld.%ld", static_cast<long>(st->copy_id.left),
                 static_cast<long>(st->copy_id.right));
        _qxbsa_message(s, BSA_RC_NO_MATCH, QXBSA_FORM_LONG, "copyID", "", text);
    }
    if (st->lookup.qtime.match != QXBSA_TIME_NONE) {
        time_t t = static_cast<time_t>(st->lookup.qtime.match == QXBSA_TIME_RANGE
                                           ? st->lookup.qtime.range.begin
                                           : st->lookup.qtime.time);
        char when[64] = "";
        ctime_r(&t, when);
        // ctime_r ends its text with a newline, which would otherwise split the message.
        if (char *nl = strchr(when, '\n'))
            *nl = '\0';
        char text[128];
        snprintf(text, sizeof text, "%lu(%s)", static_cast<unsigned long>(t), when);
        _qxbsa_message(s, BSA_RC_NO_MATCH, QXBSA_FORM_LONG, "time", "", text);
    }
}

// Turns the raw batch into results, replacing those of the batch before. Each decoded object is
// either moved into results or deleted, and the raw records are released on every way out. Records
// without a save time, or that cannot be decoded, are passed over and do not fail the query.
int filter(qxbsa_session_t *s, qxbsa_query_t *q, QueryDescriptor *qd)
{
    query_state *st = state_of(q);
    free_results(s, st);
    const bool informix = _qxbsa_is_informix_session(s) == 1;
    for (uint32_t i = 0; i < st->count; ++i) {
        idxrec6 *rec = st->records ? st->records[i] : nullptr;
        if (!rec || rec->sr_savetime == 0)
            continue;
        qxbsa_object_t *o = nullptr;
        if (_qxbsa_decode_saverec(s, &o, rec) != 0 || !o)
            continue;
        // The status has to be set before the comparison with qd sees the object. It costs one
        // more index lookup per record, and an object whose status cannot be found is dropped.
        if (informix && _qxbsa_set_objectstatus(s, o) != 0) {
            _qxbsa_delete_qxbsa_object_t(s, o);
            continue;
        }
        int r = _qxbsa_compare_query_result(s, o, qd);
        if (r == BSA_RC_MATCH_EXISTS) {
            st->results.push_back(o);
            ++st->matches;
        } else if (int d = _qxbsa_delete_qxbsa_object_t(s, o)) {
            free_records(st);
            return system_error(s, d);
        }
    }
    free_records(st);
    st->position = 0;
    sync_current(q);
    return st->results.empty() ? BSA_RC_NO_MATCH : BSA_RC_MATCH_EXISTS;
}

// Returns 0 with d untouched when there is no current object, so success alone does not prove that
// d was filled.
int fill_output(qxbsa_session_t *s, qxbsa_query_t *q, ObjectDescriptor *d)
{
    sync_current(q);
    auto *o = static_cast<qxbsa_object_t *>(q->current);
    if (!o)
        return 0;
    int r = _qxbsa_set_objectdescriptor(s, d, o);
    return r ? system_error(s, r, 1) : 0;
}

}  // namespace

// A stored 0 means no limit was chosen and reads as 100. The value is the batch size asked of the
// index, not a limit on the whole query's results.
int _qxbsa_get_index_count(qxbsa_session_t *s, uint64_t *count)
{
    if (!count)
        return QXBSA_RC_BAD_PARAMETER;
    *count = s->options.max_index_count ? s->options.max_index_count : 100;
    return 0;
}

int _qxbsa_set_index_count(qxbsa_session_t *s, int64_t count)
{
    s->options.max_index_count = count <= 0 ? 100 : static_cast<uint64_t>(count);
    return 0;
}

// Ends the query: results, raw batch, cursor and state go, and the public fields are cleared so
// that nothing points at freed objects. A repeated call finds no state and returns 0.
int _qxbsa_delete_query_results(qxbsa_session_t *s, qxbsa_query_t *q)
{
    if (!q)
        return QXBSA_RC_BAD_PARAMETER;
    query_state *st = state_of(q);
    if (!st)
        return 0;
    free_results(s, st);
    free_records(st);
    free(st->cursor);
    delete st;
    q->results = nullptr;
    q->current = nullptr;
    q->position = 0;
    return 0;
}

// Shows the prepared lookup without copying the name: out->name points into the state and is good
// only until the query is prepared again or deleted. For a range, time is the lower bound and
// upper the higher one; otherwise upper is 0.
bool qxbsa_query_lookup(const qxbsa_query_t *q, qxbsa_lookup_view *out)
{
    const auto *st = static_cast<const query_state *>(q->results);
    if (!st || !out)
        return false;
    out->name = st->has_name ? st->name.c_str() : nullptr;
    out->has_copy_id = st->has_copy_id;
    out->copy_left = st->copy_id.left;
    out->copy_right = st->copy_id.right;
    out->name_space = st->lookup.name_space;
    out->time_op = st->lookup.qtime.match;
    out->time = st->lookup.qtime.match == QXBSA_TIME_RANGE ? st->lookup.qtime.range.begin
                                                           : st->lookup.qtime.time;
    out->upper = st->lookup.qtime.range.end;
    return true;
}

// Translates the descriptor and optional copy id into the index's lookup, without contacting the
// index. It does not reset a cursor left from an earlier query, so the callers here first run
// _qxbsa_delete_query_results. Once _qxbsa_enter has succeeded, every exit goes through
// _qxbsa_return.
int _qxbsa_set_qvrfx_query(qxbsa_session_t *s, qxbsa_query_t *q, QueryDescriptor *qd,
                           const CopyId *copy_id)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_set_qvrfx_query"), q, qd, copy_id))
        return system_error(s, r);
    int r = _qxbsa_check_querydescriptor(s, qd);
    if (!r && !q)
        r = QXBSA_RC_BAD_PARAMETER;
    if (r)
        return _qxbsa_return(s, system_error(s, r), q, qd, copy_id);
    query_state *st = ensure_state(q);
    if (!st) {
        _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                       static_cast<long>(sizeof(query_state)), "qxbsa_query_t");
        return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, q, qd, copy_id);
    }
    st->lookup = qvrfx6_query{};
    char *name = nullptr;
    r = _qxbsa_create_filename(s, &name, &qd->objectName);
    st->has_name = r == 0 && name;
    st->name = st->has_name ? name : "";
    free(name);
    // A missing name is allowed here, since a copy id or a time may be enough; the lookup then has
    // no path.
    if (r == BSA_RC_NULL_OBJECTNAME)
        _qxbsa_change_result(s, &r, 0, 1);
    if (r)
        return _qxbsa_return(s, system_error(s, r, 1), q, qd, copy_id);
    st->lookup.path = st->has_name ? st->name.data() : nullptr;
    st->lookup.name_space = static_cast<uint32_t>(s->index.name_space);
    // A copy id of 0.0 counts as none given.
    st->has_copy_id = copy_id && (copy_id->left || copy_id->right);
    st->lookup.fid = nullptr;
    if (st->has_copy_id) {
        st->copy_id = *copy_id;
        qxbsa_copyid_t id = {copy_id->left, copy_id->right};
        XDR x;
        // The index takes the copy id as an opaque key in XDR form. The key's length is the
        // encoder's position, so it has to be read before the stream is destroyed.
        __qjmo_xdrmem_create(&x, st->key_bytes, sizeof st->key_bytes, XDR_ENCODE);
        bool ok = xdr_qxbsa_copyid_t(&x, &id);
        st->key = {XDR_GETPOS(&x), st->key_bytes};
        XDR_DESTROY(&x);
        if (!ok) {
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                           "xdr_qxbsa_objectdescriptor_t");
            return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, q, qd, copy_id);
        }
        st->lookup.fid = &st->key;
    }
    qvrfx6_qtime &t = st->lookup.qtime;
    int64_t upper = 0, lower = 0;
    if ((r = bound_seconds(s, &qd->createTimeUB, &upper)) ||
        (r = bound_seconds(s, &qd->createTimeLB, &lower)))
        return _qxbsa_return(s, r, q, qd, copy_id);
    // With an upper bound of 2000 alone the lookup is UP_TO 2000, and with a lower bound of 1000
    // alone FROM 1000. With both it becomes RANGE {1000, 2000} and time goes back to 0.
    if (upper > 0) {
        t.match = QXBSA_TIME_UP_TO;
        t.time = upper;
    }
    if (lower > 0) {
        if (t.match != QXBSA_TIME_NONE) {
            t.match = QXBSA_TIME_RANGE;
            t.range = {lower, upper};
            t.time = 0;
        } else {
            t.match = QXBSA_TIME_FROM;
            t.time = lower;
        }
    }
    // For Informix the left half of the copy id serves as the exact save time and overrides both
    // bounds: 1700000000.5 asks for EQUAL 1700000000.
    if (_qxbsa_is_informix_session(s) && st->has_copy_id && copy_id->left != 0) {
        t = qvrfx6_qtime{};
        t.match = QXBSA_TIME_EQUAL;
        t.time = copy_id->left;
    }
    // On a server-independent index a range whose ends meet is asked as an exact time: {1000,
    // 1000} becomes EQUAL 1000.
    if (s->options.server_independent && t.match == QXBSA_TIME_RANGE && t.range.end > 0 &&
        t.range.end == t.range.begin) {
        t.time = t.range.begin;
        t.range = {};
        t.match = QXBSA_TIME_EQUAL;
    }
    return _qxbsa_return(s, 0, q, qd, copy_id);
}

// Fetches and filters batches until one holds a match, the cursor runs out or the index fails. It
// needs the state that _qxbsa_set_qvrfx_query prepared, and a later call goes on from the saved
// cursor, replacing the previous batch's results.
int _qxbsa_perform_query(qxbsa_session_t *s, qxbsa_query_t *q, qxbsa_index_t *index)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_perform_query"), q, index))
        return system_error(s, r);
    query_state *st = q ? state_of(q) : nullptr;
    if (!st)
        return _qxbsa_return(s, system_error(s, QXBSA_RC_BAD_PARAMETER), q, index);
    int r = _qxbsa_open_index_session(s, index);
    if (r)
        return _qxbsa_return(s, r, q, index);
    uint64_t cap = 100;
    _qxbsa_get_index_count(s, &cap);
    char text[128];
    snprintf(text, sizeof text, "XBSA maximum number of index count is %llu.\n",
             static_cast<unsigned long long>(cap));
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text);
    int state = BSA_RC_NO_MATCH;
    uint64_t seen = 0, threshold = Report_every;
    do {
        free_records(st);
        // The index counts in 32 bits, so a larger setting is cut to UINT32_MAX. count goes in as
        // the most records wanted and comes back as the number delivered.
        uint32_t count = static_cast<uint32_t>(cap > UINT32_MAX ? UINT32_MAX : cap);
        idxrec6 **records = nullptr;
        errinfo *err = index_lookup_6(static_cast<index_handle_t *>(index->index), &st->cursor,
                                      &st->lookup, &count, &records);
        if (err) {
            // The loop comes round only after a no match, so state already says that when the
            // index reports nothing there. The error is freed after lookup_failure has used its
            // text, and dropping the cursor keeps later calls from continuing this listing.
            if (lookup_failure(s, err) != BSA_RC_NO_MATCH)
                state = QXBSA_RC_NETWORK_ERROR;
            err_free(err);
            free(st->cursor);
            st->cursor = nullptr;
            break;
        }
        st->records = records;
        st->count = records ? count : 0;
        seen += st->count;
        // With full batches of 100, the 250th brings seen to 25000 and posts the first message.
        // The tally starts anew with each call.
        if (seen >= threshold) {
            snprintf(text, sizeof text, "Successfully filtered %d records.  Continuing...\n",
                     static_cast<int>(threshold));
            _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text);
            threshold += Report_every;
        }
        state = filter(s, q, &q->descriptor);
        if (state == BSA_RC_NO_MATCH)
            no_match_notes(s, st);
    } while (state == BSA_RC_NO_MATCH && st->cursor);
    // The first match counts as the one being delivered, so more data means a second match or a
    // live cursor. A cursor is only a possibility: the batches behind it may hold no match.
    if (state == BSA_RC_MATCH_EXISTS)
        state = st->results.size() > 1 || st->cursor ? BSA_RC_MORE_DATA : BSA_RC_NO_MORE_DATA;
    return _qxbsa_return(s, state, q, index);
}

// Starts the session's query afresh, discarding any earlier one. The descriptor is copied into the
// query because later batches are filtered against it, after this call has returned.
int qxbsa_query_object(qxbsa_session_t *s, QueryDescriptor *qd, ObjectDescriptor *d)
{
    qxbsa_query_t *q = &s->query;
    _qxbsa_delete_query_results(s, q);
    // One part of the name lists that space or path; a query that names
    // nothing at all is refused.
    if (!qd->objectName.objectSpaceName[0] && !qd->objectName.pathName[0]) {
        _qxbsa_message(s, BSA_RC_NULL_OBJECTNAME, QXBSA_FORM_LONG);
        return BSA_RC_NULL_OBJECTNAME;
    }
    int r = _qxbsa_open_index_session(s, &s->index);
    if (!r)
        r = _qxbsa_copy_querydescriptor(s, &q->descriptor, qd);
    if (!r)
        r = _qxbsa_set_qvrfx_query(s, q, qd, nullptr);
    if (r)
        return system_error(s, r);
    r = _qxbsa_perform_query(s, q, &s->index);
    if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
        if (int f = fill_output(s, q, d))
            return f;
    }
    return r;
}

int qxbsa_get_next_query_object(qxbsa_session_t *s, ObjectDescriptor *d)
{
    qxbsa_query_t *q = &s->query;
    query_state *st = state_of(q);
    if (!st)
        return BSA_RC_NO_MORE_DATA;
    // Steps past the object delivered by the previous call; at the end of the batch position stays
    // at the size.
    if (st->position < st->results.size())
        ++st->position;
    sync_current(q);
    for (;;) {
        // The batch is used up but the listing is not, so the next one is fetched, which puts
        // position back to 0. A no match is tolerated here, as it just means the remaining batches
        // were empty, and the cursor test below then ends the loop.
        if (!q->current && st->cursor) {
            int r = _qxbsa_perform_query(s, q, &s->index);
            st = state_of(q);
            if (r != BSA_RC_MORE_DATA && r != BSA_RC_NO_MORE_DATA && r != BSA_RC_NO_MATCH)
                return system_error(s, r);
        }
        sync_current(q);
        if (q->current) {
            if (int f = fill_output(s, q, d))
                return f;
            // Looks one ahead: with three results and no cursor, position 1 still answers more
            // data and position 2 answers no more.
            return st->position + 1 < st->results.size() || st->cursor ? BSA_RC_MORE_DATA
                                                                       : BSA_RC_NO_MORE_DATA;
        }
        if (!st->cursor)
            return BSA_RC_NO_MORE_DATA;
    }
}

// Looks for a stored object that fits d and answers with the comparison's code. The found object
// is not written to d but stays the query's current one, for qxbsa_query_current. It uses the
// session's own query, so a listing in progress is lost.
int _qxbsa_find_object(qxbsa_session_t *s, ObjectDescriptor *d)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_find_object"), d))
        return system_error(s, r);
    int r = _qxbsa_check_objectdescriptor(s, d);
    if (r)
        return _qxbsa_return(s, r, d);
    ObjectDescriptor request = *d;
    // Here the copy id alone identifies the object, so the other fields are reset and cannot rule
    // out a match.
    if (_qxbsa_is_informix_session(s) && !s->options.server_independent &&
        (request.copyId.left || request.copyId.right)) {
        CopyId id = request.copyId;
        _qxbsa_init_objectdescriptor(&request);
        request.copyId = id;
    }
    qxbsa_query_t *q = &s->query;
    _qxbsa_delete_query_results(s, q);
    QueryDescriptor qd;
    r = _qxbsa_set_querydescriptor(s, &qd, &request);
    if (!r)
        r = _qxbsa_copy_querydescriptor(s, &q->descriptor, &qd);
    if (!r)
        r = _qxbsa_set_qvrfx_query(s, q, &qd, &request.copyId);
    if (r)
        return _qxbsa_return(s, system_error(s, r), d);
    r = _qxbsa_perform_query(s, q, &s->index);
    if (r != BSA_RC_MORE_DATA && r != BSA_RC_NO_MORE_DATA)
        return _qxbsa_return(s, r, d);
    ObjectDescriptor candidate;
    int more = r;
    r = fill_output(s, q, &candidate);
    if (r)
        return _qxbsa_return(s, r, d);
    // The index query may let through objects that the stricter descriptor comparison refuses, so
    // candidates are tried in turn until one fits or none is left.
    for (;;) {
        r = _qxbsa_compare_objectdescriptor(s, &candidate, &request);
        if (r != BSA_RC_NO_MATCH || more != BSA_RC_MORE_DATA)
            break;
        // Cleared first so that no field of the rejected candidate carries over into the next
        // comparison.
        _qxbsa_init_objectdescriptor(&candidate);
        more = qxbsa_get_next_query_object(s, &candidate);
        if (more != BSA_RC_MORE_DATA && more != BSA_RC_NO_MORE_DATA) {
            r = more;
            break;
        }
        // No more data is answered both with the last object and with none at all; only current
        // tells them apart. Without this test an empty candidate would be compared.
        if (!q->current) {
            r = BSA_RC_NO_MATCH;
            break;
        }
    }
    return _qxbsa_return(s, r, d);
}

// The object still belongs to the query and is gone after the next batch or
// _qxbsa_delete_query_results, so callers must not delete it.
qxbsa_object_t *qxbsa_query_current(qxbsa_session_t *s)
{
    sync_current(&s->query);
    return static_cast<qxbsa_object_t *>(s->query.current);
}

// Fetches a single record with index_lookup_1, leaving the session's listing as it is. On success
// the caller owns *out and releases it with _qxbsa_delete_qxbsa_object_t; on failure *out is not
// written.
int _qxbsa_query_one_object(qxbsa_session_t *s, QueryDescriptor *qd, qxbsa_object_t **out,
                            int operation)
{
    if (!qd || !out)
        return QXBSA_RC_BAD_PARAMETER;
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_query_one_object"), qd, out, operation))
        return system_error(s, r);
    auto done = [&](int r) { return _qxbsa_return(s, r, qd, out, operation); };
    if (operation != QXBSA_TIME_AS_OF && operation != QXBSA_TIME_FROM)
        return done(QXBSA_RC_NOT_IMPLEMENTED);
    // A pending query keeps its connection and cursor: a separate session.
    const query_state *pending = state_of(&s->query);
    qxbsa_index_t temporary{};
    qxbsa_index_t *index = &s->index;
    // This happens when filter() sets an Informix object's status while its own listing still has
    // a cursor. The name space is carried over so that both sessions search the same one.
    if (pending && pending->cursor) {
        _qxbsa_init_qxbsa_index_t(s, &temporary);
        temporary.name_space = s->index.name_space;
        index = &temporary;
    }
    int r = _qxbsa_open_index_session(s, index);
    if (r) {
        if (index == &temporary)
            _qxbsa_close_index_session(s, index);
        return done(system_error(s, r));
    }
    char *name = nullptr;
    r = _qxbsa_create_filename(s, &name, &qd->objectName);
    if (r == BSA_RC_NULL_OBJECTNAME)
        _qxbsa_change_result(s, &r, 0, 1);
    qvrfx_query lookup{};
    lookup.name = name;
    // The lower bound is required in this mode: an invalid time is an error here, whereas
    // bound_seconds would take it as unset.
    if (!r && operation == QXBSA_TIME_FROM) {
        struct tm copy = qd->createTimeLB;
        r = _qxbsa_check_struct_tm(s, &copy);
        if (!r) {
            copy = qd->createTimeLB;
            lookup.qtime = {operation, static_cast<int64_t>(qj_mktime(&copy))};
        }
    } else if (!r) {
        int64_t upper = 0;
        if (bound_seconds(s, &qd->createTimeUB, &upper))
            r = QXBSA_RC_BAD_PARAMETER;
        // Without an upper bound the object is sought as of the present moment.
        lookup.qtime = {operation, upper > 0 ? upper : static_cast<int64_t>(qj_time(nullptr))};
    }
    idxrec6 *rec = nullptr;
    if (!r) {
        errinfo *err = index_lookup_1(static_cast<index_handle_t *>(index->index), &lookup, &rec);
        // A server that failed is not "no such object": the caller would take it for one.
        if (err)
            r = lookup_failure(s, err);
        else if (!rec)
            r = BSA_RC_NO_MATCH;
        err_free(err);
    }
    free(name);
    if (!r) {
        qxbsa_object_t *o = nullptr;
        r = _qxbsa_decode_saverec(s, &o, rec);
        // The object's own descriptor is filled from its decoded fields. If that fails, the object
        // is deleted here, since the caller will not receive it.
        if (!r && o && (r = _qxbsa_set_objectdescriptor(s, &o->descriptor, o))) {
            _qxbsa_delete_qxbsa_object_t(s, o);
            o = nullptr;
        }
        if (!r)
            *out = o;
        else
            r = system_error(s, r);
    }
    // The XDR call releases what the record points to, and free() the record itself; both are
    // needed.
    if (rec) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), rec);
        free(rec);
    }
    if (index == &temporary)
        _qxbsa_close_index_session(s, index);
    return done(r);
}

int _qxbsa_query_most_recent_object(qxbsa_session_t *s, QueryDescriptor *qd, qxbsa_object_t **out)
{
    return _qxbsa_query_one_object(s, qd, out, QXBSA_TIME_AS_OF);
}

int _qxbsa_query_most_recent_object_since_time(qxbsa_session_t *s, QueryDescriptor *qd,
                                               qxbsa_object_t **out)
{
    return _qxbsa_query_one_object(s, qd, out, QXBSA_TIME_FROM);
}

// Marks o active when the newest object of its name has the same copy id, otherwise inactive:
// 1700000000.1 is inactive once 1700000000.2 is the newest. If that lookup fails or finds nothing,
// the status is left alone and the code returned, on which filter() drops the object.
int _qxbsa_set_objectstatus(qxbsa_session_t *s, qxbsa_object_t *o)
{
    if (!o)
        return QXBSA_RC_BAD_PARAMETER;
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_set_objectstatus"), o))
        return system_error(s, r);
    ObjectDescriptor d{};
    QueryDescriptor qd;
    _qxbsa_init_querydescriptor(&qd);
    int r = _qxbsa_set_objectdescriptor(s, &d, o);
    if (!r)
        r = _qxbsa_set_querydescriptor(s, &qd, &d);
    // The most recent of the name at any time up to now.
    qd.createTimeLB = {};
    qd.createTimeUB = {};
    qxbsa_object_t *latest = nullptr;
    if (!r)
        r = _qxbsa_query_most_recent_object(s, &qd, &latest);
    if (!r && latest) {
        bool same = latest->copy_id.left == o->copy_id.left &&
                    latest->copy_id.right == o->copy_id.right;
        o->stored.object_status = same ? BSAObjectStatus_ACTIVE : BSAObjectStatus_INACTIVE;
        _qxbsa_delete_qxbsa_object_t(s, latest);
    }
    return _qxbsa_return(s, r, o);
}
