// The caching resolver: how often the system is asked, negative answers,
// special answers, the reverse-DNS policy and the nameinfo cache.
#include "liblocal/net/qjnamecache.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/net/qjresolv.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/tests/qjnet_fixture.h"
#include "testutil/fresh_process.h"

namespace {

// Fields that are not named stay zero, the protocol among them. The tests rely on this because
// different hints are different questions to the cache.
addrinfo hints_of(int flags, int socktype = 0, int family = AF_UNSPEC)
{
    addrinfo h{};
    h.ai_flags = flags;
    h.ai_family = family;
    h.ai_socktype = socktype;
    return h;
}

sockaddr_storage addr(const char *text)
{
    sockaddr_storage ss{};
    if (strchr(text, ':')) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        s6->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text, &s6->sin6_addr), 1);
    } else {
        auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
        s4->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text, &s4->sin_addr), 1);
    }
    return ss;
}

// The pointer refers to the caller's storage, so that must be a variable that outlives the call
// using it.
const sockaddr *sa(const sockaddr_storage &ss)
{
    return reinterpret_cast<const sockaddr *>(&ss);
}

int reverse(const char *text, char *host, size_t size, int flags)
{
    sockaddr_storage ss = addr(text);
    // No service buffer is passed, so this asks for the host name alone; the address length
    // follows from the family.
    return qj_getnameinfo(sa(ss), qj_inet_getlen(sa(ss)), host, size, nullptr, 0, flags);
}

class QjNameCache : public ::testing::Test {
protected:
    // The caches and the reverse lookup state are the process's.
    void SetUp() override { fresh = testutil::in_fresh_process(); }
    bool fresh = false;  // in the new copy of the program, where the case runs
    NetSandbox box;
};

TEST_F(QjNameCache, RepeatedQuestionAsksTheSystemOnce)
{
    // Outside the new process there is nothing to check, so the case ends here.
    if (!fresh)
        return;
    box.trace();
    addrinfo h = hints_of(0, SOCK_STREAM);
    addrinfo *a = nullptr, *b = nullptr;
    ASSERT_EQ(qj_getaddrinfo("127.0.0.1", nullptr, &h, &a), 0);
    ASSERT_EQ(qj_getaddrinfo("127.0.0.1", nullptr, &h, &b), 0);
    EXPECT_EQ(box.forward_asks(), 1);
    // Each caller owns a separate copy of the same answer.
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->ai_addr, b->ai_addr);
    // The lengths are compared first because memcmp reads ai_addrlen bytes from both addresses.
    EXPECT_EQ(a->ai_addrlen, b->ai_addrlen);
    EXPECT_EQ(memcmp(a->ai_addr, b->ai_addr, a->ai_addrlen), 0);
    qj_freeaddrinfo(a);
    qj_freeaddrinfo(b);

    addrinfo d = hints_of(0, SOCK_DGRAM);
    ASSERT_EQ(qj_getaddrinfo("127.0.0.1", nullptr, &d, &a), 0);
    // The socket type is part of the question, so asking for SOCK_DGRAM misses the stored
    // SOCK_STREAM answer and the system is asked again.
    EXPECT_EQ(box.forward_asks(), 2);
    EXPECT_EQ(a->ai_socktype, SOCK_DGRAM);
    qj_freeaddrinfo(a);

    // This call looks in the cache alone. It finds the first answer, and the count of asks stays
    // at 2.
    ASSERT_EQ(qj_getaddrinfo_from_cache("127.0.0.1", nullptr, &h, &a), 0);
    qj_freeaddrinfo(a);
    EXPECT_EQ(box.forward_asks(), 2);
    qj_freeaddrinfo(nullptr);
}

TEST_F(QjNameCache, ConcurrentCallersShareTheCache)
{
    if (!fresh)
        return;
    box.trace();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&failures] {
            addrinfo h = hints_of(AI_NUMERICHOST, SOCK_STREAM);
            for (int i = 0; i < 200; ++i) {
                addrinfo *res = nullptr;
                // Port text "111" has to arrive in network byte order, hence htons. The null check
                // on res comes before the fields are read.
                if (qj_getaddrinfo("::1", "111", &h, &res) != 0 || !res ||
                    res->ai_family != AF_INET6 ||
                    reinterpret_cast<sockaddr_in6 *>(res->ai_addr)->sin6_port != htons(111))
                    ++failures;
                qj_freeaddrinfo(res);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Threads that miss together each ask; later questions are answered by the cache.
    EXPECT_GE(box.forward_asks(), 1);
    // A thread can miss just on its first question, so 8 threads with 1600 questions cause at most
    // 8 asks.
    EXPECT_LE(box.forward_asks(), 8);
}

TEST_F(QjNameCache, MissingNameIsAskedTwiceThenServedNegatively)
{
    if (!fresh)
        return;
    box.trace();
    // AI_NUMERICHOST makes the system refuse a name at once without any network traffic, so the
    // failure is the same on each machine.
    addrinfo h = hints_of(AI_NUMERICHOST);
    // The pointer starts as something other than null, to show that a failed call clears it.
    addrinfo *res = reinterpret_cast<addrinfo *>(&h);
    EXPECT_EQ(qj_getaddrinfo("no-such-name", nullptr, &h, &res), EAI_NONAME);
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(box.forward_asks(), 2);  // the lookup and its retry
    EXPECT_EQ(qj_error_get_last(), qj_error_from_gai(EAI_NONAME));

    // The host name is compared without regard to case, so the stored failure answers this and the
    // count stays at 2.
    EXPECT_EQ(qj_getaddrinfo("NO-SUCH-NAME", nullptr, &h, &res), EAI_NONAME);
    EXPECT_EQ(box.forward_asks(), 2);
    EXPECT_EQ(qj_getaddrinfo_from_cache("no-such-name", nullptr, &h, &res), EAI_NONAME);
    EXPECT_EQ(res, nullptr);

    EXPECT_EQ(qj_inet_addrinfo_cache_remove("no-such-name", nullptr, &h), 0);
    EXPECT_EQ(qj_inet_addrinfo_cache_remove("no-such-name", nullptr, &h), QJERR_ENOENT);
    // EAI_NODATA says the cache has no entry, while EAI_NONAME above was a stored failure. The
    // removal turned the one into the other.
    EXPECT_EQ(qj_getaddrinfo_from_cache("no-such-name", nullptr, &h, &res), EAI_NODATA);
    EXPECT_EQ(qj_getaddrinfo("no-such-name", nullptr, &h, &res), EAI_NONAME);
    // The entry was gone, so the lookup and its retry ran again: 2 + 2 = 4.
    EXPECT_EQ(box.forward_asks(), 4);

    // With caching off every question goes to the system.
    Qj_inet_cache_addrs = 0;
    // The call before this has just stored a failure under the same question, yet it is not used,
    // and two more asks make 6.
    EXPECT_EQ(qj_getaddrinfo("no-such-name", nullptr, &h, &res), EAI_NONAME);
    EXPECT_EQ(box.forward_asks(), 6);
    Qj_inet_cache_addrs = 1;
}

TEST_F(QjNameCache, TimesToLive)
{
    if (!fresh)
        return;
    int32_t pos = 0, neg = 0;
    qj_inet_cache_get_ttls(&pos, &neg);
    EXPECT_EQ(pos, 1800);
    EXPECT_EQ(neg, 1800);
    // A negative value leaves that time as it was, so the positive one stays at 1800 while the
    // negative one becomes 60.
    qj_inet_cache_set_ttls(-1, 60);
    qj_inet_cache_get_ttls(&pos, &neg);
    EXPECT_EQ(pos, 1800);
    EXPECT_EQ(neg, 60);
    // Either pointer may be null when the caller does not want that value.
    qj_inet_cache_get_ttls(nullptr, &neg);

    // An answer stored with no time to live is gone a second later.
    qj_inet_cache_set_ttls(0, 0);
    box.trace();
    addrinfo h = hints_of(AI_NUMERICHOST);
    addrinfo *res = nullptr;
    ASSERT_EQ(qj_getaddrinfo("127.0.0.1", nullptr, &h, &res), 0);
    qj_freeaddrinfo(res);
    // Two seconds leave a margin over the single second after which the entry has to be gone.
    sleep(2);
    ASSERT_EQ(qj_getaddrinfo("127.0.0.1", nullptr, &h, &res), 0);
    qj_freeaddrinfo(res);
    EXPECT_EQ(box.forward_asks(), 2);
}

TEST_F(QjNameCache, EmptyHostMeansLocalhost)
{
    if (!fresh)
        return;
    box.write_rdlr("dnslu localhost sim_error\n");
    box.trace();
    addrinfo *res = nullptr;
    EXPECT_EQ(qj_getaddrinfo("", nullptr, nullptr, &res), EAI_FAIL);
    // The simulated error stands in for the system's answer, so no ask is counted. The host
    // appears twice because a failed lookup is tried once more, and it appears as localhost
    // although the caller passed an empty string.
    EXPECT_EQ(box.count("input host=localhost\t"), 2);
    EXPECT_EQ(box.forward_asks(), 0);
}

TEST_F(QjNameCache, AnyAddressesAreMadeUpWhenTheResolverRejectsThem)
{
    if (!fresh)
        return;
    box.write_rdlr("dnslu 0.0.0.0 sim_error\ndnslu :: sim_error\n");
    struct {
        const char *host;
        int family;
        socklen_t len;
    } cases[] = {{"0.0.0.0", AF_INET, sizeof(sockaddr_in)}, {"::", AF_INET6, sizeof(sockaddr_in6)}};
    for (const auto &c : cases) {
        addrinfo *res = nullptr;
        ASSERT_EQ(qj_getaddrinfo(c.host, nullptr, nullptr, &res), 0) << c.host;
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->ai_next, nullptr);
        EXPECT_EQ(res->ai_family, c.family);
        // No hints were given, so these values are those of the made-up answer: one entry for TCP
        // with the canonical name set to the text of the address.
        EXPECT_EQ(res->ai_flags, AI_CANONNAME);
        EXPECT_EQ(res->ai_socktype, SOCK_STREAM);
        EXPECT_EQ(res->ai_protocol, IPPROTO_TCP);
        EXPECT_EQ(res->ai_addrlen, c.len);
        EXPECT_EQ(qj_inet_isanyaddr(res->ai_addr), 1);
        EXPECT_EQ(qj_inet_getport(res->ai_addr), 0);
        EXPECT_STREQ(res->ai_canonname, c.host);
        qj_freeaddrinfo(res);
        // The made-up answer is not stored, so the cache still has nothing for this host.
        EXPECT_EQ(qj_getaddrinfo_from_cache(c.host, nullptr, nullptr, &res), EAI_NODATA);
    }
}

TEST_F(QjNameCache, PortsCanonicalNamesAndSocketTypes)
{
    if (!fresh)
        return;
    addrinfo h = hints_of(AI_NUMERICHOST | AI_NUMERICSERV | AI_CANONNAME, SOCK_STREAM);
    addrinfo *res = nullptr;
    ASSERT_EQ(qj_getaddrinfo("127.0.0.1", "2049", &h, &res), 0);
    // qj_inet_getport leaves the port in network byte order, so the expected value is converted
    // with htons.
    EXPECT_EQ(qj_inet_getport(res->ai_addr), htons(2049));
    ASSERT_NE(res->ai_canonname, nullptr);
    EXPECT_STREQ(res->ai_canonname, "127.0.0.1");
    qj_freeaddrinfo(res);

    // Without a socket type the system may return several entries for one address, and each of
    // them must have port 0.
    addrinfo any = hints_of(AI_NUMERICHOST);
    ASSERT_EQ(qj_getaddrinfo("::1", nullptr, &any, &res), 0);
    for (const addrinfo *ai = res; ai; ai = ai->ai_next)
        EXPECT_EQ(qj_inet_getport(ai->ai_addr), 0);
    qj_freeaddrinfo(res);
}

TEST_F(QjNameCache, BannedStateAllowsOnlyNumericReverseLookups)
{
    if (!fresh)
        return;
    EXPECT_EQ(qj_get_rdns_state(), QJ_RDNS_BANNED);
    box.trace();
    char host[64] = "x";
    // The banned state is the one a new process starts in. A question that needs a name is refused
    // before a reverse lookup begins, while the numeric form below needs no lookup and succeeds.
    EXPECT_EQ(reverse("127.0.0.1", host, sizeof host, NI_NAMEREQD), EAI_FAIL);
    EXPECT_EQ(qj_error_get_last(), qj_error_from_gai(EAI_FAIL));
    EXPECT_EQ(box.reverse_entries(), 0);
    EXPECT_EQ(reverse("127.0.0.1", host, sizeof host, NI_NUMERICHOST), 0);
    EXPECT_STREQ(host, "127.0.0.1");
}

TEST_F(QjNameCache, LinkLocalAddressesAreAnsweredLocally)
{
    if (!fresh)
        return;
    // Reverse lookups are allowed here, so the absence of any entry at the end comes from the
    // address and not from the ban.
    ASSERT_EQ(qj_set_rdns_state("uncached"), nullptr);
    box.trace();
    char host[64];
    EXPECT_EQ(reverse("fe80::1", host, sizeof host, 0), 0);
    // The text is fe80:: followed by the lower four groups, each written out even when zero. That
    // is why fe80::1 becomes fe80::0:0:0:1 and not the usual short form.
    EXPECT_STREQ(host, "fe80::0:0:0:1");
    EXPECT_EQ(reverse("fe80::abcd:1:2:3", host, sizeof host, NI_NUMERICHOST), 0);
    EXPECT_STREQ(host, "fe80::abcd:1:2:3");
    EXPECT_EQ(reverse("fe80::1", host, sizeof host, NI_NAMEREQD), EAI_NONAME);
    // Eight bytes hold seven characters and the terminator, so the text ends after fe80::0 and the
    // call still reports success.
    EXPECT_EQ(reverse("fe80::1", host, 8, 0), 0);
    EXPECT_STREQ(host, "fe80::0");  // cut to the buffer
    EXPECT_EQ(box.reverse_entries(), 0);
}

TEST_F(QjNameCache, CachedStateSharesMappedAndPlainAddresses)
{
    if (!fresh)
        return;
    ASSERT_EQ(qj_set_rdns_state("Cached"), nullptr);
    EXPECT_EQ(qj_get_rdns_state(), QJ_RDNS_CACHED);
    box.trace();
    char host[64];
    // The mapped address is asked first, and the plain one below is then answered from the same
    // entry.
    ASSERT_EQ(reverse("::ffff:127.0.0.1", host, sizeof host, NI_NAMEREQD), 0);
    EXPECT_STREQ(host, "localhost");
    EXPECT_EQ(box.reverse_entries(), 1);
    EXPECT_EQ(box.count("qj_getnameinfo(): Successfully added entry into getnameinfo_cache ...\n"),
              1);
    // The buffer is overwritten so that the name found after the second call must have been
    // written by it.
    strcpy(host, "x");
    ASSERT_EQ(reverse("127.0.0.1", host, sizeof host, NI_NAMEREQD), 0);
    EXPECT_STREQ(host, "localhost");
    EXPECT_EQ(box.reverse_entries(), 1);
    EXPECT_EQ(box.count("qj_getnameinfo(): Found the entry in getnameinfo_cache ...\n"), 1);

    // Other flags are another question.
    ASSERT_EQ(reverse("127.0.0.1", host, sizeof host, NI_NAMEREQD | NI_NOFQDN), 0);
    EXPECT_EQ(box.reverse_entries(), 2);

    // A question that wants a service is not answered by an entry without one.
    sockaddr_storage lo = addr("127.0.0.1");
    char serv[32] = "junk";
    ASSERT_EQ(qj_getnameinfo(sa(lo), sizeof(sockaddr_in), host, sizeof host, serv, sizeof serv,
                             NI_NAMEREQD),
              0);
    // The old content of the service buffer is replaced by an empty string, so a caller never sees
    // what was there before.
    EXPECT_STREQ(serv, "");
    EXPECT_EQ(box.reverse_entries(), 3);

    EXPECT_EQ(qj_inet_nameinfo_cache_remove(sa(lo), sizeof(sockaddr_in), NI_NAMEREQD), 0);
    EXPECT_EQ(qj_inet_nameinfo_cache_remove(sa(lo), sizeof(sockaddr_in), NI_NAMEREQD),
              QJERR_ENOENT);
}

TEST_F(QjNameCache, ReverseDnsStateNames)
{
    if (!fresh)
        return;
    struct {
        const char *name;
        int state;
    } cases[] = {{"Cached", QJ_RDNS_CACHED},
                 {"UNCACHED", QJ_RDNS_UNCACHED},
                 {"banned", QJ_RDNS_BANNED}};
    for (const auto &c : cases) {
        EXPECT_EQ(qj_set_rdns_state(c.name), nullptr) << c.name;
        EXPECT_EQ(qj_get_rdns_state(), c.state);
    }
    // A known state is set first, so that the check after the failed call shows an invalid name
    // changes nothing.
    ASSERT_EQ(qj_set_rdns_state("uncached"), nullptr);
    errinfo *err = qj_set_rdns_state("none");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 208160);
    EXPECT_EQ(err->code, 14022);
    EXPECT_NE(std::string(err->text).find("Invalid Reverse DNS state 'none' selected."),
              std::string::npos);
    msg_free(err);
    EXPECT_EQ(qj_get_rdns_state(), QJ_RDNS_UNCACHED);
    // A null name has a message of its own, different from the one for an unknown name.
    err = qj_set_rdns_state(nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 208159);
    msg_free(err);

    testing::internal::CaptureStdout();
    qj_print_rdns_state();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Reverse DNS state set to 'uncached'."), std::string::npos) << out;
}

// Name mapping handed to qj_getnameinfo_nice. It knows one address, and for others it returns -1
// and leaves the buffer alone.
int map_to_name(const char *numeric, char *out, size_t size)
{
    if (strcmp(numeric, "127.0.0.1") != 0)
        return -1;
    qj_strlcpy(out, "mapped.example", size);
    return 0;
}

// Reports success without writing a name, to show that the return value alone is not accepted as a
// mapping.
int map_empty(const char *, char *, size_t)
{
    return 0;
}

TEST_F(QjNameCache, NiceLookupFallsBackToNumericText)
{
    if (!fresh)
        return;
    sockaddr_storage lo = addr("127.0.0.1"), lo6 = addr("::1");
    const auto len = static_cast<socklen_t>(sizeof(sockaddr_in));
    char host[64];
    // Banned: numeric text, which strict callers refuse.
    EXPECT_EQ(qj_getnameinfo_nice(sa(lo), len, host, sizeof host, nullptr, 0, NI_NAMEREQD, nullptr,
                                  0),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    // The last argument makes the call strict: a numeric text is still written to host, but the
    // result is EAI_NONAME.
    EXPECT_EQ(qj_getnameinfo_nice(sa(lo), len, host, sizeof host, nullptr, 0, NI_NAMEREQD, nullptr,
                                  1),
              EAI_NONAME);
    EXPECT_STREQ(host, "127.0.0.1");
    // The mapped name counts as a real one, so the strict call succeeds although reverse lookups
    // are banned.
    EXPECT_EQ(qj_getnameinfo_nice(sa(lo), len, host, sizeof host, nullptr, 0, NI_NAMEREQD,
                                  map_to_name, 1),
              0);
    EXPECT_STREQ(host, "mapped.example");
    EXPECT_EQ(qj_getnameinfo_nice(sa(lo6), sizeof(sockaddr_in6), host, sizeof host, nullptr, 0,
                                  NI_NAMEREQD, map_to_name, 1),
              EAI_NONAME);
    // The mapping does not know ::1. A call that is not strict then settles for the numeric text.
    EXPECT_EQ(qj_getnameinfo_nice(sa(lo6), sizeof(sockaddr_in6), host, sizeof host, nullptr, 0,
                                  NI_NAMEREQD, map_to_name, 0),
              0);
    EXPECT_STREQ(host, "::1");
    EXPECT_EQ(qj_getnameinfo_nice(sa(lo), len, host, sizeof host, nullptr, 0, NI_NAMEREQD,
                                  map_empty, 1),
              EAI_NONAME);
    // Without a host buffer the fallback asks for no numeric host, which the
    // ban refuses too; the mapping is never reached.
    char serv[32] = "";
    // The host size is not zero but the buffer is null, and it is the null pointer that decides.
    EXPECT_EQ(qj_getnameinfo_nice(sa(lo), len, nullptr, sizeof host, serv, sizeof serv, NI_NAMEREQD,
                                  map_to_name, 0),
              EAI_FAIL);

    // Allowed: the name.
    ASSERT_EQ(qj_set_rdns_state("uncached"), nullptr);
    EXPECT_EQ(qj_getnameinfo_nice(sa(lo), len, host, sizeof host, nullptr, 0, NI_NAMEREQD, nullptr,
                                  1),
              0);
    EXPECT_STREQ(host, "localhost");
}

TEST_F(QjNameCache, DumpFlushAndForgetAHost)
{
    if (!fresh)
        return;
    ASSERT_EQ(qj_set_rdns_state("cached"), nullptr);
    // The dump below prints these hints: AI_NUMERICHOST as 0x0004, AF_INET as inet and SOCK_STREAM
    // as tcp. NI_NAMEREQD of the reverse question appears there as 0x0008.
    addrinfo h = hints_of(AI_NUMERICHOST, SOCK_STREAM, AF_INET);
    addrinfo *res = nullptr;
    ASSERT_EQ(qj_getaddrinfo("127.0.0.1", nullptr, &h, &res), 0);
    qj_freeaddrinfo(res);
    char host[64];
    ASSERT_EQ(reverse("127.0.0.1", host, sizeof host, NI_NAMEREQD), 0);

    testing::internal::CaptureStdout();
    qj_inet_cache_dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find(
            "hostname: null, address: 127.0.0.1, ai_flags: 0x0004, family: inet, protocol: tcp"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("hostname: localhost, service: null, address: 127.0.0.1, ni_flags 0x0008"),
              std::string::npos)
        << out;

    EXPECT_EQ(qj_inet_cache_flush(), 0);
    EXPECT_EQ(qj_getaddrinfo_from_cache("127.0.0.1", nullptr, &h, &res), EAI_NODATA);
    testing::internal::CaptureStdout();
    qj_inet_cache_dump();
    // The flush emptied both caches, so the dump prints nothing at all.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Forgetting a host removes its forward answer and the names of its addresses.
    addrinfo hc{};
    // Hints are part of what an entry is stored under, so the question after the removal has to
    // repeat exactly these to show that the entry is gone.
    hc.ai_flags = AI_CANONNAME;
    hc.ai_socktype = SOCK_STREAM;
    hc.ai_protocol = IPPROTO_TCP;
    ASSERT_EQ(qj_getaddrinfo("127.0.0.1", nullptr, &hc, &res), 0);
    qj_freeaddrinfo(res);
    ASSERT_EQ(reverse("127.0.0.1", host, sizeof host, NI_NAMEREQD), 0);
    qj_inet_remove_host_from_dns_l1_caches("127.0.0.1");
    EXPECT_EQ(qj_getaddrinfo_from_cache("127.0.0.1", nullptr, &hc, &res), EAI_NODATA);
    sockaddr_storage lo = addr("127.0.0.1");
    // The reverse entry was stored under the address, not under the host text that was given for
    // removal. QJERR_ENOENT shows that it went together with the forward answer.
    EXPECT_EQ(qj_inet_nameinfo_cache_remove(sa(lo), sizeof(sockaddr_in), NI_NAMEREQD),
              QJERR_ENOENT);
}

TEST_F(QjNameCache, AliasesOfANumericHost)
{
    if (!fresh)
        return;
    char **aliases = nullptr;
    EXPECT_EQ(qj_getaliasinfo("127.0.0.1", &aliases), 0);
    ASSERT_NE(aliases, nullptr);
    // A numeric host has no aliases, which is an allocated list holding just the closing null, not
    // a null pointer. The caller still frees it with qj_strvfree.
    EXPECT_EQ(aliases[0], nullptr);
    qj_strvfree(aliases);
    EXPECT_EQ(qj_getaliasinfo(nullptr, &aliases), -1);
}

}  // namespace
