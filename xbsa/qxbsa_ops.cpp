// The default save, query and restore work behind the XBSA entry points.
#include "xbsa/qxbsa_ops.h"

#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"

namespace {

int d_authenticate(qxbsa_session_t *s)
{
    return qxbsa_start_and_authenticate(s);
}
int d_create_object(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b)
{
    return qxbsa_save_create_object(s, d, b);
}
int d_send_data(qxbsa_session_t *s, DataBlock32 *b)
{
    return qxbsa_save_send_data(s, b);
}
// An object being restored ends its restore; otherwise the save's object.
int d_end_data(qxbsa_session_t *s)
{
    return qxbsa_restore_end(s) ? 0 : qxbsa_save_end_data(s);
}
int d_end_txn(qxbsa_session_t *s, BSA_Vote vote)
{
    qxbsa_restore_end(s);
    return qxbsa_save_end_txn(s, vote);
}
int d_query_object(qxbsa_session_t *s, QueryDescriptor *q, ObjectDescriptor *d)
{
    return qxbsa_query_object(s, q, d);
}
int d_get_next_query_object(qxbsa_session_t *s, ObjectDescriptor *d)
{
    return qxbsa_get_next_query_object(s, d);
}
int d_get_object(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b)
{
    return qxbsa_restore_get_object(s, d, b);
}
int d_get_data(qxbsa_session_t *s, DataBlock32 *b)
{
    return _qxbsa_getdata32(s, b);
}
int d_delete_object(qxbsa_session_t *s, BSA_CopyType, ObjectName *, CopyId *id)
{
    return qxbsa_informix_delete_object(s, id);
}

const qxbsa_operations defaults = {
    d_authenticate, d_create_object,         d_send_data,  d_end_data, d_end_txn,
    d_query_object, d_get_next_query_object, d_get_object, d_get_data, d_delete_object};
qxbsa_operations current = defaults;

}  // namespace

const qxbsa_operations &qxbsa_ops()
{
    return current;
}

void qxbsa_set_operations(const qxbsa_operations *ops)
{
    current = defaults;
    if (!ops)
        return;
#define KRIX_TAKE(m) \
    if (ops->m)      \
    current.m = ops->m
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
