// Port mapper client (port mapper protocol version 2): the ports of the own
// and the system port mapper, port look-ups with the per-thread and
// process-wide port caches (and their copy in QVRENV_PMAPS for child
// processes), registration of local services, indirect calls, ping and
// broadcast, and the service name behind a port for error messages.
#pragma once

#include <cstdint>
#include <sys/socket.h>
#include <sys/time.h>

#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"

constexpr unsigned long PMAPPROG = 100000;
constexpr unsigned long PMAPVERS = 2;
constexpr unsigned long PMAPPROC_NULL = 0;
constexpr unsigned long PMAPPROC_SET = 1;
constexpr unsigned long PMAPPROC_UNSET = 2;
constexpr unsigned long PMAPPROC_GETPORT = 3;
constexpr unsigned long PMAPPROC_DUMP = 4;
constexpr unsigned long PMAPPROC_CALLIT = 5;

// Defaults of the two port mapper ports; 65535 for the system one means
// that it is not asked.
constexpr uint16_t PMAP_OWN_PORT_DEFAULT = 7938;
constexpr uint16_t PMAP_SYSTEM_PORT_DEFAULT = 111;
constexpr uint16_t PMAP_PORT_NONE = 65535;

// Bits of the `which` argument of the look-ups.
constexpr int PMAP_ASK_SYSTEM = 1;
constexpr int PMAP_ASK_OWN = 2;

// The environment copy of the thread cache.
constexpr const char *PMAP_ENV_NAME = "QVRENV_PMAPS";

struct pmap {
    unsigned long pm_prog;
    unsigned long pm_vers;
    unsigned long pm_prot;  // 6 TCP, 17 UDP
    unsigned long pm_port;
};

struct pmaplist {
    pmap pml_map;
    pmaplist *pml_next;
};

struct rmtcall_args {
    unsigned long prog;
    unsigned long vers;
    unsigned long proc;
    unsigned long arglen;  // filled in while encoding
    void *args_ptr;
    xdrproc_t xdr_args;
};

struct rmtcallres {
    unsigned long *port_ptr;
    unsigned long resultslen;
    void *results_ptr;
    xdrproc_t xdr_results;
};

struct pmap_cache_entry {
    unsigned long prog;
    unsigned long vers;
    unsigned long prot;
    unsigned long port;
    pmap_cache_entry *next;
};

// (program, version, protocol) -> port, asked when the system port mapper
// gives nothing.
typedef unsigned short (*pmap_fallback_t)(unsigned long prog, unsigned long vers,
                                          unsigned long prot);
// Broadcast answers: non-zero stops the broadcast.
typedef int (*resultproc_t)(void *results, struct sockaddr *address, void *context);

void pmap_get_portmapper_ports(uint16_t *system_port, uint16_t *own_port);

// Ports are in host byte order, 0 when none was found (the reason is in the
// thread's creation error record). The address's port is used and reset.
uint16_t pmap_service_getport(struct sockaddr *address, unsigned long prog, unsigned long vers,
                              unsigned long prot, int which);
uint16_t pmap_service_getport_nonblock(struct sockaddr *address, unsigned long prog,
                                       unsigned long vers, unsigned long prot, int which,
                                       int connect_wait);
uint16_t __qjmo_pmap_getport(struct sockaddr *address, unsigned long prog, unsigned long vers,
                             unsigned long prot);
void pmap_fallback(pmap_fallback_t function);

// "portmapper", "client services", or name_buffer (at least 128 bytes)
// holding the program name registered on that port.
const char *pmap_port_getservice(const char *host, uint16_t port, char *name_buffer);

// Caches.
void pmap_cache_clear();
void disable_cacheable_pmap();
void use_global_pmap_cache(int on);
void pmap_unset_cache(unsigned long prog, unsigned long vers);
int populate_pmaps(unsigned long prog, unsigned long vers, unsigned long prot, unsigned long port,
                   int do_export);
void add_pamp_to_env(unsigned long prog, unsigned long vers);
// Frees a cache list (the RPC state blocks' clean-up).
void pmap_cache_list_free(pmap_cache_entry *list);

// XDR filters.
bool_t __qjmo_xdr_pmap(XDR *xdrs, pmap *mapping);
bool_t __qjmo_xdr_pmaplist(XDR *xdrs, pmaplist **head);
bool_t __qjmo_xdr_rmtcall_args(XDR *xdrs, rmtcall_args *args);
bool_t __qjmo_xdr_rmtcallres(XDR *xdrs, rmtcallres *res);

// Indirect call, ping and broadcast: RPC statuses.
clnt_stat __qjmo_pmap_rmtcall(struct sockaddr *address, unsigned long prog, unsigned long vers,
                              unsigned long proc, xdrproc_t xdr_args, void *args, xdrproc_t xdr_res,
                              void *res, struct timeval timeout, unsigned long *port);
clnt_stat pmap_rpc_ping(const char *host, unsigned long prog, unsigned long vers, long secs,
                        long usecs, struct timeval *elapsed);
clnt_stat do_pmap_rpc_ping(const char *host, uint16_t pmap_port, unsigned long prog,
                           unsigned long vers, long secs, long usecs, struct timeval *elapsed);
clnt_stat __qjmo_clnt_broadcast(unsigned long prog, unsigned long vers, unsigned long proc,
                                xdrproc_t xdr_args, void *args, xdrproc_t xdr_res, void *res,
                                resultproc_t each_result, void *context);

// Registration of local services with the own port mapper: 1 done, 0 not.
int __qjmo_pmap_set(unsigned long prog, unsigned long vers, unsigned long prot,
                    unsigned short port);
int __qjmo_pmap_unset(unsigned long prog, unsigned long vers);
