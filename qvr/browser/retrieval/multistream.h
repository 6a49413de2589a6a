// The streams of one recover start read at once: one thread per stream but the
// first, which the calling thread reads itself; retries while the server names no
// stream (20 times at most); the files still missing asked again while a pass makes
// progress; the recovered directories' times set once every stream has ended.
#pragma once

#include <cstdint>

#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/sessstate/sessstate.h"

struct asm_t;
struct errinfo;
struct qj_thread;
struct recstream_info;
struct rstart_reply;
struct stat;

// One stream of a reply; the newest record heads the list.
struct rthread {
    rthread *next;
    int done;                // set by the body when it has finished
    qj_thread *thread;       // none for the record the calling thread runs
    int64_t exit_value;      // 0 success, 2 failure
    int join_error;          // of the start, then of the join
    asm_t *asm_state;        // the caller's file-module state, copied by the thread
    recstream_info *stream;  // owned copy of this one stream (no next)
    qvr_callout_t callout;   // the caller's progress callout
    int mode;                // 1: stop at the first error
    int console_fd;          // the caller's console input, or -1
};

// The maximum number of recover sessions: 100, or QVR_RECOVER_MAXRS when it holds
// 1 to 99, read on the first call only. Process-wide; the first call is not
// thread-safe against another first call.
int *get_recover_maxrs();
// Reads every stream of reply (the first start's answer, whose contents it frees)
// and asks again for what is missing while a pass makes progress; the directories'
// times are set after the last pass. mode 1 stops at the first failed file. Errors are returned only in that mode, when the retries
// ran out or in a save-set-id recover; otherwise they are printed.
errinfo *recover_multistream_retrieve(rstart_reply *reply, int mode);
// One pass over the streams of reply; while it names none, asks again every 30 s,
// at most 20 times (message 183132 then). The directories it recovers keep their
// deferred times for the caller (apply_deferred_dir_times).
errinfo *recover_multiple_streams(rstart_reply *reply, int mode, int max_sessions);
// Pushes a record for a copy of stream alone onto *list; the first record gets no
// thread. None, or message 73725/73726 (nothing pushed).
errinfo *rthread_new(recstream_info *stream, rthread **list);
// The body of one stream (qj_thread's form); the value is 0 or 2 as a pointer.
void *rthread_main(void *record);
// Waits for, joins and frees every record; the first join failure or failed body.
errinfo *rthread_join_all(rthread *list);
// Binds to the stream's storage daemon, reads it and ends it. mode as above.
errinfo *recover_one_stream(recstream_info *stream, void *dedup, int mode);
// Keeps a recovered directory's final attributes (recover_dir_made's) until the
// streams have ended: they are set (recover_dir_finish) through the directory
// reached again as the recover reaches names and only while it is the one made
// (its identity made): a name that is now a link or another directory is left
// alone. A caller other than root opens the directory to its owner meanwhile (rwx)
// when its mode would refuse a later stream's writes; the saved mode replaces
// that, or, where the record keeps the mode as it was, the mode is given back.
// One entry a directory record, each freed as it is applied; status is its
// record's (ASM_OK: counted as recovered, a failure at the end moves it to the
// failed files). Thread-safe.
void defer_file_attrs(const char *path, recover_dir_final final, const struct stat &made,
                      int status);
// Adds delta to counter under the counter lock when there is one (the addition is
// made even when the lock fails).
void rthread_add_count(uint64_t *counter, int64_t delta);
