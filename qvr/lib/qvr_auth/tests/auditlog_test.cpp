// The security audit log against a stand-in execution service on loopback:
// thresholds, the generic and typed procedures, the fall-back of older
// services, one send per audit server, and failures that stay away from the
// poster.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjtestctl.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt.h"
#include "messages/vallist.h"
#include "qvr/lib/qvr_auth/tests/qvrexecd_stub.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

struct msg_holder {
    explicit msg_holder(int code, const char *text = "audit: user joe logged in")
        : e(msg_create(0, code, "%s", ARGDESC_STRING, text))
    {}
    ~msg_holder() { err_free(e); }
    errinfo *e;
};

class AuditLog : public ::testing::Test {
protected:
    // The stand-in has no authentication service behind it: only the flavours
    // that need none are allowed, so nothing tries to reach one.
    void SetUp() override
    {
        attr *a = attr_new("auth methods", "0.0.0.0/0,oldauth");
        auth_methods *table = nullptr;
        ASSERT_EQ(create_auth_methods_attrs(&table, a, 0), nullptr);
        attrlist_free(a);
        set_global_auth_methods(table);
    }
    void TearDown() override
    {
        set_global_auth_methods(nullptr);
        qvr_auditlog_set_servers(nullptr);
        CLIENT *&c = get_qvr_p_varp()->audit_clnt;
        if (c)
            clnt_destroy_with_auth(&c);
    }
    // Sends and returns what reached standard error.
    std::string send(uint32_t type, int code, const char *text = "audit: user joe logged in")
    {
        msg_holder m(code, text);
        testing::internal::CaptureStderr();
        qvr_auditlog_send_msg_to_qvrexecd(type, m.e);
        return testing::internal::GetCapturedStderr();
    }
};

TEST(AuditLogSettings, SeverityNamesAndServerCopies)
{
    const struct {
        const char *name;
        unsigned sev;
    } cases[] = {{"information", 0}, {"Notice", 1},   {"warning", 2}, {"ERROR", 3},
                 {"severe", 4},      {"critical", 5}, {"", 5},        {nullptr, 5}};
    for (auto &c : cases)
        EXPECT_EQ(c.sev, qvr_auditlog_sevval_to_msgsev(c.name)) << (c.name ? c.name : "null");

    EXPECT_EQ(3u, qvr_auditlog_get_severity());
    EXPECT_EQ(0u, qvr_auditlog_get_severity_data());
    val *list = vallist_build("a.example", "b.example", nullptr);
    qvr_auditlog_set_servers(list);
    vallist_free(list);  // the setting keeps its own copy
    val *got = qvr_auditlog_get_servers();
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ("a.example", got->text);
    ASSERT_NE(nullptr, got->next);
    EXPECT_STREQ("b.example", got->next->text);
    vallist_free(got);
    qvr_auditlog_set_servers(nullptr);
    EXPECT_EQ(nullptr, qvr_auditlog_get_servers());
}

TEST(AuditLogCalls, AbsentClientCallsNothing)
{
    msg_holder m(3000);
    int32_t result = 7;
    EXPECT_EQ(nullptr, clntsh_auditlog_1("", m.e, nullptr, &result));
    EXPECT_EQ(nullptr, clntsh_typed_auditlog_1("", QVR_AUDIT_DATA, m.e, nullptr, &result));
    EXPECT_EQ(7, result);
}

TEST_F(AuditLog, ThresholdDropsLowSeverity)
{
    stub::Qvrexecd svc(true);
    ASSERT_TRUE(svc.start());
    EXPECT_EQ("", send(0, 2000, "warning-level"));
    EXPECT_TRUE(svc.records().empty());
    EXPECT_EQ("", send(0, 3000, "error-level"));
    auto r = svc.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(7u, r[0].proc);
    EXPECT_EQ("", r[0].server);
    EXPECT_EQ(3000, r[0].code);
    EXPECT_NE(std::string::npos, r[0].text.find("error-level"));

    // Data audit has its own threshold.
    qvr_auditlog_set_severity_data(2);
    send(QVR_AUDIT_DATA, 1000, "data-low");
    qvr_auditlog_set_severity_data(0);
    EXPECT_EQ(1u, svc.records().size());
}

TEST_F(AuditLog, TypedProcedureCarriesTheType)
{
    stub::Qvrexecd svc(true);
    ASSERT_TRUE(svc.start());
    EXPECT_EQ("", send(QVR_AUDIT_DATA, 0, "data read"));
    auto r = svc.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(14u, r[0].proc);
    EXPECT_EQ(512, r[0].type);
    EXPECT_EQ(0, r[0].code);
}

TEST_F(AuditLog, OlderServiceFallsBackToGenericProcedure)
{
    stub::Qvrexecd svc(false);  // procedure 14 is unknown there
    ASSERT_TRUE(svc.start());
    std::string err = send(QVR_AUDIT_DATA, 0, "data written");
    EXPECT_EQ(1, svc.calls(14));
    auto r = svc.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(7u, r[0].proc);
    EXPECT_NE(std::string::npos, r[0].text.find("data written"));
    EXPECT_NE(std::string::npos, err.find("Unable to send audit message of type 'data' to the "
                                          "local server: "))
        << err;
    EXPECT_NE(std::string::npos, err.find("Resending as generic audit message.")) << err;
}

// Counts the one-second pauses between attempts instead of taking them,
// while it lives.
class RetryPauses {
public:
    RetryPauses()
    {
        Count = 0;
        qj_test_controls mine;
        mine.sleep = [](int ms) {
            if (ms == 1000)
                ++Count;
        };
        kept_ = qj_test_control(&mine);
    }
    ~RetryPauses() { qj_test_control(&kept_); }
    RetryPauses(const RetryPauses &) = delete;
    RetryPauses &operator=(const RetryPauses &) = delete;
    int count() const { return Count.load(); }

private:
    static inline std::atomic<int> Count{0};
    qj_test_controls kept_;
};

TEST_F(AuditLog, OncePerServerAndRefusalStops)
{
    stub::Qvrexecd svc(true);
    ASSERT_TRUE(svc.start());
    RetryPauses pauses;
    val *list = vallist_build("one.example", "two.example", nullptr);
    qvr_auditlog_set_servers(list);
    vallist_free(list);
    send(0, 3000);
    auto r = svc.records();
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ("one.example", r[0].server);
    EXPECT_EQ("two.example", r[1].server);

    list = vallist_build(stub::Qvrexecd::kRefuse, "never.example", nullptr);
    qvr_auditlog_set_servers(list);
    vallist_free(list);
    EXPECT_EQ("", send(32, 4000));  // the refusal goes to the system log only
    for (auto &rec : svc.records())
        EXPECT_NE("never.example", rec.server);

    // The second attempt resumes at the refusing server: what was recorded
    // once is not recorded again.
    list = vallist_build("three.example", stub::Qvrexecd::kRefuse, nullptr);
    qvr_auditlog_set_servers(list);
    vallist_free(list);
    const size_t before = svc.records().size();
    send(0, 3000);
    r = svc.records();
    ASSERT_EQ(before + 3, r.size());
    EXPECT_EQ("three.example", r[before].server);
    EXPECT_EQ(stub::Qvrexecd::kRefuse, r[before + 1].server);
    EXPECT_EQ(stub::Qvrexecd::kRefuse, r[before + 2].server);
    // Each refused message was tried twice, with one pause between and
    // none after the last attempt.
    EXPECT_EQ(2, pauses.count());
}

TEST_F(AuditLog, PostedAuditMessageReachesTheServiceThroughTheHook)
{
    stub::Qvrexecd svc(true);
    ASSERT_TRUE(svc.start());
    auditlog_set_post_func(qvr_auditlog_send_msg_to_qvrexecd);
    msg_print(0, 3000, MSG_AUDIT | MSG_LOG, "hooked audit message");
    auditlog_set_post_func(nullptr);
    auto r = svc.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(7u, r[0].proc);  // a security audit message, not a typed one
    EXPECT_NE(std::string::npos, r[0].text.find("hooked audit message"));
}

TEST_F(AuditLog, UnreachableServiceNeverReachesThePoster)
{
    ASSERT_EQ(1, populate_pmaps(QVREXECD_PROG, QVREXECD_VERS, IPPROTO_TCP, stub::closed_port(), 0));
    auto t0 = std::chrono::steady_clock::now();
    // The connection layer may explain the refused connection; the audit
    // log's own failure goes to the system log only.
    std::string security = send(0, 5000);
    EXPECT_EQ(std::string::npos, security.find("qvrexecd")) << security;
    std::string err = send(QVR_AUDIT_DATA, 5000, "lost data message");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_NE(std::string::npos,
              err.find("Failed to send the following message to the logging server: "))
        << err;
    EXPECT_NE(std::string::npos, err.find("lost data message")) << err;
    EXPECT_EQ(nullptr, get_qvr_p_varp()->audit_clnt);
}

TEST_F(AuditLog, ServiceItselfAndAbsentMessageSendNothing)
{
    stub::Qvrexecd svc(true);
    ASSERT_TRUE(svc.start());
    errno = 0;
    qvr_auditlog_send_msg_to_qvrexecd(0, nullptr);
    EXPECT_EQ(EINVAL, errno);
    char saved[256] = {};
    qj_get_progname(saved, sizeof saved);
    qj_set_progname("/usr/sbin/qvrexecd");
    errno = 0;
    msg_holder m(5000);
    qvr_auditlog_send_msg_to_qvrexecd(0, m.e);
    EXPECT_EQ(EINVAL, errno);
    qj_set_progname(saved);
    EXPECT_TRUE(svc.records().empty());
}

}  // namespace
