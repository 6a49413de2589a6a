// The NFSv4 registration, COMPOUND requests and open state against Debian's
// nfs-ganesha at each minor version it can be limited to; what we wrote is
// checked in the server's own directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4open.h"
#include "libqxnfs/nfs_v4ops.h"
#include "libqxnfs/tests/nfs_test_node.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/ganesha_fixture.h"
#include "testutil/testfiles.h"

namespace {

using Node = testnfs::TestNode;

// Takes over a handle copy a request handed out.
Node make_node(nfs_conn *conn, nfs_fh4 *fh, const std::string &path)
{
    Node n(conn, path, "");
    if (fh) {
        // Copied by length, since the handle may contain zero bytes, and before the two releases
        // below. A null fh leaves the node's handle empty.
        n.handle.assign(fh->nfs_fh4_val, fh->nfs_fh4_len);
        xdr_nfs_fh4(&__xdr, fh);
        std::free(fh);
    }
    return n;
}

std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// The low three decimal digits of the code, compared below with errno values; no error gives 0.
int number(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}

// The minor versions the server is limited to, and the one registration must settle on: the
// highest in the list, so "0, 1" goes with 1.
struct Variant {
    const char *minor_versions;
    uint32_t settles_on;
};

// Holds only the connection. The server is a local of each test, so it is gone by the time
// TearDown runs, and a test that reaches its end unregisters by itself while the server still
// answers.
class NfsV4Ganesha : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        conn_ = nfs_conn_create();
        ASSERT_NE(conn_, nullptr);
        conn_->host = strdup("127.0.0.1");
        conn_->transport = strdup("tcp");
        conn_->read_size = conn_->write_size = 65536;
    }
    void TearDown() override
    {
        if (conn_) {
            // Covers tests that stopped early; after a normal end v4_client is already null. It
            // comes before the client handle is destroyed because unregistering may still have to
            // talk to the server.
            nfs_v4_unregister(conn_);
            clnt_destroy_with_auth(&conn_->client);
            nfs_conn_destroy(conn_);
        }
    }
    // Tells which family of requests to use: the _minvers ones for minor versions with sessions,
    // the plain ones for 4.0. It is false until registration has set v4_client, so it must be
    // asked after that.
    bool session() const { return conn_->v4_client && conn_->v4_client->minor_version != 0; }

    // On failure the error goes to the caller, who owns it, and out is left untouched.
    errinfo *lookup(Node &dir, const std::string &name, Node *out)
    {
        nfs_fh4 *fh = nullptr;
        nfs_timed_attr4 ta{};
        errinfo *err = session()
                           ? nfs_rpc_lookup_v4_minvers(dir.v4(), name.c_str(), nullptr, &fh, &ta)
                           : nfs_rpc_lookup_v4(dir.v4(), name.c_str(), nullptr, &fh, &ta);
        // The root's path is dropped before joining, so "export" under "/" becomes "/export" and
        // not "//export".
        if (!err) {
            *out = make_node(conn_, fh, (dir.path == "/" ? "" : dir.path) + "/" + name);
            out->attr4() = ta;
        }
        return err;
    }

    nfs_conn *conn_ = nullptr;
};

TEST_P(NfsV4Ganesha, RegistersWritesReadsAndClosesAtTheMinorVersionItOffers)
{
    KRIX_GANESHA_REQUIRE();
    const Variant &v = GetParam();
    testganesha::Config config;
    config.minor_versions = v.minor_versions;
    testganesha::Server server(config);
    ASSERT_TRUE(server.start()) << server.error();
    const std::string data = "bytes the server had before\n";
    // Put straight into the exported directory, so the lookup below finds a file this client never
    // created.
    ASSERT_TRUE(server.put("export/old", data));

    uint32_t status = 0;
    errinfo *err = nfs_v4_register(conn_, &status);
    ASSERT_EQ(err, nullptr) << text(err) << " status " << status;
    EXPECT_EQ(conn_->v4_client->minor_version, v.settles_on);
    // Registration has settled the version, so this one flag picks the function at each step that
    // has two forms.
    const bool s = session();

    nfs_fh4 *root_fh = nullptr;
    // This is the root of the server's whole name space, not of the export, which is why the path
    // has to be walked next.
    err = s ? nfs_getroothandle_minvers(conn_, &root_fh, &status)
            : nfs_getroothandle(conn_, &root_fh, &status);
    ASSERT_EQ(err, nullptr) << text(err) << " status " << status;
    Node root = make_node(conn_, root_fh, "/");

    // Down the pseudo tree to the export, then the file the server holds.
    Node dir = root;
    std::stringstream parts(server.export_path());
    // Splitting "/a/b" at the slashes gives an empty part, "a" and "b"; the empty one is skipped.
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty())
            continue;
        Node next;
        err = lookup(dir, part, &next);
        ASSERT_EQ(err, nullptr) << part << ": " << text(err);
        dir = next;
    }
    Node old;
    ASSERT_EQ(lookup(dir, "old", &old), nullptr);
    EXPECT_EQ(old.attr4().attrs.size, data.size());
    // Type 1 is a regular file; the directory made later reports 2.
    EXPECT_EQ(old.attr4().attrs.type, 1u);
    Node missing;
    err = lookup(dir, "missing", &missing);
    EXPECT_EQ(number(err), ENOENT) << text(err);
    msg_free(err);

    // A new file: OPEN with create, confirmed when the server asks.
    nfs_fh4 *fh = nullptr;
    nfs_timed_attr4 ta{};
    // Allocated by the create and owned by this test. It goes along with the writes, the reads and
    // the close, and is freed after the close.
    nfs_stateid *sid = nullptr;
    uint32_t confirm = 0;
    const uint32_t mode = 0640;
    err = (s ? nfs_rpc_create_v4_minvers : nfs_rpc_create_v4)(dir.v4(), "made",
                                                              NFS_V4_CREATE_GUARDED, &mode, &status,
                                                              &fh, &ta, &sid, &confirm);
    ASSERT_EQ(err, nullptr) << text(err) << " status " << status;
    Node made = make_node(conn_, fh, dir.path + "/made");
    // Confirming takes 1 and leaves 2, and the close must carry on from there. When no
    // confirmation is asked for, the close goes out with 1. Sessions have no OPEN_CONFIRM, so this
    // concerns 4.0.
    uint32_t seqid = 1;
    if (confirm) {
        err = (s ? nfs_rpc_confirm_stateid_v4_minvers
                 : nfs_rpc_confirm_stateid_v4)(made.v4(), &status, &sid, &seqid);
        ASSERT_EQ(err, nullptr) << text(err) << " status " << status;
        EXPECT_EQ(seqid, 2u);
    }
    // A second exclusive create of the name is refused.
    {
        // Separate outputs, so that null afterwards means nothing was handed out, and the state id
        // of the open file is not overwritten.
        nfs_fh4 *fh2 = nullptr;
        nfs_stateid *sid2 = nullptr;
        uint32_t confirm2 = 0;
        err = (s ? nfs_rpc_create_v4_minvers
                 : nfs_rpc_create_v4)(dir.v4(), "made", NFS_V4_CREATE_GUARDED, &mode, &status, &fh2,
                                      &ta, &sid2, &confirm2);
        EXPECT_EQ(number(err), EEXIST) << text(err);
        EXPECT_EQ(status, static_cast<uint32_t>(NFS4ERR_EXIST));
        EXPECT_EQ(fh2, nullptr);
        EXPECT_EQ(sid2, nullptr);
        msg_free(err);
    }

    std::string payload;
    // Just over 100000 bytes, so with chunks of 32768 it takes at least four writes.
    for (int i = 0; payload.size() < 100000; ++i)
        payload += "line " + std::to_string(i) + " written over NFSv4\n";
    uint64_t offset = 0;
    char verf[NFS4_VERIFIER_SIZE] = {};
    while (offset < payload.size()) {
        // count comes back as the bytes the server took, and the offset advances by that much; the
        // check for zero keeps the loop from running for ever.
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(32768, payload.size() - offset));
        uint32_t stable = 0;
        err = (s ? nfs_rpc_write_v4_minvers : nfs_rpc_write_v4)(made.v4(), offset, &count,
                                                                payload.data() + offset, &stable,
                                                                verf, &status, sid);
        ASSERT_EQ(err, nullptr) << text(err) << " status " << status;
        ASSERT_GT(count, 0u);
        offset += count;
    }
    char committed[NFS4_VERIFIER_SIZE] = {};
    err = (s ? nfs_rpc_commit_v4_minvers : nfs_rpc_commit_v4)(made.v4(), 0, 0, committed, &status);
    ASSERT_EQ(err, nullptr) << text(err);
    // verf holds the verifier of the last write. If the commit returned another one, the unstable
    // data might have been lost in between.
    EXPECT_EQ(std::memcmp(verf, committed, NFS4_VERIFIER_SIZE), 0);

    std::string back;
    for (uint32_t eof = 0; !eof;) {
        // Half the write size, so the replies do not line up with the chunks written. It is set
        // again each round because the call overwrites it with the bytes received.
        uint32_t count = 16384;
        char *bytes = nullptr;
        err = (s ? nfs_rpc_read_v4_minvers : nfs_rpc_read_v4)(made.v4(), back.size(), &count,
                                                              &bytes, &eof, &status, sid);
        ASSERT_EQ(err, nullptr) << text(err);
        // Appending from a null pointer is avoided in case a reply brings no buffer.
        back.append(bytes ? bytes : "", count);
        std::free(bytes);
    }
    EXPECT_EQ(back, payload);
    err = (s ? nfs_rpc_close_v4_minvers : nfs_rpc_close_v4)(made.v4(), sid, seqid);
    EXPECT_EQ(err, nullptr) << text(err);
    std::free(sid);

    // The server's own file holds our bytes with the mode we asked.
    const std::string on_disk = server.export_path() + "/made";
    EXPECT_EQ(testutil::read_file(on_disk), payload);
    struct stat st {};
    ASSERT_EQ(stat(on_disk.c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Rights, mode, size, a directory and a move into it, its listing, removal.
    err = (s ? nfs_rpc_access_v4_minvers
             : nfs_rpc_access_v4)(made.v4(), ACCESS4_READ | ACCESS4_MODIFY, &status);
    EXPECT_EQ(err, nullptr) << text(err);
    // One record serves both calls: the first must bring the mode to 0600 and the second the size
    // to 10, which the stat below checks together.
    nfs_sattr4 set{0600, -1, -1, 10};
    EXPECT_EQ((s ? nfs_rpc_chmod_v4_minvers : nfs_rpc_chmod_v4)(made.v4(), &set, &status), nullptr);
    // The file has been closed and its state id freed, so none is passed.
    EXPECT_EQ((s ? nfs_rpc_ftruncate_v4_minvers : nfs_rpc_ftruncate_v4)(made.v4(), &set, &status,
                                                                        nullptr),
              nullptr);
    ASSERT_EQ(stat(on_disk.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 10);

    const uint32_t dir_mode = 0750;
    err = (s ? nfs_rpc_mkdir_v4_minvers : nfs_rpc_mkdir_v4)(dir.v4(), "sub", &dir_mode, &status,
                                                            &fh, &ta);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(ta.attrs.type, 2u);
    Node sub = make_node(conn_, fh, dir.path + "/sub");
    err = (s ? nfs_rpc_rename_v4_minvers : nfs_rpc_rename_v4)(dir.v4(), "made", sub.v4(), "moved",
                                                              &status);
    ASSERT_EQ(err, nullptr) << text(err);
    // Ten bytes are left of the payload, and they must be its first ten.
    EXPECT_EQ(testutil::read_file(server.export_path() + "/sub/moved"), payload.substr(0, 10));

    // This node was made without asking for FSINFO, so its transfer size is set by hand before the
    // listing.
    sub.fsinfo().rtpref = 8192;
    char cookieverf[NFS4_VERIFIER_SIZE] = {};
    dirlist4 listing{};
    err = (s ? nfs_rpc_readdir_v4_minvers : nfs_rpc_readdir_v4)(sub.v4(), 0, cookieverf, &listing,
                                                                &status);
    ASSERT_EQ(err, nullptr) << text(err);
    std::set<std::string> names;
    // Names are counted strings without a closing zero, hence the length. NFSv4 does not list the
    // directory itself or its parent, so nothing has to be filtered.
    for (entry4 *e = listing.entries; e; e = e->nextentry)
        names.insert(std::string(e->name.utf8string_val, e->name.utf8string_len));
    // The whole of a small directory, with its end, in one reply.
    EXPECT_TRUE(listing.eof);
    xdr_dirlist4(&__xdr, &listing);
    EXPECT_EQ(names, std::set<std::string>{"moved"});

    EXPECT_EQ((s ? nfs_rpc_remove_v4_minvers : nfs_rpc_remove_v4)(sub.v4(), "moved", &status),
              nullptr);
    EXPECT_NE(access((server.export_path() + "/sub/moved").c_str(), F_OK), 0);

    EXPECT_EQ(nfs_v4_renew(conn_, &status), nullptr);
    // Done while the server is still running. It clears v4_client, so the call in TearDown finds
    // nothing left to do.
    nfs_v4_unregister(conn_);
    EXPECT_EQ(conn_->v4_client, nullptr);
}

// State the server no longer knows, made on purpose: a slot sequence id
// ahead of the server's, a session id it never gave, a client id it never
// gave. Each request repairs what it must and succeeds.
TEST_P(NfsV4Ganesha, RepairsStateTheServerNoLongerKnows)
{
    KRIX_GANESHA_REQUIRE();
    testganesha::Config config;
    config.minor_versions = GetParam().minor_versions;
    testganesha::Server server(config);
    ASSERT_TRUE(server.start()) << server.error();
    uint32_t status = 0;
    errinfo *err = nfs_v4_register(conn_, &status);
    ASSERT_EQ(err, nullptr) << text(err);
    // The pointer is used again after the repairs, so they have to update this record in place and
    // not replace it.
    nfs_v4_client *cl = conn_->v4_client;
    nfs_fh4 *root_fh = nullptr;
    if (session()) {
        ASSERT_EQ(nfs_getroothandle_minvers(conn_, &root_fh, &status), nullptr);
        Node root = make_node(conn_, root_fh, "/");

        const uint64_t client = cl->client_id;
        // A session id is raw bytes, so it is copied by length to be compared later.
        const std::string session_id(cl->session_id, NFS4_SESSIONID_SIZE);
        // The server expects a slot's number to rise by one per request, so a jump of five is out
        // of order. The repair must build a new session but keep the client id, as the two checks
        // after the request demand.
        cl->slot_seqid += 5;
        err = nfs_rpc_getattr_v4_minvers(root.v4(), &status);
        EXPECT_EQ(err, nullptr) << text(err) << " status " << status;
        EXPECT_EQ(cl->client_id, client);
        EXPECT_NE(std::string(cl->session_id, NFS4_SESSIONID_SIZE), session_id);

        // Now the session itself is unknown to the server. The root handle stays good, since it
        // belongs to the file system and not to the session.
        std::memset(cl->session_id, 0x5A, NFS4_SESSIONID_SIZE);
        err = nfs_rpc_getattr_v4_minvers(root.v4(), &status);
        EXPECT_EQ(err, nullptr) << text(err) << " status " << status;
        EXPECT_NE(root.attr4().time, 0);
        EXPECT_EQ(root.attr4().attrs.type, 2u);
    } else {
        // Flips 32 of the 64 bits, so the result differs from the real id whatever that was. The
        // renewal has to notice, register again and still report success.
        cl->client_id ^= 0xFFFF0000FFFFull;
        err = nfs_v4_renew(conn_, &status);
        EXPECT_EQ(err, nullptr) << text(err) << " status " << status;
        // Shows that the repaired client can go on making requests.
        ASSERT_EQ(nfs_getroothandle(conn_, &root_fh, &status), nullptr);
        // No node takes over this handle, so its bytes and then the struct are freed by hand.
        free(root_fh->nfs_fh4_val);
        free(root_fh);
    }
    // Holds for both branches: the last request before this must have left the server's status at
    // zero.
    EXPECT_EQ(status, 0u);
    nfs_v4_unregister(conn_);
}

// Both tests run once per variant, which makes six runs, each starting its own server.
INSTANTIATE_TEST_SUITE_P(MinorVersions, NfsV4Ganesha,
                         ::testing::Values(Variant{"0, 1, 2", 2}, Variant{"0, 1", 1},
                                           Variant{"0", 0}));

}  // namespace
