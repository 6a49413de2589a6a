// The records inside UNIX attribute blobs and directory entries: the
// thirteen attribute words, the extended attribute, the file-system
// extensions of the fourth attribute kind and the directory entry lists.
//
// Filters code, decode or free by the stream's direction (lists iteratively,
// by the save records' list convention). u_long words are 32 bits on the
// wire, widened without sign; times are 32 bits, widened with sign.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

constexpr uint32_t QVRFILENAME_MAX = 1536;

struct qvruattr {
    uint64_t ua_type;  // file type in the low byte, system flags in bits 24-31
    uint64_t ua_mode;
    uint64_t ua_nlink;
    uint64_t ua_uid;
    uint64_t ua_gid;
    uint64_t ua_size;  // 0xFFFFFFFF: the size is in the extended attribute
    uint64_t ua_rdev;
    uint64_t ua_blocks;
    uint64_t ua_fsid;
    uint64_t ua_fileid;
    int64_t ua_atime;
    int64_t ua_mtime;
    int64_t ua_ctime;
};

struct ounixfileid {
    uint64_t w[4];
};

struct odirentry {
    char *od_name;  // owned
    ounixfileid od_fileid;
    odirentry *od_next;
};

struct ndirentry {
    char *nd_name;  // owned
    uint64_t nd_fileno;
    ndirentry *nd_next;
};

struct nunixfileentry {
    uint32_t nfe_a;
    uint32_t nfe_b;
};

struct nunixfileid {
    uint32_t nfi_a;
    uint32_t nfi_b;
};

enum exttype_e : int32_t {
    EXT_NONE = 0,
    EXT_ODIR = 1,
    EXT_SYMLINK = 2,
    EXT_HARDLINK = 3,
    EXT_NDIR = 4,
    EXT_NUNIXFILE = 5,
    EXT_SIZE64 = 6,
    EXT_PATHVAL = 7,
    EXT_BIGFILE = 8,
    EXT_VALUE = 9,
};

// Type 8's value; its size sits where type 6's does.
struct ext_bigfile {
    uint64_t size;
    uint64_t value;
    uint32_t len;
    char *bytes;  // owned, counted without limit
};

struct ext_pathval {
    char *path;  // owned
    uint64_t value;
};

struct extattr {
    int32_t exttype;
    union {
        odirentry *odir;      // 1
        char *path;           // 2, 3
        ndirentry *ndir;      // 4
        nunixfileentry *nfe;  // 5
        uint64_t size64;      // 6
        ext_pathval pathval;  // 7
        ext_bigfile big;      // 8
        uint64_t value;       // 9
    } ea;
};

struct unixattr {
    qvruattr ua;
    extattr ext;
};

struct fsextensions {
    int32_t fs_type;
    uint32_t fs_obsolete[2];  // types 2 and 3
    uint64_t fs_word;         // type 3
    uint64_t fs_vec1[23];
    uint64_t fs_vec2[23];
};

struct fsattr {
    unixattr fa_unix;
    fsextensions fa_ext;
};

bool_t xdr_qvruattr(XDR *xdrs, qvruattr *a);
bool_t xdr_exttype(XDR *xdrs, int32_t *t);
// An unknown exttype fails.
bool_t xdr_extattr(XDR *xdrs, extattr *e);
bool_t xdr_unixattr(XDR *xdrs, unixattr *u);
bool_t xdr_fs_type(XDR *xdrs, int32_t *t);
bool_t xdr_fsextensions(XDR *xdrs, fsextensions *f);
bool_t xdr_fsattr(XDR *xdrs, fsattr *f);
bool_t xdr_qvrfilename(XDR *xdrs, char **name);
bool_t xdr_ounixfileid(XDR *xdrs, ounixfileid *id);
bool_t xdr_nunixfileid(XDR *xdrs, nunixfileid *id);
bool_t xdr_nunixfileentry(XDR *xdrs, nunixfileentry *e);
// Lists from their holder.
bool_t xdr_odirentry(XDR *xdrs, odirentry **list);
bool_t xdr_ndirentry(XDR *xdrs, ndirentry **list);
