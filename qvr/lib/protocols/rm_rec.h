// Records of the remote monitoring program (390109 version 2): device
// operations and actions, progress, the four session versions, events and
// their lists, media requests and the broker, labels, device monitoring,
// file-system checks and index progress.
//
// Each xdr_ routine encodes, decodes or frees by the stream's direction and
// returns non-zero on success, stopping at the first field that fails. A
// decoded record owns its strings, optional records, arrays and list nodes;
// its routine on the free stream (__xdr) releases them and clears the
// pointers, the record itself staying the caller's. A failed decode leaves
// what it decoded for that free pass. Absent strings are sent as "".
// "ulong" fields are 4-byte words (uint32_t here), time32 fields travel as
// 4 bytes (sign-extended on decode). No routine keeps state.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct val;

// Longest component name of an event.
constexpr uint32_t RM_COMP_MAX = 64;

// Enumerations travel as 4-byte words; names and values: rm_enum.h.
typedef int32_t mm_op;
typedef int32_t mm_types;
typedef int32_t mm_erop;
typedef int32_t rm_types;
typedef int32_t rm_disp_rap_op_type;
typedef int32_t rm_priority;
typedef int32_t rm_action;
typedef int32_t rm_mode;
typedef int32_t rm_unop;

// Small media records, the bodies of mm_action.
typedef int32_t mm_rewind;
struct mm_moving {
    int32_t mm_from;
    int32_t mm_to;
};
struct mm_error {
    ::mm_erop mm_erop;
    uint32_t mm_code;
    structext mm_msg;
};
struct mm_rate {
    int32_t mm_amount;
    int64_t mm_time;
};
struct mm_tapealert_t {
    uint32_t mm_alert;
    char *mm_alert_text;
    structext mm_msg;
};
struct mm_reserve_t {
    char *mm_holder;
    structext mm_msg;
};
typedef char *mm_set_cdi_t;
struct mm_worm_t {
    uint32_t mm_worm;
    structext mm_msg;
};

// A device action: the body the discriminant (an mm_types value) selects.
// Discriminants outside 0..14 fail to encode and decode.
struct mm_action {
    mm_types mm_type;
    union {
        ::mm_rate mm_rate;        // 1, 2
        ::mm_rewind mm_rewind;    // 3
        ::mm_moving mm_moving;    // 4
        ::mm_error mm_error;      // 5
        bool_t mm_done;           // 6
        mm_tapealert_t mm_alert;  // 11
        mm_reserve_t mm_reserve;  // 12
        mm_set_cdi_t mm_cdi;      // 13
        mm_worm_t mm_worm;        // 14
    } mm_action_u;
};

struct rm_devop {
    char *rm_volname;
    char *rm_device;
    mm_op rm_state;
    ::mm_action mm_action;
};
struct rm_devop_multi {
    char *rm_volname;
    char *rm_device;
    int32_t rm_instance;
    mm_op rm_state;
    ::mm_action mm_action;
};

struct rm_progress {
    char *rm_volname;
    char *rm_device;
    int32_t rm_state;
    uint32_t rm_count1, rm_count2, rm_count3, rm_count4, rm_count5, rm_count6, rm_count7;
};
struct rm_progress_multi {
    char *rm_volname;
    char *rm_device;
    int32_t rm_instance;
    int32_t rm_state;
    uint32_t rm_count1, rm_count2, rm_count3, rm_count4, rm_count5, rm_count6, rm_count7;
};
struct rm_progress_v2 {
    char *rm_volname;
    char *rm_device;
    int32_t rm_instance;
    int32_t rm_state;
    uint64_t rm_count1;
    uint64_t rm_count2;
    uint32_t rm_count3;
    uint64_t rm_count4;
    uint32_t rm_count5, rm_count6, rm_count7;
};

// Version 1 of the session record (fields 1 to 20).
struct rm_session {
    char *rm_volume;
    char *rm_host;
    char *rm_name;
    char *rm_text4;
    char *rm_text5;
    int64_t rm_time1;
    int64_t rm_time2;  // time32
    int32_t rm_kind;
    uint32_t rm_size_kb, rm_num2, rm_num3, rm_num4, rm_num5, rm_num6, rm_num7, rm_num8, rm_num9,
        rm_num10;
    uint32_t rm_ssn_id;
    int32_t rm_int1;
};

// The in-memory form of versions 2 to 4 (29 fields). Version 2 sends
// fields 1 to 23, 3 and 4 all of them; 4 sends the two times as 8 bytes.
struct rm_session_v2 {
    char *rm_volume;
    char *rm_host;
    char *rm_name;
    char *rm_text4;
    char *rm_text5;
    int64_t rm_time1;
    int64_t rm_time2;
    int32_t rm_kind;
    uint64_t rm_size_kb;
    uint64_t rm_num2;
    uint32_t rm_num3, rm_num4, rm_num5, rm_num6;
    uint64_t rm_num7;
    uint64_t rm_num8;
    uint32_t rm_num9, rm_num10;
    uint32_t rm_ssn_id;
    int32_t rm_int1;
    uint32_t rm_jobid;
    char *rm_text6;
    ssid_t rm_ssid;
    uint32_t rm_num11;
    int32_t rm_int2;
    int32_t rm_int3;
    char *rm_text7;
    char *rm_text8;
    attr *rm_attrs;
};
typedef rm_session_v2 rm_session_v3;
typedef rm_session_v2 rm_session_v4;

// An event; the component is at most RM_COMP_MAX bytes.
struct rm_event {
    uint32_t rm_tag;
    char *rm_comp;
    rm_priority rm_prio;
    structext rm_msg;
};

// A list of events sent by reference: at least one node. Decoding allocates
// each further node zeroed; the free pass releases every node after the
// head (the head is the caller's).
struct rm_event_lst {
    ::rm_action *rm_action;  // optional
    ::rm_event rm_event;
    attr *rm_attrs;
    rm_event_lst *next;
};

struct rm_mount_short {
    char *rm_text1;
    char *rm_text2;
    char *rm_text3;
    char *rm_text4;
    bool_t rm_flag1;
    int32_t rm_int;
    uint32_t rm_u32;
    qjui_t rm_volid;
    bool_t rm_flag2;
};
struct rm_mount {
    char *rm_text1;
    char *rm_text2;
    char *rm_text3;
    char *rm_text4;
    bool_t rm_flag1;
    int32_t rm_int;
    uint32_t rm_u32;
    volid_t rm_volid;
    bool_t rm_flag2;
};
struct rm_mount_ext {
    char *rm_text1;
    char *rm_text2;
    char *rm_text3;
    char *rm_text4;
    bool_t rm_flag1;
    int32_t rm_int;
    uint32_t rm_u32;
    volid_t rm_volid;
    bool_t rm_flag2;
    attr *rm_attrs;
};
struct rm_volsel {
    int64_t rm_time;  // time32
    uint32_t rm_u32;
    int32_t rm_long;
    attr *rm_attrs;
    volid_list *rm_volids;
};
struct rm_volsel_v2 {
    int64_t rm_time;
    uint32_t rm_u32;
    int32_t rm_long;
    attr *rm_attrs;
    volid_list *rm_volids;
};
struct rm_daemon {
    int32_t rm_int;
    int32_t rm_long;
    structext rm_msg;
};
struct rm_bupdate {
    int32_t rm_int;
    ::rm_unop rm_unop;
    char *rm_text1;
    char *rm_text2;
    char *rm_text3;
};
struct rm_unmount {
    ::rm_unop rm_unop;
    char *rm_text1;
    char *rm_text2;
};

struct rm_label_short {
    int32_t rm_int1;
    int32_t rm_int2;
    vol_t rm_vol;  // version-5 volume form
    char *rm_text;
    int64_t rm_time;  // short time
    uint32_t rm_u32;
};
struct rm_label {
    int32_t rm_int1;
    int32_t rm_int2;
    vol_t rm_vol;
    char *rm_text;
    int64_t rm_time;
    uint32_t rm_u32;
};
struct rm_monitor_device_short {
    int32_t rm_int;
    bool_t rm_flag;
    vol_t rm_vol;
    char *rm_text;
};
struct rm_monitor_device {
    int32_t rm_int;
    bool_t rm_flag;
    vol_t rm_vol;
    char *rm_text;
};
struct rm_stage_info {
    int32_t rm_int1;
    int32_t rm_int2;
    char *rm_text1;
    char *rm_text2;
    int64_t rm_time;  // time32
};
struct rm_idxstat {
    char *rm_name;
    uint32_t rm_num1, rm_num2, rm_num3;
};
struct rm_idxprog {
    char *rm_name;
    structext rm_msg;
};

bool_t xdr_mm_op(XDR *xdrs, mm_op *v);
bool_t xdr_mm_types(XDR *xdrs, mm_types *v);
bool_t xdr_mm_erop(XDR *xdrs, mm_erop *v);
bool_t xdr_rm_types(XDR *xdrs, rm_types *v);
bool_t xdr_rm_disp_rap_op_type(XDR *xdrs, rm_disp_rap_op_type *v);
bool_t xdr_rm_priority(XDR *xdrs, rm_priority *v);
bool_t xdr_rm_action(XDR *xdrs, rm_action *v);
bool_t xdr_rm_mode(XDR *xdrs, rm_mode *v);
bool_t xdr_rm_unop(XDR *xdrs, rm_unop *v);

bool_t xdr_mm_rewind(XDR *xdrs, mm_rewind *r);
bool_t xdr_mm_moving(XDR *xdrs, mm_moving *m);
bool_t xdr_mm_error(XDR *xdrs, mm_error *e);
bool_t xdr_mm_rate(XDR *xdrs, mm_rate *r);
bool_t xdr_mm_tapealert_t(XDR *xdrs, mm_tapealert_t *t);
bool_t xdr_mm_reserve_t(XDR *xdrs, mm_reserve_t *r);
bool_t xdr_mm_set_cdi_t(XDR *xdrs, mm_set_cdi_t *c);
bool_t xdr_mm_worm_t(XDR *xdrs, mm_worm_t *w);
bool_t xdr_mm_action(XDR *xdrs, mm_action *a);
bool_t xdr_rm_devop(XDR *xdrs, rm_devop *d);
bool_t xdr_rm_devop_multi(XDR *xdrs, rm_devop_multi *d);
bool_t xdr_rm_progress(XDR *xdrs, rm_progress *p);
bool_t xdr_rm_progress_multi(XDR *xdrs, rm_progress_multi *p);
bool_t xdr_rm_progress_v2(XDR *xdrs, rm_progress_v2 *p);
bool_t xdr_rm_session(XDR *xdrs, rm_session *s);
bool_t xdr_rm_session_v2(XDR *xdrs, rm_session_v2 *s);
bool_t xdr_rm_session_v3(XDR *xdrs, rm_session_v3 *s);
bool_t xdr_rm_session_v4(XDR *xdrs, rm_session_v4 *s);
bool_t xdr_rm_event(XDR *xdrs, rm_event *e);
// Fails to encode an empty list (absent head).
bool_t xdr_rm_event_lst(XDR *xdrs, rm_event_lst *head);
bool_t xdr_rm_mount_short(XDR *xdrs, rm_mount_short *m);
bool_t xdr_rm_mount(XDR *xdrs, rm_mount *m);
bool_t xdr_rm_mount_ext(XDR *xdrs, rm_mount_ext *m);
bool_t xdr_rm_volsel(XDR *xdrs, rm_volsel *v);
bool_t xdr_rm_volsel_v2(XDR *xdrs, rm_volsel_v2 *v);
bool_t xdr_rm_daemon(XDR *xdrs, rm_daemon *d);
bool_t xdr_rm_bupdate(XDR *xdrs, rm_bupdate *b);
bool_t xdr_rm_unmount(XDR *xdrs, rm_unmount *u);
bool_t xdr_rm_label_short(XDR *xdrs, rm_label_short *l);
bool_t xdr_rm_label(XDR *xdrs, rm_label *l);
bool_t xdr_rm_monitor_device_short(XDR *xdrs, rm_monitor_device_short *m);
bool_t xdr_rm_monitor_device(XDR *xdrs, rm_monitor_device *m);
bool_t xdr_rm_stage_info(XDR *xdrs, rm_stage_info *s);
bool_t xdr_rm_idxstat(XDR *xdrs, rm_idxstat *i);
bool_t xdr_rm_idxprog(XDR *xdrs, rm_idxprog *i);

// Shared field helpers for the other remote monitoring files.
namespace rm_wire {
// A string, "" when absent on encode; max bounds it.
bool_t text(XDR *xdrs, char **t, uint32_t max = 0xFFFFFFFFu);
// time32: 4 bytes on the wire, an int64_t in memory (fails when it does not fit).
bool_t time32(XDR *xdrs, int64_t *t);
}  // namespace rm_wire
