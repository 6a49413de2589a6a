// NFSv4 COMPOUND replies as the client's requests take them: the bytes are
// the reply body, decoded with the COMPOUND result routine in place of the
// call driver (the registration repairs a status starts read the same
// bytes), and the request hands the results over. What it hands over must
// fit what was asked (READ and WRITE counts, a buffer for every byte read),
// and everything must free cleanly. The first byte selects the request, its
// top bit the session form.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4open.h"
#include "libqxnfs/nfs_v4ops.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "liblocal/core/qjtestctl.h"

namespace {

const std::vector<char> *Reply;

char Handle_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
nfs_fh4 Handle{sizeof Handle_bytes, Handle_bytes};
char Path[] = "/export/dir";
// The handle tree's node a request takes: a root of its own, with no data
// cache behind it, so the reply's attributes are only stored on it.
nfs_fh_node Node;
nfs_conn *Conn;

void free_fh(nfs_fh4 *fh)
{
    if (fh) {
        xdr_nfs_fh4(&__xdr, fh);
        std::free(fh);
    }
}

void run(uint8_t which)
{
    nfs_fh_node *node = &Node;
    const bool s = which & 0x80;
    uint32_t status = 0;
    nfs_fh4 *fh = nullptr;
    nfs_timed_attr4 ta{};
    nfs_stateid *sid = nullptr;
    uint32_t confirm = 0;
    const uint32_t mode = 0644;
    errinfo *err = nullptr;
    switch (which % 16) {
    case 0:
        err = (s ? nfs_rpc_getattr_v4_minvers : nfs_rpc_getattr_v4)(node, &status);
        break;
    case 1: {
        nfs_fsstat st{};
        err = (s ? nfs_rpc_getattr_fsstat_v4_minvers : nfs_rpc_getattr_fsstat_v4)(node, &status,
                                                                                  statfs_attr, &st);
        break;
    }
    case 2:
        err = (s ? nfs_rpc_access_v4_minvers : nfs_rpc_access_v4)(node, 5, &status);
        break;
    case 3: {
        nfs_sattr4 set{0600, 1, 2, 3};
        err = (s ? nfs_rpc_chown_v4_minvers : nfs_rpc_chown_v4)(node, &set, &status);
        break;
    }
    case 4:
        err = (s ? nfs_rpc_mkdir_v4_minvers : nfs_rpc_mkdir_v4)(node, "d", &mode, &status, &fh,
                                                                &ta);
        FZ_CHECK(!err || !fh);
        break;
    case 5:
        err = (s ? nfs_rpc_lookup_v4_minvers : nfs_rpc_lookup_v4)(node, "f", &status, &fh, &ta);
        FZ_CHECK(!err || !fh);
        break;
    case 6: {
        uint32_t count = 4096, eof = 0;
        char *data = nullptr;
        err = (s ? nfs_rpc_read_v4_minvers : nfs_rpc_read_v4)(node, 0, &count, &data, &eof, &status,
                                                              nullptr);
        FZ_CHECK(count <= 4096);
        FZ_CHECK(err || count == 0 || data);
        FZ_CHECK(!err || !data);
        std::free(data);
        break;
    }
    case 7: {
        static char out[512];
        uint32_t count = sizeof out, stable = 1;
        char verf[NFS4_VERIFIER_SIZE];
        err = (s ? nfs_rpc_write_v4_minvers : nfs_rpc_write_v4)(node, 0, &count, out, &stable, verf,
                                                                &status, nullptr);
        FZ_CHECK(count <= sizeof out);
        FZ_CHECK(err || count > 0);
        break;
    }
    case 8:
        err = (s ? nfs_rpc_rename_v4_minvers : nfs_rpc_rename_v4)(node, "a", node, "b", &status);
        break;
    case 9: {
        char verf[NFS4_VERIFIER_SIZE] = {};
        dirlist4 listing{};
        err = (s ? nfs_rpc_readdir_v4_minvers : nfs_rpc_readdir_v4)(node, 0, verf, &listing,
                                                                    &status);
        xdr_dirlist4(&__xdr, &listing);
        break;
    }
    case 10: {
        char verf[NFS4_VERIFIER_SIZE];
        err = (s ? nfs_rpc_commit_v4_minvers : nfs_rpc_commit_v4)(node, 0, 0, verf, &status);
        break;
    }
    case 11:
        err = (s ? nfs_rpc_create_v4_minvers : nfs_rpc_create_v4)(node, "n", NFS_V4_CREATE_GUARDED,
                                                                  &mode, &status, &fh, &ta, &sid,
                                                                  &confirm);
        FZ_CHECK(!err || (!fh && !sid));
        if (!err) {
            uint32_t seqid = 1;
            errinfo *e2 = (s ? nfs_rpc_confirm_stateid_v4_minvers
                             : nfs_rpc_confirm_stateid_v4)(node, &status, &sid, &seqid);
            FZ_CHECK(sid);
            msg_free(e2);
            msg_free((s ? nfs_rpc_close_v4_minvers : nfs_rpc_close_v4)(node, sid, seqid));
        }
        break;
    case 12:
        err = nfs_rpc_open_stateid_v4(node, "o", &status, &ta, &fh, &sid, &confirm);
        break;
    case 13:
        err = s ? nfs_getroothandle_minvers(Conn, &fh, &status)
                : nfs_getroothandle(Conn, &fh, &status);
        break;
    case 14:
        err = nfs_v4_renew(Conn, &status);
        break;
    default:
        err = nfs_v4_register(Conn, &status);
        break;
    }
    free_fh(fh);
    std::free(sid);
    msg_free(err);
}

}  // namespace

// The driver's place: the input is the reply to every COMPOUND.
errinfo *nfs_rpc_retry_call_v4(nfs_conn *, uint32_t, void *, void *result)
{
    fz::MemDecoder dec(Reply->data(), Reply->size());
    if (!xdr_COMPOUND4res(&dec.x, static_cast<COMPOUND4res *>(result)))
        return err_set(ERR_TYPE_RPC, RPC_CANTDECODERES);
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    Reply = &in.bytes;
    if (!Conn) {
        Conn = nfs_conn_create();
        Conn->host = strdup("fuzz");
        // A DELAY answer is sent again without a pause.
        qj_test_controls c;
        c.sleep = [](int) {};
        qj_test_control(&c);
        Node.conn = Conn;
        Node.path = Path;
        Node.fh4 = &Handle;
        Node.root = &Node;
    }
    if (!Conn->v4_client)
        create_nfsclient(&Conn->v4_client);
    Conn->v4_client->minor_version = (in.select & 0x80) ? 1 : 0;
    run(in.select);
    return 0;
}
