/*
 * lockboxxdr: the secret-store records encoded and decoded by rpcgen's
 * filters over Debian's libtirpc, for comparing our routines byte for byte.
 *
 *   lockboxxdr store CLIENT KEY SECRET
 *   lockboxxdr names CLIENT KEY
 *   lockboxxdr stat STATUS ERR
 *   lockboxxdr retrieve STATUS ERR SECRET
 *   lockboxxdr qop STATUS ERR QOP
 *       stdout: the XDR bytes. ERR is CODE:BODYHEX ("-" for none).
 *   lockboxxdr decode retrieve|qop|stat < BYTES
 *       stdout: "status=S code=C secret=TEXT" or "... qop=Q"; status 3 when
 *       the bytes do not decode.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lockbox.h> /* rpcgen output, in the build tree */
#include "testbed/common/tirpc_lists.h"

static void parse_stat(int status, const char *text, lb_qvrstat *s)
{
    memset(s, 0, sizeof *s);
    s->status = (lb_qvrstatus)status;
    if (status != LB_FAILED)
        return;
    const char *colon = strchr(text, ':');
    s->lb_qvrstat_u.err.code = atoi(text);
    const char *hex = colon ? colon + 1 : "-";
    if (strcmp(hex, "-") == 0)
        return;
    size_t n = strlen(hex) / 2;
    s->lb_qvrstat_u.err.body.body_val = tl_unhex(hex, 2 * n);
    s->lb_qvrstat_u.err.body.body_len = (u_int)n;
}

static int decode(const char *kind)
{
    static char buf[1 << 20];
    size_t n = fread(buf, 1, sizeof buf, stdin);
    XDR x;
    xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
    if (strcmp(kind, "retrieve") == 0) {
        lb_retrieve_reply r;
        memset(&r, 0, sizeof r);
        if (!xdr_lb_retrieve_reply(&x, &r))
            return 3;
        printf("status=%d code=%d secret=%s", (int)r.stat.status,
               r.stat.status == LB_FAILED ? r.stat.lb_qvrstat_u.err.code : 0, r.secret);
    } else if (strcmp(kind, "qop") == 0) {
        lb_qop_reply r;
        memset(&r, 0, sizeof r);
        if (!xdr_lb_qop_reply(&x, &r))
            return 3;
        printf("status=%d code=%d qop=%d", (int)r.stat.status,
               r.stat.status == LB_FAILED ? r.stat.lb_qvrstat_u.err.code : 0, r.qop);
    } else if (strcmp(kind, "store") == 0) {
        lb_store_args a;
        memset(&a, 0, sizeof a);
        if (!xdr_lb_store_args(&x, &a))
            return 3;
        printf("client=%s key=%s secret=%s", a.client, a.key, a.secret);
    } else if (strcmp(kind, "names") == 0) {
        lb_name_args a;
        memset(&a, 0, sizeof a);
        if (!xdr_lb_name_args(&x, &a))
            return 3;
        printf("client=%s key=%s", a.client, a.key);
    } else {
        return 2;
    }
    return xdr_getpos(&x) == n ? 0 : 4;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    if (strcmp(argv[1], "decode") == 0)
        return decode(argv[2]);
    static char buf[1 << 20];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    const char *kind = argv[1];
    bool_t ok = FALSE;
    if (strcmp(kind, "store") == 0 && argc == 5) {
        lb_store_args a = {argv[2], argv[3], argv[4]};
        ok = xdr_lb_store_args(&x, &a);
    } else if (strcmp(kind, "names") == 0 && argc == 4) {
        lb_name_args a = {argv[2], argv[3]};
        ok = xdr_lb_name_args(&x, &a);
    } else if (strcmp(kind, "stat") == 0 && argc == 4) {
        lb_qvrstat s;
        parse_stat(atoi(argv[2]), argv[3], &s);
        ok = xdr_lb_qvrstat(&x, &s);
    } else if (strcmp(kind, "retrieve") == 0 && argc == 5) {
        lb_retrieve_reply r;
        parse_stat(atoi(argv[2]), argv[3], &r.stat);
        r.secret = argv[4];
        ok = xdr_lb_retrieve_reply(&x, &r);
    } else if (strcmp(kind, "qop") == 0 && argc == 5) {
        lb_qop_reply r;
        parse_stat(atoi(argv[2]), argv[3], &r.stat);
        r.qop = atoi(argv[4]);
        ok = xdr_lb_qop_reply(&x, &r);
    }
    if (!ok)
        return 3;
    fwrite(buf, 1, xdr_getpos(&x), stdout);
    return 0;
}
