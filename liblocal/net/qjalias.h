// Host alias group lists: names kept in one array sorted ignoring case, the
// names of one host linked into a group led by its primary name, with a
// status and an expiry per entry. The callers hold the list's lock.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"

enum : int32_t {
    STATUS_OK = 0,
    STATUS_BUSY = 1,          // a head while room is made for a new member
    STATUS_DELETED = 2,       // out of its group; freed by the next compaction
    STATUS_UNKNOWN_HOST = 3,  // the name did not resolve
};

constexpr int32_t HOSTLIST_GROWTH = 1024;   // slots added per growth
constexpr int32_t HOSTLIST_MIN_FREE = 100;  // free slots that making room aims for

struct hostlist_entry {
    char *name;
    qjui_t client_id;
    hostlist_entry *head;  // a head points to itself
    hostlist_entry *next;  // next member of the group's chain
    int32_t status;
    int64_t expires;  // service-clock seconds; valid while not below now
};

struct hostlist {
    hostlist_entry **items;  // used slots first, sorted by name ignoring case
    hostlist_entry *self;    // the local host's group (DNS host cache only)
    int32_t count;
    int32_t deleted;
    int32_t capacity;
    int32_t limit;  // size limit last applied
};

hostlist_entry *hostlist_bsearch(hostlist_entry *const *items, int32_t count, const char *name,
                                 int32_t *pos);
hostlist_entry *hostlist_lookup(hostlist *cache, const char *name);
hostlist_entry *hostlist_entry_new(const char *name, hostlist_entry *head, int32_t status,
                                   int64_t expires);
int hostlist_insert(hostlist *cache, hostlist_entry *entry, int32_t pos);
int hostlist_make_room(hostlist *cache);
int32_t hostlist_purge(hostlist *cache, int evict);
int32_t hostlist_compact(hostlist *cache, int32_t status);
void hostlist_delete_group(hostlist *cache, hostlist_entry *entry);
void hostlist_set_entry(hostlist *cache, hostlist_entry *entry, hostlist_entry *head,
                        hostlist_entry *next, int32_t status, int64_t expires);
hostlist_entry *hostlist_group_find(hostlist_entry *entry, const char *name);
hostlist_entry *hostlist_add_member(hostlist *cache, hostlist_entry *head, const char *name);
int hostlist_add_names(hostlist *cache, hostlist_entry *head, const char *name,
                       const char *const *names);
hostlist_entry *hostlist_add(hostlist *cache, const char *address, const char *name,
                             const char *const *aliases, int32_t status, int64_t expires);
void hostlist_remove_byname(hostlist *cache, const char *name);
void hostlist_free(hostlist *cache);
void hostlist_print(hostlist *cache, const char *label);

// Size limit of a list: the identity caches' limits for their own lists,
// else the list's own `limit` when set, else the smallest cache limit.
int32_t hostlist_size_limit(const hostlist *cache);
