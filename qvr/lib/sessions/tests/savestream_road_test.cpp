// Save streams end to end against the stand-in server (qvrsimd): files
// written by the data writer through a wrapper chain into the session's
// save stream, sent as batched records to the media daemon, one batched
// index entry per file committed at the index daemon, read back by the
// ordinary (7) and the immediate (24/25) recover through the recover engine;
// and the save set continued at its cut-off size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "testutil/datazone_server.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_setup.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/asm_double.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/test_clock.h"

namespace {

using resdbt::text_of;

std::vector<std::string> lines_with(const std::string &log, const std::string &head)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

std::string noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
    return s;
}

void write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

// 1 MiB of data, a 40 MiB hole, 5000 bytes, a 3 MiB hole at the end.
void make_sparse(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string a = noise(1 << 20, 1), b = noise(5000, 2);
    ASSERT_EQ(pwrite(fd, a.data(), a.size(), 0), static_cast<ssize_t>(a.size()));
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), 41 << 20), static_cast<ssize_t>(b.size()));
    ASSERT_EQ(ftruncate(fd, (44 << 20) + 5000), 0);
    close(fd);
}

bool same_file(const std::string &a, const std::string &b)
{
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

off_t blocks_of(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_blocks;
}

// A chain from descriptors, the first wrapping innermost.
struct chain {
    std::vector<asdf_wrapper> links;
    explicit chain(const std::vector<const asdf_wrapper *> &ws)
    {
        for (const asdf_wrapper *w : ws)
            links.push_back(*w);
        for (size_t i = 0; i < links.size(); i++)
            links[i].next = i + 1 < links.size() ? &links[i + 1] : nullptr;
    }
    asdf_wrapper *head() { return links.empty() ? nullptr : &links[0]; }
};

// Standard error while one lives (messages go there when no log is open).
struct posted {
    std::string dir = testutil::make_temp_dir("roadposted");
    std::string path = dir + "/stderr";
    int saved = -1;
    posted()
    {
        std::fflush(stderr);
        saved = dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    ~posted()
    {
        std::fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
        testutil::remove_tree(dir);
    }
    std::string text()
    {
        std::fflush(stderr);
        return testutil::read_file(path);
    }
};

bool stream_ctl(void *handle, int op, void *arg)
{
    XDR *x = static_cast<XDR *>(handle);
    return x->x_ops && XDR_CONTROL(x, op, arg);
}

class SaveStreamRoad : public ::testing::Test {
protected:
    testutil::AsmDouble walker;  // below the walker: files and codecs of the double
    void SetUp() override
    {
        old_key_cb = set_aes_user_encryption_key(aes_encrypt_key);
        aes_reset_caches();
        aes_key_init();
        dir = testutil::make_temp_dir("road");
        t = get_qvr_t_varp();
    }
    void TearDown() override
    {
        if (t->sc.index_handle)
            index_end(t->sc.index_handle, QVRFX_ABORT);
        t->sc.index_handle = nullptr;
        if (index_clnt)
            clnt_destroy_with_auth(&index_clnt);
        if (t->sc.sc_xdr.x_ops) {
            free(t->sc.sc_xdr.x_public);
            XDR_DESTROY(&t->sc.sc_xdr);
        }
        if (t->sc.isave)
            isave_cleanup(t);
        free(t->sc.sc_buf);
        const uint32_t appid = t->qvr_appid;
        free(t->sc.ssname_long);
        qvr_sc_init(&t->sc);
        t->qvr_appid = appid;
        t->qvr_sf_start_pos = 0;
        sf_books_clear();
        Asdf_ss_cutoff = nullptr;
        mm_exit(&handle);
        t->qvr_mm_handle = nullptr;
        Recv_immediate = 1;
        set_aes_user_encryption_key(old_key_cb);
        testutil::DatazoneServer::name_server(nullptr);
        aes_reset_caches();
        testutil::remove_tree(dir);
    }

    // The stand-in with the media daemon's rules; its index daemon routed.
    void start(const std::string &rules)
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, rules));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_LOG, ""));
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS5));
        // The AES sections' data-zone key comes from the server's master daemon.
        ASSERT_TRUE(server.proc.route(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS));
        testutil::DatazoneServer::name_server("localhost");
        connect();
    }
    // A fresh media daemon connection on a plain TCP client (this host).
    void connect()
    {
        mm_exit(&handle);
        handle = qvrsimd_test::mmd_handle(server.proc);
        ASSERT_NE(handle, nullptr);
        t->qvr_mm_handle = handle;
    }
    std::string mmlog() { return server.proc.read_file(QVRSIMD_MMD_LOG); }
    std::string ixlog() { return server.proc.read_file(QVRSIMD_INDEXD_LOG); }

    // The save session as a direct save opens it: the save set started on
    // the media daemon, the traditional stream, the books and an index
    // session of "client1".
    void open_session(uint64_t cutoff = 0)
    {
        attr *attrs = attrlist_build("DIRECT_ACCESS", "No", nullptr, nullptr);
        errinfo *e = qvr_stream_setup(t, &attrs);
        attrlist_free(attrs);
        ASSERT_EQ(e, nullptr) << text_of(e);
        ASSERT_EQ(t->sc.isave, nullptr);  // refused shared memory: records over TCP
        ASSERT_NE(t->sc.sc_buf, nullptr);
        ssid = t->sc.qvr_ssid;
        savetime = t->sc.sc_savetime;
        t->qvr_appid = 1;
        sf_books_clear();
        // The session's names and the server's cut-off, as its start leaves them.
        std::snprintf(t->sc.qvr_idxname, sizeof t->sc.qvr_idxname, "%s", "client1");
        free(t->sc.ssname_long);
        t->sc.ssname_long = strdup("base");
        t->sc.sc_cutoff = cutoff;
        sf_books_open();
        sf_books_t *b = qvr_getsc();
        b->ctl = stream_ctl;
        b->ctl_handle = &t->sc.sc_xdr;
        sf_books_attach();
        e = index_connect("localhost", &index_clnt, 0);
        ASSERT_EQ(e, nullptr) << text_of(e);
        e = index_start(index_clnt, "client1", 1, QVRFX_STYPE_SAVE, 0, &t->sc.index_handle);
        ASSERT_EQ(e, nullptr) << text_of(e);
    }
    // One save file: header, the writer's sections, end and checksum.
    void save(const std::string &path, asdf_wrapper *wrappers, uint64_t magic)
    {
        sfhead h{};
        h.sf_magic = magic;
        h.sf_saverec.sr_filename = const_cast<char *>(path.c_str());
        h.sf_saverec.sr_catype = 0xA5A5;
        XDR *x = &t->sc.sc_xdr;
        ASSERT_TRUE(xdr_sfhead(x, &h));
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        fhandle_t f;
        fhandle_init(&f, fd);
        fstat(fd, &f.st);
        f.bucketless = magic != SF_MAGIC4;
        f.regular = 1;
        f.holey = 1;
        asm_t *a = get_asm_t_varp();
        a->xdrs = x;
        asm_module_t module{wrappers, nullptr, 0};
        asm_entry_t e{path.c_str(), a, &module};
        asdf_save_data(&e, nullptr, &f);
        EXPECT_EQ(f.status, ASM_OK) << path;
        fhandle_end(&f);
        close(fd);
        ASSERT_TRUE(savefile_fini(x, f.bucketless, 0));
        ASSERT_EQ(t->sc.sc_mm_failed, 0);
    }
    // The stream's end, the save end at the media daemon and the index commit.
    void close_session()
    {
        sf_ctxstatus st;
        gen_ctxstatus(qvr_getsc(), &st, true);
        ASSERT_EQ(t->sc.sc_mm_failed, 0);
        const ssid_t *current = static_cast<const ssid_t *>(t->sc.sc_xdr.x_public);
        ASSERT_EQ(mm_send(handle, current, 0, t->sc.sc_nfiles), nullptr);
        ASSERT_EQ(qvr_index_xdr_flush(), nullptr);
        errinfo *e = index_end(t->sc.index_handle, QVRFX_COMMIT);
        t->sc.index_handle = nullptr;
        ASSERT_EQ(e, nullptr) << text_of(e);
    }
    // The committed entries of client1 ("": all paths).
    std::vector<idxrec6 *> entries()
    {
        std::vector<idxrec6 *> out;
        index_handle_t *h = nullptr;
        errinfo *e = index_start(index_clnt, "client1", 1, QVRFX_STYPE_QUERY, 0, &h);
        EXPECT_EQ(e, nullptr) << text_of(e);
        if (!h)
            return out;
        qvrfx6_query q{};
        index_init_query6(&q, const_cast<char *>(""), 1, 0, 0, QVRFX_TM_NONE);
        qvrfx_last *cursor = nullptr;
        int pages = 0;
        do {
            uint32_t count = 50;
            idxrec6 **recs = nullptr;
            e = index_lookup_6(h, &cursor, &q, &count, &recs);
            EXPECT_EQ(e, nullptr) << text_of(e);
            if (e)
                break;
            out.insert(out.end(), recs, recs + count);
            std::free(recs);
        } while (cursor && ++pages < 100);
        std::free(cursor);
        EXPECT_EQ(index_end(h, QVRFX_ABORT), nullptr);
        return out;
    }
    // Opens the recover stream of recover id 5 on a fresh connection.
    XDR *retrieve(bool immediate)
    {
        connect();
        Recv_immediate = immediate ? 1 : 0;
        rlist_t rl{};
        rl.ssid = ssid;
        EXPECT_EQ(mm_read(handle, &rl, 5), nullptr);
        XDR *in = nullptr;
        errinfo *e = mm_retrieve(handle, 5, &in);
        EXPECT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(is_xdrimmediate(in), immediate);
        return in;
    }
    void end_retrieve(XDR *in)
    {
        if (is_xdrimmediate(in))
            xdrimmediate_detach(in);
        rstatus_reply end{};
        EXPECT_EQ(mm_rend(&handle, 5, &end), nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        t->qvr_mm_handle = nullptr;
    }
    // The next save file of the stream into dst (mode 'r') or checked
    // against it ('v'); the per-file handle as the engine left it.
    fhandle_t recover(XDR *in, const std::string &name, const std::string &dst, bool bucketless,
                      char mode)
    {
        sfhead h{};
        fhandle_t f;
        fhandle_init(&f, -1);
        f.status = ASM_ERROR;
        EXPECT_TRUE(xdr_sfhead(in, &h));
        EXPECT_TRUE(h.sf_more);
        EXPECT_STREQ(h.sf_saverec.sr_filename, name.c_str());
        xdr_sfhead(&__xdr, &h);
        int fd = mode == 'r' ? open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)
                             : open(dst.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << dst;
        fhandle_init(&f, fd);
        f.bucketless = bucketless;
        asm_t *a = get_asm_t_varp();
        a->xdrs = in;
        a->mode = mode;
        asm_entry_t e{dst.c_str(), a, nullptr};
        asdf_recover(a, &e, nullptr, &f);
        a->mode = 'r';
        uint32_t sum = 1;
        EXPECT_TRUE(xdr_checksum(in, &sum));
        fhandle_end(&f);
        close(fd);
        return f;
    }
    void expect_end_of_stream(XDR *in)
    {
        sfhead end{};
        EXPECT_TRUE(xdr_sfhead(in, &end));
        EXPECT_FALSE(end.sf_more);
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    qvr_t *t = nullptr;
    mm_handle *handle = nullptr;
    CLIENT *index_clnt = nullptr;
    aes_key_fn old_key_cb = nullptr;
    std::string dir;
    ssid_t ssid{};
    int64_t savetime = 0;
};

// In line (SF_MAGIC3) and in buckets (SF_MAGIC4).
class SaveStreamFiles : public SaveStreamRoad, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(SaveStreamFiles, SparseTinyAndEmptyFilesThroughTheMediaDaemonAndBack)
{
    {
        const uint64_t magic = GetParam();
        const bool bucketless = magic != SF_MAGIC4;
        start("refuse42\nrecover 5 mmd.stream\n");
        const std::vector<std::string> files{dir + "/sparse", dir + "/tiny", dir + "/empty"};
        make_sparse(files[0]);
        write_bytes(files[1], "abc");
        write_bytes(files[2], "");
        chain ch({&Compress_wrapper, &Aes_wrapper, &PosixCRC_wrapper});
        open_session();
        for (const std::string &f : files)
            save(f, ch.head(), magic);
        const uint64_t written = t->sc.sc_offset + 4;  // the stream's end marker after the count
        close_session();

        // The daemon holds exactly the bytes written; the records add up
        // to them (large items go on uncopied as records of their own).
        const std::string held = server.proc.saved_sets();
        EXPECT_EQ(held.size(), written);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, held));  // the recover stream
        uint64_t sent = 0;
        for (const std::string &l : lines_with(mmlog(), "chunk "))
            sent += std::stoull(l.substr(6));
        EXPECT_EQ(sent, written);
        EXPECT_EQ(lines_with(mmlog(), "send ").size(), 1u);

        // One batched store per file, committed; the entries tile the
        // stream in order and each names the header that starts its range.
        const std::string il = ixlog();
        for (const std::string &f : files)
            EXPECT_EQ(
                lines_with(il, "store " + f + " " + std::to_string(savetime) + " batch").size(), 1u)
                << f;
        EXPECT_EQ(lines_with(il, "store ").size(), files.size());
        std::vector<idxrec6 *> recs = entries();
        ASSERT_EQ(recs.size(), files.size());
        std::sort(recs.begin(), recs.end(),
                  [](idxrec6 *a, idxrec6 *b) { return a->sr_id < b->sr_id; });
        uint64_t at = 0;
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i]->sr_filename, files[i]);
            EXPECT_EQ(recs[i]->sr_savetime, savetime);
            EXPECT_EQ(recs[i]->sr_id, at);
            at = recs[i]->sr_id + recs[i]->sr_size;
            ASSERT_LE(at, held.size());
            std::string slice = held.substr(recs[i]->sr_id, recs[i]->sr_size);
            XDR x;
            __qjmo_xdrmem_create(&x, slice.data(), static_cast<int>(slice.size()), XDR_DECODE);
            sfhead h{};
            ASSERT_TRUE(xdr_sfhead(&x, &h));
            EXPECT_EQ(h.sf_magic, magic);
            EXPECT_STREQ(h.sf_saverec.sr_filename, files[i].c_str());
            xdr_sfhead(&__xdr, &h);
        }
        EXPECT_EQ(at + 4, held.size());
        for (idxrec6 *r : recs) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), r);
            std::free(r);
        }

        set_aes_user_encryption_key(aes_decrypt_key);
        // Restored by both recover transports: equal, and the holes stay holes.
        for (bool immediate : {false, true}) {
            SCOPED_TRACE(immediate ? "immediate" : "ordinary");
            const std::string out = dir + (immediate ? "/imm" : "/tcp");
            ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
            XDR *in = retrieve(immediate);
            ASSERT_NE(in, nullptr);
            for (const std::string &f : files) {
                const std::string dst = out + f.substr(f.rfind('/'));
                EXPECT_EQ(recover(in, f, dst, bucketless, 'r').status, ASM_OK) << f;
                EXPECT_TRUE(same_file(f, dst)) << f;
            }
            expect_end_of_stream(in);
            end_retrieve(in);
            EXPECT_LT(blocks_of(out + "/sparse") * 512, 8 << 20);
        }
        EXPECT_EQ(lines_with(mmlog(), "irec 5").size(), 1u);
        // Verifying against the originals finds no difference.
        XDR *in = retrieve(false);
        ASSERT_NE(in, nullptr);
        for (const std::string &f : files) {
            fhandle_t v = recover(in, f, f, bucketless, 'v');
            EXPECT_EQ(v.status, ASM_OK) << f;
            EXPECT_FALSE(v.mismatch) << f;
        }
        expect_end_of_stream(in);
        end_retrieve(in);
    }
}

INSTANTIATE_TEST_SUITE_P(Framing, SaveStreamFiles, ::testing::Values(SF_MAGIC3, SF_MAGIC4));

// The file's one section fails its CRC: it warns, and none of its bytes is written.
TEST_F(SaveStreamRoad, FlippedByteAtTheDaemonUnderCrcWritesNone)
{
    start("refuse42\nrecover 5 mmd.stream\n");
    const std::string path = dir + "/f";
    std::string data = noise(30000, 4);
    write_bytes(path, data);
    chain crc({&PosixCRC_wrapper});
    open_session();
    save(path, crc.head(), SF_MAGIC3);
    close_session();
    // The data travel in clear under the checksum alone: flip one of them.
    std::string held = server.proc.saved_sets();
    const size_t at = held.find(data.substr(12000, 64));
    ASSERT_NE(at, std::string::npos);
    held[at + 5] ^= 0x20;
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, held));

    posted p;
    XDR *in = retrieve(false);
    ASSERT_NE(in, nullptr);
    const fhandle_t f = recover(in, path, path + ".out", true, 'r');
    end_retrieve(in);
    EXPECT_EQ(f.status, ASM_WARNING);
    EXPECT_TRUE(f.crc_failed);
    EXPECT_NE(p.text().find("CRC match failure: Calculated value of"), std::string::npos);
    EXPECT_EQ(testutil::read_file(path + ".out").size(), 0u);
}

// The save set continues at a 1 MiB cut-off: each continuation is a new save
// set "<N>base" at the next save time, its records carry its own id and
// start with a continuation header; a busy answer is asked again after the
// pause.
TEST_F(SaveStreamRoad, CutOffContinuesTheSaveSet)
{
    start("refuse42\n");
    const std::string big = dir + "/big", after = dir + "/after";
    write_bytes(big, noise(5 << 19, 8));  // 2.5 MiB, written uncompressed
    write_bytes(after, "the file after the cut-offs");
    open_session(1 << 20);
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "refuse42\nbusy 1\n"));
    {
        // The pause after the busy answer passes on the test's clock.
        testutil::SleepMovesClock clock;
        save(big, nullptr, SF_MAGIC3);
        save(after, nullptr, SF_MAGIC3);
        EXPECT_GE(clock.slept(), SSCONT_RETRY_SECS * 1000);
    }
    close_session();

    const std::string ts = std::to_string(savetime), ts1 = std::to_string(savetime + 1),
                      ts2 = std::to_string(savetime + 2);
    const std::vector<std::string> starts = lines_with(mmlog(), "ss ");
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0].substr(0, 5), "ss 1 ");
    EXPECT_EQ(std::vector<std::string>(starts.begin() + 1, starts.end()),
              (std::vector<std::string>{"ss 0 <1>base " + ts1, "ss 2 <1>base " + ts1,
                                        "ss 3 <2>base " + ts2}));
    EXPECT_EQ(t->sc.sc_savetime, savetime + 2);

    // Each save set's own records: the first holds the file's start, the
    // continued ones open with an SF_MAGIC2 continuation header at their
    // save time.
    const std::string first = server.proc.read_file(std::string(QVRSIMD_MMD_STREAM) + ".1");
    EXPECT_GE(first.size(), 1u << 20);
    EXPECT_LT(first.size(), (1u << 20) + (1u << 18));
    for (int set : {2, 3}) {
        SCOPED_TRACE(set);
        std::string held = server.proc.read_file(std::string(QVRSIMD_MMD_STREAM) + "." +
                                                 std::to_string(set));
        ASSERT_FALSE(held.empty());
        XDR x;
        __qjmo_xdrmem_create(&x, held.data(), static_cast<int>(held.size()), XDR_DECODE);
        sfhead h{};
        ASSERT_TRUE(xdr_sfhead(&x, &h));
        EXPECT_EQ(h.sf_magic, SF_MAGIC2);
        EXPECT_EQ(h.sf_saverec.sr_catype, CATYPE_CONTINUED);
        EXPECT_EQ(h.sf_saverec.sr_savetime, savetime + set - 1);
        EXPECT_EQ(std::string(h.sf_saverec.sr_filename).rfind("<continued save file from ssid", 0),
                  0u);
        xdr_sfhead(&__xdr, &h);
    }
    // Index entries: the file's first part at T, a continuation entry per
    // continued set, the next file at T+2.
    const std::string il = ixlog();
    EXPECT_EQ(lines_with(il, "store " + big + " " + ts + " batch").size(), 1u);
    EXPECT_EQ(lines_with(il, "store <continued save file from ssid").size(), 2u);
    EXPECT_EQ(lines_with(il, "store " + after + " " + ts2 + " batch").size(), 1u);
}

}  // namespace
