// DB2's Advanced Copy Services records as this library uses them, and the
// per-handle record db2_acs_info_s that it hands DB2 as vendorCB. Only the
// fields the library reads or writes; DB2 owns its records, the library
// refers to them between calls.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"

constexpr int DB2ACS_MAX_PATH_SZ = 1024;
constexpr int DB2ACS_DESCRIPTION_SZ = 1024;

// The operation word, masked with DB2ACS_OP_MASK.
constexpr uint32_t DB2ACS_OP_MASK = 0x70000000u;
constexpr uint32_t DB2ACS_OP_CREATE = 0x10000000u;
constexpr uint32_t DB2ACS_OP_READ = 0x20000000u;
constexpr uint32_t DB2ACS_OP_DELETE = 0x40000000u;

// DB2's end actions of an operation.
constexpr uint32_t DB2ACS_END_COMMIT = 1;
constexpr uint32_t DB2ACS_END_ABORT = 2;

// DB2's path types of its log and mirror log paths.
constexpr uint32_t DB2ACS_PATH_TYPE_LOGPATH = 7;
constexpr uint32_t DB2ACS_PATH_TYPE_MIRRORLOG = 8;

// Result codes DB2 receives.
enum : int {
    DB2ACS_RC_OK = 0,
    DB2ACS_RC_INIT_FAILED = 11,
    DB2ACS_RC_INV_ACTION = 12,
    DB2ACS_RC_OBJ_NOT_FOUND = 14,
    DB2ACS_RC_END_FAILED = 17,
    DB2ACS_RC_MORE_DATA = 21,
    DB2ACS_RC_IO_ERROR = 25,
};

extern "C" {

struct db2ACS_DB2ID {
    uint32_t version;
    uint32_t release;
    uint32_t level;
    char signature[9];
};

struct db2ACS_SessionInfo {
    db2ACS_DB2ID db2ID;
    int16_t dbPartitionNum;  // negative: not known
    char db[9];
    char instance[129];
    char host[256];
};

struct db2ACS_VendorInfo {
    void *vendorCB;
    uint32_t version;
    uint32_t release;
    uint32_t level;
    char signature[65];
};

struct db2ACS_Options {
    uint32_t size;
    void *data;
};

struct db2ACS_CB {
    uint32_t handle;
    db2ACS_VendorInfo vendorInfo;
    db2ACS_SessionInfo session;
    db2ACS_Options options;
};

struct db2ACS_ReturnCode {
    int returnCode;
    int reasonCode;
    char description[DB2ACS_DESCRIPTION_SZ];
};

struct db2ACS_PathEntry {
    char path[DB2ACS_MAX_PATH_SZ + 1];
    uint32_t type;
    uint32_t toBeExcluded;
    uint32_t groupID;
};

struct db2ACS_PathList {
    uint32_t numEntries;
    db2ACS_PathEntry *entry;
};

// The type-specific part holds the image timestamp, or a sequence number
// in its first word for object types 1 and 4.
struct db2ACS_ObjectInfo {
    uint32_t type;
    int16_t dbPartitionNum;
    char db[9];
    char instance[129];
    char host[256];
    char owner[129];
    union {
        char timestamp[15];
        uint32_t sequenceNum;
    } details;
};

struct db2ACS_CreateObjectInfo {
    db2ACS_ObjectInfo object;
    db2ACS_DB2ID db2ID;
};

struct db2ACS_GroupList {
    uint32_t numGroupIDs;
    uint32_t *id;
};
typedef db2ACS_GroupList db2ACS_ReadList;

struct db2ACS_PostObjectInfo {
    uint32_t word1;
    uint32_t word2;
};

struct db2ACS_MetaData {
    uint64_t size;
    void *data;
};

struct db2ACS_QueryInput {
    int16_t dbPartitionNum;  // negative: any
    char db[9];              // "" or "*": any
    char instance[129];      // "" or "*": any
    char timestamp[15];      // "" or "*": any
};

struct db2ACS_ObjectStatus {
    uint64_t bytesCompleted;
    uint64_t totalBytes;
    uint32_t progressState;
    uint32_t usabilityState;
};

struct db2ACS_QueryOutput {
    uint64_t objectID;
    db2ACS_ObjectInfo object;
    db2ACS_PostObjectInfo postInfo;
    db2ACS_DB2ID db2ID;
    uint64_t metaDataSize;
    int64_t createTime;
    db2ACS_ObjectStatus status;
    uint64_t objectSize;
};

}  // extern "C"

struct db2_acs_object_md_s;

// The per-handle record. Owns cfgAttrList and obj_md; the DB2 records it
// points at stay DB2's; logger belongs to the ACS logger.
struct db2_acs_info_s {
    int32_t handle;
    db2ACS_CB *controlBlock;
    db2ACS_PathList *pathList;
    uint64_t objectID;
    uint32_t operation;
    db2ACS_ReadList *readList;
    db2ACS_SessionInfo sessionInfo;
    db2ACS_GroupList *groupList;
    db2ACS_CreateObjectInfo *createObjInfo;
    db2ACS_PostObjectInfo *postObjInfo;
    db2ACS_MetaData *metaData;
    db2ACS_QueryInput *queryInput;
    int32_t debugLevel;
    char *server;
    char *client;
    char *pool;
    char *group;
    char *savesetName;
    int64_t retentionTime;
    int64_t browseTime;
    db2_acs_object_md_s *obj_md;
    char db2User[129];
    tqv_logger_t logger;
    attr *cfgAttrList;
    uint32_t endAction;  // DB2's end action of the operation being ended
};
typedef db2_acs_info_s db2_acs_info_t;
