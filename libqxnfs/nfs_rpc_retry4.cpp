// The NFSv4 call driver stands alone in this file so that a test can put a
// double of it in its place at link time and script COMPOUND replies.
#include "libqxnfs/nfs_rpc.h"

errinfo *nfs_rpc_retry_call_v4(nfs_conn *conn, uint32_t procedure, void *args, void *result)
{
    return nfs_rpc_attempts(conn, procedure, args, result, nfs_clnt_create_v4, nfs_compound_call,
                            nfs_clnt_reconnect_v4);
}
