// A Lotus save-stream child's XBSA side: the environment its session is
// opened with, and the session and transaction of one transaction-log save
// set. One stream per child process, single-threaded.
#pragma once

#include <cstddef>

#include "backup/lotus/engine/lotus_shm.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

struct notes_save;

// Fills env (NOTES_SS_ENV_SLOTS entries, owned by the array; freeSSEnv)
// from *count on, which grows with each variable: 0, or 101 with the shared
// abort and the session's stop flag raised.
int setEnv(notes_save *record, SSItem *ss, char **env, int *count);
// The deduplication agent's and the appliance's variables; a module error
// the caller destroys, or none.
tqv_error_t setDedvaneDedupEnv(notes_save *record, SSItem *ss, char **env, int *count);
tqv_error_t setStovaneDedupEnv(notes_save *record, char **env, int *count);

// A database stream's work loop: slots taken as the parent readies them and
// saved in one XBSA transaction, until the parent marks the stream done or
// its no-more flag has been seen on a whole pass. A failed item aborts the
// transaction and raises the shared abort. The stream's state ends 3 or 4.
errinfo *ProSS(notes_save *record);
// The whole child: its segments mapped from QVR_NOTES_SHM_LIST, then the
// database loop or, in log mode, the log stream. Every exception becomes
// the result.
errinfo *childSaveProcEntry(notes_save *record);

// The session of one save set, opened by the first start and ended by end:
// committed when the stream saved bytes, aborted otherwise. Both throw
// errinfo* on failure; the destructor aborts what is still open.
class NotesBSA {
public:
    NotesBSA(tqv_logger_t logger, notes_save *record, int ssIndex);
    virtual ~NotesBSA();
    NotesBSA(const NotesBSA &) = delete;
    NotesBSA &operator=(const NotesBSA &) = delete;

    void start();
    void end(bool wasSuccess);

private:
    tqv_logger_t m_logger;
    notes_save *m_record;
    int m_ssIndex;
    bool m_performedBSAInit = false;
    bool m_performedBSABeginTxn = false;
};
