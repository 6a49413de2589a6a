/*
 * rmxdr: the remote monitoring records encoded and decoded by rpcgen's
 * filters over Debian's libtirpc, for comparing our routines byte for byte.
 *
 *   rmxdr encode KIND BODYHEX
 *       stdout (hex): KIND's fixture. Fields take a running number n from 1
 *       in wire order: integers, enums and times n, bools n & 1, hypers
 *       n * 0x100000001, strings "s<n>", the 20 id bytes n, n+1, ..., an
 *       attribute list one attribute "a<n>" with the value "v<n+1>", every
 *       structured text or error body the bytes BODYHEX; lists have three
 *       nodes, optional records are present.
 *       KIND: session1..session4, eventlst, action<T> (discriminant T).
 *   rmxdr decode KIND < BYTES
 *       stdout (hex): the bytes decoded and encoded again; status 3 when
 *       they do not decode, 4 when bytes are left over. KIND as above, or
 *       protreply.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rm.h> /* rpcgen output, in the build tree */
#include "testbed/common/tirpc_lists.h"

static unsigned N = 1;
static char *Body = NULL;
static u_int BodyLen = 0;

static unsigned I(void) { return N++; }
static bool_t B(void) { return (N++) & 1; }
static unsigned long long H(void) { return (unsigned long long)(N++) * 0x100000001ULL; }
static char *S(void)
{
    char *s = malloc(16);
    snprintf(s, 16, "s%u", N++);
    return s;
}
static void ID(char *id)
{
    unsigned n = N++;
    for (int i = 0; i < 20; ++i)
        id[i] = (char)(n + i);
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

#define HEAD(s) do { s.volume = S(); s.host = S(); s.name = S(); s.text4 = S(); s.text5 = S(); } while (0)
#define MID(s) do { s.kind = I(); s.size_kb = H(); s.num2 = H(); s.num3 = I(); s.num4 = I(); \
    s.num5 = I(); s.num6 = I(); s.num7 = H(); s.num8 = H(); s.num9 = I(); s.num10 = I(); \
    s.ssn_id = I(); s.int1 = I(); s.jobid = I(); s.text6 = S(); ID(s.ssid); } while (0)
#define TAIL(s) do { s.num11 = I(); s.int2 = I(); s.int3 = I(); s.text7 = S(); s.text8 = S(); \
    s.attrs = ATTRS(); } while (0)

static void event(rm_event_w *e)
{
    e->tag = I();
    e->comp = S();
    e->prio = I();
    e->msg.msg_len = BodyLen;
    e->msg.msg_val = Body;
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

static int fixture(const char *kind, xdrproc_t *proc, void **obj)
{
    if (strcmp(kind, "session1") == 0) {
        static rm_session1_w s;
        HEAD(s);
        s.time1 = I(); s.time2 = I(); s.kind = I(); s.size_kb = I(); s.num2 = I();
        s.num3 = I(); s.num4 = I(); s.num5 = I(); s.num6 = I(); s.num7 = I(); s.num8 = I();
        s.num9 = I(); s.num10 = I(); s.ssn_id = I(); s.int1 = I();
        *proc = (xdrproc_t)xdr_rm_session1_w; *obj = &s;
    } else if (strcmp(kind, "session2") == 0) {
        static rm_session2_w s;
        HEAD(s); s.time1 = I(); s.time2 = I(); MID(s);
        *proc = (xdrproc_t)xdr_rm_session2_w; *obj = &s;
    } else if (strcmp(kind, "session3") == 0) {
        static rm_session3_w s;
        HEAD(s); s.time1 = I(); s.time2 = I(); MID(s); TAIL(s);
        *proc = (xdrproc_t)xdr_rm_session3_w; *obj = &s;
    } else if (strcmp(kind, "session4") == 0) {
        static rm_session4_w s;
        HEAD(s); s.time1 = I(); s.time2 = I(); MID(s); TAIL(s);
        *proc = (xdrproc_t)xdr_rm_session4_w; *obj = &s;
    } else if (strcmp(kind, "eventlst") == 0) {
        static rm_event_node_w n[3];
        for (int i = 0; i < 3; ++i) {
            n[i].action = malloc(sizeof(int));
            *n[i].action = I();
            event(&n[i].event);
            n[i].attrs = ATTRS();
            n[i].next = i < 2 ? &n[i + 1] : NULL;
        }
        *proc = (xdrproc_t)xdr_rm_event_node_w; *obj = &n[0];
    } else if (strncmp(kind, "action", 6) == 0) {
        static mm_action_w a;
        a.type = atoi(kind + 6);
        switch (a.type) {
        case 1: case 2: a.mm_action_w_u.rate.amount = I(); a.mm_action_w_u.rate.time = I(); break;
        case 3: a.mm_action_w_u.rewind = I(); break;
        case 4: a.mm_action_w_u.moving.from = I(); a.mm_action_w_u.moving.to = I(); break;
        case 5:
            a.mm_action_w_u.error.erop = I(); a.mm_action_w_u.error.code = I();
            a.mm_action_w_u.error.msg.msg_len = BodyLen; a.mm_action_w_u.error.msg.msg_val = Body;
            break;
        case 6: a.mm_action_w_u.done = B(); break;
        case 11:
            a.mm_action_w_u.alert.alert = I(); a.mm_action_w_u.alert.text = S();
            a.mm_action_w_u.alert.msg.msg_len = BodyLen; a.mm_action_w_u.alert.msg.msg_val = Body;
            break;
        case 12:
            a.mm_action_w_u.reserve.holder = S();
            a.mm_action_w_u.reserve.msg.msg_len = BodyLen; a.mm_action_w_u.reserve.msg.msg_val = Body;
            break;
        case 13: a.mm_action_w_u.cdi = S(); break;
        case 14:
            a.mm_action_w_u.worm.worm = I();
            a.mm_action_w_u.worm.msg.msg_len = BodyLen; a.mm_action_w_u.worm.msg.msg_val = Body;
            break;
        default: break;
        }
        *proc = (xdrproc_t)xdr_mm_action_w; *obj = &a;
    } else if (strcmp(kind, "protreply") == 0) {
        static prot_reply_w r;
        *proc = (xdrproc_t)xdr_prot_reply_w; *obj = &r;
    } else {
        return 0;
    }
    return 1;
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
    void *obj;
    if (strcmp(argv[1], "encode") == 0) {
        if (!fixture(argv[2], &proc, &obj))
            return 1;
        put(proc, obj);
        return 0;
    }
    static char in[1 << 20];
    size_t n = fread(in, 1, sizeof in, stdin);
    N = 1;
    if (!fixture(argv[2], &proc, &obj))
        return 1;
    /* Decode into zeroed storage of the kind's type. */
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
