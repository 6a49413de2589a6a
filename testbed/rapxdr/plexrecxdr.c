/*
 * plexrecxdr: the plex record encoded and decoded by rpcgen's filters over
 * Debian's libtirpc, for comparing our routines byte for byte.
 *
 *   plexrecxdr encode   stdout: the XDR bytes of the fixed sample record
 *   plexrecxdr decode < BYTES
 *       stdout: "op=N plex=N started=N name=S volid=S path=S id=S ext=S res=S"
 *       status 3 when the bytes do not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <plexrec.h> /* rpcgen output, in the build tree */

int main(int argc, char **argv)
{
    static char buf[1 << 16];
    if (argc < 2)
        return 2;
    XDR x;
    if (strcmp(argv[1], "encode") == 0) {
        plex_record r;
        memset(&r, 0, sizeof r);
        r.operation = 0;
        r.plex_number = 3;
        r.started = 3;
        r.save_set_name = "/data";
        r.volume_id = "4711:vol";
        r.volume_path = "/dev/vg0/snap;x";
        r.identity_path = "/qvr/tmp/1_2_plex_template_{a}.vhdx_temp";
        r.extent_list_path = "/qvr/tmp/1_2_plex_{a}.extents";
        r.reserved = "";
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        if (!xdr_plex_record(&x, &r))
            return 3;
        fwrite(buf, 1, xdr_getpos(&x), stdout);
        return 0;
    }
    if (strcmp(argv[1], "decode") == 0) {
        size_t n = fread(buf, 1, sizeof buf, stdin);
        plex_record r;
        memset(&r, 0, sizeof r);
        xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
        if (!xdr_plex_record(&x, &r))
            return 3;
        if (xdr_getpos(&x) != n)
            return 4;
        printf("op=%d plex=%d started=%d name=%s volid=%s path=%s id=%s ext=%s res=%s\n",
               r.operation, r.plex_number, r.started, r.save_set_name, r.volume_id,
               r.volume_path, r.identity_path, r.extent_list_path, r.reserved);
        return 0;
    }
    return 2;
}
