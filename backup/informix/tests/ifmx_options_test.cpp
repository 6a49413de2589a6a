// The Informix run's options, its onconfig reader, its environment exports,
// its command runner and the boot files' save command.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backup/informix/ifmx_bootfiles.h"
#include "backup/informix/ifmx_main.h"
#include "backup/informix/ifmx_options.h"
#include "liblocal/proc/qjuser.h"
#include "messages/attrlist.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/scoped_env.h"
#include "testutil/testfiles.h"

namespace {

// An INFORMIXDIR with an onconfig file and, unless told, bin/onbar_d. The
// run exports its parameters, which go again with the home.
struct IfmxHome {
    testutil::ScopedEnviron environment;
    std::string dir = testutil::make_temp_dir("ifmxopts.");
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 1);
    explicit IfmxHome(const std::string &onconfig = "SERVERNUM 3\nDBSERVERNAME srv1\n",
                      std::vector<std::string> programs = {"onbar_d"})
    {
        // Both directories must exist before the streams below open their files, because an
        // ofstream creates a file but not its directory, and a failed open would go unnoticed
        // here.
        for (const std::string &d : {dir + "/etc", dir + "/bin"})
            mkdir(d.c_str(), 0755);
        std::ofstream(dir + "/etc/onconfig") << onconfig;
        // The programs are written without execute permission and never run, so the lookup in
        // set_options has to accept them by existence. An empty list leaves bin empty, which is
        // the case of a refused run.
        for (const std::string &p : programs)
            std::ofstream(dir + "/bin/" + p) << "#!/bin/sh\n";
        EXPECT_EQ(tqv_parms_list_init(parms, QXDA_Common_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(parms, KRIX_Ifmx_Wiz_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(parms, KRIX_Ifmx_Wiz_Extended_Parms_Defs), nullptr);
        for (const auto &[name, value] :
             std::vector<std::pair<const char *, std::string>>{{"INFORMIXDIR", dir},
                                                               {"ONCONFIG", "onconfig"},
                                                               {"INFORMIXSQLHOSTS", "/sqlhosts"},
                                                               {"QVR_SERVER", "localhost"},
                                                               {"QVR_CLIENT", "localhost"},
                                                               {"QVR_SAVESET_NAME",
                                                                "INFORMIX:/srv1"}})
            set(name, value);
    }
    ~IfmxHome()
    {
        tqv_parms_list_destroy(parms);
        testutil::remove_tree(dir);
    }
    // Overwrites instead of setting, because a plain set refuses a parameter that already has a
    // value, as the resource attribute test shows. A test can therefore replace any default given
    // by the constructor.
    void set(const char *name, const std::string &value)
    {
        tqv_error_t err = tqv_parms_list_overwrite(parms, name, value.c_str());
        EXPECT_EQ(err, nullptr) << name;
        tqv_error_destroy(err);
    }
};

// Owns a zeroed record, so the destructor may run whether or not a test filled it. Strings a test
// puts in itself must be heap copies, since ifmx_free_options frees them; set_options zeroes the
// record first, so strings placed before that call would leak.
struct IfmxOpts {
    ifmx_options o{};
    ~IfmxOpts() { ifmx_free_options(&o); }
};

// Calls the reader directly, so only the two path fields it needs are filled. A failure still
// leaves what was read: "SERVERNUM 3" alone returns -1 but server_id is 3 and the server name
// stays null.
TEST(IfmxOptions, OnconfigGivesTheServerOrFailsWithoutIt)
{
    struct Row {
        const char *text;
        int rc;
        int server_id;
        const char *server;
        const char *root;
        int coserver;
    } const rows[] = {
        {"SERVERNUM 3\nDBSERVERNAME srv1\nROOTPATH /ifx/root\n", 0, 3, "srv1", "/ifx/root", 0},
        {"  SERVERNUM\t12\n\tDBSERVERNAME a1\n", 0, 12, "a1", nullptr, 0},
        // DBSERVERNAME alone is not enough.
        {"DBSERVERNAME srv1\n", -1, -1, "srv1", nullptr, 0},
        {"SERVERNUM 3\n", -1, 3, nullptr, nullptr, 0},
        {"SERVERNUM 3\nDBSERVERNAME srv1\nCOSERVER 1\n", 0, 3, "srv1", nullptr, 1},
        // A commented-out line does not begin with the name.
        {"#SERVERNUM 3\nDBSERVERNAME srv1\n", -1, -1, "srv1", nullptr, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        IfmxHome home(row.text);
        IfmxOpts opts;
        opts.o.informixdir_p = strdup(home.dir.c_str());
        opts.o.onconfig_p = strdup("onconfig");
        EXPECT_EQ(ifmx_read_onconfig(&opts.o, home.parms), row.rc);
        // The record starts with server_id 0, so the -1 expected in the rows without SERVERNUM has
        // to be set by the reader itself.
        EXPECT_EQ(opts.o.server_id, row.server_id);
        // EXPECT_STREQ accepts null and matches it only with null, so a row with nullptr demands
        // that the string was never set, not that it is empty.
        EXPECT_STREQ(opts.o.informixserver_p, row.server);
        EXPECT_STREQ(opts.o.dbpath_p, row.root);
        EXPECT_EQ(opts.o.coserver, row.coserver);
    }
    // With no file to open, the reader must fail without needing the parameter list, which is null
    // here.
    IfmxOpts none;
    none.o.informixdir_p = strdup("/nonexistent");
    none.o.onconfig_p = strdup("onconfig");
    EXPECT_EQ(ifmx_read_onconfig(&none.o, nullptr), -1);
}

// The result code and the level are separate answers: "skip" succeeds with level -1, so a caller
// must not take a negative level for a failure. "incr" becomes 2, while the digit "1" stays 1.
TEST(IfmxOptions, LevelsMapToOnBarsOrAreRefused)
{
    struct Row {
        const char *level;
        int rc;
        int onbar_level;
    } const rows[] = {
        {"full", 0, 0}, {"incr", 0, 2}, {"1", 0, 1}, {"skip", 0, -1}, {"txnlog", -1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        // A new home for each row also takes back the environment, so the level exported by one
        // row cannot reach the next.
        IfmxHome home;
        home.set("QVR_BACKUP_LEVEL", row.level);
        IfmxOpts opts;
        EXPECT_EQ(set_options(nullptr, &opts.o, home.parms), row.rc);
        if (row.rc == 0) {
            EXPECT_EQ(opts.o.level, row.onbar_level);
        }
    }
}

// With both programs present onbar_d wins, and onbar is the fallback.
TEST(IfmxOptions, TheOnBarProgramIsFoundOrTheRunRefused)
{
    struct Row {
        std::vector<std::string> programs;
        int rc;
        const char *found;  // under bin/
    } const rows[] = {
        {{"onbar_d", "onbar"}, 0, "onbar_d"},
        {{"onbar"}, 0, "onbar"},
        {{}, -1, nullptr},
    };
    for (const Row &row : rows) {
        IfmxHome home("SERVERNUM 3\nDBSERVERNAME srv1\n", row.programs);
        IfmxOpts opts;
        EXPECT_EQ(set_options(nullptr, &opts.o, home.parms), row.rc);
        if (row.found) {
            // A null path is turned into an empty string first, because building a std::string
            // from null is undefined; the comparison then fails normally.
            EXPECT_EQ(std::string(opts.o.onbar_p ? opts.o.onbar_p : ""),
                      home.dir + "/bin/" + row.found);
        }
    }
    // ONBAR_CMD comes from the environment; it must name a file.
    IfmxHome home;
    // This home does have bin/onbar_d, so the expected -1 shows that a wrong ONBAR_CMD is refused
    // and not replaced by the program in bin.
    const std::string named = "ONBAR_CMD=" + home.dir + "/bin/missing";
    qj_putenv(named.c_str());
    IfmxOpts opts;
    EXPECT_EQ(set_options(nullptr, &opts.o, home.parms), -1);
    qj_putenv("ONBAR_CMD=");
}

TEST(IfmxOptions, TheRunsSettingsReachTheEnvironmentButNotTheDebugFile)
{
    // The onconfig file names the server "other" while the save set is still INFORMIX:/srv1.
    // set_options accepts the mismatch, and INFORMIXSERVER must follow the onconfig file.
    IfmxHome home("SERVERNUM 5\nDBSERVERNAME other\n");
    home.set("QVR_DEBUG_FILE", home.dir + "/debug.log");
    home.set("DO_WHOLE_SYSTEM_BACKUP", "TRUE");
    home.set("DO_LOGFILE_BACKUPS", "TRUE");
    home.set("QVR_BACKUP_LEVEL", "incr");
    // Emptied beforehand so that a value inherited from the caller of the test cannot pass for an
    // export by the run. The check at the end accepts both unset and empty for this reason.
    qj_putenv("QVR_DEBUG_FILE=");
    IfmxOpts opts;
    ASSERT_EQ(set_options(nullptr, &opts.o, home.parms), 0);
    EXPECT_EQ(opts.o.do_whole_system_backup, 1);
    EXPECT_EQ(opts.o.do_logfile_backups, 0) << "a whole-system backup has no log step";
    EXPECT_STREQ(getenv("INFORMIXSERVER"), "other");
    // The parameter list holds the text "incr" under the same name, so the number from the options
    // has to be the value that remains after all exports.
    EXPECT_STREQ(getenv("QVR_BACKUP_LEVEL"), "2");
    EXPECT_STREQ(getenv("ONCONFIG"), "onconfig");
    EXPECT_STREQ(getenv("INFORMIXDIR"), home.dir.c_str());
    const char *debug = getenv("QVR_DEBUG_FILE");
    EXPECT_TRUE(!debug || !*debug) << debug;
}

// A scheduled run's resource attributes replace the command line's values;
// the resource's own name and type and attributes that are no parameters
// stay out; a full ONCONFIG path keeps its last component.
TEST(IfmxOptions, ResourceAttributesReplaceTheRunsValues)
{
    IfmxHome home;
    home.set("DO_LOGFILE_BACKUPS", "TRUE");
    attr *a = nullptr;
    for (const auto &[name, value] :
         std::vector<std::pair<const char *, const char *>>{{"name", "localhost"},
                                                            {"type", "QVR client"},
                                                            {"ONCONFIG",
                                                             "/opt/ifx/etc/onconfig.prod"},
                                                            {"DO_LOGFILE_BACKUPS", "FALSE"},
                                                            {"NOT_A_PARAMETER", "x"}})
        attrlist_set(&a, name, value);
    reslist *list = nullptr;
    resource res{a, {}};
    reslist_add(&list, &res);
    errinfo *err = ifmx_merge_server_config(nullptr, list, home.parms);
    EXPECT_EQ(err, nullptr);
    reslist_free(list);
    // Gives the parameter's text, or an empty string when there is none. The list hands out a
    // string the caller must free, so it is copied before the release.
    auto text = [&](const char *name) {
        char *v = nullptr;
        tqv_error_t e = tqv_parms_list_get_string(home.parms, name, &v);
        tqv_error_destroy(e);
        std::string out = v ? v : "";
        free(v);
        return out;
    };
    EXPECT_EQ(text("ONCONFIG"), "onconfig.prod");
    EXPECT_EQ(text("DO_LOGFILE_BACKUPS"), "FALSE");
    // Type 0 means that the list does not know the name, so the merge did not add it.
    EXPECT_EQ(tqv_parms_list_get_type(home.parms, "NOT_A_PARAMETER"), 0);
    // The list is back in its first-value-wins mode.
    tqv_error_t again = tqv_parms_list_set(home.parms, "DO_LOGFILE_BACKUPS", "TRUE");
    EXPECT_NE(again, nullptr);
    tqv_error_destroy(again);
    EXPECT_EQ(ifmx_merge_server_config(nullptr, nullptr, home.parms) != nullptr, true)
        << "no resources: 72643";
}

// The fifth row splits into /bin/sh, -c, the quoted script, "x;", "touch" and the path. The script
// sees "x;" as $0 and exits 0; the last two words are unused arguments, so the file "ran" must not
// appear. A death by signal gives -1, and an empty command gives 0.
TEST(IfmxCommand, RunsWithoutAShellAndGivesTheExitCode)
{
    testutil::ScopedEnviron environment;
    const std::string dir = testutil::make_temp_dir("ifmxcmd.");
    struct Row {
        std::string command;
        int rc;
    } const rows[] = {
        {"/bin/sh -c 'exit 3'", 3},
        {"/bin/sh -c 'exit 152'", 152},
        {"/bin/sh -c 'kill -TERM $$'", -1},
        // A shell would expand the variable and run the second command.
        {"/bin/sh -c 'test \"$0\" = \"x;\"' x; touch " + dir + "/ran", 0},
        {"", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(ifmx_execute_command(nullptr, row.command.c_str()), row.rc);
    }
    // Interrupted before it starts: the process ends with 1 and starts no
    // program. Here no program can start (a user allowed no processes), so
    // one tried would give -1 instead.
    const pid_t child = fork();
    // The child leaves through _exit so that it does not run the test program's exit handlers. Its
    // codes tell the cases apart: 1 comes from inside ifmx_execute_command, 3 means a start was
    // tried, 4 another return, 5 a failed setup.
    if (child == 0) {
        const rlimit none{0, 0};
        // The order matters: the group can no longer be changed once the user is given up, and the
        // process limit does not bind root.
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(5);
        ifmx_interrupted = 1;
        _exit(ifmx_execute_command(nullptr, "/bin/true") == -1 ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(access((dir + "/ran").c_str(), F_OK), 0);
    qj_putenv("IFMX_TEST_CMD=/bin/sh -c 'exit 4'");
    EXPECT_EQ(ifmx_run_env_command(nullptr, "IFMX_TEST_CMD"), 4);
    qj_putenv("IFMX_TEST_CMD=");
    // An empty variable counts as no command and succeeds.
    EXPECT_EQ(ifmx_run_env_command(nullptr, "IFMX_TEST_CMD"), 0);
    testutil::remove_tree(dir);
}

TEST(IfmxBootFiles, TheSaveCommandFollowsTheOptions)
{
    IfmxHome home;
    home.set("QVR_GROUP", "G");
    home.set("QVR_DIRECT_ACCESS", "No");
    home.set("QVR_FORCED_VOLLOC", "node1");
    IfmxOpts opts;
    ASSERT_EQ(set_options(nullptr, &opts.o, home.parms), 0);
    const std::string etc = home.dir + "/etc/";
    // Starts as true so that the function has to clear it.
    bool refused = true;
    std::vector<std::string> args = ifmx_save_args(nullptr, &opts.o, home.parms, &refused);
    EXPECT_FALSE(refused);
    ASSERT_FALSE(args.empty()) << "bin/save of the test root";
    // The program's path depends on the test root, so only the arguments are compared.
    args.erase(args.begin());
    // SERVERNUM 3 and DBSERVERNAME srv1 give the names ixbar.3 and oncfg_srv1.3. Neither file
    // exists in this home, yet both are listed, unlike sm_versions below.
    EXPECT_EQ(args, (std::vector<std::string>{"-q", "-s", "localhost", "-l", "full", "-c",
                                              "localhost", "-g", "G", "-J", "node1", "-a",
                                              "DIRECT_ACCESS=No", etc + "onconfig", etc + "ixbar.3",
                                              etc + "oncfg_srv1.3", "/sqlhosts"}));
    // sm_versions joins the list only once it exists.
    std::ofstream(etc + "sm_versions") << "1|1.0|krix|1\n";
    args = ifmx_save_args(nullptr, &opts.o, home.parms, &refused);
    EXPECT_EQ(args.back(), etc + "sm_versions");
    // The forced storage node goes, unless the master server runs us.
    qj_putenv("QVR_MAST=1");
    args = ifmx_save_args(nullptr, &opts.o, home.parms, &refused);
    EXPECT_EQ(std::find(args.begin(), args.end(), "-J"), args.end());
    qj_putenv("QVR_MAST=");
    // A data pool and a retention the run was given go with it.
    {
        IfmxHome other;
        other.set("QVR_DATA_VOLUME_POOL", "Pool1");
        // This one value has to appear twice, unchanged, after -w and after -y.
        other.set("QVR_SAVESET_RETENTION", "1893456000");
        IfmxOpts more;
        ASSERT_EQ(set_options(nullptr, &more.o, other.parms), 0);
        std::vector<std::string> given = ifmx_save_args(nullptr, &more.o, other.parms, &refused);
        ASSERT_GE(given.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(given.begin() + 1, given.begin() + 8),
                  (std::vector<std::string>{"-q", "-s", "localhost", "-l", "full", "-b", "Pool1"}));
        const auto w = std::find(given.begin(), given.end(), "-w");
        // If -w is missing, the distance is 0 and the test stops here, before w + 4 would run past
        // the end.
        ASSERT_GE(given.end() - w, 4);
        EXPECT_EQ(std::vector<std::string>(w, w + 4),
                  (std::vector<std::string>{"-w", "1893456000", "-y", "1893456000"}));
    }
    // Nothing to save: no program runs.
    opts.o.do_bootfile_backups = 0;
    EXPECT_EQ(backup_bootfiles_using_save_function(nullptr, &opts.o, home.parms), 0);
}

}  // namespace
