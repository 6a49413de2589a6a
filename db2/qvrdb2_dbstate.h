// Small operations on one DB2 database: quiesce and unquiesce around a
// backup (the caller holds a CLI connection), drop, the configuration reads
// (region, active logs, TRACKMOD, state switches, HADR role, log archive
// methods) and whether the client level supports the dedup-device option.
// Every call goes through the bound table, which must be loaded; the caller
// owns the lists; one thread at a time.
#pragma once

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

// A DB2 warning succeeds (reported as one); an error fails.
tqv_error_t DbQuiesce(tqv_logger_t logger, const char *database);
tqv_error_t DbUnquiesce(tqv_logger_t logger, const char *database);
tqv_error_t DbDrop(tqv_logger_t logger, const char *database);
// The reads fail when DB2 cannot answer, never passing zeroed values off as
// the database's; on failure no list is made (DbGetActiveLog adds nothing).
tqv_error_t DbGetRegion(tqv_logger_t logger, const char *database, attr **out);
tqv_error_t DbGetActiveLog(tqv_logger_t logger, const char *database, attr **list);
tqv_error_t DbGetTrackMod(tqv_logger_t logger, const char *database, attr **out);
tqv_error_t DbGetState(tqv_logger_t logger, const char *database, attr **out);
// 0 standard, 1 primary, 2 standby; -1 when DB2 cannot answer.
int DbGetHadrRole(tqv_logger_t logger, const char *database);
// The options of the log archive methods naming the vendor library
// ("libzvlinkdb2" for the appliance, else "libkrixdb2"), each a heap copy or
// none; an option whose method names another library is left as it was.
tqv_error_t DbGetLogarchopt(tqv_logger_t logger, const char *database, int appliance,
                            char **option1, char **option2);
// 1 when the client level supports the option; *status -1 when the level
// cannot be read.
int IsDedupDeviceOptionSupported(int *status);
