/*
 * mdbopxdr: the media-database operation records encoded and decoded by
 * rpcgen's filters over Debian's libtirpc, for comparing our routines byte
 * for byte.
 *
 *   mdbopxdr encode KIND [BODYHEX]
 *       stdout (hex): KIND's fixture. Fields take a running number n from 1
 *       in wire order: integers n, bools n & 1, hypers n * 0x100000001,
 *       strings "s<n>", id lists two values "s<n>" "s<n+1>", save-set ids
 *       the 20 bytes n, n+1, ..., option lists one attribute "a<n>" with the
 *       value "v<n+1>", an error's code n and body the bytes BODYHEX; the
 *       change array holds two changes; optional records are present.
 *       KIND: param<T> (parameter union of type T), op<T> (the operation
 *       with that parameter), result<T> (a status and that operation).
 *   mdbopxdr decode param|op|result < BYTES
 *       stdout (hex): the bytes decoded and encoded again; status 3 when
 *       they do not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mdbop.h> /* rpcgen output, in the build tree */
#include "testbed/common/tirpc_lists.h"

static unsigned N = 1;
static char *Body = NULL;
static u_int BodyLen = 0;

static unsigned I(void) { return N++; }
static bool_t B(void) { return (N++) & 1; }
static quad_t H(void) { return (quad_t)((unsigned long long)(N++) * 0x100000001ULL); }
static char *S(void)
{
    char *s = malloc(16);
    snprintf(s, 16, "s%u", N++);
    return s;
}
static valwire *IDS(void)
{
    valwire *w = calloc(1, sizeof *w);
    w->head = calloc(1, sizeof *w->head);
    w->head->text = S();
    w->head->next = calloc(1, sizeof *w->head->next);
    w->head->next->text = S();
    return w;
}
static attrwire *ATTRS(void)
{
    attrwire *w = calloc(1, sizeof *w);
    w->head = calloc(1, sizeof *w->head);
    w->head->name = malloc(16);
    snprintf(w->head->name, 16, "a%u", N++);
    w->head->vals = calloc(1, sizeof *w->head->vals);
    w->head->vals->text = malloc(16);
    snprintf(w->head->vals->text, 16, "v%u", N++);
    return w;
}

static void param(op_param_w *p, int type)
{
    p->type = type;
    switch (type) {
    case 1: case 6:
        p->op_param_w_u.del_index.ids = IDS(); p->op_param_w_u.del_index.reserved = I(); break;
    case 2: case 7:
        p->op_param_w_u.del.ids = IDS(); p->op_param_w_u.del.reserved = I();
        p->op_param_w_u.del.remove = B(); break;
    case 3: case 8:
        p->op_param_w_u.mark.ids = IDS(); p->op_param_w_u.mark.first = I();
        p->op_param_w_u.mark.second = I(); break;
    case 4: case 9:
        p->op_param_w_u.set_flags.ids = IDS(); p->op_param_w_u.set_flags.flags = I(); break;
    case 5:
        p->op_param_w_u.set_location.ids = IDS(); p->op_param_w_u.set_location.location = S();
        p->op_param_w_u.set_location.reserved = I(); break;
    case 10:
        p->op_param_w_u.del_clone.ids = IDS(); p->op_param_w_u.del_clone.reserved = I();
        p->op_param_w_u.del_clone.remove = B(); p->op_param_w_u.del_clone.second = B(); break;
    case 11:
        p->op_param_w_u.mark_clone.ids = IDS(); p->op_param_w_u.mark_clone.first = I();
        p->op_param_w_u.mark_clone.second = I(); p->op_param_w_u.mark_clone.flag = B(); break;
    case 12:
        p->op_param_w_u.set_clone_flags.ids = IDS(); p->op_param_w_u.set_clone_flags.flags = I();
        p->op_param_w_u.set_clone_flags.flag = B(); break;
    case 13:
        p->op_param_w_u.sync_vols.first = S(); p->op_param_w_u.sync_vols.second = S();
        p->op_param_w_u.sync_vols.value = H(); break;
    case 15: {
        change_ss_exp_inout_w *c = &p->op_param_w_u.change_exp;
        c->changes.changes_len = 2;
        c->changes.changes_val = calloc(2, sizeof(change_ss_exp_w));
        for (int k = 0; k < 2; ++k) {
            change_ss_exp_w *e = &c->changes.changes_val[k];
            unsigned n = N++;
            for (int i = 0; i < 20; ++i)
                e->ssid[i] = (char)(n + i);
            e->pass = H(); e->browse = H(); e->retention = H();
        }
        c->ids = IDS();
        break;
    }
    default: break;
    }
}

static void op(mdb_op_w *o, int type)
{
    o->kind = I();
    o->value1 = H();
    o->value2 = H();
    o->err.code = I();
    o->err.body.body_len = BodyLen;
    o->err.body.body_val = Body;
    param(&o->param, type);
    o->options = ATTRS();
}

static void put(xdrproc_t proc, void *obj)
{
    static char buf[1 << 20];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!proc(&x, obj, 0)) {
        fprintf(stderr, "encode failed\n");
        exit(2);
    }
    for (u_int i = 0; i < xdr_getpos(&x); ++i)
        printf("%02x", (unsigned char)buf[i]);
    printf("\n");
}

static int kind_of(const char *kind, xdrproc_t *proc, int *type)
{
    static const struct { const char *name; xdrproc_t proc; } kinds[] = {
        {"param", (xdrproc_t)xdr_op_param_w},
        {"op", (xdrproc_t)xdr_mdb_op_w},
        {"result", (xdrproc_t)xdr_mdb_op_result_w},
    };
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        size_t len = strlen(kinds[k].name);
        if (strncmp(kind, kinds[k].name, len) == 0) {
            *proc = kinds[k].proc;
            *type = kind[len] ? atoi(kind + len) : -1;
            return (int)k + 1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 1;
    if (argc > 3) {
        BodyLen = (u_int)(strlen(argv[3]) / 2);
        Body = tl_unhex(argv[3], 2 * BodyLen);
    }
    xdrproc_t proc;
    int type;
    int k = kind_of(argv[2], &proc, &type);
    if (!k)
        return 1;
    if (strcmp(argv[1], "encode") == 0) {
        static op_param_w p;
        static mdb_op_w o;
        static mdb_op_result_w r;
        if (k == 1) {
            param(&p, type);
            put(proc, &p);
        } else if (k == 2) {
            op(&o, type);
            put(proc, &o);
        } else {
            r.status = I();
            r.op = calloc(1, sizeof *r.op);
            op(r.op, type);
            put(proc, &r);
        }
        return 0;
    }
    static char in[1 << 20];
    size_t n = fread(in, 1, sizeof in, stdin);
    static char store[1 << 16];
    memset(store, 0, sizeof store);
    XDR x;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    if (!proc(&x, store, 0))
        return 3;
    if (xdr_getpos(&x) != n)
        return 4;
    put(proc, store);
    return 0;
}
