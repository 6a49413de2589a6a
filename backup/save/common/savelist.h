// The save list: the paths of one save run grouped by their since-time, the
// input-file reader that feeds it, the default save-set name and the path keys
// of the directory caches.
//
// State: a list is a chain of groups, at most one per since-time, in the order
// their times first appeared; every text and array belongs to the list. Each
// group's path array has a null slot after its last path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qvr/lib/jobs/jobrequest.h"

struct errinfo;
struct ssnchnl;

struct savelist {
    savelist *next;
    int64_t since;
    int count;
    int capacity;
    char **paths;
};

// Set by savelist_build when a path could not be used (cleared at its start).
extern int unknown_savesets_seen;

// Builds the list from the lines of input_file (may be absent), then the
// operands (an absent-terminated vector, may be absent). With allow_t, an
// entry "-tTIME" or "-t" followed by the next entry changes the since-time of
// the paths after it. Absent on failure (posted) or when entries were given but
// none could be used; with neither, the list holds ".". Paths that cannot be
// used are added to the job (ch may be absent) as "unknown savesets".
savelist *savelist_build(const char *input_file, char **operands, int64_t since, int allow_t,
                         int stop_at_unknown, ssnchnl *ch, jobid_t jobid);
// Appends a copy of path to the group of since (made at the end when there is
// none); growth <= 0 grows the array by 1024. On failure the list is unchanged.
errinfo *savelist_add(savelist **headp, const char *path, int64_t since, int growth);
// Frees every group, path and array; absent is allowed.
void savelist_free(savelist *list);

// Seconds, or -1 (posting message 6666 for a text that does not read, silently
// for an absent one).
int64_t parse_time(const char *text);
// The next non-empty line into buffer (newline removed with strip), absent at
// the end or on a read error (posted). Lines of 12288 characters or more are
// posted and skipped whole.
char *nextline(FILE *fp, const char *name, char *buffer, int size, int strip);
// Drops input up to and including the next newline.
void file_skip_to_eol(FILE *fp);
// The common leading directory of the list's paths, kept with its final "/"
// (one path: that path), as a new text; absent when memory runs out.
char *default_ssname(const savelist *list);

// Path keys of the directory caches: a trailing separator does not count.
uint64_t path_hash(const char *path);
int path_compare(const char *a, const char *b);
// Deeper paths first, then strcmp; for qsort over an array of texts.
int path_depth_compare(const void *a, const void *b);
void path_key_free(void *key);
