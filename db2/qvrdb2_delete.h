// DB2's pruning of images and archived logs: the objects matching DB2's
// names (wildcards allowed) are found through XBSA and the save sets that
// hold them removed from the server's client file index and media database.
// Each call is self-contained: its own control block, XBSA session and
// index handle, all freed before it returns.
#pragma once

#include "db2/db2_vendor.h"
#include "db2/qvrdb2_session.h"
#include "messages/vallist.h"
#include "module/session/tqv_index.h"

extern "C" {
// 0 deleted (or nothing asked), 11 set-up failed, 26 delete failed.
int sqluvdel(Init_input *in, Init_output *out, Return_code *rc);
}

// Removes the save set of the copy id's save time once per call (*handled
// keeps the ids removed, *index is made at first use). The save set found
// must be named saveset_name (none: not checked): a save set of another
// database that shares the save time is never removed. 0 or 26.
int qvrdb2_delete_object(qvrdb2_session_t *session, const BSA_UInt64 *copy_id, val **handled,
                         tqv_index_t *index, const char *saveset_name);
