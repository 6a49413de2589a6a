// What a backup contains, from the stand-in's v$backup_files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/oracle/admin/qxora_binfo.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/tests/test_errors.h"
#include "testutil/testfiles.h"

namespace {

const char FILES[] =
    "select bs_stamp, bs_count, fname, \tfile_type, bs_incr_type, df_checkpoint_change#, "
    "\trl_first_change#, rl_next_change#, rl_thread#, df_tablespace from  v$backup_files where "
    "(bs_stamp, bs_count) = (select bs_stamp, bs_count from v$backup_files where fname=:1) "
    "\tAND file_type NOT LIKE '%COPY%' \tAND file_type NOT LIKE '%PIECE%'";

class BinfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qxbinfo");
        ASSERT_FALSE(dir.empty());
        setenv("FAKEOCI_FIXTURE", (dir + "/fixture").c_str(), 1);
        setenv("FAKEOCI_LOG", (dir + "/calls.log").c_str(), 1);
        unsetenv("QVR_OCI_LIBRARY");
        // Three archived logs in one set, reached through either of its pieces.
        std::string logs = "row 900\t7\t/arch/1_10.arc\tLOG\tFULL\t\\N\t1000\t1100\t1\t\\N\n"
                           "row 900\t7\t/arch/1_11.arc\tLOG\tFULL\t\\N\t1100\t1200\t1\t\\N\n"
                           "row 900\t7\t/arch/2_5.arc\tLOG\tFULL\t\\N\t1050\t1150\t2\t\\N\n";
        std::ofstream(dir + "/fixture")
            << "stmt " << FILES << "\nbinds arch'1\n"
            << logs << "stmt " << FILES << "\nbinds arch-2\n"
            << logs << "stmt " << FILES << "\n"  // any other piece: nothing
            << "stmt select \tname from \tv$database\nrow ORCL\n"
            << "stmt select \tname from \tv$recovery_file_dest\n";
        ctx = qxora_binfo_create(nullptr);
        ASSERT_EQ(qxora_binfo_connect_setup(ctx, FAKEOCI_FULL_HOME, "/etc/tns", "AMERICAN"),
                  nullptr);
        ASSERT_EQ(qxora_binfo_connect(ctx, "sys", "secret", "ORCL", OCI_DATABASE_AUTHENTICATION),
                  nullptr);
    }
    void TearDown() override { qxora_binfo_destroy(ctx); }

    std::string dir;
    qxora_binfo_ctx *ctx = nullptr;
};

TEST_F(BinfoTest, OneSetReportedOnceWithItsLogs)
{
    EXPECT_STREQ(getenv("TNS_ADMIN"), "/etc/tns");
    EXPECT_STREQ(getenv("NLS_LANG"), "AMERICAN");
    val *handles = nullptr;
    vallist_add(&handles, "arch'1");
    vallist_add(&handles, "arch-2");
    qxora_binfo_row_t *rows = nullptr;
    ASSERT_EQ(qxora_binfo_query_backup_info(ctx, handles, &rows), nullptr);
    std::string got;
    for (const qxora_binfo_row_t *r = rows; r; r = r->next)
        got += std::string(r->fname) + " " + r->file_type + " " + std::to_string(r->bs_stamp) +
               "/" + std::to_string(r->bs_count) + " t" + std::to_string(r->rl_thread) + " " +
               std::to_string(r->rl_first_change) + "-" + std::to_string(r->rl_next_change) +
               " df" + std::to_string(r->df_checkpoint_change) + "\n";
    // Each later row in front of the earlier ones.
    EXPECT_EQ(got, "/arch/2_5.arc LOG 900/7 t2 1050-1150 df0\n"
                   "/arch/1_11.arc LOG 900/7 t1 1100-1200 df0\n"
                   "/arch/1_10.arc LOG 900/7 t1 1000-1100 df0\n");
    qxora_binfo_free_rows(rows);
    const std::string calls = testutil::read_file(dir + "/calls.log");
    EXPECT_NE(calls.find("bind 1 type=5 value=<arch'1>"), std::string::npos);

    // A piece the database does not know: 93161 and no rows.
    val *unknown = nullptr;
    vallist_add(&unknown, "arch'1");
    vallist_add(&unknown, "nowhere");
    rows = nullptr;
    tqv_error_t err = qxora_binfo_query_backup_info(ctx, unknown, &rows);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 9);
    EXPECT_EQ(msgnum(err), 93161);
    EXPECT_EQ(rows, nullptr);
    tqv_error_destroy(err);
    vallist_free(unknown);
    vallist_free(handles);
    err = qxora_binfo_query_backup_info(ctx, nullptr, &rows);
    EXPECT_EQ(msgnum(err), 33060);
    tqv_error_destroy(err);
}

TEST_F(BinfoTest, DatabaseNameAndRecoveryArea)
{
    char *name = nullptr;
    ASSERT_EQ(qxora_agent_get_database_info(ctx, &name), nullptr);
    EXPECT_STREQ(name, "ORCL");
    free(name);
    tqv_error_t err = qxora_agent_check_fra_status(ctx);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 10);
    char *text = tqv_error_get_ascii_text(err);
    char host[1024] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_NE(std::string(text).find("database 'ORCL' on host '" + std::string(host) + "'"),
              std::string::npos)
        << text;
    free(text);
    tqv_error_destroy(err);
}

TEST_F(BinfoTest, ConnectFailureCarriesOraclesText)
{
    std::ofstream(dir + "/fixture") << "password right\n";
    // a new set-up ends the session it replaces
    const size_t seen = testutil::read_file(dir + "/calls.log").size();
    ASSERT_EQ(qxora_binfo_connect_setup(ctx, FAKEOCI_FULL_HOME, nullptr, nullptr), nullptr);
    const std::string ended = testutil::read_file(dir + "/calls.log").substr(seen);
    EXPECT_NE(ended.find("session_end"), std::string::npos) << ended;
    tqv_error_t err = qxora_binfo_connect(ctx, "sys", "wrong", "ORCL", OCI_DATABASE_AUTHENTICATION);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 10);
    EXPECT_EQ(msgnum(err), 93159);
    char *text = tqv_error_get_ascii_text(err);
    EXPECT_NE(std::string(text).find("ORA-01017"), std::string::npos) << text;
    free(text);
    tqv_error_destroy(err);
    // a connect before any set-up has no database to reach
    qxora_binfo_ctx *bare = qxora_binfo_create(nullptr);
    EXPECT_EQ(msgnum_freed(
                  qxora_binfo_connect(bare, "sys", "right", "ORCL", OCI_DATABASE_AUTHENTICATION)),
              92979);
    qxora_binfo_destroy(bare);
}

}  // namespace
