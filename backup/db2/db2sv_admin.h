// What the DB2 driver asks of the DB2 administration layer in one place:
// loading DB2's client library from the run's INSTHOME or DB2_INSTALL_PATH,
// the database connection, quiesce, HADR role, the backup through DB2's
// administrative API and the password in the server's lock box. The
// operations the administration layer does not provide yet fail with an
// error that names what is missing, so a run never reports a backup that
// did not happen. Main thread only.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

// Loads DB2's API from INSTHOME (its sqllib/lib) or DB2_INSTALL_PATH (its
// lib64, else lib); neither set fails with 138119. The caller destroys the
// error.
tqv_error_t db2sv_load_db2_lib(tqv_logger_t logger, const attr *list);

// A connection cell (owned by the caller, freed with free after
// db2sv_disconnect); *connection must be absent.
tqv_error_t db2sv_connect(tqv_logger_t logger, const char *alias, const char *user,
                          const char *password, int32_t partition, uint32_t **connection);
tqv_error_t db2sv_disconnect(tqv_logger_t logger, uint32_t *connection);
tqv_error_t db2sv_quiesce(tqv_logger_t logger, const char *database);
tqv_error_t db2sv_unquiesce(tqv_logger_t logger, const char *database);
// *role: DB2's HADR role number (2 standby).
tqv_error_t db2sv_hadr_role(tqv_logger_t logger, const char *database, int *role);
// The DB2 backup with the run's attributes as its options and as the
// vendor options that the vendor library reads back.
tqv_error_t db2sv_backup(tqv_logger_t logger, const attr *options, const attr *vendor_options);
// *password: a new text the caller frees.
tqv_error_t db2sv_read_lockbox(const char *server, const char *client, const char *instance,
                               const char *alias, const char *user, char **password);
