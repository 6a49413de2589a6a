/*
 * rpsxdr: the rps information record encoded and decoded by rpcgen's
 * filters over Debian's libtirpc, for comparing our routines byte for byte.
 *
 *   rpsxdr encode      stdout: the XDR bytes of the fixed sample record
 *                      (every item present)
 *   rpsxdr decode < BYTES
 *       stdout: "server=S op=N text=T al1=NAME:VALUE ssid0=B rlist=CLONEID"
 *       status 3 when the bytes do not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rps.h> /* rpcgen output, in the build tree */

static struct tl_attr *one_attr(const char *name, const char *value)
{
    struct tl_attr *a = calloc(1, sizeof *a);
    a->name = strdup(name);
    a->vals = calloc(1, sizeof *a->vals);
    a->vals->text = strdup(value);
    return a;
}

static void sample(rp_info *r)
{
    memset(r, 0, sizeof *r);
    r->server = "localhost";
    r->name2 = "second";
    r->name3 = "";
    static attrwire al1, al4;
    al1.head = one_attr("pool", "Default");
    al4.head = one_attr("client", "c1");
    r->al1 = &al1;
    r->al4 = &al4;
    static rp_rlist rl;
    static rp_rchnk ch;
    static rp_clist cl[2] = {{1, 2, 3}, {0xFFFFFFFFFFull, 0x10000000000ull, -1}};
    ch.c.c_len = 2;
    ch.c.c_val = cl;
    rl.chunks = &ch;
    rl.savetime = 1700000000;
    for (int i = 0; i < 20; ++i)
        rl.ssid[i] = (char)(i + 1);
    rl.cloneid = 1700000001;
    r->rlist = &rl;
    static rp_qjui id;
    for (int i = 0; i < 20; ++i)
        id[i] = (char)(0xA0 + i);
    r->ssid = &id;
    r->hyper1 = -5;
    r->int1 = 7;
    r->int2 = -8;
    r->uhyper = 0xFEDCBA9876543210ull;
    r->hyper2 = 1LL << 40;
    r->hyper3 = -(1LL << 41);
    r->int3 = 9;
    r->flag = 1;
    r->op = RP_OP3;
    r->uint1 = 0xDEADBEEFu;
    r->text = "free text";
    r->int4 = 11;
}

int main(int argc, char **argv)
{
    static char buf[1 << 16];
    if (argc < 2)
        return 2;
    XDR x;
    if (strcmp(argv[1], "encode") == 0) {
        rp_info r;
        sample(&r);
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        if (!xdr_rp_info(&x, &r))
            return 3;
        fwrite(buf, 1, xdr_getpos(&x), stdout);
        return 0;
    }
    if (strcmp(argv[1], "decode") == 0) {
        size_t n = fread(buf, 1, sizeof buf, stdin);
        rp_info r;
        memset(&r, 0, sizeof r);
        xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
        if (!xdr_rp_info(&x, &r))
            return 3;
        if (xdr_getpos(&x) != n)
            return 4;
        printf("server=%s op=%d text=%s al1=%s:%s ssid0=%u rlist=%lld\n", r.server, (int)r.op,
               r.text, r.al1 && r.al1->head ? r.al1->head->name : "-",
               r.al1 && r.al1->head && r.al1->head->vals ? r.al1->head->vals->text : "-",
               r.ssid ? (unsigned)(unsigned char)(*r.ssid)[0] : 0u,
               r.rlist ? (long long)r.rlist->cloneid : -1LL);
        return 0;
    }
    return 2;
}
