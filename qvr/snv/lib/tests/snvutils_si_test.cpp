// The appliance agent's deletion of snapshot save sets through the
// stand-in plug-in libssfake.so (its call log is the proof of what reached
// the storage), with the appliance-resident media database and index
// stood in for by tables here; and the plug-in ping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_subr_run.h"
#include "qvr/snv/lib/snvutils_si.h"
#include "testutil/testfiles.h"

namespace {

struct rec {
    const char *handle;  // absent: no "*snapid"
    bool buffer;
};
// Save sets 101 and 102 share one snapshot, 103 has its own, 104 lacks its
// buffer; 105 is no snapshot save set.
std::map<uint64_t, rec> records = {
    {101, {"H1", true}},
    {102, {"H1", true}},
    {103, {"H2", true}},
    {104, {"H3", false}},
};
std::vector<uint64_t> index_deleted;

qjui_t uid(uint64_t n)
{
    qjui_t id{};
    qjui_create64(&id, 17, n);
    return id;
}

ss_t *make(uint64_t n)
{
    auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    ss->ss_ssid = uid(n);
    ss->ss_time = 5000;
    ss->ss_host = strdup("mars");
    ss->ss_name = strdup("/db");
    if (n == 105)
        return ss;
    ss->ss_flags = 0x4000000;
    const rec &r = records.at(n);
    attrlist_set(&ss->ss_al, "*snapset", "Yes");
    attrlist_set(&ss->ss_al, "*SnapVendor", "fake");
    attrlist_set(&ss->ss_al, "*snapid", r.handle);
    if (r.buffer)
        attrlist_set(&ss->ss_al, "*QVR_SNAPBUFFER", "<buf/>");
    return ss;
}

const snv_si_ops doubles{
    [](const char *, attr *, int) -> errinfo * { return nullptr; },
    [](const qjui_t *id) -> ss_t * {
        const uint64_t n = qjui_get_private64(id);
        return records.count(n) || n == 105 ? make(n) : nullptr;
    },
    [](const char *, const char *handle, int64_t, val **ids) -> errinfo * {
        for (auto &[n, r] : records)
            if (std::string(r.handle) == handle) {
                const qjui_t id = uid(n);
                char b[QJUI_STRING_SIZE];
                vallist_add(ids, qjui_to_string(&id, b, 2));
            }
        return nullptr;
    },
    [](const char *, int, attr *, const ss_t *ss) -> errinfo * {
        index_deleted.push_back(qjui_get_private64(&ss->ss_ssid));
        return nullptr;
    },
};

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
        snv_set_si_ops(&doubles);
        index_deleted.clear();
    }
    void TearDown() override
    {
        snv_set_si_ops(nullptr);
        qj_set_sysroot(saved_root_);
        unsetenv("FAKESS_DIR");
        unsetenv("SKIP_RWP_DISCOVERWWNMAPPINGS");
        testutil::remove_tree(dir_);
    }
    void reset(const std::string &codes)
    {
        testutil::run_output("rm -f '" + dir_ + "/fake/calls'; printf '" + codes + "' > '" + dir_ +
                             "/fake/codes'");
        index_deleted.clear();
    }
    // The plug-in's calls of one kind, in order, with their argument.
    std::vector<std::string> calls(const std::string &op)
    {
        std::vector<std::string> out;
        const std::string all = testutil::read_file(dir_ + "/fake/calls");
        size_t at = 0;
        while (at < all.size()) {
            const size_t nl = all.find('\n', at);
            const std::string line = all.substr(at, nl - at);
            if (line.rfind(op + " ", 0) == 0)
                out.push_back(line.substr(op.size() + 1));
            at = nl == std::string::npos ? all.size() : nl + 1;
        }
        return out;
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

TEST_F(SnvDelete, PhysicalSnapshotGoesWithItsLastSaveSetOnly)
{
    const struct {
        const char *what;
        const char *codes;
        std::vector<const char *> ids;
        bool verify_only;
        size_t deletes;               // deleteSnapshot calls
        std::vector<uint64_t> index;  // save sets whose entries went
        std::vector<std::string> failed;
    } cases[] = {
        {"two siblings: one physical delete, with the second",
         "",
         {"101", "102"},
         false,
         1,
         {101, 102},
         {}},
        {"a failed physical delete keeps the last sibling's entries",
         "deleteSnapshot 8\\n",
         {"101", "102"},
         false,
         1,
         {101},
         {"102"}},
        {"a snapshot of its own", "", {"103"}, false, 1, {103}, {}},
        {"verify only deletes nothing", "", {"101", "102", "103"}, true, 0, {}, {}},
        {"no longer valid still deletes", "validate 21\\n", {"103"}, false, 1, {103}, {}},
        {"a failed validation deletes nothing", "validate 8\\n", {"103"}, false, 0, {}, {"103"}},
        {"missing buffer, unknown id, conventional save set",
         "",
         {"104", "999", "105"},
         false,
         0,
         {},
         {"104", "999", "105"}},
    };
    for (const auto &c : cases) {
        reset(c.codes);
        val *ids = nullptr;
        for (const char *i : c.ids)
            vallist_add(&ids, i);
        attr *a = attrlist_build("Server independent client direct", "Yes", nullptr, nullptr);
        if (c.verify_only)
            attrlist_set(&a, "SMGR_DeleteSnapshot_SI_verifyOnly", "Yes");
        val *failed = nullptr;
        errinfo *e = SMGR_DeleteSnapshot_SI_internal("mars", a, 43, ids, &failed);
        EXPECT_EQ(calls("deleteSnapshot").size(), c.deletes) << c.what;
        EXPECT_EQ(index_deleted, c.index) << c.what;
        EXPECT_EQ(texts(failed), c.failed) << c.what;
        EXPECT_EQ(e != nullptr, !c.failed.empty()) << c.what;
        if (c.deletes) {
            EXPECT_EQ(calls("snapshot.init").front(), c.ids.front()[2] == '3' ? "H2" : "H1")
                << c.what;
        }
        vallist_free(failed);
        vallist_free(ids);
        attrlist_free(a);
    }
    // Without a media-database record nothing reaches the plug-in.
    reset("");
    val *ids = nullptr, *failed = nullptr;
    vallist_add(&ids, "104");
    attr *a = attrlist_build("Server independent client direct", "Yes", nullptr, nullptr);
    EXPECT_NE(SMGR_DeleteSnapshot_SI_internal("mars", a, 43, ids, &failed), nullptr);
    EXPECT_TRUE(testutil::read_file(dir_ + "/fake/calls").empty());
    vallist_free(failed);
    vallist_free(ids);
    attrlist_free(a);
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
    vallist_free(ids);
    attrlist_free(plain);
    attrlist_free(rwp);
}

TEST_F(SnvDelete, DaemonRunNamesEveryValueAndReadsBackFailedIds)
{
    const std::string bin = dir_ + "/root/opt/vorapps/vordbagent/bin";
    // The run makes this process the appliance agent's: its temporary
    // directory is the agent's.
    const snap_run_settings saved = snap_run_get_settings();
    snap_run_settings quick = saved;
    quick.poll_ms = 20;
    snap_run_set_settings(quick);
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
    snap_run_set_settings(saved);
    qvr_backup_server_type_set(QVR_BACKUP_SERVER_PATHS_QVR);
}

}  // namespace
