/*
 * bmlxdr: a Lotus object's section headers and a file's owner and mode,
 * decoded and encoded by rpcgen's filters over Debian's libtirpc.
 *
 *   bmlxdr sections < OBJECT
 *       stdout: "ATTRIBUTES FLAGS LENGTH" (hex, hex, decimal) per section,
 *       each header's data skipped. Exit 3 when a header does not decode or
 *       its data runs past the end.
 *   bmlxdr triplet < BYTES
 *       stdout: "MODE UID GID" (octal, decimal, decimal). Exit 3 unless the
 *       input is one triplet exactly.
 *   bmlxdr encode ATTRIBUTES FLAGS FILE
 *       stdout: a section header of the file's size, then the file's bytes.
 *   bmlxdr encode-triplet MODE UID GID
 *       stdout: the triplet (MODE octal).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bml.h> /* rpcgen output, in the build tree */

static char in[1 << 22];

static int sections(size_t n)
{
    size_t at = 0;
    while (at < n) {
        XDR x;
        bml_section_header h;
        xdrmem_create(&x, in + at, (u_int)(n - at), XDR_DECODE);
        if (!xdr_bml_section_header(&x, &h))
            return 3;
        at += xdr_getpos(&x);
        if (h.length > n - at)
            return 3;
        printf("%#x %#010x %llu\n", h.attributes, h.flags, (unsigned long long)h.length);
        at += (size_t)h.length;
    }
    return 0;
}

static int triplet(size_t n)
{
    XDR x;
    bml_id_triplet t;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    if (!xdr_bml_id_triplet(&x, &t) || xdr_getpos(&x) != n)
        return 3;
    printf("%o %d %d\n", t.mode, t.uid, t.gid);
    return 0;
}

static int encode(const char *attributes, const char *flags, const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 2;
    const size_t n = fread(in, 1, sizeof in, f);
    fclose(f);
    char head[16];
    XDR x;
    bml_section_header h = {(u_int)strtoul(attributes, NULL, 0), (u_int)strtoul(flags, NULL, 0),
                            n};
    xdrmem_create(&x, head, sizeof head, XDR_ENCODE);
    if (!xdr_bml_section_header(&x, &h))
        return 3;
    fwrite(head, 1, xdr_getpos(&x), stdout);
    fwrite(in, 1, n, stdout);
    return 0;
}

static int encode_triplet(const char *mode, const char *uid, const char *gid)
{
    char out[12];
    XDR x;
    bml_id_triplet t = {(u_int)strtoul(mode, NULL, 8), atoi(uid), atoi(gid)};
    xdrmem_create(&x, out, sizeof out, XDR_ENCODE);
    if (!xdr_bml_id_triplet(&x, &t))
        return 3;
    fwrite(out, 1, xdr_getpos(&x), stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && (!strcmp(argv[1], "sections") || !strcmp(argv[1], "triplet"))) {
        const size_t n = fread(in, 1, sizeof in, stdin);
        return !strcmp(argv[1], "sections") ? sections(n) : triplet(n);
    }
    if (argc == 5 && !strcmp(argv[1], "encode"))
        return encode(argv[2], argv[3], argv[4]);
    if (argc == 5 && !strcmp(argv[1], "encode-triplet"))
        return encode_triplet(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: bmlxdr sections|triplet < FILE, encode A F FILE, encode-triplet M U G\n");
    return 2;
}
