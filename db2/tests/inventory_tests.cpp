// DB2 library initialisation and the database inventory: path formatting,
// the API reloaded from the directory found, the system database directory
// through the stand-in's scan, and the table-space, container, feature and
// partition queries over connections that reach Debian's unixODBC.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_inventory.h"
#include "db2/tests/odbc_fixture.h"
#include "testutil/testfiles.h"

namespace {

using db2test::arg_of;
using db2test::msg_of;
using db2test::times;

// The values of one attribute joined by "|", "<none>" without it.
std::string joined(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    if (!a)
        return "<none>";
    std::string out;
    // The bar is added only once out holds text, so the values 0 and SYSCATSPACE give
    // "0|SYSCATSPACE". An attribute that is there but has no values gives an empty string, which
    // keeps it apart from a missing one.
    for (const val *v = a->values; v; v = v->next)
        out += (out.empty() ? "" : "|") + std::string(v->text);
    return out;
}

// Joins a bare value list in the same way as joined() does. A null list gives an empty string, and
// the list stays the caller's to free.
std::string vals_joined(const val *first)
{
    std::string out;
    for (const val *v = first; v; v = v->next)
        out += (out.empty() ? "" : "|") + std::string(v->text);
    return out;
}

std::string taken_text(char *text)
{
    std::string s = text ? text : "<none>";
    free(text);
    return s;
}

TEST(DB2PathFormat, InstanceHomesAndWindowsPaths)
{
    // At 12288 characters this path is one longer than the longest accepted one, which is built
    // below as "/" plus 12286 letters, 12287 in all. The limit is on the input: the accepted path
    // still grows by the 11 characters of "/sqllib/lib".
    const std::string longest(12288, 'a');
    // A trailing separator makes no difference to the result. A path that already ends in
    // sqllib/lib, or in bin on the Windows side, has nothing to add and gives null. The lower-case
    // "bin" row shows that this ending is matched without regard to case, since the suffix added
    // is "BIN".
    struct Row {
        const char *in;
        const char *out;
    } rows[] = {
        {"/home/db2inst1", "/home/db2inst1/sqllib/lib"},
        {"/home/db2inst1/", "/home/db2inst1/sqllib/lib"},
        {"/home/db2inst1/sqllib/", "/home/db2inst1/sqllib/lib"},
        {"/home/db2inst1/sqllib/lib", "<none>"},
        {"/home/db2inst1/sqllib/lib/", "<none>"},
        {"C:\\IBM\\SQLLIB\\", "C:\\IBM\\SQLLIB\\BIN"},
        {"C:\\IBM\\SQLLIB\\bin", "<none>"},
        {longest.c_str(), "<none>"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(taken_text(FormatDB2Path(nullptr, row.in)), row.out) << row.in;
    EXPECT_EQ(taken_text(FormatDB2Path(nullptr, nullptr)), "<none>");
    const std::string fits = "/" + std::string(12286, 'a');
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both strings of
    // over 12,000 characters.
    EXPECT_TRUE(taken_text(FormatDB2Path(nullptr, fits.c_str())) == fits + "/sqllib/lib")
        << "the longest path";
}

TEST(DB2PathFormat, InstallationPathsTakeTheDirectoryThatExists)
{
    const std::string dir = testutil::make_temp_dir("db2ra");
    // With both directories made, lib64 wins over lib. With neither, the expected result is null,
    // written here as a null found.
    struct Row {
        std::vector<const char *> made;
        const char *found;
    } rows[] = {{{"lib64", "lib"}, "/lib64"}, {{"lib"}, "/lib"}, {{}, nullptr}};
    int n = 0;
    for (const Row &row : rows) {
        // Each row works in a directory of its own, p0 to p2, so a lib64 made for one row cannot
        // answer for the next.
        const std::string p = dir + "/p" + std::to_string(n++);
        mkdir(p.c_str(), 0755);
        for (const char *sub : row.made)
            mkdir((p + "/" + sub).c_str(), 0755);
        const std::string want = row.found ? p + row.found : "<none>";
        // The same directory is asked for with and without its closing slash, and both must give
        // one slash before the suffix.
        EXPECT_EQ(taken_text(FormatDB2PathRA(nullptr, (p + "/").c_str())), want);
        EXPECT_EQ(taken_text(FormatDB2PathRA(nullptr, p.c_str())), want);
    }
    // Another path takes "\\BIN" when that exists and does not end with "bin".
    char saved[4096];
    // The working directory belongs to the whole process, so it is saved here and restored below
    // for the tests that run later.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // On Linux a backslash is an ordinary character in a file name, so this makes one directory
    // literally called "SQLLIB\BIN". It is reached by a relative path, which is why the test
    // changes into dir first.
    mkdir("SQLLIB\\BIN", 0755);
    // With this directory in place, "SQLLIB\bin" can be refused only for its ending, not because
    // "SQLLIB\bin\BIN" is absent. "OTHER" covers the absent case.
    mkdir("SQLLIB\\bin\\BIN", 0755);
    EXPECT_EQ(taken_text(FormatDB2PathRA(nullptr, "SQLLIB")), "SQLLIB\\BIN");
    EXPECT_EQ(taken_text(FormatDB2PathRA(nullptr, "SQLLIB\\bin")), "<none>");
    EXPECT_EQ(taken_text(FormatDB2PathRA(nullptr, "OTHER")), "<none>");
    // Leave the directory before it is removed, otherwise the process would be left in one that no
    // longer exists.
    ASSERT_EQ(chdir(saved), 0);
    testutil::remove_tree(dir);
}

class DB2Inventory : public db2test::OdbcDB2 {
protected:
    // An instance home whose sqllib/lib holds the stand-in library.
    std::string home()
    {
        // mkdir() makes one level at a time, so the parents must come first. The results are not
        // checked: a missing level shows up later as a library that does not load.
        const std::string h = dir_ + "/home";
        mkdir(h.c_str(), 0755);
        mkdir((h + "/sqllib").c_str(), 0755);
        mkdir((h + "/sqllib/lib").c_str(), 0755);
        symlink(FAKELIBDB2_FULL, (h + "/sqllib/lib/libdb2.so").c_str());
        return h;
    }
};

TEST_F(DB2Inventory, LibInitReloadsFromTheFormattedDirectoryEveryTime)
{
    const std::string h = home();
    // The remembered path is the process's: start from a known one.
    tqv_error_destroy(DbLibInit(nullptr, h.c_str(), 1));
    // answers() also starts the call and message logs afresh, so the counts below cover only the
    // six rows.
    answers("");
    struct Row {
        std::string path;
        int kind;
        bool loads;
    } rows[] = {{h, 1, true},
                {h, 1, true},
                {h + "/sqllib/lib", 1, true},
                {h + "/sqllib/lib", 3, true},
                {h + "/sqllib/lib", 7, true},
                {h, 3, false}};
    // The first two rows keep the remembered path h. The third changes it to sqllib/lib, the next
    // two keep that, and the last goes back to h, which makes two logged changes in six calls.
    for (const Row &row : rows) {
        tqv_error_t e = DbLibInit(logger_, row.path.c_str(), row.kind);
        EXPECT_EQ(e == nullptr, row.loads) << row.path << " " << row.kind;
        // The home itself loads with kind 1 but not with kind 3. That failed call must leave the
        // API pointer null, not the library of the row before.
        EXPECT_EQ(libdb2_API != nullptr, row.loads);
        tqv_error_destroy(e);
    }
    const std::string l = log();
    // The change of path is logged at each change only, the reload at each call.
    EXPECT_EQ(times(l, "we have another lib path"), 2u) << l;
    // Six reloads for six rows: a repeated path is loaded again, and the row that fails is counted
    // too.
    EXPECT_EQ(times(l, "Loading IBM DB2 API libs"), 6u);
    EXPECT_NE(l.find("DbLibInit(): Empty PATH error"), std::string::npos);
    tqv_error_t e = DbLibInit(logger_, nullptr, 1);
    EXPECT_EQ(msg_of(e), 93432);
    tqv_error_destroy(e);
}

TEST_F(DB2Inventory, DatabaseDirectoryListsTrimmedAliasesAndSetsTheInstance)
{
    const std::string h = home();
    // "before" is a value no call here passes, so finding "db2inst1" after the first row shows
    // that the call itself set the variable.
    setenv("DB2INSTANCE", "before", 1);
    // A msg of 0 stands for no error. An error row has no aliases, even where entries were read
    // before the failure: with A,B,C and a failure at entry 2, A must not come back.
    struct Row {
        const char *fixture;
        const char *instance;
        int msg;
        std::vector<std::string> aliases;
    } rows[] = {
        {"db2DbDirOpenScan 0\ndb2DbDir.aliases SAMPLE,TOOLONG1,X\n",
         "db2inst1",
         0,
         {"SAMPLE", "TOOLONG1", "X"}},
        {"db2DbDirOpenScan 0\ndb2DbDir.aliases -\n", nullptr, 0, {}},
        {"db2DbDirOpenScan 0\ndb2DbDirOpenScan.sqlcode 1234\ndb2DbDir.aliases A\n",
         nullptr,
         0,
         {"A"}},
        {"db2DbDirOpenScan 0\ndb2DbDirOpenScan.sqlcode -1031\ndb2DbDir.aliases A\n",
         nullptr,
         64620,
         {}},
        {"db2DbDirOpenScan -2\n", nullptr, 64619, {}},
        {"db2DbDirOpenScan 0\ndb2DbDir.aliases A,B,C\ndb2DbDirGetNextEntry.fail 2\n",
         nullptr,
         64621,
         {}},
        {"db2DbDirOpenScan 0\ndb2DbDir.aliases A,B\ndb2DbDirGetNextEntry.sqlcode -1\n",
         nullptr,
         64622,
         {}},
    };
    for (const Row &row : rows) {
        answers(row.fixture);
        // The pointer starts out non-null and invalid, so the null expected after an error proves
        // that the function cleared it. It must be overwritten on success too, since it is then
        // walked and freed.
        attr *list = reinterpret_cast<attr *>(1);
        tqv_error_t e = DbGetDatabaseList(logger_, h.c_str(), row.instance, &list);
        EXPECT_EQ(msg_of(e), row.msg) << row.fixture;
        tqv_error_destroy(e);
        if (row.msg) {
            EXPECT_EQ(list, nullptr);
        } else {
            EXPECT_EQ(attr_count(list), row.aliases.size()) << row.fixture;
            // Attributes are numbered from 1 in scan order: SAMPLE, TOOLONG1 and X come back as
            // DB1, DB2 and DB3.
            for (size_t i = 0; i < row.aliases.size(); ++i)
                EXPECT_EQ(joined(list, ("DB" + std::to_string(i + 1)).c_str()), row.aliases[i]);
            attrlist_free(list);
        }
        // One close is expected for each row, including the one where opening the scan returns -2.
        EXPECT_EQ(times(calls(), "db2DbDirCloseScan 7"), 1u)
            << "the scan is closed: " << row.fixture;
        // Rows after the first pass a null instance, which must leave DB2INSTANCE as the first row
        // set it.
        EXPECT_STREQ(getenv("DB2INSTANCE"), "db2inst1");
        // Only a positive SQL code is reported as a warning and goes on.
        EXPECT_EQ(log().find("---DB2 warning - start---") != std::string::npos,
                  std::string(row.fixture).find("sqlcode 1234") != std::string::npos);
    }
    // Each call replaces the text the one before put (the sanitizer build's
    // leak check sees any left behind).
    for (const char *instance : {"db2inst2", "db2inst3", "db2inst1"}) {
        answers("db2DbDirOpenScan 0\ndb2DbDir.aliases A\n");
        attr *list = nullptr;
        tqv_error_t e = DbGetDatabaseList(logger_, h.c_str(), instance, &list);
        EXPECT_EQ(e, nullptr);
        tqv_error_destroy(e);
        attrlist_free(list);
        EXPECT_STREQ(getenv("DB2INSTANCE"), instance);
    }
    // Later tests in this process must not inherit the variable.
    unsetenv("DB2INSTANCE");
}

TEST_F(DB2Inventory, TableSpacesAndContainersInDB2sOrder)
{
    // The space ids 0 and 2 have a gap, which shows that TBSP1 and TBSP2 number the position in
    // the list while the id is the first value.
    answers("sqlbmtsq 0\nsqlbmtsq.spaces 0:SYSCATSPACE,2:USERSPACE1\n");
    attr *list = nullptr;
    tqv_error_t e = DbGetTableSpaceList(logger_, "SAMPLE", "u", "p", &list);
    // An error ends the test here, since the checks that follow read the list.
    ASSERT_EQ(e, nullptr) << arg_of(e, 0);
    EXPECT_EQ(joined(list, "TBSP1"), "0|SYSCATSPACE");
    EXPECT_EQ(joined(list, "TBSP2"), "2|USERSPACE1");
    EXPECT_EQ(attr_count(list), 2u);
    attrlist_free(list);
    std::string c = calls();
    EXPECT_NE(c.find("SQLSetConnectAttr 1290 0\n"), std::string::npos);
    EXPECT_NE(c.find("sqlbmtsq 0xfffd 0xfffe\n"), std::string::npos);
    EXPECT_NE(c.find("sqlefmem_api"), std::string::npos) << "DB2's memory is given back";

    answers("sqlbmtsq -1\n");
    // list still holds the address freed above, so the null checked below can only come from this
    // call.
    e = DbGetTableSpaceList(logger_, "SAMPLE", "u", "p", &list);
    EXPECT_EQ(msg_of(e), 64631);
    tqv_error_destroy(e);
    EXPECT_EQ(list, nullptr);

    // Each container is given as id:type:name. Flag 0x10 puts the id in front and 0x1000 the
    // type's name, so "3:2:/db/c1" gives "3,FILE,/db/c1" with both and "/db/c1" with neither.
    // Types 0, 1, 2, 5 and 6 have names, two of them shared: 1 and 5 are DEVICE, 2 and 6 are FILE.
    // Type 9 falls to UNKNOWN.
    struct Row {
        int flags;
        const char *containers;
        const char *texts;
    } rows[] = {
        {0x1010, "3:2:/db/c1", "3,FILE,/db/c1"},
        {0, "3:2:/db/c1", "/db/c1"},
        {0x10, "3:2:/db/c1,4:0:/db/p", "3,/db/c1|4,/db/p"},
        {0x1000, "1:0:a,1:1:b,1:5:c,1:2:d,1:6:e,1:9:f",
         "PATH,a|DEVICE,b|DEVICE,c|FILE,d|FILE,e|UNKNOWN,f"},
    };
    for (const Row &row : rows) {
        answers("sqlbtcq 0\nsqlbtcq.containers " + std::string(row.containers) + "\n");
        val *out = nullptr;
        e = DbGetContainerInfo(logger_, "SAMPLE", "u", "p", 1, row.flags, &out);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(vals_joined(out), row.texts) << row.flags;
        vallist_free(out);
        c = calls();
        // The searched text runs across the line break, so the partition must be chosen directly
        // before SQLConnect, not somewhere earlier or after it.
        EXPECT_NE(c.find("SQLSetConnectAttr 1290 1\nSQLConnect"), std::string::npos);
        EXPECT_NE(c.find("sqlbtcq 0xfffe\n"), std::string::npos);
    }
    answers("sqlbtcq -3\n");
    val *out = nullptr;
    e = DbGetContainerInfo(logger_, "SAMPLE", "u", "p", -1, 0, &out);
    EXPECT_EQ(msg_of(e), 123459);
    // DB2's own return code travels in the error as its second argument.
    EXPECT_EQ(arg_of(e, 1), "-3");
    tqv_error_destroy(e);
    // The connection is closed on the failure path as well.
    EXPECT_NE(calls().find("SQLDisconnect"), std::string::npos);
    answers("");
    // An empty alias returns null, which reads as success, so a caller must look at the list and
    // not only at the error.
    EXPECT_EQ(DbGetContainerInfo(logger_, "", "u", "p", -1, 0, &out), nullptr);
    EXPECT_EQ(calls(), "") << "an empty alias queries nothing";
}

TEST_F(DB2Inventory, DsfFeatureIsFoundByItsWholeNameIgnoringCase)
{
    attach("sysibmadm");
    // A row counts only when the whole name is DSF and the licence is Y. DSFX and DS are there to
    // catch a comparison that stops at the shorter of the two names.
    struct Row {
        const char *rows;
        int installed;
    } rows[] = {
        {"('TEXT_SEARCH','Y'),('DSF','Y')", 1},
        {"('TEXT_SEARCH','Y')", 0},
        {"", 0},
        {"('DSF','N')", 0},
        {"('dsf','y')", 1},
        {"('DSFX','Y'),('DS','Y')", 0},
    };
    for (const Row &row : rows) {
        // The table is rebuilt for each row so that earlier features are gone. The insert is left
        // out for the empty row, because "values" with nothing after it is not valid SQL.
        sql("drop table if exists env_feature_info; create table env_feature_info(feature_name "
            "text, "
            "license_installed text);" +
                std::string(*row.rows ? "insert into env_feature_info values " +
                                            std::string(row.rows) + ";"
                                      : ""),
            "sysibmadm");
        answers("");
        EXPECT_EQ(IsDSFInstalled(logger_, "SAMPLE", "u", "p"), row.installed) << row.rows;
        const std::string c = calls();
        EXPECT_NE(c.find("SQLSetConnectAttr 102 1\n"), std::string::npos);
        EXPECT_EQ(times(c, "SQLFreeHandle 3"), 1u) << "the statement is released: " << c;
        EXPECT_EQ(c.find("1290"), std::string::npos) << "no partition is asked for";
        EXPECT_NE(c.find("SQLDisconnect"), std::string::npos);
    }
    answers("");
    // The function returns a plain int, so a database it cannot reach gives the same 0 as a
    // missing feature.
    EXPECT_EQ(IsDSFInstalled(logger_, "NOSUCHDB", "u", "p"), 0);
    // Without the table the query itself fails. The answer is still 0, and the log is where the
    // difference can be seen.
    sql("drop table env_feature_info;", "sysibmadm");
    answers("");
    EXPECT_EQ(IsDSFInstalled(logger_, "SAMPLE", "u", "p"), 0);
    EXPECT_NE(log().find("Unable to execute a SQL statement due to SQLExecDirect() failure"),
              std::string::npos)
        << log();
}

TEST_F(DB2Inventory, PartitionsAndStartedMembers)
{
    attach("syscat");
    attach("sysibmadm");
    // Partitions 1 and 0 are inserted twice and out of order; the result must list each number
    // once, ascending, as 0, 1, 2.
    sql("create table dbpartitiongroupdef(dbpartitionnum integer); "
        "insert into dbpartitiongroupdef values (0),(1),(2),(1),(0);",
        "syscat");
    // Member 1 is stopped, and the two started ones differ in letter case, so the state has to be
    // compared without regard to it.
    sql("create table db2_member(id integer, state text); "
        "insert into db2_member values (0,'STARTED'),(1,'stopped'),(2,'started');",
        "sysibmadm");
    // With members 0 the numbers come from the partition groups, and the connection names
    // partition 0. With 1 they come from the started members, and no partition is set, which the
    // null node stands for.
    struct Row {
        int members;
        const char *counter;
        std::vector<const char *> numbers;
        const char *node;
    } rows[] = {{0, "3", {"0", "1", "2"}, "SQLSetConnectAttr 1290 0\n"},
                {1, "2", {"0", "2"}, nullptr}};
    for (const Row &row : rows) {
        answers("");
        attr *list = nullptr;
        tqv_error_t e = DbGetPartitionNums(logger_, "SAMPLE", "u", "p", row.members, &list);
        ASSERT_EQ(e, nullptr) << arg_of(e, 2);
        EXPECT_EQ(joined(list, "type"), "KXWIZ_RESULTS_DB2_PARTITIONNUMS");
        EXPECT_EQ(joined(list, "PARTITION_COUNTER"), row.counter);
        for (size_t i = 0; i < row.numbers.size(); ++i)
            EXPECT_EQ(joined(list, ("PARTITION" + std::to_string(i + 1)).c_str()), row.numbers[i]);
        // The 2 covers the "type" and PARTITION_COUNTER attributes that stand beside the numbered
        // ones.
        EXPECT_EQ(attr_count(list), row.numbers.size() + 2);
        attrlist_free(list);
        EXPECT_EQ(calls().find("1290") != std::string::npos, row.node != nullptr);
    }
    // A failed query is an error, never a database without partitions.
    sql("drop table dbpartitiongroupdef;", "syscat");
    answers("");
    // Again an invalid start value, so that null afterwards shows the function cleared the list.
    attr *list = reinterpret_cast<attr *>(1);
    tqv_error_t e = DbGetPartitionNums(logger_, "SAMPLE", "u", "p", 0, &list);
    EXPECT_EQ(msg_of(e), 101775);
    EXPECT_NE(arg_of(e, 2).find("no such table"), std::string::npos) << arg_of(e, 2);
    tqv_error_destroy(e);
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(calls().find("SQLDisconnect"), std::string::npos);
    // Failing to connect has an error number of its own, 80175, apart from the 101775 of a failed
    // query.
    e = DbGetPartitionNums(logger_, "NOSUCHDB", "u", "p", 0, &list);
    EXPECT_EQ(msg_of(e), 80175);
    tqv_error_destroy(e);
}

}  // namespace
