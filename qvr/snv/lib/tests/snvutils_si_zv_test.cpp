// The appliance agent's deletion of snapshot save sets with its real
// media-database and index calls: save sets written by the appliance index's
// save path on the zvlink stand-in, the stand-in plug-in libssfake.so as the
// storage subsystem (its call log shows what reached the storage), and
// Debian's sqlite3 shell reading the record files that stay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/snv/lib/snvutils_si.h"
#include "testutil/testfiles.h"
#include "testutil/zv_appliance.h"

namespace {

constexpr int kAppid = 43;
constexpr int kEntries = 3;

std::vector<int> Posted;
int keep_id(uint32_t, errinfo *e)
{
    Posted.push_back(e ? e->structext.id : 0);
    return 1;
}

class SnvDeleteZv : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_real_temp_dir("snvzv");
        ASSERT_FALSE(dir_.empty());
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
        const std::string lib = dir_ + "/root/opt/vorapps/vordbagent/lib/lib64";
        testutil::run_output("mkdir -p '" + lib + "' '" + dir_ + "/fake' && cp '" SSFAKE "' '" +
                             lib + "/libssfake.so' && chmod 755 '" + lib + "/libssfake.so'");
        setenv("FAKESS_DIR", (dir_ + "/fake").c_str(), 1);
        ASSERT_EQ(zv_.start(dir_, ZVLINK_SO), "");
        saved_post_ = qj_msg_data.post_func;
        msg_set_post_func(keep_id);
        mif_t_reset();
    }
    void TearDown() override
    {
        msg_set_post_func(saved_post_);
        mmdb_set_server_independent(0, nullptr);
        mif_t_reset();
        mmdb_control(0);
        get_qvr_t_varp()->zv_index_appid = 0;
        zv_.stop();
        qj_set_sysroot(saved_root_);
        unsetenv("FAKESS_DIR");
        unsetenv("SKIP_RWP_DISCOVERWWNMAPPINGS");
        testutil::remove_tree(dir_);
    }

    // A committed save set of mars at t: a snapshot one of handle (absent:
    // a conventional one), with its snapshot buffer unless told.
    void save(int64_t t, const char *handle, bool buffer = true)
    {
        attr *x = nullptr;
        if (handle) {
            attrlist_set(&x, "snapshot", "true");
            attrlist_set(&x, "permanent snapshot", "true");
            attrlist_set(&x, "*snapid", handle);
            attrlist_set(&x, "*SnapVendor", "fake");
            if (buffer)
                attrlist_set(&x, "*QVR_SNAPBUFFER", "<buf/>");
        }
        EXPECT_EQ(testutil::ZvAppliance::save("mars", kAppid, t, x, kEntries), "") << t;
        attrlist_free(x);
    }

    // The entries and save-set rows of a record file as the sqlite3 shell
    // counts them, "gone" when the file is absent.
    std::string rows(int64_t t)
    {
        const std::string rec = zv_.rec("mars", kAppid, t);
        if (access(rec.c_str(), F_OK) != 0)
            return "gone";
        return testutil::run_output("sqlite3 -batch '" + rec +
                                    "' 'SELECT (SELECT count(*) FROM tbl_idx_records) || \" \" || "
                                    "(SELECT count(*) FROM tbl_ss_records)' 2>&1");
    }

    // The plug-in's snapshot calls that reach the storage, in order.
    std::vector<std::string> storage()
    {
        std::vector<std::string> out;
        const std::string all = testutil::read_file(dir_ + "/fake/calls");
        size_t at = 0;
        while (at < all.size()) {
            const size_t nl = all.find('\n', at);
            const std::string line = all.substr(at, nl - at);
            for (const char *op : {"snapshot.init ", "validate ", "deleteSnapshot "})
                if (line.rfind(op, 0) == 0)
                    out.push_back(line);
            at = nl == std::string::npos ? all.size() : nl + 1;
        }
        return out;
    }

    std::string dir_, saved_root_;
    testutil::ZvAppliance zv_;
    msg_post_func_t saved_post_ = nullptr;
};

std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.push_back(v->text);
    return out;
}

// Each case has save sets of its own, ten days from the others': A and B
// share handle H1 an hour apart, C has H2, D is conventional, E has H3 but
// no snapshot buffer, U is a time without a save set (offsets from the
// case's base time).
enum : int64_t { A = 0, B = 3600, C = 7200, D = 10800, E = 14400, U = 5 };

TEST_F(SnvDeleteZv, SnapshotGoesWithItsLastSaveSetAndEachSaveSetsRecordGoes)
{
    const std::string h1 = "snapshot.init H1", h2 = "snapshot.init H2", check = "validate deleting",
                      del = "deleteSnapshot ";
    const struct {
        const char *what;
        const char *codes;
        std::vector<int64_t> ids;
        bool verify_only;
        std::vector<std::string> storage;  // the plug-in's snapshot calls
        std::vector<int64_t> gone;         // record files removed
        std::vector<int64_t> failed;
        std::vector<int> posted;  // messages among those posted
        int result;               // message id of the result, 0 none
    } cases[] = {
        {"two siblings: one physical delete, with the second",
         "",
         {A, B},
         false,
         {h1, check, del},
         {A, B},
         {},
         {166781, 166782, 166786, 1092, 166788},
         0},
        {"one sibling of two: the snapshot stays", "", {A}, false, {h1, check}, {A}, {}, {}, 0},
        {"a handle of its own", "", {C}, false, {h2, check, del}, {C}, {}, {166788}, 0},
        {"verify only deletes nothing", "", {A, B, C}, true, {h1, check, h2, check}, {}, {}, {}, 0},
        {"a failed physical delete keeps the last sibling's entries",
         "deleteSnapshot 8\n",
         {A, B},
         false,
         {h1, check, del},
         {A},
         {B},
         {165020},
         127175},
        {"no longer valid still deletes",
         "validate 21\n",
         {C},
         false,
         {h2, check, del},
         {C},
         {},
         {166788},
         0},
        {"a failed validation deletes nothing",
         "validate 8\n",
         {C},
         false,
         {h2, check},
         {},
         {C},
         {},
         127175},
        {"a save set without its snapshot buffer", "", {E}, false, {}, {}, {E}, {}, 127175},
        {"an unknown id and a conventional save set",
         "",
         {U, D},
         false,
         {},
         {},
         {U, D},
         {127166, 127167},
         127175},
    };
    int64_t base = 1700000000;
    for (const auto &c : cases) {
        base += 864000;
        save(base + A, "H1");
        save(base + B, "H1");
        save(base + C, "H2");
        save(base + D, nullptr);
        save(base + E, "H3", false);
        // The appliance index knows the session only through the call.
        get_qvr_t_varp()->zv_index_appid = 0;
        testutil::run_output("rm -f '" + dir_ + "/fake/calls'; printf '" + c.codes + "' > '" +
                             dir_ + "/fake/codes'");
        Posted.clear();
        mif_t_reset();

        val *ids = nullptr;
        for (int64_t i : c.ids)
            vallist_add(&ids, std::to_string(base + i).c_str());
        attr *a = testutil::ZvAppliance::attrs("mars");
        // Any true spelling (the index front end knows only "True").
        attrlist_set(&a, "Server independent client direct", "Yes");
        if (c.verify_only)
            attrlist_set(&a, "SMGR_DeleteSnapshot_SI_verifyOnly", "Yes");
        val *failed = nullptr;
        errinfo *e = SMGR_DeleteSnapshot_SI_internal("mars", a, kAppid, ids, &failed);

        EXPECT_EQ(e ? e->structext.id : 0, c.result)
            << c.what << ": " << (e && e->text ? e->text : "");
        EXPECT_EQ(storage(), c.storage) << c.what;
        for (int64_t i : {A, B, C, D, E}) {
            const bool gone = std::count(c.gone.begin(), c.gone.end(), i) != 0;
            EXPECT_EQ(rows(base + i), gone ? "gone" : std::to_string(kEntries) + " 1\n")
                << c.what << ": save set +" << i;
        }
        std::vector<std::string> want_failed;
        for (int64_t i : c.failed)
            want_failed.push_back(std::to_string(base + i));
        EXPECT_EQ(texts(failed), want_failed) << c.what;
        for (int m : c.posted)
            EXPECT_NE(std::find(Posted.begin(), Posted.end(), m), Posted.end())
                << c.what << ": " << m;
        vallist_free(failed);
        vallist_free(ids);
        attrlist_free(a);
    }
}

}  // namespace
