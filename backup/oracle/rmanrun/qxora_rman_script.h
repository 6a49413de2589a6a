// The RMAN command file: a user's script that exists already, or one built
// from command lines in memory and written to a fresh private file when RMAN
// is started.
//
// State: keep (1: the user's file, never removed here), written (1: the file
// holds the script), file_name (owned; none until a built script is
// written), elements (owned, in order; the file is their texts joined),
// owner_uid/owner_gid (-1: the writer's own), logger (borrowed).
// Invariants: keep 1 implies written 1; an object without a file name starts
// with both 0; once written is 1 the element list never changes.
// One thread at a time. Errors are area 102.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

struct qxora_RMAN_script_element {
    char *text;  // one complete command line, newline included
    qxora_RMAN_script_element *next;
};

struct qxora_RMAN_script {
    int32_t keep;
    int32_t written;
    char *file_name;
    qxora_RMAN_script_element *elements;
    tqv_logger_t logger;
    uid_t owner_uid;
    gid_t owner_gid;
};

// A zeroed object (keep and written as the invariants allow); none when
// memory runs out. The caller destroys it and frees its storage.
qxora_RMAN_script *qxora_RMAN_script_new(tqv_logger_t logger, const char *file_name, int keep,
                                         int written);
// None: code 3, 24578.
tqv_error_t qxora_check_RMAN_script(const qxora_RMAN_script *script);

// Each adds one command line; a written script refuses with code 100, a
// file name, handle or channel parameter with a CR or LF (or, where RMAN
// reads it inside quotes, a single quote) with code 3.
tqv_error_t qxora_RMAN_script_INCLUDE_FILE(qxora_RMAN_script *script, const char *file);
tqv_error_t qxora_RMAN_script_ALLOCATE_CHANNEL(qxora_RMAN_script *script, const attr *parms);
tqv_error_t qxora_RMAN_script_CHANGE(qxora_RMAN_script *script, const char *handle);
tqv_error_t qxora_RMAN_script_RELEASE(qxora_RMAN_script *script);
// Appends a copy; the caller keeps its element. Does not look at written.
tqv_error_t qxora_add_to_RMAN_script(qxora_RMAN_script *script,
                                     const qxora_RMAN_script_element *element);
void qxora_RMAN_script_print(tqv_logger_t logger, const qxora_RMAN_script *script);

// The file the script is written to belongs to this user and group (the
// one RMAN runs as); applied with fchown on the new descriptor.
void qxora_RMAN_script_set_owner(qxora_RMAN_script *script, uid_t uid, gid_t gid);
// Makes sure the file exists: a new one is created exclusively, without
// following a link, mode 0700, written through that descriptor. out_name
// (optional) receives a new copy of the file name, which the caller frees.
tqv_error_t qxora_write_RMAN_script(qxora_RMAN_script *script, char **out_name);
// Removes the file unless kept (unless QXORA_DONT_UNLINK_RMAN is set),
// then empties the object; a second call does nothing. Storage stays.
void qxora_RMAN_script_destroy(qxora_RMAN_script *script);

// A new element with a copy of text; none for no text or no memory.
qxora_RMAN_script_element *qxora_RMAN_script_element_new(const char *text);
qxora_RMAN_script_element *qxora_RMAN_script_element_dup(const qxora_RMAN_script_element *e);
// Frees first and every node after it.
void qxora_RMAN_script_elements_free(qxora_RMAN_script_element *first);
