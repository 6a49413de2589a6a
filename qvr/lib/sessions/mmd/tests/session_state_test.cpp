// The session layer's release of the save stream, and the media-database calls it names.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/render.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

TEST(SessionState, SaveStreamIsDestroyedOnceWithTheRecord)
{
    // The session layer's release and the block's own both look at the stream.
    static int destroyed;
    static xdr_ops ops{};
    ops.x_destroy = [](XDR *) { destroyed++; };
    qvr_t *t = qvr_t_init();
    t->sc.sc_xdr.x_ops = &ops;
    qvr_t_release_sessions(t);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(t->sc.sc_xdr.x_ops, nullptr);
    t->sc.sc_xdr.x_ops = &ops;
    qvr_t_clean(t);
    EXPECT_EQ(destroyed, 2);
}

ss_t make_ss(int32_t level, int64_t time, attr *al)
{
    ss_t ss{};
    ss.ss_level = level;
    ss.ss_time = time;
    ss.ss_al = al;
    return ss;
}

TEST(SessionSeam, BackupTimeOfASaveSet)
{
    struct Case {
        int32_t level;
        int64_t ss_time;
        const char *synth, *anchor, *start;
        int which;
        int want_ret;
        int64_t want;
    } cases[] = {
        {1, 500, nullptr, nullptr, nullptr, 0, 1, 500},
        {1, 500, nullptr, nullptr, "400", 1, 1, 400},
        {1, 500, nullptr, nullptr, "400", 0, 1, 500},
        {1, 500, nullptr, nullptr, nullptr, 1, 1, 500},
        {0, 500, "Yes", "300", "400", 0, 1, 300},  // synthetic full: its anchor
        {0, 500, "Yes", "300", "400", 1, 1, 300},
        {0, 500, "No", "300", nullptr, 0, 1, 500},
        {0, 500, "Yes", nullptr, nullptr, 0, 0, 0},  // no anchor stored
        {1, 0, nullptr, nullptr, nullptr, 0, 0, 0},
        {1, 500, nullptr, nullptr, "-5", 1, 0, 0},  // start present but not positive
    };
    for (const Case &c : cases) {
        attr *al = nullptr;
        if (c.synth)
            attrlist_set(&al, "*Synthetic full", c.synth);
        if (c.anchor)
            attrlist_set(&al, "*anchor save set time", c.anchor);
        if (c.start)
            attrlist_set(&al, "*backup start time", c.start);
        ss_t ss = make_ss(c.level, c.ss_time, al);
        int64_t t = -1;
        EXPECT_EQ(get_backup_time_from_ss(&ss, c.which, &t), c.want_ret) << c.level << c.ss_time;
        EXPECT_EQ(t, c.want) << c.level << " " << c.ss_time;
        attrlist_free(al);
    }
    int64_t t = 7;
    EXPECT_EQ(get_backup_time_from_ss(nullptr, 0, &t), 0);
}

TEST(SessionSeam, AssertionErrorNamesTheCaller)
{
    for (const char *name : {"get_client_name_from_id", "", static_cast<const char *>(nullptr)}) {
        errinfo *e = nullptr;
        const std::string dir = testutil::make_temp_dir("seam");
        const std::string out = testutil::capture_stderr(dir + "/err",
                                                         [&] { e = mdb_assert_err(name); });
        testutil::remove_tree(dir);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 85001);
        rendered_msgs *r = msg_render(e, nullptr);
        const std::string want = std::string(name && *name ? name : "?") +
                                 ": assertion, invalid parameters or code segment";
        EXPECT_EQ(std::string(r->text), want);
        EXPECT_NE(out.find(want), std::string::npos) << out;
        free_rendered_msgs(&r);
        err_free(e);
    }
}

TEST(SessionMediaDatabase, NamedCallsAskTheMediaDatabase)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    mif_t_reset();
    mmdb_server("localhost");
    mmdb_control(1);

    client_id_map *out = reinterpret_cast<client_id_map *>(1);
    client_id_map venus{};
    venus.client_name = const_cast<char *>("venus");
    EXPECT_EQ(mmdb_get_client_id_map(&venus, &out), nullptr);  // unknown: no error
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fetchss_name(0, "mars", "/", 100, 0, 0), nullptr);

    qjui_create(&venus.client_id, 3, 7);
    client_id_map *made = nullptr;
    errinfo *e = mmdb_set_client_id_map(&venus, 0, &made);
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), made);
    std::free(made);
    mmdb_client_id_cache_clear();
    ASSERT_EQ(mmdb_get_client_id_map(&venus, &out), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(&out->client_id, &venus.client_id, sizeof(qjui_t)), 0);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), out);
    std::free(out);

    // Two save sets of mars "/": the newest before the time asked answers.
    ss_lst *head = nullptr;
    for (int64_t t : {90, 99, 120}) {
        auto *n = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        n->ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        qjui_create(&n->ss->ss_ssid, 6, static_cast<uint32_t>(t));
        n->ss->ss_host = strdup("mars");
        n->ss->ss_name = strdup("/");
        n->ss->ss_time = t;
        n->next = head;
        head = n;
    }
    const qjui_t none{};
    e = insert_sslist(head, &none);
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    ss_lst_free_all(head);
    ss_lst *l = fetchss_name(0, "mars", "/", 100, 0, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->ss->ss_host, "mars");
    EXPECT_EQ(l->ss->ss_time, 99);
    ss_lst_free(l);
    EXPECT_EQ(fetchss_name(0, "venus", "/", 100, 0, 0), nullptr);
    mif_t_reset();
    mmdb_control(0);
}

}  // namespace
