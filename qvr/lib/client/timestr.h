// Time services: UNIX time and Windows FILETIME, strftime texts in the
// current and the "C" locale, a duration debug line, "hh:mm[(+|-)hh:mm]"
// clock times, and the server's named time policies ("QVR policy"
// resources) as durations and absolute times.
//
// State: the 100-byte time text buffer that i18n_timestr and ascii_timestr
// return, one per thread (valid until the thread's next call). Nothing
// changes process-wide state: the "C" locale applies to the calling thread
// only while it formats. Error records are the calling thread's (err_free).
#pragma once

#include <cstdint>
#include <ctime>

struct errinfo;
struct reslist;
struct resdb;

// FILETIME: 100 ns ticks since 1601-01-01 UTC. 0 maps to 0 both ways.
time_t win32filetimetounixtime(uint64_t filetime);
time_t filetimetounixtime(uint64_t filetime);
uint64_t unixtimetowin32filetime(time_t t);
uint64_t unixtimetofiletime(time_t t);

constexpr int QVR_TIMESTR_SIZE = 100;
// Local time formatted into the thread's buffer; absent when the text is
// empty or does not fit in 100 bytes.
char *i18n_timestr(const char *format, time_t t);
// The same in the "C" locale (for the calling thread only).
char *ascii_timestr(const char *format, time_t t);

// Posts "\ttime = <usec> microseconds, <h:mm:ss.uuuuuu>" (message code
// 51000) when usec > 0 and debugging (Debug > 0) or verbosity (Vflag >= 2)
// is on.
void print_time_hh_mm_ss_usec(int64_t usec);

// hours * 3600 + minutes * 60, no checks (missing parts count 0).
int32_t hhmm_to_seconds(const char *text);
// Checks "hh:mm" (strict: at most 24:00); stores (h * 60 + m) * 60 in
// *seconds when given. Absent, or an error of code 15022 (157952-157960).
errinfo *validate_hhmm(const char *text, int32_t *seconds, int strict);
// "hh:mm" with an optional "+hh:mm" / "-hh:mm" zone: local seconds and the
// zone in seconds west of UTC (the host's zone without one). Either out may
// be absent. Errors 157961 / 157962 wrap the inner one.
errinfo *validate_hhmmtz(const char *text, int32_t *local_seconds, int32_t *zone_seconds);
// The clock time of its own zone as seconds of the local day (0..86400,
// one wrap).
errinfo *hhmmtz_to_seconds(const char *text, int32_t *seconds);
// Today's absolute local time at that clock time (24:00 is the next midnight).
errinfo *mktime_hhmmtzp(const char *text, time_t *t);

// The "QVR policy" resource named `name` with "number of periods" and
// "period", in a new list (caller frees with reslist_free; absent on error).
// Message 100679 (code 35012) when the database has none.
errinfo *timepolicy_reslist_fetch(resdb *db, const char *name, reslist **policies);
// The first policy as seconds: Minutes and Hours (any case) by arithmetic,
// other periods through the date parser relative to now. *seconds is 0 on
// error.
errinfo *timepolicy_reslist_to_deltatime(reslist *policies, time_t *seconds);
errinfo *timepolicy_name_to_deltatime(resdb *db, const char *name, time_t *seconds);
// "<count> <period>" cut to size bytes (written only when both are present).
errinfo *timepolicy_name_to_deltatime_string(resdb *db, const char *name, char *text, size_t size);
// The absolute time the policy gives from now through the thread's server
// connection, or 0 after posting why (205140, 205141, 205142).
time_t get_timeval_from_policy(const char *name);
