/*
 * mysqlclntxdr: one MySQL connector body decoded and encoded again by
 * rpcgen's filters over Debian's libtirpc, for comparing ours.
 *
 *   mysqlclntxdr string|vallist|attrlist < BYTES
 *       stdout: the decoded texts in hex, one per line ("s=", "a=" for a
 *       name, "v=" for a value, "-" for an absent list), then "hex=" and the
 *       bytes rpcgen encodes from what it decoded. Exit 3 when the bytes do
 *       not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mysqlclnt.h> /* rpcgen output, in the build tree */

static char in[1 << 20];
static char out[1 << 20];

static void hex(const char *tag, const char *s)
{
    printf("%s=", tag);
    for (; *s; s++)
        printf("%02x", (unsigned char)*s);
    printf("\n");
}

static void print_vals(mcval *v)
{
    for (; v; v = v->next)
        hex("v", v->text);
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
    if (!strcmp(argv[1], "string")) {
        mcstring s = NULL;
        if (!xdr_mcstring(&x, &s))
            return 3;
        hex("s", s);
        ok = xdr_mcstring(&y, &s);
    } else if (!strcmp(argv[1], "vallist")) {
        mcvallist v = NULL;
        if (!xdr_mcvallist(&x, &v))
            return 3;
        if (!v)
            printf("-\n");
        print_vals(v);
        ok = xdr_mcvallist(&y, &v);
    } else {
        mcattrlist a = NULL;
        if (!xdr_mcattrlist(&x, &a))
            return 3;
        if (!a)
            printf("-\n");
        for (mcattr *e = a; e; e = e->next) {
            hex("a", e->name);
            print_vals(e->values);
        }
        ok = xdr_mcattrlist(&y, &a);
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
