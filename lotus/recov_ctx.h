// The data-path context of both Notes restore programs: the XBSA session, the
// read buffer, what to restore and how, and the target of the current item.
//
// State: one per process, embedded in the program's context and used by its
// one thread. handle is set by qxlotus_recov_BSA_open and cleared only when
// BSATerminate succeeded; targetFd is -1 or an open descriptor the context
// closes at its end; every text marked owned is freed at the end; buffer
// holds bufferCapacity bytes once init ran (bufferOwned 1); a target still
// being written (write) is discarded at the end.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "xbsa/xbsa.h"

struct tqv_parms_list_t;
struct qxbsa_session_t;
struct qxlotus_recov_t;
struct recov_item;

// Where a program puts restored objects: the target path of an item into
// recFileName, the target opened (targetFd) and the target finished. Each
// program passes its own table when it makes its context; the data path
// calls only these.
struct qxlotus_recov_target {
    errinfo *(*getRecovPath)(qxlotus_recov_t *ctx, recov_item *item);
    errinfo *(*beginRecov)(qxlotus_recov_t *ctx, recov_item *item);
    errinfo *(*endRecov)(qxlotus_recov_t *ctx, recov_item *item);
};

enum : int32_t {
    QXLOTUS_RECOV_FULL = 1,
    QXLOTUS_RECOV_PATHS = 2,
};

inline constexpr uint32_t QXLOTUS_RECOV_BUFSIZE = 32768;
inline constexpr size_t QXLOTUS_RECFILENAME_SIZE = 12288;
// 1 April 1998 04:00 UTC: the lower bound of every query.
inline constexpr time_t QXLOTUS_QUERY_LB = 891403200;

// The target being written beside its final name (lotus/recov_write.h).
struct recov_write_state {
    std::string final;      // the name the restore replaces or creates
    std::string temporary;  // empty when no target is being written
    std::string aside;      // where the old final goes at the commit; empty: nowhere
    int fd = -1;            // the temporary, open from open to commit or discard
    bool offline = false;   // a live database was taken offline for this target
};

struct qxlotus_recov_t {
    qxlotus_recov_t(tqv_logger_t logger_in, const qxlotus_recov_target *target_in = nullptr);
    ~qxlotus_recov_t();
    qxlotus_recov_t(const qxlotus_recov_t &) = delete;
    qxlotus_recov_t &operator=(const qxlotus_recov_t &) = delete;

    qxbsa_session_t *handle = nullptr;
    int32_t targetFd = -1;
    int32_t lookBackDays = 0;
    val *recoverPaths = nullptr;  // owned
    char *programPath = nullptr;  // owned
    int32_t recoveryType = 0;
    int32_t linkObjects = 0;
    int32_t followLinks = 0;
    char *server = nullptr;       // owned
    char *client = nullptr;       // owned
    char *relocation = nullptr;   // owned
    char *recoverPool = nullptr;  // owned
    uint32_t bufferCapacity = 0;
    uint32_t bufferLength = 0;
    char *buffer = nullptr;
    ObjectOwner owner{};
    int64_t recoverTime = -1;  // -1: the current time
    int64_t lowerTime = 0;
    int32_t bufferOwned = 0;
    int64_t prefetchLogs = 0;
    int64_t dbiidMode = 0;
    int64_t numberLogs = 0;
    int32_t noNotesInit = 0;
    char *logDirectory = nullptr;  // owned
    int32_t notesLogRequest = 0;
    char recFileName[QXLOTUS_RECFILENAME_SIZE] = {};
    int64_t numberChildren = 0;
    int64_t batchSize = 0;
    int32_t dedupProgress = 0;
    int32_t dryRun = 0;
    int32_t xbsaDebug = 0;
    tqv_logger_t logger;                // borrowed
    tqv_parms_list_t *parms = nullptr;  // borrowed
    int32_t verbosity = 1;
    char *restoredListFile = nullptr;    // owned
    const qxlotus_recov_target *target;  // the program's, for the context's life
    // What the data path did in this process, reported by the children.
    uint64_t filesRestored = 0;
    uint64_t bytesReceived = 0;
    uint32_t changeInfo = 0;   // the change information being applied
    int32_t modeRestored = 0;  // the current target got its saved mode
    recov_write_state write;   // the current target's temporary, if any
    std::string lastCause;     // the XBSA layer's words behind the first failure since cleared
    // The log request Notes is making: object directory, Notes' directory, next number.
    std::string logObjectDir, logNotesDir;
    int64_t logNumber = 0;
};

struct qxlotus_recov_options {
    int64_t recoverTime = -1;
    int64_t prefetchLogs = 0;
    int64_t dbiidMode = 0;
    int64_t numberLogs = 0;
    int32_t noNotesInit = 0;
    const char *logDirectory = nullptr;
    int32_t linkObjects = 0;
    int32_t followLinks = 0;
    int32_t recoveryType = 0;
    int32_t dedupProgress = 0;
    int32_t xbsaDebug = 0;
    int32_t verbosity = 1;
};

// An error's text as the log shows it, without a trailing newline; empty for none.
std::string recov_error_text(const errinfo *err);

// The program's target steps; a failure without a table.
errinfo *qxlotus_recov_getRecovPath(qxlotus_recov_t *ctx, recov_item *item);
errinfo *qxlotus_recov_beginRecov(qxlotus_recov_t *ctx, recov_item *item);
errinfo *qxlotus_recov_endRecov(qxlotus_recov_t *ctx, recov_item *item);

// Fills the context; texts are copied, except pool, which the context takes
// over (freed with it). The parameter list is borrowed. Never fails.
void qxlotus_recov_init(qxlotus_recov_t *ctx, tqv_parms_list_t *parms, const val *paths,
                        const char *program, const char *server, const char *client,
                        const char *relocation, char *pool, const qxlotus_recov_options &options);
// env has NOTES_SS_ENV_SLOTS entries; *count is its next free slot and grows
// with every entry added. The entries are the array's (freeSSEnv).
errinfo *qxlotus_recov_getRecovEnv(qxlotus_recov_t *ctx, char **env, int *count);
// Opens the XBSA session with owner NOTES/notes; 62728 when BSAInit refuses.
errinfo *qxlotus_recov_BSA_open(qxlotus_recov_t *ctx);
// Ends an open session; 62733 when BSATerminate refuses (the handle stays).
errinfo *qxlotus_recov_BSA_close(qxlotus_recov_t *ctx);
