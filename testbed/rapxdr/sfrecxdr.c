/*
 * sfrecxdr: offset-map files, Windows attributes, hardware snapshot
 * descriptions and parallel-save items decoded and encoded again by
 * rpcgen's filters over Debian's libtirpc, for comparing our routines byte
 * for byte.
 *
 *   sfrecxdr KIND < BYTES     KIND: om ntattr wagt mbs dirs
 *       stdout: one line describing what was decoded, a newline, then the
 *       bytes rpcgen encodes from it. Exit 3 when the bytes do not decode,
 *       4 when bytes are left over.
 *   An "om" line: "files=N", then per file " NAME:ENC:TYPE:RECORDS"; a
 *   "mbs" item is preceded by its leading bool; a "dirs" line is "names=" and
 *   the directory entries' names, comma-separated.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sfrec.h> /* rpcgen output, in the build tree */

static char in[1 << 24];
static char out[1 << 24];

static void describe_om(savefile_offset_map *m)
{
    if (!m) {
        printf("absent");
        return;
    }
    unsigned files = 0;
    savefile_offset_map_v1 *f = m->ss_om_version == 1 ? m->savefile_offset_map_u.list : NULL;
    for (savefile_offset_map_v1 *g = f; g; g = g->next)
        files++;
    printf("files=%u", files);
    for (; f; f = f->next) {
        unsigned n = 0;
        int type = f->section ? f->section->asdf_section_type : -1;
        if (type == 0 && f->section->asdf_section_u.plain &&
            f->section->asdf_section_u.plain->asdf_version == 1)
            for (asdf_offset_map_v1 *r = f->section->asdf_section_u.plain->asdf_offset_map_u.list;
                 r; r = r->next)
                n++;
        if (type == 1 && f->section->asdf_section_u.aes &&
            f->section->asdf_section_u.aes->asdf_version == 1)
            for (aes_asdf_offset_map_v1 *r =
                     f->section->asdf_section_u.aes->aes_asdf_offset_map_u.list;
                 r; r = r->next)
                n++;
        printf(" %s:%d:%d:%u", f->file_name, f->file_encryption, type, n);
    }
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x, e;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
    int ok = 0;
    if (strcmp(argv[1], "om") == 0) {
        om_file m = NULL;
        ok = xdr_om_file(&x, &m);
        if (ok) {
            describe_om(m);
            ok = xdr_om_file(&e, &m);
        }
    } else if (strcmp(argv[1], "ntattr") == 0) {
        ntattr_rec r;
        memset(&r, 0, sizeof r);
        ok = xdr_ntattr_rec(&x, &r);
        if (ok) {
            printf("ext=%d", r.ext.ntexttype);
            ok = xdr_ntattr_rec(&e, &r);
        }
    } else if (strcmp(argv[1], "wagt") == 0) {
        WAGT_snapshot_info w;
        memset(&w, 0, sizeof w);
        ok = xdr_WAGT_snapshot_info(&x, &w);
        if (ok) {
            printf("hw=%u elems=%u", w.hw.hw_len, w.vss.elems.elems_len);
            ok = xdr_WAGT_snapshot_info(&e, &w);
        }
    } else if (strcmp(argv[1], "mbs") == 0) {
        bool_t more = FALSE;
        mbs_item it;
        memset(&it, 0, sizeof it);
        ok = xdr_bool(&x, &more) && more && xdr_mbs_item(&x, &it);
        if (ok) {
            printf("kind=%d", it.kind);
            ok = xdr_bool(&e, &more) && xdr_mbs_item(&e, &it);
        }
    } else if (strcmp(argv[1], "dirs") == 0) {
        dosdirentry *l = NULL;
        ok = xdr_pointer(&x, (char **)&l, sizeof(dosdirentry), (xdrproc_t)xdr_dosdirentry);
        if (ok) {
            printf("names=");
            for (const dosdirentry *d = l; d; d = d->next)
                printf("%s%s", d->name, d->next ? "," : "");
            ok = xdr_pointer(&e, (char **)&l, sizeof(dosdirentry), (xdrproc_t)xdr_dosdirentry);
        }
    } else {
        return 2;
    }
    if (!ok)
        return 3;
    if (xdr_getpos(&x) != n)
        return 4;
    printf("\n");
    fwrite(out, 1, xdr_getpos(&e), stdout);
    return 0;
}
