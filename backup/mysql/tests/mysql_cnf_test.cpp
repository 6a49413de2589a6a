// The my.cnf model against MariaDB's own reader: my_print_defaults reads the
// files we write (passwords with "#", quotes and blanks) and the values we
// read from a tricky file are the ones it prints; Debian's /etc/mysql/my.cnf
// round-trips with its !includedir lines; the edge cases of the format and
// the numbered errors of the plain functions.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "backup/mysql/mysql_cnf.h"
#include "backup/mysql/mysql_exceptions.h"
#include "backup/mysql/tests/mysql_said.h"
#include "backup/mysql/tests/print_defaults.h"
#include "liblocal/core/qjsyspaths.h"
#include "testutil/testfiles.h"

namespace {

using mysqltest::print_defaults;
using mysqltest::said;
using mysqltest::said_number;

// Exercises option-file handling through two doors: the plain mysql_cnf_ functions, which work on
// the shared mysql_cnf_model, and MySQLCnfUtil, which parses into and writes from separate model
// values. The plain functions return nullptr on success and an error record otherwise. Because the
// shared model outlives a test, the fixture destroys it both before and after the test body. Files
// go into a temporary directory that belongs to one fixture object and is removed with it.
class MySQLCnf : public ::testing::Test {
protected:
    void SetUp() override { mysql_cnf_destroy(); }
    void TearDown() override
    {
        mysql_cnf_destroy();
        testutil::remove_tree(dir_);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir_ + "/" + name;
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(path) << text;
        return path;
    }
    std::string dir_ = testutil::make_temp_dir("mysqlcnf.");
};

TEST_F(MySQLCnf, MariaDbReadsTheSecretsWeWrite)
{
    // These hold characters that option files treat specially: "#" opens a comment, blanks at the
    // ends are trimmed, enclosing quotes are stripped and a backslash starts an escape. "x\\" ends
    // in a single backslash, which must not swallow a closing quote.
    const char *const secrets[] = {
        "p#ss",         "with \"double\" quotes",
        "it's",         "  blanks at both ends  ",
        "back\\slash",  "semi;colon = equals",
        "tab\tin",      "#",
        "\"enclosed\"", "'single'",
        "x\\",          "plain",
    };
    for (const char *secret : secrets) {
        SCOPED_TRACE(secret);
        ASSERT_EQ(mysql_cnf_create(nullptr), nullptr);
        ASSERT_EQ(mysql_cnf_set_value(nullptr, "client", "user", "krix"), nullptr);
        ASSERT_EQ(mysql_cnf_set_value(nullptr, "client", "password", secret), nullptr);
        // A blank and a "#" in another group show that the protection is not special to passwords.
        ASSERT_EQ(mysql_cnf_set_value(nullptr, "mysqlbackup", "backup_dir", "/b k/#1"), nullptr);
        std::string path = dir_ + "/KRIX_backup.cnf";
        ASSERT_EQ(mysql_cnf_write_file(nullptr, path.c_str()), nullptr);
        auto options = print_defaults(path, "client mysqlbackup");
        // Indexing a name that was not printed yields an empty string, and since no secret is
        // empty, a lost option fails here too.
        EXPECT_EQ(options["password"], secret);
        EXPECT_EQ(options["user"], "krix");
        EXPECT_EQ(options["backup_dir"], "/b k/#1");
        // And we read back what we wrote.
        ASSERT_EQ(mysql_cnf_read(nullptr, path.c_str()), nullptr);
        char *value = nullptr;
        int found = 0;
        ASSERT_EQ(mysql_cnf_get_value(nullptr, "client", "password", &value, &found), nullptr);
        EXPECT_EQ(found, 1);
        EXPECT_STREQ(value, secret);
        // The value handed out belongs to the caller.
        free(value);
    }
}

TEST_F(MySQLCnf, WrittenFileIsPrivateAndLeavesNoTemporary)
{
    // The file already exists with other content and a wider mode, so the checks below show that
    // neither survives the write.
    std::string path = write("my.cnf", "[client]\nuser=old\n");
    chmod(path.c_str(), 0644);
    ASSERT_EQ(mysql_cnf_set_value(nullptr, "client", "password", "s"), nullptr);
    // With an empty mask the 0600 has to come from the writer itself. The old mask goes back
    // before the assertion, because a failing ASSERT leaves the function at once.
    mode_t old_mask = umask(0);
    errinfo *err = mysql_cnf_write_file(nullptr, path.c_str());
    umask(old_mask);
    ASSERT_EQ(err, nullptr);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    // The -A switch lists dot files too, so a hidden temporary would show up.
    EXPECT_EQ(testutil::run_output("ls -A '" + dir_ + "'"), "my.cnf\n");
    // The old user line is gone: the file is written from the model, not merged with what was
    // there.
    EXPECT_EQ(testutil::read_file(path), "[client]\npassword = s\n");
}

TEST_F(MySQLCnf, ValuesReadAreTheOnesMariaDbPrints)
{
    std::string path = write("tricky.cnf", "[client]\n"
                                           "   port   =   3306    # the port\n"
                                           "password = \"a#b c\"   # quoted hash kept\n"
                                           "socket='/run/my sock'\n"
                                           "user = bob#trailing comment\n"
                                           "host=h\\sx\n"
                                           "; a comment line\n"
                                           "# another\n");
    ASSERT_EQ(mysql_cnf_read(nullptr, path.c_str()), nullptr);
    auto theirs = print_defaults(path, "client");
    // Five options remain once the two comment lines are dropped. Asserting the count keeps the
    // loop below from passing on empty output.
    ASSERT_EQ(theirs.size(), 5u);
    const auto &ours = mysql_cnf_model.sections.at("client");
    // Equal sizes, together with finding every printed name in our section, mean that both readers
    // saw the same set.
    EXPECT_EQ(ours.size(), theirs.size());
    for (const auto &[name, value] : theirs) {
        ASSERT_TRUE(ours.count(name)) << name;
        EXPECT_EQ(ours.at(name), value) << name;
    }
    // Literal values pin the result independently of the other reader: blanks and the trailing
    // comment go, a quoted "#" stays.
    EXPECT_EQ(ours.at("port"), "3306");
    EXPECT_EQ(ours.at("password"), "a#b c");
}

TEST_F(MySQLCnf, DebiansMyCnfRoundTripsWithItsIncludes)
{
    const std::string debian = "/etc/mysql/my.cnf";
    ASSERT_EQ(access(debian.c_str(), R_OK), 0);
    MySQLCnfModel first = MySQLCnfUtil::parse(debian, false);
    // Include lines are kept as directives of the section they stand in.
    ASSERT_TRUE(first.directives.count("client-server"));
    EXPECT_EQ(first.directives.at("client-server").size(), 2u);
    std::string copy = dir_ + "/my.cnf";
    MySQLCnfUtil::writeToFile(first, copy);
    EXPECT_EQ(MySQLCnfUtil::parse(copy, false), first);
    const std::string groups = "client-server client mysqld mariadb server mysql";
    // Equal options alone would not reveal a lost include of an empty directory, hence the text
    // check that follows.
    EXPECT_EQ(print_defaults(copy, groups), print_defaults(debian, groups));
    EXPECT_NE(testutil::read_file(copy).find("!includedir /etc/mysql/conf.d/\n"),
              std::string::npos);
}

TEST_F(MySQLCnf, FormatEdgeCases)
{
    // A row names one option to look up after parsing its text. Dashes in names become
    // underscores, an option without "=" has the value "", and "=" with nothing after it gives a
    // single blank, which keeps the two apart. Options before any header belong to the section "",
    // and of duplicates the last wins.
    struct Row {
        const char *text;
        const char *section, *option, *value;
    } rows[] = {
        {"[mysqld]\n\t port = 3306   # comment\n", "mysqld", "port", "3306"},
        {"[mysqld]\nskip-name-resolve\n", "mysqld", "skip_name_resolve", ""},
        {"[mysqld]\nempty =   \n", "mysqld", "empty", " "},
        {"top = 1\n[x]\n", "", "top", "1"},
        {"[a] trailing\nk=v\n", "a", "k", "v"},
        {"[a]\nk=1\nk=2\n", "a", "k", "2"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        MySQLCnfModel m = MySQLCnfUtil::parse_text(row.text, "t", true);
        ASSERT_TRUE(m.sections.count(row.section));
        ASSERT_TRUE(m.sections.at(row.section).count(row.option));
        EXPECT_EQ(m.sections.at(row.section).at(row.option), row.value);
        EXPECT_EQ(MySQLCnfUtil::parse_text(MySQLCnfUtil::to_text(m), "t", true), m);
    }
    MySQLCnfModel m = MySQLCnfUtil::parse_text("b = 1\n[zeta]\nb=2\na\n[alpha]\nempty=\n", "t",
                                               true);
    // Sections and options come out sorted by name, and the nameless section gets the header "[]".
    // "empty =  " ends in two blanks: one from the separator and one that is the value.
    EXPECT_EQ(MySQLCnfUtil::to_text(m), "[]\nb = 1\n[alpha]\nempty =  \n[zeta]\na\nb = 2\n");
}

TEST_F(MySQLCnf, UnterminatedSectionIsAClearErrorAndKeepsTheModel)
{
    // Seeds the shared model, so that the failed read below has something to lose.
    ASSERT_EQ(mysql_cnf_set_value(nullptr, "keep", "me", "1"), nullptr);
    std::string path = write("bad.cnf", "[client]\nuser=a\n[mysqld\nport=1\n");
    errinfo *err = mysql_cnf_read(nullptr, path.c_str());
    ASSERT_NE(err, nullptr);
    // The number is read first because said() frees the record.
    EXPECT_EQ(err->structext.id, 93119u);
    EXPECT_EQ(said(err), "Cannot parse '" + path + "'. Missing section specifier '[' or ']'\n.");
    EXPECT_EQ(mysql_cnf_model.sections.at("keep").at("me"), "1");
    try {
        MySQLCnfUtil::parse(path, true);
        ADD_FAILURE() << "no exception";
    } catch (const ostrel::MySQLAPICnfFileParseException &e) {
        EXPECT_EQ(e.line(), "[mysqld");
        EXPECT_STREQ(e.what(), ("MySQLCnfUtil::parse: Failed to parse MySQL config file " + path +
                                ". Missing section ] at line: [mysqld.\n")
                                   .c_str());
    }
}

TEST_F(MySQLCnf, MissingFilesAndDirectoriesAre93120)
{
    std::string missing = dir_ + "/none.cnf";
    EXPECT_EQ(said_number(mysql_cnf_read(nullptr, missing.c_str())), 93120);
    std::string nodir = dir_ + "/no/such/dir/my.cnf";
    // said() and said_number() both free their record, so one failure is checked by number and the
    // other by text.
    EXPECT_EQ(said(mysql_cnf_write_file(nullptr, nodir.c_str())), "Cannot open '" + nodir + "'.\n");
}

TEST_F(MySQLCnf, PlainFunctionsQueryAndChangeTheModel)
{
    int found = -1;
    ASSERT_EQ(mysql_check_parm(nullptr, "newsec", "x", &found), nullptr);
    EXPECT_EQ(found, 0);
    // Asking about an option creates its section as a side effect, which is why "[newsec]" appears
    // in the file at the end.
    EXPECT_TRUE(mysql_cnf_model.sections.count("newsec"));

    val *names = vallist_build("with_redo", "user", nullptr);
    ASSERT_EQ(mysql_cnf_set_value(nullptr, "mysqlbackup", "user", "u1"), nullptr);
    // The list adds names without values; "user" is already set and keeps "u1".
    ASSERT_EQ(mysql_cnf_set_vallist(nullptr, "mysqlbackup", names), nullptr);
    vallist_free(names);
    char *value = nullptr;
    ASSERT_EQ(mysql_cnf_get_value(nullptr, "mysqlbackup", "user", &value, &found), nullptr);
    EXPECT_STREQ(value, "u1");
    free(value);
    // Cleared so that the null checked below cannot be left over from the previous call.
    value = nullptr;
    ASSERT_EQ(mysql_cnf_get_value(nullptr, "mysqlbackup", "with_redo", &value, &found), nullptr);
    // Found with a null value is how a bare option is told from an absent one.
    EXPECT_EQ(found, 1);
    EXPECT_EQ(value, nullptr);

    int deleted = -1;
    ASSERT_EQ(mysql_cnf_delete_parm(nullptr, "mysqlbackup", "user", &deleted), nullptr);
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(mysql_cnf_delete_parm(nullptr, "mysqlbackup", "user", &deleted), nullptr);
    // Deleting an absent option is no error; only the flag tells.
    EXPECT_EQ(deleted, 0);
    ASSERT_EQ(mysql_cnf_get_value(nullptr, "nosuch", "user", &value, &found), nullptr);
    EXPECT_EQ(found, 0);

    std::string path = dir_ + "/out.cnf";
    ASSERT_EQ(mysql_cnf_write_file(nullptr, path.c_str()), nullptr);
    EXPECT_EQ(testutil::read_file(path), "[mysqlbackup]\nwith_redo\n[newsec]\n");
}

TEST_F(MySQLCnf, SearchListsTheLocationsThatOpen)
{
    const std::string root = qj_sysroot();
    // An empty root would make the paths below point into the real /etc.
    ASSERT_FALSE(root.empty());
    EXPECT_TRUE(MySQLCnfUtil::findCnfFiles().empty());
    mkdir((root + "/etc").c_str(), 0755);
    mkdir((root + "/etc/mysql").c_str(), 0755);
    std::ofstream(root + "/etc/mysql/my.cnf") << "[client]\n";
    std::ofstream(root + "/etc/my.cnf") << "[client]\n";
    // The order is that of the search, not of creation: /etc/my.cnf was written last and is listed
    // first.
    EXPECT_EQ(MySQLCnfUtil::findCnfFiles(),
              (std::vector<std::string>{root + "/etc/my.cnf", root + "/etc/mysql/my.cnf"}));
    // TearDown removes only dir_, so the files under this root have to go here.
    testutil::remove_tree(root + "/etc");
}

}  // namespace
