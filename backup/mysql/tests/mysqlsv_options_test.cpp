// The MySQL run's options: the validators' refusals and derivations from
// a parameter list as the driver hands it, the work directories, the SBT
// library's configuration file, and the defaults file read back by
// MariaDB's own my_print_defaults.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backup/mysql/mysqlsv_cnf.h"
#include "backup/mysql/mysqlsv_options.h"
#include "backup/mysql/tests/mysql_said.h"
#include "backup/mysql/tests/print_defaults.h"
#include "testutil/mariadb_server.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "module/app/tqv_client.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

using mysqltest::print_defaults;
using mysqltest::said;
using mysqltest::said_number;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Replaces the file's contents. The stream is a temporary that closes at the end of the statement,
// so the text is on file before the next line runs; a failed write is not reported.
void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// Holds a directory with the files a run needs and the records made by the test. Records are built
// with record(), taken through validate() and cleaned up in TearDown, so a test need not free
// them.
class MysqlOptions : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("mysqlopts");
        // Written inside the test's own directory, where a later test reads it back to look for
        // the password.
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        tmp_ = find_qvrapps_tmpdir().shown();
        // The validators create work directories below this path, so it has to exist first; it is
        // shared and not removed afterwards.
        qj_mkdirpath(tmp_.c_str(), 0755);
        // "/lib" gets a client library file below while "/nolib" stays empty; base() names the
        // empty one, so runs find no library to reach a server with.
        for (const std::string d : {"/meb", "/lib", "/nolib", "/data", "/work"})
            mkdir((dir_ + d).c_str(), 0755);
        // Empty files are enough here, as the validators accept these paths without running or
        // loading them.
        write_text(dir_ + "/meb/mysqlbackup", "");
        write_text(dir_ + "/lib/libmysqlclient.so", "");
        write_text(dir_ + "/libkrixmeb.so", "");
        write_text(dir_ + "/my.cnf", "[client]\nport=3306\n[mysqld]\ndatadir=" + dir_ + "/data\n");
    }
    void TearDown() override
    {
        for (mysql_options_t *o : records_) {
            // The paths to delete are held in the record, so directories and files go first, then
            // the fields, the parameter list and the record. The logger goes after the loop
            // because the records and their lists were created with it.
            if (o->remove_dirs)
                for (char *d : {o->backup_dir, o->incr_dir})
                    if (d)
                        err_free(qj_remove_path(d));
            for (char *f : {o->config_file, o->defaults_file})
                if (f)
                    unlink(f);
            mysql_options_free_fields(o);
            tqv_parms_list_destroy(o->parms);
            delete o;
        }
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // The settings a working manual run needs, then the case's own.
    Settings base() const
    {
        // Defaults that validate without an error. record() appends the case's settings after
        // these and applies them in order, so a case replaces one simply by naming it again.
        return {{"MYSQL_MEB_PATH", dir_ + "/meb"},
                {"MYSQL_LIB_PATH", dir_ + "/nolib"},
                {"MYSQL_CFG_FILE", dir_ + "/my.cnf"},
                {"MYSQL_SBT_LIB_PATH", dir_ + "/libkrixmeb.so"},
                {"MYSQL_BACKUP_NAME", "inst1"},
                {"MYSQL_USER", "backup"}};
    }
    // Makes an options record with its parameter list as a run would have it. `scheduled` picks
    // which name parameter the validators read: QVR_SAVESET_NAME if set, otherwise
    // MYSQL_BACKUP_NAME.
    mysql_options_t *record(const Settings &extra, uint32_t scheduled = 0)
    {
        auto *o = new mysql_options_t{};
        // Stored before anything can fail, so TearDown frees the record in every case.
        records_.push_back(o);
        o->logger = logger_;
        o->scheduled = scheduled;
        o->last_full_savetime = o->last_incr_savetime = -1;
        o->parms = tqv_parms_list_create(logger_, 0);
        // The first table is loaded with init and the other two are added to it; a setting can be
        // overwritten once its definition is in the list.
        EXPECT_EQ(tqv_parms_list_init(o->parms, QXMySQL_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(o->parms, QXMySQL_CNF_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(o->parms, QXDA_Common_Parms_Defs), nullptr);
        Settings all = base();
        all.insert(all.end(), extra.begin(), extra.end());
        for (const auto &[name, value] : all) {
            // These two parameters hold a list, so their text is split at "|":
            // "INCLUDE_LOGS|PURGE_LOGS" becomes two elements. The others are passed as plain text.
            if (name == "MYSQL_LOG_OPTIONS" || name == "MYSQL_MEB_OPTIONS") {
                val *list = nullptr;
                std::istringstream in(value);
                std::string item;
                while (std::getline(in, item, '|'))
                    list = list ? (vallist_add_tail(list, item.c_str()), list)
                                : val_new(item.c_str());
                EXPECT_EQ(tqv_parms_list_overwrite(o->parms, name.c_str(), list), nullptr);
                vallist_free(list);
            } else {
                EXPECT_EQ(tqv_parms_list_overwrite(o->parms, name.c_str(), value.c_str()), nullptr)
                    << name;
            }
        }
        return o;
    }
    // parms_to_options and validate_options: the failure's number, 0 on success.
    int validate(mysql_options_t *o)
    {
        // parms_to_options fills the record that validate_options then checks, so the order is
        // fixed; the first failure ends the run.
        if (errinfo *e = parms_to_options(o))
            return said_number(e);
        return said_number(validate_options(o));
    }

    std::string dir_, tmp_;
    tqv_logger_t logger_ = nullptr;
    // Owns the records; the pointers handed out by record() and run() are valid until TearDown.
    std::vector<mysql_options_t *> records_;
};

// A scheduled run must bring the "MYSQL:/" prefix itself, so "db1" is refused with 92025. A manual
// run gets it added, and " MYSQL:/db2 " loses its blanks without a second prefix. A prefix with
// nothing after it is refused in both.
TEST_F(MysqlOptions, SaveSetAndBackupNamesCarryThePrefix)
{
    struct Row {
        uint32_t scheduled;
        const char *setting, *value;
        int error;
        const char *name;
    } rows[] = {
        {1, "QVR_SAVESET_NAME", "MYSQL:/", 173371, nullptr},
        {1, "QVR_SAVESET_NAME", "MYSQL:/db1", 0, "MYSQL:/db1"},
        {1, "QVR_SAVESET_NAME", "db1", 92025, nullptr},
        {1, "QVR_SAVESET_NAME", "  ", 92829, nullptr},
        {0, "MYSQL_BACKUP_NAME", "db1", 0, "MYSQL:/db1"},
        {0, "MYSQL_BACKUP_NAME", " MYSQL:/db2 ", 0, "MYSQL:/db2"},
        {0, "MYSQL_BACKUP_NAME", "MYSQL:/", 173373, nullptr},
        {0, "MYSQL_BACKUP_NAME", " ", 173372, nullptr},
    };
    for (const Row &r : rows) {
        mysql_options_t *o = record({{r.setting, r.value}}, r.scheduled);
        EXPECT_EQ(validate(o), r.error) << r.value;
        if (!r.name)
            continue;
        EXPECT_STREQ(o->saveset_name, r.name);
        EXPECT_STREQ(o->backup_name, r.name);
        if (!r.scheduled)
            continue;
        char *kept = nullptr;
        // base() set this parameter to "inst1", so finding the save set's name here shows that the
        // validators write it back to the list for later readers.
        ASSERT_EQ(tqv_parms_list_get(o->parms, "MYSQL_BACKUP_NAME", &kept), nullptr);
        EXPECT_STREQ(kept, r.name);
        free(kept);
    }
}

// "full" becomes 0, the numbers 1, 2, 5 and 9 become 1, and "incr" becomes 10; the rest of the
// code sees these three values.
TEST_F(MysqlOptions, LevelsFoldIntoFullCumulativeAndDifferential)
{
    const std::pair<const char *, int> rows[] = {{"full", 0}, {"1", 1}, {"2", 1},
                                                 {"5", 1},    {"9", 1}, {"incr", 10}};
    for (const auto &[name, level] : rows) {
        mysql_options_t *o = record({{"QVR_BACKUP_LEVEL", name}});
        EXPECT_EQ(validate(o), 0) << name;
        EXPECT_EQ(o->level, level) << name;
        // Incremental runs get a work directory of their own.
        EXPECT_EQ(o->incr_dir != nullptr, level != 0) << name;
    }
    mysql_options_t *o = record({});
    ASSERT_EQ(parms_to_options(o), nullptr);
    // Set between the two steps, because parms_to_options derives the level from the parameter and
    // would replace it. 11 is just above the differential level.
    o->level = 11;
    EXPECT_EQ(said_number(validate_options(o)), 92028);
}

// A run cannot both include the logs and save the logs alone, and neither choice goes with a
// partial backup. The option names are matched in upper case: the lower-case pair passes because
// neither word is recognised.
TEST_F(MysqlOptions, LogOptionsAndPartialBackupsExcludeEachOther)
{
    struct Row {
        Settings settings;
        int error;
    } rows[] = {
        {{{"MYSQL_LOG_OPTIONS", "INCLUDE_LOGS|LOGS_ONLY_BACKUP"}}, 92029},
        {{{"MYSQL_LOG_OPTIONS", "LOGS_ONLY_BACKUP"}, {"MYSQL_MEB_OPTIONS", "include="}}, 92832},
        {{{"MYSQL_LOG_OPTIONS", "INCLUDE_LOGS"}, {"MYSQL_DATABASES", "db1"}}, 92833},
        {{{"MYSQL_LOG_OPTIONS", "include_logs|logs_only_backup"}}, 0},
        {{{"MYSQL_LOG_OPTIONS", "INCLUDE_LOGS|PURGE_LOGS"}}, 0},
    };
    for (const Row &r : rows) {
        mysql_options_t *o = record(r.settings);
        EXPECT_EQ(validate(o), r.error) << r.settings[0].second;
    }
    mysql_options_t *lower = record({{"MYSQL_LOG_OPTIONS", "include_logs"}});
    ASSERT_EQ(validate(lower), 0);
    // Shows why the lower-case row above gave no error: the word validates but sets nothing.
    EXPECT_FALSE(lower->include_logs);
    mysql_options_t *both = record({{"MYSQL_LOG_OPTIONS", "INCLUDE_LOGS|PURGE_LOGS"}});
    ASSERT_EQ(validate(both), 0);
    EXPECT_TRUE(both->include_logs && both->purge_after_save && !both->logs_only);
}

// Elements with a field of their own move there and leave the list; here all three do, so the list
// ends null. The value "db1 db2 " loses its trailing blank.
TEST_F(MysqlOptions, MebOptionsFeedCompressionAndPartialSettings)
{
    mysql_options_t *o = record(
        {{"MYSQL_MEB_OPTIONS", "compress|compress_level=4|databases=db1 db2 "}});
    ASSERT_EQ(validate(o), 0);
    EXPECT_TRUE(o->compress);
    EXPECT_STREQ(o->compress_level, "4");
    EXPECT_STREQ(o->databases, "db1 db2");
    EXPECT_EQ(o->meb_options, nullptr);

    // Without "compress" the level has nothing to apply to, so it stays in the list beside
    // "skip-binlog", which makes two elements.
    mysql_options_t *alone = record({{"MYSQL_MEB_OPTIONS", "compress_level=4|skip-binlog"}});
    ASSERT_EQ(validate(alone), 0);
    EXPECT_FALSE(alone->compress);
    EXPECT_EQ(vallist_count(alone->meb_options), 2u);

    // The parameter wins over the option list, which keeps the element.
    mysql_options_t *both = record(
        {{"MYSQL_DATABASES", "db9"}, {"MYSQL_MEB_OPTIONS", "databases=db1"}});
    ASSERT_EQ(validate(both), 0);
    EXPECT_STREQ(both->databases, "db9");
    EXPECT_NE(vallist_find_exact(both->meb_options, "databases=db1"), nullptr);
}

// The save sets' browse and retention times reach the run as given.
TEST_F(MysqlOptions, SaveSetTimesAreTheGivenOnes)
{
    // The parameters hold seconds as text; the record must hold the same numbers, without rounding
    // or an offset.
    mysql_options_t *o = record(
        {{"QVR_SAVESET_BROWSE", "1767225600"}, {"QVR_SAVESET_RETENTION", "1798761600"}});
    ASSERT_EQ(validate(o), 0);
    EXPECT_EQ(o->browse_time, 1767225600);
    EXPECT_EQ(o->retention_time, 1798761600);
}

// Each row replaces one setting, so the error belongs to that setting. "/lib" exists but holds no
// mysqlbackup, which gives 92032. The last two rows pass: the option words are matched without
// regard to case, and "-" counts as "_".
TEST_F(MysqlOptions, RefusedPathsAndValues)
{
    write_text(dir_ + "/plainfile", "x");
    struct Row {
        Settings settings;
        int error;
    } rows[] = {
        {{{"MYSQL_BACKUP_DIR", dir_ + "/absent"}}, 97050},
        {{{"MYSQL_CFG_FILE", dir_ + "/absent.cnf"}}, 100629},
        {{{"MYSQL_MEB_PATH", dir_ + "/lib"}}, 92032},
        {{{"MYSQL_SBT_LIB_PATH", dir_ + "/absent.so"}}, 92035},
        {{{"MYSQL_DATADIR", dir_ + "/absent"}}, 92036},
        {{{"MYSQL_LIB_PATH", dir_ + "/absent"}}, 92834},
        {{{"PRECMD", dir_ + "/absent.sh"}}, 92830},
        {{{"POSTCMD", dir_ + "/absent.sh"}}, 92831},
        {{{"MYSQL_INCR_OPTIONS", "redo"}}, 93214},
        {{{"MYSQL_ONLY_INNODB_OPTIONS", "frm"}}, 93214},
        {{{"MYSQL_INCR_OPTIONS", "REDO-LOG-ONLY"}}, 0},
        {{{"MYSQL_ONLY_INNODB_OPTIONS", "With_Frm_Related"}}, 0},
    };
    for (const Row &r : rows) {
        mysql_options_t *o = record(r.settings);
        EXPECT_EQ(validate(o), r.error) << r.settings[0].first << "=" << r.settings[0].second;
    }
}

// Without MYSQL_MEB_PATH the backup program is looked for in the MEB
// installation under the system root, where the test puts one.
TEST_F(MysqlOptions, AnUnsetMebPathIsFoundUnderTheSystemRoot)
{
    // The system root is process-wide state, so the test saves it, points it at its own tree for
    // the validation and puts it back.
    const std::string root = dir_ + "/root";
    qj_mkdirpath((root + "/opt/mysql/meb-8.0/bin").c_str(), 0755);
    write_text(root + "/opt/mysql/meb-8.0/bin/mysqlbackup", "");
    const std::string saved = qj_sysroot();
    qj_set_sysroot(root);
    // With the new root the temporary directory is looked for at another place, and SetUp made
    // just the one under the old root.
    qj_mkdirpath(find_qvrapps_tmpdir().shown(), 0755);
    mysql_options_t *o = record({{"MYSQL_MEB_PATH", ""}});
    // The result is kept in a variable so that the old root is restored before a check can end the
    // test; otherwise later tests would run under this one.
    const int error = validate(o);
    qj_set_sysroot(saved);
    EXPECT_EQ(error, 0);
    ASSERT_NE(o->meb_path, nullptr);
    EXPECT_EQ(std::string(o->meb_path), root + "/opt/mysql/meb-8.0/bin");
}

TEST_F(MysqlOptions, BackupDirectoryThatIsAFileIsRefusedBeforeAnythingIsCreated)
{
    write_text(dir_ + "/plainfile", "x");
    // The listing is taken before and after: a work directory or file created ahead of the refusal
    // would appear in the second one.
    std::string before = testutil::run_output("ls -a '" + tmp_ + "'");
    EXPECT_EQ(validate(record({{"MYSQL_BACKUP_DIR", dir_ + "/plainfile"}})), 93068);
    EXPECT_EQ(testutil::run_output("ls -a '" + tmp_ + "'"), before);
}

TEST_F(MysqlOptions, WorkDirectoriesAndFilesAreTheRunsOwn)
{
    mysql_options_t *o = record(
        {{"MYSQL_BACKUP_DIR", dir_ + "/work"}, {"QVR_BACKUP_LEVEL", "incr"}});
    ASSERT_EQ(validate(o), 0);
    // Work paths end in the process id, so two runs at the same time do not share a directory or
    // file.
    const std::string pid = "_" + std::to_string(getpid());
    for (const char *path : {o->backup_dir, o->incr_dir}) {
        ASSERT_NE(path, nullptr);
        struct stat st {};
        ASSERT_EQ(stat(path, &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask keeps the special bits: 01755 is 0755 with the sticky bit.
        EXPECT_EQ(st.st_mode & 07777, 01755u) << path;
        EXPECT_TRUE(std::string(path).ends_with(pid)) << path;
    }
    // MYSQL_BACKUP_DIR moves the backup directory alone; the incremental one stays under the
    // temporary directory.
    EXPECT_EQ(std::string(o->backup_dir).rfind(dir_ + "/work/MYSQL_BACKUP_DIR_", 0), 0u);
    EXPECT_EQ(std::string(o->incr_dir).rfind(tmp_ + "/MYSQL_INCREMENTAL_BACKUP_DIR_", 0), 0u);
    EXPECT_TRUE(std::string(o->config_file).ends_with(pid + ".cfg"));
    EXPECT_TRUE(std::string(o->defaults_file).ends_with(pid + ".cnf"));
    // TearDown relies on this flag as well: it deletes the two directories when it is set.
    EXPECT_TRUE(o->remove_dirs);
    EXPECT_STREQ(o->mysqlbackup_cmd, (dir_ + "/meb/mysqlbackup").c_str());
}

TEST_F(MysqlOptions, ConfigurationFileCarriesTheComputedValuesWithoutThePassword)
{
    // MYSQL_DATABASES is what makes the scope "partial" below. The password text need not decrypt,
    // as the test stops before a step that would use it.
    mysql_options_t *o = record({{"USER_PSWD", "encrypted-text"}, {"MYSQL_DATABASES", "db1"}});
    ASSERT_EQ(validate(o), 0);
    // Set by hand because validate() does not fill it; in a full run the value comes from
    // process_cnf_file.
    o->innodb_log_files_in_group = 2;
    ASSERT_EQ(said_number(dump_qvr_cfg_file(o)), 0);
    std::string text = testutil::read_file(o->config_file);
    EXPECT_NE(text.find("MySQL {"), std::string::npos) << text;
    for (const std::string &line :
         std::vector<std::string>{"MYSQL_BACKUP_SCOPE=partial", "MYSQL_BACKUP_NAME=MYSQL:/inst1",
                                  "MYSQL_INNODB_LOG_FILES_IN_GROUP=2", "QVR_BACKUP_LEVEL=full",
                                  "MYSQL_COMPRESS=FALSE", "MYSQL_USER=backup",
                                  std::string("MYSQL_TMP_CNF=") + o->defaults_file,
                                  std::string("MYSQL_BACKUP_DIR=") + o->backup_dir})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Both the parameter's name and its value are looked for, so a renamed or an emptied password
    // line would still be noticed.
    EXPECT_EQ(text.find("USER_PSWD"), std::string::npos) << text;
    EXPECT_EQ(text.find("encrypted-text"), std::string::npos) << text;
}

TEST_F(MysqlOptions, CredentialsAndRedoLogOnlyLevels)
{
    mysql_options_t *o = record({});
    ASSERT_EQ(validate(o), 0);
    // A null password means that none was given and is refused; an empty one is a valid password
    // and passes.
    EXPECT_EQ(said_number(check_credentials(o)), 100225);
    o->password = strdup("");
    EXPECT_EQ(said_number(check_credentials(o)), 0);

    const std::pair<const char *, bool> rows[] = {{"full", false}, {"1", false}, {"incr", true}};
    for (const auto &[level, kept] : rows) {
        mysql_options_t *r = record(
            {{"QVR_BACKUP_LEVEL", level}, {"MYSQL_INCR_OPTIONS", "redo_log_only"}});
        ASSERT_EQ(validate(r), 0);
        // Redo-log-only applies to differential runs, so update_incremental clears the option at
        // levels 0 and 1 and keeps it at 10. The validators accept it at the three levels, so this
        // call has to follow them.
        update_incremental(r);
        EXPECT_EQ(r->incr_options != nullptr, kept) << level;
    }
}

class MysqlDefaultsFile : public MysqlOptions {
protected:
    // A validated manual run over the given my.cnf without a reachable server.
    mysql_options_t *run(const std::string &cnf, Settings extra = {})
    {
        // Replaces the my.cnf from SetUp before the record is validated, because the path in
        // base() points at the same file.
        write_text(dir_ + "/my.cnf", cnf);
        mysql_options_t *o = record(extra);
        EXPECT_EQ(validate(o), 0);
        // Null would mean a missing password. The empty one is filled in just where validation
        // left none, so a case that passes USER_PSWD keeps its own.
        if (!o->password)
            o->password = strdup("");
        return o;
    }
};

TEST_F(MysqlDefaultsFile, PasswordIsQuotedAndFileIsPrivate)
{
    // Holds a quote, a backslash, a "#" and blanks, which an option file reads as quoting, an
    // escape and the start of a comment unless the value is written with care.
    const std::string password = "it's a \\ # pass";
    char *stored = nullptr;
    // The parameter carries the encrypted form; the completion has to turn it back into the text
    // compared below.
    ASSERT_EQ(said_number(tqv_encrypt(logger_, password.c_str(), &stored)), 0);
    mysql_options_t *o =
        run("[client]\nuser=other\npassword=old\n[mysqld]\nport=3306\ndatadir=" + dir_ + "/data\n",
            {{"USER_PSWD", stored}});
    free(stored);
    ASSERT_EQ(said_number(process_cnf_file(o)), 0);
    EXPECT_STREQ(o->password, password.c_str());
    struct stat st {};
    ASSERT_EQ(stat(o->defaults_file, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto client = print_defaults(o->defaults_file, "client");
    // Read back by my_print_defaults, so the quoting is checked by a real reader. The run's user
    // and password replace the ones in my.cnf, and the port from [mysqld] reaches the client
    // group.
    EXPECT_EQ(client["password"], password);
    EXPECT_EQ(client["user"], "backup");
    EXPECT_EQ(client["port"], "3306");
    // Nothing of the password reached the debug log.
    EXPECT_EQ(testutil::read_file(dir_ + "/log").find("# pass"), std::string::npos);
}

TEST_F(MysqlDefaultsFile, UserAndPasswordFromMyCnfWhenNoUserIsSet)
{
    mysql_options_t *o = run(
        "[client]\nuser=fromcnf\npassword=secret\nport=3306\n[mysqld]\ndatadir=" + dir_ +
        "/data\n");
    // base() names a user and run() fills in a password, so both are cleared; with no user set,
    // the pair is taken from the [client] group.
    free(o->user);
    o->user = nullptr;
    free(o->password);
    o->password = nullptr;
    ASSERT_EQ(said_number(process_cnf_file(o)), 0);
    EXPECT_STREQ(o->user, "fromcnf");
    EXPECT_STREQ(o->password, "secret");
    EXPECT_EQ(said_number(check_credentials(o)), 0);
}

// A user the run names without a password has an empty one, never the
// password my.cnf keeps for its own user.
TEST_F(MysqlDefaultsFile, AUserWithoutAPasswordHasAnEmptyOne)
{
    mysql_options_t *o = run(
        "[client]\nuser=other\npassword=old\n[mysqld]\nport=3306\ndatadir=" + dir_ + "/data\n");
    // Takes back the empty password that run() filled in, leaving a user with a null one. The
    // completion has to supply the empty password itself, and "old" belongs to the other user.
    free(o->password);
    o->password = nullptr;
    ASSERT_EQ(said_number(process_cnf_file(o)), 0);
    EXPECT_STREQ(o->password, "");
    EXPECT_EQ(said_number(check_credentials(o)), 0);
    auto client = print_defaults(o->defaults_file, "client");
    EXPECT_EQ(client["user"], "backup");
    EXPECT_EQ(client["password"], "");
}

TEST_F(MysqlDefaultsFile, DefaultsAndDerivedValuesWithoutAServer)
{
    // Two lines with a repeated name: the result "db1 db2 " is sorted, has no duplicate and ends
    // each name with a blank.
    write_text(dir_ + "/dblist", "db2 db1\ndb1\n");
    mysql_options_t *o = run("[client]\n[mysqld]\nport=3310\nlog_bin=whatever\ndatadir=\"" + dir_ +
                             "/data\"\n[mysqlbackup]\nonly_innodb_with_frm=related\n"
                             "databases_list_file=" +
                             dir_ + "/dblist\n");
    ASSERT_EQ(said_number(process_cnf_file(o)), 0);
    EXPECT_STREQ(o->port, "3310");
    // Values used when neither my.cnf nor a server gives one: 1073741824 is 1 GiB, 50331648 is 48
    // MiB, with two log files.
    EXPECT_STREQ(o->max_binlog_size, "1073741824");
    EXPECT_STREQ(o->innodb_log_file_size, "50331648");
    EXPECT_EQ(o->innodb_log_files_in_group, 2);
    // The my.cnf value "related" becomes the option's full word and turns only_innodb on as well.
    EXPECT_STREQ(o->only_innodb_options, "with_frm_related");
    EXPECT_TRUE(o->only_innodb);
    EXPECT_STREQ(o->databases, "db1 db2 ");
    char host[256] = "";
    gethostname(host, sizeof host);
    // The log_bin value in my.cnf is not used: without a server the base name is built from the
    // unquoted data directory, the host name and "-bin".
    EXPECT_EQ(std::string(o->log_bin), dir_ + "/data/" + host + "-bin");
    auto defaults = print_defaults(o->defaults_file, "client mysqlbackup");
    EXPECT_EQ(defaults["port"], "3310");
    EXPECT_EQ(defaults["backup_dir"], o->backup_dir);
    // The list file was turned into the databases value, so its key is not passed on.
    EXPECT_EQ(defaults.count("databases_list_file"), 0u);
    // The SBT library's file carries what my.cnf decided, not the unset parameters.
    ASSERT_EQ(said_number(dump_qvr_cfg_file(o)), 0);
    const std::string text = testutil::read_file(o->config_file);
    // Each line is searched with a newline on both sides, so a longer line that merely contains
    // the text does not count.
    for (const char *line : {"MYSQL_DATABASES=\"db1 db2 \"", "MYSQL_ONLY_INNODB=TRUE",
                             "MYSQL_ONLY_INNODB_OPTIONS=with_frm_related", "MYSQL_PORT=3310"})
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n"
                                                                                 << text;
}

// The completion stops at the first thing it cannot settle: no data directory (92823), databases
// named both by parameter and by list file (94193), a list file that cannot be read (92814), an
// unknown word (101510) or an unclosed group header (93119).
TEST_F(MysqlDefaultsFile, RefusalsOfTheCompletion)
{
    write_text(dir_ + "/dblist", "db1\n");
    struct Row {
        std::string cnf;
        Settings settings;
        int error;
    } rows[] = {
        {"[mysqld]\ndatadir=" + dir_ + "\n", {}, 0},  // no port anywhere: message 0
        {"[client]\nport=1\n", {}, 92823},
        {"[client]\nport=1\n[mysqld]\ndatadir=/d\n[mysqlbackup]\ndatabases_list_file=" + dir_ +
             "/dblist\n",
         {{"MYSQL_DATABASES", "db9"}},
         94193},
        {"[client]\nport=1\n[mysqld]\ndatadir=/d\n[mysqlbackup]\ndatabases_list_file=" + dir_ +
             "/nolist\n",
         {},
         92814},
        {"[client]\nport=1\n[mysqld]\ndatadir=/d\n[mysqlbackup]\nonly_innodb_with_frm=some\n",
         {},
         101510},
        {"[client\nport=1\n", {}, 93119},
    };
    for (const Row &r : rows) {
        mysql_options_t *o = run(r.cnf, r.settings);
        errinfo *e = process_cnf_file(o);
        // The error object itself is checked, because the first row's message number is 0 and
        // said_number alone could not tell it from success.
        ASSERT_NE(e, nullptr) << r.cnf;
        EXPECT_EQ(said_number(e), r.error) << r.cnf;
        // A refused completion must leave no defaults file behind.
        EXPECT_NE(access(o->defaults_file, F_OK), 0) << r.cnf;
    }
}

// The same rule as for the MYSQL_INCR_OPTIONS parameter, here for the key in my.cnf: at levels 0
// and 1 it has to vanish from both the written file and the record.
TEST_F(MysqlDefaultsFile, RedoLogOnlyKeyAtEachLevel)
{
    const std::pair<const char *, bool> rows[] = {{"full", false}, {"1", false}, {"incr", true}};
    for (const auto &[level, kept] : rows) {
        mysql_options_t *o = run("[client]\nport=1\n[mysqld]\ndatadir=/d\n[mysqlbackup]\n"
                                 "incremental_with_redo_log_only\n",
                                 {{"QVR_BACKUP_LEVEL", level}});
        ASSERT_EQ(said_number(process_cnf_file(o)), 0) << level;
        auto defaults = print_defaults(o->defaults_file, "mysqlbackup");
        EXPECT_EQ(defaults.count("incremental_with_redo_log_only"), kept ? 1u : 0u) << level;
        EXPECT_EQ(o->incr_options != nullptr, kept) << level;
    }
}

}  // namespace

namespace {

// The completion from a real MariaDB 10.11 with binary logging: its data
// directory, binary-log base name and socket, the default for the variable
// it lacks (innodb_log_files_in_group), and the refusal of a port that
// differs from the server's.
class MysqlDefaultsFromServer : public MysqlDefaultsFile {
protected:
    // One server is started for the suite and shared by its tests, as it is held in a static
    // member; tests should not change its settings.
    static void SetUpTestSuite() { server_ = new mysqltest::MariaDbServer; }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // A validated run against the live server. my.cnf holds just the socket, so the other values
    // have to come from the parameters or from the server's answers.
    mysql_options_t *served(const std::string &port)
    {
        mkdir((dir_ + "/mariadb").c_str(), 0755);
        // The library is looked for under the name libmysqlclient.so, so MariaDB's client is
        // linked to it. On a second call in the same test the directory and link exist already;
        // both calls then fail, and their results are ignored.
        symlink("/usr/lib/x86_64-linux-gnu/libmariadb.so.3",
                (dir_ + "/mariadb/libmysqlclient.so").c_str());
        char *stored = nullptr;
        EXPECT_EQ(said_number(tqv_encrypt(logger_, mysqltest::Password, &stored)), 0);
        mysql_options_t *o = run("[client]\nsocket=" + server_->socket() + "\n",
                                 {{"MYSQL_USER", "krix"},
                                  {"USER_PSWD", stored},
                                  {"MYSQL_PORT", port},
                                  {"MYSQL_LIB_PATH", dir_ + "/mariadb"}});
        free(stored);
        return o;
    }
    static mysqltest::MariaDbServer *server_;
};

mysqltest::MariaDbServer *MysqlDefaultsFromServer::server_ = nullptr;

TEST_F(MysqlDefaultsFromServer, ServerAnswersWhatMyCnfLacks)
{
    ASSERT_TRUE(server_->ready()) << server_->error();
    // The server's own port, read by MariaDB's client.
    int status = -1;
    std::string port = testutil::run_output("mariadb --socket='" + server_->socket() +
                                                "' -u root -N -B -e 'select @@port' 2>&1",
                                            &status);
    ASSERT_EQ(status, 0) << port;
    // Cuts the client's line end, so that the port compares and can be passed on as plain digits.
    port.resize(port.find_last_not_of("\n") + 1);
    mysql_options_t *o = served(port);
    ASSERT_EQ(said(process_cnf_file(o)), "");
    std::string datadir = o->datadir;
    // Compared as a prefix, since the server may report its directory with a trailing "/".
    EXPECT_EQ(datadir.substr(0, server_->datadir().size()), server_->datadir());
    ASSERT_NE(o->log_bin, nullptr);
    EXPECT_EQ(std::string(o->log_bin).rfind(server_->datadir(), 0), 0u) << o->log_bin;
    EXPECT_EQ(o->innodb_log_files_in_group, 2);
    EXPECT_EQ(o->mysql_api, nullptr);  // no connection is held afterwards
    auto client = print_defaults(o->defaults_file, "client");
    EXPECT_EQ(client["socket"], server_->socket());
    EXPECT_EQ(client["password"], mysqltest::Password);
    EXPECT_EQ(client["port"], port);

    // Picks a port that surely differs: 3307, or 3308 if the server itself uses 3307.
    mysql_options_t *other = served(port == "3307" ? "3308" : "3307");
    EXPECT_EQ(said(process_cnf_file(other)), "Inconsistent port setting. The MySQL server uses '" +
                                                 port + "', but the '" + dir_ + "/my.cnf' uses '" +
                                                 other->port + "'.");
}

}  // namespace
