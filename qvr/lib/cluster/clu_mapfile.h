// Map-file cluster back end (cluster type ZQ): the cluster product's map
// program "/usr/sbin/zqmap" prints a text map (cluster type and name, this
// node's name, and for each virtual host the paths it owns and whether it is
// active here), read once per process from the program or its cache file.
//
// State, one copy per process, built once by clu_init_zq under its own mutex
// and read-only afterwards (so lookups may run with or without the cluster
// lock): the cluster-host flag, the cluster name (the default owner of every
// path when set), this node's name, the path map (path as written, virtual
// host, one numeric address per element), the local virtual hosts (no
// duplicates), and the mount table copied at the first path check. The
// instance name and the local-host iterator are guarded by a small mutex.
//
// The program runs through clu_run_tool (argument vector, time limit): one
// that hangs or is killed leaves the map empty, so the host is no cluster
// node. The cache file lives in the product's private tmp directory
// (find_qvrtmpdir), is opened without following a symbolic link and used
// only when it is a regular file of this user that nobody else may write;
// otherwise the program is run instead. It is written to a temporary file
// and renamed into place. Nothing here reports errors to its callers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct qj_mntent;

constexpr int CLU_MAX_VHOSTS = 256;

// Reads the map once per process; later calls do nothing.
void clu_init_zq();
// 1 once a "clu_type" line was read.
int clu_is_cluster_host_zq();
// The cluster name when the map gave one, else absent (the back end's text).
const char *clu_dflt_name_zq();
// 1 when the map gave a cluster name (a shared cluster file system).
int clu_has_cfs_zq();
// The owner of a path into buffer (truncated to size) and the buffer; absent
// with the buffer emptied when nothing owns it; absent with the buffer
// untouched for an absent or empty path.
char *get_vhost_by_path_zq(const char *path, char *buffer, size_t size);
// The local owners of a path: their number (0..256), each stored in names[i]
// as a new malloc'ed text of size bytes that the caller frees. names holds
// CLU_MAX_VHOSTS pointers.
int clu_pathl_getvhosts_zq(const char *path, char **names, size_t size);
// 1 when host owns the path (or, when nothing owns it, is this node).
int match_host_by_path_zq(const char *path, const char *host, size_t size);
// 1 when the name is a virtual host active here (or the instance name).
int clu_is_localvirthost_zq(const char *host);
// Iterator over the mount entries owned by a virtual host: *position absent
// first; the entry and its texts stay the back end's; absent at the end.
qj_mntent *clu_get_vhost_mntent_zq(void **position);
// Iterator over the local virtual hosts; first restarts (so does the first
// call of the process). The name lives until the next call; absent ends.
const char *clu_get_local_vhost_list_zq(int first);
// With a cluster name that host matches: *paths := a new array of new copies
// of every path of the map (reverse map order) ending with absent; the caller
// frees both. Otherwise *paths := absent.
void clu_pathl_getmounts_zq(const char *host, char ***paths);
// This node's name from the map, else qj_getlocalhost, into buffer.
char *qj_getlocalhost_zq(char *buffer, size_t size);
// Remembers the product instance's name (at most 255 characters); it counts
// as a local virtual host. Absent clears it.
void clu_set_qxinstname_zq(const char *name);
// Runs the map program and replaces the cache file with its lines (empty and
// "#" lines left out): 1, or 0 when the program is missing, fails, hangs or
// the file cannot be written.
int clu_build_cache_zq();
// Removes the cache file: 0 when gone or never there, 1 when it stays.
int clu_unlink_cache_file_zq();
// The cache file's path into buffer (truncated to size); empty when the
// product's tmp directory is unknown.
void get_zq_map_cache_fname(char *buffer, size_t size);
// The cluster server's product directory: nothing sets one, always absent.
const char *clu_get_clustersvr_qvrdir();

// One map line split into its attribute name and values; false for a line
// without a colon. A line that ends without ';' gets an empty last value.
// Within double quotes ',' and ';' are part of the value; the quotes go.
bool clu_zq_split_line(const std::string &line, std::string *name,
                       std::vector<std::string> *values);

// Forgets the map and everything read with it (tests).
void clu_zq_reset();
