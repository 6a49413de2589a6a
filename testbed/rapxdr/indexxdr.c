/*
 * indexxdr: the index daemon's multi-key lookup request and reply decoded
 * and encoded again by rpcgen's filters over Debian's libtirpc, for
 * comparing our routines byte for byte.
 *
 *   indexxdr args|res < BYTES
 *       stdout: one line describing the record, then a newline and the
 *       bytes rpcgen encodes from what it decoded. Exit 3 when the bytes do
 *       not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <index.h> /* rpcgen output, in the build tree */

static char in[1 << 22];
static char out[1 << 22];

static void hex(const char *p, u_int n)
{
    for (u_int i = 0; i < n; i++)
        printf("%02x", (unsigned char)p[i]);
}

static void put_time(const qvrfx6_qtime *t)
{
    if (t->match == 0)
        printf(" t0");
    else if (t->match == 8)
        printf(" t8:%lld-%lld", (long long)t->qvrfx6_qtime_u.range.begin,
               (long long)t->qvrfx6_qtime_u.range.end);
    else
        printf(" t%d:%lld", t->match, (long long)t->qvrfx6_qtime_u.time);
}

static void put_key(const qvrfx6_filter_key *k)
{
    if (k->kind == 1)
        printf(" path=%s", k->qvrfx6_filter_key_u.path);
    else if (k->kind == 2) {
        printf(" fid=");
        if (k->qvrfx6_filter_key_u.fid)
            hex(k->qvrfx6_filter_key_u.fid->fileid_val, k->qvrfx6_filter_key_u.fid->fileid_len);
        else
            printf("-");
    } else
        printf(" kind%d", k->kind);
}

static void put_rec(const idxrec6 *r)
{
    printf(" [%llu %llu %lld %u %s ", (unsigned long long)r->sr_id,
           (unsigned long long)r->sr_size, (long long)r->sr_savetime, r->sr_appid,
           r->sr_filename);
    hex(r->sr_fid.fileid_val, r->sr_fid.fileid_len);
    printf(" ar=");
    for (const asmrec *a = r->sr_ar; a; a = a->ar_next) {
        printf("(");
        for (const idasm *i = a->ar_info; i; i = i->id_next)
            printf("%s%s", i->id_str, i->id_next ? "," : "");
        if (a->ar_name)
            printf("|%s", *a->ar_name);
        printf(")");
    }
    printf(" 0x%x ", r->sr_catype);
    hex(r->sr_cattr.clientattr_val, r->sr_cattr.clientattr_len);
    printf("]");
}

static void put_args(const ix_multi_args *a)
{
    const qvrfx6_multi_query *q = &a->query;
    printf("handle=");
    hex(a->handle.handle_val, a->handle.handle_len);
    printf(" ns=%u type=%d", q->name_space, q->keys.type);
    if (q->keys.type == 1) {
        const ix_keylist *l = &q->keys.qvrfx6_lookup_keys_u.list;
        printf(" ret=%d", l->ret_type);
        for (u_int i = 0; i < l->keys.keys_len; i++)
            put_key(&l->keys.keys_val[i]);
    } else if (q->keys.type == 2) {
        const ix_prefix *p = &q->keys.qvrfx6_lookup_keys_u.prefix;
        printf(" level=%u comp=%d", p->level, p->level_comp);
        for (u_int i = 0; i < p->key.key_len; i++)
            put_key(&p->key.key_val[i]);
    }
    printf(" limit=%u", q->limit);
    for (u_int i = 0; i < q->times.times_len; i++)
        put_time(&q->times.times_val[i]);
    printf(" cursor=");
    if (a->cursor)
        hex(*a->cursor, 32);
    else
        printf("-");
}

static void put_res(const qvrfx6_multi_lookup_res *r)
{
    printf("status=%d", r->status);
    if (r->status == 1) {
        printf(" code=%d", r->qvrfx6_multi_lookup_res_u.err.code);
        return;
    }
    const ix_multi_ok *ok = &r->qvrfx6_multi_lookup_res_u.ok;
    printf(" cursor=");
    if (ok->cursor)
        hex(*ok->cursor, 32);
    else
        printf("-");
    for (u_int i = 0; i < ok->results.results_len; i++) {
        const qvrfx6_one_lookup_res *one = &ok->results.results_val[i];
        printf(" {%d", one->status);
        if (one->status == 0) {
            const idxrec6a *a = &one->qvrfx6_one_lookup_res_u.records;
            for (u_int j = 0; j < a->idxrec6a_len; j++) {
                if (a->idxrec6a_val[j])
                    put_rec(a->idxrec6a_val[j]);
                else
                    printf(" [-]");
            }
        } else
            printf(" code=%d", one->qvrfx6_one_lookup_res_u.err.code);
        printf("}");
    }
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x, enc;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    xdrmem_create(&enc, out, sizeof out, XDR_ENCODE);
    int ok;
    if (strcmp(argv[1], "args") == 0) {
        ix_multi_args a;
        memset(&a, 0, sizeof a);
        if (!xdr_ix_multi_args(&x, &a))
            return 3;
        if (xdr_getpos(&x) != n)
            return 4;
        put_args(&a);
        ok = xdr_ix_multi_args(&enc, &a);
    } else if (strcmp(argv[1], "res") == 0) {
        qvrfx6_multi_lookup_res r;
        memset(&r, 0, sizeof r);
        if (!xdr_qvrfx6_multi_lookup_res(&x, &r))
            return 3;
        if (xdr_getpos(&x) != n)
            return 4;
        put_res(&r);
        ok = xdr_qvrfx6_multi_lookup_res(&enc, &r);
    } else
        return 2;
    if (!ok)
        return 5;
    printf("\n");
    fwrite(out, 1, xdr_getpos(&enc), stdout);
    return 0;
}
