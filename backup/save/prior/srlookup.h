// Index records of a path by its name: as of a time or for one save time,
// checked against the file number the caller expects, with a fallback on
// the name alone.
//
// State: the two settings (QVR_RENAMES, QVR_NAMEONLY) are read from the
// environment once per process; lookups use the calling thread's session.
#pragma once

#include <cstdint>

struct qj_list;
struct saverec;
struct uca;

// A lookup's result: the decoded record and its client attributes (both
// owned); by_fileid when it was found through the file number, not the name.
struct srlookup {
    saverec *sr;
    uca *ca;
    int by_fileid;
};

// Lookup modes: the record current at the time, or the save made then.
constexpr int SR_MODE_ASOF = 1;
constexpr int SR_MODE_EXACT = 2;

// The record of path (tried as given, then with the name space's separator
// appended) at time t. fileno -1 takes the first record found; otherwise,
// with inode_test set, a record whose file id differs is kept only as a
// name-only candidate. Then, with dev given, the record of the file id
// (device, fileno) stands in (by_fileid 1; the path moved or is a new link,
// srbyfileid.h) unless the name-only candidate is newer; the name-only
// candidate is used alone only when name-only lookups are allowed. An
// old-style directory list comes back as a current one. Absent when nothing
// usable was found or memory ran out. Free it with freesr.
srlookup *getsrbyname_mode(const char *path, int64_t t, int mode, int64_t fileno, int64_t dev,
                           int inode_test);
srlookup *getsrbyname(const char *path, int64_t t, int64_t fileno, int64_t dev, int inode_test);
// The record of path saved at one of the save times of savetimes (each
// node's data points to an int64_t save time, its key to the same time for
// the list's compare_keys): from the position of savetime in the list
// (qj_list_index; the first when it is not there) on, until one gives a
// record. Absent for an absent path or list, savetime -1, or when none gives
// one. The list stays the caller's and is only read.
srlookup *getsrbynameforsavetimes(const char *path, int64_t savetime, int64_t fileno, int64_t dev,
                                  int inode_test, qj_list *savetimes);
// Frees the attributes, the record and the result; absent is ignored.
void freesr(srlookup *r);
// Whether a record found by file number under another name may be taken
// (QVR_RENAMES, default no) and whether a record of another file number may
// stand in when nothing better is found (QVR_NAMEONLY, default yes).
int accept_renames();
int name_only_lookups_ok();
// The continuation fetch of directory-entry lists through the thread's
// session (the entry layer's lookup hook), installed once.
void srlookup_install_dircont();
