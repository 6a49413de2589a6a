// Directed recovers through a stand-in client execution program (the snapshot
// helpers' script called as qvrexec, which runs the remote command line with /bin/sh)
// and a stand-in remote recover that keeps what it read on its standard input.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "qvr/browser/directed.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/tests/standin_path.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

using browser_test::TreeFixture;

// The stream is a temporary, so it is flushed and closed before chmod runs. Setting the mode by
// chmod rather than at creation keeps the umask from taking bits away, which matters when a case
// writes an executable script.
void put_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

struct DirectedRecover : TreeFixture {
    void SetUp() override
    {
        // The base set-up goes first because it resets the recover state and installs the mark
        // operation; the two operations below are added to that.
        TreeFixture::SetUp();
        indexbr_get()->ops.to_index_path = indexbr_to_index_path;
        indexbr_get()->ops.prune = indexbr_prune;
        dir = browser_test::standin_dir();
        ctx.server = "mars";
        ctx.client = "venus";
        ctx.target = "pluto";
        ctx.kind = 1;
        ctx.overwrite = 'Y';
        ctx.namespace_word = "backup";
        // The counters of a run that starts with the case.
        retrieval_state *st = retrieval_get();
        // The retrieval state outlives a case and the base set-up does not clear it, so counts
        // left by an earlier case would spoil the exact comparison of recovered_files.
        st->total_files = st->remaining_files = st->recovered_files = st->failed_files = 0;
        st->total_size = 0;
    }
    std::string read(const std::string &name) { return testutil::read_file(dir + "/" + name); }
    // One marked file "a" under the root, the run's tree.
    browse_entry *one_marked_file()
    {
        // root() also stores the tree as browse_root, which the base TearDown frees. ctx.root is a
        // second pointer to the same tree and must not be freed separately.
        browse_entry *r = root();
        browse_entry *a = make("a", false, 1700000000);
        dirsortadd(r, a);
        // The flag is set directly instead of through the mark operation, so a case that needs a
        // count of remaining files has to set it itself.
        a->e_flags |= E_MARKED;
        ctx.root = r;
        return a;
    }

    std::string dir;
    dr_context ctx{};
};

TEST_F(DirectedRecover, TheRemoteCommandLineCarriesTheRunsChoices)
{
    // With true the text carries the RCMD= prefix, ready to be an environment setting; with false
    // it is the bare command. With no save sets and no operands the remote is told to read its
    // list from standard input, by "-I -".
    EXPECT_EQ(dr_command(&ctx, true), "RCMD=recover -s mars -iY -c venus -a -I - -x backup");
    ctx.relocate_dir = "/new place";
    ctx.passphrases = {"one", "two"};
    ctx.debug_level = 3;
    ctx.noop = true;
    ctx.ssid_list = {"1111", "2222"};
    ctx.operands = {"/data"};
    // Once save sets and operands are given, the "-c venus -a -I - -x backup" tail is gone: the
    // choices stand on the line itself. The directory is quoted because of its blank, so that the
    // remote shell keeps it as one argument.
    EXPECT_EQ(
        dr_command(&ctx, false),
        "recover -d \"/new place\" -s mars -p one -p two -iY -D 3 \"-n \" -S 1111 -S 2222 /data");
    // rfind from position 0 is a prefix test. The rest of the value depends on who runs the tests,
    // so it is left unchecked.
    EXPECT_EQ(dr_user_env(&ctx, true).rfind("RUSER=", 0), 0u);
}

TEST_F(DirectedRecover, NameSpacesOtherThanFilesAreRefused)
{
    // The refusal comes back as an error value from the dispatcher, before any program is started.
    // Kind 10 has no name there, so its message gives the number itself.
    struct Row {
        uint32_t kind;
        const char *text;
    } const rows[] = {
        {5, "Directed recover of SQL Server not currently supported.\n"},
        {6, "Directed recover of Exchange not currently supported.\n"},
        {7, "Directed recover of Notes not currently supported.\n"},
        {8, "Directed recover of Sybase not currently supported.\n"},
        {11, "Directed recover of MEDITECH not currently supported.\n"},
        {10, "Unknown name space 10\n"},
    };
    for (const Row &row : rows) {
        ctx.kind = row.kind;
        errinfo *e = dr_dispatch(&ctx);
        ASSERT_NE(e, nullptr) << row.kind;
        EXPECT_STREQ(e->text, row.text);
    }
}

TEST_F(DirectedRecover, MarkedEntriesReachTheRemoteChildrenFirstWithTheirTimes)
{
    // The tree is /data holding a, b, c and skip. Two files share a save time and one differs, to
    // show when a new time line is written; skip stays unmarked and must not appear in the list.
    browse_entry *r = root();
    browse_entry *data = make("data", true, 0);
    browse_entry *a = make("a", false, 1700000000);
    browse_entry *b = make("b", false, 1700000000);
    browse_entry *c = make("c", false, 1600000000);
    browse_entry *skip = make("skip", false, 1700000000);
    dirsortadd(r, data);
    dirsortadd(data, a);
    dirsortadd(data, b);
    dirsortadd(data, c);
    dirsortadd(data, skip);
    for (browse_entry *e : {a, b, c})
        e->e_flags |= E_MARKED;
    data->e_flags |= E_MARKED;  // made on the way: no save time, not sent
    ctx.root = r;
    ctx.passphrases = {"s3cret"};
    // Three files are to come back: a, b and c. The directory is marked too but has no save time,
    // so it is not counted.
    retrieval_get()->remaining_files = 3;
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err",
                                                      [&] { e = dr_exec_recover(&ctx); });
    EXPECT_EQ(e, nullptr) << said;
    const std::string got = read("remote.stdin");
    // A -t line is written when the save time changes, not for each file: a and b share 1700000000
    // and follow one line, then c with 1600000000 needs a second. The paths that follow belong to
    // the latest -t line.
    EXPECT_EQ(got, "-t Tue Nov 14 22:13:20 GMT+0000 2023\n/data/a\n/data/b\n"
                   "-t Sun Sep 13 12:26:40 GMT+0000 2020\n/data/c\n");
    // The times read back as the save times.
    EXPECT_EQ(testutil::run_output("sed -n 's/^-t //p' '" + dir +
                                   "/remote.stdin' | while read t; do date -u -d \"$t\" +%s; done"),
              "1700000000\n1600000000\n");
    EXPECT_EQ(read("remote.args"), "-s\nmars\n-p\ns3cret\n-iY\n-c\nvenus\n-a\n-I\n-\n-x\nbackup\n");
    const std::string calls = read("calls.log");
    // The target travels as an argument, but the command line and the user go through the
    // environment, as RCMD and RUSER.
    EXPECT_NE(calls.find("qvrexec <-c> <pluto> <-f> <->"), std::string::npos) << calls;
    EXPECT_NE(calls.find("env RCMD=<recover -s mars -p s3cret"), std::string::npos) << calls;
    EXPECT_NE(calls.find("env RUSER=<"), std::string::npos) << calls;
    // Sent entries count as recovered; the unsent one stays marked.
    EXPECT_EQ(retrieval_get()->recovered_files, 3u);
    // Sending clears the mark on an entry, so a mark that remains tells that the entry was never
    // passed to the remote.
    EXPECT_FALSE(a->e_flags & E_MARKED);
    EXPECT_TRUE(data->e_flags & E_MARKED);
    // The pass phrase is on no line the command printed.
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
    // A qvrexec that ended well is not reported as a failure.
    EXPECT_EQ(said.find("Remote recover to"), std::string::npos) << said;
    EXPECT_EQ(said.find("qvrexec exited"), std::string::npos) << said;
}

TEST_F(DirectedRecover, ARemoteThatCannotStartFailsTheRun)
{
    one_marked_file();
    // An end with 76 must give two messages: the particular one about starting the remote, and the
    // general one that names the target.
    put_file(dir + "/qvrexec.exit", "76\n");
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err",
                                                      [&] { e = dr_exec_recover(&ctx); });
    ASSERT_NE(e, nullptr) << said;
    EXPECT_NE(said.find("Failed to start remote recover"), std::string::npos) << said;
    EXPECT_NE(said.find("Remote recover to \"pluto\" failed"), std::string::npos) << said;
}

// A qvrexec reaped by someone else leaves no exit status: the run cannot say the
// files came back, so it fails.
TEST_F(DirectedRecover, ARemoteWhoseEndCannotBeSeenFailsTheRun)
{
    one_marked_file();
    struct sigaction ignore {
    }, old{};
    // With SIGCHLD ignored, POSIX has the kernel discard a child's status, so a later waitpid
    // fails with ECHILD instead of returning an exit code.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);  // the kernel reaps the children
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err",
                                                      [&] { e = dr_exec_recover(&ctx); });
    // The old action is put back before the first fatal check. An ASSERT that returned earlier
    // would leave the signal ignored, and later cases could no longer read their children's exit
    // codes.
    sigaction(SIGCHLD, &old, nullptr);
    ASSERT_NE(e, nullptr) << said;
    EXPECT_NE(said.find("Unable to find child process"), std::string::npos) << said;
    EXPECT_STREQ(e->text, "Remote recover to \"pluto\" failed\n");
}

}  // namespace

namespace {

// The session calls take one untyped XDR routine type, while each message has its own typed
// routine. Deducing T here limits the cast to functions of the XDR shape.
template <typename T>
xdrproc_t dr_xproc(bool_t (*f)(XDR *, T *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

// The job daemon's end of a job session and the command's end, whose messages go to the
// directed recover's handlers.
struct DirectedJob : DirectedRecover {
    void SetUp() override
    {
        DirectedRecover::SetUp();
        int fd[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
        // Both ends live in this process and on this thread, so a message has to be sent, flushed
        // and dispatched in turn; nothing runs in the background.
        daemon = create_msgssn_fd(fd[0], -1, -1);
        command = create_msgssn_fd(fd[1], -1, -1);
        ASSERT_NE(daemon, nullptr);
        ASSERT_NE(command, nullptr);
        // The context is put in the state it has after the child job was created, with parent 7
        // and child 8. The handlers can then be tried one at a time without going through
        // dr_job_recover.
        ctx.job_based = true;
        ctx.job_session = command;
        ch.ctx = &ctx;
        ch.parent_job = 7;
        ch.child_job = 8;
        // Types 21 and 22 share one handler, which tells them apart by the header. Each handler
        // receives the same ch, and that is where the cases look for the effects.
        const std::pair<uint32_t, ssnchnl_handler_fn> handlers[] = {
            {21, dr_hstdio_data}, {22, dr_hstdio_data},     {50, dr_job_state},
            {80, dr_job_exit},    {210, dr_job_indication}, {215, dr_job_indication2}};
        for (const auto &[type, fn] : handlers)
            ASSERT_EQ(nullptr, ssncommon_set_callback(command, type, fn, &ch));
    }
    void TearDown() override
    {
        // The sessions go before the base TearDown because the handlers registered on them point
        // to ch, and through it to the tree that is freed there.
        command->ops->ssndestroy(command);
        daemon->ops->ssndestroy(daemon);
        // The cancel flag is in the shared recover state, not in the fixture, so it would
        // otherwise outlive this object.
        recover_state_get()->cancel = 0;
        DirectedRecover::TearDown();
    }
    // Sends one message from the daemon's end and has the command's end handle it before
    // returning, so a case can check ch straight away. T ties the message to its XDR routine, and
    // a mismatched pair does not compile. A failed ASSERT here leaves this helper but not the
    // calling case.
    template <typename T>
    void deliver(uint32_t type, T *msg, bool_t (*f)(XDR *, T *))
    {
        ASSERT_EQ(nullptr, daemon->ops->sendmsg(daemon, type, SSNCHNL_NOREPLY, msg, dr_xproc(f)));
        // The flush pushes out a message that may still be buffered; without it the dispatch below
        // could wait for data that was never written.
        err_free(daemon->ops->ssncontrol(daemon, SSN_CTL_FLUSH, nullptr));
        ASSERT_EQ(nullptr, command->ops->dispatch(command));
    }
    // The data of the next n standard-input messages the daemon's end received for the
    // child job (a receive time-out guards against a hang).
    std::string remote_stdin(int n)
    {
        timeval guard{30, 0};
        err_free(daemon->ops->ssncontrol(daemon, SSN_CTL_SET_TIMEOUT, &guard));
        std::string got;
        for (int i = 0; i < n; ++i) {
            ssnchnl_job_stdio_msg m{};
            ssnchnl_reqtype kind;
            errinfo *e = daemon->ops->getmsg(daemon, JOBS_MSG_SEND_STDIN, &kind, &m,
                                             dr_xproc(xdr_ssnchnl_job_stdio_msg));
            // The error becomes part of the returned text, so the caller's comparison fails and
            // shows both what had arrived and why the reading stopped.
            if (e)
                return got + "<" + (e->text ? e->text : "error") + ">";
            if (m.jobid != ch.child_job)
                got += "<other job>";
            // The data is counted, not terminated by a null byte, so the length decides how much
            // is taken.
            if (m.data)
                got.append(m.data, m.len);
            // Decoding allocates the data buffer, and this releases it. The message struct itself
            // is on the stack and starts zeroed in each turn, as the decoder needs in order to
            // allocate afresh.
            __qjmo_xdr_free(dr_xproc(xdr_ssnchnl_job_stdio_msg), &m);
        }
        return got;
    }

    ssnchnl *daemon = nullptr, *command = nullptr;
    dr_channel ch{};
};

TEST_F(DirectedJob, TheExitStatusEndsTheRemoteAndKeepsOnlyAValidCode)
{
    // The middle row has code 5 with the valid flag off: the remote still counts as ended, but the
    // code stays at 0.
    struct Row {
        int32_t code;
        bool_t valid;
        int kept;
    } const rows[] = {{3, 1, 3}, {5, 0, 0}, {0, 1, 0}};
    for (const Row &row : rows) {
        // The rows share one channel, so the results of the row before are wiped; otherwise done
        // would already be true and prove nothing.
        ch.done = false;
        ch.exit_code = 0;
        job_exit_status m{8, row.code, row.valid};
        deliver(80, &m, xdr_job_exit_status);
        EXPECT_TRUE(ch.done) << row.code;
        EXPECT_EQ(ch.exit_code, row.kept) << row.code;
    }
}

TEST_F(DirectedJob, EnteringActiveSendsTheMarkedEntriesOnceToTheChildJob)
{
    browse_entry *r = root();
    browse_entry *data = make("data", true, 0);
    browse_entry *a = make("a", false, 1700000000);
    browse_entry *b = make("b", false, 1700000000);
    dirsortadd(r, data);
    dirsortadd(data, a);
    dirsortadd(data, b);
    a->e_flags |= E_MARKED;
    b->e_flags |= E_MARKED;
    ctx.root = r;
    // The second number is the new state and the third the one before. State 30 is recorded but
    // sends nothing; the move from 30 to 40 starts the sending.
    job_update_state_args started{8, 30, 0, 0};
    deliver(50, &started, xdr_job_update_state_args);
    EXPECT_EQ(ch.job_state, 30);
    EXPECT_FALSE(ch.sent);
    job_update_state_args active{8, 40, 30, 0};
    deliver(50, &active, xdr_job_update_state_args);
    EXPECT_TRUE(ch.sent);
    // Each line is a message of its own: the time and two paths make three. The handler has
    // written them by now, and this short list waits in the socket until it is read here.
    EXPECT_EQ(remote_stdin(3), "-t Tue Nov 14 22:13:20 GMT+0000 2023\n/data/a\n/data/b\n");
    EXPECT_FALSE(a->e_flags & E_MARKED);
    // A second active state sends nothing more.
    b->e_flags |= E_MARKED;
    // The mark was put back on b first, so a second sending would clear it. Checking the mark
    // avoids waiting on the socket for a message that should not come.
    deliver(50, &active, xdr_job_update_state_args);
    EXPECT_TRUE(b->e_flags & E_MARKED);
    job_update_state_args done{8, 70, 40, 0};
    deliver(50, &done, xdr_job_update_state_args);
    EXPECT_EQ(ch.job_state, 70);
}

TEST_F(DirectedJob, TheRemotesOutputAndIndicationsArePrintedAsReceived)
{
    // The explicit length 7 keeps the null byte and the "put" after it; built from the literal
    // alone, the string would end at three bytes. Output handled as C text would be cut at the
    // same place.
    std::string bytes("out\0put", 7);
    ssnchnl_job_stdio_msg out{8, static_cast<uint32_t>(bytes.size()), bytes.data()};
    testing::internal::CaptureStdout();
    deliver(21, &out, xdr_ssnchnl_job_stdio_msg);
    deliver(22, &out, xdr_ssnchnl_job_stdio_msg);
    // Both output types end up on standard output, in order of arrival, so the 7 bytes appear
    // twice.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), bytes + bytes);

    // The rule is exactly one line end: it is added when missing, kept when present, and an empty
    // text still gives an empty line.
    struct Row {
        const char *text, *printed;
    } const rows[] = {{"no end", "no end\n"}, {"one end\n", "one end\n"}, {"", "\n"}};
    for (const Row &row : rows) {
        job_indication_args ind{8, {}, 0, const_cast<char *>("src"), const_cast<char *>(row.text),
                                0};
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            deliver(210, &ind, xdr_job_indication_args);
        });
        EXPECT_NE(said.find(row.printed), std::string::npos) << said;
        // Finding the text alone would also accept a doubled line end, so the text followed by one
        // more newline must be absent.
        EXPECT_EQ(said.find(std::string(row.printed) + "\n"), std::string::npos) << said;
    }
    // Any other type is refused by the output handler.
    ssnchnl_message_header hdr{50, SSNCHNL_NOREPLY, 0, 0};
    // The handler is called directly because a message of type 50 sent through the session would
    // be routed to dr_job_state and never get here.
    errinfo *e = dr_hstdio_data(command, &ch, &hdr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, err_set(1, EINVAL)->code);  // the system error EINVAL
}

TEST_F(DirectedJob, AClosedSessionEndsTheRemoteAndIsForgotten)
{
    struct Row {
        // The third member is the exit code and the fourth says whether it holds: 4 with 1 is
        // kept, while 9 with 0 leaves the code at 0.
        ssnchnl_exitinfo info;
        int code;
    } const rows[] = {{{0, 0, 4, 1}, 4}, {{0, 0, 9, 0}, 0}};
    for (const Row &row : rows) {
        ch.done = false;
        ch.exit_code = 0;
        // The close handler clears this pointer, so each row sets it again. The session itself is
        // not destroyed by that; TearDown still does so through command.
        ctx.job_session = command;
        EXPECT_EQ(nullptr, dr_session_closed(&row.info, &ch));
        EXPECT_TRUE(ch.done);
        EXPECT_EQ(ch.exit_code, row.code);
        EXPECT_EQ(ctx.job_session, nullptr);
    }
}

TEST_F(DirectedJob, ACancelSignalsTheChildJobWithAnInterrupt)
{
    dr_cancel(&ch);
    ssnchnl_job_signal_msg m{};
    ssnchnl_reqtype kind;
    // Nothing in this case flushes the command's end, so the arrival of the message shows that
    // dr_cancel sent it out by itself. It must name the child job 8, not the parent 7.
    ASSERT_EQ(nullptr,
              daemon->ops->getmsg(daemon, 110, &kind, &m, dr_xproc(xdr_ssnchnl_job_signal_msg)));
    EXPECT_EQ(m.jobid, 8u);
    EXPECT_EQ(m.signo, SIGINT);
}

}  // namespace

namespace {

// A job daemon on the other end of the command's job session: it answers the child
// job's creation, makes it active, reads the list and reports the exit code and the end.
struct ChildJobDaemon {
    int fd;
    int32_t exit_code;
    bool active_first;    // the child's active state before the creation's reply
    bool vanish = false;  // the channel closes after the list, without exit code or end
    std::string host, name, command, stdin_data;
    jobid_t parent = 0;
    // Set for a child job that never ends: after the list the daemon moves the clock
    // by `stall` seconds, sends a line of output to wake the command's poll and records
    // the termination asked.
    std::atomic<time_t> *clock = nullptr;
    time_t stall = 0;
    jobid_t terminated = 0;
    std::string terminate_reason{};

    template <typename T>
    static xdrproc_t xp(bool_t (*f)(XDR *, T *))
    {
        return reinterpret_cast<xdrproc_t>(f);
    }
    // Runs on a thread of its own while the command waits in dr_job_recover. The fields it fills
    // are plain members, so the test may read them only after joining that thread.
    void run()
    {
        ssnchnl *s = create_msgssn_fd(fd, -1, -1);
        timeval guard{30, 0};
        err_free(s->ops->ssncontrol(s, SSN_CTL_SET_TIMEOUT, &guard));
        ssnchnl_reqtype kind;
        create_job_args req{};
        // The session calls return null on success, hence the negation. If no creation request
        // arrives within the guard time, the recorded fields stay empty and the test's comparisons
        // fail.
        if (!s->ops->getmsg(s, JOBS_MSG_CREATE_JOB_WITH_ATTRS, &kind, &req,
                            xp(xdr_create_job_with_attrs_args))) {
            host = req.host ? req.host : "";
            name = req.name ? req.name : "";
            command = req.command ? req.command : "";
            parent = req.parent_jobid;
            job_response rep{};
            // The reply repeats the request's id so that the command can match it to its request,
            // and gives 8 as the new job's id.
            rep.hdr = {req.reqid, 8, 1};
            err_free(s->ops->sendmsg(s, JOBS_MSG_RESPONSE, SSNCHNL_RESPONSE, &rep,
                                     xp(xdr_job_response)));
            job_update_state_args active{8, 40, 30, 0};
            err_free(
                s->ops->sendmsg(s, 50, SSNCHNL_NOREPLY, &active, xp(xdr_job_update_state_args)));
            // The reply and the active state have to leave before the daemon waits for input,
            // because the command sends its list in answer to them.
            err_free(s->ops->ssncontrol(s, SSN_CTL_FLUSH, nullptr));
            // Two messages are expected, one for the time line and one for the single path.
            for (int i = 0; i < 2; ++i) {
                ssnchnl_job_stdio_msg m{};
                if (s->ops->getmsg(s, JOBS_MSG_SEND_STDIN, &kind, &m,
                                   xp(xdr_ssnchnl_job_stdio_msg)))
                    break;
                stdin_data.append(m.data ? m.data : "", m.len);
                __qjmo_xdr_free(xp(xdr_ssnchnl_job_stdio_msg), &m);
            }
            if (clock) {
                *clock += stall;
                char line[] = "still working\n";
                // sizeof counts the terminating null byte as well, so one is taken off: 15 bytes
                // in the array, 14 sent.
                ssnchnl_job_stdio_msg out{8, sizeof line - 1, line};
                err_free(
                    s->ops->sendmsg(s, 21, SSNCHNL_NOREPLY, &out, xp(xdr_ssnchnl_job_stdio_msg)));
                err_free(s->ops->ssncontrol(s, SSN_CTL_FLUSH, nullptr));
                terminate_job_args t{};
                if (!s->ops->getmsg(s, JOBS_MSG_TERMINATE_JOB, &kind, &t,
                                    xp(xdr_terminate_job_args))) {
                    // Copied out before the message is freed below. If no request to terminate
                    // comes within the guard time, this stays 0 and the test's comparison with 8
                    // fails.
                    terminated = t.jobid;
                    terminate_reason = t.reason ? t.reason : "";
                    __qjmo_xdr_free(xp(xdr_terminate_job_args), &t);
                }
            }
            // These endings send neither exit code nor final state. The early return also keeps
            // the session from being destroyed a second time at the bottom.
            if (vanish || clock) {
                __qjmo_xdr_free(xp(xdr_create_job_with_attrs_args), &req);
                s->ops->ssndestroy(s);
                return;
            }
            // The exit code goes ahead of the final state, so the command already holds it when it
            // learns that the job has ended.
            job_exit_status st{8, exit_code, 1};
            err_free(s->ops->sendmsg(s, 80, SSNCHNL_NOREPLY, &st, xp(xdr_job_exit_status)));
            job_update_state_args done{8, 70, 40, 0};
            err_free(s->ops->sendmsg(s, 50, SSNCHNL_NOREPLY, &done, xp(xdr_job_update_state_args)));
            err_free(s->ops->ssncontrol(s, SSN_CTL_FLUSH, nullptr));
            __qjmo_xdr_free(xp(xdr_create_job_with_attrs_args), &req);
        }
        // Kept open until the command closes its end: the end is the state, not a close.
        // The session waits (within its guard) for what the command still sends; a bare
        // read of the non-blocking descriptor would give up at the first pause and close
        // while the command is still writing.
        while (!s->ops->dispatch(s) && s->ops->pending(s) != 0) {
        }
        s->ops->ssndestroy(s);
    }
};

TEST_F(DirectedRecover, AChildJobRecoversTheMarkedEntriesAndItsExitCodeDecides)
{
    browse_entry *r = root();
    browse_entry *a = make("a", false, 1700000000);
    dirsortadd(r, a);
    ctx.root = r;
    ctx.job_based = true;
    // dr_job_recover takes the parent job's id and session from these shared variables, not from
    // its argument. They are set for each row and cleared before the session is destroyed, so that
    // they never point to a dead one.
    qvr_t *t = get_qvr_t_varp();
    struct Row {
        int32_t code;
        bool active_first;
        const char *error;
        bool vanish = false;
    } const rows[] = {{0, false, nullptr},
                      {3, false, "Remote process exited with errors\n"},
                      {0, true, nullptr},
                      {0, false,
                       "The recovery job on the remote target 'pluto' ended without reporting "
                       "its outcome.\n",
                       true}};
    for (const Row &row : rows) {
        // The run before cleared the mark when it sent the entry, and without a new one the list
        // would be empty.
        a->e_flags |= E_MARKED;
        int fd[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
        ChildJobDaemon daemon{fd[0], row.code, row.active_first, row.vanish, {}, {}, {}, {}};
        // The daemon has to be running before dr_job_recover is called, since that call blocks
        // until its creation request is answered. The lambda holds a reference, so daemon must
        // outlive the thread.
        std::thread peer([&] { daemon.run(); });
        ssnchnl *command = create_msgssn_fd(fd[1], -1, -1);
        ASSERT_NE(command, nullptr);
        t->jobid = 7;
        t->ssnchn = command;
        ctx.job_session = nullptr;
        errinfo *e = dr_job_recover(&ctx);
        t->jobid = 0;
        t->ssnchn = nullptr;
        // Closing the command's end lets the daemon's last loop finish. Joining first would leave
        // it waiting for more messages until its guard time ran out.
        command->ops->ssndestroy(command);
        peer.join();
        if (row.error) {
            ASSERT_NE(e, nullptr) << row.code;
            EXPECT_STREQ(e->text, row.error);
        } else {
            EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        }
        EXPECT_EQ(ctx.job_session, nullptr);
        EXPECT_EQ(daemon.host, "pluto");
        EXPECT_EQ(daemon.name, "recover");
        EXPECT_EQ(daemon.parent, 7u);
        // No RCMD= prefix here: the job request has a field for the command, so nothing goes
        // through the environment.
        EXPECT_EQ(daemon.command, "recover -s mars -iY -c venus -a -I - -x backup");
        EXPECT_EQ(daemon.stdin_data, "-t Tue Nov 14 22:13:20 GMT+0000 2023\n/a\n");
        EXPECT_FALSE(a->e_flags & E_MARKED);
    }
}

// Atomic because the daemon's thread moves it on while the command's thread reads it.
std::atomic<time_t> Job_clock{1700000000};
time_t job_clock()
{
    return Job_clock.load();
}

TEST_F(DirectedRecover, AChildJobThatOutlastsTheWaitIsTerminatedAndFailsTheRun)
{
    one_marked_file();
    ctx.job_based = true;
    // The limit equals the daemon's stall, so one jump of the clock from 1700000000 to 1700000600
    // uses up the whole wait without any real time passing.
    setenv("QVR_RECOVER_JOB_WAIT", "600", 1);
    testutil::set_clock(job_clock);
    int fd[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    ChildJobDaemon daemon{fd[0], 0, false, false, {}, {}, {}, {}};
    daemon.clock = &Job_clock;
    daemon.stall = 600;
    std::thread peer([&] { daemon.run(); });
    ssnchnl *command = create_msgssn_fd(fd[1], -1, -1);
    ASSERT_NE(command, nullptr);
    qvr_t *t = get_qvr_t_varp();
    t->jobid = 7;
    t->ssnchn = command;
    ctx.job_session = nullptr;
    // The daemon's "still working" line is printed to standard output by the command; it is
    // captured just to keep it out of the test's own output.
    testing::internal::CaptureStdout();
    errinfo *e = dr_job_recover(&ctx);
    testing::internal::GetCapturedStdout();
    t->jobid = 0;
    t->ssnchn = nullptr;
    command->ops->ssndestroy(command);
    peer.join();
    // The clock and the setting belong to the whole process, so both are restored before the
    // checks that can leave the case early.
    testutil::set_clock(nullptr);
    unsetenv("QVR_RECOVER_JOB_WAIT");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text,
                 "The recovery job on the remote target 'pluto' did not complete within 600 "
                 "seconds; it was asked to end.\n");
    EXPECT_EQ(daemon.terminated, 8u);
    EXPECT_EQ(daemon.terminate_reason, "Recover job wait expired");
    EXPECT_EQ(ctx.job_session, nullptr);
}

TEST(DirectedJobWait, TheWaitComesFromItsSettingWhenThatIsAPositiveNumber)
{
    struct Row {
        // A null value stands for an unset variable. "12x" shows that a number followed by other
        // text is refused as a whole, and the twenty-digit value does not fit in 64 bits; both
        // fall back to the default instead of a partial or clamped number.
        const char *value;
        time_t limit;
    } const rows[] = {{nullptr, DR_JOB_WAIT_DEFAULT},
                      {"", DR_JOB_WAIT_DEFAULT},
                      {"600", 600},
                      {"0", DR_JOB_WAIT_DEFAULT},
                      {"-5", DR_JOB_WAIT_DEFAULT},
                      {"12x", DR_JOB_WAIT_DEFAULT},
                      {"99999999999999999999", DR_JOB_WAIT_DEFAULT}};
    for (const Row &row : rows) {
        if (row.value)
            setenv("QVR_RECOVER_JOB_WAIT", row.value, 1);
        else
            unsetenv("QVR_RECOVER_JOB_WAIT");
        EXPECT_EQ(dr_job_wait_limit(), row.limit) << (row.value ? row.value : "(unset)");
    }
    unsetenv("QVR_RECOVER_JOB_WAIT");
    // One day in seconds, 24 * 60 * 60.
    EXPECT_EQ(DR_JOB_WAIT_DEFAULT, 86400);
}

}  // namespace
