// The Sybase run's own logic without a server: save-set names and their
// list checks, the exclude file, the library specifier and path, the dump
// statements' words, and the options read from a parameter list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backup/sybase/syb_child.h"
#include "backup/sybase/syb_dump.h"
#include "backup/sybase/syb_envfile.h"
#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_setopts.h"
#include "backup/sybase/syb_ssname.h"
#include "backup/sybase/tests/syb_parms_fixture.h"
#include "messages/errtype.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/scoped_env.h"
#include "testutil/testfiles.h"

namespace {

// Calls the helpers of the Sybase run directly and compares their results, with no server
// connected. Most cases are tables: a loop makes fresh outputs for a row, calls one helper and
// adds the row's input to the failure message. Cases about files work in a temporary directory,
// and the check program is played by a shell script that records what it was given. The option
// cases go through the SybOptions fixture, whose SetUp and TearDown they call again by hand around
// a row so that settings do not carry over.
TEST(SybSsname, NamesParseIntoTheirParts)
{
    // Repeated slashes count as one, and whatever follows the third part is dropped:
    // "/ASE1/pubs2/x/y" gives the extra part "x". The prefix must match in case, and a name
    // without an instance is refused.
    struct Row {
        const char *name;
        bool ok;
        const char *instance, *db, *extra;
    } rows[] = {
        {"SYBASE:/ASE1", true, "ASE1", "", ""},
        {"SYBASE:/ASE1/pubs2", true, "ASE1", "pubs2", ""},
        {"SYBASE://ASE1//pubs2", true, "ASE1", "pubs2", ""},
        {"SYBASE:/ASE1/pubs2/x/y", true, "ASE1", "pubs2", "x"},
        {"sybase:/ASE1/pubs2", false, "", "", ""},
        {"SYBASE:", false, "", "", ""},
        {"SYBASE:/", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Row &r : rows) {
        // A new object for each row, so a refused name is also shown to leave no half-parsed parts
        // behind.
        syb_ssname n;
        EXPECT_EQ(syb_parse_ssname(r.name, &n), r.ok) << r.name;
        EXPECT_EQ(n.instance, r.instance) << r.name;
        EXPECT_EQ(n.db, r.db) << r.name;
        EXPECT_EQ(n.extra, r.extra) << r.name;
    }
}

TEST(SybSsname, ListChecks)
{
    // The two lengths sit on either side of the limit for a database name: 255 characters pass and
    // 256 give 24206.
    const std::string longest(255, 'd'), too_long(256, 'd');
    // An instance listed together with one of its own databases gives 24207, and databases of two
    // instances give 24208. Two databases of one instance are accepted.
    struct Row {
        std::vector<std::string> names;
        int error;
    } rows[] = {
        {{}, 72875},
        {{"SYBASE:/ASE1/" + longest}, 0},
        {{"SYBASE:/ASE1/" + too_long}, 24206},
        {{"SYBASE:/ASE1", "SYBASE:/ASE1/pubs2"}, 24207},
        {{"SYBASE:/ASE1/pubs2", "SYBASE:/ASE2/sales"}, 24208},
        {{"SYBASE:/ASE1/pubs2", "SYBASE:/ASE1/sales"}, 0},
    };
    for (const Row &r : rows) {
        std::vector<syb_ssname> list;
        // Building succeeds even for the empty list; it is the validation after it that refuses
        // one, with 72875.
        ASSERT_EQ(syb_build_ssname_list(r.names, &list), nullptr);
        EXPECT_EQ(syb_error_number(syb_validate_db_list(list)), r.error) << r.names.size();
    }
    std::vector<syb_ssname> list;
    // A foreign prefix already fails the building of the list, so validation is not reached.
    EXPECT_EQ(syb_error_number(syb_build_ssname_list({"SYBASE:/ASE1", "NOTES:/x"}, &list)), 72488);
}

TEST(SybExclude, LinesExcludeExactlyWhatTheyName)
{
    char master[] = "master", pubs2[] = "pubs2", sales[] = "sales";
    syb_db_info infos[] = {{master, 1, 0, 0, 0, 0}, {pubs2, 4, 0, 0, 0, 0}, {sales, 5, 0, 0, 0, 0}};
    const syb_db_list server{3, infos};
    // The result is 1 when the lines were applied, even if none of them matched a database, and -1
    // when there are no lines. It is 0 when they would exclude all three databases, and then the
    // list is left whole.
    struct Row {
        const char *text;
        int result;
        std::vector<std::string> kept;
    } rows[] = {
        {"SYBASE:/ASE1/sales\n", 1, {"master", "pubs2"}},
        {"SYBASE:/ASE1/sales\r\n", 1, {"master", "pubs2"}},
        // A trailing blank names another database.
        {"SYBASE:/ASE1/sales \n", 1, {"master", "pubs2", "sales"}},
        {"SYBASE:/ASE2/sales\n", 1, {"master", "pubs2", "sales"}},
        {"", -1, {"master", "pubs2", "sales"}},
        {"SYBASE:/ASE1/master\nSYBASE:/ASE1/pubs2\nSYBASE:/ASE1/sales\n",
         0,
         {"master", "pubs2", "sales"}},
    };
    for (const Row &r : rows) {
        // The call edits this vector in place, so each row needs its own full list.
        std::vector<std::string> dbs = {"master", "pubs2", "sales"};
        EXPECT_EQ(apply_exclude_lines(syb_exclude_lines(r.text), "ASE1", &server, &dbs), r.result)
            << r.text;
        EXPECT_EQ(dbs, r.kept) << r.text;
    }
}

TEST(SybSsname, NodeCopiesStandAloneAndListsEmpty)
{
    syb_ssname node;
    ASSERT_TRUE(syb_parse_ssname("SYBASE:/ASE1/pubs2/x", &node));
    std::unique_ptr<syb_ssname> copy = syb_ssname_node_dup(&node);
    ASSERT_NE(copy, nullptr);
    // The source is changed after the copy was taken; a copy that shared its parts would show
    // "ASE2" and an empty database below.
    node.instance = "ASE2";
    node.db.clear();
    EXPECT_EQ(copy->prefix, "SYBASE:");
    EXPECT_EQ(copy->instance, "ASE1");
    EXPECT_EQ(copy->db, "pubs2");
    EXPECT_EQ(copy->extra, "x");
    EXPECT_EQ(syb_ssname_node_dup(nullptr), nullptr);

    std::vector<syb_ssname> list;
    ASSERT_EQ(syb_build_ssname_list({"SYBASE:/ASE1/pubs2", "SYBASE:/ASE1/sales"}, &list), nullptr);
    syb_ssname_list_free(&list);
    EXPECT_TRUE(list.empty());
    // Clearing a vector alone keeps its storage, so the zero capacity shows that the memory was
    // given back too.
    EXPECT_EQ(list.capacity(), 0u);
    syb_ssname_list_free(nullptr);
}

TEST(SybExclude, ListFindMatchesWholeLinesOnly)
{
    // The carriage return belongs to the line ending and is removed, while the blank after "sales"
    // stays part of its line.
    std::vector<std::string> lines = syb_exclude_lines(
        "SYBASE:/ASE1/pubs2\r\nSYBASE:/ASE1/sales \nSYBASE:/ASE1/Tempdb\n");
    // A match gives 0 and a miss -1. The result is not a position: "sales " is the second line and
    // still gives 0.
    struct Row {
        const char *line;
        int found;
    } rows[] = {
        {"SYBASE:/ASE1/pubs2", 0},
        {"SYBASE:/ASE1/sales ", 0},
        {"SYBASE:/ASE1/sales", -1},
        {"SYBASE:/ASE1/tempdb", -1},
        {"SYBASE:/ASE1/pubs", -1},
        {"SYBASE:/ASE1/pubs2\r", -1},
        {"", -1},
        {nullptr, -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(syb_exclude_list_find(r.line, &lines), r.found) << (r.line ? r.line : "(none)");
    EXPECT_EQ(syb_exclude_list_find("SYBASE:/ASE1/pubs2", nullptr), -1);
    free_exclude_list(&lines);
    EXPECT_TRUE(lines.empty());
    // The emptied list can still be searched and simply holds no match.
    EXPECT_EQ(syb_exclude_list_find("SYBASE:/ASE1/pubs2", &lines), -1);
    free_exclude_list(nullptr);
}

// The bytes each writer leaves in the file, and the lines it refuses.
TEST(SybEnvFile, EntryWritersLeaveExactLines)
{
    // The longest line allowed is 1022 characters before its newline: "N=" takes 2, which leaves
    // 1020 for the value. One character more is refused and nothing reaches the file.
    const std::string longest(1022 - std::strlen("N="), 'v');
    // Must differ from the boolean values in the rows, which include -5, because the loop picks
    // the writer by comparing with it.
    constexpr int Text = -1000;  // the row writes its text, not a boolean
    // Only 1 is written as TRUE; the rows with 2 and -5 come out as FALSE, just as 0 does.
    struct Row {
        const char *name;
        std::string value;
        int boolean;
        int result;
        std::string bytes;
    } rows[] = {
        {"QVR_SERVER", "localhost", Text, 0, "QVR_SERVER=localhost\n"},
        {"QVR_GROUP", "", Text, 0, "QVR_GROUP=\n"},
        {"N", longest, Text, 0, "N=" + longest + "\n"},
        {"N", longest + "v", Text, -1, ""},
        {"QVR_DEDUP_CACHE_ENABLED", "", 1, 0, "QVR_DEDUP_CACHE_ENABLED=TRUE\n"},
        {"QVR_DEDUP_CACHE_ENABLED", "", 0, 0, "QVR_DEDUP_CACHE_ENABLED=FALSE\n"},
        {"QVR_CHECKSUM", "", 2, 0, "QVR_CHECKSUM=FALSE\n"},
        {"QVR_CHECKSUM", "", -5, 0, "QVR_CHECKSUM=FALSE\n"},
    };
    const std::string dir = testutil::make_temp_dir("sybenvvar");
    for (const Row &r : rows) {
        const std::string path = dir + "/env";
        // Mode "w" empties the file, so the bytes compared below come from this row alone.
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const int result = r.boolean == Text ? write_env_var(f, r.name, r.value.c_str())
                                             : write_bool_env_var(f, r.name, r.boolean);
        // Closing flushes the stream's buffer; read before that, the file could still look empty.
        std::fclose(f);
        EXPECT_EQ(result, r.result) << r.name << " " << r.value.size();
        EXPECT_EQ(testutil::read_file(path), r.bytes) << r.name << " " << r.value.size();
    }
    // A stream that refuses the write gives its error.
    FILE *read_only = std::fopen("/dev/null", "r");
    // The stream is open for reading only, so a write to it fails whatever the device would
    // accept.
    ASSERT_NE(read_only, nullptr);
    EXPECT_EQ(write_env_var(read_only, "QVR_SERVER", "localhost"), -1);
    EXPECT_EQ(write_bool_env_var(read_only, "QVR_DRYRUN", 1), -1);
    std::fclose(read_only);
    EXPECT_EQ(write_env_var(nullptr, "QVR_SERVER", "localhost"), -1);
    EXPECT_EQ(write_env_var_to_file(nullptr, nullptr), -1);
}

TEST(SybEnvFile, LibrarySpecifier)
{
    // The parts are the database name, the third argument, the database id, the stripe count and
    // the env file's path. A zero third argument leaves its place empty, which gives the two dots
    // after "pubs2".
    EXPECT_EQ(create_syb_lib_specifier("pubs2", 4, 0, "/var/tmp/apps/sybtmp_4321.txt", 2),
              "\"qvrsyb::pubs2..4.2./var/tmp/apps/sybtmp_4321.txt\"");
    EXPECT_EQ(create_syb_lib_specifier("pubs2", 4, 1700000000, "/e", 1),
              "\"qvrsyb::pubs2.1700000000.4.1./e\"");
    // A null name leaves its place empty, but a zero id and a zero count are still written as 0.
    EXPECT_EQ(create_syb_lib_specifier(nullptr, 0, 0, "/e", 0), "\"qvrsyb::..0.0./e\"");
    syb_options o{};
    o.tmpdir = "/var/tmp/apps";
    EXPECT_EQ(syb_env_file_name(&o, 4321), "/var/tmp/apps/sybtmp_4321.txt");
}

TEST(SybEnvFile, NamesAndSourceInstanceAppendWithoutFollowingALink)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir_template[] = "/tmp/sybenvXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, env = dir + "/sybtmp_1.txt";
    // The line already in the file must still come first afterwards, which shows that the writers
    // append and do not truncate.
    std::ofstream(env) << "QVR_SERVER=localhost\n";
    syb_options o{};
    // The option points into env's own characters, so env must outlive it and stay unchanged.
    o.env_file = env.c_str();
    // Names and ids are paired by position: "pubs2" with 4 becomes sybase_db_name_4=pubs2, and
    // "sales" with 7 becomes sybase_db_name_7=sales.
    EXPECT_EQ(append_db_name_list_env_file(&o, {"pubs2", "sales"}, {4, 7}), 0);
    EXPECT_EQ(append_src_instance_env_file(&o, "ASE1"), 0);
    // An empty instance name counts as success and adds no line, so the text below holds
    // src_instance once.
    EXPECT_EQ(append_src_instance_env_file(&o, ""), 0);
    std::ifstream in(env);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "QVR_SERVER=localhost\nsybase_db_name_4=pubs2\nsybase_db_name_7=sales\n"
                          "src_instance=ASE1\n");

    // A link in the env file's place is reported, never written through.
    const std::string target = dir + "/elsewhere";
    std::ofstream(target) << "";
    // symlink fails if its path already exists, so the real file has to go first.
    ASSERT_EQ(unlink(env.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), env.c_str()), 0);
    // The result is 0 here as well, so it does not tell whether anything was written; the size of
    // the target, checked below, does.
    EXPECT_EQ(append_db_name_list_env_file(&o, {"pubs2"}, {4}), 0);
    EXPECT_EQ(append_src_instance_env_file(&o, "ASE1"), 0);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    syb_options none{};
    // With no env file set there is nothing to append to, and that too gives 0.
    EXPECT_EQ(append_db_name_list_env_file(&none, {"pubs2"}, {4}), 0);
    unlink(env.c_str());
    unlink(target.c_str());
    // rmdir removes only an empty directory, so the link and its target are unlinked before it.
    rmdir(dir.c_str());
}

// The status words alone refuse a log dump, each with its own reason, and
// before any query reaches the server (none is connected here).
TEST(SybDump, StatusWordsRefuseLogDumpsWithTheirReason)
{
    char name[] = "pubs2";
    // The second row sets several bits at once and fixes the order of the checks: 0x8 in the first
    // word is reported ahead of 0x8000 in the second. Either 0x10 or 0x20 in the second word gives
    // the offline text.
    struct {
        int32_t status, status2;
        const char *reason;
    } rows[] = {
        {0x8, 0,
         "Unable to perform an incremental backup of database 'pubs2' because the 'truncate log "
         "on checkpoint' option is set.\n"},
        {0x8 | 0x400, 0x8000,
         "Unable to perform an incremental backup of database 'pubs2' because the 'truncate log "
         "on checkpoint' option is set.\n"},
        {0, 0x8000,
         "Unable to perform an incremental backup of database 'pubs2' because the transaction "
         "log is not on a separate device.\n"},
        {0, 0x10,
         "Database 'pubs2' is offline. Unable to determine if incremental backups are "
         "allowed.\n"},
        {0, 0x20,
         "Database 'pubs2' is offline. Unable to determine if incremental backups are "
         "allowed.\n"},
    };
    for (const auto &r : rows) {
        const syb_db_info db{name, 4, r.status, r.status2, 0, 0};
        // Starts at 1 so that the 0 expected below can only have come from the call.
        int allowed = 1;
        std::string reason;
        // The return is 1 although the dump is refused: the refusal is carried by the flag and the
        // reason, not by the result.
        EXPECT_EQ(are_incrementals_allowed(nullptr, db, "pubs2", &allowed, &reason), 1);
        EXPECT_EQ(allowed, 0);
        EXPECT_EQ(reason, r.reason);
    }
}

TEST(SybChild, LibraryPathValue)
{
    // The two added directories are siblings of the given one, under its parent /opt/ase. A path
    // without a slash has no parent to build them from and stays alone.
    EXPECT_EQ(syb_lib_path_value("/opt/ase/lib"), "/opt/ase/lib:/opt/ase/lib3p64:/opt/ase/lib3p");
    EXPECT_EQ(syb_lib_path_value("lib"), "lib");
    EXPECT_STREQ(syb_lib_path_variable(1), "LD_LIBRARY_PATH");
    EXPECT_STREQ(syb_lib_path_variable(3), "SHLIB_PATH");
    // Kind 0 stands for no variable, so a caller has to expect null here.
    EXPECT_EQ(syb_lib_path_variable(0), nullptr);
}

// The consistency check program gets the login and the checks as words and
// the password on its standard input only; its end decides the error.
TEST(SybChild, TheCheckProgramsWordsAndItsEnd)
{
    const std::string dir = testutil::make_temp_dir("sybcheck");
    const testutil::ScopedEnv keep{"PATH"};
    const char *was = std::getenv("PATH");
    // The directory goes in front of the old PATH so that the script is found before any installed
    // program of the same name.
    setenv("PATH", (dir + ":" + (was ? was : "")).c_str(), 1);
    // The ending is the script's last line. SIGKILL is signal 9, so the killed run reports 128 + 9
    // = 137.
    struct Row {
        const char *ending;
        int error;
        const char *code;
    } rows[] = {
        {"", 0, ""},
        {"exit 3", 72503, "3"},
        // Killed by a signal: 128 and its number.
        {"kill -9 $$", 72503, "137"},
    };
    // Without a program name, the name the run takes is "(pid N)": one with
    // "32" in it asks for the 32-bit program, here the same script.
    ASSERT_EQ(symlink("krixsybcheck", (dir + "/krixsybcheck32").c_str()), 0);
    for (const Row &r : rows) {
        const std::string script = dir + "/krixsybcheck";
        // The script puts each argument on a line of its own in one file and copies its standard
        // input to another. The stream is a temporary, closed at the end of this statement, so the
        // script is complete before it is run.
        std::ofstream(script, std::ios::trunc) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" << dir
                                               << "/args'\ncat >'" << dir << "/stdin'\n"
                                               << r.ending << "\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        syb_options o{};
        o.lib_path_kind = 1;
        o.lib_path = "/opt/ase/lib";
        o.user = "sa";
        o.userkey = "k1";
        o.password = "pw";
        o.debug_level = 3;
        o.saveset = "SYBASE:/ASE1";
        errinfo *e = run_krixsybcheck(&o, {"checkdb", "checkalloc"});
        EXPECT_EQ(e ? static_cast<int>(e->structext.id) : 0, r.error) << r.ending;
        // The arguments are read only when the error is the expected one; another error has
        // already failed the check above and may carry different arguments or none.
        if (e && r.error && static_cast<int>(e->structext.id) == r.error) {
            ASSERT_NE(e->structext.args, nullptr) << r.ending;
            EXPECT_STREQ(e->structext.args[0]->arg, r.code) << r.ending;
        }
        err_free(e);
        // The order matters: login options first, then the checks as given, and the save set last.
        // The recording comes before the ending in the script, so it is expected for the killed
        // run too.
        EXPECT_EQ(testutil::read_file(dir + "/args"),
                  "-U\nsa\n-K\nk1\n-D\n3\ncheckdb\ncheckalloc\nSYBASE:/ASE1\n")
            << r.ending;
        EXPECT_EQ(testutil::read_file(dir + "/stdin"), "pw\n") << r.ending;
    }
}

TEST(SybDump, StatementWords)
{
    // One name holds a quote and a semicolon, the other a blank. Neither can stand unquoted in a
    // statement, so both must give an empty command further down.
    char pubs2[] = "pubs2", bad[] = "pubs2\";x", blank[] = "pubs 2";
    const syb_db_info db{pubs2, 4, 0, 0, 0, 0};
    // With 0x400 in its status, a log dump of this database gets no_truncate although the option
    // itself is 0.
    const syb_db_info read_only{pubs2, 4, 0x400, 0, 0, 0};
    const std::string s = "\"qvrsyb::pubs2..4.2./t/sybtmp_1.txt\"";
    // Level 0 gives a full dump, 1 a cumulative one and 10 a transaction dump. A quote inside the
    // password is doubled, so se"cret is sent as "se""cret", and the masked text shows six stars
    // whatever its length. The cumulative row also drops shrink_log, and an unusable verify word
    // gives no statement at all.
    struct Row {
        const char *password, *verify;
        int shrink, no_truncate;
        const syb_db_info *db;
        int level, stripes;
        std::string text, masked;
    } rows[] = {
        {"se\"cret", "header", 0, 0, &db, 0, 2,
         "dump database pubs2 to " + s + " stripe on " + s +
             " with passwd = \"se\"\"cret\" , verify = header ",
         "dump database pubs2 to " + s + " stripe on " + s +
             " with passwd = \"******\" , verify = header "},
        {nullptr, nullptr, 1, 0, &db, 0, 2,
         "dump database pubs2 to " + s + " stripe on " + s + " with shrink_log ", ""},
        // A cumulative dump carries neither password nor verify.
        {"pw", "full", 1, 0, &db, 1, 2,
         "dump database pubs2 cumulative to " + s + " stripe on " + s + " ", ""},
        {nullptr, nullptr, 0, 0, &read_only, 10, 2,
         "dump transaction pubs2 to " + s + " stripe on " + s + " with no_truncate ", ""},
        {"pw", nullptr, 0, 1, &db, 0, 2,
         "dump database pubs2 to " + s + " stripe on " + s + " with passwd = \"pw\" , no_truncate ",
         ""},
        {nullptr, "header;drop", 0, 0, &db, 0, 2, "", ""},
    };
    for (const Row &r : rows) {
        syb_options o{};
        o.env_file = "/t/sybtmp_1.txt";
        o.dump_password = r.password;
        o.verify = r.verify;
        o.shrink_log = r.shrink;
        o.no_truncate = r.no_truncate;
        std::string masked;
        EXPECT_EQ(build_dump_command(&o, r.db, r.level, r.stripes, &masked), r.text);
        // An empty masked text in a row means that it is not compared, not that it must be empty.
        if (!r.masked.empty()) {
            EXPECT_EQ(masked, r.masked);
        }
    }
    syb_options o{};
    o.env_file = "/t/e";
    for (char *name : {bad, blank}) {
        const syb_db_info unsafe{name, 4, 0, 0, 0, 0};
        EXPECT_EQ(build_dump_command(&o, &unsafe, 0, 1, nullptr), "") << name;
    }
}

// The option checks over a run that names one database.
class SybOptions : public SybParmsTest {
protected:
    // Runs the base fixture's SetUp before naming the database. gtest has already called it once
    // when a test's loop calls it again, so it must bear two calls in a row, and so must TearDown.
    void SetUp() override
    {
        SybParmsTest::SetUp();
        set("QVR_SAVESET_NAME", "SYBASE:/ASE1/pubs2");
    }
};

TEST_F(SybOptions, ValuesAndTheirChecks)
{
    // Rows that do not set promotion show its default of 1. Giving no_log and no_truncate together
    // turns on neither, and "incr" becomes level 10. In rows with an error, the columns after it
    // are not compared.
    struct Row {
        const char *name, *value;
        int error;
        int promote, mode, no_log, no_truncate, level;
    } rows[] = {
        {"QVR_PROMOTE_FULL", "off", 0, 0, 0, 0, 0, 0},
        {"QVR_PROMOTE_FULL", "Yes", 0, 1, 0, 0, 0, 0},
        {"QVR_PROMOTE_FULL", "maybe", 181003, 1, 0, 0, 0, 0},
        {"QVR_CONCURRENCY_MODE", "databases", 0, 1, 1, 0, 0, 0},
        {"QVR_CONCURRENCY_MODE", "db", 169108, 1, 0, 0, 0, 0},
        {"QVR_DUMP_LOG_OPT", "NO_LOG", 0, 1, 0, 1, 0, 0},
        {"QVR_DUMP_LOG_OPT", "no_log,no_truncate", 0, 1, 0, 0, 0, 0},
        {"QVR_DUMP_LOG_OPT", "no_truncate", 0, 1, 0, 0, 1, 0},
        {"QVR_BACKUP_LEVEL", "incr", 0, 1, 0, 0, 0, 10},
        {"QVR_BACKUP_LEVEL", "7", 142639, 1, 0, 0, 0, 7},
    };
    for (const Row &r : rows) {
        SetUp();
        set(r.name, r.value);
        syb_options o{};
        EXPECT_EQ(fill(&o), r.error) << r.name << "=" << r.value;
        if (r.error == 0) {
            EXPECT_EQ(o.promote_full.load(), r.promote) << r.value;
            EXPECT_EQ(o.concurrency_mode, r.mode) << r.value;
            EXPECT_EQ(o.no_log, r.no_log) << r.value;
            EXPECT_EQ(o.no_truncate, r.no_truncate) << r.value;
            EXPECT_EQ(o.level, r.level) << r.value;
            EXPECT_STREQ(o.instance, "ASE1");
            // The database and the instance come from the save set named in SetUp, which no row
            // here changes.
            EXPECT_EQ(o.databases, std::vector<std::string>{"pubs2"});
        }
        TearDown();
    }
}

// The text settings the later steps read are kept as given.
TEST_F(SybOptions, TextSettingsAreKept)
{
    // The pointer to member lets one loop compare a different option field for each setting.
    const struct {
        const char *name, *value;
        const char *syb_options::*field;
    } rows[] = {
        {"SYBASE", "/opt/sybase16", &syb_options::sybase},
        {"QVR_SAVESET_NAME", "SYBASE:/ASE1/sales", &syb_options::saveset},
        {"QVR_GROUP", "nightly", &syb_options::group},
        {"QVR_DATA_VOLUME_POOL", "Default", &syb_options::pool},
        {"QVR_CLIENT", "dbhost", &syb_options::client},
        {"QVR_DEDUP_CLIENT", "dedup-host", &syb_options::dedup_client},
        {"QVR_ASE_PASSWORD", "dump-pw", &syb_options::dump_password},
        {"PRECMD", "/bin/pre", &syb_options::precmd},
        {"POSTCMD", "/bin/post", &syb_options::postcmd},
    };
    for (const auto &r : rows) {
        SetUp();
        set(r.name, r.value);
        syb_options o{};
        ASSERT_EQ(fill(&o), 0) << r.name;
        EXPECT_STREQ(o.*r.field, r.value) << r.name;
        TearDown();
    }
}

TEST_F(SybOptions, RequiredSettings)
{
    // Setting a name to the empty string counts as leaving it out, and each one has an error of
    // its own.
    struct Row {
        const char *name;
        int error;
    } rows[] = {
        {"SYBASE_USER", 189810},
        {"QVR_SERVER", 24200},
        {"QVR_SAVESET_NAME", 73698},
    };
    for (const Row &r : rows) {
        SetUp();
        set(r.name, "");
        syb_options o{};
        EXPECT_EQ(fill(&o), r.error) << r.name;
        TearDown();
    }
    // A scheduled run needs the Open Client library path.
    SetUp();
    set("QVR_SCHEDULED_BACKUP", "TRUE");
    syb_options o{};
    EXPECT_EQ(fill(&o), 72723);
    // A striped log backup without promotion runs unstriped.
    TearDown();
    // Starts from fresh parameters, since the scheduled flag set above would fail this run with
    // 72723 as well.
    SetUp();
    set("QVR_BACKUP_LEVEL", "incr");
    set("QVR_PARALLELISM", "4");
    set("QVR_PROMOTE_FULL", "FALSE");
    syb_options p{};
    EXPECT_EQ(fill(&p), 0);
    // The 4 asked for becomes 0, and the run still succeeds.
    EXPECT_EQ(p.parallelism, 0);
}

}  // namespace
