/*
 * xbsaxdr: the header of a stored XBSA object decoded by rpcgen's filters
 * over Debian's libtirpc, its client attributes as the object descriptor
 * and its file id as the copy id, then all encoded again from the decoded
 * fields (the blobs from the decoded descriptor and copy id, not copied).
 *
 *   xbsaxdr < STREAM
 *       stdout: "used=N magic=0x.. catype=0x.. copyid=L.R owner=.. space=..
 *       path=.. size=H.L type=.. status=.. time=..", a newline, then the N
 *       bytes encoded again. Exit 3 when the header or a blob does not
 *       decode or a blob has bytes left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xbsa.h> /* rpcgen output, in the build tree */

static char in[1 << 16];
static char out[1 << 16];
static char desc[8192];
static char fid[1024];

int main(void)
{
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x, e, b;
    xbsa_head h;
    xbsa_objdesc d;
    xbsa_copyid c;
    memset(&h, 0, sizeof h);
    memset(&d, 0, sizeof d);
    memset(&c, 0, sizeof c);
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    if (!xdr_xbsa_head(&x, &h))
        return 3;
    xdrmem_create(&b, h.sr_cattr.sr_cattr_val, h.sr_cattr.sr_cattr_len, XDR_DECODE);
    if (!xdr_xbsa_objdesc(&b, &d) || xdr_getpos(&b) != h.sr_cattr.sr_cattr_len)
        return 3;
    xdrmem_create(&b, h.sr_fid.sr_fid_val, h.sr_fid.sr_fid_len, XDR_DECODE);
    if (!xdr_xbsa_copyid(&b, &c) || xdr_getpos(&b) != h.sr_fid.sr_fid_len)
        return 3;
    printf("used=%u magic=0x%x catype=0x%x copyid=%u.%u owner=%s space=%s path=%s size=%u.%u type=%d "
           "status=%d time=%d\n",
           xdr_getpos(&x), h.magic, h.sr_catype, c.left, c.right, d.bsa_owner, d.space_name,
           d.path_name, d.size_left, d.size_right, d.object_type, d.object_status, d.create_time);
    xdrmem_create(&b, desc, sizeof desc, XDR_ENCODE);
    if (!xdr_xbsa_objdesc(&b, &d))
        return 3;
    h.sr_cattr.sr_cattr_val = desc;
    h.sr_cattr.sr_cattr_len = xdr_getpos(&b);
    xdrmem_create(&b, fid, sizeof fid, XDR_ENCODE);
    if (!xdr_xbsa_copyid(&b, &c))
        return 3;
    h.sr_fid.sr_fid_val = fid;
    h.sr_fid.sr_fid_len = xdr_getpos(&b);
    xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
    if (!xdr_xbsa_head(&e, &h))
        return 3;
    fwrite(out, 1, xdr_getpos(&e), stdout);
    return 0;
}
