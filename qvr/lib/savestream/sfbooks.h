// Save-file session bookkeeping: each save file's offset and length (its
// index entry), media marks every Mark_interval bytes, index checkpoints,
// the continuation of the save set at the server's cut-off size, the end
// status; and the recover-side range lists, stream descriptions and path
// lookup.
//
// State: the calling thread's session record (qvr_t: stream positions,
// save time, failed flag, index handle, checkpoint mode) and its save-set
// books (sf_books_t, per thread, unlocked). The failed flag, once set,
// stops marks, continuations and checkpoints for the session. Retries of a
// busy storage daemon pause at least a second and stop when Quit is set.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/protocols/saverec.h"

struct attr;
struct qvr_t;
struct errinfo;
struct qvr_lookup_reply;

// Stream control of the save stream: operation 5 attaches a position
// counter (arg a uint64_t *, absent detaches), 6 pushes buffered data to
// the storage node. True on success.
typedef bool (*sf_stream_ctl_fn)(void *handle, int op, void *arg);
constexpr int SF_CTL_POSITION = 5;
constexpr int SF_CTL_PUSH = 6;

// The save-set books of a session.
struct sf_books_t {
    sfhead cur;            // the save file being written (shallow copy)
    qjui_t ssid;           // the current save set
    qjui_t *ssid_copy;     // separately allocated copy (owned)
    uint64_t total_files;  // files of earlier save sets of the session
    uint64_t kbytes;       // kilobytes of earlier save sets
    uint32_t contnum;      // continuations so far
    char *client;          // client name (owned)
    char *basename;        // save-set base name (owned)
    char *name;            // current save-set name (owned)
    int32_t level;
    int64_t expiry;   // absolute expiry time; 0 none
    uint64_t cutoff;  // bytes; 0 never continue
    int cutoff_busy;
    uint64_t since_mark;  // data bytes since the last media mark
    int save_session, dfa, index_dump, immediate, by_proxy, recover32;
    sf_stream_ctl_fn ctl;  // absent: no stream control
    void *ctl_handle;
    attr *attrs;  // session attributes (not owned)
};

// The end status of a session.
struct sf_ctxstatus {
    int64_t size;  // bytes, or minus the kilobytes when large or continued
    uint64_t files;
    uint64_t elapsed;  // seconds
};

// Seconds between continued save-start retries (the one sleep, a second at a time).
constexpr unsigned SSCONT_RETRY_SECS = 10;

// Client Direct's save-end calls, which this layer reaches only through
// what Client Direct installs (at direct_install and at each of its save
// set-ups). Without them a Client Direct save delays its index flushes and
// its end counts as a failed send.
struct sf_direct_calls {
    bool (*can_flush)(qvr_t *session);
    bool (*save_done)(void *save_context, int commit);
};
// Installs the calls (absent: none); the table is kept, not copied, and
// must outlive the process's saves. Safe from any thread.
void sf_set_direct_calls(const sf_direct_calls *calls);

// The calling thread's books, zeroed on first use.
sf_books_t *qvr_getsc();
// Frees what the thread's books own and zeroes them.
void sf_books_clear();
// Installs sf_start/sf_end as the thread's save-file hooks and
// check_ss_cutoff as the section writers' cut-off check.
void sf_books_attach();
// Opens the books of the save session the thread's state has started: its
// client, save-set name, level, expiry, save-set id and cut-off size (the
// server's, replaced by the caller's when it gives one).
void sf_books_open();

bool sf_start(sfhead *head);
bool sf_end();
// False when the session failed or the continuation failed (message 72829).
bool check_ss_cutoff(XDR *xdrs);
// Continues the save set; the error, absent on success. free_name frees the
// current header's owned parts before the name is replaced.
errinfo *sscont(XDR *xdrs, bool free_name);
// Fills status; final ends the stream first (end marker, push, the
// direct-file-access layer told). Elapsed runs from the session's stream
// set-up (sc_start_time) by qj_time; 0 when it was never set up.
void gen_ctxstatus(sf_books_t *books, sf_ctxstatus *status, bool final);
// Sleeps seconds through the one clock (0 returns at once); 0.
int snooze(unsigned seconds);

// Looks path up in the client file index (through qvr_lookup), retrying
// once with the name space's separator appended. True with *reply holding
// a record; on false *reply is freed.
bool getlr(const char *path, int qualifier, qvr_lookup_reply *reply);
enum lookup_result { LOOKUP_FOUND, LOOKUP_MISSING, LOOKUP_FAILED };
// getlr telling a missing path from an index (or server) that did not answer
// (LOOKUP_FAILED: not retried, nothing in *reply).
lookup_result getlr_checked(const char *path, int qualifier, qvr_lookup_reply *reply);
