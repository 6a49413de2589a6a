// The browsing messages over NFS against Debian's nfs-ganesha, served to the
// test agent as the console sends them: an NFS "open remote share", a listing
// of the export with a device directory, making and removing a directory,
// the refusals, and "disconnect" closing the connection.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "messages/attrlist.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testutil/ganesha_fixture.h"
// The console's helpers this program does not call are not a fault here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "testutil/ra_console.h"
#pragma GCC diagnostic pop

namespace {

// Collects the list's objects in order so that they can be counted and searched. The pointers
// still belong to the list and must not be used once the message holding it has been released.
std::vector<gt_obj_t *> objects(gt_objlist_t list)
{
    std::vector<gt_obj_t *> out;
    gt_obj_t *obj = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_objlist_next(list, &obj, &cursor) && obj)
        out.push_back(obj);
    return out;
}

// Returns the first object with this name, or null if there is none. Objects without a "name" are
// passed over. The result is borrowed from the list.
gt_obj_t *by_name(gt_objlist_t list, const char *name)
{
    for (gt_obj_t *obj : objects(list))
        if (const char *n = gt_obj_getstring(obj, "name"); n && std::strcmp(n, name) == 0)
            return obj;
    return nullptr;
}

// Encodes a one-entry attribute list in XDR form, the contents this test gives a device's serial
// file. The list must fit the 4096-byte buffer, or the encoding fails and the expectation reports
// it.
std::string serial_bytes(const char *path_id)
{
    attr *list = nullptr;
    attrlist_set(&list, "path id", path_id);
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_attrlist_p(&x, &list));
    // Only the bytes the encoder has written are kept, not the rest of the buffer. The length is
    // passed explicitly because XDR data contains zero bytes.
    const std::string out(buf.data(), XDR_GETPOS(&x));
    attrlist_free(list);
    return out;
}

// Adds the directory and the "is_nfs" flag that the requests in this file share.
gt_obj_t *nfs_request(const char *type, const std::string &dir)
{
    gt_obj_t *req = request(type);
    gt_obj_setstring(req, "dir", dir.c_str());
    gt_obj_setbool(req, "is_nfs", 1);
    return req;
}

// The name of the effective user, which is the user the test's files belong to. Falls back to
// "root" when the user has no entry in the password database.
std::string me()
{
    const passwd *pw = getpwuid(geteuid());
    return pw && pw->pw_name ? pw->pw_name : "root";
}

// Builds a complete share request for dir, normally in the form "host:path". The refusal test
// passes a bare path or deletes the user to make a request with exactly one thing missing.
gt_obj_t *share_request(const std::string &dir)
{
    gt_obj_t *req = nfs_request("open remote share", dir);
    gt_obj_setstring(req, "remote user", me().c_str());
    // Enciphered as the console sends it.
    const std::string cipher = openssl_encipher("unused");
    // Sent as opaque bytes with a length, because cipher text may contain zero bytes that would
    // end a string early.
    gt_obj_setopaque(req, "password", cipher.data(), static_cast<uint32_t>(cipher.size()));
    // The "server_encr" list names the attributes that are enciphered. Only the names matter, so
    // the value is left empty.
    gt_attrlist_t names = nullptr;
    gt_attrlist_addstring(&names, "password", "");
    gt_attrlist_addlist(&req->meta, "server_encr", names);
    gt_attrlist_free(names);
    return req;
}

// Each test gets a server of its own, which is destroyed with the fixture. The export is a local
// directory, so a test can prepare it and check the results without going through NFS.
class RaFslibNfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRIX_GANESHA_REQUIRE();
        server_ = std::make_unique<testganesha::Server>(testganesha::Config{});
        // A fatal failure in SetUp keeps the test body from running, so no request is sent to a
        // server that did not start.
        ASSERT_TRUE(server_->start()) << server_->error();
    }
    std::string exported() const { return server_->export_path(); }
    std::unique_ptr<testganesha::Server> server_;
};

TEST_F(RaFslibNfs, ListsMakesAndDeletesOverTheShare)
{
    const std::string top = exported() + "/top";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    write_bytes(top + "/plain", "12345");
    ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/dev1").c_str(), 0755), 0);
    // dev1 gets a serial file and a "volhdr" beside it, while sub stays empty. Both are plain
    // directories on disk, so the different types in the listing come from what is inside them.
    write_bytes(top + "/dev1/.qvr_serial", serial_bytes("P-17"));
    write_bytes(top + "/dev1/volhdr", "");
    Console console;

    // Before any share: the request fails and the agent serves on.
    ra_msg_t msg = ask(console, nfs_request("list files", top));
    EXPECT_EQ(msg.kind, RA_MSG_ERROR);
    xdr_ra_msg_t(&__xdr, &msg);

    msg = ask(console, share_request("127.0.0.1:" + exported()));
    // The error text is read only when the message is an error, since the reply and the error
    // share a union.
    ASSERT_EQ(msg.kind, RA_MSG_REPLY)
        << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
    xdr_ra_msg_t(&__xdr, &msg);

    gt_obj_t *req = nfs_request("list files", top);
    // Asks for the serial file to be read, which is where the "path id" checked below comes from.
    gt_obj_setint(req, "check dev serial", 1);
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY)
        << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
    // Exactly the three entries made above: "." and ".." are not listed, and neither are the files
    // inside dev1.
    EXPECT_EQ(objects(msg.u.list).size(), 3u);
    gt_obj_t *plain = by_name(msg.u.list, "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(gt_obj_getstring(plain, "object_type"), "file");
    gt_val_t *size = nullptr;
    ASSERT_TRUE(gt_obj_firstval(plain, "size", &size));
    uint64_t bytes = 0;
    // The size is fetched as a 64-bit value. It is 5, the length of "12345".
    gt_val_get(size, GT_ULONG, &bytes);
    EXPECT_EQ(bytes, 5u);
    EXPECT_STREQ(gt_obj_getstring(by_name(msg.u.list, "sub"), "object_type"), "dir");
    gt_obj_t *dev = by_name(msg.u.list, "dev1");
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(gt_obj_getstring(dev, "object_type"), "device");
    // The text has gone through serial_bytes, the file on the export and the agent's decoding, and
    // comes back unchanged.
    EXPECT_STREQ(gt_obj_getstring(dev, "path id"), "P-17");
    gt_attr_t *label = nullptr;
    EXPECT_TRUE(gt_obj_findattr(dev, &label, "label"));
    xdr_ra_msg_t(&__xdr, &msg);

    // "make dir" over NFS makes one directory (no missing parents); "delete
    // dir" removes it again. The server's own tree shows both.
    msg = ask(console, nfs_request("make dir", top + "/made"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY)
        << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
    xdr_ra_msg_t(&__xdr, &msg);
    struct stat st {};
    // Looks at the exported directory directly, so the check does not depend on the agent's own
    // view of the share.
    ASSERT_EQ(stat((top + "/made").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    msg = ask(console, nfs_request("make dir", top + "/no/such/parent"));
    EXPECT_EQ(msg.kind, RA_MSG_ERROR);
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, nfs_request("delete dir", top + "/made"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY)
        << (msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : "no envelope");
    xdr_ra_msg_t(&__xdr, &msg);
    // stat must fail now: the directory is gone from the server's tree, not just from a listing.
    EXPECT_NE(stat((top + "/made").c_str(), &st), 0);

    // A missing directory is the NFS client's error, never an empty listing.
    msg = ask(console, nfs_request("list files", top + "/gone"));
    EXPECT_EQ(msg.kind, RA_MSG_ERROR);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(RaFslibNfs, AShareWithoutHostOrUserIsRefused)
{
    Console console;
    // The path has no "host:" in front, so there is no server to connect to; the user is present.
    gt_obj_t *no_host = share_request(exported());
    gt_obj_t *no_user = share_request("127.0.0.1:" + exported());
    gt_attr_t *user = nullptr;
    ASSERT_TRUE(gt_obj_findattr(no_user, &user, "remote user"));
    // Removed from an otherwise complete request, so the missing user is the only possible reason
    // for the refusal.
    gt_obj_delattr(no_user, user);
    for (gt_obj_t *req : {no_host, no_user}) {
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_ERROR);
        // Both requests must fail with severity 2 and reason 41, and the agent must go on serving,
        // since the same console opens real shares next.
        EXPECT_EQ(gt_error_severity(msg.u.error), 2);
        EXPECT_EQ(gt_error_reason(msg.u.error), 41);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // A second share replaces the first; "disconnect" closes it.
    for (int i = 0; i < 2; ++i) {
        ra_msg_t msg = ask(console, share_request("127.0.0.1:" + exported()));
        EXPECT_EQ(msg.kind, RA_MSG_REPLY);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

}  // namespace
