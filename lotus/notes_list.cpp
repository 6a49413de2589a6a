// krixnotesrestore's item list: the Notes rules, the batches handed to the
// children over shared memory, their results, and the query entry points.
#include "lotus/notes_list.h"

#include <cstring>
#include <exception>
#include <string>

#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "lotus/recov_logs.h"
#include "lotus/recov_query.h"
#include "rpc/lib/clnt/rpc_varp.h"

#include <algorithm>

namespace {

// Without a Notes session there is no signal to see, so the answer is false. The waiting loops
// test this between pauses and throw terminated() once it holds.
bool signalled()
{
    return Notes_session && Notes_session->signalNumber;
}

// The error names this process and the signal number, which is given as 0 when there is no
// session.
errinfo *terminated()
{
    return msg_create(79794, 53000, "The process %d was terminated (%d).\n", ARGDESC_INT,
                      inttostr(static_cast<int>(getpid())), ARGDESC_INT,
                      inttostr(Notes_session ? static_cast<int>(Notes_session->signalNumber) : 0));
}

// Takes the error over: the record is freed here, so a caller that passes e.get_errinfo() must
// neither return nor read it afterwards.
void log_and_free(tqv_logger_t logger, errinfo *err)
{
    tqv_logger_errinfo_msg_level(logger, 1, err);
    msg_free(err);
}

// The item as it sits in shared memory: no references of its own.
void store_item(recov_item *slot, const recov_item *item)
{
    // The raw copy brings the pointers along as well, and an address of one process means nothing
    // in another. They are therefore cleared right after it, and code that reads a slot has to do
    // without the save record's file name and the relocation.
    memcpy(static_cast<void *>(slot), item, sizeof *slot);
    slot->next = nullptr;
    slot->reloc = nullptr;
    slot->obj.record.sr_filename = nullptr;
}

}  // namespace

NotesRecovItemList::NotesRecovItemList(tqv_logger_t logger, qxlotus_recov_t *recov,
                                       notes_recov_t *ctx)
    : RecovItemList(logger, recov), m_notes(ctx)
{}

// Only m_online is freed. m_applyLogs and m_noLogs hold the same pointers, so freeing those lists
// too would release each copy twice.
NotesRecovItemList::~NotesRecovItemList()
{
    for (recov_item *item : m_online)
        freeRecovItem(item);
}

// Usable only once startChildAndSend has made the child's segments, as the mapping is looked up by
// child number.
recov_stream_t *NotesRecovItemList::stream(int child)
{
    return recov_stream_of(m_notes->mappedStream.at(child));
}

// The value in the parameter list, when there is a list, replaces the one in the context. The
// exception is not a skip, so addItem lets it through and a single database in a run without Notes
// ends the gathering instead of being passed over.
void NotesRecovItemList::checkNoNotesInit(const qxbsa_object_t *o)
{
    int32_t no_init = m_ctx->noNotesInit;
    if (m_notes->parms)
        if (tqv_error_t err = tqv_parms_list_get(m_notes->parms, "QVR_NO_NOTES_INIT", &no_init))
            throw tqverr_errinfo(tqv_error_to_errinfo(err));
    if (no_init && bmlGetFileKind(o->descriptor.objectInfo) == BML_KIND_DATABASE)
        throw invalid_args_errinfo(msg_create(
            80630, 53000,
            "The list of items to recover includes Notes databases. %s parameter cannot be used "
            "when recovering Notes databases.",
            ARGDESC_STRING, "QVR_NO_NOTES_INIT"));
}

int NotesRecovItemList::addItem(const qxbsa_object_t *o)
{
    checkNoNotesInit(o);
    try {
        const int child = RecovItemList::addItem(o);
        // With a batch size of 1250, the 1250th item in a child's set sends the set. sendBatch
        // empties it, so the next item starts a new count from one.
        if (static_cast<int64_t>(m_items[child].size()) >= m_ctx->batchSize)
            startChildAndSend(child);
        return child;
    } catch (skip_item_errinfo &e) {
        // A skipped file is logged and the gathering goes on. m_failed stays as it was, so a skip
        // alone does not turn the run into a partial failure.
        log_and_free(m_logger, e.get_errinfo());
        return 0;
    }
}

recov_item *NotesRecovItemList::getNewItem(const qxbsa_object_t *o)
{
    recov_item *item = RecovItemList::getNewItem(o);
    // A relocated restore does not ask about overwriting; the item is taken as it is.
    if (m_ctx->relocation)
        return item;
    // A reference into the shared context, not a copy: an answer given for all files has to be
    // there still when the next item asks.
    notes_overwrite_option &option = m_notes->overwrite;
    if (const int rc = promptOverwrite(m_ctx, item, &option)) {
        freeRecovItem(item);
        throw abort_recover_errinfo(
            msg_create(31074, 53000,
                       "Error occuring the Prompt User to Override Existing Files (%d).",
                       ARGDESC_INT, inttostr(rc)));
    }
    // A blanket "overwrite" answer keeps the item even if it is marked RECOV_SKIP itself. Without
    // that answer the item's own mark decides, and anything but RECOV_SKIP keeps it.
    if ((option.answer.forAll && option.answer.answer == RECOV_OVERWRITE) ||
        item->overwrite != RECOV_SKIP)
        return item;
    // The message is built before the item is freed because it takes the path name from the item.
    errinfo *skip = msg_create(31242, 52000, "Skipping file %s. It will not be restored.",
                               ARGDESC_STRING, item->obj.descriptor.objectName.pathName);
    freeRecovItem(item);
    throw skip_item_errinfo(skip);
}

bool NotesRecovItemList::recoverAll(QueryDescriptor *query)
{
    // Cleared before and after the run, so each call judges its own items only. If finish()
    // throws, the flag may stay set, and the clearing here covers that for the next call.
    m_failed = false;
    addEntry(query);
    finish();
    const bool ok = !m_failed;
    m_failed = false;
    return ok;
}

// All queries are gathered before the one finish(), so the paths share children and batches.
// Finishing after each path would stop the children while later paths still need them.
bool NotesRecovItemList::recoverAllPaths(std::vector<QueryDescriptor> &queries)
{
    m_failed = false;
    for (QueryDescriptor &q : queries)
        addEntry(&q);
    finish();
    const bool ok = !m_failed;
    m_failed = false;
    return ok;
}

bool NotesRecovItemList::recoverAllLogs(std::vector<recov_item *> &items)
{
    m_failed = false;
    for (recov_item *&item : items) {
        // addRecovItem takes the item over. Its slot is emptied first because the caller passes
        // every slot to freeRecovItem in the end; if addRecovItem threw with the slot still
        // filled, the item would be released twice.
        recov_item *taken = item;
        item = nullptr;
        addRecovItem(taken);
        if (signalled())
            throw runtime_errinfo(terminated());
    }
    finish();
    const bool ok = !m_failed;
    m_failed = false;
    return ok;
}

void NotesRecovItemList::startChildAndSend(int child)
{
    // The segments come before the process, since a child is told their names and sizes when it
    // starts. The child enters m_children only after a successful spawn; later batches find it
    // there and go straight to sendBatch.
    if (!m_children.count(child)) {
        if (errinfo *err = notes_recov_allocate_shared_memory(m_notes, jobId, child))
            throw child_proc_errinfo(err);
        pid_t pid = -1;
        if (errinfo *err = spawnChild(m_notes, child, &pid))
            throw child_proc_errinfo(err);
        m_children[child] = pid;
    }
    sendBatch(child);
}

// One side owns the segment at a time, and the stream state tells which. IDLE lets the parent
// write, DONE lets it write after reading the results, BATCH means the child is still at work, and
// FAILED means waiting until the process is gone. Any other state throws. One successful pass
// hands over the whole set and ends the loop; an empty set does nothing.
void NotesRecovItemList::sendBatch(int child)
{
    ItemSet &set = m_items[child];
    recov_item *area = recov_items_of(m_notes->mappedItem.at(child));
    recov_stream_t *s = stream(child);
    m_notes->objectsRestored += set.size();
    const pid_t pid = m_children.at(child);
    HandoverPause busy(1000);
    while (!set.empty()) {
        // Tested first on each pass, since a dead child would leave the state at BATCH and the
        // parent waiting without end. The set is recorded as not restored, and the stored FAILED
        // keeps flushAndStop from writing STOP and lets checkStreams report the stream.
        if (!isChildRunning(pid)) {
            for (recov_item *item : set) {
                noteNotRestored(item->obj.descriptor.objectName.pathName);
                freeRecovItem(item);
            }
            set.clear();
            recov_state_store(s, RECOV_STREAM_FAILED);
            return;
        }
        const int32_t state = recov_state_load(s);
        if (state == RECOV_STREAM_BATCH || state == RECOV_STREAM_FAILED) {
            if (state == RECOV_STREAM_FAILED)
                log_and_free(m_logger, msg_create(80631, 53000,
                                                  "Failed to restore files for child number %d.",
                                                  ARGDESC_INT, inttostr(child)));
            // A failed stream waits here like a busy one; when its process has ended, the branch
            // at the top of the loop settles the set.
            busy.pause();
            if (signalled())
                throw runtime_errinfo(terminated());
            continue;
        }
        // The results lie in the same slots that the next batch is about to overwrite, so they
        // have to be read first.
        if (state == RECOV_STREAM_DONE)
            collectResults(child);
        else if (state != RECOV_STREAM_IDLE)
            throw unexpected_errinfo(msg_create(80632, 53000, "Unexpected stream state, %d.",
                                                ARGDESC_INT, inttostr(state)));
        int n = 0;
        for (const recov_item *item : set)
            store_item(&area[n++], item);
        s->numItems = n;
        if (m_ctx->client && *m_ctx->client)
            snprintf(s->name, sizeof s->name, "%s_%s_%d", "notes", m_ctx->client, child);
        // The slots now hold all the child needs, and results are read from there, so the parent's
        // own items can go.
        for (recov_item *item : set)
            freeRecovItem(item);
        set.clear();
        m_uncollected.insert(child);
        // Must be the last store: once the child sees BATCH it may read the segment, so the items,
        // their number and the stream name have to be in place before.
        recov_state_store(s, RECOV_STREAM_BATCH);
    }
}

void NotesRecovItemList::flushAndStop()
{
    // All sets go out before any waiting starts, so the children work side by side. A child whose
    // set was already sent has an empty one here, and sendBatch returns at once.
    for (auto &[child, set] : m_items)
        startChildAndSend(child);
    for (auto &[child, set] : m_items) {
        recov_stream_t *s = stream(child);
        // Every second at most, as the other waiting loops: a child that
        // failed ends the run's wait at once, not at the next long pause.
        HandoverPause busy(1000);
        while (recov_state_load(s) == RECOV_STREAM_BATCH) {
            // A child that ended without changing the state would keep this loop going for good,
            // so its stream is marked as failed.
            if (!isChildRunning(m_children.at(child))) {
                recov_state_store(s, RECOV_STREAM_FAILED);
                break;
            }
            busy.pause();
            // A stop request goes on to the children at once (the run's
            // end), not after each has ended on its own deadlines.
            if (signalled())
                throw runtime_errinfo(terminated());
        }
        // STOP also replaces DONE, so from here on the state no longer shows that results are
        // waiting; m_uncollected does. FAILED is left alone for checkStreams.
        if (recov_state_load(s) != RECOV_STREAM_FAILED)
            recov_state_store(s, RECOV_STREAM_STOP);
    }
}

void NotesRecovItemList::finish()
{
    // The order matters: children are told to stop, then their processes are waited for, then the
    // last results are read. checkStreams comes last because it throws, and the databases that did
    // come back must be on the lists by then.
    flushAndStop();
    for (pid_t pid : m_notes->childPids) {
        HandoverPause ending(1000);
        while (isChildRunning(pid)) {
            if (signalled())
                throw runtime_errinfo(terminated());
            ending.pause();
        }
    }
    collectAllResults();
    checkStreams();
}

void NotesRecovItemList::collectAllResults()
{
    // A child that never took a batch is not in m_uncollected and is passed over, as its segment
    // holds no results.
    for (auto &[child, pid] : m_children)
        if (m_uncollected.count(child))
            collectResults(child);
}

void NotesRecovItemList::collectResults(int child)
{
    m_uncollected.erase(child);
    const recov_stream_t *s = stream(child);
    recov_item *area = recov_items_of(m_notes->mappedItem.at(child));
    for (int i = 0; i < s->numItems; ++i) {
        // An item that did not come back marks the run as failed and is counted, but the loop goes
        // on, so one bad item does not hide the results of the others.
        if (area[i].notRestored) {
            m_failed = true;
            noteNotRestored(area[i].obj.descriptor.objectName.pathName);
        }
        if (!isRestoredNotesDatabase(m_ctx, &area[i]))
            continue;
        // Databases are copied out of the segment because the next batch reuses the slots, while
        // the completion steps need the items later.
        recov_item *copy = newRecovItem();
        if (!copy) {
            m_failed = true;
            continue;
        }
        store_item(copy, &area[i]);
        // store_item cleared the copy's references, so its recover path is worked out again in
        // this process. A copy without one is dropped and fails the run, but not the batch.
        if (errinfo *err = qxlotus_recov_getRecovPath(m_ctx, copy)) {
            m_failed = true;
            log_and_free(m_logger, err);
            freeRecovItem(copy);
            continue;
        }
        // m_online owns the copy; the list chosen next, with or without logs to apply, only
        // borrows the same pointer.
        m_online.push_back(copy);
        (shouldApplyLogs(m_ctx, copy, m_notes->applyLogs != 0) ? m_applyLogs : m_noLogs)
            .push_back(copy);
    }
}

void NotesRecovItemList::noteNotRestored(const char *path)
{
    constexpr size_t named = 5;
    // The counter is compared before it grows: calls one to five see 0 to 4 and keep the path, the
    // sixth sees 5 and is only counted.
    if (m_notRestoredCount++ < named)
        m_notRestored.push_back(path ? path : "");
}

// Stream causes come first, then the items. With seven items lost the text ends in "Not restored:
// a, b, c, d, e and 2 more."; with nothing recorded it is empty.
std::string NotesRecovItemList::failureCauses() const
{
    std::string text;
    for (const std::string &cause : m_streamCauses)
        text += (text.empty() ? "" : " ") + cause;
    if (m_notRestoredCount) {
        text += std::string(text.empty() ? "" : " ") + "Not restored: ";
        for (size_t i = 0; i < m_notRestored.size(); ++i)
            text += (i ? ", " : "") + m_notRestored[i];
        if (m_notRestoredCount > m_notRestored.size())
            text += " and " + std::to_string(m_notRestoredCount - m_notRestored.size()) + " more";
        text += ".";
    }
    return text;
}

void NotesRecovItemList::checkStreams()
{
    bool any = false;
    // The loop runs through all children before anything is thrown, so failureCauses() can name
    // every failed stream and not just the first.
    for (auto &[child, pid] : m_children) {
        recov_stream_t *s = stream(child);
        const int32_t state = recov_state_load(s);
        if (!printStreamStatus(static_cast<uint32_t>(state), child))
            continue;
        any = true;
        // The child's own words; a child that was lost has none.
        std::string cause(recov_stream_cause(s),
                          strnlen(recov_stream_cause(s), RECOV_STREAM_CAUSE_SIZE));
        // A child whose server stopped answering: the parent's own calls
        // to it end within the child's wind-down too.
        if (const int64_t *silence = recov_stream_silence(s); silence[1] != 0)
            rpc_note_no_answer_at(silence[0], silence[1]);
        if (cause.empty())
            cause = state == RECOV_STREAM_IDLE ? "it did not start"
                                               : "its process ended before the stream did";
        // back() needs a non-empty string, which the fallback text above provides.
        if (cause.back() != '.')
            cause += '.';
        m_streamCauses.push_back("Stream " + std::to_string(child) + ": " + cause);
    }
    if (any)
        throw child_failure_errinfo(
            msg_create(76970, 53000, "One or more recover streams have failed.\n"));
}

namespace {

// The catch of the two query entry points: the result, the warning for a
// failed child.
errinfo *caught(const char *fn, int *warning, bool paths)
{
    // Rethrows the exception being handled so that the clauses below can sort it. This works only
    // inside a catch block; called anywhere else, it would end the program.
    try {
        throw;
    } catch (RecovItemList::child_failure_errinfo &e) {
        *warning = 1;
        // Of the cases here only a failed child sets the warning; the others give their error
        // alone.
        return e.get_errinfo();
    } catch (runtime_errinfo &e) {
        return e.get_errinfo();
    } catch (logic_errinfo &e) {
        return e.get_errinfo();
    } catch (errinfo *e) {
        return e;
    } catch (std::exception &e) {
        return paths ? msg_create(91057, 53000, "%s: Unexpected error occurred '%s'.\n",
                                  ARGDESC_STRING, fn, ARGDESC_STRING, e.what())
                     : msg_create(89781, 53000, "%s: Caught unexpected error (%s).\n",
                                  ARGDESC_STRING, fn, ARGDESC_STRING, e.what());
    } catch (...) {
        return paths
                   ? msg_create(91047, 53000, "%s: Unexpected error occurred.\n", ARGDESC_STRING,
                                fn)
                   : msg_create(89782, 53000, "%s: Caught unexpected error.\n", ARGDESC_STRING, fn);
    }
}

template <typename Gather>
errinfo *in_transaction(const char *fn, NotesRecovItemList *list, qxlotus_recov_t *recov,
                        int *warning, bool paths, Gather gather)
{
    tqv_logger_entry_msg(recov->logger, fn);
    errinfo *result = nullptr;
    try {
        // If this throws, no transaction is open: the function returns without endTxn and leaves
        // *warning as the caller had it.
        list->beginTxn();
    } catch (runtime_errinfo &e) {
        tqv_logger_exit_msg_errinfo(recov->logger, fn, e.get_errinfo());
        return e.get_errinfo();
    }
    *warning = 0;
    try {
        if (!gather()) {
            result = msg_create(80599, 52000,
                                "Some of the items might have not been successfully recovered, "
                                "check logs for details.");
            *warning = 1;
        }
    } catch (...) {
        result = caught(fn, warning, paths);
    }
    try {
        // Runs after a failed gathering too, so that a transaction that was begun is also ended.
        // The first error stays the result, and a second one from here is only logged.
        list->endTxn();
    } catch (runtime_errinfo &e) {
        if (result)
            log_and_free(recov->logger, e.get_errinfo());
        else
            result = e.get_errinfo();
    }
    tqv_logger_exit_msg_errinfo(recov->logger, fn, result);
    return result;
}

}  // namespace

errinfo *restoreFullRecovList(qxlotus_recov_t *recov, NotesRecovItemList *list, int *warning)
{
    QueryDescriptor query;
    get_query_desc(recov, &query);
    // The source is the first argument and the buffer the second, the reverse of strlcpy.
    notes_strlcpy("/", query.objectName.pathName, sizeof query.objectName.pathName);
    return in_transaction("restoreFullRecovList", list, recov, warning, false,
                          [&] { return list->recoverAll(&query); });
}

errinfo *restorePathsRecovList(qxlotus_recov_t *recov, NotesRecovItemList *list, int *warning)
{
    QueryDescriptor query;
    get_query_desc(recov, &query);
    std::vector<QueryDescriptor> queries;
    for (const val *path = recov->recoverPaths; path; path = path->next) {
        notes_strlcpy(path->text, query.objectName.pathName, sizeof query.objectName.pathName);
        // push_back copies the descriptor, so one filled-in query serves as the pattern and only
        // the path differs. Without recover paths there are no queries and just the finishing step
        // runs.
        queries.push_back(query);
    }
    return in_transaction("restorePathsRecovList", list, recov, warning, true,
                          [&] { return list->recoverAllPaths(queries); });
}

errinfo *qxlotus_recov_query_and_recover(qxlotus_recov_t *recov, NotesRecovItemList *list,
                                         int *warning)
{
    switch (recov->recoveryType) {
    case QXLOTUS_RECOV_FULL:
        return restoreFullRecovList(recov, list, warning);
    case QXLOTUS_RECOV_PATHS:
        return restorePathsRecovList(recov, list, warning);
    default:
        return msg_create(80604, 53000, "Unknown recovery type. (%d)", ARGDESC_INT,
                          inttostr(recov->recoveryType));
    }
}

namespace {

// A log without a save record name gives an empty string, which sorts behind the others of the
// same save time.
std::string base_of(const recov_item *item)
{
    const char *name = item->obj.record.sr_filename ? item->obj.record.sr_filename : "";
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// "/logs/a/S1.TXN" gives "/logs/a"; a name without a slash gives an empty directory, which counts
// as a directory of its own.
std::string directory_of(const recov_item *item)
{
    const std::string path = item->obj.descriptor.objectName.pathName;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

bool assignPartitionNumberToLogs(qxlotus_recov_t *recov, recov_item *chain)
{
    // A single log needs no number to tell it from others, so logNumber stays untouched.
    if (recov->numberLogs <= 1)
        return true;
    std::vector<std::string> directories;
    bool lacking = false;
    int64_t seen = 0;
    for (const recov_item *i = chain; i && seen < recov->numberLogs; i = i->next, ++seen) {
        const std::string dir = directory_of(i);
        if (std::find(directories.begin(), directories.end(), dir) == directories.end())
            directories.push_back(dir);
        lacking = lacking || !strchr(i->obj.descriptor.objectInfo, ';');
    }
    // With one directory, and a ";" in the object info of each log, the numbers would add nothing
    // and are not set.
    if (directories.size() < 2 && !lacking)
        return true;
    seen = 0;
    // Directories /l1, /l2, /l1 give the numbers 1, 2, 1. The search cannot miss, because the
    // first loop recorded the directory of each of these same items.
    for (recov_item *i = chain; i && seen < recov->numberLogs; i = i->next, ++seen)
        i->logNumber = static_cast<int32_t>(
            std::find(directories.begin(), directories.end(), directory_of(i)) -
            directories.begin() + 1);
    return true;
}

errinfo *getRecovItemLogList(qxlotus_recov_t *recov, recov_item **chain)
{
    if (errinfo *err = fetchLogs(recov, chain, nullptr))
        return err;
    std::vector<recov_item *> items;
    for (recov_item *i = *chain; i; i = i->next)
        items.push_back(i);
    tqv_logger_msg_level(recov->logger, 5, "Found %d logs.", static_cast<int>(items.size()));
    // Only a surplus is sorted and cut; otherwise the chain keeps the order it was fetched in.
    // With a limit of 3 and five logs, the two oldest are freed and three are linked again, newest
    // first.
    if (recov->numberLogs < static_cast<int64_t>(items.size())) {
        std::stable_sort(items.begin(), items.end(), [](const recov_item *a, const recov_item *b) {
            if (a->obj.record.sr_savetime != b->obj.record.sr_savetime)
                return a->obj.record.sr_savetime > b->obj.record.sr_savetime;
            return base_of(a) > base_of(b);
        });
        for (size_t k = static_cast<size_t>(recov->numberLogs); k < items.size(); ++k)
            freeRecovItem(items[k]);
        items.resize(static_cast<size_t>(recov->numberLogs));
        *chain = nullptr;
        // Linked from the back, so the newest log ends up at the head and the oldest, linked
        // first, gets the null end.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            (*it)->next = *chain;
            *chain = *it;
        }
    }
    if (!assignPartitionNumberToLogs(recov, *chain))
        return msg_create(31232, 53000, "The call to assignPartitionNumberToLogs() failed.");
    for (const recov_item *i = *chain; i; i = i->next)
        tqv_logger_msg_level(recov->logger, 5, "Adding log to RecovItem list: %s.",
                             i->obj.descriptor.objectName.pathName);
    return nullptr;
}

errinfo *qxlotus_recov_log_list_recover(qxlotus_recov_t *recov, NotesRecovItemList *list,
                                        int *warning)
{
    const char *fn = "qxlotus_recov_log_list_recover";
    tqv_logger_entry_msg(recov->logger, fn);
    recov_item *chain = nullptr;
    errinfo *result = getRecovItemLogList(recov, &chain);
    std::vector<recov_item *> items;
    // Done even after an error, so that whatever the chain holds is freed below. Each link is cut
    // because the list takes the items one by one, and an item must not drag the rest of the chain
    // along.
    for (recov_item *i = chain; i;) {
        recov_item *next = i->next;
        i->next = nullptr;
        items.push_back(i);
        i = next;
    }
    if (!result) {
        try {
            if (!list->recoverAllLogs(items)) {
                result = msg_create(80599, 52000,
                                    "Some of the items might have not been successfully "
                                    "recovered, check logs for details.");
                *warning = 1;
            }
        } catch (...) {
            // The error of a failed child becomes the result, but its warning goes into a local
            // variable and *warning is left alone.
            int ignored = 0;
            result = caught(fn, &ignored, true);
        }
    }
    // Items not yet handed to the list are still this step's.
    for (recov_item *i : items)
        freeRecovItem(i);
    tqv_logger_exit_msg_errinfo(recov->logger, fn, result);
    return result;
}
