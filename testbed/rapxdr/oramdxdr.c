/*
 * oramdxdr: the Oracle agent's disk-backup description decoded and encoded
 * again by rpcgen's filters over Debian's libtirpc.
 *
 *   oramdxdr msg|fid < BYTES
 *       stdout: one "field=value" line per field in wire order (texts as
 *       they are; "datafile=NAME CKP INCR TABLESPACE", "archlog=THREAD NAME
 *       FIRST NEXT", "piece=NAME", "attr=NAME V1 V2 ..."), then "hex=" and
 *       the bytes rpcgen encodes from what it decoded. Exit 3 when the bytes
 *       do not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <oramd.h> /* rpcgen output, in the build tree */

static char in[1 << 22];
static char out[1 << 22];

static void print_md(const qxora_backup_metadata *md)
{
    printf("db_name=%s\ncontrolfile=%d\nspfile=%d\n", md->db_name, md->controlfile, md->spfile);
    for (const qxora_md_datafile *d = md->datafiles; d; d = d->next)
        printf("datafile=%s %u %s %s reserved=%s\n", d->file_name, d->checkpoint_change,
               d->incr_type, d->tablespace, d->reserved);
    for (const qxora_md_archlog *l = md->archlogs; l; l = l->next)
        printf("archlog=%u %s %u %u reserved=%s\n", l->thread, l->file_name, l->first_change,
               l->next_change, l->reserved);
    for (const oramdval *p = md->pieces; p; p = p->next)
        printf("piece=%s\n", p->text);
    for (const oramdattr *a = md->attrs; a; a = a->next) {
        printf("attr=%s", a->name);
        for (const oramdval *v = a->values; v; v = v->next)
            printf(" %s", v->text);
        printf("\n");
    }
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x, y;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    xdrmem_create(&y, out, sizeof out, XDR_ENCODE);
    int ok = 0;
    if (!strcmp(argv[1], "msg")) {
        qxora_backup_metadata_msg m;
        memset(&m, 0, sizeof m);
        if (!xdr_qxora_backup_metadata_msg(&x, &m))
            return 3;
        printf("version=%u\n", m.vers);
        if (m.metadata)
            print_md(m.metadata);
        else
            printf("metadata=-\n");
        ok = xdr_qxora_backup_metadata_msg(&y, &m);
    } else {
        qxora_md_fid f;
        memset(&f, 0, sizeof f);
        if (!xdr_qxora_md_fid(&x, &f))
            return 3;
        printf("version=%u\nssid=", f.vers);
        for (int i = 0; i < 20; i++)
            printf("%02x", (unsigned char)f.ssid[i]);
        printf("\n");
        ok = xdr_qxora_md_fid(&y, &f);
    }
    if (xdr_getpos(&x) != n)
        return 4;
    if (!ok)
        return 5;
    printf("hex=");
    for (u_int i = 0; i < xdr_getpos(&y); i++)
        printf("%02x", (unsigned char)out[i]);
    printf("\n");
    return 0;
}
