// One directory of a directory database: one resource text file per
// resource under <dir>/NN/<hex>, its load (with recovery of interrupted
// commits and invalid files set aside), the lock file that keeps processes
// apart and the commit that writes changed resources through temporary files.
//
// State of a dirdb_dir: `resources` is the directory's list (nodes also in
// the database's cache); `types` the types it holds; byte 31 of a node's
// identity is its modified mark (set: to be written at the next commit);
// `mtime` is 0 after load, the time of the last commit, or RESDIR_DEFERRED
// while a transaction holds a commit back; `lockfd` once opened stays open
// and is only locked and released. A memory directory has an empty path and
// never touches the disk. All calls run under the database's mutex.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "qvr/lib/rap/resource.h"

struct attr;
struct errinfo;
struct val;
struct dirdb;

constexpr time_t RESDIR_DEFERRED = 2147483647;
constexpr int RESDIR_MARK_BYTE = 31;
constexpr size_t RESDIR_PATH_MAX = 12216;

struct dirdb_dir {
    dirdb_dir *next = nullptr;     // sorted by path, case-blind
    reslist *resources = nullptr;  // owned
    val *types = nullptr;          // owned
    int tolerant = 0;              // from RESDB_TOLERANT
    int flags = 0;                 // open flags without RESDB_TOLERANT
    int mode = 0;                  // permission of directories made
    std::string path;              // empty: memory directory
    std::string marker;            // <path>/etrans
    time_t mtime = 0;
    int lockfd = -1;
    std::vector<std::string> oldfiles;  // older-layout files to delete
};

// Opens the directory `path` (absent: a memory directory) into db: makes the
// entry (kept in db's list even when its load fails), loads and indexes it.
// `types` (absent: the types found) are copied. RAP error 3 for a path
// already open; RAP error 21 is returned but tolerated under RESDB_TOLERANT.
errinfo *dirdb_add_dir(dirdb *db, int flags, int mode, const char *path, int no_prefilter,
                       const val *types);
// Reads the directory's files (nothing when loaded already or pathless).
errinfo *dirdb_load_dir(dirdb_dir *entry, int no_prefilter, const val *types);
// Commits every marked resource of the entry: deferred inside a transaction,
// otherwise written to temporary files that are renamed over their files.
// An aborted commit keeps the marks of every resource not renamed.
errinfo *dirdb_write_dir(dirdb *db, dirdb_dir *entry, int all);
// Removes the node's file; 0 (also when pathless) or -1 with errno.
int dirdb_unlink_res(dirdb_dir *entry, const reslist *node);
// Moves file into <dir>/dbg (or removes it when saving is off or fails).
void dirdb_save_invalid(const char *dir, const char *file);
// Locks the entry's lock file, waiting up to the lock wait (60 s); the
// descriptor, or -1 with errno kept.
int dirdb_lock(dirdb_dir *entry);
// Checks (and, unless read-only, makes) the directory and 00..09.
errinfo *dirdb_check_dirs(dirdb_dir *entry);
// 1 when the file at `path` names a type outside `types` on its first
// "type: " line (so it need not be read); 0 to read it.
int resdir_file_to_ignore(const dirdb_dir *entry, const std::string &path, int no_prefilter,
                          const val *types);
// Decodes the last component of name (even length, at most 48 hex digits)
// into number (32 bytes); 1 when it decodes, else 0.
int dirdb_name_to_resnum(const char *name, unsigned char *number);
// The file of a resource number: <dir>/NN/<hex>.
std::string dirdb_res_path(const dirdb_dir *entry, const resid *id);
// Frees the entry with its resources and closes its lock file (no commit).
void dirdb_free_dir(dirdb_dir *entry);

// Seconds of the one clock dirdb_lock keeps trying.
constexpr int DIRDB_LOCK_WAIT_S = 60;

inline bool resdir_marked(const resid &id)
{
    return id.identity[RESDIR_MARK_BYTE] != 0;
}
inline void resdir_mark(resid &id, bool on)
{
    id.identity[RESDIR_MARK_BYTE] = on ? 1 : 0;
}
