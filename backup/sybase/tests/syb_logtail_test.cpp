// Logtail backups through the stand-in Open Client libraries: the
// statement sent for a database whose log lies apart, a database whose log
// cannot be dumped passed over, and a refusal classified by its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/sybase/syb_logtail.h"
#include "backup/sybase/syb_options.h"
#include "backup/sybase/tests/syb_fake.h"

namespace {

class SybLogtail : public SybFake {
protected:
    void SetUp() override
    {
        SybFake::SetUp();
        login();
        session_ = syb_session{connection_, command_, nullptr, 1};
        options_.instance = "ASE1";
        options_.env_file = "/t/sybtmp_1.txt";
        options_.parallelism = 2;
    }
    syb_session session_{};
    syb_options options_{};
};

TEST_F(SybLogtail, DumpsTheLogWithoutTruncating)
{
    write_fixture("version A/15.7/B\nsbssav 15.7.0.100\nlogsep 4\n");
    char pubs2[] = "pubs2", tsales[] = "tsales";
    const syb_db_info apart{pubs2, 4, 0, 0, 0, 0};
    // "truncate log on checkpoint": its log cannot be dumped.
    const syb_db_info truncated{tsales, 6, 0x8, 0, 0, 0};
    clear_log();
    testing::internal::CaptureStdout();
    EXPECT_EQ(syb_backup_logtail(&session_, &options_, "ASE1", &apart), 1);
    EXPECT_EQ(syb_backup_logtail(&session_, &options_, "ASE1", &truncated), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> sent = log_lines("sql dump");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0],
        "sql dump transaction pubs2 to \"qvrsyb::pubs2..4.2./t/sybtmp_1.txt\" with no_truncate ");
    EXPECT_NE(out.find("Unable to perform incremental backup on database 'tsales', so logtail "
                       "backup is not performed for this database."),
              std::string::npos)
        << out;
    EXPECT_FALSE(syb_logtail_was_skipped(&options_, "pubs2"));
    EXPECT_TRUE(syb_logtail_was_skipped(&options_, "tsales"));
    ASSERT_EQ(options_.details->records.size(), 2u);
    EXPECT_EQ(options_.details->records[0].level, 10);
    EXPECT_EQ(options_.details->records[1].level, -1);

    // A name no statement can carry is refused and nothing is sent (a
    // server before 15.5, whose durability is not asked by name).
    write_fixture("version A/15.0/B\nlogsep 7\n");
    char blank[] = "pub s";
    const syb_db_info unsafe{blank, 7, 0, 0, 0, 0};
    clear_log();
    testing::internal::CaptureStderr();
    EXPECT_EQ(syb_backup_logtail(&session_, &options_, "ASE1", &unsafe), 0);
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log_lines("sql dump").empty());
    EXPECT_TRUE(syb_logtail_was_skipped(&options_, "pub s"));
    EXPECT_NE(refused.find("'pub s' holds characters that cannot be used"), std::string::npos)
        << refused;
}

// A query that decides whether the log may be dumped fails: the database is
// failed (94179), not passed over as one whose log cannot be dumped, and the
// pass fails, so the restore behind it stops instead of skipping it.
TEST_F(SybLogtail, AQueryThatCannotDecideFailsTheDatabase)
{
    char pubs2[] = "pubs2";
    const syb_db_info apart{pubs2, 4, 0, 0, 0, 0};
    struct Row {
        const char *fixture;
        const char *query;
    } rows[] = {
        {"version A/15.7/B\nsbssav 15.7.0.100\nlogsep 4\nfail 2812 16 db_attr\n", "durability"},
        {"version A/15.7/B\nsbssav 15.7.0.100\nlogsep 4\nfail 2812 16 sysusages\n", "sysusages"},
    };
    for (const Row &r : rows) {
        write_fixture(r.fixture);
        clear_log();
        syb_options o{};
        o.instance = "ASE1";
        o.env_file = "/t/sybtmp_1.txt";
        o.parallelism = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(syb_backup_logtail(&session_, &o, "ASE1", &apart), 0) << r.query;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Failed to assess if incremental backup is allowed for database "
                           "'pubs2'."),
                  std::string::npos)
            << r.query << err;
        EXPECT_EQ(out.find("logtail backup is not performed"), std::string::npos) << out;
        EXPECT_TRUE(log_lines("sql dump").empty()) << r.query;
        ASSERT_EQ(o.details->records.size(), 1u);
        EXPECT_EQ(o.details->records[0].level, -1);
        o.databases = {"pubs2"};
        const syb_db_list dbs{1, const_cast<syb_db_info *>(&apart)};
        BSA_Handle none = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(syb_backup_logtails(&o, &none, &session_, &dbs), 0) << r.query;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
}

// A pass that dumped no log records nothing and succeeds: every database's
// log is truncated on checkpoint.
TEST_F(SybLogtail, APassThatDumpedNothingRecordsNothing)
{
    write_fixture("version A/15.7/B\nsbssav 15.7.0.100\n");
    char pubs2[] = "pubs2", sales[] = "sales";
    syb_db_info infos[] = {{pubs2, 4, 0x8, 0, 0, 0}, {sales, 5, 0x8, 0, 0, 0}};
    const syb_db_list dbs{2, infos};
    options_.whole_instance = 1;
    BSA_Handle none = 0;
    testing::internal::CaptureStdout();
    // The session of none would fail any recording: it is never asked.
    EXPECT_EQ(syb_backup_logtails(&options_, &none, &session_, &dbs), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Performing a logtail backup of database 'sales'."), std::string::npos)
        << out;
    EXPECT_TRUE(syb_logtail_was_skipped(&options_, "pubs2"));
    EXPECT_TRUE(syb_logtail_was_skipped(&options_, "sales"));
    // The same for a named database, the first of the server's list.
    options_.whole_instance = 0;
    options_.databases = {"pubs2"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(syb_backup_logtails(&options_, &none, &session_, &dbs), 1);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("cannot find database"), std::string::npos) << err;
}

TEST_F(SybLogtail, ARefusalIsClassifiedByItsMessage)
{
    char pubs2[] = "pubs2";
    const syb_db_info apart{pubs2, 4, 0, 0, 0, 0};
    struct Row {
        int msg;
        const char *number;
    } rows[] = {{4225, "There is no full database backup yet."},
                {4221, "A dump database with truncate only was done"},
                {4207, "Unlogged operations have occurred"},
                {1105, "Failed to backup the logtail."}};
    for (const Row &r : rows) {
        write_fixture("version A/15.7/B\nsbssav 15.7.0.100\nlogsep 4\nfail " +
                      std::to_string(r.msg) + " 16 dump transaction pubs2\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(syb_backup_logtail(&session_, &options_, "ASE1", &apart), 0) << r.msg;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Unable to dump the transaction log for database pubs2 in instance "
                           "ASE1."),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(r.number), std::string::npos) << r.msg << err;
        EXPECT_TRUE(syb_logtail_was_skipped(&options_, "pubs2"));
    }
}

// A pass over named databases stops at the first refusal.
TEST_F(SybLogtail, APassOverNamedDatabasesStopsAtARefusal)
{
    write_fixture("version A/15.7/B\nsbssav 15.7.0.100\nlogsep 4\nlogsep 5\n"
                  "fail 4225 16 dump transaction pubs2\nfail 4225 16 dump transaction sales\n");
    char pubs2[] = "pubs2", sales[] = "sales";
    syb_db_info infos[] = {{pubs2, 4, 0, 0, 0, 0}, {sales, 5, 0, 0, 0, 0}};
    const syb_db_list dbs{2, infos};
    options_.databases = {"pubs2", "sales"};
    options_.promote_full = 1;
    clear_log();
    testing::internal::CaptureStderr();
    BSA_Handle none = 0;
    EXPECT_EQ(syb_backup_logtails(&options_, &none, &session_, &dbs), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(options_.promote_full.load(), 0);
    EXPECT_EQ(options_.level, 10);
    EXPECT_EQ(log_lines("sql dump").size(), 1u);
    // A whole instance goes on past a refusal.
    options_.whole_instance = 1;
    clear_log();
    testing::internal::CaptureStderr();
    EXPECT_EQ(syb_backup_logtails(&options_, &none, &session_, &dbs), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(log_lines("sql dump").size(), 2u);
}

}  // namespace
