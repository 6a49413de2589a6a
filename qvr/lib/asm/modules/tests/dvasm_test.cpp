// The dedup module in the walker, against the stand-in agent: a first save
// streams the files through the agent, a second save of the same files
// writes only their hash ids (the agent's check-backup and checkfile
// answers), and the recover of the second save set asks the agent for the
// data by hash id; sha256sum compares the bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/asm/modules/asm_dvasm.h"
#include "qvr/lib/asm/asm_install.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/transports/ddup_end.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/ddup_node.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/resdb_fixture.h"

namespace {

std::string Agent_dir;  // the agent's logs and store

// The attributes of each backup status 5 (the save's result) the media
// daemon got, one "name=value" a line (values joined by commas).
std::vector<std::string> reported(const std::string &mmd_log)
{
    std::vector<std::string> out;
    std::istringstream in(mmd_log);
    std::string status, v1, v2, attrs;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string name;
        if (!(f >> name >> status >> v1 >> v2) || name != "backup_status" || status != "5")
            continue;
        attrs.clear();
        std::getline(f >> std::ws, attrs);
        for (char &c : attrs)
            if (c == ';')
                c = '\n';
        out.push_back(attrs + "\n");
    }
    return out;
}

struct DvasmTree : modtest::Tree {
    resdbt::StandIn server;  // holds the agent's node and the media daemon
    mm_handle *mmd = nullptr;
    qvr_sc_t old_sc{};
    attr *session_attrs = nullptr;
    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
        const std::string sys = t.path + "/sys";
        ASSERT_EQ(std::system(("mkdir -p '" + sys + "/usr/lib/qvr' '" + t.path +
                               "/agent' && touch '" + sys + "/usr/lib/qvr/libdvctl.so'")
                                  .c_str()),
                  0);
        qj_set_sysroot(sys);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(server.start()) << server.error();
        server.put(ddupt::node_resource("dvnode.example"));
        Svcdb_cleanup();  // the thread's cached connection may be an earlier server's
        ddupt::add_session_attrs(&session_attrs, "c1", "dvnode.example");
        Agent_dir = find_qvrdeduplogsdir();
        ASSERT_EQ(std::system(("mkdir -p '" + Agent_dir + "'").c_str()), 0);
        qvr_t *q = get_qvr_t_varp();
        old_sc = q->sc;
        q->sc.sc_level = 0;
        mmd = qvrsimd_test::mmd_handle(server.proc);
        ASSERT_NE(mmd, nullptr);
        q->qvr_mm_handle = mmd;
        qjui_create(&q->sc.qvr_ssid, QJUI_TYPE_SAVESET, 77);
    }
    void TearDown() override
    {
        qvr_t *q = get_qvr_t_varp();
        q->qvr_mm_handle = nullptr;
        q->sc = old_sc;
        mm_exit(&mmd);
        dvasm_set_state(nullptr);
        dvasm_set_recover_state(nullptr);
        attrlist_free(session_attrs);
        Svcdb_cleanup();
        qj_set_sysroot("");
        modtest::Tree::TearDown();
    }
    // One save of the tree into file through a fresh module state; the
    // walk's and the session end's results.
    std::pair<int, int> dedup_save(const std::string &file, const char *backup_path = "/data")
    {
        dvasm_state st{};
        st.backup_path = backup_path ? strdup(backup_path) : nullptr;
        st.attrs = session_attrs;
        dvasm_set_state(&st);
        const int r = save(root, file);
        const int end = ddup_end_save(&st);
        dvasm_set_state(nullptr);
        return {r, end};
    }
    std::string sum(const std::string &p)
    {
        return modtest::sh("sha256sum < '" + p + "' | cut -c1-64");
    }
};

TEST_F(DvasmTree, SecondSaveWritesOnlyHashIdsAndItsRecoverBringsTheBytesBack)
{
    const std::string big = modtest::noise(200 * 1024, 3);
    modtest::put(root + "/.qvr", "+dvasm : *\n");
    modtest::put(root + "/ten", "0123456789");
    modtest::put(root + "/big", big);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    modtest::put(root + "/sub/small", "a file below\n");
    const std::string first = t.path + "/first", second = t.path + "/second";

    auto [r1, e1] = dedup_save(first);
    ASSERT_EQ(r1, ASM_OK) << said;
    EXPECT_EQ(e1, 0);
    const std::string log1 = modtest::slurp(Agent_dir + "/dvagent.log");
    // The first save sent the data: the agent knows nothing yet.
    EXPECT_NE(log1.find("data section 0x7200 10\n"), std::string::npos) << log1;
    auto [r2, e2] = dedup_save(second);
    ASSERT_EQ(r2, ASM_OK) << said;
    EXPECT_EQ(e2, 0);
    const std::vector<std::string> Reported = reported(server.proc.read_file(QVRSIMD_MMD_LOG));
    ASSERT_EQ(Reported.size(), 2u);
    EXPECT_NE(Reported[1].find("*Size on De-Dup Node="), std::string::npos) << Reported[1];
    EXPECT_NE(Reported[1].find("*New files=0\n"), std::string::npos) << Reported[1];
    // Status 5 carries the agent's session id and our totals: three files, their bytes.
    const std::string bytes = std::to_string(10 + big.size() + 13);
    for (const char *want : {"*New files=3\n", "*De-Dup session id=", "*Data set size="})
        EXPECT_NE(Reported[0].find(want), std::string::npos) << want << Reported[0];
    EXPECT_NE(Reported[0].find("*Size on De-Dup Node=" + bytes + "\n"), std::string::npos)
        << Reported[0];
    // Nothing crossed the data channel in the second save.
    const std::string log2 = modtest::slurp(Agent_dir + "/dvagent.log").substr(log1.size());
    EXPECT_EQ(log2.find("data section 0x72"), std::string::npos) << log2;
    // The second stream holds big's hash id as sha256sum computes it, not its bytes.
    const std::string s2 = modtest::slurp(second);
    const std::string big_sum = sum(root + "/big").substr(0, 64);
    EXPECT_NE(s2.find(big_sum), std::string::npos);
    EXPECT_EQ(s2.find(big.substr(1000, 64)), std::string::npos);
    EXPECT_LT(s2.size(), 8u * 1024);

    // Without a recover state each hash id fails its file.
    const std::string lost = t.path + "/lost";
    ASSERT_EQ(mkdir(lost.c_str(), 0755), 0);
    EXPECT_EQ(recover(root, lost, second), ASM_ERROR) << said;

    auto *rs = static_cast<dvasm_recover_state *>(calloc(1, sizeof(dvasm_recover_state)));
    rs->server = strdup("server1");
    // The save set's own node, as the media database keeps it.
    attrlist_set(&rs->attrs, "server", "localhost");
    attrlist_set(&rs->attrs, "*De-duplication host", "dvnode.example");
    attrlist_set(&rs->attrs, "*Client path", "/dom/c1");
    attrlist_set(&rs->attrs, "De-duplication command path", ddupt::agent_dir().c_str());
    dvasm_set_recover_state(rs);
    ASSERT_EQ(recover(root, target, second), ASM_OK) << said;
    ddup_end_recover(rs, 0);
    dvasm_set_recover_state(nullptr);
    for (const char *name : {"ten", "big", "sub/small"})
        EXPECT_EQ(sum(target + "/" + name), sum(root + "/" + name)) << name;
    EXPECT_NE(modtest::slurp(Agent_dir + "/dvagent.log").find("recover " + big_sum),
              std::string::npos);
}

// A save whose caller names no backup path still saves: the agent's
// answers about that path are posted with an empty name.
TEST_F(DvasmTree, ASaveWithoutABackupPathSaves)
{
    modtest::put(root + "/.qvr", "+dvasm : *\n");
    modtest::put(root + "/ten", "0123456789");
    auto [r, end] = dedup_save(t.path + "/nopath", nullptr);
    EXPECT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(end, 0);
    EXPECT_EQ(reported(server.proc.read_file(QVRSIMD_MMD_LOG)).size(), 1u);
}

TEST_F(DvasmTree, WithoutAModuleStateTheFilesFailTheSave)
{
    modtest::put(root + "/.qvr", "+dvasm : *\n");
    modtest::put(root + "/ten", "0123456789");
    EXPECT_EQ(save(root), ASM_ERROR) << said;
    dvasm_state st{};
    EXPECT_EQ(ddup_end_save(&st), 1);
}

// A status the media daemon refuses, or cannot get, fails a save that
// otherwise went well.
TEST_F(DvasmTree, AStatusTheMediaDaemonDoesNotTakeFailsTheSave)
{
    modtest::put(root + "/.qvr", "+dvasm : *\n");
    modtest::put(root + "/ten", "0123456789");
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "status1 30 3005\n"));
    auto [r, end] = dedup_save(t.path + "/refused");
    EXPECT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(end, 1);
    EXPECT_EQ(reported(server.proc.read_file(QVRSIMD_MMD_LOG)).size(), 1u);
    get_qvr_t_varp()->qvr_mm_handle = nullptr;
    auto [r2, end2] = dedup_save(t.path + "/unsent");
    EXPECT_EQ(r2, ASM_OK) << said;
    EXPECT_EQ(end2, 1);
}

}  // namespace
