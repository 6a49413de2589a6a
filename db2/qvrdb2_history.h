// The backup images of DB2's recovery history in a time window, with their
// backup and object types and table spaces, through DB2's history scan.
// The bound table must be loaded; one thread at a time.
#pragma once

#include "db2/db2_admin.h"
#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

// One attribute per backup image named by its timestamp: BACKUPTYPE:%c,
// OBJECTTYPE:%c, then its table spaces. Scan order, or newest first; an
// end "yyyymmddhhmmss" stops at the first later image. After an error no
// chain. The caller frees it with attrlist_free.
tqv_error_t DbGetHistBackupEntryList(tqv_logger_t logger, const char *alias, const char *start,
                                     const char *end, attr **out, int newest_first);
// The entry's buffers, sized by the open request's maxima; all freed again.
void AllocHistoryEntryData(db2HistoryData *entry, const db2HistoryOpenStruct *open);
void FreeHistoryEntryData(db2HistoryData *entry, const db2HistoryOpenStruct *open);
