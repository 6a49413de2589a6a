// The RAP thread block: creation, its settings and its release at thread end.
#include "qvr/lib/rap/rap_varp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "liblocal/core/qjexit.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"
#include "rpc/lib/auth/qjmo_clnt.h"

TEST(RapVarp, BlocksAndSetters)
{
    // Two threads race for the first block (each test runs in its own process).
    std::atomic<bool> go{false};
    rap_p_varp *seen[2] = {};
    std::thread a([&] {
        while (!go) {
        }
        seen[0] = get_rap_p_varp();
    });
    std::thread b([&] {
        while (!go) {
        }
        seen[1] = get_rap_p_varp();
    });
    go = true;
    a.join();
    b.join();
    rap_p_varp *p = get_rap_p_varp();
    EXPECT_EQ(seen[0], p);
    EXPECT_EQ(seen[1], p);
    EXPECT_EQ(p->save_invalid_file, 1);
    EXPECT_EQ(p->max_auth_attempts, 8);
    EXPECT_EQ(p->auth_timeout_sec, 86400);
    EXPECT_EQ(p->auth_timeout_usec, 0);

    free(p->auth_host);
    p->auth_host = strdup("authserver");
    set_connection_encrypt(1);
    // The first thread block makes the thread-storage key, without a word.
    testing::internal::CaptureStderr();
    std::thread([&] {
        rap_t_varp *t = get_rap_t_varp();
        EXPECT_STREQ(t->behalf_server, "authserver");
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(get_rap_t_varp(), t);
        EXPECT_EQ(get_connection_encrypt(), 1);
    }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    set_connection_encrypt(0);
    free(p->auth_host);
    p->auth_host = nullptr;
}

// The attempt settings of the RAP client and the keep-invalid-files switch
// of the resource database, as the block holds them.
TEST(RapVarp, AttemptSettingsAndInvalidFilesSwitch)
{
    EXPECT_EQ(get_rap_p_varp()->max_auth_attempts, 8);
    rap_set_max_auth_attempts(3);
    EXPECT_EQ(get_rap_p_varp()->max_auth_attempts, 3);
    // The credential-service connections take the time-out as it is set.
    rap_set_auth_attempt_timeout(0);
    EXPECT_EQ(get_rap_p_varp()->auth_timeout_sec, 86400);
    EXPECT_EQ(qjmo_call_timeout_sec(), 86400);
    rap_set_auth_attempt_timeout(45);
    EXPECT_EQ(get_rap_p_varp()->auth_timeout_sec, 45);
    EXPECT_EQ(qjmo_call_timeout_sec(), 45);
    rap_set_max_auth_attempts(8);
    rap_set_auth_attempt_timeout(86400);
    // A new process block puts its own time-out in force again.
    rapt::in_child([] {
        rap_set_auth_attempt_timeout(45);
        rap_p_varp *fresh = rap_p_init();
        EXPECT_EQ(fresh->auth_timeout_sec, 86400);
        EXPECT_EQ(qjmo_call_timeout_sec(), 86400);
    });

    EXPECT_EQ(get_save_invalid_file(), 1);
    set_save_invalid_file(0);
    EXPECT_EQ(get_save_invalid_file(), 0);
    set_save_invalid_file(1);
}

namespace {
std::atomic<int> Thread_releases{0};
}

TEST(RapVarp, ThreadBlockIsReleasedWhenTheThreadEnds)
{
    // Registered once a process: a repeat would count each release twice.
    static const bool registered =
        (rap_varp_add_release([](rap_t_varp *) { ++Thread_releases; }, nullptr), true);
    (void)registered;
    const int before = Thread_releases.load();
    std::thread([] {
        rap_t_varp *t = get_rap_t_varp();
        t->user_override = strdup("someone");  // freed with the block
    }).join();
    EXPECT_EQ(Thread_releases.load(), before + 1);
    std::thread([] {}).join();  // a thread that never asked has no block
    EXPECT_EQ(Thread_releases.load(), before + 1);
}

// An exit run with automatic running off is a library unload: the storage key
// goes with it, so a thread that ends afterwards calls none of its releases.
TEST(RapVarp, UnloadRunTakesTheThreadKey)
{
    rapt::in_child([] {
        static std::atomic<int> ended{0};
        rap_varp_add_release([](rap_t_varp *) { ++ended; }, nullptr);
        std::atomic<bool> made{false}, go{false};
        std::thread worker([&] {
            get_rap_t_varp();
            made = true;
            while (!go) {
            }
        });
        while (!made) {
        }
        qj_atexit_disable();
        qj_atexit_execute_and_remove_all();
        const int after_run = ended.load();
        go = true;
        worker.join();
        EXPECT_EQ(ended.load(), after_run);
    });
}
