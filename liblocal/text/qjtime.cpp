// Times and time texts: special values, comparisons, the service clock, conversions, parsing.
#include "liblocal/text/qjtime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <clocale>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/core/qjtestctl.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

namespace {

// Size of the larger static display buffers and of the work buffers below. It is also a limit in
// two functions: locale_datetime_string_to_UTC rejects a text of 600 characters or more, and
// log_entry_time_usec demands a buffer of more than 600 bytes.
constexpr size_t TIME_TEXT_SIZE = 600;
constexpr size_t ASCTIME_SIZE = 64;  // asctime_r needs 26

const char FOREVER_TEXT[] = "forever";

// Overflow-safe a - b; false when the difference does not fit.
inline bool time_sub(time_t a, time_t b, time_t *diff)
{
    return !__builtin_sub_overflow(a, b, diff);
}

// The helpers here read the time through qj_time, so a test clock moves them as well.
inline time_t now()
{
    return qj_time(nullptr);
}

// Copies a result text into a caller's buffer, within its size.
inline char *put_text(char *buf, size_t size, const char *text)
{
    // With a size of 0 there is no room even for a terminator, so the buffer stays untouched.
    if (size > 0)
        qj_strlcpy(buf, text, size);
    return buf;
}

// The localised texts of the "no time" literals.
const char *no_time_literal()
{
    return msg_lit_create(431, "-----no time-----");
}
const char *no_date_literal()
{
    return msg_lit_create(432, "no date");
}
const char *no_time_only_literal()
{
    return msg_lit_create(433, "no time");
}

// Common shape of the strftime-based display texts: "forever" for both
// forever values (when asked), the fallback when there is no local time, and
// an empty text when the formatting yields nothing.
char *format_local(time_t t, char *buf, size_t size, const char *format, bool forever_case,
                   const char *(*fallback)())
{
    if (size == 0)
        return buf;
    if (forever_case && qj_is_forever_time(t))
        return put_text(buf, size, FOREVER_TEXT);
    struct tm tm;
    // Emptied before the conversion, so that a failure without a fallback still hands back a
    // terminated text.
    buf[0] = '\0';
    if (!qj_localtime_r(t, &tm)) {
        if (fallback)
            put_text(buf, size, fallback());
        return buf;
    }
    qj_strftime(buf, size, format, &tm);
    return buf;
}

// Static buffers of the display texts; chosen when the caller gives none.
char short_time_buf[20];
char long_time_buf[40];
char day_hm_buf[TIME_TEXT_SIZE];
char long_time600_buf[TIME_TEXT_SIZE];
char long_date_time_buf[TIME_TEXT_SIZE];
char log_entry_buf[TIME_TEXT_SIZE + 1];
char log_i18n_buf[TIME_TEXT_SIZE];
char i18n_short_buf[TIME_TEXT_SIZE];
char time_only_buf[TIME_TEXT_SIZE];
char format_string_buf[TIME_TEXT_SIZE];

// The array's length is deduced, so buffer and size cannot drift apart. When buf is null the
// caller's size is ignored: short_time(t, nullptr, 0) works with 20 bytes. For that reason callers
// test for a size of 0 only after this call.
template <size_t N>
inline void pick_static(char *&buf, size_t &size, char (&fallback)[N])
{
    if (!buf) {
        buf = fallback;
        size = N;
    }
}

// Service clock. The value itself is atomic so that the clock still works,
// without the lock, should the lock ever fail to be created.
std::atomic<time_t> svc_cached{0};
// Stays null when the mutex cannot be created; svc_time and svc_time_reset then go on with the
// atomic alone.
qj_mutex *svc_lock;
struct qj_once svc_once = QJ_ONCE_INIT;

// Registered by svc_init to run at exit. The once control is reset together with the pointer, so
// that a later svc_time can create a new lock instead of finding the old one destroyed.
void svc_cleanup()
{
    if (svc_lock) {
        qj_mutex_destroy(svc_lock);
        svc_lock = nullptr;
    }
    qj_once_reset(&svc_once);
}

// Runs under svc_once. The cleanup is registered only when there is a lock to destroy.
void svc_init()
{
    svc_lock = qj_mutex_new();
    if (svc_lock)
        qj_atexit(svc_cleanup);
}

// The locale that users see against the English of the resource texts: the
// locale branch of i18n_gmt_ctime is taken only for a non-English locale.
bool user_locale_is_resource_locale(const char **name)
{
    // A null locale argument only queries the LC_TIME locale; nothing is changed.
    const char *loc = setlocale(LC_TIME, nullptr);
    *name = loc ? loc : "C";
    return !loc || strcmp(loc, "C") == 0 || strcmp(loc, "POSIX") == 0 || strcmp(loc, "en") == 0;
}

// The "%.19s GMT%c%.2d%.2d %.4s" frame shared by both GMT texts.
char *gmt_frame(char *buf, size_t size, const char *daytime, long east, const char *year)
{
    // The sign is split off first so that the divisions work on a non-negative number: -16200
    // gives '-', 16200 / 3600 = 4 and 1800 / 60 = 30, hence "GMT-0430". The precision in %.4s also
    // drops the newline that follows the year in an asctime text.
    char sign = east < 0 ? '-' : '+';
    long a = east < 0 ? -east : east;
    qj_snprintf(buf, size, "%.19s GMT%c%.2d%.2d %.4s", daytime, sign, static_cast<int>(a / 3600),
                static_cast<int>((a % 3600) / 60), year);
    return buf;
}

}  // namespace

// --- current time and conversions ---------------------------------------

int qj_sleep_ms(int milliseconds)
{
    // A test's sleep replaces the real one completely and counts as a full, uninterrupted pause.
    if (void (*sleep)(int) = qj_test_controls_in_force().sleep) {
        sleep(milliseconds);
        return 0;
    }
    const uint32_t ms = static_cast<uint32_t>(milliseconds);
    timespec ts;
    // Split so that tv_nsec stays below one second, as nanosleep requires: 1500 ms becomes 1 s and
    // 500000000 ns.
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    return nanosleep(&ts, nullptr) == 0 ? 0 : errno;
}

namespace {

int64_t system_us(clockid_t which)
{
    // Zero-filled, so a clock that cannot be read gives 0 and not stack contents.
    timespec ts{};
    clock_gettime(which, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A test clock's reading in microseconds, or -1 without one.
int64_t test_clock_us()
{
    // One copy of the controls serves both the test and the call. The microsecond clock wins over
    // the seconds clock here, while qj_time asks them in the opposite order, so a test that sets
    // both has to keep them in step. Readings must not be negative, because callers take a
    // negative value as "no test clock".
    const qj_test_controls c = qj_test_controls_in_force();
    if (c.clock_us)
        return c.clock_us();
    if (c.clock)
        return static_cast<int64_t>(c.clock()) * 1000000;
    return -1;
}

}  // namespace

namespace {

// Looks at whether a clock is set and not at its reading, so it does not call into the test's
// clock.
bool test_clock_in_force()
{
    const qj_test_controls c = qj_test_controls_in_force();
    return c.clock || c.clock_us;
}

}  // namespace

timespec qj_system_after(clockid_t which, int64_t us)
{
    // The cap of 366 days keeps the sum below from overflowing when the wait comes from an
    // INT64_MAX deadline. A wait cut short by it is harmless to a caller that loops on its
    // deadline.
    constexpr int64_t YEAR_US = int64_t{366} * 86400 * 1000000;
    const int64_t at = system_us(which) + (us < YEAR_US ? us : YEAR_US);
    // Whole seconds and the rest in nanoseconds: 5250000 us becomes 5 s and 250000000 ns.
    return {static_cast<time_t>(at / 1000000), static_cast<long>(at % 1000000) * 1000};
}

int64_t qj_clock_wait_slice_us(int64_t until_us)
{
    // Readings are not negative, so the subtraction cannot overflow for a deadline of INT64_MAX;
    // the result just stays very large.
    const int64_t left = until_us - qj_monotonic_us();
    if (left <= 0)
        return 0;
    // Under a test clock only the test moves it: a real millisecond, then a look.
    return test_clock_in_force() ? 1000 : left;
}

int qj_clock_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t cond_clock,
                       int64_t until_us)
{
    // A deadline already reached returns at once, without releasing the mutex or waiting on the
    // condition.
    const int64_t slice = qj_clock_wait_slice_us(until_us);
    if (slice == 0)
        return ETIMEDOUT;
    // The deadline is on the one clock, but pthread_cond_timedwait compares with the condition's
    // own clock. Only the remaining length is carried over and added to a fresh reading of
    // cond_clock; passing until_us itself would mix two time scales.
    const timespec at = qj_system_after(cond_clock, slice);
    const int rc = pthread_cond_timedwait(cond, mutex, &at);
    // A slice that timed out is not the deadline: the predicate may have
    // changed meanwhile (a wake-up that met the time-out), so the caller looks.
    if (rc == ETIMEDOUT)
        return qj_clock_wait_slice_us(until_us) == 0 ? ETIMEDOUT : 0;
    return rc;
}

int64_t qj_deadline_after_ms(int64_t milliseconds)
{
    // The bound leaves half of the int64_t range for the clock reading, so neither the product nor
    // the sum below can overflow. A count of 250 gives the reading plus 250000, and -1 gives
    // INT64_MAX, a deadline that is not reached in practice.
    if (milliseconds < 0 || milliseconds > INT64_MAX / 2000)
        return INT64_MAX;
    return qj_monotonic_us() + milliseconds * 1000;
}

int64_t qj_time_us()
{
    // A negative value means that no test clock is set, so the system's real-time clock is read.
    const int64_t t = test_clock_us();
    return t >= 0 ? t : system_us(CLOCK_REALTIME);
}

int64_t qj_monotonic_us()
{
    // Under a test clock this reading equals that of qj_time_us; the two differ only on the system
    // clocks.
    const int64_t t = test_clock_us();
    return t >= 0 ? t : system_us(CLOCK_MONOTONIC);
}

time_t qj_time(time_t *out)
{
    const qj_test_controls c = qj_test_controls_in_force();
    time_t t = c.clock      ? c.clock()
               : c.clock_us ? static_cast<time_t>(c.clock_us() / 1000000)
                            : time(nullptr);
    if (t == QJ_TIME_FOREVER32)
        t = QJ_TIME_FOREVER32 - 1;  // a real time must never read as forever
    if (out)
        *out = t;
    return t;
}

struct tm *qj_localtime_r(time_t t, struct tm *tm)
{
    // The time is taken by value, so callers may pass an expression. A null tm gives null without
    // reaching localtime_r.
    return tm ? localtime_r(&t, tm) : nullptr;
}

struct tm *qj_gmtime_r(time_t t, struct tm *tm)
{
    return tm ? gmtime_r(&t, tm) : nullptr;
}

char *qj_asctime_r(const struct tm *tm, char *buf)
{
    return asctime_r(tm, buf);
}

char *qj_ctime_r(time_t t, char *buf)
{
    // The text keeps the closing newline of ctime_r; nctime cuts it off.
    return ctime_r(&t, buf);
}

time_t qj_mktime(struct tm *tm)
{
    // mktime may normalise the fields, so the caller's struct is kept aside and put back on
    // failure. Every negative result counts as failure, which includes times before 1970.
    struct tm saved = *tm;
    time_t r = mktime(tm);
    if (r < 0) {
        *tm = saved;
        return -1;
    }
    return r;
}

time_t qj_mktime2(struct tm *tm)
{
    return qj_mktime(tm);
}

// The time of day from the one clock; a time-zone request goes to the system.
int qj_gettimeofday_current_time(struct timeval *tv, void *tz)
{
    // Receives the system's time only because gettimeofday fills both; it is thrown away, so that
    // tv comes from the one clock even when a time zone is asked for.
    timeval system{};
    if (tz && gettimeofday(&system, tz) != 0)
        return -1;
    if (tv) {
        const int64_t us = qj_time_us();
        tv->tv_sec = static_cast<time_t>(us / 1000000);
        tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    }
    return 0;
}

int qj_gettimeofday_perf(struct timeval *tv, void *tz)
{
    return qj_gettimeofday_current_time(tv, tz);
}

int qj_gettimeofday_current_time64(struct timeval *tv, void *tz, void *)
{
    return qj_gettimeofday_current_time(tv, tz);
}

struct timeval timeval_diff(struct timeval first, struct timeval second)
{
    // Borrows a second so that the microseconds of the result do not go negative. From 1.900000 to
    // 3.200000 the second value becomes 2 s and 1200000 us, and the difference is 1 s and 300000
    // us.
    if (first.tv_usec > second.tv_usec) {
        second.tv_sec -= 1;
        second.tv_usec += 1000000;
    }
    struct timeval d;
    d.tv_sec = second.tv_sec - first.tv_sec;
    d.tv_usec = second.tv_usec - first.tv_usec;
    return d;
}

int64_t gettimediff_usec(struct timeval first, struct timeval second)
{
    // A second time earlier than the first gives a negative total: from 3.200000 to 1.900000 the
    // parts are -2 s and 700000 us, which add up to -1300000.
    struct timeval d = timeval_diff(first, second);
    return static_cast<int64_t>(d.tv_sec) * 1000000 + d.tv_usec;
}

long seceastgmt(const struct tm *tm)
{
    struct tm local;
    if (!tm) {
        // Without a tm the answer is the offset in force now, or 0 when there is no local time.
        if (!qj_localtime_r(now(), &local))
            return 0;
        return local.tm_gmtoff;
    }
    // mktime fills in the offset in force at that local time.
    local = *tm;
    // A result of -1 is also the valid second before the epoch, so it counts as failure only
    // together with an offset of 0; the caller's own offset is then returned.
    if (mktime(&local) == -1 && local.tm_gmtoff == 0)
        return tm->tm_gmtoff;
    return local.tm_gmtoff;
}

const char *qjettzname()
{
    struct tm tm;
    if (!qj_localtime_r(now(), &tm) || !tm.tm_zone)
        return "";
    // The zone name belongs to the C library and not to the local struct, so the pointer outlives
    // this call. The caller must not free it.
    return tm.tm_zone;
}

// --- special values -----------------------------------------------------

int qj_is_forever_time(time_t t)
{
    // Forever exists in a 32-bit and a 64-bit form, and both have to be recognised.
    return t == QJ_TIME_FOREVER32 || t == QJ_TIME_FOREVER;
}

int qj_is_new_indefinite_time(time_t t)
{
    return t == QJ_TIME_NEW_INDEFINITE;
}

int qj_is_forever_timeoffset(int32_t offset)
{
    // As a signed number, -1 has the same bits as QJ_TIMEOFFSET_FOREVER.
    return offset == -1;
}

int qj_is_new_indefinite_timeoffset(int32_t offset)
{
    // As a signed number, -3 has the same bits as QJ_TIMEOFFSET_NEW_INDEFINITE; -2 is the
    // collision value.
    return offset == -3;
}

int32_t qj_forever_timeoffset()
{
    return -1;
}

int32_t qj_new_indefinite_timeoffset()
{
    return -3;
}

uint32_t qj_time64_to_offset(time_t t, time_t base)
{
    if (qj_is_forever_time(t))
        return QJ_TIMEOFFSET_FOREVER;
    // Unsigned arithmetic wraps instead of overflowing, and only the low 32 bits are kept. With
    // base 900, time 1000 gives 100, but time 899 gives 0xFFFFFFFF. That would read as forever, so
    // it is moved to the collision value.
    uint32_t off = static_cast<uint32_t>(static_cast<uint64_t>(t) - static_cast<uint64_t>(base));
    if (off == QJ_TIMEOFFSET_FOREVER)
        off = QJ_TIMEOFFSET_COLLISION;
    return off;
}

time_t qj_timeoffset_to_64(uint32_t offset, time_t base)
{
    // The forever tests come first and so win over the indefinite ones: a forever offset gives
    // forever whatever the base is.
    if (offset == QJ_TIMEOFFSET_FOREVER || base == QJ_TIME_FOREVER32)
        return QJ_TIME_FOREVER;
    // A collision offset is not turned back into the time it was made from; it reads as new
    // indefinite.
    if (offset == QJ_TIMEOFFSET_COLLISION || base == QJ_TIME_FOREVER32 - 1)
        return QJ_TIME_NEW_INDEFINITE;
    if (offset == QJ_TIMEOFFSET_NEW_INDEFINITE)
        return QJ_TIME_NEW_INDEFINITE;
    // The offset is unsigned and so only adds to the base. A sum that happens to land on the
    // 32-bit forever value is moved back one second, as in qj_time.
    time_t t = static_cast<time_t>(static_cast<uint64_t>(base) + offset);
    if (t == QJ_TIME_FOREVER32)
        t = QJ_TIME_FOREVER32 - 1;
    return t;
}

time_t qj_time64_to_32(time_t t)
{
    // Saturates at both ends: negative times become -1, and from 2147483647 upwards everything
    // becomes the 32-bit forever. QJ_TIME_NEW_INDEFINITE lies above that limit and so becomes
    // forever too.
    if (t < 0)
        return -1;
    if (t >= QJ_TIME_FOREVER32)
        return QJ_TIME_FOREVER32;
    return t;
}

int qj_time_cmp(time_t a, time_t b)
{
    // Both forms of forever are brought to the larger one, so that they compare equal to each
    // other and later than any other time. The result comes from comparisons, since a subtraction
    // could overflow.
    if (a == QJ_TIME_FOREVER32)
        a = QJ_TIME_FOREVER;
    if (b == QJ_TIME_FOREVER32)
        b = QJ_TIME_FOREVER;
    return a < b ? -1 : (a > b ? 1 : 0);
}

int qj_is_ret_time_max(time_t t)
{
    // Zero and forever are not counted as far-off times. Of the rest, those more than 4294967295
    // seconds ahead of now qualify; a difference that does not fit gives 0.
    if (t == 0 || qj_is_forever_time(t))
        return 0;
    time_t d;
    return time_sub(t, now(), &d) && d > static_cast<time_t>(0xFFFFFFFF);
}

time_t qj_time_roundup(time_t t)
{
    if (qj_is_forever_time(t))
        return t;
    struct tm tm;
    if (!qj_localtime_r(t, &tm))
        return t;
    // Moves to the last second of the local day, counting a day as 86400 seconds. At 14:30:10,
    // 52210 seconds have passed, so 34189 are added and the result is 23:59:59.
    return t + 86399 - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

time_t qj_ret_time_roundup(time_t t)
{
    if (qj_is_forever_time(t))
        return t;
    time_t d;
    // Only times at least 86400 seconds ahead are rounded up to the end of their day. A time one
    // hour ahead is kept to the second.
    if (time_sub(t, now(), &d) && d > 86399)
        return qj_time_roundup(t);
    return t;
}

// --- service clock ------------------------------------------------------

time_t svc_time()
{
    qj_once(&svc_once, svc_init);
    qj_mutex *lock = svc_lock;
    if (lock)
        qj_mutex_lock(lock);
    // Zero means that nothing is cached. The first call after a reset reads the clock, and later
    // calls return that same value until svc_time_reset clears it.
    time_t t = svc_cached.load(std::memory_order_acquire);
    if (t == 0) {
        time_t fresh = qj_time(nullptr);
        // Without the lock another thread may have stored first; keep its value.
        if (svc_cached.compare_exchange_strong(t, fresh, std::memory_order_acq_rel))
            t = fresh;
    }
    if (lock)
        qj_mutex_unlock(lock);
    return t;
}

void svc_time_reset()
{
    // A reset may come before the first svc_time, so the lock has to be set up here as well.
    qj_once(&svc_once, svc_init);
    qj_mutex *lock = svc_lock;
    if (lock)
        qj_mutex_lock(lock);
    svc_cached.store(0, std::memory_order_release);
    if (lock)
        qj_mutex_unlock(lock);
}

// --- ISO 8601 -----------------------------------------------------------

size_t qj_str8601_time(char *buf, size_t size, time_t t)
{
    struct tm tm;
    if (!buf || size == 0 || !qj_localtime_r(t, &tm))
        return 0;
    size_t len = qj_strftime(buf, size, "%Y-%m-%dT%T%z", &tm);
    // Guards the index below: a text this short holds no date with a zone, so there is nothing to
    // correct.
    if (len <= 5)
        return len;
    // With a numeric zone such as "+0100" the sign stands five characters from the end.
    char c = buf[len - 5];
    if (c != '-' && c != '+' && len + 2 < size) {
        // No numeric zone from the platform: put one in place of its name.
        long east = tm.tm_gmtoff;
        char sign = east < 0 ? '-' : '+';
        if (east < 0)
            east = -east;
        char zone[16];
        // The remainders keep both fields at two digits, so the zone is five characters plus the
        // terminator, the six bytes copied next.
        snprintf(zone, sizeof zone, "%c%02ld%02ld", sign, (east / 3600) % 100, (east % 3600) / 60);
        // Writes over the last three characters, the place of a three-letter zone name, and so
        // adds two: a 22-character text ending in "CET" becomes 24 characters ending in "+0100".
        // The test on size above has already made sure that the terminator fits.
        memcpy(buf + len - 3, zone, 6);
        len += 2;
        buf[len] = '\0';
    }
    return len;
}

size_t qj_str8601_time_compz(char *buf, size_t size, time_t t, int compact)
{
    struct tm tm;
    if (!buf || size == 0 || !qj_gmtime_r(t, &tm))
        return 0;
    return qj_strftime(buf, size, compact ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ", &tm);
}

size_t qj_str8601_time_comp(char *buf, size_t size, time_t t, int compact)
{
    struct tm tm;
    if (!buf || size == 0 || !qj_localtime_r(t, &tm))
        return 0;
    // The text carries no zone mark, and qj_8601ptime reads such a text back as local time.
    return qj_strftime(buf, size, compact ? "%Y%m%dT%H%M%S" : "%Y-%m-%dT%H:%M:%S", &tm);
}

time_t qj_8601ptime(const char *text)
{
    if (!text)
        return 0;
    // sscanf does not count %n, so six conversions alone cannot show that the "Z" was there. Only
    // a match of the "Z" moves end from -1 to a positive value.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, end = -1;
    long zone = 0;
    enum { LOCAL, UTC, OFFSET } kind;
    long sign = 1;

    // The patterns with an offset are tried before the plain local one, which would accept the
    // same text and ignore what follows the seconds.
    if (sscanf(text, "%d-%d-%dT%d:%d:%d-%ld", &y, &mo, &d, &h, &mi, &s, &zone) == 7) {
        kind = OFFSET;
        sign = -1;
    } else if (sscanf(text, "%d-%d-%dT%d:%d:%d+%ld", &y, &mo, &d, &h, &mi, &s, &zone) == 7) {
        kind = OFFSET;
    } else if (sscanf(text, "%04d%02d%02dT%02d%02d%02dZ%n", &y, &mo, &d, &h, &mi, &s, &end) == 6 &&
               end > 0) {
        kind = UTC;
    } else if (end = -1, sscanf(text, "%04d-%02d-%02dT%02d:%02d:%02dZ%n", &y, &mo, &d, &h, &mi, &s,
                                &end) == 6 &&
                             end > 0) {
        kind = UTC;
    } else if (sscanf(text, "%04d%02d%02dT%02d%02d%02d", &y, &mo, &d, &h, &mi, &s) == 6 ||
               sscanf(text, "%04d-%02d-%02dT%02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s) == 6) {
        kind = LOCAL;
    } else {
        // Failure is reported as 0, the same value that the epoch itself gives.
        return 0;
    }

    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;

    if (kind == LOCAL) {
        // The fields are first read as standard time. If daylight time is in force then, mktime
        // has set tm_isdst, and the hour is taken off again: 14:00 in summer is read as 15:00
        // daylight time and corrected to 14:00.
        tm.tm_isdst = 0;
        time_t t = qj_mktime(&tm);
        if (t == -1)
            return 0;
        if (tm.tm_isdst > 0)
            t -= 3600;
        return t;
    }
    // A text with "Z" or a numeric offset names its instant exactly.
    time_t t = timegm(&tm);
    if (t == -1)
        return 0;
    // The offset is read as the decimal number hhmm: "+0130" gives 130, that is 1 * 3600 + 30 * 60
    // = 5400 seconds to subtract. For "-0500" the sign turns the subtraction into an addition, so
    // 14:00 becomes 19:00 UTC.
    if (kind == OFFSET)
        t -= sign * ((zone / 100) * 3600 + (zone % 100) * 60);
    return t;
}

// --- display texts ------------------------------------------------------

char *gmt_ctime(time_t t, char *buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    if (qj_is_forever_time(t))
        return put_text(buf, size, FOREVER_TEXT);
    struct tm tm;
    char asc[ASCTIME_SIZE];
    // The length test protects asc + 20, where the year starts. The time shown is local, followed
    // by its distance from GMT, as in "Tue Mar  5 14:07:09 GMT+0100 2024". A time of -1, the error
    // value of the conversions, shows as "bad".
    if (t == -1 || !qj_localtime_r(t, &tm) || !qj_asctime_r(&tm, asc) || strlen(asc) < 24)
        return put_text(buf, size, "bad");
    return gmt_frame(buf, size, asc, tm.tm_gmtoff, asc + 20);
}

char *i18n_gmt_ctime(time_t t, char *buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    if (qj_is_forever_time(t))
        return put_text(buf, size, FOREVER_TEXT);
    const char *locale_name;
    if (user_locale_is_resource_locale(&locale_name)) {
        DPRINTF(1, "i18n_gmt_ctime: using C locale\n");
        return gmt_ctime(t, buf, size);
    }
    DPRINTF(1, "i18n_gmt_ctime: using %s locale\n", locale_name);
    struct tm tm;
    if (t == -1 || !qj_localtime_r(t, &tm))
        return put_text(buf, size, "bad");
    char daytime[TIME_TEXT_SIZE] = "";
    char year[TIME_TEXT_SIZE] = "";
    // Day and year are formatted separately because gmt_frame puts the zone between them.
    qj_strftime(daytime, sizeof daytime, "%a %b %e %X", &tm);
    qj_strftime(year, sizeof year, "%Y", &tm);
    return gmt_frame(buf, size, daytime, tm.tm_gmtoff, year);
}

char *nctime(time_t t, char *buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    if (qj_is_forever_time(t))
        return put_text(buf, size, FOREVER_TEXT);
    char text[ASCTIME_SIZE];
    buf[0] = '\0';
    if (!qj_ctime_r(t, text))
        return buf;
    text[strcspn(text, "\n")] = '\0';
    return put_text(buf, size, text);
}

char *i18n_nctime(time_t t, char *buf, size_t size)
{
    // There is no static buffer behind this one: a null buffer is simply returned.
    if (!buf)
        return buf;
    return format_local(t, buf, size, "%c", true, nullptr);
}

char *i18n_date_time(time_t t, char *buf, size_t size)
{
    return i18n_nctime(t, buf, size);
}

char *short_time(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, short_time_buf);
    if (size == 0)
        return buf;
    if (qj_is_forever_time(t))
        return put_text(buf, size, FOREVER_TEXT);
    struct tm tm;
    // The fallback is padded to 8 characters, the width of a date such as " 3/05/24", so that
    // columns stay aligned.
    if (!qj_localtime_r(t, &tm))
        qj_snprintf(buf, size, "%8.8s", "no date");
    else
        qj_snprintf(buf, size, "%2d/%2.2d/%2.2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    return buf;
}

char *long_time(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, long_time_buf);
    if (size == 0)
        return buf;
    if (qj_is_forever_time(t))
        return put_text(buf, size, FOREVER_TEXT);
    struct tm tm;
    // The fallback is 17 characters long, like the date and time it replaces.
    if (!qj_localtime_r(t, &tm))
        qj_snprintf(buf, size, "%17.17s", "-----no time-----");
    else
        qj_snprintf(buf, size, "%2d/%2.2d/%2.2d %2d:%2.2d:%2.2d", tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

char *i18n_day_hm(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, day_hm_buf);
    // Neither forever value turns into the word "forever" here, and a failed conversion gives an
    // empty text.
    return format_local(t, buf, size, "%a %X", false, nullptr);
}

char *i18n_long_time(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, long_time600_buf);
    return format_local(t, buf, size, "%x %X", true, no_time_literal);
}

char *i18n_long_date_time(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, long_date_time_buf);
    return format_local(t, buf, size, "%x %X", true, no_time_literal);
}

int32_t i18n_date_hhmm(time_t t, char *buf, int32_t size)
{
    // The size is signed, so negative values must be stopped before the cast would turn them into
    // huge ones.
    if (!buf || size <= 0)
        return 0;
    format_local(t, buf, static_cast<size_t>(size), "%x %H:%M", false, no_time_literal);
    return static_cast<int32_t>(strlen(buf));
}

char *log_entry_time(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, log_entry_buf);
    return format_local(t, buf, size, "%m/%d/%y %H:%M:%S", true, [] { return "no-time"; });
}

char *log_entry_time_usec(char *buf, size_t size)
{
    // Unlike its neighbours this one has no static buffer, and it returns null, not a text, for a
    // missing or too small buffer.
    if (!buf || size <= TIME_TEXT_SIZE)
        return nullptr;
    struct timeval tv;
    struct tm tm;
    if (qj_gettimeofday_current_time64(&tv, nullptr, nullptr) != 0 ||
        !qj_localtime_r(tv.tv_sec, &tm))
        return put_text(buf, size, "no-time");
    char text[TIME_TEXT_SIZE + 1] = "";
    if (qj_strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &tm) == 0)
        return put_text(buf, size, "no-time");
    // The microseconds are padded to six digits, so 42 reads as ".000042" and not as ".42".
    qj_snprintf(buf, size, "%s.%.6lu", text, static_cast<unsigned long>(tv.tv_usec));
    return buf;
}

char *log_i18n_long_time(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, log_i18n_buf);
    return format_local(t, buf, size, "%Y_%m_%d.%H_%M_%S", true, no_time_literal);
}

char *i18n_short_time(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, i18n_short_buf);
    return format_local(t, buf, size, "%x", true, no_date_literal);
}

char *i18n_time_only(time_t t, char *buf, size_t size)
{
    pick_static(buf, size, time_only_buf);
    return format_local(t, buf, size, "%X", true, no_time_only_literal);
}

char *get_date_display_format_string(char *buf, size_t size, int locale_flag)
{
    pick_static(buf, size, format_string_buf);
    if (size == 0)
        return buf;
    const char *inner = locale_flag ? "locale format" : "qvr_getdate format";
    // The 3 covers two parentheses and the terminator: "locale format" has 13 characters and needs
    // 16 bytes. A smaller buffer gets an empty text, not a cut one.
    if (strlen(inner) + 3 > size)
        buf[0] = '\0';
    else
        qj_snprintf(buf, size, "(%s)", inner);
    return buf;
}

int is_digits(const char *text)
{
    if (!text)
        return 0;
    // An empty text passes, since no character fails the test; only a null one is refused
    // beforehand.
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return 0;
    return 1;
}

// --- locale date texts --------------------------------------------------

time_t locale_datetime_string_to_UTC(const char *text, int end_of_day)
{
    if (!text || !*text || strlen(text) >= TIME_TEXT_SIZE)
        return -1;
    const int def_hour = end_of_day ? 23 : 0;
    const int def_min = end_of_day ? 59 : 0;
    const int def_sec = end_of_day ? 59 : 0;

    char copy[TIME_TEXT_SIZE];
    qj_strlcpy(copy, text, sizeof copy);
    const char *trimmed = copy;
    while (*trimmed && qj_isspace(static_cast<unsigned char>(*trimmed)))
        ++trimmed;
    // A second form of the text with exactly one leading blank, tried for the formats marked
    // SPACED when the trimmed form does not parse.
    char spaced[TIME_TEXT_SIZE];
    spaced[0] = ' ';
    qj_strlcpy(spaced + 1, trimmed, sizeof spaced - 1);

    struct tm tm;
    memset(&tm, 0, sizeof tm);
    struct tm nowtm;
    int current_year = qj_localtime_r(now(), &nowtm) ? nowtm.tm_year : 0;

    // SPACED allows the retry with a leading blank. The others name what a format lacks and the
    // loop has to supply: YEAR the year, SEC the seconds, HMS the whole time of day.
    enum : unsigned { SPACED = 1, YEAR = 2, SEC = 4, HMS = 8 };
    // The order matters, because text left over after a match is not checked. If "%x" came before
    // "%x %H:%M", it would accept a date with a time and the time would be lost.
    static const struct {
        const char *format;
        unsigned how;
    } attempts[] = {
        {"%c", 0},
        {"%x %H:%M:%S", 0},
        {"%b %d %Y %H:%M:%S", SPACED},
        {"%x %H:%M", SEC},
        {"%b %d %Y %H:%M", SPACED | SEC},
        {"%b %d %H:%M:%S", SPACED | YEAR},
        {"%b %d %H:%M", SPACED | YEAR | SEC},
        {"%b %d %Y", SPACED | HMS},
        {"%x", HMS},
        {"%b %d", SPACED | YEAR | HMS},
    };

    for (const auto &a : attempts) {
        bool parsed = qj_strptime(trimmed, a.format, &tm) != nullptr;
        if (!parsed && (a.how & SPACED))
            parsed = qj_strptime(spaced, a.format, &tm) != nullptr;
        if (!parsed) {
            DPRINTF(7, "locale date/time specified (%s) not valid when parsed in as '%s' format\n",
                    text, a.format);
            continue;
        }
        // Fills in what the format could not read. "Mar 5" matches the last entry and becomes that
        // day in the current year, at 23:59:59 with end_of_day set and at 00:00:00 without.
        if (a.how & YEAR)
            tm.tm_year = current_year;
        if (a.how & (SEC | HMS))
            tm.tm_sec = def_sec;
        if (a.how & HMS) {
            tm.tm_hour = def_hour;
            tm.tm_min = def_min;
        }
        // mktime would quietly carry values out of range into the next unit, so they are refused
        // here and the next format is tried.
        if (tm.tm_year < 0 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 ||
            tm.tm_mday > 31 || tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 ||
            tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 59) {
            DPRINTF(7,
                    "locale date/time specified is not valid: tm_sec = %d, tm_min = %d, "
                    "tm_hour = %d, tm_mday = %d, tm_mon = %d, tm_year = %d\n",
                    tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year);
            continue;
        }
        // A negative value leaves it to mktime to find out whether daylight time is in force on
        // that date.
        tm.tm_isdst = -1;
        return mktime(&tm);
    }
    return -1;
}
