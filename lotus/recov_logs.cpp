// Transaction-log replay through Notes and the restore of the logs it asks for.
#include "lotus/recov_logs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/txnlog/notes_txnlog.h"
#include "liblocal/text/qjtime.h"
#include "lotus/recov_batch.h"
#include "lotus/recov_query.h"
#include "xbsa/qxbsa_multi.h"

namespace {

// The context of the replay in progress: Notes' callback carries none.
// Set only for the length of one NSFRecoverDatabases call.
qxlotus_recov_t *Replaying = nullptr;

// Ties Replaying to one call: the destructor clears it on any way out of the block, so a log
// request that comes outside the replay finds a null context and restoreCallback answers 16.
struct ReplayScope {
    explicit ReplayScope(qxlotus_recov_t *ctx) { Replaying = ctx; }
    ~ReplayScope() { Replaying = nullptr; }
    ReplayScope(const ReplayScope &) = delete;
    ReplayScope &operator=(const ReplayScope &) = delete;
};

bool signalled()
{
    return Notes_session && Notes_session->signalNumber;
}

errinfo *signal_error()
{
    return msg_create(31194, 0, "The process %d received the signal %d", ARGDESC_INT,
                      inttostr(static_cast<int>(getpid())), ARGDESC_INT,
                      inttostr(Notes_session ? static_cast<int>(Notes_session->signalNumber) : 0));
}

// Splits a failure into two messages: the text for rc is logged at level 1 and freed here, while
// the returned message carries only the number and is the caller's to free.
errinfo *xbsa_failure(tqv_logger_t logger, int msgnum, const char *format, int rc)
{
    errinfo *text = notes_bsa_error(rc);
    tqv_logger_errinfo_msg_level(logger, 1, text);
    msg_free(text);
    return msg_create(msgnum, 53000, format, ARGDESC_INT, inttostr(rc));
}

BSA_Handle bsa(const qxlotus_recov_t *ctx)
{
    return reinterpret_cast<BSA_Handle>(ctx->handle);
}

// Any stat failure counts as absent, whether the file is missing or its path cannot be reached.
bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// A backslash counts only when the text holds no slash at all: "C:/logs\S1.TXN" is split at the
// slash after "C:", "C:\logs\S1.TXN" at the last backslash.
const char *last_separator(const char *text)
{
    const char *slash = strrchr(text, '/');
    return slash ? slash : strrchr(text, '\\');
}

void log_window(qxlotus_recov_t *ctx, const char *fn, QueryDescriptor *q, int level)
{
    char text[64];
    tqv_logger_msg_level(ctx->logger, level, "%s: UB %s", fn, qj_asctime_r(&q->createTimeUB, text));
    tqv_logger_msg_level(ctx->logger, level, "%s: LB %s", fn, qj_asctime_r(&q->createTimeLB, text));
}

// The window of the log queries: since 1998, up to the recover time (0 or -1: now).
void log_query(qxlotus_recov_t *ctx, QueryDescriptor *q)
{
    initQryDesc(ctx, q);
    const time_t upper = ctx->recoverTime > 0 ? static_cast<time_t>(ctx->recoverTime)
                                              : qj_time(nullptr);
    qj_localtime_r(upper, &q->createTimeUB);
    qj_localtime_r(QXLOTUS_QUERY_LB, &q->createTimeLB);
}

// One query's objects into the chain; 17 is reported by the caller.
int collect(qxlotus_recov_t *ctx, QueryDescriptor *q, recov_item **chain, const char *reloc,
            bool byDirectory)
{
    qxbsa_object_t o{};
    int rc = _qxbsa_query_qxbsa_object(ctx->handle, q, &o);
    // These three codes come with an object. BSA_RC_NO_MORE_DATA comes with the last one, so that
    // object is handled before the code is returned; any other code ends the loop and is left to
    // the caller to judge.
    while (rc == 0 || rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA) {
        bool take = bmlGetFileKind(o.descriptor.objectInfo) == BML_KIND_TXNLOG;
        // With the filter on, the text after the first ";" of objectInfo must equal logDirectory
        // exactly, and an object without a ";" is left out. A null logDirectory lets every log
        // through.
        if (take && byDirectory && ctx->logDirectory) {
            const char *semi = strchr(o.descriptor.objectInfo, ';');
            tqv_logger_msg_level(ctx->logger, 3, "FetchLog: obj.objectdescriptor.objectInfo = %s",
                                 o.descriptor.objectInfo);
            take = semi && strcmp(semi + 1, ctx->logDirectory) == 0;
        }
        if (take)
            addToList(ctx, &o, chain, reloc);
        free(o.record.sr_filename);
        if (rc == BSA_RC_NO_MORE_DATA)
            return rc;
        // Cleared so that the pointer just freed cannot be left in place and freed a second time.
        o = qxbsa_object_t{};
        rc = _qxbsa_get_next_query_qxbsa_object(ctx->handle, &o);
    }
    return rc;
}

// The backup's name of the log: "/<id words>/S<number>.TXN".
std::string log_object_name(const DWORD *logId, DWORD number)
{
    ArchiveLog log{};
    for (int i = 0; i < 4; ++i)
        log.logId[i] = logId[i];
    log.logNumber = number;
    char name[128];
    notes_txnlog_object_name(log, name, sizeof name);
    return name;
}

}  // namespace

errinfo *recovTxnLogsForItem(qxlotus_recov_t *ctx, recov_item *item)
{
    return recovTxnLogs(ctx, {item});
}

errinfo *recovTxnLogs(qxlotus_recov_t *ctx, const std::vector<recov_item *> &list)
{
    const char *fn = "recovTxnLogs";
    tqv_logger_entry_msg(ctx->logger, fn);
    // The names go to Notes as one block: each LMBCS name with its own NUL, then one more NUL to
    // close the list, as in "a.nsf\0b.nsf\0\0". native holds the same databases in the same order,
    // for the messages.
    std::string names;
    std::vector<std::string> native;
    for (recov_item *item : list) {
        if (errinfo *err = qxlotus_recov_getRecovPath(ctx, item)) {
            tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
            return err;
        }
        tqv_logger_msg_level(ctx->logger, 3, "Will apply Txn logs for %s", ctx->recFileName);
        char lmbcs[QXLOTUS_RECFILENAME_SIZE];
        if (!notes_native_to_lmbcs(ctx->recFileName, strlen(ctx->recFileName), lmbcs, sizeof lmbcs))
            return msg_create(108662, 53000,
                              "Unable to allocate memory for the database name buffer.");
        names.append(lmbcs, strlen(lmbcs) + 1);
        native.push_back(ctx->recFileName);
    }
    if (list.empty()) {
        tqv_logger_msg_level(ctx->logger, 3, "%s",
                             "No logged databases or files are being recovered...");
        tqv_logger_exit_msg_errinfo(ctx->logger, fn, nullptr);
        return nullptr;
    }
    names.push_back('\0');
    errinfo *err = nullptr;
    notes_API *api = nullptr;
    try {
        // A throw here becomes err and api stays null; each later use of api is therefore behind a
        // test of err.
        api = &Notes_session->domino->api();
    } catch (runtime_errinfo &e) {
        err = e.get_errinfo();
    }
    DWORD options = ctx->dbiidMode > 1 ? 16 : ctx->dbiidMode == 1 ? 2 : 0;
    TIMEDATE until{};
    // A recover time of -1 means no limit: until is not filled and Notes gets a null pointer
    // instead. Otherwise option 8 and the pointer to until go together.
    const bool timed = ctx->recoverTime != -1;
    if (!err && timed) {
        options |= 8;
        notes_time_to_timedate(static_cast<time_t>(ctx->recoverTime), &until);
        char text[512] = "";
        WORD length = 0;
        api->ConvertTIMEDATEToText(nullptr, nullptr, &until, text, sizeof text - 1, &length);
        text[length < sizeof text ? length : sizeof text - 1] = '\0';
        errinfo *note = msg_create(62619, 50000, "Using %s as upper time limit.", ARGDESC_STRING,
                                   text);
        tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
        msg_free(note);
    }
    char recover_path[1024] = "";
    if (!err &&
        api->OSGetEnvironmentString("TRANSLOG_RECOVER_PATH", recover_path,
                                    sizeof recover_path - 1) &&
        *recover_path)
        options |= 64;
    STATUS status = 0;
    WORD failed = 0;
    if (!err) {
        errinfo *note = msg_create(108663, 51000,
                                   "Applying the transaction logs for the logged databases.");
        tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
        msg_free(note);
        // A signal that came earlier skips the replay and leaves status at 0; the test after this
        // block then reports the signal rather than success.
        if (!signalled()) {
            ReplayScope scope(ctx);
            status = api->NSFRecoverDatabases(names.data(),
                                              reinterpret_cast<void *>(&restoreCallback), options,
                                              &failed, timed ? &until : nullptr);
            Notes_session->domino->resetSignalHandler();
        }
        // Tested before status because restoreCallback answers 1 after a signal: a replay that
        // fails for that reason is reported as 31194 and not as a database error.
        if (signalled()) {
            err = signal_error();
        } else if (status && failed >= 1 && failed <= native.size()) {
            // failed counts from 1: with three names, 2 means native[1]. A 0 or a number beyond
            // the list names no database and falls to the general message below.
            const char *text = notes_get_error_text(status);
            const std::string &db = native[failed - 1];
            tqv_logger_msg_level(ctx->logger, 1,
                                 "The call to NSFRecoverDatabases() for (db='%s', lmbcsDb='%s') "
                                 "failed with the error: %s",
                                 db.c_str(), db.c_str(), text);
            err = msg_create(108664, 53000,
                             "Unable to complete the recovery of the '%s' database due to an "
                             "error: %s",
                             ARGDESC_STRING, db.c_str(), ARGDESC_STRING, text);
        } else if (status) {
            err = msg_create(108665, 53000,
                             "Unable to complete the database recovery due to an error: (%d) %s",
                             ARGDESC_INT, inttostr(status), ARGDESC_STRING,
                             notes_get_error_text(status));
        } else {
            errinfo *done = msg_create(93173, 51000, "Applied the logs for %d databases.",
                                       ARGDESC_INT, inttostr(static_cast<int>(list.size())));
            tqv_logger_errinfo_msg_level(ctx->logger, 0, done);
            msg_free(done);
            if (ctx->dbiidMode >= 1) {
                errinfo *ids = msg_create(93174, 51000,
                                          "Assigned new database instance IDs (DBIIDs) to the "
                                          "recovered databases. Back up the new databases before "
                                          "you use them.");
                tqv_logger_errinfo_msg_level(ctx->logger, 0, ids);
                msg_free(ids);
            }
        }
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// Runs inside NSFRecoverDatabases, so a status is all it can hand back: an error from restoreNLogs
// is freed here and becomes 16. A signal is tested before and after the restore, so one that comes
// during it also gives 1.
STATUS restoreCallback(const DWORD *logId, DWORD number, char *path)
{
    qxlotus_recov_t *ctx = Replaying;
    if (!ctx)
        return 16;
    tqv_logger_entry_msg(ctx->logger, "restoreCallback");
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->resetSignalHandler();
    if (signalled())
        return 1;
    // Makes restoreNLogs move the temporary files to their final names; cleared again before
    // returning.
    ctx->notesLogRequest = 1;
    const std::string object = log_object_name(logId, number);
    splitLogNames(ctx, object.c_str(), path);
    tqv_logger_msg_level(ctx->logger, 5, "%s log requested by Notes to %s.", object.c_str(), path);
    errinfo *err = restoreNLogs(ctx, ctx->prefetchLogs, object.c_str(), path);
    STATUS result = 1;
    // "In place" only when the log Notes asked for is there: a log the index
    // does not hold is not restored, whatever its neighbours did.
    if (!signalled())
        result = err || !exists(path) ? 16 : 0;
    msg_free(err);
    ctx->notesLogRequest = 0;
    tqv_logger_exit_msg_errinfo(ctx->logger, "restoreCallback", nullptr);
    return result;
}

// Leaves the starting point for nextLogNames in the context. Object "/id/S0000012.TXN" and path
// "/logs/S0000012.TXN" give the directories "/id" and "/logs", without a closing separator, and
// the number 12.
int splitLogNames(qxlotus_recov_t *ctx, const char *object, const char *path)
{
    const char *object_sep = last_separator(object);
    if (!object_sep)
        return -1;
    ctx->logObjectDir.assign(object, object_sep);
    const char *path_sep = last_separator(path);
    if (!path_sep)
        return -1;
    ctx->logNotesDir.assign(path, path_sep);
    // Skips the separator and the letter before the digits; strtol stops at the dot, so
    // "/S0000012.TXN" gives 12. Base 10 keeps the leading zeros from being read as octal.
    ctx->logNumber = strlen(path_sep) > 2 ? strtol(path_sep + 2, nullptr, 10) : 0;
    return 0;
}

// Both buffers must hold size bytes. Number 12 gives "S0000012.TXN" under the object directory and
// "S0000012.TXN.$$$" under the Notes directory, and leaves 13 for the next call.
int nextLogNames(qxlotus_recov_t *ctx, char *object, char *temporary, size_t size)
{
    const long n = static_cast<long>(ctx->logNumber++);
    snprintf(object, size, "%s%cS%07ld.TXN", ctx->logObjectDir.c_str(), '/', n);
    snprintf(temporary, size, "%s%cS%07ld.TXN.$$$", ctx->logNotesDir.c_str(), '/', n);
    char final_name[QXLOTUS_RECFILENAME_SIZE];
    snprintf(final_name, sizeof final_name, "%s%cS%07ld.TXN", ctx->logNotesDir.c_str(), '/', n);
    if (exists(final_name)) {
        tqv_logger_msg_level(ctx->logger, 1, "The TXN file '%s' is existing.", final_name);
        return 0;
    }
    return 1;
}

// The chain links the steps: fetch_nLogs fills it, restoreRecovItems restores it and
// relocateTempLogs renames its files. It is freed last because the clean-up still reads the
// temporary names from its items.
errinfo *restoreNLogs(qxlotus_recov_t *ctx, int64_t count, const char *object, const char *path)
{
    const char *fn = "restoreNLogs";
    tqv_logger_entry_msg(ctx->logger, fn);
    recov_item *chain = nullptr;
    errinfo *err = qxlotus_recov_BSA_open(ctx);
    if (!err) {
        const int64_t saved = ctx->recoverTime;
        // With 0 the query window ends now and not at the recover time, so a log backed up after
        // that time is still found. The replay's own time limit is put back straight after the
        // query.
        ctx->recoverTime = 0;
        err = fetch_nLogs(ctx, count, &chain);
        ctx->recoverTime = saved;
    }
    if (!err && !chain) {
        tqv_logger_msg_level(ctx->logger, 3, "%s", "The rList is NULL. We do not need to restore.");
    } else if (!err) {
        char *saved = ctx->relocation;
        // The context points to a copy of path only during the restore; afterwards the copy is
        // freed and the former pointer put back, on success and failure alike.
        ctx->relocation = strdup(path);
        err = restoreRecovItems(ctx, chain);
        free(ctx->relocation);
        ctx->relocation = saved;
        if (!err && ctx->notesLogRequest)
            err = relocateTempLogs(ctx, chain);
        // A request that failed leaves none of its temporary names behind.
        for (const recov_item *item = chain; err && item; item = item->next)
            if (item->reloc)
                unlink(item->reloc);
    }
    tqv_logger_msg_level(ctx->logger, 3, "Calling BSATerminate for the log %s.", object);
    // The first error is the one returned; a close failure that follows another is only logged and
    // freed.
    if (errinfo *closed = qxlotus_recov_BSA_close(ctx)) {
        if (err) {
            tqv_logger_errinfo_msg_level(ctx->logger, 1, closed);
            msg_free(closed);
        } else {
            err = closed;
        }
    }
    freeRecovItems(chain);
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// Makes count + 1 turns: a request for log 12 with count 2 covers 12, 13 and 14. A log already in
// place uses up its turn, so the range does not stretch to 15.
errinfo *fetch_nLogs(qxlotus_recov_t *ctx, int64_t count, recov_item **chain)
{
    const char *fn = "fetch_nLogs";
    QueryDescriptor bounds;
    log_query(ctx, &bounds);
    log_window(ctx, fn, &bounds, 4);
    errinfo *err = nullptr;
    for (int64_t i = 0; i <= count && !err; ++i) {
        char object[QXLOTUS_RECFILENAME_SIZE], temporary[QXLOTUS_RECFILENAME_SIZE];
        if (!nextLogNames(ctx, object, temporary, sizeof object)) {
            tqv_logger_msg_level(ctx->logger, 3, "The TNX log '%s' does not need to restore.",
                                 object);
            continue;
        }
        QueryDescriptor q = bounds;
        notes_strlcpy(object, q.objectName.pathName, sizeof q.objectName.pathName);
        if (const int rc = BSABeginTxn(bsa(ctx)))
            return xbsa_failure(ctx->logger, 62341, "The call to BSABeginTxn() failed.(%d)", rc);
        tqv_logger_msg_level(ctx->logger, 3, "%s: objname: %s", fn, object);
        const int rc = collect(ctx, &q, chain, temporary, false);
        // Not an error, since a log after the requested one may simply not be in the index.
        // Whether the requested one arrived is settled by restoreCallback, which looks for its
        // file.
        if (rc == BSA_RC_NO_MATCH)
            tqv_logger_msg_level(ctx->logger, 2,
                                 "No instance found for %s in Corvane Server index.", object);
        else if (rc != BSA_RC_NO_MORE_DATA)
            err = xbsa_failure(ctx->logger, 62617, "The BSA object query failed.(%d)", rc);
        // The transaction is ended even when the query failed, but its own failure does not
        // replace an earlier error.
        if (const int ended = BSAEndTxn(bsa(ctx), BSAVote_COMMIT); ended && !err)
            err = xbsa_failure(ctx->logger, 62344, "The call to BSAEndTxn() failed.(%d)", ended);
    }
    return err;
}

// Cuts the four characters of ".$$$" off the temporary name: "S0000012.TXN.$$$" becomes
// "S0000012.TXN".
errinfo *relocateTempLogs(qxlotus_recov_t *ctx, recov_item *chain)
{
    for (recov_item *item = chain; item; item = item->next) {
        if (!item->reloc || strlen(item->reloc) < 4)
            continue;
        const std::string temporary = item->reloc;
        const std::string final_name = temporary.substr(0, temporary.size() - 4);
        // The final file may have appeared since nextLogNames looked. It is kept, because a rename
        // would replace it.
        if (exists(final_name.c_str())) {
            unlink(temporary.c_str());
            continue;
        }
        // The first failing rename ends the loop; logs already moved stay, and restoreNLogs
        // removes the temporary files that are left.
        if (rename(temporary.c_str(), final_name.c_str()) != 0)
            return msg_create(29042, 0,
                              "The temporary log name '%s' could not be relocated to '%s'",
                              ARGDESC_STRING, temporary.c_str(), ARGDESC_STRING,
                              final_name.c_str());
        tqv_logger_msg_level(ctx->logger, 5, "%s moved to %s", temporary.c_str(),
                             final_name.c_str());
    }
    return nullptr;
}

// Works on the session the context already holds, unlike restoreNLogs, so the caller must have
// opened it. Each name gets its own transaction. After an error, the objects found so far stay in
// *chain for the caller to free.
errinfo *fetchLogs(qxlotus_recov_t *ctx, recov_item **chain, const std::vector<std::string> *names)
{
    const char *fn = "fetchLogs";
    tqv_logger_entry_msg(ctx->logger, fn);
    QueryDescriptor bounds;
    log_query(ctx, &bounds);
    log_window(ctx, fn, &bounds, 5);
    const std::vector<std::string> all{""};
    errinfo *err = nullptr;
    for (const std::string &name : names ? *names : all) {
        QueryDescriptor q = bounds;
        notes_strlcpy(name.c_str(), q.objectName.pathName, sizeof q.objectName.pathName);
        if (const int rc = BSABeginTxn(bsa(ctx))) {
            err = xbsa_failure(ctx->logger, 62341, "The call to BSABeginTxn() failed.(%d)", rc);
            break;
        }
        tqv_logger_msg_level(ctx->logger, 3, "%s: objname: %s", fn, name.c_str());
        const int rc = collect(ctx, &q, chain, nullptr, true);
        // Finding nothing is an error only when all logs were asked for; a given name that is
        // missing is logged and the next one is tried.
        if (rc == BSA_RC_NO_MATCH && !names) {
            err = msg_create(29035, 0, "No logs found in Corvane Server index.");
        } else if (rc == BSA_RC_NO_MATCH) {
            errinfo *note = msg_create(29040, 53000,
                                       "No instance found for %s in Corvane Server index.",
                                       ARGDESC_STRING, name.c_str());
            tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
            msg_free(note);
        } else if (rc != BSA_RC_NO_MORE_DATA) {
            err = xbsa_failure(ctx->logger, 62615, "The QXBSA query call failed.(%d)", rc);
        }
        if (const int ended = BSAEndTxn(bsa(ctx), BSAVote_COMMIT); ended && !err)
            err = xbsa_failure(ctx->logger, 62344, "The call to BSAEndTxn() failed.(%d)", ended);
        if (err)
            break;
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}
