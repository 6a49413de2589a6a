// The host part of a remote device name (see device_host.h).
#include "qvr/lib/fsys/device_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/debug.h"

namespace {

bool is_ipv6_literal(const std::string &text)
{
    in6_addr raw;
    return inet_pton(AF_INET6, text.c_str(), &raw) == 1;
}

// The host of the text after "rd=", empty when there is none. Only the text
// decides: a host that does not resolve today is still the device's host.
std::string host_of(std::string text)
{
    size_t colons = std::count(text.begin(), text.end(), ':');
    const size_t last = text.rfind(':');
    // A Windows path "C:\dir": keep the drive letter, drop the directory.
    if (colons > 1 && last + 1 < text.size() && text[last + 1] == '\\' &&
        (last + 2 >= text.size() || text[last + 2] != '\\')) {
        text.resize(last);
        --colons;
    }
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return {};
        return text.substr(1, close - 1);
    }
    if (colons == 0)
        return {};
    // An unbracketed IPv6 host has colons of its own: the longest text before
    // a ':' that is an IPv6 literal, else the text before the first ':' (the
    // path may be "nfs1:/export" or "[fe80::1]:/export").
    const size_t first = text.find(':');
    for (size_t cut = text.rfind(':'); cut != first; cut = text.rfind(':', cut - 1)) {
        std::string head = text.substr(0, cut);
        if (!head.empty() && head.back() == ']')
            head.pop_back();
        if (is_ipv6_literal(head))
            return head;
    }
    return text.substr(0, first);
}

}  // namespace

char *device_host(const char *name)
{
    DPRINTF(3, "device_host(), devfull: %s\n", name ? name : "NULL");
    if (!name || strncasecmp(name, "rd=", 3) != 0)
        return nullptr;
    const std::string host = host_of(name + 3);
    char *answer = host.empty() ? nullptr : strdup(host.c_str());
    DPRINTF(3, "device_host: devhost returned = %s\n", answer ? answer : "NULL");
    return answer;
}
