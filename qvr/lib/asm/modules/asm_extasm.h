// External module programs: a directive's module that is not in the
// registry is a program found beside the running program or in the
// installation's program directories. On save it runs once per work record
// with the files on its command line, and the save files it writes on a
// pipe are copied into the save stream through the save state's filter and
// wrappers; on recover and verify it runs as a "port" fed the save files on
// its standard input, one program per thread at a time. Exit 0 is success,
// 228 a partial failure (WARNING), 76 a program that could not be run.
#pragma once

#include <cstdint>

#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/walk/asm_registry.h"

struct XDR;
struct sv_t;
struct svsess_t;
struct sfhead;
struct uca;
struct idlist;
struct asdf_wrapper;

// The filter of an internal module by name (its recover entry's), or absent.
asm_data_filter_fn extasm_filter_of(const char *module);

constexpr int EXTASM_PATH_MAX = 12288;
constexpr int EXTASM_PARTIAL = 228;

// How module programs are found: from the running program's directory
// (execpath). 1 found (its path in buffer, of EXTASM_PATH_MAX bytes, and in
// *path_out when given), 0 with message 98521.
int mkexecpath(const char *name, char *buffer, char **path_out);
// The module "zivavivoza" is slow to send its first save file: while the
// walker waits for it, a thread that works on the walker's media session
// prints "Saving DIR using MODULE..." and sends the session keep-alive every
// this many milliseconds of the one clock.
constexpr int EXTASM_PROGRESS_MS = 300000;

// The program's argument vector by the thread's mode: every entry owned by
// the vector (free_asmargv), so concurrent calls share nothing.
char **mkasmargv(const idlist *spec, const idlist *files, const char *path, const char *dir_path);
void free_asmargv(char **argv);

// One work record (module words, file names) for the directory of sv.
int extern_save(sv_t *sv, const idlist *spec, const idlist *files, asm_data_filter_fn filter);
// One save file whose header was read, to its external program.
int extern_recover(svsess_t *ctx, sfhead *h, asm_data_filter_fn filter);
// which 1: closes the least recently used port, 1 when that went well; 0:
// closes all, 1 when no port of this thread ever failed.
int free_asmport(int which);
// Number of this thread's open ports.
int extasm_open_ports();

// Copies one save file's data, end and checksum from in to out: in save
// mode ('s') through the wrappers (or the filter for the old form), else
// with every wrapper removed. 1 copied, 0 failed (in kept in step).
int copy_savefile(svsess_t *ctx, sfhead *h, XDR *in, XDR *out, asm_data_filter_fn filter,
                  const asdf_wrapper *wrappers, char mode);

// Makes the walker and the recover driver hand external modules here.
void extasm_install();
