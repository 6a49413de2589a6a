// Reports to and questions of the remote monitoring program, each under one
// of the connection's retry disciplines (rm_client.h), and the session
// record helpers. Every function returns 0 or absent at once while remote
// monitoring is disabled for the thread, except qvrrm_error_ext (the
// suppression test comes first) and rm_get_protection_info. Records passed
// in stay the caller's. Per thread; only the suppression table is shared.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/rm_snrec.h"

// Events and errors. Sent results are the stub's token, else 0.
void *qvrrm_event(int32_t action, rm_event *event);
// Never gives up on busy errors (pausing between tries); 0 after any other.
void *qvrrm_event_ext(int32_t action, rm_event *event, attr *attrs);
void *qvrrm_error(rm_event *event);
// 1 (nothing sent) for a report suppressed as a repeat.
void *qvrrm_error_ext(rm_event *event, attr *attrs);
void qvrrm_report_event(const structext *msg, int32_t prio, const char *comp);
int qvrrm_report_event_to_server(const char *server, const structext *msg, int32_t prio,
                                 const char *comp);
// The same report, its failure returned (absent when sent, suppressed or
// disabled): message 199385 naming the server, with the last try's error.
// Each call waits the receive deadline at most (qvrrm_bind).
errinfo *qvrrm_post_event_to_server(const char *server, const structext *msg, int32_t prio,
                                    const char *comp);
int qvrrm_message(const structext *msg, const char *comp);
// Adds one entry to the caller's list (nothing sent); absent, or the system
// error 12 when the entry cannot be allocated.
errinfo *add_rm_event(rm_event_lst **list, int append, uint32_t tag, const char *comp, int32_t prio,
                      const structext *msg);
// Releases every entry of a list made by add_rm_event and clears it.
void free_rm_event_lst(rm_event_lst **list);
// A copy of the server's error, absent on success; message 99071 when no
// reply came in 4 tries. Errors are records of the thread's ring (never freed).
errinfo *qvrrm_batch_error(rm_event_lst *list, int32_t n);

// Device, progress and session reports.
void *qvrrm_devop(rm_devop *devop);
void *qvrrm_devop_multi(rm_devop_multi *devop);
void *qvrrm_progress(rm_progress *progress);
// Without the version-2 capability, procedure 47 with the counters
// saturated at 2^32-1.
void *qvrrm_progress_v2(rm_progress_v2 *progress);
void *qvrrm_session(rm_session_v4 *session);
// Stores the server's session id in session->rm_ssn_id and returns it.
uint32_t qvrrm_newsession(rm_session_v4 *session, rm_volsel_v2 *volsel);
void *qvrrm_update_ssn_prog_directly(uint32_t ssn_id, attr *attrs);
void *qvrrm_volsel_update(attr *attrs);
void qvrrm_indx_setinfo(const char *name, uint32_t v1, uint32_t v2, uint32_t v3);
int qvrrm_indx_setprogress(const char *name, const char *text);

// Media, label and device-monitoring requests (persistent).
rm_mount *rm_need(int recover, rm_mount *mount, rm_volsel_v2 *volsel, rm_mount *result);
rm_mount_ext *rm_need_ext(int recover, rm_mount_ext *mount, rm_volsel_v2 *volsel,
                          rm_mount_ext *result);
rm_daemon *qvrrm_broker(int32_t request, rm_volsel_v2 *volsel, rm_daemon *result);
rm_unmount *rm_broker_update(rm_bupdate *bupdate, attr *attrs, rm_unmount *result);
void *rm_label_done(int32_t a, int32_t b, const vol_t *vol, char *text, int64_t time, uint32_t n);
void *rm_label_fail(int32_t a, int32_t b, int32_t c, attr *attrs);
void *rm_monitor_device_done(int32_t a, bool_t flag, const vol_t *vol, char *text);
void *rm_monitor_device_fail(int32_t a, char *s1, char *s2);
void *rm_check_fs_done(int32_t a, char *s1, char *s2, int64_t time, int32_t b, val **values);
uint32_t qvrrm_last_update_time(char *s1, char *s2);

// Storage-node and dispatcher reports.
void *rm_snmd_status(snmd_info_t *info);
void *rm_snmd_mmd_status(uint32_t shortid, const resid *sn_id, snmd_state_t state,
                         const mmd_info_t *mmd);
void *rm_snmd_dev_op_status(uint32_t n, dev_op_update_t *update);
void *rm_snmd_zvop_update(rm_zvop_info_t *info);
void *rm_snmd_report_connectivity_check(rm_report_conn_check *report);
void *rm_disp_backupjob_status(disp_vmvane_async_bkpjob_op_ret *ret);
void *rm_disp_vmvane_status(disp_vmvane_async_vmvane_info_ret *ret);
void *rm_disp_decommission_status(disp_vmvane_async_decommission_ret *ret);
void *rm_disp_hypervisor_info_status(disp_hypervisor_async_info_ret *ret);
void *rm_disp_vmvanerecover_status(disp_vmvane_async_vmvanerecover_ret *ret);
void *rm_disp_vmvaneupdate_status(disp_vmvane_async_vmvaneupdate_ret *ret);

// Needs a handle already bound (without one: the system error ENOTCONN).
// *list_out (freed with free_protection_info) is set on success; the error
// otherwise (a record of the thread's ring).
errinfo *rm_get_protection_info(char *s1, char *s2, protection_info **list_out);

// Session records.
void free_rm_session(rm_session *session);
void free_rm_session_v2(rm_session_v2 *session);
void copy_rm_session(rm_session_v2 *dst, const rm_session_v2 *src);
void copy_rm_session_v3_to_v4(rm_session_v4 *dst, const rm_session_v3 *src);
void update_rm_session(rm_session_v2 *dst, const rm_session_v2 *src);
