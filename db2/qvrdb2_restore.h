// The restore search of a database image and the restore data path: the
// session start finds the image DB2 names (by a full timestamp, a prefix of
// one, or the newest) and how many objects, one per backup session, make it
// up; sqluvget opens the object of DB2's session and streams it.
#pragma once

#include <cstdint>
#include <string>

#include "db2/db2_vendor.h"
#include "db2/qvrdb2_session.h"

extern "C" {
// 4, 20, 21 (data), 22 (end, no data), 23 (end with the last data) or 25
// (XBSA's failure or the kill file), with a site text on failure.
int sqluvget(void *pVendorCB, Data *data, Return_code *rc);
}

// 0 found (*count objects), 6 none, 7 several images answer for one
// session, 11 an error or an image missing a session (*xbsa_result holds a
// failing XBSA result). Leaves "/KIND.TIMESTAMP." in the query's path name,
// or an empty one and the save time of session 1 in both bounds.
int qvrdb2_set_restore_object(qvrdb2_session_t *session, DB2_info *info, uint32_t *count,
                              int32_t *xbsa_result);

// Finds sessions 1, 2, ... of the image of DB2's full timestamp: by save
// time (an empty path name and both bounds one second; session k saved at
// that second + k - 1) and, from the first session not found so, by name
// (the path name "/KIND.TIMESTAMP."). 0 (*count sessions; the query left
// for sqluvget), 6 none, 7 several objects for one session, 11 an error,
// a refused permission or an incomplete image (*xbsa_result set).
int qvrdb2_full_timestamp_restore(qvrdb2_session_t *session, QueryDescriptor *query,
                                  uint32_t *count, int32_t *xbsa_result, const char *client,
                                  const char *server, const char *alias, const char *instance,
                                  const char *timestamp);

// DB2's timestamp as the restore search reads it, and the kind of image
// DB2's type asks for.
enum { QVRDB2_TIMESTAMP_NONE = 0, QVRDB2_TIMESTAMP_FULL = 1, QVRDB2_TIMESTAMP_PARTIAL = 2 };
enum { QVRDB2_RESTORE_TYPE_FULL = 0, QVRDB2_RESTORE_TYPE_TSP = 1, QVRDB2_RESTORE_TYPE_HF = 2 };

// Judges one object of the restore search: 1 when it belongs to the chosen
// image or, being newer, replaces it (chosen object info of 257 bytes,
// timestamp of 16 and kind of 13 updated, *count the objects seen of it),
// 2 when it is skipped. With a full timestamp the chosen timestamp holds
// DB2's on entry. The session (or none) only logs.
int qvrdb2_analyze_objectInfo_and_pathName(qvrdb2_session_t *session, const char *object_info,
                                           const char *path_name, int timestamp_kind,
                                           int restore_type, const char *partial_timestamp,
                                           const char *instance, char *chosen_object_info,
                                           char *chosen_timestamp, char *chosen_kind,
                                           uint32_t *count);

// The archived log DB2 asks for by file name, of the instance the options
// name: 0 with it in the block's object descriptor, or 0 and status 5 when
// nothing matches; 6 when the one answer is another instance's; 11 without
// a usable instance.
int qvrdb2_set_restore_log_object(qvrdb2_session_t *session, DB2_info *info);
// Fills the archived-log cache of the instance (the DB2INSTANCE option,
// else DB2's, else the environment's) and database (SOURCE_DBNAME, else
// DB2's alias) for DB2's node from the server, once per node and process;
// a failure is logged and leaves the cache to the server query.
void qvrdb2_build_logcache(qvrdb2_session_t *session, DB2_info *info);
// After the search of an image look-up found its image of count objects: the
// first of them in the session's object descriptor, the continuation for
// the rest (status 5 when the server lists none). 0.
int qvrdb2_set_lookup_images(qvrdb2_session_t *session, DB2_info *info, uint32_t count);

// True when the object info's instance is the instance given (else the
// first DB2INSTANCE the process saw), compared ignoring case; true when
// neither names one.
bool qvrdb2_check_objectInfo_and_instanceName(const char *object_info, const char *instance);

// Field 0 (which 0) or field 1 (any other) of "INSTANCE:SESSIONS", at most
// 31 characters; empty when missing.
std::string getObjectInfoField(const char *object_info, int which);
// -1 when the object info says more objects were saved than retrieved.
int checkForBadBackup(tqv_logger_t logger, const char *object_info, uint32_t retrieved);

// Splits an image's path name /KIND.TIMESTAMP.SEQUENCE; false unless it has
// exactly those three parts, a known kind and a decimal sequence, which is
// read as a number (so "001" is 1).
bool qvrdb2_parse_image_name(const char *path, std::string *kind, std::string *timestamp,
                             unsigned long *sequence);
