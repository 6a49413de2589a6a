// Deviceless backup: a server session whose data never passes a media
// daemon. The per-thread state (qvr_t::p_deviceless_backup_st) says whether
// the session is deviceless, backup or recover, whether the session and its
// save set exist on the server and which save set it is; progress, save-set
// attributes and aborts go to the master daemon on qvr_clnt with qvr_cid.
// Invariants: ssid is meaningful only while ss_created is 1; op_type is 0,
// 1 or DEVICELESS_OP_NONE. Everything acts on the calling thread's record
// and is unlocked.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct errinfo;
struct ss_t;

constexpr uint32_t DEVICELESS_OP_NONE = 0x80000000u;

struct deviceless_backup_st {
    int32_t enabled;
    int32_t session_created;
    int32_t ss_created;
    uint32_t op_type;  // 0 backup, 1 recover
    qjui_t ssid;
};

// A new state with the initial values, stored in *slot (an earlier one there
// is not freed).
void init_deviceless_backup_st(deviceless_backup_st **slot);
void destroy_deviceless_backup();
// 1 makes the state when missing; a kept state's enabled field takes value.
void set_deviceless_backup(int value);
int is_deviceless_backup();
// Type 0 backup or 1 recover; message 110302 for another type, 110336
// when not deviceless (type unchanged on error).
errinfo *set_deviceless_operation_type(uint32_t type);
// DEVICELESS_OP_NONE when not deviceless.
uint32_t get_deviceless_operation_type();
void set_deviceless_session_created(int value);
int is_deviceless_session_created();
errinfo *set_deviceless_saveset(int created, const qjui_t *ssid);
// 1 and *ssid the save set when one was created; else 0 and *ssid zeroed.
int get_deviceless_saveset(qjui_t *ssid);
int is_deviceless_saveset_created();
// Asks remote monitoring (390109 v2 procedure 63), up to 4 tries; 0 when
// not deviceless, monitoring is off, the type is bad or nothing answers.
int is_valid_deviceless_backup_session(uint64_t number, uint32_t type, const qjui_t *ssid);
// Identifies the save set of client at savetime as the session's deviceless
// save set; qvr_ssid becomes its id.
errinfo *fetch_and_set_deviceless_ssid(const char *client, int64_t savetime);
// These need qvr_clnt and qvr_cid >= 0: without them nothing is sent and
// "No current connection" comes back. The server's error comes as a copy.
errinfo *update_deviceless_backup_progress(int64_t done, int64_t second, int64_t third,
                                           int64_t fourth, attr *attributes, int flag);
errinfo *update_deviceless_backup_saveset_attr(attr *attributes);
errinfo *abort_deviceless_backup_session();
// Switches deviceless mode on for a session; a backup's save-set error is
// printed and dropped. Always absent.
errinfo *init_clnt_deviceless_backup(const char *client, uint32_t type);
int is_deviceless_backup_ss(const ss_t *ss);
// Writes a failed internal check at debug level 3.
void deviceless_assert_handler(const char *text);
