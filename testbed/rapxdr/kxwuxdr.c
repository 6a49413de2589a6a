/*
 * kxwuxdr: decodes an option block with rpcgen's filters over Debian's
 * libtirpc and encodes the decoded list again.
 *
 *   kxwuxdr attrlist|reslist FILE
 *       stdout: the re-encoded bytes in hex, a newline, then the list as
 *       text: attributes "NAME=V1,V2;" (NAME; without values), resources
 *       "[ATTRS]SEQ|". Exit 1 when the block does not decode.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kxwu.h> /* rpcgen output, in the build tree */

static void print_attrs(const kxattr *a)
{
    for (; a; a = a->next) {
        printf("%s", a->name);
        const char *sep = "=";
        for (const kxval *v = a->values; v; v = v->next) {
            printf("%s%s", sep, v->text);
            sep = ",";
        }
        printf(";");
    }
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    FILE *fp = fopen(argv[2], "rb");
    if (!fp)
        return 2;
    static char in[1 << 20], out[1 << 20];
    size_t n = fread(in, 1, sizeof in, fp);
    fclose(fp);
    XDR d, e;
    xdrmem_create(&d, in, (u_int)n, XDR_DECODE);
    xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
    int attrs = strcmp(argv[1], "attrlist") == 0;
    kxattrlist al = NULL;
    kxreslist rl;
    memset(&rl, 0, sizeof rl);
    bool_t ok = attrs ? xdr_kxattrlist(&d, &al) : xdr_kxreslist(&d, &rl);
    if (!ok) {
        printf("DECODE\n");
        return 1;
    }
    ok = attrs ? xdr_kxattrlist(&e, &al) : xdr_kxreslist(&e, &rl);
    if (!ok)
        return 3;
    for (u_int i = 0; i < xdr_getpos(&e); ++i)
        printf("%02x", (unsigned char)out[i]);
    printf("\n");
    if (attrs) {
        print_attrs(al);
    } else {
        for (const kxreslist *r = &rl; r; r = r->next) {
            printf("[");
            print_attrs(r->res.attrs);
            printf("]%u|", r->res.id.seq);
        }
    }
    printf("\n");
    return 0;
}
