// The host part of remote device names.
#include "qvr/lib/fsys/device_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(DeviceHost, RemoteNamesGiveTheirHostLocalNamesNothing)
{
    struct Case {
        const char *name;
        const char *host;  // absent: nothing
    } cases[] = {
        {"rd=node1:/dev/nst0", "node1"},
        {"RD=node1.example.com:/backup/aftd", "node1.example.com"},
        {"rd=10.0.0.7:/dev/nst1", "10.0.0.7"},
        {"rd=[fe80::1]:/dev/nst0", "fe80::1"},
        {"rd=fe80::1:/dev/nst0", "fe80::1"},
        {"rd=win1:\\\\.\\Tape0", "win1"},
        {"rd=winhost:C:\\backup", "winhost"},
        {"rd=winhost:\\\\server\\share\\dir", "winhost"},
        {"rd=host:tape0", "host"},
        // The path may name an NFS server of its own, bare or bracketed.
        {"rd=nodeA:nfs1:/export/aftd", "nodeA"},
        {"rd=nodeA:[fe80::1]:/export", "nodeA"},
        {"rd=nodeA:fe80::1:/export", "nodeA"},
        {"rd=[::1]:/dev/x", "::1"},
        {"rd=::1:/dev/x", "::1"},
        {"rd=[fe80::1]:C:\\backup", "fe80::1"},
        // Only the text decides: a host that does not resolve is still one.
        {"rd=nohost.invalid:/dev/x", "nohost.invalid"},
        {"rd=nohost.invalid:nfs1.invalid:/export", "nohost.invalid"},
        {"rd=nodeA", nullptr},
        {"rd=[]:/dev/x", nullptr},
        {"rd=[::1]/dev/x", nullptr},
        {"/dev/nst0", nullptr},
        {"rd=:/dev/nst0", nullptr},
        {"rd=[fe80::1:/dev", nullptr},
        {"rdx=host:/dev", nullptr},
        {nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(absent)");
        char *h = device_host(c.name);
        EXPECT_EQ(h ? std::string(h) : std::string("<none>"), c.host ? c.host : "<none>");
        std::free(h);
    }
}

}  // namespace
