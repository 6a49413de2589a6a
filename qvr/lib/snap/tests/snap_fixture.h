// The stand-in snapshot service for the tests of this directory: qvrsimd
// with its port mapper on 111 (the tests run in a private network
// namespace), the start command replaced by one that logs, the pauses
// counted, never slept, and the session time-out passed on the test's clock
// while the service holds a call.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qvr/lib/snap/pb_api.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace snaptest {

constexpr const char *kServices = qvrsimd_test::kPort111Services;

class Service : public testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside its suite's private run";
        saved_ = pb_get_settings();
        dir_ = testutil::make_temp_dir("snapsvc");
        pb_settings s = saved_;
        // A writable unit link: the systemd start command runs (logged).
        s.unit_link = dir_ + "/unit";
        testutil::run_output("touch '" + s.unit_link + "'");
        s.unit_start = "echo start >> '" + dir_ + "/started'";
        s.initd_start = "echo initd >> '" + dir_ + "/started'";
        pb_set_settings(s);
        paused() = 0;
        testutil::set_sleep([](int ms) { paused() += ms; });
    }
    void TearDown() override
    {
        if (dir_.empty())
            return;
        testutil::set_sleep(nullptr);
        pb_set_settings(saved_);
        testutil::remove_tree(dir_);
    }
    // The connection authenticates through the stand-in's credential and
    // authentication services.
    bool serve(const std::string &rules = "")
    {
        if (!rules.empty() && !srv_.write_file("snapsvc.conf", rules))
            return false;
        return srv_.start({}, 111) && srv_.route(390113, 1) &&
               srv_.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION) &&
               srv_.route(PBCS_PROG, PBCS_VERS);
    }
    void rules(const std::string &text) { ASSERT_TRUE(srv_.write_file("snapsvc.conf", text)); }
    std::string calls() { return srv_.read_file("snapsvc.log"); }
    std::string started() { return testutil::read_file(dir_ + "/started"); }
    // Lets the held call go and waits until the service has answered it (a
    // minute at most: only a hang misses it).
    void release()
    {
        const size_t before = count_of(calls(), " released\n");
        ASSERT_TRUE(srv_.write_file("snapsvc.release", ""));
        for (int i = 0; i < 60000 && count_of(calls(), " released\n") == before; ++i)
            usleep(1000);
        ASSERT_GT(count_of(calls(), " released\n"), before);
    }
    static size_t count_of(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // For its life, once the service has a call of proc (which a hold rule
    // keeps unanswered), each wait moves the clock by the RPC layer's 5 s
    // slice: the session's 1800 s pass in no wall time, and only then.
    class HeldCallTimesOut {
    public:
        HeldCallTimesOut(Service &s, unsigned long proc)
        {
            log() = s.srv_.path("snapsvc.log");
            call() = " " + std::to_string(proc) + "\n";
            before() = count_of(testutil::read_file(log()), call());
            slices() = 0;
            clock_.emplace(passed, int64_t{5} * 1000000, true);
        }

    private:
        static int passed()
        {
            if (slices() > 0 || count_of(testutil::read_file(log()), call()) > before())
                ++slices();
            return slices();
        }
        static std::string &log()
        {
            static std::string v;
            return v;
        }
        static std::string &call()
        {
            static std::string v;
            return v;
        }
        static size_t &before()
        {
            static size_t v = 0;
            return v;
        }
        static int &slices()
        {
            static int v = 0;
            return v;
        }
        std::optional<testutil::ClockSteps> clock_;
    };
    // The milliseconds paused through the one sleep since the set-up.
    static int64_t &paused()
    {
        static int64_t ms = 0;
        return ms;
    }

    pb_settings saved_;
    std::string dir_;
    qvrsimd_test::Proc srv_;
};

// Runs the disabled tests `filter` in a private network namespace.
inline void run_private(const std::string &filter)
{
    qvrsimd_test::expect_private_run_passes(filter, kServices);
}

}  // namespace snaptest
