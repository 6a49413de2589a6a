// Index records of a path by name, for the browse engine's lookups: the record as of
// a time with its decoded client attributes.
//
// Runs on the browsing thread, over the thread's session (qvr_lookup). The save
// program's getsrbyname lies above this layer, so the browse engine keeps its own
// by-name form under its own names.
#pragma once

#include <cstdint>

struct saverec;
struct uca;

struct sr_result {
    saverec *sr;   // owned
    uca *attrs;    // decoded from sr, owned
    int byfileid;  // found through the file id instead of the name
};

// The newest record of path saved at or before time, or none (not in the index, an
// index call that fails, or attributes that do not decode). fileid and fsid are the
// inode keys (-1: none); a record whose file id differs from a given one is none when
// inode_check is set. Free the result with browse_freesr.
sr_result *browse_srbyname(const char *path, int64_t time, int64_t fileid, int64_t fsid,
                           int inode_check);
// The same for each of the save times (newest first) at or before time until one
// gives a record.
sr_result *browse_srbynameforsavetimes(const char *path, int64_t time, int64_t fileid, int64_t fsid,
                                       int inode_check, const int64_t *savetimes, int count);
// Frees a result; absent is allowed.
void browse_freesr(sr_result *r);
