// The thread and process session blocks, their creation values and release hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

TEST(SessState, ThreadRecordsAreSeparateAndReleasedAtThreadEnd)
{
    static std::atomic<int> released{0};
    static std::atomic<qvr_t *> seen{nullptr};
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
    const unsigned char *ssid = reinterpret_cast<const unsigned char *>(&t->sc.qvr_ssid);
    for (size_t i = 0; i < sizeof t->sc.qvr_ssid; i++)
        EXPECT_EQ(ssid[i], 0xFF) << i;
    qvr_t_clean(t);
}

// Hooks run in registration order while the block's own fields are still
// there; the block frees those afterwards.
std::vector<int> Order;
char *Server_seen;

TEST(SessState, HooksRunInOrderBeforeTheBlockFreesItsFields)
{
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
