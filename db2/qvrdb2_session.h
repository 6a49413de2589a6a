// The vendor library's control block (DB2's vendor control block), the vendor
// record, the debug files, the kill file and the small exports.
//
// State: a control block per sqluvint, owned by the library from
// qvrdb2_create_session to qvrdb2_delete_session; the texts and the vector
// it points to are its own. Process-wide: the initial global debug file
// (Qvrdb2_debug_default_log_fhp, its path beside it), opened by each session
// start and closed whenever a control block is deleted. One thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "db2/db2_vendor.h"
#include "module/log/krix_debuglog.h"
#include "module/log/tqv_logger.h"
#include "xbsa/xbsa.h"

struct val;

inline constexpr int QVRDB2_ENVP_SLOTS = 101;
inline constexpr int QVRDB2_ENVP_MAX = 99;

struct qvrdb2_session_t {
    BSA_Handle bsa_handle;
    FILE *fp;
    tqv_logger_t logger;
    logger_design logger_settings;
    int32_t action;
    int32_t status;
    uint16_t num_sessions;
    ObjectDescriptor objdesc;
    QueryDescriptor querydesc;
    char **envp;
    int32_t previous_version;
    int32_t last_object;
    char *debug_file_name;
    int32_t debug_level;
    int32_t debug_lock;
    int32_t dedup;
    int64_t qx_time;
    char *query_pattern;
    char *hard_session_limit;
    char *kill_file;
    char *kill_host;
    val *encryption_phrases;
    uint32_t parent_jobid;
    int32_t job_registered;
    char *db2instance;
    char *prune_scope;
    char *client_name_note;  // why the server gave no canonical client name, or none
};

// 0, or 11 when memory is short. The logger may be absent (tracing then goes
// to the trace writer only).
int qvrdb2_create_session(qvrdb2_session_t **out);
// Frees the block and all it owns, then closes the initial global debug file.
// Absent is accepted.
void qvrdb2_delete_session(qvrdb2_session_t *session);
int qvrdb2_create_vendor_session(Vendor_info **out);
void qvrdb2_delete_vendor_session(Vendor_info *info);
// The value of the last NAME= entry of the block's vector, else of the
// process environment; borrowed.
const char *qvrdb2_getenvp(qvrdb2_session_t *session, const char *name);

// The process-wide initial debug file; absent when it cannot be opened.
FILE *qvrdb2_open_initial_global_debug_file();
void qvrdb2_close_initial_global_debug_file();
// The path the initial global debug file was opened at ("" when none).
const char *qvrdb2_initial_global_debug_file_name();
// Opens the block's own debug file for appending; never follows a final
// symbolic link. Absent when the block already has one or it cannot be made.
FILE *qvrdb2_open_debug_file(qvrdb2_session_t *session, const char *path);
void qvrdb2_close_debug_file(qvrdb2_session_t *session, const char *path);
void qvrdb2_chmod_log_files();
// Static buffer, overwritten by the next call.
const char *get_default_lib_log_name();
const char *get_lib_binary_name();

// 1 when the block's kill file names this host and put (1) or get (0) must
// stop: put stops when the file is gone, get when it exists.
int qvrdb2_killed(const qvrdb2_session_t *session, int put);

// Writes "Line = site rc = code" into the record and clears its reserve.
void qvrdb2_set_site(Return_code *rc, int site, int code);

extern "C" {
void setSignals();
// New texts the caller frees (free()); absent for an absent or empty input.
char *get_saveset_name(const char *owner, const char *object_space);
char *get_job_name(int job_type, const QueryDescriptor *descriptor);
void set_qvr_encryption_phrases(const val *phrases);
void LockBSASection(int mode);
void UnlockBSASection(int mode);
void db2VendorQueryApiVersion(uint32_t *version);
}
