// UNIX attribute blobs, file-system extensions and directory entry lists in XDR.
#include "qvr/lib/savestream/unixattr.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/protocols/xdr_list.h"

namespace {

// n unsigned 32-bit words, in place when the stream lends its buffer.
bool_t words(XDR *xdrs, uint64_t *w, int n)
{
    // The words live inside the caller's structure, so freeing has nothing to release and must not
    // touch the stream.
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    // XDR_INLINE gives null when the stream cannot lend n * 4 bytes in one piece; the loop at the
    // end then handles the words singly. The memcpy calls avoid assuming that the lent buffer is
    // aligned.
    if (auto *p = reinterpret_cast<uint32_t *>(XDR_INLINE(xdrs, n * 4))) {
        for (int i = 0; i < n; ++i) {
            if (xdrs->x_op == XDR_DECODE) {
                uint32_t v;
                memcpy(&v, p + i, 4);
                w[i] = ntohl(v);
            } else {
                // Only the low 32 bits go out: 0x100000005 is written as 5.
                uint32_t v = htonl(static_cast<uint32_t>(w[i]));
                memcpy(p + i, &v, 4);
            }
        }
        return TRUE;
    }
    for (int i = 0; i < n; ++i)
        if (!xdr_u_shorten(xdrs, &w[i]))
            return FALSE;
    return TRUE;
}

// The next pointer is read before the node is freed. Names and nodes must come from malloc, and an
// empty list is fine.
void odir_free(odirentry *l)
{
    while (l) {
        odirentry *n = l->od_next;
        free(l->od_name);
        free(l);
        l = n;
    }
}

void ndir_free(ndirentry *l)
{
    while (l) {
        ndirentry *n = l->nd_next;
        free(l->nd_name);
        free(l);
        l = n;
    }
}

// The order of the two calls is the order on the wire, and a failed name stops before the id.
bool_t odir_node(XDR *xdrs, odirentry *e)
{
    return xdr_qvrfilename(xdrs, &e->od_name) && xdr_ounixfileid(xdrs, &e->od_fileid);
}

bool_t ndir_node(XDR *xdrs, ndirentry *e)
{
    return xdr_qvrfilename(xdrs, &e->nd_name) && xdr_u_shorten(xdrs, &e->nd_fileno);
}

}  // namespace

bool_t xdr_qvruattr(XDR *xdrs, qvruattr *a)
{
    // The first six fields pass through a local array so that words can move them as one 24-byte
    // block. On decode they are stored back only after all six were read, so a short stream leaves
    // them unchanged.
    uint64_t head[6] = {a->ua_type, a->ua_mode, a->ua_nlink, a->ua_uid, a->ua_gid, a->ua_size};
    if (!words(xdrs, head, 6))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        a->ua_type = head[0];
        a->ua_mode = head[1];
        a->ua_nlink = head[2];
        a->ua_uid = head[3];
        a->ua_gid = head[4];
        a->ua_size = head[5];
    }
    return xdr_dev_t(xdrs, &a->ua_rdev) && xdr_u_shorten(xdrs, &a->ua_blocks) &&
           xdr_u_shorten(xdrs, &a->ua_fsid) && xdr_u_shorten(xdrs, &a->ua_fileid) &&
           xdr_shorten(xdrs, &a->ua_atime) && xdr_shorten(xdrs, &a->ua_mtime) &&
           xdr_shorten(xdrs, &a->ua_ctime);
}

bool_t xdr_exttype(XDR *xdrs, int32_t *t)
{
    return __qjmo_xdr_enum(xdrs, t);
}

// The type goes first because it selects the union member. When freeing, the type held in memory
// makes that choice, so it must still match the member that was filled in. Unknown types fail,
// since their length on the stream cannot be known.
bool_t xdr_extattr(XDR *xdrs, extattr *e)
{
    if (!xdr_exttype(xdrs, &e->exttype))
        return FALSE;
    switch (e->exttype) {
    case EXT_NONE:
        return TRUE;
    case EXT_ODIR:
        return xdr_odirentry(xdrs, &e->ea.odir);
    case EXT_SYMLINK:
    case EXT_HARDLINK:
        return xdr_qvrpath(xdrs, &e->ea.path);
    case EXT_NDIR:
        return xdr_ndirentry(xdrs, &e->ea.ndir);
    case EXT_NUNIXFILE:
        // An optional entry: a flag on the stream says whether one follows, so a null pointer can
        // be encoded.
        return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&e->ea.nfe),
                                  sizeof(nunixfileentry),
                                  reinterpret_cast<xdrproc_t>(xdr_nunixfileentry));
    case EXT_SIZE64:
        return __qjmo_xdr_uint64_t(xdrs, &e->ea.size64);
    case EXT_PATHVAL:
        return xdr_qvrpath(xdrs, &e->ea.pathval.path) &&
               __qjmo_xdr_uint64_t(xdrs, &e->ea.pathval.value);
    case EXT_BIGFILE:
        return __qjmo_xdr_uint64_t(xdrs, &e->ea.big.size) &&
               __qjmo_xdr_uint64_t(xdrs, &e->ea.big.value) &&
               __qjmo_xdr_bytes(xdrs, &e->ea.big.bytes, &e->ea.big.len, XDR_MAXCOUNT);
    case EXT_VALUE:
        return xdr_u_shorten(xdrs, &e->ea.value);
    default:
        return FALSE;
    }
}

bool_t xdr_unixattr(XDR *xdrs, unixattr *u)
{
    return xdr_qvruattr(xdrs, &u->ua) && xdr_extattr(xdrs, &u->ext);
}

bool_t xdr_fs_type(XDR *xdrs, int32_t *t)
{
    return __qjmo_xdr_enum(xdrs, t);
}

// Types 0 and 1 carry nothing beyond the type itself, and type 2 adds the obsolete pair. Type 3
// adds the pair, one word and two vectors of 23 words, 184 bytes for the vectors.
bool_t xdr_fsextensions(XDR *xdrs, fsextensions *f)
{
    if (!xdr_fs_type(xdrs, &f->fs_type))
        return FALSE;
    switch (f->fs_type) {
    case 0:
    case 1:
        return TRUE;
    case 2:
        return xdr_obsolete_2long(xdrs, f->fs_obsolete);
    case 3:
        return xdr_obsolete_2long(xdrs, f->fs_obsolete) && xdr_u_shorten(xdrs, &f->fs_word) &&
               words(xdrs, f->fs_vec1, 23) && words(xdrs, f->fs_vec2, 23);
    default:
        return FALSE;
    }
}

bool_t xdr_fsattr(XDR *xdrs, fsattr *f)
{
    return xdr_unixattr(xdrs, &f->fa_unix) && xdr_fsextensions(xdrs, &f->fa_ext);
}

bool_t xdr_qvrfilename(XDR *xdrs, char **name)
{
    return __qjmo_xdr_string(xdrs, name, QVRFILENAME_MAX);
}

// Four words, 16 bytes on the stream, with no length in front.
bool_t xdr_ounixfileid(XDR *xdrs, ounixfileid *id)
{
    return words(xdrs, id->w, 4);
}

bool_t xdr_nunixfileid(XDR *xdrs, nunixfileid *id)
{
    return __qjmo_xdr_uint32_t(xdrs, &id->nfi_a) && __qjmo_xdr_uint32_t(xdrs, &id->nfi_b);
}

bool_t xdr_nunixfileentry(XDR *xdrs, nunixfileentry *e)
{
    return __qjmo_xdr_u_int(xdrs, &e->nfe_a) && __qjmo_xdr_u_int(xdrs, &e->nfe_b);
}

// The list code is shared with xdr_ndirentry. The template arguments name the node type and its
// link, and the two functions handle one node's contents and the release of a whole list.
bool_t xdr_odirentry(XDR *xdrs, odirentry **list)
{
    return xdr_node_list<odirentry, &odirentry::od_next>(xdrs, list, odir_node, odir_free);
}

bool_t xdr_ndirentry(XDR *xdrs, ndirentry **list)
{
    return xdr_node_list<ndirentry, &ndirentry::nd_next>(xdrs, list, ndir_node, ndir_free);
}
