// Cluster path ownership and the process-wide path list.
//
// State: the path list (entries in a singly linked list: path and owning host,
// both owned by the entry; one path may stand in several consecutive entries,
// one per owner), guarded by the cluster lock of cluster.h. The build from the
// local save sets with client names (clu_pathl_create) and the owner as a
// registered client (determine_host_by_path) need the client-name layer and
// are its own (qvr/lib/client/clu_pathbuild.h). Hosts are handled in 256-byte
// buffers inside, paths in 12288-byte ones.
//
// Owner questions never fail: where nothing can be found the answer is the
// local host name. Every operation is safe from any thread.
#pragma once

#include <cstddef>

#include "qvr/lib/cluster/clu_hostmatch.h"

constexpr size_t CLU_PATH_BUF = 12288;

struct clu_pathl {
    char *path;
    char *host;  // absent until assigned
    clu_pathl *next;
};

// The owner of a path (absent: this node's name) into buffer; always returns
// buffer, which always holds an answer.
char *clu_pathl_gethost(const char *path, char *buffer, size_t size);
// 1 when host owns path; absent arguments: 0.
int clu_pathl_hostpath_match(const char *host, const char *path, clu_hostcmp_fn cmp);
void clu_pathl_free();
// 1 when the list has an entry; lock-free, meaningful under the build mutex.
int clu_is_pathl_created();
// A copy of path, without host, at the front of the list.
void clu_pathl_addpath(const char *path);
// Owners the back end knows (several owners: one entry each).
void clu_pathl_addvirthosts();
// Entries without a host get this node's name; the order of addition returns.
void clu_pathl_finalize();
// Each entry's host becomes fn(host) (a new malloc'ed text, or absent to keep
// it). The lock is taken per step, so fn may block.
void clu_pathl_normalize(char *(*fn)(const char *host));
// Iteration: index 0 starts at the first entry, any other moves *cursor on.
// 1 with the host (empty when none) in buffer (256 bytes), 0 past the end.
int pathlist_get_hostname(int index, char *buffer, clu_pathl **cursor);
// The entry's host becomes host (ownership passes; with an absent entry the
// host is freed and nothing changes).
void pathlist_set_hostname(char *host, clu_pathl *entry);
// *out := the paths owned by host (a new array of new texts ending with
// absent; the caller frees both), or absent when it owns none.
void clu_pathl_getmounts(const char *host, char ***out);
// The volume name of a path (the path itself) into buffer (CLU_PATH_BUF).
void clu_pathl_getvolname(const char *path, char *buffer);
// The entry of path's volume gets a copy of host as its owner.
void pathlist_add_a_clushost(const char *path, const char *host);

// Library-internal: empties the list; the caller holds the exclusive lock.
void clu_pathl_free_locked();
