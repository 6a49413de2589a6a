// Multistream recover: see multistream.h.
#include "qvr/browser/retrieval/multistream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/required_volumes.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Recovers files over several save streams at once, one thread per stream, and repeats with a
// single requested session while files remain and the last pass made progress.
// `recover_multistream_retrieve` drives the passes; `recover_multiple_streams` waits for the
// server to name streams, builds one `rthread` for each, starts them and joins them;
// `rthread_main` reads one stream through `recover_one_stream`. Counters in the retrieval state
// are shared and changed through `rthread_add_count`. Directory times and modes are queued in
// `Deferred` as streams run and applied once, after the last pass, because later streams may still
// write into those directories.
constexpr int kRetryWaitSeconds = 30;
// The twentieth empty reply ends the wait, so there are at most 19 pauses of 30 seconds, 570
// seconds in all, besides the time of the requests.
constexpr int kVolumeRetries = 20;

int Maxrs = 100;
std::once_flag Maxrs_read;
// Set only while `recover_multiple_streams` runs; null means that counters are changed without a
// lock.
pthread_mutex_t *Counter_lock = nullptr;
// Lets the connection notice appear once per process, however many threads and passes there are.
std::once_flag Connect_notice;

struct deferred_attr {
    std::string path;
    recover_dir_final final;
    struct stat made {};  // the directory the recover made or entered
    int mode = -1;        // the mode to give back, when the directory was opened to its owner
    bool counted = true;  // counted among the files recovered
};
// Guards `Deferred`, which stream threads append to while they run.
std::mutex Deferred_lock;
std::vector<deferred_attr> Deferred;

const char *server_name()
{
    const char *s = recover_state_get()->server;
    return s ? s : "";
}

bool verifying()
{
    return *getMode() == 'v';
}

errinfo *receive_error()
{
    return msg_create(16253, 0, "Error receiving files from QVR server `%s'\n", ARGDESC_STRING,
                      server_name());
}

// The reply structure belongs to the caller and is filled again by the next request. Resetting it
// after its contents are freed makes a second call harmless.
void free_reply(rstart_reply *reply)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), reply);
    *reply = rstart_reply{};
}

// Frees what the stream record points to and then the record itself, so it takes only heap copies
// such as those made by `rthread_new`, not the streams inside a reply. Null is accepted.
void free_stream(recstream_info *s)
{
    if (!s)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_recstream_info), s);
    free(s);
}

}  // namespace

// The environment is read once, so later changes to it have no effect. Values from 1 to 99 are
// taken; `0`, `250` or text that atoi reads as 0 leave the default of 100. The result is the
// address of the shared limit, so writing through it changes the limit for later callers.
int *get_recover_maxrs()
{
    std::call_once(Maxrs_read, [] {
        const char *v = getenv("QVR_RECOVER_MAXRS");
        const int n = v ? atoi(v) : 0;
        if (n >= 1 && n <= 99)
            Maxrs = n;
    });
    return &Maxrs;
}

// A negative delta works through unsigned wraparound: adding -1 to a count of 5 gives 4. The lock
// pointer is copied first so that the same mutex is locked and unlocked, and the unlock is skipped
// if the lock failed.
void rthread_add_count(uint64_t *counter, int64_t delta)
{
    pthread_mutex_t *lock = Counter_lock;
    const bool held = lock && pthread_mutex_lock(lock) == 0;
    *counter += static_cast<uint64_t>(delta);
    if (held)
        pthread_mutex_unlock(lock);
}

namespace {

// The mode of the directory (open as fd) when it had to be opened to its owner (so
// that a later stream can still write into it), else -1.
int open_to_owner(int fd)
{
    // Root can write into a directory whatever its mode bits say, so nothing needs opening or
    // restoring.
    if (geteuid() == 0)
        return -1;
    struct stat st {};
    int was = -1;
    // For a directory of mode 0555 the owner bits are incomplete, so it becomes 0755 and 0555 is
    // returned. Mode 0755 needs no change and gives -1, as does a failed fstat or fchmod. The mask
    // 07777 carries the setuid, setgid and sticky bits along.
    if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU &&
        fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0)
        was = static_cast<int>(st.st_mode & 07777);
    return was;
}

}  // namespace

// Queues a directory's final attributes instead of setting them now, since files written into it
// later would change its times again. The `made` record identifies the directory, both here and
// when the queue is applied, so that another directory put at the same path is not touched.
void defer_file_attrs(const char *path, recover_dir_final final, const struct stat &made,
                      int status)
{
    deferred_attr d;
    d.path = path ? path : "";
    d.final = std::move(final);
    d.made = made;
    d.counted = status == ASM_OK;
    // Opened before the lock is taken, so other streams do not wait on file system calls.
    const int fd = recover_open_dir(d.path.c_str(), made);
    if (fd < 0) {
        DPRINTF(7, "'%s' is not the directory recovered: its times are not kept\n", d.path.c_str());
        return;
    }
    d.mode = open_to_owner(fd);
    close(fd);
    std::lock_guard<std::mutex> hold(Deferred_lock);
    Deferred.push_back(std::move(d));
}

// Runs after the streams have been joined, when no thread should still hold the lock. If one does,
// the message warns the user and the call then blocks until the lock is free.
void apply_deferred_dir_times()
{
    std::unique_lock<std::mutex> hold(Deferred_lock, std::try_to_lock);
    if (!hold.owns_lock()) {
        msg_print(205493, 0, MSG_STDERR,
                  "Recover threads died blocking operations. Data on disk is incompletely "
                  "recovered.");
        hold.lock();
    }
    DPRINTF(7, "Confirm that the file exists before setting permissions/timestamps\n");
    // Deepest first, as tar does: a directory's own times and mode are set after
    // everything below it (arrival order kept within a depth).
    auto depth = [](const std::string &p) { return std::count(p.begin(), p.end(), '/'); };
    // Depth is the number of slashes: `/a/b/c` (3) is finished before `/a/b` (2) and `/a` (1). In
    // the opposite order, a parent given back a mode without search permission could make its
    // children unreachable for a user other than root.
    std::stable_sort(Deferred.begin(), Deferred.end(),
                     [&](const deferred_attr &a, const deferred_attr &b) {
                         return depth(a.path) > depth(b.path);
                     });
    // Each directory is reached again as the recover reaches names (never
    // through a link) and must still be the one it made or entered.
    retrieval_state *st = retrieval_get();
    for (deferred_attr &d : Deferred) {
        DPRINTF(7, "Test: '%s'\n", d.path.c_str());
        const int fd = recover_open_dir(d.path.c_str(), d.made);
        if (fd < 0) {
            DPRINTF(7, "      '%s' does not exist\n", d.path.c_str());
        } else {
            bool failed = recover_dir_finish(fd, d.path.c_str(), d.final) != ASM_OK;
            // A record that leaves the directory as it is (a mount point): the
            // mode it had before it was opened to its owner.
            const bool as_it_was = d.final.keepmode && d.final.ownerset && d.final.notimes;
            // `mode` is -1 unless `open_to_owner` changed the directory, so untouched directories
            // are skipped.
            if (d.mode >= 0 && as_it_was && fchmod(fd, static_cast<mode_t>(d.mode)) != 0) {
                msg_print(0, 0, MSG_STDERR, "Cannot set the mode of directory `%s': %s\n",
                          ARGDESC_STRING, d.path.c_str(), ARGDESC_STRING, strerror(errno));
                failed = true;
            }
            close(fd);
            // Counted as recovered with its record: not all of it is.
            if (failed && d.counted) {
                rthread_add_count(&st->failed_files, 1);
                rthread_add_count(&st->recovered_files, -1);
            }
        }
        // Releases this record's path and attributes at once instead of holding them all until the
        // queue is cleared.
        d = deferred_attr{};
    }
    Deferred.clear();
    recover_made_dirs_forget();
}

// Builds the record for one stream and puts it at the head of the list. The first stream gets no
// thread and is read by the caller's own thread. As later records go in front, streams A, B, C
// give the list C, B, A: C and B are started before A blocks the caller. On failure the list is
// unchanged and the caller owns the returned error.
errinfo *rthread_new(recstream_info *stream, rthread **list)
{
    auto *r = static_cast<rthread *>(calloc(1, sizeof(rthread)));
    if (!r)
        return msg_create(73725, 5, "Failed to allocate memory for recover thread: %s",
                          ARGDESC_STRING, strerror(errno));
    // The link is cut during the copy so that only this stream is duplicated, not the rest of the
    // chain, and is restored afterwards for the caller's loop. Having its own copy lets the record
    // outlive the reply.
    recstream_info *next = stream->next;
    stream->next = nullptr;
    r->stream = static_cast<recstream_info *>(
        __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_recstream_info), stream,
                       sizeof(recstream_info)));
    stream->next = next;
    if (!r->stream) {
        free(r);
        return msg_create(73725, 5, "Failed to allocate memory for recover thread: %s",
                          ARGDESC_STRING, strerror(errno));
    }
    if (*list) {
        // The thread is created here but started later by `qj_thread_start`, after the remaining
        // fields have been filled in.
        r->thread = qj_thread_new(rthread_main, r);
        if (!r->thread) {
            free_stream(r->stream);
            free(r);
            return msg_create(73726, 5, "Failed to create recover thread: %s", ARGDESC_STRING,
                              strerror(errno));
        }
    }
    // Only the descriptor number is stored. The thread opens its own FILE on a duplicate, so
    // closing one leaves the other usable.
    FILE *cfp = *getCfp();
    r->console_fd = cfp ? fileno(cfp) : -1;
    r->next = *list;
    *list = r;
    return nullptr;
}

// Binds to the server, reads the stream and asks for its closing status, then releases the
// connection whether or not the read worked. The caller owns the returned error. A null result
// does not mean that every file arrived: in a browse recover, files the server reports as failed
// are left for a later pass.
errinfo *recover_one_stream(recstream_info *stream, void *dedup, int mode)
{
    recover_state *rs = recover_state_get();
    // A stream that cannot be bound leaves its files marked: a later pass asks
    // for them again, and those that never come are reported and counted as
    // failed (clearing every mark here made the run end as a success).
    errinfo *e = qvr_bind_recov_mm(stream, 1, rs->server, rs->client, rs->namespace_);
    if (e)
        return e;
    qvr_t *t = get_qvr_t_varp();
    const auto id = static_cast<uint32_t>(stream->v2);
    XDR *xdrs = nullptr;
    e = mm_retrieve_rs_info(t->qvr_mm_handle, id, stream, &xdrs);
    if (!e) {
        const int whole = readsavestream(xdrs, dedup, mode);
        if (xdrs && is_xdrimmediate(xdrs))
            xdrimmediate_detach(xdrs);
        // After a cancel no closing status is requested, and a stream cut short this way is not
        // reported as an error from here.
        if (!rs->cancel) {
            rstatus_reply end{};
            e = mm_rend(&t->qvr_mm_handle, id, &end);
            if (!e) {
                // A failed-file list or an error text counts as trouble even though the call
                // itself succeeded.
                if (end.rs_list || (end.rs_err.text && end.rs_err.text[0])) {
                    checkstatus(&end);
                    // These modes have no later request that could pick up the missing files, so
                    // the stream fails now. Otherwise the browse tree is brought up to date and
                    // the request list rebuilt from it.
                    if (indexbr_get()->retrieve_mode || ssrecover_mode()) {
                        e = receive_error();
                    } else {
                        // Entries still marked are counted for a later request.
                        if (rs->browse_root && indexbr_get()->ops.prune)
                            indexbr_get()->ops.prune(rs->browse_root);
                        // Must come before `build_rlist`, or excluded entries that are still
                        // marked would go into the new list.
                        if (exclude_enabled() && rs->browse_root)
                            apply_exclusions(rs->browse_root);
                        build_rlist(nullptr);
                    }
                } else if (!whole) {
                    e = receive_error();
                }
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        }
    }
    mm_exit(&t->qvr_mm_handle);
    return e;
}

// Serves both as a thread's entry point and as a direct call for the record without a thread. The
// result is a number carried in a pointer, 0 for success and 2 for failure, and must not be
// dereferenced.
void *rthread_main(void *record)
{
    auto *r = static_cast<rthread *>(record);
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    mmdb_server(rs->server);
    mmdb_control(1);
    // A new thread has to be given the caller's stream state and console; in a direct call they
    // are already in place.
    if (r->thread) {
        set_asm_recv_state(r->asm_state);
        if (r->console_fd != -1)
            *getCfp() = fdopen(dup(r->console_fd), "r");
    }
    qvr_set_callout(r->callout.fn, r->callout.arg, static_cast<int32_t>(r->callout.tv_sec),
                    static_cast<int32_t>(r->callout.tv_usec));
    // In mode 1 a failure in one stream stops those that have not yet begun. The stream copy is
    // left for `rthread_join_all` to free.
    if (r->mode == 1 && st->failed_files) {
        DPRINTF(3, "stopping due to errors in other thread\n");
        r->done = 1;
        return reinterpret_cast<void *>(2);
    }
    if (rs->verbose > 1 || rs->debug_level > 0)
        fprintf(stderr, "%s %llu %s on rsid %lu\n", verifying() ? "verifying" : "recovering",
                static_cast<unsigned long long>(st->remaining_files),
                ss_path_list() ? "save set(s)" : "file(s)", r->stream->v2);
    std::call_once(Connect_notice, [] {
        msg_print(179713, 0, MSG_STDOUT,
                  "Initializing to set up a connection to start reading the data from the "
                  "recover stream.\n");
    });
    errinfo *e = recover_one_stream(r->stream, nullptr, r->mode);
    // Set as soon as the reading ends, so a cancel arriving now no longer cancels this thread
    // while it reports and cleans up.
    r->done = 1;
    intptr_t value = 0;
    if (e) {
        char id[32];
        snprintf(id, sizeof id, "%lu", r->stream->v2);
        msg_print(verifying() ? 53364 : 53363, 0, MSG_STDERR,
                  verifying() ? "Verify of rsid %lu failed: %s\n"
                              : "Recover of rsid %lu failed: %s\n",
                  ARGDESC_STRING, id, ARGDESC_STRING, e->text ? e->text : "");
        err_free(e);
        value = 2;
    }
    free_stream(r->stream);
    // `rthread_join_all` frees the stream of every record, so the pointer is cleared to prevent a
    // second free.
    r->stream = nullptr;
    return reinterpret_cast<void *>(value);
}

// Waits for the started threads and frees every record, so the list must not be used afterwards.
// Only the first problem becomes the returned error, but the loop goes on to the end, since
// leaving early would abandon running threads.
errinfo *rthread_join_all(rthread *list)
{
    recover_state *rs = recover_state_get();
    errinfo *result = nullptr;
    while (list) {
        rthread *r = list;
        list = r->next;
        // `asm_state` is filled in just before a thread is started and `join_error` is set when
        // the start fails. A record without the first or with the second has no running thread to
        // wait for and is only destroyed.
        if (r->thread && r->join_error == 0 && r->asm_state) {
            // The cancelled thread is still joined below, so its record is not freed while it may
            // be in use.
            if (rs->cancel && !r->done)
                qj_thread_cancel(r->thread);
            void *value = nullptr;
            r->join_error = qj_thread_join(r->thread, &value);
            r->exit_value = reinterpret_cast<intptr_t>(value);
            qj_thread_destroy(r->thread);
        } else if (r->thread) {
            qj_thread_destroy(r->thread);
        }
        if (!result && r->join_error)
            result = msg_create(73723, 0,
                                "Encountered an error while waiting for recover threads to "
                                "terminate: %s",
                                ARGDESC_STRING, strerror(r->join_error));
        else if (!result && r->exit_value)
            result = msg_create(73724, 0,
                                "One or more recover threads failed to exit successfully");
        free_stream(r->stream);
        free(r);
    }
    return result;
}

// Runs one pass over the streams of a reply. Failures after the mutex is set up fall through to
// the common cleanup at the end instead of returning, so the mutex and `Counter_lock` are always
// put back.
errinfo *recover_multiple_streams(rstart_reply *reply, int mode, int max_sessions)
{
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    pthread_mutex_t **interact = getInteractlock();
    pthread_mutex_t *created = nullptr;
    // Created only when several sessions may run and no mutex exists yet. `created` remembers that
    // this call owns it; one that was already there is used but not destroyed.
    if (max_sessions > 1 && !*interact) {
        created = new pthread_mutex_t;
        if (const int rc = pthread_mutex_init(created, nullptr)) {
            delete created;
            return msg_create(73727, 0, "Failed to create recover thread mutex: %s\n",
                              ARGDESC_STRING, strerror(rc));
        }
        *interact = created;
    }
    Counter_lock = *interact;
    errinfo *result = nullptr;
    bool exhausted = false;
    unsigned initial = 0;
    for (recstream_info *s = reply->rs_streams; s; s = s->next)
        ++initial;
    if (initial)
        msg_print(73728, 0, MSG_STDERR, "Requesting %u recover session(s) from server.\n",
                  ARGDESC_INT, std::to_string(initial).c_str());
    int attempts = 0;
    // Cleared when the wait ends in an error, so the stream handling is skipped and only the
    // cleanup runs.
    bool streams_step = true;
    // A reply with neither streams nor a failed list tells nothing about the files, so it is asked
    // for again. Either one ends the wait.
    while (!reply->rs_streams && !reply->rs_list) {
        if (attempts)
            DPRINTF(7, "QVR server `%s': recover operation retried %d times.\n", server_name(),
                    attempts);
        if (rs->cancel == 1) {
            result = msg_create(73729, 0, "Recover interrupted");
            streams_step = false;
            break;
        }
        if (reply->rs_err.text && reply->rs_err.text[0])
            msg_print(162228, 0, MSG_STDERR,
                      "Unable to read recover stream from server `%s': %s.\n", ARGDESC_STRING,
                      server_name(), ARGDESC_STRING, reply->rs_err.text);
        else
            msg_print(28894, 0, MSG_STDERR, "QVR server `%s': unknown error\n", ARGDESC_STRING,
                      server_name());
        volinfo *vols = get_required_volumes(rs->browse_root, nullptr);
        for (volinfo *v = vols; v; v = v->next) {
            msg_print(162229, 0, MSG_STDERR, "Required volume %s status is '%s'\n", ARGDESC_STRING,
                      v->name ? v->name : "", ARGDESC_STRING, volstatus_str(v->status));
            if (!(v->status & (VOL_MOUNTED | VOL_NEARLINE)))
                msg_print(183131, 0, MSG_STDERR,
                          "Required volume '%s' is not available for recover. Will retry upto 20 "
                          "times.\n",
                          ARGDESC_STRING, v->name ? v->name : "");
        }
        free_volinfo_list(&vols);
        // Every wait has an end: a server that keeps naming no stream is given up
        // after as many attempts as an unavailable volume.
        if (++attempts >= kVolumeRetries) {
            result = msg_create(183132, 0, "Attempts to read recover stream exceeded '%d' times.\n",
                                ARGDESC_INT, std::to_string(kVolumeRetries).c_str());
            exhausted = true;
            streams_step = false;
            break;
        }
        msg_print(162231, 0, MSG_STDERR, "Waiting %u seconds before retrying.\n", ARGDESC_INT,
                  std::to_string(kRetryWaitSeconds).c_str());
        // The old reply is released only after its error text has been printed, and before the
        // next request fills the structure again.
        free_reply(reply);
        qj_sleep_ms(kRetryWaitSeconds * 1000);
        // With no request list and no browse tree there is nothing to ask for. The reply is empty
        // by now, so the code below finds no streams and sets no error.
        if (!st->Rhead && !rs->browse_root)
            break;
        // The list is held locked for the whole request because `qvr_rstart` reads it.
        if (rhead_lock() != 0) {
            result = msg_create(0, 0, "Cannot lock the recover list\n");
            streams_step = false;
            break;
        }
        result = qvr_rstart(st->Rhead, static_cast<uint32_t>(max_sessions), reply);
        rhead_unlock();
        if (result) {
            streams_step = false;
            break;
        }
    }
    if (streams_step) {
        unsigned count = 0;
        for (recstream_info *s = reply->rs_streams; s; s = s->next)
            ++count;
        if (count < initial)
            msg_print(73730, 0, MSG_STDERR,
                      "Warning: %u of %u %s stream(s) being returned from QVR server `%s'\n",
                      ARGDESC_INT, std::to_string(count).c_str(), ARGDESC_INT,
                      std::to_string(initial).c_str(), ARGDESC_STRING,
                      verifying() ? "verify" : "recover", ARGDESC_STRING, server_name());
        // Reached when the server named only failed files, or nothing at all. Without an error
        // text no error is set, and the failed list still goes to `checkep` when there is a browse
        // tree.
        if (!count) {
            if (reply->rs_err.text && reply->rs_err.text[0])
                result = msg_create(verifying() ? 53367 : 53366, 0,
                                    verifying() ? "Verify failed from QVR server `%s': %s\n"
                                                : "Recover failed from QVR server `%s': %s\n",
                                    ARGDESC_STRING, server_name(), ARGDESC_STRING,
                                    reply->rs_err.text);
            if (reply->rs_list && rs->browse_root)
                checkep(rs->browse_root, reply->rs_list);
            free_reply(reply);
        } else {
            // Some files failed at setup while others have streams, so the failures are reported
            // and the recover goes on with the rest.
            if (reply->rs_list) {
                msg_print(verifying() ? 53369 : 53368, 0, MSG_STDERR,
                          verifying() ? "Error setting up verify for the following files: %s\n"
                                      : "Error setting up recover for the following files: %s\n",
                          ARGDESC_STRING, reply->rs_err.text ? reply->rs_err.text : "");
                if (rs->browse_root)
                    checkep(rs->browse_root, reply->rs_list);
                // The list is moved to a temporary reply and freed there. Clearing the original
                // pointer keeps the later `free_reply` from freeing it twice, while the error code
                // stays in `reply` for use below.
                rstart_reply failed{};
                failed.rs_list = reply->rs_list;
                reply->rs_list = nullptr;
                free_reply(&failed);
            }
            // The calling thread's state and callout are taken once and copied into each record
            // before it runs.
            asm_t *asm_state = getAsmVarp();
            qvr_callout_t callout{};
            qvr_get_callout(&callout);
            rthread *list = nullptr;
            // An error stops the building of records, but those already in the list are still run
            // below.
            for (recstream_info *s = reply->rs_streams; s && !result; s = s->next)
                result = rthread_new(s, &list);
            for (rthread *r = list; r && !(mode == 1 && st->failed_files); r = r->next) {
                r->asm_state = asm_state;
                r->callout = callout;
                r->mode = mode;
                if (!r->thread) {
                    msg_print(179714, 0, MSG_STDOUT,
                              "Initializing the child threads to recover the given recovery "
                              "stream from the Corvane server '%s'.\n",
                              ARGDESC_STRING, server_name());
                    // Blocks until this stream has ended. It is the last record in the list, so
                    // the threads before it have already been started.
                    r->exit_value = reinterpret_cast<intptr_t>(rthread_main(r));
                    if (r->exit_value) {
                        if (!result)
                            result = msg_create(179715, 55000,
                                                "Parent recovery thread exited with errors.");
                        break;
                    }
                } else if ((r->join_error = qj_thread_start(r->thread)) != 0) {
                    if (!result)
                        result = msg_create(73732, 0, "Failed to start recover thread: %s",
                                            ARGDESC_STRING, strerror(r->join_error));
                    break;
                }
            }
            // The server's own code is used if it gave one, otherwise 85005. An earlier, more
            // specific error is kept.
            if (mode == 1 && st->failed_files && !result)
                result = msg_create(94751, reply->rs_err.code ? reply->rs_err.code : 85005,
                                    "Some data could not be recovered.  Stopping.");
            // The threads may still be running, but each works on its own copy of the stream, so
            // the reply can go before the join.
            free_reply(reply);
            msg_print(179716, 0, MSG_STDOUT, "Coordinating all the child recovery processes.\n");
            errinfo *joined = rthread_join_all(list);
            // Only one error can be returned, so the join error is printed and freed and the
            // earlier one is kept.
            if (joined && result) {
                msg_post(MSG_STDERR, joined);
                err_free(joined);
            } else if (joined) {
                result = joined;
            }
        }
    }
    msg_print(179717, 0, MSG_STDOUT, "Releasing all the resources held by the recovery process.\n");
    // Destroyed only after the join, when the threads that used it for the counters have ended.
    if (created) {
        pthread_mutex_destroy(created);
        delete created;
        *interact = nullptr;
    }
    Counter_lock = nullptr;
    // Only these cases hand the error to the caller. In the others it is printed and freed and
    // null is returned, so that the caller can start another pass; null therefore does not mean
    // that the pass had no errors.
    if ((mode == 1 && st->failed_files) || exhausted || ssrecover_mode())
        return result;
    if (result) {
        msg_post(MSG_STDERR, result);
        err_free(result);
    }
    return nullptr;
}

// Repeats passes until nothing remains, a pass brings no progress, an error is returned or the
// user cancels. The caller owns the returned error; without a failure here, the result is that of
// `print_recover_summary`.
errinfo *recover_multistream_retrieve(rstart_reply *reply, int mode)
{
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    int sessions = *get_recover_maxrs();
    msg_print(179718, 0, MSG_STDOUT,
              "Initializing to recover multiple streams of data from the Corvane server '%s'.\n",
              ARGDESC_STRING, server_name());
    errinfo *result = nullptr;
    uint64_t before = 0;
    // A later pass writes into directories an earlier pass recovered: their
    // times wait for the last stream of the last pass.
    {
        // Records left over from an earlier recover must not be applied to this one.
        std::lock_guard<std::mutex> hold(Deferred_lock);
        Deferred.clear();
    }
    recover_made_dirs_forget();
    for (;;) {
        before = st->remaining_files;
        result = recover_multiple_streams(reply, mode, sessions);
        // The comparison with `before` guarantees an end: if 100 files shrink to 40 another pass
        // follows, but if that pass still leaves 40 the loop stops. Save-set recovers are not
        // repeated.
        if (st->remaining_files && !ss_path_list() && !result && !rs->cancel && rs->browse_root &&
            st->remaining_files != before) {
            free_reply(reply);
            free_rlist();
            // Exclusions are applied before the list is rebuilt, so the new request and its count
            // leave out the excluded files.
            if (exclude_enabled() && !ssrecover_mode())
                apply_exclusions(rs->browse_root);
            build_rlist(nullptr);
            if (st->Rhead && st->remaining_files) {
                char num[32];
                snprintf(num, sizeof num, "%llu",
                         static_cast<unsigned long long>(st->remaining_files));
                msg_print(43624, 0, MSG_STDERR,
                          "Requesting remaining %s file(s) from QVR server `%s'\n", ARGDESC_STRING,
                          num, ARGDESC_STRING, server_name());
                // Later passes ask for one session only, so no mutex is created for them if none
                // existed.
                sessions = 1;
                if (rhead_lock() != 0) {
                    result = msg_create(0, 0, "Cannot lock the recover list\n");
                } else {
                    result = qvr_rstart(st->Rhead, 1, reply);
                    rhead_unlock();
                }
                // A failed request does not loop: it leaves through the `break` below with
                // `result` set and is reported as the outcome.
                if (!result)
                    continue;
            }
        } else if (result) {
            DPRINTF(7, "recover_multiple_streams returned err = '%s'.\n",
                    result->text ? result->text : "");
        }
        break;
    }
    // By now the streams of every pass have been joined. Failures found here still change the
    // counters, so this comes before the summary.
    apply_deferred_dir_times();
    // A requested file that never came is a failed one: counted before the summary.
    if (rs->browse_root)
        report_unrecovered(rs->browse_root, stderr);
    if (result) {
        // If the last pass moved the count and failures were recorded, the failures are the number
        // to report; otherwise it is the files still outstanding.
        const uint64_t count = st->remaining_files != before && st->failed_files
                                   ? st->failed_files
                                   : st->remaining_files;
        // The message code is the error's own code raised by 55000, so code 5 is shown as 55005.
        // The error is still returned after it is printed.
        msg_print(179719, 55000 + result->code, MSG_STDERR,
                  "Unable to recover %d of %d files: %s.\n", ARGDESC_INT,
                  std::to_string(static_cast<int32_t>(count)).c_str(), ARGDESC_INT,
                  std::to_string(static_cast<int32_t>(st->total_files)).c_str(), ARGDESC_STRING,
                  result->text ? result->text : "");
        msg_print(179720, 0, MSG_STDERR,
                  "Unable to complete reading from all the recovery streams from the Corvane "
                  "server '%s'.\n",
                  ARGDESC_STRING, server_name());
    } else {
        // The pass can end without an error although files failed, so the success message also
        // depends on the failure count.
        if (!st->failed_files)
            msg_print(179721, 0, MSG_STDOUT,
                      "All recovery streams from the Corvane server '%s' are read successfully.\n",
                      ARGDESC_STRING, server_name());
        result = print_recover_summary();
    }
    free_rlist();
    return result;
}
