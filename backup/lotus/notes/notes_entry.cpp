// The Lotus entry makers: databases, database links and the entries queued
// for the save streams.
#include "backup/lotus/notes/notes_entry.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/engine/notes_queue.h"
#include "backup/lotus/notes/notes_browselist.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjtime.h"

namespace {

// Turns the paths the selection has found into queued entries of the save record. A database
// enters through add_DB_entry, which calls add_DBLink_entry to open it with openNotesDB and to
// compare the path Notes reports with the name asked for. Entries are queued by add_notes_entry,
// which also hands them to free work slots and starts the child processes once enough have come
// together. Failures come back as errinfo records that the caller owns, while a request to stop is
// thrown. Static conversion buffers make openNotesDB and add_NSFLink_entry usable by one thread at
// a time.
constexpr STATUS kOffline = 5113;
constexpr size_t kLmbcsSize = 12288;

// Gives null while there is no session, so a Scope can be built before openNotesDB has tested
// Notes_session.
tqv_logger_t logger()
{
    return Notes_session ? Notes_session->logger : nullptr;
}

// The destructor logs the exit on each return and also when an exception unwinds the function.
// Only the pointer to the name is kept, so it must outlive the scope; the callers pass literals.
struct Scope {
    const char *name;
    explicit Scope(const char *n) : name(n)
    {
        tqv_logger_msg_level(logger(), 5, "%s: entry", name);
    }
    ~Scope() { tqv_logger_msg_level(logger(), 5, "%s: exit", name); }
};

// Matches one exact bit: 2 gives "NTF", while a combination such as 3 gives an empty string.
const char *extension_name(int64_t bit)
{
    static const struct {
        int64_t bit;
        const char *name;
    } table[] = {{512, "NRF"}, {256, "DIR"}, {128, "ID"}, {64, "DSK"}, {32, "DIC"},
                 {16, "BOX"},  {8, "NCF"},   {4, "NJF"},  {2, "NTF"},  {1, "NSF"}};
    for (const auto &e : table)
        if (e.bit == bit)
            return e.name;
    return "";
}

// The format must take name, status and error text in that order. The number is handed over as
// text even for %d, as ARGDESC_INT arguments are throughout these sources.
errinfo *notes_failure(int msgnum, const char *name, STATUS status, const char *format)
{
    char text[512];
    snprintf(text, sizeof text, "%s", notes_get_error_text(status));
    const std::string number = std::to_string(status);
    return msg_create(msgnum, 53000, format, ARGDESC_STRING, name, ARGDESC_INT, number.c_str(),
                      ARGDESC_STRING, text);
}

}  // namespace

void notes_record_failed_item(notes_save *ctx, const char *path, uint32_t objectType,
                              const errinfo *err)
{
    // Without save sets there is no index to file the item under and no counter to raise, so
    // nothing is recorded.
    if (!ctx->ssItems)
        return;
    BackupItem item{};
    snprintf(item.path, sizeof item.path, "%s", path);
    item.size = 0;
    item.objectType = objectType;
    // Only the last three decimal digits survive: a code of 53013 would give state 13. A null err
    // gives 0.
    item.state = err ? err->code % 1000 : 0;
    item.ownerSaveSetIndex = ctx->ssItems[0].saveSetIndex;
    addCatalogEntry(ctx, &item);
    // The item counts both as one of the save set's items and as a skipped one.
    ++ctx->ssItems[0].backupNumItems;
    ++ctx->ssItems[0].itemsSkipped;
}

// One static buffer carries the name into NSFDbOpen and then the reported path out of
// NSFDbPathGet, so the result is converted into out before returning. The scratch buffer takes the
// call's other path and is not read here.
errinfo *openNotesDB(const char *name, DBHANDLE *db, char *scratch, char *out, size_t size)
{
    Scope scope("openNotesDB");
    *db = 0;
    notes_abort_check();
    if (!Notes_session || !Notes_session->domino)
        return msg_create(31083, 53000, "Invalid notes_save handle");
    notes_API &api = Notes_session->domino->api();
    static char lmbcs[kLmbcsSize];
    // Cut, the name would open another database or none.
    if (!notes_native_to_lmbcs(name, strlen(name), lmbcs, sizeof lmbcs))
        return msg_create(31632, 53000, "NSFDBOpen() failed for %s with error = %d (%s).",
                          ARGDESC_STRING, name, ARGDESC_INT, "0", ARGDESC_STRING, "path too long");
    tqv_logger_msg_level(logger(), 3, "Calling NSFDbOpen for %s", name);
    int waited = 0;
    STATUS status;
    // The time slept is tested after each attempt and before the next sleep. With a connectTimeout
    // of 10, the attempts come at waited = 0, 5, 10 and 15, and the last ends the loop because 10
    // < 15. Any status other than kOffline ends it at once.
    for (;;) {
        status = api.NSFDbOpen(lmbcs, db);
        if (status != kOffline || Notes_session->connectTimeout < waited)
            break;
        tqv_logger_msg_level(logger(), 3, "Database %s is off-line, NSFDbOpen will be tried again.",
                             name);
        qj_sleep_ms(5000);
        waited += 5;
    }
    // Callers close the handle whenever it is not 0, so a failed open must leave 0 behind.
    if (status != 0) {
        *db = 0;
        return notes_failure(31632, name, status,
                             "NSFDBOpen() failed for %s with error = %d (%s).");
    }
    notes_abort_check();
    tqv_logger_msg_level(logger(), 3, "Calling NSFDBPathGet for %s", name);
    // The buffer still holds the name that was asked for; clearing it keeps that from being taken
    // for Notes' answer.
    lmbcs[0] = '\0';
    status = api.NSFDbPathGet(*db, scratch, lmbcs);
    if (status != 0)
        return notes_failure(31633, name, status,
                             "NSFDBPathGet() failed for %s with error = %d (%s).");
    notes_abort_check();
    lmbcs[sizeof lmbcs - 1] = '\0';
    if (size == 0)
        return msg_create(31633, 53000, "NSFDBPathGet() failed for %s with error = %d (%s).",
                          ARGDESC_STRING, name, ARGDESC_INT, "0", ARGDESC_STRING, "");
    // An expanded path that does not fit is refused: cut, it names another database.
    if (!notes_lmbcs_to_native(lmbcs, strnlen(lmbcs, sizeof lmbcs), out, size))
        return msg_create(31633, 53000, "NSFDBPathGet() failed for %s with error = %d (%s).",
                          ARGDESC_STRING, name, ARGDESC_INT, "0", ARGDESC_STRING, "path too long");
    tqv_logger_msg_level(logger(), 3, "NSFDBPathGet returned %s for %s.", out, name);
    return nullptr;
}

errinfo *add_notes_entry(const char *path, const char *notesName, const char *target, uint32_t type,
                         notes_save *ctx)
{
    Scope scope("add_notes_entry");
    if (!path)
        return msg_create(31118, 53000, "NULL file name.");
    if (!ctx || !Notes_save)
        return msg_create(31083, 53000, "Invalid notes_save handle");
    if (strstr(path, ".lck")) {
        errinfo *skip = msg_create(31119, 50000, "Skipping lock file %s.", ARGDESC_STRING, path);
        tqv_logger_errinfo_msg(logger(), skip);
        msg_free(skip);
        return nullptr;
    }
    // The directories above the entry, for browsing down to it from "/".
    if (ctx->dirIndexList)
        ctx->dirIndexList->addParentDirsToIndex(path);
    // The entry is appended before the push below, so pushNotesEntryToBackupItem finds it among
    // the waiting ones. An empty target is treated like a null one.
    NotesEntry entry;
    entry.path = path;
    if (notesName)
        entry.notesName = notesName;
    if (target && *target)
        entry.linkTarget = target;
    entry.entryType = type;
    ctx->entries.push_back(entry);
    ++ctx->selection.entryCount;
    tqv_logger_msg_level(logger(), 3, "Added entry: %s.", path);
    if (ctx->backupItems && ctx->bHandle)
        pushNotesEntryToBackupItem(ctx->entries, ctx->backupItems, ctx->bHandle->numBItem, logger(),
                                   ctx);
    notes_abort_check();
    // Enough work for every stream: the children start saving while the walk goes on.
    if (ctx->bHandle && ctx->selection.entryCount == ctx->bHandle->numSS) {
        // The count rises by one per queued entry, so the equality holds once: with numSS = 4 the
        // children start at the fourth entry. A selection with fewer entries does not start them
        // here.
        if (errinfo *err = startChildProcesses(ctx))
            return err;
        notes_abort_check();
    }
    return nullptr;
}

// The entry carries no Notes name, only the link's path and the resolved target.
errinfo *add_NSFLink_entry(const char *linkPath, char *target, size_t size, notes_save *ctx)
{
    Scope scope("add_NSFLink_entry");
    notes_abort_check();
    static char resolved[kLmbcsSize];
    // A target that would not fit the caller's buffer is refused, not cut.
    if (!fullpath2(target, resolved, sizeof resolved, 1) || strlen(resolved) >= size)
        return msg_create(69643, 53000, "Failed to resolve full path for %s.", ARGDESC_STRING,
                          target);
    if (errinfo *err = add_notes_entry(linkPath, nullptr, resolved, BML_KIND_DB_LINK, ctx))
        return err;
    // Copied back only after the entry is queued, so on failure target keeps its old text. The
    // length test above guarantees room for the terminator.
    memcpy(target, resolved, strlen(resolved) + 1);
    return nullptr;
}

// The buffers mean different things afterwards. For a plain database name holds the path Notes
// reported and text holds path; for a link name is unchanged and text holds the resolved target.
errinfo *add_DBLink_entry(int64_t extensionBit, const char *path, char *name, size_t nameSize,
                          notes_save *ctx, int *isLink, char *text, size_t size)
{
    Scope scope("add_DBLink_entry");
    *isLink = 0;
    DBHANDLE db = 0;
    char scratch[kLmbcsSize];
    errinfo *err = nullptr;
    // The stop request can be thrown after the database was opened. The handle is then closed here
    // before the exception goes on, since the close further down is not reached.
    try {
        err = openNotesDB(name, &db, scratch, text, size);
    } catch (...) {
        if (db)
            Notes_session->domino->api().NSFDbClose(db);
        throw;
    }
    if (!err) {
        // Case is ignored, so a reported path that differs only in case is not taken for a link.
        if (strncasecmp(text, name, 1024) != 0) {
            tqv_logger_msg_level(logger(), 5, "%s: %s is a database link pointing to %s.",
                                 "add_DBLink_entry", name, text);
            if (extensionBit == 1) {
                err = add_NSFLink_entry(path, text, size, ctx);
                if (!err)
                    *isLink = 1;
            } else {
                err = msg_create(101632, 53000,
                                 "Unable to back up the file '%s'. The extension '%s' is not a "
                                 "supported database link.",
                                 ARGDESC_STRING, path, ARGDESC_STRING,
                                 extension_name(extensionBit));
            }
        } else if (strlen(text) >= nameSize || strlen(path) >= size) {
            err = msg_create(31633, 53000, "NSFDBPathGet() failed for %s with error = %d (%s).",
                             ARGDESC_STRING, name, ARGDESC_INT, "0", ARGDESC_STRING,
                             "path too long");
        } else {
            // The order matters: text must reach name before path overwrites it. Both lengths were
            // tested before either buffer is touched.
            memmove(name, text, strlen(text) + 1);
            memmove(text, path, strlen(path) + 1);
        }
    }
    // Depends on the handle and not on err, because a path failure returns an error with the
    // database still open.
    if (db)
        Notes_session->domino->api().NSFDbClose(db);
    return err;
}

errinfo *add_DB_entry(int64_t extensionBit, const char *fullPath, const char *givenPath,
                      notes_save *ctx)
{
    Scope scope("add_DB_entry");
    char name[1024];
    // Only the name given to Notes changes for a UNC path; the entry is still queued under
    // fullPath.
    const char *source = is_unc_path(fullPath) && givenPath ? givenPath : fullPath;
    snprintf(name, sizeof name, "%s", source);
    char text[1024] = {};
    int isLink = 0;
    // Cut, the name would open another database; refused like a failed open.
    errinfo *err = strlen(source) >= sizeof name
                       ? msg_create(31632, 53000, "NSFDBOpen() failed for %s with error = %d (%s).",
                                    ARGDESC_STRING, source, ARGDESC_INT, "0", ARGDESC_STRING,
                                    "path too long")
                       : add_DBLink_entry(extensionBit, fullPath, name, sizeof name, ctx, &isLink,
                                          text, sizeof text);
    // Only the database's own failures may be skipped: one of queueing the
    // entry (the run's children, the run's state) ends the selection.
    if (!err && !isLink) {
        return add_notes_entry(text, name, nullptr, BML_KIND_DATABASE, ctx);
    } else if (!err && ctx->selection.followLinks) {
        tqv_logger_msg_level(
            logger(), 5,
            "%s: %s is a database link and followLinks is TRUE. Back up the referenced database "
            "%s.",
            "add_DB_entry", name, text);
        // The link's own entry is already queued by add_NSFLink_entry, so a followed link yields
        // two entries, and one that is not followed still yields the link.
        return add_notes_entry(text, name, nullptr, BML_KIND_DATABASE, ctx);
    } else if (!err) {
        tqv_logger_msg_level(
            logger(), 5,
            "%s: %s is a database link and followLinks is FALSE. Skip the referenced database "
            "%s.",
            "add_DB_entry", name, text);
    }
    // The failure turns into success for the caller, so the walk goes on. The warning and the
    // failed item both read err, which is why it is freed last.
    if (err && Notes_session && Notes_session->skipDbErrors) {
        tqv_logger_errinfo_msg(logger(), err);
        errinfo *warning =
            msg_create(183776, 52000,
                       "WARNING: QVR_SKIPDBERRORS is set. Skipping the failed file '%s': %s.",
                       ARGDESC_STRING, fullPath, ARGDESC_STRING, err->text ? err->text : "");
        notes_report_warning(logger(), warning, "krixsave");
        msg_free(warning);
        notes_record_failed_item(ctx, name, 4, err);
        msg_free(err);
        err = nullptr;
    }
    return err;
}
