// Client Direct recover: what the session layer keeps per recover session
// (attributes and recover list), the server-independent attributes, the
// cloud set options of a cloud device host, and df_retrieve, which opens a
// read stream on the save set's file on its device. The read stream itself
// (get_dfr_buffer, df_read, xdrdfr_detach, free_drfile_info_t) is in
// dfr_stream.h.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct errinfo;
struct mm_handle;
struct mmretrieve_reply;
struct rchnk_t;
struct recstream_info;
struct rlist_t;
struct val;

// The caller's save-set stream of a clone, used when the save set's "file"
// is a directory: df_retrieve opens it on the directory through the device
// handle and then reads through it without seeking. The caller owns it.
struct dfr_clone_stream {
    // Opens the stream on path through h; *fd its descriptor.
    errinfo *(*open)(dfr_clone_stream *s, const fsys_t *h, const char *path, int32_t *fd);
    // The next count bytes of the stream into buffer; *got the bytes read.
    errinfo *(*read)(dfr_clone_stream *s, void *buffer, int64_t count, int64_t *got);
    errinfo *(*close)(dfr_clone_stream *s);
    void *context;
    int32_t is_open;
};

// One open Client Direct recover stream, allocated zeroed as one block with
// its read buffer (see dfr_stream.h). Owned pointers unless said.
struct drfile_info_t {
    mm_handle *mm;        // the storage daemon handle (not owned)
    int64_t last_report;  // time of the last byte-count report
    uint64_t bytes;       // bytes handed to the decoder
    uint64_t calls;       // refill calls
    uint32_t rsid;        // the storage daemon's recover session id
    qjui_t ssid;
    char *path;
    int32_t fd;           // -1 when closed
    int32_t proxy;        // 1: the program reads the file itself
    rlist_t *rlist;       // the recover list (moved out of the reply)
    rchnk_t *chunk_list;  // the current chunk list (rlist's, or df_read's copy)
    uint32_t chunk_index;
    int64_t position;         // file offset of the next byte to deliver
    int64_t buffer_position;  // file offset of the buffer's first byte
    uint32_t buffer_valid;
    char *buffer;  // inside this block; buffer + 12 is 32 KiB aligned
    XDR stream;    // x_public points back at this record
    int32_t appliance;
    zvinfo *zv;
    int32_t cloud;
    skvinfo *skv;
    int32_t scaleout;
    aftdinfo *disk;
    gsinfo *gs;
    int32_t stream_mode;  // 1: read without seeks
    // Beyond the fields above:
    rchnk_t *chunk_copy;      // df_read's copy (freed on the next and at release)
    uint64_t buffer_size;     // bytes the buffer can hold
    int32_t holds_zv_lock;    // the appliance recover lock is held
    int32_t holds_skv_lock;   // the cloud recover lock is held
    int32_t zv_session;       // an appliance library session is counted
    int32_t skv_session;      // a cloud library session is counted
    int32_t connected;        // the appliance, scale-out or cloud connection is open
    dfr_clone_stream *clone;  // the caller's, read through in stream mode
};

// The read size of every stream: 524312 at start; the first appliance or
// scale-out stream rounds it down to a multiple of 32768.
extern uint64_t Dfr_buf_sz;
// Process-wide read count and read time (microseconds), for statistics.
extern uint64_t Dfr_num_reads;
extern uint64_t Dfr_read_usec;

// Keep a copy of attrs and of rlist (may be absent) under rsid, newest
// first. Nothing is kept when Client Direct recover is switched off.
void dfa_set_rs_info(uint32_t rsid, rlist_t *rlist, attr *attrs);
// Unlink and free the newest entry of rsid.
void dfa_remove_rs_info(uint32_t rsid);
// The newest entry's own list (not a copy), or absent.
attr *dfa_get_rs_attrs(uint32_t rsid);
rlist_t *dfa_get_rs_rlist(uint32_t rsid);
// Sets one attribute of the entry; 102126 when rsid has none.
errinfo *dfa_add_rs_attr(uint32_t rsid, const char *name, const char *value);
// Frees every entry (the recover initialiser's exit handler calls it).
void dfa_free_all_rs_info();

// Server-independent mode only: copies the device attributes of source
// ("Server independent device path", "hosts", "username", "password", "auth
// index", "Disable DFA-ZV", "index subspace", "zvlink max idle conns"),
// first value each and only when non-empty, into *target.
void dfa_get_si_attrs(const attr *source, attr **target);

// The "Skyvane skyfs set options" of the "QVR Skyvane" resource whose
// "hosts" is device_host, from the server's resource database; *options_out
// a copy (absent without a server name or without the attribute).
errinfo *retrieve_setoptions_from_resdb(val **options_out, const char *device_host);

// Opens a Client Direct read stream for recover session rsid: rsinfo's list
// (or, without rsinfo, the kept one) names the chunks; handle is the storage
// daemon session; clone_stream a dfr_clone_stream or absent. On success the
// stream is in reply->stream and reply is returned; absent when Client
// Direct does not apply or failed (the caller then recovers through the
// storage daemon). The kept information of rsid is forgotten either way.
mmretrieve_reply *df_retrieve(uint32_t rsid, recstream_info *rsinfo, mm_handle *handle,
                              mmretrieve_reply *reply, void *clone_stream);
