// Wildcard matching, command search and runs, remote mounts and console streams.
#include "liblocal/text/qjmatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/msgrec.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/testfiles.h"

namespace {

struct MatchCase {
    const char *pattern;
    const char *name;
    int expected;
};

const MatchCase match_cases[] = {
    {"*.txt", "notes.txt", 1},
    {"*.txt", ".hidden.txt", 0},
    {".*", ".hidden", 1},
    {"*", "", 1},
    {"*", ".x", 0},
    {"a*b", "axxb", 1},
    {"a*b", "ab", 1},
    {"a*b", "ax/xb", 0},
    {"a*b", "a", 0},
    {"*a*b", "xaxb", 1},
    {"*a*b", "xaxbc", 0},
    {"abc", "abc", 1},
    {"abc", "abd", 0},
    {"abc", "ab", 0},
    {"ab", "abc", 0},
    {"[a-c]x", "bx", 1},
    {"[!a-c]x", "bx", 0},
    {"[!a-c]x", "dx", 1},
    {"[ab", "a", 0},  // unterminated set
    {"[]]", "]", 0},  // "[]" is an empty set
    {"[!]]", "x]", 1},
    {"[\\]]", "]", 1},  // escaped ']' is a member
    {"[\\\\]", "\\", 1},
    {"[a-]", "-", 1},
    {"[a-\\z]", "m", 1},   // escaped end of a range
    {"?", "\xc3\xa9", 1},  // one UTF-8 character
    {"??", "\xc3\xa9", 0},
    {"?x", ".x", 0},  // leading dot
    {"[.]x", ".x", 0},
    {"*/*", "a/b", 1},
    {"*", "a/b", 0},
    {"a/*", "a/.x", 0},  // dot after a '/'
    {"a/?x", "a/.x", 0},
    {"a?b", "a/b", 0},
    {"a[/]b", "a/b", 0},
    {"\\*", "*", 1},
    {"\\*", "a", 0},
    {"a\\", "a", 0},    // trailing escape
    {"'a", "a", 0},     // the quick comparison stops at the quote
    {"?'a", "xa", -1},  // unterminated quote
    {"?'*'", "x*", 1},  // a quoted star is ordinary
    {"?'*'", "xy", 0},
    {"?\"'\"", "x'", 1},  // the other quote is ordinary inside quotes
    {"?'\\'", "x\\", 1},  // so is a backslash
    {"?*'a", "xya", -1},  // a malformed rest ends the match
    {"\\?", "?", 1},
    {"\\?", "x", 0},
};

TEST(QjMatchFmatch, Table)
{
    for (const MatchCase &c : match_cases)
        EXPECT_EQ(fmatch(c.pattern, c.name), c.expected)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
    EXPECT_EQ(fmatch(nullptr, "a"), -1);
    EXPECT_EQ(fmatch("a", nullptr), -1);
}

// A scratch tree that is also the system root.
class QjMatchDir : public ::testing::Test {
protected:
    testutil::ScopedSysroot sysroot;
    void SetUp() override
    {
        dir = testutil::make_real_temp_dir("qjmatch.");
        ASSERT_FALSE(dir.empty());
        qj_set_sysroot(dir);
    }
    void TearDown() override { ASSERT_EQ(testutil::remove_tree(dir), 0); }
    void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
    {
        std::string parent = path.substr(0, path.find_last_of('/'));
        std::string cmd = "mkdir -p '" + parent + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(path) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    static std::string read_file(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> entries(const std::string &d)
    {
        std::vector<std::string> names;
        std::string cmd = "ls -A '" + d + "' > '" + dir + "/ls.out' 2>/dev/null";
        if (system(cmd.c_str()) != 0)
            return names;
        std::istringstream in(read_file(dir + "/ls.out"));
        for (std::string line; std::getline(in, line);)
            names.push_back(line);
        return names;
    }
    std::string dir;
};

// The program origin is where the running program lies, so the search is
// checked in a copy of this test program placed in a scratch installation.
TEST_F(QjMatchDir, ExecpathSearchesBesideTheProgram)
{
    char out[QJ_PATH_MAX] = "";
    // Before the origin is known the command comes back as given.
    const char *cmd = "helper";
    EXPECT_EQ(execpath(cmd, out, sizeof out), cmd);

    char self[PATH_MAX] = "";
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    write_file(dir + "/inst/bin/prog", read_file(self), 0755);
    write_file(dir + "/inst/lib/qvr/helper", "#!/bin/sh\n", 0755);
    write_file(dir + "/inst/bin/tool", "#!/bin/sh\n", 0755);
    write_file(dir + "/inst/lib/qvr/plain", "not executable\n", 0644);
    std::string run = "QJMATCH_EXECPATH_ROOT='" + dir + "' '" + dir +
                      "/inst/bin/prog' --gtest_filter='QjMatchExecpathChild.*'"
                      " --gtest_also_run_disabled_tests > '" +
                      dir + "/child.out' 2>&1";
    EXPECT_EQ(system(run.c_str()), 0) << read_file(dir + "/child.out");
    EXPECT_NE(read_file(dir + "/child.out").find("[  PASSED  ] 1 test"), std::string::npos)
        << read_file(dir + "/child.out");
}

TEST(QjMatchExecpathChild, DISABLED_FindsCommandsBesideTheProgram)
{
    const char *root = getenv("QJMATCH_EXECPATH_ROOT");
    if (!root)
        GTEST_SKIP() << "runs inside ExecpathSearchesBesideTheProgram";
    const std::string dir = root;
    const char *origin = find_origin("prog");
    ASSERT_NE(origin, nullptr);
    ASSERT_EQ(std::string(origin), dir + "/inst/bin/");

    char out[QJ_PATH_MAX] = "";
    EXPECT_STREQ(execpath("helper", out, sizeof out), (dir + "/inst/lib/qvr/helper").c_str());
    EXPECT_STREQ(execpath("tool", out, sizeof out), (dir + "/inst/bin/tool").c_str());
    // An absolute command is taken as it is when executable.
    std::string abs = dir + "/inst/bin//tool";
    EXPECT_STREQ(execpath(abs.c_str(), out, sizeof out), (dir + "/inst/bin/tool").c_str());

    // Not found, or not executable: the command itself, copied into the output.
    for (const char *missing : {"nosuch", "plain"}) {
        memset(out, 'x', sizeof out);
        EXPECT_EQ(execpath(missing, out, sizeof out), missing);
        EXPECT_STREQ(out, missing);
    }
    // Too small an output: the command, output untouched.
    char tiny[8] = "keep";
    EXPECT_STREQ(execpath("helper", tiny, sizeof tiny), "helper");
    EXPECT_STREQ(tiny, "keep");
    const char *empty = "";
    EXPECT_EQ(execpath(empty, out, sizeof out), empty);
    EXPECT_EQ(execpath(nullptr, out, sizeof out), nullptr);
}

TEST_F(QjMatchDir, CommandFailuresCarryTheirOutput)
{
    const char *ok[] = {"/bin/sh", "-c", "echo fine", nullptr};
    EXPECT_EQ(qj_run_command(ok), nullptr);

    // Standard output and error both land in the record.
    const char *fail[] = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3", nullptr};
    errinfo *err = qj_run_command(fail);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 173270);
    ASSERT_EQ(err->structext.argcount, 3);
    EXPECT_STREQ(err->structext.args[0]->arg, "/bin/sh -c echo out; echo err >&2; exit 3");
    EXPECT_STREQ(err->structext.args[1]->arg, "3");
    EXPECT_STREQ(err->structext.args[2]->arg, "out\nerr\n");
    EXPECT_NE(strstr(err->text, "exited with code 3"), nullptr);
    msg_free(err);

    // A program that cannot be started.
    std::string missing = dir + "/nosuch";
    const char *gone[] = {missing.c_str(), nullptr};
    err = qj_run_command(gone);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 173268);
    EXPECT_EQ(err->code % 1000, ENOENT);
    msg_free(err);

    // A command killed by a signal has not succeeded.
    const char *killed[] = {"/bin/sh", "-c", "kill -9 $$", nullptr};
    err = qj_run_command(killed);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 173270);
    EXPECT_STREQ(err->structext.args[1]->arg, "137");
    msg_free(err);
}

TEST_F(QjMatchDir, LargeOutputIsDrainedWithoutDeadlock)
{
    // Far more than a pipe holds, written before the exit status.
    const char *big[] = {"/bin/sh", "-c",
                         "head -c 3000000 /dev/zero | tr '\\0' a; echo tail >&2; exit 5", nullptr};
    errinfo *err = qj_run_command(big);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 173270);
    EXPECT_STREQ(err->structext.args[1]->arg, "5");
    EXPECT_EQ(std::string(err->structext.args[2]->arg), std::string(1023, 'a'));
    msg_free(err);
    const char *big_ok[] = {"/bin/sh", "-c", "head -c 2000000 /dev/zero", nullptr};
    EXPECT_EQ(qj_run_command(big_ok), nullptr);
}

// Stand-in mount programs that record their arguments, one per line.
class QjMatchMount : public QjMatchDir {
protected:
    void SetUp() override
    {
        QjMatchDir::SetUp();
        root = dir + "/mnt";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        install("mount", 0);
        install("umount", 0);
    }
    void install(const std::string &name, int status, const std::string &say = "")
    {
        write_file(dir + "/bin/" + name,
                   "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + dir + "/" + name +
                       ".args'\n" + (say.empty() ? "" : "echo '" + say + "'\n") + "exit " +
                       std::to_string(status) + "\n",
                   0755);
    }
    std::string root;
};

TEST_F(QjMatchMount, MountsAndUnmountsATemporaryDirectory)
{
    int32_t flag = 7;
    char *mounted = reinterpret_cast<char *>(1);
    errinfo *err = mount_remote_path("/net/host-1.example/export/data", nullptr, nullptr,
                                     root.c_str(), &flag, &mounted);
    ASSERT_EQ(err, nullptr) << err->text;
    EXPECT_EQ(flag, 0);
    ASSERT_NE(mounted, nullptr);
    std::string m = mounted;
    std::string lead = root + "/" + std::to_string(getpid()) + ".";
    EXPECT_EQ(m.compare(0, lead.size(), lead), 0) << m;
    struct stat sb;
    ASSERT_EQ(stat(mounted, &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(dir + "/mount.args"),
              "-t\nnfs\n--\nhost-1.example:/export/data\n" + m + "\n");

    EXPECT_EQ(unmount_remote_path(mounted), nullptr);
    EXPECT_EQ(read_file(dir + "/umount.args"), "--\n" + m + "\n");
    EXPECT_NE(stat(mounted, &sb), 0);
    free(mounted);

    // With a prefix.
    err = mount_remote_path_prefix("/net/h/x", nullptr, nullptr, root.c_str(), "job", &flag,
                                   &mounted);
    ASSERT_EQ(err, nullptr);
    lead = root + "/job." + std::to_string(getpid()) + ".";
    EXPECT_EQ(std::string(mounted).compare(0, lead.size(), lead), 0) << mounted;
    free(mounted);
}

TEST_F(QjMatchMount, RefusesBadPathsBeforeCreatingAnything)
{
    struct Case {
        const char *path;
        int msgnum;
    } cases[] = {
        {"/nfs/host/export", 173271},
        {"/net/-oexec/export", 0},  // would read as an option
        {"/net/host", 0},           // no path after the host
        {"/net//export", 0},        // no host
        {"/net/a b/export", 0},
        {"/net/host/x\ny", 0},
    };
    for (const Case &c : cases) {
        int32_t flag = 7;
        char *mounted = reinterpret_cast<char *>(1);
        errinfo *err = mount_remote_path(c.path, nullptr, nullptr, root.c_str(), &flag, &mounted);
        ASSERT_NE(err, nullptr) << c.path;
        EXPECT_EQ(err->structext.id, c.msgnum) << c.path;
        EXPECT_EQ(err->code % 1000, 22) << c.path;
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(mounted, nullptr);
        msg_free(err);
    }
    EXPECT_TRUE(entries(root).empty());
    EXPECT_TRUE(access((dir + "/mount.args").c_str(), F_OK) != 0);
    errinfo *err = mount_remote_path(nullptr, nullptr, nullptr, root.c_str(), nullptr, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 173271);
    msg_free(err);
    // Unmounting no directory is refused as an invalid argument too.
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        err = unmount_remote_path(none, nullptr, nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, 173274);
        EXPECT_EQ(err->code, 15000 + EINVAL);
        msg_free(err);
    }
}

TEST_F(QjMatchMount, FailuresWrapTheCommandError)
{
    install("mount", 32, "mount.nfs: access denied");
    char *mounted = nullptr;
    errinfo *err = mount_remote_path("/net/host/export", nullptr, nullptr, root.c_str(), nullptr,
                                     &mounted);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 173273);
    EXPECT_NE(strstr(err->text, "access denied"), nullptr) << err->text;
    EXPECT_EQ(mounted, nullptr);
    msg_free(err);
    // The temporary directory stays for the caller to inspect.
    EXPECT_EQ(entries(root).size(), 1u);

    // A root that does not exist.
    err = mount_remote_path("/net/host/export", nullptr, nullptr, (dir + "/none").c_str(), nullptr,
                            &mounted);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 173272);
    EXPECT_EQ(err->code % 1000, ENOENT);
    msg_free(err);

    install("umount", 16, "target is busy");
    ASSERT_EQ(mkdir((root + "/busy").c_str(), 0700), 0);
    err = unmount_remote_path((root + "/busy").c_str());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 173274);
    EXPECT_NE(strstr(err->text, "target is busy"), nullptr) << err->text;
    msg_free(err);
    EXPECT_EQ(access((root + "/busy").c_str(), F_OK), 0);
}

TEST_F(QjMatchDir, ConsoleOpensTheTerminalDevice)
{
    FILE *in = reinterpret_cast<FILE *>(1), *out = reinterpret_cast<FILE *>(1);
    open_console(&in, &out);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    close_console(in, out);

    write_file(dir + "/dev/tty", "");
    open_console(&in, &out);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // Both streams are on the one device.
    fputs("typed\n", out);
    fflush(out);
    char line[16] = "";
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "typed\n");
    close_console(in, out);
}

TEST(QjMatchNoecho, ReadsALineAndRestoresTheTerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
    struct termios before;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);

    // Type once echo is off, as a user at the prompt would.
    std::thread typist([&] {
        struct termios now;
        for (int i = 0; i < 5000; ++i) {
            if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO))
                break;
            usleep(1000);
        }
        EXPECT_EQ(write(master, "s3cret\n", 7), 7);
    });
    char buf[32];
    EXPECT_EQ(noecho_gets(buf, sizeof buf), 0);
    typist.join();
    EXPECT_STREQ(buf, "s3cret");
    struct termios after;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    // The typed text was not echoed back.
    char echoed[64];
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    ssize_t n = read(master, echoed, sizeof echoed);
    std::string seen = n > 0 ? std::string(echoed, static_cast<size_t>(n)) : "";
    EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;

    // The size bounds what is stored.
    ASSERT_EQ(write(master, "next\n", 5), 5);
    char small[4];
    EXPECT_EQ(noecho_gets(small, sizeof small), 0);
    EXPECT_STREQ(small, "nex");
    close(slave);
    close(master);
}

TEST(QjMatchRpc, TableFirstThenThePlatform)
{
    struct rpcent *r = qj_getrpcbyname("QVRD");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->r_number, 390103);
    ASSERT_NE(r->r_aliases, nullptr);
    EXPECT_STREQ(r->r_aliases[0], "Server");
    EXPECT_EQ(r->r_aliases[1], nullptr);

    r = qj_getrpcbynumber(390402);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->r_name, "cvnd");
    EXPECT_STREQ(r->r_aliases[0], "CVN");
    r = qj_getrpcbynumber(390113);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->r_name, "qvrexecd");
    EXPECT_EQ(qj_getrpcbynumber(390113), r);  // rows belong to the table
    r = qj_getrpcbyname("qvrexec");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->r_number, 390113);
    EXPECT_STREQ(r->r_aliases[0], "Remote Execution");

    // Not in the table: the platform's database (/etc/rpc).
    struct rpcent *sys = getrpcbynumber(100003);
    std::string sysname = sys ? sys->r_name : "";
    r = qj_getrpcbynumber(100003);
    EXPECT_EQ(r ? std::string(r->r_name) : "", sysname);
    EXPECT_EQ(qj_getrpcbynumber(1234567), nullptr);
    EXPECT_EQ(qj_getrpcbyname("no-such-program"), nullptr);
    // Port mapper: the table's row wins over the platform's.
    r = qj_getrpcbynumber(100000);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->r_name, "qvrportmapper");
}

}  // namespace
