// The portability layer's cluster questions through the hooks the cluster layer installs.
#include "liblocal/net/qjcluster.h"

#include <atomic>

#include "messages/debug.h"

namespace {
// Answers cluster questions by forwarding them to a hook table held in one atomic pointer. Each
// question loads the pointer once, so its check and its call use the same table.
std::atomic<const qj_cluster_hooks *> Hooks{nullptr};
}

void qj_cluster_set_hooks(const qj_cluster_hooks *hooks)
{
    // The release store pairs with the acquire loads below, so a thread that sees the table also
    // sees the members written before it was installed.
    Hooks.store(hooks, std::memory_order_release);
}

int clu_is_cluster_host()
{
    DPRINTF(7, "clu_is_cluster_host:ENTRY\n");
    const qj_cluster_hooks *h = Hooks.load(std::memory_order_acquire);
    const int answer = h ? h->is_cluster_host() : 0;
    DPRINTF(7, answer ? "clu_is_cluster_host:EXIT:returning TRUE\n"
                      : "clu_is_cluster_host:EXIT:returning FALSE\n");
    return answer;
}

qj_mntent *clu_get_vhost_mntent(void **cursor)
{
    DPRINTF(7, "clu_get_vhost_mntent:ENTRY\n");
    const qj_cluster_hooks *h = Hooks.load(std::memory_order_acquire);
    qj_mntent *e = h ? h->get_vhost_mntent(cursor) : nullptr;
    DPRINTF(7, "clu_get_vhost_mntent:EXIT\n");
    return e;
}

int clu_is_localvirthost(const char *name)
{
    const qj_cluster_hooks *h = Hooks.load(std::memory_order_acquire);
    return h ? h->is_localvirthost(name) : 0;
}
