// The children of krixnotesrestore: their segments, command lines and start,
// and a child's run over the batches its parent hands it.
#include "lotus/notes_recov.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjshmem.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "module/parm/tqv_parms_list.h"
#include "lotus/notes_list.h"
#include "lotus/recov_batch.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

// The stream segment is sized as 64 records, but only the first is used as a record; the rest is
// room for the cause text and the silence values. The same number sets the two segments' base
// values apart.
constexpr int STREAM_RECORDS = 64;
// Bytes added to a segment's length beyond its data. The parent adds them on creation and the
// child subtracts them on mapping, so both sides must use the same value.
constexpr uint64_t SEGMENT_TAIL = 20;

uint64_t item_data_size(const notes_recov_t *ctx)
{
    // One record more than a full batch: a batch size of 100 gives room for 101 items.
    return static_cast<uint64_t>(ctx->batchSize + 1) * sizeof(recov_item);
}

uint64_t stream_data_size()
{
    return STREAM_RECORDS * sizeof(recov_stream_t);
}

errinfo *signal_error()
{
    // Without a session the signal is reported as 0.
    return msg_create(31194, 0, "The process %d received the signal %d", ARGDESC_INT,
                      inttostr(static_cast<int>(getpid())), ARGDESC_INT,
                      inttostr(Notes_session ? static_cast<int>(Notes_session->signalNumber) : 0));
}

bool signalled()
{
    // With no session nothing counts as a signal, so callers simply carry on.
    return Notes_session && Notes_session->signalNumber;
}

std::string pair(const char *name, const std::string &value)
{
    // The limit of 127 characters covers name, equals sign and value together.
    // "CHILD_RECOV_STREAM_SHMEM_NAME=" takes 30, which leaves 97 for the segment name; anything
    // longer is cut without an error.
    return (std::string(name) + "=" + value).substr(0, 127);
}

}  // namespace

int32_t recov_state_load(const recov_stream_t *stream)
{
    // Acquire pairs with the release in recov_state_store: a process that sees a new state also
    // sees everything the other side wrote to the segments before setting it.
    return std::atomic_ref<const int32_t>(stream->state).load(std::memory_order_acquire);
}

void HandoverPause::pause()
{
    // In slices: a stop request is seen within one, however long the pause.
    constexpr int slice = 100;
    // A pause of 250 ms sleeps 100, 100 and then 50, with the signal checked before each slice.
    for (int slept = 0; slept < m_next && !signalled(); slept += slice)
        qj_sleep_ms(m_next - slept < slice ? m_next - slept : slice);
    // Each pause doubles the next one up to the interval: with an interval of 1000, 300 is
    // followed by 600 and then by 1000, where it stays.
    m_next = m_next * 2 < m_interval ? m_next * 2 : m_interval;
}

void recov_state_store(recov_stream_t *stream, int32_t state)
{
    std::atomic_ref<int32_t>(stream->state).store(state, std::memory_order_release);
}

char *recov_stream_cause(recov_stream_t *stream)
{
    static_assert(2 * sizeof(recov_stream_t) + RECOV_STREAM_CAUSE_SIZE <=
                  STREAM_RECORDS * sizeof(recov_stream_t));
    // The text starts right behind the one record, so the pointer must be to the record at the
    // start of a stream segment. A recov_stream_t standing alone has no such room behind it.
    return reinterpret_cast<char *>(stream + 1);
}

int64_t *recov_stream_silence(recov_stream_t *stream)
{
    static_assert(2 * sizeof(recov_stream_t) + RECOV_STREAM_CAUSE_SIZE + 2 * sizeof(int64_t) <=
                  STREAM_RECORDS * sizeof(recov_stream_t));
    // The two 64-bit values follow the text directly, so record and text together must end on an
    // int64_t boundary. A change to either size that breaks this stops the build.
    static_assert((sizeof(recov_stream_t) + RECOV_STREAM_CAUSE_SIZE) % alignof(int64_t) == 0);
    return reinterpret_cast<int64_t *>(recov_stream_cause(stream) + RECOV_STREAM_CAUSE_SIZE);
}

recov_stream_t *recov_stream_of(shmem_seg *seg)
{
    return static_cast<recov_stream_t *>(seg->base);
}

recov_item *recov_items_of(shmem_seg *seg)
{
    return static_cast<recov_item *>(seg->base);
}

notes_recov_t::notes_recov_t(tqv_logger_t logger_in)
    : recov(logger_in, &Notes_restore_target), logger(logger_in)
{
    // Made in the body, once recov and logger are set up, because the list is handed pointers to
    // recov and to this context.
    list = std::make_unique<NotesRecovItemList>(logger_in, &recov, this);
}

notes_recov_t::~notes_recov_t()
{
    // Does nothing if the run was already ended, so an earlier explicit call is harmless.
    notes_recov_end(this);
    // The list was given pointers into this context, so it goes before the parameters and value
    // lists are freed.
    list.reset();
    vallist_free(recoverPaths);
    vallist_free(phrases);
    tqv_parms_list_destroy(parms);
    // A list file the recovery GUI handed over is this run's to remove.
    if (guiList && !recovListFile.empty())
        unlink(recovListFile.c_str());
}

errinfo *notes_recov_allocate_shared_memory(notes_recov_t *ctx, uint32_t jobId, int child)
{
    // The item segment uses process id plus child number, the stream segment 64 more: process 5000
    // and child 2 give 5002 and 5066. The two ranges stay apart for child numbers below 64.
    const int32_t base = static_cast<int32_t>(getpid()) + child;
    const uint64_t items = item_data_size(ctx);
    shmem_seg *item_seg = nullptr;
    if (errinfo *err = shmem_create(base, items + SEGMENT_TAIL, items, 1, &item_seg)) {
        tqv_logger_msg_level(ctx->logger, 1,
                             "Could not create shared memory based on the number of recovery "
                             "items (size = %lu)",
                             static_cast<unsigned long>(items + SEGMENT_TAIL));
        return err;
    }
    // Entered as soon as it exists, so that if the stream segment fails,
    // notes_recov_free_shared_memory still finds this one and removes it.
    ctx->createdItem[child] = item_seg;
    shmem_seg *stream_seg = nullptr;
    if (errinfo *err = shmem_create(base + STREAM_RECORDS, stream_data_size() + SEGMENT_TAIL,
                                    stream_data_size(), 1, &stream_seg)) {
        tqv_logger_msg_level(ctx->logger, 1,
                             "Could not create shared memory based on the number of stream "
                             "spaces (size = %lu)",
                             static_cast<unsigned long>(stream_data_size() + SEGMENT_TAIL));
        return err;
    }
    ctx->createdStream[child] = stream_seg;
    // The mapped tables hold the same pointers as the created ones; in the parent, segments are
    // removed through the created tables alone, never twice.
    ctx->mappedItem[child] = item_seg;
    ctx->mappedStream[child] = stream_seg;
    // Must be set before the child is spawned, since the child reads it once, right after mapping,
    // to join the parent's job.
    recov_stream_of(stream_seg)->parentJobId = static_cast<int32_t>(jobId);
    return nullptr;
}

std::vector<std::string> notes_recov_child_argv(notes_recov_t *ctx, int child)
{
    char name[4096] = "";
    qj_get_progname(name, sizeof name);
    const std::string program = *name ? name : "krixnotesrestore";
    std::vector<std::string> argv;
    argv.push_back(ctx->programDir.empty() ? program : ctx->programDir + "/" + program);
    if (!ctx->configFile.empty())
        argv.insert(argv.end(), {"-z", ctx->configFile});
    argv.push_back("-B");
    const qxlotus_recov_t &r = ctx->recov;
    argv.insert(argv.end(), {"-s", r.server ? r.server : "", "-c", r.client ? r.client : ""});
    // -1 stands for no recover time; the option is then left out.
    if (r.recoverTime != -1)
        argv.insert(argv.end(), {"-t", std::to_string(static_cast<long>(r.recoverTime))});
    if (r.relocation)
        argv.insert(argv.end(), {"-d", r.relocation});
    if (ctx->noNotesInit)
        argv.push_back("-N");
    // at() throws when this child has no segments yet, so notes_recov_allocate_shared_memory must
    // have succeeded for the same number first.
    const shmem_seg *stream = ctx->createdStream.at(child);
    const shmem_seg *items = ctx->createdItem.at(child);
    for (const std::string &a :
         {pair("CHILD_RECOV_LB_TIME", std::to_string(static_cast<long>(r.lowerTime))),
          pair("CHILD_RECOV_STREAM_SHMEM_NAME", stream->name),
          pair("CHILD_RECOV_STREAM_SHMEM_SIZE", std::to_string(static_cast<int>(stream->length))),
          pair("CHILD_RECOV_ITEM_SHMEM_NAME", items->name),
          pair("CHILD_RECOV_ITEM_SHMEM_SIZE", std::to_string(static_cast<int>(items->length)))})
        argv.insert(argv.end(), {"-a", a});
    return argv;
}

errinfo *spawnChild(notes_recov_t *ctx, int child, pid_t *pid)
{
    std::vector<std::string> args = notes_recov_child_argv(ctx, child);
    tqv_logger_msg_level(ctx->logger, 6, "%s",
                         "Spawning a child process with the command line arguments:");
    // These pointers refer to the strings in args, which must stay alive and unchanged until spawn
    // has returned.
    std::vector<char *> argv;
    for (size_t i = 0; i < args.size(); ++i) {
        tqv_logger_msg_level(ctx->logger, 6, "argv[%d]: %s", static_cast<int>(i), args[i].c_str());
        argv.push_back(args[i].data());
    }
    argv.push_back(nullptr);
    *pid = spawn(2, argv.data(), nullptr, 0, nullptr, nullptr);
    if (*pid < 0)
        return msg_create(31080, 53000, "We could not start the child process.");
    tqv_logger_msg_level(ctx->logger, 6, "Spawned the child process '%ld'",
                         static_cast<long>(*pid));
    // Recorded before the signal check: when a signal turns this call into an error, the child is
    // already running and its process id must not be lost.
    ctx->childPids.push_back(*pid);
    if (signalled())
        return signal_error();
    return nullptr;
}

errinfo *recovAllItems(qxlotus_recov_t *recov, recov_item *area, recov_stream_t *stream)
{
    const int count = stream->numItems;
    // tail points at the link to fill next, so the chain keeps the order of the area. Copying the
    // results back by position depends on that.
    recov_item *chain = nullptr, **tail = &chain;
    for (int i = 0; i < count; ++i) {
        recov_item *item = newRecovItem();
        if (!item) {
            freeRecovItems(chain);
            stream->failed = 1;
            return msg_create(80622, 53000, "Failed to create list from shared memory.");
        }
        item->obj = area[i].obj;
        // The save file's name is the object's "space:path", as XBSA saved it.
        const ObjectName &name = area[i].obj.descriptor.objectName;
        // The structure copy also brought over the pointer the parent stored, which means nothing
        // in this process; the name is therefore rebuilt here from the object name.
        item->obj.record.sr_filename = strdup(
            (std::string(name.objectSpaceName) + ":" + name.pathName).c_str());
        item->notRestored = area[i].notRestored;
        item->overwrite = area[i].overwrite;
        item->logNumber = area[i].logNumber;
        item->recovStreamType = area[i].recovStreamType;
        *tail = item;
        tail = &item->next;
    }
    errinfo *note = msg_create(97824, 50000,
                               "PID(%d) - Found %d object(s) for recover. Starting recovery...",
                               ARGDESC_INT, inttostr(static_cast<int>(getpid())), ARGDESC_INT,
                               inttostr(count));
    tqv_logger_errinfo_msg_level(recov->logger, recov->verbosity ? 0 : 1, note);
    msg_free(note);
    // Cleared for each batch, so that childRecovProcEntry does not add an earlier batch's cause to
    // a later failure.
    recov->lastCause.clear();
    errinfo *err = restoreRecovItems(recov, chain);
    // After a failure too: the items that came back whole are in place (a
    // database taken offline among them) and are completed by the parent.
    int i = 0;
    for (const recov_item *item = chain; item && i < count; item = item->next, ++i) {
        area[i].notRestored = item->notRestored;
        area[i].logNumber = item->logNumber;
    }
    // The chain came back shorter than the batch. This is only logged; the area entries past that
    // point keep their old values, and the result is still that of restoreRecovItems.
    if (i < count) {
        errinfo *short_chain =
            msg_create(31243, 52000,
                       "Recovery Status of all items was not updated. Transaction logs may not "
                       "be applied correctly");
        tqv_logger_errinfo_msg_level(recov->logger, 0, short_chain);
        msg_free(short_chain);
    }
    freeRecovItems(chain);
    if (err)
        stream->failed = 1;
    if (!stream->failed) {
        char amount[64];
        // Bytes are rounded up to whole units of 1024: 2048 gives 2, 2049 gives 3.
        qvr_amount((recov->bytesReceived + 1023) / 1024, amount);
        tqv_logger_msg_level(recov->logger, recov->verbosity ? 0 : 1,
                             "PID(%d) - Received  %s  %u file(s) from QVR server.",
                             static_cast<int>(getpid()), amount,
                             static_cast<unsigned>(recov->filesRestored));
    }
    return err;
}

errinfo *childRecovProcEntry(notes_recov_t *ctx)
{
    // Taken at the start for comparison later: when the parent dies the child is given another
    // one, and getppid no longer returns this value.
    const pid_t parent = getppid();
    shmem_seg *stream_seg = nullptr, *item_seg = nullptr;
    if (errinfo *err = shmem_map(ctx->streamShmName.c_str(), ctx->streamShmSize,
                                 ctx->streamShmSize - SEGMENT_TAIL, &stream_seg)) {
        tqv_logger_errinfo_msg_level(ctx->logger, 1, err);
        return msg_create(91058, 55000, "Failed to map stream shared memory.\n");
    }
    ctx->mappedStream[0] = stream_seg;
    if (errinfo *err = shmem_map(ctx->itemShmName.c_str(), ctx->itemShmSize,
                                 ctx->itemShmSize - SEGMENT_TAIL, &item_seg)) {
        tqv_logger_errinfo_msg_level(ctx->logger, 1, err);
        return msg_create(91059, 55000, "Failed to map the item list shared memory.\n");
    }
    ctx->mappedItem[0] = item_seg;
    recov_stream_t *stream = recov_stream_of(stream_seg);
    // Static, so that the string outlives this function in case the environment keeps the pointer
    // itself, as POSIX putenv does.
    static char no_fd[] = "QVR_STD_MSG_FD=";
    if (qj_putenv(no_fd) != 0)
        tqv_logger_msg_level(ctx->logger, 1, "%s",
                             "Failed to unset the QVR_STD_MSG_FD environment variable.");
    jobid_t job = static_cast<jobid_t>(stream->parentJobId);
    if (Notes_session)
        if (errinfo *err = notes_sess_setup_job(Notes_session, 2, &job))
            return err;
    errinfo *err = qxlotus_recov_BSA_open(&ctx->recov);
    if (err) {
        // A failed open also marks the session as signalled. The loop is then skipped because err
        // is set, and the error reported at the end is still that of the open.
        stream->failed = 1;
        if (Notes_session)
            Notes_session->signalNumber = SIGTERM;
    }
    HandoverPause idle(1000);
    while (!err && recov_state_load(stream) != RECOV_STREAM_STOP) {
        if (signalled()) {
            err = signal_error();
            break;
        }
        // A parent that is gone never asks again: the child ends, never polls on.
        if (getppid() != parent) {
            err = msg_create(80631, 53000, "Failed to restore files for child number %d.",
                             ARGDESC_INT, inttostr(0));
            break;
        }
        // Any state but a waiting batch means idling, including the DONE this child set itself
        // after its last batch.
        if (recov_state_load(stream) != RECOV_STREAM_BATCH) {
            idle.pause();
            continue;
        }
        idle.reset();
        tqv_logger_msg_level(ctx->logger, 1, "pid: %lu smName: %s numRItem: %d",
                             static_cast<unsigned long>(getpid()), stream->name, stream->numItems);
        // On failure the state is left as it is; FAILED is posted only at the end, once the cause
        // has been written.
        if ((err = recovAllItems(&ctx->recov, recov_items_of(item_seg), stream)))
            break;
        // Posted after the item results are back in the area, so a parent that reads DONE can use
        // them.
        recov_state_store(stream, RECOV_STREAM_DONE);
    }
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->close(false);
    // Runs after failures too. The first error wins: a close error is only logged when there
    // already is one, otherwise it becomes the result.
    if (errinfo *closed = qxlotus_recov_BSA_close(&ctx->recov)) {
        if (err) {
            tqv_logger_errinfo_msg_level(ctx->logger, 1, closed);
            msg_free(closed);
        } else {
            err = closed;
        }
    }
    if (err) {
        std::string cause = recov_error_text(err);
        if (!ctx->recov.lastCause.empty())
            cause += " " + ctx->recov.lastCause;
        // Longer text is cut to fit and always ends in a null byte.
        snprintf(recov_stream_cause(stream), RECOV_STREAM_CAUSE_SIZE, "%s", cause.c_str());
        int64_t *silence = recov_stream_silence(stream);
        // Without a measurement both values are zeroed, so the parent never reads leftovers.
        if (!rpc_server_silence(&silence[0], &silence[1]))
            silence[0] = silence[1] = 0;
    }
    // Has to be the last write to the segment: a parent that sees FAILED goes by the cause and
    // silence values already there. A loop ended by STOP without an error reports DONE.
    recov_state_store(stream, err ? RECOV_STREAM_FAILED : RECOV_STREAM_DONE);
    return err;
}

void notes_recov_free_shared_memory(notes_recov_t *ctx)
{
    // A child only detaches, as the segments belong to the parent, which alone removes them.
    if (ctx->child) {
        for (auto *table : {&ctx->mappedItem, &ctx->mappedStream})
            for (auto &[number, seg] : *table)
                if (seg)
                    seg->ops->detach(&seg);
        ctx->mappedItem.clear();
        ctx->mappedStream.clear();
        ctx->itemShmSize = ctx->streamShmSize = 0;
        return;
    }
    for (auto *table : {&ctx->createdItem, &ctx->createdStream})
        for (auto &[number, seg] : *table)
            if (seg)
                seg->ops->remove(&seg);
    ctx->createdItem.clear();
    ctx->createdStream.clear();
    // These entries point to the segments just removed, so they are dropped without being
    // detached.
    ctx->mappedItem.clear();
    ctx->mappedStream.clear();
}

void notes_recov_end(notes_recov_t *ctx)
{
    if (ctx->shmFreed)
        return;
    notes_recov_free_shared_memory(ctx);
    ctx->shmFreed = 1;
}
