// The stream pump's recovery copy modes onto a volume's chosen extents, with
// and without the writer thread, and their progress reports to the server.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/recovery/interrupt.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/recovery/writer_thread.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Writes a recovery input onto a target, either directly or by handing filled items to a writer
// thread. The two volume modes take their extents from the target and read the input straight on
// from the start position; the third takes them from the input and packs them back to back. The
// threaded modes create the writer, queue items, announce the end of data, wait, and then look for
// a writer error, in that order. Failures inside the loops drain the writer and leave as a plain
// exception, while the checks before them throw with their text.
std::string recovery_kib_text(uint64_t bytes)
{
    char text[1536];
    // Rounds up to whole units of 1024 bytes, so 1 byte gives "1", 1025 bytes give "2" and 0 stays
    // "0".
    snprintf(text, sizeof text, "%s", std::to_string((bytes + 1023) >> 10).c_str());
    return text;
}

std::string recovery_dec(int64_t v)
{
    return std::to_string(v);
}

// Ends the writer after a failure: what was queued is still written (the
// target keeps it), then the thread is joined by the owner's delete.
void drain_writer(UxWriterThread &writer)
{
    // When check_writer throws, the copy modes have already made both of these calls, and their
    // handler makes them again through here. The writer therefore has to accept the pair twice.
    writer.SetEndOfData();
    writer.WaitForCompletion();
}

// A writer that failed on the last items fails the copy like an earlier one.
void check_writer(const UxWriterThread &writer)
{
    if (!writer.HasError())
        return;
    const errinfo *err = writer.GetError();
    // The exception keeps its own copy of the text, so it stays valid after the writer and its
    // error are gone.
    throw std::runtime_error(err && err->text ? err->text : "UxWriterThread failed.\n");
}

// A recovery writes only inside its destination: every extent within the
// volume's length (when it is known).
void check_inside(VolumeStream &target)
{
    const int64_t length = target.GetLength();
    if (length <= 0)
        return;
    // Comparing against length - e.start avoids the overflow that e.start + e.length could have;
    // the earlier test on e.start keeps that difference from going negative. In a volume of 1000
    // bytes, start 900 with length 100 passes and with length 101 throws.
    for (const StreamExtent &e : target.GetExtents())
        if (e.start < 0 || e.length < 0 || e.start > length || e.length > length - e.start)
            throw std::runtime_error("Recovery extent lies outside the destination volume.\n");
}

std::unique_ptr<UxWriterThread> start_writer(Stream *output, int32_t chunk, const char *failure)
{
    auto writer = std::make_unique<UxWriterThread>(output, chunk);
    writer->Initialize();
    // A thread that has already ended right after Initialize is taken as one that could not be
    // started. The throw destroys the writer through its unique_ptr.
    if (writer->GetState() == BBThread::ENDED)
        throw std::runtime_error(failure);
    return writer;
}

}  // namespace

void StreamPump::report_progress(int64_t &last_report, uint64_t total)
{
    // last_report is a local of the calling copy loop, passed by reference, so the interval is
    // kept per run. At 30 seconds nothing happens yet; at 31 a report goes out.
    if (qj_time(nullptr) - last_report <= 30)
        return;
    // Without a progress context nothing is sent, but the timer is still moved on below.
    if (auto *context = static_cast<qvr_t *>(progress_context_)) {
        const uint64_t written = static_cast<uint64_t>(bytes_written_);
        attr *attrs = nullptr;
        attrlist_set(&attrs, "progress amount", recovery_kib_text(written).c_str());
        attrlist_set(&attrs, "*Data set size", recovery_kib_text(total).c_str());
        qvr_t *self = get_qvr_t_varp();
        // The copy may run on a different thread from the one that bound the recovery. If this
        // thread has no server name of its own, it takes a private copy of the context's, and the
        // old, possibly empty, string is freed first. A name that is already set is left alone.
        if ((!self->rm_server || !*self->rm_server) && context->qvr_server &&
            *context->qvr_server && self != context) {
            free(self->rm_server);
            self->rm_server = xstrdup(context->qvr_server);
        }
        // The session is named by the context's qvr_cid and not by that of the calling thread,
        // whose own state may belong to no session.
        qvrrm_update_ssn_prog_directly(static_cast<uint32_t>(context->qvr_cid), attrs);
        const uint64_t percent = total == 0 ? 100 : written * 100 / total;
        char amount[QVR_AMOUNT_SIZE];
        msg_print(136615, 50000, 1, "%d%% completed and data written so far %s.\n", ARGDESC_INT,
                  inttostr(static_cast<int>(percent)), ARGDESC_STRING,
                  qvr_amount_bytes(written, amount));
        attrlist_free(attrs);
    }
    // The time is taken again after the report, so a slow server call does not shorten the pause
    // before the next one.
    last_report = qj_time(nullptr);
}

// n bytes of the input or a throw: an input that ends inside an extent
// would otherwise leave the rest of the extent unwritten, or loop forever.
int32_t StreamPump::read_piece(uint8_t *buffer, int32_t n)
{
    const int32_t got = static_cast<int32_t>(input_->ReadFully(buffer, 0, n));
    // A partial read is still counted before the throw, so BytesRead shows how far the input got;
    // a negative result leaves the counter alone.
    if (got > 0)
        bytes_read_ += got;
    // Stricter than copy_extent, which accepts a short read and tries again: here anything but
    // exactly n bytes is a failure.
    if (got != n)
        throw std::runtime_error("Input ended inside an extent");
    return got;
}

// The input is positioned once and then read in sequence, while the target jumps from extent to
// extent. With start position 512 and target extents of 100 bytes at 4096 and 50 at 9000, input
// bytes 512 to 611 go to 4096 and 612 to 661 to 9000. The order of the extent list thus decides
// where data lands.
void StreamPump::RunVolSparse()
{
    check_buffer("RunVolSparse() Buffer size is not a multiple of the sparse chunk size\n");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(copy_size())]);
    // The cast gives null for a null output as well as for a stream of another type, so the one
    // test below covers both. Run does not lead here, so a null input is not caught.
    auto *target = dynamic_cast<VolumeStream *>(output_);
    int64_t last_report = qj_time(nullptr);
    input_->SetPosition(start_position_);
    if (!target)
        throw std::runtime_error("TarVoluStream is not valid in incremental image recovery.\n");
    // The whole list is checked before the first write, so a bad extent late in it leaves the
    // volume unchanged.
    check_inside(*target);
    const uint64_t total = static_cast<uint64_t>(TotalExtentLength(target->GetExtents()));
    DPRINTF(3, "RunDestructiveRestore() entering main loop copyBuffer length = %d\n", copy_size());
    StreamExtent current{};
    try {
        for (const StreamExtent &extent : target->GetExtents()) {
            current = extent;
            target->SetPosition(extent.start);
            report_progress(last_report, total);
            DPRINTF(3, "extent start %s, length %s\n", recovery_dec(extent.start).c_str(),
                    recovery_dec(extent.length).c_str());
            for (int64_t pos = 0; pos < extent.length;) {
                const int32_t n = static_cast<int32_t>(
                    std::min<int64_t>(copy_size(), extent.length - pos));
                std::memset(buffer.get(), 0, static_cast<size_t>(n));
                const int32_t got = read_piece(buffer.get(), n);
                write_pieces(buffer.get(), got);
                pos += got;
            }
            DPRINTF(3, "total bytes read %s, bytes written %s\n", recovery_dec(bytes_read_).c_str(),
                    recovery_dec(bytes_written_).c_str());
            // The flag is looked at once an extent is fully written, so an interrupt does not
            // leave a partly rewritten extent behind.
            if (save_interrupt_requested()) {
                DPRINTF(1, "Incremental image recovery received quit.\n");
                throw std::runtime_error("(interrupted), exiting.\n");
            }
        }
    } catch (const std::exception &e) {
        DPRINTF(0, "Exception in RunDestructiveRestore() loop, exception message %s, %s, %s.\n",
                e.what(), recovery_dec(current.start).c_str(),
                recovery_dec(current.length).c_str());
        throw std::exception();
    }
    DPRINTF(0, "Completed reading from the volume.\n");
}

// Lays out data as RunVolSparse does, but fills up to four items per extent and queues them with
// their target offsets. The target is not positioned here; the offset travels inside the item.
void StreamPump::IncrImageRecoveryThreaded()
{
    check_buffer("RunVolSparse() Buffer size is not a multiple of the sparse chunk size\n");
    // Items hold one chunk: never read more than that at once.
    const int32_t piece = chunk_size_;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(copy_size())]);
    auto *target = dynamic_cast<VolumeStream *>(output_);
    int64_t last_report = qj_time(nullptr);
    input_->SetPosition(start_position_);
    if (!target)
        throw std::runtime_error("Target Volume Stream pointer is not populated during "
                                 "incremental image recovery.\n");
    DPRINTF(1, "Started reading from the volume with new threaded approach.\n");
    check_inside(*target);
    const uint64_t total = static_cast<uint64_t>(TotalExtentLength(target->GetExtents()));
    std::unique_ptr<UxWriterThread> writer =
        start_writer(target, chunk_size_,
                     "StreamPump::IncrImageRecoveryThreaded() failed to create writer thread.\n");
    DPRINTF(3, "RunDestructiveRestore() entering main loop copyBuffer length = %d\n", copy_size());
    StreamExtent current{};
    try {
        for (const StreamExtent &extent : target->GetExtents()) {
            current = extent;
            int64_t write_position = extent.start;
            report_progress(last_report, total);
            DPRINTF(3, "extent start %s, length %s\n", recovery_dec(extent.start).c_str(),
                    recovery_dec(extent.length).c_str());
            IOItem *items[4] = {};
            errinfo *err = writer->GetFreeItems(items);
            // The error is tested first because the items may not be filled in when the call
            // fails.
            if (err || items[0]->in_use == 1)
                throw std::runtime_error("UxWriterThread : Unable to get free buffer.\n");
            // Tested before the input is read for this extent, so on an interrupt the extents
            // queued so far are whole and this one is not begun.
            if (save_interrupt_requested()) {
                DPRINTF(0, "Incremental image recovery received quit.\n");
                throw std::runtime_error("(interrupted), exiting.\n");
            }
            DPRINTF(3, "StreamPumpUnix : Got 4 free buffers.\n");
            int k = 0;
            for (int64_t pos = 0; pos < extent.length; ++k) {
                // Four items hold four chunks. With a chunk of 65536, an extent of 262144 ends the
                // loop with k = 4, while one of 262145 enters a fifth pass and throws here, before
                // an item of this extent has been queued.
                if (k == 4)
                    throw std::runtime_error("Recover : index crossed threshold value.\n");
                const int32_t n = static_cast<int32_t>(
                    std::min<int64_t>(piece, extent.length - pos));
                const int32_t got = read_piece(buffer.get(), n);
                // The data is copied into the item because the read buffer is used again for the
                // next piece while the writer may still be working on this one.
                std::memcpy(items[k]->buffer, buffer.get(), static_cast<size_t>(got));
                items[k]->offset = 0;
                items[k]->length = got;
                items[k]->position = write_position;
                // Counts bytes as they are handed over, so progress can run ahead of what the
                // writer has put on the volume.
                bytes_written_ += got;
                write_position += got;
                pos += got;
            }
            DPRINTF(3, "StreamPumpUnix : Populated four buffers.\n");
            // Queuing starts after the whole extent has been read, so a short input throws without
            // part of that extent being written. The order of the items is kept.
            for (int i = 0; i < k; ++i)
                if (writer->queWrite(items[i]))
                    throw std::runtime_error("UxWriterThread : Unable to queue the buffer.\n");
            DPRINTF(3, "total bytes read %s, bytes written %s\n", recovery_dec(bytes_read_).c_str(),
                    recovery_dec(bytes_written_).c_str());
        }
        writer->SetEndOfData();
        // The error check has to come after this wait; before it, a failure on the last queued
        // items could still be ahead.
        writer->WaitForCompletion();
        check_writer(*writer);
    } catch (const std::exception &e) {
        drain_writer(*writer);
        DPRINTF(0, "Exception in RunDestructiveRestore() loop, exception message %s, %s, %s.\n",
                e.what(), recovery_dec(current.start).c_str(),
                recovery_dec(current.length).c_str());
        throw std::exception();
    }
    msg_print(139440, 50000, 2, "Completed writing to the destination volume.\n");
}

// Takes its extents from the input and accepts any output stream, so there is no volume cast, no
// bounds check and no use of the start position.
void StreamPump::IncrImageRecovery()
{
    check_buffer("RunSparse() Buffer size is not a multiple of the sparse chunk size\n");
    const int32_t piece = chunk_size_;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(copy_size())]);
    DPRINTF(1, "Running with the new threaded approach.\n");
    std::unique_ptr<UxWriterThread> writer =
        start_writer(output_, chunk_size_,
                     "StreamPump::IncrImageRecovery() failed to create writer thread.\n");
    DPRINTF(3, "RunSparse() entering main loop copyBuffer length = %d\n", copy_size());
    StreamExtent current{};
    try {
        for (const StreamExtent &extent : input_->GetExtents()) {
            current = extent;
            input_->SetPosition(extent.start);
            DPRINTF(3, "extent start %s, length %s\n", recovery_dec(extent.start).c_str(),
                    recovery_dec(extent.length).c_str());
            DPRINTF(3, "StreamPumpUnix : Got 4 free buffers.\n");
            for (int64_t pos = 0; pos < extent.length;) {
                const int32_t n = static_cast<int32_t>(
                    std::min<int64_t>(piece, extent.length - pos));
                const int32_t got = read_piece(buffer.get(), n);
                // An item is requested after the read has succeeded, so a short input does not
                // leave one taken but unqueued.
                IOItem *item = nullptr;
                if (writer->GetFreeItem(&item) || item->in_use == 1)
                    throw std::runtime_error("UxWriterThread : Unable to get free buffer.\n");
                std::memcpy(item->buffer, buffer.get(), static_cast<size_t>(got));
                item->offset = 0;
                item->length = got;
                // There is no target offset in this mode: -1 stands in its place, and the pieces
                // follow one another in the order they are queued.
                item->position = -1;
                if (writer->queWrite(item))
                    throw std::runtime_error("UxWriterThread : Unable to queue the buffer.\n");
                bytes_written_ += got;
                pos += got;
            }
            DPRINTF(3, "StreamPumpUnix : Populated four buffers.\n");
            DPRINTF(3, "total bytes read %s, bytes written %s\n", recovery_dec(bytes_read_).c_str(),
                    recovery_dec(bytes_written_).c_str());
        }
        // This reports the end of reading; queued items may still be waiting, and a writer failure
        // found below still fails the copy.
        msg_print(0, 0, 2, "Completed reading from the volume.\n");
        DPRINTF(1, "Completed reading from the volume with new threaded approach.\n");
        writer->SetEndOfData();
        writer->WaitForCompletion();
        check_writer(*writer);
    } catch (const std::exception &e) {
        // The writer is drained before the exception leaves and the unique_ptr deletes it, so
        // items queued before the failure still get their chance to be written.
        drain_writer(*writer);
        DPRINTF(1, "Exception in SparseRun() loop, exception message %s, %s, %s.\n", e.what(),
                recovery_dec(current.start).c_str(), recovery_dec(current.length).c_str());
        throw std::exception();
    }
}
