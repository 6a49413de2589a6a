// A Lotus save-stream child's save of one transaction log.
#include "backup/lotus/txnlog/notes_txnlog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backup/lotus/engine/notes_item.h"
#include "backup/lotus/notes/notes_bkp.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/jobs/jobworker.h"

namespace {

// Saves one transaction log as an XBSA object and reports how it went. lastLogBkp checks the
// partial log and passes it to backupOneArchiveLog, which builds a BackupItem, calls
// backupOneTxnLog and turns the result code into a message, an entry in the done list or a thrown
// errinfo. Within backupOneTxnLog the order matters: the object is created, its data sent and the
// object ended, and a failure to open or send the file ends it without an index entry. The logger
// comes from Notes_session and is null when there is none.
tqv_logger_t logger()
{
    return Notes_session ? Notes_session->logger : nullptr;
}

struct Scope {
    const char *name;
    explicit Scope(const char *n) : name(n) { tqv_logger_entry_msg(logger(), name); }
    ~Scope() { tqv_logger_exit_msg_errinfo(logger(), name, nullptr); }
};

// Takes over the record: it is freed once logged, so the caller must not use it again.
void log_message(errinfo *record)
{
    tqv_logger_errinfo_msg(logger(), record);
    msg_free(record);
}

}  // namespace

// The four id words are run together as hex. Words 1, 2, 3, 4 and log number 42 give
// /00000001000000020000000300000004/S0000042.TXN. A number above seven digits is widened, not cut.
void notes_txnlog_object_name(const ArchiveLog &log, char *out, size_t size)
{
    snprintf(out, size, "/%08lx%08lx%08lx%08lx/S%07u.TXN", static_cast<unsigned long>(log.logId[0]),
             static_cast<unsigned long>(log.logId[1]), static_cast<unsigned long>(log.logId[2]),
             static_cast<unsigned long>(log.logId[3]), log.logNumber);
}

// Expects item->fd to be -1 and the path, name and log id to be filled in. *bsa_result is
// overwritten step by step, so on return it belongs to the last step that set it.
int backupOneTxnLog(BHandle *handle, SSItem *slot, BackupItem *item, uint32_t *bsa_result)
{
    const char *fn = "backupOneTxnLog";
    Scope scope(fn);
    *bsa_result = 0;
    item->objectType = 4;
    uint32_t flags = 0;
    int rc = beginSave_Txn(item, slot, &flags, handle);
    if (rc != 0)
        return rc;
    rc = backupLevel(handle, slot, item, true);
    // Only this result ends the save here. It is counted on the stream as skipped, and no object
    // is created for the log.
    if (rc == NOTES_RC_UNCHANGED) {
        log_message(msg_create(31152, 50000, "Skip txn log: %s, No modification since last backup.",
                               ARGDESC_FILE, item->path));
        ++slot->itemsSkipped;
        return NOTES_RC_UNCHANGED;
    }
    log_message(
        msg_create(31154, 50000,
                   "Back up txn log: %s, modified since last backup or not previously backed up.",
                   ARGDESC_FILE, item->path));
    // A child's job is registered on its first saved log, under the parent's
    // job. A local copy of the parent's id: the handle is shared and unlocked.
    if (Notes_session && !Notes_session->jobRegistered) {
        jobid_t parent = handle->parentJobId;
        if (errinfo *err = notes_sess_setup_job(Notes_session, 1, &parent)) {
            // Without a job the log is still saved: its reuse depends on the save alone.
            tqv_logger_msg_level(logger(), 0, "%s: The job of this save set is not registered.",
                                 fn);
            tqv_logger_errinfo_msg_level(logger(), 0, err);
            msg_free(err);
        } else if (Notes_session->jobRegistered) {
            // The level is passed on only when the setup really left a registered job.
            job_worker_update_level(handle->level);
        }
    }
    std::string dir = item->path;
    // Keeps the part before the last slash: /logs/a/S0000042.TXN gives /logs/a. A path with no
    // slash, or with only a leading one, gives an empty directory.
    dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    ObjectDescriptor d;
    initObjectDescriptor(handle, item, &d);
    snprintf(d.objectInfo, sizeof d.objectInfo, "%ld", static_cast<long>(item->mtime));
    // The 64-bit size is split into two 32-bit halves. 5368709120 bytes become left = 1 and right
    // = 1073741824.
    d.objectSize.left = static_cast<uint32_t>(item->size >> 32);
    d.objectSize.right = static_cast<uint32_t>(item->size);
    // The directory tells a restore where the log goes: a cut one would send it elsewhere.
    const int n = snprintf(d.description, sizeof d.description, "BML:%u;%s", flags, dir.c_str());
    // snprintf returns the length the whole text needs, so a value equal to the buffer size
    // already means that it was cut. The object does not exist yet, so there is nothing to end.
    if (n < 0 || static_cast<size_t>(n) >= sizeof d.description) {
        log_message(msg_create(0, 53000,
                               "The directory of the transaction log %s is too long to be kept.",
                               ARGDESC_FILE, item->path));
        return NOTES_RC_BAD_PARAMETER;
    }
    tqv_logger_msg_level(logger(), 1, "%s: Creating object %s:%s.", fn,
                         d.objectName.objectSpaceName, d.objectName.pathName);
    tqv_logger_msg_level(logger(), 3, "Calling BSACreateObject for %s.", item->path);
    DataBlock attributes{};
    int status = 0;
    rc = getUnixAttr(&attributes, item->path, &status);
    *bsa_result = static_cast<uint32_t>(status);
    if (rc != 0) {
        tqv_logger_msg_level(logger(), 3, "Failed to get Unix attributes for %s.", item->path);
        bmlClose(item->fd);
        item->fd = -1;
        return rc;
    }
    const BSA_Handle bsa = reinterpret_cast<BSA_Handle>(slot->bsaHandle);
    *bsa_result = static_cast<uint32_t>(BSACreateObject(bsa, &d, &attributes));
    // The attribute buffer is released whether or not the object was created, before either path
    // goes on.
    free(attributes.bufferPtr);
    if (*bsa_result != 0) {
        bmlClose(item->fd);
        item->fd = -1;
        return NOTES_RC_XBSA;
    }
    if (tqv_error_t err = bmlOpenForRead(&item->fd, item->path)) {
        tqv_error_destroy(err);
        // The object is open: ended without an index entry, the next log can follow.
        notes_BSAEndData_NoIndexCreate(bsa);
        return NOTES_RC_OPEN;
    }
    rc = backupFile(bsa, &d, item, &status);
    *bsa_result = static_cast<uint32_t>(status);
    // The object holds only part of the log, so it is ended without an index entry rather than
    // with BSAEndData.
    if (rc != 0) {
        notes_BSAEndData_NoIndexCreate(bsa);
        return rc;
    }
    tqv_logger_msg_level(logger(), 3, "Calling BSAEndData for %s.", item->path);
    const int ended = BSAEndData(bsa);
    *bsa_result = static_cast<uint32_t>(ended);
    if (ended != 0) {
        tqv_logger_msg_level(logger(), 1, "%s: BSAEndData failed for %s, %d.", fn, item->path,
                             ended);
        return NOTES_RC_XBSA;
    }
    item->backupTime = static_cast<int64_t>(qj_mktime2(&d.createTime));
    tqv_logger_msg_level(logger(), 5, "%s: Update ssItem after backing up one archive log.", fn);
    // Totals are raised only after the object has ended well, so a failed log adds nothing to
    // them.
    slot->bytesSaved += item->size;
    ++handle->numTxnLogs;
    return NOTES_RC_OK;
}

// A stop request or a failed save leaves by exception; a saved or unchanged log returns normally,
// and only the saved one is added to done.
void backupOneArchiveLog(notes_save *record, const ArchiveLog &log, std::list<BackupItem> *done)
{
    Scope scope("backupOneArchiveLog");
    SSItem *slot = &record->ssItems[record->childOffset];
    BackupItem item{};
    // The item is zeroed, and 0 is a valid descriptor, so -1 has to be set to mean that no file is
    // open.
    item.fd = -1;
    snprintf(item.path, sizeof item.path, "%s", log.logPath);
    notes_txnlog_object_name(log, item.objectName, sizeof item.objectName);
    item.startTime = qj_time(nullptr);
    // Stays -1 during the save and gets the stream's set index once the save has returned.
    item.ownerSaveSetIndex = -1;
    item.kind = BML_KIND_TXNLOG;
    memcpy(item.logId, log.logId, sizeof item.logId);
    item.logNumber = log.logNumber;
    item.isLastLog = log.isLastLog ? 1 : 0;
    uint32_t bsa_result = 0;
    const int rc = backupOneTxnLog(record->bHandle, slot, &item, &bsa_result);
    // Comes before the result is looked at, so a stop request is thrown as such and not reported
    // as a failed save.
    notes_abort_check();
    item.ownerSaveSetIndex = slot->saveSetIndex;
    char when[64] = {};
    qj_ctime_r(static_cast<time_t>(item.startTime), when);
    if (rc == NOTES_RC_OK) {
        errinfo *saved = msg_create(0, 50000, "%s  %s", ARGDESC_FILE, item.path, ARGDESC_STRING,
                                    when);
        if (record->bHandle->scheduled)
            tqv_logger_errinfo_msg_level_no_nl(logger(), 1, saved);
        else
            tqv_logger_errinfo_msg_no_nl(logger(), saved);
        msg_free(saved);
        // The list gets its own copy, as the item ends with this call.
        done->push_back(item);
    } else if (rc == NOTES_RC_UNCHANGED) {
        errinfo *skipped = msg_create(29032, 50000,
                                      "Skipped txn log: %s, No modification since last backup.",
                                      ARGDESC_FILE, item.path);
        tqv_logger_errinfo_msg_level(logger(), 1, skipped);
        msg_free(skipped);
    } else {
        // The report carries both the step's code and the XBSA code; the errinfo thrown next
        // carries only the first.
        notes_report_error(rc, static_cast<int>(bsa_result), item.path, nullptr);
        throw msg_create(183782, 53000,
                         "The call to backupOneTxnLog() failed with the error code %d.",
                         ARGDESC_INT, std::to_string(rc).c_str());
    }
}

// A skipped last log returns without a message or an entry in done, so the caller cannot tell it
// from a saved one by the return alone.
void lastLogBkp(notes_save *record, const ArchiveLog &log, std::list<BackupItem> *done)
{
    Scope scope("lastLogBkp");
    // Only the presence of the variable counts, so an empty value skips the log too.
    if (getenv("QVR_SKIPPARTIALLOG") || !log.logPath[0])
        return;
    // Checked ahead of the save, so an unreadable log is reported by its own message before any
    // object is begun for it.
    const int access = qj_access(log.logPath, R_OK);
    if (access != 0)
        throw msg_create(29031, 53000, "Failed to access last log %s, error = %d.", ARGDESC_FILE,
                         log.logPath, ARGDESC_INT, std::to_string(access).c_str());
    tqv_logger_msg_level(logger(), 3, "Backing up last log %s.", log.logPath);
    backupOneArchiveLog(record, log, done);
}
