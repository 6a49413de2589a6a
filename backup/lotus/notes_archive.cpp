// The Notes archive-log calls of a Lotus parent and the logs it declares
// reusable in sequence.
#include "backup/lotus/notes_archive.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "backup/lotus/notes_api.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/notes_util.h"

namespace {

// The one nonzero status that getNextArchiveLog takes as an end instead of a failure. The id,
// number and path that came with it are still copied out, with isLastLog set.
constexpr STATUS kNoMoreLogs = 5086;

notes_API &api()
{
    return Notes_session->domino->api();
}

// Must keep the word order in which getNextArchiveLog fills logId (File 0 and 1, then Note 0 and
// 1), because markArchiveLogReusable rebuilds the UNID from those words to name the same log to
// Notes.
void words_to_unid(const uint32_t words[4], UNID *id)
{
    id->File.Innards[0] = words[0];
    id->File.Innards[1] = words[1];
    id->Note.Innards[0] = words[2];
    id->Note.Innards[1] = words[3];
}

}  // namespace

ArchivingLogs::~ArchivingLogs()
{
    // Passing false makes end log a failure instead of throwing; an exception leaving a destructor
    // would terminate the process.
    if (begun_)
        end(false);
}

void ArchivingLogs::begin()
{
    if (begun_) {
        tqv_logger_msg_level(logger_, 1, "Warning: Attempt to start ArchivingLogs again.");
        return;
    }
    tqv_logger_msg_level(logger_, 3, "Calling NSFBeginArchivingLogs.");
    const STATUS status = api().NSFBeginArchivingLogs();
    if (status != 0)
        throw begin_errinfo(
            msg_create(62729, 53000,
                       "The call to NSFBeginArchivingLogs() failed with the error code: %s",
                       ARGDESC_STRING, notes_get_error_text(status)));
    // Set only after Notes has accepted the call, so after a failed begin the destructor has
    // nothing to end and the next getNextArchiveLog tries to begin again.
    begun_ = true;
}

bool ArchivingLogs::getNextArchiveLog(ArchiveLog &out)
{
    const char *fn = "ArchivingLogs::getNextArchiveLog";
    UNID id{};
    DWORD number = 0;
    char path[257] = {};
    STATUS status;
    // The first call asks for the first log and later ones for the next, with Notes keeping the
    // position between them; begun_ alone makes the choice.
    if (begun_) {
        status = api().NSFGetNextLogToArchive(&id, &number, path);
    } else {
        begin();
        status = api().NSFGetFirstLogToArchive(&id, &number, path);
    }
    if (status != 0 && status != kNoMoreLogs)
        throw getlog_errinfo(
            msg_create(62730, 53000,
                       "The call to NSFGetNextLogToArchive() failed with the error code: %s",
                       ARGDESC_STRING, notes_get_error_text(status)));
    // Guarantees a terminator even if all 257 bytes were filled, since the path is logged below as
    // a C string.
    path[sizeof path - 1] = '\0';
    out = ArchiveLog{};
    out.logId[0] = id.File.Innards[0];
    out.logId[1] = id.File.Innards[1];
    out.logId[2] = id.Note.Innards[0];
    out.logId[3] = id.Note.Innards[1];
    out.logNumber = number;
    memcpy(out.logPath, path, sizeof out.logPath);
    out.isLastLog = status == kNoMoreLogs;
    if (out.isLastLog)
        tqv_logger_msg_level(logger_, 3, "%s: No more logs detected.", fn);
    else
        tqv_logger_msg_level(logger_, 3, "%s: Obtained log %s.", fn, path);
    return !out.isLastLog;
}

void ArchivingLogs::markArchiveLogReusable(ArchiveLog &log)
{
    tqv_logger_msg_level(logger_, 4, "%s: Marking log (logNumber = %d) as re-usable.",
                         "ArchivingLogs::markArchiveLogReusable", log.logNumber);
    // The Notes call takes pointers, so it works on local copies and the caller's log entry stays
    // as it was.
    UNID id{};
    words_to_unid(log.logId, &id);
    DWORD number = log.logNumber;
    const STATUS status = api().NSFDoneArchivingLog(&id, &number);
    if (status != 0)
        throw marklog_errinfo(
            msg_create(29028, 53000,
                       "The call to NSFDoneArchivingLog() failed with the error code: %d",
                       ARGDESC_INT, std::to_string(status).c_str()));
}

void ArchivingLogs::end(bool throwOnError)
{
    if (!begun_)
        return;
    tqv_logger_msg_level(logger_, 3, "Calling NSFEndArchivingLogs.");
    const STATUS status = api().NSFEndArchivingLogs();
    if (status != 0) {
        errinfo *err =
            msg_create(89783, 53000,
                       "The call to NotesAPI_NSFEndArchivingLogs() failed with the error code: %s",
                       ARGDESC_STRING, notes_get_error_text(status));
        // Throwing here skips the reset of begun_, so the destructor will try once more, quietly.
        // Without throwOnError the failure is logged, err is freed and the session counts as
        // ended.
        if (throwOnError)
            throw end_errinfo(err);
        tqv_logger_errinfo_msg_level(logger_, 1, err);
        msg_free(err);
    }
    begun_ = false;
}

void ArchiveLogs::markReusableLogs()
{
    // With a retain count of 2 and five queued logs, the three oldest are marked and two stay. The
    // pop follows the mark because a throw must not lose a log that Notes has not yet released.
    while (logs_.size() > retainCount_) {
        archiving_.markArchiveLogReusable(logs_.front());
        logs_.pop_front();
    }
}
