// DB2's vendor storage API records as the library uses them, with the result,
// action and status codes. DB2 owns every record but Vendor_info and the
// control block; texts are NUL-terminated, pointers 64-bit. Fields the
// library does not read are carried unchanged.
#pragma once

#include <cstdint>

extern "C" {

struct DB2_info {
    char *DB2_id;
    char *version;
    char *release;
    char *level;
    char *action;
    char *filename;
    char *server_id;
    char *db2instance;
    char *type;
    char *dbname;
    char *alias;
    char *timestamp;
    char *sequence;
    void *obj_list;
    int32_t max_bytes_per_txn;
    char *image_filename;
    void *reserve;
    char *nodename;
    char *password;
    char *owner;
    char *mcNameP;
    int16_t nodeNum;
};

struct Init_input {
    DB2_info *DB2_session;
    uint16_t size_options;
    uint32_t size_HI_order;
    uint32_t size_LOW_order;
    void *options;
    void *reserve;
    char *prompt_lvl;
    uint16_t num_sessions;
};

struct Vendor_info {
    char *vendor_id;
    char *version;
    char *release;
    char *level;
    char *server_id;
    int32_t max_bytes_per_txn;
    int32_t num_objects_in_backup;
    void *reserve;
};

struct Init_output {
    Vendor_info *vendor_session;
    void *pVendorCB;
    void *reserve;
};

struct Data {
    int32_t obj_num;
    int32_t buff_size;
    int32_t actual_buff_size;
    void *dataptr;
    void *reserve;
};

struct Return_code {
    int32_t return_code;
    char description[30];
    void *reserve;
};

struct db2VendorQueryInfo {
    uint64_t sizeEstimate;
    uint32_t type;
    int16_t dbPartitionNum;
    uint16_t sequenceNum;
    char db2Instance[9];
    char dbname[9];
    char dbalias[9];
    char timestamp[15];
    char filename[1025];
    char owner[129];
    char mgmtClass[257];
    char oldestLogFile[13];
};

}  // extern "C"

// Results of the entry points (IBM's values).
enum : int {
    SQLUV_OK = 0,
    SQLUV_INV_ACTION = 4,
    SQLUV_OBJ_NOT_FOUND = 6,
    SQLUV_INV_INPUT = 10,
    SQLUV_INIT_FAILED = 11,
    SQLUV_ENDOFDATA = 14,
    SQLUV_COMMIT_FAILED = 17,
    SQLUV_NO_DEV_AVAIL = 20,
    SQLUV_MORE_DATA = 21,
    SQLUV_ENDOFMEDIA_NO_DATA = 22,
    SQLUV_ENDOFMEDIA = 23,
    SQLUV_IO_ERROR = 25,
    SQLUV_DELETE_FAILED = 26,
    SQLUV_ABORT_FAILED = 29,
    SQLUV_UNEXPECTED_ERROR = 30,
};

// The control block's action, from the first character of DB2_info.action.
enum : int32_t {
    QVRDB2_ACTION_BACKUP = 1,         // W
    QVRDB2_ACTION_RESTORE = 2,        // R
    QVRDB2_ACTION_ARCHIVE_LOG = 3,    // A
    QVRDB2_ACTION_RETRIEVE_LOG = 4,   // T
    QVRDB2_ACTION_QUERY_IMAGES = 5,   // I
    QVRDB2_ACTION_QUERY_LOGS = 6,     // L
    QVRDB2_ACTION_DELETE_IMAGES = 7,  // M
    QVRDB2_ACTION_DELETE_LOGS = 8,    // O
    QVRDB2_ACTION_DELETE_ALL = 9,     // B
};

enum : int32_t {
    QVRDB2_STATUS_NEW = 0,
    QVRDB2_STATUS_READY = 1,
    QVRDB2_STATUS_OPEN = 2,
    QVRDB2_STATUS_FAILED = 3,
    QVRDB2_STATUS_END_OF_MEDIA = 4,
    QVRDB2_STATUS_NOTHING = 5,
};

inline constexpr uint32_t QVRDB2_API_VERSION = 10050600;
