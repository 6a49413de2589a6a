// krixnotesrestore's targets: paths, overwrite answers, offline databases,
// target files, replica ids and online databases.
#include "lotus/recov_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjtime.h"
#include "lotus/recov_query.h"
#include "lotus/recov_write.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_state.h"

namespace {

// Carries one restored Notes object from its backup name to its place on disk and then finishes
// the restored databases. Per object, the target path is worked out into ctx->recFileName, an
// existing database restored in place may be taken offline, and a temporary beside the target is
// opened; the end step renames it over the target. The later steps walk lists of restored items to
// settle whether logs apply, give new replica ids and bring databases online. They share
// ctx->recFileName, which holds one item's path at a time, so it must be worked out again for each
// item.
constexpr STATUS NOTES_DB_BUSY = 5054;

uint32_t kind_of(const recov_item *item)
{
    return bmlGetFileKind(item->obj.descriptor.objectInfo);
}

// Bits 6 to 15 of the parsed flags hold the kind and bit 0 says logged, so a logged database has
// flags whose low 16 bits are (BML_KIND_DATABASE << 6) | 1 plus whatever bits 1 to 5 hold. Object
// information that does not parse counts as not logged.
bool logged_db(const recov_item *item)
{
    uint32_t flags = 0;
    return bmlParseFlags(item->obj.descriptor.objectInfo, &flags) &&
           (flags >> 6 & 0x3ff) == BML_KIND_DATABASE && (flags & 1);
}

// Follows symbolic links, so a dangling link counts as absent, as does a path that stat cannot
// reach for want of permission.
bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The Notes calls take LMBCS names, not the native ones of the file system. The buffer is filled
// at full size and then cut at its first NUL; an empty result means that the conversion failed.
std::string lmbcs_of(const char *path)
{
    std::string out(QXLOTUS_RECFILENAME_SIZE, '\0');
    if (!notes_native_to_lmbcs(path, strlen(path), out.data(), out.size()))
        return {};
    out.resize(strlen(out.c_str()));
    return out;
}

// Returns the API, or null with *err set to a message that the caller then owns. An exception
// thrown while the session is reached ends here as such a message, so callers need only test the
// pointer.
notes_API *notes_api_or(errinfo **err)
{
    try {
        if (Notes_session && Notes_session->domino)
            return &Notes_session->domino->api();
        *err = msg_create(0, 53000, "%s", ARGDESC_STRING, "There is no Notes session.");
    } catch (runtime_errinfo &e) {
        *err = e.get_errinfo();
    }
    return nullptr;
}

// The result points into path and lives as long as it does. A path that ends in '/' gives an empty
// text, which log_path refuses.
const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Step 3 of the path: a transaction log under the destination.
errinfo *log_path(qxlotus_recov_t *ctx, const recov_item *item)
{
    // Here the log's path is what follows the last ';' of the object information, put under the
    // destination: with "/restore", both "x;/logs/a" and "x;logs/a" give "/restore/logs/a".
    if (ctx->noNotesInit) {
        const char *semi = strrchr(item->obj.descriptor.objectInfo, ';');
        const char *tail = semi ? semi + 1 : "";
        snprintf(ctx->recFileName, sizeof ctx->recFileName, "%s%s%s", ctx->relocation,
                 *tail == '/' ? "" : "/", tail);
        return nullptr;
    }
    // The last component of reloc is a file name and is dropped to get the directory:
    // "/restore/logs/a" gives "/restore/logs". A missing reloc, or one without a '/', gives an
    // empty directory.
    const std::string reloc = item->reloc ? item->reloc : "";
    const size_t slash = reloc.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : reloc.substr(0, slash);
    // For a log request the base name comes from reloc, so a log can be restored under a name
    // other than its backed up one; otherwise the backed up name is kept.
    const char *base = ctx->notesLogRequest && item->reloc
                           ? base_name(item->reloc)
                           : base_name(item->obj.descriptor.objectName.pathName);
    // A name that ends in '/' would leave only a directory as the target, so it is refused.
    if (!*base)
        return msg_create(76939, 53000, "Destination path not provided");
    if (!buildRelocatedPath(base, dir.c_str(), ctx->recFileName, sizeof ctx->recFileName))
        return msg_create(76939, 53000, "Destination path not provided");
    return nullptr;
}

// Step 2 of the preparation, in place only. What the rename answer moves
// aside moves when the restored file is whole (recov_write_commit): until
// then the existing file keeps its name.
errinfo *prepare_in_place(qxlotus_recov_t *ctx, recov_item *item)
{
    // One byte larger than the path buffer because renamefile inserts its "~" in place:
    // "/data/a.nsf" becomes "/data/~a.nsf". The copy is bounded by the smaller size, which keeps
    // that byte free.
    std::string renamed(QXLOTUS_RECFILENAME_SIZE + 1, '\0');
    notes_strlcpy(ctx->recFileName, renamed.data(), QXLOTUS_RECFILENAME_SIZE);
    renamefile(renamed.data());
    renamed.resize(strlen(renamed.c_str()));
    const bool rename_it = item->overwrite == RECOV_RENAME;
    // Only a database that is already there needs Notes' consent to be replaced; a new database or
    // another kind of file goes straight to the plain rename or overwrite below.
    if (kind_of(item) == BML_KIND_DATABASE && exists(ctx->recFileName)) {
        // A logged database stays online under its own name. With the rename answer it is the
        // restored copy that takes the "~" name, the reverse of the other cases, where the
        // existing file gives way.
        if (logged_db(item)) {
            if (!rename_it)
                return msg_create(31225, 53000,
                                  "In place recovery of logged database is not supported");
            errinfo *note = msg_create(62636, 50000,
                                       "Database %s is Logged. Renaming recovered database to %s",
                                       ARGDESC_STRING, ctx->recFileName, ARGDESC_STRING,
                                       renamed.c_str());
            tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
            msg_free(note);
            // From here on the target is the "~" name, so the temporary, the final rename and the
            // messages all follow it. Nothing is set aside or taken offline.
            notes_strlcpy(renamed.c_str(), ctx->recFileName, sizeof ctx->recFileName);
            return nullptr;
        }
        errinfo *err = nullptr;
        notes_API *api = notes_api_or(&err);
        if (!api)
            return err;
        // Word beside it first: a run killed while it is offline leaves that word.
        if (const int code = recov_write_mark_offline(ctx->recFileName))
            return msg_create(74220, 53000,
                              "An error occurred while taking offline database name = %s : %s",
                              ARGDESC_STRING, ctx->recFileName, ARGDESC_STRING, strerror(code));
        std::string lmbcs = lmbcs_of(ctx->recFileName);
        if (const STATUS status = api->NSFTakeDatabaseOffline(lmbcs.data(), 0, 1)) {
            // The database was not taken offline, so the marker must go again; left behind, it
            // would make a later restore report and bring online a database that this one never
            // took down.
            recov_write_unmark_offline(ctx->recFileName);
            const char *text = notes_get_error_text(status);
            tqv_logger_msg_level(ctx->logger, 1,
                                 "An error occurred while taking offline database (name = %s, "
                                 "lmbcsName = %s) : %s",
                                 ctx->recFileName, lmbcs.c_str(), text);
            return msg_create(74220, 53000,
                              "An error occurred while taking offline database name = %s : %s",
                              ARGDESC_STRING, ctx->recFileName, ARGDESC_STRING, text);
        }
        // Online again when this target fails; the restored one when it is in place.
        ctx->write.offline = true;
        // recov_write_open sets this name only when it succeeds. It is set here already so that
        // recov_write_discard knows which database to bring online when a step before that fails.
        ctx->write.final = ctx->recFileName;
        if (rename_it) {
            errinfo *note = msg_create(62638, 50000, "Database %s offline. Renaming to %s",
                                       ARGDESC_STRING, ctx->recFileName, ARGDESC_STRING,
                                       renamed.c_str());
            tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
            msg_free(note);
            // Only noted here: recov_write_commit does the move just before the restored file
            // takes the name.
            recov_write_set_aside(ctx, renamed.c_str());
        } else {
            tqv_logger_msg_level(ctx->logger, 5, "%s will be overwritten", ctx->recFileName);
        }
        return nullptr;
    }
    if (rename_it) {
        tqv_logger_msg_level(ctx->logger, 5, "Non-Database %s. Renaming to %s", ctx->recFileName,
                             renamed.c_str());
        // The file need not exist: the commit passes over a missing one, so a first restore with
        // the rename answer works as well.
        recov_write_set_aside(ctx, renamed.c_str());
    } else {
        tqv_logger_msg_level(ctx->logger, 5, "%s will be overwritten", ctx->recFileName);
    }
    return nullptr;
}

// Tries again only while Notes reports the database busy, at most three calls with five seconds
// between them: busy at tries 0 and 1 sleeps, busy at 2 gives up after ten seconds of waiting.
// Another status ends the loop at once. On success the caller must close *db.
errinfo *open_db(qxlotus_recov_t *ctx, notes_API *api, const std::string &lmbcs, DBHANDLE *db)
{
    STATUS status = 0;
    for (int tries = 0;; ++tries) {
        status = api->NSFDbOpen(lmbcs.c_str(), db);
        if (status != NOTES_DB_BUSY)
            break;
        if (tries == 2) {
            // The number logged is that of the retries, 2, not that of the calls, 3.
            tqv_logger_msg_level(ctx->logger, 3,
                                 "The number of retries (%d) of calling NSFDbOpen() has been "
                                 "exhausted, but the call to NSFDbOpen() for (dbName='%s', "
                                 "dbLmbcsName='%s') still failed with the error: %s.",
                                 2, ctx->recFileName, lmbcs.c_str(), notes_get_error_text(status));
            break;
        }
        tqv_logger_msg_level(ctx->logger, 3,
                             "The call to NSFDbOpen() for (dbName='%s', dbLmbcsName='%s') failed "
                             "with the error: %s. NSFDbOpen() will be tried again.",
                             ctx->recFileName, lmbcs.c_str(), notes_get_error_text(status));
        qj_sleep_ms(5000);
    }
    if (!status)
        return nullptr;
    const char *text = notes_get_error_text(status);
    tqv_logger_msg_level(ctx->logger, 1,
                         "Skipping the ID zapping. The call to NSFDbOpen() for (dbName='%s', "
                         "dbLmbcsName='%s') failed with the error: %s",
                         ctx->recFileName, lmbcs.c_str(), text);
    return msg_create(74222, 52000,
                      "Skipping the ID zapping. The call to NSFDbOpen() for dbName='%s' failed "
                      "with the error: %s",
                      ARGDESC_STRING, ctx->recFileName, ARGDESC_STRING, text);
}

// One database's new replica id; false when it failed (logged).
bool zap_one(qxlotus_recov_t *ctx, notes_API *api)
{
    tqv_logger_msg_level(ctx->logger, 3, "Will zap the Replica ID for %s.", ctx->recFileName);
    const std::string lmbcs = lmbcs_of(ctx->recFileName);
    DBHANDLE db = 0;
    if (errinfo *err = open_db(ctx, api, lmbcs, &db)) {
        tqv_logger_errinfo_msg_level(ctx->logger, 0, err);
        msg_free(err);
        return false;
    }
    // The replication record begins with the replica id; the rest is Notes'.
    alignas(8) unsigned char info[64] = {};
    // Common end for failures after the open: it logs, closes the database and returns false, so
    // the calls below can return its result without leaking the handle.
    auto report = [&](int msgnum, const char *format, STATUS status) {
        errinfo *e = msg_create(msgnum, 52000, format, ARGDESC_INT, inttostr(status),
                                ARGDESC_STRING, ctx->recFileName);
        tqv_logger_errinfo_msg_level(ctx->logger, 0, e);
        msg_free(e);
        api->NSFDbClose(db);
        return false;
    };
    if (const STATUS status = api->NSFDbReplicaInfoGet(db, info))
        return report(31238,
                      "We received error code '%d' when getting the replication information for "
                      "database '%s'.  We are skipping the ID zapping.",
                      status);
    // A replica id is itself a time stamp, so the current time serves as a new one.
    TIMEDATE now{};
    api->OSCurrentTIMEDATE(&now);
    // Only the leading id is replaced. The rest of the record goes back just as
    // NSFDbReplicaInfoGet delivered it, so the database's other replication settings survive;
    // building the record afresh would clear them.
    memcpy(info, &now, sizeof now);
    if (const STATUS status = api->NSFDbReplicaInfoSet(db, info))
        return report(31239,
                      "We received error code '%d' when setting the replication information for "
                      "database '%s'.  We are skipping the ID zapping.",
                      status);
    // A failed close counts as a failed zap as well, so the database is then not among those
    // reported as given a new id.
    return api->NSFDbClose(db) == 0;
}

}  // namespace

const qxlotus_recov_target Notes_restore_target = {notes_target_path, notes_target_begin,
                                                   notes_target_end};

// Without a relocation the object returns to its backed up path, which a transaction log may not
// do: it needs a destination. With one, logs go through log_path and the rest is placed below the
// relocation by buildRelocatedPath.
errinfo *notes_target_path(qxlotus_recov_t *ctx, recov_item *item)
{
    const char *fn = "qxlotus_recov_getRecovPath";
    tqv_logger_entry_msg(ctx->logger, fn);
    // Emptied first so that an error cannot leave the previous item's path to be taken for this
    // one's.
    ctx->recFileName[0] = '\0';
    errinfo *err = nullptr;
    const bool log = kind_of(item) == BML_KIND_TXNLOG;
    const char *path = item->obj.descriptor.objectName.pathName;
    if (!ctx->relocation) {
        if (log)
            err = msg_create(65006, 53000,
                             "Destination directory for transaction log %s was not provided",
                             ARGDESC_STRING, path);
        else
            notes_strlcpy(path, ctx->recFileName, sizeof ctx->recFileName);
    } else if (log) {
        err = log_path(ctx, item);
    } else if (!buildRelocatedPath(path, ctx->relocation, ctx->recFileName,
                                   sizeof ctx->recFileName)) {
        // A name that would leave the destination is never written.
        err = msg_create(76939, 53000, "Destination path not provided");
    }
    // The list is extended only when a path was found. A list file that cannot be opened is passed
    // over: it does not stop the restore.
    if (!err && ctx->restoredListFile) {
        if (FILE *f = fopen(ctx->restoredListFile, "a+")) {
            fprintf(f, "%s\n", ctx->recFileName);
            fclose(f);
        }
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// The order matters: what the previous item left is undone, the path is found, a database that an
// ended restore left offline comes back, and only then is the existing one prepared and the
// temporary opened. On an error the offline state stays in ctx->write until recov_write_discard
// runs.
errinfo *notes_target_begin(qxlotus_recov_t *ctx, recov_item *item)
{
    const char *fn = "qxlotus_recov_beginRecov";
    tqv_logger_entry_msg(ctx->logger, fn);
    // Also clears the aside name and the offline flag, which would otherwise be applied to this
    // item's commit.
    recov_write_discard(ctx);
    // While this stays 0, recov_write_end gives the file the default mode in place of the private
    // one of the temporary.
    ctx->modeRestored = 0;
    errinfo *err = notes_target_path(ctx, item);
    // Must come before prepare_in_place, which may take the same database offline again with a
    // marker of its own. It needs Notes, hence the test of noNotesInit.
    if (!err && !ctx->noNotesInit)
        recov_write_online_left(ctx, ctx->recFileName);
    // With a relocation nothing is set aside or taken offline: a file already at the target is
    // simply replaced at the commit.
    if (!err && !ctx->relocation)
        err = prepare_in_place(ctx, item);
    if (!err) {
        std::string dir = ctx->recFileName;
        const size_t slash = dir.rfind('/');
        // "/data/mail/a.nsf" needs "/data/mail". A file directly under "/" or a name without a '/'
        // has no directory to make. The result of making it is not tested, since a missing
        // directory shows when the temporary is opened.
        if (slash != std::string::npos && slash > 0) {
            dir.resize(slash);
            // rwxr-xr-x: a data directory Notes may write in is never sticky.
            qj_mkdirpath(dir.c_str(), 0755);
        }
        errinfo *note = msg_create(31227, 50000, "Recovering file %s", ARGDESC_STRING,
                                   ctx->recFileName);
        tqv_logger_errinfo_msg_level(ctx->logger, ctx->prefetchLogs ? 2 : 0, note);
        msg_free(note);
        // Beside the target, private while written: the saved mode comes at the end.
        if (const int code = recov_write_open(ctx, ctx->recFileName)) {
            tqv_logger_msg_level(ctx->logger, 0, "Unable to create a file beside %s: %s",
                                 ctx->recFileName, strerror(code));
            err = msg_create(31228, 53000,
                             "The file '%s' could not be opened.  Please ensure that the "
                             "directory exists and that it has the proper permissions.",
                             ARGDESC_STRING, ctx->recFileName);
        }
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// The item is not needed: begin has left the descriptors and names in ctx.
errinfo *notes_target_end(qxlotus_recov_t *ctx, recov_item *)
{
    return recov_write_end(ctx);
}

// Settles item->overwrite for an existing file, and leaves it as it was for a missing one. The
// option lives on between items, so an answer given for all is asked once and then applied to the
// following ones.
int promptOverwrite(qxlotus_recov_t *ctx, recov_item *item, notes_overwrite_option *option)
{
    char path[QXLOTUS_RECFILENAME_SIZE];
    // The check is on the backed up path, not on a relocated one.
    notes_strlcpy(item->obj.descriptor.objectName.pathName, path, sizeof path);
    if (!exists(path)) {
        tqv_logger_msg_level(ctx->logger, 6,
                             "File Does not exist, will not prompt override on file \"%s\".", path);
        return 0;
    }
    // Without prompting, or after an answer for all, the stored answer is used as it is. A plain
    // answer is stored too, but the next existing file asks again.
    if (option->prompt && !option->answer.forAll) {
        tqv_logger_msg_level(ctx->logger, 6, "File exist, will prompt override on file \"%s\".",
                             path);
        const char answer = conflict_prompt(path);
        *getIflg() = answer;
        tqv_logger_msg_level(ctx->logger, 5, "option given \"%c\".", answer);
        const char text[2] = {answer, '\0'};
        // An answer that cannot be parsed ends the whole restore, not just this file; the caller
        // sees 1.
        if (!parseOverwriteOption(text, &option->answer)) {
            errinfo *e = msg_create(31241, 53000, "Terminating prompting and ending Recover.");
            tqv_logger_errinfo_msg_level(ctx->logger, 0, e);
            msg_free(e);
            return 1;
        }
    }
    item->overwrite = option->answer.answer;
    return 0;
}

// Also leaves the item's path in ctx->recFileName for the caller. A path that cannot be had is
// logged and counts as no, so the caller has no error to handle.
bool isRestoredNotesDatabase(qxlotus_recov_t *ctx, recov_item *item)
{
    if (errinfo *err = qxlotus_recov_getRecovPath(ctx, item)) {
        tqv_logger_errinfo_msg_level(ctx->logger, 1, err);
        msg_free(err);
        return false;
    }
    if (item->notRestored) {
        tqv_logger_msg_level(ctx->logger, 3,
                             "%s not restored, skipping check for bringing db online.",
                             ctx->recFileName);
        return false;
    }
    if (kind_of(item) == BML_KIND_DATABASE)
        return true;
    tqv_logger_msg_level(ctx->logger, 3,
                         "%s not NSF database, skipping check for bringing db online.",
                         ctx->recFileName);
    return false;
}

// Expects ctx->recFileName to hold this item's path already. For a renamed logged database it
// changes the item's pathName, so it should run once per item: a second call would put another "~"
// in front.
bool shouldApplyLogs(qxlotus_recov_t *ctx, recov_item *item, bool applyLogs)
{
    const char *fn = "shouldApplyLogs";
    char *path = item->obj.descriptor.objectName.pathName;
    // prepare_in_place let the restored copy take the "~" name in this case, so both names must
    // follow it before the file is looked up below. This comes ahead of the applyLogs test because
    // the names must be right even when no logs are applied.
    if (item->overwrite == RECOV_RENAME && logged_db(item)) {
        tqv_logger_msg_level(ctx->logger, 9,
                             "%s: Before calling renamefile(), qxlotus_recov.recFileName: %s, "
                             "rItem->obj.objectdescriptor.objectName.pathName: %s",
                             fn, ctx->recFileName, path);
        // Room is needed for the text, the "~" and the NUL. In an array of 1024 bytes a path of
        // 1022 characters still fits; one of 1023 is left unchanged.
        if (strlen(ctx->recFileName) + 1 < sizeof ctx->recFileName)
            renamefile(ctx->recFileName);
        if (strlen(path) + 1 < sizeof item->obj.descriptor.objectName.pathName)
            renamefile(path);
        tqv_logger_msg_level(ctx->logger, 9,
                             "%s: After calling renamefile(), qxlotus_recov.recFileName: %s, "
                             "rItem->obj.objectdescriptor.objectName.pathName: %s",
                             fn, ctx->recFileName, path);
    }
    if (!applyLogs) {
        tqv_logger_msg_level(ctx->logger, 3,
                             "User specified not applying Txn logs for this Database: %s",
                             ctx->recFileName);
        return false;
    }
    // The first reason that holds is logged, and the disk is touched only when the others do not
    // apply. Every text is used as a format with the path as its one argument, so it must hold
    // exactly one %s.
    const char *why = nullptr;
    if (item->notRestored)
        why = "%s not restored, skipping check for Txn logs";
    else if (!logged_db(item))
        why = "%s not logged, Not applying Txn logs for this file";
    else if (access(ctx->recFileName, R_OK) != 0)
        why = "Failed to access %s, Not applying Txn logs for this Database";
    if (why) {
        tqv_logger_msg_level(ctx->logger, 3, why, ctx->recFileName);
        return false;
    }
    tqv_logger_msg_level(ctx->logger, 9, "%s: returning true for %s (%s) ", fn, ctx->recFileName,
                         path);
    return true;
}

// One database's failure does not stop the others: it is remembered and reported once at the end.
// Items that are skipped, for whatever reason, do not count as failures.
errinfo *zapReplicaID(qxlotus_recov_t *ctx, const std::vector<recov_item *> &list, bool logsApplied)
{
    const char *fn = "zapReplicaID";
    tqv_logger_entry_msg(ctx->logger, fn);
    bool failed = false;
    int zapped = 0;
    errinfo *err = nullptr;
    // An empty list needs no Notes session and so cannot fail for want of one.
    notes_API *api = list.empty() ? nullptr : notes_api_or(&err);
    // Without the API the loop runs over an empty list, and the error from notes_api_or is what
    // gets returned.
    for (recov_item *item : api ? list : std::vector<recov_item *>{}) {
        if (errinfo *e = qxlotus_recov_getRecovPath(ctx, item)) {
            tqv_logger_errinfo_msg_level(ctx->logger, 1, e);
            msg_free(e);
            continue;
        }
        if (item->notRestored) {
            tqv_logger_msg_level(ctx->logger, 3, "%s not restored, skipping zap ReplicaID.",
                                 ctx->recFileName);
        } else if (kind_of(item) != BML_KIND_DATABASE) {
            tqv_logger_msg_level(
                ctx->logger, 4,
                "The file '%s' is not a database file.  We are skipping the ID zapping.",
                ctx->recFileName);
        } else if (logged_db(item) && logsApplied) {
            // A logged database is left alone only when logs were applied; without them nothing
            // else would give it a new id, so it is zapped here.
            tqv_logger_msg_level(
                ctx->logger, 3,
                "%s is logged, ReplicaID should be zapped in the recovery of Transaction Logs.",
                ctx->recFileName);
        } else if (access(ctx->recFileName, R_OK) != 0) {
            tqv_logger_msg_level(ctx->logger, 3, "Failed to access %s, Not zapping the Replica ID.",
                                 ctx->recFileName);
        } else if (zap_one(ctx, api)) {
            ++zapped;
        } else {
            failed = true;
        }
    }
    // A failure takes the place of the success note: with three databases of which one fails,
    // 31240 is returned and the two new ids are not announced.
    if (!err && failed)
        err = msg_create(31240, 52000,
                         "An error occurred while zapping a database.  Please see the logs for "
                         "more information.");
    else if (!err && zapped) {
        errinfo *note = msg_create(101645, 51000,
                                   "Assigned new database instance IDs (DBIIDs) to %d restored "
                                   "databases. Back up the new databases before you use them.",
                                   ARGDESC_INT, inttostr(zapped));
        tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
        msg_free(note);
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// Does not look at the kind or at notRestored, so the list should hold only items that
// isRestoredNotesDatabase accepted.
void getDatabasesOnline(qxlotus_recov_t *ctx, const std::vector<recov_item *> &list, int mode)
{
    const char *fn = "getDatabasesOnline";
    tqv_logger_entry_msg(ctx->logger, fn);
    if (!list.empty()) {
        errinfo *note = mode == 1
                            ? msg_create(31233, 50000, "Bringing all recovered databases online.")
                            : msg_create(31234, 50000,
                                         "Bringing non logged recovered databases online.");
        tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
        msg_free(note);
        int online = 0;
        for (recov_item *item : list) {
            if (errinfo *err = qxlotus_recov_getRecovPath(ctx, item)) {
                msg_free(err);
                break;
            }
            // In mode 2 the logged databases stay offline and keep their markers.
            if (mode == 2 && logged_db(item)) {
                tqv_logger_msg_level(ctx->logger, 3, "%s logged, Not bringing this db online.",
                                     ctx->recFileName);
                continue;
            }
            // A refusal is logged and the next database is tried; the caller learns of it only
            // through the log.
            if (errinfo *err = bringDatabaseOnline(ctx, ctx->recFileName)) {
                tqv_logger_errinfo_msg_level(ctx->logger, 1, err);
                msg_free(err);
            } else {
                // Only after success: a database that Notes refuses keeps its marker, by which
                // recov_write_online_left can try again in a later restore of the same path.
                recov_write_unmark_offline(ctx->recFileName);
                ++online;
            }
        }
        tqv_logger_msg_level(ctx->logger, 3, "Brought %d databases online.", online);
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, nullptr);
}

// Leaves the offline marker alone; the callers remove it once this returns null. The caller owns
// the returned message.
errinfo *bringDatabaseOnline(qxlotus_recov_t *ctx, const char *path)
{
    tqv_logger_msg_level(ctx->logger, 3, "Calling NSFBringDatabaseOnline for %s.", path);
    errinfo *err = nullptr;
    notes_API *api = notes_api_or(&err);
    if (!api)
        return err;
    std::string lmbcs = lmbcs_of(path);
    if (const STATUS status = api->NSFBringDatabaseOnline(lmbcs.data(), 0)) {
        const char *text = notes_get_error_text(status);
        tqv_logger_msg_level(ctx->logger, 1,
                             "The database (dbName = %s, dbLmbcsName = %s) could not be brought "
                             "online because of error: %s",
                             path, lmbcs.c_str(), text);
        return msg_create(74221, 53000,
                          "The database dbName = %s could not be brought online because of "
                          "error: %s",
                          ARGDESC_STRING, path, ARGDESC_STRING, text);
    }
    return nullptr;
}
