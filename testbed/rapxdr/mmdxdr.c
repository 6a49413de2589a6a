/*
 * mmdxdr: the media daemon's immediate records encoded and decoded by
 * rpcgen's filters over Debian's libtirpc, for comparing our routines byte
 * for byte.
 *
 *   mmdxdr ichunks SSIDHEX T,I,O,L ...      procedure 43's arguments
 *   mmdxdr setup NAME SIZE HDR LOCK MARK    a segment offer
 *   mmdxdr items ITEM ...                   recover items, each behind a
 *       more flag, then a false flag. ITEM: 1/NAME/SIZE/HDR/LOCK/MARK,
 *       2/T/I/O/L, 3/HEX or 4.
 *   mmdxdr dfa 0 SSIDHEX | dfa 1 ID
 *   mmdxdr chunk SSIDHEX HEX               procedure 39's arguments
 *       stdout: the XDR bytes.
 *   mmdxdr decode ichunks|setup|items|dfa < BYTES
 *       stdout: the values in the forms above; status 3 when the bytes do
 *       not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mmd.h> /* rpcgen output, in the build tree */
#include "testbed/common/tirpc_lists.h"

static void put_hex(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        printf("%02x", (unsigned char)p[i]);
}

static int parse_item(char *text, md_ichunk_recitem *it)
{
    memset(it, 0, sizeof *it);
    char *f[6] = {0};
    int n = 0;
    for (char *s = strtok(text, "/"); s && n < 6; s = strtok(NULL, "/"))
        f[n++] = s;
    if (n < 1)
        return 0;
    it->item.type = (md_recitem_type)atoi(f[0]);
    switch (it->item.type) {
    case MD_SETUP:
        if (n != 6)
            return 0;
        it->item.md_imm_recitem_u.setup.name = f[1];
        it->item.md_imm_recitem_u.setup.size = strtoul(f[2], NULL, 10);
        it->item.md_imm_recitem_u.setup.hdroff = strtoul(f[3], NULL, 10);
        it->item.md_imm_recitem_u.setup.lockoff = strtoul(f[4], NULL, 10);
        it->item.md_imm_recitem_u.setup.marklen = (u_int)strtoul(f[5], NULL, 10);
        return 1;
    case MD_CHUNK:
        if (n != 5)
            return 0;
        it->item.md_imm_recitem_u.chunk.type = (u_int)strtoul(f[1], NULL, 10);
        it->item.md_imm_recitem_u.chunk.recidx = (u_int)strtoul(f[2], NULL, 10);
        it->item.md_imm_recitem_u.chunk.off = (u_int)strtoul(f[3], NULL, 10);
        it->item.md_imm_recitem_u.chunk.len = (u_int)strtoul(f[4], NULL, 10);
        return 1;
    case MD_INLINE: {
        const char *hex = n > 1 ? f[1] : "";
        size_t len = strlen(hex) / 2;
        it->item.md_imm_recitem_u.data.md_chunk_t_val = tl_unhex(hex, 2 * len);
        it->item.md_imm_recitem_u.data.md_chunk_t_len = (u_int)len;
        return 1;
    }
    default:
        return 1;
    }
}

static int decode(const char *kind)
{
    static char buf[1 << 20];
    size_t n = fread(buf, 1, sizeof buf, stdin);
    XDR x;
    xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
    if (strcmp(kind, "ichunks") == 0) {
        md_ichunk64_args a;
        memset(&a, 0, sizeof a);
        if (!xdr_md_ichunk64_args(&x, &a))
            return 3;
        put_hex(a.ssid, 20);
        for (u_int i = 0; i < a.chunks.md_ichunks_t_len; ++i) {
            md_ichunk_t *c = &a.chunks.md_ichunks_t_val[i];
            printf(" %u,%u,%u,%u", c->type, c->recidx, c->off, c->len);
        }
    } else if (strcmp(kind, "setup") == 0) {
        md_ichunk_setup_results r;
        memset(&r, 0, sizeof r);
        if (!xdr_md_ichunk_setup_results(&x, &r))
            return 3;
        printf("%s %lu %lu %lu %u", r.name, r.size, r.hdroff, r.lockoff, r.marklen);
    } else if (strcmp(kind, "items") == 0) {
        for (;;) {
            bool_t more;
            if (!xdr_bool(&x, &more))
                return 3;
            if (!more)
                break;
            md_ichunk_recitem it;
            memset(&it, 0, sizeof it);
            if (!xdr_md_ichunk_recitem(&x, &it))
                return 3;
            md_imm_recitem *u = &it.item;
            switch (u->type) {
            case MD_SETUP:
                printf("1/%s/%lu/%lu/%lu/%u ", u->md_imm_recitem_u.setup.name,
                       u->md_imm_recitem_u.setup.size, u->md_imm_recitem_u.setup.hdroff,
                       u->md_imm_recitem_u.setup.lockoff, u->md_imm_recitem_u.setup.marklen);
                break;
            case MD_CHUNK:
                printf("2/%u/%u/%u/%u ", u->md_imm_recitem_u.chunk.type,
                       u->md_imm_recitem_u.chunk.recidx, u->md_imm_recitem_u.chunk.off,
                       u->md_imm_recitem_u.chunk.len);
                break;
            case MD_INLINE:
                printf("3/");
                put_hex(u->md_imm_recitem_u.data.md_chunk_t_val,
                        u->md_imm_recitem_u.data.md_chunk_t_len);
                printf(" ");
                break;
            default:
                printf("4 ");
            }
        }
    } else if (strcmp(kind, "dfa") == 0) {
        md_dfa_setup_info d;
        memset(&d, 0, sizeof d);
        if (!xdr_md_dfa_setup_info(&x, &d))
            return 3;
        if (d.mode == MD_DF_SAVE) {
            printf("0 ");
            put_hex(d.md_dfa_setup_info_u.ssid, 20);
        } else {
            printf("1 %u", d.md_dfa_setup_info_u.recover_id);
        }
    } else {
        return 2;
    }
    return xdr_getpos(&x) == n ? 0 : 4;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (strcmp(argv[1], "decode") == 0)
        return argc == 3 ? decode(argv[2]) : 2;
    static char buf[1 << 20];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    const char *kind = argv[1];
    bool_t ok = FALSE;
    if (strcmp(kind, "ichunks") == 0 && argc >= 3 && strlen(argv[2]) == 40) {
        md_ichunk64_args a;
        char *id = tl_unhex(argv[2], 40);
        memcpy(a.ssid, id, 20);
        free(id);
        a.chunks.md_ichunks_t_len = (u_int)(argc - 3);
        a.chunks.md_ichunks_t_val = calloc((size_t)argc, sizeof(md_ichunk_t));
        for (int i = 3; i < argc; ++i) {
            md_ichunk_t *c = &a.chunks.md_ichunks_t_val[i - 3];
            if (sscanf(argv[i], "%u,%u,%u,%u", &c->type, &c->recidx, &c->off, &c->len) != 4)
                return 2;
        }
        ok = xdr_md_ichunk64_args(&x, &a);
    } else if (strcmp(kind, "setup") == 0 && argc == 7) {
        md_ichunk_setup_results r = {argv[2], strtoul(argv[3], NULL, 10),
                                     strtoul(argv[4], NULL, 10), strtoul(argv[5], NULL, 10),
                                     (u_int)strtoul(argv[6], NULL, 10)};
        ok = xdr_md_ichunk_setup_results(&x, &r);
    } else if (strcmp(kind, "items") == 0) {
        ok = TRUE;
        for (int i = 2; ok && i < argc; ++i) {
            md_ichunk_recitem it;
            bool_t more = TRUE;
            if (!parse_item(argv[i], &it))
                return 2;
            ok = xdr_bool(&x, &more) && xdr_md_ichunk_recitem(&x, &it);
        }
        bool_t end = FALSE;
        ok = ok && xdr_bool(&x, &end);
    } else if (strcmp(kind, "chunk") == 0 && argc == 4 && strlen(argv[2]) == 40) {
        md_chunk64_args a;
        char *id = tl_unhex(argv[2], 40);
        memcpy(a.ssid, id, 20);
        free(id);
        a.chunk.md_chunk_t_len = (u_int)(strlen(argv[3]) / 2);
        a.chunk.md_chunk_t_val = tl_unhex(argv[3], strlen(argv[3]) & ~(size_t)1);
        ok = xdr_md_chunk64_args(&x, &a);
    } else if (strcmp(kind, "dfa") == 0 && argc == 4) {
        md_dfa_setup_info d;
        memset(&d, 0, sizeof d);
        d.mode = (md_dfmode)atoi(argv[2]);
        if (d.mode == MD_DF_SAVE && strlen(argv[3]) == 40) {
            char *id = tl_unhex(argv[3], 40);
            memcpy(d.md_dfa_setup_info_u.ssid, id, 20);
            free(id);
        } else {
            d.md_dfa_setup_info_u.recover_id = (u_int)strtoul(argv[3], NULL, 10);
        }
        ok = xdr_md_dfa_setup_info(&x, &d);
    }
    if (!ok)
        return 3;
    fwrite(buf, 1, xdr_getpos(&x), stdout);
    return 0;
}
