// Save sets by time: a record made for a time range (the current request,
// falling back to the older ones when the daemon lacks them) and the save
// set a recovery takes for a name and a time. Each runs on the calling
// thread's media-database connection (mmdb_client.h).
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct attr;

// Procedure 89; when it is unavailable, new_ss_in_time_range_v1. *ss_out
// the new record (caller frees), absent on failure. Errors are error-ring
// records: 102671 without an output, 181706 for a start time of 0.
errinfo *new_ss_in_time_range(const qjui_t *ssid, int64_t start, int64_t end,
                              const qjui_t *client_id, const char *client_name,
                              const attr *attributes, ss_t **ss_out);
// Procedure 83; when unavailable, a plain new record (procedure 50) saved
// at start. 107156 for a name without a client id (absent id = zero id).
errinfo *new_ss_in_time_range_v1(const qjui_t *ssid, int64_t start, int64_t end,
                                 const qjui_t *client_id, const char *client_name, ss_t **ss_out);

// The save set of client named ssname at time: the newest one up to
// time + 1 unless incomplete or suspect, else the latest usable one at or
// before time. 1 with *ssid_out set; 0 (message 86908 printed, *ssid_out
// the zero id) when none; 0 for absent arguments.
int get_mmdb_ssid(const char *ssname, int64_t time, qjui_t *ssid_out, const char *client);
