// The "PSS:" items of the -o text: the pipes' time-out and the streams per
// save point by path pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/save/multistream/pss_options.h"
#include "backup/save/common/save.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// Fixed, so that the time stored for the last keep-alive can be compared exactly.
constexpr time_t kPssNow = 1700000000;
time_t pss_fixed_now()
{
    return kPssNow;
}

// The options under test live in process-wide state: the save_t, the asm_t and several globals.
// SetUp points the shared save_t at this fixture's own flags, and TearDown puts the values back,
// so that the tests can run in any order.
class PssOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::set_clock(pss_fixed_now);
        dir = testutil::make_temp_dir("pssopts");
        sp = get_save_t_varp();
        ASSERT_NE(sp, nullptr);
        save_flags_init(&flags, "thishost");
        // A count above zero is needed before the streams item is read at all;
        // OnlyTheDirectorReadsStreams sets it to 0 to show the difference.
        flags.emittercnt = 3;
        sp->flags = &flags;
    }
    void TearDown() override
    {
        // The save_t outlives the fixture while argv and flags do not, so the pointers are cleared
        // before what they point at goes away.
        sp->argv = nullptr;
        sp->argc = 0;
        sp->flags = nullptr;
        save_flags_free(&flags);
        pss_options_reset();
        PSS_timeout = 1;
        Macro_timeout_mins = 25;
        Client_parallelism = 0;
        get_asm_t_varp()->AAflag = 0;
        testutil::set_clock(nullptr);
    }
    // Makes the save_t look like one started with this -o text. argv points into the strings held
    // by items, so items must not be changed afterwards without refreshing argv.
    void use_saveops(const std::string &text)
    {
        items = {"save", "-M", "3", "-o", text, "/data"};
        argv.clear();
        for (auto &s : items)
            argv.push_back(s.data());
        // The closing null is not counted in argc, which is taken from items.
        argv.push_back(nullptr);
        sp->argv = argv.data();
        sp->argc = static_cast<int>(items.size());
        // The parsed options are kept for the process; without this the next check would still
        // answer from the previous text.
        pss_options_reset();
    }
    std::string dir;
    save_t *sp = nullptr;
    save_flags_t flags{};
    std::vector<std::string> items;
    std::vector<char *> argv;
};

TEST_F(PssOptions, TimeoutMinutes)
{
    // An item no buffer holds is passed over for the one after it.
    const std::string overlong = "PSS:note=" + std::string(13000, 'x') + ";PSS:timeout_mins=40";
    // An emitter's keep-alive interval is three quarters of its time-out in seconds: 40 minutes
    // are 2400 s and give 1800, 30 give 1350, and the default 25 gives 1125. With emitter 0 it
    // stays 0. The value 1 is refused and leaves 25 in force, while 0 turns the time-out off (mode
    // 0), and so does text that is no number, such as "abc".
    const struct {
        const char *saveops;
        int emitter;
        int minutes, mode, ka_secs;
        std::vector<const char *> messages;
    } rows[] = {
        {"PSS:timeout_mins=1",
         0,
         25,
         1,
         0,
         {"contains an invalid integer value '1' and is being ignored"}},
        {"PSS:timeout_mins=0",
         0,
         0,
         0,
         0,
         {"'PSS:timeout_mins=' option valid value 0 has been detected and will override the "
          "default value 25.",
          "'PSS:timeout_mins=' option zero value has disabled client-side inactivity timeout "
          "monitoring."}},
        {"PSS:timeout_mins=abc", 0, 0, 0, 0, {"zero value has disabled"}},
        {"PSS:timeout_mins=40", 1, 40, 1, 1800, {"valid value 40 has been detected"}},
        {"RENAMED_DIRECTORIES:index_lookup=on;PSS:Timeout_Mins=30", 1, 30, 1, 1350, {}},
        {"PSS:streams_per_ss=2,All;PSS:timeout_mins=5", 0, 5, 1, 0, {}},
        {"BACKUPTIME:lookup_range=a:b", 1, 25, 1, 1125, {}},
        {overlong.c_str(), 1, 40, 1, 1800, {"valid value 40 has been detected"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.saveops);
        use_saveops(r.saveops);
        // The check overwrites both globals, so each row has to start from the defaults again; the
        // row for 0, for example, leaves both at 0.
        Macro_timeout_mins = 25;
        PSS_timeout = 1;
        get_asm_t_varp()->AAflag = static_cast<uint32_t>(r.emitter);
        const std::string err = testutil::capture_stderr(dir + "/err",
                                                         [] { check_user_config_timeout(); });
        EXPECT_EQ(Macro_timeout_mins, r.minutes);
        EXPECT_EQ(PSS_timeout, r.mode);
        EXPECT_EQ(get_asm_t_varp()->psstimeout_ka_secs, r.ka_secs);
        // The last keep-alive is stamped with the current time only where an interval was set;
        // otherwise it stays 0.
        EXPECT_EQ(get_asm_t_varp()->psstimeout_last_ka, r.ka_secs ? kPssNow : 0);
        // Each search starts where the previous message was found, so the messages must also come
        // in the listed order.
        size_t at = 0;
        for (const char *m : r.messages) {
            const size_t found = err.find(m, at);
            EXPECT_NE(found, std::string::npos) << m << "\n" << err;
            if (found != std::string::npos)
                at = found;
        }
    }
}

TEST_F(PssOptions, StreamsPerSavePoint)
{
    // A number holds for the patterns after it up to the next number: in "2,/data*,4,/home,/opt"
    // the path /opt gets 4. The result -1 means that no setting applies to the path. A number
    // above the limit is cut to the limit, so 8 with a limit of 4 gives 4, and /other gets 4 there
    // too although only /data is named.
    const struct {
        const char *saveops;
        int limit;
        const char *path;
        int streams;
        const char *message;
    } rows[] = {
        {"PSS:streams_per_ss=3,All", 4, "/home", 3, nullptr},
        {"PSS:streams_per_ss=3,*", 4, "/x/y", 3, nullptr},
        {"PSS:streams_per_ss=8,/data", 4, "/data", 4,
         "option value 8 exceeds the configured limit of 4."},
        {"PSS:streams_per_ss=8,/data", 4, "/other", 4, "exceeds the configured limit"},
        {"PSS:streams_per_ss=40,/data", 4, "/data", 4,
         "option value 40 is invalid. The configured limit 4 will be used."},
        {"PSS:streams_per_ss=0,/data", 4, "/data", -1,
         "option value 0 is invalid. The entire option string will be ignored."},
        {"PSS:streams_per_ss=/data,2", 4, "/data", -1, nullptr},
        {"PSS:streams_per_ss=2,/d*,3,/data", 4, "/data", 3, nullptr},
        {"PSS:streams_per_ss=2,/d*,3,/data", 4, "/dx", 2, nullptr},
        {"PSS:streams_per_ss=2,/data*,4,/home,/opt", 4, "/opt", 4, nullptr},
        {"PSS:streams_per_ss=2,/data*,4,/home,/opt", 4, "/srv", -1, nullptr},
        {"PSS:streams_per_ss=2, /srv ;PSS:streams_per_ss=4,All", 4, "/srv", 2, nullptr},
        // Only the first streams item is read: the second one's "All" does not apply.
        {"PSS:streams_per_ss=2,/srv;PSS:streams_per_ss=4,All", 4, "/home", -1, nullptr},
        {"PSS:timeout_mins=5", 4, "/data", -1, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.saveops) + " " + r.path);
        use_saveops(r.saveops);
        // The limit the requested streams are measured against; it has to be in place before the
        // check parses the text.
        Client_parallelism = r.limit;
        int got = 0;
        const std::string err = testutil::capture_stderr(dir + "/err", [&] {
            got = check_user_config_max_streams_for_path(r.path);
        });
        EXPECT_EQ(got, r.streams);
        if (r.message) {
            EXPECT_NE(err.find(r.message), std::string::npos) << err;
        }
    }
}

TEST_F(PssOptions, OnlyTheDirectorReadsStreams)
{
    use_saveops("PSS:streams_per_ss=3,All");
    Client_parallelism = 4;
    // Without emitters the answer is -1 even though "All" would match. This early call must not
    // settle the result either, since the same text gives 3 once the count is back.
    flags.emittercnt = 0;
    EXPECT_EQ(check_user_config_max_streams_for_path("/data"), -1);
    flags.emittercnt = 3;
    EXPECT_EQ(check_user_config_max_streams_for_path(""), -1);
    EXPECT_EQ(check_user_config_max_streams_for_path(nullptr), -1);
    EXPECT_EQ(check_user_config_max_streams_for_path("/data"), 3);
    // Parsed once: a changed -o text is not read again in this process.
    items[4] = "PSS:streams_per_ss=1,All";
    // Assigning to the string may move its buffer, so the pointer in argv is taken again.
    // use_saveops is not used here because it would also drop the parsed options.
    argv[4] = items[4].data();
    EXPECT_EQ(check_user_config_max_streams_for_path("/data"), 3);
}

}  // namespace
