// MOUNT requests against scripted replies: the export list in the server's
// order, MNT's status and outputs, paths beyond the protocol's bound, and the
// server address asked for only when a trace line needs it.
#include "libqxnfs/nfs_mount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libqxnfs/mount3_prot.h"
#include "libqxnfs/tests/fake_clnt.h"
#include "messages/debug.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

using testnfs::FakeClient;

exportnode3 *export_node(const char *dir, exportnode3 *next)
{
    auto *n = static_cast<exportnode3 *>(std::calloc(1, sizeof(exportnode3)));
    n->ex_dir = strdup(dir);
    n->ex_groups = static_cast<groupnode3 *>(std::calloc(1, sizeof(groupnode3)));
    n->ex_groups->gr_name = strdup("*");
    n->ex_next = next;
    return n;
}

std::vector<std::string> names(const nfs_export_node *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.emplace_back(list->name);
    return out;
}

TEST(MountExport, AppendsTheServersExportsInOrder)
{
    FakeClient fake;
    fake.script = [](unsigned long proc, void *, void *result) {
        EXPECT_EQ(proc, 5u);
        *static_cast<mnt_exports3 *>(
            result) = export_node("/a", export_node("/b/c", export_node("/d", nullptr)));
        return RPC_SUCCESS;
    };
    auto *earlier = static_cast<nfs_export_node *>(std::calloc(1, sizeof(nfs_export_node)));
    earlier->name = strdup("/kept");
    nfs_export_node *list = earlier;
    ASSERT_EQ(mnt_rpc_export(&fake.handle, &list), nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{"/kept", "/a", "/b/c", "/d"}));
    nfs_export_list_free(list);

    // Nothing exported: the caller's pointer is left as it was.
    fake.script = [](unsigned long, void *, void *) { return RPC_SUCCESS; };
    list = nullptr;
    EXPECT_EQ(mnt_rpc_export(&fake.handle, &list), nullptr);
    EXPECT_EQ(list, nullptr);
}

TEST(MountMnt, StatusLeavesOutputsAndSuccessHandsThemOver)
{
    FakeClient fake;
    mountstat3 reply = MNT3ERR_ACCES;
    clnt_stat rpc = RPC_SUCCESS;
    fake.script = [&reply, &rpc](unsigned long, void *args, void *result) {
        EXPECT_STREQ(*static_cast<char **>(args), "/export");
        auto *res = static_cast<mountres3 *>(result);
        res->fhs_status = reply;
        if (reply == MNT3_OK) {
            mountres3_ok &ok = res->mountres3_u.mountinfo;
            ok.fhandle.mnt_fhandle3_len = 3;
            ok.fhandle.mnt_fhandle3_val = strdup("abc");
            ok.auth_flavors.auth_flavors_len = 2;
            ok.auth_flavors.auth_flavors_val = static_cast<int32_t *>(std::malloc(8));
            ok.auth_flavors.auth_flavors_val[0] = 1;
            ok.auth_flavors.auth_flavors_val[1] = 390003;
        }
        return rpc;
    };
    nfs_fh3 *root = nullptr;
    int32_t *flavours = nullptr;
    uint32_t count = 99;
    errinfo *err = mnt_rpc_mnt(&fake.handle, "/export", &root, &flavours, &count);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EACCES);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(count, 99u);
    msg_free(err);
    // A call that fails below MOUNT is an error as well.
    rpc = RPC_CANTRECV;
    err = mnt_rpc_mnt(&fake.handle, "/export", &root, &flavours, &count);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(count, 99u);
    msg_free(err);
    rpc = RPC_SUCCESS;

    reply = MNT3_OK;
    ASSERT_EQ(mnt_rpc_mnt(&fake.handle, "/export", &root, &flavours, &count), nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->data.data_val, root->data.data_len), "abc");
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(flavours[0], 1);
    EXPECT_EQ(flavours[1], 390003);
    xdr_nfs_fh3(&__xdr, root);
    std::free(root);
    std::free(flavours);
}

TEST(MountMnt, PathsBeyondTheProtocolBoundAreRefusedUnsent)
{
    FakeClient fake;
    nfs_fh3 *root = nullptr;
    int32_t *flavours = nullptr;
    uint32_t count = 0;
    std::string longest("/" + std::string(MNTPATHLEN - 1, 'p'));
    std::string over = longest + "p";
    EXPECT_EQ(mnt_rpc_mnt(&fake.handle, longest.c_str(), &root, &flavours, &count), nullptr);
    EXPECT_EQ(fake.procs.size(), 1u);
    ASSERT_NE(root, nullptr);
    std::free(root);  // an empty handle: nothing inside to release
    root = nullptr;
    for (errinfo *err : {mnt_rpc_mnt(&fake.handle, over.c_str(), &root, &flavours, &count),
                         mnt_rpc_umnt(&fake.handle, over.c_str())}) {
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code % 1000, ENAMETOOLONG);
        msg_free(err);
    }
    EXPECT_EQ(fake.procs.size(), 1u);
}

std::string traced(uint32_t mask, CLIENT *clnt)
{
    FILE *fp = std::tmpfile();
    dfopen_use_existing_filehndl(fp);
    uint32_t saved = Nfs_trace;
    Nfs_trace = mask;
    errinfo *err = mnt_rpc_null(clnt);
    msg_free(err);
    Nfs_trace = saved;
    dfclose();
    std::rewind(fp);
    std::string out = testutil::read_stream(fp);
    std::fclose(fp);
    return out;
}

TEST(MountTrace, AsksForTheAddressOnlyWhenTracing)
{
    FakeClient fake;
    EXPECT_EQ(traced(0, &fake.handle), "");
    EXPECT_EQ(fake.address_asks, 0);
    EXPECT_NE(
        traced(NFS_TRACE_REQUEST, &fake.handle).find("libqxnfs RPC Mount NULL for '127.0.0.1'"),
        std::string::npos);
    EXPECT_EQ(fake.address_asks, 1);
    fake.address_fails = true;
    fake.script = [](unsigned long, void *, void *) { return RPC_CANTRECV; };
    std::string lines = traced(NFS_TRACE_REQUEST, &fake.handle);
    EXPECT_NE(lines.find("RPC Mount NULL for '["), std::string::npos) << lines;
    EXPECT_NE(lines.find("RPC Mount NULL error: "), std::string::npos) << lines;
}

}  // namespace
