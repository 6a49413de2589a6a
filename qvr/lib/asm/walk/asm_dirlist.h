// A directory's entry list while the walk reads it, and the directory's
// save records: a list too long for one record continues in records named
// by the directory, two separators and "<n>/".
#pragma once

#include <cstdint>

struct sv_t;
struct fhandle_t;
struct uca;
struct ndirentry;

// 572 + the entries' sizes stays at or below this in one record.
constexpr uint32_t DIR_RECORD_MAX = 8191;
constexpr uint32_t DIR_RECORD_BASE = 572;

// NOMOD on success; WARNING or ERROR (stop-on-error) when memory runs out.
int createdirentry(sv_t *sv, const char *name, uint64_t fileid);
void removedirentry(sv_t *sv, const char *name);
ndirentry *getdirp(sv_t *sv, const char *name);
int dirlist_has_name(const sv_t *sv, const char *name);
void freedirlist(ndirentry *list);
// 1, or 0 when the path would exceed its limit. name: a listed name that
// gets the separator too.
int appendslash(sv_t *sv, char *name, char separator);
void printdir(const char *name, const ndirentry *list);
// Writes the continuation records of the directory in attrs and leaves
// attrs with the first record's entries; the walk result.
int savedir(sv_t *sv, uca *attrs, fhandle_t *f);
