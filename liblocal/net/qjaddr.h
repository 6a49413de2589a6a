// Network addresses: text conversions through the caching resolver,
// comparison (an IPv4-mapped IPv6 address counts as the IPv4 address it
// carries), masks and prefixes, family operations, and the list of local
// interfaces with their addresses, masks, broadcast and hardware addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

// A buffer for any socket address.
constexpr size_t QJ_SOCKADDR_SIZE = 128;
// Address texts: IPv6 at most 45 characters.
constexpr size_t QJ_INET_ADDRSTRLEN = 46;

// One address of one local interface.
struct qj_ifaddress {
    char name[64];
    int index;
    struct sockaddr_storage address;
    struct sockaddr_storage broadcast;  // IPv6: ff02::202
    struct sockaddr_storage netmask;
    int prefix;
    unsigned char mac[6];  // zero when unknown and for loopback addresses
    qj_ifaddress *next;
};

// 1: the interface list is cached for 600 seconds; 0: built on every call.
extern int32_t Qj_ifaddrs_cache_nics;

// Texts and names (through the resolver's caches).
int qj_inet_pton(const char *text, struct sockaddr *out);
char *qj_inet_ntop(const struct sockaddr *address, char *buffer, size_t size);
char *qj_inet_htop(const char *host, char *buffer, size_t size);
char *qj_inet_ptoh(const char *text, char *buffer, size_t size);
int qj_inet_isvalidhost(const char *name);
int qj_inet_isvalidaddr(const char *text);
int qj_inet_isvalidipv6addr(const char *text, int need_name);
int qj_inet_parseipv6addr(const char *text);
int qj_inet_hostcmp(const char *a, const char *b);
int qj_inet_getaf(const char *text);

// Socket addresses (no resolution).
int qj_inet_addrcmp(const struct sockaddr *a, const struct sockaddr *b);
int qj_inet_addrcmp_netmask(const struct sockaddr *a, const struct sockaddr *b,
                            const struct sockaddr *mask);
int qj_inet_addrcmp_prefix(const struct sockaddr *a, const struct sockaddr *b, int prefix);
int qj_inet_netmask_from_prefix(int family, int prefix, struct sockaddr *mask);
int qj_inet_prefix_from_netmask(const struct sockaddr *mask);
int qj_inet_isloopback(const struct sockaddr *address);
int qj_inet_isloopback_name(const char *name);
int qj_inet_isanyaddr(const struct sockaddr *address);
int qj_inet_isafinet(const struct sockaddr *address);
in_port_t qj_inet_getport(const struct sockaddr *address);  // network byte order
void qj_inet_setport(struct sockaddr *address, in_port_t port);
socklen_t qj_inet_getlen(const struct sockaddr *address);
int qj_inet_getaddr(const struct sockaddr *address, void *buffer, size_t size);
void qj_inet_setloopback(struct sockaddr *address);
void qj_inet_setanyaddr(struct sockaddr *address);
int qj_inet_setunixaddr(struct sockaddr *address, const char *path);
char *qj_inet_addrtohex(const struct sockaddr *address, char *buffer, size_t size);
// Link-local IPv6 (fe80::/10).
int qj_inet_islinklocal(const struct sockaddr *address);

// Local interfaces. A list handed out belongs to the caller.
int qj_get_ifaddresses(qj_ifaddress **list);
void qj_free_ifaddresses(qj_ifaddress *list);
int qj_get_ifaddress(struct sockaddr *out);
int qj_get_ipaddresses(char ***texts);
int qj_is_myaddress(const struct sockaddr *address);
int qj_inet_islocaladdr(const struct sockaddr *address);
// Hardware address of an interface; 0, or -1 with the MAC left zero.
int qj_get_macaddress(const char *ifname, const struct sockaddr *address, unsigned char mac[6]);

// The local-address list behind qj_inet_islocaladdr; the resolver's
// initialisation creates it and its exit handler destroys it.
int qj_inet_localaddr_list_create();
void qj_inet_localaddr_list_destroy();
