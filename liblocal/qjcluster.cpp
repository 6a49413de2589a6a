#include "liblocal/qjcluster.h"

#include "messages/debug.h"

int clu_is_cluster_host()
{
    DPRINTF(7, "clu_is_cluster_host:ENTRY\n");
    DPRINTF(7, "clu_is_cluster_host:EXIT:returning FALSE\n");
    return 0;
}

qj_mntent *clu_get_vhost_mntent(void **)
{
    DPRINTF(7, "clu_get_vhost_mntent:ENTRY\n");
    DPRINTF(7, "clu_get_vhost_mntent:EXIT\n");
    return nullptr;
}

int clu_is_localvirthost(const char *)
{
    return 0;
}
