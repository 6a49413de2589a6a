// The report daemon's requests inside this process: the bytes a channel
// writes go through a real server FIFO into the daemon's checks and
// handlers, the answer is read from the channel's own FIFO; the sessions the
// requests leave, their summaries, the sweep that ends them and the options.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "oracle/qxora_fifo.h"
#include "oracle/tools/qxora_snmpd.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/restext.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

// Drives the daemon's message handling, session lists, option reading and start-up from one test
// process. A helper puts a 40-byte report head before a text payload; the fixture wraps that in a
// second 40-byte framing head, sends it through a real FIFO, dispatches it and reads the answer
// back. The daemon state in the fixture lasts for one test, so the requests inside a test build on
// each other. The summary and sweep tests skip the FIFO and link session records by hand. Mark
// opens and closes the report head; the framing has a marker of its own.
constexpr uint32_t Mark = 0xACBDACBDu;

// The type of v decides how many bytes are written, so callers spell it out, as in uint16_t{1}.
// The bytes go in host order, and memcpy allows any offset; at + sizeof v must lie within m, since
// nothing here checks it.
template <typename T>
void put(std::string &m, size_t at, T v)
{
    memcpy(m.data() + at, &v, sizeof v);
}
template <typename T>
T get(const std::string &m, size_t at)
{
    T v{};
    memcpy(&v, m.data() + at, sizeof v);
    return v;
}

// A request as a channel writes it: the 40-byte report head, then the payload.
std::string request(uint16_t type, uint64_t key, uint32_t pid, const std::string &payload)
{
    // The total at offset 32 counts head and payload, so it can only be written once the payload
    // is appended. For text("start time: 100;") that is 40 + 17 = 57. The value 1 at offset 8
    // makes it a request; an answer has 2 there.
    std::string m(40, '\0');
    put(m, 0, Mark);
    put(m, 4, uint16_t{1});
    put(m, 6, uint16_t{40});
    put(m, 8, uint16_t{1});
    put(m, 10, type);
    put(m, 12, pid);
    put(m, 16, uint64_t{0});
    put(m, 24, key);
    m += payload;
    put(m, 32, static_cast<uint32_t>(m.size()));
    put(m, 36, Mark);
    return m;
}

// One NUL-ended text of a payload.
std::string text(const std::string &t)
{
    // The NUL is part of the payload: the handlers refuse a payload without it as having the wrong
    // format. One payload may hold several such texts, one after the other.
    return t + std::string(1, '\0');
}

// A list from "name: value; ..." text.
attr *parsed(const char *t)
{
    attr *list = nullptr;
    std::string s = t;
    // In "type: save job;" the colon is at 4 and the semicolon at 14, so the value is the 8
    // characters from 6. Each pair needs exactly one space after its colon and its own semicolon,
    // the last pair too, because the position after the semicolon is what moves the loop on. After
    // the last pair the search gives npos, which ends the loop.
    for (size_t at = 0; at < s.size();) {
        const size_t colon = s.find(':', at), semi = s.find(';', colon);
        attrlist_add(&list, s.substr(at, colon - at).c_str(),
                     s.substr(colon + 2, semi - colon - 2).c_str());
        at = s.find_first_not_of(' ', semi + 1);
    }
    return list;
}

// A report as a channel sends it: the list rendered into exactly its
// measured size, the final newline's byte its NUL.
std::string sent(const std::string &t)
{
    attr *list = parsed(t.c_str());
    uint64_t size = 0;
    // With no buffer the call only measures; the second call fills a string of just that size.
    // Because the result ends in its NUL, two results can be joined into one payload with two
    // reports.
    attrlist_build_str(list, nullptr, &size);
    std::string out(size, '\0');
    attrlist_build_str(list, out.data(), &size);
    out.back() = '\0';
    attrlist_free(list);
    return out;
}

// A complete end report for a backup. The refusal rows take single attributes out of it, so each
// attribute named there must be present here, followed by a semicolon.
const char BackupEnd[] =
    "start time: 100; end time: 150; host: dbhost; server: srv; adhoc job: True; "
    "type: save job; QX Client name/id: dbclient; actual exit code: 0; "
    "completion status: succeeded; completion severity: 10;";
const char RestoreEnd[] = "start time: 100; end time: 150; host: dbhost; server: srv; "
                          "adhoc job: True; type: recover job; source host: a; "
                          "destination host: b; actual exit code: 0; "
                          "completion status: succeeded; completion severity: 10;";

std::string without(std::string report, const std::string &attribute)
{
    // Cuts from the name through the semicolon and the space after it. For the last attribute that
    // count runs one past the end, and erase stops at the end of the string. The attribute must be
    // in the report, or erase throws.
    const size_t at = report.find(attribute + ":");
    return report.erase(at, report.find(';', at) + 2 - at);
}

class ReportdRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("snmpd");
        // Zeroed parms would name descriptor 0, which is a valid one, as the lock; -1 is no
        // descriptor.
        parms.lock_fd = -1;
        parms.process_pid = 4711;
        parms.fifo = qxora_fifo_create_in(nullptr, dir.c_str(), 0, 4711, QXORA_FIFO_SERVER);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use parms.fifo
        // without checking it.
        ASSERT_NE(parms.fifo, nullptr);
    }
    void TearDown() override
    {
        // The cleanup comes first, while the directory that holds the server FIFO still exists.
        sbtsnmp_parms_cleanup(&parms);
        testutil::remove_tree(dir);
    }
    // The request through the server FIFO and the handlers; the answer's
    // text, or "none" when none came. The whole answer stays in `answer`.
    std::string ask(const std::string &req)
    {
        // The process id and the 1 in this name are the same values that go into the framing
        // head's pid and owner below.
        char *name = qxora_fifo_client_name(dir.c_str(), getpid(), 0, 1);
        const std::string client = name;
        free(name);
        EXPECT_EQ(mkfifo(client.c_str(), 0600), 0);
        // The reading end must be open before the request is dispatched: opening a FIFO for
        // writing without blocking fails while it has no reader. O_NONBLOCK lets this open return
        // although no writer exists yet, which matters because one thread plays both sides.
        const int r = open(client.c_str(), O_RDONLY | O_NONBLOCK);
        qxora_fifo_msg_head h{};
        h.start_marker = h.end_marker = QXORA_FIFO_MARKER;
        h.version = 1;
        h.head_len = 40;
        h.pid = getpid();
        h.owner = 1;
        // The framing's total covers its own 40 bytes and the whole report message. A 57-byte
        // request therefore travels as a frame of 97 bytes.
        h.total_len = static_cast<uint32_t>(40 + req.size());
        const std::string frame = std::string(reinterpret_cast<char *>(&h), sizeof h) + req;
        // This open succeeds only while the daemon's side has the server FIFO open for reading.
        // The frame then waits in the FIFO until the receive call below, so it must fit there
        // whole; the length check on the write would show a short one.
        const int w = open(parms.fifo->server_path, O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(write(w, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        close(w);
        unsigned char *msg = nullptr;
        size_t length = 0;
        qxora_fifo_recieve_msg(nullptr, parms.fifo, &msg, &length);
        // The framing is well formed for every request, spoilt ones included, so the receive must
        // always deliver. A request that gets no answer was therefore dropped by the dispatch, not
        // on the way to it.
        EXPECT_NE(msg, nullptr);
        if (msg)
            sbtsnmp_dispatch_msg(nullptr, &parms, msg, length);
        char buf[4096];
        // The answer, if any, is already in the FIFO when the dispatch returns. With none, the
        // read gives 0 or -1 instead of waiting, and both leave the answer empty.
        const ssize_t n = read(r, buf, sizeof buf);
        close(r);
        unlink(client.c_str());
        // Only the framing head is cut off here. What stays in answer begins with the report head,
        // so its offsets are those that request() writes, and its text starts at 40.
        answer = n > 40 ? std::string(buf + 40, static_cast<size_t>(n - 40)) : "";
        if (answer.size() <= 40)
            return "none";
        // The answer's text read back as the channel's resource reader does.
        const std::string body = std::string(answer.c_str() + 40) + "\n";
        // The reader gets back the newline whose byte the NUL took. The c_str() above already
        // ended the text at its first NUL.
        const char *p = body.c_str();
        int line = 0, column = 0;
        resource res{};
        if (errinfo *e = res_parsebuf(&p, &line, &column, &res)) {
            err_free(e);
            return "unreadable: " + body;
        }
        const char *op = res.attrs ? attrlist_getvalue(res.attrs, "operation") : nullptr;
        const char *error = res.attrs ? attrlist_getvalue(res.attrs, "error") : nullptr;
        std::string out = op ? op : "<no operation>";
        if (error)
            out += std::string(": ") + error;
        attrlist_free(res.attrs);
        return out;
    }
    // Sessions count from 0 in list order, and an index past the end gives an empty vector rather
    // than a failure. The pointers belong to parms and last only as long as their records.
    std::vector<sbtsnmp_channel_t *> channels(int session)
    {
        std::vector<sbtsnmp_channel_t *> out;
        sbtsnmp_sess_t *s = parms.sess_list;
        for (int i = 0; s && i < session; ++i)
            s = s->next;
        for (sbtsnmp_channel_t *c = s ? s->channels : nullptr; c; c = c->next)
            out.push_back(c);
        return out;
    }
    int sessions()
    {
        int n = 0;
        for (sbtsnmp_sess_t *s = parms.sess_list; s; s = s->next)
            ++n;
        return n;
    }
    std::string dir, answer;
    sbtsnmp_parms_t parms{};
};

// A message whose head disagrees with itself or with what came is dropped:
// no answer and no channel; the same message unspoilt is served.
TEST_F(ReportdRequests, AMalformedHeadGetsNoAnswer)
{
    const std::string good = request(0, 7, getpid(), text("start time: 100;"));
    struct Row {
        const char *what;
        size_t at, width;
        uint32_t value;
    } rows[] = {
        {"start marker of the framing", 0, 4, 0xABCDDCBA},
        {"end marker", 36, 4, 1},
        {"version 2", 4, 2, 2},
        {"head length 36", 6, 2, 36},
        {"total longer than what came", 32, 4, static_cast<uint32_t>(good.size() + 4)},
        {"total shorter than what came", 32, 4, static_cast<uint32_t>(good.size() - 1)},
        {"total below the head", 32, 4, 20},
        {"a response", 8, 2, 2},
        {"type 4", 10, 2, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row spoils a fresh copy, so exactly one field is wrong at a time. A width of 2
        // takes the first two bytes of the 32-bit value, which are its low half on a little-endian
        // machine.
        std::string m = good;
        memcpy(m.data() + row.at, &row.value, row.width);
        EXPECT_EQ(ask(m), "none");
        EXPECT_EQ(parms.sess_list, nullptr);
    }
    // One byte less than a report head, so the length must be checked before the fields near its
    // end are read.
    EXPECT_EQ(ask(good.substr(0, 39)), "none");
    EXPECT_EQ(parms.sess_list, nullptr);

    EXPECT_EQ(ask(good), "succeeded");
    EXPECT_EQ(get<uint32_t>(answer, 0), Mark);
    EXPECT_EQ(get<uint16_t>(answer, 4), 1);
    EXPECT_EQ(get<uint16_t>(answer, 6), 40);
    EXPECT_EQ(get<uint16_t>(answer, 8), 2);   // a response
    // The request had 0 at this offset, its type; the answer has 1, the value the request carries
    // at offset 8.
    EXPECT_EQ(get<uint16_t>(answer, 10), 1);  // the request's kind
    EXPECT_EQ(get<uint32_t>(answer, 12), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(get<uint64_t>(answer, 24), 7u);
    EXPECT_EQ(get<uint32_t>(answer, 32), answer.size());
    EXPECT_EQ(get<uint32_t>(answer, 36), Mark);
    EXPECT_EQ(channels(0).size(), 1u);
}

// One channel's life, each refused request answered with its reason and
// leaving the channel as it was.
TEST_F(ReportdRequests, EachRefusalSaysWhyAndTheChannelKeepsItsState)
{
    const uint32_t me = static_cast<uint32_t>(getpid());
    const std::string start = text("start time: 100;");
    // The capitals must not matter: a row below expects this start to succeed, while the later
    // starts write the type in small letters.
    const std::string backup = text("type: Save Job; adhoc job: True;");
    // The rows run in order against one daemon state. The first four starts are refused, so the
    // backup start after them finds no channel; the sixth row creates the channel with key 7, and
    // the rows after it, except the last with key 8, reach that channel.
    struct Row {
        uint16_t type;
        uint64_t key;
        uint32_t pid;
        std::string payload;
        const char *error;  // none: succeeded
    } rows[] = {
        {0, 0, me, start,
         "sbtsnmp_proc_channel_start: Unable to add the information into the channel record."},
        {0, 7, 0, start,
         "sbtsnmp_proc_channel_start: Unable to add the information into the channel record."},
        {0, 7, me, "", "sbtsnmp_proc_channel_start: The input message does not have payload."},
        {0, 7, me, "start time: 100;",
         "sbtsnmp_proc_channel_start: The input message has wrong format."},
        {1, 7, me, backup, "sbtsnmp_proc_backup_start: Unable to find the matched channel."},
        {0, 7, me, start, nullptr},
        {1, 7, me, "", "sbtsnmp_proc_backup_start: The input message does not have payload."},
        {1, 7, me, text("adhoc job: True;"),
         "sbtsnmp_proc_backup_start: The parameter 'type' is not set for the backup."},
        {1, 7, me, text("type: recover job; adhoc job: True;"),
         "sbtsnmp_proc_backup_start: The parameter 'type' is set to unsupport value: recover job."},
        {1, 7, me, text("type: save job;"),
         "sbtsnmp_proc_backup_start: The parameter 'adhoc job' is not set for the backup."},
        {2, 7, me, text("type: recover job;"),
         "sbtsnmp_proc_restore_start: The parameter 'adhoc job' is not set for the restore."},
        {2, 7, me, text("type: save job; adhoc job: True;"),
         "sbtsnmp_proc_restore_start: The parameter 'type' is set to unsupport value: save job."},
        {1, 7, me, backup, nullptr},
        {3, 7, me, "end time: 1;", "sbtsnmp_proc_channel_end: The input message has wrong format."},
        {3, 7, me, text("end time: 1;"),
         "sbtsnmp_proc_channel_end: The parameter 'type' is not set for the backup."},
        {3, 7, me, text("type: copy job;"),
         "sbtsnmp_proc_channel_end: The parameter 'type' is set to unsupport value: copy job."},
        {3, 7, me, sent(BackupEnd) + sent(BackupEnd),
         "sbtsnmp_proc_channel_end: There are two backup attributes in the message."},
        {3, 7, me, sent(RestoreEnd) + sent(RestoreEnd),
         "sbtsnmp_proc_channel_end: There are two restore attributes in the message."},
        {3, 7, me, sent(without(BackupEnd, "QX Client name/id")),
         "sbtsnmp_validate_backup_report: The parameter 'QX Client name/id' is not set for the backup."},
        {3, 7, me, sent(without(BackupEnd, "completion severity")),
         "sbtsnmp_validate_backup_report: The parameter 'completion severity' is not set for the backup."},
        {3, 7, me, sent(BackupEnd) + sent(without(RestoreEnd, "destination host")),
         "sbtsnmp_validate_restore_report: The parameter 'destination host' is not set for the restore."},
        {3, 8, me, sent(BackupEnd),
         "sbtsnmp_proc_channel_end: Unable to find the channel information."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        SCOPED_TRACE(row.error ? row.error : "succeeds");
        const std::string said = ask(request(row.type, row.key, row.pid, row.payload));
        if (!row.error) {
            EXPECT_EQ(said, "succeeded");
            continue;
        }
        EXPECT_EQ(said, std::string("failed: ") + row.error);
    }
    ASSERT_EQ(sessions(), 1);
    ASSERT_EQ(channels(0).size(), 1u);
    // This pointer is used across the later requests, so the handlers must update the record in
    // place and not replace it.
    sbtsnmp_channel_t *c = channels(0)[0];
    EXPECT_EQ(c->start_time, 100);
    EXPECT_EQ(c->b_finished, 0);
    EXPECT_EQ(c->is_backup, 1);
    // Both restore starts were refused, and a refused one may not set the flag.
    EXPECT_EQ(c->is_restore, 0);
    EXPECT_EQ(c->b_schedule, 0);
    EXPECT_EQ(c->restore_al, nullptr);
    // One refused end carried a complete backup report before a faulty restore report. Neither
    // part may be kept, so both reports have to be checked before either is stored.
    EXPECT_EQ(attrlist_find(c->backup_al, "QX Client name/id"), nullptr);

    // A scheduled start, then the end with both reports, then a second end.
    EXPECT_EQ(ask(request(1, 7, me, text("type: save job; adhoc job: False;"))), "succeeded");
    EXPECT_EQ(c->b_schedule, 1);
    // The restore report comes first here, so each report must be told apart by its type and not
    // by its place in the payload.
    EXPECT_EQ(ask(request(3, 7, me, sent(RestoreEnd) + sent(BackupEnd))), "succeeded");
    EXPECT_EQ(c->b_finished, 1);
    EXPECT_EQ(c->b_dead, 0);
    EXPECT_GT(c->end_time, 0);
    EXPECT_STREQ(attrlist_getvalue(c->backup_al, "QX Client name/id"), "dbclient");
    EXPECT_STREQ(attrlist_getvalue(c->restore_al, "destination host"), "b");
    // The payload is empty, yet the answer is that the channel had ended: that check comes before
    // the one for a payload.
    const std::string again = ask(request(3, 7, me, ""));
    EXPECT_EQ(again, "failed: sbtsnmp_proc_channel_end: The channel had already endded.");
    EXPECT_STREQ(attrlist_getvalue(c->backup_al, "QX Client name/id"), "dbclient");
}

// Channels join the first session whose span from its start to 15 s after
// its latest start holds theirs; a known channel is not added twice; a
// debug level above 0 keeps the daemon's log.
TEST_F(ReportdRequests, ChannelsGroupIntoSessionsByTheirStart)
{
    const uint32_t me = static_cast<uint32_t>(getpid());
    // Session 0 starts at 1000. It takes 1015, which moves its limit to 1030, then 1030, which
    // moves it to 1045. 1046 is past that and opens session 1; 999 is before both starts and opens
    // session 2, at the end of the list. 1061 is exactly 1046 + 15 and joins session 1. A debug
    // level of 0 or none leaves b_debug as it was, so it stays 1 once set.
    struct Row {
        uint64_t key;
        const char *payload;
        int session;  // which session it joins, in list order
        int debug;    // b_debug afterwards
    } rows[] = {
        {1, "start time: 1000;", 0, 0}, {2, "start time: 1015; QVR_DEBUG_LEVEL: 0;", 0, 0},
        {3, "start time: 1030;", 0, 0}, {4, "start time: 1046;", 1, 0},
        {5, "start time: 999;", 2, 0},  {6, "start time: 1061; QVR_DEBUG_LEVEL: 2;", 1, 1},
        {1, "start time: 5000;", 0, 1},  // known: stays where it is
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.payload);
        EXPECT_EQ(ask(request(0, row.key, me, text(row.payload))), "succeeded");
        const std::vector<sbtsnmp_channel_t *> in = channels(row.session);
        bool found = false;
        for (const sbtsnmp_channel_t *c : in)
            found = found || c->source_key == row.key;
        EXPECT_TRUE(found);
        EXPECT_EQ(parms.b_debug, row.debug);
    }
    ASSERT_EQ(sessions(), 3);
    EXPECT_EQ(channels(0).size(), 3u);
    EXPECT_EQ(channels(1).size(), 2u);
    EXPECT_EQ(parms.sess_list->start, 1000);
    EXPECT_EQ(parms.sess_list->last, 1030);
    // The repeated start of key 1 with 5000 changed neither the channel's time nor the session's
    // span.
    EXPECT_EQ(channels(0)[0]->start_time, 1000);
}

// A session built by hand: channels with their reports and flags.
struct Chan {
    int64_t start, end;
    const char *report;  // resource text; null: none
    bool dead, scheduled;
};

// The flag backup picks which of the two lists gets the reports. All channels are marked finished,
// and the session's own start and last stay 0, so a summary's span can only come from the
// channels.
sbtsnmp_sess_t *session_of(const std::vector<Chan> &chans, bool backup)
{
    auto *s = static_cast<sbtsnmp_sess_t *>(calloc(1, sizeof(sbtsnmp_sess_t)));
    // at points to the link to fill next, first the session's and then each channel's, so the
    // channels keep the order of chans, on which the first values depend.
    sbtsnmp_channel_t **at = &s->channels;
    for (const Chan &c : chans) {
        *at = static_cast<sbtsnmp_channel_t *>(calloc(1, sizeof(sbtsnmp_channel_t)));
        (*at)->start_time = c.start;
        (*at)->end_time = c.end;
        (*at)->b_finished = 1;
        (*at)->b_dead = c.dead;
        (*at)->b_schedule = c.scheduled;
        if (c.report)
            (backup ? (*at)->backup_al : (*at)->restore_al) = parsed(c.report);
        at = &(*at)->next;
    }
    return s;
}

// Shows only the first value of each attribute. An attribute without a value gives "name=;", so it
// can be told from one that is missing, and a null list gives an empty string.
std::string rendered(const attr *list)
{
    std::string out;
    for (const attr *a = list; a; a = a->next)
        out += std::string(a->name) + "=" + (a->values ? a->values->text : "") + ";";
    return out;
}

// What one summary of a session says (rendered in the list's name order):
// its span, its first values and the exit code of the first channel that
// failed, or of a dead one.
TEST(ReportdSummary, SpanFirstValuesAndTheExitCode)
{
    // In the first row the span is the smallest start, 90, and the largest end, 260. The host is
    // h1 from the first channel, the client c2 from the first channel that names one, and the exit
    // code 3 because it is the first that is not 0.
    struct Row {
        const char *what;
        bool backup;
        std::vector<Chan> chans;
        const char *expect;  // rendered; null: no summary
    } rows[] = {
        {"exit codes 0, 3, 5",
         true,
         {{100, 200, "host: h1; server: s1; type: save job; actual exit code: 0;", false, false},
          {90, 260, "host: h2; QX Client name/id: c2; actual exit code: 3;", false, false},
          {110, 250, "server: s3; QX Client name/id: c3; adhoc job: False; actual exit code: 5;",
           false, false}},
         "actual exit code=3;adhoc job=False;completion severity=50;completion status=failed;"
         "end time=260;host=h1;QX Client name/id=c2;server=s1;start time=90;type=save job;"},
        {"a dead channel after a good one",
         true,
         {{100, 200, "server: s; actual exit code: 0;", false, false},
          {120, 230, "type: save job;", true, false}},
         "actual exit code=139;adhoc job=True;completion severity=50;completion status=failed;"
         "end time=230;host=;server=s;start time=100;type=save job;"},
        {"all well, a channel without the list",
         true,
         {{100, 200, "host: h; server: s; actual exit code: 0;", false, false},
          {50, 900, nullptr, false, false}},
         "actual exit code=0;adhoc job=True;completion severity=10;completion status=succeeded;"
         "end time=200;host=h;server=s;start time=100;"},
        {"restore without a host",
         false,
         {{100, 200, "server: s; source host: a; actual exit code: 0;", false, false},
          {100, 210, "source host: x; destination host: b; type: recover job;", false, false}},
         "actual exit code=0;adhoc job=True;completion severity=10;completion status=succeeded;"
         "destination host=b;end time=210;server=s;source host=a;start time=100;type=recover job;"},
        {"one scheduled channel without the list",
         true,
         {{100, 200, "host: h; server: s; actual exit code: 0;", false, false},
          {100, 200, nullptr, false, true}},
         nullptr},
        {"no channel has the list", true, {{100, 200, nullptr, false, false}}, nullptr},
    };
    // A channel without the list adds nothing to the span: 50 and 900 do not show in the third
    // row. If that channel is a scheduled one, there is no summary at all, even though another
    // channel has its report. A host that no channel gives appears empty for a backup and is left
    // out for a restore.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        sbtsnmp_sess_t *s = session_of(row.chans, row.backup);
        attr *summary = sbtsnmp_sess_get_summary(nullptr, s, row.backup);
        if (row.expect)
            EXPECT_EQ(rendered(summary), row.expect);
        else
            EXPECT_EQ(summary, nullptr) << rendered(summary);
        // The summary is a list of its own, freed apart from the session.
        attrlist_free(summary);
        sbtsnmp_rman_sess_destory(nullptr, s);
    }
}

// The sweep reports and deletes each session none of whose channels runs
// on, marking the channels whose process is gone as dead, and keeps the rest
// in order. (No channel here has a report, so no job is sent.)
TEST(ReportdSweep, EndsTheSessionsWhoseChannelsAllStopped)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    // The child must be waited for: until then it remains as a zombie, and its id still names a
    // process.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const uint32_t gone = static_cast<uint32_t>(child), me = static_cast<uint32_t>(getpid());
    struct Row {
        uint32_t pid;
        bool finished;
        int session;
    } rows[] = {
        {gone, false, 0}, {me, true, 0},   // gone: ends
        {gone, false, 1}, {me, false, 1},  // one runs on: stays, its gone one marked
        {me, true, 2},                     // ended: goes
        {me, false, 3},                    // runs: stays
    };
    sbtsnmp_parms_t parms{};
    parms.lock_fd = -1;
    // The array keeps the addresses for comparing after the sweep, when the list no longer leads
    // to the deleted sessions.
    sbtsnmp_sess_t *made[4] = {};
    for (int i = 0; i < 4; ++i) {
        made[i] = static_cast<sbtsnmp_sess_t *>(calloc(1, sizeof(sbtsnmp_sess_t)));
        if (i > 0)
            made[i - 1]->next = made[i];
    }
    parms.sess_list = made[0];
    for (const Row &row : rows) {
        sbtsnmp_channel_t **at = &made[row.session]->channels;
        while (*at)
            at = &(*at)->next;
        *at = static_cast<sbtsnmp_channel_t *>(calloc(1, sizeof(sbtsnmp_channel_t)));
        (*at)->source_pid = row.pid;
        (*at)->source_key = 1;
        (*at)->b_finished = row.finished;
    }
    sbtsnmp_check_all_session_alive(nullptr, &parms);
    // made[0] and made[2] have been deleted, so only made[1] and made[3] may be followed from
    // here. The two checks cover taking out the head of the list and taking out a session between
    // two that stay; they are fatal because the lines below read through these pointers.
    ASSERT_EQ(parms.sess_list, made[1]);
    ASSERT_EQ(made[1]->next, made[3]);
    EXPECT_EQ(made[3]->next, nullptr);
    const sbtsnmp_channel_t *dead = made[1]->channels, *live = dead->next;
    // The gone channel is marked although its session stays, and it gets an end time, which its
    // process never reported.
    EXPECT_EQ(dead->b_finished, 1);
    EXPECT_EQ(dead->b_dead, 1);
    EXPECT_GT(dead->end_time, 0);
    EXPECT_EQ(live->b_finished, 0);
    EXPECT_EQ(live->b_dead, 0);
    EXPECT_EQ(made[3]->channels->b_finished, 0);
    sbtsnmp_parms_cleanup(&parms);
}

// The RMAN session's process id from "-o PROCESS_PID=<pid>"; without one
// the options fail.
TEST(ReportdOptions, TheProcessIdOrTheError)
{
    // Case and the spaces around '=' do not matter, and an unknown option, another name, an empty
    // name or an empty value is passed over, so the fourth row still reaches 5. A value of 0
    // counts as none, and a pair without "-o" before it is not read.
    struct Row {
        std::vector<std::string> args;
        uint32_t pid;  // 0: the error
    } rows[] = {
        {{"-o", "PROCESS_PID=123"}, 123},
        {{"-o", "process_pid  =  77"}, 77},
        {{"-x", "-o", "OTHER=1", "-o", "PROCESS_PID=9"}, 9},
        {{"-o", "=9", "-o", "PROCESS_PID=", "-o", "PROCESS_PID=5"}, 5},
        {{"-o", "PROCESS_PID=0"}, 0},
        {{"-o", "PROCESS_PID"}, 0},
        {{"-o", "OTHER=1"}, 0},
        {{"PROCESS_PID=3"}, 0},
        {{}, 0},
    };
    for (const Row &row : rows) {
        std::vector<std::string> words = {"krixsbtreportd"};
        words.insert(words.end(), row.args.begin(), row.args.end());
        // The pointers lead into the strings of words, so words must be complete before they are
        // taken: adding to it could move the strings. No null pointer ends argv, so only the count
        // passed marks its end.
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        SCOPED_TRACE(words.size() > 1 ? words.back() : "(none)");
        // Fresh parms for each row, so that an id from the row before cannot pass for this row's
        // result.
        sbtsnmp_parms_t parms{};
        errinfo *err = sbtsnmp_getopt(nullptr, static_cast<int>(argv.size()), argv.data(), &parms);
        EXPECT_EQ(parms.process_pid, row.pid);
        const std::string said = err && err->text ? err->text : "";
        EXPECT_EQ(said, row.pid ? "" : "sbtsnmp_getopt: Unable to get the input process ID.");
        err_free(err);
    }
}

// A fork the system refuses (the user may start no process) is the error,
// code 12000 plus the system's number, and the caller is not the child.
TEST(ReportdStart, ARefusedForkIsTheErrorWithItsNumber)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs the super-user to become a user of no processes";
    // The limit and the change of user cannot be undone by the process that makes them, so they
    // happen in a child and only the text comes back.
    const std::string said = in_child([] {
        const rlimit none{0, 0};
        // The super-user is not held to the process limit, so the user has to change as well. The
        // group goes first, because after setuid the process may no longer change it.
        if (setrlimit(RLIMIT_NPROC, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return std::string("set-up failed");
        // The 7 is neither answer, so the 0 expected below shows that the call itself set the
        // flag, even on failure.
        int is_child = 7;
        errinfo *e = sbtsnmp_run_as_daemon(&is_child);
        std::string out = std::to_string(is_child) + " " +
                          (e ? std::to_string(e->code) + " " + (e->text ? e->text : "") : "none");
        err_free(e);
        return out;
    });
    const std::string expect = "0 " + std::to_string(12000 + EAGAIN) +
                               " sbtsnmp_run_as_daemon: The fork operation failed: ";
    // Only the start is compared, because the system's own wording of the error follows. On Linux,
    // where EAGAIN is 11, the code is 12011.
    EXPECT_EQ(said.substr(0, expect.size()), expect) << said;
}

}  // namespace
