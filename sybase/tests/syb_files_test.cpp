// The Sybase helpers' files and vectors: environment vectors, the lock and
// state files between two processes, the cancel file, the lockbox fetch
// (its refusals, and a fetch from the stand-in server), the user name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/locators.h"
#include "sybase/syb_archive_files.h"
#include "sybase/syb_archive_session.h"
#include "sybase/syb_cancel.h"
#include "sybase/syb_credentials.h"
#include "sybase/syb_envvec.h"
#include "sybase/syb_state.h"
#include "testutil/plants.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

// While set, every message render fails (no memory for its buffers): no
// error the stand-in sends makes the render itself fail.
namespace {
bool Render_fails = false;
}
rendered_msgs *real_msg_render(const errinfo *err,
                               const char *locale) __asm__("__real__Z10msg_renderPK7errinfoPKc");
rendered_msgs *wrapped_msg_render(const errinfo *err,
                                  const char *locale) __asm__("__wrap__Z10msg_renderPK7errinfoPKc");
rendered_msgs *wrapped_msg_render(const errinfo *err, const char *locale)
{
    return Render_fails ? nullptr : real_msg_render(err, locale);
}

namespace {

// The product root is read once per process: it is set before any test.
const std::string root = [] {
    std::string dir = testutil::make_temp_dir("sybfiles.");
    setenv("QVR_DIR_PATH", dir.c_str(), 1);
    return dir;
}();

std::string tmpdir()
{
    const std::string t = find_qvrapps_tmpdir().shown();
    for (size_t at = 1; (at = t.find('/', at)) != std::string::npos; ++at)
        mkdir(t.substr(0, at).c_str(), 0755);
    mkdir(t.c_str(), 0755);
    return t;
}

int waits = 0;
void count_wait(int)
{
    ++waits;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class SybFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        tmp_ = tmpdir();
        waits = 0;
        testutil::set_sleep(count_wait);
    }
    void TearDown() override { testutil::set_sleep(nullptr); }
    std::string tmp_;
};

TEST(SybEnvVector, ThirtyEntriesThenFull)
{
    char *env[SYB_ENV_MAX_ENTRIES + 1] = {};
    int count = 0;
    ASSERT_EQ(set_bool_env_element(env, "A", 1, &count), 0);
    ASSERT_EQ(set_bool_env_element(env, "B", 2, &count), 0);
    ASSERT_EQ(set_int_env_element(env, "C", -17, &count), 0);
    EXPECT_STREQ(env[0], "A=TRUE");
    EXPECT_STREQ(env[1], "B=FALSE");
    EXPECT_STREQ(env[2], "C=-17");
    while (count < SYB_ENV_MAX_ENTRIES)
        ASSERT_EQ(set_env_element(env, "X", "y", &count), 0);
    EXPECT_EQ(set_env_element(env, "X", "y", &count), -4);
    EXPECT_EQ(count, SYB_ENV_MAX_ENTRIES);
    EXPECT_EQ(env[SYB_ENV_MAX_ENTRIES], nullptr);
    EXPECT_EQ(set_env_element(nullptr, "X", "y", &count), -2);
    // A missing name or count, or a count below 0, adds nothing.
    int none = 0, below = -1;
    EXPECT_EQ(set_env_element(env, nullptr, "y", &none), -2);
    EXPECT_EQ(set_env_element(env, "X", "y", nullptr), -2);
    EXPECT_EQ(set_env_element(env, "X", "y", &below), -2);
    EXPECT_EQ(none, 0);
    for (char *e : env)
        free(e);
}

// Another process holds the full lock: this one cannot take it and goes on
// at once; after the holder's release the lock file is gone and free.
TEST_F(SybFiles, FullLockKeepsASecondProcessOut)
{
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = -1;
        const char ok = lock_sybase_backup("ASE1", "pubs2", 0, &fd) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        unlock_sybase_backup("ASE1", "pubs2", 0, &fd);
        _exit(fd == -1 ? 0 : 1);
    }
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, 'y');
    const std::string lock = tmp_ + "/ASE1_pubs2_full.lock";
    EXPECT_TRUE(exists(lock));
    // Nobody but its user opens it (nor holds its lock), whatever the umask.
    EXPECT_EQ(mode_of(lock), 0600u);
    int fd = -1;
    EXPECT_EQ(lock_sybase_backup("ASE1", "pubs2", 0, &fd), 0);
    EXPECT_EQ(fd, -1);
    (void)!write(release[1], "x", 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(exists(lock));
    ASSERT_EQ(lock_sybase_backup("ASE1", "pubs2", 0, &fd), 1);
    unlock_sybase_backup("ASE1", "pubs2", 0, &fd);
    EXPECT_EQ(fd, -1);
    for (int p : {ready[0], ready[1], release[0], release[1]})
        close(p);
}

TEST_F(SybFiles, LockAndStateNamesStayInTheTemporaryDirectory)
{
    struct Row {
        const char *server, *db;
        int level;
        bool named;
    } rows[] = {
        {"ASE1", "pubs2", 0, true},   {"ASE1", "pubs2", 10, true}, {"ASE1", "pubs2", 1, false},
        {"ASE1", "../etc", 0, false}, {"ASE1", "..", 0, false},    {"a/b", "pubs2", 0, false},
        {"", "pubs2", 0, false},      {"ASE1", nullptr, 0, false},
    };
    for (const Row &r : rows) {
        int fd = -1;
        EXPECT_EQ(lock_sybase_backup(r.server, r.db, r.level, &fd), r.named ? 1 : 0)
            << (r.db ? r.db : "(none)") << " " << r.level;
        EXPECT_EQ(syb_state_file_name(r.server, r.db, r.level).empty(), !r.named);
        unlock_sybase_backup(r.server, r.db, r.level, &fd);
    }
    EXPECT_STREQ(syb_lock_file_name("ASE1", "pubs2", 10).shown(),
                 (tmp_ + "/ASE1_pubs2_incr.lock").c_str());
    EXPECT_STREQ(syb_state_file_name("ASE1", "pubs2", 0).shown(),
                 (tmp_ + "/ASE1_pubs2_full_state.txt").c_str());
}

TEST_F(SybFiles, StateFileLifecycle)
{
    const std::string state = tmp_ + "/ASE1_sales_full_state.txt";
    unlink(state.c_str());
    // The library's end mark never creates the file.
    EXPECT_EQ(update_backup_state_file("ASE1", "sales", 0, "full_dump_completed", 4), nullptr);
    EXPECT_FALSE(exists(state));
    EXPECT_EQ(backup_state_file_exist("ASE1", "sales", 0, 3), 0);
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(backup_state_file_exist("ASE1", "sales", 0, 0), 0);
    EXPECT_EQ(waits, 3);
    ASSERT_EQ(update_backup_state_file("ASE1", "sales", 0, "full_dump_started", 4), nullptr);
    EXPECT_EQ(testutil::read_file(state), "full_dump_started\n");
    EXPECT_EQ(mode_of(state), 0600u);
    EXPECT_EQ(backup_state_file_exist("ASE1", "sales", 0, 0), 1);
    ASSERT_EQ(update_backup_state_file("ASE1", "sales", 0, "full_dump_completed", 4), nullptr);
    EXPECT_EQ(testutil::read_file(state), "full_dump_completed\n");
    remove_backup_state_file("ASE1", "sales", 0, 4);
    EXPECT_FALSE(exists(state));
    EXPECT_EQ(waits, 3);  // a removal that succeeds does not pause
    // One that fails (a directory under the name) is tried after each wait.
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    remove_backup_state_file("ASE1", "sales", 0, 2);
    EXPECT_EQ(waits, 5);
    EXPECT_TRUE(exists(state));
    rmdir(state.c_str());

    errinfo *e = update_backup_state_file("", "sales", 0, "x", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 142222);
    err_free(e);
    e = update_backup_state_file("ASE1", "sales", 1, "x", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 142223);
    err_free(e);
}

// Descriptors of this process open on the file at path.
int open_on(const std::string &path)
{
    struct stat file {};
    if (stat(path.c_str(), &file) != 0)
        return -1;
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = d ? readdir(d) : nullptr) {
        struct stat st {};
        n += e->d_name[0] != '.' &&
             stat((std::string("/proc/self/fd/") + e->d_name).c_str(), &st) == 0 &&
             st.st_dev == file.st_dev && st.st_ino == file.st_ino;
    }
    if (d)
        closedir(d);
    return n;
}

// While another process holds the state file's lock, the update and the
// check are refused at once, leave the holder's line as it was and keep no
// descriptor on it: the library lives in the backup server, dump after dump.
TEST_F(SybFiles, ARefusedStateLockKeepsNoDescriptor)
{
    const std::string state = tmp_ + "/ASE1_held_full_state.txt";
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(state.c_str(), O_RDWR | O_CREAT, 0666);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        const char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 &&
                                write(fd, "full_dump_started\n", 18) == 18
                            ? 'y'
                            : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, 'y');
    errinfo *e = update_backup_state_file("ASE1", "held", 0, "full_dump_started", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 142226);
    err_free(e);
    e = read_backup_state_file("ASE1", "held", 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 142226);
    err_free(e);
    EXPECT_EQ(open_on(state), 0);
    EXPECT_EQ(testutil::read_file(state), "full_dump_started\n");
    (void)!write(release[1], "x", 1);
    waitpid(child, nullptr, 0);
    for (int p : {ready[0], ready[1], release[0], release[1]})
        close(p);
    unlink(state.c_str());
}

// A link planted under the state file's name is not followed: it is moved
// aside and the state written into a file of the run's own.
TEST_F(SybFiles, StateFileRefusesALink)
{
    const std::string target = tmp_ + "/elsewhere";
    const std::string state = tmp_ + "/ASE1_linked_full_state.txt";
    unlink(state.c_str());
    std::FILE *f = std::fopen(target.c_str(), "w");
    std::fputs("keep\n", f);
    std::fclose(f);
    ASSERT_EQ(symlink(target.c_str(), state.c_str()), 0);
    EXPECT_EQ(update_backup_state_file("ASE1", "linked", 0, "full_dump_started", 1), nullptr);
    EXPECT_EQ(testutil::read_file(target), "keep\n");
    struct stat st {};
    ASSERT_EQ(lstat(state.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testutil::read_file(state), "full_dump_started\n");
    remove_backup_state_file("ASE1", "linked", 0, 0);
}

// Names in the temporary directory beginning with prefix and ".refused.".
std::vector<std::string> moved_aside(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name).rfind(prefix + ".refused.", 0) == 0)
            out.push_back(dir + "/" + e->d_name);
    if (d)
        closedir(d);
    return out;
}

// Every plant another user can make at the lock's or the state's name (the
// directory is sticky and writable by all, as the real one is): the full
// backup still takes its lock and writes its state, in files of its own,
// and the plant lies aside as it was; a plant read as state is no state.
TEST_F(SybFiles, APlantAtTheLockOrStateNameCostsTheBackupNothing)
{
    ASSERT_EQ(chmod(tmp_.c_str(), 01777), 0);
    const std::string spare = testutil::make_temp_dir("sybfiles-spare.");
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        const std::string db = "plant" + std::to_string(n);
        const std::string room = spare + "/" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        const std::string lock = syb_lock_file_name("ASE1", db.c_str(), 0).shown();
        const std::string state = syb_state_file_name("ASE1", db.c_str(), 0).shown();
        testutil::planted at_lock(row.kind, lock, room);
        ASSERT_TRUE(at_lock.ok()) << row.name << " at " << lock;
        {
            const std::string other_room = room + "-state";
            ASSERT_EQ(mkdir(other_room.c_str(), 0755), 0);
            testutil::planted at_state(row.kind, state, other_room);
            ASSERT_TRUE(at_state.ok()) << row.name;
            // Read as state, a plant is none: the dump goes on at once.
            waits = 0;
            EXPECT_EQ(read_backup_state_file("ASE1", db.c_str(), 0, 2), nullptr) << row.name;
            EXPECT_EQ(waits, 0) << row.name;
            EXPECT_EQ(backup_state_file_exist("ASE1", db.c_str(), 0, 0), 0) << row.name;
            EXPECT_EQ(at_state.changed(), "") << row.name;
        }
        int fd = -1;
        ASSERT_EQ(lock_sybase_backup("ASE1", db.c_str(), 0, &fd), 1) << row.name;
        ASSERT_EQ(update_backup_state_file("ASE1", db.c_str(), 0, "full_dump_started", 0), nullptr)
            << row.name;
        EXPECT_EQ(testutil::read_file(state), "full_dump_started\n") << row.name;
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        const auto asides = moved_aside(tmp_, lock.substr(tmp_.size() + 1));
        ASSERT_EQ(asides.size(), 1u) << row.name;
        if (row.kind == testutil::plant_kind::link ||
            row.kind == testutil::plant_kind::dangling_link) {
            EXPECT_EQ(at_lock.changed(), "") << row.name;
        }
        remove_backup_state_file("ASE1", db.c_str(), 0, 0);
        unlock_sybase_backup("ASE1", db.c_str(), 0, &fd);
        EXPECT_FALSE(exists(lock));
        EXPECT_EQ(moved_aside(tmp_, lock.substr(tmp_.size() + 1)).size(), 1u)
            << "the plant stays where it was moved";
        for (const std::string &a : moved_aside(tmp_, lock.substr(tmp_.size() + 1)))
            testutil::remove_tree(a);
        for (const std::string &a : moved_aside(tmp_, state.substr(tmp_.size() + 1)))
            testutil::remove_tree(a);
    }
}

// Another user who makes the lock file first and holds its lock keeps no
// full backup of that database out.
TEST_F(SybFiles, ALockHeldFirstByAnotherUserKeepsNobodyOut)
{
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp_.c_str(), 01777), 0);
    const std::string lock = syb_lock_file_name("ASE1", "heldfirst", 0).shown();
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char ok = 'n';
        if (setgid(testutil::kOtherUid) == 0 && setuid(testutil::kOtherUid) == 0) {
            const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            struct flock l {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            if (fd >= 0 && fcntl(fd, F_SETLK, &l) == 0)
                ok = 'y';
        }
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    int fd = -1;
    const int taken = got == 'y' ? lock_sybase_backup("ASE1", "heldfirst", 0, &fd) : -1;
    (void)!write(release[1], "x", 1);
    waitpid(child, nullptr, 0);
    for (int p : {ready[0], ready[1], release[0], release[1]})
        close(p);
    ASSERT_EQ(got, 'y');
    EXPECT_EQ(taken, 1);
    unlock_sybase_backup("ASE1", "heldfirst", 0, &fd);
    for (const std::string &a : moved_aside(tmp_, lock.substr(tmp_.size() + 1)))
        unlink(a.c_str());
}

// A full backup's bookkeeping holds the lock after its dump completed: a log
// dump waits one second a try and gives up with 142228; once the lock is
// free it goes on at once.
TEST_F(SybFiles, ALogDumpWaitsForTheFullLockAfterACompletedDump)
{
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(update_backup_state_file("ASE1", "booked", 0, "full_dump_started", 0), nullptr);
    ASSERT_EQ(update_backup_state_file("ASE1", "booked", 0, "full_dump_completed", 0), nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = -1;
        const char ok = lock_sybase_backup("ASE1", "booked", 0, &fd) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        unlock_sybase_backup("ASE1", "booked", 0, &fd);
        _exit(0);
    }
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    waits = 0;
    errinfo *e = got == 'y' ? read_backup_state_file("ASE1", "booked", 0, 3) : nullptr;
    const int waited = waits;
    (void)!write(release[1], "x", 1);
    waitpid(child, nullptr, 0);
    for (int p : {ready[0], ready[1], release[0], release[1]})
        close(p);
    ASSERT_EQ(got, 'y');
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 142228);
    err_free(e);
    EXPECT_EQ(waited, 3);
    waits = 0;
    EXPECT_EQ(read_backup_state_file("ASE1", "booked", 0, 3), nullptr);
    EXPECT_EQ(waits, 0);
    remove_backup_state_file("ASE1", "booked", 0, 0);
}

// The archive library of another user than the driver's: the driver's state
// and lock files, which only their owner may open, are no state it can read
// (the dump goes on at once) and no end it can mark; they stay as they were.
TEST_F(SybFiles, TheDriversFilesAreNoStateForAnotherUsersLibrary)
{
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp_.c_str(), 01777), 0);
    int lock = -1;
    ASSERT_EQ(lock_sybase_backup("ASE1", "driven", 0, &lock), 1);
    ASSERT_EQ(update_backup_state_file("ASE1", "driven", 0, "full_dump_started", 0), nullptr);
    const std::string state = syb_state_file_name("ASE1", "driven", 0).shown();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(testutil::kOtherUid) != 0 || setuid(testutil::kOtherUid) != 0)
            _exit(10);
        waits = 0;
        if (errinfo *e = read_backup_state_file("ASE1", "driven", 0, 2)) {
            err_free(e);
            _exit(11);
        }
        if (waits != 0)
            _exit(12);
        if (errinfo *e = update_backup_state_file("ASE1", "driven", 0, "full_dump_completed", 2)) {
            err_free(e);
            _exit(13);
        }
        if (errinfo *e = update_backup_state_file("ASE1", "driven", 0, "full_dump_started", 0)) {
            err_free(e);
            _exit(0);  // a start it could not write is an error, as before
        }
        _exit(14);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testutil::read_file(state), "full_dump_started\n");
    EXPECT_EQ(mode_of(state), 0600u);
    remove_backup_state_file("ASE1", "driven", 0, 0);
    unlock_sybase_backup("ASE1", "driven", 0, &lock);
}

// The cancel directory's name: a link (to a directory anywhere) or another
// user's directory or file there is refused, nothing is written through it,
// and a cancel file another user put in their own directory is no request.
TEST_F(SybFiles, ACancelDirectoryOfAnotherUserIsNeitherWrittenNorBelieved)
{
    ASSERT_EQ(chmod(tmp_.c_str(), 01777), 0);
    const std::string spare = testutil::make_temp_dir("sybcancel-spare.");
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        const std::string user = "cuser" + std::to_string(n);
        const std::string room = spare + "/" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        const std::string dir = tmp_ + "/" + user + "_tmpfiles";
        testutil::planted plant(row.kind, dir, room, true);
        ASSERT_TRUE(plant.ok()) << row.name;
        set_cancel_file_path(user.c_str(), 777);
        EXPECT_LT(create_cancel_file(), 0) << row.name;
        EXPECT_EQ(plant.changed(), "") << row.name;
        syb_session_t s;
        s.cancel_path = syb_cancel_file_path_for(user.c_str(), 777).shown();
        if (row.kind == testutil::plant_kind::other_dir) {
            // Their own file in their own directory.
            const std::string file = s.cancel_path;
            ASSERT_EQ(close(open(file.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
            ASSERT_EQ(chown(file.c_str(), testutil::kOtherUid, testutil::kOtherUid), 0);
        }
        for (int i = 0; i < 600; ++i)
            EXPECT_FALSE(syb_cancel_requested(&s)) << row.name;
    }
    // Root's own cancel file in root's own directory is a request.
    set_cancel_file_path("croot", 778);
    ASSERT_EQ(create_cancel_file(), 0);
    syb_session_t s;
    s.cancel_path = syb_cancel_file_path_for("croot", 778).shown();
    bool asked = false;
    for (int i = 0; i < 600 && !asked; ++i)
        asked = syb_cancel_requested(&s);
    EXPECT_TRUE(asked);
    EXPECT_EQ(remove_cancel_file(), 0);
    set_cancel_file_path(std::string(13000, 'u').c_str(), 1);  // no path left set
}

TEST_F(SybFiles, CancelFileMadeAnew)
{
    char user[] = "sybuser";
    EXPECT_EQ(remove_cancel_file(), 0);  // no path yet
    set_cancel_file_path("", 4321);
    EXPECT_STREQ(get_cancel_file_path(), "");
    EXPECT_EQ(create_cancel_file(), 0);
    set_cancel_file_path(user, 4321);
    const std::string dir = tmp_ + "/sybuser_tmpfiles";
    const std::string path = dir + "/4321_cancel.tmp";
    EXPECT_EQ(get_cancel_file_path(), path);
    testutil::remove_tree(dir);
    const mode_t old = umask(022);
    ASSERT_EQ(create_cancel_file(), 0);
    EXPECT_EQ(mode_of(dir), 0755u);
    EXPECT_EQ(mode_of(path), 0644u);
    EXPECT_EQ(create_cancel_file(), 0);  // already there
    // A link in its place is replaced by a file; its target is untouched.
    unlink(path.c_str());
    const std::string target = tmp_ + "/cancel_target";
    unlink(target.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(create_cancel_file(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(umask(old), 022u);
    // Setting the path again removes a stale file.
    set_cancel_file_path(user, 4321);
    EXPECT_FALSE(exists(path));
    EXPECT_NE(remove_cancel_file(), 0);
    // A user name too long for the path leaves no path, not the last one.
    set_cancel_file_path(std::string(13000, 'u').c_str(), 4321);
    EXPECT_STREQ(get_cancel_file_path(), "");
    EXPECT_EQ(create_cancel_file(), 0);
    EXPECT_FALSE(exists(path));
}

// A debug log that cannot be opened fails the set-up with the logger's own
// reason and leaves no logger behind.
TEST(SybArchiveLogs, ADebugLogThatCannotBeOpenedIsRefusedWithItsReason)
{
    const std::string dest = testutil::make_temp_dir("sybdebug") + "/missing";
    attr *list = nullptr;
    attrlist_set(&list, "QVR_DEBUG_LEVEL", "3");
    attrlist_set(&list, "QVR_DIAGNOSTIC_DEST", dest.c_str());
    syb_session_t s;
    errinfo *e = syb_setup_debug(&s, list);
    attrlist_free(list);
    msg_log_close();
    ASSERT_NE(e, nullptr);
    const std::string text = e->text;
    EXPECT_EQ(text.rfind("The log file '" + dest + "/libkrixaseapi_", 0), 0u) << text;
    EXPECT_NE(text.find("' could not be created."), std::string::npos) << text;
    EXPECT_EQ(s.logger, nullptr);
    err_free(e);
}

// A lockbox fetch without one of its parts is refused before any server is
// asked, and leaves no password.
// The archive library's logs directory: a dry run's options dump makes it
// when missing, and the raw message log opened there stays open and takes
// the messages posted after it.
TEST(SybArchiveLogs, TheOptionsDumpMakesTheDirectoryAndTheRawLogStaysOpen)
{
    const std::string logs = find_qvrapps_logsdir().shown();
    testutil::remove_tree(logs);
    attr *list = nullptr;
    attrlist_set(&list, "QVR_DRYRUN", "TRUE");
    syb_dump_options(&list);
    attrlist_free(list);
    EXPECT_NE(testutil::read_file(logs + "/krix_options_dump.log")
                  .find("*********** Sybase Library Parameters (Start) ******************\n"),
              std::string::npos);
    syb_session_t s;
    EXPECT_EQ(syb_setup_debug(&s, nullptr), nullptr);
    msg_post(8, msg_create(72497, 53000, "The precommand failed.\n"));
    msg_log_close();
    EXPECT_NE(testutil::read_file(logs + "/krix_sybase.messages.raw").find("72497"),
              std::string::npos);
}

TEST(SybLockbox, AMissingPartIsRefusedBeforeAnyServer)
{
    struct Row {
        const char *server, *client, *instance, *user, *prefix;
        bool out;
        const char *text;
    } rows[] = {
        {"srv", "cli", "ASE1", nullptr, "SYB_CONN", true, "An argument is missing."},
        {"srv", "cli", "ASE1", "sa", nullptr, true, "An argument is missing."},
        {"srv", "cli", "ASE1", "sa", "SYB_CONN", false, "An argument is missing."},
        {"", "cli", "ASE1", "sa", "SYB_CONN", true, "The Corvane server was not specified."},
        {"srv", nullptr, "ASE1", "sa", "SYB_CONN", true, "The Corvane client was not specified."},
        {"srv", "cli", "", "sa", "SYB_CONN", true, "The Sybase Server was not specified."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        char kept[] = "kept";
        char *password = kept;
        errinfo *e = retrieve_passwords_from_lockbox(row.server, row.client, row.instance, row.user,
                                                     row.prefix, row.out ? &password : nullptr,
                                                     nullptr);
        ASSERT_NE(e, nullptr);
        rendered_msgs *r = msg_render(e, "C");
        EXPECT_NE(std::string(r && r->text ? r->text : "").find(row.text), std::string::npos)
            << (r && r->text ? r->text : "");
        free_rendered_msgs(&r);
        err_free(e);
        if (row.out && row.user && row.prefix) {
            EXPECT_EQ(password, nullptr);
        }
    }
}

// A fetch from the stand-in's lockbox under the client's alias: the secret
// kept for the canonical client under PREFIX:INSTANCE:USER, nothing for
// another user; and the client-name look-ups of the process are left
// without the database the fetch closed.
TEST(SybLockbox, TheSecretOfTheCanonicalClient)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(390103, 2));
    ASSERT_TRUE(server.proc.route(390436, 1));
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "dbhost.example"},
                                                                    {"aliases", "dbhost-alias"}})));
    for (const char *key : {"SYB_CONN:ASE1:sa", "SYB_CONN:ASE2:probe", "OTHER:ASE1:probe"}) {
        errinfo *e = qvr_store_secret("localhost", "dbhost.example", key, key + 9);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    struct Row {
        const char *instance, *user;
        const char *password;     // nullptr: none
        bool unrendered = false;  // the retrieval's error cannot be rendered
    } rows[] = {{"ASE1", "sa", "ASE1:sa"},
                {"ASE2", "probe", "ASE2:probe"},
                {"ASE1", "probe", nullptr},
                {"ASE1", "probe", nullptr, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.instance) + " " + row.user);
        char *password = nullptr;
        Render_fails = row.unrendered;
        errinfo *e = retrieve_passwords_from_lockbox("localhost", "dbhost-alias", row.instance,
                                                     row.user, "SYB_CONN", &password, nullptr);
        Render_fails = false;
        if (row.password) {
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
            EXPECT_STREQ(password ? password : "(none)", row.password);
        } else {
            EXPECT_EQ(password, nullptr);
            // The retrieval's reason; "NULL" when it has no text.
            const std::string text = resdbt::text_of(e);
            EXPECT_NE(text.find("from the lockbox due to the following error: "), std::string::npos)
                << text;
            EXPECT_EQ(text.find("error: NULL.") != std::string::npos, row.unrendered) << text;
        }
        err_free(e);
        std::free(password);
        EXPECT_EQ(get_clientname_db(), nullptr);
    }
}

TEST(SybUser, NameOfTheRealUser)
{
    char *name = nullptr;
    errinfo *e = setupUserName(&name);
    EXPECT_EQ(e, nullptr);
    ASSERT_NE(name, nullptr);
    std::string expected = testutil::run_output("id -un");
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    EXPECT_EQ(std::string(name), expected);
    free(name);
}

}  // namespace
