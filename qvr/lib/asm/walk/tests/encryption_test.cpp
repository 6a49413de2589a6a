// The server's encryption-at-rest answer, asked once a process through the
// walker's seam operation: a disabled server drops the AES wrapper, an
// unanswered question leaves the status unknown.
#include <string>

#include <gtest/gtest.h>

#include "messages/attrlist.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/asm_fixture.h"
#include "testutil/in_child.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

class EncryptionAtRest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(390103, 2));
    }
    // In a process of its own (the answer is kept for the process): the
    // seam's answer, and what a save whose module list heads with AES keeps.
    std::string run(const char *setting, const char *rule = "")
    {
        // One test calls run() twice, so the resource from the earlier call has to go first. A
        // null setting leaves the attribute out altogether.
        server.clear();
        attr *a = resdbt::attrs_of("QVR", {{"name", "srv"}});
        if (setting)
            attrlist_set(&a, "Encryption at rest", setting);
        server.put(reslist_new(nullptr, a));
        EXPECT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, rule));
        return in_child([&] {
            asm_layer_install();
            resdb *db = nullptr;
            if (errinfo *e = qvr_resdb_net("localhost", &db))
                return std::string("no connection: ") + resdbt::text_of(e);
            get_qvr_t_varp()->svcdb = db;
            svstate_t st{};
            st.sv_wrappers[0] = &Aes_wrapper;
            st.sv_nwrappers = 1;
            sv_t sv{};
            sv.sv_state = &st;
            std::string said = testutil::capture_stderr(t.path + "/err", [&] {
                apply_savestate(&sv, find_asmsfunc("always"));
            });
            // 7 is neither of the real answers 0 and 1, so finding it afterwards proves the call
            // left the variable alone.
            int enabled = 7;
            errinfo *e = get_encryption_at_rest(&enabled);
            std::string out = "wrappers " + std::to_string(st.sv_nwrappers) + ", answer " +
                              std::to_string(e ? e->structext.id : 0) + " " +
                              std::to_string(enabled) + "\n" + said;
            err_free(e);
            return out;
        });
    }

    asmtest::TempDir t;
    resdbt::Tree tree;
    resdbt::StandIn server;
};

TEST_F(EncryptionAtRest, DisabledDropsTheAesWrapperAndAnswers209453)
{
    std::string out = run("Disabled");
    // Disabled is reported as an error and also sets the flag to 0. Only the first line is
    // compared, as the message follows it.
    EXPECT_EQ(out.substr(0, out.find('\n')), "wrappers 0, answer 209453 0");
    EXPECT_NE(out.find("Cannot encrypt"), std::string::npos) << out;
    EXPECT_NE(out.find("because encryption at rest is disabled."), std::string::npos) << out;
}

TEST_F(EncryptionAtRest, EnabledOrUnsetKeepsTheAesWrapper)
{
    for (const char *setting : {"Enabled", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(setting ? setting : "(unset)");
        std::string out = run(setting);
        // Comparing the whole text also proves that nothing was printed.
        EXPECT_EQ(out, "wrappers 1, answer 0 1\n");
    }
}

TEST_F(EncryptionAtRest, UnansweredQuestionIsUnknownNotEnabled)
{
    // The setting is Disabled but the query is refused. The wrapper staying in place and the
    // untouched 7 show that a failed question is not taken as a disabled server.
    std::string out = run("Disabled", "refusequery 35006 QVR\n");
    EXPECT_EQ(out.substr(0, out.find('\n')), "wrappers 1, answer 209435 7");
    EXPECT_NE(out.find("Failed to get the status of encryption at rest. Error: "),
              std::string::npos)
        << out;
}

}  // namespace
