// The security audit log against the stand-in server program qvrsimd: the
// typed procedure where it is offered, the fall-back from procedure 14 to 7
// where the service plays an older one, and one record per audit server.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/qvr_auth/auditlog.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/qvr_auth/qvrports.h"
#include "rpc/lib/clnt/clnt.h"
#include "testutil/qvrsimd_proc.h"

namespace {

// Start and stop of the server wrap each test, so a test may configure the server after SetUp and
// then count records from an audit log that starts empty.
class AuditQvrsimd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proc.start()) << proc.error();
        ASSERT_TRUE(proc.route(QVREXECD_PROG, QVREXECD_VERS));
    }
    void TearDown() override
    {
        qvr_auditlog_set_servers(nullptr);
        // The sender keeps its connection in this per-process slot. It is destroyed before the
        // server stops, or the next test could inherit a connection to a process that has gone.
        CLIENT *&c = get_qvr_p_varp()->audit_clnt;
        if (c)
            clnt_destroy_with_auth(&c);
        EXPECT_EQ(proc.stop(), 0);
    }
    // Sends one message; what reached standard error.
    std::string send(uint32_t type, int code, const char *text)
    {
        // The text travels as an argument of "%s", so a percent sign in it is not taken for a
        // format.
        errinfo *m = msg_create(0, code, "%s", ARGDESC_STRING, text);
        testing::internal::CaptureStderr();
        qvr_auditlog_send_msg_to_qvrexecd(type, m);
        std::string out = testing::internal::GetCapturedStderr();
        err_free(m);
        return out;
    }
    std::vector<std::string> records()
    {
        std::vector<std::string> lines;
        std::istringstream in(proc.read_file("audit.log"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    qvrsimd_test::Proc proc;
};

TEST_F(AuditQvrsimd, TypedProcedureRecordsTheType)
{
    send(QVR_AUDIT_DATA, 0, "data read by joe");
    std::vector<std::string> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], "proc=14 server= type=512 code=0 text=data read by joe");
}

TEST_F(AuditQvrsimd, FallsBackFromTypedToGenericProcedure)
{
    ASSERT_TRUE(proc.write_file("credsvc.conf", "audit noproc14\n"));
    std::string err = send(QVR_AUDIT_DATA, 0, "data written by joe");
    std::vector<std::string> r = records();
    ASSERT_EQ(r.size(), 1u);
    // The caller passed the data type, yet the record shows type=0, because the generic procedure
    // carries no type.
    EXPECT_EQ(r[0], "proc=7 server= type=0 code=0 text=data written by joe");
    EXPECT_NE(err.find("Unable to send audit message of type 'data' to the local server: "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Resending as generic audit message."), std::string::npos) << err;
}

TEST_F(AuditQvrsimd, OneRecordPerAuditServer)
{
    val *list = vallist_build("one.example", "two.example", nullptr);
    qvr_auditlog_set_servers(list);
    vallist_free(list);
    send(QVR_AUDIT_SECURITY, 3000, "login failed\nfor joe");
    std::vector<std::string> r = records();
    ASSERT_EQ(r.size(), 2u);
    // Code 3000 is of error severity and so passes the default threshold. The line break is logged
    // as a backslash and an n, which keeps one message on one line for records().
    EXPECT_EQ(r[0], "proc=7 server=one.example type=0 code=3000 text=login failed\\nfor joe");
    EXPECT_EQ(r[1], "proc=7 server=two.example type=0 code=3000 text=login failed\\nfor joe");
}

}  // namespace
