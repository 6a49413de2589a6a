// Validators, copies and initialisers of the XBSA descriptors and of the
// session's internal records.
#pragma once

#include <cstdint>
#include <ctime>

#include "xbsa/qxbsa_session.h"

// Identifies an internal routine once per call site.
#define QXBSA_ID(name)                                  \
    ([] {                                               \
        static const int id_ = qxbsa_function_id(name); \
        return id_;                                     \
    }())

int _qxbsa_check_version(qxbsa_session_t *s, const ObjectDescriptor *d);
int _qxbsa_check_objectowner(qxbsa_session_t *s, const ObjectOwner *owner);
int _qxbsa_check_objectname(qxbsa_session_t *s, const ObjectName *name);
int _qxbsa_check_struct_tm(qxbsa_session_t *s, struct tm *t);
int _qxbsa_check_copytype(qxbsa_session_t *s, const BSA_CopyType *v);
int _qxbsa_check_copyid(qxbsa_session_t *s, const CopyId *v);
int _qxbsa_check_restoreorder(qxbsa_session_t *s, const BSA_UInt64 *v);
int _qxbsa_check_objectsize(qxbsa_session_t *s, const BSA_UInt64 *v);
int _qxbsa_check_lgname(qxbsa_session_t *s, const char *v);
int _qxbsa_check_copygpname(qxbsa_session_t *s, const char *v);
int _qxbsa_check_resourcetype(qxbsa_session_t *s, const char *v);
int _qxbsa_check_objecttype(qxbsa_session_t *s, const BSA_ObjectType *v);
int _qxbsa_check_objectstatus(qxbsa_session_t *s, const BSA_ObjectStatus *v);
int _qxbsa_check_description(qxbsa_session_t *s, const char *v);
int _qxbsa_check_objectinfo(qxbsa_session_t *s, const char *v);
int _qxbsa_check_securitytoken(qxbsa_session_t *s, const char *v);
int _qxbsa_check_streamhandle(qxbsa_session_t *s, const void *v);
int _qxbsa_check_datablock(qxbsa_session_t *s, const DataBlock *b);
int _qxbsa_check_datablock32(qxbsa_session_t *s, const DataBlock32 *b);
// The one checker of a whole object descriptor: its fields in layout order,
// the first bad one giving its code and message; an unset creation time
// passes, a set one is normalised in place.
int _qxbsa_check_objectdescriptor(qxbsa_session_t *s, ObjectDescriptor *d);
int _qxbsa_check_querydescriptor(qxbsa_session_t *s, QueryDescriptor *q);
int _qxbsa_check_qxbsa_index_t(qxbsa_session_t *s, const qxbsa_index_t *r);
int _qxbsa_check_qxbsa_options_t(qxbsa_session_t *s, const qxbsa_options_t *r);
int _qxbsa_check_qxbsa_query_t(qxbsa_session_t *s, qxbsa_query_t *r);

int _qxbsa_copy_objectname(qxbsa_session_t *s, ObjectName *dst, const ObjectName *src);
int _qxbsa_copy_objectowner(qxbsa_session_t *s, ObjectOwner *dst, const ObjectOwner *src);
int _qxbsa_copy_securitytoken(qxbsa_session_t *s, char *dst, const char *src);
int _qxbsa_copy_struct_tm(qxbsa_session_t *s, struct tm *dst, const struct tm *src);
int _qxbsa_copy_version(qxbsa_session_t *s, ObjectDescriptor *dst, const ObjectDescriptor *src);
int _qxbsa_copy_copyid(qxbsa_session_t *s, CopyId *dst, const CopyId *src);
int _qxbsa_copy_copytype(qxbsa_session_t *s, BSA_CopyType *dst, const BSA_CopyType *src);
int _qxbsa_copy_lgname(qxbsa_session_t *s, char *dst, const char *src);
int _qxbsa_copy_copygpname(qxbsa_session_t *s, char *dst, const char *src);
int _qxbsa_copy_resourcetype(qxbsa_session_t *s, char *dst, const char *src);
int _qxbsa_copy_objectinfo(qxbsa_session_t *s, char *dst, const char *src);
int _qxbsa_copy_objectsize(qxbsa_session_t *s, BSA_UInt64 *dst, const BSA_UInt64 *src);
int _qxbsa_copy_objecttype(qxbsa_session_t *s, BSA_ObjectType *dst, const BSA_ObjectType *src);
int _qxbsa_copy_objectstatus(qxbsa_session_t *s, BSA_ObjectStatus *dst,
                             const BSA_ObjectStatus *src);
int _qxbsa_copy_description(qxbsa_session_t *s, char *dst, const char *src);
int _qxbsa_copy_restoreorder(qxbsa_session_t *s, BSA_UInt64 *dst, const BSA_UInt64 *src);
// Checks src whole (_qxbsa_check_objectdescriptor: its code and message for
// the first bad field), then copies it; dst is untouched when src is refused.
int _qxbsa_copy_objectdescriptor(qxbsa_session_t *s, ObjectDescriptor *dst, ObjectDescriptor *src);
// The copy alone, of a descriptor the checker accepted: every field but the
// restore order and the encoding list. No frame, no message, no failure.
void qxbsa_copy_checked_objectdescriptor(ObjectDescriptor *dst, const ObjectDescriptor *src);
int _qxbsa_copy_querydescriptor(qxbsa_session_t *s, QueryDescriptor *dst, QueryDescriptor *src);
int _qxbsa_set_querydescriptor(qxbsa_session_t *s, QueryDescriptor *q, ObjectDescriptor *d);

int _qxbsa_init_objectdescriptor(ObjectDescriptor *d);
int _qxbsa_init_querydescriptor(QueryDescriptor *q);
int _qxbsa_init_qxbsa_index_t(qxbsa_session_t *s, qxbsa_index_t *r);
int _qxbsa_init_qxbsa_query_t(qxbsa_session_t *s, qxbsa_query_t *r);
int _qxbsa_init_qxbsa_options_t(qxbsa_session_t *s, qxbsa_options_t *r);
