// Date expressions: free-text times such as "now", "3 days ago",
// "last friday 17:00", "Mar 5, 2024 10:30 pm", "every 2 weeks" or a number of
// seconds, turned into seconds since the epoch relative to a base time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Token kinds of the grammar.
enum : int {
    QVR_GD_WORD = 258,
    QVR_GD_MONTH = 259,
    QVR_GD_DAY = 260,
    QVR_GD_MERIDIAN = 261,
    QVR_GD_NUMBER = 262,
    QVR_GD_ORDINAL = 263,
    QVR_GD_MINUTE_UNIT = 264,
    QVR_GD_DAY_REL = 265,
    QVR_GD_MONTH_UNIT = 266,
    QVR_GD_SEC_UNIT = 267,
    QVR_GD_ZONE = 268,
    QVR_GD_DAYZONE = 269,
    QVR_GD_LOCALZONE = 270,
    QVR_GD_GMT = 271,
    QVR_GD_GMT_MINUS = 272,
    QVR_GD_GMT_PLUS = 273,
    QVR_GD_AGO = 274,
    QVR_GD_EVERY = 275,
};

// What a text held (qvr_getdatefromex).
enum : uint32_t {
    QVR_GD_HAVE_DATE = 0x1,
    QVR_GD_HAVE_DAY = 0x2,
    QVR_GD_HAVE_EVERY = 0x4,
    QVR_GD_HAVE_REL = 0x8,
    QVR_GD_HAVE_TIME = 0x10,
    QVR_GD_HAVE_ZONE = 0x20,
};

// Each gives a time, or -1 when the text does not read.
time_t qvr_getdate(const char *text);
time_t qvr_getdatestrict(const char *text);
time_t qvr_getdatefrom(const char *text, time_t base);
time_t qvr_getrecurringdate(const char *text, time_t base);
time_t qvr_getdatefromex(const char *text, time_t base, uint32_t *flags);
// A day named without a time of day means its end (23:59:59), or now when
// that is earlier: today's date reaches the present moment.
time_t qvr_getendofday(const char *text);
time_t qvr_getendofdaystrict(const char *text);
time_t qvr_getdatetime_input(const char *text, int end_of_day, int *used_locale);
char *qvr_putdate(time_t t, char *buf, size_t size);

// The common operation of the entry points above.
time_t qvr_gd_get_date(const char *text, time_t base, int *have_time, uint32_t *flags);

// The parser on the current parse state: 0 matched, 1 syntax error or an
// aborting action, 2 stack exhausted. Callers hold the parser lock.
int Qvr_gd_parse();
extern int Qvr_gd_char;
extern int64_t Qvr_gd_lval;
extern int Qvr_gd_nerrs;
