// krixappsave's own checks: its command line into the parameter list, the
// level a scheduled run asks for, the OS user, the owner and mode of the
// configuration file and of a command's program, and the stop signals.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemblo/ensb_backup.h"
#include "testutil/testfiles.h"

namespace {

// Turns an error into its message number, 0 for null, so a row can expect success and a refusal
// the same way. The error is not freed here because callers go on to read its code or text.
int backup_error_number(errinfo *err)
{
    return err ? err->structext.id : 0;
}

// One command line per object, each with its own directory, configuration file and parameter
// record, so nothing set by one row reaches the next. The directory must stay declared before the
// file path, which is built from it.
struct Options {
    std::string dir = testutil::make_temp_dir("ensbopt.");
    std::string cfg = dir + "/ensb.xml";
    ensb_parms_t *parms = nullptr;
    std::string printed;
    Options()
    {
        // The document is an empty ENSB root, so it adds no values of its own to those of the
        // command line. The explicit mode keeps the file at 0600 whatever the umask is.
        std::ofstream(cfg) << "<ENSB/>\n";
        chmod(cfg.c_str(), 0600);
        ensb_parms_create(&parms);
    }
    ~Options()
    {
        ensb_parms_destroy(nullptr, &parms);
        ensb_parms_free(&parms);
    }
    // Runs the option parser as the program's main would and returns the message number, 0 for
    // success. The arguments are taken by value because argv points into these strings, which must
    // be writable and outlive the call. What went to stderr is left in printed.
    int parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "krixappsave");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        // The closing null is in the array but not in the count: for "-z" and a path, argv has
        // four entries and argc is 3.
        argv.push_back(nullptr);
        int number = -1;
        printed = testutil::capture_stderr(dir + "/stderr", [&] {
            number = backup_error_number(ensbbackup_get_cmd_opts(nullptr, parms,
                                                                 static_cast<int>(argv.size() - 1),
                                                                 argv.data()));
        });
        return number;
    }
    // Reads one parameter back as a string. The list hands out an allocated text that is freed
    // here. An unset parameter reads as "", so this cannot tell unset from empty.
    std::string get(const char *name)
    {
        char *text = nullptr;
        EXPECT_EQ(tqv_parms_list_get_string(parms->parms_list, name, &text), nullptr) << name;
        std::string value = text ? text : "";
        free(text);
        return value;
    }
};

TEST(EnsbBackup, OptionsSetTheirParameters)
{
    Options o;
    // The argument of -N must not name an existing file, since an existing path is refused with
    // 201909 in the next test. The two -o options belong together too: pg_f_opt without pg_p_opt
    // is refused with 180420.
    ASSERT_EQ(o.parse({"-z",
                       o.cfg,
                       "-l",
                       "incr",
                       "-c",
                       "client1",
                       "-s",
                       "backup1",
                       "-T",
                       "PostgreSQL",
                       "-u",
                       "postgres",
                       "-n",
                       "-b",
                       "pool1",
                       "-m",
                       "jobhost",
                       "-a",
                       "De-duplication node=dd1",
                       "-o",
                       "pg_f_opt=000000010000000000000003",
                       "-o",
                       "pg_p_opt=pg_wal/000000010000000000000003",
                       "-N",
                       "no such path",
                       "-D",
                       "5"}),
              0)
        << o.printed;
    // Only the options that end in the parameter list are rows here. The job host and the WAL
    // options go into fields of the record and are checked after the loop. The -a text shows the
    // mapping: "De-duplication node=dd1" becomes QVR_DEDUP_NODE with the value dd1.
    struct {
        const char *name;
        const char *value;
    } rows[] = {
        {"QVR_CONFIG_FILE", o.cfg.c_str()},
        {"QVR_BACKUP_LEVEL", "incr"},
        {"QVR_CLIENT", "client1"},
        {"QVR_SERVER", "backup1"},
        {"QVR_DATABASE_TYPE", "PostgreSQL"},
        {"QVR_OS_USER", "postgres"},
        {"QVR_DRYRUN", "TRUE"},
        {"QVR_DATA_VOLUME_POOL", "pool1"},
        {"QVR_DEDUP_NODE", "dd1"},
        {"QVR_DEBUG_LEVEL", "5"},
    };
    for (auto &row : rows)
        EXPECT_EQ(o.get(row.name), row.value) << row.name;
    EXPECT_STREQ(o.parms->job_host, "jobhost");
    EXPECT_STREQ((*o.parms->app_opts)->pg_p_opt, "pg_wal/000000010000000000000003");
    EXPECT_EQ(o.parms->quiet, 0);
    // The command line stays: the list now keeps what is set.
    tqv_error_t again = tqv_parms_list_set(o.parms->parms_list, "QVR_BACKUP_LEVEL", "full");
    // Must not be null before its code is read. This is a list error, of another type than
    // errinfo, so it has its own destroy call.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->code, TQV_ERR_ALREADY_SET);
    tqv_error_destroy(again);
}

// Each refusal is checked by its number and by a part of what the user sees on stderr, since
// several refusals share a number: 180044 stands for both a missing -z and an unreadable file.
TEST(EnsbBackup, RefusedCommandLines)
{
    // This file has to exist for the -N row to be refused.
    std::string here = testutil::make_temp_dir("ensboptf.") + "/existing";
    std::ofstream(here) << "x";
    struct {
        std::vector<std::string> args;
        int number;
        const char *printed;
    } rows[] = {
        {{"-l", "full"}, 180044, "krixappsave: The configuration file is required."},
        {{"-z", "/nonexistent/ensb.xml"},
         180044,
         "Unable to read the configuration file "
         "'/nonexistent/ensb.xml'"},
        {{"-z", "CFG", "-o", "pg_f_opt=000000010000000000000003"},
         180420,
         "The PostgreSQL WAL Archiving options are invalid."},
        {{"-z", "CFG", "-N", here}, 201909, "does not support using 'All' or file pathname"},
        {{"-z", "CFG", "-a", "novalue"}, 180049, "Usage: krixappsave [OPTION]..."},
        // A scheduled run only logs the error (the program's end posts it).
        {{"-z", "CFG", "-L", "-o", "REQUESTED_LEVEL:level=skip;"},
         199467,
         "Usage: krixappsave [OPTION]..."},
    };
    // The rows are taken by reference and not const, because "CFG" is replaced in place by the
    // path of this row's own configuration file, which is known only once its Options exists.
    for (auto &row : rows) {
        Options o;
        for (std::string &a : row.args)
            if (a == "CFG")
                a = o.cfg;
        EXPECT_EQ(o.parse(row.args), row.number) << row.printed;
        EXPECT_NE(o.printed.find(row.printed), std::string::npos) << row.printed << o.printed;
        // A refused command line leaves the record without a parameter list, so get must not be
        // called after a failed parse.
        EXPECT_EQ(o.parms->parms_list, nullptr);
    }
}

// Both programs answer --help with their usage and success, and refuse an unknown option with
// the usage and the option's name, before anything else is read.
TEST(EnsbBackup, TheProgramsAnswerHelpAndRefuseUnknownOptions)
{
    const std::string dir = testutil::make_temp_dir("ensbhelp.");
    const struct {
        const char *program, *name, *option;
        bool ok;
        const char *said;
    } rows[] = {
        {KRIXAPPSAVE, "krixappsave", "--help", true, nullptr},
        {KRIXAPPSAVE, "krixappsave", "-Q", false, "krixappsave: unknown option -Q"},
        {KRIXAPPRESTORE, "krixapprestore", "--help", true, nullptr},
        {KRIXAPPRESTORE, "krixapprestore", "-Q", false, "krixapprestore: unknown option -Q"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.option);
        const std::string out = dir + "/out";
        // The shell runs the program inside the temporary directory and sends both streams to one
        // file, so the check does not depend on which stream carries the usage.
        const int status = std::system(
            ("cd '" + dir + "' && '" + row.program + "' " + row.option + " >'" + out + "' 2>&1")
                .c_str());
        // The exit status has a meaning only when the shell ended normally, hence the assertion
        // before it is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status) == 0, row.ok);
        const std::string said = testutil::read_file(out);
        // Searching backwards from position 0 matches only at the very start, so the usage must be
        // the first thing printed.
        EXPECT_EQ(said.rfind(std::string("Usage: ") + row.name + " [OPTION]...", 0), 0u) << said;
        if (row.said)
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("unknown option"), std::string::npos) << said;
    }
    testutil::remove_tree(dir);
}

// With -L the level comes from the -o text and beats -l: "full" is given, yet "incr" is stored.
// The marker is found in the middle of the text, after "savetime=1;", and the unrelated "other=1"
// is accepted. Without -L the same marker changes nothing and "full" stays.
TEST(EnsbBackup, AScheduledRunTakesTheRequestedLevel)
{
    Options o;
    ASSERT_EQ(o.parse({"-z", o.cfg, "-L", "-l", "full", "-o", "other=1", "-o",
                       "savetime=1;REQUESTED_LEVEL:level=incr;"}),
              0)
        << o.printed;
    EXPECT_EQ(o.get("QVR_BACKUP_LEVEL"), "incr");
    EXPECT_EQ(o.get("QVR_SCHEDULED_BACKUP"), "TRUE");
    EXPECT_EQ(o.parms->quiet, 1);
    Options manual;
    ASSERT_EQ(manual.parse({"-z", manual.cfg, "-l", "full", "-o", "REQUESTED_LEVEL:level=incr"}),
              0);
    EXPECT_EQ(manual.get("QVR_BACKUP_LEVEL"), "full");
}

// Parsing alone accepts a root run without -u; the refusal comes from the later parameter check.
// Naming a user is enough to pass it.
TEST(EnsbBackup, RootNeedsTheOsUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Options o;
    ASSERT_EQ(o.parse({"-z", o.cfg}), 0);
    std::string printed = testutil::capture_stderr(o.dir + "/e", [&] {
        errinfo *err = ensbbackup_check_parms(nullptr, o.parms, o.parms->parms_list);
        EXPECT_EQ(backup_error_number(err), 180417);
        // Inside the lambda this assertion leaves only the lambda; the check of the printed text
        // below still runs.
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code, 50022);
    });
    EXPECT_NE(printed.find("krixappsave: The database or application OS user must run this "
                           "command.\nSet the 'QVR_OS_USER' parameter"),
              std::string::npos)
        << printed;
    Options with_user;
    ASSERT_EQ(with_user.parse({"-z", with_user.cfg, "-u", "postgres"}), 0);
    EXPECT_EQ(ensbbackup_check_parms(nullptr, with_user.parms, with_user.parms->parms_list),
              nullptr);
}

// Covers owner and mode apart from each other. Without a user context the file must belong to the
// running user, here root; with one it must belong to that user, so even a root file is refused
// with 181048. Any group or other access tried, such as 0640 or 0604, gives 181482.
TEST(EnsbBackup, FilesMustBeTheUsersAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another owner";
    std::string dir = testutil::make_temp_dir("ensbown.");
    spawn_user_context *postgres = build_spawn_user_context("postgres", static_cast<uid_t>(-1), 0,
                                                            nullptr, nullptr);
    ASSERT_NE(postgres, nullptr);
    // The owner 101 has to be the uid of postgres on the host: pg_0700 is expected to pass with
    // the postgres context, and the same owner fails without it.
    struct {
        const char *name;
        mode_t mode;
        uid_t owner;
        bool as_postgres;
        int number;
    } rows[] = {
        {"root_0600", 0600, 0, false, 0},       {"root_0640", 0640, 0, false, 181482},
        {"root_0604", 0604, 0, false, 181482},  {"pg_0600", 0600, 101, false, 181048},
        {"pg_0700", 0700, 101, true, 0},        {"pg_0640", 0640, 101, true, 181482},
        {"root_for_pg", 0600, 0, true, 181048},
    };
    for (auto &row : rows) {
        std::string path = dir + "/" + row.name;
        std::ofstream(path) << "x";
        // Sets the exact mode, which the umask could otherwise have narrowed when the file was
        // created.
        chmod(path.c_str(), row.mode);
        chown(path.c_str(), row.owner, row.owner ? 104 : 0);
        EXPECT_EQ(backup_error_number(
                      ensbbackup_check_file_owner(nullptr, path.c_str(),
                                                  row.as_postgres ? postgres : nullptr)),
                  row.number)
            << row.name;
    }
    // A directory is refused with a number of its own, before its owner or mode could explain the
    // result.
    EXPECT_EQ(backup_error_number(ensbbackup_check_file_owner(nullptr, dir.c_str(), nullptr)),
              181047);
    EXPECT_EQ(backup_error_number(ensbbackup_check_file_owner(nullptr, "backup.sh", nullptr)),
              181046);
    free_spawn_user_context(postgres);
}

// Signals are noticed in two stages: the handler records the signal, and the next
// ensb_check_interrupt turns the record into an error.
TEST(EnsbBackup, AStopSignalEndsTheNextStep)
{
    ensb_install_signal_handling();
    EXPECT_EQ(ensb_check_interrupt(), nullptr);
    EXPECT_EQ(ensb_failure_status(), 1);
    // In a single thread raise returns only after the handler has run, so the check that follows
    // needs no waiting.
    raise(SIGTERM);
    errinfo *err = ensb_check_interrupt();
    ASSERT_EQ(backup_error_number(err), 180066);
    EXPECT_STREQ(err->text, "Received the signal 15.\n");
    // The failure status follows the shell's convention of 128 plus the signal number: 128 + 15 =
    // 143. Before the signal it was 1.
    EXPECT_EQ(ensb_failure_status(), 143);
    // The recorded signal, the hook and the handlers are global to the process. They are put back
    // so that later tests in this binary do not start out interrupted.
    Ensb_signal_received = 0;
    ensb_interrupt_hook = nullptr;
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
        signal(s, SIG_DFL);
}

}  // namespace

namespace {

// The value is read as a number, not compared as text, so "01" counts as 1. "99999999999" does not
// fit in 32 bits and must be refused, not wrapped. An unset parameter means no promotion.
TEST(EnsbBackup, PromotionIsZeroOrOne)
{
    struct {
        const char *value;
        int number;
        int promote;
    } rows[] = {
        {nullptr, 0, 0},  {"0", 0, 0},        {"1", 0, 1},       {"01", 0, 1},
        {"2", 181002, 0}, {"yes", 181002, 0}, {"-1", 181002, 0}, {"99999999999", 181002, 0},
    };
    for (auto &row : rows) {
        Options o;
        std::vector<std::string> args = {"-z", o.cfg};
        ASSERT_EQ(o.parse(args), 0);
        if (row.value) {
            ASSERT_EQ(tqv_parms_list_overwrite(o.parms->parms_list, "QVR_PROMOTE_FULL", row.value),
                      nullptr);
        }
        // Starts at a value no row expects, which proves that the function stores a result on each
        // path, 0 when it refuses the value.
        int promote = -1;
        errinfo *err = ensbbackup_promote_full_setting(nullptr, o.parms->parms_list, &promote);
        EXPECT_EQ(backup_error_number(err), row.number) << (row.value ? row.value : "unset");
        EXPECT_EQ(promote, row.promote) << (row.value ? row.value : "unset");
        if (err) {
            EXPECT_NE(std::string(err->text).find(std::string("set to ") + row.value + "."),
                      std::string::npos)
                << err->text;
        }
    }
}

// A promotion decision builds on an earlier full backup only when it is
// complete: a copy that holds fragments, finished, not marked aborted.
TEST(EnsbBackupPromote, SaveSetCountsAsSucceeded)
{
    // One entry in fragments_per_clone stands for one clone. In {0, 2} the first clone is empty
    // and the second has two fragments, which is enough; {0, 0} and {} have no usable copy.
    struct Row {
        uint32_t flags;
        std::vector<uint32_t> fragments_per_clone;
        bool succeeded;
    } const rows[] = {
        {0x4, {1}, true},  {0x4 | 0x1, {0, 2}, true},   {0x4, {}, false},      {0x4, {0, 0}, false},
        {0x0, {1}, false}, {0x4 | 0x10000, {1}, false}, {0x10000, {3}, false},
    };
    for (const Row &row : rows) {
        // The clones share this array because the rows differ in fragment counts only. Its size
        // must cover the largest count in the rows, 3.
        std::vector<ssfrag_t> fragment(3);
        std::vector<ssclone_t> clones(row.fragments_per_clone.size());
        for (size_t i = 0; i < clones.size(); i++) {
            clones[i].ssc_frag.ssc_frag_len = row.fragments_per_clone[i];
            clones[i].ssc_frag.ssc_frag_val = row.fragments_per_clone[i] ? fragment.data()
                                                                         : nullptr;
        }
        ss_t save_set{};
        save_set.ss_flags = row.flags;
        save_set.ss_clones.ss_clones_len = static_cast<uint32_t>(clones.size());
        save_set.ss_clones.ss_clones_val = clones.empty() ? nullptr : clones.data();
        EXPECT_EQ(ensbbackup_saveset_succeeded(&save_set), row.succeeded)
            << std::hex << row.flags << " clones " << clones.size();
    }
    EXPECT_FALSE(ensbbackup_saveset_succeeded(nullptr));
}

}  // namespace
