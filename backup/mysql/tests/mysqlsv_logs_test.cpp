// The binary-log save set's pieces without a server: the range and base
// name from the listed names, the cut at mysqlbackup's binlog position, the
// list file's lines and the log directory from the base path; the save
// child's vector of the disaster-recovery files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/mysql/mysqlsv_logs.h"
#include "backup/mysql/tests/mysql_said.h"
#include "liblocal/core/qjinstall.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/plants.h"
#include "testutil/testfiles.h"

namespace {

using mysqltest::said;
using mysqltest::said_number;

// Builds the list in the order of the names, keeping the tail so that appending need not walk it.
// No names give a null list; the caller frees the result with vallist_free.
val *list_of(const std::vector<std::string> &names)
{
    val *out = nullptr, *tail = nullptr;
    for (const std::string &n : names)
        vallist_append(&out, &tail, n.c_str());
    return out;
}

// The reverse of list_of: copies the texts out, so the result stays valid after the list is freed.
// A null list gives an empty vector.
std::vector<std::string> names_of(const val *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.emplace_back(list->text);
    return out;
}

class MysqlLogs : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("mysqllogs");
        // calloc leaves the fields null or 0, so a test sets just what its step reads. Strings put
        // in must come from strdup, because they are released with free.
        o_ = static_cast<mysql_options_t *>(calloc(1, sizeof(mysql_options_t)));
    }
    void TearDown() override
    {
        // Frees what the record points to, so it has to come before the record itself is freed.
        mysql_options_free_fields(o_);
        free(o_);
        testutil::remove_tree(dir_);
    }
    std::string dir_;
    mysql_options_t *o_ = nullptr;
};

// The base is the first name up to its first ".", and the number is read right after that dot:
// "host.log.000003" gives "host" and 0, because "log" is no number. The last number comes from the
// list's last name, 10 for the four-name case. A first name without a dot gives no base, even if
// later names have one.
TEST(MysqlBinlogRange, BaseNameAndNumbersComeFromTheFirstAndLastNames)
{
    struct Case {
        std::vector<std::string> names;
        const char *base;  // absent: no base name
        int first, last;
    } cases[] = {
        {{"mysql-bin.000007", "mysql-bin.000008", "mysql-bin.000009", "mysql-bin.000010"},
         "mysql-bin",
         7,
         10},
        {{"host.log.000003"}, "host", 0, 0},  // the number after the first "."
        {{"mysql-bin.000012"}, "mysql-bin", 12, 12},
        {{}, nullptr, 0, 0},
        {{"nodot", "mysql-bin.000002"}, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        val *list = list_of(c.names);
        // Starts at -1, which no row expects, so a number that was not written shows.
        int32_t first = -1, last = -1;
        char *base = get_binlog_range(list, &first, &last);
        if (!c.base) {
            EXPECT_EQ(base, nullptr) << c.names.size();
        } else {
            ASSERT_NE(base, nullptr) << c.names.front();
            EXPECT_STREQ(base, c.base);
            EXPECT_EQ(first, c.first) << c.names.front();
            EXPECT_EQ(last, c.last) << c.names.front();
        }
        free(base);
        vallist_free(list);
    }
}

// The name is taken from between the marker and the ",", its directory part is ignored, and the
// list is kept up to and including that log. Position 154 in mysql-bin.000009 keeps 7, 8 and 9 and
// drops 10, which was begun after the backup's position.
TEST_F(MysqlLogs, BackupPositionCutsTheListAfterItsLog)
{
    const std::vector<std::string> all = {"mysql-bin.000007", "mysql-bin.000008",
                                          "mysql-bin.000009", "mysql-bin.000010"};
    struct Case {
        const char *line;
        std::vector<std::string> kept;
    } cases[] = {
        {"INFO: MySQL binlog position: filename mysql-bin.000009, position 154",
         {all[0], all[1], all[2]}},
        {"230101 INFO: MySQL binlog position: filename ./mysql-bin.000007, position 4", {all[0]}},
        // Without the ",", or without the marker, nothing says where to stop.
        {"INFO: MySQL binlog position: filename mysql-bin.000008", all},
        {"INFO: Start LSN: 1234", all},
    };
    for (const Case &c : cases) {
        // Both lists are owned by the record, so the previous case's are freed before new ones
        // take their place.
        vallist_free(o_->binlogs);
        o_->binlogs = list_of(all);
        vallist_free(o_->meb_output);
        // The line of interest comes second, so the search has to go past the first line of the
        // output.
        o_->meb_output = list_of({"mysqlbackup: INFO: Starting", c.line});
        EXPECT_EQ(said(validate_log_file_list(o_, "/var/lib/mysql/mysql-bin")), "") << c.line;
        EXPECT_EQ(names_of(o_->binlogs), c.kept) << c.line;
    }
    EXPECT_EQ(said(validate_log_file_list(o_, nullptr)),
              "Could not determine the log_bin_basename.");
}

TEST_F(MysqlLogs, LogDirectoryFromTheBasePathOrTheDataDirectory)
{
    // The quotes are part of the value, as an option file may hold them; the expected directory
    // has none.
    o_->datadir = strdup("\"/srv/mysql/data\"");
    struct Case {
        // A base with a "/" gives the part before its last one. A bare "mysql-bin" has no
        // directory, so the data directory is used.
        const char *base, *dir;
    } cases[] = {
        {"/var/lib/mysql/mysql-bin", "/var/lib/mysql"},
        {"'/logs/bin/host-bin'", "/logs/bin"},
        {"mysql-bin", "/srv/mysql/data"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(said(validate_log_path(o_, c.base)), "") << c.base;
        EXPECT_STREQ(o_->binlog_dir, c.dir) << c.base;
    }
    EXPECT_EQ(said_number(validate_log_path(o_, "")), 92835);
}

// Each line is the log directory, a "/" and the name, ended by a newline, in the order of the
// list.
TEST_F(MysqlLogs, SaveListHoldsOnePathPerLogOldestFirst)
{
    o_->binlog_dir = strdup("/var/lib/mysql");
    o_->binlog_list_file = strdup((dir_ + "/binlog_output_1_2.txt").c_str());
    o_->binlogs = list_of(
        {"mysql-bin.000007", "mysql-bin.000008", "mysql-bin.000009", "mysql-bin.000010"});
    ASSERT_EQ(said(create_save_list(o_)), "");
    EXPECT_EQ(testutil::read_file(o_->binlog_list_file),
              "/var/lib/mysql/mysql-bin.000007\n/var/lib/mysql/mysql-bin.000008\n"
              "/var/lib/mysql/mysql-bin.000009\n/var/lib/mysql/mysql-bin.000010\n");

    // A path too long for a line is refused, never cut to another name.
    vallist_free(o_->binlogs);
    // The name has 1107 characters; with "/var/lib/mysql/" before it the path has 1122, too long
    // for the line, so the call ends with 92828.
    o_->binlogs = list_of({std::string(1100, 'x') + ".000001"});
    EXPECT_EQ(said_number(create_save_list(o_)), 92828);
    free(o_->binlog_list_file);
    // The parent directory does not exist, so the file cannot be created and the message names the
    // path.
    o_->binlog_list_file = strdup((dir_ + "/absent/list.txt").c_str());
    EXPECT_EQ(said(create_save_list(o_)),
              "Could not open the file '" + dir_ + "/absent/list.txt'.\n");
}

// The list names the files root's save program stores: a name another user
// took first (their own file, rewritten later, or a link) is never written
// or handed on; the list is made new beside it and the save gets that one.
TEST_F(MysqlLogs, APlantAtTheSaveListsNameIsNeitherWrittenNorHandedOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    o_->binlog_dir = strdup("/var/lib/mysql");
    o_->binlogs = list_of({"mysql-bin.000007"});
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        // Room and list name share the number n, which is raised after the name is built, so no
        // row meets the plant of an earlier one.
        const std::string room = dir_ + "/room" + std::to_string(n);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        const std::string name = dir_ + "/binlog_output_1_" + std::to_string(n++) + ".txt";
        testutil::planted plant(row.kind, name, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        free(o_->binlog_list_file);
        o_->binlog_list_file = strdup(name.c_str());
        ASSERT_EQ(said(create_save_list(o_)), "") << row.name;
        // create_save_list replaces the path in the record; later steps have to read it from there
        // and not reuse the name they set.
        const std::string made = o_->binlog_list_file;
        EXPECT_NE(made, name) << row.name;
        // rfind with position 0 tests for a prefix: the new name is the old one, a "." and
        // something more.
        EXPECT_EQ(made.rfind(name + ".", 0), 0u) << made;
        EXPECT_EQ(testutil::read_file(made), "/var/lib/mysql/mysql-bin.000007\n");
        struct stat st {};
        ASSERT_EQ(lstat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        // The masked mode includes the set-id and sticky bits, so 0600 means that none of them is
        // set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(plant.changed(), "") << row.name;
    }
}

// The zeroed record has neither log option, so the step succeeds at once and leaves the list file
// and save set name null.
TEST_F(MysqlLogs, NeitherLogOptionSkipsTheStep)
{
    ASSERT_EQ(said(backup_logs(o_)), "");
    EXPECT_EQ(o_->binlog_list_file, nullptr);
    EXPECT_EQ(o_->logs_saveset_name, nullptr);
}

// The disaster-recovery save's vector in the table's order; a browse or
// retention time of -1 (not set) is left out like 0, never passed as "-w -1".
TEST_F(MysqlLogs, DrInfoVectorFollowsTheTableAndLeavesUnsetTimesOut)
{
    ASSERT_NE(find_origin("/bin/true"), nullptr);
    // The vector is built from the parameter tables as well as the record, so both the MySQL and
    // the common definitions have to be loaded before create_dr_cmd_line is called.
    o_->parms = tqv_parms_list_create(nullptr, 0);
    ASSERT_EQ(tqv_parms_list_init(o_->parms, QXMySQL_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_add(o_->parms, QXDA_Common_Parms_Defs), nullptr);
    o_->server = strdup("srv");
    o_->client = strdup("cl");
    o_->data_pool = strdup("Default");
    o_->group = strdup("G");
    o_->saveset_name = strdup("MYSQL:/inst1");
    o_->direct_access = strdup("no");
    o_->cnf_file = strdup("/etc/my.cnf");
    struct Row {
        int64_t browse, retention;
        const char *list;
        // The arguments that differ by row; they follow the fixed ones built in `want`. The
        // defaults file comes last in each row.
        std::vector<std::string> tail;
    } const rows[] = {
        {-1, 0, "/tmp/drlist", {"-L", "-x", "-I", "/tmp/drlist", "/etc/my.cnf"}},
        {0, -1, nullptr, {"/etc/my.cnf"}},
        {1800000000, 1900000000, nullptr, {"-w", "1800000000", "-y", "1900000000", "/etc/my.cnf"}},
    };
    for (const Row &r : rows) {
        o_->browse_time = r.browse;
        o_->retention_time = r.retention;
        free(o_->dr_file_list);
        o_->dr_file_list = r.list ? strdup(r.list) : nullptr;
        std::vector<std::string> argv;
        ASSERT_EQ(said(create_dr_cmd_line(o_, &argv)), "");
        // Some values are changed on the way: the save set name gets "_DR_INFO" added, and "no"
        // for direct access becomes "DIRECT_ACCESS=No".
        std::vector<std::string> want = {"-q",
                                         "-s",
                                         "srv",
                                         "-c",
                                         "cl",
                                         "-l",
                                         "full",
                                         "-b",
                                         "Default",
                                         "-g",
                                         "G",
                                         "-N",
                                         "MYSQL:/inst1_DR_INFO",
                                         "-a",
                                         "DIRECT_ACCESS=No",
                                         "-a",
                                         "De-duplication backup=No"};
        want.insert(want.end(), r.tail.begin(), r.tail.end());
        ASSERT_FALSE(argv.empty());
        // The comparison starts at the second element; the first, the program itself, is left out.
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), want) << r.browse;
    }
    // TearDown does not destroy the parameter list, so the test does, and clears the pointer so
    // the record holds no dangling one.
    tqv_parms_list_destroy(o_->parms);
    o_->parms = nullptr;
}

}  // namespace
