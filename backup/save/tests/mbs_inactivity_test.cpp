// The director's inactivity check over its emitters: an idle one silent for
// too long hears a keep-alive (its wire bytes from the item table), a busy
// one is read and fails the save point when it still says nothing; the
// switches that turn the check off. The emitters are this test at the other
// ends of the pipes; time is the test's clock.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "backup/save/director/mbs_director.h"
#include "backup/save/director/mbs_md.h"
#include "backup/save/multistream/pss_options.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// The clock, one second on at each reading: a step that read it again per
// emitter would see another time than the one it took.
time_t Check_clock_now;
time_t check_ticking_clock()
{
    return Check_clock_now++;
}

std::vector<unsigned char> check_words(std::initializer_list<uint32_t> values)
{
    std::vector<unsigned char> out;
    for (uint32_t v : values)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<unsigned char>(v >> s));
    return out;
}

const std::vector<unsigned char> Keepalive_bytes = check_words({1, MBS_KEEPALIVE});

class InactivityCheck : public ::testing::Test {
protected:
    static constexpr int kCount = 4;  // watched; one more record lies past them
    static constexpr time_t kStart = 1700000000;
    void SetUp() override
    {
        PSS_timeout = 1;
        Macro_timeout_mins = 3;
        Mbs_no_inactivity_check = 0;
        Quit = 0;
        Check_clock_now = kStart;
        testutil::set_clock(check_ticking_clock);
        was_pipe = signal(SIGPIPE, SIG_IGN);
        for (int i = 0; i <= kCount; ++i) {
            mbs_emitter_init(&em[i]);
            int d2e[2], e2d[2];
            ASSERT_EQ(pipe(d2e), 0);
            ASSERT_EQ(pipe(e2d), 0);
            em[i].fd_d2e[1] = d2e[1];
            heard[i] = d2e[0];
            em[i].fd_e2d[0] = e2d[0];
            says[i] = e2d[1];
            em[i].e_pid = 100 + i;
            em[i].e_active = 1;
            em[i].e_lastactivity = kStart;
        }
    }
    void TearDown() override
    {
        for (int i = 0; i <= kCount; ++i) {
            mbs_emitter_free_streams(&em[i]);
            for (int fd : {em[i].fd_d2e[1], em[i].fd_e2d[0], heard[i], says[i]})
                if (fd >= 0)
                    close(fd);
        }
        signal(SIGPIPE, was_pipe);
        testutil::set_clock(nullptr);
        PSS_timeout = 1;
        Macro_timeout_mins = 25;
        Mbs_no_inactivity_check = 0;
    }
    // What emitter i has been sent so far.
    std::vector<unsigned char> sent_to(int i)
    {
        std::vector<unsigned char> got;
        unsigned char buf[4096];
        pollfd p{heard[i], POLLIN, 0};
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            const ssize_t n = read(heard[i], buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    void emitter_says(int i, const std::vector<unsigned char> &bytes)
    {
        ASSERT_EQ(write(says[i], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void emitter_dies(int i)
    {
        close(says[i]);
        says[i] = -1;
    }
    // The check once the clock reads `at`, and what it said on stderr.
    bool check_at(time_t at, std::string *said)
    {
        Check_clock_now = at;
        bool ok = false;
        *said = testutil::capture_stderr(testutil::make_temp_dir("mbsidle.") + "/err",
                                         [&] { ok = check_emitter_inactivity(em, kCount); });
        return ok;
    }
    mbs_emitter em[kCount + 1];
    int heard[kCount + 1] = {-1, -1, -1, -1, -1};
    int says[kCount + 1] = {-1, -1, -1, -1, -1};
    void (*was_pipe)(int) = SIG_DFL;
};

// T is 3 minutes. Only an active emitter silent for more than 180 s is
// touched: an idle one is sent one keep-alive and counts as heard from now,
// a busy one whose acknowledgement or keep-alive is waiting is read.
TEST_F(InactivityCheck, SilentEmittersAreWokenOrRead)
{
    const time_t now = kStart + 1000;
    em[0].e_lastactivity = now - 181;
    em[1].e_lastactivity = now - 180;  // exactly T: not yet
    em[2].e_active = 0;                // not given names: not watched
    em[2].e_lastactivity = now - 900;
    em[3].e_seq = em[3].e_lastack = 0xffffffffu;  // idle however far the numbers went
    em[3].e_lastactivity = now - 600;
    em[kCount].e_lastactivity = now - 600;  // not among the emitters checked
    std::string said;
    ASSERT_TRUE(check_at(now, &said)) << said;
    EXPECT_EQ(sent_to(0), Keepalive_bytes);
    EXPECT_EQ(em[0].e_lastactivity, now) << "the time taken once at the start";
    EXPECT_TRUE(sent_to(1).empty());
    EXPECT_EQ(em[1].e_lastactivity, now - 180);
    EXPECT_TRUE(sent_to(2).empty());
    EXPECT_EQ(sent_to(3), Keepalive_bytes);
    EXPECT_EQ(em[3].e_lastactivity, now);
    EXPECT_TRUE(sent_to(kCount).empty());
    EXPECT_EQ(said, "");

    // Busy emitters: one recent (not read although an answer waits), one
    // acknowledging, one sending a keep-alive of its own.
    for (int i = 0; i < kCount; ++i) {
        em[i].e_seq = 7;
        em[i].e_lastack = 5;
        em[i].e_active = 1;
    }
    const time_t later = now + 2000;
    em[0].e_lastactivity = later - 60;
    emitter_says(0, check_words({1, MBS_EMITTERDONE, 6}));
    em[1].e_lastactivity = later - 400;
    emitter_says(1, check_words({1, MBS_EMITTERDONE, 6, 1, MBS_EMITTERDONE, 7}));
    em[2].e_lastactivity = later - 400;
    emitter_says(2, check_words({1, MBS_KEEPALIVE}));
    em[3].e_active = 0;
    emitter_says(3, check_words({1, MBS_EMITTERDONE, 6}));
    ASSERT_TRUE(check_at(later, &said)) << said;
    EXPECT_EQ(em[0].e_lastack, 5u) << "a recent emitter is left alone";
    EXPECT_EQ(em[1].e_lastack, 7u);
    EXPECT_GE(em[1].e_lastactivity, later);
    EXPECT_EQ(em[2].e_lastack, 5u);
    EXPECT_GE(em[2].e_lastactivity, later);
    EXPECT_EQ(em[3].e_lastack, 5u) << "an inactive emitter is left alone";
    for (int i = 0; i < kCount; ++i)
        EXPECT_TRUE(sent_to(i).empty()) << "a busy emitter gets no keep-alive: " << i;
    EXPECT_EQ(said, "");
}

// A busy emitter silent past T that still says nothing useful fails the save
// point, with the minutes it had been silent (whole minutes, not T).
TEST_F(InactivityCheck, BusyEmitterStillSilentFailsTheSavePoint)
{
    const char *timed_out = "DPSS save point backup has timed out after 4 minutes of save stream "
                            "emitter inactivity.\n";
    const char *read_error = "Do MBS: event_read() error when clearing non-primary Emitter "
                             "backlog.\n";
    const struct {
        const char *what;
        std::vector<unsigned char> says;
        bool dies;
        const char *message;
    } rows[] = {
        {"it gave up (its end marker)", check_words({0}), false, timed_out},
        {"its pipe was closed", {}, true, read_error},
        {"it sent its totals early", check_words({1, MBS_ALLDONE, 0, 1, 0, 1, 0, 0}), false,
         read_error},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        const time_t now = kStart + 5000;
        em[0].e_lastactivity = now - 10;
        em[1].e_seq = 3;
        em[1].e_lastack = 1;
        em[1].e_lastactivity = now - 299;
        if (!row.says.empty())
            emitter_says(1, row.says);
        if (row.dies)
            emitter_dies(1);
        // A later idle one, silent as long: the check ends at the failure.
        em[2].e_lastactivity = now - 299;
        std::string said;
        EXPECT_FALSE(check_at(now, &said));
        EXPECT_NE(said.find(row.message), std::string::npos) << said;
        if (row.message == timed_out) {
            EXPECT_NE(said.find("133071"), std::string::npos) << said;
            EXPECT_NE(said.find("DPSS save stream emitter inactivity timeout after 3 minutes "
                                "(actual 4 minutes), so aborting the backup\n"),
                      std::string::npos)
                << said;
        } else {
            EXPECT_EQ(said.find("133071"), std::string::npos) << said;
        }
        EXPECT_TRUE(sent_to(2).empty());
        EXPECT_EQ(em[2].e_lastactivity, now - 299);
    }
}

// An idle emitter that cannot be sent its keep-alive fails the save point.
TEST_F(InactivityCheck, KeepaliveThatCannotBeSentFailsTheSavePoint)
{
    const time_t now = kStart + 5000;
    em[2].e_lastactivity = now - 200;
    close(heard[2]);
    heard[2] = -1;
    std::string said;
    EXPECT_FALSE(check_at(now, &said));
    EXPECT_NE(said.find("emit_another(MBS_KEEPALIVE) error for E_2\n"), std::string::npos) << said;
}

// Without time-outs, or with the "mbsndmbseto" flag, nothing is watched: the
// same stale clock sends nothing, reads nothing and fails nothing.
TEST_F(InactivityCheck, SwitchedOffTheCheckTouchesNoEmitter)
{
    const struct {
        const char *what;
        int timeouts, no_check;
    } rows[] = {
        {"time-outs off", 0, 0},
        {"the flag file", 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        PSS_timeout = row.timeouts;
        Mbs_no_inactivity_check = row.no_check;
        const time_t now = kStart + 9000;
        em[0].e_lastactivity = now - 5000;
        em[1].e_seq = 2;
        em[1].e_lastactivity = now - 5000;
        emitter_says(1, check_words({0}));
        std::string said;
        EXPECT_TRUE(check_at(now, &said));
        EXPECT_TRUE(sent_to(0).empty());
        EXPECT_EQ(em[0].e_lastactivity, now - 5000);
        EXPECT_EQ(em[1].e_lastactivity, now - 5000);
        EXPECT_EQ(said, "");
        // The end marker is still unread.
        char b[8];
        EXPECT_EQ(read(em[1].fd_e2d[0], b, sizeof b), 4);
    }
}

}  // namespace
