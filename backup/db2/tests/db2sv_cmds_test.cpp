// The DB2 driver's programs: pre- and post-commands without a shell, the
// save program's command line, DB2's tools under INSTHOME or
// DB2_INSTALL_PATH, and the configuration save through stand-ins that log
// their arguments.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <deque>
#include <string>
#include <vector>

#include "backup/db2/db2sv_cmds.h"
#include "liblocal/proc/qjuser.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/scoped_env.h"
#include "testutil/testfiles.h"

namespace {

std::string joined_args(const std::vector<std::string> &args)
{
    std::string out;
    for (const std::string &a : args)
        out += (out.empty() ? "" : " ") + a;
    return out;
}

// An empty set of pairs gives a null list. The caller releases the result with attrlist_free.
attr *single_values(const std::vector<std::pair<const char *, const char *>> &pairs)
{
    attr *list = nullptr;
    for (const auto &[name, value] : pairs)
        attrlist_set(&list, name, value);
    return list;
}

// The texts the environment holds (qj_putenv keeps the pointer): they
// stay for the rest of the process, reachable, and none is freed under it.
const char *kept_setting(std::string text)
{
    // A deque does not move its elements when it grows at the end, so pointers handed out earlier
    // stay valid. In a vector, growth would move short strings along with their characters.
    static std::deque<std::string> kept;
    return kept.emplace_back(std::move(text)).c_str();
}

// An INSTHOME whose DB2 tools, like the test root's bin/save, are the
// stand-in script; every call is logged to calls.log in dir. What the case
// and the commands put in the environment goes with it.
struct Tools {
    // Declared first, so it is constructed before the other members and destroyed after them; the
    // environment is captured before the constructor changes it.
    testutil::ScopedEnviron environment;
    // KRIX_SYSROOT must be set by the test run, since a std::string cannot be built from a null
    // pointer.
    std::string root = getenv("KRIX_SYSROOT");
    std::string dir = testutil::make_temp_dir("db2cmds.");
    std::string home = dir + "/home";
    Tools()
    {
        // Parents stand before their children because mkdir makes one level at a time.
        for (const std::string &d :
             {home, home + "/sqllib", home + "/sqllib/bin", home + "/sqllib/adm"})
            mkdir(d.c_str(), 0755);
        // The links share one target, and calls.log tells the tools apart by the name each was
        // called under.
        for (const std::string &link : {home + "/sqllib/bin/db2", home + "/sqllib/bin/db2greg",
                                        home + "/sqllib/bin/db2level", home + "/sqllib/adm/db2set"})
            EXPECT_EQ(symlink(SNAPHELPER, link.c_str()), 0) << link;
        // Children get the portability layer's copy of the environment.
        qj_putenv(kept_setting("SNAPHELPER_DIR=" + dir));
        // The configuration files go to the module's temporary directory.
        std::string tmp = find_qvrapps_tmpdir().shown();
        // Creates the parents one by one: for "/a/b/c" it makes "/a" and "/a/b", and the mkdir
        // after the loop makes the last level. Starting at 1 skips the leading slash. Levels that
        // already exist just make mkdir fail, which is ignored.
        for (size_t at = 1; (at = tmp.find('/', at)) != std::string::npos; ++at)
            mkdir(tmp.substr(0, at).c_str(), 0755);
        mkdir(tmp.c_str(), 0755);
        qj_putenv(kept_setting(std::string("PATH=") +
                               (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")));
    }
    // The body runs before the members are destroyed, so the directory goes while the case's
    // environment is still in place.
    ~Tools() { testutil::remove_tree(dir); }
    // Reads the file anew at each call, so a copy taken before the code under test has run does
    // not show its calls.
    std::string calls() const { return testutil::read_file(dir + "/calls.log"); }
};

}  // namespace

// Each row gives a command and the number do_command must answer: a normal exit passes its code
// through, as 3 does, while death by a signal gives -1 and a program that cannot be started gives
// 76.
TEST(Db2Command, RunsWithoutAShellAndReportsTheExitCode)
{
    Tools tools;
    const std::string marker = tools.dir + "/shell-ran";
    struct Row {
        std::string command;  // empty: the parameter is not set
        int result;
    } const rows[] = {
        {"", 0},
        {"/bin/true", 0},
        {"/bin/sh -c \"exit 3\"", 3},
        {"/bin/sh -c \"kill -9 $$\"", -1},   // killed by a signal
        {"/nonexistent/program arg", 76},    // the spawned child could not run it
        {"/bin/echo a;touch " + marker, 0},  // ";" is plain text without a shell
    };
    for (const Row &row : rows) {
        // A null list stands for the parameter that is not set, which must count as success.
        attr *list = row.command.empty() ? nullptr
                                         : single_values({{"PRECMD", row.command.c_str()}});
        EXPECT_EQ(do_command(nullptr, list, "PRECMD"), row.result) << row.command;
        attrlist_free(list);
    }
    struct stat sb;
    // A shell would have split the last command at ";" and created the marker. Here echo merely
    // receives "a;touch" and the path as two arguments, so the file must be missing.
    EXPECT_NE(stat(marker.c_str(), &sb), 0) << "no shell ran the command";
}

TEST(Db2SaveCommand, NamesTheRunsServerPoolClientGroupAndRetention)
{
    Tools tools;
    attr *list = single_values({{"QVR_SERVER", "srv"},
                                {"QVR_DATA_VOLUME_POOL", "pool1"},
                                {"QVR_CLIENT", "cl"},
                                {"QVR_GROUP", "grp"},
                                {"QVR_DIRECT_ACCESS", "no"},
                                {"QVR_DEVICE_INTERFACE", "stovane"},
                                {"QVR_DEDUP_BACKUP", "true"},
                                {"QVR_SAVESET_RETENTION", "1767225600"}});
    const std::string save = tools.root + "/usr/bin/save";
    // The flag decides whether the three -a attributes appear; the rest of the line is the same.
    // The one retention value must show up under both -y and -w. Joined text proves order and
    // spelling but not where an argument ends, as "device interface=stovane" contains a space
    // itself.
    EXPECT_EQ(joined_args(db2_save_command(list, true)),
              save + " -q -s srv -l full -b pool1 -c cl -g grp -a DIRECT_ACCESS=No -a device "
                     "interface=stovane -a "
                     "De-duplication backup=No -y 1767225600 -w 1767225600");
    EXPECT_EQ(joined_args(db2_save_command(list, false)),
              save + " -q -s srv -l full -b pool1 -c cl -g grp -y 1767225600 -w 1767225600");
    attrlist_free(list);
    // With no attributes only the fixed part remains; options without a value are left out rather
    // than passed empty.
    EXPECT_EQ(joined_args(db2_save_command(nullptr, true)), save + " -q -l full");
}

// INSTHOME wins when both are set and gets "/sqllib" inserted, while DB2_INSTALL_PATH is used as
// it stands. With neither, the path is empty.
TEST(Db2Tools, LieUnderInstanceHomeOrInstallationPath)
{
    struct Row {
        const char *home;
        const char *install;
        const char *relative;
        const char *path;
    } const rows[] = {
        {"/h/db2inst1", "/opt/ibm/db2", "bin/db2", "/h/db2inst1/sqllib/bin/db2"},
        {"/h/db2inst1", nullptr, "adm/db2set", "/h/db2inst1/sqllib/adm/db2set"},
        {nullptr, "/opt/ibm/db2", "bin/db2level", "/opt/ibm/db2/bin/db2level"},
        {nullptr, "/opt/ibm/db2", "adm/db2set", "/opt/ibm/db2/adm/db2set"},
        {nullptr, nullptr, "bin/db2", ""},
    };
    for (const Row &row : rows) {
        attr *list = nullptr;
        // A null in the row leaves the attribute out altogether instead of setting it to an empty
        // text.
        if (row.home)
            attrlist_set(&list, "INSTHOME", row.home);
        if (row.install)
            attrlist_set(&list, "DB2_INSTALL_PATH", row.install);
        EXPECT_EQ(db2_tool_path(list, row.relative), row.path);
        attrlist_free(list);
    }
}

TEST(Db2ConfigSave, DumpsWithDb2sToolsAndSavesBothFiles)
{
    Tools tools;
    // The alias reaches db2 as one plain argument, shell characters and all.
    attr *list = single_values({{"INSTHOME", tools.home.c_str()},
                                {"DB2_ALIAS", "SAMPLE;touch /tmp/x"},
                                {"QVR_SERVER", "srv"},
                                {"QVR_CLIENT", "cl"}});
    EXPECT_EQ(save_binfo(nullptr, &list), nullptr);
    const std::string calls = tools.calls();
    // The log puts each argument in angle brackets, which is how the alias with its ";" and blank
    // can be seen to arrive as one argument. The text stops inside the last bracket because the
    // end of the file name is not fixed here.
    const std::string save = "save <-q> <-s> <srv> <-l> <full> <-c> <cl> <-L> <-x> <";
    const std::vector<std::string> expected = {
        "db2 <get> <admin> <cfg>\n",
        "db2 <get> <dbm> <cfg>\n",
        "db2 <get> <db> <cfg> <for> <SAMPLE;touch /tmp/x>\n",
        "db2 <get> <instance>\n",
        "db2 <list> <db> <directory>\n",
        "db2level\n",
        "db2set <-all>\n",
        save + find_qvrapps_tmpdir().shown() + "/db2_system_config_",
        "db2greg <-dump>\n",
    };
    // Each search starts behind the previous match, so the calls must appear in this order; other
    // calls between them would not fail the test.
    size_t at = 0;
    for (const std::string &line : expected) {
        size_t found = calls.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << calls;
        at = found + line.size();
    }
    EXPECT_NE(calls.find("db2_system_config_"), std::string::npos) << calls;
    EXPECT_NE(calls.find(std::string(find_qvrapps_tmpdir().shown()) + "/db2_registry_config_"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("db2_registry_config_"), std::string::npos) << calls;
    const char *recorded = attrlist_getvalue(list, "KXDB2_GETDBS_CMD");
    ASSERT_NE(recorded, nullptr);
    // The recorded command is plain text joined with blanks, so the argument borders visible in
    // the log are not visible in it.
    EXPECT_EQ(std::string(recorded),
              tools.home + "/sqllib/bin/db2 get db cfg for SAMPLE;touch /tmp/x");
    attrlist_free(list);
}

TEST(Db2ConfigSave, StopsAtTheFirstFailingTool)
{
    Tools tools;
    std::ofstream(tools.dir + "/db2level.exit") << "4\n";
    attr *list = single_values({{"INSTHOME", tools.home.c_str()}, {"DB2_ALIAS", "SAMPLE"}});
    errinfo *err = save_binfo(nullptr, &list);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 181984);
    EXPECT_NE(std::string(err->text).find("db2level"), std::string::npos) << err->text;
    EXPECT_EQ(tools.calls().find("save <"), std::string::npos) << "nothing saved after the failure";
    attrlist_free(list);

    // With neither INSTHOME nor DB2_INSTALL_PATH the tools cannot be located, which is a different
    // error from a tool that fails.
    attr *bare = single_values({{"DB2_ALIAS", "SAMPLE"}});
    err = save_binfo(nullptr, &bare);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 93265);
    attrlist_free(bare);
}

// The rows walk through the save in its order: the db2 queries, the first save, db2greg, the
// second save. A ".exit" hook fails each call of its tool, while a ".run" hook is shell text that
// can pick one call by its arguments, as with "$2" being "admin" in "db2 get admin cfg".
TEST(Db2ConfigSave, AFailingStepIsToldAndEndsTheSave)
{
    struct Row {
        const char *hook;  // file in the stand-ins' directory, then its text
        const char *text;
        int id;               // 0: the save goes on and succeeds
        const char *named;    // in the message
        const char *not_run;  // a call that must not follow
    } const rows[] = {
        // Only the administration configuration may be missing.
        {"db2.run", "[ \"$2\" = admin ] && exit 2\n", 0, "", ""},
        {"db2.run", "[ \"$2\" = dbm ] && exit 2\n", 181984, "dbm", "save <"},
        {"save.exit", "3\n", 181986, "db2_system_config_", "db2greg"},
        {"db2greg.exit", "4\n", 181986, "db2greg", "db2_registry_config_"},
        {"save.run", "case \"$*\" in *db2_registry_config_*) exit 5;; esac\n", 181987,
         "db2_registry_config_", ""},
    };
    for (const Row &row : rows) {
        // Built anew for each row, so neither the hook nor the log of one row reaches the next.
        Tools tools;
        std::ofstream(tools.dir + "/" + row.hook) << row.text;
        attr *list = single_values({{"INSTHOME", tools.home.c_str()}, {"DB2_ALIAS", "SAMPLE"}});
        errinfo *err = save_binfo(nullptr, &list);
        const std::string calls = tools.calls();
        if (row.id == 0) {
            EXPECT_EQ(err, nullptr) << row.text;
            EXPECT_NE(calls.find("db2_registry_config_"), std::string::npos) << calls;
            const char *greg = attrlist_getvalue(list, "KXDB2_GENREGISTRY_CMD");
            EXPECT_EQ(std::string(greg ? greg : ""), tools.home + "/sqllib/bin/db2greg -dump");
        } else {
            ASSERT_NE(err, nullptr) << row.text;
            EXPECT_EQ(err->structext.id, row.id) << row.text;
            EXPECT_NE(std::string(err->text).find(row.named), std::string::npos) << err->text;
            // An empty text is found at position 0 of any string, so checking it for absence would
            // always fail; rows without a forbidden call skip the check.
            if (*row.not_run) {
                EXPECT_EQ(calls.find(row.not_run), std::string::npos) << row.text << calls;
            }
            msg_free(err);
        }
        attrlist_free(list);
    }
}

TEST(Db2ExtraFiles, RunAsTheInstanceOwnerOrNotAtAll)
{
    // The test's own user is an account that surely exists for the owner lookup, provided the
    // effective user id has a password database entry. The string must outlive the rows, which
    // keep pointers into it.
    const std::string me = getpwuid(geteuid())->pw_name;
    struct Row {
        const char *instance;  // DB2INSTANCE; nullptr: unset
        const char *save_exit;
        bool saved;  // the save program ran
        bool ok;     // save_extra_files answered 0
    } const rows[] = {
        {nullptr, nullptr, false, false},
        {"no-such-db2-instance-owner", nullptr, false, false},
        {me.c_str(), nullptr, true, true},
        {me.c_str(), "3\n", true, false},  // the save's failure is the answer
    };
    for (const Row &row : rows) {
        Tools tools;
        const std::string files = tools.dir + "/extra.list";
        std::ofstream(files) << tools.dir << "\n";
        if (row.save_exit)
            std::ofstream(tools.dir + "/save.exit") << row.save_exit;
        // The owner is given through the process environment, not the attribute list. The unset
        // branch clears a value inherited from outside, which would otherwise spoil the first row.
        if (row.instance)
            setenv("DB2INSTANCE", row.instance, 1);
        else
            unsetenv("DB2INSTANCE");
        attr *list = single_values({{"QVR_SERVER", "srv"}, {"QVR_DR_FILE_LIST", files.c_str()}});
        int rc = save_extra_files(nullptr, &list, nullptr);
        unsetenv("DB2INSTANCE");
        attrlist_free(list);
        const std::string calls = tools.calls();
        // Success and having saved are checked separately: without a usable owner the answer is 0
        // though nothing ran, and with a save that exits 3 the program ran but the answer is not
        // 0.
        EXPECT_EQ(rc == 0, row.ok) << (row.instance ? row.instance : "unset") << " " << rc;
        EXPECT_EQ(calls.find("save <-q> <-s> <srv> <-l> <full> <-L> <-x> <-I> <" + files + ">") !=
                      std::string::npos,
                  row.saved)
            << calls;
    }
}
