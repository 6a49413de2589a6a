// Appliance path-tree operations built from the single-call file operations:
// path creation, tree removal, disk usage, compression totals of a tree and
// the move-and-remove that stands in for a rename the appliance refuses.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "qvr/lib/fsys/zvcl_file.h"

struct errinfo;
struct val;

errinfo *qx_zvcl_mkdirpath(int32_t cd, const char *path, mode_t mode);
errinfo *qx_zvcl_mkdirpath_with_su(int32_t cd, const char *path, const char *su, mode_t mode);
errinfo *qx_zvcl_remove_path(int32_t cd, const char *path);
errinfo *qx_zvcl_remove_path_with_su(int32_t cd, const char *path, const char *su);
// skip_labels: leave out the label and snapshot entries of each directory.
errinfo *qx_zvcl_diskusage(int32_t cd, const char *path, int skip_labels, uint64_t *total);
errinfo *qx_zvcl_diskusage_with_su(int32_t cd, const char *path, const char *su, int skip_labels,
                                   uint64_t *total);
// Adds into *totals, never clears it.
errinfo *qx_zvcl_get_comp_stats_dir(int32_t cd, const char *path, zv_comp_stats *totals);
errinfo *qx_zvcl_get_comp_stats_dir_with_su(int32_t cd, const char *path, const char *su,
                                            zv_comp_stats *totals);

// The entry paths of a directory in library order ("." and ".." left out).
errinfo *zvcl_list_dir(int32_t cd, const char *path, const char *su, val **out);
// Moves source to destination piece by piece and removes the source; true on
// success. Stops at an entry boundary when Quit is set (and fails).
bool zvcl_move_and_remove(int32_t cd, const char *from, const char *to, const char *su);
