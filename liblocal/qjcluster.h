// Cluster questions of the portability layer. The cluster layer proper belongs
// to the client library's set-up; until it is linked in, this host is no
// cluster node: no cluster, no virtual-host mount entries, no local virtual hosts.
#pragma once

struct qj_mntent;

int clu_is_cluster_host();
qj_mntent *clu_get_vhost_mntent(void **cursor);
int clu_is_localvirthost(const char *name);
