/*
 * tirpcsvc: an RPC test server on Debian's libtirpc, an independent peer for
 * the client tests. Command line and protocol: README.md beside this file.
 */
#include <rpc/rpc.h>
#include <rpc/svc_auth.h>
#include <rpc/rpcb_clnt.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netconfig.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "testbed/common/tirpc_lists.h"
#include "testbed/tirpcsvc/tirpcsvc_xdr.h"

#define PROG_DEFAULT 0x20000099u
#define VERS_LOW 1
#define VERS_HIGH 2
#define ECHO_MAX (16u << 20)
#define SLEEP_MAX_MS 10000u
#define MAX_REJECTS 8
#define MAX_ACCEPTS 8

enum {
    PROC_NULL = 0,
    PROC_ECHO = 1,
    PROC_ECHO_ATTRLIST = 2,
    PROC_SINK = 3,
    PROC_STATS = 4,
    PROC_SLEEP = 5,
    PROC_WHOAMI = 6,
    PROC_RESETSTATS = 7,
    PROC_SYSERR = 8,
    PROC_QUIT = 99,
};

struct opaque_arg {
    u_int len;
    char *data;
};

static struct stats counters;
static SVCXPRT *udp_xprt;
static long drop_udp;          /* -1: every UDP request */
static struct {
    int flavour;
    int reason;
} rejects[MAX_REJECTS];
static int nrejects;
static volatile sig_atomic_t stop_requested;
static int quit_requested;

static void die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("tirpcsvc error ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(1);
}

static bool_t xdr_opaque_arg(XDR *x, struct opaque_arg *a)
{
    return xdr_bytes(x, &a->data, &a->len, ECHO_MAX);
}

static void whoami(struct svc_req *rq, SVCXPRT *xprt)
{
    static char empty[] = "";
    struct whoami w;
    memset(&w, 0, sizeof w);
    w.flavour = (int)rq->rq_cred.oa_flavor;
    w.machine = empty;
    w.cred = rq->rq_cred.oa_base;
    w.credlen = rq->rq_cred.oa_length;
    if (rq->rq_cred.oa_flavor == AUTH_SYS && rq->rq_clntcred) {
        struct authunix_parms *p = (struct authunix_parms *)rq->rq_clntcred;
        w.machine = p->aup_machname ? p->aup_machname : empty;
        w.uid = p->aup_uid;
        w.gid = p->aup_gid;
        w.ngids = p->aup_len > 16 ? 16 : p->aup_len;
        w.gids = (u_int *)p->aup_gids;
    }
    svc_sendreply(xprt, (xdrproc_t)xdr_whoami, (char *)&w);
}

static void dispatch(struct svc_req *rq, SVCXPRT *xprt)
{
    int udp = xprt == udp_xprt;
    if (udp)
        counters.udp_calls++;
    else
        counters.tcp_calls++;
    if (udp && (drop_udp < 0 || counters.udp_dropped < drop_udp)) {
        counters.udp_dropped++;
        return;
    }
    for (int i = 0; i < nrejects; i++) {
        if ((int)rq->rq_cred.oa_flavor == rejects[i].flavour) {
            svcerr_auth(xprt, (enum auth_stat)rejects[i].reason);
            return;
        }
    }
    switch (rq->rq_proc) {
    case PROC_NULL:
        svc_sendreply(xprt, (xdrproc_t)tl_xdr_void, NULL);
        return;
    case PROC_ECHO:
    case PROC_SINK: {
        struct opaque_arg a = {0, NULL};
        if (!svc_getargs(xprt, (xdrproc_t)xdr_opaque_arg, (char *)&a)) {
            svcerr_decode(xprt);
            svc_freeargs(xprt, (xdrproc_t)xdr_opaque_arg, (char *)&a);
            return;
        }
        if (rq->rq_proc == PROC_ECHO) {
            svc_sendreply(xprt, (xdrproc_t)xdr_opaque_arg, (char *)&a);
        } else {
            counters.sink_records++;
            counters.sink_bytes += a.len;
        }
        svc_freeargs(xprt, (xdrproc_t)xdr_opaque_arg, (char *)&a);
        return;
    }
    case PROC_ECHO_ATTRLIST: {
        struct tl_attr *list = NULL;
        if (!svc_getargs(xprt, (xdrproc_t)tl_xdr_attrlist, (char *)&list)) {
            svcerr_decode(xprt);
            tl_attrs_free(list);
            return;
        }
        svc_sendreply(xprt, (xdrproc_t)tl_xdr_attrlist, (char *)&list);
        tl_attrs_free(list);
        return;
    }
    case PROC_STATS:
        svc_sendreply(xprt, (xdrproc_t)xdr_stats, (char *)&counters);
        return;
    case PROC_SLEEP: {
        u_int ms = 0;
        if (!svc_getargs(xprt, (xdrproc_t)xdr_u_int, (char *)&ms)) {
            svcerr_decode(xprt);
            return;
        }
        u_int slept = ms > SLEEP_MAX_MS ? SLEEP_MAX_MS : ms;
        struct timespec ts = {(time_t)(slept / 1000), (long)(slept % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !stop_requested)
            ;
        svc_sendreply(xprt, (xdrproc_t)xdr_u_int, (char *)&ms);
        return;
    }
    case PROC_WHOAMI:
        whoami(rq, xprt);
        return;
    case PROC_RESETSTATS:
        memset(&counters, 0, sizeof counters);
        svc_sendreply(xprt, (xdrproc_t)tl_xdr_void, NULL);
        return;
    case PROC_SYSERR:
        svcerr_systemerr(xprt);
        return;
    case PROC_QUIT:
        svc_sendreply(xprt, (xdrproc_t)tl_xdr_void, NULL);
        quit_requested = 1;
        return;
    default:
        svcerr_noproc(xprt);
        return;
    }
}

/* Accepts a flavour libtirpc does not know, with any body and an AUTH_NONE
 * verifier. */
static enum auth_stat accept_any(struct svc_req *rq, struct rpc_msg *msg)
{
    (void)msg;
    rq->rq_xprt->xp_verf.oa_flavor = AUTH_NONE;
    rq->rq_xprt->xp_verf.oa_length = 0;
    return AUTH_OK;
}

static void on_signal(int sig)
{
    (void)sig;
    stop_requested = 1;
}

static unsigned long number(const char *opt, const char *s)
{
    char *end;
    errno = 0;
    unsigned long v = strtoul(s, &end, 0);
    if (errno || end == s || *end)
        die("bad number for %s: %s", opt, s);
    return v;
}

static int bound_socket(int family, int type, const char *addr, unsigned port,
                        struct sockaddr_storage *ss, socklen_t *sslen)
{
    int fd = socket(family, type, 0);
    if (fd < 0)
        die("socket: %s", strerror(errno));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    memset(ss, 0, sizeof *ss);
    if (family == AF_INET) {
        struct sockaddr_in *sin = (struct sockaddr_in *)ss;
        sin->sin_family = AF_INET;
        sin->sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, addr, &sin->sin_addr);
        *sslen = sizeof *sin;
    } else {
        struct sockaddr_in6 *sin6 = (struct sockaddr_in6 *)ss;
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons((uint16_t)port);
        inet_pton(AF_INET6, addr, &sin6->sin6_addr);
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        *sslen = sizeof *sin6;
    }
    if (bind(fd, (struct sockaddr *)ss, *sslen) != 0)
        die("bind %s port %u: %s", addr, port, strerror(errno));
    if (type == SOCK_STREAM && listen(fd, 64) != 0)
        die("listen: %s", strerror(errno));
    *sslen = sizeof *ss;
    if (getsockname(fd, (struct sockaddr *)ss, sslen) != 0)
        die("getsockname: %s", strerror(errno));
    return fd;
}

static unsigned port_of(const struct sockaddr_storage *ss)
{
    if (ss->ss_family == AF_INET)
        return ntohs(((const struct sockaddr_in *)ss)->sin_port);
    return ntohs(((const struct sockaddr_in6 *)ss)->sin6_port);
}

static void rpcbind_set(u_long prog, const char *netid, struct sockaddr_storage *ss,
                        socklen_t len)
{
    struct netconfig *nc = getnetconfigent(netid);
    if (!nc)
        die("no netconfig entry %s", netid);
    struct netbuf nb = {len, len, ss};
    for (u_long v = VERS_LOW; v <= VERS_HIGH; v++) {
        if (!rpcb_set(prog, v, nc, &nb)) {
            freenetconfigent(nc);
            for (u_long u = VERS_LOW; u <= VERS_HIGH; u++)
                rpcb_unset(prog, u, NULL);
            die("rpcbind refused %s version %lu", netid, v);
        }
    }
    freenetconfigent(nc);
}

int main(int argc, char **argv)
{
    u_long prog = PROG_DEFAULT;
    const char *addr = "127.0.0.1";
    unsigned tcp_port = 0, udp_port = 0, bufsize = 8800, lifetime = 120;
    int reg = 0, watch_stdin = 0, opt;
    int accepts[MAX_ACCEPTS], naccepts = 0;

    while ((opt = getopt(argc, argv, "p:a:t:u:d:rR:A:b:l:w")) != -1) {
        switch (opt) {
        case 'p':
            prog = number("-p", optarg);
            break;
        case 'a':
            addr = optarg;
            break;
        case 't':
            tcp_port = (unsigned)number("-t", optarg);
            break;
        case 'u':
            udp_port = (unsigned)number("-u", optarg);
            break;
        case 'd':
            drop_udp = strcmp(optarg, "-1") == 0 ? -1 : (long)number("-d", optarg);
            break;
        case 'r':
            reg = 1;
            break;
        case 'R': {
            int f, r;
            if (nrejects == MAX_REJECTS || sscanf(optarg, "%d,%d", &f, &r) != 2)
                die("bad -R %s", optarg);
            rejects[nrejects].flavour = f;
            rejects[nrejects].reason = r;
            nrejects++;
            break;
        }
        case 'A':
            if (naccepts == MAX_ACCEPTS)
                die("too many -A");
            accepts[naccepts++] = (int)number("-A", optarg);
            break;
        case 'b':
            bufsize = (unsigned)number("-b", optarg);
            break;
        case 'l':
            lifetime = (unsigned)number("-l", optarg);
            break;
        case 'w':
            watch_stdin = 1;
            break;
        default:
            die("usage: tirpcsvc [-p PROG] [-a ADDR] [-t PORT] [-u PORT] [-d N] [-r] "
                "[-R FLAVOUR,REASON] [-A FLAVOUR] [-b SIZE] [-l SECONDS] [-w]");
        }
    }

    int family;
    struct in6_addr probe;
    if (inet_pton(AF_INET, addr, &probe) == 1)
        family = AF_INET;
    else if (inet_pton(AF_INET6, addr, &probe) == 1)
        family = AF_INET6;
    else
        die("not a numeric address: %s", addr);

    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    for (int i = 0; i < naccepts; i++)
        if (svc_auth_reg(accepts[i], accept_any) < 0)
            die("cannot accept flavour %d", accepts[i]);

    struct sockaddr_storage tss, uss;
    socklen_t tlen, ulen;
    int tfd = bound_socket(family, SOCK_STREAM, addr, tcp_port, &tss, &tlen);
    int ufd = bound_socket(family, SOCK_DGRAM, addr, udp_port, &uss, &ulen);
    SVCXPRT *tcp = svc_vc_create(tfd, 0, 0);
    udp_xprt = svc_dg_create(ufd, bufsize, bufsize);
    if (!tcp || !udp_xprt)
        die("cannot create the transports");
    for (u_long v = VERS_LOW; v <= VERS_HIGH; v++) {
        if (!svc_reg(tcp, prog, v, dispatch, NULL) || !svc_reg(udp_xprt, prog, v, dispatch, NULL))
            die("cannot register program %lu version %lu", prog, v);
    }
    if (reg) {
        for (u_long v = VERS_LOW; v <= VERS_HIGH; v++)
            rpcb_unset(prog, v, NULL);
        rpcbind_set(prog, family == AF_INET ? "tcp" : "tcp6", &tss, tlen);
        rpcbind_set(prog, family == AF_INET ? "udp" : "udp6", &uss, ulen);
    }

    printf("tirpcsvc prog %lu tcp %u udp %u\n", prog, port_of(&tss), port_of(&uss));
    fflush(stdout);

    time_t end = time(NULL) + (time_t)lifetime;
    struct pollfd *fds = NULL;
    int cap = 0;
    while (!stop_requested && !quit_requested && time(NULL) < end) {
        int n = svc_max_pollfd;
        if (n + 1 > cap) {
            cap = n + 16;
            fds = realloc(fds, (size_t)cap * sizeof *fds);
            if (!fds)
                die("out of memory");
        }
        memcpy(fds, svc_pollfd, (size_t)n * sizeof *fds);
        fds[n].fd = watch_stdin ? 0 : -1;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        int r = poll(fds, (nfds_t)n + 1, 200);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            die("poll: %s", strerror(errno));
        }
        if (r == 0)
            continue;
        if (fds[n].revents) {
            char b[256];
            if (read(0, b, sizeof b) <= 0)
                break;
            r--;
        }
        if (r > 0)
            svc_getreq_poll(fds, r);
    }
    free(fds);
    if (reg)
        for (u_long v = VERS_LOW; v <= VERS_HIGH; v++)
            rpcb_unset(prog, v, NULL);
    svc_destroy(tcp);
    svc_destroy(udp_xprt);
    return 0;
}
