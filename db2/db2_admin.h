// DB2's administrative API records that the administration layer passes or
// reads, in IBM's published layouts; fields past those read are DB2's.
#pragma once

#include <cstdint>

#include "db2/qvrdb2_sqlinfo.h"

// System database directory scan (db2DbDirOpenScan, GetNextEntry, CloseScan).
struct db2DbDirOpenScanStruct {
    char *piPath;  // none: the system directory
    uint16_t oHandle;
    uint16_t oNumEntries;
};
struct db2DbDirInfo {
    char alias[8];  // blank-padded, not terminated
    char dbname[8];
};
struct db2DbDirNextEntryStruct {
    uint16_t iHandle;
    db2DbDirInfo *poDbDirEntry;  // DB2's memory
};
struct db2DbDirCloseScanStruct {
    uint16_t iHandle;
};

// One table space of sqlbmtsq's answer (DB2 allocates the array of pointers).
struct SQLB_TBSPQRY_DATA {
    char tbspqver[8];
    uint32_t id;
    uint32_t nameLen;
    char name[128];
};

// One container of sqlbtcq's answer (DB2 allocates the array).
struct SQLB_TBSCONTQRY_DATA {
    uint32_t id;
    uint32_t nTbs;
    uint32_t tbsID;
    uint32_t nameLen;
    char name[256];
    uint32_t underDBDir;
    uint32_t contType;
    uint32_t totalPages;
    uint32_t useablePages;
    uint32_t ok;
};

typedef int (*db2_versioned_fn)(uint32_t version, void *request, sqlca *ca);
typedef int (*sqlbmtsq_fn)(sqlca *ca, uint32_t *count, SQLB_TBSPQRY_DATA ***spaces,
                           uint32_t reserved1, uint32_t reserved2);
typedef int (*sqlbtcq_fn)(sqlca *ca, uint32_t space, uint32_t *count,
                          SQLB_TBSCONTQRY_DATA **containers);
typedef int (*sqlefmem_fn)(sqlca *ca, void *memory);

// Quiesce and unquiesce requests (db2DatabaseQuiesce, db2DatabaseUnquiesce).
struct db2DbQuiesceStruct {
    char *piDbName;
    uint32_t iImmediate, iForce, iTimeout;
};
struct db2DbUnquiesceStruct {
    char *piDbName;
};

// Database configuration read (db2CfgGet): value buffers are the caller's.
struct db2CfgParam {
    uint32_t token;
    char *ptrvalue;
    uint32_t flags;
};
struct db2Cfg {
    uint32_t numItems;
    db2CfgParam *paramArray;
    uint32_t flags;
    char *dbname;
};

// One client information item (sqleqryi).
struct sqle_client_info {
    uint16_t type;
    uint16_t length;
    char *pValue;
};

typedef int (*sqledrpd_fn)(char *alias, char *reserved, sqlca *ca);
typedef int (*sqleqryi_fn)(uint16_t alias_length, char *alias, uint16_t count,
                           sqle_client_info *items, sqlca *ca);

// History scan (db2HistoryOpenScan, GetEntry, CloseScan).
struct db2HistoryOpenStruct {
    char *piDatabaseAlias;
    char *piTimestamp;
    char *piObjectName;
    uint32_t oNumRows;
    uint32_t oMaxTbspaces;
    uint32_t oMaxLogStreams;
    uint16_t iCallerAction;
    uint16_t oHandle;
};
// A text field DB2 fills: the buffer, its size and the length written.
struct db2Char {
    char *pioData;
    uint32_t iLength;
    uint32_t oLength;
};
struct db2HistoryData {
    char ioHistDataID[8];
    db2Char oObjectPart, oEndTime, oID, oTableQualifier, oTableName, oLocation, oComment,
        oCommandText;
    char oLastLSN[8];
    char oEID[8];
    sqlca *poEventSQLCA;
    db2Char *poTablespace;
    uint32_t iNumTablespaces;
    uint32_t oNumTablespaces;
    uint32_t iNumLogStreams;
    char *poLogStreamRanges;  // iNumLogStreams records of 12 bytes
    char oOperation, oObject, oOptype, oStatus, oDeviceType;
};
struct db2HistoryGetEntryStruct {
    db2HistoryData *pioHistData;
    uint16_t iHandle;
    uint16_t iCallerAction;
};
typedef int (*db2_close_scan_fn)(uint32_t version, uint16_t *handle, sqlca *ca);

// Backup request (db2Backup). DB2 fills the timestamp, the image size (MB)
// and the per-partition outputs; the rest is the caller's.
struct db2TablespaceStruct {
    char **tablespaces;
    uint32_t numTablespaces;
};
// For the vendor media type the one location is the library path and the
// count is the number of sessions.
struct db2MediaListStruct {
    char **locations;
    uint32_t numLocations;
    char locationType;
};
struct db2BackupMPPOutputStruct {
    uint16_t nodeNumber;
    uint64_t backupSize;
    ::sqlca oSqlca;
};
static_assert(sizeof(db2BackupMPPOutputStruct) == 152);
struct db2BackupStruct {
    char *piDBAlias;
    char oApplicationId[33];
    char oTimestamp[15];
    db2TablespaceStruct *piTablespaceList;
    db2MediaListStruct *piMediaList;
    char *piUsername;
    char *piPassword;
    void *piVendorOptions;
    uint32_t iVendorOptionsSize;
    uint32_t oBackupSize;
    uint32_t iCallerAction;
    uint32_t iBufferSize;
    uint32_t iNumBuffers;
    uint32_t iParallelism;
    uint32_t iOptions;
    uint32_t iUtilImpactPriority;
    char *piComprLibrary;
    void *piComprOptions;
    uint32_t iComprOptionsSize;
    int32_t iAllNodeFlag;
    int32_t iNumNodes;
    uint16_t *piNodeList;
    int32_t iNumMPPOutputStructs;
    db2BackupMPPOutputStruct *poMPPOutputStruct;
};
typedef int (*sqleisig_fn)(sqlca *ca);

// Snapshot monitor requests (db2GetSnapshotSize, db2GetSnapshot,
// db2MonitorSwitches). The request (sqlma) is a count and that many objects.
struct sqlm_obj_struct {
    uint32_t agent_id;
    uint32_t obj_type;
    char object[128];
};
static_assert(sizeof(sqlm_obj_struct) == 136);
struct db2GetSnapshotSizeData {
    void *piSqlmaData;
    uint32_t *poBufferSize;
    uint32_t iVersion;
    int32_t iNodeNumber;
    uint32_t iSnapshotClass;
};
struct db2GetSnapshotData {
    void *piSqlmaData;
    void *poCollectedData;  // 240 bytes
    void *poBuffer;
    uint32_t iVersion;
    uint32_t iBufferSize;
    uint32_t iStoreResult;
    int32_t iNodeNumber;
    uint32_t *poOutputFormat;
    uint32_t iSnapshotClass;
};
struct sqlm_recording_group {
    uint32_t input_state;
    uint32_t output_state;
    uint32_t start_seconds, start_microsec;
};
struct db2MonitorSwitchesData {
    sqlm_recording_group *piGroupStates;  // seven groups
    void *poBuffer;
    uint32_t iBufferSize;
    uint32_t iReturnData;
    uint32_t iVersion;
    int32_t iNodeNumber;
    uint32_t *poOutputFormat;
};
