// The catalogue objects of a Sybase dump beside its stripes: object names,
// the save-set switch to "SYBASE:/<server>[/<db>]" and the stripe summary
// object whose information is "<level name>:<stripes>". Every call takes an
// XBSA session with an open transaction, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xbsa/xbsa.h"

// Space "/<server>", path "/<db>" or "/" without a database; 0, or -1 when
// a part would be cut.
int set_up_obj_name(ObjectName *name, const char *server, const char *db);
// BSACreateObject with block, then BSAEndData. 0, or -1 with the reason in
// err (24066 or 24067 when XBSA names none); a failure ends the session
// (abort) and the caller must not use the handle again.
int create_object(BSA_Handle handle, ObjectDescriptor *descriptor, DataBlock *block, char *err,
                  size_t size);
// The object "/<server>" "/<db>" (or "/" without a database) with the
// information "<level name>:<count>" and the estimated size, saved by
// create_object with block.
int create_instance_entry(BSA_Handle handle, const char *server, const char *db, uint32_t size_high,
                          uint32_t size_low, DataBlock *block, int level, int count, char *err,
                          size_t size);
// 1 when the description's information begins with the full level's name.
int is_full_backup(const ObjectDescriptor *descriptor);
// The session's QVR_MAX_START_RETRIES; 4 without a session.
int get_max_start_retries_value(BSA_Handle handle);
// Commits the transaction (retried every 30 s up to the start retries),
// renames the save set for server and db at level and begins a new
// transaction. 0, or -1 after printing why; on -1 the session is gone.
int change_saveset_name(BSA_Handle handle, const char *server, const char *db, int level);
// change_saveset_name, then the summary object. 0, or -1 with the reason in
// err (at most size - 1 bytes).
int setup_and_create_stripe_summary_saveset(BSA_Handle handle, const char *server, const char *db,
                                            int level, int stripes, char *err, size_t size);
