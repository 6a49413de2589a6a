// The one DB2 operation the driver needs that the DB2 administration layer
// does not provide yet: the backup through DB2's administrative API. It
// fails with an error that names what is missing, so a run never reports a
// backup that did not happen. Main thread only.
#pragma once

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

// The DB2 backup with the run's attributes as its options and as the
// vendor options that the vendor library reads back.
tqv_error_t db2sv_backup(tqv_logger_t logger, const attr *options, const attr *vendor_options);
