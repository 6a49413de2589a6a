// The one road to the system's resolver: traced pass-through calls, the
// answers for loopback addresses, the resolver simulation file and the
// timing of slow lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <sys/socket.h>

// Seconds a lookup may take before it is reported; 0: not timed. One of the
// switches of the debug command file (messages/dbgcmd), which defines it.
extern int32_t LogDnsThreshold;

// The simulation file, below the system root.
constexpr const char *QJ_RDLR_PATH = "/qvr/debug/rdlr";
constexpr int QJ_RDLR_MAX_ENTRIES = 100;

int qj_inet_getaddrinfo(const char *host, const char *service, const struct addrinfo *hints,
                        struct addrinfo **result);
int qj_inet_getnameinfo(const struct sockaddr *address, socklen_t length, char *host,
                        size_t hostsize, char *service, size_t servicesize, int flags);
int qj_getaddrinfo_timed(const char *host, const char *service, const struct addrinfo *hints,
                         struct addrinfo **result);
int qj_getnameinfo_timed(const struct sockaddr *address, socklen_t length, char *host,
                         size_t hostsize, char *service, size_t servicesize, int flags);

// Fills the simulation table from the file; the resolver's initialisation
// calls it once.
void qj_inet_rdlr_load_config_file();
void qj_inet_getaddrinfo_rdlr(const char *host, int *code, int *matched);
void qj_inet_getnameinfo_rdlr(const char *address_text, char *host, size_t hostsize, char *service,
                              size_t servicesize, int flags, int *code, int *matched);
// Entries held in the simulation table.
int qj_inet_rdlr_count();
