// Date expressions against GNU date: zones, flags, recurrences, locale input and syntax errors.
#include "liblocal/text/qjdateexpr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"

namespace {

// The zone must reach both sides of a comparison: tzset makes this process reread TZ, and the date
// command started by popen inherits it from the environment. So this is called before gnu_date or
// a parse.
void set_tz(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

// Seconds of a date text as GNU date reads it, in the current TZ.
time_t gnu_date(const std::string &text)
{
    // The text sits inside single quotes of a shell command, so it must not hold a single quote
    // itself. Messages of date are dropped, which leaves a rejected text with no output at all.
    std::string cmd = "date -d '" + text + "' +%s 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -2;
    char buf[64] = "";
    // No line read means that date refused the text, and the answer is -2. That differs from the
    // -1 of the code under test, so an unreadable row is not mistaken for an expected rejection.
    const bool got = fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    return got ? static_cast<time_t>(strtoll(buf, nullptr, 10)) : -2;
}

// One row of the table below: text is parsed with base as the current time. For example "1 month"
// from 2024-01-31 08:00 gives 2024-02-29 08:00, because the day is held to the end of the shorter
// month.
struct date_case {
    const char *text;
    const char *base;      // GNU date text of the base time
    const char *expected;  // GNU date text of the result; nullptr: -1
};

// New York: daylight time starts 2024-03-10 and ends 2024-11-03.
const date_case Date_cases[] = {
    {"", "2024-03-12 15:45:10", "2024-03-12 15:45:10"},
    {"now", "2024-03-12 15:45:10", "2024-03-12 15:45:10"},
    {"today", "2024-03-12 15:45:10", "2024-03-12 00:00"},
    {"tomorrow", "2024-03-12 15:45:10", "2024-03-13 00:00"},
    {"tomorrow", "2024-03-09 15:00", "2024-03-10 00:00"},
    {"yesterday", "2024-03-11 09:00", "2024-03-10 00:00"},
    {"1700000000", "2024-03-12 15:45:10", "@1700000000"},
    {"1730", "2024-03-12 15:45:10", "2024-03-12 17:30"},
    {"10:30 pm", "2024-03-12 15:45:10", "2024-03-12 22:30"},
    {"10:30:15 am", "2024-03-12 15:45:10", "2024-03-12 10:30:15"},
    {"12:00 am", "2024-03-12 15:45:10", "2024-03-12 00:00"},
    {"12:00 pm", "2024-03-12 15:45:10", "2024-03-12 12:00"},
    {"Mar 5, 2024", "2024-03-12 15:45:10", "2024-03-05 00:00"},
    {"Mar 5, 2024 10:30 pm", "2024-03-12 15:45:10", "2024-03-05 22:30"},
    {"3/5/24", "2024-03-12 15:45:10", "2024-03-05 00:00"},
    {"12/25/2024 23:59:59", "2024-03-12 15:45:10", "2024-12-25 23:59:59"},
    {"5 mar 2024", "2024-03-12 15:45:10", "2024-03-05 00:00"},
    {"sep. 5", "2024-03-12 15:45:10", "2024-09-05 00:00"},
    {"Mar 5 2024", "2024-03-12 15:45:10", "2024-03-05 20:24"},
    {"last monday", "2024-03-13 15:45:10", "2024-03-11 00:00"},
    {"monday", "2024-03-11 15:45:10", "2024-03-18 00:00"},
    {"sat", "2024-03-12 15:45:10", "2024-03-16 00:00"},
    {"next friday 17:00", "2024-03-12 15:45:10", "2024-03-15 17:00"},
    {"second friday", "2024-03-12 15:45:10", "2024-03-22 00:00"},
    {"3 days ago", "2024-03-12 15:45:10", "2024-03-09 15:45:10"},
    {"2 weeks ago", "2024-03-12 15:45:10", "2024-02-27 15:45:10"},
    {"3 days", "2024-11-01 12:00", "2024-11-04 12:00"},
    {"next month", "2024-03-12 15:45:10", "2024-04-12 15:45:10"},
    {"1 month", "2024-01-31 08:00", "2024-02-29 08:00"},
    {"2 hours", "2024-03-12 15:45:10", "2024-03-12 17:45:10"},
    {"90 seconds ago", "2024-03-12 15:45:10", "2024-03-12 15:43:40"},
    {"1 sec ago", "2024-03-12 15:45:10", "2024-03-12 15:45:09"},
    {"1 second ago", "2024-03-12 15:45:10", nullptr},  // "second" is the ordinal
    {"12:00 GMT+0200", "2024-03-12 15:45:10", "2024-03-12 10:00 UTC"},
    {"12:00 GMT+2", "2024-03-12 15:45:10", "2024-03-12 11:58 UTC"},
    {"12:00 GMT-05:30", "2024-03-12 15:45:10", "2024-03-12 17:30 UTC"},
    {"12:00 cst", "2024-03-12 15:45:10", "2024-03-12 18:00 UTC"},
    {"12:00 c.s.t", "2024-03-12 15:45:10", "2024-03-12 18:00 UTC"},
    {"12:00 c.s.t.", "2024-03-12 15:45:10", nullptr},
    {"12:00 pdt", "2024-03-12 15:45:10", "2024-03-12 19:00 UTC"},
    {"12:00 jst", "2024-03-12 15:45:10", "2024-03-12 03:00 UTC"},
    {"12:00 z", "2024-03-12 15:45:10", "2024-03-12 12:00 UTC"},
    {"23:00 est", "2024-01-31 10:00", "2024-02-01 04:00 UTC"},
    {"(a (nested) comment) 10:30", "2024-03-12 15:45:10", "2024-03-12 10:30"},
    {"every month", "2024-03-12 15:45:10", "2024-04-01 00:00"},
    {"every quarter", "2024-03-12 15:45:10", "2024-04-01 00:00"},
    {"every year", "2024-03-12 15:45:10", "2025-01-01 00:00"},
    {"last day every month", "2024-03-12 15:45:10", "2024-03-31 00:00"},
    // Rejected texts.
    {"13:00 pm", "2024-03-12 15:45:10", nullptr},
    {"0:30 am", "2024-03-12 15:45:10", nullptr},
    {"10:60", "2024-03-12 15:45:10", nullptr},
    {"2/30/2024", "2024-03-12 15:45:10", nullptr},
    {"3/5/1969", "2024-03-12 15:45:10", nullptr},
    {"est", "2024-03-12 15:45:10", nullptr},
    {"12:00 est tomorrow", "2024-03-12 15:45:10", nullptr},
    {"monday tuesday", "2024-03-12 15:45:10", nullptr},
    {"10:00 11:00", "2024-03-12 15:45:10", nullptr},
    {"Mar 5 Mar 6", "2024-03-12 15:45:10", nullptr},
    {"every 0 weeks", "2024-03-12 15:45:10", nullptr},
    {"every 0 months", "2024-03-12 15:45:10", nullptr},
    {"every -1 months friday", "2024-03-12 15:45:10", nullptr},
    {"every -2 weeks", "2024-03-12 15:45:10", nullptr},
    {"every last week friday", "2024-03-12 15:45:10", nullptr},
    {"every now", "2024-03-12 15:45:10", nullptr},
    {"every month Mar 5", "2024-03-12 15:45:10", nullptr},
    {"1 month every month", "2024-03-12 15:45:10", nullptr},
    {"6 monday every month", "2024-03-12 15:45:10", nullptr},
    {"bogus", "2024-03-12 15:45:10", nullptr},
    {"10:30 $", "2024-03-12 15:45:10", nullptr},
    {"10:30 pm pm", "2024-03-12 15:45:10", nullptr},
    {"last month", "2024-03-12 15:45:10", "2024-02-12 15:45:10"},
    {"2 months ago", "2024-03-12 15:45:10", "2024-01-12 15:45:10"},
    {"99999999999", "2024-03-12 15:45:10", nullptr},
};

// New York lets rows cross a clock change: "3 days" from 2024-11-01 12:00 must give 12:00 on
// 2024-11-04, which is 73 hours later, so days are counted on the calendar and not as 86400
// seconds.
TEST(QjDateExprTest, TableAgreesWithGnuDate)
{
    set_tz("America/New_York");
    for (const date_case &c : Date_cases) {
        const time_t base = gnu_date(c.base);
        ASSERT_GT(base, 0) << c.base;
        const time_t expected = c.expected ? gnu_date(c.expected) : -1;
        ASSERT_NE(expected, -2) << c.expected;
        // Two rows show how digits are read. Without a comma, the 2024 in "Mar 5 2024" becomes the
        // time 20:24, and "GMT+2" means two minutes, not two hours, so 12:00 becomes 11:58 UTC.
        EXPECT_EQ(qvr_getdatefrom(c.text, base), expected) << '"' << c.text << "\" from " << c.base;
    }
}

TEST(QjDateExprTest, AbsentTextAndPutdate)
{
    // A null text fails, while the empty text in the table above gives the base time back. The
    // strict form below refuses blank text as well.
    EXPECT_EQ(qvr_getdatefrom(nullptr, 1000), -1);
    EXPECT_EQ(qvr_getdatefrom("forever", 1000), QJ_TIME_FOREVER);
    EXPECT_EQ(qvr_getdatestrict(nullptr), -1);
    EXPECT_EQ(qvr_getdatestrict("   "), -1);
    EXPECT_EQ(qvr_getdatestrict("  1700000000"), 1700000000);
    char buf[32];
    EXPECT_STREQ(qvr_putdate(1700000000, buf, sizeof buf), "1700000000");
    // Three bytes are just enough for "-1" and its terminator. In the next call four bytes leave
    // room for three digits, so the number is cut to "123" with no sign of failure.
    EXPECT_STREQ(qvr_putdate(-1, buf, 3), "-1");
    EXPECT_STREQ(qvr_putdate(123456, buf, 4), "123");
}

// The abbreviation of the local zone now reads as the local zone, whatever
// table it is also in.
TEST(QjDateExprTest, LocalZoneName)
{
    set_tz("America/New_York");
    const time_t base = gnu_date("2024-07-12 15:45:10");
    // The name comes from the running system and can differ with the season, while the base stays
    // in July. If it is EST, a fixed offset of five hours would give 17:00 UTC, but local noon in
    // July is 16:00 UTC, and that is expected.
    const std::string text = std::string("12:00 ") + qjettzname();
    EXPECT_EQ(qvr_getdatefrom(text.c_str(), base), gnu_date("2024-07-12 12:00"));
    EXPECT_EQ(qvr_getdatefrom("12:00 gmt", base), gnu_date("2024-07-12 12:00 UTC"));
}

TEST(QjDateExprTest, FlagsTellWhatTheTextHeld)
{
    set_tz("UTC");
    const time_t base = 1710258310;
    // The flags name the kinds of item found in the text. A lone "every week" expects none,
    // although it is accepted; with a weekday beside it the recurrence does set its flag.
    struct flag_case {
        const char *text;
        uint32_t flags;
    } cases[] = {
        {"monday 10:00", QVR_GD_HAVE_DAY | QVR_GD_HAVE_TIME},
        {"Mar 5, 2024", QVR_GD_HAVE_DATE},
        {"3 days ago", QVR_GD_HAVE_REL},
        {"12:00 pst", QVR_GD_HAVE_TIME | QVR_GD_HAVE_ZONE},
        {"every 2 weeks friday", QVR_GD_HAVE_EVERY | QVR_GD_HAVE_DAY},
        {"every week", 0},
        {"", 0},
    };
    for (const flag_case &c : cases) {
        // The odd start value exposes a call that leaves flags unwritten, which a zero would hide
        // in the rows that expect 0.
        uint32_t flags = 0xdead;
        EXPECT_NE(qvr_getdatefromex(c.text, base, &flags), -1) << c.text;
        EXPECT_EQ(flags, c.flags) << c.text;
    }
}

TEST(QjDateExprTest, RecurrenceLandsOnWeekdayNotBeforeBaseDay)
{
    set_tz("America/New_York");
    const time_t base = gnu_date("2024-03-12 15:45:10");
    // The lower bound is the start of the base day and not the base time: the base is a Tuesday
    // afternoon, and "every week tuesday" may land on midnight of that same day.
    const time_t day_start = gnu_date("2024-03-12 00:00");
    for (const char *text : {"every 2 weeks friday", "every month monday", "every week tuesday",
                             "last friday every 2 weeks"}) {
        const time_t t = qvr_getrecurringdate(text, base);
        ASSERT_NE(t, -1) << text;
        EXPECT_GE(t, day_start) << text;
        EXPECT_LT(t, base + 62 * 86400) << text;
        struct tm tm;
        ASSERT_TRUE(qj_localtime_r(t, &tm));
        EXPECT_EQ(tm.tm_hour, 0) << text;
    }
    struct tm tm;
    ASSERT_TRUE(qj_localtime_r(qvr_getrecurringdate("every 2 weeks friday", base), &tm));
    EXPECT_EQ(tm.tm_wday, 5);
}

TEST(QjDateExprTest, EndOfDay)
{
    set_tz("Europe/Berlin");
    const time_t now = time(nullptr);
    struct tm tm;
    ASSERT_TRUE(qj_localtime_r(now, &tm));
    // Yesterday 23:59:59 local, through GNU date.
    const time_t expected_yesterday = gnu_date("yesterday 23:59:59");
    const time_t y = qvr_getendofday("yesterday");
    if (y != expected_yesterday) {
        // Only a midnight between the two reads can explain a difference.
        ASSERT_EQ(qvr_getendofday("yesterday"), gnu_date("yesterday 23:59:59"));
    }
    const time_t three = qvr_getendofday("3 days ago");
    ASSERT_TRUE(qj_localtime_r(three, &tm));
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 59);
    EXPECT_EQ(tm.tm_sec, 59);
    // At 23:59:59 local the day's end is now itself: three whole days back.
    EXPECT_LE(now - three, 3 * 86400);
    // Just after midnight the end of the third day back is little over two days away, and a clock
    // change in spring can take an hour off that.
    EXPECT_GT(now - three, 2 * 86400 - 3600);
    // "now" is not carried to the end of the day. Two seconds are allowed for the work done since
    // the clock was read at the top.
    const time_t n = qvr_getendofday("now");
    EXPECT_LE(n - now, 2);
    EXPECT_GE(n, now);
    EXPECT_EQ(qvr_getendofday("bogus"), -1);
    EXPECT_EQ(qvr_getendofdaystrict(""), -1);
}

// It lives at namespace scope because the lambda given to set_clock captures nothing and so cannot
// reach an ordinary local variable of the test.
time_t Clock_now = 0;

// On the test clock at 14:30 on a day: a day named alone reaches its end or
// now, whichever is earlier, so that today's date finds what was made today.
TEST(QjDateExprTest, EndOfDayOnTheTestClock)
{
    set_tz("Europe/Berlin");
    Clock_now = gnu_date("2026-12-31 14:30:00");
    ASSERT_GT(Clock_now, 0);
    testutil::set_clock([] { return Clock_now; });
    const struct {
        const char *text;
        const char *expected;  // GNU date text; nullptr: now
    } rows[] = {
        {"12/31/2026", nullptr},
        {"today", nullptr},
        {"1/1/2027", nullptr},
        {"12/30/2026", "2026-12-30 23:59:59"},
        {"yesterday", "2026-12-30 23:59:59"},
        {"12/28/2026", "2026-12-28 23:59:59"},
        {"12/31/2026 10:00", "2026-12-31 10:00:00"},
        {"12/31/2026 16:00", "2026-12-31 16:00:00"},
        {"3 hours ago", "2026-12-31 11:30:00"},
        {"now", nullptr},
    };
    // A text with a time is taken as it stands: "12/31/2026 16:00" stays 16:00 although it lies
    // after 14:30, while "1/1/2027", a day alone, comes back as now. EXPECT rather than ASSERT
    // lets the loop run on to the line that resets the clock.
    for (const auto &r : rows)
        EXPECT_EQ(qvr_getendofday(r.text), r.expected ? gnu_date(r.expected) : Clock_now) << r.text;
    testutil::set_clock(nullptr);
}

TEST(QjDateExprTest, LocaleInputForm)
{
    set_tz("UTC");
    int used = -1;
    // The leading "l" marks the locale form and sets used to 1; the plain number further down sets
    // it to 0. 1709634600 is 10:30 on that day in UTC.
    EXPECT_EQ(qvr_getdatetime_input("l Mar 05 2024 10:30:00", 0, &used), 1709634600);
    EXPECT_EQ(used, 1);
    // With 1 as the second argument a day without a time goes to its last second: midnight is
    // 1709596800, and 86399 more gives 1709683199.
    EXPECT_EQ(qvr_getdatetime_input("l 03/05/24", 1, &used), 1709683199);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(qvr_getdatetime_input("1700000000", 0, &used), 1700000000);
    EXPECT_EQ(used, 0);
}

TEST(QjDateExprTest, ThreadsAreSerialised)
{
    set_tz("UTC");
    const time_t base = 1710258310;
    const time_t a = qvr_getdatefrom("Mar 5, 2024 10:30 pm", base);
    const time_t b = qvr_getdatefrom("3 days ago", base);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Odd and even threads parse different texts at the same time, so state shared between
            // parses would show as a wrong result. Mismatches are counted and judged after the
            // joins.
            for (int k = 0; k < 300; ++k) {
                if (i % 2 ? qvr_getdatefrom("Mar 5, 2024 10:30 pm", base) != a
                          : qvr_getdatefrom("3 days ago", base) != b)
                    bad++;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(QjDateExprTest, ParserReportsSyntaxErrors)
{
    set_tz("UTC");
    // A valid time is followed by a stray colon, so the whole text fails, with one error counted.
    // The good text after it must bring the count back to 0, or an old error would cling to later
    // parses.
    EXPECT_EQ(qvr_getdatefrom("10:30 :", 1710258310), -1);
    EXPECT_EQ(Qvr_gd_nerrs, 1);
    EXPECT_EQ(qvr_getdatefrom("10:30", 1710258310), 1710239400);
    EXPECT_EQ(Qvr_gd_nerrs, 0);
    EXPECT_EQ(Qvr_gd_char, 0);
}

}  // namespace
