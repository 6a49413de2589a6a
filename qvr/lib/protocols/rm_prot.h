// Client stubs of the remote monitoring program (390109 version 2) and
// their argument records.
//
// Two-way stubs call with a 25-second time-out. A stub with a result zeroes
// the caller's storage, calls, and returns the storage (the caller frees
// the decoded reply with the result's routine on __xdr), or absent after
// freeing a partial decode; a stub without a result returns a non-absent
// token or absent. One-way stubs send at once with a zero time-out and read
// no reply: RPC_SUCCESS and RPC_TIMEDOUT count as sent (46, 47 and 59 also
// RPC_PROCUNAVAIL). After absent the reason is the handle's error. Stubs
// keep nothing; calls on one handle must not overlap. A required record
// given absent sends nothing and returns absent.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mdb_op.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/rm_snrec.h"

struct CLIENT;

constexpr unsigned long QVRRM_PROG = 390109;
constexpr unsigned long QVRRM_VERS = 2;
constexpr long QVRRM_TIMEOUT_SEC = 25;

enum : unsigned long {
    RMPROC_NULL = 0,
    RMPROC_DEVOP = 1,
    RMPROC_PROGRESS = 2,
    RMPROC_SESSION = 3,
    RMPROC_EVENT = 6,
    RMPROC_ERROR = 7,
    RMPROC_BROKER = 8,
    RMPROC_BROKER_UPDATE_OLD = 9,
    RMPROC_SAVE_NEED_OLD = 10,
    RMPROC_RECOVER_NEED_OLD = 11,
    RMPROC_LABEL_DONE_OLD = 12,
    RMPROC_LABEL_FAIL = 13,
    RMPROC_INDX_SETINFO = 14,
    RMPROC_INDX_SETPROGRESS = 15,
    RMPROC_NEWSESSION = 16,
    RMPROC_MONITOR_DEVICE_DONE_OLD = 17,
    RMPROC_MONITOR_DEVICE_FAIL = 18,
    RMPROC_CHECK_FS_DONE = 20,
    RMPROC_LAST_UPDATE_TIME = 21,
    RMPROC_SAVE_NEED = 22,
    RMPROC_RECOVER_NEED = 23,
    RMPROC_LABEL_DONE = 24,
    RMPROC_MONITOR_DEVICE_DONE = 25,
    RMPROC_BROKER_UPDATE = 26,
    RMPROC_BROKER_UPDATE_ASYNC = 27,
    RMPROC_LABEL_DONE_ASYNC = 28,
    RMPROC_LABEL_FAIL_ASYNC = 29,
    RMPROC_MONITOR_DEVICE_DONE_ASYNC = 30,
    RMPROC_MONITOR_DEVICE_FAIL_ASYNC = 31,
    RMPROC_CHECK_FS_DONE_ASYNC = 32,
    RMPROC_EVENT_ASYNC = 33,
    RMPROC_DOES_MORE_ASYNC = 34,
    RMPROC_VOLSEL_UPDATE = 35,
    RMPROC_SESSION_2 = 36,
    RMPROC_NEWSESSION_2 = 37,
    RMPROC_SNMD_MMD_STATUS = 38,
    RMPROC_SNMD_STATUS = 39,
    RMPROC_SNMD_DEV_OP_STATUS = 40,
    RMPROC_MDBOP = 41,
    RMPROC_MDBOP_STATUS = 42,
    RMPROC_SESSION_3 = 43,
    RMPROC_NEWSESSION_3 = 44,
    RMPROC_UPDATE_SSN_PROG_DIRECTLY = 45,
    RMPROC_DEVOP_MULTI = 46,
    RMPROC_PROGRESS_MULTI = 47,
    RMPROC_SAVE_NEED_EXT = 48,
    RMPROC_RECOVER_NEED_EXT = 49,
    RMPROC_SNMD_ZVOP_UPDATE = 50,
    RMPROC_EVENT_EXT = 51,
    RMPROC_ERROR_EXT = 52,
    RMPROC_EVENT_ASYNC_EXT = 53,
    RMPROC_BATCH_ERROR = 54,
    RMPROC_DISP_BKUPJOB = 55,
    RMPROC_DISP_VMVANE_STAT = 56,
    RMPROC_DISP_DECOMMISSION = 57,
    RMPROC_HAS_PROGRESS_2 = 58,
    RMPROC_PROGRESS_2 = 59,
    RMPROC_DISP_HYPERVISOR_INFO = 60,
    RMPROC_DISP_VMVANERECOVER = 61,
    RMPROC_DISP_VMVANEUPDATE = 62,
    RMPROC_VALIDATE_DEVICELESS_SESSION = 63,
    RMPROC_SNMD_REPORT_CONN_CHECK = 64,
    RMPROC_GET_PROTECTION_INFO = 65,
    RMPROC_BROKER_2 = 66,
    RMPROC_SESSION_4 = 67,
    RMPROC_NEWSESSION_4 = 68,
    RMPROC_SAVE_NEED_2 = 69,
    RMPROC_SAVE_NEED_EXT_2 = 70,
};

// Argument records with more than one field, in wire order. `&` fields of
// the tables are pointers that must be present.
struct RM_EVENT_args {
    int32_t action;
    rm_event *event;
};
typedef RM_EVENT_args RM_EVENT_ASYNC_args;
struct RM_EVENT_EXT_args {
    int32_t action;
    rm_event *event;
    attr *attrs;
};
typedef RM_EVENT_EXT_args RM_EVENT_ASYNC_EXT_args;
struct RM_ERROR_EXT_args {
    rm_event *event;
    attr *attrs;
};
struct RM_BROKER_args {
    int32_t request;
    rm_volsel *volsel;
};
struct RM_BROKER_2_args {
    int32_t request;
    rm_volsel_v2 *volsel;
};
struct RM_SAVE_NEED_OLD_args {
    rm_mount_short *mount;
    rm_volsel *volsel;
};
struct RM_SAVE_NEED_args {
    rm_mount *mount;
    rm_volsel *volsel;
};
struct RM_SAVE_NEED_EXT_args {
    rm_mount_ext *mount;
    rm_volsel *volsel;
};
struct RM_SAVE_NEED_2_args {
    rm_mount *mount;
    rm_volsel_v2 *volsel;
};
struct RM_SAVE_NEED_EXT_2_args {
    rm_mount_ext *mount;
    rm_volsel_v2 *volsel;
};
struct RM_NEWSESSION_args {
    rm_session *session;
    rm_volsel *volsel;
};
struct RM_NEWSESSION_2_args {
    rm_session_v2 *session;
    rm_volsel *volsel;
};
typedef RM_NEWSESSION_2_args RM_NEWSESSION_3_args;
struct RM_NEWSESSION_4_args {
    rm_session_v4 *session;
    rm_volsel_v2 *volsel;
};
struct RM_LABEL_FAIL_args {
    int32_t a;
    int32_t b;
    int32_t c;
    attr *attrs;
};
typedef RM_LABEL_FAIL_args RM_LABEL_FAIL_ASYNC_args;
struct RM_MONITOR_DEVICE_FAIL_args {
    int32_t a;
    char *s1;
    char *s2;
};
typedef RM_MONITOR_DEVICE_FAIL_args RM_MONITOR_DEVICE_FAIL_ASYNC_args;
// values: an optional pointer to an optional list (two present flags).
struct RM_CHECK_FS_DONE_args {
    rm_stage_info *stage;
    val **values;
};
typedef RM_CHECK_FS_DONE_args RM_CHECK_FS_DONE_ASYNC_args;
struct RM_BROKER_UPDATE_args {
    rm_bupdate *bupdate;
    attr *attrs;
};
typedef RM_BROKER_UPDATE_args RM_BROKER_UPDATE_ASYNC_args;
struct RM_LAST_UPDATE_TIME_args {
    char *s1;
    char *s2;
};
struct RM_SNMD_MMD_STATUS_args {
    snmd_info_t *info;
    snode_info_t *node;
};
struct RM_SNMD_DEV_OP_STATUS_args {
    uint32_t n;
    dev_op_update_t *update;
};
struct RM_UPDATE_SSN_PROG_DIRECTLY_args {
    uint32_t ssn_id;
    attr *attrs;
};
struct RM_BATCH_ERROR_args {
    rm_event_lst *list;
    int32_t n;
};
struct RM_VALIDATE_DEVICELESS_SESSION_args {
    ssid_t ssid;
    uint32_t value;
    int32_t mode;
};
struct RM_GET_PROTECTION_INFO_args {
    char *s1;
    char *s2;
};
// op: the operation behind two pointers (two present flags on the wire).
struct RM_MDBOP_args {
    mdb_op_t_p *op;
};
struct RM_MDBOP_STATUS_args {
    uint32_t op_id;
};

bool_t xdr_RM_EVENT_args(XDR *xdrs, RM_EVENT_args *a);
bool_t xdr_RM_EVENT_EXT_args(XDR *xdrs, RM_EVENT_EXT_args *a);
bool_t xdr_RM_ERROR_EXT_args(XDR *xdrs, RM_ERROR_EXT_args *a);
bool_t xdr_RM_BROKER_args(XDR *xdrs, RM_BROKER_args *a);
bool_t xdr_RM_BROKER_2_args(XDR *xdrs, RM_BROKER_2_args *a);
bool_t xdr_RM_SAVE_NEED_OLD_args(XDR *xdrs, RM_SAVE_NEED_OLD_args *a);
bool_t xdr_RM_SAVE_NEED_args(XDR *xdrs, RM_SAVE_NEED_args *a);
bool_t xdr_RM_SAVE_NEED_EXT_args(XDR *xdrs, RM_SAVE_NEED_EXT_args *a);
bool_t xdr_RM_SAVE_NEED_2_args(XDR *xdrs, RM_SAVE_NEED_2_args *a);
bool_t xdr_RM_SAVE_NEED_EXT_2_args(XDR *xdrs, RM_SAVE_NEED_EXT_2_args *a);
bool_t xdr_RM_NEWSESSION_args(XDR *xdrs, RM_NEWSESSION_args *a);
bool_t xdr_RM_NEWSESSION_2_args(XDR *xdrs, RM_NEWSESSION_2_args *a);
bool_t xdr_RM_NEWSESSION_3_args(XDR *xdrs, RM_NEWSESSION_3_args *a);
bool_t xdr_RM_NEWSESSION_4_args(XDR *xdrs, RM_NEWSESSION_4_args *a);
bool_t xdr_RM_LABEL_FAIL_args(XDR *xdrs, RM_LABEL_FAIL_args *a);
bool_t xdr_RM_MONITOR_DEVICE_FAIL_args(XDR *xdrs, RM_MONITOR_DEVICE_FAIL_args *a);
bool_t xdr_RM_CHECK_FS_DONE_args(XDR *xdrs, RM_CHECK_FS_DONE_args *a);
bool_t xdr_RM_BROKER_UPDATE_args(XDR *xdrs, RM_BROKER_UPDATE_args *a);
bool_t xdr_RM_LAST_UPDATE_TIME_args(XDR *xdrs, RM_LAST_UPDATE_TIME_args *a);
bool_t xdr_RM_SNMD_MMD_STATUS_args(XDR *xdrs, RM_SNMD_MMD_STATUS_args *a);
bool_t xdr_RM_SNMD_DEV_OP_STATUS_args(XDR *xdrs, RM_SNMD_DEV_OP_STATUS_args *a);
bool_t xdr_RM_UPDATE_SSN_PROG_DIRECTLY_args(XDR *xdrs, RM_UPDATE_SSN_PROG_DIRECTLY_args *a);
bool_t xdr_RM_BATCH_ERROR_args(XDR *xdrs, RM_BATCH_ERROR_args *a);
bool_t xdr_RM_VALIDATE_DEVICELESS_SESSION_args(XDR *xdrs, RM_VALIDATE_DEVICELESS_SESSION_args *a);
// Fails to encode a string longer than RM_PROTECTION_TEXT_MAX.
bool_t xdr_RM_GET_PROTECTION_INFO_args(XDR *xdrs, RM_GET_PROTECTION_INFO_args *a);
bool_t xdr_RM_MDBOP_args(XDR *xdrs, RM_MDBOP_args *a);
bool_t xdr_RM_MDBOP_STATUS_args(XDR *xdrs, RM_MDBOP_STATUS_args *a);

void *clntrm_null_2(CLIENT *clnt);
void *clntrm_devop_2(rm_devop *devop, CLIENT *clnt);
void *clntrm_progress_2(rm_progress *progress, CLIENT *clnt);
void *clntrm_session_2(rm_session *session, CLIENT *clnt);
void *clntrm_event_2(int32_t action, rm_event *event, CLIENT *clnt);
void *clntrm_error_2(rm_event *event, CLIENT *clnt);
rm_daemon *clntrm_broker_2(int32_t request, rm_volsel *volsel, CLIENT *clnt, rm_daemon *res);
rm_unmount *clntrm_broker_update_old_2(rm_bupdate *bupdate, CLIENT *clnt, rm_unmount *res);
rm_mount_short *clntrm_save_need_old_2(rm_mount_short *mount, rm_volsel *volsel, CLIENT *clnt,
                                       rm_mount_short *res);
rm_mount_short *clntrm_recover_need_old_2(rm_mount_short *mount, CLIENT *clnt, rm_mount_short *res);
void *clntrm_label_done_old_2(rm_label_short *label, CLIENT *clnt);
void *clntrm_label_fail_2(int32_t a, int32_t b, int32_t c, attr *attrs, CLIENT *clnt);
void *clntrm_indx_setinfo_2(rm_idxstat *stat, CLIENT *clnt);
void *clntrm_indx_setprogress_2(rm_idxprog *prog, CLIENT *clnt);
uint32_t *clntrm_newsession_2(rm_session *session, rm_volsel *volsel, CLIENT *clnt, uint32_t *res);
void *clntrm_monitor_device_done_old_2(rm_monitor_device_short *m, CLIENT *clnt);
void *clntrm_monitor_device_fail_2(int32_t a, char *s1, char *s2, CLIENT *clnt);
void *clntrm_check_fs_done_2(rm_stage_info *stage, val **values, CLIENT *clnt);
uint32_t *clntrm_last_update_time_2(char *s1, char *s2, CLIENT *clnt, uint32_t *res);
rm_mount *clntrm_save_need_2(rm_mount *mount, rm_volsel *volsel, CLIENT *clnt, rm_mount *res);
rm_mount *clntrm_recover_need_2(rm_mount *mount, CLIENT *clnt, rm_mount *res);
void *clntrm_label_done_2(rm_label *label, CLIENT *clnt);
void *clntrm_monitor_device_done_2(rm_monitor_device *m, CLIENT *clnt);
rm_unmount *clntrm_broker_update_2(rm_bupdate *bupdate, attr *attrs, CLIENT *clnt, rm_unmount *res);
void *clntrm_broker_update_async_2(rm_bupdate *bupdate, attr *attrs, CLIENT *clnt);
void *clntrm_label_done_async_2(rm_label *label, CLIENT *clnt);
void *clntrm_label_fail_async_2(int32_t a, int32_t b, int32_t c, attr *attrs, CLIENT *clnt);
void *clntrm_monitor_device_done_async_2(rm_monitor_device *m, CLIENT *clnt);
void *clntrm_monitor_device_fail_async_2(int32_t a, char *s1, char *s2, CLIENT *clnt);
void *clntrm_check_fs_done_async_2(rm_stage_info *stage, val **values, CLIENT *clnt);
void *clntrm_event_async_2(int32_t action, rm_event *event, CLIENT *clnt);
void *clntrm_does_more_async_2(CLIENT *clnt);
void *clntrm_volsel_update_2(attr *attrs, CLIENT *clnt);
void *clntrm_session_2_2(rm_session_v2 *session, CLIENT *clnt);
uint32_t *clntrm_newsession_2_2(rm_session_v2 *session, rm_volsel *volsel, CLIENT *clnt,
                                uint32_t *res);
void *clntrm_snmd_mmd_status_2(snmd_info_t *info, snode_info_t *node, CLIENT *clnt);
void *clntrm_snmd_status_2(snmd_info_t *info, CLIENT *clnt);
void *clntrm_snmd_dev_op_status_2(uint32_t n, dev_op_update_t *update, CLIENT *clnt);
// 41: *res the operation id. 42: the caller frees the reply with
// xdr_mdb_op_result_t on __xdr.
uint32_t *clntrm_mdbop_2(mdb_op_t_p *op, CLIENT *clnt, uint32_t *res);
mdb_op_result_t *clntrm_mdbop_status_2(uint32_t op_id, CLIENT *clnt, mdb_op_result_t *res);
void *clntrm_session_3_2(rm_session_v3 *session, CLIENT *clnt);
uint32_t *clntrm_newsession_3_2(rm_session_v3 *session, rm_volsel *volsel, CLIENT *clnt,
                                uint32_t *res);
void *clntrm_update_ssn_prog_directly_2(uint32_t ssn_id, attr *attrs, CLIENT *clnt);
void *clntrm_devop_multi_2(rm_devop_multi *devop, CLIENT *clnt);
void *clntrm_progress_multi_2(rm_progress_multi *progress, CLIENT *clnt);
rm_mount_ext *clntrm_save_need_ext_2(rm_mount_ext *mount, rm_volsel *volsel, CLIENT *clnt,
                                     rm_mount_ext *res);
rm_mount_ext *clntrm_recover_need_ext_2(rm_mount_ext *mount, CLIENT *clnt, rm_mount_ext *res);
void *clntrm_snmd_zvop_update_2(rm_zvop_info_t *info, CLIENT *clnt);
void *clntrm_event_ext_2(int32_t action, rm_event *event, attr *attrs, CLIENT *clnt);
void *clntrm_error_ext_2(rm_event *event, attr *attrs, CLIENT *clnt);
void *clntrm_event_async_ext_2(int32_t action, rm_event *event, attr *attrs, CLIENT *clnt);
errinfo *clntrm_batch_error_2(rm_event_lst *list, int32_t n, CLIENT *clnt, errinfo *res);
void *clntrm_vmvane_disp_async_bkupjob_status_update_2(disp_vmvane_async_bkpjob_op_ret *r,
                                                       CLIENT *clnt);
void *clntrm_vmvane_disp_async_vmvane_stat_update_2(disp_vmvane_async_vmvane_info_ret *r,
                                                    CLIENT *clnt);
void *clntrm_vmvane_disp_async_decommission_update_2(disp_vmvane_async_decommission_ret *r,
                                                     CLIENT *clnt);
void *clntrm_has_progress_2_2(CLIENT *clnt);
void *clntrm_progress_2_2(rm_progress_v2 *progress, CLIENT *clnt);
void *clntrm_hyp_disp_async_hypervisor_info_update_2(disp_hypervisor_async_info_ret *r,
                                                     CLIENT *clnt);
void *clntrm_vmvane_disp_async_vmvanerecover_update_2(disp_vmvane_async_vmvanerecover_ret *r,
                                                      CLIENT *clnt);
void *clntrm_vmvane_disp_async_vmvaneupdate_update_2(disp_vmvane_async_vmvaneupdate_ret *r,
                                                     CLIENT *clnt);
bool_t *clntrm_validate_deviceless_session_2(ssid_t ssid, uint32_t value, int32_t mode,
                                             CLIENT *clnt, bool_t *res);
void *clntrm_snmd_report_conn_check_2(rm_report_conn_check *report, CLIENT *clnt);
protection_info_reply *clntrm_get_protection_info_2(char *s1, char *s2, CLIENT *clnt,
                                                    protection_info_reply *res);
rm_daemon *clntrm_broker_2_2(int32_t request, rm_volsel_v2 *volsel, CLIENT *clnt, rm_daemon *res);
void *clntrm_session_4_2(rm_session_v4 *session, CLIENT *clnt);
uint32_t *clntrm_newsession_4_2(rm_session_v4 *session, rm_volsel_v2 *volsel, CLIENT *clnt,
                                uint32_t *res);
rm_mount *clntrm_save_need_2_2(rm_mount *mount, rm_volsel_v2 *volsel, CLIENT *clnt, rm_mount *res);
rm_mount_ext *clntrm_save_need_ext_2_2(rm_mount_ext *mount, rm_volsel_v2 *volsel, CLIENT *clnt,
                                       rm_mount_ext *res);
