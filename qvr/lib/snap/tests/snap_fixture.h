// The stand-in snapshot service for the tests of this directory: qvrsimd
// with its port mapper on 111 (the tests run in a private network
// namespace), the C interface's session time-out made short, the start
// command replaced by one that logs, and the pauses counted, never slept.
#pragma once

#include <gtest/gtest.h>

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
        s.session_timeout_sec = 2;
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
