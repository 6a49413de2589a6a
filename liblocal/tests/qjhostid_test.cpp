// Host and client identity: local names, reverse lookups, retired clients, aliases and ids.
#include "liblocal/net/qjhostid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"
#include "testutil/fresh_process.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/testfiles.h"

namespace {

// Names that must not resolve: the resolver simulation file fails them
// without asking the name service.
const char *const Unresolvable[] = {"gone.test",      "gone1.test",   "gone2.test",
                                    "elsewhere.test", "retired.test", "retired-alias",
                                    "alias-a",        "alias-b",      "expiring",
                                    "[gone.test]x",   "nic-name.test"};

class QjHostid : public ::testing::Test {
protected:
    testutil::ScopedSysroot sysroot;
    bool fresh = false;  // in the new copy of the program, where the case runs
    void SetUp() override
    {
        // This host's names, the caches and their limits are the process's.
        if (!(fresh = testutil::in_fresh_process()))
            return;
        dir = testutil::make_temp_dir("qjhostid.");
        ASSERT_FALSE(dir.empty());
        std::string cmd = "mkdir -p '" + dir + "/qvr/debug'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream rdlr(dir + "/qvr/debug/rdlr");
        for (const char *name : Unresolvable)
            rdlr << "dnslu " << name << " sim_error\n";
        // Reverse lookups of other addresses (when allowed) give one name.
        rdlr << "rdnslu * nic-name.test\n";
        rdlr.close();
        qj_set_sysroot(dir);
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        local = host;
        shortname = local.substr(0, local.find('.'));
    }
    void TearDown() override
    {
        if (fresh) {
            ASSERT_EQ(testutil::remove_tree(dir), 0);
        }
    }
    static hostlist_entry *dns_entry(const char *name)
    {
        hostlist *l = hostcache_dns_list();
        int32_t pos = 0;
        return hostlist_bsearch(l->items, l->count, name, &pos);
    }
    static hostlist_entry *client_head(const char *name)
    {
        return hostlist_lookup(hostcache_client_list(), name);
    }
    std::string capture_stderr(void (*fn)())
    {
        std::string path = dir + "/stderr.out";
        int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        fflush(stderr);
        int saved = dup(STDERR_FILENO);
        dup2(fd, STDERR_FILENO);
        fn();
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(fd);
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir, local, shortname;
};

TEST_F(QjHostid, LocalNamesAreMine)
{
    if (!fresh)
        return;
    EXPECT_EQ(is_myname(nullptr), 1);
    for (const char *name :
         {"::1", "127.0.0.1", "localhost", "LocalHost", "localhost6.localdomain6", "ip6-loopback"})
        EXPECT_EQ(is_myname(name), 1) << name;
    EXPECT_EQ(is_myname(local.c_str()), 1);
    EXPECT_EQ(is_myname(shortname.c_str()), 1) << shortname;
    // None of these needed the cache.
    EXPECT_EQ(dns_entry("::1"), nullptr);
    EXPECT_EQ(dns_entry("localhost6.localdomain6"), nullptr);

    // A name that does not resolve is not this host, and is remembered as such.
    EXPECT_EQ(is_myname("elsewhere.test"), 0);
    hostlist_entry *e = dns_entry("elsewhere.test");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, STATUS_UNKNOWN_HOST);
}

TEST_F(QjHostid, LocalGroupHoldsTheHostsNames)
{
    if (!fresh)
        return;
    char *primary = get_primaryhostname("localhost");
    ASSERT_NE(primary, nullptr);
    hostlist *l = hostcache_dns_list();
    ASSERT_NE(l->self, nullptr);
    EXPECT_STREQ(primary, l->self->name);
    free(primary);
    // The short name, "localhost" and the local name share the group.
    EXPECT_EQ(hostlist_lookup(l, shortname.c_str()), l->self);
    EXPECT_EQ(hostlist_lookup(l, "localhost"), l->self);
    EXPECT_EQ(samehost("localhost", local.c_str()), 1);
    EXPECT_EQ(samehost(shortname.c_str(), local.c_str()), 1);
    EXPECT_EQ(samehost("same", "SAME"), 1);
    EXPECT_EQ(samehost("gone1.test", "gone2.test"), 0);
    EXPECT_EQ(samehost(nullptr, "gone1.test"), 0);
}

TEST_F(QjHostid, InterfaceNamesAreMineWhenReverseLookupsAreAllowed)
{
    if (!fresh)
        return;
    qj_ifaddress *list = nullptr;
    std::string address;
    if (qj_get_ifaddresses(&list) == 0) {
        for (qj_ifaddress *n = list; n && address.empty(); n = n->next) {
            const auto *a = reinterpret_cast<const struct sockaddr *>(&n->address);
            char text[QJ_INET_ADDRSTRLEN];
            if (!qj_inet_isloopback(a) && !qj_inet_isanyaddr(a) && !qj_inet_islinklocal(a) &&
                qj_inet_ntop(a, text, sizeof text))
                address = text;
        }
        qj_free_ifaddresses(list);
    }
    if (address.empty())
        GTEST_SKIP() << "no interface address besides loopback";
    // Banned: the address has no name, and is not taken for this host.
    EXPECT_EQ(is_myname("nic-name.test"), 0);
    dnscache_list_remove_byname("nic-name.test");
    errinfo *err = qj_set_rdns_state("cached");
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(is_myname(address.c_str()), 1) << address;
    EXPECT_EQ(is_myname("nic-name.test"), 1);
    EXPECT_EQ(hostlist_lookup(hostcache_dns_list(), address.c_str()), hostcache_dns_list()->self);
    EXPECT_EQ(samehost("nic-name.test", local.c_str()), 1);
}

TEST_F(QjHostid, RetiredClientsAreNeverResolved)
{
    if (!fresh)
        return;
    ASSERT_EQ(client_state_mutex_lock(), 0);
    const char *aliases[] = {"retired-alias", nullptr};
    EXPECT_EQ(client_state_list_add_client("retired.test", aliases), 1);
    ASSERT_EQ(client_state_mutex_unlock(), 0);

    EXPECT_EQ(is_host_an_active_client("RETIRED.test"), 0);
    EXPECT_EQ(is_host_an_active_client("retired-alias"), 0);
    EXPECT_EQ(is_host_an_active_client("other"), 1);
    EXPECT_EQ(is_host_an_active_client(nullptr), 0);
    EXPECT_EQ(is_myname("retired.test"), 0);
    EXPECT_EQ(get_primaryhostname("retired-alias"), nullptr);
    EXPECT_EQ(dns_entry("retired.test"), nullptr);
    EXPECT_EQ(dns_entry("retired-alias"), nullptr);

    client_state_list_remove_byname("retired.test");
    EXPECT_EQ(is_host_an_active_client("retired.test"), 1);
    EXPECT_EQ(is_myname("retired.test"), 0);
    hostlist_entry *e = dns_entry("retired.test");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, STATUS_UNKNOWN_HOST);

    ASSERT_EQ(client_state_mutex_lock(), 0);
    free_client_state_hostlist_cache();
    EXPECT_EQ(hostcache_client_state_list()->count, 0);
    ASSERT_EQ(client_state_mutex_unlock(), 0);
    EXPECT_EQ(is_host_an_active_client("retired-alias"), 1);
}

TEST_F(QjHostid, NegativeAnswersLastTheirTimeToLive)
{
    if (!fresh)
        return;
    const time_t now = svc_time();
    char name[] = "gone.test";
    EXPECT_EQ(is_validhostname(name), 0);
    hostlist_entry *e = dns_entry("gone.test");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, STATUS_UNKNOWN_HOST);
    EXPECT_EQ(e->expires, now + 1800);

    dns_cache_set_ttls(-1, 5);
    int32_t pos = 0, neg = 0;
    dns_cache_get_ttls(&pos, &neg);
    EXPECT_EQ(pos, 1800);
    EXPECT_EQ(neg, 5);
    // Still within its lifetime: not asked again.
    EXPECT_EQ(is_validhostname(name), 0);
    EXPECT_EQ(dns_entry("gone.test")->expires, now + 1800);
    // Expired: asked again, with the new lifetime.
    dns_entry("gone.test")->expires = now - 1;
    EXPECT_EQ(is_validhostname(name), 0);
    EXPECT_EQ(dns_entry("gone.test")->expires, now + 5);

    dnscache_list_remove_byname("gone.test");
    EXPECT_EQ(dns_entry("gone.test")->status, STATUS_DELETED);
    dnscache_list_remove_byname(nullptr);
}

TEST_F(QjHostid, ValidHostnames)
{
    if (!fresh)
        return;
    for (const char *name : {"localhost", "::1", "127.0.0.1"}) {
        std::vector<char> text(name, name + strlen(name) + 1);
        EXPECT_EQ(is_validhostname(text.data()), 1) << name;
    }
    EXPECT_EQ(is_validhostname(nullptr), 1);
    std::vector<char> own(local.begin(), local.end());
    own.push_back(0);
    EXPECT_EQ(is_validhostname(own.data()), 1);

    // Brackets around an address go, in the caller's text.
    const struct {
        const char *in;
        int valid;
        const char *after;
    } brackets[] = {
        {"[::1]", 1, "::1"},
        {"[127.0.0.1]", 1, "127.0.0.1"},
        {"[gone.test]x", 0, "[gone.test]x"},
        {"[gone1.test]", 0, "gone1.test"},
    };
    for (const auto &c : brackets) {
        std::string text = c.in;
        EXPECT_EQ(is_validhostname(text.data()), c.valid) << c.in;
        EXPECT_STREQ(text.c_str(), c.after) << c.in;
    }
}

TEST_F(QjHostid, ClientsAndTheirAliases)
{
    if (!fresh)
        return;
    const char *aliases[] = {"alias-a", nullptr};
    EXPECT_EQ(client_list_add_client("ClientA", aliases), 1);
    EXPECT_EQ(client_list_add_client(nullptr, aliases), 0);
    EXPECT_EQ(sameclient("clienta", "CLIENTA"), 1);
    EXPECT_EQ(sameclient("alias-a", "ClientA"), 1);
    EXPECT_EQ(sameclient("ALIAS-A", "clienta"), 1);
    EXPECT_EQ(sameclient("gone1.test", "gone2.test"), 0);  // neither is a client
    EXPECT_EQ(sameclient("alias-a", "gone1.test"), 0);
    EXPECT_EQ(sameclient(nullptr, "ClientA"), 0);
    char *primary = get_primaryclientname("ALIAS-A");
    ASSERT_NE(primary, nullptr);
    EXPECT_STREQ(primary, "ClientA");
    free(primary);

    // A name that resolves to no known client gets no client group.
    EXPECT_EQ(get_primaryclientname("localhost"), nullptr);
    EXPECT_EQ(client_head("localhost"), nullptr);

    // Re-adding replaces the group.
    const char *others[] = {"alias-b", nullptr};
    EXPECT_EQ(client_list_add_client("clienta", others), 1);
    EXPECT_EQ(client_head("alias-a")->status, STATUS_DELETED);
    EXPECT_EQ(client_head("alias-b"), client_head("clienta"));

    client_list_remove_byname("ClientA");
    EXPECT_EQ(get_primaryclientname("alias-b"), nullptr);
    free_client_hostlist_cache();
    EXPECT_EQ(hostcache_client_list()->count, 0);
}

TEST_F(QjHostid, UpdateStyleDecidesClientExpiry)
{
    if (!fresh)
        return;
    EXPECT_EQ(get_client_cache_update_style(), 0);
    ASSERT_EQ(client_list_add_client("expiring", nullptr), 1);
    EXPECT_EQ(client_head("expiring")->expires, svc_time() + 1800);
    for (int style : {1, 2}) {
        set_client_cache_update_style(style);
        EXPECT_EQ(get_client_cache_update_style(), style);
        ASSERT_EQ(client_list_add_client("forever", nullptr), 1);
        EXPECT_EQ(client_head("forever")->expires, HOSTCACHE_NEVER_EXPIRES);
    }
    set_client_cache_update_style(3);
    ASSERT_EQ(client_list_add_client("forever", nullptr), 1);
    EXPECT_EQ(client_head("forever")->expires, svc_time() + 1800);
    set_client_cache_update_style(0);

    // An expired client group is no longer an answer.
    client_head("expiring")->expires = svc_time() - 1;
    char *primary = get_primaryclientname("expiring");
    EXPECT_EQ(primary, nullptr);
    free(primary);
}

TEST_F(QjHostid, ClientIds)
{
    if (!fresh)
        return;
    qjui_t id;
    memset(&id, 0xff, sizeof id);
    EXPECT_EQ(get_cached_client_id("ClientA", &id), 0);
    EXPECT_EQ(qjui_is_zeroid(&id), 1);

    const char *aliases[] = {"alias-a", nullptr};
    ASSERT_EQ(client_list_add_client("ClientA", aliases), 1);
    memset(&id, 0xff, sizeof id);
    EXPECT_EQ(get_cached_client_id("ClientA", &id), 0);  // never set
    EXPECT_EQ(qjui_is_zeroid(&id), 1);

    qjui_t set;
    qjui_create(&set, QJUI_TYPE_SAVESET, 4242);
    EXPECT_EQ(cache_client_id("alias-a", &set), 1);
    EXPECT_EQ(get_cached_client_id("CLIENTA", &id), 1);
    EXPECT_EQ(qjui_cmp(&id, &set), 0);
    EXPECT_EQ(cache_client_id("unknown-client", &set), 0);
    EXPECT_EQ(cache_client_id(nullptr, &set), 0);
    EXPECT_EQ(get_cached_client_id("ClientA", nullptr), 0);
}

// The limits are read once per process: each case runs in a child.
TEST_F(QjHostid, CacheSizeLimitsFromTheEnvironment)
{
    if (!fresh)
        return;
    struct Case {
        const char *dns, *clients;
        int32_t want_dns, want_clients;
    } cases[] = {
        {"1000", nullptr, HOSTCACHE_DNS_MIN_LIMIT, HOSTCACHE_CLIENT_MIN_LIMIT},
        {"200000", "2000000", 200000, 2000000},
        {"131071", "1048575", HOSTCACHE_DNS_MIN_LIMIT, HOSTCACHE_CLIENT_MIN_LIMIT},
        {"abc", "", HOSTCACHE_DNS_MIN_LIMIT, HOSTCACHE_CLIENT_MIN_LIMIT},
    };
    for (const Case &c : cases) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("MAX_DNS_CACHE_SIZE", c.dns, 1);
            if (c.clients)
                setenv("MAX_CLIENTS_CACHE_SIZE", c.clients, 1);
            else
                unsetenv("MAX_CLIENTS_CACHE_SIZE");
            is_myname(nullptr);
            bool ok = hostlist_size_limit(hostcache_dns_list()) == c.want_dns &&
                      hostlist_size_limit(hostcache_client_list()) == c.want_clients &&
                      hostlist_size_limit(hostcache_client_state_list()) == c.want_clients;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.dns;
    }
}

TEST_F(QjHostid, DebugRequestsFlushAndPrint)
{
    if (!fresh)
        return;
    EXPECT_EQ(is_myname("gone.test"), 0);
    ASSERT_EQ(client_list_add_client("ClientA", nullptr), 1);
    ASSERT_EQ(client_state_mutex_lock(), 0);
    ASSERT_EQ(client_state_list_add_client("retired.test", nullptr), 1);
    ASSERT_EQ(client_state_mutex_unlock(), 0);

    PrintDnsCache = 1;
    PrintInactiveClientsCache = 1;
    std::string out = capture_stderr(dns_check_dbg_op);
    EXPECT_EQ(PrintDnsCache, 0);
    EXPECT_EQ(PrintInactiveClientsCache, 0);
    for (const char *want :
         {"DNS (level I) cache:", "DNS (level II) cache:", "Clients cache:", "Size: 1 clients:",
          "Inactive Client's cache: (Clients in Retired or Decommissioned state)"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;

    FlushDnsCache = 1;
    is_myname("localhost");
    EXPECT_EQ(FlushDnsCache, 0);
    EXPECT_EQ(hostcache_dns_list()->count, 0);
    EXPECT_EQ(hostcache_client_list()->count, 0);
    EXPECT_EQ(hostcache_client_state_list()->count, 1);  // kept
}

TEST_F(QjHostid, ConcurrentQuestions)
{
    if (!fresh)
        return;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 6; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                char gone[] = "gone1.test";
                std::string client = "client-" + std::to_string(t) + "-" + std::to_string(i % 7);
                if (is_myname(local.c_str()) != 1 || samehost("localhost", local.c_str()) != 1 ||
                    is_myname("gone2.test") != 0 || is_validhostname(gone) != 0)
                    ++wrong;
                if (client_list_add_client(client.c_str(), nullptr) != 1 ||
                    sameclient(client.c_str(), client.c_str()) != 1)
                    ++wrong;
                char *p = get_primaryclientname(client.c_str());
                if (!p || client != p)
                    ++wrong;
                free(p);
                if (i % 50 == 0)
                    dnscache_list_remove_byname("gone2.test");
            }
        });
    for (auto &th : pool)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
