// The channel report session: piece lists, outcome records, summaries and
// the report messages, whose parts the daemon's resource reader reads back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "oracle/qxora_fifo.h"
#include "oracle/qxora_report.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/restext.h"
#include "testutil/test_clock.h"

namespace {

// Drives a report session through the calls a backup or restore channel makes and checks what the
// session holds and what it sends. Pieces go onto one of two lists, outcomes are marked on the
// piece found by name, and a summary is built from those marks as an attribute list. The message
// builder puts such lists behind a 40-byte head, and parse_part turns the text back into
// attributes for comparison. Two tests go through the fifo, one with a forked process answering
// and one with nobody there. A session belongs to one ReportSess, which frees it when the test or
// table row ends.
struct ReportSess {
    qxora_snmp_sess_t *s = qxora_snmp_sess_new("dbhost", 1700000000, 4242);
    ~ReportSess() { qxora_snmp_sess_free(s); }
};

std::string value(const attr *list, const char *name)
{
    char *v = attrlist_getvalue(list, name);
    return v ? v : "<none>";
}

// Copied with memcpy because a field's address in the buffer need not be aligned for its type. The
// bytes are taken in the host's order, so the checks hold only when the builder uses that order
// too.
uint32_t u32_at(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t u16_at(const unsigned char *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// The attributes of one NUL-ended part: the NUL stands for the text form's
// final newline, which the resource reader needs back.
attr *parse_part(const char *part)
{
    resource res{};
    int line = 0, column = 0;
    const std::string text = std::string(part) + "\n";
    // The parser wants the address of a pointer, hence the separate variable; text has to stay
    // alive until the parse is over.
    const char *p = text.c_str();
    errinfo *e = res_parsebuf(&p, &line, &column, &res);
    // A parse error is recorded without stopping, so the caller goes on to compare whatever
    // attributes came back. The caller frees the returned list.
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "") << "\n" << text;
    return res.attrs;
}

TEST(QxoraReport, ListsKeepOneNodePerNameInOrder)
{
    ReportSess rs;
    // The result is 1 for a new name and 0 for a known one, counted per list: p1 gives 1, then 0
    // as a backup, then 1 again as a restore because the restore list has not seen it.
    const struct {
        const char *name;
        int backup;
        int added;
    } rows[] = {
        {"p1", 1, 1}, {"p2", 1, 1}, {"p1", 1, 0}, {"p3", 1, 1},
        {"p2", 1, 0}, {"p1", 0, 1}, {"p1", 0, 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(qxora_snmp_sess_add_node(nullptr, rs.s, r.name, r.backup), r.added) << r.name;
    std::vector<std::string> names;
    for (qxora_snmp_piece_t *n = rs.s->backup_list; n; n = n->next) {
        names.push_back(n->piece_name);
        // Only the head node carries a tail pointer; later nodes must hold null there. The head is
        // compared with itself here, and where its tail points is checked after the loop.
        EXPECT_EQ(n->tail, n == rs.s->backup_list ? rs.s->backup_list->tail : nullptr);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_STREQ(rs.s->backup_list->tail->piece_name, "p3");
    ASSERT_NE(rs.s->restore_list, nullptr);
    EXPECT_EQ(rs.s->restore_list->next, nullptr);
    // The same name is looked up in both lists. p2 was added as a backup only, so the restore
    // lookup finds nothing, while the backup lookup must return the second list node itself and
    // not a copy.
    EXPECT_EQ(qxora_snmp_sess_find_piece(nullptr, rs.s, "p2", 0), nullptr);
    EXPECT_EQ(qxora_snmp_sess_find_piece(nullptr, rs.s, "p2", 1), rs.s->backup_list->next);
}

// Each case records a sequence of outcomes on one piece and reads the summary.
TEST(QxoraReport, SummaryFailsForEachReason)
{
    enum Step { Started, IoFailed, Eof, CloseOk, CloseFailed, Found, NotFound, Removed };
    // A backup succeeds only when it was closed well and then found, with no write error or
    // removal; a restore needs its end reached and a good close. Failure reads -1 for a backup and
    // 1 for a restore. Marks do not cancel each other: IoFailed followed by CloseOk and Found
    // still gives -1, and Eof followed by IoFailed still gives 1.
    const struct {
        const char *what;
        int backup;
        int scheduled;
        std::vector<Step> steps;
        const char *exit_code;
        const char *status;
    } rows[] = {
        {"backup written, closed, found", 1, 0, {Started, CloseOk, Found}, "0", "succeeded"},
        {"backup never queried", 1, 0, {Started, CloseOk}, "-1", "failed"},
        {"backup not found is ignored", 1, 0, {CloseOk, NotFound}, "-1", "failed"},
        {"backup write error", 1, 0, {IoFailed, CloseOk, Found}, "-1", "failed"},
        {"backup close failed", 1, 0, {CloseFailed, Found}, "-1", "failed"},
        {"backup removed", 1, 0, {CloseOk, Found, Removed}, "-1", "failed"},
        {"restore read to end", 0, 0, {Started, Eof, CloseOk}, "0", "succeeded"},
        {"restore end not reached", 0, 0, {Started, CloseOk}, "1", "failed"},
        {"restore read error", 0, 0, {Eof, IoFailed, CloseOk}, "1", "failed"},
        {"scheduled records nothing", 1, 1, {CloseOk, Found}, "-1", "failed"},
    };
    for (const auto &r : rows) {
        ReportSess rs;
        // Set before any step runs, because the scheduled row expects the outcome calls to record
        // nothing and the summary to stay failed even after CloseOk and Found.
        rs.s->scheduled = r.scheduled;
        ASSERT_EQ(qxora_snmp_sess_add_node(nullptr, rs.s, "piece", r.backup), 1);
        for (Step st : r.steps) {
            switch (st) {
            case Started:
                qxora_snmp_start_piece(nullptr, rs.s, "piece", 1, r.backup);
                break;
            case IoFailed:
                qxora_snmp_mark_io_failed(nullptr, rs.s, "piece", r.backup);
                break;
            case Eof:
                // Unlike start, close and I/O failure, this call takes no backup flag, and neither
                // do verify and remove. The rows therefore use Eof with restores only, and Found,
                // NotFound and Removed with backups only.
                qxora_snmp_mark_reach_eof(nullptr, rs.s, "piece", 1);
                break;
            case CloseOk:
                qxora_snmp_close_piece(nullptr, rs.s, "piece", 1, r.backup);
                break;
            case CloseFailed:
                qxora_snmp_close_piece(nullptr, rs.s, "piece", 0, r.backup);
                break;
            case Found:
                qxora_snmp_verify_piece(nullptr, rs.s, "piece", 1);
                break;
            case NotFound:
                qxora_snmp_verify_piece(nullptr, rs.s, "piece", 0);
                break;
            case Removed:
                qxora_snmp_remove_backup(nullptr, rs.s, "piece");
                break;
            }
        }
        attr *sum = nullptr;
        qxora_snmp_get_channel_summary(nullptr, rs.s, &sum, r.backup);
        ASSERT_NE(sum, nullptr) << r.what;
        EXPECT_EQ(value(sum, "actual exit code"), r.exit_code) << r.what;
        EXPECT_EQ(value(sum, "completion status"), r.status) << r.what;
        EXPECT_EQ(value(sum, "completion severity"),
                  std::string(r.status) == "failed" ? "50" : "10")
            << r.what;
        EXPECT_EQ(value(sum, "type"), r.backup ? "save job" : "recover job") << r.what;
        attrlist_free(sum);
        // The piece is on one list only, so the other direction has no summary. sum still holds
        // the freed pointer at this point, which makes the null check prove that the call stores
        // null itself.
        qxora_snmp_get_channel_summary(nullptr, rs.s, &sum, !r.backup);
        EXPECT_EQ(sum, nullptr) << r.what;
    }
}

TEST(QxoraReport, UnknownPieceChangesNothing)
{
    ReportSess rs;
    qxora_snmp_sess_add_node(nullptr, rs.s, "known", 1);
    // Four calls that must leave the one known piece alone: two name a piece not on the list, one
    // has no session and one has no name. Both marks on the known piece have to stay 0.
    qxora_snmp_close_piece(nullptr, rs.s, "other", 1, 1);
    qxora_snmp_verify_piece(nullptr, rs.s, "other", 1);
    qxora_snmp_close_piece(nullptr, nullptr, "known", 1, 1);
    qxora_snmp_close_piece(nullptr, rs.s, nullptr, 1, 1);
    EXPECT_EQ(rs.s->backup_list->is_success, 0);
    EXPECT_EQ(rs.s->backup_list->is_cataloged, 0);
}

// A channel end with both summaries: report head, then two NUL-ended parts
// that the resource reader takes back attribute for attribute.
TEST(QxoraReport, ChannelEndMessageReadsBack)
{
    ReportSess rs;
    rs.s->client = strdup("dbclient");
    rs.s->server = strdup("backupsrv");
    // Has to be set before the summaries are built, since their end time is taken from it.
    rs.s->end_time = 1700000100;
    qxora_snmp_sess_add_node(nullptr, rs.s, "p1", 1);
    qxora_snmp_close_piece(nullptr, rs.s, "p1", 1, 1);
    qxora_snmp_verify_piece(nullptr, rs.s, "p1", 1);
    // This restore piece gets no outcome at all, so its summary fails with exit code 1 while the
    // backup of the same name succeeds. The two parts of the message can thus be told apart by
    // more than their type.
    qxora_snmp_sess_add_node(nullptr, rs.s, "p1", 0);
    attr *b = nullptr, *r = nullptr;
    qxora_snmp_get_channel_summary(nullptr, rs.s, &b, 1);
    qxora_snmp_get_channel_summary(nullptr, rs.s, &r, 0);

    unsigned char buf[QXORA_SNMP_MSG_MAX];
    const size_t n = qxora_snmp_build_msg(rs.s, QXORA_SNMP_CHANNEL_END, b, r, buf, sizeof(buf));
    ASSERT_GT(n, 40u);
    // The head as checked here: the same marker at offsets 0 and 36, the head's size 40 at 6, a 1
    // at 8 that a response turns into 2, the message type at 10, the session's address at 24 and
    // the total length at 32.
    EXPECT_EQ(u32_at(buf), 0xACBDACBDu);
    EXPECT_EQ(u16_at(buf + 4), 1);
    EXPECT_EQ(u16_at(buf + 6), 40);
    EXPECT_EQ(u16_at(buf + 8), 1);
    EXPECT_EQ(u16_at(buf + 10), 3);
    EXPECT_EQ(u32_at(buf + 32), n);
    EXPECT_EQ(u32_at(buf + 36), 0xACBDACBDu);
    uint64_t handle;
    memcpy(&handle, buf + 24, 8);
    EXPECT_EQ(handle, reinterpret_cast<uintptr_t>(rs.s));
    // With a NUL as the last byte, the strlen calls below cannot run past the message.
    EXPECT_EQ(buf[n - 1], '\0');

    const char *first = reinterpret_cast<const char *>(buf + 40);
    const size_t l1 = strlen(first) + 1;
    ASSERT_LT(40 + l1, n);
    const char *second = first + l1;
    // The head and the two parts, each counted with its NUL, must fill the message exactly, with
    // no gap between them and nothing after.
    EXPECT_EQ(40 + l1 + strlen(second) + 1, n);
    attr *got_b = parse_part(first);
    attr *got_r = parse_part(second);
    EXPECT_EQ(value(got_b, "type"), "save job");
    EXPECT_EQ(value(got_b, "QX Client name/id"), "dbclient");
    EXPECT_EQ(value(got_b, "completion status"), "succeeded");
    EXPECT_EQ(value(got_b, "start time"), "1700000000");
    EXPECT_EQ(value(got_r, "type"), "recover job");
    // A restore runs from the client's host to the session's own host, so dbclient is the source
    // and dbhost the destination.
    EXPECT_EQ(value(got_r, "source host"), "dbclient");
    EXPECT_EQ(value(got_r, "destination host"), "dbhost");
    EXPECT_EQ(value(got_r, "actual exit code"), "1");
    EXPECT_EQ(value(got_r, "end time"), "1700000100");
    for (attr *l : {b, r, got_b, got_r})
        attrlist_free(l);

    // No pieces at all: an empty body.
    EXPECT_EQ(qxora_snmp_build_msg(rs.s, QXORA_SNMP_CHANNEL_END, nullptr, nullptr, buf,
                                   sizeof(buf)),
              40u);
}

TEST(QxoraReport, StartListsAndOversizedReport)
{
    ReportSess rs;
    rs.s->client = strdup("dbclient");
    rs.s->scheduled = 1;
    rs.s->debug_level = 7;
    attr *b = qxora_snmp_start_list(rs.s, 1);
    EXPECT_EQ(value(b, "adhoc job"), "False");
    EXPECT_EQ(value(b, "QVR_DEBUG_LEVEL"), "7");
    EXPECT_EQ(value(b, "host"), "dbhost");
    // No server was set on this session, so the attribute is left out of the list and not written
    // empty.
    EXPECT_EQ(value(b, "server"), "<none>");
    attr *r = qxora_snmp_start_list(rs.s, 0);
    EXPECT_EQ(value(r, "type"), "recover job");
    EXPECT_EQ(value(r, "destination host"), "dbhost");

    unsigned char buf[QXORA_SNMP_MSG_MAX];
    // Claims only 64 bytes of the larger array: after the 40-byte head 24 remain, too few for the
    // start list. The answer is 0, never a shortened message, and the 5000-character value below
    // is refused by the full buffer in the same way.
    const size_t n = qxora_snmp_build_msg(rs.s, QXORA_SNMP_BACKUP_START, b, nullptr, buf, 64);
    EXPECT_EQ(n, 0u) << "a report larger than its buffer is refused";
    attr *big = nullptr;
    attrlist_add(&big, "type", std::string(5000, 'x').c_str());
    EXPECT_EQ(qxora_snmp_build_msg(rs.s, QXORA_SNMP_BACKUP_START, big, nullptr, buf, sizeof(buf)),
              0u);
    for (attr *l : {b, r, big})
        attrlist_free(l);
}

// A report daemon in a child process answers n requests and keeps each
// request's payload in dir/req.N; its exit status is how many it answered.
pid_t report_daemon(const std::string &dir, int32_t key, int n, int ready_fd)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    qxora_fifo_block_t *server = qxora_fifo_create_in(nullptr, dir.c_str(), 0, key, 2);
    // Sent only after the fifo was created or has failed, so the parent cannot open its channel
    // before there is something to find.
    char c = server ? 'y' : 'n';
    (void)!write(ready_fd, &c, 1);
    if (!server)
        _exit(100);
    int answered = 0;
    // The tries are bounded, so a request that never comes ends the child with a lower count. An
    // answered request uses up a try as well.
    for (int tries = 0; answered < n && tries < 30; ++tries) {
        unsigned char *msg = nullptr;
        size_t len = 0;
        qxora_fifo_recieve_msg(nullptr, server, &msg, &len);
        if (!msg)
            continue;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the response lets the client go on.
        std::ofstream(dir + "/req." + std::to_string(answered), std::ios::binary)
            .write(reinterpret_cast<char *>(msg), static_cast<std::streamsize>(len));
        const char body[] = "operation: succeeded;";
        unsigned char *buf = nullptr;
        qxora_fifo_msg_get_send_buf(server, &buf, 40 + sizeof(body));
        memcpy(buf, msg, 40);  // a response repeats the request's head
        buf[8] = 2;
        memcpy(buf + 40, body, sizeof(body));
        // The copied head still has the request's length, so it is overwritten. The body is 21
        // characters and its NUL, which makes 62 bytes in all.
        const uint32_t total = 40 + sizeof(body);
        memcpy(buf + 32, &total, 4);
        qxora_fifo_send_resp_msg(nullptr, server, buf, total);
        ++answered;
    }
    qxora_fifo_destroy(server, 2);
    // Leaves with _exit so that the child neither returns into the parent's test run nor flushes
    // output buffers inherited from it.
    _exit(answered);
}

// A manual channel that backs up one piece and never queries it: the daemon
// gets the channel start, the backup start and a failed channel end.
TEST(QxoraReport, DaemonGetsStartPieceAndFailedEnd)
{
    char tmpl[] = "/tmp/qxora_report_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t daemon = report_daemon(dir, 515, 3, ready[1]);
    ASSERT_GE(daemon, 0);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    {
        ReportSess rs;
        // Must equal the key the child made its fifo with, or the channel would not find it.
        rs.s->report_key = 515;
        rs.s->server = strdup("backupsrv");
        qxora_snmp_open_channel(nullptr, rs.s, dir.c_str());
        ASSERT_NE(rs.s->fifo_block, nullptr);
        qxora_snmp_add_piece(nullptr, rs.s, "p1", 1);
        qxora_snmp_add_piece(nullptr, rs.s, "p1", 1);  // known: no second start
        qxora_snmp_start_piece(nullptr, rs.s, "p1", 1, 1);
        qxora_snmp_close_piece(nullptr, rs.s, "p1", 1, 1);
        qxora_snmp_end_channel(nullptr, rs.s, 1700000050);
        EXPECT_EQ(rs.s->fifo_block, nullptr);
    }
    int status = 0;
    ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
    ASSERT_TRUE(WIFEXITED(status));
    // Three answers are the channel start, one backup start and the channel end. Had the repeated
    // add_piece sent a report, it would have taken the third place and the type check on the last
    // row would fail.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const struct {
        uint16_t type;
        const char *attr_name;
        const char *attr_value;
    } rows[] = {
        {0, "start time", "1700000000"},
        {1, "type", "save job"},
        {3, "completion status", "failed"},
    };
    for (int i = 0; i < 3; ++i) {
        std::ifstream in(dir + "/req." + std::to_string(i), std::ios::binary);
        const std::string req((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        ASSERT_GT(req.size(), 40u) << i;
        const auto *b = reinterpret_cast<const unsigned char *>(req.data());
        EXPECT_EQ(u32_at(b), 0xACBDACBDu) << i;
        EXPECT_EQ(u16_at(b + 10), rows[i].type) << i;
        EXPECT_EQ(u32_at(b + 32), req.size()) << i;
        attr *got = parse_part(req.c_str() + 40);
        EXPECT_EQ(value(got, rows[i].attr_name), rows[i].attr_value) << i;
        attrlist_free(got);
    }
    close(ready[0]);
    close(ready[1]);
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

// At namespace scope because the function given to set_sleep captures nothing and has no other way
// to reach it.
std::vector<int> Pauses;

// Without a daemon the channel looks for it once (its 39 pauses of 50 ms go
// through the settable sleep and are only counted here), posts once that
// its reports are off, and no later report of the channel waits again.
TEST(QxoraReport, WithoutADaemonTheChannelLooksOnceAndTurnsReportsOff)
{
    char tmpl[] = "/tmp/qxora_report_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string log = dir + "/messages.raw";
    ASSERT_NE(msg_log_open_custom(log.c_str(), "messages.raw", MSGLOG_RAW, 2, 4, 0), nullptr);
    Pauses.clear();
    testutil::set_sleep([](int ms) { Pauses.push_back(ms); });
    {
        ReportSess rs;
        rs.s->report_key = 516;
        rs.s->server = strdup("backupsrv");
        qxora_snmp_open_channel(nullptr, rs.s, dir.c_str());
        EXPECT_EQ(rs.s->fifo_block, nullptr);
        // At 39 pauses of 50 ms the search would really take 1950 ms; the replaced sleep returns
        // at once.
        EXPECT_EQ(Pauses, std::vector<int>(39, 50));
        qxora_snmp_add_piece(nullptr, rs.s, "p1", 1);
        qxora_snmp_start_piece(nullptr, rs.s, "p1", 1, 1);
        qxora_snmp_close_piece(nullptr, rs.s, "p1", 0, 1);
        qxora_snmp_end_channel(nullptr, rs.s, 1700000050);
        EXPECT_EQ(Pauses.size(), 39u) << "no second look";
    }
    testutil::set_sleep(nullptr);
    // Closed before the file is read, so that the posted message is in it.
    msg_log_close();
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t said = 0;
    // Moving on by one character after a hit keeps the same occurrence from being found again.
    for (size_t at = 0; (at = text.find("krixsbtreportd is not running", at)) != std::string::npos;
         ++at)
        ++said;
    EXPECT_EQ(said, 1u) << text;
    EXPECT_NE(text.find("sends no reports"), std::string::npos) << text;
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
