/*
 * tirpcclnt: libtirpc's own client against tirpcsvc, to show the server
 * works independently of our RPC runtime.
 *
 *   tirpcclnt [-T MS] [-Y MS] [-U MACHINE,UID,GID[,GID...]] [-C FLAVOUR,HEX]
 *             ADDR PORT tcp|udp PROG VERS CMD [ARG]
 *
 * -T: total time-out (default 5000), -Y: UDP retry interval (default 1000),
 * -U: AUTH_UNIX credential, -C: a credential of any flavour with the given
 * body and an AUTH_NONE verifier (default AUTH_NONE).
 * Commands and what they print on success:
 *   null                 ok
 *   echo HEX             echo HEX
 *   attrlist SPEC        attrlist SPEC        (text form of tirpc_lists.h)
 *   rawattr HEX          attrlist SPEC        (argument bytes sent as they are)
 *   sink N               sent                 (one-way, N bytes)
 *   stats                stats TCP UDP DROPPED RECORDS BYTES
 *   sleep MS             slept MS
 *   whoami               whoami FLAVOUR MACHINE UID GID GIDS CREDHEX
 *   resetstats | syserr | quit | proc N   ok
 * A failed call prints "error STATUS" (clnt_stat number), with " low L high
 * H" for a version mismatch and " why W" for an authentication error, and
 * exits 3.
 */
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testbed/common/tirpc_lists.h"
#include "testbed/tirpcsvc/tirpcsvc_xdr.h"

struct opaque_arg {
    u_int len;
    char *data;
};

struct raw_arg {
    u_int len;
    char *data;
};

static bool_t xdr_opaque_arg(XDR *x, struct opaque_arg *a)
{
    return xdr_bytes(x, &a->data, &a->len, 16u << 20);
}

/* Argument bytes that are already XDR: put as they are. */
static bool_t xdr_raw_arg(XDR *x, struct raw_arg *a)
{
    return xdr_opaque(x, a->data, a->len);
}

/* A credential of any flavour and body, with an AUTH_NONE verifier. */
static struct opaque_auth raw_cred;

static void raw_nextverf(AUTH *a) { (void)a; }
static int raw_marshal(AUTH *a, XDR *x)
{
    return xdr_opaque_auth(x, &a->ah_cred) && xdr_opaque_auth(x, &a->ah_verf);
}
static int raw_validate(AUTH *a, struct opaque_auth *v)
{
    (void)a;
    (void)v;
    return TRUE;
}
static int raw_refresh(AUTH *a, void *arg)
{
    (void)a;
    (void)arg;
    return FALSE;
}
static void raw_destroy(AUTH *a) { (void)a; }
static int raw_wrap(AUTH *a, XDR *x, xdrproc_t f, caddr_t p)
{
    (void)a;
    return f(x, p);
}

static struct auth_ops raw_ops = {raw_nextverf, raw_marshal, raw_validate, raw_refresh,
                                  raw_destroy,  raw_wrap,    raw_wrap};
static AUTH raw_auth;

static void print_hex(const char *p, u_int n)
{
    if (n == 0)
        fputs("-", stdout);
    for (u_int i = 0; i < n; i++)
        printf("%02x", (unsigned char)p[i]);
}

static int failed(CLIENT *c, enum clnt_stat st)
{
    struct rpc_err e;
    clnt_geterr(c, &e);
    printf("error %d", (int)st);
    if (st == RPC_PROGVERSMISMATCH)
        printf(" low %u high %u", (unsigned)e.re_vers.low, (unsigned)e.re_vers.high);
    else if (st == RPC_AUTHERROR)
        printf(" why %d", (int)e.re_why);
    printf("\n");
    return 3;
}

int main(int argc, char **argv)
{
    long timeout_ms = 5000, retry_ms = 1000;
    const char *unix_cred = NULL, *any_cred = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "T:Y:U:C:")) != -1) {
        if (opt == 'T')
            timeout_ms = atol(optarg);
        else if (opt == 'Y')
            retry_ms = atol(optarg);
        else if (opt == 'U')
            unix_cred = optarg;
        else if (opt == 'C')
            any_cred = optarg;
        else
            return 2;
    }
    if (argc - optind < 6) {
        fprintf(stderr, "usage: tirpcclnt [-T MS] [-Y MS] [-U M,UID,GID,...] ADDR PORT tcp|udp "
                        "PROG VERS CMD [ARG]\n");
        return 2;
    }
    const char *addr = argv[optind], *proto = argv[optind + 2], *cmd = argv[optind + 5];
    unsigned port = (unsigned)strtoul(argv[optind + 1], NULL, 10);
    u_long prog = strtoul(argv[optind + 3], NULL, 0), vers = strtoul(argv[optind + 4], NULL, 0);
    const char *arg = argc - optind > 6 ? argv[optind + 6] : "";
    int udp = strcmp(proto, "udp") == 0;

    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t sslen;
    int family;
    if (inet_pton(AF_INET, addr, &((struct sockaddr_in *)&ss)->sin_addr) == 1) {
        family = AF_INET;
        ((struct sockaddr_in *)&ss)->sin_family = AF_INET;
        ((struct sockaddr_in *)&ss)->sin_port = htons((uint16_t)port);
        sslen = sizeof(struct sockaddr_in);
    } else if (inet_pton(AF_INET6, addr, &((struct sockaddr_in6 *)&ss)->sin6_addr) == 1) {
        family = AF_INET6;
        ((struct sockaddr_in6 *)&ss)->sin6_family = AF_INET6;
        ((struct sockaddr_in6 *)&ss)->sin6_port = htons((uint16_t)port);
        sslen = sizeof(struct sockaddr_in6);
    } else {
        fprintf(stderr, "tirpcclnt: bad address %s\n", addr);
        return 2;
    }
    int fd = socket(family, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0 || (!udp && connect(fd, (struct sockaddr *)&ss, sslen) != 0)) {
        printf("error connect\n");
        return 3;
    }
    struct netbuf nb = {sslen, sslen, &ss};
    CLIENT *c = udp ? clnt_dg_create(fd, &nb, prog, vers, 0, 0)
                    : clnt_vc_create(fd, &nb, prog, vers, 0, 0);
    if (!c) {
        printf("error create %d\n", (int)rpc_createerr.cf_stat);
        return 3;
    }
    if (udp) {
        struct timeval rt = {retry_ms / 1000, (retry_ms % 1000) * 1000};
        clnt_control(c, CLSET_RETRY_TIMEOUT, (char *)&rt);
    }
    if (unix_cred) {
        char machine[256];
        unsigned uid = 0, gid = 0;
        gid_t gids[16];
        int ngids = 0;
        const char *p = strchr(unix_cred, ',');
        size_t ml = p ? (size_t)(p - unix_cred) : strlen(unix_cred);
        if (ml >= sizeof machine)
            ml = sizeof machine - 1;
        memcpy(machine, unix_cred, ml);
        machine[ml] = 0;
        if (p) {
            uid = (unsigned)strtoul(p + 1, (char **)&p, 10);
            if (*p == ',')
                gid = (unsigned)strtoul(p + 1, (char **)&p, 10);
            while (*p == ',' && ngids < 16)
                gids[ngids++] = (gid_t)strtoul(p + 1, (char **)&p, 10);
        }
        auth_destroy(c->cl_auth);
        c->cl_auth = authunix_create(machine, (uid_t)uid, (gid_t)gid, ngids, gids);
    }
    if (any_cred) {
        const char *comma = strchr(any_cred, ',');
        const char *body = comma ? comma + 1 : "-";
        raw_cred.oa_flavor = (enum_t)strtol(any_cred, NULL, 10);
        raw_cred.oa_base = tl_unhex(body, strlen(body));
        raw_cred.oa_length = strcmp(body, "-") == 0 ? 0 : (u_int)strlen(body) / 2;
        raw_auth.ah_cred = raw_cred;
        raw_auth.ah_verf = _null_auth;
        raw_auth.ah_ops = &raw_ops;
        auth_destroy(c->cl_auth);
        c->cl_auth = &raw_auth;
    }
    struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    enum clnt_stat st;
    int rc = 0;

    if (strcmp(cmd, "echo") == 0) {
        struct opaque_arg in, out = {0, NULL};
        in.data = tl_unhex(arg, strlen(arg));
        in.len = (u_int)strlen(arg) / 2;
        st = clnt_call(c, 1, (xdrproc_t)xdr_opaque_arg, (char *)&in, (xdrproc_t)xdr_opaque_arg,
                       (char *)&out, tv);
        if (st != RPC_SUCCESS)
            return failed(c, st);
        printf("echo ");
        print_hex(out.data, out.len);
        printf("\n");
        free(in.data);
        clnt_freeres(c, (xdrproc_t)xdr_opaque_arg, (char *)&out);
    } else if (strcmp(cmd, "attrlist") == 0 || strcmp(cmd, "rawattr") == 0) {
        struct tl_attr *in = NULL, *out = NULL;
        struct raw_arg raw = {0, NULL};
        if (cmd[0] == 'a') {
            in = tl_parse_attrs(arg);
            st = clnt_call(c, 2, (xdrproc_t)tl_xdr_attrlist, (char *)&in,
                           (xdrproc_t)tl_xdr_attrlist, (char *)&out, tv);
        } else {
            raw.data = tl_unhex(arg, strlen(arg));
            raw.len = (u_int)strlen(arg) / 2;
            st = clnt_call(c, 2, (xdrproc_t)xdr_raw_arg, (char *)&raw,
                           (xdrproc_t)tl_xdr_attrlist, (char *)&out, tv);
        }
        if (st != RPC_SUCCESS)
            return failed(c, st);
        printf("attrlist ");
        tl_print_attrs(stdout, out);
        printf("\n");
        tl_attrs_free(in);
        tl_attrs_free(out);
        free(raw.data);
    } else if (strcmp(cmd, "sink") == 0) {
        struct opaque_arg in;
        in.len = (u_int)strtoul(arg, NULL, 10);
        in.data = calloc(1, in.len + 1);
        struct timeval zero = {0, 0};
        st = clnt_call(c, 3, (xdrproc_t)xdr_opaque_arg, (char *)&in, (xdrproc_t)tl_xdr_void, NULL,
                       zero);
        /* A one-way call "times out" at once once it is sent. */
        if (st != RPC_SUCCESS && st != RPC_TIMEDOUT)
            return failed(c, st);
        printf("sent\n");
        free(in.data);
    } else if (strcmp(cmd, "stats") == 0) {
        struct stats s;
        memset(&s, 0, sizeof s);
        st = clnt_call(c, 4, (xdrproc_t)tl_xdr_void, NULL, (xdrproc_t)xdr_stats, (char *)&s, tv);
        if (st != RPC_SUCCESS)
            return failed(c, st);
        printf("stats %u %u %u %u %llu\n", s.tcp_calls, s.udp_calls, s.udp_dropped,
               s.sink_records, (unsigned long long)s.sink_bytes);
    } else if (strcmp(cmd, "sleep") == 0) {
        u_int ms = (u_int)strtoul(arg, NULL, 10), back = 0;
        st = clnt_call(c, 5, (xdrproc_t)xdr_u_int, (char *)&ms, (xdrproc_t)xdr_u_int,
                       (char *)&back, tv);
        if (st != RPC_SUCCESS)
            return failed(c, st);
        printf("slept %u\n", back);
    } else if (strcmp(cmd, "whoami") == 0) {
        struct whoami w;
        memset(&w, 0, sizeof w);
        st = clnt_call(c, 6, (xdrproc_t)tl_xdr_void, NULL, (xdrproc_t)xdr_whoami, (char *)&w, tv);
        if (st != RPC_SUCCESS)
            return failed(c, st);
        printf("whoami %d %s %u %u ", w.flavour, w.machine[0] ? w.machine : "-", w.uid, w.gid);
        if (w.ngids == 0)
            printf("-");
        for (u_int i = 0; i < w.ngids; i++)
            printf(i ? ",%u" : "%u", w.gids[i]);
        printf(" ");
        print_hex(w.cred, w.credlen);
        printf("\n");
        clnt_freeres(c, (xdrproc_t)xdr_whoami, (char *)&w);
    } else {
        u_long proc;
        if (strcmp(cmd, "null") == 0)
            proc = 0;
        else if (strcmp(cmd, "resetstats") == 0)
            proc = 7;
        else if (strcmp(cmd, "syserr") == 0)
            proc = 8;
        else if (strcmp(cmd, "quit") == 0)
            proc = 99;
        else if (strcmp(cmd, "proc") == 0)
            proc = strtoul(arg, NULL, 10);
        else {
            fprintf(stderr, "tirpcclnt: unknown command %s\n", cmd);
            return 2;
        }
        st = clnt_call(c, proc, (xdrproc_t)tl_xdr_void, NULL, (xdrproc_t)tl_xdr_void, NULL, tv);
        if (st != RPC_SUCCESS)
            return failed(c, st);
        printf("ok\n");
    }
    clnt_destroy(c);
    close(fd);
    return rc;
}
