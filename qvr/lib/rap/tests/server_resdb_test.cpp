// The server's resource databases: their paths under the system root, new
// connections to the stand-in server's database, and the thread's cached
// connection that count queries use.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "testutil/resdb_fixture.h"

namespace {

TEST(ServerResdb, DatabasePathsFollowTheSystemRoot)
{
    qj_set_sysroot("/h9-root");
    const char *db = find_qvrresdb();
    const char *la = find_qvrlaresdb();
    EXPECT_STREQ(db, "/h9-root/qvr/res/qvrdb");
    EXPECT_STREQ(la, "/h9-root/qvr/res/qvrladb");
    qj_set_sysroot("");
    EXPECT_STREQ(find_qvrresdb(), "/qvr/res/qvrdb");
    EXPECT_STREQ(db, "/h9-root/qvr/res/qvrdb");  // earlier texts stay valid
}

TEST(ServerResdb, ThreadBlockClosesTheCachedConnection)
{
    static int closed;
    closed = 0;
    static resdb_ops ops{};
    ops.close = [](resdb *) -> errinfo * {
        closed++;
        return nullptr;
    };
    resdb db{&ops, nullptr};
    qvr_t *t = qvr_t_init();
    t->svcdb = &db;
    qvr_t_clean(t);
    EXPECT_EQ(closed, 1);
}

reslist *agents()
{
    reslist *l = reslist_new(nullptr, resdbt::attrs_of("QVRLA", {{"name", "one"}}));
    l->next = reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "x"}}));
    l->next->next = reslist_new(nullptr, resdbt::attrs_of("QVRLA", {{"name", "two"}}));
    return l;
}

size_t count_of(const reslist *l)
{
    size_t n = 0;
    for (; l; l = l->next)
        ++n;
    return n;
}

TEST(ServerResdb, ConnectionsAndCountQuery)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(agents());

    // A new connection of its own.
    resdb *db = reinterpret_cast<resdb *>(1);
    ASSERT_EQ(qvr_resdb_net("localhost", &db), nullptr);
    ASSERT_NE(db, nullptr);
    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    reslist *out = nullptr;
    ASSERT_EQ(resdb_query(db, query, nullptr, RAP_ALL_IDS, &out), nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out->next, nullptr);
    EXPECT_EQ(out->next->next, nullptr);  // the other type is not among them
    reslist_free(out);
    EXPECT_EQ(db->ops->close(db), nullptr);

    ASSERT_EQ(qvr_resdb_query_count("localhost", query, nullptr, 1, &out), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->next, nullptr);  // the limit holds
    reslist_free(out);

    // A failing query is handed back and drops the connection; the next
    // call connects again.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, "busycode 35017 1 101\n"));
    errinfo *err = qvr_resdb_query_count("localhost", query, nullptr, 1, &out);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 35017);
    EXPECT_STREQ(err->text, "Resource database busy");
    EXPECT_EQ(out, nullptr);
    err_free(err);
    ASSERT_EQ(qvr_resdb_query_count("localhost", query, nullptr, 1, &out), nullptr);
    EXPECT_NE(out, nullptr);
    reslist_free(out);

    // Nothing answers: the connection's own error, and no handle.
    Svcdb_cleanup();
    EXPECT_EQ(server.proc.stop(), 0);
    db = reinterpret_cast<resdb *>(1);
    err = qvr_resdb_net("localhost", &db);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 20000 + RPC_SYSTEMERROR) << err->text;
    EXPECT_NE(std::string(err->text).find(strerror(ECONNREFUSED)), std::string::npos) << err->text;
    EXPECT_EQ(db, nullptr);
    err_free(err);
    err = qvr_resdb_query_count("localhost", query, nullptr, 1, &out);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(out, nullptr);
    err_free(err);
    attrlist_free(query);

    for (errinfo *e : {qvr_resdb_net(nullptr, &db), qvr_resdb_net("localhost", nullptr)}) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code % 1000, EINVAL);
        err_free(e);
    }
}

// The local port of the thread's cached connection (0: none): a new
// connection has another.
int cached_port()
{
    resdb *db = get_qvr_t_varp()->svcdb;
    CLIENT *clnt = db ? resnet_share_handle(db) : nullptr;
    int fd = -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (!clnt || !CLNT_CONTROL(clnt, CLGET_FD, &fd) ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return 0;
    return ntohs(reinterpret_cast<sockaddr_in &>(ss).sin_port);
}

// The cached connection is kept by name: a server that went away and came
// back under it (new ports) is reached by the next call, not answered with
// the old connection's failure; one still answering is kept.
TEST(ServerResdb, AServerBackUnderTheSameNameIsReachedByTheNextQuery)
{
    Svcdb_cleanup();
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(agents());
    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    reslist *out = nullptr;
    ASSERT_EQ(qvr_resdb_query_count("localhost", query, nullptr, RAP_ALL_IDS, &out), nullptr);
    EXPECT_EQ(count_of(out), 2u);
    reslist_free(out);
    const int port = cached_port();
    ASSERT_NE(port, 0);
    out = nullptr;
    ASSERT_EQ(qvr_resdb_query_count("localhost", query, nullptr, RAP_ALL_IDS, &out), nullptr);
    reslist_free(out);
    EXPECT_EQ(cached_port(), port);

    ASSERT_TRUE(server.start()) << server.error();  // stopped, then started again
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVRLA", {{"name", "three"}})));
    out = nullptr;
    errinfo *err = qvr_resdb_query_count("localhost", query, nullptr, RAP_ALL_IDS, &out);
    EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
    err_free(err);
    EXPECT_EQ(count_of(out), 3u);
    reslist_free(out);
    attrlist_free(query);
    Svcdb_cleanup();
}

}  // namespace
