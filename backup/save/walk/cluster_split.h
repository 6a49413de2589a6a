// The cluster split of a save list: on a cluster node a path may belong to a
// virtual host rather than to the node, and each owning host gets an entry
// with its own save list, saved under that host's name.
#pragma once

#include <cstddef>
#include <cstdint>

struct errinfo;
struct resdb;
struct savelist;

struct split_entry {
    split_entry *next;
    char *client;    // owned
    savelist *list;  // owned
};

// One entry for client (copied), no save list; absent when out of memory.
split_entry *split_entry_new(const char *client);
// The names of a whole list, without save lists; absent when out of memory
// (nothing kept) or for an absent list.
split_entry *split_list_copy(const split_entry *list);
// Frees names, save lists and entries; absent is allowed.
void split_list_free(split_entry *list);
// Adds path to the entry of its owner (client when given, else the cluster
// path list's owner), making the entry at the end of *head when new.
errinfo *addss(int64_t since, const char *path, int capacity, split_entry **head,
               const char *client);
// The split of list by owner, entries in order of first appearance; absent
// on an owner that cannot be found (printed). Without client the process-wide
// cluster path list is built from server (db may be absent) and freed again.
split_entry *cluc_splitsaves(const savelist *list, const char *server, resdb *db,
                             const char *client);
