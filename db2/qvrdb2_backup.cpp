// DB2 image and log object names, and the backup data path: sqluvput and sqluvend.
#include "db2/qvrdb2_backup.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/qvrdb2_cause.h"
#include "db2/qvrdb2_jobs.h"
#include "db2/qvrdb2_trace.h"
#include "messages/msgrec.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_options.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_session.h"

namespace {

// Names the storage object for a DB2 image or log, sends its buffers through XBSA and closes the
// session. The two naming functions fill the session's descriptor; the first sqluvput creates the
// object from it, and later ones only send data. sqluvend ends the data, votes, terminates and
// deletes the session, for restores and queries as well. The session's status links these calls:
// READY means no object yet, OPEN means data may follow, and FAILED turns even a requested commit
// into an abort.
constexpr int kErrCode = 53000;

// Logs the record and frees it, so callers hand over a fresh one and forget it.
void report(tqv_logger_t logger, errinfo *rec)
{
    tqv_logger_errinfo_msg_level(logger, 0, rec);
    msg_free(rec);
}

// Keeps the last character, so "05" gives "5" and "00" gives "0", not an empty text. The result
// points into s and lives no longer than s does.
const char *no_leading_zeros(const char *s)
{
    if (!s)
        return "";
    while (s[0] == '0' && s[1])
        ++s;
    return s;
}

// Null and empty texts count as blank. The cast matters because isspace is undefined for negative
// char values.
bool blank(const char *s)
{
    for (; s && *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

std::string node_name(const DB2_info *info)
{
    // The precision pads to four digits but does not cut: 3 gives NODE0003 and 12345 gives
    // NODE12345.
    char node[32];
    snprintf(node, sizeof node, "NODE%.*d", 4, info->nodeNum);
    return node;
}

// The description: version prefix, DEDUP, the kind, the database name.
void set_description(ObjectDescriptor *d, const qvrdb2_session_t *s, const DB2_info *info,
                     const char *kind)
{
    std::string text = qvrdb2_version_prefix(info);
    if (s->dedup)
        text += ":DEDUP";
    text += ":";
    text += kind;
    text += ":";
    // The blank test also keeps a null name from being appended, which std::string does not allow.
    text += blank(info->dbname) ? "NULL_DB" : info->dbname;
    snprintf(d->description, sizeof d->description, "%s", text.c_str());
}

void set_object_info(ObjectDescriptor *d, const qvrdb2_session_t *s, const DB2_info *info)
{
    // Instance db2inst1 with 4 sessions gives "db2inst1:4"; a null instance leaves ":4".
    snprintf(d->objectInfo, 256, "%s:%s", info->db2instance ? info->db2instance : "",
             std::to_string(s->num_sessions).c_str());
}

void leave(tqv_logger_t logger, const char *fn, int result)
{
    tqv_logger_msg_level(logger, 5, "%s: Leaving Function: Result = %d", fn, result);
}

}  // namespace

// Chooses the word that starts an image's path name. Apart from the three listed texts, only a
// decimal 4 counts as a database image: "4" and "04" match, while "4x" fails because the whole
// text must be a number. Anything else, null included, is TS_BACKUP.
const char *qvrdb2_image_kind(const char *type)
{
    if (!type)
        return "TS_BACKUP";
    if (strcmp(type, "0") == 0 || strcmp(type, "0x10") == 0 || strcmp(type, "0x30") == 0)
        return "DB_BACKUP";
    char *end = nullptr;
    long v = strtol(type, &end, 10);
    if (end != type && *end == '\0' && v == 4)
        return "DB_BACKUP";
    return "TS_BACKUP";
}

// Reads the type as hexadecimal, with or without 0x. The low digit picks database, table space or
// load copy, and the next digit picks full (0), incremental (1) or delta (anything else). So 0x10
// is DB_INCR_BACKUP, 0x33 is TSP_DELTA_BACKUP and 4 is LOAD_COPY; null counts as 0.
const char *qvrdb2_backup_kind(const char *type)
{
    unsigned long t = type ? strtoul(type, nullptr, 16) : 0;
    unsigned long high = t & 0xF0;
    switch (t & 0xF) {
    case 0:
        return high == 0 ? "FULL_BACKUP" : high == 0x10 ? "DB_INCR_BACKUP" : "DB_DELTA_BACKUP";
    case 3:
        return high == 0 ? "TSP_BACKUP" : high == 0x10 ? "TSP_INCR_BACKUP" : "TSP_DELTA_BACKUP";
    default:
        return "LOAD_COPY";
    }
}

std::string qvrdb2_version_prefix(const DB2_info *info)
{
    char text[512];
    // The DB2 parts are joined without separators, and only version and release lose leading
    // zeros: "11", "05" and "0" end the prefix with DB2_v1150.
    snprintf(text, sizeof text, "%s_v%s%s:DB2_v%s%s%s", product_get_module_nickname(),
             product_get_majrel(), product_get_minrel(), no_leading_zeros(info->version),
             no_leading_zeros(info->release), info->level ? info->level : "");
    return text;
}

// Only fills the descriptor; nothing reaches the server until the first sqluvput. The alias must
// be set, while timestamp and sequence may be null and then leave their places empty.
int qvrdb2_set_backup_object(qvrdb2_session_t *s, const DB2_info *info)
{
    const char *fn = "qvrdb2_set_backup_object";
    tqv_logger_entry_msg(s->logger, fn);
    ObjectDescriptor *d = &s->objdesc;
    if (_qxbsa_init_objectdescriptor(d) != 0)
        return SQLUV_INIT_FAILED;
    const std::string node = node_name(info);
    snprintf(d->objectOwner.bsaObjectOwner, sizeof d->objectOwner.bsaObjectOwner, "DB2");
    // Alias SAMPLE on node 0 gives the space "/SAMPLE/NODE0000".
    snprintf(d->objectName.objectSpaceName, sizeof d->objectName.objectSpaceName, "/%s%c%s",
             info->alias, '/', node.c_str());
    // A full database image gets "/DB_BACKUP." followed by timestamp, dot and sequence, so objects
    // of the same kind and timestamp differ only in the sequence.
    snprintf(d->objectName.pathName, sizeof d->objectName.pathName, "%c%s%c%s%c%s", '/',
             qvrdb2_image_kind(info->type), '.', info->timestamp ? info->timestamp : "", '.',
             info->sequence ? info->sequence : "");
    set_object_info(d, s, info);
    tqv_logger_msg_level(s->logger, 5, "%s: Object Info Fields ---%s---", fn, d->objectInfo);
    tqv_logger_msg_level(s->logger, 5, "%s: node_name is %s", fn, node.c_str());
    d->copyType = BSACopyType_BACKUP;
    d->objectSize = {0, 0};
    d->objectType = BSAObjectType_DATABASE;
    snprintf(d->resourceType, sizeof d->resourceType, "database");
    d->objectStatus = BSAObjectStatus_ACTIVE;
    set_description(d, s, info, qvrdb2_backup_kind(info->type));
    log_objectdescriptor(s->logger, fn, d);
    tqv_logger_msg_level(s->logger, 5, "%s: Exiting with return code: %d.", fn, 0);
    return 0;
}

// The counterpart for logs: the object is a file instead of a database, and its space ends in
// DB2LOG, which keeps logs apart from the images of the same alias and node.
int qvrdb2_set_log_object(qvrdb2_session_t *s, const DB2_info *info)
{
    const char *fn = "qvrdb2_set_log_object";
    tqv_logger_msg_level(s->logger, 5, "%s: Entering.", fn);
    ObjectDescriptor *d = &s->objdesc;
    if (_qxbsa_init_objectdescriptor(d) != 0)
        return SQLUV_INIT_FAILED;
    const std::string node = node_name(info);
    tqv_logger_msg_level(s->logger, 5, "%s: Check the session filename parameter", fn);
    snprintf(d->objectOwner.bsaObjectOwner, sizeof d->objectOwner.bsaObjectOwner, "DB2");
    if (info->filename) {
        snprintf(d->objectName.pathName, sizeof d->objectName.pathName, "%c%s", '/',
                 info->filename);
    } else {
        tqv_logger_msg_level(
            s->logger, 5,
            "%s: FILENAME is NULL: will construct one /server_id/db2instance/dbname/timestamp", fn);
        char rest[257];
        // Server srv, instance db2inst1, database SAMPLE and timestamp T give
        // "srv/db2inst1/SAMPLE.T", cut at 256 characters; the leading slash is added below.
        snprintf(rest, sizeof rest, "%s%c%s%c%s.%s", info->server_id ? info->server_id : "", '/',
                 info->db2instance ? info->db2instance : "", '/', info->dbname ? info->dbname : "",
                 info->timestamp ? info->timestamp : "");
        snprintf(d->objectName.pathName, sizeof d->objectName.pathName, "/%s", rest);
    }
    tqv_logger_msg_level(s->logger, 5, "%s: Create the objectSpaceName", fn);
    // The closing slash is part of the name: "/SAMPLE/NODE0000/DB2LOG/".
    snprintf(d->objectName.objectSpaceName, sizeof d->objectName.objectSpaceName, "%c%s%c%s%c%s%c",
             '/', info->alias, '/', node.c_str(), '/', "DB2LOG", '/');
    tqv_logger_msg_level(s->logger, 5, "%s: Insert Backup information", fn);
    set_object_info(d, s, info);
    tqv_logger_msg_level(s->logger, 5, "%s: Application Information %s", fn, d->objectInfo);
    tqv_logger_msg_level(s->logger, 5, "%s: node_name is %s", fn, node.c_str());
    d->copyType = BSACopyType_BACKUP;
    d->objectSize = {0, 0};
    d->objectType = BSAObjectType_FILE;
    snprintf(d->resourceType, sizeof d->resourceType, "L");
    d->objectStatus = BSAObjectStatus_ACTIVE;
    tqv_logger_msg_level(s->logger, 5, "%s: Setting object description", fn);
    set_description(d, s, info, "LOG_IMAGE");
    log_objectdescriptor(s->logger, fn, d);
    log_message(1, s->fp, fn, "Exiting with return code: %d.", 0);
    return 0;
}

namespace {

// Step 5 of sqluvput: the first buffer creates the object; 0 or 25.
int create_object(qvrdb2_session_t *s, Return_code *rc)
{
    const char *fn = "sqluvput";
    qxbsa_session_t *xs = reinterpret_cast<qxbsa_session_t *>(s->bsa_handle);
    const char *suffix = getenv("QVR_LIBKRIXDB2_FNAME_SUFFIX_TO_CRASH");
    size_t path_len = strlen(s->objdesc.objectName.pathName);
    // Test hook, off while the variable is unset or empty. With suffix ".LOG" the object
    // "/S0000001.LOG" fails here. The length test keeps the subtraction from reaching before the
    // start of the path.
    if (suffix && *suffix && path_len >= strlen(suffix) &&
        strcmp(s->objdesc.objectName.pathName + path_len - strlen(suffix), suffix) == 0) {
        s->status = QVRDB2_STATUS_FAILED;
        tqv_logger_msg_level(s->logger, 5, "%s: Test-crashing session with fname suffix %s", fn,
                             suffix);
        return SQLUV_IO_ERROR;
    }
    if (s->hard_session_limit) {
        tqv_logger_msg_level(s->logger, 5, "%s: Setting BSA QVR attr: %s = %s", fn,
                             "hard session limit", s->hard_session_limit);
        attrlist_set(&xs->options.extended_ss_attrs, "hard session limit", s->hard_session_limit);
    }
    // Built from owner and space alone, so the path name plays no part in it. The options take
    // over the returned string, which is why the former one is freed first.
    char *name = get_saveset_name(s->objdesc.objectOwner.bsaObjectOwner,
                                  s->objdesc.objectName.objectSpaceName);
    free(xs->options.saveset_name);
    xs->options.saveset_name = name;
    tqv_logger_msg_level(s->logger, 5, "%s: Entering BSACreateObject", fn);
    // The mark has to be taken before the call, as qvrdb2_set_cause receives it if the call fails.
    const qvrdb2_xbsa_mark before = qvrdb2_xbsa_errors();
    int r = BSACreateObject(s->bsa_handle, &s->objdesc, nullptr);
    tqv_logger_msg_level(s->logger, 5, "%s: BSACreateObject returned %d", fn, r);
    if (r != 0) {
        // DB2 gets the fixed SQLUV_IO_ERROR as the result; the XBSA code itself travels in its
        // record.
        if (rc)
            rc->return_code = r;
        qvrdb2_set_cause(rc, before);
        s->status = QVRDB2_STATUS_FAILED;
        leave(s->logger, fn, SQLUV_IO_ERROR);
        return SQLUV_IO_ERROR;
    }
    // From here on sqluvput skips the creation.
    s->status = QVRDB2_STATUS_OPEN;
    return 0;
}

}  // namespace

// Checks the session, its handle and status, the action and the buffer, in that order, before
// anything is sent. A missing handle or wrong status leaves the status as it is; a wrong action, a
// bad buffer or a failed send sets FAILED, so that sqluvend will abort.
extern "C" int sqluvput(void *pVendorCB, Data *data, Return_code *rc)
{
    const char *fn = "sqluvput";
    auto *s = static_cast<qvrdb2_session_t *>(pVendorCB);
    if (!s)
        return SQLUV_NO_DEV_AVAIL;
    if (qvrdb2_killed(s, 1))
        return SQLUV_IO_ERROR;
    setSignals();
    if (rc)
        *rc = Return_code{};
    tqv_logger_msg_level(s->logger, 5, "%s: Entering Function", fn);
    log_session(s);
    // Collected in a flag so that both a missing handle and a wrong status are logged before the
    // return.
    bool bad = false;
    if (!s->bsa_handle) {
        tqv_logger_msg_level(s->logger, 5, "%s: bsa_handle = 0", fn);
        bad = true;
    }
    if (s->status != QVRDB2_STATUS_READY && s->status != QVRDB2_STATUS_OPEN) {
        report(s->logger, msg_create(93406, kErrCode, "Invalid status: %d.", ARGDESC_INT,
                                     std::to_string(s->status).c_str()));
        bad = true;
    }
    if (bad) {
        leave(s->logger, fn, SQLUV_NO_DEV_AVAIL);
        return SQLUV_NO_DEV_AVAIL;
    }
    if (s->action != QVRDB2_ACTION_BACKUP && s->action != QVRDB2_ACTION_ARCHIVE_LOG) {
        report(s->logger, msg_create(93407, kErrCode, "Invalid action: %d.", ARGDESC_INT,
                                     std::to_string(s->action).c_str()));
        s->status = QVRDB2_STATUS_FAILED;
        return SQLUV_INV_ACTION;
    }
    // An empty buffer may have a null pointer; it still creates the object on a first call.
    // Negative sizes must stop here, since the cast below would turn -1 into 4294967295.
    if (!data || data->buff_size < 0 || (data->buff_size > 0 && !data->dataptr)) {
        s->status = QVRDB2_STATUS_FAILED;
        leave(s->logger, fn, SQLUV_IO_ERROR);
        return SQLUV_IO_ERROR;
    }
    if (s->status == QVRDB2_STATUS_READY)
        if (int r = create_object(s, rc))
            return r;
    DataBlock32 block = {static_cast<uint32_t>(data->buff_size),
                         static_cast<uint32_t>(data->buff_size), data->dataptr};
    tqv_logger_msg_level(s->logger, 5, "%s: Entering _qxbsa_senddata32", fn);
    const qvrdb2_xbsa_mark before = qvrdb2_xbsa_errors();
    int r = _qxbsa_senddata32(reinterpret_cast<qxbsa_session_t *>(s->bsa_handle), &block);
    tqv_logger_msg_level(s->logger, 5, "%s: _qxbsa_senddata32 returned %d", fn, r);
    if (r != 0) {
        if (rc)
            rc->return_code = r;
        qvrdb2_set_cause(rc, before);
        s->status = QVRDB2_STATUS_FAILED;
        leave(s->logger, fn, SQLUV_IO_ERROR);
        return SQLUV_IO_ERROR;
    }
    // The block went by address, so numBytes is read back after the call rather than assumed to
    // equal buff_size.
    data->actual_buff_size = static_cast<int32_t>(block.numBytes);
    log_data(s->logger, data);
    leave(s->logger, fn, 0);
    return 0;
}

// Action 0 asks for a commit, any other value for an abort. Once the handle check has passed, a
// failing step does not stop the later ones: data end, vote, terminate, job teardown and deletion
// still follow in that order.
extern "C" int sqluvend(int32_t action, void *pVendorCB, Init_output *out, Return_code *rc)
{
    const char *fn = "sqluvend";
    // Kept in a local because the pointer in out is cleared near the end.
    Vendor_info *vendor = out ? out->vendor_session : nullptr;
    rpc_p_varp *rpc_state = get_rpc_p_varp();
    setSignals();
    if (rc)
        *rc = Return_code{};
    // This action is DB2's request to commit or abort; s->action is the kind of work the session
    // was opened for.
    const int fail_result = action != 0 ? SQLUV_ABORT_FAILED : SQLUV_COMMIT_FAILED;
    auto *s = static_cast<qvrdb2_session_t *>(pVendorCB);
    if (!s)
        return fail_result;
    tqv_logger_msg_level(s->logger, 5, "%s: Entering Function", fn);
    log_session(s);
    tqv_logger_msg_level(s->logger, 5, "%s: Action = %d", fn, action);
    if (!s->bsa_handle) {
        tqv_logger_msg_level(s->logger, 5, "%s: bsa_handle = 0", fn);
        leave(s->logger, fn, fail_result);
        return fail_result;
    }
    int64_t savetime = 0;
    if (s->action == QVRDB2_ACTION_BACKUP || s->action == QVRDB2_ACTION_ARCHIVE_LOG) {
        // Fetched before the session is terminated, because the job teardown needs it afterwards;
        // for other actions it stays 0.
        savetime = get_qvr_t_varp()->sc.sc_savetime;
        tqv_logger_msg_level(s->logger, 5, "%s: Keep the save set's savetime. %s=%s", fn,
                             "completed savetime", std::to_string(savetime).c_str());
    }
    // A failed put leaves status 3; a failed end call is told apart, so that
    // an abort whose vote and terminate worked reports success.
    bool end_failed = false;
    // The record ends up with the code of the last call that failed, as each failure overwrites
    // the one before.
    auto note_failure = [&](int r) {
        if (rc)
            rc->return_code = r;
        s->status = QVRDB2_STATUS_FAILED;
        end_failed = true;
    };
    // Queries, failed sessions and a restore still at READY go straight to the vote.
    bool skip_end_data = s->action == QVRDB2_ACTION_QUERY_IMAGES ||
                         s->action == QVRDB2_ACTION_QUERY_LOGS ||
                         s->status == QVRDB2_STATUS_FAILED ||
                         (s->action == QVRDB2_ACTION_RESTORE && s->status == QVRDB2_STATUS_READY);
    if (!skip_end_data) {
        tqv_logger_msg_level(s->logger, 5, "%s: Entering BSAEndData", fn);
        int r = BSAEndData(s->bsa_handle);
        tqv_logger_msg_level(s->logger, 5, "%s: BSAEndData returned %d", fn, r);
        if (r != 0) {
            note_failure(r);
            report(s->logger,
                   msg_create(93408, kErrCode, "Could not end the XBSA session (error code %d).",
                              ARGDESC_INT, std::to_string(r).c_str()));
        }
    }
    // Decided after BSAEndData so that its failure counts: a requested commit whose data end fails
    // is voted as an abort and returns SQLUV_COMMIT_FAILED.
    const bool abort = action != 0 || s->status == QVRDB2_STATUS_FAILED;
    // A failed job's clean-up (the vote, the session's end, the job's end)
    // waits one receive deadline in all: a server that stopped answering
    // would otherwise hold each call for its own.
    const int64_t cleanup_bound = mm_deadlines().recv_sec;
    // A commit passes 0 here, not the clean-up limit. The former bound is kept to be put back
    // before returning.
    const int64_t bound_before = rpc_begin_thread_wait_bound(abort ? cleanup_bound : 0);
    tqv_logger_msg_level(s->logger, 5,
                         abort ? "%s: Entering BSAEndTxn, vote = BSAVote_ABORT"
                               : "%s: Entering BSAEndTxn, vote = BSAVote_COMMIT",
                         fn);
    int r = BSAEndTxn(s->bsa_handle, abort ? BSAVote_ABORT : BSAVote_COMMIT);
    tqv_logger_msg_level(s->logger, 5, "%s: BSAEndTxn returned %d", fn, r);
    if (r != 0) {
        note_failure(r);
        // A commit that failed is clean-up from now on, so terminate and job teardown get the
        // limit too.
        rpc_begin_thread_wait_bound(cleanup_bound);
        report(s->logger,
               msg_create(93409, kErrCode, "Could not end the transaction (error code %d).",
                          ARGDESC_INT, std::to_string(r).c_str()));
    }
    tqv_logger_msg_level(s->logger, 5, "%s: Entering BSATerminate", fn);
    r = BSATerminate(s->bsa_handle);
    // Cleared whatever BSATerminate returned, so the handle cannot be used twice.
    s->bsa_handle = 0;
    tqv_logger_msg_level(s->logger, 5, "%s: BSATerminate returned %d", fn, r);
    if (r != 0) {
        note_failure(r);
        report(s->logger,
               msg_create(93410, kErrCode,
                          "Could not terminate the session to the Corvane server (error code %d).",
                          ARGDESC_INT, std::to_string(r).c_str()));
    }
    int result = 0;
    // After a failed put, an abort whose end calls all return 0 gives 0, although the status is
    // still FAILED; a commit request on the same session gives SQLUV_COMMIT_FAILED.
    if (action != 0) {
        if (end_failed) {
            report(s->logger,
                   msg_create(93412, kErrCode,
                              "Could not perform the action %d. The status was changed to %d.",
                              ARGDESC_INT, std::to_string(s->action).c_str(), ARGDESC_INT,
                              std::to_string(s->status).c_str()));
            result = SQLUV_ABORT_FAILED;
        }
    } else if (s->status == QVRDB2_STATUS_FAILED) {
        report(
            s->logger,
            msg_create(93411, kErrCode,
                       "Could not perform the commit action. The session status was changed to %d.",
                       ARGDESC_INT, std::to_string(s->status).c_str()));
        result = SQLUV_COMMIT_FAILED;
    }
    // Nothing committed is never a succeeded job.
    if (s->job_registered)
        kxdb2_teardown_jobs(s->logger, result != 0 || abort, savetime, 0, 0);
    // Before the thread's RPC state goes below.
    rpc_end_thread_wait_bound(bound_before);
    qvrdb2_chmod_log_files();
    // Must come before the deletion, as it logs through the session; s is not to be touched after
    // that.
    leave(s->logger, fn, result);
    qvrdb2_delete_session(s);
    qvrdb2_delete_vendor_session(vendor);
    // Both pointers are cleared so that DB2's record does not keep addresses of deleted objects.
    if (out) {
        out->vendor_session = nullptr;
        out->pVendorCB = nullptr;
    }
    // The result is already settled, so an error from tqv_end is only freed.
    if (errinfo *err = tqv_end())
        msg_free(err);
    // Kept for last because the calls above may still need the RPC state; rpc_state is the pointer
    // fetched on entry.
    rpc_lib_t_clean_afteruse();
    rpc_lib_p_clean_afteruse(rpc_state);
    return result;
}
