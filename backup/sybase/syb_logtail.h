// Logtail backups of Sybase databases before a restore: a transaction-log
// dump without truncation per database, on the caller's ASE session, with
// the run's env file and specifier; then their summary. Main thread only:
// the records go to the options' details and logtail_details lists.
#pragma once

#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_pool.h"
#include "backup/sybase/syb_query.h"
#include "messages/errtype.h"
#include "xbsa/xbsa.h"

// One database; 1 on success, also when its log cannot be dumped on its own
// (then skipped, level -1), 0 when ASE refused the dump or a query that
// decides whether it may be dumped failed (94179).
int syb_backup_logtail(syb_session *s, syb_options *o, const char *instance, const syb_db_info *db);
// Every database of the run (the named ones found in dbs, else all of dbs),
// with promotion off and level 10, then the index entries of the pass in
// the open session *xbsa when a log was dumped; 1 when every one succeeded.
// A refused dump in a list of named databases stops the ones after it.
// *xbsa becomes 0 when recording the entries failed and ended the session.
int syb_backup_logtails(syb_options *o, BSA_Handle *xbsa, syb_session *s, const syb_db_list *dbs);
// Ends the XBSA session with commit when *xbsa_open (75755 on failure),
// prints the summary of the dumped logs and forgets the env file.
errinfo *syb_logtail_summary(syb_options *o, BSA_Handle xbsa, int *xbsa_open);
// True when the pass skipped the database (its record ended at -1).
bool syb_logtail_was_skipped(const syb_options *o, const char *db);
