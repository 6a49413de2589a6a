// The module layer's calls into the server-session state: the metadata
// writer's backup session (the module server session, tqv_qx_sess) and the
// thread's compressed-restore switch.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

struct sfhead;

// The module's backup session over the server (a tqv_qx_sess_t);
// opaque here.
struct module_sess;

// The metadata writer's backup session calls, on the module server session.
// The session is one thread's; close ends without figures (status 0 ends
// normally, -1 aborts).
module_sess *module_sess_create(tqv_logger_t logger, const char *server, const char *client,
                                const char *job_name, uint32_t name_space, uint32_t scheduled);
tqv_error_t module_sess_open_backup(module_sess *sess, const char *ss_name, int64_t expiry,
                                    int64_t browse, int32_t level, uint32_t index_hint, attr *attrs,
                                    uint32_t asdf_type, uint32_t stream_flags);
int64_t module_sess_savetime(module_sess *sess);
tqv_error_t module_sess_write_sfhead(module_sess *sess, sfhead *head);
tqv_error_t module_sess_end_save_file(module_sess *sess, int32_t checksum);
tqv_error_t module_sess_close(module_sess *sess, int32_t status);
void module_sess_destroy(module_sess *sess);
// Writes "NULL" for none, and the session's own dump when there is one.
void module_sess_dump(module_sess *sess, tqv_logger_t logger, const char *destination);

// The calling thread's compressed-restore switch (0 or 1) in its server-session
// state, which makes a restore use the appliance read; 0 until set.
void module_set_compressed_restore(int32_t on);
int32_t module_get_compressed_restore();
