// The recovery-catalogue queries against the stand-in libclntsh.so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/oracle/oci/qj_oci.h"
#include "backup/oracle/oci/qj_oci_catalog.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "testutil/testfiles.h"

namespace {

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qjocicat");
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
        qj_oci_add_credentials(db, "rco", "secret", "CATDB");
        ASSERT_EQ(qj_oci_connect(db, OCI_DATABASE_AUTHENTICATION, OCI_DEFAULT), 0);
    }
    std::string dir;
    qj_oci_database *db = nullptr;
};

TEST_F(CatalogTest, DatabasesVersionAndTheirFiles)
{
    connect("stmt SELECT DB_KEY,DBINC_KEY,DBID,NAME FROM RC_DATABASE\n"
            "row 1\t2\t1234567890\tORCL\n"
            "row 5\t6\t987654321\tCDB1\n"
            "row 0\t7\t1\tBROKEN\n"  // no valid DB_KEY: the rows end here
            "row 8\t9\t10\tNEVER\n"
            "stmt SELECT * FROM RCVER\nrow 19.03.00.00\n"
            "stmt SELECT CON_ID, NAME FROM RC_DATAFILE WHERE DB_KEY=5 and  DBINC_KEY=6 AND "
            "CON_ID = 1\n"
            "row 1\t/u01/system01.dbf\nrow 1\t/u01/sysaux01.dbf\n"
            "stmt SELECT CON_ID, PDB_NAME, NAME FROM RC_DATAFILE WHERE DB_KEY=5 and  DBINC_KEY=6 "
            "AND CON_ID > 1\n"
            "row 3\tPDB1\t/u01/pdb1.dbf\n"
            "stmt select GROUP#, NAME, BYTES FROM RC_REDO_LOG WHERE DB_KEY=5 and  DBINC_KEY=6\n"
            "row 1\t/u01/redo01a.log\t4294967296\nrow 1\t/u01/redo01b.log\t4294967296\n"
            "stmt select NAME FROM RC_TEMPFILE WHERE DB_KEY=5 and  DBINC_KEY=6\n"
            "row /u01/temp01.dbf\n"
            "stmt SELECT TABLESPACE_NAME, NAME FROM RC_DATAFILE WHERE DB_KEY=9 AND  DBINC_KEY=9\n"
            "stmt SELECT NAME FROM RC_PDBS WHERE DB_KEY=5\nrow PDB1\n");
    EXPECT_EQ(qj_oci_is_container_db_from_catalog(db, 5), 0);  // no version yet: no statement
    EXPECT_EQ(qj_oci_get_database_info_from_catalog(db), 0);
    std::string dbs;
    for (const qj_oci_catalog_db *c = db->catalog_databases; c; c = c->next)
        dbs += std::string(c->name) + "/" + std::to_string(c->db_key) + "/" +
               std::to_string(c->dbinc_key) + "/" + std::to_string(c->dbid) + " ";
    EXPECT_EQ(dbs, "ORCL/1/2/1234567890 CDB1/5/6/987654321 ");
    EXPECT_STREQ(db->version, "19.03.00.00");
    EXPECT_EQ(qj_oci_is_container_db_from_catalog(db, 5), 1);

    EXPECT_EQ(qj_oci_query_rootcontainer_datafle_from_catalog(db, 5, 6), 0);
    EXPECT_EQ(qj_oci_query_rootcontainer_datafle_from_catalog(db, 5, 6), 0);
    EXPECT_EQ(qj_oci_query_container_datafle_from_catalog(db, 5, 6), 0);
    std::string cons;
    for (const qj_oci_container *c = db->containers; c; c = c->next) {
        int files = 0;
        for (const qj_oci_datafile *d = c->datafiles; d; d = d->next)
            ++files;
        cons += std::string(c->name) + "/" + std::to_string(c->container_id) + ":" +
                std::to_string(files) + " ";
    }
    EXPECT_EQ(cons, "CDB$ROOT/1:4 PDB1/3:1 ");  // one root container, a second call adds to it
    EXPECT_EQ(qj_oci_query_redo_log_from_catalog(db, 5, 6), 0);
    ASSERT_NE(db->log_groups, nullptr);
    EXPECT_STREQ(db->log_groups->size, "4294967296");
    EXPECT_EQ(db->log_groups->next, nullptr);  // a second member, no second group
    ASSERT_NE(db->log_members, nullptr);
    EXPECT_NE(db->log_members->next, nullptr);
    EXPECT_EQ(qj_oci_query_temp_file_from_catalog(db, 5, 6), 0);
    ASSERT_NE(db->temp_files, nullptr);
    // An unknown DB_KEY adds nothing and succeeds.
    EXPECT_EQ(qj_oci_query_tablespace_datafile_from_catalog(db, 9, 9), 0);
    EXPECT_EQ(db->tablespaces, nullptr);
    // A statement the catalogue refuses fails.
    EXPECT_EQ(qj_oci_query_temp_file_from_catalog(db, 1, 1), -1);
}

TEST_F(CatalogTest, OldCatalogueIsNoContainerDatabase)
{
    connect("stmt SELECT DB_KEY,DBINC_KEY,DBID,NAME FROM RC_DATABASE\n"
            "stmt SELECT * FROM RCVER\nrow 11.02.00.04\n"
            "stmt SELECT NAME FROM RC_PDBS WHERE DB_KEY=5\nrow PDB1\n");
    EXPECT_EQ(qj_oci_get_database_info_from_catalog(db), 0);
    EXPECT_EQ(db->catalog_databases, nullptr);
    EXPECT_EQ(qj_oci_is_container_db_from_catalog(db, 5), 0);
    EXPECT_EQ(testutil::read_file(dir + "/calls.log").find("RC_PDBS"), std::string::npos);
}

}  // namespace
