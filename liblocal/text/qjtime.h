// Times and time texts: special values (forever, new indefinite) and their
// 32-bit and offset forms, comparisons, the service clock, thread-safe
// conversions, ISO 8601 texts, display texts and locale date parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sys/time.h>

constexpr time_t QJ_TIME_FOREVER = 0x7FFFFFFFFFFFFFFF;
constexpr time_t QJ_TIME_FOREVER32 = 0x7FFFFFFF;
constexpr time_t QJ_TIME_NEW_INDEFINITE = 5748491471;  // 2152-02-29 11:11:11 UTC
constexpr uint32_t QJ_TIMEOFFSET_FOREVER = 0xFFFFFFFF;
constexpr uint32_t QJ_TIMEOFFSET_COLLISION = 0xFFFFFFFE;
constexpr uint32_t QJ_TIMEOFFSET_NEW_INDEFINITE = 0xFFFFFFFD;

// The one clock: every reading of the time and every pause of product code
// goes through these, so that a test that sets the clock and the sleep
// through the test-control entry (liblocal/core/qjtestctl.h) moves them all.
// Safe from any thread.
time_t qj_time(time_t *out);
// The time in microseconds since the epoch.
int64_t qj_time_us();
// Microseconds of a clock that never steps back (CLOCK_MONOTONIC), for how
// long something took; under a test clock, that clock's reading.
int64_t qj_monotonic_us();
// A wait that a test should not spend (a retry's pause): the thread sleeps
// unless a test put a sleep of its own in force. 0, or EINTR when a signal
// cut the sleep short.
int qj_sleep_ms(int milliseconds);
// Timed waits read their deadline (until_us, on qj_monotonic_us) from the one
// clock. A wait on a condition: the mutex is held on entry and on return;
// cond_clock is the clock the condition was made with. 0 when woken, or when
// a slice of the wait ended before until_us (the caller loops on its
// predicate), ETIMEDOUT once the clock reaches until_us, or the wait's error
// number. Under a test clock a slice is a real 1 ms; without one, all that is
// left (a system clock stepped or faked ends it early).
int qj_clock_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t cond_clock,
                       int64_t until_us);
// For a kernel wait of another kind (sem_timedwait): how many microseconds of
// the system clock the next wait may take before the caller re-reads the one
// clock; 0 once it reached until_us. Without a test clock that is all that is
// left; under one it is 1 ms, so an unanswered wait ends as soon as the test
// moves its clock past until_us (the wait itself never moves it: waits of
// other threads would speed up the test's time).
int64_t qj_clock_wait_slice_us(int64_t until_us);
// The absolute time on the system clock `which` `us` microseconds from now
// (at most a year), for the kernel wait of one slice.
struct timespec qj_system_after(clockid_t which, int64_t us);
// The qj_monotonic_us() reading milliseconds from now (a negative count
// reads as forever: INT64_MAX), for qj_clock_cond_wait.
int64_t qj_deadline_after_ms(int64_t milliseconds);
struct tm *qj_localtime_r(time_t t, struct tm *tm);
struct tm *qj_gmtime_r(time_t t, struct tm *tm);
char *qj_asctime_r(const struct tm *tm, char *buf);
char *qj_ctime_r(time_t t, char *buf);
time_t qj_mktime(struct tm *tm);
time_t qj_mktime2(struct tm *tm);
// The time of day from the one clock; 0, or -1 when a time-zone request fails.
int qj_gettimeofday_current_time(struct timeval *tv, void *tz);
int qj_gettimeofday_perf(struct timeval *tv, void *tz);
int qj_gettimeofday_current_time64(struct timeval *tv, void *tz, void *unused);
struct timeval timeval_diff(struct timeval first, struct timeval second);
int64_t gettimediff_usec(struct timeval first, struct timeval second);
long seceastgmt(const struct tm *tm);
const char *qjettzname();

// Special values.
int qj_is_forever_time(time_t t);
int qj_is_new_indefinite_time(time_t t);
int qj_is_forever_timeoffset(int32_t offset);
int qj_is_new_indefinite_timeoffset(int32_t offset);
int32_t qj_forever_timeoffset();
int32_t qj_new_indefinite_timeoffset();
uint32_t qj_time64_to_offset(time_t t, time_t base);
time_t qj_timeoffset_to_64(uint32_t offset, time_t base);
time_t qj_time64_to_32(time_t t);
int qj_time_cmp(time_t a, time_t b);
int qj_is_ret_time_max(time_t t);
time_t qj_time_roundup(time_t t);
time_t qj_ret_time_roundup(time_t t);

// Service clock: one time for a whole round of request dispatch.
time_t svc_time();
void svc_time_reset();

// ISO 8601: the length written, 0 when the time cannot be converted.
size_t qj_str8601_time(char *buf, size_t size, time_t t);
size_t qj_str8601_time_compz(char *buf, size_t size, time_t t, int compact);
size_t qj_str8601_time_comp(char *buf, size_t size, time_t t, int compact);
time_t qj_8601ptime(const char *text);

// Display texts. Where a function has a static buffer, an absent buffer
// selects it (shared by all threads, overwritten by the next call).
char *gmt_ctime(time_t t, char *buf, size_t size);
char *i18n_gmt_ctime(time_t t, char *buf, size_t size);
char *nctime(time_t t, char *buf, size_t size);
char *i18n_nctime(time_t t, char *buf, size_t size);
char *i18n_date_time(time_t t, char *buf, size_t size);
char *short_time(time_t t, char *buf, size_t size);           // static 20
char *long_time(time_t t, char *buf, size_t size);            // static 40
char *i18n_day_hm(time_t t, char *buf, size_t size);          // static 600
char *i18n_long_time(time_t t, char *buf, size_t size);       // static 600
char *i18n_long_date_time(time_t t, char *buf, size_t size);  // static 600
int32_t i18n_date_hhmm(time_t t, char *buf, int32_t size);
char *log_entry_time(time_t t, char *buf, size_t size);      // static 601
char *log_entry_time_usec(char *buf, size_t size);           // now; size above 600
char *log_i18n_long_time(time_t t, char *buf, size_t size);  // static 600
char *i18n_short_time(time_t t, char *buf, size_t size);     // static 600
char *i18n_time_only(time_t t, char *buf, size_t size);      // static 600
char *get_date_display_format_string(char *buf, size_t size, int locale_flag);  // static 600

int is_digits(const char *text);

// A date text in the locale's format, or -1.
time_t locale_datetime_string_to_UTC(const char *text, int end_of_day);
