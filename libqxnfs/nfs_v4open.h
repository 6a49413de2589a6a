// NFSv4 open state: OPEN that creates a file (and, at minor version 0, OPEN
// of an existing one), OPEN_CONFIRM when the server asks for it, and CLOSE.
// Every OPEN uses a new open owner, "sid-" with the record's open-owner
// counter and the process id, raised under the RPC mutex, so no two OPENs
// of a connection share one. They follow the common cycle of nfs_v4ops.h.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_state.h"
#include "libqxnfs/nfs_v4ops.h"
#include "messages/msgrec.h"

// Create modes of the create request.
enum : uint32_t {
    NFS_V4_CREATE_UNCHECKED = 0,
    NFS_V4_CREATE_GUARDED = 1,
};

// Stateids handed out are the caller's (free()); *confirm is non-zero when
// the open must be confirmed.
NFS_V4_BUILDER(errinfo *, nfs_rpc_create_v4, nfs_fh_node *dir, const char *name,
               uint32_t create_mode, const uint32_t *mode, uint32_t *status, nfs_fh4 **handle,
               nfs_timed_attr4 *attrs, nfs_stateid **stateid, uint32_t *confirm);
errinfo *nfs_rpc_open_stateid_v4(nfs_fh_node *dir, const char *name, uint32_t *status,
                                 nfs_timed_attr4 *attrs, nfs_fh4 **handle, nfs_stateid **stateid,
                                 uint32_t *confirm);
// On success *stateid is replaced by the confirmed one and *seqid raised;
// on failure both stay.
NFS_V4_BUILDER(errinfo *, nfs_rpc_confirm_stateid_v4, nfs_fh_node *node, uint32_t *status,
               nfs_stateid **stateid, uint32_t *seqid);
NFS_V4_BUILDER(errinfo *, nfs_rpc_close_v4, nfs_fh_node *node, const nfs_stateid *stateid,
               uint32_t seqid);

// The owner text of an open-owner counter in this process.
void nfs_v4_open_owner(int32_t counter, char *out, size_t size);
