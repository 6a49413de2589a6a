// Exclude lists of the Lotus backup (patterns of paths the selection does not
// save) and the split of the client's backup-configuration resources. The
// list and the registered pointer belong to the selection thread of one
// process.
#pragma once

#include <cstddef>

#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

struct val;
struct attr;
struct reslist;

constexpr size_t EXCLUDE_PATTERN_SIZE = 1024;

// One pattern; the list runs from the newest entry to the oldest.
struct ExcludeListEntry {
    char pattern[EXCLUDE_PATTERN_SIZE];
    ExcludeListEntry *next;
};

// A new node holding the pattern (cut to 1023 characters); none when memory
// runs out (logged).
ExcludeListEntry *newExcludeListEntry(const char *pattern, tqv_logger_t logger);
void freeExcludeList(ExcludeListEntry *head);

// The builders add at the head. On an error the whole list is freed and *head
// cleared; a duplicate is logged and skipped (success).
tqv_error_t insertExcludeListEntry(const char *pattern, ExcludeListEntry **head,
                                   tqv_logger_t logger);
// One entry per non-blank line, trimmed; no file name does nothing. A file
// that cannot be opened fails; one that yields no entry only logs.
tqv_error_t addExcludeListFromFile(ExcludeListEntry **head, const char *file, tqv_logger_t logger);
tqv_error_t addExcludeListFromVallist(const val *values, ExcludeListEntry **head,
                                      tqv_logger_t logger);

enum { EXCLUDE_REGISTER = 1, EXCLUDE_MATCH = 2 };
// EXCLUDE_REGISTER keeps the list (not owned) as the process's and returns 1;
// EXCLUDE_MATCH returns 1 when the path matches an entry of it. Needs the
// process's notes_save (its QVR_REGEXP choice); 0 otherwise.
int toExclude(int operation, const void *argument);

// The expression of a wildcard pattern ('*', '?'); a pattern without either
// becomes an expression matching it literally. False, the output cleared,
// when the expression does not fit in size bytes.
bool convertWildcardToRegex(const char *pattern, char *out, size_t size);

// The "LOTUS" and "Lotus_DAOS" resources' attributes (less "type", "name" and
// "resource identifier") into new lists the caller frees with attrlist_free;
// any other name fails. A later resource of a name replaces an earlier one.
tqv_error_t cfg_process_bkup_config_attr(const reslist *resources, tqv_logger_t logger,
                                         attr **lotusAttrs, attr **daosAttrs);
