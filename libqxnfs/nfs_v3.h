// The NFSv3 requests of the client, one function per procedure: arguments
// from a handle node, one call through the version 3 driver, the NFS status
// as an error record, the results handed to the caller and the reply's
// attributes passed to the data cache's consistency check.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs_state.h"
#include "messages/msgrec.h"

// Attributes with the time (seconds) they arrived.
struct nfs_timed_attr3 {
    int64_t time;
    fattr3 attrs;
};

// FSSTAT's figures after its attributes.
struct nfs_fsstat_rec {
    uint64_t tbytes;
    uint64_t fbytes;
    uint64_t abytes;
    uint64_t tfiles;
    uint64_t ffiles;
    uint64_t afiles;
    uint32_t invarsec;
};

// FSINFO's figures after its attributes.
struct nfs_fsinfo_rec {
    uint32_t rtmax;
    uint32_t rtpref;
    uint32_t rtmult;
    uint32_t wtmax;
    uint32_t wtpref;
    uint32_t wtmult;
    uint32_t dtpref;
    uint64_t maxfilesize;
    uint64_t time_delta_seconds;
    uint64_t time_delta_nseconds;
    uint32_t properties;
};

// The requests take what they need from the handle tree's node: its handle,
// path and connection (Nfs_state_ops.node_conn when set), its tree root's
// READDIR size; the reply's attributes go through nfs_cache_consistency. A
// node without a connection or a handle is refused with EINVAL before
// anything is sent.

// Longest name of one directory entry, without its NUL; longer ones fail
// with ENAMETOOLONG, never cut.
constexpr size_t NFS_NAME_MAX = 255;

// Each returns absent on success or an error record the caller owns, and
// the reply's NFS status in *status (0 when the call failed below NFS).
// Handles handed out are copies (xdr_nfs_fh3 on __xdr, then free).
errinfo *nfs_rpc_getattr(nfs_fh_node *node, uint32_t *status);
errinfo *nfs_rpc_setattr(nfs_fh_node *node, const sattr3 *attributes, uint32_t *status);
errinfo *nfs_rpc_lookup(nfs_fh_node *dir, const char *name, uint32_t *status, nfs_fh3 **handle,
                        nfs_timed_attr3 *attrs);
// Fails with EACCES when an asked bit is not granted.
errinfo *nfs_rpc_access(nfs_fh_node *node, uint32_t access, uint32_t *status);
// *data is the reply's buffer (the caller frees it); *count the bytes in it.
// No bytes short of the end of the file is EIO; *count is 0 after a failure.
errinfo *nfs_rpc_read(nfs_fh_node *node, uint64_t offset, uint32_t *count, char **data,
                      uint32_t *eof, uint32_t *status);
// *stable in: FILE_SYNC asked (then cleared); out: 1 when the server
// committed the data. *count out: the bytes the server took, 0 after a
// failure; a reply taking none, or more than was sent, is EIO.
errinfo *nfs_rpc_write(nfs_fh_node *node, uint64_t offset, uint32_t *count, const char *data,
                       uint32_t *stable, char verifier[NFS3_WRITEVERFSIZE], uint32_t *status);
// EXCLUSIVE sends a verifier of its own for each call, so a repeated create
// of an existing name is refused (EEXIST) rather than taken as a resend.
errinfo *nfs_rpc_create(nfs_fh_node *dir, const char *name, createmode3 mode,
                        const sattr3 *attributes, uint32_t *status, nfs_fh3 **handle,
                        nfs_timed_attr3 *attrs);
errinfo *nfs_rpc_mkdir(nfs_fh_node *dir, const char *name, const sattr3 *attributes,
                       uint32_t *status, nfs_fh3 **handle, nfs_timed_attr3 *attrs);
errinfo *nfs_rpc_remove(nfs_fh_node *dir, const char *name, uint32_t *status);
errinfo *nfs_rpc_rmdir(nfs_fh_node *dir, const char *name, uint32_t *status);
// Directories of two connections: EXDEV, nothing sent.
errinfo *nfs_rpc_rename(nfs_fh_node *from_dir, const char *from_name, nfs_fh_node *to_dir,
                        const char *to_name, uint32_t *status);
// The listing's entry chain is the caller's (xdr_entry3 on __xdr).
errinfo *nfs_rpc_readdir(nfs_fh_node *dir, uint64_t cookie, char cookieverf[NFS3_COOKIEVERFSIZE],
                         dirlist3 *listing, uint32_t *status);
errinfo *nfs_rpc_fsstat(nfs_fh_node *node, nfs_fsstat_rec *out, uint32_t *status);
errinfo *nfs_rpc_fsinfo(nfs_fh_node *node, nfs_fsinfo_rec *out, uint32_t *status);
errinfo *nfs_rpc_commit(nfs_fh_node *node, uint64_t offset, uint32_t count,
                        char verifier[NFS3_WRITEVERFSIZE], uint32_t *status);
