// What this host tells the backup server about itself, and its network addresses.
#include "qvr/lib/client/clientfacts.h"

#include <cstdio>

#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjcluster.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"

const char *const Qvr_release_version = "19.11.0.2.Build.55";

namespace {

bool usable(const char *text)
{
    return text[0] && text[0] != ' ';
}

}  // namespace

attr *get_client_attrs()
{
    attr *list = nullptr;
    attrlist_set(&list, "version", Qvr_release_version);
    attrlist_set(&list, "Corvane version", Qvr_release_version);
    static sysdesc_t Zero_desc;
    sysdesc_t desc = Zero_desc;
    const bool have = sysdesc(&desc) == 0;
    if (have) {
        const struct {
            const char *name;
            const char *text;
        } texts[] = {
            {"arch", desc.arch},
            {"kernel arch", desc.kernel_arch},
            {"CPU type", desc.cpu_type},
            {"machine type", desc.machine_type},
            {"OS", desc.os_desc},
            {"client OS type", desc.client_os_type},
            {"client timezone", desc.timezone},
        };
        for (const auto &t : texts)
            if (usable(t.text))
                attrlist_set(&list, t.name, t.text);
        char num[64];
        if (desc.num_processors >= 0) {
            std::snprintf(num, sizeof num, "%d", desc.num_processors);
            attrlist_set(&list, "CPUs", num);
        }
        if (desc.num_disks >= 0) {
            std::snprintf(num, sizeof num, "%d", desc.num_disks);
            attrlist_set(&list, "disks", num);
        }
        if (desc.space_used != 0)
            attrlist_set(&list, "MB used", qj_uint64str(desc.space_used));
    }
    char now[64];
    std::snprintf(now, sizeof now, "%lld", static_cast<long long>(qj_time(nullptr)));
    attrlist_set(&list, "system time", now);
    if (clu_is_cluster_host()) {
        attrlist_set(&list, "CPUs", "0");
        char host[256];
        attrlist_set(&list, "physical hostname", qj_getlocalhost(host, sizeof host));
    }
    return list;
}

val *get_network_vallist()
{
    qj_ifaddress *ifs = nullptr;
    if (qj_get_ifaddresses(&ifs) != 0)
        return nullptr;
    val *out = nullptr;
    val *tail = nullptr;
    for (const qj_ifaddress *i = ifs; i; i = i->next) {
        const auto *sa = reinterpret_cast<const struct sockaddr *>(&i->address);
        if (qj_inet_isloopback(sa))
            continue;
        char text[QJ_INET_ADDRSTRLEN];
        if (qj_inet_ntop(sa, text, sizeof text))
            vallist_append(&out, &tail, text);
    }
    qj_free_ifaddresses(ifs);
    return out;
}
