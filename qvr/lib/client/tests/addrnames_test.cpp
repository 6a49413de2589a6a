// The client and host names of a peer address.
#include "qvr/lib/client/addrnames.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <string>

#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjsocket.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/tests/client_testutil.h"

namespace {

TEST(AddrNames, NamesOfAnAddress)
{
    resdbt::Tree tree;
    free_client_hostlist_cache();  // names other tests registered
    char local[256];
    qj_getlocalhost(local, sizeof local);  // what "localhost" stands for
    std::string dir = testutil::make_temp_dir("vallistbyaddr");
    resdb *db = resdbt::dir_with(
        dir + "/db",
        clienttest::resources({{"QVR client", {{"name", "va-canon"}, {"aliases", local}}},
                               {"QVR client", {{"name", "va-canon2"}, {"aliases", "va-mapped"}}}}));
    set_clientname_db(db);
    EXPECT_EQ(get_clientname_db(), db);

    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    const auto *addr = reinterpret_cast<sockaddr *>(&sin);
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = in6addr_loopback;
    const auto *addr6 = reinterpret_cast<sockaddr *>(&sin6);
    auto mapped = [](const char *numeric, char *out, size_t size) {
        const std::string n = numeric;
        snprintf(out, size, "%s", n == "127.0.0.1" || n == "::1" ? "va-mapped" : "");
        return 0;
    };
    const struct {
        const char *rdns;
        const sockaddr *address;
        vallistbyaddr_name_fn callback;
        const char *expected;  // the names joined with ","
    } cases[] = {
        {"uncached", addr, nullptr, "va-canon,localhost"},  // reverse look-up allowed
        {"banned", addr, mapped, "va-canon2,va-mapped"},    // the name function instead
        {"banned", addr6, mapped, "va-canon2,va-mapped"},
        {"banned", addr, nullptr, ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(qj_set_rdns_state(c.rdns), nullptr);
        val *names = vallistbyaddr(c.address, c.callback);
        std::string joined;
        for (val *v = names; v; v = v->next)
            joined += (joined.empty() ? "" : ",") + std::string(v->text);
        EXPECT_EQ(joined, c.expected) << c.rdns;
        vallist_free(names);
    }
    qj_set_rdns_state("banned");

    sockaddr unix_addr{};
    unix_addr.sa_family = AF_UNIX;
    EXPECT_EQ(vallistbyaddr(&unix_addr, nullptr), nullptr);

    set_clientname_db(nullptr);
    EXPECT_EQ(get_clientname_db(), nullptr);
    EXPECT_EQ(db->ops->close(db), nullptr);
    free_client_hostlist_cache();  // names this test registered
    testutil::remove_tree(dir);
}

}  // namespace
