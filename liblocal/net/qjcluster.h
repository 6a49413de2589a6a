// Cluster questions of the portability layer. The cluster layer proper
// (qvr/lib/cluster) sits above this library, so it is reached through a hook
// table that it installs when its dispatcher is linked into the program
// (qvr/lib/cluster/cluster.h, clu_install_hooks). Until then, and in programs
// without it, this host is no cluster node: no cluster, no virtual-host mount
// entries, no local virtual hosts.
#pragma once

struct qj_mntent;

// The cluster layer's answers. Every member is present in an installed table.
struct qj_cluster_hooks {
    int (*is_cluster_host)();
    qj_mntent *(*get_vhost_mntent)(void **cursor);
    int (*is_localvirthost)(const char *name);
};

// Inversion: this layer's host identity and mount table ask the cluster layer.
// Installs the table (absent restores the no-cluster answers). The table is
// kept by pointer and must live until exit. Safe from any thread.
void qj_cluster_set_hooks(const qj_cluster_hooks *hooks);

// 1 when the cluster layer has found this host to be a cluster node; runs no
// detection and takes no lock.
int clu_is_cluster_host();
// Next mount entry of a virtual host; the caller sets *cursor absent first
// and stops at absent. The entry stays the cluster layer's.
qj_mntent *clu_get_vhost_mntent(void **cursor);
// 1 when the name is a virtual host active on this node.
int clu_is_localvirthost(const char *name);
