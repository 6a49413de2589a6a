// The records behind the Windows attributes' extension types 4 to 6: the
// snapshot properties of a component saved from a volume snapshot (five
// versions, the fifth with the hardware snapshot behind the backup), and the
// volumes critical to a system-state recovery.
//
// Every filter encodes, decodes (optional pointers and list nodes zeroed,
// arrays bounded by what the stream still holds) and frees by the stream's
// direction; lists are walked iteratively. u_long fields are 32 bits on the
// wire; strings are unbounded unless noted.
#pragma once

#include <cstdint>

#include "qvr/lib/savestream/ntattr.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct val;

constexpr uint32_t VSS_SNAPSHOT_SET_MAX = 64;

struct XDR_GUID {
    char guid[16];
};

// The extension records of the hardware snapshot descriptions: type 0 is
// followed by value, type 1 by nothing; other types fail.
struct snap_ext_rec {
    int32_t type;
    int32_t value;
};
typedef snap_ext_rec VSS_snapshot_ext;
typedef snap_ext_rec ZV_static_image_ext;
typedef snap_ext_rec RWP_bookmark_ext;
typedef snap_ext_rec RWP_bookmark_set_ext;
typedef snap_ext_rec Maxvane_snapshot_set_ext;

struct VSS_snapshot_info {
    XDR_GUID snapshot_id;
    char *s1;
    char *s2;
    uint32_t n;
    VSS_snapshot_ext ext;
};

struct VSS_x_snapshot_info {
    XDR_GUID snapshot_id;
};

struct VSS_snapshot_elem {
    bool_t extended;  // TRUE: x_info
    union {
        VSS_snapshot_info info;
        VSS_x_snapshot_info x_info;
    } u;
};

struct VSS_snapshot_set_info {
    XDR_GUID set_id;
    struct {
        uint32_t elems_len;  // at most VSS_SNAPSHOT_SET_MAX
        VSS_snapshot_elem *elems_val;
    } elems;
};

struct ZV_static_image_info {
    uint32_t n;
    char *s1;
    char *s2;
    char *s3;
    uint64_t size;
    ZV_static_image_ext ext;
};

struct ZV_x_static_image_info {
    uint32_t n;
};

struct ZV_static_image_elem {
    bool_t extended;
    union {
        ZV_static_image_info info;
        ZV_x_static_image_info x_info;
    } u;
};

struct zv_image_array {
    uint32_t images_len;
    ZV_static_image_elem *images_val;
};

struct RWP_bookmark_info {
    char *s1;
    char *s2;
    char *s3;
    char *s4;
    zv_image_array images;
    RWP_bookmark_ext ext;
};

struct RWP_bookmark_set_info {
    struct {
        uint32_t bookmarks_len;
        RWP_bookmark_info *bookmarks_val;
    } bookmarks;
    RWP_bookmark_set_ext ext;
};

struct Maxvane_snapshot_set_info {
    char *s1;
    char *s2;
    zv_image_array images;
    Maxvane_snapshot_set_ext ext;
};

typedef int32_t WAGT_snapshot_type;

enum : int32_t { WAGT_HW_NONE = 0, WAGT_HW_RWP = 1, WAGT_HW_MAXVANE = 2 };

struct WAGT_hw_snapshot_imp {
    int32_t kind;
    union {
        RWP_bookmark_set_info rwp;
        Maxvane_snapshot_set_info maxvane;
    } u;
};

struct WAGT_snapshot_info {
    struct {
        uint32_t hw_len;
        WAGT_hw_snapshot_imp *hw_val;
    } hw;
    VSS_snapshot_set_info vss;
};

struct VSS_dependent {
    char *s1;
    char *s2;
    char *s3;
    char *s4;
    VSS_dependent *next;
};

// The fields every version starts with.
struct vss_head {
    unsigned long entry_type;
    unsigned long value2;
    unsigned long entry_flags;
    char *str[4];
    char *ssname;  // the save-set name
};

struct VSS_ext_attr_v1 {
    vss_head h;
    val *vals;
};

struct VSS_ext_attr_v2 {
    vss_head h;
    val *vals;
    VSS_dependent *deps;
    char *s6;
};

struct VSS_ext_attr_v3 {
    vss_head h;
    val *vals;
    VSS_dependent *deps;
    char *t1;
    char *level;  // the backup level
    char *t3;
    char *t4;
    attr *al;
};

struct VSS_ext_attr_v4 {
    vss_head h;
    char *ssname2;
    val *vals;
    VSS_dependent *deps;
    char *t1;
    char *level;
    char *t3;
    char *t4;
    attr *al;
};

struct VSS_ext_attr_v5 {
    VSS_ext_attr_v4 v4;
    WAGT_snapshot_info *wagt;
};
typedef VSS_ext_attr_v5 VSS_opaque_props;

enum : int32_t { VSSEXT_NONE = 0, VSSEXT_V1, VSSEXT_V2, VSSEXT_V3, VSSEXT_V4, VSSEXT_V5 };

struct vssextattr {
    int32_t vssexttype;  // 0 to 5
    union {
        VSS_ext_attr_v1 *v1;
        VSS_ext_attr_v2 *v2;
        VSS_ext_attr_v3 *v3;
        VSS_ext_attr_v4 *v4;
        VSS_ext_attr_v5 *v5;
    } u;
};

struct critical_volume_t {
    char *str[7];
    uint64_t a;
    uint64_t b;
};

struct critical_volume_list {
    critical_volume_t *vol;
    critical_volume_list *next;
};

struct OSSR_ext_attr_v1 {
    char *s;
    critical_volume_list *vols;
};
typedef OSSR_ext_attr_v1 OSSR_opaque_props;

enum : int32_t { OSSREXT_NONE = 0, OSSREXT_V1 = 1 };

struct ossr_extattr {
    int32_t ossr_exttype;
    OSSR_ext_attr_v1 *v1;
};

// The records of extension types 4, 5 and 6 (layout of nt_ext_pair).
struct dosvssdirentry {
    VSS_ext_attr_v1 *props;
    dosdirentry *dirs;
};
struct dosvssdirentry_v2 {
    vssextattr *props;
    dosdirentry *dirs;
};
struct dosossrdirentry_v1 {
    ossr_extattr *props;
    dosdirentry *dirs;
};

bool_t xdr_ntexttype(XDR *xdrs, int32_t *type);
bool_t xdr_dosfilename20(XDR *xdrs, char *name14);
bool_t xdr_dosvssdirentry(XDR *xdrs, dosvssdirentry *e);
bool_t xdr_dosvssdirentry_v2(XDR *xdrs, dosvssdirentry_v2 *e);
bool_t xdr_dosossrdirentry_v1(XDR *xdrs, dosossrdirentry_v1 *e);
bool_t xdr_VSS_ext_attr_v1(XDR *xdrs, VSS_ext_attr_v1 *p);
bool_t xdr_VSS_ext_attr_v2(XDR *xdrs, VSS_ext_attr_v2 *p);
bool_t xdr_VSS_ext_attr_v3(XDR *xdrs, VSS_ext_attr_v3 *p);
bool_t xdr_VSS_ext_attr_v4(XDR *xdrs, VSS_ext_attr_v4 *p);
bool_t xdr_VSS_ext_attr_v5(XDR *xdrs, VSS_ext_attr_v5 *p);
bool_t xdr_VSS_opaque_props(XDR *xdrs, VSS_opaque_props *p);
// A list from its holder.
bool_t xdr_VSS_dependent(XDR *xdrs, VSS_dependent **list);
bool_t xdr_vssexttype(XDR *xdrs, int32_t *type);
bool_t xdr_vssextattr(XDR *xdrs, vssextattr *e);
bool_t xdr_XDR_GUID(XDR *xdrs, XDR_GUID *g);
bool_t xdr_WAGT_snapshot_type(XDR *xdrs, WAGT_snapshot_type *t);
bool_t xdr_VSS_snapshot_ext(XDR *xdrs, VSS_snapshot_ext *e);
bool_t xdr_VSS_snapshot_info(XDR *xdrs, VSS_snapshot_info *i);
bool_t xdr_VSS_x_snapshot_info(XDR *xdrs, VSS_x_snapshot_info *i);
bool_t xdr_VSS_snapshot_elem(XDR *xdrs, VSS_snapshot_elem *e);
bool_t xdr_VSS_snapshot_set_info(XDR *xdrs, VSS_snapshot_set_info *s);
bool_t xdr_ZV_static_image_ext(XDR *xdrs, ZV_static_image_ext *e);
bool_t xdr_ZV_static_image_info(XDR *xdrs, ZV_static_image_info *i);
bool_t xdr_ZV_x_static_image_info(XDR *xdrs, ZV_x_static_image_info *i);
bool_t xdr_ZV_static_image_elem(XDR *xdrs, ZV_static_image_elem *e);
bool_t xdr_RWP_bookmark_ext(XDR *xdrs, RWP_bookmark_ext *e);
bool_t xdr_RWP_bookmark_info(XDR *xdrs, RWP_bookmark_info *b);
bool_t xdr_RWP_bookmark_set_ext(XDR *xdrs, RWP_bookmark_set_ext *e);
bool_t xdr_RWP_bookmark_set_info(XDR *xdrs, RWP_bookmark_set_info *s);
bool_t xdr_Maxvane_snapshot_set_ext(XDR *xdrs, Maxvane_snapshot_set_ext *e);
bool_t xdr_Maxvane_snapshot_set_info(XDR *xdrs, Maxvane_snapshot_set_info *s);
bool_t xdr_WAGT_hw_snapshot_imp(XDR *xdrs, WAGT_hw_snapshot_imp *h);
bool_t xdr_WAGT_snapshot_info(XDR *xdrs, WAGT_snapshot_info *w);
bool_t xdr_critical_volume_t(XDR *xdrs, critical_volume_t *v);
// A list from its holder: presence, then per node the volume's presence and
// volume followed by the "more" flag.
bool_t xdr_critical_volume_list(XDR *xdrs, critical_volume_list **list);
bool_t xdr_OSSR_ext_attr_v1(XDR *xdrs, OSSR_ext_attr_v1 *p);
bool_t xdr_ossr_exttype(XDR *xdrs, int32_t *type);
bool_t xdr_ossr_extattr(XDR *xdrs, ossr_extattr *e);
bool_t xdr_OSSR_opaque_props(XDR *xdrs, OSSR_opaque_props *p);
