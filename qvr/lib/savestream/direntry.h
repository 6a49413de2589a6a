// Directory entries without knowing the client platform: the entry
// function table (UNIX entries for name spaces 1 and 12, DOS entries for 2
// and 10), the client name spaces and their directory separators, and the
// lookup of a continuation directory.
#pragma once

#include <cstdint>

struct errinfo;
struct saverec;

typedef void *(*nde_alloc_fn)();
typedef void (*nde_free_fn)(void *e);
typedef char *(*nde_name_fn)(void *e);
typedef uint64_t (*nde_fileid_fn)(void *e);
typedef void *(*nde_nextentry_fn)(void *e);
typedef void **(*nde_nextentry_addr_fn)(void *e);
typedef void (*nde_set_name_fn)(void *e, char *name);
typedef void (*nde_set_fileid_fn)(void *e, uint64_t fileno);
typedef void (*nde_set_nextentry_fn)(void *e, void *next);
// The continuation's entry list (owned by the caller) or absent.
typedef void *(*nde_dircont_fn)(const char *dir, const char *name, uint64_t fileno, int64_t time,
                                int sep);
typedef int (*nde_is_dircont_fn)(void *e);

struct nde_funcs {
    nde_alloc_fn nde_alloc_func;
    nde_free_fn nde_free_func;
    nde_name_fn nde_name_func;
    nde_fileid_fn nde_fileid_func;
    nde_nextentry_fn nde_nextentry_func;
    nde_nextentry_addr_fn nde_nextentry_addr_func;
    nde_set_name_fn nde_set_name_func;
    nde_set_fileid_fn nde_set_fileid_func;
    nde_set_nextentry_fn nde_set_nextentry_func;
    nde_dircont_fn nde_dircont_func;
    nde_is_dircont_fn nde_is_dircont_func;
};

// The process table of dispatching functions (by the calling thread's name
// space on every call); nde_init fills it, harmless to repeat.
extern nde_funcs Nde_funcs;
void nde_init();
// A static table for the thread's current name space.
const nde_funcs *nde_get_funcs();

int get_native_namespace();
char qvr_dirsep_from_namespace(int name_space);
char qvr_dirsep();
char catype_to_dirsep(uint64_t catype);

// The lookup the continuation uses: the path with a time qualifier; fills
// *rec (caller frees with xdr_saverec on __xdr, then free) on success.
// Installed by the session layer; absent: every lookup fails.
extern errinfo *(*Nde_lookup)(const char *path, int64_t time, saverec **rec);
