// Staging after an Oracle backup: the pieces the SBT library listed in the
// backup-piece file grouped into bundles through the database's backup
// views, and the bundles and their common expiry written to the media
// database, so that no piece of a bundle expires before the others.
#pragma once

#include "backup/oracle/qxora_agent.h"

// With a backup-piece file and bundling or expiration on: reads the file
// and stages its pieces. The error is reported by the run as a warning
// only; the run still succeeds.
tqv_error_t qxora_agent_perform_staging(qxora_agent_t *agent);
// Stages backup_pieces for client (none: the run's client). (119, 3) 46968
// without pieces; (125, 1) without a query context; else the connection's,
// the bundles' or the media database's error. Cuts target_service at its
// first blank and updates sysbackup.
tqv_error_t qxora_agent_stage_backup_pieces(qxora_agent_t *agent, const char *client);
