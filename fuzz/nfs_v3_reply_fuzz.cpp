// NFSv3 and MOUNT replies as the client's requests take them: the bytes are
// the reply body, decoded by the call's own result routine inside a client
// handle, and the request hands the results over. What it hands over must be
// what came (READ and WRITE counts within what moved, a buffer for every
// byte), and everything must free cleanly. The first byte selects the request.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_mount.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_v3.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

const std::vector<char> *Reply;

// A handle whose every call decodes the input as the reply.
clnt_stat decode_call(CLIENT *, unsigned long, xdrproc_t, void *, xdrproc_t xres, void *res,
                      struct timeval)
{
    fz::MemDecoder dec(Reply->data(), Reply->size());
    return xres(&dec.x, res) ? RPC_SUCCESS : RPC_CANTDECODERES;
}

void no_abort(CLIENT *) {}
void geterr(CLIENT *, rpc_err *e)
{
    std::memset(e, 0, sizeof *e);
    e->re_status = RPC_CANTDECODERES;
}
bool_t freeres(CLIENT *, xdrproc_t, void *)
{
    return 1;
}
void destroy(CLIENT *) {}
bool_t control(CLIENT *, unsigned int, void *)
{
    return 0;
}

const clnt_ops Ops = {decode_call, no_abort, geterr, freeres, destroy, control};

char Handle_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
nfs_fh3 Handle{{sizeof Handle_bytes, Handle_bytes}};
char Path[] = "/export/dir";
// The handle tree's node a request takes: a root of its own, with no data
// cache behind it, so the reply's attributes are only stored on it.
nfs_fh_node Node;
nfs_conn *Conn;

void free_handle(nfs_fh3 *fh)
{
    if (fh) {
        xdr_nfs_fh3(&__xdr, fh);
        std::free(fh);
    }
}

void run(uint8_t which, CLIENT *clnt)
{
    nfs_fh_node *node = &Node;
    uint32_t status = 0;
    nfs_fh3 *fh = nullptr;
    nfs_timed_attr3 attrs{};
    sattr3 set{};
    errinfo *err = nullptr;
    switch (which % 12) {
    case 0: {
        uint32_t count = 4096, eof = 0;
        char *data = nullptr;
        err = nfs_rpc_read(node, 0, &count, &data, &eof, &status);
        FZ_CHECK(count <= 4096);
        FZ_CHECK(err || count == 0 || data);
        FZ_CHECK(!err || (count == 0 && !data));
        std::free(data);
        break;
    }
    case 1: {
        static char out[512];
        uint32_t count = sizeof out, stable = 1;
        char verf[8];
        err = nfs_rpc_write(node, 0, &count, out, &stable, verf, &status);
        FZ_CHECK(count <= sizeof out);
        FZ_CHECK(!err || count == 0);
        FZ_CHECK(err || count > 0);
        break;
    }
    case 2:
        err = nfs_rpc_lookup(node, "name", &status, &fh, &attrs);
        FZ_CHECK(!err || !fh);
        break;
    case 3:
        err = nfs_rpc_create(node, "name", EXCLUSIVE, nullptr, &status, &fh, &attrs);
        break;
    case 4:
        err = nfs_rpc_mkdir(node, "name", &set, &status, &fh, &attrs);
        break;
    case 5:
        err = nfs_rpc_access(node, 0x3f, &status);
        break;
    case 6: {
        char verf[8] = {};
        dirlist3 listing{};
        err = nfs_rpc_readdir(node, 0, verf, &listing, &status);
        FZ_CHECK(!err || !listing.entries);
        xdr_dirlist3(&__xdr, &listing);
        break;
    }
    case 7: {
        nfs_fsinfo_rec info{};
        err = nfs_rpc_fsinfo(node, &info, &status);
        break;
    }
    case 8:
        err = nfs_rpc_rename(node, "a", node, "b", &status);
        break;
    case 9: {
        char verf[8];
        err = nfs_rpc_commit(node, 0, 0, verf, &status);
        break;
    }
    case 10: {
        int32_t *flavours = nullptr;
        uint32_t count = 0;
        err = mnt_rpc_mnt(clnt, "/export", &fh, &flavours, &count);
        FZ_CHECK(!err || (!fh && !flavours));
        std::free(flavours);
        break;
    }
    default: {
        nfs_export_node *list = nullptr;
        err = mnt_rpc_export(clnt, &list);
        FZ_CHECK(!err || !list);
        nfs_export_list_free(list);
        break;
    }
    }
    FZ_CHECK(err || status == 0);
    free_handle(fh);
    msg_free(err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    Reply = &in.bytes;
    static CLIENT clnt{nullptr, &Ops, nullptr};
    if (!Conn) {
        Conn = nfs_conn_create();
        Conn->host = strdup("fuzz");
        Conn->transport = strdup("tcp");
        Conn->client = &clnt;
        Node.conn = Conn;
        Node.path = Path;
        Node.fh3 = &Handle;
        Node.root = &Node;
        Node.fsinfo.dtpref = 8192;
    }
    run(in.select, &clnt);
    return 0;
}
