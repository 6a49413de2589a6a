// Commands under a pseudo terminal: the command record's checks, the command
// text for messages, real scripts run to their end (output relayed, prompt
// answered, failures and ends by a signal reported, an interruption stopping
// the child), and as whom commands run.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemblo/ensb_backup.h"
#include "ensemblo/ensb_cmd.h"
#include "messages/errtype.h"
#include "module/app/tqv_client.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

// Drives the command runner with parameter lists and small shell scripts, and checks message
// numbers, exit codes and side effects. Tests fill a CmdList and hand its list to
// ensb_build_cmd_env; Script writes a body to disk, builds the record from its path, runs it and
// tears it down, returning the message number and keeping the text in err_text. A null errinfo
// means success, which number_of turns into 0. The interruption test shares a marker path with the
// hook it installs, so the path must be set before the run and the hook cleared afterwards.
struct CmdList {
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    CmdList()
    {
        EXPECT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(list, KRIX_ENSB_Parms_Defs), nullptr);
    }
    ~CmdList() { tqv_parms_list_destroy(list); }
    void set(const char *name, const char *value)
    {
        EXPECT_EQ(tqv_parms_list_set(list, name, value), nullptr) << name;
    }
    void set_password(const char *clear)
    {
        // The list holds the password encrypted, while the built record shows it in clear again.
        // ASSERT_EQ leaves just this helper when the encryption fails, so the calling test goes on
        // without the setting.
        char *encrypted = nullptr;
        ASSERT_EQ(tqv_encrypt(nullptr, clear, &encrypted), nullptr);
        set("USER_PSWD", encrypted);
        free(encrypted);
    }
};

int number_of(errinfo *err)
{
    return err ? err->structext.id : 0;
}

std::vector<std::string> strings(char **vector)
{
    // A null vector and an empty one both give an empty result, so a test that cares about the
    // difference compares the pointer itself, as is done for envp.
    std::vector<std::string> out;
    for (char **v = vector; v && *v; v++)
        out.push_back(*v);
    return out;
}

TEST(EnsbCmd, CommandTextsWithShellCharactersAreRefused)
{
    // The texts cover the characters ; & > < | $ one after another, in an otherwise plain command.
    // The refusal has to come before a record exists, so env stays null.
    for (const char *text : {"/bin/backup.sh; rm -rf /", "/bin/b.sh && x", "/bin/b.sh > /etc/x",
                             "/bin/b.sh < in", "/bin/b.sh | cat", "/bin/b.sh $HOME"}) {
        CmdList parms;
        ensb_cmd_env_t *env = nullptr;
        errinfo *err = ensb_build_cmd_env(nullptr, "postgres", text, parms.list, &env);
        EXPECT_EQ(number_of(err), 181184) << text;
        EXPECT_EQ(env, nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(err->text, "The parameter 'QVR_BACKUP_SCRIPT' does not support these "
                                "characters ';&<>|$' in the setting.\n");
    }
    CmdList parms;
    ensb_cmd_env_t *env = nullptr;
    // Double and single quotes both hold a phrase together and are dropped, so this text splits
    // into four arguments. argc does not count the null that ends argv.
    ASSERT_EQ(ensb_build_cmd_env(nullptr, "postgres", "/opt/b.sh \"two words\" 'x y' -v",
                                 parms.list, &env),
              nullptr);
    EXPECT_EQ(strings(env->argv),
              (std::vector<std::string>{"/opt/b.sh", "two words", "x y", "-v"}));
    EXPECT_EQ(env->argc, 4);
    EXPECT_STREQ(env->user, "postgres");
    EXPECT_EQ(env->envp, nullptr);
    ensb_destory_cmd_env(nullptr, &env);
    EXPECT_EQ(env, nullptr);
    // A blank command is no error but yields no record either, so a null error alone does not
    // prove that env can be used.
    EXPECT_EQ(ensb_build_cmd_env(nullptr, nullptr, "   ", parms.list, &env), nullptr);
    EXPECT_EQ(env, nullptr);
}

// Either setting alone is refused with 181185, and the message names the one that is missing.
TEST(EnsbCmd, PasswordAndPromptComeTogether)
{
    {
        CmdList parms;
        parms.set_password("s3cret");
        ensb_cmd_env_t *env = nullptr;
        errinfo *err = ensb_build_cmd_env(nullptr, nullptr, "/bin/true", parms.list, &env);
        ASSERT_EQ(number_of(err), 181185);
        EXPECT_NE(std::string(err->text).find("'USER_PSWD_PROMPT'"), std::string::npos);
    }
    {
        CmdList parms;
        parms.set("USER_PSWD_PROMPT", "Password:");
        ensb_cmd_env_t *env = nullptr;
        errinfo *err = ensb_build_cmd_env(nullptr, nullptr, "/bin/true", parms.list, &env);
        ASSERT_EQ(number_of(err), 181185);
        // The closing quote is part of the search: 'USER_PSWD_PROMPT' would not match it, so the
        // message must name the password itself.
        EXPECT_NE(std::string(err->text).find("'USER_PSWD'"), std::string::npos);
    }
    CmdList parms;
    parms.set_password("s3cret");
    parms.set("USER_PSWD_PROMPT", "Password:");
    val *env_list = vallist_build("PGPORT=5433", "LANG=C", nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms.list, "QVR_ENV_LIST", env_list), nullptr);
    // The values are freed before the build reads the setting, so the test counts on the parameter
    // list having its own copy.
    vallist_free(env_list);
    ensb_cmd_env_t *env = nullptr;
    ASSERT_EQ(ensb_build_cmd_env(nullptr, nullptr, "/bin/true", parms.list, &env), nullptr);
    EXPECT_STREQ(env->password, "s3cret");
    EXPECT_STREQ(env->prompt, "Password:");
    EXPECT_EQ(strings(env->envp), (std::vector<std::string>{"PGPORT=5433", "LANG=C"}));
    ensb_destory_cmd_env(nullptr, &env);
}

TEST(EnsbCmd, CommandLinesForMessages)
{
    struct {
        std::vector<const char *> args;
        const char *line;
    } rows[] = {
        {{"/bin/b.sh", "-x"}, "/bin/b.sh -x"},
        {{"/bin/b.sh", "a b", "say \"hi\""}, "/bin/b.sh \"a b\" \"say \\\"hi\\\"\""},
        {{"/bin/b.sh", "it's", "tab\there"}, "/bin/b.sh \"it's\" \"tab\there\""},
        {{"/bin/b.sh", "back\\slash"}, "/bin/b.sh back\\slash"},
        {{"/bin/b.sh", "q\"\\"}, "/bin/b.sh \"q\\\"\\\\\""},
    };
    for (auto &row : rows) {
        std::vector<char *> argv;
        for (const char *a : row.args)
            argv.push_back(const_cast<char *>(a));
        // The function gets no count, so the null is what ends the vector.
        argv.push_back(nullptr);
        char *text = nullptr;
        ensb_argv_to_cmdline(&text, argv.data());
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, row.line);
        free(text);
    }
    char *none[] = {nullptr};
    // The odd starting pointer shows that an empty vector makes the function write null, not
    // merely leave the output alone.
    char *text = reinterpret_cast<char *>(1);
    ensb_argv_to_cmdline(&text, none);
    EXPECT_EQ(text, nullptr);
}

// A script in a fresh directory, run through the command runner.
struct Script {
    // Members are initialised in the order of their declaration, so dir has to stand before path,
    // which is made from it.
    std::string dir = testutil::make_temp_dir("ensbcmd.");
    std::string path = dir + "/run.sh";
    std::string err_text;
    explicit Script(const std::string &body)
    {
        // The stream is a temporary and closes at the end of this statement. A script still open
        // for writing could not be executed (ETXTBSY).
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        // Other users must be able to enter the directory, since one test runs its script as
        // postgres.
        chmod(dir.c_str(), 0755);
    }
    // Returns 0 or the number of the first error, from the build or from the run; a failed build
    // skips the run. Each call makes its own record, so one Script can be run several times.
    int run(CmdList &parms, int answer_prompt = 0, const spawn_user_context *user = nullptr,
            int dry_run = 0)
    {
        ensb_cmd_env_t *env = nullptr;
        errinfo *err = ensb_build_cmd_env(nullptr, nullptr, path.c_str(), parms.list, &env);
        if (!err) {
            ensb_parms_t *record = nullptr;
            ensb_parms_create(&record);
            record->quiet = 1;
            err = ensb_run_command(nullptr, record, env, user, 0, dry_run, answer_prompt);
            ensb_parms_destroy(nullptr, &record);
            ensb_parms_free(&record);
        }
        // Also reached after a failed build, when env may still be null.
        ensb_destory_cmd_env(nullptr, &env);
        // Emptied on success, so the text of an earlier run of the same Script does not linger.
        err_text = err && err->text ? err->text : "";
        return number_of(err);
    }
};

TEST(EnsbCmd, AFailingScriptReportsItsLastOutputAndExitCode)
{
    // The pause lets the two lines arrive apart. The message must quote the later one, and without
    // its line end, since the full stop follows the text directly.
    Script script("echo first line\nsleep 0.2\necho second line\nexit 2\n");
    CmdList parms;
    EXPECT_EQ(script.run(parms), 182247);
    EXPECT_NE(script.err_text.find("Exit code: 2. Error: second line."), std::string::npos)
        << script.err_text;
    Script ok("echo fine\nexit 0\n");
    EXPECT_EQ(ok.run(parms), 0) << ok.err_text;
}

TEST(EnsbCmd, AScriptEndedByASignalIsAFailure)
{
    // The shell kills itself with signal 9. It is reported in the shell's manner as 128 + 9 = 137,
    // under the same number as an ordinary failure.
    Script script("echo going\nkill -9 $$\n");
    CmdList parms;
    EXPECT_EQ(script.run(parms), 182247) << script.err_text;
    EXPECT_NE(script.err_text.find("Exit code: 137."), std::string::npos) << script.err_text;
}

TEST(EnsbCmd, ThePromptIsAnsweredOnTheTerminal)
{
    // Like pg_basebackup -W: the prompt inside a longer line, the answer read
    // without echo; the script proves what it got by its exit status.
    Script script("printf 'connecting... Password: '\nstty -echo\nread answer\nstty echo\n"
                  "[ \"$answer\" = 's3cret' ] && exit 0\nexit 3\n");
    CmdList parms;
    parms.set_password("s3cret");
    parms.set("USER_PSWD_PROMPT", "Password:");
    EXPECT_EQ(script.run(parms, 1), 0) << script.err_text;
    // Has something to find only when the run above failed, because err_text is empty after a
    // success.
    EXPECT_EQ(script.err_text.find("s3cret"), std::string::npos);
}

TEST(EnsbCmd, ADryRunStartsNothing)
{
    Script script("touch \"$(dirname \"$0\")/ran\"\n");
    CmdList parms;
    EXPECT_EQ(script.run(parms, 0, nullptr, 1), 0);
    EXPECT_NE(access((script.dir + "/ran").c_str(), F_OK), 0);
    // The real run shows that the script does create the file, which gives its absence after the
    // dry run a meaning.
    EXPECT_EQ(script.run(parms), 0);
    EXPECT_EQ(access((script.dir + "/ran").c_str(), F_OK), 0);
}

// Kept at file level because the hook is a plain function without arguments.
std::string Stop_marker;

errinfo *stop_when_marked()
{
    if (access(Stop_marker.c_str(), F_OK) == 0)
        return msg_create(180066, 53000, "Received the signal %d.\n", ARGDESC_INT, "15");
    return nullptr;
}

TEST(EnsbCmd, AnInterruptionStopsTheScriptAndItsChildren)
{
    // Both process ids are written before the stop file appears, so an interruption cannot come
    // before the test has something to read. The final wait keeps the shell alive beside its
    // sleeping child.
    Script script("echo $$ > \"$(dirname \"$0\")/pid\"\nsleep 600 &\necho $! > "
                  "\"$(dirname \"$0\")/child\"\ntouch \"$(dirname \"$0\")/stop\"\nwait\n");
    Stop_marker = script.dir + "/stop";
    ensb_interrupt_hook = stop_when_marked;
    CmdList parms;
    int number = script.run(parms);
    // Cleared before the checks: a failing ASSERT below returns at once and would leave the hook
    // set for later tests.
    ensb_interrupt_hook = nullptr;
    EXPECT_EQ(number, 180066) << script.err_text;
    for (const char *name : {"/pid", "/child"}) {
        pid_t pid = static_cast<pid_t>(atoi(testutil::read_file(script.dir + name).c_str()));
        // atoi gives 0 for an empty or unreadable number, and 0 names no process to look for.
        ASSERT_GT(pid, 0) << name;
        // A killed process may still be on its way out: wait for its exit
        // (bounded only against a hang), then it is gone or at most a zombie
        // of an init that has not reaped it yet.
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        // A pidfd becomes readable when its process exits, and unlike waitpid it works for a
        // grandchild such as the sleep. A negative value means that the process is gone or the
        // call unavailable; then the /proc check below decides alone.
        if (pidfd >= 0) {
            pollfd exited{pidfd, POLLIN, 0};
            EXPECT_EQ(poll(&exited, 1, 60000), 1) << name << " still runs";
            close(pidfd);
        }
        // In the stat line the state letter follows the command name in parentheses, so ") Z "
        // marks a zombie.
        std::string state = testutil::read_file("/proc/" + std::to_string(pid) + "/stat");
        EXPECT_TRUE(state.empty() || state.find(") Z ") != std::string::npos) << name << state;
    }
}

TEST(EnsbCmd, PrivilegeIsReadWithoutTouchingTheProcessGroups)
{
    std::vector<gid_t> before(256);
    // getgroups returns how many entries it filled in, and the vector is cut to that length so
    // that the comparison sees real groups only.
    before.resize(static_cast<size_t>(getgroups(256, before.data())));
    struct {
        const char *user;
        int privileged;
    } rows[] = {{"root", 1}, {"nobody", 0}, {"postgres", 0}};
    for (auto &row : rows) {
        // Neither expected value, so a call that leaves its output untouched fails.
        int privileged = -1;
        EXPECT_EQ(ensb_check_os_privilege_by_name(nullptr, row.user, &privileged), nullptr);
        EXPECT_EQ(privileged, row.privileged) << row.user;
    }
    std::vector<gid_t> after(256);
    after.resize(static_cast<size_t>(getgroups(256, after.data())));
    EXPECT_EQ(before, after);
}

TEST(EnsbCmd, AsWhomCommandsRun)
{
    // Starting a command as postgres takes root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    spawn_user_context *user = nullptr;
    EXPECT_EQ(number_of(ensb_create_user_context(nullptr, nullptr, &user)), 181051);
    EXPECT_EQ(user, nullptr);
    ASSERT_EQ(ensb_create_user_context(nullptr, "postgres", &user), nullptr);
    ASSERT_NE(user, nullptr);
    // Compares the effective with the real user id as well as the name, so a half-made switch
    // fails. The output of id then ends up in the message.
    Script script("[ \"$(id -un)\" = postgres ] && [ \"$(id -u)\" = \"$(id -ru)\" ] && exit 0\n"
                  "id\nexit 4\n");
    CmdList parms;
    EXPECT_EQ(script.run(parms, 0, user), 0) << script.err_text;
    ensb_destory_user_context(nullptr, user);
    // An unprivileged caller may only run commands as itself.
    pid_t pid = fork();
    // Privileges are dropped in a child because root cannot get them back after setuid. Groups go
    // first and the user last, since an ordinary user may no longer change groups. The ids must be
    // those of nobody, the name taken for the caller itself below.
    if (pid == 0) {
        setgroups(0, nullptr);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        spawn_user_context *other = nullptr;
        int other_user = number_of(ensb_create_user_context(nullptr, "postgres", &other));
        int same_user = number_of(ensb_create_user_context(nullptr, "nobody", &other));
        // For the caller's own user the result is success without a context, so other stays null.
        // _exit keeps the child out of the test framework's exit handling; 10 means the drop
        // failed, 11 a wrong answer.
        _exit(other_user == 181052 && same_user == 0 && !other ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

TEST(EnsbCmd, TheScriptLearnsItsTargetDirectory)
{
    CmdList parms;
    val *env_list = vallist_build("PGPORT=5433", nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms.list, "QVR_ENV_LIST", env_list), nullptr);
    vallist_free(env_list);
    Script script("[ \"$ENSB_MOUNT_DIR\" = /mnt/ensb/abc ] && [ \"$PGPORT\" = 5433 ] && exit 0\n"
                  "env\nexit 5\n");
    ensb_cmd_env_t *env = nullptr;
    ASSERT_EQ(ensb_build_cmd_env(nullptr, nullptr, script.path.c_str(), parms.list, &env), nullptr);
    ensb_parms_t *record = nullptr;
    ensb_parms_create(&record);
    record->quiet = 1;
    record->mount_info->mount_point = strdup("/mnt/ensb/abc");
    // Has to come between build and run: it adds the directory to env->envp, which the child gets
    // as its environment, behind the configured entries.
    ASSERT_EQ(ensbbackup_update_target_dir(nullptr, record, env), nullptr);
    EXPECT_EQ(strings(env->envp),
              (std::vector<std::string>{"PGPORT=5433", "ENSB_MOUNT_DIR=/mnt/ensb/abc"}));
    errinfo *err = ensb_run_command(nullptr, record, env, nullptr, 0, 0, 0);
    EXPECT_EQ(err, nullptr) << (err ? err->text : "");
    ensb_destory_cmd_env(nullptr, &env);
    ensb_parms_destroy(nullptr, &record);
    ensb_parms_free(&record);
}

}  // namespace

TEST(EnsbCmd, AClosedChildTerminalIsTheEndOfItsOutputAndOtherReadErrorsFail)
{
    // Non-blocking, so that a read with nothing to deliver returns at once and does not hang the
    // test.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int child = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(child, 0);
    // Reading a directory fails with EISDIR, which gives a true read error without a broken
    // terminal.
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    char buf[64];
    EXPECT_EQ(ensb_read_child_pty(nullptr, master, buf, sizeof buf, 1), 0) << "nothing ready";
    close(child);
    // Once the last child-side descriptor is closed, Linux answers a read of the master with EIO.
    // That counts as the end of the output and gives 0, the same result as nothing ready; -1 is
    // kept for other errors.
    EXPECT_EQ(ensb_read_child_pty(nullptr, master, buf, sizeof buf, 1), 0) << "child side closed";
    EXPECT_EQ(ensb_read_child_pty(nullptr, dir, buf, sizeof buf, 1), -1) << "a read error";
    close(dir);
    close(master);
}
