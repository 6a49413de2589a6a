/*
 * rapxdr: resource ids and lists encoded by rpcgen's filters over Debian's
 * libtirpc, for comparing our encoders with them byte for byte.
 *
 *   rapxdr resid ID | residlist ID,ID,... | reslist RES|RES|...
 *       stdout: the XDR bytes. ID is HEX64:SEQ (32 identity bytes in hex, the
 *       sequence number in decimal); RES is ATTRS/ID with ATTRS in the list
 *       form of testbed/common/tirpc_lists.h, or "null" for an absent list.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rap.h> /* rpcgen output, in the build tree */

static void parse_id(const char *s, resid_x *id)
{
    memset(id, 0, sizeof *id);
    for (int i = 0; i < 32; ++i)
        id->identity[i] = (char)(tl_hexval(s[2 * i]) << 4 | tl_hexval(s[2 * i + 1]));
    id->seq = strtoul(s + 65, NULL, 10);
}

static char **split(char *s, const char *sep, int *n)
{
    char **parts = NULL;
    *n = 0;
    for (char *tok = strtok(s, sep); tok; tok = strtok(NULL, sep)) {
        parts = realloc(parts, sizeof *parts * (size_t)(*n + 1));
        parts[(*n)++] = tok;
    }
    return parts;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    static char buf[1 << 20];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    bool_t ok = FALSE;
    char *arg = strdup(argv[2]);
    int n = 0;
    if (strcmp(argv[1], "resid") == 0) {
        resid_x id;
        parse_id(arg, &id);
        ok = xdr_resid_x(&x, &id);
    } else if (strcmp(argv[1], "residlist") == 0) {
        char **parts = split(arg, ",", &n);
        residlist_x *nodes = calloc((size_t)n, sizeof *nodes);
        for (int i = 0; i < n; ++i) {
            parse_id(parts[i], &nodes[i].id);
            nodes[i].next = i + 1 < n ? &nodes[i + 1] : NULL;
        }
        ok = n > 0 && xdr_residlist_x(&x, nodes);
    } else if (strcmp(argv[1], "reslist") == 0) {
        char **parts = split(arg, "|", &n);
        reslist_x *nodes = calloc((size_t)n, sizeof *nodes);
        for (int i = 0; i < n; ++i) {
            char *slash = strrchr(parts[i], '/');
            *slash = '\0';
            parse_id(slash + 1, &nodes[i].res.id);
            if (strcmp(parts[i], "null") != 0) {
                nodes[i].res.attrs = calloc(1, sizeof(attrwire));
                nodes[i].res.attrs->head = tl_parse_attrs(parts[i]);
            }
            nodes[i].next = i + 1 < n ? &nodes[i + 1] : NULL;
        }
        ok = n > 0 && xdr_reslist_x(&x, nodes);
    }
    if (!ok)
        return 3;
    fwrite(buf, 1, xdr_getpos(&x), stdout);
    return 0;
}
