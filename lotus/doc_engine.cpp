// The document copy of krixdocrestore: note tables compared, lost or chosen
// documents copied through Notes.
#include "lotus/doc_engine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "messages/debug.h"

// A nonzero value asks a running table scan to stop. interrupted() resets it to 0 once seen, so
// one request ends one pass, and a value left over from before a pass ends that pass at its first
// id.
volatile int32_t Doc_interrupted = 0;

namespace {

// The top bit of an id from a Notes id table marks a deletion stub. For example, 0x800008F6 is the
// stub of note 0x8F6, so a scanned id has to pass live() before it is compared or looked up.
constexpr DWORD DELETED = 0x80000000u;
constexpr WORD NOTE_CLASS_DOCUMENT = 1;
// As the "since" time, the wildcard matches any modification time, so the table built with it
// covers all documents and not just recent changes.
constexpr WORD TIMEDATE_WILDCARD = 2;
constexpr size_t LMBCS_MAX = 12288;

// What NSFDbGetNoteInfo writes: the UNID first.
struct OriginatorId {
    // The field order and sizes must stay as they are, because Notes fills the whole record
    // through a raw pointer. key_of() also relies on the UNID's layout.
    UNID unid;
    DWORD sequence;
    TIMEDATE sequenceTime;
};
// The replica information record; its first 8 bytes are the replica id.
struct ReplicaInfo {
    // Both copy_note() and the replica comparison in prepare() take the address of this member, so
    // it has to keep its place at the front of a record that Notes writes.
    TIMEDATE id;
    WORD flags;
    WORD cutoffInterval;
    TIMEDATE cutoff;
};

using Key = std::array<DWORD, 4>;

// This can be null when there is no session, unlike api(), which dereferences Notes_session and
// needs a session with a domino object in place.
tqv_logger_t logger()
{
    return Notes_session ? Notes_session->logger : nullptr;
}

notes_API &api()
{
    return Notes_session->domino->api();
}

// Takes ownership: the record is freed after logging, so callers pass a fresh msg_create() result
// and must not touch it again.
void note(int level, errinfo *record)
{
    tqv_logger_errinfo_msg_level(logger(), level, record);
    msg_free(record);
}

bool live(DWORD id)
{
    return (id & DELETED) == 0;
}

// Reading consumes the request. A caller that gets true has to stop there, since a second call
// would return false.
bool interrupted()
{
    if (!Doc_interrupted)
        return false;
    Doc_interrupted = 0;
    return true;
}

// Turns a Notes status into a message record that the caller then owns. The format needs exactly
// one %s, which receives the Notes error text.
errinfo *notes_error(int msgnum, const char *format, STATUS status)
{
    return msg_create(msgnum, 53000, format, ARGDESC_STRING, notes_get_error_text(status));
}

// Only the 16 UNID bytes go into the key. The sequence number and time are left out, so two
// revisions of one document still give the same key. The array's built-in ordering is what lets it
// serve as a std::map key.
Key key_of(const OriginatorId &oid)
{
    Key k;
    memcpy(k.data(), &oid.unid, sizeof k);
    return k;
}

// The replica id and the note table of one database (a failure: its message).
struct Side {
    // The zero defaults matter: destroy_tables() skips a zero handle, so a Side that was only
    // partly filled can still be cleaned up.
    ReplicaInfo replica{};
    DHANDLE table = 0;
};

errinfo *read_side(DBHANDLE db, Side *side, int infoMsg, const char *infoText, int tableMsg,
                   const char *tableText)
{
    notes_API &n = api();
    if (STATUS st = n.NSFDbReplicaInfoGet(db, &side->replica))
        return notes_error(infoMsg, infoText, st);
    TIMEDATE since{};
    n.TimeConstant(TIMEDATE_WILDCARD, &since);
    if (STATUS st = n.NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, nullptr,
                                                &side->table))
        return notes_error(tableMsg, tableText, st);
    return nullptr;
}

// Both sides and the result table, in restoreDelDocs' order; *same when one replica.
errinfo *prepare(DBHANDLE source, DBHANDLE destination, Side *src, Side *dst, DHANDLE *result,
                 bool *same)
{
    // An early return leaves any tables already created in src and dst. The caller must run
    // destroy_tables() on failure as well as on success, and *same is set only when everything
    // succeeded.
    if (errinfo *err = read_side(source, src, 62622,
                                 "The call to NSFDbReplicaInfoGet() failed for source database "
                                 "with the error: %s",
                                 62623,
                                 "The call to NSFDbGetModifiedNoteTable() failed for source "
                                 "database with the error: %s"))
        return err;
    if (errinfo *err = read_side(destination, dst, 62624,
                                 "The call to NSFDbReplicaInfoGet() failed for destination "
                                 "database with the error: %s",
                                 62625,
                                 "The call to NSFDbGetModifiedNoteTable() failed for destination "
                                 "database with the error: %s"))
        return err;
    if (STATUS st = api().IDCreateTable(0, result))
        return notes_error(62626, "The call to IDCreateTable() failed with the error: %s", st);
    *same = api().TimeDateCompare(&src->replica.id, &dst->replica.id) == 0;
    return nullptr;
}

void destroy_tables(std::initializer_list<DHANDLE> tables)
{
    for (DHANDLE t : tables)
        if (t)
            api().IDDestroyTable(t);
}

// Copies one note by its id in the source database. The replica ids come from the Side records, so
// read_side() must have succeeded for both databases first.
errinfo *copy_note(DBHANDLE source, Side &src, NOTEID id, DBHANDLE destination, Side &dst)
{
    if (STATUS st = api().NSFDbCopyNote(source, nullptr, &src.replica.id, id, destination, nullptr,
                                        &dst.replica.id, nullptr, nullptr))
        return notes_error(62628, "The call to NSFDbCopyNote() failed with the error: %s", st);
    return nullptr;
}

}  // namespace

// Compares two tables by note id alone, which makes sense only when both number their notes alike.
// Mode 0 collects live ids of table1 that table2 lacks: {0x8F6, 0x8FA} against {0x8F6} yields
// {0x8FA}. Mode 1 collects the ids found in both, here {0x8F6}, and logs the rest as invalid.
// Returns 0, or 1 when interrupted.
int match_noteID(DHANDLE table1, DHANDLE table2, DHANDLE result, int mode)
{
    const char *fn = "match_noteID";
    tqv_logger_entry_msg(logger(), fn);
    notes_API &n = api();
    // A sorted vector: a table scans in id order, so the sort is a check.
    std::vector<DWORD> present;
    present.reserve(n.IDEntries(table2));
    DWORD id = 0;
    // IDScan restarts the table when its second argument is 1 and continues from the current id
    // when it is 0, so id must not be changed inside the loop.
    for (BOOL more = n.IDScan(table2, 1, &id); more; more = n.IDScan(table2, 0, &id)) {
        if (interrupted()) {
            tqv_logger_exit_msg(logger(), fn, nullptr);
            return 1;
        }
        if (live(id))
            present.push_back(id);
    }
    // binary_search() below needs ascending order and would miss ids without it. The sort runs
    // only if the scan did not already deliver them that way.
    if (!std::is_sorted(present.begin(), present.end()))
        std::sort(present.begin(), present.end());
    long scanned = 0;
    for (BOOL more = n.IDScan(table1, 1, &id); more; more = n.IDScan(table1, 0, &id)) {
        // Stubs are counted here too, because the count is raised before the live() test;
        // match_UID() counts live ids only.
        ++scanned;
        if (scanned % 100 == 0 && Debug > 4)
            tqv_logger_msg_level(logger(), 5, "%s: scanned %ld documents.", fn, scanned);
        if (!live(id))
            continue;
        if (!std::binary_search(present.begin(), present.end(), id)) {
            if (mode == 0) {
                tqv_logger_msg_level(logger(), 4, "%s: Found deleted document: 0x%X", fn, id);
                n.IDInsert(result, id, nullptr);
            } else {
                note(0, msg_create(31223, 52000, "Invalid selected document ID: 0x%X. Ignoring",
                                   ARGDESC_STRING, uinttostr(id)));
            }
        } else if (mode == 1) {
            n.IDInsert(result, id, nullptr);
        }
    }
    tqv_logger_msg_level(logger(), 6, "%s: Total documents scanned = %ld", fn, scanned);
    tqv_logger_exit_msg(logger(), fn, nullptr);
    return 0;
}

// Matches documents by UNID, for databases whose note ids cannot be compared. Mode 0 puts
// unmatched table1 ids, valid in db1, into result. Mode 1 puts the matching table2 ids, valid in
// db2, into result and records in pairs which db1 note each belongs to. Returns 0, 1 when
// interrupted, or 903 with the Notes error in *status.
int match_UID(DBHANDLE db1, DBHANDLE db2, DHANDLE table1, DHANDLE table2, DHANDLE result,
              STATUS *status, int mode, std::map<NOTEID, NOTEID> *pairs)
{
    const char *fn = "match_UID";
    tqv_logger_entry_msg(logger(), fn);
    notes_API &n = api();
    std::map<Key, NOTEID> byUnid;
    // Shared exit for a failed lookup in either scan: it stores the status, logs it at the given
    // level and closes the log entry. Ids already inserted into result stay there, so the caller
    // must not use the table after a nonzero return.
    auto failed = [&](STATUS st, int level) {
        *status = st;
        tqv_logger_msg_level(logger(), level, "%s: NSFDbGetNoteInfo failed noteserr = %d", fn,
                             static_cast<int>(st));
        tqv_logger_exit_msg(logger(), fn, nullptr);
        return 903;
    };
    tqv_logger_msg_level(logger(), 5, "%s: start to create map for idtable_2.", fn);
    DWORD id = 0;
    for (BOOL more = n.IDScan(table2, 1, &id); more; more = n.IDScan(table2, 0, &id)) {
        if (interrupted()) {
            tqv_logger_exit_msg(logger(), fn, nullptr);
            return 1;
        }
        if (!live(id))
            continue;
        OriginatorId oid{};
        if (STATUS st = n.NSFDbGetNoteInfo(db2, id, &oid, nullptr, nullptr))
            return failed(st, 0);
        // emplace() keeps the first entry, so if two notes in table2 had the same UNID, the one
        // scanned first would be the match.
        byUnid.emplace(key_of(oid), id);
    }
    tqv_logger_msg_level(logger(), 5, "%s: end of creating map for idtable_2.", fn);
    tqv_logger_msg_level(logger(), 5, "%s: start to loop idtable_1 for UNID match with idtable_2.",
                         fn);
    long scanned = 0;
    for (BOOL more = n.IDScan(table1, 1, &id); more; more = n.IDScan(table1, 0, &id)) {
        if (!live(id))
            continue;
        ++scanned;
        if (scanned % 100 == 0 && Debug > 3)
            tqv_logger_msg_level(logger(), 6, "%s: scanned %ld documents.", fn, scanned);
        OriginatorId oid{};
        if (STATUS st = n.NSFDbGetNoteInfo(db1, id, &oid, nullptr, nullptr))
            return failed(st, 2);
        const auto found = byUnid.find(key_of(oid));
        if (found == byUnid.end()) {
            if (mode == 0) {
                tqv_logger_msg_level(logger(), 4, "%s: Found deleted document: 0x%X", fn, id);
                n.IDInsert(result, id, nullptr);
            } else {
                note(0, msg_create(31224, 52000, "Invalid selected document ID: 0x%X. Ignoring.",
                                   ARGDESC_STRING, uinttostr(id)));
            }
        } else if (mode == 1) {
            // The id inserted is the one in db2, not the scanned one. If source note 0x90A matches
            // destination note 0x8F6, result gets 0x8F6 and pairs gets 0x8F6 -> 0x90A.
            n.IDInsert(result, found->second, nullptr);
            if (pairs)
                (*pairs)[found->second] = id;
        }
    }
    tqv_logger_msg_level(logger(), 5, "%s: end of loop idtable_1 for UNID match with idtable_2.",
                         fn);
    tqv_logger_exit_msg(logger(), fn, nullptr);
    return 0;
}

// Copies back documents that are in the source but no longer in the destination. Mode 0 leaves
// source ids in result on either matching path, so each can go straight to copy_note(). The caller
// owns the returned error, and *count holds the copies completed, even when a later one failed.
errinfo *restoreDelDocs(DBHANDLE source, DBHANDLE destination, int *count)
{
    *count = 0;
    if (!source)
        return msg_create(31211, 53000, "The source database handle is NULL.");
    if (!destination)
        return msg_create(31212, 53000, "The destination database handle is NULL.");
    Side src, dst;
    DHANDLE result = 0;
    bool same = false;
    errinfo *err = nullptr;
    try {
        err = prepare(source, destination, &src, &dst, &result, &same);
        // Equal replica ids allow the cheaper comparison by note id. Otherwise the UNID of each
        // live document has to be read from both databases.
        if (!err && same) {
            if (int rc = match_noteID(src.table, dst.table, result, 0))
                err = msg_create(62627, 53000,
                                 "The call to match_noteID() failed with the error: %d",
                                 ARGDESC_INT, inttostr(rc));
        } else if (!err) {
            STATUS status = 0;
            if (int rc = match_UID(source, destination, src.table, dst.table, result, &status, 0))
                err = msg_create(31217, 0,
                                 "The call to match_UID() failed with the return code '%d'.",
                                 ARGDESC_INT, inttostr(rc));
        }
        NOTEID id = 0;
        // With an error pending the scan never starts, so a partly filled result table is not
        // acted on.
        for (BOOL more = err ? 0 : api().IDScan(result, 1, &id); more;
             more = api().IDScan(result, 0, &id)) {
            if ((err = copy_note(source, src, id, destination, dst)))
                break;
            tqv_logger_msg_level(logger(), 4, "%s: restored a deleted document.", "restoreDelDocs");
            ++*count;
        }
    } catch (runtime_errinfo &e) {
        err = e.get_errinfo();
    }
    // Reached on success, on error and after a caught exception, which is why the handles are
    // declared outside the try block.
    destroy_tables({src.table, dst.table, result});
    return err;
}

// Copies the chosen source documents to the destination, optionally deleting the present copy
// first. The ids in selected belong to the source database. Ids without a match are logged and
// skipped, not treated as errors; the first failed delete or copy ends the run, with *count at the
// number copied so far.
tqv_error_t restoreCurDocs(DBHANDLE source, DBHANDLE destination, int *count, DHANDLE selected,
                           int deleteFirst)
{
    const char *fn = "restoreCurDocs";
    *count = 0;
    if (!selected)
        return tqv_error_raise(fn, 265, 13, 31219, "The selected list handle is NULL.");
    if (!source)
        return tqv_error_raise(fn, 265, 13, 31220, "The source handle is NULL.");
    if (!destination)
        return tqv_error_raise(fn, 265, 13, 31221, "The destination handle is NULL.");
    Side src, dst;
    DHANDLE result = 0;
    bool same = false;
    tqv_error_t out = nullptr;
    // Converts the message record to the error type this function returns, then frees the record.
    // Setting out is also what keeps the copy loop from starting.
    auto fail = [&](int64_t code, errinfo *err) {
        out = tqv_error_from_errinfo(fn, 265, code, err);
        msg_free(err);
    };
    try {
        // Destination id -> the source note that replaces it.
        std::map<NOTEID, NOTEID> pairs;
        if (errinfo *err = prepare(source, destination, &src, &dst, &result, &same)) {
            fail(1024, err);
        } else if (same) {
            // Checks the selection against the source table, so a document missing from the
            // destination still qualifies here.
            if (int rc = match_noteID(selected, src.table, result, 1))
                fail(3, msg_create(62627, 53000,
                                   "The call to match_noteID() failed with the error: %d",
                                   ARGDESC_INT, inttostr(rc)));
        } else {
            STATUS status = 0;
            // Checks the selection against the destination table, so only documents that still
            // exist there are matched. The resulting ids are destination ids.
            if (int rc = match_UID(source, destination, selected, dst.table, result, &status, 1,
                                   &pairs))
                fail(3, msg_create(31217, 53000,
                                   "The call to match_UID() failed with the return code '%d'.",
                                   ARGDESC_INT, inttostr(rc)));
        }
        NOTEID id = 0;
        for (BOOL more = out ? 0 : api().IDScan(result, 1, &id); more;
             more = api().IDScan(result, 0, &id)) {
            // The id names the destination note in both cases: directly for equal replicas, and
            // through the UNID match otherwise.
            if (deleteFirst)
                if (STATUS st = api().NSFNoteDelete(destination, id, 1)) {
                    fail(1024,
                         notes_error(62629, "The call to NSFNoteDelete() failed with the error: %s",
                                     st));
                    break;
                }
            // The copy needs a source id. In the UNID case, match_UID() stored a pair for each id
            // it inserted, so at() finds an entry. With 0x8F6 -> 0x90A, note 0x8F6 is deleted and
            // 0x90A is copied.
            const NOTEID from = same ? id : pairs.at(id);
            if (errinfo *err = copy_note(source, src, from, destination, dst)) {
                fail(1024, err);
                break;
            }
            tqv_logger_msg_level(logger(), 4, "%s: restored a selected document.", fn);
            ++*count;
        }
    } catch (runtime_errinfo &e) {
        fail(1024, e.get_errinfo());
    }
    destroy_tables({src.table, dst.table, result});
    return out;
}

namespace {

// Notes expects paths in LMBCS, so the native path is converted before opening. The log line shows
// both forms, while the returned message carries only the native one.
errinfo *open_database(const char *path, DBHANDLE *db, int msgnum, const char *which,
                       const char *shortWhich)
{
    char lmbcs[LMBCS_MAX] = "";
    notes_native_to_lmbcs(path, strlen(path), lmbcs, sizeof lmbcs);
    // The handle is reset to 0 on failure so that the closing loop in docRestoreMn() passes over
    // it.
    if (STATUS st = api().NSFDbOpen(lmbcs, db)) {
        *db = 0;
        tqv_logger_msg_level(logger(), 1,
                             "The call to NSFDbOpen() for (%s='%s', %s='%s') failed with the "
                             "error: %s",
                             shortWhich, path, which, lmbcs, notes_get_error_text(st));
        const std::string format = std::string("The call to NSFDbOpen() for ") + shortWhich +
                                   "='%s' failed with the error: %s";
        return msg_create(msgnum, 53000, format.c_str(), ARGDESC_STRING, path, ARGDESC_STRING,
                          notes_get_error_text(st));
    }
    return nullptr;
}

}  // namespace

// Opens the restored copy as the source and the live database as the destination, then brings back
// the documents the live one has lost. Returns null on success, otherwise an error the caller
// owns.
errinfo *docRestoreMn(const char *tempPath, const char *livePath)
{
    DBHANDLE source = 0, destination = 0;
    errinfo *err = nullptr;
    try {
        err = open_database(tempPath, &source, 74216, "srclmbcsPath", "srcPath");
        if (!err)
            err = open_database(livePath, &destination, 74217, "dstLmbcsPath", "dstPath");
        if (!err) {
            note(0, msg_create(31092, 50000, "Restoring deleted document(s)."));
            int count = 0;
            err = restoreDelDocs(source, destination, &count);
            // Logged even when restoreDelDocs() failed, since documents copied before the failure
            // remain restored and are in the count.
            note(0, msg_create(31094, 50000, "Restored %d document(s).", ARGDESC_INT,
                               inttostr(count)));
        }
        // A zero handle means that database was not opened: after a failed source open, both are
        // still 0 and nothing is closed.
        for (DBHANDLE db : {source, destination})
            if (db)
                api().NSFDbClose(db);
    } catch (runtime_errinfo &e) {
        err = e.get_errinfo();
    }
    return err;
}
