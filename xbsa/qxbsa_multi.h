// Reading several objects of one save set through one recover stream: the
// caller's object list (filled by the extended query calls) or a save
// set's create time becomes one recover-list element in chunks, and the
// objects are read header by header, their data taken or skipped.
#pragma once

#include <cstdint>

#include "xbsa/qxbsa_object.h"

struct rlist_t;
struct rchnk_t;

// One object of the caller's list.
struct ObjectListElement {
    ObjectDescriptor *objectDescriptorPtr;
    int64_t savetime;
    uint64_t recordId;
    uint64_t recordSize;
    uint64_t reserved1;  // the callers' own words
    uint64_t reserved2;
    ObjectListElement *next;
};

inline constexpr uint32_t QXBSA_CHUNKSIZE = 10240;

extern "C" {
// The query's current result into the element (zeros without one).
int _qxbsa_set_rlist_info(qxbsa_session_t *s, ObjectListElement *e);
int _qxbsa_queryObject(qxbsa_session_t *s, QueryDescriptor *q, ObjectListElement *e);
int _qxbsa_getNextQueryObject(qxbsa_session_t *s, ObjectListElement *e);
// The query's current record copied into *o (zeros without one) with d as
// its descriptor; *o shares nothing with the query but its own copy of
// sr_filename, which the caller frees.
int _qxbsa_copy_partial_qxbsa_object(qxbsa_session_t *s, qxbsa_object_t *o, ObjectDescriptor *d);
// BSAQueryObject / BSAGetNextQueryObject into *o as above; the XBSA call's
// result (*o is filled on BSA_RC_MORE_DATA and BSA_RC_NO_MORE_DATA only).
int _qxbsa_query_qxbsa_object(qxbsa_session_t *s, QueryDescriptor *q, qxbsa_object_t *o);
int _qxbsa_get_next_query_qxbsa_object(qxbsa_session_t *s, qxbsa_object_t *o);
// A new object record (*out, the caller's, freed with
// _qxbsa_delete_qxbsa_object_t) for restoring the object a query returned
// as d: save record from d's name, create time, copy id and size.
int _qxbsa_create_recov_qxbsa_object_t(qxbsa_session_t *s, qxbsa_object_t **out,
                                       ObjectDescriptor *d, DataBlock *b);

int _qxbsa_create_rchnk_t(qxbsa_session_t *s, rchnk_t **chunk, const qxbsa_object_t *o);
int _qxbsa_add_recoverlist_rlist_t(qxbsa_session_t *s, rlist_t *l);
int _qxbsa_add_savetime_chunk(qxbsa_session_t *s, rlist_t **l, const qxbsa_object_t *o);
// Appends the object to a one-element list, starting a chunk of
// QXBSA_CHUNKSIZE entries when the current one is full; *current is the
// last chunk between calls.
int _qxbsa_add_savetime_chunk_2(qxbsa_session_t *s, rlist_t **l, rchnk_t **current,
                                const qxbsa_object_t *o);

// Exactly one of createTime and list: 0 or BSA_RC_ABORT_SYSTEM_ERROR.
int _qxbsa_startMultiObjectRestore(qxbsa_session_t *s, struct tm *createTime,
                                   ObjectListElement *list);
// BSA_RC_MORE_DATA with the next object's descriptor, BSA_RC_NO_MORE_DATA
// after the last, or BSA_RC_ABORT_SYSTEM_ERROR.
int _qxbsa_readObjectDescriptor(qxbsa_session_t *s, ObjectDescriptor *d);
int _qxbsa_skipObjectData(qxbsa_session_t *s);
int _qxbsa_endMultiObjectRestore(qxbsa_session_t *s);
}
