// Connecting-directory entry lists and their cache.
#include "backup/save/conndir_list.h"

#include <dirent.h>

#include <cstring>
#include <string>

#include "backup/save/direl_cache.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "messages/debug.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/savestream/direntry.h"

// Keeps a connecting directory's entry list and its name cache in step, and tells whether a child
// is a mount point. The linked list is the authority and the cache only speeds up lookups, so a
// cache that misses an entry is thrown away and lookups walk the list instead.
int add_direntry(conndir_sv *l, const char *name, uint64_t fileid)
{
    const int rc = createdirentry(&l->sv, name, fileid);
    if (rc == NOMOD && l->sv_direl_cache) {
        // The tail is the address of the slot holding the last entry, so *tail is the entry just
        // appended.
        void **tail = l->sv.sv_dirtail ? l->sv.sv_dirtail : &l->sv.sv_dirlist;
        const int crc = direl_cache_add(l->sv_direl_cache, *tail);
        if (crc != DIREL_OK) {
            DPRINTF(1, "add_direntry: Discarding direntry cache. (rc=%d)\n", crc);
            discard_direl_cache(&l->sv_direl_cache);
        }
    }
    return rc;
}

int direntry_exists(conndir_sv *l, const char *name)
{
    if (!l || !name)
        return 0;
    if (l->sv_direl_cache)
        return direl_cache_find(l->sv_direl_cache, name, DIREL_EXACT) != nullptr;
    // The whole list: one read from disk lists ".." anywhere among the names.
    nde_init();
    for (void *e = l->sv.sv_dirlist; e; e = Nde_funcs.nde_nextentry_func(e))
        if (strcmp(Nde_funcs.nde_name_func(e), name) == 0)
            return 1;
    return 0;
}

void direl_cache_reset(conndir_sv *l)
{
    direl_cache_destroy(l->sv_direl_cache);
    l->sv_direl_cache = direl_cache_new();
    // Passed by address so that a cache that cannot be filled can be made absent.
    add_direntry_list_to_cache(&l->sv_direl_cache, l->sv.sv_dirlist);
}

int is_mntpt_entry(const statattr *parent, const statattr *st, const char *parent_path,
                   const char *name)
{
    if (!stat_get_stisdir(st))
        return 0;
    // A zero comparison means the devices differ, which settles the matter without reading the
    // parent.
    if (!stat_cmp_stdev(stat_get_stdev(parent), stat_get_stdev(st)))
        return 1;
    DIR *dir = qj_opendir(parent_path);
    if (!dir)
        return 0;
    int result = 0;
    qj_dirent entry;
    while (qj_dirent *e = qj_readdir(dir, &entry)) {
        if (strcmp(e->d_name, name) == 0) {
            // The parent's entry shows the covered directory's inode, the status that of the
            // mounted root: 50 against 2 gives 1, equal numbers give 0. A name that is not found
            // also gives 0.
            result = static_cast<uint64_t>(e->d_ino) != stat_get_stino(st);
            break;
        }
    }
    closedir(dir);
    return result;
}
