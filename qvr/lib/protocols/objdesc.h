// Object descriptors and metadata carried in save records: the XBSA object
// descriptor (the attribute blob of XBSA objects), the application metadata
// record that wraps any attribute blob, and the file lists of object-store
// metadata. Filters code, decode or free by the stream's direction.
#pragma once

#include <cstdint>
#include <ctime>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;

constexpr uint64_t CATYPE_XBSA = 0x08061966u;
constexpr uint64_t CATYPE_APPMETA = 0x08081966u;

constexpr uint32_t QXBSA_OWNER_MAX = 64;
constexpr uint32_t QXBSA_NAME_MAX = 1024;
constexpr uint32_t QXBSA_SHORT_MAX = 31;
constexpr uint32_t QXBSA_DESCRIPTION_MAX = 256;
constexpr uint32_t QXBSA_OBJECTINFO_MAX = 512;

typedef uint32_t qxbsa_uint32_t;
struct qxbsa_uint64_s {
    uint32_t left;
    uint32_t right;
};
typedef qxbsa_uint64_s qxbsa_uint64_t;
typedef qxbsa_uint64_s qxbsa_objectsize_t;
typedef qxbsa_uint64_s qxbsa_copyid_s;
typedef qxbsa_copyid_s qxbsa_copyid_t;
typedef int32_t qxbsa_copytype_e;
typedef qxbsa_copytype_e qxbsa_copytype_t;
typedef int32_t qxbsa_objecttype_e;
typedef qxbsa_objecttype_e qxbsa_objecttype_t;
typedef int32_t qxbsa_objectstatus_e;
typedef qxbsa_objectstatus_e qxbsa_objectstatus_t;
typedef char *qxbsa_lgname_t;
typedef char *qxbsa_copygpname_t;
typedef char *qxbsa_resourcetype_t;
typedef char *qxbsa_description_t;
typedef char *qxbsa_objectinfo_t;

struct qxbsa_objectowner_s {
    char *bsa_owner;  // at most 64 bytes each
    char *app_owner;
};
typedef qxbsa_objectowner_s qxbsa_objectowner_t;

struct qxbsa_objectname_s {
    char *space_name;  // at most 1024 bytes each
    char *path_name;
};
typedef qxbsa_objectname_s qxbsa_objectname_t;

struct qxbsa_objectdescriptor_s {
    uint32_t version;
    qxbsa_objectowner_t owner;
    qxbsa_objectname_t name;
    int64_t create_time;  // 32 bits on the wire
    qxbsa_copytype_t copy_type;
    qxbsa_copyid_t copy_id;
    qxbsa_lgname_t lg_name;
    qxbsa_copygpname_t copygp_name;
    qxbsa_objectsize_t size;
    qxbsa_resourcetype_t resource_type;
    qxbsa_objecttype_t object_type;
    qxbsa_objectstatus_t object_status;
    qxbsa_description_t description;
    qxbsa_objectinfo_t object_info;
    uint32_t opaque_len;  // handed back to the XBSA caller unchanged
    char *opaque_val;
};
typedef qxbsa_objectdescriptor_s qxbsa_objectdescriptor_t;

struct app_metadata_t {
    uint32_t am_version;
    qjui_t am_id;
    uint32_t am_catype;   // the real attribute type
    clientattr am_cattr;  // and blob
};

struct fileList_t {
    char *fl_name;   // owned, unbounded
    attr *fl_attrs;  // optional
    fileList_t *fl_next;
};

struct ruv_meta_osm_t {
    attr *attrs;        // optional
    fileList_t *files;  // optional list
};

bool_t xdr_qxbsa_uint32_t(XDR *xdrs, qxbsa_uint32_t *v);
bool_t xdr_qxbsa_uint64_s(XDR *xdrs, qxbsa_uint64_s *v);
bool_t xdr_qxbsa_uint64_t(XDR *xdrs, qxbsa_uint64_t *v);
bool_t xdr_qxbsa_objectsize_t(XDR *xdrs, qxbsa_objectsize_t *v);
bool_t xdr_qxbsa_copyid_s(XDR *xdrs, qxbsa_copyid_s *v);
bool_t xdr_qxbsa_copyid_t(XDR *xdrs, qxbsa_copyid_t *v);
bool_t xdr_qxbsa_copytype_e(XDR *xdrs, qxbsa_copytype_e *v);
bool_t xdr_qxbsa_copytype_t(XDR *xdrs, qxbsa_copytype_t *v);
bool_t xdr_qxbsa_objecttype_e(XDR *xdrs, qxbsa_objecttype_e *v);
bool_t xdr_qxbsa_objecttype_t(XDR *xdrs, qxbsa_objecttype_t *v);
bool_t xdr_qxbsa_objectstatus_e(XDR *xdrs, qxbsa_objectstatus_e *v);
bool_t xdr_qxbsa_objectstatus_t(XDR *xdrs, qxbsa_objectstatus_t *v);
bool_t xdr_qxbsa_lgname_t(XDR *xdrs, qxbsa_lgname_t *v);
bool_t xdr_qxbsa_copygpname_t(XDR *xdrs, qxbsa_copygpname_t *v);
bool_t xdr_qxbsa_resourcetype_t(XDR *xdrs, qxbsa_resourcetype_t *v);
bool_t xdr_qxbsa_description_t(XDR *xdrs, qxbsa_description_t *v);
bool_t xdr_qxbsa_objectinfo_t(XDR *xdrs, qxbsa_objectinfo_t *v);
bool_t xdr_qxbsa_objectowner_s(XDR *xdrs, qxbsa_objectowner_s *v);
bool_t xdr_qxbsa_objectowner_t(XDR *xdrs, qxbsa_objectowner_t *v);
bool_t xdr_qxbsa_objectname_s(XDR *xdrs, qxbsa_objectname_s *v);
bool_t xdr_qxbsa_objectname_t(XDR *xdrs, qxbsa_objectname_t *v);
bool_t xdr_qxbsa_objectdescriptor_s(XDR *xdrs, qxbsa_objectdescriptor_s *v);
bool_t xdr_qxbsa_objectdescriptor_t(XDR *xdrs, qxbsa_objectdescriptor_t *v);
bool_t xdr_app_metadata_t(XDR *xdrs, app_metadata_t *m);
// A list from its holder.
bool_t xdr_fileList_t(XDR *xdrs, fileList_t **list);
bool_t xdr_ruv_meta_osm_t(XDR *xdrs, ruv_meta_osm_t *m);

// Unwraps an application metadata blob: *metadata is zeroed and decoded;
// when it carries an inner blob, the record's type and blob then refer to
// the inner ones (owned by *metadata: free it with xdr_app_metadata_t on
// __xdr only after the record stops using them). Another type: message
// 32001, false.
bool_t get_app_meta(saverec *rec, app_metadata_t *metadata);
// Decodes the XBSA descriptor of a record (directly or inside application
// metadata) into a zeroed *desc; another object: message 32001, false.
// The record is left as it was.
bool_t get_bsaattr(const saverec *rec, qxbsa_objectdescriptor_t *desc);
