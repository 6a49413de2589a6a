// The session start of every DB2 vendor operation (sqluvint) and the checks
// of what DB2 passes, shared with the delete entry point.
#pragma once

#include <cstdint>

#include "db2/db2_vendor.h"
#include "db2/qvrdb2_session.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

extern "C" {
// 0, 6 (no image for a restore) or 11. On success Init_output holds the
// control block and the vendor record until sqluvend; on failure neither.
int sqluvint(Init_input *in, Init_output *out, Return_code *rc);
}

// 0 valid; 4 invalid action; 10 invalid input or options; 11 the option file,
// an undecodable option block, the template or the debug file failed. Fills
// the block's action, counts, switches and environment vector; upper-cases
// DB2's alias in place.
int qvrdb2_check_init_input(tqv_logger_t logger, qvrdb2_session_t *session, Init_input *in);

// The vendor options DB2 passes behind the records: a serialised attribute
// list of size bytes. 0 and a new list the caller frees, or 11 (nothing left
// in *out) when the bytes do not decode.
int qvrdb2_decode_options(const void *options, uint32_t size, attr **out);

// Fills the options the server's backup template gives and the option list
// lacks; refuses a client the template does not name. A ring record or none.
errinfo *Qvrdb2_getTemplateParameters(tqv_logger_t logger, const char *client, const char *server,
                                      attr **options);

// The action code of DB2's action text; 0 for none of the table.
int32_t qvrdb2_action_code(const char *action);
