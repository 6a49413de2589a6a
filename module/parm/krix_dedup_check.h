// Appliance settings: the one set of rules that refuses device-interface,
// direct-access and dedup-agent combinations that cannot work, the minimum
// appliance client version hook, the compressed-restore switch and the
// appliance connection hooks, which do no work in this system. The settings
// come from a parameter list or, before one exists, from an attribute list.
// No shared state but the thread's compressed-restore switch.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// Operation 0 is a backup (rules applied), any other a restore (no rules; an
// attribute QVR_DIRECT_ACCESS of attrs becomes "default"). Area 10, code 13
// for a refused combination; a failed list read is returned as it is.
tqv_error_t checkDedupSettings(uint32_t operation, uint32_t app_type, tqv_logger_t logger,
                               tqv_parms_list_t *parms);
tqv_error_t checkDedupSettingsWithAttrlist(uint32_t operation, uint32_t app_type,
                                           tqv_logger_t logger, attr *attrs);
tqv_error_t checkDedupSettingsInternal(uint32_t operation, uint32_t app_type, tqv_logger_t logger,
                                       tqv_parms_list_t *parms, attr *attrs);
// No application type has a minimum version: always none.
tqv_error_t setMinZvlinkVersion(tqv_logger_t logger, uint32_t app_type, tqv_parms_list_t *parms,
                                const attr *attrs);
// Sets the thread's compressed-restore switch from ZVLINK_COMPRESSED_RESTORE
// (the list when given, else the attributes; neither changes nothing).
void krix_process_zvlink_parms(tqv_logger_t logger, tqv_parms_list_t *parms, const attr *attrs);

// Connection hooks: they read and change nothing.
errinfo *check_init_zv_connection(tqv_logger_t logger, attr **attrs, int32_t flag, void *reserved);
int32_t check_init_zv_connection_multiple_zv_users(tqv_logger_t logger, attr **attrs, int32_t flag,
                                                   void *first, void *second);
errinfo *zvlink_and_guardvane_setup(tqv_logger_t logger, attr **attrs, int32_t flag, void **first,
                                    void **second);
char *get_zv_client_info(const char *text);
