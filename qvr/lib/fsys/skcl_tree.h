// Cloud gateway operations over a path tree: removing a file or directory
// tree, removing a path that may be absent, disk usage, child lists.
#pragma once

#include <cstdint>

#include "liblocal/fs/qjfile.h"

struct errinfo;

extern "C" {
errinfo *qx_skcl_remove_path(void *mount, const char *path);
errinfo *qx_skcl_remove_path_internal(void *mount, const char *relative_path);
errinfo *qx_skcl_stat_unlink(void *mount, const char *path, qj_stat_t *out, int32_t allow_missing);
errinfo *qx_skcl_diskusage(void *mount, const char *path, int32_t skip, uint64_t *total);
errinfo *qx_skcl_getchilds(void *mount, const char *path, void **listing);
// *names: a C-allocated array of C-allocated texts; the caller frees both.
errinfo *qx_skcl_dirchilds(void *mount, const char *path, char ***names, int32_t *count);
}
