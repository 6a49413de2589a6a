// Port mapper client. Which port each port mapper listens on is decided once
// per process from the services database. Answers for the product's own TCP
// services on this host are kept in the thread's cache (optionally also in
// the process-wide one, under the block's mutex) and copied into QVRENV_PMAPS
// so that child processes start with them.
#include "rpc/lib/clnt/pmap_clnt.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/clnt_udp.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Answers on which port an RPC program listens, and registers, pings and broadcasts through port
// mappers. A look-up decides the port mappers' own ports once, tries the caches, then asks the
// product's port mapper and after it the system one, as the caller's flags allow. Answers for
// cacheable programs on a local address go into the thread's list and, when switched on, the
// process-wide list. The environment variable is read into a thread's list on first use and
// rewritten from that list when a change is to reach child processes. The query helpers borrow the
// caller's address to hold the port mapper's port and set its port to 0 afterwards.
uint16_t System_port = PMAP_SYSTEM_PORT_DEFAULT;
uint16_t Own_port = PMAP_OWN_PORT_DEFAULT;
qj_once Ports_once = QJ_ONCE_INIT;
// Consulted only after the system port mapper was asked and yielded no port; null means there is
// none.
pmap_fallback_t Fallback = nullptr;

// A resolved address, copied so that its port can be set.
struct sockaddr_storage copy_addr(const struct addrinfo *ai)
{
    struct sockaddr_storage addr;
    memset(&addr, 0, sizeof addr);
    // Capped at the size of the target; the zeroing before it leaves defined bytes behind shorter
    // addresses.
    memcpy(&addr, ai->ai_addr, ai->ai_addrlen < sizeof addr ? ai->ai_addrlen : sizeof addr);
    return addr;
}

// The comparison is strictly greater, so the reset comes once 1800 whole seconds have passed.
constexpr int64_t GLOBAL_CACHE_LIFETIME = 1799;  // seconds before the global reset
// Export stops once the text is longer than this. The 132 bytes left up to ENV_TEXT_SIZE hold one
// more item even at its longest: four numbers of 20 digits plus five separators are 85 characters
// and a terminator.
constexpr size_t ENV_TEXT_MARK = 12188;
constexpr size_t ENV_TEXT_SIZE = 12320;

struct cacheable_program {
    unsigned long prog;
    unsigned long prot;
};

// Only the product's own TCP services may enter a cache.
constexpr cacheable_program cacheable_programs[] = {
    {390113, IPPROTO_TCP},  // remote execution (qvrexecd)
    {390435, IPPROTO_TCP},  // resource mirror (qvrexecd)
    {390436, IPPROTO_TCP},  // GSS authentication (qvrexecd)
    {390103, IPPROTO_TCP},  // server (qvrd)
    {390109, IPPROTO_TCP},  // remote monitoring (qvrd)
    {390110, IPPROTO_TCP},  // jukebox management (qvrd)
    {390107, IPPROTO_TCP},  // media database (qvrmmdbd)
    {390105, IPPROTO_TCP},  // index database (qvrindexd)
    {390433, IPPROTO_TCP},  // job management (qvrjobd)
    {390114, IPPROTO_TCP},  // dispatcher (qvrdispd)
    {390460, IPPROTO_TCP},  // authentication proxy (auth_proxyd)
    {390438, IPPROTO_TCP},  // audit logging (qvrlogd)
    {390111, IPPROTO_TCP},  // storage node management (qvrsnmd)
};

// Program and protocol must both match: 390103 over TCP may be cached, the same program over UDP
// may not.
bool is_cacheable(unsigned long prog, unsigned long prot)
{
    for (const auto &c : cacheable_programs)
        if (c.prog == prog && c.prot == prot)
            return true;
    return false;
}

const struct timeval Getport_timeout = {25, 0};
const struct timeval Set_timeout = {60, 0};
const struct timeval Unset_timeout = {5, 0};
const struct timeval Dump_timeout = {20, 0};

// --- Port decision -------------------------------------------------------

uint16_t service_port(const char *name)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo *res = nullptr;
    if (qj_getaddrinfo(nullptr, name, &hints, &res) != 0 || !res)
        return 0;
    uint16_t port = res->ai_addr ? ntohs(qj_inet_getport(res->ai_addr)) : 0;
    qj_freeaddrinfo(res);
    return port;
}

// Runs once, under Ports_once. A qvrrpc entry in the services database wins and rules the system
// port mapper out. Without it the product's port mapper keeps its default port, and the system one
// is used only if sunrpc is listed.
void find_portmapper_ports()
{
    uint16_t own = service_port("qvrrpc");
    if (own != 0) {
        Own_port = own;
        if (qj_debug_on(4)) {
            debugprintf_4("Found Corvane portmapper port, setting to %d.\n", own);
            debugprintf_4("the service qvrrpc was set, ignoring the system portmapper");
        }
        System_port = PMAP_PORT_NONE;
        return;
    }
    DPRINTF(4, "Did not find Corvane portmapper port, setting to %d.\n", PMAP_OWN_PORT_DEFAULT);
    Own_port = PMAP_OWN_PORT_DEFAULT;
    uint16_t sys = service_port("sunrpc");
    if (sys != 0) {
        System_port = sys;
        DPRINTF(4, "Found system portmapper port, setting to %d.\n", sys);
    } else {
        System_port = PMAP_PORT_NONE;
        DPRINTF(1, "Did not find system portmapper port, setting to -1.\n");
    }
}

// The ports must be read through here: qj_once makes the first caller finish the decision before
// others read the two variables. Either pointer may be null.
void ports(uint16_t *sys, uint16_t *own)
{
    qj_once(&Ports_once, find_portmapper_ports);
    if (sys)
        *sys = System_port;
    if (own)
        *own = Own_port;
}

// --- Caches --------------------------------------------------------------

// The process block's mutex (absent after clean-up) guards the caches.

pmap_cache_entry *list_find(pmap_cache_entry *list, unsigned long prog, unsigned long vers,
                            unsigned long prot)
{
    for (pmap_cache_entry *e = list; e; e = e->next)
        if (e->prog == prog && e->vers == vers && e->prot == prot)
            return e;
    return nullptr;
}

// Keeps at most one entry for a program, version and protocol: a known one gets the new port, an
// unknown one goes to the front. For the process-wide list the caller holds the mutex.
void list_store(pmap_cache_entry **list, unsigned long prog, unsigned long vers, unsigned long prot,
                unsigned long port)
{
    if (pmap_cache_entry *e = list_find(*list, prog, vers, prot)) {
        e->port = port;
        return;
    }
    auto *e = static_cast<pmap_cache_entry *>(xcalloc(1, sizeof(pmap_cache_entry)));
    e->prog = prog;
    e->vers = vers;
    e->prot = prot;
    e->port = port;
    e->next = *list;
    *list = e;
}

// Removes the first entry of the program and version, whatever its protocol.
void list_remove(pmap_cache_entry **list, unsigned long prog, unsigned long vers)
{
    // Walks the links rather than the entries, so the head is unlinked like any other entry.
    for (pmap_cache_entry **pp = list; *pp; pp = &(*pp)->next) {
        if ((*pp)->prog == prog && (*pp)->vers == vers) {
            pmap_cache_entry *dead = *pp;
            *pp = dead->next;
            free(dead);
            return;
        }
    }
}

// Writes the calling thread's list, newest entry first, as items such as {390113,1,6,7938}. An
// empty list exports an empty text, so a removed mapping does not live on in the variable.
void env_export(const rpc_t_varp *t)
{
    char text[ENV_TEXT_SIZE];
    size_t used = 0;
    text[0] = '\0';
    for (const pmap_cache_entry *e = t->pmap_thread_cache; e; e = e->next) {
        int n = snprintf(text + used, sizeof text - used, "{%lu,%lu,%lu,%lu}", e->prog, e->vers,
                         e->prot, e->port);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text - used)
            break;
        used += static_cast<size_t>(n);
        // Checked after the item is complete, so the text ends between two items. Entries beyond
        // the mark, the oldest ones, are left out.
        if (used > ENV_TEXT_MARK)
            break;
    }
    add_to_environment(PMAP_ENV_NAME, text, 0);
}

void cache_store(rpc_p_varp *p, rpc_t_varp *t, unsigned long prog, unsigned long vers,
                 unsigned long prot, unsigned long port, int do_export);

// One number of an imported item: what atoi reads, but at least one digit.
bool env_number(const char *&s, unsigned long &value)
{
    // On success s stands behind the last digit, where env_import expects the separator: from "
    // 42," the value is 42 and s points at the comma. The digits are checked here because atoi
    // returns 0 for text without any.
    const char *start = s;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    if (*s == '+' || *s == '-')
        ++s;
    if (*s < '0' || *s > '9')
        return false;
    while (*s >= '0' && *s <= '9')
        ++s;
    value = static_cast<unsigned long>(static_cast<long>(atoi(start)));
    return true;
}

void env_import(rpc_p_varp *p, rpc_t_varp *t)
{
    if (t->pmap_env_imported)
        return;
    // Set before anything is stored, because cache_store calls back into this function; otherwise
    // the two would call each other without end. It also limits the import to once per thread.
    t->pmap_env_imported = 1;
    const char *s = qj_getenv(PMAP_ENV_NAME);
    if (!s)
        return;
    // For {390113,1,6,7938} the four numbers become program, version, protocol and port. The first
    // malformed item ends the import, while the items before it stay stored.
    while (*s == '{') {
        ++s;
        unsigned long v[4];
        for (int i = 0; i < 4; ++i) {
            if (!env_number(s, v[i]) || *s != (i < 3 ? ',' : '}'))
                return;
            ++s;
        }
        // Stored without export: an export would replace the very variable this loop is still
        // reading.
        cache_store(p, t, v[0], v[1], v[2], v[3], 0);
    }
}

void cache_store(rpc_p_varp *p, rpc_t_varp *t, unsigned long prog, unsigned long vers,
                 unsigned long prot, unsigned long port, int do_export)
{
    // The inherited entries must go in first. If they were imported later, an old port from the
    // environment would overwrite the one being stored now.
    env_import(p, t);
    if (p->pmap_global_cache_on) {
        qj_guard lock(p->mutex);
        list_store(&p->pmap_global_cache, prog, vers, prot, port);
    }
    // The thread's list belongs to the calling thread alone and needs no lock.
    list_store(&t->pmap_thread_cache, prog, vers, prot, port);
    if (do_export)
        env_export(t);
}

// Takes the mutex itself, as pmap_cache_clear does, so cache_lookup calls both before it locks for
// its search.
void dump_global_cache(rpc_p_varp *p)
{
    if (!qj_debug_on(1))
        return;
    qj_guard lock(p->mutex);
    DPRINTF(7, "Global portmapper cache:\n");
    for (const pmap_cache_entry *e = p->pmap_global_cache; e; e = e->next)
        DPRINTF(7, "{Program: %lu, Version: %lu, Protocaol: %lu, Port: %lu}\n", e->prog, e->vers,
                e->prot, e->port);
}

// Returns 0 for a miss and also when caching is disabled. The process-wide list is searched first,
// then the thread's own.
unsigned long cache_lookup(unsigned long prog, unsigned long vers, unsigned long prot)
{
    rpc_p_varp *p = get_rpc_p_varp();
    if (p->pmap_cacheable_disabled)
        return 0;
    rpc_t_varp *t = get_rpc_t_varp();
    if (p->pmap_global_cache_on) {
        const int64_t now = qj_time(nullptr);
        // An expired process-wide cache is emptied together with this thread's list, otherwise the
        // thread's copy would go on giving the old answer. The lists of other threads stay as they
        // are.
        if (now - p->pmap_global_reset_time > GLOBAL_CACHE_LIFETIME) {
            DPRINTF(7, "Current global pmap cache before resetting.\n");
            dump_global_cache(p);
            pmap_cache_clear();
            p->pmap_global_reset_time = now;
        }
    }
    // Placed after the reset, so that a thread's first look-up does not throw away what it has
    // just inherited. The import runs once, so entries cleared later do not come back from the
    // environment.
    env_import(p, t);
    if (p->pmap_global_cache_on) {
        qj_guard lock(p->mutex);
        const pmap_cache_entry *e = list_find(p->pmap_global_cache, prog, vers, prot);
        // An entry with port 0 counts as unknown, and the search goes on in the thread's list.
        if (e && e->port)
            return e->port;
    }
    const pmap_cache_entry *e = list_find(t->pmap_thread_cache, prog, vers, prot);
    return e ? e->port : 0;
}

// --- Asking one port mapper ----------------------------------------------

const char *program_name(unsigned long prog)
{
    const struct rpcent *r = qj_getrpcbynumber(static_cast<int>(prog));
    return r && r->r_name ? r->r_name : "unknown";
}

// A question's wait: 25 s, or the calling thread's bound on a new
// connection's waits (its session layer's receive deadline) where shorter,
// so that a frozen server's port mapper fails the question as its daemons
// fail a request.
struct timeval getport_wait()
{
    // The bound is in seconds: 10 gives a wait of 10 s, while 0 or 30 leaves the 25 s.
    const int64_t bound = get_rpc_t_varp()->auth_wait_bound;
    if (bound > 0 && bound < Getport_timeout.tv_sec)
        return {static_cast<time_t>(bound), 0};
    return Getport_timeout;
}

// Puts one question to the port mapper at pmap_port and returns the port in host order, or 0. The
// reason for a 0 is left in rpc_createerr. For UDP the nonblock and connect_wait arguments have no
// effect.
uint16_t getport_query(struct sockaddr *address, uint16_t pmap_port, unsigned long prog,
                       unsigned long vers, unsigned long prot, bool use_fallback, bool nonblock,
                       int connect_wait)
{
    uint16_t port = 0;
    qj_inet_setport(address, htons(pmap_port));
    int sock = -1;
    CLIENT *cl;
    // For UDP the same value serves as retry wait and as total, so the question is sent once: the
    // first silent wait already reaches the total.
    const struct timeval wait = getport_wait();
    if (prot == IPPROTO_UDP)
        cl = __qjmo_clntudp_bufcreate(address, PMAPPROG, PMAPVERS, wait, &sock, 400, 400);
    else if (nonblock)
        cl = clnttcp_create_nonblock(address, PMAPPROG, PMAPVERS, &sock, 400, 400, connect_wait);
    else
        cl = __qjmo_clnttcp_create(address, PMAPPROG, PMAPVERS, &sock, 400, 400);
    if (cl) {
        pmap parms = {prog, vers, prot, 0};
        if (CLNT_CALL(cl, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmap), &parms,
                      reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_short), &port,
                      wait) != RPC_SUCCESS) {
            rpc_createerr.cf_stat = RPC_PMAPFAILURE;
            CLNT_GETERR(cl, &rpc_createerr.cf_error);
            // Cleared again in case a failed decode had already written to it; a nonzero value
            // would pass for an answer.
            port = 0;
        } else if (port == 0) {
            if (qj_debug_on(1)) {
                char text[QJ_INET_ADDRSTRLEN];
                const char *addr = qj_inet_ntop(address, text, sizeof text);
                debugprintf_1("RPC service %lu (vers %lu, progname %s) not registered on %s\n",
                              prog, vers, program_name(prog), addr ? addr : "");
            }
            // The call itself worked, but port 0 is the port mapper's way of saying that it does
            // not know the program.
            rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
        }
        CLNT_DESTROY(cl);
    }
    // Also covers a port mapper that could not be reached, not just one that does not know the
    // program.
    if (port == 0 && use_fallback && Fallback)
        port = Fallback(prog, vers, prot);
    // Reached on success and failure alike, so the port mapper's port does not remain in the
    // caller's address as if it were the service's.
    qj_inet_setport(address, 0);
    return port;
}

// Tries the cache, the own port mapper and the system one in that order. The system port mapper is
// asked only if the own one gave nothing, the flag allows it and a port for it is known.
uint16_t service_getport(struct sockaddr *address, unsigned long prog, unsigned long vers,
                         unsigned long prot, int which, bool nonblock, int connect_wait)
{
    uint16_t sys, own;
    ports(&sys, &own);
    const auto cached = static_cast<uint16_t>(cache_lookup(prog, vers, prot));
    const bool local = qj_inet_islocaladdr(address) != 0;
    // Entries stand for services on this host, so only a local address is answered straight from
    // the cache.
    if (cached && local)
        return cached;
    uint16_t port = cached;
    if (which & PMAP_ASK_OWN)
        port = getport_query(address, own, prog, vers, prot, false, nonblock, connect_wait);
    if (port != 0) {
        // Only answers for this host are kept, since an entry has no address to tell hosts apart.
        // They are stored without export; pmap_set_on_localhost and add_pamp_to_env are the ones
        // that export.
        if (local && is_cacheable(prog, prot))
            populate_pmaps(prog, vers, prot, port, 0);
        return port;
    }
    if ((which & PMAP_ASK_SYSTEM) && sys != PMAP_PORT_NONE)
        return getport_query(address, sys, prog, vers, prot, true, nonblock, connect_wait);
    return 0;
}

// --- Indirect calls ------------------------------------------------------

uint16_t rmtcall_port()
{
    uint16_t sys, own;
    ports(&sys, &own);
    return own != 0 ? own : sys;
}

// Has the port mapper call the procedure on the caller's behalf and pass the result back. Port
// mappers stay silent when such an indirect call fails, so a time-out can mean an unregistered
// program as well as an unreachable host.
clnt_stat pmap_rmtcall_at_port(struct sockaddr *address, uint16_t pmap_port, unsigned long prog,
                               unsigned long vers, unsigned long proc, xdrproc_t xdr_args,
                               void *args, xdrproc_t xdr_res, void *res, struct timeval retry_wait,
                               struct timeval timeout, unsigned long *port)
{
    // Stands in when the caller does not want the port: the reply still carries one, and the
    // filter needs somewhere to put it.
    unsigned long scratch = 0;
    qj_inet_setport(address, htons(pmap_port));
    int sock = -1;
    clnt_stat status = RPC_FAILED;
    if (CLIENT *cl = __qjmo_clntudp_create(address, PMAPPROG, PMAPVERS, retry_wait, &sock)) {
        rmtcall_args a = {prog, vers, proc, 0, args, xdr_args};
        rmtcallres r = {port ? port : &scratch, 0, res, xdr_res};
        status = CLNT_CALL(cl, PMAPPROC_CALLIT,
                           reinterpret_cast<xdrproc_t>(__qjmo_xdr_rmtcall_args), &a,
                           reinterpret_cast<xdrproc_t>(__qjmo_xdr_rmtcallres), &r, timeout);
        CLNT_DESTROY(cl);
    }
    qj_inet_setport(address, 0);
    return status;
}

// --- Local registration --------------------------------------------------

const char *after_first_colon(const char *text)
{
    const char *colon = strchr(text, ':');
    return colon ? colon + 1 : text;
}

// Asks the own port mapper on each address of "localhost" in turn until `call`
// answers true; 1 when one did. `own` receives the own port mapper's port.
template <typename Call>
int on_local_portmapper(int socktype, int protocol, int flags, uint16_t &own, Call call)
{
    // The port is written before call runs, so a callback that captured own by reference sees the
    // final value.
    ports(nullptr, &own);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = flags;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    struct addrinfo *res = nullptr;
    if (qj_getaddrinfo("localhost", nullptr, &hints, &res) != 0 || !res) {
        char text[QJ_LAST_ERROR_TEXT];
        DPRINTF(1, "Cannot resolve portmapper on local host: %s\n",
                qj_error_get_message(text, sizeof text));
        return 0;
    }
    int done = 0;
    // An address that cannot be connected, or for which call answers false, just moves on to the
    // next one. The connection is TCP whatever the hints say; they only shape the address list.
    for (struct addrinfo *ai = res; ai && !done; ai = ai->ai_next) {
        struct sockaddr_storage addr = copy_addr(ai);
        auto *sa = reinterpret_cast<struct sockaddr *>(&addr);
        qj_inet_setport(sa, htons(own));
        // Set back to -1 for each address, so that the client makes a fresh socket instead of
        // taking over the last one.
        int sock = -1;
        CLIENT *cl = __qjmo_clnttcp_create(sa, PMAPPROG, PMAPVERS, &sock, 400, 400);
        if (!cl)
            continue;
        done = call(cl) ? 1 : 0;
        CLNT_DESTROY(cl);
    }
    qj_freeaddrinfo(res);
    return done;
}

// A protocol other than TCP resolves localhost with UDP hints, while the mapping sent carries the
// protocol as given.
int pmap_set_on_localhost(unsigned long prog, unsigned long vers, unsigned long prot,
                          unsigned short port)
{
    const bool tcp = prot == IPPROTO_TCP;
    uint16_t own = 0;
    int registered = on_local_portmapper(
        tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP, AI_CANONNAME, own,
        [&](CLIENT *cl) {
            DPRINTF(3, "Attempting to register %lu (vers %lu) service with portmapper (%d)\n", prog,
                    vers, own);
            pmap parms = {prog, vers, prot, port};
            // RPC_SUCCESS only says that the exchange worked; whether the mapping was entered is
            // in this answer.
            bool_t answer = FALSE;
            if (CLNT_CALL(cl, PMAPPROC_SET, reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmap), &parms,
                          reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &answer,
                          Set_timeout) != RPC_SUCCESS) {
                DPRINTF(1, "Cannot register service with portmapper: %s\n",
                        after_first_colon(__qjmo_clnt_sperror(cl, "")));
                return false;
            }
            if (!answer) {
                // The port mapper refused the mapping (for one, another port holds it).
                DPRINTF(1, "Cannot register service with portmapper: %s\n", "mapping refused");
                return false;
            }
            DPRINTF(3, "Successfully registered service %lu with portmapper (%d)\n", prog, own);
            return true;
        });
    // Exported so that child processes find the new port without asking. Services outside the
    // cacheable table are registered just the same, but populate_pmaps ignores them.
    if (registered)
        populate_pmaps(prog, vers, prot, port, 1);
    return registered;
}

// Protocol and port go out as 0, since port mappers remove a program and version whatever their
// protocol. The result is 1 once a port mapper has replied; the answer itself is not looked at.
// Cached entries are dropped separately through pmap_unset_cache.
int pmap_unset_on_localhost(unsigned long prog, unsigned long vers)
{
    uint16_t own = 0;
    return on_local_portmapper(SOCK_STREAM, IPPROTO_TCP, 0, own, [&](CLIENT *cl) {
        pmap parms = {prog, vers, 0, 0};
        bool_t answer = FALSE;
        return CLNT_CALL(cl, PMAPPROC_UNSET, reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmap), &parms,
                         reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &answer,
                         Unset_timeout) == RPC_SUCCESS;
    });
}

}  // namespace

// --- Interfaces ----------------------------------------------------------

void pmap_get_portmapper_ports(uint16_t *system_port, uint16_t *own_port)
{
    ports(system_port, own_port);
}

uint16_t pmap_service_getport(struct sockaddr *address, unsigned long prog, unsigned long vers,
                              unsigned long prot, int which)
{
    if (!address)
        return 0;
    return service_getport(address, prog, vers, prot, which, false, 0);
}

// connect_wait reaches only the TCP connection to the port mapper; a question about a UDP service
// goes out by datagram as in the plain variant.
uint16_t pmap_service_getport_nonblock(struct sockaddr *address, unsigned long prog,
                                       unsigned long vers, unsigned long prot, int which,
                                       int connect_wait)
{
    if (!address)
        return 0;
    return service_getport(address, prog, vers, prot, which, true, connect_wait);
}

uint16_t __qjmo_pmap_getport(struct sockaddr *address, unsigned long prog, unsigned long vers,
                             unsigned long prot)
{
    // With the own port mapper alone, neither the system one nor the fallback is consulted.
    return pmap_service_getport(address, prog, vers, prot, PMAP_ASK_OWN);
}

void pmap_fallback(pmap_fallback_t function)
{
    // One function for the whole process; null switches the fallback off again.
    Fallback = function;
}

// Returns either a constant string or name_buffer, which must hold at least 128 bytes, so callers
// use the returned pointer and must not free it. The own port mapper's port is recognised without
// any network traffic.
const char *pmap_port_getservice(const char *host, uint16_t port, char *name_buffer)
{
    static const char client_services[] = "client services";
    uint16_t own;
    ports(nullptr, &own);
    if (port == own)
        return "portmapper";
    if (!host || !*host)
        return client_services;

    struct addrinfo *res = nullptr;
    if (qj_getaddrinfo(host, nullptr, nullptr, &res) != 0 || !res) {
        char text[QJ_LAST_ERROR_TEXT];
        int e = qj_error_to_errno(qj_error_get_last());
        msg_print(172081, e + 13000, MSG_STDERR,
                  "Unable to retrieve the DNS information for host '%s': %s.\n", ARGDESC_HOST, host,
                  ARGDESC_ERRSTR, qj_error_get_message(text, sizeof text));
        return client_services;
    }
    CLIENT *cl = nullptr;
    // The first address that accepts a connection is used; each one that fails before it is
    // reported to the user.
    for (struct addrinfo *ai = res; ai && !cl; ai = ai->ai_next) {
        struct sockaddr_storage addr = copy_addr(ai);
        auto *sa = reinterpret_cast<struct sockaddr *>(&addr);
        qj_inet_setport(sa, htons(own));
        int sock = -1;
        cl = __qjmo_clnttcp_create(sa, PMAPPROG, PMAPVERS, &sock, 50, 500);
        if (!cl) {
            char text[QJ_INET_ADDRSTRLEN];
            const char *addrtext = qj_inet_ntop(sa, text, sizeof text);
            msg_print(172082, 23012, MSG_STDERR,
                      "Unable to access the QVR port mapper on host '%s': %s.\n", ARGDESC_HOST,
                      addrtext ? addrtext : host, ARGDESC_STBUF,
                      __qjmo_clnt_spcreateerror(nullptr));
        }
    }
    qj_freeaddrinfo(res);
    if (!cl)
        return client_services;

    // Starts as null because the list filter allocates a node only where it finds a null pointer.
    pmaplist *head = nullptr;
    if (CLNT_CALL(cl, PMAPPROC_DUMP, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                  reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmaplist), &head,
                  Dump_timeout) != RPC_SUCCESS) {
        rpc_err err;
        CLNT_GETERR(cl, &err);
        msg_print(172083, 23012, MSG_STDERR, "Unable to access the QVR port mapper: %s.\n",
                  ARGDESC_LITERAL, clnt_sperror_rpc_err(&err, nullptr));
        // A decode that broke off may already have built some nodes; freeing a null head does
        // nothing.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmaplist), &head);
        CLNT_DESTROY(cl);
        return client_services;
    }
    if (!head) {
        msg_print(172084, 12000, MSG_STDOUT, "No remote programs are registered.\n");
        qj_strlcpy(name_buffer, client_services, 128);
    }
    for (const pmaplist *l = head; l; l = l->pml_next) {
        // The search does not stop at a match, so if several programs share the port, the last one
        // with a known name is returned.
        if (l->pml_map.pm_port != port)
            continue;
        const struct rpcent *r = qj_getrpcbynumber(static_cast<int>(l->pml_map.pm_prog));
        if (r && r->r_name)
            qj_strlcpy(name_buffer, r->r_name, 128);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmaplist), &head);
    CLNT_DESTROY(cl);
    return name_buffer;
}

// Empties the calling thread's list and, when switched on, the process-wide one. The environment
// variable and the lists of other threads are left alone. The mutex is taken here, so callers come
// without it.
void pmap_cache_clear()
{
    rpc_p_varp *p = get_rpc_p_varp();
    rpc_t_varp *t = get_rpc_t_varp();
    pmap_cache_list_free(t->pmap_thread_cache);
    t->pmap_thread_cache = nullptr;
    if (p->pmap_global_cache_on) {
        qj_guard lock(p->mutex);
        pmap_cache_list_free(p->pmap_global_cache);
        p->pmap_global_cache = nullptr;
    }
}

void disable_cacheable_pmap()
{
    // Stops look-ups and stores but leaves existing entries in place; pmap_unset_cache still
    // removes them.
    get_rpc_p_varp()->pmap_cacheable_disabled = 1;
}

// The lifetime counts from the moment the cache is switched on, as it does
// from block creation: a reset time of 0 made the first look-up empty the
// cache it had just been given. Entries left from an earlier time on were not
// kept up while the switch was off (stores and clears skip the list then),
// so they go.
void use_global_pmap_cache(int on)
{
    rpc_p_varp *p = get_rpc_p_varp();
    if (!on) {
        p->pmap_global_cache_on = 0;
        p->pmap_global_reset_time = 0;
        return;
    }
    // Only the change from off to on empties the list and starts the lifetime; switching on again
    // while on keeps the entries and their age.
    if (!p->pmap_global_cache_on) {
        qj_guard lock(p->mutex);
        pmap_cache_list_free(p->pmap_global_cache);
        p->pmap_global_cache = nullptr;
        p->pmap_global_reset_time = qj_time(nullptr);
    }
    p->pmap_global_cache_on = on;
}

void pmap_unset_cache(unsigned long prog, unsigned long vers)
{
    rpc_p_varp *p = get_rpc_p_varp();
    rpc_t_varp *t = get_rpc_t_varp();
    list_remove(&t->pmap_thread_cache, prog, vers);
    // Rewrites the variable so that processes started from now on do not inherit the removed port.
    env_export(t);
    if (p->pmap_global_cache_on) {
        qj_guard lock(p->mutex);
        list_remove(&p->pmap_global_cache, prog, vers);
    }
}

// The gate for storing an answer: returns 1 if it was stored, or 0 if the service is not cacheable
// or caching is disabled.
int populate_pmaps(unsigned long prog, unsigned long vers, unsigned long prot, unsigned long port,
                   int do_export)
{
    if (!is_cacheable(prog, prot))
        return 0;
    rpc_p_varp *p = get_rpc_p_varp();
    if (p->pmap_cacheable_disabled)
        return 0;
    cache_store(p, get_rpc_t_varp(), prog, vers, prot, port, do_export);
    return 1;
}

void add_pamp_to_env(unsigned long prog, unsigned long vers)
{
    // The port may come from the process-wide list, whereas the export writes only the thread's
    // list. Storing it again puts it there first.
    unsigned long port = cache_lookup(prog, vers, IPPROTO_TCP);
    if (port)
        populate_pmaps(prog, vers, IPPROTO_TCP, port, 1);
}

void pmap_cache_list_free(pmap_cache_entry *list)
{
    while (list) {
        // Read before the entry is freed, as it cannot be read afterwards.
        pmap_cache_entry *next = list->next;
        free(list);
        list = next;
    }
}

// --- XDR filters ---------------------------------------------------------

bool_t __qjmo_xdr_pmap(XDR *xdrs, pmap *mapping)
{
    // The order of the four numbers is the wire format. One filter serves encoding, decoding and
    // freeing, depending on x_op.
    return __qjmo_xdr_u_long(xdrs, &mapping->pm_prog) &&
           __qjmo_xdr_u_long(xdrs, &mapping->pm_vers) &&
           __qjmo_xdr_u_long(xdrs, &mapping->pm_prot) && __qjmo_xdr_u_long(xdrs, &mapping->pm_port);
}

// On the wire a true flag precedes each mapping and a false one ends the list, so two mappings
// travel as true, map, true, map, false. The walk is a loop, so the length of a list does not add
// to the stack. For decoding, *head must start as null.
bool_t __qjmo_xdr_pmaplist(XDR *xdrs, pmaplist **head)
{
    const bool freeing = xdrs->x_op == XDR_FREE;
    pmaplist **rp = head;
    pmaplist *next = nullptr;
    for (;;) {
        // When encoding or freeing, the flag follows from the pointer; when decoding, the filter
        // replaces it with the one from the stream.
        bool_t more = *rp != nullptr;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
        if (!more) {
            if (xdrs->x_op == XDR_DECODE)
                *rp = nullptr;
            return TRUE;
        }
        // The reference filter frees the node: take its successor first.
        pmaplist *successor = freeing ? (*rp)->pml_next : nullptr;
        // Handles the whole node but passes it to the filter as a pmap, so pml_map has to remain
        // the node's first member. When decoding into a null pointer this allocates a zeroed node,
        // which leaves the next link null for the following round.
        if (!__qjmo_xdr_reference(xdrs, reinterpret_cast<char **>(rp), sizeof(pmaplist),
                                  reinterpret_cast<xdrproc_t>(__qjmo_xdr_pmap)))
            return FALSE;
        // The node is gone by now, so the walk continues from the saved successor instead of
        // through its link.
        if (freeing) {
            next = successor;
            rp = &next;
        } else {
            rp = &(*rp)->pml_next;
        }
    }
}

// The length precedes the arguments but is known only after encoding them. It is written once to
// hold the place, then overwritten, so the stream must be able to move its position, as a memory
// stream can.
bool_t __qjmo_xdr_rmtcall_args(XDR *xdrs, rmtcall_args *args)
{
    if (!__qjmo_xdr_u_long(xdrs, &args->prog) || !__qjmo_xdr_u_long(xdrs, &args->vers) ||
        !__qjmo_xdr_u_long(xdrs, &args->proc))
        return FALSE;
    const uint32_t lenposition = XDR_GETPOS(xdrs);
    if (!__qjmo_xdr_u_long(xdrs, &args->arglen))
        return FALSE;
    const uint32_t argposition = XDR_GETPOS(xdrs);
    if (!(*args->xdr_args)(xdrs, args->args_ptr))
        return FALSE;
    const uint32_t position = XDR_GETPOS(xdrs);
    // With the length at offset 40, the arguments start at 44; if they end at 52, arglen is 8.
    // Arguments that encode to nothing give 0.
    args->arglen = position - argposition;
    if (!XDR_SETPOS(xdrs, lenposition) || !__qjmo_xdr_u_long(xdrs, &args->arglen))
        return FALSE;
    // Back to the end of the arguments: a caller takes the datagram's size from the position and
    // would otherwise cut the arguments off.
    return XDR_SETPOS(xdrs, position);
}

bool_t __qjmo_xdr_rmtcallres(XDR *xdrs, rmtcallres *res)
{
    // The port belongs to the caller: only the results are freed.
    if (xdrs->x_op == XDR_FREE)
        return (*res->xdr_results)(xdrs, res->results_ptr);
    // A non-null port_ptr makes the reference filter decode into the caller's variable instead of
    // allocating one, which is why callers here supply a target.
    char *port_ptr = reinterpret_cast<char *>(res->port_ptr);
    if (__qjmo_xdr_reference(xdrs, &port_ptr, sizeof(unsigned long),
                             reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_long)) &&
        __qjmo_xdr_u_long(xdrs, &res->resultslen)) {
        res->port_ptr = reinterpret_cast<unsigned long *>(port_ptr);
        return (*res->xdr_results)(xdrs, res->results_ptr);
    }
    return FALSE;
}

// --- Indirect call, ping, broadcast ---------------------------------------

clnt_stat __qjmo_pmap_rmtcall(struct sockaddr *address, unsigned long prog, unsigned long vers,
                              unsigned long proc, xdrproc_t xdr_args, void *args, xdrproc_t xdr_res,
                              void *res, struct timeval timeout, unsigned long *port)
{
    if (!address)
        return RPC_FAILED;
    // Time between resends, separate from the caller's total: a total of 10 s gives four sends at
    // most.
    const struct timeval retry = {3, 0};
    return pmap_rmtcall_at_port(address, rmtcall_port(), prog, vers, proc, xdr_args, args, xdr_res,
                                res, retry, timeout, port);
}

clnt_stat pmap_rpc_ping(const char *host, unsigned long prog, unsigned long vers, long secs,
                        long usecs, struct timeval *elapsed)
{
    return do_pmap_rpc_ping(host, rmtcall_port(), prog, vers, secs, usecs, elapsed);
}

// Pings by calling procedure 0 of the program indirectly, over UDP and without arguments or
// results. *elapsed is written only after a success, so it means nothing with another status.
clnt_stat do_pmap_rpc_ping(const char *host, uint16_t pmap_port, unsigned long prog,
                           unsigned long vers, long secs, long usecs, struct timeval *elapsed)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    struct addrinfo *res = nullptr;
    if (qj_getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return RPC_FAILED;
    if (secs == 0 && usecs == 0)
        usecs = 1;
    const struct timeval timeout = {static_cast<time_t>(secs), static_cast<suseconds_t>(usecs)};
    clnt_stat status = RPC_FAILED;
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        // A copy, because the call sets and clears the port in it.
        struct sockaddr_storage addr = copy_addr(ai);
        struct timeval start;
        if (qj_gettimeofday_current_time(&start, nullptr) != 0) {
            status = RPC_FAILED;
            break;
        }
        unsigned long port = 0;
        // The same value is retry wait and total, so each address gets one datagram and one wait.
        status = pmap_rmtcall_at_port(reinterpret_cast<struct sockaddr *>(&addr), pmap_port, prog,
                                      vers, PMAPPROC_NULL,
                                      reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                                      reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                                      timeout, timeout, &port);
        if (status == RPC_SUCCESS && elapsed) {
            struct timeval end;
            if (qj_gettimeofday_current_time(&end, nullptr) != 0) {
                status = RPC_FAILED;
                break;
            }
            *elapsed = timeval_diff(start, end);
            break;
        }
    }
    qj_freeaddrinfo(res);
    return status;
}

// Sends an indirect call to the broadcast address of the interfaces and hands each matching reply
// to each_result until that returns nonzero. With no callback it sends one round and returns
// without waiting for replies.
clnt_stat __qjmo_clnt_broadcast(unsigned long prog, unsigned long vers, unsigned long proc,
                                xdrproc_t xdr_args, void *args, xdrproc_t xdr_res, void *res,
                                resultproc_t each_result, void *context)
{
    constexpr size_t OUT_SIZE = 1400;
    constexpr size_t IN_SIZE = UDPMSGSIZE;
    clnt_stat status = RPC_SUCCESS;
    AUTH *auth = __qjmo_authnone_create();
    qj_ifaddress *ifs = nullptr;
    char *outbuf = nullptr;
    char *inbuf = nullptr;
    const uint16_t pmap_port = rmtcall_port();

    int sock4 = qj_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock4 < 0) {
        DPRINTF(1, "Cannot create socket for IPv4 broadcast rpc: %s\n", qj_strerror(errno));
    } else {
        int on = 1;
        if (qj_setsockopt(sock4, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            DPRINTF(1, "Failed to set IPv4 socket option SO_BROADCAST: %s\n", qj_strerror(errno));
            qj_closesocket(sock4);
            // Marks IPv4 as absent. One missing family is tolerated, and poll ignores a negative
            // descriptor, so the arrays below need no special case.
            sock4 = -1;
        }
    }
    int sock6 = qj_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (sock6 < 0)
        DPRINTF(1, "Cannot create socket for IPv6 broadcast rpc: %s\n", qj_strerror(errno));

    // Declared ahead of the first jump to done, because C++ does not let a goto pass over an
    // initialised variable in the same scope.
    struct timeval now;
    rpc_msg msg;
    rmtcall_args a = {prog, vers, proc, 0, args, xdr_args};
    XDR xdrs;
    size_t outlen = 0;
    int wait_ms = 3000;
    uint32_t xid_wire = 0;

    if (sock4 < 0 && sock6 < 0) {
        status = RPC_CANTSEND;
        goto done;
    }
    if (qj_get_ifaddresses(&ifs) != 0) {
        char text[QJ_LAST_ERROR_TEXT];
        DPRINTF(1, "Failed to get list of interface addresses: %s\n",
                qj_error_get_message(text, sizeof text));
        ifs = nullptr;
        status = RPC_CANTSEND;
        goto done;
    }

    outbuf = static_cast<char *>(xmalloc(OUT_SIZE));
    inbuf = static_cast<char *>(xmalloc(IN_SIZE));
    gettimeofday(&now, nullptr);
    memset(&msg, 0, sizeof msg);
    msg.rm_xid = static_cast<uint32_t>(getpid() ^ now.tv_sec ^ now.tv_usec);
    msg.rm_direction = CALL;
    msg.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    msg.rm_call.cb_prog = PMAPPROG;
    msg.rm_call.cb_vers = PMAPVERS;
    msg.rm_call.cb_proc = PMAPPROC_CALLIT;
    msg.rm_call.cb_cred = auth->ah_cred;
    msg.rm_call.cb_verf = auth->ah_verf;
    __qjmo_xdrmem_create(&xdrs, outbuf, OUT_SIZE, XDR_ENCODE);
    if (!__qjmo_xdr_callmsg(&xdrs, &msg) || !__qjmo_xdr_rmtcall_args(&xdrs, &a)) {
        XDR_DESTROY(&xdrs);
        status = RPC_CANTENCODEARGS;
        goto done;
    }
    outlen = XDR_GETPOS(&xdrs);
    XDR_DESTROY(&xdrs);
    // Kept in wire order, so that replies are compared byte for byte as they arrive.
    memcpy(&xid_wire, outbuf, sizeof xid_wire);

    // Two rounds with the same datagram: the first waits 3000 ms, the second 6000 ms, and 9000
    // ends the loop. The wait counts from the last datagram received, because poll starts with the
    // full value each time.
    while (wait_ms <= 6000) {
        for (const qj_ifaddress *i = ifs; i; i = i->next) {
            const auto *ifa = reinterpret_cast<const struct sockaddr *>(&i->address);
            if (qj_inet_isloopback(ifa))
                continue;
            // Copied so that setting the port does not alter the interface list, which the second
            // round walks again.
            struct sockaddr_storage to = i->broadcast;
            auto *sa = reinterpret_cast<struct sockaddr *>(&to);
            int s = sa->sa_family == AF_INET6 ? sock6 : (sa->sa_family == AF_INET ? sock4 : -1);
            if (s < 0)
                continue;
            qj_inet_setport(sa, htons(pmap_port));
            if (qj_sendto(s, outbuf, outlen, 0, sa, qj_inet_getlen(sa)) !=
                static_cast<ssize_t>(outlen)) {
                DPRINTF(1, "Failed to send clnt_broadcast packet: %s\n", qj_strerror(errno));
                // Not an exit: other interfaces may still carry the call, and the wait below sets
                // the status anew.
                status = RPC_CANTSEND;
            }
        }
        if (!each_result) {
            status = RPC_SUCCESS;
            goto done;
        }
        for (;;) {
            struct pollfd pfd[2] = {{sock4, POLLIN, 0}, {sock6, POLLIN, 0}};
            int n = qj_poll(pfd, 2, wait_ms);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                DPRINTF(1, "Broadcast poll() problem: %s", qj_strerror(errno));
                status = RPC_CANTRECV;
                goto done;
            }
            if (n == 0) {
                status = RPC_TIMEDOUT;
                wait_ms += 3000;
                break;
            }
            // If both sockets are readable, IPv4 is served first and the next poll reports IPv6
            // again.
            int s = (pfd[0].fd >= 0 && (pfd[0].revents & POLLIN)) ? sock4 : sock6;
            struct sockaddr_storage from;
            socklen_t fromlen;
            ssize_t inlen;
            do {
                fromlen = sizeof from;
                inlen = qj_recvfrom(s, inbuf, IN_SIZE, 0,
                                    reinterpret_cast<struct sockaddr *>(&from), &fromlen);
            } while (inlen < 0 && errno == EINTR);
            if (inlen < 0) {
                DPRINTF(1, "Cannot receive reply to broadcast: %s", qj_strerror(errno));
                status = RPC_CANTRECV;
                goto done;
            }
            // Too short for even the transaction id and the message direction.
            if (inlen < 8)
                continue;
            unsigned long port = 0;
            // The reply to an indirect call wraps the results with a port and a length. This
            // wrapper takes the port into the local variable and the results into the caller's
            // res.
            rmtcallres r = {&port, 0, res, xdr_res};
            rpc_msg reply;
            memset(&reply, 0, sizeof reply);
            reply.acpted_rply.ar_verf = __qjmo_null_auth;
            reply.acpted_rply.ar_results.where = reinterpret_cast<char *>(&r);
            reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(__qjmo_xdr_rmtcallres);
            XDR in;
            __qjmo_xdrmem_create(&in, inbuf, static_cast<int>(inlen), XDR_DECODE);
            int stop = 0;
            uint32_t reply_xid;
            memcpy(&reply_xid, inbuf, sizeof reply_xid);
            // The id is compared as well because replies to other calls can reach the socket;
            // rejected and failed replies are passed over and the wait goes on.
            if (__qjmo_xdr_replymsg(&in, &reply) && reply_xid == xid_wire &&
                reply.rm_reply.rp_stat == MSG_ACCEPTED && reply.acpted_rply.ar_stat == SUCCESS) {
                // The datagram came from the port mapper. Putting in the port it reported lets the
                // callback contact the service itself at this address.
                qj_inet_setport(reinterpret_cast<struct sockaddr *>(&from),
                                htons(static_cast<uint16_t>(port)));
                stop = (*each_result)(res, reinterpret_cast<struct sockaddr *>(&from), context);
            }
            // Whatever decoding allocated in res is freed after each datagram, so that the next
            // reply can be decoded into it. A callback must therefore copy what it wants to keep.
            in.x_op = XDR_FREE;
            reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(__qjmo_xdr_void);
            if (reply.rm_reply.rp_stat == MSG_ACCEPTED)
                __qjmo_xdr_opaque_auth(&in, &reply.acpted_rply.ar_verf);
            (*xdr_res)(&in, res);
            XDR_DESTROY(&in);
            if (stop) {
                status = RPC_SUCCESS;
                goto done;
            }
        }
    }

done:
    // Both early and normal exits end here. The sockets, the list and the buffers start as -1 or
    // null, so only what was acquired is released.
    if (sock4 >= 0)
        qj_closesocket(sock4);
    if (sock6 >= 0)
        qj_closesocket(sock6);
    if (ifs)
        qj_free_ifaddresses(ifs);
    free(outbuf);
    free(inbuf);
    if (auth)
        AUTH_DESTROY(auth);
    return status;
}

int __qjmo_pmap_set(unsigned long prog, unsigned long vers, unsigned long prot, unsigned short port)
{
    return pmap_set_on_localhost(prog, vers, prot, port);
}

int __qjmo_pmap_unset(unsigned long prog, unsigned long vers)
{
    return pmap_unset_on_localhost(prog, vers);
}

namespace {

// The port mapper caches go with the state blocks that hold them.
void release_thread_caches(rpc_t_varp *t, int)
{
    // Null is stored after freeing, so that a later release or look-up finds an empty list and not
    // freed entries.
    pmap_cache_list_free(t->pmap_thread_cache);
    t->pmap_thread_cache = nullptr;
    pmap_cache_list_free(t->pmap_extra_list);
    t->pmap_extra_list = nullptr;
}

void release_global_cache(rpc_p_varp *p)
{
    pmap_cache_list_free(p->pmap_global_cache);
    p->pmap_global_cache = nullptr;
}

// Exists for its initialiser, which registers both release functions during static initialisation,
// so no set-up call is needed.
[[maybe_unused]] const int Caches_released =
    rpc_register_release(RPC_RELEASE_CACHES, release_thread_caches, release_global_cache);

}  // namespace
