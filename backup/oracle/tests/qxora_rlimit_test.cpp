// RMAN's process limits: the limits-configuration syntax, files and
// directories, the floors, and the limits a child actually ends with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup/oracle/rmanrun/qxora_rlimit.h"
#include "liblocal/core/qjsyspaths.h"

namespace {

constexpr uint64_t UNL = QXORA_LIMIT_UNLIMITED;

TEST(RlimitLine, LinesOfTheLimitsSyntax)
{
    struct Row {
        const char *line;
        const char *name;
        qxora_limits_t start, expect;
    } rows[] = {
        {"oracle soft nofile 4096", "nofile", {1024, 4096}, {4096, 4096}},
        {"oracle hard nofile 65536", "nofile", {1024, 4096}, {1024, 65536}},
        {"  *   HARD   NOFILE   100000  ", "nofile", {0, 0}, {0, 100000}},
        {"@dba soft nofile 10", "nofile", {1024, 4096}, {1024, 4096}},  // never lowered
        {"oracle - nofile 9999", "nofile", {0, 0}, {0, 0}},             // type unknown
        {"oracle soft nproc 9999", "nofile", {0, 0}, {0, 0}},           // other item
        {"oracle hard memlock unlimited", "memlock", {0, 0}, {0, UNL}},
        {"oracle hard memlock Unlimited", "memlock", {5, 5}, {5, UNL}},
        {"oracle hard memlock lots", "memlock", {0, 0}, {0, 0}},
        {"# oracle hard nofile 99999", "nofile", {0, 0}, {0, 0}},
        {"", "nofile", {0, 0}, {0, 0}},
        {"oracle hard nofile", "nofile", {0, 0}, {0, 0}},  // no value field
    };
    for (const Row &row : rows) {
        qxora_limits_t l = row.start;
        qxora_get_limit_from_line(nullptr, row.line, row.name, &l);
        EXPECT_EQ(l.soft, row.expect.soft) << row.line;
        EXPECT_EQ(l.hard, row.expect.hard) << row.line;
    }
    qxora_get_limit_from_line(nullptr, nullptr, "nofile", nullptr);  // logged, nothing done
}

TEST(RlimitLine, FloorsOfTheTable)
{
    struct Row {
        const char *name;
        qxora_limits_t start, expect;
    } rows[] = {
        {"nofile", {1023, 4096}, {1024, 65536}},
        {"nofile", {1024, 70000}, {1024, 70000}},
        {"nproc", {2046, 0}, {2047, 16384}},
        {"nproc", {2047, 16384}, {2047, 16384}},
        {"stack", {UNL, UNL}, {UNL, 33554432}},
        {"stack", {8388608, 0}, {10485760, 10485760}},
        {"stack", {8388608, 20000000}, {10485760, 20000000}},
        {"memlock", {UNL, UNL}, {UNL, UNL}},
        {"memlock", {65536, 65536}, {3221225472ULL, 3221225472ULL}},
        {"other", {1, 2}, {1, 2}},
    };
    for (const Row &row : rows) {
        qxora_limits_t l = row.start;
        qxora_apply_limit_floors(row.name, &l);
        EXPECT_EQ(l.soft, row.expect.soft) << row.name << " " << row.start.soft;
        EXPECT_EQ(l.hard, row.expect.hard) << row.name << " " << row.start.hard;
    }
}

class RlimitFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/rlimit.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir;
};

TEST_F(RlimitFiles, FileAndDirectoryWithoutLinks)
{
    std::string conf = dir + "/limits.conf", d = dir + "/limits.d";
    std::ofstream(conf) << "# comment\n\noracle soft nofile 4096\noracle hard nofile 65536\n";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    std::ofstream(d + "/90-any.conf") << "* hard nofile 100000\n";
    std::ofstream(d + "/empty.conf");  // skipped with its read error
    std::string outside = dir + "/outside";
    std::ofstream(outside) << "* hard nofile 900000\n";
    ASSERT_EQ(symlink(outside.c_str(), (d + "/link.conf").c_str()), 0);
    qxora_limits_t l{0, 0};
    qxora_get_limit_from_path(nullptr, conf.c_str(), "nofile", &l);
    EXPECT_EQ(l.soft, 4096u);
    EXPECT_EQ(l.hard, 65536u);
    qxora_get_limit_from_path(nullptr, d.c_str(), "nofile", &l);
    EXPECT_EQ(l.hard, 100000u);  // the link's 900000 was not read
    qxora_get_limit_from_path(nullptr, (dir + "/absent").c_str(), "nofile", &l);
    EXPECT_EQ(l.hard, 100000u);
}

// The system's limits files are read below the system root a test sets.
TEST_F(RlimitFiles, SystemFilesAreReadBelowTheRoot)
{
    const std::string saved = qj_sysroot();
    ASSERT_EQ(system(("mkdir -p " + dir + "/etc/security/limits.d").c_str()), 0);
    std::ofstream(dir + "/etc/security/limits.conf") << "oracle hard nofile 987654321\n";
    std::ofstream(dir + "/etc/security/limits.d/90-any.conf") << "* hard nproc 876543210\n";
    qj_set_sysroot(dir);
    const qxora_rlimit_res_t nofile{"nofile", RLIMIT_NOFILE}, nproc{"nproc", RLIMIT_NPROC};
    qxora_limits_t a{0, 0}, b{0, 0};
    qxora_get_linux_resource_limit(nullptr, &nofile, &a);
    qxora_get_linux_resource_limit(nullptr, &nproc, &b);
    qj_set_sysroot(saved);
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(a.hard,
              std::max<uint64_t>(987654321u, now.rlim_max == RLIM_INFINITY ? UNL : now.rlim_max));
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &now), 0);
    EXPECT_EQ(b.hard,
              std::max<uint64_t>(876543210u, now.rlim_max == RLIM_INFINITY ? UNL : now.rlim_max));
}

// The limits a child ends with, which RMAN would inherit.
TEST(RlimitProcess, ChildEndsAtOrAboveTheFloors)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        rlimit low{1000, 4096}, probe{1000, 4097};
        setrlimit(RLIMIT_NOFILE, &low);
        // Whether this process may raise a hard limit at all.
        int may_raise = setrlimit(RLIMIT_NOFILE, &probe) == 0;
        setrlimit(RLIMIT_NOFILE, &low);
        qxora_set_linux_resource_limit(nullptr);
        rlimit out[5];
        out[4].rlim_cur = static_cast<rlim_t>(may_raise);
        getrlimit(RLIMIT_NOFILE, &out[0]);
        getrlimit(RLIMIT_NPROC, &out[1]);
        getrlimit(RLIMIT_STACK, &out[2]);
        getrlimit(RLIMIT_MEMLOCK, &out[3]);
        _exit(write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    close(fds[1]);
    rlimit got[5];
    ssize_t n = read(fds[0], got, sizeof got);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
    if (!got[4].rlim_cur) {
        // Without the right to raise hard limits the values stay as they were.
        EXPECT_EQ(got[0].rlim_max, 4096u);
        GTEST_SKIP() << "this process may not raise hard limits";
    }
    EXPECT_GE(got[0].rlim_cur, 1024u);
    EXPECT_GE(got[0].rlim_max, 65536u);
    EXPECT_GE(got[1].rlim_cur, 2047u);
    EXPECT_GE(got[1].rlim_max, 16384u);
    EXPECT_GE(got[2].rlim_cur, 10485760u);
    EXPECT_LE(got[2].rlim_max, 33554432u);
    EXPECT_GE(got[2].rlim_max, 10485760u);
    EXPECT_GE(got[3].rlim_cur, 3221225472u);
}

}  // namespace
