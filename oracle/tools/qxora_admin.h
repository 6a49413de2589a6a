// krixoraadmin: the super-user's command line over "qxora.res" (listing,
// parameter and SID resources added or updated, SID resources deleted),
// every read and write through the SBT library's resource-file handle.
//
// One run per process. Errors are module error objects of area 107 (code
// 114: a command-line error, the usage follows) or the resource file's own.
#pragma once

#include <cstdint>

#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_res.h"

enum : int32_t {
    OP_TYPE_VOID = 0,
    OP_TYPE_LIST_RES_FILE = 1,
    OP_TYPE_LIST_RESOURCE = 2,
    OP_TYPE_ADD_RESOURCE = 3,
    OP_TYPE_UPDATE_RESOURCE = 4,
    OP_TYPE_UPDATE_SID_RESOURCE = 5,
    OP_TYPE_DELETE_SID = 6,
};

struct qxora_admin_session_t {
    int32_t op_type;
    qxora_resource_t *resources;  // owned: the parameter form's resources
    char *resource_key, *sid, *tns_path, *lib_path, *oracle_home, *connect_file;  // owned
    bool sid_form;  // SID tokens were given
    int32_t debug_flag;
    int64_t debug_level;
    char *program;       // owned
    tqv_logger_t trace;  // on standard error when the debug level is above 0
};

qxora_admin_session_t *qxora_admin_session_create(const char *program);
void qxora_admin_session_destroy(qxora_admin_session_t *session);
// The display name, or none for an unknown code.
const char *qxora_admin_op_type_to_str(int32_t op);
void qxora_admin_usage(const char *program);
tqv_error_t qxora_admin_get_parameters(qxora_admin_session_t *s, int argc, char **argv);
tqv_error_t qxora_admin_check_parameters(qxora_admin_session_t *s);
tqv_error_t qxora_admin_update_resource_file(qxora_admin_session_t *s, const char *operation);
tqv_error_t qxora_admin_list_resource_file(qxora_admin_session_t *s);
tqv_error_t qxora_admin_list_resource(qxora_admin_session_t *s);
tqv_error_t qxora_admin_delete_SID(qxora_admin_session_t *s);
tqv_error_t qxora_admin_main(qxora_admin_session_t *s, int argc, char **argv);
// The program: 0 or 1.
int qxora_admin_program(int argc, char **argv);
