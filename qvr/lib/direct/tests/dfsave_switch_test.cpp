// The process-wide Client Direct switches: flag files in the debug
// directory, the one lock the save initialiser creates, the recover
// initialiser's locks, the library session counts and the client resource's
// permission.
#include "qvr/lib/fsys/df_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qvr/lib/direct/tests/dfsave_fixture.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "testbed/qvrsimd/rapsvc.h"

namespace {

using dfsavet::posted;

class DfaSwitches : public ::testing::Test {
protected:
    void SetUp() override
    {
        dfa_switches_reset();
        posted().clear();
        msg_set_post_func(dfsavet::record_post);
    }
    void TearDown() override
    {
        // The message hook, flag files, switches and server name all outlive a test object, so
        // each is put back here for the next test.
        msg_set_post_func(nullptr);
        flags.clear();
        dfa_switches_reset();
        qvr_t *t = get_qvr_t_varp();
        t->server_independent = 0;
        std::free(t->qvr_server);
        t->qvr_server = nullptr;
    }
    dfsavet::FlagFiles flags;
};

TEST_F(DfaSwitches, SaveFlagFilesCreateExactlyOneLock)
{
    // Names the one lock a row expects. With both files present the general flag wins: DFA is
    // created, ZV is not, and 93783 is posted alone, though the ZV and cloud switches drop to 0
    // too.
    enum { NONE, DFA, ZV };
    const struct {
        std::vector<const char *> files;
        std::vector<int> messages;
        int lock, save_allowed, concurrent, zv, skv;
    } rows[] = {
        {{}, {}, NONE, 1, 1, 1, 1},
        {{"no_concurrent_DFA_save", "no_concurrent_ZV_save"}, {93783}, DFA, 1, 0, 0, 0},
        {{"no_concurrent_ZV_save"}, {93784}, ZV, 1, 1, 0, 1},
        {{"nodirectfile"}, {93782}, NONE, 0, 1, 1, 1},
    };
    for (const auto &row : rows) {
        dfa_switches_reset();
        posted().clear();
        flags.clear();
        for (const char *f : row.files)
            flags.add(f);
        ASSERT_EQ(dfa_save_init(), 1);
        EXPECT_EQ(posted(), row.messages) << row.files.size();
        EXPECT_EQ(Dfa_save_lock != nullptr, row.lock == DFA);
        EXPECT_EQ(Dfa_zv_save_lock != nullptr, row.lock == ZV);
        // No row creates the cloud lock, not even the one where concurrent cloud saves are off;
        // the general lock covers that case.
        EXPECT_EQ(Dfa_skv_save_lock, nullptr);
        EXPECT_EQ(Dfa_save_allowed, row.save_allowed);
        EXPECT_EQ(Dfa_concurrent_save, row.concurrent);
        EXPECT_EQ(Dfa_concurrent_zv_save, row.zv);
        EXPECT_EQ(Dfa_concurrent_skv_save, row.skv);
        // Once per process: the files are not looked at again.
        flags.add("nodirectfile");
        // The file just added would forbid saves if it were read, but the second call still
        // answers 1 and posts nothing more.
        ASSERT_EQ(dfa_save_init(), 1);
        EXPECT_EQ(posted(), row.messages);
    }
}

TEST_F(DfaSwitches, RecoverInitialiserLocksAndPermission)
{
    qvr_t *t = get_qvr_t_varp();
    // Two rows end with recovers not allowed but differ in the list lock: an application's own
    // switch-off leaves it uncreated, while the nodirectfile flag still gets one.
    const struct {
        const char *file;
        bool app_off, server_independent;
        std::vector<int> messages;
        int allowed, concurrent;
        bool recover_locks, list_lock;
    } rows[] = {
        {nullptr, true, false, {}, 0, 1, false, false},
        {"no_concurrent_DFA_recover", false, false, {93781}, 1, 0, true, true},
        {"nodirectfile", false, false, {93780}, 0, 1, false, true},
        // Never asks the (unreachable) server.
        {nullptr, false, true, {}, 1, 1, false, true},
    };
    for (const auto &row : rows) {
        dfa_switches_reset();
        posted().clear();
        flags.clear();
        if (row.file)
            flags.add(row.file);
        // Has to follow the reset, which would undo it, and precede the initialiser, which is
        // expected to skip its locks because of it.
        if (row.app_off)
            disable_dfa_recover();
        t->server_independent = row.server_independent;
        std::free(t->qvr_server);
        t->qvr_server = row.server_independent ? strdup("no-such-server.invalid") : nullptr;
        // The initialiser answers 1 even when recovers end up disallowed; the outcome is read from
        // the switches, not from this result.
        ASSERT_EQ(dfa_recover_init(), 1);
        EXPECT_EQ(posted(), row.messages);
        EXPECT_EQ(Dfa_recover_allowed, row.allowed);
        EXPECT_EQ(is_dfa_recover_disabled(), row.allowed ? 0 : 1);
        EXPECT_EQ(Dfa_concurrent_recover, row.concurrent);
        EXPECT_EQ(Dfa_zv_recover_lock != nullptr, row.recover_locks);
        EXPECT_EQ(Dfa_skv_recover_lock != nullptr, row.recover_locks);
        EXPECT_EQ(Dfa_rs_list_lock != nullptr, row.list_lock);
    }
}

TEST_F(DfaSwitches, SwitchesAnswerTheirPreviousSetting)
{
    EXPECT_EQ(disable_dfa_recover_zv(), 0);
    EXPECT_EQ(disable_dfa_recover_zv(), 1);
    EXPECT_EQ(disable_dfa_recover_aftd(), 0);
    EXPECT_EQ(disable_dfa_recover_aftd(), 1);
    // The two device-specific switches are both off by now, yet recovers as a whole still count as
    // enabled.
    EXPECT_EQ(is_dfa_recover_disabled(), 0);
    // The answer is the earlier setting, 0, and recovers are disabled afterwards even though 0 was
    // passed; the next call therefore answers 1.
    EXPECT_EQ(set_do_not_use_dfa(0), 0);
    EXPECT_EQ(is_dfa_recover_disabled(), 1);
    EXPECT_EQ(set_do_not_use_dfa(1), 1);
    disable_dfa_recover();
    EXPECT_EQ(is_dfa_recover_disabled(), 1);
    EXPECT_EQ(df_alltimes_cached(), 0);
}

class DfaLibrarySessions : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        dfa_switches_reset();
    }
    void TearDown() override
    {
        dfa_switches_reset();
        DirectStandins::TearDown();
    }
    // Rebinds the stand-in library reporting version.
    void library_version(const char *version)
    {
        put("zv/config", std::string("version ") + version + "\n");
        // One fini may not unload the library, so it is repeated until the handle is gone, at most
        // 64 times to keep a stuck handle from looping forever. The new version is read on a fresh
        // load.
        for (int i = 0; libzvp.handle && i < 64; ++i)
            msg_free(qx_zvcl_fini());
        ASSERT_EQ(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr), nullptr);
    }
};

TEST_F(DfaLibrarySessions, ApplianceSessionsAreSingleUnlessTheLibraryIsThreadSafe)
{
    const struct {
        const char *version;
        int second;
    } rows[] = {{"2.3.0.0", 0}, {"3.3.0.0", 1}};
    for (const auto &row : rows) {
        dfa_switches_reset();
        library_version(row.version);
        ASSERT_EQ(dfa_zv_init(), 1) << row.version;
        EXPECT_EQ(dfa_zv_init(), row.second) << row.version;
        EXPECT_EQ(dfa_zv_sessions(), 1 + row.second);
        dfa_zv_done();
        if (row.second)
            dfa_zv_done();
        EXPECT_EQ(dfa_zv_sessions(), 0);
        EXPECT_EQ(dfa_zv_init(), 1) << "after the first session ended";
        dfa_zv_done();
    }
    // The cloud library counts every session; none before the first.
    dfa_switches_reset();
    EXPECT_EQ(dfa_skv_sessions(), 0);
    EXPECT_EQ(dfa_zv_sessions(), 0);
    EXPECT_EQ(dfa_skv_init(), 1);
    EXPECT_EQ(dfa_skv_init(), 1);
    EXPECT_EQ(dfa_skv_sessions(), 2);
    dfa_skv_done();
    dfa_skv_done();
    EXPECT_EQ(dfa_skv_sessions(), 0);
    // An end without a session leaves the count at none.
    dfa_skv_done();
    // The count stops at 0 instead of going to -1, which would throw off the next session's count.
    EXPECT_EQ(dfa_skv_sessions(), 0);
}

TEST(DfaAccess, AnyEnabledClientResourceAllowsClientDirect)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    const struct {
        const char *name, *direct;
    } resources[] = {{"c1", "Disabled"}, {"c1", "Enabled"}, {"c2", "Disabled"}};
    reslist *all = nullptr;
    // tail points at the last next field, so the list keeps the table's order and c1's Disabled
    // entry comes before its Enabled one. One enabled entry is enough for c1, while c3, with no
    // resource, is refused.
    reslist **tail = &all;
    for (const auto &r : resources) {
        *tail = reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", r.name},
                                                                     {"Client direct", r.direct}}));
        tail = &(*tail)->next;
    }
    server.put(all);
    const struct {
        const char *client;
        int allowed;
    } rows[] = {{"c1", 1}, {"c2", 0}, {"c3", 0}};
    for (const auto &row : rows)
        EXPECT_EQ(check_dfa_access("localhost", row.client), row.allowed) << row.client;
    // c1 was allowed a moment ago; once the server rejects authentication the query fails, and a
    // failed query counts as no permission.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, "auth reject\n"));
    EXPECT_EQ(check_dfa_access("localhost", "c1"), 0);
}

}  // namespace
