/*
 * qvrdxdr: the master daemon's records encoded and decoded by rpcgen's
 * filters over Debian's libtirpc, for comparing our routines byte for byte.
 *
 *   qvrdxdr encode KIND ERRBODY
 *       stdout: the XDR bytes of KIND's fixture. Fields take a running
 *       number n from 1 in wire order: integers and enums n, bools n & 1,
 *       hypers n * 0x100000001, strings "s<n>", value lists "v<n>" "v<n+1>",
 *       attribute lists one attribute "a<n>" with the value "v<n+1>", error
 *       records the code n and the body ERRBODY (hex); every list has two
 *       nodes, every optional record is present, the key has bytes n, n+1...
 *   qvrdxdr decode KIND < BYTES
 *       stdout: the bytes decoded and encoded again; status 3 when they do
 *       not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvrd.h> /* rpcgen output, in the build tree */
#include "testbed/common/tirpc_lists.h"

static unsigned N = 1;
static const char *ErrBody = "";

static unsigned I(void) { return N++; }
static bool_t B(void) { return (N++) & 1; }
static long long H(void) { return (long long)(N++) * 0x100000001LL; }
static char *S(void)
{
    char *s = malloc(16);
    snprintf(s, 16, "s%u", N++);
    return s;
}
static char *V(void)
{
    char *s = malloc(16);
    snprintf(s, 16, "v%u", N++);
    return s;
}
static valwire *VALS(void)
{
    valwire *w = calloc(1, sizeof *w);
    w->head = calloc(1, sizeof *w->head);
    w->head->text = V();
    w->head->next = calloc(1, sizeof *w->head);
    w->head->next->text = V();
    return w;
}
static attrwire *ATTRS(void)
{
    attrwire *w = calloc(1, sizeof *w);
    w->head = calloc(1, sizeof *w->head);
    w->head->name = malloc(16);
    snprintf(w->head->name, 16, "a%u", N++);
    w->head->vals = calloc(1, sizeof *w->head->vals);
    w->head->vals->text = V();
    return w;
}
static void ERR(pd_errinfo *e)
{
    e->code = (int)I();
    size_t n = strlen(ErrBody) / 2;
    e->body.body_len = (u_int)n;
    e->body.body_val = n ? tl_unhex(ErrBody, 2 * n) : NULL;
}
static void STAT_OK(pd_qvrstat *s) { s->status = 0; }

static void vminfo(pd_vmbackup_info *v)
{
    v->enum1 = I();
    v->u1 = I();
    v->str1 = S();
    v->str2 = S();
    v->vals = VALS();
    v->enum2 = I();
    v->u2 = I();
    v->u3 = I();
    v->attrs = ATTRS();
    v->enum3 = I();
    v->u4 = I();
}

static pd_cl_request_info *reqinfo(int nodes)
{
    if (!nodes)
        return NULL;
    pd_cl_request_info *r = calloc(1, sizeof *r);
    r->id = I();
    r->type = I();
    r->op = I();
    r->flag = B();
    r->str1 = S();
    r->str2 = S();
    r->vals1 = VALS();
    r->str3 = S();
    r->str4 = S();
    r->enum1 = I();
    r->enum2 = I();
    r->str5 = S();
    r->str6 = S();
    r->str7 = S();
    r->num = I();
    r->vals2 = VALS();
    r->attrs = ATTRS();
    r->next = reqinfo(nodes - 1);
    return r;
}

static pd_cl_response_info *respinfo(int nodes)
{
    if (!nodes)
        return NULL;
    pd_cl_response_info *r = calloc(1, sizeof *r);
    r->id = I();
    r->name = S();
    r->enum1 = I();
    r->enum2 = I();
    r->mmd = calloc(1, sizeof *r->mmd);
    r->mmd->name = S();
    r->mmd->u1 = I();
    r->mmd->u2 = I();
    r->mmd->enum1 = I();
    r->attrs = ATTRS();
    r->next = respinfo(nodes - 1);
    return r;
}

static pd_client_response *response(int nodes)
{
    if (!nodes)
        return NULL;
    pd_client_response *r = calloc(1, sizeof *r);
    r->u1 = I();
    r->u2 = I();
    r->num = I();
    r->enum1 = I();
    r->enum2 = I();
    r->u3 = I();
    r->u4 = I();
    r->flag = B();
    r->info = respinfo(2);
    r->next = response(nodes - 1);
    return r;
}

static void disposition(pd_disposition *d)
{
    d->code = I();
    d->name = S();
}

static void ssaverec(pd_ssaverec *s)
{
    s->id = I();
    s->size = I();
    s->savetime = I();
    s->wrap.wrap_len = 5;
    s->wrap.wrap_val = malloc(5);
    for (int i = 0; i < 5; ++i)
        s->wrap.wrap_val[i] = (char)I();
}

struct kind {
    const char *name;
    xdrproc_t proc;
    size_t size;
    void (*fill)(void *);
};

static void f_start3(void *p)
{
    pd_start_pools_3_args *a = p;
    a->index = S();
    a->start.mode = I();
    a->start.priority = I();
    a->start.size = H();
    a->start.retention = H();
    a->start.savetime = H();
    a->start.name = S();
    a->start.option = I();
    a->start.attrs = ATTRS();
}
static void f_ctxinfo(void *p)
{
    pd_ctxinfo *r = p;
    STAT_OK(&r->stat);
    r->cid = I();
    r->size = I();
    r->savetime = I();
}
static void f_ctxstatus2(void *p)
{
    pd_ctxstatus_v2 *r = p;
    r->stat.status = 1;
    ERR(&r->stat.pd_qvrstat_u.err);
    r->size = H();
    r->nfiles = H();
    r->elapsed = I();
}
static void f_brreq(void *p)
{
    pd_br_client_request *r = p;
    r->client = S();
    r->num = I();
    r->u1 = I();
    r->u2 = I();
    r->u3 = I();
    r->u4 = I();
    r->u5 = I();
    r->enum1 = I();
    r->info = reqinfo(2);
    r->attrs = ATTRS();
}
static void f_reqres(void *p)
{
    pd_req_result *r = p;
    r->ok = 1;
    r->pd_req_result_u.response = response(2);
}
static void f_vmreply(void *p)
{
    pd_vmbackup_reply *r = p;
    ERR(&r->err);
    r->u1 = I();
    r->flag = B();
    r->u2 = I();
    r->u3 = I();
    r->str = S();
    vminfo(&r->info);
}
static void f_vmbatch(void *p)
{
    pd_vmbackup_batch *b = p;
    b->str1 = S();
    b->name = S();
    b->list = calloc(1, sizeof *b->list);
    vminfo(&b->list->info);
    b->list->next = calloc(1, sizeof *b->list);
    vminfo(&b->list->next->info);
}
static void f_vmerrors(void *p)
{
    pd_vmbackup_errors *e = p;
    ERR(&e->err);
    pd_vmbackup_errlst **link = &e->list;
    for (int i = 0; i < 2; ++i) {
        *link = calloc(1, sizeof **link);
        (*link)->name = S();
        vminfo(&(*link)->info);
        ERR(&(*link)->err);
        link = &(*link)->next;
    }
    e->flag = B();
    e->value = I();
}
static void f_snode(void *p)
{
    pd_snode *s = p;
    s->name = S();
    s->attrs = ATTRS();
    s->next = calloc(1, sizeof *s->next);
    s->next->name = S();
    s->next->attrs = ATTRS();
}
static void f_versions(void *p)
{
    pd_versions_reply *r = p;
    STAT_OK(&r->stat);
    r->vers.vers_len = 2;
    r->vers.vers_val = calloc(2, sizeof *r->vers.vers_val);
    for (int i = 0; i < 2; ++i) {
        disposition(&r->vers.vers_val[i].disp);
        r->vers.vers_val[i].entry = calloc(1, sizeof(pd_ssaverec));
        ssaverec(r->vers.vers_val[i].entry);
    }
}
static void f_saverep(void *p)
{
    pd_save_reply *r = p;
    STAT_OK(&r->stat);
    pd_saveerrs **link = &r->errs;
    for (int i = 0; i < 2; ++i) {
        *link = calloc(1, sizeof **link);
        (*link)->disp = calloc(1, sizeof(pd_disposition));
        disposition((*link)->disp);
        ssaverec(&(*link)->entry);
        link = &(*link)->next;
    }
}
static void f_dzkey(void *p)
{
    pd_datazone_key_reply *r = p;
    STAT_OK(&r->stat);
    for (int i = 0; i < 32; ++i)
        r->key[i] = (char)I();
}
static void f_rdz(void *p)
{
    pd_rdzinfo_reply *r = p;
    r->status = 0;
    r->pd_rdzinfo_reply_u.info.flag = B();
    r->pd_rdzinfo_reply_u.info.zones = VALS();
}

static void f_start1(void *p)
{
    pd_start_args *a = p;
    a->index = S();
    a->start.mode = I();
    a->start.priority = I();
    a->start.size = I();
    a->start.retention = I();
    a->start.savetime = I();
    a->start.name = S();
    a->start.option = I();
}
static void f_start2(void *p)
{
    pd_start_pools_2_args *a = p;
    a->index = S();
    a->start.mode = I();
    a->start.priority = I();
    a->start.size = H();
    a->start.retention = I();
    a->start.savetime = I();
    a->start.name = S();
    a->start.option = I();
    a->start.attrs = ATTRS();
}
static void f_ctxinfo3(void *p)
{
    pd_ctxinfo_v3 *r = p;
    STAT_OK(&r->stat);
    r->cid = I();
    r->size = H();
    r->savetime = H();
}
static void f_volumes32(void *p)
{
    pd_volumes32_args *a = p;
    a->cid = I();
    a->reqs.reqs_len = 2;
    a->reqs.reqs_val = calloc(2, sizeof *a->reqs.reqs_val);
    for (int i = 0; i < 2; ++i) {
        a->reqs.reqs_val[i].savetime = I();
        a->reqs.reqs_val[i].v1 = I();
        a->reqs.reqs_val[i].v2 = I();
        a->reqs.reqs_val[i].v3 = I();
    }
}
static void f_devprog(void *p)
{
    pd_devprog_args *a = p;
    a->cid = I();
    a->params.v1 = H();
    a->params.v2 = H();
    a->params.v3 = H();
    a->params.v4 = H();
    a->params.attrs = ATTRS();
    a->params.flag = B();
    a->params.extra = ATTRS();
}

static pd_rchnk *chunks(int nodes)
{
    if (!nodes)
        return NULL;
    pd_rchnk *c = calloc(1, sizeof *c);
    c->c.c_len = 2;
    c->c.c_val = calloc(2, sizeof *c->c.c_val);
    for (int i = 0; i < 2; ++i) {
        c->c.c_val[i].low = H();
        c->c.c_val[i].high = H();
        c->c.c_val[i].value = I();
    }
    c->next = chunks(nodes - 1);
    return c;
}
static pd_rlist *rlist(int nodes)
{
    if (!nodes)
        return NULL;
    pd_rlist *r = calloc(1, sizeof *r);
    r->chunks = chunks(2);
    r->savetime = H();
    for (int i = 0; i < 20; ++i)
        r->ssid[i] = (char)I();
    r->cloneid = H();
    r->next = rlist(nodes - 1);
    return r;
}
static pd_rchnk32 *chunks32(int nodes)
{
    if (!nodes)
        return NULL;
    pd_rchnk32 *c = calloc(1, sizeof *c);
    c->c.c_len = 2;
    c->c.c_val = calloc(2, sizeof *c->c.c_val);
    for (int i = 0; i < 2; ++i) {
        c->c.c_val[i].low = I();
        c->c.c_val[i].high = I();
        c->c.c_val[i].value = I();
    }
    c->next = chunks32(nodes - 1);
    return c;
}
static pd_rlist32 *rlist32(int nodes)
{
    if (!nodes)
        return NULL;
    pd_rlist32 *r = calloc(1, sizeof *r);
    r->chunks = chunks32(2);
    r->savetime = I();
    r->cloneid = I();
    r->next = rlist32(nodes - 1);
    return r;
}
static void f_rstart(void *p)
{
    pd_rstart_reply *r = p;
    ERR(&r->err);
    r->list = rlist(2);
    r->streams = calloc(1, sizeof *r->streams);
    r->streams->name = S();
    r->streams->v1 = I();
    r->streams->v2 = I();
    r->streams->list = rlist(1);
    r->streams->next = calloc(1, sizeof *r->streams);
    r->streams->next->name = S();
    r->streams->next->v1 = I();
    r->streams->next->v2 = I();
}
static void f_rstart32(void *p)
{
    pd_rstart32_args *a = p;
    a->cid = I();
    a->list = calloc(1, sizeof *a->list);
    *a->list = rlist32(2);
    a->value = I();
}
static void f_ssc(void *p)
{
    pd_ssc_head *h = p;
    pd_ssc **link = &h->list;
    for (int n = 0; n < 2; ++n) {
        *link = calloc(1, sizeof **link);
        for (int i = 0; i < 20; ++i)
            (*link)->ssid[i] = (char)I();
        (*link)->time = H();
        (*link)->list = rlist(1);
        link = &(*link)->next;
    }
}

static const struct kind Kinds[] = {
    {"start3", (xdrproc_t)xdr_pd_start_pools_3_args, sizeof(pd_start_pools_3_args), f_start3},
    {"ctxinfo", (xdrproc_t)xdr_pd_ctxinfo, sizeof(pd_ctxinfo), f_ctxinfo},
    {"ctxstatus2", (xdrproc_t)xdr_pd_ctxstatus_v2, sizeof(pd_ctxstatus_v2), f_ctxstatus2},
    {"brreq", (xdrproc_t)xdr_pd_br_client_request, sizeof(pd_br_client_request), f_brreq},
    {"reqres", (xdrproc_t)xdr_pd_req_result, sizeof(pd_req_result), f_reqres},
    {"vmreply", (xdrproc_t)xdr_pd_vmbackup_reply, sizeof(pd_vmbackup_reply), f_vmreply},
    {"vmbatch", (xdrproc_t)xdr_pd_vmbackup_batch, sizeof(pd_vmbackup_batch), f_vmbatch},
    {"vmerrors", (xdrproc_t)xdr_pd_vmbackup_errors, sizeof(pd_vmbackup_errors), f_vmerrors},
    {"snode", (xdrproc_t)xdr_pd_snode, sizeof(pd_snode), f_snode},
    {"versions", (xdrproc_t)xdr_pd_versions_reply, sizeof(pd_versions_reply), f_versions},
    {"saverep", (xdrproc_t)xdr_pd_save_reply, sizeof(pd_save_reply), f_saverep},
    {"dzkey", (xdrproc_t)xdr_pd_datazone_key_reply, sizeof(pd_datazone_key_reply), f_dzkey},
    {"rdz", (xdrproc_t)xdr_pd_rdzinfo_reply, sizeof(pd_rdzinfo_reply), f_rdz},
    {"start1", (xdrproc_t)xdr_pd_start_args, sizeof(pd_start_args), f_start1},
    {"start2", (xdrproc_t)xdr_pd_start_pools_2_args, sizeof(pd_start_pools_2_args), f_start2},
    {"ctxinfo3", (xdrproc_t)xdr_pd_ctxinfo_v3, sizeof(pd_ctxinfo_v3), f_ctxinfo3},
    {"volumes32", (xdrproc_t)xdr_pd_volumes32_args, sizeof(pd_volumes32_args), f_volumes32},
    {"devprog", (xdrproc_t)xdr_pd_devprog_args, sizeof(pd_devprog_args), f_devprog},
    {"rstart", (xdrproc_t)xdr_pd_rstart_reply, sizeof(pd_rstart_reply), f_rstart},
    {"rstart32", (xdrproc_t)xdr_pd_rstart32_args, sizeof(pd_rstart32_args), f_rstart32},
    {"ssc", (xdrproc_t)xdr_pd_ssc_head, sizeof(pd_ssc_head), f_ssc},
};

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const struct kind *k = NULL;
    for (size_t i = 0; i < sizeof Kinds / sizeof Kinds[0]; ++i)
        if (strcmp(Kinds[i].name, argv[2]) == 0)
            k = &Kinds[i];
    if (!k)
        return 2;
    static char in[1 << 20], out[1 << 20];
    void *obj = calloc(1, k->size);
    XDR x;
    if (strcmp(argv[1], "decode") == 0) {
        size_t n = fread(in, 1, sizeof in, stdin);
        xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
        if (!k->proc(&x, obj))
            return 3;
        if (xdr_getpos(&x) != n)
            return 4;
    } else if (strcmp(argv[1], "encode") == 0) {
        if (argc > 3)
            ErrBody = argv[3];
        k->fill(obj);
    } else {
        return 2;
    }
    xdrmem_create(&x, out, sizeof out, XDR_ENCODE);
    if (!k->proc(&x, obj))
        return 3;
    fwrite(out, 1, xdr_getpos(&x), stdout);
    return 0;
}
