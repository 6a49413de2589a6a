// FILETIME conversions, time texts (checked against date(1)), the duration
// line, clock-time checks and time policies in a directory database.
#include "qvr/lib/client/timestr.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

// The host zone set to TZ for one test.
class Zone {
public:
    explicit Zone(const char *tz)
    {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : -1;
}

std::string date_of(const std::string &args)
{
    std::string out = testutil::run_output("LC_ALL=C date " + args);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(TimeStr, FiletimeConversions)
{
    const struct {
        uint64_t filetime;
        time_t unix_time;
    } to_unix[] = {{116444736000000000ULL, 0},
                   {0, 0},
                   {116444736000000000ULL + 10000000ULL, 1},
                   {116444736000000000ULL - 5000000ULL, 0},
                   {116444736000000000ULL - 25000000ULL, -2},
                   {133485408000000000ULL, 1704067200}};
    for (const auto &c : to_unix) {
        EXPECT_EQ(win32filetimetounixtime(c.filetime), c.unix_time) << c.filetime;
        EXPECT_EQ(filetimetounixtime(c.filetime), c.unix_time) << c.filetime;
    }
    const struct {
        time_t unix_time;
        uint64_t filetime;
    } to_ft[] = {{0, 0}, {1, 116444736010000000ULL}, {1704067200, 133485408000000000ULL}};
    for (const auto &c : to_ft) {
        EXPECT_EQ(unixtimetowin32filetime(c.unix_time), c.filetime);
        EXPECT_EQ(unixtimetofiletime(c.unix_time), c.filetime);
    }
}

TEST(TimeStr, FormatsLikeDate)
{
    Zone z("UTC");
    const time_t t = 1704067200 + 3 * 86400 + 13 * 3600 + 7 * 60 + 9;
    const char *formats[] = {"%Y-%m-%d %H:%M:%S", "%a %b %e", "%j %U %p"};
    for (const char *f : formats) {
        const std::string want = date_of("-u -d @" + std::to_string(t) + " '+" + f + "'");
        const char *got = ascii_timestr(f, t);
        ASSERT_NE(got, nullptr) << f;
        EXPECT_EQ(std::string(got), want) << f;
        const char *local = i18n_timestr("%Y-%m-%d %H:%M:%S", t);
        ASSERT_NE(local, nullptr);
        EXPECT_STREQ(local, "2024-01-04 13:07:09");
    }
    EXPECT_EQ(i18n_timestr("", t), nullptr);
    EXPECT_EQ(i18n_timestr(std::string(100, 'x').c_str(), t), nullptr);
    EXPECT_NE(i18n_timestr(std::string(99, 'x').c_str(), t), nullptr);
}

// The "C" locale is the formatting thread's alone: the process locale and
// another thread's buffer stay as they were.
TEST(TimeStr, CLocaleAndBufferBelongToTheThread)
{
    // The message layer takes the environment's locale once, at its first use.
    i18n_timestr("%Y", 0);
    const std::string before = setlocale(LC_ALL, nullptr);
    char *mine = i18n_timestr("%Y", 0);
    ASSERT_NE(mine, nullptr);
    const std::string kept = mine;
    char *theirs = nullptr;
    std::thread([&] { theirs = ascii_timestr("%H:%M other thread", 0); }).join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(std::string(mine), kept);
    EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), before);
}

TEST(TimeStr, DurationLine)
{
    const std::string dir = testutil::make_temp_dir("timestr");
    const int saved_debug = Debug, saved_v = Vflag;
    const struct {
        int debug, vflag;
        int64_t usec;
        bool written;
    } cases[] = {{1, 0, 3723000004LL, true},
                 {0, 2, 3723000004LL, true},
                 {0, 1, 5, false},
                 {1, 0, 0, false},
                 {1, 0, -4, false}};
    for (const auto &c : cases) {
        Debug = c.debug;
        Vflag = c.vflag;
        const std::string out = testutil::capture_stderr(dir + "/err",
                                                         [&] { print_time_hh_mm_ss_usec(c.usec); });
        const bool has = out.find("\ttime = 3723000004 microseconds, <1:02:03.000004>") !=
                         std::string::npos;
        EXPECT_EQ(has, c.written) << out;
        if (!c.written) {
            EXPECT_EQ(out, "");
        }
    }
    Debug = saved_debug;
    Vflag = saved_v;
    testutil::remove_tree(dir);
}

TEST(TimeStr, ClockTimeChecks)
{
    const struct {
        const char *text;
        int strict;
        int msg;  // -1: valid
        int32_t seconds;
    } cases[] = {
        {"24:00", 1, -1, 86400},
        {"24:01", 1, 157960, 0},
        {"25:00", 1, 157958, 0},
        {"7:5", 1, -1, 25500},
        {"07:60", 1, 157959, 0},
        {"0730", 1, 157953, 0},
        {":30", 1, 157952, 0},
        {"07:", 1, 157955, 0},
        {"07:30a", 1, 157956, 0},
        {"30:00", 0, -1, 108000},
        {"-1:00", 0, 157958, 0},
        {"07:-1", 1, 157959, 0},
        {"99999999999999999999:00", 0, 157954, 0},
        {"1:99999999999999999999", 0, 157957, 0},
        {"9999999:00", 0, 157958, 0},
        {" 8:15", 1, -1, 29700},
    };
    for (const auto &c : cases) {
        int32_t s = -7;
        errinfo *err = validate_hhmm(c.text, &s, c.strict);
        EXPECT_EQ(msgnum(err), c.msg) << c.text << ": " << text_of(err);
        if (err) {
            EXPECT_EQ(err->code, 15022);
            EXPECT_EQ(s, -7);
        } else {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
        err_free(err);
    }
    EXPECT_EQ(hhmm_to_seconds("02:30"), 9000);
    EXPECT_EQ(hhmm_to_seconds("5"), 18000);
}

TEST(TimeStr, ZonesAreSecondsWestOfUtc)
{
    Zone z("EST5EDT");
    const struct {
        const char *text;
        int msg;
        int32_t local, zone;
    } cases[] = {{"10:00+02:00", -1, 36000, -7200},
                 {"10:00-05:00", -1, 36000, 18000},
                 {"10:00", -1, 36000, 18000},
                 {"10:61+01:00", 157961, 0, 0},
                 {"10:00+25:00", 157962, 0, 0}};
    for (const auto &c : cases) {
        int32_t local = 0, zone = 0;
        errinfo *err = validate_hhmmtz(c.text, &local, &zone);
        EXPECT_EQ(msgnum(err), c.msg) << c.text << ": " << text_of(err);
        if (!err) {
            EXPECT_EQ(local, c.local) << c.text;
            EXPECT_EQ(zone, c.zone) << c.text;
        }
        err_free(err);
    }
}

TEST(TimeStr, ClockTimeOfAnotherZoneInTheLocalDay)
{
    Zone z("UTC");
    const struct {
        const char *text;
        int32_t seconds;
    } cases[] = {{"01:00+02:00", 82800}, {"23:00-02:00", 3600}, {"24:00", 86400}, {"12:30", 45000}};
    for (const auto &c : cases) {
        int32_t s = -1;
        errinfo *err = hhmmtz_to_seconds(c.text, &s);
        EXPECT_EQ(err, nullptr) << text_of(err);
        EXPECT_EQ(s, c.seconds) << c.text;
    }
    time_t t = 0;
    ASSERT_EQ(mktime_hhmmtzp("10:15-01:00", &t), nullptr);
    // Today in UTC at 11:15, as date(1) computes it (unless midnight passed between).
    const std::string want = date_of("-u -d 'today 11:15' +%s");
    EXPECT_EQ(std::to_string(t), want);
    errinfo *err = mktime_hhmmtzp("nonsense", &t);
    EXPECT_EQ(msgnum(err), 157961);
    err_free(err);
}

class TimePolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("timepolicy");
        reslist *list = nullptr;
        const std::pair<const char *, const char *> p[][2] = {
            {{"number of periods", "3"}, {"period", "Minutes"}},
            {{"number of periods", "2"}, {"period", "hours"}},
            {{"number of periods", "2"}, {"period", "Days"}},
        };
        const char *names[] = {"three minutes", "two hours", "two days"};
        for (int i = 0; i < 3; ++i) {
            attr *a = resdbt::attrs_of("QVR policy", {{"name", names[i]}, p[i][0], p[i][1]});
            resource r{a, {}};
            reslist_add(&list, &r);
        }
        attr *broken = resdbt::attrs_of("QVR policy",
                                        {{"name", "no period"}, {"number of periods", "4"}});
        resource r{broken, {}};
        reslist_add(&list, &r);
        db_ = resdbt::dir_with(dir_ + "/db", list);
        ASSERT_NE(db_, nullptr);
    }
    void TearDown() override
    {
        if (db_)
            db_->ops->close(db_);
        testutil::remove_tree(dir_);
    }
    resdbt::Tree tree_;
    std::string dir_;
    resdb *db_ = nullptr;
};

TEST_F(TimePolicy, DurationsOfNamedPolicies)
{
    Zone z("UTC");
    const struct {
        const char *name;
        int msg;
        time_t seconds;
        const char *text;
    } cases[] = {{"three minutes", -1, 180, "3 Minutes"},
                 {"two hours", -1, 7200, "2 hours"},
                 {"two days", -1, 172800, "2 Days"},
                 {"no period", 662, 0, ""},
                 {"unknown", 100679, 0, ""}};
    for (const auto &c : cases) {
        time_t s = -1;
        errinfo *err = timepolicy_name_to_deltatime(db_, c.name, &s);
        EXPECT_EQ(msgnum(err), c.msg) << c.name << ": " << text_of(err);
        EXPECT_EQ(s, c.seconds) << c.name;
        err_free(err);
        char text[256] = "";
        err = timepolicy_name_to_deltatime_string(db_, c.name, text, sizeof text);
        EXPECT_EQ(msgnum(err), c.msg) << c.name;
        EXPECT_STREQ(text, c.text);
        err_free(err);
    }
    char small[4] = "";
    ASSERT_EQ(timepolicy_name_to_deltatime_string(db_, "three minutes", small, sizeof small),
              nullptr);
    EXPECT_STREQ(small, "3 M");
}

// Without a server connection there is no future time to give.
TEST(TimeStr, PolicyWithoutServerIsRefused)
{
    const std::string dir = testutil::make_temp_dir("timeval");
    time_t t = -1;
    const std::string out = testutil::capture_stderr(dir + "/err",
                                                     [&] { t = get_timeval_from_policy("Month"); });
    EXPECT_EQ(t, 0);
    EXPECT_NE(out.find("205142"), std::string::npos) << out;
    EXPECT_EQ(get_timeval_from_policy(nullptr), 0);
    testutil::remove_tree(dir);
}

// Through the thread's connection to the stand-in server: the future time a
// policy gives (rounded to the end of its day when a day or more ahead),
// and the refusals.
TEST(TimeStrServer, AbsoluteTimesOfServerPolicies)
{
    Zone z("UTC");
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(390436, 1));
    reslist *list = nullptr;
    const char *rows[][3] = {{"two days", "2", "Days"},
                             {"one minute", "1", "Minutes"},
                             {"now", "0", "Minutes"},
                             {"bogus", "3", "Fortnights of nothing"}};
    for (auto &r : rows) {
        resource res{resdbt::attrs_of("QVR policy", {{"name", r[0]},
                                                     {"number of periods", r[1]},
                                                     {"period", r[2]}}),
                     {}};
        reslist_add(&list, &res);
    }
    server.put(list);
    ASSERT_EQ(qvr_resdb_connect("localhost", nullptr), nullptr);

    const time_t two_days = get_timeval_from_policy("two days");
    const std::string day = date_of("-u -d '+2 days' +%F");
    const std::string end_of_day = date_of("-u -d '" + day + " 23:59:59' +%s");
    EXPECT_EQ(std::to_string(two_days), end_of_day);
    const time_t before = qj_time(nullptr);
    const time_t minute = get_timeval_from_policy("one minute");
    EXPECT_GE(minute, before + 60);
    EXPECT_LE(minute, qj_time(nullptr) + 60);

    const std::string dir = testutil::make_temp_dir("policy");
    const struct {
        const char *name;
        const char *msg;
    } refused[] = {{"now", "205142"}, {"bogus", "205141"}, {"unknown", "205140"}};
    for (const auto &c : refused) {
        time_t t = -1;
        const std::string out = testutil::capture_stderr(dir + "/err", [&] {
            t = get_timeval_from_policy(c.name);
        });
        EXPECT_EQ(t, 0) << c.name;
        EXPECT_NE(out.find(c.msg), std::string::npos) << c.name << ": " << out;
    }
    testutil::remove_tree(dir);
    Svcdb_cleanup();
}

}  // namespace
