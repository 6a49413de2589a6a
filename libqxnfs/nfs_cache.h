// The data cache of open files: buffers on a handle node, each one range of
// the file of at most one transfer size, filled by READ and sent at once by
// WRITE (usually UNSTABLE, kept until a COMMIT with the same write verifier
// confirms it), and the consistency check that drops cached data of a file
// someone else changed.
//
// Locks, in the order taken: the node's data-cache mutex, a buffer mutex,
// the node's mutex (every server request of the cache runs under it). A
// buffer mutex is only ever acquired while holding the data-cache mutex, or
// handed out locked by a lookup. The consistency check runs inside requests
// (node mutex held) and so never waits: it try-locks the data-cache mutex
// and the buffers, and what it cannot drop at once the next lookup drops.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_attr4.h"
#include "libqxnfs/nfs_state.h"
#include "liblocal/core/qjobject.h"
#include "messages/msgrec.h"

struct nfs_fh_node;

enum : uint32_t {
    NFS_BUF_EMPTY = 0,  // never filled, or its last I/O failed
    NFS_BUF_REQUESTED = 1,
    NFS_BUF_IN_PROGRESS = 2,
    NFS_BUF_VALID = 3,
    NFS_BUF_DISCARDED = 5,
};

constexpr int32_t NFS_CACHE_FLUSH_DIRTY = 80;  // dirty buffers that start a whole-file flush
constexpr int32_t NFS_CACHE_RUN_MIN = 3;       // contiguous run that allows reclaiming
constexpr int32_t NFS_CACHE_RUN_LOOKBACK = 80;
constexpr int32_t NFS_CACHE_MAX_BUFFERS = 119;  // above it the oldest buffer goes
constexpr int NFS_CACHE_BUSY_WAIT_MS = 100;

struct nfs_cache_buf {
    nfs_cache_buf *next;
    nfs_cache_buf *previous;
    qj_mutex *mutex;  // "NFS data buffer"
    uint32_t mtime3_sec;
    uint32_t mtime3_nsec;
    int64_t mtime4_sec;
    uint32_t mtime4_nsec;
    int32_t age;
    uint32_t state;
    uint32_t dirty;
    char verifier3[NFS3_WRITEVERFSIZE];
    char verifier4[NFS4_VERIFIER_SIZE];
    errinfo error;  // code 0 and no text: none stored
    uint64_t capacity;
    int64_t offset;
    uint64_t length;
    char *data;
};

// Reads return at most the rest of one buffer; *eof is set when the read
// reached the end of the file.
errinfo *nfs_cache_read(nfs_fh_node *node, char *dest, uint64_t count, int64_t offset,
                        uint64_t *bytes, uint32_t *eof);
errinfo *nfs_cache_read_v4(nfs_fh_node *node, char *dest, uint64_t count, int64_t offset,
                           uint64_t *bytes, uint32_t *eof, const nfs_stateid *open_state);
errinfo *nfs_cache_write(nfs_fh_node *node, const char *src, uint64_t count, int64_t offset,
                         uint32_t stable, uint64_t *bytes);
errinfo *nfs_cache_write_v4(nfs_fh_node *node, const char *src, uint64_t count, int64_t offset,
                            uint32_t stable, uint64_t *bytes, const nfs_stateid *open_state);
// One buffer (locked by the caller; it stays locked) or, absent,
// the whole file: COMMIT, and dirty buffers written again FILE_SYNC when the
// server's write verifier changed.
errinfo *nfs_io_flush(nfs_fh_node *node, nfs_cache_buf *buf);
errinfo *nfs_io_flush_v4(nfs_fh_node *node, nfs_cache_buf *buf, const nfs_stateid *open_state);

// Called by the requests with the reply's attributes (node mutex held).
void nfs_cache_consistency(nfs_fh_node *node, const fattr3 *after, const wcc_attr3 *before);
void nfs_cache_consistency_v4(nfs_fh_node *node, const nfs_attr4 *after, const nfs_attr4 *before);

// The buffer covering `offset` (made when missing), locked.
errinfo *nfs_cache_lookup(nfs_fh_node *node, int64_t offset, uint64_t size, nfs_cache_buf **out);
errinfo *nfs_cache_lookup_v4(nfs_fh_node *node, int64_t offset, uint64_t size, nfs_cache_buf **out);
// Data-cache mutex held: a reclaimed or new buffer, not in the list.
errinfo *nfs_cache_new_buffer(nfs_fh_node *node, int64_t offset, nfs_cache_buf *hint,
                              nfs_cache_buf **out);
nfs_cache_buf *nfs_cache_reclaim(nfs_fh_node *node, int64_t offset, nfs_cache_buf *hint);

// The buffer is locked and in state 1; nfs_io_write releases its mutex.
errinfo *nfs_io_read(nfs_fh_node *node, nfs_cache_buf *buf);
errinfo *nfs_io_read_v4(nfs_fh_node *node, nfs_cache_buf *buf, const nfs_stateid *open_state);
errinfo *nfs_io_write(nfs_fh_node *node, nfs_cache_buf *buf, uint32_t stable);
errinfo *nfs_io_write_v4(nfs_fh_node *node, nfs_cache_buf *buf, uint32_t stable,
                         const nfs_stateid *open_state);

void nfs_cache_release(nfs_fh_node *node, nfs_cache_buf *buf);
nfs_cache_buf *nfs_cache_detach(nfs_fh_node *node, nfs_cache_buf *buf, bool destroy);
void nfs_cache_destroy(nfs_cache_buf *buf);
void nfs_cache_dump(nfs_fh_node *node);
// Frees every buffer of a node that is being destroyed.
void nfs_cache_free_all(nfs_fh_node *node);

// Buffer sizes of a node: min(connection size, the root's preferred size);
// a preferred size of 0 leaves the connection's.
uint64_t nfs_cache_read_size(nfs_fh_node *node);
uint64_t nfs_cache_write_size(nfs_fh_node *node);
