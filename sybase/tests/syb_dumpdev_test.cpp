// The Sybase library specifier and names: the fields as the archive library
// splits them, the time field, the object names and information of a
// stripe, the parameter file, what the open makes of specifier and file, and
// the concurrent-full check between two processes (python3's lockf holds the
// full lock).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "sybase/syb_archive_env.h"
#include "sybase/syb_dumpdev.h"
#include "sybase/syb_state.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// The initializer's side effect is what counts: QVR_DIR_PATH names a fresh directory during static
// initialization, before any test can ask a locator for a path. The last argument of setenv
// replaces a value inherited from the caller's environment.
const std::string spec_root = [] {
    std::string dir = testutil::make_temp_dir("sybspec.");
    setenv("QVR_DIR_PATH", dir.c_str(), 1);
    return dir;
}();

// Builds the path one level at a time, since mkdir makes only the last component: for /a/b/c it
// makes /a, then /a/b, then /a/b/c. Failures are ignored because a directory that already exists
// is one of them, so every test may call this again.
std::string spec_tmpdir()
{
    const std::string t = find_qvrapps_tmpdir().shown();
    for (size_t at = 1; (at = t.find('/', at)) != std::string::npos; ++at)
        mkdir(t.substr(0, at).c_str(), 0755);
    mkdir(t.c_str(), 0755);
    mkdir(find_qvrapps_logsdir().shown(), 01777);
    return t;
}

int waited_ms = 0;
// Takes the place of the real sleep and returns at once, so a wait of seconds costs the test
// nothing and its length can still be checked.
void count_wait_ms(int ms)
{
    waited_ms += ms;
}

std::string write_spec_file(const std::string &name, const std::string &text)
{
    const std::string path = spec_tmpdir() + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out. Truncation lets a test reuse one name for several
    // contents.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

TEST(SybSpecifier, FieldsAsTheLibrarySplitsThem)
{
    // Dots separate database, time, index, count and file, and the file takes the rest, its own
    // dots included. Single quotes keep a dot inside the database name, a closing double quote is
    // dropped, and the qvrsyb:: prefix may be absent. A count that is empty or no number gives -6.
    struct Row {
        const char *text;
        int result;
        const char *db, *time, *index, *count, *file;
    } const rows[] = {
        {"qvrsyb::sales..3.2./tmp/sybtmp_1.txt", 0, "sales", "", "3", "2", "/tmp/sybtmp_1.txt"},
        {"qvrsyb::'sa.les'..3.2./e", 0, "sa.les", "", "3", "2", "/e"},
        {"qvrsyb::sales..3.x./e", -6, "sales", "", "3", "x", "/e"},
        {"qvrsyb::sales..3../e", -6, "sales", "", "3", "", "/e"},
        {"qvrsyb::sales.2020.3.1./e\"", 0, "sales", "2020", "3", "1", "/e"},
        {"qvrsyb::sales", -6, "sales", "", "", "", ""},
        {"sales..-1.1.", 0, "sales", "", "-1", "1", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        syb_specifier s;
        EXPECT_EQ(syb_split_specifier(r.text, &s), r.result);
        // The fields are compared for refused rows too: those read before the failure stay filled
        // and the others are empty strings.
        EXPECT_STREQ(s.database, r.db);
        EXPECT_STREQ(s.time, r.time);
        EXPECT_STREQ(s.index, r.index);
        EXPECT_STREQ(s.count, r.count);
        EXPECT_STREQ(s.param_file, r.file);
    }
}

TEST(SybSpecifier, TimeFieldAndObjectNames)
{
    struct tm tm {};
    // The digits are cut by position into 2024 01 31 23 59 05 123. The year is then counted from
    // 1900 and the month from 0, which gives 124 and 0.
    stripe_specifier_to_tm("20240131235905123", &tm);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 59);
    EXPECT_EQ(tm.tm_sec, 6);  // the millisecond field counts as a started second
    // A negative value leaves it to mktime to find out whether daylight saving time applies.
    EXPECT_EQ(tm.tm_isdst, -1);
    // These 13 digits leave a single 0 for the seconds and nothing for the milliseconds, yet the
    // result is 1: the added second does not depend on a millisecond field.
    stripe_specifier_to_tm("2024013123590", &tm);
    EXPECT_EQ(tm.tm_sec, 1);

    // Level 0 is written as full, level 10 as incr and level 1 as its number. A count of 1 becomes
    // 0 at level 10 but stays 1 at level 1.
    struct Info {
        int level, count;
        const char *text;
    } const infos[] = {
        {0, 3, "full:3"}, {10, 1, "incr:0"}, {1, 1, "1:1"}, {10, 2, "incr:2"}, {0, 0, "full:0"}};
    for (const Info &i : infos) {
        char text[512];
        set_up_object_info(text, sizeof text, i.level, i.count);
        EXPECT_STREQ(text, i.text);
    }
    // At level 0 a stripe above 0 is appended even when the count is 1, while at level 10 a single
    // stripe gets no suffix. An empty database gives the bare slash whatever the stripe.
    struct Name {
        const char *db;
        int level, count, stripe;
        const char *path;
    } const names[] = {{"sales", 0, 3, 2, "/sales.2"},
                       {"sales", 0, 1, 0, "/sales"},
                       {"sales", 0, 1, 1, "/sales.1"},
                       {"sales", 10, 1, 1, "/sales"},
                       {"", 0, 3, 2, "/"}};
    for (const Name &n : names) {
        ObjectName name;
        ASSERT_EQ(set_up_obj_name(&name, "ASE1", n.db, n.level, n.count, n.stripe), 0);
        EXPECT_STREQ(name.objectSpaceName, "/ASE1");
        EXPECT_STREQ(name.pathName, n.path);
    }
    ObjectName name;
    EXPECT_EQ(set_up_obj_name(&name, "ASE1", std::string(1100, 'd').c_str(), 0, 1, 0), -1);
}

TEST(SybParameterFile, LinesQuotesAndFailures)
{
    const std::string path = write_spec_file(
        "params.txt",
        "QVR_CLIENT=localhost\n\n  \nno equals\nEMPTY=\nQVR_SAVESET_NAME=\"SYBASE:/ASE1\"\n"
        "QVR_ENCRYPTION_PHRASES=a\nQVR_ENCRYPTION_PHRASES=b\n");
    attr *list = nullptr;
    // Blank lines and a line without an equals sign are passed over without an error. Quotes
    // around a value are removed, and a repeated name gathers its values in file order.
    ASSERT_EQ(tqv_syb_get_parameters_from_file(path.c_str(), &list, 1), nullptr);
    const attr *a = attrlist_find(list, "QVR_SAVESET_NAME");
    ASSERT_TRUE(a && a->values);
    EXPECT_STREQ(a->values->text, "SYBASE:/ASE1");
    a = attrlist_find(list, "QVR_ENCRYPTION_PHRASES");
    ASSERT_TRUE(a && a->values && a->values->next);
    EXPECT_STREQ(a->values->next->text, "b");
    EXPECT_EQ(attrlist_find(list, "no equals"), nullptr);
    attrlist_free(list);
    // The pointer is cleared after each free because the next call receives its address and must
    // start from an empty list.
    list = nullptr;

    // 6143 characters are a whole line; more are refused, never cut.
    const std::string widest = write_spec_file("widest.txt", "A=" + std::string(6141, 'v') + "\n");
    ASSERT_EQ(tqv_syb_get_parameters_from_file(widest.c_str(), &list, 1), nullptr);
    a = attrlist_find(list, "A");
    ASSERT_TRUE(a && a->values);
    // The two characters of the name and equals sign plus 6141 make the 6143 allowed; the newline
    // is not counted.
    EXPECT_EQ(std::strlen(a->values->text), 6141u);
    attrlist_free(list);
    list = nullptr;
    const std::string longer = write_spec_file("long.txt", "A=" + std::string(6200, 'v') + "\n");
    tqv_error_t err = tqv_syb_get_parameters_from_file(longer.c_str(), &list, 1);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, TQV_ERR_TRUNCATED);
    tqv_error_destroy(err);
    attrlist_free(list);
    list = nullptr;
    for (const char *bad : {"", "/nonexistent/params"}) {
        err = tqv_syb_get_parameters_from_file(bad, &list, 1);
        ASSERT_NE(err, nullptr);
        // An empty path has an error of its own, 23859, apart from the 75462 of a file that cannot
        // be opened.
        EXPECT_EQ(err->err->structext.id, *bad ? 75462 : 23859);
        tqv_error_destroy(err);
    }
}

// What the open makes of a specifier and its parameter file.
TEST(SybOpenEnvironment, SpecifierFileAndVector)
{
    const std::string tmp = spec_tmpdir();
    const std::string file = write_spec_file(
        "sybtmp_9.txt",
        "QVR_SERVER=localhost\nQVR_CLIENT=cl1\nQVR_KRIXSAVE_PID=4242\nsybase_db_name_3=Ventes\n"
        "src_instance=ASE2\nQVR_SAVESET_NAME=SYBASE:/ASE1\nQVR_DEBUG_LEVEL=7\n"
        "QVR_XBSA_DEBUG=TRUE\nQVR_ENCRYPTION_PHRASES=secret\nQVR_CALLING_OS_USER=sybase\n");
    // Index 3 selects sybase_db_name_3, so Ventes replaces sales; index -1 matches no such entry
    // and sales stays. The row refused with -5 already has the name from the file, while the one
    // refused with -3 still has the specifier's.
    struct Row {
        std::string spec;
        int mode, parsed;
        const char *db;
    } const rows[] = {
        {"qvrsyb::sales..3.2." + file, 1, 0, "Ventes"},
        {"qvrsyb::sales..-1.2." + file, 1, 0, "sales"},
        {"qvrsyb::sales.2020.3.2." + file, 1, -5, "Ventes"},
        {"qvrsyb::sales.20a0.3.2." + file, 0, -3, "sales"},
        {"qvrsyb::sales..3.2./nonexistent", 1, -7, "sales"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.spec);
        syb_session_t s;
        s.mode = r.mode;
        s.stripe = 1;
        // No row expects this name, so a database wrongly taken from it would show.
        s.record_db = "recorddb";
        EXPECT_EQ(parse_stripe_specified(&s, r.spec.c_str()), r.parsed);
        EXPECT_EQ(s.db, r.db);
        if (r.parsed == 0) {
            EXPECT_EQ(s.space_server, "ASE2");
        }
    }
    syb_session_t s;
    s.mode = 1;
    s.stripe = 1;
    s.dump_type = 1;
    // The specifier has to be parsed first: it gives the session the database and the parameter
    // file that the vector is built from.
    ASSERT_EQ(parse_stripe_specified(&s, ("qvrsyb::sales..-1.2." + file).c_str()), 0);
    ASSERT_EQ(create_env_vector(&s), 0);
    EXPECT_EQ(s.flag_path, tmp + "/syb_flag_4242.tmp");
    EXPECT_EQ(s.client, "cl1");
    EXPECT_EQ(s.calling_user, "sybase");
    EXPECT_EQ(s.krixsave_pid, 4242);
    EXPECT_EQ(s.phrases, "secret");
    std::string all;
    // Each entry ends in a newline so that the searches below can match a value to its end, not
    // just its beginning.
    for (const std::string &e : s.env)
        all += e + "\n";
    EXPECT_EQ(s.env.front(), "QVR_PROCESS_ENVIRON=FALSE") << all;
    EXPECT_NE(all.find("QVR_BACKUP_LEVEL=full\n"), std::string::npos) << all;
    // The file's save set name is extended by the database and a stripe suffix, here .2 for stripe
    // 1 with a count of 2.
    EXPECT_NE(all.find("QVR_SAVESET_NAME=SYBASE:/ASE1/sales.2\n"), std::string::npos) << all;
    // The pass phrase is kept in the session alone, and must reach neither the vector nor the
    // process environment.
    EXPECT_EQ(all.find("secret"), std::string::npos) << all;
    // The file asks for level 7 and the entry carries 5.
    EXPECT_EQ(s.env.back(), "QVR_DEBUG_LEVEL=5") << all;
    EXPECT_EQ(std::getenv("QVR_ENCRYPTION_PHRASES"), nullptr);

    // The flag file is krixsave's, else the restore program's. Without a
    // starting program's process id there is none to watch: refused. A
    // process id that is no number names no file. A file gone since the
    // specifier was read gives no vector either, nor do pass phrases past
    // what one entry holds.
    std::string phrases = "QVR_KRIXSAVE_PID=79\n";
    // Each line has 6023 characters, within the 6143 the file reader takes, so the refusal comes
    // from the 18000 characters of the three phrases together.
    for (int i = 0; i < 3; ++i)
        phrases += "QVR_ENCRYPTION_PHRASES=" + std::string(6000, 'p') + "\n";
    const struct {
        const char *text;
        int made;
        const char *flag;
    } pids[] = {
        {"QVR_KRIXSAVE_PID=0\n", -1, ""},
        {"QVR_KRIXSAVE_PID=../x\n", -1, ""},
        {"QVR_KRIXSYBRESTORE_PID=77\n", 0, "/syb_flag_77.tmp"},
        {"QVR_KRIXSAVE_PID=0\nQVR_KRIXSYBRESTORE_PID=78\n", 0, "/syb_flag_78.tmp"},
        {nullptr, -1, ""},
        {phrases.c_str(), -1, "/syb_flag_79.tmp"},
    };
    for (const auto &row : pids) {
        SCOPED_TRACE(row.text ? row.text : "(file gone)");
        // The row without text still needs a good file here, or parsing would fail before the
        // vector is tried.
        const std::string pidfile = write_spec_file("sybtmp_pid.txt",
                                                    row.text ? row.text : "QVR_KRIXSAVE_PID=79\n");
        syb_session_t n;
        n.mode = 1;
        ASSERT_EQ(parse_stripe_specified(&n, ("qvrsyb::sales..-1.1." + pidfile).c_str()), 0);
        if (!row.text)
            unlink(pidfile.c_str());
        EXPECT_EQ(create_env_vector(&n), row.made);
        EXPECT_EQ(n.flag_path, *row.flag ? tmp + row.flag : "");
    }
}

// The lock is held by a separate process because POSIX record locks never conflict within one
// process.
class SybConcurrentFull : public ::testing::Test {
protected:
    void SetUp() override
    {
        tmp_ = spec_tmpdir();
        waited_ms = 0;
        testutil::set_sleep(count_wait_ms);
    }
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        // The test is needed because kill with -1 would signal every process this user may signal.
        if (holder_ > 0) {
            kill(holder_, SIGTERM);
            waitpid(holder_, nullptr, 0);
        }
    }
    // python3 holds the full lock of ASE1/db until killed.
    void hold_lock(const std::string &db)
    {
        const std::string lock = tmp_ + "/ASE1_" + db + "_full.lock", ready = lock + ".held";
        // An earlier holder's mark would say the lock is held before it is.
        unlink(ready.c_str());
        holder_ = fork();
        if (holder_ == 0) {
            // The mark file is made only after lockf returns, so its presence proves that the lock
            // is held. The sleep ends the holder by itself if the test dies first.
            execlp("python3", "python3", "-c",
                   "import fcntl,sys,time\nf=open(sys.argv[1],'w')\n"
                   "fcntl.lockf(f,fcntl.LOCK_EX,1,0)\nopen(sys.argv[2],'w').close()\n"
                   "time.sleep(600)\n",
                   lock.c_str(), ready.c_str(), static_cast<char *>(nullptr));
            // Reached only when python3 cannot be started; _exit keeps the child from running the
            // parent's exit handlers.
            _exit(127);
        }
        struct stat st {};
        // Waits at most 6000 times 10 ms, one minute, in real time and outside the counted waits.
        for (int i = 0; i < 6000 && stat(ready.c_str(), &st) != 0; ++i)
            usleep(10000);
        ASSERT_EQ(stat(ready.c_str(), &st), 0) << "python3 did not take the lock";
    }
    std::string tmp_;
    pid_t holder_ = -1;
};

TEST_F(SybConcurrentFull, TheStateFileDecidesWhetherALogDumpWaits)
{
    hold_lock("sales");
    const std::string state = tmp_ + "/ASE1_sales_full_state.txt";
    std::ofstream(state) << "full_dump_started\n";
    // A full dump that has only started does not hold up the log dump, even though the lock is
    // taken.
    EXPECT_EQ(read_backup_state_file("ASE1", "sales", 0, 4), nullptr);
    EXPECT_EQ(waited_ms, 0);

    std::ofstream(state, std::ios::trunc) << "full_dump_completed\n";
    errinfo *e = read_backup_state_file("ASE1", "sales", 0, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 142228);
    err_free(e);
    // Four tries of 1000 ms each pass before the check gives up.
    EXPECT_EQ(waited_ms, 4000);
    // The check never takes the lock file from its holder.
    struct stat st {};
    EXPECT_EQ(stat((tmp_ + "/ASE1_sales_full.lock").c_str(), &st), 0);

    kill(holder_, SIGTERM);
    // The lock is surely free only once the holder has ended, so it is reaped before the next
    // check.
    waitpid(holder_, nullptr, 0);
    holder_ = -1;
    waited_ms = 0;
    EXPECT_EQ(read_backup_state_file("ASE1", "sales", 0, 4), nullptr);
    EXPECT_EQ(waited_ms, 0);
    unlink(state.c_str());
    // No state file within the retries: the dump goes on.
    EXPECT_EQ(read_backup_state_file("ASE1", "sales", 0, 4), nullptr);
    EXPECT_EQ(waited_ms, 4000);
}

}  // namespace
