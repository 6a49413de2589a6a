// The data of one Lotus object: databases through the Notes backup calls,
// files read whole, and the checks around them.
#include "backup/lotus/notes/notes_bkp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_object.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_save.h"

namespace {

// Unit of every read from a file or from Notes in this file; both static buffers have this size,
// so no read may ask for more.
constexpr uint32_t kBlock = 32768;
constexpr uint32_t kSectionFlags = 0x00010001;
// Section kinds, ORed into the first header word together with the platform number. A stored
// database has one section of each kind, data first; a plain file has only the data section.
constexpr uint32_t kDataSection = 0x20;
constexpr uint32_t kChangeSection = 0x40;
// Notes statuses that get their own treatment: the first two are waited out by retried(), the
// third is cleared by aborting the backup already in progress, and the last means transLogStatus()
// reports success without archiving.
constexpr STATUS kOffline = 5113;
constexpr STATUS kCompacting = 5034;
constexpr STATUS kInProgress = 3748;
constexpr STATUS kNoTransLog = 5119;

// Read from the session at each call, not cached, so the helpers also work before a session
// exists; then there is no logger.
tqv_logger_t logger()
{
    return Notes_session ? Notes_session->logger : nullptr;
}

qxbsa_session_t *session_of(BSA_Handle handle)
{
    return reinterpret_cast<qxbsa_session_t *>(handle);
}

bool abort_requested()
{
    return Notes_session && Notes_session->abortRequested;
}

// In seconds. Without a session it is 0, which still gives retried() one wait before it gives up.
int connect_timeout()
{
    return Notes_session ? Notes_session->connectTimeout : 0;
}

// Logs the message and frees it, so the caller hands over ownership and must not touch the message
// afterwards.
void post(errinfo *message)
{
    tqv_logger_errinfo_msg(logger(), message);
    msg_free(message);
}

// Logs the entry at construction and the exit in the destructor, so every early return is traced
// too. Only the pointer is kept: the name must outlive the scope, as a string literal does.
struct Scope {
    const char *name;
    explicit Scope(const char *n) : name(n)
    {
        tqv_logger_msg_level(logger(), 5, "%s: entry", name);
    }
    ~Scope() { tqv_logger_msg_level(logger(), 5, "%s: exit", name); }
};

// The Notes side of a database backup: started, then ended with abort and
// closed on every failure.
struct NotesBackup {
    // There is no destructor that cleans up: once the database is open, each return must either go
    // through fail() or have ended the backup and closed the database itself.
    notes_API &api;
    DBHANDLE db = 0;
    HANDLE context = 0;
    bool started = false;

    // Ends the backup before closing the database, since the end call needs the open handle. It
    // clears the state as it goes, so a second call does nothing. Before the start has succeeded
    // it only closes.
    void fail()
    {
        if (started)
            api.NSFBackupEnd(db, context, 1);
        started = false;
        if (db)
            api.NSFDbClose(db);
        db = 0;
    }
};

// Calls step until it answers something other than the retried status,
// waiting 5 s per retry while the waited seconds stay within the timeout.
template <class Step>
STATUS retried(STATUS retry, int *waited, const char *message, const char *name, Step step)
{
    // The test comes before the sleep, so the total wait can pass the timeout by one step. With a
    // timeout of 10, waited goes 0, 5, 10, 15 and the fourth answer is returned whatever it is.
    // The counter belongs to the caller, so several calls can share one time budget.
    for (;;) {
        const STATUS status = step();
        if (status != retry || connect_timeout() < *waited)
            return status;
        tqv_logger_msg_level(logger(), 3, message, name);
        qj_sleep_ms(5000);
        *waited += 5;
    }
}

// Splits the result in two: the raw XBSA code goes to *status for reporting, and the return value
// only says whether XBSA failed.
int send(BSA_Handle handle, const void *data, uint32_t length, int *status)
{
    *status = bmlBSAWrite(session_of(handle), data, length);
    return *status ? NOTES_RC_XBSA : NOTES_RC_OK;
}

}  // namespace

// Encodes the header in XDR, so its stored form does not depend on the byte order of the host, and
// sends exactly the encoded bytes. If encoding fails, nothing is sent and *status is left as it
// was.
int output_SectionHeader(BSA_Handle handle, const SectionHeader &header, int *status)
{
    Scope scope("output_SectionHeader");
    char buffer[512];
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
    const unsigned start = xdrs.x_ops->x_getpostn(&xdrs);
    // The XDR routine works in both directions and takes a pointer it may write through, so it
    // gets a copy of the const header.
    SectionHeader copy = header;
    if (!xdr_SectionHeader(&xdrs, &copy))
        return NOTES_RC_XDR;
    const unsigned length = xdrs.x_ops->x_getpostn(&xdrs) - start;
    return send(handle, buffer, length, status);
}

// Expects item->fd to be open and takes it over: it is closed on every path, even when the header
// could not be sent. The size in the descriptor is a promise made in the section header, so no
// more than that many bytes are ever sent.
int backupFile(BSA_Handle handle, ObjectDescriptor *descriptor, BackupItem *item, int *status)
{
    Scope scope("backupFile");
    tqv_logger_msg_level(logger(), 3, "backupFile started for for %s.", item->path);
    // The cast must come before the shift, because the halves are 32 bits wide. A left half of 1
    // and a right half of 5 give 4294967301.
    uint64_t remaining = static_cast<uint64_t>(descriptor->objectSize.left) << 32 |
                         descriptor->objectSize.right;
    const SectionHeader header{static_cast<uint32_t>(get_os_platform()) | kDataSection,
                               kSectionFlags, remaining};
    int rc = output_SectionHeader(handle, header, status);
    if (rc == NOTES_RC_OK) {
        // Static, so the block stays off the stack; the function must therefore not run in two
        // threads at once.
        static char buffer[kBlock];
        while (remaining > 0) {
            if (abort_requested()) {
                rc = NOTES_RC_XBSA;
                break;
            }
            ssize_t got = 0;
            // Asks for a full block even when less remains, so that surplus bytes of a grown file
            // can show up in the last read.
            if (tqv_error_t err = bmlFileRead(item->fd, buffer, kBlock, &got)) {
                tqv_error_destroy(err);
                tqv_logger_msg_level(logger(), 3, "Error reading from file %s.", item->path);
                rc = NOTES_RC_READ;
                break;
            }
            if (got == 0)
                break;
            uint32_t n = static_cast<uint32_t>(got);
            // The file is longer than announced. With 100 bytes remaining and 32768 read, 100 are
            // sent to complete the section and the result becomes NOTES_RC_MODIFIED, which ends
            // the loop below.
            if (n > remaining) {
                n = static_cast<uint32_t>(remaining);
                rc = NOTES_RC_MODIFIED;
            }
            if (send(handle, buffer, n, status) != NOTES_RC_OK) {
                tqv_logger_msg_level(logger(), 1, "%s: Error writing to XBSA.", "backupFile");
                rc = NOTES_RC_XBSA;
                break;
            }
            remaining -= n;
            if (rc != NOTES_RC_OK)
                break;
        }
        if (rc == NOTES_RC_OK && remaining > 0) {
            // Fewer bytes than the header announced: never stored.
            rc = NOTES_RC_MODIFIED;
            _qxbsa_set_object_discard(session_of(handle));
        }
    }
    bmlClose(item->fd);
    // Marks the descriptor as gone, so that a later cleanup of the item does not close a number
    // that may have been reused.
    item->fd = -1;
    tqv_logger_msg_level(logger(), 3, "backupFile complete for %s", item->path);
    return rc;
}

// Ends the object after marking it for discard. If the mark cannot be set, BSAEndData is not
// called, because it would end a partial object like a complete one.
int notes_BSAEndData_NoIndexCreate(BSA_Handle handle)
{
    Scope scope("notes_BSAEndData_NoIndexCreate");
    if (int status = _qxbsa_set_object_discard(session_of(handle)))
        return status;
    return BSAEndData(handle);
}

// Builds the attribute block stored with the object: a 4-byte length in host byte order, then
// mode, uid and gid in XDR. On success the caller owns block->bufferPtr and must free it; on
// failure the block stays zeroed and nothing is left to free.
int getUnixAttr(DataBlock *block, const char *path, int *status)
{
    Scope scope("getUnixAttr");
    tqv_logger_msg_level(logger(), 3, "Getting unix attr for %s.", path);
    *block = DataBlock{};
    char *buffer = static_cast<char *>(calloc(1, 512));
    if (!buffer) {
        tqv_logger_msg_level(logger(), 3, "Unable to alloc memory for SMALLBUFFSIZE.");
        return NOTES_RC_NO_MEMORY;
    }
    struct stat st;
    // lstat describes a symbolic link itself, not its target.
    if (lstat(path, &st) != 0) {
        *status = errno;
        tqv_logger_msg_level(logger(), 3, "Unable to stat the file %s.", path);
        free(buffer);
        return NOTES_RC_OPEN;
    }
    *status = 0;
    uint32_t words[3] = {static_cast<uint32_t>(st.st_mode), static_cast<uint32_t>(st.st_uid),
                         static_cast<uint32_t>(st.st_gid)};
    XDR xdrs;
    // Encoding starts 4 bytes in, leaving room for the length, which is known only afterwards.
    __qjmo_xdrmem_create(&xdrs, buffer + 4, 512 - 4, XDR_ENCODE);
    const unsigned start = xdrs.x_ops->x_getpostn(&xdrs);
    if (!lotus_read_id_triplet(&xdrs, words)) {
        tqv_logger_msg_level(logger(), 3, "Error XDR encoding file info.");
        free(buffer);
        return NOTES_RC_XDR;
    }
    const uint32_t length = xdrs.x_ops->x_getpostn(&xdrs) - start;
    memcpy(buffer, &length, sizeof length);
    block->bufferLen = 0;
    block->numBytes = 0;
    block->bufferPtr = buffer;
    tqv_logger_msg_level(logger(), 3, "Succesfully Got unix attr for %s.", path);
    return NOTES_RC_OK;
}

// Stores a database as a data section followed by the changes Notes recorded during the copy. The
// meaning of *status depends on the return code: a Notes status for NOTES_RC_NOTES_START and
// NOTES_RC_NOTES_API, an XBSA code for NOTES_RC_XBSA, and errno when the attributes could not be
// read.
int backupDatabase(BSA_Handle handle, int level, bool archive_logging, ObjectDescriptor *descriptor,
                   BackupItem *item, int *status)
{
    Scope scope("backupDatabase");
    // With archived logs, a logged database needs no copy of its own in a non-full backup unless
    // the item demands one. This returns before Notes is touched, and *status is not set.
    if (item->logged && level != 0 && archive_logging && !item->fullRequired) {
        item->state = 0;
        return NOTES_RC_SKIPPED;
    }
    *status = 0;
    if (!Notes_session || !Notes_session->domino)
        return NOTES_RC_BAD_PARAMETER;
    NotesBackup nb{Notes_session->domino->api()};
    // Notes calls and their messages use the Notes path when there is one; reading the file and
    // its attributes needs the operating system path.
    const char *name = item->notesPath[0] ? item->notesPath : item->path;
    if (strcmp(name, item->path) != 0)
        tqv_logger_msg_level(logger(), 3, "Notes path: %s; O/S path: %s", name, item->path);
    tqv_logger_msg_level(logger(), 3, "Calling NSFDbOpen for %s.", name);
    char lmbcs[1025] = {};
    // Cut, the name would open another database or none.
    if (!notes_native_to_lmbcs(name, strlen(name), lmbcs, sizeof lmbcs)) {
        tqv_logger_msg_level(logger(), 1, "NSFDBOpen() failed for %s with error = %d (%s).", name,
                             0, "path too long");
        return NOTES_RC_BAD_PARAMETER;
    }

    int waited = 0;
    STATUS st = retried(kOffline, &waited,
                        "Database %s is off-line, NSFDbOpen will be tried again.", name,
                        [&] { return nb.api.NSFDbOpen(lmbcs, &nb.db); });
    if (st != 0) {
        *status = st;
        // A failed open leaves nothing to close, so the handle is cleared and fail() is not
        // needed.
        nb.db = 0;
        return NOTES_RC_NOTES_START;
    }

    // The start gets a fresh time budget. It is not reset inside the loop, so waits for compaction
    // before and after clearing an old backup add up.
    waited = 0;
    tqv_logger_msg_level(logger(), 3, "Calling NSFBackupstart for %s.", item->path);
    DWORD low = 0, high = 0;
    for (;;) {
        st = retried(kCompacting, &waited,
                     "Database %s is being compacted, NSFBackupStart will be tried again.", name,
                     [&] { return nb.api.NSFBackupStart(nb.db, 0, &nb.context, &low, &high); });
        if (st != kInProgress)
            break;
        tqv_logger_msg_level(logger(), 3, "Removing ERR_BACKUP_ALREADY_IN_PROGRESS flag.");
        // Another backup is still registered for this database. It is ended with the abort option
        // and the start is tried again; if ending it fails, the in-progress status falls through
        // to the error return below.
        if (nb.api.NSFBackupEnd(nb.db, nb.context, 1) != 0) {
            tqv_logger_msg_level(logger(), 3,
                                 "ERR_BACKUP_ALREADY_IN_PROGRESS flag cannot be removed.");
            break;
        }
        tqv_logger_msg_level(logger(), 3,
                             "ERR_BACKUP_ALREADY_IN_PROGRESS flag removed successfully.");
        tqv_logger_msg_level(logger(), 3, "Trying to Start Backup again.");
    }
    if (st != 0) {
        *status = st;
        nb.fail();
        return NOTES_RC_NOTES_START;
    }
    // Set only now, so that fail() never ends a backup whose start did not succeed.
    nb.started = true;

    // The size Notes gives at the start, not the one in the item, governs the copy: it goes into
    // the descriptor and the section header, and the read loop must deliver exactly this many
    // bytes.
    const uint64_t size = static_cast<uint64_t>(high) << 32 | low;
    if (item->size != size) {
        tqv_logger_msg_level(logger(), 1, "Estimated database file size = %ld bytes.",
                             static_cast<long>(size));
        tqv_logger_msg_level(logger(), 1, "Actual file size = %ld bytes.",
                             static_cast<long>(item->size));
    }
    descriptor->objectSize.left = high;
    descriptor->objectSize.right = low;
    // detect_dbIID_change() takes the instance ID from this text on a later run, so the semicolon
    // and the field order must stay. Flags 5 and ID ABC would give "BML:5;ABC"; without an ID
    // nothing follows the semicolon.
    snprintf(descriptor->objectInfo, sizeof descriptor->objectInfo, "BML:%u;%s",
             bml_object_flags(BML_KIND_DATABASE, item->logged != 0),
             item->dbInstanceId ? item->dbInstanceId : "");
    tqv_logger_msg_level(logger(), 1, "%s: Creating object %s:%s.", "backupDatabase",
                         descriptor->objectName.objectSpaceName, descriptor->objectName.pathName);

    DataBlock attributes{};
    int rc = getUnixAttr(&attributes, item->path, status);
    if (rc != NOTES_RC_OK) {
        tqv_logger_msg_level(logger(), 3, "Failed to get Unix attributes for %s", item->path);
        nb.fail();
        return rc;
    }
    *status = BSACreateObject(handle, descriptor, &attributes);
    // Released whether or not the object was created, since nothing after this point uses the
    // attributes.
    free(attributes.bufferPtr);
    // There is no object to discard yet, so only the Notes side is undone.
    if (*status != 0) {
        nb.fail();
        return NOTES_RC_XBSA;
    }

    // From here every failure ends Notes' side and discards the object.
    auto discard = [&](int result) {
        nb.fail();
        // The result of ending the object is dropped, so the caller sees the original cause.
        notes_BSAEndData_NoIndexCreate(handle);
        return result;
    };
    auto xbsa_failure = [&] {
        // Reported before the cleanup, while *status still holds the code of the failed write.
        notes_report_error(NOTES_RC_XBSA, *status, nullptr, nullptr);
        return discard(NOTES_RC_XBSA);
    };
    const uint32_t platform = static_cast<uint32_t>(get_os_platform());
    if ((rc = output_SectionHeader(handle, {platform | kDataSection, kSectionFlags, size},
                                   status)) != NOTES_RC_OK)
        return rc == NOTES_RC_XBSA ? xbsa_failure() : discard(rc);

    tqv_logger_msg_level(logger(), 3, "Database %s quiesced, now opening as file for backup",
                         item->path);
    int fd = -1;
    if (tqv_error_t err = bmlOpenForRead(&fd, item->path)) {
        tqv_error_destroy(err);
        return discard(NOTES_RC_OPEN);
    }
    // Serves the file blocks first and the change information later, so each block must be sent
    // before the next call fills it.
    static char buffer[kBlock];
    uint64_t remaining = size, sent = 0, blocks = 0;
    while (remaining > 0) {
        if (abort_requested()) {
            tqv_logger_msg_level(logger(), 2, "bmllbkplib: terminating backup as requested.");
            bmlClose(fd);
            return discard(NOTES_RC_ABORTED);
        }
        ssize_t got = 0;
        // Never reads past the announced size, even if the file has grown. A size of 70000 is read
        // as 32768, 32768 and 4464 bytes when each read is filled.
        const uint32_t want = remaining < kBlock ? static_cast<uint32_t>(remaining) : kBlock;
        if (tqv_error_t err = bmlFileRead(fd, buffer, want, &got)) {
            tqv_error_destroy(err);
            bmlClose(fd);
            return discard(NOTES_RC_READ);
        }
        if (got == 0)
            break;
        if (send(handle, buffer, static_cast<uint32_t>(got), status) != NOTES_RC_OK) {
            bmlClose(fd);
            return xbsa_failure();
        }
        remaining -= static_cast<uint64_t>(got);
        sent += static_cast<uint64_t>(got);
        // Tells Notes how far the copy has come, every 16 MiB when the reads are full (512 blocks
        // of 32768 bytes). The count passes as a low and a high half.
        if (++blocks % 512 == 0)
            nb.api.NSFBackupSetHighWaterMark(nb.context, static_cast<DWORD>(sent),
                                             static_cast<DWORD>(sent >> 32));
    }
    tqv_logger_msg_level(logger(), 3, "Backup of data done for %s.", item->path);
    bmlClose(fd);
    if (remaining > 0) {
        // The file ended before the size in the header: the section is short.
        return discard(NOTES_RC_MODIFIED);
    }
    tqv_logger_msg_level(logger(), 3, "Calling NSFBackupStop for %s.", item->path);
    // Marks the end of the file copy. It must come after the last read and before the change
    // information is requested, which covers what changed while the file was being read.
    nb.api.NSFBackupStop(nb.db, nb.context);

    tqv_logger_msg_level(logger(), 3, "Getting ChangeInfo for %s.", item->path);
    // One budget covers the size query and all the reads of change information; it is not renewed
    // for each block.
    waited = 0;
    const char *offline =
        "Database %s is off-line, NSFBackupGetNextChangeInfo will be tried again.";
    DWORD change_low = 0, change_high = 0;
    st = retried(kOffline, &waited, offline, name, [&] {
        return nb.api.NSFBackupGetChangeInfoSize(nb.db, nb.context, 0, &change_low, &change_high);
    });
    if (st != 0) {
        *status = st;
        return discard(NOTES_RC_NOTES_API);
    }
    uint64_t change = static_cast<uint64_t>(change_high) << 32 | change_low;
    tqv_logger_msg_level(logger(), 3, "Change Info for %s is %s.", item->path,
                         std::to_string(change).c_str());
    if ((rc = output_SectionHeader(handle, {platform | kChangeSection, kSectionFlags, change},
                                   status)) != NOTES_RC_OK)
        return rc == NOTES_RC_XBSA ? xbsa_failure() : discard(rc);
    for (;;) {
        tqv_logger_msg_level(logger(), 3, "Calling NSFBackupGetNextChangeInfo for %s.", item->path);
        DWORD filled = 0;
        st = retried(kOffline, &waited, offline, name, [&] {
            return nb.api.NSFBackupGetNextChangeInfo(nb.db, nb.context, 0, buffer, kBlock, &filled);
        });
        if (st != 0) {
            *status = st;
            return discard(NOTES_RC_NOTES_API);
        }
        if (filled == 0)
            break;
        // More than was announced. Subtracting would wrap the unsigned counter, so with 100 left
        // and 150 filled only 100 bytes are sent, which completes the section, and the object is
        // then discarded.
        if (filled > change) {
            if (change > 0 && send(handle, buffer, static_cast<uint32_t>(change), status) != 0)
                return xbsa_failure();
            return discard(NOTES_RC_CHANGE_INFO);
        }
        if (send(handle, buffer, filled, status) != NOTES_RC_OK)
            return xbsa_failure();
        change -= filled;
    }
    if (change > 0) {
        // Announced change information is missing: never stored.
        return discard(NOTES_RC_CHANGE_INFO);
    }
    tqv_logger_msg_level(logger(), 3, "Calling NSFBackupEnd for %s.", item->path);
    // Option 0 ends the backup normally, where fail() passes 1 to abort it. This waits until all
    // change information has been sent.
    nb.api.NSFBackupEnd(nb.db, nb.context, 0);
    // The Notes side is finished before the object is ended, so a failing BSAEndData needs no call
    // to fail().
    nb.started = false;
    nb.api.NSFDbClose(nb.db);
    nb.db = 0;
    *status = BSAEndData(handle);
    return *status ? NOTES_RC_XBSA : NOTES_RC_OK;
}

// Returns 0 or a Notes status, or -1 without a session, which no 16-bit status can equal. *archive
// is true only when the query succeeds and the style is 1.
int transLogStatus(bool *archive)
{
    Scope scope("transLogStatus");
    *archive = false;
    if (!Notes_session || !Notes_session->domino)
        return -1;
    WORD style = 0;
    const STATUS st = Notes_session->domino->api().NSFGetTransLogStyle(&style);
    // Having no transaction log is a normal answer, not an error.
    if (st == kNoTransLog)
        return 0;
    if (st == 0)
        *archive = style == 1;
    return st;
}

// Prepares an item for saving by taking its size and modification time from the file. The flags
// are added before the file is examined, so they stay set even when lstat fails.
int beginSave_Txn(BackupItem *item, SSItem *, uint32_t *flags, const BHandle *handle)
{
    Scope scope("beginSave_Txn");
    if (!handle) {
        post(msg_create(31150, 53000, "Internal error, invalid handle."));
        return 1;
    }
    *flags |= 0x04 | 0xC0;
    struct stat st;
    if (lstat(item->path, &st) != 0) {
        const std::string e = std::to_string(errno);
        post(msg_create(31151, 53000, "Error doing stat for %s, error = %d.", ARGDESC_FILE,
                        item->path, ARGDESC_INT, e.c_str()));
        return NOTES_RC_OPEN;
    }
    item->size = static_cast<uint64_t>(st.st_size);
    // For items other than databases, backupLevel() compares this time with the one stored in the
    // previous backup.
    item->mtime = st.st_mtime;
    return NOTES_RC_OK;
}

// Returns 0 only when both instance IDs are known and equal. Anything that prevents the comparison
// counts as a change, which makes backupLevel() answer that there is no usable previous backup.
int detect_dbIID_change(const BackupItem *item, const qxbsa_object_t *previous)
{
    Scope scope("detect_dbIID_change");
    if (!Notes_session) {
        post(msg_create(83365, 53000, "%s: Invalid session handle\n", ARGDESC_STRING,
                        "detect_dbIID_change"));
        return 1;
    }
    if (!previous) {
        tqv_logger_msg_level(logger(), 3, "%s: Invalid XBSA object structure.",
                             "detect_dbIID_change");
        return 1;
    }
    if (!item) {
        tqv_logger_msg_level(logger(), 3, "%s: Invalid backup Item structure.",
                             "detect_dbIID_change");
        return 1;
    }
    // The length is bounded by the field, so text that fills it without a terminating zero is not
    // read past its end.
    const std::string info(previous->descriptor.objectInfo,
                           strnlen(previous->descriptor.objectInfo,
                                   sizeof previous->descriptor.objectInfo));
    std::string before;
    // Takes what lies between the first and second semicolon, or up to the end if there is no
    // second: "BML:5;ABC" gives "ABC". Without a semicolon the ID stays empty.
    const size_t semi = info.find(';');
    if (semi != std::string::npos) {
        before = info.substr(semi + 1);
        before = before.substr(0, before.find(';'));
    }
    const std::string now = item->dbInstanceId ? item->dbInstanceId : "";
    if (before.empty())
        tqv_logger_msg_level(logger(), 7, "%s: DBIID not found in QX client index",
                             "detect_dbIID_change");
    if (now.empty())
        tqv_logger_msg_level(logger(), 7, "%s: Invalid DBIID for database: %s",
                             "detect_dbIID_change", item->path);
    if (before.empty() || now.empty()) {
        post(msg_create(31148, 52000, "Unable to compare DBIIDs for %s.", ARGDESC_FILE,
                        item->objectName));
        return 1;
    }
    if (before != now) {
        post(msg_create(31147, 50000, "Detected DBIID change for %s.", ARGDESC_FILE,
                        item->objectName));
        return 1;
    }
    return 0;
}

// Compares the item with its latest stored instance. NOTES_RC_UNCHANGED means nothing new to save,
// NOTES_RC_NO_PREVIOUS that no usable instance was found, and NOTES_RC_OK that one exists but
// differs, or that no query was needed.
int backupLevel(const BHandle *handle, SSItem *ss, BackupItem *item, bool force)
{
    Scope scope("backupLevel");
    const bool restart = is_valid_crid(handle->crid) && handle->crvisited;
    // A level 0 backup that is neither forced nor restarted is answered without a query, since its
    // outcome does not depend on earlier instances.
    if (handle->level == 0 && !force && !restart)
        return NOTES_RC_OK;
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "%s",
             handle->bsaObjectOwner);
    snprintf(q.objectOwner.appObjectOwner, sizeof q.objectOwner.appObjectOwner, "%s",
             handle->appObjectOwner);
    snprintf(q.objectName.objectSpaceName, sizeof q.objectName.objectSpaceName, "%s",
             handle->objectSpaceName);
    snprintf(q.objectName.pathName, sizeof q.objectName.pathName, "%s", item->objectName);
    const time_t now = qj_time(nullptr);
    localtime_r(&now, &q.createTimeUB);
    if (restart) {
        // On a restart, crid is read as a decimal time in seconds and becomes the lower bound, so
        // only instances saved since then count as already done.
        const time_t since = static_cast<time_t>(strtoll(handle->crid, nullptr, 10));
        localtime_r(&since, &q.createTimeLB);
    }
    q.copyType = BSACopyType_BACKUP;
    q.objectType = BSAObjectType_DATABASE;
    q.objectStatus = 2;
    qxbsa_object_t *found = nullptr;
    qxbsa_session_t *s = static_cast<qxbsa_session_t *>(ss->bsaHandle);
    const int status = restart ? _qxbsa_query_most_recent_object_since_time(s, &q, &found)
                               : _qxbsa_query_most_recent_object(s, &q, &found);
    if (status != 0 || !found) {
        // Status 17 is handled as nothing found and is not reported. Other errors are logged, but
        // the caller gets the same NOTES_RC_NO_PREVIOUS.
        if (status != 0 && status != 17) {
            errinfo *m = msg_create(62339, 53000,
                                    "Error finding last backup instance for %s; error = ",
                                    ARGDESC_FILE, item->path);
            errinfo *text = notes_bsa_error(status);
            tqv_logger_errinfo_msg_no_nl(logger(), m);
            tqv_logger_errinfo_msg(logger(), text);
            msg_free(m);
            msg_free(text);
        }
        // The query may have handed back an object along with an error status, and it still has to
        // be released.
        if (found)
            _qxbsa_delete_qxbsa_object_t(s, found);
        return NOTES_RC_NO_PREVIOUS;
    }
    int rc = NOTES_RC_OK;
    const char *description = found->descriptor.description;
    if (item->kind == BML_KIND_DATABASE) {
        // The instance check comes first: a matching modification text says nothing if the
        // database has been replaced by another instance.
        if (detect_dbIID_change(item, found) == 1)
            rc = NOTES_RC_NO_PREVIOUS;
        else if (strcmp(description, item->modifiedText) == 0)
            rc = NOTES_RC_UNCHANGED;
    } else {
        // A transaction log keeps its "BML:" flags in the description and
        // its modification time in the object information.
        const char *when = strncmp(description, "BML:", 4) == 0
                               ? static_cast<const char *>(found->descriptor.objectInfo)
                               : description;
        char *end = nullptr;
        const long long previous = strtoll(when, &end, 10);
        // Requires at least one parsed digit; otherwise text without a number would read as 0 and
        // match an item whose time is 0.
        if (end != when && previous == item->mtime)
            rc = NOTES_RC_UNCHANGED;
    }
    // description and when point into this object, so it is released only after the comparisons.
    _qxbsa_delete_qxbsa_object_t(s, found);
    return rc;
}
