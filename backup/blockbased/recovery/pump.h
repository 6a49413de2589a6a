// The stream pump: copies the data extents of an input stream into an output,
// back to back (RunSparse), at their own positions (RunDestructiveRestore),
// or into an appliance file with unchanged ranges synthesised there from the
// base image (RunSynthesize), or back onto a volume's chosen extents in the
// recovery modes (RunVolSparse and the two writer-thread modes). Reads in
// buffer-sized pieces, writes in chunk-sized ones, watches the interrupt flag.
//
// A pump owns nothing and is used once. Failures inside a copy loop reach
// the caller as a plain std::exception after a debug line with the text; the
// checks before it as std::runtime_error. What was written stays written.
// SynthesisNote is process-wide: one RunSynthesize per process at a time.
#pragma once

#include <cstdint>

#include "backup/blockbased/image/stream.h"

#include "liblocal/data/qjuuid.h"

struct mm_handle;
typedef struct qjui_t ssid_t;

// Set by the virtual synthetic extent inside its Read, cleared by the pump.
struct SynthesisNote {
    int32_t pending = 0;
    int64_t source_handle = 0;
    int64_t source_offset = 0;
    int64_t length = 0;  // from the read position; may run past the read
};
SynthesisNote &synthesis_note();

class StreamPump {
public:
    StreamPump(SparseStream *input, Stream *output, int32_t chunk_size);
    StreamPump(SparseStream *input, Stream *output, int32_t chunk_size, bool volume_mode);
    StreamPump(SparseStream *input, Stream *output, int32_t chunk_size, int64_t start_position,
               void *progress_context);
    void Run();
    void RunSparse();
    void RunDestructiveRestore();
    // The output is the appliance stream over target_handle; storage and
    // ssid (both or neither) get a precommit after every write.
    void RunSynthesize(int32_t target_handle, mm_handle *storage, const ssid_t *ssid);

    // Recovery copies. The output of the first two is a VolumeStream whose
    // own extent list (ascending, each at most four chunks) names what is
    // rewritten; the input is read on from the start position and laid onto
    // those extents in order. The progress context, when given, is the qvr_t
    // of the thread that bound the recovery (its qvr_cid names the session).
    void RunVolSparse();
    // The same with the writes done by a UxWriterThread.
    void IncrImageRecoveryThreaded();
    // RunSparse's copy (the input's data extents back to back) written by a
    // UxWriterThread. Every writer mode ends with the writer finished and
    // throws when the writer failed, also on its last items.
    void IncrImageRecovery();

    int64_t BytesRead() const { return bytes_read_; }
    int64_t BytesWritten() const { return bytes_written_; }

private:
    void check_buffer(const char *text) const;
    int32_t copy_size() const { return buffer_size_ > chunk_size_ ? buffer_size_ : chunk_size_; }
    void copy_extent(const StreamExtent &extent, uint8_t *buffer, bool zero_first);
    void write_pieces(const uint8_t *buffer, int32_t n);
    void report_progress(int64_t &last_report, uint64_t total);
    int32_t read_piece(uint8_t *buffer, int32_t n);

    SparseStream *input_;
    Stream *output_;
    int32_t chunk_size_;
    bool volume_mode_ = false;
    int32_t buffer_size_;
    int64_t start_position_ = 0;
    void *progress_context_ = nullptr;
    int64_t bytes_read_ = 0;
    int64_t bytes_written_ = 0;
};

// One range {source offset, length} of the source file written into the
// target at target offset by the appliance; false with a level-0 line.
bool zv_synthesize(int32_t source_handle, int32_t target_handle, int64_t source_offset,
                   int64_t target_offset, int64_t length);
