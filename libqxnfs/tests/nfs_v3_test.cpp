// NFSv3 requests against scripted replies: what a reply may hand over (READ
// and WRITE never report bytes that did not move, ACCESS refuses only a bit
// that was asked and not granted), names never cut, nodes without a
// connection or handle refused, and which attributes reach the data cache.
#include "libqxnfs/nfs_v3.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libqxnfs/tests/fake_clnt.h"
#include "libqxnfs/tests/nfs_test_node.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

using testnfs::FakeClient;

using testnfs::TestNode;

// Attributes a reply carries, marked by their file id.
fattr3 marked(uint64_t fileid)
{
    fattr3 a{};
    a.type = NF3REG;
    a.size = 4096;
    a.fileid = fileid;
    return a;
}

void follow(post_op_attr3 *attrs, uint64_t fileid)
{
    attrs->attributes_follow = 1;
    attrs->post_op_attr3_u.attributes = marked(fileid);
}

class V3Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn = nfs_conn_create();
        ASSERT_NE(conn, nullptr);
        conn->host = strdup("server");
        conn->transport = strdup("tcp");
        conn->client = &fake.handle;
        node = TestNode(conn, "/export/f", std::string(handle_bytes, sizeof handle_bytes));
        node.fsinfo().dtpref = 8192;
    }
    void TearDown() override
    {
        conn->client = nullptr;
        nfs_conn_destroy(conn);
    }
    // The reply's attributes marked `fileid` reached the data cache's check,
    // which stored them on the node with their time.
    bool reached(uint64_t fileid)
    {
        return node.attr3().time != 0 && node.attr3().attrs.fileid == fileid;
    }

    char handle_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FakeClient fake;
    nfs_conn *conn = nullptr;
    TestNode node;
};

int errno_of(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}

char *malloc_bytes(uint32_t n)
{
    char *p = static_cast<char *>(std::malloc(n ? n : 1));
    std::memset(p, 'r', n);
    return p;
}

struct ReadCase {
    const char *name;
    uint32_t asked;
    uint32_t data_len;
    uint32_t reply_count;
    bool eof;
    int error;  // errno, 0 success
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class V3Read : public V3Requests, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(V3Read, HandsOverOnlyBytesThatCame)
{
    const ReadCase &c = GetParam();
    fake.script = [&c](unsigned long, void *, void *result) {
        auto *res = static_cast<READ3res *>(result);
        res->status = NFS3_OK;
        READ3resok &ok = res->READ3res_u.resok;
        ok.count = c.reply_count;
        ok.eof = c.eof;
        ok.data.data_len = c.data_len;
        ok.data.data_val = malloc_bytes(c.data_len);
        follow(&ok.file_attributes, 77);
        return RPC_SUCCESS;
    };
    uint32_t count = c.asked, eof = 7, status = 9;
    char *data = nullptr;
    errinfo *err = nfs_rpc_read(node.v3(), 4096, &count, &data, &eof, &status);
    EXPECT_EQ(errno_of(err), c.error);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(reached(77));  // a refused reply's attributes too
    if (c.error) {
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(data, nullptr);
    } else {
        EXPECT_EQ(count, c.data_len);
        EXPECT_EQ(eof, c.eof ? 1u : 0u);
        ASSERT_NE(data, nullptr);  // the reply's buffer, still alive after the reply was freed
        EXPECT_EQ(std::string(data, count), std::string(count, 'r'));
    }
    std::free(data);
}

INSTANTIATE_TEST_SUITE_P(Replies, V3Read,
                         ::testing::Values(ReadCase{"part", 100, 50, 50, false, 0},
                                           ReadCase{"nothing_at_end", 100, 0, 0, true, 0},
                                           ReadCase{"nothing_short_of_end", 100, 0, 0, false, EIO},
                                           ReadCase{"more_than_asked", 100, 150, 150, false, EIO},
                                           ReadCase{"count_disagrees_with_data", 100, 50, 80, false,
                                                    EIO}),
                         [](const auto &info) { return std::string(info.param.name); });

struct WriteCase {
    const char *name;
    clnt_stat rpc;
    nfsstat3 nfs;
    uint32_t taken;
    stable_how3 committed;
    int error;
    uint32_t count_out;
    uint32_t stable_out;
    uint32_t status_out;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class V3Write : public V3Requests, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(V3Write, ReportsOnlyBytesTheServerTook)
{
    const WriteCase &c = GetParam();
    stable_how3 sent_stable = UNSTABLE;
    uint32_t sent_len = 0;
    fake.script = [&](unsigned long, void *args, void *result) {
        auto *a = static_cast<WRITE3args *>(args);
        sent_stable = a->stable;
        sent_len = a->data.data_len;
        if (c.rpc != RPC_SUCCESS)
            return c.rpc;
        auto *res = static_cast<WRITE3res *>(result);
        res->status = c.nfs;
        follow(c.nfs == NFS3_OK ? &res->WRITE3res_u.resok.file_wcc.after
                                : &res->WRITE3res_u.resfail.file_wcc.after,
               78);
        if (c.nfs == NFS3_OK) {
            res->WRITE3res_u.resok.count = c.taken;
            res->WRITE3res_u.resok.committed = c.committed;
            std::memcpy(res->WRITE3res_u.resok.verf, "VERIFIER", 8);
        }
        return RPC_SUCCESS;
    };
    std::string data(100, 'w');
    uint32_t count = 100, stable = 1, status = 0;
    char verf[8] = {};
    errinfo *err = nfs_rpc_write(node.v3(), 0, &count, data.data(), &stable, verf, &status);
    EXPECT_EQ(errno_of(err), c.error);
    EXPECT_EQ(sent_stable, FILE_SYNC);
    EXPECT_EQ(sent_len, 100u);
    EXPECT_EQ(count, c.count_out);
    EXPECT_EQ(stable, c.stable_out);
    EXPECT_EQ(status, c.status_out);
    if (!c.error) {
        EXPECT_EQ(std::string(verf, 8), "VERIFIER");
    }
    EXPECT_EQ(reached(78), c.rpc == RPC_SUCCESS);
    msg_free(err);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, V3Write,
    ::testing::Values(
        WriteCase{"part_data_sync", RPC_SUCCESS, NFS3_OK, 50, DATA_SYNC, 0, 50, 1, 0},
        WriteCase{"all_unstable", RPC_SUCCESS, NFS3_OK, 100, UNSTABLE, 0, 100, 0, 0},
        WriteCase{"none_taken", RPC_SUCCESS, NFS3_OK, 0, FILE_SYNC, EIO, 0, 0, 0},
        WriteCase{"more_than_sent", RPC_SUCCESS, NFS3_OK, 200, FILE_SYNC, EIO, 0, 0, 0},
        WriteCase{"no_space", RPC_SUCCESS, NFS3ERR_NOSPC, 0, UNSTABLE, ENOSPC, 0, 0, 28},
        WriteCase{"call_failed", RPC_PROGVERSMISMATCH, NFS3_OK, 0, UNSTABLE, 9, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(V3Requests, AccessRefusesOnlyAnAskedBitNotGranted)
{
    struct Case {
        uint32_t asked;
        uint32_t granted;
        int error;
    };
    for (const Case &c :
         {Case{ACCESS3_READ | ACCESS3_MODIFY, ACCESS3_READ, EACCES},
          Case{ACCESS3_READ, ACCESS3_READ | ACCESS3_MODIFY | ACCESS3_LOOKUP, 0},
          Case{ACCESS3_READ | ACCESS3_EXECUTE, ACCESS3_READ | ACCESS3_EXECUTE, 0}}) {
        fake.script = [&c](unsigned long, void *, void *result) {
            auto *res = static_cast<ACCESS3res *>(result);
            res->status = NFS3_OK;
            res->ACCESS3res_u.resok.access = c.granted;
            return RPC_SUCCESS;
        };
        uint32_t status = 5;
        errinfo *err = nfs_rpc_access(node.v3(), c.asked, &status);
        EXPECT_EQ(errno_of(err), c.error) << c.asked << " " << c.granted;
        EXPECT_EQ(status, 0u);
        msg_free(err);
    }
}

TEST_F(V3Requests, NamesAreSentWholeOrRefused)
{
    size_t sent = 0;
    fake.script = [&sent](unsigned long, void *args, void *result) {
        sent = std::strlen(static_cast<LOOKUP3args *>(args)->what.name);
        auto *res = static_cast<LOOKUP3res *>(result);
        res->status = NFS3ERR_NOENT;
        follow(&res->LOOKUP3res_u.resfail.dir_attributes, 79);
        return RPC_SUCCESS;
    };
    uint32_t status = 0;
    nfs_fh3 *fh = nullptr;
    std::string longest(NFS_NAME_MAX, 'n');
    errinfo *err = nfs_rpc_lookup(node.v3(), longest.c_str(), &status, &fh, nullptr);
    EXPECT_EQ(errno_of(err), ENOENT);
    EXPECT_EQ(sent, NFS_NAME_MAX);
    EXPECT_EQ(status, 2u);
    EXPECT_TRUE(reached(79));  // the failure arm's directory attributes too
    msg_free(err);

    std::string over(NFS_NAME_MAX + 1, 'n');
    std::string huge(12300, 'n');
    fake.procs.clear();
    for (const std::string *name : {&over, &huge}) {
        err = nfs_rpc_lookup(node.v3(), name->c_str(), &status, &fh, nullptr);
        EXPECT_EQ(errno_of(err), ENAMETOOLONG);
        msg_free(err);
        err = nfs_rpc_rename(node.v3(), "a", node.v3(), name->c_str(), &status);
        EXPECT_EQ(errno_of(err), ENAMETOOLONG);
        msg_free(err);
    }
    EXPECT_TRUE(fake.procs.empty());
    EXPECT_EQ(fh, nullptr);
}

TEST_F(V3Requests, RemoveAndRmdirNameTheEntryInTheirDirectory)
{
    std::vector<std::pair<unsigned long, std::string>> sent;
    fake.script = [&](unsigned long proc, void *args, void *) {
        const diropargs3 &what = proc == NFSPROC3_RMDIR ? static_cast<RMDIR3args *>(args)->object
                                                        : static_cast<REMOVE3args *>(args)->object;
        sent.emplace_back(proc, std::string(what.dir.data.data_val, what.dir.data.data_len) + "/" +
                                    what.name);
        return RPC_SUCCESS;  // status 0
    };
    uint32_t status = 0;
    EXPECT_EQ(nfs_rpc_remove(node.v3(), "old.dat", &status), nullptr);
    EXPECT_EQ(nfs_rpc_rmdir(node.v3(), "olddir", &status), nullptr);
    const std::string fh(handle_bytes, sizeof handle_bytes);
    EXPECT_EQ(sent, (std::vector<std::pair<unsigned long, std::string>>{
                        {NFSPROC3_REMOVE, fh + "/old.dat"}, {NFSPROC3_RMDIR, fh + "/olddir"}}));
}

TEST_F(V3Requests, NodesWithoutConnectionOrHandleAndCrossConnectionRenamesSendNothing)
{
    TestNode orphan(nullptr, "/x", node.handle);
    TestNode no_handle(conn, "/y", "");
    nfs_conn *other = nfs_conn_create();
    ASSERT_NE(other, nullptr);
    TestNode elsewhere(other, "/z", node.handle);
    uint32_t status = 0, count = 10, stable = 0;
    char verf[8];
    for (TestNode *n : {&orphan, &no_handle}) {
        errinfo *err = nfs_rpc_getattr(n->v3(), &status);
        EXPECT_EQ(errno_of(err), EINVAL);
        msg_free(err);
        count = 10;
        err = nfs_rpc_write(n->v3(), 0, &count, "0123456789", &stable, verf, &status);
        EXPECT_EQ(errno_of(err), EINVAL);
        EXPECT_EQ(count, 0u);
        msg_free(err);
    }
    errinfo *err = nfs_rpc_rename(node.v3(), "a", elsewhere.v3(), "b", &status);
    EXPECT_EQ(errno_of(err), EXDEV);
    msg_free(err);
    EXPECT_TRUE(fake.procs.empty());
    nfs_conn_destroy(other);
}

TEST_F(V3Requests, GetattrFailurePassesNoAttributesAndCreateWithoutHandleLeavesOutputs)
{
    fake.script = [](unsigned long proc, void *, void *result) {
        if (proc == NFSPROC3_GETATTR) {
            auto *res = static_cast<GETATTR3res *>(result);
            res->status = NFS3ERR_ACCES;
            // What a failed status leaves in the record is no attributes.
            res->GETATTR3res_u.resok.obj_attributes = marked(80);
        } else {
            auto *res = static_cast<CREATE3res *>(result);
            res->status = NFS3_OK;
            res->CREATE3res_u.resok.obj.handle_follows = 0;
            follow(&res->CREATE3res_u.resok.dir_wcc.after, 81);
        }
        return RPC_SUCCESS;
    };
    uint32_t status = 0;
    errinfo *err = nfs_rpc_getattr(node.v3(), &status);
    EXPECT_EQ(errno_of(err), EACCES);
    EXPECT_EQ(status, 13u);
    EXPECT_EQ(node.attr3().time, 0);
    msg_free(err);

    nfs_fh3 *fh = &node.fh3;
    nfs_timed_attr3 timed{};
    timed.time = -1;
    sattr3 attrs{};
    err = nfs_rpc_create(node.v3(), "new", UNCHECKED, &attrs, &status, &fh, &timed);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(fh, &node.fh3);
    EXPECT_EQ(timed.time, -1);
    EXPECT_TRUE(reached(81));
}

TEST_F(V3Requests, OnlyAttributesThatFollowReachTheCache)
{
    fake.script = [](unsigned long proc, void *, void *result) {
        if (proc == NFSPROC3_GETATTR) {
            auto *res = static_cast<GETATTR3res *>(result);
            res->status = NFS3_OK;
            res->GETATTR3res_u.resok.obj_attributes = marked(90);
        } else {
            // Attributes in the record that the reply says do not follow.
            auto *res = static_cast<ACCESS3res *>(result);
            res->status = NFS3_OK;
            res->ACCESS3res_u.resok.obj_attributes.post_op_attr3_u.attributes = marked(91);
            res->ACCESS3res_u.resok.access = ACCESS3_READ;
        }
        return RPC_SUCCESS;
    };
    uint32_t status = 0;
    ASSERT_EQ(nfs_rpc_getattr(node.v3(), &status), nullptr);
    EXPECT_TRUE(reached(90));
    node.reset();
    ASSERT_EQ(nfs_rpc_access(node.v3(), ACCESS3_READ, &status), nullptr);
    EXPECT_EQ(node.attr3().time, 0);
}

TEST_F(V3Requests, ExclusiveCreatesSendAFreshVerifierEachTime)
{
    std::vector<std::string> verifiers;
    fake.script = [&verifiers](unsigned long, void *args, void *result) {
        auto *a = static_cast<CREATE3args *>(args);
        EXPECT_EQ(a->how.mode, EXCLUSIVE);
        verifiers.emplace_back(a->how.createhow3_u.verf, NFS3_CREATEVERFSIZE);
        static_cast<CREATE3res *>(result)->status = NFS3ERR_EXIST;
        return RPC_SUCCESS;
    };
    uint32_t status = 0;
    nfs_fh3 *fh = nullptr;
    for (int i = 0; i < 2; ++i) {
        errinfo *err = nfs_rpc_create(node.v3(), "f", EXCLUSIVE, nullptr, &status, &fh, nullptr);
        EXPECT_EQ(errno_of(err), EEXIST);
        msg_free(err);
    }
    ASSERT_EQ(verifiers.size(), 2u);
    EXPECT_NE(verifiers[0], verifiers[1]);
}

TEST_F(V3Requests, MissingOutputRecordsAreRefusedBeforeAnythingIsSent)
{
    uint32_t status = 7, count = 10;
    char *data = nullptr;
    char verf[NFS3_COOKIEVERFSIZE] = {};
    dirlist3 listing{};
    errinfo *errs[] = {
        nfs_rpc_commit(node.v3(), 0, 0, nullptr, &status),
        nfs_rpc_read(node.v3(), 0, &count, &data, nullptr, &status),
        nfs_rpc_readdir(node.v3(), 0, nullptr, &listing, &status),
        nfs_rpc_readdir(node.v3(), 0, verf, nullptr, &status),
        nfs_rpc_fsstat(node.v3(), nullptr, &status),
        nfs_rpc_fsinfo(node.v3(), nullptr, &status),
    };
    for (errinfo *err : errs) {
        EXPECT_EQ(errno_of(err), EINVAL);
        msg_free(err);
    }
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(fake.procs.empty());
}

}  // namespace
