// The opener of shared directories: every plant refused with its target whole, and the own files it takes.
#include "liblocal/fs/qjshared.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <string>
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

class QjShared : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "plants are given to another user: root only";
        shared = testutil::make_temp_dir("qjshared.");
        spare = testutil::make_temp_dir("qjshared-spare.");
        ASSERT_FALSE(shared.empty());
        ASSERT_FALSE(spare.empty());
    }
    std::string at(const char *name) const { return shared + "/" + name; }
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
    bool dir_target;
    int (*run)(const std::string &path);
};

// How many descriptors the process holds.
int open_fds()
{
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

int close_result(int rc, int fd)
{
    if (fd >= 0)
        close(fd);
    return rc;
}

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
         FILE *fp = qj_shared_fopen(p.c_str(), "a", 0644, 0);
         if (!fp)
             return qj_error_get_last();
         fputs("a line\n", fp);
         fclose(fp);
         return 0;
     }},
    {"FIFO writer", false,
     [](const std::string &p) {
         int fd = -1;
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
         return qj_shared_dir(p.c_str(), 01777, QJ_SHARED_SET_MODE, nullptr);
     }},
};

TEST_F(QjShared, EveryPlantIsRefusedAndItsTargetStaysWhole)
{
    const int fds = open_fds();
    int n = 0;
    for (const open_way &way : kWays) {
        for (const auto &row : kPlantRows) {
            const std::string name = at(("n" + std::to_string(n)).c_str());
            const std::string room = spare + "/" + std::to_string(n++);
            ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
            planted plant(row.kind, name, room, way.dir_target);
            ASSERT_TRUE(plant.ok()) << row.name;
            const int rc = way.run(name);
            EXPECT_NE(rc, 0) << way.name << " over " << row.name;
            EXPECT_EQ(plant.changed(), "") << way.name << " over " << row.name;
        }
    }
    EXPECT_EQ(open_fds(), fds) << "a refusal leaves no descriptor open";
}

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
    qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(qj_shared_open(nullptr, O_RDONLY, 0, 0, &fd), QJERR_EINVAL);
    qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(qj_shared_open("", O_RDONLY, 0, 0, &fd), QJERR_EINVAL);
    for (const char *how : {"", "z", static_cast<const char *>(nullptr)}) {
        qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
        EXPECT_EQ(qj_shared_fopen(at("x").c_str(), how, 0600, 0), nullptr);
        EXPECT_EQ(errno, EINVAL) << (how ? how : "(none)");
    }
    EXPECT_EQ(qj_shared_open(at("x").c_str(), O_RDONLY, 0, 0, nullptr), QJERR_EINVAL);
    EXPECT_NE(access(at("x").c_str(), F_OK), 0);
}

// A created or emptied log is UTF-8 output when asked; an appended one keeps its kind.
TEST_F(QjShared, MarkUtf8TouchesOnlyWhatTheOpenerMadeOrEmptied)
{
    // The kinds are kept by descriptor number: every number starts as the user's.
    auto open_as_user = [](const std::string &path, const char *how, int options) {
        for (int fd = 3; fd < 256; ++fd)
            user_fd(fd);
        return qj_shared_fopen(path.c_str(), how, 0644, options);
    };
    FILE *made = open_as_user(at("made"), "a", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(is_user_fp(made), 0);
    fclose(made);
    FILE *kept = open_as_user(at("made"), "a", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(is_user_fp(kept), 1);
    fclose(kept);
    FILE *emptied = open_as_user(at("made"), "w", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(is_user_fp(emptied), 0);
    fclose(emptied);
    FILE *plain = open_as_user(at("plain"), "a", 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(is_user_fp(plain), 1);
    fclose(plain);
}

TEST_F(QjShared, ANewFileIsOpenedOnceWhateverErrnoHeldBefore)
{
    const int fds = open_fds();
    for (const int before : {0, EEXIST, ENOENT}) {
        errno = before;
        int fd = -1;
        ASSERT_EQ(qj_shared_open(at(("new" + std::to_string(before)).c_str()).c_str(),
                                 O_WRONLY | O_CREAT | O_APPEND, 0644, 0, &fd),
                  0);
        close(fd);
    }
    EXPECT_EQ(open_fds(), fds);
}

TEST_F(QjShared, ANewFileGetsItsModeWhateverTheUmask)
{
    const mode_t old = umask(077);
    int fd = -1;
    ASSERT_EQ(qj_shared_open(at("log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644,
                             QJ_SHARED_SET_MODE, &fd),
              0);
    umask(old);
    EXPECT_EQ(mode_of(at("log")) & 07777, 0644u);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

TEST_F(QjShared, TheOwnFileIsAppendedOrEmptiedAfterItsChecks)
{
    FILE *fp = qj_shared_fopen(at("own").c_str(), "a", 0600, 0);
    ASSERT_NE(fp, nullptr);
    fputs("one\n", fp);
    fclose(fp);
    fp = qj_shared_fopen(at("own").c_str(), "a+", 0600, 0);
    ASSERT_NE(fp, nullptr);
    fputs("two\n", fp);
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
    int reader = open(at("p").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(qj_shared_open(at("p").c_str(), O_WRONLY | O_NONBLOCK, 0, QJ_SHARED_FIFO, &fd), 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    close(reader);
}

TEST_F(QjShared, ANewFifoIsTheCallersAndAnExistingNameFails)
{
    int fd = -1;
    ASSERT_EQ(qj_shared_mkfifo(at("q").c_str(), 0600, O_RDONLY, QJ_SHARED_SET_MODE, &fd), 0);
    EXPECT_TRUE(S_ISFIFO(mode_of(at("q"))));
    EXPECT_EQ(mode_of(at("q")) & 07777, 0600u);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    EXPECT_EQ(qj_shared_mkfifo(at("q").c_str(), 0600, O_RDONLY, 0, &fd), QJERR_EEXIST);
}

TEST_F(QjShared, ADirectoryIsMadeOrTakenAndItsModeSetThroughItsDescriptor)
{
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
    ASSERT_EQ(chmod(at("open").c_str(), 0755), 0);
    EXPECT_EQ(qj_shared_dir(at("open").c_str(), 0700, QJ_SHARED_PRIVATE, nullptr), QJERR_EPERM);
    EXPECT_EQ(mode_of(at("open")) & 07777, 0755u);
    EXPECT_EQ(qj_shared_dir(at("open").c_str(), 0700, QJ_SHARED_PRIVATE | QJ_SHARED_SET_MODE,
                            nullptr),
              0);
    EXPECT_EQ(mode_of(at("open")) & 07777, 0700u);
}

TEST_F(QjShared, ADirectorysParentsAreMadeOnlyWhenAskedAndAFileIsNoDirectory)
{
    EXPECT_EQ(qj_shared_dir(at("p/q").c_str(), 0755, 0, nullptr), QJERR_ENOENT);
    EXPECT_NE(access(at("p").c_str(), F_OK), 0);
    EXPECT_EQ(qj_shared_dir(at("p/q/").c_str(), 0755, QJ_SHARED_PARENTS, nullptr), 0);
    EXPECT_TRUE(S_ISDIR(mode_of(at("p/q"))));
    ASSERT_EQ(close(open(at("file").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(qj_shared_dir(at("file").c_str(), 0755, 0, nullptr), QJERR_EPERM);
    // Without a descriptor asked for, none is left open.
    const int before = open_fds();
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(qj_shared_dir(at("p/q").c_str(), 0755, 0, nullptr), 0);
    EXPECT_EQ(open_fds(), before);
}

TEST_F(QjShared, RootsFilesAreTakenByOtherUsersButNotWithOwn)
{
    // A child takes another user's identity; root's own log stays usable to it.
    ASSERT_EQ(close(open(at("roots").c_str(), O_WRONLY | O_CREAT, 0666)), 0);
    ASSERT_EQ(chmod(at("roots").c_str(), 0666), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(testutil::kOtherUid) != 0 || setuid(testutil::kOtherUid) != 0)
            _exit(10);
        int fd = -1;
        if (qj_shared_open(at("roots").c_str(), O_WRONLY | O_APPEND, 0644, QJ_SHARED_SET_MODE,
                           &fd) != 0)
            _exit(11);
        close(fd);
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

// The message logs are the database user's and root's alike: another user's
// log is appended to, still as nothing but a regular file with one name.
TEST_F(QjShared, ACommonLogMayBeAnotherUsersButNeverALinkFifoOrSecondName)
{
    int n = 0;
    for (const auto &row : kPlantRows) {
        const std::string name = at(("c" + std::to_string(n)).c_str());
        const std::string room = spare + "/c" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        planted plant(row.kind, name, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        int fd = -1;
        const int rc = qj_shared_open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644,
                                      QJ_SHARED_COMMON, &fd);
        if (row.kind == plant_kind::other_file) {
            EXPECT_EQ(rc, 0);
            struct stat st {};
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_EQ(st.st_uid, testutil::kOtherUid);
        } else {
            EXPECT_NE(rc, 0) << row.name;
            EXPECT_EQ(plant.changed(), "") << row.name;
        }
        close_result(rc, fd);
        // With QJ_SHARED_OWN the user's own alone: none of the plants.
        EXPECT_NE(qj_shared_open(name.c_str(), O_WRONLY | O_APPEND, 0,
                                 QJ_SHARED_COMMON | QJ_SHARED_OWN, &fd),
                  0)
            << row.name;
    }
    const std::string mine = spare + "/mine";
    ASSERT_EQ(close(open(mine.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    ASSERT_EQ(link(mine.c_str(), at("second").c_str()), 0);
    int fd = -1;
    EXPECT_EQ(qj_shared_open(at("second").c_str(), O_WRONLY | O_APPEND, 0, QJ_SHARED_COMMON, &fd),
              QJERR_EPERM);
}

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
