// The block-image overwrite question (through the prompt stream, and
// through the console on a pseudo-terminal), and the password question
// (terminal input on standard input, or the driving program's callbacks),
// and the file-conflict question on the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/asm/recover/asm_prompt.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "testutil/asm_fixture.h"
#include "testutil/testfiles.h"

namespace {

// Runs f with standard input reading `input`; what it wrote to standard
// error lands in *said.
template <class F>
void with_stdin(const std::string &input, const std::string &dir, std::string *said, F f)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(p[1]);
    const int saved = dup(STDIN_FILENO);
    __fpurge(stdin);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    clearerr(stdin);
    *said = testutil::capture_stderr(dir + "/err", f);
    __fpurge(stdin);
    dup2(saved, STDIN_FILENO);
    close(saved);
    clearerr(stdin);
}

size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

TEST(Password, TerminalAnswersAreCheckedAndCut)
{
    asmtest::TempDir t;
    setoverride(nullptr);
    struct {
        const char *what, *file, *input;
        size_t size;
        int want;
        const char *got;
        size_t asked;
    } cases[] = {
        {"a file's password", "f1", "secret\n", 64, 6, "secret", 1},
        {"a short one for a file", "f1", "ab\n", 64, 2, "ab", 1},
        {"to encode: 4 refused, 5 taken", nullptr, "abcd\nabcde\n", 64, 5, "abcde", 2},
        {"an empty answer", nullptr, "\n", 64, 0, "", 1},
        {"cut to the buffer", "f1", "0123456789\n", 4, 3, "012", 1},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        char buf[65];
        std::memset(buf, 'x', sizeof buf);
        int got = -1;
        std::string said;
        with_stdin(k.input, t.path, &said, [&] { got = getpassword(buf, k.size, k.file); });
        EXPECT_EQ(got, k.want);
        EXPECT_STREQ(buf, k.got);
        EXPECT_EQ(buf[k.size], 'x');  // nothing past the buffer
        const std::string prompt = k.file ? "Password for file f1: " : "Password to encode: ";
        EXPECT_EQ(count(said, prompt), k.asked) << said;
        EXPECT_EQ(count(said, "at least 5 characters"), k.asked - 1) << said;
    }
}

std::string Bad_seen;

TEST(Password, ProgramCallbacksAnswerForTheThread)
{
    asmtest::TempDir t;
    asm_pwoverride o{};
    o.password = [](char *b, int size, const char *file) {
        return std::snprintf(b, static_cast<size_t>(size), "pw-%s", file ? file : "none");
    };
    o.badpassword = [](const char *file) { Bad_seen = file; };
    setoverride(&o);
    char buf[32];
    EXPECT_EQ(getpassword(buf, sizeof buf, "db.dat"), 9);
    EXPECT_STREQ(buf, "pw-db.dat");
    badpassword("db.dat");
    EXPECT_EQ(Bad_seen, "db.dat");
    setoverride(nullptr);
    const std::string said = testutil::capture_stderr(t.path + "/err",
                                                      [] { badpassword("db.dat"); });
    EXPECT_NE(said.find("Incorrect password for file db.dat"), std::string::npos) << said;
}

TEST(ImagePrompt, PromptStreamTakesOnlyTheFourLettersAndLeavesTheAnswer)
{
    asmtest::TempDir t;
    asm_t *a = get_asm_t_varp();
    const char standing = *a->Iflg;
    const std::string in = t.path + "/answers";
    FILE *f = std::fopen(in.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x\nO\nrename\ny\n", f);
    std::fclose(f);
    a->Cfp = std::fopen(in.c_str(), "r");
    char got = 0;
    std::string said = testutil::capture_stderr(t.path + "/err", [&] {
        got = image_recovery_conflict_prompt("/dev/img0");
    });
    EXPECT_EQ(got, 'y');
    EXPECT_EQ(count(said, "*!*!* File Conflict *!*!* /dev/img0\n"), 4u) << said;
    EXPECT_EQ(*a->Iflg, standing);
    // End of the stream: no answer, the stream is dropped.
    said = testutil::capture_stderr(t.path + "/err",
                                    [&] { got = image_recovery_conflict_prompt("/dev/img0"); });
    EXPECT_EQ(got, 'E');
    EXPECT_EQ(a->Cfp, nullptr);
}

// A pseudo-terminal standing as the console under the test's root.
struct Console {
    int master = -1;
    bool ok = false;
    std::string old_root;
    explicit Console(const std::string &root)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        mkdir((root + "/dev").c_str(), 0755);
        if (symlink(ptsname(master), (root + "/dev/tty").c_str()) != 0)
            return;
        old_root = qj_sysroot();
        qj_set_sysroot(root);
        ok = true;
    }
    ~Console()
    {
        if (ok)
            qj_set_sysroot(old_root);
        if (master >= 0)
            close(master);
    }
    void type(const std::string &s) const
    {
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    std::string shown() const
    {
        std::string out;
        char buf[512];
        pollfd pf{master, POLLIN, 0};
        while (poll(&pf, 1, 200) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

TEST(ImagePrompt, ConsoleOnAPseudoTerminal)
{
    asmtest::TempDir t;
    Console c(t.path);
    ASSERT_TRUE(c.ok);
    // "Y" alone is taken; "yes" is not a letter with its newline.
    c.type("yes\nY\n");
    get_asm_t_varp()->Cfp = nullptr;
    EXPECT_EQ(image_recovery_conflict_prompt("/dev/img0"), 'Y');
    const std::string shown = c.shown();
    EXPECT_EQ(count(shown, "overwrite (n, y, N, Y) ? "), 2u) << shown;
    close(c.master);
    c.master = -1;
    // The terminal gone, the prompt has no answer and lets the console go.
    char after = 0;
    testutil::capture_stderr(t.path + "/err",
                             [&] { after = image_recovery_conflict_prompt("/dev/img0"); });
    EXPECT_EQ(after, 'E');
}

TEST(ConflictPrompt, ConsoleShowsTheStandingAnswerAndTakesOneLetter)
{
    asmtest::TempDir t;
    Console c(t.path);
    ASSERT_TRUE(c.ok);
    asm_t *a = get_asm_t_varp();
    a->Cfp = nullptr;
    const char standing = *a->Iflg;
    *a->Iflg = 'r';
    // "yes" (not one letter) and "x" (no answer) are asked again; an empty
    // line takes the shown default.
    c.type("yes\nx\n\n");
    std::string said;
    char got = 0;
    said = testutil::capture_stderr(t.path + "/err", [&] { got = conflict_prompt("/t/f"); });
    EXPECT_EQ(got, 'r');
    std::string shown = c.shown();
    EXPECT_EQ(count(shown, "/t/f file exists, overwrite (n, y, N, Y) or rename (r, R) [r]? "), 3u)
        << shown;
    EXPECT_EQ(said.find("unknown response `yes'"), std::string::npos) << said;
    EXPECT_NE(said.find("unknown response `x'"), std::string::npos) << said;
    // The console stays open between questions.
    c.type("Y\n");
    EXPECT_EQ(conflict_prompt("/t/g"), 'Y');
    // An answer that is none of the letters is shown as itself, and said.
    *a->Iflg = '?';
    c.type("n\n");
    said = testutil::capture_stderr(t.path + "/err", [&] { got = conflict_prompt("/t/h"); });
    EXPECT_EQ(got, 'n');
    EXPECT_NE(said.find("I18N of Interactflag unknown flag ?"), std::string::npos) << said;
    shown = c.shown();
    EXPECT_NE(shown.find("/t/h file exists, overwrite (n, y, N, Y) or rename (r, R) [?]? "),
              std::string::npos)
        << shown;
    *a->Iflg = standing;
    close(c.master);
    c.master = -1;
    // The terminal gone: no answer, and the console is let go.
    int open_before = 0;
    testutil::capture_stderr(t.path + "/err", [&] {
        open_before = testutil::open_fd_count();
        got = conflict_prompt("/t/i");
        open_before -= testutil::open_fd_count();
    });
    EXPECT_EQ(got, 'E');
    EXPECT_EQ(open_before, 2) << "both ends of the console are closed";
}

// A console that opens for reading only (its name a directory) is let go
// whole each time: the next question tries again, and fails the same way.
TEST(ConflictPrompt, AHalfOpenConsoleIsLetGoEachTime)
{
    asmtest::TempDir t;
    ASSERT_EQ(mkdir((t.path + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t.path + "/dev/tty").c_str(), 0755), 0);
    const std::string old_root = qj_sysroot();
    qj_set_sysroot(t.path);
    get_asm_t_varp()->Cfp = nullptr;
    char first = 0, second = 0;
    int fds = 0, left = 0;
    testutil::capture_stderr(t.path + "/err", [&] {
        fds = testutil::open_fd_count();
        first = conflict_prompt("/t/f");
        second = conflict_prompt("/t/g");
        left = testutil::open_fd_count();
    });
    qj_set_sysroot(old_root);
    EXPECT_EQ(first, 'E');
    EXPECT_EQ(second, 'E');
    EXPECT_EQ(left, fds) << "the end that opened is closed again";
}

// An allowance to replace a name lasts only until the next check: a file
// whose directories were just made was checked for nothing, and may
// replace nothing an earlier check allowed.
TEST(ConflictCheck, AnAllowanceDoesNotOutliveTheNextCheck)
{
    asmtest::TempDir t;
    const std::string path = t.path + "/f";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    asm_t *a = get_asm_t_varp();
    const char standing = *a->Iflg;
    *a->Iflg = 'Y';
    uca *o = uca_alloc();
    ASSERT_NE(o, nullptr);
    o->uca_catype = UCA_UNIX;
    o->u.ux.ua.ua_type = 1;
    saverec sr{};
    sr.sr_filename = strdup(path.c_str());
    EXPECT_EQ(checkfile(&sr, o), 1);
    EXPECT_EQ(checkfile_allowed(path.c_str()), 1);
    EXPECT_EQ(checkfile_allowed(path.c_str()), 0) << "used up";
    EXPECT_EQ(checkfile(&sr, o), 1);
    EXPECT_EQ(file_do_checkfile(1, o, &sr), 0);
    EXPECT_EQ(checkfile_allowed(path.c_str()), 0);
    *a->Iflg = standing;
    std::free(sr.sr_filename);
    uca_free(o);
}

}  // namespace
