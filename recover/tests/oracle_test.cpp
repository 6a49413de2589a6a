// The Oracle recovery without a server: the connect forms RMAN reads, the
// privilege child's verdicts (a stand-in program in its place), the command
// file (private, the Oracle user's, connect lines in role order) and the
// send file the SBT library reads.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "messages/msgrec.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "recover/da_job.h"
#include "recover/daora_recovery.h"
#include "testutil/child_proc.h"
#include "testutil/testfiles.h"

namespace oracle_recovery_test {

// Creates the directory with all its parents and returns its path. Directories that exist already
// are left as they are, so each test may call it.
std::string tmpdir()
{
    const std::string tmp = find_qvrapps_tmpdir().shown();
    // For "/a/b/c" this makes "/a" and then "/a/b"; the search starts behind the leading slash.
    for (size_t at = 1; (at = tmp.find('/', at)) != std::string::npos; ++at)
        mkdir(tmp.substr(0, at).c_str(), 0755);
    mkdir(tmp.c_str(), 01777);
    return tmp;
}

// Must come before any parms().set(): it creates the list, loads the common definitions and then
// adds the ones of the Oracle recovery.
void prepare(DAOracleRecovery &r)
{
    r.parms().create(0);
    r.parms().init(QXDA_Common_Parms_Defs);
    r.parms().add(r.getAppParmsDef());
}

// Files of this process's command-file names in dir.
int command_files(const std::string &dir)
{
    int n = 0;
    // The process id and the dot after it belong to the pattern, so process 123 does not count the
    // files of 1234. grep prints 0 when nothing matches.
    for (const char *prefix : {"tmp_rman.", "tmp_shutdown_rman."})
        n += std::atoi(testutil::run_output("ls -A '" + dir + "' | grep -c '^" + prefix +
                                            std::to_string(getpid()) + "\\.'")
                           .c_str());
    return n;
}

// For failure messages: the id followed by the text, or "none" when there is no error.
std::string id_of(errinfo *err)
{
    return err ? std::to_string(err->structext.id) + " " + da_text(err) : "none";
}

TEST(OracleRecovery, ConnectCommandsTakeTheFirstFormTheRoleAllows)
{
    // A null leaves the value unset, while "" sets it to an empty text; the rows depend on that
    // difference. User, password and service win over an OS login, as the second row shows, where
    // both are given. A user without a password gets no command at all, even though the service
    // alone would do for "/@orcl".
    struct Row {
        const char *user, *password, *service, *os_user, *sid;
        bool sysbackup;
        const char *expect;  // none: no command
    } const rows[] = {
        {"rman", "pw", "orcl", nullptr, nullptr, true,
         "connect target 'rman/\"pw\"@orcl as sysbackup'\n\n"},
        {"rman", "pw", "orcl", "oracle", "orcl", false, "connect target 'rman/\"pw\"@orcl'\n\n"},
        {"", "", "orcl", nullptr, nullptr, false, "connect target /@orcl\n\n"},
        {nullptr, nullptr, "orcl", nullptr, nullptr, true,
         "connect target '/@orcl as sysbackup'\n\n"},
        {nullptr, nullptr, nullptr, "oracle", "orcl", false, "connect target /\n\n"},
        {nullptr, nullptr, nullptr, "oracle", "orcl", true, "connect target '/ as sysbackup'\n\n"},
        {"rman", nullptr, "orcl", "oracle", "", false, nullptr},
        {nullptr, nullptr, nullptr, "oracle", nullptr, false, nullptr},
        // A value that would leave its quotes or its line is never written.
        {"rman", "p'w", "orcl", nullptr, nullptr, false, nullptr},
        {"rman", "p\"w", "orcl", nullptr, nullptr, false, nullptr},
        {"rman", "pw", "orcl\nhost 'rm -rf /'", nullptr, nullptr, false, nullptr},
    };
    for (const Row &row : rows) {
        DAOracleInfo info(0);
        auto put = [](std::optional<std::string> &slot, const char *v) {
            if (v)
                slot = v;
        };
        put(info.user, row.user);
        put(info.password, row.password);
        put(info.net_service, row.service);
        put(info.os_user, row.os_user);
        put(info.sid, row.sid);
        info.has_sysbackup = row.sysbackup;
        // True for each row, also for those that yield no command: having some value and being
        // able to connect are two separate questions.
        EXPECT_TRUE(info.isDefined());
        const bool built = info.buildConnectCommand("target");
        EXPECT_EQ(built, row.expect != nullptr) << (row.expect ? row.expect : "none");
        if (row.expect) {
            EXPECT_EQ(info.connect.value_or(""), row.expect);
        } else {
            // A refused build must leave connect unset, so that no half-made line can reach the
            // command file.
            EXPECT_FALSE(info.connect.has_value()) << *info.connect;
        }
    }
    // Cleared, an entry holds nothing of what was read.
    DAOracleInfo full(0);
    // Every value is set here, so the build succeeds and clear() has a connect line to remove as
    // well.
    full.user = full.password = full.net_service = full.os_user = full.sid = "x";
    ASSERT_TRUE(full.buildConnectCommand("target"));
    full.clear();
    EXPECT_FALSE(full.isDefined());
    EXPECT_FALSE(full.connect.has_value());
    DAOracleInfo empty(1);
    EXPECT_FALSE(empty.isDefined());
    // An empty text still counts as given; only an unset value does not.
    empty.user = "";
    EXPECT_TRUE(empty.isDefined());
}

// The child as the driver starts it: its arguments, its standard streams on
// /dev/null, and its exit status or end judged.
class PrivilegeChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("oraprivilege.");
        program_ = dir_ + "/krixrecover";
        // The script adds its arguments to "args", so a second start would show as a second line,
        // and overwrites "fds" with where its input and output lead. $$ is the script's own id
        // even inside $(...), so readlink looks at the script's streams and not at its own.
        std::ofstream(program_) << "#!/bin/sh\n"
                                   "echo \"$@\" >>" +
                                       dir_ +
                                       "/args\n"
                                       "f=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1)\"\n"
                                       "echo \"$f\" >" +
                                       dir_ +
                                       "/fds\n"
                                       ". " +
                                       dir_ + "/then\n";
        chmod(program_.c_str(), 0755);
        // Shortens the wait between two looks at the child, to keep the tests quick.
        setenv("KRIX_RECOVER_PRIVILEGE_POLL_MS", "20", 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a deadline set by one test would
        // otherwise hold for the tests after it.
        unsetenv("KRIX_RECOVER_PRIVILEGE_POLL_MS");
        unsetenv("KRIX_RECOVER_PRIVILEGE_WAIT_S");
        testutil::remove_tree(dir_);
    }
    // "then" is read into the script by its last line and runs in the same shell: "exit 63" is the
    // child's own status and "kill -9 $$" ends the child itself.
    errinfo *check(DAOracleInfo &info, const std::string &then, const char *role = "target")
    {
        std::ofstream(dir_ + "/then") << then << "\n";
        // argv takes pointers to writable characters, so the arguments are arrays and not
        // literals. The first one names the script, which is thereby started in place of
        // krixrecover.
        char a0[4096], a1[] = "-c", a2[] = "host", a3[] = "-T", a4[] = "Oracle";
        snprintf(a0, sizeof a0, "%s", program_.c_str());
        char *argv[] = {a0, a1, a2, a3, a4, nullptr};
        return info.checkUserPrivilege(nullptr, argv, role);
    }
    std::string dir_, program_;
};

TEST_F(PrivilegeChild, ExitStatusesAnswerTheQuestionOthersFail)
{
    DAOracleInfo backup(0);
    // Status 63 means the user has SYSBACKUP, 65 means the login works without it. The child gets
    // the caller's arguments, followed by the question and the role.
    EXPECT_EQ(check(backup, "exit 63"), nullptr);
    EXPECT_TRUE(backup.has_sysbackup);
    EXPECT_TRUE(backup.privilege_checked);
    EXPECT_EQ(testutil::read_file(dir_ + "/args"),
              "-c host -T Oracle -o CHECK_PRIVILEGE -o target\n");
    EXPECT_EQ(testutil::read_file(dir_ + "/fds"), "/dev/null /dev/null\n");
    // Asked once per role: a second question starts nothing.
    EXPECT_EQ(check(backup, "exit 65"), nullptr);
    EXPECT_TRUE(backup.has_sysbackup);
    EXPECT_EQ(testutil::read_file(dir_ + "/args"),
              "-c host -T Oracle -o CHECK_PRIVILEGE -o target\n");

    DAOracleInfo dba(2);
    EXPECT_EQ(check(dba, "exit 65", "auxiliary"), nullptr);
    // The plain form is an answer too: the role counts as checked, only without SYSBACKUP.
    EXPECT_FALSE(dba.has_sysbackup);
    EXPECT_TRUE(dba.privilege_checked);

    // Any other end is an error and no answer. privilege_checked stays false, so the missing
    // privilege is not taken as settled.
    struct Row {
        const char *then, *expect_prefix, *expect_suffix;
    } const rows[] = {
        {"exit 1", "The child process '", "' exit with '1'."},
        {"kill -9 $$", "The child process '", "' exit due to a signal '9'."},
    };
    for (const Row &row : rows) {
        DAOracleInfo info(0);
        errinfo *err = check(info, row.then);
        ASSERT_NE(err, nullptr) << row.then;
        const std::string text = da_text(err);
        EXPECT_EQ(text.rfind(row.expect_prefix, 0), 0u) << text;
        EXPECT_NE(text.find(row.expect_suffix), std::string::npos) << text;
        EXPECT_FALSE(info.privilege_checked);
    }
    DAOracleInfo info(0);
    // Both pointers are null because the role is judged first; a wrong one is refused before any
    // argument is needed.
    errinfo *err = info.checkUserPrivilege(nullptr, nullptr, "standby");
    EXPECT_EQ(da_text(err), "The type is incorrect: standby.");
}

TEST_F(PrivilegeChild, AChildThatNeverAnswersIsEndedAtTheDeadline)
{
    setenv("KRIX_RECOVER_PRIVILEGE_WAIT_S", "1", 1);
    DAOracleInfo info(0);
    const auto t0 = std::chrono::steady_clock::now();
    // exec puts sleep in the place of the shell, so the process that must be ended is the child
    // itself. The limit of 20 seconds leaves room for a slow machine but lies far below the 60 the
    // child would take.
    errinfo *err = check(info, "exec sleep 60");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    ASSERT_NE(err, nullptr);
    EXPECT_NE(da_text(err).find("did not end within 1 seconds"), std::string::npos) << da_text(err);
    EXPECT_FALSE(info.privilege_checked);
}

// The command files and the send file, the privilege already answered.
class OracleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        tmp_ = tmpdir();
        prepare(*r_);
        nobody_ = getpwnam("nobody");
        ASSERT_NE(nobody_, nullptr);
    }
    // The parameters as the resource gives them, read once.
    void read(std::initializer_list<std::pair<const char *, const char *>> parms)
    {
        try {
            for (const auto &[name, value] : parms)
                r_->parms().set(name, value);
            // Errors are thrown as errinfo pointers; caught here, they fail the test with their id
            // and text. Values that do not come from the resource are put into the roles after
            // this call.
            r_->getParameters();
        } catch (errinfo *err) {
            FAIL() << id_of(err);
        }
    }
    static std::string stat_of(const std::string &path)
    {
        struct stat st {};
        // lstat does not follow a link, so a link in the file's place would be judged by its own
        // mode and owner.
        if (lstat(path.c_str(), &st) != 0)
            return "missing";
        // The mode is printed in decimal: 0600 is 6 times 64, so a private file reads "384" and
        // then the owner's id.
        return std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid);
    }
    // Held by pointer so that a test can end the recovery early with reset() and then see whether
    // its files are gone.
    std::unique_ptr<DAOracleRecovery> r_ = std::make_unique<DAOracleRecovery>(4);
    std::string tmp_;
    const passwd *nobody_ = nullptr;
};

TEST_F(OracleFiles, TheCommandFileHoldsTheConnectLinesThenTheScript)
{
    read({{"rman_edit_area", "run { restore database; }"},
          {"rman_shutdown_script", "shutdown immediate;"},
          {"oracle_home", "/u01/home"},
          {"os_username", "nobody"},
          {"oracle_sid", "orcl"},
          {"catalog_username", "rco"},
          {"tns_admin", "/u01/tns"}});
    // The lockbox's answer, as the road test has it from the server.
    r_->catalog().net_service = "catdb";
    EXPECT_FALSE(r_->auxiliaryMode());
    // With the privilege marked as checked, setupApp() has no question left and starts no child;
    // the connect line follows from has_sysbackup alone.
    r_->target().has_sysbackup = true;
    r_->target().privilege_checked = true;
    // This is a single backslash, and it must reach the connect line unchanged, neither doubled
    // nor dropped.
    r_->catalog().password = "Cat\\pw";
    ASSERT_EQ(r_->setupApp(), nullptr);
    for (const std::string *file : {&r_->preScriptFile(), &r_->scriptFile()}) {
        EXPECT_EQ(stat_of(*file), "384 " + std::to_string(nobody_->pw_uid)) << *file;  // 0600
    }
    EXPECT_EQ(r_->scriptFile().rfind(tmp_ + "/tmp_rman." + std::to_string(getpid()) + ".", 0), 0u);
    EXPECT_EQ(r_->preScriptFile().rfind(tmp_ + "/tmp_shutdown_rman.", 0), 0u);
    // Both files begin with the same connect lines, since each is read by an RMAN run of its own
    // that has to log in anew.
    const std::string connects = "connect target '/ as sysbackup'\n\n"
                                 "connect catalog 'rco/\"Cat\\pw\"@catdb'\n\n";
    EXPECT_EQ(testutil::read_file(r_->scriptFile()), connects + "run { restore database; }\n");
    EXPECT_EQ(testutil::read_file(r_->preScriptFile()), connects + "shutdown immediate;\n");
    const attr *env = r_->rmanEnvironment();
    EXPECT_STREQ(attrlist_getvalue(env, "ORACLE_HOME"), "/u01/home");
    EXPECT_STREQ(attrlist_getvalue(env, "TNS_ADMIN"), "/u01/tns");
    EXPECT_STREQ(attrlist_getvalue(env, "ORACLE_SID"), "orcl");
    // A setting the resource does not give is absent from the environment, not present and empty.
    EXPECT_EQ(attrlist_getvalue(env, "NLS_LANG"), nullptr);
    EXPECT_FALSE(r_->hasWarning());
    // The files go with the recovery.
    const std::string file = r_->scriptFile(), pre = r_->preScriptFile();
    // The names were copied above because the recovery that held them no longer exists after this.
    r_.reset();
    EXPECT_EQ(stat_of(file), "missing");
    EXPECT_EQ(stat_of(pre), "missing");
}

TEST_F(OracleFiles, AuxiliaryModeAndBadLoginsAsTheRolesDecide)
{
    // Auxiliary mode: no target form is needed; catalog then auxiliary.
    read({{"rman_edit_area", "duplicate target database to dup;"},
          {"oracle_home_dup", "/u01/dup"},
          {"os_usernam_dup", "nobody"},
          {"oracle_sid_dup", "dup"},
          {"catalog_username_dup", "rco"},
          {"run_host", "dbhost"}});
    r_->catalog().net_service = "catdb";
    // Only the values with the "dup" names are given, and these choose the mode, the home and the
    // ORACLE_SID.
    EXPECT_TRUE(r_->auxiliaryMode());
    EXPECT_EQ(r_->oracleHome(), "/u01/dup");
    // The target is left unanswered on purpose: in this mode it is not asked. has_sysbackup stays
    // false, so the auxiliary connects in the plain form.
    r_->auxiliary().privilege_checked = true;
    r_->catalog().password = "pw";
    ASSERT_EQ(r_->setupApp(), nullptr);
    EXPECT_EQ(testutil::read_file(r_->scriptFile()),
              "connect catalog 'rco/\"pw\"@catdb'\n\nconnect auxiliary /\n\n"
              "duplicate target database to dup;\n");
    EXPECT_STREQ(attrlist_getvalue(r_->rmanEnvironment(), "ORACLE_SID"), "dup");

    // An expect of 0 stands for no error. The third row names an OS user that does not exist, the
    // fourth gives no script and the last gives no Oracle home.
    struct Row {
        std::initializer_list<std::pair<const char *, const char *>> parms;
        int expect;
        bool warning;
    } const rows[] = {
        // Same database without any target form: an error, no file left.
        {{{"rman_edit_area", "restore database;"}, {"oracle_home", "/h"}}, 115978, false},
        // A catalog without a form is only a warning.
        {{{"rman_edit_area", "restore database;"},
          {"oracle_home", "/h"},
          {"os_username", "nobody"},
          {"oracle_sid", "orcl"},
          {"catalog_username", "rco"}},
         0,
         true},
        {{{"rman_edit_area", "restore database;"},
          {"oracle_home", "/h"},
          {"os_username", "nosuchuser1"}},
         115977,
         false},
        {{{"oracle_home", "/h"}}, 115974, false},
        {{{"rman_edit_area", "restore database;"}}, 148819, false},
    };
    // The recovery of the fixture still holds its command file, so the rows are compared with this
    // count and not with zero.
    const int before = command_files(tmp_);
    for (const Row &row : rows) {
        DAOracleRecovery r(4);
        prepare(r);
        // getParameters() is not called here, so setupApp() has to read the values itself and
        // return what is wrong with them.
        for (const auto &[name, value] : row.parms)
            r.parms().set(name, value);
        r.target().privilege_checked = true;
        errinfo *err = r.setupApp();
        EXPECT_EQ(err ? err->structext.id : 0, row.expect) << id_of(err);
        EXPECT_EQ(r.hasWarning(), row.warning);
        // Counted only after an error: a row that succeeds rightly keeps its file until r goes at
        // the end of the turn.
        if (err) {
            EXPECT_EQ(command_files(tmp_), before) << "a command file outlived its error";
        }
    }
}

TEST_F(OracleFiles, TheSendFileCarriesTheParentJobAndTheVolumeLocation)
{
    read({{"rman_edit_area", "restore database;"},
          {"oracle_home", "/h"},
          {"os_username", "nobody"},
          {"oracle_sid", "orcl"},
          {"QVR_FORCED_VOLLOC", "site2"}});
    r_->buildSend();
    const std::string file = r_->sendFile();
    EXPECT_EQ(file.rfind(tmp_ + "/oracle_send_", 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - 4), ".cfg");
    // There is no job on a server here, so the location is the only item. In the road test the
    // same list starts with QVR_PARENT_JOBID.
    EXPECT_EQ(testutil::read_file(file), "QVR_ENV=(QVR_FORCED_VOLLOC=site2)");
    EXPECT_EQ(stat_of(file), "384 " + std::to_string(nobody_->pw_uid));
    EXPECT_EQ(r_->sendCommand(), "send 'QVR_CONFIG_FILE=" + file + "'");
    // A second send replaces the first file; the recovery's end removes it.
    r_->buildSend();
    EXPECT_NE(r_->sendFile(), file);
    EXPECT_EQ(stat_of(file), "missing");
    const std::string second = r_->sendFile();
    r_.reset();
    EXPECT_EQ(stat_of(second), "missing");

    // An item that would add parameters to the SBT library's list is refused.
    // A home where RMAN is found, so that only the send can stop the run.
    const std::string home = testutil::make_temp_dir("orahome.");
    mkdir((home + "/bin").c_str(), 0755);
    std::ofstream(home + "/bin/rman") << "";
    DAOracleRecovery bad(4);
    prepare(bad);
    // Commas part the items in the parentheses, so this location would come out as two items, the
    // second one naming another server.
    for (const auto &[name, value] :
         {std::pair{"rman_edit_area", "restore database;"}, std::pair{"oracle_home", home.c_str()},
          std::pair{"QVR_FORCED_VOLLOC", "site2,QVR_SERVER=elsewhere"}})
        bad.parms().set(name, value);
    bad.getParameters();
    try {
        // A refusal is thrown here, whereas recoveryAppMain() below hands the same error back as
        // its result.
        bad.buildSend();
        ADD_FAILURE() << "accepted";
    } catch (errinfo *err) {
        EXPECT_EQ(err->structext.id, 115985);
    }
    EXPECT_TRUE(bad.sendFile().empty());
    // Nor does RMAN run without it: the refusal is the recovery's result.
    errinfo *run = bad.recoveryAppMain();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->structext.id, 115985);
    // The returned error belongs to the caller, who frees it after reading its id.
    msg_free(run);
    testutil::remove_tree(home);
    // Nothing to send: no file, no argument.
    DAOracleRecovery quiet(4);
    prepare(quiet);
    quiet.parms().set("rman_edit_area", "restore database;");
    quiet.parms().set("oracle_home", "/h");
    quiet.getParameters();
    quiet.buildSend();
    EXPECT_TRUE(quiet.sendFile().empty());
    // An empty command is how the caller learns that RMAN needs no send argument.
    EXPECT_TRUE(quiet.sendCommand().empty());
}

}  // namespace oracle_recovery_test
