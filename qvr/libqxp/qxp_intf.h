// The face of the plug-in library: the log options and messages of the
// calling thread, and its one backup or recover session at a time. Every
// function returns a qxp_errinfo that the caller frees with its pfn_free,
// or absent on success.
#pragma once

#include <cstdint>

#include "qvr/libqxp/qxp_state.h"
#include "qvr/libqxp/qxp_util.h"

// Sets the thread's log level and the caller's log function (absent: none);
// always absent.
qxp_errinfo *qxp_set_log_options(uint32_t level, qxp_log_fn func);
// Writes message ("message - unspecified" when absent) through the plug-in
// log with that flag and level; always absent.
qxp_errinfo *qxp_log_message(int flag, int level, const char *message);
int qxp_is_backup_session();
int qxp_is_recover_session();

// The caller's backup request; only read.
struct qxp_backup_request {
    const char *server, *client;
    uint32_t type;   // 1 standard, 2 VMware proxy, 3 NDMP interface
    uint32_t level;  // index into QXP_BACKUP_LEVEL_STR, at most 15
    uint32_t has_policy;
    const char *policy, *jobid_str;
    uint64_t browse, retention;
    const char *pool, *ssname;
    qxp_attr_list *params;  // required and valid
    const char *preferred_volume_id;
};

// Opens a backup session (job, policy, save session with retries, first
// progress). On success *out is a new backup_out_st the caller frees; on
// failure it is absent and nothing stays open. A session already open in
// the thread: error 4 or 6 without contacting the server.
qxp_errinfo *qxp_start_backup_session(const qxp_backup_request *req, backup_out_st **out);
// Closes the open backup with its final counts; sets "first_clone_id_for_ssid"
// and "saveset_id" into out_params when given. The thread is idle after,
// also on failure; a failed end ends the job as failed.
qxp_errinfo *qxp_end_backup_session(qxp_attr_list *ss_attrs, uint64_t bytes, uint64_t files,
                                    qxp_attr_list *out_params);
// The caller's recover request; only read.
struct qxp_recover_request {
    const char *server, *client;
    uint32_t type;  // 1 standard, 2 VMware proxy, 3 NDMP interface
    // The save-set id as text; with ext_attrs a decimal 64-bit number.
    const char *ssid_str;
    const char *cloneid_str;  // absent or empty: any clone
    uint64_t reserved;
    qxp_attr_list *params;  // optional; valid when given
    attr *ext_attrs;        // optional extra session attributes, borrowed
};

// Opens a recover session of the save set (media database, job, session
// and recover starts with busy retries, the device). On success *out is a
// new recover_out_st the caller frees and the thread holds the recover
// stream (qxp_state's rsi, rsi_id); on failure *out is absent and nothing
// stays open. A session already open: error 4 or 6.
qxp_errinfo *qxp_start_recover_session(const qxp_recover_request *req, recover_out_st **out);
// Closes the open recover with its final counts and ends the job; the
// thread is idle after, also on failure (the job then ends as failed).
qxp_errinfo *qxp_end_recover_session(qxp_attr_list *params, uint64_t bytes, uint64_t files,
                                     uint64_t reserved);
// Reports progress to the storage daemon; negative byte counts: error 13.
qxp_errinfo *qxp_update_session_progress(int64_t bytes_done, int64_t bytes_total,
                                         uint64_t files_done, uint64_t files_total,
                                         qxp_attr_list *params);
// Aborts the open session (reason "reason - unspecified" when absent).
qxp_errinfo *qxp_abort_session(const char *reason);

// Whose application information to read: an NDMP client of a server. All
// three texts must be non-empty; only read.
struct qxp_app_info_request {
    const char *server, *client;
    const char *app;  // required; its role is the caller's
};
// Adds the client resource's "application information" values to values,
// an empty list of the caller's, which then ends with them last first.
// reserved must point to an absent value. Error 13 for an unacceptable
// call; the resource database's own errors as they come. Blocks the thread.
qxp_errinfo *qxp_get_app_info(const qxp_app_info_request *request, void **reserved,
                              qxp_value_list *values);
