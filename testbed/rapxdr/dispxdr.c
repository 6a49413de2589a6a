/*
 * dispxdr: the dispatcher's records (program 390114 v1) encoded and decoded
 * by rpcgen's filters over Debian's libtirpc, and a libtirpc client of the
 * program, for comparing our routines byte for byte.
 *
 *   dispxdr args25 N JOBID POLICY WF ACTION VALUE EXTRA
 *   dispxdr args28 N ENUM S1 S2 S3 S4 VALUE EXTRA
 *   dispxdr ret25 STATUS VALUE EXTRA N POLICY POOL BROWSE RETENTION [CODE TEXT]
 *   dispxdr ret28 STATUS VALUE N POLICY
 *   dispxdr start TYPE | startreply TYPE MESSAGE | cleanup VALUE EXTRA | errp CODE TEXT
 *       stdout: the XDR bytes (N elements in chains, each of the given fields).
 *   dispxdr decode args25|ret25|ret28|start|startreply|errp < BYTES
 *       stdout: a line of the decoded fields; status 3 when the bytes do not decode.
 *   dispxdr call PORT POLICY
 *       AUTH_UNIX client of 127.0.0.1:PORT: starts service type 2, sends the
 *       policy look-up until its status is final, releases it; stdout
 *       "type=T status=S polls=N pool=P browse=B".
 *   dispxdr serve LOG RUNNING POOL BROWSE RETENTION
 *       a second dispatcher on a free TCP port of 127.0.0.1 (stdout "ready PORT"):
 *       procedures 0, 1 (the asked type started; the poll count starts again),
 *       2 and 115 (status 3 and an empty result RUNNING times, then 1 with one
 *       result of the first call's policy and the pool, browse and retention given). LOG gets "PROC FLAVOUR ..." for each call.
 */
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <string.h>

#include <disp.h> /* rpcgen output, in the build tree */

/* The position of a memory stream is its offset from the start, so buf has to be the buffer x was
   created over, and the position is then the encoded length. */
static void out(XDR *x, char *buf)
{
    fwrite(buf, 1, xdr_getpos(x), stdout);
}

/* Heap element for the err field of a reply. The body is counted bytes without the terminating
   zero, so the text "abc" gives body_len 3. Fields not set here stay zero from calloc. */
static dx_err *err_of(const char *code, const char *text)
{
    dx_err *e = calloc(1, sizeof *e);
    e->code = atoi(code);
    e->body.body_len = (u_int)strlen(text);
    e->body.body_val = strdup(text);
    return e;
}

/* Builds a chain of n elements that all carry the same four arguments, a[0] to a[3] being JOBID,
   POLICY, WF and ACTION. The strings are borrowed, so a must outlive the chain. Callers copy the
   first element by value and therefore need n to be at least 1; for 0 the result is NULL. */
static dx_op25_params *params25(int n, char **a)
{
    /* link is the slot the next element goes into: head at first, then the next field of the
       element just added. This keeps the order and spares a special case for the first one. */
    dx_op25_params *head = NULL, **link = &head;
    for (int i = 0; i < n; ++i) {
        dx_op25_params *p = calloc(1, sizeof *p);
        p->tag = 0x010019D1;
        p->name = "None";
        p->jobid = (u_int)strtoul(a[0], NULL, 10);
        p->policy = a[1];
        p->action_seq = a[2];
        p->str3 = "";
        p->action = a[3];
        *link = p;
        link = &p->next;
    }
    return head;
}

/* Builds a chain of n results with equal fields. Only the elements and an optional error are
   allocated; the strings are literals or the caller's, which is why the fields need casts from
   const and why xdr_free must not be used on the chain. An n of 0 gives NULL, an absent list. */
static dx_op25_result *results25(int n, const char *policy, const char *pool, long long browse,
                                 long long retention, const char *code, const char *text)
{
    dx_op25_result *head = NULL, **link = &head;
    for (int i = 0; i < n; ++i) {
        dx_op25_result *r = calloc(1, sizeof *r);
        r->tag = 0x020019D1;
        r->name = "ok";
        r->policy = (char *)policy;
        r->action_seq = "wf";
        r->action = "backup";
        r->group = "grp";
        r->pool = (char *)pool;
        r->volume_location = "loc";
        r->browse = browse;
        r->retention = retention;
        /* Only the last element carries the error: with n = 3 it is the one at i = 2. A null code
           leaves the whole chain without errors. */
        if (code && i == n - 1)
            r->err = err_of(code, text);
        *link = r;
        link = &r->next;
    }
    return head;
}

/* The result is a single heap block with no allocations hanging from it, so a plain free releases
   it. */
static dx_full_status *status_of(int status, long long value, u_int extra)
{
    dx_full_status *s = calloc(1, sizeof *s);
    s->status = status;
    s->disp_id.value = value;
    s->disp_id.extra = extra;
    return s;
}

static int count25(const dx_op25_result *r)
{
    int n = 0;
    for (; r; r = r->next)
        ++n;
    return n;
}

/* Decodes one record of the given kind from stdin and prints its line without a trailing newline.
   Returns 2 for an unknown kind, and 3 before printing anything when the filter fails. */
static int decode(const char *kind)
{
    static char buf[1 << 22];
    size_t n = fread(buf, 1, sizeof buf, stdin);
    XDR x;
    xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
    if (strcmp(kind, "args25") == 0) {
        dx_op25_args a;
        /* Each record is zeroed before decoding because XDR filters allocate memory where they
           find a null pointer and write through a pointer that is already set. */
        memset(&a, 0, sizeof a);
        if (!xdr_dx_op25_args(&x, &a))
            return 3;
        int count = 0;
        /* The first element is part of the argument record itself, not behind a pointer, so the
           walk starts at its address and the count is at least 1. */
        for (dx_op25_params *p = &a.params; p; p = p->next)
            ++count;
        printf("id=%lld/%u n=%d tag=%llx name=%s jobid=%u policy=%s wf=%s action=%s",
               a.id ? (long long)a.id->value : -1LL, a.id ? a.id->extra : 0u, count,
               (unsigned long long)a.params.tag, a.params.name, a.params.jobid, a.params.policy,
               a.params.action_seq, a.params.action);
    } else if (strcmp(kind, "ret25") == 0) {
        dx_op25_ret r;
        memset(&r, 0, sizeof r);
        if (!xdr_dx_op25_ret(&x, &r))
            return 3;
        /* A missing status block prints as status=-1 with id 0/0, which keeps the line in the same
           form. */
        printf("tag=%llx status=%d id=%lld/%u n=%d", (unsigned long long)r.tag,
               r.full_status ? r.full_status->status : -1,
               r.full_status ? (long long)r.full_status->disp_id.value : 0LL,
               r.full_status ? r.full_status->disp_id.extra : 0u, count25(r.ret));
        /* Only the first result's fields are shown; n above tells how many there were. */
        if (r.ret)
            printf(" policy=%s pool=%s browse=%lld retention=%lld", r.ret->policy, r.ret->pool,
                   (long long)r.ret->browse, (long long)r.ret->retention);
    } else if (strcmp(kind, "ret28") == 0) {
        dx_op28_ret r;
        memset(&r, 0, sizeof r);
        if (!xdr_dx_op28_ret(&x, &r))
            return 3;
        /* record tells whether the optional record was present, so an absent record (record=0) can
           be told from one with an empty list (record=1 policies=0). */
        printf("tag=%llx status=%d record=%d policies=%d", (unsigned long long)r.tag,
               r.full_status ? r.full_status->status : -1, r.ret != NULL,
               r.ret ? count25(r.ret->policies) : 0);
    } else if (strcmp(kind, "start") == 0) {
        dx_service_request r;
        memset(&r, 0, sizeof r);
        if (!xdr_dx_service_request(&x, &r))
            return 3;
        printf("type=%d attrs=%d", r.service_type, r.attrs != NULL);
    } else if (strcmp(kind, "startreply") == 0) {
        dx_start_reply r;
        memset(&r, 0, sizeof r);
        if (!xdr_dx_start_reply(&x, &r))
            return 3;
        printf("type=%d message=%s err=%d", r.service_type, r.message, r.err != NULL);
    } else if (strcmp(kind, "errp") == 0) {
        dx_errinfo_p r;
        memset(&r, 0, sizeof r);
        if (!xdr_dx_errinfo_p(&x, &r))
            return 3;
        printf("err=%d code=%d", r.err != NULL, r.err ? r.err->code : 0);
    } else {
        return 2;
    }
    /* Leftover bytes give 4, after the line has already been printed, so a caller has to look at
       the status as well as the output. */
    return xdr_getpos(&x) == n ? 0 : 4;
}

/* Runs the whole exchange over one connection: start, policy look-ups, release. The return value
   names the step that failed: 5 connecting, 6 start, 7 a look-up, 8 a look-up reply without a
   status, 9 the release. */
static int call(int port, const char *policy)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* RPC_ANYSOCK lets the library open and connect the socket itself. A nonzero port in the
       address means that no port mapper is asked. */
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&a, DXPROG, DXVERS, &sock, 0, 0);
    if (!c)
        return 5;
    c->cl_auth = authunix_create_default();
    /* The limit holds for each call separately, not for the polling as a whole. */
    struct timeval tv = {25, 0};
    dx_service_request req = {2, NULL};
    dx_start_reply rep;
    memset(&rep, 0, sizeof rep);
    if (clnt_call(c, DX_START, (xdrproc_t)xdr_dx_service_request, (caddr_t)&req,
                  (xdrproc_t)xdr_dx_start_reply, (caddr_t)&rep, tv) != RPC_SUCCESS)
        return 6;
    /* The first look-up goes out with a zero id, which serve_call takes as the start of a request.
       args.id points here, so storing the id from a reply changes the next look-up without
       touching args. */
    dx_id id = {0, 0};
    char *fields[] = {"1234", (char *)policy, "wf", "backup"};
    dx_op25_args args;
    args.id = &id;
    args.params = *params25(1, fields);
    int polls = 0, status = 0;
    char pool[256] = "";
    long long browse = 0;
    /* At most 100 look-ups, sent without a pause. If none is final, the request is still released
       and the last status printed. Against a server with RUNNING 2 the statuses are 3, 3, 1,
       giving polls=3. */
    while (polls < 100) {
        dx_op25_ret r;
        memset(&r, 0, sizeof r);
        if (clnt_call(c, DX_POLICY, (xdrproc_t)xdr_dx_op25_args, (caddr_t)&args,
                      (xdrproc_t)xdr_dx_op25_ret, (caddr_t)&r, tv) != RPC_SUCCESS)
            return 7;
        ++polls;
        if (!r.full_status)
            return 8;
        status = r.full_status->status;
        id = r.full_status->disp_id;
        /* Copied out before xdr_free releases the reply's strings. Replies with an empty pool
           leave the earlier values alone, and browse is only taken together with a pool. */
        if (r.ret && r.ret->pool && r.ret->pool[0])
            snprintf(pool, sizeof pool, "%s", r.ret->pool), browse = r.ret->browse;
        xdr_free((xdrproc_t)xdr_dx_op25_ret, (char *)&r);
        if (status == 1 || status == 2)
            break;
    }
    /* The filter codes an optional id through a pointer, so it is handed the address of a pointer
       and not of the id. */
    dx_id_p idp = &id;
    dx_errinfo_p e;
    memset(&e, 0, sizeof e);
    if (clnt_call(c, DX_CLEANUP, (xdrproc_t)xdr_dx_id_p, (caddr_t)&idp, (xdrproc_t)xdr_dx_errinfo_p,
                  (caddr_t)&e, tv) != RPC_SUCCESS)
        return 9;
    printf("type=%d status=%d polls=%d pool=%s browse=%lld released=%d", rep.service_type, status,
           polls, pool, browse, e.err == NULL);
    return 0;
}

/* State shared between serve, which fills in the settings, and serve_call, which the RPC library
   calls with nothing but the request and its transport. */
static struct {
    FILE *log;
    /* running is how many look-ups get an unfinished answer; answered counts look-ups since the
       last start. */
    int running, answered;
    const char *pool;
    long long browse, retention;
    char policy[256]; /* of the request's first call; the polls carry none */
} Serve;

/* Handles one call: decode the arguments, log, reply, then free what decoding allocated. Arguments
   that do not decode get an RPC decode error and no log line. */
static void serve_call(struct svc_req *rq, SVCXPRT *xprt)
{
    const int flavour = rq->rq_cred.oa_flavor;
    switch (rq->rq_proc) {
    case 0:
        fprintf(Serve.log, "0 %d ping\n", flavour);
        svc_sendreply(xprt, (xdrproc_t)xdr_void, NULL);
        break;
    case DX_START: {
        dx_service_request req;
        memset(&req, 0, sizeof req);
        if (!svc_getargs(xprt, (xdrproc_t)xdr_dx_service_request, (caddr_t)&req)) {
            svcerr_decode(xprt);
            break;
        }
        fprintf(Serve.log, "1 %d type=%d\n", flavour, req.service_type);
        /* Without this reset a second request on the same server would get its final answer at
           once. */
        Serve.answered = 0;
        dx_start_reply rep = {req.service_type, "", NULL, NULL};
        svc_sendreply(xprt, (xdrproc_t)xdr_dx_start_reply, (caddr_t)&rep);
        svc_freeargs(xprt, (xdrproc_t)xdr_dx_service_request, (caddr_t)&req);
        break;
    }
    case DX_CLEANUP: {
        /* Starts as NULL so that the filter allocates the id if one was sent; it stays NULL for an
           absent id, logged as -1. */
        dx_id_p id = NULL;
        if (!svc_getargs(xprt, (xdrproc_t)xdr_dx_id_p, (caddr_t)&id)) {
            svcerr_decode(xprt);
            break;
        }
        fprintf(Serve.log, "2 %d id=%lld\n", flavour, id ? (long long)id->value : -1LL);
        dx_errinfo_p rep = {NULL};
        svc_sendreply(xprt, (xdrproc_t)xdr_dx_errinfo_p, (caddr_t)&rep);
        svc_freeargs(xprt, (xdrproc_t)xdr_dx_id_p, (caddr_t)&id);
        break;
    }
    case DX_POLICY: {
        dx_op25_args a;
        memset(&a, 0, sizeof a);
        if (!svc_getargs(xprt, (xdrproc_t)xdr_dx_op25_args, (caddr_t)&a)) {
            svcerr_decode(xprt);
            break;
        }
        /* Compares the count before this call: with RUNNING 2, calls see 0, 1 and 2, and the third
           is final. With RUNNING 0 the first one is. */
        const int final = Serve.answered++ >= Serve.running;
        /* A missing or zero id marks the first call. The policy is copied because svc_freeargs
           releases the decoded string, and a later call needs it. */
        if (!a.id || a.id->value == 0)
            snprintf(Serve.policy, sizeof Serve.policy, "%s", a.params.policy);
        fprintf(Serve.log, "115 %d id=%lld jobid=%u policy=%s wf=%s action=%s\n", flavour,
                a.id ? (long long)a.id->value : -1LL, a.params.jobid, a.params.policy,
                a.params.action_seq, a.params.action);
        dx_op25_ret r;
        memset(&r, 0, sizeof r);
        r.tag = 0x030019D1;
        /* The fixed id 41 is not zero, so a client that sends it back is not taken for a new
           request. */
        r.full_status = status_of(final ? 1 : 3, 41, 0);
        /* A running request answers with an element of empty fields. */
        r.ret = final ? results25(1, Serve.policy, Serve.pool, Serve.browse, Serve.retention, NULL,
                                  NULL)
                      : results25(1, "", "", 0, 0, NULL, NULL);
        svc_sendreply(xprt, (xdrproc_t)xdr_dx_op25_ret, (caddr_t)&r);
        /* Plain free is enough: there is one result with no error, and its strings belong to Serve
           or are literals, which must not be freed. */
        free(r.full_status);
        free(r.ret);
        svc_freeargs(xprt, (xdrproc_t)xdr_dx_op25_args, (caddr_t)&a);
        break;
    }
    default:
        fprintf(Serve.log, "%lu %d unknown\n", (unsigned long)rq->rq_proc, flavour);
        svcerr_noproc(xprt);
    }
    fflush(Serve.log);
}

/* Takes main's argv unchanged, so LOG is argv[2]. Returns 4 when the log does not open, 5 when the
   socket cannot be set up and 6 when the service cannot be registered. */
static int serve(char **argv)
{
    Serve.log = fopen(argv[2], "a");
    if (!Serve.log)
        return 4;
    /* Each call's line is in the file before its reply goes out: the caller
       reads the log as soon as it has the answer. */
    setvbuf(Serve.log, NULL, _IOLBF, 0);
    Serve.running = atoi(argv[3]);
    Serve.pool = argv[4];
    Serve.browse = strtoll(argv[5], NULL, 10);
    Serve.retention = strtoll(argv[6], NULL, 10);
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    /* The port is still 0 from memset, so bind picks a free one and getsockname writes it back
       into a for the ready line. The socket listens before that line is printed, so a caller may
       connect as soon as it reads it. */
    if (sock < 0 || bind(sock, (struct sockaddr *)&a, sizeof a) != 0 ||
        getsockname(sock, (struct sockaddr *)&a, &len) != 0 || listen(sock, 16) != 0)
        return 5;
    SVCXPRT *xprt = svctcp_create(sock, 0, 0);
    /* Protocol 0: found through the caller's routes, not a port mapper. */
    if (!xprt || !svc_register(xprt, DXPROG, DXVERS, serve_call, 0))
        return 6;
    printf("ready %d\n", ntohs(a.sin_port));
    /* svc_run keeps the process busy, so without the flush a caller reading through a pipe would
       wait for a line still held in the buffer. */
    fflush(stdout);
    svc_run();
    return 0;
}

/* The decode, call and serve modes return early. Every other mode builds a record from its
   arguments and encodes it into buf, which is written only at the end, so a failed encoding
   (status 3) leaves stdout empty. */
int main(int argc, char **argv)
{
    static char buf[1 << 22];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    const char *m = argc > 1 ? argv[1] : "";
    if (strcmp(m, "decode") == 0 && argc == 3)
        return decode(argv[2]);
    if (strcmp(m, "call") == 0 && argc == 4)
        return call(atoi(argv[2]), argv[3]);
    if (strcmp(m, "serve") == 0 && argc == 7)
        return serve(argv);
    if (strcmp(m, "args25") == 0 && argc == 9) {
        dx_id id = {strtoll(argv[7], NULL, 10), (u_int)strtoul(argv[8], NULL, 10)};
        dx_op25_args a;
        a.id = &id;
        /* argv + 3 lines JOBID, POLICY, WF and ACTION up with a[0] to a[3] of params25. */
        a.params = *params25(atoi(argv[2]), argv + 3);
        if (!xdr_dx_op25_args(&x, &a))
            return 3;
    } else if (strcmp(m, "args28") == 0 && argc == 10) {
        dx_id id = {strtoll(argv[8], NULL, 10), (u_int)strtoul(argv[9], NULL, 10)};
        dx_op28_params *head = NULL, **link = &head;
        for (int i = 0; i < atoi(argv[2]); ++i) {
            dx_op28_params *p = calloc(1, sizeof *p);
            p->tag = 0x01001CD1;
            p->name = "None";
            p->enum1 = atoi(argv[3]);
            p->str1 = argv[4], p->str2 = argv[5], p->str3 = argv[6], p->str4 = argv[7];
            *link = p;
            link = &p->next;
        }
        dx_op28_args a;
        a.id = &id;
        /* The record embeds its first element, so the head is copied in and its next pointer
           brings the rest of the chain along. */
        a.params = *head;
        if (!xdr_dx_op28_args(&x, &a))
            return 3;
    } else if (strcmp(m, "ret25") == 0 && (argc == 10 || argc == 12)) {
        dx_op25_ret r;
        memset(&r, 0, sizeof r);
        r.tag = 0x030019D1;
        r.full_status = status_of(atoi(argv[2]), strtoll(argv[3], NULL, 10),
                                  (u_int)strtoul(argv[4], NULL, 10));
        /* CODE and TEXT come as a pair or not at all: 10 arguments mean no error, 12 put one on
           the last result. */
        r.ret = results25(atoi(argv[5]), argv[6], argv[7], strtoll(argv[8], NULL, 10),
                          strtoll(argv[9], NULL, 10), argc == 12 ? argv[10] : NULL,
                          argc == 12 ? argv[11] : NULL);
        if (!xdr_dx_op25_ret(&x, &r))
            return 3;
    } else if (strcmp(m, "ret28") == 0 && argc == 6) {
        dx_op28_ret r;
        memset(&r, 0, sizeof r);
        r.tag = 0x03001CD1;
        r.full_status = status_of(atoi(argv[2]), strtoll(argv[3], NULL, 10), 0);
        r.ret = calloc(1, sizeof *r.ret);
        r.ret->tag = 0x02001CD1;
        r.ret->name = "all";
        /* N of 0 encodes a record with an absent list. Otherwise pool, browse and retention are
           the fixed values p, 1 and 2. */
        r.ret->policies = atoi(argv[4]) ? results25(atoi(argv[4]), argv[5], "p", 1, 2, NULL, NULL)
                                        : NULL;
        if (!xdr_dx_op28_ret(&x, &r))
            return 3;
    } else if (strcmp(m, "start") == 0 && argc == 3) {
        dx_service_request r = {atoi(argv[2]), NULL};
        if (!xdr_dx_service_request(&x, &r))
            return 3;
    } else if (strcmp(m, "startreply") == 0 && argc == 4) {
        dx_start_reply r = {atoi(argv[2]), argv[3], NULL, NULL};
        if (!xdr_dx_start_reply(&x, &r))
            return 3;
    } else if (strcmp(m, "cleanup") == 0 && argc == 4) {
        dx_id id = {strtoll(argv[2], NULL, 10), (u_int)strtoul(argv[3], NULL, 10)};
        dx_id_p p = &id;
        if (!xdr_dx_id_p(&x, &p))
            return 3;
    } else if (strcmp(m, "errp") == 0 && argc == 4) {
        dx_errinfo_p r = {err_of(argv[2], argv[3])};
        if (!xdr_dx_errinfo_p(&x, &r))
            return 3;
    } else {
        fprintf(stderr, "usage: see the head of dispxdr.c\n");
        return 2;
    }
    out(&x, buf);
    return 0;
}
