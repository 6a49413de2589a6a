// RPC client handles from a host name: resolution, one attempt per address
// (several passes with growing connect waits in multi-address mode), the
// default authentication, destroy and the TCP ping of a remote program.

#include "rpc/lib/clnt/clnt.h"

#include <cstring>
#include <netdb.h>

#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/structext.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/clnt_udp.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

constexpr long TCP_CALL_TIMEOUT = 30;
constexpr long UDP_CALL_TIMEOUT = 25;
constexpr long UDP_RETRY_WAIT = 5;
constexpr int FIRST_CONNECT_WAIT = 2;

const char *progname_of(unsigned long prog)
{
    const struct rpcent *e = qj_getrpcbynumber(static_cast<int>(prog));
    return e && e->r_name ? e->r_name : "unknown";
}

void set_create_status(clnt_stat status)
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = status;
    std::memset(&ce->cf_error, 0, sizeof ce->cf_error);
    ce->cf_error.re_status = status;
}

}  // namespace

CLIENT *clnt_buf_create(const char *host, unsigned long prog, unsigned long vers,
                        const char *transport, int sendsz, int recvsz)
{
    rpc_p_varp *pv = get_rpc_p_varp();
    if (!transport || !*transport)
        transport = "tcp";

    struct addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    bool tcp;
    if (qj_stricmp(transport, "tcp") == 0) {
        tcp = true;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
    } else if (qj_stricmp(transport, "udp") == 0) {
        tcp = false;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
    } else {
        __get_rpc_createerr()->cf_stat = RPC_UNKNOWNPROTO;
        return nullptr;
    }

    const char *name = (!host || !*host || is_myname(host)) ? "localhost" : host;
    struct addrinfo *list = nullptr;
    if (qj_getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) {
        if (list)
            qj_freeaddrinfo(list);
        __get_rpc_createerr()->cf_stat = RPC_UNKNOWNHOST;
        return nullptr;
    }
    const char *shown = (host && *host) ? host : "localhost";

    const bool multi = pv->multisubnet != 0;
    unsigned passes = 1;
    if (multi) {
        passes = pv->tcp_retry;
        DPRINTF(9, "Will be a non blocking call. Will retry connection for %d times.\n",
                static_cast<int>(passes));
    }
    // No pass at all must not leave an older creation error looking like
    // the reason of this one.
    if (passes == 0)
        set_create_status(RPC_CANTCONNECT);

    int wait = FIRST_CONNECT_WAIT;
    CLIENT *cl = nullptr;
    long call_timeout = 0;
    for (unsigned pass = 0; pass < passes && !cl; ++pass) {
        for (struct addrinfo *ai = list; ai && !cl; ai = ai->ai_next) {
            int sock = -1;
            if (qj_debug_on(9)) {
                char text[QJ_INET_ADDRSTRLEN];
                const char *addr = qj_inet_ntop(ai->ai_addr, text, sizeof text);
                debugprintf_9("Creating %s RPC client handle with host %s (%s, prog %lu "
                              "(Progname %s), vers %lu)\n",
                              transport, shown, addr ? addr : "", prog, progname_of(prog), vers);
            }
            bool tried = true;
            if (tcp) {
                cl = multi ? clnttcp_create_nonblock(ai->ai_addr, prog, vers, &sock, sendsz, recvsz,
                                                     wait)
                           : __qjmo_clnttcp_create(ai->ai_addr, prog, vers, &sock, sendsz, recvsz);
                call_timeout = TCP_CALL_TIMEOUT;
            } else if (pass == 0) {
                struct timeval retry {
                    UDP_RETRY_WAIT, 0
                };
                cl = __qjmo_clntudp_create(ai->ai_addr, prog, vers, retry, &sock);
                call_timeout = UDP_CALL_TIMEOUT;
            } else {
                tried = false;
            }
            if (!cl && tried && qj_debug_on(2))
                debugprintf_2("%s", render_stbuf("C", __qjmo_clnt_spcreateerror(
                                                          "Failed to create RPC client handle")));
        }
        if (!cl) {
            wait *= 2;
            DPRINTF(5, "Retry TCP for %d times. Next wait time %d.\n", static_cast<int>(pass + 1),
                    wait);
        }
    }
    qj_freeaddrinfo(list);

    if (cl) {
        struct timeval tv {
            call_timeout, 0
        };
        CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv);
    }
    return cl;
}

CLIENT *__qjmo_clnt_create(const char *host, unsigned long prog, unsigned long vers,
                           const char *transport)
{
    return clnt_buf_create(host, prog, vers, (transport && *transport) ? transport : "tcp", 0, 0);
}

CLIENT *clnt_create_with_auth(const char *host, unsigned long prog, unsigned long vers,
                              const char *transport, int methods)
{
    CLIENT *cl = clnt_buf_create(host, prog, vers, transport, 0, 0);
    if (!cl)
        return nullptr;
    int mask = 0;
    int allowed = CLNT_CONTROL(cl, CLGET_AUTH_METHODS, &mask) ? (mask & methods) : methods;
    CLNT_CONTROL(cl, CLSET_AUTH_METHODS, &allowed);

    AUTH *auth = auth_create_default(cl, nullptr, nullptr, nullptr, 0);
    if (!auth) {
        CLNT_DESTROY(cl);
        return nullptr;
    }
    cl->cl_auth = auth;
    return cl;
}

void clnt_destroy_with_auth(CLIENT **clntp)
{
    if (!clntp || !*clntp)
        return;
    CLIENT *cl = *clntp;
    *clntp = nullptr;
    if (cl->cl_auth)
        AUTH_DESTROY(cl->cl_auth);
    cl->cl_auth = nullptr;
    CLNT_DESTROY(cl);
}

void set_multisubnet_state(unsigned state)
{
    get_rpc_p_varp()->multisubnet = state;
}

void set_tcp_retry(unsigned count)
{
    get_rpc_p_varp()->tcp_retry = count;
}

// ---- ping ----

namespace {

constexpr unsigned long VERS_MAX = 0xFFFFFFFFul;  // highest version on the wire

struct pinger {
    const char *host;
    unsigned long prog;
    unsigned long asked;  // the caller's version, 0 for all
    bool with_auth;

    CLIENT *create(unsigned long vers) const
    {
        CLIENT *cl = with_auth ? clnt_create_with_auth(host, prog, vers, "tcp", 27)
                               : __qjmo_clnt_create(host, prog, vers, "tcp");
        if (!cl) {
            __qjmo_clnt_pcreateerror("qvrrpcinfo");
            if (asked)
                DPRINTF(1, "tcpping_svc: program %lu version %lu is not available\n", prog, asked);
            else
                DPRINTF(1, "tcpping_svc: program %lu is not available\n", prog);
        }
        return cl;
    }

    static clnt_stat call_null(CLIENT *cl)
    {
        struct timeval tv {
            10, 0
        };
        return CLNT_CALL(cl, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, tv);
    }

    void report(CLIENT *cl, unsigned long vers) const
    {
        __qjmo_clnt_perror(cl, "qvrrpcinfo");
        DPRINTF(1, "Failed to contact program %lu version %lu\n", prog, vers);
    }

    // 1 answered, 0 failed (reported), -1 no handle.
    int probe(unsigned long vers) const
    {
        CLIENT *cl = create(vers);
        if (!cl)
            return -1;
        bool ok = call_null(cl) == RPC_SUCCESS;
        if (!ok)
            report(cl, vers);
        clnt_destroy_with_auth(&cl);
        return ok ? 1 : 0;
    }

    // Probes vers for its range: 1 with low/high set, 0 when it answered, -1
    // on a failure (reported, or no handle).
    int range_of(unsigned long vers, unsigned long *low, unsigned long *high) const
    {
        CLIENT *cl = create(vers);
        if (!cl)
            return -1;
        int result;
        clnt_stat st = call_null(cl);
        if (st == RPC_PROGVERSMISMATCH) {
            rpc_err err{};
            CLNT_GETERR(cl, &err);
            *low = static_cast<unsigned long>(err.re_vers.low);
            *high = static_cast<unsigned long>(err.re_vers.high);
            result = 1;
        } else if (st == RPC_SUCCESS) {
            result = 0;
        } else {
            report(cl, vers);
            result = -1;
        }
        clnt_destroy_with_auth(&cl);
        return result;
    }

    int run() const
    {
        if (asked != 0)
            return probe(asked) == 1 ? 1 : 0;

        unsigned long low = 0, high = 0;
        int r = range_of(0, &low, &high);
        if (r < 0)
            return 0;
        if (r == 0) {
            r = range_of(VERS_MAX, &low, &high);
            if (r < 0)
                return 0;
            // Version 0 and the highest version both answered: the server
            // takes any version, and there is no range to walk.
            if (r == 0)
                return 1;
        }
        int result = 1;
        for (unsigned long v = low; v <= high; ++v) {
            int p = probe(v);
            if (p < 0)
                return 0;
            if (p == 0)
                result = 0;
            if (v == high)  // high may be the largest unsigned long
                break;
        }
        return result;
    }
};

int tcpping(const char *host, unsigned long prog, unsigned long vers, bool with_auth)
{
    if (!host || prog == 0) {
        DPRINTF(1, "tcpping_svc: bad arguments.\n");
        return 0;
    }
    return pinger{host, prog, vers, with_auth}.run();
}

}  // namespace

int __qjmo_tcpping_svc(const char *host, unsigned long prog, unsigned long vers)
{
    return tcpping(host, prog, vers, true);
}

int __qjmo_tcpping_svc_without_auth(const char *host, unsigned long prog, unsigned long vers)
{
    return tcpping(host, prog, vers, false);
}
