// Records of the master daemon (program 390103 version 2) for opening and
// closing sessions, saves, versions and lookups of the client file index,
// the volumes of saved entries, recovers and the data-zone key. The secret
// replies and the status record are those of lockbox.h.
//
// Every routine encodes, decodes or frees by the stream's direction. A
// decoded record owns its strings, arrays, list nodes and optional records;
// running the routine with the free stream (__xdr) releases them and clears
// the pointers, the record itself staying the caller's. Decode into zeroed
// records. Absent strings encode as "".
#pragma once

#include <cstdint>
#include <ctime>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/lockbox.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;

// Session kinds.
typedef int32_t ctxmode;
enum : int32_t { CTX_SAVE = 0, CTX_BROWSE = 1, CTX_CLONE = 2, CTX_SSCONSOLIDATE = 3 };
typedef int32_t ctxpriority;  // this client sends 0
typedef int32_t ndmp_bridge_status;

bool_t xdr_ctxmode(XDR *xdrs, ctxmode *e);
bool_t xdr_ctxpriority(XDR *xdrs, ctxpriority *e);
bool_t xdr_qvr_secret_qop_type(XDR *xdrs, qvr_secret_qop_type *e);
bool_t xdr_ndmp_bridge_status(XDR *xdrs, ndmp_bridge_status *e);

// Session start records; the size value is the client's estimate, the save
// time 0 when the client suggests none. time_t fields travel as 32 bits.
struct ctxstart {
    ctxmode cs_mode;
    ctxpriority cs_priority;
    unsigned long cs_size;
    time_t cs_retention;
    time_t cs_savetime;
    char *cs_name;
    unsigned long cs_option;
};
struct ctxstart_pools {
    ctxmode cs_mode;
    ctxpriority cs_priority;
    unsigned long cs_size;
    time_t cs_retention;
    time_t cs_savetime;
    char *cs_name;
    unsigned long cs_option;
    attr *cs_attrs;
};
struct ctxstart_pools_v2 {
    ctxmode cs_mode;
    ctxpriority cs_priority;
    uint64_t cs_size;
    time_t cs_retention;
    time_t cs_savetime;
    char *cs_name;
    unsigned long cs_option;
    attr *cs_attrs;
};
struct ctxstart_pools_v3 {
    ctxmode cs_mode;
    ctxpriority cs_priority;
    uint64_t cs_size;
    int64_t cs_retention;
    int64_t cs_savetime;
    char *cs_name;
    unsigned long cs_option;
    attr *cs_attrs;
};

// Start replies: the context id, the size the server accepted and the save
// time it approved.
struct ctxinfo {
    qvrstat ci_stat;
    long ci_cid;
    unsigned long ci_size;
    time_t ci_savetime;
};
struct ctxinfo_v2 {
    qvrstat ci_stat;
    long ci_cid;
    uint64_t ci_size;
    time_t ci_savetime;
};
struct ctxinfo_v3 {
    qvrstat ci_stat;
    long ci_cid;
    uint64_t ci_size;
    int64_t ci_savetime;
};

// End replies. cs_size: see ctx_cs_size.
struct ctxstatus {
    qvrstat cs_stat;
    long cs_size;
    long cs_nfiles;
    time_t cs_elapsed;
};
struct ctxstatus_v2 {
    qvrstat cs_stat;
    int64_t cs_size;
    uint64_t cs_nfiles;
    time_t cs_elapsed;
};

// The end replies' size: the bytes up to 2147483647, beyond that minus the
// kilobytes (rounded up).
int64_t ctx_cs_size(uint64_t bytes);

bool_t xdr_ctxstart(XDR *xdrs, ctxstart *r);
bool_t xdr_ctxstart_pools(XDR *xdrs, ctxstart_pools *r);
bool_t xdr_ctxstart_pools_v2(XDR *xdrs, ctxstart_pools_v2 *r);
bool_t xdr_ctxstart_pools_v3(XDR *xdrs, ctxstart_pools_v3 *r);
bool_t xdr_ctxinfo(XDR *xdrs, ctxinfo *r);
bool_t xdr_ctxinfo_v2(XDR *xdrs, ctxinfo_v2 *r);
bool_t xdr_ctxinfo_v3(XDR *xdrs, ctxinfo_v3 *r);
bool_t xdr_ctxstatus(XDR *xdrs, ctxstatus *r);
bool_t xdr_ctxstatus_v2(XDR *xdrs, ctxstatus_v2 *r);

// Where a version's data lies: the server's code and a volume name or text.
struct disposition {
    long d_code;
    char *d_name;  // at most QVRNAME_MAX bytes
};
bool_t xdr_disposition(XDR *xdrs, disposition *d);

// Save (procedure 3). Encode only: the context id, then `body` writes the
// rest of the request into the same stream. Decoding fails; freeing does
// nothing.
struct save_request {
    long sr_cid;
    bool_t (*sr_body)(XDR *xdrs, void *arg);
    void *sr_arg;
};
bool_t xdr_save_request(XDR *xdrs, save_request *r);

// The entries the server refused.
struct saveerrs {
    disposition *se_disp;
    ssaverec se_entry;
    saveerrs *se_next;
};
struct save_reply {
    qvrstat sr_stat;
    saveerrs *sr_errs;
};
bool_t xdr_saveerrs(XDR *xdrs, saveerrs **head);
bool_t xdr_save_reply(XDR *xdrs, save_reply *r);

// Versions and lookups.
constexpr uint32_t QVR_VERSIONS_MAX = 100;
struct verlist {
    disposition vl_disp;
    ssaverec *vl_entry;
};
struct versions_reply {
    qvrstat vr_stat;
    struct {
        uint32_t vers_len;  // at most QVR_VERSIONS_MAX
        verlist *vers_val;
    } vr_vers;
};
struct mverlist {
    disposition mv_disp;
    v5idxrec *mv_entry;
};
// The client's own form of a versions answer: the wanted versions of a
// versions_reply, `more` set when the server had more.
struct mversions_reply {
    bool_t mr_more;
    struct {
        uint32_t vers_len;
        mverlist *vers_val;
    } mr_vers;
};
struct lookup_reply {
    qvrstat lr_stat;
    ssaverec *lr_entry;
};
struct olookup_reply {
    qvrstat lr_stat;
    osaverec *lr_entry;
};
struct mlookup_reply {
    qvrstat lr_stat;
    v5idxrec *lr_entry;
};

bool_t xdr_verlist(XDR *xdrs, verlist *v);
bool_t xdr_versions_reply(XDR *xdrs, versions_reply *r);
bool_t xdr_mverlist(XDR *xdrs, mverlist *v);
bool_t xdr_mversions_reply(XDR *xdrs, mversions_reply *r);
bool_t xdr_lookup_reply(XDR *xdrs, lookup_reply *r);
bool_t xdr_olookup_reply(XDR *xdrs, olookup_reply *r);
bool_t xdr_mlookup_reply(XDR *xdrs, mlookup_reply *r);

// Volumes of saved entries: the save time of each entry whose volumes are
// wanted (the other three values are sent as 0); the reply has one
// disposition per entry, in order.
struct ssreq32 {
    time_t sq_savetime;
    unsigned long sq_v1, sq_v2, sq_v3;
};
struct ssreqa32 {
    uint32_t ssreqa32_len;
    ssreq32 *ssreqa32_val;
};
struct ssreq {
    int64_t sq_savetime;
    uint64_t sq_v1, sq_v2, sq_v3;
};
struct ssreqa {
    uint32_t ssreqa_len;
    ssreq *ssreqa_val;
};
struct volumes_reply {
    qvrstat vr_stat;
    struct {
        uint32_t disp_len;
        disposition *disp_val;
    } vr_disps;
};

bool_t xdr_ssreq32(XDR *xdrs, ssreq32 *r);
bool_t xdr_ssreqa32(XDR *xdrs, ssreqa32 *a);
bool_t xdr_ssreq(XDR *xdrs, ssreq *r);
bool_t xdr_ssreqa(XDR *xdrs, ssreqa *a);
bool_t xdr_volumes_reply(XDR *xdrs, volumes_reply *r);

// Recover data (procedure 12). Decode only: the status, then the reply's
// stream itself is kept in rr_xdrs for the caller to read the recover data
// from (valid until the next call on the client). Encoding fails; freeing
// releases only the status's error record, never the stream.
struct retrieve_results {
    qvrstat rr_stat;
    XDR *rr_xdrs;
};
bool_t xdr_retrieve_results(XDR *xdrs, retrieve_results *r);

// Recover lists (rlist.h): one node type in every wire form; the routine
// picks the form (xdr_rlist32_t, xdr_rlistssid_t, ...).
typedef rlist_t rlist32_t;
typedef rlist_t rlistssid_t;
typedef rlist_t rlistssid32_t;
// Optional pointers to a recover list (present flag, then the list), each
// in its own form.
typedef rlist_t *rlistp_t;
typedef rlist_t *rlist32p_t;
typedef rlist_t *rlistssidp_t;
typedef rlist_t *rlistssid32p_t;
bool_t xdr_rlistp_t(XDR *xdrs, rlistp_t *p);
bool_t xdr_rlist32p_t(XDR *xdrs, rlist32p_t *p);
bool_t xdr_rlistssidp_t(XDR *xdrs, rlistssidp_t *p);
bool_t xdr_rlistssid32p_t(XDR *xdrs, rlistssid32p_t *p);

// Recover starts: the error record (code 0: none), the ranges the server
// will send, and the streams that carry them.
struct rstart_reply {
    errinfo rs_err;
    rlist_t *rs_list;
    recstream_info *rs_streams;
};
struct rstatus_reply {
    errinfo rs_err;
    rlist_t *rs_list;
};
bool_t xdr_rstart_reply(XDR *xdrs, rstart_reply *r);
bool_t xdr_rstatus_reply(XDR *xdrs, rstatus_reply *r);

// Clone sources by save set: the id, a time (the server's) and its ranges;
// the short form sends the id and the time as 32-bit words (widened on
// decoding as the version-5 media database does).
struct ssc_info {
    qjui_t sc_ssid;
    int64_t sc_time;
    rlist_t *sc_list;  // id form
    ssc_info *next;
};
typedef ssc_info short_ssc_info;
// Whole lists behind `*head` (their optional pointer form).
bool_t xdr_ssc_info(XDR *xdrs, ssc_info **head);
bool_t xdr_short_ssc_info(XDR *xdrs, short_ssc_info **head);

// The data-zone key: exactly 32 bytes after the status, no length word.
constexpr uint32_t QVR_DATAZONE_KEY_LEN = 32;
struct datazone_key_reply {
    qvrstat dk_stat;
    unsigned char dk_key[QVR_DATAZONE_KEY_LEN];
};
// The free direction wipes the key bytes.
bool_t xdr_datazone_key_reply(XDR *xdrs, datazone_key_reply *r);
