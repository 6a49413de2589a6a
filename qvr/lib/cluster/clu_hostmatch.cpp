// Host name comparisons shared by the cluster dispatcher and its back ends.
#include "qvr/lib/cluster/clu_hostmatch.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "liblocal/net/qjaddr.h"

int clu_hosts_matchbyname(const char *h1, const char *h2, clu_hostcmp_fn cmp)
{
    if (!h1 || !h2 || !*h1 || !*h2)
        return 0;
    if (h1 == h2)
        return 1;
    std::string_view a(h1), b(h2);
    const bool dot_a = a.find('.') != std::string_view::npos;
    const bool dot_b = b.find('.') != std::string_view::npos;
    if (dot_a != dot_b) {
        if (dot_a)
            a = a.substr(0, a.find('.'));
        else
            b = b.substr(0, b.find('.'));
    }
    if (a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0)
        return 1;
    return cmp && cmp(h1, h2) ? 1 : 0;
}

int clu_hostname_cmp(const char *h1, const char *h2)
{
    return qj_inet_hostcmp(h1, h2) == 0 ? 1 : 0;
}
