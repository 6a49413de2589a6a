// Directory streams of the file interface (open, read one entry at a time,
// rewind, close) and the tree operations built on them and the path calls:
// making every missing directory of a path, removing a tree, and summing
// the file sizes under a path.
//
// A stream holds one file descriptor of the library's table, so each open
// stream, and each directory level a tree operation is inside of, counts
// against the NFS_FD_COUNT open files of the process.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_state.h"
#include "liblocal/fs/qjfile.h"
#include "messages/msgrec.h"

struct nfs_dir_stream {
    int32_t descriptor;  // the file descriptor holding the directory open
    int32_t at_end;      // the server reported the end of the directory
    uint64_t cookie;     // of the last entry handed out; 0 at the start
    char cookie_verifier[8];
    void *pending;      // entries of the last reply not handed out (entry3 or entry4)
    uint32_t version;   // of the pending entries
    nfs_fh_node *node;  // the descriptor's node when opened: a reused descriptor is refused
};

// Names that qx_nfs_diskusage leaves out when asked to.
extern const char *const Nfs_diskusage_skip_names[4];

errinfo *qx_nfs_opendir(int32_t cd, const char *path, nfs_dir_stream **out);
// Every entry the server sends, "." and ".." included, one per call; at the
// end *at_end is set to 1 (and not touched otherwise). A name the server
// sends empty, with a '/' or longer than NFS_NAME_MAX is an error, never
// cut. A stream whose descriptor is no longer open is EBADF.
errinfo *qx_nfs_readdir(nfs_dir_stream *stream, qj_dirent *entry, int32_t *at_end);
errinfo *qx_nfs_rewinddir(nfs_dir_stream *stream);
// Frees the stream, also when its descriptor was closed already (EBADF).
errinfo *qx_nfs_closedir(nfs_dir_stream *stream);
errinfo *qx_nfs_mkdirpath(int32_t cd, const char *path, uint32_t mode);
// A missing path is success.
errinfo *qx_nfs_remove_path(int32_t cd, const char *path);
// The sizes of what is under the path (of the path itself when it is not a
// directory). An entry that vanishes meanwhile is left out; any other error
// is the result, with *total holding what was summed before it.
errinfo *qx_nfs_diskusage(int32_t cd, const char *path, int32_t skip, uint64_t *total);

// Dispatchers (NFSv3 _fn, NFSv4 _fn_v4).
errinfo *nfs_opendir_fn(nfs_fh_node *node, nfs_dir_stream **out);
errinfo *nfs_opendir_fn_v4(nfs_fh_node *node, nfs_dir_stream **out);
errinfo *nfs_readdir_fn(nfs_dir_stream *stream, qj_dirent *entry, int32_t *at_end);
errinfo *nfs_readdir_fn_v4(nfs_dir_stream *stream, qj_dirent *entry, int32_t *at_end);
errinfo *nfs_rewinddir_fn(nfs_dir_stream *stream);
errinfo *nfs_rewinddir_fn_v4(nfs_dir_stream *stream);
errinfo *nfs_closedir_fn(nfs_dir_stream *stream);
errinfo *nfs_closedir_fn_v4(nfs_dir_stream *stream);
