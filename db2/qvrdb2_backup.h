// The stored names of DB2 images and archived logs, and the data path of a
// backup or log archive: sqluvput hands DB2's buffers to XBSA, sqluvend
// closes the object, ends the transaction, reports the job and frees the
// session (for every kind of session).
#pragma once

#include <cstdint>
#include <string>

#include "db2/db2_vendor.h"
#include "db2/qvrdb2_session.h"

extern "C" {
// 0, 4 (not a backup or archive), 20 (no usable session) or 25 (the kill
// file, or an XBSA failure whose result is put in rc->return_code).
int sqluvput(void *pVendorCB, Data *data, Return_code *rc);
// 0; 17 for a commit that did not happen; 29 for an abort whose XBSA end
// calls failed. Always frees the session and clears out.
int sqluvend(int32_t action, void *pVendorCB, Init_output *out, Return_code *rc);
}

// Fill the block's object descriptor; 0, or 11 when it cannot be initialised.
int qvrdb2_set_backup_object(qvrdb2_session_t *session, const DB2_info *info);
int qvrdb2_set_log_object(qvrdb2_session_t *session, const DB2_info *info);

// "DB_BACKUP" or "TS_BACKUP" for DB2's image type.
const char *qvrdb2_image_kind(const char *type);
// "FULL_BACKUP" ... "LOAD_COPY" for DB2's image type.
const char *qvrdb2_backup_kind(const char *type);
// "<module>_v<maj><min>:DB2_v<version><release><level>".
std::string qvrdb2_version_prefix(const DB2_info *info);
