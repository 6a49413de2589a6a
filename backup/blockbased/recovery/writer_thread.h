// The writer thread of a threaded recovery copy: a second thread that takes
// filled buffers from the copying thread through a bounded ring of twelve
// items and writes them, in queue order, to an output stream.
//
// State (UxWriterThread), every field under the object's queue lock except
// `finished` (its completion lock) and the error (written by the writer
// before it signals, read by the producer at each item request):
//   0 <= count <= 12; producer = (consumer + count) mod 12;
//   items [consumer, producer) are queued (in use 1) and belong to the
//   writer; the others are free and may be borrowed by the producer between
//   an item request and queWrite; empty == (count == 0 and nothing was
//   queued since the writer last found the ring empty); end of data and
//   the error are never cleared.
// The locks and conditions belong to each writer, so writers of separate
// recoveries never wake each other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class Stream;
struct errinfo;
struct qj_thread;

// A thread with a name, a state and the work of `run`. The thread is made
// (not started) by the constructor and joined by the destructor.
class BBThread {
public:
    enum : int32_t { CREATED = 1, STARTED = 2, RUNNING = 3, ENDED = 4 };

    explicit BBThread(const char *name);
    virtual ~BBThread();
    BBThread(const BBThread &) = delete;
    BBThread &operator=(const BBThread &) = delete;

    // ENDED when the thread cannot be started.
    void Start();
    // Waits for run to return; ENDED when the join fails. Joins once.
    void Join();
    void SetName(const char *name);
    const char *GetName() const { return name_; }
    void RequestStop() { stop_request_ = 1; }
    bool IsRunning() const;
    int32_t GetState() const { return state_; }

    // The thread's procedure: run, then the state ENDED.
    static void *ThreadProc(void *object);

protected:
    virtual void run() = 0;

private:
    std::atomic<int32_t> state_{CREATED};
    std::atomic<int32_t> stop_request_{0};
    char *name_;
    qj_thread *thread_;
    bool started_ = false;
    bool joined_ = false;
};

// One write of the ring. Allocated zeroed by the writer, which owns it.
struct IOItem {
    int32_t quit;     // 1: the writer stops here instead of writing
    uint8_t *buffer;  // item buffer size bytes
    int32_t offset;
    int64_t length;
    int64_t position;  // -1: at the output's current position
    int32_t in_use;    // 1 from queWrite until written
};

class UxWriterThread : public BBThread {
public:
    static constexpr int kItems = 12;

    // The output is not owned and must outlive the writer.
    UxWriterThread(Stream *output, int32_t item_buffer_size);
    ~UxWriterThread() override;

    // Allocates the ring and starts the thread (state ENDED when it did not start).
    void Initialize();
    // The item at the producer index, once one is free. Returns the writer's
    // error (a record of the calling thread) once it has failed.
    errinfo *GetFreeItem(IOItem **item);
    // Four items from the producer index, once at least four are free.
    errinfo *GetFreeItems(IOItem *items[4]);
    // Hands a filled item to the writer; an absent item is refused (139441).
    errinfo *queWrite(IOItem *item);
    void SetEndOfData();
    // Blocks until run has ended: after end of data and an empty ring, a
    // quit item, or a failed write.
    void WaitForCompletion();
    // The writer's error as a record of the calling thread, or absent.
    errinfo *GetError() const;
    bool HasError() const { return has_error_; }
    // Waits (3 s steps) until run has begun, then joins.
    void WaitStartedAndJoin();

    // For the copy modes and their tests.
    int32_t QueuedCount() const;
    bool IsFull() const;
    bool IsFinished() const;

protected:
    void run() override;

private:
    void fail(const char *text);
    errinfo *error_record() const;
    bool take_next(IOItem **item);
    void release_written();

    Stream *output_;
    int32_t item_buffer_size_;
    std::atomic<bool> has_error_{false};
    std::string error_text_;  // fixed once has_error_ is set
    std::atomic<int32_t> started_{0};
    int32_t finished_ = 0;
    int32_t count_ = 0;
    int32_t producer_ = 0;
    int32_t consumer_ = 0;
    int32_t end_of_data_ = 0;
    int32_t full_ = 0;
    int32_t empty_ = 1;
    IOItem *items_[kItems] = {};

    mutable std::mutex queue_lock_;
    std::condition_variable data_condition_;
    std::condition_variable space_condition_;
    mutable std::mutex completion_lock_;
    std::condition_variable completion_condition_;
};
