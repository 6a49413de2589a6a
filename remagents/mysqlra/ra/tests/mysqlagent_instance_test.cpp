// The MySQL agent against a private MariaDB 10.11: the host's option files
// and mysqlbackup directories, the connection check with the port and data
// directory my_print_defaults reads from the option file, the instance's
// databases and tables as SHOW TABLE STATUS gives them, the user check
// against the data directory's owner; the plug-in hooks and the table's
// exact matching.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "remagents/mysqlra/ra/mysqlracore.h"
#include "remagents/mysqlra/ra/tests/mysqlagent_fixture.h"
#include "qvr/browser/engine/indexbr.h"
#include "testutil/mariadb_server.h"
#include "testutil/agent_command_line.h"
#include "testutil/secret_scan.h"

namespace {

using namespace mysqlagent_test;

// MariaDB's own reader of option files: option to value for the groups.
std::map<std::string, std::string> print_defaults(const std::string &file,
                                                  const std::string &groups)
{
    int status = -1;
    const std::string out = testutil::run_output("my_print_defaults --defaults-file='" + file +
                                                     "' " + groups + " 2>&1",
                                                 &status);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> options;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("--", 0) != 0)
            continue;
        const size_t eq = line.find('=');
        options[line.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
            eq == std::string::npos ? "" : line.substr(eq + 1);
    }
    return options;
}

class MysqlAgentInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new mysqltest::MariaDbServer; }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_->ready()) << server_->error();
        meb_ = host_.root + "/meb";
        mkdir(meb_.c_str(), 0755);
        std::ofstream(meb_ + "/mysqlbackup") << "#!/bin/sh\n";
        cnf_ = option_file("[client]\nsocket=" + server_->socket() +
                           "\nport=3399\n[mysqld]\nport = 3307\ndatadir=" + server_->datadir() +
                           "\n");
    }
    std::string option_file(const std::string &text)
    {
        const std::string path = host_.root + "/my" + std::to_string(++files_) + ".cnf";
        std::ofstream(path) << text;
        return path;
    }
    gt_obj_t *connect_request(const char *type, const std::string &cnf, const char *password,
                              const std::string &meb)
    {
        gt_obj_t *req = request(type);
        gt_obj_setstring(req, "MYSQL_CFG_FILE", cnf.c_str());
        gt_obj_setstring(req, "MYSQL_MEB_PATH", meb.c_str());
        gt_obj_setstring(req, "MYSQL_USER", "krix");
        if (password)
            gt_obj_setstring(req, "QVR_PSWD", password);
        return req;
    }
    // Connectors of this test's root still running.
    int connectors_left()
    {
        return std::atoi(testutil::run_output("pgrep -c -f '^" + host_.root +
                                              "/usr/sbin/krixmysqlclient' || true")
                             .c_str());
    }

    static mysqltest::MariaDbServer *server_;
    Host host_;
    std::string meb_, cnf_;
    int files_ = 0;
};

mysqltest::MariaDbServer *MysqlAgentInstance::server_ = nullptr;

TEST_F(MysqlAgentInstance, InstallMessageListsOptionFilesAndBackupDirectories)
{
    std::ofstream(host_.root + "/etc/my.cnf") << "[client]\n";
    std::ofstream(host_.root + "/usr/etc.cnf") << "";  // not one of the three places
    std::ofstream(host_.root + "/etc/mysql/my.cnf") << "[mysqld]\n";
    std::ofstream(host_.root + "/usr/bin/mysqlbackup") << "";
    const std::string meb4 = host_.root + "/opt/mysql/meb-4.1";
    ASSERT_EQ(system(("mkdir -p '" + meb4 + "/bin' '" + host_.root + "/opt/mysql/other'").c_str()),
              0);
    Console console(false, host_.setup());
    {
        Answer a(console, request("mysql install message"));
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "mysql_install_info");
        auto cfg = lists_of(a.first()->attrs, "mysql_cfg");
        ASSERT_EQ(cfg.size(), 1u);
        EXPECT_EQ(strings_of(cfg[0], "MYSQL_CFG_FILE"),
                  (std::vector<std::string>{host_.root + "/etc/my.cnf",
                                            host_.root + "/etc/mysql/my.cnf"}));
        EXPECT_EQ(strings_of(cfg[0], "MYSQL_MEB_PATH"),
                  (std::vector<std::string>{host_.root + "/usr/bin", meb4 + "/bin"}));
    }
    // Written in capitals the type is no row of the agent's: the common
    // handler's internal error.
    Answer upper(console, request("MYSQL INSTALL MESSAGE"));
    ASSERT_TRUE(upper.failed());
    EXPECT_EQ(gt_error_severity(upper.msg.u.error), 8);
    EXPECT_EQ(gt_error_reason(upper.msg.u.error), 23);
    EXPECT_EQ(console.disconnect(), 0);

    // A host without any: still one object, its entry without files.
    Host bare;
    Console second(false, bare.setup());
    Answer none(second, request("mysql install message"));
    ASSERT_TRUE(none.ok()) << none.text();
    auto cfg = lists_of(none.first()->attrs, "mysql_cfg");
    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_TRUE(strings_of(cfg[0], "MYSQL_CFG_FILE").empty());
    EXPECT_TRUE(strings_of(cfg[0], "MYSQL_MEB_PATH").empty());
    EXPECT_EQ(second.disconnect(), 0);
}

TEST_F(MysqlAgentInstance, ConnectGivesThePortAndDataDirectoryMyPrintDefaultsReads)
{
    Console console(false, host_.setup());
    {
        Answer a(console,
                 connect_request("mysql connect message", cnf_, mysqltest::Password, meb_));
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        auto oracle = print_defaults(cnf_, "mysqld");
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "MYSQL_PORT");
        EXPECT_EQ(string_of(a.first()->attrs, "name"), oracle["port"]);
        EXPECT_EQ(string_of(a.first()->attrs, "MYSQL_DATADIR"), oracle["datadir"]);
        EXPECT_EQ(oracle["port"], "3307");
    }
    // Only [client] sets a port and [mysqld] has no datadir: the client's
    // port, no data directory.
    const std::string client_only = option_file("[client]\nsocket=" + server_->socket() +
                                                "\nport=3399\n");
    {
        Answer a(console,
                 connect_request("mysql connect message", client_only, mysqltest::Password, meb_));
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_EQ(string_of(a.first()->attrs, "name"),
                  print_defaults(client_only, "client")["port"]);
        EXPECT_EQ(string_of(a.first()->attrs, "MYSQL_DATADIR"), "<none>");
    }
    struct Row {
        std::string cnf;
        const char *password;
        std::string meb;
        int number;
        std::string names;
    } const rows[] = {
        {cnf_, nullptr, meb_, 67614, "Error receiving credentials."},
        {cnf_, "wrong", meb_, 0, "krix"},
        {cnf_, mysqltest::Password, host_.root, 92839, "Cannot find " + host_.root},
        {host_.root + "/missing.cnf", mysqltest::Password, meb_, 92839, "missing.cnf"},
        {option_file("[client]\nsocket=" + server_->socket() + "\n"), mysqltest::Password, meb_,
         116607, "Could not find the MySQL port number"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.names);
        Answer a(console, connect_request("mysql connect message", row.cnf, row.password, row.meb));
        ASSERT_TRUE(a.failed());
        if (row.number) {
            EXPECT_EQ(a.number(), row.number) << a.text();
        }
        EXPECT_NE(a.text().find(row.names), std::string::npos) << a.text();
        EXPECT_EQ(gt_error_severity(a.msg.u.error), 4);
        EXPECT_EQ(gt_error_reason(a.msg.u.error), 43);
    }
    // Every connection was closed with its message.
    EXPECT_EQ(connectors_left(), 0);
    EXPECT_EQ(console.disconnect(), 0);
}

// SHOW TABLE STATUS of the test database by the mariadb client, as
// column to value.
std::map<std::string, std::string> table_status(const mysqltest::MariaDbServer &server)
{
    const std::string dir = testutil::make_temp_dir("mysqlagent_show.");
    std::ofstream(dir + "/my.cnf") << "[client]\nuser=krix\npassword=\"p#ss \\\"w\\\" 'd' x\"\n";
    const std::string out = testutil::run_output(
        "mariadb --defaults-file=" + dir + "/my.cnf --socket=" + server.socket() +
        " --batch -e 'SHOW TABLE STATUS FROM `krix``db`' 2>&1");
    testutil::remove_tree(dir);
    std::istringstream in(out);
    std::string head, row;
    std::getline(in, head);
    std::getline(in, row);
    std::map<std::string, std::string> cols;
    std::istringstream hs(head), rs(row);
    for (std::string h, v; std::getline(hs, h, '\t');) {
        std::getline(rs, v, '\t');
        if (v != "NULL")
            cols[h] = v;
    }
    return cols;
}

TEST_F(MysqlAgentInstance, InstanceVisibilityListsTheTablesWithTheirStatus)
{
    Console console(false, host_.setup());
    Answer a(console,
             connect_request("mysql instance visibility message", cnf_, mysqltest::Password, meb_));
    ASSERT_TRUE(a.ok()) << a.text();
    ASSERT_EQ(a.objects().size(), 1u);
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "instance_name");
    EXPECT_EQ(string_of(a.first()->attrs, "name"), std::string(host) + " : 3307");
    gt_attrlist_t db = nullptr;
    for (gt_attrlist_t d : lists_of(a.first()->attrs, "children"))
        if (string_of(d, "name") == mysqltest::Database)
            db = d;
    ASSERT_NE(db, nullptr) << "no entry for the test database";
    EXPECT_EQ(string_of(db, "object_type"), "db_name");
    auto tables = lists_of(db, "children");
    ASSERT_EQ(tables.size(), 1u);
    auto entry = strings_map(tables[0]);
    EXPECT_EQ(entry["name"], "t1");
    EXPECT_EQ(entry["object_type"], "table_name");
    const auto oracle = table_status(*server_);
    ASSERT_EQ(oracle.at("Name"), "t1");
    // The columns that do not move between two looks at an idle table.
    for (const char *col :
         {"Name", "Engine", "Version", "Row_format", "Collation", "Create_options"})
        if (oracle.count(col)) {
            EXPECT_EQ(entry[col], oracle.at(col)) << col;
        }
    for (const auto &[col, value] : oracle)
        EXPECT_TRUE(entry.count(col)) << "column " << col << " is missing";
    // Without the password: 140601, no object.
    Answer bad(console, connect_request("mysql instance visibility message", cnf_, nullptr, meb_));
    ASSERT_TRUE(bad.failed());
    EXPECT_EQ(bad.number(), 140601);
    EXPECT_EQ(connectors_left(), 0);
    EXPECT_EQ(console.disconnect(), 0);
}

// At the highest debug level the password of a connection and of an
// instance look-up is in no file of the agent's trees.
TEST_F(MysqlAgentInstance, ThePasswordIsInNoFileAtDebugLevelNine)
{
    Console console(true, host_.setup());
    for (const char *type : {"mysql connect message", "mysql instance visibility message"}) {
        Answer a(console, connect_request(type, cnf_, mysqltest::Password, meb_));
        EXPECT_TRUE(a.ok()) << type << ": " << a.text();
    }
    const std::string dir = console.agent.dir;
    EXPECT_EQ(console.disconnect(), 0);
    EXPECT_FALSE(testutil::files_holding(dir, "Entering mysqlra_connect.").empty())
        << "no debug output at level 9";
    for (const std::string &root : {dir, host_.root})
        EXPECT_EQ(testutil::files_holding(root, mysqltest::Password), std::vector<std::string>{})
            << root;
}

gt_obj_t *user_request(const char *user, const char *dir)
{
    gt_obj_t *req = request("MYSQLRA_MESSAGE_VERIFY_OS_USER");
    if (user)
        gt_obj_setstring(req, "MYSQL_OS_USER", user);
    if (dir)
        gt_obj_setstring(req, "MYSQL_BACKUP_DATADIR", dir);
    return req;
}

TEST_F(MysqlAgentInstance, OsUserPassesForTheDataDirectorysOwnerOnly)
{
    struct stat st {};
    ASSERT_EQ(stat(server_->datadir().c_str(), &st), 0);
    const passwd *owner = getpwuid(st.st_uid);
    ASSERT_NE(owner, nullptr);
    const std::string owner_name = owner->pw_name;
    ASSERT_NE(owner_name, "nobody");
    const std::string datadir = server_->datadir();
    Console console(false, host_.setup());
    struct Row {
        const char *user;
        const char *dir;
        int number;
    } const rows[] = {
        {owner_name.c_str(), datadir.c_str(), 0},
        {"nobody", datadir.c_str(), 166943},
        {"nobody", "", 0},  // no directory to check
        {"nobody", "/nonexistent/dir", 166943},
        {"no-such-user-krix", datadir.c_str(), 163571},
        {nullptr, datadir.c_str(), 163572},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.user ? row.user : "(none)") + " " + row.dir);
        Answer a(console, user_request(row.user, row.dir));
        if (row.number == 0) {
            EXPECT_TRUE(a.ok()) << a.text();
            EXPECT_TRUE(a.objects().empty());
        } else {
            ASSERT_TRUE(a.failed());
            EXPECT_EQ(a.number(), row.number) << a.text();
        }
    }
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(MysqlAgentPermission, OwnerThenGroupThenOthers)
{
    struct Row {
        uint32_t uid, gid, owner, group, mode;
        bool full;
    } const rows[] = {
        {5, 6, 7, 6, 0770, true},  {5, 6, 7, 6, 0750, false}, {5, 6, 7, 8, 0777, true},
        {5, 6, 5, 8, 0700, true},  {5, 6, 5, 6, 0670, true},  {5, 6, 5, 8, 0677, true},
        {5, 6, 5, 8, 0500, false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(mysqlra_full_permission(r.uid, r.gid, r.owner, r.group, r.mode), r.full)
            << std::oct << r.mode;
}

// The agent copied beside its two jars, where "get plugin" reads them.
TEST(MysqlAgentHooks, PluginFeaturesAndLookup)
{
    Host host;
    const std::string dir = testutil::make_temp_dir("mysqlagent_bin.");
    ASSERT_EQ(system(("cp " KRIXMYSQLAGENT " '" + dir + "/krixmysqlagent'").c_str()), 0);
    std::ofstream(dir + "/mysqlra.jar") << "jar one";
    std::ofstream(dir + "/mysqlra_res.jar") << "jar two, longer";
    AgentSetup setup = host.setup();
    setup.program = dir + "/krixmysqlagent";
    Console console(false, setup);
    struct Row {
        const char *feature;
        const char *cls;
    } const rows[] = {
        {"Configuration", "COM.zentro.remagents.mysqlra.backup.MySQLConfigWizardPlugin"},
        {"recover", "COM.zentro.remagents.mysqlra.recover.MySQLRecoverWizardPlugin"},
        {"Backup", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.feature);
        gt_obj_t *req = request("get plugin");
        gt_obj_setstring(req, "features", row.feature);
        Answer a(console, req);
        if (!row.cls) {
            ASSERT_TRUE(a.failed());
            EXPECT_EQ(gt_error_severity(a.msg.u.error), 16);
            EXPECT_EQ(gt_error_reason(a.msg.u.error), 36);
            continue;
        }
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_NE(a.first(), nullptr);
        EXPECT_EQ(string_of(a.first()->attrs, "main classname"), row.cls);
        std::vector<uint32_t> sizes;
        gt_attr_t *jars = nullptr;
        ASSERT_TRUE(gt_attrlist_findattr(a.first()->attrs, &jars, "plugin jars"));
        for (gt_valnode *v = jars->values; v; v = v->next)
            sizes.push_back(gt_val_size(v->val));
        EXPECT_EQ(sizes, (std::vector<uint32_t>{7, 15}));
    }
    EXPECT_EQ(console.disconnect(), 0);
    testutil::remove_tree(dir);
}

// The command line is judged in order before anything starts: help with 0, a
// refused option, a missing value or a missing console channel with 1; -C
// (the connection check) needs no channel.
TEST(MysqlAgentHooks, TheCommandLineIsJudgedFirst)
{
    const std::string usage = "usage: krixmysqlagent [-D level] [-i | -u]\nStarted by the "
                              "console server: serves the MySQL wizards over the channel of "
                              "QVR_STD_MSG_FD.\n";
    const std::string refused = "krixmysqlagent: ";
    const std::string no_channel = refused +
                                   "QVR_STD_MSG_FD is not set: the console server starts this "
                                   "agent.\n" +
                                   usage;
    testutil::expect_command_lines(KRIXMYSQLAGENT,
                                   {{"--help", 0, usage, ""},
                                    {"-D 3 plain --help", 0, usage, ""},
                                    {"-C -x --help", 1, "",
                                     refused + "unknown option -x\n" + usage},
                                    {"-D", 1, "", refused + "option -D needs a value\n" + usage},
                                    {"-D3", 1, "", no_channel},
                                    {"", 1, "", no_channel}});
}

// The agent leaves the browse engine's expansion alone: a nonzero answer would
// stop every expansion of the saved directories.
TEST(MysqlAgentHooks, TheBrowseExpansionIsNeverStopped)
{
    browse_entry entry{};
    EXPECT_EQ(expand_check("/var/lib/mysql/sales", &entry), 0);
    EXPECT_EQ(expand_check("<*QC*>Not found: /var/lib/mysql/sales", &entry), 0);
}

}  // namespace
