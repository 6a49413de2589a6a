// The save program's signal handler with and without live cloud-gateway
// connections, and this host's facts.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "backup/save/common/save.h"
#include "messages/attrlist.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/direct_standins.h"

namespace {

// Calls save_signal_handler directly instead of raising real signals, and reads the result from
// the globals quit_signal and Quit. SIGPIPE is handled once after skv_connection_init has made
// is_skv_inited() return 1 and once after skv_connection_fini, so the two results differ by the
// connection state alone. Both globals are reset before each SIGPIPE because the handler leaves
// them set.
class SaveSignals : public DirectStandins {};

TEST_F(SaveSignals, BrokenPipeOfACloudConnectionDoesNotStopTheSave)
{
    skvinfo s;
    s.host = const_cast<char *>("gw1");
    s.user = const_cast<char *>("alice");
    s.password = const_cast<char *>("secret");
    ASSERT_EQ(skv_connection_init(&s), nullptr);
    ASSERT_EQ(is_skv_inited(), 1);
    quit_signal = 0;
    Quit = 0;
    save_signal_handler(SIGPIPE);
    EXPECT_EQ(quit_signal, 0);
    EXPECT_EQ(Quit, 0);
    save_signal_handler(SIGTERM);
    EXPECT_EQ(quit_signal, SIGTERM) << "other signals still stop it";
    EXPECT_EQ(Quit, 1);
    EXPECT_EQ(skv_connection_fini(&s), nullptr);
    // The fields hold string literals with const cast away, which nothing may write to or free.
    s.host = s.user = s.password = nullptr;

    quit_signal = 0;
    Quit = 0;
    save_signal_handler(SIGPIPE);
    EXPECT_EQ(quit_signal, SIGPIPE) << "without cloud connections a broken pipe stops the save";
    EXPECT_EQ(Quit, 1);
    quit_signal = 0;
    Quit = 0;
}

TEST(SaveFacts, TheHostsFactsForTheSaveSet)
{
    attr *facts = save_client_facts();
    for (const char *name : {"version", "arch", "CPUs", "system time"})
        EXPECT_NE(attrlist_find(facts, name), nullptr) << name;
    attrlist_free(facts);
}

}  // namespace
