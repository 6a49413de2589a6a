// The file calls without a server: argument and descriptor checks, the path
// rule, seeking, and, through the COMPOUND double, what the NFSv4
// dispatchers send (access bits, truncation, stable writes, the flush
// before CLOSE) and the statuses a server rarely sends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "libqxnfs/nfs_file.h"
#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_state.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/tests/nfs_v4_double.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjtime.h"

namespace {

using v4double::sys_errno;

// Gives an empty string both for no error and for an error without text, so it can be streamed
// into a failure message without a check.
std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// Builds an NFSv4 handle from separate C heap blocks for struct and bytes, with the length kept
// apart because there is no NUL. The tests hand it to nfs_fh_add_v4 and do not free it afterwards.
nfs_fh4 *new_fh4(const std::string &bytes)
{
    auto *fh = static_cast<nfs_fh4 *>(std::calloc(1, sizeof(nfs_fh4)));
    fh->nfs_fh4_len = static_cast<uint32_t>(bytes.size());
    fh->nfs_fh4_val = static_cast<char *>(std::malloc(bytes.size()));
    std::memcpy(fh->nfs_fh4_val, bytes.data(), bytes.size());
    return fh;
}

// The NFSv3 counterpart, whose length and bytes sit one level deeper, in the data member.
nfs_fh3 *new_fh3(const std::string &bytes)
{
    auto *fh = static_cast<nfs_fh3 *>(std::calloc(1, sizeof(nfs_fh3)));
    fh->data.data_len = static_cast<uint32_t>(bytes.size());
    fh->data.data_val = static_cast<char *>(std::malloc(bytes.size()));
    std::memcpy(fh->data.data_val, bytes.data(), bytes.size());
    return fh;
}

// A connection of each version with one file in its tree, and the
// descriptor hooks of the file calls.
class FileCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks are global. They are saved before nfs_file_hooks is called so that TearDown
        // can put them back for other tests.
        saved_ = Nfs_state_ops;
        ASSERT_EQ(nfs_lib_init(), nullptr);
        nfs_file_hooks();
        v4_ = nfs_conn_create();
        v4_->host = strdup("server");
        v4_->version = 4;
        v4_->read_size = v4_->write_size = 32768;
        // No server grants an identity here, so the client id and the session are filled in by
        // hand. WritesWithoutAnIdentityFailWithoutSending shows what happens when the client is
        // missing.
        create_nfsclient(&v4_->v4_client);
        v4_->v4_client->minor_version = 1;
        v4_->v4_client->client_id = 0x5555;
        std::memcpy(v4_->v4_client->session_id, "the-session-0001", NFS4_SESSIONID_SIZE);
        v3_ = nfs_conn_create();
        v3_->host = strdup("server");
        v3_->version = 3;
        v3_->read_size = v3_->write_size = 32768;
        nfs_timed_attr4 a4{};
        a4.attrs.type = 1;
        // The NFSv4 file has 1000 bytes and the NFSv3 one 500, so a result that depends on the
        // size shows which node's attributes it came from.
        a4.attrs.size = 1000;
        nfs_timed_attr3 a3{};
        a3.attrs.type = NF3REG;
        a3.attrs.size = 500;
        {
            qj_guard g(v4_->record_mutex);
            ASSERT_EQ(nfs_fh_add_v4(v4_, nullptr, "/exp/f4", new_fh4("fh:f4"), &a4, &file4_),
                      nullptr);
            // The node is returned locked; it is unlocked while the record mutex is still held.
            qj_mutex_unlock(file4_->mutex);
        }
        {
            qj_guard g(v3_->record_mutex);
            ASSERT_EQ(nfs_fh_add(v3_, nullptr, "/exp/f3", new_fh3("fh:f3"), &a3, &file3_), nullptr);
            qj_mutex_unlock(file3_->mutex);
        }
    }
    void TearDown() override
    {
        // Descriptors go first because they refer to nodes of the trees destroyed next. Tests may
        // therefore leave descriptors open when they end.
        for (int32_t fd = 0; fd < NFS_FD_COUNT; ++fd)
            if (nfs_fd_entry *e = nfs_fd_lookup(fd))
                nfs_fd_remove(e);
        for (nfs_conn *c : {v4_, v3_}) {
            {
                qj_guard g(c->record_mutex);
                // The trees are destroyed under the record mutex, in a scope of its own so that
                // the guard is gone before the connection that holds the mutex is destroyed.
                nfs_fh_trees_destroy(c);
            }
            destroy_nfsclient(c->v4_client);
            // The client was destroyed just above; clearing the pointer keeps nfs_conn_destroy
            // from meeting it again.
            c->v4_client = nullptr;
            nfs_conn_destroy(c);
        }
        Nfs_state_ops = saved_;
        nfs_lib_fini();
    }
    // Makes a descriptor directly on a node, without the checks and requests of an open, so a
    // test's script records just the calls under test. Gives -1 if none could be made.
    int32_t open_fd(nfs_fh_node *node, uint32_t flags)
    {
        nfs_fd_entry *e = nullptr;
        EXPECT_EQ(nfs_fd_new(node, flags, &e), nullptr);
        return e ? e->descriptor : -1;
    }

    nfs_state_ops saved_{};
    nfs_conn *v4_ = nullptr;
    nfs_conn *v3_ = nullptr;
    nfs_fh_node *file4_ = nullptr;
    nfs_fh_node *file3_ = nullptr;
};

TEST_F(FileCalls, BadDescriptorsAndMissingArgumentsAreRefusedBeforeAnyRequest)
{
    // The script answers and records whatever is sent; its empty list at the end shows that the
    // refusals came before any request.
    v4double::Script s;
    char buf[4];
    uint64_t n = 7;
    int64_t off = 0;
    qj_stat_t st{};
    struct iovec v = {buf, sizeof buf};
    // The call column is also the word expected at the end of the error text, so it has to match
    // the wording there.
    struct Case {
        const char *call;
        std::function<errinfo *(int32_t fd)> run;
    } bad_fd[] = {
        {"close", [](int32_t fd) { return qx_nfs_close(fd); }},
        {"read", [&](int32_t fd) { return qx_nfs_read(fd, buf, 4, &n); }},
        {"write", [&](int32_t fd) { return qx_nfs_write(fd, buf, 4, &n); }},
        {"readv", [&](int32_t fd) { return qx_nfs_readv(fd, &v, 1, &n); }},
        {"writev", [&](int32_t fd) { return qx_nfs_writev(fd, &v, 1, &n); }},
        {"lseek", [&](int32_t fd) { return qx_nfs_lseek(fd, 0, 0, &off); }},
        {"fstat", [&](int32_t fd) { return qx_nfs_fstat(fd, &st); }},
        {"fsync", [](int32_t fd) { return qx_nfs_fsync(fd); }},
        {"ftruncate", [](int32_t fd) { return qx_nfs_ftruncate(fd, 0); }},
    };
    // The three numbers are one below the range, one that no descriptor is using, and one just
    // past the end of the table.
    for (const Case &c : bad_fd)
        for (int32_t fd : {-1, 3, NFS_FD_COUNT}) {
            errinfo *err = c.run(fd);
            EXPECT_EQ(sys_errno(err), EBADF) << c.call << " " << fd;
            EXPECT_EQ(text(err), std::string("Invalid NFS file descriptor for ") + c.call);
            msg_free(err);
        }
    // The descriptor is a good one, open for reading and writing, so the missing or invalid
    // argument is the one reason left for a refusal.
    const int32_t fd = open_fd(file4_, 2);
    int32_t fd_out = 0;
    struct Missing {
        const char *what;
        std::function<errinfo *()> run;
    } missing[] = {
        {"read buffer", [&] { return qx_nfs_read(fd, nullptr, 4, &n); }},
        {"read count", [&] { return qx_nfs_read(fd, buf, 4, nullptr); }},
        {"write buffer", [&] { return qx_nfs_write(fd, nullptr, 4, &n); }},
        {"readv vector", [&] { return qx_nfs_readv(fd, nullptr, 1, &n); }},
        {"readv count 0", [&] { return qx_nfs_readv(fd, &v, 0, &n); }},
        {"writev count -1", [&] { return qx_nfs_writev(fd, &v, -1, &n); }},
        {"writev total", [&] { return qx_nfs_writev(fd, &v, 1, nullptr); }},
        {"lseek out", [&] { return qx_nfs_lseek(fd, 0, 0, nullptr); }},
        {"fstat out", [&] { return qx_nfs_fstat(fd, nullptr); }},
        {"negative size", [&] { return qx_nfs_ftruncate(fd, -1); }},
        {"open path", [&] { return qx_nfs_open(0, nullptr, 0, 0, &fd_out); }},
        {"open fd out", [&] { return qx_nfs_open(0, "/exp/f4", 0, 0, nullptr); }},
    };
    for (const Missing &m : missing) {
        // The last error is cleared before each call; otherwise the EINVAL left by the row before
        // would satisfy the check below.
        qj_error_set_last(0, QJ_ERRKIND_ERRNO);
        errinfo *err = m.run();
        EXPECT_EQ(sys_errno(err), EINVAL) << m.what;
        EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EINVAL) << m.what;
        msg_free(err);
    }
    EXPECT_TRUE(s.calls.empty());
}

TEST_F(FileCalls, PathsAreCheckedWholeAndNeverCut)
{
    // One slash and NFS_FH_PATH_MAX - 2 letters, which with the NUL fill the limit exactly; the
    // rows that add an "a" are one too long.
    const std::string fits = "/" + std::string(NFS_FH_PATH_MAX - 2, 'a');
    // The connection number used below is not a valid one, so a path that passes its checks ends
    // in 13009 and one that does not ends earlier, in 15022 or ENAMETOOLONG. The 13009 texts also
    // show the path after the host was cut off: "a:b:/exp/f" is reported as "/exp/f".
    struct Case {
        std::string path;
        int32_t code;  // 0: the system error below
        int number;
        std::string text;
    } cases[] = {
        {"relative/f", 15022, 0, "The name 'relative/f' is not a valid NFS path."},
        {"host:rel", 15022, 0, "The name 'host:rel' is not a valid NFS path."},
        {"", 15022, 0, "The name '' is not a valid NFS path."},
        {"host:/exp/f", 13009, 0, "Invalid NFS connection descriptor to open '/exp/f'"},
        {"a:b:/exp/f", 13009, 0, "Invalid NFS connection descriptor to open '/exp/f'"},
        {fits, 13009, 0, "Invalid NFS connection descriptor to open '" + fits + "'"},
        {fits + "a", 0, ENAMETOOLONG, "File name too long"},
        {"host:" + fits + "a", 0, ENAMETOOLONG, "File name too long"},
    };
    for (const Case &c : cases) {
        // Starts from 5 so that the -1 expected below must have been written by the failing call.
        int32_t fd = 5;
        errinfo *err = qx_nfs_open(31, c.path.c_str(), 0, 0, &fd);
        ASSERT_NE(err, nullptr) << c.path.substr(0, 20);
        if (c.code)
            EXPECT_EQ(err->code, c.code) << c.path.substr(0, 20);
        else
            EXPECT_EQ(sys_errno(err), c.number) << c.path.substr(0, 20);
        EXPECT_EQ(text(err), c.text) << c.path.substr(0, 20);
        EXPECT_EQ(fd, -1);
        msg_free(err);
    }
    // A name longer than an entry takes, and a path one past the limit.
    char out[NFS_FH_PATH_MAX];
    EXPECT_EQ(nfs_child_path(file4_, std::string(255, 'n').c_str(), out), nullptr);
    // The parent's path, a slash and the name are joined; 255 characters is the longest name
    // accepted.
    EXPECT_EQ(std::string(out), "/exp/f4/" + std::string(255, 'n'));
    EXPECT_EQ(sys_errno(nfs_child_path(file4_, std::string(256, 'n').c_str(), out)), ENAMETOOLONG);
}

TEST_F(FileCalls, SeeksFromEachOriginAndRefusesNegativeResults)
{
    constexpr int64_t NO = -1;  // refused with EINVAL, the offset stays at 100
    // From the end, -501 gives 1000 - 501 = 499 for NFSv4, but 500 - 501 = -1 for NFSv3, which is
    // refused. INT64_MAX from the end or from offset 100 would overflow and is refused too, as are
    // the unknown origins 3 and -1.
    struct Case {
        int64_t offset;
        int32_t whence;
        int64_t want4, want3;  // file sizes 1000 (NFSv4) and 500 (NFSv3)
    } cases[] = {
        {0, 2, 1000, 500},      {-40, 2, 960, 460}, {-501, 2, 499, NO}, {-1001, 2, NO, NO},
        {25, 1, 125, 125},      {-100, 1, 0, 0},    {-101, 1, NO, NO},  {7, 0, 7, 7},
        {-1, 0, NO, NO},        {0, 3, NO, NO},     {0, -1, NO, NO},    {INT64_MAX, 2, NO, NO},
        {INT64_MAX, 1, NO, NO},
    };
    for (const Case &c : cases) {
        for (nfs_fh_node *node : {file4_, file3_}) {
            const bool v4 = node == file4_;
            const int64_t want = v4 ? c.want4 : c.want3;
            const int32_t fd = open_fd(node, 0);
            nfs_fd_lookup(fd)->offset = 100;
            // A value that no row expects, so the output must have been written: with the new
            // offset, or on refusal with the unchanged 100.
            int64_t got = -7;
            errinfo *err = qx_nfs_lseek(fd, c.offset, c.whence, &got);
            const std::string what = std::to_string(c.offset) + " from " +
                                     std::to_string(c.whence) + (v4 ? " v4" : " v3");
            // sys_errno gives -1 when there is no error, which is what a seek that succeeds must
            // yield.
            EXPECT_EQ(sys_errno(err), want == NO ? EINVAL : -1) << what;
            EXPECT_EQ(got, want == NO ? 100 : want) << what;
            EXPECT_EQ(nfs_fd_lookup(fd)->offset, got) << what;
            msg_free(err);
            nfs_fd_remove(nfs_fd_lookup(fd));
        }
    }
}

// A node's cached attributes become the stat record field by field, for
// both versions: type and permission bits, links, owner, size, identity and
// the three times.
TEST_F(FileCalls, CachedAttributesOfEitherVersionBecomeTheStatRecord)
{
    // Both nodes get the same values, so one set of expectations serves for both. The sizes stay
    // as SetUp gave them and are the one field that differs.
    nfs_attr4 &a4 = file4_->attr4.attrs;
    a4.mode = 0640;
    a4.nlink = 2;
    a4.uid = 7;
    a4.gid = 8;
    a4.fileid = 99;
    a4.atime_sec = 1700000001;
    a4.mtime_sec = 1700000002;
    a4.mtime_nsec = 5;
    a4.ctime_sec = 1700000003;
    fattr3 &a3 = file3_->attr3.attrs;
    a3.mode = 0640;
    a3.nlink = 2;
    a3.uid = 7;
    a3.gid = 8;
    a3.fileid = 99;
    a3.atime.seconds = 1700000001;
    a3.mtime.seconds = 1700000002;
    a3.mtime.nseconds = 5;
    a3.ctime.seconds = 1700000003;
    for (nfs_fh_node *node : {file4_, file3_}) {
        const bool v4 = node == file4_;
        SCOPED_TRACE(v4 ? "v4" : "v3");
        qj_stat_t st;
        // Each converter returns a pointer that is null on failure, unlike the calls that return
        // an errinfo, where null means success.
        ASSERT_NE(v4 ? nfs_to_qjstat_v4(node, &st) : nfs_to_qjstat(node, &st), nullptr);
        // The permission bits come from the mode and S_IFREG from the separate type field, which
        // both versions carry outside the mode.
        EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0640));
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(st.st_uid, 7u);
        EXPECT_EQ(st.st_gid, 8u);
        EXPECT_EQ(st.st_size, v4 ? 1000 : 500);
        EXPECT_EQ(st.st_ino, 99u);
        EXPECT_EQ(st.st_atim.tv_sec, 1700000001);
        EXPECT_EQ(st.st_mtim.tv_sec, 1700000002);
        EXPECT_EQ(st.st_mtim.tv_nsec, 5);
        EXPECT_EQ(st.st_ctim.tv_sec, 1700000003);
    }
}

TEST_F(FileCalls, OpenAsksForTheRightsOfItsAccessModeAndTruncatesOnlyWriters)
{
    // In the access masks 0x01 is read and 0x04 is modify, so flags 0, 1 and 2 ask for 0x01, 0x04
    // and 0x05. Opening with 2 when 0x01 is granted fails, as modify is missing. A directory (type
    // 2) opened for writing is EISDIR before any ACCESS goes out, hence the 0; opened for reading
    // it passes. NFS_O_TRUNC has no effect on a reader.
    struct Case {
        uint32_t flags;
        uint32_t type;     // of the GETATTR reply
        uint32_t granted;  // of the ACCESS reply
        int want_errno;    // -1: success
        uint32_t want_access;
        bool truncates;
    } cases[] = {
        {0, 1, 0x3F, -1, 0x01, false},
        {1, 1, 0x3F, -1, 0x04, false},
        {2, 1, 0x3F, -1, 0x05, false},
        {0 | NFS_O_TRUNC, 1, 0x3F, -1, 0x01, false},
        {1 | NFS_O_TRUNC, 1, 0x3F, -1, 0x04, true},
        {2, 1, 0x01, EACCES, 0x05, false},
        {0, 1, 0x04, EACCES, 0x01, false},
        {1, 2, 0x3F, EISDIR, 0, false},
        {0, 2, 0x3F, -1, 0x01, false},
    };
    for (const Case &c : cases) {
        // The script lives inside the loop, so each row sees just its own calls, and the replies,
        // which hold a reference to the row, do not outlive it.
        v4double::Script s;
        for (int i = 0; i < 4; ++i)
            s.then([&c](const COMPOUND4args &, v4double::Reply &r) {
                v4double::Attrs a;
                a.type = c.type;
                // One reply function serves whichever request comes next: it fills in the results
                // that the request has operations for and leaves the others at their defaults.
                if (r.find(OP_GETATTR) >= 0)
                    r.set_attrs(r.at(OP_GETATTR), v4double::encode(a));
                if (r.find(OP_ACCESS) >= 0)
                    r.at(OP_ACCESS).nfs_resop4_u.opaccess.ACCESS4res_u.resok4.access = c.granted;
            });
        nfs_fd_entry *entry = nullptr;
        errinfo *err = nfs_open_fn_v4(file4_, c.flags, &entry);
        EXPECT_EQ(sys_errno(err), c.want_errno) << c.flags << " " << text(err);
        EXPECT_EQ(entry != nullptr, c.want_errno == -1);
        // Stays 0 if no ACCESS was sent, which is what the EISDIR row expects.
        uint32_t asked = 0;
        bool truncated = false;
        for (const v4double::Call &call : s.calls) {
            if (const nfs_argop4 *a = call.find(OP_ACCESS))
                asked = a->nfs_argop4_u.opaccess.access;
            // A truncation on open travels as a SETATTR, so finding one in any call is the
            // evidence for it.
            truncated = truncated || call.find(OP_SETATTR);
        }
        EXPECT_EQ(asked, c.want_access) << c.flags;
        EXPECT_EQ(truncated, c.truncates) << c.flags;
        if (entry) {
            EXPECT_EQ(entry->open_state, nullptr);  // opening sends no OPEN
            nfs_fd_remove(entry);
        }
        msg_free(err);
    }
}

TEST_F(FileCalls, WritesAreStableOnlyUnderSyncFlags)
{
    // Flag 1 is a plain writer, whose data the server may keep unstable until a COMMIT. With
    // either sync flag the WRITE itself has to ask for FILE_SYNC4.
    struct Case {
        uint32_t flags;
        stable_how4 want;
    } cases[] = {{1, UNSTABLE4}, {1 | NFS_O_DSYNC, FILE_SYNC4}, {2 | NFS_O_SYNC, FILE_SYNC4}};
    for (const Case &c : cases) {
        v4double::Script s;
        const int32_t fd = open_fd(file4_, c.flags);
        nfs_fd_lookup(fd)->offset = 10;
        uint64_t n = 0;
        errinfo *err = qx_nfs_write(fd, "abcdef", 6, &n);
        EXPECT_EQ(err, nullptr) << text(err);
        EXPECT_EQ(n, 6u);
        int64_t at = 0;
        // Seeking by 0 from the current position reads the offset: 10 at the start plus 6 bytes
        // written is 16.
        EXPECT_EQ(qx_nfs_lseek(fd, 0, 1, &at), nullptr);
        EXPECT_EQ(at, 16);
        const nfs_argop4 *w = nullptr;
        // Keeps the last WRITE that was recorded. The pointer leads into the script's calls, so it
        // is used before the fsync below sends more.
        for (const v4double::Call &call : s.calls)
            if (call.find(OP_WRITE))
                w = call.find(OP_WRITE);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->nfs_argop4_u.opwrite.stable, c.want) << c.flags;
        EXPECT_EQ(w->nfs_argop4_u.opwrite.offset, 10u);
        // The unstable write leaves dirty data on the node, which all rows share; flushing it lets
        // the next row start without it. The result does not matter here.
        msg_free(qx_nfs_fsync(fd));
        nfs_fd_remove(nfs_fd_lookup(fd));
    }
}

// GETATTR results of a file of 1000 bytes.
void sized(v4double::Reply &r)
{
    v4double::Attrs a;
    a.size = 1000;
    // A request may hold several GETATTR operations. The index moves through them until find
    // returns a negative position, and each gets the same size.
    for (int i = 0; r.find(OP_GETATTR, i) >= 0; ++i)
        r.set_attrs(r.at(OP_GETATTR, i), v4double::encode(a));
}

// A server answering a READ with no bytes and no end of file would make
// the read call loop; it is EIO, and the descriptor stays where it was.
TEST_F(FileCalls, ATransferMovingNoBytesShortOfTheEndIsAnError)
{
    v4double::Script s;
    // Each reply handles either call: a READ is told that the end was not reached, and a WRITE
    // that 0 bytes were taken.
    for (int i = 0; i < 8; ++i)
        s.then([](const COMPOUND4args &, v4double::Reply &r) {
            sized(r);
            if (r.find(OP_READ) >= 0)
                r.at(OP_READ).nfs_resop4_u.opread.READ4res_u.resok4.eof = 0;
            if (r.find(OP_WRITE) >= 0)
                r.at(OP_WRITE).nfs_resop4_u.opwrite.WRITE4res_u.resok4.count = 0;
        });
    const int32_t fd = open_fd(file4_, 2);
    // Offset 20 is far below the size of 1000, so a read without data here cannot be taken for the
    // end of the file.
    nfs_fd_lookup(fd)->offset = 20;
    char buf[64] = {};
    // Starts from 9 so that the 0 expected after the failure must have been written by the call.
    uint64_t n = 9;
    errinfo *err = qx_nfs_read(fd, buf, sizeof buf, &n);
    EXPECT_EQ(sys_errno(err), EIO) << text(err);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(nfs_fd_lookup(fd)->offset, 20);
    msg_free(err);
    // A write the server takes none of is refused the same way.
    n = 9;
    err = qx_nfs_write(fd, buf, sizeof buf, &n);
    EXPECT_EQ(sys_errno(err), EIO) << text(err);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(nfs_fd_lookup(fd)->offset, 20);
    EXPECT_LE(s.calls.size(), 8u);  // the default replies would have ended a loop
    msg_free(err);
}

// Without an NFSv4 identity nothing can be sent: never a count of bytes
// that did not go.
TEST_F(FileCalls, WritesWithoutAnIdentityFailWithoutSending)
{
    v4double::Script s;
    const int32_t fd = open_fd(file4_, 1);
    nfs_v4_client *client = v4_->v4_client;
    // The client is taken off the connection for this one write and put back before anything is
    // checked, so TearDown finds and destroys it whatever the result.
    v4_->v4_client = nullptr;
    uint64_t n = 5;
    errinfo *err = qx_nfs_write(fd, "abc", 3, &n);
    v4_->v4_client = client;
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(nfs_fd_lookup(fd)->offset, 0);
    EXPECT_TRUE(s.calls.empty());
    msg_free(err);
}

// A file created here holds an open state: its data is flushed under that
// state, then CLOSE ends it; a failed flush is the result and the
// descriptor goes all the same.
TEST_F(FileCalls, CloseFlushesBeforeItEndsTheOpenState)
{
    // The second round repeats the close with a COMMIT that fails, to show that the CLOSE is still
    // sent and the descriptor still goes.
    for (bool flush_fails : {false, true}) {
        v4double::Script s;
        const int32_t fd = open_fd(file4_, 1);
        nfs_fd_entry *e = nfs_fd_lookup(fd);
        // The state is on the C heap and belongs to the descriptor from here on; the test does not
        // free it. Its other field is 12 raw bytes without a NUL, hence memcmp further down.
        e->open_state = static_cast<nfs_stateid *>(std::calloc(1, sizeof(nfs_stateid)));
        e->open_state->seqid = 3;
        std::memcpy(e->open_state->other, "open-state-9", 12);
        e->open_seqid = 2;
        uint64_t n = 0;
        ASSERT_EQ(qx_nfs_write(fd, "unstable", 8, &n), nullptr);
        // The descriptor has no sync flag, so the write leaves dirty data. Without it the close
        // would have nothing to flush and the order could not be tested.
        ASSERT_GT(file4_->dirty_count, 0);
        // Drops the record of the write, so the positions found below count the requests of the
        // close alone.
        s.clear();
        if (flush_fails)
            for (int i = 0; i < 4; ++i)
                s.then([](const COMPOUND4args &, v4double::Reply &r) {
                    // NFS4ERR_IO on the COMMIT must come out of the close as EIO, even though the
                    // CLOSE after it succeeds.
                    if (r.find(OP_COMMIT) >= 0)
                        r.fail_at(static_cast<uint32_t>(r.find(OP_COMMIT)), NFS4ERR_IO);
                });
        errinfo *err = qx_nfs_close(fd);
        if (flush_fails)
            EXPECT_EQ(sys_errno(err), EIO) << text(err);
        else
            EXPECT_EQ(err, nullptr) << text(err);
        // Positions in the recorded calls, with -1 for not seen. The first COMMIT and the last
        // CLOSE are kept; as commit must be at least 0, a close greater than it also proves that a
        // CLOSE was sent.
        int commit = -1, close = -1;
        for (size_t i = 0; i < s.calls.size(); ++i) {
            if (s.calls[i].find(OP_COMMIT) && commit < 0)
                commit = static_cast<int>(i);
            if (const nfs_argop4 *c = s.calls[i].find(OP_CLOSE)) {
                close = static_cast<int>(i);
                EXPECT_EQ(c->nfs_argop4_u.opclose.open_stateid.seqid, 3u);
                EXPECT_EQ(std::memcmp(c->nfs_argop4_u.opclose.open_stateid.other, "open-state-9",
                                      12),
                          0);
            }
        }
        EXPECT_GE(commit, 0);
        EXPECT_GT(close, commit) << "CLOSE went before the flush";
        EXPECT_EQ(nfs_fd_lookup(fd), nullptr);
        // The node's count must return to 0 after a failed flush as well, since an open count
        // would keep the node from being removed.
        EXPECT_EQ(file4_->open_count, 0);
        msg_free(err);
    }
}

}  // namespace

namespace {

// OPEN of an existing file: the node takes the reply's handle, the caller
// the open state, and the sequence rises once more when the server asks
// for a confirmation.
TEST_F(FileCalls, OpenOfAnExistingFileTakesTheRepliedHandleAndState)
{
    // The second round has the server ask for a confirmation. The directory and the file are built
    // anew in each round because the trees are destroyed at its end.
    for (bool confirm : {false, true}) {
        nfs_fh_node *dir = nullptr;
        {
            qj_guard g(v4_->record_mutex);
            nfs_timed_attr4 a{};
            a.time = qj_time(nullptr);
            a.attrs.type = 2;
            ASSERT_EQ(nfs_fh_add_v4(v4_, nullptr, "/d", new_fh4("fh:d"), &a, &dir), nullptr);
            qj_mutex_unlock(dir->mutex);
            a.attrs.type = 1;
            nfs_fh_node *f = nullptr;
            // The file is already known under "fh:old", while the reply to the OPEN brings
            // "fh:new"; the node for this path must end up with the latter.
            ASSERT_EQ(nfs_fh_add_v4(v4_, dir, "/d/f", new_fh4("fh:old"), &a, &f), nullptr);
            f->use_count = 1;  // a caller of ours keeps it
            qj_mutex_unlock(f->mutex);
        }
        v4double::Script s;
        for (int i = 0; i < 6; ++i)
            s.then([confirm](const COMPOUND4args &, v4double::Reply &r) {
                if (confirm && r.find(OP_OPEN) >= 0)
                    r.at(OP_OPEN).nfs_resop4_u.opopen.OPEN4res_u.resok4.rflags =
                        OPEN4_RESULT_CONFIRM;
            });
        nfs_fh_node *node = nullptr;
        nfs_stateid *state = nullptr;
        // From 4 the OPEN raises the sequence to 5, and a confirmation raises it once more to 6.
        uint32_t seqid = 4;
        errinfo *err = nfs_open_stateid_v4(dir, "f", &node, &state, &seqid);
        ASSERT_EQ(err, nullptr) << text(err);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::string(node->path), "/d/f");
        ASSERT_NE(node->fh4, nullptr);
        EXPECT_EQ(std::string(node->fh4->nfs_fh4_val, node->fh4->nfs_fh4_len), "fh:new");
        EXPECT_EQ(node->use_count, 1);  // the resolution's use went back
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(std::memcmp(state->other, "open-state-1", 12), 0);
        EXPECT_EQ(seqid, confirm ? 6u : 5u);
        bool confirmed = false;
        for (const v4double::Call &c : s.calls)
            confirmed = confirmed || c.find(OP_OPEN_CONFIRM);
        EXPECT_EQ(confirmed, confirm);
        // The open state is handed to the caller, who frees it with free.
        std::free(state);
        // Gives up the use that was set by hand above, before the trees are destroyed.
        node->use_count = 0;
        qj_guard g(v4_->record_mutex);
        // This destroys all NFSv4 trees of the connection, the one with file4_ included, so file4_
        // must not be used after this point.
        nfs_fh_trees_destroy(v4_);
    }
}

}  // namespace

namespace {

// CLOSE ends the open state of a regular file it could stat: never one of
// a directory, nor one whose GETATTR failed; the descriptor goes either way.
TEST_F(FileCalls, CloseEndsTheOpenStateOnlyOfAFileItCouldStat)
{
    // Type 1 is a regular file and type 2 a directory. The last row is a regular file whose
    // GETATTR fails, so its type cannot be confirmed and no CLOSE is sent.
    struct Case {
        uint32_t type;
        bool getattr_fails;
        bool closes;
    } cases[] = {{1, false, true}, {2, false, false}, {1, true, false}};
    for (const Case &c : cases) {
        v4double::Script s;
        for (int i = 0; i < 8; ++i)
            s.then([&c](const COMPOUND4args &, v4double::Reply &r) {
                const int at = r.find(OP_GETATTR);
                // Requests without a GETATTR, such as the CLOSE itself, keep the default reply.
                if (at < 0)
                    return;
                if (c.getattr_fails) {
                    r.fail_at(static_cast<uint32_t>(at), NFS4ERR_IO);
                    return;
                }
                v4double::Attrs a;
                a.type = c.type;
                r.set_attrs(r.at(OP_GETATTR), v4double::encode(a));
            });
        // Opened for reading, with nothing written in this test, so that the CLOSE is what the
        // rows are about.
        const int32_t fd = open_fd(file4_, 0);
        nfs_fd_entry *e = nfs_fd_lookup(fd);
        // A zeroed state is enough: its presence is what gives the close something to end, and its
        // contents are not compared here.
        e->open_state = static_cast<nfs_stateid *>(std::calloc(1, sizeof(nfs_stateid)));
        errinfo *err = qx_nfs_close(fd);
        // A failed GETATTR is not passed on: the close reports success and merely leaves the CLOSE
        // out.
        EXPECT_EQ(err, nullptr) << text(err);
        bool closed = false;
        for (const v4double::Call &call : s.calls)
            closed = closed || call.find(OP_CLOSE);
        EXPECT_EQ(closed, c.closes) << c.type << " " << c.getattr_fails;
        EXPECT_EQ(nfs_fd_lookup(fd), nullptr);
        msg_free(err);
    }
}

}  // namespace
