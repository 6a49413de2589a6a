// The opener of shared directories: every plant refused with its target whole, and the own files it takes.
#include "liblocal/fs/qjshared.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <type_traits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjprint.h"
#include "testutil/plants.h"
#include "testutil/testfiles.h"

namespace {

using testutil::kPlantRows;
using testutil::plant_kind;
using testutil::planted;

// Two fresh directories serve each test: shared holds the names given to the calls under test, and
// spare holds what plants lead to, plus files and targets that must lie outside shared. A write
// that escapes through a link therefore lands in a different directory from the name that led to
// it.
class QjShared : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp returns from it and keeps the test body from running, so a body can
        // rely on both directories being there and on user id 0, which checks such as st_uid == 0
        // and the ".0" suffix need.
        if (geteuid() != 0)
            GTEST_SKIP() << "plants are given to another user: root only";
        shared = testutil::make_temp_dir("qjshared.");
        spare = testutil::make_temp_dir("qjshared-spare.");
        ASSERT_FALSE(shared.empty());
        ASSERT_FALSE(spare.empty());
    }
    // Returns a temporary, so at(...).c_str() is good until the end of the full expression it
    // stands in. Keep a std::string where the name is needed for longer, as the tests with a local
    // name do.
    std::string at(const char *name) const { return shared + "/" + name; }
    // Uses lstat, so a link under the name reports itself and not its target. A failed lstat gives
    // 0, which passes no S_IS* test and equals none of the modes expected here.
    static mode_t mode_of(const std::string &path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }
    std::string shared, spare;
};

// Each way of opening a name, as the callers use it; the result is 0 or a QJERR_*.
struct open_way {
    const char *name;
    // Handed to the plant as its last argument, so that a way that opens directories meets plants
    // made for a directory target.
    bool dir_target;
    // A plain function pointer: the lambdas in the table capture nothing and so convert to it.
    int (*run)(const std::string &path);
};

// How many descriptors the process holds.
int open_fds()
{
    // The iterator holds a descriptor of its own while it counts, so the number is one too high at
    // each call. Compare two calls with each other and do not read one alone.
    int n = 0;
    std::error_code ec;
    // Both the constructor and increment take ec, so an error ends the loop with what was counted
    // so far instead of throwing into the test.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Hands rc back unchanged; a negative fd, the -1 that the ways start from, means there is nothing
// to close.
int close_result(int rc, int fd)
{
    if (fd >= 0)
        close(fd);
    return rc;
}

// A way added here is run against the whole plant table and below the refused directories, where
// the expected result is exactly QJERR_EPERM. It therefore has to return the opener's code and not
// just some failure.
const open_way kWays[] = {
    {"append", false,
     [](const std::string &p) {
         int fd = -1;
         return close_result(qj_shared_open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644, 0, &fd),
                             fd);
     }},
    {"truncate", false,
     [](const std::string &p) {
         int fd = -1;
         return close_result(qj_shared_open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600, 0, &fd),
                             fd);
     }},
    {"read", false,
     [](const std::string &p) {
         int fd = -1;
         return close_result(qj_shared_open(p.c_str(), O_RDONLY, 0, 0, &fd), fd);
     }},
    {"stream", false,
     [](const std::string &p) {
         // A stream opener can only say null, so the code is fetched from the last error to give
         // this way the same kind of result as the others.
         FILE *fp = qj_shared_fopen(p.c_str(), "a", 0644, 0);
         if (!fp)
             return qj_error_get_last();
         // Real output is written on success, so a stream that reached a plant's target would
         // leave bytes there.
         fputs("a line\n", fp);
         fclose(fp);
         return 0;
     }},
    {"FIFO writer", false,
     [](const std::string &p) {
         int fd = -1;
         // Without O_NONBLOCK, opening a FIFO for writing waits until a reader comes, and the test
         // would hang on a FIFO that nobody reads.
         return close_result(qj_shared_open(p.c_str(), O_WRONLY | O_NONBLOCK, 0, QJ_SHARED_FIFO,
                                            &fd),
                             fd);
     }},
    {"new FIFO", false,
     [](const std::string &p) {
         int fd = -1;
         return close_result(qj_shared_mkfifo(p.c_str(), 0600, O_RDONLY, 0, &fd), fd);
     }},
    {"directory", true,
     [](const std::string &p) {
         // With SET_MODE, accepting a plant would mean changing a directory's mode and not merely
         // opening it. The null last argument asks for no descriptor, so there is nothing to
         // close.
         return qj_shared_dir(p.c_str(), 01777, QJ_SHARED_SET_MODE, nullptr);
     }},
};

// Runs the full product of ways and plants. Success is the failure here: the way must return
// nonzero, the plant must report no change, and the descriptor count at the end must equal the one
// at the start.
TEST_F(QjShared, EveryPlantIsRefusedAndItsTargetStaysWhole)
{
    const int fds = open_fds();
    int n = 0;
    for (const open_way &way : kWays) {
        for (const auto &row : kPlantRows) {
            // Each pair gets a name and a room of its own, so nothing left by one pair can decide
            // the next. The first pair uses shared/n0 and spare/0; n moves on in the line for the
            // room, so the name has to be built first.
            const std::string name = at(("n" + std::to_string(n)).c_str());
            const std::string room = spare + "/" + std::to_string(n++);
            ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
            planted plant(row.kind, name, room, way.dir_target);
            ASSERT_TRUE(plant.ok()) << row.name;
            const int rc = way.run(name);
            // Just nonzero, because the code depends on the plant: a link gives QJERR_ELOOP and
            // another user's file QJERR_EPERM, as the next test pins down.
            EXPECT_NE(rc, 0) << way.name << " over " << row.name;
            EXPECT_EQ(plant.changed(), "") << way.name << " over " << row.name;
        }
    }
    EXPECT_EQ(open_fds(), fds) << "a refusal leaves no descriptor open";
}

// A refusal is told in several places that must agree: the return value, errno and, for the second
// call, the last error. The descriptor variable still holds -1 after the refused link.
TEST_F(QjShared, RefusalsSayWhy)
{
    planted link(plant_kind::link, at("l"), spare);
    planted other(plant_kind::other_file, at("o"), spare + "/");
    int fd = -1;
    EXPECT_EQ(qj_shared_open(at("l").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644, 0, &fd),
              QJERR_ELOOP);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(qj_shared_open(at("o").c_str(), O_WRONLY | O_APPEND, 0, 0, &fd), QJERR_EPERM);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(qj_error_get_last(), QJERR_EPERM);
}

TEST_F(QjShared, BadArgumentsFailWithEinval)
{
    int fd = -1;
    // The last error is set to something else first, so a call that merely returned a stale value
    // would give ENOENT's code and fail the comparison.
    qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(qj_shared_open(nullptr, O_RDONLY, 0, 0, &fd), QJERR_EINVAL);
    qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(qj_shared_open("", O_RDONLY, 0, 0, &fd), QJERR_EINVAL);
    // An empty mode, an unknown letter and no mode at all are refused alike. The cast gives the
    // null the same type as the other two, which the braced list needs.
    for (const char *how : {"", "z", static_cast<const char *>(nullptr)}) {
        qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
        EXPECT_EQ(qj_shared_fopen(at("x").c_str(), how, 0600, 0), nullptr);
        EXPECT_EQ(errno, EINVAL) << (how ? how : "(none)");
    }
    EXPECT_EQ(qj_shared_open(at("x").c_str(), O_RDONLY, 0, 0, nullptr), QJERR_EINVAL);
    // None of the rejected calls above may have made the file on its way to the error.
    EXPECT_NE(access(at("x").c_str(), F_OK), 0);
}

// A created or emptied log is UTF-8 output when asked; an appended one keeps its kind.
TEST_F(QjShared, MarkUtf8TouchesOnlyWhatTheOpenerMadeOrEmptied)
{
    // The kinds are kept by descriptor number: every number starts as the user's.
    auto open_as_user = [](const std::string &path, const char *how, int options) {
        // An open returns the lowest free number, so marking 3 to 255 covers whatever the next one
        // gets while fewer than 256 are in use. Without this, a mark left on a number by an
        // earlier file could decide the result.
        for (int fd = 3; fd < 256; ++fd)
            user_fd(fd);
        return qj_shared_fopen(path.c_str(), how, 0644, options);
    };
    FILE *made = open_as_user(at("made"), "a", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(is_user_fp(made), 0);
    fclose(made);
    // Same options as the call before, but the file exists now. Appending neither makes nor
    // empties it, so the descriptor keeps the user's kind, 1, where the first call gave 0; "w"
    // below empties the file and gives 0 again.
    FILE *kept = open_as_user(at("made"), "a", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(is_user_fp(kept), 1);
    fclose(kept);
    FILE *emptied = open_as_user(at("made"), "w", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(is_user_fp(emptied), 0);
    fclose(emptied);
    // This file is new as well, but the option is missing, so being created is not enough to
    // change the kind.
    FILE *plain = open_as_user(at("plain"), "a", 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(is_user_fp(plain), 1);
    fclose(plain);
}

TEST_F(QjShared, ANewFileIsOpenedOnceWhateverErrnoHeldBefore)
{
    const int fds = open_fds();
    // EEXIST and ENOENT are what a create-or-open sequence would itself look at, so a value left
    // by an earlier call must not steer it. The number goes into the file name, which gives each
    // round a name that does not exist yet.
    for (const int before : {0, EEXIST, ENOENT}) {
        errno = before;
        int fd = -1;
        ASSERT_EQ(qj_shared_open(at(("new" + std::to_string(before)).c_str()).c_str(),
                                 O_WRONLY | O_CREAT | O_APPEND, 0644, 0, &fd),
                  0);
        close(fd);
    }
    // A file opened twice with one descriptor forgotten would still return 0 above; it would show
    // here as one more descriptor for each round.
    EXPECT_EQ(open_fds(), fds);
}

TEST_F(QjShared, ANewFileGetsItsModeWhateverTheUmask)
{
    // Under this umask a plain create with 0644 would end as 0600, so the 0644 expected below can
    // only come from setting the mode after the creation.
    const mode_t old = umask(077);
    int fd = -1;
    ASSERT_EQ(qj_shared_open(at("log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644,
                             QJ_SHARED_SET_MODE, &fd),
              0);
    umask(old);
    EXPECT_EQ(mode_of(at("log")) & 07777, 0644u);
    // One comparison checks two flags: O_APPEND must be set and O_NONBLOCK clear, so a caller that
    // did not ask for nonblocking writes does not get them.
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    // Close-on-exec is not among the flags passed; the opener adds it itself.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

// Takes one file through its life: made by "a", extended and read by "a+", emptied by "w", and
// refused by "wx" because it exists.
TEST_F(QjShared, TheOwnFileIsAppendedOrEmptiedAfterItsChecks)
{
    FILE *fp = qj_shared_fopen(at("own").c_str(), "a", 0600, 0);
    ASSERT_NE(fp, nullptr);
    fputs("one\n", fp);
    fclose(fp);
    fp = qj_shared_fopen(at("own").c_str(), "a+", 0600, 0);
    ASSERT_NE(fp, nullptr);
    fputs("two\n", fp);
    // A stream open for both needs a flush or a reposition between writing and reading. The rewind
    // does that and also puts the read at the first line, while the append mode still sends writes
    // to the end.
    rewind(fp);
    char line[16] = "";
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);  // "+" reads too
    EXPECT_STREQ(line, "one\n");
    fclose(fp);
    EXPECT_EQ(testutil::read_file(at("own")), "one\ntwo\n");
    fp = qj_shared_fopen(at("own").c_str(), "w", 0600, 0);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(testutil::read_file(at("own")), "");
    EXPECT_EQ(qj_shared_fopen(at("own").c_str(), "wx", 0600, 0), nullptr);
    EXPECT_EQ(errno, EEXIST);
}

// Owner and type are right here; what marks the file is its second name, which brings the link
// count to 2. O_TRUNC is among the flags, so the surviving "keep" shows that the refusal comes
// before any emptying.
TEST_F(QjShared, ASecondNameOfTheOwnFileIsRefusedAndNotEmptied)
{
    const std::string mine = spare + "/mine";
    ASSERT_EQ(close(open(mine.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    FILE *fp = fopen(mine.c_str(), "w");
    fputs("keep\n", fp);
    fclose(fp);
    ASSERT_EQ(link(mine.c_str(), at("hard").c_str()), 0);
    int fd = -1;
    EXPECT_EQ(qj_shared_open(at("hard").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &fd),
              QJERR_EPERM);
    EXPECT_EQ(testutil::read_file(mine), "keep\n");
}

TEST_F(QjShared, ARegularFileWhereAFifoIsMeantIsRefused)
{
    ASSERT_EQ(close(open(at("f").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    int fd = -1;
    EXPECT_EQ(qj_shared_open(at("f").c_str(), O_WRONLY | O_NONBLOCK, 0, QJ_SHARED_FIFO, &fd),
              QJERR_EPERM);
    ASSERT_EQ(mkfifo(at("p").c_str(), 0600), 0);
    // The reader has to exist first: a nonblocking open for writing fails with ENXIO while nobody
    // has the FIFO open for reading. The reader's own nonblocking open returns at once without a
    // writer.
    int reader = open(at("p").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(qj_shared_open(at("p").c_str(), O_WRONLY | O_NONBLOCK, 0, QJ_SHARED_FIFO, &fd), 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    close(reader);
}

// Making a FIFO is exclusive: the second call finds the caller's own FIFO under the name and still
// fails with QJERR_EEXIST.
TEST_F(QjShared, ANewFifoIsTheCallersAndAnExistingNameFails)
{
    int fd = -1;
    ASSERT_EQ(qj_shared_mkfifo(at("q").c_str(), 0600, O_RDONLY, QJ_SHARED_SET_MODE, &fd), 0);
    EXPECT_TRUE(S_ISFIFO(mode_of(at("q"))));
    EXPECT_EQ(mode_of(at("q")) & 07777, 0600u);
    // Only O_RDONLY was asked for, yet the descriptor is nonblocking. A blocking open for reading
    // would have waited for a writer that this test does not have.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    EXPECT_EQ(qj_shared_mkfifo(at("q").c_str(), 0600, O_RDONLY, 0, &fd), QJERR_EEXIST);
}

TEST_F(QjShared, ADirectoryIsMadeOrTakenAndItsModeSetThroughItsDescriptor)
{
    // This umask would cut 01777 down to 01755, so the full mode checked below proves that it was
    // set after the directory was made.
    const mode_t old = umask(022);
    int fd = -1;
    ASSERT_EQ(qj_shared_dir(at("a/b/cores").c_str(), 01777, QJ_SHARED_SET_MODE | QJ_SHARED_PARENTS,
                            &fd),
              0);
    umask(old);
    EXPECT_EQ(mode_of(at("a/b/cores")) & 07777, 01777u);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    close(fd);
    // Private: an own directory others may enter is refused, not repaired.
    ASSERT_EQ(mkdir(at("open").c_str(), 0755), 0);
    // The mode given to mkdir is reduced by the umask, so chmod fixes it at exactly 0755 for the
    // comparisons that follow.
    ASSERT_EQ(chmod(at("open").c_str(), 0755), 0);
    EXPECT_EQ(qj_shared_dir(at("open").c_str(), 0700, QJ_SHARED_PRIVATE, nullptr), QJERR_EPERM);
    EXPECT_EQ(mode_of(at("open")) & 07777, 0755u);
    // The same directory and mode as in the refused call; SET_MODE is what turns the refusal into
    // a repair, taking 0755 to 0700.
    EXPECT_EQ(qj_shared_dir(at("open").c_str(), 0700, QJ_SHARED_PRIVATE | QJ_SHARED_SET_MODE,
                            nullptr),
              0);
    EXPECT_EQ(mode_of(at("open")) & 07777, 0700u);
}

TEST_F(QjShared, ADirectorysParentsAreMadeOnlyWhenAskedAndAFileIsNoDirectory)
{
    // The missing parent is reported and not made. Only with PARENTS does the next call make both
    // p and p/q, and it accepts the trailing slash.
    EXPECT_EQ(qj_shared_dir(at("p/q").c_str(), 0755, 0, nullptr), QJERR_ENOENT);
    EXPECT_NE(access(at("p").c_str(), F_OK), 0);
    EXPECT_EQ(qj_shared_dir(at("p/q/").c_str(), 0755, QJ_SHARED_PARENTS, nullptr), 0);
    EXPECT_TRUE(S_ISDIR(mode_of(at("p/q"))));
    ASSERT_EQ(close(open(at("file").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(qj_shared_dir(at("file").c_str(), 0755, 0, nullptr), QJERR_EPERM);
    // Without a descriptor asked for, none is left open.
    const int before = open_fds();
    // Repeated so that a leak adds up: one forgotten descriptor per call would make the count 8
    // higher.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(qj_shared_dir(at("p/q").c_str(), 0755, 0, nullptr), 0);
    EXPECT_EQ(open_fds(), before);
}

TEST_F(QjShared, RootsFilesAreTakenByOtherUsersButNotWithOwn)
{
    // A child takes another user's identity; root's own log stays usable to it.
    ASSERT_EQ(close(open(at("roots").c_str(), O_WRONLY | O_CREAT, 0666)), 0);
    ASSERT_EQ(chmod(at("roots").c_str(), 0666), 0);
    // The child needs to reach names in this directory as another user. The sticky bit goes with
    // the write permission because a directory others may write without it is refused.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, since the process no longer has the right to change it once it has
        // given up root's user id.
        if (setgid(testutil::kOtherUid) != 0 || setuid(testutil::kOtherUid) != 0)
            _exit(10);
        int fd = -1;
        // SET_MODE with 0644 is passed for a file that belongs to root. The call must succeed and
        // leave the mode alone, which the parent checks by finding 0666 still there.
        if (qj_shared_open(at("roots").c_str(), O_WRONLY | O_APPEND, 0644, QJ_SHARED_SET_MODE,
                           &fd) != 0)
            _exit(11);
        close(fd);
        // The file was accepted a moment ago; with OWN, being root's is no longer enough. The exit
        // codes 10, 11 and 12 tell the parent which step failed.
        if (qj_shared_open(at("roots").c_str(), O_WRONLY | O_APPEND, 0, QJ_SHARED_OWN, &fd) !=
            QJERR_EPERM)
            _exit(12);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(mode_of(at("roots")) & 07777, 0666u) << "root's file keeps root's mode";
}

// Runs fn as another user in a child; its exit status (0 for success).
template <typename Fn>
int as_other_user(Fn fn)
{
    // The child works on a copy of the memory, so what fn stores in captured variables is lost to
    // the parent; only files and the exit status come back. 100 means that the identity could not
    // be changed, -1 that the child did not exit normally, and fn's own result has to fit in 8
    // bits.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(testutil::kOtherUid) != 0 || setuid(testutil::kOtherUid) != 0)
            _exit(100);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be written a second time.
        _exit(fn());
    }
    int status = -1;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Another user's file is never taken, whatever the options; the name beside
// it, the user's own, is opened instead and the plant stays whole.
TEST_F(QjShared, ANameThisUserCannotHaveCostsNothingBeside)
{
    int n = 0;
    for (const auto &row : kPlantRows) {
        const std::string name = at(("c" + std::to_string(n)).c_str());
        const std::string room = spare + "/c" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        planted plant(row.kind, name, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        int fd = -1;
        EXPECT_NE(qj_shared_open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644, 0, &fd), 0)
            << row.name;
        std::string made;
        // The flags carry no O_CREAT, yet the file beside is made. The name actually used comes
        // back in made, and the caller has to go on with that one.
        ASSERT_EQ(qj_shared_open_beside(name.c_str(), O_WRONLY | O_APPEND, 0644, 0, &fd, &made), 0)
            << row.name;
        // The suffix is the caller's user id: ".0" for root here, ".65534" for the child in the
        // next test.
        EXPECT_EQ(made, name + ".0") << row.name;
        EXPECT_EQ(write(fd, "mine\n", 5), 5);
        close(fd);
        EXPECT_EQ(plant.changed(), "") << row.name;
        EXPECT_EQ(testutil::read_file(made), "mine\n");
        // The name beside is taken too: a fresh one, made exclusively.
        ASSERT_EQ(unlink(made.c_str()), 0);
        // With both the name and its ".0" form planted, the call has to fall back to a name nobody
        // could have prepared.
        planted second(plant_kind::other_file, made, room);
        ASSERT_TRUE(second.ok());
        std::string fresh;
        ASSERT_EQ(qj_shared_open_beside(name.c_str(), O_WRONLY | O_APPEND, 0644, 0, &fd, &fresh),
                  0);
        close(fd);
        // Seven more characters are a dot and six others: for a name ending in "c0" the result
        // ends in "c0." and six characters. The next line checks that the dot directly follows the
        // name.
        EXPECT_EQ(fresh.size(), name.size() + 7) << fresh;
        EXPECT_EQ(fresh.compare(0, name.size() + 1, name + "."), 0) << fresh;
        EXPECT_EQ(testutil::read_file(made), "their own bytes\n");
    }
    // With O_EXCL an existing own file is taken as well: a fresh name.
    std::string made;
    int fd = -1;
    ASSERT_EQ(qj_shared_open_beside(at("own").c_str(), O_WRONLY | O_EXCL, 0600, 0, &fd, &made), 0);
    close(fd);
    EXPECT_EQ(made, at("own"));
    // The first call found the name free and took it. Now the own file is in the way, and with
    // O_EXCL neither it nor the ".0" name is used, although ".0" is free.
    ASSERT_EQ(qj_shared_open_beside(at("own").c_str(), O_WRONLY | O_EXCL, 0600, 0, &fd, &made), 0);
    close(fd);
    EXPECT_NE(made, at("own"));
    EXPECT_NE(made, at("own.0"));
}

// Root's log that another user may not write costs that user nothing either.
TEST_F(QjShared, RootsFileAnotherUserMayNotWriteSendsItBeside)
{
    // The other user must be able to create a file here for the fallback to work at all; the log
    // itself stays 0644, which is what stops them from writing it.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(close(open(at("log").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    const std::string log = at("log");
    EXPECT_EQ(as_other_user([&] {
                  std::string made;
                  FILE *fp = qj_shared_fopen_beside(log.c_str(), "a", 0644, 0, &made);
                  if (!fp)
                      return 1;
                  fputs("theirs\n", fp);
                  fclose(fp);
                  // A result of 1 means that no stream was opened, 2 that it was opened under an
                  // unexpected name.
                  return made == log + ".65534" ? 0 : 2;
              }),
              0);
    EXPECT_EQ(testutil::read_file(log), "");
    EXPECT_EQ(testutil::read_file(log + ".65534"), "theirs\n");
}

// The directories on the way: another user's directory, a link of theirs, or
// a directory others may write without the sticky bit is refused, for every
// call, and nothing is made below it.
TEST_F(QjShared, ADirectoryOnTheWayThatOthersCouldChangeIsRefused)
{
    const std::string theirs = at("theirs");
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), testutil::kOtherUid, testutil::kOtherUid), 0);
    const std::string open_dir = at("open");
    ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
    // Set by chmod because the umask would take the write bits out of mkdir's 0777, and the
    // directory would then not be one that others may write.
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    const std::string target = spare + "/elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    // A sticky directory others write, where their link leads to root's directory.
    const std::string sticky = at("sticky");
    ASSERT_EQ(mkdir(sticky.c_str(), 01777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(symlink(target.c_str(), (sticky + "/link").c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away the target. The target
    // stays root's, so the refusal below can only come from who owns the link.
    ASSERT_EQ(lchown((sticky + "/link").c_str(), testutil::kOtherUid, testutil::kOtherUid), 0);
    for (const std::string &dir : {theirs, open_dir, sticky + "/link"}) {
        for (const open_way &way : kWays) {
            const std::string name = dir + "/x";
            // One exact code for all ways: the directory is judged before the name in it, so it
            // makes no difference what the call would have done with x.
            EXPECT_EQ(way.run(name), QJERR_EPERM) << way.name << " below " << dir;
        }
        int fd = -1;
        std::string made;
        EXPECT_EQ(qj_shared_open_beside((dir + "/y").c_str(), O_WRONLY, 0600, 0, &fd, &made),
                  QJERR_EPERM);
        EXPECT_EQ(qj_shared_exists((dir + "/y").c_str(), 0), QJERR_EPERM);
        EXPECT_EQ(qj_shared_dir_beside((dir + "/d").c_str(), 0700, &fd, &made), QJERR_EPERM);
    }
    EXPECT_EQ(testutil::read_file(target + "/x"), "") << "nothing made through their link";
    struct stat st {};
    EXPECT_NE(lstat((theirs + "/x").c_str(), &st), 0);
    // Root's own link in the sticky directory, and a sticky directory, are fine.
    ASSERT_EQ(symlink(target.c_str(), (sticky + "/mine").c_str()), 0);
    int fd = -1;
    ASSERT_EQ(qj_shared_open((sticky + "/mine/z").c_str(), O_WRONLY | O_CREAT, 0600, 0, &fd), 0);
    close(fd);
    ASSERT_EQ(qj_shared_open((sticky + "/z").c_str(), O_WRONLY | O_CREAT, 0600, 0, &fd), 0);
    close(fd);
    // The file was made through sticky/mine and is found under the target's own path, so root's
    // link was really followed.
    EXPECT_EQ(qj_shared_exists((target + "/z").c_str(), 0), 0);
    // A relative name starts at the working directory, checked the same way.
    char here[PATH_MAX];
    // The working directory belongs to the whole process, so it is saved here and restored after
    // the loop; otherwise later tests would start inside one of these directories.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    for (const std::string &dir : {theirs, open_dir, sticky}) {
        ASSERT_EQ(chdir(dir.c_str()), 0);
        errno = 0;
        const int rc = qj_shared_open("w", O_WRONLY | O_CREAT, 0600, 0, &fd);
        if (rc == 0)
            close(fd);
        EXPECT_EQ(rc, dir == sticky ? 0 : QJERR_EPERM) << dir;
        // The lstat must agree with the result: w exists in the sticky directory and in neither of
        // the refused ones.
        EXPECT_EQ(lstat("w", &st) == 0, dir == sticky) << dir;
    }
    ASSERT_EQ(chdir(here), 0);
}

// A fixed name that other runs must find: a plant there is moved aside whole
// and the name made anew as root's own.
TEST_F(QjShared, ReclaimMovesAPlantAsideWhole)
{
    int n = 0;
    for (const auto &row : kPlantRows) {
        const std::string name = at(("r" + std::to_string(n)).c_str());
        const std::string room = spare + "/r" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        planted plant(row.kind, name, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        // A rename keeps the inode number, so the one noted here identifies the plant later under
        // whatever name it was given.
        struct stat before {};
        ASSERT_EQ(lstat(name.c_str(), &before), 0);
        int fd = -1;
        ASSERT_EQ(qj_shared_open(name.c_str(), O_RDWR | O_CREAT, 0644, QJ_SHARED_RECLAIM, &fd), 0)
            << row.name;
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        close(fd);
        // The plant itself lies under a name of its own, as it was.
        int found = 0;
        for (const auto &e : std::filesystem::directory_iterator(shared)) {
            const std::string f = e.path().filename();
            struct stat aside {};
            // The substr drops the directory and its slash, leaving the bare name. The dot in
            // ".refused." also keeps r1 from matching what was moved aside for r10.
            if (f.rfind(name.substr(shared.size() + 1) + ".refused.", 0) == 0 &&
                lstat(e.path().c_str(), &aside) == 0) {
                ++found;
                EXPECT_EQ(aside.st_ino, before.st_ino) << row.name;
            }
        }
        // Exactly one: none would mean that the plant was destroyed, two that something was moved
        // twice.
        EXPECT_EQ(found, 1) << row.name;
        if (row.kind == plant_kind::link || row.kind == plant_kind::dangling_link) {
            EXPECT_EQ(plant.changed(), "") << row.name;
        }
    }
}

// A file written whole beside its name replaces root's own file in one step,
// and a plant under the name is moved aside rather than replaced.
TEST_F(QjShared, AFreshFileIsInstalledOverTheOwnFileOrBesideAPlant)
{
    ASSERT_EQ(close(open(at("state").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    // The first round replaces root's own file and must leave nothing aside. The second removes
    // the result of the first, plants another user's file in its place and must find that one
    // moved aside.
    for (const bool plant_first : {false, true}) {
        if (plant_first) {
            ASSERT_EQ(unlink(at("state").c_str()), 0);
            // The object ends with this block while its file has to remain, since the count of 1
            // below depends on it.
            planted plant(plant_kind::other_file, at("state"), spare);
            ASSERT_TRUE(plant.ok());
        }
        int fd = -1;
        std::string made;
        ASSERT_EQ(qj_shared_fresh(at("state").c_str(), O_WRONLY, 0644, 0, &fd, &made), 0);
        EXPECT_EQ(made.compare(0, at("state.").size(), at("state.")), 0);
        ASSERT_EQ(write(fd, "new\n", 4), 4);
        // Takes the descriptor as well as the name, so that the install can tell whether the name
        // still holds the file that was written. The descriptor must stay open until then.
        ASSERT_EQ(qj_shared_install(made.c_str(), at("state").c_str(), fd), 0);
        close(fd);
        EXPECT_EQ(testutil::read_file(at("state")), "new\n");
        // The file was moved and not copied, so its temporary name is gone.
        EXPECT_NE(access(made.c_str(), F_OK), 0);
        int asides = 0;
        for (const auto &e : std::filesystem::directory_iterator(shared))
            if (e.path().filename().string().find(".refused.") != std::string::npos) {
                ++asides;
                EXPECT_EQ(testutil::read_file(e.path()), "their own bytes\n");
            }
        EXPECT_EQ(asides, plant_first ? 1 : 0);
    }
    // A made name that no longer holds the file is not installed.
    int fd = -1;
    std::string made;
    ASSERT_EQ(qj_shared_fresh(at("other").c_str(), O_WRONLY, 0644, 0, &fd, &made), 0);
    ASSERT_EQ(unlink(made.c_str()), 0);
    // The open descriptor keeps the removed file's inode in use, so the new file under the same
    // name is sure to have a different one. That difference is what yields QJERR_ESTALE, and
    // nothing appears under the final name.
    ASSERT_EQ(close(open(made.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(qj_shared_install(made.c_str(), at("other").c_str(), fd), QJERR_ESTALE);
    EXPECT_NE(access(at("other").c_str(), F_OK), 0);
    close(fd);
}

// Existence as a decision: only a file the opener would take counts.
TEST_F(QjShared, OnlyATakableFileExists)
{
    EXPECT_EQ(qj_shared_exists(at("none").c_str(), 0), QJERR_ENOENT);
    ASSERT_EQ(close(open(at("mine").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(qj_shared_exists(at("mine").c_str(), 0), 0);
    int n = 0;
    for (const auto &row : kPlantRows) {
        const std::string name = at(("e" + std::to_string(n)).c_str());
        planted plant(row.kind, name, spare + "/", false);
        ASSERT_TRUE(plant.ok()) << row.name;
        // Just nonzero, because the reason varies with the plant; what counts is that a caller
        // asking whether the file exists is not told yes.
        EXPECT_NE(qj_shared_exists(name.c_str(), 0), 0) << row.name;
        ++n;
    }
    // A directory counts only as one, and only when it is the user's or root's.
    EXPECT_EQ(qj_shared_exists(at("mine").c_str(), QJ_SHARED_DIRECTORY), QJERR_EPERM);
    ASSERT_EQ(mkdir(at("own.d").c_str(), 0755), 0);
    EXPECT_EQ(qj_shared_exists(at("own.d").c_str(), QJ_SHARED_DIRECTORY), 0);
    // The kinds are kept apart both ways: a directory is refused without the DIRECTORY option just
    // as a file is refused with it.
    EXPECT_EQ(qj_shared_exists(at("own.d").c_str(), 0), QJERR_EPERM);
    planted theirs(plant_kind::other_dir, at("their.d"), spare);
    ASSERT_TRUE(theirs.ok());
    EXPECT_EQ(qj_shared_exists(at("their.d").c_str(), QJ_SHARED_DIRECTORY), QJERR_EPERM);
}

// The user's own private directory, or a fresh one when the name is taken.
TEST_F(QjShared, AnOwnDirectoryIsMadeBesideATakenName)
{
    std::string made;
    int fd = -1;
    // The name is free, so it is used as it stands; the suffix comes in only when something else
    // holds it.
    ASSERT_EQ(qj_shared_dir_beside(at("keys").c_str(), 0700, &fd, &made), 0);
    close(fd);
    EXPECT_EQ(made, at("keys"));
    EXPECT_EQ(mode_of(at("keys")) & 07777, 0700u);
    int n = 0;
    for (const auto &row : kPlantRows) {
        const std::string name = at(("k" + std::to_string(n)).c_str());
        const std::string room = spare + "/k" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        planted plant(row.kind, name, room, true);
        ASSERT_TRUE(plant.ok()) << row.name;
        ASSERT_EQ(qj_shared_dir_beside(name.c_str(), 0700, &fd, &made), 0) << row.name;
        struct stat st {};
        // Owner and mode are read from the descriptor, so they describe the directory that was
        // handed out and not whatever the name leads to.
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        EXPECT_NE(made, name);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(plant.changed(), "") << row.name;
    }
}

// A file this process gave to another user stays its own to open and
// remove; any other file of that user does not.
TEST_F(QjShared, AGivenFileStaysTheGiversAndNoOtherFileOfThatUser)
{
    int fd = -1;
    ASSERT_EQ(qj_shared_open(at("given").c_str(), O_WRONLY | O_CREAT, 0644, 0, &fd), 0);
    // From here on the file has the same owner as the planted one below. What sets them apart is
    // that this process gave it away, and open and remove must go by that.
    ASSERT_EQ(qj_shared_give(fd, testutil::kOtherUid, testutil::kOtherUid), 0);
    close(fd);
    planted other(plant_kind::other_file, at("theirs"), spare);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(qj_shared_open(at("given").c_str(), O_WRONLY | O_APPEND, 0, 0, &fd), 0);
    close(fd);
    EXPECT_EQ(qj_shared_open(at("theirs").c_str(), O_WRONLY | O_APPEND, 0, 0, &fd), QJERR_EPERM);
    EXPECT_EQ(qj_shared_remove(at("theirs").c_str(), 0), QJERR_EPERM);
    EXPECT_EQ(other.changed(), "");
    EXPECT_EQ(qj_shared_remove(at("given").c_str(), 0), 0);
    // Only the user's own file is given away.
    ASSERT_EQ(close(open(at("roots").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    // Ownership is changed directly and not through qj_shared_give, so the process keeps no claim
    // to the file and may not give it on, not even back to root.
    ASSERT_EQ(chown(at("roots").c_str(), testutil::kOtherUid, testutil::kOtherUid), 0);
    fd = open(at("roots").c_str(), O_RDONLY);
    EXPECT_EQ(qj_shared_give(fd, 0, 0), QJERR_EPERM);
    close(fd);
}

// A failure after the checks (a FIFO cannot be emptied) leaves no descriptor.
TEST_F(QjShared, AFailureAfterTheOpenLeavesNoDescriptor)
{
    ASSERT_EQ(mkfifo(at("f").c_str(), 0600), 0);
    // A reader lets the open for writing succeed, so the call gets as far as emptying the FIFO. It
    // is opened before the count is taken and so belongs to the baseline.
    const int reader = open(at("f").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int fds = open_fds();
    int fd = -1;
    EXPECT_NE(qj_shared_open(at("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, QJ_SHARED_FIFO,
                             &fd),
              0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(open_fds(), fds);
    close(reader);
}

// A shared path never becomes a plain path by itself: only the opener takes it.
static_assert(!std::is_convertible_v<qj_shared_path, const char *>);
static_assert(!std::is_convertible_v<qj_shared_path, std::string>);
// is_convertible asks about implicit conversion, so the explicit construction used in the test
// below still works. Making a constructor implicit, or adding a conversion operator, would stop
// the build here.
static_assert(!std::is_convertible_v<std::string, qj_shared_path>);
static_assert(!std::is_convertible_v<const char *, qj_shared_path>);

TEST(QjSharedPath, JoinsANameOnceAndAddsATail)
{
    EXPECT_STREQ((qj_shared_path("/a/tmp") / "x.log").shown(), "/a/tmp/x.log");
    // A slash on both sides still gives one separator, while + below appends its text with none.
    EXPECT_STREQ((qj_shared_path("/a/tmp/") / "/x").shown(), "/a/tmp/x");
    EXPECT_STREQ((qj_shared_path("/a/tmp") / "d" / "f").shown(), "/a/tmp/d/f");
    EXPECT_STREQ((qj_shared_path("/a/tmp/s") + "_state.txt").shown(), "/a/tmp/s_state.txt");
    EXPECT_TRUE(qj_shared_path().empty());
    EXPECT_STREQ(qj_shared_path().shown(), "");
    EXPECT_TRUE(qj_shared_path("/a") == qj_shared_path("/a"));
}

// A rename in the shared directory takes only the user's own file, and a
// plant under the new name is moved aside whole rather than replaced.
TEST_F(QjShared, ARenameTakesTheOwnFileAndMovesAPlantAside)
{
    // Opens with "w", so it also replaces the text of a file left from an earlier step. The
    // renames consume log, which is why the loop makes it again in each round.
    auto make = [&](const char *name, const char *text) {
        FILE *f = fopen(at(name).c_str(), "w");
        fputs(text, f);
        fclose(f);
    };
    auto asides_of = [&](const std::string &name) {
        int n = 0;
        // Adds the comparison as 0 or 1; rfind with position 0 matches only at the start of the
        // name.
        for (const auto &e : std::filesystem::directory_iterator(shared))
            n += e.path().filename().string().rfind(name + ".refused.", 0) == 0;
        return n;
    };
    make("log", "one\n");
    make("log.1", "old\n");
    ASSERT_EQ(qj_shared_rename(at("log").c_str(), at("log.1").c_str()), 0);
    EXPECT_EQ(testutil::read_file(at("log.1")), "one\n");
    EXPECT_NE(access(at("log").c_str(), F_OK), 0);
    // The user's own file there is replaced, not kept aside.
    EXPECT_EQ(asides_of("log.1"), 0);
    // Both names in one directory: a file of another is never renamed by its name here.
    const std::string elsewhere = testutil::make_temp_dir("qjshared-other.");
    make("log", "one\n");
    // Both directories may well be on one file system; the call gives QJERR_EXDEV for differing
    // directories as such, and the source stays where it was.
    EXPECT_EQ(qj_shared_rename(at("log").c_str(), (elsewhere + "/log").c_str()), QJERR_EXDEV);
    EXPECT_EQ(testutil::read_file(at("log")), "one\n");
    EXPECT_NE(access((elsewhere + "/log").c_str(), F_OK), 0);
    testutil::remove_tree(elsewhere);
    for (const auto &row : kPlantRows) {
        make("log", "two\n");
        const std::string to = at(("to." + std::string(row.name)).c_str());
        // The pointer difference is the row's index, so the rooms are r0, r1 and so on without a
        // counter.
        const std::string room = spare + "/r" + std::to_string(&row - kPlantRows);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        planted plant(row.kind, to, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        ASSERT_EQ(qj_shared_rename(at("log").c_str(), to.c_str()), 0) << row.name;
        EXPECT_EQ(testutil::read_file(to), "two\n") << row.name;
        if (row.kind == plant_kind::link || row.kind == plant_kind::dangling_link) {
            EXPECT_EQ(plant.changed(), "") << row.name;
        }
        EXPECT_EQ(asides_of("to." + std::string(row.name)), 1) << row.name;
    }
    // A plant is never the file renamed.
    planted other(plant_kind::other_file, at("theirs"), spare);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(qj_shared_rename(at("theirs").c_str(), at("mine").c_str()), QJERR_EPERM);
    EXPECT_EQ(other.changed(), "");
    EXPECT_NE(access(at("mine").c_str(), F_OK), 0);
}

// A FIFO whose name another user took first: moved aside with RECLAIM.
TEST_F(QjShared, ANewFifoReclaimsItsNameFromAPlant)
{
    planted plant(plant_kind::other_file, at("fifo"), spare);
    ASSERT_TRUE(plant.ok());
    int fd = -1;
    // The same plant meets both calls: without RECLAIM the name counts as taken, and with it the
    // plant is moved aside and the FIFO made in its place.
    EXPECT_EQ(qj_shared_mkfifo(at("fifo").c_str(), 0600, O_RDONLY, 0, &fd), QJERR_EEXIST);
    ASSERT_EQ(qj_shared_mkfifo(at("fifo").c_str(), 0600, O_RDONLY, QJ_SHARED_RECLAIM, &fd), 0);
    EXPECT_TRUE(S_ISFIFO(mode_of(at("fifo"))));
    close(fd);
    int asides = 0;
    for (const auto &e : std::filesystem::directory_iterator(shared))
        if (e.path().filename().string().rfind("fifo.refused.", 0) == 0) {
            ++asides;
            EXPECT_EQ(testutil::read_file(e.path()), "their own bytes\n");
        }
    EXPECT_EQ(asides, 1);
}

// The name and the open descriptor have to mean the same file. After the swap, "mine" holds a
// newer file and is left alone with QJERR_ESTALE, while "moved", a name the descriptor was not
// opened by, is removed because it holds the open file.
TEST_F(QjShared, UnlinkRemovesOnlyTheFileStillOpen)
{
    int fd = -1;
    ASSERT_EQ(qj_shared_open(at("mine").c_str(), O_WRONLY | O_CREAT, 0600, 0, &fd), 0);
    ASSERT_EQ(rename(at("mine").c_str(), at("moved").c_str()), 0);
    ASSERT_EQ(close(open(at("mine").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(qj_shared_unlink(at("mine").c_str(), fd), QJERR_ESTALE);
    EXPECT_EQ(access(at("mine").c_str(), F_OK), 0);
    EXPECT_EQ(qj_shared_unlink(at("moved").c_str(), fd), 0);
    EXPECT_NE(access(at("moved").c_str(), F_OK), 0);
    close(fd);
}

}  // namespace
