/*
 * nfsxdr: the NFS and MOUNT records of testbed/nfsxdr/nfs_cases.h through
 * rpcgen's routines over Debian's libtirpc, for comparing the project's
 * generated routines with them byte for byte.
 *
 *   nfsxdr encode CASE   stdout: the record's XDR bytes
 *   nfsxdr decode CASE   stdin: XDR bytes of the record; stdout: the record
 *                        decoded and encoded again. Exit 3 when either fails.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mount3.h> /* rpcgen output, in the build tree */
#include <nfs3.h>
#include <nfs4.h>

#include "testbed/nfsxdr/nfs_cases.h"

static char out[1 << 20], in[1 << 20];

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const struct nfs_case *c = NULL;
    for (unsigned i = 0; i < NC_COUNT; ++i)
        if (strcmp(nfs_cases[i].name, argv[2]) == 0)
            c = &nfs_cases[i];
    if (!c)
        return 2;
    void *rec = calloc(1, c->size);
    if (strcmp(argv[1], "encode") == 0) {
        c->build(rec);
    } else if (strcmp(argv[1], "decode") == 0) {
        size_t n = fread(in, 1, sizeof in, stdin);
        XDR d;
        xdrmem_create(&d, in, (u_int)n, XDR_DECODE);
        if (!c->proc(&d, rec) || xdr_getpos(&d) != n)
            return 3;
    } else {
        return 2;
    }
    XDR x;
    xdrmem_create(&x, out, sizeof out, XDR_ENCODE);
    if (!c->proc(&x, rec))
        return 3;
    fwrite(out, 1, xdr_getpos(&x), stdout);
    return 0;
}
