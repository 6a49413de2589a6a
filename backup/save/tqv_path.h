// Path operations of the module layer's naming: length checks, absolute
// canonical forms, links resolved inside a path and a link followed to its
// final target. Failures are module error objects of class 16 (free with
// tqv_error_destroy); texts given through out are new and the caller's.
#pragma once

#include "liblocal/fs/qjfile.h"
#include "module/util/tqv_error.h"

// Code 16 for an empty path, 32 for one of 12289 bytes or more.
tqv_error_t tqv_check_path_len(const char *path);
// The absolute canonical form of path (relative to base when relative).
tqv_error_t tqv_fullcanon(const char *path, char **out, const char *base);
// path made absolute against base with every symbolic link in it resolved;
// code 36 when nothing resolves.
tqv_error_t tqv_expand_inpath_links(const char *path, const char *base, char **out);
// The final target of a chain of links (a copy of path when it is none);
// a chain deeper than 40 links fails with code 16 instead of recursing on.
tqv_error_t tqv_expand_symbolic_link(const char *path, char **out);
// lstat of path into *record (cleared first); code 16 when it fails.
tqv_error_t tqv_device_file_lstat(const char *path, qj_stat_t *record);
