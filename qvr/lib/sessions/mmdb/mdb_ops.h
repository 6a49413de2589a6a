// Media-database changes the backup server carries out for the client: the
// operation route (remote monitoring procedure 41, then polls of 42 until
// the operation ends) and the older route through the server's "QVR"
// resource ("mm operation", polled until the server clears it).
//
// State: the thread's qvr_t, its remote-monitoring connection and host
// (rm_server, rm_clnt) and rm_has_mdbop, the operation route's capability
// (0 unknown until the first probe, 1 after any answered 41, -1 once the
// server said the procedure is unavailable; never back to unknown). All
// per thread: calls may run in several threads, each on its own connection.
//
// Results are errinfo records of the thread's ring (absent on success).
// `failed`, where given, receives a new value list of the ids the server
// could not process (absent when none); the caller frees it.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mdb_op.h"

struct errinfo;
struct val;

// The status polls of either route pause 1000 ms before each poll, through
// the one sleep (liblocal/text/qjtime.h), for as long as the operation runs;
// every wait stops when Quit is set.

// Procedure 41: *result the operation id and result returned, else absent
// (no operation, remote monitoring off, or no answer in 4 tries).
// relaxed binds with the additional authentication methods and drops the
// connection before and after.
uint32_t *rm_mdb_op(mdb_op_t *op, int relaxed, uint32_t *result);
// Procedure 42 (4 tries): result filled (the caller frees it with
// xdr_mdb_op_result_t on __xdr) and returned, else absent.
mdb_op_result_t *rm_mdb_op_status(uint32_t op_id, mdb_op_result_t *result);
// Polls until the operation is done or failed. A failed operation is an
// error even when the server's record has no text; the failed ids come
// back either way.
errinfo *get_mdb_op_result(uint32_t op_id, val **failed);
// Sends op and waits; an operation failing with system error 13 is sent
// once more with relaxed authentication. op stays the caller's.
errinfo *run_mdb_op(mdb_op_t *op, val **failed);

// The operations; ids are copied (the caller keeps them).
errinfo *mdb_del_vol_index(const val *ids, val **failed);
errinfo *mdb_del_ss_index(const val *ids, val **failed);
errinfo *mdb_del_vol(const val *ids, int remove, int vmvane, val **failed);
errinfo *mdb_del_ss(const val *ids, int remove, int vmvane, val **failed);
errinfo *mdb_del_clone(const val *ids, int remove, int second, int vmvane, val **failed);
errinfo *mdb_mark_vol(const val *ids, unsigned long first, unsigned long second, val **failed);
errinfo *mdb_mark_ss(const val *ids, unsigned long first, unsigned long second, val **failed);
errinfo *mdb_mark_clone(const val *ids, unsigned long first, unsigned long second, val **failed);
errinfo *mdb_set_vol_flags(const val *ids, unsigned long flags, val **failed);
errinfo *mdb_set_ss_flags(const val *ids, unsigned long flags, val **failed);
errinfo *mdb_set_vol_location(const val *ids, const char *location, val **failed);
// *failed is always absent.
errinfo *mdb_sync_vols(const char *first, const char *second, int64_t value, val **failed);
// The first change's times past the longest supported period are refused
// (195257-195259) before anything is sent.
errinfo *mdb_change_ss_exp(uint32_t count, const change_ss_exp_t *changes, val **failed);

// Flags of do_mm_rap_op.
enum : uint32_t {
    MM_RAP_PURGE = 0x001,  // index only; with MM_RAP_MARK: mark, not unmark
    MM_RAP_VOLUME = 0x002,
    MM_RAP_MARK = 0x008,
    MM_RAP_LOCATION = 0x080,
    MM_RAP_VOL_FLAGS = 0x100,
    MM_RAP_SS_FLAGS = 0x200,
    MM_RAP_PROBE = 0x400,
    MM_RAP_VMVANE_VOL = 0x800,
    MM_RAP_VMVANE_SS = 0x1000,
};

// One request on the route the server offers: the operation route for the
// session's own server when it has procedure 41 (errors and failed ids are
// printed), else the resource route (absent server: 101267). id is a
// save-set id, or a volume id with MM_RAP_VOLUME; cloneid 0 for none.
errinfo *do_mm_rap_op(const char *server, int64_t cloneid, uint32_t flags, const char *value,
                      const qjui_t *id);
// Writes the request into the server's "QVR" resource without waiting.
errinfo *start_mm_rap_op(const char *server, int64_t cloneid, uint32_t flags, const char *value,
                         const qjui_t *id);
// One read of the "QVR" resource: *done 1 when the server has cleared the
// request (the result then its outcome), 0 while it is pending.
errinfo *poll_mm_rap_op(const char *server, int *done);
