// The stream pump's copy modes of the backup side and the one-range synthesis call.
#include "backup/blockbased/recovery/pump.h"

#include <cinttypes>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "backup/blockbased/recovery/interrupt.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/fsys/zvcl_su.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"

// Copies the data extents of an input stream to an output in three ways: packed back to back, at
// the offsets they have in the input, or into an appliance file where a read may name a source
// range instead of giving bytes to write. Run checks the arguments and picks one of the first two;
// RunSynthesize is called directly and bypasses those checks. The modes share the two byte
// counters, from which restore progress and precommit sizes are taken. The flag defined here ends
// the first two modes with an exception once it is set.
volatile sig_atomic_t save_interrupted = 0;

SynthesisNote &synthesis_note()
{
    // One function-local object serves the whole process: the input's read code fills it and
    // RunSynthesize reads it back. No lock guards it, so the read and the check after it belong on
    // the same thread.
    static SynthesisNote note;
    return note;
}

StreamPump::StreamPump(SparseStream *input, Stream *output, int32_t chunk_size)
    : input_(input), output_(output), chunk_size_(chunk_size), buffer_size_(chunk_size)
{}

StreamPump::StreamPump(SparseStream *input, Stream *output, int32_t chunk_size, bool volume_mode)
    : input_(input), output_(output), chunk_size_(chunk_size), volume_mode_(volume_mode),
      buffer_size_(chunk_size)
{}

StreamPump::StreamPump(SparseStream *input, Stream *output, int32_t chunk_size,
                       int64_t start_position, void *progress_context)
    : input_(input), output_(output), chunk_size_(chunk_size), buffer_size_(chunk_size),
      start_position_(start_position), progress_context_(progress_context)
{}

void StreamPump::Run()
{
    if (!input_)
        throw std::runtime_error("Input stream is null");
    if (!output_)
        throw std::runtime_error("Output stream is null");
    // A size of zero would give an empty buffer and reads of zero bytes, which copy_extent takes
    // for a premature end; a negative size would become a huge allocation once cast to size_t.
    if (chunk_size_ <= 1)
        throw std::runtime_error("Chunk size is invalid");
    if (volume_mode_)
        RunDestructiveRestore();
    else
        RunSparse();
}

void StreamPump::check_buffer(const char *text) const
{
    // A buffer larger than the chunk has to split into whole chunks: with a chunk of 65536, a
    // buffer of 262144 passes and one of 100000 throws. The constructors set both sizes to the
    // same value, so this matters once they are made to differ.
    if (chunk_size_ < buffer_size_ && buffer_size_ % chunk_size_ != 0)
        throw std::runtime_error(text);
}

void StreamPump::write_pieces(const uint8_t *buffer, int32_t n)
{
    int32_t done = 0;
    // The comparison is strict, so a last piece of exactly one chunk is left to the tail write
    // below. With a chunk of 64, n = 150 is written as 64, 64 and 22, and n = 128 as 64 in the
    // loop and 64 in the tail.
    while (chunk_size_ < n - done) {
        output_->Write(buffer, done, chunk_size_);
        done += chunk_size_;
        bytes_written_ += chunk_size_;
    }
    if (n - done > 0) {
        output_->Write(buffer, done, n - done);
        bytes_written_ += n - done;
    }
}

void StreamPump::copy_extent(const StreamExtent &extent, uint8_t *buffer, bool zero_first)
{
    int64_t pos = 0;
    // An interrupt ends the loop quietly with the extent half copied. The callers therefore have
    // to test the flag again after the call, or they would go on as if the extent were complete.
    while (pos < extent.length && !save_interrupt_requested()) {
        // The minimum is taken in 64 bits and is bounded by copy_size(), so narrowing it to 32
        // bits loses nothing even for extents above 2 GiB.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(copy_size(), extent.length - pos));
        if (zero_first)
            std::memset(buffer, 0, static_cast<size_t>(n));
        int32_t got = static_cast<int32_t>(input_->ReadFully(buffer, 0, n));
        bytes_read_ += got;
        // An input that ends inside its own extent would leave a hole that
        // reads as data; it is an error, never a shorter copy.
        if (got <= 0)
            throw std::runtime_error("Input ended inside an extent");
        // Writes what was read and not what was asked for; a short but positive read just means
        // another pass for the rest of the extent.
        write_pieces(buffer, got);
        pos += got;
    }
}

// The output is not positioned here: extents of 10 and 20 bytes land as 30 contiguous bytes from
// wherever the output stands, and their original offsets are not recorded by this method.
void StreamPump::RunSparse()
{
    check_buffer("RunSparse() Buffer size is not a multiple of the sparse chunk size\n");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(copy_size())]);
    DPRINTF(3, "RunSparse() entering main loop copyBuffer length = %d\n", copy_size());
    // Declared outside the try block so that the handler can still log which extent was being
    // copied.
    StreamExtent current{};
    try {
        for (const StreamExtent &extent : input_->GetExtents()) {
            current = extent;
            input_->SetPosition(extent.start);
            DPRINTF(3, "extent start %" PRId64 ", length %" PRId64 "\n", extent.start,
                    extent.length);
            copy_extent(extent, buffer.get(), false);
            DPRINTF(3, "total bytes read %" PRId64 ", bytes written %" PRId64 "\n", bytes_read_,
                    bytes_written_);
            // Turns the quiet return of copy_extent into a failure. It also fires when the flag
            // was set just after the last byte of the extent, so an interrupted run is not
            // reported as complete.
            if (save_interrupt_requested()) {
                DPRINTF(1, "RunSparse received quit.\n");
                throw std::runtime_error("(interrupted), exiting.\n");
            }
        }
    } catch (const std::exception &e) {
        DPRINTF(1, "Exception in SparseRun() loop, exception message %s, %s, %s.\n", e.what(),
                std::to_string(current.start).c_str(), std::to_string(current.length).c_str());
        throw std::exception();
    }
    DPRINTF(1, "Completed reading from the volume.\n");
}

// Input and output are set to the same offset for each extent, so data goes back where it came
// from and the gaps between extents are left untouched on the output.
void StreamPump::RunDestructiveRestore()
{
    check_buffer("RunVolSparse() Buffer size is not a multiple of the sparse chunk size\n");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(copy_size())]);
    time_t last_report = qj_time(nullptr);
    uint64_t total = static_cast<uint64_t>(TotalExtentLength(input_->GetExtents()));
    DPRINTF(0, "RunDestructiveRestore() entering main loop copyBuffer length = %d\n", copy_size());
    StreamExtent current{};
    // Integer division rounds down, so 999 of 1000 bytes gives 99 and the final check for 100
    // catches a shortfall of a single byte. An input without extents has total 0 and counts as
    // 100, which avoids a division by zero and lets an empty restore succeed.
    auto percent = [&] {
        return total == 0 ? 100u : static_cast<uint64_t>(bytes_written_) * 100 / total;
    };
    try {
        for (const StreamExtent &extent : input_->GetExtents()) {
            current = extent;
            // The clock is looked at between extents, so one long extent is copied without a
            // report until it is done.
            if (qj_time(nullptr) - last_report > 30) {
                char amount[QVR_AMOUNT_SIZE];
                msg_print(136615, 50000, 1, "%d%% completed and data written so far %s.\n",
                          ARGDESC_INT, inttostr(static_cast<int>(percent())), ARGDESC_STRING,
                          qvr_amount_bytes(static_cast<uint64_t>(bytes_written_), amount));
                last_report = qj_time(nullptr);
            }
            input_->SetPosition(extent.start);
            output_->SetPosition(extent.start);
            DPRINTF(3, "extent start %" PRId64 ", length %" PRId64 "\n", extent.start,
                    extent.length);
            copy_extent(extent, buffer.get(), true);
            DPRINTF(3, "total bytes read %" PRId64 ", bytes written %" PRId64 "\n", bytes_read_,
                    bytes_written_);
            if (save_interrupt_requested()) {
                DPRINTF(1, "RunDestructiveRestore received quit.\n");
                throw std::runtime_error("(interrupted), exiting.\n");
            }
        }
        // The counter starts at zero with the pump and is not reset here; a second run on the same
        // pump would pass 100 percent and fail at this point.
        if (percent() != 100) {
            msg_print(198361, 55000, 1,
                      "RunDestructiveRestore() exiting as it couldn't complete reading the data "
                      "from the volume. Only %d%% was completed.\n",
                      ARGDESC_INT, inttostr(static_cast<int>(percent())));
            throw std::runtime_error("Couldn't complete reading the data from the volume.\n");
        }
    } catch (const std::exception &e) {
        DPRINTF(0, "Exception in RunDestructiveRestore() loop, runtime_error message %s, %s, %s.\n",
                e.what(), std::to_string(current.start).c_str(),
                std::to_string(current.length).c_str());
        throw std::exception();
    }
    DPRINTF(0, "Completed reading from the volume.\n");
}

// Before a read the note is cleared; if the read sets it to pending, the appliance copies the
// named range and the buffer is ignored, otherwise the buffer is written normally. A range may
// reach past the read and past the extent, so its rest is carried in note.length to later extents.
void StreamPump::RunSynthesize(int32_t target_handle, mm_handle *storage, const ssid_t *ssid)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(copy_size())]);
    output_->SetPosition(0);
    ExtentList extents = input_->GetExtents();
    SynthesisNote &note = synthesis_note();
    // A length left from an earlier run would make the first extent be skipped in part or whole.
    note = SynthesisNote{};
    auto precommit = [&] {
        if (storage && ssid)
            mm_direct_file_precommit(storage, ssid, static_cast<uint64_t>(bytes_written_), 1);
    };
    StreamExtent current{};
    try {
        for (size_t i = 0; i < extents.size(); ++i) {
            int64_t pos = 0;
            // A rest carried over from the previous extent is already in the target. The
            // arithmetic counts 2097152 bytes per extent: a rest of 3145728 gives k = 1 and pos =
            // 1048576, so one further extent is passed over and reading starts in the middle of
            // the one after it. This holds only for extents of that length.
            if (note.length != 0) {
                int64_t k = note.length / 2097152;
                pos = note.length % 2097152;
                if (k != 0) {
                    i += static_cast<size_t>(k);
                    // The range reached beyond the last extent, so nothing is left to copy.
                    if (i >= extents.size())
                        break;
                }
            }
            const StreamExtent &extent = extents[i];
            current = extent;
            input_->SetPosition(extent.start + pos);
            DPRINTF(3, "Current extent start %" PRId64 ", length %" PRId64 "\n", extent.start,
                    extent.length);
            while (pos < extent.length) {
                int32_t n = static_cast<int32_t>(
                    std::min<int64_t>(copy_size(), extent.length - pos));
                note = SynthesisNote{};
                int32_t got = static_cast<int32_t>(input_->ReadFully(buffer.get(), 0, n));
                bytes_read_ += got;
                if (note.pending) {
                    int64_t run = note.length;
                    DPRINTF(3,
                            "synthesized write : extent start %" PRId64 ", length %" PRId64
                            ", zvStreamPos %" PRId64 "\n",
                            note.source_offset, run, output_->GetPosition());
                    if (!zv_synthesize(static_cast<int32_t>(note.source_handle), target_handle,
                                       note.source_offset, output_->GetPosition(), run))
                        throw std::runtime_error("zv_synthesize failed.\n");
                    // The appliance writes through the file handle, so the stream is moved past
                    // the run by hand; otherwise the next write would land on top of it.
                    output_->SetPosition(output_->GetPosition() + run);
                    // Both counters grow by the bytes the read returned, not by the longer run.
                    bytes_written_ += got;
                    pos += got;
                    note.length -= n;
                    precommit();
                    // Uses up the part of the run that lies in this extent. With an extent of
                    // 2097152, a read of 65536 and a run of 5242880, 5177344 remain after the
                    // read, s is 2031616, and 3145728 go on to the next extent.
                    while (pos < extent.length && note.length >= 1) {
                        int64_t s = std::min(extent.length - pos, note.length);
                        pos += s;
                        note.length -= s;
                    }
                    continue;
                }
                if (got <= 0)
                    throw std::runtime_error("Input ended inside an extent");
                int32_t done = 0;
                // Does the work of write_pieces with a precommit after each piece, so the size
                // told to storage follows the writes closely.
                while (done < got) {
                    int32_t piece = std::min(chunk_size_, got - done);
                    DPRINTF(3, "Normal write : extent start %" PRId64 ", length %d\n",
                            extent.start + pos + done, piece);
                    output_->Write(buffer.get(), done, piece);
                    done += piece;
                    bytes_written_ += piece;
                    precommit();
                }
                pos += got;
            }
            DPRINTF(3, "total bytes read %" PRId64 ", bytes written %" PRId64 "\n", bytes_read_,
                    bytes_written_);
        }
    } catch (const std::exception &e) {
        DPRINTF(3, "Exception in SparseRun() loop, runtime_error message %s, %s, %s.\n", e.what(),
                std::to_string(current.start).c_str(), std::to_string(current.length).c_str());
        throw std::exception();
    }
    DPRINTF(3, "Completed reading from the volume.\n");
}

bool zv_synthesize(int32_t source_handle, int32_t target_handle, int64_t source_offset,
                   int64_t target_offset, int64_t length)
{
    zv_extent range{source_offset, static_cast<uint64_t>(length), 0};
    uint64_t total = static_cast<uint64_t>(length);
    errinfo *err = qx_zvcl_synthesize_file(source_handle, target_handle,
                                           static_cast<uint64_t>(target_offset), 0, 1, &range, 0,
                                           &total);
    if (!err)
        return true;
    DPRINTF(0, "zv_synthesize failed.....%s\n", err->text ? err->text : "");
    // The error belongs to this function once returned, and its text has to be logged before it is
    // freed.
    err_free(err);
    return false;
}
