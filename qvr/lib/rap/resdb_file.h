// The file resource database: many resources per resource text file, each
// file holding the resources of a set of types, written back whole through a
// temporary file beside it and one rename, with a lock file in the
// application directory's "tmp" that keeps processes apart.
//
// State of a resfile: `resources` is the file's list in file order (loaded
// once; never reloaded unless another process replaced the file, see
// below); `types` the types it holds; `mtime` is 0 after open, the file's
// modification time after a write, or RESFILE_DEFERRED while a transaction
// holds a write back; `fd`/`tmpfd`/`lockfd` are -1 when closed, and the lock
// file once opened stays open (locked only around loads and writes).
// `seen` is the identity of the file on disk as of our last load or write;
// `pending` holds the changes made in memory and not yet on disk, each with
// the sequence number it was based on. A change that a write must carry
// marks the file `dirty`.
//
// Between processes: every change runs under the lock file; when the file on
// disk is no longer the one last seen, it is read again first and the
// pending changes are laid over it, a change whose base another process has
// meanwhile changed being dropped with the sequence error. So no process
// silently overwrites another's update.
//
// State of a filedb: `files` sorted by name case-blind; a type belongs to the
// first file whose types list it; `depth` counts open update transactions;
// `mutex` is held by every operation for its whole run.
#pragma once

#include <ctime>
#include <map>
#include <string>

#include "qvr/lib/rap/resdb.h"

struct attr;
struct errinfo;
struct qj_mutex;
struct val;

constexpr time_t RESFILE_DEFERRED = 2147483647;

// One change not yet written: the resource's stored sequence number (and
// presence) it was made against; `force` for a change made without a
// sequence number, which wins over whatever is on disk.
struct resfile_pending {
    bool removed = false;
    bool existed = false;
    uint64_t base_seq = 0;
    bool force = false;
};

// What identifies the file on disk; `present` false when it is missing.
struct resfile_stamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_ns = 0;
    time_t mtime = 0;
    bool operator==(const resfile_stamp &) const = default;
};

struct resfile {
    resfile *next = nullptr;
    reslist *resources = nullptr;  // owned
    val *types = nullptr;          // owned
    int tolerant = 0;
    int flags = 0;  // without RESDB_ADD and RESDB_TOLERANT
    int mode = 0;
    char *name = nullptr;     // owned (malloc)
    char *tmpname = nullptr;  // owned (malloc): name with its last byte "~"
    int fd = -1;
    int tmpfd = -1;
    time_t mtime = 0;
    char *buf = nullptr;  // output buffer: capacity bufcap, used buflen
    size_t bufcap = 0;
    size_t buflen = 0;
    int lockfd = -1;
    // Beyond the record: cross-process bookkeeping.
    bool loaded = false;
    bool dirty = false;
    bool listed_types = false;  // types came from the caller, not the file
    bool fd_locked = false;     // fd holds its descriptor lock
    bool tmp_locked = false;    // tmpfd likewise
    resfile_stamp seen;
    std::map<std::string, resfile_pending> pending;  // by significant identity
};

struct filedb {
    resdb handle;  // first: the handle and the record are one allocation
    resfile *files = nullptr;
    int depth = 0;
    int io_disabled = 0;
    qj_mutex *mutex = nullptr;
};

extern const resdb_ops filedb_ops;

// Opens the files named by `files` (attribute name: path; values: the types
// it holds, none for the types found, which are then stored into that
// attribute) with open(2) access flags and RESDB_* bits; `mode` is given to
// each file after a write. *out gets the handle (close it with its close
// slot, which writes what is still deferred and reports a failure). Without
// RESDB_TOLERANT the first failure closes the handle and clears *out; with it
// the first failure is returned and the handle stays. RESDB_ADD with *out set
// adds to that handle. A missing file opened read-only is the SYSTEM error 2.
errinfo *resdb_file(attr *files, int flags, int mode, resdb **out);

// which 1: opens the resource file (file->fd), completing an interrupted
// write from a left-over temporary file when the file is missing; which 0:
// creates a new temporary file (file->tmpfd, O_EXCL, never through a link).
// Writable descriptors are locked unless RESDB_NOLOCK (tried once with
// O_NONBLOCK, else waited for RESFILE_LOCK_WAIT_MS).
errinfo *resfile_open(resfile *file, int which);
// Loads the file under its lock file unless it is loaded already. A damaged
// file loads nothing (a writable file gets the parse error's line marked at
// its end).
errinfo *resfile_get(resfile *file);
// Writes the text of every resource of list, each followed by an empty line,
// to the temporary descriptor and syncs it.
errinfo *reslist_put(resfile *file, reslist *list);
// Frees names, types, resources, buffer and closes the descriptors; the
// record itself too when free_record is nonzero (it must come from `new`).
void resfile_free(resfile *file, int free_record);

// Nonzero: every reslist_put that wrote successfully reports the SYSTEM
// error of that number instead (tests provoke write failures with it).
extern int Debug_resfile_errno;

// Milliseconds of the one clock a lock (lock file or descriptor) is waited
// for before the operation fails.
constexpr int RESFILE_LOCK_WAIT_MS = 60000;
