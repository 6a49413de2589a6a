// The C interface against the stand-in snapshot service (testbed/qvrsimd).
#include "qvr/lib/snap/pb_api.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_host.h"
#include "qvr/lib/snap/snap_list.h"
#include "qvr/lib/snap/tests/snap_fixture.h"

namespace {

class PbApi : public snaptest::Service {
protected:
    pb_handle_t open_session()
    {
        attr *env = attrlist_build("client", "db1", nullptr, nullptr);
        pb_handle_t h = nullptr;
        EXPECT_EQ(0, pb_init(&h, 5, nullptr, 0, env));
        attrlist_free(env);
        return h;
    }
};

struct objs {
    pb_objectlist_t *list = nullptr;
    std::vector<pb_object_t *> all;
    explicit objs(int n)
    {
        for (int i = 1; i <= n; ++i) {
            std::string name = "/db/path" + std::to_string(i);
            pb_object_t o{};
            o.object_id = i;
            o.object_type = 2;
            o.mdk_type = 1;
            o.object_name = name.data();
            o.index_name = name.data();
            o.gen_index = 1;
            objectlist_add(&list, &o);
        }
        for (pb_objectlist_t *p = list; p; p = p->next)
            all.push_back(p->object);
    }
    ~objs() { objectlist_free(list); }
};

TEST_F(PbApi, DISABLED_BackupSessionRunsToDone)
{
    ASSERT_TRUE(serve("status 2 done\n"));
    EXPECT_EQ(1, check_qvrsnapd_running("localhost", PBCS_PROG, PBCS_VERS));
    EXPECT_EQ(0, check_qvrsnapd_running("localhost", PBCS_PROG, 9));
    int v[2] = {};
    ASSERT_EQ(0, pb_version(v));
    EXPECT_EQ(6, v[0]);
    EXPECT_EQ(1, v[1]);
    pb_handle_t h = open_session();
    ASSERT_NE(nullptr, h);
    objs o(2);
    pb_parms_t parms{7, const_cast<char *>("appkey"), 0, const_cast<char *>("db1")};
    ASSERT_EQ(0, pb_open(h, PB_OP_BACKUP, o.list, nullptr, parms));
    ASSERT_EQ(0, pb_prepare(h, o.list));
    ASSERT_EQ(0, pb_snapshot(h, o.list));
    for (pb_object_t *obj : o.all) {
        std::vector<pb_status_t> seen;
        pb_status_t st = NOT_STARTED;
        while (seen.size() < 10 && (seen.empty() || st == IN_PROGRESS)) {
            ASSERT_EQ(0, pb_status(h, PB_TYPE_SNAPSHOT, obj, &st));
            seen.push_back(st);
        }
        EXPECT_EQ((std::vector<pb_status_t>{IN_PROGRESS, IN_PROGRESS, DONE}), seen);
    }
    ASSERT_EQ(0, pb_save(h, o.list, nullptr));
    ASSERT_EQ(0, pb_postpare(h, o.list));
    int64_t savetime = 0;
    ASSERT_EQ(0, pb_inquiry(h, PB_OP_BACKUP, o.all[0], PB_INQ_SAVETIME, &savetime));
    EXPECT_EQ(1700000000, savetime);
    ASSERT_EQ(0, pb_close(h));
    ASSERT_EQ(0, pb_end(h));
    // The procedures in order: the probe, version (0, 1), init with its ping, the session.
    std::string want;
    for (int p : {0, 0, 1, 0, 3, 6, 9, 10, 16, 16, 16, 16, 16, 16, 11, 14, 5, 7, 4})
        want += "390408 " + std::to_string(p) + "\n";
    std::string got;
    std::istringstream in(calls());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("390408 ", 0) == 0)
            got += line + "\n";
    EXPECT_EQ(want, got);
    EXPECT_EQ("", started());
}

TEST_F(PbApi, DISABLED_FailureReplyGivesItsCodeAndText)
{
    ASSERT_TRUE(serve());
    pb_handle_t h = open_session();
    ASSERT_NE(nullptr, h);
    objs o(1);
    rules("fail 9 11 array controller offline\n");
    EXPECT_EQ(11, pb_prepare(h, o.list));
    ASSERT_NE(nullptr, h->last_error);
    EXPECT_NE(nullptr, std::strstr(h->last_error, "array controller offline")) << h->last_error;
    rules("errtext the service's last error\n");
    char text[PB_TEXT_SIZE];
    ASSERT_EQ(0, pb_error(h, text));
    EXPECT_STREQ("the service's last error", text);
    // Argument checks send nothing.
    EXPECT_EQ(1, pb_prepare(h, nullptr));
    EXPECT_EQ(1, pb_open(h, 4, o.list, nullptr, pb_parms_t{}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, pb_inquiry(h, PB_OP_BACKUP, nullptr, PB_INQ_ERROR, text));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              printed.find("Internal Error: Command [3] cannot pass in a NULL object"))
        << printed;
    pb_handle_t again = h;
    EXPECT_EQ(1, pb_init(&again, 5, nullptr, 0, nullptr));
    EXPECT_EQ(0, pb_end(h));
}

TEST_F(PbApi, DISABLED_RpcFailuresMapToCodes)
{
    ASSERT_TRUE(serve());
    pb_handle_t h = open_session();
    ASSERT_NE(nullptr, h);
    objs o(1);
    const struct {
        const char *rule;
        int rc;
    } cases[] = {
        {"delay 9 3500\n", PBCS_RC_TIMEOUT},
        {"refuse 9\n", PBCS_RC_NOT_AUTHORIZED},
        {"badstatus 9\n", PBCS_RC_INTERNAL},
        {"drop 9\n", PBCS_RC_INTERNAL},
    };
    for (const auto &c : cases) {
        rules(c.rule);
        EXPECT_EQ(c.rc, pb_prepare(h, o.list)) << c.rule;
        rules("");
        char text[PB_TEXT_SIZE];
        ASSERT_EQ(0, pb_error(h, text));
        EXPECT_EQ(0, std::strncmp(text, "RPC Call Failed. Reason: ", 25)) << text;
        if (std::strcmp(c.rule, "drop 9\n") == 0)
            break;  // the connection is gone: nothing more to ask on it
        // Handed out once: the next ask reaches the service.
        ASSERT_EQ(0, pb_error(h, text));
        EXPECT_STREQ("no error", text);
        if (c.rc == PBCS_RC_TIMEOUT) {
            // The delayed reply must not be taken for the next call's.
            pb_status_t st = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1700));
            EXPECT_EQ(0, pb_status(h, PB_TYPE_PREPARE, o.all[0], &st));
            EXPECT_EQ(DONE, st);
        }
    }
    pb_end(h);
}

TEST_F(PbApi, DISABLED_StoppedServiceGivesInternalErrorAfterTheRetries)
{
    ASSERT_TRUE(serve());
    srv_.stop();
    pb_handle_t h = nullptr;
    EXPECT_EQ(PBCS_RC_INTERNAL, pb_init(&h, 5, nullptr, 0, nullptr));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ("start\n", started());
    // The connection failure text waits for the caller of pb_version's kind.
    int v[2] = {};
    EXPECT_EQ(PBCS_RC_INTERNAL, pb_version(v));
}

TEST_F(PbApi, DISABLED_SsunitAnswerIsBoundedByTheCallersRoom)
{
    ASSERT_TRUE(serve("unit 1 2 3\n"));
    pb_handle_t h = open_session();
    ASSERT_NE(nullptr, h);
    objs o(5);
    int32_t room[5] = {-7, -7, -7, -7, -7};
    pb_inq_ssunit_t a{};
    a.ss_unit.ss_unit_len = 3;
    a.ss_unit.ss_unit_val = room;
    ASSERT_EQ(0, pb_inquiry(h, PB_OP_BACKUP, o.all[1], PB_INQ_SSUNIT, &a));
    EXPECT_EQ(3u, a.ss_unit.ss_unit_len);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, -7, -7}), std::vector<int32_t>(room, room + 5));
    rules("extra_ids 4\n");
    int32_t small[3] = {-7, -7, -7};
    int32_t guard = -7;
    pb_inq_ssunit_t b{};
    b.ss_unit.ss_unit_len = 2;
    b.ss_unit.ss_unit_val = small;
    EXPECT_EQ(PBCS_RC_INTERNAL, pb_inquiry(h, PB_OP_BACKUP, o.all[0], PB_INQ_SSUNIT, &b));
    EXPECT_EQ((std::vector<int32_t>{-7, -7, -7}), std::vector<int32_t>(small, small + 3));
    EXPECT_EQ(-7, guard);
    // Proxy answers keep their reserved attributes in the handle.
    rules("proxy 0 not on a snapshot volume\n");
    pb_inq_proxy_t p{};
    ASSERT_EQ(0, pb_inquiry(h, PB_OP_BACKUP, o.all[0], PB_INQ_PROXY, &p));
    EXPECT_EQ(0, p.result);
    EXPECT_STREQ("not on a snapshot volume", p.proxy_text);
    EXPECT_EQ(h->reserved_attrs, p.reserved_attrs);
    ASSERT_NE(nullptr, pb_attrlist_find(p.reserved_attrs, "RESERVED"));
    char text[PB_TEXT_SIZE];
    EXPECT_EQ(PBCS_RC_NOT_SUPPORTED, pb_inquiry(h, PB_OP_BACKUP, o.all[0], 10, text));
    pb_end(h);
}

TEST_F(PbApi, DISABLED_DiscoverEnvironmentAndTimeout)
{
    ASSERT_TRUE(serve("vendors alpha beta gamma\n"));
    sc_impl_t v[3]{};
    int capacity = 2;
    EXPECT_EQ(PBCS_RC_ARRAY_TOO_SMALL, pb_discover(nullptr, v, &capacity));
    EXPECT_EQ(3, capacity);
    EXPECT_STREQ("", v[0].impl_name);
    capacity = 0;
    EXPECT_EQ(PBCS_RC_ARRAY_TOO_SMALL, pb_discover(nullptr, nullptr, &capacity));
    EXPECT_EQ(3, capacity);
    capacity = 3;
    ASSERT_EQ(0, pb_discover(nullptr, v, &capacity));
    EXPECT_STREQ("gamma", v[2].impl_name);
    EXPECT_EQ(1, pb_discover(nullptr, nullptr, &capacity));
    // QVR_RPC_TIMEOUT in minutes; "abc" keeps what was set.
    attr *env = attrlist_build("QVR_RPC_TIMEOUT", "abc", nullptr, nullptr);
    pb_handle_t h = nullptr;
    ASSERT_EQ(0, pb_init(&h, 5, nullptr, 0, env));
    EXPECT_EQ(2, pb_get_settings().session_timeout_sec);
    attrlist_free(env);
    attr *got = nullptr;
    ASSERT_EQ(0, pb_environment(h, &got));
    ASSERT_NE(nullptr, got);
    EXPECT_TRUE(attrlist_hasattr(got, "snapshot service", "stand-in"));
    EXPECT_EQ(got, h->env);
    EXPECT_EQ(1, pb_environment(h, &got));  // the address already holds one
    EXPECT_EQ(0, pb_end(h));
    env = attrlist_build("QVR_RPC_TIMEOUT", "2", nullptr, nullptr);
    h = nullptr;
    ASSERT_EQ(0, pb_init(&h, 5, nullptr, 0, env));
    EXPECT_EQ(120, pb_get_settings().session_timeout_sec);
    attrlist_free(env);
    EXPECT_EQ(0, pb_end(h));
}

// Debian's rpcinfo (which asks the port mapper on 111 first) pings
// procedure 0 of both programs on the port the stand-in's port mapper gives.
TEST_F(PbApi, DISABLED_RpcinfoPingsTheService)
{
    if (access("/usr/sbin/rpcinfo", X_OK) != 0)
        GTEST_SKIP() << "rpcinfo is not installed";
    ASSERT_TRUE(serve());
    for (unsigned long prog : {PBCS_PROG, PBCS_PROG_APPLIANCE}) {
        const uint16_t port = srv_.getport(static_cast<uint32_t>(prog), PBCS_VERS);
        ASSERT_NE(0, port);
        int status = -1;
        const std::string out = testutil::run_output("/usr/sbin/rpcinfo -n " +
                                                         std::to_string(port) + " -t 127.0.0.1 " +
                                                         std::to_string(prog) + " 1 2>&1",
                                                     &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_NE(std::string::npos,
                  out.find("program " + std::to_string(prog) + " version 1 ready and waiting"))
            << out;
    }
    EXPECT_NE(std::string::npos, calls().find("390408 0\n"));
    EXPECT_NE(std::string::npos, calls().find("390410 0\n"));
}

// Last of the suite: the backup server type stays set in this process.
TEST_F(PbApi, DISABLED_ApplianceDaemonIsNeverStarted)
{
    ASSERT_TRUE(serve());
    ASSERT_TRUE(srv_.route(PBCS_PROG_APPLIANCE, PBCS_VERS));
    qvr_backup_server_type_set(QVR_BACKUP_SERVER_PATHS_ZVXA);
    int v[2] = {};
    EXPECT_EQ(0, pb_version(v));
    EXPECT_NE(std::string::npos, calls().find("390410 1\n"));
    EXPECT_EQ(std::string::npos, calls().find("390408 1\n"));
    srv_.stop();
    pb_handle_t h = nullptr;
    EXPECT_EQ(PBCS_RC_INTERNAL, pb_init(&h, 5, nullptr, 0, nullptr));
    EXPECT_EQ("", started());
    qvr_backup_server_type_set(QVR_BACKUP_SERVER_PATHS_QVR);
}

// The stand-in's port mapper must be on the port clients ask.
TEST(PbApiPrivate, All)
{
    snaptest::run_private("PbApi.DISABLED_*");
}

TEST(PbTexts, TablesAndUnknownValues)
{
    EXPECT_STREQ("an operation exceeded the timeout value", pb_rc2text(14));
    EXPECT_STREQ("Unknown PB error code", pb_rc2text(17));
    EXPECT_STREQ("Unknown PB error code", pb_rc2text(-1));
    EXPECT_STREQ("PB_TYPE_POSTPARE", pb_type2ascii(6));
    EXPECT_STREQ("___UNKNOWN___", pb_type2ascii(0));
    EXPECT_STREQ("ERROR", pb_status2ascii(5));
    EXPECT_STREQ("___UNKNOWN___", pb_status2ascii(6));
}

}  // namespace
