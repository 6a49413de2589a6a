// Cluster awareness: the dispatcher. It decides which kind of cluster this
// host belongs to (none, package-based NATIVE, map-file ZQ) and forwards each
// question to that back end.
//
// State, one copy per process: Clu_cluster_type (UNDEFINED until the first
// detection, recomputed by every clu_init), the initialised flag (only goes
// to true), the cluster lock (a read/write lock made once; it guards the type,
// the path list of clu_pathown.h and the back ends' tables: exclusive for
// detection and list changes, shared for look-ups), and the once-computed
// answers of clu_is_cluster_mode, clu_path_owner_ignore and
// os_vers_major_num. A back end is entered with the lock held and never takes
// it again.
//
// Questions never fail to the caller: a back end that cannot answer (a tool
// missing, failing or hanging) makes the answer "no cluster node", "no
// virtual host", "no further entry" or the local host name. Nothing here ends
// or signals the process; when the lock cannot be made the answers are those
// of a host without a cluster. Every operation is safe from any thread.
//
// The portability layer asks clu_is_cluster_host, clu_get_vhost_mntent and
// clu_is_localvirthost (declared in liblocal/net/qjcluster.h, which this header
// includes) through a hook table that this library installs: at start-up when
// this file's object is linked in, and again from clu_install_hooks and
// clu_init, so that liblocal never links against this library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "liblocal/net/qjcluster.h"

enum : int32_t {
    CLU_TYPE_UNDEFINED = -99,
    CLU_TYPE_NONE = 0,
    CLU_TYPE_NATIVE = 1,
    CLU_TYPE_ZQ = 2,
};

enum : int32_t {
    SM_STANDALONE = 1,
    SM_CLUSTER = 2,
    SM_CLUSTER_NODE = 3,
    SM_UNDETERMINED = 4,
};

extern std::atomic<int32_t> Clu_cluster_type;

// Installs the portability layer's hooks (idempotent; cheap).
void clu_install_hooks();

// Detection: type NONE, then (unless NO_CLU_QUERY is "TRUE" ignoring case)
// the map-file back end, then the package-based one. When no cluster is found
// and NO_CLU_QUERY was unset, NO_CLU_QUERY=TRUE goes into the environment.
// Runs on every call, under the exclusive lock.
void clu_init();
// Whether the marker file app_dir + app_name + ".clustersvr" exists; the
// first computed answer stays. An absent argument answers 0, caching nothing.
int clu_is_cluster_mode(const char *app_name, const char *app_dir);
// Iterator over the virtual hosts active here; first restarts; absent ends
// (and on a host without a cluster). The name lives until the next call.
const char *clu_get_local_vhost_list(int first);
// The cluster-wide default owner of every path (map-file clusters), else
// absent. The back end's text.
const char *clu_dflt_name();
int clu_has_cfs();
// Writes the map-file back end's cache file (1), else 0. No detection.
int clu_build_cache();
// Remembers the product instance name for the map-file back end.
void clu_set_qxinstname(const char *name);
// host given: copied into buffer (truncated); absent: the owner of the path.
// Returns buffer.
char *clus_get_hostname(const char *host, const char *path, char *buffer, size_t size);
// SM_STANDALONE: the local host name; SM_CLUSTER: the canonical name of host
// (the buffer unchanged when it does not resolve) or the owner of the path;
// any other mode leaves the buffer unchanged. Returns buffer.
char *clus_get_service_hostname(const char *host, const char *path, int mode, void *validate,
                                char *buffer, size_t size);
// Whether "pathownerignore" exists in the program's directory; computed once
// (0 when the directory is unknown). verbose posts the search messages.
int clu_path_owner_ignore(int verbose);
// The running system's major version, -1 when uname gives none.
int os_vers_major_num();

// Library-internal: the cluster lock (false when it cannot be had), detection
// on first need, and a reset of every cached answer and back end (tests).
bool clu_lock_shared();
bool clu_lock_exclusive();
void clu_unlock();
void clu_init_if_needed();
void clu_reset();
