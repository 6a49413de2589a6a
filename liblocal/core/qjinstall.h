// Installation directories, program origin and core files: where the running
// program lies, the installation and application directories with their
// standard subdirectories, environment extension, the wait-for-debugger
// hook, the portmapper-cache hook, run-time loaded libraries and the
// per-program cores directories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/fs/qjshared.h"

struct val;

// Application and installation directories.
const char *find_appdir(const char *appname);
void qj_set_argv0(const char *argv0);
const char *qj_get_argv0();
const char *qj_find_installdir(const char *argv0);
const char *qj_get_installdir();
// The program's directory with a trailing "/", or absent.
const char *find_origin(const char *argv0);
// The resolved path of the program that argv0 names, found through PATH when
// it holds no "/"; with self_exe, the running program's file comes first.
// 0, or -1 when there is none or it has more than one hard link.
int qj_locate_program(const char *argv0, int self_exe, char *out, size_t size);

// Standard subdirectories, computed on first use and kept; absent while
// their base is not known.
const char *qj_get_subdir(char **cell, const char *subdir);
const char *qj_get_applogsdir();
const char *qj_get_bindir();
// Every program's cores directory (mode 1777): a shared path.
qj_shared_path qj_get_coresdir();
const char *qj_get_debugdir();
const char *qj_get_etcdir();
const char *qj_get_glsdir();
const char *qj_get_indexdir();
const char *qj_get_libdir();
const char *qj_get_logsdir();
const char *qj_get_mmdir();
const char *qj_get_moddir();
const char *qj_get_rapdir();
const char *qj_get_resdir();
const char *qj_get_tmpdir();
const char *qj_get_securedir();
const char *qj_get_cstdir();

// NAME=value, or NAME=value:old with the prepend flag. 1 on success.
int add_to_environment(const char *name, const char *value, int prepend);

// Waiting for a debugger.
extern int32_t Debug_me;
extern int32_t Force_debug;
void debug_check(const char *argv0);

// Portmapper-cache hook: a no-argument function answering 1 (enabled) or 0.
typedef int (*pmap_cache_check_fn)();
void set_pmap_cache_ptr(pmap_cache_check_fn fn);
int check_pmap_cache_enabled();

// Run-time loaded libraries.
int dll_find_routine(const char *path, const char *symbol, void **routine);
void free_dlls();

// Core files.
int find_new_cores(const char *coresdir, val **list);
int locatecore(const char *coresdir, const char *program);
int prepare_coresdir(const char *coresdir, const char *program);
int warn_cores_ext(const char *const *coresdirs, char *programs, size_t size);
int warn_cores(const char *coresdir, char *programs, size_t size);
int guess_coredir_byappname(const char *appname, char *out, size_t size);
