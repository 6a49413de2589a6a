// The MOUNT and NFSv3 requests against Debian's nfs-ganesha, checked with
// tools nobody here wrote: showmount's export list, nfs-cat's reading of
// what we wrote, cksum of the server's own file, statvfs of its directory.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "libqxnfs/mount3_prot.h"
#include "libqxnfs/nfs_mount.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/tests/nfs_test_node.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/ganesha_fixture.h"
#include "testutil/testfiles.h"

namespace {

using Node = testnfs::TestNode;

// A node owning a copy of the handle (the request's copy is freed here), its
// READDIR size that of the export's root.
Node make_node(nfs_conn *conn, nfs_fh3 *fh, const std::string &path, uint32_t dtpref)
{
    // With a null fh, as after a failed request, the node comes back with an empty handle instead
    // of crashing the caller.
    Node n(conn, path, "");
    if (fh) {
        // The handle is opaque and may contain zero bytes, so it is copied by length.
        n.handle.assign(fh->data.data_val, fh->data.data_len);
        // The XDR pass releases the bytes the handle points at, and free then releases the struct;
        // in the other order fh would be read after its release.
        xdr_nfs_fh3(&__xdr, fh);
        std::free(fh);
    }
    n.fsinfo().dtpref = dtpref;
    return n;
}

// Success (a null error) and an error without text both give "", so the result can be streamed
// into an assertion. The caller still owns err.
std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// The low three decimal digits of the code: an errno where the server refused, an RPC status where
// the call itself failed. A code of 20007 gives 7, and fsinfo_outcome prints the upper part, 2,
// separately.
int number(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}

// Only fills in the record. The client handle comes later, from nfs_clnt_create or from the first
// request sent over the connection, as with the fixture's FSINFO. A null transport is passed on as
// null so that the library chooses one.
nfs_conn *connect_to(const char *transport, uint32_t uid = 0, uint32_t gid = 0)
{
    nfs_conn *conn = nfs_conn_create();
    if (!conn)
        return nullptr;
    conn->host = strdup("127.0.0.1");
    conn->transport = transport ? strdup(transport) : nullptr;
    conn->uid = uid;
    conn->gid = gid;
    // The write test sends chunks of at most this many bytes.
    conn->read_size = conn->write_size = 32768;
    return conn;
}

// The client handle is reached through conn, so it has to go first. It may already be null, as
// when creating it failed in the reserved port test.
void disconnect(nfs_conn *conn)
{
    clnt_destroy_with_auth(&conn->client);
    nfs_conn_destroy(conn);
}

// The root handle of an export through MOUNT.
nfs_fh3 *mount_root(const std::string &path, std::string *why)
{
    CLIENT *mnt = nullptr;
    errinfo *err = mnt_clnt_create("127.0.0.1", &mnt);
    if (err) {
        *why = text(err);
        return nullptr;
    }
    nfs_fh3 *root = nullptr;
    int32_t *flavours = nullptr;
    uint32_t count = 0;
    err = mnt_rpc_mnt(mnt, path.c_str(), &root, &flavours, &count);
    // A failed MNT does not return early, so the flavours and the MOUNT client are still released
    // below.
    if (err)
        *why = text(err);
    // Flavour 1 is AUTH_SYS. With a list of 6 and 1 the second entry turns sys true; an empty list
    // leaves it false.
    bool sys = false;
    for (uint32_t i = 0; i < count; ++i)
        sys = sys || flavours[i] == 1;
    // The root is still returned in this case, so a caller that cares about the flavour must check
    // that why is empty as well as that the handle is there.
    if (root && !sys)
        *why = "AUTH_SYS not among the export's flavours";
    std::free(flavours);
    clnt_destroy_with_auth(&mnt);
    return root;
}

// Sends the debug output to an unnamed temporary file while fn runs and returns what was printed.
// Since fn is a plain function pointer, a lambda passed here cannot capture anything; what it
// needs must come through conn or a global.
std::string traced(uint32_t mask, void (*fn)(nfs_conn *), nfs_conn *conn)
{
    FILE *fp = std::tmpfile();
    dfopen_use_existing_filehndl(fp);
    uint32_t saved = Nfs_trace;
    // The mask is widened just around fn and then restored, so later tests do not inherit the
    // tracing.
    Nfs_trace = mask;
    fn(conn);
    Nfs_trace = saved;
    dfclose();
    // The stream has to outlive dfclose, because the text is read back from it; the position
    // stands at the end after the writing, hence the rewind.
    std::rewind(fp);
    std::string out = testutil::read_stream(fp);
    std::fclose(fp);
    return out;
}

TEST(GaneshaMount, ExportsEqualShowmountsAndMntGivesARoot)
{
    KRIX_GANESHA_REQUIRE();
    testganesha::Server server({"3, 4", "0, 1, 2", true});
    ASSERT_TRUE(server.start()) << server.error();

    std::vector<std::string> shown;
    std::istringstream lines(testutil::run_output("showmount --no-headers -e 127.0.0.1"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            shown.push_back(line.substr(0, line.find(' ')));
    // Without this check two empty lists would compare equal below and the test would prove
    // nothing.
    ASSERT_EQ(shown.size(), 2u);

    CLIENT *mnt = nullptr;
    errinfo *err = mnt_clnt_create("127.0.0.1", &mnt);
    ASSERT_EQ(err, nullptr) << text(err);
    nfs_export_node *list = nullptr;
    ASSERT_EQ(mnt_rpc_export(mnt, &list), nullptr);
    std::vector<std::string> ours;
    // The names are copied out before the list is freed. The comparison of vectors that follows
    // also demands the same order as showmount's.
    for (nfs_export_node *e = list; e; e = e->next)
        ours.emplace_back(e->name);
    nfs_export_list_free(list);
    EXPECT_EQ(ours, shown);
    // This test has not mounted anything yet. UMNT carries no result in the MOUNT protocol, so
    // what is checked is that the call gets through.
    EXPECT_EQ(mnt_rpc_umnt(mnt, server.export_path().c_str()), nullptr);
    clnt_destroy_with_auth(&mnt);

    std::string why;
    nfs_fh3 *root = mount_root(server.export_path(), &why);
    ASSERT_NE(root, nullptr) << why;
    EXPECT_TRUE(why.empty()) << why;
    EXPECT_GT(root->data.data_len, 0u);
    xdr_nfs_fh3(&__xdr, root);
    std::free(root);
    // The check above found why empty, so any text in it now comes from this refused path.
    EXPECT_EQ(mount_root(server.dir() + "/nowhere", &why), nullptr);
    EXPECT_FALSE(why.empty());
}

TEST(GaneshaMount, NullPingsProveHandlesOverEachVersionAndTransport)
{
    KRIX_GANESHA_REQUIRE();
    testganesha::Server server;
    ASSERT_TRUE(server.start()) << server.error();
    struct Case {
        const char *transport;
        uint32_t version;
    };
    // The null transport must end up as tcp, and the upper case names must be accepted as they
    // stand, which is why the comparison below ignores case.
    for (const Case &c : {Case{nullptr, 3}, Case{"UDP", 3}, Case{"TCP", 4}}) {
        nfs_conn *conn = connect_to(c.transport);
        ASSERT_NE(conn, nullptr);
        errinfo *err = c.version == 3 ? nfs_clnt_create(conn) : nfs_clnt_create_v4(conn);
        ASSERT_EQ(err, nullptr) << text(err);
        ASSERT_NE(conn->client, nullptr);
        EXPECT_STRCASEEQ(conn->transport, c.transport ? c.transport : "tcp");
        err = c.version == 3 ? nfs_rpc_null(conn->client) : nfs_rpc_null_v4(conn->client);
        EXPECT_EQ(err, nullptr) << text(err);
        // Reconnecting replaces the handle of a working connection; the check after it makes sure
        // a client is left in place for disconnect.
        EXPECT_EQ(c.version == 3 ? nfs_clnt_reconnect(conn) : nfs_clnt_reconnect_v4(conn), nullptr);
        EXPECT_NE(conn->client, nullptr);
        disconnect(conn);
    }
}

// Gives each test its own server, a connection and a root node obtained as a client would: the
// handle from MOUNT, the sizes from FSINFO. Nodes keep a pointer to conn, so they must not be used
// for requests after TearDown.
class GaneshaV3 : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRIX_GANESHA_REQUIRE();
        ASSERT_TRUE(server.start()) << server.error();
        conn = connect_to("tcp");
        ASSERT_NE(conn, nullptr);
        std::string why;
        nfs_fh3 *fh = mount_root(server.export_path(), &why);
        ASSERT_NE(fh, nullptr) << why;
        // The READDIR size is unknown until FSINFO has answered, and FSINFO needs this node to be
        // asked. So it starts at 0, is filled in below, and make() then copies it to the nodes it
        // creates.
        root = make_node(conn, fh, server.export_path(), 0);
        uint32_t status = 0;
        errinfo *err = nfs_rpc_fsinfo(root.v3(), &info, &status);
        ASSERT_EQ(err, nullptr) << text(err);
        root.fsinfo().dtpref = info.dtpref;
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp stopped early, and then conn may still be null.
        if (conn)
            disconnect(conn);
    }

    // A new directory or file under `dir`; the node of it.
    Node make(Node &dir, const std::string &name, bool directory, createmode3 mode = GUARDED)
    {
        uint32_t status = 0;
        nfs_fh3 *fh = nullptr;
        nfs_timed_attr3 attrs{};
        // Zeroed, so the mode is the one attribute sent and the server picks the rest.
        sattr3 set{};
        set.mode.set_it = 1;
        set.mode.set_mode3_u.mode = directory ? 0755 : 0644;
        errinfo *err = directory ? nfs_rpc_mkdir(dir.v3(), name.c_str(), &set, &status, &fh, &attrs)
                                 : nfs_rpc_create(dir.v3(), name.c_str(), mode, &set, &status, &fh,
                                                  &attrs);
        // ASSERT macros return void and cannot be used in a function that returns a Node. After a
        // failure the caller therefore gets a node with an empty handle, and the attributes are
        // checked only if a handle came.
        EXPECT_EQ(err, nullptr) << name << ": " << text(err);
        EXPECT_NE(fh, nullptr) << name;
        if (fh) {
            EXPECT_EQ(attrs.attrs.type, directory ? NF3DIR : NF3REG) << name;
        }
        Node n = make_node(conn, fh, dir.path + "/" + name, root.fsinfo().dtpref);
        return n;
    }

    testganesha::Server server;
    nfs_conn *conn = nullptr;
    Node root;
    // Filled by the FSINFO in SetUp; the read loop takes its request size from here.
    nfs_fsinfo_rec info{};
};

TEST_F(GaneshaV3, WrittenBytesReadBackThroughUsAndDebiansClient)
{
    EXPECT_GT(info.wtmax, 0u);
    EXPECT_GT(info.rtpref, 0u);
    EXPECT_GT(info.dtpref, 0u);

    Node dir = make(root, "d1", true);
    uint32_t status = 0;
    nfs_fh3 *fh = nullptr;
    // An exclusive CREATE carries a verifier in place of attributes, so none are passed.
    errinfo *err = nfs_rpc_create(dir.v3(), "f", EXCLUSIVE, nullptr, &status, &fh, nullptr);
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_NE(fh, nullptr);
    Node file = make_node(conn, fh, dir.path + "/f", root.fsinfo().dtpref);
    // make_node has freed what fh pointed at. It must be null again for the check that the refused
    // create hands out no handle.
    fh = nullptr;
    // A server takes a repeated exclusive create with the same verifier for a retransmission and
    // lets it succeed. The refusal expected here therefore also shows that the two calls used
    // different verifiers.
    err = nfs_rpc_create(dir.v3(), "f", EXCLUSIVE, nullptr, &status, &fh, nullptr);
    EXPECT_EQ(number(err), EEXIST) << text(err);
    EXPECT_EQ(status, 17u);
    EXPECT_EQ(fh, nullptr);

    // Unstable writes of several chunks, then COMMIT under the same verifier.
    std::string data;
    // The numbers make the lines differ, so a chunk put in the wrong place would show. The loop
    // stops just past 99304 bytes: three chunks of 32768 and a last one of little more than 1000,
    // if the server takes them whole.
    for (int i = 0; data.size() < 3 * 32768 + 1000; ++i)
        data += "line " + std::to_string(i * 7919) + " of bytes written through libqxnfs\n";
    char first_verf[8] = {};
    for (size_t at = 0; at < data.size();) {
        // count goes in as the bytes offered and comes back as the bytes taken. The offset moves
        // by the latter, so a short write is continued where it ended, and a count of zero fails
        // the test instead of looping for ever.
        uint32_t count = static_cast<uint32_t>(std::min<size_t>(32768, data.size() - at));
        uint32_t stable = 0;
        char verf[8] = {};
        err = nfs_rpc_write(file.v3(), at, &count, data.data() + at, &stable, verf, &status);
        ASSERT_EQ(err, nullptr) << text(err);
        ASSERT_GT(count, 0u);
        if (at == 0)
            std::memcpy(first_verf, verf, 8);
        // A verifier that changes between writes means the server may have lost unstable data,
        // which would then have to be sent again.
        EXPECT_EQ(std::memcmp(verf, first_verf, 8), 0);
        at += count;
    }
    char commit_verf[8] = {};
    // Offset 0 with count 0 asks for the whole file to be committed.
    err = nfs_rpc_commit(file.v3(), 0, 0, commit_verf, &status);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(std::memcmp(commit_verf, first_verf, 8), 0);

    const std::string local = server.export_path() + "/d1/f";
    EXPECT_EQ(testutil::read_file(local), data);
    int rc = -1;
    std::string cat = testutil::run_output("nfs-cat 'nfs://127.0.0.1" + local + "'", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(cat, data);
    // cksum reads standard input on both sides, so neither output contains a file name and the
    // lines can be compared whole.
    EXPECT_EQ(testutil::run_output("nfs-cat 'nfs://127.0.0.1" + local + "' | cksum"),
              testutil::run_output("cksum < '" + local + "'"));

    // Read back in the server's preferred size, up to the end.
    std::string back;
    uint32_t eof = 0;
    while (!eof) {
        // Set anew for each request, because the call overwrites it with the bytes received; a
        // short read would otherwise shrink the ones after it.
        uint32_t count = info.rtpref;
        char *buf = nullptr;
        err = nfs_rpc_read(file.v3(), back.size(), &count, &buf, &eof, &status);
        ASSERT_EQ(err, nullptr) << text(err);
        back.append(buf, count);
        std::free(buf);
        // Stops the loop as soon as the server returns more than was written.
        ASSERT_LE(back.size(), data.size());
    }
    EXPECT_EQ(back, data);

    ASSERT_EQ(nfs_rpc_getattr(file.v3(), &status), nullptr);
    EXPECT_EQ(file.attr3().attrs.size, data.size());
    EXPECT_EQ(nfs_rpc_access(file.v3(), ACCESS3_READ | ACCESS3_MODIFY, &status), nullptr);

    // A stable write reports the server's commitment.
    uint32_t count = 4, stable = 1;
    char verf[8];
    ASSERT_EQ(nfs_rpc_write(file.v3(), data.size(), &count, "tail", &stable, verf, &status),
              nullptr);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(stable, 1u);
    EXPECT_EQ(testutil::read_file(local), data + "tail");
}

// A connection broken under the handle: the next request's write raises
// SIGPIPE (kept from the process), and the driver rebuilds the handle.
Node *Getattr_node;
// Globals, because the lambda given to traced cannot capture. The starting text makes the check
// for an empty error fail if the lambda never ran.
std::string Getattr_error = "not run";

TEST_F(GaneshaV3, BrokenConnectionIsRebuiltWithinOneRequest)
{
    int fd = -1;
    ASSERT_TRUE(CLNT_CONTROL(conn->client, CLGET_FD, &fd));
    // Shuts both directions but leaves the descriptor open, so the client handle still looks
    // usable and the break is noticed only when the next request is sent.
    ASSERT_EQ(shutdown(fd, SHUT_RDWR), 0);
    Getattr_node = &root;
    std::string lines = traced(
        NFS_TRACE_REUSE | NFS_TRACE_CONNECT,
        [](nfs_conn *) {
            uint32_t status = 0;
            errinfo *err = nfs_rpc_getattr(Getattr_node->v3(), &status);
            Getattr_error = text(err);
            msg_free(err);
        },
        conn);
    // An empty text means the one GETATTR call succeeded although its connection was dead; the two
    // trace lines show that it did so by reconnecting.
    EXPECT_EQ(Getattr_error, "");
    EXPECT_NE(lines.find("libqxnfs RPC reconnectable error: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("libqxnfs reconnecting to NFS server '127.0.0.1'"), std::string::npos)
        << lines;
    ASSERT_NE(conn->client, nullptr);
    uint32_t status = 0;
    // A second request shows that the rebuilt handle stays usable after the one that repaired it.
    EXPECT_EQ(nfs_rpc_getattr(root.v3(), &status), nullptr);
}

TEST_F(GaneshaV3, NamespaceRequestsChangeTheServersDirectory)
{
    Node d1 = make(root, "d1", true);
    Node d2 = make(root, "d2", true);
    Node f = make(d1, "f", false);
    const std::string base = server.export_path();
    uint32_t status = 0;
    nfs_fh3 *fh = nullptr;
    sattr3 set{};
    // GUARDED refuses an existing name. status holds the server's NFSv3 code, 17, and number() the
    // local errno.
    errinfo *err = nfs_rpc_create(d1.v3(), "f", GUARDED, &set, &status, &fh, nullptr);
    EXPECT_EQ(number(err), EEXIST);
    EXPECT_EQ(status, 17u);
    err = nfs_rpc_mkdir(root.v3(), "d1", &set, &status, &fh, nullptr);
    EXPECT_EQ(number(err), EEXIST);
    EXPECT_EQ(fh, nullptr);

    nfs_timed_attr3 attrs{};
    ASSERT_EQ(nfs_rpc_lookup(d1.v3(), "f", &status, &fh, &attrs), nullptr);
    ASSERT_NE(fh, nullptr);
    // LOOKUP must give byte for byte the handle that CREATE returned for the same file.
    EXPECT_EQ(std::string(fh->data.data_val, fh->data.data_len), f.handle);
    EXPECT_EQ(attrs.attrs.type, NF3REG);
    EXPECT_GT(attrs.time, 0);
    xdr_nfs_fh3(&__xdr, fh);
    std::free(fh);
    fh = nullptr;

    // Across directories; the old name is gone from the server's tree.
    ASSERT_EQ(nfs_rpc_rename(d1.v3(), "f", d2.v3(), "g", &status), nullptr);
    struct stat st;
    EXPECT_EQ(stat((base + "/d2/g").c_str(), &st), 0);
    EXPECT_NE(stat((base + "/d1/f").c_str(), &st), 0);
    err = nfs_rpc_lookup(d1.v3(), "f", &status, &fh, nullptr);
    EXPECT_EQ(number(err), ENOENT);
    EXPECT_EQ(status, 2u);

    // Cookie 0 with a zeroed verifier starts the listing at the beginning.
    char verf[NFS3_COOKIEVERFSIZE] = {};
    dirlist3 listing{};
    ASSERT_EQ(nfs_rpc_readdir(d2.v3(), 0, verf, &listing, &status), nullptr);
    std::vector<std::string> names;
    // The server also lists the directory itself and its parent, which are skipped. The names are
    // copied before the XDR pass below frees the entries.
    for (entry3 *e = listing.entries; e; e = e->nextentry)
        if (std::strcmp(e->name, ".") && std::strcmp(e->name, ".."))
            names.emplace_back(e->name);
    EXPECT_TRUE(listing.eof);
    EXPECT_EQ(names, std::vector<std::string>{"g"});
    xdr_dirlist3(&__xdr, &listing);

    err = nfs_rpc_rmdir(root.v3(), "d2", &status);
    // Here the two numbers differ: the server's code is 66, while ENOTEMPTY is 39 on Linux, so the
    // library has to translate it.
    EXPECT_EQ(number(err), ENOTEMPTY) << text(err);
    EXPECT_EQ(status, 66u);
    // The order matters: d2 can go only once g is removed, while d1 has been empty since the
    // rename.
    EXPECT_EQ(nfs_rpc_remove(d2.v3(), "g", &status), nullptr);
    EXPECT_EQ(nfs_rpc_rmdir(root.v3(), "d2", &status), nullptr);
    EXPECT_EQ(nfs_rpc_rmdir(root.v3(), "d1", &status), nullptr);
    EXPECT_NE(stat((base + "/d1").c_str(), &st), 0);
    EXPECT_NE(stat((base + "/d2").c_str(), &st), 0);

    // The server's figures are those of the file system under its export.
    nfs_fsstat_rec fs{};
    ASSERT_EQ(nfs_rpc_fsstat(root.v3(), &fs, &status), nullptr);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(base.c_str(), &vfs), 0);
    // f_blocks counts units of f_frsize, not of f_bsize. Only totals are compared for equality, as
    // the free figures can move between the two calls; those are just checked for their order.
    EXPECT_EQ(fs.tbytes, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
    EXPECT_EQ(fs.tfiles, static_cast<uint64_t>(vfs.f_files));
    EXPECT_LE(fs.abytes, fs.fbytes);
    EXPECT_LE(fs.fbytes, fs.tbytes);
}

// FSINFO of an export's root from a connection; the error's RPC status and
// whether it asks for a reserved port, as "status needs" text.
std::string fsinfo_outcome(nfs_conn *conn, Node &root)
{
    nfs_fsinfo_rec info{};
    uint32_t status = 0;
    errinfo *err = nfs_rpc_fsinfo(root.v3(), &info, &status);
    // Success gives "0:0 -". A code of 20007 that calls for a reserved port gives "2:7 needs".
    std::string out = std::to_string(err ? err->code / 10000 : 0) + ":" +
                      std::to_string(number(err)) + " " +
                      (nfs_rpc_needs_reserved_port(conn, err, false) ? "needs" : "-");
    msg_free(err);
    return out;
}

// From an unreserved port the PrivilegedPort export refuses with
// AUTH_TOOWEAK; switching to reserved ports helps root and, as nobody (who
// cannot bind one), ends in the creation error.
TEST(GaneshaReservedPort, RefusalIsRecognisedAndSwitchedFrom)
{
    KRIX_GANESHA_REQUIRE();
    testganesha::Server server({"3, 4", "0, 1, 2", true});
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_EQ(chmod(server.dir().c_str(), 0755), 0);
    std::string why;
    nfs_fh3 *fh = mount_root(server.private_path(), &why);
    ASSERT_NE(fh, nullptr) << why;
    // The handles are fetched once, while still root, and both runs of body use them. The
    // connection stays null here because body makes its own and sets it.
    Node priv = make_node(nullptr, fh, server.private_path(), 0);
    fh = mount_root(server.export_path(), &why);
    ASSERT_NE(fh, nullptr) << why;
    Node open = make_node(nullptr, fh, server.export_path(), 0);

    // Returns its findings as four fields separated by bars instead of asserting, since it also
    // runs in a forked child whose test failures would not reach the parent.
    auto body = [&](uint32_t uid) {
        std::string report;
        nfs_conn *conn = connect_to("tcp", uid, uid);
        priv.conn = open.conn = conn;
        report += fsinfo_outcome(conn, open) + "|";
        report += fsinfo_outcome(conn, priv) + "|";
        std::string line = traced(NFS_TRACE_CONNECT, nfs_rpc_use_reserved_port, conn);
        // The switch is expected to set the flag and drop the client, hence "1 none". An
        // unexpected trace text is quoted in the report so that a mismatch explains itself.
        report += std::to_string(conn->reserved_port) + (conn->client ? " client" : " none") +
                  (line.find("NFS server '127.0.0.1' requires a reserved port.\n") !=
                           std::string::npos
                       ? " line|"
                       : " [" + line + "]|");
        nfs_fsinfo_rec info{};
        uint32_t status = 0;
        // This request has to create a new client, now bound to a reserved port; it succeeds as
        // root and fails as nobody.
        errinfo *err = nfs_rpc_fsinfo(priv.v3(), &info, &status);
        report += err ? std::to_string(err->code % 1000) + " " + text(err) : "ok";
        msg_free(err);
        disconnect(conn);
        return report;
    };

    // As root: the open export answers, the private one is refused with RPC status 7
    // (RPC_AUTHERROR), the switch leaves no client, and the next request gets through.
    EXPECT_EQ(body(0), "0:0 -|2:7 needs|1 none line|ok");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Giving up root cannot be undone, so it happens in a child and the parent keeps its rights.
    // The report comes back through the pipe.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // Groups go first and the user last, because a process that is no longer root may not
        // change its groups.
        bool dropped = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                       setresuid(65534, 65534, 65534) == 0;
        std::string report = dropped ? body(65534) : "cannot become nobody";
        ssize_t n = write(fds[1], report.data(), report.size());
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent. A
        // short write is reported as status 1.
        _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // While the parent held this end open, the read below would never see the end of the data.
    close(fds[1]);
    std::string report = testutil::read_fd(fds[0]);
    close(fds[0]);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The reserved bind fails as nobody: the creation error, RPC status 12.
    EXPECT_EQ(report.substr(0, report.rfind('|') + 1), "0:0 -|2:7 needs|1 none line|") << report;
    EXPECT_NE(report.find("12 Unable to create RPC client for NFS service on server '127.0.0.1'"),
              std::string::npos)
        << report;
}

}  // namespace
