// The SAP IQ helpers: environment vectors, object names and information,
// the cancel file, and the directory objects of a backup's dbspaces saved
// through the stand-in server as owner "IQ" (name space 75) and read back
// through XBSA and libtirpc's filters (sfrecxdr).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "sybase/iq_bsa.h"
#include "sybase/iq_cancel.h"
#include "sybase/iq_envvec.h"
#include "sybase/iq_jobs.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_dumpdev.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/plants.h"
#include "testutil/scoped_env.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_session.h"

namespace {

struct EnvVector {
    char *slots[IQ_ENV_MAX + 1] = {};
    int count = 0;
    ~EnvVector()
    {
        for (int i = 0; i < count; ++i)
            free(slots[i]);
    }
};

TEST(IqEnvVector, EntriesUpToThirtyThenFull)
{
    EnvVector env;
    ASSERT_EQ(iq_set_env_element(env.slots, "QVR_CLIENT", "host1", &env.count), 0);
    ASSERT_EQ(iq_set_bool_env_element(env.slots, "QVR_DRYRUN", 1, &env.count), 0);
    ASSERT_EQ(iq_set_bool_env_element(env.slots, "QVR_AES_ENCRYPTION", 2, &env.count), 0);
    ASSERT_EQ(iq_set_int_env_element(env.slots, "QVR_DEBUG_LEVEL", -3, &env.count), 0);
    EXPECT_STREQ(env.slots[0], "QVR_CLIENT=host1");
    EXPECT_STREQ(env.slots[1], "QVR_DRYRUN=TRUE");
    EXPECT_STREQ(env.slots[2], "QVR_AES_ENCRYPTION=FALSE");
    EXPECT_STREQ(env.slots[3], "QVR_DEBUG_LEVEL=-3");
    EXPECT_EQ(env.slots[4], nullptr);
    while (env.count < IQ_ENV_MAX)
        ASSERT_EQ(iq_set_env_element(env.slots, "X", "1", &env.count), 0);
    // The 31st entry is refused and the vector stays ended.
    EXPECT_EQ(iq_set_env_element(env.slots, "Y", "2", &env.count), -4);
    EXPECT_EQ(iq_set_int_env_element(env.slots, "Y", 2, &env.count), -4);
    EXPECT_EQ(env.count, IQ_ENV_MAX);
    EXPECT_EQ(env.slots[IQ_ENV_MAX], nullptr);
}

TEST(IqObjectNames, SpacesPathsAndInformation)
{
    struct Row {
        const char *space, *path, *want_space, *want_path;
    } rows[] = {
        {"salesdb", "IQ_MAIN", "/salesdb", "/IQ_MAIN"},
        {"salesdb", nullptr, "/salesdb", "/"},
    };
    for (const Row &r : rows) {
        ObjectName name{};
        ASSERT_EQ(iq_set_up_obj_name(&name, r.space, r.path), 0);
        EXPECT_STREQ(name.objectSpaceName, r.want_space);
        EXPECT_STREQ(name.pathName, r.want_path);
    }
    // A path that would be cut is refused rather than shortened.
    ObjectName name{};
    EXPECT_EQ(iq_set_up_obj_name(&name, "db", std::string(2000, 'p').c_str()), -1);
    EXPECT_STREQ(name.pathName, "");

    struct Info {
        int type, level;
        const char *want;
    } infos[] = {{0, 0, "0:full:0"}, {1, 10, "1:incr:0"}, {4, 1, "4:1:0"}, {0, 12, "0:txnlog:0"}};
    for (const Info &i : infos) {
        char buffer[64];
        iq_set_up_object_info(buffer, sizeof buffer, i.type, i.level);
        EXPECT_STREQ(buffer, i.want);
    }
    char time_text[32];
    iq_time_t_to_stripe_specifier(1700000000, time_text, sizeof time_text);
    EXPECT_STREQ(time_text, "1700000000");
    // At most size - 2 characters, as the Sybase function writes them.
    iq_time_t_to_stripe_specifier(1700000000, time_text, 6);
    EXPECT_STREQ(time_text, "1700");
    EXPECT_EQ(iq_stripe_specifier_to_time_t("20231114221319000"),
              stripe_specifier_to_time_t("20231114221319000"));
    struct tm iq_tm {
    }, syb_tm{};
    iq_stripe_specifier_to_tm("20231114221319000", &iq_tm);
    stripe_specifier_to_tm("20231114221319000", &syb_tm);
    EXPECT_EQ(std::make_tuple(iq_tm.tm_year, iq_tm.tm_mon, iq_tm.tm_mday, iq_tm.tm_hour),
              std::make_tuple(syb_tm.tm_year, syb_tm.tm_mon, syb_tm.tm_mday, syb_tm.tm_hour));
    EXPECT_EQ(iq_tm.tm_year, 123);
}

class IqCancelFile : public testing::Test {
protected:
    void SetUp() override { dir_ = testutil::make_temp_dir("iqcancel"); }
    void TearDown() override
    {
        iq_remove_cancel_file();
        testutil::remove_tree(dir_);
    }
    std::string dir_;
};

TEST_F(IqCancelFile, MadeAnewBesideTheEnvFileAndRemoved)
{
    const std::string env = dir_ + "/iq_1_2.tmp";
    const std::string cancel = env + ".cancel.tmp";
    std::ofstream(cancel) << "stale";
    // Setting the path removes an old file; nothing exists until asked.
    iq_set_cancel_file_path(env.c_str());
    EXPECT_EQ(access(cancel.c_str(), F_OK), -1);
    EXPECT_EQ(std::string(iq_get_cancel_file_path()), cancel);
    const mode_t old = umask(077);
    EXPECT_EQ(iq_create_cancel_file(), 0);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(cancel.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(iq_create_cancel_file(), 0);  // a second signal finds it there
    iq_remove_cancel_file();
    EXPECT_EQ(access(cancel.c_str(), F_OK), -1);
    EXPECT_STREQ(iq_get_cancel_file_path(), "");
    EXPECT_EQ(iq_create_cancel_file(), 0);  // no path: nothing
    EXPECT_EQ(access(cancel.c_str(), F_OK), -1);
    // An empty env file name gives no path either, not one in the working
    // directory.
    iq_set_cancel_file_path("");
    EXPECT_STREQ(iq_get_cancel_file_path(), "");
}

// A plant at the cancel file's name (a link, another user's file) is never
// followed nor taken: it is moved aside whole and the cancel made anyway.
TEST_F(IqCancelFile, APlantIsMovedAsideAndTheCancelMade)
{
    const std::string env = dir_ + "/iq_3_4.tmp";
    const std::string cancel = env + ".cancel.tmp";
    const std::string room = dir_ + "/room";
    ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
    for (const testutil::plant_kind kind :
         {testutil::plant_kind::link, testutil::plant_kind::other_file}) {
        iq_set_cancel_file_path(env.c_str());
        testutil::planted plant(kind, cancel, room);
        ASSERT_TRUE(plant.ok());
        EXPECT_EQ(iq_create_cancel_file(), 0);
        if (kind == testutil::plant_kind::link) {
            EXPECT_EQ(plant.changed(), "");
        }
        struct stat st {};
        ASSERT_EQ(lstat(cancel.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        int asides = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind("iq_3_4.tmp.cancel.tmp.refused.", 0) == 0) {
                // The plant lies there whole, still the other user's.
                asides += lstat(e.path().c_str(), &st) == 0 && st.st_uid == testutil::kOtherUid &&
                          (kind == testutil::plant_kind::link
                               ? S_ISLNK(st.st_mode)
                               : testutil::read_file(e.path()) == "their own bytes\n");
                unlink(e.path().c_str());
            }
        EXPECT_EQ(asides, 1);
        iq_remove_cancel_file();
        EXPECT_NE(lstat(cancel.c_str(), &st), 0);
    }
}

// Prepends like the history walk does: the newest name first.
dosdirentry *names_of(const std::vector<std::string> &names)
{
    dosdirentry *list = nullptr;
    for (const std::string &n : names) {
        auto *e = static_cast<dosdirentry *>(calloc(1, sizeof(dosdirentry)));
        e->name = strdup(n.c_str());
        e->next = list;
        list = e;
    }
    return list;
}

class IqDirEntryRoad : public testing::Test {
protected:
    // The root and the setting the program had come back: the next case of
    // the run starts where this one did.
    testutil::ScopedEnv env_{"KRIX_SYSROOT", "QVR_DIRECT_ACCESS"};

    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside IqDirEntryRoadPrivate only";
        dir_ = testutil::make_temp_dir("iqdirentry");
        mkdir((dir_ + "/root").c_str(), 0755);
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        setenv("QVR_DIRECT_ACCESS", "No", 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        debug_ = dir_ + "/xbsa.messages";
    }
    void TearDown() override
    {
        if (handle_)
            BSATerminate(handle_);
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string messages() const { return testutil::read_file(debug_); }
    int open(bool transaction)
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "IQ", nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_SAVESET_NAME=IQ:/salesdb", "QVR_DEBUG_FILE=" + debug_};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        if (transaction) {
            char err[1024] = "";
            const int rc = init_bsa(&handle_, &owner, env.data(), err, sizeof err);
            EXPECT_EQ(rc, 0) << err;
            return rc;
        }
        SecurityToken token = "";
        return BSAInit(&handle_, &token, &owner, env.data());
    }
    std::vector<ObjectDescriptor> query(const char *space, const char *path)
    {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "IQ");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", space);
        snprintf(q.objectName.pathName, 1024, "%s", path);
        q.copyType = BSACopyType_BACKUP;
        q.objectType = BSAObjectType_DIRECTORY;
        return testutil::xbsa_query_all(handle_, &q);
    }
    // The lists stored with information "0:full:0", decoded by libtirpc.
    std::vector<std::string> stored_listings()
    {
        const std::string idx = testutil::read_file(
            server_.path(std::string(QVRSIMD_INDEXD_DIR) + "/6c6f63616c686f7374.idx"));
        const std::string info("\0\0\0\x08"
                               "0:full:0",
                               12);
        std::vector<std::string> out;
        for (size_t at = idx.find(info); at != std::string::npos; at = idx.find(info, at + 1)) {
            const size_t data = at + info.size();
            if (data + 4 > idx.size())
                break;
            const auto *b = reinterpret_cast<const unsigned char *>(idx.data() + data);
            const uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | b[2] << 8 | b[3];
            if (n < 4 || data + 4 + n > idx.size())
                break;
            const std::string path = dir_ + "/entries";
            std::ofstream(path, std::ios::binary) << idx.substr(data + 4, n - 4);
            bool ran = false;
            const std::string peer =
                testproc::command_output(std::string(SFRECXDR) + " dirs < '" + path + "'", &ran);
            EXPECT_TRUE(ran) << peer;
            out.push_back(peer.substr(0, peer.find('\n')));
        }
        return out;
    }
    qvrsimd_test::Proc server_;
    std::string dir_, debug_;
    BSA_Handle handle_ = 0;
};

TEST_F(IqDirEntryRoad, DISABLED_DbspaceEntriesReachTheIndexAsOwnerIq)
{
    ASSERT_EQ(open(true), 0) << messages();
    EXPECT_EQ(reinterpret_cast<qxbsa_session_t *>(handle_)->index.name_space, 75);
    char err[1024] = "";
    dosdirentry *names = names_of({"f1", "f2"});
    ASSERT_EQ(iq_create_dir_entry(handle_, "/salesdb", "/ds1", 0, 0, 0, 0, "IQ", names, err,
                                  sizeof err),
              0)
        << err << messages();
    names = names_of({"f3"});
    ASSERT_EQ(iq_create_dir_entry(handle_, "/salesdb", "/ds2", 0, 0, 0, 0, "IQ", names, err,
                                  sizeof err),
              0)
        << err;
    char why[1024] = "";
    ASSERT_EQ(iq_deinit_bsa(handle_, BSAVote_COMMIT, why, sizeof why), 0) << why;
    handle_ = 0;

    ASSERT_EQ(open(false), 0) << messages();
    std::vector<ObjectDescriptor> found = query("/salesdb", "/ds1");
    for (const ObjectDescriptor &d : query("/salesdb", "/ds2"))
        found.push_back(d);
    ASSERT_EQ(found.size(), 2u) << messages();
    for (const ObjectDescriptor &d : found) {
        EXPECT_STREQ(d.objectInfo, "0:full:0");
        EXPECT_STREQ(d.objectOwner.bsaObjectOwner, "IQ");
        EXPECT_EQ(d.objectType, BSAObjectType_DIRECTORY);
    }
    std::vector<std::string> listings = stored_listings();
    std::sort(listings.begin(), listings.end());
    EXPECT_EQ(listings, (std::vector<std::string>{"names=f2,f1", "names=f3"}));
}

TEST_F(IqDirEntryRoad, DISABLED_AFailedEntryAbortsTheSessionWithItsReason)
{
    ASSERT_EQ(open(true), 0) << messages();
    char err[1024] = "";
    dosdirentry *names = names_of({"f1"});
    ASSERT_EQ(iq_create_dir_entry(handle_, "/salesdb", "/ds1", 0, 0, 0, 0, "IQ", names, err,
                                  sizeof err),
              0)
        << err;
    names = names_of({"f2"});
    // A path the descriptor cannot hold with its end (1024 characters, the
    // shortest refused): refused whole, the session ended and its earlier
    // entry not committed.
    EXPECT_EQ(iq_create_dir_entry(handle_, "/salesdb", ("/" + std::string(1023, 'd')).c_str(), 0, 0,
                                  0, 0, "IQ", names, err, sizeof err),
              -1);
    EXPECT_NE(std::string(err), "");
    handle_ = 0;
    ASSERT_EQ(open(false), 0) << messages();
    EXPECT_TRUE(query("/salesdb", "/ds1").empty()) << messages();
}

TEST(IqDirEntryRoadPrivate, Entries)
{
    qvrsimd_test::expect_private_run_passes("IqDirEntryRoad.DISABLED_*");
}

// The run's job at the stand-in's jobs daemon, each on a thread of its own
// (the job lives in the thread's session block).
class IqJobRoad : public IqDirEntryRoad {
protected:
    testutil::ScopedEnv parent_env_{"QVR_PARENT_JOBID"};
};

// A scheduled run's parent is the one the daemon gives for the run's job,
// any other run is its own parent; the id, when not 0, is exported for the
// archive library. A question that cannot be asked (no job: none asked for,
// or its registration refused on an open channel) is an error, posted with
// its number, that leaves the id as it was and exports nothing. An answer
// that is unsuccessful or names no parent leaves the run independent with
// the id it had: no error, since only the job's tree needs it.
TEST_F(IqJobRoad, DISABLED_AScheduledRunAsksTheDaemonForItsParent)
{
    const char *no_channel = "Invalid or NULL session channel";
    const char *no_jobid = "Please pass a valid jobid";
    const char *asked = "The call to job_get_details() was unsuccessful.";
    const char *independent = "Continuing as an independent job.";
    enum Job { kNone, kRegistered, kRefused };
    const struct {
        const char *rules;
        int scheduled;
        Job job;
        int64_t parent;  // >0 that id, 0 the job's own, -1 left as it was (7)
        bool exported;   // the parent is in QVR_PARENT_JOBID
        const char *error;
        const char *logged;
    } rows[] = {
        {"parent 4242\n", 1, kRegistered, 4242, true, nullptr, "The parent job ID is '4242'."},
        {"parent 4242\n", 0, kRegistered, 0, true, nullptr, nullptr},
        {"parent 4242\nfail 200\n", 1, kRegistered, -1, false, nullptr, independent},
        {"parent 4242\nbodytype 200 6\n", 1, kRegistered, -1, false, nullptr, independent},
        {"parent none\n", 1, kRegistered, -1, true, nullptr,
         "Unable to determine the parent job ID."},
        {"parent 4242\n", 1, kNone, -1, false, no_channel, asked},
        {"parent 4242\nfail 60\n", 1, kRefused, -1, false, no_jobid, asked},
        {"parent 4242\n", 0, kNone, 0, false, nullptr, nullptr},
    };
    // An XBSA session's start has the credential the daemon asks for.
    ASSERT_EQ(open(false), 0) << messages();
    const std::string log_path = dir_ + "/jobs.debug";
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.rules) + std::to_string(row.scheduled) + " job " +
                     std::to_string(row.job));
        ASSERT_TRUE(server_.write_file("jobd.conf", row.rules));
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        unlink(log_path.c_str());
        tqv_logger_t logger = tqv_logger_create(log_path.c_str(), 15, 9);
        ASSERT_NE(logger, nullptr);
        ASSERT_EQ(tqv_logger_init(logger), nullptr);
        unsetenv("QVR_PARENT_JOBID");
        uint32_t own = 0, parent = 7;
        std::string error;
        std::thread([&] {
            if (row.job != kNone) {
                errinfo *e = iq_setup_jobs(nullptr, "localhost", "localhost", 10, 2, 0);
                EXPECT_EQ(e != nullptr, row.job == kRefused);
                msg_free(e);
            }
            own = get_qvr_t_varp()->jobid;
            if (errinfo *e = iq_get_parent_jobid(row.scheduled, logger, &parent)) {
                error = e->text ? e->text : "(no text)";
                msg_free(e);
            }
            iq_teardown_jobs(nullptr, 0, 0, 0, 0);
        }).join();
        tqv_logger_destroy(logger);
        EXPECT_EQ(own != 0, row.job == kRegistered);
        const uint32_t want = row.parent > 0    ? static_cast<uint32_t>(row.parent)
                              : row.parent == 0 ? own
                                                : 7u;
        EXPECT_EQ(parent, want);
        const char *exported = getenv("QVR_PARENT_JOBID");
        if (row.exported)
            EXPECT_STREQ(exported, std::to_string(want).c_str());
        else
            EXPECT_EQ(exported, nullptr);
        if (row.error)
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
        const std::string debug = testutil::read_file(log_path);
        if (row.logged) {
            EXPECT_NE(debug.find(row.logged), std::string::npos) << debug;
        }
        EXPECT_EQ(debug.find("Unable to export"), std::string::npos) << debug;
        const std::string jobs = "\n" + server_.read_file("jobd.log");
        EXPECT_EQ(jobs.find("\n200\t") != std::string::npos,
                  row.scheduled && row.job == kRegistered)
            << jobs;
        // A registered job carries its level.
        EXPECT_EQ(jobs.find("level=incr") != std::string::npos, row.job == kRegistered) << jobs;
    }
}

// The job ends with its outcome's status and severity, its size and count
// whatever the outcome, and its save time only when it succeeded with one;
// a run without a job sends no end.
TEST_F(IqJobRoad, DISABLED_TheEndCarriesTheOutcomeAndTheSaveTimeOnlyOnSuccess)
{
    const struct {
        bool job;
        int result;
        time_t savetime;
        const char *attrs;  // the end's attributes; nullptr: no end
    } rows[] = {
        {true, 0, 1704067200,
         "attrs=completed savetime=1704067200;completion severity=10;completion "
         "status=succeeded;data size=10;file count=2"},
        {true, 0, 0,
         "attrs=completion severity=10;completion status=succeeded;data size=10;file count=2"},
        {true, 1, 1704067200,
         "attrs=completion severity=50;completion status=failed;data size=10;file count=2"},
        {false, 0, 1704067200, nullptr},
    };
    ASSERT_EQ(open(false), 0) << messages();
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.job) + " " + std::to_string(row.result) + " " +
                     std::to_string(row.savetime));
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        std::thread([&] {
            if (row.job) {
                errinfo *e = iq_setup_jobs(nullptr, "localhost", "localhost", 0, 2, 0);
                EXPECT_EQ(e, nullptr);
                msg_free(e);
            }
            iq_teardown_jobs(nullptr, row.result, row.savetime, 2, 10);
        }).join();
        std::vector<std::string> ends;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("90\t", 0) == 0)
                ends.push_back(line.substr(line.find("attrs=")));
        EXPECT_EQ(ends,
                  row.attrs ? std::vector<std::string>{row.attrs} : std::vector<std::string>{})
            << server_.read_file("jobd.log");
    }
}

TEST(IqJobRoadPrivate, Parent)
{
    qvrsimd_test::expect_private_run_passes("IqJobRoad.DISABLED_*");
}

}  // namespace
