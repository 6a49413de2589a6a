// The module logger: levels, destinations, prefixes, file modes whatever the umask, lock files.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "qvr/lib/snap/snap_prot.h"
#include "module/log/tqv_mask.h"
#include "testutil/testfiles.h"

namespace {

// Makes a fresh directory when constructed and removes the whole tree when destroyed. Tests
// declare it before their Logger: locals die in reverse order, so the logger lets go of its files
// before the tree under them is removed.
struct TempDir {
    std::string path = testutil::make_temp_dir("tqvlog.");
    ~TempDir()
    {
        // An empty path means there is no directory of ours, and it must not reach remove_tree.
        if (!path.empty())
            testutil::remove_tree(path);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Creates or truncates the file. The stream closes on return, so the data is in the file before
// the caller goes on to use it.
void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Owns one logger handle for a test. The handle is made by the first add, because
// tqv_logger_create wants a destination with it; later calls add to the same handle. The
// destructor ends it, so tests that need the files closed early put the Logger in an inner scope.
struct Logger {
    tqv_logger_t lg = nullptr;
    ~Logger() { tqv_logger_destroy(lg); }
    // Returns void because the ASSERT macros need that. A failed ASSERT here leaves only this
    // method, and the calling test runs on.
    void add(const std::string &name, uint32_t flags, int32_t level)
    {
        if (!lg) {
            lg = tqv_logger_create(name.c_str(), flags, level);
            ASSERT_NE(lg, nullptr);
            return;
        }
        ASSERT_EQ(tqv_logger_add_destination(lg, name.c_str(), flags, level), nullptr);
    }
};

// Reads the message number out of the error's record; -1 stands for no error at all as well as for
// an error without a record, so a missing error shows up as a plain mismatch.
int msgnum(tqv_error_t err)
{
    return err && err->err ? err->err->structext.id : -1;
}

// A message with a level goes to a destination whose own level is at least as high: 3 reaches both
// files (3 and 9), while 4 and 5 reach only the second. Messages without a level reach both.
TEST(TqvLogger, LevelsFilterOnlyMessagesThatCarryOne)
{
    TempDir dir;
    std::string low = dir / "low.log", high = dir / "high.log";
    Logger l;
    l.add(low, TQV_LOG_NEWLINE, 3);
    l.add(high, TQV_LOG_NEWLINE, 9);
    tqv_logger_msg_level(l.lg, 3, "level %d", 3);
    tqv_logger_msg_level(l.lg, 4, "level %d", 4);
    tqv_logger_msg(l.lg, "no level");
    tqv_logger_plain_text_msg_level(l.lg, 5, "plain %d", 5);
    // The no-newline form overrides the destinations' TQV_LOG_NEWLINE, so the line stays open
    // until the separate newline call ends it.
    tqv_logger_msg_no_nl_level(l.lg, 1, "[no nl]");
    tqv_logger_newline(l.lg);
    EXPECT_EQ(testutil::read_file(low), "level 3\nno level\n[no nl]\n");
    EXPECT_EQ(testutil::read_file(high), "level 3\nlevel 4\nno level\nplain 5\n[no nl]\n");
}

// A second add under a known name reports success but changes nothing: there is still one node,
// with the first call's flags and level 2 rather than 7.
TEST(TqvLogger, AddingANameTwiceKeepsTheFirst)
{
    Logger l;
    l.add("stdout", TQV_LOG_NEWLINE, 2);
    l.add("stdout", TQV_LOG_TIME, 7);
    ASSERT_NE(l.lg->dests, nullptr);
    EXPECT_EQ(l.lg->dests->next, nullptr);
    EXPECT_EQ(l.lg->dests->flags, TQV_LOG_NEWLINE);
    EXPECT_EQ(l.lg->dests->level, 2);
    // A standard stream is known by std_name and has no file path.
    EXPECT_STREQ(l.lg->dests->std_name, "stdout");
    EXPECT_EQ(l.lg->dests->file_path, nullptr);

    // The calls under test run while this table is being filled, so the errors exist before the
    // loop starts; the loop then checks each one and frees it.
    struct Case {
        const char *what;
        tqv_error_t err;
        int code, msgnum;
    } cases[] = {
        {"add, none logger", tqv_logger_add_destination(nullptr, "x", 0, 0), 13, 23865},
        {"add, empty name", tqv_logger_add_destination(l.lg, "", 0, 0), 13, 23866},
        {"delete, none name", tqv_logger_delete_destination(l.lg, nullptr), 13, 23866},
        {"level, unknown", tqv_logger_set_level(l.lg, "nope", 1), 13, 23867},
        {"flags, unknown", tqv_logger_add_flags(l.lg, "nope", 1), 13, 23867},
        {"flags, none logger", tqv_logger_clear_flags(nullptr, nullptr, 1), 13, 23865},
        {"init, none logger", tqv_logger_init(nullptr), 3, 23868},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.err, nullptr) << c.what;
        EXPECT_EQ(c.err->area, 4) << c.what;
        EXPECT_EQ(c.err->code, c.code) << c.what;
        EXPECT_EQ(msgnum(c.err), c.msgnum) << c.what;
        tqv_error_destroy(c.err);
    }
    // Deleting an unknown name counts as done, unlike setting a level or flags on one, which gives
    // 23867 above.
    EXPECT_EQ(tqv_logger_delete_destination(l.lg, "unknown"), nullptr);
    EXPECT_EQ(tqv_logger_create("", 0, 0), nullptr);
}

// A null name and an empty one both mean every destination. Worked through: a starts at 0x1, gains
// 0x20 to make 0x21, and loses 0x1 to end at 0x20; b starts at 0x3 and only loses 0x1, ending at
// 0x2.
TEST(TqvLogger, SettingsApplyToOneOrEveryDestination)
{
    TempDir dir;
    Logger l;
    l.add(dir / "a", 0x1, 1);
    l.add(dir / "b", 0x3, 1);
    ASSERT_EQ(tqv_logger_set_level(l.lg, nullptr, 6), nullptr);
    ASSERT_EQ(tqv_logger_add_flags(l.lg, (dir / "a").c_str(), 0x20), nullptr);
    ASSERT_EQ(tqv_logger_clear_flags(l.lg, "", 0x1), nullptr);
    // New destinations go to the head of the list, so b, added last, comes first.
    tqv_logger_dest_s *b = l.lg->dests, *a = b->next;
    EXPECT_EQ(a->level, 6);
    EXPECT_EQ(b->level, 6);
    EXPECT_EQ(a->flags, 0x20u);
    EXPECT_EQ(b->flags, 0x2u);
}

// Each flag combination gets a file named after its decimal value, and the same four calls go to
// all of them. With TQV_LOG_EXIT_ERROR the error's text takes the place of the bare "Exiting with
// an error." line, and set alone it leaves successful exits and entries unwritten. These lines end
// in a newline although TQV_LOG_NEWLINE is not set.
TEST(TqvLogger, EntryAndExitMessagesFollowTheFlags)
{
    TempDir dir;
    tqv_error_t err = tqv_error_raise("f", TQV_AREA_UTIL, TQV_ERR_BAD_VALUE, 1, "bad %s",
                                      ARGDESC_STRING, "thing");
    struct Case {
        uint32_t flags;
        const char *want;
    } cases[] = {
        {0, ""},
        {TQV_LOG_ENTRY_EXIT,
         "fn: Entering.\nfn: Exiting.\nfn: Exiting with an error.\nNULL FUNC NAME: Entering.\n"},
        {TQV_LOG_EXIT_ERROR, "fn: Exiting with error:\nbad thing\n"},
        {TQV_LOG_ENTRY_EXIT | TQV_LOG_EXIT_ERROR,
         "fn: Entering.\nfn: Exiting.\nfn: Exiting with error:\nbad thing\n"
         "NULL FUNC NAME: Entering.\n"},
    };
    Logger l;
    for (const Case &c : cases)
        l.add(dir / std::to_string(c.flags), c.flags, 0);
    tqv_logger_entry_msg(l.lg, "fn");
    tqv_logger_exit_msg(l.lg, "fn", nullptr);
    tqv_logger_exit_msg(l.lg, "fn", err);
    // An empty function name is printed as NULL FUNC NAME rather than as nothing.
    tqv_logger_entry_msg(l.lg, "");
    for (const Case &c : cases)
        EXPECT_EQ(testutil::read_file(dir / std::to_string(c.flags)), c.want) << c.flags;
    tqv_error_destroy(err);
}

TEST(TqvLogger, ErrorRecordsAndObjects)
{
    TempDir dir;
    std::string path = dir / "err.log";
    Logger l;
    l.add(path, TQV_LOG_NEWLINE | TQV_LOG_ASCII, 3);
    tqv_error_t err = tqv_error_raise("f", TQV_AREA_UTIL, TQV_ERR_BAD_VALUE, 7, "object %s",
                                      ARGDESC_STRING, "text");
    // Both calls give the same text here, which is why "object text" is expected twice.
    tqv_logger_ascii_msg(l.lg, err);
    tqv_logger_i18n_msg(l.lg, err);
    // The records are made in the call itself and the test frees none of them, not even the one of
    // level 4 that the destination's level 3 filters out.
    tqv_logger_errinfo_msg_level(l.lg, 3, msg_create(8, 0, "record %d", ARGDESC_INT, "1"));
    tqv_logger_errinfo_msg_level(l.lg, 4, msg_create(9, 0, "filtered"));
    tqv_logger_errinfo_msg_no_nl(l.lg, msg_create(10, 0, "no newline;"));
    // A null record or error adds nothing to the file, not even the newline that the flags ask
    // for.
    tqv_logger_errinfo_msg(l.lg, nullptr);
    tqv_logger_ascii_msg(l.lg, nullptr);
    EXPECT_EQ(testutil::read_file(path), "object text\nobject text\nrecord 1\nno newline;");
    tqv_error_destroy(err);
}

// A destination that posts its records lets its file lock go while the
// message layer writes: that layer locks the same file through a descriptor
// of its own, and a lock of ours would keep it waiting on this process.
std::string Posted_path;
// 1 if the file was locked while the hook ran, 0 if it was not, and -1 if the hook did not run or
// could not ask. It is a global because the hook takes no context argument.
int Locked_during_post = -1;

// Stands in for the message layer's writer and asks, through a descriptor of its own, whether a
// write lock on the whole file would be refused. Open file description locks conflict between two
// descriptors even inside one process, so a lock still held by the logger would be seen here.
int probe_lock(uint32_t, errinfo *)
{
    int fd = open(Posted_path.c_str(), O_WRONLY);
    // Zeroing matters: the F_OFD commands require l_pid to be 0, and l_len 0 stretches the range
    // to the end of the file.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_OFD_GETLK places no lock. It sets l_type to F_UNLCK when nothing stands in the way, and
    // otherwise describes the lock that does.
    Locked_during_post = fd >= 0 && fcntl(fd, F_OFD_GETLK, &fl) == 0 ? fl.l_type != F_UNLCK : -1;
    if (fd >= 0)
        close(fd);
    return 0;
}

TEST(TqvLogger, APostingDestinationHoldsNoLockWhileTheMessageLayerWrites)
{
    TempDir dir;
    Posted_path = dir / "posted.log";
    // The probe opens the file without O_CREAT, so it is made beforehand.
    write_file(Posted_path, "");
    Locked_during_post = -1;
    msg_set_post_func(probe_lock);
    {
        Logger l;
        l.add(Posted_path, TQV_LOG_NEWLINE | TQV_LOG_POST, 3);
        tqv_logger_errinfo_msg(l.lg, msg_create(11, 0, "posted"));
    }
    // The hook is global to the process; left in place, it would catch records posted by later
    // tests.
    msg_set_post_func(nullptr);
    // Comparing with 0 also proves that the hook ran, since an unused probe leaves -1.
    EXPECT_EQ(Locked_during_post, 0);
    // The newline after the record is written under the lock again.
    EXPECT_EQ(testutil::read_file(Posted_path), "\n");
}

TEST(TqvLogger, PrefixesPidThenTimeInLocalOrUtc)
{
    TempDir dir;
    // POSIX TZ strings count westward, so -5 means east: 22:00 UTC is 03:00 local time, and the
    // two files must show different hours.
    setenv("TZ", "XYZ-5", 1);  // five hours east of UTC
    tzset();
    Logger l;
    l.add(dir / "local", TQV_LOG_PID | TQV_LOG_TIME, 0);
    l.add(dir / "utc", TQV_LOG_PID | TQV_LOG_TIME | TQV_LOG_UTC, 0);
    time_t before = time(nullptr);
    tqv_logger_msg(l.lg, "m");
    // Groups: 1 is the process id, 2 the month, 5 the hour. regex_match must cover the whole text,
    // so this also proves that no newline is added without TQV_LOG_NEWLINE.
    std::regex form(R"(\(pid = (\d+)\) \((\d\d)/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{6})\) m)");
    for (const char *name : {"local", "utc"}) {
        std::string line = testutil::read_file(dir / name);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        EXPECT_EQ(std::stoi(m[1]), getpid());
        struct tm tm {};
        bool utc = std::string(name) == "utc";
        if (utc)
            gmtime_r(&before, &tm);
        else
            localtime_r(&before, &tm);
        EXPECT_EQ(std::stoi(m[5]), tm.tm_hour) << name;
        EXPECT_EQ(std::stoi(m[2]), tm.tm_mon + 1) << name;
    }
    // The C library keeps the zone it last read, so tzset has to run again after the variable is
    // gone or later tests would still see XYZ.
    unsetenv("TZ");
    tzset();
}

// Under umask 077 a plain create with 0644 would give 0600 (0644 without the bits of 077), so
// finding 0644 shows that the mode was set separately. The strace test below runs this test by
// name and counts its umask calls; renaming it or adding such a call means changing that one too.
TEST(TqvLogger, CreatesFilesWithTheirModeWhateverTheUmask)
{
    TempDir dir;
    mode_t old = umask(077);
    Logger l;
    l.add(dir / "private.log", TQV_LOG_MODE_644, 0);
    l.add(dir / "run.log", 0, 0);
    ASSERT_EQ(tqv_logger_init(l.lg), nullptr);
    // Only file destinations exist at this point, so no lock file may appear; the same call after
    // stdout is added must make one.
    tqv_logger_set_lockfiles(l.lg, (dir / "unused.lock").c_str());
    l.add("stdout", 0, 0);
    std::string lock = dir / "stdout.lock";
    tqv_logger_set_lockfiles(l.lg, lock.c_str());
    // umask returns the mask that was in force, so this one call restores the old mask and also
    // shows that the logger left 077 as it was.
    EXPECT_EQ(umask(old), 077u) << "the umask is never changed";
    struct stat st {};
    ASSERT_EQ(stat((dir / "private.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((dir / "run.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a run's log is not writable by others";
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "nobody else can write a lock file";
    EXPECT_NE(access((dir / "unused.lock").c_str(), F_OK), 0) << "no stdout or stderr destination";
}

// strace watches the test above: no umask call and no chmod or chown by path.
TEST(TqvLogger, StraceSeesNoUmaskAndNoPathModeChanges)
{
    // The child process gets this variable, which keeps a traced run from starting another trace.
    if (getenv("TQV_UNDER_STRACE"))
        GTEST_SKIP() << "already under strace";
    int have = system("strace -V >/dev/null 2>&1");
    if (have != 0)
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    std::string trace = dir / "trace";
    // LeakSanitizer cannot run under ptrace.
    std::string cmd = "TQV_UNDER_STRACE=1 ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + trace +
                      " -e trace=umask,chmod,fchmodat,chown,lchown,fchownat,fchmod,openat "
                      "/proc/" +
                      std::to_string(getpid()) +
                      "/exe "
                      "--gtest_filter=TqvLogger.CreatesFilesWithTheirModeWhateverTheUmask "
                      ">/dev/null 2>&1";
    // The binary is named by this process's id, already filled in here; /proc/self/exe would
    // instead mean whichever process looks the path up, here strace's own.
    int status = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testutil::read_file(trace);
    std::string out = testutil::read_file(trace);
    // Without this check an empty trace would pass the search for forbidden calls below.
    ASSERT_NE(out.find("private.log"), std::string::npos) << "the trace saw the test's files";
    // The test itself sets a umask and puts the old one back; nothing else may.
    const std::regex umask_call(R"(\bumask\()");
    std::ptrdiff_t umasks = std::distance(std::sregex_iterator(out.begin(), out.end(), umask_call),
                                          std::sregex_iterator());
    EXPECT_EQ(umasks, 2) << out;
    // The word boundary keeps the permitted fchmod from matching as chmod, since there is no
    // boundary between its f and c; fchmodat, which takes a path, is therefore listed by itself.
    EXPECT_EQ(std::regex_search(out, std::regex(R"(\b(chmod|fchmodat|chown|lchown|fchownat)\()")),
              false)
        << out;
    EXPECT_NE(out.find("fchmod("), std::string::npos) << "modes are set on the descriptor";
}

TEST(TqvLogger, LockFileSymbolicLinkIsReplacedNotFollowed)
{
    TempDir dir;
    std::string target = dir / "victim", lock = dir / "out.lock";
    write_file(target, "keep");
    // A mode other than the 0644 given to lock files, so that a mode set through the link would
    // show on the target.
    chmod(target.c_str(), 0600);
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    Logger l;
    l.add("stderr", 0, 0);
    tqv_logger_set_lockfiles(l.lg, lock.c_str());
    struct stat st {};
    // lstat looks at the name itself; stat would follow a surviving link and report a regular file
    // in either case.
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GE(l.lg->dests->lock_fd, 0);
    EXPECT_EQ(testutil::read_file(target), "keep");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The link's target must stay as it was, and the refused destination must not keep the message
// from the other one. The expected text has no newline because the flags are 0.
TEST(TqvLogger, ALogFileSymbolicLinkIsNotFollowed)
{
    TempDir dir;
    std::string target = dir / "victim", log = dir / "x.log", other = dir / "other.log";
    write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    Logger l;
    l.add(log, 0, 0);
    l.add(other, 0, 0);
    tqv_logger_msg(l.lg, "secret-free text");
    EXPECT_EQ(testutil::read_file(target), "keep");
    EXPECT_EQ(testutil::read_file(other), "secret-free text")
        << "the other destination still gets it";
}

TEST(TqvLogger, AnUnopenableDestinationDoesNotStopTheOthers)
{
    TempDir dir;
    std::string good = dir / "good.log";
    Logger l;
    l.add(good, TQV_LOG_NEWLINE, 9);
    // Adding succeeds even though the directory does not exist, as files are opened later. Added
    // last, this destination is first in the list, so the good one is reached only if the logger
    // carries on past the failure.
    l.add(dir / "no/such/dir/bad.log", TQV_LOG_NEWLINE, 9);
    tqv_logger_msg(l.lg, "one");
    tqv_logger_msg_level(l.lg, 2, "two");
    EXPECT_EQ(testutil::read_file(good), "one\ntwo\n");
    // Messages drop the failure silently; asking for the files to be opened is what returns it as
    // an error.
    tqv_error_t err = tqv_logger_init(l.lg);
    EXPECT_EQ(msgnum(err), 31653);
    tqv_error_destroy(err);
}

// The depth belongs to the logger, not to a destination, and gives one tab per level: two pushes
// put two tabs before <x>, and after one pop y gets one.
TEST(TqvLogger, DumpLinesAreIndentedByTheDepth)
{
    TempDir dir;
    std::string a = dir / "a", b = dir / "b";
    Logger l;
    l.add(a, TQV_LOG_NEWLINE, 0);
    l.add(b, TQV_LOG_NEWLINE, 0);
    // A pop without a push leaves the depth at 0 rather than making it negative.
    tqv_logger_dump_pop_tab(l.lg);
    EXPECT_EQ(l.lg->dump_depth, 0);
    tqv_logger_dump_push_tab(l.lg);
    tqv_logger_dump_push_tab(l.lg);
    tqv_logger_dump_msg(l.lg, a.c_str(), "<%s>", "x");
    tqv_logger_dump_pop_tab(l.lg);
    tqv_logger_dump_msg(l.lg, nullptr, "y");
    // An ordinary message is not indented, although the depth is still 1.
    tqv_logger_msg_to_destination(l.lg, b.c_str(), "only b");
    EXPECT_EQ(testutil::read_file(a), "\t\t<x>\n\ty\n");
    EXPECT_EQ(testutil::read_file(b), "\ty\nonly b\n");
}

// The name is judged without regard to case, and the secret word may stand anywhere in it. Only
// the part before an equals sign counts, so NAME=password is not secret while DB_PASSWORD_x=1 is.
// PASS alone is not enough.
TEST(TqvLogger, SecretNames)
{
    struct Case {
        const char *name;
        int secret;
    } cases[] = {
        {"DB_PASSWORD", 1},
        {"Db2Password", 1},
        {"NSR_PSWD", 1},
        {"passwd", 1},
        {"QVR_ENCRYPTION_PHRASES", 1},
        {"client_secret", 1},
        {"API_KEY", 1},
        {"Keystore", 1},
        {"USER", 0},
        {"PASS", 0},
        {"DB_PASSWORD_x=1", 1},
        {"NAME=password", 0},
        {nullptr, 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tqv_is_secret_name(c.name), c.secret) << (c.name ? c.name : "(none)");
}

// Option texts in each library's form keep their shape; only the values of
// secret names, and the rest of their value lists, become the mask.
TEST(TqvLogger, OptionTextsLoseEverySecretValue)
{
    // A secret's list runs on over commas until an item that is a setting of its own: in "pw-1,
    // 'pw 2',QVR_CLIENT=c" both values are masked, quotes kept, and QVR_CLIENT ends the list.
    // Parentheses are matched in pairs, so (pw,(x)) becomes one mask inside its outer pair. An
    // empty value stays empty, and the mask has six stars whatever the length.
    struct Case {
        const char *text;
        const char *shown;
    } cases[] = {
        {"QVR_SERVER=a,QVR_DFA_SI_ZV_PASSWORD=pw-1,QVR_CLIENT=c",
         "QVR_SERVER=a,QVR_DFA_SI_ZV_PASSWORD=******,QVR_CLIENT=c"},
        {"ENV=(QVR_SERVER=alpha, QVR_ENCRYPTION_PHRASES=\"pw one\", QVR_CLIENT=c)",
         "ENV=(QVR_SERVER=alpha, QVR_ENCRYPTION_PHRASES=\"******\", QVR_CLIENT=c)"},
        {"QVR_ENCRYPTION_PHRASES=pw-1, 'pw 2',QVR_CLIENT=c",
         "QVR_ENCRYPTION_PHRASES=******, '******',QVR_CLIENT=c"},
        {"QVR_ENV=(ZVLINK_PASSWORD_SECONDARY=(pw,(x)), QVR_POOL=p)",
         "QVR_ENV=(ZVLINK_PASSWORD_SECONDARY=(******), QVR_POOL=p)"},
        {"QVR_APPS_PASS_THROUGH=DB_PSWD:pw x,USER:u",
         "QVR_APPS_PASS_THROUGH=DB_PSWD:******,USER:u"},
        {"QVR_SERVER=s\nzv vdisk password = pw-1\r\nQVR_CLIENT=c",
         "QVR_SERVER=s\nzv vdisk password = ******\r\nQVR_CLIENT=c"},
        {"QVR_ENV=(QVR_ENCRYPTION_PHRASES=pw)x, QVR_CLIENT=c)",
         "QVR_ENV=(QVR_ENCRYPTION_PHRASES=******)x, QVR_CLIENT=c)"},
        {"QVR_ENCRYPTION_PHRASES=pw)x", "QVR_ENCRYPTION_PHRASES=******"},
        {"PASSWORD='pw, QVR_CLIENT=c", "PASSWORD=******"},
        {"PASSWORD='pw'x,QVR_CLIENT=c", "PASSWORD=******,QVR_CLIENT=c"},
        {"QVR_ENV=(PASSWORD=(pw)x y, QVR_CLIENT=c)", "QVR_ENV=(PASSWORD=******, QVR_CLIENT=c)"},
        {"DB2_PSWD=,QVR_CLIENT=c", "DB2_PSWD=,QVR_CLIENT=c"},
        // A secret cut at its comma: what follows is no setting of its own.
        {"PASSWORD=pw-1,=pw-2,QVR_CLIENT=c", "PASSWORD=******,******,QVR_CLIENT=c"},
        {"PASSWORD=pw-1, pw-2=,QVR_CLIENT=c", "PASSWORD=******, ******,QVR_CLIENT=c"},
        {"QVR_ENV=(PASSWORD=pw-1,pw-2=)", "QVR_ENV=(PASSWORD=******,******)"},
        {"PASSWORD=pw-1,pw-2=", "PASSWORD=******,******"},
        {"QVR_DEDUP_CACHE_TAG=visible-tag QVR_TIME=12:30",
         "QVR_DEDUP_CACHE_TAG=visible-tag QVR_TIME=12:30"},
        {"", ""},
    };
    // Broken quoting errs towards hiding: an unclosed quote masks everything to the end, the
    // harmless QVR_CLIENT=c included. A closing parenthesis ends the value only inside an open
    // group; in the bare "pw)x" it belongs to the secret.
    for (const Case &c : cases)
        EXPECT_EQ(tqv_masked_options(c.text), c.shown) << c.text;
    EXPECT_EQ(tqv_masked_options(nullptr), "");
}

// Comments and blank lines are left out, so a password in a commented line is not shown either.
// Other lines lose their indentation for one tab, and a secret line is kept up to its equals sign,
// which is why the space after that sign is gone.
TEST(TqvLogger, ConfigurationDumpNeverShowsASecret)
{
    TempDir dir;
    std::string cfg = dir / "krix.cfg", log = dir / "dump.log";
    // A trailing comma carries a value on to the next line: hidden-4 and hidden-5 end in one, so
    // the two lines after them are masked whole. hidden-6 has none, so API_KEY is read as a new
    // name.
    write_file(cfg, "# PASSWORD = commented-1\n"
                    "\n"
                    "   \t\n"
                    "DB_USER = scott\n"
                    "DB_PASSWORD = hidden-2\n"
                    "  Db2Password=hidden-3\n"
                    "QVR_ENCRYPTION_PHRASES = hidden-4,\n"
                    "    hidden-5,\n"
                    "    hidden-6\n"
                    "API_KEY=hidden-7\n"
                    "SERVER = host, other\n");
    Logger l;
    l.add(log, 0, 5);
    tqv_logger_dump_cfg_file(l.lg, 0, cfg.c_str());
    EXPECT_EQ(testutil::read_file(log), "-- Configuration file: " + cfg +
                                            "\n"
                                            "\tDB_USER = scott\n"
                                            "\tDB_PASSWORD =******\n"
                                            "\tDb2Password=******\n"
                                            "\tQVR_ENCRYPTION_PHRASES =******\n"
                                            "\t******\n"
                                            "\t******\n"
                                            "\tAPI_KEY=******\n"
                                            "\tSERVER = host, other\n"
                                            "-- End of configuration file\n");
}

TEST(TqvLogger, ConfigurationDumpOfAnUnreadableFileSaysSo)
{
    TempDir dir;
    std::string log = dir / "dump.log";
    Logger l;
    l.add(log, TQV_LOG_NEWLINE | TQV_LOG_ASCII, 1);
    tqv_logger_dump_cfg_file(l.lg, 0, (dir / "missing.cfg").c_str());
    // An empty path writes nothing; the two lines expected below both come from the missing file.
    tqv_logger_dump_cfg_file(l.lg, 0, "");
    EXPECT_EQ(testutil::read_file(log), "Could not read the configuration file\n"
                                        "The parameter file can not be opened: " +
                                            (dir / "missing.cfg") + "\n");
}

// Values are grouped under their name, so db1 and db2 share one heading, in the order added.
// DB_PASSWORD is printed first although it was added last. A null list gives a line of its own.
TEST(TqvLogger, AttributePrintMasksSecretValues)
{
    TempDir dir;
    std::string log = dir / "attrs.log";
    attr *list = nullptr;
    attrlist_add(&list, "name", "db1");
    attrlist_add(&list, "name", "db2");
    attrlist_add(&list, "DB_PASSWORD", "hidden-1");
    Logger l;
    l.add(log, TQV_LOG_NEWLINE, 0);
    tqv_logger_attrlist(l.lg, list);
    tqv_logger_attrlist(l.lg, nullptr);
    EXPECT_EQ(testutil::read_file(log),
              "DB_PASSWORD\n\t******,\nname\n\tdb1,\n\tdb2,\nThe attrlist is NULL.\n");
    attrlist_free(list);
}

// Snapshot objects print field by field; a secret value is masked and a
// value without a zero byte ends at its length.
TEST(TqvLogger, SnapshotObjectsPrintTheirFieldsAndMaskSecrets)
{
    TempDir dir;
    std::string log = dir / "pb.log";
    char secret[] = "s3cret";
    char raw[4] = {'a', 'b', 'c', 'd'};  // no zero byte
    // The nodes are built from last to first because each holds a pointer to the next. All of them
    // live on the stack, so there is nothing to free.
    pb_attrlist_t pass{nullptr, const_cast<char *>("PB_PASSWORD"), {6, secret}};
    // Length 2 over four bytes without a terminator: only "ab" may be printed, and reading on to a
    // zero byte would run past the array.
    pb_attrlist_t plain{&pass, const_cast<char *>("volume"), {2, raw}};
    pb_object_t obj{};
    obj.object_id = 7;
    obj.object_type = 2;
    obj.object_subtype = 3;
    obj.mdk_type = 4;
    qjui_create64(&obj.metadata_key, 3, 0x99);
    obj.object_name = const_cast<char *>("/snap/one");
    obj.gen_index = 1;
    obj.index_name = const_cast<char *>("idx");
    obj.pb_attrs = &plain;
    // The last node, with no object, covers both the null next pointer and the null object line.
    pb_objectlist_t second{nullptr, nullptr};
    pb_objectlist_t first{&second, &obj};
    Logger l;
    l.add(log, TQV_LOG_NEWLINE, 0);
    tqv_logger_pb_objectlist_t_list(l.lg, &first);
    tqv_logger_pb_objectlist_t_list(l.lg, nullptr);
    // Addresses differ from run to run, so the expected text is built with the same %p format;
    // "(nil)" is how glibc prints a null pointer.
    char key[QJUI_STRING_SIZE], next[32], pnext[32];
    snprintf(next, sizeof next, "%p", static_cast<void *>(&second));
    snprintf(pnext, sizeof pnext, "%p", static_cast<void *>(&pass));
    EXPECT_EQ(
        testutil::read_file(log),
        std::string("next: ") + next +
            "\nobject_id: 7\nobject_type: 2\nobject_subtype: 3\nmdk_type: 4\n" +
            "metadata_key: " + qjui_to_string(&obj.metadata_key, key, 2) +
            "\nobject_name: /snap/one\ngenerate_index: 1\nindex_name: idx\nThe attrlist is NULL.\n" +
            "attr_name: volume\nnext: " + pnext +
            "\nattr_val.attr_val_len: 2\nattr_val.attr_val_val: ab\n" +
            "attr_name: PB_PASSWORD\nnext: (nil)\nattr_val.attr_val_len: 6\nattr_val.attr_val_val: ******\n" +
            " \nnext: (nil)\nThe pb_object_t is NULL.\n \nThe pb_objectlist_t is NULL.\n");
}

// The report is written at level 5: the destination of level 5 gets all of it, the one of level 4
// not a byte.
TEST(TqvLogger, SystemInformationAtLevelFive)
{
    TempDir dir;
    std::string five = dir / "five", four = dir / "four";
    Logger l;
    l.add(five, TQV_LOG_NEWLINE, 5);
    l.add(four, TQV_LOG_NEWLINE, 4);
    tqv_set_module_info_func([] { return "Test Module 9"; });
    tqv_logger_system_info(l.lg);
    // The function is set for the whole process, so it is taken back before the checks.
    tqv_set_module_info_func(nullptr);
    std::string out = testutil::read_file(five);
    EXPECT_EQ(out.rfind("Product Information\n\tName:\tTest Module 9\n\tArch:\t", 0), 0u) << out;
    EXPECT_NE(out.find("\nSystem Information\n\tOS:\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\n\tMach:\t"), std::string::npos) << out;
    EXPECT_EQ(testutil::read_file(four), "");
    EXPECT_EQ(std::string(tqv_default_module_info()).rfind("Corvane Krix ", 0), 0u);
}

// The destination shares the message layer's debug stream instead of opening one of its own. The
// first message makes it hold that stream, marked by TQV_LOG_HOLDS_DEBUG, and destroying the
// logger at the end of the inner scope closes it.
TEST(TqvLogger, DebugFileDestinationKeepsTheDebugStream)
{
    TempDir dir;
    std::string path = dir / "debug.log";
    {
        Logger l;
        l.add(path, TQV_LOG_DEBUG_FILE | TQV_LOG_NEWLINE, 9);
        tqv_logger_msg(l.lg, "first");
        EXPECT_NE(l.lg->dests->flags & TQV_LOG_HOLDS_DEBUG, 0u);
        EXPECT_EQ(l.lg->dests->stream, dfopen_filehndl());
        tqv_logger_msg(l.lg, "second");
    }
    EXPECT_EQ(dfopen_filehndl(), nullptr) << "freeing the destination closes the debug file";
    EXPECT_EQ(testutil::read_file(path), "first\nsecond\n");
}

// Every line of every writer must come out whole: lines longer than a stdio
// buffer are written in several pieces, which only the lock keeps together.
void check_whole_lines(const std::string &text, int writers, int per_writer)
{
    std::istringstream in(text);
    std::string line;
    // The next sequence number expected from each writer. Writers may mix in any order, but the
    // lines of one writer must arrive in the order it wrote them.
    std::vector<int> next(writers, 0);
    int total = 0;
    while (std::getline(in, line)) {
        int w = 0, seq = 0;
        ASSERT_EQ(sscanf(line.c_str(), "W%d %d ", &w, &seq), 2) << line.substr(0, 40);
        // The number comes from the file, so it is checked before it is used as an index into
        // next.
        ASSERT_TRUE(w >= 0 && w < writers);
        EXPECT_EQ(seq, next[w]) << "writer " << w;
        next[w] = seq + 1;
        // The body starts after the second space: in "W1 100 bbb" the spaces are at 2 and 6, so it
        // starts at 7.
        size_t body = line.find(' ', line.find(' ') + 1) + 1;
        size_t want = seq % 100 == 0 ? 9000 : 200;
        ASSERT_EQ(line.size() - body, want) << "writer " << w << " line " << seq;
        // Each writer fills its lines with its own letter, so a piece of another's line shows even
        // when the length happens to fit.
        ASSERT_EQ(line.find_first_not_of(static_cast<char>('a' + w), body), std::string::npos);
        ++total;
    }
    // Catches lines missing at the end, which the sequence checks cannot notice.
    EXPECT_EQ(total, writers * per_writer);
}

void write_lines(const std::string &path, int w, int count, bool mutex, tqv_logger_t shared)
{
    tqv_logger_t lg = shared ? shared : tqv_logger_create(path.c_str(), TQV_LOG_NEWLINE, 0);
    if (mutex && !shared)
        tqv_error_destroy(tqv_logger_enable_mutex(lg));
    std::string big(9000, static_cast<char>('a' + w)), small(200, static_cast<char>('a' + w));
    for (int i = 0; i < count; ++i)
        tqv_logger_msg(lg, "W%d %d %s", w, i, (i % 100 == 0 ? big : small).c_str());
    if (!shared)
        tqv_logger_destroy(lg);
}

TEST(TqvLogger, TwoProcessesAppendingNeverInterleave)
{
    TempDir dir;
    std::string path = dir / "shared.log";
    constexpr int lines = 10000;
    std::vector<pid_t> kids;
    for (int w = 0; w < 2; ++w) {
        // Each child makes its logger after the fork, so the two have separate descriptors and
        // only the file lock keeps them apart.
        pid_t pid = fork();
        if (pid == 0) {
            write_lines(path, w, lines, false, nullptr);
            // _exit skips the destructors and the test framework's shutdown; otherwise the first
            // child to finish would remove the directory while the other still writes to it.
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    check_whole_lines(testutil::read_file(path), 2, lines);
}

// The threads share one logger and so one descriptor, and a file lock does not hold back users of
// the same descriptor; here the destination's mutex has to keep lines whole.
TEST(TqvLogger, ThreadsSharingALoggerWithMutexesNeverInterleave)
{
    TempDir dir;
    std::string path = dir / "threads.log";
    tqv_logger_t lg = tqv_logger_create(path.c_str(), TQV_LOG_NEWLINE, 0);
    ASSERT_NE(lg, nullptr);
    ASSERT_EQ(tqv_logger_enable_mutex(lg), nullptr);
    ASSERT_NE(lg->dests->mutex, nullptr);
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back(write_lines, path, w, 500, true, lg);
    // Every thread must have ended before the owner is read and the logger destroyed.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(lg->dests->mutex_owner, 0u);
    // Destroyed before the file is read, so that nothing is still waiting in the stream's buffer.
    // The check then expects 4 times 500, or 2000, lines.
    tqv_logger_destroy(lg);
    check_whole_lines(testutil::read_file(path), 4, 500);
}

}  // namespace
