// The Windows attribute record (_ntattr) of attribute kinds 3 and 5 and its
// DOS directory entries. The snapshot and system-state properties behind
// extension types 4 to 6 are the records of snapattr.h.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

constexpr uint32_t DOSFILENAME_MAX = 1561;

struct dosdirentry {
    char *name;  // owned
    dosdirentry *next;
};

// The two-pointer record of extension types 4 to 6: the properties
// (VSS_ext_attr_v1, vssextattr or ossr_extattr by the type) and the
// directory's entries, both owned.
struct nt_ext_pair {
    void *props;
    dosdirentry *dirs;
};

enum ntexttype_e : int32_t {
    NTEXT_NONE = 0,
    NTEXT_HARDLINK = 1,
    NTEXT_DIRS = 2,
    NTEXT_SYMLINK = 3,
    NTEXT_VSS1 = 4,
    NTEXT_VSS2 = 5,
    NTEXT_OSSR = 6,
};

struct ntextattr {
    int32_t ntexttype;
    union {
        char *name;         // 1, 3
        dosdirentry *dirs;  // 2
        nt_ext_pair *pair;  // 4, 5, 6
    } v;
};

struct _ntattr {
    uint64_t nt_size;
    int64_t nt_mtime;
    int64_t nt_ctime;
    int64_t nt_atime;
    uint64_t nt_value;
    uint32_t nt_nlink;
    uint32_t ntattr;  // Windows attribute bits; 0x10 directory
    uint32_t lgattr;  // the system's flags
    ntextattr nt_ext;
};

bool_t xdr_dosfilename(XDR *xdrs, char **name);
// A list from its holder.
bool_t xdr_dosdirentry(XDR *xdrs, dosdirentry **list);
// Fails for an unknown type.
bool_t xdr_ntextattr(XDR *xdrs, ntextattr *e);
bool_t xdr__ntattr(XDR *xdrs, _ntattr *a);
void dosdirentry_free(dosdirentry *list);
