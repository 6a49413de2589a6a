// The context of one krixnotesrestore process (parent or -B child): the
// run's settings, the data-path context, the children with their two
// shared-memory segments each, and the item list.
//
// State: created and mapped segments are kept by child number (a child
// keeps its own two under 0); childPids lists every child started; once
// shmFreed is 1 the segments are gone and notes_recov_end does nothing.
// The destructor ends the segments on every way out. One thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lotus/recov_ctx.h"
#include "lotus/recov_target.h"

struct shmem_seg;
class NotesRecovItemList;

// The first record of a child's stream segment. The state is the handover
// word: its writer fills every other field first and stores it with
// release order; its reader loads it with acquire order (recov_state_*).
struct recov_stream_t {
    char name[1024];
    int32_t failed;
    int32_t state;
    int32_t numItems;
    int32_t parentJobId;
};
static_assert(sizeof(recov_stream_t) == 1040);

enum : int32_t {
    RECOV_STREAM_IDLE = 0,
    RECOV_STREAM_BATCH = 1,
    RECOV_STREAM_DONE = 3,
    RECOV_STREAM_FAILED = 4,
    RECOV_STREAM_STOP = 5,
};

// After the record in its segment: the text of the child's failure, which
// the child writes before it stores the failed state and the parent reads
// once it loaded that state; empty (zero) otherwise.
inline constexpr size_t RECOV_STREAM_CAUSE_SIZE = 1024;
char *recov_stream_cause(recov_stream_t *stream);
// After the cause, written with it: when the child's server stopped
// answering and when the child saw it (rpc_server_silence), so that the
// parent's own end waits no longer than the child's; zeros otherwise.
int64_t *recov_stream_silence(recov_stream_t *stream);

int32_t recov_state_load(const recov_stream_t *stream);
void recov_state_store(recov_stream_t *stream, int32_t state);

// The pauses of a handover poll: 1 ms, doubling up to the poll's interval, so
// a handover a moment away is seen at once and a long one is asked about no
// more often than every interval. Not shared between threads.
class HandoverPause {
public:
    explicit HandoverPause(int interval_ms) : m_interval(interval_ms) {}
    void pause();
    void reset() { m_next = 1; }

private:
    int m_interval;
    int m_next = 1;
};

struct notes_recov_t {
    explicit notes_recov_t(tqv_logger_t logger_in);
    // Frees the segments (notes_recov_end) and the item list.
    ~notes_recov_t();
    notes_recov_t(const notes_recov_t &) = delete;
    notes_recov_t &operator=(const notes_recov_t &) = delete;

    tqv_parms_list_t *parms = nullptr;  // owned
    notes_overwrite_option overwrite;
    int32_t child = 0;
    std::string client;
    int64_t debugLevel = 0;
    std::string relocation;
    std::string recovListFile;
    int32_t guiList = 0;
    char interact = 0;
    uint32_t parentJobId = 0;
    std::string restoredListFile;
    int32_t followLinks = 1;
    int64_t prefetchLogs = 0;
    int64_t numberLogs = 0;
    int32_t noNotesInit = 0;
    int64_t parallelism = 0;
    std::string logDir;
    std::string server;
    int64_t recoverTime = 0;
    int32_t applyLogs = 1;  // QVR_APPLY_LOGS
    int64_t dbiid = 0;
    std::string configFile;
    val *recoverPaths = nullptr;  // owned
    std::string debugFile;
    std::string localHost;
    int32_t wholeNotes = 0;
    val *phrases = nullptr;                  // owned
    int32_t dbiidCount = 0;                  // -Z seen
    std::string streamShmName, itemShmName;  // a child's, from its -a options
    uint64_t streamShmSize = 0, itemShmSize = 0;
    std::map<int, shmem_seg *> mappedStream, mappedItem;
    std::string programDir;
    int64_t batchSize = 5000;
    uint64_t objectsRestored = 0;
    int32_t verbosity = 1;
    std::map<int, shmem_seg *> createdStream, createdItem;
    int32_t shmFreed = 0;
    // The verdict of an item restore that failed (message 62320), the run's
    // last line; empty when every item came back.
    std::string recoverFailure;
    // The completion's online step ran (or had nothing to do): a run that
    // ends before it brings its restored databases online on its way out.
    bool onlineStepDone = false;
    qxlotus_recov_t recov;
    tqv_logger_t logger;
    std::vector<pid_t> childPids;
    std::unique_ptr<NotesRecovItemList> list;
};

// Both segments of one child: items (batch size + 1 records) and stream;
// the job id goes into the stream record.
errinfo *notes_recov_allocate_shared_memory(notes_recov_t *ctx, uint32_t jobId, int child);
// The child's command line (program, options, the five -a pairs).
std::vector<std::string> notes_recov_child_argv(notes_recov_t *ctx, int child);
// Starts the child (31080 when it cannot be started) and lists its pid.
errinfo *spawnChild(notes_recov_t *ctx, int child, pid_t *pid);
// A child's whole run over its mapped segments: batches until the parent
// asks it to end, its parent is gone or a signal came.
errinfo *childRecovProcEntry(notes_recov_t *ctx);
// One batch of the item area restored; the items' results are written back
// per item, also after a failure (what came back whole is completed).
errinfo *recovAllItems(qxlotus_recov_t *recov, recov_item *area, recov_stream_t *stream);
// Detaches (child) or removes (parent) every segment.
void notes_recov_free_shared_memory(notes_recov_t *ctx);
// notes_recov_free_shared_memory once.
void notes_recov_end(notes_recov_t *ctx);
// The stream record at the start of a segment.
recov_stream_t *recov_stream_of(shmem_seg *seg);
recov_item *recov_items_of(shmem_seg *seg);
