// The working core of a Sybase backup run: login, server checks and the
// database list on the main thread, then one job per database on the
// Sybase job pool, each deciding its level and dumping on its worker's own
// ASE session and XBSA session, and finally the index entries.
#pragma once

#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_pool.h"
#include "backup/sybase/syb_query.h"
#include "xbsa/xbsa.h"
#include "messages/errtype.h"

// Absent when every database was backed up; 169092 when one failed, or the
// first error of the login and the server checks. Sets *nothing_left when
// the exclude file left no database (the run then ends with status 1).
errinfo *do_backups(syb_options *o, bool *nothing_left);
// The dump-log option of the run on one database: no_log or truncate_only
// empty the log and then dump the database, no_truncate dumps the log
// without promotion (the run's promote_full is cleared); 1 on success or
// with no such option, else 0 after printing why.
int syb_dump_log_option_backup(syb_session *s, BSA_Handle xbsa, syb_options *o,
                               const char *instance, const syb_db_info *db, syb_details *d);
