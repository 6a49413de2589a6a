// The OCI binding, connects and statements against the stand-in libclntsh.so.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oci.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "messages/debug.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

class OciTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qjoci");
        ASSERT_FALSE(dir.empty());
        fixture = dir + "/fixture";
        log = dir + "/calls.log";
        setenv("FAKEOCI_FIXTURE", fixture.c_str(), 1);
        setenv("FAKEOCI_LOG", log.c_str(), 1);
        unsetenv("QVR_OCI_LIBRARY");
        unsetenv("ORACLE_SID");
        write_fixture("");
        db = qj_oci_create_database();
    }
    void TearDown() override
    {
        qj_oci_disconnect(db);
        qj_oci_destroy_database(&db);
        EXPECT_EQ(db, nullptr);
    }
    void write_fixture(const std::string &text) const { std::ofstream(fixture) << text; }
    std::vector<std::string> log_lines(const std::string &prefix) const
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(log));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // A database-authenticated connect to "ORCL" as the test's user.
    int connect_db(const char *password = "secret", ub4 mode = OCI_SYSDBA)
    {
        qj_oci_set_oracle_home(db, FAKEOCI_FULL_HOME);
        qj_oci_add_credentials(db, "rman", password, "ORCL");
        return qj_oci_connect(db, OCI_DATABASE_AUTHENTICATION, mode);
    }

    std::string dir, fixture, log;
    qj_oci_database *db = nullptr;
};

TEST_F(OciTest, LibraryIsFoundInTheHomeAndBound)
{
    struct Case {
        const char *home;
        int rc;
        bool date_to_text;
        const char *error;
    } cases[] = {
        {FAKEOCI_FULL_HOME, 0, true, nullptr},
        {FAKEOCI_NODATE_HOME, 0, false, nullptr},  // found under lib, lacks OCIDateToText
        {FAKEOCI_NONLS_HOME, -1, false, "Unable to find function OCIEnvNlsCreate()"},
    };
    for (const Case &c : cases) {
        qj_oci_database *h = qj_oci_create_database();
        qj_oci_set_oracle_home(h, c.home);
        EXPECT_STREQ(getenv("ORACLE_HOME"), c.home);
        EXPECT_EQ(qj_oci_loadlib(h), c.rc) << c.home;
        if (c.rc == 0) {
            EXPECT_NE(h->functions->OCIEnvNlsCreate, nullptr);
            EXPECT_NE(h->functions->OCICacheFree, nullptr);
            EXPECT_EQ(h->functions->OCIDateToText != nullptr, c.date_to_text) << c.home;
            EXPECT_EQ(qj_oci_loadlib(h), 0) << "loaded once, good again";
        } else {
            ASSERT_NE(h->error_text, nullptr);
            EXPECT_STREQ(h->error_text, c.error);
        }
        qj_oci_destroy_database(&h);
    }
}

TEST_F(OciTest, Lib64IsPreferredAndAMissingLibraryNamesTheHome)
{
    // lib64 holds the library, lib an unloadable file: only lib64 may be tried.
    const std::string home = dir + "/home";
    ASSERT_EQ(system(("mkdir -p " + home + "/lib64 " + home + "/lib && ln -s " + FAKEOCI_FULL_HOME +
                      "/lib64/libclntsh.so " + home + "/lib64/libclntsh.so && echo junk >" + home +
                      "/lib/libclntsh.so")
                         .c_str()),
              0);
    qj_oci_set_oracle_home(db, home.c_str());
    EXPECT_EQ(load_oci_library(db), 0);

    const std::string empty = dir + "/empty";
    ASSERT_EQ(system(("mkdir -p " + empty).c_str()), 0);
    qj_oci_database *h = qj_oci_create_database();
    qj_oci_set_oracle_home(h, empty.c_str());
    EXPECT_EQ(qj_oci_loadlib(h), -1);
    ASSERT_NE(h->error_text, nullptr);
    EXPECT_EQ(std::string(h->error_text),
              "Unable to find Oracle client library under " + empty + "/lib");
    // A junk file where the library should be: the loader's reason is kept.
    const std::string junk_home = dir + "/junk";
    ASSERT_EQ(system(("mkdir -p " + junk_home + "/lib && echo junk >" + junk_home +
                      "/lib/libclntsh.so")
                         .c_str()),
              0);
    qj_oci_set_oracle_home(h, junk_home.c_str());
    EXPECT_EQ(qj_oci_loadlib(h), -1);
    EXPECT_EQ(std::string(h->error_text),
              "Could not load library(\"" + junk_home + "/lib/libclntsh.so\")");
    qj_oci_destroy_database(&h);

    qj_oci_database *none = qj_oci_create_database();
    EXPECT_EQ(qj_oci_loadlib(none), -1);
    ASSERT_NE(none->error_text, nullptr);
    EXPECT_STREQ(none->error_text, "ORACLE_HOME is not set.");
    EXPECT_EQ(qj_oci_connect(none, OCI_DATABASE_AUTHENTICATION, OCI_DEFAULT), -1);
    EXPECT_STREQ(none->error_text, "Please set ORACLE_HOME environment variable.");
    qj_oci_destroy_database(&none);
    qj_oci_destroy_database(&none);  // a none pointer: nothing
}

TEST_F(OciTest, QvrOciLibraryOverridesTheHome)
{
    const std::string empty = dir + "/nohome";
    qj_oci_set_oracle_home(db, empty.c_str());
    setenv("QVR_OCI_LIBRARY", FAKEOCI_NODATE_HOME "/lib/libclntsh.so", 1);
    EXPECT_EQ(load_oci_library(db), 0);
    EXPECT_EQ(db->functions->OCIDateToText, nullptr);
    setenv("QVR_OCI_LIBRARY", (dir + "/missing.so").c_str(), 1);
    qj_oci_set_oracle_home(db, FAKEOCI_FULL_HOME);
    EXPECT_EQ(load_oci_library(db), -1);  // the home is not tried
    EXPECT_EQ(db->error_text, nullptr);
    unsetenv("QVR_OCI_LIBRARY");
}

TEST_F(OciTest, CredentialsKeepTheOldPasswordAndNeverLogIt)
{
    const int old = Debug;
    Debug = 12;
    const std::string out = testutil::capture_stderr(dir + "/stderr", [&] {
        qj_oci_add_credentials(db, "scott", "tiger99", "ORCL");
        qj_oci_add_credentials(db, "", "", nullptr);
    });
    Debug = old;
    EXPECT_STREQ(db->credentials->user_name, "scott");
    EXPECT_STREQ(db->credentials->password, "tiger99");
    EXPECT_STREQ(db->credentials->net_service_name, "ORCL");
    EXPECT_EQ(out.find("tiger99"), std::string::npos) << out;
    EXPECT_NE(out.find("password = *******"), std::string::npos) << out;
    qj_oci_add_credentials(nullptr, "x", "y", "z");  // no handle: nothing
}

TEST_F(OciTest, PrivilegedConnectFallsBackToSysdba)
{
    struct Case {
        const char *fixture;
        int rc;
        int sysbackup;
        std::vector<std::string> modes;
    } cases[] = {
        {"", 0, 1, {"0x20000"}},
        {"refuse SYSBKP\n", 0, 0, {"0x20000", "0x2"}},
        {"refuse SYSBKP\nrefuse SYSDBA\n", -1, 0, {"0x20000", "0x2"}},
    };
    for (const Case &c : cases) {
        write_fixture(c.fixture);
        ASSERT_EQ(system(("rm -f " + log).c_str()), 0);
        qj_oci_set_oracle_home(db, FAKEOCI_FULL_HOME);
        qj_oci_add_credentials(db, "rman", "secret", "ORCL");
        db->sysbackup = -1;
        EXPECT_EQ(qj_oci_connect_as_sysdba_or_sysbkp(db, OCI_DATABASE_AUTHENTICATION), c.rc)
            << c.fixture;
        if (c.rc == 0) {
            EXPECT_EQ(db->sysbackup, c.sysbackup) << c.fixture;
        }
        const auto sessions = log_lines("session ");
        ASSERT_EQ(sessions.size(), c.modes.size()) << c.fixture;
        for (size_t i = 0; i < sessions.size(); ++i)
            EXPECT_NE(sessions[i].find(" mode=" + c.modes[i] + " "), std::string::npos)
                << sessions[i];
        // Each attempt starts from a new environment.
        EXPECT_EQ(log_lines("env mode=2").size(), c.modes.size());
        if (c.rc != 0) {
            ASSERT_NE(qj_oci_get_error_message(db), nullptr);
            EXPECT_NE(std::string(qj_oci_get_error_message(db)).find("ORA-01031"),
                      std::string::npos);
        }
        qj_oci_disconnect(db);
    }
}

TEST_F(OciTest, WrongPasswordGivesTheAdvice)
{
    write_fixture("password secret\n");
    EXPECT_EQ(connect_db("wrong"), -1);
    const char *text = qj_oci_get_error_message(db);
    ASSERT_NE(text, nullptr);
    const std::string t = text;
    EXPECT_EQ(t.rfind("ORA-01017", 0), 0u) << t;
    EXPECT_NE(t.find("rman target USER/PASSWD@SID."), std::string::npos) << t;
    qj_oci_disconnect(db);

    EXPECT_EQ(connect_db("secret"), 0);
    auto sessions = log_lines("session ");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[1].find("cred=1 mode=0x2 user=<rman> password=set"), std::string::npos)
        << sessions[1];
    EXPECT_EQ(log_lines("attach name=<ORCL>").size(), 2u);
    EXPECT_EQ(testutil::read_file(log).find("secret"), std::string::npos);
}

TEST_F(OciTest, EmptyPasswordUsesExternalCredentials)
{
    qj_oci_set_oracle_home(db, FAKEOCI_FULL_HOME);
    qj_oci_add_credentials(db, "rman", nullptr, "ORCL");
    EXPECT_EQ(qj_oci_connect(db, OCI_DATABASE_AUTHENTICATION, OCI_DEFAULT), 0);
    auto sessions = log_lines("session ");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_NE(sessions[0].find("cred=2 mode=0x0 user=<> password=none"), std::string::npos)
        << sessions[0];
}

TEST_F(OciTest, DatabaseConnectWithoutNetServiceNameFails)
{
    qj_oci_set_oracle_home(db, FAKEOCI_FULL_HOME);
    qj_oci_add_credentials(db, "rman", "secret", nullptr);
    EXPECT_EQ(qj_oci_connect(db, OCI_DATABASE_AUTHENTICATION, OCI_SYSDBA), -1);
    EXPECT_TRUE(log_lines("attach").empty());
    ASSERT_NE(qj_oci_get_error_message(db), nullptr);
}

TEST_F(OciTest, StatementsAnswerRowsNullsAndNoData)
{
    write_fixture("stmt select name, file#, creation_time from v$datafile where ts# = :1\n"
                  "row /u01/system01.dbf\t1\t2024-03-05 10:11:12\n"
                  "row /u01/sysaux01.dbf\t3\t2024-03-06 00:00:00\n"
                  "stmt select dbid from v$database\n"
                  "row \\N\n"
                  "stmt select handle from v$backup_piece where handle = :1\n"
                  "stmt select broken from nowhere\n"
                  "fail 904 \"BROKEN\": invalid identifier\n");
    ASSERT_EQ(connect_db(), 0);

    char name[513] = "";
    unsigned char number[OCI_NUMBER_SIZE] = {};
    unsigned char date[8] = {};
    int32_t ts = 7;
    qj_oci_column binds[] = {{&ts, sizeof ts, SQLT_INT}, {nullptr, 0, 0}};
    qj_oci_column defines[] = {{name, sizeof name, SQLT_STR},
                               {number, sizeof number, SQLT_VNU},
                               {date, sizeof date, SQLT_ODT},
                               {nullptr, 0, 0}};
    int32_t code = -1;
    tqv_error_t err =
        qj_oci_run_sql_stmt(nullptr, db,
                            "select name, file#, creation_time from v$datafile where ts# = :1",
                            binds, defines, &code);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(name, "/u01/system01.dbf");
    uint32_t file_no = 0;
    EXPECT_EQ(qj_oci_number_to_int(db, reinterpret_cast<OCINumber *>(number), 4, 0, &file_no), 0);
    EXPECT_EQ(file_no, 1u);
    ub4 size = 64;
    OraText text[64];
    ASSERT_NE(db->functions->OCIDateToText, nullptr);
    EXPECT_EQ(db->functions->OCIDateToText(db->handles->error, reinterpret_cast<OCIDate *>(date),
                                           nullptr, 0, nullptr, 0, &size, text),
              OCI_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "2024-03-05 10:11:12");
    EXPECT_EQ(db->functions->OCIStmtFetch(db->handles->stmt, db->handles->error, 1, OCI_FETCH_NEXT,
                                          OCI_DEFAULT),
              OCI_SUCCESS);
    EXPECT_STREQ(name, "/u01/sysaux01.dbf");
    EXPECT_EQ(db->functions->OCIStmtFetch(db->handles->stmt, db->handles->error, 1, OCI_FETCH_NEXT,
                                          OCI_DEFAULT),
              OCI_NO_DATA);
    EXPECT_EQ(log_lines("bind 1 type=3 value=<7>").size(), 1u);
    EXPECT_EQ(qj_oci_exec_stmt(db,
                               "select name, file#, creation_time from v$datafile where ts# = :1"),
              0);

    // A NULL where a number is due: no error, out code 1405.
    unsigned char dbid[OCI_NUMBER_SIZE] = {0xEE};
    qj_oci_column one[] = {{dbid, sizeof dbid, SQLT_VNU}, {nullptr, 0, 0}};
    err = qj_oci_run_sql_stmt(nullptr, db, "select dbid from v$database", nullptr, one, &code);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(code, 1405);
    uint64_t value = 0;
    EXPECT_EQ(qj_oci_number_to_int(db, reinterpret_cast<OCINumber *>(dbid), 8, 0, &value), -1);

    // No row: code 100, the buffers keep what they held; the handle arrives as a bind.
    char handle[] = "p'1";
    char out[64] = "earlier";
    qj_oci_column hb[] = {{handle, sizeof handle, SQLT_STR}, {nullptr, 0, 0}};
    qj_oci_column hd[] = {{out, sizeof out, SQLT_STR}, {nullptr, 0, 0}};
    err = qj_oci_run_sql_stmt(nullptr, db, "select handle from v$backup_piece where handle = :1",
                              hb, hd, &code);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(code, 100);
    EXPECT_STREQ(out, "earlier");
    EXPECT_EQ(log_lines("bind 1 type=5 value=<p'1>").size(), 1u);
    EXPECT_EQ(qj_oci_exec_stmt(db, "select handle from v$backup_piece where handle = :1"),
              OCI_NO_DATA);

    // A failing statement: 44478 with the statement and Oracle's text.
    err = qj_oci_run_sql_stmt(nullptr, db, "select broken from nowhere", nullptr, hd, &code);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(code, 904);
    char *msg = tqv_error_get_ascii_text(err);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "The SQL statement \"select broken from nowhere\" could not execute "
                      "because:\n ORA-00904: \"BROKEN\": invalid identifier");
    free(msg);
    tqv_error_destroy(err);
    EXPECT_EQ(qj_oci_exec_stmt(db, "select broken from nowhere"), -1);

    err = qj_oci_run_sql_stmt(nullptr, nullptr, "select 1 from dual", nullptr, nullptr, &code);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 13);
    tqv_error_destroy(err);
}

TEST_F(OciTest, DisconnectFreesTheHandlesAndAllowsAReconnect)
{
    ASSERT_EQ(connect_db(), 0);
    qj_oci_disconnect(db);
    EXPECT_EQ(db->handles->env, nullptr);
    EXPECT_EQ(db->handles->stmt, nullptr);
    EXPECT_EQ(db->handles->session, nullptr);
    EXPECT_EQ(log_lines("session_end").size(), 1u);
    EXPECT_EQ(log_lines("free type=").size(), 6u);
    EXPECT_NE(db->functions->OCIEnvCreate, nullptr);  // the library stays bound
    EXPECT_EQ(qj_oci_connect(db, OCI_DATABASE_AUTHENTICATION, OCI_SYSDBA), 0);
}

TEST_F(OciTest, ResultListsAppendAndFind)
{
    qj_oci_add_tablespace_datafile(&db->tablespaces, "SYSTEM", "/u01/a.dbf");
    qj_oci_add_tablespace_datafile(&db->tablespaces, "USERS", "/u01/b.dbf");
    qj_oci_add_tablespace_datafile(&db->tablespaces, "SYSTEM", "/u01/c.dbf");
    qj_oci_add_tablespace_datafile(&db->tablespaces, "system", "");
    ASSERT_NE(db->tablespaces, nullptr);
    EXPECT_STREQ(db->tablespaces->name, "SYSTEM");
    ASSERT_NE(db->tablespaces->datafiles->next, nullptr);
    EXPECT_STREQ(db->tablespaces->datafiles->next->file_name, "/u01/c.dbf");
    ASSERT_NE(db->tablespaces->next, nullptr);
    EXPECT_EQ(db->tablespaces->next->next, nullptr);
    qj_oci_add_log_group(&db->log_groups, 1, "52428800");
    qj_oci_add_log_group(&db->log_groups, 1, "1");
    qj_oci_add_log_group(&db->log_groups, 2, "");
    ASSERT_NE(db->log_groups, nullptr);
    EXPECT_EQ(db->log_groups->next, nullptr);
    qj_oci_add_container_datafile(&db->containers, "PDB1", 3, "/u01/p1.dbf");
    qj_oci_add_container_datafile(&db->containers, "PDB1", 9, "/u01/p2.dbf");
    EXPECT_EQ(db->containers->container_id, 3);
    qj_oci_add_catalog_db(&db->catalog_databases, "ORCL", 1, 2, 3);
    qj_oci_add_catalog_db(&db->catalog_databases, "", 1, 2, 3);
    EXPECT_EQ(db->catalog_databases->next, nullptr);
    qj_oci_add_log_member(&db->log_members, "/u01/redo01.log", 1);
    qj_oci_add_log_member(&db->log_members, "", 2);
    qj_oci_add_file_node(&db->temp_files, "/u01/temp01.dbf");
    qj_oci_add_file_node(&db->temp_files, "");
    qj_oci_add_file_node(&db->temp_files, nullptr);
    qj_oci_add_file_node(nullptr, "/u01/temp02.dbf");
    qj_oci_add_file_node(&db->control_files, "/u01/control01.ctl");
    qj_oci_add_file_node(&db->control_files, "/u01/control02.ctl");
    ASSERT_NE(db->log_members, nullptr);
    EXPECT_STREQ(db->log_members->file_name, "/u01/redo01.log");
    EXPECT_EQ(db->log_members->group, 1);
    EXPECT_EQ(db->log_members->next, nullptr);
    ASSERT_NE(db->temp_files, nullptr);
    EXPECT_STREQ(db->temp_files->file_name, "/u01/temp01.dbf");
    EXPECT_EQ(db->temp_files->next, nullptr);
    ASSERT_NE(db->control_files, nullptr);
    ASSERT_NE(db->control_files->next, nullptr);
    EXPECT_STREQ(db->control_files->next->file_name, "/u01/control02.ctl");
}

// The Oracle user "krixora" (primary group oinstall, also in dba), seen only
// inside a child with its own mount namespace.
std::string with_oracle_user(const std::string &dir, const std::function<std::string()> &body)
{
    return in_child([&]() -> std::string {
        const std::string passwd = dir + "/passwd", group = dir + "/group";
        {
            std::ifstream in("/etc/passwd");
            std::ofstream out(passwd);
            out << in.rdbuf() << "krixora:x:54321:54321::/nonexistent:/bin/false\n";
        }
        {
            std::ifstream in("/etc/group");
            std::ofstream out(group);
            out << in.rdbuf() << "oinstall:x:54321:\ndba:x:54322:krixora\n";
        }
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            return "no private mount";
        return body();
    });
}

TEST_F(OciTest, OsConnectCarriesTheUsersGroupsAndRestoresIds)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // The primary group is refused, the second group (dba) accepted.
    write_fixture("ext_gid 54322\n");
    EXPECT_EQ(with_oracle_user(dir,
                               [&]() -> std::string {
                                   const std::string before = testutil::run_output("id");
                                   qj_oci_set_oracle_home(db, FAKEOCI_FULL_HOME);
                                   qj_oci_add_credentials(db, "krixora", nullptr, "ORCL");
                                   std::string bad;
                                   if (qj_oci_connect_as_sysdba_or_sysbkp(db,
                                                                          OCI_OS_AUTHENTICATION) !=
                                       0)
                                       bad += "connect failed; ";
                                   if (db->sysbackup != 1)
                                       bad += "not SYSBACKUP; ";
                                   if (testutil::run_output("id") != before)
                                       bad += "ids changed: " + testutil::run_output("id");
                                   return bad;
                               }),
              "");
    const auto sessions = log_lines("session ");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0].find("cred=2 mode=0x20000"), std::string::npos) << sessions[0];
    EXPECT_NE(sessions[0].find("ruid=54321 euid=0 rgid=54321 egid=0 groups=54321,54322"),
              std::string::npos)
        << sessions[0];
    EXPECT_NE(sessions[1].find("ruid=54321 euid=0 rgid=54322 egid=0 groups=54321,54322"),
              std::string::npos)
        << sessions[1];
    // The local instance: an empty server name, ORACLE_SID from the net service name.
    EXPECT_EQ(log_lines("attach name=<> sid=<ORCL>").size(), 2u);
}

TEST_F(OciTest, FailedOsConnectRestoresIdsToo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    write_fixture("ext_gid 99999\n");
    EXPECT_EQ(with_oracle_user(dir,
                               [&]() -> std::string {
                                   const std::string before = testutil::run_output("id");
                                   qj_oci_set_oracle_home(db, FAKEOCI_FULL_HOME);
                                   qj_oci_add_credentials(db, "krixora", nullptr, "ORCL");
                                   std::string bad;
                                   if (qj_oci_connect(db, OCI_OS_AUTHENTICATION, OCI_SYSDBA) == 0)
                                       bad += "connected; ";
                                   qj_oci_add_credentials(db, "krix-nobody-here", nullptr, nullptr);
                                   if (qj_oci_connect(db, OCI_OS_AUTHENTICATION, OCI_SYSDBA) == 0)
                                       bad += "unknown user connected; ";
                                   if (testutil::run_output("id") != before)
                                       bad += "ids changed: " + testutil::run_output("id");
                                   return bad;
                               }),
              "");
    // Both of the user's groups were tried.
    EXPECT_EQ(log_lines("session ").size(), 2u);
}

TEST(OciGroups, ComeFromTheGroupDatabase)
{
    const std::vector<gid_t> root = obtainSecondaryGroupID("root", 0);
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root[0], 0u);
    std::string id_g = testutil::run_output("id -G root");
    std::istringstream in(id_g);
    std::vector<gid_t> expected;
    for (gid_t g; in >> g;)
        expected.push_back(g);
    EXPECT_EQ(root, expected);
    // An unknown user has only the group it is given.
    EXPECT_EQ(obtainSecondaryGroupID("krix-nobody-here", 7), std::vector<gid_t>{7});
}

}  // namespace
