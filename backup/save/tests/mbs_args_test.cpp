// Argument-vector edits of a multi-stream save, and children started with
// their pipes: a stand-in child script records what it was given and talks
// back over the descriptors it was told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backup/save/multistream/mbs_args.h"
#include "backup/save/common/save.h"
#include "liblocal/fs/qjmount.h"
#include "messages/vallist.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/testfiles.h"

namespace {

// A growable vector of borrowed texts with a terminator.
struct vec {
    std::vector<std::string> keep;
    std::vector<char *> v;
    int argc = 0;
    explicit vec(std::vector<std::string> items) : keep(std::move(items))
    {
        v.assign(keep.size() + 40, nullptr);
        for (size_t i = 0; i < keep.size(); i++)
            v[i] = keep[i].data();
        argc = static_cast<int>(keep.size());
    }
    std::vector<std::string> now() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < argc; i++)
            out.emplace_back(v[static_cast<size_t>(i)]);
        EXPECT_EQ(v[static_cast<size_t>(argc)], nullptr) << "terminator after the last element";
        return out;
    }
};

TEST(MbsArgs, EditsInPlace)
{
    vec a({"save", "-s", "srv", "-wnext", "/data"});
    a.argc = argv_insert_option("-X", "7", a.argc, a.v.data());
    a.argc = argv_insert_option("-C", nullptr, a.argc, a.v.data());
    EXPECT_EQ(a.now(),
              (std::vector<std::string>{"save", "-C", "-X", "7", "-s", "srv", "-wnext", "/data"}));
    EXPECT_EQ(argv_has_option("-X", a.argc, a.v.data()), 1);
    EXPECT_EQ(argv_has_option("-w", a.argc, a.v.data()), 0) << "only whole elements";
    EXPECT_EQ(argv_has_option("save", a.argc, a.v.data()), 0) << "element 0 is not an option";
    EXPECT_EQ(argv_has_option(nullptr, a.argc, a.v.data()), 0);
    EXPECT_EQ(argv_has_option("-X", -1, a.v.data()), 0);
    EXPECT_STREQ(argv_option_value("-s", a.argc, a.v.data()), "srv");
    EXPECT_EQ(argv_option_value("/data", a.argc, a.v.data()), nullptr) << "nothing follows it";
    EXPECT_EQ(argv_option_value("-o", a.argc, a.v.data()), nullptr);

    const struct {
        const char *option;
        int has_value;
        std::vector<std::string> after;
    } rows[] = {
        {"-X", 1, {"save", "-C", "-s", "srv", "-wnext", "/data"}},
        {"-C", 0, {"save", "-s", "srv", "-wnext", "/data"}},
        {"-s", 1, {"save", "-wnext", "/data"}},
        {"-w", 1, {"save", "/data"}},  // the joined form, alone, first after the name
        {"-q", 0, {"save", "/data"}},  // absent: unchanged
    };
    for (const auto &r : rows) {
        a.argc = argv_remove_option(r.option, r.has_value, a.argc, a.v.data());
        EXPECT_EQ(a.now(), r.after) << r.option;
    }
}

TEST(MbsArgs, ThreadCopyDropsTheInputFile)
{
    save_t *sp = get_save_t_varp();
    ASSERT_NE(sp, nullptr);
    std::vector<std::string> items{"/opt/bin/save", "-L", "-I", "/tmp/list", "-M", "#2", "/a"};
    std::vector<char *> argv;
    for (auto &s : items)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    sp->argv = argv.data();
    sp->argc = static_cast<int>(items.size());
    char **copy = nullptr;
    const int n = copy_save_args_for_thread(&copy);
    ASSERT_EQ(n, 5);
    std::vector<std::string> got(copy, copy + n);
    EXPECT_EQ(got, (std::vector<std::string>{"save", "-L", "-M", "#2", "/a"}));
    EXPECT_EQ(copy[n], nullptr);
    // Room for 18 more: the children's tokens are inserted in place.
    int m = n;
    for (int i = 0; i < 9; i++)
        m = argv_insert_option("-A", "x", m, copy);
    EXPECT_EQ(m, n + 18);
    free(copy);
    sp->argv = nullptr;
    sp->argc = 0;
    EXPECT_EQ(copy_save_args_for_thread(nullptr), -1);
}

// The stand-in child: records its arguments and its open descriptors, says
// "up" on the -Y descriptor and copies one line of the -X descriptor.
class ChildStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the director's own hand-down may reach the child.
        unsetenv(SYSDESC_OS_ENV);
        dir = testutil::make_temp_dir("mbsspawn");
        ASSERT_FALSE(dir.empty());
        script = dir + "/child";
        std::ofstream(script)
            << "#!/bin/sh\n"
               "out="
            << dir
            << "/seen\n"
               "printf '%s\\n' \"$@\" > $out.args\n"
               "ls /proc/$$/fd > $out.fds\n"
               "echo \"$QVR_OS_DESCRIPTION\" > $out.os\n"
               "while [ $# -gt 0 ]; do case $1 in -X) in=$2;; -Y) o=$2;; esac; shift; done\n"
               // By path: dash's >&N takes one digit, and a whole run may
               // hand descriptors of two.
               "echo up > /proc/$$/fd/$o\n"
               "read line < /proc/$$/fd/$in; echo \"$line\" > $out.line\n";
        chmod(script.c_str(), 0755);
    }
    std::vector<std::string> lines(const std::string &file)
    {
        std::istringstream in(testutil::read_file(dir + "/" + file));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // Reads "up" from fd within a deadline, sends "go", waits for the child.
    void talk(int from_child, int to_child, pid_t pid)
    {
        pollfd p{from_child, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "the child never wrote";
        char buf[8] = {};
        ASSERT_EQ(read(from_child, buf, 3), 3);
        EXPECT_STREQ(buf, "up\n");
        ASSERT_EQ(write(to_child, "go\n", 3), 3);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(lines("seen.line"), std::vector<std::string>{"go"});
        close(from_child);
        close(to_child);
    }
    std::string dir, script;
};

TEST_F(ChildStart, ScoutGetsItsRoleAndPipesAndTheBaseStays)
{
    vec base({script, "-s", "srv", "-L", "/data"});
    const std::vector<std::string> before = base.now();
    pid_t pid = -1;
    int s2d = -1, d2s = -1;
    ASSERT_EQ(spawn_scout(base.argc, base.v.data(), &pid, &s2d, &d2s), 1);
    EXPECT_EQ(base.now(), before) << "no scout token stays in the base vector";
    talk(s2d, d2s, pid);
    const std::vector<std::string> args = lines("seen.args");
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[0], "-Y");
    EXPECT_EQ(args[2], "-X");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()),
              (std::vector<std::string>{"-C", "-q", "-s", "srv", "-L", "/data"}));
    // The child describes this host as the director does, without running
    // lsb_release itself.
    EXPECT_EQ(lines("seen.os"), std::vector<std::string>{sysdesc_os_description()});
    // Below the shell's own descriptors (10 and up) the child holds only its
    // standard three and its two pipe ends.
    std::vector<std::string> fds = lines("seen.fds");
    for (const std::string &end : {args[1], args[3]})
        EXPECT_NE(std::find(fds.begin(), fds.end(), end), fds.end()) << end;
    for (const std::string &fd : fds) {
        const int n = std::stoi(fd);
        if (n > 2 && n < 10) {
            EXPECT_TRUE(fd == args[1] || fd == args[3]) << "inherited descriptor " << fd;
        }
    }
}

TEST_F(ChildStart, EmittersNameTheirSaveSetsAndTheirRoles)
{
    save_t *sp = get_save_t_varp();
    ASSERT_NE(sp, nullptr);
    sp->ssname = const_cast<char *>("/data");
    get_qvr_t_varp()->jobid = 4242;
    val *siblings = nullptr;
    vallist_add(&siblings, "id-one");
    vallist_add(&siblings, "id-two");
    const struct {
        unsigned index;
        const val *siblings;
        long long browse;
        std::vector<std::string> tokens;  // what follows -Y fd -X fd
    } rows[] = {
        {1, nullptr, 0, {"-A", "&4242", "-N", "<1>/data", "-A", "@1700000000", "-A", "/data"}},
        {0, nullptr, 0, {"-A", "&4242", "-N", "/data", "-A", "@1700000000", "-A", "*"}},
        {0,
         siblings,
         1800000000,
         {"-w", "1800000000", "-A", "&4242", "-N", "/data", "-A", "@1700000000", "-A", "id-two",
          "-A", "id-one", "-A", "#1699999999"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.index);
        // The caller's own -A stays: only the inserted ones are taken back.
        vec base({script, "-A", "mine", "-w", "next week", "/data"});
        mbs_emitter e;
        mbs_emitter_init(&e);
        int e2d = -1, d2e = -1;
        int argc = base.argc;
        ASSERT_EQ(spawn_emitter(&argc, base.v.data(), &e, &e2d, &d2e, r.index, r.siblings,
                                1699999999, 1700000000, r.browse, 0),
                  1);
        base.argc = argc;
        EXPECT_EQ(e.fd_e2d[0], e2d);
        EXPECT_EQ(e.fd_d2e[1], d2e);
        talk(e2d, d2e, e.e_pid);
        EXPECT_EQ(lines("seen.os"), std::vector<std::string>{sysdesc_os_description()});
        const std::vector<std::string> args = lines("seen.args");
        ASSERT_GE(args.size(), 4u + r.tokens.size());
        EXPECT_EQ(args[0], "-Y");
        EXPECT_EQ(args[2], "-X");
        EXPECT_EQ(std::vector<std::string>(args.begin() + 4,
                                           args.begin() + 4 + static_cast<long>(r.tokens.size())),
                  r.tokens);
        if (r.browse > 0) {
            EXPECT_EQ(base.now(), (std::vector<std::string>{script, "-A", "mine", "/data"}))
                << "the director's own -w is replaced for the child and gone from the base";
        } else {
            EXPECT_EQ(base.now(),
                      (std::vector<std::string>{script, "-A", "mine", "-w", "next week", "/data"}));
        }
    }
    vallist_free(siblings);
    sp->ssname = nullptr;
    get_qvr_t_varp()->jobid = 0;
}

// The pipe ends this process holds, by descriptor.
std::vector<std::string> open_pipes()
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind("pipe:", 0) == 0)
            out.push_back(e.path().filename().string() + " " + target);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ChildStart, ChildThatCannotRunLeavesNoPipeBehind)
{
    vec base({dir + "/missing-program", "/data"});
    const std::vector<std::string> before = open_pipes();
    pid_t pid = 123;
    int s2d = 5, d2s = 5;
    if (spawn_scout(base.argc, base.v.data(), &pid, &s2d, &d2s) == 1) {
        // The start only sees a failed fork; an exec that fails ends the child.
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(s2d);
        close(d2s);
    } else {
        EXPECT_EQ(pid, -1);
        EXPECT_EQ(s2d, -1);
        EXPECT_EQ(d2s, -1);
    }
    EXPECT_EQ(open_pipes(), before) << "no pipe end of the attempt left open";
}

// Room for one pipe only: the start fails and the pipe it made goes.
TEST_F(ChildStart, NoRoomForTheSecondPipeLeavesNoPipeBehind)
{
    vec base({script, "/data"});
    const std::vector<std::string> before = open_pipes();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The limit just above the second free descriptor.
    rlim_t limit = 0;
    for (int fd = 0, free_seen = 0; free_seen < 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ++free_seen;
        limit = static_cast<rlim_t>(fd) + 1;
    }
    rlimit tight = old;
    tight.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    pid_t pid = 123;
    int s2d = 5, d2s = 5;
    const int started = spawn_scout(base.argc, base.v.data(), &pid, &s2d, &d2s);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(s2d, -1);
    EXPECT_EQ(d2s, -1);
    EXPECT_EQ(open_pipes(), before) << "the first pipe is closed again";
}

}  // namespace
