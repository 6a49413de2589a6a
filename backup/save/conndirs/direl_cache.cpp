// The direl cache over a directory list's entry names.
#include "backup/save/conndirs/direl_cache.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/common/savelist.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/data/qjhash.h"
#include "messages/debug.h"
#include "qvr/lib/savestream/direntry.h"

namespace {

constexpr uint32_t DIREL_BUCKETS = 251;

int32_t direl_hash(const void *key)
{
    // Clearing the top bit keeps the signed result from being negative: 0x80000005 becomes 5.
    return static_cast<int32_t>(path_hash(static_cast<const char *>(key)) & 0x7fffffff);
}

int direl_key_cmp(const void *a, const void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Runs nde_init before every use, so the entry function table is set up whichever cache operation
// comes first.
const nde_funcs &nde()
{
    nde_init();
    return Nde_funcs;
}

}  // namespace

htable *direl_cache_new()
{
    return htable_new(direl_hash, nullptr, path_key_free, direl_key_cmp, 0, DIREL_BUCKETS);
}

void direl_cache_destroy(htable *cache)
{
    if (cache)
        htable_destroy(cache);
}

void *direl_cache_find(htable *cache, const char *name, direl_cmp cmp)
{
    if (!cache || !name)
        return nullptr;
    if (cmp == DIREL_EXACT)
        return htable_search(cache, name);
    // The bucket is ordered by strcmp, which a looser comparison does not
    // follow; look the kinds' name forms up exactly instead.
    const char sep = qvr_dirsep();
    // Trailing separators are cut, but one character always stays, so the root "/" is not reduced
    // to an empty name.
    std::string base(name);
    while (base.size() > 1 && base.back() == sep)
        base.pop_back();
    // For "x/" the base is "x" and the lookups are "x", "x/" and "x//" in that order. If the list
    // holds several of these forms, the one with the fewest separators is returned.
    for (int kind = 0; kind <= 2; kind++) {
        const std::string form = base + std::string(static_cast<size_t>(kind), sep);
        if (void *e = htable_search(cache, form.c_str()))
            return e;
    }
    return nullptr;
}

int direl_cache_add(htable *cache, void *entry)
{
    if (!entry)
        return DIREL_MISSING;
    if (!cache)
        return DIREL_NO_TABLE;
    const char *name = nde().nde_name_func(entry);
    if (!name)
        return DIREL_MISSING;
    // The table needs a key that outlives changes to the entry's own name. After a successful add
    // the copy belongs to the table; in all other cases, a duplicate included, it is freed below.
    char *key = strdup(name);
    if (!key)
        return DIREL_NO_MEMORY;
    const int rc = htable_add(cache, key, entry);
    if (rc == QJERR_SUCCESS)
        return DIREL_OK;
    free(key);
    if (rc == QJERR_EADDRINUSE)
        return DIREL_OK;
    return rc == QJERR_ENOMEM ? DIREL_NO_MEMORY : rc;
}

// Entries added before a failure stay in the table, so after an error the cache covers only part
// of the chain and the caller has to deal with that.
int direl_cache_add_all(htable *cache, void *first)
{
    for (void *e = first; e; e = nde().nde_nextentry_func(e)) {
        const int rc = direl_cache_add(cache, e);
        if (rc != DIREL_OK)
            return rc;
    }
    return DIREL_OK;
}

int direl_cache_remove(htable *cache, void *entry)
{
    if (!cache)
        return DIREL_NOT_FOUND;
    if (!entry)
        return DIREL_MISSING;
    const char *name = nde().nde_name_func(entry);
    if (!name)
        return DIREL_MISSING;
    // Another entry of the same name holds the key: removing it would leave
    // that entry unfindable.
    if (htable_search(cache, name) != entry)
        return DIREL_NOT_FOUND;
    return htable_remove(cache, name) == QJERR_SUCCESS ? DIREL_OK : DIREL_NOT_FOUND;
}

void direl_cache_drop_entries(htable *cache, void *first)
{
    const nde_funcs &f = nde();
    while (first) {
        // The successor is read before the entry is freed, since the link is part of the entry.
        void *next = f.nde_nextentry_func(first);
        // Must come before the free: the removal reads the entry's name, and a cache still
        // pointing at a freed entry would hand it out later. Not finding it is normal for a second
        // entry of the same name, so the result is ignored.
        if (cache)
            (void)direl_cache_remove(cache, first);
        f.nde_free_func(first);
        first = next;
    }
}

// Takes the address of the caller's pointer so that it can be cleared; later lookups then see no
// cache instead of a freed one.
void discard_direl_cache(htable **cache)
{
    if (!cache || !*cache)
        return;
    direl_cache_destroy(*cache);
    *cache = nullptr;
    DPRINTF(1, "discard_direl_cache: The directory entry cache has been discarded.\n");
}

void add_direntry_list_to_cache(htable **cache, void *first)
{
    if (!cache || !*cache)
        return;
    const int rc = direl_cache_add_all(*cache, first);
    if (rc != DIREL_OK) {
        DPRINTF(1, "add_direntry_list_to_cache: Discarding direntry cache. (rc=%d)\n", rc);
        // A partly filled cache would report names as absent that the list does hold, so it is
        // dropped as a whole.
        discard_direl_cache(cache);
    }
}
