// A dump index session against the stand-in index daemon: each save file
// written on its stream becomes one entry carrying the tape position given
// before the file's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "messages/msgrec.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "rpc/lib/clnt/clnt.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

// The one save time of the session: it is passed to the set-up, left out of each file header, and
// expected back in each index entry.
constexpr int64_t kSaveTime = 1700000000;

TEST(DumpIndex, EachSaveFileIsAnEntryAtItsTapePosition)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));

    // Counted before the set-up, so the comparison after qvrdmpix_index_end covers whatever the
    // session opened in between.
    const int fds = testutil::open_fd_count();
    XDR *stream = nullptr;
    errinfo *err = qvrdmpix_index_setup("localhost", "dumphost", kSaveTime, &stream);
    ASSERT_EQ(err, nullptr) << text_of(err);
    ASSERT_NE(stream, nullptr);
    // Offsets and lengths all differ (4096 and 512, then 1048576 and 77), so swapped values or a
    // position left over from the first file would show in the lookups.
    const struct {
        const char *path;
        uint64_t offset, length;
    } files[] = {{"/dump/a", 4096, 512}, {"/dump/b", 1u << 20, 77}};
    for (const auto &f : files) {
        sfhead h{};
        h.sf_more = 1;
        h.sf_magic = SF_MAGIC3;
        // The save time is the session's, not the caller's.
        h.sf_saverec.sr_filename = const_cast<char *>(f.path);
        ASSERT_TRUE(xdr_sfhead(stream, &h));
        // The position has to be set anew for each file, ahead of savefile_fini, which ends the
        // file.
        qvrdmpix_set_tape_position(f.offset, f.length);
        ASSERT_TRUE(savefile_fini(stream, TRUE, 0));
    }
    EXPECT_EQ(get_qvr_t_varp()->sc.sc_nfiles, 2u);
    EXPECT_EQ(get_qvr_t_varp()->sc.sc_index_failed, 0);
    err = qvrdmpix_index_end();
    ASSERT_EQ(err, nullptr) << text_of(err);
    EXPECT_EQ(testutil::open_fd_count(), fds);  // the index connection is closed

    // A separate query session reads the entries back once the dump session has ended, so the
    // checks see what the daemon kept and not the writer's state.
    CLIENT *client = nullptr;
    err = index_connect("localhost", &client, 0);
    ASSERT_EQ(err, nullptr) << text_of(err);
    index_handle_t *h = nullptr;
    err = index_start(client, "dumphost", 0, QVRFX_STYPE_QUERY, 0, &h);
    ASSERT_EQ(err, nullptr) << text_of(err);
    for (const auto &f : files) {
        SCOPED_TRACE(f.path);
        qvrfx_query q{};
        q.name = const_cast<char *>(f.path);
        idxrec6 *rec = nullptr;
        err = index_lookup_1(h, &q, &rec);
        ASSERT_EQ(err, nullptr) << text_of(err);
        ASSERT_NE(rec, nullptr) << server.proc.read_file(QVRSIMD_INDEXD_LOG);
        EXPECT_EQ(rec->sr_id, f.offset);
        EXPECT_EQ(rec->sr_size, f.length);
        EXPECT_EQ(rec->sr_savetime, kSaveTime);
        // Releases what the record points to while those pointers can still be reached; the record
        // itself is freed next.
        xdr_idxrec6(&__xdr, rec);
        std::free(rec);
    }
    // The session only looked entries up, so aborting it loses nothing. It ends before the client
    // it was started on is destroyed.
    EXPECT_EQ(index_end(h, QVRFX_ABORT), nullptr);
    clnt_destroy_with_auth(&client);
    // This state belongs to the thread and outlives the test, so the hooks, the dump flag and the
    // file count are reset for whatever runs next in the process.
    qvr_t *t = get_qvr_t_varp();
    t->sc.sf_start_hook = nullptr;
    t->sc.sf_end_hook = nullptr;
    t->sc.sc_dump_index = 0;
    t->sc.sc_nfiles = 0;
    // XDR_DESTROY calls through x_ops, so a stream without operations is skipped; clearing x_ops
    // afterwards keeps a later clean-up from destroying it twice.
    if (t->sc.sc_xdr.x_ops)
        XDR_DESTROY(&t->sc.sc_xdr);
    t->sc.sc_xdr.x_ops = nullptr;
}

}  // namespace
