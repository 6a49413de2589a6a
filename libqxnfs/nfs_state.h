// NFS client library state: one-time initialisation and shutdown, the library
// options, the trace mask read from the debug directory, the list of live
// connections and the connection- and file-descriptor tables.
//
// Locks nest in this order (a lock is taken only while holding locks above
// it): Nfs_init_lock; the file-descriptor or the connection-descriptor table
// mutex (never both); Nfs_connections_lock; a connection's record mutex;
// handle-node mutexes, a parent before its child; a node's data-cache mutex,
// then a buffer mutex; a connection's RPC mutex; Nfs_signal_lock.
#pragma once

#include <cstdint>

#include "liblocal/core/qjobject.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

struct CLIENT;
struct nfs_fh_node;    // a cached file handle (the handle tree)
struct nfs_v4_client;  // NFSv4 client identity and session

// The library options; every initialisation sets the defaults below.
struct nfs_options {
    int32_t max_connections;   // > 0, default 1; only stored
    int32_t max_file_handles;  // > 0, default 1; only stored
    uint64_t read_size;        // >= 1024, default 32768: a connection's when its caller gives 0
    uint64_t write_size;       // >= 1024, default 32768
    int32_t max_threads;       // >= 0, default 4; only stored
};

constexpr int32_t NFS_DEFAULT_MAX_CONNECTIONS = 1;
constexpr int32_t NFS_DEFAULT_MAX_FILE_HANDLES = 1;
constexpr uint64_t NFS_DEFAULT_READ_SIZE = 32768;
constexpr uint64_t NFS_DEFAULT_WRITE_SIZE = 32768;
constexpr int32_t NFS_DEFAULT_MAX_THREADS = 4;
constexpr uint64_t NFS_MIN_TRANSFER_SIZE = 1024;

// One server export of a connection's export list.
struct nfs_export_node {
    nfs_export_node *next;
    char *name;
};

// One connection to a server (created zero-filled; connecting owns its life).
struct nfs_conn {
    nfs_conn *next;
    nfs_conn *prev;
    qj_mutex *record_mutex;  // "NFS connection": counts, keep, version, client set-up, trees
    qj_mutex *rpc_mutex;     // "NFS RPC": calls and reconnection
    uint16_t number;         // major part of reported device numbers
    CLIENT *client;
    char *host;              // as the caller gave it
    char *transport;         // "tcp", "udp" or absent
    uint32_t reserved_port;  // the server wants a privileged local port
    char *user_name;
    char *group_name;
    uint32_t uid;
    uint32_t gid;
    int32_t pid;  // the creating process
    int32_t descriptor_count;
    int32_t open_file_count;
    int32_t reference_count;
    uint64_t read_size;
    uint64_t write_size;
    nfs_export_node *exports;
    int64_t exports_time;
    uint32_t keep;  // survives the release of its last descriptor
    nfs_fh_node *tree_v3;
    nfs_fh_node *tree_v4;
    uint32_t version;  // 3 or 4; 0 until negotiated
    nfs_v4_client *v4_client;
};

// One connection descriptor.
struct nfs_cd_entry {
    int32_t descriptor;  // the index while in use, -1 after release, 0 never used
    nfs_conn *conn;      // absent while free
};

// An NFSv4 stateid: sequence number and the 12 other bytes.
struct nfs_stateid {
    uint32_t seqid;
    unsigned char other[12];
};

// Linux open(2) flags as kept in a file descriptor.
enum : uint32_t {
    NFS_O_ACCMODE = 0x3,  // 0 read, 1 write, 2 read and write
    NFS_O_CREAT = 0x40,
    NFS_O_EXCL = 0x80,
    NFS_O_TRUNC = 0x200,
    NFS_O_DSYNC = 0x1000,
    NFS_O_SYNC = 0x101000,
};

// One open file.
struct nfs_fd_entry {
    int32_t descriptor;   // the index while open, -1 after close
    nfs_fh_node *handle;  // absent while free
    int64_t offset;
    uint32_t open_flags;
    nfs_stateid *open_state;  // NFSv4 files this library created; owned, freed at close
    uint32_t open_seqid;
};

constexpr int32_t NFS_CD_STORAGE = 256;
constexpr int32_t NFS_CD_COUNT = 32;  // entries in use of the storage
constexpr int32_t NFS_FD_COUNT = 256;

struct nfs_cd_table {
    qj_mutex *mutex;  // "NFS connection descriptors"
    nfs_cd_entry *entries;
    int32_t count;  // 0 while uninitialised: every lookup fails
    int32_t hint;   // next index to try; -1 when the last search found none
};

struct nfs_fd_table {
    qj_mutex *mutex;  // "NFS file descriptors"
    nfs_fd_entry *entries;
    int32_t count;
    int32_t hint;
};

// What the handle tree, the file calls and connecting do for these tables.
// An absent operation does only the part these tables own.
struct nfs_state_ops {
    // The connection a handle belongs to.
    nfs_conn *(*node_conn)(nfs_fh_node *node);
    // Adds delta to the node's open count under the node's mutex.
    void (*node_open)(nfs_fh_node *node, int32_t delta);
    // With the connection's record mutex held: one more use of the node given
    // back through the node's removal (without invalidation).
    void (*node_release)(nfs_conn *conn, nfs_fh_node *node);
    // Closes an open file as its protocol's close does (flush, then release
    // through nfs_fd_remove); absent: nfs_fd_remove alone.
    errinfo *(*close_fd)(nfs_fd_entry *entry);
    // Destroys a connection: unlinks and frees it; absent: nfs_conn_destroy.
    void (*conn_release)(nfs_conn *conn);
};
extern nfs_state_ops Nfs_state_ops;

extern nfs_options Nfs_options;
extern uint32_t Nfs_initialized;
extern uint32_t Nfs_trace;
extern nfs_conn *Nfs_connections;
extern qj_mutex *Nfs_connections_lock;  // "NFS connections"
extern qj_mutex *Nfs_signal_lock;       // "NFS signal handling"
extern qj_mutex *Nfs_init_lock;         // "NFS initialization"
extern nfs_cd_table Nfs_cd_table;
extern nfs_fd_table Nfs_fd_table;

// Trace bits of the library's own mask, and the level each one's lines have.
enum : uint32_t {
    NFS_TRACE_ERROR = 0x1,
    NFS_TRACE_CACHE = 0x2,
    NFS_TRACE_CONNECT = 0x4,
    NFS_TRACE_RETRY = 0x8,
    NFS_TRACE_REUSE = 0x40,
    NFS_TRACE_CLIENT = 0x100,
    NFS_TRACE_API = 0x200,
    NFS_TRACE_EXPIRY = 0x400,
    NFS_TRACE_REQUEST = 0x800,
    NFS_TRACE_USE = 0x1000,
    NFS_TRACE_DATA = 0x2000,
};

// Level of the lines of one trace bit: bit n-1 is level n up to 0x800, which
// with the bits above it is level 12.
constexpr int nfs_trace_level(uint32_t bit)
{
    int level = 1;
    while (bit > 1 && level < DEBUG_MAX_LEVEL) {
        bit >>= 1;
        ++level;
    }
    return level;
}

// A trace line under one bit of the library's mask, whatever Debug is; the
// arguments are evaluated only when the bit is set.
#define NFS_TRACE(bit, ...)                                      \
    do {                                                         \
        if (Nfs_trace & (bit))                                   \
            debugprintf_lkup[nfs_trace_level(bit)](__VA_ARGS__); \
    } while (0)

constexpr const char *NFS_LIBNAME = "libqxnfs";

// Options.
void qx_nfs_get_options(nfs_options *options);
errinfo *qx_nfs_set_options(const nfs_options *options);

// Initialisation (idempotent) and shutdown (0 when not initialised, else the
// result of unlocking the initialisation lock).
errinfo *nfs_lib_init();
int nfs_lib_fini();
void nfs_lib_once();
void nfs_lib_atexit();

// Reads the mask from nfs_trace in the debug directory (every connect).
void nfs_set_trace();

// Connection records: a zero-filled record with its two mutexes and the
// calling process's id, or absent with the last error; the list insertion,
// newest first, numbering it one above the head; unlinking; and freeing what
// the record owns (unlinked first).
nfs_conn *nfs_conn_create();
void nfs_conn_link(nfs_conn *conn);
void nfs_conn_unlink(nfs_conn *conn);
void nfs_conn_destroy(nfs_conn *conn);

// Connection descriptors.
nfs_conn *nfs_cd_lookup(int32_t cd);
errinfo *nfs_cd_new(nfs_conn *conn, int32_t *cd);
void nfs_cd_remove(int32_t cd);

// File descriptors.
nfs_fd_entry *nfs_fd_lookup(int32_t fd);
errinfo *nfs_fd_new(nfs_fh_node *node, uint32_t open_flags, nfs_fd_entry **entry);
void nfs_fd_remove(nfs_fd_entry *entry);
void nfs_fd_close_all();

// Attribute expiry: attributes of file type `type` (2 directory) fetched at
// `fetched` are stale at `now` when now > fetched + 60 (directory) or + 30.
bool nfs_attr_stale(int64_t fetched, uint32_t type, int64_t now);
// The same against qj_time, with the expiry trace line naming `path`; the
// handle tree's nfs_fh_expired and nfs_fh_expired_v4 answer through it.
bool nfs_attr_expired(int64_t fetched, uint32_t type, const char *path);
