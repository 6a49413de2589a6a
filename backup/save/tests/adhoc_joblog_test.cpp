// The ad-hoc job log through a whole run: start, registration over a job
// channel, the move at exit, and the failures of a finish.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "backup/save/adhoc_joblog.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjdirtree.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

// A file that cannot be opened reads as "", the same as an empty one, so callers compare against
// text that is not empty.
std::string adhoc_slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool adhoc_exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Everything the library sent on a job channel, up to its close (the wait is
// only a deadline).
std::string adhoc_channel_bytes(int fd)
{
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // A closed peer also wakes poll, and the read then returns 0 and ends the loop. The ten
    // seconds apply to each wait; if they pass, the bytes received so far are returned.
    while (poll(&p, 1, 10000) == 1) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string adhoc_final_dir()
{
    char prog[256] = "";
    qj_get_progname(prog, sizeof prog);
    return std::string(find_qvradhoclogdir().shown()) + "/" + prog;
}

TEST(AdhocJoblog, ScheduledRunLogsNothing)
{
    resdbt::Tree tree;
    // adhoc_active is shared by the whole process, so each test sets it on entry and clears it at
    // the end instead of relying on test order.
    adhoc_active = 0;
    setenv("QVR_MAST", "srv", 1);
    // A start that logs nothing still returns 1, so the return value does not show that a log
    // exists; the null current path does.
    EXPECT_EQ(adhoc_joblog_start(), 1);
    unsetenv("QVR_MAST");
    EXPECT_EQ(adhoc_joblog_is_active(), 0);
    EXPECT_EQ(adhoc_joblog_current(), nullptr);
}

TEST(AdhocJoblog, StartFinishAndMoveAtExit)
{
    resdbt::Tree tree;
    unsetenv("QVR_MAST");
    adhoc_active = 0;
    // Only the parent of "logs" exists at this point, so the start has to create the override
    // directory itself.
    const std::string over = testutil::make_temp_dir("adhocover") + "/logs";
    adhoc_joblog_set_dir(over.c_str());
    ASSERT_EQ(adhoc_joblog_start(), 1);
    EXPECT_EQ(adhoc_joblog_is_active(), 1);
    ASSERT_NE(adhoc_joblog_current(), nullptr);
    const std::string temp = adhoc_joblog_current();
    EXPECT_EQ(temp.rfind(over + "/adhoc-job-", 0), 0u) << temp;
    struct stat st {};
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // This line is searched for in the final file after the move. The flush pushes it out of the
    // stdio buffer, where it could otherwise stay until after the log was copied.
    printf("teed line of job 47\n");
    fflush(stdout);

    // A name planted at the final path is replaced, never written through.
    const std::string fin = adhoc_final_dir() + "/47.log";
    const std::string victim = testutil::make_temp_dir("adhocvictim") + "/victim";
    std::ofstream(victim) << "untouched";
    // The final directory must exist before the link can be planted in it.
    ASSERT_TRUE(qj_mkdirpath(adhoc_final_dir().c_str(), 01777));
    ASSERT_EQ(symlink(victim.c_str(), fin.c_str()), 0);

    int fds[2];
    // One end goes to the channel, and the test reads what was sent from the other.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ssnchnl *ch = create_msgssn_fd(fds[0], -1, -1);
    ASSERT_NE(ch, nullptr);
    testing::internal::CaptureStderr();
    adhoc_joblog_finish(ch, 47);
    const std::string finish_said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(finish_said.find("Failed to"), std::string::npos) << finish_said;
    // The channel is destroyed before reading because the reader stops at the close; with it still
    // open, the read would wait for its full deadline.
    ch->ops->ssndestroy(ch);
    const std::string body = adhoc_channel_bytes(fds[1]);
    close(fds[1]);
    // The strings are looked for in the raw bytes without decoding the message, so this checks
    // that they were sent, not how they are paired.
    for (const std::string &want :
         {std::string("job log file"), fin, std::string("adhoc job"), std::string("True")})
        EXPECT_NE(body.find(want), std::string::npos) << want;
    ASSERT_NE(adhoc_joblog_current(), nullptr);
    // After the finish the current path is the final one, which is why the temporary path was
    // copied into temp beforehand.
    EXPECT_EQ(std::string(adhoc_joblog_current()), fin);
    // stat would follow a link left in place and report the regular victim file, so only lstat can
    // show that the link is gone.
    ASSERT_EQ(lstat(fin.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the copy replaced the planted link";
    EXPECT_EQ(adhoc_slurp(victim), "untouched");

    adhoc_joblog_move_at_exit();
    // The temporary file goes only in this last step, which also clears the directory override and
    // the current path.
    EXPECT_FALSE(adhoc_exists(temp));
    EXPECT_NE(adhoc_slurp(fin).find("teed line of job 47"), std::string::npos) << adhoc_slurp(fin);
    EXPECT_EQ(adhoc_dir_override, nullptr);
    EXPECT_EQ(adhoc_joblog_current(), nullptr);
    adhoc_active = 0;
}

TEST(AdhocJoblog, FinishFailuresKeepTheTemporaryFile)
{
    resdbt::Tree tree;
    unsetenv("QVR_MAST");
    const struct {
        const char *what;
        bool start;      // a log was started
        int active;      // adhoc_active afterwards
        uint32_t jobid;  // given to the finish
        const char *message;
    } rows[] = {
        {"never started", false, 0, 5, "Adhoc log is not initialized properly"},
        {"a start that made no file", false, 1, 5, "Adhoc log is not initialized properly"},
        {"job id 0", true, 1, 0, "invalid Job Id. The temporary Adhoc Job log file '"},
        {"not marked active", true, 0, 5, "not an Adhoc Job?"},
        {"no job channel", true, 1, 5, "Unable to update the Adhoc Job log file location"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        adhoc_active = 0;
        std::string temp;
        if (r.start) {
            ASSERT_EQ(adhoc_joblog_start(), 1);
            temp = adhoc_joblog_current();
        }
        // This overrides what the start left behind, so a row can pair an existing log with an
        // inactive job, or an active job with no log.
        adhoc_active = r.active;
        testing::internal::CaptureStderr();
        // The channel is null in every row. The job id and inactive rows therefore also show that
        // their own message is given although the channel is missing too.
        adhoc_joblog_finish(nullptr, r.jobid);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
        if (r.start) {
            EXPECT_TRUE(adhoc_exists(temp)) << temp;
            EXPECT_FALSE(adhoc_exists(adhoc_final_dir() + "/5.log"));
        }
        // The cleanup sees an active job whatever the row had set, and it runs after the checks on
        // the temporary file so that no log is carried into the next row.
        adhoc_active = 1;
        adhoc_joblog_move_at_exit();
        if (r.start && r.jobid == 0) {
            // Only the message for job id 0 is required to name the temporary file, since without
            // an id there is no final name to report.
            EXPECT_NE(err.find(temp), std::string::npos) << err;
        }
    }
    adhoc_active = 0;
}

}  // namespace
