// The wizard's view of a parsed RMAN script: credentials, channels, one
// backup type and level, what is backed up, format, tag, skip options,
// files per set and the environment sent to the media-management library,
// with flags for what the wizard settings cannot express.
#pragma once

#include <cstdint>

#include "backup/oracle/rman/rman_script.h"
#include "messages/vallist.h"

// Error area of the information and the translation, and its codes.
constexpr int64_t RMAN_XLATE_AREA = 2050;
constexpr int64_t RMAN_XLATE_NOMEM = 1;
constexpr int64_t RMAN_XLATE_EMPTY = 9;
constexpr int64_t RMAN_XLATE_NULL = 13;
constexpr int64_t RMAN_XLATE_UNSUPPORTED = 15;
constexpr int64_t RMAN_XLATE_NO_RAP_COPY = 2038;
constexpr int64_t RMAN_XLATE_BAD_CONNECT = 2051;
constexpr int64_t RMAN_XLATE_NO_CONNECT = 2055;

// Owned by the caller of rman_xlate_info; every text and list is its own.
struct rman_xlate_info_t {
    int32_t inconsistent_entries;
    int32_t unsupported_parms;
    int32_t unresolved_paths;
    int32_t allocate_channel_contains_send;
    int32_t proxy;
    int32_t filesperset_flag;
    uint64_t filesperset;
    val *format;  // sorted, distinct
    int32_t skip_flag;
    int32_t inaccessible, offline, readonly;
    char *tag;
    char *target_user, *target_password, *target_service;
    char *catalog_user, *catalog_password, *catalog_service;
    int32_t archivelog;
    int32_t controlfile;
    int32_t database;
    attr *send_parms;
    val *channels;
    attr *channel_debug_parms;
    uint64_t num_channels;
    uint64_t backup_type;  // 0 none, 1 full, 2 incremental, 3 cumulative
    uint64_t backup_level;
    val *tablespaces;
    val *datafiles;
};

// Condenses the script into *info. Findings are flags, not errors. Once the
// walk has started *info is set also with an error other than code 15; the
// caller frees it in every case.
tqv_error_t rman_xlate_info(rman_script *script, rman_xlate_info_t **info);
void rman_xlate_info_free(rman_xlate_info_t *info);
// Logs the record field by field, passwords as "******".
void rman_xlate_info_print(tqv_logger_t logger, const rman_xlate_info_t *info);
