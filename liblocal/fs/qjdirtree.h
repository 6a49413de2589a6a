// Directory trees and temporary files: creating a directory with its missing
// parents, removing files, directories and whole trees, emptiness and
// existence of directories, and exclusive temporary files with unique names.
// Paths are in the internal encoding.
#pragma once

#include <sys/types.h>

#include "liblocal/fs/qjfile.h"

struct errinfo;

// 0 removed (or missing with `missing_ok`), -1 failure; a directory gives
// the qj_rmdir result. `st` receives the lstat record (zeroed when missing).
int qj_stat_unlink(const char *path, qj_stat_t *st, int missing_ok);
int qj_unlink(const char *path);
int remove_my_file(const char *path);

// 1 when the directory exists at the end (errno 0), else 0 with errno set.
int qj_mkdirpath(const char *path, mode_t mode);

// Removes a file or a whole tree without following links; absent on success
// or when the path is missing, else a new error record the caller frees.
errinfo *qj_remove_path(const char *path);

int qj_dir_isempty(const char *path);
int dir_exists(const char *path);

// Exclusive temporary files; the template ends in six X's and receives the
// name. A descriptor, or -1 with errno set.
int mkstemp_with_mode(char *tmpl, mode_t mode);
int qj_mkstemp(char *tmpl);
