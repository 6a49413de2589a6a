// Time strings, clock-time parsing and time policies.
//
// State: Timestr, per thread, the buffer i18n_timestr and ascii_timestr
// hand out.
#include "qvr/lib/client/timestr.h"

#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/attrvalue.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"

namespace {

constexpr int64_t Epoch_ticks = 116444736000000000LL;
constexpr int64_t Ticks_per_second = 10000000LL;
constexpr int Clock_code = 15022;

thread_local char Timestr[QVR_TIMESTR_SIZE];

long local_zone()
{
    tzset();
    return ::timezone;
}

errinfo *clock_error(int num, const char *text)
{
    return msg_create(num, Clock_code, text);
}

// One decimal part as strtol reads it: false with *err for no digits.
struct part {
    long value = 0;
    const char *end = nullptr;
    bool overflow = false;
};

part parse(const char *s)
{
    part p;
    errno = 0;
    char *end = nullptr;
    p.value = std::strtol(s, &end, 10);
    p.overflow = errno == ERANGE;
    p.end = end;
    return p;
}

const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

// The count and period texts of the first policy (the list's own texts).
errinfo *policy_texts(reslist *policies, char **count, char **period)
{
    attr *attrs = policies ? policies->res.attrs : nullptr;
    if (errinfo *err = get_attr_v(attrs, "number of periods", count))
        return err;
    return get_attr_v(attrs, "period", period);
}

}  // namespace

time_t win32filetimetounixtime(uint64_t filetime)
{
    if (filetime == 0)
        return 0;
    return static_cast<time_t>((static_cast<int64_t>(filetime) - Epoch_ticks) / Ticks_per_second);
}

time_t filetimetounixtime(uint64_t filetime)
{
    return win32filetimetounixtime(filetime);
}

uint64_t unixtimetowin32filetime(time_t t)
{
    if (t == 0)
        return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(t) * Ticks_per_second + Epoch_ticks);
}

uint64_t unixtimetofiletime(time_t t)
{
    return unixtimetowin32filetime(t);
}

char *i18n_timestr(const char *format, time_t t)
{
    struct tm tm {};
    if (!format || !qj_localtime_r(t, &tm))
        return nullptr;
    // Formatted wide first, so that a text that does not fit is refused
    // instead of cut.
    char wide[600];
    const size_t n = qj_strftime(wide, sizeof wide, format, &tm);
    if (n == 0 || n >= sizeof Timestr)
        return nullptr;
    std::memcpy(Timestr, wide, n + 1);
    return Timestr;
}

char *ascii_timestr(const char *format, time_t t)
{
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!c)
        return nullptr;
    const locale_t old = uselocale(c);
    char *out = i18n_timestr(format, t);
    uselocale(old);
    freelocale(c);
    return out;
}

void print_time_hh_mm_ss_usec(int64_t usec)
{
    if (usec <= 0 || (Debug <= 0 && Vflag < 2))
        return;
    const int32_t secs = static_cast<int32_t>(usec / 1000000);
    char total[32];
    std::snprintf(total, sizeof total, "%lld", static_cast<long long>(usec));
    msg_print(0, 51000, MSG_STDERR | MSG_LOG, "\ttime = %s microseconds, <%d:%.2d:%.2d.%.6d>\n",
              ARGDESC_STRING, total, ARGDESC_INT, inttostr(secs / 3600), ARGDESC_INT,
              inttostr((secs % 3600) / 60), ARGDESC_INT, inttostr(secs % 60), ARGDESC_INT,
              inttostr(static_cast<int>(usec % 1000000)));
}

int32_t hhmm_to_seconds(const char *text)
{
    if (!text)
        return 0;
    const long h = std::atol(text);
    const char *colon = std::strchr(text, ':');
    const long m = colon ? std::atol(colon + 1) : 0;
    return static_cast<int32_t>(h * 3600 + m * 60);
}

errinfo *validate_hhmm(const char *text, int32_t *seconds, int strict)
{
    text = text_or_empty(text);
    const part h = parse(text);
    if (h.end == text)
        return clock_error(157952, "Hours portion of time does not contain a number.\n");
    if (*h.end != ':')
        return clock_error(157953,
                           "The separator between the hours and minutes must be a colon.\n");
    if (h.overflow)
        return clock_error(157954, "Hours value overflow during conversion.\n");
    const char *ms = h.end + 1;
    const part m = parse(ms);
    if (m.end == ms)
        return clock_error(157955, "Minutes portion of the time does not contain a numer.\n");
    if (*m.end != '\0')
        return clock_error(157956,
                           "Non-numeric characters follow the minutes portion of the time.\n");
    if (m.overflow)
        return clock_error(157957, "Minutes value overflow during conversion.\n");
    if (h.value < 0 || (strict && h.value > 24))
        return clock_error(157958, "Hours value is out of range.\n");
    if (m.value < 0 || m.value > 59)
        return clock_error(157959, "Minutes value is out of range.\n");
    if (strict && h.value == 24 && m.value != 0)
        return clock_error(157960, "Hours can only be 24 if minutes are zero.\n");
    // Without strict the hours have no ceiling: keep the product in range.
    const long long s = (static_cast<long long>(h.value) * 60 + m.value) * 60;
    if (s > INT32_MAX)
        return clock_error(157958, "Hours value is out of range.\n");
    if (seconds)
        *seconds = static_cast<int32_t>(s);
    return nullptr;
}

errinfo *validate_hhmmtz(const char *text, int32_t *local_seconds, int32_t *zone_seconds)
{
    std::string copy = text_or_empty(text);
    size_t at = copy.find('+');
    if (at == std::string::npos)
        at = copy.find('-');
    const bool have_zone = at != std::string::npos;
    const bool east = have_zone && copy[at] == '+';
    std::string zone;
    if (have_zone) {
        zone = copy.substr(at + 1);
        copy.resize(at);
    }
    if (errinfo *inner = validate_hhmm(copy.c_str(), local_seconds, 1)) {
        errinfo *err = msg_create(157961, Clock_code, "Unable to validate localtime: %s",
                                  ARGDESC_ERRINFO, inner);
        err_free(inner);
        return err;
    }
    if (have_zone) {
        int32_t z = 0;
        if (errinfo *inner = validate_hhmm(zone.c_str(), &z, 1)) {
            errinfo *err = msg_create(157962, Clock_code, "Unable to validate timezone: %s",
                                      ARGDESC_ERRINFO, inner);
            err_free(inner);
            return err;
        }
        if (zone_seconds)
            *zone_seconds = east ? -z : z;
    } else if (zone_seconds) {
        *zone_seconds = static_cast<int32_t>(local_zone());
    }
    return nullptr;
}

errinfo *hhmmtz_to_seconds(const char *text, int32_t *seconds)
{
    int32_t local = 0, zone = 0;
    if (errinfo *err = validate_hhmmtz(text, &local, &zone))
        return err;
    long s = static_cast<long>(local) + zone - local_zone();
    if (s < 0)
        s += 86400;
    else if (s > 86400)
        s -= 86400;
    if (seconds)
        *seconds = static_cast<int32_t>(s);
    return nullptr;
}

errinfo *mktime_hhmmtzp(const char *text, time_t *t)
{
    int32_t s = 0;
    if (errinfo *err = hhmmtz_to_seconds(text, &s))
        return err;
    struct tm tm {};
    qj_localtime_r(qj_time(nullptr), &tm);
    tm.tm_hour = s / 3600;
    tm.tm_min = (s % 3600) / 60;
    tm.tm_sec = s % 60;
    if (t)
        *t = qj_mktime(&tm);
    return nullptr;
}

errinfo *timepolicy_reslist_fetch(resdb *db, const char *name, reslist **policies)
{
    if (!policies)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    *policies = nullptr;
    attr *query = nullptr;
    attrlist_set(&query, "type", "QVR policy");
    attrlist_set(&query, "name", text_or_empty(name));
    attr *selection = nullptr;
    attrlist_setlist(&selection, "number of periods", nullptr);
    attrlist_setlist(&selection, "period", nullptr);
    errinfo *err = resdb_query(db, query, selection, 1, policies);
    attrlist_free(query);
    attrlist_free(selection);
    if (err)
        return err;
    if (!*policies)
        return msg_create(100679, 35012, "'%s' resource '%s' is unknown.\n", ARGDESC_RESTYPE,
                          "33250:QVR policy", ARGDESC_STRING, text_or_empty(name));
    return nullptr;
}

errinfo *timepolicy_reslist_to_deltatime(reslist *policies, time_t *seconds)
{
    time_t dummy = 0;
    time_t &out = seconds ? *seconds : dummy;
    out = 0;
    char *count = nullptr, *period = nullptr;
    if (errinfo *err = policy_texts(policies, &count, &period))
        return err;
    const long n = std::atol(count);
    if (strcasecmp(period, "Minutes") == 0) {
        out = static_cast<time_t>(n) * 60;
    } else if (strcasecmp(period, "Hours") == 0) {
        out = static_cast<time_t>(n) * 3600;
    } else {
        char text[100];
        std::snprintf(text, sizeof text, "%s %s", count, period);
        // One "now" for the parse and the difference.
        const time_t now = qj_time(nullptr);
        out = qvr_getdatefrom(text, now) - now;
    }
    return nullptr;
}

errinfo *timepolicy_name_to_deltatime(resdb *db, const char *name, time_t *seconds)
{
    if (seconds)
        *seconds = 0;
    reslist *list = nullptr;
    errinfo *err = timepolicy_reslist_fetch(db, name, &list);
    if (!err)
        err = timepolicy_reslist_to_deltatime(list, seconds);
    reslist_free(list);
    return err;
}

errinfo *timepolicy_name_to_deltatime_string(resdb *db, const char *name, char *text, size_t size)
{
    reslist *list = nullptr;
    errinfo *err = timepolicy_reslist_fetch(db, name, &list);
    char *count = nullptr, *period = nullptr;
    if (!err)
        err = policy_texts(list, &count, &period);
    if (!err && text && size > 0)
        std::snprintf(text, size, "%s %s", count, period);
    reslist_free(list);
    return err;
}

time_t get_timeval_from_policy(const char *name)
{
    if (!name) {
        DPRINTF(1, "Invalid time policy passed for time conversion\n");
        return 0;
    }
    resdb *db = get_Svcdb();
    char text[256] = "";
    time_t when = 0;
    if (db) {
        if (errinfo *err = timepolicy_name_to_deltatime_string(db, name, text, sizeof text)) {
            msg_print(205140, 3, MSG_STDERR,
                      "Failed to convert time policy '%s' to a time value: %s\n", ARGDESC_STRING,
                      name, ARGDESC_ERRINFO, err);
            err_free(err);
            return 0;
        }
        when = qj_ret_time_roundup(qvr_getdate(text));
    }
    if (when == -1) {
        msg_print(205141, 55000, MSG_STDERR, "Time policy '%s' has an invalid time value: %s\n",
                  ARGDESC_STRING, name, ARGDESC_STRING, text);
        return 0;
    }
    if (when <= qj_time(nullptr)) {
        msg_print(205142, 53000, MSG_STDERR,
                  "Time policy '%s' must contain a date/time value in the future: '%s'\n",
                  ARGDESC_STRING, name, ARGDESC_STRING, text);
        return 0;
    }
    return when;
}
