// The Windows attribute record and its DOS directory entries in XDR.
#include "qvr/lib/savestream/ntattr.h"

#include <cstdlib>

#include "qvr/lib/savestream/snapattr.h"
#include "qvr/lib/protocols/xdr_list.h"

namespace {

// Carries the Windows attribute record between memory and XDR, with the same functions encoding,
// decoding or freeing as x_op says. xdr__ntattr handles the fixed fields and then passes on to
// xdr_ntextattr, where ntexttype picks the union member to process. Names and entry lists belong
// to the record, so a pass with XDR_FREE releases them.
bool_t dos_node(XDR *xdrs, dosdirentry *e)
{
    return xdr_dosfilename(xdrs, &e->name);
}

// Extension types 4 to 6: the properties (owned; their record by the type)
// and the directory's entries.
template <typename P>
bool_t pair_rec(XDR *xdrs, nt_ext_pair *p, bool_t (*props)(XDR *, P *))
{
    // props is untyped, so P supplies both the size and the filter and has to agree with
    // ntexttype.
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&p->props), sizeof(P),
                              reinterpret_cast<xdrproc_t>(props)) &&
           xdr_dosdirentry(xdrs, &p->dirs);
}

// A pointer filter receives only the stream and the object, so each type needs a function of this
// shape to fix P.
bool_t vss1_pair(XDR *xdrs, nt_ext_pair *p)
{
    return pair_rec(xdrs, p, xdr_VSS_ext_attr_v1);
}
bool_t vss2_pair(XDR *xdrs, nt_ext_pair *p)
{
    return pair_rec(xdrs, p, xdr_vssextattr);
}
bool_t ossr_pair(XDR *xdrs, nt_ext_pair *p)
{
    return pair_rec(xdrs, p, xdr_ossr_extattr);
}

}  // namespace

void dosdirentry_free(dosdirentry *l)
{
    // The next pointer is read before its node is freed; an empty list is accepted.
    while (l) {
        dosdirentry *n = l->next;
        free(l->name);
        free(l);
        l = n;
    }
}

bool_t xdr_dosfilename(XDR *xdrs, char **name)
{
    return __qjmo_xdr_string(xdrs, name, DOSFILENAME_MAX);
}

bool_t xdr_dosdirentry(XDR *xdrs, dosdirentry **list)
{
    return xdr_node_list<dosdirentry, &dosdirentry::next>(xdrs, list, dos_node, dosdirentry_free);
}

bool_t xdr_ntextattr(XDR *xdrs, ntextattr *e)
{
    if (!__qjmo_xdr_enum(xdrs, &e->ntexttype))
        return FALSE;
    // The type must also be right when encoding or freeing, as nothing else tells which member is
    // live.
    switch (e->ntexttype) {
    case NTEXT_NONE:
        return TRUE;
    case NTEXT_HARDLINK:
    case NTEXT_SYMLINK:
        return xdr_dosfilename(xdrs, &e->v.name);
    case NTEXT_DIRS:
        return xdr_dosdirentry(xdrs, &e->v.dirs);
    case NTEXT_VSS1:
        return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&e->v.pair), sizeof(nt_ext_pair),
                                  reinterpret_cast<xdrproc_t>(vss1_pair));
    case NTEXT_VSS2:
        return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&e->v.pair), sizeof(nt_ext_pair),
                                  reinterpret_cast<xdrproc_t>(vss2_pair));
    case NTEXT_OSSR:
        return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&e->v.pair), sizeof(nt_ext_pair),
                                  reinterpret_cast<xdrproc_t>(ossr_pair));
    default:
        // An unknown type such as 7 has no member to release, so freeing succeeds while encoding
        // and decoding fail.
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t xdr__ntattr(XDR *xdrs, _ntattr *a)
{
    return __qjmo_xdr_uint64_t(xdrs, &a->nt_size) && __qjmo_xdr_int64_t(xdrs, &a->nt_mtime) &&
           __qjmo_xdr_int64_t(xdrs, &a->nt_ctime) && __qjmo_xdr_int64_t(xdrs, &a->nt_atime) &&
           __qjmo_xdr_uint64_t(xdrs, &a->nt_value) && __qjmo_xdr_uint32_t(xdrs, &a->nt_nlink) &&
           __qjmo_xdr_uint32_t(xdrs, &a->ntattr) && __qjmo_xdr_uint32_t(xdrs, &a->lgattr) &&
           xdr_ntextattr(xdrs, &a->nt_ext);
}
