// The walker's road through the stand-in server (qvrsimd: the media
// daemon's save and recover streams, index daemon 390105 v6): a fixture that
// saves a tree into a save session there and recovers it, shared by the
// road tests.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "messages/attrlist.h"
#include "qvr/lib/asm/walk/asm_acl.h"
#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "qvr/lib/asm/walk/asm_xattr.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/irecover.h"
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
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "testutil/qvrsimd_mmd.h"

namespace roadtest {

using asmtest::noise;
using asmtest::put;

using resdbt::text_of;

// Only the command's output comes back, not its exit status, so callers end a check with "&& echo
// same" and compare the text.
inline std::string sh(const std::string &cmd)
{
    return testutil::run_output(cmd);
}

// Text that compresses well.
inline std::string log_text(size_t lines, unsigned seed)
{
    // The text depends only on lines and seed, so a recovered file can be compared with it. With
    // seed 1 the first two lines carry request 1 in 1 ms and request 920 (7920 % 1000) in 32 ms.
    std::string s;
    for (size_t i = 0; i < lines; ++i)
        s += "2026-12-27 request " + std::to_string((i * 7919 + seed) % 1000) + " served in " +
             std::to_string((i * 31 + seed) % 97) + " ms\n";
    return s;
}

// Reads the four bytes at at, high byte first: 00 00 01 00 gives 0x0100. The caller must make sure
// that at + 4 lies within s.
inline uint32_t be32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // bytes already gathered in v.
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}
// Overwrites four bytes in place and does not grow s, so the string must already reach at + 4. The
// shifts run 24, 16, 8, 0, the order be32 reads back.
inline void put_be32(std::string &s, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// save() hands this to the books together with the address of the session's stream. Once save()
// has reset that stream to an empty XDR, x_ops is null and the call answers false instead of going
// through a null table.
inline bool stream_ctl(void *handle, int op, void *arg)
{
    XDR *x = static_cast<XDR *>(handle);
    return x->x_ops && XDR_CONTROL(x, op, arg);
}

// A test calls save() first and then recover(), which asks for the ssid that save() kept and plays
// the stream file it wrote. Much of the state lies in process-wide records (get_qvr_t_varp,
// get_asm_t_varp), so TearDown has to put back what a test changed, or the next test inherits it.
class Road : public ::testing::Test {
protected:
    void SetUp() override
    {
        t = get_qvr_t_varp();
        // Recorded before anything walks a tree, since save() and TearDown() both return to this
        // directory.
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        asm_layer_install();
        state.sv_asdf = 1;
        state.sv_use_atime = 1;
        // sv only points at the other members, so a test that changes state changes what the next
        // save uses.
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &callers;
        Quit = 0;
        asm_t *a = get_asm_t_varp();
        a->Ignor = 0;
        a->When = 0;
        a->Perm = 0;
        a->Ianswer = 'n';
        // Iflg points at Ianswer itself, so a test that assigns Ianswer changes the answer seen
        // through both.
        a->Iflg = &a->Ianswer;
        was_mode = a->Mode;
        a->Mode = 'r';
        start();
    }
    void TearDown() override
    {
        // save() clears this handle once it has ended the session, so a handle found here belongs
        // to a session left open, and its entries are dropped rather than committed.
        if (t->sc.index_handle)
            index_end(t->sc.index_handle, QVRFX_ABORT);
        t->sc.index_handle = nullptr;
        if (index_clnt)
            clnt_destroy_with_auth(&index_clnt);
        // A finished save() leaves an empty XDR here, so x_ops tells whether a stream is still to
        // be destroyed and keeps it from being destroyed twice.
        if (t->sc.sc_xdr.x_ops) {
            free(t->sc.sc_xdr.x_public);
            XDR_DESTROY(&t->sc.sc_xdr);
        }
        free(t->sc.sc_buf);
        // Carried across qvr_sc_init by hand, so that the reset leaves the value as it was.
        const uint32_t appid = t->qvr_appid;
        qvr_sc_init(&t->sc);
        t->qvr_appid = appid;
        t->qvr_sf_start_pos = 0;
        sf_books_clear();
        mm_exit(&handle);
        // This is a second copy of the pointer in handle and must not outlive the connection.
        t->qvr_mm_handle = nullptr;
        Recv_immediate = 1;

        asm_seam_reset();
        file_skip_holes_reset();
        Asm_walk = nullptr;
        std::free(sv.sv_savepoint);
        asm_t *a = get_asm_t_varp();
        // recover() leaves its relocation in force when it returns; it is undone here.
        asmtest::unrelocate();
        a->Home[0] = '\0';
        a->Cfp = nullptr;
        a->Ianswer = 'n';
        a->Mode = was_mode;
        // A test may point this at a counter on its own stack, which is gone by now.
        a->Recovererrp = nullptr;
        Quit = 0;
        ASSERT_EQ(chdir(was), 0);
    }

    void start()
    {
        // The 5 is the number recover() passes to mm_read, mm_retrieve and mm_rend; change them
        // together. The files are written before the server starts.
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "refuse42\nrecover 5 mmd.stream\n"));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_LOG, ""));
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS5));
    }
    // A fresh media daemon connection (this host, by its port mapper).
    void connect()
    {
        // Each save and each recover gets a connection of its own, so the previous one is closed
        // first.
        mm_exit(&handle);
        handle = qvrsimd_test::mmd_handle(server.proc);
        ASSERT_NE(handle, nullptr);
        t->qvr_mm_handle = handle;
    }

    // The save set of "client1" started at the media daemon, the stream,
    // the books that store one index entry per save file, and the walk of
    // dir (an absolute name) into it; the session committed. The walk result.
    int save(const std::string &dir)
    {
        connect();
        // Each save asks the media daemon for a time of its own, as a save program's
        // start does: the last save's time (moved on when it was taken) would put
        // this one ahead of a browse time of now.
        t->sc.sc_savetime = 0;
        attr *attrs = attrlist_build("DIRECT_ACCESS", "No", nullptr, nullptr);
        errinfo *e = qvr_stream_setup(t, &attrs);
        attrlist_free(attrs);
        EXPECT_EQ(e, nullptr) << text_of(e);
        if (e)
            return -1;
        // recover() asks for this save set, so it follows the latest save().
        ssid = t->sc.qvr_ssid;
        t->qvr_appid = 1;
        sf_books_clear();
        sf_books_t *b = qvr_getsc();
        b->ssid = ssid;
        b->client = strdup("client1");
        b->basename = strdup("base");
        b->name = strdup("base");
        b->save_session = 1;
        b->ctl = stream_ctl;
        b->ctl_handle = &t->sc.sc_xdr;
        sf_books_attach();
        if (index_clnt)
            clnt_destroy_with_auth(&index_clnt);
        // This client stays open after save() returns, because entries() queries through it.
        e = index_connect("localhost", &index_clnt, 0);
        EXPECT_EQ(e, nullptr) << text_of(e);
        e = index_start(index_clnt, "client1", 1, QVRFX_STYPE_SAVE, 0, &t->sc.index_handle);
        EXPECT_EQ(e, nullptr) << text_of(e);

        // A savepoint left by an earlier walk is released, so a second save() in one test starts
        // without it.
        std::free(sv.sv_savepoint);
        sv.sv_savepoint = nullptr;
        std::snprintf(get_asm_t_varp()->Home, ASM_HOME_MAX, "%s/", dir.c_str());
        // The walker writes through the session's stream: its record shares
        // the stream's state (never destroyed through this copy).
        sess.sv_xdr = t->sc.sc_xdr;
        std::string name = dir;
        // The walker takes a null-terminated list of writable names, hence the local copy of dir
        // and the closing nullptr.
        std::vector<char *> p{name.data(), nullptr};
        char **pp = p.data();
        int r = 0;
        said = testutil::capture_stderr(scratch + "/err", [&] { r = asm_save(&sv, &pp); });
        // The copy is emptied before the stream itself is destroyed below, so sess keeps no
        // pointers into it.
        sess.sv_xdr = XDR{};
        EXPECT_EQ(chdir(was), 0);

        sf_ctxstatus st;
        gen_ctxstatus(qvr_getsc(), &st, true);
        dropped = t->sc.sc_mm_failed != 0;
        if (dropped) {
            ADD_FAILURE() << "the media daemon connection broke during the save: " << said;
            index_end(t->sc.index_handle, QVRFX_ABORT);
        } else {
            // x_public holds the save set's id and is freed further down, so it has to be read
            // before that.
            const ssid_t *current = static_cast<const ssid_t *>(t->sc.sc_xdr.x_public);
            EXPECT_EQ(mm_send(handle, current, 0, t->sc.sc_nfiles), nullptr);
            // The recover stream: every save set's data so far, in order.
            EXPECT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, server.proc.saved_sets()));
            // The flush goes ahead of the commit, since index_end closes the session the entries
            // belong to.
            EXPECT_EQ(qvr_index_xdr_flush(), nullptr);
            e = index_end(t->sc.index_handle, QVRFX_COMMIT);
            EXPECT_EQ(e, nullptr) << text_of(e);
        }
        t->sc.index_handle = nullptr;
        free(t->sc.sc_xdr.x_public);
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
        free(t->sc.sc_buf);
        t->sc.sc_buf = nullptr;
        return r;
    }

    bool dropped = false;

    // The committed entries of client1 in stream order: name, offset, size,
    // save time.
    struct idx {
        // entries() fills this by position, so the order of the fields must match its braces.
        std::string name;
        uint64_t at, size;
        int64_t savetime;
    };
    std::vector<idx> entries()
    {
        std::vector<idx> out;
        index_handle_t *h = nullptr;
        errinfo *e = index_start(index_clnt, "client1", 1, QVRFX_STYPE_QUERY, 0, &h);
        EXPECT_EQ(e, nullptr) << text_of(e);
        if (!h)
            return out;
        qvrfx6_query q{};
        index_init_query6(&q, const_cast<char *>(""), 1, 0, 0, QVRFX_TM_NONE);
        // Null asks for the first page; each lookup moves the cursor on, and a null cursor
        // afterwards ends the loop.
        qvrfx_last *cursor = nullptr;
        // Caps the loop at 1000 pages, so a cursor that never turns null cannot hang the test.
        int pages = 0;
        do {
            // Goes in as the page size wanted and comes back as the number of records in recs.
            uint32_t count = 500;
            idxrec6 **recs = nullptr;
            e = index_lookup_6(h, &cursor, &q, &count, &recs);
            EXPECT_EQ(e, nullptr) << text_of(e);
            if (e)
                break;
            for (uint32_t i = 0; i < count; ++i) {
                out.push_back(
                    {recs[i]->sr_filename, recs[i]->sr_id, recs[i]->sr_size, recs[i]->sr_savetime});
                // Frees what the record points to, then the record; the name was copied into out
                // just before.
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), recs[i]);
                std::free(recs[i]);
            }
            std::free(recs);
        } while (cursor && ++pages < 1000);
        std::free(cursor);
        EXPECT_EQ(index_end(h, QVRFX_ABORT), nullptr);
        // Sorted by offset because tests rely on stream order, such as continuation records in
        // sequence or which file is the third.
        std::sort(out.begin(), out.end(), [](const idx &a, const idx &b) { return a.at < b.at; });
        return out;
    }

    // Recovers the save set from the media daemon's recover stream (7 over
    // TCP), root relocated to into; the run status.
    int recover(const std::string &from, const std::string &into)
    {
        asmtest::relocate(from, into);
        connect();
        // Stays 0 after the run; TearDown sets it back to 1.
        Recv_immediate = 0;
        rlist_t rl{};
        rl.ssid = ssid;
        EXPECT_EQ(mm_read(handle, &rl, 5), nullptr);
        XDR *in = nullptr;
        errinfo *e = mm_retrieve(handle, 5, &in);
        EXPECT_EQ(e, nullptr) << text_of(e);
        if (!in)
            return -1;
        svsess_t rs{};
        rs.sv_xdr = *in;  // shares the connection's record stream
        int r = 0;
        said = testutil::capture_stderr(scratch + "/err", [&] { r = asm_recover(&rs, nullptr); });
        rstatus_reply end{};
        // Ends the connection whose record stream rs borrowed, so rs.sv_xdr is not destroyed
        // separately and must not be used after this.
        EXPECT_EQ(mm_rend(&handle, 5, &end), nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        t->qvr_mm_handle = nullptr;
        return r;
    }

    // Gives whatever was last written there, by save() or by a test that altered the bytes.
    std::string held() { return server.proc.read_file(QVRSIMD_MMD_STREAM); }

    // True when the tree's file system keeps user and security attributes
    // and ACLs and the libraries are there.
    std::string unsupported()
    {
        const std::string probe = root + "/.probe";
        put(probe, "");
        // Error text is sent into the output too, so the result equals "ok\n" only if all three
        // commands succeed silently.
        const bool ok = sh("setfattr -n user.p -v 1 '" + probe +
                           "' 2>&1 && setfattr -n security.p -v 1 '" + probe +
                           "' 2>&1 && setfacl -m u:1:r '" + probe + "' 2>&1 && echo ok") == "ok\n";
        // Removed at once, so the probe does not end up in the saved tree.
        unlink(probe.c_str());
        if (!ok)
            return "the temporary file system refuses user or security attributes or ACLs";
        if (!acl_avail() || !xattr_avail())
            return "libacl or libattr cannot be loaded";
        return "";
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    // Must stay above root, target and scratch: members are initialised in declaration order and
    // those three are built from tmp.path.
    asmtest::TempDir tmp;
    std::string root = tmp.path + "/tree";
    std::string target = tmp.path + "/target";
    std::string scratch = tmp.path;
    qvr_t *t = nullptr;
    mm_handle *handle = nullptr;
    CLIENT *index_clnt = nullptr;
    ssid_t ssid{};
    char was[4096]{};
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};
    // What the last asm_save or asm_recover wrote to stderr; each run replaces it.
    std::string said;
    char was_mode = 0;
};

}  // namespace roadtest
