// Message posting, raw and rendered log lines, log files and hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjvarp.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using testutil::read_file;

// Drops whitespace of every kind, as the log format does for the program name; a null text gives
// an empty string. The cast to unsigned char is needed because isspace is undefined for negative
// char values, which bytes of UTF-8 text can be.
std::string nospace(const char *s)
{
    std::string r;
    for (; s && *s; s++)
        if (!isspace(static_cast<unsigned char>(*s)))
            r += *s;
    return r;
}

// "%x %X " of a time, as the system library writes it.
std::string time_text(time_t t)
{
    struct tm tm;
    char buf[100];
    localtime_r(&t, &tm);
    // The format ends with a blank. Expected lines that add their own separator after this text
    // therefore hold two blanks in a row.
    strftime(buf, sizeof buf, "%x %X ", &tm);
    return buf;
}

// What a hook was last called with. The text is a copy, so it can be checked after the record is
// freed; err is kept only to compare the pointer.
struct recorded_post {
    uint32_t flags;
    errinfo *err;
    std::string text;
    int calls;
};
// The hooks are plain function pointers and carry no context, so what they see lands in these
// globals. SetUp clears them before each case.
recorded_post Audit_seen{}, Hook_seen{};
std::string Callback_seen;

void audit_hook(uint32_t flags, errinfo *e)
{
    // The old call count is read while the new value is being built, before the assignment
    // replaces it, so the count runs on across calls.
    Audit_seen = {flags, e, e && e->text ? e->text : "", Audit_seen.calls + 1};
}
int post_hook(uint32_t flags, errinfo *e)
{
    Hook_seen = {flags, e, e && e->text ? e->text : "", Hook_seen.calls + 1};
    // The first call returns 1001, the second 1002: a result that was cached or taken from another
    // call would not match.
    return 1000 + Hook_seen.calls;  // differs per call
}
void callback(const char *text)
{
    Callback_seen = text;
}

// Gives each case its own temp directory, which also serves as the system root, and freshly
// initialised message data. Cases that look at terminal output redirect descriptor 1 or 2 into a
// file there with capture, read it with captured as often as they like, and end with restore.
class MsgLog : public ::testing::Test {
protected:
    std::string dir, root;
    // Indexed by descriptor number; -1 means that descriptor is not redirected at the moment.
    int saved[3] = {-1, -1, -1};

    void SetUp() override
    {
        dir = testutil::make_temp_dir("msglog_");
        ASSERT_FALSE(dir.empty());
        Audit_seen = {};
        Hook_seen = {};
        Callback_seen.clear();
        root = qj_sysroot();
        qj_set_sysroot(dir);
        qj_msg_once();
    }
    void TearDown() override
    {
        // Held lines are flushed while a redirection that a failed case left behind is still in
        // place, so they do not spill onto the test's own terminal.
        msg_held_flush();
        restore(1);
        restore(2);
        msg_log_close();
        // The next case meets the message data and switches as a process starts.
        msg_data_reset();
        print_timestamps(0);
        // The old root comes back before the directory it replaced is removed.
        qj_set_sysroot(root);
        EXPECT_EQ(testutil::remove_tree(dir), 0);
    }
    std::string path(const char *name) const { return dir + "/" + name; }

    // Sends a standard descriptor into a file of the temp dir.
    void capture(int fd)
    {
        // Text still buffered belongs to the old destination, so it must leave before the
        // descriptor is switched.
        fflush(fd == 1 ? stdout : stderr);
        // Keeps the real destination for restore. Each capture needs its restore before the next
        // one on the same descriptor, or this saved copy would be overwritten.
        saved[fd] = dup(fd);
        // Truncating makes each capture start from an empty file, so a case can capture the same
        // descriptor several times.
        int f = open(capture_path(fd).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(f, fd);
        close(f);
    }
    std::string captured(int fd)
    {
        // The stream may hold output back now that it points at a file. The redirection stays in
        // place, so a later call returns the earlier text plus what was added since.
        fflush(fd == 1 ? stdout : stderr);
        return read_file(capture_path(fd));
    }
    void restore(int fd)
    {
        // Does nothing for a descriptor that is not redirected, which lets TearDown call it for
        // both without knowing how the case ended.
        if (saved[fd] < 0)
            return;
        // Flushes into the capture file first; after dup2 the leftover text would appear on the
        // real stream.
        fflush(fd == 1 ? stdout : stderr);
        dup2(saved[fd], fd);
        close(saved[fd]);
        saved[fd] = -1;
    }
    std::string capture_path(int fd) const { return path(fd == 1 ? "stdout.txt" : "stderr.txt"); }

    std::string prog() const { return qj_msg_data.progname ? qj_msg_data.progname : ""; }

    // The raw line of a record as the log format lays it out.
    static std::string raw_head(const errinfo *e, const char *type_name, const char *sev_name)
    {
        // The code packs three numbers. 52002 gives severity 52002 / 1000 % 10 = 2, type 52002 /
        // 10000 = 5 and number 52002 % 1000 = 2, written in that order as "2 5 2"; 55050 gives "5
        // 5 50".
        const int code = e->code;
        // Fields are separated by single blanks, so the program name must lose its own. The result
        // has no blank at the end; callers add the separator with the format length.
        return std::to_string(e->structext.id) + " " + std::to_string(e->time) + " " +
               std::to_string(code / 1000 % 10) + " " + std::to_string(code / 10000) + " " +
               std::to_string(code % 1000) + " " + std::to_string(e->thread_id) + " " +
               std::to_string(e->pid) + " " + std::to_string(e->act_id) + " " + e->host + " " +
               nospace(e->program) + " " + type_name + " " + sev_name;
    }
};

// The parser hands back a heap structure: its contents are released first, then the structure
// itself. A unique_ptr never calls its deleter for null, so a failed parse needs no care.
struct parsed_deleter {
    void operator()(structext *st) const
    {
        msg_structext_free(st);
        free(st);
    }
};
using parsed_ptr = std::unique_ptr<structext, parsed_deleter>;

// Follows a single record through terminal, raw log, rendering and audit hook, checking that each
// shows the same message in its own form.
TEST_F(MsgLog, RoadOfOneError)
{
    const std::string log = path("prog.raw");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "prog.raw", MSGLOG_RAW, 2, 4, 1), nullptr);
    errinfo *e = msg_create(71193, 52002, "Cannot open %s\n", ARGDESC_FILE, "/tmp/a b");
    ASSERT_NE(e, nullptr);

    capture(2);
    msg_post(MSG_STDERR | MSG_LOG, e);
    // With a log open and MSG_LOG set, the prefix has no blank after its second colon. The direct
    // path, checked in DirectPrinting, does put one there.
    EXPECT_EQ(captured(2), "71193:" + prog() + ":Cannot open /tmp/a b\n");
    restore(2);

    const std::string line = read_file(log);
    // After the head come the format's length and text, the argument count, then tag, length and
    // text of each argument. "Cannot open %s" is 14 bytes, its trailing newline being left out,
    // and "/tmp/a b" is 8 bytes with tag 23.
    EXPECT_EQ(line, raw_head(e, "QVR", "warning") + " 14 Cannot open %s 1 23 8 /tmp/a b\n");
    EXPECT_STREQ(render_logline(nullptr, line.c_str()), "Cannot open /tmp/a b");
    // The record's own text keeps the newline of its format; the text rendered from the log line
    // does not.
    EXPECT_EQ(std::string(e->text), std::string(render_logline(nullptr, line.c_str())) + "\n");

    auditlog_set_post_func(audit_hook);
    msg_post(MSG_AUDIT, e);
    // The hook gets the flags unchanged and the very record that was posted, not a copy.
    EXPECT_EQ(Audit_seen.calls, 1);
    EXPECT_EQ(Audit_seen.flags, MSG_AUDIT);
    EXPECT_EQ(Audit_seen.err, e);
    // msg_print takes a message number and severity instead of a record, yet the hook still
    // receives finished text, newline included.
    msg_print(800, 3, MSG_AUDIT_DATA, "user %s logged in\n", ARGDESC_USER, "bob");
    EXPECT_EQ(Audit_seen.calls, 2);
    EXPECT_EQ(Audit_seen.flags, MSG_AUDIT_DATA);
    EXPECT_EQ(Audit_seen.text, "user bob logged in\n");
    auditlog_set_post_func(nullptr);
    // With no hook installed an audit posting has nowhere to go, so the count stays at 2.
    msg_post(MSG_AUDIT, e);
    EXPECT_EQ(Audit_seen.calls, 2);
    // Neither audit posting wrote to the log.
    EXPECT_EQ(read_file(log), line);
    msg_free(e);
}

struct raw_case {
    const char *form;
    // Argument tag and the text passed for it. The tag decides how newlines in the text are
    // treated when the line is written.
    std::vector<std::pair<int, std::string>> args;
    const char *written_form;               // field 14
    std::vector<std::string> written_args;  // the texts as the line carries them
};

// Each case is checked both ways: the written line against a text built by hand, then the parsed
// line against the same expectations.
TEST_F(MsgLog, RawLinesReadBackToTheSameMessage)
{
    // An inner newline of a format is escaped and a final one dropped, but a format that is
    // nothing except a newline keeps it, escaped. In arguments the tag decides: ARGDESC_ERRSTR and
    // ARGDESC_TIME lose the newline, ARGDESC_STBUF gets a blank, ARGDESC_FILE keeps it. Texts such
    // as " 23 8 " look like the fields around them and read back correctly only because each
    // length is written ahead of its text.
    const raw_case cases[] = {
        {"a\tb %s", {{ARGDESC_STRING, "x\ty"}}, "a\tb %s", {"x\ty"}},
        {"line1\nline2 %s\n", {{ARGDESC_FILE, "f"}}, "line1\\nline2 %s", {"f"}},
        {"%s: \"%s\" '%s'",
         {{ARGDESC_HOST, "host:1"}, {ARGDESC_FILE, "\"q\""}, {ARGDESC_NAME, "it's"}},
         "%s: \"%s\" '%s'",
         {"host:1", "\"q\"", "it's"}},
        {"Größe %s", {{ARGDESC_FILE, "/tmp/日本 語"}}, "Größe %s", {"/tmp/日本 語"}},
        {"%s|%s", {{ARGDESC_STRING, ""}, {ARGDESC_FILE, ""}}, "%s|%s", {"", ""}},
        {"[%s]", {{ARGDESC_FILE, "   "}}, "[%s]", {"   "}},
        {"%s %s", {{ARGDESC_FILE, " 23 8 "}, {ARGDESC_STRING, " x "}}, "%s %s", {" 23 8 ", " x "}},
        {"%s%s%s%s",
         {{ARGDESC_ERRSTR, "x\ny"},
          {ARGDESC_STBUF, "p\nq"},
          {ARGDESC_TIME, "1\n2"},
          {ARGDESC_FILE, "a\nb"}},
         "%s%s%s%s",
         {"xy", "p q", "12", "a\nb"}},
        {"Done\n", {}, "Done", {}},
        {"\n", {}, "\\n", {}},
        {"100%% done", {}, "100%% done", {}},
        {"%2$s before %1$s",
         {{ARGDESC_STRING, "one"}, {ARGDESC_STRING, "two"}},
         "%2$s before %1$s",
         {"one", "two"}},
    };
    const std::string log = path("table.raw");
    for (const raw_case &c : cases) {
        SCOPED_TRACE(c.form);
        // Truncating gives every case a file with just its own line.
        ASSERT_NE(msg_log_open_custom(log.c_str(), "t", MSGLOG_RAW | MSGLOG_TRUNCATE, 2, 4, 0),
                  nullptr);
        errinfo *e = nullptr;
        // The number of variadic arguments is fixed at each call in the source, so every argument
        // count needs its own call. The last branch passes exactly four; a case with more would
        // need another branch.
        switch (c.args.size()) {
        case 0:
            e = msg_engine::msg_create(4100, 12002, c.form);
            break;
        case 1:
            e = msg_engine::msg_create(4100, 12002, c.form, c.args[0].first,
                                       c.args[0].second.c_str());
            break;
        case 2:
            e = msg_engine::msg_create(4100, 12002, c.form, c.args[0].first,
                                       c.args[0].second.c_str(), c.args[1].first,
                                       c.args[1].second.c_str());
            break;
        case 3:
            e = msg_engine::msg_create(4100, 12002, c.form, c.args[0].first,
                                       c.args[0].second.c_str(), c.args[1].first,
                                       c.args[1].second.c_str(), c.args[2].first,
                                       c.args[2].second.c_str());
            break;
        default:
            e = msg_engine::msg_create(4100, 12002, c.form, c.args[0].first,
                                       c.args[0].second.c_str(), c.args[1].first,
                                       c.args[1].second.c_str(), c.args[2].first,
                                       c.args[2].second.c_str(), c.args[3].first,
                                       c.args[3].second.c_str());
        }
        ASSERT_NE(e, nullptr);
        msg_post(MSG_LOG, e);
        msg_log_close();
        const std::string line = read_file(log);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // Lengths are bytes of the written form, after escaping. The second case gives " 15
        // line1\nline2 %s 1 23 1 f", where the backslash and the n count as two of the 15.
        std::string expect_tail = " " + std::to_string(strlen(c.written_form)) + " " +
                                  c.written_form + " " + std::to_string(c.args.size());
        for (size_t i = 0; i < c.args.size(); i++)
            expect_tail += " " + std::to_string(c.args[i].first) + " " +
                           std::to_string(c.written_args[i].size()) + " " + c.written_args[i];
        EXPECT_EQ(line, raw_head(e, "SYSTEM", "warning") + expect_tail + "\n");

        parsed_ptr st(msg_logline_to_structext(line.c_str()));
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->id, 4100);
        // Parsing leaves escaped newlines as they are; taking them out is left to rendering.
        EXPECT_STREQ(st->form, c.written_form);
        ASSERT_EQ(st->argcount, static_cast<int>(c.args.size()));
        for (size_t i = 0; i < c.args.size(); i++) {
            EXPECT_EQ(st->args[i]->argdesc, c.args[i].first);
            EXPECT_EQ(st->args[i]->arg, c.written_args[i]);
        }
        // Also without the line's newline.
        parsed_ptr bare(msg_logline_to_structext(line.substr(0, line.size() - 1).c_str()));
        // The newline is optional for the parser, so a line whose newline was already stripped
        // still reads.
        EXPECT_NE(bare, nullptr);
        msg_free(e);
    }
}

TEST_F(MsgLog, LongArgumentsAreCutNeverOverrun)
{
    const std::string log = path("long.raw");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "l", MSGLOG_RAW, 2, 4, 0), nullptr);
    std::string big(9000, 'b');
    errinfo *e = msg_create(9, 12002, "%s", ARGDESC_STRING, big.c_str());
    msg_post(MSG_LOG, e);
    // An ARGDESC_STRING text is cut in the record itself, at 8191 bytes, so the log line and the
    // record agree.
    EXPECT_EQ(strlen(e->structext.args[0]->arg), 8191u);
    std::string line = read_file(log);
    // The written length is that of the cut text, not the 9000 bytes passed in. With the original
    // length the parser would look for bytes that are not there.
    EXPECT_NE(line.find(" 1 0 8191 " + big.substr(0, 8191) + "\n"), std::string::npos);
    parsed_ptr st(msg_logline_to_structext(line.c_str()));
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(strlen(st->args[0]->arg), 8191u);
    msg_free(e);

    // A text of a tag that is never cut fills the second buffer: the line is
    // cut 2 bytes before its end, where the newline goes.
    std::string huge(30000, 'h');
    // ARGDESC_FILE is a tag without that cut, so here the limit of the line's own buffer applies.
    e = msg_create(9, 12002, "%s", ARGDESC_FILE, huge.c_str());
    msg_log_close();
    ASSERT_NE(msg_log_open_custom(log.c_str(), "l", MSGLOG_RAW | MSGLOG_TRUNCATE, 2, 4, 0),
              nullptr);
    msg_post(MSG_LOG, e);
    line = read_file(log);
    // The 2 is the length of the format "%s". What is measured below starts right after it, at the
    // format text.
    const std::string head = raw_head(e, "SYSTEM", "warning") + " 2 ";
    ASSERT_EQ(line.compare(0, head.size(), head), 0);
    // MSGLOG_BODY_SIZE - 2 bytes of text and the newline make MSGLOG_BODY_SIZE - 1.
    EXPECT_EQ(line.size() - head.size(), static_cast<size_t>(MSGLOG_BODY_SIZE - 1));
    EXPECT_EQ(line.back(), '\n');
    // However much is cut, the record must remain exactly one line, or readers that split the log
    // at newlines would lose their place.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    msg_free(e);
}

TEST_F(MsgLog, DirectPrinting)
{
    // The prefix needs a nonzero message number. Standard error then gets it unless MSG_NOPREFIX
    // is given, while standard output gets it only when force_id is set. The last row shows that
    // force_id adds nothing for number 0.
    struct {
        int msgnum;
        uint32_t flags;
        int force_id;
        std::string out, err;
    } cases[] = {
        {0, MSG_STDERR, 0, "", "hello\n"},
        {55, MSG_STDERR, 0, "", "55:" + prog() + ": hello\n"},
        {55, MSG_STDERR | MSG_NOPREFIX, 0, "", "hello\n"},
        {55, MSG_STDOUT | MSG_STDERR, 0, "hello\n", "55:" + prog() + ": hello\n"},
        {55, MSG_STDOUT, 1, "55:" + prog() + ": hello\n", ""},
        {0, MSG_STDOUT | MSG_STDERR, 1, "hello\n", "hello\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.msgnum);
        MsgForceId = c.force_id;
        capture(1);
        capture(2);
        msg_print(c.msgnum, 2, c.flags, "%s\n", ARGDESC_STRING, "hello");
        EXPECT_EQ(captured(1), c.out);
        EXPECT_EQ(captured(2), c.err);
        restore(1);
        restore(2);
    }
    // A process-wide switch; left on, it would change the prefixes expected by what follows.
    MsgForceId = 0;

    // msg_post's own direct forms add the newline.
    errinfo *e = msg_create(7, 12002, "x");
    capture(2);
    msg_post(MSG_STDERR, e);
    EXPECT_EQ(captured(2), "7:" + prog() + ": x\n");
    restore(2);
    msg_free(e);
}

// The callback gets the finished text including its newline, and msg_callback_call reaches it
// without any message being printed.
TEST_F(MsgLog, CallbackSeesEveryPrintedMessage)
{
    msg_callback_set(callback);
    capture(2);
    msg_print(0, 2, MSG_STDERR, "a %s\n", ARGDESC_STRING, "b");
    restore(2);
    EXPECT_EQ(Callback_seen, "a b\n");
    msg_callback_call("direct");
    EXPECT_EQ(Callback_seen, "direct");
    msg_callback_set(nullptr);
    // With no callback installed the call does nothing, so Callback_seen keeps its last text.
    msg_callback_call("ignored");
    EXPECT_EQ(Callback_seen, "direct");
}

TEST_F(MsgLog, LogIfOpen)
{
    capture(2);
    // No log is open yet, so the message falls back to the terminal in the direct form.
    msg_print(5, 2, MSG_LOG_IF_OPEN | MSG_STDERR, "x %s\n", ARGDESC_STRING, "y");
    EXPECT_EQ(captured(2), "5:" + prog() + ": x y\n");
    restore(2);

    const std::string log = path("ifopen.raw");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "i", MSGLOG_RAW, 2, 4, 0), nullptr);
    capture(2);
    msg_print(5, 2, MSG_LOG_IF_OPEN | MSG_STDERR, "x %s\n", ARGDESC_STRING, "y");
    // Once a log is open it takes the message alone: standard error stays empty although
    // MSG_STDERR is set.
    EXPECT_EQ(captured(2), "");
    restore(2);
    std::string line = read_file(log);
    // "x %s" is 4 bytes, followed by one argument with tag 0 and length 1.
    EXPECT_NE(line.find(" 4 x %s 1 0 1 y\n"), std::string::npos) << line;
    EXPECT_STREQ(render_logline(nullptr, line.c_str()), "x y");
}

TEST_F(MsgLog, TeeKeepsTerminalLinesOutOfTheLog)
{
    const std::string log = path("tee.raw");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "t", MSGLOG_RAW | MSGLOG_TEE, 2, 4, 0), nullptr);
    errinfo *e = msg_create(60, 12002, "tee %s", ARGDESC_STRING, "z");
    capture(2);
    // In tee mode MSG_LOG is dropped from a posting that also names the terminal.
    msg_post(MSG_LOG | MSG_STDERR, e);
    // Without MSG_LOG the message takes the direct path.
    EXPECT_EQ(captured(2), "60:" + prog() + ": tee z\n");
    EXPECT_EQ(read_file(log), "");
    msg_post(MSG_LOGONLY | MSG_STDERR, e);
    // MSG_LOGONLY is not dropped, so this posting reaches both the log and the terminal, and its
    // terminal line takes the logging form: no blank after the prefix and no newline, since the
    // format has none. The first half is the earlier posting, still in the capture file.
    EXPECT_EQ(captured(2), "60:" + prog() + ": tee z\n60:" + prog() + ":tee z");
    restore(2);
    EXPECT_NE(read_file(log).find(" 6 tee %s 1 0 1 z\n"), std::string::npos);
    msg_free(e);
}

TEST_F(MsgLog, DiagnosticLog)
{
    const std::string log = path("d.raw"), diag = path("d.diag");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "d", MSGLOG_RAW | MSGLOG_DIAG, 2, 4, 0), nullptr);
    // MSGLOG_DIAG alone opens no diagnostic file; setup_diag_logfile does that.
    EXPECT_EQ(is_diag_log_fp_null(), 1);
    setup_diag_logfile(diag.c_str());
    EXPECT_EQ(is_diag_log_fp_null(), 0);
    errinfo *e = msg_create(71193, 52002, "Cannot open %s\n", ARGDESC_FILE, "/tmp/a b");
    msg_post(MSG_LOGONLY, e);
    // The diagnostic line is rendered and carries only number and time ahead of the text, without
    // program, type or severity.
    const std::string first = "71193 " + time_text(e->time) + " Cannot open /tmp/a b\n";
    EXPECT_EQ(read_file(diag), first);
    // In this mode MSG_LOGONLY writes to the diagnostic file alone, while MSG_LOG below writes to
    // both.
    EXPECT_EQ(read_file(log), "");
    msg_post(MSG_LOG, e);
    EXPECT_EQ(read_file(diag), first + first);
    EXPECT_NE(read_file(log), "");

    // With thread, pid and activity.
    qj_set_msg_log_flags(MSGLOG_RAW | MSGLOG_DIAG | MSGLOG_IDS);
    msg_post(MSG_LOGONLY, e);
    // MSGLOG_IDS puts thread, process and activity number between time and text; the 0 is the
    // activity. The flags can change while the log is open.
    EXPECT_EQ(read_file(diag), first + first + "71193 " + time_text(e->time) + " " +
                                   std::to_string(e->thread_id) + " " + std::to_string(e->pid) +
                                   " 0 Cannot open /tmp/a b\n");
    msg_log_close();
    // Closing the message log closes the diagnostic file with it.
    EXPECT_EQ(is_diag_log_fp_null(), 1);
    msg_free(e);
}

TEST_F(MsgLog, PostHookTakesTheLoggingPath)
{
    const std::string log = path("hook.raw");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "h", MSGLOG_RAW, 2, 4, 0), nullptr);
    msg_set_post_func(post_hook);
    errinfo *e = msg_create(61, 12002, "hooked");
    msg_post(MSG_LOG, e);
    EXPECT_EQ(Hook_seen.calls, 1);
    EXPECT_EQ(Hook_seen.err, e);
    // The hook stands in for the log writer, so nothing arrives in the file.
    EXPECT_EQ(read_file(log), "");
    capture(2);
    msg_post(MSG_STDERR, e);
    EXPECT_EQ(captured(2), "61:" + prog() + ": hooked\n");
    // A plain terminal posting takes the direct path and passes the hook by.
    EXPECT_EQ(Hook_seen.calls, 1);
    print_timestamps(1);
    msg_post(MSG_STDERR, e);
    // Time stamps move terminal postings onto the logging path, and so to the hook. It replaces
    // the output there too, which is why the captured text below has not grown.
    EXPECT_EQ(Hook_seen.calls, 2);
    EXPECT_EQ(captured(2), "61:" + prog() + ": hooked\n");
    print_timestamps(0);
    restore(2);
    msg_set_post_func(nullptr);
    msg_free(e);
}

TEST_F(MsgLog, PostHookResultIsTheResultOfPost)
{
    msg_set_post_func(post_hook);
    errinfo *e = msg_create(61, 12002, "hooked");
    // A posting is hooked when it is logged or forwarded, or when time stamps are on. Only the
    // last row, a plain terminal line, is not.
    const struct {
        uint32_t flags;
        int stamps;
        bool hooked;
    } cases[] = {
        {MSG_LOG, 0, true},    {MSG_FORWARD, 0, true}, {MSG_LOG | MSG_STDERR, 0, true},
        {MSG_STDERR, 1, true}, {MSG_STDERR, 0, false},
    };
    capture(2);
    for (const auto &c : cases) {
        print_timestamps(c.stamps);
        // Each hooked posting must raise the count by one and return that call's own value, so the
        // expected result is worked out from the count after the call.
        const int before = Hook_seen.calls;
        const int r = msg_post(c.flags, e);
        EXPECT_EQ(Hook_seen.calls, before + (c.hooked ? 1 : 0)) << c.flags;
        if (c.hooked) {
            EXPECT_EQ(r, 1000 + Hook_seen.calls) << c.flags;
        }
    }
    print_timestamps(0);
    restore(2);
    msg_set_post_func(nullptr);
    msg_free(e);
}

// With time stamps on, the terminal gets the rendered line with its time,
// never the raw record (format and arguments), which stays the message
// log's: "QVR critical 50 CRC match failure: Calculated value of %lu != %lu.
// 2 2 10 ..." reached a DBA's terminal this way.
TEST_F(MsgLog, TimestampsPutTheRenderedLineOnTheTerminal)
{
    const std::string log = path("stamped.raw");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "s", MSGLOG_RAW, 2, 4, 0), nullptr);
    errinfo *e = msg_create(62, 55050, "CRC match failure: Calculated value of %lu != %lu.",
                            ARGDESC_LONG, "1599221764", ARGDESC_LONG, "77");
    print_timestamps(1);
    for (const int fd : {1, 2}) {
        SCOPED_TRACE(fd);
        capture(fd);
        // Both rounds also set MSG_LOG, so the log ends up with two raw lines, compared after the
        // loop.
        msg_post(fd == 1 ? MSG_STDOUT | MSG_LOG : MSG_STDERR | MSG_LOG, e);
        const std::string shown = captured(fd);
        restore(fd);
        // The code 55050 has type 5 and severity 5, shown as the names QVR and critical. The
        // numbers of the raw head, the host and the ids are absent from the terminal line.
        EXPECT_EQ(shown, "62 " + time_text(e->time) + " " + nospace(e->program) +
                             " QVR critical CRC match failure: Calculated value of 1599221764 "
                             "!= 77.\n");
        // A percent sign could only come from the format, so finding none shows that the raw form
        // was not printed.
        EXPECT_EQ(shown.find('%'), std::string::npos) << shown;
    }
    print_timestamps(0);
    msg_log_close();
    // The message log keeps the raw record, for rendering in another language.
    const std::string raw = raw_head(e, "QVR", "critical") +
                            " 50 CRC match failure: Calculated value of %lu != %lu. 2 2 10 "
                            "1599221764 2 2 77\n";
    // The format is 50 bytes and has 2 arguments, each with tag 2; their lengths are 10 for
    // "1599221764" and 2 for "77". Time stamps change nothing here.
    EXPECT_EQ(read_file(log), raw + raw);
    msg_free(e);
}

errinfo *Query_error = nullptr;
int Query_calls = 0;
std::string Query_rendered;

// Stands in for the lookup of log settings. It fills every output, hands the path over as a heap
// copy, appends two schedule entries and returns Query_error, which is null here for success.
errinfo *details_query(const char *, const char *, int *size, int *versions, char **rendered,
                       int *by_size, val **schedule)
{
    Query_calls++;
    *size = 7;
    *versions = 3;
    *rendered = strdup(Query_rendered.c_str());
    *by_size = 1;
    vallist_add(schedule, "12:00");
    vallist_add(schedule, "monday");
    return Query_error;
}

TEST_F(MsgLog, LogDetailsQueryAddsARenderedLog)
{
    Query_rendered = path("rendered.log");
    setlog_dtls_query_func(details_query);
    const std::string log = path("q.raw");
    ASSERT_NE(msg_log_open(log.c_str(), "q", MSGLOG_RAW), nullptr);
    // A single open runs the query twice.
    EXPECT_EQ(Query_calls, 2);
    errinfo *e = msg_create(71193, 52002, "Cannot open %s\n", ARGDESC_FILE, "/tmp/a b");
    msg_post(MSG_LOG, e);
    // The rendered log is written next to the raw one and, without MSGLOG_IDS, goes straight from
    // time to program name.
    EXPECT_EQ(read_file(Query_rendered), "71193 " + time_text(e->time) + " " + nospace(e->program) +
                                             " QVR warning Cannot open /tmp/a b\n");
    EXPECT_NE(read_file(log), "");
    EXPECT_STREQ(get_liblocal_p_varp()->rendered_log_path, Query_rendered.c_str());
    setlog_dtls_query_func(nullptr);
    msg_free(e);
}

TEST_F(MsgLog, RenderedLogMode)
{
    const std::string log = path("r.log");
    FILE *fp = msg_log_open_custom(log.c_str(), "r", MSGLOG_RAW | MSGLOG_RENDERED | MSGLOG_IDS, 2,
                                   4, 0);
    ASSERT_NE(fp, nullptr);
    // MSGLOG_RENDERED wins over MSGLOG_RAW: the stream returned is the rendered log, and no raw
    // log is open at all.
    EXPECT_EQ(fp, get_liblocal_p_varp()->rendered_log);
    EXPECT_EQ(get_liblocal_p_varp()->message_log, nullptr);
    errinfo *e = msg_create(63, 12002, "r %s", ARGDESC_STRING, "w");
    msg_post(MSG_LOG, e);
    // Terminal-only postings leave the rendered log alone in this mode.
    msg_post(MSG_FORWARD, e);
    // Exactly one line, so the MSG_FORWARD posting added nothing. The ids stand between time and
    // program name.
    EXPECT_EQ(read_file(log), "63 " + time_text(e->time) + " " + std::to_string(e->thread_id) +
                                  " " + std::to_string(e->pid) + " 0 " + nospace(e->program) +
                                  " SYSTEM warning r w\n");
    EXPECT_EQ(msg_log_close(), 0);
    EXPECT_EQ(get_liblocal_p_varp()->rendered_log, nullptr);
    msg_free(e);
}

// Descriptors of this process open on the file at path.
int open_descriptors_on(const std::string &file)
{
    char real[4096];
    // The links under /proc show resolved paths, so a temp directory reached through a symbolic
    // link must be resolved first. If that fails the path is compared as given.
    const std::string path = realpath(file.c_str(), real) ? real : file;
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t len = readlink(link, target, sizeof target - 1);
        // readlink does not end its text with a null, so the length bounds it; unused descriptor
        // numbers give -1 and are skipped.
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == path)
            ++n;
    }
    return n;
}

TEST_F(MsgLog, AppendAndTruncateModes)
{
    const std::string log = path("m.raw");
    FILE *f = fopen(log.c_str(), "w");
    fputs("old line\n", f);
    fclose(f);
    errinfo *e = msg_create(64, 12002, "m");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "m", MSGLOG_RAW, 2, 4, 0), nullptr);
    EXPECT_EQ(open_descriptors_on(log), 1);
    msg_post(MSG_LOG, e);
    msg_log_close();
    EXPECT_EQ(open_descriptors_on(log), 0);  // closed, not only forgotten
    // Searching backwards from position 0 can only match at the very start: the old line is still
    // first, so the file was opened for appending.
    EXPECT_EQ(read_file(log).rfind("old line\n", 0), 0u);
    ASSERT_NE(msg_log_open_custom(log.c_str(), "m", MSGLOG_RAW | MSGLOG_TRUNCATE, 2, 4, 0),
              nullptr);
    msg_post(MSG_LOG, e);
    msg_log_close();
    // The old line and the first record are gone. " 1 m 0" is a format of 1 byte without
    // arguments.
    EXPECT_EQ(read_file(log), raw_head(e, "SYSTEM", "warning") + " 1 m 0\n");
    // After closing, posting no longer reaches the file.
    msg_post(MSG_LOG, e);
    EXPECT_EQ(read_file(log), raw_head(e, "SYSTEM", "warning") + " 1 m 0\n");
    EXPECT_EQ(msg_log_open_custom(path("no/such/dir.raw").c_str(), "x", MSGLOG_RAW, 2, 4, 0),
              nullptr);
    // Truncating says nothing about the kind of log; with neither MSGLOG_RAW nor MSGLOG_RENDERED
    // the open is refused.
    EXPECT_EQ(msg_log_open_custom(log.c_str(), "x", MSGLOG_TRUNCATE, 2, 4, 0), nullptr);
    msg_free(e);
}

TEST_F(MsgLog, ConcurrentPostsKeepWholeLines)
{
    const std::string log = path("c.raw");
    ASSERT_NE(msg_log_open_custom(log.c_str(), "c", MSGLOG_RAW, 2, 4, 0), nullptr);
    constexpr int threads = 8, per_thread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t] {
            // Every thread has its own letter and length, from 100 bytes for thread 0 to 359 for
            // thread 7, so bytes mixed in from another line would show as a wrong length or a
            // failed parse.
            std::string pad(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < per_thread; i++) {
                errinfo *e = msg_create(70000 + t, 12002, "thread %s item %s pad %s", ARGDESC_INT,
                                        std::to_string(t).c_str(), ARGDESC_INT,
                                        std::to_string(i).c_str(), ARGDESC_STRING, pad.c_str());
                msg_post(MSG_LOG, e);
                msg_free(e);
            }
        });
    for (auto &th : pool)
        th.join();
    const std::string all = read_file(log);
    std::vector<int> seen(threads, 0);
    size_t start = 0, lines = 0;
    while (start < all.size()) {
        size_t nl = all.find('\n', start);
        ASSERT_NE(nl, std::string::npos);
        std::string line = all.substr(start, nl - start + 1);
        parsed_ptr st(msg_logline_to_structext(line.c_str()));
        ASSERT_NE(st, nullptr) << line;
        int t = st->id - 70000;
        ASSERT_TRUE(t >= 0 && t < threads);
        // The number expected next from that thread: a lost, repeated or reordered line breaks the
        // sequence.
        EXPECT_EQ(std::stoi(st->args[1]->arg), seen[t]++);
        EXPECT_EQ(strlen(st->args[2]->arg), static_cast<size_t>(100 + t * 37));
        start = nl + 1;
        lines++;
    }
    EXPECT_EQ(lines, static_cast<size_t>(threads * per_thread));
}

// A child that holds the lock of a file until told, and says when it let go.
struct lock_holder {
    // Stays -1 or is set back to it when the lock was not obtained, so callers test for a value
    // above 0.
    pid_t pid = -1;
    int tell = -1, told = -1;  // release requests to it, its answers
};

// The child reports 'L' once it has the lock, or 'F' if it failed. One byte sent to it makes it
// unlock and answer 'U'; it then waits until the parent closes the pipe.
lock_holder hold_lock(const std::string &file)
{
    int to[2], from[2];
    lock_holder h;
    if (pipe(to) != 0 || pipe(from) != 0)
        return h;
    h.pid = fork();
    if (h.pid == 0) {
        // If the child kept this write end open, its last read would never see the end of the pipe
        // and the child would not finish.
        close(to[1]);
        close(from[0]);
        const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
        char c = qj_lockfile(fd, QJ_LOCK_EXCLUSIVE) == 0 ? 'L' : 'F';
        (void)!write(from[1], &c, 1);
        if (read(to[0], &c, 1) == 1)
            qj_unlockfile(fd);
        (void)!write(from[1], "U", 1);
        (void)!read(to[0], &c, 1);
        // Leaves without running exit handlers or flushing stream buffers copied from the test
        // process.
        _exit(0);
    }
    close(to[0]);
    close(from[1]);
    h.tell = to[1];
    h.told = from[0];
    char c = 0;
    // Blocks until the child has answered, so the lock is surely held when this function returns a
    // usable pid.
    if (read(h.told, &c, 1) != 1 || c != 'L')
        h.pid = -1;
    return h;
}

void end_holder(lock_holder &h)
{
    // Closing the request pipe ends whichever read the child is waiting in, so the wait below
    // cannot hang.
    close(h.tell);
    close(h.told);
    waitpid(h.pid, nullptr, 0);
}

std::vector<int> Pauses;
lock_holder *Holder = nullptr;
// The number of the pause at which the holder lets go. With 0 it never does, since the count is at
// least 1 when compared.
size_t Release_after = 0;

// The test's sleep: counts the pause and, at the chosen one, has the holder let go.
void pause_and_maybe_release(int ms)
{
    Pauses.push_back(ms);
    // The answer is read before the pause ends, so the lock is already free when the waiting line
    // makes its next attempt.
    if (Holder && Pauses.size() == Release_after) {
        char c = 'r';
        (void)!write(Holder->tell, &c, 1);
        (void)!read(Holder->told, &c, 1);
    }
}

// Another process's line holds the stream's lock for a write's time: the line
// waits in pauses of 1 ms (not the 1 s of a file lock's retry), and after 5 s
// goes out unlocked.
TEST_F(MsgLog, LockedLinesWaitInShortPausesWithinTheLockBudget)
{
    const std::string file = path("locked.out");
    // The file must exist beforehand, because the holder opens it without creating it.
    fclose(fopen(file.c_str(), "w"));
    // Released at the third pause, then never.
    for (const size_t release : {size_t{3}, size_t{0}}) {
        lock_holder h = hold_lock(file);
        ASSERT_GT(h.pid, 0);
        Pauses.clear();
        Holder = &h;
        Release_after = release;
        testutil::set_sleep(pause_and_maybe_release);
        FILE *fp = fopen(file.c_str(), "a");
        ASSERT_NE(fp, nullptr);
        msg_fprintf_locked(fp, "line %d\n", static_cast<int>(release));
        fclose(fp);
        testutil::set_sleep(nullptr);
        Holder = nullptr;
        end_holder(h);
        // Letting go in the third pause makes the next attempt succeed, so 3 pauses are seen.
        // Without a release the budget of 5 s in steps of 1 ms gives 5000; the replaced sleep only
        // counts them, so they take no real time.
        const size_t want = release ? release : 5000;
        EXPECT_EQ(Pauses, std::vector<int>(want, 1)) << release;
    }
    EXPECT_EQ(read_file(file), "line 3\nline 0\n");
}

void post_held(const char *text)
{
    errinfo *e = msg_create(0, 1000, "%s\n", ARGDESC_STRING, text);
    ASSERT_NE(e, nullptr);
    // The record is freed right after this call, so a held line cannot rely on it later. Message
    // number 0 keeps the prefix away.
    msg_post_held(MSG_STDERR, e);
    msg_free(e);
}

// A clock that stands still, so held lines never go out because of their age.
time_t fixed_clock()
{
    return 1700000000;
}

// Listing lines wait, then go out ahead of whatever is written next: on
// standard error, on standard output, through any posting road, or asked for.
TEST_F(MsgLog, HeldLinesGoOutBeforeEveryLaterLine)
{
    testutil::set_clock(fixed_clock);
    struct {
        const char *what;
        void (*next)();
        const char *err_after;  // what standard error has after the held line
        const char *out;
    } cases[] = {
        {"post", [] { msg_post(MSG_STDERR, msg_create(7, 12002, "bad")); }, "7:P: bad\n", ""},
        {"print", [] { msg_print(0, 2, MSG_STDERR, "%s\n", ARGDESC_STRING, "end"); }, "end\n", ""},
        {"stdout", [] { msg_print(0, 2, MSG_STDOUT, "%s\n", ARGDESC_STRING, "o"); }, "", "o\n"},
        {"locked", [] { msg_fprintf_locked(stdout, "l\n"); }, "", "l\n"},
        {"flush", [] { msg_held_flush(); }, "", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        capture(1);
        capture(2);
        post_held("a/b");
        post_held("a/c");
        // Nothing has been written yet, which shows that both lines are really being held.
        EXPECT_EQ(captured(2), "");
        c.next();
        std::string after = c.err_after;
        // The table cannot know the program name, so ":P:" marks its place and is filled in here.
        if (const size_t at = after.find(":P:"); at != std::string::npos)
            after.replace(at, 3, ":" + prog() + ":");
        // The held lines reach standard error even when the next line goes to standard output.
        EXPECT_EQ(captured(2), "a/b\na/c\n" + after);
        EXPECT_EQ(captured(1), c.out);
        restore(1);
        restore(2);
    }
    testutil::set_clock(nullptr);
}

// A listing line that is stamped, or posted to more than standard error, is
// not held: it goes out at once as msg_post writes it.
TEST_F(MsgLog, HeldPostsThatAreStampedOrGoElsewhereAreNotHeld)
{
    testutil::set_clock(fixed_clock);
    errinfo *e = msg_create(0, 1000, "%s\n", ARGDESC_STRING, "a/b");
    ASSERT_NE(e, nullptr);
    // One row for each reason not to hold: a time stamp, and a second destination.
    for (const auto &[stamps, flags] :
         {std::pair{1, MSG_STDERR}, std::pair{0, MSG_STDERR | MSG_STDOUT}}) {
        SCOPED_TRACE(stamps);
        print_timestamps(stamps);
        capture(1);
        capture(2);
        msg_post_held(flags, e);
        // Copied now, because the next capture truncates the same files.
        const std::string out = captured(1), err = captured(2);
        restore(1);
        restore(2);
        capture(1);
        capture(2);
        // Posting the same record the ordinary way gives the text to compare with; its time was
        // set at creation, so stamped lines match too.
        msg_post(flags, e);
        EXPECT_EQ(out, captured(1));
        EXPECT_EQ(err, captured(2));
        // Guards against the comparison passing because both outputs are empty.
        EXPECT_NE(err.find("a/b"), std::string::npos) << err;
        restore(1);
        restore(2);
    }
    print_timestamps(0);
    msg_free(e);
    EXPECT_EQ(msg_post_held(MSG_STDERR, nullptr), 0);
    testutil::set_clock(nullptr);
}

// Held lines go out once a batch is big enough, or once the first of them is
// old enough when the next comes.
TEST_F(MsgLog, HeldLinesGoOutWhenManyOrOld)
{
    {
        // Sleeping moves the test's clock, so the ages below are exact. The block ends its effect
        // before the second half sets a fixed clock.
        testutil::SleepMovesClock clock;
        capture(2);
        post_held("x");
        qj_sleep_ms(99);
        post_held("y");
        // The first line is 99 ms old when the second arrives, which is not yet enough.
        EXPECT_EQ(captured(2), "");
        qj_sleep_ms(1);
        // Now the first line is 100 ms old and the second only 1 ms. All three go out, so the age
        // is that of the oldest line, and the one that triggers the flush goes with it.
        post_held("z");
        EXPECT_EQ(captured(2), "x\ny\nz\n");
        restore(2);
    }
    // With time standing still, only the amount of held text can cause the flush.
    testutil::set_clock(fixed_clock);
    capture(2);
    const std::string line(99, 'q');
    std::string want;
    // Each post adds 99 letters and a newline, 100 bytes. The size limit in the condition ends the
    // loop after 164 lines, 16400 bytes, even if nothing was ever written.
    while (captured(2).empty() && want.size() <= 16384) {
        post_held(line.c_str());
        want += line + "\n";
    }
    EXPECT_EQ(captured(2), want);
    // Together with the loop's limit this places the flush between the 161st and the 164th line,
    // and the batch includes the line that set it off.
    EXPECT_GT(want.size(), 16000u);
    restore(2);
    testutil::set_clock(nullptr);
}

// Many held lines take the stream's lock once: while another process holds
// it none of them waits, and the flush waits once for them all.
TEST_F(MsgLog, HeldLinesTakeTheLockOnceForMany)
{
    const std::string file = path("held.out");
    fclose(fopen(file.c_str(), "w"));
    lock_holder h = hold_lock(file);
    ASSERT_GT(h.pid, 0);
    Pauses.clear();
    Holder = &h;
    Release_after = 3;
    testutil::set_clock(fixed_clock);
    testutil::set_sleep(pause_and_maybe_release);
    FILE *fp = fopen(file.c_str(), "a");
    ASSERT_NE(fp, nullptr);
    for (int i = 0; i < 10; i++)
        msg_fprintf_held(fp, "line %d\n", i);
    // Ten lines were accepted while another process had the lock, and none of them tried to take
    // it.
    EXPECT_TRUE(Pauses.empty());
    // Must come before fclose, since the held lines still have to be written to this stream.
    msg_held_flush();
    fclose(fp);
    testutil::set_sleep(nullptr);
    testutil::set_clock(nullptr);
    Holder = nullptr;
    end_holder(h);
    // Three pauses in all, not three for each of the ten lines.
    EXPECT_EQ(Pauses, std::vector<int>(3, 1));
    std::string want;
    for (int i = 0; i < 10; i++)
        want += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(read_file(file), want);
}

// A fork writes the parent's held lines first, so the child neither repeats
// them nor writes ahead of them; a process's exit writes what it holds.
TEST_F(MsgLog, HeldLinesGoOutOnceAroundAForkAndAtExit)
{
    testutil::set_clock(fixed_clock);
    capture(2);
    post_held("parent before");
    // Otherwise the child would inherit buffered standard output and write it a second time when
    // it exits.
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        (void)!write(2, "child\n", 6);
        // The direct write before this shows where the parent's line stands: it must already be in
        // the file, or "child" would come first.
        post_held("child held");
        // exit rather than _exit, because writing the held line at exit is what is being checked.
        exit(0);
    }
    int status = -1;
    // Waiting here fixes the order, so the parent's next line can only follow the child's.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    post_held("parent after");
    msg_held_flush();
    EXPECT_EQ(captured(2), "parent before\nchild\nchild held\nparent after\n");
    restore(2);
    testutil::set_clock(nullptr);
}

// Processes that share one pipe write their held lines whole, each in its
// order, though a batch is larger than what a pipe keeps whole by itself.
TEST_F(MsgLog, HeldLinesOfSeveralProcessesStayWholeOnAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    constexpr int children = 4, per_child = 300;
    std::vector<pid_t> pids;
    fflush(stdout);
    for (int c = 0; c < children; c++) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], 2);
            close(fds[1]);
            // From 700 bytes for child 0 to 1033 for child 3, each with its own letter, so a torn
            // line is recognised by its content.
            const std::string pad(700 + c * 111, static_cast<char>('a' + c));
            for (int i = 0; i < per_child; i++)
                post_held((std::to_string(c) + " " + std::to_string(i) + " " + pad).c_str());
            // Needed because _exit runs no exit handlers and would lose what is still held.
            msg_held_flush();
            _exit(0);
        }
        pids.push_back(pid);
    }
    // While the parent kept its own write end open, the read loop below would never reach the end
    // of the pipe.
    close(fds[1]);
    std::string all;
    char buf[512];
    // The pipe is emptied before the children are waited for. They write far more than a pipe
    // holds and would block if nobody read.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    for (const pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    std::vector<int> next(children, 0);
    size_t start = 0, lines = 0;
    while (start < all.size()) {
        const size_t nl = all.find('\n', start);
        ASSERT_NE(nl, std::string::npos);
        const std::string line = all.substr(start, nl - start);
        int c = -1, i = -1;
        char pad[2048] = "";
        // At most 2047 characters go into the 2048 bytes of pad, which leaves room for the null;
        // the longest real pad is 1033.
        ASSERT_EQ(sscanf(line.c_str(), "%d %d %2047s", &c, &i, pad), 3) << line.substr(0, 80);
        ASSERT_TRUE(c >= 0 && c < children);
        // Lines of different children may alternate freely, but those of one child must keep their
        // order.
        EXPECT_EQ(i, next[c]++);
        EXPECT_EQ(std::string(pad), std::string(700 + c * 111, static_cast<char>('a' + c)));
        start = nl + 1;
        lines++;
    }
    EXPECT_EQ(lines, static_cast<size_t>(children * per_child));
}

TEST_F(MsgLog, PrintbufForms)
{
    errinfo *e = msg_create(71193, 52002, "Cannot open %s\n", ARGDESC_FILE, "/tmp/a b");
    char out[4096];
    const std::string fields = std::to_string(e->time) + " 2 5 2 " + std::to_string(e->thread_id) +
                               " " + std::to_string(e->pid) + " 0 " + e->host + " " +
                               nospace(e->program);
    // The last argument chooses the form: 0 gives the raw record, 1 a readable time and the
    // rendered text. The buffer passed in is returned.
    EXPECT_EQ(msg_printbuf(e, out, sizeof out, nullptr, 0), out);
    EXPECT_EQ(std::string(out), "71193 " + fields + " 14 Cannot open %s 1 23 8 /tmp/a b\n");
    msg_printbuf(e, out, sizeof out, nullptr, 1);
    // The readable form keeps the numeric code fields. Skipping the 7 characters of " 2 5 2 "
    // leaves the fields from the thread id onward.
    EXPECT_EQ(std::string(out), "71193 " + time_text(e->time) + "  2 5 2 " +
                                    fields.substr(fields.find(" 2 5 2 ") + 7) +
                                    " Cannot open /tmp/a b\n");
    char small[20];
    msg_printbuf(e, small, sizeof small, nullptr, 0);
    // A buffer of 20 bytes gets the first 19 characters and a null.
    EXPECT_EQ(std::string(small), ("71193 " + fields).substr(0, 19));
    msg_free(e);

    std::string big(600, 'q');
    e = msg_create(3, 12002, "%s", ARGDESC_ERRSTR, big.c_str());
    msg_printbuf(e, out, sizeof out, nullptr, 0);
    // ARGDESC_ERRSTR has a shorter limit than ARGDESC_STRING: 511 bytes, cut in the record as well
    // as in the output.
    EXPECT_EQ(strlen(e->structext.args[0]->arg), 511u);
    EXPECT_NE(std::string(out).find(" 1 24 511 " + big.substr(0, 511) + "\n"), std::string::npos);
    EXPECT_EQ(msg_printbuf(nullptr, out, sizeof out, nullptr, 0), nullptr);
    msg_free(e);
}

TEST_F(MsgLog, RenderLoglineChecksFields)
{
    EXPECT_EQ(render_logline(nullptr, nullptr), nullptr);
    // Too few fields give the empty text, not null. Null is for a missing line, or for one with a
    // field of the wrong kind: the next two have a number as program name and a letter as time.
    EXPECT_STREQ(render_logline(nullptr, "1 2 3"), "");
    EXPECT_EQ(render_logline(nullptr, "1 2 3 4 5 6 7 8 host 1234 QVR notice 3 abc 0\n"), nullptr);
    EXPECT_EQ(render_logline(nullptr, "1 x 3 4 5 6 7 8 host p QVR notice 3 abc 0\n"), nullptr);
    // Two more fields before the format length.
    EXPECT_STREQ(render_logline(nullptr, "5 1 2 5 2 1 2 0 host prog QVR warning 7 extra "
                                         "8 inner %s 1 0 1 x"),
                 "inner x");
    // A message part that does not parse renders as the empty text.
    EXPECT_STREQ(render_logline(nullptr, "5 1 2 5 2 1 2 0 host prog QVR warning 9 x %s 1 0 9 x\n"),
                 "");
    // Escaped newlines of the format are dropped.
    EXPECT_STREQ(render_logline(nullptr,
                                "5 1 2 5 2 1 2 0 host prog QVR warning 10 a\\nb\\nc %s 1 0 1 x\n"),
                 "abc x");
}

TEST(MsgLogPreamble, UninitialisedMessageData)
{
    // Puts the data back to its state before initialisation, in case an earlier test set it up.
    msg_data_reset();
    char buf[256];
    time_t before = time(nullptr);
    EXPECT_EQ(msg_get_static_preamble(buf, sizeof buf), buf);
    time_t after = time(nullptr);
    std::string got = buf;
    bool matched = false;
    // The clock may tick between the two readings, so any second from before to after is accepted.
    for (time_t t = before; t <= after; t++)
        matched |= got == "0 " + std::to_string(t) + " 1 1 0 0 0 0 localhost unknown SYSTEM notice";
    EXPECT_TRUE(matched) << got;
    char small[10];
    msg_get_static_preamble(small, sizeof small);
    // Nine characters cover "0 " and the first seven digits of the time, so a second that passes
    // between the two calls hardly ever matters.
    EXPECT_EQ(std::string(small), got.substr(0, 9));

    qj_msg_once();
    msg_get_static_preamble(buf, sizeof buf);
    // After initialisation the process id, host and program are real. Only the tail is compared,
    // which leaves the changing time out.
    std::string expect_tail = " 1 1 0 0 " + std::to_string(getpid()) + " 0 " + qj_msg_data.host +
                              " " + qj_msg_data.progname + " SYSTEM notice";
    got = buf;
    // Stops the case here if the text is too short; the subtraction below would otherwise wrap
    // around.
    ASSERT_GE(got.size(), expect_tail.size());
    EXPECT_EQ(got.substr(got.size() - expect_tail.size()), expect_tail);
}

TEST(MsgLogHelpers, ConvertNewlines)
{
    // Mode 0 writes a newline as backslash and n, mode 1 drops it, mode 2 makes it a blank. With 4
    // bytes, "ab" leaves room for one character and the null, so the two-character escape is left
    // out whole instead of being split.
    struct {
        const char *text;
        int mode;
        size_t size;
        const char *out;
    } cases[] = {
        {"a\nb\n", 0, 64, "a\\nb\\n"}, {"a\nb\n", 1, 64, "ab"}, {"a\nb\n", 2, 64, "a b "},
        {"plain", 0, 64, "plain"},     {"ab\n", 0, 4, "ab"},    {"abcdef", 1, 4, "abc"},
    };
    for (auto &c : cases) {
        char buf[64];
        msg_convert_newlines(buf, c.size, c.text, c.mode);
        EXPECT_STREQ(buf, c.out) << c.text << " " << c.mode;
    }
    char ns[16];
    EXPECT_STREQ(msg_copy_nospace(ns, sizeof ns, " my\tprog \n"), "myprog");
    // Holds two backslashes before the second n. Only the backslash next to the n goes with it;
    // the other stays, since a doubled backslash is not an escape of its own.
    char un[] = "a\\nb\\\\nc\\n";
    EXPECT_STREQ(render_logline_unescape(un), "ab\\c");
}

}  // namespace
