// The host-wide Oracle resource file "qxora.res": resource records (header,
// parameter, SID) and lists, and the file handle that reads the whole file
// into an image and writes the image back whole.
//
// State of a handle: paths built at creation; the image (none until first
// read) stays until the handle is destroyed or a read fails. A write puts
// the new image in a fresh file beside the old one ("qxora.res.bak" is the
// old one's second name meanwhile) and renames it over "qxora.res", so a
// reader, taking no lock, always reads one whole image. Writers (only the
// super-user writes) hold "qxora.res.lck" (in the applications' temporary
// directory, 0600, which no other user can open) exclusively from the read
// their change is based on to the end of the write, so two writers never
// lose each other's change; one waits for another no longer than the
// receive deadline in force (900 s when none). The resource file gets 0644.
// A handle belongs to one thread. Errors are module error objects: area 103
// for the file, 104 for resources and lists.
#pragma once

#include <cstdint>
#include <cstdio>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

enum : int32_t {
    QXORA_RES_HEADER = 1,
    QXORA_RES_PARAMETER = 2,
    QXORA_RES_SID = 3,
};

struct qxora_resource_t {
    qxora_resource_t *next;
    int32_t type;
    attr *entries;
    char *comment;
    tqv_logger_t logger;  // borrowed
};

struct qxora_res_file_t {
    char *resource_dir;
    char *res_file;
    FILE *stream;
    char *lock_file;
    int lock_fd;  // -1 when no lock is held
    qxora_resource_t *image;
    tqv_logger_t logger;  // borrowed
};

// Resources and lists.
qxora_resource_t *qxora_create_resource(tqv_logger_t logger);
// Checks the entries of a parameter or SID and keeps copies of entries and
// comment; a header keeps no entries.
tqv_error_t qxora_set_resource(qxora_resource_t *resource, int32_t type, const char *comment,
                               const attr *entries);
// Frees the resource and every one chained after it.
void qxora_destroy_resource(qxora_resource_t *resource);
qxora_resource_t *qxora_dup_resource(const qxora_resource_t *resource);
int qxora_resources_match(const qxora_resource_t *a, const qxora_resource_t *b);
int qxora_resource_matches(const qxora_resource_t *resource, int32_t type, const attr *key);
// *out: a copy of the first match, or none.
tqv_error_t qxora_get_resource_from_list(const qxora_resource_t *list, int32_t type,
                                         const attr *key, qxora_resource_t **out);
tqv_error_t qxora_delete_resource_from_list(qxora_resource_t **list, int32_t type, const attr *key);
// A copy replaces the first match in place, else goes to the end.
tqv_error_t qxora_update_resource_list(const qxora_resource_t *resource, qxora_resource_t **list);
tqv_error_t qxora_check_resource(const qxora_resource_t *resource);
tqv_error_t qxora_check_SID_resource_parms(const attr *entries);
tqv_error_t qxora_check_PARAM_resource_parms(const attr *entries);
// *comment is a new copy of the kind's fixed comment.
tqv_error_t qxora_get_res_file_type_and_comment(const attr *entries, int32_t *type, char **comment);
void qxora_log_resource(tqv_logger_t logger, const qxora_resource_t *resource);

// The handle.
qxora_res_file_t *qxora_create_res_file(tqv_logger_t logger);
void qxora_destroy_res_file(qxora_res_file_t *handle);
int qxora_res_file_exists(qxora_res_file_t *handle);
// Creates a missing file; rewrites the file with every default parameter
// (values of the file kept) in default order, SIDs after them.
tqv_error_t qxora_validate_res_file(qxora_res_file_t *handle);
tqv_error_t qxora_update_res_file(qxora_res_file_t *handle, const qxora_resource_t *resources);
tqv_error_t qxora_get_resource_from_res_file(qxora_res_file_t *handle, int32_t type,
                                             const attr *key, qxora_resource_t **out);
tqv_error_t qxora_get_resources_from_res_file(qxora_res_file_t *handle, qxora_resource_t **out);
tqv_error_t qxora_delete_resource_from_res_file(qxora_res_file_t *handle, int32_t type,
                                                const attr *key);
tqv_error_t qxora_update_SID_in_res_file(qxora_res_file_t *handle, const char *sid,
                                         const char *oracle_home, const char *tns_admin,
                                         const char *lib_path, const char *connect_file);
// Backs the file up by running the client's save program with the extra
// arguments (a value list, may be none) and the file's path, without a time
// limit. 24608 without a QVR_QXPATH resource, 24609 when it has no value;
// a failed run (or no save program) 24610 with the first part of what the
// program wrote to its standard error, or 24611 when output is absent.
// *output (when given) receives a new copy of that text, or none.
tqv_error_t qxora_save_res_file(qxora_res_file_t *handle, const val *extra, char **output);
// The header and the nine parameters with their defaults, in file order.
tqv_error_t qxora_get_Default_resources(qxora_res_file_t *handle, qxora_resource_t **list);
