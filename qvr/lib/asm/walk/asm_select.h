// Which directives are in force in a directory: those inherited from
// the parents, the directory's own ".qvr" file and its prototype section;
// the choice of one entry's module; applying a module to the save state;
// an Emitter's cache of directory states; and the ASMINHERIT hand-over to
// external module programs.
#pragma once

#include <cstdint>

#include "qvr/lib/asm/walk/asm_save.h"

struct asmsfunc;
struct asm_t;
struct dirasm;
struct idlist;

struct dacache_entry {
    dacache_entry *next;
    uint64_t pathlen;
    char *path;
    dirasm *da;  // owned copy of the five pointers
};

// initda's result when a directory on the way could not be entered: the
// walk must not start from an unknown directory (Quit is set).
constexpr int INITDA_FAILED = -1;

// 0, mntptflg when that is set, or INITDA_FAILED.
int initda(sv_t *sv);
int initda_nochdir_skipreadqvr(sv_t *sv);
// sv_ep points at the directory's trailing separator inside Name.
int readda(sv_t *sv);
// 1 when an internal module other than the one in force applies.
int isnewasm(sv_t *sv, const char *name, const asmsfunc **module, idlist **words);
void apply_savestate(sv_t *sv, const asmsfunc *module);
// 1 when verbosity arguments (-v...) were found; each v raises Vflag.
int handle_internal_args(const idlist *words);
// 0 or initda's failure.
int cache_initda(sv_t *sv, asm_t *a, char separator);
void cache_freeda(sv_t *sv, asm_t *a);
void destroy_freeda(sv_t *sv);
// A new "ASMINHERIT=..." text (free it), or absent.
char *setasminherit(const dirasm *da);
// 1 when ASMINHERIT was read into da.
int getasminherit(dirasm *da);
