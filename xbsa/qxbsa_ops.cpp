#include "xbsa/qxbsa_ops.h"

#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_save.h"

namespace {

int unavailable(qxbsa_session_t *s, const char *what) {
    _qxbsa_message(s, QXBSA_RC_NOT_IMPLEMENTED, QXBSA_FORM_LONG, what);
    return QXBSA_RC_NOT_IMPLEMENTED;
}

int d_authenticate(qxbsa_session_t *s) { return qxbsa_start_and_authenticate(s); }
int d_create_object(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b) {
    return qxbsa_save_create_object(s, d, b);
}
int d_send_data(qxbsa_session_t *s, DataBlock32 *b) { return qxbsa_save_send_data(s, b); }
// Restores are not available yet; only a save's object can be ended.
int d_end_data(qxbsa_session_t *s) { return qxbsa_save_end_data(s); }
int d_end_txn(qxbsa_session_t *s, BSA_Vote vote) { return qxbsa_save_end_txn(s, vote); }
int d_query_object(qxbsa_session_t *s, QueryDescriptor *, ObjectDescriptor *) {
    return unavailable(s, "BSAQueryObject");
}
int d_get_next_query_object(qxbsa_session_t *s, ObjectDescriptor *) {
    return unavailable(s, "BSAGetNextQueryObject");
}
int d_get_object(qxbsa_session_t *s, ObjectDescriptor *, DataBlock *) {
    return unavailable(s, "BSAGetObject");
}
int d_get_data(qxbsa_session_t *s, DataBlock32 *) { return unavailable(s, "BSAGetData"); }
int d_delete_object(qxbsa_session_t *s, BSA_CopyType, ObjectName *, CopyId *) {
    return unavailable(s, "BSADeleteObject");
}

const qxbsa_operations defaults = {d_authenticate, d_create_object, d_send_data, d_end_data,
                                   d_end_txn, d_query_object, d_get_next_query_object,
                                   d_get_object, d_get_data, d_delete_object};
qxbsa_operations current = defaults;

}  // namespace

const qxbsa_operations &qxbsa_ops() { return current; }

void qxbsa_set_operations(const qxbsa_operations *ops) {
    current = defaults;
    if (!ops) return;
#define KRIX_TAKE(m) if (ops->m) current.m = ops->m
    KRIX_TAKE(authenticate);
    KRIX_TAKE(create_object);
    KRIX_TAKE(send_data);
    KRIX_TAKE(end_data);
    KRIX_TAKE(end_txn);
    KRIX_TAKE(query_object);
    KRIX_TAKE(get_next_query_object);
    KRIX_TAKE(get_object);
    KRIX_TAKE(get_data);
    KRIX_TAKE(delete_object);
#undef KRIX_TAKE
}
