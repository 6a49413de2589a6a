// Transaction logs: the restored logged databases handed to Notes' log
// replay, each log Notes asks for (and the next few) restored from the
// backup server under a temporary name and moved into place, and the
// queries of log objects. The Notes callback runs on the caller's thread
// inside recovTxnLogs; it reaches the context recovTxnLogs was given.
#pragma once

#include <vector>

#include "backup/lotus/notes/notes_api.h"
#include "lotus/recov_ctx.h"
#include "lotus/recov_item.h"

// Replays the logs into the list's databases; 31194 after a signal,
// 108664/108665 when Notes fails. An empty list does nothing.
errinfo *recovTxnLogs(qxlotus_recov_t *ctx, const std::vector<recov_item *> &list);
errinfo *recovTxnLogsForItem(qxlotus_recov_t *ctx, recov_item *item);
// Notes' log request: 0 the log is in place, 16 it was not restored, 1 a
// signal came. Only valid while recovTxnLogs runs.
STATUS restoreCallback(const DWORD *logId, DWORD number, char *path);
// The requested log and up to count more after it, on a session of its own.
errinfo *restoreNLogs(qxlotus_recov_t *ctx, int64_t count, const char *object, const char *path);
errinfo *fetch_nLogs(qxlotus_recov_t *ctx, int64_t count, recov_item **chain);
// 0, or -1 when either text has no "/" or "\\".
int splitLogNames(qxlotus_recov_t *ctx, const char *object, const char *path);
// Names of the current log (object, temporary); non-zero when its final
// file is not there yet. The number moves on either way.
int nextLogNames(qxlotus_recov_t *ctx, char *object, char *temporary, size_t size);
// Each restored temporary log moved to its final name (removed when that exists).
errinfo *relocateTempLogs(qxlotus_recov_t *ctx, recov_item *chain);
// Log objects (every one, or those of the names) into *chain, one per name.
errinfo *fetchLogs(qxlotus_recov_t *ctx, recov_item **chain, const std::vector<std::string> *names);
