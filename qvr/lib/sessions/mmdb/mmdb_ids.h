// Save-set and volume ids typed by a user (optionally with a clone or
// volume id after a slash), storage amounts with a unit letter (kilobytes,
// powers of 1000), and the retention locks an appliance keeps on save-set
// copies ("*policy action ZV retention time": "TIME:CLONEID CLONEID ...").
// Nothing here keeps state; the volume checks query the media database on
// the calling thread's connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

// 1 on success; on failure the ids are set to not-an-id (clone id 0). The
// optional outputs may be absent.
int ssid_parse(const char *text, qjui_t *ssid, uint64_t *cloneid);
int ssid_volid_parse(const char *text, qjui_t *ssid, qjui_t *volid);
int volid_parse(const char *text, qjui_t *volid);

// buffer holds at least QVR_AMOUNT_SIZE bytes; returns it.
constexpr size_t QVR_AMOUNT_SIZE = 32;
char *qvr_amount(uint64_t kilobytes, char *buffer);
char *qvr_amount_bytes(uint64_t bytes, char *buffer);
// 1 with *kilobytes set, 0 for a text that does not read or overflows.
int qvr_parse_amount(const char *text, uint64_t *kilobytes);

// The lock's end time of the clone, 0 when none names it, -1 when the time
// does not read. Only the clone ids after the colon name clones.
int64_t get_zv_retention_time(const ss_t *ss, int64_t cloneid);
int zv_rltime_clone_valid(const ss_t *ss, const ssclone_t *clone);
int zv_rltype_ss_valid(const ss_t *ss);
int zv_rl_ss_on_vol(const vol_t *vol);
int zv_rl_ss_on_vollist(const vol_lst *list);
// Selects the server with the fail-at-once control (the thread's control
// stays changed).
int zv_rl_ss_on_volume(const char *server, const char *volume_name);
// Both are date texts; a text that does not read as a date is invalid too.
errinfo *zv_rl_validate_time(const char *lock_time, const char *retention);
