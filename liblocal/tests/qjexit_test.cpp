// Exit handlers, stdio shutdown, program and server names, product lines and small utilities.
#include "liblocal/core/qjexit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

// Runs `body` in a forked child that ends through `body` itself or with
// status 0; returns the child's status and what it wrote to the pipe
// `Child_out`.
int Child_out = -1;

// The status is the raw value from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS, or
// -1 when no pipe could be made. The output is whatever the child sent through Child_out before
// its end of the pipe closed.
struct child_result {
    int status;
    std::string output;
};

child_result run_child(const std::function<void()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    // Text still buffered in stdio would be copied into the child and written a second time by its
    // exit(), so the buffers are emptied before the fork.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Child_out = fds[1];
        // A body that hangs is ended by SIGALRM after 20 seconds; the status then fails WIFEXITED.
        alarm(20);
        body();
        exit(0);
    }
    // The parent gives up its own copy of the write end first; while it stayed open, the read
    // below would never see the end of the pipe. Reading comes before waitpid, as a child blocked
    // on a full pipe could not exit.
    close(fds[1]);
    std::string out = testutil::read_fd(fds[0]);
    close(fds[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    return {status, out};
}

void say(const char *text)
{
    // In the test process itself Child_out is -1 and nothing is written, so the handlers below
    // serve both kinds of test. A failed write leaves through _exit, which skips the exit
    // handlers, themselves callers of this function.
    if (Child_out >= 0 && write(Child_out, text, strlen(text)) < 0)
        _exit(99);
}

// One letter per handler run in this process. A forked child appends to its own copy, so its order
// reaches the parent through the pipe instead.
std::string Order;
void handler_a()
{
    Order += "A";
    say("A");
}
void handler_b()
{
    Order += "B";
    say("B");
}
void handler_late()
{
    Order += "L";
    say("L");
}
void handler_registers_late()
{
    Order += "R";
    say("R");
    qj_atexit(handler_late);
}

}  // namespace

TEST(QjExitHandlers, NewestRunsFirstAndTheListEmpties)
{
    if (!testutil::in_fresh_process())  // the run ends every handler of the process
        return;
    Order.clear();
    EXPECT_EQ(qj_atexit(handler_a), 0);
    EXPECT_EQ(qj_atexit(handler_b), 0);
    EXPECT_EQ(qj_atexit(handler_registers_late), 0);
    qj_atexit_execute_and_remove_all();
    // R is the newest of the three and runs first. It registers L in the middle of the run, which
    // makes L the newest entry left, ahead of B and A.
    EXPECT_EQ(Order, "RLBA");
    Order.clear();
    qj_atexit_execute_and_remove_all();
    EXPECT_EQ(Order, "");

    EXPECT_EQ(qj_atexit(handler_a), 0);
    EXPECT_EQ(qj_atexit(handler_b), 0);
    EXPECT_EQ(qj_unatexit(handler_a), 0);
    // The first removal took the single entry for handler_a, so the second finds none; handler_b
    // stays and is what the next run calls.
    EXPECT_EQ(qj_unatexit(handler_a), QJERR_ENOENT);
    qj_atexit_execute_and_remove_all();
    EXPECT_EQ(Order, "B");
    EXPECT_EQ(qj_atexit_is_executing(), 0);
}

TEST(QjExitHandlers, RunAtProcessExitUnlessDisabled)
{
    child_result r = run_child([] {
        qj_atexit(handler_a);
        qj_atexit(handler_b);
        exit(3);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 3);
    EXPECT_EQ(r.output, "BA");

    r = run_child([] {
        qj_atexit(handler_a);
        qj_atexit_disable();
        exit(0);
    });
    EXPECT_EQ(r.output, "");

    // qj_exit runs them first; the process hook then finds nothing left.
    r = run_child([] {
        qj_atexit(handler_a);
        qj_atexit(handler_b);
        qj_exit(4);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 4);
    EXPECT_EQ(r.output, "BA");
}

TEST(QjExitStdio, ShutdownFollowsTheEnvironment)
{
    if (!testutil::in_fresh_process())  // a forked child inherits the process block its parent made
        return;
    // Unset, empty and "0" leave stdio open, while "yes" counts as on just like "1".
    struct {
        const char *value;
        bool closed;
    } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}, {nullptr, false}};
    for (const auto &c : cases) {
        child_result r = run_child([&c] {
            if (c.value)
                setenv("QVR_SHUTDOWN_STDIO", c.value, 1);
            else
                unsetenv("QVR_SHUTDOWN_STDIO");
            // The environment has to be set before this call, since the flag in the process block
            // is derived from it.
            liblocal_p_varp_t *p = get_liblocal_p_varp();
            say(p->shutdown_stdio ? "on " : "off ");
            // With the flag on, the variable is expected to read 0 by now, so programs started
            // from here do not inherit the request. With the flag off it keeps its value.
            const char *now = getenv("QVR_SHUTDOWN_STDIO");
            say(now ? now : "(unset)");
            qj_shutdown_stdio(p);
            say(fcntl(STDOUT_FILENO, F_GETFD) == -1 && fcntl(STDERR_FILENO, F_GETFD) == -1
                    ? " closed"
                    : " open");
            say(p->shutdown_stdio ? " still-on" : "");
        });
        // For "yes" the pieces are "on ", "0" and " closed"; for an unset variable they are "off
        // ", "(unset)" and " open". A flag that survived the shutdown would add " still-on" and
        // fail the comparison.
        std::string expected = c.closed ? "on 0 closed"
                                        : std::string("off ") + (c.value ? c.value : "(unset)") +
                                              " open";
        EXPECT_EQ(r.output, expected) << (c.value ? c.value : "unset");
    }
}

TEST(QjExitNames, ProgramNameIsTheLowerCasedBaseName)
{
    if (!testutil::in_fresh_process())  // a forked child inherits what its parent set up
        return;
    // No name has been set in this child, so the answer is built from its process id. The child
    // sends that id after a bar for the parent to compare.
    child_result r = run_child([] {
        char buf[64];
        say(qj_get_progname(buf, sizeof buf));
        say("|");
        say(std::to_string(getpid()).c_str());
    });
    size_t bar = r.output.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(r.output.substr(0, bar), "(pid " + r.output.substr(bar + 1) + ")");

    // The order of the rows matters: the empty and the absent path return 0 but keep "plain" from
    // the row before. The base name ends at its first dot, so Tool.Save.x gives "tool".
    const struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"/usr/bin/Tool.Save.x", "tool"},
        {"/opt/x/MySave.Bin.1", "mysave"},
        {"plain", "plain"},
        {"", "plain"},       // unchanged
        {nullptr, "plain"},  // unchanged
        {"dir/UPPER", "upper"},
    };
    char buf[64];
    for (const auto &c : cases) {
        EXPECT_EQ(qj_set_progname(c.path), 0) << (c.path ? c.path : "(absent)");
        EXPECT_STREQ(qj_get_progname(buf, sizeof buf), c.name) << (c.path ? c.path : "(absent)");
        EXPECT_STREQ(qj_thread_progname(), c.name);  // a rename shows at the next call
    }
    // Four bytes hold three characters and the terminator, so "upper" is cut to "upp".
    char small[4];
    EXPECT_STREQ(qj_get_progname(small, sizeof small), "upp");
    errno = 0;
    EXPECT_EQ(qj_get_progname(nullptr, 10), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
}

TEST(QjExitNames, BackupServerName)
{
    char buf[64] = "junk";
    EXPECT_EQ(qj_get_qvr_server(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "");
    qj_set_qvr_server("backup1");
    const char *first = qj_get_qvr_server(nullptr, 0);
    EXPECT_STREQ(first, "backup1");
    qj_set_qvr_server("");
    qj_set_qvr_server(nullptr);
    EXPECT_STREQ(qj_get_qvr_server(buf, sizeof buf), "backup1");
    EXPECT_STREQ(buf, "backup1");
    qj_set_qvr_server("backup2");
    // The return value is the whole name and not the caller's buffer, which at size 4 receives
    // just "bac" and its terminator.
    EXPECT_STREQ(qj_get_qvr_server(buf, 4), "backup2");
    EXPECT_STREQ(buf, "bac");
    EXPECT_STREQ(first, "backup1");  // an earlier answer stays readable
}

TEST(QjExitProduct, ValuesStartInColumnTwenty)
{
    EXPECT_STREQ(qj_product_get_string(), "Corvane");
    EXPECT_STREQ(qj_product_get_value("Product"), "Corvane");
    EXPECT_STREQ(qj_product_get_value("No such key"), "");
    EXPECT_STREQ(qj_product_get_value(nullptr), "");
    for (const char *key : {"Release", "Build number", "Build date", "Build arch.", "Build info"})
        EXPECT_STRNE(qj_product_get_value(key), "") << key;

    child_result r = run_child([] {
        dup2(Child_out, STDERR_FILENO);
        qjprint_productinfo();
    });
    size_t lines = 0;
    // The search resumes at the newline of the line just checked, so no mark is counted twice. In
    // the Product line the mark takes 5 characters, the label 8 and the padding 6, which puts the
    // value at index 19, the twentieth column.
    for (size_t at = 0; (at = r.output.find("@(#) ", at)) != std::string::npos; ++lines) {
        size_t end = r.output.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = r.output.substr(at, end - at);
        ASSERT_GT(line.size(), 19u) << line;
        EXPECT_NE(line[19], ' ') << line;
        EXPECT_EQ(line[18], ' ') << line;
        at = end;
    }
    EXPECT_EQ(lines, 6u) << r.output;
    EXPECT_NE(r.output.find("@(#) Product:      Corvane\n"), std::string::npos) << r.output;
}

// A lone number fills both ends, and each end may run from 0 to 65535. A reversed range such as
// 9-3 is accepted and handed back as written, so a caller that needs low <= high has to check it.
TEST(QjExitUtilities, ParseRange)
{
    const struct {
        const char *text;
        int result, low, high;
    } cases[] = {
        {"7938", 1, 7938, 7938},
        {"7937-9936", 1, 7937, 9936},
        {"9-3", 1, 9, 3},
        {"0", 1, 0, 0},
        {"65535", 1, 65535, 65535},
        {"65536", -1, 0, 0},
        {"5-", -1, 0, 0},
        {"-5", -1, 0, 0},
        {"", -1, 0, 0},
        {"5-65536", -1, 0, 0},
        {"5-6x", -1, 0, 0},
        {"5x", -1, 0, 0},
        {"5:6", -1, 0, 0},
    };
    for (const auto &c : cases) {
        // No row expects -7, so a success that left an output unset would show.
        int low = -7, high = -7;
        EXPECT_EQ(parse_range(c.text, &low, &high), c.result) << c.text;
        if (c.result == 1) {
            EXPECT_EQ(low, c.low) << c.text;
            EXPECT_EQ(high, c.high) << c.text;
        }
    }
}

TEST(QjExitUtilities, PurifyFlagIsReadOnceAndDebugLevelIsSet)
{
    if (!testutil::in_fresh_process())  // a forked child inherits what its parent set up
        return;
    // The first answer is kept: removing the variable between the two calls does not change the
    // second one.
    child_result r = run_child([] {
        setenv("PURIFY_IS_RUNNING", "1", 1);
        say(qjpurify_is_running() ? "1" : "0");
        unsetenv("PURIFY_IS_RUNNING");
        say(qjpurify_is_running() ? "1" : "0");
    });
    EXPECT_EQ(r.output, "11");
    liblvars_set_debug(7);
    EXPECT_EQ(Debug, 7);
    liblvars_set_debug(0);
}
