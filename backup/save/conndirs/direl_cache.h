// The direl cache: a hash table over the entry names of the directory list a
// connecting directory is built from. It only speeds up the per-child
// lookups; when it cannot be kept exact it is discarded and the list scans
// that take its place give the same results.
#pragma once

struct htable;

// Result codes of the cache operations.
constexpr int DIREL_OK = 0;
constexpr int DIREL_NO_TABLE = 2;    // add without a table
constexpr int DIREL_MISSING = 31;    // an argument is missing
constexpr int DIREL_NOT_FOUND = 49;  // the key is not in the table (or no table)
constexpr int DIREL_NO_MEMORY = 53;

// How direl_cache_find compares names.
enum direl_cmp { DIREL_EXACT, DIREL_IGNORE_TRAILING_SEP };

// A new empty cache, or absent when memory runs out. Not shared between
// threads: one directory list's cache belongs to its builder.
htable *direl_cache_new();
// Frees the table and its key copies, never the entries; absent is a no-op.
void direl_cache_destroy(htable *cache);
// The entry under name, or absent (also without a cache). Ignoring trailing
// separators, "x", "x/" and "x//" all find an entry named any of them.
void *direl_cache_find(htable *cache, const char *name, direl_cmp cmp);
// Adds the entry under a private copy of its current name; a second entry of
// a name already held is a success that adds nothing (the first stays).
int direl_cache_add(htable *cache, void *entry);
// Adds a chain of entries in order; stops at the first failure.
int direl_cache_add_all(htable *cache, void *first);
// Removes the entry's current name; DIREL_NOT_FOUND without a cache.
int direl_cache_remove(htable *cache, void *entry);
// Removes each entry of the chain from the cache and frees the entry.
void direl_cache_drop_entries(htable *cache, void *first);
// Destroys *cache and sets it absent (a debug line at level 1).
void discard_direl_cache(htable **cache);
// Adds the chain to *cache when there is one; a failure discards the cache.
void add_direntry_list_to_cache(htable **cache, void *first);
