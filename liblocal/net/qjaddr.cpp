// Network addresses and the local interface list.
#include "liblocal/net/qjaddr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"

// Converts, compares and classifies IPv4 and IPv6 socket addresses, resolves host names, and
// answers whether an address belongs to this machine. IPv4-mapped IPv6 addresses count as the IPv4
// address they carry in comparisons and in the loopback and any-address tests. Interface queries
// all go through qj_get_ifaddresses, which serves a chain from a one-entry cache or builds one
// from the system's table; the caller frees what it gets. Addresses once found local are
// remembered in a second list, consulted before the interfaces. Failures are mostly recorded
// through qj_error_set_last.
int32_t Qj_ifaddrs_cache_nics = 1;

namespace {

// Lifetime handed to the cache with the interface chain. While a chain is live, an interface that
// comes up or goes down is not noticed.
constexpr int64_t IFADDRS_TTL = 600;

// These four casts check nothing: the caller must have looked at sa_family first, and the storage
// behind the pointer must be large enough for that family.
inline const sockaddr_in *v4(const sockaddr *sa)
{
    return reinterpret_cast<const sockaddr_in *>(sa);
}
inline const sockaddr_in6 *v6(const sockaddr *sa)
{
    return reinterpret_cast<const sockaddr_in6 *>(sa);
}
inline sockaddr_in *v4(sockaddr *sa)
{
    return reinterpret_cast<sockaddr_in *>(sa);
}
inline sockaddr_in6 *v6(sockaddr *sa)
{
    return reinterpret_cast<sockaddr_in6 *>(sa);
}

// Gives -1 so that a failing function can record its error and return in one statement; functions
// with another result type drop the value.
int fail_errno(int err)
{
    qj_error_set_last(err, QJ_ERRKIND_ERRNO);
    return -1;
}

// A resolver failure recorded as the last error, with errno following it.
void set_errno_from_gai(int code)
{
    qj_error_set_last(code, QJ_ERRKIND_GAI);
    errno = qj_error_to_errno(qj_error_from_gai(code));
}

bool is_mapped(const sockaddr *sa)
{
    return sa->sa_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6(sa)->sin6_addr);
}

// The IPv4 address carried by an IPv4-mapped address.
in_addr mapped_v4(const sockaddr *sa)
{
    in_addr a;
    // The IPv4 address is the last four of the sixteen bytes, already in network order, so it is
    // copied without swapping.
    memcpy(&a, v6(sa)->sin6_addr.s6_addr + 12, 4);
    return a;
}

// An address with IPv4-mapped forms turned into plain IPv4 (port kept).
const sockaddr *unmapped(const sockaddr *sa, sockaddr_in *scratch)
{
    if (!is_mapped(sa))
        return sa;
    // The result may point into scratch, so scratch must live as long as the returned pointer is
    // used. Addresses that are not mapped come back as they are and leave scratch unset.
    memset(scratch, 0, sizeof *scratch);
    scratch->sin_family = AF_INET;
    scratch->sin_port = v6(sa)->sin6_port;
    scratch->sin_addr = mapped_v4(sa);
    return reinterpret_cast<const sockaddr *>(scratch);
}

// The 16-byte comparison form; `is_mask` puts an IPv4 mask in the last four bytes.
bool comparison_form(const sockaddr *sa, bool is_mask, unsigned char out[16])
{
    if (sa->sa_family == AF_INET6) {
        memcpy(out, v6(sa)->sin6_addr.s6_addr, 16);
        return true;
    }
    if (sa->sa_family == AF_INET) {
        memset(out, 0, 16);
        if (!is_mask)
            out[10] = out[11] = 0xff;
        memcpy(out + 12, &v4(sa)->sin_addr, 4);
        return true;
    }
    return false;
}

int leading_ones(const unsigned char *bytes, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char b = bytes[i];
        if (b == 0xff) {
            n += 8;
            continue;
        }
        while (b & 0x80) {
            ++n;
            b = static_cast<unsigned char>(b << 1);
        }
        break;
    }
    return n;
}

// The IPv6 flag decides the family of an address of no known family.
void default_family(sockaddr *sa)
{
    if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)
        sa->sa_family = qj_inet_ipv6_enabled() ? AF_INET6 : AF_INET;
}

// Asks for the canonical name in either family. The TCP stream type keeps the resolver from
// repeating each address once per socket type.
addrinfo forward_hints()
{
    addrinfo h{};
    h.ai_flags = AI_CANONNAME;
    h.ai_family = AF_UNSPEC;
    h.ai_socktype = SOCK_STREAM;
    h.ai_protocol = IPPROTO_TCP;
    return h;
}

// ---- Interface list ---------------------------------------------------------

qj_ifaddress *copy_chain(const qj_ifaddress *chain)
{
    // tail points at the link to be filled next, first head and then the last node's next, so the
    // order is kept without a special case for the first node. An empty chain and a failed
    // allocation both give null.
    qj_ifaddress *head = nullptr, **tail = &head;
    for (const qj_ifaddress *n = chain; n; n = n->next) {
        auto *c = static_cast<qj_ifaddress *>(malloc(sizeof(qj_ifaddress)));
        if (!c) {
            qj_free_ifaddresses(head);
            return nullptr;
        }
        *c = *n;
        // The struct copy brought along the source's link. Left in place, the cleanup after a
        // failed allocation would go on to free nodes of the source chain.
        c->next = nullptr;
        *tail = c;
        tail = &c->next;
    }
    return head;
}

void free_chain_data(void *p)
{
    qj_free_ifaddresses(static_cast<qj_ifaddress *>(p));
}
void *copy_chain_data(const void *p)
{
    return copy_chain(static_cast<const qj_ifaddress *>(p));
}
// Every key equals every other: the cache holds at most one live chain.
int32_t any_key_equal(const void *, const void *)
{
    return 0;
}

// Only its address is used, as a key that is never null; its value means nothing.
char Chain_key;  // the one key of the interface cache
qj_once Ifaddrs_once = QJ_ONCE_INIT;
qj_list *Ifaddrs_cache;

void ifaddrs_cache_cleanup()
{
    if (Ifaddrs_cache)
        qj_list_destroy(Ifaddrs_cache);
    Ifaddrs_cache = nullptr;
    // Arms the once-control again, so a later qj_get_ifaddresses creates a new cache instead of
    // finding none for good.
    qj_once_reset(&Ifaddrs_once);
}

void ifaddrs_cache_init()
{
    Ifaddrs_cache = qj_list_new(free_chain_data, copy_chain_data, any_key_equal, nullptr, 1);
    // Without the cache every call builds a fresh list.
    if (!Ifaddrs_cache)
        QJ_UNEXPECTED("liblocal/qjaddr", "cannot create the interface cache");
    qj_atexit(ifaddrs_cache_cleanup);
}

// Makes one node per address, not per interface: an interface with one IPv4 and two IPv6 addresses
// gives three nodes with the same name. The result is all or nothing, since a failed allocation
// frees the nodes made so far. Null also comes back when no interface qualifies.
qj_ifaddress *ifaddress_list_build()
{
    ifaddrs *table = nullptr;
    if (getifaddrs(&table) != 0) {
        qj_error_set_last(errno, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    qj_ifaddress *head = nullptr, **tail = &head;
    for (const ifaddrs *e = table; e; e = e->ifa_next) {
        // Interfaces that are down are left out, and getifaddrs may give an entry no address at
        // all, which must be ruled out before its family is read.
        if (!(e->ifa_flags & IFF_UP) || !e->ifa_addr)
            continue;
        int family = e->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        auto *n = static_cast<qj_ifaddress *>(calloc(1, sizeof(qj_ifaddress)));
        if (!n) {
            // Saved at once, because the debug output and the calls after it may change errno.
            int err = errno;
            DPRINTF(1, "Failed to allocate memory for interface addresses: %s\n", qj_strerror(err));
            qj_error_set_last(err, QJ_ERRKIND_ERRNO);
            qj_free_ifaddresses(head);
            freeifaddrs(table);
            return nullptr;
        }
        // The source holds only as many bytes as its family needs, so copying a whole
        // sockaddr_storage would read past its end.
        size_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        qj_strlcpy(n->name, e->ifa_name ? e->ifa_name : "", sizeof n->name);
        n->index = e->ifa_name ? static_cast<int>(if_nametoindex(e->ifa_name)) : 0;
        memcpy(&n->address, e->ifa_addr, len);
        if (family == AF_INET6) {
            // IPv6 has no broadcast, so a link-local multicast address fills the field. For IPv4
            // the field stays zero unless the system reports a broadcast address of that family.
            auto *b = reinterpret_cast<sockaddr_in6 *>(&n->broadcast);
            b->sin6_family = AF_INET6;
            inet_pton(AF_INET6, "ff02::202", &b->sin6_addr);
        } else if (e->ifa_broadaddr && e->ifa_broadaddr->sa_family == AF_INET) {
            memcpy(&n->broadcast, e->ifa_broadaddr, sizeof(sockaddr_in));
        }
        if (e->ifa_netmask) {
            memcpy(&n->netmask, e->ifa_netmask, len);
            // The family is set from the address, not taken from the mask, because
            // qj_inet_prefix_from_netmask chooses which bytes to count by it.
            n->netmask.ss_family = static_cast<sa_family_t>(family);
            n->prefix = qj_inet_prefix_from_netmask(reinterpret_cast<sockaddr *>(&n->netmask));
        } else {
            n->netmask.ss_family = static_cast<sa_family_t>(family);
        }
        // The result is not needed: on failure the address field is left all zero and the node is
        // still listed.
        qj_get_macaddress(n->name, reinterpret_cast<sockaddr *>(&n->address), n->mac);
        *tail = n;
        tail = &n->next;
    }
    freeifaddrs(table);
    return head;
}

// ---- Local-address list -------------------------------------------------------

qj_list *Localaddr_list;

// Tells only equal from different, through 0 and -1, and gives no order. Ports are not compared,
// and an IPv4 address matches its mapped form.
int32_t localaddr_compare(const void *node_key, const void *key)
{
    return qj_inet_addrcmp(static_cast<const sockaddr *>(node_key),
                           static_cast<const sockaddr *>(key));
}

void free_plain(void *p)
{
    free(p);
}

// The stem of qj_inet_parseipv6addr: the last '_' of text, else its last ':'.
char *next_cut(char *text)
{
    char *cut = strrchr(text, '_');
    return cut ? cut : strrchr(text, ':');
}

}  // namespace

// ---- Texts and names ----------------------------------------------------------

int qj_inet_getaf(const char *text)
{
    if (!text)
        return 0;
    if (strchr(text, ':'))
        return AF_INET6;
    if (strchr(text, '.'))
        return AF_INET;
    return 0;
}

int qj_inet_pton(const char *text, sockaddr *out)
{
    int family = qj_inet_getaf(text);
    if (family == 0 || !out)
        return fail_errno(EINVAL);
    // errno is put back on success, so whatever the resolver leaves there does not reach the
    // caller.
    int saved = errno;
    addrinfo hints{};
    // Restricts the resolver to numeric text, so a name with a dot fails here instead of starting
    // a lookup.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = family;
    addrinfo *res = nullptr;
    int rc = qj_getaddrinfo(text, nullptr, &hints, &res);
    if (rc != 0 || !res || !res->ai_addr) {
        qj_freeaddrinfo(res);
        set_errno_from_gai(rc != 0 ? rc : EAI_NONAME);
        return -1;
    }
    // out must have room for QJ_SOCKADDR_SIZE bytes, the most that is copied. Bytes beyond the
    // resolved address are not touched.
    memcpy(out, res->ai_addr,
           res->ai_addrlen <= QJ_SOCKADDR_SIZE ? res->ai_addrlen : QJ_SOCKADDR_SIZE);
    qj_freeaddrinfo(res);
    errno = saved;
    return 0;
}

char *qj_inet_ntop(const sockaddr *address, char *buffer, size_t size)
{
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
        set_errno_from_gai(EAI_FAMILY);
        return nullptr;
    }
    if (!buffer || size == 0) {
        fail_errno(EINVAL);
        return nullptr;
    }
    int saved = errno;
    int rc = qj_getnameinfo(address, qj_inet_getlen(address), buffer, size, nullptr, 0,
                            NI_NUMERICHOST);
    if (rc != 0) {
        set_errno_from_gai(rc);
        return nullptr;
    }
    if (strncasecmp(buffer, "::ffff:", 7) == 0 && strchr(buffer + 7, '.'))
        memmove(buffer, buffer + 7, strlen(buffer + 7) + 1);
    errno = saved;
    return buffer;
}

char *qj_inet_htop(const char *host, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return nullptr;
    addrinfo hints = forward_hints();
    addrinfo *res = nullptr;
    if (!host || qj_getaddrinfo(host, nullptr, &hints, &res) != 0) {
        // On failure the buffer still holds the name as given, while the null result tells that it
        // was not resolved.
        qj_strlcpy(buffer, host ? host : "", size);
        errno = qj_error_to_errno(qj_error_get_last());
        return nullptr;
    }
    // Stays empty when no address is usable, for instance when all are 6to4; the result is then an
    // empty text, not null.
    buffer[0] = '\0';
    for (const addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (!ai->ai_addr)
            continue;
        // 6to4 addresses (2002::/16) are not addresses of the host itself.
        if (ai->ai_addr->sa_family == AF_INET6) {
            const uint8_t *b = v6(ai->ai_addr)->sin6_addr.s6_addr;
            if (b[0] == 0x20 && b[1] == 0x02)
                continue;
        }
        if (!qj_inet_ntop(ai->ai_addr, buffer, size))
            buffer[0] = '\0';
        // Only the first address that is not skipped is used, even if it could not be turned into
        // text.
        break;
    }
    qj_freeaddrinfo(res);
    return buffer;
}

char *qj_inet_ptoh(const char *text, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    addrinfo hints = forward_hints();
    addrinfo *res = nullptr;
    // Falls back to the text itself when there is no canonical name, so the caller has something
    // to show and is not told which of the two it got.
    if (text && qj_getaddrinfo(text, nullptr, &hints, &res) == 0 && res && res->ai_canonname)
        qj_strlcpy(buffer, res->ai_canonname, size);
    else
        qj_strlcpy(buffer, text ? text : "", size);
    qj_freeaddrinfo(res);
    return buffer;
}

int qj_inet_isvalidhost(const char *name)
{
    if (!name)
        return 0;
    addrinfo hints = forward_hints();
    addrinfo *res = nullptr;
    if (qj_getaddrinfo(name, nullptr, &hints, &res) != 0) {
        // An unknown name is an answer here, not an error, so the recorded failure is cleared.
        qj_error_set_last(0, QJ_ERRKIND_ERRNO);
        return 0;
    }
    qj_freeaddrinfo(res);
    return 1;
}

int qj_inet_isvalidaddr(const char *text)
{
    sockaddr_storage ss{};
    return qj_inet_pton(text, reinterpret_cast<sockaddr *>(&ss)) == 0 ? 1 : 0;
}

int qj_inet_isvalidipv6addr(const char *text, int need_name)
{
    if (!text || (need_name != 0 && need_name != 1))
        return 0;
    // inet_pton is the strict test: it takes neither IPv4 text nor a zone such as %eth0, which the
    // resolver might accept.
    in6_addr raw;
    if (inet_pton(AF_INET6, text, &raw) != 1)
        return 0;
    sockaddr_storage ss{};
    auto *sa = reinterpret_cast<sockaddr *>(&ss);
    if (qj_inet_pton(text, sa) != 0)
        return 0;
    if (need_name == 1) {
        char name[256];
        // NI_NAMEREQD makes the call fail when the address has no name, instead of giving back its
        // numeric text. This is a reverse lookup and may wait on a name server.
        if (qj_getnameinfo(sa, qj_inet_getlen(sa), name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
            return 0;
    }
    return 1;
}

// Finds the length of an IPv6 address that has something appended, by cutting pieces off the end
// until the rest is valid. For 2001:db8::1_1024 the cut at '_' leaves 2001:db8::1, so the result
// is 11. Zero means no address was found. The cuts are made in a private copy, so text is
// unchanged.
int qj_inet_parseipv6addr(const char *text)
{
    if (!text)
        return 0;
    char *copy = strdup(text);
    if (!copy)
        return 0;
    int result = 0;
    // A colon followed by a backslash ends the part searched: fe80::1:vol:\dir is first reduced to
    // fe80::1:vol, then cut at its last colon to fe80::1, giving 7.
    char *last_colon = strrchr(copy, ':');
    if (last_colon && last_colon[1] == '\\')
        *last_colon = '\0';
    char *start = strchr(copy, ':');
    char *cut = start ? next_cut(copy) : nullptr;
    // With only one colon and no '_', the first cut is already the first colon and no IPv6 address
    // can remain.
    if (start && cut != start) {
        while (cut) {
            *cut = '\0';
            if (qj_inet_isvalidipv6addr(copy, 0))
                break;
            cut = next_cut(copy);
            if (cut == start)
                break;
        }
        // The loop ends either on a valid stem or on reaching the first colon; testing once more
        // tells the two apart.
        if (qj_inet_isvalidipv6addr(copy, 0))
            result = static_cast<int>(qj_strlen(copy));
    }
    free(copy);
    return result;
}

// Gives 0 for the same host and -1 otherwise, with no order. Names that differ are resolved and
// their canonical names compared without regard to case, so an alias matches its target; a name
// that does not resolve counts as different.
int qj_inet_hostcmp(const char *a, const char *b)
{
    if (!a || !b)
        return -1;
    if (strcmp(a, b) == 0 || qj_straicmp(a, b) == 0)
        return 0;
    addrinfo hints = forward_hints();
    addrinfo *ra = nullptr, *rb = nullptr;
    int result = -1;
    if (qj_getaddrinfo(a, nullptr, &hints, &ra) == 0 &&
        qj_getaddrinfo(b, nullptr, &hints, &rb) == 0 && ra && rb && ra->ai_canonname &&
        rb->ai_canonname && qj_straicmp(ra->ai_canonname, rb->ai_canonname) == 0)
        result = 0;
    qj_freeaddrinfo(ra);
    qj_freeaddrinfo(rb);
    return result;
}

// ---- Socket addresses -----------------------------------------------------------

int qj_inet_addrcmp(const sockaddr *a, const sockaddr *b)
{
    if (!a || !b || a->sa_family == 0 || b->sa_family == 0)
        return fail_errno(EINVAL);
    // One scratch for each side, since after unmapping both pointers may refer to these locals at
    // once.
    sockaddr_in sa, sb;
    a = unmapped(a, &sa);
    b = unmapped(b, &sb);
    if (a->sa_family != b->sa_family)
        return -1;
    if (a->sa_family == AF_INET)
        return v4(a)->sin_addr.s_addr == v4(b)->sin_addr.s_addr ? 0 : -1;
    if (a->sa_family == AF_INET6)
        return memcmp(&v6(a)->sin6_addr, &v6(b)->sin6_addr, 16) == 0 ? 0 : -1;
    return -1;
}

int qj_inet_addrcmp_netmask(const sockaddr *a, const sockaddr *b, const sockaddr *mask)
{
    if (!a || !b || !mask || a->sa_family == 0 || b->sa_family == 0 || mask->sa_family == 0)
        return fail_errno(EINVAL);
    // A mask of all zeros selects no bits, so any two addresses match, even of different families.
    if (qj_inet_isanyaddr(mask))
        return 0;
    unsigned char fa[16], fb[16], fm[16];
    if (!comparison_form(a, false, fa) || !comparison_form(b, false, fb) ||
        !comparison_form(mask, true, fm))
        return fail_errno(EINVAL);
    for (int i = 0; i < 16; ++i) {
        int x = fa[i] & fm[i], y = fb[i] & fm[i];
        if (x != y)
            return x - y;
    }
    return 0;
}

int qj_inet_addrcmp_prefix(const sockaddr *a, const sockaddr *b, int prefix)
{
    if (!a || !b)
        return fail_errno(EINVAL);
    // The mask is built in the addresses' own family: an IPv4 mask over IPv6
    // addresses would compare only their last four bytes.
    bool both_v4 = (a->sa_family == AF_INET || is_mapped(a)) &&
                   (b->sa_family == AF_INET || is_mapped(b));
    // When both sides are IPv4 or mapped, a prefix of 24 covers 24 bits of the IPv4 part.
    // Otherwise it counts from the start of the 16-byte form, where an IPv4 address begins with
    // its 96 mapping bits.
    sockaddr_storage mask{};
    if (qj_inet_netmask_from_prefix(both_v4 ? AF_INET : AF_INET6, prefix,
                                    reinterpret_cast<sockaddr *>(&mask)) != 0)
        return -1;
    return qj_inet_addrcmp_netmask(a, b, reinterpret_cast<sockaddr *>(&mask));
}

int qj_inet_netmask_from_prefix(int family, int prefix, sockaddr *mask)
{
    if (prefix < 0 || prefix > 128 || !mask)
        return fail_errno(EINVAL);
    if (family == AF_INET) {
        sockaddr_in *m = v4(mask);
        memset(m, 0, sizeof *m);
        m->sin_family = AF_INET;
        // Lengths beyond 32 give the full IPv4 mask.
        uint32_t bits = prefix == 0 ? 0
                                    : (prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1));
        // For a prefix of 20, 1 << 12 less one is 0xfff, whose complement 0xfffff000 is
        // 255.255.240.0. Zero is handled apart because shifting a 32-bit value by 32 is undefined.
        m->sin_addr.s_addr = htonl(bits);
    } else if (family == AF_INET6) {
        sockaddr_in6 *m = v6(mask);
        memset(m, 0, sizeof *m);
        m->sin6_family = AF_INET6;
        for (int i = 0; i < 16; ++i) {
            // Prefix bits still to be placed from this byte on. For a prefix of 60, bytes 0 to 6
            // are ff, byte 7 has 4 left and becomes f0, and the rest are zero.
            int left = prefix - i * 8;
            m->sin6_addr.s6_addr[i] =
                left >= 8 ? 0xff : (left <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - left)));
        }
    }
    return 0;
}

int qj_inet_prefix_from_netmask(const sockaddr *mask)
{
    if (!mask)
        return 0;
    if (mask->sa_family == AF_INET)
        return leading_ones(reinterpret_cast<const unsigned char *>(&v4(mask)->sin_addr), 4);
    if (mask->sa_family == AF_INET6)
        return leading_ones(v6(mask)->sin6_addr.s6_addr, 16);
    return 0;
}

int qj_inet_isloopback(const sockaddr *address)
{
    if (!address)
        return 0;
    if (address->sa_family == AF_INET)
        return (ntohl(v4(address)->sin_addr.s_addr) >> 24) == 127 ? 1 : 0;
    if (address->sa_family == AF_INET6) {
        if (IN6_IS_ADDR_LOOPBACK(&v6(address)->sin6_addr))
            return 1;
        return is_mapped(address) && v6(address)->sin6_addr.s6_addr[12] == 127 ? 1 : 0;
    }
    return 0;
}

int qj_inet_isloopback_name(const char *name)
{
    if (!name)
        return 0;
    static const char *const names[] = {"localhost",
                                        "localhost6",
                                        "loopback",
                                        "localhost.localdomain",
                                        "localhost6.localdomain6",
                                        "ip6-localhost",
                                        "ip6-loopback"};
    for (const char *n : names)
        if (qj_straicmp(name, n) == 0)
            return 1;
    return 0;
}

int qj_inet_isanyaddr(const sockaddr *address)
{
    if (!address)
        return 0;
    if (address->sa_family == AF_INET)
        return v4(address)->sin_addr.s_addr == htonl(INADDR_ANY) ? 1 : 0;
    if (address->sa_family == AF_INET6) {
        if (IN6_IS_ADDR_UNSPECIFIED(&v6(address)->sin6_addr))
            return 1;
        return is_mapped(address) && mapped_v4(address).s_addr == htonl(INADDR_ANY) ? 1 : 0;
    }
    return 0;
}

int qj_inet_isafinet(const sockaddr *address)
{
    return address && (address->sa_family == AF_INET || address->sa_family == AF_INET6) ? 1 : 0;
}

int qj_inet_islinklocal(const sockaddr *address)
{
    return address && address->sa_family == AF_INET6 &&
                   IN6_IS_ADDR_LINKLOCAL(&v6(address)->sin6_addr)
               ? 1
               : 0;
}

// The port stays in network byte order, as it does in qj_inet_setport. Zero can be an unset port
// or an address of another family; only the latter records EINVAL.
in_port_t qj_inet_getport(const sockaddr *address)
{
    if (address && address->sa_family == AF_INET)
        return v4(address)->sin_port;
    if (address && address->sa_family == AF_INET6)
        return v6(address)->sin6_port;
    fail_errno(EINVAL);
    return 0;
}

void qj_inet_setport(sockaddr *address, in_port_t port)
{
    if (address && address->sa_family == AF_INET)
        v4(address)->sin_port = port;
    else if (address && address->sa_family == AF_INET6)
        v6(address)->sin6_port = port;
    else
        fail_errno(EINVAL);
}

socklen_t qj_inet_getlen(const sockaddr *address)
{
    if (address) {
        switch (address->sa_family) {
        case AF_UNIX: {
            const auto *un = reinterpret_cast<const sockaddr_un *>(address);
            // Counts the path without its terminator, plus 2 for the family field: /tmp/s gives 8.
            // The bounded search allows for a path that fills sun_path with no terminator.
            return static_cast<socklen_t>(strnlen(un->sun_path, sizeof un->sun_path) + 2);
        }
        case AF_INET:
            return sizeof(sockaddr_in);
        case AF_INET6:
            return sizeof(sockaddr_in6);
        case AF_NETLINK:
            return 12;
        default:
            break;
        }
    }
    // Even a null or unknown address gives a nonzero length, so a caller sees the failure only in
    // the recorded error.
    fail_errno(EINVAL);
    return 16;
}

int qj_inet_getaddr(const sockaddr *address, void *buffer, size_t size)
{
    if (!address || !buffer || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        return fail_errno(EINVAL);
    size_t n = address->sa_family == AF_INET ? 4 : 16;
    const void *raw = address->sa_family == AF_INET
                          ? static_cast<const void *>(&v4(address)->sin_addr)
                          : static_cast<const void *>(&v6(address)->sin6_addr);
    // A smaller buffer gets just the leading bytes, and the call still succeeds.
    memcpy(buffer, raw, n < size ? n : size);
    return 0;
}

void qj_inet_setloopback(sockaddr *address)
{
    if (!address)
        return;
    // Only the family and the address are written; a port already set is kept. An address of any
    // other family is turned into an internet one first.
    default_family(address);
    if (address->sa_family == AF_INET)
        v4(address)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    else
        v6(address)->sin6_addr = in6addr_loopback;
}

void qj_inet_setanyaddr(sockaddr *address)
{
    if (!address)
        return;
    default_family(address);
    if (address->sa_family == AF_INET)
        v4(address)->sin_addr.s_addr = htonl(INADDR_ANY);
    else
        v6(address)->sin6_addr = in6addr_any;
}

int qj_inet_setunixaddr(sockaddr *address, const char *path)
{
    if (!address || !path)
        return fail_errno(EINVAL);
    auto *un = reinterpret_cast<sockaddr_un *>(address);
    size_t len = strlen(path);
    // One byte is kept for the terminator, so a path that would fill sun_path exactly is refused
    // with EOVERFLOW and the address is left as it was.
    if (len > sizeof un->sun_path - 1)
        return fail_errno(EOVERFLOW);
    un->sun_family = AF_UNIX;
    memset(un->sun_path, 0, sizeof un->sun_path);
    memcpy(un->sun_path, path, len);
    return 0;
}

char *qj_inet_addrtohex(const sockaddr *address, char *buffer, size_t size)
{
    if (!address || !buffer || size == 0)
        return buffer;
    if (address->sa_family == AF_INET) {
        snprintf(buffer, size, "%.8x", ntohl(v4(address)->sin_addr.s_addr));
    } else if (address->sa_family == AF_INET6) {
        uint32_t w[4];
        memcpy(w, &v6(address)->sin6_addr, 16);
        snprintf(buffer, size, "%x%x%x%x", ntohl(w[0]), ntohl(w[1]), ntohl(w[2]), ntohl(w[3]));
    }
    return buffer;
}

// ---- Local interfaces -------------------------------------------------------------

void qj_free_ifaddresses(qj_ifaddress *list)
{
    while (list) {
        qj_ifaddress *next = list->next;
        free(list);
        list = next;
    }
}

int qj_get_macaddress(const char *ifname, const sockaddr *address, unsigned char mac[6])
{
    // Cleared first, so a failure leaves zeros instead of old contents. Loopback is reported as a
    // success with an all-zero address.
    memset(mac, 0, 6);
    if (qj_inet_isloopback(address))
        return 0;
    // The socket is only a handle for the ioctl and sends nothing, so either family will do; IPv4
    // is tried for hosts without IPv6.
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        DPRINTF(1, "Failed to create socket to get MAC address for %s : %s\n", ifname,
                qj_strerror(errno));
        return -1;
    }
    ifreq req{};
    qj_strlcpy(req.ifr_name, ifname, IFNAMSIZ);
    int rc = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        rc = ioctl(fd, SIOCGIFHWADDR, &req);
        if (rc == 0 || errno != EINTR)
            break;
    }
    if (rc == 0)
        memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    else
        DPRINTF(1, "Failed to get MAC address for %s : %s\n", ifname, qj_strerror(errno));
    close(fd);
    return rc == 0 ? 0 : -1;
}

int qj_get_ifaddresses(qj_ifaddress **list)
{
    if (!list)
        return fail_errno(EINVAL);
    *list = nullptr;
    qj_once(&Ifaddrs_once, ifaddrs_cache_init);
    qj_list *cache = Ifaddrs_cache;
    // Read once into a local, so one call keeps to one decision even if the setting changes
    // meanwhile.
    bool caching = Qj_ifaddrs_cache_nics != 0 && cache;
    void *copy = nullptr;
    if (caching && qj_list_get(cache, &Chain_key, &copy) == QJERR_SUCCESS) {
        *list = static_cast<qj_ifaddress *>(copy);
        return 0;
    }
    qj_ifaddress *fresh = ifaddress_list_build();
    if (!fresh) {
        DPRINTF(1, "Failed to find any active network interfaces\n");
        return -1;
    }
    if (!caching) {
        *list = fresh;
        return 0;
    }
    // Once stored, the chain belongs to the cache, which is why it is not handed to the caller
    // directly. The lookup that follows supplies the caller's chain, whichever thread's chain was
    // stored.
    if (qj_list_append_with_ttl(cache, &Chain_key, fresh, IFADDRS_TTL) != QJERR_SUCCESS)
        qj_free_ifaddresses(fresh);  // another thread stored its chain first
    if (qj_list_get(cache, &Chain_key, &copy) != QJERR_SUCCESS)
        return -1;
    *list = static_cast<qj_ifaddress *>(copy);
    return 0;
}

int qj_get_ifaddress(sockaddr *out)
{
    if (!out)
        return fail_errno(EINVAL);
    memset(out, 0, QJ_SOCKADDR_SIZE);
    qj_ifaddress *list = nullptr;
    if (qj_get_ifaddresses(&list) != 0)
        return -1;
    bool found = false;
    for (const qj_ifaddress *n = list; n; n = n->next) {
        const auto *sa = reinterpret_cast<const sockaddr *>(&n->address);
        if (qj_inet_isloopback(sa))
            continue;
        if (sa->sa_family == AF_INET) {
            memcpy(out, sa, sizeof(sockaddr_in));
            found = true;
            break;
        }
        if (sa->sa_family == AF_INET6) {
            memcpy(out, sa, sizeof(sockaddr_in6));
            found = true;
            // A link-local address serves only until a better one turns up.
            if (!qj_inet_islinklocal(sa))
                break;
        }
    }
    qj_free_ifaddresses(list);
    if (!found)
        return fail_errno(EADDRNOTAVAIL);
    return 0;
}

int qj_get_ipaddresses(char ***texts)
{
    if (!texts)
        return fail_errno(EINVAL);
    *texts = nullptr;
    qj_ifaddress *list = nullptr;
    if (qj_get_ifaddresses(&list) != 0)
        return -1;
    size_t count = 0;
    for (const qj_ifaddress *n = list; n; n = n->next)
        ++count;
    char **v = qj_strvalloc(count, QJ_INET_ADDRSTRLEN);
    if (!v) {
        qj_free_ifaddresses(list);
        return -1;
    }
    size_t i = 0;
    for (const qj_ifaddress *n = list; n; n = n->next, ++i)
        if (!qj_inet_ntop(reinterpret_cast<const sockaddr *>(&n->address), v[i],
                          QJ_INET_ADDRSTRLEN))
            v[i][0] = '\0';
    qj_free_ifaddresses(list);
    *texts = v;
    return 0;
}

int qj_is_myaddress(const sockaddr *address)
{
    if (!address)
        return 0;
    if (qj_inet_isloopback(address))
        return 1;
    qj_ifaddress *list = nullptr;
    // When the interfaces cannot be listed the answer is no, the same as for a foreign address.
    if (qj_get_ifaddresses(&list) != 0)
        return 0;
    int match = 0;
    for (const qj_ifaddress *n = list; n && !match; n = n->next)
        match = qj_inet_addrcmp(reinterpret_cast<const sockaddr *>(&n->address), address) == 0;
    qj_free_ifaddresses(list);
    return match;
}

int qj_inet_localaddr_list_create()
{
    // Calling this again keeps the existing list and what it has learned.
    if (Localaddr_list)
        return 0;
    Localaddr_list = qj_list_new(free_plain, nullptr, localaddr_compare, nullptr, 1);
    return Localaddr_list ? 0 : -1;
}

void qj_inet_localaddr_list_destroy()
{
    if (Localaddr_list)
        qj_list_destroy(Localaddr_list);
    Localaddr_list = nullptr;
}

int qj_inet_islocaladdr(const sockaddr *address)
{
    if (!address)
        return 0;
    // Must come before Localaddr_list is read, so that any setup it does is already visible here.
    qj_inet_init();
    qj_list *known = Localaddr_list;
    void *found = nullptr;
    if (known && qj_list_find(known, address, &found) == QJERR_SUCCESS)
        return 1;
    if (!qj_inet_isloopback(address) && !qj_is_myaddress(address))
        return 0;
    // Only positive answers are remembered. An address that is not local is checked again each
    // time, so one added later is found, while a remembered one stays local for as long as the
    // list holds it.
    if (known) {
        if (void *copy = calloc(1, QJ_SOCKADDR_SIZE)) {
            socklen_t len = qj_inet_getlen(address);
            memcpy(copy, address, len < QJ_SOCKADDR_SIZE ? len : QJ_SOCKADDR_SIZE);
            // The same block serves as key and data, so it must be freed only once, which
            // free_plain does for the list. If the append is refused it still belongs here and is
            // freed; the answer is the same either way.
            if (qj_list_append(known, copy, copy) != QJERR_SUCCESS)
                free(copy);
        }
    }
    return 1;
}
