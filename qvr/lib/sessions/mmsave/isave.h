// Immediate save: a save stream written straight into the buffers of a
// shared-memory segment that a media daemon on this host offers, with the
// byte ranges and marks announced in one-way batches (procedure 43).
//
// Segment control header (32-bit words from the header offset): 1 active,
// 2 buffer area offset, 3 buffer size, 4 buffer count, 5 offset of a
// buffer's first record header, 6 record header size, 40 the buffer claimed
// last, 41 the session value of the lock holder, 42 + j the owner of buffer
// j (0 free). The geometry (words 2 to 6) is read once at set-up and checked
// against the segment; a segment whose geometry does not fit is refused and
// the session uses TCP. Words 1, 40, 41 and the owners are read and written
// atomically, the scan-and-claim under the segment's lock word.
//
// Everything acts on the calling thread's session state (qvr_t: binding,
// save stream, byte counter, files saved, failed flag). Not thread-safe
// across threads sharing one session; the settings are plain globals.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmd_rec.h"

struct qvr_t;
struct shmem_seg;
struct XDR;

constexpr uint32_t ISAVE_MAX_ENTRIES = 128;
constexpr uint32_t ISAVE_FLUSH_ENTRIES = 125;  // a batch above this is sent first

extern int Use_immediate;             // 1: immediate saves allowed
extern int Iss_established;           // result of the last isave_setup
extern uint32_t Qvr_ichunk_headersz;  // record header size of the segment
extern uint32_t Ms_isnooze;           // upper bound of one snooze step (ms)
extern uint64_t Max_mswait;           // ms of snoozing before a ping
extern uint64_t Mark_interval;        // the save stream's mark interval in bytes

struct isave_state {
    shmem_seg *seg;
    uint32_t *hdr;  // control header words
    char *area;     // buffer area
    uint64_t area_size;
    uint32_t bufsz;  // words 3 to 6 as set up
    uint32_t nbufs;
    uint32_t first;
    uint32_t hdrsz;
    uint32_t marklen;
    char *cur;       // where the stream started writing in the current buffer
    uint32_t value;  // session value of the save set
    uint32_t count;
    ichunk_t entries[ISAVE_MAX_ENTRIES];
};

// Sets up (again) the immediate save of the save set: procedure 42, map,
// hang the state on the session. 0 when the session must use TCP (the flag
// file "noimmediate" in the debug directory turns it off for the process).
// Switches TCP no-delay of the binding's handle on with the result.
int isave_setup(ssid_t ssid);
// Unmaps the segment (it stays for the daemon) and drops the state; returns
// t, or absent when there was no state.
qvr_t *isave_cleanup(qvr_t *t);
// The save stream's flush procedure (xdrfr_create's write exchange): sends
// the batch that ends at region + *len and claims the next buffer. The
// stream's x_public designates the save set's 20-byte id. Absent, *len 0,
// when the session failed or no buffer can be had.
char *qvr_ichunk(XDR *xdrs, char *region, int *len);
// Claims a free buffer (waiting under the lock, pinging the daemon every
// Max_mswait ms) and opens a batch; *room gets its free bytes. Absent on
// failure (lost daemon, set-up again failed: the session is marked failed).
char *alloc_irec(qvr_t *t, int *room, const ssid_t *ssid);
// Milliseconds one snooze step took (random, at most Ms_isnooze + 10).
uint32_t isave_snooze(uint32_t tries);
bool is_immediate_buf(const char *p);
// A place in the current buffer where a writer may put file data directly:
// *addr aligned (alignment a power of two or 0) after header_room bytes,
// *length a multiple of max(alignment, 512). False when there is no state
// or no room can be had (the session is then marked failed).
bool get_immediate_buf(char **addr, uint32_t *length, uint32_t header_room, uint32_t alignment,
                       int raw);
// Tells the stream that n bytes were placed at p (inside the current
// buffer, not behind the stream position); a gap before p is skipped and
// never counted as data.
bool set_immediate_buf(char *p, uint32_t n);
// Inserts a mark with the session's count of files saved.
void immediate_mark(qvr_t *t);
