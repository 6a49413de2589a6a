// The browse shell: command lookup by prefix, word splitting with quotes, escapes and
// wildcards over the tree, and the add, delete, cd and list commands.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <string>
#include <thread>
#include <vector>

#include "qvr/browser/shell/browse_shell.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/tests/index_standin.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "messages/locale.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

using browser_test::BrowsePath;
using browser_test::Index;
using browser_test::posted;

namespace {

// The index holds two small directories, and the tree is filled from it as commands ask for
// entries. /e/f is the one file given a save time of its own, 300, which lets the list and version
// tests tell it from the others saved at 10.
struct BrowseShell : BrowsePath {
    void SetUp() override
    {
        BrowsePath::SetUp();
        browser_test::ListDirectories = true;
        dir("/d");
        file("/d/a.c");
        file("/d/b.c");
        file("/d/notes");
        dir("/d/sub");
        file("/d/sub/x");
        dir("/e");
        file("/e/f", 300);
        // Relative names in the tests, such as d/sub, resolve against this directory, and cd
        // changes it in state that outlives a single command.
        qj_strlcpy(recover_state_get()->browse_dir, "/", RECOVER_PATH_MAX);
    }
    bool has(const char *text)
    {
        for (const std::string &p : posted())
            if (p.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The words come back as the result and the success of the parse goes to ok, so ok has to be
    // read before the next call overwrites it.
    std::vector<std::string> words_of(const char *line)
    {
        std::vector<std::string> w;
        ok = parse_cmd(line, w);
        return w;
    }
    bool ok = false;
};

}  // namespace

TEST_F(BrowseShell, CommandsByPrefix)
{
    struct {
        const char *word;
        const char *name;  // none: no command
        // The match ignores case and takes any prefix that fits one command. One that fits
        // several, such as l for list, ls, ll and lf, is refused with a message. In DIR/W the
        // command ends at the slash.
        const char *message;
    } rows[] = {{"he", "help", nullptr},
                {"hel", "help", nullptr},
                {"HELP", "help", nullptr},
                {"l", nullptr, "l: is ambiguous:"},
                {"d", nullptr, "d: is ambiguous:"},
                {"DIR/W", "dir", nullptr},
                {"ls", "ls", nullptr},
                {"xyz", nullptr, "xyz: Command not found."},
                {"?", "?", nullptr},
                {"q", "quit", nullptr}};
    for (const auto &row : rows) {
        posted().clear();
        const cmd_entry *e = lookup_cmd(row.word);
        // Both sides become text, so a word without a command compares as (none) and a null result
        // is not dereferenced.
        EXPECT_EQ(e ? std::string(e->name) : std::string("(none)"), row.name ? row.name : "(none)")
            << row.word;
        if (row.message) {
            EXPECT_TRUE(has(row.message)) << row.word;
        }
    }
}

TEST_F(BrowseShell, WordsWithQuotesEscapesAndWildcards)
{
    // Inside double quotes an escaped quote does not end the word, and its backslash stays.
    // Outside quotes the backslash before the blank is dropped and joins e and f into one word.
    EXPECT_EQ(words_of("ls 'a b' \"c\\\"d\" e\\ f"),
              (std::vector<std::string>{"ls", "a b", "c\\\"d", "e f"}));
    EXPECT_TRUE(ok);
    posted().clear();
    words_of("ls 'open");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has("Unmatched '."));
    EXPECT_EQ(words_of("add /d/*.c"), (std::vector<std::string>{"add", "/d/a.c", "/d/b.c"}));
    qj_strlcpy(recover_state_get()->browse_dir, "/d", RECOVER_PATH_MAX);
    // A wildcard may stand in a directory component too, and a relative pattern gives relative
    // names: sub/x, not /d/sub/x.
    EXPECT_EQ(words_of("add s?b/*"), (std::vector<std::string>{"add", "sub/x"}));
    posted().clear();
    words_of("add *.none");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has("*.none: No match."));
    // A blank line gives no words and no success, so the caller has no command to look up.
    EXPECT_EQ(words_of("   "), std::vector<std::string>{});
    EXPECT_FALSE(ok);
    EXPECT_EQ(words_of("ls a '' b"), (std::vector<std::string>{"ls", "a"}));
    EXPECT_TRUE(ok);
}

TEST_F(BrowseShell, AddMarksAndDeleteUnmarks)
{
    // The missing name is reported, but the command goes on and still marks the two files that the
    // wildcard found.
    ASSERT_TRUE(run_cmd_line("add /d/*.c /d/missing"));
    EXPECT_TRUE(has("/d/missing not in index"));
    EXPECT_TRUE(has("2 file(s) marked for recovery"));
    browse_entry *r = recover_state_get()->browse_root;
    EXPECT_EQ(count_marked(r), 2u);
    // The common path is the deepest directory holding all marked entries, here with its trailing
    // separator.
    EXPECT_STREQ(recover_state_get()->common_path, "/d/");
    ASSERT_TRUE(run_cmd_line("delete /d/a.c"));
    EXPECT_EQ(count_marked(r), 1u);
    posted().clear();
    // An unmarked name is only a message. run_cmd_line still returns true, which means the shell
    // goes on.
    ASSERT_TRUE(run_cmd_line("delete /d/notes"));
    EXPECT_TRUE(has("/d/notes is not on the recover list"));
    ASSERT_TRUE(run_cmd_line("list -c"));
    EXPECT_TRUE(has("1 file(s) marked for recovery"));
}

TEST_F(BrowseShell, ListShowsMarkedEntriesWithTheirSaveTimes)
{
    ASSERT_TRUE(run_cmd_line("add -q /d/a.c /e/f"));
    // Two buffers are needed because both formatted times are used in one expression, where the
    // second call would overwrite a shared one.
    char when10[600], when300[600];
    const std::string want = std::string("/d/a.c @ ") + i18n_date_time(10, when10, sizeof when10) +
                             "\n/e/f @ " + i18n_date_time(300, when300, sizeof when300) + "\n";
    const std::string count = "2 file(s) marked for recovery\n";
    const struct {
        const char *line;
        std::string out;
    } rows[] = {{"list", want + count}, {"list -s", want + count}, {"list -c", count}};
    for (const auto &r : rows) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(run_cmd_line(r.line));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.line;
    }
}

TEST_F(BrowseShell, DeleteOfTwoMarkedVersionsKeepsOneReadAgain)
{
    ASSERT_TRUE(run_cmd_line("add -q /e/f"));
    browse_entry *e = lookupentry("/e", 0, 0);
    ASSERT_NE(e, nullptr);
    browse_entry *older = make("f", false, 100);
    // dirsortadd may return another entry than the one passed in, so the mark is set on what it
    // returns.
    older = dirsortadd(e, older);
    older->e_flags |= E_MARKED;
    ASSERT_EQ(child_names(e), (std::vector<std::string>{"f", "f"}));
    // Only version 300 is in the index, while the older one was put into the tree by hand. Both
    // marked versions are taken out and f is read anew, so what remains is 300 without a mark,
    // even though 100 was there too.
    ASSERT_TRUE(run_cmd_line("delete /e/f"));
    EXPECT_EQ(child_names(e), (std::vector<std::string>{"f"}));
    EXPECT_EQ(e->e_child->e_savetime, 300) << "the remaining version is read again";
    EXPECT_FALSE(e->e_child->e_flags & E_MARKED);
}

TEST_F(BrowseShell, ChangingTheBrowseDirectory)
{
    posted().clear();
    ASSERT_TRUE(run_cmd_line("cd /d/notes"));
    EXPECT_TRUE(has("/d/notes is not a directory"));
    ASSERT_TRUE(run_cmd_line("cd /nowhere"));
    EXPECT_TRUE(has("/nowhere: No such file or directory"));
    // Neither failed cd may move the browse directory, or the relative cd that follows would start
    // from the wrong place.
    EXPECT_STREQ(recover_state_get()->browse_dir, "/");
    ASSERT_TRUE(run_cmd_line("cd d/sub"));
    EXPECT_STREQ(recover_state_get()->browse_dir, "/d/sub");
    // Without a name, add takes the browse directory itself, so the count covers sub and the x
    // below it.
    ASSERT_TRUE(run_cmd_line("add"));
    EXPECT_EQ(count_marked(recover_state_get()->browse_root), 2u) << "the directory and its file";
    posted().clear();
    ASSERT_TRUE(run_cmd_line("debug x"));
    EXPECT_TRUE(has("usage: debug"));
    ASSERT_TRUE(run_cmd_line("debug 0"));
    EXPECT_TRUE(has("debugging off"));
    // quit is the one command here for which run_cmd_line returns false, which tells the caller to
    // stop.
    EXPECT_FALSE(run_cmd_line("quit"));
    // The recover state is shared by the whole process, so the cancel mark is cleared before a
    // later test runs a shell.
    recover_state_get()->cancel = 0;
}

namespace {

// The shell as a user drives it: a script of lines on standard input, both output
// streams captured whole.
struct ShellScript : BrowseShell {
    // Both are replaced by each run. Posted messages are not cleared by run, so a test that checks
    // for new ones clears them itself.
    std::string out, err;
    void run(const std::string &script)
    {
        char name[] = "/tmp/browse_shell_script.XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
        lseek(fd, 0, SEEK_SET);
        // The open descriptor keeps the file alive after its name is gone, so nothing is left
        // behind even if the test stops early.
        unlink(name);
        int saved = dup(0);
        dup2(fd, 0);
        close(fd);
        // Standard input now reads another file, but its stdio buffer and end-of-file flag belong
        // to the earlier one. Without both resets the shell could read old text or see the end at
        // once.
        __fpurge(stdin);
        clearerr(stdin);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        runcmdshell();
        // Text still in the stdio buffers has to be written out before the captured output is
        // collected.
        fflush(stdout);
        fflush(stderr);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        dup2(saved, 0);
        close(saved);
        __fpurge(stdin);  // what a quit left unread is not the next script's
        clearerr(stdin);
        recover_state_get()->cancel = 0;
    }
    // Prompts go to the error stream, one for each line the shell is about to read, so their
    // number shows how far it read.
    int prompts() const
    {
        int n = 0;
        for (size_t at = err.find("recover> "); at != std::string::npos;
             at = err.find("recover> ", at + 1))
            n++;
        return n;
    }
};

}  // namespace

// Standard input from a pipe the test writes while the shell runs.
struct ShellPipe : BrowseShell {
    // -1 marks an end that is not open. TearDown closes the write end only if the test has not
    // done so already.
    int pipe_fd[2] = {-1, -1};
    int saved = -1;
    void SetUp() override
    {
        BrowseShell::SetUp();
        ASSERT_EQ(0, pipe(pipe_fd));
        saved = dup(0);
        dup2(pipe_fd[0], 0);
        // Descriptor 0 is now the read end, so the extra copy is not needed.
        close(pipe_fd[0]);
        __fpurge(stdin);
        clearerr(stdin);
    }
    void TearDown() override
    {
        if (pipe_fd[1] >= 0)
            close(pipe_fd[1]);
        // The real standard input is put back before the base class cleans up, and the buffer and
        // flags are reset once more so that nothing from the pipe reaches the next test.
        dup2(saved, 0);
        close(saved);
        __fpurge(stdin);
        clearerr(stdin);
        recover_state_get()->cancel = 0;
        // One of the tests switches the client name space, which is not tied to the fixture, so it
        // is set back here.
        set_client_namespace(NS_FS);
        BrowseShell::TearDown();
    }
    void put(const std::string &text) const
    {
        ASSERT_EQ(write(pipe_fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Returns once the shell has taken everything written so far.
    static void wait_drained()
    {
        // It starts above 0 so that the loop asks at least once. FIONREAD gives the number of
        // bytes still unread in the pipe, and a failing ioctl ends the wait too.
        int left = 1;
        while (ioctl(0, FIONREAD, &left) == 0 && left > 0)
            sched_yield();
    }
};

// A SIGINT while the shell runs is a cancel, not the end of the process: the shell
// stops before the next line, and the caller's handler is back afterwards.
TEST_F(ShellPipe, ACancelSignalEndsTheShellNotTheProcess)
{
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    const int verbose = recover_state_get()->verbose;
    // The signal has to reach the thread that runs the shell, so its id is taken here and not
    // inside the feeder, where pthread_self would name the feeder.
    const pthread_t shell = pthread_self();
    std::thread feeder([&] {
        put("force\n");
        wait_drained();  // read: the shell's handlers are in place (force may not have run)
        pthread_kill(shell, SIGINT);
        // This line is there to be left unread. If the shell ran it, verbose would be toggled and
        // the comparison at the end would fail.
        put("verbose\n");
        close(pipe_fd[1]);
        // TearDown would otherwise close the same number again. The join before it makes this
        // write visible in time.
        pipe_fd[1] = -1;
    });
    testing::internal::CaptureStderr();
    runcmdshell();
    testing::internal::GetCapturedStderr();
    feeder.join();
    EXPECT_EQ(recover_state_get()->verbose, verbose) << "nothing ran after the cancel";
    EXPECT_EQ(recover_state_get()->cancel, 1);
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A Windows client's names are UTF-8: a typed line read as marked text goes back to
// UTF-8; a file-system client's line stays marked text, as its tree's names are.
TEST_F(ShellPipe, AWindowsClientsLineIsReadBackAsUtf8)
{
    // The recover program's locale: UTF-8 is the multibyte form.
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    // The name is written as UTF-8 bytes, so for the Windows client the word read back has to
    // equal it byte for byte.
    const std::string name = "caf\xc3\xa9";
    for (uint32_t ns : {NS_NT, NS_FS}) {
        set_client_namespace(ns);
        put("cd " + name + "\n");
        std::vector<std::string> words;
        testing::internal::CaptureStderr();
        // read_cmd takes one line from standard input, fills the words and returns the handler.
        // The prompt it prints is captured and dropped.
        cmd_fn handler = read_cmd(words);
        testing::internal::GetCapturedStderr();
        EXPECT_NE(handler, nullptr);
        ASSERT_EQ(words.size(), 2u) << ns;
        if (ns == NS_NT) {
            EXPECT_EQ(words[1], name);
        } else {
            EXPECT_NE(words[1], name);
            // For the file-system client the word differs from the typed bytes and is recognised
            // as marked text, the form in which it can be compared with the tree's names.
            EXPECT_TRUE(containsMBT(words[1].c_str())) << words[1];
        }
    }
}

TEST_F(ShellScript, SettingsCommandsPrintTheirTextsAndEndOfInputQuits)
{
    const int verbose = recover_state_get()->verbose;
    // The script has eleven lines, two of them blank. With the read that meets the end of input
    // this makes the twelve prompts counted below.
    run("force\n\n   \nnoforce\nverbose\nverbose\ncd d\npwd\ndestination\ndebug 3\ndebug 0\n");
    EXPECT_EQ(out, " will overwrite any existing files.\n"
                   "will not overwrite any existing files.\n"
                   "recover files into their original location\n");
    // noforce has the last word over the force before it, so the letter is back to r.
    EXPECT_EQ(recover_state_get()->overwrite_letter, 'r');
    EXPECT_EQ(recover_state_get()->verbose, verbose) << "toggled twice";
    EXPECT_EQ(recover_state_get()->debug_level, 0);
    EXPECT_TRUE(has("verbose mode on"));
    EXPECT_TRUE(has("verbose mode off"));
    EXPECT_TRUE(has("debugging on at level 3"));
    EXPECT_TRUE(has("debugging off"));
    // pwd writes to the error stream, which is why /d is missing from the expected standard
    // output.
    EXPECT_NE(err.find("/d\n"), std::string::npos) << err;
    // Each line is prompted for, the empty one too; end of input is read as quit.
    EXPECT_EQ(prompts(), 12);
}

TEST_F(ShellScript, QuitEndsTheScriptAndHelpListsEveryUsage)
{
    // force stands behind exit, so it must stay unread: two prompts, and an overwrite letter that
    // is not Y.
    run("?\nexit\nforce\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(recover_state_get()->overwrite_letter == 'Y', false) << "force after exit ran";
    EXPECT_TRUE(has("Available commands are:"));
    EXPECT_NE(err.find("\tlist [-c | -l]  - list the files marked for recover\n"
                       "\tll [-aAcCdfFgilLqrRsStu1] [filename...] - long list filename\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\tvolumes [filename] - report volumes needed to recover marked files\n"),
              std::string::npos);
    EXPECT_TRUE(has("`filename' can be either a file or a directory"));
    EXPECT_EQ(prompts(), 2);
}

TEST_F(ShellScript, ArgumentErrorsPrintTheUsage)
{
    // Each row runs as a script of its own, ending with the end of input. Usage texts go to
    // standard output, while the unknown command leaves it empty, as its error is a posted
    // message.
    const struct {
        const char *line;
        const char *out;
    } rows[] = {
        {"cd a b\n", "usage: cd [dir] - change directory to dir\n"},
        {"destination x\n",
         "usage: destination - print destination location for recovered files\n"},
        {"debug 1 2\n", "usage: debug\n"},
        {"debug x\n", "usage: debug\n"},
        {"list a\n", "usage: list [-c | -l]  - list the files marked for recover\n"},
        {"list -c -l\n", "usage: list [-c | -l]  - list the files marked for recover\n"},
        {"relocate a b\n", "usage: relocate [dir] - specify new location for recovered files\n"},
        {"add -z\n",
         "usage: add [-q] [filename] - add `filename' to list of files to be recovered\n"},
        {"xyz\n", ""},
    };
    for (const auto &r : rows) {
        run(r.line);
        EXPECT_EQ(out, r.out) << r.line;
    }
}

TEST_F(BrowseShell, UsageOfAWord)
{
    // A usage is printed only when the word leads to one command. de fits delete, debug and
    // destination, and ver fits verbose and versions, so both print nothing. ch is enough for
    // changetime.
    const struct {
        const char *word;
        const char *out;
    } rows[] = {{"de", ""},
                {"ver", ""},
                {"versions",
                 "usage: versions [filename] - report on each version of file `filename'\n"},
                {"ch", "usage: changetime [date | -l locale_date] - change the time that you are "
                       "browsing, changetime [-l] displays the supported [[locale_]date] format\n"},
                {"?", ""},
                {"nope", ""}};
    for (const auto &r : rows) {
        testing::internal::CaptureStdout();
        cmd_usage(r.word);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.word;
    }
    // Handlers are found by the same prefix rule, and an ambiguous prefix gives null, which a
    // caller has to test before calling.
    EXPECT_EQ(cmd_handler("volu"), &cmd_volumes);
    EXPECT_EQ(cmd_handler("rel"), &cmd_relocate);
    EXPECT_EQ(cmd_handler("ve"), nullptr) << "verbose and versions";
}

// The usage texts are the messages rendered in the language of the table's first
// use (a German catalogue built by Debian's gencat); those the catalogue lacks stay
// English. Run in a child: the table is kept for the rest of a process.
TEST(CommandTable, UsagesAreRenderedInTheFirstUsesLanguage)
{
    if (!testutil::in_fresh_process())  // a forked child inherits the locales its parent set up
        return;
    const std::string root = testutil::make_temp_dir("cmdtab.");
    ASSERT_FALSE(root.empty());
    const std::string de = root + "/opt/qvr/de";
    ASSERT_EQ(system(("mkdir -p '" + de + "'").c_str()), 0);
    {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before gencat reads it. Only three messages are translated, which leaves the
        // others to show the English text.
        std::ofstream(de + "/corvne.msg") << "$set 1\n"
                                             "6436 cd [Verz] - wechselt ins Verzeichnis Verz\n"
                                             "6457 quit - beendet das Programm sofort\n"
                                             "6477 Befehle:\n";
        std::ofstream(root + "/opt/qvr/configcat") << "dir:de de_DE german\nmod:corvane de\n";
    }
    ASSERT_EQ(
        system(("LC_ALL=C.UTF-8 gencat '" + de + "/corvne.cat' '" + de + "/corvne.msg'").c_str()),
        0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child changes locale, environment and system root and fills the command table. As a
    // separate process it leaves the test's own copies as they were.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        qj_set_sysroot(root);
        // Settings inherited from the environment must not lead the child away from the catalogue
        // built here.
        unsetenv("QVRCATALOGDIR");
        unsetenv("QVRCATALOGNAME");
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        init_locales("qvr", "");
        cmd_usage("cd");
        // Standard output is a buffered pipe here, while the help also writes to the error stream.
        // Flushing between the two calls keeps the usage ahead of the help in the joined text.
        fflush(stdout);
        cmd_help(1, nullptr);
        fflush(stdout);
        fflush(stderr);
        // _exit leaves without the exit handlers and the rest of the test program inherited from
        // the parent. It does not flush stdio either, hence the flushes just above.
        _exit(0);
    }
    // While the parent holds a write end, read would not report the end of the pipe and the loop
    // below would hang.
    close(fds[1]);
    std::string said;
    char buf[4096];
    // The output is read to its end before waitpid. The other way round, a child that filled the
    // pipe would block while the parent waited for it.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    testutil::remove_tree(root);
    EXPECT_NE(said.find("usage: cd [Verz] - wechselt ins Verzeichnis Verz\n"), std::string::npos)
        << said;
    // The heading comes from the catalogue and the list follows it directly, starting with add,
    // whose usage is not translated.
    EXPECT_NE(said.find("Befehle:\tadd [-q]"), std::string::npos) << said;
    EXPECT_NE(said.find("\tcd [Verz] - wechselt ins Verzeichnis Verz\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("\tquit - beendet das Programm sofort\n"), std::string::npos) << said;
    // Messages the catalogue lacks keep their English text; "?" is not listed.
    EXPECT_NE(said.find("\tpwd - print current directory\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("change directory to dir"), std::string::npos) << said;
    EXPECT_EQ(said.find("\t?"), std::string::npos) << said;
}

TEST_F(ShellScript, ChangingTheBrowseTime)
{
    recover_state_get()->browse_time = 1000;
    // The words after changetime are taken together as one date, as the message quotes them whole.
    // A text that cannot be read as a date leaves the time alone.
    run("cd /d\nchangetime not a date at all\n");
    EXPECT_EQ(recover_state_get()->browse_time, 1000);
    EXPECT_TRUE(has("`not a date at all' "));
    EXPECT_TRUE(has(" not valid, time not changed"));
    // A plain number is taken as seconds, and the browse directory stays, as it can still be found
    // at the new time.
    run("changetime 2000000000\n");
    EXPECT_EQ(recover_state_get()->browse_time, 2000000000);
    EXPECT_TRUE(has("time changed to "));
    EXPECT_STREQ(recover_state_get()->browse_dir, "/d");
    // The directory left the index: it cannot be browsed at the new time.
    Index().erase("/d");
    // With the tree emptied, /d has to be sought in the index again. An entry still in the tree
    // could answer for the directory just erased.
    freeentries(&recover_state_get()->browse_root);
    posted().clear();
    run("changetime 2100000000\n");
    // The new time is given up when the browse directory cannot be found at it, so time and
    // directory keep matching each other.
    EXPECT_EQ(recover_state_get()->browse_time, 2000000000);
    EXPECT_TRUE(has("cannot browse /d as of `2100000000'"));
    posted().clear();
    // Without a date the command asks for one, and the second, empty line is the answer to that
    // question, not another command.
    run("changetime\n\n");
    EXPECT_EQ(recover_state_get()->browse_time, 2000000000);
    EXPECT_TRUE(has("<return> leaves save time unchanged"));
    EXPECT_TRUE(has("save time not changed"));
    EXPECT_NE(err.find("new save time (qvr_getdate(3) format): "), std::string::npos);
}

TEST_F(ShellScript, QuitRemovesAnUnusedRelocationDirectory)
{
    char base[] = "/tmp/browse_shell_reloc.XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string made = std::string(base) + "/new";
    // new does not exist yet, so relocate makes it. Nothing is recovered, so quit takes it away
    // again and the working directory ends up where it was.
    run("relocate " + made + "\ndestination\nquit\n");
    EXPECT_EQ(out, "recover files into " + made + "\n");
    struct stat st;
    EXPECT_NE(stat(made.c_str(), &st), 0) << "the unused directory is removed";
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, cwd);
    // One that existed before stays.
    ASSERT_EQ(mkdir(made.c_str(), 0700), 0);
    // Here the directory is given as the answer to the prompt. It existed before the shell ran, so
    // quit must leave it in place.
    run("relocate\n" + made + " \t \nquit\n");  // the answer's trailing blanks are cut
    EXPECT_NE(err.find("<return> will recover files into their original location\n"
                       "New destination directory: "),
              std::string::npos)
        << err;
    EXPECT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_STREQ(recover_state_get()->relocate_dir, made.c_str());
    // The working directory is put back before the directories are removed, so the test does not
    // go on inside one that is gone.
    ASSERT_EQ(chdir(cwd), 0);
    rmdir(made.c_str());
    rmdir(base);
}

TEST_F(BrowseShell, VolumesOfANameNotMarked)
{
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_cmd_line("volumes /d/none"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/d/none not marked for recovery\n"),
              std::string::npos);
}

TEST_F(BrowseShell, RecoverRefusesWhatItCannotRecoverHere)
{
    const struct {
        bool directed;
        const char *ndmp;  // a top-level entry flagged NDMP
        const char *line;
        int result;
        const char *message;
    } rows[] = {
        {false, "/d", "recover", -1, "One or more NDMP directories/files are selected"},
        {true, "/d", "recover", -1,
         "Selecting both NDMP and non NDMP files in a recovery is not supported."},
        {false, nullptr, "recover now", -1, "usage: recover - recover requested files"},
    };
    for (const auto &r : rows) {
        // Fixture steps are called by hand so that each row gets a fresh tree and state. The SetUp
        // behind the loop leaves one standing for the TearDown the framework calls at the end.
        SetUp();
        recover_state *rs = recover_state_get();
        rs->server_independent = 1;
        rs->directed = r.directed;
        ASSERT_TRUE(run_cmd_line("add -q /d/a.c /e/f"));
        if (r.ndmp) {
            browse_entry *ep = lookupentry(r.ndmp, 0, 0);
            ASSERT_NE(ep, nullptr);
            ep->e_flags |= E_NDMP;
        }
        posted().clear();
        testing::internal::CaptureStdout();
        // 7 is none of the expected results, so the check below shows that the handler stored its
        // own.
        rs->last_result = 7;
        // The argument vector holds now in all rows, but the count decides whether it is seen: a
        // line without a blank gives 1, recover now gives 2 and so the usage.
        EXPECT_EQ(cmd_handler("recover")(1 + (strchr(r.line, ' ') != nullptr),
                                         std::vector<char *>{const_cast<char *>("recover"),
                                                             const_cast<char *>("now"), nullptr}
                                             .data()),
                  r.result)
            << r.line;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rs->last_result, r.result) << r.line;
        // Refusals are posted while the usage goes to standard output, so the text may turn up in
        // either place.
        EXPECT_TRUE(has(r.message) || out.find(r.message) != std::string::npos) << r.line;
        TearDown();
    }
    SetUp();
    recover_state_get()->directed = 1;
    posted().clear();
    // Nothing is marked in the fresh tree, and that is not an error: the result is 0 with a
    // message.
    EXPECT_EQ(cmd_recover(1, std::vector<char *>{const_cast<char *>("recover"), nullptr}.data()),
              0);
    EXPECT_TRUE(has("No files marked for recovery."));
}

TEST_F(ShellScript, ListingCommandsSelectTheirFormats)
{
    // The unknown option stops only its own command. The browse directory set here stays for the
    // later runs in this test, which name sub without a path.
    run("cd /d\nls\nls -z\n");
    EXPECT_EQ(out, " a.c     b.c     notes   sub\n"
                   "usage: ls [-aAcCdfFgilLqrRsStu1] [filename...] - list filename\n");
    run("lf\n");
    EXPECT_EQ(out, " a.c     b.c     notes   sub/\n") << "lf marks the type";
    run("dir /w\n");
    EXPECT_NE(out.find("[sub]"), std::string::npos) << "wide dir marks directories: " << out;
    EXPECT_EQ(out.find("/w"), std::string::npos) << "/w is an option, not a name: " << out;
    run("ll sub\n");
    // rfind with position 0 can match only at the very start, so this checks that the listing
    // begins with the total line.
    EXPECT_EQ(out.rfind("total 0\n", 0), 0u) << out;
    EXPECT_NE(out.find(" ---------- root "), std::string::npos) << "the long format: " << out;
    EXPECT_EQ(out.substr(out.size() - 2), "x\n") << out;
}
