// The named thread wrapper and the writer thread's ring of twelve write items.
#include "backup/blockbased/recovery/writer_thread.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "backup/blockbased/image/stream.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

namespace {

// Moves the writing half of a recovery copy onto a second thread. The copying thread borrows an
// item with GetFreeItem or GetFreeItems, fills it and passes it to queWrite; run takes the items
// in the same order through take_next, writes them to the stream and gives each slot back with
// release_written. Both sides share the ring indexes and flags under the queue lock. Initialize
// must come first, and SetEndOfData must follow the last item so that run can end; a failed write
// ends it early.
std::string writer_u64_text(int64_t v)
{
    return std::to_string(static_cast<uint64_t>(v));
}

}  // namespace

BBThread::BBThread(const char *name)
    : name_(xstrdup(name ? name : "")), thread_(qj_thread_new(&BBThread::ThreadProc, this))
{}

BBThread::~BBThread()
{
    Join();
    free(name_);
    if (thread_)
        qj_thread_destroy(thread_);
}

void BBThread::Start()
{
    stop_request_ = 0;
    // Set before the thread starts: a short run may already have stored ENDED by the time
    // qj_thread_start returns, and a later STARTED would overwrite it.
    state_ = STARTED;
    if (!thread_ || qj_thread_start(thread_) != 0) {
        state_ = ENDED;
        return;
    }
    started_ = true;
}

void BBThread::Join()
{
    // A thread never started has nothing to join; joining twice would fail.
    if (!started_ || joined_)
        return;
    joined_ = true;
    if (qj_thread_join(thread_, nullptr) != 0)
        state_ = ENDED;
}

void BBThread::SetName(const char *name)
{
    free(name_);
    name_ = xstrdup(name ? name : "");
}

bool BBThread::IsRunning() const
{
    const int32_t s = state_;
    return s == STARTED || s == RUNNING;
}

void *BBThread::ThreadProc(void *object)
{
    if (auto *self = static_cast<BBThread *>(object)) {
        self->run();
        self->state_ = ENDED;
    }
    return nullptr;
}

UxWriterThread::UxWriterThread(Stream *output, int32_t item_buffer_size)
    : BBThread("UxWriterThread"), output_(output),
      item_buffer_size_(item_buffer_size > 0 ? item_buffer_size : 0)
{}

// Join returns only when run has ended, so a started writer must already have end of data, a quit
// item or an error, or the destructor waits.
UxWriterThread::~UxWriterThread()
{
    // The writer reads the items until it ends: join before they go.
    Join();
    for (IOItem *&item : items_) {
        if (!item)
            continue;
        free(item->buffer);
        free(item);
        item = nullptr;
    }
}

void UxWriterThread::Initialize()
{
    {
        std::lock_guard<std::mutex> guard(queue_lock_);
        for (IOItem *&item : items_) {
            item = static_cast<IOItem *>(xcalloc(1, sizeof(IOItem)));
            item->buffer = static_cast<uint8_t *>(
                xcalloc(static_cast<size_t>(item_buffer_size_ > 0 ? item_buffer_size_ : 1), 1));
        }
    }
    Start();
}

errinfo *UxWriterThread::error_record() const
{
    return msg_create(0, 3, "%s", ARGDESC_STRING, error_text_.c_str());
}

errinfo *UxWriterThread::GetError() const
{
    return has_error_ ? error_record() : nullptr;
}

errinfo *UxWriterThread::GetFreeItem(IOItem **item)
{
    if (has_error_)
        return error_record();
    std::unique_lock<std::mutex> lock(queue_lock_);
    // full_ does not drop at the first free slot: release_written clears it once count_ is down to
    // 8. A producer that filled all 12 slots therefore sleeps until four are written. It then gets
    // the slot at producer_, which stays the same slot until queWrite advances the index.
    space_condition_.wait(lock, [&] { return full_ == 0 || has_error_; });
    if (has_error_)
        return error_record();
    *item = items_[producer_];
    return nullptr;
}

errinfo *UxWriterThread::GetFreeItems(IOItem *items[4])
{
    if (has_error_)
        return error_record();
    std::unique_lock<std::mutex> lock(queue_lock_);
    space_condition_.wait(lock, [&] { return kItems - count_ > 3 || has_error_; });
    if (has_error_)
        return error_record();
    // The indexes wrap: with producer_ at 10 the caller gets slots 10, 11, 0 and 1. They must be
    // queued in this order, because queWrite advances producer_ without looking at which item it
    // was given.
    for (int i = 0; i < 4; ++i)
        items[i] = items_[(producer_ + i) % kItems];
    return nullptr;
}

errinfo *UxWriterThread::queWrite(IOItem *item)
{
    if (!item)
        return msg_create(139441, 3, "UxWriterThread: queWrite() failed, IOItem is NULL.\n");
    std::lock_guard<std::mutex> guard(queue_lock_);
    DPRINTF(3, "UxWriterThread::produced item at %d.\n", producer_);
    DPRINTF(3, "UxWriterThread::Queued item extent start %s, length %s.\n",
            writer_u64_text(item->position).c_str(), writer_u64_text(item->length).c_str());
    item->in_use = 1;
    producer_ = (producer_ + 1) % kItems;
    count_ += 1;
    if (producer_ == consumer_ && count_ == kItems) {
        full_ = 1;
        DPRINTF(3, "UxWriterThread::queWrite - Queue is full.\n");
    }
    // The writer waits only while empty_ is 1, so a signal is needed just for the first item put
    // into an empty ring.
    if (empty_ == 1) {
        empty_ = 0;
        data_condition_.notify_one();
        DPRINTF(3, "UxWriterThread::queWrite - signalled consumer.\n");
    }
    return nullptr;
}

void UxWriterThread::SetEndOfData()
{
    std::lock_guard<std::mutex> guard(queue_lock_);
    // take_next looks at this flag only when the ring is empty, so items queued earlier are still
    // written.
    end_of_data_ = 1;
    data_condition_.notify_one();
}

void UxWriterThread::WaitForCompletion()
{
    std::unique_lock<std::mutex> lock(completion_lock_);
    completion_condition_.wait(lock, [&] { return finished_ == 1; });
}

void UxWriterThread::WaitStartedAndJoin()
{
    while (started_ == 0) {
        DPRINTF(1, "thread not started.\n");
        qj_thread_sleep(3000);
    }
    Join();
}

int32_t UxWriterThread::QueuedCount() const
{
    std::lock_guard<std::mutex> guard(queue_lock_);
    return count_;
}

bool UxWriterThread::IsFull() const
{
    std::lock_guard<std::mutex> guard(queue_lock_);
    return full_ == 1;
}

bool UxWriterThread::IsFinished() const
{
    std::lock_guard<std::mutex> guard(completion_lock_);
    return finished_ == 1;
}

void UxWriterThread::fail(const char *text)
{
    // Text first, flag second: readers look at error_text_ only after seeing has_error_, so the
    // string must be complete by then.
    error_text_ = text;
    has_error_ = true;
}

// False when the writer is to end: end of data met on an empty ring.
bool UxWriterThread::take_next(IOItem **item)
{
    std::unique_lock<std::mutex> lock(queue_lock_);
    while (empty_ == 1) {
        if (end_of_data_ == 1) {
            DPRINTF(1, "UxWriterThread:: Writer thread completed writing all the blocks.\n");
            return false;
        }
        data_condition_.wait(lock);
        DPRINTF(3, "UxWriterThread::run() - signalled from queue empty condition.\n");
    }
    *item = items_[consumer_];
    return true;
}

void UxWriterThread::release_written()
{
    std::lock_guard<std::mutex> guard(queue_lock_);
    items_[consumer_]->in_use = 0;
    consumer_ = (consumer_ + 1) % kItems;
    count_ -= 1;
    if (producer_ == consumer_ && count_ == 0) {
        empty_ = 1;
        DPRINTF(3, "UxWriterThread::queWrite - Queue is empty.\n");
    }
    if (kItems - count_ > 3) {
        full_ = 0;
        space_condition_.notify_one();
        DPRINTF(3, "UxWriterThread::queWrite - signalled producer.\n");
    }
}

void UxWriterThread::run()
{
    started_ = 1;
    IOItem *item = nullptr;
    while (take_next(&item)) {
        if (item->quit == 1) {
            fail("UxWriterThread : Quit flag set.\n");
            break;
        }
        try {
            if (item->position != -1)
                output_->SetPosition(item->position);
            output_->Write(item->buffer, item->offset, static_cast<int32_t>(item->length));
        } catch (const std::exception &) {
            fail("UxWriterThread : run stream write failed.\n");
            break;
        }
        // Logged before release_written, after which the producer may refill this item with other
        // values.
        DPRINTF(3, "UxWriterThread::run() - consumed the item %d.\n", consumer_);
        DPRINTF(3, "UxWriterThread::consumed item extent start %s, length %s.\n",
                writer_u64_text(item->position).c_str(), writer_u64_text(item->length).c_str());
        release_written();
    }
    if (has_error_) {
        // has_error_ was set without the queue lock; taking the lock here makes sure that a
        // producer that just found no error is already waiting and gets this wake-up.
        std::lock_guard<std::mutex> guard(queue_lock_);
        space_condition_.notify_all();
    }
    std::lock_guard<std::mutex> guard(completion_lock_);
    // Set after a failure as well, so the return of WaitForCompletion says nothing of success;
    // GetError does.
    finished_ = 1;
    completion_condition_.notify_all();
}
