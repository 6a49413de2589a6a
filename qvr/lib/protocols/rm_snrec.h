// Remote monitoring records of storage-node media daemons and their device
// operations, appliance-operation and connectivity reports, the
// dispatcher's asynchronous job results, and protection information.
// Conventions as in rm_rec.h; every errinfo* here is optional.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct val;

// Longest protection-information text and query string.
constexpr uint32_t RM_PROTECTION_TEXT_MAX = 1024;

typedef int32_t mm_control_t;
typedef int32_t snmd_state_t;
typedef int32_t dev_op_status_t;
typedef int32_t dev_op_type_t;
typedef int32_t sinfo_flags_t;
typedef int32_t snmd_monitor_media_t;
typedef int32_t sn_conn_check_type;
typedef int32_t sn_conn_check_type_t;

struct mmd_info_t {
    int32_t mmd_num;
    uint32_t mmd_pid;
    bool_t mmd_ndmp;
    char *mmd_host;
    mm_control_t mmd_status;
};
struct snode_info_t {
    resid sn_id;
    bool_t sn_ready;
    char *sn_name;
    uint32_t sn_mmd_info_len;
    mmd_info_t *sn_mmd_info_val;
};
struct snmd_info_t {
    uint32_t snmd_shortid;
    uint32_t snmd_dnum;
    uint32_t snmd_pid;
    snmd_state_t snmd_state;
    sinfo_flags_t snmd_flags;
    char *snmd_master_host;
    uint32_t snmd_snode_info_len;
    snode_info_t *snmd_snode_info_val;
};
struct snmd_stage_info_t {
    val *ssid_vl;
    char *dest_pool;
};
struct dev_op_update_t {
    uint32_t dou_num1;
    uint32_t dou_num2;
    int32_t dou_enum1;
    int32_t dou_enum2;
    vol_t *dou_vol;
    char *dou_text;
    int64_t dou_time;
    uint32_t dou_num3;
    snmd_stage_info_t dou_stage;
    int32_t dou_enum3;
    bool_t dou_flag;
    errinfo dou_err;  // inline; code 0: no error
};
struct rm_zvop_info_t {
    char *zvop_name;
    attr *zvop_attrs;
};
typedef rm_zvop_info_t *rm_zvop_info_p_t;
struct rm_report_conn_check {
    sn_conn_check_type cc_type;
    char *cc_target;
    attr *cc_attrs;
};
typedef rm_report_conn_check rm_report_conn_check_t;
struct rm_ss_status_check {
    val *ss_list;
};
typedef rm_ss_status_check rm_ss_status_check_t;

struct disp_vmvane_async_bkpjob_op_ret {
    int32_t dr_state;
    int32_t dr_int;
    char *dr_text1;
    char *dr_text2;
    errinfo *dr_err;
    val *dr_values1;
    val *dr_values2;
    val *dr_values3;
    attr *dr_attrs1;
    attr *dr_attrs2;
};
// A list of proxy agents; behind an optional pointer an empty list is one 0
// word, the list routine itself refuses an absent first node.
struct rm_disp_vmvane_proxy_agent {
    char *pa_text1;
    char *pa_text2;
    val *pa_values;
    char *pa_text3;
    char *pa_text4;
    rm_disp_vmvane_proxy_agent *next;
};
struct disp_vmvane_async_vmvane_info_ret {
    char *dr_text1;
    errinfo *dr_err;
    val *dr_values1;
    char *dr_text2, *dr_text3, *dr_text4, *dr_text5, *dr_text6, *dr_text7, *dr_text8, *dr_text9,
        *dr_text10;
    rm_disp_vmvane_proxy_agent *dr_agents;
    attr *dr_attrs1;
    attr *dr_attrs2;
};
struct disp_vmvane_async_decommission_ret {
    char *dr_text1;
    errinfo *dr_err;
    attr *dr_attrs1;
    attr *dr_attrs2;
};
typedef disp_vmvane_async_decommission_ret disp_hypervisor_async_info_ret;
typedef disp_vmvane_async_decommission_ret disp_vmvane_async_vmvanerecover_ret;
struct disp_vmvane_async_vmvaneupdate_ret {
    char *dr_text1;
    int32_t dr_key;
    errinfo *dr_err;
    attr *dr_attrs1;
    attr *dr_attrs2;
};

// A list of three texts of at most RM_PROTECTION_TEXT_MAX bytes a node.
struct protection_info {
    char *pi_text1;
    char *pi_text2;
    char *pi_text3;
    protection_info *next;
};
// Status 0: the optional list; 1: an error; any other status fails.
struct protection_info_reply {
    int32_t status;
    union {
        protection_info *list;
        errinfo err;
    } protection_info_reply_u;
};

bool_t xdr_mm_control_t(XDR *xdrs, mm_control_t *v);
bool_t xdr_snmd_state_t(XDR *xdrs, snmd_state_t *v);
bool_t xdr_dev_op_status_t(XDR *xdrs, dev_op_status_t *v);
bool_t xdr_dev_op_type_t(XDR *xdrs, dev_op_type_t *v);
bool_t xdr_sinfo_flags_t(XDR *xdrs, sinfo_flags_t *v);
bool_t xdr_snmd_monitor_media_t(XDR *xdrs, snmd_monitor_media_t *v);
bool_t xdr_sn_conn_check_type(XDR *xdrs, sn_conn_check_type *v);
bool_t xdr_sn_conn_check_type_t(XDR *xdrs, sn_conn_check_type_t *v);

bool_t xdr_mmd_info_t(XDR *xdrs, mmd_info_t *m);
bool_t xdr_snode_info_t(XDR *xdrs, snode_info_t *s);
bool_t xdr_snmd_info_t(XDR *xdrs, snmd_info_t *s);
bool_t xdr_snmd_stage_info_t(XDR *xdrs, snmd_stage_info_t *s);
bool_t xdr_dev_op_update_t(XDR *xdrs, dev_op_update_t *d);
bool_t xdr_rm_zvop_info_t(XDR *xdrs, rm_zvop_info_t *z);
bool_t xdr_rm_zvop_info_p_t(XDR *xdrs, rm_zvop_info_p_t *z);
bool_t xdr_rm_report_conn_check(XDR *xdrs, rm_report_conn_check *r);
bool_t xdr_rm_report_conn_check_t(XDR *xdrs, rm_report_conn_check_t *r);
bool_t xdr_rm_ss_status_check(XDR *xdrs, rm_ss_status_check *r);
bool_t xdr_rm_ss_status_check_t(XDR *xdrs, rm_ss_status_check_t *r);
bool_t xdr_disp_vmvane_async_bkpjob_op_ret(XDR *xdrs, disp_vmvane_async_bkpjob_op_ret *r);
bool_t xdr_rm_disp_vmvane_proxy_agent(XDR *xdrs, rm_disp_vmvane_proxy_agent *head);
bool_t xdr_disp_vmvane_async_vmvane_info_ret(XDR *xdrs, disp_vmvane_async_vmvane_info_ret *r);
bool_t xdr_disp_vmvane_async_decommission_ret(XDR *xdrs, disp_vmvane_async_decommission_ret *r);
bool_t xdr_disp_hypervisor_async_info_ret(XDR *xdrs, disp_hypervisor_async_info_ret *r);
bool_t xdr_disp_vmvane_async_vmvanerecover_ret(XDR *xdrs, disp_vmvane_async_vmvanerecover_ret *r);
bool_t xdr_disp_vmvane_async_vmvaneupdate_ret(XDR *xdrs, disp_vmvane_async_vmvaneupdate_ret *r);
// The list routine codes from the caller's first node; it refuses an absent one.
bool_t xdr_protection_info(XDR *xdrs, protection_info *head);
bool_t xdr_protection_info_reply(XDR *xdrs, protection_info_reply *r);
// Releases an owned list behind a pointer (every node) and clears it.
void free_protection_info(protection_info **list);
