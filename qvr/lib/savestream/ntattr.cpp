#include "qvr/lib/savestream/ntattr.h"

#include <cstdlib>

#include "qvr/lib/savestream/xdr_list.h"

namespace {

bool_t dos_node(XDR *xdrs, dosdirentry *e) { return xdr_dosfilename(xdrs, &e->name); }

// The properties' records are not coded here: only their absence is.
bool_t pair_rec(XDR *xdrs, nt_ext_pair *p)
{
    if (xdrs->x_op == XDR_FREE)
        return xdr_dosdirentry(xdrs, &p->dirs);
    bool_t present = p->props != nullptr;
    if (!__qjmo_xdr_bool(xdrs, &present) || present)
        return FALSE;
    return xdr_dosdirentry(xdrs, &p->dirs);
}

}  // namespace

void dosdirentry_free(dosdirentry *l)
{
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
    return xdr_node_list<dosdirentry, &dosdirentry::next>(xdrs, list, dos_node,
                                                           dosdirentry_free);
}

bool_t xdr_ntextattr(XDR *xdrs, ntextattr *e)
{
    if (!__qjmo_xdr_enum(xdrs, &e->ntexttype))
        return FALSE;
    switch (e->ntexttype) {
    case NTEXT_NONE:
        return TRUE;
    case NTEXT_HARDLINK:
    case NTEXT_SYMLINK:
        return xdr_dosfilename(xdrs, &e->v.name);
    case NTEXT_DIRS:
        return xdr_dosdirentry(xdrs, &e->v.dirs);
    case NTEXT_VSS1:
    case NTEXT_VSS2:
    case NTEXT_OSSR:
        return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&e->v.pair),
                                  sizeof(nt_ext_pair), reinterpret_cast<xdrproc_t>(pair_rec));
    default:
        return FALSE;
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
