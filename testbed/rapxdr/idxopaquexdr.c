/*
 * idxopaquexdr: the index entries' opaque application data decoded and
 * encoded again by rpcgen's filters over Debian's libtirpc.
 *
 *   idxopaquexdr TYPE < BYTES
 *       TYPE: mssql msexch medi1 medi2 medi3 union value attrs recb recc recd
 *       (the last four are lists through an optional head).
 *       stdout: the bytes encoded again from what was decoded; status 3 when
 *       the input does not decode.
 *   idxopaquexdr sample mssql|msexch|medi2
 *       stdout: rpcgen's bytes of the fixed sample the tests also encode.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <idxopaque.h> /* rpcgen output, in the build tree */

struct kind {
    const char *name;
    xdrproc_t proc;
    size_t size;
    int list;
};

static const struct kind Kinds[] = {
    {"mssql", (xdrproc_t)xdr_MSSQL_Opaque, sizeof(MSSQL_Opaque), 0},
    {"msexch", (xdrproc_t)xdr_MSEXCH_Opaque, sizeof(MSEXCH_Opaque), 0},
    {"medi1", (xdrproc_t)xdr_medi_meta_r1, sizeof(medi_meta_r1), 0},
    {"medi2", (xdrproc_t)xdr_medi_meta_r2, sizeof(medi_meta_r2), 0},
    {"medi3", (xdrproc_t)xdr_medi_meta_r3, sizeof(medi_meta_r3), 0},
    {"union", (xdrproc_t)xdr_idxop_union, sizeof(idxop_union), 0},
    {"value", (xdrproc_t)xdr_idxop_value, sizeof(idxop_value), 0},
    {"attrs", (xdrproc_t)xdr_idxop_attrs, sizeof(idxop_attrs), 1},
    {"recb", (xdrproc_t)xdr_idxop_rec_a, sizeof(idxop_rec_a), 1},
    {"recc", (xdrproc_t)xdr_idxop_rec_c, sizeof(idxop_rec_c), 1},
    {"recd", (xdrproc_t)xdr_idxop_rec_d, sizeof(idxop_rec_d), 1},
};

static bool_t code(XDR *x, const struct kind *k, char **obj)
{
    if (k->list)
        return xdr_pointer(x, obj, (u_int)k->size, k->proc);
    return k->proc(x, *obj, 0);
}

/* The values of IndexOpaque.SamplesAreRpcgensBytes. */
static int sample(const char *type)
{
    static char out[1 << 16];
    XDR x;
    xdrmem_create(&x, out, sizeof out, XDR_ENCODE);
    bool_t ok = FALSE;
    if (strcmp(type, "mssql") == 0) {
        MSSQL_Opaque_item2 i2 = {-3, "log", -42, 1ULL << 40, {5, 6}, 9, NULL};
        MSSQL_Opaque_item it = {7, "a", "bb", "ccc", "dddd", 0x1122334455667788ULL, NULL};
        MSSQL_Opaque_strs f = {"data.mdf", "C:\\db", "primary", NULL};
        MSSQL_Opaque_db db = {TRUE, 2, 3, "inst", "db", "dbo", 1, &f, NULL, &it, &i2, -7};
        MSSQL_Opaque o = {3};
        o.MSSQL_Opaque_u.db = &db;
        ok = xdr_MSSQL_Opaque(&x, &o);
    } else if (strcmp(type, "msexch") == 0) {
        MSEXCH_Opaque_arm1 a1 = {4, 1ULL << 33, "a", "b", "c", {1, 2, 3, 4}, NULL};
        MSEXCH_Opaque e = {1};
        e.MSEXCH_Opaque_u.arm1 = &a1;
        ok = xdr_MSEXCH_Opaque(&x, &e);
    } else if (strcmp(type, "medi2") == 0) {
        medi_meta_r2 r = {{"host", "db", 12, 1700000000, "a", "b", "c", 77}, "six"};
        r.r1.choice.type = 2;
        r.r1.choice.medi_meta_choice_u.inner.type = 2;
        medi_meta_detail d = {"d1", "d2", "d3", 4, 5, 6, 7, "d4", 8, 9, 10, 11, 12, 1, 2};
        r.r1.choice.medi_meta_choice_u.inner.medi_meta_inner_u.detail = d;
        ok = xdr_medi_meta_r2(&x, &r);
    }
    if (!ok)
        return 2;
    fwrite(out, 1, xdr_getpos(&x), stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "sample") == 0)
        return sample(argv[2]);
    const struct kind *k = NULL;
    for (size_t i = 0; argc == 2 && i < sizeof Kinds / sizeof Kinds[0]; ++i)
        if (strcmp(argv[1], Kinds[i].name) == 0)
            k = &Kinds[i];
    if (!k) {
        fprintf(stderr, "usage: idxopaquexdr TYPE < BYTES\n");
        return 2;
    }
    static char in[1 << 20], out[1 << 20];
    size_t n = fread(in, 1, sizeof in, stdin);
    char *obj = k->list ? NULL : calloc(1, k->size);
    XDR x;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    if (!code(&x, k, &obj))
        return 3;
    xdrmem_create(&x, out, sizeof out, XDR_ENCODE);
    if (!code(&x, k, &obj))
        return 4;
    fwrite(out, 1, xdr_getpos(&x), stdout);
    return 0;
}
