// Records of the media daemon's program (390104 version 5): the status-headed
// replies of save, clone and recover starts, the save-stream chunk, the
// immediate (shared-memory) save and recover records, the direct-file
// records, device, volume and host information, hand-off, file-system check,
// deactivation and daemon control.
//
// Each xdr_ routine encodes, decodes or frees by the stream's direction and
// returns non-zero on success; it stops at the first field that fails. A
// decoded record owns everything inside it; running its routine on the free
// stream (__xdr) releases that and clears the pointers, the record itself
// staying the caller's. A failed decode leaves what it decoded in place for
// that free pass. Absent strings are sent as "". No routine keeps state.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct val;

// Longest name string (save-file names, segment names, device paths).
constexpr uint32_t MM_QVRNAME_MAX = 1536;
// The immediate protocol version the set-up procedures carry.
constexpr unsigned long MM_IMMEDIATE_VERSION = 0x6148006;

// Reply status: 0 success, 1 error, 2 an error the caller may retry later.
typedef int32_t mmstatus;
constexpr mmstatus MM_OK = 0;
constexpr mmstatus MM_ERROR = 1;
constexpr mmstatus MM_RETRY = 2;

// Save-stream data: a counted byte array (owned when decoded).
struct chunk_t {
    uint32_t chunk_t_len;
    char *chunk_t_val;
};

// One entry of an immediate batch. ic_type: 0xFFFFFFFF data, otherwise a
// mark carrying the number of files saved so far (0: the note mark).
constexpr uint32_t ICHUNK_DATA = 0xFFFFFFFFu;
struct ichunk_t {
    uint32_t ic_type;
    uint32_t ic_recidx;  // buffer index in the segment
    uint32_t ic_off;     // offset of the data within the buffer
    uint32_t ic_len;
};
struct ichunks_t {
    uint32_t ichunks_t_len;
    ichunk_t *ichunks_t_val;
};

// A segment offered by the media daemon. An absent or empty name or a zero
// size is a refusal.
struct ichunk_setup_results {
    char *isr_name;
    unsigned long isr_size;
    unsigned long isr_hdroff;
    unsigned long isr_lockoff;
    unsigned int isr_marklen;
};

typedef int32_t ichunk_recitem_type;
enum : int32_t {
    ICHUNK_REC_SETUP = 1,    // ichunk_setup_results follow
    ICHUNK_REC_CHUNK = 2,    // an ichunk_t follows
    ICHUNK_REC_INLINE = 3,   // a chunk_t follows
    ICHUNK_REC_RELEASE = 4,  // nothing follows
};
struct imm_recitem {
    ichunk_recitem_type type;
    union {
        ichunk_setup_results setup;
        ichunk_t chunk;
        chunk_t data;
    } u;
};
struct ichunk_recitem {
    uint32_t ir_seq;  // not examined by the client
    imm_recitem ir_item;
};

// The daemon side's buffer description; no client procedure carries it.
struct ichunk_info_t {
    unsigned int ii_w1;
    bool_t ii_b;
    unsigned int ii_w[6];
    char ii_opaque[128];
    unsigned int ii_w9;
    uint32_t ii_w10;
    uint32_t ii_vec[1];
};

// Direct file access.
typedef int32_t dfmode;
constexpr dfmode DFMODE_SAVE = 0;
constexpr dfmode DFMODE_RECOVER = 1;
struct dfa_setup_info {
    dfmode mode;
    union {
        ssid_t ssid;
        uint32_t recover_id;
    } u;
};
struct dfa_setup_reply {
    char *device_path;
    val **values;  // two present flags precede the values
};
struct dfa_setup_2_reply {
    errinfo error;
    char *device_path;
    val **values;
};

// File-system check, deactivation, daemon control.
struct stage_t {
    char *st_name1;
    char *st_name2;
    int32_t st_i1;
    int32_t st_i2;
    int64_t st_time;
    char *st_name3;
};
struct deactivate_req {
    char *dr_name[4];
    int32_t dr_value;
};
struct mmd_context_t {
    char *mc_text1;
    char *mc_text2;
    bool_t mc_flag;
};

// Save starts and sends.
struct ssids_info_lst {
    ssid_t sil_ssid1;
    ssid_t sil_ssid2;
    int64_t sil_value;
    ssids_info_lst *next;
};
struct ssid_cid_lst {
    ssid_t sc_ssid;
    int64_t sc_cloneid;
    ssid_cid_lst *next;
};
struct sstart_ext_info {
    ssids_info_lst *ssids_info;
    ssid_lst *ssids;
};
struct send_info {
    int64_t sn_value;
    attr *sn_attrs;
};
struct mmsession_info {
    attr *ms_attrs;
};

// Hand-off.
typedef int32_t handoff_cmd;
struct handoff_info {
    unsigned long hi_w1;
    unsigned long hi_w2;
    uint64_t hi_v1;
    uint64_t hi_v2;
};

// Devices, volumes and hosts (all strings unbounded).
struct mm_host_device_reply {
    char *hd_text[3];
};
struct mm_vol_info {
    char *vi_text[2];
    unsigned long vi_num[5];
};
struct mm_device_info {
    char *di_text[10];  // di_text[3]: the device type
    unsigned long di_num[5];
    char *di_text2[4];
    bool_t di_flag;
};
struct mm_device_info_v2 {
    mm_device_info di;
    attr *di_attrs;
};
struct mm_device_info_v3 {
    char *di_text[10];
    unsigned long di_num[5];
    char *di_text2[3];
    bool_t di_flag;
    attr *di_attrs;
};
struct ssids_dev_path_lst {
    ssid_t dp_ssid;
    char *dp_path;
    attr *dp_attrs;
    ssids_dev_path_lst *next;
};
struct ssid_dev_info {
    mm_device_info_v3 sd_info;
    ssids_dev_path_lst *sd_paths;
    ssid_lst *sd_ssids;
};

// Recover ranges and streams of a clone recover start.
struct crstart_reply {
    errinfo cr_err;
    rlist_t *cr_list;
    recstream_info *cr_streams;
};

// The direct file of a recover: the id, the save set, the file's path
// (absent or empty when the daemon has none), a second name and the ranges.
struct dirct_file_rlist_t {
    uint32_t dr_id;
    ssid_t dr_ssid;
    char *dr_path;
    char *dr_name;
    rlist_t *dr_list;
};

// The 32-bit form of stage_t (the time as a short time).
struct stage5_t {
    char *st_name1;
    char *st_name2;
    int32_t st_i1;
    int32_t st_i2;
    int64_t st_time;
    char *st_name3;
};

// Status-headed replies: MM_OK carries the success arm, MM_ERROR (and
// MM_RETRY where accepted) an errinfo in the same storage.
struct sstart_reply {
    mmstatus status;
    union {
        struct {
            ssid_t ssid;
            int64_t savetime;
        } ok;
        errinfo error;
    } u;
};
// The short form: the id and the save time travel as 32-bit words.
struct sstart5_reply {
    mmstatus status;
    union {
        struct {
            ssid_t ssid;
            int64_t savetime;
        } ok;
        errinfo error;
    } u;
};
struct sstart_ext_reply {
    mmstatus status;
    union {
        sstart_ext_info ok;
        errinfo error;
    } u;
};
struct mm_reply {
    mmstatus status;
    union {
        errinfo error;
    } u;
};
struct send_reply {
    mmstatus status;
    union {
        send_info ok;
        errinfo error;
    } u;
};
struct activesession_reply {
    mmstatus status;
    union {
        mmsession_info ok;
        errinfo error;
    } u;
};
struct mm_handoff_reply {
    mmstatus status;
    union {
        handoff_info ok;
        errinfo error;
    } u;
};
struct mm_vol_info_reply {
    mmstatus status;
    union {
        mm_vol_info ok;
        errinfo error;
    } u;
};
struct mm_device_info_reply {
    mmstatus status;
    union {
        mm_device_info ok;
        errinfo error;
    } u;
};
struct mm_device_info_reply_v2 {
    mmstatus status;
    union {
        mm_device_info_v2 ok;
        errinfo error;
    } u;
};
struct mm_device_info_reply_v3 {
    mmstatus status;
    union {
        struct {
            uint32_t ok_len;
            ssid_dev_info *ok_val;
        } ok;
        errinfo error;
    } u;
};

// The reply of the retrieve procedures: the reply's own stream, positioned
// after the reply header; nothing more is read by the decode. Encoding
// fails, freeing does nothing.
struct mmretrieve_reply {
    XDR *stream;
};

bool_t xdr_mmstatus(XDR *xdrs, mmstatus *s);
// Variable-length opaque; decoding into an absent buffer allocates it.
bool_t xdr_chunk_t(XDR *xdrs, chunk_t *c);
// Four words, through the inline buffer when the stream offers one.
bool_t xdr_ichunk_t(XDR *xdrs, ichunk_t *c);
// Count then entries; a count the stream cannot deliver fails first.
bool_t xdr_ichunks_t(XDR *xdrs, ichunks_t *c);
bool_t xdr_ichunk_setup_results(XDR *xdrs, ichunk_setup_results *r);
bool_t xdr_ichunk_info_t(XDR *xdrs, ichunk_info_t *i);
bool_t xdr_ichunk_recitem_type(XDR *xdrs, ichunk_recitem_type *t);
// Types 1 to 4; any other fails.
bool_t xdr_imm_recitem(XDR *xdrs, imm_recitem *i);
bool_t xdr_ichunk_recitem(XDR *xdrs, ichunk_recitem *i);
bool_t xdr_dfmode(XDR *xdrs, dfmode *m);
// Modes 0 and 1; any other fails.
bool_t xdr_dfa_setup_info(XDR *xdrs, dfa_setup_info *i);
bool_t xdr_dfa_setup_reply(XDR *xdrs, dfa_setup_reply *r);
bool_t xdr_dfa_setup_2_reply(XDR *xdrs, dfa_setup_2_reply *r);
bool_t xdr_stage_t(XDR *xdrs, stage_t *s);
bool_t xdr_stage5_t(XDR *xdrs, stage5_t *s);
bool_t xdr_crstart_reply(XDR *xdrs, crstart_reply *r);
bool_t xdr_dirct_file_rlist_t(XDR *xdrs, dirct_file_rlist_t *r);
bool_t xdr_deactivate_req(XDR *xdrs, deactivate_req *r);
bool_t xdr_mmd_context_t(XDR *xdrs, mmd_context_t *c);
// Lists: a present flag, then each element followed by a more flag.
bool_t xdr_ssids_info_lst(XDR *xdrs, ssids_info_lst **list);
bool_t xdr_ssid_cid_lst(XDR *xdrs, ssid_cid_lst **list);
bool_t xdr_ssids_dev_path_lst(XDR *xdrs, ssids_dev_path_lst **list);
bool_t xdr_sstart_ext_info(XDR *xdrs, sstart_ext_info *i);
bool_t xdr_send_info(XDR *xdrs, send_info *i);
bool_t xdr_mmsession_info(XDR *xdrs, mmsession_info *i);
bool_t xdr_handoff_cmd(XDR *xdrs, handoff_cmd *c);
bool_t xdr_handoff_info(XDR *xdrs, handoff_info *i);
bool_t xdr_mm_host_device_reply(XDR *xdrs, mm_host_device_reply *r);
bool_t xdr_mm_vol_info(XDR *xdrs, mm_vol_info *v);
bool_t xdr_mm_device_info(XDR *xdrs, mm_device_info *d);
bool_t xdr_mm_device_info_v2(XDR *xdrs, mm_device_info_v2 *d);
bool_t xdr_mm_device_info_v3(XDR *xdrs, mm_device_info_v3 *d);
bool_t xdr_ssid_dev_info(XDR *xdrs, ssid_dev_info *d);
// Replies: a status the record does not list fails.
bool_t xdr_sstart_reply(XDR *xdrs, sstart_reply *r);
bool_t xdr_sstart5_reply(XDR *xdrs, sstart5_reply *r);
bool_t xdr_sstart_ext_reply(XDR *xdrs, sstart_ext_reply *r);
bool_t xdr_mm_reply(XDR *xdrs, mm_reply *r);
bool_t xdr_send_reply(XDR *xdrs, send_reply *r);
bool_t xdr_activesession_reply(XDR *xdrs, activesession_reply *r);
bool_t xdr_mm_handoff_reply(XDR *xdrs, mm_handoff_reply *r);
bool_t xdr_mm_vol_info_reply(XDR *xdrs, mm_vol_info_reply *r);
bool_t xdr_mm_device_info_reply(XDR *xdrs, mm_device_info_reply *r);
bool_t xdr_mm_device_info_reply_v2(XDR *xdrs, mm_device_info_reply_v2 *r);
bool_t xdr_mm_device_info_reply_v3(XDR *xdrs, mm_device_info_reply_v3 *r);
bool_t xdr_mmretrieve_reply(XDR *xdrs, mmretrieve_reply *r);
