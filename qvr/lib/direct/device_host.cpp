// The host part of a remote device name (see device_host.h).
#include "qvr/lib/direct/device_host.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

char *device_host(const char *name)
{
    if (!name || strncasecmp(name, "rd=", 3) != 0)
        return nullptr;
    std::string rest(name + 3);
    // A Windows path "C:\dir" after the host: its drive colon is no separator.
    const size_t last = rest.rfind(':');
    if (last != std::string::npos && rest.find(':') != last && last + 1 < rest.size() &&
        rest[last + 1] == '\\' && (last + 2 >= rest.size() || rest[last + 2] != '\\'))
        rest.resize(last);
    std::string host;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return nullptr;
        host = rest.substr(1, close - 1);
    } else {
        // An unbracketed IPv6 address has colons of its own: the path starts
        // after the colon that precedes a '/' or '\', else after the last one.
        size_t colon = rest.find(":/");
        if (colon == std::string::npos)
            colon = rest.find(":\\");
        if (colon == std::string::npos)
            colon = rest.rfind(':');
        if (colon == std::string::npos)
            return nullptr;
        host = rest.substr(0, colon);
    }
    if (host.empty())
        return nullptr;
    return strdup(host.c_str());
}
