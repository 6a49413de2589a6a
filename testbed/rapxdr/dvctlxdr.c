/*
 * dvctlxdr: the dedup agent's control messages encoded and decoded by
 * rpcgen's filters over Debian's libtirpc, for comparing our routines byte
 * for byte.
 *
 *   dvctlxdr encode KIND
 *       stdout (hex): KIND's fixture. Fields take a running number n from 1
 *       in wire order: integers and enums n, unsigned shorts n, bools n & 1,
 *       hypers n * 0x100000001, strings "s<n>"; environment lists have three
 *       entries (name, value); a save record has no file id, no ASM records
 *       and no client attributes.
 *   dvctlxdr decode KIND < BYTES
 *       stdout (hex): the bytes decoded and encoded again; status 3 when
 *       they do not decode, 4 when bytes are left over.
 *   KIND: header check_backup_req check_backup_rep init_req error_rep
 *         get_state_rep logmsg_post checkfile_req checkfile_rep getfile_req
 *         getenv_rep notify_halted notify_connect open_req
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dvctl.h> /* rpcgen output, in the build tree */

static unsigned N = 1;
static unsigned I(void) { return N++; }
static bool_t B(void) { return (N++) & 1; }
static unsigned long long H(void) { return (unsigned long long)(N++) * 0x100000001ULL; }
static char *S(void)
{
    char *s = malloc(16);
    snprintf(s, 16, "s%u", N++);
    return s;
}
static void ENV(dvctl_envlist_w *l)
{
    l->dvctl_envlist_w_len = 3;
    l->dvctl_envlist_w_val = calloc(3, sizeof(dvctl_env_w));
    for (int i = 0; i < 3; ++i) {
        l->dvctl_envlist_w_val[i].name = S();
        l->dvctl_envlist_w_val[i].value = S();
    }
}

static union {
    dvctl_header_w header;
    check_backup_req_w check_backup_req;
    check_backup_rep_w check_backup_rep;
    init_req_w init_req;
    error_rep_w error_rep;
    get_state_rep_w get_state_rep;
    logmsg_post_w logmsg_post;
    checkfile_req_w checkfile_req;
    checkfile_rep_w checkfile_rep;
    getfile_req_w getfile_req;
    getenv_rep_w getenv_rep;
    notify_halted_w notify_halted;
    notify_connect_w notify_connect;
    open_req_w open_req;
} U;

/* The filter of KIND; with fill, also its fixture in U. */
static xdrproc_t kind(const char *k, int fill)
{
#define K(name) if (strcmp(k, #name) == 0 && (!fill || 1))
    K(header) {
        if (fill) {
            dvctl_header_w *h = &U.header;
            h->first = I(); h->procedure = I(); h->third = I(); h->sequence = I();
            h->timestamp = I(); h->type = I(); h->reply_sequence = I(); h->error = I();
        }
        return (xdrproc_t)xdr_dvctl_header_w;
    }
    K(check_backup_req) { if (fill) U.check_backup_req.path = S(); return (xdrproc_t)xdr_check_backup_req_w; }
    K(check_backup_rep) {
        if (fill) { U.check_backup_rep.error = I(); U.check_backup_rep.done_before = B(); }
        return (xdrproc_t)xdr_check_backup_rep_w;
    }
    K(init_req) { if (fill) ENV(&U.init_req.env); return (xdrproc_t)xdr_init_req_w; }
    K(error_rep) { if (fill) U.error_rep.error = I(); return (xdrproc_t)xdr_error_rep_w; }
    K(get_state_rep) {
        if (fill) {
            U.get_state_rep.error = I(); U.get_state_rep.job_type = I();
            U.get_state_rep.job_state = I(); U.get_state_rep.halt_reason = I();
        }
        return (xdrproc_t)xdr_get_state_rep_w;
    }
    K(logmsg_post) {
        if (fill) { U.logmsg_post.log_type = I(); U.logmsg_post.number = I(); U.logmsg_post.text = S(); }
        return (xdrproc_t)xdr_logmsg_post_w;
    }
    K(checkfile_req) {
        if (fill) {
            saverec3 *r = &U.checkfile_req.rec;
            r->sr_id = H(); r->sr_size = H(); r->sr_savetime = (quad_t)H(); r->sr_appid = I();
            r->tail.sr_filename = S(); r->tail.sr_catype = I();
        }
        return (xdrproc_t)xdr_checkfile_req_w;
    }
    K(checkfile_rep) {
        if (fill) { U.checkfile_rep.error = I(); U.checkfile_rep.found = B(); U.checkfile_rep.hashid = S(); }
        return (xdrproc_t)xdr_checkfile_rep_w;
    }
    K(getfile_req) {
        if (fill) { U.getfile_req.name = S(); U.getfile_req.number = I(); }
        return (xdrproc_t)xdr_getfile_req_w;
    }
    K(getenv_rep) {
        if (fill) { U.getenv_rep.error = I(); ENV(&U.getenv_rep.env); }
        return (xdrproc_t)xdr_getenv_rep_w;
    }
    K(notify_halted) {
        if (fill) { U.notify_halted.status = I(); U.notify_halted.halt_reason = I(); ENV(&U.notify_halted.env); }
        return (xdrproc_t)xdr_notify_halted_w;
    }
    K(notify_connect) {
        if (fill) {
            U.notify_connect.reason = I(); U.notify_connect.vers = (u_short)I();
            U.notify_connect.text = S();
        }
        return (xdrproc_t)xdr_notify_connect_w;
    }
    K(open_req) { if (fill) U.open_req.vers = (u_short)I(); return (xdrproc_t)xdr_open_req_w; }
#undef K
    fprintf(stderr, "unknown kind %s\n", k);
    exit(2);
}

static char buf[1 << 20];

static void put(xdrproc_t proc)
{
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!proc(&x, &U, 0)) {
        fprintf(stderr, "encode failed\n");
        exit(2);
    }
    for (u_int i = 0; i < xdr_getpos(&x); ++i)
        printf("%02x", (unsigned char)buf[i]);
    printf("\n");
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    if (strcmp(argv[1], "encode") == 0) {
        put(kind(argv[2], 1));
        return 0;
    }
    xdrproc_t proc = kind(argv[2], 0);
    static char in[1 << 20];
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    memset(&U, 0, sizeof U);
    if (!proc(&x, &U, 0))
        return 3;
    if (xdr_getpos(&x) != n)
        return 4;
    put(proc);
    return 0;
}
