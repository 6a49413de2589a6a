// Name resolution for the whole system: getaddrinfo and getnameinfo with the
// process-wide addrinfo and nameinfo caches (the DNS Level-1 caches), the
// reverse-DNS policy and the special answers for this host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <sys/socket.h>

#include "liblocal/core/qjobject.h"
#include "messages/msgrec.h"

// Key of both caches and data of the nameinfo cache.
struct inet_cache_entry {
    char host[1025];
    char service[32];
    struct addrinfo hints;  // only flags, family, socket type and protocol are set
    struct sockaddr_storage address;
    int32_t flags;
};

// Reverse-DNS states.
enum {
    QJ_RDNS_BANNED = 0,
    QJ_RDNS_UNCACHED = 1,
    QJ_RDNS_CACHED = 2,
    QJ_RDNS_UNKNOWN = 3,
};

// 1: the caches are consulted and filled.
extern int32_t Qj_inet_cache_addrs;
// Guards the reverse-DNS state.
extern qj_mutex *_Qj_inet_rdns_mutex;

// Resolver initialisation (once per process).
void qj_inet_init();
// 1 when IPv6 is usable here; 0 before the initialisation has run.
int qj_inet_ipv6_enabled();

int qj_getaddrinfo(const char *host, const char *service, const struct addrinfo *hints,
                   struct addrinfo **result);
int qj_getaddrinfo_from_cache(const char *host, const char *service, const struct addrinfo *hints,
                              struct addrinfo **result);
void qj_freeaddrinfo(struct addrinfo *list);
struct addrinfo *qj_addrinfo_dup(const struct addrinfo *list);
int qj_getnameinfo(const struct sockaddr *address, socklen_t length, char *host, size_t hostsize,
                   char *service, size_t servicesize, int flags);

// Maps a numeric address text to a name in `out`; 0 on success.
typedef int (*qj_name_map_fn)(const char *numeric, char *out, size_t size);
int qj_getnameinfo_nice(const struct sockaddr *address, socklen_t length, char *host,
                        size_t hostsize, char *service, size_t servicesize, int flags,
                        qj_name_map_fn map, int strict);

int qj_getaliasinfo(const char *host, char ***aliases);

void qj_inet_cache_set_ttls(int32_t positive, int32_t negative);
void qj_inet_cache_get_ttls(int32_t *positive, int32_t *negative);
int qj_inet_cache_flush();
void qj_inet_cache_dump();
int qj_inet_addrinfo_cache_remove(const char *host, const char *service,
                                  const struct addrinfo *hints);
int qj_inet_nameinfo_cache_remove(const struct sockaddr *address, socklen_t length, int flags);
void qj_inet_remove_host_from_dns_l1_caches(const char *host);

errinfo *qj_set_rdns_state(const char *name);
int qj_get_rdns_state();
void qj_print_rdns_state();
