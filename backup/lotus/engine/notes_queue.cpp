// Moving the parent's queued entries into the shared work-item slots.
#include "backup/lotus/engine/notes_queue.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/engine/lotus_proc.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "messages/render.h"
#include "qvr/lib/jobs/jobvocab.h"

namespace {

// Feeds the parent's queue of entries to the save-stream children through a fixed array of shared
// slots. The push loop takes the semaphore, skips slots that wait for a child or are held by one,
// records the old item of a free slot for the catalog and overwrites it with the next entry. The
// flush runs the same loop until the queue is empty or no child is left, then tells the streams
// that nothing more comes and waits for the busy slots.
bool busy(const BackupItem &slot)
{
    return slot.state == BML_ITEM_READY || slot.state == BML_ITEM_TAKEN;
}

bool children_listed(notes_save *record)
{
    return record->childProcessList && !record->childProcessList->isEmpty();
}

void fill_from_entry(BackupItem &slot, const NotesEntry &entry)
{
    // The caller holds the semaphore, so no child can claim the slot half filled, although the
    // state is set before the owner fields.
    memset(&slot, 0, sizeof slot);
    if (!entry.path.empty()) {
        notes_copy_text(slot.objectName, sizeof slot.objectName, entry.path.c_str());
        notes_copy_text(slot.path, sizeof slot.path, entry.path.c_str());
    }
    if (!entry.notesName.empty())
        notes_copy_text(slot.notesPath, sizeof slot.notesPath, entry.notesName.c_str());
    if (!entry.linkTarget.empty())
        notes_copy_text(slot.linkTarget, sizeof slot.linkTarget, entry.linkTarget.c_str());
    slot.kind = static_cast<int32_t>(entry.entryType);
    // A type other than 0 marks the slot as used; addCatalogEntry passes over slots that are still
    // all zero.
    slot.objectType = 4;
    notes_copy_text(slot.levelName, sizeof slot.levelName, leveltoname(0));
    slot.state = BML_ITEM_READY;
    slot.ownerSSItem = nullptr;
    // Negative means no owner yet, which addCatalogEntry rejects; the child that claims the slot
    // writes its own save set index.
    slot.ownerSaveSetIndex = -2;
    slot.slotIndex = 0;
}

// Starts at 0, so the 15-second limit does not hold back the first update.
time_t Progress_time = 0;

}  // namespace

void addCatalogEntry(notes_save *record, const BackupItem *item)
{
    if (!record->catalogFile || !*record->catalogFile || record->skipCatalog == 1 ||
        item->objectType == 0)
        return;
    if (!record->bHandle || !record->ssItems || item->ownerSaveSetIndex < 0 ||
        item->ownerSaveSetIndex >= record->bHandle->numSS)
        return;
    catalogEntry entry;
    // strnlen stops at the end of the array, so a path that fills it without a terminator is not
    // read past.
    entry.name = std::string(item->path, strnlen(item->path, sizeof item->path));
    entry.backupTime = item->backupTime;
    entry.size = item->size;
    entry.state = item->state;
    entry.notBackedUp = item->backupTime == 0 ? 1 : 0;
    const SSItem &owner = record->ssItems[item->ownerSaveSetIndex];
    record->catalog[std::string(owner.ssName, strnlen(owner.ssName, sizeof owner.ssName))]
        .push_back(entry);
}

void pushListToBackupItem_impl(std::deque<NotesEntry> &queue, BackupItem *slots, uint64_t count,
                               tqv_logger_t logger, notes_save *record, bool flush)
{
    while (!queue.empty()) {
        // Both checks run before the lock, so the exception from notes_abort_check cannot leave
        // the semaphore held by this pass.
        notes_job_check_shm_crid(record);
        notes_abort_check();
        Semaphore *sem = SingleSemaphore::instance(logger);
        sem->lock();
        for (uint64_t i = 0; i < count && !queue.empty(); ++i) {
            if (busy(slots[i]))
                continue;
            // Must precede the refill, which wipes the result the child left in the slot.
            addCatalogEntry(record, &slots[i]);
            fill_from_entry(slots[i], queue.front());
            queue.pop_front();
            ++record->bHandle->numItemsQueued;
            if (record->scheduled && record->ssItems)
                updateBrowseProgress(logger, record->ssItems[0].ssName,
                                     record->bHandle->numItemsQueued, false);
        }
        sem->unlock();
        // With 10 free slots and 25 entries, the first pass places 10 and goes on because 15 still
        // wait; once 10 more are placed, the 5 left are fewer than count and a call without flush
        // returns.
        if (!children_listed(record) || queue.empty() || (!flush && queue.size() < count))
            break;
        qj_sleep_ms(1000);
    }
    if (flush && record->scheduled && record->ssItems)
        updateBrowseProgress(logger, record->ssItems[0].ssName, record->bHandle->numItemsQueued,
                             true);
}

void pushNotesEntryToBackupItem(std::deque<NotesEntry> &queue, BackupItem *slots, uint64_t count,
                                tqv_logger_t logger, notes_save *record)
{
    pushListToBackupItem_impl(queue, slots, count, logger, record, false);
}

errinfo *flushNotesEntryListToBackupItem(std::deque<NotesEntry> &queue, BackupItem *slots,
                                         uint64_t count, tqv_logger_t logger, notes_save *record)
{
    const char *fn = "flushNotesEntryListToBackupItem";
    tqv_logger_entry_msg(logger, fn);
    pushListToBackupItem_impl(queue, slots, count, logger, record, true);
    tqv_logger_msg_level(logger, 9, "pushListToBackupItem_impl is complete.");
    // Set only after the push loop, because a child that sees the flag scans the slots once more
    // and then ends.
    for (int32_t i = 0; record->ssItems && i < record->bHandle->numSS; ++i)
        record->ssItems[i].noMoreItems = 1;
    if (children_listed(record)) {
        for (uint64_t i = 0; i < count; ++i) {
            // The child list is tested on every turn, so a slot left busy cannot hold the parent
            // here once no child is left.
            while (busy(slots[i]) && children_listed(record)) {
                notes_abort_check();
                qj_sleep_ms(1000);
                notes_job_check_shm_crid(record);
            }
            // The push loop records an item only when its slot is refilled, so the last item of
            // each slot is recorded here.
            if (children_listed(record))
                addCatalogEntry(record, &slots[i]);
        }
    }
    errinfo *err = nullptr;
    if (!queue.empty())
        err =
            msg_create(0, 53000,
                       "%s: %s items were not handed to a save stream; no save stream is running.",
                       ARGDESC_STRING, fn, ARGDESC_INT, std::to_string(queue.size()).c_str());
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

void updateBrowseProgress(tqv_logger_t logger, const char *ssName, int count, bool force)
{
    if (count <= 0)
        return;
    const time_t now = qj_time(nullptr);
    // Exactly 15 seconds is still too soon, 16 is enough.
    if (now - Progress_time <= 15 && !force)
        return;
    const std::string number = std::to_string(count);
    const char *text = count == 1
                           ? render_string(90730, nullptr, "%s (Browsed %d file)", ARGDESC_SAVESET,
                                           ssName ? ssName : "", ARGDESC_INT, number.c_str())
                           : render_string(90731, nullptr, "%s (Browsed %d files)", ARGDESC_SAVESET,
                                           ssName ? ssName : "", ARGDESC_INT, number.c_str());
    notes_job_update_attribute(logger, "name", text ? text : "");
    Progress_time = now;
}
