// Writing the bundles of one backup into the media database: a common
// "save set bundle" identifier for the save sets of a bundle's pieces and
// common browse and retention times, so that no piece of a bundle expires
// before the others. Runs on an index handle of its own.
#pragma once

#include <cstdint>

#include "backup/oracle/admin/qxora_orcl.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

constexpr int QXORA_MMDB_AREA = 125;

enum : uint32_t {
    MMDB_BUNDLE_ID = 1,               // the identifier in "save set bundle"
    MMDB_BUNDLE_EXPIRATION = 2,       // the latest times of the incremental sets' pieces
    MMDB_BUNDLE_EXPIRATION_FULL = 4,  // the latest times of the other sets' pieces
};

// Updates the save set of every piece found (pieces not in the indexes are
// skipped). The identifier is the bundle's smallest save time. A save set's
// browse or retention time is only ever raised, never lowered. None, or an
// error (area 125: 33066 no bundles, 33067 bits 2 and 4 together, or the
// lookup's or update's) that ends the run with earlier bundles written.
tqv_error_t qxora_mmdb_bundle_create(tqv_logger_t logger, const backup_bundle_t *bundles,
                                     const char *server, const char *client, uint32_t flags);
