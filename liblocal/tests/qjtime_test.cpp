// Times: special values, the settable clock, conversions, ISO 8601 and display texts against date.
#include "liblocal/text/qjtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "messages/codeset.h"
#include "testutil/test_clock.h"

namespace {

// The clock of the tests that set the time.
std::atomic<time_t> SetNow{0};
// Reads SetNow afresh on each call, so once this function is installed with testutil::set_clock a
// test moves time just by assigning to SetNow.
time_t set_clock()
{
    return SetNow.load();
}

// Two values stand for forever, this one and the 32-bit FOREVER32. Tests that take times feed
// both, because code that knows just one of them would treat the other as a date.
constexpr time_t FOREVER = QJ_TIME_FOREVER;
constexpr time_t FOREVER32 = 0x7FFFFFFF;
// Lies above the 32-bit range and numerically above FOREVER32, yet it ranks below forever in
// qj_time_cmp, so a plain numeric comparison of the two gives the wrong order.
constexpr time_t NEW_INDEF = 5748491471;
constexpr time_t SAMPLE = 1709644029;  // 2024-03-05 13:07:09 UTC
constexpr time_t SUMMER = 1720000000;  // 2024-07-03 09:46:40 UTC
// A time the system library cannot break down (the year overflows an int).
constexpr time_t UNCONVERTIBLE = 0x7FFFFFFFFFFFFFF0;

// tzset makes the C library take up the new TZ at once. Nothing puts the old zone back, so a test
// whose result depends on the zone must call this itself and not rely on the test before it.
void set_tz(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

// The date(1) utility's text of a time in a zone.
std::string date_text(const char *tz, time_t t, const char *format)
{
    // The zone and locale are set for the child command alone, so the answer does not depend on
    // the TZ or locale of the test process. For SAMPLE in UTC with "%F" the command is TZ=UTC
    // LC_ALL=C date -d @1709644029 '+%F'. The single quotes keep spaces in the format together, so
    // a format must not contain a quote itself.
    std::string cmd = std::string("TZ=") + tz + " LC_ALL=C date -d @" + std::to_string(t) + " '+" +
                      format + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    char buf[256] = "";
    // With no output from the command the buffer is made an empty string, so a failed date shows
    // up as a mismatch against the expected text.
    if (!fgets(buf, sizeof buf, p))
        buf[0] = '\0';
    pclose(p);
    // strcspn gives the index of the newline, or of the terminator when there is none, so the
    // write stays in bounds either way.
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

TEST(QjTimeSpecial, ForeverAndNewIndefinite)
{
    EXPECT_TRUE(qj_is_forever_time(FOREVER32));
    EXPECT_TRUE(qj_is_forever_time(FOREVER));
    // One second below the 32-bit forever is still an ordinary time: the check is for exact
    // values, not for a range.
    EXPECT_FALSE(qj_is_forever_time(FOREVER32 - 1));
    EXPECT_FALSE(qj_is_forever_time(NEW_INDEF));
    EXPECT_TRUE(qj_is_new_indefinite_time(NEW_INDEF));
    EXPECT_FALSE(qj_is_new_indefinite_time(FOREVER));
    // As unsigned 32-bit offsets, -1 is 0xFFFFFFFF and -3 is 0xFFFFFFFD, the two top values that
    // the conversion table in the next test turns back into forever and new indefinite.
    EXPECT_TRUE(qj_is_forever_timeoffset(-1));
    EXPECT_TRUE(qj_is_new_indefinite_timeoffset(-3));
    EXPECT_FALSE(qj_is_forever_timeoffset(-3));
    EXPECT_EQ(qj_forever_timeoffset(), -1);
    EXPECT_EQ(qj_new_indefinite_timeoffset(), -3);
    // 2152-02-29 11:11:11 UTC, as date(1) reads it.
    EXPECT_EQ(date_text("UTC", NEW_INDEF, "%Y-%m-%d %H:%M:%S"), "2152-02-29 11:11:11");
}

TEST(QjTimeSpecial, OffsetsBothWays)
{
    const time_t base = 1000000000;
    // Offsets too large for 32 bits stop at 0xFFFFFFFE, because 0xFFFFFFFF is kept for forever.
    // FOREVER32 gives that marker too, although its plain difference, 1147483647, would fit. New
    // indefinite is not clamped: its difference 4748491471 is expected as its low 32 bits,
    // 453524175.
    struct {
        time_t t, base;
        uint32_t off;
    } to_off[] = {
        {base + 5, base, 5},
        {base + 0xFFFFFFFFLL, base, 0xFFFFFFFE},
        {base + 0xFFFFFFFELL, base, 0xFFFFFFFE},
        {FOREVER, base, 0xFFFFFFFF},
        {FOREVER32, base, 0xFFFFFFFF},
        {NEW_INDEF, base, static_cast<uint32_t>(NEW_INDEF - base)},
    };
    for (const auto &c : to_off)
        EXPECT_EQ(qj_time64_to_offset(c.t, c.base), c.off) << c.t;

    // A base that is forever wins over any offset, as the row with offset 5 shows. 0x7FFFFFFE + 1
    // lands on 0x7FFFFFFF, which would read as forever, so new indefinite is expected; from base 0
    // the same sum is expected one second lower. 0xFFFFFFFC is the largest offset in the table
    // that is simply added: 1000000000 + 4294967292 = 5294967292.
    struct {
        uint32_t off;
        time_t base, t;
    } to_time[] = {
        {5, base, base + 5},
        {0xFFFFFFFF, base, FOREVER},
        {0xFFFFFFFE, base, NEW_INDEF},
        {0xFFFFFFFD, base, NEW_INDEF},
        {5, FOREVER32, FOREVER},
        {1, FOREVER32 - 1, NEW_INDEF},
        {1, 0x7FFFFFFD, FOREVER32 - 1},
        {0x7FFFFFFF, 0, FOREVER32 - 1},
        {0xFFFFFFFC, base, base + 0xFFFFFFFCLL},
    };
    for (const auto &c : to_time)
        EXPECT_EQ(qj_timeoffset_to_64(c.off, c.base), c.t) << c.off << " " << c.base;
}

TEST(QjTimeSpecial, Widths)
{
    // Narrowing saturates instead of cutting bits off: -5 becomes -1, and 0x80000000, the first
    // value past the signed 32-bit range, becomes the 32-bit forever.
    EXPECT_EQ(qj_time64_to_32(-5), -1);
    EXPECT_EQ(qj_time64_to_32(0x80000000LL), FOREVER32);
    EXPECT_EQ(qj_time64_to_32(FOREVER), FOREVER32);
    EXPECT_EQ(qj_time64_to_32(FOREVER32), FOREVER32);
    EXPECT_EQ(qj_time64_to_32(12345), 12345);
}

TEST(QjTimeCompare, ForeverValuesAreEqual)
{
    // The result is exactly -1, 0 or 1. NEW_INDEF against FOREVER32 is the row a subtraction would
    // fail, since 5748491471 is the larger number but must sort first.
    struct {
        time_t a, b;
        int r;
    } cases[] = {
        {FOREVER32, FOREVER, 0},
        {FOREVER, FOREVER32, 0},
        {5, FOREVER, -1},
        {FOREVER, 5, 1},
        {NEW_INDEF, FOREVER32, -1},
        {7, 7, 0},
        {-1, 0, -1},
        {FOREVER32 - 1, FOREVER32, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qj_time_cmp(c.a, c.b), c.r) << c.a << " " << c.b;
}

TEST(QjTimeRetention, MaxAndRoundup)
{
    // Berlin is used because its local day ends at a different instant from the UTC day, so
    // rounding in UTC by mistake would be noticed.
    set_tz("Europe/Berlin");
    time_t now = time(nullptr);
    EXPECT_FALSE(qj_is_ret_time_max(0));
    EXPECT_FALSE(qj_is_ret_time_max(FOREVER));
    EXPECT_FALSE(qj_is_ret_time_max(FOREVER32));
    // The limit lies about 2^32 seconds ahead of the present. The 100 extra seconds keep this time
    // beyond it even if the clock ticks between reading now and the call.
    EXPECT_TRUE(qj_is_ret_time_max(now + 0x100000000LL + 100));
    EXPECT_FALSE(qj_is_ret_time_max(now + 0xFFFFFFFFLL - 100));
    EXPECT_FALSE(qj_is_ret_time_max(-0x7FFFFFFFFFFFFFF0));  // no overflow

    // Round-up is the last second of the local day, checked with date(1).
    for (time_t t : {SAMPLE, SUMMER}) {
        // SAMPLE is 14:07:09 in Berlin, so 35570 seconds are added and the result is 1709679599.
        // SUMMER is 11:46:40 there and gains 43999, which covers daylight saving time as well.
        time_t r = qj_time_roundup(t);
        EXPECT_EQ(date_text("Europe/Berlin", r, "%H:%M:%S"), "23:59:59");
        EXPECT_EQ(date_text("Europe/Berlin", r, "%F"), date_text("Europe/Berlin", t, "%F"));
    }
    EXPECT_EQ(qj_time_roundup(FOREVER), FOREVER);
    EXPECT_EQ(qj_time_roundup(FOREVER32), FOREVER32);
    // A time without broken-down fields has no local day to end, so it is expected back unchanged.
    EXPECT_EQ(qj_time_roundup(UNCONVERTIBLE), UNCONVERTIBLE);

    // Retention round-up only applies more than a day ahead.
    testutil::set_clock(set_clock);
    SetNow = 1700000000;
    // The two sides of the limit: 86399 seconds ahead is left as it is, while exactly 86400 is
    // already rounded. The far time is 23:13:20 on 15 November 2023 in Berlin, so it moves by 2799
    // seconds to 1700089199.
    time_t near = SetNow + 86399;
    EXPECT_EQ(qj_ret_time_roundup(near), near);
    time_t far = SetNow + 86400;
    time_t rf = qj_ret_time_roundup(far);
    EXPECT_EQ(date_text("Europe/Berlin", rf, "%H:%M:%S"), "23:59:59");
    EXPECT_EQ(date_text("Europe/Berlin", rf, "%F"), date_text("Europe/Berlin", far, "%F"));
    EXPECT_EQ(qj_ret_time_roundup(FOREVER), FOREVER);
    EXPECT_EQ(qj_ret_time_roundup(FOREVER32), FOREVER32);
    // The installed clock is shared by the whole process, so it has to be taken out again or later
    // tests would run at SetNow.
    testutil::set_clock(nullptr);
}

TEST(QjTimeClock, TimevalsAndServiceTime)
{
    // The difference is second argument minus first: 12.1 - 10.9 = 1.2 seconds. The microseconds
    // come out as -800000, so one second is borrowed, leaving 1 second and 200000 microseconds.
    struct timeval a = {10, 900000}, b = {12, 100000};
    struct timeval d = timeval_diff(a, b);
    EXPECT_EQ(d.tv_sec, 1);
    EXPECT_EQ(d.tv_usec, 200000);
    EXPECT_EQ(gettimediff_usec(a, b), 1200000);
    struct timeval c = {10, 100000}, e = {10, 300000};
    EXPECT_EQ(gettimediff_usec(c, e), 200000);
    // Equal microseconds borrow nothing: whole seconds and no microseconds.
    struct timeval whole = timeval_diff(c, {13, 100000});
    EXPECT_EQ(whole.tv_sec, 3);
    EXPECT_EQ(whole.tv_usec, 0);

    // The real clock is read before and after the call, so the check holds even when a second
    // passes in between.
    const time_t before = time(nullptr);
    time_t out = 0;
    time_t t = qj_time(&out);
    EXPECT_EQ(t, out);
    EXPECT_GE(t, before);
    EXPECT_LE(t, time(nullptr));

    // The service clock under a clock the test moves.
    testutil::set_clock(set_clock);
    SetNow = 1700000000;
    // svc_time keeps the first time it reads until the next reset. Without this call it could
    // answer with a time stored before the test clock was installed.
    svc_time_reset();
    EXPECT_EQ(svc_time(), 1700000000);
    SetNow = 1700000002;
    EXPECT_EQ(qj_time(nullptr), 1700000002);
    struct timeval tv {};
    EXPECT_EQ(qj_gettimeofday_current_time(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 1700000002) << "the time of day reads the test clock";
    EXPECT_EQ(svc_time(), 1700000000);  // one time for the whole round
    svc_time_reset();
    EXPECT_EQ(svc_time(), 1700000002);
    // The clock stands at the 32-bit forever value itself, and qj_time is expected to step back
    // one second so that the result stays an ordinary time.
    SetNow = QJ_TIME_FOREVER32;
    EXPECT_EQ(qj_time(nullptr), QJ_TIME_FOREVER32 - 1) << "a real time never reads as forever";
    testutil::set_clock(nullptr);
    // Removing the test clock is not enough: the stored service time, 1700000002, would still be
    // returned here and in later tests until a reset.
    svc_time_reset();
    EXPECT_GE(svc_time(), before);
    EXPECT_LE(svc_time(), time(nullptr));
}

// A pause a test replaces moves the test's clock and waits for nothing;
// without the replacement the thread sleeps again.
TEST(QjTimeClock, PausesGoThroughTheSleepATestSets)
{
    // Static storage lets the lambda below use the vector without capturing it. It outlives the
    // test body, so it is cleared first in case the test runs again in the same process.
    static std::vector<int> slept;
    slept.clear();
    testutil::set_clock(set_clock);
    SetNow = 1700000000;
    testutil::set_sleep([](int ms) {
        slept.push_back(ms);
        // Whole seconds count: 30000 ms adds 30 and 1500 ms adds 1, which gives the 1700000031
        // expected below.
        SetNow += ms / 1000;
    });
    qj_sleep_ms(30000);
    qj_sleep_ms(1500);
    EXPECT_EQ(slept, (std::vector<int>{30000, 1500}));
    EXPECT_EQ(qj_time(nullptr), 1700000031);
    testutil::set_sleep(nullptr);
    // This pause really happens. The list staying at two entries proves that the replacement is
    // gone.
    qj_sleep_ms(1);
    EXPECT_EQ(slept.size(), 2u);
    testutil::set_clock(nullptr);
}

TEST(QjTimeConvert, MktimeRestoresOnFailure)
{
    set_tz("UTC");
    // The fields mean 23:59:10 on 31 December 1969, which is -50 in UTC. Plain mktime could return
    // that and rewrite the fields; qj_mktime is expected to answer -1 and leave them as they were.
    struct tm tm = {};
    tm.tm_year = 69;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 58;
    tm.tm_sec = 70;  // normalised by a successful call; kept by a failing one
    struct tm before = tm;
    EXPECT_EQ(qj_mktime(&tm), -1);
    // Field by field: struct tm has padding that copies need not keep.
    auto fields = [](const struct tm &t) {
        return std::vector<long>{t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday,  t.tm_mon,
                                 t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst, t.tm_gmtoff};
    };
    EXPECT_EQ(fields(tm), fields(before));
    EXPECT_EQ(tm.tm_zone, before.tm_zone);
    tm.tm_year = 124;
    // timegm normalises the structure it is given, so it works on a copy and qj_mktime2 still sees
    // 70 seconds. A successful call turns 23:58:70 into 23:59:10, hence the 10 below.
    struct tm copy = tm;
    const time_t want = timegm(&copy);
    EXPECT_EQ(qj_mktime2(&tm), want);
    EXPECT_EQ(tm.tm_sec, 10);

    set_tz("Europe/Berlin");
    struct tm w;
    ASSERT_NE(qj_localtime_r(SAMPLE, &w), nullptr);
    // The offset is in seconds east of Greenwich and includes daylight saving time: 3600 in March,
    // 7200 in July.
    EXPECT_EQ(seceastgmt(&w), 3600);
    ASSERT_NE(qj_localtime_r(SUMMER, &w), nullptr);
    EXPECT_EQ(seceastgmt(&w), 7200);
    EXPECT_EQ(std::string(qjettzname()), date_text("Europe/Berlin", time(nullptr), "%Z"));
    char buf[64];
    ASSERT_NE(qj_ctime_r(SAMPLE, buf), nullptr);
    EXPECT_STREQ(buf, "Tue Mar  5 14:07:09 2024\n");
}

TEST(QjTimeIso8601, FormatsMatchDate)
{
    // The three zones give a zero, a positive and a negative offset, and the two times fall on
    // either side of the daylight saving change.
    for (const char *tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
        set_tz(tz);
        for (time_t t : {SAMPLE, SUMMER}) {
            char buf[64];
            size_t n = qj_str8601_time(buf, sizeof buf, t);
            EXPECT_EQ(std::string(buf), date_text(tz, t, "%Y-%m-%dT%T%z"));
            EXPECT_EQ(n, strlen(buf));
            // The compz form is in UTC whatever the local zone is, which is why it is compared
            // with date in UTC. The last argument set to 1 drops the separators: SAMPLE becomes
            // 20240305T130709Z.
            qj_str8601_time_compz(buf, sizeof buf, t, 1);
            EXPECT_EQ(std::string(buf), date_text("UTC", t, "%Y%m%dT%H%M%SZ"));
            qj_str8601_time_compz(buf, sizeof buf, t, 0);
            EXPECT_EQ(std::string(buf), date_text("UTC", t, "%Y-%m-%dT%H:%M:%SZ"));
            // The comp form is local time with no zone mark, so the text alone does not fix the
            // instant: SAMPLE gives 20240305T140709 in Berlin and 20240305T080709 in New York.
            qj_str8601_time_comp(buf, sizeof buf, t, 1);
            EXPECT_EQ(std::string(buf), date_text(tz, t, "%Y%m%dT%H%M%S"));
            qj_str8601_time_comp(buf, sizeof buf, t, 0);
            EXPECT_EQ(std::string(buf), date_text(tz, t, "%Y-%m-%dT%H:%M:%S"));
        }
    }
    char buf[64];
    EXPECT_EQ(qj_str8601_time(buf, sizeof buf, UNCONVERTIBLE), 0u);
    EXPECT_EQ(qj_str8601_time_compz(buf, sizeof buf, UNCONVERTIBLE, 1), 0u);
}

TEST(QjTimeIso8601, ParseNamesTheInstant)
{
    for (const char *tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
        set_tz(tz);
        // The zone in the text decides, not the process zone, so the same results are expected in
        // each pass of the loop. For example 18:37:09 less 5:30 is 13:07:09 UTC. Text that cannot
        // be parsed gives 0, not -1.
        struct {
            const char *text;
            time_t t;
        } cases[] = {
            {"2024-03-05T14:07:09+0100", SAMPLE},
            {"2024-03-05T08:07:09-0500", SAMPLE},
            {"2024-03-05T13:07:09+0000", SAMPLE},
            {"2024-03-05T18:37:09+0530", SAMPLE},
            {"20240305T130709Z", SAMPLE},
            {"2024-03-05T13:07:09Z", SAMPLE},
            {"not a time", 0},
            {"", 0},
        };
        for (const auto &c : cases)
            EXPECT_EQ(qj_8601ptime(c.text), c.t) << tz << " " << c.text;

        // Without a zone the fields are local time, as mktime reads them.
        for (const char *text : {"2024-07-03T11:46:40", "20240703T114640"}) {
            struct tm tm = {};
            tm.tm_year = 124;
            tm.tm_mon = 6;
            tm.tm_mday = 3;
            tm.tm_hour = 11;
            tm.tm_min = 46;
            tm.tm_sec = 40;
            // -1 lets mktime work out daylight saving time. Leaving 0 would claim standard time
            // and put the July result an hour off in Berlin and New York.
            tm.tm_isdst = -1;
            EXPECT_EQ(qj_8601ptime(text), mktime(&tm)) << tz << " " << text;
        }
        // Round trip of the library's own texts.
        char buf[64];
        qj_str8601_time(buf, sizeof buf, SUMMER);
        EXPECT_EQ(qj_8601ptime(buf), SUMMER) << buf;
        qj_str8601_time_compz(buf, sizeof buf, SUMMER, 1);
        EXPECT_EQ(qj_8601ptime(buf), SUMMER) << buf;
        // This text has no zone, so it comes back to the same instant just because TZ is the same
        // for writing and reading.
        qj_str8601_time_comp(buf, sizeof buf, SUMMER, 0);
        EXPECT_EQ(qj_8601ptime(buf), SUMMER) << buf;
    }
    EXPECT_EQ(qj_8601ptime(nullptr), 0);
}

TEST(QjTimeDisplay, TextsMatchDate)
{
    set_tz("Europe/Berlin");
    // The C locale fixes the names and the order of %x and %X, so that these texts can be compared
    // with date run under LC_ALL=C.
    setlocale(LC_ALL, "C");
    char buf[700];
    EXPECT_STREQ(gmt_ctime(SAMPLE, buf, sizeof buf), "Tue Mar  5 14:07:09 GMT+0100 2024");
    EXPECT_STREQ(gmt_ctime(SUMMER, buf, sizeof buf), "Wed Jul  3 11:46:40 GMT+0200 2024");
    EXPECT_STREQ(i18n_gmt_ctime(SAMPLE, buf, sizeof buf), "Tue Mar  5 14:07:09 GMT+0100 2024");
    // An offset of -12600 seconds must come out as -0330. Splitting a negative number into hours
    // and minutes carelessly would spoil the sign or the minutes.
    set_tz("America/St_Johns");  // a zone with half hours west of UTC
    EXPECT_STREQ(gmt_ctime(SAMPLE, buf, sizeof buf), "Tue Mar  5 09:37:09 GMT-0330 2024");
    set_tz("Europe/Berlin");

    EXPECT_STREQ(nctime(SAMPLE, buf, sizeof buf), "Tue Mar  5 14:07:09 2024");
    EXPECT_EQ(strlen(nctime(SUMMER, buf, sizeof buf)), 24u);
    // short_time and long_time fill a one-digit month with a blank, while log_entry_time writes a
    // zero: " 3/05/24" against "03/05/24".
    EXPECT_EQ(std::string(short_time(SAMPLE, buf, sizeof buf)), " 3/05/24");
    EXPECT_EQ(std::string(long_time(SAMPLE, buf, sizeof buf)), " 3/05/24 14:07:09");
    EXPECT_EQ(std::string(log_entry_time(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%m/%d/%y %H:%M:%S"));
    EXPECT_EQ(std::string(log_i18n_long_time(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%Y_%m_%d.%H_%M_%S"));
    EXPECT_EQ(std::string(i18n_long_time(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%x %X"));
    EXPECT_EQ(std::string(i18n_long_date_time(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%x %X"));
    EXPECT_EQ(std::string(i18n_short_time(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%x"));
    EXPECT_EQ(std::string(i18n_time_only(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%X"));
    EXPECT_EQ(std::string(i18n_day_hm(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%a %X"));
    EXPECT_EQ(std::string(i18n_nctime(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%c"));
    EXPECT_EQ(std::string(i18n_date_time(SAMPLE, buf, sizeof buf)),
              date_text("Europe/Berlin", SAMPLE, "%c"));
    // Unlike its neighbours this function returns the length of the text and not the buffer, so
    // both are checked.
    int n = i18n_date_hhmm(SAMPLE, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), date_text("Europe/Berlin", SAMPLE, "%x %H:%M"));
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));

    // Static buffers for an absent one.
    EXPECT_STREQ(short_time(SAMPLE, nullptr, 0), " 3/05/24");
    EXPECT_STREQ(log_entry_time(SAMPLE, nullptr, 0),
                 date_text("Europe/Berlin", SAMPLE, "%m/%d/%y %H:%M:%S").c_str());
}

TEST(QjTimeDisplay, ForeverAndUnconvertible)
{
    set_tz("UTC");
    setlocale(LC_ALL, "C");
    char buf[700];
    using fn = char *(*)(time_t, char *, size_t);
    // These functions share one signature and can be run in a loop. i18n_date_hhmm returns an int
    // and does not fit the table.
    const fn with_forever[] = {gmt_ctime,      i18n_gmt_ctime,     nctime,
                               i18n_nctime,    i18n_date_time,     short_time,
                               long_time,      i18n_long_time,     i18n_long_date_time,
                               log_entry_time, log_i18n_long_time, i18n_short_time,
                               i18n_time_only};
    for (fn f : with_forever) {
        EXPECT_STREQ(f(FOREVER, buf, sizeof buf), "forever");
        EXPECT_STREQ(f(FOREVER32, buf, sizeof buf), "forever");
    }
    // "forever" stays within a small buffer.
    char small[4];
    // Four bytes hold three characters and the terminator, so the word is cut and still ends
    // properly.
    EXPECT_STREQ(nctime(FOREVER, small, sizeof small), "for");

    // The fallback text differs from function to function. Those of short_time and long_time are
    // as wide as the normal text, 8 and 17 characters, so columns stay aligned.
    EXPECT_STREQ(short_time(UNCONVERTIBLE, buf, sizeof buf), " no date");
    EXPECT_STREQ(long_time(UNCONVERTIBLE, buf, sizeof buf), "-----no time-----");
    EXPECT_STREQ(gmt_ctime(UNCONVERTIBLE, buf, sizeof buf), "bad");
    // -1 is a valid second before 1970 for the system library, but here it is treated as an error
    // value.
    EXPECT_STREQ(gmt_ctime(-1, buf, sizeof buf), "bad");
    EXPECT_STREQ(log_entry_time(UNCONVERTIBLE, buf, sizeof buf), "no-time");
    EXPECT_STREQ(i18n_long_time(UNCONVERTIBLE, buf, sizeof buf), "-----no time-----");
    EXPECT_STREQ(i18n_short_time(UNCONVERTIBLE, buf, sizeof buf), "no date");
    EXPECT_STREQ(i18n_time_only(UNCONVERTIBLE, buf, sizeof buf), "no time");
    EXPECT_STREQ(i18n_day_hm(UNCONVERTIBLE, buf, sizeof buf), "");
    EXPECT_STREQ(nctime(UNCONVERTIBLE, buf, sizeof buf), "");
    EXPECT_EQ(i18n_date_hhmm(UNCONVERTIBLE, buf, sizeof buf), 17);
    EXPECT_STREQ(buf, "-----no time-----");
}

TEST(QjTimeDisplay, LogTimeWithMicroseconds)
{
    set_tz("UTC");
    char buf[620];
    // A buffer of 600 bytes is refused, though the text needs just 25, and 620 is accepted. A
    // caller has to check for null when its buffer is small.
    EXPECT_EQ(log_entry_time_usec(buf, 600), nullptr);
    EXPECT_EQ(log_entry_time_usec(nullptr, 700), nullptr);
    // The second may change during the call, so the text may match the time read before or the one
    // read after.
    time_t before = time(nullptr);
    ASSERT_EQ(log_entry_time_usec(buf, sizeof buf), buf);
    time_t after = time(nullptr);
    // mm/dd/yy HH:MM:SS.uuuuuu
    ASSERT_EQ(strlen(buf), 24u) << buf;
    EXPECT_EQ(buf[17], '.');
    std::string secs(buf, 17);
    EXPECT_TRUE(secs == date_text("UTC", before, "%m/%d/%y %H:%M:%S") ||
                secs == date_text("UTC", after, "%m/%d/%y %H:%M:%S"))
        << buf;
    // is_digits accepts an empty string, so this proves six digits only together with the length
    // of 24 checked above: 17 for date and time, 1 for the point, 6 for the microseconds.
    EXPECT_TRUE(is_digits(buf + 18));
}

TEST(QjTimeDisplay, FormatStringAndDigits)
{
    char buf[64];
    // The text is 20 characters long and needs 21 bytes with its terminator. When it does not fit,
    // the result is empty and not a shortened text.
    EXPECT_STREQ(get_date_display_format_string(buf, 20, 0), "");
    EXPECT_STREQ(get_date_display_format_string(buf, 21, 0), "(qvr_getdate format)");
    EXPECT_STREQ(get_date_display_format_string(buf, sizeof buf, 1), "(locale format)");
    EXPECT_STREQ(get_date_display_format_string(nullptr, 0, 1), "(locale format)");
    EXPECT_TRUE(is_digits("0123456789"));
    EXPECT_TRUE(is_digits(""));
    EXPECT_FALSE(is_digits("12a"));
    EXPECT_FALSE(is_digits("-1"));
}

// Takes the full year but a month counted from 0, so 2 is March. The fields are read in the zone
// set by set_tz, and -1 for tm_isdst leaves daylight saving time to mktime.
time_t local_fields(int year, int mon, int day, int h, int m, int s)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST(QjTimeLocaleParse, CLocaleForms)
{
    set_tz("Europe/Berlin");
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    struct tm now;
    time_t t = time(nullptr);
    // Texts without a year are expected to mean the current local year, so it is taken from the
    // clock instead of being written into the table.
    localtime_r(&t, &now);
    const int year = now.tm_year + 1900;

    EXPECT_EQ(locale_datetime_string_to_UTC("Jan 5 10:30", 0), local_fields(year, 0, 5, 10, 30, 0));
    EXPECT_EQ(locale_datetime_string_to_UTC("Jan 5 10:30", 1),
              local_fields(year, 0, 5, 10, 30, 59));
    // The first call is repeated after one with the flag set, to show that the 59 seconds filled
    // in there do not carry over.
    EXPECT_EQ(locale_datetime_string_to_UTC("Jan 5 10:30", 0), local_fields(year, 0, 5, 10, 30, 0));

    // With the flag set, the parts missing from the text are filled to their end: "14:07" becomes
    // 14:07:59 and a date alone becomes 23:59:59. With 0 they are filled with zeros. Leading
    // blanks are skipped, and an impossible date such as 13/45/24 gives -1.
    struct {
        const char *text;
        int eod;
        time_t want;
    } cases[] = {
        {"Tue Mar  5 14:07:09 2024", 0, SAMPLE},
        {"03/05/24 14:07:09", 0, SAMPLE},
        {"Mar 5 2024 14:07:09", 0, SAMPLE},
        {"  Mar 5 2024 14:07", 0, local_fields(2024, 2, 5, 14, 7, 0)},
        {"03/05/24 14:07", 1, local_fields(2024, 2, 5, 14, 7, 59)},
        {"Jul 3 2024", 0, local_fields(2024, 6, 3, 0, 0, 0)},
        {"Jul 3 2024", 1, local_fields(2024, 6, 3, 23, 59, 59)},
        {"07/03/24", 1, local_fields(2024, 6, 3, 23, 59, 59)},
        {"Jul 3", 0, local_fields(year, 6, 3, 0, 0, 0)},
        {"Jul 3 11:46:40", 0, local_fields(year, 6, 3, 11, 46, 40)},
        {"13/45/24", 0, -1},
        {"garbage", 0, -1},
        {"", 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(locale_datetime_string_to_UTC(c.text, c.eod), c.want) << c.text;
    EXPECT_EQ(locale_datetime_string_to_UTC(nullptr, 0), -1);

    // The length limit counts trailing blanks: the same date is refused at 600 characters and
    // accepted at 599.
    std::string long_text(600, ' ');
    long_text.replace(0, 10, "Jan 5 2024");
    EXPECT_EQ(locale_datetime_string_to_UTC(long_text.c_str(), 0), -1);
    long_text.resize(599);
    EXPECT_EQ(locale_datetime_string_to_UTC(long_text.c_str(), 0),
              local_fields(2024, 0, 5, 0, 0, 0));
}

TEST(QjTimeLocaleParse, GermanDates)
{
    set_tz("Europe/Berlin");
    // The code-set converters take the environment's locale on first use when
    // the library was not started; open them before choosing the test locale.
    get_ansi_codeset();
    get_utf8_codeset();
    if (!setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 not installed";
    // %x is dd.mm.yyyy in this locale.
    EXPECT_EQ(locale_datetime_string_to_UTC("05.03.2024 14:07:09", 0), SAMPLE);
    EXPECT_EQ(locale_datetime_string_to_UTC("05.03.2024", 1), local_fields(2024, 2, 5, 23, 59, 59));
    char buf[700];
    EXPECT_EQ(std::string(i18n_short_time(SAMPLE, buf, sizeof buf)), "05.03.2024");
    // The locale branch of the GMT text uses the locale's names.
    std::string g = i18n_gmt_ctime(SAMPLE, buf, sizeof buf);
    EXPECT_NE(g.find("GMT+0100 2024"), std::string::npos) << g;
    // rfind with position 0 can match just at the start, so this is a prefix test. 5 March 2024 is
    // a Tuesday, which German shortens to "Di".
    EXPECT_EQ(g.rfind("Di", 0), 0u) << g;
    // setlocale acts on the whole process, so the C locale is put back for whatever runs next.
    setlocale(LC_ALL, "C");
}

}  // namespace
