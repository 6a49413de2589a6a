// Save-set books: continuation at the cut-off, media marks, the end
// status, the index path lookup and the recover range lists' wire forms.
#include "qvr/lib/savestream/sfbooks.h"

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/protocols/saverec.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/fake_clnt.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string be(uint32_t v)
{
    uint32_t n = htonl(v);
    return std::string(reinterpret_cast<char *>(&n), 4);
}

struct calls {
    static calls &get()
    {
        static calls c;
        return c;
    }
    std::vector<std::string> starts;  // "name@time"
    std::vector<uint64_t> marks;
    int busy_answers = 0;
    bool refuse = false;
};

// The media daemon's answers to the save-set start (65) and marks (40).
clnt_stat fake_daemon(unsigned long proc, void *args, void *res)
{
    calls &c = calls::get();
    if (proc == MM_MARK64) {
        c.marks.push_back(static_cast<MM_MARK64_args *>(args)->nfiles);
        return RPC_SUCCESS;
    }
    if (proc != MM_SSTARTNEW_2)
        return RPC_PROCUNAVAIL;
    auto *req = static_cast<MM_SSTARTNEW_2_args *>(args)->ss;
    auto *r = static_cast<sstart_reply *>(res);
    *r = sstart_reply{};
    if (c.refuse) {
        r->status = MM_ERROR;
        r->u.error.code = 55000;
        r->u.error.text = strdup("pool full");  // the reply is freed as decoded
        return RPC_SUCCESS;
    }
    if (c.busy_answers > 0) {
        c.busy_answers--;
        r->status = MM_RETRY;
        r->u.error.code = 3000;
        return RPC_SUCCESS;
    }
    c.starts.push_back(std::string(req->ss_name) + "@" + std::to_string(req->ss_time));
    r->u.ok.ssid.idtype = 1;
    r->u.ok.ssid.private_ = static_cast<uint32_t>(c.starts.size() + 100);
    r->u.ok.savetime = req->ss_time;  // the daemon keeps the asked save time
    return RPC_SUCCESS;
}

bool ctl_ok(void *, int, void *)
{
    return true;
}

// A session of save time 1000 with the doubles installed.
struct session {
    std::vector<char> buf = std::vector<char>(1 << 16);
    XDR x{};
    testutil::FakeClnt daemon{fake_daemon};
    CLIENT *saved_clnt = nullptr;
    int saved_direct = 0;
    mm_handle handle{&daemon.clnt, nullptr, QVRMMD_VERS, 0};
    session()
    {
        calls::get() = calls{};
        qvr_t *t = get_qvr_t_varp();
        saved_clnt = t->qvr_clnt;
        saved_direct = t->direct;
        t->qvr_mm_handle = &handle;
        t->sc.sc_savetime = 1000;
        t->sc.sc_offset = 0;
        t->qvr_sf_start_pos = 0;
        t->sc.sc_mm_failed = 0;
        t->sc.sc_nfiles = 0;
        sf_books_clear();
        sf_books_t *b = qvr_getsc();
        b->basename = strdup("base");
        b->client = strdup("client");
        b->name = strdup("base");
        b->save_session = 1;
        b->ctl = ctl_ok;
        b->cur.sf_magic = SF_MAGIC3;
        b->cur.sf_saverec.sr_filename = const_cast<char *>("/f");
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        sf_books_attach();
    }
    ~session()
    {
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        sf_books_clear();
        qvr_t *t = get_qvr_t_varp();
        t->qvr_clnt = saved_clnt;
        t->direct = saved_direct;
        t->sc.sc_savetime = 0;
        t->sc.sc_offset = 0;
        t->sc.sc_mm_failed = 0;
        t->sc.sc_nfiles = 0;
        t->sc.sf_start_hook = nullptr;
        t->sc.sf_end_hook = nullptr;
        Asdf_ss_cutoff = nullptr;
    }
    // One save file of n bytes.
    void file(uint64_t n)
    {
        qvr_t *t = get_qvr_t_varp();
        sf_start(&qvr_getsc()->cur);
        t->qvr_sf_start_pos = t->sc.sc_offset;
        t->sc.sc_offset += n;
        ASSERT_TRUE(sf_end());
    }
};

TEST(SaveSetBooks, ContinuationsAtTheCutOff)
{
    session s;
    sf_books_t *b = qvr_getsc();
    b->cutoff = 5000;
    calls::get().busy_answers = 1;       // asked again after the pause
    EXPECT_TRUE(check_ss_cutoff(&s.x));  // below the cut-off
    s.file(6000);
    {
        testutil::SleepMovesClock clock;
        EXPECT_TRUE(check_ss_cutoff(&s.x));
        EXPECT_EQ(clock.slept(), SSCONT_RETRY_SECS * 1000);
    }
    s.file(6000);
    EXPECT_TRUE(check_ss_cutoff(&s.x));
    EXPECT_EQ(calls::get().starts, (std::vector<std::string>{"<1>base@1001", "<2>base@1002"}));
    EXPECT_EQ(get_qvr_t_varp()->sc.sc_savetime, 1002);
    sf_ctxstatus st;
    gen_ctxstatus(b, &st, false);
    EXPECT_EQ(st.files, 2u);  // the continuation headers are not files
    EXPECT_LT(st.size, 0);    // continued: minus the kilobytes
}

// A continuation the daemon refuses ends the save's media side and says so,
// naming the save set.
TEST(SaveSetBooks, ARefusedContinuationFailsTheSave)
{
    session s;
    qvr_getsc()->cutoff = 5000;
    calls::get().refuse = true;
    s.file(6000);
    const std::string dir = testutil::make_temp_dir("books_refused");
    bool ok = true;
    const std::string said = testutil::capture_stderr(dir + "/err",
                                                      [&] { ok = check_ss_cutoff(&s.x); });
    testutil::remove_tree(dir);
    EXPECT_FALSE(ok);
    EXPECT_EQ(get_qvr_t_varp()->sc.sc_mm_failed, 1);
    EXPECT_NE(said.find("client:base continued save start failed: pool full\n"), std::string::npos)
        << said;
    get_qvr_t_varp()->sc.sc_mm_failed = 0;
}

// The books opened for a Client Direct session keep its file whole: the
// server's cut-off starts no further save set; a traditional one does.
TEST(SaveSetBooks, AClientDirectSessionIsNeverCutOff)
{
    for (const int direct : {1, 0}) {
        session s;
        qvr_t *t = get_qvr_t_varp();
        t->sc.sc_cutoff = 5000;
        t->dfa_save = direct;
        sf_books_open();
        s.file(6000);
        EXPECT_TRUE(check_ss_cutoff(&s.x)) << direct;
        EXPECT_EQ(calls::get().starts.size(), direct ? 0u : 1u) << direct;
        t->dfa_save = 0;
        t->sc.sc_cutoff = 0;
    }
}

TEST(SaveSetBooks, NoCutOffNeverContinues)
{
    session s;
    s.file(1u << 30);
    EXPECT_TRUE(check_ss_cutoff(&s.x));
    EXPECT_TRUE(calls::get().starts.empty());
}

TEST(SaveSetBooks, MarkAfterTheFileThatPassesTheInterval)
{
    session s;
    s.file(300000);
    EXPECT_TRUE(calls::get().marks.empty());
    s.file(300000);
    EXPECT_EQ(calls::get().marks, std::vector<uint64_t>{2});
    s.file(100);
    EXPECT_EQ(calls::get().marks.size(), 1u);
}

TEST(SaveSetBooks, EndStatusSize)
{
    struct {
        uint64_t bytes;
        int64_t size;
    } cases[] = {{1048576, 1048576}, {3000000000ull, -2929688}};
    for (auto &c : cases) {
        session s;
        s.file(c.bytes);
        sf_ctxstatus st;
        gen_ctxstatus(qvr_getsc(), &st, false);
        EXPECT_EQ(st.size, c.size) << c.bytes;
        EXPECT_EQ(st.files, 1u);
    }
}

// The end status's time runs from the stream's set-up by the clock the test
// sets, and the level-1 line tells it in minutes and seconds; the books
// without names (no continuation named them) name the session's own.
TEST(SaveSetBooks, EndStatusElapsedTime)
{
    static time_t now = 0;
    const struct {
        int64_t start, now;
        bool named;
        uint64_t elapsed;
        const char *line;
    } cases[] = {
        {1798680000, 1798680125, true, 125,
         "client:base size 1024 KB, 1 file(s), took   2 min   5 sec\n"},
        {1798680000, 1798690801, true, 10801,
         "client:base size 1024 KB, 1 file(s), took 180 min   1 sec\n"},
        {1798680000, 1798680000, false, 0,
         "host1:/data size 1024 KB, 1 file(s), took   0 min   0 sec\n"},
        // A clock stepped back, and a stream never set up: no time taken.
        {1798680000, 1798679000, true, 0,
         "client:base size 1024 KB, 1 file(s), took   0 min   0 sec\n"},
        {0, 1798685505, true, 0, "client:base size 1024 KB, 1 file(s), took   0 min   0 sec\n"},
    };
    const std::string dir = testutil::make_temp_dir("booktime");
    const int32_t saved = Debug;
    for (const auto &c : cases) {
        session s;
        s.file(1048576);
        qvr_t *t = get_qvr_t_varp();
        t->sc.sc_start_time = c.start;
        std::snprintf(t->sc.qvr_idxname, sizeof t->sc.qvr_idxname, "host1");
        std::snprintf(t->sc.ssname, sizeof t->sc.ssname, "/data");
        if (!c.named) {
            sf_books_t *b = qvr_getsc();
            std::free(b->client);
            std::free(b->basename);
            b->client = b->basename = nullptr;
        }
        now = static_cast<time_t>(c.now);
        testutil::set_clock([] { return now; });
        sf_ctxstatus st;
        Debug = 1;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            gen_ctxstatus(qvr_getsc(), &st, false);
        });
        Debug = saved;
        testutil::set_clock(nullptr);
        t->sc.sc_start_time = 0;
        t->sc.qvr_idxname[0] = t->sc.ssname[0] = '\0';
        EXPECT_EQ(st.elapsed, c.elapsed) << c.now - c.start;
        EXPECT_NE(said.find(c.line), std::string::npos) << said;
    }
    testutil::remove_tree(dir);
}

// The header written through the stream becomes the books' current file, and
// its end gives that file its stream position and length.
TEST(SaveSetBooks, TheHeaderWrittenIsTheFileTheBooksEnd)
{
    session s;
    qvr_t *t = get_qvr_t_varp();
    t->sc.sc_offset = 40;
    sfhead h{};
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>("/g");
    ASSERT_TRUE(xdr_sfhead(&s.x, &h));
    t->sc.sc_offset += 100;
    ASSERT_TRUE(sf_end());
    const saverec &r = qvr_getsc()->cur.sf_saverec;
    EXPECT_STREQ(r.sr_filename, "/g");
    EXPECT_EQ(r.sr_id, 40u);
    EXPECT_EQ(r.sr_size, 100u);
    EXPECT_EQ(t->sc.sc_nfiles, 1u);
}

// The final status ends the stream with the no-more-files flag; a save by
// proxy leaves it out, and a stream that refuses it fails the save. A VM
// backup's attributes decide instead: only one to the appliance leaves it out.
TEST(SaveSetBooks, TheFinalStatusEndsTheStreamWithTheNoMoreFilesFlag)
{
    const struct {
        int by_proxy;
        int room;
        const char *vm;  // "*vmvane_backup", none: not a VM backup
        const char *device;
        size_t flag_bytes;
        int failed;
    } rows[] = {
        {0, 64, nullptr, nullptr, 4, 0}, {1, 64, nullptr, nullptr, 0, 0},
        {0, 0, nullptr, nullptr, 0, 1},  {0, 64, "Yes", "Stovane", 0, 0},
        {1, 64, "yes", "Disk", 4, 0},    {0, 64, "No", "Stovane", 4, 0},
        {0, 64, "Yes", nullptr, 4, 0},
    };
    for (const auto &r : rows) {
        session s;
        qvr_t *t = get_qvr_t_varp();
        std::vector<char> out(64, 'x');
        __qjmo_xdrmem_create(&t->sc.sc_xdr, out.data(), r.room, XDR_ENCODE);
        sf_books_t *b = qvr_getsc();
        b->by_proxy = r.by_proxy;
        attr *attrs = nullptr;
        if (r.vm)
            attrlist_add(&attrs, "*vmvane_backup", r.vm);
        if (r.device)
            attrlist_add(&attrs, "*backup_device", r.device);
        b->attrs = attrs;
        sf_ctxstatus st;
        gen_ctxstatus(b, &st, true);
        const std::string row = std::to_string(r.by_proxy) + "/" + std::to_string(r.room) + "/" +
                                (r.vm ? r.vm : "-") + "/" + (r.device ? r.device : "-");
        EXPECT_EQ(std::string(out.data(), XDR_GETPOS(&t->sc.sc_xdr)),
                  std::string(r.flag_bytes, '\0'))
            << row;
        EXPECT_EQ(t->sc.sc_mm_failed, r.failed) << row;
        b->attrs = nullptr;
        attrlist_free(attrs);
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
    }
}

// An index session whose send buffer has room for the next entry; its
// stores are counted.
struct roomy_index {
    static inline int stores = 0;
    XDR buffer{};
    CLIENT clnt{};
    index_funcs_t funcs{};
    index_handle_t h{};
    roomy_index()
    {
        __qjmo_xdrrec_create(&buffer, 16384, 16384, nullptr, nullptr, nullptr);
        buffer.x_op = XDR_ENCODE;
        static const clnt_ops ops = {nullptr, nullptr, nullptr, nullptr, nullptr, control};
        clnt.cl_ops = &ops;
        clnt.cl_private = &buffer;
        funcs.store = [](index_handle_t *, idxrec6 *, int) -> errinfo * {
            ++stores;
            return nullptr;
        };
        h.connection = &clnt;
        h.operations = &funcs;
        stores = 0;
    }
    ~roomy_index() { XDR_DESTROY(&buffer); }
    static bool_t control(CLIENT *c, unsigned int request, void *arg)
    {
        if (request != CLGET_XDR)
            return FALSE;
        *static_cast<XDR **>(arg) = static_cast<XDR *>(c->cl_private);
        return TRUE;
    }
};

std::string unix_blob(uint64_t type)
{
    unixattr u{};
    u.ua.ua_type = type;
    u.ua.ua_mode = 0644;
    std::vector<char> buf(1024);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_unixattr(&x, &u));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// Checkpoints by directory: a file's entry is stored as it comes, a
// directory's ends a checkpoint first (which fails here, with no media
// stream to flush), and attributes that do not decode are told and taken
// for a directory's.
TEST(SaveSetBooks, CheckpointsByDirectoryComeAtDirectoriesAndUnreadableEntries)
{
    const struct {
        uint64_t type;
        bool decodes;
        bool stored;
        bool told;
    } rows[] = {{1, true, true, false}, {2, true, false, false}, {1, false, false, true}};
    const std::string dir = testutil::make_temp_dir("bookscr");
    for (const auto &r : rows) {
        session s;
        roomy_index index;
        qvr_t *t = get_qvr_t_varp();
        t->sc.index_handle = &index.h;
        t->sc.sc_store_index = 1;
        t->sc.sc_cr_mode = 2;
        t->sc.sc_cr_overhead_known = 1;
        t->sc.sc_cr_overhead = 0;
        std::string blob = r.decodes ? unix_blob(r.type) : std::string("\1\2\3", 3);
        saverec &cur = qvr_getsc()->cur.sf_saverec;
        cur.sr_catype = UNIXATTR_LEN64;
        cur.sr_cattr.clientattr_len = static_cast<uint32_t>(blob.size());
        cur.sr_cattr.clientattr_val = blob.data();
        bool ended = false;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] { ended = sf_end(); });
        EXPECT_EQ(ended, r.stored) << r.type << r.decodes;
        EXPECT_EQ(roomy_index::stores, r.stored ? 1 : 0) << r.type << r.decodes;
        EXPECT_EQ(said.find("Unable to decode client attributes.") != std::string::npos, r.told)
            << said;
        cur.sr_cattr.clientattr_len = 0;
        cur.sr_cattr.clientattr_val = nullptr;
        t->sc.index_handle = nullptr;
        t->sc.sc_store_index = 0;
        t->sc.sc_cr_mode = 0;
        t->sc.sc_cr_overhead_known = 0;
    }
    testutil::remove_tree(dir);
}

// Client Direct's end through the calls it installs: the commit follows the
// send, a refused end fails the session, and with nothing installed a Client

// Without Client Direct's calls (nothing installs them in this program) a
// Client Direct save's end is a failed send, however the stream went; the
// installed road is Client Direct's own saves, which install them at set-up.
TEST(SaveSetBooks, ClientDirectEndWithoutItsCallsFails)
{
    for (int failed_before : {0, 1}) {
        session s;
        sf_books_t *b = qvr_getsc();
        b->dfa = 1;
        b->by_proxy = 1;  // no closing bool on the stream
        get_qvr_t_varp()->sc.sc_mm_failed = failed_before;
        sf_ctxstatus st;
        gen_ctxstatus(b, &st, true);
        EXPECT_EQ(get_qvr_t_varp()->sc.sc_mm_failed, 1) << failed_before;
        b->dfa = 0;
    }
}

// Against the stand-in master daemon, whose lookup (14) answers an entry
// named as asked.
TEST(SaveSetBooks, LookupRetriesWithTheSeparator)
{
    session s;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS));
    ASSERT_TRUE(
        server.proc.route(QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS));  // the connection's login
    CLIENT *clnt = nullptr;
    errinfo *err = secret_server_connect("localhost", &clnt);
    ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
    qvr_t *t = get_qvr_t_varp();
    t->qvr_clnt = clnt;
    t->direct = 0;
    auto lookups = [&] {
        std::istringstream in(server.proc.read_file(QVRSIMD_MASTERD_LOG));
        int n = 0;
        for (std::string l; std::getline(in, l);)
            n += l.rfind("lookup", 0) == 0;
        return n;
    };
    // The bare path is not found; the one with the separator is.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "status1x 14 1 55000 not found\n"));
    qvr_lookup_reply r;
    ASSERT_TRUE(getlr("/a/b", 0, &r));
    ASSERT_NE(r.rec, nullptr);
    EXPECT_STREQ(r.rec->sr_filename, "/a/b/");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), r.rec);
    free(r.rec);
    EXPECT_EQ(lookups(), 2);
    // A path that ends in the separator is asked once.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_LOG, ""));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "status1 14 55000 not found\n"));
    EXPECT_FALSE(getlr("/c/", 0, &r));
    EXPECT_EQ(lookups(), 1);
    t->qvr_clnt = nullptr;
    clnt_destroy_with_auth(&clnt);
}

TEST(RangeLists, WireForms)
{
    clist_t cl{5, 9, 7};
    rchnk_t ch{{1, &cl}, nullptr};
    rlist_t second{nullptr, 77, {}, 0, nullptr};
    ssid5_to_ssid(&second.ssid, 42);
    rlist_t first{&ch, 1000, {}, 3, &second};
    ssid5_to_ssid(&first.ssid, 41);
    std::string chunk64 = be(1) + be(1) + be(0) + be(5) + be(0) + be(9) + be(7) + be(0);
    std::string chunk32 = be(1) + be(1) + be(5) + be(9) + be(7) + be(0);
    // A save-set id travels as its 20 bytes.
    auto id = [](uint32_t v) {
        qjui_t q;
        ssid5_to_ssid(&q, v);
        return std::string(reinterpret_cast<char *>(&q), sizeof q);
    };
    struct {
        const char *what;
        bool_t (*filter)(XDR *, rlist_t *);
        std::string bytes;
        int64_t savetime_back;
        uint32_t id_back;
    } cases[] = {
        {"64-bit", xdr_rlistssid_t,
         chunk64 + be(0) + be(1000) + id(41) + be(0) + be(3) + be(1) + be(0) + be(0) + be(77) +
             id(42) + be(0) + be(0) + be(0),
         1000, 41},
        {"32-bit plain", xdr_rlist32_t,
         chunk32 + be(1000) + be(3) + be(1) + be(0) + be(77) + be(0) + be(0), 1000, 0},
        {"32-bit id", xdr_rlistssid32_t,
         chunk32 + be(3) + be(41) + be(1) + be(0) + be(0) + be(42) + be(0), 0, 41},
    };
    for (auto &c : cases) {
        std::vector<char> buf(512);
        XDR x;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        ASSERT_TRUE(c.filter(&x, &first)) << c.what;
        std::string got(buf.data(), XDR_GETPOS(&x));
        EXPECT_TRUE(got == c.bytes) << c.what;

        rlist_t back{};
        XDR d;
        __qjmo_xdrmem_create(&d, got.data(), static_cast<int>(got.size()), XDR_DECODE);
        ASSERT_TRUE(c.filter(&d, &back)) << c.what;
        EXPECT_EQ(back.savetime, c.savetime_back) << c.what;
        EXPECT_EQ(ssid_to_ssid5(&back.ssid), c.id_back) << c.what;
        EXPECT_EQ(back.cloneid, 3) << c.what;
        ASSERT_NE(back.chunks, nullptr);
        EXPECT_EQ(back.chunks->rc_list.rc_val[0].high, 9u) << c.what;
        ASSERT_NE(back.next, nullptr) << c.what;
        EXPECT_EQ(back.next->next, nullptr) << c.what;
        xdr_rlist_t(&__xdr, &back);
        EXPECT_EQ(back.next, nullptr);
    }
    // A short id in the 64-bit form (words after the first zero) is widened.
    std::string shortform = be(0) + be(0) + be(5) + be(43) + std::string(16, '\0') + be(0) + be(0) +
                            be(0);
    rlist_t back{};
    XDR d;
    __qjmo_xdrmem_create(&d, shortform.data(), static_cast<int>(shortform.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_rlistssid_t(&d, &back));
    qjui_t want;
    ssid5_to_ssid(&want, 43);
    EXPECT_EQ(std::memcmp(&back.ssid, &want, sizeof want), 0);
    xdr_rlist_t(&__xdr, &back);
}

}  // namespace
