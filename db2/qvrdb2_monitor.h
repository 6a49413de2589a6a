// DB2's snapshot monitor as a diagnostic: the recording switches turned on,
// one database's snapshot taken and DB2's self-describing monitor stream
// printed on standard output with DB2's element names. Calls go through the
// bound table, which must be loaded; one thread at a time (the name table is
// process-wide).
#pragma once

#include "module/log/tqv_logger.h"

constexpr int QVRDB2_MONITOR_NAMES = 1000;
// Element names by id; an absent slot has no name. Filled by InitElementNames.
extern const char *elementName[QVRDB2_MONITOR_NAMES];

// 0; 99 when the request, the size or a buffer is missing; DB2's return code
// or a negative SQLCODE when DB2 fails.
int GetDatabaseSnapshot(tqv_logger_t logger, const char *database);
// Takes request (malloc) and frees it on every path; results as above.
int GetSnapshot(tqv_logger_t logger, void *request);
// Idempotent.
void InitElementNames();
// Prints the elements from start below end and returns the position after
// the last one printed; an element that does not fit before end ends the
// walk. With end absent the caller vouches that the first element lies whole
// in memory, and only it is printed.
const char *ParseMonitorStream(const char *prefix, const char *start, const char *end);
// 0, or DB2's negative SQLCODE.
int TurnOnAllMonitorSwitches(tqv_logger_t logger);
// Prints its banner and frees both (either may be absent); 0.
int FreeMemory(void *request, void *buffer);
