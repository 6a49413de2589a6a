// Shared memory segments: the three kinds, mapping by name from another
// process, the lock word, and what a peer-named file must be to be mapped.
#include "liblocal/proc/qjshmem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/msgrec.h"
#include "testutil/fresh_process.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/testfiles.h"

namespace {

class QjShmemTest : public ::testing::Test {
protected:
    testutil::ScopedSysroot sysroot;
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("qjshmem.");
        ASSERT_FALSE(root_.empty());
        qj_set_sysroot(root_);
        ASSERT_NE(find_appdir("qvr"), nullptr);  // the application directory below root_
    }
    void TearDown() override
    {
        for (shmem_seg *&s : segs_)
            if (s)
                s->ops->remove(&s);
        EXPECT_EQ(testutil::remove_tree(root_), 0);
    }

    shmem_seg *create(int32_t id, uint64_t length, uint64_t lock_offset, int shared)
    {
        shmem_seg *s = nullptr;
        errinfo *err = shmem_create(id, length, lock_offset, shared, &s);
        EXPECT_EQ(err, nullptr) << (err && err->text ? err->text : "");
        if (s)
            segs_.push_back(s);
        return s;
    }

    void disable_sysv()
    {
        const std::string debug = qj_get_debugdir();
        std::string cmd = "mkdir -p '" + debug + "' && touch '" + debug + "/nosysvshmem'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Maps `name` in a child process, writes `text` at offset 64 and exits
    // 0 when the mapping worked.
    static int write_from_child(const char *name, uint64_t length, const char *text)
    {
        pid_t pid = fork();
        if (pid == 0) {
            shmem_seg *s = nullptr;
            errinfo *err = shmem_map(name, length, 0, &s);
            if (err || !s)
                _exit(1);
            memcpy(static_cast<char *>(s->base) + 64, text, strlen(text) + 1);
            s->ops->detach(&s);
            _exit(s == nullptr ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string root_;
    std::vector<shmem_seg *> segs_;
};

}  // namespace

TEST_F(QjShmemTest, SystemVSegmentIsSharedByName)
{
    shmem_seg *s = create(1, 65536, 100, 1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(strncmp(s->name, "sysv:semid ", 11), 0) << s->name;
    EXPECT_EQ(std::string(s->name), "sysv:semid " + std::to_string(s->shmid));
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(s->shmid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(reinterpret_cast<char *>(const_cast<int32_t *>(s->lock_word)),
              static_cast<char *>(s->base) + 112);
    EXPECT_EQ(write_from_child(s->name, 65536, "via sysv"), 0);
    EXPECT_STREQ(static_cast<char *>(s->base) + 64, "via sysv");
    // The bare id text names the same segment.
    const std::string bare = "semid " + std::to_string(s->shmid);
    EXPECT_EQ(write_from_child(bare.c_str(), 65536, "bare id"), 0);
    EXPECT_STREQ(static_cast<char *>(s->base) + 64, "bare id");
    const int id = s->shmid;
    s->ops->remove(&segs_.back());
    EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0);
}

TEST_F(QjShmemTest, FlagFileGivesAFileSegment)
{
    if (!testutil::in_fresh_process())  // the flag file is read once per process
        return;
    disable_sysv();
    shmem_seg *s = create(77, 10000, 0, 1);
    ASSERT_NE(s, nullptr);
    const std::string path = std::string(qj_get_securedir()) + "/77";
    EXPECT_EQ(std::string(s->name), "mmap:" + path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 10000);
    // Made on the way: the tmp directory stays open to all, only the secure
    // one below it is closed to others.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(qj_get_tmpdir(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    ASSERT_EQ(stat(qj_get_securedir(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0711u & ~mask);
    EXPECT_EQ(write_from_child(s->name, 10000, "via file"), 0);
    EXPECT_STREQ(static_cast<char *>(s->base) + 64, "via file");
    // Without the kind word a path is a file.
    EXPECT_EQ(write_from_child(path.c_str(), 10000, "bare path"), 0);
    EXPECT_STREQ(static_cast<char *>(s->base) + 64, "bare path");
    // Backups skip the directory that holds the files.
    std::ifstream directive(std::string(qj_get_tmpdir()) + "/.qvr");
    std::string line;
    std::getline(directive, line);
    EXPECT_EQ(line, "skip: * .?*");
    s->ops->remove(&segs_.back());
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(QjShmemTest, OneByteFileSegment)
{
    disable_sysv();
    shmem_seg *s = create(5, 1, 0, 1);
    ASSERT_NE(s, nullptr);
    struct stat st;
    ASSERT_EQ(stat((std::string(qj_get_securedir()) + "/5").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1);
    EXPECT_EQ(s->ops->try_lock(s), 1);
}

TEST_F(QjShmemTest, LockWordIsATryLock)
{
    shmem_seg *s = create(2, 4096, 3, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ops->try_lock(s), 1);
    EXPECT_EQ(s->lock_held, 1);
    EXPECT_EQ(*s->lock_word, -1);
    EXPECT_EQ(s->ops->try_lock(s), 0);
    s->ops->unlock(s);
    EXPECT_EQ(s->lock_held, 0);
    EXPECT_EQ(s->ops->try_lock(s), 1);
    s->ops->reset_lock(s);
    EXPECT_EQ(*s->lock_word, 0);
}

TEST_F(QjShmemTest, LockWordMustLieInsideTheSegment)
{
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    shmem_seg *s = create(6, page, page - 16, 1);  // the last 16-byte place of the page
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reinterpret_cast<char *>(const_cast<int32_t *>(s->lock_word)),
              static_cast<char *>(s->base) + page - 16);
    // An offset that rounds up to the end of the mapping is refused by every
    // kind, when creating and when mapping by name.
    shmem_seg *out = nullptr;
    errinfo *err = shmem_create(7, page, page - 15, 1, &out);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(out, nullptr);
    msg_free(err);
    err = shmem_map(s->name, page, page, &out);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(out, nullptr);
    msg_free(err);
}

TEST_F(QjShmemTest, PrivateSegmentIsAligned)
{
    shmem_seg *s = create(0, 100000, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->base) % 8192, 0u);
    memset(s->base, 1, 100000);
    shmem_seg *t = s;
    t->ops->detach(&t);
    EXPECT_EQ(t, nullptr);
    segs_.back() = nullptr;
}

TEST_F(QjShmemTest, NamesThatAreNoSegment)
{
    shmem_seg *s = reinterpret_cast<shmem_seg *>(1);
    errinfo *err = shmem_map("shm:whatever", 4096, 0, &s);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 28249);
    EXPECT_EQ(s, nullptr);
    msg_free(err);

    err = shmem_map("nonsense", 4096, 0, &s);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 84743);
    msg_free(err);
    err = shmem_map(nullptr, 4096, 0, &s);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 84743);
    msg_free(err);
}

TEST_F(QjShmemTest, PeerNamedFilesMustBeOwnSegmentFiles)
{
    disable_sysv();
    shmem_seg *s = create(9, 8192, 0, 1);
    ASSERT_NE(s, nullptr);
    const std::string secure = qj_get_securedir();
    auto refused = [](const std::string &name, uint64_t length) {
        shmem_seg *m = nullptr;
        errinfo *err = shmem_map(name.c_str(), length, 0, &m);
        const bool ok = err != nullptr && m == nullptr;
        if (m)
            m->ops->detach(&m);
        if (err)
            msg_free(err);
        return ok;
    };
    // Outside the secure directory, even a plain file of ours.
    const std::string outside = root_ + "/plain";
    std::ofstream(outside) << std::string(8192, 'x');
    EXPECT_TRUE(refused("mmap:" + outside, 8192));
    EXPECT_TRUE(refused("mmap:" + secure + "/../sec/9", 8192));
    // A link in the secure directory.
    ASSERT_EQ(symlink(outside.c_str(), (secure + "/link").c_str()), 0);
    EXPECT_TRUE(refused("mmap:" + secure + "/link", 8192));
    // Not a regular file.
    ASSERT_EQ(mkfifo((secure + "/fifo").c_str(), 0600), 0);
    EXPECT_TRUE(refused("mmap:" + secure + "/fifo", 8192));
    // Shorter than the length asked for: touching the rest would fault.
    EXPECT_TRUE(refused("mmap:" + secure + "/9", 3 * 8192));
    if (geteuid() == 0) {
        const std::string other = secure + "/other";
        std::ofstream(other) << std::string(8192, 'y');
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(refused("mmap:" + other, 8192));
    }
    EXPECT_FALSE(refused(s->name, 8192));
}
