// The browsing messages served to the test agent as the console sends them:
// directory listings (entries, device directories, parts of 1000, the
// agent's user's rights), "/" and the mount table, making and removing
// directories, and the errors of each.
#include <pwd.h>

#include <set>

#include "messages/attrlist.h"
#include "testutil/ra_console.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

gt_obj_t *list_request(const std::string &dir)
{
    gt_obj_t *req = request("list files");
    gt_obj_setstring(req, "dir", dir.c_str());
    return req;
}

// The vector holds pointers into the message's list, not copies, so they must be used before
// xdr_ra_msg_t is called on that message.
std::vector<gt_obj_t *> objects(gt_objlist_t list)
{
    std::vector<gt_obj_t *> out;
    gt_obj_t *obj = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    // Either a false return or a null object ends the walk, so a null never reaches the vector.
    while (gt_objlist_next(list, &obj, &cursor) && obj)
        out.push_back(obj);
    return out;
}

// An object without a name is passed over, and the first match wins. The nullptr for "no such
// entry" is itself a result: the tests use it to show that an entry was left out.
gt_obj_t *by_name(gt_objlist_t list, const char *name)
{
    for (gt_obj_t *obj : objects(list))
        if (const char *n = gt_obj_getstring(obj, "name"); n && strcmp(n, name) == 0)
            return obj;
    return nullptr;
}

// A device serial file: an attribute list in its XDR form.
std::string serial_bytes(const char *path_id, const char *datazone_id)
{
    attr *list = nullptr;
    attrlist_set(&list, "path id", path_id);
    attrlist_set(&list, "datazone id", datazone_id);
    // The buffer bounds the encoding: a list that needs more than 4096 bytes makes the encoder
    // fail, which the expectation on it reports.
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_attrlist_p(&x, &list));
    // XDR_GETPOS is the number of bytes encoded so far, so the file gets only those and not the
    // zeros that fill the rest of the buffer. It has to be read before the stream is used for
    // anything else.
    const std::string out(buf.data(), XDR_GETPOS(&x));
    attrlist_free(list);
    return out;
}

// One directory holds a plain file, an empty directory and a directory with device files, so each
// object type has one entry. The same directory is then listed without the serial check, which
// makes the request attribute the only difference between "device" and "dir".
TEST(RaFslib, ListsEntriesWithTheirKindsAndDevices)
{
    const std::string dir = testutil::make_temp_dir("rafs");
    write_bytes(dir + "/plain", "12345");
    mkdir((dir + "/sub").c_str(), 0755);
    mkdir((dir + "/dev1").c_str(), 0755);
    write_bytes(dir + "/dev1/.qvr_serial", serial_bytes("P-17", "DZ-4"));
    write_bytes(dir + "/dev1/volhdr", "");
    Console console;
    gt_obj_t *req = list_request(dir);
    // This attribute asks for the device check; the second listing leaves it out.
    gt_obj_setint(req, "check dev serial", 1);
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(objects(msg.u.list).size(), 3u);
    gt_obj_t *plain = by_name(msg.u.list, "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(gt_obj_getstring(plain, "object_type"), "file");
    gt_val_t *size = nullptr;
    ASSERT_TRUE(gt_obj_firstval(plain, "size", &size));
    EXPECT_EQ(size->type, GT_ULONG);
    // The 8 is the width of the stored number, not the file's size; the size is the 5 read out
    // below for "12345".
    EXPECT_EQ(gt_val_size(size), 8u);
    uint64_t bytes = 0;
    gt_val_get(size, GT_ULONG, &bytes);
    EXPECT_EQ(bytes, 5u);
    // Entries of a named directory carry no "filesystem type", unlike those of "/" and of the
    // mount table in the tests below.
    EXPECT_EQ(gt_obj_getstring(plain, "filesystem type"), nullptr);
    EXPECT_STREQ(gt_obj_getstring(by_name(msg.u.list, "sub"), "object_type"), "dir");
    gt_obj_t *dev = by_name(msg.u.list, "dev1");
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(gt_obj_getstring(dev, "object_type"), "device");
    EXPECT_STREQ(gt_obj_getstring(dev, "path id"), "P-17");
    EXPECT_STREQ(gt_obj_getstring(dev, "datazone id"), "DZ-4");
    gt_attr_t *label = nullptr;
    // The label is present but empty: the attribute must be found, while asking for its first
    // value must give nothing.
    ASSERT_TRUE(gt_obj_findattr(dev, &label, "label"));
    gt_val_t *first = nullptr;
    EXPECT_FALSE(gt_attr_firstval(label, &first) && first);
    // Frees the reply, and with it what plain, dev, size and label point to. It has to come before
    // msg is assigned again, or the list would be lost.
    xdr_ra_msg_t(&__xdr, &msg);

    // Without the check a device directory is a directory.
    msg = ask(console, list_request(dir));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_STREQ(gt_obj_getstring(by_name(msg.u.list, "dev1"), "object_type"), "dir");
    EXPECT_EQ(gt_obj_getstring(by_name(msg.u.list, "dev1"), "path id"), nullptr);
    xdr_ra_msg_t(&__xdr, &msg);

    // A directory that is not there: message 182681 naming it.
    msg = ask(console, list_request(dir + "/missing"));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    // The text may be null, and building a std::string from a null pointer is undefined, so an
    // empty string stands in and the search below fails with a readable message.
    const std::string text = gt_error_text(msg.u.error) ? gt_error_text(msg.u.error) : "";
    EXPECT_NE(text.find("Unable to open directory '" + dir + "/missing'"), std::string::npos)
        << text;
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// With 1500 files one full part and one shorter final reply are enough to show the limit. The same
// directory is then asked for without "message async" and must come whole in a single reply.
TEST(RaFslib, LargeDirectoriesComeInPartsOfAThousand)
{
    const std::string dir = testutil::make_temp_dir("rafsbig");
    for (int i = 0; i < 1500; ++i)
        close(open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
    Console console;
    gt_obj_t *req = list_request(dir);
    gt_obj_setstring(req, "message async", "Yes");
    ASSERT_TRUE(console.send(req));
    std::vector<int> sizes;
    std::set<std::string> names;
    for (;;) {
        ra_msg_t msg = console.receive();
        // Kind -1 is neither a part nor a reply; without this check the loop would take it for the
        // final message.
        ASSERT_NE(msg.kind, -1);
        for (gt_obj_t *obj : objects(msg.u.list))
            names.insert(gt_obj_getstring(obj, "name"));
        // The count and the kind are taken while the message is still alive, as the next step
        // frees it.
        const int n = static_cast<int>(objects(msg.u.list).size());
        const bool part = msg.kind == RA_MSG_PARTIAL;
        xdr_ra_msg_t(&__xdr, &msg);
        // The sign records the kind: a part is stored as its count and the final message as the
        // negative of it. 1000 entries in a part and 500 in the reply give {1000, -500}, so a
        // single comparison checks the counts, the kinds and their order.
        sizes.push_back(part ? n : -n);
        if (!part)
            break;
        // Each part is answered before the next receive; the final message gets no answer, since
        // the loop has ended by then.
        ASSERT_TRUE(console.answer(false));
    }
    EXPECT_EQ(sizes, (std::vector<int>{1000, -500}));
    // The set drops repeats, so 1500 distinct names out of 1000 + 500 entries mean that no entry
    // was sent twice or lost between the parts.
    EXPECT_EQ(names.size(), 1500u);

    ra_msg_t msg = ask(console, list_request(dir));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(objects(msg.u.list).size(), 1500u);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// A directory of 200,000 entries: the listing stops there with 144334, after
// the parts before it, each answered; never a reply the console would take
// for the whole directory.
TEST(RaFslib, TwoHundredThousandEntriesEndTheListingWithItsError)
{
    const std::string dir = testutil::make_temp_dir("rafshuge");
    for (int i = 0; i < 200000; ++i)
        close(open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
    Console console;
    gt_obj_t *req = list_request(dir);
    gt_obj_setstring(req, "message async", "Yes");
    ASSERT_TRUE(console.send(req));
    int parts = 0;
    // Declared outside the loop because the message that ends it is examined, and freed,
    // afterwards.
    ra_msg_t msg{};
    for (;;) {
        msg = console.receive();
        ASSERT_NE(msg.kind, -1);
        // Whatever is not a part ends the loop, so a plain reply would also get here and then fail
        // the check for an error below.
        if (msg.kind != RA_MSG_PARTIAL)
            break;
        EXPECT_EQ(objects(msg.u.list).size(), 1000u);
        xdr_ra_msg_t(&__xdr, &msg);
        ++parts;
        ASSERT_TRUE(console.answer(false));
    }
    // 199 parts of 1000 are 199,000 entries. The last thousand is never delivered: the error comes
    // in place of the part that would bring the count to 200,000.
    EXPECT_EQ(parts, 199);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_STREQ(gt_error_text(msg.u.error),
                 "Expanding this directory has stopped because the result has too many entries");
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
    testutil::remove_tree(dir);
}

// Both listings come from the machine the test runs on, so apart from "tmp" the checks are on the
// form of the entries and not on their names. The next test gives the agent a table of its own to
// check exact names and order.
TEST(RaFslib, RootAndMountTable)
{
    Console console;
    // No "dir": "/" on the local host, whatever "is_nfs" says.
    gt_obj_t *req = request("list files");
    gt_obj_setbool(req, "is_nfs", 1);
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    const auto root = objects(msg.u.list);
    EXPECT_NE(by_name(msg.u.list, "tmp"), nullptr);
    for (gt_obj_t *obj : root)
        EXPECT_STREQ(gt_obj_getstring(obj, "filesystem type"), "unix");
    xdr_ra_msg_t(&__xdr, &msg);

    req = request("list files");
    gt_obj_setstring(req, "list fstab", "");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    for (gt_obj_t *obj : objects(msg.u.list)) {
        const std::string name = gt_obj_getstring(obj, "name");
        const std::string type = gt_obj_getstring(obj, "object_type");
        EXPECT_TRUE(type == "disk" || type == "mount point") << type;
        // Only the root itself may end in "/".
        EXPECT_TRUE(name == "/" || name.back() != '/') << name;
        EXPECT_STREQ(gt_obj_getstring(obj, "filesystem type"), "unix");
        gt_attr_t *critical = nullptr;
        // This holds both ways: a disk must have "critical_vol" and a mount point must not.
        EXPECT_EQ(gt_obj_findattr(obj, &critical, "critical_vol") != 0, type == "disk") << name;
    }
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// A mount table of the agent's own (under its system root): the local file
// systems as disks, then the other mount points, each once, in the order of
// the mount list (which runs in reverse file order), trailing "/" cut.
TEST(RaFslib, MountTableInItsOrderOnce)
{
    const std::string root = testutil::make_temp_dir("rafstab");
    mkdir((root + "/etc").c_str(), 0755);
    // The table has a doubled trailing slash, a network mount between two local ones and a
    // repeated /data line, so that cutting, grouping and dropping repeats all show in one answer.
    const std::string table = "/dev/sda1 / ext4 defaults 0 1\n"
                              "/dev/sda2 /data// ext4 defaults 0 2\n"
                              "srv:/export /mnt/share nfs defaults 0 0\n"
                              "/dev/sda3 /var ext4 defaults 0 2\n"
                              "/dev/sda2 /data// ext4 defaults 0 2\n";
    write_bytes(root + "/etc/fstab", table);
    write_bytes(root + "/etc/mtab", table);
    AgentSetup setup;
    setup.env = {"KRIX_SYSROOT=" + root};
    Console console(false, setup);
    // Each call sends a new request to the same agent. The checks inside are EXPECT ones because
    // googletest's ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    auto listed = [&] {
        gt_obj_t *req = request("list files");
        gt_obj_setstring(req, "list fstab", "");
        ra_msg_t msg = ask(console, req);
        EXPECT_EQ(msg.kind, RA_MSG_REPLY);
        std::vector<std::string> seen;
        for (gt_obj_t *obj : objects(msg.u.list)) {
            const std::string type = gt_obj_getstring(obj, "object_type");
            seen.push_back(type + " " + gt_obj_getstring(obj, "name"));
            EXPECT_STREQ(gt_obj_getstring(obj, "filesystem type"), "unix") << seen.back();
            gt_val_t *critical = nullptr;
            // True only when the attribute has a value, which makes it safe to read critical in
            // the branch below.
            const bool has = gt_obj_firstval(obj, "critical_vol", &critical) && critical;
            EXPECT_EQ(has, type == "disk") << seen.back();
            if (has) {
                EXPECT_EQ(gt_val_getint(critical), 0) << seen.back();
            }
        }
        xdr_ra_msg_t(&__xdr, &msg);
        return seen;
    };
    // Read from the bottom, the table gives /data, /var, /mnt/share, / and /data again. The second
    // /data is dropped, and the network mount moves behind the local file systems, which leaves
    // /data, /var, /, /mnt/share.
    EXPECT_EQ(listed(), (std::vector<std::string>{"disk /data", "disk /var", "disk /",
                                                  "mount point /mnt/share"}));
    // A file system mounted since is in the next answer.
    write_bytes(root + "/etc/fstab", table + "/dev/sda4 /srv ext4 defaults 0 2\n");
    write_bytes(root + "/etc/mtab", table + "/dev/sda4 /srv ext4 defaults 0 2\n");
    // The added line is the last of the table, so /srv comes first. The agent has not been
    // restarted, so the answer shows that it does not hold on to the table of its first answer.
    EXPECT_EQ(listed(), (std::vector<std::string>{"disk /srv", "disk /data", "disk /var", "disk /",
                                                  "mount point /mnt/share"}));
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(RaFslib, MakeAndDeleteDirectories)
{
    const std::string dir = testutil::make_temp_dir("rafsmk");
    Console console;
    gt_obj_t *req = request("make dir");
    // Neither "a" nor "a/b" exists yet, so the one request has to make the parents as well.
    gt_obj_setstring(req, "dir", (dir + "/a/b/c").c_str());
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    xdr_ra_msg_t(&__xdr, &msg);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask leaves out the file type bits, so only the permissions are compared.
    EXPECT_EQ(st.st_mode & 0777, 0711u);

    // A device path with "skyfs" and "..": refused, nothing made.
    req = request("make dir");
    gt_obj_setstring(req, "dir", (dir + "/skyfs/../x").c_str());
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    const std::string text = gt_error_text(msg.u.error) ? gt_error_text(msg.u.error) : "";
    EXPECT_NE(text.find("forbidden strings"), std::string::npos) << text;
    xdr_ra_msg_t(&__xdr, &msg);
    // With ".." resolved the refused path would be "x" directly under dir, so this is where a
    // directory made in spite of the error would appear.
    EXPECT_NE(access((dir + "/x").c_str(), F_OK), 0);

    // The file makes the deepest directory non-empty, and the request names only the top one, so
    // the deletion has to work through the whole tree.
    write_bytes(dir + "/a/b/c/file", "x");
    req = request("delete dir");
    gt_obj_setstring(req, "dir", (dir + "/a").c_str());
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_NE(access((dir + "/a").c_str(), F_OK), 0);

    // Without "dir": the out-of-memory error of the framework.
    for (const char *type : {"make dir", "delete dir"}) {
        // Both requests go to the same agent, so the second also shows that the first error did
        // not end the session.
        msg = ask(console, request(type));
        ASSERT_EQ(msg.kind, RA_MSG_ERROR) << type;
        EXPECT_EQ(gt_error_severity(msg.u.error), 16) << type;
        EXPECT_EQ(gt_error_reason(msg.u.error), 24) << type;
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

// After "open remote share" as nobody, the listing holds only what nobody
// may read, and marks what it may read but not write.
TEST(RaFslib, ListingFollowsTheAgentsUser)
{
    // Root is needed to give a file to another user and for the agent to change its user; the
    // library stands in for the system's PAM setup. Without either the test is skipped, not
    // failed.
    if (access("/usr/lib/x86_64-linux-gnu/libpam_wrapper.so", R_OK) != 0 || geteuid() != 0)
        GTEST_SKIP() << "needs libpam-wrapper and root";
    const std::string dir = testutil::make_temp_dir("rafsuser");
    // The user nobody needs read and search permission on the directory itself, or the listing
    // would fail before any file's mode mattered.
    chmod(dir.c_str(), 0755);
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    write_bytes(dir + "/mine", "m");
    // Ownership and mode set the three cases: "mine" belongs to nobody and is writable by its
    // owner, "readable" stays with root and gives others read only, and "secret" gives others
    // nothing.
    chown((dir + "/mine").c_str(), nobody->pw_uid, nobody->pw_gid);
    chmod((dir + "/mine").c_str(), 0644);
    write_bytes(dir + "/readable", "r");
    chmod((dir + "/readable").c_str(), 0644);
    write_bytes(dir + "/secret", "s");
    chmod((dir + "/secret").c_str(), 0600);
    Console console(false, pam_setup());
    gt_obj_t *req = switch_request("nobody", "right");
    // The request is built as a user switch, for its user and password, and is then given the
    // message type of the share.
    gt_obj_setstring(req, "message type", "open remote share");
    gt_obj_setstring(req, "dir", "share");
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    xdr_ra_msg_t(&__xdr, &msg);

    // Sent over the same connection, so the agent that lists is the one that has just changed its
    // user.
    msg = ask(console, list_request(dir));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(objects(msg.u.list).size(), 2u);
    ASSERT_NE(by_name(msg.u.list, "mine"), nullptr);
    EXPECT_EQ(gt_obj_getbool(by_name(msg.u.list, "mine"), "read_only"), 0);
    ASSERT_NE(by_name(msg.u.list, "readable"), nullptr);
    EXPECT_EQ(gt_obj_getbool(by_name(msg.u.list, "readable"), "read_only"), 1);
    EXPECT_EQ(by_name(msg.u.list, "secret"), nullptr);
    xdr_ra_msg_t(&__xdr, &msg);

    // Missing attributes of the share.
    req = request("open remote share");
    gt_obj_setstring(req, "remote user", "nobody");
    // The request names the user but carries neither a password nor a "dir".
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 2);
    EXPECT_EQ(gt_error_reason(msg.u.error), 41);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

}  // namespace
