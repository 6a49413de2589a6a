// Records of the media database daemon's program (390107 version 6): the
// save-set record ss_t, the volume record vol_t, copies and fragments, id
// collections, ranges, the linked lists and the status-headed results.
//
// Each xdr_ routine encodes, decodes or frees by the stream's direction and
// returns non-zero on success. A decoded record owns every string, array,
// list node and optional record inside it; running its routine on the free
// stream (__xdr) releases them and clears the pointers, the record itself
// staying the caller's. A failed decode leaves what it decoded linked in for
// that free pass. Absent strings are sent as "". The routines keep no state.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;

// Status of every result: MMDB_OK carries data, MMDB_NODATA (client-id map
// only) carries nothing, every other value an error record.
typedef int32_t mmdb_status;
constexpr mmdb_status MMDB_OK = 2;
constexpr mmdb_status MMDB_NODATA = 32;

// Actions and selectors whose values are the server's.
typedef int32_t mmdbasm_action;
typedef int32_t mmdbmanage_action;
typedef int32_t cl_action;
typedef int32_t history_counts_t;

typedef qjui_t volid_t;
typedef qjui_t clientid_t;

struct volids_t {
    uint32_t volids_t_len;
    qjui_t *volids_t_val;
};
struct times64_t {
    uint32_t times64_t_len;
    int64_t *times64_t_val;
};

// A list of volume ids (each node's id always present).
struct volid_list {
    qjui_t volid;
    volid_list *next;
};
typedef volid_list *volid_list_ptr;

// Save-set flag bits the client relies on; the rest are carried unchanged.
constexpr uint32_t SSF_FINISHED = 0x4;
constexpr uint32_t SSF_CHKPT_RESTART = 0x800;
constexpr uint32_t SSF_EXPIRED = 0x1000;
constexpr uint32_t SSF_INCOMPLETE = 0x10000;
constexpr uint32_t SSF_SIZE_IN_KB = 0x400000;
constexpr uint32_t SSF_CONTINUED = 0x800000;
constexpr uint32_t SSF_COVER = 0x2000000;
constexpr uint32_t SSF_SNAPSHOT = 0x4000000;

// Clone bits.
constexpr uint32_t SSCF_FINISHED = 0x4;
constexpr uint32_t SSCF_ABORTED = 0x200;
constexpr uint32_t SSCF_EXPIRED = 0x1000;
constexpr uint32_t SSCF_INCOMPLETE = 0x10000;
constexpr uint32_t SSCF_SUSPECT = 0x20000;

// One fragment of a copy on one volume; a copy's fragments ascend by start.
struct ssfrag_t {
    int64_t sf_start;
    qjui_t sf_volid;
    uint32_t sf_pos[3];  // carried unchanged
    int64_t sf_end;      // carried unchanged
};
struct ssfrags_t {
    uint32_t ssfrags_t_len;
    ssfrag_t *ssfrags_t_val;
};

// One copy of a save set.
struct ssclone_t {
    int64_t ssc_cloneid;
    uint32_t ssc_flag;  // SSCF_* and the server's bits (0x40000: on a read-only mirror)
    struct {
        uint32_t ssc_frag_len;
        ssfrag_t *ssc_frag_val;
    } ssc_frag;
};
struct ssclones_t {
    uint32_t ssclones_t_len;
    ssclone_t *ssclones_t_val;
};

// A save-set record, fields in wire order.
struct ss_t {
    uint32_t ss_stamp;  // the server's; sent back on delete
    qjui_t ss_ssid;
    qjui_t ss_contid;  // the save set continuing this one, or the zero id
    int32_t ss_level;
    int64_t ss_time;
    int64_t ss_time2;
    int64_t ss_basetime;  // base of ss_browse and ss_retent
    int64_t ss_time4;
    qjui_t ss_clientid;
    uint32_t ss_flags;  // SSF_* and the server's bits
    char *ss_host;
    char *ss_name;
    uint64_t ss_size;
    uint64_t ss_nfiles;
    uint32_t ss_browse;  // offsets from ss_basetime; 0 no time
    uint32_t ss_retent;
    attr *ss_al;  // names starting with '*' are extended attributes
    struct {
        uint32_t ss_clones_len;
        ssclone_t *ss_clones_val;
    } ss_clones;
};

// A volume record, fields in wire order.
struct vol_t {
    uint32_t v_stamp;  // the server's; sent back on delete
    qjui_t v_volid;
    char *v_name;
    char *v_family;  // "disk", "tape", ...
    char *v_ftype;   // media type
    char *v_location;
    char *v_pool;
    char *v_text6;
    uint64_t v_counter1;
    uint64_t v_amount;
    uint64_t v_counter2;
    uint32_t v_pos1;
    uint32_t v_pos2;
    int64_t v_mtime;  // update time
    int64_t v_time1;
    int64_t v_time2;
    int64_t v_time3;   // volume lists sort by it
    int64_t v_retent;  // latest retention of the copies on the volume
    // Five consecutive words on the wire.
    uint32_t v_flags;
    uint32_t v_uses;
    uint32_t v_misc1;
    uint32_t v_misc2;
    uint32_t v_misc3;
    attr *v_al;
    ssids_t v_ssids;  // save sets with data on the volume
};

struct mmdb_range {
    int64_t mr_low;
    int64_t mr_high;
    uint64_t mr_count;  // most records wanted
};

struct select_vol_info {
    char *svi_text1;
    char *svi_text2;
    uint32_t svi_num1;
    uint32_t svi_num2;
    char *svi_text3;
    uint32_t svi_num3;
    mmdb_range svi_range;
    attr *svi_al;
    qjui_t svi_volid;
    int32_t svi_int;
};

// Linked lists: each node's element, then a more word (1: a node follows).
// A node's record pointer may be absent.
struct ss_lst {
    ss_t *ss;
    ss_lst *next;
};
struct vol_lst {
    vol_t *vol;
    vol_lst *next;
};
typedef vol_lst *vol_lst_ptr;
struct ssid_lst {
    qjui_t ssid;
    ssid_lst *next;
};
struct ss_err_lst {
    qjui_t ssid;
    errinfo err;
    ss_err_lst *next;
};
struct ss_clone_del_lst {
    qjui_t ssid;
    times64_t cloneids;
    volids_t volids;
    ss_clone_del_lst *next;
};
struct client_id_map_lst {
    client_id_map *map;
    client_id_map_lst *next;
};
struct history_entry {
    qjui_t he_id;
    int64_t he_time1;
    int32_t he_int;
    int64_t he_time2;
    char *he_text1;
    char *he_text2;
    char *he_text3;
    char *he_text4;
    int64_t he_time3;
    uint64_t he_count;
};
struct history_lst {
    history_entry entry;
    history_lst *next;
};
struct ss_vols {
    qjui_t ssid;
    volid_list *vols;
};
struct ss_vols_lst {
    ss_vols entry;
    ss_vols_lst *next;
};

// Results: the status first; `err` is filled on the error branch (and for
// volf_rslt always). A status a record does not list takes the error branch.
struct ss_rslt {
    mmdb_status status;
    ss_lst *list;
    errinfo err;
};
struct ssr_rslt {
    mmdb_status status;
    ss_lst *list;
    int32_t cont;  // 0 done; 1 next from last time + 1; 2 from last time after last id
    errinfo err;
};
struct vol_rslt {
    mmdb_status status;
    vol_lst *list;
    errinfo err;
};
struct volr_rslt {
    mmdb_status status;
    vol_lst *list;
    int32_t more;
    errinfo err;
};
struct volf_rslt {
    mmdb_status status;
    errinfo err;         // present with every status
    volid_list *failed;  // only when the status is not MMDB_OK
};
struct ssid_rslt {
    mmdb_status status;
    ss_err_lst *errs;
    errinfo err;
};
struct ssids_rslt {
    mmdb_status status;
    ssids_t ids;
    errinfo err;
};
struct client_id_rslt {
    mmdb_status status;
    client_id_map *map;  // MMDB_OK only; MMDB_NODATA carries nothing
    errinfo err;
};
struct history_rslt {
    mmdb_status status;
    history_lst *list;
    errinfo err;
};
struct backout_rslt {
    mmdb_status status;
    int32_t n1;
    int32_t n2;
    errinfo err;
};

bool_t xdr_mmdb_status(XDR *xdrs, mmdb_status *s);
bool_t xdr_mmdbasm_action(XDR *xdrs, mmdbasm_action *a);
bool_t xdr_mmdbmanage_action(XDR *xdrs, mmdbmanage_action *a);
bool_t xdr_cl_action(XDR *xdrs, cl_action *a);
bool_t xdr_history_counts_t(XDR *xdrs, history_counts_t *a);

bool_t xdr_volid_t(XDR *xdrs, volid_t *id);
bool_t xdr_clientid_t(XDR *xdrs, clientid_t *id);
// Arrays refuse a count the stream cannot deliver before allocating.
bool_t xdr_volids_t(XDR *xdrs, volids_t *ids);
bool_t xdr_times64_t(XDR *xdrs, times64_t *times);

// List routines code the chain from the caller's first node (no leading
// flag); decoding allocates the further nodes; freeing releases every
// element and every node after the first. The _ptr forms are the optional
// list (a present flag, then the chain), freeing the first node too.
bool_t xdr_volid_list(XDR *xdrs, volid_list *node);
bool_t xdr_volid_list_ptr(XDR *xdrs, volid_list **list);

bool_t xdr_ssfrag_t(XDR *xdrs, ssfrag_t *f);
bool_t xdr_ssfrags_t(XDR *xdrs, ssfrags_t *f);
bool_t xdr_ssclone_t(XDR *xdrs, ssclone_t *c);
bool_t xdr_ssclones_t(XDR *xdrs, ssclones_t *c);
bool_t xdr_ss_t(XDR *xdrs, ss_t *ss);
// Words 19 to 23 go through one inline buffer when the stream offers one;
// the bytes are the same either way.
bool_t xdr_vol_t(XDR *xdrs, vol_t *v);
bool_t xdr_mmdb_range(XDR *xdrs, mmdb_range *r);
bool_t xdr_select_vol_info(XDR *xdrs, select_vol_info *s);

bool_t xdr_ss_lst(XDR *xdrs, ss_lst *node);
bool_t xdr_ss_lst_ptr(XDR *xdrs, ss_lst **list);
bool_t xdr_vol_lst(XDR *xdrs, vol_lst *node);
bool_t xdr_vol_lst_ptr(XDR *xdrs, vol_lst **list);
bool_t xdr_ssid_lst(XDR *xdrs, ssid_lst *node);
bool_t xdr_ss_err_lst(XDR *xdrs, ss_err_lst *node);
bool_t xdr_ss_clone_del_lst(XDR *xdrs, ss_clone_del_lst *node);
bool_t xdr_client_id_map_lst(XDR *xdrs, client_id_map_lst *node);
bool_t xdr_history_entry(XDR *xdrs, history_entry *e);
bool_t xdr_history_lst(XDR *xdrs, history_lst *node);
bool_t xdr_ss_vols(XDR *xdrs, ss_vols *e);
bool_t xdr_ss_vols_lst(XDR *xdrs, ss_vols_lst *node);

bool_t xdr_ss_rslt(XDR *xdrs, ss_rslt *r);
bool_t xdr_ssr_rslt(XDR *xdrs, ssr_rslt *r);
bool_t xdr_vol_rslt(XDR *xdrs, vol_rslt *r);
bool_t xdr_volr_rslt(XDR *xdrs, volr_rslt *r);
bool_t xdr_volf_rslt(XDR *xdrs, volf_rslt *r);
bool_t xdr_ssid_rslt(XDR *xdrs, ssid_rslt *r);
bool_t xdr_ssids_rslt(XDR *xdrs, ssids_rslt *r);
bool_t xdr_client_id_rslt(XDR *xdrs, client_id_rslt *r);
bool_t xdr_history_rslt(XDR *xdrs, history_rslt *r);
bool_t xdr_backout_rslt(XDR *xdrs, backout_rslt *r);

// Frees a malloc'ed list of save-set records (nodes, records and all they
// own); absent is fine.
void ss_lst_free_all(ss_lst *list);
void vol_lst_free_all(vol_lst *list);
