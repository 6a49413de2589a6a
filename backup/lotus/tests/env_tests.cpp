// The environment a Lotus run hands on, the options dump of a dry run and the
// exclude list of the database pass built from the parameters.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes_save.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Gives each test a fresh record with both parameter tables loaded, and puts back the environment
// variables the code under test changes. Tests set parameters, call the setup function and then
// look at the environment or at the record's exclude list. Some call TearDown and SetUp themselves
// between rows, so the two must stay repeatable within one test.
class LotusEnv : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("lotusenv");
        for (const char *name : {"PATH", "LD_LIBRARY_PATH", "Notes_ExecDirectory",
                                 "QVR_NOTES_CONNECT_TIMEOUT", "QVR_SKIPPARTIALLOG"}) {
            const char *v = getenv(name);
            saved_.emplace_back(name, v ? v : "");
            // Keeps a variable that was unset apart from one set to an empty value; both are
            // stored as "" in saved_.
            had_.push_back(v != nullptr);
        }
        notes_save_init(&record_, nullptr);
        record_.tqv_parms_list = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(record_.tqv_parms_list, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(record_.tqv_parms_list, QXDA_Common_Parms_Defs), nullptr);
    }
    void TearDown() override
    {
        // Read out first, because the record is destroyed before the list and the list is then
        // destroyed on its own.
        tqv_parms_list_t *list = record_.tqv_parms_list;
        notes_save_destroy(&record_);
        tqv_parms_list_destroy(list);
        // saved_ and had_ run in step by index. A repeated SetUp appends the five names again,
        // which does no harm: the environment was restored just before, so the new values equal
        // the old.
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (had_[i])
                setenv(saved_[i].first.c_str(), saved_[i].second.c_str(), 1);
            else
                unsetenv(saved_[i].first.c_str());
        }
        testutil::remove_tree(dir_);
    }
    // A failing ASSERT here leaves only this helper, not the test that called it; the name is
    // printed to show which parameter was refused.
    void set(const Settings &settings)
    {
        for (const auto &[name, value] : settings)
            ASSERT_EQ(tqv_parms_list_set(record_.tqv_parms_list, name.c_str(), value.c_str()),
                      nullptr)
                << name;
    }
    std::vector<std::string> patterns() const
    {
        std::vector<std::string> out;
        for (const ExcludeListEntry *e = record_.excludeList; e; e = e->next)
            out.emplace_back(e->pattern);
        return out;
    }

    notes_save record_;
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<bool> had_;
};

TEST_F(LotusEnv, SearchPathAndLibraryPathAreHandedToChildren)
{
    // Null in an input column means that the parameter or variable is left unset for that row. The
    // last row gives no PATH parameter and expects just "/d": the search path is built from the
    // parameter, not from the PATH of the process.
    struct Row {
        const char *dataDir, *execDir, *resourceDir, *path, *ldBefore;
        const char *wantPath, *wantLd;
    } rows[] = {
        {"/notesdata", "/opt/notes", nullptr, "/usr/bin", nullptr, "/notesdata:/opt/notes:/usr/bin",
         "/opt/notes"},
        {nullptr, "/opt/notes", "/res", "/bin", "/lib64", "/opt/notes:/res:/bin",
         "/opt/notes:/lib64"},
        {"/d", nullptr, nullptr, nullptr, "/keep", "/d", "/keep"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.wantPath);
        // Gives the row a new record, parameter list and environment. The framework's own SetUp
        // and TearDown still pair up around the loop.
        TearDown();
        SetUp();
        // The field holds heap memory, so the old value is freed and a heap copy put in its place.
        free(record_.lotusDataDir);
        record_.lotusDataDir = r.dataDir ? strdup(r.dataDir) : nullptr;
        Settings settings;
        if (r.execDir)
            settings.emplace_back("Notes_ExecDirectory", r.execDir);
        if (r.resourceDir)
            settings.emplace_back("QVR_RESOURCE_DIR", r.resourceDir);
        if (r.path)
            settings.emplace_back("PATH", r.path);
        settings.emplace_back("QVR_NOTES_CONNECT_TIMEOUT", "45");
        set(settings);
        if (r.ldBefore)
            setenv("LD_LIBRARY_PATH", r.ldBefore, 1);
        else
            unsetenv("LD_LIBRARY_PATH");
        unsetenv("QVR_SKIPPARTIALLOG");
        // Copied into a string, since the pointer from getenv may not survive the change of PATH
        // below.
        const std::string path_before = getenv("PATH") ? getenv("PATH") : "";
        ASSERT_EQ(notes_save_set_env(&record_), nullptr);
        EXPECT_STREQ(getenv("PATH"), r.wantPath);
        // The same search path must turn up in three places: the environment, this "PATH=" text in
        // the record, and the PATH parameter.
        EXPECT_EQ(std::string(record_.pathEnv), std::string("PATH=") + r.wantPath);
        char *parm = nullptr;
        ASSERT_EQ(tqv_parms_list_get_string(record_.tqv_parms_list, "PATH", &parm), nullptr);
        EXPECT_STREQ(parm, r.wantPath);
        free(parm);
        // The program directory goes in front of what was there, "/opt/notes" before "/lib64";
        // without one the old value stays as it was.
        EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), r.wantLd);
        EXPECT_STREQ(getenv("QVR_NOTES_CONNECT_TIMEOUT"), "45");
        // A parameter that was never set must not appear in the environment as an empty variable.
        EXPECT_EQ(getenv("QVR_SKIPPARTIALLOG"), nullptr);
        setenv("PATH", path_before.c_str(), 1);
    }
    set({{"QVR_SKIPPARTIALLOG", "TRUE"}});
    ASSERT_EQ(notes_save_set_env(&record_), nullptr);
    EXPECT_STREQ(getenv("QVR_SKIPPARTIALLOG"), "TRUE");
}

TEST_F(LotusEnv, ExcludeListFromParametersFileAndDaosFiles)
{
    struct Row {
        const char *dataDir;
        bool withParms;
        // Entries are put in front, so this is the reverse of the order they were read in. In the
        // last row the parameter's /data/a.nsf and /data/b.nsf went in first, then the two lines
        // of the file.
        std::vector<std::string> want;  // newest first
    } rows[] = {
        {"/notesdata/", false, {"/notesdata/daoscat.nsf", "/notesdata/daos.cfg"}},
        {"/notesdata", false, {"/notesdata/daoscat.nsf", "/notesdata/daos.cfg"}},
        {nullptr, false, {}},
        {nullptr, true, {"/data/tmp/*", "/data/old.nsf", "/data/b.nsf", "/data/a.nsf"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.dataDir ? r.dataDir : "(no data directory)");
        TearDown();
        SetUp();
        const std::string file = dir_ + "/exclude";
        std::ofstream(file) << "  /data/old.nsf \n\n/data/tmp/*\n";
        record_.lotusDataDir = r.dataDir ? strdup(r.dataDir) : nullptr;
        if (r.withParms) {
            val *values = vallist_build("/data/a.nsf", "/data/b.nsf", nullptr);
            ASSERT_EQ(tqv_parms_list_set(record_.tqv_parms_list, "QVR_EXCLUDE_LIST", values),
                      nullptr);
            vallist_free(values);
            set({{"QVR_EXCLUDE_FILE", file}});
        }
        ASSERT_EQ(excludeListSetup(&record_), nullptr);
        EXPECT_EQ(patterns(), r.want);
    }
    // The list is the selection's: a listed database is excluded, its neighbour is not.
    EXPECT_EQ(toExclude(EXCLUDE_MATCH, "/data/old.nsf"), 1);
    EXPECT_EQ(toExclude(EXCLUDE_MATCH, "/data/tmp/x.nsf"), 1);
    EXPECT_EQ(toExclude(EXCLUDE_MATCH, "/data/new.nsf"), 0);
}

TEST_F(LotusEnv, MissingExcludeFileFailsTheSetup)
{
    set({{"QVR_EXCLUDE_FILE", dir_ + "/none"}});
    // Only a file that is named but missing is an error; with no file named the setup succeeds, as
    // the rows above show.
    errinfo *err = excludeListSetup(&record_);
    ASSERT_NE(err, nullptr);
    msg_free(err);
}

// Runs only as the child of the dump test (the locators cache their
// directories, so the logs directory is chosen by a fresh process).
TEST(LotusEnvChild, DISABLED_DumpOptions)
{
    // The disabled prefix keeps this out of normal runs; the variable also keeps it out when
    // someone asks for all disabled tests.
    if (!getenv("LOTUS_DUMP_CHILD"))
        GTEST_SKIP() << "runs only as the child of the dump test";
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    ASSERT_EQ(tqv_parms_list_init(list, QXLotus_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_add(list, QXDA_Common_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_SERVER", "srv1"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "LOTUS_USER", "notesadm"), nullptr);
    notes_dump_options(list);
    tqv_parms_list_destroy(list);
}

TEST_F(LotusEnv, TwoDryRunsAppendTwoDumps)
{
    const std::string logs = dir_ + "/qvr/apps/logs";
    const std::string dump = logs + "/krix_options_dump.log";
    auto run = [&] {
        // The process number is written out because /proc/self in the command would mean the shell
        // or its child, not this test program.
        const std::string cmd = "QVR_DIR_PATH='" + dir_ + "/qvr' LOTUS_DUMP_CHILD=1 /proc/" +
                                std::to_string(getpid()) +
                                "/exe --gtest_filter=LotusEnvChild.DISABLED_DumpOptions"
                                " --gtest_also_run_disabled_tests >/dev/null 2>&1";
        const int status = system(cmd.c_str());
        // A child killed by a signal has no exit status; -1 makes the comparison with 0 fail.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(run(), 0);
    const std::string text = testutil::read_file(dump);
    // Stops just before the number, which differs from run to run.
    const std::string start =
        "*********** Lotus  Parameters (Start) ******************\nProcess ID: ";
    const std::string end = "*********** Lotus Parameters (End) ******************\n\n";
    const size_t first = text.find(start);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(start, first + 1), std::string::npos) << text;
    const size_t last_end = text.rfind(end);
    ASSERT_NE(last_end, std::string::npos) << text;
    EXPECT_EQ(last_end + end.size(), text.size()) << "an entry ends with an empty line";
    // The first end mark is not the last one, so the second run added to the log instead of
    // replacing it.
    EXPECT_NE(text.find(end), last_end) << "two entries";
    EXPECT_NE(text.find("srv1"), std::string::npos) << text;

    // A link planted in the shared directory is not written through.
    const std::string target = dir_ + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(unlink(dump.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dump.c_str()), 0);
    // The child still has to exit with 0: a dump that cannot be written does not fail the dry run.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(testutil::read_file(target), "keep");
}

}  // namespace
