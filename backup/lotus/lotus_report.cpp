// The Lotus backup's summary, catalog file and group-run report.
#include "backup/lotus/lotus_report.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "module/app/krix_runhelp.h"
#include "module/log/krix_parmlog.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"

namespace {

// Turns the results gathered in a notes_save record into end-of-run output: summary lines through
// msg_print and, for a scheduled run, lines for the logger. createBackupSummary first lets
// createCatalogFile redirect the message log, then walks the save-set list and prints each set,
// followed by its catalogued items through printCatalogEntry. createGrprunReport walks the same
// list on its own and writes to the record's logger instead. Both keep a done flag in the record,
// so the list and the catalog must be complete before the call that does the printing.
constexpr uint32_t kFlags = 136;

// Rounds up to whole units of 1024 bytes before formatting, so a tiny save set does not look
// empty: 1 byte gives 1, 1024 give 1, 1025 give 2, and 0 stays 0.
std::string amount(uint64_t bytes)
{
    char text[QVR_AMOUNT_SIZE];
    return qvr_amount((bytes + 1023) / 1024, text);
}

// A time that nctime cannot format becomes an empty text, so callers can pass the result on
// without a null check.
std::string when(time_t t)
{
    char text[36];
    return nctime(t, text, sizeof text) ? text : "";
}

// Treats a null text and an empty one alike, as not set.
bool is_set(const char *text)
{
    return text && *text;
}

}  // namespace

// A null path is a success that leaves the message log alone. Otherwise the current log is closed
// before the catalog file is opened in its place.
errinfo *createCatalogFile(notes_save *record, const char *path, const char *logName)
{
    const char *fn = "createCatalogFile";
    tqv_logger_entry_msg(record->logger, fn);
    errinfo *err = nullptr;
    if (path) {
        msg_log_close();
        if (msg_log_open(path, logName, 2))
            chmod(path, 0644);  // other users read the catalog; only the owner writes it
        else
            err = msg_create(0, 53000, "Unable to open %s.", ARGDESC_FILE, path);
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, err);
    return err;
}

// Picks one of three layouts. The log test comes first, so an item of a transaction log save set
// shows neither a status nor the not-backed-up form, even when notBackedUp is set. Numbers are
// handed over as decimal text, each with its type in front.
void printCatalogEntry(const catalogEntry *entry, bool isLogSaveSet)
{
    const std::string size = amount(entry->size), bytes = std::to_string(entry->size),
                      time = when(entry->backupTime), state = std::to_string(entry->state);
    if (isLogSaveSet)
        msg_print(84313, 50000, kFlags, "Item: %s Size: %s(%s) Time: %s\n", ARGDESC_FILE,
                  entry->name.c_str(), ARGDESC_STRING, size.c_str(), ARGDESC_STRING, bytes.c_str(),
                  ARGDESC_TIME, time.c_str());
    else if (entry->notBackedUp)
        msg_print(84312, 52000, kFlags,
                  "Item: %s  Status: %d Size: N/A Time: N/A (File not backed up).\n", ARGDESC_FILE,
                  entry->name.c_str(), ARGDESC_INT, state.c_str());
    else
        msg_print(84311, 50000, kFlags, "Item: %s  Status: %d Size: %s(%s) Time: %s\n",
                  ARGDESC_FILE, entry->name.c_str(), ARGDESC_INT, state.c_str(), ARGDESC_STRING,
                  size.c_str(), ARGDESC_STRING, bytes.c_str(), ARGDESC_TIME, time.c_str());
}

errinfo *createBackupSummary(notes_save *record, const char *logName, time_t startTime)
{
    const char *fn = "createBackupSummary";
    tqv_logger_entry_msg(record->logger, fn);
    bool catalog = is_set(record->catalogFile);
    errinfo *result = nullptr;
    if (!record->summaryDone) {
        // A catalog that cannot be opened switches off only the item lines; its error is kept for
        // the return value while the summary goes on. This has to come before the first msg_print,
        // or the heading would go to the previous log.
        if (catalog && (result = createCatalogFile(record, record->catalogFile, logName)))
            catalog = false;
        const std::string start = when(startTime), end = when(qj_time(nullptr));
        msg_print(0, 50000, kFlags, " \n");
        msg_print(0, 50000, kFlags, " \n");
        msg_print(0, 50000, kFlags, "===========================\n");
        msg_print(84298, 50000, kFlags, "Summary of Krix Lotus Backup\n");
        msg_print(43620, 50000, kFlags, "Start time: %s\n", ARGDESC_TIME, start.c_str());
        msg_print(92698, 50000, kFlags, "End time:   %s\n", ARGDESC_TIME, end.c_str());
        msg_print(91448, 50000, kFlags, "Server: %s\tClient: %s\n", ARGDESC_HOST,
                  record->server ? record->server : "", ARGDESC_HOST,
                  record->client ? record->client : "");
        krix_dump_cfg_file(record->logger, 1, record->tqv_parms_list, nullptr);
        if (record->tqv_parms_list)
            da_warn_manual_grp(record->logger, record->tqv_parms_list, 1);
        if (is_set(record->dataVolumePool))
            msg_print(84302, 50000, kFlags, "Pool: %s\n", ARGDESC_POOL, record->dataVolumePool);
        if (is_set(record->group))
            msg_print(84303, 50000, kFlags, "Group: %s\n", ARGDESC_GROUP, record->group);
        if (is_set(record->saveSetRetention))
            msg_print(84304, 50000, kFlags, "Retention: %s\n", ARGDESC_TIME,
                      record->saveSetRetention);
        if (is_set(record->saveSetBrowse))
            msg_print(84305, 50000, kFlags, "Browse %s\n", ARGDESC_STRING, record->saveSetBrowse);
        // Zero prints no line at all; 1 prints TRUE and any other value FALSE. The AES setting
        // below follows the same rule.
        if (record->compression)
            msg_print(84306, 50000, kFlags, "Compression: %s\n", ARGDESC_STRING,
                      record->compression == 1 ? "TRUE" : "FALSE");
        if (record->aesEncryption)
            msg_print(84307, 50000, kFlags, "AES Encryption: %s\n", ARGDESC_STRING,
                      record->aesEncryption == 1 ? "TRUE" : "FALSE");
        // Saved and skipped items are counted apart and added only for printing. With 10 files
        // saved and 2 skipped, the save-set line shows 12, and the closing line shows a total of
        // 12 with 2 skipped.
        int files = 0, skipped_files = 0, logs = 0, skipped_logs = 0;
        for (const saveSetInfo *s = record->saveSetInfoList; s; s = s->next) {
            const std::string name = s->name ? s->name : "", size = amount(s->size),
                              n = std::to_string(s->skipped + s->files);
            if (s->txnLogSaveSet) {
                msg_print(84309, 50000, kFlags, "Saveset: %s Size: %s NumFiles: %d\n",
                          ARGDESC_SAVESET, name.c_str(), ARGDESC_STRING, size.c_str(), ARGDESC_INT,
                          n.c_str());
                logs += s->files;
                skipped_logs += s->skipped;
            } else {
                msg_print(84308, 50000, kFlags, "Saveset: %s Size: %s NumFiles: %d Date: %s\n",
                          ARGDESC_SAVESET, name.c_str(), ARGDESC_STRING, size.c_str(), ARGDESC_INT,
                          n.c_str(), ARGDESC_TIME, when(s->time).c_str());
                files += s->files;
                skipped_files += s->skipped;
            }
            // Items are looked up by save-set name, and a set without catalogued items simply gets
            // no item lines. Using find rather than indexing keeps the lookup from adding empty
            // entries to the catalog.
            if (catalog) {
                auto found = record->catalog.find(name);
                if (found != record->catalog.end())
                    for (const catalogEntry &e : found->second)
                        printCatalogEntry(&e, s->txnLogSaveSet != 0);
            }
        }
        msg_print(84310, 50000, kFlags,
                  "Total Files: %d, Skipped Files: %d, Txn Logs: %d Skipped Txn Logs: %d\n",
                  ARGDESC_INT, std::to_string(files + skipped_files).c_str(), ARGDESC_INT,
                  std::to_string(skipped_files).c_str(), ARGDESC_INT,
                  std::to_string(logs + skipped_logs).c_str(), ARGDESC_INT,
                  std::to_string(skipped_logs).c_str());
        msg_print(0, 50000, kFlags, "=============================");
        // Set once everything is printed. Later calls skip the whole block and return none, so a
        // catalog failure reaches only the first caller.
        record->summaryDone = 1;
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

// Returns before any logging for a run that is not scheduled, one already reported, or an empty
// list. The empty list leaves the done flag clear, so a later call can still report once save sets
// exist.
void createGrprunReport(notes_save *record)
{
    if (!record->scheduled || record->grprunReportDone || !record->saveSetInfoList)
        return;
    const char *fn = "createGrprunReport";
    tqv_logger_entry_msg(record->logger, fn);
    for (const saveSetInfo *s = record->saveSetInfoList; s; s = s->next) {
        // A set of size 0 gets no line, even when it counted skipped files.
        if (s->size == 0)
            continue;
        tqv_logger_newline(record->logger);
        const std::string name = s->name ? s->name : "", size = amount(s->size);
        // Browselist sets get the short form without file counts. The record built here belongs to
        // this loop, which frees it after logging.
        errinfo *line = s->browselistSaveSet
                            ? msg_create(88278, 50000, "%s Size: %s", ARGDESC_SAVESET, name.c_str(),
                                         ARGDESC_STRING, size.c_str())
                            : msg_create(62698, 50000, "%s Files: %d Skipped: %d Size: %s",
                                         ARGDESC_SAVESET, name.c_str(), ARGDESC_INT,
                                         std::to_string(s->files).c_str(), ARGDESC_INT,
                                         std::to_string(s->skipped).c_str(), ARGDESC_STRING,
                                         size.c_str());
        tqv_logger_errinfo_msg(record->logger, line);
        msg_free(line);
    }
    record->grprunReportDone = 1;
    tqv_logger_exit_msg(record->logger, fn, nullptr);
}
