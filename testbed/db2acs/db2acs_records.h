/* DB2's Advanced Copy Services records as DB2 hands them to a vendor
 * library, written from the interface's field lists (only the fields the
 * vendor library reads or writes). */
#ifndef DB2ACS_RECORDS_H
#define DB2ACS_RECORDS_H

#include <stdint.h>

typedef struct {
    uint32_t version, release, level;
    char signature[9];
} acs_db2id;

typedef struct {
    acs_db2id db2ID;
    int16_t dbPartitionNum;
    char db[9];
    char instance[129];
    char host[256];
} acs_session_info;

typedef struct {
    void *vendorCB;
    uint32_t version, release, level;
    char signature[65];
} acs_vendor_info;

typedef struct {
    uint32_t size;
    void *data;
} acs_options;

typedef struct {
    uint32_t handle;
    acs_vendor_info vendorInfo;
    acs_session_info session;
    acs_options options;
} acs_cb;

typedef struct {
    int returnCode;
    int reasonCode;
    char description[1024];
} acs_rc;

typedef struct {
    char path[1025];
    uint32_t type;
    uint32_t toBeExcluded;
    uint32_t groupID;
} acs_path_entry;

typedef struct {
    uint32_t numEntries;
    acs_path_entry *entry;
} acs_path_list;

typedef struct {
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
} acs_object_info;

typedef struct {
    acs_object_info object;
    acs_db2id db2ID;
} acs_create_info;

typedef struct {
    uint32_t numGroupIDs;
    uint32_t *id;
} acs_group_list;

typedef struct {
    uint32_t word1, word2;
} acs_post_info;

typedef struct {
    uint64_t size;
    void *data;
} acs_metadata;

typedef struct {
    int16_t dbPartitionNum;
    char db[9];
    char instance[129];
    char timestamp[15];
} acs_query_input;

typedef struct {
    uint64_t objectID;
    acs_object_info object;
    acs_post_info postInfo;
    acs_db2id db2ID;
    uint64_t metaDataSize;
    int64_t createTime;
    uint64_t bytesCompleted, totalBytes;
    uint32_t progressState, usabilityState;
    uint64_t objectSize;
} acs_query_output;

#define ACS_OP_CREATE 0x10000000u
#define ACS_OP_READ 0x20000000u
#define ACS_OP_DELETE 0x40000000u
#define ACS_END_COMMIT 1u
#define ACS_END_ABORT 2u

#endif
