// Without a backup server a direct-file recover answers from what Client
// Direct kept for the recover session; the scale-out layout names a save
// set's directory by its client and the hash of its id.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/sessions/save/dftwin.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Client Direct keeps session 7's attributes and recover list (copies);
// nothing is installed: the retrieve reaches them by a plain call.
class LocalDirect : public ::testing::Test {
protected:
    void SetUp() override { get_qvr_t_varp()->server_independent = 1; }
    void TearDown() override
    {
        dfa_remove_rs_info(7);
        get_qvr_t_varp()->server_independent = 0;
        attrlist_free(attrs);
    }
    void keep(rlist_t *list)
    {
        dfa_remove_rs_info(7);
        dfa_set_rs_info(7, list, attrs);
    }
    attr *attrs = nullptr;
};

TEST_F(LocalDirect, RetrieveAnswersFromTheKeptRecoverInformation)
{
    mm_handle h{};
    dirct_file_rlist_t answer{};
    // Nothing kept: no device path.
    errinfo *e = mm_direct_file_retrieve(&h, 7, &answer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55000);
    EXPECT_NE(std::string(e->text).find("location of the AFTD"), std::string::npos) << e->text;
    // A device path but no recover list.
    attrlist_set(&attrs, "Server independent device path", "/backup");
    keep(nullptr);
    ASSERT_NE(e = mm_direct_file_retrieve(&h, 7, &answer), nullptr);
    EXPECT_STREQ(e->text, "The recover stream information is missing.");

    clist_t ranges[2] = {{0, 4096, 1}, {8192, 10000, 2}};
    rchnk_t chunks{{2, ranges}, nullptr};
    rlist_t second{nullptr, 99, {}, 0, nullptr};
    rlist_t first{&chunks, 1700000000, {}, 5, &second};
    qjui_create(&first.ssid, 1, 4242);
    keep(&first);
    ASSERT_EQ(e = mm_direct_file_retrieve(&h, 7, &answer), nullptr) << e->text;
    EXPECT_EQ(answer.dr_id, 7u);
    EXPECT_EQ(qjui_cmp(&answer.dr_ssid, &first.ssid), 0);
    ASSERT_NE(answer.dr_path, nullptr);
    EXPECT_STREQ(answer.dr_path, "");
    ASSERT_NE(answer.dr_list, nullptr);
    EXPECT_EQ(answer.dr_list->next, nullptr);  // the first entry only
    EXPECT_EQ(answer.dr_list->savetime, 1700000000);
    EXPECT_EQ(qjui_cmp(&answer.dr_list->ssid, &first.ssid), 0);
    ASSERT_NE(answer.dr_list->chunks, nullptr);
    EXPECT_NE(answer.dr_list->chunks, &chunks);  // a copy
    ASSERT_EQ(answer.dr_list->chunks->rc_list.rc_len, 2u);
    EXPECT_EQ(answer.dr_list->chunks->rc_list.rc_val[1].low, 8192u);
    EXPECT_EQ(answer.dr_list->chunks->rc_list.rc_val[1].high, 10000u);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_dirct_file_rlist_t), &answer);
    // Another session has nothing kept.
    EXPECT_NE(mm_direct_file_retrieve(&h, 8, &answer), nullptr);
}

// A recover handed its lists replaces what the session's start kept, and the
// attempt leaves nothing of the session to read afterwards.
TEST_F(LocalDirect, ADarRetrieveReplacesWhatWasKept)
{
    rlist_t older{nullptr, 1600000000, {}, 0, nullptr};
    rlist_t newer{nullptr, 1700000000, {}, 0, nullptr};
    keep(&older);
    recstream_info rs{nullptr, 0, 7, &newer, nullptr};
    mm_handle h{};
    XDR *stream = nullptr;
    msg_free(mm_dar_retrieve(&h, &rs, &stream));
    EXPECT_EQ(dfa_get_rs_rlist(7), nullptr);
}

// A recover without a list, handed or kept, has no save time to name: it
// fails and forgets the session instead of reading a list that is not there.
TEST_F(LocalDirect, ARecoverWithoutAListFailsAndForgetsTheSession)
{
    attrlist_set(&attrs, "Server independent device path", "/unit1");
    keep(nullptr);
    mm_handle h{};
    mmretrieve_reply reply{};
    EXPECT_EQ(df_retrieve(7, nullptr, &h, &reply, nullptr), nullptr);
    EXPECT_EQ(reply.stream, nullptr);
    EXPECT_EQ(dfa_get_rs_attrs(7), nullptr);
}

// The hash of the id's decimal private value: h = h * 231 + lower-case
// character over 32 bits.
uint32_t hash_of(const std::string &text)
{
    uint32_t h = 0;
    for (unsigned char c : text)
        h = h * 231u + static_cast<uint32_t>(std::tolower(c));
    return h;
}

TEST_F(LocalDirect, ScaleOutLayoutNamesTheClientAndOneHashDirectory)
{
    ssid_t id{};
    qjui_create(&id, 1, 1234567);
    ss_t ss{};
    qjui_create(&ss.ss_clientid, 4, 77);
    char text[128];
    uint32_t first = 999;
    mm_direct_file_compute_hashes_gs(&id, &ss, text, sizeof text, &first, "ignored");
    char want[QJUI_STRING_SIZE];
    EXPECT_STREQ(text, qjui_to_string(&ss.ss_clientid, want, 2));
    EXPECT_EQ(first, hash_of("1234567") % 100);
    uint32_t a = 0, b = 0;
    mm_direct_file_compute_hashes(&id, &a, &b);
    EXPECT_EQ(a, hash_of("1234567") % 100);
    EXPECT_EQ(b, (hash_of("1234567") / 100) % 100);

    // Cut to the buffer; a client name is cut to 53 characters.
    char small[4];
    mm_direct_file_compute_hashes_gs(&id, &ss, small, sizeof small, &first, nullptr);
    EXPECT_EQ(std::string(small), std::string(want).substr(0, 3));
    const std::string long_name(80, 'c');
    mm_direct_file_compute_hashes_gs(nullptr, &ss, text, sizeof text, &first, nullptr);
    EXPECT_EQ(first, 0u);
    ss_t *none = nullptr;
    mm_direct_file_compute_hashes_gs(nullptr, none, text, sizeof text, &first, long_name.c_str());
    EXPECT_EQ(std::string(text), long_name.substr(0, 53));
}

// The twinning state hears how each side's session ended (the owner's word
// and the twin's), and only the owner's thread frees it with its record: a
// twin thread that ends leaves the state alone.
TEST(TwinHandOffs, EndStatusIsRecordedAndTheStateFreedAtThreadEnd)
{
    dfa_twin_info *info = nullptr;
    std::thread([&] {
        ASSERT_EQ(dfsave_twinning_init(&info), nullptr);
        qvr_t *t = get_qvr_t_varp();
        EXPECT_EQ(t->twin_info, info);
        EXPECT_NE(t->twin_role, 0);
        EXPECT_EQ(info->parent_result.load(), DFA_TWIN_PENDING);
        ctxstatus_v2 st{};
        // A session through the server without a granted id ends quietly.
        t->direct = 0;
        t->qvr_cid = -1;
        EXPECT_EQ(qvr_end(&st), nullptr);
        EXPECT_EQ(info->parent_result.load(), 0);
        // A direct session without a save set fails.
        t->direct = 1;
        t->ctxmode = 0;
        errinfo *e = qvr_end(&st);
        EXPECT_NE(e, nullptr);
        msg_free(e);
        EXPECT_EQ(info->parent_result.load(), 1);
        EXPECT_EQ(info->child_result.load(), DFA_TWIN_PENDING);

        // The twin's thread: its end records the twin's word and frees nothing.
        std::thread([info] {
            qvr_t *c = get_qvr_t_varp();
            c->twin_info = info;
            c->twin_role = 0;
            ctxstatus_v2 cs{};
            c->direct = 0;
            c->qvr_cid = -1;
            EXPECT_EQ(qvr_end(&cs), nullptr);
            dfa_destroy_twin_shared_info(info);  // not the owner: skipped
        }).join();
        EXPECT_EQ(info->child_result.load(), 0);
        EXPECT_EQ(info->parent_result.load(), 1);
    }).join();
    // Freed with the owner's record (the sanitizer build reports a leak or a
    // double free otherwise).
}

}  // namespace
