// The shared Lotus services: messages of result codes, the object flags the
// restore reads back, the section header as xdrlib decodes it, environment
// arrays, work lists, relocated paths and overwrite answers.
#include <gtest/gtest.h>
#include <iconv.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjencode.h"
#include "module/parm/tqv_parm_defs.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "backup/lotus/tests/notes_session_test.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/jobpeer.h"
#include "testutil/testfiles.h"

namespace {

// Checks the shared Lotus services against a bare session: each test gets a directory of its own,
// a logger writing into it, and a plain notes_sess installed through the process-wide
// Notes_session, where the services find their logger. Conversions that go through Notes use the
// second fixture below, which opens a full session, and the path and answer parsers need no
// fixture. Because Notes_session outlives a test, both fixtures set it back to null before their
// session goes away.
class NotesUtil : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("notesutil");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        session_.logger = logger_;
        Notes_session = &session_;
    }
    void TearDown() override
    {
        // The global is cleared first, so nothing can reach the logger or the session member
        // through it once they are gone.
        Notes_session = nullptr;
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }

    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_sess session_;
};

TEST_F(NotesUtil, ResultCodesBecomeTheirMessages)
{
    // A null file selects another message: category 777 gives 183775 with a file name and 183774
    // without one.
    struct Row {
        int category, code;
        const char *file;
        int msgnum;
        const char *text;
    } rows[] = {
        {203, 0, "/data/a.nsf", 183761, "File '/data/a.nsf' was modified during the backup."},
        {217, 5, "/data/a.nsf", 183762,
         "Error occurred while reading the file '/data/a.nsf'. Error code: 5."},
        {904, 0, "/d/b.nsf", 183766,
         "Incorrect amount of changeinfo was returned for file '/d/b.nsf'."},
        {907, 0, nullptr, 95611, "The operation was aborted."},
        {777, 2, "/x", 183775,
         "Internal error occurred with unknown error category 777 for file '/x'. Error code: 2."},
        {777, 2, nullptr, 183774,
         "Internal error occurred with unknown error category 777. Error code: 2."},
        {901, 6, "/data/a.nsf", 183760, "Unable to process the file '/data/a.nsf'."},
    };
    for (const Row &row : rows) {
        errinfo *out = nullptr;
        notes_report_error(row.category, row.code, row.file, &out);
        ASSERT_NE(out, nullptr) << row.category;
        EXPECT_EQ(out->structext.id, row.msgnum);
        EXPECT_EQ(lotus_errinfo_text(out), row.text);
        // The log grows from row to row, but no text in the table is part of another, so each
        // search proves its own row's message.
        EXPECT_NE(log().find(row.text), std::string::npos);
    }
    // This comes from the 901 row: its code 6 puts a second text in the log beside the message
    // about the file.
    EXPECT_NE(log().find("Bad XBSA handle."), std::string::npos);
    // The junk pointer shows that the call itself stores null: category 901 with code 18 is logged
    // but is not returned as an error.
    errinfo *out = reinterpret_cast<errinfo *>(1);
    notes_report_error(901, 18, nullptr, &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(log().find("XBSA no more data."), std::string::npos);
}

TEST_F(NotesUtil, ObjectFlagsSayKindAndLogging)
{
    // Each value is the kind times 64, plus 4, plus 1 for a logged database. A logged database
    // gives 2 * 64 + 4 + 1 = 133, a directory link 7 * 64 + 4 = 452.
    EXPECT_EQ(bml_object_flags(BML_KIND_FILE, false), 68u);
    EXPECT_EQ(bml_object_flags(BML_KIND_DATABASE, false), 132u);
    EXPECT_EQ(bml_object_flags(BML_KIND_DATABASE, true), 133u);
    EXPECT_EQ(bml_object_flags(BML_KIND_TXNLOG, false), 196u);
    EXPECT_EQ(bml_object_flags(BML_KIND_DB_LINK, false), 388u);
    EXPECT_EQ(bml_object_flags(BML_KIND_DIR_LINK, false), 452u);
    struct Row {
        const char *info;
        bool parses, incremental;
        uint32_t flags, kind;
    } rows[] = {
        {"BML:133;0123456789abcdef0123456789ABCDEF", true, true, 133, 2},
        {"BML:132;0123456789abcdef0123456789ABCDEF", true, false, 132, 2},
        {"BML:452;link=/notes/data/dir", true, false, 452, 7},
        {"BML:68", true, false, 68, 1},
        {"BML:196", true, false, 196, 3},
        {"NOTES:133", false, false, 0, 0},
        {"BML:13", true, false, 13, 0},  // type 6: no kind
    };
    for (const Row &row : rows) {
        // No row expects 99, so a flags word left unwritten would show. The "NOTES:" row proves
        // that a failed parse stores 0.
        uint32_t flags = 99;
        EXPECT_EQ(bmlParseFlags(row.info, &flags), row.parses) << row.info;
        EXPECT_EQ(flags, row.flags) << row.info;
        EXPECT_EQ(bmlIsIncrementalDb(row.info), row.incremental) << row.info;
        EXPECT_EQ(bmlGetFileKind(row.info), row.kind) << row.info;
    }
}

TEST_F(NotesUtil, SectionHeaderIsWhatXdrlibDecodes)
{
    // Two 4-byte words and an 8-byte length make 16.
    EXPECT_EQ(getSectionHeaderSize(), 16);
    EXPECT_EQ(get_os_platform(), 0);  // Linux: the headers carry 0x20 and 0x40
    // The length needs more than 32 bits (2 * 4294967296 + 3755744309), so losing or swapping its
    // upper half changes the result.
    SectionHeader header{0x20, 0x00010001, 12345678901ull};
    char buf[16];
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_SectionHeader(&xdrs, &header));
    const std::string file = dir_ + "/header";
    std::ofstream(file, std::ios::binary).write(buf, sizeof buf);
    // Python decodes the bytes independently, so a mistake made alike in our encoder and decoder
    // cannot hide. u.done() raises an error if any byte is left over.
    EXPECT_EQ(
        testutil::run_output(
            "python3 -W ignore -c \"import xdrlib,sys; u=xdrlib.Unpacker(open(sys.argv[1],'rb')"
            ".read()); print(hex(u.unpack_uint()), hex(u.unpack_uint()), u.unpack_uhyper()); "
            "u.done()\" " +
            file),
        "0x20 0x10001 12345678901\n");
    SectionHeader back{};
    XDR whole;
    __qjmo_xdrmem_create(&whole, buf, sizeof buf, XDR_DECODE);
    ASSERT_TRUE(xdr_SectionHeader(&whole, &back));
    EXPECT_EQ(back.attributes, 0x20u);
    EXPECT_EQ(back.flags, 0x00010001u);
    EXPECT_EQ(back.length, 12345678901ull);
    // A header cut anywhere is no header.
    for (unsigned cut : {2u, 6u, 12u}) {
        XDR in;
        // The cuts fall inside the attributes (2 bytes), the flags (6) and the length (12, its
        // first half only), so a failure in each field has to reach the caller.
        __qjmo_xdrmem_create(&in, buf, cut, XDR_DECODE);
        EXPECT_FALSE(xdr_SectionHeader(&in, &back)) << cut;
    }
}

// A child is running until it has ended; the look reaps an ended one.
TEST_F(NotesUtil, AChildRunsUntilItEnds)
{
    // The pipe decides when the child ends: its read blocks until the parent closes the write end,
    // so the test needs no sleeps.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child must close its own copy of the write end, or its read would never see end of
        // file.
        close(gate[1]);
        char c;
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(read(gate[0], &c, 1) == 0 ? 0 : 1);
    }
    close(gate[0]);
    EXPECT_TRUE(isChildRunning(pid));
    close(gate[1]);
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the child a zombie, so the reaping is left to
    // isChildRunning.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(isChildRunning(pid));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the look reaps the child";
}

TEST_F(NotesUtil, EnvironmentArrayHoldsThirtySixStrings)
{
    // Strings go in slots 0 to 35, and the slot after the last one used holds the null that ends
    // the array, so slot 36 can only be a terminator.
    char *env[NOTES_SS_ENV_SLOTS] = {};
    EXPECT_EQ(setSSEnv(env, "QVR_SERVER", "srv", 0), 0);
    EXPECT_STREQ(env[0], "QVR_SERVER=srv");
    // A junk pointer here proves that setting slot 35 writes the terminating null itself and does
    // not rely on a zeroed array.
    env[36] = reinterpret_cast<char *>(1);
    EXPECT_EQ(setSSEnv(env, "LAST", "x", 35), 0);
    EXPECT_EQ(env[36], nullptr);
    EXPECT_EQ(setSSEnv(env, "OVER", "x", 36), NOTES_RC_INTERNAL);
    freeSSEnv(env, 36);
    EXPECT_EQ(env[0], nullptr);
    EXPECT_EQ(env[35], nullptr);
}

TEST_F(NotesUtil, WorkListIsReadWhollyAndRemoved)
{
    const std::string path = dir_ + "/work.list";
    {
        std::ofstream f(path);
        // Odd lines end in CR LF and even ones in LF, and an empty line follows names 0, 50, 100,
        // 150 and 200. The reader must strip both endings and skip the five empty lines to arrive
        // at 250 entries.
        for (int i = 0; i < 250; ++i)
            f << "/notes/data/db" << i << ".nsf" << (i % 2 ? "\r\n" : "\n") << (i % 50 ? "" : "\n");
    }
    std::vector<char *> lines;
    ASSERT_TRUE(readWorkListFile(lines, path.c_str()));
    ASSERT_EQ(lines.size(), 250u);
    EXPECT_STREQ(lines[249], "/notes/data/db249.nsf");
    EXPECT_STREQ(lines[1], "/notes/data/db1.nsf");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // The lines are heap strings that belong to the caller.
    for (char *l : lines)
        free(l);
    lines.clear();
    // The first read removed the file, so this one has nothing to open. It must fail and log that,
    // not pass for an empty list.
    EXPECT_FALSE(readWorkListFile(lines, path.c_str()));
    EXPECT_NE(log().find("Failed to open the worklist file"), std::string::npos);
}

TEST(NotesUtilPlain, RelocatedPathsStayInsideTheirDirectory)
{
    // The relocation is a directory, optionally followed by a comma and the leading part to drop
    // from the restored path. Leading slashes and backslashes go before the two are joined. A ".."
    // component is refused between either kind of separator, while "a..b.nsf" is an ordinary name.
    struct Row {
        const char *restored, *relocation, *out;  // none: refused
    } rows[] = {
        {"/notesdata/mail/a.nsf", "/tmp/r,notesdata/", "/tmp/r/mail/a.nsf"},
        {"/notesdata/mail/a.nsf", "/tmp/r", "/tmp/r/notesdata/mail/a.nsf"},
        {"//\\x/a.nsf", "/tmp/r", "/tmp/r/x/a.nsf"},
        {"/notesdata/../../etc/passwd", "/tmp/r", nullptr},
        {"/notesdata/mail/..", "/tmp/r", nullptr},
        {"/notesdata/a..b.nsf", "/tmp/r", "/tmp/r/notesdata/a..b.nsf"},
        {"/notesdata/x\\..\\y", "/tmp/r", nullptr},
    };
    for (const Row &row : rows) {
        char out[64] = "junk";
        EXPECT_EQ(buildRelocatedPath(row.restored, row.relocation, out, sizeof out),
                  row.out != nullptr)
            << row.restored;
        // After a refusal the output must be the empty string, neither the old "junk" nor a partly
        // built path.
        EXPECT_STREQ(out, row.out ? row.out : "") << row.restored;
    }
    char tiny[8];
    // The result "/tmp/r/notesdata/a.nsf" needs 22 characters and a null; a buffer of 8 is refused
    // and the path is not cut short.
    EXPECT_FALSE(buildRelocatedPath("/notesdata/a.nsf", "/tmp/r", tiny, sizeof tiny));
}

TEST(NotesUtilPlain, OverwriteAnswers)
{
    // The letters y, r and n give 0, 1 and 2, and a capital first letter sets forAll as well, so
    // "Yes" gives 0 with forAll 1.
    struct Row {
        const char *text;
        bool ok;
        int answer, all;
    } rows[] = {{"y", true, 0, 0}, {"Yes", true, 0, 1}, {"r", true, 1, 0},   {"R", true, 1, 1},
                {"n", true, 2, 0}, {"N", true, 2, 1},   {"x", false, -1, 0}, {"", false, -1, 0}};
    for (const Row &row : rows) {
        // forAll starts at 7 so that the refused rows prove it is reset to 0 too.
        notes_overwrite_answer a{-1, 7};
        EXPECT_EQ(parseOverwriteOption(row.text, &a), row.ok) << row.text;
        EXPECT_EQ(a.answer, row.answer) << row.text;
        EXPECT_EQ(a.forAll, row.all) << row.text;
    }
}

// The conversions that go through Notes, against the stand-in libnotes.so.
class NotesUtilNotes : public NotesSessionTest {
protected:
    // An ASSERT inside open_session only returns from that helper. The wrapper makes the failure
    // end SetUp as well, and gtest then skips the test body.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_session("notesutilapi")); }
    void TearDown() override { close_session(); }
};

// glibc's own reading of one UTF-8 character in a code page; empty when the
// page has no such character.
std::string iconv_char(const std::string &utf8, const char *page)
{
    iconv_t cd = iconv_open(page, "UTF-8");
    // A page iconv does not know gives the same empty result as a character the page lacks.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    char out[16];
    char *in = const_cast<char *>(utf8.data()), *o = out;
    size_t il = utf8.size(), ol = sizeof out;
    const size_t rc = iconv(cd, &in, &il, &o, &ol);
    iconv_close(cd);
    // iconv has moved o past the last byte it wrote, so the range from out to o is the converted
    // character.
    return rc == static_cast<size_t>(-1) ? std::string() : std::string(out, o);
}

// LMBCS built independently: ASCII as it is, code page 850's characters by
// glibc's CP850 table, any other as 0x14 and glibc's UTF-16BE.
std::string expected_lmbcs(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length. The input must be valid UTF-8 without four-byte
        // characters, which this rule does not cover.
        const size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : 3;
        const std::string ch = utf8.substr(i, n);
        i += n;
        if (n == 1) {
            out += ch;
        } else if (std::string cp = iconv_char(ch, "CP850"); !cp.empty()) {
            out += cp;
        } else {
            out += '\x14';
            // Naming the byte order keeps iconv from writing a byte order mark. U+0416 thus
            // becomes the three bytes 14 04 16.
            out += iconv_char(ch, "UTF-16BE");
        }
    }
    return out;
}

// Gives the marked form of a raw text as qj_mbs_to_mbts writes it, which is the form expected back
// from notes_lmbcs_to_native.
std::string marked(const std::string &raw)
{
    char out[4096];
    size_t len = 0;
    EXPECT_EQ(qj_mbs_to_mbts(out, raw.c_str(), sizeof out, &len), 0);
    return std::string(out, len);
}

TEST_F(NotesUtilNotes, NonAsciiNamesGoToLmbcsAndBack)
{
    const std::string names[] = {
        "/notesdata/mail/jdoe.nsf",
        "/notesdata/mail/M\xc3\xbcller_\xc3\x86sop.nsf",         // ü, Æ: code page 850
        "/notesdata/\xd0\x96\xd1\x83\xd0\xba/\xe2\x82\xac.nsf",  // Cyrillic and €: Unicode group
        "/notesdata/caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac.ntf",   // both in one name
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string want = expected_lmbcs(name);
        ASSERT_FALSE(want.empty());
        // The marked form and the raw bytes a directory gives are the same text.
        for (const std::string &in : {marked(name), name}) {
            char lmbcs[1024];
            ASSERT_TRUE(notes_native_to_lmbcs(in.c_str(), in.size(), lmbcs, sizeof lmbcs));
            // The comparison stops at the first zero byte, so the names must avoid characters
            // whose UTF-16 form contains one; U+20AC, as 14 20 AC, does not.
            EXPECT_EQ(std::string(lmbcs), want);
        }
        char back[4096];
        // The way back starts from the independently built bytes, not from the result above, so
        // errors in the two directions cannot cancel out.
        ASSERT_TRUE(notes_lmbcs_to_native(want.data(), want.size(), back, sizeof back));
        EXPECT_EQ(std::string(back), marked(name));
    }
}

TEST_F(NotesUtilNotes, ConversionsRefuseWhatDoesNotFit)
{
    char out[64];
    // 1024 native bytes leave no room for the terminator of Notes' buffer.
    const std::string longest(1023, 'a'), too_long(1024, 'a');
    // Larger than the limit under test, so the refusal of 1024 bytes cannot come from this buffer.
    char big[1100];
    EXPECT_TRUE(notes_native_to_lmbcs(longest.c_str(), longest.size(), big, sizeof big));
    EXPECT_EQ(strlen(big), 1023u);
    EXPECT_FALSE(notes_native_to_lmbcs(too_long.c_str(), too_long.size(), big, sizeof big));
    EXPECT_STREQ(big, "");
    // Three characters of the Unicode group are nine LMBCS bytes: not in eight.
    const std::string cyr = "\xd0\x96\xd0\x96\xd0\x96";
    // The size counts the terminating null: nine bytes of text fail with 9 and fit with 10.
    EXPECT_FALSE(notes_native_to_lmbcs(cyr.c_str(), cyr.size(), out, 9));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(notes_native_to_lmbcs(cyr.c_str(), cyr.size(), out, 10));
    EXPECT_EQ(strlen(out), 9u);
    // Back: 'ü' (0x81) is two native bytes, six marked ones.
    const std::string l = "a\x81";
    // One byte for 'a', six for the marked character and the null make 8, so 7 is one too few.
    EXPECT_FALSE(notes_lmbcs_to_native(l.data(), l.size(), out, 7));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(notes_lmbcs_to_native(l.data(), l.size(), out, 8));
    // Without a session even plain ASCII is refused. close_session destroys the session through
    // the member, so the global can stay null.
    Notes_session = nullptr;
    EXPECT_FALSE(notes_native_to_lmbcs("a", 1, out, sizeof out));
    EXPECT_FALSE(notes_lmbcs_to_native("a", 1, out, sizeof out));
}

TEST_F(NotesUtilNotes, TimeBecomesNotesGmtTimeDate)
{
    // Five hours west of GMT, no daylight saving: 17:13:20 local is 22:13:20 GMT.
    const char *old_tz = getenv("TZ");
    // Copied, because the setenv below may invalidate the string getenv returned.
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "EST5", 1);
    tzset();
    TIMEDATE td{};
    // The result is only stored here; the zone is restored before an assertion can leave the test.
    const bool ok = notes_time_to_timedate(1700000000, &td);
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_TRUE(ok);
    // Hundredths of a second since midnight GMT: 22:13:20 is 80000 seconds, so the value is
    // 8000099.
    EXPECT_EQ(td.Innards[0], (22u * 3600 + 13 * 60 + 20) * 100 + 99);
    // 2023-11-14 is Julian day 2460263; the zone's hours ride in bits 24-27.
    EXPECT_EQ(td.Innards[1], 2460263u | 5u << 24);
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    // The call log shows that the local time and zone 5 were handed to Notes, which did the
    // conversion to GMT.
    EXPECT_NE(calls.find("TimeLocalToGM 2023-11-14 17:13:20.99 zone 5 dst 0"), std::string::npos)
        << calls;
    Notes_session = nullptr;
    TIMEDATE untouched{{7, 7}};
    EXPECT_FALSE(notes_time_to_timedate(1700000000, &untouched));
    EXPECT_EQ(untouched.Innards[0], 7u);
}

// A job attribute the job daemon cannot be sent is said with its number;
// the run goes on.
TEST_F(NotesUtil, AJobAttributeNotSentIsSaidWithItsNumber)
{
    jobpeer::Peer job;
    ASSERT_NE(job.ch, nullptr);
    qvr_t *t = get_qvr_t_varp();
    // This state is shared with the rest of the process, so the three fields changed below are put
    // back from this copy.
    const qvr_t saved = *t;
    t->ssnchn = job.ch;
    t->jobid = 12;
    t->ssnchn_owned = 0;
    session_.jobRegistered = 1;
    ::shutdown(job.peer_fd(), SHUT_RDWR);
    // The other end is shut, so a write raises SIGPIPE, which would kill the test process by
    // default. Ignored, it becomes an error return that the code can report.
    void (*was)(int) = std::signal(SIGPIPE, SIG_IGN);
    const std::string said = testutil::capture_stderr(dir_ + "/err", [] {
        notes_job_update_attribute(nullptr, "name", "value");
    });
    std::signal(SIGPIPE, was);
    // Put back before the checks, since the channel belongs to the Peer object and goes away with
    // it.
    t->ssnchn = saved.ssnchn;
    t->jobid = saved.jobid;
    t->ssnchn_owned = saved.ssnchn_owned;
    EXPECT_NE(said.find("97057"), std::string::npos) << said;
    EXPECT_NE(said.find("Cannot send an attribute to the job daemon: "), std::string::npos) << said;
}

}  // namespace
