// A VHD or VHDX file through the readers' open and every translation over
// the disk it describes. The input is the file itself, or, when it starts
// with "SPRS", a sparse form: u32 length in bytes, then pieces (u32 offset,
// u16 count, bytes) over zeros, so large files from qemu stay small seeds.
// Each input is opened as it is and once more with its checksums made
// right: a VHDX's headers' and region tables', a VHD's footer's, footer
// copy's and dynamic header's.
#include <cstdint>
#include <cstring>
#include <vector>

#include "backup/blockbased/image/vhdx_read.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/sparse_stream.h"

using fz::fill;
using fz::PieceStream;
using fz::reseal;
using fz::reseal_vhd;

namespace {

// The open and every translation; the handle takes the stream when it opens.
void open_and_walk(PieceStream *stream)
{
    VdfHandle *h = OpenVdfHandleOnStream(stream);
    if (!h) {
        delete stream;
        return;
    }
    FZ_CHECK(h->type == 0 || h->type == 1);
    FZ_CHECK(h->block_size != 0 && h->logical_sector_size != 0);
    if (h->type == 1) {
        FZ_CHECK(h->chunk_ratio != 0 && h->bat != nullptr);
        // Every translation of the disk stays defined; a few probes per block.
        uint64_t blocks = (h->virtual_disk_size + h->block_size - 1) / h->block_size;
        uint64_t step = blocks > 4096 ? blocks / 4096 : 1;
        for (uint64_t b = 0; b < blocks; b += step) {
            int64_t v = static_cast<int64_t>(b * h->block_size);
            uint32_t state = 0;
            VdfVirtualToFileOffset(h, v);
            VdfGetSectorBitmapOffset(h, v + h->block_size - 1);
            VdfGetPayloadBlockOffset(h, static_cast<uint32_t>(b), state);
            FZ_CHECK(state <= 7);
        }
    }
    CloseVdfHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto *stream = new PieceStream;
    fill(*stream, data, size);
    open_and_walk(stream);
    // Again with right checksums: the parsers behind them see the bytes too.
    stream = new PieceStream;
    fill(*stream, data, size);
    if (reseal_vhd(*stream) || reseal(*stream))
        open_and_walk(stream);
    else
        delete stream;
    return 0;
}
