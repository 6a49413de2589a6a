// The appliance agent's deletion of snapshot save sets: its input checks and
// its daemon's run, with the stand-in plug-in libssfake.so installed where
// the agent keeps it; and the plug-in ping. The deletion proper runs against
// the appliance stand-in in snvutils_si_zv_test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/snv/lib/snvutils_si.h"
#include "testutil/testfiles.h"

namespace {

class SnvDelete : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_real_temp_dir("snvsi");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
        // The appliance agent's library directory (server-independent
        // calls load from there).
        const std::string lib = dir_ + "/root/opt/vorapps/vordbagent/lib/lib64";
        testutil::run_output("mkdir -p '" + lib + "' '" + dir_ + "/fake' && cp '" SSFAKE "' '" +
                             lib + "/libssfake.so' && chmod 755 '" + lib + "/libssfake.so'");
        setenv("FAKESS_DIR", (dir_ + "/fake").c_str(), 1);
    }
    void TearDown() override
    {
        qj_set_sysroot(saved_root_);
        unsetenv("FAKESS_DIR");
        unsetenv("SKIP_RWP_DISCOVERWWNMAPPINGS");
        testutil::remove_tree(dir_);
    }
    std::string dir_, saved_root_;
};

std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.push_back(v->text);
    return out;
}

TEST_F(SnvDelete, InputChecksAndThePing)
{
    val *ids = nullptr;
    vallist_add(&ids, "101");
    attr *plain = attrlist_build("x", "y", nullptr, nullptr);
    auto id = [](const errinfo *e) { return e ? e->structext.id : 0; };
    EXPECT_EQ(id(SMGR_DeleteSnapshot_SI_internal("mars", plain, 43, nullptr, nullptr)), 127790);
    EXPECT_EQ(id(SMGR_DeleteSnapshot_SI_internal(nullptr, plain, 43, ids, nullptr)), 127791);
    EXPECT_EQ(id(SMGR_DeleteSnapshot_SI_internal("mars", nullptr, 43, ids, nullptr)), 127792);
    EXPECT_EQ(id(SMGR_DeleteSnapshot_SI_internal("mars", plain, 43, ids, nullptr)), 127793);
    EXPECT_EQ(id(SMGR_PingStorageArray(nullptr)), 154316);
    EXPECT_EQ(id(SMGR_PingStorageArray(plain)), 154317);
    // A known type whose library is not installed fails to load.
    attr *rwp = attrlist_build("QVR_SNAP_TYPE", "ostrelrwp", nullptr, nullptr);
    EXPECT_EQ(id(SMGR_PingRWP(rwp)), 148746);
    // Installed: only a direct client names the appliance from the
    // management host's credentials.
    const std::string agent = dir_ + "/root/opt/vorapps/vordbagent/lib/lib64";
    testutil::run_output("mkdir -p '" + dir_ + "/root/usr/lib/qvr/lib64' && cp '" + agent +
                         "/libssfake.so' '" + agent + "/libssostrelrwp.so' && cp '" + agent +
                         "/libssfake.so' '" + dir_ + "/root/usr/lib/qvr/lib64/libssostrelrwp.so'");
    attrlist_set(&rwp, "rwp management host", "h");
    attrlist_set(&rwp, "rwp username", "u");
    attrlist_set(&rwp, "rwp password", "p");
    EXPECT_EQ(id(SMGR_PingRWP(rwp)), 0);
    EXPECT_EQ(testutil::read_file(dir_ + "/fake/calls").find("appliance"), std::string::npos);
    attrlist_set(&rwp, "Server independent client direct", "Yes");
    EXPECT_EQ(id(SMGR_PingRWP(rwp)), 0);
    EXPECT_NE(testutil::read_file(dir_ + "/fake/calls").find("appliance h@u@p\n"),
              std::string::npos);
    vallist_free(ids);
    attrlist_free(plain);
    attrlist_free(rwp);
}

TEST_F(SnvDelete, DaemonRunNamesEveryValueAndReadsBackFailedIds)
{
    const std::string bin = dir_ + "/root/opt/vorapps/vordbagent/bin";
    // The run makes this process the appliance agent's: its temporary
    // directory is the agent's.
    testutil::run_output("mkdir -p '" + bin + "' '" + dir_ +
                         "/root/opt/vorapps/vordbagent/tmp' && ln -sf '" SNAPHELPER "' '" + bin +
                         "/zvbsmd' && printf '101\\n102\\n103' > '" + bin + "/zvbsmd.failed'");
    attr *a = attrlist_build("pool", "P1", "P2", nullptr, "empty", "", nullptr, nullptr);
    val *ids = vallist_build("101", "", "102", "103", nullptr);
    val *failed = nullptr;
    ASSERT_EQ(SMGR_DeleteSnapshot_SI("mars", a, 43, ids, &failed), nullptr);
    // A last id without its newline is not read.
    EXPECT_EQ(texts(failed), (std::vector<std::string>{"101", "102"}));
    const std::string log = testutil::read_file(bin + "/calls.log");
    const std::string want =
        "zvbsmd <-DeleteSnapshot_SI> <-client> <mars> <-attr> <pool=P1> <-attr> "
        "<pool=P2> <-appid> <43> <-ssid> <101> <-ssid> <102> <-ssid> <103> "
        "<-output> <" +
        std::string(find_qvrtmpdir()) + "/SMGR_DeleteSnapshot_SI." + std::to_string(getpid()) +
        ".log>";
    EXPECT_NE(log.find(want), std::string::npos) << log;
    // The output file is gone.
    EXPECT_NE(access((std::string(find_qvrtmpdir()) + "/SMGR_DeleteSnapshot_SI." +
                      std::to_string(getpid()) + ".log")
                         .c_str(),
                     F_OK),
              0);
    vallist_free(failed);
    vallist_free(ids);
    attrlist_free(a);
    qvr_backup_server_type_set(QVR_BACKUP_SERVER_PATHS_QVR);
}

}  // namespace
