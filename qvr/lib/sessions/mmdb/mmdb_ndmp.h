// The save sets of an NDMP multistream backup: the parent and its children,
// tied by "*multistream_id" (the parent has "*MS_CHILD" 0).
#pragma once

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

// *children the other members of parent's multistream set, in the set's
// order (caller frees with ss_lst_free_all); *is_multi 1 when the parent's
// "MULTI_STREAM_HINT" or "MULTI_STREAM_INSTANCE" is above 1. Errors (code
// 85002): absent arguments, ss not a parent, no multistream id, no set.
errinfo *get_ndmp_ms_children_ss_set(const ss_t *parent, int *is_multi, ss_lst **children);

// The parent of ss's multistream backup: ss itself when ss is the parent
// (*is_multi 1; not a new record), else a new record the caller frees, with
// *is_multi 1. Absent when ss is no NDMP multistream save set, has no
// multistream id, the set cannot be fetched or holds no parent.
ss_t *get_ndmp_ms_parent_saveset(const ss_t *ss, int *is_multi);
