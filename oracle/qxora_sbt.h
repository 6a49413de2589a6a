// The SBT 2.0 interface of libkrixsbt: the entry points the database's
// backup utility calls, the 16-byte item lists it exchanges with them, the
// function vector, and the 2280-byte channel context qxora_globals_t that the
// database allocates per channel and hands to every entry point.
//
// State: the context holds everything of one channel; it is zero as
// allocated, filled by sbtinit2 (initialized 1) and released and zeroed by
// sbtend or a failed sbtinit2. Process-wide and unlocked: Sbt_initialized
// (the client library started by the first sbtinit, ended by sbtend), the
// trace file name of the last sbtinit, the sbtinit output list and the
// function vector. One channel per process at a time, its calls one after
// another. Every entry point returns 0 or -1; the reason of a failure stays
// in the context for sbterror.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

struct qxora_parms_t;
struct val;

// SBT error codes.
enum : uint64_t {
    SBT_ERROR_FAILED = 7501,
    SBT_ERROR_NOT_FOUND = 7502,
    SBT_ERROR_EXISTS = 7503,
    SBT_ERROR_EOF = 7504,
    SBT_ERROR_NO_PROXY = 7505,
    SBT_ERROR_NO_PROXY_LEFT = 7506,
};

constexpr size_t QXORA_CONTEXT_SIZE = 2280;
constexpr uint64_t QXORA_SBT_API_VERSION = 0x200;
constexpr int QXORA_SBT_VECTOR_SIZE = 21;

// One item of a list: a type code and a pointer to its value.
struct qxora_sbt_item_t {
    uint64_t type;
    void *value;
};

// The error record of sbtinit: both words are zeroed.
struct qxora_sbt_init_error_t {
    int32_t word1;
    int32_t word2;
};

struct qxora_globals_t {
    uint32_t initialized;
    uint32_t appID;
    uint32_t name_space;
    uint32_t parameters_read;
    qxora_parms_t *parms;
    char *debug_file_name;
    tqv_logger_t debug_file_logger;
    int64_t debug_file_level;
    char *trace_file_name;
    tqv_logger_t trace_file_logger;
    int32_t trace_level;
    char *default_error_file;
    char *current_backup_piece_;
    val *backup_piece_names;
    void *index;
    void *secondary_index;
    int64_t cfx_retries;
    int64_t mmdb_retry_secs;
    void *last_sbtinfo2_mem;
    void *info_index_results;
    void *ssinfo_cache;
    int64_t prefetch_secs;
    char *mmdb_server_name;
    char *mmdb_client_name;
    void *sess;
    void *qxora_snmp_sess;
    uint32_t no_proxy;
    void *object_id_gen;
    void *pc_sess;
    uint32_t is_si;
    uint64_t error_code;
    char error_text[1024];
    char error_text_utf8[1024];
};
static_assert(sizeof(qxora_globals_t) == QXORA_CONTEXT_SIZE,
              "the database allocates 2280 bytes per channel");

// Build identity.
int is_mysql();
int is_sap();
const char *qxora_get_qjinit_module_name();
const char *qxora_get_app_name();

// Context life.
tqv_error_t qxora_sbt_init_globals(qxora_globals_t *ctx, const char *sbt_parms,
                                   int32_t trace_level);
void qxora_sbt_free_globals(qxora_globals_t *ctx);
void qxora_sbt_set_initialized();
int qxora_sbt_query_initialized();
void qxora_sbt_clean_initialized();
void qxora_sbt_set_trace_file_name(const char *name);
// The static vector of 21 entry points.
void *const *qxora_sbt_fill_vector();

// Errors, trace and logs.
// Records err (still the caller's) under the SBT code; an error without a
// message gives the "error message has been lost" text and 7501.
void qxora_sbt_error(qxora_globals_t *ctx, tqv_error_t err, uint64_t sbt_code);
void qxora_sbt_clean_errmsg(qxora_globals_t *ctx);
// An error for a none or uninitialised context, else none.
tqv_error_t qxora_sbt_check_initialized(const qxora_globals_t *ctx);
void qxora_sbt_trace(qxora_globals_t *ctx, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Re-breaks text (1024 bytes) in place into lines of at most 79 characters.
void qxora_sbt_format_msg(char *text);
// Opens the channel's message log (logs directory, else /tmp); never fails.
tqv_error_t qxora_sbt_setup_error_file(qxora_globals_t *ctx);
// Opens the debug log when the parameters now ask for one.
tqv_error_t qxora_create_debug_logger(qxora_globals_t *ctx);
void qxora_sbt_dump_globals(const qxora_globals_t *ctx, tqv_logger_t logger, int level);
// The prefix "SBT-<pid> <date time> " of trace and error lines.
void qxora_sbt_time_stamp(char *buf, size_t size);

extern "C" {
int sbtinit(qxora_sbt_init_error_t *error, qxora_sbt_item_t *input, qxora_sbt_item_t **output);
int sbtinit2(void *ctx, unsigned long flags, qxora_sbt_item_t *input, qxora_sbt_item_t **output);
int sbtcommand(void *ctx, unsigned long flags, char *command);
int sbtend(void *ctx, unsigned long flags);
int sbterror(void *ctx, unsigned long flags, uint64_t *code, char **native, char **utf8);
int sbtinfo2(void *ctx, unsigned long flags, char **names, qxora_sbt_item_t **answer);
int sbtremove2(void *ctx, unsigned long flags, char **names);
int sbtbackup(void *ctx, unsigned long flags, char *name, qxora_sbt_item_t *file_info,
              uint64_t block_size, uint64_t max_size, uint32_t copy, uint32_t media_pool);
int sbtrestore(void *ctx, unsigned long flags, char *name, uint64_t block_size);
int sbtwrite2(void *ctx, unsigned long flags, void *block);
int sbtread2(void *ctx, unsigned long flags, void *block);
int sbtclose2(void *ctx, unsigned long flags);
int sbtpcbackup(void *ctx, unsigned long flags, void *handle, char *backup_name, char *os_name,
                void *file_info, uint64_t os_reserved, uint64_t platform_reserved,
                uint64_t block_size, uint32_t media_pool);
int sbtpccancel(void *ctx, unsigned long flags, uint64_t handle);
int sbtpccommit(void *ctx, unsigned long flags, uint64_t handle);
int sbtpcend(void *ctx, unsigned long flags);
int sbtpcquerybackup(void *ctx, unsigned long flags, char *os_name);
int sbtpcqueryrestore(void *ctx, unsigned long flags, char *backup_name, char *os_name);
int sbtpcrestore(void *ctx, unsigned long flags, void *handle, char *backup_name, char *os_name,
                 uint64_t os_reserved);
int sbtpcstart(void *ctx, unsigned long flags, uint64_t handle, uint64_t file_size);
int sbtpcstatus(void *ctx, unsigned long flags, uint64_t handle, void *handle_out, void *status);
int sbtpcvalidate(void *ctx, unsigned long flags);
// SBT 1.x: never succeed.
int sbtopen();
int sbtread();
int sbtwrite();
int sbtclose();
int sbtremove();
void *sbtinfo();
}
