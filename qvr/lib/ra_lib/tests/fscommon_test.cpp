// The common file messages, served by the test agent (whose handler passes
// them on) as the console sends them: file checks, chown, writing and
// reading files, canonical paths and kinds, node kinds and devices, the
// snapshot technology check.
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <filesystem>

#include "testutil/ra_console.h"

namespace {

// Builds a request of the given type whose "attr_file" attribute holds one string value per path,
// in the order given. Empty paths are added like the others, so the n-th result in a reply can be
// matched to the n-th path. The attribute is freed as soon as it has been added, so only the
// request is used afterwards.
gt_obj_t *files_request(const char *type, const std::vector<std::string> &files)
{
    gt_obj_t *req = request(type);
    gt_attr_t *a = gt_attr_new("attr_file", GT_STRING, nullptr, 0);
    for (const std::string &f : files)
        gt_attr_addstring(a, f.c_str());
    gt_obj_addattr(req, a);
    gt_attr_free(a);
    return req;
}

// Turns the values of an attribute into texts, so that string and integer attributes can be
// compared with the same kind of list: an integer 1 becomes "1". A missing attribute and one
// without values both give an empty list; a test that has to tell them apart calls gt_obj_findattr
// itself.
std::vector<std::string> strings_of(const gt_obj_t *obj, const char *name)
{
    std::vector<std::string> out;
    gt_attr_t *a = nullptr;
    if (!gt_obj_findattr(obj, &a, name))
        return out;
    gt_val_t *v = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_attr_nextval(a, &v, &cursor) && v)
        out.push_back(a->type == GT_STRING ? gt_val_getstring(v) : std::to_string(v->u.i));
    return out;
}

using Strings = std::vector<std::string>;

// An immutable file is one that even root can neither write nor chown.
bool set_immutable(const std::string &path, bool on)
{
    // Read-only access is enough to change inode flags, and it is the only way to open a file that
    // is already immutable, which clearing the flag needs.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The flags just read are changed in one bit and written back, so the file's other inode flags
    // survive. If the open or the read failed, ok is false and nothing is written.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Needs root: giving a file to another user and setting the immutable flag are both privileged.
// One agent serves all the requests, and the files made early are used again by later steps.
TEST(FsCommon, FileChecksReportPerFile)
{
    const std::string dir = testutil::make_real_temp_dir("fsc");
    write_bytes(dir + "/here", "x");
    Console console;
    ra_msg_t msg = ask(console, files_request("file exists", {dir + "/here", "", dir + "/gone"}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    gt_obj_t *obj = gt_objlist_first(msg.u.list);
    ASSERT_NE(obj, nullptr);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "fs_results");
    EXPECT_EQ(strings_of(obj, "name"), (Strings{dir + "/here", "", dir + "/gone"}));
    // The empty path gets its own "0" instead of being dropped, which would move the result of the
    // third path into second place.
    EXPECT_EQ(strings_of(obj, "results"), (Strings{"1", "0", "0"}));
    // obj points into the list inside msg, so nothing reads it after this call. Each reply in
    // these tests goes through the same call before msg is used again.
    xdr_ra_msg_t(&__xdr, &msg);

    // A missing path is gone; an existing file or empty directory is removed.
    mkdir((dir + "/empty").c_str(), 0755);
    msg = ask(console,
              files_request("delete files", {dir + "/gone", dir + "/here", dir + "/empty"}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(strings_of(gt_objlist_first(msg.u.list), "results"), (Strings{"1", "1", "1"}));
    xdr_ra_msg_t(&__xdr, &msg);
    // The results alone do not prove a removal, since a path that never existed also reports "1";
    // the file system is asked directly.
    EXPECT_NE(access((dir + "/here").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/empty").c_str(), F_OK), 0);

    // No "attr_file": 16/41.
    msg = ask(console, request("is writable"));
    // A request without the attribute fails as a whole, unlike an empty path inside the attribute,
    // which only gets a "0" among the results.
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 16);
    EXPECT_EQ(gt_error_reason(msg.u.error), 41);
    xdr_ra_msg_t(&__xdr, &msg);

    // chown: one user value for two existing files changes the first only.
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    write_bytes(dir + "/one", "1");
    write_bytes(dir + "/two", "2");
    gt_obj_t *req = files_request("chown files", {dir + "/one", dir + "/two"});
    gt_obj_setstring(req, "attr_user", "nobody");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    // Both files report "1" although only the first has a user value to go with it, so the results
    // cannot show which file changed. The two stat calls below do.
    EXPECT_EQ(strings_of(gt_objlist_first(msg.u.list), "results"), (Strings{"1", "1"}));
    xdr_ra_msg_t(&__xdr, &msg);
    struct stat st {};
    stat((dir + "/one").c_str(), &st);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    stat((dir + "/two").c_str(), &st);
    // The test process created this file, so its own effective user is still the owner if the
    // agent left the file alone.
    EXPECT_EQ(st.st_uid, geteuid());
    // A user the system does not know changes nothing and fails the file.
    req = files_request("chown files", {dir + "/two"});
    gt_obj_setstring(req, "attr_user", "krix-no-such-user");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    // An unknown user is a result of "0" inside a normal reply, not an error message.
    EXPECT_EQ(strings_of(gt_objlist_first(msg.u.list), "results"), (Strings{"0"}));
    xdr_ra_msg_t(&__xdr, &msg);
    stat((dir + "/two").c_str(), &st);
    EXPECT_EQ(st.st_uid, geteuid());

    write_bytes(dir + "/fixed", "f");
    // From here until the flag is cleared no assertion may leave the test, because an immutable
    // file cannot be deleted, even by root, and would stay behind in the temporary directory. The
    // two answers are therefore only stored now and compared after the flag is gone.
    ASSERT_TRUE(set_immutable(dir + "/fixed", true));
    msg = ask(console, files_request("is writable", {dir + "/one", dir + "/fixed", dir + "/gone"}));
    // The union member u.list is read only when the message is a reply. Any other kind gives an
    // empty list, which fails the comparison below without ending the test early.
    const Strings writable = msg.kind == RA_MSG_REPLY
                                 ? strings_of(gt_objlist_first(msg.u.list), "results")
                                 : Strings{};
    xdr_ra_msg_t(&__xdr, &msg);
    req = files_request("chown files", {dir + "/fixed"});
    gt_obj_setstring(req, "attr_user", "nobody");
    msg = ask(console, req);
    const Strings owned = msg.kind == RA_MSG_REPLY
                              ? strings_of(gt_objlist_first(msg.u.list), "results")
                              : Strings{};
    xdr_ra_msg_t(&__xdr, &msg);
    // Clears the flag before the stored answers are checked, so that a wrong answer still leaves a
    // file that can be removed.
    ASSERT_TRUE(set_immutable(dir + "/fixed", false));
    EXPECT_EQ(writable, (Strings{"1", "0", "0"}));
    EXPECT_EQ(owned, (Strings{"0"}));
    EXPECT_EQ(console.disconnect(), 0);
}

// Covers a new file, an existing file, a symbolic link, an empty file and a missing one, with the
// files checked on disk as well as through the replies.
TEST(FsCommon, WriteAndReadFiles)
{
    const std::string dir = testutil::make_real_temp_dir("fscw");
    Console console;
    gt_obj_t *req = files_request("write file", {dir + "/new.cfg"});
    gt_attr_t *content = gt_attr_new("file_content", GT_STRING, nullptr, 0);
    gt_attr_addstring(content, "first line\n");
    // Each value carries its own newline. The agent joins the values as they are, so the file has
    // two lines because the texts do, not because there are two values.
    gt_attr_addstring(content, "second line\n");
    gt_obj_addattr(req, content);
    gt_attr_free(content);
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(msg.u.list, nullptr);  // no list at all
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(testutil::read_file(dir + "/new.cfg"), "first line\nsecond line\n");
    struct stat st {};
    stat((dir + "/new.cfg").c_str(), &st);
    // The mask removes the file type bits and keeps the permission, set-user-ID, set-group-ID and
    // sticky bits. 0744 is full access for the owner and read access for everyone else.
    EXPECT_EQ(st.st_mode & 07777, 0744u);

    // An existing file keeps its mode; a link is not followed.
    write_bytes(dir + "/old.cfg", "old\n");
    // 0600 differs from the 0744 a new file gets, so a file that was replaced rather than
    // rewritten would show up in the mode check below.
    chmod((dir + "/old.cfg").c_str(), 0600);
    write_bytes(dir + "/target", "untouched\n");
    symlink((dir + "/target").c_str(), (dir + "/link").c_str());
    for (const std::string name : {"old.cfg", "link"}) {
        req = files_request("write file", {dir + "/" + name});
        gt_obj_setstring(req, "file_content", "replaced\n");
        msg = ask(console, req);
        // Only the link must be refused. The outcome for old.cfg is judged after the loop, by its
        // contents and its mode.
        if (name == "link") {
            ASSERT_EQ(msg.kind, RA_MSG_ERROR);
            EXPECT_EQ(gt_error_severity(msg.u.error), 4);
            EXPECT_EQ(gt_error_reason(msg.u.error), 43);
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(testutil::read_file(dir + "/old.cfg"), "replaced\n");
    stat((dir + "/old.cfg").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The error reply alone would not rule out a write through the link before the refusal, so the
    // target's contents are compared too.
    EXPECT_EQ(testutil::read_file(dir + "/target"), "untouched\n");

    // Lines come back one value each; an empty file gives no values.
    msg = ask(console, files_request("read file", {dir + "/new.cfg"}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    gt_obj_t *obj = gt_objlist_first(msg.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "file_content");
    // The values are the same two that were written above, each with its newline, so a file that
    // was read can be written back unchanged.
    EXPECT_EQ(strings_of(obj, "file_content"), (Strings{"first line\n", "second line\n"}));
    xdr_ra_msg_t(&__xdr, &msg);
    write_bytes(dir + "/empty", "");
    msg = ask(console, files_request("read file", {dir + "/empty"}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    gt_attr_t *lines = nullptr;
    // The attribute has to be present even for an empty file. strings_of gives an empty list for a
    // missing attribute as well, so its presence is asserted separately.
    ASSERT_TRUE(gt_obj_findattr(gt_objlist_first(msg.u.list), &lines, "file_content"));
    EXPECT_TRUE(strings_of(gt_objlist_first(msg.u.list), "file_content").empty());
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, files_request("read file", {dir + "/missing"}));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_STREQ(gt_error_text(msg.u.error),
                 ("Could not open " + dir + "/missing for reading.").c_str());
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// Counts the entries of the process's descriptor directory under /proc. Errors go to ec instead of
// being thrown: if the directory cannot be opened the count is 0, and if a step fails the loop
// stops with what it has counted so far.
int open_descriptors(pid_t pid)
{
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

// A new file is 0744 whatever the agent's umask; an empty value adds
// nothing; a write the device refuses is an error, never a written file;
// reading leaves no descriptor behind.
TEST(FsCommon, WrittenFilesTheirModeAndWhatWritingCannotDo)
{
    const std::string dir = testutil::make_real_temp_dir("fscm");
    // A child process inherits the umask, so the strict value is set just before the agent is
    // started. Under 077 a plain creation with mode 0744 would end up as 0700, which is what the
    // mode check below would catch.
    const mode_t saved = umask(077);
    Console console;
    // Restored at once, so that the files this process makes later are not affected. The agent
    // keeps the value it inherited.
    umask(saved);
    gt_obj_t *req = files_request("write file", {dir + "/script.sh"});
    gt_attr_t *content = gt_attr_new("file_content", GT_STRING, nullptr, 0);
    for (const char *line : {"#!/bin/sh\n", "", "exit 0\n"})
        gt_attr_addstring(content, line);
    gt_obj_addattr(req, content);
    gt_attr_free(content);
    ra_msg_t msg = ask(console, req);
    EXPECT_EQ(msg.kind, RA_MSG_REPLY);
    xdr_ra_msg_t(&__xdr, &msg);
    // Three values were sent and two lines arrive: the empty value in the middle does not become a
    // blank line.
    EXPECT_EQ(testutil::read_file(dir + "/script.sh"), "#!/bin/sh\nexit 0\n");
    struct stat st {};
    stat((dir + "/script.sh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0744u);

    // Linux lets /dev/full be opened for writing but fails each write with "no space left", so the
    // error arises while writing and not while opening.
    req = files_request("write file", {"/dev/full"});
    gt_obj_setstring(req, "file_content", "NAME=value\n");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 4);
    EXPECT_EQ(gt_error_reason(msg.u.error), 43);
    xdr_ra_msg_t(&__xdr, &msg);

    // Counted after the agent has already served requests, so descriptors it keeps open for the
    // session are part of the base. A single descriptor lost per read would make the second count
    // three higher.
    const int before = open_descriptors(console.agent.pid);
    for (int i = 0; i < 3; ++i) {
        msg = ask(console, files_request("read file", {dir + "/script.sh"}));
        EXPECT_EQ(msg.kind, RA_MSG_REPLY);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(open_descriptors(console.agent.pid), before);
    EXPECT_EQ(console.disconnect(), 0);
}

// The console's texts are UTF-8; a file the wizard writes or reads is the
// user's, in the code set of the agent's locale.
TEST(FsCommon, FilesAreWrittenAndReadInTheLocalesCodeSet)
{
    const std::string dir = testutil::make_real_temp_dir("fscl");
    // LC_ALL overrides the other locale variables, so the agent works in ISO-8859-1 whatever the
    // environment of the test is. The locale must be installed on the machine.
    AgentSetup latin1;
    latin1.env = {"LC_ALL=en_US.ISO-8859-1"};
    Console console(false, latin1);
    gt_obj_t *req = files_request("write file", {dir + "/written.cfg"});
    gt_obj_setstring(req, "file_content", "NAME=caf\xC3\xA9\n");
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    xdr_ra_msg_t(&__xdr, &msg);
    // The two UTF-8 bytes C3 A9 have become the single Latin-1 byte E9. If the text were copied
    // unconverted, the file would be one byte longer.
    EXPECT_EQ(testutil::read_file(dir + "/written.cfg"), "NAME=caf\xE9\n");

    write_bytes(dir + "/user.cfg", "\xE9t\xE9\nNAME=\xFC\n");
    msg = ask(console, files_request("read file", {dir + "/user.cfg"}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    // The opposite direction: each E9 comes back as C3 A9 and FC as C3 BC. The lines are still
    // split at the newlines, one value each.
    EXPECT_EQ(strings_of(gt_objlist_first(msg.u.list), "file_content"),
              (Strings{"\xC3\xA9t\xC3\xA9\n", "NAME=\xC3\xBC\n"}));
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(FsCommon, PathsKindsAndFixedAnswers)
{
    const std::string dir = testutil::make_real_temp_dir("fscp");
    write_bytes(dir + "/f", "x");
    mkdir((dir + "/d").c_str(), 0755);
    Console console;
    ra_msg_t msg = ask(console,
                       files_request("get_israw_fs_canon_path",
                                     {dir + "/d/../f", dir + "/d", "/dev/null", dir + "/missing"}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    gt_obj_t *obj = gt_objlist_first(msg.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "israw filesystem and cannon path");
    // A path that cannot be resolved gives an empty text in its place, so the list still lines up
    // with the four paths that were asked for.
    EXPECT_EQ(strings_of(obj, "canon path"), (Strings{dir + "/f", dir + "/d", "/dev/null", ""}));
    // In path order: 2 for the regular file, 1 for the directory, 0 for the character device and 1
    // again for the missing path. A 1 therefore does not show that a directory exists; here the
    // empty canonical path tells the two cases apart.
    EXPECT_EQ(strings_of(obj, "israw filesystem"), (Strings{"2", "1", "0", "1"}));
    xdr_ra_msg_t(&__xdr, &msg);

    msg = ask(console, files_request("get_canon_path", {dir + "/d/../f"}));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    obj = gt_objlist_first(msg.u.list);
    EXPECT_EQ(strings_of(obj, "canon path"), (Strings{dir + "/f"}));
    gt_attr_t *kinds = nullptr;
    // This message type returns the paths only. The kinds belong to the combined request above.
    EXPECT_FALSE(gt_obj_findattr(obj, &kinds, "israw filesystem"));
    xdr_ra_msg_t(&__xdr, &msg);

    // A path starting with a blank fails the whole request with reason 34, while a path that is
    // merely missing gets an empty value in a normal reply.
    msg = ask(console, files_request("get_canon_path", {" leading blank"}));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_reason(msg.u.error), 34);
    xdr_ra_msg_t(&__xdr, &msg);

    // A missing node is a kind of its own in a normal reply, so the caller needs no error handling
    // to learn that nothing is there.
    struct Row {
        std::string path;
        const char *kind;
    } rows[] = {{dir + "/d", "result_node_is_directory"},
                {dir + "/f", "result_node_is_regular"},
                {"/dev/null", "result_node_is_other"},
                {dir + "/missing", "result_node_is_not_found"}};
    for (const Row &row : rows) {
        gt_obj_t *req = request("get node type");
        gt_obj_setstring(req, "node_path", row.path.c_str());
        msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_REPLY);
        EXPECT_STREQ(gt_obj_getstring(gt_objlist_first(msg.u.list), "node_type"), row.kind);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    struct stat st {};
    stat(dir.c_str(), &st);
    for (const std::string &path : {dir, dir + "/missing"}) {
        gt_obj_t *req = request("get node device num");
        gt_obj_setstring(req, "node_path", path.c_str());
        msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_REPLY);
        // The attribute holds a 32-bit integer, so the expected device number is narrowed in the
        // same way before the comparison. A missing path answers -1, again in a normal reply.
        EXPECT_EQ(gt_obj_getint(gt_objlist_first(msg.u.list), "node_device_num"),
                  path == dir ? static_cast<int32_t>(st.st_dev) : -1);
        xdr_ra_msg_t(&__xdr, &msg);
    }

    // The answer's name appears in three places: as the value of "name", as the object type, and
    // as the name of the attribute that holds the value. All three are checked against the same
    // text.
    struct Fixed {
        const char *type;
        const char *name;
        const char *value;
    } fixed[] = {{"get OS Type", "OS Type", "Unix"},
                 {"get Default QVR lib dir", "default_qvr_lib_dir", "/usr/lib/qvr"}};
    for (const Fixed &f : fixed) {
        msg = ask(console, request(f.type));
        ASSERT_EQ(msg.kind, RA_MSG_REPLY);
        obj = gt_objlist_first(msg.u.list);
        EXPECT_STREQ(gt_obj_getstring(obj, "name"), f.name);
        EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), f.name);
        EXPECT_STREQ(gt_obj_getstring(obj, f.name), f.value);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    msg = ask(console, request("get CWD"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    const std::string agent = RA_TEST_AGENT;
    // The expected answer is the directory of the agent program with its final slash: a program at
    // /a/b/agent gives "/a/b/". The + 1 is what keeps the slash.
    EXPECT_EQ(gt_obj_getstring(gt_objlist_first(msg.u.list), "CWD"),
              agent.substr(0, agent.rfind('/') + 1));
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// The first two names are accepted without a file of that name being made here; "Marked" is
// accepted once a file with its name lies in the agent's "res" directory.
TEST(FsCommon, SnapshotTechnologies)
{
    Console console;
    // The directory and the marker file are made after the agent was started, so the agent has to
    // look for them when the request arrives.
    const std::string res = console.agent.dir + "/res";
    mkdir(res.c_str(), 0755);
    // An empty file is enough: its presence counts, not its contents.
    write_bytes(res + "/Marked", "");
    struct Row {
        const char *name;
        bool supported;
    } rows[] = {{"MaxvaneV3", true},
                {"Guardvane", true},
                {"Marked", true},
                {"Unmarked", false},
                {"../res/Marked", false}};
    for (const Row &row : rows) {
        gt_obj_t *req = request("is compatible scm");
        gt_obj_setstring(req, "scm to search", row.name);
        ra_msg_t msg = ask(console, req);
        // The last row leads back to the existing marker, since res/../res/Marked is res/Marked.
        // It must be refused all the same: a name may not work as a path.
        ASSERT_EQ(msg.kind, row.supported ? RA_MSG_REPLY : RA_MSG_ERROR) << row.name;
        if (!row.supported) {
            EXPECT_EQ(gt_error_severity(msg.u.error), 4);
            EXPECT_EQ(gt_error_reason(msg.u.error), 43);
            const std::string text = gt_error_text(msg.u.error);
            EXPECT_NE(text.find(std::string("snapshot backups with '") + row.name + "'"),
                      std::string::npos)
                << text;
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    ra_msg_t msg = ask(console, request("is compatible scm"));
    // A request that names no technology fails with the same reason, 43, as an unsupported one,
    // not with the 41 that a missing "attr_file" gives.
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_reason(msg.u.error), 43);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

}  // namespace
