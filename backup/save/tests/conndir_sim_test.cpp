// The simulation files of side-by-side saves, against Python's
// fcntl.lockf standing in for another save that holds the guard.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "backup/save/conndirs/conndir_sim.h"
#include "backup/save/common/savelist.h"
#include "liblocal/fs/qjfile.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

bool exists(const std::string &p)
{
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

std::string contents(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Another save: python holding a shared lock on the guard, which says "held"
// once it has it and "gone" once it let it go after the test's release line.
struct OtherSave {
    int to = -1, from = -1;
    pid_t pid = -1;
    explicit OtherSave(const std::string &guard, bool exclusive = false)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execlp("python3", "python3", "-c",
                   "import fcntl,sys\n"
                   "ex=sys.argv[2]=='ex'\n"
                   "f=open(sys.argv[1],'ab' if ex else 'rb')\n"
                   "fcntl.lockf(f, fcntl.LOCK_EX if ex else fcntl.LOCK_SH)\n"
                   "print('held', flush=True); sys.stdin.readline()\n"
                   "f.close(); print('gone', flush=True)\n",
                   guard.c_str(), exclusive ? "ex" : "sh", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
        EXPECT_EQ(line(), "held");
    }
    // The next line from python; empty when it ended or said nothing for 60 s.
    std::string line()
    {
        std::string got;
        char c = 0;
        pollfd p{from, POLLIN, 0};
        while (poll(&p, 1, 60000) == 1 && read(from, &c, 1) == 1 && c != '\n')
            got += c;
        return got;
    }
    void release()
    {
        EXPECT_EQ(write(to, "\n", 1), 1);
        EXPECT_EQ(line(), "gone");
    }
    ~OtherSave()
    {
        close(to);
        close(from);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

struct SimFiles {
    resdbt::Tree tree;  // the temporary directory in a system root of the test's own
    std::string client = "simtest" + std::to_string(getpid());
    std::string tmp = find_qvrtmpdir();
    std::string data, guard;
    SimFiles()
    {
        qj_mkdirpath(tmp.c_str(), 0700);
        data = simulated_conndir_path(tmp.c_str(), client.c_str(), false);
        guard = simulated_conndir_path(tmp.c_str(), client.c_str(), true);
    }
    ~SimFiles()
    {
        unlink(data.c_str());
        unlink(guard.c_str());
    }
};

savelist *paths(std::initializer_list<const char *> list)
{
    savelist *l = nullptr;
    for (const char *p : list)
        EXPECT_EQ(savelist_add(&l, p, 0, 0), nullptr);
    return l;
}

// Two saves: each appends its paths; the one that finishes while the other
// still holds the guard leaves both files, the last one removes them.
TEST(ConndirSim, LastSaveToFinishRemovesTheFiles)
{
    SimFiles f;
    const int fd = simulated_conndir_lock_guard_file(f.client.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(f.guard.substr(f.tmp.size()), "/" + f.client + "-save_cdir_guard.lck");
    savelist *mine = paths({"/a/b", "/a/c"});
    ASSERT_EQ(simulated_conndir_update(f.client.c_str(), mine), 0);
    savelist_free(mine);
    EXPECT_EQ(contents(f.data), "/a/b\n/a/c\n");
    struct stat st {};
    ASSERT_EQ(stat(f.data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    FILE *in = open_conn_dir_data_file(nullptr, "/a/b");
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "/a/b\n");
    close_conn_dir_data_file(in);
    {
        OtherSave other(f.guard);
        simulated_conndir_cleanup(fd, f.client.c_str());
        EXPECT_TRUE(exists(f.data));
        EXPECT_TRUE(exists(f.guard));
        // Without a kept name there is nothing to read.
        EXPECT_EQ(open_conn_dir_data_file(nullptr, "/a/b"), nullptr);
        other.release();
    }
    const int last = simulated_conndir_lock_guard_file(f.client.c_str());
    ASSERT_GE(last, 0);
    savelist *theirs = paths({"/x"});
    ASSERT_EQ(simulated_conndir_update(f.client.c_str(), theirs), 0);
    savelist_free(theirs);
    EXPECT_EQ(contents(f.data), "/a/b\n/a/c\n/x\n");
    simulated_conndir_cleanup(last, f.client.c_str());
    EXPECT_FALSE(exists(f.data));
    EXPECT_FALSE(exists(f.guard));
}

OtherSave *Holder = nullptr;
int Sleeps = 0;

// The holder lets go during the first wait between whole lock attempts.
void release_on_the_sixth_sleep(int)
{
    if (++Sleeps == 6 && Holder)
        Holder->release();
}

// A data file another save holds is written once it lets go, however many
// tries that takes.
TEST(ConndirSim, UpdateWaitsForTheOtherSavesLock)
{
    SimFiles f;
    const int guard = simulated_conndir_lock_guard_file(f.client.c_str());
    ASSERT_GE(guard, 0);
    savelist *l = paths({"/w"});
    ASSERT_EQ(simulated_conndir_update(f.client.c_str(), l), 0);
    {
        OtherSave other(f.data, true);
        Holder = &other;
        Sleeps = 0;
        testutil::set_sleep(release_on_the_sixth_sleep);
        EXPECT_EQ(simulated_conndir_update(f.client.c_str(), l), 0);
        testutil::set_sleep(nullptr);
        Holder = nullptr;
        EXPECT_GE(Sleeps, 6);
    }
    savelist_free(l);
    EXPECT_EQ(contents(f.data), "/w\n/w\n");
    simulated_conndir_cleanup(guard, f.client.c_str());
}

// Names that would leave the directory, and files planted in the place of
// the data file: nothing is opened or written there.
TEST(ConndirSim, PlantedFilesAndBadClientNamesAreRefused)
{
    SimFiles f;  // the directory exists: only the name refuses
    for (const char *client : {"../up", "a/b", "..", ""}) {
        EXPECT_EQ(simulated_conndir_lock_guard_file(client), -1) << client;
        savelist *l = paths({"/a"});
        EXPECT_EQ(simulated_conndir_update(client, l), -1) << client;
        savelist_free(l);
    }
    const std::string vdir = testutil::make_temp_dir("simvictim.");
    const std::string victim = vdir + "/v";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), f.data.c_str()), 0);
    savelist *l = paths({"/a"});
    EXPECT_EQ(simulated_conndir_update(f.client.c_str(), l), -1);
    EXPECT_EQ(contents(victim), "keep");
    ASSERT_EQ(unlink(f.data.c_str()), 0);
    std::ofstream(f.data) << "";
    ASSERT_EQ(chmod(f.data.c_str(), 0666), 0);
    EXPECT_EQ(simulated_conndir_update(f.client.c_str(), l), -1);
    EXPECT_EQ(contents(f.data), "");
    ASSERT_EQ(unlink(f.data.c_str()), 0);
    ASSERT_EQ(mkfifo(f.data.c_str(), 0600), 0);
    EXPECT_EQ(simulated_conndir_update(f.client.c_str(), l), -1) << "a pipe in its place";
    savelist_free(l);
    testutil::remove_tree(vdir);
}

}  // namespace
