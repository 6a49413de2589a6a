// Finding stored objects: a QueryDescriptor turned into batched lookups at
// the client file index, the records decoded and compared, the matches
// handed out one ObjectDescriptor at a time; and the lookup that
// BSAGetObject makes before a restore.
#pragma once

#include <cstdint>

#include "xbsa/qxbsa_object.h"

// Time conditions of the index lookup.
enum {
    QXBSA_TIME_NONE = 0,
    QXBSA_TIME_EQUAL = 1,
    QXBSA_TIME_FROM = 5,
    QXBSA_TIME_UP_TO = 6,
    QXBSA_TIME_AS_OF = 7,
    QXBSA_TIME_RANGE = 8,
};

// What one lookup asks of the index, as built from a query.
struct qxbsa_lookup_view {
    const char *name;  // absent: no name condition
    bool has_copy_id;
    uint32_t copy_left, copy_right;
    uint32_t name_space;
    int32_t time_op;
    int64_t time;   // the lower bound for a range
    int64_t upper;  // a range's upper bound
};

// Fills the query's lookup; copy_id may be absent.
int _qxbsa_set_qvrfx_query(qxbsa_session_t *s, qxbsa_query_t *q, QueryDescriptor *qd,
                           const CopyId *copy_id);
// Copies the lookup the query holds; false when it holds none.
bool qxbsa_query_lookup(const qxbsa_query_t *q, qxbsa_lookup_view *out);
// Runs lookups until a batch matches or the index has no more:
// BSA_RC_MORE_DATA, BSA_RC_NO_MORE_DATA, BSA_RC_NO_MATCH or a failure.
int _qxbsa_perform_query(qxbsa_session_t *s, qxbsa_query_t *q, qxbsa_index_t *index);
// The cap on records per lookup: 0 or less sets 100.
int _qxbsa_get_index_count(qxbsa_session_t *s, uint64_t *count);
int _qxbsa_set_index_count(qxbsa_session_t *s, int64_t count);

// The work behind BSAQueryObject and BSAGetNextQueryObject.
int qxbsa_query_object(qxbsa_session_t *s, QueryDescriptor *qd, ObjectDescriptor *d);
int qxbsa_get_next_query_object(qxbsa_session_t *s, ObjectDescriptor *d);
// BSA_RC_MATCH_EXISTS with the query's position on the object that
// matches the request, BSA_RC_NO_MATCH, or a failure.
int _qxbsa_find_object(qxbsa_session_t *s, ObjectDescriptor *d);
// The object record at the query's position, absent when none.
qxbsa_object_t *qxbsa_query_current(qxbsa_session_t *s);
// One record of the descriptor's name: operation 7 the most recent at or
// before createTimeUB (now when unset), 5 one at or after createTimeLB,
// which must be set. 0 with a new object record in *out, BSA_RC_NO_MATCH,
// QXBSA_RC_NOT_IMPLEMENTED for another operation, or a failure (an index that
// failed is QXBSA_RC_NETWORK_ERROR, never BSA_RC_NO_MATCH).
int _qxbsa_query_one_object(qxbsa_session_t *s, QueryDescriptor *qd, qxbsa_object_t **out,
                            int operation);
int _qxbsa_query_most_recent_object(qxbsa_session_t *s, QueryDescriptor *qd, qxbsa_object_t **out);
int _qxbsa_query_most_recent_object_since_time(qxbsa_session_t *s, QueryDescriptor *qd,
                                               qxbsa_object_t **out);
// The object's stored status: active when it is the most recent of its
// name, else inactive.
int _qxbsa_set_objectstatus(qxbsa_session_t *s, qxbsa_object_t *o);
// Frees the query's results, cursor and lookup.
int _qxbsa_delete_query_results(qxbsa_session_t *s, qxbsa_query_t *q);
