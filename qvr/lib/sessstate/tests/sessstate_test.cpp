// The thread and process session blocks, their creation values and release hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "messages/attrlist.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

TEST(SessState, ThreadRecordsAreSeparateAndReleasedAtThreadEnd)
{
    static std::atomic<int> released{0};
    static std::atomic<qvr_t *> seen{nullptr};
    released = 0;  // a repeated run starts afresh
    qvr_t_add_release([](qvr_t *t) {
        if (t == seen.load())
            released++;
    });
    // Registering twice must not run the hook twice.
    qvr_t_add_release([](qvr_t *t) {
        if (t == seen.load())
            released += 100;
    });
    qvr_t *mine = get_qvr_t_varp();
    EXPECT_EQ(mine, get_qvr_t_varp());
    std::thread([&] {
        qvr_t *t = get_qvr_t_varp();
        EXPECT_NE(t, mine);
        // The creation values the job client relies on.
        EXPECT_EQ(t->job_reqid, 1024u);
        EXPECT_EQ(t->job_wait_timeout.tv_sec, 60);
        EXPECT_EQ(t->job_wait_timeout.tv_usec, 0);
        EXPECT_EQ(t->ssnchn_owned, 1);
        EXPECT_EQ(t->ind_throttle, 1);
        EXPECT_EQ(t->job_worker_end_job, 1);
        EXPECT_EQ(t->job_worker_update_completion, 1);
        EXPECT_EQ(t->sc.sc_level, -2);
        EXPECT_EQ(t->jobid, 0u);
        EXPECT_EQ(t->ssnchn, nullptr);
        t->servers = nullptr;
        seen = t;
    }).join();
    EXPECT_EQ(released.load(), 101);  // each distinct hook once
}

TEST(SessState, ProcessRecordIsMadeOnce)
{
    qvr_p *p = get_qvr_p_varp();
    EXPECT_EQ(p, Global_qvr_p_varp);
    EXPECT_EQ(p->clu_query, 1);
    qvr_p *other = nullptr;
    std::thread([&] { other = get_qvr_p_varp(); }).join();
    EXPECT_EQ(p, other);
    set_ignore_user_token(1);
    EXPECT_EQ(get_ignore_user_token(), 1);
    set_ignore_user_token(0);
}

TEST(SessState, CreationValuesOfTheLayersAboveAreSetInTheBlock)
{
    const uint32_t saved = Qvr_read_size;
    Qvr_read_size = 4096;  // a new record takes the size in force when it is made
    qvr_t *t = qvr_t_init();
    Qvr_read_size = saved;
    EXPECT_EQ(t->read_size, 4096u);
    EXPECT_EQ(t->client_namespace, 1u);
    ASSERT_NE(t->backup_ctx, nullptr);
    EXPECT_EQ(t->backup_ctx->word1, 3);
    ASSERT_NE(t->read_stats, nullptr);
    EXPECT_EQ(t->read_stats->first_use, 1);
    EXPECT_EQ(t->qvr_cid, -1);
    EXPECT_EQ(t->sc.sc_store_index, 1);
    // No media-daemon deadline given yet: the process's are in force.
    EXPECT_EQ(t->mm_send_given, -1);
    EXPECT_EQ(t->mm_recv_given, -1);
    const unsigned char *ssid = reinterpret_cast<const unsigned char *>(&t->sc.qvr_ssid);
    for (size_t i = 0; i < sizeof t->sc.qvr_ssid; i++)
        EXPECT_EQ(ssid[i], 0xFF) << i;
    qvr_t_clean(t);
}

TEST(SessState, ReleasedBackupContextHoldsNothingAndMayBeReleasedAgain)
{
    backup_ctx_t ctx;
    backup_ctx_init(&ctx);
    ctx.text = xstrdup("plug-in text");
    ctx.attrs1 = attrlist_build("name", "one", nullptr, nullptr);
    backup_ctx_release(&ctx);
    EXPECT_EQ(ctx.text, nullptr);
    EXPECT_EQ(ctx.attrs1, nullptr);
    backup_ctx_release(&ctx);
    EXPECT_EQ(ctx.word1, 3);  // the record itself stays the caller's
}

TEST(SessState, ServerNameFromAnotherBlockElseTheNameGiven)
{
    qvr_t *t = get_qvr_t_varp();
    char *saved = t->qvr_server;
    t->qvr_server = xstrdup("before");
    qvr_t *other = qvr_t_init();
    struct Case {
        const char *others;  // nullptr: no other block
        const char *name;
        int want;
        const char *server;
    } cases[] = {
        {"srv-a", "name-b", 1, "srv-a"}, {"", "name-b", 1, "name-b"},      {"", "", 0, "name-b"},
        {nullptr, nullptr, 0, "name-b"}, {nullptr, "name-c", 1, "name-c"},
    };
    for (const Case &c : cases) {
        std::free(other->qvr_server);
        other->qvr_server = c.others ? xstrdup(c.others) : nullptr;
        EXPECT_EQ(set_qvr_server_qvrvarp(c.others ? other : nullptr, c.name), c.want) << c.name;
        EXPECT_STREQ(t->qvr_server, c.server) << (c.name ? c.name : "-");
    }
    // The block's own server as the other: kept, not lost to the free.
    EXPECT_EQ(set_qvr_server_qvrvarp(t, nullptr), 1);
    EXPECT_STREQ(t->qvr_server, "name-c");
    qvr_t_clean(other);
    std::free(t->qvr_server);
    t->qvr_server = saved;
}

// Hooks run in registration order while the block's own fields are still
// there; the block frees those afterwards.
std::vector<int> Order;
char *Server_seen;

TEST(SessState, HooksRunInOrderBeforeTheBlockFreesItsFields)
{
    Order.clear();
    qvr_t_add_release([](qvr_t *t) {
        if (t->rm_server && std::strcmp(t->rm_server, "hook-probe") == 0) {
            Order.push_back(1);
            Server_seen = t->rm_server;
        }
    });
    qvr_t_add_release([](qvr_t *t) {
        if (t->rm_server && std::strcmp(t->rm_server, "hook-probe") == 0)
            Order.push_back(2);
    });
    qvr_t *t = qvr_t_init();
    t->rm_server = xstrdup("hook-probe");
    char *server = t->rm_server;
    qvr_t_clean(t);
    EXPECT_EQ(Order, (std::vector<int>{1, 2}));
    EXPECT_EQ(Server_seen, server);
    qvr_t_clean(nullptr);  // absent is ignored
}

}  // namespace
