// The catalogue queries against the stand-in server: the filtered database
// list, version answers and comparisons, refused names, dbcc defaults,
// durability and the log device.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/sybase/syb_query.h"
#include "backup/sybase/tests/syb_fake.h"

namespace {

// After a name and an id, the third of the four numbers holds the bits that the default filter
// masks: 256 on archived, 536870912 on inmemory and 1073741824 on sales. With tempdb dropped by
// its name, three of the seven rows pass: master, pubs2 and dbccdb. A row added here changes the
// counts and indexes the list test expects.
const char *databases = "db master 1 0 0 0 0\n"
                        "db tempdb 2 0 0 0 0\n"
                        "db pubs2 4 0 0 0 0\n"
                        "db archived 5 0 0 256 0\n"
                        "db inmemory 6 0 0 536870912 0\n"
                        "db sales 7 0 0 1073741824 0\n"
                        "db dbccdb 8 0 0 0 0\n";

// The loop also tests dbs because a list can carry a count with no entries allocated; such a list
// gives no names.
std::vector<std::string> names(const syb_db_list &list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.count && list.dbs; ++i)
        out.emplace_back(list.dbs[i].name);
    return out;
}

TEST_F(SybFake, DatabaseListFiltersAsTheBackupWants)
{
    write_fixture(databases);
    login();
    syb_db_list list{};
    ASSERT_EQ(get_database_list_state(command_, &list, 0, nullptr), CS_SUCCEED);
    EXPECT_EQ(names(list), (std::vector<std::string>{"master", "pubs2", "dbccdb"}));
    // Indexes count within the filtered list: pubs2 is third in the fixture but at 1 here, since
    // tempdb is gone. The lookup is case-sensitive and answers -1 for a name it does not find.
    EXPECT_EQ(list.dbs[1].dbid, 4);
    EXPECT_EQ(syb_find_db_index("pubs2", &list, nullptr), 1);
    EXPECT_EQ(syb_find_db_index("PUBS2", &list, nullptr), -1);
    EXPECT_TRUE(syb_dbccdb_exists(&list, nullptr));
    auto sql = log_lines("sql select count");
    ASSERT_EQ(sql.size(), 1u);
    // The whole text is compared, so a change to a mask, to the order of the conditions or to the
    // spacing fails here even when the same databases come back.
    EXPECT_EQ(
        sql[0],
        "sql select count(dbid) from master..sysdatabases where name != \"tempdb\" and (status3 & 256 "
        "!= 256) and (status3 & 536870912 != 536870912) and (status3 & 1073741824 != 1073741824)");
    // Freeing also clears the entry pointer, which lets the same struct be filled again by the
    // next call.
    syb_dbinfo_list_free(&list);
    EXPECT_EQ(list.dbs, nullptr);

    // A third argument of 1 turns the filter off: all seven rows come back in fixture order, which
    // puts sales at index 5.
    ASSERT_EQ(get_database_list_state(command_, &list, 1, nullptr), CS_SUCCEED);
    EXPECT_EQ(list.count, 7);
    EXPECT_EQ(names(list)[5], "sales");
    syb_dbinfo_list_free(&list);
    // A list counted whose entries were never allocated, and no list: nothing to free.
    syb_db_list unfilled{3, nullptr};
    // The free must not walk the entries by count alone: here it says 3 while the pointer is null.
    syb_dbinfo_list_free(&unfilled);
    EXPECT_EQ(unfilled.dbs, nullptr);
    syb_dbinfo_list_free(nullptr);
}

TEST_F(SybFake, DatabaseNamesKeepTheirFullLength)
{
    // A name of exactly SYB_MAX_DBNAME characters is the longest allowed; a buffer without room
    // for the terminator, or a copy one short, would break the comparison below.
    const std::string long_name(SYB_MAX_DBNAME, 'd');
    write_fixture("db " + long_name + " 9 0 0 0 0\n");
    login();
    syb_db_list list{};
    ASSERT_EQ(get_database_list_state(command_, &list, 0, nullptr), CS_SUCCEED);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.dbs[0].name, long_name);
    syb_dbinfo_list_free(&list);
}

struct version_case {
    const char *fixture;
    const char *minimum;
    int error;  // 0: success
    bool at_least;
    const char *version;
};

TEST_F(SybFake, VersionAnswers)
{
    // The version is the text between the first two slashes. In the 15.7 and 16.0 rows the longer
    // sbssav answer replaces it, and there an empty or failing sbssav is an error of its own
    // rather than a fall back to the shorter version. The 15.0.3 and 12.5.4 rows succeed with no
    // sbssav line at all.
    const version_case cases[] = {
        {"version Adaptive Server Enterprise/15.0.3/EBF 1/P/x86_64\n", "11.0.0", 0, true, "15.0.3"},
        {"version Adaptive Server Enterprise/12.5.4/EBF/P\n", "15.0", 0, false, "12.5.4"},
        {"version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n", "15.7", 0, true,
         "15.7.0.100"},
        {"version Adaptive Server Enterprise/16.0 SP03/EBF/P\nsbssav 16.0.03.04\n", "15.7", 0, true,
         "16.0.03.04"},
        {"version Adaptive Server Enterprise/15.7/EBF/P\nsbssav\n", "11.0.0", 157330, false,
         nullptr},
        {"version Adaptive Server Enterprise 15.7\n", "", 142642, false, nullptr},
        {"version Adaptive Server Enterprise//15.7/\n", "", 142642, false, nullptr},
        {"version A/15.7/B\ncmdfail @@sbssav\n", "", 157329, false, nullptr},
        {"cmdfail @@version\n", "", 75748, false, nullptr},
    };
    login();
    for (const version_case &c : cases) {
        // The fixture is swapped under the one open login, so each row's answers come from the
        // same session.
        write_fixture(c.fixture);
        char *version = nullptr;
        // Starts true so that the rows expecting false, the failures among them, show that the
        // call itself wrote the flag.
        bool at_least = true;
        errinfo *err = syb_get_version(command_, c.minimum, &version, &at_least, nullptr);
        if (c.error) {
            ASSERT_NE(err, nullptr) << c.fixture;
            EXPECT_EQ(err->structext.id, c.error) << c.fixture;
            EXPECT_EQ(err->code, 53000);
            EXPECT_EQ(version, nullptr);
            err_free(err);
        } else {
            ASSERT_EQ(err, nullptr) << c.fixture;
            ASSERT_NE(version, nullptr);
            EXPECT_STREQ(version, c.version);
        }
        EXPECT_EQ(at_least, c.at_least) << c.fixture;
        // The version string belongs to the caller and is released with free; after an error it is
        // still null, which free accepts.
        std::free(version);
    }
}

// The sign is the reverse of strcmp's: 1 means the second version is newer, -1 the first.
// Components compare as numbers, so 15.10 is above 15.9 and 07 equals 7; a missing version is
// older than 15.7, and the differing SP text after a space does not count.
TEST(SybVersions, CompareNumericallyPerComponent)
{
    struct row {
        const char *a, *b;
        int want;
    } rows[] = {
        {"15.7", "15.7.0.100", 1},      {"15.7.0.100", "15.7", -1},
        {"15.7.0", "15.7.0", 0},        {"15.07.1", "15.7.2", 1},
        {"15.7.2", "15.07.1", -1},      {"15.10", "15.9", -1},
        {"16.0", "15.7.0.100", -1},     {"", "", 0},
        {nullptr, "15.7", 1},           {"15.7", "", -1},
        {"15.7 SP100", "15.7 SP50", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(syb_compare_versions(r.a, r.b), r.want)
            << (r.a ? r.a : "(none)") << " vs " << r.b;
}

TEST(SybVersions, FeatureSupport)
{
    struct row {
        const char *version;
        bool cumulative, concurrent;
    } rows[] = {
        {"16.0.03.04", true, true}, {"16.", true, true},         {"15.7.0.100", true, true},
        {"15.7.0.20", false, true}, {"15.7.0.19", false, false}, {"15.7", false, false},
        {"9.5", false, false},      {"", false, false},
    };
    for (const row &r : rows) {
        EXPECT_EQ(syb_version_supports(r.version, 1), r.cumulative) << r.version;
        EXPECT_EQ(syb_version_supports(r.version, 0), r.concurrent) << r.version;
    }
}

TEST_F(SybFake, UnsafeNamesAreRefusedBeforeAnyStatement)
{
    // The version must be 15.7 here: an older server such as 15.0.3 is reported fully durable
    // without a query, so the durability call would have no name to refuse.
    write_fixture("version A/15.7/B\nsbssav 15.7.0.100\n");
    login();
    const std::string names[] = {"pubs2\"; x",
                                 "pubs2; drop",
                                 "a b",
                                 "[pubs2]",
                                 "it's",
                                 "tab\tdb",
                                 "nl\ndb",
                                 std::string(SYB_MAX_DBNAME + 1, 'x'),
                                 ""};
    for (const std::string &name : names) {
        clear_log();
        bool flag = true;
        EXPECT_EQ(syb_use_database(command_, name.c_str()), CS_FAIL) << name;
        EXPECT_EQ(syb_online_database(command_, name.c_str()), CS_FAIL) << name;
        EXPECT_EQ(syb_has_replicated_tables(command_, name.c_str(), &flag), CS_FAIL) << name;
        EXPECT_EQ(syb_run_dbcc(command_, name.c_str(), SYB_DBCC_CHECKDB, "15.7", true, 0, nullptr),
                  CS_FAIL);
        EXPECT_EQ(syb_is_full_durability(command_, name.c_str(), &flag), CS_FAIL);
        // Statements that carry no name, such as a version query, may still be logged. An empty
        // name would be found in every line, so "use" is searched for in its place.
        for (const std::string &line : log_lines("sql "))
            EXPECT_EQ(line.find(name.empty() ? std::string("use") : name), std::string::npos)
                << line;
        // These look for the statement kinds themselves, which also catches a name that was sent
        // in an altered form.
        EXPECT_TRUE(log_lines("sql use").empty());
        EXPECT_TRUE(log_lines("sql online").empty());
        EXPECT_TRUE(log_lines("sql dbcc").empty());
    }
    // The limit is inclusive: SYB_MAX_DBNAME characters pass, while one more is refused in the
    // loop above.
    EXPECT_TRUE(syb_name_is_safe(std::string(SYB_MAX_DBNAME, 'x').c_str()));
    EXPECT_TRUE(syb_name_is_safe("pubs2"));
}

TEST_F(SybFake, DbccDefaultsFollowDbccdbAndTheServer)
{
    struct row {
        // A mask of SYB_DBCC_ flags; 0 leaves the choice to the call. That is checkstorage when
        // dbccdb exists and the server is recent enough, otherwise the three separate checks,
        // which also replace a checkstorage asked for on 10.0.
        uint32_t selection;
        const char *version;
        bool dbccdb;
        std::vector<std::string> commands;
    } rows[] = {
        {0, "15.7", true, {"sql dbcc checkstorage(pubs2)"}},
        {0,
         "15.7",
         false,
         {"sql dbcc checkdb(pubs2, skip_ncindex)", "sql dbcc checkalloc(pubs2)",
          "sql dbcc checkcatalog(pubs2)"}},
        {SYB_DBCC_CHECKSTORAGE,
         "10.0",
         true,
         {"sql dbcc checkdb(pubs2, skip_ncindex)", "sql dbcc checkalloc(pubs2)",
          "sql dbcc checkcatalog(pubs2)"}},
        {SYB_DBCC_TABLEALLOC_FAST | SYB_DBCC_CHECKDB,
         "15.7",
         true,
         {"sql dbcc checkdb(pubs2)", "sql dbcc tablealloc(pubs2, fast)"}},
    };
    login();
    for (const row &r : rows) {
        clear_log();
        EXPECT_EQ(syb_run_dbcc(command_, "pubs2", r.selection, r.version, r.dbccdb, 1, nullptr),
                  CS_SUCCEED);
        // The order counts as well: checkdb is sent before tablealloc however the flags are
        // combined. An explicit checkdb goes without the skip_ncindex of the default one.
        EXPECT_EQ(log_lines("sql dbcc"), r.commands) << r.selection << " " << r.version;
    }
    // The first failing command ends the run.
    write_fixture("cmdfail checkalloc\n");
    clear_log();
    EXPECT_EQ(syb_run_dbcc(command_, "pubs2", 0, "15.7", false, 0, nullptr), CS_FAIL);
    // Three commands were due; checkalloc is the second, so it is logged and fails, and
    // checkcatalog is never sent.
    EXPECT_EQ(log_lines("sql dbcc").size(), 2u);
}

TEST_F(SybFake, DurabilityLogDeviceAndReplication)
{
    login();
    // Each expected value below is the opposite of the one before, so a call that succeeds without
    // writing the flag is caught.
    bool flag = false;
    write_fixture("version A/15.0.3/B\n");
    clear_log();
    EXPECT_EQ(syb_is_full_durability(command_, "pubs2", &flag), CS_SUCCEED);
    EXPECT_TRUE(flag);
    // Below 15.7 the answer is full durability without asking the server for the attribute.
    EXPECT_TRUE(log_lines("sql select db_attr").empty());

    write_fixture(
        "version A/15.7/B\nsbssav 15.7.0.100\ndurability no_recovery\nlogsep 4\nreptables pubs2\n");
    EXPECT_EQ(syb_is_full_durability(command_, "pubs2", &flag), CS_SUCCEED);
    EXPECT_FALSE(flag);
    EXPECT_EQ(log_lines("sql select db_attr('pubs2', 'durability')").size(), 1u);

    // The fixture's logsep line names id 4 only, so the same database name asked with id 5 answers
    // false.
    EXPECT_EQ(syb_log_on_separate_device(command_, "pubs2", 4, &flag), CS_SUCCEED);
    EXPECT_TRUE(flag);
    EXPECT_EQ(syb_log_on_separate_device(command_, "pubs2", 5, &flag), CS_SUCCEED);
    EXPECT_FALSE(flag);

    EXPECT_EQ(syb_has_replicated_tables(command_, "pubs2", &flag), CS_SUCCEED);
    EXPECT_TRUE(flag);
    EXPECT_EQ(syb_has_replicated_tables(command_, "sales", &flag), CS_SUCCEED);
    EXPECT_FALSE(flag);
}

}  // namespace
