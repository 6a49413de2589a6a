// DB2's object names and its wildcard queries: the database and node of an
// object space name, the chain and sequence of a log file name, the
// wildcard comparison, and the XBSA query and continuation that match a
// pathname holding "*" or "?" here (XBSA matches names exactly). No state
// but the saved pattern the caller's control block owns; one thread at a
// time per XBSA session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "xbsa/xbsa.h"

// Errors are new records (code 53000) the caller frees; none on success.
// Component 1 of "/<database>/NODEnnnn[/DB2LOG]" into out (cut to size).
errinfo *get_dbName_from_objSpaceName(const char *space, char *out, size_t size);
// The node number 0..1000 of the object space name; *node is -1 on failure.
errinfo *get_nodeNum_from_objSpaceName(const char *space, int32_t *node);
// The chain and sequence numbers of "/Cnnnnnnn_Smmmmmmm.LOG"; *out is -1
// (all bits) on failure, and a number too large for 32 bits stays -1.
errinfo *get_chainNum_from_objPathName(const char *path, uint32_t *chain);
errinfo *get_sequenceNum_from_objPathName(const char *path, uint32_t *sequence);
int is_all_digits(const char *text);
int string_contains_wildcards(const char *text);
// 0 when the whole name matches the pattern, "*" any run and "?" any one
// character, nothing else special; else non-zero. The handle is not used.
int _qxbsa_strcmp(BSA_Handle handle, const char *name, const char *pattern);
// BSAQueryObject for a pathname that may hold wildcards: the object space
// is listed and each object compared here. *pattern_slot (2048 bytes, the
// caller's) is replaced on every call and read by the continuation. The
// query descriptor is left as it came. 0, 14, 18 with an object, 17 none,
// any other XBSA result as it came.
int BSAQueryObjectDB2(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query,
                      ObjectDescriptor *object, char **pattern_slot, const char *instance);
// The cache's answer to a chain (helper) or a sequence (helper2) question:
// 1 with *match and *result (18, the cached object in *object) when it has
// the entry, 0 when it was not asked or has none, so the server is asked.
int bsa_query_object_db2_helper(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query,
                                ObjectDescriptor *object, const char *pattern, const char *instance,
                                const char *database, int *match, int *result);
int bsa_query_object_db2_helper2(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query,
                                 ObjectDescriptor *object, const char *pattern,
                                 const char *instance, const char *database, int *match,
                                 int *result);
int BSAGetNextQueryObjectDB2(tqv_logger_t logger, BSA_Handle handle, ObjectDescriptor *object,
                             const char *pattern);
