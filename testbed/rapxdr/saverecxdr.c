/*
 * saverecxdr: save-file headers decoded and encoded again by rpcgen's
 * filters over Debian's libtirpc, for comparing our routines byte for byte.
 *
 *   saverecxdr head < BYTES     a header: more, magic, checksum type, record
 *   saverecxdr rec3 < BYTES     a bare record in the SF_MAGIC3 form
 *   saverecxdr unixattr|fsattr|appmeta|objdesc < BYTES   an attribute blob
 *       stdout: one line describing the record, then a newline and the
 *       bytes rpcgen encodes from what it decoded (a wrapped tail is
 *       encoded again from its decoded fields). Exit 3 when the bytes do
 *       not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <saverec.h> /* rpcgen output, in the build tree */

/* The magic read by "head" is compared with these to choose the record layout. MAGIC2 and MAGIC3
   records hold their tail directly, while MAGIC1 and MAGIC4 records hold it as an opaque blob that
   goes through wrapped(). */
#define MAGIC1 0x09265900u
#define MAGIC2 0x03175800u
#define MAGIC3 0x03175803u
#define MAGIC4 0x09265904u

/* Collects the encoded bytes until the description line is finished, so that a failed run writes
   none of them. */
static char out[1 << 20];

/* The cast stops a negative char from being sign-extended: byte 0xff prints as "ff", not
   "ffffffff". */
static void hex(const char *p, u_int n)
{
    for (u_int i = 0; i < n; i++)
        printf("%02x", (unsigned char)p[i]);
}

/* Continues a line the caller has begun, hence the leading space. Each ar record becomes a bracket
   of comma-separated ids, with "|name" added only if a name is present: "[a,b|n]" or "[a,b]". */
static void dump_tail(const osaverec *t)
{
    printf(" name=%s fid=", t->sr_filename);
    hex(t->sr_fid.fileid_val, t->sr_fid.fileid_len);
    printf(" ar=");
    for (const asmrec *a = t->sr_ar; a; a = a->ar_next) {
        printf("[");
        for (const idasm *i = a->ar_info; i; i = i->id_next)
            printf("%s%s", i->id_str, i->id_next ? "," : "");
        if (a->ar_name)
            printf("|%s", *a->ar_name);
        printf("]");
    }
    printf(" catype=0x%x cattr=", t->sr_catype);
    hex(t->sr_cattr.clientattr_val, t->sr_cattr.clientattr_len);
}

/* Decodes the tail inside the blob, prints it, encodes it afresh and appends the result to enc as
   a new blob. The caller must already have encoded the fields that precede the blob. Returns 0 on
   failure, which main turns into exit status 3. */
static int wrapped(XDR *enc, wrapclntrec *w)
{
    XDR in, again;
    osaverec t;
    static char buf[16384];
    /* The filters allocate storage for strings and lists when they find NULL pointers, so the
       record has to start zeroed. */
    memset(&t, 0, sizeof t);
    xdrmem_create(&in, w->wrapclntrec_val, w->wrapclntrec_len, XDR_DECODE);
    /* The tail must fill the blob exactly. Spare bytes inside it count as a decoding failure,
       status 3, and not as the left-over bytes of status 4. */
    if (!xdr_osaverec(&in, &t) || xdr_getpos(&in) != w->wrapclntrec_len)
        return 0;
    dump_tail(&t);
    /* A tail that needs more than 16384 bytes fails to encode, and so fails the whole run. */
    xdrmem_create(&again, buf, sizeof buf, XDR_ENCODE);
    if (!xdr_osaverec(&again, &t))
        return 0;
    /* The length is that of the new encoding, not the one read, so a difference in the tail also
       shows in the blob's length word. */
    wrapclntrec w2 = {xdr_getpos(&again), buf};
    return xdr_wrapclntrec(enc, &w2);
}

/* x reads the input and e fills out. Each branch decodes, prints, then encodes the same object,
   with ok carrying the first failure to the end. A wrong argument count or unknown kind exits with
   2. */
int main(int argc, char **argv)
{
    static char in[1 << 20];
    if (argc != 2)
        return 2;
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x, e;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
    int ok = 1;
    if (strcmp(argv[1], "rec3") == 0) {
        saverec3 r;
        memset(&r, 0, sizeof r);
        ok = xdr_saverec3(&x, &r);
        if (ok) {
            printf("id=%llu size=%llu time=%lld appid=%u", (unsigned long long)r.sr_id,
                   (unsigned long long)r.sr_size, (long long)r.sr_savetime, r.sr_appid);
            dump_tail(&r.tail);
            ok = xdr_saverec3(&e, &r);
        }
    } else if (strcmp(argv[1], "unixattr") == 0 || strcmp(argv[1], "fsattr") == 0) {
        /* One variable serves both kinds: "unixattr" decodes just the ux member, "fsattr" the
           whole record, so the printing below is shared. */
        fsattr f;
        memset(&f, 0, sizeof f);
        int fs = strcmp(argv[1], "fsattr") == 0;
        ok = fs ? xdr_fsattr(&x, &f) : xdr_unixattr(&x, &f.ux);
        if (ok) {
            const qvruattr *a = &f.ux.ua;
            printf("%u %u %u %u %u %u %u %u %u %u %d %d %d ext=%d", a->type, a->mode, a->nlink,
                   a->uid, a->gid, a->size, a->rdev, a->blocks, a->fsid, a->fileid, a->atime,
                   a->mtime, a->ctime, f.ux.ext.exttype);
            const extattr *ea = &f.ux.ext;
            /* exttype says which union member was decoded. The members share storage, so each is
               read only under its own type; other types print just the number. */
            if (ea->exttype == 4)
                for (const ndirentry *d = ea->extattr_u.ndir; d; d = d->next)
                    printf(" %s=%u", d->name, d->fileno);
            if (ea->exttype == 6)
                printf(" size64=%llu", (unsigned long long)ea->extattr_u.size64);
            if (ea->exttype == 2 || ea->exttype == 3)
                printf(" path=%s", ea->extattr_u.symlink);
            /* fx is filled in only by the fsattr filter. */
            if (fs)
                printf(" fs=%d", f.fx.fs_type);
            ok = fs ? xdr_fsattr(&e, &f) : xdr_unixattr(&e, &f.ux);
        }
    } else if (strcmp(argv[1], "appmeta") == 0) {
        app_metadata m;
        memset(&m, 0, sizeof m);
        ok = xdr_app_metadata(&x, &m);
        if (ok) {
            printf("version=%u catype=0x%x cattr=", m.am_version, m.catype);
            hex(m.cattr.clientattr_val, m.cattr.clientattr_len);
            ok = xdr_app_metadata(&e, &m);
        }
    } else if (strcmp(argv[1], "objdesc") == 0) {
        objdesc d;
        memset(&d, 0, sizeof d);
        ok = xdr_objdesc(&x, &d);
        if (ok) {
            /* The two-part id and size are printed as separate halves, not combined: halves 1 and
               2 appear as "1.2". */
            printf("v=%u owner=%s/%s name=%s%s t=%d copy=%d id=%u.%u lg=%s cg=%s size=%u.%u "
                   "rt=%s ot=%d os=%d desc=%s info=%s data=",
                   d.od_version, d.bsa_owner, d.app_owner, d.space_name, d.path_name, d.create_time,
                   d.copy_type, d.cid_left, d.cid_right, d.lg_name, d.cg_name, d.size_left,
                   d.size_right, d.resource_type, d.object_type, d.object_status, d.description,
                   d.object_info);
            hex(d.data.data_val, d.data.data_len);
            ok = xdr_objdesc(&e, &d);
        }
    } else if (strcmp(argv[1], "head") == 0) {
        bool_t more = 0;
        u_int magic = 0, chk = 0;
        /* The flag is copied to the output at once. If it is false the header ends there, and the
           result is "more=0" and a four-byte encoding. */
        ok = xdr_bool(&x, &more) && xdr_bool(&e, &more);
        if (ok && !more)
            printf("more=0");
        if (ok && more) {
            /* Magic and checksum type are echoed before the magic is examined. An unknown magic
               does no harm to the output, since ok then becomes 0 and out is not written. */
            ok = xdr_u_int(&x, &magic) && xdr_u_int(&x, &chk) && xdr_u_int(&e, &magic) &&
                 xdr_u_int(&e, &chk);
            if (ok)
                printf("more=1 magic=0x%x chk=%u ", magic, chk);
        }
        if (ok && more) {
            if (magic == MAGIC3) {
                saverec3 r;
                memset(&r, 0, sizeof r);
                ok = xdr_saverec3(&x, &r);
                if (ok) {
                    printf("id=%llu size=%llu time=%lld appid=%u", (unsigned long long)r.sr_id,
                           (unsigned long long)r.sr_size, (long long)r.sr_savetime, r.sr_appid);
                    dump_tail(&r.tail);
                    ok = xdr_saverec3(&e, &r);
                }
            } else if (magic == MAGIC2) {
                saverec2 r;
                memset(&r, 0, sizeof r);
                ok = xdr_saverec2(&x, &r);
                if (ok) {
                    printf("id=%u size=%u time=%u appid=%u", r.sr_id, r.sr_size, r.sr_savetime,
                           r.sr_appid);
                    dump_tail(&r.tail);
                    ok = xdr_saverec2(&e, &r);
                }
            } else if (magic == MAGIC1) {
                ssaverec r;
                memset(&r, 0, sizeof r);
                ok = xdr_ssaverec(&x, &r);
                if (ok) {
                    printf("id=%u size=%u time=%u", r.sr_id, r.sr_size, r.sr_savetime);
                    /* Encoded field by field, in wire order, so that wrapped() can put the
                       re-encoded tail in place of the blob as read. It also completes the printed
                       line with the tail's fields. */
                    ok = xdr_u_int(&e, &r.sr_id) && xdr_u_int(&e, &r.sr_size) &&
                         xdr_u_int(&e, &r.sr_savetime) && wrapped(&e, &r.wrap);
                }
            } else if (magic == MAGIC4) {
                saverec4 r;
                memset(&r, 0, sizeof r);
                ok = xdr_saverec4(&x, &r);
                if (ok) {
                    printf("id=%llu size=%llu time=%lld", (unsigned long long)r.sr_id,
                           (unsigned long long)r.sr_size, (long long)r.sr_savetime);
                    /* Same scheme as MAGIC1 but with 64-bit fields, so 24 bytes precede the blob
                       instead of 12. */
                    ok = xdr_u_hyper(&e, &r.sr_id) && xdr_u_hyper(&e, &r.sr_size) &&
                         xdr_hyper(&e, &r.sr_savetime) && wrapped(&e, &r.wrap);
                }
            } else {
                ok = 0;
            }
        }
    } else {
        return 2;
    }
    /* Part of the description may already have been printed by now, without its newline. */
    if (!ok)
        return 3;
    printf("\n");
    fwrite(out, 1, xdr_getpos(&e), stdout);
    /* Left-over input is reported only after the output is written: with 40 bytes read and 36
       decoded, the full result appears and the status is 4. */
    return xdr_getpos(&x) == n ? 0 : 4;
}
