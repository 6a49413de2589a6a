// The host part of remote device names.
#include "qvr/lib/direct/device_host.h"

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
        {"rd=host:tape0", "host"},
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
