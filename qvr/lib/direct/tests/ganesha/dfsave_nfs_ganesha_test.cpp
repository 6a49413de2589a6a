// Client Direct to a disk device on an NFS export of Debian's nfs-ganesha:
// the stand-in media daemon names "host:path" files, the first of which is
// a directory. The save streams records into the second, which must land byte
// identical in the export (sha256sum on the server's directory), and the
// connection made for the directory is given back; a recover then reads
// the records back over NFS through a missing path and then the saved file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_state.h"
#include "messages/attrlist.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/tests/dfr_testfile.h"
#include "qvr/lib/direct/tests/dfsave_fixture.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/ganesha_fixture.h"

namespace {

// Connection descriptors of the NFS library still open.
int live_descriptors()
{
    int n = 0;
    for (int32_t cd = 0; cd < 256; ++cd)
        n += nfs_cd_lookup(cd) != nullptr;
    return n;
}

class DfsaveNfs : public dfsavet::Road {
protected:
    void SetUp() override
    {
        KRIX_GANESHA_REQUIRE();
        dfsavet::Road::SetUp();
        if (HasFatalFailure())
            return;
        nfs_ = std::make_unique<testganesha::Server>();
        ASSERT_TRUE(nfs_->start()) << nfs_->error();
        exp_ = nfs_->export_path();
    }
    void TearDown() override
    {
        qx_nfs_shutdown();
        dfsavet::Road::TearDown();
        nfs_.reset();
    }
    // The daemon's device and its two paths: `first` (that cannot be
    // opened for writing), then `file`.
    std::string rules(const std::string &first, const std::string &file) const
    {
        return "device adv_file 127.0.0.1 " + exp_ + " - - 131072\ndfapath 127.0.0.1:" + exp_ +
               "/" + first + "\naltpath 127.0.0.1:" + exp_ + "/" + file + "\n";
    }
    // bytes through the stream writer as the session writes them.
    static void stream(dfile_info_t *d, const std::string &bytes)
    {
        XDR x{};
        ASSERT_TRUE(xdrfr_create(&x, nullptr, qvr_ddchunk, 0));
        x.x_public = d;
        for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
            const size_t n = std::min<size_t>(bytes.size() - at, 50000 + (i * 7919) % 400000);
            ASSERT_TRUE(XDR_PUTBYTES(&x, bytes.data() + at, static_cast<uint32_t>(n)));
            at += n;
        }
        ASSERT_GE(xdrfr_flush(&x, nullptr, 0), 0);
        int zero = 0;
        ASSERT_NE(qvr_ddchunk(&x, d->io_buffer, &zero), nullptr);
        x.x_public = nullptr;
        XDR_DESTROY(&x);
    }
    std::unique_ptr<testganesha::Server> nfs_;
    std::string exp_;
};

TEST_F(DfsaveNfs, SaveLandsInTheExportAndRecoversFromIt)
{
    const dfrtest::Record a{"alpha", dfrtest::noise(200000, 3)};
    const dfrtest::Record b{"beta", dfrtest::noise(1500000, 4)};
    const uint64_t at_b = 4096 + dfrtest::encode(a).size() + 777;
    const dfrtest::SaveFile file(5u << 20, {{4096, a}, {at_b, b}});
    const struct {
        const char *keep;  // the caller's "keep connection opened"
        const char *name;
    } rows[] = {{nullptr, "ss77"}, {"Yes", "ss78"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(nfs_->put(std::string("export/") + row.name, ""));  // the daemon's file
        // A directory of that name: the connection is made, the open fails.
        ASSERT_EQ(mkdir((exp_ + "/taken" + row.name).c_str(), 0755), 0);
        mmd(rules("taken" + std::string(row.name), row.name));
        attr *attrs = nullptr;
        if (row.keep)
            attrlist_set(&attrs, "keep connection opened", row.keep);
        qvr_t *t = get_qvr_t_varp();
        t->sc.sc_xdr.x_public = nullptr;
        ssid_t id{};
        qjui_create(&id, 1, 77);
        ASSERT_EQ(dfsave_setup(&t->sc, attrs, &id), 1)
            << ::testing::PrintToString(dfsavet::posted());
        attrlist_free(attrs);
        auto *d = static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->disk, nullptr);
        EXPECT_EQ(d->disk->access_mode, AFTD_ACCESS_NFS);
        EXPECT_STREQ(d->path, (exp_ + "/" + row.name).c_str());
        EXPECT_EQ(d->nfs_connected, 1);
        EXPECT_EQ(live_descriptors(), 1) << "the first path's connection is given back";
        stream(d, file.bytes);
        EXPECT_EQ(t->sc.sc_mm_failed, 0);
        EXPECT_TRUE(dfsave_done(&t->sc, 1));
        EXPECT_EQ(live_descriptors(), 0);
        const std::string local = exp_ + "/" + row.name;
        EXPECT_EQ(dfrtest::sha256_of(dir_, file.bytes),
                  testutil::run_output("sha256sum '" + local + "'").substr(0, 64));
        EXPECT_EQ(dfsavet::lines_with(mmd_log(), "precommit").back(),
                  "precommit " + std::to_string(file.bytes.size()) + " 0");
    }

    // The recover: 53's list names the missing path, 76's alternative the saved file.
    std::string list = "dfrlist 9 127.0.0.1:" + exp_ + "/none/ss77 1700000000 42";
    for (const clist_t &c : file.chunks)
        list += " " + std::to_string(c.low) + " " + std::to_string(c.high);
    mmd(rules("none/ss77", "ss77") + list + "\n");
    rlist_t rl{};
    qjui_create(&rl.ssid, 1, 42);
    char host[] = "localhost";
    recstream_info rs{host, 5, 9, &rl, nullptr};
    dfa_set_rs_info(9, &rl, nullptr);
    XDR *in = nullptr;
    ASSERT_EQ(mm_retrieve_rs_info(handle, 9, &rs, &in), nullptr);
    ASSERT_NE(in, nullptr);
    drfile_info_t *r = dfr_record_of(in);
    ASSERT_NE(r, nullptr) << "not a Client Direct stream" << mmd_log();
    ASSERT_NE(r->disk, nullptr);
    EXPECT_EQ(r->disk->access_mode, AFTD_ACCESS_NFS);
    EXPECT_EQ(live_descriptors(), 1) << "the first path's connection is given back";
    dfrtest::Record got_a, got_b;
    ASSERT_TRUE(dfrtest::decode(in, &got_a));
    ASSERT_TRUE(dfrtest::decode(in, &got_b));
    bool_t more = TRUE;
    EXPECT_TRUE(__qjmo_xdr_bool(in, &more));
    EXPECT_FALSE(more);
    EXPECT_EQ(dfrtest::sha256_of(dir_, dfrtest::reencode({got_a, got_b})),
              file.ranges_sha256(exp_ + "/ss77"));
    xdrimmediate_detach(in);
    EXPECT_EQ(live_descriptors(), 0);
}

}  // namespace
