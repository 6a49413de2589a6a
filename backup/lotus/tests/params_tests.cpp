// The Lotus backup's parameter gathering: process modes from the options, the
// refusals before anything is saved, the precedence of options, environment,
// the client resource's backup configuration and module parameters, the
// derivations (txnlog-only, paths), and the DAOS pass's start over them.
#include <gtest/gtest.h>

#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/notes/notes_browselist.h"
#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes_save.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_app.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/log/krix_debuglog.h"
#include "qvr/lib/rap/resource.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Runs the parameter gathering of the Lotus backup as its driver would and looks at what it leaves
// behind. chain() builds a driver record with a filled parameter list; gather() passes it to
// notes_save_get_parameters with a command line and reduces the outcome to a message number, after
// which tests inspect the notes_save record, its list or the log. Some tests call a single step
// directly to reach cases gather() cannot produce. The environment is both read and written by a
// gathering, so SetUp clears variables that could decide a test, and records, chains and argument
// strings stay with the fixture until TearDown.
class NotesParams : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("notesparams");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        // PATH and LD_LIBRARY_PATH are saved here but not cleared below, so a test that depends on
        // PATH sets it itself.
        for (const char *name :
             {"QVR_GROUP", "PATH", "QVR_CLIENT", "QVR_SERVER", "Notes_ExecDirectory",
              "LD_LIBRARY_PATH", "QVR_NOTES_CONNECT_TIMEOUT"})
            if (const char *v = getenv(name))
                saved_env_.emplace_back(name, v);
        for (const char *name :
             {"QVR_GROUP", "QVR_CLIENT", "QVR_SERVER", "Notes_ExecDirectory", "QVR_DEBUG_FILE",
              "QVR_SAVESET_NAME", "LOTUS_USER", "QVR_CATALOGFILE"})
            unsetenv(name);
    }
    void TearDown() override
    {
        // Records go before the parameter lists they may still point to, and the logger goes last,
        // since both were made with it.
        for (notes_save *r : records_) {
            notes_save_destroy(r);
            delete r;
        }
        for (da_parms_list_t *c : chains_) {
            tqv_parms_list_destroy(c->parms);
            delete c;
        }
        // A gathering exports its search paths for the children.
        for (const char *name :
             {"Notes_ExecDirectory", "LD_LIBRARY_PATH", "QVR_NOTES_CONNECT_TIMEOUT"})
            unsetenv(name);
        // This follows the unsetting above, so a variable that was set at the start gets its value
        // back, while one that only a gathering exported stays unset.
        for (auto &[name, value] : saved_env_)
            setenv(name.c_str(), value.c_str(), 1);
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // A chain as the driver hands it, with the settings already in its list.
    da_parms_list_t *chain(const Settings &settings)
    {
        auto *c = new da_parms_list_t{};
        c->app_type = KRIX_APP_LOTUS;
        c->parms = tqv_parms_list_create(logger_, 0);
        // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a
        // value.
        EXPECT_EQ(tqv_parms_list_init(c->parms, QXLotus_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(c->parms, QXDA_Common_Parms_Defs), nullptr);
        for (const auto &[name, value] : settings)
            EXPECT_EQ(tqv_parms_list_set(c->parms, name.c_str(), value.c_str()), nullptr) << name;
        // From here the fixture owns the node and its list; tests only borrow the pointer.
        chains_.push_back(c);
        return c;
    }
    // Runs the gathering; the message number of its failure, 0 on success.
    int gather(const Settings &settings, std::vector<std::string> args, notes_save **out = nullptr)
    {
        // The program name becomes argv[0], so tests list only the options and paths.
        args.insert(args.begin(), "krixsave");
        // The strings and the pointer array live as long as the fixture, because a record may keep
        // pointers into its arguments. When the outer vector grows, the inner ones are moved with
        // their buffers, so pointers from earlier gatherings stay valid.
        argv_store_.push_back(args);
        std::vector<std::string> &kept = argv_store_.back();
        argv_ptrs_.emplace_back();
        for (std::string &a : kept)
            argv_ptrs_.back().push_back(a.data());
        // A null ends the array, as in the argv that main receives.
        argv_ptrs_.back().push_back(nullptr);
        auto *record = new notes_save;
        notes_save_init(record, logger_);
        // Stored before the call, so TearDown also destroys a record whose gathering was refused.
        records_.push_back(record);
        if (out)
            *out = record;
        errinfo *e = notes_save_get_parameters(record, static_cast<int>(kept.size()),
                                               argv_ptrs_.back().data(), chain(settings));
        // 0 is reserved for success, so an error whose message number is 0 comes back as -1.
        return e ? (e->structext.id ? e->structext.id : -1) : 0;
    }
    // The settings an ordinary run needs to be accepted; without Notes_ExecDirectory it is refused
    // with 74958.
    Settings base() const
    {
        return {{"QVR_SERVER", "localhost"},
                {"QVR_CLIENT", "localhost"},
                {"Notes_ExecDirectory", "/opt/notes"}};
    }

    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    std::vector<notes_save *> records_;
    std::vector<da_parms_list_t *> chains_;
    std::vector<std::vector<std::string>> argv_store_;
    std::vector<std::vector<char *>> argv_ptrs_;
    std::vector<std::pair<std::string, std::string>> saved_env_;
};

TEST_F(NotesParams, WrongCombinationsAreRefusedBeforeAnySave)
{
    // Several refusals have an accepted neighbour that fixes the border. QVR_DIRECT_ACCESS "yES"
    // clashes with QVR_CRID and "no" does not, so case is ignored; 490741 cached files pass and
    // 490742 do not. A scheduled run with -P 1 takes exactly one NOTES: argument: two give 28730,
    // and "backupset" gives 62604.
    struct Row {
        Settings extra;
        std::vector<std::string> args;
        int msgnum;  // 0: accepted; -1: refused with a message of number 0
    } rows[] = {
        {{}, {"/data/a.nsf"}, 0},
        {{{"QVR_BACKUP_LOTUS_DIR", "TRUE"}}, {"/data/a.nsf"}, 66178},
        {{}, {"-H", "/tmp/list", "/data/a.nsf"}, 28743},
        {{}, {"NOTES:/data/a.nsf"}, 28744},
        {{{"QVR_SCHEDULED_BACKUP", "TRUE"}}, {"-P", "1", "backupset"}, 62604},
        {{{"QVR_SCHEDULED_BACKUP", "TRUE"}}, {"-P", "1", "NOTES:a", "NOTES:b"}, 28730},
        {{{"QVR_SCHEDULED_BACKUP", "TRUE"}}, {"-P", "1", "NOTES:a"}, 0},
        {{{"QVR_CRID", "0"}, {"QVR_DIRECT_ACCESS", "yES"}}, {"/data/a.nsf"}, 84870},
        {{{"QVR_CRID", "0"}, {"QVR_DIRECT_ACCESS", "no"}}, {"/data/a.nsf"}, 0},
        {{{"QVR_NUMBER_OF_FILES_CACHED", "490741"}}, {"/data/a.nsf"}, 0},
        {{{"QVR_NUMBER_OF_FILES_CACHED", "490742"}}, {"/data/a.nsf"}, -1},
        {{}, {"-a", "notakeyvalue", "/data/a.nsf"}, 67322},
    };
    for (const Row &row : rows) {
        // Each row starts from a new copy of the accepted settings, so its extra settings or
        // arguments alone decide the outcome.
        Settings settings = base();
        settings.insert(settings.end(), row.extra.begin(), row.extra.end());
        SCOPED_TRACE(row.msgnum);
        EXPECT_EQ(gather(settings, row.args), row.msgnum);
    }
    Settings no_exec = {{"QVR_SERVER", "localhost"}, {"QVR_CLIENT", "localhost"}};
    unsetenv("Notes_ExecDirectory");  // exported by the gatherings above
    EXPECT_EQ(gather(no_exec, {"/data/a.nsf"}), 74958);
}

TEST_F(NotesParams, ProcessModeFollowsTheOptionsAndAChildSkipsTheChecks)
{
    notes_save *r = nullptr;
    Settings scheduled = base();
    scheduled.emplace_back("QVR_SCHEDULED_BACKUP", "TRUE");
    // Scheduled but without -P, the run becomes the launcher, and the NOTES: argument that an
    // unscheduled run refuses with 28744 is accepted.
    ASSERT_EQ(gather(scheduled, {"NOTES:"}, &r), 0);
    EXPECT_EQ(r->saveChild, NOTES_MODE_LAUNCHER);
    ASSERT_EQ(gather(base(), {"/data/a.nsf"}, &r), 0);
    EXPECT_EQ(r->saveChild, NOTES_MODE_PARENT);
    ASSERT_EQ(r->numBackupPaths, 1u);
    EXPECT_STREQ(r->backupPathArray[0], "/data/a.nsf");
    // The array ends in a null after the counted paths, so code may walk it by count or up to the
    // null.
    EXPECT_EQ(r->backupPathArray[1], nullptr);
    // A child: no Notes directory, a NOTES: positional, no server check.
    ASSERT_EQ(gather({},
                     {"-P", "2", "-a", "QVR_NOTES_SHM_LIST=sysv:semid 1", "-a",
                      "QVR_NOTES_CHILD_OFFSET=", "NOTES:/x"},
                     &r),
              0);
    EXPECT_EQ(r->saveChild, NOTES_MODE_CHILD);
    // The NOTES: argument is accepted but does not count as a path to save.
    EXPECT_EQ(r->numBackupPaths, 0u);
    EXPECT_EQ(r->localHost, nullptr);
    char *shm = nullptr;
    // The text after the equals sign of -a arrives whole, with its colon and blank, as a parameter
    // of the child.
    ASSERT_EQ(tqv_parms_list_get(r->tqv_parms_list, "QVR_NOTES_SHM_LIST", &shm), nullptr);
    EXPECT_STREQ(shm, "sysv:semid 1");
    free(shm);
    // An empty value after the equals sign is only logged and ignored, whereas an -a argument
    // without one is refused with 67322.
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("Ignoring -a QVR_NOTES_CHILD_OFFSET="),
              std::string::npos);
}

TEST_F(NotesParams, LevelOneAndNothingToSaveMeanTransactionLogsOnly)
{
    notes_save *r = nullptr;
    Settings txnlog = base();
    txnlog.emplace_back("QVR_BACKUP_LEVEL", "1");
    // A path is given, yet level 1 still restricts the run to transaction logs.
    ASSERT_EQ(gather(txnlog, {"/data/a.nsf"}, &r), 0);
    EXPECT_EQ(r->level, NOTES_LEVEL_TXNLOG);
    EXPECT_EQ(r->txnlogOnly, 1u);
    // With neither paths nor the data directory asked for, the level stays full but txnlogOnly is
    // set, and the log says why.
    ASSERT_EQ(gather(base(), {}, &r), 0);
    EXPECT_EQ(r->level, NOTES_LEVEL_FULL);
    EXPECT_EQ(r->txnlogOnly, 1u);
    const std::string log = testutil::read_file(dir_ + "/log");
    EXPECT_NE(log.find("QVR_BACKUP_LOTUS_DIR is FALSE and QVR_BACKUP_PATHS is null."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("No Lotus Domino files were set for a backup."), std::string::npos);
    Settings dir_pass = base();
    dir_pass.emplace_back("QVR_BACKUP_LOTUS_DIR", "TRUE");
    // Asking for the data directory is a selection in itself, so no path is needed to keep
    // txnlogOnly at 0.
    ASSERT_EQ(gather(dir_pass, {}, &r), 0);
    EXPECT_EQ(r->txnlogOnly, 0u);
}

TEST_F(NotesParams, EarlierSourcesWinAndTheEnvironmentPathGoesInFront)
{
    notes_save *r = nullptr;
    setenv("QVR_GROUP", "from-env", 1);
    setenv("PATH", "/usr/bin", 1);
    Settings settings = base();
    settings.emplace_back("QVR_GROUP", "from-resource");
    settings.emplace_back("PATH", "/opt/x");
    ASSERT_EQ(gather(settings, {"-C", "/data/a.nsf"}, &r), 0);
    // Both the list and the environment name a group, and the list wins. The gathering further
    // down has no list value and so takes "from-env".
    EXPECT_STREQ(r->group, "from-resource");
    EXPECT_EQ(r->compression, 1u);
    char *path = nullptr;
    // PATH is joined where the group was chosen: the environment's /usr/bin goes before the list's
    // /opt/x.
    ASSERT_EQ(tqv_parms_list_get(r->tqv_parms_list, "PATH", &path), nullptr);
    // The Notes programs' directory goes first when the search path is exported.
    EXPECT_STREQ(path, "/opt/notes:/usr/bin:/opt/x");
    free(path);
    setenv("QVR_GROUP", "from-env", 1);
    ASSERT_EQ(gather(base(), {"/data/a.nsf"}, &r), 0);
    EXPECT_STREQ(r->group, "from-env");
    // An option that a parameter already holds is refused.
    Settings compressed = base();
    compressed.emplace_back("QVR_COMPRESSION", "FALSE");
    // Even a list value of FALSE blocks -C. The check only asks for some failure and does not fix
    // the message number.
    EXPECT_NE(gather(compressed, {"-C", "/data/a.nsf"}), 0);
}

TEST_F(NotesParams, ADriverRecordOfAnotherKindIsRefused)
{
    // gather() would supply a valid chain, so this test calls the function itself and must destroy
    // its own record.
    notes_save record;
    notes_save_init(&record, logger_);
    char arg0[] = "krixsave";
    char *argv[] = {arg0, nullptr};
    errinfo *e = notes_save_get_parameters(&record, 1, argv, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 72307);
    da_parms_list_t *c = chain({});
    // Only the type differs from an accepted chain, so 72268 can come from nothing else. The
    // record of the first refusal is used again here.
    c->app_type = KRIX_APP_LOTUS_DAOS;
    e = notes_save_get_parameters(&record, 1, argv, c);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 72268);
    notes_save_destroy(&record);
}

TEST_F(NotesParams, TheDaosPassReplacesTheLotusSelection)
{
    notes_save *r = nullptr;
    Settings lotus = base();
    lotus.emplace_back("QVR_BACKUP_LOTUS_DIR", "TRUE");
    ASSERT_EQ(gather(lotus, {}, &r), 0);
    ASSERT_EQ(r->backupLotusDir, 1u);
    // No DAOS node in the driver's chain: nothing to overlay. With one, the
    // data directory gives way to the DAOS paths (else 66178 would refuse).
    errinfo *e = notes_save_get_daos_parms(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 74942);
    da_parms_list_t *daos = chain({{"QVR_BACKUP_LEVEL", "incr"}});
    val *paths = vallist_build("/daos/one", nullptr);
    ASSERT_EQ(tqv_parms_list_set(daos->parms, "QVR_BACKUP_PATHS", paths), nullptr);
    // The value list stays the caller's after the set and is freed here, while the parameter goes
    // on to be read below.
    vallist_free(paths);
    // The list is only lent to the record; the fixture's chain still owns it.
    r->daos_parms_list = daos->parms;
    e = notes_save_get_daos_parms(r);
    ASSERT_EQ(e, nullptr) << e->structext.id << " " << lotus_errinfo_text(e);
    ASSERT_EQ(r->numBackupPaths, 1u);
    EXPECT_STREQ(r->backupPathArray[0], "/daos/one");
    EXPECT_EQ(r->backupPathArray[1], nullptr);
    EXPECT_EQ(r->backupLotusDir, 0u);
    // The level comes from the overlay too: "incr" replaces the level of the Lotus pass.
    EXPECT_EQ(r->level, NOTES_LEVEL_INCR);
    // The emptied exclude list excludes nothing.
    ASSERT_EQ(excludeListSetup(r), nullptr);
    // The list may still have entries of its own; what must not appear is an empty pattern made
    // from the emptied parameter.
    for (const ExcludeListEntry *x = r->excludeList; x; x = x->next)
        EXPECT_STRNE(x->pattern, "");
    // TearDown destroys this list through its chain, so the record lets go of it first.
    r->daos_parms_list = nullptr;
}

TEST_F(NotesParams, ABrowselistCacheDirectoryIsProvedWhenItIsNamed)
{
    const std::string cache = dir_ + "/bl";
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    notes_save *r = nullptr;
    Settings s = base();
    // The trailing slash and blank must be trimmed, or the directory and the path built from it
    // would not match the checks below.
    s.emplace_back("QVR_BROWSELIST_CACHE_DEST", cache + "/ ");
    s.emplace_back("QVR_BROWSELIST_CACHE_SIZE", "0");
    ASSERT_EQ(gather(s, {"/data/a.nsf"}, &r), 0);
    ASSERT_NE(r->dirIndexList, nullptr);
    EXPECT_EQ(r->dirIndexList->cacheDir(), cache);
    // The file name ends in the process id, which keeps runs that share a cache directory apart.
    EXPECT_EQ(r->dirIndexList->cachePath(), cache + "/BrowselistCache_" + std::to_string(getpid()));
    // A directory that cannot take the file stops the run before any save.
    Settings bad = base();
    bad.emplace_back("QVR_BROWSELIST_CACHE_DEST", dir_ + "/missing");
    EXPECT_EQ(gather(bad, {"/data/a.nsf"}), 91050);
}

// A client resource's backup configuration: one resource per (name, pairs).
reslist *backup_config(const std::vector<std::pair<std::string, Settings>> &resources)
{
    // tail points at the link to fill next, so resources keep their order and the first needs no
    // special case. The caller frees the result with reslist_free.
    reslist *head = nullptr, **tail = &head;
    for (const auto &[name, pairs] : resources) {
        *tail = static_cast<reslist *>(calloc(1, sizeof(reslist)));
        // calloc left the attribute list empty and the next link null, so the list is properly
        // ended after each resource.
        attrlist_set(&(*tail)->res.attrs, "type", "QVR backup configuration");
        attrlist_set(&(*tail)->res.attrs, "name", name.c_str());
        for (const auto &[key, value] : pairs)
            attrlist_set(&(*tail)->res.attrs, key.c_str(), value.c_str());
        tail = &(*tail)->next;
    }
    return head;
}

// Gives a parameter as text whatever its type, so that tests can compare it with a plain string. A
// null list, a failed read and a missing value all give "(unset)".
std::string parm_text(tqv_parms_list_t *list, const char *name)
{
    if (list && tqv_parms_list_get_type(list, name) == TQV_PARM_VALLIST) {
        val *values = nullptr;
        if (tqv_parms_list_get(list, name, &values) != nullptr || !values)
            return "(unset)";
        // Only the first entry of a value list is returned, which is enough for the single paths
        // used here.
        std::string out = values->text;
        vallist_free(values);
        return out;
    }
    char *v = nullptr;
    if (!list || tqv_parms_list_get(list, name, &v) != nullptr || !v)
        return "(unset)";
    std::string out = v;
    free(v);
    return out;
}

TEST_F(NotesParams, TheBackupConfigurationFillsWhatIsUnsetAndMayBringADaosList)
{
    const std::string diag = dir_ + "/diag";
    char *debug_name = nullptr;
    // The name is asked for with this process's id, so it cannot be written into the table as a
    // constant.
    ASSERT_EQ(get_app_debug_file("krixsave", KRIX_APP_LOTUS, getpid(), -1, &debug_name), nullptr);
    // The rows keep a pointer into this string, so it has to live as long as the table.
    const std::string debug_file = diag + "/" + debug_name;
    free(debug_name);
    // Two rows with an earlier value differ on purpose: a group that is already set is quietly
    // kept, but a preset debug file makes the step fail with code 20 when a debug level would name
    // another.
    struct Row {
        const char *what;
        Settings before;  // already in the list when the step runs
        std::vector<std::pair<std::string, Settings>> config;
        // A code of 0 expects success. Otherwise the code is compared, while an area or msgnum of
        // -1 is left unchecked.
        int64_t area, code, msgnum;  // of the step's error; 0 0 0: none
        const char *group;
        const char *debug;       // QVR_DEBUG_FILE afterwards, "(unset)" when none
        const char *daos_paths;  // QVR_BACKUP_PATHS of the DAOS list; null: no list
    } rows[] = {
        {"LOTUS sets what is unset",
         {},
         {{"LOTUS", {{"QVR_GROUP", "fromres"}}}},
         0,
         0,
         0,
         "fromres",
         "(unset)",
         nullptr},
        {"an earlier value stays",
         {{"QVR_GROUP", "preset"}},
         {{"LOTUS", {{"QVR_GROUP", "fromres"}}}},
         0,
         0,
         0,
         "preset",
         "(unset)",
         nullptr},
        {"Lotus_DAOS makes a list of the record's own",
         {},
         {{"LOTUS", {{"QVR_GROUP", "g"}}},
          {"Lotus_DAOS", {{"QVR_BACKUP_PATHS", "/daos/a"}, {"QVR_GROUP", "daos"}}}},
         0,
         0,
         0,
         "g",
         "(unset)",
         "/daos/a"},
        {"a debug level names the debug file in the diagnostic directory",
         {},
         {{"LOTUS", {{"QVR_DEBUG_LEVEL", "3"}, {"QVR_DIAGNOSTIC_DEST", diag}}}},
         0,
         0,
         0,
         "(unset)",
         debug_file.c_str(),
         nullptr},
        {"a debug file already set refuses the one the level names",
         {{"QVR_DEBUG_FILE", "/x.log"}},
         {{"LOTUS", {{"QVR_DEBUG_LEVEL", "3"}}}},
         -1,
         20,
         -1,
         "(unset)",
         "/x.log",
         nullptr},
        {"a value its type rejects",
         {},
         {{"LOTUS", {{"QVR_PARALLELISM", "many"}}}},
         -1,
         15,
         -1,
         "(unset)",
         "(unset)",
         nullptr},
        {"a resource of another name",
         {},
         {{"DB2", {{"QVR_GROUP", "x"}}}},
         100,
         1000,
         76680,
         "(unset)",
         "(unset)",
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        notes_save record;
        notes_save_init(&record, logger_);
        // The list is attached directly, so only the configuration step runs, without the rest of
        // the gathering. The chain keeps ownership and TearDown destroys the list.
        record.tqv_parms_list = chain(row.before)->parms;
        // The mode changes only after the row's earlier values are in the list.
        tqv_parms_list_set_mode(record.tqv_parms_list, 1);
        reslist *config = backup_config(row.config);
        tqv_error_t err = notes_save_get_parameters_from_raplist(&record, config);
        // Freed before the results are read, so the parameter lists must not depend on the
        // resources they were filled from.
        reslist_free(config);
        if (row.code == 0) {
            EXPECT_EQ(err, nullptr) << (err && err->err ? lotus_errinfo_text(err->err) : "");
        } else {
            ASSERT_NE(err, nullptr);
            if (row.area >= 0) {
                EXPECT_EQ(err->area, row.area);
            }
            EXPECT_EQ(err->code, row.code);
            if (row.msgnum >= 0) {
                ASSERT_NE(err->err, nullptr);
                EXPECT_EQ(err->err->structext.id, row.msgnum);
            }
        }
        tqv_error_destroy(err);
        // Checked after failures too: a preset debug file must still stand, and the group of a
        // resource with another name must not have come in.
        EXPECT_EQ(parm_text(record.tqv_parms_list, "QVR_GROUP"), row.group);
        EXPECT_EQ(parm_text(record.tqv_parms_list, "QVR_DEBUG_FILE"), row.debug);
        if (row.daos_paths) {
            ASSERT_NE(record.daos_parms_list, nullptr);
            // The step made this list itself and no chain holds it, so the record must be marked
            // as its owner.
            EXPECT_EQ(record.ownsDaosParmsList, 1u);
            EXPECT_EQ(parm_text(record.daos_parms_list, "QVR_BACKUP_PATHS"), row.daos_paths);
            // The DAOS group is the DAOS list's; the Lotus list keeps its own.
            EXPECT_EQ(parm_text(record.daos_parms_list, "QVR_GROUP"), "daos");
        } else {
            EXPECT_EQ(record.daos_parms_list, nullptr);
            EXPECT_EQ(record.ownsDaosParmsList, 0u);
        }
        notes_save_destroy(&record);
    }
}

// The DAOS pass drops what the Lotus pass selected and shared before its
// overlay is read; a refused overlay or a received signal ends it before any
// save, the catalog still kept.
TEST_F(NotesParams, TheDaosPassStartsOverAndStopsBeforeSavingWhenRefused)
{
    struct Row {
        const char *what;
        Settings daos;   // the DAOS list; "none" alone: no list
        bool signalled;  // a termination signal arrived before the pass
        int msgnum;      // of the pass's error
    } rows[] = {
        {"no DAOS list", {{"none", ""}}, false, 74942},
        {"the DAOS list asks for the data directory and paths at once",
         {{"QVR_BACKUP_LOTUS_DIR", "TRUE"}, {"QVR_BACKUP_PATHS", "/daos/a"}},
         false,
         66178},
        {"the DAOS list's level is none of full, incr and txnlog",
         {{"QVR_BACKUP_PATHS", "/daos/a"}, {"QVR_BACKUP_LEVEL", "5"}},
         false,
         133298},
        {"a signal arrived", {{"QVR_BACKUP_PATHS", "/daos/a"}}, true, 31194},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        notes_save *r = nullptr;
        Settings lotus = base();
        lotus.emplace_back("QVR_BACKUP_LOTUS_DIR", "TRUE");
        ASSERT_EQ(gather(lotus, {}, &r), 0);
        // These stand for what a Lotus pass leaves behind, and each differs from the value checked
        // after the call.
        r->selection.entryCount = 7;
        r->selection.followLinks = 0;
        r->selection.extensionMask = -1;
        const std::string work_list = dir_ + "/worklist";
        std::ofstream(work_list) << "/data/a.nsf\n";
        r->workListFile = strdup(work_list.c_str());
        // The Lotus pass's segments and semaphore.
        ASSERT_EQ(notes_save_setup_backup_handle(r, getpid(), 0), nullptr);
        ASSERT_NE(r->bHandle, nullptr);
        // Noted now because the handle is gone after the pass; the id still lets the test ask the
        // kernel about the semaphore.
        const int semid = r->bHandle->semid;
        // The "none" row leaves the record's DAOS list null, which is the case for 74942.
        if (row.daos[0].first != "none") {
            da_parms_list_t *daos = chain({});
            for (const auto &[name, value] : row.daos) {
                // Paths are a value list and are set through a val pointer, while the other
                // parameters take a string.
                if (name == "QVR_BACKUP_PATHS") {
                    val *paths = vallist_build(value.c_str(), nullptr);
                    ASSERT_EQ(tqv_parms_list_set(daos->parms, name.c_str(), paths), nullptr);
                    vallist_free(paths);
                } else {
                    ASSERT_EQ(tqv_parms_list_set(daos->parms, name.c_str(), value.c_str()),
                              nullptr);
                }
            }
            r->daos_parms_list = daos->parms;
        }
        notes_sess session;
        Notes_session = &session;
        // Signal 15 is SIGTERM. The flag and the number are set by hand, so no real signal has to
        // be sent, and the row's valid overlay leaves the signal as the reason to stop.
        session.abortRequested = row.signalled ? 1 : 0;
        session.signalNumber = row.signalled ? 15 : 0;
        errinfo *e = run_daos_backup(r);
        // The session lives only for this turn of the loop, so the global lets go of it before an
        // assertion can leave the test.
        Notes_session = nullptr;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, row.msgnum) << lotus_errinfo_text(e);
        msg_free(e);
        // Nothing of the Lotus pass is left for the DAOS one.
        EXPECT_EQ(r->bHandle, nullptr);
        // semctl fails on a set that no longer exists, so the semaphore was removed from the
        // system and not merely dropped from the record.
        EXPECT_EQ(semctl(semid, 0, GETVAL), -1);
        EXPECT_EQ(r->workListFile, nullptr);
        EXPECT_EQ(r->selection.entryCount, 0);
        EXPECT_EQ(r->selection.followLinks, 1u);
        // 1023 has its ten lowest bits set, in place of the -1 stored above.
        EXPECT_EQ(r->selection.extensionMask, 1023);
        EXPECT_EQ(r->skipCatalog, 0u);
        // The work-list file is only forgotten, never removed.
        EXPECT_EQ(access(work_list.c_str(), F_OK), 0);
        r->daos_parms_list = nullptr;
    }
}

}  // namespace
