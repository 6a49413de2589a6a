// The database list of an instance backup as the restore reads it back
// through the stand-in server: the directory object's opaque data, then its
// continuation objects, for a list too long for one object; no backup of
// the instance at the recover time is an error. Runs inside a private
// network namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backup/sybase/syb_bsa_index.h"
#include "backup/sybase/syb_index.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/savestream/ntattr.h"
#include "sybase/restore/syb_restore_plan.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_summary.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "xbsa/xbsa.h"

namespace {

class SybInstanceDirs : public testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SybInstanceDirsPrivate only";
        dir_ = testutil::make_temp_dir("sybinstdirs");
        mkdir((dir_ + "/root").c_str(), 0755);
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        setenv("QVR_DIRECT_ACCESS", "No", 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        debug_ = dir_ + "/xbsa.messages";
        options_.instance = "ASE1";
        options_.client = "localhost";
        options_.server = "localhost";
        options_.saveset = "SYBASE:/ASE1";
        // The options keep a bare pointer into debug_, so debug_ must not be reassigned or
        // outlived after this.
        options_.debug_file = debug_.c_str();
        options_.level = 0;
        options_.stripes = 1;
    }
    // Runs after a skipped SetUp too, hence the checks on handle_ and dir_. The session is ended
    // while the server still runs, and the variables are unset because they belong to the whole
    // process.
    void TearDown() override
    {
        if (handle_)
            BSATerminate(handle_);
        server_.stop();
        unsetenv("QVR_DIRECT_ACCESS");
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string messages() const { return testutil::read_file(debug_); }
    // An instance backup's index entries for these databases, committed.
    void back_up(std::vector<std::string> names)
    {
        // Each entry points at the characters of a string in names, which is taken by value and
        // left unresized, so the pointers hold until the function returns.
        std::vector<syb_db_info> infos;
        for (std::string &n : names)
            infos.push_back(syb_db_info{n.data(), 0, 0, 0, 0, 0});
        syb_db_list dbs{static_cast<int32_t>(infos.size()), infos.data()};
        ASSERT_EQ(login_to_bsa(&handle_, &options_), 0) << messages();
        char err[1024] = "";
        ASSERT_EQ(syb_create_index_entries(handle_, "ASE1", 0, 1, &dbs, err, sizeof err), 0)
            << err << messages();
        ASSERT_EQ(syb_logout_from_bsa(handle_, BSAVote_COMMIT), 0) << messages();
        // The logout has ended the session; a handle left here would be terminated a second time
        // in TearDown.
        handle_ = 0;
    }
    int open_plain()
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_DEBUG_FILE=" + debug_};
        std::vector<char *> env;
        // Pointers are collected once the vector of strings is complete, since growing it could
        // move the text. The closing null ends the list for BSAInit.
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        SecurityToken token = "";
        return BSAInit(&handle_, &token, &owner, env.data());
    }
    // Copies the names in list order, so the caller may free the list before checking them.
    static std::vector<std::string> names_of(const dosdirentry *list)
    {
        std::vector<std::string> out;
        for (const dosdirentry *e = list; e; e = e->next)
            out.push_back(e->name);
        return out;
    }

    qvrsimd_test::Proc server_;
    std::string dir_, debug_;
    syb_options options_{};
    BSA_Handle handle_ = 0;
};

TEST_F(SybInstanceDirs, DISABLED_ALongListComesBackWithItsContinuations)
{
    std::vector<std::string> dbs;
    // 400 names of 29 characters make 11,600 bytes of text, enough here to spread the list over
    // the directory object and two continuations.
    for (int i = 0; i < 400; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "database_with_a_long_name_%03d", i);
        dbs.push_back(name);
    }
    back_up(dbs);
    ASSERT_EQ(open_plain(), 0) << messages();
    dosdirentry *list = nullptr;
    // A recover time one minute ahead takes in the entries committed just before.
    ASSERT_TRUE(
        syb_restore_instance(handle_, static_cast<int64_t>(qj_time(nullptr)) + 60, "ASE1", &list))
        << messages();
    const std::vector<std::string> got = names_of(list);
    syb_free_dir_entries(&list);
    // Each chunk but the last ends with the name of the next continuation.
    std::vector<std::string> continuations, databases;
    // A name that begins with "/<" is a link to a continuation, such as "/<1>/"; the others are
    // databases.
    for (const std::string &n : got)
        (n.rfind("/<", 0) == 0 ? continuations : databases).push_back(n);
    EXPECT_EQ(continuations, (std::vector<std::string>{"/<1>/", "/<2>/"}));
    // The list comes back last name first: 399 leads and 000 ends it.
    std::reverse(dbs.begin(), dbs.end());
    EXPECT_EQ(databases, dbs);
}

TEST_F(SybInstanceDirs, DISABLED_NoBackupAtTheRecoverTimeIsAnError)
{
    // Taken before the backup, so an hour earlier surely precedes it and a minute later follows
    // it.
    const int64_t now = static_cast<int64_t>(qj_time(nullptr));
    back_up({"master", "sales"});
    ASSERT_EQ(open_plain(), 0) << messages();
    dosdirentry *list = nullptr;
    testing::internal::CaptureStderr();
    // A non-fatal check, so the capture of stderr is always closed below. The failure leaves list
    // null, with nothing to free.
    EXPECT_FALSE(syb_restore_instance(handle_, now - 3600, "ASE1", &list));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(err.find("Unable to find a backup of the instance for the specified time."),
              std::string::npos)
        << err;
    // The same session answers for a later time, so the failed lookup has not spoiled it.
    EXPECT_TRUE(syb_restore_instance(handle_, now + 60, "ASE1", &list)) << messages();
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"sales", "master"}));
    syb_free_dir_entries(&list);
}

// A database's chain starts at a full backup: incrementals alone are an
// error, never an empty chain that would read as nothing left to load.
TEST_F(SybInstanceDirs, DISABLED_IncrementalsWithoutAFullAreNoChain)
{
    const int64_t now = static_cast<int64_t>(qj_time(nullptr));
    // Level 10 replaces the fixture's 0, and the entry is created directly because back_up writes
    // level 0 entries, which would give the chain its full backup.
    options_.level = 10;
    ASSERT_EQ(login_to_bsa(&handle_, &options_), 0) << messages();
    DataBlock block{};
    char err[1024] = "";
    ASSERT_EQ(create_instance_entry(handle_, "ASE1", "sales", 0, 0, &block, 10, 1, err, sizeof err),
              0)
        << err << messages();
    ASSERT_EQ(syb_logout_from_bsa(handle_, BSAVote_COMMIT), 0) << messages();
    handle_ = 0;
    ASSERT_EQ(open_plain(), 0) << messages();
    syb_backup_list chain;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(syb_restore_chain(handle_, now + 60, 0, 1, "ASE1", "sales", "sales", &chain));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(chain.empty());
    EXPECT_NE(said.find("Unable to find a full backup of database 'sales' in instance 'ASE1'"),
              std::string::npos)
        << said;
}

TEST(SybInstanceDirsPrivate, All)
{
    // The DISABLED_ prefix keeps these tests out of an ordinary run. The dot in the filter keeps
    // this suite, whose name starts the same, from matching and starting itself again.
    qvrsimd_test::expect_private_run_passes("SybInstanceDirs.DISABLED_*");
}

}  // namespace
