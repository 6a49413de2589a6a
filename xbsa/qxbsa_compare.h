// Field-by-field comparison of XBSA descriptors: a candidate against a
// pattern, exact and case-sensitive, where an empty text, a zero 64-bit
// value, an unset time and the ANY values match everything. Each gives
// BSA_RC_MATCH_EXISTS, BSA_RC_NO_MATCH or the failure of a value's check.
#pragma once

#include "xbsa/qxbsa_object.h"

int _qxbsa_compare_objectowner(qxbsa_session_t *s, const ObjectOwner *candidate,
                               const ObjectOwner *pattern);
int _qxbsa_compare_objectname(qxbsa_session_t *s, const ObjectName *candidate,
                              const ObjectName *pattern);
int _qxbsa_compare_struct_tm(qxbsa_session_t *s, const struct tm *candidate,
                             const struct tm *pattern);
int _qxbsa_compare_copytype(qxbsa_session_t *s, const BSA_CopyType *candidate,
                            const BSA_CopyType *pattern);
int _qxbsa_compare_copyid(qxbsa_session_t *s, const CopyId *candidate, const CopyId *pattern);
int _qxbsa_compare_lgname(qxbsa_session_t *s, const char *candidate, const char *pattern);
int _qxbsa_compare_copygpname(qxbsa_session_t *s, const char *candidate, const char *pattern);
int _qxbsa_compare_objectsize(qxbsa_session_t *s, const BSA_UInt64 *candidate,
                              const BSA_UInt64 *pattern);
int _qxbsa_compare_resourcetype(qxbsa_session_t *s, const char *candidate, const char *pattern);
int _qxbsa_compare_objecttype(qxbsa_session_t *s, const BSA_ObjectType *candidate,
                              const BSA_ObjectType *pattern);
int _qxbsa_compare_objectstatus(qxbsa_session_t *s, const BSA_ObjectStatus *candidate,
                                const BSA_ObjectStatus *pattern);
int _qxbsa_compare_description(qxbsa_session_t *s, const char *candidate, const char *pattern);
int _qxbsa_compare_objectinfo(qxbsa_session_t *s, const char *candidate, const char *pattern);
int _qxbsa_compare_restoreorder(qxbsa_session_t *s, const BSA_UInt64 *candidate,
                                const BSA_UInt64 *pattern);
int _qxbsa_compare_securitytokens(qxbsa_session_t *s, const char *candidate, const char *pattern);
int _qxbsa_compare_version(qxbsa_session_t *s, const ObjectDescriptor *candidate,
                           const ObjectDescriptor *pattern);

// Every field but the version and the restore order.
int _qxbsa_compare_objectdescriptor(qxbsa_session_t *s, const ObjectDescriptor *candidate,
                                    const ObjectDescriptor *pattern);
int _qxbsa_compare_querydescriptor(qxbsa_session_t *s, const QueryDescriptor *candidate,
                                   const QueryDescriptor *pattern);
// A listed object against the query: its fields, and its save time within
// the query's creation bounds.
int _qxbsa_compare_query_result(qxbsa_session_t *s, const qxbsa_object_t *o, QueryDescriptor *q);
