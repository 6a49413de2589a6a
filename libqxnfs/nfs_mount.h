// MOUNT requests (NULL, MNT, UMNT, EXPORT) and the NFS NULL pings: one call
// each on the handle given, no retry, no lock.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs_state.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/clnt.h"

errinfo *mnt_rpc_null(CLIENT *clnt);
// The export's root handle (a copy: xdr_nfs_fh3 on __xdr, then free) and the
// accepted flavours (the caller frees the array). A path that does not fit
// the protocol's 1024 bytes fails with ENAMETOOLONG before anything is sent.
errinfo *mnt_rpc_mnt(CLIENT *clnt, const char *path, nfs_fh3 **root, int32_t **flavours,
                     uint32_t *flavour_count);
errinfo *mnt_rpc_umnt(CLIENT *clnt, const char *path);
// Appends the server's exports, in its order, to *list (left as it was when
// the server exports nothing).
errinfo *mnt_rpc_export(CLIENT *clnt, nfs_export_node **list);
void nfs_export_list_free(nfs_export_node *list);

errinfo *nfs_rpc_null(CLIENT *clnt);
errinfo *nfs_rpc_null_v4(CLIENT *clnt);
