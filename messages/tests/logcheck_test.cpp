// Log checks: rollover into dated names, pruning, the lock, names, schedules, copy-and-truncate.
#include "messages/logcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "testutil/plants.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using testutil::read_file;

// The temporary stream truncates an existing file and is closed at the end of the statement, so
// the whole text is in place when the caller goes on. An empty text creates an empty file.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// Follows links, so a dangling link counts as absent, as does a path that stat cannot reach for
// some other reason.
bool exists(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0;
}

// readdir returns names in no fixed order; sorting lets tests compare the result with a literal
// vector. A directory that cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Strips the trailing newlines because callers put the output inside a file name, as rolled_today
// does with the date.
std::string shell(const std::string &cmd)
{
    std::string out = testutil::run_output(cmd);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Gives each test a fresh temporary directory, so exact directory listings and counts of rolled
// files are not disturbed by other tests. A fatal failure in SetUp keeps the test body from
// running.
class LogCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("logcheck.");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        // The query hook outlives a test, so it is reset here; otherwise test_query would still
        // answer for whichever test runs next.
        setlog_dtls_query_func(nullptr);
        shell("rm -rf '" + dir + "'");
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Rolled-over files of daemon.<ext> made today.
    std::vector<std::string> rolled_today(const std::string &ext = ".raw") const
    {
        // A name made on 6 May 2023 starts with daemon_230506_. The fixed old dates used in the
        // tests therefore do not count as today's.
        const std::string prefix = "daemon_" + shell("date +%y%m%d") + "_";
        std::vector<std::string> r;
        for (const std::string &n : list_dir(dir))
            if (n.rfind(prefix, 0) == 0 && n.size() > ext.size() &&
                n.compare(n.size() - ext.size(), ext.size(), ext) == 0)
                r.push_back(n);
        return r;
    }
    std::string dir;
};

TEST_F(LogCheckTest, RollsALogIntoItsDatedNameAndPrunes)
{
    write_file(path("daemon.raw"), std::string(2000, 'x'));
    // Deliberately out of date order, so that neither creation order nor its reverse gives the
    // right pruning result.
    const char *old[] = {"daemon_230105_000000.raw", "daemon_230101_235959.raw",
                         "daemon_230103_000000.raw", "daemon_230104_000000.raw",
                         "daemon_230102_000000.raw"};
    for (const char *n : old)
        write_file(path(n), "old\n");
    // Near misses that pruning must not count or remove: another extension, a suffix after the
    // extension, another base name, and extra text between the base name and the date.
    const char *kept[] = {
        "daemon.log",     "daemon_230101_000000.log", ".qvr",
        "daemon.raw.bak", "other_230101_000000.raw",  "daemon_x_230101_000000.raw"};
    for (const char *n : kept)
        write_file(path(n), "keep\n");

    // 2000 bytes exceed the limit of 1000, so the log is renamed. The five old versions plus the
    // new one make six, and the last argument keeps four.
    ASSERT_EQ(check_log_file(dir.c_str(), "daemon.raw", 1000, 4), 1);
    EXPECT_FALSE(exists(path("daemon.raw")));
    const auto today = rolled_today();
    ASSERT_EQ(today.size(), 1u);
    EXPECT_EQ(read_file(path(today[0])), std::string(2000, 'x'));
    // Six versions, four kept: the two oldest by date went.
    EXPECT_FALSE(exists(path("daemon_230101_235959.raw")));
    EXPECT_FALSE(exists(path("daemon_230102_000000.raw")));
    for (const char *n :
         {"daemon_230103_000000.raw", "daemon_230104_000000.raw", "daemon_230105_000000.raw"})
        EXPECT_TRUE(exists(path(n))) << n;
    for (const char *n : kept)
        EXPECT_TRUE(exists(path(n))) << n;
    // The lock file stays for the next rollover.
    EXPECT_TRUE(exists(path("daemon.lck")));

    // Five versions with four kept: only the single oldest goes.
    write_file(path("daemon.raw"), std::string(2000, 'y'));
    // Three old versions and one of today were left by the first call. This roll makes five, so
    // 230103 is now the oldest and goes. Both of today's files survive even if they were made
    // within the same second, because a taken name counts up.
    ASSERT_EQ(check_log_file(dir.c_str(), "daemon.raw", 1000, 4), 1);
    EXPECT_FALSE(exists(path("daemon_230103_000000.raw")));
    EXPECT_TRUE(exists(path("daemon_230104_000000.raw")));
    EXPECT_EQ(rolled_today().size(), 2u);
}

TEST_F(LogCheckTest, LogsThatNeedNothingAreLeftAlone)
{
    write_file(path("small.raw"), "tiny\n");
    // Five bytes are under the limit. The result 1 means that nothing went wrong, not that a roll
    // took place; the missing log below gives 1 as well.
    EXPECT_EQ(check_log_file(dir.c_str(), "small.raw", 1000, 4), 1);
    EXPECT_TRUE(exists(path("small.raw")));
    EXPECT_EQ(check_log_file(dir.c_str(), "missing.raw", 0, 4), 1);
    // A dot only in the directory's name never makes a lock file outside it.
    const std::string dotted = path("logs.d");
    mkdir(dotted.c_str(), 0755);
    write_file(dotted + "/nodot", std::string(2000, 'z'));
    // The log is well over its limit of 10 bytes, but a name without an extension is not rolled
    // and still counts as success.
    EXPECT_EQ(check_log_file(dotted.c_str(), "nodot", 10, 4), 1);
    EXPECT_TRUE(exists(dotted + "/nodot"));
    // The exact listing also shows that small.raw, being within its limit, left no small.lck
    // behind. A lock name cut at the last dot of the full path would have shown up here as
    // logs.lck.
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"logs.d", "small.raw"}));
    // A null directory or name is a failure, reported as 0, unlike a missing log.
    EXPECT_EQ(check_log_file(nullptr, "x.raw", 0, 4), 0);
    EXPECT_EQ(check_log_file(dir.c_str(), nullptr, 0, 4), 0);
}

TEST_F(LogCheckTest, AnotherProcessHoldingTheLockStopsTheRollover)
{
    write_file(path("daemon.raw"), std::string(2000, 'x'));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Record locks taken with fcntl belong to a process and never conflict within it, so the
    // holder has to be a separate process.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path("daemon.lck").c_str(), O_RDWR | O_CREAT, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // With l_start left at zero, this locks just the first byte of the file. The rollover must
        // ask for a range that covers this byte to notice the holder.
        fl.l_len = 1;
        const bool ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
        (void)!write(ready[1], ok ? "1" : "0", 1);
        for (;;)
            pause();  // holds the lock until killed, however slow the checks
    }
    char c = 0;
    // Blocks until the child has tried for the lock. Without this handshake the check could run
    // first, find no lock and roll the log.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_EQ(check_log_file(dir.c_str(), "daemon.raw", 1000, 4), 0);
    EXPECT_TRUE(exists(path("daemon.raw")));
    EXPECT_TRUE(exists(path("daemon.lck")));
    // The kernel drops the lock when the process ends, and waitpid makes sure that has happened
    // before the second try. The lock file itself remains, so the next call also shows that a
    // leftover, unlocked file does not stop a roll.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(check_log_file(dir.c_str(), "daemon.raw", 1000, 4), 1);
    EXPECT_FALSE(exists(path("daemon.raw")));
}

// What another user put at the lock's name first (a link, a FIFO, a file or
// directory of its own, a file of its own it holds locked) costs the roll
// nothing and stays as it was: root moves it aside whole and locks its own.
TEST_F(LogCheckTest, WhatAnotherUserPutAtTheLocksNameCostsTheRollNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string room = testutil::make_temp_dir("logcheck-room.");
    // Runs one round against something already planted at the lock's name, then empties both
    // directories. The cleanup is what lets the next round expect exactly one file rolled today.
    auto roll = [&](const std::string &what, const testutil::planted &plant) {
        SCOPED_TRACE(what);
        write_file(path("daemon.raw"), std::string(2000, 'x'));
        EXPECT_EQ(check_log_file(dir.c_str(), "daemon.raw", 1000, 4), 1);
        EXPECT_FALSE(exists(path("daemon.raw")));
        EXPECT_EQ(rolled_today().size(), 1u);
        struct stat st {};
        // lstat rather than stat: a link still sitting at the name must be seen as a link, not
        // judged by the file it points to.
        ASSERT_EQ(lstat(path("daemon.lck").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0);
        // An empty string means the planted object is unaltered; otherwise the text says what is
        // wrong and appears in the failure message.
        EXPECT_EQ(plant.changed_or_aside(), "");
        shell("rm -rf '" + dir + "'/* '" + room + "'/*");
    };
    for (const auto &row : testutil::kPlantRows) {
        testutil::planted plant(row.kind, path("daemon.lck"), room);
        ASSERT_TRUE(plant.ok()) << row.name;
        roll(row.name, plant);
    }
    // Unlike the rows above, this file is also locked by its owner, so opening it and waiting for
    // its lock would not do.
    testutil::held_first held(path("daemon.lck"));
    ASSERT_TRUE(held.ok());
    roll("a lock held first", held.plant());
}

// A taken name moves on by one in its time number. Only a name taken at a
// minute's last second carries into the next minute; after that the number
// counts on, so the names stay unique and in order (a 60th second included).
TEST_F(LogCheckTest, TakenNameCountsUp)
{
    // Static storage lets the lambda read it without a capture. The clock stands still within a
    // case, so a change in the name can come only from names already taken.
    static time_t instant;
    testutil::set_clock([] { return instant; });
    // Puts the real clock back even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { testutil::set_clock(nullptr); }
    } restore;
    // Starting at second 58, the names run 58, 59, 60: the number passes 59 without a carry
    // because the first taken name was not at 59. Starting at 59, the first step carries to 101600
    // and the next just adds one.
    struct Case {
        int sec;
        std::vector<std::string> stamps;  // hhmmss of each name in turn
    } cases[] = {
        {30, {"101530", "101531", "101532"}},
        {58, {"101558", "101559", "101560"}},
        {59, {"101559", "101600", "101601"}},
    };
    for (const Case &c : cases) {
        struct tm tm {};
        // tm_year counts from 1900 and tm_mon from 0, so these fields mean 6 May 2023, the 230506
        // in the expected names. An tm_isdst of -1 leaves daylight saving for mktime to work out.
        tm.tm_year = 123;
        tm.tm_mon = 4;
        tm.tm_mday = 6;
        tm.tm_hour = 10;
        tm.tm_min = 15;
        tm.tm_sec = c.sec;
        tm.tm_isdst = -1;
        instant = mktime(&tm);
        for (const std::string &stamp : c.stamps) {
            char name[4096];
            ASSERT_EQ(log_rollover_name(dir.c_str(), "daemon.raw", name, sizeof name), 1);
            EXPECT_EQ(std::string(name), path("daemon_230506_" + stamp + ".raw")) << c.sec;
            // Creating the file is what takes the name; log_rollover_name only proposes one, and
            // would give the same answer again without this.
            write_file(name, "");
        }
        // Needed between cases: the 58 case leaves 101559 behind, which is the first name the 59
        // case expects to be free.
        shell("rm -f '" + dir + "'/daemon_*");
    }
}

TEST(LogCheckNames, MatchingRolledFiles)
{
    // Two forms match daemon.raw: base_date_time.ext, and base.number, which reports date 0 and
    // the number as its time. Both parts of a stamp must be nonempty digits, but their length is
    // free, as daemon_1_2.raw shows.
    struct {
        const char *entry;
        int match;
        int64_t date, time;
        int kind;
    } cases[] = {
        {"daemon_231218_120000.raw", 1, 231218, 120000, ROLLED_STAMPED},
        {"daemon_1_2.raw", 1, 1, 2, ROLLED_STAMPED},
        {"daemon.001", 1, 0, 1, ROLLED_NUMBERED},
        {"daemon.12", 1, 0, 12, ROLLED_NUMBERED},
        {"daemon.raw", 0, 0, 0, 0},
        {"daemon.lck", 0, 0, 0, 0},
        {"daemon.", 0, 0, 0, 0},
        {"daemon_231218_120000.log", 0, 0, 0, 0},
        {"daemon_231218_.raw", 0, 0, 0, 0},
        {"daemon_231218.raw", 0, 0, 0, 0},
        {"daemon_23a218_120000.raw", 0, 0, 0, 0},
        {"daemonx_231218_120000.raw", 0, 0, 0, 0},
        {"other_231218_120000.raw", 0, 0, 0, 0},
        {"daemon", 0, 0, 0, 0},
        // Numbers too large for the stamp saturate (no overflow) and sort last.
        {"daemon.9223372036854775807", 1, 0, INT64_MAX, ROLLED_NUMBERED},
        {"daemon.9223372036854775808", 1, 0, INT64_MAX, ROLLED_NUMBERED},
        {"daemon.99999999999999999999999", 1, 0, INT64_MAX, ROLLED_NUMBERED},
        {"daemon_99999999999999999999_1.raw", 1, INT64_MAX, 1, ROLLED_STAMPED},
        {"daemon_1_99999999999999999999.raw", 1, 1, INT64_MAX, ROLLED_STAMPED},
    };
    for (const auto &c : cases) {
        // Starts from -1, which no expected row contains, so a field the match forgot to set shows
        // up.
        rolled_stamp st{-1, -1, -1};
        EXPECT_EQ(log_match_rolled(c.entry, "daemon.raw", &st), c.match) << c.entry;
        if (c.match) {
            EXPECT_EQ(st.date, c.date) << c.entry;
            EXPECT_EQ(st.time, c.time) << c.entry;
            EXPECT_EQ(st.kind, c.kind) << c.entry;
        }
    }
    EXPECT_EQ(log_match_rolled(nullptr, "daemon.raw", nullptr), 0);
    // A log name without an extension has no rolled versions, even when the entry itself looks
    // well formed. The output pointer may be null.
    EXPECT_EQ(log_match_rolled("daemon_1_2.raw", "daemonraw", nullptr), 0);

    // The date decides before the time: c has time 0 but a later date, so it ranks above b.
    rolled_stamp a{231218, 120000, 0}, b{231218, 120001, 0}, c{231219, 0, 0};
    EXPECT_EQ(log_rolled_compare(&a, &b), -1);
    EXPECT_EQ(log_rolled_compare(&c, &b), 1);
    EXPECT_EQ(log_rolled_compare(&a, &a), 0);
    char buf[64];
    // Both parts are padded to six digits, so 1218 prints as 001218 and 5 as 000005.
    rolled_stamp small{1218, 5, 0};
    EXPECT_STREQ(log_rolled_stamp(&small, buf, sizeof buf), "001218_000005");
    EXPECT_EQ(log_rolled_stamp(nullptr, buf, sizeof buf), nullptr);
}

TEST_F(LogCheckTest, NumberedVersionsAreRemovedByTheirOwnNames)
{
    // Numbered versions carry date 0 and so rank older than these stamped ones; with three kept,
    // both go. The name daemon.001 parses to 1, so removal has to use the directory entry's own
    // name, as one rebuilt from the number would miss the file.
    for (const char *n : {"daemon.7", "daemon.001", "daemon_230101_000000.raw",
                          "daemon_230102_000000.raw", "daemon_230103_000000.raw"})
        write_file(path(n), "v\n");
    EXPECT_EQ(log_prune_rolled(dir.c_str(), "daemon.raw", 3), 1);
    EXPECT_EQ(list_dir(dir),
              (std::vector<std::string>{"daemon_230101_000000.raw", "daemon_230102_000000.raw",
                                        "daemon_230103_000000.raw"}));
    // A directory that cannot be opened is a failure, not an empty set of versions.
    EXPECT_EQ(log_prune_rolled((dir + "/none").c_str(), "daemon.raw", 3), 0);
}

TEST_F(LogCheckTest, HugeVersionNumberIsTheNewest)
{
    // The 20-digit number does not fit in int64_t and saturates at INT64_MAX, which ranks it above
    // 5 and 2. Had it wrapped, the newest version could have been the one removed.
    for (const char *n : {"daemon.2", "daemon.99999999999999999999", "daemon.5"})
        write_file(path(n), "v\n");
    EXPECT_EQ(log_prune_rolled(dir.c_str(), "daemon.raw", 1), 1);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"daemon.99999999999999999999"}));
}

TEST(LogCheckSchedule, WeekdayNames)
{
    const char *names[] = {"sunday",   "monday", "tuesday", "wednesday",
                           "thursday", "friday", "saturday"};
    // The numbering is that of tm_wday, with Sunday as 0. The value 7 stands for no match, which
    // covers capitals, short forms and null.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(daystr_to_int(names[i]), i);
    EXPECT_EQ(daystr_to_int("Monday"), 7);
    EXPECT_EQ(daystr_to_int("mon"), 7);
    EXPECT_EQ(daystr_to_int(nullptr), 7);
}

// Builds the list in argument order; the caller frees it with vallist_free. Order matters to
// check_rollover, as the case with a leading empty value shows.
val *schedule(std::initializer_list<const char *> texts)
{
    val *list = nullptr;
    for (const char *t : texts)
        vallist_add(&list, t);
    return list;
}

TEST(LogCheckSchedule, DueValues)
{
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char this_minute[16], two_hours_ago[16], weekday[16], mday[32];
    strftime(this_minute, sizeof this_minute, "%H:%M", &tm);
    const time_t earlier = now - 7200;
    struct tm etm;
    localtime_r(&earlier, &etm);
    strftime(two_hours_ago, sizeof two_hours_ago, "%H:%M", &etm);
    const char *names[] = {"sunday",   "monday", "tuesday", "wednesday",
                           "thursday", "friday", "saturday"};
    snprintf(weekday, sizeof weekday, "%s", names[tm.tm_wday]);
    snprintf(mday, sizeof mday, "%d day every month", tm.tm_mday);
    // Weekday and day-of-month values are due only during the hour after midnight, so the expected
    // result depends on when the test runs: 1 at 00:20, 0 at 10:20.
    const int first_hour = tm.tm_hour == 0;

    // One due value is enough wherever it stands, except that an empty value in front keeps a due
    // one behind it from counting. Capitalised weekday names are not recognised, so that row is
    // never due, whatever today is.
    struct {
        std::initializer_list<const char *> values;
        int due;
    } cases[] = {
        {{this_minute}, 1},        {{two_hours_ago}, 0},    {{two_hours_ago, this_minute}, 1},
        {{"", this_minute}, 0},    {{weekday}, first_hour}, {{mday}, first_hour},
        {{"Monday", "Sunday"}, 0}, {{"nonsense"}, 0},
    };
    for (const auto &c : cases) {
        val *list = schedule(c.values);
        // A minute boundary may pass while the first case runs.
        EXPECT_EQ(check_rollover(list), c.due) << *c.values.begin();
        vallist_free(list);
    }
    EXPECT_EQ(check_rollover(nullptr), 0);
}

// Reads back lines made by numbered_line. The flag whole turns false if a line was cut or spliced,
// or if the text does not end in a newline; empty text counts as whole.
std::vector<long> numbers(const std::string &text, bool *whole)
{
    std::vector<long> v;
    std::istringstream in(text);
    std::string line;
    *whole = text.empty() || text.back() == '\n';
    while (std::getline(in, line)) {
        // Eight digits and a space take 9 characters and the dots 33, which makes 42 once getline
        // has dropped the newline.
        if (line.size() != 42 || line.compare(9, 33, std::string(33, '.')) != 0)
            *whole = false;
        // Base 10 is given explicitly: with base 0 the leading zeros would make strtol read the
        // number as octal.
        v.push_back(strtol(line.c_str(), nullptr, 10));
    }
    return v;
}

std::string numbered_line(long n)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%08ld %s\n", n, std::string(33, '.').c_str());
    return buf;
}

TEST_F(LogCheckTest, CopyAndTruncateKeepsEveryLineOfAConcurrentWriter)
{
    const std::string log = path("daemon.raw");
    {
        std::string text;
        for (long n = 1; n <= 200000; ++n)
            text += numbered_line(n);
        write_file(log, text);
    }
    const std::string stop = path("stop");
    const pid_t writer = fork();
    if (writer == 0) {
        // O_APPEND sends each write to the file's current end. After the truncation a plain
        // descriptor would go on at its old offset and leave a hole of zero bytes.
        const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        long n = 200001;
        // Writes like the library's loggers do: one line under the lock.
        while (!exists(stop)) {
            const std::string line = numbered_line(n);
            if (qj_lockfile(fd, QJ_LOCK_EXCLUSIVE) != 0)
                _exit(3);
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                _exit(4);
            qj_unlockfile(fd);
            ++n;
        }
        // The stop file serves both ways: its existence ends the loop, and the writer then puts
        // the last number written into it. n has already moved on, hence n - 1.
        write_file(stop, std::to_string(n - 1));
        // _exit ends the forked child without running the test program's exit handlers or flushing
        // its copies of the stdio buffers.
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto job = std::make_unique<log_truncate_job>();
    qj_strlcpy(job->path, log.c_str(), sizeof job->path);
    job->versions = 4;
    log_copy_truncate(job.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_file(stop, "");
    int status = 0;
    // The writer must have ended before the stop file is read, since until then it may still be
    // the empty one made above. A nonzero status also tells a failed lock (3) from a failed write
    // (4).
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const long last = std::stol(read_file(stop));

    const auto rolled = rolled_today();
    ASSERT_EQ(rolled.size(), 1u);
    bool whole_copy, whole_log;
    const auto copied = numbers(read_file(path(rolled[0])), &whole_copy);
    const auto kept = numbers(read_file(log), &whole_log);
    EXPECT_TRUE(whole_copy);
    EXPECT_TRUE(whole_log);
    ASSERT_FALSE(copied.empty());
    ASSERT_FALSE(kept.empty());
    // The copy holds 1..k in order, the log j..last in order, and they meet.
    for (size_t i = 0; i < copied.size(); ++i)
        ASSERT_EQ(copied[i], static_cast<long>(i) + 1);
    for (size_t i = 1; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], kept[i - 1] + 1);
    // Overlap is allowed, a gap is not. If the copy ends at 200100, the log may begin at 200101 or
    // earlier; beginning at 200102 would mean a lost line.
    EXPECT_LE(kept.front(), copied.back() + 1);
    EXPECT_EQ(kept.back(), last);
    // Shows that the writer really appended something; otherwise the checks above would pass
    // without any concurrency.
    EXPECT_GT(last, 200000);
}

TEST_F(LogCheckTest, LastBlockOverlapsTheTruncatedLog)
{
    const std::string log = path("daemon.raw");
    const std::string head(8192, 'h');
    // Two full blocks of 4096 bytes, then a partial one with an unfinished last line. The copy
    // stops after the last whole line, b, while the log keeps that line and the unfinished c, so b
    // is in both files.
    write_file(log, head + "a\nb\nc");
    log_truncate_job job{};
    qj_strlcpy(job.path, log.c_str(), sizeof job.path);
    job.versions = 4;
    log_copy_truncate(&job);
    const auto rolled = rolled_today();
    ASSERT_EQ(rolled.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure does not print the thousands of filler bytes.
    EXPECT_TRUE(read_file(path(rolled[0])) == head + "a\nb\n");
    EXPECT_EQ(read_file(log), "b\nc");

    // A whole number of blocks is copied whole and nothing comes back.
    const std::string exact(4096 * 2, 'e');
    write_file(log, exact);
    // Removes the first copy so that the second roll can again be counted as the only one of
    // today.
    unlink(path(rolled[0]).c_str());
    log_copy_truncate(&job);
    const auto again = rolled_today();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(read_file(path(again[0])) == exact);
    EXPECT_EQ(read_file(log), "");
}

// What test_query will report. The defaults describe a log rolled by size at 1 MB with four
// versions kept, no rendered log and no schedule; tests reset to these and change what they need.
struct query_answer {
    int size_mb = 1;
    int versions = 4;
    int by_size = 1;
    std::string rendered;
    std::vector<const char *> schedule;
    bool fail = false;
};
// Global because the query callback has no parameter through which a test could hand over its own
// state.
query_answer Answer;

// Returns null on success and an error record on failure. The pointers and by_size are cleared
// before the failure return, so the caller does not see stale values; size and versions are set
// only on success.
errinfo *test_query(const char *, const char *, int *size, int *versions, char **rendered,
                    int *by_size, val **sched)
{
    *rendered = nullptr;
    *by_size = 0;
    *sched = nullptr;
    if (Answer.fail)
        return msg_create(662, 32017, "Attribute '%s' is missing or corrupted", ARGDESC_ATTRIBUTE,
                          "maximum versions");
    *size = Answer.size_mb;
    *versions = Answer.versions;
    *by_size = Answer.by_size;
    // Hands out a heap copy, so the caller does not hold a pointer into Answer, which tests
    // reassign. Without a rendered log the pointer stays null.
    if (!Answer.rendered.empty())
        *rendered = strdup(Answer.rendered.c_str());
    for (const char *t : Answer.schedule)
        vallist_add(sched, t);
    return nullptr;
}

TEST_F(LogCheckTest, MonitorRollsOverBySizeInCallerAndChild)
{
    const std::string log = path("daemon.raw");
    const std::string rendered = path("daemon.log");
    // 1572864 bytes in all, above the 1 MB limit of 1048576. That is exactly 384 blocks of 4096,
    // so the copy takes everything and the log ends up empty.
    const std::string big = std::string(1536 * 1024 - 1, 'b') + "\n";
    write_file(log, big);
    write_file(rendered, "rendered line\n");
    Answer = query_answer{};
    Answer.rendered = rendered;
    setlog_dtls_query_func(test_query);

    // A last argument of 0 does the work in the calling process, so the results can be checked at
    // once. Here 0 means rolled, and -1 below means nothing was done.
    EXPECT_EQ(monitor_daemon_raw(log.c_str(), "daemon.raw", 0), 0);
    EXPECT_EQ(read_file(log), "");
    const auto rolled = rolled_today();
    ASSERT_EQ(rolled.size(), 1u);
    EXPECT_TRUE(read_file(path(rolled[0])) == big);
    EXPECT_EQ(read_file(rendered), "");
    // The rendered log is rolled along with the raw one, under its own extension, although its 14
    // bytes are far below the limit.
    const auto rendered_rolled = rolled_today(".log");
    ASSERT_EQ(rendered_rolled.size(), 1u);
    EXPECT_EQ(read_file(path(rendered_rolled[0])), "rendered line\n");

    // Within the limit nothing happens.
    write_file(log, "small\n");
    EXPECT_EQ(monitor_daemon_raw(log.c_str(), "daemon.raw", 0), -1);
    EXPECT_EQ(read_file(log), "small\n");

    // In a child.
    write_file(log, big);
    // A last argument of 1 returns the child's process id instead of a result. The log may be
    // checked only after waitpid, and the child's exit status tells whether the roll worked.
    const int pid = monitor_qvrim_raw(log.c_str(), "daemon.raw", 1);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(log), "");
}

TEST_F(LogCheckTest, MonitorFollowsScheduleAndQueryFailures)
{
    const std::string log = path("daemon.raw");
    write_file(log, "line\n");
    const std::string dbg = path("debug.txt");
    // Debug is global, so it is saved here and put back once the trace file is closed.
    const int32_t saved = Debug;
    Debug = 2;
    dfopen(dbg.c_str());

    Answer = query_answer{};
    Answer.fail = true;
    setlog_dtls_query_func(test_query);
    EXPECT_EQ(monitor_daemon_raw(log.c_str(), "daemon.raw", 0), -1);

    Answer = query_answer{};
    // By size, 5 bytes against 1048576 is nothing to do; the result is the same -1 as for the
    // failed query, and only the trace tells the two apart.
    EXPECT_EQ(monitor_daemon_raw(log.c_str(), "daemon.raw", 0), -1);
    EXPECT_EQ(read_file(log), "line\n");

    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char this_minute[16];
    strftime(this_minute, sizeof this_minute, "%H:%M", &tm);
    // With by_size off the schedule decides, so the same 5-byte log that was left alone a moment
    // ago is now rolled.
    Answer.by_size = 0;
    Answer.schedule = {this_minute};
    EXPECT_EQ(monitor_daemon_raw(log.c_str(), "daemon.raw", 0), 0);
    EXPECT_EQ(read_file(log), "");
    // Closed before the file is read back below, so that trace text still buffered is not missed.
    dfclose();
    Debug = saved;

    const std::string text = read_file(dbg);
    // Looks for each text anywhere in the trace, not for their order. The last one stops before
    // the time, which differs from run to run.
    for (const char *line :
         {"hourly check of daemon.raw rollover invoked\n",
          "check of daemon.raw rollover failed. Cannot retrieve qvr log resource\n",
          "daemon.raw size (5) within limits (1048576), nothing to do\n",
          "Log file rollover invoked based on time of day. Rollover time: "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
