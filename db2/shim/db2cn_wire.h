// What crosses between the shim and its connector: the 16-byte head, the
// fixed-size bodies with DB2's records flattened into them, the exact-length
// pipe transfer with its deadline, and the one exchange. Native byte order
// and widths; both sides are built from this file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db2/db2_vendor.h"

struct krix_std_logger;

struct db2cn_msg_head {
    int32_t opt_code;
    int32_t body_size;
    int32_t result;
    int32_t cn_error;
};
static_assert(sizeof(db2cn_msg_head) == 16);

enum : int32_t {
    DB2CN_OP_INIT = 1,
    DB2CN_OP_ACTIVE = 2,
    DB2CN_OP_SQLUVINT = 3,
    DB2CN_OP_SQLUVEND = 4,
    DB2CN_OP_SQLUVPUT = 5,
    DB2CN_OP_SQLUVGET = 6,
    DB2CN_OP_SQLUVDEL = 7,
    DB2CN_OP_GETNEXTOBJ = 8,
    DB2CN_OP_DEACTIVE = 9,
    DB2CN_OP_FINI = 10,
};

// Body sizes and offsets.
inline constexpr size_t DB2CN_OPEN_BODY = 60552;
inline constexpr size_t DB2CN_END_BODY = 408;
inline constexpr size_t DB2CN_DATA_BODY = 96;
inline constexpr size_t DB2CN_NEXT_BODY = 1536;
inline constexpr size_t DB2CN_OPTIONS_MAX = 57344;
inline constexpr size_t DB2CN_OPEN_OUTPUT_AT = 60152;
inline constexpr size_t DB2CN_OPEN_RC_AT = 60504;
inline constexpr size_t DB2CN_END_RC_AT = 352;
inline constexpr size_t DB2CN_END_ACTION_AT = 400;
inline constexpr size_t DB2CN_DATA_RC_AT = 32;
inline constexpr size_t DB2CN_DATA_CHANNEL_AT = 80;
inline constexpr size_t DB2CN_NEXT_RC_AT = 1488;
inline constexpr size_t DB2CN_INIT_OUTPUT_SIZE = 352;
inline constexpr size_t DB2CN_QUERYINFO_SIZE = 1488;
static_assert(sizeof(Return_code) == 48 && sizeof(Data) == 32);
static_assert(sizeof(db2VendorQueryInfo) == DB2CN_QUERYINFO_SIZE);

// One session's System V segment. Invariant: shmid >= 0 exactly when
// address is attached and size, key are the segment's.
struct data_channel {
    char key_path[4096];  // empty on the connector side
    void *address;
    uint64_t size;
    int32_t key;    // -1 when none
    int32_t shmid;  // -1 when none
    int32_t next_project_id;
};

// The pipes and process ids of one connector, -1 when closed or unknown.
struct db2cn_cb {
    int32_t read_fd;   // the shim's end of the response pipe
    int32_t write_fd;  // the shim's end of the request pipe
    int32_t own_pid;
    int32_t db2cn_pid;
};

struct vend_library_instance;
struct acs_library_instance;

// One session (shim) or the connector's one record. Owned by whoever made
// it; the logger is owned from a successful sqluvint until sqluvend.
struct wrapper_cb {
    vend_library_instance *vend_instance;  // connector only
    acs_library_instance *acs_instance;    // ACS pass-through only
    krix_std_logger *logger;
    db2cn_cb *db2cn;
    data_channel *channel;
    int32_t parent_pid;  // connector only
};

// Exactly n bytes; -1 on an error, end of file or when deadline_us (a
// qj_monotonic_us reading, 0: none) passes first. A write to a connector
// that is gone fails with EPIPE and never raises SIGPIPE in the caller.
int read_cn_pipe(krix_std_logger *logger, int fd, void *buffer, size_t n, const char *caller,
                 int64_t deadline_us = 0);
int write_cn_pipe(krix_std_logger *logger, int fd, const void *buffer, size_t n, const char *caller,
                  int64_t deadline_us = 0);

// One request and its reply on the connector's pipes, within the deadline
// of the operation; the reply head must echo the operation and the body
// size. 0 or -1. quiet keeps the exit trace from raising the error flag.
int remote_process_message(krix_std_logger *logger, db2cn_cb *cn, db2cn_msg_head *head,
                           size_t head_size, void *body, size_t body_size, bool quiet);

// How long a reply may take: the core's own server deadlines are shorter.
inline constexpr int64_t DB2CN_CONTROL_REPLY_US = 60LL * 1000000;
inline constexpr int64_t DB2CN_VENDOR_REPLY_US = 30LL * 60 * 1000000;

// Flattening. serialize_Init_input fills bytes 0..60151 and fails (-1)
// when size_options exceeds 57344.
int serialize_Init_input(krix_std_logger *logger, const Init_input *in, unsigned char *body);
// Rebuilds in and session with pointers into body (which must outlive them).
void create_dummy_Init_input(unsigned char *body, Init_input *in, DB2_info *session);
// Writes the 352 bytes when out has a vendor session, else nothing.
void serialize_Init_output(const Init_output *out, unsigned char *flat);
// With the present flag set: gives out a vendor session (malloc'd) and new
// copies of the texts; release with free_vendor_session.
void deserialize_Init_output(const unsigned char *flat, Init_output *out);
void free_vendor_session(Init_output *out);
void serialize_Data(const Data *data, unsigned char *out);
// obj_num, buff_size and actual_buff_size only; the pointers stay.
void deserialize_Data(const unsigned char *in, Data *data);
void serialize_data_channel(const data_channel *channel, unsigned char *out);
void deserialize_data_channel(const unsigned char *in, data_channel *channel);
void serialize_Return_code(const Return_code *rc, unsigned char *out);
void deserialize_Return_code(const unsigned char *in, Return_code *rc);
void serialize_db2VendorQueryInfo(const db2VendorQueryInfo *info, unsigned char *out);
void deserialize_db2VendorQueryInfo(const unsigned char *in, db2VendorQueryInfo *info);
// text (may be absent) truncated to 29 characters.
void set_Return_code(Return_code *rc, int32_t code, const char *text);
