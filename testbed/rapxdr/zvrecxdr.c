/*
 * zvrecxdr: the blobs of an appliance index record file decoded by rpcgen's
 * filters over Debian's libtirpc.
 *
 *   zvrecxdr ss FILE    the save-set record
 *   zvrecxdr idx FILE   one client file index entry
 *
 * stdout: one "field=value" line per field in wire order (byte strings in
 * hex, attributes as "attr NAME=V1,V2"); status 2 when the file cannot be
 * read, 3 when the bytes do not decode, 4 when bytes are left over.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zvrec.h> /* rpcgen output, in the build tree */

static void hex(const char *label, const char *p, unsigned n)
{
    printf("%s=", label);
    for (unsigned i = 0; i < n; ++i)
        printf("%02x", (unsigned char)p[i]);
    printf("\n");
}

static void print_ss(const z_ss *s)
{
    printf("stamp=%u\n", s->stamp);
    hex("ssid", s->ssid, 20);
    hex("contid", s->contid, 20);
    printf("level=%d\ntime=%" PRId64 "\ntime2=%" PRId64 "\nbasetime=%" PRId64 "\ntime4=%" PRId64 "\n",
           s->level, (int64_t)s->time, (int64_t)s->time2, (int64_t)s->basetime,
           (int64_t)s->time4);
    hex("clientid", s->clientid, 20);
    printf("flags=%u\nhost=%s\nname=%s\nsize=%" PRIu64 "\nnfiles=%" PRIu64 "\nbrowse=%u\nretent=%u\n",
           s->flags, s->host, s->name, (uint64_t)s->size, (uint64_t)s->nfiles, s->browse,
           s->retent);
    for (struct tl_attr *a = s->al ? s->al->head : NULL; a; a = a->next) {
        printf("attr %s=", a->name);
        for (struct tl_val *v = a->vals; v; v = v->next)
            printf("%s%s", v->text, v->next ? "," : "");
        printf("\n");
    }
    printf("clones=%u\n", s->clones.clones_len);
}

static void print_idx(const z_idxrec6 *r)
{
    printf("id=%" PRIu64 "\nsize=%" PRIu64 "\nsavetime=%" PRId64 "\nappid=%u\nfilename=%s\n",
           (uint64_t)r->sr_id, (uint64_t)r->sr_size, (int64_t)r->sr_savetime, r->sr_appid,
           r->sr_filename);
    hex("fid", r->sr_fid.sr_fid_val, r->sr_fid.sr_fid_len);
    unsigned n = 0;
    for (z_asmrec *a = r->sr_ar; a; a = a->ar_next)
        ++n;
    printf("asm=%u\ncatype=%u\n", n, r->sr_catype);
    hex("cattr", r->sr_cattr.sr_cattr_val, r->sr_cattr.sr_cattr_len);
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 1;
    FILE *f = fopen(argv[2], "rb");
    if (!f)
        return 2;
    static char buf[1 << 20];
    size_t len = fread(buf, 1, sizeof buf, f);
    fclose(f);
    XDR x;
    xdrmem_create(&x, buf, (u_int)len, XDR_DECODE);
    int ok;
    if (strcmp(argv[1], "ss") == 0) {
        z_ss s;
        memset(&s, 0, sizeof s);
        ok = xdr_z_ss(&x, &s);
        if (ok)
            print_ss(&s);
    } else if (strcmp(argv[1], "idx") == 0) {
        z_idxrec6 r;
        memset(&r, 0, sizeof r);
        ok = xdr_z_idxrec6(&x, &r);
        if (ok)
            print_idx(&r);
    } else {
        return 1;
    }
    if (!ok)
        return 3;
    return xdr_getpos(&x) == len ? 0 : 4;
}
