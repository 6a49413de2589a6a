/*
 * acsmetaxdr: the DB2 snapshot library's metadata blocks decoded and encoded
 * again by rpcgen's filters over Debian's libtirpc.
 *
 *   acsmetaxdr key|sstime|object < BLOCK
 *       stdout: one "field=value" line per field in wire order (an object's
 *       paths as "path=NAME SSTIME GROUP MORE", its metadata as
 *       its size, length and a base-31 sum of its bytes), then "hex=" and the bytes rpcgen
 *       encodes from what it decoded. The block may end in zero bytes; exit 3
 *       when it does not decode, 4 when a byte after the record is not zero.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <acsmeta.h> /* rpcgen output, in the build tree */

static char in[1 << 23];
static char out[1 << 23];

static int tail_is_zero(XDR *x, size_t n)
{
    for (size_t i = xdr_getpos(x); i < n; i++)
        if (in[i])
            return 0;
    return 1;
}

static void print_hex(XDR *y)
{
    printf("hex=");
    for (u_int i = 0; i < xdr_getpos(y); i++)
        printf("%02x", (unsigned char)out[i]);
    printf("\n");
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x, y;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    xdrmem_create(&y, out, sizeof out, XDR_ENCODE);
    if (!strcmp(argv[1], "key")) {
        acskey k;
        memset(&k, 0, sizeof k);
        if (!xdr_acskey(&x, &k))
            return 3;
        printf("magic=%llu\ninstance=%s\ndbname=%s\ntimestamp=%s\npartition=%u\nobject_id=%llu\n",
               (unsigned long long)k.magic, k.instance, k.dbname, k.timestamp, k.partition,
               (unsigned long long)k.object_id);
        if (!xdr_acskey(&y, &k))
            return 5;
    } else if (!strcmp(argv[1], "sstime")) {
        acssstime s;
        memset(&s, 0, sizeof s);
        if (!xdr_acssstime(&x, &s))
            return 3;
        printf("magic=%llu\ndb2_user=%s\ndbname=%s\ntimestamp=%s\n", (unsigned long long)s.magic,
               s.db2_user, s.dbname, s.timestamp);
        if (!xdr_acssstime(&y, &s))
            return 5;
    } else {
        acsobjhead h;
        memset(&h, 0, sizeof h);
        if (!xdr_acsobjhead(&x, &h) || !xdr_acsobjhead(&y, &h))
            return 3;
        printf("magic=%llu\nobject_type=%u\nversion=%u.%u.%u\nsignature=%s\npartition=%u\n"
               "timestamp=%s\nhost=%s\ndbname=%s\ninstance=%s\nowner=%s\nsequence=%u\n"
               "post=%u %u\n",
               (unsigned long long)h.magic, h.object_type, h.db2_version, h.db2_release,
               h.db2_level, h.db2_signature, h.partition, h.timestamp, h.host, h.dbname, h.instance,
               h.owner, h.sequence, h.post_word1, h.post_word2);
        int more = 1;
        while (more) {
            acspath p;
            memset(&p, 0, sizeof p);
            if (!xdr_acspath(&x, &p) || !xdr_acspath(&y, &p))
                return 3;
            printf("path=%s %llu %u %d\n", p.path, (unsigned long long)p.sstime, p.group_id,
                   p.more);
            more = p.more;
        }
        acsobjtail t;
        memset(&t, 0, sizeof t);
        if (!xdr_acsobjtail(&x, &t) || !xdr_acsobjtail(&y, &t))
            return 3;
        unsigned long sum = 0;
        for (u_int i = 0; i < t.metadata.metadata_len; i++)
            sum = sum * 31 + (unsigned char)t.metadata.metadata_val[i];
        printf("metadata_size=%llu\nmetadata_len=%u\nmetadata_sum=%lu\nsnapshot_namespace=%u\n",
               (unsigned long long)t.metadata_size, t.metadata.metadata_len, sum,
               t.snapshot_namespace);
    }
    if (!tail_is_zero(&x, n))
        return 4;
    print_hex(&y);
    return 0;
}
