// The item save of a Lotus save-stream child.
#include "backup/lotus/engine/notes_item.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_bkp.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjtime.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/jobs/jobworker.h"

namespace {

constexpr STATUS kOffline = 5113;
constexpr STATUS kEncrypted = 760;

tqv_logger_t logger_of(const notes_save *record)
{
    return record ? record->logger : nullptr;
}

// Takes the message over: it is logged and freed here, so callers build it in the call and keep no
// pointer to it.
void report(const notes_save *record, errinfo *m)
{
    tqv_logger_errinfo_msg(logger_of(record), m);
    msg_free(m);
}

bool quiet(const notes_save *record)
{
    return record->scheduled || record->verbosity == 0;
}

bool skip_db_errors()
{
    return Notes_session && Notes_session->skipDbErrors;
}

// The warning of a database passed over under QVR_SKIPDBERRORS.
void skip_warning(const notes_save *record, int number, int code, const char *path,
                  const std::string &why)
{
    errinfo *m = msg_create(number, code,
                            "WARNING: Skipping database '%s' since QVR_SKIPDBERRORS is set: %s.",
                            ARGDESC_FILE, path, ARGDESC_STRING, why.c_str());
    tqv_logger_errinfo_msg(logger_of(record), m);
    tqv_report_warning_to_jobsdb(m, 2, "krixsave");
    msg_free(m);
}

std::string notes_error_text(int status, const char *path)
{
    errinfo *m = nullptr;
    notes_report_error(NOTES_RC_NOTES_API, status, path, &m);
    std::string text = m ? lotus_errinfo_text(m) : "";
    msg_free(m);
    return text;
}

void success_line(const notes_save *record, const BackupItem *slot)
{
    // ctime_r ends its text with a newline, so the formats below have none of their own. The time
    // shown is when procOneItem started on the item's data, not when it finished.
    const time_t start = static_cast<time_t>(slot->startTime);
    char when[64] = "";
    ctime_r(&start, when);
    if (quiet(record))
        tqv_logger_msg_level(logger_of(record), 1, "Success for %s  %s", slot->path, when);
    else
        report(record, msg_create(0, 50000, "Success for %s  %s", ARGDESC_FILE, slot->path,
                                  ARGDESC_STRING, when));
}

// Stops the other streams (the shared flag) and this child's own loops.
void raise_abort(BHandle *handle)
{
    handle->abort = 1;
    if (Notes_session)
        Notes_session->abortRequested = 1;
}

// The child's job, registered at its first item under the parent's job,
// with the level. False when registering failed.
bool register_job(const notes_save *record, const BHandle *handle)
{
    if (!Notes_session || Notes_session->jobRegistered)
        return true;
    // A copy: the handle is shared, and a job without a parent would write
    // its own id there.
    jobid_t parent = handle->parentJobId;
    if (errinfo *err = notes_sess_setup_job(Notes_session, 1, &parent)) {
        tqv_logger_errinfo_msg_level(logger_of(record), 1, err);
        msg_free(err);
        return false;
    }
    if (Notes_session->jobRegistered)
        job_worker_update_level(handle->level);
    return true;
}

}  // namespace

// Fills what the handle and the slot hold before the item is looked at; procOneItem adds size,
// description and object info after beginSave has filled the slot. Over-long text is cut to its
// field by snprintf.
void initObjectDescriptor(const BHandle *handle, const BackupItem *slot, ObjectDescriptor *d)
{
    *d = ObjectDescriptor{};
    snprintf(d->objectOwner.bsaObjectOwner, sizeof d->objectOwner.bsaObjectOwner, "%s",
             handle->bsaObjectOwner);
    snprintf(d->objectOwner.appObjectOwner, sizeof d->objectOwner.appObjectOwner, "%s",
             handle->appObjectOwner);
    snprintf(d->objectName.objectSpaceName, sizeof d->objectName.objectSpaceName, "%s",
             handle->objectSpaceName);
    const char *name = slot->objectName;
    if (is_unc_path(name))
        name = get_unc_file_path(name);
    // The stored path name starts with a slash: mail/a.nsf becomes /mail/a.nsf, while /data/a.nsf
    // stays as it is.
    snprintf(d->objectName.pathName, sizeof d->objectName.pathName, name[0] == '/' ? "%s" : "/%s",
             name);
    d->version = 1;
    d->copyType = BSACopyType_BACKUP;
    d->objectType = slot->objectType;
    d->objectStatus = BSAObjectStatus_ACTIVE;
}

// Checks the item on disk and fills the slot with what the save needs: size, then mtime for a
// file, or modification text, log state and instance id for a database. A skip decided here
// returns NOTES_RC_SKIPPED with the reason in slot->state: 209 for a directory, 210 for an empty
// file, 211 for an item that is missing or cannot be opened, 213 for an unchanged one.
// NOTES_RC_NO_PREVIOUS from backupLevel still means that the item is to be saved.
int beginSave(notes_save *record, BackupItem *slot, SSItem *ss, uint32_t *flags, BHandle *handle)
{
    if (!slot || !handle) {
        report(record, msg_create(28991, 53000, "Internal error, invalid handle"));
        return 1;
    }
    const bool database = slot->kind == BML_KIND_DATABASE;
    // The sums are 388 for a database link, 452 for a directory link and 68 for other files;
    // procOneItem writes the number after "BML:" in the object info. For a database the caller's
    // value is left alone.
    if (!database)
        *flags = 4 + (slot->kind == BML_KIND_DB_LINK    ? 384
                      : slot->kind == BML_KIND_DIR_LINK ? 448
                                                        : 64);
    struct stat st;
    // lstat looks at the path itself, so a symbolic link is not followed and is not taken for a
    // directory when it points to one.
    if (lstat(slot->path, &st) != 0) {
        const int e = errno;
        report(record, msg_create(62718, 53000, "beginSave(): asm_lstat(%s): failed. %s.",
                                  ARGDESC_FILE, slot->path, ARGDESC_ERRSTR, strerror(e)));
        const std::string number = std::to_string(e);
        // A file or link that cannot be examined is skipped whatever the errno. A database is
        // skipped unconditionally only for ENOENT; another error, such as EACCES, needs
        // QVR_SKIPDBERRORS, or else the item fails with state 201.
        if (!database) {
            report(record,
                   msg_create(28993, 52000,
                              "beginSave(): Skipping file: %s, Unable to open file: error = %d.",
                              ARGDESC_FILE, slot->path, ARGDESC_INT, number.c_str()));
            slot->state = 211;
            return NOTES_RC_SKIPPED;
        }
        if (e == ENOENT) {
            report(record, msg_create(28994, 52000, "Skipping file: %s, File does not exist",
                                      ARGDESC_FILE, slot->path));
            slot->state = 211;
            return NOTES_RC_SKIPPED;
        }
        if (skip_db_errors()) {
            skip_warning(record, 183781, 2, slot->path, strerror(e));
            slot->state = 211;
            return NOTES_RC_SKIPPED;
        }
        slot->state = 201;
        report(record, msg_create(28995, 53000, "Error doing stat for %s, error = %d", ARGDESC_FILE,
                                  slot->path, ARGDESC_INT, number.c_str()));
        return 1;
    }
    if (S_ISDIR(st.st_mode)) {
        slot->state = 209;
        report(record, msg_create(28996, 52000, "Skipping entry: %s, entry is not a file",
                                  ARGDESC_FILE, slot->path));
        return NOTES_RC_SKIPPED;
    }
    if (st.st_size == 0) {
        slot->state = 210;
        report(record, msg_create(28997, 52000, "Skipping file: %s, file has zero size",
                                  ARGDESC_FILE, slot->path));
        return NOTES_RC_SKIPPED;
    }
    slot->size = static_cast<uint64_t>(st.st_size);
    if (database) {
        if (!Notes_session || !Notes_session->domino)
            return 1;
        notes_API &api = Notes_session->domino->api();
        const char *name = slot->notesPath[0] ? slot->notesPath : slot->path;
        char lmbcs[1025] = {};
        // A name Notes would get cut opens another database or none.
        if (!notes_native_to_lmbcs(name, strlen(name), lmbcs, sizeof lmbcs)) {
            report(record,
                   msg_create(31632, 53000, "NSFDBOpen() failed for %s with error = %d (%s).",
                              ARGDESC_STRING, name, ARGDESC_INT, "0", ARGDESC_STRING,
                              "path too long"));
            return 1;
        }
        DBHANDLE db = 0;
        TIMEDATE data{}, nondata{};
        int waited = 0;
        STATUS status;
        // The open comes first and the time test second, so a database that is online costs no
        // wait. Each sleep adds 5 to waited: with a connectTimeout of 10 the open is tried at
        // about 0, 5, 10 and 15 seconds before the offline status falls through to the error
        // handling below.
        while ((status = api.NSFDbOpenExtended(lmbcs, 0, 0, nullptr, &db, &data, &nondata)) ==
                   kOffline &&
               waited <= Notes_session->connectTimeout) {
            tqv_logger_msg_level(logger_of(record), 3,
                                 "Database '%s' is offline, NotesAPI_NSFDbOpenExtended will be "
                                 "tried again.",
                                 name);
            qj_sleep_ms(5000);
            waited += 5;
        }
        if (status != 0) {
            const std::string why = notes_error_text(status, slot->path);
            if (skip_db_errors()) {
                skip_warning(record, 183780, 52000, slot->path, why);
                slot->state = 211;
                return NOTES_RC_SKIPPED;
            }
            return status;
        }
        // Data and non-data changes have separate times; the later one is recorded, so a change to
        // non-data notes alone also moves it. On a tie the data time is taken.
        const TIMEDATE &later = api.TimeDateCompare(&data, &nondata) >= 0 ? data : nondata;
        WORD length = 0;
        status = api.ConvertTIMEDATEToText(nullptr, nullptr, &later, slot->modifiedText,
                                           sizeof slot->modifiedText - 1, &length);
        if (status != 0) {
            notes_report_error(NOTES_RC_NOTES_API, status, slot->path, nullptr);
            api.NSFDbClose(db);
            return status;
        }
        // The conversion reports a length and adds no terminator. The buffer has 88 bytes and 87
        // were offered, which leaves room for it; a length out of range gives an empty text.
        slot->modifiedText[length < sizeof slot->modifiedText ? length : 0] = '\0';
        BOOL logged = 0;
        UNID log_id{}, instance{};
        DWORD extent = 0;
        status = api.NSFDbGetLogInfo(db, 0, &logged, &log_id, &instance, &extent);
        if (status != 0) {
            notes_report_error(NOTES_RC_NOTES_API, status, slot->path, nullptr);
            tqv_logger_msg_level(logger_of(record), 5,
                                 "beginSave: Unable to obtain the database log information.");
            api.NSFDbClose(db);
            return status;
        }
        slot->logged = logged ? 1 : 0;
        // Four 32-bit values at eight hex digits each make 32 characters, plus the terminator.
        // Leading zeros are kept, so the ids all have one length.
        char id[33];
        snprintf(id, sizeof id, "%08lx%08lx%08lx%08lx",
                 static_cast<unsigned long>(instance.File.Innards[0]),
                 static_cast<unsigned long>(instance.File.Innards[1]),
                 static_cast<unsigned long>(instance.Note.Innards[0]),
                 static_cast<unsigned long>(instance.Note.Innards[1]));
        free(slot->dbInstanceId);
        slot->dbInstanceId = strdup(id);
        api.NSFDbClose(db);
    } else {
        slot->mtime = st.st_mtime;
    }
    int rc = backupLevel(handle, ss, slot, false);
    // An unchanged item becomes a skip with state 213. procOneItem tells it from other skips by
    // that number, because for the comfort span check it carries on with such a database.
    if (rc == NOTES_RC_UNCHANGED) {
        slot->state = 213;
        if (quiet(record))
            tqv_logger_msg_level(logger_of(record), 1,
                                 "Skipping file: %s, No modification since last backup.",
                                 slot->path);
        else
            report(record,
                   msg_create(28998, 50000, "Skipping file: %s, No modification since last backup.",
                              ARGDESC_FILE, slot->path));
        rc = NOTES_RC_SKIPPED;
    }
    return rc;
}

int endSave_nonDB(notes_save *record, BackupItem *slot, SSItem *ss, BHandle *handle)
{
    if (!handle || !ss || !slot) {
        report(record, msg_create(28999, 53000, "Internal error at endsave."));
        return 1;
    }
    struct stat st;
    if (lstat(slot->path, &st) != 0) {
        tqv_logger_msg_level(logger_of(record), 5, "endSave: stat failed for %s errno = %d.",
                             slot->path, errno);
        report(record,
               msg_create(29000, 52000, "Skipping File: %s, Unable to get modification time.",
                          ARGDESC_FILE, slot->path));
        slot->state = 211;
        return NOTES_RC_SKIPPED;
    }
    success_line(record, slot);
    // The data is in the save set by now; a different mtime means that it may mix old and new
    // content. The item is therefore returned as skipped, and procOneItem leaves its backupTime
    // alone.
    if (st.st_mtime != slot->mtime) {
        report(record, msg_create(29001, 52000, "File %s inconsistent during backup.", ARGDESC_FILE,
                                  slot->path));
        slot->state = 211;
        return NOTES_RC_SKIPPED;
    }
    slot->state = 0;
    return NOTES_RC_OK;
}

int endSave_DB(notes_save *record, BackupItem *slot, SSItem *ss, BHandle *handle)
{
    if (!handle || !ss || !slot) {
        report(record, msg_create(28999, 53000, "Internal error at endsave."));
        return 1;
    }
    // There is no second look at the file: beginSave records no mtime for a database to compare
    // with.
    slot->state = 0;
    success_line(record, slot);
    return NOTES_RC_OK;
}

// Saves one slot's item through the stream's BSA handle. beginSave decides whether there is
// anything to do; then a database goes through backupDatabase, while a file or link is written
// here by creating, filling and ending one object. Returns 0 when saved and NOTES_RC_SKIPPED when
// passed over; another value is a failure.
int procOneItem(notes_save *record, SSItem *ss, BackupItem *slot, BHandle *handle)
{
    tqv_logger_t logger = logger_of(record);
    tqv_logger_msg_level(logger, 1, "Saveset: %s bItem : %s.", ss->ssName, slot->path);
    tqv_logger_msg_level(logger, 1, "%s: processing object %s.", "procOneItem", slot->objectName);
    const BSA_Handle bsa = reinterpret_cast<BSA_Handle>(ss->bsaHandle);
    ObjectDescriptor d;
    initObjectDescriptor(handle, slot, &d);
    uint32_t flags = 0;
    int rc = beginSave(record, slot, ss, &flags, handle);
    const bool database = slot->kind == BML_KIND_DATABASE;
    // Must follow beginSave, which fills slot->logged. All of it has to hold: a comfort span is
    // set, the level is incremental, logs are archived, and the item is a logged database not
    // already due for a full backup.
    const bool comfort_case = handle->comfortSpan != 0 && handle->level == NOTES_LEVEL_INCR &&
                              slot->fullRequired != 1 && slot->logged && handle->archivedLogging &&
                              database;
    bool forced = false;
    if (rc != 0 && rc != NOTES_RC_NO_PREVIOUS) {
        // An unchanged database would end here, but in the comfort span case Notes is still asked
        // whether a new backup is needed. Another skip or an error ends the item.
        if (rc == NOTES_RC_SKIPPED && comfort_case && slot->state == 213) {
            tqv_logger_msg_level(logger, 7, "Enforcing comfort span checks.");
            forced = true;
        } else {
            if (rc != NOTES_RC_SKIPPED)
                notes_report_error(rc, -1, slot->path, nullptr);
            return rc;
        }
    }
    // Having no earlier backup is not an error: the item is marked as needing a full one. This
    // also rules out the comfort span check, which is why its conditions are tested again below
    // instead of using comfort_case.
    if (rc == NOTES_RC_NO_PREVIOUS)
        slot->fullRequired = 1;
    rc = 0;
    // The 64-bit size goes into two 32-bit halves, high first: 5 GiB (5368709120) gives left 1 and
    // right 1073741824.
    d.objectSize.left = static_cast<uint32_t>(slot->size >> 32);
    d.objectSize.right = static_cast<uint32_t>(slot->size);
    // Taken after beginSave, so a wait for an offline database does not count as part of the save.
    slot->startTime = qj_time(nullptr);
    int status = 0;
    if (database) {
        // Clears the 213 of a forced database, so that a 211 in the test further down can only
        // come from the comfort span check.
        slot->state = 0;
        snprintf(d.description, sizeof d.description, "%s", slot->modifiedText);
        if (handle->comfortSpan != 0 && handle->level == NOTES_LEVEL_INCR &&
            slot->fullRequired != 1 && slot->logged && handle->archivedLogging) {
            notes_API &api = Notes_session->domino->api();
            char lmbcs[1025] = {};
            const bool named = notes_native_to_lmbcs(slot->path, strlen(slot->path), lmbcs,
                                                     sizeof lmbcs);
            DWORD span = 0;
            STATUS st = 0;
            if (named) {
                tqv_logger_msg_level(logger, 3, "Calling NSFIsNewBackupNeeded for %s.", slot->path);
                st = api.NSFIsNewBackupNeeded(lmbcs, 0, &span);
                if (st != 0)
                    tqv_logger_msg_level(logger, 3, "NSFIsNewBackupNeeded failed, error = %d.", st);
                // The three listed statuses are passed over without a report. Like the reported
                // failures they leave the state at 0, so the database goes on to be saved.
                if (st != 0 && st != 5063 && st != 5114 && st != 5061)
                    notes_report_error(NOTES_RC_NOTES_API, st, slot->path, nullptr);
            }
            // A name that does not convert cannot be checked: saved as if it failed.
            if (!named || (st != 0 && st != 5063 && st != 5114 && st != 5061))
                report(record,
                       msg_create(183779, 53000, "Unable to check the comfort span for '%s'.",
                                  ARGDESC_FILE, slot->path));
            if (named && st == 0) {
                tqv_logger_msg_level(logger, 3, "Comfort Span returned for %s = %u.", slot->path,
                                     span);
                // With a comfortSpan of 100, a returned span of 250 sends the database on to
                // backupDatabase with logged cleared. A span of 100 or less skips it, even when
                // beginSave found it modified.
                if (handle->comfortSpan < span) {
                    slot->logged = 0;
                } else {
                    slot->state = 211;
                    rc = NOTES_RC_SKIPPED;
                }
            }
        }
        if (slot->state == 211)
            return NOTES_RC_SKIPPED;
        // Registered only when there is something to save, so a child whose databases are all
        // skipped by the checks above starts no job.
        if (!register_job(record, handle))
            return 1;
        if (forced)
            tqv_logger_msg_level(logger, 1, "Forcing database full backup for %s.", slot->path);
        rc = backupDatabase(bsa, handle->level, handle->archivedLogging != 0, &d, slot, &status);
        if (rc == NOTES_RC_SKIPPED && status == 0) {
            tqv_logger_msg_level(logger, 5, "File '%s' is skipped.", slot->path);
            return NOTES_RC_SKIPPED;
        }
        if (rc == NOTES_RC_NOTES_START && status == kEncrypted) {
            // Skipped, not saved: the run must not count it.
            if (record->scheduled)
                tqv_logger_msg_level(logger, 1, "Skipping Database: %s, Database is encrypted.",
                                     slot->path);
            else
                report(record,
                       msg_create(29004, 52000, "Skipping Database: %s, Database is encrypted.",
                                  ARGDESC_FILE, slot->path));
            slot->state = 211;
            return NOTES_RC_SKIPPED;
        }
        // Only this result may be passed over; another failure of backupDatabase fails the item.
        // Encryption is tested first, so it is a skip even without QVR_SKIPDBERRORS.
        if (rc == NOTES_RC_NOTES_START && skip_db_errors()) {
            skip_warning(record, 183780, 52000, slot->path, notes_error_text(status, slot->path));
            slot->state = 211;
            return NOTES_RC_SKIPPED;
        }
        if (rc != 0) {
            notes_report_error(rc, status, slot->path, nullptr);
            return rc;
        }
        rc = endSave_DB(record, slot, ss, handle);
        if (rc != 0) {
            notes_report_error(rc, -1, slot->path, nullptr);
            return rc;
        }
    } else {
        if (!register_job(record, handle))
            return 1;
        snprintf(d.description, sizeof d.description, "%ld", static_cast<long>(slot->mtime));
        if (slot->kind == BML_KIND_DB_LINK || slot->kind == BML_KIND_DIR_LINK) {
            const int n = snprintf(d.objectInfo, sizeof d.objectInfo, "BML:%u;link=%s", flags,
                                   slot->linkTarget);
            // snprintf returns the length the whole text needs, so a link target that would be cut
            // is never stored: the link is saved as a plain file with "BML:1". One that fits reads
            // "BML:388;link=" and its target.
            if (n < 0 || static_cast<size_t>(n) >= sizeof d.objectInfo - 1) {
                tqv_logger_msg_level(logger, 1,
                                     "The link '%s' contains a path that is too long. Automatic "
                                     "link restore is not supported for this file.",
                                     slot->objectName);
                slot->kind = BML_KIND_FILE;
                snprintf(d.objectInfo, sizeof d.objectInfo, "BML:%u", 1u);
            }
        } else {
            snprintf(d.objectInfo, sizeof d.objectInfo, "BML:%u", flags);
        }
        tqv_logger_msg_level(logger, 1, "%s: Creating object %s:%s", "procOneItem",
                             d.objectName.objectSpaceName, d.objectName.pathName);
        DataBlock attributes{};
        rc = getUnixAttr(&attributes, slot->path, &status);
        if (rc != 0) {
            tqv_logger_msg_level(logger, 3, "Unable to obtain the Unix attributes for '%s'.",
                                 slot->path);
            // A failure here, in creating the object or in sending its data stops the other
            // streams too, whereas a file that cannot be opened is only skipped.
            raise_abort(handle);
            notes_report_error(rc, status, slot->path, nullptr);
            return rc;
        }
        status = BSACreateObject(bsa, &d, &attributes);
        free(attributes.bufferPtr);
        if (status != 0) {
            raise_abort(handle);
            notes_report_error(NOTES_RC_XBSA, status, slot->path, nullptr);
            tqv_logger_msg_level(logger, 1,
                                 "%s: BSACreateObject failed for file '%s'. Error code: %d.",
                                 "procOneItem", slot->path, status);
            return NOTES_RC_XBSA;
        }
        // The object already exists when the open fails, so it must be ended before the next item
        // can create its own. notes_BSAEndData_NoIndexCreate does this here and after a failed
        // transfer; BSAEndData does it otherwise.
        if (tqv_error_t err = bmlOpenForRead(&slot->fd, slot->path)) {
            const std::string text = err->err ? lotus_errinfo_text(err->err) : "";
            const char *why = text.c_str();
            tqv_logger_msg_level(logger, 1, "Could not open file %s, error = %s", slot->path, why);
            slot->state = 211;
            report(record, msg_create(34384, 53000,
                                      "Skipping file: %s, Failed to open the file, error = %s",
                                      ARGDESC_FILE, slot->path, ARGDESC_STRING, why));
            tqv_error_destroy(err);
            notes_BSAEndData_NoIndexCreate(bsa);
            return NOTES_RC_SKIPPED;
        }
        rc = backupFile(bsa, &d, slot, &status);
        if (rc != 0 && rc != NOTES_RC_MODIFIED) {
            raise_abort(handle);
            notes_report_error(rc, status, slot->path, nullptr);
            notes_BSAEndData_NoIndexCreate(bsa);
            return rc;
        }
        // A file that changed size is still ended with BSAEndData, as its object is open and the
        // session goes on to the next item; the skip is returned only afterwards.
        const bool shrunk = rc == NOTES_RC_MODIFIED;
        status = BSAEndData(bsa);
        if (status != 0) {
            notes_report_error(NOTES_RC_XBSA, status, slot->path, nullptr);
            tqv_logger_msg_level(logger, 1, "%s: BSAEndData failed for file '%s'. Error code: %d.",
                                 "procOneItem", slot->path, status);
            return NOTES_RC_XBSA;
        }
        if (shrunk) {
            // Its size changed while it was read: never counted as saved.
            notes_report_error(NOTES_RC_MODIFIED, -1, slot->path, nullptr);
            slot->state = 211;
            return NOTES_RC_SKIPPED;
        }
        rc = endSave_nonDB(record, slot, ss, handle);
        if (rc != 0 && rc != NOTES_RC_SKIPPED) {
            tqv_logger_msg_level(logger, 1, "%s: endSave failed for file '%s'. Error code: %d.",
                                 "procOneItem", slot->path, rc);
            notes_report_error(rc, -1, slot->path, nullptr);
        }
        if (rc != 0)
            return rc;
    }
    // Reached only by a saved item; a skip or failure has returned earlier and leaves backupTime
    // alone. createTime was zeroed with the descriptor and is not assigned in this function, so
    // the value is what the save calls left there.
    slot->backupTime = static_cast<int64_t>(qj_mktime2(&d.createTime));
    return rc;
}
