// The save set a recovery reads: the media database stand-in holds save sets
// of the name, and only the first successful one saved at or before the
// recovery time is taken, with its id, time, stored name and size in the
// recover list.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ensemblo/ensb_apprestore.h"
#include "ensemblo/ensb_cfg.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

ss_lst *recover_saveset(const char *name, int64_t savetime, uint32_t flags, bool fragment,
                        uint32_t id, uint64_t size)
{
    auto *node = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
    node->ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    qjui_create(&node->ss->ss_ssid, 6, id);
    node->ss->ss_host = strdup("pg1");
    node->ss->ss_name = strdup(name);
    node->ss->ss_time = savetime;
    node->ss->ss_flags = flags;
    node->ss->ss_size = size;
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

int find_error_number(errinfo *err)
{
    const int n = err ? err->structext.id : 0;
    err_free(err);
    return n;
}

TEST(EnsbRecoverFind, TheFirstSuccessfulSaveSetAtOrBeforeTheTime)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    mif_t_reset();
    mmdb_server("localhost");
    mmdb_control(1);
    ensb_parms_t *parms = nullptr;
    ensb_parms_create(&parms);
    parms->client_name = strdup("pg1");
    errinfo *made = nullptr;
    tqv_parms_list_t *list = ensb_new_parms_list(nullptr, &made);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_SAVESET_NAME", "PostgreSQL_main_base_full"), nullptr);

    auto find = [&](const char *when, rlist_t **rl) {
        tqv_parms_list_set_mode(list, 0);
        EXPECT_EQ(tqv_parms_list_overwrite(list, "QVR_RECOVER_TIME", when), nullptr);
        return find_error_number(ensbrecover_get_info_by_ssname(nullptr, parms, list, rl));
    };
    rlist_t *rl = nullptr;
    EXPECT_EQ(find("0", &rl), 180895);  // nothing of the name yet
    EXPECT_EQ(rl, nullptr);

    const char *name = "PostgreSQL_main_base_full";
    ss_lst *head = recover_saveset(name, 1700001000, 0x4, false, 1, 10);         // no copy
    head->next = recover_saveset(name, 1700001001, 0x4 | 0x10000, true, 2, 20);  // aborted
    const qjui_t none{};
    ASSERT_EQ(insert_sslist(head, &none), nullptr);
    ss_lst_free_all(head);
    EXPECT_EQ(find("0", &rl), 180894);
    EXPECT_EQ(find("1700000999", &rl), 180895);  // before the first backup

    head = recover_saveset(name, 1700001002, 0x4, true, 3, 3000);
    head->next = recover_saveset(name, 1700001005, 0x4, true, 4, 5000);
    ASSERT_EQ(insert_sslist(head, &none), nullptr);
    ss_lst_free_all(head);
    // At 1003 only the save set of 1002 qualifies; by now the newest does.
    ASSERT_EQ(find("1700001003", &rl), 0);
    ASSERT_NE(rl, nullptr);
    EXPECT_EQ(rl->savetime, 1700001002);
    EXPECT_EQ(parms->savetime, 1700001002);
    ASSERT_NE(rl->chunks, nullptr);
    ASSERT_EQ(rl->chunks->rc_list.rc_len, 1u);
    EXPECT_EQ(rl->chunks->rc_list.rc_val[0].high, 3000u);
    EXPECT_EQ(rl->cloneid, 0);  // no recovery pool: the server chooses the copy
    EXPECT_STREQ(parms->save_set_name, name);
    free_rlist(rl);
    rl = nullptr;
    ASSERT_EQ(find("0", &rl), 0);
    EXPECT_EQ(rl->savetime, 1700001005);
    free_rlist(rl);
    rl = nullptr;
    // "Now" is the clock's: at 1004 the save set of 1005 is still to come.
    testutil::set_clock([] { return time_t{1700001004}; });
    const int at_1004 = find("0", &rl);
    testutil::set_clock(nullptr);
    ASSERT_EQ(at_1004, 0);
    EXPECT_EQ(rl->savetime, 1700001002);
    free_rlist(rl);

    tqv_parms_list_destroy(list);
    ensb_parms_destroy(nullptr, &parms);
    ensb_parms_free(&parms);
    mif_t_reset();
    mmdb_control(0);
}

}  // namespace
