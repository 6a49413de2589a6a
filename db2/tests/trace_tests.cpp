// The vendor library's trace lines, byte for byte: the writer's prefix and
// filter, and the tracers of DB2's records and the XBSA descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "db2/qvrdb2_session.h"
#include "db2/qvrdb2_trace.h"
#include "liblocal/core/qjtestctl.h"
#include "liblocal/text/qjtime.h"
#include "module/log/tqv_logger.h"
#include "testutil/testfiles.h"

namespace {

// Offers two places to trace to: file_, for the writer that takes a stream, and a logger made only
// when a test asks for it. The debug level is global, so it is saved before each test and put back
// after it.
class DB2Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2trace");
        file_ = fopen((dir_ + "/trace").c_str(), "w+");
        ASSERT_NE(file_, nullptr);
        saved_level_ = Qvrdb2_debug_level;
        // The earliest second a line of this test can carry; lines() starts its search here.
        before_ = time(nullptr);
    }
    void TearDown() override
    {
        Qvrdb2_debug_level = saved_level_;
        if (file_)
            fclose(file_);
        if (logger_)
            tqv_logger_destroy(logger_);
        // Comes last, once the stream and the logger that write into the directory are closed.
        testutil::remove_tree(dir_);
    }
    // What the file holds: each line is on disk once written, not left in
    // the stream's buffer for a crash to lose.
    std::string written() { return testutil::read_file(dir_ + "/trace"); }
    // The writer's lines with the time replaced by "T" (any second of the
    // test's run is accepted; the text must be nctime's).
    std::vector<std::string> lines()
    {
        // Each line must start with the process number, "#0 " and a time. The first part is cut
        // off and the time becomes "T", so a line written by "f" with the text one comes back as
        // "T ", the name padded to 35 columns and ": one".
        std::vector<std::string> out;
        const std::string all = written();
        const std::string pid = std::to_string(getpid()) + "#0 ";
        size_t at = 0;
        // Taken after the file was read, so no line in it can be stamped later than this.
        time_t after = time(nullptr);
        while (at < all.size()) {
            size_t nl = all.find('\n', at);
            std::string line = all.substr(at, nl - at);
            // A last line without its newline is still returned, and the loop then ends.
            at = nl == std::string::npos ? all.size() : nl + 1;
            EXPECT_EQ(line.rfind(pid, 0), 0u) << line;
            std::string rest = line.substr(pid.size());
            bool matched = false;
            // The time text is not parsed; instead each second between the two limits is formatted
            // by nctime and compared. A stamp in any other format therefore matches nothing.
            for (time_t t = before_; t <= after && !matched; ++t) {
                char when[64];
                nctime(t, when, 36);
                // The blank belongs to the match, so the time must end exactly there.
                std::string w = std::string(when) + " ";
                if (rest.rfind(w, 0) == 0) {
                    rest = "T " + rest.substr(w.size());
                    matched = true;
                }
            }
            // A line whose time did not match fails here but is still added, with its time in
            // place, so the comparison in the test shows it too.
            EXPECT_TRUE(matched) << line;
            out.push_back(rest);
        }
        return out;
    }
    // Call it once in a test: the fixture keeps a single pointer, and TearDown destroys only that
    // one. Its file is separate from the one file_ writes.
    tqv_logger_t logger()
    {
        logger_ = tqv_logger_create((dir_ + "/logger").c_str(), TQV_LOG_NEWLINE, 9);
        return logger_;
    }
    std::string logged() { return testutil::read_file(dir_ + "/logger"); }

    std::string dir_;
    FILE *file_ = nullptr;
    int32_t saved_level_ = 0;
    time_t before_ = 0;
    tqv_logger_t logger_ = nullptr;
};

// Builds the name column the writer is expected to print: "f" gets 34 blanks before it. The width
// is a minimum, so a name longer than 35 characters comes out whole.
std::string fn35(const std::string &name)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%35s", name.c_str());
    return buf;
}

// A line is written when its level is not above the debug level: at 2 the lines of level 1 and 2
// pass and 9 does not. At 0 none of them passes, and -1 lets all three through.
TEST_F(DB2Trace, TheDebugLevelFiltersWriterLines)
{
    struct Row {
        int32_t level;
        std::vector<std::string> want;
    } rows[] = {
        {0, {}},
        {2, {"T " + fn35("f") + ": one", "T " + fn35("f") + ": two"}},
        {-1, {"T " + fn35("f") + ": one", "T " + fn35("f") + ": two", "T " + fn35("f") + ": nine"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        // Cutting the file does not move the stream's position. Without the rewind the next row's
        // first line would land at the old offset, behind a gap of zero bytes.
        ASSERT_EQ(ftruncate(fileno(file_), 0), 0);
        rewind(file_);
        Qvrdb2_debug_level = row.level;
        log_message(1, file_, "f", "%s", "one");
        log_env_line(2, file_, "f", "two");
        log_message(9, file_, "f", "nine");
        EXPECT_EQ(lines(), row.want);
    }
}

TEST_F(DB2Trace, FunctionNamesAreRightAlignedAndNeverCut)
{
    // The name sqluvint has 8 characters and gets 27 blanks, while the 40 characters of longname
    // leave no room for padding and must not be shortened to the column.
    Qvrdb2_debug_level = 2;
    const std::string longname(40, 'n');
    log_message(2, file_, "sqluvint", "Entering Function");
    log_message(2, file_, longname.c_str(), "x=%d", 7);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "T                            sqluvint: Entering Function");
    EXPECT_EQ(got[1], "T " + longname + ": x=7");
}

TEST_F(DB2Trace, AFormatPastTheLineBufferIsNotWritten)
{
    Qvrdb2_debug_level = 2;
    // With its terminator this text takes 12288 bytes and is the longest that is written. One more
    // character and the line is dropped entirely, not cut, so only the first call leaves a line.
    // The text has no percent sign, so it can be the format itself.
    const std::string longest(12287, 'x');
    log_message(2, file_, "f", longest.c_str());
    log_message(2, file_, "f", (longest + "x").c_str());
    EXPECT_EQ(lines(), std::vector<std::string>{"T " + fn35("f") + ": " + longest});
}

TEST_F(DB2Trace, EnvironmentVariablesAndArguments)
{
    Qvrdb2_debug_level = 2;
    // Removed in case the test's own environment has it, since the first line must show how a
    // missing variable is written: as NULL.
    unsetenv("KRIX_DB2_TRACE_UNSET");
    setenv("KRIX_DB2_TRACE_SET", "yes", 1);
    log_env_var(file_, "KRIX_DB2_TRACE_UNSET");
    log_env_var(file_, "KRIX_DB2_TRACE_SET");
    char a0[] = "db2", a1[] = "-x";
    char *argv[] = {a0, a1};
    // The count says how many arguments there are, so this array needs no closing null pointer.
    // The index is padded to two columns, hence "[ 0]".
    log_arguments(file_, 2, argv);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "T " + fn35("log_env_var") + ": KRIX_DB2_TRACE_UNSET = NULL",
                           "T " + fn35("log_env_var") + ": KRIX_DB2_TRACE_SET = yes",
                           "T " + fn35("log_arguments") + ": argv[ 0] = db2",
                           "T " + fn35("log_arguments") + ": argv[ 1] = -x",
                       }));
    unsetenv("KRIX_DB2_TRACE_SET");
}

TEST_F(DB2Trace, TheEnvironmentIsWrittenEntryByEntryWithTheUser)
{
    Qvrdb2_debug_level = 2;
    // The value has an equals sign and a blank in it, to show that an entry is written whole and
    // not split at either.
    setenv("KRIX_DB2_TRACE_ENV", "a=b c", 1);
    log_environment(file_);
    unsetenv("KRIX_DB2_TRACE_ENV");
    const std::vector<std::string> got = lines();
    const std::string p = "T " + fn35("log_environment") + ": ";
    // Guards the front() and back() below, which need a vector that is not empty: heading, at
    // least one entry, user line.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), p + "Environment contains");
    // Searched for and not compared by position, as the order of the environment is not the test's
    // to choose.
    EXPECT_NE(std::find(got.begin(), got.end(), p + "KRIX_DB2_TRACE_ENV=a=b c"), got.end());
    EXPECT_EQ(got.back().rfind(p + "process running as user: ", 0), 0u) << got.back();
    // The user differs between machines, so only a name of some length is asked for after the
    // prefix.
    EXPECT_GT(got.back().size(), (p + "process running as user: ").size());
}

TEST_F(DB2Trace, InitInputIsTracedInOrderWithoutThePassword)
{
    Qvrdb2_debug_level = 2;
    char version[] = "11", action[] = "W", inst[] = "DB2INST1", type[] = "0", db[] = "SAMPLE",
         ts[] = "20240131120000", seq[] = "1", pw[] = "SECRET-PW", opts[] = "@/tmp/db2.cfg";
    // Zeroed, so each pointer not set below is null and must be traced as the word NULL, without
    // being read through.
    DB2_info info = {};
    info.version = version;
    info.action = action;
    info.db2instance = inst;
    info.type = type;
    info.dbname = db;
    info.alias = db;
    info.timestamp = ts;
    info.sequence = seq;
    info.password = pw;
    info.max_bytes_per_txn = 4096;
    info.nodeNum = 3;
    Init_input in = {};
    in.DB2_session = &info;
    in.options = opts;
    // Counts the terminator too: 13 characters and one more make the 14 in the expected lines.
    in.size_options = sizeof opts;
    in.size_HI_order = 1;
    in.size_LOW_order = 2;
    in.num_sessions = 2;
    log_init_input(file_, &in);
    const std::string p = "T " + fn35("log_init_input") + ": ";
    std::vector<std::string> want;
    // The list holds every line the tracer may write, in order. The password has no entry, so even
    // a masked line for it would fail the comparison.
    for (const char *l : {"DB2_session->DB2_id = NULL",
                          "DB2_session->version = 11",
                          "DB2_session->release = NULL",
                          "DB2_session->level = NULL",
                          "DB2_session->action = W",
                          "DB2_session->filename = NULL",
                          "DB2_session->server_id = NULL",
                          "DB2_session->db2instance = DB2INST1",
                          "DB2_session->type = 0",
                          "DB2_session->dbname = SAMPLE",
                          "DB2_session->alias = SAMPLE",
                          "DB2_session->timestamp = 20240131120000",
                          "DB2_session->sequence = 1",
                          "DB2_session->obj_list = NULL",
                          "DB2_session->max_bytes_per_txn = 4096",
                          "DB2_session->image_filename = NULL",
                          "DB2_session->nodename = NULL",
                          "DB2_session->owner = NULL",
                          "DB2_session->mcNameP = NULL",
                          "DB2_session->nodeNum = 3",
                          "size_options = 14",
                          "size_HI_order = 1",
                          "size_LOW_order = 2",
                          "options = @/tmp/db2.cfg",
                          "prompt_lvl = NULL",
                          "num_sessions = 2"})
        want.push_back(p + l);
    EXPECT_EQ(lines(), want);
    // Looks at the raw file as well, so the value cannot have slipped out anywhere in it.
    EXPECT_EQ(written().find("SECRET-PW"), std::string::npos);
}

// A serialised option block may carry secrets and is no text: it is never
// written out.
TEST_F(DB2Trace, ASerialisedOptionBlockIsNotWrittenOut)
{
    Qvrdb2_debug_level = 2;
    // Starts with zero bytes, so reading it as a string would stop at once. The readable part
    // behind them is what must not reach the trace.
    char block[] = "\0\0\0\1USER_PSWD=hunter2";
    // DB2_session stays null here, so the tracer must also cope with an input that has no session.
    Init_input in = {};
    in.options = block;
    // Leaves out the terminator that the literal adds, as it is not part of the block.
    in.size_options = sizeof block - 1;
    log_init_input(file_, &in);
    const std::string all = written();
    EXPECT_NE(all.find("options = <serialized>\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("hunter2"), std::string::npos);
}

TEST_F(DB2Trace, ObjectAndQueryDescriptorsLineByLine)
{
    tqv_logger_t lg = logger();
    ObjectDescriptor d = {};
    d.version = 1;
    snprintf(d.objectOwner.bsaObjectOwner, 64, "DB2");
    snprintf(d.objectName.objectSpaceName, 1024, "/SAMPLE/NODE0000");
    snprintf(d.objectName.pathName, 1024, "/DB_BACKUP.20240131120000.1");
    d.copyType = 3;
    d.copyId = {1, 2};
    d.objectType = 4;
    d.objectStatus = 2;
    snprintf(d.resourceType, 31, "database");
    snprintf(d.description, 256, "desc");
    snprintf(d.objectInfo, 512, "DB2INST1:2");
    log_objectdescriptor(lg, "caller", &d);
    // A null descriptor must give a single warning line and not be read.
    log_objectdescriptor(lg, "caller", nullptr);
    QueryDescriptor q = {};
    snprintf(q.objectOwner.bsaObjectOwner, 64, "DB2");
    q.copyType = 3;
    // Without a caller's name the tracer puts its own in front of the lines, as the expected text
    // shows.
    log_querydescriptor(lg, nullptr, &q);
    log_querydescriptor(lg, "caller", nullptr);
    // All four calls go to one log, so this is their joint output in order. The creation time was
    // left zeroed, which gives an empty text and 0 seconds, and so two blanks before the 0.
    const std::string want = "caller: ==== ObjectDescriptorPtr ====\n"
                             "caller: version 1\n"
                             "caller: objectOwner.appObjectOwner = \n"
                             "caller: objectOwner.bsaObjectOwner = DB2\n"
                             "caller: objectName.objectSpaceName = /SAMPLE/NODE0000\n"
                             "caller: objectName.pathName = /DB_BACKUP.20240131120000.1\n"
                             "caller: createTime =  0\n"
                             "caller: copyType = 3\n"
                             "caller: copyId.left = 1\n"
                             "caller: copyId.right = 2\n"
                             "caller: restoreOrder.left = 0\n"
                             "caller: restoreOrder.right = 0\n"
                             "caller: lifeCycleGroupName = \n"
                             "caller: copyGpName = \n"
                             "caller: objectSize.left = 0\n"
                             "caller: objectSize.right = 0\n"
                             "caller: resourceType = database\n"
                             "caller: objectType = 4\n"
                             "caller: objectStatus = 2\n"
                             "caller: description = desc\n"
                             "caller: objectInfo = DB2INST1:2\n"
                             "caller: =============================\n"
                             "caller: KXDB2_WARNING: ObjectDescriptor is NULL\n"
                             "log_querydescriptor: ---- QueryDescriptorPtr ----\n"
                             "log_querydescriptor: objectOwner.appObjectOwner = \n"
                             "log_querydescriptor: objectOwner.bsaObjectOwner = DB2\n"
                             "log_querydescriptor: objectName.objectSpaceName = \n"
                             "log_querydescriptor: objectName.pathName = \n"
                             "log_querydescriptor: copyType = 3\n"
                             "log_querydescriptor: lifeCycleGroupName = \n"
                             "log_querydescriptor: copyGpName = \n"
                             "log_querydescriptor: resourceType = \n"
                             "log_querydescriptor: objectType = 0\n"
                             "log_querydescriptor: objectStatus = 0\n"
                             "log_querydescriptor: description = \n"
                             "log_querydescriptor: ----------------------------\n"
                             "caller: KXDB2_WARNING: QueryDescriptor is NULL\n";
    EXPECT_EQ(logged(), want);

    // A creation time is written as text and as seconds.
    d.createTime.tm_year = 124, d.createTime.tm_mon = 0, d.createTime.tm_mday = 31;
    // Years count from 1900 and months from 0, so this is 31 January 2024 at noon. The -1 leaves
    // it to mktime to find out whether summer time applies.
    d.createTime.tm_hour = 12, d.createTime.tm_isdst = -1;
    // The seconds are worked out on a copy because mktime rewrites the structure it is given; the
    // tracer must get the fields as they were set.
    struct tm copy = d.createTime;
    const time_t t = mktime(&copy);
    char when[64] = "";
    nctime(t, when, 36);
    log_objectdescriptor(lg, "caller", &d);
    // The log still holds the lines from above, so the new one is searched for. Text and seconds
    // both follow the local time zone, which is why they are computed and not written out.
    EXPECT_NE(logged().find("caller: createTime = " + std::string(when) + " " + std::to_string(t) +
                            "\n"),
              std::string::npos)
        << logged();
}

TEST_F(DB2Trace, SessionVendorAndDataRecords)
{
    tqv_logger_t lg = logger();
    Vendor_info v = {};
    char id[] = "krix", ver[] = "19.10", sid[] = "";
    v.vendor_id = id;
    v.version = ver;
    v.server_id = sid;
    v.num_objects_in_backup = 2;
    log_vendor_session(lg, &v);
    Data d = {1, 4096, 4000, nullptr, nullptr};
    log_data(lg, &d);
    // A null record writes nothing: the expected text has just one log_data line.
    log_data(lg, nullptr);
    qvrdb2_session_t s = {};
    s.logger = lg;
    s.action = 1;
    s.status = 2;
    s.num_sessions = 2;
    log_session(&s);
    // Null pointers appear as (nil), the way glibc prints them. The empty server_id leaves nothing
    // between its equals sign and the comma.
    EXPECT_EQ(
        logged(),
        "log_vendor_session: vendor_id = krix, version = 19.10, server_id = , max_bytes_per_txn = 0, "
        "num_objects_in_backup = 2\n"
        "log_data: obj_num = 1, buff_size = 4096, actual_buff_size = 4000, dataptr = (nil)\n"
        "log_session: bsa_handle = 0x(nil), action = 1, status = 2, num_sessions = 2\n");
    // Without a logger the writer carries the same values.
    Qvrdb2_debug_level = 2;
    s.logger = nullptr;
    // With no logger given, the tracers write to this global stream, and there the debug level set
    // above applies. It is set back to null before TearDown closes file_, so nothing later writes
    // to a closed stream.
    Qvrdb2_debug_default_log_fhp = file_;
    log_session(&s);
    log_vendor_session(nullptr, &v);
    Qvrdb2_debug_default_log_fhp = nullptr;
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "T " + fn35("log_session") +
                      ": bsa_handle = 0x(nil), action = 1, status = 2, num_sessions = 2",
                  "T " + fn35("log_vendor_session") +
                      ": vendor_id = krix, version = 19.10, server_id = , max_bytes_per_txn = 0, "
                      "num_objects_in_backup = 2",
              }));
}

// The lengths, in milliseconds, of the pauses asked for. It is global so that the sleep hook, a
// lambda without captures, can reach it.
std::vector<int> g_pauses;

// Whether another process finds the file's write lock taken: 1 taken, 0 free.
int taken_elsewhere(const std::string &path)
{
    // Record locks belong to a process, so a second try from the same process would succeed and
    // prove nothing. The file is also opened only in the child: closing any descriptor of it in
    // the parent would drop the parent's lock.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_SETLK answers at once and does not wait. A file that cannot be opened also counts as
        // taken. _exit leaves the copied stream buffers unflushed and skips the test program's own
        // exit work, and a lock the child got ends with it.
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Parallel sessions writing one trace file take turns by its lock: it is
// held until the unlock, and one another process holds is waited for four
// times two seconds, then refused.
TEST_F(DB2Trace, TheFileLockIsHeldUntilItsUnlockAndTakenLocksAreWaitedFor)
{
    // Swaps the real sleep for one that only notes its length, so the test does not spend the
    // waiting time. The destructor puts the former controls back even when an ASSERT leaves the
    // test early.
    struct Pauses {
        qj_test_controls saved;
        Pauses()
        {
            qj_test_controls c{};
            c.sleep = [](int ms) { g_pauses.push_back(ms); };
            saved = qj_test_control(&c);
        }
        ~Pauses() { qj_test_control(&saved); }
    } counted;
    const std::string path = dir_ + "/trace";
    // A second argument of 1 takes the lock and 0 gives it up; 0 comes back on success.
    ASSERT_EQ(qvrdb2_file_lock_unlock(file_, 1), 0);
    EXPECT_EQ(taken_elsewhere(path), 1);
    ASSERT_EQ(qvrdb2_file_lock_unlock(file_, 0), 0);
    EXPECT_EQ(taken_elsewhere(path), 0);

    // Over hold the child reports that it has the lock; over release the parent tells it to let
    // go.
    int hold[2], release[2];
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(hold[0]);
        // Needed for the end of the test: while the child kept its own copy of this write end
        // open, its read below would never see the pipe close.
        close(release[1]);
        const int fd = open(path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        char c;
        (void)!write(hold[1], &ok, 1);
        (void)!read(release[0], &c, 1);
        // Reached when the parent closes release. The exit is what gives up the lock.
        _exit(0);
    }
    // With the parent's copy closed, a child that died before reporting makes the read below
    // return 0 and fail, where otherwise it would wait for ever.
    close(hold[1]);
    close(release[0]);
    char ok = 0;
    // Waiting for the child's byte makes sure the lock is settled before the parent tries for it.
    ASSERT_EQ(read(hold[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    // Drops anything noted by the earlier calls, so only the refused attempt is counted.
    g_pauses.clear();
    EXPECT_EQ(qvrdb2_file_lock_unlock(file_, 1), -1);
    EXPECT_EQ(g_pauses, (std::vector<int>{2000, 2000, 2000, 2000}));
    // Nothing is sent: closing the last write end is enough to end the child's read.
    close(release[1]);
    close(hold[0]);
    int status = 0;
    // Once the child has been waited for, its lock is surely gone, so the next attempt cannot race
    // with its exit.
    waitpid(holder, &status, 0);
    EXPECT_EQ(qvrdb2_file_lock_unlock(file_, 1), 0) << "the holder is gone";
    qvrdb2_file_lock_unlock(file_, 0);
}

}  // namespace
