// The client and host names of a peer address.
#include "qvr/lib/client/addrnames.h"

#include <cstdlib>
#include <netinet/in.h>

#include "liblocal/net/qjnamecache.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"

// Turns the address into host text with qj_getnameinfo_nice, handing callback on to it, then asks
// clientname about that host and puts any client name ahead of the host name. An unsupported
// family, a failed look-up or an empty host gives null.
val *vallistbyaddr(const struct sockaddr *address, vallistbyaddr_name_fn callback)
{
    if (!address)
        return nullptr;
    socklen_t len;
    if (address->sa_family == AF_INET)
        len = sizeof(sockaddr_in);
    else if (address->sa_family == AF_INET6)
        len = sizeof(sockaddr_in6);
    else
        return nullptr;
    char host[1025] = "";
    char service[32] = "";
    if (qj_getnameinfo_nice(address, len, host, sizeof host, service, sizeof service, 8, callback,
                            1) != 0 ||
        !*host)
        return nullptr;
    val *list = nullptr;
    val *tail = nullptr;
    // client is freed right after the append and host lives on the stack, so the list must hold
    // its own copies.
    if (char *client = clientname(host)) {
        vallist_append(&list, &tail, client);
        free(client);
    }
    vallist_append(&list, &tail, host);
    return list;
}
