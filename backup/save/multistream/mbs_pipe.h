// The director's side of the multi-stream pipes: work items to an emitter
// with their sequence numbers, the emitter's version, acknowledgements and
// totals read back, the scout's names, and the two transports (blocking
// descriptor streams, or non-blocking writes from a memory stream and reads
// guarded by select with the inactivity time-out of pss_options.h).
//
// State: one director thread owns each record and its streams. e_seq - e_lastack
// (unsigned) is the number of items the emitter has not acknowledged.
#pragma once

#include <cstdint>
#include <sys/select.h>
#include <sys/types.h>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mbs_item.h"
#include "rpc/lib/xdr/xdr.h"

constexpr int32_t MBS_NONE = 0;
constexpr int MBS_OUTBUF_SIZE = 12320;

struct mbs_emitter {
    pid_t e_pid;
    int fd_d2e[2];  // [1]: the director's write end
    int fd_e2d[2];  // [0]: the director's read end
    qjui_t e_ssid;
    int64_t e_sstime;
    uint32_t e_seq;
    uint32_t e_lastack;
    uint64_t e_bytes;
    uint64_t e_files;
    XDR e_in;
    XDR e_out;
    char *e_outbuf;
    XDR e_outmem;
    uint32_t *e_hashes;
    uint32_t e_nhashes, e_hashcap;
    int e_active;
    int64_t e_lastactivity;
    int e_in_made, e_out_made;  // the streams exist
};

// A record with no process, no pipes and no streams.
void mbs_emitter_init(mbs_emitter *e);
// Destroys the record's streams and buffers (the pipe ends stay open).
void mbs_emitter_free_streams(mbs_emitter *e);

// Sends item (a keep-alive; a named item, tagged e_seq + 1; or, without a
// name, the connecting-directories item). 1 when sent.
int emit_another(mbs_emitter *e, const mbs_item *item);
// Sends the end marker; fd_d2e is blocking afterwards. 1 when sent.
int request_shutdown_emitter(mbs_emitter *e);
// Reads the outstanding acknowledgements and then MBS_ALLDONE (into
// e_bytes, e_files) and the closing marker. 1 when all were read.
int shutdown_emitter(mbs_emitter *e);
// Reads the emitter's first message, which must be MBS_VERSION, into item
// (freed by the caller with the XDR free of xdr_mbs_item). 1 when read.
int get_mbs_version(mbs_emitter *e, mbs_item *item);
// Reads acknowledgements (waiting first when wait is set); 1 when read or
// none is due, 0 on a read error, an unexpected kind or a repeated
// acknowledgement (the save point fails; the process goes on).
int event_read(mbs_emitter *e, int wait);
// The scout's next message into item: a name (kinds 2 to 5; others are
// skipped) or, at its end, MBS_NONE without a name. 1 when read.
int scout_another(int fd, XDR *stream, mbs_item *item);
// Writes the message encoded in stream (a memory stream) to fd_d2e without
// blocking, within the time-out. 1 when all of it was written.
int xdr_flush_nonblock_msg(mbs_emitter *e, XDR *stream);
// Waits in slices of 120 s for readset (errset gets the same descriptors)
// until data, Quit (-1, message 125796) or the time-out (-1, message
// 125797); 0 at once when stream holds more than 3 undecoded bytes.
int pre_read_peek_block_timeout_retry(int caller_line, XDR *stream, int nfds, fd_set *readset,
                                      fd_set *errset, int *interrupted);
