// Installation directories, program origin, environment, libraries and core files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/core/qjinit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjshared.h"
#include "messages/vallist.h"
#include "testutil/fresh_process.h"
#include "testutil/plants.h"
#include "testutil/scoped_env.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/testfiles.h"

namespace {

using testutil::read_file;

std::string make_temp_dir()
{
    // Fatal gtest assertions need a void function, so an empty path is reported with EXPECT and
    // still returned to the caller.
    std::string dir = testutil::make_temp_dir("qjinstall_test.");
    EXPECT_FALSE(dir.empty());
    return dir;
}

// Output of the command without its trailing newlines.
std::string run(const std::string &command)
{
    std::string out = testutil::run_output(command);
    // All newlines at the end go and inner ones stay, as in a shell's $(...). The empty test comes
    // first because back() on an empty string is undefined, and a command may print nothing.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// An existing file is truncated and rewritten. The ASSERT leaves only this helper, so after a
// failed open the calling test carries on.
void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr) << path;
    fputs(text.c_str(), fp);
    fclose(fp);
    // fopen creates files without execute bits and subject to the umask; this call gives the exact
    // mode that the program search tests depend on.
    chmod(path.c_str(), mode);
}

// Gives each test its own temporary directory as the system root, so expected paths can be written
// as root plus a suffix. TearDown runs before the members are destroyed, so the tree is gone
// before sysroot ends.
class QjInstallDirs : public ::testing::Test {
protected:
    testutil::ScopedSysroot sysroot;
    std::string root;
    void SetUp() override
    {
        root = make_temp_dir();
        qj_set_sysroot(root);
    }
    void TearDown() override { testutil::remove_tree(root); }
};

TEST_F(QjInstallDirs, InstallationDirectoryComesFromTheRunningProgram)
{
    if (!testutil::in_fresh_process())  // the installation directory is found once per process
        return;
    // What the program is called does not matter: the kernel's name for the
    // running file decides.
    std::string exe = run("readlink -f /proc/" + std::to_string(getpid()) + "/exe");
    // Two steps up from the executable: for /a/b/bin/prog, bin becomes /a/b/bin and inst becomes
    // /a/b. The expectations below need the test program to lie in a directory called "bin".
    std::string bin = run("dirname '" + exe + "'");
    std::string inst = run("dirname '" + bin + "'");
    ASSERT_FALSE(inst.empty());

    // The null answers hold only before the first successful find, so these checks must stay ahead
    // of the call with a name.
    EXPECT_EQ(qj_get_installdir(), nullptr);
    EXPECT_EQ(qj_get_bindir(), nullptr);  // not known yet, tried again later
    EXPECT_EQ(qj_find_installdir(nullptr), nullptr);
    // The name matches no program, so a result can come only from the running file itself. The
    // name is still recorded as argv0, as checked below.
    const char *dir = qj_find_installdir("no-such-program-name");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), inst);
    EXPECT_STREQ(qj_get_argv0(), "no-such-program-name");
    // The origin ends with a slash, unlike the directories that the other getters return.
    EXPECT_EQ(std::string(find_origin(nullptr)), bin + "/");
    EXPECT_EQ(qj_get_installdir(), dir);
    EXPECT_EQ(std::string(qj_get_bindir()), inst + "/bin");
    // This compares the pointers of two calls, not their texts, so a result built anew into other
    // storage would fail.
    EXPECT_EQ(qj_get_bindir(), qj_get_bindir());  // computed once and kept

    // The application directory follows the application name.
    EXPECT_EQ(find_appdir(nullptr), nullptr);
    // Subdirectories hang off the application directory, which has no value until find_appdir has
    // been given a name.
    EXPECT_EQ(qj_get_tmpdir(), nullptr);
    EXPECT_EQ(std::string(find_appdir("qvr")), root + "/qvr");
    // The first name given stays in force: asking for "other" still yields the directory of "qvr".
    EXPECT_EQ(std::string(find_appdir("other")), root + "/qvr");
    // Pairs each getter with the subdirectory it must add to root + "/qvr". Paths of another
    // shape, such as tmp/sec or opt/qvr/cst, are checked one by one after the loop.
    struct {
        const char *(*get)();
        const char *sub;
    } subdirs[] = {
        {qj_get_applogsdir, "applogs"}, {qj_get_debugdir, "debug"}, {qj_get_etcdir, "etc"},
        {qj_get_glsdir, "gls"},         {qj_get_indexdir, "index"}, {qj_get_libdir, "lib"},
        {qj_get_logsdir, "logs"},       {qj_get_mmdir, "mm"},       {qj_get_moddir, "mod"},
        {qj_get_rapdir, "rap"},         {qj_get_resdir, "res"},     {qj_get_tmpdir, "tmp"},
    };
    for (const auto &s : subdirs)
        EXPECT_EQ(std::string(s.get()), root + "/qvr/" + s.sub);
    EXPECT_EQ(std::string(qj_get_coresdir().shown()), root + "/qvr/cores");
    EXPECT_EQ(std::string(qj_get_securedir()), root + "/qvr/tmp/sec");
    EXPECT_EQ(std::string(qj_get_cstdir()), root + "/opt/qvr/cst");
}

// A test that moves the system root after the application directory was
// first asked gets it, and its subdirectories, under the new root (lock files
// in its "tmp" would otherwise go to the machine's /qvr); texts handed out
// before stay readable.
TEST_F(QjInstallDirs, ApplicationDirectoryFollowsTheSystemRoot)
{
    // Copied into a string so that the comparison after the root has moved twice does not depend
    // on the returned storage.
    const std::string first = find_appdir("qvr");
    EXPECT_EQ(first, root + "/qvr");
    // Kept as a raw pointer on purpose: it is read again after the root has moved, which shows
    // that the earlier text was neither freed nor overwritten.
    const char *first_tmp = qj_get_tmpdir();
    ASSERT_NE(first_tmp, nullptr);
    const std::string other = make_temp_dir();
    qj_set_sysroot(other);
    // A null name asks again for the application named before, so a different result can come only
    // from the new root.
    EXPECT_EQ(std::string(find_appdir(nullptr)), other + "/qvr");
    EXPECT_EQ(std::string(qj_get_tmpdir()), other + "/qvr/tmp");
    EXPECT_EQ(std::string(first_tmp), root + "/qvr/tmp");
    qj_set_sysroot(root);
    EXPECT_EQ(std::string(find_appdir(nullptr)), first);
    // With the root unchanged between the two calls, the same pointer must come back.
    EXPECT_EQ(find_appdir(nullptr), find_appdir(nullptr));
    testutil::remove_tree(other);
}

TEST_F(QjInstallDirs, ConsoleApplicationLivesInTheInstallationDirectory)
{
    if (!testutil::in_fresh_process())  // the installation directory is found once per process
        return;
    // The arrays imitate what main receives: writable text and a list ended by a null pointer.
    static char arg0[] = "cvn";
    static char *argv[] = {arg0, nullptr};
    _qjinit("cvn", 1, argv);
    const char *inst = qj_get_installdir();
    ASSERT_NE(inst, nullptr);
    // For "cvn" the application directory is the installation directory itself, not a directory
    // under the system root as for "qvr".
    EXPECT_STREQ(find_appdir(nullptr), inst);
    EXPECT_EQ(std::string(qj_get_cstdir()), std::string(inst) + "/cst");
    EXPECT_EQ(std::string(Dbgcmdpath), std::string(inst) + "/bin/qjdbg.tmp");
}

// Adds one executable and one plain file in root + "/bin" and a PATH that leads there. The tests
// change PATH and the working directory, which belong to the whole process, so a scoped member
// covers each.
class QjInstallSearch : public QjInstallDirs {
protected:
    testutil::ScopedEnv env{"PATH"};
    testutil::ScopedCwd cwd;
    std::string prog;
    void SetUp() override
    {
        // The base step must come first because it creates root, under which the files below are
        // placed.
        QjInstallDirs::SetUp();
        mkdir((root + "/bin").c_str(), 0755);
        prog = root + "/bin/qjprog";
        write_file(prog, "#!/bin/sh\n", 0755);
        write_file(root + "/bin/plain", "data\n", 0644);
        // The three entries are a missing directory, an empty entry and the real one, so the
        // search must get past the first two to find qjprog.
        setenv("PATH", ("/nonexistent::" + root + "/bin").c_str(), 1);
    }
};

TEST_F(QjInstallSearch, ProgramPathIsSearchedForNamesWithoutSlash)
{
    char out[12288];
    ASSERT_EQ(qj_locate_program("qjprog", 0, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), prog);
    // Not executable, or nowhere on the path.
    EXPECT_EQ(qj_locate_program("plain", 0, out, sizeof out), -1);
    EXPECT_EQ(qj_locate_program("missing", 0, out, sizeof out), -1);
    // A name with a slash is taken as it is, through links.
    ASSERT_EQ(symlink(prog.c_str(), (root + "/link").c_str()), 0);
    // The result is the path of the link's target, not the name that was passed in.
    ASSERT_EQ(qj_locate_program((root + "/link").c_str(), 0, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), prog);
    // 12288 characters and the terminator need 12289 bytes, one more than out can hold.
    std::string too_long(12288, 'a');
    EXPECT_EQ(qj_locate_program(too_long.c_str(), 0, out, sizeof out), -1);

    // The working directory is searched last.
    unsetenv("PATH");
    // This local array hides the fixture's member of the same name. The test returns to the saved
    // directory itself, before TearDown removes the tree it had entered.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((root + "/bin").c_str()), 0);
    EXPECT_EQ(qj_locate_program("qjprog", 0, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), prog);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(QjInstallSearch, PrivilegedProgramNeverSearchesTheWorkingDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run with differing real and effective users";
    setenv("PATH", "bin", 1);  // relative, so also the working directory
    ASSERT_EQ(chdir(root.c_str()), 0);
    // User 65534 must be able to reach bin/qjprog. Otherwise missing access alone could make the
    // second search fail, and the test would prove nothing about the privilege rule.
    chmod(root.c_str(), 0755);
    // The user change is made in a child so that the test process keeps its own identity for the
    // remaining tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char out[12288];
        // The same search succeeds first with equal users, which shows that the failure after
        // setresuid comes from the changed identity.
        bool plain = qj_locate_program("qjprog", 0, out, sizeof out) == 0;
        // Real user 0 and effective user 65534 now differ, which is the condition under test. Exit
        // code 3 keeps a failed switch apart from a wrong search result, which gives 1.
        if (setresuid(0, 65534, 0) != 0)
            _exit(3);
        bool privileged = qj_locate_program("qjprog", 0, out, sizeof out) == 0;
        // _exit ends the child without running the fixture's TearDown, which would delete the tree
        // that the parent still uses.
        _exit(plain && !privileged ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status exists only for a child that ended by itself, so this check must precede
    // WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(QjInstallSearch, HardLinkedProgramIsRefusedWithAMessage)
{
    // Both names now share one inode with a link count of two. Unlike a symbolic link, this gives
    // the search no single real path to resolve to.
    ASSERT_EQ(link(prog.c_str(), (root + "/bin/qjprog2").c_str()), 0);
    char out[12288];
    testing::internal::CaptureStderr();
    EXPECT_EQ(qj_locate_program("qjprog2", 0, out, sizeof out), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Binary '" + root +
                       "/bin/qjprog2' is resolved to hardlinks. Therefore it "
                       "is unable to be executed."),
              std::string::npos)
        << err;
}

// A last argument of 1 puts the new text in front with a colon, so "A" becomes "B:A"; with 0 the
// old value is replaced. Prepending to an unset variable gives plain "B" with no stray colon.
TEST(QjInstallEnv, AddToEnvironmentSetsOrPrepends)
{
    unsetenv("QJINSTALL_T");
    EXPECT_EQ(add_to_environment("QJINSTALL_T", "B", 1), 1);
    EXPECT_STREQ(getenv("QJINSTALL_T"), "B");
    setenv("QJINSTALL_T", "A", 1);
    EXPECT_EQ(add_to_environment("QJINSTALL_T", "B", 1), 1);
    EXPECT_STREQ(getenv("QJINSTALL_T"), "B:A");
    EXPECT_EQ(add_to_environment("QJINSTALL_T", "C", 0), 1);
    EXPECT_STREQ(getenv("QJINSTALL_T"), "C");
}

TEST(QjInstallHooks, DebugCheckReturnsAtOnceWithoutARequest)
{
    setenv("QVR_DEBUGPROCS", "qjinstall_test,liblocal", 1);
    Debug_me = 0;
    Force_debug = 0;
    // A wait would loop until Debug_me is cleared, which nothing here does:
    // the test would not end, and it would print the waiting line first.
    testing::internal::CaptureStderr();
    debug_check("/x/liblocal_tests");
    // With Debug_me set, the program name becomes the deciding part. In the call before, both
    // flags were 0, so a similar name in the list was not enough.
    Debug_me = 1;
    debug_check("/x/other.exe");  // no entry begins with "other"
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("waiting to be debugged"),
              std::string::npos);
    EXPECT_EQ(Debug_me, 1);
    Debug_me = 0;
}

// The hook is a plain function without a context argument, so the test steers its answer through
// this global.
int hook_answer;
int pmap_hook()
{
    return hook_answer;
}

TEST(QjInstallHooks, PortmapperHookAndLibraries)
{
    // The answer 0 without a hook must be checked first, because the hook set on the next line
    // stays installed for the rest of the process.
    EXPECT_EQ(check_pmap_cache_enabled(), 0);
    set_pmap_cache_ptr(pmap_hook);
    hook_answer = 1;
    EXPECT_EQ(check_pmap_cache_enabled(), 1);
    hook_answer = 0;
    EXPECT_EQ(check_pmap_cache_enabled(), 0);

    void *routine = reinterpret_cast<void *>(1);
    ASSERT_EQ(dll_find_routine("libm.so.6", "cos", &routine), 1);
    auto cosine = reinterpret_cast<double (*)(double)>(routine);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // routine still holds the address of cos, so the null checked below shows that a failed lookup
    // clears it instead of leaving an old address.
    EXPECT_EQ(dll_find_routine("libm.so.6", "no_such_symbol", &routine), 0);
    EXPECT_EQ(routine, nullptr);
    EXPECT_EQ(dll_find_routine("libno-such-library.so", "cos", &routine), 0);
    // After this the address in cosine may no longer be valid, so it is not called again. The
    // lookup of sin shows that the library can be found anew after the release.
    free_dlls();
    EXPECT_EQ(dll_find_routine("libm.so.6", "sin", &routine), 1);
    free_dlls();
}

// Builds a cores directory with one subdirectory for each program and the core files inside. The
// scoped working directory is needed because locatecore changes into the directory it prepares.
class QjInstallCores : public QjInstallDirs {
protected:
    testutil::ScopedCwd cwd;
    std::string cores;
    void SetUp() override
    {
        QjInstallDirs::SetUp();
        cores = root + "/cores";
        mkdir(cores.c_str(), 0755);
    }
    void add_core(const std::string &program, const std::string &name)
    {
        // The result is ignored because the directory already exists when a program gets its
        // second core.
        mkdir((cores + "/" + program).c_str(), 0755);
        write_file(cores + "/" + program + "/" + name, "core\n");
    }
};

TEST_F(QjInstallCores, NewCoresAreFoundAgainstTheLastListing)
{
    add_core("alpha", "core.1");
    add_core("beta", "core.2");
    add_core("beta", ".hidden");
    // A file directly in the cores directory belongs to no program, so the total below stays at 2.
    write_file(cores + "/stray", "x\n");

    val *fresh = nullptr;
    // The return value is the total of cores present, not of new ones; new ones arrive through the
    // list.
    EXPECT_EQ(find_new_cores(cores.c_str(), &fresh), 2);
    EXPECT_EQ(fresh, nullptr);  // the first run only records
    std::string listing = read_file(cores + "/.qvrcorelist.txt");
    EXPECT_NE(listing.find(cores + "/alpha/core.1\n"), std::string::npos);
    EXPECT_NE(listing.find(cores + "/beta/core.2\n"), std::string::npos);
    EXPECT_EQ(listing.find(".hidden"), std::string::npos);

    add_core("alpha", "core.3");
    // Three cores exist now, but only core.3 is absent from the recorded listing, so the list has
    // a single node. The caller owns it and frees it.
    EXPECT_EQ(find_new_cores(cores.c_str(), &fresh), 3);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::string(fresh->text), cores + "/alpha/core.3");
    EXPECT_EQ(fresh->next, nullptr);
    vallist_free(fresh);
    fresh = nullptr;
    EXPECT_EQ(find_new_cores((root + "/none").c_str(), &fresh), -1);
    EXPECT_EQ(run("ls -A '" + cores + "' | grep -c qvrcorelist"), "1");  // no temp left
}

TEST_F(QjInstallCores, WarningNamesTheProgramsOfNewCores)
{
    add_core("beta", "core.1");
    // The preset text shows that the buffer is emptied even when there is nothing to report.
    char programs[64] = "stale";
    EXPECT_EQ(warn_cores(cores.c_str(), programs, sizeof programs), 0);
    EXPECT_STREQ(programs, "");
    add_core("gamma", "core.9");
    add_core("alpha", "core.2");
    add_core("gamma", "core.10");
    testing::internal::CaptureStderr();
    // Here the return value counts new cores: 3, while the message also gives 4 in total with the
    // recorded beta core. The two gamma cores yield one name, and the names are sorted although
    // gamma was added first.
    EXPECT_EQ(warn_cores(cores.c_str(), programs, sizeof programs), 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(programs, "alpha, gamma");
    EXPECT_NE(err.find(std::string(52, '*') + "."), std::string::npos) << err;
    EXPECT_NE(err.find("New Cores = 3, Total Core Files = 4"), std::string::npos) << err;
    EXPECT_NE(err.find("New Core File Created "), std::string::npos) << err;
    EXPECT_NE(err.find(cores + "/alpha/core.2"), std::string::npos) << err;
    EXPECT_NE(err.find("A core file can indicate a problem in Corvane software."),
              std::string::npos);
}

TEST_F(QjInstallCores, CoreSubdirectoryIsPreparedThroughLinks)
{
    EXPECT_EQ(prepare_coresdir(cores.c_str(), std::string(242, 'p').c_str()), -1);
    // 241 characters is the longest program name accepted; the line above shows that one more is
    // refused.
    EXPECT_EQ(prepare_coresdir(cores.c_str(), std::string(241, 'p').c_str()), 1);
    EXPECT_EQ(prepare_coresdir(nullptr, "x"), -1);

    // A missing path is made; links on the way, relative or absolute, are followed.
    mkdir((root + "/real").c_str(), 0755);
    mkdir((root + "/abs").c_str(), 0755);
    ASSERT_EQ(symlink("real", (root + "/rel").c_str()), 0);
    ASSERT_EQ(symlink((root + "/abs").c_str(), (root + "/real/abslink").c_str()), 0);
    std::string via = root + "/rel/abslink/deep";
    // rel leads to real, abslink leads on to root + "/abs", and the missing "deep" is made there.
    // Of the program path only the last part counts, so the result is root + "/abs/deep/prog".
    EXPECT_EQ(prepare_coresdir(via.c_str(), "/usr/sbin/prog"), 1);
    struct stat sb;
    ASSERT_EQ(stat((root + "/abs/deep/prog").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(root + "/abs/deep/prog/.qvr"), "skip: *\n");

    // A link whose target is longer than a file name is followed whole, never cut short.
    const std::string x(150, 'x'), y(150, 'y');
    ASSERT_EQ(mkdir((root + "/" + x).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/" + x + "/" + y).c_str(), 0755), 0);
    // The target is 150 + 1 + 150 = 301 characters, more than the 255 allowed for one file name,
    // although each part alone fits.
    ASSERT_EQ(symlink((x + "/" + y).c_str(), (root + "/long").c_str()), 0);
    EXPECT_EQ(prepare_coresdir((root + "/long/c").c_str(), "prog"), 1);
    EXPECT_EQ(stat((root + "/" + x + "/" + y + "/c/prog").c_str(), &sb), 0);
    // Only y may stand here; a target cut short would have left a second directory with a
    // shortened name.
    EXPECT_EQ(run("ls '" + root + "/" + x + "'"), y);

    // A link cycle or a file on the way fails.
    ASSERT_EQ(symlink("loop2", (root + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (root + "/loop2").c_str()), 0);
    EXPECT_EQ(prepare_coresdir((root + "/loop1").c_str(), "prog"), -1);
    write_file(root + "/file", "x\n");
    EXPECT_EQ(prepare_coresdir((root + "/file").c_str(), "prog"), -1);
}

TEST_F(QjInstallCores, OldCoreIsRenamedByItsDate)
{
    std::string sub = cores + "/prog";
    ASSERT_EQ(prepare_coresdir(cores.c_str(), "prog"), 1);
    write_file(sub + "/core", "1\n");
    // The suffix comes from the core's status change time, in the form mm.dd.yy. It is read now
    // because the next call renames the file.
    std::string date = run("date -d @$(stat -c %Z '" + sub + "/core') +%m.%d.%y");
    ASSERT_EQ(prepare_coresdir(cores.c_str(), "prog"), 1);
    EXPECT_EQ(read_file(sub + "/prog." + date), "1\n");
    write_file(sub + "/core", "2\n");
    ASSERT_EQ(prepare_coresdir(cores.c_str(), "prog"), 1);
    // The dated name was already taken, so the second core gets ".0" added and the first keeps its
    // content.
    EXPECT_EQ(read_file(sub + "/prog." + date + ".0"), "2\n");
    EXPECT_EQ(read_file(sub + "/prog." + date), "1\n");
}

TEST_F(QjInstallCores, LocatecoreEntersTheSubdirectory)
{
    // The extension is dropped whatever its case, while the rest of the name keeps its own:
    // "Daemon.EXE" gives "Daemon".
    EXPECT_EQ(locatecore(cores.c_str(), "Daemon.EXE"), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // getcwd returns a path without links, so the expected path is resolved in the same way.
    EXPECT_EQ(std::string(cwd), run("readlink -f '" + cores + "/Daemon'"));
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &lim), 0);
    // Raising the hard limit needs privilege, so an unlimited core size can be expected only for
    // root.
    if (geteuid() == 0) {
        EXPECT_EQ(lim.rlim_cur, RLIM_INFINITY);
    }
    write_file(root + "/file", "x\n");
    EXPECT_EQ(locatecore((root + "/file").c_str(), "prog"), -2);
}

// The program's directory lies in a cores directory every user may write:
// what another user planted under its name is neither followed, entered,
// filled nor given mode 01777 by krixmysqlclient's later step.
TEST_F(QjInstallCores, APlantedProgramDirectoryIsRefusedWithItsTargetWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    // A known starting directory makes it possible to check below that a refused locatecore has
    // not moved the process.
    chdir(root.c_str());
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        const std::string program = "prog" + std::to_string(n);
        // The number advances here, after program has used it, so each row has its own program
        // name and room with the same number.
        const std::string room = root + "/room" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        testutil::planted plant(row.kind, cores + "/" + program, room, true);
        ASSERT_TRUE(plant.ok()) << row.name;
        EXPECT_EQ(prepare_coresdir(cores.c_str(), program.c_str()), -1) << row.name;
        EXPECT_EQ(locatecore(cores.c_str(), program.c_str()), -2) << row.name;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(std::string(cwd), run("readlink -f '" + root + "'")) << row.name;
        // The later step is called directly as well, since it must refuse the planted name without
        // relying on the earlier refusals.
        EXPECT_NE(qj_shared_dir((cores + "/" + program).c_str(), 01777, QJ_SHARED_SET_MODE,
                                nullptr),
                  0)
            << row.name;
        EXPECT_EQ(plant.changed(), "") << row.name;
    }
}

TEST_F(QjInstallCores, NamesPlantedInsideTheProgramsDirectoryAreLeftAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    ASSERT_EQ(prepare_coresdir(cores.c_str(), "prog"), 1);
    ASSERT_EQ(unlink((cores + "/prog/.qvr").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/room").c_str(), 0755), 0);
    // The marker file is replaced by a link to a missing target. Preparing the directory again
    // still succeeds, but creating the file through that link would show up in changed().
    testutil::planted marker(testutil::plant_kind::dangling_link, cores + "/prog/.qvr",
                             root + "/room");
    ASSERT_TRUE(marker.ok());
    EXPECT_EQ(prepare_coresdir(cores.c_str(), "prog"), 1);
    EXPECT_EQ(marker.changed(), "");
    // The listing of the cores directory: a FIFO is not read (no hang), a link not written;
    // the listing is written whole under a fresh name and the FIFO moved aside as it was.
    mkdir((root + "/room2").c_str(), 0755);
    testutil::planted listing(testutil::plant_kind::fifo, cores + "/.qvrcorelist.txt",
                              root + "/room2");
    // This name carries the process id, as a predictable temporary name would, so writing through
    // it would alter the link's target.
    testutil::planted temp(testutil::plant_kind::link,
                           cores + "/.qvrcorelist.txt." + std::to_string(getpid()),
                           root + "/room2");
    ASSERT_TRUE(listing.ok() && temp.ok());
    val *fresh = nullptr;
    EXPECT_GE(find_new_cores(cores.c_str(), &fresh), 0);
    vallist_free(fresh);
    EXPECT_EQ(temp.changed(), "");
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and report on its target.
    ASSERT_EQ(lstat((cores + "/.qvrcorelist.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    // Counts entries that have the aside prefix, are still FIFOs and still belong to the other
    // user. Exactly one shows that the planted FIFO was moved, not replaced or duplicated.
    int asides = 0;
    for (const auto &e : std::filesystem::directory_iterator(cores))
        if (e.path().filename().string().rfind(".qvrcorelist.txt.refused.", 0) == 0 &&
            lstat(e.path().c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
            st.st_uid == testutil::kOtherUid)
            ++asides;
    EXPECT_EQ(asides, 1);
}

TEST_F(QjInstallCores, ConsoleCoresDirectoryIsKnownByName)
{
    char out[4096] = "x";
    // The name alone is not enough: while the directory does not exist the answer is 0 and the
    // buffer is emptied.
    EXPECT_EQ(guess_coredir_byappname("cvnd", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(system(("mkdir -p '" + root + "/opt/qjmoconvane/cores'").c_str()), 0);
    EXPECT_EQ(guess_coredir_byappname("cvnd", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), root + "/opt/qjmoconvane/cores");
    char small[8] = "x";
    // The path does not fit into 8 bytes, so the call fails with an empty text instead of handing
    // out a shortened path.
    EXPECT_EQ(guess_coredir_byappname("cvnd", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(guess_coredir_byappname("qvr", out, sizeof out), 0);
}

}  // namespace
