// The instance information queries against the stand-in libclntsh.so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/oracle/oci/qj_oci.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/oci/qj_oci_info.h"
#include "testutil/testfiles.h"

namespace {

const char LOGS[] = "stmt select group#, member from v$logfile\n"
                    "row 1\t/u01/redo01a.log\n"
                    "row 1\t/u01/redo01b.log\n"
                    "row 2\t/u01/redo02a.log\n"
                    "stmt select group#, bytes from v$log\n"
                    "row 1\t4294967296\n"
                    "row 1\t7\n"
                    "row 2\t52428800\n"
                    "stmt select name from v$tempfile\n";

class OciInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qjociinfo");
        ASSERT_FALSE(dir.empty());
        setenv("FAKEOCI_FIXTURE", (dir + "/fixture").c_str(), 1);
        setenv("FAKEOCI_LOG", (dir + "/calls.log").c_str(), 1);
        unsetenv("QVR_OCI_LIBRARY");
        db = qj_oci_create_database();
    }
    void TearDown() override
    {
        qj_oci_disconnect(db);
        qj_oci_destroy_database(&db);
    }
    void connect(const std::string &fixture)
    {
        std::ofstream(dir + "/fixture") << fixture;
        qj_oci_set_oracle_home(db, FAKEOCI_FULL_HOME);
        qj_oci_add_credentials(db, "sys", "secret", "ORCL");
        ASSERT_EQ(qj_oci_connect(db, OCI_DATABASE_AUTHENTICATION, OCI_SYSDBA), 0);
    }
    std::string calls() const { return testutil::read_file(dir + "/calls.log"); }

    std::string dir;
    qj_oci_database *db = nullptr;
};

TEST_F(OciInfoTest, Version11ListsTablespacesAndTheLogChain)
{
    connect(std::string("stmt select status, version, instance_name from v$instance\n"
                        "row OPEN\t11.2.0.4.0\torcl\n"
                        "stmt select tbsp.name, datafile.name from v$tablespace tbsp, "
                        "v$datafile datafile where datafile.ts# = tbsp.ts#\n"
                        "row SYSTEM\t/u01/system01.dbf\n"
                        "row USERS\t/u01/users01.dbf\n"
                        "row \t/u01/orphan.dbf\n"
                        "row SYSTEM\t/u01/system02.dbf\n") +
            LOGS);
    EXPECT_EQ(qj_oci_read_tablespaces(db, 0), 0);
    EXPECT_STREQ(db->status, "OPEN");
    EXPECT_STREQ(db->version, "11.2.0.4.0");
    EXPECT_STREQ(db->instance_name, "orcl");
    EXPECT_EQ(db->container_database, 0);
    EXPECT_EQ(calls().find("select cdb"), std::string::npos);  // never asked below 12
    std::string tbs;
    for (const qj_oci_tablespace *t = db->tablespaces; t; t = t->next) {
        tbs += std::string(t->name) + ":";
        for (const qj_oci_datafile *d = t->datafiles; d; d = d->next)
            tbs += std::string(" ") + d->file_name;
        tbs += ";";
    }
    EXPECT_EQ(tbs, "SYSTEM: /u01/system01.dbf /u01/system02.dbf;USERS: /u01/users01.dbf;?: "
                   "/u01/orphan.dbf;");
    int members = 0;
    for (const qj_oci_log_member *m = db->log_members; m; m = m->next)
        ++members;
    EXPECT_EQ(members, 3);
    ASSERT_NE(db->log_groups, nullptr);
    EXPECT_EQ(db->log_groups->group, 1);
    EXPECT_STREQ(db->log_groups->size, "4294967296");  // the first size of a group is kept
    ASSERT_NE(db->log_groups->next, nullptr);
    EXPECT_STREQ(db->log_groups->next->size, "52428800");
    EXPECT_EQ(db->log_groups->next->next, nullptr);
    EXPECT_EQ(db->temp_files, nullptr);  // no temp files: the chain still succeeds

    // The lists go with their heads.
    qj_oci_free_db_lists(db);
    EXPECT_EQ(db->tablespaces, nullptr);
    EXPECT_EQ(db->log_groups, nullptr);

    // A refused listing fails with the database's own text kept.
    qj_oci_disconnect(db);
    connect(std::string("stmt select status, version, instance_name from v$instance\n"
                        "row OPEN\t11.2.0.4.0\torcl\n") +
            LOGS);
    EXPECT_EQ(qj_oci_read_tablespaces(db, 0), -1);
    ASSERT_NE(db->error_text, nullptr);
    EXPECT_NE(std::string(db->error_text).find("ORA-00942"), std::string::npos) << db->error_text;
}

TEST_F(OciInfoTest, ContainerDatabaseListsContainersAndOnlyStartedFails)
{
    connect(std::string("stmt select status, version, instance_name from v$instance\n"
                        "row OPEN\t12.2.0.1.0\tcdb1\n"
                        "stmt select cdb from v$database\n"
                        "row YES\n"
                        "stmt select con.con_id, con.name, df.name from v$containers con, "
                        "v$datafile df where con.con_id = df.con_id order by con.con_id, "
                        "df.file#\n"
                        "row 1\tCDB$ROOT\t/u01/system01.dbf\n"
                        "row 3\tPDB1\t/u01/pdb1.dbf\n"
                        "row 4\t\t/u01/unnamed.dbf\n") +
            LOGS);
    EXPECT_EQ(get_tbsp_and_datafiles(db), 0);
    EXPECT_EQ(db->container_database, 1);
    std::string cons;
    for (const qj_oci_container *c = db->containers; c; c = c->next)
        cons += std::string(c->name) + "/" + std::to_string(c->container_id) + " ";
    EXPECT_EQ(cons, "CDB$ROOT/1 PDB1/3 ?/4 ");
    EXPECT_EQ(db->tablespaces, nullptr);

    qj_oci_disconnect(db);
    connect("stmt select status, version, instance_name from v$instance\n"
            "row STARTED\t19.0.0.0.0\tcdb1\n");
    EXPECT_EQ(get_tbsp_and_datafiles(db), -1);
    ASSERT_NE(db->error_text, nullptr);
    EXPECT_STREQ(db->error_text,
                 "Unable to obtain the list of database objects for 'ORCL': The database is not "
                 "mounted.");
}

TEST_F(OciInfoTest, NumbersArchiveDestinationAndProxyCopies)
{
    connect("stmt select current_scn from v$database\nrow 123456789012\n"
            "stmt select dbid from v$database\nrow 1234567890\n"
            "stmt select max(sequence#) from v$log\nrow 42\n"
            "stmt SELECT LOG_MODE FROM V$DATABASE\nrow ARCHIVELOG\n"
            "stmt SELECT DESTINATION FROM V$ARCHIVE_DEST WHERE STATUS='VALID'\n"
            "row /arch\nrow USE_DB_RECOVERY_FILE_DEST\nrow /never\n"
            "stmt SELECT NAME FROM V$RECOVERY_FILE_DEST\nrow /fra\n"
            "stmt SELECT RECID FROM V$PROXY_DATAFILE\n"
            "stmt SELECT RECID FROM RC_PROXY_DATAFILE\nrow 17\n"
            "stmt select NAME, TS#  from v$tablespace\nrow SYSTEM\t0\nrow USERS\t4\n");
    EXPECT_EQ(qj_oci_get_current_scn(db), 0);
    EXPECT_EQ(db->current_scn, 123456789012u);
    EXPECT_EQ(qj_oci_get_database_dbid(db), 0);
    EXPECT_EQ(db->dbid, 1234567890u);
    EXPECT_EQ(qj_oci_get_max_log_sequence(db), 0);
    EXPECT_EQ(db->max_log_sequence, 42u);
    EXPECT_EQ(qj_oci_query_arch_dest_fra(db), 0);
    ASSERT_NE(db->archive_destination, nullptr);
    EXPECT_STREQ(db->archive_destination, "/fra");
    EXPECT_EQ(find_proxy_copy(db, 1), 1);
    EXPECT_EQ(db->proxy_copies, 0);
    EXPECT_EQ(find_proxy_copy(db, 0), 1);
    EXPECT_EQ(db->proxy_copies, 1);
    EXPECT_EQ(qj_oci_read_tablespaces(db, 2), 0);
    ASSERT_NE(db->tablespaces, nullptr);
    ASSERT_NE(db->tablespaces->next, nullptr);
    EXPECT_EQ(db->tablespaces->next->ts_number, 4);
    // A statement the database refuses: -1, nothing stored.
    EXPECT_EQ(qj_oci_get_controlfiles(db), -1);
    EXPECT_EQ(db->control_files, nullptr);
    ASSERT_NE(db->error_text, nullptr);
    EXPECT_NE(std::string(db->error_text).find("ORA-00942"), std::string::npos);
    // A database never connected answers nothing.
    qj_oci_database *fresh = qj_oci_create_database();
    EXPECT_EQ(qj_oci_get_current_scn(fresh), -1);
    qj_oci_destroy_database(&fresh);
}

TEST(OciVersion, TwelveOrLater)
{
    struct Case {
        const char *version;
        int want;
    } cases[] = {{"12.2.0.1.0", 1}, {"19.0.0.0.0", 1}, {"11.2.0.4.0", 0},
                 {"", 0},           {".1", 0},         {nullptr, 0}};
    for (const Case &c : cases) {
        qj_oci_database *db = qj_oci_create_database();
        if (c.version)
            db->version = strdup(c.version);
        EXPECT_EQ(qj_oci_version_is_12_or_later(db), c.want) << (c.version ? c.version : "none");
        qj_oci_destroy_database(&db);
    }
}

}  // namespace

namespace {

TEST_F(OciInfoTest, TimesArraysAndTexts)
{
    connect("stmt select max(resetlogs_change#) from v$log_history\nrow 1594143\n"
            "stmt select max(resetlogs_time) from v$log_history\nrow 2024-01-02 03:04:05\n"
            "stmt SELECT MAX_NEXT_CHANGE#, MAX_NEXT_TIME FROM V$BACKUP_ARCHIVELOG_SUMMARY\n"
            "row 2000000\t2024-06-30 23:59:58\n"
            "stmt SELECT MAX(SEQUENCE#) FROM V$BACKUP_ARCHIVELOG_DETAILS\nrow 77\n"
            "stmt SELECT MAX_NEXT_CHANGE#, MAX_NEXT_TIME FROM RC_BACKUP_ARCHIVELOG_SUMMARY "
            "WHERE DB_KEY=5\n"
            "stmt SELECT MAX(SEQUENCE#) FROM RC_BACKUP_ARCHIVELOG_DETAILS WHERE DB_KEY=5\n"
            "stmt select count(tablespace_name) from dba_tablespaces where contents='UNDO'\n"
            "row 2\n"
            "stmt select tablespace_name from dba_tablespaces where contents='UNDO'\n"
            "row UNDOTBS1\nrow \nrow UNDOTBS2\nrow UNDOTBS3\n"
            "stmt select value, name from v$parameter where name='undo_tablespace'\n"
            "row UNDOTBS1\n"
            "stmt select name from v$recovery_file_dest\n"
            "stmt select name from v$controlfile\nrow /u01/c1.ctl\nrow /u01/c2.ctl\n");
    EXPECT_EQ(qj_oci_get_max_resetlogs_change_timestamp(db, "YYYY-MM-DD HH24:MI:SS"), 0);
    EXPECT_EQ(db->max_resetlogs_change, 1594143u);
    ASSERT_NE(db->max_resetlogs_time, nullptr);
    EXPECT_STREQ(db->max_resetlogs_time, "2024-01-02 03:04:05");

    char when[256] = "x";
    EXPECT_EQ(qj_oci_get_max_bkp_pit(when, db, 1, 5), 0);
    EXPECT_EQ(db->max_backup_scn, 2000000u);
    EXPECT_EQ(db->max_backup_sequence, 77u);
    EXPECT_EQ(std::string(when).size(), 19u);
    // The catalogue's views for the DB_KEY: nothing backed up yet.
    EXPECT_EQ(qj_oci_get_max_bkp_pit(when, db, 0, 5), 0);
    EXPECT_EQ(db->max_backup_scn, 0u);
    EXPECT_STREQ(when, "");
    EXPECT_EQ(qj_oci_get_max_bkp_pit(nullptr, db, 1, 0), -1);

    // Room for the two names the count gave; empty names are skipped.
    char **undo = nullptr;
    EXPECT_EQ(qj_oci_get_undo_tablespaces(db, &undo), 0);
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(undo[0], nullptr);
    EXPECT_STREQ(undo[0], "UNDOTBS1");
    ASSERT_NE(undo[1], nullptr);
    EXPECT_STREQ(undo[1], "UNDOTBS2");
    EXPECT_EQ(undo[2], nullptr);
    for (char **n = undo; *n; ++n)
        free(*n);
    free(undo);

    char *name = nullptr;
    EXPECT_EQ(qj_oci_get_undo_tbsp_name(db, &name), 0);
    EXPECT_STREQ(name, "UNDOTBS1");
    EXPECT_EQ(qj_oci_get_undo_tbsp_name(db, &name), -1);  // an out text already set
    free(name);
    char *fra = nullptr;
    EXPECT_EQ(qj_oci_get_FRA_status(db, &fra), -1);  // no recovery area
    EXPECT_EQ(fra, nullptr);
    ASSERT_EQ(qj_oci_get_controlfiles(db), 0);
    std::string controls;
    for (const qj_oci_file_node *n = db->control_files; n; n = n->next)
        controls += std::string(n->file_name ? n->file_name : "<none>") + " ";
    EXPECT_EQ(controls, "/u01/c1.ctl /u01/c2.ctl ");
    // A refused statement gives no name.
    qj_oci_disconnect(db);
    connect("");
    name = nullptr;
    EXPECT_EQ(qj_oci_get_undo_tbsp_name(db, &name), -1);
    EXPECT_EQ(name, nullptr);
}

}  // namespace
