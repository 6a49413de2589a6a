// The Lotus selection: what a backup is asked to save (the data directory,
// a work-list file, backup paths) walked depth first into entries for the
// save streams. Runs in the parent's selection thread with the process's
// Notes session and record; the abort flag is polled between paths.
#pragma once

#include <cstdint>

#include "liblocal/fs/qjfile.h"
#include "messages/msgrec.h"

struct notes_save;

// One path as the selection sees it; freed with freePathInfo, which frees
// the chain of link targets too.
struct path_info_t {
    char *givenPath;        // as given (a wildcard's directory part with its '/', or "./")
    char *fullPath;         // absolute form, or givenPath when that fails
    char *pattern;          // the last component when it holds '*' or '?', else none
    qj_stat_t st;           // lstat of fullPath
    uint32_t isDir;         // st is a directory
    path_info_t *linkInfo;  // a symbolic link's canonical target, else none
};

void freePathInfo(path_info_t *info);

// The three entry points, in the order a database pass calls them. Each may
// throw errinfo* (79794) when the run is asked to stop while an entry is
// added; an abort seen between paths is returned (31194).
errinfo *defaultNotesSystem(notes_save *ctx);
// Reads and deletes the work-list file, then saves its lines.
errinfo *buildGUISaveList(notes_save *ctx, const char *workListFile);
// Paths are normalised in place. 29929 when none could be accessed.
errinfo *getObjsAndBackup(notes_save *ctx, int count, char **paths);

// QVR_LOTUS_DATA_DIR when it holds notes.ini, else the first PATH element
// that does: a new text in *out.
errinfo *get_lotus_dir_for_backup(char **out);
// notes.ini, lotus.ini and notespk.ini of dir as plain files, each then
// excluded from the walk.
errinfo *get_lotus_init_files(notes_save *ctx, const char *dir);
// 31104 for a wildcard before the last component.
errinfo *has_wildcard(const char *path, int *found);
// Frees what *out held and stores the new record (none on failure). A chain
// of links deeper than 40 fails with 80666.
errinfo *get_path_info(const char *path, path_info_t **out);
// Walks path (info is borrowed when given). Unreadable children, wildcard
// names, mount-point crossings and directories already on the walk are
// skipped; an entry maker's error ends the walk.
errinfo *lookupPath(const char *path, notes_save *ctx, path_info_t *info);
errinfo *lookupFile(path_info_t *info, notes_save *ctx);
// A directory link file (first line: the target directory) as a type-7
// entry, its target walked first when links are followed.
errinfo *add_DIRLink_entry(const char *linkFile, notes_save *ctx);

// The extension's bit (1 NSF .. 512 NRF, 1024 another file, 0 not saved).
int64_t getExtensionType(const path_info_t *info, const notes_save *ctx);
const char *getExtensionName(int64_t bit);
// The last component of path against '*' and '?', case-sensitively.
bool matchWildcard(const char *path, const char *pattern);
// True (logged, 92125) when child is on another device than parent and
// mount points are not crossed.
bool crossesMountPoint(const notes_save *ctx, const path_info_t *child, const path_info_t *parent);
