// Where DB2 lives (instance home, installation path or library directory)
// turned into the directory of its client library, the API (re)loaded from
// it, and the database inventory on top: the system database directory,
// table spaces, containers, the DSF feature and the partitions or members.
// The remembered path, the loaded API and DB2INSTANCE are process-wide and
// unguarded: one thread at a time.
#pragma once

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

// kind: 1 instance home, 2 installation path, 3 (or any other) the library
// directory as given. Unloads and loads the API on every call.
tqv_error_t DbLibInit(tqv_logger_t logger, const char *db2path, int kind);
// home/sqllib/lib (home/lib for a home ending in sqllib); none for a path
// already ending in /lib or too long. Heap text, the caller's.
char *FormatDB2Path(tqv_logger_t logger, const char *home);
// path/lib64, else path/lib, whichever exists; else none. Heap text.
char *FormatDB2PathRA(tqv_logger_t logger, const char *path);
// "DB1".."DBn" with the aliases of the instance's system database directory;
// a given instance stays in DB2INSTANCE. After an error no list.
tqv_error_t DbGetDatabaseList(tqv_logger_t logger, const char *home, const char *instance,
                              attr **out);
tqv_error_t DbGetDatabaseListRA(tqv_logger_t logger, const char *path, const char *instance,
                                attr **out);
tqv_error_t GetDatabaseListCommon(tqv_logger_t logger, attr **out);
// "TBSP1".. each with the id and name; opens and closes its own connection.
tqv_error_t DbGetTableSpaceList(tqv_logger_t logger, const char *alias, const char *user,
                                const char *password, attr **out);
// One text per container appended to *out; flags 0x10 prefix the table-space
// id, 0x1000 the type word. An empty alias queries nothing.
tqv_error_t DbGetContainerInfo(tqv_logger_t logger, const char *alias, const char *user,
                               const char *password, long partition, int flags, val **out);
// 1 when DB2's DSF feature is licensed; 0 otherwise and after any failure
// (which is logged).
int IsDSFInstalled(tqv_logger_t logger, const char *alias, const char *user, const char *password);
// "PARTITION1".. and "PARTITION_COUNTER" for the partitions, or the started
// members when members is non-zero. A failed query is an error, no list.
tqv_error_t DbGetPartitionNums(tqv_logger_t logger, const char *alias, const char *user,
                               const char *password, int members, attr **out);
