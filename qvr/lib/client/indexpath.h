// Client file index paths and index save-set names: where a client's index
// lives, which client an index directory belongs to, the server's client
// names and the readable ("index:name") form of index save-set names. The
// id form and the index backup's start time need the media database
// (qvr/lib/sessions/mmdb/mmdb_clientid.h).
//
// State: the default index directory, process-wide, recomputed when the
// installation's index directory changes (guarded by a mutex). Client
// fields come from the calling thread's client cache (clientcache.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct ss_t;

// Path buffers of this file (and index save-set name buffers) hold this.
constexpr size_t QVR_INDEX_PATH_SIZE = 12288;

// The client's index path copied into buf (QVR_INDEX_PATH_SIZE bytes), made
// absolute once with `absolute`; absent when the client has none, cannot
// be read, or its path does not fit (never cut). Loads the client into the
// thread's cache.
char *get_index_path(const char *client, char *buf, int absolute);
// The default index directory, "/" and the client's name in lower case (cut
// to 255 bytes); absent without an index directory.
char *get_dflt_index_path(const char *client, char *buf, size_t size);
// The same below `dir`; absent when dir is absent or the path does not fit
// in size bytes (buf then holds "").
char *get_index_path_from_dbdir(const char *client, const char *dir, char *buf, size_t size);
// Bounded copies (at most 256 bytes, and size) between a client name and the
// last component of its index path.
char *idx_path_adjust_host_to_fs(const char *host, char *buf, size_t size);
char *idx_path_revert_host_from_fs(const char *comp, char *buf, size_t size);
// The client owning an index directory: QVR_INDEX_PATH_MAP ("host:path",
// read on every call) for its exact path, else the last path component when
// that client has an index path. Absent otherwise.
char *index_path_to_host(const char *path, char *buf, size_t size);
// The server's distinct client names in *result (caller frees each and the
// array, which ends with an absent entry); the count, 0 with *result absent
// when there are none or the server cannot be asked.
int enum_hosts(char ***result);

// 1 when name begins with "i" or "<" and contains "index:".
int ssname_may_be_index(const char *name);
// 1 when name may be an index name and the text after its first ":" is a
// client id (stored in *id when given).
int is_index_ssname_with_id(const char *name, qjui_t *id);
// "index:" and the client name into buf (QVR_INDEX_PATH_SIZE bytes, cut).
char *get_index_ss_name_readable(const char *client, char *buf);
