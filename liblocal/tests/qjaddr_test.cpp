// Network addresses: texts, comparison under masks and prefixes (IPv4, IPv6
// and IPv4-mapped), family operations and the local interface list.
#include "liblocal/net/qjaddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <string>
#include <sys/un.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/tests/qjnet_fixture.h"

namespace {

// A socket address made by the system's own parser.
sockaddr_storage addr(const char *text, uint16_t port = 0)
{
    sockaddr_storage ss{};
    if (strchr(text, ':')) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET6, text, &s6->sin6_addr), 1) << text;
    } else {
        auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET, text, &s4->sin_addr), 1) << text;
    }
    return ss;
}

const sockaddr *sa(const sockaddr_storage &ss)
{
    return reinterpret_cast<const sockaddr *>(&ss);
}

class QjAddr : public ::testing::Test {
protected:
    NetSandbox box;
};

TEST_F(QjAddr, PtonAgreesWithTheSystemParser)
{
    struct {
        const char *text;
        int family;
    } cases[] = {{"127.0.0.1", AF_INET},    {"10.1.2.3", AF_INET},         {"::1", AF_INET6},
                 {"2001:db8::5", AF_INET6}, {"::ffff:10.1.2.3", AF_INET6}, {"fe80::1", AF_INET6}};
    for (const auto &c : cases) {
        sockaddr_storage out{}, want = addr(c.text);
        ASSERT_EQ(qj_inet_pton(c.text, reinterpret_cast<sockaddr *>(&out)), 0) << c.text;
        EXPECT_EQ(out.ss_family, c.family) << c.text;
        EXPECT_EQ(memcmp(&out, &want, qj_inet_getlen(sa(want))), 0) << c.text;
    }
    sockaddr_storage out{};
    errno = 0;
    EXPECT_EQ(qj_inet_pton("localhost", reinterpret_cast<sockaddr *>(&out)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qj_inet_pton("10.1.2.999", reinterpret_cast<sockaddr *>(&out)), -1);
    EXPECT_EQ(qj_inet_pton("2001:db8::zz", reinterpret_cast<sockaddr *>(&out)), -1);
    EXPECT_EQ(qj_inet_isvalidaddr("10.1.2.3"), 1);
    EXPECT_EQ(qj_inet_isvalidaddr("host.example"), 0);
}

TEST_F(QjAddr, NtopShowsMappedAddressesAsIpv4)
{
    struct {
        const char *in, *out;
    } cases[] = {{"10.1.2.3", "10.1.2.3"},       {"::ffff:10.1.2.3", "10.1.2.3"},
                 {"2001:db8::5", "2001:db8::5"}, {"::1", "::1"},
                 {"fe80::1", "fe80::0:0:0:1"},   {"0.0.0.0", "0.0.0.0"}};
    for (const auto &c : cases) {
        sockaddr_storage ss = addr(c.in, 111);
        char buf[QJ_INET_ADDRSTRLEN];
        ASSERT_NE(qj_inet_ntop(sa(ss), buf, sizeof buf), nullptr) << c.in;
        EXPECT_STREQ(buf, c.out);
    }
    sockaddr_storage un{};
    un.ss_family = AF_UNIX;
    char buf[64];
    EXPECT_EQ(qj_inet_ntop(sa(un), buf, sizeof buf), nullptr);
    EXPECT_EQ(qj_error_get_last(), qj_error_from_gai(EAI_FAMILY));
}

TEST_F(QjAddr, AddrcmpTreatsMappedAsIpv4AndIgnoresPorts)
{
    struct {
        const char *a;
        uint16_t pa;
        const char *b;
        uint16_t pb;
        int want;
    } cases[] = {
        {"10.1.2.3", 111, "::ffff:10.1.2.3", 2049, 0},
        {"::ffff:10.1.2.3", 1, "10.1.2.3", 2, 0},
        {"10.1.2.3", 0, "10.1.2.4", 0, -1},
        {"10.1.2.3", 0, "2001:db8::a01:203", 0, -1},
        {"2001:db8::5", 7, "2001:db8::5", 8, 0},
        {"2001:db8::5", 0, "2001:db8::6", 0, -1},
        {"::ffff:10.1.2.3", 0, "::ffff:10.1.2.3", 0, 0},
    };
    for (const auto &c : cases) {
        sockaddr_storage a = addr(c.a, c.pa), b = addr(c.b, c.pb);
        EXPECT_EQ(qj_inet_addrcmp(sa(a), sa(b)), c.want) << c.a << " vs " << c.b;
    }
    sockaddr_storage zero{}, a = addr("10.1.2.3");
    EXPECT_EQ(qj_inet_addrcmp(sa(zero), sa(a)), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(QjAddr, NetmaskComparison)
{
    struct {
        const char *a, *b, *mask;
        int sign;  // -1, 0, 1
    } cases[] = {
        {"10.1.2.3", "10.1.9.9", "255.255.0.0", 0},
        {"10.1.2.3", "10.1.9.9", "255.255.255.0", -1},
        {"10.1.9.9", "10.1.2.3", "255.255.255.0", 1},
        {"10.1.2.3", "192.168.7.7", "0.0.0.0", 0},
        {"2001:db8::1", "10.1.2.3", "0.0.0.0", 0},
        {"::ffff:10.1.2.3", "10.1.9.9", "255.255.0.0", 0},
        {"2001:db8:1::5", "2001:db8:1::9", "ffff:ffff:ffff::", 0},
        {"2001:db8:1::5", "2001:db8:2::5", "ffff:ffff:ffff::", -1},
        {"2001:db8:1::5", "2001:db8:1::5", "::", 0},
    };
    for (const auto &c : cases) {
        sockaddr_storage a = addr(c.a), b = addr(c.b), m = addr(c.mask);
        int rc = qj_inet_addrcmp_netmask(sa(a), sa(b), sa(m));
        EXPECT_EQ((rc > 0) - (rc < 0), c.sign) << c.a << " " << c.b << " /" << c.mask;
    }
}

TEST_F(QjAddr, PrefixComparisonUsesTheAddressFamily)
{
    struct {
        const char *a, *b;
        int prefix;
        bool equal;
    } cases[] = {
        {"10.1.2.3", "10.1.9.9", 16, true},
        {"10.1.2.3", "10.1.9.9", 24, false},
        {"10.1.2.3", "::ffff:10.1.200.1", 16, true},
        {"10.1.2.3", "10.2.2.3", 0, true},
        // Same last four bytes, different networks: a 48-bit IPv6 prefix tells them apart.
        {"2001:db8:1::5", "2001:db8:2::5", 48, false},
        {"2001:db8:1::5", "2001:db8:1:ffff::9", 48, true},
        {"2001:db8:1::5", "2001:db8:1::5", 128, true},
        {"2001:db8:1::5", "2001:db8:1::6", 127, false},
        {"10.1.2.3", "2001:db8::a01:203", 24, false},
    };
    for (const auto &c : cases) {
        sockaddr_storage a = addr(c.a), b = addr(c.b);
        EXPECT_EQ(qj_inet_addrcmp_prefix(sa(a), sa(b), c.prefix) == 0, c.equal)
            << c.a << " " << c.b << " /" << c.prefix;
    }
    sockaddr_storage a = addr("10.1.2.3");
    EXPECT_EQ(qj_inet_addrcmp_prefix(sa(a), sa(a), 129), -1);
}

TEST_F(QjAddr, NetmaskAndPrefixRoundTrip)
{
    struct {
        int family, prefix;
        const char *text;
    } cases[] = {{AF_INET, 0, "0.0.0.0"},
                 {AF_INET, 8, "255.0.0.0"},
                 {AF_INET, 23, "255.255.254.0"},
                 {AF_INET, 32, "255.255.255.255"},
                 {AF_INET6, 56, "ffff:ffff:ffff:ff00::"},
                 {AF_INET6, 0, "::"},
                 {AF_INET6, 65, "ffff:ffff:ffff:ffff:8000::"},
                 {AF_INET6, 128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}};
    for (const auto &c : cases) {
        sockaddr_storage m{};
        ASSERT_EQ(qj_inet_netmask_from_prefix(c.family, c.prefix, reinterpret_cast<sockaddr *>(&m)),
                  0);
        sockaddr_storage want = addr(c.text);
        EXPECT_EQ(m.ss_family, c.family);
        EXPECT_EQ(memcmp(&m, &want, qj_inet_getlen(sa(want))), 0) << c.text;
        EXPECT_EQ(qj_inet_prefix_from_netmask(sa(m)), c.prefix) << c.text;
    }
    sockaddr_storage m{};
    errno = 0;
    EXPECT_EQ(qj_inet_netmask_from_prefix(AF_INET6, 129, reinterpret_cast<sockaddr *>(&m)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qj_inet_netmask_from_prefix(AF_INET, -1, reinterpret_cast<sockaddr *>(&m)), -1);
    EXPECT_EQ(qj_inet_netmask_from_prefix(AF_UNIX, 8, reinterpret_cast<sockaddr *>(&m)), 0);
    EXPECT_EQ(m.ss_family, 0);  // left untouched
}

TEST_F(QjAddr, ClassificationTables)
{
    struct {
        const char *text;
        int loopback, any, linklocal;
    } cases[] = {{"127.0.0.1", 1, 0, 0},        {"127.9.9.9", 1, 0, 0},  {"::1", 1, 0, 0},
                 {"::ffff:127.0.0.1", 1, 0, 0}, {"0.0.0.0", 0, 1, 0},    {"::", 0, 1, 0},
                 {"10.1.2.3", 0, 0, 0},         {"fe80::1", 0, 0, 1},    {"febf::1", 0, 0, 1},
                 {"fec0::1", 0, 0, 0},          {"2001:db8::1", 0, 0, 0}};
    for (const auto &c : cases) {
        sockaddr_storage a = addr(c.text);
        EXPECT_EQ(qj_inet_isloopback(sa(a)), c.loopback) << c.text;
        EXPECT_EQ(qj_inet_isanyaddr(sa(a)), c.any) << c.text;
        EXPECT_EQ(qj_inet_islinklocal(sa(a)), c.linklocal) << c.text;
        EXPECT_EQ(qj_inet_isafinet(sa(a)), 1);
    }
    for (const char *n :
         {"localhost", "LOCALHOST", "localhost6", "loopback", "localhost.localdomain",
          "localhost6.localdomain6", "ip6-localhost", "ip6-loopback"})
        EXPECT_EQ(qj_inet_isloopback_name(n), 1) << n;
    EXPECT_EQ(qj_inet_isloopback_name("localhost2"), 0);
    EXPECT_EQ(qj_inet_isloopback_name(nullptr), 0);
    EXPECT_EQ(qj_inet_getaf("10.1.2.3"), AF_INET);
    EXPECT_EQ(qj_inet_getaf("::1"), AF_INET6);
    EXPECT_EQ(qj_inet_getaf("host"), 0);
}

TEST_F(QjAddr, PortsLengthsAndRawAddresses)
{
    sockaddr_storage a4 = addr("10.0.0.1", 111), a6 = addr("2001:db8::1", 2049);
    EXPECT_EQ(qj_inet_getport(sa(a4)), htons(111));
    EXPECT_EQ(qj_inet_getport(sa(a6)), htons(2049));
    qj_inet_setport(reinterpret_cast<sockaddr *>(&a6), htons(7));
    EXPECT_EQ(reinterpret_cast<sockaddr_in6 *>(&a6)->sin6_port, htons(7));
    EXPECT_EQ(qj_inet_getlen(sa(a4)), 16u);
    EXPECT_EQ(qj_inet_getlen(sa(a6)), 28u);

    sockaddr_storage un{};
    EXPECT_EQ(qj_inet_setunixaddr(reinterpret_cast<sockaddr *>(&un), "/tmp/sock"), 0);
    EXPECT_EQ(qj_inet_getlen(sa(un)), strlen("/tmp/sock") + 2);
    EXPECT_EQ(qj_inet_getport(sa(un)), 0);
    EXPECT_EQ(errno, EINVAL);
    std::string longest(107, 'p'), too_long(108, 'p');
    EXPECT_EQ(qj_inet_setunixaddr(reinterpret_cast<sockaddr *>(&un), longest.c_str()), 0);
    EXPECT_STREQ(reinterpret_cast<sockaddr_un *>(&un)->sun_path, longest.c_str());
    EXPECT_EQ(qj_inet_setunixaddr(reinterpret_cast<sockaddr *>(&un), too_long.c_str()), -1);
    EXPECT_EQ(errno, EOVERFLOW);

    unsigned char raw[16] = {};
    EXPECT_EQ(qj_inet_getaddr(sa(a4), raw, 2), 0);  // never more than the size
    EXPECT_EQ(raw[0], 10);
    EXPECT_EQ(raw[2], 0);
    EXPECT_EQ(qj_inet_getaddr(sa(a6), raw, sizeof raw), 0);
    EXPECT_EQ(raw[0], 0x20);
    EXPECT_EQ(raw[15], 1);
    EXPECT_EQ(qj_inet_getaddr(sa(un), raw, sizeof raw), -1);

    char hex[40] = "untouched";
    EXPECT_STREQ(qj_inet_addrtohex(sa(a4), hex, sizeof hex), "0a000001");
    sockaddr_storage h6 = addr("2001:db8::1");
    EXPECT_STREQ(qj_inet_addrtohex(sa(h6), hex, sizeof hex), "20010db8001");
    strcpy(hex, "untouched");
    EXPECT_STREQ(qj_inet_addrtohex(sa(un), hex, sizeof hex), "untouched");
}

TEST_F(QjAddr, LoopbackAndAnyKeepThePort)
{
    sockaddr_storage a = addr("10.0.0.1", 99);
    qj_inet_setloopback(reinterpret_cast<sockaddr *>(&a));
    char buf[QJ_INET_ADDRSTRLEN];
    EXPECT_STREQ(qj_inet_ntop(sa(a), buf, sizeof buf), "127.0.0.1");
    EXPECT_EQ(qj_inet_getport(sa(a)), htons(99));
    sockaddr_storage b = addr("2001:db8::1", 5);
    qj_inet_setanyaddr(reinterpret_cast<sockaddr *>(&b));
    EXPECT_EQ(qj_inet_isanyaddr(sa(b)), 1);
    EXPECT_EQ(b.ss_family, AF_INET6);
    sockaddr_storage c{};
    qj_inet_init();
    qj_inet_setloopback(reinterpret_cast<sockaddr *>(&c));
    EXPECT_EQ(c.ss_family, qj_inet_ipv6_enabled() ? AF_INET6 : AF_INET);
    EXPECT_EQ(qj_inet_isloopback(sa(c)), 1);
}

TEST_F(QjAddr, ParseIpv6Prefix)
{
    struct {
        const char *text;
        int length;
    } cases[] = {{"fe80::1_/data", 7},    {"host:/path", 0},          {"a_b:c", 0},
                 {"::1:/export", 3},      {"2001:db8::5:/srv/x", 11}, {"fe80::1:C:\\dir", 7},
                 {"2001:db8::5_x_y", 11}, {"no colon here", 0},       {"::1", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(qj_inet_parseipv6addr(c.text), c.length) << c.text;
    EXPECT_EQ(qj_inet_isvalidipv6addr("::1", 0), 1);
    EXPECT_EQ(qj_inet_isvalidipv6addr("::1", 2), 0);
    EXPECT_EQ(qj_inet_isvalidipv6addr("10.1.2.3", 0), 0);
}

TEST_F(QjAddr, InterfaceListIsCachedAsSeparateCopies)
{
    qj_ifaddress *a = nullptr, *b = nullptr;
    ASSERT_EQ(qj_get_ifaddresses(&a), 0);
    ASSERT_EQ(qj_get_ifaddresses(&b), 0);
    ASSERT_NE(a, nullptr);
    bool loopback = false;
    const qj_ifaddress *x = a, *y = b;
    for (; x && y; x = x->next, y = y->next) {
        EXPECT_NE(x, y);
        EXPECT_STREQ(x->name, y->name);
        EXPECT_EQ(memcmp(&x->address, &y->address, sizeof x->address), 0);
        const auto *addr_sa = reinterpret_cast<const sockaddr *>(&x->address);
        EXPECT_TRUE(qj_inet_isafinet(addr_sa));
        EXPECT_EQ(x->prefix,
                  qj_inet_prefix_from_netmask(reinterpret_cast<const sockaddr *>(&x->netmask)));
        if (qj_inet_isloopback(addr_sa)) {
            loopback = true;
            static const unsigned char zero[6] = {};
            EXPECT_EQ(memcmp(x->mac, zero, 6), 0);
        }
        if (x->address.ss_family == AF_INET6) {
            char buf[QJ_INET_ADDRSTRLEN];
            EXPECT_STREQ(qj_inet_ntop(reinterpret_cast<const sockaddr *>(&x->broadcast), buf,
                                      sizeof buf),
                         "ff02::202");
        }
    }
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(y, nullptr);
    EXPECT_TRUE(loopback);
    qj_free_ifaddresses(a);
    qj_free_ifaddresses(b);
    qj_free_ifaddresses(nullptr);

    Qj_ifaddrs_cache_nics = 0;
    qj_ifaddress *c = nullptr;
    EXPECT_EQ(qj_get_ifaddresses(&c), 0);
    EXPECT_NE(c, nullptr);
    qj_free_ifaddresses(c);
    Qj_ifaddrs_cache_nics = 1;
}

// Each IPv4 entry carries what the system's own table says of its interface:
// the name, the index and the broadcast address.
TEST_F(QjAddr, InterfaceEntriesAgreeWithTheSystemTable)
{
    ifaddrs *table = nullptr;
    ASSERT_EQ(getifaddrs(&table), 0);
    qj_ifaddress *list = nullptr;
    ASSERT_EQ(qj_get_ifaddresses(&list), 0);
    int seen = 0;
    for (const ifaddrs *e = table; e; e = e->ifa_next) {
        if (!(e->ifa_flags & IFF_UP) || !e->ifa_addr || e->ifa_addr->sa_family != AF_INET)
            continue;
        const auto *want = reinterpret_cast<const sockaddr_in *>(e->ifa_addr);
        const qj_ifaddress *n = list;
        while (n && !(n->address.ss_family == AF_INET &&
                      reinterpret_cast<const sockaddr_in *>(&n->address)->sin_addr.s_addr ==
                          want->sin_addr.s_addr))
            n = n->next;
        ASSERT_NE(n, nullptr) << e->ifa_name;
        ++seen;
        EXPECT_STREQ(n->name, e->ifa_name);
        EXPECT_EQ(n->index, static_cast<int>(if_nametoindex(e->ifa_name)));
        if ((e->ifa_flags & IFF_BROADCAST) && e->ifa_broadaddr) {
            const auto *b = reinterpret_cast<const sockaddr_in *>(&n->broadcast);
            EXPECT_EQ(b->sin_family, AF_INET) << e->ifa_name;
            EXPECT_EQ(b->sin_addr.s_addr,
                      reinterpret_cast<const sockaddr_in *>(e->ifa_broadaddr)->sin_addr.s_addr)
                << e->ifa_name;
        }
    }
    EXPECT_GT(seen, 0);  // loopback at least
    qj_free_ifaddresses(list);
    freeifaddrs(table);
}

// A numeric text is its own canonical name; no text gives an empty one.
TEST_F(QjAddr, PtohFillsTheCallersBuffer)
{
    char buf[64] = "stale";
    EXPECT_EQ(qj_inet_ptoh("198.51.100.7", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "198.51.100.7");
    EXPECT_EQ(qj_inet_ptoh(nullptr, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "");
    strcpy(buf, "kept");
    EXPECT_EQ(qj_inet_ptoh("198.51.100.7", buf, 0), buf);
    EXPECT_STREQ(buf, "kept");
}

TEST_F(QjAddr, LocalAddressesAreRecognised)
{
    sockaddr_storage lo = addr("127.0.0.1"), lo6 = addr("::1"), far = addr("198.51.100.7");
    EXPECT_EQ(qj_is_myaddress(sa(lo)), 1);
    EXPECT_EQ(qj_inet_islocaladdr(sa(lo)), 1);
    EXPECT_EQ(qj_inet_islocaladdr(sa(lo)), 1);
    EXPECT_EQ(qj_inet_islocaladdr(sa(lo6)), 1);
    EXPECT_EQ(qj_is_myaddress(sa(far)), 0);
    EXPECT_EQ(qj_inet_islocaladdr(sa(far)), 0);
    EXPECT_EQ(qj_inet_islocaladdr(nullptr), 0);

    // Every interface address is this host's, also in its IPv4-mapped form.
    qj_ifaddress *list = nullptr;
    ASSERT_EQ(qj_get_ifaddresses(&list), 0);
    for (const qj_ifaddress *n = list; n; n = n->next) {
        EXPECT_EQ(qj_is_myaddress(reinterpret_cast<const sockaddr *>(&n->address)), 1) << n->name;
        if (n->address.ss_family == AF_INET) {
            sockaddr_in6 mapped{};
            mapped.sin6_family = AF_INET6;
            mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xff;
            memcpy(mapped.sin6_addr.s6_addr + 12,
                   &reinterpret_cast<const sockaddr_in *>(&n->address)->sin_addr, 4);
            EXPECT_EQ(qj_is_myaddress(reinterpret_cast<const sockaddr *>(&mapped)), 1);
        }
    }
    qj_free_ifaddresses(list);

    char **texts = nullptr;
    ASSERT_EQ(qj_get_ipaddresses(&texts), 0);
    bool has_loopback = false;
    for (char **t = texts; *t; ++t)
        has_loopback |= strcmp(*t, "127.0.0.1") == 0 || strcmp(*t, "::1") == 0;
    EXPECT_TRUE(has_loopback);
    qj_strvfree(texts);

    sockaddr_storage preferred{};
    if (qj_get_ifaddress(reinterpret_cast<sockaddr *>(&preferred)) == 0)
        EXPECT_EQ(qj_inet_isloopback(sa(preferred)), 0);
    else
        EXPECT_EQ(errno, EADDRNOTAVAIL);
}

}  // namespace
