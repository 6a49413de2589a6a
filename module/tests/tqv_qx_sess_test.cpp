// The module server session over doubles of the server-session and job
// calls: the thread's save stream goes to a save-set file, which a file
// restore (or a server-independent restore reading it from the stand-in
// appliance) reads back; the dedup agent is an echo over a file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "liblocal/qjuuid.h"
#include "messages/msgrec.h"
#include "module/tqv_qx_sess.h"
#include "qvr/lib/direct/df_switch.h"
#include "qvr/lib/direct/m_iface_zv.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr_stream.h"
#include "module/tests/sess_test_data.h"
#include "testutil/testfiles.h"
#include "testutil/zv_appliance.h"

namespace {

// Gives -1 both for a null error and for an error without a message record, so a table can compare
// one number for success and failure alike.
int msgnum(tqv_error_t e) { return e && e->err ? static_cast<int>(e->err->structext.id) : -1; }

using sesstest::noise;
using sesstest::sha256_of;

// ASSERT_NE needs a void function and returns only from this helper, so when the open fails the
// caller runs on with no file written.
void write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The server side as the doubles see it.
struct server_double {
    // The save set's file. The fixture names it after the save-set id because a file restore is
    // handed only the directory and that id, and has to find the same file.
    static inline std::string path;
    static inline FILE *fp = nullptr;
    static inline int init_calls = 0, start_calls = 0, end_calls = 0;
    // Entry n-1 scripts call n, and calls past the end of the list succeed. The value -1 matters
    // only to start(); init() treats it like 0.
    static inline std::vector<int32_t> init_codes, start_codes;  // 0 ok, -1 no direct, else an error code
    static inline int64_t end_size = 0;
    static inline long end_nfiles = 0;
    static inline bool job_ok = true;
    static inline int job_inits = 0, job_ends = 0;
    // 99 is a status no test passes to close, so a job end that never ran can't be mistaken for
    // status 0.
    static inline uint32_t job_status = 99;
    // Copies owned by this struct, so a test can read them after the session has finished with its
    // own lists. reset() frees them.
    static inline attr *job_init_attrs = nullptr, *job_end_attrs = nullptr;

    // Runs around each test and also between cases inside one. It leaves path alone, which lets
    // SetUp set the path before calling it, and it nulls the freed lists so that a second reset
    // doesn't free them twice.
    static void reset()
    {
        init_calls = start_calls = end_calls = job_inits = job_ends = 0;
        init_codes.clear();
        start_codes.clear();
        job_ok = true;
        job_status = 99;
        attrlist_free(job_init_attrs);
        attrlist_free(job_end_attrs);
        job_init_attrs = job_end_attrs = nullptr;
        end_size = 0;
        end_nfiles = 0;
    }
    // call counts from 1. With codes {23005, 23005}, calls 1 and 2 return an error numbered 23005,
    // while call 3 is past the size of 2, gets 0 and returns null.
    static errinfo *scripted(std::vector<int32_t> &codes, int call)
    {
        int32_t c = call <= static_cast<int>(codes.size()) ? codes[call - 1] : 0;
        return c > 0 ? msg_create(0, c, "scripted failure") : nullptr;
    }
    static errinfo *init(const char *) { return scripted(init_codes, ++init_calls); }
    // Has three outcomes: a positive code returns an error and leaves *direct untouched, 0
    // succeeds with *direct = 1, and -1 succeeds with *direct = 0, which the session itself must
    // turn into a failure.
    static errinfo *start(const char *, const char *, uint32_t, int mode, int32_t, int64_t, int64_t *savetime,
                          uint64_t *, int, attr **, int, int64_t, int *direct)
    {
        ++start_calls;
        int32_t c = start_calls <= static_cast<int>(start_codes.size()) ? start_codes[start_calls - 1] : 0;
        if (c > 0)
            return msg_create(0, c, "scripted failure");
        *direct = c == 0;
        // Only a save opens the file, so a start in another mode can't truncate the save set about
        // to be read. The stream is created in the thread's own context, where the session's save
        // output goes.
        if (*direct && !fp && mode == TQV_MOD_SAVE) {
            fp = fopen(path.c_str(), "wb");
            xdrstdio_create(&get_qvr_t_varp()->sc.sc_xdr, fp, XDR_ENCODE);
        }
        // Differs from both time values that backup() passes to the open, so finding it in the
        // job's attributes shows that the server's answer was used.
        if (savetime)
            *savetime = 1700000000;
        return nullptr;
    }
    static errinfo *end(ctxstatus *st)
    {
        ++end_calls;
        if (fp) {
            // The XDR stream goes first because destroying a stdio stream flushes its FILE, which
            // must still be open. Closing the file then puts the whole save set on disk for a
            // later restore to read.
            XDR_DESTROY(&get_qvr_t_varp()->sc.sc_xdr);
            fclose(fp);
            fp = nullptr;
        }
        st->cs_size = end_size;
        st->cs_nfiles = end_nfiles;
        return nullptr;
    }
    static errinfo *job_init(const char *, const char *, int32_t, uint32_t, const char *, attr *attrs)
    {
        ++job_inits;
        // The attributes are kept even when the registration is about to be refused.
        job_init_attrs = attrlist_dup(attrs);
        return job_ok ? nullptr : msg_create(0, 55000, "no job daemon");
    }
    static errinfo *job_end(uint32_t status, attr *completion)
    {
        ++job_ends;
        job_status = status;
        job_end_attrs = attrlist_dup(completion);
        return nullptr;
    }
};

// The session calls the server through plain function pointers that carry no object, so the
// doubles keep static state and this fixture has to clear it before and after each test. It also
// swaps the pointers in and puts the previous ones back.
class TqvQxSess : public ::testing::Test {
protected:
    void SetUp() override
    {
        qjui_create64(&ssid_, 3, 0x4242);
        char text[128];
        qjui_to_string(&ssid_, text, 2);
        // The text form chosen here must be the one the file restore builds from ssid_, or
        // restore_first() would look for another file.
        server_double::path = dir_ + "/" + text;
        server_double::reset();
        tqv_qx_server_ops_t ops{server_double::init, server_double::start, server_double::end,
                                server_double::job_init, server_double::job_end};
        old_ = tqv_qx_set_server_ops(&ops);
        // With a pause unit of zero the retry cases run without waiting; TearDown sets the unit to
        // 1000 ms.
        tqv_qx_set_pause_unit_ms(0);
    }
    void TearDown() override
    {
        tqv_qx_set_server_ops(&old_);
        tqv_qx_set_pause_unit_ms(1000);
        server_double::reset();
        testutil::remove_tree(dir_);
    }
    // Saves files[i] as save file i; returns the session's close result.
    tqv_error_t backup(const std::vector<std::string> &files, attr *attrs, ctxstatus *end,
                       uint32_t flags = TQV_STREAM_CRC | TQV_STREAM_COMPRESS)
    {
        tqv_qx_sess_t s = tqv_qx_sess_create(nullptr, "srv", "cli", "job1", 0, 0);
        s->timeout = 0;
        // The checks in this helper are EXPECT rather than ASSERT because gtest's fatal assertions
        // can't be used in a function that returns a value.
        tqv_error_t e = tqv_qx_sess_open_backup(s, "MYDB", 2000000000, 1900000000, 0, 0, attrs, 0x3200, flags);
        EXPECT_EQ(e, nullptr) << msgnum(e);
        for (size_t i = 0; i < files.size(); ++i) {
            // The header only points into this string, so it has to stay alive until the header
            // has been written.
            std::string name = "/db/file" + std::to_string(i);
            sfhead h{};
            h.sf_more = 1;
            h.sf_magic = SF_MAGIC3;
            h.sf_saverec.sr_filename = name.data();
            EXPECT_EQ(tqv_qx_sess_write_sfhead(s, &h), nullptr);
            // Writing in pieces makes the session join data across calls: 50000 bytes go out as
            // seven writes of 7000 and one of 1000. An empty file gets a header and no write at
            // all.
            for (size_t off = 0; off < files[i].size(); off += 7000)
                EXPECT_EQ(tqv_qx_sess_write(s, files[i].data() + off, std::min<size_t>(7000, files[i].size() - off)),
                          nullptr);
            EXPECT_EQ(tqv_qx_sess_end_save_file(s, 0), nullptr);
        }
        EXPECT_EQ(s->file_count, static_cast<int32_t>(files.size()));
        // Closing comes before destroying because it is the close that fills *end and reports the
        // job. The error it returns is handed to the caller, who checks it after the session is
        // gone.
        tqv_error_t closed = tqv_qx_sess_close(s, end, 0);
        tqv_qx_sess_destroy(s);
        return closed;
    }
    // Reads back only the first file of the save set, in the order the session needs: open,
    // header, data until the end, end of file, close.
    std::string restore_first()
    {
        tqv_qx_sess_t r = tqv_qx_sess_create(nullptr, "srv", "cli", "job1", 0, 0);
        EXPECT_EQ(tqv_qx_sess_open_file_restore(r, dir_.c_str(), &ssid_), nullptr);
        sfhead h{};
        EXPECT_EQ(tqv_qx_sess_read_sfhead(r, &h), nullptr);
        EXPECT_STREQ(h.sf_saverec.sr_filename, "/db/file0");
        // Decoding the header allocated its strings, the file name among them, and this releases
        // them once the name has been compared.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
        std::string out;
        char buf[5000];
        for (;;) {
            uint64_t n = 0;
            // The end of the file arrives as an error with its own code, not as a zero count. Any
            // other error fails the check but also leaves the loop, so a broken restore can't spin
            // forever.
            tqv_error_t e = tqv_qx_sess_fill_buffer(r, buf, sizeof buf, &n);
            if (e) {
                EXPECT_EQ(e->code, TQV_ERR_END_OF_DATA);
                tqv_error_destroy(e);
                break;
            }
            out.append(buf, n);
        }
        uint32_t sum = 1;
        EXPECT_EQ(tqv_qx_sess_end_restore_file(r, &sum), nullptr);
        EXPECT_EQ(r->restore_file_count, 1u);
        ctxstatus end{};
        EXPECT_EQ(tqv_qx_sess_close(r, &end, 0), nullptr);
        tqv_qx_sess_destroy(r);
        return out;
    }
    // Looks at the most recent job end, so after a restore it shows the restore's attributes. A
    // missing attribute becomes "(none)" because a std::string can't be built from a null pointer.
    std::string job_attr(const char *name)
    {
        const char *v = attrlist_getvalue(server_double::job_end_attrs, name);
        return v ? v : "(none)";
    }

    std::string dir_ = testutil::make_temp_dir("tqvqx");
    qjui_t ssid_{};
    tqv_qx_server_ops_t old_{};
};

TEST_F(TqvQxSess, BackupThenRestoreGivesTheSameBytesAndTheJobItsFigures)
{
    const std::vector<std::string> files{noise(50000, 1), noise(123, 2)};
    // The two files hold 50123 bytes, which is 48.9 units of 1024 and so 49 when rounded up. The
    // minus sign marks the unit, and the job attribute below must show the plain 49.
    server_double::end_size = -49;  // kilobytes, as the server reports large sizes
    server_double::end_nfiles = 2;
    ctxstatus end{};
    tqv_error_t e = backup(files, nullptr, &end);
    EXPECT_EQ(e, nullptr) << msgnum(e);
    EXPECT_EQ(server_double::end_calls, 1);
    EXPECT_EQ(server_double::job_inits, 1);
    EXPECT_STREQ(attrlist_getvalue(server_double::job_init_attrs, "adhoc job"), "True");
    EXPECT_EQ(server_double::job_status, 0u);
    EXPECT_EQ(job_attr("completion status"), "succeeded");
    EXPECT_EQ(job_attr("completion severity"), "10");
    EXPECT_EQ(job_attr("data size"), "49");
    EXPECT_EQ(job_attr("file count"), "2");
    EXPECT_EQ(job_attr("saveset name"), "MYDB");
    EXPECT_EQ(job_attr("completed savetime"), "1700000000");

    const std::string got = restore_first();
    write_bytes(dir_ + "/in", files[0]);
    write_bytes(dir_ + "/out", got);
    const std::string sum = sha256_of(dir_ + "/in");
    // A SHA-256 digest is 64 hex digits. Without this check, two failed digests that came back
    // equal would pass the comparison below.
    EXPECT_EQ(sum.size(), 64u);
    EXPECT_EQ(sha256_of(dir_ + "/out"), sum);
    // A restore reports its own job figures.
    EXPECT_EQ(job_attr("size"), "(none)");
}

TEST_F(TqvQxSess, ServerStartRetriesAsTheErrorsAllow)
{
    constexpr int32_t RETRYABLE = 23005, FATAL = 55000, NO_DIRECT = -1;
    // Each attempt runs init and then start, so a failed start repeats init too. With 2 retries
    // there are 3 attempts: two failed starts still open on the third (3 and 3 calls), while three
    // failures give 39144. An init failure gives 39142 and never reaches start. A fatal code stops
    // at once whatever the count. With -1 the session outlasts five failures: four inits fail, the
    // fifth passes but its start fails, and the sixth attempt opens, making 6 inits and 2 starts.
    struct tcase {
        int32_t retries;
        std::vector<int32_t> init, start;
        int want_num;  // 0: opens
        int init_calls, start_calls;
    } cases[] = {
        {2, {}, {RETRYABLE, RETRYABLE}, 0, 3, 3},
        {2, {}, {RETRYABLE, RETRYABLE, RETRYABLE}, 39144, 3, 3},
        {3, {}, {FATAL}, 39144, 1, 1},
        {0, {RETRYABLE}, {}, 39142, 1, 0},
        {1, {RETRYABLE, RETRYABLE}, {}, 39142, 2, 0},
        {0, {}, {NO_DIRECT}, 39145, 1, 1},
        {-1, {RETRYABLE, RETRYABLE, RETRYABLE, RETRYABLE}, {RETRYABLE}, 0, 6, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want_num);
        server_double::reset();
        server_double::init_codes = c.init;
        server_double::start_codes = c.start;
        tqv_qx_sess_t s = tqv_qx_sess_create(nullptr, "srv", "cli", "job1", 0, 1);
        s->retries = c.retries;
        s->timeout = 0;
        tqv_error_t e = tqv_qx_sess_open_backup(s, "MYDB", 0, 0, 0, 0, nullptr, 0x3200, 0);
        // A case that should open expects -1, which is what msgnum gives for a null error.
        EXPECT_EQ(msgnum(e), c.want_num ? c.want_num : -1);
        if (e) {
            EXPECT_EQ(e->area, TQV_AREA_SESSION);
        }
        EXPECT_EQ(server_double::init_calls, c.init_calls);
        EXPECT_EQ(server_double::start_calls, c.start_calls);
        // This flag records that the server session was started and still has to be ended; after a
        // failed open there is nothing to end.
        EXPECT_EQ(s->call_qvr_end, c.want_num ? 0 : 1);
        tqv_error_destroy(e);
        ctxstatus end{};
        // Close is called after failed opens as well, so each case also runs it on a session that
        // never got going.
        tqv_error_destroy(tqv_qx_sess_close(s, &end, 0));
        tqv_qx_sess_destroy(s);
    }
}

TEST_F(TqvQxSess, OpenedOnceAndErrorsSkipTheServerEnd)
{
    tqv_qx_sess_t s = tqv_qx_sess_create(nullptr, "srv", "cli", "job1", 0, 1);
    ASSERT_EQ(tqv_qx_sess_open_backup(s, "MYDB", 0, 0, 0, 0, nullptr, 0x3200, 0), nullptr);
    tqv_error_t e = tqv_qx_sess_open_backup(s, "MYDB", 0, 0, 0, 0, nullptr, 0x3200, 0);
    EXPECT_EQ(msgnum(e), 23874);
    tqv_error_destroy(e);
    // Data before a header fails; without the skip flag the server session is not ended.
    e = tqv_qx_sess_write(s, "x", 1);
    EXPECT_EQ(msgnum(e), 23840);
    tqv_error_destroy(e);
    EXPECT_EQ(s->call_qvr_end, 0);
    ctxstatus end{};
    // With the server's end skipped, nothing fills this structure during close, so the job's "data
    // size" of 1 below can only be the value set here.
    end.cs_size = 1;
    end.cs_nfiles = 0;
    ASSERT_EQ(tqv_qx_sess_close(s, &end, 7), nullptr);
    EXPECT_EQ(server_double::end_calls, 0);
    EXPECT_EQ(server_double::job_status, 7u);
    EXPECT_EQ(job_attr("completion status"), "failed");
    EXPECT_EQ(job_attr("completion severity"), "50");
    EXPECT_EQ(job_attr("data size"), "1");
    // Closing doesn't make a session reusable: a restore on it is refused with the same number as
    // the second backup open.
    e = tqv_qx_sess_open_file_restore(s, dir_.c_str(), &ssid_);
    EXPECT_EQ(msgnum(e), 23874);
    EXPECT_EQ(e->err->code, 2);
    tqv_error_destroy(e);
    tqv_qx_sess_destroy(s);

    // A failed job registration: the open goes on, no completion report.
    server_double::reset();
    // The earlier reset set this to true, so it must be cleared after the reset and before the
    // open that registers the job.
    server_double::job_ok = false;
    s = tqv_qx_sess_create(nullptr, "srv", "cli", "job1", 0, 1);
    EXPECT_EQ(tqv_qx_sess_open_backup(s, "MYDB", 0, 0, 0, 0, nullptr, 0x3200, 0), nullptr);
    EXPECT_EQ(s->job_created, 0);
    EXPECT_EQ(tqv_qx_sess_close(s, &end, 0), nullptr);
    EXPECT_EQ(server_double::job_ends, 0);
    tqv_qx_sess_destroy(s);

    // A null client and an empty one must be refused alike, with the same message number.
    struct tcase {
        const char *server, *client;
        int num;
    } checks[] = {{"srv", nullptr, 23881}, {"srv", "", 23881}};
    for (const auto &c : checks) {
        tqv_qx_sess_t b = tqv_qx_sess_create(nullptr, c.server, c.client, nullptr, 0, 0);
        e = tqv_qx_sess_open_backup(b, "x", 0, 0, 0, 0, nullptr, 0, 0);
        EXPECT_EQ(msgnum(e), c.num);
        tqv_error_destroy(e);
        tqv_qx_sess_destroy(b);
    }
    // A null session is reported as an error rather than dereferenced.
    e = tqv_qx_sess_write(nullptr, "x", 1);
    EXPECT_EQ(msgnum(e), 23879);
    tqv_error_destroy(e);
}

// An echo agent: what the session writes to it comes back from it.
struct echo_agent {
    static inline std::string path;
    // Two handles on one file keep separate positions, so reading can follow behind writing
    // without seeks.
    static inline FILE *w = nullptr, *r = nullptr;
    static inline ::XDR out{}, in{};
    static inline xdr_ops out_ops{};
    static inline tqv_dv_data_t data{};
    static inline int starts = 0, ends = 0, end_mode = 0;
    static inline int32_t start_mode = -1;

    // Bytes written through w may still sit in its buffer, where r can't see them, so a flush
    // request pushes them to the file. clearerr is needed because r may already have met the end
    // of the file, and that sticky mark could hide the new bytes. Other requests are refused.
    static bool_t flush_ctl(::XDR *, int request, void *)
    {
        if (request != XDR_CTL_FLUSH)
            return FALSE;
        fflush(w);
        clearerr(r);
        return TRUE;
    }
    // Answers with the node it was asked about, or an empty one when none was given.
    static errinfo *res(const char *, const char *, const char *, const char *node, attr **out_attrs)
    {
        attrlist_set(out_attrs, "De-duplication backup", "Yes");
        attrlist_set(out_attrs, "De-duplication node", node ? node : "");
        attrlist_set(out_attrs, "name", "cli");
        return nullptr;
    }
    static errinfo *start(int32_t mode, attr *, tqv_dv_ctx_t **ctx)
    {
        ++starts;
        start_mode = mode;
        // The write handle is opened first because "wb" creates the file that "rb" needs to exist.
        w = fopen(path.c_str(), "wb");
        r = fopen(path.c_str(), "rb");
        xdrstdio_create(&out, w, XDR_ENCODE);
        // Stdio XDR streams share one operations table, so the table is copied and only this
        // stream's control call is replaced. Changing the table in place would affect the other
        // streams too.
        out_ops = *out.x_ops;
        out_ops.x_control = flush_ctl;
        out.x_ops = &out_ops;
        xdrstdio_create(&in, r, XDR_DECODE);
        // The session decodes from the first stream and encodes to the second. Both handles of the
        // context point at this one static pair.
        data = {&in, &out};
        auto *c = static_cast<tqv_dv_ctx_t *>(calloc(1, sizeof(tqv_dv_ctx_t)));
        c->ctl_handle = &data;
        c->data_handle = &data;
        c->logfile = strdup("/tmp/agent.log");
        // This is 2^63 - 1, an interval far beyond the few tens of thousands of bytes that pass
        // through here.
        c->progress.interval = ~uint64_t{0} >> 1;
        *ctx = c;
        return nullptr;
    }
    static void destroy(tqv_dv_ctx_t *c)
    {
        // The streams are destroyed while their files are open, since tearing down a stdio stream
        // flushes the file beneath it.
        XDR_DESTROY(&out);
        XDR_DESTROY(&in);
        fclose(w);
        fclose(r);
        c->data_handle = nullptr;
    }
    static int eof(void *) { return 0; }
    static int32_t status(void *) { return TQV_DV_DONE; }
    static int end(tqv_dv_ctx_t *, int32_t mode)
    {
        ++ends;
        end_mode = mode;
        return 0;
    }
};

// The section types of the one save file in path (after its header).
std::vector<uint32_t> section_types(const std::string &path)
{
    // The list is empty when the file can't be opened or its header can't be decoded, so a caller
    // that needs sections has to check for that.
    std::vector<uint32_t> types;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return types;
    ::XDR x{};
    xdrstdio_create(&x, f, XDR_DECODE);
    sfhead h{};
    // Sections begin right after the header, so it must be decoded first to bring the stream to
    // them.
    if (xdr_sfhead(&x, &h)) {
        // The buffer and its capacity carry over from one section to the next, which is why the
        // buffer is freed once after the loop and not inside it.
        char *holder = nullptr;
        uint32_t cap = 0;
        for (;;) {
            asdf_hdr *hd = nullptr;
            char *body = nullptr;
            // Stops at a failed read or at a type below 256, which isn't recorded, so the closing
            // section doesn't show up among the data's types.
            if (!asdf_read_section(&x, 1, 0, &hd, &holder, &body, &cap) || hd->typevers < 256)
                break;
            types.push_back(hd->typevers);
        }
        free(holder);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    XDR_DESTROY(&x);
    fclose(f);
    return types;
}

TEST_F(TqvQxSess, DedupAgentRoundTripsThroughBothSectionTypes)
{
    // Set before the backup because the agent opens this file when its session starts.
    echo_agent::path = dir_ + "/agent";
    tqv_dvagent_ops_t ops{};
    ops.get_ddup_client_res_attrs = echo_agent::res;
    ops.ddup_session_start = echo_agent::start;
    ops.dvdata_destroy_context = echo_agent::destroy;
    ops.dvctl_eof = echo_agent::eof;
    ops.dvctl_status = echo_agent::status;
    ops.end_qvrdvagent = echo_agent::end;
    tqv_dvagent_ops_t old = tqv_set_dvagent_ops(&ops);

    // Each attribute is a name and its values closed by a null, and one further null closes the
    // list.
    attr *attrs = attrlist_build("De-duplication backup", "Yes", nullptr, "De-duplication node", "dd1", nullptr,
                                 nullptr);
    const std::string data = noise(40000, 7);
    server_double::end_nfiles = 1;
    ctxstatus end{};
    // Plain sections, so that the file's section types are the data's own.
    tqv_error_t e = backup({data}, attrs, &end, 0);
    EXPECT_EQ(e, nullptr) << msgnum(e);
    attrlist_free(attrs);
    EXPECT_EQ(echo_agent::starts, 1);
    EXPECT_EQ(echo_agent::start_mode, 0);
    EXPECT_EQ(echo_agent::end_mode, 2);
    // What went to the agent is in 0x7200 sections; the save set holds 0x7300.
    for (uint32_t t : section_types(echo_agent::path))
        EXPECT_EQ(t, 0x7200u);
    const std::vector<uint32_t> saved = section_types(server_double::path);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(saved.empty());
    for (uint32_t t : saved)
        EXPECT_EQ(t, 0x7300u);

    // The restore feeds the save set to the agent and reads its answer; the
    // save set comes straight from its file on the appliance (Client Direct,
    // server-independent).
    dfa_switches_reset();
    testutil::ZvAppliance zv;
    ASSERT_EQ(zv.start(dir_, ZVLINK_SO), "");
    const int64_t savetime = 1700000000;
    attr *ra = testutil::ZvAppliance::attrs("cli");
    attrlist_set(&ra, "Server independent savetime", std::to_string(savetime).c_str());
    char where[4096];
    errinfo *pe = zv_mi_get_ss_path2(ra, where, sizeof where, 0);
    ASSERT_EQ(pe, nullptr) << pe->text;
    const std::string saved_bytes = testutil::read_file(server_double::path);
    const std::string on_disk = dir_ + "/zv/hosts/zv1/fs" + where;
    // Creates each parent directory in turn, starting below dir_, which already exists. For
    // dir_/zv/hosts/... it makes dir_/zv, then dir_/zv/hosts, and so on. The last component has no
    // slash after it and is left for write_bytes. Results are ignored because some of the
    // directories may be there already.
    for (size_t at = on_disk.find('/', dir_.size() + 1); at != std::string::npos; at = on_disk.find('/', at + 1))
        mkdir(on_disk.substr(0, at).c_str(), 0755);
    write_bytes(on_disk, saved_bytes);
    // What the direct recover's session start keeps for its streams; the
    // server-independent binding makes the storage daemon handle itself.
    qvr_t *q = get_qvr_t_varp();
    attrlist_free(q->recover_attrs);
    q->recover_attrs = attrlist_dup(ra);
    // A second file keeps the restore's traffic apart from what the backup sent, so the section
    // types checked at the end are the restore's alone.
    echo_agent::path = dir_ + "/agent2";
    tqv_qx_sess_t r = tqv_qx_sess_create(nullptr, "srv", "cli", "job1", 0, 1);
    // These two are added after the copy above was taken, so the open sees them but the thread's
    // recover attributes don't hold them.
    attrlist_set(&ra, "*De-duplication", "Yes");
    attrlist_set(&ra, "Server independent client direct", "True");
    e = tqv_qx_sess_open_mmd_restore(r, "user", ra, 0, nullptr, static_cast<uint64_t>(savetime), 0, 0,
                                     saved_bytes.size(), nullptr, 0);
    attrlist_free(ra);
    ASSERT_EQ(e, nullptr) << msgnum(e);
    EXPECT_EQ(r->dvagent_open, 1);
    // The agent was started in mode 0 for the backup and is started in mode 1 for the restore.
    EXPECT_EQ(echo_agent::start_mode, 1);
    sfhead h{};
    e = tqv_qx_sess_read_sfhead(r, &h);
    ASSERT_EQ(e, nullptr) << msgnum(e) << " " << e->func_name;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    std::string got;
    char buf[3000];
    for (;;) {
        uint64_t n = 0;
        e = tqv_qx_sess_fill_buffer(r, buf, sizeof buf, &n);
        if (e) {
            EXPECT_EQ(e->code, TQV_ERR_END_OF_DATA);
            tqv_error_destroy(e);
            break;
        }
        got.append(buf, n);
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the length received and not 40000
    // bytes of noise.
    EXPECT_TRUE(got == data) << got.size();
    EXPECT_EQ(r->restore_info->read_from_dvagent, 1);
    // On a restore the agent is sent the save set's own sections, so the type is 0x7300 here where
    // the backup sent 0x7200.
    for (uint32_t t : section_types(echo_agent::path))
        EXPECT_EQ(t, 0x7300u);
    uint32_t sum = 0;
    EXPECT_EQ(tqv_qx_sess_end_restore_file(r, &sum), nullptr);
    tqv_qx_sess_destroy(r);
    EXPECT_EQ(q->dfa_recover, 1);  // read from the device, not a storage daemon
    // The connection and the attributes belong to the thread, not to the session just destroyed,
    // so they are released by hand. The pointer is nulled to keep later tests on this thread from
    // using a freed list.
    mm_exit(&q->qvr_mm_handle);
    attrlist_free(q->recover_attrs);
    q->recover_attrs = nullptr;
    zv.stop();
    dfa_switches_reset();
    // The previous agent calls go back only after the session is destroyed, so the echo agent
    // serves it to the end.
    tqv_set_dvagent_ops(&old);
}

}  // namespace
