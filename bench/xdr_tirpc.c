/* The same mixed structure as bench/xdr.cpp, through Debian's libtirpc, so the
 * two libraries' rates are measured side by side. Plain C: libtirpc's headers
 * never meet ours in one translation unit. */
#include <rpc/rpc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct tirpc_mixed {
    int32_t id;
    uint64_t size;
    double ratio;
    char *name;
    char *blob;
    u_int blob_len;
    int32_t *ids;
    u_int nids;
    bool_t flag;
};

static bool_t xdr_tirpc_mixed(XDR *x, struct tirpc_mixed *m)
{
    return xdr_int32_t(x, &m->id) && xdr_uint64_t(x, &m->size) && xdr_double(x, &m->ratio) &&
           xdr_string(x, &m->name, 255) && xdr_bytes(x, &m->blob, &m->blob_len, 65536) &&
           xdr_array(x, (char **)&m->ids, &m->nids, 1024, sizeof(int32_t),
                     (xdrproc_t)xdr_int32_t) &&
           xdr_bool(x, &m->flag);
}

static char Name[] = "client-host.example.com:/var/lib/db";
static char Blob[256];
static int32_t Ids[16];

static void sample(struct tirpc_mixed *m)
{
    memset(Blob, 'b', sizeof Blob);
    for (int i = 0; i < 16; ++i)
        Ids[i] = 7;
    struct tirpc_mixed s = {42, 1ull << 40, 0.75, Name, Blob, 256, Ids, 16, 1};
    *m = s;
}

/* Encodes the sample into buf; the encoded length, or 0 on failure. */
unsigned tirpc_bench_encode(char *buf, unsigned size)
{
    struct tirpc_mixed m;
    sample(&m);
    XDR x;
    xdrmem_create(&x, buf, size, XDR_ENCODE);
    unsigned n = xdr_tirpc_mixed(&x, &m) ? xdr_getpos(&x) : 0;
    xdr_destroy(&x);
    return n;
}

/* Decodes len bytes of buf and frees the result; 1 on success. */
int tirpc_bench_decode(char *buf, unsigned len)
{
    struct tirpc_mixed m;
    memset(&m, 0, sizeof m);
    XDR x;
    xdrmem_create(&x, buf, len, XDR_DECODE);
    int ok = xdr_tirpc_mixed(&x, &m);
    xdr_destroy(&x);
    xdr_free((xdrproc_t)xdr_tirpc_mixed, (char *)&m);
    return ok;
}
