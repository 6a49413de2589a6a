// The XBSA session record behind a handle, the handle check, the live
// sessions and the thread's error list.
#pragma once

#include <cstdint>

#include "xbsa/qxbsa_options_record.h"
#include "xbsa/xbsa.h"

struct qj_threadstorage;

inline constexpr uint32_t QXBSA_MAGIC = 0x7271930;
inline constexpr uint32_t QXBSA_FREED_MAGIC = 0xF8D8E6CF;

// Module results and trace kinds.
enum {
    QXBSA_CHANGE_RESULT = 1024,
    QXBSA_ENTER = 1025,
    QXBSA_LEAVE = 1026,
    QXBSA_INFORMATION = 1027,
    QXBSA_OPERATIONAL_MSG = 1028,
    QXBSA_ENUM_PARAM = 1040,
    QXBSA_OBJECTNAME_PARAM = 1041,
    QXBSA_OBJECTOWNER_PARAM = 1042,
    QXBSA_PARAM_INFO = 1044,
    QXBSA_POINTER_PARAM = 1045,
    QXBSA_STRING_PARAM = 1046,
    QXBSA_TIME_PARAM = 1047,
    QXBSA_UINT16_PARAM = 1048,
    QXBSA_UINT32_PARAM = 1049,
    QXBSA_UINT64_PARAM = 1050,
    QXBSA_RC_ABORT_SEQUENCE = 1072,
    QXBSA_RC_ALLOCATION_FAILURE = 1073,
    QXBSA_RC_BAD_PARAMETER = 1074,
    QXBSA_RC_INVALID_OPTION = 1075,
    QXBSA_RC_NETWORK_ERROR = 1076,
    QXBSA_RC_NETWORK_RETRY = 1077,
    QXBSA_RC_NOT_IMPLEMENTED = 1078,
    QXBSA_RC_OUT_OF_RANGE = 1079,
    QXBSA_RC_SEQUENCE_STACK_OVERFLOW = 1080,
    QXBSA_RC_SEQUENCE_STACK_UNDERFLOW = 1081,
};

// Function ids: 1281-1301 the entry points, 1302-1557 the internal routines
// in the order of qxbsa_function_names.
enum {
    QXBSA_FN_MIN = 1280,
    QXBSA_FN_BSABeginTxn = 1281,
    QXBSA_FN_BSAChangeToken,
    QXBSA_FN_BSACreateObject,
    QXBSA_FN_BSACreateObjectF,
    QXBSA_FN_BSADeleteObject,
    QXBSA_FN_BSAEndData,
    QXBSA_FN_BSAEndTxn,
    QXBSA_FN_BSAGetData,
    QXBSA_FN_BSAGetEnvironment,
    QXBSA_FN_BSAGetLastError,
    QXBSA_FN_BSAGetNextQueryObject,
    QXBSA_FN_BSAGetObject,
    QXBSA_FN_BSAGetObjectF,
    QXBSA_FN_BSAInit,
    QXBSA_FN_BSAMarkObjectInactive,
    QXBSA_FN_BSAQueryApiVersion,
    QXBSA_FN_BSAQueryObject,
    QXBSA_FN_BSAQueryServiceProvider,
    QXBSA_FN_BSASendData,
    QXBSA_FN_BSASetEnvironment,
    QXBSA_FN_BSATerminate,
    QXBSA_FN_MAX = 1558,
};

inline constexpr int QXBSA_STACK_SIZE = 100;

struct qxbsa_stack_entry {
    int32_t level;
    int32_t function_id;
};

struct qxbsa_sequence_t {
    int32_t top;
    qxbsa_stack_entry entries[QXBSA_STACK_SIZE];
    uint32_t magic;
};

struct qxbsa_message_t {
    uint32_t code;
    uint32_t level;
    char *text;
    qxbsa_message_t *next;
};

struct qxbsa_index_t {
    uint32_t open;
    int32_t name_space;
    void *connection;
    void *index;
    void *auth_attrs;
    uint32_t magic;
};

struct qxbsa_query_t {
    QueryDescriptor descriptor;
    void *results;
    uint32_t position;
    void *current;
    uint32_t magic;
};

struct qxbsa_saveset_t;
struct qxbsa_restore_t;

struct qxbsa_session_t {
    int32_t application_id;
    const unsigned char *credential;
    uint32_t authenticated;
    void *auth_parms;
    char security_token[64];
    ObjectOwner owner;
    qxbsa_options_t options;
    qxbsa_message_t *messages;
    qxbsa_sequence_t stack;
    qxbsa_index_t index;
    qxbsa_query_t query;
    qxbsa_restore_t *restore;
    qxbsa_saveset_t *saveset;
    uint32_t magic;
    uint32_t new_files;
    void *dedup;
    uint64_t data_set_size;
    uint32_t job;
    uint32_t network_retries;
    int64_t retrying_since;  // clock seconds of the first retry of network_retries' run
};

struct libbsa_t {
    qxbsa_message_t *errors;
    uint64_t errors_added;  // ever put on the list, so a caller can tell a call's own
};

extern "C" int _qxbsa_get_errorlist(qxbsa_message_t **list);

// 0 for a handle whose record carries the live magic number, else
// BSA_RC_BAD_HANDLE (it reads the record: see qxbsa_session_is_live).
int _qxbsa_check_bsahandle(qxbsa_session_t *s);
// 1 for the id of an entry point that takes part in the call order.
int _qxbsa_is_xbsa_function(int id);
// 1 while the record is a session that was created and not yet freed, so a
// handle of a freed session is refused without reading freed memory.
int qxbsa_session_is_live(const qxbsa_session_t *s);
// Enters the record into the live sessions or takes it out (qxbsa_ops makes
// and frees the records); thread-safe.
void qxbsa_session_set_live(const qxbsa_session_t *s, bool is_live);
void _qxbsa_delete_qxbsa_message_t(qxbsa_message_t *list);

// The calling thread's block; absent only when the process could not get a
// thread-storage key (the callers then fail instead of ending the process).
libbsa_t *get_libbsa_t_varp();
// Frees the calling thread's block and destroys the key; the next use makes
// a new one.
void libbsa_t_clean_atexit();
// Frees the thread's error list.
void qxbsa_clear_errorlist();
// How many messages the calling thread's error list has been given, however
// often it was emptied: the difference across a call is what the call added.
uint64_t qxbsa_errors_added();
