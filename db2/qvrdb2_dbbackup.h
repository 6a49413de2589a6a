// A DB2 backup through DB2's administrative API (db2Backup): the run's
// attribute lists turned into DB2's backup options, the vendor options as
// the serialised block DB2 hands to the vendor library unchanged. The DB2
// API must be loaded; runs in the calling thread.
#pragma once

#include <cstdint>

#include "db2/db2_admin.h"
#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

// What one backup call passes to DB2; every text, list and block is owned
// by the record (malloc), freed by free_common_options.
struct common_options {
    char *alias;
    db2TablespaceStruct *tablespaces;
    db2MediaListStruct *media;
    char *user;
    char *password;
    uint32_t caller_action;
    uint32_t buffer_size;
    uint32_t num_buffers;
    uint32_t parallelism;
    uint32_t options;
    char *vendor_options;
    uint32_t vendor_options_size;
    int32_t all_nodes;
    int32_t num_nodes;
    uint16_t *nodes;
    int32_t num_outputs;
    db2BackupMPPOutputStruct *outputs;
};

// One backup; options and vendor_options may be the same list, and the
// passwords (USER_PSWD, DB2_PSWD) never enter the vendor block. size (MB)
// and timestamp (cut to timestamp_size with its terminator) may be none.
// The caller destroys the error.
tqv_error_t DbBackup(tqv_logger_t logger, const attr *options, const attr *vendor_options,
                     int32_t *size, char *timestamp, size_t timestamp_size);
// Fills a zeroed record; after an error it may hold parts the caller frees.
tqv_error_t DbBackupOptValidate(tqv_logger_t logger, common_options *co, const attr *options,
                                const attr *vendor_options);
// The operation-independent part; connection_only stops after the password.
tqv_error_t DbCommonOptValidate(tqv_logger_t logger, common_options *co, const attr *options,
                                const attr *vendor_options, int connection_only);
// Frees what the record owns and zeroes it; none is ignored.
void free_common_options(common_options *co);
