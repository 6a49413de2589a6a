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

#include "liblocal/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/direct_seam.h"
#include "qvr/lib/sessions/mm_conn.h"
#include "qvr/lib/sessions/mm_direct.h"
#include "qvr/lib/sessions/save_end.h"
#include "qvr/lib/sessions/session_state.h"
#include "rpc/lib/xdr.h"

namespace {

// What Client Direct keeps for session 7.
struct Kept {
    attr *attrs = nullptr;
    rlist_t *list = nullptr;
    static Kept &get()
    {
        static Kept k;
        return k;
    }
};

class LocalDirect : public ::testing::Test {
protected:
    void SetUp() override
    {
        direct_seam_ops ops{};
        ops.dfa_get_rs_attrs = [](uint32_t s) { return s == 7 ? Kept::get().attrs : nullptr; };
        ops.dfa_get_rs_rlist = [](uint32_t s) { return s == 7 ? Kept::get().list : nullptr; };
        direct_seam_set_ops(&ops);
        get_qvr_t_varp()->server_independent = 1;
    }
    void TearDown() override
    {
        get_qvr_t_varp()->server_independent = 0;
        direct_seam_set_ops(nullptr);
        attrlist_free(Kept::get().attrs);
        Kept::get() = Kept{};
    }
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
    attrlist_set(&Kept::get().attrs, "Server independent device path", "/backup");
    ASSERT_NE(e = mm_direct_file_retrieve(&h, 7, &answer), nullptr);
    EXPECT_STREQ(e->text, "The recover stream information is missing.");

    clist_t ranges[2] = {{0, 4096, 1}, {8192, 10000, 2}};
    rchnk_t chunks{{2, ranges}, nullptr};
    rlist_t second{nullptr, 99, {}, 0, nullptr};
    rlist_t first{&chunks, 1700000000, {}, 5, &second};
    qjui_create(&first.ssid, 1, 4242);
    Kept::get().list = &first;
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

// The twinning state hears how each side's session ended, and the parent
// side's state is freed with the thread's session record.
TEST(TwinHandOffs, EndStatusIsRecordedAndTheStateFreedAtThreadEnd)
{
    static std::vector<std::string> heard;
    heard.clear();
    direct_seam_ops ops{};
    ops.dfa_twin_record_end = [](void *info, int32_t role, int failed) {
        heard.push_back(std::string(static_cast<const char *>(info)) + " role " + std::to_string(role) +
                        (failed ? " failed" : " ok"));
    };
    ops.dfa_destroy_twin_shared_info = [](void *info) {
        heard.push_back(std::string("freed ") + static_cast<const char *>(info));
    };
    direct_seam_set_ops(&ops);
    static char info[] = "twin";
    std::thread([] {
        qvr_t *t = get_qvr_t_varp();
        t->twin_info = info;
        t->twin_role = 2;
        ctxstatus_v2 st{};
        // A session through the server without a granted id ends quietly.
        t->direct = 0;
        t->qvr_cid = -1;
        EXPECT_EQ(qvr_end(&st), nullptr);
        // A direct session without a save set fails.
        t->direct = 1;
        t->ctxmode = 0;
        errinfo *e = qvr_end(&st);
        EXPECT_NE(e, nullptr);
    }).join();
    direct_seam_set_ops(nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"twin role 2 ok", "twin role 2 failed", "freed twin"}));
}

}  // namespace
