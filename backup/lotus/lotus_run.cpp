// The Lotus run's summary line, signal callback and check, and the launcher's
// command line for the parent.
#include "backup/lotus/lotus_run.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <string>

#include "backup/lotus/engine/lotus_proc.h"
#include "backup/lotus/notes/notes_browselist.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjstring.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"

// Supplies the steps around the main Lotus pass: a one-line result text, the handling of stop
// signals, the relaunch as parent process and the second pass for DAOS. The signal callback and
// the check share the global Notes_session: the callback leaves a flag and a number there, and the
// check turns them into an error between steps. run_daos_backup reuses the caller's record and
// discards its selection and paths, so it must run after the first pass has finished with them.
void statmess(const notes_save *record, long elapsed, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    buffer[0] = '\0';
    if (!record)
        return;
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds, printed as 01:02:05. Hours are
    // not wrapped at 24.
    const long hours = elapsed / 3600, minutes = (elapsed / 60) % 60, seconds = elapsed % 60;
    int32_t files = 0;
    uint64_t bytes = 0;
    for (const saveSetInfo *s = record->saveSetInfoList; s; s = s->next) {
        files += s->files;
        bytes += s->size;
    }
    const char *name = record->masquerade ? record->masquerade : record->client;
    char amount[QVR_AMOUNT_SIZE];
    qvr_amount((bytes + 1023) >> 10, amount);
    const char *level = leveltoname(record->level);
    snprintf(buffer, size,
             "\n%s: %s Backup: %s    level=%s,    %s %2.2ld:%2.2ld:%2.2ld %6d file(s)\n",
             name ? name : "", "Lotus", record->saveSetName ? record->saveSetName : "",
             level ? level : "", amount, hours, minutes, seconds, files);
}

// Limited to two stores because little else is allowed inside a signal handler. Without a session
// the signal leaves no trace here.
void lotus_signal_callback(int signal)
{
    if (notes_sess *session = Notes_session) {
        session->abortRequested = 1;
        session->signalNumber = static_cast<uint32_t>(signal);
    }
}

// The flag is not cleared, so once a signal has been noted, later checks fail as well.
tqv_error_t lotus_signal_check()
{
    if (!Notes_session || !Notes_session->abortRequested)
        return nullptr;
    return tqv_error_raise("liblotusv_main", 1235, 22, 31194,
                           "The process %d received the signal %d", ARGDESC_INT,
                           std::to_string(getpid()).c_str(), ARGDESC_INT,
                           std::to_string(Notes_session->signalNumber).c_str());
}

// Null entries become empty texts, so the arguments after them keep their positions. For example,
// prog -s host becomes prog -P 1 -s host.
std::vector<std::string> notes_parent_process_argv(int argc, char *const *argv)
{
    std::vector<std::string> out;
    if (argc < 1 || !argv)
        return out;
    out.push_back(argv[0] ? argv[0] : "");
    out.push_back("-P");
    out.push_back("1");
    for (int i = 1; i < argc; ++i)
        out.push_back(argv[i] ? argv[i] : "");
    return out;
}

errinfo *spawn_parent_process(notes_save *record, int argc, char **argv)
{
    const char *fn = "spawn_parent_process";
    tqv_logger_entry_msg(record->logger, fn);
    ChildProcess *parent = newChildProcess(record->childProcessList,
                                           notes_parent_process_argv(argc, argv), record->logger);
    errinfo *result = parent->run();
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

errinfo *run_daos_backup(notes_save *record)
{
    const char *fn = "run_daos_backup";
    tqv_logger_entry_msg(record->logger, fn);
    record->backupLotusDir = 0;
    free(record->workListFile);
    record->workListFile = nullptr;
    // A failure to release the old shared memory is logged and the pass goes on; the error is
    // freed here because it is not returned.
    if (errinfo *e = notes_save_free_shared_memory(record)) {
        tqv_logger_errinfo_msg_level(record->logger, 1, e);
        msg_free(e);
    }
    record->selection = notes_selection{};
    vallist_free(record->backupPaths);
    record->backupPaths = nullptr;
    // The array ends with a null pointer. Its texts are freed before the array itself, and pointer
    // and count are then reset so the new parameters start from nothing.
    for (char **p = record->backupPathArray; p && *p; ++p)
        free(*p);
    free(record->backupPathArray);
    record->backupPathArray = nullptr;
    record->numBackupPaths = 0;
    if (record->dirIndexList)
        record->dirIndexList->clear();
    errinfo *result = notes_save_get_daos_parms(record);
    if (!result) {
        // A stop request is honoured before the long pass starts and checked again after a
        // successful one, so an interrupted pass does not count as a success. An earlier failure
        // takes precedence.
        if (tqv_error_t stop = lotus_signal_check()) {
            result = tqv_error_to_errinfo(stop);
            tqv_error_destroy(stop);
        }
    }
    if (!result) {
        record->skipCatalog = 1;
        time_t local_start = 0;
        result = setupAndBackup(record, &local_start, 1);
        if (!result) {
            if (tqv_error_t stop = lotus_signal_check()) {
                result = tqv_error_to_errinfo(stop);
                tqv_error_destroy(stop);
            }
            record->skipCatalog = 0;
        }
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}
