// The working core of a Sybase backup run: login, server checks and the
// database list on the main thread, then one job per database on the
// Sybase job pool, each deciding its level and dumping on its worker's own
// ASE session and XBSA session, and finally the index entries.
#pragma once

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"

// Absent when every database was backed up; 169092 when one failed, or the
// first error of the login and the server checks. Sets *nothing_left when
// the exclude file left no database (the run then ends with status 1).
errinfo *do_backups(syb_options *o, bool *nothing_left);
