// The session registry: growth, id blocks, handlers, stored responses, routing and reaping.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <string>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "messages/errtype.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"

namespace {

// Bare records with one descriptor and no operations.
ssnchnl *bare(int fd)
{
    ssnchnl *s = ssncommon_init_ssn();
    s->fds[0] = fd;
    return s;
}

TEST(SsnRegistry, GrowsFromFiveHundredTwelveAndFindsById)
{
    // A thread of its own: a block that no earlier case grew.
    std::thread([] {
        rpc_t_varp *b = get_rpc_t_varp();
        std::vector<ssnchnl *> all;
        for (int i = 0; i < 513; ++i) {
            all.push_back(bare(1000 + i));
            ASSERT_EQ(1, ssncommon_register(all.back()));
            EXPECT_EQ(i < 512 ? 512u : 1024u, b->ssn_capacity) << i;
        }
        EXPECT_EQ(513u, b->ssn_max_pollfd);
        EXPECT_EQ(all[100], ssn_find_ssnid(all[100]->ssnid));
        EXPECT_EQ(nullptr, ssn_find_ssnid(0));
        EXPECT_EQ(all[7], ssn_find(all[7]));
        EXPECT_EQ(nullptr, ssn_find(nullptr));
        // Removing the top lowers the used top past trailing holes.
        ASSERT_EQ(1, ssn_unregister(all[511]));
        ASSERT_EQ(1, ssn_unregister(all[512]));
        EXPECT_EQ(511u, b->ssn_max_pollfd);
        EXPECT_EQ(nullptr, ssn_find(all[512]));
        // The freed slot is reused first.
        ASSERT_EQ(1, ssn_unregister(all[3]));
        ASSERT_EQ(1, ssncommon_register(all[3]));
        EXPECT_EQ(all[3], b->ssn_sessions[3]);
        for (ssnchnl *s : all) {
            ssn_unregister(s);
            std::free(s);
        }
        EXPECT_EQ(0u, b->ssn_registered);
    }).join();
}

TEST(SsnRegistry, ThreadsTakeIdsInBlocksOfFifty)
{
    // Fresh threads: the test's own thread may hold a block an earlier test began.
    std::thread([] {
        uint32_t first = ssncommon_get_unique_id();
        uint32_t other = 0;
        std::thread([&] { other = ssncommon_get_unique_id(); }).join();
        EXPECT_EQ(first + 50, other);
        for (uint32_t i = first + 1; i < first + 50; ++i)
            EXPECT_EQ(i, ssncommon_get_unique_id());
        EXPECT_EQ(first + 100, ssncommon_get_unique_id());
    }).join();
}

errinfo *h1(ssnchnl *, void *ud, const ssnchnl_message_header *)
{
    ++*static_cast<int *>(ud);
    return nullptr;
}
errinfo *h2(ssnchnl *, void *ud, const ssnchnl_message_header *)
{
    *static_cast<int *>(ud) += 100;
    return nullptr;
}

TEST(SsnRegistry, HandlersReplaceRemoveAndRefuseProtocolTypes)
{
    int fd[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    ssnchnl *s = create_msgssn_fd(fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    int n = 0;
    ssnchnl_message_header h{7, SSNCHNL_NOREPLY, 1, 1};
    errinfo *e = ssncommon_set_callback(s, 0x80000005u, h1, &n);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(EINVAL, e->code % 1000);
    err_free(e);
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 7, h1, &n));
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 7, h2, &n));
    EXPECT_EQ(nullptr, ssncommon_do_callback(s, &h));
    EXPECT_EQ(100, n);
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 7, nullptr, nullptr));
    EXPECT_EQ(nullptr, s->handlers);
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 0, h1, &n));  // default handler
    EXPECT_EQ(nullptr, ssncommon_do_callback(s, &h));
    EXPECT_EQ(101, n);
    s->ops->ssndestroy(s);
    close(fd[1]);
}

TEST(SsnRegistry, EightStoredResponsesAtMost)
{
    std::thread([] {
        for (uint32_t id = 1; id <= 8; ++id)
            EXPECT_EQ(nullptr, ssn_store_request_response(id));
        errinfo *e = ssn_store_request_response(9);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(14012, e->code);
        err_free(e);
        EXPECT_EQ(1, ssn_remove_request_response(4));
        EXPECT_EQ(0, ssn_remove_request_response(4));
        EXPECT_EQ(nullptr, ssn_store_request_response(9));
        EXPECT_EQ(1, ssn_remove_request_response(9));
    }).join();
}

TEST(SsnRegistry, RoutingNeedsARegisteredDestination)
{
    int a[2], b[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, a));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, b));
    ssnchnl *src = create_msgssn_fd(a[0], -1, -1);
    ssnchnl *dst = create_msgssn_fd(b[0], -1, -1);
    ASSERT_TRUE(src && dst);
    ssn_unregister(dst);
    ssnchnl_message_header h{9, SSNCHNL_NOREPLY, 5, 6};
    errinfo *e = ssncommon_route_message(src, dst, &h);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(163000, e->code);
    err_free(e);
    ssnchnl_exitinfo info{};
    e = ssncommon_route_exitstatus(&info, dst);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(163000, e->code);
    err_free(e);
    src->ops->ssndestroy(src);
    dst->ops->ssndestroy(dst);
    close(a[1]);
    close(b[1]);
}

TEST(SsnRegistry, PollRoutesAMessageUnchangedAndReapsClosedSessions)
{
    int a[2], b[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, a));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, b));
    ssnchnl *src = create_msgssn_fd(a[0], -1, -1);
    ssnchnl *dst = create_msgssn_fd(b[0], -1, -1);
    ASSERT_TRUE(src && dst);
    ASSERT_EQ(nullptr, ssncommon_set_callback(src, 9, ssncommon_route_message, dst));
    std::string body(5000, 'r');
    auto w = [](uint32_t v) {
        uint32_t be = htonl(v);
        return std::string(reinterpret_cast<char *>(&be), 4);
    };
    std::string in = w(9) + w(0) + w(5) + w(6) + w(5000) + body;
    ASSERT_EQ(static_cast<ssize_t>(in.size()), write(a[1], in.data(), in.size()));
    rpc_t_varp *blk = get_rpc_t_varp();
    std::vector<pollfd> fds(blk->ssn_pollfd, blk->ssn_pollfd + blk->ssn_capacity);
    int ready = poll(fds.data(), blk->ssn_max_pollfd, 5000);
    ASSERT_EQ(1, ready);
    EXPECT_EQ(1, ssn_getmsg_poll(fds.data(), ready));
    std::string out(in.size(), 0);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t r = read(b[1], out.data() + got, out.size() - got);
        ASSERT_GT(r, 0);
        got += static_cast<size_t>(r);
    }
    EXPECT_EQ(in, out);

    // The peer goes away: the poll reports the close and destroys the session.
    close(a[1]);
    fds.assign(blk->ssn_pollfd, blk->ssn_pollfd + blk->ssn_capacity);
    ready = poll(fds.data(), blk->ssn_max_pollfd, 5000);
    ASSERT_EQ(1, ready);
    EXPECT_EQ(1, ssn_getmsg_poll(fds.data(), ready));
    EXPECT_EQ(nullptr, ssn_find(src));
    EXPECT_EQ(dst, ssn_find(dst));
    dst->ops->ssndestroy(dst);
    close(b[1]);
}

// The holder of a session (the thread's job channel, say) keeps using it after
// its peer went away: the poll reports the close but must not free it.
TEST(SsnRegistry, AHeldSessionThatClosesIsLeftClosedToItsHolder)
{
    int a[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, a));
    rpc_t_varp *blk = get_rpc_t_varp();
    const uint32_t registered = blk->ssn_registered;
    ssnchnl *s = create_msgssn_fd(a[0], -1, -1);
    ASSERT_NE(s, nullptr);
    ssn_hold(s);
    struct Seen {
        int calls = 0;
        ssnchnl_exitinfo info{};
    } seen;
    s->exit_callback = [](const ssnchnl_exitinfo *info, void *user) -> errinfo * {
        auto *w = static_cast<Seen *>(user);
        ++w->calls;
        w->info = *info;
        return nullptr;
    };
    s->exit_user_data = &seen;

    close(a[1]);
    // The peer is gone before the poll: the limit is only a guard.
    EXPECT_EQ(1, ssn_poll(10000));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_NE(seen.info.closed_at, 0);
    EXPECT_FALSE(seen.info.exit_status_known);
    EXPECT_EQ(nullptr, ssn_find(s));
    EXPECT_EQ(blk->ssn_registered, registered);

    // Still a whole record, closed: the holder's calls fail instead of touching freed memory.
    EXPECT_EQ(s->ops->pending(s), 0);
    errinfo *e = s->ops->sendmsg(s, 9, SSNCHNL_NOREPLY, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, ssncommon_err_set(SSNCHNL_ERR_CLOSED, 0)->code);
    err_free(e);
    EXPECT_NE(nullptr, s->ops->dispatch(s));

    // Not polled again: the close is reported once.
    EXPECT_EQ(0, ssn_poll(0));
    EXPECT_EQ(seen.calls, 1);
    s->ops->ssndestroy(s);
}

}  // namespace
