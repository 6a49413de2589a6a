// A DB2 recovery's restore and rollforward through DB2's administrative
// API (db2Restore with the redefinition of inaccessible containers, and
// db2Rollforward). The DB2 library must be loaded (load_DB2Lib); runs in
// the calling thread. Every error is a module error the caller destroys.
#pragma once

#include <cstdint>

#include "db2/db2_admin.h"
#include "db2/qvrdb2_dbbackup.h"
#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

// DB2's records in IBM's published layouts.
struct db2StoragePathsStruct {
    char **storagePaths;
    uint32_t numStoragePaths;
};
struct db2RestoreStruct {
    char *piSourceDBAlias;
    char *piTargetDBAlias;
    char oApplicationId[33];
    char *piTimestamp;
    char *piTargetDBPath;
    char *piReportFile;
    db2TablespaceStruct *piTablespaceList;
    db2MediaListStruct *piMediaList;
    char *piUsername;
    char *piPassword;
    char *piNewLogPath;
    void *piVendorOptions;
    uint32_t iVendorOptionsSize;
    uint32_t iParallelism;
    uint32_t iBufferSize;
    uint32_t iNumBuffers;
    uint32_t iCallerAction;
    uint32_t iOptions;
    char *piComprLibrary;
    void *piComprOptions;
    uint32_t iComprOptionsSize;
    char *piLogTarget;
    db2StoragePathsStruct *piStoragePaths;
    char *piRedirectScript;
};
// The table-space record as far as the recovery reads it (DB2 allocates).
struct DA_TBSPQRY_DATA {
    char tbspqver[8];
    uint32_t id;
    uint32_t nameLen;
    char name[128];
    uint32_t totalPages, useablePages, flags, pageSize, extSize, prefetchSize, nContainers,
        tbsState;
};
typedef int (*sqlbstsc_fn)(sqlca *ca, uint32_t option, uint32_t space, uint32_t count,
                           SQLB_TBSCONTQRY_DATA *containers);
struct db2RfwdNodeInfo {
    uint16_t nodenum;
    int32_t state;
    char nextarclog[13];
    char firstarcdel[13];
    char lastarcdel[13];
    char lastcommit[27];
};
struct db2RfwdInputStruct {
    uint32_t iVersion;
    char *piDbAlias;
    uint32_t iCallerAction;
    char *piStopTime;
    char *piUserName;
    char *piPassword;
    char *piOverflowLogPath;
    uint32_t iNumChngLgOvrflw;
    void *piChngLogOvrflw;
    uint32_t iConnectMode;
    db2TablespaceStruct *piTablespaceList;
    int32_t iAllNodeFlag;
    int32_t iNumNodes;
    uint16_t *piNodeList;
    int32_t iNumNodeInfo;
    char *piDroppedTblID;
    char *piExportDir;
    uint32_t iRollforwardFlags;
};
struct db2RfwdOutputStruct {
    char *poApplicationId;
    int32_t *poNumReplies;
    db2RfwdNodeInfo *poNodeInfo;
};
struct db2RollforwardStruct {
    db2RfwdInputStruct *piRfwdInput;
    db2RfwdOutputStruct *poRfwdOutput;
};

// What one restore or rollforward passes to DB2 beyond the shared part;
// every text and the storage paths are owned (malloc).
struct db2_operation_options {
    common_options common;
    uint32_t caller_action;
    uint32_t options;
    char *target_alias;
    char *path_or_stop_time;
    char *timestamp_or_overflow;
    uint32_t connect_mode;
    uint32_t rollforward_flags;
    db2RfwdNodeInfo node_info;
    char *new_log_path;
    char *log_target;
    int32_t alternative_recovery;
    db2StoragePathsStruct *storage_paths;
};
void free_db2_operation_options(db2_operation_options *o);

// DB2_ACTION and DB2_OPTIONS as DB2's numbers; a value outside the tables
// is refused (*code untouched, false), so an OR never turns into another
// action.
bool db2_restore_action(const attr *a, uint32_t *code);
bool db2_restore_options(const attr *a, int alternative, uint32_t *code);
bool db2_rollforward_action(const attr *a, uint32_t *code);

// *partial, when given, is set when DB2 ended the restore with SQLCODE 2563
// (some table spaces were not restored): no error, but not all came back.
tqv_error_t DbRestore(tqv_logger_t logger, const attr *options, const attr *vendor_options,
                      bool *partial = nullptr);
tqv_error_t DbRestoreOptValidate(tqv_logger_t logger, db2_operation_options *o, const attr *options,
                                 const attr *vendor_options);
tqv_error_t DbRollforward(tqv_logger_t logger, const attr *options);
tqv_error_t DbRollforwardOptValidate(tqv_logger_t logger, db2_operation_options *o,
                                     const attr *options);
tqv_error_t InaccessibleContainersRedefine(tqv_logger_t logger, const val *locations);
// True when some value is usable (each logged at level 5).
bool getTargetContPaths(tqv_logger_t logger, const attr *paths);
void UpdateContWithNewLoc(tqv_logger_t logger, const char *location,
                          SQLB_TBSCONTQRY_DATA *container);
