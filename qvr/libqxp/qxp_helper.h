// The plug-in library's work with the backup server: the policy through the
// dispatcher, jobs, statistics, the device, and the backup and recover
// sessions. All of it runs in the calling thread against its own session
// state and blocks it. Errors are message-ring records of the library
// (msg_free releases their texts); absent means success.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct attr;
struct device_info;
struct errinfo;
struct backup_st;
struct policy_st;

// Fills the empty policy record from the dispatcher's policy look-up
// (opcode 25, a limit of 100,000 s) for the backup's parent job, policy,
// workflow and action. Error 22 without enough to ask with, or when the
// answer names another policy or none (the record then stays empty); the
// dispatcher's own errors are returned as they come. Blocks the thread.
errinfo *qxp_fill_policy_st_from_rap_db(backup_st *b, policy_st *p);

struct job_st;

// Creates the session's job at the job daemon with the job's attributes
// (client, name, start time, level, its own attributes, and for a recover
// the source and destination hosts); the job id and channel are kept in
// the thread's session state. A channel left from before is closed first.
errinfo *qxp_create_job(job_st *job);
// Ends the thread's job with the completion attributes ("failed" unless
// completion is 2); the thread's channel and job id are cleared in every
// case. Without a channel or id nothing is sent.
errinfo *qxp_terminate_job(job_st *job);

// The statistics of the backup: the start part replaces the thread's, the
// final part is merged in and sent with the save-set id (then cleared).
void qxp_send_backup_statistics(backup_st *b, uint32_t completion, bool final);
// The save-session start with its retries while the server is busy (at
// most 160 attempts, pauses from 30 s growing to at most 600 s); after the
// last, error 18 "cannot start backup session, QX server very busy".
errinfo *backup_start_session(backup_st *b);
// Whether a failed start is worth another attempt (busy or transient).
bool okay_to_retry(const errinfo *err);
// The backup's start and end with the server (see qxp_start_backup_session).
errinfo *qxp_start_backup_session_helper(backup_st *b, device_info *device);
errinfo *qxp_end_backup_session_helper(backup_st *b);
// Shared by progress reports and the ends; final reports close the counts.
errinfo *qxp_update_session_progress_helper(int64_t bytes_done, int64_t bytes_total,
                                            uint64_t files_done, uint64_t files_total, attr *attrs,
                                            bool final);
// Aborts the open session: status 4 to the storage daemon, the job ended as
// failed, qvr_end; the state is idle afterwards. Returns qvr_end's error.
errinfo *qxp_abort_session_helper(const char *reason);
// The library's start, once per process: UTF-8 printing, the portability
// layer as "QX Client Plugin", the client library for this host and server
// as the authentication target under the module's application identity; and
// per thread the default log level 4 when none was set. An empty server is
// a failed check only (logged).
void qxp_lib_init(const char *server);
// qxp_lib_init, then the thread connected to server anew (qvr_exit, qvr_init).
errinfo *qxp_connect(const char *server);

// At the final report of a backup whose save set's file this session
// writes itself (Client Direct), *bytes becomes the file's size and the file
// is sought there; with nothing to settle, success unchanged. Error 1 when
// *bytes is negative, no backup is open, the file state is another save
// set's, or the size or the seek fails.
errinfo *qxp_set_file_offset(int64_t *bytes);

struct qxp_app_info_request;
struct qxp_value_list;
// The "application information" values of the request's NDMP client from
// its server's resource database into values (see qxp_get_app_info).
errinfo *qxp_get_app_info_helper(const qxp_app_info_request *request, qxp_value_list *values);

struct dfile_info_t;

// The device of the session's save set from the storage daemon; the
// password is unscrambled into device->password (a secret: never logged).
// With an open backup whose Client Direct file state (state, may be absent)
// is ssid's, device->ssidfile_fd is that file's descriptor (the session's,
// for the caller to write the save set through), else -1. A storage daemon
// that cannot answer leaves the record empty; never fails.
errinfo *qxp_get_device_info(const dfile_info_t *state, char **ssidfile_path, attr **aux,
                             device_info *device, const qjui_t *ssid);

// The first clone of the save set from the media database into *out (0 on
// error); error 1 when the record is not there.
errinfo *qxp_get_first_cloneid_from_ssid(uint64_t *out, const qjui_t *ssid);

struct recover_st;
struct recover_out_st;
struct ss_t;

// Whether the clone is in the save set's record (fetched when absent);
// error 1 when the save set is not in the media database.
errinfo *qxp_check_cloneid(ss_t *ss, uint64_t cloneid, int *is_valid, const qjui_t *ssid);
// The save set's name, time, client, size, clones and attributes into the
// record and out->ss_attrs; error 14 for a zero id, 1 when the media
// database lacks it, 16 for a clone not in it.
errinfo *qxp_check_recover_ss(recover_st *r, recover_out_st *out);
// The one-entry recover list of the whole save set (replaces r->rlist).
void qxp_build_rlist(recover_st *r);
// The recover session start (at most 20 attempts 30 s apart while the
// server is busy), the recover start request and the media daemon bound to
// its stream; error 17 when the server stays busy or names no stream. The
// server's reply is kept in r->rsi.
errinfo *recover_start_session(recover_st *r);
// Asks the media daemon to load the image of the clone to read; 17 without
// a recover list, 14 without a cover record, 16 when no clone can be read.
errinfo *qxp_load_backup_image(recover_st *r);
// The recover's start and end with the server (see qxp_start_recover_session).
// A failed start has run the abort: nothing stays open.
errinfo *qxp_start_recover_session_helper(recover_st *r, recover_out_st *out);
errinfo *qxp_end_recover_session_helper(recover_st *r);

// For an appliance pool ("QVR pool" whose first device is of media type
// Stovane): that device's fibre-channel switch and host into *enabled and
// *fc_host (each replaced). Errors 97995/97996 when the pool names no device.
errinfo *get_zvfc_info_from_pool(const char *pool, char **enabled, char **fc_host);
// The IP host name of the appliance whose fibre-channel host is fc_host,
// from the server's resource database, into *ip_host (replaced).
errinfo *qxp_get_zvhostname_from_zvfchost(const char *fc_host, char **ip_host);
// For a device host "ZFC-<fc host>": *enabled "Yes", *fc_host and *ip_host
// (each replaced); any other non-blank host succeeds without values. An
// empty or blank host, or nothing after "ZFC-", is an error.
errinfo *qxp_get_zvfc_from_device_host(const char *host, char **enabled, char **fc_host,
                                       char **ip_host);
