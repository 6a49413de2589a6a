// libkrixaseapi's logs and the files it meets at open: the raw message log,
// the session's debug log, the dry run's options dump and the check for a
// concurrent full dump of the database.
#pragma once

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "sybase/syb_archive_session.h"

// Opens the raw message log and, for QVR_DEBUG_LEVEL above 0, the session's
// debug log (s->debug_file, s->logger) in QVR_DIAGNOSTIC_DEST or the logs
// directory. An errinfo (72159, 73039 or the logger's) on failure.
errinfo *syb_setup_debug(syb_session_t *s, const attr *list);
// With QVR_DRYRUN true: adds "PROCESS ID" to *list and appends the list to
// krix_options_dump.log in the logs directory. Failures are silent.
void syb_dump_options(attr **list);
// A one-stripe log dump waits for a completed full dump's bookkeeping
// (read_backup_state_file with 4 retries); other dumps pass at once.
errinfo *syb_check_concurrent_full(const syb_session_t *s);
