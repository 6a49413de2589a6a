// The promotion of a backup to full: the media database stand-in holds the
// earlier full save sets of the client, and only a finished one that was
// saved by now (the test's clock) stops the promotion.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "ensemblo/ensb_backup.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

// One save set of client "pg1"; a finished one gets a copy with a fragment.
ss_lst *promote_saveset(const char *name, int64_t savetime, uint32_t flags, bool fragment,
                        uint32_t id)
{
    // calloc leaves next, the clone list and the flags at zero, and the strings are heap copies,
    // so the caller can release the whole chain with ss_lst_free_all. The id serves as both save
    // set id and clone id, so each call in a test needs a different one.
    auto *node = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
    node->ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    qjui_create(&node->ss->ss_ssid, 6, id);
    node->ss->ss_host = strdup("pg1");
    node->ss->ss_name = strdup(name);
    node->ss->ss_time = savetime;
    node->ss->ss_flags = flags;
    // Without a fragment ss_clones_len stays 0, which makes a save set that has no copy.
    if (fragment) {
        auto *clone = static_cast<ssclone_t *>(std::calloc(1, sizeof(ssclone_t)));
        clone->ssc_cloneid = id;
        clone->ssc_frag.ssc_frag_len = 1;
        clone->ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(std::calloc(1, sizeof(ssfrag_t)));
        node->ss->ss_clones.ss_clones_len = 1;
        node->ss->ss_clones.ss_clones_val = clone;
    }
    return node;
}

TEST(EnsbPromoteToFull, OnlyAFinishedFullSaveSetStopsIt)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    mif_t_reset();
    mmdb_server("localhost");
    mmdb_control(1);
    constexpr int64_t now = 1700000500;
    // The lambda needs no capture because now is a constant expression. With the clock fixed, the
    // save times below lie exactly at or after the present.
    testutil::set_clock([] { return time_t{now}; });

    ensb_parms_t *parms = nullptr;
    ensb_parms_create(&parms);
    parms->client_name = strdup("pg1");
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_add(list, KRIX_ENSB_Parms_Defs), nullptr);
    // These three values and the level make up the save set name that is looked for: PostgreSQL,
    // main and nightly give PostgreSQL_main_nightly_full.
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DATABASE_TYPE", "PostgreSQL"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_INSTANCE_NAME", "main"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_BACKUP_NAME", "nightly"), nullptr);

    // promote starts at -1, so a call that leaves it unset matches neither 0 nor 1. The null check
    // on save_set_name makes sure that one question leaves no name behind in parms for the next.
    auto ask = [&] {
        int promote = -1;
        errinfo *err = ensbbackup_need_promote_to_full(nullptr, parms, list, &promote);
        EXPECT_EQ(err, nullptr) << (err ? err->text : "");
        err_free(err);
        EXPECT_EQ(parms->save_set_name, nullptr);
        return promote;
    };
    EXPECT_EQ(ask(), 1);  // nothing saved yet

    // Unfinished, aborted, without a copy, another level's name, saved later.
    const char *full = "PostgreSQL_main_nightly_full";
    // Each of the five differs in one respect from the set with flags 0x4, a copy and time 1004
    // that is added later, so each condition is tested by a row of its own. The last one is saved
    // at 1700000600, 100 seconds after the clock's time.
    ss_lst *head = promote_saveset(full, 1000, 0x0, true, 1);
    head->next = promote_saveset(full, 1001, 0x4 | 0x10000, true, 2);
    head->next->next = promote_saveset(full, 1002, 0x4, false, 3);
    head->next->next->next = promote_saveset("PostgreSQL_main_nightly_incr", 1003, 0x4, true, 4);
    head->next->next->next->next = promote_saveset(full, now + 100, 0x4, true, 5);
    const qjui_t none{};
    errinfo *err = insert_sslist(head, &none);
    ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
    ss_lst_free_all(head);
    EXPECT_EQ(ask(), 1);

    // The five earlier sets are still in the database; this one alone turns the answer from 1 to
    // 0.
    head = promote_saveset(full, 1004, 0x4, true, 6);
    err = insert_sslist(head, &none);
    ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
    ss_lst_free_all(head);
    EXPECT_EQ(ask(), 0);

    // One the server stamped this very second counts as saved by now.
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_BACKUP_NAME", "hourly"), nullptr);
    // The finished nightly set no longer counts once the backup name changes, so the answer goes
    // back to 1. That shows the next 0 comes from the hourly set.
    EXPECT_EQ(ask(), 1);
    // The time limit is inclusive: 1700000500 equals the clock and counts, while 1700000600 above
    // did not.
    head = promote_saveset("PostgreSQL_main_hourly_full", now, 0x4, true, 7);
    err = insert_sslist(head, &none);
    ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
    ss_lst_free_all(head);
    EXPECT_EQ(ask(), 0);

    tqv_parms_list_destroy(list);
    ensb_parms_destroy(nullptr, &parms);
    ensb_parms_free(&parms);
    // The database client's state, its control setting and the clock outlive this test in the
    // process, so they are put back here for the tests that follow.
    mif_t_reset();
    mmdb_control(0);
    testutil::set_clock(nullptr);
}

}  // namespace
