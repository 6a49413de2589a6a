// What Client Direct keeps per recover session: copies, newest first, one
// attribute set on an entry (102126 without one), nothing once the
// application switched recover off; and the server-independent attributes.
#include <gtest/gtest.h>

#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

class DfrInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        dfa_switches_reset();
        get_qvr_t_varp()->server_independent = 1;
    }
    void TearDown() override
    {
        dfa_free_all_rs_info();
        get_qvr_t_varp()->server_independent = 0;
        dfa_switches_reset();
    }
    static std::string value(const attr *list, const char *name)
    {
        const attr *a = attrlist_find(list, name);
        return a && a->values ? a->values->text : "(none)";
    }
};

TEST_F(DfrInfo, KeepsCopiesNewestFirstAndForgetsThem)
{
    attr *older = attrlist_build("DFA only", "No", nullptr, nullptr);
    attr *newer = attrlist_build("DFA only", "Yes", nullptr, nullptr);
    clist_t range{4096, 100, 0};
    rchnk_t chunk{{1, &range}, nullptr};
    rlist_t list{&chunk, 1700000000, {}, 0, nullptr};
    qjui_create(&list.ssid, 1, 42);
    dfa_set_rs_info(5, nullptr, older);
    dfa_set_rs_info(5, &list, newer);
    attrlist_free(older);
    attrlist_free(newer);
    EXPECT_EQ(value(dfa_get_rs_attrs(5), "DFA only"), "Yes");
    rlist_t *kept = dfa_get_rs_rlist(5);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, &list);
    ASSERT_NE(kept->chunks, nullptr);
    EXPECT_EQ(kept->chunks->rc_list.rc_val[0].low, 4096u);
    EXPECT_EQ(qjui_cmp(&kept->ssid, &list.ssid), 0);
    EXPECT_EQ(dfa_get_rs_attrs(6), nullptr);

    EXPECT_EQ(dfa_add_rs_attr(5, "Native path only", "Yes"), nullptr);
    EXPECT_EQ(value(dfa_get_rs_attrs(5), "Native path only"), "Yes");
    errinfo *e = dfa_add_rs_attr(6, "Native path only", "Yes");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 102126);
    EXPECT_EQ(e->code, 55000);
    msg_free(e);

    dfa_remove_rs_info(5);  // the newer entry goes, the older answers
    EXPECT_EQ(value(dfa_get_rs_attrs(5), "DFA only"), "No");
    EXPECT_EQ(dfa_get_rs_rlist(5), nullptr);
    dfa_remove_rs_info(5);
    EXPECT_EQ(dfa_get_rs_attrs(5), nullptr);

    // Switched off by the application: nothing is kept.
    dfa_switches_reset();
    disable_dfa_recover();
    attr *a = attrlist_build("DFA only", "Yes", nullptr, nullptr);
    dfa_set_rs_info(7, nullptr, a);
    attrlist_free(a);
    EXPECT_EQ(dfa_get_rs_attrs(7), nullptr);
}

TEST_F(DfrInfo, ServerIndependentAttributesTakeTheFirstNonEmptyValue)
{
    attr *src = attrlist_build("hosts", "zv1", "zv2", nullptr, "username", "", nullptr,
                               "auth index", "db01", nullptr, "Proxy DFA", "Yes", nullptr,
                               "zvlink max idle conns", "3", nullptr, nullptr);
    attr *out = nullptr;
    dfa_get_si_attrs(src, &out);
    EXPECT_EQ(value(out, "hosts"), "zv1");
    EXPECT_EQ(attrlist_find(out, "hosts")->values->next, nullptr);
    EXPECT_EQ(value(out, "auth index"), "db01");
    EXPECT_EQ(value(out, "zvlink max idle conns"), "3");
    EXPECT_EQ(attrlist_find(out, "username"), nullptr);   // empty value
    EXPECT_EQ(attrlist_find(out, "Proxy DFA"), nullptr);  // not one of them
    attrlist_free(out);
    out = nullptr;
    get_qvr_t_varp()->server_independent = 0;
    dfa_get_si_attrs(src, &out);
    EXPECT_EQ(out, nullptr);
    attrlist_free(src);
}

}  // namespace
