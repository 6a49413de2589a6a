// Recover and clone streams at the media daemon, and its other requests:
// status and progress reports, checkpoint updates, device and volume
// requests. Opening a session's recover stream, with Client Direct and
// immediate recover in front, is Client Direct's (mm_retrieve.h). The recover and clone-start replies are the save stream itself:
// the caller reads the data from the client's own XDR stream.
//
// Every request runs on the session's thread; results are errinfo, absent
// on success; "no handle" is message 4160 (code 55180). A synchronous
// request that times out fails with code -13 (transient).
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mmd_rec.h"

struct attr;
struct CLIENT;
struct mm_handle;
struct recstream_info;
struct rlist_t;
struct rstart_reply;
struct rstatus_reply;
struct vol_t;
struct XDR;

// The error of a synchronous call without reply: the client's, code -13
// when the call timed out.
errinfo *mm_sync_no_reply(CLIENT *client);

// Procedure 57.
errinfo *mm_read(mm_handle *handle, rlist_t *rlist, uint32_t session);
// Procedure 64, falling back to 59; a started stream leaves *reply the
// caller's (free with xdr_rstart_reply on __xdr).
errinfo *mm_job_rstart(mm_handle *handle, const char *name, rlist_t *rlist, uint32_t number,
                       rstart_reply *reply, attr *job_attributes);
// Procedure 36, then the connection is closed (*slot cleared) in any case.
errinfo *mm_rend(mm_handle **slot, uint32_t session, rstatus_reply *reply);
// Procedure 36, falling back to 8 (recover lists then go 32-bit); the
// connection is kept. *reply is the caller's.
errinfo *mm_rend_ext(mm_handle **slot, uint32_t session, rstatus_reply *reply);

// Clone sessions.
errinfo *mm_clonestart(mm_handle *handle, attr *attributes, uint64_t *clone_id);
errinfo *mm_cloneend(mm_handle *handle, uint32_t clone_id);
errinfo *mm_crstart(mm_handle *handle, rlist_t *rlistssid, const char *name, crstart_reply *reply);
errinfo *mm_crstart_new(mm_handle *handle, rlist_t *rlistssid, const char *name, attr *attributes,
                        crstart_reply *reply);
errinfo *mm_crstart_a(mm_handle *handle, rlist_t *rlistssid, const char *name, attr *attributes,
                      crstart_reply *reply);
// The stream the last decoded clone-start reply saved, set to decoding.
XDR *get_clone_xdrs();
// The clone-start reply routine: saves the stream for get_clone_xdrs when
// decoding, then codes the reply.
bool_t mm_xdr_crstart_reply(XDR *xdrs, crstart_reply *reply);

// Reports and updates.
errinfo *mm_set_recover_status(mm_handle *handle, int32_t status, uint64_t value);
errinfo *mm_recov_update_attrs(mm_handle *handle, uint32_t session, attr *attributes);
errinfo *mm_cr_update(mm_handle *handle, const ssid_t *ssid, uint64_t files, uint64_t bytes);
// Three texts owned by the caller.
errinfo *mm_get_device_and_host(mm_handle *handle, char **first, char **second, char **third);
// *info's texts owned by the caller.
errinfo *mm_get_vol_info(mm_handle *handle, int flag, mm_vol_info *info);
errinfo *mm_load_backup_image(mm_handle *handle, const volid_t *volid, int32_t number);
errinfo *mm_handoff(mm_handle *handle, handoff_cmd command, handoff_info *info, const ssid_t *ssid);

// Device requests, one-way.
errinfo *mm_deactivate(mm_handle *handle, const char *name1, const char *name2, int flag1,
                       int flag2, const char *name3, const char *name4);
errinfo *mm_check(mm_handle *handle, const char *name1, const char *name2);
errinfo *mm_read_label(mm_handle *handle, const char *name, vol_t *vol, int flag);
errinfo *mm_write_label(mm_handle *handle, const char *name, vol_t *vol);
errinfo *mm_monitor_device(mm_handle *handle, const char *name1, const char *name2,
                           const char *name3, const char *name4);
errinfo *mm_recover_space(mm_handle *handle, const char *name, attr *attributes);
errinfo *mm_check_fs(mm_handle *handle, const char *name1, const char *name2, int32_t number1,
                     int32_t number2, int64_t time, const char *name3);
