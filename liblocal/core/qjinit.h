// Library start-up and state-block creation (allocation that never fails:
// liblocal/core/qjalloc.h, included here for now).
// The state blocks themselves are declared in liblocal/core/qjvarp.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjvarp.h"

// Start-up.
void _qjinit(const char *appname, int argc, char **argv);
const char *qjinit(const char *appname);
int qjinit_done();
void qj_set_fips_path(const char *a, const char *b);
void utf8_argv(int argc, char **argv);

// Application name saved by the first _qjinit ("qvr" for "qvr-foo"); absent
// before then or when no name was given.
const char *get_saved_appname();

// Path of the debug command file, set by the first _qjinit.
constexpr size_t DBGCMDPATH_SIZE = 12288;
extern char Dbgcmdpath[DBGCMDPATH_SIZE];

// Set by _qjinit from QVR_PRINT_UIDS (1 when present).
extern int32_t Qjinit_print_uids;

// The library's own per-process destructor and per-thread key clean-up, run
// as exit handlers.
void liblocal_p_varp_destroy(void *block);
void liblocal_t_key_cleanup();
