// The work behind the entry points that needs the server's save, index and
// recover services: the save, query and restore paths by default. A caller
// may set its own.
#pragma once

#include "xbsa/qxbsa_session.h"

struct qxbsa_operations {
    // Client library start and the server check of BSAInit
    // (qxbsa_start_and_authenticate unless set).
    int (*authenticate)(qxbsa_session_t *s);
    int (*create_object)(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b);
    int (*send_data)(qxbsa_session_t *s, DataBlock32 *b);
    int (*end_data)(qxbsa_session_t *s);
    // Ends the save set or restore that the transaction holds.
    int (*end_txn)(qxbsa_session_t *s, BSA_Vote vote);
    int (*query_object)(qxbsa_session_t *s, QueryDescriptor *q, ObjectDescriptor *d);
    int (*get_next_query_object)(qxbsa_session_t *s, ObjectDescriptor *d);
    int (*get_object)(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b);
    int (*get_data)(qxbsa_session_t *s, DataBlock32 *b);
    // The media-database deletion of an Informix session.
    int (*delete_object)(qxbsa_session_t *s, BSA_CopyType type, ObjectName *name, CopyId *id);
};

// The operations in use; absent members fall back to the defaults.
const qxbsa_operations &qxbsa_ops();
// Replaces the operations; absent restores the defaults.
void qxbsa_set_operations(const qxbsa_operations *ops);
