/*
 * mmdbxdr: the media database records encoded and decoded by rpcgen's
 * filters over Debian's libtirpc, for comparing our routines byte for byte.
 *
 *   mmdbxdr encode KIND SEED
 *       stdout: the XDR bytes of a sample record filled from SEED: every
 *       field in wire order takes the next number n = SEED * 1000 + 1, 2,
 *       ...; an id is 20 bytes (n + i) & 0xff, a hyper n << 32 | n, a text
 *       "s<n>", an attribute list one attribute "a<n>" with the value
 *       "v<n>" (the list is absent when n is even), an array or a clone
 *       list two elements. Old-form signed times are -n, the retention time
 *       the save time plus n.
 *   mmdbxdr decode KIND < BYTES
 *       stdout: the record decoded and encoded again; status 3 when the
 *       bytes do not decode, 4 when bytes are left over.
 *   KIND: ss vol sslst vollst ss5 vol5 ss5lst vol5lst. A list has three
 *   nodes, the middle one without a record.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mmdb.h> /* rpcgen output, in the build tree */

static unsigned N;

static unsigned next(void) { return ++N; }

static void fill_id(char *id)
{
    unsigned n = next();
    for (int i = 0; i < 20; ++i)
        id[i] = (char)((n + (unsigned)i) & 0xff);
}

static quad_t hyper_of(unsigned n) { return (quad_t)(((u_quad_t)n << 32) | n); }

static char *text(void)
{
    char *s = malloc(16);
    snprintf(s, 16, "s%u", next());
    return s;
}

static attrwire *attrs(void)
{
    unsigned n = next();
    if (n % 2 == 0)
        return NULL;
    attrwire *w = calloc(1, sizeof *w);
    w->head = calloc(1, sizeof *w->head);
    w->head->name = malloc(16);
    snprintf(w->head->name, 16, "a%u", n);
    w->head->vals = calloc(1, sizeof *w->head->vals);
    w->head->vals->text = malloc(16);
    snprintf(w->head->vals->text, 16, "v%u", n);
    return w;
}

static void fill_ss(m_ss *s)
{
    s->stamp = next();
    fill_id(s->ssid);
    fill_id(s->contid);
    s->level = (int)next();
    s->time = hyper_of(next());
    s->time2 = hyper_of(next());
    s->basetime = hyper_of(next());
    s->time4 = hyper_of(next());
    fill_id(s->clientid);
    s->flags = next();
    s->host = text();
    s->name = text();
    s->size = (u_quad_t)hyper_of(next());
    s->nfiles = (u_quad_t)hyper_of(next());
    s->browse = next();
    s->retent = next();
    s->al = attrs();
    s->clones.clones_len = 2;
    s->clones.clones_val = calloc(2, sizeof(m_ssclone));
    for (int c = 0; c < 2; ++c) {
        m_ssclone *k = &s->clones.clones_val[c];
        k->cloneid = hyper_of(next());
        k->flag = next();
        k->frags.frags_len = 2;
        k->frags.frags_val = calloc(2, sizeof(m_ssfrag));
        for (int f = 0; f < 2; ++f) {
            m_ssfrag *g = &k->frags.frags_val[f];
            g->start = hyper_of(next());
            fill_id(g->volid);
            g->pos1 = next();
            g->pos2 = next();
            g->pos3 = next();
            g->end = hyper_of(next());
        }
    }
}

static void fill_vol(m_vol *v)
{
    v->stamp = next();
    fill_id(v->volid);
    v->name = text();
    v->family = text();
    v->ftype = text();
    v->location = text();
    v->pool = text();
    v->text6 = text();
    v->counter1 = (u_quad_t)hyper_of(next());
    v->amount = (u_quad_t)hyper_of(next());
    v->counter2 = (u_quad_t)hyper_of(next());
    v->pos1 = next();
    v->pos2 = next();
    v->mtime = hyper_of(next());
    v->time1 = hyper_of(next());
    v->time2 = hyper_of(next());
    v->time3 = hyper_of(next());
    v->retent = hyper_of(next());
    v->flags = next();
    v->uses = next();
    v->misc1 = next();
    v->misc2 = next();
    v->misc3 = next();
    v->al = attrs();
    v->ssids.ssids_len = 2;
    v->ssids.ssids_val = calloc(2, sizeof(m_qjui));
    fill_id(v->ssids.ssids_val[0]);
    fill_id(v->ssids.ssids_val[1]);
}

static void fill_ss5(m_ss5 *s)
{
    s->stamp = next();
    s->time = (int)next();
    s->ssid = next();
    s->contid = next();
    s->host = text();
    s->name = text();
    s->level = (int)next();
    s->flags = next();
    s->size = next();
    s->nfiles = next();
    s->retent = s->time + (int)next();
    s->al = attrs();
    s->clones.clones_len = 2;
    s->clones.clones_val = calloc(2, sizeof(m_ssclone5));
    for (int c = 0; c < 2; ++c) {
        m_ssclone5 *k = &s->clones.clones_val[c];
        k->cloneid = (int)next();
        k->flag = next();
        k->frags.frags_len = 2;
        k->frags.frags_val = calloc(2, sizeof(m_ssfrag5));
        for (int f = 0; f < 2; ++f) {
            m_ssfrag5 *g = &k->frags.frags_val[f];
            g->start = next();
            g->volid = next();
            g->pos1 = next();
            g->pos2 = next();
            g->pos3 = next();
            g->end = -(int)next();
        }
    }
}

static void fill_vol5(m_vol5 *v)
{
    v->stamp = next();
    v->volid = next();
    v->name = text();
    v->family = text();
    v->ftype = text();
    v->location = text();
    v->pool = text();
    v->text6 = text();
    v->counter1 = next();
    v->amount = next();
    v->counter2 = next();
    v->pos1 = next();
    v->pos2 = next();
    v->mtime = -(int)next();
    v->time1 = (int)next();
    v->flags = next();
    v->reserved = 0;
    v->time2 = (int)next();
    v->time3 = (int)next();
    v->uses = next();
    v->misc1 = next();
    v->misc2 = next();
    v->misc3 = next();
    v->ssids.ssids_len = 2;
    v->ssids.ssids_val = calloc(2, sizeof(u_int));
    v->ssids.ssids_val[0] = next();
    v->ssids.ssids_val[1] = next();
}

#define LIST3(T, FIELD, FILL)                          \
    do {                                               \
        T *a = calloc(1, sizeof *a);                   \
        a->FIELD = calloc(1, sizeof *a->FIELD);        \
        FILL(a->FIELD);                                \
        a->next = calloc(1, sizeof *a->next);          \
        a->next->next = calloc(1, sizeof *a->next);    \
        a->next->next->FIELD = calloc(1, sizeof *a->FIELD); \
        FILL(a->next->next->FIELD);                    \
        rec = a;                                       \
    } while (0)

struct kind {
    const char *name;
    xdrproc_t proc;
    size_t size;
    int is_list; /* coded as an optional pointer to the first node */
};

static const struct kind kinds[] = {
    {"ss", (xdrproc_t)xdr_m_ss, sizeof(m_ss), 0},
    {"vol", (xdrproc_t)xdr_m_vol, sizeof(m_vol), 0},
    {"sslst", (xdrproc_t)xdr_m_ss_lst, sizeof(m_ss_lst), 1},
    {"vollst", (xdrproc_t)xdr_m_vol_lst, sizeof(m_vol_lst), 1},
    {"ss5", (xdrproc_t)xdr_m_ss5, sizeof(m_ss5), 0},
    {"vol5", (xdrproc_t)xdr_m_vol5, sizeof(m_vol5), 0},
    {"ss5lst", (xdrproc_t)xdr_m_ss5_lst, sizeof(m_ss5_lst), 1},
    {"vol5lst", (xdrproc_t)xdr_m_vol5_lst, sizeof(m_vol5_lst), 1},
};

static bool_t code(XDR *x, const struct kind *k, void **rec)
{
    if (k->is_list)
        return xdr_pointer(x, (char **)rec, (u_int)k->size, k->proc);
    return k->proc(x, *rec);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const struct kind *k = NULL;
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
        if (strcmp(kinds[i].name, argv[2]) == 0)
            k = &kinds[i];
    if (!k)
        return 2;
    static char in[1 << 20], out[1 << 20];
    void *rec = NULL;
    if (strcmp(argv[1], "encode") == 0 && argc == 4) {
        N = (unsigned)strtoul(argv[3], NULL, 10) * 1000u;
        if (strcmp(k->name, "ss") == 0) {
            rec = calloc(1, k->size);
            fill_ss(rec);
        } else if (strcmp(k->name, "vol") == 0) {
            rec = calloc(1, k->size);
            fill_vol(rec);
        } else if (strcmp(k->name, "ss5") == 0) {
            rec = calloc(1, k->size);
            fill_ss5(rec);
        } else if (strcmp(k->name, "vol5") == 0) {
            rec = calloc(1, k->size);
            fill_vol5(rec);
        } else if (strcmp(k->name, "sslst") == 0) {
            LIST3(m_ss_lst, ss, fill_ss);
        } else if (strcmp(k->name, "vollst") == 0) {
            LIST3(m_vol_lst, vol, fill_vol);
        } else if (strcmp(k->name, "ss5lst") == 0) {
            LIST3(m_ss5_lst, ss, fill_ss5);
        } else {
            LIST3(m_vol5_lst, vol, fill_vol5);
        }
    } else if (strcmp(argv[1], "decode") == 0) {
        size_t n = fread(in, 1, sizeof in, stdin);
        XDR d;
        xdrmem_create(&d, in, (u_int)n, XDR_DECODE);
        if (!k->is_list)
            rec = calloc(1, k->size);
        if (!code(&d, k, &rec))
            return 3;
        if (xdr_getpos(&d) != n)
            return 4;
    } else {
        return 2;
    }
    XDR e;
    xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
    if (!code(&e, k, &rec))
        return 3;
    fwrite(out, 1, xdr_getpos(&e), stdout);
    return 0;
}
